// Decryption of EnvelopedData from files and memory, and the recipients of an encrypted file
// that the user holds a certificate for.
#include <kestrum/encryption.h>

#include "failure.h"
#include "ostrel_encrypt_internal.h"

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/base64file.h>
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>
#include <tarnic/filetype.h>
#include <zurkit/replacingfile.h>
#include <win32/certstore.h>
#include <win32/errors.h>
#include <win32/sysinfo.h>
#include <zurkit/file.h>

#include <limits>
#include <vector>

#include "inputfile.h"

namespace Kestrum {

using namespace encdetail;

namespace {

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

std::vector<unsigned char> Bytes(const IdentObj& blob) {
    if (blob.cbData == 0)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(blob.pbData, blob.pbData + blob.cbData);
}

// The private key of a certificate: its provider (released when the acquisition says so) and
// key spec (AT_KEYEXCHANGE or AT_SIGNATURE).
struct PrivateKey {
    PrivateKey() : provider(0), keySpec(0) {}
    CryptProvWrapper provider;
    DWORD keySpec;

    bool Acquire(const Certificate& certificate) {
        BOOL callerFrees = FALSE;
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
        if (!CryptAcquireCertificatePrivateKey(certificate.GetContext(), 0, nullptr, &handle, &keySpec,
                                               &callerFrees))
            return false;
        provider.handle = handle;
        provider.owns = callerFrees;
        return true;
    }
};

HCERTSTORE OpenMyStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
}

// The file to read an envelope from: the input, or its DER decoded into `decoded` when it is
// Base64. False, with the failure recorded, when it does not decode.
bool DerSource(const std::string& input, TempFile& decoded, std::string& source, Result* result,
               const char* function) {
    source = input;
    if (!tarnic::IsAsn1Base64(input.c_str()))
        return true;
    const std::string& path = decoded.GetPath();
    if (path.empty() || !tarnic::Base64FileDecode(input.c_str(), path.c_str())) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "Decode file \"" << input << "\" from Base64 failed",
            result, errDecodeFromBase64, ERROR_BAD_ARGUMENTS, input);
    }
    source = path;
    return true;
}

// Reads the EnvelopedData of the file (DER). As a signature file must end with its SignedData,
// the file must end with the ContentInfo: the reader's count of the octets it took (the
// end-of-contents octets included) is the file's length, and bytes after it make the file
// corrupt. A file that cannot be opened raises, as before.
bool ReadEnvelopeFile(const std::string& path, tarnic::EnvelopedData& envelope) {
    CZURFile file(path.c_str(), "rb", true);
    int status = 0;
    const ULONGLONG consumed = envelope.ReadObject(file, &status);
    const long length = file.GetLength();
    return status == 0 && consumed != 0 && length >= 0 && consumed == static_cast<ULONGLONG>(length);
}

// Whether the output is the input: the same file under any name, or the same path.
bool SameAsInput(const std::string& input, const OutputTarget& target) {
    return (target.folder == AT_FDCWD && input == target.name) || (target.Valid() && target.IsFile(input));
}

bool DecryptWith(const std::wstring& inputPath, const OutputTarget& target, const Certificate& certificate,
                 Result* result) {
    const char* const kFunction = "Kestrum::FileDecrypt";

    const std::string input = WideToAnsi(inputPath);
    const std::string& output = target.shown;
    const bool noContext = certificate.GetContext() == nullptr;
    // The same file under another name is refused too: the plaintext would take the place of
    // the encrypted file.
    const bool same = SameAsInput(input, target);
    if (inputPath.empty() || !target.Valid() || noContext || same) {
        FillResult(result, errBadArguments, 0);
        if (inputPath.empty())
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Empty input file path";
        if (!target.Valid())
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << (target.folder == AT_FDCWD ? "Empty output file path" : "No open output folder or no name in it");
        if (noContext)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "Certificate context is empty";
        if (same)
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Input file name is equivalent to the output file name";
        return Fail(ERROR_BAD_ARGUMENTS);
    }

    if (!ZUR::FileExists(input.c_str())) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "File \"" << input << "\" not found",
            result, errArgFileNotFound, ERROR_FILE_NOT_FOUND, input);
    }
    if (!RegularInput(input, result, kFunction))
        return false;

    TempFile decoded;
    std::string source;
    if (!DerSource(input, decoded, source, result, kFunction))
        return false;

    const std::string serial = SerialText(certificate);
    const std::string subject = SubjectText(certificate);
    PrivateKey privateKey;
    if (!privateKey.Acquire(certificate)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "CryptAcquireCertificatePrivateKey failed for certificate (serial: \"" << serial
                << "\", subject name: \"" << subject << "\") with error: " << error,
            result, errCSPWithPrivateKeyNotFoundForCert, error, serial, subject);
    }
    const HCRYPTPROV provider = privateKey.provider.handle;
    KESTRUM_LOG(LevelInfo, UnitOstrel, __LINE__, kFunction)
        << "Using " << ProviderText(provider) << " for certificate (serial: \"" << serial << "\", subject name: \""
        << subject << "\")";

    tarnic::EnvelopedData envelope;
    if (!ReadEnvelopeFile(source, envelope)) {
        return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                                 << "Error reading file \"" << input << "\"",
                             result, errArgReadFileFailed, {0, ERROR_BAD_ARGUMENTS}, input);
    }

    const std::string& pin = certificate.GetPin();
    if (!pin.empty()) {
        const DWORD params[] = {PP_SIGNATURE_PIN, PP_KEYEXCHANGE_PIN};
        for (DWORD param : params) {
            if (!CryptSetProvParam(provider, param, reinterpret_cast<const BYTE*>(pin.c_str()), 0)) {
                const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                        << "CryptSetProvParam failed for cryptoprovider \"" << ProviderName(provider) << "\" and param = \""
                        << param << "\" with error: " << error,
                    result, errSettingCSPParam, error, ProviderName(provider), param);
            }
        }
    }

    // The key is destroyed before its provider is released.
    CryptKeyWrapper key(0);
    ASNAlgorithmIdentifier& algorithm = envelope.encryptedContentInfo.contentEncryptionAlgorithm;
    int status = 0;
    if (!envelope.GetEncryptionKey(certificate.GetContext(), provider, key.handle, algorithm, &status)) {
        const DWORD error = ErrorOr(GetLastError(), ErrorOr(static_cast<DWORD>(status), static_cast<DWORD>(E_FAIL)));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "GetEncryptionKey failed with error: " << error,
            result, errImportingEncryptionKey, error);
    }
    if (!tarnic::DecryptKeyParam(key.handle, algorithm)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Failed to set key parameters with error: " << error,
            result, errSettingKeyParams, error);
    }

    // The plaintext goes to a new file beside the output that takes its name only when the
    // whole content decrypted: a failure leaves no partial plaintext and an existing output as
    // it was.
    CZURReplacingFile plaintext(target.folder, target.name.c_str(), ".dec-");
    bool decrypted = false;
    try {
        decrypted = tarnic::DecryptContentInto(key.handle, envelope.encryptedContentInfo, plaintext, output.c_str()) &&
                    plaintext.Commit();
    } catch (const XZURFile& failure) {
        // The output could not be made or written (a full disk, a file size limit, no right to
        // write): the failure names the output with the system's reason. Any other file error
        // (the input's) goes on to the caller.
        const bool written = failure.GetStatus() == ZUR_E_WRITE || failure.GetStatus() == ZUR_E_FLUSH;
        if (!written && output != static_cast<const char*>(failure.GetContextText())) throw;
        const DWORD error = failure.GetErrno() > 0 ? PlatformWin32ErrorFromErrno(failure.GetErrno())
                                                   : static_cast<DWORD>(ERROR_WRITE_FAULT);
        return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                                 << "Writing to file \"" << output << "\" failed with error: " << error,
                             result, errWriteToFile, error, output);
    }
    if (!decrypted) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Content decryption failed with error: " << error,
            result, errContentDecryption, error);
    }
    return true;
}

bool DecryptFromStore(const std::wstring& inputPath, const OutputTarget& target, Result* result) {
    const char* const kFunction = "Kestrum::FileDecrypt";
    const std::string input = WideToAnsi(inputPath);

    // Checked before anything is read: the output must never take the input's place.
    if (target.Valid() && target.IsFile(input)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Input file name is equivalent to the output file name",
            result, errBadArguments, {0, ERROR_BAD_ARGUMENTS});
    }
    // An input that is there but no regular file is never read: a pipe without a writer would
    // hold the call for ever, a device or a folder read as an empty file.
    if (ZUR::FileExists(input.c_str()) && !RegularInput(input, result, kFunction))
        return false;

    TempFile decoded;
    std::string source;
    if (!DerSource(input, decoded, source, result, kFunction))
        return false;

    tarnic::EnvelopedData envelope;
    if (!ReadEnvelopeFile(source, envelope)) {
        return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                                 << "Error reading file \"" << input << "\"",
                             result, errArgReadFileFailed, ERROR_BAD_ARGUMENTS, input);
    }

    CertStoreWrapper store(OpenMyStore());
    if (store.handle == nullptr) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                << "Certificate system store \"MY\" opening failed, CertOpenStore finished with error: " << error,
            result, errOpeningCertStore, error, "MY");
    }

    std::list<Certificate> candidates;
    for (const tarnic::TransRecipientInfo& recipient : envelope.recipientInfos) {
        Certificate found =
            StoreOperation::FindCertInStorage(store.handle, Bytes(recipient.issuer), Bytes(recipient.serialNumber));
        if (found.GetContext() != nullptr)
            candidates.push_back(found);
    }
    if (candidates.empty()) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction) << "None recipient's certificate has been found",
            result, errNoneRecipientCertFoundInSysStorage, CRYPT_E_RECIPIENT_NOT_FOUND);
    }

    // Each candidate reads the input itself, so that its failure names the user's file.
    Result last;
    for (const Certificate& candidate : candidates) {
        Result own;
        if (DecryptWith(inputPath, target, candidate, &own))
            return true;
        // The key of this one worked, the output could not be written: no other would write it.
        if (own.code == errWriteToFile) {
            CopyResult(own, result);
            return Fail(own.lastError);
        }
        last = own;
        KESTRUM_LOG(LevelWarning, UnitOstrel, __LINE__, kFunction)
            << "Can't decrypt file for recipient's certificate (serial: \"" << SerialText(candidate)
            << "\", subject name: \"" << SubjectText(candidate) << "\")";
    }
    if (candidates.size() == 1) {
        CopyResult(last, result);
        return Fail(CRYPT_E_NO_DECRYPT_CERT);
    }
    return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kFunction)
                             << "Unable to decrypt the file with any certificate from the list of recipients",
                         result, errCantDecryptFile, CRYPT_E_NO_DECRYPT_CERT);
}

}  // namespace

bool FileDecrypt(const std::wstring& inputPath, const std::wstring& outputPath, const Certificate& certificate,
                 ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::FileDecrypt", inputPath, outputPath, certificate, logging::Missing<ProgressCallback>(),
                  result);
    (void)callback;
    return DecryptWith(inputPath, OutputTarget::Path(WideToAnsi(outputPath)), certificate, result);
}

bool FileDecrypt(const std::wstring& inputPath, const FolderFile& output, const Certificate& certificate,
                 ProgressCallback callback, Result* result) {
    const OutputTarget target = OutputTarget::In(output);
    KESTRUM_TRACE("Kestrum::FileDecrypt", inputPath, output.folder, target.shown, certificate,
                  logging::Missing<ProgressCallback>(), result);
    (void)callback;
    return DecryptWith(inputPath, target, certificate, result);
}

bool FileDecrypt(const std::wstring& inputPath, const std::wstring& outputPath, ProgressCallback callback,
                 Result* result) {
    KESTRUM_TRACE("Kestrum::FileDecrypt", inputPath, outputPath, callback, result);
    return DecryptFromStore(inputPath, OutputTarget::Path(WideToAnsi(outputPath)), result);
}

bool FileDecrypt(const std::wstring& inputPath, const FolderFile& output, ProgressCallback callback,
                 Result* result) {
    const OutputTarget target = OutputTarget::In(output);
    KESTRUM_TRACE("Kestrum::FileDecrypt", inputPath, output.folder, target.shown, callback, result);
    return DecryptFromStore(inputPath, target, result);
}

bool DecryptData(const std::vector<unsigned char>& envelopedData, const Certificate& certificate,
                 std::vector<unsigned char>& output) {
    // The plaintext the output may already hold is traced by its size only.
    KESTRUM_TRACE("Kestrum::DecryptData", envelopedData, certificate, output.size());
    if (envelopedData.empty() || certificate.GetContext() == nullptr)
        return Fail(ERROR_BAD_ARGUMENTS);
    // The memory reader takes a 32-bit size: a larger buffer is refused rather than cut.
    if (envelopedData.size() > std::numeric_limits<DWORD>::max())
        return Fail(ERROR_FILE_TOO_LARGE);

    PrivateKey privateKey;
    if (!privateKey.Acquire(certificate))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    const HCRYPTPROV provider = privateKey.provider.handle;

    tarnic::EnvelopedData envelope;
    int status = 0;
    envelope.ReadObject(envelopedData.data(), static_cast<DWORD>(envelopedData.size()), &status);
    if (status != 0)
        return Fail(static_cast<DWORD>(status));

    const std::string& pin = certificate.GetPin();
    if (!pin.empty()) {
        const DWORD params[] = {PP_SIGNATURE_PIN, PP_KEYEXCHANGE_PIN};
        for (DWORD param : params)
            if (!CryptSetProvParam(provider, param, reinterpret_cast<const BYTE*>(pin.c_str()), 0))
                return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    }

    CryptKeyWrapper key(0);
    ASNAlgorithmIdentifier& algorithm = envelope.encryptedContentInfo.contentEncryptionAlgorithm;
    if (!envelope.GetEncryptionKey(certificate.GetContext(), provider, key.handle, algorithm, &status))
        return Fail(ErrorOr(GetLastError(), ErrorOr(static_cast<DWORD>(status), static_cast<DWORD>(E_FAIL))));
    if (!tarnic::DecryptKeyParam(key.handle, algorithm))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));

    std::vector<unsigned char> plain(envelopedData.size());
    // The plaintext is wiped on every way out, a failure half-way too.
    struct Wipe {
        std::vector<unsigned char>& bytes;
        ~Wipe() { SecureZeroMemory(bytes.data(), bytes.size()); }
    } wipe{plain};
    tarnic::ToSignStruct target;
    target.flags = 0;
    target.data = plain.data();
    target.start = 0;
    target.end = plain.size();
    if (!tarnic::DecryptContent(key.handle, envelope.encryptedContentInfo, target))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    output.insert(output.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(target.end - target.start));
    return true;
}

bool GetRecipientsList(const std::wstring& path, std::list<std::map<std::wstring, std::wstring>>& recipients) {
    KESTRUM_TRACE("Kestrum::GetRecipientsList", path, recipients);
    std::string source = WideToAnsi(path);

    // The Base64 form of an encrypted file names the same recipients as its DER form.
    TempFile decoded;
    if (tarnic::IsAsn1Base64(source.c_str())) {
        const std::string& copy = decoded.GetPath();
        if (copy.empty() || !tarnic::Base64FileDecode(source.c_str(), copy.c_str()))
            return Fail(ERROR_BAD_ARGUMENTS);
        source = copy;
    }

    tarnic::EnvelopedData envelope;
    int status = 0;
    {
        CZURFile file(source.c_str(), "rbc", true);
        envelope.ReadObject(file, &status);
    }

    CertStoreWrapper store(OpenMyStore());
    if (store.handle == nullptr)
        return false;
    for (const tarnic::TransRecipientInfo& recipient : envelope.recipientInfos) {
        Certificate found =
            StoreOperation::FindCertInStorage(store.handle, Bytes(recipient.issuer), Bytes(recipient.serialNumber));
        if (found.GetContext() == nullptr)
            continue;
        std::wstring subject;
        std::wstring issuer;
        found.GetViewSubjectName(subject);
        found.GetX500IssuerName(issuer);
        std::map<std::wstring, std::wstring> entry;
        entry[subject] = issuer;
        recipients.push_back(entry);
    }
    if (status != 0)
        return Fail(static_cast<DWORD>(status));
    return true;
}

}  // namespace Kestrum
