// Hashing of memory and files: the two hash sources (bytes in memory, a byte range of a file),
// the hasher that creates a CryptoAPI hash object for a provider and an algorithm, feeds it
// from a source and reads the value, and the exported file-hashing functions.
//
// The signing and verification cores take a Hasher as their hash source and never see what
// lies behind it:
//     Kestrum::FileData source(path, start, length, flags);
//     Kestrum::Hasher<Kestrum::FileData> hasher(&source);
//     hasher.Hash(provider, algId, signedData, value, callback, &result);
//
// Files are read in blocks of 65536 bytes through one buffer per call, whatever their size.
// Offsets and lengths are 64-bit, so files of 4 GiB and more are hashed whole.
#pragma once

#include <kestrum/result.h>

#include <win32/cryptapi.h>
#include <win32/types.h>

#include <string>
#include <vector>

namespace tarnic {
class SignData;
}

namespace Kestrum {

// The operation a progress report is about. The library reports hashing only.
enum CryptoOperationCode {
    OperationHashing = 3,
};

// Progress of a file operation: percent done, the operation, the caller's data. The answer is
// ignored: false does not stop the operation. Called on the thread that works.
typedef bool (*ProgressCallback)(unsigned int percent, CryptoOperationCode operation, void* userData);

// Start offset that stands for 0, and length that stands for the whole file (not for the rest
// of the file behind the offset).
constexpr ULONGLONG HashFromFileStart = ~static_cast<ULONGLONG>(0);
constexpr ULONGLONG HashWholeFile = ~static_cast<ULONGLONG>(0);

// File hashing reads blocks of this size.
constexpr DWORD HashBlockSize = 0x10000;

// Bytes in memory. The vector belongs to the caller and must outlive the source.
class RawData {
public:
    explicit RawData(const std::vector<unsigned char>* data);
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;
    virtual ~RawData();

    // Feeds all bytes to the hash in one call (an empty vector feeds nothing). The callback
    // is not used.
    bool HashData(HCRYPTHASH& hash, ProgressCallback callback, Result* result);

    const std::vector<unsigned char>* Data() const { return data_; }

private:
    const std::vector<unsigned char>* data_;
};

// A byte range of a file (path as 8-bit text in the thread's ANSI code page).
class FileData {
public:
    // flags: the range holds the segments of a content stored in pieces (a constructed OCTET
    // STRING, as tarnic::ToSignStruct::Segmented describes it); only the segments' content
    // octets are hashed. Other bits are ignored.
    static constexpr DWORD SegmentedContent = 2;

    FileData(std::string path, ULONGLONG start, ULONGLONG length, DWORD flags);
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    virtual ~FileData();

    // Hashes the range through HashFile (the callback gets null user data).
    bool HashData(HCRYPTHASH& hash, ProgressCallback callback, Result* result);

    const std::string& Path() const { return path_; }
    ULONGLONG Start() const { return start_; }
    ULONGLONG Length() const { return length_; }
    DWORD Flags() const { return flags_; }

private:
    std::string path_;
    ULONGLONG start_;
    ULONGLONG length_;
    DWORD flags_;
};

// Creates a hash object, feeds it the SignedData's own content when that is held in memory,
// then the source, and reads the value. Instances: RawData, FileData, and
// std::vector<unsigned char>, whose source already is the hash value and is handed on
// unchanged (no hash object, nothing looked at).
template <class T>
class Hasher {
public:
    explicit Hasher(T* source);
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    virtual ~Hasher();

    // On failure the caller's record gets the code of the failing step (10, 11, or the
    // source's and ExtractHash's records copied) and the last error is set.
    bool Hash(HCRYPTPROV provider, ALG_ID algorithm, const tarnic::SignData& signedData,
              std::vector<unsigned char>& hash, ProgressCallback callback, Result* result);

    T* Source() const { return source_; }

private:
    T* source_;
};

template <>
bool Hasher<std::vector<unsigned char>>::Hash(HCRYPTPROV provider, ALG_ID algorithm,
                                              const tarnic::SignData& signedData,
                                              std::vector<unsigned char>& hash, ProgressCallback callback,
                                              Result* result);

extern template class Hasher<RawData>;
extern template class Hasher<FileData>;
extern template class Hasher<std::vector<unsigned char>>;

// Feeds a hash object that the caller created with the range [start, start + length) of the file
// and leaves it open. start HashFromFileStart means 0; length HashWholeFile means the file's
// length. Flags: FileData::SegmentedContent. Codes errBadArguments, errArgFileNotFound,
// errArgReadFileFailed, errHashingData; errors of opening or reading the file raise the base
// library's file exception, a malformed segment its status exception.
bool HashFile(const char* path, ULONGLONG start, ULONGLONG length, DWORD flags, HCRYPTHASH hash,
              ProgressCallback callback, void* userData, Result* result);

// The same with a provider found for the dotted hash algorithm identifier; value receives the hash.
// Codes errBadArguments, errArgFileNotFound, errArgReadFileFailed, errCSPNotFoundForHashAlg,
// errCreatingHash, errHashingData, errGettingHashParams.
bool HashFile(const char* path, ULONGLONG start, ULONGLONG length, DWORD flags, const std::string& hashOid,
              std::vector<unsigned char>& value, ProgressCallback callback, void* userData, Result* result);

// ---- Used inside the library ----

// Reads the hash value (HP_HASHVAL) into value (cleared first); errGettingHashParams on failure.
// The hash object stays.
bool ExtractHash(HCRYPTHASH hash, std::vector<unsigned char>& value, Result* result);

}  // namespace Kestrum
