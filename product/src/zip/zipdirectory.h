// The layout of a ZIP archive, read from the archive's own bytes and checked as a whole before
// any entry is read: its end record (with the ZIP64 end record where there is one), every record
// of its central directory (with the ZIP64 extra field), the local header of every entry and its
// data descriptor.
//
// THE RULE: only a canonical archive is judged; anything else is refused as damaged, naming the
// archive and, where one is at fault, the entry. A canonical archive is one that Info-ZIP's unzip
// and python3's zipfile read the same way as we do (the same entries, under the same flattened
// names, with the same bytes), and it is so by its form, not by the forms we thought of:
// - Every byte from the first local header to the end of the file belongs to exactly one record,
//   in order: for each entry its local header, its data and its data descriptor where its flags
//   announce one; then the central directory, the ZIP64 end record and its locator where there
//   are, the end record and its comment. Bytes before the first local header are a prefix (a
//   self-extractor's program); bytes between records (StrayBytes) or after the comment
//   (BytesAfterEnd) are not allowed, nor are entries that share bytes (Overlap, a ZIP bomb).
// - Every field that has more than one copy has one value in all of them (Damaged otherwise): the
//   flags (every bit), the method, the checksum, the sizes and the name's bytes of the local header
//   and the central record, the sizes of the local and the central ZIP64 field (read wherever a
//   32-bit value holds the escape), the data descriptor's, and the Unicode Path field of either
//   header. Two differences honest writers make, which no peer reads otherwise, are allowed:
//   where a descriptor follows, the local header may hold 0 for the checksum or a size (a writer
//   into a pipe does not know them yet; Info-ZIP's zip writes the size it knows); and the local
//   header's "version needed", which neither peer reads, may differ from the central record's
//   (Info-ZIP's zip -fz writes 4.5 there for a folder whose central record says 1.0).
// - Every entry is a regular file or a folder by every attribute a peer acts on: the Unix mode in
//   the high 16 bits of the external attributes is of no type, a regular file or a folder (a link,
//   a device, a pipe or a socket is NotAFile), and the MS-DOS volume label bit is clear (unzip
//   leaves a volume label out).
// - Every name is made of names (ostrel::zip::NameParts; the unpacking refuses the others), and
//   no name is both a file and the folder of another entry (FileAndFolder), with us or with a
//   peer.
// Beyond that, where a peer could read an archive two ways, it is refused (NotZip):
// - The end record is the last end record signature of the file, whose comment ends the file
//   exactly (python3's zipfile takes the last signature, or the record that ends the file without
//   a comment; unzip the last signature whatever its comment length says).
// - The ZIP64 end record is the one without extensible data that ends where its locator begins
//   (python3's zipfile takes that one), and the locator points to it (unzip takes the one the
//   locator points to) and counts one disk. In an archive that follows other bytes (a
//   self-extractor), whose offsets do not count them, the place the locator names holds no other
//   ZIP64 end record.
// - Values are read as the format says: a ZIP64 record or field replaces exactly the values whose
//   32-bit or 16-bit fields hold the escape (all bits set); one ZIP64 field an entry, an extra
//   field made of whole fields, and an end record that says what its ZIP64 record says.
// - The central directory holds as many records as the end records count, filling its declared
//   size (python3's zipfile reads the records within the size, unzip by the count). Without a
//   ZIP64 end record an archive of more than 65,535 entries counts 0xFFFF (as minizip wrote it)
//   or the low 16 bits of its count: both peers read every record there.
// - Names: ostrel::zip::ReadStoredName (UTF-8 under bit 11, else by the host that made the entry).
//   A Unicode Path field that names an entry otherwise than its header, in the central record or
//   the local header, is refused, but where the code page of another version of NTFS was guessed:
//   that name is in no known character set (NameCharset, told when the entry is unpacked), as is
//   a name that is no text of its host's code page; a name with a control
//   character is kept as bytes (EntryName). No two files (flattened names, as the tasks unpack)
//   come to one name with a peer where ours are two: two of our own are left to the unpacking,
//   which names both. unzip counts the bytes of an entry whose descriptor follows by its Unicode
//   Path field's name, and takes a longer one than the header's for overlapping entries: refused.
// - What a peer does not read: a later version than 4.6 (unzip; 6.3 for python3's zipfile),
//   patched data, strong encryption; a name ending with a backslash on an entry with data (a
//   folder to us, a file to python3's zipfile); archives that span disks.
//
// How it is held: product/tests/zippeers_test.cpp puts every archive of the tests (honest ones
// and every hostile form we know, support/zipfixtures.py) through ours and both peers; where ours
// accepts, both give the same files under the same flattened names with the same bytes, and each
// refusal is for its fault. Its sweep (support/zipsweep.py) takes honest archives of the writers
// people use and makes every variant that sets one field of one record (local header, data
// descriptor, central record, ZIP64 fields, ZIP64 end record, locator, end record) to each value
// of a small table, or a field in all of its copies, or a Unix file type, or that moves bytes
// (names of other forms, bytes between records, descriptors and ZIP64 fields added): wherever
// ours accepts a variant, both peers read it without complaint and give what ours gives.
//
// Memory grows with the central directory (at most kMaxEntries entries, their names and comments
// as asked for), never with the archive's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/zipcommon.h"

namespace ostrel {
namespace zip {

// One entry as its central record describes it (ZIP64 values put in place).
struct DirectoryEntry {
    std::string name;         // the name as readers take it, in the local code page ('/' as stored)
    NameReading nameReading;  // Text, or why the name is no text (name then holds its bytes)
    std::string comment;  // its bytes, cut to the length asked for
    std::uint16_t versionMadeBy;
    std::uint16_t versionNeeded;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t dosDateTime;  // DOS date in the high 16 bits, DOS time in the low 16 bits
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
    std::uint16_t internalAttributes;
    std::uint32_t externalAttributes;
    std::uint64_t dataOffset;  // where the compressed data begin in the file
};

struct DirectoryFailure {
    // NotZip, BytesAfterEnd, StrayBytes, TooManyEntries, Overlap, ReadArchive (errnoValue), or
    // Damaged, Unsupported, FolderWithData, NotAFile, EntryName, VersionSuffix or ExtraField (of
    // the kind extraKind) of entry `entry`, or FileAndFolder of `entry` (the file) and
    // `otherEntry` (the entry that takes it for a folder).
    ZipFault fault = ZipFault::NotZip;
    std::size_t entry = 0;
    std::size_t otherEntry = 0;
    int errnoValue = 0;
    std::uint16_t extraKind = 0;
};

// Reads the directory of the archive open as `fd` (a regular file of `size` bytes); the entries in
// central directory order. Comments are cut to commentLimit bytes. False with the failure; an
// archive that readers could take two ways fails as NotZip.
bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure);

}  // namespace zip
}  // namespace ostrel
