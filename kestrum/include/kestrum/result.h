// The error record that the library's operations fill for their caller, and its codes.
//
// The record is a plain structure: the caller builds, copies and destroys it. The calling
// program turns it into a sentence through the message key "Kestrum::" + the code's name, whose
// placeholders %1, %2, %3 take the text parameters in order.
#pragma once

#include <win32/types.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrum {

enum ErrorCode {
    errNoError = 0,
    errBadArguments = 1,
    errArgFileNotFound = 2,
    errArgReadFileFailed = 3,
    errArgReadSignDataFailed = 4,
    errArgWrongSignatureFile = 5,
    errRemoveFile = 6,
    errOpeningCertStore = 7,
    errFindOIDInfoForAlg = 8,
    errCSPNotFoundForHashAlg = 9,
    errCreatingHash = 10,
    errHashingServiceData = 11,
    errHashingFile = 12,
    errHashingData = 13,
    errGettingHashParams = 14,
    errFileAlreadySigned = 15,
    errFileAlreadySignedByCert = 16,
    errDataAlreadySignedByCert = 17,
    errSettingHashParam = 18,
    errSettingCSPParam = 19,
    errImportingPublicKey = 20,
    errCSPWithPrivateKeyNotFoundForCert = 21,
    errCSPNotSupportHashAlg = 22,
    errCSPNotSupportEncAlg = 23,
    errGettingUserKey = 24,
    errAttachFileDataToSign = 25,
    errWriteToFile = 26,
    errWriteData = 27,
    errSigningHash = 28,
    errCertSubjPublicKeyNotFound = 29,
    errEncodeToBase64 = 30,
    errDecodeFromBase64 = 31,
    errGeneratingEncryptionKey = 32,
    errImportingEncryptionKey = 33,
    errExportingEncryptionKey = 34,
    errCryptMsgDllExportEncryptKey = 35,
    errCreatingTempFile = 36,
    errGeneratingNewInitVector = 37,
    errSettingKeyParams = 38,
    errGettingKeyParams = 39,
    errFileEncryption = 40,
    errDataEncryption = 41,
    errContentDecryption = 42,
    errFormingEncServiceInfo = 43,
    errNoneRecipientCertFoundInSysStorage = 44,
    errCantDecryptFile = 45,
    errDetachData = 46,
    errInitOIDFunctionSet = 47,
    errGetOIDFunctionAddress = 48,
    errUnexpectedException = 49,
    errSendingRequestToTspServer = 50,
    errWrongTspServerRespond = 51,
    errWrongTspServerRespondData = 52,
    errCreatingTspServerRequest = 53,
};

// The number of codes (0 to 53).
const int ErrorCodeCount = 54;

struct Result {
    Result() : code(0), lastError(0) {}
    Result(const Result& other) = default;
    Result& operator=(const Result& other) = default;
    ~Result() = default;

    int code;                                  // an ErrorCode; 0 means no error
    DWORD lastError;                           // the Win32 or CryptoAPI error behind it, or 0
    std::vector<std::string> params;           // texts of the message's placeholders, in order
    std::vector<std::string> messageModules;   // modules whose message tables explain lastError
};

// The enumerator's name of a code ("errRemoveFile"); an empty text outside 0 to 53.
const char* ErrorCodeName(int code);

// ---- Used inside the library ----

// Copies all four members of a nested call's record into the caller's; nothing for null.
void CopyResult(const Result& own, Result* caller);

// The texts of a record's parameters: 8-bit texts unchanged, wide texts in the thread's ANSI
// code page, numbers in decimal, a flag as 0 or 1.
std::string ResultParamText(const std::string& value);
std::string ResultParamText(const char* value);
std::string ResultParamText(const std::wstring& value);
std::string ResultParamText(const wchar_t* value);
std::string ResultParamText(bool value);
inline std::string ResultParamText(char* value) { return ResultParamText(static_cast<const char*>(value)); }
inline std::string ResultParamText(wchar_t* value) { return ResultParamText(static_cast<const wchar_t*>(value)); }

template <class T>
std::string ResultParamText(const T& value) {
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value,
                  "a parameter of an error record is a text, a number or a flag");
    std::ostringstream out;
    if constexpr (std::is_enum<T>::value)
        out << static_cast<long long>(value);
    else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value)
        out << static_cast<long long>(value);
    else if constexpr (std::is_integral<T>::value)
        out << static_cast<unsigned long long>(value);
    else
        out << value;
    return out.str();
}

namespace detail {
void SetResultCode(Result& result, int code, DWORD lastError);
}  // namespace detail

// Fills the caller's record (nothing for null): sets code and lastError and appends one text
// per value to params (earlier texts stay). Code 50 also replaces messageModules with the two
// modules of the HTTP transport.
template <class... Values>
void FillResult(Result* result, int code, DWORD lastError, const Values&... values) {
    static_assert(sizeof...(Values) <= 4, "an error record takes at most four texts");
    if (result == nullptr)
        return;
    detail::SetResultCode(*result, code, lastError);
    (result->params.push_back(ResultParamText(values)), ...);
}

}  // namespace Kestrum
