// The error record: code names, copying into the caller's record and filling it.
#include <kestrum/result.h>

#include <kestrum/logging.h>

namespace Kestrum {

namespace {
// Indexed by error code: each name's position must equal its code's value, and the table has
// ErrorCodeCount entries.
const char* const kCodeNames[ErrorCodeCount] = {
    "errNoError",
    "errBadArguments",
    "errArgFileNotFound",
    "errArgReadFileFailed",
    "errArgReadSignDataFailed",
    "errArgWrongSignatureFile",
    "errRemoveFile",
    "errOpeningCertStore",
    "errFindOIDInfoForAlg",
    "errCSPNotFoundForHashAlg",
    "errCreatingHash",
    "errHashingServiceData",
    "errHashingFile",
    "errHashingData",
    "errGettingHashParams",
    "errFileAlreadySigned",
    "errFileAlreadySignedByCert",
    "errDataAlreadySignedByCert",
    "errSettingHashParam",
    "errSettingCSPParam",
    "errImportingPublicKey",
    "errCSPWithPrivateKeyNotFoundForCert",
    "errCSPNotSupportHashAlg",
    "errCSPNotSupportEncAlg",
    "errGettingUserKey",
    "errAttachFileDataToSign",
    "errWriteToFile",
    "errWriteData",
    "errSigningHash",
    "errCertSubjPublicKeyNotFound",
    "errEncodeToBase64",
    "errDecodeFromBase64",
    "errGeneratingEncryptionKey",
    "errImportingEncryptionKey",
    "errExportingEncryptionKey",
    "errCryptMsgDllExportEncryptKey",
    "errCreatingTempFile",
    "errGeneratingNewInitVector",
    "errSettingKeyParams",
    "errGettingKeyParams",
    "errFileEncryption",
    "errDataEncryption",
    "errContentDecryption",
    "errFormingEncServiceInfo",
    "errNoneRecipientCertFoundInSysStorage",
    "errCantDecryptFile",
    "errDetachData",
    "errInitOIDFunctionSet",
    "errGetOIDFunctionAddress",
    "errUnexpectedException",
    "errSendingRequestToTspServer",
    "errWrongTspServerRespond",
    "errWrongTspServerRespondData",
    "errCreatingTspServerRequest",
};
}  // namespace

// Any code outside 0..ErrorCodeCount-1 gives the empty string instead of reading past the table;
// for example, -1 and ErrorCodeCount both give "".
const char* ErrorCodeName(int code) {
    if (code < 0 || code >= ErrorCodeCount)
        return "";
    return kCodeNames[code];
}

// A null caller means no record was asked for, and the address check skips assigning a record to
// itself.
void CopyResult(const Result& own, Result* caller) {
    if (caller != nullptr && caller != &own)
        *caller = own;
}

// The ResultParamText overloads turn each kind of parameter into the narrow text stored in a
// record; wide text goes through WideToAnsi.
std::string ResultParamText(const std::string& value) {
    return value;
}

// A null pointer becomes an empty text.
std::string ResultParamText(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

std::string ResultParamText(const std::wstring& value) {
    return WideToAnsi(value);
}

std::string ResultParamText(const wchar_t* value) {
    return WideToAnsi(value);
}

// Booleans are stored as "1" or "0".
std::string ResultParamText(bool value) {
    return value ? "1" : "0";
}

namespace detail {

// Only errSendingRequestToTspServer sets messageModules, naming the two HTTP libraries; any other
// code leaves messageModules as it was.
void SetResultCode(Result& result, int code, DWORD lastError) {
    result.code = code;
    result.lastError = lastError;
    if (code == errSendingRequestToTspServer)
        result.messageModules = {"wininet.dll", "Winhttp.dll"};
}

}  // namespace detail
}  // namespace Kestrum
