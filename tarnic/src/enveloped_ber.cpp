// Bounded BER reading and DER header writing (internal to tarnic).
#include "enveloped_ber.h"

#include <zurkit/errors.h>

#include <cstdio>

namespace tarnic {
namespace ber {

namespace {

// Cap on decoded lengths: the check in the long-form loop keeps every parsed length below 2^62, so
// adding it to a header size or position cannot wrap a uint64_t.
constexpr uint64_t kMaxLength = uint64_t(1) << 62;

}  // namespace

void Fail(int status) { throw XZURStatus(status, "tarnic::EnvelopedData", true); }

// Decodes one identifier-and-length header from at most avail octets into h, resetting it first,
// and returns 0 or a status code. For example, 30 82 01 00 gives cls 0, constructed, tag 16,
// length 256 and size 4. High tag numbers (low bits 1F) are read as base-128 groups while the top
// bit is set. Tags over 32 bits are rejected.
int ParseHeader(const BYTE* p, uint64_t avail, Header& h) {
    h = Header();
    if (p == nullptr || avail < 2) return kStatusCorrupt;
    uint64_t i = 0;
    const BYTE id = p[i++];
    h.cls = id & 0xC0;
    h.constructed = (id & 0x20) != 0;
    h.tag = id & 0x1F;
    if (h.tag == 0x1F) {
        uint64_t tag = 0;
        for (;;) {
            if (i >= avail) return kStatusBadTag;
            const BYTE b = p[i++];
            tag = (tag << 7) | (b & 0x7F);
            if (tag > 0xFFFFFFFFu) return kStatusBadTag;
            if ((b & 0x80) == 0) break;
        }
        h.tag = static_cast<DWORD>(tag);
    }
    if (i >= avail) return kStatusCorrupt;
    const BYTE first = p[i++];
    if (first < 0x80) {
        h.length = first;
    } else if (first == 0x80) {
        // Indefinite length (0x80) is accepted only on constructed elements.
        if (!h.constructed) return kStatusCorrupt;
        h.indefinite = true;
    } else {
        const unsigned n = first & 0x7F;
        if (n > 8 || avail - i < n) return kStatusCorrupt;
        uint64_t len = 0;
        for (unsigned k = 0; k < n; ++k) {
            // Checking before the shift keeps len below 2^54 ahead of each new octet, so the
            // result stays under kMaxLength.
            if (len >= (kMaxLength >> 8)) return kStatusCorrupt;
            len = (len << 8) | p[i++];
        }
        h.length = len;
    }
    // size counts only the header octets consumed, not the content.
    h.size = static_cast<uint32_t>(i);
    return 0;
}

// p points just past an indefinite header. length receives the content length up to, but not
// including, the end-of-contents header that closes it.
int IndefiniteContentLength(const BYTE* p, uint64_t avail, uint64_t& length) {
    // Walks the nested elements; each indefinite one opens a level that its end-of-contents
    // octets close. The content ends where the level of the outer element is closed.
    uint64_t pos = 0;
    int depth = 0;
    for (;;) {
        Header h;
        const int st = ParseHeader(p + pos, avail - pos, h);
        if (st != 0) return st;
        if (h.IsEndOfContents()) {
            if (depth == 0) {
                length = pos;
                return 0;
            }
            --depth;
            pos += h.size;
            continue;
        }
        pos += h.size;
        if (h.indefinite) {
            if (++depth > kMaxDepth) return kStatusCorrupt;
            continue;
        }
        // Definite elements are skipped whole after checking that their content fits in what is
        // left.
        if (h.length > avail - pos) return kStatusCorrupt;
        pos += h.length;
    }
}

int ElementSize(const BYTE* p, uint64_t avail, uint64_t& size, Header* header) {
    Header h;
    int st = ParseHeader(p, avail, h);
    if (st != 0) return st;
    if (header != nullptr) *header = h;
    if (h.indefinite) {
        uint64_t len = 0;
        st = IndefiniteContentLength(p + h.size, avail - h.size, len);
        if (st != 0) return st;
        // The closing end-of-contents header is counted as 2 octets. For example, 30 80, then 5
        // content octets, then 00 00 gives 2 + 5 + 2 = 9.
        size = h.size + len + 2;
        return 0;
    }
    if (h.length > avail - h.size) return kStatusCorrupt;
    size = h.size + h.length;
    return 0;
}

// Predicts how many octets EncodeHeader emits. For example, tag 31 with length 300 gives 1 + 1 tag
// group + 1 + 2 length octets = 5.
uint32_t HeaderSize(DWORD tag, uint64_t length) {
    uint32_t n = 1;
    if (tag >= 31) {
        for (DWORD t = tag; t != 0; t >>= 7) ++n;
    }
    n += 1;
    if (length >= 0x80) {
        for (uint64_t l = length; l != 0; l >>= 8) ++n;
    }
    return n;
}

std::vector<BYTE> EncodeHeader(BYTE cls, bool constructed, DWORD tag, uint64_t length) {
    std::vector<BYTE> out;
    const BYTE id = static_cast<BYTE>(cls | (constructed ? 0x20 : 0));
    if (tag < 31) {
        out.push_back(static_cast<BYTE>(id | tag));
    } else {
        out.push_back(static_cast<BYTE>(id | 0x1F));
        BYTE groups[5];
        int n = 0;
        // Groups are gathered least-significant first and emitted in reverse. Every group but the
        // last carries the 0x80 continuation bit. Five groups cover 35 bits.
        for (DWORD t = tag; t != 0; t >>= 7) groups[n++] = static_cast<BYTE>(t & 0x7F);
        while (n > 1) out.push_back(static_cast<BYTE>(groups[--n] | 0x80));
        out.push_back(groups[0]);
    }
    if (length < 0x80) {
        out.push_back(static_cast<BYTE>(length));
    } else {
        BYTE octets[8];
        int n = 0;
        for (uint64_t l = length; l != 0; l >>= 8) octets[n++] = static_cast<BYTE>(l & 0xFF);
        // Long form: 0x80 plus the count of length octets, followed by the octets big-endian.
        out.push_back(static_cast<BYTE>(0x80 | n));
        while (n > 0) out.push_back(octets[--n]);
    }
    return out;
}

// The file length is cached once. Every later read is clipped to it, as well as to the caller's
// limit.
FileReader::FileReader(const CZURFile& file) : m_file(file), m_length(0) {
    if (!m_file.IsOpen()) Fail(117);
    const long len = m_file.GetLength();
    if (len < 0) Fail(kStatusShortRead);
    m_length = static_cast<uint64_t>(len);
}

uint64_t FileReader::Position() {
    const long pos = m_file.Tell();
    if (pos < 0) Fail(kStatusShortRead);
    return static_cast<uint64_t>(pos);
}

void FileReader::Seek(uint64_t pos) {
    if (pos > m_length) Fail(kStatusOutOfRange);
    if (m_file.Seek(static_cast<long>(pos), SEEK_SET) != 0) Fail(kStatusShortRead);
}

void FileReader::Read(void* buf, size_t n, uint64_t limit) {
    if (n == 0) return;
    const uint64_t pos = Position();
    if (limit > m_length) limit = m_length;
    // The whole range is checked before anything is read, so a request past limit fails without
    // moving the file position.
    if (pos > limit || n > limit - pos) Fail(kStatusShortRead);
    BYTE* out = static_cast<BYTE*>(buf);
    while (n > 0) {
        // Large reads are split into chunks of at most 2^30 octets, so each fits the unsigned
        // count passed to Read.
        const unsigned chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
        const unsigned got = m_file.Read(out, chunk);
        if (got != chunk) Fail(kStatusShortRead);
        out += got;
        n -= got;
    }
}

Header FileReader::ReadHeader(uint64_t limit) {
    // Identifier and length octets are at most 1 + 5 + 1 + 8 octets.
    BYTE buf[16];
    const uint64_t pos = Position();
    if (limit > m_length) limit = m_length;
    if (pos >= limit) Fail(kStatusShortRead);
    // Up to 16 octets are read, fewer near limit. The seek below then moves back to just past the
    // header, leaving the position at the content start.
    const uint64_t avail = limit - pos < sizeof buf ? limit - pos : sizeof buf;
    Read(buf, static_cast<size_t>(avail), limit);
    Header h;
    const int st = ParseHeader(buf, avail, h);
    if (st != 0) Fail(st);
    // For definite lengths, this makes sure the content ends at or before limit.
    if (!h.indefinite && h.length > limit - pos - h.size) Fail(kStatusCorrupt);
    Seek(pos + h.size);
    return h;
}

// Must be called at the start of an indefinite element's content. It returns that content's
// length, excluding its end-of-contents, and seeks back to start. The caller can then read the
// content and call ReadEndOfContents.
uint64_t FileReader::MeasureIndefinite(uint64_t limit) {
    const uint64_t start = Position();
    int depth = 0;
    for (;;) {
        const uint64_t at = Position();
        const Header h = ReadHeader(limit);
        if (h.IsEndOfContents()) {
            if (depth == 0) {
                Seek(start);
                return at - start;
            }
            --depth;
            continue;
        }
        if (h.indefinite) {
            if (++depth > kMaxDepth) Fail(kStatusCorrupt);
            continue;
        }
        // ReadHeader left the position at the content start, so this skips the definite element.
        Seek(Position() + h.length);
    }
}

void FileReader::ReadEndOfContents(uint64_t limit) {
    BYTE eoc[2];
    Read(eoc, 2, limit);
    if (eoc[0] != 0 || eoc[1] != 0) Fail(kStatusCorrupt);
}

std::vector<BYTE> FileReader::ReadContent(uint64_t n, uint64_t limit) {
    const uint64_t pos = Position();
    if (limit > m_length) limit = m_length;
    if (pos > limit || n > limit - pos) Fail(kStatusShortRead);
    // The length is capped at 32 bits before allocating, after the range check against limit.
    if (n > 0xFFFFFFFFu) Fail(kStatusOutOfRange);
    std::vector<BYTE> out(static_cast<size_t>(n));
    Read(out.data(), out.size(), limit);
    return out;
}

}  // namespace ber
}  // namespace tarnic
