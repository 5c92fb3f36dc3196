// Encryption of a file for a list of recipient certificates.
#include <kestrum/encryption.h>

#include "failure.h"
#include "ostrel_encrypt_internal.h"

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/contentkey.h>
#include <win32/cryptname.h>
#include <win32/errors.h>
#include <zurkit/file.h>

#include "inputfile.h"

namespace Kestrum {

using namespace encdetail;

namespace {

// Checks every argument, makes sure the input is a regular file, then makes a session key for the
// OID's algorithm and gives it an IV. EnvelopFileInOnePass then writes the envelope, and the stage
// it returns picks the error code. Every failure goes through ReportFailure, except bad arguments,
// which fill the result directly.
bool Encrypt(const std::wstring& inputPath, const OutputTarget& target, const std::list<Certificate>& recipients,
             HCRYPTPROV& provider, char* const algOid, bool base64, Result* result) {
    const char* const kFunction = "Kestrum::FileEncrypt";

    const std::string input = WideToAnsi(inputPath);
    const std::string& output = target.shown;
    // A null pointer and an empty string are both refused, so algOid can be dereferenced safely
    // from here on.
    const bool noOid = algOid == nullptr || *algOid == '\0';
    // A list whose certificates all lack a context would give an envelope nobody can open.
    const bool noRecipient = !recipients.empty() && !HasUsableRecipient(recipients);
    // The same file under another name (a link, a relative path) is the same input too.
    const bool same = (target.folder == AT_FDCWD && input == target.name) || (target.Valid() && target.IsFile(input));
    // All argument faults are gathered before any are reported, so one call logs every reason. The
    // result gets errBadArguments with error 0 once, and the last error is set to
    // ERROR_BAD_ARGUMENTS.
    if (inputPath.empty() || !target.Valid() || noOid || recipients.empty() || noRecipient || provider == 0 ||
        same) {
        FillResult(result, errBadArguments, 0);
        if (inputPath.empty())
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Empty input file path";
        if (!target.Valid())
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << (target.folder == AT_FDCWD ? "Empty output file path" : "No open output folder or no name in it");
        if (noOid)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Encrypt algorithm is empty";
        if (recipients.empty())
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Certificate list is empty";
        if (noRecipient)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "None of the recipient certificates holds a certificate context";
        if (provider == 0)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Crypto provider handle is null";
        if (same)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Input file name is equivalent to the output file name";
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }

    // Logged only after the arguments pass, because ProviderText needs a nonzero provider handle.
    KESTRUM_LOG(LevelInfo, UnitOstrel, __LINE__, kFunction) << "Using " << ProviderText(provider);

    // Existence is tested first, so a missing file reports errArgFileNotFound rather than whatever
    // RegularInput would report.
    if (!ZUR::FileExists(input.c_str())) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "File \"" << input << "\" not found",
            result, errArgFileNotFound, {0, ERROR_FILE_NOT_FOUND}, input);
    }
    if (!RegularInput(input, result, kFunction))
        return false;

    // The OID string is looked up as an OID key. The returned info's Algid is the CryptoAPI
    // algorithm that the key is generated for.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, algOid, 0);
    if (info == nullptr) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "ALG_ID hasn't been found for encryption algorithm with OID \"" << algOid
                << "\" with error: " << error,
            result, errFindOIDInfoForAlg, {error, ErrorOr(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND))}, algOid);
    }
    const unsigned int algId = info->Algid;

    // The provider is checked before CryptGenKey, so an unsupported algorithm reports
    // errCSPNotSupportEncAlg instead of a key-generation error.
    if (!CheckSupProvAlgID(provider, algId)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Cryptoprovider \"" << ProviderName(provider)
                << "\" is not support encrypt algorithm with ALG_ID: " << algId,
            result, errCSPNotSupportEncAlg, kErrorAlgorithmNotSupported, ProviderName(provider), algId);
    }

    CryptKeyWrapper key(0);
    // CRYPT_EXPORTABLE lets the session key be exported with CryptExportKey. The wrapper holds the
    // handle from here until every later step has returned.
    if (!CryptGenKey(provider, algId, CRYPT_EXPORTABLE, &key.handle)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "CryptGenKey failed for cryptoprovider \"" << ProviderName(provider) << "\" and ALG_ID = \"" << algId
                << "\" with error: " << error,
            result, errGeneratingEncryptionKey, error, ProviderName(provider), algId);
    }

    // The content is given as a file, not as bytes: data points to the input path, and start and
    // end bound the range of the file to encrypt.
    tarnic::ToSignStruct content;
    content.flags = tarnic::ToSignStruct::InFile;
    content.data = const_cast<char*>(input.c_str());
    content.start = 0;
    {
        // Opened only to measure the file and closed at the end of this block. An open failure and
        // a negative length both lead to length -1 and the same errFileEncryption report.
        CZURFile measured(input.c_str(), "rb", false);
        const long length = measured.IsOpen() ? measured.GetLength() : -1;
        if (length < 0) {
            // A positive errno is mapped to a Win32 code. Otherwise GetLastError is used, with
            // ERROR_READ_FAULT as the fallback.
            const DWORD error = ErrorOr(measured.GetErrno() > 0 ? PlatformWin32ErrorFromErrno(measured.GetErrno())
                                                                 : GetLastError(),
                                        static_cast<DWORD>(ERROR_READ_FAULT));
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                    << "Encryption of file \"" << input << "\" by algorithm \"" << algOid
                    << "\" failed with error: " << error,
                result, errFileEncryption, error, input, algOid);
        }
        // For example, a 1000-byte input gives the range 0 to 1000, and 1000 is also the length
        // passed to EnvelopFileInOnePass.
        content.end = static_cast<ULONGLONG>(length);
    }

    // The IV is made first because EncryptKeySetParam sets it on the key together with the
    // algorithm OID, and the envelope later receives the same iv.
    IdentObj iv;
    if (!tarnic::GenerateNewInitVector(key.handle, provider, iv)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Failed to generate new initialization vector with error: " << error,
            result, errGeneratingNewInitVector, error);
    }
    // The key's parameters must be set before encryption, or the content would be encrypted with
    // parameters other than those the envelope describes.
    if (!tarnic::EncryptKeySetParam(key.handle, provider, algOid, iv)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Failed to set key parameters with error: " << error,
            result, errSettingKeyParams, error);
    }

    // Each stage other than Done names the step that failed, and each maps to its own error code.
    // Done leaves the switch and reaches the success return.
    switch (EnvelopFileInOnePass(key.handle, provider, algOid, recipients, input, content.end, target, iv, base64)) {
    case OnePassStage::Done:
        break;
    // Only the temporary-file stage logs this fixed message, with no file name in it.
    case OnePassStage::TempFile: {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        // The letter before "temporary" is the Cyrillic a.
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Failed to create " << WideToAnsi(L"\u0430") << " temporary file with error: " << error,
            result, errCreatingTempFile, error);
    }
    case OnePassStage::Encryption: {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Encryption of file \"" << input << "\" by algorithm \"" << algOid << "\" failed with error: " << error,
            result, errFileEncryption, error, input, algOid);
    }
    // A write failure falls back to ERROR_WRITE_FAULT rather than E_FAIL, and names the output as
    // shown to the user.
    case OnePassStage::Write: {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
        return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                                 << "Writing to file \"" << output << "\" failed with error: " << error,
                             result, errWriteToFile, error, output);
    }
    // The Envelope stage stands for building the recipient and algorithm information around the
    // encrypted content.
    case OnePassStage::Envelope: {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Forming encryption service information failed with error: " << error,
            result, errFormingEncServiceInfo, error);
    }
    }
    return true;
}

}  // namespace

// Output given as one path: it becomes an OutputTarget relative to the current directory and is
// handled by the same Encrypt as the folder overload.
bool FileEncrypt(const std::wstring& inputPath, const std::wstring& outputPath,
                 const std::list<Certificate>& recipients, HCRYPTPROV& provider, char* const algOid, bool base64,
                 ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::FileEncrypt", inputPath, outputPath, recipients, logging::Provider(provider), algOid,
                  base64, logging::Missing<ProgressCallback>(), result);
    (void)callback;
    return Encrypt(inputPath, OutputTarget::Path(WideToAnsi(outputPath)), recipients, provider, algOid, base64,
                   result);
}

bool FileEncrypt(const std::wstring& inputPath, const FolderFile& output, const std::list<Certificate>& recipients,
                 HCRYPTPROV& provider, char* const algOid, bool base64, ProgressCallback callback, Result* result) {
    // The target is built before the trace so that the trace records the output name as shown,
    // next to the folder handle.
    const OutputTarget target = OutputTarget::In(output);
    KESTRUM_TRACE("Kestrum::FileEncrypt", inputPath, output.folder, target.shown, recipients,
                  logging::Provider(provider), algOid, base64, logging::Missing<ProgressCallback>(), result);
    (void)callback;
    return Encrypt(inputPath, target, recipients, provider, algOid, base64, result);
}

}  // namespace Kestrum
