// Attaching, detaching and removing signatures in files.
#include <kestrum/attach.h>

#include <kestrum/certificate.h>
#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/verify.h>

#include "failure.h"
#include "fileoutput.h"
#include "inputfile.h"

#include <tarnic/base64file.h>
#include <tarnic/filetype.h>
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <tarnic/tosign.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <iterator>
#include <string>
#include <vector>

namespace Kestrum {

namespace {

// FileGetLength returns a long, and the content range is built from it. For example, a 5 GiB file
// needs end 5368709120, which a 32-bit long cannot hold.
static_assert(sizeof(long) >= 8, "file lengths of 4 GiB and more must fit");

const DWORD kCurrentPosition = 0xFFFFFFFFu;
const char* const kDataOid = "1.2.840.113549.1.7.1";
const char* const kDetachName = "Kestrum::DetachSignatureFile";

// These functions report failures for the calls that have no Result: they set the last error and
// return false.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

DWORD ErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    // A step that failed without setting an error gets the fallback. For example, a writer that
    // fails with last error 0 gives E_FAIL in ReplaceWithSignedData.
    return error != 0 ? error : fallback;
}

// Reads the SignedData of a file; the content stays in the file and is only described.
bool ReadSignedData(const std::string& path, tarnic::SignData& signedData, int& error) {
    CZURFile in(path.c_str(), "rb", true);
    error = 0;
    // ReadObject returns 0 on failure. The parser's code is used first, then the last error, then
    // CRYPT_E_FILE_ERROR.
    if (signedData.ReadObject(in, kCurrentPosition, &error) == 0) {
        if (error == 0)
            error = static_cast<int>(ErrorOr(CRYPT_E_FILE_ERROR));
        return false;
    }
    return true;
}

// Streams the SignedData into the file; 0 bytes written is the failure, with the last error.
bool WriteSignedData(const std::string& path, tarnic::SignData& signedData) {
    CZURFile out(path.c_str(), "wb", true);
    // The last error is cleared, so after a failed write ErrorOr sees only what the write set and
    // not an older error.
    SetLastError(0);
    const ULONGLONG written = signedData.WriteObject(out, kCurrentPosition);
    // The file is closed before the caller commits it or encodes it.
    out.Close();
    return written != 0;
}

// Writes the SignedData into a new file that then takes the output's place, keeping the
// replaced file's permissions; false with the last error set.
bool ReplaceWithSignedData(const std::string& output, tarnic::SignData& signedData) {
    // The steps run in order: check the target is replaceable, create the new file, write, commit.
    // A failure before Commit leaves the target as it was.
    FileOutput out(output);
    if (!out.Replaceable())
        return Fail(ERROR_FUNCTION_FAILED);
    // The error from Create is kept as Create left it.
    if (!out.Create())
        return Fail(GetLastError());
    if (!WriteSignedData(out.Path(), signedData))
        return Fail(ErrorOr(static_cast<DWORD>(E_FAIL)));
    if (!out.Commit())
        return Fail(ERROR_FUNCTION_FAILED);
    return true;
}

std::vector<unsigned char> Bytes(const IdentObj& blob) {
    if (blob.cbData == 0 || blob.pbData == nullptr)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(blob.pbData, blob.pbData + blob.cbData);
}

// Parses a signer info; false with the parser's code when it does not parse.
bool ParseSigner(const IdentObj& encoded, tarnic::MessageSignerInfo& signer, DWORD& error) {
    int code = 0;
    try {
        // ReadData returns nonzero on success. A thrown XZURStatus is turned into a Win32 code.
        if (signer.ReadData(encoded.pbData, encoded.cbData, &code) != 0)
            return true;
    } catch (const XZURStatus& x) {
        code = static_cast<int>(ZUR::StatusToWin32(x.GetStatus()));
    }
    // A parser that gives no code gets CRYPT_E_ASN1_CORRUPT.
    error = code != 0 ? static_cast<DWORD>(code) : static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
    return false;
}

void DetachRecord(int line, const std::string& text) {
    KESTRUM_LOG(LevelError, UnitOstrel, line, kDetachName) << text;
}

bool BadArguments(Result* result) {
    if (result != nullptr)
        result->code = errBadArguments;
    return Fail(ERROR_BAD_ARGUMENTS);
}

}  // namespace

bool AttachSignatureFile(const std::wstring& dataPath, const std::wstring& signaturePath,
                         const std::wstring& outputPath) {
    // The checks run in a fixed order, so the first one that fails sets the error: empty
    // arguments, missing files, files that are not regular, an output that is one of the inputs,
    // then the data file's own check.
    if (dataPath.empty() || signaturePath.empty() || outputPath.empty())
        return Fail(ERROR_BAD_ARGUMENTS);
    const std::string data = WideToAnsi(dataPath);
    const std::string signature = WideToAnsi(signaturePath);
    const std::string output = WideToAnsi(outputPath);
    if (!ZUR::FileExists(data.c_str()) || !ZUR::FileExists(signature.c_str()))
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!IsRegularFile(data) || !IsRegularFile(signature))
        return Fail(ERROR_OPEN_FAILED);
    // The writer copies the data file into the output: the output must be another file.
    if (ZUR::IsSameFile(output.c_str(), data.c_str()) || ZUR::IsSameFile(output.c_str(), signature.c_str()))
        return Fail(ERROR_BAD_ARGUMENTS);
    // If CheckFileAttachSign is true for the data file, the call is refused with NTE_BAD_DATA.
    if (CheckFileAttachSign(dataPath))
        return Fail(NTE_BAD_DATA);

    tarnic::SignData signedData;
    int error = 0;
    if (!ReadSignedData(signature, signedData, error))
        return Fail(CRYPT_E_FILE_ERROR);

    XZURFile raising(true);
    const long length = ZUR::FileGetLength(data.c_str(), raising);
    // This is the PKCS #7 id-data content type.
    signedData.encapContent.ObjId = kDataOid;
    tarnic::ToSignStruct content;
    content.flags = tarnic::ToSignStruct::InFile;
    // The content is only referenced here, as the range [0, length) of the data file. It is copied
    // while ReplaceWithSignedData writes, so `data` must live until then.
    content.data = const_cast<char*>(data.c_str());
    content.start = 0;
    content.end = static_cast<ULONGLONG>(length);
    if (!signedData.AttachData(content, &error))
        return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(E_FAIL));

    return ReplaceWithSignedData(output, signedData);
}

namespace {

bool Detach(const std::wstring& signaturePath, const OutputTarget& dataTarget, const OutputTarget& signatureTarget,
            Result* result) {
    // Each invalid argument logs its own line, and the function then returns once through
    // BadArguments. Folder targets get their own message.
    if (signaturePath.empty() || !dataTarget.Valid() || !signatureTarget.Valid()) {
        if (signaturePath.empty())
            DetachRecord(__LINE__, "Empty input file path");
        if (!dataTarget.Valid())
            DetachRecord(__LINE__, dataTarget.folder == AT_FDCWD ? "Empty output data file path"
                                                                 : "No open output data folder or no name in it");
        if (!signatureTarget.Valid())
            DetachRecord(__LINE__, signatureTarget.folder == AT_FDCWD ? "Empty output sign file path"
                                                                      : "No open output sign folder or no name in it");
        return BadArguments(result);
    }
    const std::string input = WideToAnsi(signaturePath);
    // Records about the signature output use its shown name.
    const std::string& signatureOutput = signatureTarget.shown;
    if (!ZUR::FileExists(input.c_str())) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "File \"" << input << "\" not found",
            result, errArgFileNotFound, ERROR_FILE_NOT_FOUND, input);
    }
    if (!IsRegularFile(input)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "File \"" << input << "\" is not a regular file",
            result, errArgReadFileFailed, ERROR_OPEN_FAILED, input);
    }
    // The content is copied out of the input while the outputs are written, and each output
    // must survive the other.
    if (dataTarget.IsFile(input) || signatureTarget.IsFile(input)) {
        DetachRecord(__LINE__, "Input file name is equivalent to the output file name");
        return BadArguments(result);
    }
    if (dataTarget.IsSame(signatureTarget)) {
        DetachRecord(__LINE__, "Output data file name is equivalent to the output sign file name");
        return BadArguments(result);
    }

    TempFile decoded;
    std::string readPath = input;
    // A Base64 input is decoded into a temporary DER file, and the signature output is encoded
    // back to Base64 later, so the output keeps the input's form.
    const bool base64 = tarnic::IsAsn1Base64(input.c_str());
    if (base64) {
        // `decoded` lives until Detach returns. The content is only described by the read, and
        // DetachData copies it from this file later.
        const std::string& temporary = decoded.GetPath();
        if (temporary.empty() || !tarnic::Base64FileDecode(input.c_str(), temporary.c_str())) {
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Decode file \"" << input << "\" from Base64 failed",
                result, errDecodeFromBase64, ERROR_BAD_ARGUMENTS, input);
        }
        readPath = temporary;
    }

    tarnic::SignData signedData;
    int error = 0;
    if (!ReadSignedData(readPath, signedData, error)) {
        // A read failure is recorded as errArgReadFileFailed with ERROR_BAD_ARGUMENTS.
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Error reading file \"" << input << "\"",
            result, errArgReadFileFailed, ERROR_BAD_ARGUMENTS, input);
    }

    FileOutput dataOut(dataTarget);
    DWORD detachError = 0;
    const bool replaceable = dataOut.Replaceable();
    // The data output's new file receives the content, starting at offset 0.
    if (replaceable && dataOut.Create()) {
        tarnic::ToSignStruct target;
        target.flags = tarnic::ToSignStruct::InFile;
        target.data = const_cast<char*>(dataOut.Path().c_str());
        target.start = 0;
        if (!signedData.DetachData(target, &error))
            detachError = error != 0 ? static_cast<DWORD>(error) : ErrorOr(CRYPT_E_FILE_ERROR);
    } else {
        // If the target is not replaceable, the error is ERROR_FUNCTION_FAILED. If Create failed,
        // the last error is used, with the same fallback.
        detachError = replaceable ? ErrorOr(ERROR_FUNCTION_FAILED) : static_cast<DWORD>(ERROR_FUNCTION_FAILED);
    }
    if (detachError != 0) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Error detaching data",
            result, errDetachData, detachError);
    }

    // The signature output is prepared only after the content has been detached. Any failure up to
    // the first Commit returns with neither target changed.
    FileOutput signatureOut(signatureTarget);
    if (!signatureOut.Replaceable()) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Failed to remove file \"" << signatureOutput << "\"",
            result, errRemoveFile, ERROR_FUNCTION_FAILED, signatureOutput);
    }
    if (!signatureOut.Create()) {
        const DWORD createError = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName)
                << "Writing to file \"" << signatureOutput << "\" failed with error: " << createError,
            result, errWriteToFile, createError, signatureOutput);
    }
    TempFile der;
    // For Base64, the DER goes to a second temporary file that is then encoded into the signature
    // output's new file. Otherwise the DER is written there directly.
    const std::string derPath = base64 ? der.GetPath() : signatureOut.Path();
    // A failure names the user's output, not the temporary file of the DER.
    const std::string& shownPath = signatureOutput;
    // An empty temporary path counts as a failed write.
    if (derPath.empty() || !WriteSignedData(derPath, signedData)) {
        const DWORD writeError = ErrorOr(static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName)
                << "Writing to file \"" << shownPath << "\" failed with error: " << writeError,
            result, errWriteToFile, writeError, shownPath);
    }
    if (base64 && !tarnic::Base64FileEncode(derPath.c_str(), signatureOut.Path().c_str())) {
        // If encoding fails with last error 0, ERROR_WRITE_FAULT is reported.
        const DWORD encodeError = ErrorOr(static_cast<DWORD>(ERROR_WRITE_FAULT));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName)
                << "Encode file \"" << signatureOutput << "\" to Base64 failed with error: " << encodeError,
            result, errEncodeToBase64, encodeError);
    }

    // The content goes in place first, then the signature.
    if (!dataOut.Commit()) {
        // If the data commit fails, the signature output is never committed.
        const DWORD renameError = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Error detaching data",
            result, errDetachData, renameError);
    }
    // By this point the data output has already taken its place.
    if (!signatureOut.Commit()) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kDetachName) << "Failed to remove file \"" << signatureOutput << "\"",
            result, errRemoveFile, ERROR_FUNCTION_FAILED, signatureOutput);
    }
    return true;
}

}  // namespace

bool DetachSignatureFile(const std::wstring& signaturePath, const std::wstring& dataOutputPath,
                         const std::wstring& signatureOutputPath, Result* result) {
    // The arguments are traced before any check runs.
    KESTRUM_TRACE(kDetachName, signaturePath, dataOutputPath, signatureOutputPath, result);
    return Detach(signaturePath, OutputTarget::Path(WideToAnsi(dataOutputPath)),
                  OutputTarget::Path(WideToAnsi(signatureOutputPath)), result);
}

bool DetachSignatureFile(const std::wstring& signaturePath, const FolderFile& dataOutput,
                         const FolderFile& signatureOutput, Result* result) {
    const OutputTarget dataTarget = OutputTarget::In(dataOutput);
    const OutputTarget signatureTarget = OutputTarget::In(signatureOutput);
    // This overload traces the folder descriptors and shown names instead of paths.
    KESTRUM_TRACE(kDetachName, signaturePath, dataOutput.folder, dataTarget.shown, signatureOutput.folder,
                  signatureTarget.shown, result);
    return Detach(signaturePath, dataTarget, signatureTarget, result);
}

bool RemoveSignatureFile(const std::wstring& signaturePath, const int& index, const std::wstring& outputPath) {
    if (signaturePath.empty() || outputPath.empty())
        return Fail(ERROR_BAD_ARGUMENTS);
    const std::string input = WideToAnsi(signaturePath);
    const std::string output = WideToAnsi(outputPath);
    if (!ZUR::FileExists(input.c_str()))
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!IsRegularFile(input))
        return Fail(ERROR_OPEN_FAILED);
    // An attached content is copied from the input while the output is written.
    if (ZUR::IsSameFile(output.c_str(), input.c_str()))
        return Fail(ERROR_BAD_ARGUMENTS);

    tarnic::SignData signedData;
    int error = 0;
    if (!ReadSignedData(input, signedData, error))
        return Fail(ERROR_BAD_ARGUMENTS);
    // The index must lie in [0, count). For example, with 2 signers only 0 and 1 are accepted.
    if (index < 0 || static_cast<size_t>(index) >= signedData.signerInfos.size())
        return Fail(ERROR_BAD_ARGUMENTS);

    // The blob is copied and then removed from the list by value.
    const IdentObj removed = *std::next(signedData.signerInfos.begin(), index);
    tarnic::MessageSignerInfo signer;
    DWORD parseError = 0;
    // An unreadable signer fails with the parser's code, before anything is removed.
    if (!ParseSigner(removed, signer, parseError))
        return Fail(parseError);
    signedData.signerInfos.remove(removed);

    // The removed signer's certificate: the first one with its issuer and serial number. A
    // signer named by key identifier has neither, and is not removed.
    const IdentObj* used = nullptr;
    Certificate certificate;
    const std::vector<unsigned char> issuer = Bytes(signer.issuer), serial = Bytes(signer.serialNumber);
    for (const IdentObj& der : signedData.certificates) {
        // A signer without an issuer or serial leaves `used` null, so the call fails with
        // ERROR_BAD_ARGUMENTS.
        if (issuer.empty() || serial.empty())
            break;
        Certificate candidate = Certificate::CreateCertFromByteArray(Bytes(der));
        // A certificate matches when it parses and its issuer and serial bytes equal the signer's.
        if (candidate.GetContext() != nullptr && candidate.GetIssuer() == issuer && candidate.GetSerial() == serial) {
            used = &der;
            certificate = candidate;
            break;
        }
    }
    if (used == nullptr)
        return Fail(ERROR_BAD_ARGUMENTS);

    // A certificate that a remaining signer still uses stays; so does one next to a signer
    // that cannot be read, which might be its.
    bool stillUsed = false;
    for (const IdentObj& encoded : signedData.signerInfos) {
        tarnic::MessageSignerInfo other;
        DWORD ignored = 0;
        // An unreadable remaining signer counts as a user of the certificate, so the certificate
        // stays.
        if (!ParseSigner(encoded, other, ignored) || detail::SignerIsCertificate(other, certificate)) {
            stillUsed = true;
            break;
        }
    }
    if (!stillUsed) {
        // The certificate is copied out of the list first, because remove erases the element that
        // `used` points at.
        const IdentObj certificateDer = *used;
        signedData.certificates.remove(certificateDer);
    }

    // The certificate check runs only after the signer removal. The file is then written through
    // the same replace path as attaching.
    return ReplaceWithSignedData(output, signedData);
}

}  // namespace Kestrum
