// Bounded BER reading and DER header writing for the EnvelopedData codecs and the recognition
// of a file's CMS kind (internal to tarnic).
//
// Every length is checked against the bytes that enclose it (the buffer, the parent element,
// the file) before it is used or anything is allocated for it. Lengths and file offsets are
// 64-bit, so a content of 4 GiB or more is described exactly. Indefinite lengths are followed
// to a bounded depth.
#pragma once

#include <zurkit/file.h>
#include <win32/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnic {
namespace ber {

constexpr int kStatusShortRead = 5;
constexpr int kStatusOutOfMemory = 16;
constexpr int kStatusBadArgument = 28;
constexpr int kStatusOutOfRange = 37;
constexpr int kStatusBadTag = 205;
constexpr int kStatusCorrupt = 206;

constexpr BYTE kUniversal = 0x00;
constexpr BYTE kContext = 0x80;

// Deepest nesting of indefinite-length elements that is followed.
constexpr int kMaxDepth = 32;

struct Header {
    BYTE cls = 0;             // 0x00, 0x40, 0x80 or 0xC0
    bool constructed = false;
    DWORD tag = 0;
    bool indefinite = false;
    uint64_t length = 0;      // content octets of a definite length
    uint32_t size = 0;        // identifier and length octets

    bool IsEndOfContents() const { return cls == 0 && !constructed && tag == 0 && !indefinite && length == 0; }
    bool Is(BYTE c, bool cons, DWORD t) const { return cls == c && constructed == cons && tag == t; }
};

// Identifier and length octets at p, within avail bytes. Up to 8 length octets; a definite
// length must stay below 2^62; a primitive element of indefinite length is refused. The
// content is not checked. Returns 0, 205 (tag octets unfinished or beyond 32 bits) or 206.
int ParseHeader(const BYTE* p, uint64_t avail, Header& h);

// The size of the complete element at p (header, content and, for an indefinite length, its
// content up to and including the closing end-of-contents octets); the element must lie within
// avail bytes (else 206).
int ElementSize(const BYTE* p, uint64_t avail, uint64_t& size, Header* header = nullptr);

// For a constructed element of indefinite length whose content starts at p: the length of the
// content before its closing end-of-contents octets, which must lie within avail bytes.
int IndefiniteContentLength(const BYTE* p, uint64_t avail, uint64_t& length);

// Identifier and length octets in DER form (minimal definite length) for any length.
std::vector<BYTE> EncodeHeader(BYTE cls, bool constructed, DWORD tag, uint64_t length);
// The number of octets EncodeHeader gives.
uint32_t HeaderSize(DWORD tag, uint64_t length);

// Raises XZURStatus with the status; every failure of the readers below goes this way.
[[noreturn]] void Fail(int status);

// Reads a file from its current position, each read checked against the file's length.
// Shares the caller's stream (and its position); every failure raises XZURStatus, whatever the
// file's own raise flag says.
class FileReader {
public:
    explicit FileReader(const CZURFile& file);

    const char* Name() const { return m_file.GetFileName(); }
    uint64_t Position();
    uint64_t Length() const { return m_length; }
    void Seek(uint64_t pos);
    // Exactly n bytes, which must lie before limit (an absolute offset), else 5 or 37.
    void Read(void* buf, size_t n, uint64_t limit);
    // The header at the current position; header and definite content must lie before limit.
    Header ReadHeader(uint64_t limit);
    // The length of the content of an indefinite constructed element that starts at the
    // current position, before its closing end-of-contents octets, which must lie before
    // limit. The position is restored.
    uint64_t MeasureIndefinite(uint64_t limit);
    // The end-of-contents octets at the current position.
    void ReadEndOfContents(uint64_t limit);
    // The content of length n at the current position, in memory (n must fit in 32 bits).
    std::vector<BYTE> ReadContent(uint64_t n, uint64_t limit);

private:
    CZURFile m_file;
    uint64_t m_length;
};

}  // namespace ber
}  // namespace tarnic
