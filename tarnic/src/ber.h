// Bounded BER reading and DER writing for the CMS codecs (internal to tarnic).
//
// The toolkit's records carry 32-bit lengths, but a content streamed through files may reach
// 4 GiB and more: lengths and file offsets here are 64-bit. Every length is checked against the
// bytes that enclose it (the buffer, the parent element, the file) before it is used or anything
// is allocated for it; the nesting of indefinite lengths is bounded; and only the end-of-contents
// octets 00 00 close an indefinite content, never an ordinary empty element such as 05 00 or
// 31 00. Failures are the base library's status codes (ZUR_E_*), returned, never raised.
#pragma once

#include <asnt/tlv.h>
#include <win32/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CZURFile;

namespace tarnic {
namespace ber {

// Deepest nesting of indefinite-length elements (or OCTET STRING segments) that is followed.
constexpr int kMaxDepth = 32;

// The end-of-contents octets that close an indefinite length.
constexpr uint64_t kEndOfContentsSize = 2;

struct Header {
    BYTE cls = 0;              // ASNT_CLASS_UNIVERSAL, _APPLICATION, _CONTEXT or _PRIVATE
    bool constructed = false;
    DWORD tag = 0;
    bool indefinite = false;
    uint64_t length = 0;       // content octets of a definite length
    uint32_t headerSize = 0;   // identifier and length octets

    // Exactly the two octets 00 00: 1F 00 00 or 00 81 00 is an ordinary empty element, which
    // the sizes computed from kEndOfContentsSize must not take for the closing octets.
    bool IsEndOfContents() const {
        return headerSize == kEndOfContentsSize && cls == 0 && !constructed && tag == 0 && !indefinite &&
               length == 0;
    }
    bool Is(BYTE c, bool cons, DWORD t) const { return cls == c && constructed == cons && tag == t; }
};

// A part of a buffer: offset and size.
struct Span {
    uint64_t offset;
    uint64_t size;
};

// Identifier and length octets at p (avail bytes). Up to 8 length octets; a definite length
// must stay below 2^62. A primitive element of indefinite length is refused. The content is
// not checked here. Returns 0, ZUR_E_BADTAG (tag octets unfinished or beyond 32 bits) or
// ZUR_E_CORRUPT.
int ParseHeader(const BYTE* p, size_t avail, Header& h);

// The size of the complete element at p (header, content and, for an indefinite length, the
// end-of-contents octets); the element must lie within avail bytes.
int ElementSize(const BYTE* p, size_t avail, uint64_t& size, Header* header = nullptr);

// For an indefinite length whose content starts at p: the content octets before the closing
// end-of-contents octets, which must lie within avail bytes.
int IndefiniteContentLength(const BYTE* p, size_t avail, uint64_t& length);

// The complete elements inside the content of the element at p, in order (offsets from p);
// `total` receives the element's whole size. The element must be constructed (else
// ZUR_E_BADTAG).
int SplitElement(const BYTE* p, size_t avail, std::vector<Span>& items, uint64_t* total = nullptr,
                 Header* header = nullptr);

// The complete elements of `size` bytes of content of known length (definite form).
int SplitRun(const BYTE* p, size_t size, std::vector<Span>& items);

// Appends the content octets of a (possibly constructed, BER) OCTET STRING whose element
// starts at p, joining segments in order.
int OctetStringContent(const BYTE* p, size_t avail, std::vector<BYTE>& out);

// Identifier and length octets in DER form (minimal definite length) for any length.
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

// Reads headers and contents straight from a file, each read checked against the file's
// size taken once at the start. Positions are absolute offsets; the file's stream position
// follows the cursor's. Every `limit` (the end of an enclosing element) is cut to the size.
class FileCursor {
public:
    // `ended` is the status reported when an element or the file ends before the bytes asked
    // for: the EnvelopedData reader reports a short read there, the others corrupt input.
    explicit FileCursor(CZURFile& file, int ended = ZUR_E_CORRUPT);

    // Non-zero when the file's position or size could not be read.
    int Status() const { return m_status; }
    uint64_t Size() const { return m_size; }
    uint64_t Pos() const { return m_pos; }
    int Seek(uint64_t pos);
    // Reads exactly n bytes at the position (ZUR_E_READ when the file ends first).
    int Read(void* buf, size_t n);
    // Reads identifier and length octets at the position; they and a definite content must
    // end at or before `limit`. The position ends after the header.
    int ReadHeader(Header& h, uint64_t limit);
    // The content length of the indefinite-length element whose header was just read (the
    // position is just after it), without its end-of-contents octets, which must lie before
    // `limit`. The position is restored.
    int MeasureIndefinite(uint64_t limit, uint64_t& length);
    // The end-of-contents octets at the position.
    int ReadEndOfContents(uint64_t limit);
    // Reads `size` content bytes into memory (at most 4 GiB - 1, else ZUR_E_RANGE).
    int ReadContent(uint64_t size, uint64_t limit, std::vector<BYTE>& out);

    // Walks the segments of a constructed OCTET STRING whose content lies in [begin, end)
    // (for an indefinite length the range ends with its end-of-contents octets) and hands the
    // content range of every primitive segment to `fn`, in order. `fn` may move the file's
    // position; a non-zero status from it ends the walk.
    typedef std::function<int(uint64_t offset, uint64_t size)> SegmentFn;
    int Segments(uint64_t begin, uint64_t end, const SegmentFn& fn);

private:
    uint64_t Clip(uint64_t limit) const { return limit < m_size ? limit : m_size; }
    int SegmentsAt(uint64_t end, int depth, bool untilEoc, const SegmentFn& fn);

    CZURFile& m_file;
    int m_ended;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    int m_status = 0;
};

}  // namespace ber
}  // namespace tarnic
