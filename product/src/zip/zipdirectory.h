// The layout of a ZIP archive, read from the archive's own bytes and checked as a whole before
// any entry is read: its end record (with the ZIP64 end record where there is one), every record
// of its central directory (with the ZIP64 extra field), and the local header of every entry.
//
// Values are read as the format says and as unzip and python3's zipfile read them: a ZIP64 record
// or field replaces exactly the values whose 32-bit or 16-bit fields hold the escape (all bits
// set), and an archive that follows other bytes (a self-extractor) is placed by the end of its
// central directory. What two readers could read two ways is refused: a ZIP64 field shorter than
// the values it must replace, an end record that says otherwise than its ZIP64 record, a central
// directory that holds other records than it declares, a local header whose name, method,
// checksum or sizes differ from its central record, entries that share bytes (overlapping
// entries, a ZIP bomb technique: no writer makes them), data that run into the central
// directory, archives that span disks.
//
// Memory grows with the number of entries and their names (at most kMaxEntries entries), never
// with the archive's data.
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
    bool nameReadable;    // false: no text (a zero byte, an invalid sequence); name holds its bytes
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
    // NotZip, TooManyEntries, Overlap, ReadArchive (errnoValue), or Damaged (of entry `entry`).
    ZipFault fault = ZipFault::NotZip;
    std::size_t entry = 0;
    int errnoValue = 0;
};

// Reads the directory of the archive open as `fd` (a regular file of `size` bytes); the entries in
// central directory order. Comments are cut to commentLimit bytes. False with the failure.
bool ReadDirectory(int fd, std::uint64_t size, std::size_t commentLimit, std::vector<DirectoryEntry>& entries,
                   DirectoryFailure& failure);

}  // namespace zip
}  // namespace ostrel
