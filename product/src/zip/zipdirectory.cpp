#include "zip/zipdirectory.h"

#include "zip/zipreadings.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ostrel {
namespace zip {

namespace {

constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Tag = 0x0001;
constexpr std::uint64_t kEscape16 = 0xFFFF;
constexpr std::uint64_t kEscape32 = 0xFFFFFFFF;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// The last version of the format that both peers read: unzip 6.0 skips an entry that needs a
// later one than 4.6, python3's zipfile one that needs a later one than 6.3 (the low byte of
// "version needed" in the central record; neither reads the local header's).
constexpr std::uint16_t kLastVersion = 46;
// How much of a local header's extra field is read with the header: what writers put there (a
// time stamp, Unix ids, a Unicode Path field of a short name) mostly fits.
constexpr std::size_t kLocalExtraAhead = 128;
// The file type of a symbolic link in a Unix mode (the high 16 bits of the external attributes, or
// an ASi Unix field's): unzip makes a link of exactly this type and a regular file of every other
// (a pipe, a device, a socket or a type of no name), python3's zipfile a file of each.
constexpr std::uint32_t kTypeMask = 0170000, kLink = 0120000;
// The MS-DOS attribute of a volume label, in the low byte of the external attributes.
constexpr std::uint32_t kVolumeLabel = 0x08;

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
    bool zip64 = false;        // the count comes from a ZIP64 end record
};

bool Fail(DirectoryFailure& failure, ZipFault fault, int error = 0, std::size_t entry = 0, std::size_t otherEntry = 0) {
    failure.fault = error != 0 ? ZipFault::ReadArchive : fault;
    failure.errnoValue = error;
    failure.entry = entry;
    failure.otherEntry = otherEntry;
    return false;
}

// The ZIP64 end record of an archive whose end record stands at endPosition, when its locator
// stands just before it. found: whether there is one; false when it cannot be read or when
// readers could take another record than this one.
bool ReadEnd64(int fd, std::uint64_t endPosition, bool& found, std::uint64_t& recordPosition,
               std::uint64_t& locatorOffset, unsigned char (&record)[kEnd64Size], DirectoryFailure& failure) {
    found = false;
    int error = 0;
    unsigned char locator[kLocatorSize];
    if (endPosition < kLocatorSize) return true;
    const std::uint64_t locatorPosition = endPosition - kLocatorSize;
    if (!ReadAt(fd, locatorPosition, locator, kLocatorSize, error)) return Fail(failure, ZipFault::NotZip, error);
    if (Le32(locator) != kLocatorSignature) return true;
    found = true;
    // One disk: the record's disk is the first, and there is one (unzip takes a count of 0 for no
    // ZIP64 end record).
    if (Le32(locator + 4) != 0 || Le32(locator + 16) != 1) return Fail(failure, ZipFault::NotZip);
    // python3's zipfile takes the record that ends where the locator begins, without extensible
    // data, wherever the locator points; unzip takes the one the locator points to. Only that
    // one record, whose size says that it ends at the locator, is read the same by both (the
    // locator's offset is checked against it once the archive's place is known).
    if (locatorPosition < kEnd64Size) return Fail(failure, ZipFault::NotZip);
    recordPosition = locatorPosition - kEnd64Size;
    if (!ReadAt(fd, recordPosition, record, kEnd64Size, error)) return Fail(failure, ZipFault::NotZip, error);
    if (Le32(record) != kEnd64Signature || Le64(record + 4) != kEnd64Rest) return Fail(failure, ZipFault::NotZip);
    locatorOffset = Le64(locator + 8);
    return true;
}

// The end record and the ZIP64 end record beside it: where the central directory lies and how
// many records it holds.
//
// python3's zipfile takes the record that ends the file without a comment, or else the last
// end record signature of the file's last 64 KiB and 22 bytes; unzip takes the last signature
// too, whatever its comment length says. The one record that both take for certain is the last
// signature whose comment ends the file exactly, or is followed by zeros alone: no signature
// follows it, in its comment or anywhere. An archive that ends otherwise (a comment longer than
// the bytes after its record, a signature in its comment) could be read from another record:
// refused; other bytes after the comment are told as such.
bool ReadEnd(int fd, std::uint64_t size, End& end, DirectoryFailure& failure) {
    if (size < kEndSize) return Fail(failure, ZipFault::NotZip);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment + 1));
    const std::uint64_t tailStart = size - tailSize;
    std::vector<unsigned char> tail(tailSize);
    int error = 0;
    if (!ReadAt(fd, tailStart, tail.data(), tailSize, error)) return Fail(failure, ZipFault::NotZip, error);
    std::size_t at = tailSize - 4 + 1;
    while (at-- > 0)
        if (Le32(&tail[at]) == kEndSignature) break;
    if (at == static_cast<std::size_t>(-1) || tailSize - at < kEndSize) return Fail(failure, ZipFault::NotZip);
    const std::size_t after = tailSize - at - kEndSize, comment = Le16(&tail[at + 20]);
    // Zeros after the comment hold no record (a writer into a pipe pads its last block with them,
    // and both peers read past them); any other byte there is told.
    if (comment < after && !std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(at + kEndSize + comment), tail.end(),
                                        [](unsigned char b) { return b == 0; }))
        return Fail(failure, ZipFault::BytesAfterEnd);
    if (comment > after) return Fail(failure, ZipFault::NotZip);
    const unsigned char* record = &tail[at];
    std::uint64_t disk = Le16(record + 4), directoryDisk = Le16(record + 6), entriesHere = Le16(record + 8);
    std::uint64_t entries = Le16(record + 10), directorySize = Le32(record + 12), directoryOffset = Le32(record + 16);
    std::uint64_t directoryEnd = tailStart + at;  // where the central directory must end

    bool zip64 = false;
    std::uint64_t position = 0, locatorOffset = 0;
    unsigned char record64[kEnd64Size];
    if (!ReadEnd64(fd, directoryEnd, zip64, position, locatorOffset, record64, failure)) return false;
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
    end.zip64 = zip64;
    end.prefix = directoryEnd - statedEnd;
    end.start = directoryOffset + end.prefix;
    end.size = directorySize;
    if (zip64) {
        // The locator points to the record in the archive's own offsets, which do not count the
        // bytes before it (a self-extractor). There unzip looks first: it must find no other
        // record there.
        if (locatorOffset != statedEnd) return Fail(failure, ZipFault::NotZip);
        unsigned char signature[4];
        if (end.prefix > 0 && ReadAt(fd, locatorOffset, signature, sizeof signature, error) &&
            Le32(signature) == kEnd64Signature)
            return Fail(failure, ZipFault::NotZip);
        if (error != 0) return Fail(failure, ZipFault::NotZip, error);
    }
    return true;
}

// The extra fields the reader knows. Those that change nothing that either peer writes into a
// file's name, type or bytes: the extended time stamp, the NTFS times, the Unix owners (three
// forms), the jar marker, and the padding that aligning writers add (a field of kind 0 holding
// zeros, or the alignment field). And those it reads and checks: ZIP64, the Unicode Path and
// the ASi Unix field, whose mode unzip takes in place of the external attributes' (a link there
// is a link). The AES field marks an encrypted entry. Any other kind is refused.
constexpr std::uint16_t kUnicodePathTag = 0x7075, kAsiUnixTag = 0x756e, kAesTag = 0x9901, kPaddingTag = 0x0000;
constexpr std::uint16_t kInertTags[] = {0x5455, 0x000a, 0x7875, 0x7855, 0x5855, 0xcafe, 0xd935};

// What an entry's extra field holds, as far as the reader knows it.
struct ExtraFields {
    const unsigned char* zip64 = nullptr;  // the ZIP64 field's data, or null
    std::size_t zip64Size = 0;
    bool encrypted = false;  // an AES field
    bool twice = false;      // a kind other than padding more than once
    bool link = false;       // an ASi Unix field whose mode is a link's
    bool cut = false;        // an ASi Unix field too short for its mode
    bool unknown = false;    // a field of a kind the reader does not know (the first in `kind`)
    std::uint16_t kind = 0;
};

// Reads an extra field; false when it is not a list of whole fields (tag, size, data): a field
// that runs past its end (python3's zipfile refuses the entry, unzip reads it), or bytes after
// the last field that are not zeros (which both peers pass by, as they are an aligning writer's
// padding).
bool ReadExtra(const unsigned char* extra, std::size_t size, ExtraFields& fields) {
    fields = ExtraFields();
    std::vector<std::uint16_t> seen;
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::uint16_t tag = Le16(extra + at);
        const std::size_t length = Le16(extra + at + 2);
        const unsigned char* data = extra + at + 4;
        if (length > size - at - 4) return false;
        at += 4 + length;
        const bool zeros = std::all_of(data, data + length, [](unsigned char b) { return b == 0; });
        if (tag == kPaddingTag && zeros) continue;
        if (std::find(seen.begin(), seen.end(), tag) != seen.end()) fields.twice = true;
        seen.push_back(tag);
        if (tag == kZip64Tag) {
            fields.zip64 = data;
            fields.zip64Size = length;
        } else if (tag == kAesTag) {
            fields.encrypted = true;
        } else if (tag == kAsiUnixTag) {
            // Its checksum (which unzip does not check), then the mode.
            fields.cut = fields.cut || length < 6;
            fields.link = fields.link || (length >= 6 && (Le16(data + 4) & kTypeMask) == kLink);
        } else if (tag != kUnicodePathTag &&
                   std::find(std::begin(kInertTags), std::end(kInertTags), tag) == std::end(kInertTags) &&
                   !fields.unknown) {
            fields.unknown = true;
            fields.kind = tag;
        }
    }
    return std::all_of(extra + at, extra + size, [](unsigned char b) { return b == 0; });
}

// Whether the fields of an entry's extra field are of the kinds the reader knows, each once, whole
// and no link's mode among them; false with the failure of entry `index` otherwise.
bool KnownFields(const ExtraFields& fields, std::size_t index, DirectoryFailure& failure) {
    if (fields.twice || fields.cut) return Fail(failure, ZipFault::Damaged, 0, index);
    if (fields.link) return Fail(failure, ZipFault::NotAFile, 0, index);
    if (!fields.unknown) return true;
    Fail(failure, ZipFault::ExtraField, 0, index);
    failure.extraKind = fields.kind;
    return false;
}

// Puts the values of the ZIP64 field in place of those whose fields hold the escape, in the
// format's order; false when one of them is missing (no field, or a field too short for them).
bool ReadZip64Field(const unsigned char* field, std::size_t size, std::uint64_t& uncompressed,
                    std::uint64_t& compressed, std::uint64_t& offset, std::uint64_t& disk) {
    std::uint64_t* const replaced[] = {&uncompressed, &compressed, &offset, &disk};
    const std::uint64_t escapes[] = {kEscape32, kEscape32, kEscape32, kEscape16};
    const std::size_t widths[] = {8, 8, 8, 4};
    std::size_t needed = 0;
    for (std::size_t i = 0; i < 4; ++i) needed += *replaced[i] == escapes[i] ? widths[i] : 0;
    if (needed == 0) return true;
    if (field == nullptr || size < needed) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (*replaced[i] != escapes[i]) continue;
        *replaced[i] = Le(field, static_cast<int>(widths[i]));
        field += widths[i];
    }
    return true;
}

// Whether an entry is a file or a folder by the external attributes that unzip acts on: the Unix
// mode in their high 16 bits is no link's, and the MS-DOS attributes in the low byte make no
// volume label (which unzip does not unpack).
bool FileOrFolder(std::uint32_t externalAttributes) {
    return ((externalAttributes >> 16) & kTypeMask) != kLink && (externalAttributes & kVolumeLabel) == 0;
}

// Reads the local header of entry `index`, which starts at `offset`, and finds where the entry's
// bytes end: after its data, or after its data descriptor where its flags announce one. Each copy
// of a field holds the central record's value: the flags (every bit), the method, the name, the
// checksum and the sizes (the header's ZIP64 field's where a 32-bit size is escaped, and the data
// descriptor's); where a descriptor follows, the header may hold 0 in place of the checksum or a
// size, as a writer into a pipe writes it before it knows them. The extra field is made of whole
// fields of the kinds the reader knows (an AES field makes the entry Unsupported), and a Unicode
// Path field there names the entry as the central record does. The version needed is not
// compared: no reader reads the local header's (Info-ZIP's zip -fz writes 4.5 there for a folder
// whose central record says 1.0).
// False with the failure: Damaged for a header that does not fit, NotZip for a field that names
// the entry otherwise, or the fault of a field (KnownFields).
bool ReadLocalHeader(int fd, const End& end, std::uint64_t offset, const std::string& name, UnicodeField centralField,
                     DirectoryEntry& entry, std::size_t index, std::uint64_t& extentEnd,
                     std::vector<unsigned char>& header, DirectoryFailure& failure) {
    const auto damaged = [&failure, index](int error = 0) { return Fail(failure, ZipFault::Damaged, error, index); };
    std::uint64_t headerEnd = 0;
    if (!Add(offset, kLocalSize + name.size(), headerEnd) || headerEnd > end.start) return damaged();
    // The header, its name and (in the same read, as far as the central directory allows) the
    // extra field that writers put after it.
    const std::size_t ahead = static_cast<std::size_t>(
        std::min<std::uint64_t>(kLocalExtraAhead, end.start - headerEnd));
    header.resize(kLocalSize + name.size() + ahead);
    int error = 0;
    if (!ReadAt(fd, offset, header.data(), header.size(), error)) return damaged(error);
    const unsigned char* local = header.data();
    const std::uint16_t flags = Le16(local + 6);
    if (Le32(local) != kLocalSignature || flags != entry.flags || Le16(local + 8) != entry.method ||
        Le16(local + 26) != name.size() || std::memcmp(local + kLocalSize, name.data(), name.size()) != 0)
        return damaged();
    const std::size_t extraSize = Le16(local + 28);
    if (!Add(headerEnd, extraSize, entry.dataOffset) || entry.dataOffset > end.start) return damaged();
    const std::size_t had = header.size() - kLocalSize - name.size();
    if (extraSize > had) {
        header.resize(kLocalSize + name.size() + extraSize);
        if (!ReadAt(fd, headerEnd + had, header.data() + kLocalSize + name.size() + had, extraSize - had, error))
            return damaged(error);
    }
    local = header.data();
    const unsigned char* extra = local + kLocalSize + name.size();
    ExtraFields fields;
    std::uint64_t crc = Le32(local + 14), compressed = Le32(local + 18), uncompressed = Le32(local + 22);
    std::uint64_t noOffset = 0, noDisk = 0;
    if (!ReadExtra(extra, extraSize, fields) ||
        !ReadZip64Field(fields.zip64, fields.zip64Size, uncompressed, compressed, noOffset, noDisk))
        return damaged();
    if (fields.encrypted) {
        Fail(failure, ZipFault::Encrypted, 0, index);
        failure.scheme = "AES";
        return false;
    }
    if (!KnownFields(fields, index, failure)) return false;
    const bool descriptor = (flags & kDescriptorFlag) != 0;
    const auto same = [descriptor](std::uint64_t here, std::uint64_t central) {
        return here == central || (descriptor && here == 0);
    };
    if (!same(crc, entry.crc) || !same(compressed, entry.compressedSize) || !same(uncompressed, entry.uncompressedSize))
        return damaged();
    // A Unicode Path field here names the entry where the central record's does, and says the
    // same (unzip compares the two names); unzip reads the other fields of the central record.
    std::string localName;
    UnicodeField localField = UnicodeField::None;
    if (ReadStoredName(name, (entry.flags & kUtf8Flag) != 0, entry.versionMadeBy, extra, extraSize, localName,
                       &localField) != entry.nameReading ||
        (localField == UnicodeField::Names) != (centralField == UnicodeField::Names) || localName != entry.name)
        return Fail(failure, ZipFault::NameField, 0, index);
    std::uint64_t dataEnd = 0;
    if (!Add(entry.dataOffset, entry.compressedSize, dataEnd) || dataEnd > end.start) return damaged();
    extentEnd = dataEnd;
    if (!descriptor) return true;
    // The descriptor: its signature or not, the checksum, and the sizes in 8 bytes each where the
    // header has a ZIP64 field, in 4 otherwise. Either form must be the only one that fits.
    const std::size_t width = fields.zip64 != nullptr ? 8 : 4, body = 4 + 2 * width;
    unsigned char bytes[4 + 4 + 2 * 8];
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(4 + body, end.start - dataEnd));
    if (available < body) return damaged();
    if (!ReadAt(fd, dataEnd, bytes, available, error)) return damaged(error);
    const auto fits = [&](const unsigned char* at) {
        return Le32(at) == entry.crc && Le(at + 4, static_cast<int>(width)) == entry.compressedSize &&
               Le(at + 4 + width, static_cast<int>(width)) == entry.uncompressedSize;
    };
    const bool signed_ = available == 4 + body && Le32(bytes) == kDescriptorSignature && fits(bytes + 4);
    if (signed_ == fits(bytes)) return damaged();
    extentEnd = dataEnd + (signed_ ? 4 : 0) + body;
    return true;
}

// Whether a peer that names an entry `theirs` places it as we place `ours`: as many parts, and a
// folder in both or in neither; true for a name that is not made of names to us (the unpacking
// refuses it).
bool SameLayout(const std::string& ours, const std::string& theirs) {
    std::vector<std::string> ourParts, theirParts;
    if (!NameParts(ours, ourParts)) return true;
    return NameParts(theirs, theirParts) && theirParts.size() == ourParts.size() &&
           IsFolderName(theirs) == IsFolderName(ours);
}

// Whether one reader, naming the entries names[i] (null: an entry it does not name), would take
// a file of one entry for a folder of another, or for a folder entry of its own name: true with
// the two entries. The names are a tree of their parts; each part is looked at once.
bool FileAndFolder(const std::vector<const std::string*>& names, std::size_t& file, std::size_t& folder) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Node {
        std::size_t file = kNone;    // the entry that unpacks to a file here
        std::size_t folder = kNone;  // an entry that needs a folder here
    };
    std::vector<Node> nodes(1);
    std::unordered_map<std::string, std::size_t> children;  // parent number, '/', part -> node
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == nullptr || !NameParts(*names[i], parts)) continue;
        std::size_t node = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const auto child = children.emplace(std::to_string(node) + '/' + parts[k], nodes.size());
            if (child.second) nodes.emplace_back();
            node = child.first->second;
            const bool asFolder = k + 1 < parts.size() || IsFolderName(*names[i]);
            Node& here = nodes[node];
            if (asFolder && here.folder == kNone) here.folder = i;
            if (!asFolder && here.file == kNone) here.file = i;
            if (here.file != kNone && here.folder != kNone) {
                file = here.file;
                folder = here.folder;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure) {
    entries.clear();
    End end;
    if (!ReadEnd(fd, size, end, failure)) return false;

    Sequence directory(fd, end.start, end.start + end.size);
    std::string variable;
    std::vector<unsigned char> header;
    // Where each entry lies in the file, from its local header to the end of its data or data
    // descriptor (to the header's start alone for an entry whose header does not fit its record).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    // The first entry whose local header does not fit its record. Told after the overlap: several
    // records of one local header are a bomb, and all but one of them do not fit it.
    DirectoryFailure unfit;
    bool fits = true;
    NameReadings readings;
    // Whether a Unicode Path field names an entry, and whether a data descriptor follows one.
    bool namingField = false, descriptors = false;
    // The records fill the central directory, as python3's zipfile reads them (whatever the
    // count); their number is the count checked below.
    while (directory.Position() < end.start + end.size) {
        if (entries.size() == kMaxEntries) return Fail(failure, ZipFault::TooManyEntries);
        unsigned char fixed[kCentralSize];
        int error = 0;
        if (!directory.Take(kCentralSize, fixed, error) || Le32(fixed) != kCentralSignature)
            return Fail(failure, ZipFault::NotZip, error);
        const std::size_t nameSize = Le16(fixed + 28), extraSize = Le16(fixed + 30), commentSize = Le16(fixed + 32);
        variable.resize(nameSize + extraSize + commentSize);
        if (!directory.Take(variable.size(), reinterpret_cast<unsigned char*>(&variable[0]), error))
            return Fail(failure, ZipFault::NotZip, error);
        const std::string bytes = variable.substr(0, nameSize);
        const unsigned char* extra = reinterpret_cast<const unsigned char*>(variable.data()) + nameSize;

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
        const bool utf8 = (entry.flags & kUtf8Flag) != 0;
        UnicodeField field = UnicodeField::None;
        std::string fieldName;
        entry.nameReading =
            ReadStoredName(bytes, utf8, entry.versionMadeBy, extra, extraSize, entry.name, &field, &fieldName);
        namingField = namingField || field == UnicodeField::Names;
        descriptors = descriptors || (entry.flags & kDescriptorFlag) != 0;
        const bool ambiguous = entry.nameReading == NameReading::Ambiguous;
        entry.comment = variable.substr(nameSize + extraSize, std::min(commentSize, commentLimit));
        ExtraFields fields;
        const bool sized = ReadExtra(extra, extraSize, fields) &&
                           ReadZip64Field(fields.zip64, fields.zip64Size, entry.uncompressedSize,
                                          entry.compressedSize, offset, disk);
        entries.push_back(std::move(entry));
        const std::size_t index = entries.size() - 1;
        const DirectoryEntry& added = entries.back();
        // A Unicode Path field that names the entry otherwise than its header, or a name that unzip
        // reads otherwise in the local header than in the central record.
        if (ambiguous || UnzipReadsHeadersApart(bytes, added.versionMadeBy, added.externalAttributes, utf8, field))
            return Fail(failure, ZipFault::NameField, 0, index);
        if (!sized || disk != 0 || !Add(offset, end.prefix, offset)) return Fail(failure, ZipFault::Damaged, 0, index);
        // What this reader does not unpack is told as such, whatever version of the format it
        // needs; an entry it unpacks but of a later version than unzip reads is damaged to us.
        // (Encryption, bit 0, and PKWARE's strong encryption, bit 6, and patched data, bit 5, which
        // python3's zipfile does not read either; methods other than stored and deflated.)
        bool encrypted = false;
        std::string scheme = UnreadScheme(added.method, added.flags, fields.encrypted, &encrypted);
        if (!scheme.empty()) {
            Fail(failure, encrypted ? ZipFault::Encrypted : ZipFault::Unsupported, 0, index);
            failure.scheme = std::move(scheme);
            return false;
        }
        if ((added.versionNeeded & 0xFF) > kLastVersion) return Fail(failure, ZipFault::Damaged, 0, index);
        if (!KnownFields(fields, index, failure)) return false;
        if (!FileOrFolder(added.externalAttributes)) return Fail(failure, ZipFault::NotAFile, 0, index);
        if (added.nameReading == NameReading::Text) {
            const std::string python = PythonName(bytes, utf8);
            const std::string unzip =
                UnzipName(bytes, added.versionMadeBy, added.externalAttributes, utf8, field, fieldName);
            // unzip writes the file under another name where it takes the name's end for a VMS
            // version.
            if (UnzipDropsVersion(unzip)) return Fail(failure, ZipFault::VersionSuffix, 0, index);
            // A name made of names to us is made of as many to each peer, a folder's to each or to
            // none (unzip leaves characters out, and reads a backslash of MS-DOS names as '/',
            // where python3's zipfile keeps it in the file's name as we do).
            if (!SameLayout(added.name, python)) return Fail(failure, ZipFault::EntryName, 0, index);
            if (!SameLayout(added.name, unzip)) {
                const bool backslashes = added.name.find('\\') != std::string::npos && unzip.find('/') != std::string::npos;
                return Fail(failure, backslashes ? ZipFault::BackslashParts : ZipFault::EntryName, 0, index);
            }
            // (A name not made of names to us is refused when it is unpacked, for itself.)
            if (!FlatName(added.name).empty())
                readings.Add(index, bytes, extra, extraSize, &added.name, {&python, &unzip});
        }
        std::uint64_t extentEnd = offset;
        DirectoryFailure local;
        if (!ReadLocalHeader(fd, end, offset, bytes, field, entries.back(), index, extentEnd, header, local)) {
            if (local.errnoValue != 0) return Fail(failure, local.fault, local.errnoValue);
            if (local.fault == ZipFault::NameField) return Fail(failure, ZipFault::NameField, 0, index);
            if (fits) unfit = local;
            fits = false;
            extentEnd = offset;
        }
        extents.emplace_back(offset, extentEnd);
    }
    // unzip takes an archive where a Unicode Path field names an entry and a data descriptor
    // follows an entry, these or others, for one of overlapping entries.
    if (namingField && descriptors) return Fail(failure, ZipFault::NotZip);
    // As many records as the end record counts: none hides after those counted. Without a ZIP64
    // end record the count has 16 bits: an archive of more entries says 0xFFFF (as minizip
    // writes it) or the count's low 16 bits; unzip reads on past the count while records follow.
    const std::uint64_t found = entries.size();
    if (found != end.entries &&
        (end.zip64 || found <= kEscape16 || (end.entries != kEscape16 && (found & kEscape16) != end.entries)))
        return Fail(failure, ZipFault::NotZip);
    // No two entries share a byte: a header or data read twice (overlapping entries, a ZIP bomb).
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < std::max(extents[i - 1].second, extents[i - 1].first + 1))
            return Fail(failure, ZipFault::Overlap);
    if (!fits) {
        failure = unfit;
        return false;
    }
    // Every byte from the first local header on belongs to one record: the entries follow each
    // other, and the central directory the last of them. Bytes before the first are a prefix (a
    // self-extractor's program).
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first != extents[i - 1].second) return Fail(failure, ZipFault::StrayBytes);
    if (!extents.empty() && extents.back().second != end.start) return Fail(failure, ZipFault::StrayBytes);
    // No name is a file to one entry and a folder to another with us; nor do two entries come to
    // one name by any reading, ours, the peers' or another's (two files of one name with us are
    // left to the unpacking, which names both).
    std::vector<const std::string*> names(entries.size(), nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].nameReading == NameReading::Text) names[i] = &entries[i].name;
    std::size_t file = 0, folder = 0;
    if (FileAndFolder(names, file, folder)) return Fail(failure, ZipFault::FileAndFolder, 0, file, folder);
    std::size_t first = 0, second = 0;
    const auto sameFile = [&entries](std::size_t a, std::size_t b) {
        return !IsFolderName(entries[a].name) && !IsFolderName(entries[b].name) &&
               FlatName(entries[a].name) == FlatName(entries[b].name);
    };
    if (readings.Meet(sameFile, first, second)) return Fail(failure, ZipFault::OneName, 0, first, second);
    return true;
}

}  // namespace zip
}  // namespace ostrel
