// Verification of signature files, attached and detached, DER or one line of Base64.
#include <kestrum/verify.h>

#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>

#include "inputfile.h"

#include <tarnic/base64file.h>
#include <tarnic/filetype.h>
#include <win32/errors.h>
#include <zurkit/file.h>

#include "failure.h"

namespace Kestrum {

namespace {

const char* const kVerifyAttach = "Kestrum::VerifyAttachSignFile";
const char* const kVerifyDetach = "Kestrum::VerifyDetachSignFile";

bool EmptyPath(Result* result, const char* function) {
    return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Empty file path",
                         result, errBadArguments, {0, ERROR_BAD_ARGUMENTS});
}

bool NotFound(const std::string& path, Result* result, const char* function) {
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "File \"" << path << "\" not found",
        result, errArgFileNotFound, {0, ERROR_FILE_NOT_FOUND}, path);
}

// A Base64 signature file is decoded into the temporary file, whose path then replaces the
// path to read. errDecodeFromBase64 when it does not decode.
bool DecodeIfBase64(std::string& readPath, const std::string& givenPath, TempFile& decoded, Result* result,
                    const char* function) {
    if (!tarnic::IsAsn1Base64(readPath.c_str()))
        return true;
    const std::string& target = decoded.GetPath();
    if (target.empty() || !tarnic::Base64FileDecode(readPath.c_str(), target.c_str())) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "Decode file \"" << givenPath << "\" from Base64 failed",
            result, errDecodeFromBase64, ERROR_BAD_ARGUMENTS, givenPath);
    }
    readPath = target;
    return true;
}

// Reads the SignedData with the streamed reader; an attached content stays in the file. The
// file must end with the SignedData: bytes after it are covered by no signature, and a file that
// holds them is corrupt.
bool ReadSignedData(const std::string& path, tarnic::SignData& signedData) {
    CZURFile file(path.c_str(), "rb", false);
    if (!file.IsOpen())
        return false;
    int error = 0;
    const ULONGLONG consumed = signedData.ReadObject(file, 0xFFFFFFFFu, &error);
    const long length = file.GetLength();
    // The reader counts up to the signer infos and checks the end-of-contents octets that close
    // the indefinite ones of the ContentInfo, its [0] and the SignedData: two octets each.
    BYTE head[64] = {};
    DWORD got = 0;
    if (consumed != 0 && error == 0 && length > 0 && file.Seek(0, SEEK_SET) == 0)
        got = static_cast<DWORD>(file.Read(head, length < 64 ? static_cast<unsigned>(length) : 64u));
    file.Close();
    if (consumed == 0 || error != 0 || length < 0)
        return false;
    // The headers are those the reader accepted (one tag octet each); lengths may pass 4 GiB.
    ULONGLONG closing = 0;
    DWORD at = 0;
    for (int element = 0; element < 4; ++element) {
        if (at + 2 > got)
            return false;
        const BYTE first = head[at + 1];
        DWORD headerSize = 2;
        ULONGLONG contentLength = first;
        if (first == 0x80) {
            closing += 2;
        } else if (first > 0x80) {
            const DWORD octets = first & 0x7Fu;
            if (octets > 8 || at + 2 + octets > got)
                return false;
            contentLength = 0;
            for (DWORD i = 0; i < octets; ++i)
                contentLength = (contentLength << 8) | head[at + 2 + i];
            headerSize += octets;
        }
        // The content type's OBJECT IDENTIFIER is passed over whole; the others are entered.
        at += headerSize + (element == 1 ? static_cast<DWORD>(contentLength) : 0);
    }
    return consumed + closing == static_cast<ULONGLONG>(length);
}

}  // namespace

bool CheckFileAttachSign(const std::wstring& path) {
    const tarnic::CmsFileType type = tarnic::GetFileTypeByContent(WideToAnsi(path).c_str());
    return type == tarnic::CmsSignedAttached || type == tarnic::CmsSignedDetached;
}

bool VerifyAttachSignFile(const std::wstring& path, void* const& extraStore, std::list<SignCheckingResult>& results,
                          ProgressCallback callback, Result* result) {
    KESTRUM_TRACE(kVerifyAttach, path, extraStore, results, callback, result);
    if (path.empty())
        return EmptyPath(result, kVerifyAttach);
    const std::string given = WideToAnsi(path);
    if (!ZUR::FileExists(given.c_str()))
        return NotFound(given, result, kVerifyAttach);
    if (!RegularInput(given, result, kVerifyAttach))
        return false;

    TempFile decoded;
    std::string readPath = given;
    if (!DecodeIfBase64(readPath, given, decoded, result, kVerifyAttach))
        return false;

    tarnic::SignData signedData;
    if (!ReadSignedData(readPath, signedData)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kVerifyAttach)
                << "Error reading file \"" << given << "\"",
            result, errArgReadFileFailed, {0, ERROR_BAD_ARGUMENTS}, given);
    }

    // The content is hashed where the reader found it; offsets and lengths are 64-bit, so a
    // content of 4 GiB or more is hashed whole.
    const tarnic::ToSignStruct& content = signedData.GetDataInfo();
    const ULONGLONG length = content.end > content.start ? content.end - content.start : 0;
    FileData source(readPath, content.start, length, content.flags);
    Hasher<FileData> hasher(&source);
    return VerifySign(signedData, hasher, extraStore, results, callback, result);
}

bool VerifyDetachSignFile(const std::wstring& dataPath, const std::wstring& signaturePath, void* const& extraStore,
                          std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result) {
    KESTRUM_TRACE(kVerifyDetach, dataPath, signaturePath, extraStore, results, callback, result);
    if (dataPath.empty() || signaturePath.empty())
        return EmptyPath(result, kVerifyDetach);
    const std::string data = WideToAnsi(dataPath);
    const std::string signature = WideToAnsi(signaturePath);
    if (!ZUR::FileExists(data.c_str()))
        return NotFound(data, result, kVerifyDetach);
    if (!ZUR::FileExists(signature.c_str()))
        return NotFound(signature, result, kVerifyDetach);
    if (!RegularInput(data, result, kVerifyDetach) || !RegularInput(signature, result, kVerifyDetach))
        return false;
    if (CheckFileAttachSign(dataPath)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kVerifyDetach)
                << "File \"" << data << "\" has already been signed",
            result, errFileAlreadySigned, {0, NTE_BAD_DATA}, data);
    }

    TempFile decoded;
    std::string readPath = signature;
    if (!DecodeIfBase64(readPath, signature, decoded, result, kVerifyDetach))
        return false;

    tarnic::SignData signedData;
    if (!ReadSignedData(readPath, signedData)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kVerifyDetach)
                << "Error reading file \"" << signature << "\"",
            result, errArgReadFileFailed, {0, CRYPT_E_FILE_ERROR}, signature);
    }

    ULONGLONG length = 0;
    {
        CZURFile file(data.c_str(), "rb", false);
        const long size = file.IsOpen() ? file.GetLength() : -1;
        file.Close();
        if (size < 0) {
            DWORD error = GetLastError();
            if (error == 0)
                error = ERROR_OPEN_FAILED;
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, kVerifyDetach) << "Error reading file \"" << data << "\"",
                result, errArgReadFileFailed, error, data);
        }
        length = static_cast<ULONGLONG>(size);
    }
    FileData source(data, 0, length, 0);
    Hasher<FileData> hasher(&source);
    return VerifySign(signedData, hasher, extraStore, results, callback, result);
}

}  // namespace Kestrum
