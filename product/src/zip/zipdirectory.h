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
// - Every entry is a regular file or a folder by every attribute a peer acts on: no Unix mode that
//   unzip takes (the high 16 bits of the external attributes, and the ASi Unix field's mode, which
//   unzip takes in their place where they are 0) is a link's (NotAFile; a pipe, a device, a socket
//   or a type of no name is a regular file to both peers), and the MS-DOS volume label bit is clear
//   (unzip leaves a volume label out).
// - Every extra field is of a kind the reader knows, once (ExtraField names the kind of any other;
//   a kind twice is Damaged): those that change nothing either peer writes into a file's name, type
//   or bytes (the extended time stamp 0x5455, the NTFS times 0x000a, the Unix owners 0x7875, 0x7855
//   and 0x5855, the jar marker 0xcafe, an aligning writer's padding: a field of kind 0 of zeros, the
//   alignment field 0xd935, zeros after the last field) and those it reads and checks (ZIP64 0x0001,
//   Unicode Path 0x7075, ASi Unix 0x756e). The AES field 0x9901 marks an encrypted entry.
// - Every name is made of names (ostrel::zip::NameParts; the unpacking refuses the others), to us
//   and to each peer, as many and a folder's to all or none (unzip leaves characters out of some
//   names; it reads a backslash of an MS-DOS name as '/', where python3's zipfile and we keep it
//   in the file's name: BackslashParts), and no name is both a file and
//   the folder of another entry (FileAndFolder). A file's name that unzip writes without its end,
//   taking ';' and digits for a VMS version, is refused (VersionSuffix).
// - No two entries come to one name by any reading (zip/zipreadings.h: every code page a reader
//   takes a name in, the bytes readers leave out, a backslash for a separator, a VMS version, the
//   case and the endings that the file systems of Windows and macOS take for one name, and the
//   exact names of ours and of both peers among them): no file's path is another file's or a
//   folder on the way of another entry, and no two files that ours unpacks flat have names of one
//   file but for their case (OneName, naming both). Two files of one name with us are left to the
//   unpacking, which names both (SameName).
// Beyond that, where a peer could read an archive two ways, it is refused (NotZip):
// - The end record is the last end record signature of the file, whose comment ends the file
//   exactly or is followed by zeros alone, a writer's padding (python3's zipfile takes the last
//   signature, or the record that ends the file without a comment; unzip the last signature
//   whatever its comment length says).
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
//   A Unicode Path field names the entry where it gives the header's name, or where the header's
//   code page is a guess and both names have one form (a name of another code page); any other,
//   in the central record or the local header, or one in one header alone, is refused naming the
//   entry (NameField), and so is a name that unzip reads otherwise in the local header than in the
//   central record (UnzipReadsHeadersApart). A name that is no text of its host's code page is in
//   no known character set (NameCharset, told when the entry is unpacked); a name with a control
//   character is kept as bytes (EntryName). The peers' names are ostrel::zip::PythonName and
//   UnzipName, the names test's finding. unzip takes an archive where a Unicode Path field names
//   an entry and any entry is followed by a data descriptor for one of overlapping entries:
//   refused.
// - What the reader does not unpack is told before anything else of its entry, naming the method
//   (Unsupported: methods other than stored and deflated, patched data) or the encryption
//   (Encrypted: bit 0, the AES field, strong encryption). What a peer does not read: a later
//   version than 4.6 (unzip; 6.3 for python3's zipfile); archives that span disks.
//
// How it is held: product/tests/zippeers_test.cpp puts every archive of the tests (honest ones
// and every hostile form we know, support/zipfixtures.py) through ours and both peers; where ours
// accepts, both give the same files under the same flattened names with the same bytes, and each
// refusal is for its fault. Its sweep (support/zipsweep.py) takes honest archives of the writers
// people use and makes every variant that sets one field of one record (local header, data
// descriptor, central record, ZIP64 fields, ZIP64 end record, locator, end record) to each value
// of a small table, or a field in all of its copies, or a Unix file type, or that moves bytes
// (names of other forms, bytes between records, descriptors and ZIP64 fields added, extra fields
// of every kind, ASi modes): wherever ours accepts a variant, both peers read it without complaint
// and give what ours gives. The names test (product/tests/zipnames_test.cpp) takes every byte in
// every place of a name, and the endings unzip treats apart, under each host and flag: wherever
// ours unpacks an entry, both peers write its name as ours, their character sets aside, and as
// PythonName and UnzipName say.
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
    // Damaged, Unsupported or Encrypted (scheme), NotAFile, EntryName, NameField, VersionSuffix,
    // BackslashParts or ExtraField (of the kind extraKind) of entry `entry`, or FileAndFolder of
    // `entry` (the file) and `otherEntry` (the entry that takes it for a folder), or OneName of
    // `entry` and `otherEntry`.
    ZipFault fault = ZipFault::NotZip;
    std::size_t entry = 0;
    std::size_t otherEntry = 0;
    int errnoValue = 0;
    std::uint16_t extraKind = 0;
    std::string scheme;  // Unsupported, Encrypted: what the entry uses (UnreadScheme)
};

// Reads the directory of the archive open as `fd` (a regular file of `size` bytes); the entries in
// central directory order. Comments are cut to commentLimit bytes. False with the failure; an
// archive that readers could take two ways fails as NotZip.
bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure);

}  // namespace zip
}  // namespace ostrel
