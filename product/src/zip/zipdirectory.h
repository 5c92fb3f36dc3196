// The layout of a ZIP archive, read from the archive's own bytes and checked as a whole before
// any entry is read: its end record (with the ZIP64 end record where there is one), every record
// of its central directory (with the ZIP64 extra field), and the local header of every entry.
//
// THE RULE: an archive the check accepts is one that Info-ZIP's unzip and python3's zipfile read
// the same way as we do: the same entries, under the same flattened names, with the same bytes.
// Where they could read it two ways, it is refused as damaged, naming the archive (NotZip); a
// refusal of a hostile form is fine, a wrong verdict is not. product/tests/zippeers_test.cpp
// holds every archive of the tests to it against both peers.
//
// Held here:
// - The end record is the last end record signature of the file, whose comment ends the file
//   exactly (python3's zipfile takes the last signature, or the record that ends the file without
//   a comment; unzip the last signature whatever its comment length says). A comment length that
//   does not fit, or bytes after the comment, are refused.
// - The ZIP64 end record is the one without extensible data that ends where its locator begins
//   (python3's zipfile takes that one), and the locator points to it (unzip takes the one the
//   locator points to). In an archive that follows other bytes (a self-extractor), whose offsets
//   do not count them, the place the locator names holds no other ZIP64 end record.
// - Values are read as the format says: a ZIP64 record or field replaces exactly the values whose
//   32-bit or 16-bit fields hold the escape (all bits set); one ZIP64 field an entry, an extra
//   field whose parts end within it, and an end record that says what its ZIP64 record says.
// - The central directory holds as many records as the end records count, filling its declared
//   size (python3's zipfile reads the records within the size, unzip by the count). Without a
//   ZIP64 end record an archive of more than 65,535 entries counts 0xFFFF (as minizip wrote it)
//   or the low 16 bits of its count: both peers read every record there.
// - Names: ostrel::zip::ReadStoredName (UTF-8 under bit 11, else by the host that made the entry).
//   A Unicode Path field that names an entry otherwise than its header, in the central record or
//   the local header, is refused; a name with a control character, or that is no text of the
//   local code page, is kept as bytes and marked unreadable (the unpacking refuses it). No two
//   files (flattened names, as the tasks unpack) come to one name with a peer where ours are two:
//   two of our own are left to the unpacking, which names both.
// - A local header whose name (and its UTF-8 flag, for a name that is not ASCII), method,
//   checksum or sizes differ from its central record; a name ending with a backslash on an entry
//   with data (a folder to us, a file to python3's zipfile); what python3's zipfile does not read
//   (a later version than 6.3, patched data, strong encryption); entries that share bytes
//   (overlapping entries, a ZIP bomb technique: no writer makes them); data that run into the
//   central directory; archives that span disks.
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
    std::string name;     // the name as readers take it, in the local code page ('/' as stored)
    bool nameReadable;    // false: no text (a zero byte or another control character, an invalid
                          // sequence); name holds its bytes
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
    // NotZip, TooManyEntries, Overlap, ReadArchive (errnoValue), or Damaged or FolderWithData (of
    // entry `entry`).
    ZipFault fault = ZipFault::NotZip;
    std::size_t entry = 0;
    int errnoValue = 0;
};

// Reads the directory of the archive open as `fd` (a regular file of `size` bytes); the entries in
// central directory order. Comments are cut to commentLimit bytes. False with the failure; an
// archive that readers could take two ways fails as NotZip.
bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure);

}  // namespace zip
}  // namespace ostrel
