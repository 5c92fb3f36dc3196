// Decryption of the encrypted content of an EnvelopedData, from memory or from the file that
// holds it, into memory or into a file.
//
// The whole content is one cipher stream: a content in segments is the concatenation of the
// segments' values, and CryptDecrypt's final call comes exactly once, with the last bytes.
// A stream cipher (GOST 28147-89 in CFB mode) starts again from the IV after a final call, so
// a final call per segment would turn every segment after the first into garbage; a block
// cipher removes its padding only in the final call, so that call must hold the last block.
#include <tarnic/contentkey.h>

#include <asnt/tlv.h>
#include <win32/errors.h>
#include <win32/sysinfo.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnic {

namespace {

// The most ciphertext handed to CryptDecrypt in one call; content in a file is read in pieces
// of this size too, so memory use does not grow with it and few system calls are made.
constexpr size_t kPiece = 65536;
// Enough for the identifier and length octets of any segment the toolkit can parse.
constexpr size_t kMaxHeader = 16;

const char kSource[] = "DecryptContent";

bool Fail(DWORD code) {
    SetLastError(code);
    return false;
}

DWORD LastCryptError() {
    const DWORD e = GetLastError();
    return e != 0 ? e : static_cast<DWORD>(E_FAIL);
}

[[noreturn]] void Raise(int status) {
    throw XZURStatus(status, kSource);
}

// Where the plaintext goes. Put returns false with the last error set.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool Put(const BYTE* data, size_t size) = 0;
};

// The cipher stream over the whole content. Ciphertext arrives in pieces of any length; it is
// handed on in whole blocks (the key's IV length), and at least one block is held back for
// the final call.
class CipherStream {
public:
    CipherStream(HCRYPTKEY key, Sink& sink) : m_key(key), m_sink(sink), m_unit(UnitOf(key)), m_finished(false) {}

    // A stream left half-way (a failure, a raised error) is taken back to the IV, or the next
    // decryption with the key would go on from the middle and give garbage. The empty final
    // call does that; its own answer does not matter.
    ~CipherStream() {
        if (m_finished) return;
        const DWORD saved = GetLastError();
        BYTE none = 0;
        DWORD length = 0;
        CryptDecrypt(m_key, 0, TRUE, 0, &none, &length);
        SetLastError(saved);
    }

    CipherStream(const CipherStream&) = delete;
    CipherStream& operator=(const CipherStream&) = delete;

    bool Update(const BYTE* data, size_t size) {
        while (size != 0) {
            const size_t take = std::min(size, kPiece);
            m_work.insert(m_work.end(), data, data + take);
            data += take;
            size -= take;
            size_t keep = m_work.size() % m_unit;
            if (keep == 0) keep = m_unit;
            if (m_work.size() <= keep) continue;
            const size_t ready = m_work.size() - keep;
            DWORD length = static_cast<DWORD>(ready);
            if (!CryptDecrypt(m_key, 0, FALSE, 0, m_work.data(), &length)) return Fail(LastCryptError());
            if (length > ready) return Fail(static_cast<DWORD>(NTE_BAD_LEN));
            if (!m_sink.Put(m_work.data(), length)) return false;
            m_work.erase(m_work.begin(), m_work.begin() + static_cast<std::ptrdiff_t>(ready));
        }
        return true;
    }

    // The final call, with what was held back (nothing only for an empty content).
    bool Finish() {
        BYTE none = 0;
        BYTE* data = m_work.empty() ? &none : m_work.data();
        const size_t held = m_work.size();
        DWORD length = static_cast<DWORD>(held);
        m_finished = true;
        if (!CryptDecrypt(m_key, 0, TRUE, 0, data, &length)) return Fail(LastCryptError());
        if (length > held) return Fail(static_cast<DWORD>(NTE_BAD_LEN));
        if (!m_sink.Put(data, length)) return false;
        m_work.clear();
        return true;
    }

private:
    // The cipher's block: for the block ciphers the IV is one block long; a stream cipher
    // takes any length, so its IV length does as well as 1.
    static size_t UnitOf(HCRYPTKEY key) {
        const DWORD saved = GetLastError();
        DWORD length = 0;
        if (!CryptGetKeyParam(key, KP_IV, nullptr, &length, 0) || length == 0 || length > 256) length = 1;
        SetLastError(saved);
        return length;
    }

    HCRYPTKEY m_key;
    Sink& m_sink;
    size_t m_unit;
    bool m_finished;
    std::vector<BYTE> m_work;
};

// The encrypted content's bytes, at offsets from its first byte.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Exactly size bytes at pos; false with the last error set.
    virtual bool Read(uint64_t pos, BYTE* data, size_t size) = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(const IdentObj& content) : m_content(content) {}
    uint64_t Size() const override { return m_content.cbData; }
    bool Read(uint64_t pos, BYTE* data, size_t size) override {
        if (pos > m_content.cbData || size > m_content.cbData - pos) return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        if (size != 0) std::memcpy(data, m_content.pbData + pos, size);
        return true;
    }

private:
    const IdentObj& m_content;
};

class FileSource : public Source {
public:
    // Opens the content's file (raising when it cannot be opened).
    explicit FileSource(const EncryptedContentInfo& content)
        : m_file(content.fileName, "rbc", true), m_offset(content.offset), m_size(content.size), m_at(UINT64_MAX) {}

    // The content's range lies within the file.
    bool InRange() {
        const long length = m_file.GetLength();
        return length >= 0 && m_offset <= static_cast<uint64_t>(length) &&
               m_size <= static_cast<uint64_t>(length) - m_offset;
    }

    uint64_t Size() const override { return m_size; }

    bool Read(uint64_t pos, BYTE* data, size_t size) override {
        if (pos > m_size || size > m_size - pos) return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        if (pos != m_at && m_file.Seek(static_cast<long>(m_offset + pos), SEEK_SET) != 0)
            return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        const unsigned got = m_file.Read(data, static_cast<unsigned>(size));
        m_at = pos + got;
        if (got != size) return Fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        return true;
    }

private:
    CZURFile m_file;
    uint64_t m_offset;
    uint64_t m_size;
    uint64_t m_at;  // the file's position, as an offset into the content
};

bool FeedRange(Source& source, uint64_t pos, uint64_t size, CipherStream& stream) {
    std::vector<BYTE> block(static_cast<size_t>(std::min<uint64_t>(size, kPiece)));
    while (size != 0) {
        const size_t n = size < kPiece ? static_cast<size_t>(size) : kPiece;
        if (!source.Read(pos, block.data(), n) || !stream.Update(block.data(), n)) return false;
        pos += n;
        size -= n;
    }
    return true;
}

// The values of the segments of a constructed content: primitive OCTET STRINGs, one after the
// other, possibly closed by end-of-contents octets. Fewer than 3 bytes left hold no segment
// with content, and are passed over.
bool FeedSegments(Source& source, CipherStream& stream) {
    const uint64_t size = source.Size();
    uint64_t pos = 0;
    while (size - pos >= 3) {
        BYTE header[kMaxHeader];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kMaxHeader, size - pos));
        if (!source.Read(pos, header, n)) return false;
        ASNT_ASN_STRUCT_INFO info = {};
        const int status = ASNTGetStructInfo(&info, header, static_cast<DWORD>(n));
        if (status != 0) Raise(status);
        const uint64_t headerSize = static_cast<uint64_t>(info.pbContent - header);
        if (info.bClass == ASNT_CLASS_UNIVERSAL && info.bConstructed == 0 && info.dwTag == 0 && info.dwLength == 0) {
            // End-of-contents: nothing of the string may follow.
            if (pos + headerSize != size) Raise(ZUR_E_CORRUPT);
            break;
        }
        if (info.bClass != ASNT_CLASS_UNIVERSAL || info.bConstructed != 0 || info.dwTag != ASNT_TAG_OCTET_STRING)
            Raise(ZUR_E_BADTAG);
        // The parser measures a primitive element of indefinite length up to a pair of zero
        // octets; that form is not BER, and here it would be measured within the header only.
        if (header[1] == 0x80 || info.dwLength == ASNT_LENGTH_INDEFINITE || info.dwLength > size - pos - headerSize)
            Raise(ZUR_E_CORRUPT);
        if (!FeedRange(source, pos + headerSize, info.dwLength, stream)) return false;
        pos += headerSize + info.dwLength;
    }
    return true;
}

bool Decrypt(Source& source, bool segmented, HCRYPTKEY key, Sink& sink) {
    CipherStream stream(key, sink);
    const bool fed = segmented ? FeedSegments(source, stream) : FeedRange(source, 0, source.Size(), stream);
    return fed && stream.Finish();
}

// The caller's buffer; a piece that does not fit in the room left is refused whole.
class MemorySink : public Sink {
public:
    MemorySink(BYTE* data, uint64_t room) : m_data(data), m_room(room), m_written(0) {}
    bool Put(const BYTE* data, size_t size) override {
        if (size > m_room - m_written) return Fail(static_cast<DWORD>(E_OUTOFMEMORY));
        if (size != 0) std::memcpy(m_data + m_written, data, size);
        m_written += size;
        return true;
    }
    uint64_t Written() const { return m_written; }

private:
    BYTE* m_data;
    uint64_t m_room;
    uint64_t m_written;
};

class VectorSink : public Sink {
public:
    VectorSink() = default;
    VectorSink(const VectorSink&) = delete;
    VectorSink& operator=(const VectorSink&) = delete;
    // The plaintext is wiped however the decryption ends.
    ~VectorSink() override { SecureZeroMemory(m_bytes.data(), m_bytes.size()); }

    bool Put(const BYTE* data, size_t size) override {
        m_bytes.insert(m_bytes.end(), data, data + size);
        return true;
    }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

// The output file, written as a new file beside it that takes its name only when the whole
// plaintext is there: a failed decryption leaves neither garbage nor half a file in its place.
// A write or flush that fails raises XZURFile with the output's name and the system's errno
// value of the failure (a full disk, a file size limit), which the file's own record of a short
// write lacks.
class OutputFile : public Sink {
public:
    // output: a new file the caller holds (made here when it is not made yet); shown: how a
    // failure names it.
    OutputFile(CZURReplacingFile& output, const std::string& shown)
        : m_shown(shown), m_output(output), m_file(nullptr, nullptr, false) {
        if (!m_output.Create()) ZUR::ThrowFileError(m_shown.c_str(), errno);
        m_file.Open(m_output.Path().c_str(), "wbc", false);
        if (!m_file.IsOpen()) RaiseFailure(m_file.GetStatus(), m_file.GetErrno());
    }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Put(const BYTE* data, size_t size) override {
        while (size != 0) {
            const unsigned n = static_cast<unsigned>(std::min(size, kPiece));
            if (m_file.Write(data, n) != n) RaiseFailure(ZUR_E_WRITE, errno);
            data += n;
            size -= n;
        }
        return true;
    }

    // The data on the disk: every byte written reaches the new file, or the write raises.
    void Finish() {
        m_file.Flush();
        if (m_file.IsError()) RaiseFailure(ZUR_E_FLUSH, errno);
        m_file.Close();
    }

private:
    [[noreturn]] void RaiseFailure(int status, int errnoValue) const {
        XZURFile failure(false);
        failure.SetText(m_shown.c_str());
        failure.SetError(status != 0 ? status : ZUR_E_WRITE, errnoValue > 0 ? errnoValue : EIO);
        throw failure;
    }

    std::string m_shown;
    CZURReplacingFile& m_output;
    CZURFile m_file;
};

// The source of a content, checked: null with the last error set when its file range is wrong.
std::unique_ptr<Source> SourceOf(EncryptedContentInfo& content) {
    if ((content.flags & EncryptedContentInfo::InFile) == 0) return std::make_unique<MemorySource>(content.content);
    auto file = std::make_unique<FileSource>(content);
    if (!file->InRange()) {
        SetLastError(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        return nullptr;
    }
    return file;
}

}  // namespace

bool DecryptContent(HCRYPTKEY key, EncryptedContentInfo& content, ToSignStruct& target) {
    if (target.data == nullptr) return Fail(ERROR_BAD_ARGUMENTS);
    const bool toFile = (target.flags & ToSignStruct::InFile) != 0;
    if (toFile && *static_cast<const char*>(target.data) == '\0') return Fail(ERROR_BAD_ARGUMENTS);
    if (!toFile && target.end < target.start) return Fail(ERROR_BAD_ARGUMENTS);
    const bool segmented = (content.flags & EncryptedContentInfo::Constructed) != 0;

    // Everything about the input is checked before the output is touched.
    const std::unique_ptr<Source> source = SourceOf(content);
    if (!source) return false;

    if (toFile) {
        const char* const path = static_cast<const char*>(target.data);
        CZURReplacingFile file(path, ".dec-");
        OutputFile output(file, path);
        if (!Decrypt(*source, segmented, key, output)) return false;
        output.Finish();
        return file.Commit() || Fail(GetLastError());
    }

    BYTE* const begin = static_cast<BYTE*>(target.data) + target.start;
    const uint64_t room = target.end - target.start;
    if (!segmented) {
        // Into a buffer of its own first, so that a failure leaves the target as it was.
        VectorSink plain;
        if (!Decrypt(*source, false, key, plain)) return false;
        if (plain.Bytes().size() > room) return Fail(static_cast<DWORD>(E_OUTOFMEMORY));
        if (!plain.Bytes().empty()) std::memcpy(begin, plain.Bytes().data(), plain.Bytes().size());
        target.end = target.start + plain.Bytes().size();
        return true;
    }
    // Segments go straight into the target; end tells how far they came, failure or not.
    MemorySink sink(begin, room);
    bool ok = false;
    try {
        ok = Decrypt(*source, true, key, sink);
    } catch (...) {
        target.end = target.start + sink.Written();
        throw;
    }
    target.end = target.start + sink.Written();
    return ok;
}

bool DecryptContentInto(HCRYPTKEY key, EncryptedContentInfo& content, CZURReplacingFile& output, const char* shown) {
    const std::unique_ptr<Source> source = SourceOf(content);
    if (!source) return false;
    OutputFile file(output, shown != nullptr ? shown : "");
    if (!Decrypt(*source, (content.flags & EncryptedContentInfo::Constructed) != 0, key, file)) return false;
    file.Finish();
    return true;
}

}  // namespace tarnic
