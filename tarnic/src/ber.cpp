// Bounded BER reading and DER writing for the CMS codecs (internal to tarnic).
#include "ber.h"

#include <zurkit/file.h>

#include <cstdio>
#include <limits>

namespace tarnic {
namespace ber {

namespace {

// Lengths stay well below 2^64, so a header, its content and closing octets never overflow.
constexpr uint64_t kMaxLength = uint64_t(1) << 62;

}  // namespace

// Resets h first, so a failed parse never leaves fields from an earlier element. Two octets is the
// shortest header (one identifier, one length octet). The content is not checked against avail, so
// callers compare h.length with what is left after headerSize.
int ParseHeader(const BYTE* p, size_t avail, Header& h) {
    h = Header();
    if (p == nullptr || avail < 2)
        return ZUR_E_CORRUPT;
    size_t i = 0;
    const BYTE first = p[i++];
    h.cls = first & 0xC0;
    h.constructed = (first & ASNT_CONSTRUCTED) != 0;
    h.tag = first & 0x1F;
    // High-tag-number form: base-128 groups, most significant first, bit 8 set on every group but
    // the last. For example 9F 81 48 gives tag 1*128+72 = 200. A high form holding a small tag,
    // such as 1F 00, is accepted and keeps its headerSize of 3.
    if (h.tag == 0x1F) {
        DWORD tag = 0;
        for (;;) {
            if (i >= avail)
                return ZUR_E_BADTAG;
            const BYTE b = p[i++];
            // Refuses before shifting, so a fifth group that would push bits beyond 32 is an error
            // rather than a silent wrap.
            if (tag > (0xFFFFFFFFu >> 7))
                return ZUR_E_BADTAG;
            tag = (tag << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                break;
        }
        h.tag = tag;
    }
    if (i >= avail)
        return ZUR_E_CORRUPT;
    const BYTE len = p[i++];
    if (len < 0x80) {
        h.length = len;
    } else if (len == 0x80) {
        if (!h.constructed)
            return ZUR_E_CORRUPT;
        h.indefinite = true;
    } else {
        // Long form: n big-endian length octets. 0xFF gives n = 127 and is refused by the n > 8
        // test. Non-minimal forms such as 81 05 are accepted, as BER allows. i <= avail holds
        // here, so avail - i cannot wrap.
        const size_t n = len & 0x7F;
        if (n > 8 || avail - i < n)
            return ZUR_E_CORRUPT;
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k)
            v = (v << 8) | p[i++];
        if (v >= kMaxLength)
            return ZUR_E_CORRUPT;
        h.length = v;
    }
    h.headerSize = static_cast<uint32_t>(i);
    return 0;
}

// The result excludes the closing 00 00 octets. Content 04 01 AA 00 00 gives header 2, skip 1,
// then end-of-contents at depth 0, so length = 3. Running out of bytes ends in ParseHeader failing
// on fewer than two bytes.
int IndefiniteContentLength(const BYTE* p, size_t avail, uint64_t& length) {
    // Each nested indefinite element opens a level that its end-of-contents octets close; the
    // content ends at the end-of-contents octets met outside every nested level.
    size_t pos = 0;
    int depth = 0;
    for (;;) {
        Header h;
        const int st = ParseHeader(p + pos, avail - pos, h);
        if (st != 0)
            return st;
        if (h.IsEndOfContents()) {
            if (depth == 0) {
                length = pos;
                return 0;
            }
            --depth;
            pos += h.headerSize;
            continue;
        }
        pos += h.headerSize;
        if (h.indefinite) {
            if (++depth > kMaxDepth)
                return ZUR_E_CORRUPT;
            continue;
        }
        // pos stays at or below avail after every step, so avail - pos never wraps and each
        // skipped content lies inside the buffer.
        if (h.length > avail - pos)
            return ZUR_E_CORRUPT;
        pos += static_cast<size_t>(h.length);
    }
}

// 30 80 02 01 05 00 00 gives headerSize 2, content 3 and the end-of-contents octets 2, so size =
// 7. header receives the parsed header even when the content check later fails.
int ElementSize(const BYTE* p, size_t avail, uint64_t& size, Header* header) {
    Header h;
    int st = ParseHeader(p, avail, h);
    if (st != 0)
        return st;
    if (header != nullptr)
        *header = h;
    if (h.indefinite) {
        uint64_t length = 0;
        st = IndefiniteContentLength(p + h.headerSize, avail - h.headerSize, length);
        if (st != 0)
            return st;
        size = h.headerSize + length + kEndOfContentsSize;
        return 0;
    }
    if (h.length > avail - h.headerSize)
        return ZUR_E_CORRUPT;
    size = h.headerSize + h.length;
    return 0;
}

// Offsets are relative to p. Empty content yields no items and status 0. items is appended to, not
// cleared, and keeps the spans already found when a later element fails.
int SplitRun(const BYTE* p, size_t size, std::vector<Span>& items) {
    size_t pos = 0;
    while (pos < size) {
        uint64_t n = 0;
        const int st = ElementSize(p + pos, size - pos, n);
        if (st != 0)
            return st;
        items.push_back(Span{pos, n});
        pos += static_cast<size_t>(n);
    }
    return 0;
}

// For a definite length the run is split into a local vector first, so items only grows when the
// whole content parses. For an indefinite length, elements are appended one by one up to the
// top-level 00 00, and total then includes those two octets. A primitive element is refused after
// header is filled.
int SplitElement(const BYTE* p, size_t avail, std::vector<Span>& items, uint64_t* total, Header* header) {
    Header h;
    int st = ParseHeader(p, avail, h);
    if (st != 0)
        return st;
    if (header != nullptr)
        *header = h;
    if (!h.constructed)
        return ZUR_E_BADTAG;
    size_t pos = h.headerSize;
    if (!h.indefinite) {
        if (h.length > avail - pos)
            return ZUR_E_CORRUPT;
        std::vector<Span> run;
        st = SplitRun(p + pos, static_cast<size_t>(h.length), run);
        if (st != 0)
            return st;
        for (const Span& s : run)
            items.push_back(Span{s.offset + pos, s.size});
        if (total != nullptr)
            *total = pos + h.length;
        return 0;
    }
    for (;;) {
        Header inner;
        st = ParseHeader(p + pos, avail - pos, inner);
        if (st != 0)
            return st;
        if (inner.IsEndOfContents()) {
            pos += inner.headerSize;
            break;
        }
        uint64_t n = 0;
        // ElementSize measures the whole inner element, so a nested indefinite element is skipped
        // together with its own end-of-contents octets.
        st = ElementSize(p + pos, avail - pos, n);
        if (st != 0)
            return st;
        items.push_back(Span{pos, n});
        pos += static_cast<size_t>(n);
    }
    if (total != nullptr)
        *total = pos;
    return 0;
}

namespace {

// Recursion follows BER constructed segments, each of which may itself be constructed, to at most
// kMaxDepth levels. ElementSize has already bounded the content within avail, so the primitive
// copy stays inside the buffer. out is appended to and may hold earlier segments on failure.
int OctetStringAt(const BYTE* p, size_t avail, std::vector<BYTE>& out, int depth) {
    if (depth > kMaxDepth)
        return ZUR_E_CORRUPT;
    Header h;
    uint64_t total = 0;
    int st = ElementSize(p, avail, total, &h);
    if (st != 0)
        return st;
    // The outer element may carry an implicit tag; its segments are universal.
    if (h.tag != ASNT_TAG_OCTET_STRING || (h.cls != ASNT_CLASS_UNIVERSAL && depth > 0))
        return ZUR_E_BADTAG;
    if (!h.constructed) {
        out.insert(out.end(), p + h.headerSize, p + h.headerSize + h.length);
        return 0;
    }
    std::vector<Span> parts;
    st = SplitElement(p, avail, parts);
    if (st != 0)
        return st;
    for (const Span& s : parts) {
        st = OctetStringAt(p + s.offset, static_cast<size_t>(s.size), out, depth + 1);
        if (st != 0)
            return st;
    }
    return 0;
}

}  // namespace

int OctetStringContent(const BYTE* p, size_t avail, std::vector<BYTE>& out) {
    return OctetStringAt(p, avail, out, 0);
}

// cls is expected in the top two bits, as ParseHeader stores it. Five groups cover a 32-bit tag.
// Tag 200 gives 1F 81 48. Length 300 (0x012C) gives 82 01 2C; length 0 gives 00.
std::vector<BYTE> EncodeHeader(BYTE cls, bool constructed, DWORD tag, uint64_t length) {
    std::vector<BYTE> out;
    const BYTE first = static_cast<BYTE>(cls | (constructed ? ASNT_CONSTRUCTED : 0));
    if (tag < 31) {
        out.push_back(static_cast<BYTE>(first | tag));
    } else {
        out.push_back(static_cast<BYTE>(first | 0x1F));
        BYTE groups[5];
        int n = 0;
        do {
            groups[n++] = static_cast<BYTE>(tag & 0x7F);
            tag >>= 7;
        } while (tag != 0);
        while (n > 1)
            out.push_back(static_cast<BYTE>(groups[--n] | 0x80));
        out.push_back(groups[0]);
    }
    if (length < 0x80) {
        out.push_back(static_cast<BYTE>(length));
    } else {
        BYTE octets[8];
        int n = 0;
        while (length != 0) {
            octets[n++] = static_cast<BYTE>(length & 0xFF);
            length >>= 8;
        }
        out.push_back(static_cast<BYTE>(0x80 | n));
        while (n > 0)
            out.push_back(octets[--n]);
    }
    return out;
}

std::vector<BYTE> EncodeTlv(BYTE cls, bool constructed, DWORD tag, const BYTE* content, size_t size) {
    std::vector<BYTE> out = EncodeHeader(cls, constructed, tag, size);
    Append(out, content, size);
    return out;
}

void Append(std::vector<BYTE>& out, const std::vector<BYTE>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

// The n != 0 test means p is never used for an empty part, so it may be null then.
void Append(std::vector<BYTE>& out, const BYTE* p, size_t n) {
    if (n != 0)
        out.insert(out.end(), p, p + n);
}

namespace {

// Ten 7-bit groups cover 64 bits. For example 840 = 6*128+72 gives 86 48.
void AppendBase128(std::vector<BYTE>& out, uint64_t v) {
    BYTE groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<BYTE>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        out.push_back(static_cast<BYTE>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

// Every arc must start with a digit, so empty text, "1..2" and a trailing dot fail. The text needs
// no terminator; only length bytes are read. "1.2.840" gives 42 (2A) and 86 48, so tlv = 06 03 2A
// 86 48.
bool EncodeOid(const char* text, size_t length, std::vector<BYTE>& tlv) {
    std::vector<uint64_t> arcs;
    size_t i = 0;
    while (i <= length) {
        if (i == length || text[i] < '0' || text[i] > '9')
            return false;
        uint64_t v = 0;
        size_t digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10)
                return false;
            v = v * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        // No leading zeros: "1.02" is not the text of any identifier.
        if (digits > 1 && text[i - digits] == '0')
            return false;
        arcs.push_back(v);
        if (i == length)
            break;
        if (text[i] != '.')
            return false;
        ++i;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
        return false;
    // Keeps arcs[0] * 40 + arcs[1] from wrapping when the first arc is 2 (at most 80 is added).
    if (arcs[1] > std::numeric_limits<uint64_t>::max() - 80)
        return false;
    std::vector<BYTE> content;
    AppendBase128(content, arcs[0] * 40 + arcs[1]);
    for (size_t k = 2; k < arcs.size(); ++k)
        AppendBase128(content, arcs[k]);
    tlv = EncodeTlv(ASNT_CLASS_UNIVERSAL, false, ASNT_TAG_OBJECT_IDENTIFIER, content.data(), content.size());
    return true;
}

// The first subidentifier holds two arcs: below 40 means 0.v, below 80 means 1.(v-40), and
// otherwise 2.(v-80). 2A gives "1.2"; 88 37 = 1079 gives "2.999". A final octet with bit 8 set
// makes the inner loop run out and fail. On false, text may hold the arcs decoded before the
// fault.
bool DecodeOid(const BYTE* content, size_t size, std::string& text) {
    text.clear();
    if (size == 0)
        return false;
    size_t i = 0;
    bool first = true;
    while (i < size) {
        if (content[i] == 0x80)
            return false;  // a subidentifier never starts with a zero group
        uint64_t v = 0;
        for (;;) {
            if (i >= size || v > (std::numeric_limits<uint64_t>::max() >> 7))
                return false;
            const BYTE b = content[i++];
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                break;
        }
        if (first) {
            const uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
            text = std::to_string(a) + "." + std::to_string(v - a * 40);
            first = false;
        } else {
            text += "." + std::to_string(v);
        }
    }
    return true;
}

// Drops a top octet while it only repeats the sign of the octet below. {0x80, 0x00} keeps both,
// giving content 00 80 (128). {0xFF, 0xFF} becomes FF (-1). An empty value becomes content 00.
std::vector<BYTE> EncodeInteger(const BYTE* le, size_t size) {
    size_t n = size;
    while (n > 1) {
        const BYTE top = le[n - 1], next = le[n - 2];
        if ((top == 0x00 && (next & 0x80) == 0) || (top == 0xFF && (next & 0x80) != 0))
            --n;
        else
            break;
    }
    std::vector<BYTE> content;
    if (n == 0)
        content.push_back(0);
    for (size_t k = n; k > 0; --k)
        content.push_back(le[k - 1]);
    return EncodeTlv(ASNT_CLASS_UNIVERSAL, false, ASNT_TAG_INTEGER, content.data(), content.size());
}

// Position and size are taken once. On failure m_status is set and both stay 0, so every later
// read fails the range checks.
FileCursor::FileCursor(CZURFile& file, int ended) : m_file(file), m_ended(ended) {
    const long pos = m_file.Tell();
    const long len = m_file.GetLength();
    if (pos < 0 || len < 0) {
        m_status = ZUR_E_READ;
        return;
    }
    m_pos = static_cast<uint64_t>(pos);
    m_size = static_cast<uint64_t>(len);
}

int FileCursor::Seek(uint64_t pos) {
    if (pos > m_size)
        return ZUR_E_RANGE;
    if (m_file.Seek(static_cast<long>(pos), SEEK_SET) != 0)
        return ZUR_E_READ;
    m_pos = pos;
    return 0;
}

// Relies on m_pos <= m_size, which Seek and Read keep. Chunks of 2^28 bytes keep each count within
// the file's unsigned read. m_pos advances by the bytes actually read even on a short read, so it
// still matches the stream.
int FileCursor::Read(void* buf, size_t n) {
    if (n > m_size - m_pos)
        return ZUR_E_READ;
    BYTE* out = static_cast<BYTE*>(buf);
    while (n > 0) {
        const unsigned chunk = n > 0x10000000u ? 0x10000000u : static_cast<unsigned>(n);
        const unsigned got = m_file.Read(out, chunk);
        m_pos += got;
        if (got != chunk)
            return ZUR_E_READ;
        out += got;
        n -= got;
    }
    return 0;
}

int FileCursor::ReadHeader(Header& h, uint64_t limit) {
    limit = Clip(limit);
    if (m_pos >= limit)
        return m_ended;
    // Identifier and length octets never exceed 1 + 5 + 1 + 8 bytes for what ParseHeader accepts.
    BYTE buf[16];
    const uint64_t room = limit - m_pos;
    // Reading no further than the limit makes a header that crosses the limit fail in ParseHeader,
    // not silently use bytes beyond it.
    const size_t want = room < sizeof(buf) ? static_cast<size_t>(room) : sizeof(buf);
    const uint64_t at = m_pos;
    int st = Read(buf, want);
    if (st != 0)
        return st;
    st = ParseHeader(buf, want, h);
    if (st != 0)
        return st;
    // At 100 with limit 110, a 2-byte header declaring 9 content bytes fails (9 > 8). headerSize
    // <= want <= limit - at, so the subtraction cannot wrap.
    if (!h.indefinite && h.length > limit - at - h.headerSize)
        return ZUR_E_CORRUPT;
    // Up to 16 bytes were read, so the position is brought back to just after the header.
    return Seek(at + h.headerSize);
}

// Mirrors IndefiniteContentLength on the file. length is the offset of the top-level 00 00 from
// begin. A limit reached first gives m_ended from ReadHeader. The position returns to begin in
// every case, and an error from the walk takes precedence over one from that seek.
int FileCursor::MeasureIndefinite(uint64_t limit, uint64_t& length) {
    const uint64_t begin = m_pos;
    int depth = 0;
    int st = 0;
    for (;;) {
        const uint64_t at = m_pos;
        Header inner;
        st = ReadHeader(inner, limit);
        if (st != 0)
            break;
        if (inner.IsEndOfContents()) {
            if (depth == 0) {
                length = at - begin;
                break;
            }
            --depth;
            continue;
        }
        if (inner.indefinite) {
            if (++depth > kMaxDepth) {
                st = ZUR_E_CORRUPT;
                break;
            }
            continue;
        }
        st = Seek(m_pos + inner.length);
        if (st != 0)
            break;
    }
    const int back = Seek(begin);
    return st != 0 ? st : back;
}

// The position advances by two even when the octets are not 00 00.
int FileCursor::ReadEndOfContents(uint64_t limit) {
    limit = Clip(limit);
    if (m_pos > limit || limit - m_pos < kEndOfContentsSize)
        return m_ended;
    BYTE eoc[kEndOfContentsSize];
    const int st = Read(eoc, sizeof eoc);
    if (st != 0)
        return st;
    return eoc[0] == 0 && eoc[1] == 0 ? 0 : ZUR_E_CORRUPT;
}

// Both tests come before resize, so nothing is allocated for a size beyond the limit or 4 GiB - 1.
// A zero size leaves out empty without a read.
int FileCursor::ReadContent(uint64_t size, uint64_t limit, std::vector<BYTE>& out) {
    limit = Clip(limit);
    if (m_pos > limit || size > limit - m_pos)
        return m_ended;
    if (size > std::numeric_limits<uint32_t>::max())
        return ZUR_E_RANGE;
    out.resize(static_cast<size_t>(size));
    return size == 0 ? 0 : Read(out.data(), static_cast<size_t>(size));
}

// The walk must finish exactly at end: trailing bytes, or a level that reads past it, give
// ZUR_E_CORRUPT.
int FileCursor::Segments(uint64_t begin, uint64_t end, const SegmentFn& fn) {
    if (end > m_size || begin > end)
        return ZUR_E_RANGE;
    int st = Seek(begin);
    if (st != 0)
        return st;
    st = SegmentsAt(end, 0, false, fn);
    if (st == 0 && m_pos != end)
        return ZUR_E_CORRUPT;
    return st;
}

// untilEoc marks an indefinite level, which must meet its 00 00 before end, else the final return
// reports ZUR_E_CORRUPT. An indefinite level is bounded only by the enclosing end. A definite
// level gets its own inner end and must fill it exactly.
int FileCursor::SegmentsAt(uint64_t end, int depth, bool untilEoc, const SegmentFn& fn) {
    if (depth > kMaxDepth)
        return ZUR_E_CORRUPT;
    while (m_pos < end) {
        Header h;
        int st = ReadHeader(h, end);
        if (st != 0)
            return st;
        if (h.IsEndOfContents()) {
            // Closes an indefinite level; at the top it must be the last thing in the range.
            if (!untilEoc && m_pos != end)
                return ZUR_E_CORRUPT;
            return 0;
        }
        if (h.tag != ASNT_TAG_OCTET_STRING || h.cls != ASNT_CLASS_UNIVERSAL)
            return ZUR_E_BADTAG;
        if (!h.constructed) {
            const uint64_t at = m_pos;
            // fn receives absolute offsets, and the seek afterwards is needed because fn may move
            // the position. For 04 02 AA BB 00 00 at [10, 16): fn(12, 2), seek to 14, then the 00
            // 00 end the walk at 16.
            st = fn(at, h.length);
            if (st == 0)
                st = Seek(at + h.length);
        } else if (h.indefinite) {
            st = SegmentsAt(end, depth + 1, true, fn);
        } else {
            const uint64_t innerEnd = m_pos + h.length;
            st = SegmentsAt(innerEnd, depth + 1, false, fn);
            if (st == 0 && m_pos != innerEnd)
                st = ZUR_E_CORRUPT;
        }
        if (st != 0)
            return st;
    }
    return untilEoc ? ZUR_E_CORRUPT : 0;
}

}  // namespace ber
}  // namespace tarnic
