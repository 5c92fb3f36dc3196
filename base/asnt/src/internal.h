// Helpers shared by the toolkit's sources; not part of its interface.
#pragma once

#include <asnt/tlv.h>
#include <win32/types.h>

#include <cstdint>

class CZURFile;

namespace asnt_internal {

// Raises XZURStatus with the status and the source text, raise flag set.
[[noreturn]] void Raise(int status, const char* source);

// A raw array of n bytes; raises XZURStatus ZUR_E_MEMORY when the allocator gives nothing.
BYTE* AllocBytes(DWORD n);

// A parsed header with the facts the higher layers need beside ASNT_ASN_STRUCT_INFO.
struct Header {
    ASNT_ASN_STRUCT_INFO info;
    DWORD headerLength;     // identifier and length octets
    bool indefiniteForm;    // the length octet was 0x80 (primitive or constructed)
};

// Internal statuses for input that ends too early (inside the tag number, or elsewhere): the
// public parsers report 205 or 206 for them, the measuring walks take them as the end of the
// input.
constexpr int kTruncated = -1;
constexpr int kTruncatedTag = -2;

// ASNTGetStructInfo plus the header length and the indefinite form (public statuses only).
int ParseHeader(const BYTE* data, DWORD size, Header& h);

// True for the end-of-contents octets 00 00.
inline bool IsEndOfContents(const Header& h) {
    return h.info.bClass == 0 && h.info.bConstructed == 0 && h.info.dwTag == 0 &&
           h.info.dwLength == 0 && !h.indefiniteForm;
}

// Measures an indefinite-length content in memory: the count (end-of-contents octets
// included, never more than size) and whether the closing octets were found.
DWORD MeasureIndefinite(const BYTE* content, DWORD size, bool constructed, bool& closed,
                        int& status);

// The whole element (header, content, closing octets of an indefinite form) that h describes
// at the start of data, which holds size octets. 0 with status ZUR_E_CORRUPT when it does not
// lie in data or an indefinite content is not closed.
DWORD ElementExtent(const BYTE* data, DWORD size, const Header& h, int& status);

// The header at the file's current position (h.info.pbContent stays null); the position stays
// after the octets read. Returns 0, ZUR_E_BADTAG, ZUR_E_CORRUPT or ZUR_E_RANGE as the memory
// parser does, or kTruncated / kTruncatedTag when the file ends inside the header. An
// indefinite length octet gives ASNT_LENGTH_INDEFINITE for primitive and constructed elements
// alike.
int ReadFileHeaderRaw(CZURFile& file, Header& h);
// The same with the truncation statuses turned into ZUR_E_BADTAG and ZUR_E_CORRUPT.
int ReadFileHeader(CZURFile& file, Header& h);
// Measures an indefinite content that starts at the file's current position (never beyond the
// end of the file); the position is restored. Raises XZURStatus on a malformed header.
uint64_t MeasureIndefiniteFile(CZURFile& file, bool constructed, bool& closed);
// Octets left between the file's current position and its end; raises XZURStatus ZUR_E_READ when
// either cannot be read.
uint64_t FileRemaining(CZURFile& file);

// Calendar: fields of a UTC time <-> 100 ns units since 1601-01-01, with the limits of the
// system's conversions (years 1601-30827, top bit of the FILETIME clear).
struct TimeFields {
    int year, month, day, hour, minute, second, millisecond;
};
bool FieldsToFileTime(const TimeFields& f, uint64_t& ft);
bool FileTimeToFields(uint64_t ft, TimeFields& f);

constexpr uint64_t kTicksPerSecond = 10000000ull;

}  // namespace asnt_internal
