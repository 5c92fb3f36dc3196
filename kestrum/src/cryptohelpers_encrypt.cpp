// The pieces of file encryption: the ciphertext of a file range, the export of the content key
// for one recipient, and the EnvelopedData assembled in a file; with the helpers that the
// encryption and decryption units share.
#include <kestrum/encryption.h>

#include "failure.h"
#include "fileoutput.h"
#include "ostrel_encrypt_internal.h"

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <asnt/tlv.h>
#include <tarnic/base64file.h>
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>
#include <win32/cryptname.h>
#include <win32/errors.h>
#include <win32/sysinfo.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Kestrum {

namespace encdetail {

// Builds upper-case hex text from the serial bytes, walking them from last to first, two digits
// per byte with the high nibble first. For example, the bytes {0x01, 0xAB} give "AB01", and an
// empty serial gives an empty string.
std::string SerialText(const Certificate& certificate) {
    static const char kDigits[] = "0123456789ABCDEF";
    const std::vector<unsigned char> serial = certificate.GetSerial();
    std::string text;
    for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
        text += kDigits[*it >> 4];
        text += kDigits[*it & 0x0F];
    }
    return text;
}

// The subject is read only when the certificate holds a context; otherwise the wide string stays
// empty and is converted as it is.
std::string SubjectText(const Certificate& certificate) {
    std::wstring subject;
    if (certificate.GetContext() != nullptr)
        certificate.GetViewSubjectName(subject);
    return WideToAnsi(subject);
}

// True as soon as one certificate holds a context. An empty list, or a list in which no
// certificate has a context, gives false.
bool HasUsableRecipient(const std::list<Certificate>& recipients) {
    for (const Certificate& certificate : recipients)
        if (certificate.GetContext() != nullptr)
            return true;
    return false;
}

// Appends one TransRecipientInfo to infos for each certificate that holds a context, and silently
// skips the others. It stops at the first failure and records the code, the error and the OID in
// failure (and the ALG_ID when the provider refuses it). Entries added for earlier recipients then
// stay in infos. With no usable certificate it returns true and adds nothing.
bool BuildRecipients(const HCRYPTKEY& key, const HCRYPTPROV& provider, const std::list<Certificate>& recipients,
                     std::list<tarnic::TransRecipientInfo>& infos, RecipientFailure& failure) {
    for (const Certificate& certificate : recipients) {
        PCCERT_CONTEXT context = certificate.GetContext();
        if (context == nullptr)
            continue;
        const CRYPT_ALGORITHM_IDENTIFIER& keyAlg = context->pCertInfo->SubjectPublicKeyInfo.Algorithm;
        // A missing OID becomes the empty string, so neither the lookup nor failure.oid ever
        // receives a null pointer.
        const char* oid = keyAlg.pszObjId != nullptr ? keyAlg.pszObjId : "";
        // Maps the public key's OID to its CryptoAPI algorithm entry. The entry's Algid is what
        // the provider check below needs.
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, 0);
        if (info == nullptr) {
            failure.code = errFindOIDInfoForAlg;
            failure.error = ErrorOr(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
            failure.oid = oid;
            return false;
        }
        const unsigned int algId = info->Algid;
        // The provider must support the recipient key's algorithm before any key export is tried
        // for that recipient.
        if (!CheckSupProvAlgID(provider, algId)) {
            failure.code = errCSPNotSupportEncAlg;
            failure.error = kErrorAlgorithmNotSupported;
            failure.oid = oid;
            failure.algId = algId;
            return false;
        }

        // The recipient is identified by the certificate's issuer and serial number, copied byte
        // for byte from the certificate info.
        tarnic::TransRecipientInfo recipient;
        recipient.version = 0;
        recipient.issuer.Assign(context->pCertInfo->Issuer.pbData, context->pCertInfo->Issuer.cbData);
        recipient.serialNumber.Assign(context->pCertInfo->SerialNumber.pbData,
                                      context->pCertInfo->SerialNumber.cbData);
        // The key encryption algorithm is the certificate's own public key algorithm, with the
        // parameters from its SubjectPublicKeyInfo. It is encoded here, and a nonzero status or
        // empty output counts as failure.
        ASNAlgorithmIdentifier keyAlgorithm(oid);
        keyAlgorithm.Parameters.Assign(keyAlg.Parameters.pbData, keyAlg.Parameters.cbData);
        int status = 0;
        recipient.keyEncryptionAlgorithm = keyAlgorithm.WriteData(&status);
        if (status != 0 || recipient.keyEncryptionAlgorithm.cbData == 0) {
            failure.code = errExportingEncryptionKey;
            failure.error = ErrorOr(ZUR::StatusToWin32(status), static_cast<DWORD>(E_FAIL));
            failure.oid = oid;
            return false;
        }

        IdentObj exported;
        // A null Result is passed, so the export fills no Result of its own; its failure reaches
        // failure through the thread's last error instead.
        if (!ExportEncryptKey(key, provider, certificate, exported, nullptr)) {
            failure.code = errExportingEncryptionKey;
            failure.error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
            failure.oid = oid;
            return false;
        }
        // The exported key bytes are wrapped as a universal OCTET STRING element. An empty result
        // means the wrapping failed.
        ASNT_ASN_STRUCT_INFO octets = {};
        octets.bClass = ASNT_CLASS_UNIVERSAL;
        octets.dwTag = ASNT_TAG_OCTET_STRING;
        recipient.encryptedKey = ASNTPutValue(octets, exported.pbData, exported.cbData);
        if (recipient.encryptedKey.cbData == 0) {
            failure.code = errExportingEncryptionKey;
            failure.error = static_cast<DWORD>(E_FAIL);
            failure.oid = oid;
            return false;
        }
        // The recipient is added only after all four of its parts have been built.
        infos.push_back(recipient);
    }
    return true;
}

// Asks tarnic for the encoded cipher parameters of key, algOid and iv. Only on success is alg
// replaced by an identifier for algOid carrying those parameters; on failure alg is left
// untouched.
bool ContentAlgorithm(const HCRYPTKEY& key, char* const algOid, const IdentObj& iv, ASNAlgorithmIdentifier& alg) {
    IdentObj params;
    if (!tarnic::EncryptKeyGetParam(key, algOid, iv, params))
        return false;
    alg = ASNAlgorithmIdentifier(algOid);
    alg.Parameters = params;
    return true;
}

// Used when there is no ciphertext. The content is kEmptySegment held in memory under the
// Constructed flag, with offset and size zero and no file name, instead of a range of a file.
void SetEmptyContent(tarnic::EncryptedContentInfo& content) {
    static const BYTE kEmptySegment[] = {0x04, 0x00};
    content.flags = tarnic::EncryptedContentInfo::Constructed;
    content.offset = 0;
    content.size = 0;
    content.fileName = "";
    content.content.Assign(kEmptySegment, sizeof kEmptySegment);
}

}  // namespace encdetail

using namespace encdetail;

namespace {

// The Win32 error behind a failed operation of a file object.
DWORD FileError(const CZURFile& file) {
    // The run-time's errno value comes first. Then the object's own status, mapped to Win32, then
    // the thread's last error, with ERROR_WRITE_FAULT as the fallback handed to ErrorOr.
    if (file.GetErrno() > 0)
        return PlatformWin32ErrorFromErrno(file.GetErrno());
    return ErrorOr(file.GetStatus() != 0 ? ZUR::StatusToWin32(file.GetStatus()) : GetLastError(),
                   static_cast<DWORD>(ERROR_WRITE_FAULT));
}

// The Win32 error behind a write to a file object that failed, given the run-time's errno value
// read right after it: a short write leaves only its status in the object, and the errno value
// tells its cause (a full disk, a file size limit).
DWORD WriteError(const CZURFile& file, int errnoValue) {
    if (file.GetErrno() <= 0 && errnoValue > 0) return PlatformWin32ErrorFromErrno(errnoValue);
    return FileError(file);
}

// Lets a caller set the thread's last error and return false in one statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The files are read and written in chunks of this size, so that a block of 4096 bytes does
// not cost a system call of its own on either side.
constexpr DWORD kChunkSize = 16 * kEncryptBlockSize;

// The content range handed out block by block from chunks read ahead (never past the range).
// The bytes it held are wiped when it ends: they are plaintext.
class ChunkedInput {
public:
    // The buffer is allocated at its full chunk size once and is never resized, so the destructor
    // wipes all of it.
    ChunkedInput(CZURFile& file, ULONGLONG size) : file_(file), left_(size), buffer_(kChunkSize), at_(0), end_(0) {}
    ~ChunkedInput() { SecureZeroMemory(buffer_.data(), buffer_.size()); }
    ChunkedInput(const ChunkedInput&) = delete;
    ChunkedInput& operator=(const ChunkedInput&) = delete;

    // The next n bytes; fewer only at the end of the file or on a read error.
    DWORD Read(BYTE* data, DWORD n) {
        // Copies from the buffered window and refills it whenever it runs dry. The loop ends early
        // only when Fill reads nothing.
        DWORD done = 0;
        while (done < n) {
            if (at_ == end_ && !Fill())
                break;
            // Takes whichever is smaller, the bytes still wanted or the bytes still buffered. For
            // example, if 4096 are wanted and 1000 remain, 1000 are copied and the next pass
            // refills.
            const DWORD take = std::min(n - done, end_ - at_);
            std::memcpy(data + done, buffer_.data() + at_, take);
            at_ += take;
            done += take;
        }
        return done;
    }
    CZURFile& File() { return file_; }

private:
    bool Fill() {
        // Never asks for more than remains of the range. For a 10000-byte range and a 65536-byte
        // buffer, the first fill wants 10000 and the next wants 0.
        const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(left_, buffer_.size()));
        // Once the range is used up, the file is not read at all. got is 0, which ends Read.
        const DWORD got = want != 0 ? file_.Read(buffer_.data(), want) : 0;
        // got never exceeds want, which never exceeds left_, so left_ cannot wrap below zero.
        left_ -= got;
        at_ = 0;
        end_ = got;
        return got != 0;
    }

    CZURFile& file_;
    // The bytes of the range not yet read from the file.
    ULONGLONG left_;
    std::vector<BYTE> buffer_;
    // The window of buffered bytes not yet handed out runs from at_ to end_; they are equal when
    // it is empty.
    DWORD at_;
    DWORD end_;
};

// Output gathered into chunks; a write that falls short fails the block that fills the chunk
// or the final Flush.
class ChunkedOutput {
public:
    // Reserving the chunk size up front means blocks are appended without regrowing the buffer in
    // the common case.
    explicit ChunkedOutput(CZURFile& file) : file_(file) { buffer_.reserve(kChunkSize); }
    ChunkedOutput(const ChunkedOutput&) = delete;
    ChunkedOutput& operator=(const ChunkedOutput&) = delete;

    // A block is appended whole, so the buffer can pass kChunkSize before it is written out. A
    // write that stays under the chunk size always succeeds; its failure can surface only at a
    // later flush.
    bool Write(const BYTE* data, DWORD n) {
        buffer_.insert(buffer_.end(), data, data + n);
        return buffer_.size() < kChunkSize || Flush();
    }
    bool Flush() {
        const DWORD n = static_cast<DWORD>(buffer_.size());
        // An empty buffer counts as flushed. Otherwise the whole buffer must be written, and a
        // short write fails.
        const bool ok = n == 0 || file_.Write(buffer_.data(), n) == n;
        // errno is read right after the write, before anything else can change it.
        if (!ok) error_ = WriteError(file_, errno);
        // The buffer is emptied even when the write failed, so those bytes are dropped and not
        // retried.
        buffer_.clear();
        return ok;
    }
    CZURFile& File() { return file_; }
    // The error of the write that failed.
    DWORD Error() const { return error_; }

private:
    CZURFile& file_;
    std::vector<BYTE> buffer_;
    DWORD error_ = 0;
};

// One block: read from the input, encrypted (in a buffer enlarged when the cipher's output is
// longer), written to the output. The buffer is traced as its address only: it holds
// plaintext.
bool EncryptBlock(ChunkedInput& input, ChunkedOutput& output, const HCRYPTKEY& key, DWORD length, bool final,
                  std::vector<BYTE>* buffer, Result* result) {
    KESTRUM_TRACE("Kestrum::EncryptBlock", input, output, key, length, final, buffer, result);
    // The caller's buffer is reused across blocks. It only ever grows: first to the plaintext
    // length, then to whatever the cipher asks for.
    std::vector<BYTE>& work = *buffer;
    if (work.size() < length)
        work.resize(length);
    // A zero-length final block reads nothing. Otherwise the read must deliver the full length.
    if (length != 0 && input.Read(work.data(), length) != length) {
        CZURFile& file = input.File();
        // With no errno from the file, a short read means the file ended before the requested
        // range did, which is reported as ERROR_HANDLE_EOF.
        const DWORD error = file.GetErrno() > 0 ? FileError(file) : static_cast<DWORD>(ERROR_HANDLE_EOF);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::EncryptBlock")
                << "Error reading file \"" << file.GetFileName() << "\" with error: " << error,
            result, errArgReadFileFailed, error, file.GetFileName());
    }
    // The first call passes no data and only asks how long the output of length bytes will be. On
    // a final call this can exceed length because of padding.
    DWORD needed = length;
    if (!CryptEncrypt(key, 0, final ? TRUE : FALSE, 0, nullptr, &needed, 0)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::EncryptBlock")
                << "CryptEncrypt failed with error: " << error,
            result, errDataEncryption, error);
    }
    if (needed > work.size())
        work.resize(needed);
    // produced enters as the plaintext length and leaves as the ciphertext length. The buffer's
    // size is the capacity the cipher may fill in place.
    DWORD produced = length;
    if (!CryptEncrypt(key, 0, final ? TRUE : FALSE, 0, work.data(), &produced,
                      static_cast<DWORD>(work.size()))) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::EncryptBlock")
                << "CryptEncrypt failed with error: " << error,
            result, errDataEncryption, error);
    }
    // The final block also flushes the chunked output. Without that, the tail of the ciphertext
    // would stay in memory and be lost when the writer goes out of scope.
    if (!output.Write(work.data(), produced) || (final && !output.Flush())) {
        CZURFile& file = output.File();
        const DWORD error = output.Error();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::EncryptBlock")
                << "Writing to file \"" << file.GetFileName() << "\" failed with error: " << error,
            result, errWriteToFile, error, file.GetFileName());
    }
    return true;
}

// Runs size bytes of the input through the cipher into the output, in blocks of
// kEncryptBlockSize: every full block as it is; the rest, even when it is empty, is the final
// call, which a block cipher needs for its padding. On failure, own holds the failing block's
// result.
bool EncryptRange(CZURFile& in, CZURFile& out, const HCRYPTKEY& key, ULONGLONG size, Result& own) {
    // For example, with 4096-byte blocks a size of 10000 gives 4096, 4096 and a final 1808. A size
    // of 8192 gives 4096, 4096 and a final call of 0 bytes.
    const ULONGLONG fullBlocks = size / kEncryptBlockSize;
    const DWORD rest = static_cast<DWORD>(size % kEncryptBlockSize);
    std::vector<BYTE> buffer(kEncryptBlockSize);
    // A block that fails half-way may leave plaintext in the buffer.
    struct Wipe {
        std::vector<BYTE>& bytes;
        ~Wipe() { SecureZeroMemory(bytes.data(), bytes.size()); }
    } wipe{buffer};
    // The reader is limited to size bytes, so it never reads past the range even though it reads
    // ahead in chunks.
    ChunkedInput reader(in, size);
    ChunkedOutput writer(out);
    // The loop runs fullBlocks + 1 times. Only the last pass is final.
    for (ULONGLONG i = 0; i <= fullBlocks; ++i) {
        const bool final = i == fullBlocks;
        if (!EncryptBlock(reader, writer, key, final ? rest : kEncryptBlockSize, final, &buffer, &own))
            return false;
    }
    return true;
}

}  // namespace

// Encrypts the bytes from content.start up to content.end of the input file into the output file,
// with no envelope around them. It does nothing and succeeds when content is not flagged InFile.
// Bad arguments fail with ERROR_BAD_ARGUMENTS. Other failures are reported through result, with
// the Win32 error also set as the thread's last error by Fail.
bool EncryptFileOnly(const std::wstring& inputPath, const std::wstring& outputPath, HCRYPTPROV& provider,
                     const HCRYPTKEY& key, const tarnic::ToSignStruct& content, Result* result) {
    KESTRUM_TRACE("Kestrum::EncryptFileOnly", inputPath, outputPath, logging::Provider(provider), key, content,
                  result);
    const char* const kFunction = "Kestrum::EncryptFileOnly";
    // Both handles are checked before the InFile test, so empty handles fail even when there is
    // nothing to encrypt.
    if (provider == 0 || key == 0) {
        FillResult(result, errBadArguments, 0);
        if (provider == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Cryptoprovider handle is empty";
        if (key == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Encryption key handle is empty";
        return Fail(ERROR_BAD_ARGUMENTS);
    }
    if ((content.flags & tarnic::ToSignStruct::InFile) == 0)
        return true;

    const std::string input = WideToAnsi(inputPath);
    const std::string output = WideToAnsi(outputPath);
    // The input and output must not be the same file: the output is created while the input is
    // still being read.
    const bool same = ZUR::IsSameFile(input.c_str(), output.c_str());
    const bool badRange = content.end < content.start;
    // Every problem found is logged, not only the first, before the call fails once.
    if (input.empty() || output.empty() || same || badRange) {
        FillResult(result, errBadArguments, 0);
        if (input.empty())
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Empty input file path";
        if (output.empty())
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Empty output file path";
        if (same)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Input file name is equivalent to the output file name";
        if (badRange)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "The content ends before it starts";
        return Fail(ERROR_BAD_ARGUMENTS);
    }

    CZURFile in(input.c_str(), "rb", false);
    if (!in.IsOpen() || in.Seek(static_cast<long>(content.start), SEEK_SET) != 0) {
        // If the file opened but the seek failed, the error is ERROR_SEEK. If it did not open, the
        // error comes from the file object.
        const DWORD error = in.IsOpen() ? static_cast<DWORD>(ERROR_SEEK) : FileError(in);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Error reading file \"" << input << "\" with error: " << error,
            result, errArgReadFileFailed, error, input);
    }
    // The ciphertext is written at target.Path(). The output counts as done only once Commit
    // succeeds.
    FileOutput target(output);
    CZURFile out(nullptr, nullptr, false);
    if (target.Create())
        out.Open(target.Path().c_str(), "wb", false);
    if (!out.IsOpen()) {
        // An empty target path means Create failed, so the thread's error is used instead of the
        // file object's.
        const DWORD error = target.Path().empty() ? GetLastError() : FileError(out);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Writing to file \"" << output << "\" failed with error: " << error,
            result, errWriteToFile, error, output);
    }

    Result own;
    // A failing block has already filled own. It is copied to the caller's result, and its
    // lastError becomes the thread's error.
    if (!EncryptRange(in, out, key, content.end - content.start, own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "EncryptBlock failed";
        return Fail(own.lastError);
    }
    // The file object's own buffering is flushed and checked before closing, so a late write
    // failure is not lost.
    out.Flush();
    const bool flushed = !out.IsError();
    // The error is captured before Close, which could change errno.
    const DWORD flushError = flushed ? 0 : WriteError(out, errno);
    out.Close();
    // Commit is attempted only after a clean flush. Its failure is read from the thread's last
    // error.
    if (!flushed || !target.Commit()) {
        const DWORD error = flushed ? GetLastError() : flushError;
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Writing to file \"" << output << "\" failed with error: " << error,
            result, errWriteToFile, error, output);
    }
    return true;
}

namespace encdetail {

// Writes a complete EnvelopedData in one pass. It first works out the ciphertext length, then
// builds the algorithm and recipients, then writes the head and streams the ciphertext of the
// input after it. For Base64 the DER is written to a temporary file and encoded into the target
// afterwards. The returned stage names the step that failed, with its Win32 error set as the
// thread's last error.
OnePassStage EnvelopFileInOnePass(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                                  const std::list<Certificate>& recipients, const std::string& input, ULONGLONG size,
                                  const OutputTarget& destination, const IdentObj& iv, bool base64) {
    const char* const kFunction = "Kestrum::EnvelopFileInOnePass";
    // The length of the ciphertext: every full block keeps its length, the final call gives
    // what the cipher makes of the rest (CFB keeps it, CBC pads it to the next block).
    const ULONGLONG fullBlocks = size / kEncryptBlockSize;
    // A size query for the final call on the rest, made before any data is encrypted. It tells how
    // long the last piece of ciphertext will be.
    DWORD finalLength = static_cast<DWORD>(size % kEncryptBlockSize);
    if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &finalLength, 0)) {
        SetLastError(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
        return OnePassStage::Encryption;
    }
    // The head written first must state the content length, so EncryptRange must later produce
    // exactly this many bytes. For example, if the query turns a rest of 1808 into 1816, then size
    // 10000 gives 2 * 4096 + 1816 = 10008.
    const ULONGLONG encryptedSize = fullBlocks * kEncryptBlockSize + finalLength;

    tarnic::EnvelopedData envelope;
    envelope.version = 0;
    tarnic::EncryptedContentInfo& info = envelope.encryptedContentInfo;
    // With no ciphertext, the whole envelope is written at once with the empty content.
    if (encryptedSize == 0) {
        SetEmptyContent(info);
    } else {
        // The content's bytes are the cipher's output, written after the head.
        info.flags = tarnic::EncryptedContentInfo::InFile;
        info.offset = 0;
        info.size = encryptedSize;
    }
    RecipientFailure failure;
    // The algorithm is built before the recipients. If it fails, BuildRecipients is not called.
    if (!ContentAlgorithm(key, algOid, iv, info.contentEncryptionAlgorithm) ||
        !BuildRecipients(key, provider, recipients, envelope.recipientInfos, failure)) {
        // A code in failure means BuildRecipients failed. Otherwise the error is taken from the
        // thread's last error, left by ContentAlgorithm.
        const DWORD error = failure.code != 0 ? failure.error : ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
            << "Forming the recipients and the algorithm failed with error: " << error;
        SetLastError(error);
        return OnePassStage::Envelope;
    }

    const std::string& output = destination.shown;
    FileOutput target(destination);
    TempFile der;
    // DER goes straight to the output; Base64 is encoded from a DER file made first.
    if (!base64)
        target.CreateOrRaise();
    // An empty path means the temporary file or the target could not be made; no file has been
    // written yet.
    const std::string derPath = base64 ? der.GetPath() : target.Path();
    if (derPath.empty()) {
        SetLastError(ErrorOr(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT)));
        return OnePassStage::TempFile;
    }
    CZURFile in(input.c_str(), "rb", false);
    if (!in.IsOpen()) {
        SetLastError(FileError(in));
        return OnePassStage::Encryption;
    }
    CZURFile out(derPath.c_str(), "wb", false);
    if (!out.IsOpen()) {
        // When the output is the DER target itself, a failure to open it is thrown rather than
        // returned as a stage.
        if (!base64)
            static_cast<XZURFile&>(out).Throw();
        SetLastError(FileError(out));
        return OnePassStage::Envelope;
    }
    int status = 0;
    // WriteHead writes everything before the content, so the ciphertext can follow directly in the
    // same file.
    const ULONGLONG head = encryptedSize == 0 ? envelope.WriteObject(out, &status) : envelope.WriteHead(out, &status);
    if (head == 0 || status != 0) {
        // errno is saved at once, so the later calls cannot overwrite the cause of a short write.
        const int writeErrno = errno;
        // A write that fell short is the output's failure; any other status the envelope's.
        const bool written = out.IsError();
        const DWORD error = written ? WriteError(out, writeErrno)
                                    : ErrorOr(status != 0 ? static_cast<DWORD>(status) : GetLastError(),
                                              static_cast<DWORD>(ERROR_WRITE_FAULT));
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
            << "Writing to file \"" << derPath << "\" failed with error: " << error;
        SetLastError(error);
        return written ? OnePassStage::Write : OnePassStage::Envelope;
    }

    Result own;
    // The input is read from its start for size bytes and appended right after the head.
    if (!EncryptRange(in, out, key, size, own)) {
        SetLastError(own.lastError);
        // A write failure inside a block maps to the Write stage; a read or cipher failure maps to
        // Encryption.
        return own.code == errWriteToFile ? OnePassStage::Write : OnePassStage::Encryption;
    }
    // The file object is flushed and checked before Close, and its error is captured first, as in
    // EncryptFileOnly.
    out.Flush();
    const bool flushed = !out.IsError();
    const DWORD flushError = flushed ? 0 : WriteError(out, errno);
    out.Close();
    if (!flushed) {
        SetLastError(flushError);
        return OnePassStage::Write;
    }
    // The Base64 target is created only after the DER file is complete, so an earlier failure
    // never touches the output.
    if (base64 && (!target.Create() || !tarnic::Base64FileEncode(derPath.c_str(), target.Path().c_str()))) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
            << "Encode file \"" << output << "\" to Base64 failed with error: " << error;
        SetLastError(error);
        return OnePassStage::Write;
    }
    // Both the DER and the Base64 output are finished only by this commit.
    if (!target.Commit()) {
        SetLastError(ErrorOr(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT)));
        return OnePassStage::Write;
    }
    return OnePassStage::Done;
}

}  // namespace encdetail

// Wraps the content key for one recipient certificate. It uses the CMS export function registered
// for the certificate's public key OID, calling it twice: once for the length and once to fill a
// buffer of that length. exported is replaced only on success. Failures are logged, go into
// result, and, where Fail is used, set the thread's last error.
bool ExportEncryptKey(const HCRYPTKEY& key, const HCRYPTPROV& provider, const Certificate& recipient,
                      IdentObj& exported, Result* result) {
    KESTRUM_TRACE("Kestrum::ExportEncryptKey", key, logging::Provider(provider), recipient, exported, result);
    const char* const kFunction = "Kestrum::ExportEncryptKey";
    const char* const kSet = CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC;
    PCCERT_CONTEXT context = recipient.GetContext();
    if (provider == 0 || key == 0 || context == nullptr) {
        FillResult(result, errBadArguments, 0);
        if (provider == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Cryptoprovider handle is empty";
        if (key == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Encryption key handle is empty";
        if (context == nullptr)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Empty certificate contex";
        return Fail(ERROR_BAD_ARGUMENTS);
    }

    // Looks up the function set for encrypt-key export. An address within it is then found by the
    // certificate's key OID.
    HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(kSet, 0);
    if (set == nullptr) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "CryptInitOIDFunctionSet failed for \"" << kSet << "\" with error: " << error,
            result, errInitOIDFunctionSet, error, kSet);
    }

    CERT_PUBLIC_KEY_INFO* publicKey = &context->pCertInfo->SubjectPublicKeyInfo;
    const char* oid = publicKey->Algorithm.pszObjId != nullptr ? publicKey->Algorithm.pszObjId : "";
    void* address = nullptr;
    // addressHandle holds the handle returned together with the function address.
    CryptOIDFuncAddrWrapper addressHandle(nullptr);
    if (!CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, oid, 0, &address,
                                    &addressHandle.handle)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "CryptGetOIDFunctionAddress failed for function set \"" << kSet << "\" and algorithm \"" << oid
                << "\" with error: " << error,
            result, errGetOIDFunctionAddress, error, kSet, oid);
    }
    // A successful lookup that still yields no address is reported as E_UNEXPECTED.
    if (address == nullptr) {
        const DWORD error = static_cast<DWORD>(E_UNEXPECTED);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "The pointer returned from CryptGetOIDFunctionAddress is null for function set \"" << kSet
                << "\" and algorithm \"" << oid << "\"",
            result, errGetOIDFunctionAddress, error, kSet, oid);
    }

    PFN_CMSG_EXPORT_ENCRYPT_KEY exportKey = reinterpret_cast<PFN_CMSG_EXPORT_ENCRYPT_KEY>(address);
    DWORD length = 0;
    // The first call, with no buffer, asks for the length of the wrapped key.
    bool ok = exportKey(provider, key, publicKey, nullptr, &length) != FALSE;
    IdentObj wrapped;
    if (ok && length != 0) {
        wrapped.Alloc(length);
        // The second call may report a smaller length than the first. A length above the
        // allocation counts as failure.
        ok = exportKey(provider, key, publicKey, wrapped.pbData, &length) != FALSE && length <= wrapped.cbData;
    }
    // A zero length is treated as failure even when both calls returned TRUE.
    if (!ok || length == 0) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "CryptMsgDllExportEncryptKey failed  with error: " << error,
            result, errCryptMsgDllExportEncryptKey, error);
    }
    // Trims the buffer to the length the second call reported.
    wrapped.Resize(length);
    exported = wrapped;
    return true;
}

// Builds an EnvelopedData around ciphertext already in a file and writes it to outputPath, as DER
// or Base64. The envelope refers to the ciphertext by file name and size, and WriteObject writes
// the complete envelope. Every failure is logged and reported through result.
bool EnvelopDataFormInFile(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                           const std::list<Certificate>& recipients, const std::wstring& encryptedPath,
                           const std::wstring& outputPath, const IdentObj& iv, bool base64,
                           ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::EnvelopDataFormInFile", key, logging::Provider(provider), algOid, recipients,
                  encryptedPath, outputPath, iv, base64, logging::Missing<ProgressCallback>(), result);
    (void)callback;
    const char* const kFunction = "Kestrum::EnvelopDataFormInFile";
    const std::string encrypted = WideToAnsi(encryptedPath);
    const std::string output = WideToAnsi(outputPath);

    // An envelope that no recipient can open is no result; the content file never becomes
    // its own envelope.
    const bool noOid = algOid == nullptr || *algOid == '\0';
    // At least one certificate must hold a context. BuildRecipients skips those without one, so an
    // all-empty list would give an envelope with no recipients.
    const bool noRecipient = !HasUsableRecipient(recipients);
    const bool same = ZUR::IsSameFile(encrypted.c_str(), output.c_str());
    // All the checks are evaluated first, so that each problem found is logged before the single
    // failure.
    if (key == 0 || provider == 0 || noOid || encrypted.empty() || output.empty() || noRecipient || same) {
        FillResult(result, errBadArguments, 0);
        if (provider == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Cryptoprovider handle is empty";
        if (key == 0)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Encryption key handle is empty";
        if (noOid)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Encrypt algorithm is empty";
        if (encrypted.empty())
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Empty input file path";
        if (output.empty())
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction) << "Empty output file path";
        if (noRecipient)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "None of the recipient certificates holds a certificate context";
        if (same)
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Input file name is equivalent to the output file name";
        return Fail(ERROR_BAD_ARGUMENTS);
    }

    tarnic::EnvelopedData envelope;
    envelope.version = 0;
    {
        // The content file is opened in its own scope, only to read its length, and is closed
        // again before the envelope is written.
        CZURFile content(encrypted.c_str(), "rb", false);
        // A file that did not open is given the length -1, so both cases take the same error path.
        const long length = content.IsOpen() ? content.GetLength() : -1;
        if (length < 0) {
            const DWORD error = FileError(content);
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                    << "Error reading file \"" << encrypted << "\" with error: " << error,
                result, errArgReadFileFailed, error, encrypted);
        }
        tarnic::EncryptedContentInfo& info = envelope.encryptedContentInfo;
        // An empty ciphertext file gives the in-memory empty content instead of a reference to the
        // file.
        if (length == 0) {
            SetEmptyContent(info);
        } else {
            info.flags = tarnic::EncryptedContentInfo::InFile;
            info.offset = 0;
            info.size = static_cast<ULONGLONG>(length);
            // encrypted is declared before the envelope, so the string this points into outlives
            // it.
            info.fileName = encrypted.c_str();
        }
    }

    // ContentAlgorithm's failure leaves its cause in the thread's last error, read here.
    if (!ContentAlgorithm(key, algOid, iv, envelope.encryptedContentInfo.contentEncryptionAlgorithm)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Failed to get key parameters with error: " << error,
            result, errGettingKeyParams, error);
    }

    RecipientFailure failure;
    // failure.code chooses the message and result. The OID is reported for a failed lookup, the
    // provider name and ALG_ID for an unsupported algorithm.
    if (!BuildRecipients(key, provider, recipients, envelope.recipientInfos, failure)) {
        switch (failure.code) {
        case errFindOIDInfoForAlg:
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                    << "ALG_ID hasn't been found for encryption algorithm with OID \"" << failure.oid
                    << "\" with error: " << failure.error,
                result, failure.code, failure.error, failure.oid);
        case errCSPNotSupportEncAlg:
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                    << "Cryptoprovider \"" << ProviderName(provider)
                    << "\" is not support encrypt algorithm with ALG_ID: " << failure.algId,
                result, failure.code, failure.error, ProviderName(provider), failure.algId);
        // Every other code, including the encoding and export failures, is reported as
        // errExportingEncryptionKey.
        default:
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                    << "ExportEncryptKey failed with error: " << failure.error,
                result, errExportingEncryptionKey, failure.error);
        }
    }

    // A write of the envelope to path that failed (status: the writer's own error, or 0).
    const auto writeFailed = [result, kFunction](const std::string& path, int status) {
        // A nonzero writer status is used as the error itself. Otherwise the thread's last error
        // is used, with ERROR_WRITE_FAULT as the fallback.
        const DWORD error = ErrorOr(status != 0 ? static_cast<DWORD>(status) : GetLastError(),
                                    static_cast<DWORD>(ERROR_WRITE_FAULT));
        return ReportFailure(KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                                 << "Writing to file \"" << path << "\" failed",
                             result, errWriteToFile, {0, error}, path);
    };
    FileOutput target(output);
    if (!base64) {
        // The output that cannot be made raises, as opening it directly would.
        target.CreateOrRaise();
        // The output is opened at the target's path. Failing to open it is thrown rather than
        // reported through result.
        CZURFile out(target.Path().c_str(), "wb", false);
        if (!out.IsOpen())
            static_cast<XZURFile&>(out).Throw();
        int status = 0;
        // The writer's count is 0 when nothing was written. That, a status or a failed flush fails
        // the call.
        const ULONGLONG written = envelope.WriteObject(out, &status);
        out.Flush();
        const bool flushed = !out.IsError();
        out.Close();
        if (written == 0 || status != 0 || !flushed)
            return writeFailed(output, status);
    } else {
        // The DER is written to a temporary file first and Base64-encoded into the target
        // afterwards.
        TempFile der;
        const std::string& derPath = der.GetPath();
        ULONGLONG written = 0;
        int status = 0;
        bool flushed = false;
        // With no temporary path, nothing is written; written stays 0, so the failure below
        // reports the empty path.
        if (!derPath.empty()) {
            CZURFile out(derPath.c_str(), "wb", false);
            written = envelope.WriteObject(out, &status);
            out.Flush();
            flushed = !out.IsError();
            out.Close();
        }
        if (written == 0 || status != 0 || !flushed)
            return writeFailed(derPath, status);
        // The target is created only once the DER file is complete. Create and the encoding share
        // one error, taken from the thread's last error.
        if (!target.Create() || !tarnic::Base64FileEncode(derPath.c_str(), target.Path().c_str())) {
            const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                    << "Encode file \"" << output << "\" to Base64 failed with error: " << error,
                result, errEncodeToBase64, error);
        }
    }
    // Both branches reach this commit, which finishes the output.
    if (!target.Commit()) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, kFunction)
                << "Writing to file \"" << output << "\" failed with error: " << error,
            result, errWriteToFile, error, output);
    }
    return true;
}

}  // namespace Kestrum
