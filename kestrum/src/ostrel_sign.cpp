// File signing: attached signatures (SignAttachFile) and detached signatures (SignDetachFile).
#include <kestrum/signing.h>

#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/verify.h>

#include <tarnic/base64file.h>
#include <tarnic/filetype.h>
#include <tarnic/signeddata.h>
#include <tarnic/tosign.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/file.h>

#include "failure.h"
#include "fileoutput.h"
#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrum {

namespace {

// The reader's position argument that means "the current position".
const DWORD kCurrentPosition = 0xFFFFFFFFu;

// Keeps a failing call's own error and uses the fallback only when that error is zero. For
// example, ErrorOr(0, ERROR_WRITE_FAULT) gives ERROR_WRITE_FAULT, so a failure that left no last
// error is never reported with code 0.
DWORD ErrorOr(DWORD error, DWORD fallback) { return error != 0 ? error : fallback; }

// The common argument checks of both functions: one record per failing condition.
bool CheckArguments(const std::wstring& inputPath, const OutputTarget& output, const Certificate& certificate,
                    unsigned int algId, unsigned long flags, const tspserverinfo* server, Result* result,
                    const char* function) {
    // Each condition is checked even after an earlier one failed, so one call logs every bad
    // argument rather than only the first.
    bool bad = false;
    if (inputPath.empty()) {
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Empty input file path";
        bad = true;
    }
    if (!output.Valid()) {
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
            << (output.folder == AT_FDCWD ? "Empty output file path" : "No open output folder or no name in it");
        bad = true;
    }
    if (certificate.GetContext() == nullptr) {
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Empty certificate contex";
        bad = true;
    }
    if (algId == 0) {
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Empty hash algorithm id";
        bad = true;
    }
    // A time-stamp needs a server to ask.
    if (!bad && (flags & SignFlagTimeStamp) != 0 && server == nullptr) {
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Wrong tsp server settings";
        bad = true;
    }
    if (bad) {
        // The record keeps whatever last error the caller's result already holds (0 without a
        // result), while the thread's last error is set to ERROR_BAD_ARGUMENTS.
        FillResult(result, errBadArguments, result ? result->lastError : 0);
        SetLastError(ERROR_BAD_ARGUMENTS);
    }
    return !bad;
}

// True means missing: the not-found failure has then been recorded with the path as its parameter,
// and the caller only has to return false.
bool FileMissing(const std::string& path, Result* result, const char* function) {
    if (ZUR::FileExists(path.c_str()))
        return false;
    ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "File \"" << path << "\" not found",
                  result, errArgFileNotFound, {0, ERROR_FILE_NOT_FOUND}, path);
    return true;
}

// The size of a file to sign; false, with the failure recorded, when it cannot be read.
bool FileSize(const std::string& path, uint64_t& size, Result* result, const char* function) {
    // A zero return from FileGetSize64 means the size was read; any other value is recorded as a
    // read failure of that path.
    if (ZUR::FileGetSize64(path.c_str(), &size, false) == 0)
        return true;
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Error reading file \"" << path << "\"",
        result, errArgReadFileFailed, {0, ERROR_READ_FAULT}, path);
}

// Writing over an input would destroy what is being signed.
bool OutputIsInput(const std::string& input, const OutputTarget& output, Result* result, const char* function) {
    // Callers only get true here after the failure has been recorded, so they can stop at once.
    if (!output.IsFile(input))
        return false;
    ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
            << "The output file \"" << output.shown << "\" is the input file \"" << input << "\"",
        result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    return true;
}

bool AlreadySignedByCert(const std::string& path, const Certificate& certificate, Result* result,
                         const char* function) {
    // Computed once so the log line and the record's parameters show the same serial and subject.
    const std::string serial = CertSerialText(certificate);
    const std::string subject = CertSubjectText(certificate);
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
            << "The file \"" << path << "\" has been already signed by certificate (serial: \"" << serial
            << "\", subject name: \"" << subject << "\")",
        result, errFileAlreadySignedByCert, NTE_EXISTS, path, serial, subject);
}

// Reads the SignedData of a DER signature file; the content stays in the file, described.
bool ReadSignatureFile(const std::string& path, tarnic::SignData& signedData, DWORD& error) {
    CZURFile file(path.c_str(), "rb", true);
    int code = 0;
    // The file has just been opened, so the current position is its start; the result is the count
    // of bytes the reader consumed, 0 on failure.
    const ULONGLONG read = signedData.ReadObject(file, kCurrentPosition, &code);
    file.Close();
    error = static_cast<DWORD>(code);
    // A reader that failed without giving a code still yields a nonzero error: the thread's last
    // error, or ERROR_BAD_ARGUMENTS when that is 0.
    if (read == 0 && error == 0)
        error = ErrorOr(GetLastError(), ERROR_BAD_ARGUMENTS);
    // Success needs both bytes consumed and no reader code; either alone counts as failure.
    return read != 0 && code == 0;
}

bool WriteFailed(const std::string& output, DWORD error, Result* result, const char* function) {
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Writing to file \"" << output << "\" failed",
        result, errWriteToFile, error, output);
}

// Copies the input, read once, into `copy` (a new file beside the output, never committed):
// everything after works on that copy, so the bytes hashed are the bytes that end up in the
// signature, whatever happens to the input meanwhile. Only a regular file is taken; the
// open does not wait for a pipe's writer.
bool CopyInput(const std::string& input, const std::string& output, FileOutput& copy, uint64_t& length,
               Result* result, const char* function) {
    // O_NONBLOCK keeps the open of a FIFO from waiting; the stat check below rejects it anyway.
    const int in = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // Directories, devices, FIFOs, sockets and files on pseudo file systems are all refused here,
    // before any output file is created.
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || ZUR::IsOnPseudoFileSystem(in)) {
        // Only a failed open other than ENXIO keeps its errno; every other rejection is reported
        // as ERROR_OPEN_FAILED, which the message shows as "not a regular file".
        const DWORD error = in < 0 && errno != ENXIO ? PlatformWin32ErrorFromErrno(errno) : ERROR_OPEN_FAILED;
        if (in >= 0)
            ::close(in);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "Error reading file \"" << input << "\": " << (error == ERROR_OPEN_FAILED ? "not a regular file" : ""),
            result, errArgReadFileFailed, error, input);
    }
    // The copy is output-side, so a failure to create it is recorded as a write failure of the
    // output, not a read failure of the input.
    if (!copy.Create()) {
        ::close(in);
        return WriteFailed(output, ErrorOr(GetLastError(), ERROR_WRITE_FAULT), result, function);
    }
    length = 0;
    int readError = 0;
    int writeError = 0;
    // The kernel copy is tried first; after its first error the loop switches to read and write
    // for the rest of the file and never switches back.
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            // Null offsets make copy_file_range use and advance both descriptors' own positions,
            // so the fallback continues exactly where the kernel copy stopped. Each call copies at
            // most 1 GiB, and a return of 0 means end of input.
            n = ::copy_file_range(in, nullptr, copy.Descriptor(), nullptr, 1 << 30, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The kernel does not tell which side failed: reading and writing from here on
                // tells (nothing of this call was copied, both offsets stand where it began).
                kernelCopy = false;
                continue;
            }
        } else {
            // A 1 MiB buffer; after the first pass the resize changes nothing.
            buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                readError = errno;
            // Short writes are retried until the whole chunk is out; a write that returns 0 is
            // taken as ENOSPC so the loop cannot spin.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t put = ::write(copy.Descriptor(), buffer.data() + done, static_cast<size_t>(n - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    writeError = put < 0 ? errno : ENOSPC;
                    break;
                }
                done += put;
            }
        }
        // The loop ends on end of input (0), a read error (-1) or a write error. Only chunks fully
        // written are counted: a 3 MiB file copied by the fallback gives three reads of 1 MiB,
        // then 0, so length is 3145728.
        if (n <= 0 || writeError != 0)
            break;
        length += static_cast<uint64_t>(n);
    }
    ::close(in);
    // A copy that cannot be written (no room, the file size limit, a read-only or failing disk)
    // is a failure to write the output, not to read the input.
    if (writeError != 0) return WriteFailed(output, PlatformWin32ErrorFromErrno(writeError), result, function);
    // Checked only after the write error, so a failure on both sides is reported as a write
    // failure.
    if (readError != 0) {
        return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                                 << "Error reading file \"" << input << "\"",
                             result, errArgReadFileFailed, PlatformWin32ErrorFromErrno(readError), input);
    }
    return true;
}

// Writes the SignedData as DER, or as one line of Base64 of that DER, into a temporary file
// beside the output, which then replaces the output.
bool WriteSignature(tarnic::SignData& signedData, const OutputTarget& destination, bool base64, Result* result,
                    const char* function) {
    // shown is the name that every message and record uses for the output.
    const std::string& output = destination.shown;
    // Everything is written into a temporary file beside the output; the output itself changes
    // only at Commit, so any earlier failure leaves it as it was.
    FileOutput replacing(destination);
    if (!replacing.Create())
        return WriteFailed(output, ErrorOr(GetLastError(), ERROR_WRITE_FAULT), result, function);
    TempFile der;
    // For Base64 the DER goes into a separate temporary file and is then encoded into the
    // replacing file; otherwise the DER is written straight into it.
    const std::string target = base64 ? der.GetPath() : replacing.Path();
    // An empty path means the temporary file could not be made.
    if (target.empty())
        return WriteFailed(output, ErrorOr(GetLastError(), ERROR_WRITE_FAULT), result, function);
    {
        CZURFile file(target.c_str(), "wb", false);
        if (!file.IsOpen())
            return WriteFailed(output, ErrorOr(PlatformWin32ErrorFromErrno(file.GetErrno()), ERROR_WRITE_FAULT),
                               result, function);
        // A zero return from WriteObject means nothing usable was written.
        if (signedData.WriteObject(file, kCurrentPosition) == 0) {
            // A write that fell short leaves its cause (no room, the file size limit) in errno,
            // read at once: the writer's own error would hide it.
            const int writeErrno = errno;
            // errno is trusted only when the stream reports an error and errno holds a positive
            // value; otherwise the thread's last error from the writer is used.
            const bool written = file.IsError() && writeErrno > 0;
            const DWORD error = written ? PlatformWin32ErrorFromErrno(writeErrno) : GetLastError();
            return WriteFailed(output, ErrorOr(error, ERROR_WRITE_FAULT), result, function);
        }
        // Data still buffered must reach the file before it counts as written.
        file.Flush();
        // The flush can fail where the writes did not, for example when the buffered tail finds
        // the disk full.
        if (file.IsError())
            return WriteFailed(output, ErrorOr(PlatformWin32ErrorFromErrno(file.GetErrno()), ERROR_WRITE_FAULT),
                               result, function);
        // Closed before the Base64 encoder opens the same path, so it reads the whole DER.
        file.Close();
    }
    if (base64 && !tarnic::Base64FileEncode(target.c_str(), replacing.Path().c_str())) {
        // The record and the thread keep the encoder's own error.
        const DWORD error = ErrorOr(GetLastError(), ERROR_WRITE_FAULT);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "Encode file \"" << output << "\" to Base64 failed with error: " << error,
            result, errEncodeToBase64, error);
    }
    // Commit renames the temporary file over the output. When an output already existed, the
    // failure is recorded as a failure to remove it; with no earlier output it is a plain write
    // failure.
    if (!replacing.Commit()) {
        const DWORD error = ErrorOr(GetLastError(), ERROR_WRITE_FAULT);
        if (!replacing.ReplacedExisting())
            return WriteFailed(output, error, result, function);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Failed to remove file \"" << output << "\"",
            result, errRemoveFile, error, output);
    }
    return true;
}

}  // namespace

namespace {

// Copies the input, then either adds a signer to an attached signature found in it or signs it as
// plain data, and writes the result through a replacing temporary file.
bool SignAttached(const std::wstring& inputPath, const OutputTarget& target, const Certificate& certificate,
                  unsigned int algId, unsigned long flags, const tspserverinfo* server, bool base64,
                  ProgressCallback callback, Result* result) {
    const char* const function = "Kestrum::SignAttachFile";
    if (!CheckArguments(inputPath, target, certificate, algId, flags, server, result, function))
        return false;
    const std::string input = WideToAnsi(inputPath);
    const std::string& output = target.shown;
    // Existence is checked before the identity test, so a missing input is reported as not found
    // rather than compared with the output.
    if (FileMissing(input, result, function) || OutputIsInput(input, target, result, function))
        return false;
    // The input's copy is made beside the output (in its folder), never committed.
    FileOutput copy(target);
    uint64_t inputLength = 0;
    if (!CopyInput(input, output, copy, inputLength, result, function))
        return false;
    // From here on, type detection, hashing and attaching all read the copy, never the input path.
    const std::string& source = copy.Path();

    tarnic::SignData signedData;
    ULONGLONG start = 0;
    ULONGLONG length = 0;
    DWORD rangeFlags = 0;
    const tarnic::CmsFileType kind = tarnic::GetFileTypeByContent(source.c_str());
    // An input that is already an attached signature gets one more signer over its existing
    // content instead of being wrapped in a new signature.
    const bool addSigner = kind == tarnic::CmsSignedAttached;
    if (kind == tarnic::CmsSignedDetached) {
        // A detached signature has no content: a signer over it would sign nothing.
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "File \"" << input << "\" is a detached signature and has no content to sign",
            result, errFileAlreadySigned, NTE_BAD_DATA, input);
    }
    if (addSigner) {
        if (tarnic::IsAsn1Base64(source.c_str()))
            KESTRUM_LOG(LevelWarning, UnitOstrel, __LINE__, function)
                << "Not implemented execution path for BASE64 sign file \"" << input << "\"";
        DWORD error = 0;
        // On success signedData describes the content's place in the copy; the content itself is
        // not loaded.
        if (!ReadSignatureFile(source, signedData, error)) {
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Error reading file \"" << input << "\"",
                result, errArgReadFileFailed, {0, error}, input);
        }
        const tarnic::ToSignStruct& content = signedData.GetDataInfo();
        // The hashed range is the existing content inside the copy: a content found at offsets 120
        // to 1144 gives start 120 and length 1024.
        if ((content.flags & tarnic::ToSignStruct::InFile) != 0) {
            start = content.start;
            length = content.end - content.start;
            // A content stored in segments is signed as its content octets, as it is written.
            rangeFlags = content.flags & tarnic::ToSignStruct::Segmented;
        }
        // A false result means the certificate is already among the signers, which is reported as
        // already signed rather than as a signing failure.
        if (!CheckCertSecond(certificate, flags, signedData))
            return AlreadySignedByCert(input, certificate, result, function);
    } else {
        // A plain input is hashed whole, with the byte count measured while copying rather than a
        // second size query.
        length = inputLength;
    }

    FileData data(source, start, length, rangeFlags);
    Hasher<FileData> hasher(&data);
    // Sign fills a result of its own, which is copied to the caller's; the thread's last error is
    // then set from it so that both agree.
    Result own;
    if (!Sign(signedData, hasher, certificate, algId, flags, server, callback, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Sign failed";
        SetLastError(own.lastError);
        return false;
    }

    // A new signature gets the copy as its content, marked InFile over 0 to length, so the bytes
    // are read from the file when the signature is written.
    if (!addSigner) {
        tarnic::ToSignStruct content;
        content.flags = tarnic::ToSignStruct::InFile;
        // content.data points into the copy's path string, which lives until this function
        // returns, after WriteSignature.
        content.data = const_cast<char*>(source.c_str());
        content.start = 0;
        content.end = length;
        int error = 0;
        if (!signedData.AttachData(content, &error)) {
            // The attach call's own code is preferred; only when it is 0 is the thread's last
            // error used.
            const DWORD code = ErrorOr(static_cast<DWORD>(error), GetLastError());
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Failed to attach file data to sign",
                result, errAttachFileDataToSign, code);
        }
    }
    return WriteSignature(signedData, target, base64, result, function);
}

// Signs the data file in place, optionally adding a signer to an existing detached signature, and
// writes the SignedData through a replacing temporary file.
bool SignDetached(const std::wstring& dataPath, const OutputTarget& target, const std::wstring& signaturePath,
                  const Certificate& certificate, unsigned int algId, unsigned long flags,
                  const tspserverinfo* server, bool base64, ProgressCallback callback, Result* result) {
    const char* const function = "Kestrum::SignDetachFile";
    if (!CheckArguments(dataPath, target, certificate, algId, flags, server, result, function))
        return false;
    const std::string data = WideToAnsi(dataPath);
    if (FileMissing(data, result, function) || OutputIsInput(data, target, result, function) ||
        !RegularInput(data, result, function))
        return false;
    // Data that is itself a signature of either kind is refused, so a signature file is not signed
    // again as plain data.
    const tarnic::CmsFileType dataKind = tarnic::GetFileTypeByContent(data.c_str());
    if (dataKind == tarnic::CmsSignedAttached || dataKind == tarnic::CmsSignedDetached) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                << "File \"" << data << "\" has already been signed",
            result, errFileAlreadySigned, {0, NTE_BAD_DATA}, data);
    }
    uint64_t length = 0;
    // The data is hashed from the file itself over its measured size; unlike the attached path, no
    // copy is made.
    if (!FileSize(data, length, result, function))
        return false;

    tarnic::SignData signedData;
    // An empty signature path makes a new signature; otherwise signers are added to the one read
    // from that file.
    if (!signaturePath.empty()) {
        const std::string signature = WideToAnsi(signaturePath);
        if (FileMissing(signature, result, function) || !RegularInput(signature, result, function))
            return false;
        auto wrongSignature = [&]() {
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                    << "Wrong detached signature file \"" << signature << "\"",
                result, errArgWrongSignatureFile, ERROR_BAD_ARGUMENTS, signature);
        };
        // A signature that carries a content is no detached signature: its signers signed that
        // content, not the data file.
        if (tarnic::GetFileTypeByContent(signature.c_str()) == tarnic::CmsSignedAttached)
            return wrongSignature();
        {
            // The decoded file lives only for this block: a detached signature keeps no content in
            // the file, so nothing read later depends on it.
            TempFile decoded;
            std::string readPath = signature;
            if (tarnic::IsAsn1Base64(signature.c_str())) {
                readPath = decoded.GetPath();
                if (readPath.empty() || !tarnic::Base64FileDecode(signature.c_str(), readPath.c_str())) {
                    return ReportFailure(
                        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
                            << "Decode file \"" << signature << "\" from Base64 failed",
                        result, errDecodeFromBase64, ERROR_BAD_ARGUMENTS, signature);
                }
            }
            DWORD error = 0;
            if (!ReadSignatureFile(readPath, signedData, error))
                return wrongSignature();
        }
        const tarnic::ToSignStruct& content = signedData.GetDataInfo();
        // After reading, any content kept in the file or any encapsulated content bytes mean the
        // signature is not detached.
        if ((content.flags & tarnic::ToSignStruct::InFile) != 0 || signedData.encapContent.Parameters.cbData != 0)
            return wrongSignature();
        if (!CheckCertSecond(certificate, flags, signedData))
            return AlreadySignedByCert(data, certificate, result, function);
    }

    // The whole data file, from 0 to its measured size, with no range flags.
    FileData source(data, 0, length, 0);
    Hasher<FileData> hasher(&source);
    Result own;
    if (!Sign(signedData, hasher, certificate, algId, flags, server, callback, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "Sign failed";
        SetLastError(own.lastError);
        return false;
    }
    // The signature file given as input is not rewritten; the result goes only to the target.
    return WriteSignature(signedData, target, base64, result, function);
}

}  // namespace

bool SignAttachFile(const std::wstring& inputPath, const std::wstring& outputPath, const Certificate& certificate,
                    unsigned int algId, unsigned long flags, const tspserverinfo* server, bool base64,
                    ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::SignAttachFile", inputPath, outputPath, certificate, algId, flags, server, base64,
                  callback, result);
    // A plain path becomes a target by path; the name shown in messages is that path converted by
    // WideToAnsi.
    return SignAttached(inputPath, OutputTarget::Path(WideToAnsi(outputPath)), certificate, algId, flags, server,
                        base64, callback, result);
}

bool SignAttachFile(const std::wstring& inputPath, const FolderFile& output, const Certificate& certificate,
                    unsigned int algId, unsigned long flags, const tspserverinfo* server, bool base64,
                    ProgressCallback callback, Result* result) {
    // The target is built before tracing, so the trace shows the same name that messages will
    // show.
    const OutputTarget target = OutputTarget::In(output);
    KESTRUM_TRACE("Kestrum::SignAttachFile", inputPath, output.folder, target.shown, certificate, algId, flags,
                  server, base64, callback, result);
    return SignAttached(inputPath, target, certificate, algId, flags, server, base64, callback, result);
}

bool SignDetachFile(const std::wstring& dataPath, const std::wstring& outputPath,
                    const std::wstring& signaturePath, const Certificate& certificate, unsigned int algId,
                    unsigned long flags, const tspserverinfo* server, bool base64, ProgressCallback callback,
                    Result* result) {
    KESTRUM_TRACE("Kestrum::SignDetachFile", dataPath, outputPath, signaturePath, certificate, algId, flags, server,
                  base64, callback, result);
    // Converted like the attached variant; the optional signature path stays wide until
    // SignDetached converts it.
    return SignDetached(dataPath, OutputTarget::Path(WideToAnsi(outputPath)), signaturePath, certificate, algId,
                        flags, server, base64, callback, result);
}

bool SignDetachFile(const std::wstring& dataPath, const FolderFile& output, const std::wstring& signaturePath,
                    const Certificate& certificate, unsigned int algId, unsigned long flags,
                    const tspserverinfo* server, bool base64, ProgressCallback callback, Result* result) {
    // Built once and passed on, so the trace and every record name the output the same way.
    const OutputTarget target = OutputTarget::In(output);
    KESTRUM_TRACE("Kestrum::SignDetachFile", dataPath, output.folder, target.shown, signaturePath, certificate,
                  algId, flags, server, base64, callback, result);
    return SignDetached(dataPath, target, signaturePath, certificate, algId, flags, server, base64, callback, result);
}

}  // namespace Kestrum
