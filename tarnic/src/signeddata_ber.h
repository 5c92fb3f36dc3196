// Bounded BER walking for the SignedData codecs (internal to tarnic).
//
// Everything here checks each length against the bytes that enclose it before it is used,
// handles lengths in 64 bits (a file's content may exceed 4 GiB), bounds the nesting depth of
// indefinite-length elements, and never stops at an ordinary zero-length element such as
// 05 00 or 31 00: only the end-of-contents octets 00 00 close an indefinite content.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CZURFile;

namespace tarnic {
namespace sdber {

// Statuses of the base library used here.
constexpr int kStatusShortRead = 5;
constexpr int kStatusShortWrite = 6;
constexpr int kStatusOutOfMemory = 16;
constexpr int kStatusBadArgument = 28;
constexpr int kStatusOutOfRange = 37;
constexpr int kStatusNoContent = 194;
constexpr int kStatusBadTag = 205;
constexpr int kStatusCorrupt = 206;

// Win32 codes that the CMS library reports.
constexpr DWORD kCodeAsn1Corrupt = 0x80093103u;   // CRYPT_E_ASN1_CORRUPT (status 206)
constexpr DWORD kCodeAsn1BadTag = 0x8009310Bu;    // CRYPT_E_ASN1_BADTAG (status 205)
constexpr DWORD kCodeBadVersion = 0x80340004u;    // a SignedData version other than 1 or 3
constexpr DWORD kCodeFileError = 0x80092003u;     // CRYPT_E_FILE_ERROR (statuses 5 and 6)
constexpr DWORD kCodeOutOfMemory = 0x8007000Eu;   // E_OUTOFMEMORY
constexpr DWORD kCodeNoMemory = 0x8009000Eu;      // NTE_NO_MEMORY
constexpr DWORD kCodeOutOfRange = 0x80091008u;    // status 37
constexpr DWORD kCodeNotFound = 1168u;            // ERROR_NOT_FOUND
constexpr DWORD kCodeFileNotFound = 2u;           // ERROR_FILE_NOT_FOUND
constexpr DWORD kCodeBadArguments = 160u;         // ERROR_BAD_ARGUMENTS
constexpr DWORD kCodeInsufficientBuffer = 122u;   // ERROR_INSUFFICIENT_BUFFER
constexpr DWORD kCodeCannotCopy = 266u;           // ERROR_CANNOT_COPY

// Deepest nesting of indefinite-length or constructed elements that is followed.
constexpr int kMaxDepth = 32;

constexpr BYTE kClassUniversal = 0x00;
constexpr BYTE kClassContext = 0x80;
constexpr BYTE kConstructed = 0x20;

struct Header {
    BYTE cls = 0;              // 0x00, 0x40, 0x80 or 0xC0
    bool constructed = false;
    DWORD tag = 0;
    bool indefinite = false;
    uint64_t length = 0;       // content octets of a definite length
    uint32_t headerSize = 0;   // identifier and length octets

    bool IsEndOfContents() const {
        return cls == 0 && !constructed && tag == 0 && !indefinite && length == 0;
    }
    bool Is(BYTE c, bool cons, DWORD t) const { return cls == c && constructed == cons && tag == t; }
};

// A part of a buffer: offset and size.
struct Span {
    uint64_t offset;
    uint64_t size;
};

// Identifier and length octets at p (avail bytes). Up to 8 length octets; a definite length
// must stay below 2^63. A primitive element of indefinite length is refused. The content is
// not checked here. Returns 0, 205 or 206.
int ParseHeader(const BYTE* p, size_t avail, Header& h);

// The size of the complete element at p (header, content and, for an indefinite length, the
// end-of-contents octets); the element must lie within avail bytes.
int ElementSize(const BYTE* p, size_t avail, uint64_t& size, Header* header = nullptr);

// The complete elements inside the content of the element at p, in order (offsets from p);
// `total` receives the element's whole size. The element must be constructed (else 205).
int SplitElement(const BYTE* p, size_t avail, std::vector<Span>& items, uint64_t* total = nullptr,
                 Header* header = nullptr);

// The complete elements of `size` bytes of content of known length (definite form).
int SplitRun(const BYTE* p, size_t size, std::vector<Span>& items);

// Appends the content octets of a (possibly constructed, BER) OCTET STRING whose element
// starts at p, joining segments in order.
int OctetStringContent(const BYTE* p, size_t avail, std::vector<BYTE>& out);

// Identifier and length octets in DER form for any length.
std::vector<BYTE> EncodeHeader(BYTE cls, bool constructed, DWORD tag, uint64_t length);
// A complete element in DER form.
std::vector<BYTE> EncodeTlv(BYTE cls, bool constructed, DWORD tag, const BYTE* content, size_t size);
void Append(std::vector<BYTE>& out, const std::vector<BYTE>& part);
void Append(std::vector<BYTE>& out, const BYTE* p, size_t n);

// OBJECT IDENTIFIER element from dotted text (at least two arcs, the first 0, 1 or 2, the
// second below 40 unless the first is 2); false for any other text.
bool EncodeOid(const char* text, size_t length, std::vector<BYTE>& tlv);
// Dotted text of OBJECT IDENTIFIER content octets; false when malformed.
bool DecodeOid(const BYTE* content, size_t size, std::string& text);
// INTEGER element from a little-endian two's-complement value, redundant sign octets dropped
// (an empty value is 0).
std::vector<BYTE> EncodeInteger(const BYTE* littleEndian, size_t size);

// Reading headers and measuring content straight from a file, checked against the file's
// size. Positions are absolute offsets.
class FileCursor {
public:
    // The file's length is taken once; `limit` below never exceeds it.
    explicit FileCursor(CZURFile& file);

    int Status() const { return m_status; }
    uint64_t Size() const { return m_size; }
    uint64_t Pos() const { return m_pos; }
    int Seek(uint64_t pos);
    // Reads exactly n bytes at the position (status 5 when the file ends first).
    int Read(void* buf, size_t n);
    // Reads identifier and length octets at the position; they and a definite content must
    // end at or before `limit`. The position ends after the header.
    int ReadHeader(Header& h, uint64_t limit);
    // The content length of the indefinite-length element whose header was just read (the
    // position is just after it), end-of-contents octets included; the position is restored.
    int MeasureIndefinite(uint64_t limit, uint64_t& length);
    // Reads `size` content bytes into memory, refusing sizes that `limit` cannot hold.
    int ReadContent(uint64_t size, uint64_t limit, std::vector<BYTE>& out);

    // Walks the segments of a constructed OCTET STRING whose content lies in [begin, end)
    // (for an indefinite length the range ends with its end-of-contents octets) and hands the
    // content range of every primitive segment to `fn`, in order. `fn` may move the file's
    // position; a non-zero status from it ends the walk.
    typedef std::function<int(uint64_t offset, uint64_t size)> SegmentFn;
    int Segments(uint64_t begin, uint64_t end, const SegmentFn& fn);

private:
    int SegmentsAt(uint64_t end, int depth, bool untilEoc, const SegmentFn& fn);

    CZURFile& m_file;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    int m_status = 0;
};

}  // namespace sdber
}  // namespace tarnic
