#include "zip/zipdirectory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ostrel {
namespace zip {

namespace {

constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Tag = 0x0001;
constexpr std::uint64_t kEscape16 = 0xFFFF;
constexpr std::uint64_t kEscape32 = 0xFFFFFFFF;
constexpr std::uint16_t kEncryptedFlag = 0x1;
constexpr std::uint16_t kDescriptorFlag = 0x8;  // checksum and sizes follow the data
constexpr std::uint16_t kUtf8Flag = 0x800;
constexpr std::size_t kReadBlock = 64 * 1024;

std::uint64_t Le(const unsigned char* at, int bytes) { return LittleEndian(at, bytes); }
std::uint16_t Le16(const unsigned char* at) { return static_cast<std::uint16_t>(Le(at, 2)); }
std::uint32_t Le32(const unsigned char* at) { return static_cast<std::uint32_t>(Le(at, 4)); }
std::uint64_t Le64(const unsigned char* at) { return Le(at, 8); }

// sum = a + b; false when that overflows.
bool Add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
    sum = a + b;
    return sum >= a;
}

// The central directory, read in order through a buffer of its own.
class Sequence {
public:
    Sequence(int fd, std::uint64_t start, std::uint64_t end) : m_fd(fd), m_position(start), m_end(end) {}

    std::uint64_t Position() const { return m_position; }

    // The next `size` bytes into out; false when they run past the end (error 0) or a read fails.
    bool Take(std::size_t size, unsigned char* out, int& error) {
        error = 0;
        if (size > m_end - m_position) return false;
        while (size > 0) {
            if (m_used == m_buffer.size()) {
                m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, m_end - m_position)));
                m_used = 0;
                if (!ReadAt(m_fd, m_position, m_buffer.data(), m_buffer.size(), error)) {
                    m_buffer.clear();
                    return false;
                }
            }
            const std::size_t part = std::min(size, m_buffer.size() - m_used);
            std::memcpy(out, m_buffer.data() + m_used, part);
            m_used += part;
            m_position += part;
            out += part;
            size -= part;
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_position;  // of the next byte taken
    std::uint64_t m_end;
    std::vector<unsigned char> m_buffer;  // the bytes from m_position - m_used on
    std::size_t m_used = 0;
};

// Where the central directory lies and what it holds, as the end records say.
struct End {
    std::uint64_t entries = 0;
    std::uint64_t start = 0;  // in the file: the stated offset and the bytes before the archive
    std::uint64_t size = 0;
    std::uint64_t prefix = 0;  // bytes before the archive (a self-extractor), added to its offsets
};

bool Fail(DirectoryFailure& failure, ZipFault fault, int error = 0, std::size_t entry = 0) {
    failure.fault = error != 0 ? ZipFault::ReadArchive : fault;
    failure.errnoValue = error;
    failure.entry = entry;
    return false;
}

// The ZIP64 end record of an archive whose end record stands at endPosition, when its locator
// stands just before it. found: whether there is one; false when it cannot be read or tells
// nonsense.
bool ReadEnd64(int fd, std::uint64_t endPosition, bool& found, std::uint64_t& recordPosition,
               unsigned char (&record)[kEnd64Size], DirectoryFailure& failure) {
    found = false;
    int error = 0;
    unsigned char locator[kLocatorSize];
    if (endPosition < kLocatorSize) return true;
    const std::uint64_t locatorPosition = endPosition - kLocatorSize;
    if (!ReadAt(fd, locatorPosition, locator, kLocatorSize, error)) return Fail(failure, ZipFault::NotZip, error);
    if (Le32(locator) != kLocatorSignature) return true;
    found = true;
    // One disk: the record's disk is the first, and there is no other.
    if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1) return Fail(failure, ZipFault::NotZip);
    // The record stands where the locator says; in an archive that follows other bytes, whose
    // offsets do not count them, the record without extensible data stands right before it.
    // Either way it ends where the locator begins.
    const std::uint64_t candidates[] = {Le64(locator + 8),
                                        locatorPosition - std::min<std::uint64_t>(locatorPosition, kEnd64Size)};
    for (const std::uint64_t candidate : candidates) {
        if (candidate > locatorPosition || locatorPosition - candidate < kEnd64Size) continue;
        if (!ReadAt(fd, candidate, record, kEnd64Size, error)) return Fail(failure, ZipFault::NotZip, error);
        const std::uint64_t rest = Le64(record + 4);
        if (Le32(record) == kEnd64Signature && rest >= kEnd64Rest && rest == locatorPosition - candidate - 12) {
            recordPosition = candidate;
            return true;
        }
    }
    return Fail(failure, ZipFault::NotZip);
}

// The end record (the last one that lies whole in the file, its comment too) and the ZIP64 end
// record beside it: where the central directory lies and how many records it holds.
bool ReadEnd(int fd, std::uint64_t size, End& end, DirectoryFailure& failure) {
    if (size < kEndSize) return Fail(failure, ZipFault::NotZip);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
    const std::uint64_t tailStart = size - tailSize;
    std::vector<unsigned char> tail(tailSize);
    int error = 0;
    if (!ReadAt(fd, tailStart, tail.data(), tailSize, error)) return Fail(failure, ZipFault::NotZip, error);
    std::size_t at = tailSize - kEndSize + 1;
    while (at-- > 0)
        if (Le32(&tail[at]) == kEndSignature && at + kEndSize + Le16(&tail[at + 20]) <= tailSize) break;
    if (at == static_cast<std::size_t>(-1)) return Fail(failure, ZipFault::NotZip);
    const unsigned char* record = &tail[at];
    std::uint64_t disk = Le16(record + 4), directoryDisk = Le16(record + 6), entriesHere = Le16(record + 8);
    std::uint64_t entries = Le16(record + 10), directorySize = Le32(record + 12), directoryOffset = Le32(record + 16);
    std::uint64_t directoryEnd = tailStart + at;  // where the central directory must end

    bool zip64 = false;
    std::uint64_t position = 0;
    unsigned char record64[kEnd64Size];
    if (!ReadEnd64(fd, directoryEnd, zip64, position, record64, failure)) return false;
    if (zip64) {
        const std::uint64_t values64[] = {Le32(record64 + 16), Le32(record64 + 20), Le64(record64 + 24),
                                          Le64(record64 + 32), Le64(record64 + 40), Le64(record64 + 48)};
        std::uint64_t* values[] = {&disk, &directoryDisk, &entriesHere, &entries, &directorySize, &directoryOffset};
        const std::uint64_t escapes[] = {kEscape16, kEscape16, kEscape16, kEscape16, kEscape32, kEscape32};
        // Each value of the end record is its escape or the ZIP64 value itself: no reader reads
        // another archive from the one than from the other.
        for (std::size_t i = 0; i < 6; ++i) {
            if (*values[i] != escapes[i] && *values[i] != values64[i]) return Fail(failure, ZipFault::NotZip);
            *values[i] = values64[i];
        }
        directoryEnd = position;
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries) return Fail(failure, ZipFault::NotZip);
    if (entries > kMaxEntries) return Fail(failure, ZipFault::TooManyEntries);
    std::uint64_t statedEnd = 0;
    if (!Add(directoryOffset, directorySize, statedEnd) || statedEnd > directoryEnd ||
        entries > directorySize / kCentralSize)
        return Fail(failure, ZipFault::NotZip);
    end.entries = entries;
    end.prefix = directoryEnd - statedEnd;
    end.start = directoryOffset + end.prefix;
    end.size = directorySize;
    return true;
}

// Puts the values of the ZIP64 extra field in place of those whose fields hold the escape, in the
// format's order; false when one of them is missing (no field, or a field too short for them).
bool ReadZip64Field(const unsigned char* extra, std::size_t size, std::uint64_t& uncompressed,
                    std::uint64_t& compressed, std::uint64_t& offset, std::uint64_t& disk) {
    std::uint64_t* const replaced[] = {&uncompressed, &compressed, &offset, &disk};
    const std::uint64_t escapes[] = {kEscape32, kEscape32, kEscape32, kEscape16};
    const std::size_t widths[] = {8, 8, 8, 4};
    std::size_t needed = 0;
    for (std::size_t i = 0; i < 4; ++i) needed += *replaced[i] == escapes[i] ? widths[i] : 0;
    if (needed == 0) return true;
    // The extra field is a list of (tag, size, data); a field that runs past its end ends it.
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint16_t tag = Le16(extra + at);
        const std::size_t length = Le16(extra + at + 2);
        if (length > size - at - 4) break;
        if (tag == kZip64Tag) {
            if (length < needed) return false;
            const unsigned char* value = extra + at + 4;
            for (std::size_t i = 0; i < 4; ++i) {
                if (*replaced[i] != escapes[i]) continue;
                *replaced[i] = Le(value, static_cast<int>(widths[i]));
                value += widths[i];
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Checks an entry's local header against its central record (name, method, encryption, and the
// checksum and sizes unless they follow the data) and finds its data, which must end before the
// central directory. False with the failure.
bool ReadLocalHeader(int fd, const End& end, std::uint64_t offset, const unsigned char* name, std::size_t nameSize,
                     DirectoryEntry& entry, std::size_t index, std::uint64_t& dataEnd,
                     std::vector<unsigned char>& header, DirectoryFailure& failure) {
    std::uint64_t headerEnd = 0;
    if (!Add(offset, kLocalSize + nameSize, headerEnd) || headerEnd > end.start)
        return Fail(failure, ZipFault::Damaged, 0, index);
    header.resize(kLocalSize + nameSize);
    int error = 0;
    if (!ReadAt(fd, offset, header.data(), header.size(), error)) return Fail(failure, ZipFault::Damaged, error, index);
    const unsigned char* local = header.data();
    const std::uint16_t flags = Le16(local + 6);
    if (Le32(local) != kLocalSignature || Le16(local + 8) != entry.method || Le16(local + 26) != nameSize ||
        std::memcmp(local + kLocalSize, name, nameSize) != 0 || ((flags ^ entry.flags) & kEncryptedFlag) != 0)
        return Fail(failure, ZipFault::Damaged, 0, index);
    if ((flags & kDescriptorFlag) == 0) {
        // A local size may be the escape: the ZIP64 field of the local header holds it.
        const auto fits = [](std::uint64_t local32, std::uint64_t central) {
            return local32 == kEscape32 || local32 == central;
        };
        if (Le32(local + 14) != entry.crc || !fits(Le32(local + 18), entry.compressedSize) ||
            !fits(Le32(local + 22), entry.uncompressedSize))
            return Fail(failure, ZipFault::Damaged, 0, index);
    }
    if (!Add(headerEnd, Le16(local + 28), entry.dataOffset) || !Add(entry.dataOffset, entry.compressedSize, dataEnd) ||
        dataEnd > end.start)
        return Fail(failure, ZipFault::Damaged, 0, index);
    return true;
}

}  // namespace

bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure) {
    entries.clear();
    End end;
    if (!ReadEnd(fd, size, end, failure)) return false;

    Sequence directory(fd, end.start, end.start + end.size);
    std::vector<unsigned char> variable, header;
    // Where each entry lies in the file, from its local header to the end of its data (to the
    // header's start alone for an entry whose header does not fit its record).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    // The first entry whose local header does not fit its record. Told after the overlap: several
    // records of one local header are a bomb, and all but one of them do not fit it.
    DirectoryFailure unfit;
    bool fits = true;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        unsigned char fixed[kCentralSize];
        int error = 0;
        if (!directory.Take(kCentralSize, fixed, error) || Le32(fixed) != kCentralSignature)
            return Fail(failure, ZipFault::NotZip, error);
        const std::size_t nameSize = Le16(fixed + 28), extraSize = Le16(fixed + 30), commentSize = Le16(fixed + 32);
        variable.resize(nameSize + extraSize + commentSize);
        if (!directory.Take(variable.size(), variable.data(), error)) return Fail(failure, ZipFault::NotZip, error);
        const unsigned char* name = variable.data();
        const unsigned char* extra = name + nameSize;

        DirectoryEntry entry{};
        entry.versionMadeBy = Le16(fixed + 4);
        entry.versionNeeded = Le16(fixed + 6);
        entry.flags = Le16(fixed + 8);
        entry.method = Le16(fixed + 10);
        entry.dosDateTime = static_cast<std::uint32_t>(Le16(fixed + 14)) << 16 | Le16(fixed + 12);
        entry.crc = Le32(fixed + 16);
        entry.compressedSize = Le32(fixed + 20);
        entry.uncompressedSize = Le32(fixed + 24);
        entry.internalAttributes = Le16(fixed + 36);
        entry.externalAttributes = Le32(fixed + 38);
        std::uint64_t disk = Le16(fixed + 34), offset = Le32(fixed + 42);
        const std::string bytes(reinterpret_cast<const char*>(name), nameSize);
        // A zero byte would cut the name short for whoever reads it as a C string.
        entry.nameReadable = bytes.find('\0') == std::string::npos &&
                             ReadStoredName(bytes, (entry.flags & kUtf8Flag) != 0, extra, extraSize, entry.name);
        if (!entry.nameReadable) entry.name = bytes;
        entry.comment.assign(reinterpret_cast<const char*>(extra + extraSize), std::min(commentSize, commentLimit));
        const bool sized = ReadZip64Field(extra, extraSize, entry.uncompressedSize, entry.compressedSize, offset, disk);
        entries.push_back(std::move(entry));
        const std::size_t index = entries.size() - 1;
        if (!sized || disk != 0 || !Add(offset, end.prefix, offset)) return Fail(failure, ZipFault::Damaged, 0, index);
        std::uint64_t dataEnd = offset;
        DirectoryFailure local;
        if (!ReadLocalHeader(fd, end, offset, name, nameSize, entries.back(), index, dataEnd, header, local)) {
            if (local.errnoValue != 0) return Fail(failure, local.fault, local.errnoValue);
            if (fits) unfit = local;
            fits = false;
            dataEnd = offset;
        }
        extents.emplace_back(offset, dataEnd);
    }
    // The records fill the central directory: none hides after those counted.
    if (directory.Position() != end.start + end.size) return Fail(failure, ZipFault::NotZip);
    // No two entries share a byte: a header or data read twice (overlapping entries, a ZIP bomb).
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < std::max(extents[i - 1].second, extents[i - 1].first + 1))
            return Fail(failure, ZipFault::Overlap);
    if (!fits) return Fail(failure, unfit.fault, 0, unfit.entry);
    return true;
}

}  // namespace zip
}  // namespace ostrel
