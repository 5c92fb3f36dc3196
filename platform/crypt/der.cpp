// The DER codec of the CryptoAPI stand-in (see der.h).
#include "der.h"

#include <cstdint>

namespace der {

namespace {

// Length octets beyond this count are refused, as is the value 0xFFFFFFFF, which the toolkit
// keeps for indefinite lengths.
const size_t kMaxLengthOctets = 4;
const uint64_t kLengthLimit = 0xFFFFFFFFu;

}  // namespace

// Parses one TLV header at p and points e into the caller's buffer without copying. For example,
// 30 82 01 00 gives two length octets, so length 256, header 4 and total 260. Returns 0,
// CRYPT_E_ASN1_EOD when the bytes run out, or CRYPT_E_ASN1_CORRUPT when they are malformed.
DWORD Read(const BYTE* p, size_t n, Element& e) {
    e = Element();
    if (p == nullptr || n < 2) return CRYPT_E_ASN1_EOD;
    size_t i = 0;
    const BYTE first = p[i++];
    DWORD number = first & 0x1F;
    if (number == 0x1F) {
        number = 0;
        for (;;) {
            if (i >= n) return CRYPT_E_ASN1_EOD;
            // The check runs before the shift, so a high-tag number whose next seven bits would
            // overflow 32 bits is refused.
            if (number > (0xFFFFFFFFu >> 7)) return CRYPT_E_ASN1_CORRUPT;  // beyond 32 bits
            const BYTE b = p[i++];
            number = (number << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
    }
    if (i >= n) return CRYPT_E_ASN1_EOD;
    const BYTE lead = p[i++];
    uint64_t length = lead;
    if (lead & 0x80) {
        const size_t count = lead & 0x7F;
        if (count == 0 || count > kMaxLengthOctets) return CRYPT_E_ASN1_CORRUPT;
        // i is at most n here, so n - i cannot wrap.
        if (n - i < count) return CRYPT_E_ASN1_EOD;
        length = 0;
        for (size_t k = 0; k < count; ++k) length = (length << 8) | p[i++];
        if (length >= kLengthLimit) return CRYPT_E_ASN1_CORRUPT;
    }
    // A declared length longer than the remaining bytes counts as truncation, not corruption.
    if (length > n - i) return CRYPT_E_ASN1_EOD;
    e.identifier = first;
    e.cls = first & 0xC0;
    e.constructed = (first & 0x20) != 0;
    e.number = number;
    e.start = p;
    e.header = i;
    e.content = p + i;
    e.length = static_cast<size_t>(length);
    e.total = i + e.length;
    return 0;
}

// The element must fill all n bytes; any trailing byte makes the input corrupt.
DWORD ReadWhole(const BYTE* p, size_t n, Element& e) {
    const DWORD err = Read(p, n, e);
    if (err != 0) return err;
    return e.total == n ? 0 : CRYPT_E_ASN1_CORRUPT;
}

// Steps p past one element, so callers can walk a constructed element's content up to end. On
// failure p is left where it was.
bool Next(const BYTE*& p, const BYTE* end, Element& e) {
    if (p == nullptr || end < p || Read(p, static_cast<size_t>(end - p), e) != 0) return false;
    p += e.total;
    return true;
}

// Long form writes the minimal big-endian octets. For example, 300 (0x012C) becomes 82 01 2C.
void AppendHeader(std::vector<BYTE>& out, BYTE identifier, size_t length) {
    out.push_back(identifier);
    if (length < 0x80) {
        out.push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE octets[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8) octets[count++] = static_cast<BYTE>(v & 0xFF);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out.push_back(octets[--count]);
}

void Append(std::vector<BYTE>& out, BYTE identifier, const BYTE* content, size_t length) {
    AppendHeader(out, identifier, length);
    if (length != 0) out.insert(out.end(), content, content + length);
}

std::vector<BYTE> EncodeOid(const std::string& dotted) {
    std::vector<uint64_t> arcs;
    uint64_t arc = 0;
    bool digits = false;
    // The loop runs one step past the end with a '.' so that the last arc is flushed. Empty arcs,
    // a trailing dot and any other character all return an empty vector.
    for (size_t i = 0; i <= dotted.size(); ++i) {
        const char c = i < dotted.size() ? dotted[i] : '.';
        if (c >= '0' && c <= '9') {
            const uint64_t d = static_cast<uint64_t>(c - '0');
            if (arc > (UINT64_MAX - d) / 10) return {};
            arc = arc * 10 + d;
            digits = true;
        } else if (c == '.' && digits) {
            arcs.push_back(arc);
            arc = 0;
            digits = false;
        } else {
            return {};
        }
    }
    // The first two arcs share one subidentifier, arcs[0] * 40 + arcs[1]. The last test keeps that
    // sum from overflowing.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > UINT64_MAX - 80) return {};
    std::vector<BYTE> content;
    for (size_t k = 1; k < arcs.size(); ++k) {
        // For example, "1.2.840" gives 42 (2A), then 840 (0x348) as 86 48, so the output is 06 03
        // 2A 86 48.
        const uint64_t value = k == 1 ? arcs[0] * 40 + arcs[1] : arcs[k];
        BYTE groups[10];
        size_t count = 0;
        uint64_t v = value;
        do {
            groups[count++] = static_cast<BYTE>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (count > 1) content.push_back(static_cast<BYTE>(groups[--count] | 0x80));
        content.push_back(groups[0]);
    }
    std::vector<BYTE> out;
    Append(out, 0x06, content);
    return out;
}

bool OidText(const BYTE* p, size_t n, std::string& out) {
    out.clear();
    if (p == nullptr || n == 0) return false;
    bool first = true;
    uint64_t arc = 0;
    int octets = 0;
    for (size_t i = 0; i < n; ++i) {
        // A subidentifier may not start with 0x80. At most nine octets give 63 bits, so the shift
        // cannot overflow.
        if (octets == 0 && p[i] == 0x80) return false;  // not minimal
        if (++octets > 9) return false;                   // beyond 63 bits
        arc = (arc << 7) | (p[i] & 0x7F);
        if (p[i] & 0x80) continue;
        if (first) {
            // The first subidentifier splits back into two arcs. For example, 42 gives "1.2", and
            // anything from 80 up gives "2." followed by the rest.
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
        octets = 0;
    }
    // A final octet with the continuation bit still set leaves an unfinished arc.
    if (octets != 0) {
        out.clear();
        return false;
    }
    return true;
}

std::string DecodeOid(const BYTE* p, size_t n) {
    Element e;
    std::string text;
    // Trailing bytes, an element failing Is(0x06), or content that OidText refuses all yield an
    // empty string.
    if (ReadWhole(p, n, e) != 0 || !e.Is(0x06) || !OidText(e.content, e.length, text)) return {};
    return text;
}

}  // namespace der
