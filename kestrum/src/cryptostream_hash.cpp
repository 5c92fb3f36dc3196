// Hashing of memory and files: RawData, FileData, Hasher, HashFile, ExtractHash.
#include <kestrum/hashing.h>

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include "failure.h"

#include <asnt/tlv.h>
#include <tarnic/signeddata.h>
#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace Kestrum {

namespace {

// percent of done in total, without overflow for any 64-bit sizes.
unsigned int Percent(ULONGLONG done, ULONGLONG total) {
    // An empty range counts as fully done, so a zero-length hash still ends its progress at 100
    // rather than dividing by zero.
    if (total == 0)
        return 100;
    // The 128-bit product keeps done * 100 from wrapping. For example, with done = total = 2^62
    // the product needs 69 bits, and the result is exactly 100.
    return static_cast<unsigned int>(static_cast<unsigned __int128>(done) * 100u / total);
}

// CryptHashData takes a 32-bit length: larger buffers go in pieces.
bool HashBytes(HCRYPTHASH hash, const unsigned char* data, size_t size) {
    // 2^30 bytes fits in a DWORD with room to spare. A buffer of 3 * 2^30 + 5 bytes goes in as
    // three full pieces and then 5 bytes.
    const size_t piece = 0x40000000;
    // The do-while makes at least one CryptHashData call even when size is 0; RawData::HashData
    // returns before calling this for empty data.
    do {
        size_t n = std::min(size, piece);
        if (!CryptHashData(hash, data, static_cast<DWORD>(n), 0))
            return false;
        data += n;
        size -= n;
    } while (size != 0);
    return true;
}

// Feeds the content octets of the segments of a content stored in pieces (primitive OCTET
// STRINGs, possibly inside constructed ones, definite or indefinite) within [pos, end) of the
// file; headers and end-of-contents octets are not hashed. A malformed segment raises the
// base library's status exception.
class SegmentWalker {
public:
    // The buffer is borrowed, and its size is the largest read Content makes. It must not be
    // empty, or Content would never advance; HashFile grows it to at least one byte.
    SegmentWalker(CZURFile& file, HCRYPTHASH hash, std::vector<unsigned char>& buffer)
        : file_(file), hash_(hash), buffer_(buffer) {}

    // False when CryptHashData fails (its error is the thread's last error).
    bool Walk(ULONGLONG pos, ULONGLONG end, const std::function<void(ULONGLONG)>& report) {
        // pos_ is only advanced arithmetically as bytes are read, so the file must already be
        // positioned at pos; HashFile seeks there first.
        pos_ = pos;
        // The callback receives the running count of content bytes, once after each primitive
        // segment.
        report_ = report;
        // The top level is definite, bounded by end rather than by an end-of-contents pair.
        return Level(end, 0, false);
    }

private:
    // A decoded segment header; endOfContents marks the two zero octets that close an indefinite
    // level.
    struct Header {
        bool constructed = false;
        bool indefinite = false;
        bool endOfContents = false;
        ULONGLONG length = 0;
    };

    [[noreturn]] void Corrupt(int status) const { throw XZURStatus(status, "Kestrum::HashFile"); }

    // This refuses to read at or past end, so no header can straddle the range boundary.
    unsigned char Byte(ULONGLONG end) {
        if (pos_ >= end)
            Corrupt(ZUR_E_CORRUPT);
        unsigned char b = 0;
        if (file_.Read(&b, 1) != 1)
            Corrupt(ZUR_E_READ);
        ++pos_;
        return b;
    }

    Header ReadHeader(ULONGLONG end) {
        Header h;
        unsigned char id = Byte(end);
        unsigned char len = Byte(end);
        // Two zero octets are the end-of-contents marker; no tag check applies to them.
        if (id == 0 && len == 0) {
            h.endOfContents = true;
            return h;
        }
        // Only universal OCTET STRINGs may hold the pieces of an OCTET STRING.
        if ((id & 0xDF) != ASNT_TAG_OCTET_STRING)
            Corrupt(ZUR_E_BADTAG);
        // Primitive and constructed forms pass the tag check alike; this bit alone decides whether
        // the segment holds bytes or more segments.
        h.constructed = (id & ASNT_CONSTRUCTED) != 0;
        // Short form: a length octet of 0x05 means five content bytes follow.
        if (len < 0x80) {
            h.length = len;
        } else if (len == 0x80) {
            // Indefinite length is allowed only for constructed segments, which end with their own
            // marker.
            if (!h.constructed)
                Corrupt(ZUR_E_CORRUPT);
            h.indefinite = true;
        } else {
            // Long form: 0x82 0x01 0x00 gives count 2 and length 256. More than 8 length octets
            // could not fit in 64 bits.
            unsigned count = len & 0x7F;
            if (count > 8)
                Corrupt(ZUR_E_RANGE);
            for (unsigned i = 0; i < count; ++i)
                h.length = (h.length << 8) | Byte(end);
        }
        // Byte keeps pos_ <= end, so end - pos_ cannot underflow. A definite length that overruns
        // the range is rejected here, so neither Content nor an inner Level can pass end.
        if (!h.indefinite && h.length > end - pos_)
            Corrupt(ZUR_E_CORRUPT);
        return h;
    }

    // Reads and hashes length bytes in buffer-sized chunks. A short read throws, while a
    // CryptHashData failure returns false so its last error reaches the caller.
    bool Content(ULONGLONG length) {
        while (length != 0) {
            DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(length, buffer_.size()));
            if (file_.Read(buffer_.data(), n) != n)
                Corrupt(ZUR_E_READ);
            if (!CryptHashData(hash_, buffer_.data(), n, 0))
                return false;
            pos_ += n;
            length -= n;
            hashed_ += n;
        }
        // Progress is reported once per segment, not once per chunk, including for zero-length
        // segments.
        report_(hashed_);
        return true;
    }

    // One level of segments up to end; an indefinite level ends at its end-of-contents octets.
    bool Level(ULONGLONG end, DWORD depth, bool untilEndOfContents) {
        // The depth limit bounds recursion on deeply nested constructed segments.
        if (depth > ASNT_MAX_NESTING)
            Corrupt(ZUR_E_CORRUPT);
        while (pos_ < end) {
            Header h = ReadHeader(end);
            if (h.endOfContents) {
                // At the top the closing octets of the outer string end the range.
                if (!untilEndOfContents && pos_ != end)
                    Corrupt(ZUR_E_CORRUPT);
                // pos_ now sits just past the marker, so the caller's loop resumes after this
                // level.
                return true;
            }
            bool ok = true;
            if (!h.constructed) {
                ok = Content(h.length);
            } else if (h.indefinite) {
                // An indefinite inner level has no length of its own, so it shares the enclosing
                // bound and stops at its marker.
                ok = Level(end, depth + 1, true);
            } else {
                // This cannot exceed end, because ReadHeader has checked the length against the
                // remaining range.
                ULONGLONG innerEnd = pos_ + h.length;
                ok = Level(innerEnd, depth + 1, false);
                // A definite constructed segment must be consumed exactly by its children.
                if (ok && pos_ != innerEnd)
                    Corrupt(ZUR_E_CORRUPT);
            }
            if (!ok)
                return false;
        }
        // The range ran out before the end-of-contents marker of an indefinite level.
        if (untilEndOfContents)
            Corrupt(ZUR_E_CORRUPT);
        return true;
    }

    CZURFile& file_;
    HCRYPTHASH hash_;
    std::vector<unsigned char>& buffer_;
    // This is the absolute file offset, compared against the range ends in Byte and Level.
    ULONGLONG pos_ = 0;
    // Counts content bytes only; header octets never add to it.
    ULONGLONG hashed_ = 0;
    std::function<void(ULONGLONG)> report_;
};

}  // namespace

// ---- ExtractHash ----

bool ExtractHash(HCRYPTHASH hash, std::vector<unsigned char>& value, Result* result) {
    KESTRUM_TRACE("Kestrum::ExtractHash", hash, value, result);
    // Cleared up front, so value is empty if the size query fails.
    value.clear();
    DWORD size = 0;
    // The first query, with a null buffer, only returns the required size.
    if (!CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0)) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::ExtractHash")
                << "CryptGetHashParam failed with error: " << error,
            result, errGettingHashParams, error);
    }
    value.assign(size, 0);
    if (!CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0)) {
        DWORD error = GetLastError();
        // No partially written digest is left behind on failure.
        value.clear();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::ExtractHash")
                << "CryptGetHashParam failed with error: " << error,
            result, errGettingHashParams, error);
    }
    // Trims to the byte count the second query actually wrote.
    value.resize(size);
    return true;
}

// ---- HashFile ----

namespace {

// The file to hash is named and exists; false with the failure recorded otherwise.
bool FileToHashExists(const char* path, Result* result) {
    // A null path and an empty path are both reported as bad arguments before any file access.
    if (path == nullptr || *path == '\0') {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile") << "Empty file path",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }
    if (!ZUR::FileExists(path)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                << "File \"" << path << "\" not found",
            result, errArgFileNotFound, ERROR_FILE_NOT_FOUND, path);
    }
    return true;
}

// CryptCreateHash, its failure recorded for `function`.
bool CreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH& hash, Result* result, const char* function) {
    if (CryptCreateHash(provider, algorithm, 0, 0, &hash))
        return true;
    // The error is read before the log stream is built, since later calls may change the thread's
    // last error.
    const DWORD error = GetLastError();
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, function)
            << "CryptCreateHash failed for ALG_ID = " << algorithm << " with error: " << error,
        result, errCreatingHash, error, algorithm);
}

// ExtractHash, its failure recorded for `function`.
bool ExtractHashFor(HCRYPTHASH hash, std::vector<unsigned char>& value, Result* result, const char* function) {
    // A local Result collects ExtractHash's failure, which is then copied to the caller under this
    // function's log entry.
    Result extracted;
    if (ExtractHash(hash, value, &extracted))
        return true;
    CopyResult(extracted, result);
    KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, function) << "ExtractHash failed";
    // The thread's last error is set from the recorded one after logging, so callers see
    // ExtractHash's error.
    SetLastError(extracted.lastError);
    return false;
}

}  // namespace

// The hash handle is borrowed and only fed data; the caller extracts the value and destroys the
// handle.
bool HashFile(const char* path, ULONGLONG start, ULONGLONG length, DWORD flags, HCRYPTHASH hash,
              ProgressCallback callback, void* userData, Result* result) {
    KESTRUM_TRACE("Kestrum::HashFile", path, start, length, flags, hash, callback, userData, result);
    if (!FileToHashExists(path, result))
        return false;
    if (hash == 0) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile") << "The hash handle is null",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }

    CZURFile file(path, "rb", true);
    const ULONGLONG fileLength = static_cast<ULONGLONG>(file.GetLength());
    // The two sentinels select the whole file and offset 0, so HashFile(path, HashFromFileStart,
    // HashWholeFile, ...) hashes everything.
    const ULONGLONG size = length == HashWholeFile ? fileLength : length;
    const ULONGLONG offset = start == HashFromFileStart ? 0 : start;
    // Subtracting instead of adding avoids overflow. With fileLength 100, size 40 and offset 70,
    // 70 > 60 rejects the range.
    if (size > fileLength || offset > fileLength - size) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                << "Error reading file \"" << path << "\"",
            result, errArgReadFileFailed, ERROR_READ_FAULT, path);
    }
    // Both reading paths read sequentially from here.
    file.Seek(static_cast<long>(offset), SEEK_SET);

    // Reads use at most HashBlockSize bytes. A zero-length range gives an empty buffer, and the
    // plain loop below then does nothing.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min<ULONGLONG>(size, HashBlockSize)));
    if ((flags & FileData::SegmentedContent) != 0) {
        // The segment walker needs a non-empty buffer even for an empty range.
        if (buffer.empty())
            buffer.resize(1);
        SegmentWalker walker(file, hash, buffer);
        // Progress compares content bytes with the whole range, headers included, so it can stay
        // below 100 until the final call below.
        auto report = [&](ULONGLONG hashed) {
            if (callback != nullptr)
                callback(Percent(hashed, size), OperationHashing, userData);
        };
        // False comes only from CryptHashData. Malformed segments leave HashFile as the thrown
        // status exception instead.
        if (!walker.Walk(offset, offset + size, report)) {
            DWORD error = GetLastError();
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                    << "Hashing data failed with error: " << error,
                result, errHashingData, error);
        }
        if (callback != nullptr)
            callback(100, OperationHashing, userData);
        file.Close();
        return true;
    }

    ULONGLONG done = 0;
    while (done < size) {
        DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(size - done, buffer.size()));
        DWORD got = file.Read(buffer.data(), n);
        if (got != n) {
            DWORD error = GetLastError();
            // A short read that left no error code is still reported, as ERROR_READ_FAULT.
            if (error == 0)
                error = ERROR_READ_FAULT;
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                    << "Error reading file \"" << path << "\" with error: " << error,
                result, errArgReadFileFailed, error, path);
        }
        if (!CryptHashData(hash, buffer.data(), n, 0)) {
            DWORD error = GetLastError();
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                    << "Hashing data failed with error: " << error,
                result, errHashingData, error);
        }
        done += n;
        // Progress is reported after every block, reaching 100 when done equals size.
        if (callback != nullptr)
            callback(Percent(done, size), OperationHashing, userData);
    }
    file.Close();
    return true;
}

bool HashFile(const char* path, ULONGLONG start, ULONGLONG length, DWORD flags, const std::string& hashOid,
              std::vector<unsigned char>& value, ProgressCallback callback, void* userData, Result* result) {
    KESTRUM_TRACE("Kestrum::HashFile", path, start, length, flags, hashOid, value, callback, userData, result);
    if (!FileToHashExists(path, result))
        return false;
    if (hashOid.empty()) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                << "The hash algorithm OID is empty",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }
    CryptProvWrapper provider(0);
    unsigned int algId = 0;
    // A failed provider lookup is reported as NTE_BAD_ALGID together with the OID.
    if (!GetProviderEx(hashOid, CRYPT_VERIFYCONTEXT, provider.handle, &algId)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile")
                << "Crypto provider hasn't been found for hash algorithm \"" << hashOid << "\"",
            result, errCSPNotFoundForHashAlg, {0, NTE_BAD_ALGID}, hashOid);
    }
    // The wrapper holds the hash handle for the rest of this call.
    CryptHashWrapper hash(0);
    if (!CreateHash(provider.handle, algId, hash.handle, result, "Kestrum::HashFile"))
        return false;
    Result own;
    // The handle-based overload fills a local Result, which is copied out with its last error
    // restored after logging.
    if (!HashFile(path, start, length, flags, hash.handle, callback, userData, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::HashFile") << "HashFile failed";
        SetLastError(own.lastError);
        return false;
    }
    // The digest is read only after every byte of the range has been hashed.
    return ExtractHashFor(hash.handle, value, result, "Kestrum::HashFile");
}

// ---- RawData ----

RawData::RawData(const std::vector<unsigned char>* data) : data_(data) {
    KESTRUM_TRACE("Kestrum::RawData::RawData", data);
}

RawData::~RawData() { KESTRUM_TRACE("Kestrum::RawData::~RawData"); }

bool RawData::HashData(HCRYPTHASH& hash, ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::RawData::HashData", hash, callback, result);
    // Null or empty data succeeds without touching the hash object.
    if (data_ == nullptr || data_->empty())
        return true;
    // HashBytes splits buffers larger than a DWORD can describe.
    if (!HashBytes(hash, data_->data(), data_->size())) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::RawData::HashData")
                << "Hashing data failed with error: " << error,
            result, errHashingData, error);
    }
    return true;
}

// ---- FileData ----

FileData::FileData(std::string path, ULONGLONG start, ULONGLONG length, DWORD flags)
    : path_(std::move(path)), start_(start), length_(length), flags_(flags) {
    KESTRUM_TRACE("Kestrum::FileData::FileData", path_, start, length, flags);
}

FileData::~FileData() { KESTRUM_TRACE("Kestrum::FileData::~FileData"); }

bool FileData::HashData(HCRYPTHASH& hash, ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::FileData::HashData", hash, callback, result);
    Result own;
    // No user data is available here, so the callback always receives nullptr for it.
    if (!HashFile(path_.c_str(), start_, length_, flags_, hash, callback, nullptr, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::FileData::HashData")
            << "Hashing file \"" << path_ << "\" failed with error: " << own.lastError;
        SetLastError(own.lastError);
        return false;
    }
    return true;
}

// ---- Hasher ----

template <class T>
Hasher<T>::Hasher(T* source) : source_(source) {
    KESTRUM_TRACE("Kestrum::Hasher::Hasher", source);
}

template <class T>
Hasher<T>::~Hasher() {
    KESTRUM_TRACE("Kestrum::Hasher::~Hasher");
}

template <class T>
bool Hasher<T>::Hash(HCRYPTPROV provider, ALG_ID algorithm, const tarnic::SignData& signedData,
                     std::vector<unsigned char>& hash, ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::Hasher::Hash", logging::Provider(provider), algorithm, signedData, hash, callback,
                  result);
    // Each call makes its own hash object, so one provider can serve several hashes.
    CryptHashWrapper object(0);
    if (!CreateHash(provider, algorithm, object.handle, result, "Kestrum::Hasher::Hash"))
        return false;
    // The encapsulated content parameters are hashed before the source data, so they form the
    // prefix of the digest.
    const IdentObj& content = signedData.encapContent.Parameters;
    if (content.cbData != 0 && !CryptHashData(object.handle, content.pbData, content.cbData, 0)) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::Hasher::Hash")
                << "CryptHashData failed for ALG_ID = " << algorithm << " with error: " << error,
            result, errHashingServiceData, error, algorithm);
    }
    Result own;
    // A null source is recorded as bad arguments, through the same failure path as a failing
    // HashData.
    if (source_ == nullptr || !source_->HashData(object.handle, callback, &own)) {
        if (source_ == nullptr) {
            own.code = errBadArguments;
            own.lastError = ERROR_BAD_ARGUMENTS;
        }
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptostream, __LINE__, "Kestrum::Hasher::Hash") << "Hashing data failed";
        SetLastError(own.lastError);
        return false;
    }
    return ExtractHashFor(object.handle, hash, result, "Kestrum::Hasher::Hash");
}

// For a byte-vector source no hashing happens: the vector is taken as the finished digest.
// Provider, algorithm, signed data and callback are ignored, and a null source yields an empty
// hash but still succeeds.
template <>
bool Hasher<std::vector<unsigned char>>::Hash(HCRYPTPROV provider, ALG_ID algorithm,
                                              const tarnic::SignData& signedData,
                                              std::vector<unsigned char>& hash, ProgressCallback callback,
                                              Result* result) {
    KESTRUM_TRACE("Kestrum::Hasher::Hash", logging::Provider(provider), algorithm, signedData, hash, callback,
                  result);
    if (source_ != nullptr)
        hash = *source_;
    else
        hash.clear();
    return true;
}

// These explicit instantiations provide the template definitions in this file for the three source
// types.
template class Hasher<RawData>;
template class Hasher<FileData>;
template class Hasher<std::vector<unsigned char>>;

}  // namespace Kestrum
