/*
 * Implements the asnt BER layer: parsing headers, measuring indefinite-length content, and
 * converting between encoded content and the library's value forms. ParseHeader is the entry for
 * all header reads and folds the internal truncation codes into public statuses; ElementExtent and
 * MeasureIndefinite build on it to find where elements end. ASNTGetValue decodes content by tag:
 * integers are reversed to little-endian, object identifiers become dotted text, and times become
 * 8-byte little-endian tick counts. ASNTPutValue does the reverse and writes identifier, length
 * and content into one buffer.
 */
#include <asnt/tlv.h>

#include "internal.h"
#include "wire.h"

#include <zurkit/errors.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace asnt_internal;

namespace asnt_internal {

namespace {

// Fills h from the identifier and length octets at data. The internal codes kTruncated and
// kTruncatedTag report input that ends early, so MeasureIndefinite can tell running out of buffer
// apart from malformed data. Example: 30 82 01 00 gives a constructed tag 16 with length 256 and
// headerLength 4.
int ParseHeaderImpl(const BYTE* data, DWORD size, Header& h) {
    // h is reset first, so no field of an earlier parse survives.
    h = Header{};
    if (!data || size < 2)
        return kTruncated;
    DWORD pos = 0;
    const BYTE first = data[pos++];
    h.info.bClass = first & 0xC0;
    h.info.bConstructed = first & 0x20;
    DWORD tag = first & 0x1F;
    if (tag == 31) {
        tag = 0;
        for (;;) {
            if (pos >= size)
                return kTruncatedTag;
            const BYTE b = data[pos++];
            if (tag > (0xFFFFFFFFu >> 7))
                return ZUR_E_BADTAG;  // beyond 32 bits
            tag = tag << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
    }
    h.info.dwTag = tag;
    if (pos >= size)
        return kTruncated;
    const BYTE l = data[pos++];
    DWORD length;
    if (l < 0x80) {
        length = l;
    } else if (l == 0x80) {
        h.indefiniteForm = true;
        if (h.info.bConstructed) {
            length = ASNT_LENGTH_INDEFINITE;
        } else {
            // Tolerated primitive form: the content runs up to the first pair of zero octets.
            DWORD i = pos;
            // Example: the primitive 04 80 41 42 00 00 gives length 2 with indefiniteForm set, so
            // extents add the two closing octets.
            while (i + 1 < size && !(data[i] == 0 && data[i + 1] == 0))
                ++i;
            if (i + 1 >= size)
                return kTruncated;
            length = i - pos;
        }
    } else {
        const DWORD n = l & 0x7F;
        // Up to eight length octets are read, so values beyond 32 bits get a range error. More
        // than eight octets is corrupt.
        if (n > 8)
            return ZUR_E_CORRUPT;
        if (n > size - pos)
            return kTruncated;
        unsigned long long v = 0;
        for (DWORD i = 0; i < n; ++i)
            v = v << 8 | data[pos++];
        if (v >= ASNT_LENGTH_INDEFINITE)
            return ZUR_E_RANGE;  // beyond what a 32-bit length holds
        // Five to eight octets that hold a value below the marker carry leading zero octets and
        // are refused.
        if (n > 4)
            return ZUR_E_CORRUPT;
        length = static_cast<DWORD>(v);
    }
    h.info.dwLength = length;
    h.info.pbContent = data + pos;
    h.headerLength = pos;
    return 0;
}

}  // namespace

// Public wrapper. It clears h on any failure and maps the internal codes: a tag cut off early
// becomes ZUR_E_BADTAG, and any other shortfall becomes ZUR_E_CORRUPT.
int ParseHeader(const BYTE* data, DWORD size, Header& h) {
    int status = ParseHeaderImpl(data, size, h);
    if (status != 0)
        h = Header{};
    if (status == kTruncatedTag)
        status = ZUR_E_BADTAG;  // no last tag octet within the buffer
    else if (status == kTruncated)
        status = ZUR_E_CORRUPT;
    return status;
}

// Returns how many content bytes, closing octets included, belong to an indefinite element, and
// sets closed when the closing pair was found. Primitive content ends at the first pair of zero
// octets. Constructed content is walked element by element, with depth counting nested indefinite
// elements, so only a pair at depth 0 closes it. Running out of buffer returns size, with closed
// false and status 0. Example: 02 01 05 00 00 returns 5.
DWORD MeasureIndefinite(const BYTE* content, DWORD size, bool constructed, bool& closed,
                        int& status) {
    closed = false;
    status = 0;
    if (!content)
        return 0;
    if (!constructed) {
        for (DWORD i = 0; i + 1 < size; ++i) {
            if (content[i] == 0 && content[i + 1] == 0) {
                closed = true;
                return i + 2;
            }
        }
        return size;
    }
    DWORD pos = 0;
    DWORD depth = 0;
    while (pos < size) {
        if (size - pos >= 2 && content[pos] == 0 && content[pos + 1] == 0) {
            pos += 2;
            if (depth == 0) {
                closed = true;
                return pos;
            }
            --depth;
            continue;
        }
        Header h;
        const int s = ParseHeaderImpl(content + pos, size - pos, h);
        if (s == kTruncated || s == kTruncatedTag)
            return size;  // the walk reached the end of the buffer
        // A malformed header sets the status and returns the position reached.
        if (s != 0) {
            status = s;
            return pos;
        }
        // A nested indefinite element adds one level. Its children are walked in place, and its
        // own closing pair later lowers depth.
        if (h.info.dwLength == ASNT_LENGTH_INDEFINITE) {
            ++depth;
            pos += h.headerLength;
            continue;
        }
        // Primitive indefinite-form elements count their closing pair too, since ParseHeaderImpl
        // left it out of their length.
        const unsigned long long extent = static_cast<unsigned long long>(h.headerLength) +
                                          h.info.dwLength + (h.indefiniteForm ? 2 : 0);
        if (extent > size - pos)
            return size;  // content beyond the buffer: the end is reached
        pos += static_cast<DWORD>(extent);
    }
    return pos;
}

// Gives the total size of the element whose header h was parsed from data: header, content and any
// closing octets. An indefinite element that is not closed within size, or a definite one that
// runs past size, fails with ZUR_E_CORRUPT and gives 0.
DWORD ElementExtent(const BYTE* data, DWORD size, const Header& h, int& status) {
    status = 0;
    if (h.info.dwLength == ASNT_LENGTH_INDEFINITE) {
        bool closed = false;
        int s = 0;
        const DWORD n = MeasureIndefinite(data + h.headerLength, size - h.headerLength, true,
                                          closed, s);
        if (s != 0 || !closed) {
            status = s != 0 ? s : ZUR_E_CORRUPT;
            return 0;
        }
        return h.headerLength + n;
    }
    const unsigned long long extent = static_cast<unsigned long long>(h.headerLength) +
                                      h.info.dwLength + (h.indefiniteForm ? 2 : 0);
    if (extent > size) {
        status = ZUR_E_CORRUPT;
        return 0;
    }
    return static_cast<DWORD>(extent);
}

}  // namespace asnt_internal

// ---------------------------------------------------------------------------------------------
// Headers

int ASNTGetStructInfo(ASNT_ASN_STRUCT_INFO* info, const BYTE* data, DWORD size) {
    if (!info)
        return ZUR_E_CORRUPT;
    Header h;
    // On failure info receives the cleared header, since ParseHeader resets h.
    const int status = ParseHeader(data, size, h);
    *info = h.info;
    return status;
}

// Raises when err is null. Otherwise the status is stored, even when it is 0.
DWORD ASNTGetIndefiniteLength(const BYTE* content, DWORD size, bool constructed, int* err) {
    bool closed = false;
    int status = 0;
    const DWORD n = MeasureIndefinite(content, size, constructed, closed, status);
    if (err)
        *err = status;
    else if (status != 0)
        Raise(status, "ASNTGetIndefiniteLength");
    return n;
}

// ---------------------------------------------------------------------------------------------
// Object identifiers

namespace {

// A non-negative integer of any size in base 10^9 limbs, least significant first.
typedef std::vector<uint32_t> BigNum;
// Limb base. A limb times 128 or 10, plus the carry, stays well within 64 bits.
const uint32_t kLimb = 1000000000u;

// Computes n = n * mul + add. An empty n stands for zero and gains limbs only as the carry
// requires.
void BigMulAdd(BigNum& n, uint32_t mul, uint32_t add) {
    unsigned long long carry = add;
    for (uint32_t& limb : n) {
        const unsigned long long v = static_cast<unsigned long long>(limb) * mul + carry;
        limb = static_cast<uint32_t>(v % kLimb);
        carry = v / kLimb;
    }
    while (carry) {
        n.push_back(static_cast<uint32_t>(carry % kLimb));
        carry /= kLimb;
    }
}

// n -= v for n >= v.
void BigSubSmall(BigNum& n, uint32_t v) {
    unsigned long long borrow = v;
    for (size_t i = 0; i < n.size() && borrow; ++i) {
        if (n[i] >= borrow) {
            n[i] -= static_cast<uint32_t>(borrow);
            borrow = 0;
        } else {
            n[i] = static_cast<uint32_t>(n[i] + kLimb - borrow);
            borrow = 1;
        }
    }
    // Drops high zero limbs but keeps at least one limb.
    while (n.size() > 1 && n.back() == 0)
        n.pop_back();
}

// Divides by d, returning the remainder.
uint32_t BigDivSmall(BigNum& n, uint32_t d) {
    unsigned long long rem = 0;
    for (size_t i = n.size(); i-- > 0;) {
        const unsigned long long v = rem * kLimb + n[i];
        n[i] = static_cast<uint32_t>(v / d);
        rem = v % d;
    }
    // High zero limbs are dropped, so a quotient of zero becomes empty, which ends the loop in
    // AppendBase128.
    while (!n.empty() && n.back() == 0)
        n.pop_back();
    return static_cast<uint32_t>(rem);
}

// True when n is below a small v, with an empty n counting as zero. A number of several limbs is
// at least kLimb.
bool BigLess(const BigNum& n, uint32_t v) {
    return n.empty() || (n.size() == 1 && n[0] < v);
}

// The top limb is printed plainly and the others zero-padded to nine digits. Example: the limbs
// {5, 12} print 12000000005.
void BigAppendDecimal(const BigNum& n, std::string& out) {
    if (n.empty()) {
        out += '0';
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", n.back());
    out += buf;
    for (size_t i = n.size() - 1; i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%09u", n[i]);
        out += buf;
    }
}

// No subidentifier of more octets is decoded: it would only serve to make the decoder slow.
const DWORD kMaxSubidOctets = 64;

// Converts OID content to dotted decimal. Each subidentifier is gathered in base 128 into a
// BigNum, so arcs of any size print exactly. Example: 2A 86 48 gives 42, read as 1.2, then
// 6*128+72 = 840, so the text is 1.2.840. On a bad subidentifier, the text decoded so far is still
// stored and ZUR_E_CORRUPT is returned.
int DecodeOid(const BYTE* c, DWORD len, IdentObj& result) {
    std::string text;
    DWORD pos = 0;
    bool first = true;
    int status = 0;
    while (pos < len) {
        const DWORD start = pos;
        while (pos < len && (c[pos] & 0x80))
            ++pos;
        // A final octet that still has bit 8 set leaves the subidentifier unterminated.
        if (pos == len || pos - start + 1 > kMaxSubidOctets) {
            status = ZUR_E_CORRUPT;
            break;
        }
        ++pos;
        BigNum v;
        for (DWORD i = start; i < pos; ++i)
            BigMulAdd(v, 128, c[i] & 0x7F);
        if (first) {
            // The first subidentifier holds two arcs: 40 * X + Y, X at most 2.
            if (BigLess(v, 40)) {
                text += "0.";
            } else if (BigLess(v, 80)) {
                text += "1.";
                BigSubSmall(v, 40);
            } else {
                text += "2.";
                BigSubSmall(v, 80);
            }
            first = false;
        } else {
            text += '.';
        }
        BigAppendDecimal(v, text);
    }
    result.Assign(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
    return status;
}

// Base-128 octets of n, most significant group first, bit 8 on all but the last.
void AppendBase128(BigNum n, std::vector<BYTE>& out) {
    // Groups are produced least significant first and written out in reverse. 1024 groups cover
    // any arc within kMaxArcDigits.
    BYTE groups[1024];
    size_t count = 0;
    do {
        groups[count++] = static_cast<BYTE>(BigDivSmall(n, 128));
    } while (!n.empty() && count < sizeof groups);
    while (count > 0) {
        --count;
        out.push_back(static_cast<BYTE>(groups[count] | (count ? 0x80 : 0)));
    }
}

// The longest OID content EncodeOid accepts.
const size_t kMaxOidContent = 260;
// Decimal digits of an arc that could still fit in kMaxOidContent octets.
const size_t kMaxArcDigits = 640;

// Parses dotted decimal text, which ends at size or at a zero byte, into OID content. It returns
// false on bad syntax, a first arc above 2, a second arc of 40 or more under arcs 0 and 1, or
// content longer than kMaxOidContent. Example: 1.2.840 gives 2A 86 48.
bool EncodeOid(const BYTE* text, DWORD size, std::vector<BYTE>& content) {
    std::vector<BigNum> arcs;
    DWORD pos = 0;
    const auto end = [&](DWORD p) { return p >= size || text[p] == 0; };
    for (;;) {
        BigNum arc;
        size_t digits = 0;
        const DWORD start = pos;
        while (!end(pos) && text[pos] >= '0' && text[pos] <= '9') {
            // Leading zeros do not count toward the digit limit.
            if (digits || text[pos] != '0')
                ++digits;
            if (digits > kMaxArcDigits)
                return false;
            BigMulAdd(arc, 10, static_cast<uint32_t>(text[pos] - '0'));
            ++pos;
        }
        if (pos == start || (!end(pos) && text[pos] != '.'))
            return false;  // an empty arc, or a character that is no digit
        // A zero arc stays empty, which BigLess and the read of arcs[0] below treat as zero.
        while (!arc.empty() && arc.back() == 0)
            arc.pop_back();
        arcs.push_back(arc);
        if (end(pos))
            break;
        ++pos;  // the dot
    }
    if (arcs.size() < 2 || !BigLess(arcs[0], 3) || (BigLess(arcs[0], 2) && !BigLess(arcs[1], 40)))
        return false;
    BigNum first = arcs[1];
    // The first subidentifier is 40 * X + Y. Example: 2.999 gives 1079.
    BigMulAdd(first, 1, arcs[0].empty() ? 0 : arcs[0][0] * 40);
    AppendBase128(first, content);
    // Stops adding arcs once the limit is passed, so oversized input does no further work.
    for (size_t i = 2; i < arcs.size() && content.size() <= kMaxOidContent; ++i)
        AppendBase128(arcs[i], content);
    return content.size() <= kMaxOidContent;
}

// ---------------------------------------------------------------------------------------------
// Times

bool Digits(const BYTE* s, DWORD from, DWORD count, DWORD len) {
    // True when count ASCII digits start at from within len.
    if (from + count > len)
        return false;
    for (DWORD i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Callers check the characters with Digits first.
int Num(const BYTE* s, DWORD from, DWORD count) {
    int v = 0;
    for (DWORD i = from; i < from + count; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// Applies a zone offset of hours and minutes: subtracted for '+', added for '-'.
bool ApplyOffset(uint64_t& ft, char sign, int hours, int minutes) {
    if (hours > 23 || minutes > 59)
        return false;
    // Example: +0130 removes 5400 seconds' worth of ticks, turning a local 12:00 into 10:30 UTC.
    const uint64_t off =
        static_cast<uint64_t>(hours * 60 + minutes) * 60u * asnt_internal::kTicksPerSecond;
    if (sign == '+') {
        if (ft < off)
            return false;
        ft -= off;
    } else {
        ft += off;
        // A sum with the top bit set is refused.
        if (ft >> 63)
            return false;
    }
    return true;
}

// Writes the tick count as 8 bytes, least significant first.
void StoreTime(IdentObj& result, uint64_t ft) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<BYTE>(ft >> (8 * i));
    result.Assign(b, 8);
}

// Accepts YYMMDDhhmm with optional ss, followed by Z or a four-digit offset, in 11 to 17 bytes.
// Two-digit years below 50 become 20xx and the others 19xx, so 49 reads as 2049 and 50 as 1950. On
// any error, result holds a zero time.
int DecodeUtcTime(const BYTE* s, DWORD n, IdentObj& result) {
    StoreTime(result, 0);
    if (n < 11 || n > 17 || !Digits(s, 0, 10, n))
        return ZUR_E_CORRUPT;
    TimeFields f{};
    const int yy = Num(s, 0, 2);
    f.year = yy < 50 ? 2000 + yy : 1900 + yy;
    f.month = Num(s, 2, 2);
    f.day = Num(s, 4, 2);
    f.hour = Num(s, 6, 2);
    f.minute = Num(s, 8, 2);
    DWORD pos = 10;
    if (s[10] != 'Z' && s[10] != '+' && s[10] != '-') {
        if (n < 13 || !Digits(s, 10, 2, n))
            return ZUR_E_CORRUPT;
        f.second = Num(s, 10, 2);
        pos = 12;
    }
    uint64_t ft = 0;
    // pos >= n means no zone follows the time fields.
    if (!FieldsToFileTime(f, ft) || pos >= n)
        return ZUR_E_CORRUPT;
    if (s[pos] == 'Z') {
        if (pos + 1 != n)
            return ZUR_E_CORRUPT;
    } else if (s[pos] == '+' || s[pos] == '-') {
        if (n - pos - 1 != 4 || !Digits(s, pos + 1, 4, n) ||
            !ApplyOffset(ft, static_cast<char>(s[pos]), Num(s, pos + 1, 2), Num(s, pos + 3, 2)))
            return ZUR_E_CORRUPT;
    } else {
        return ZUR_E_CORRUPT;
    }
    StoreTime(result, ft);
    return 0;
}

bool IsZoneOrFraction(BYTE c) {
    return c == '.' || c == ',' || c == 'Z' || c == '+' || c == '-';
}

// Reads YYYYMMDDhh with optional mm and ss, then an optional fraction after '.' or ',', then a
// required zone: Z, or an offset of hh or hhmm. A time without a zone returns ZUR_E_UNSUPPORTED.
int DecodeGeneralizedTime(const BYTE* s, DWORD n, IdentObj& result) {
    StoreTime(result, 0);
    if (n < 10 || !Digits(s, 0, 10, n))
        return ZUR_E_CORRUPT;
    TimeFields f{};
    f.year = Num(s, 0, 4);
    f.month = Num(s, 4, 2);
    f.day = Num(s, 6, 2);
    f.hour = Num(s, 8, 2);
    DWORD pos = 10;
    for (int* field : {&f.minute, &f.second}) {
        if (pos < n && !IsZoneOrFraction(s[pos])) {
            if (!Digits(s, pos, 2, n))
                return ZUR_E_CORRUPT;
            *field = Num(s, pos, 2);
            pos += 2;
        }
    }
    // A fraction of the hour, minute or second, exact in milliseconds, rounded half up.
    uint64_t fractionMs = 0;
    if (pos < n && (s[pos] == '.' || s[pos] == ',')) {
        const DWORD firstDigit = ++pos;
        uint64_t numerator = 0;
        uint64_t denominator = 1;
        while (pos < n && s[pos] != 'Z' && s[pos] != '+' && s[pos] != '-') {
            if (s[pos] < '0' || s[pos] > '9')
                return ZUR_E_CORRUPT;
            // Only the first eight fraction digits count; later ones are checked but ignored.
            if (pos - firstDigit < 8) {
                numerator = numerator * 10 + (s[pos] - '0');
                denominator *= 10;
            }
            ++pos;
        }
        if (pos == firstDigit)
            return ZUR_E_CORRUPT;
        uint64_t unitMs = 0;
        // The fraction's unit follows from where it starts: after hh at position 11, after mm at
        // 13, after ss at 15. Example: .5 after the hour adds 1800000 ms.
        if (firstDigit == 11)
            unitMs = 3600000;
        else if (firstDigit == 13)
            unitMs = 60000;
        else if (firstDigit == 15)
            unitMs = 1000;
        // Rounds half up. Example: .0005 of a second gives (5*1000*2 + 10000) / 20000 = 1 ms.
        fractionMs = (numerator * unitMs * 2 + denominator) / (2 * denominator);
    }
    uint64_t ft = 0;
    if (!FieldsToFileTime(f, ft))
        return ZUR_E_CORRUPT;
    // 10000 ticks make one millisecond.
    ft += fractionMs * 10000u;
    if (pos == n)
        return ZUR_E_UNSUPPORTED;  // a local time without zone
    if (s[pos] == 'Z') {
        if (pos + 1 != n)
            return ZUR_E_CORRUPT;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const DWORD rest = n - pos - 1;
        if ((rest != 2 && rest != 4) || !Digits(s, pos + 1, rest, n) ||
            !ApplyOffset(ft, static_cast<char>(s[pos]), Num(s, pos + 1, 2),
                         rest == 4 ? Num(s, pos + 3, 2) : 0))
            return ZUR_E_CORRUPT;
    } else {
        return ZUR_E_CORRUPT;
    }
    StoreTime(result, ft);
    return 0;
}

// Formats an 8-byte tick count as YYMMDDhhmmssZ or YYYYMMDDhhmmssZ, 13 or 15 characters, which
// matches the content lengths ASNTPutValue writes. Any part below a second is dropped, and years
// above 9999 fail.
bool EncodeTime(const BYTE* value, DWORD size, bool utc, std::vector<BYTE>& content) {
    if (!value || size != 8)
        return false;
    uint64_t ft = 0;
    for (int i = 7; i >= 0; --i)
        ft = ft << 8 | value[i];
    TimeFields f{};
    if (!FileTimeToFields(ft, f) || f.year > 9999)
        return false;
    char buf[32];
    if (utc)
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", f.year % 100, f.month, f.day,
                      f.hour, f.minute, f.second);
    else
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", f.year, f.month, f.day,
                      f.hour, f.minute, f.second);
    content.assign(buf, buf + std::strlen(buf));
    return true;
}

// The year of an 8-byte FILETIME value, 0 when it has none.
int YearOf(const BYTE* value, DWORD size) {
    if (!value || size != 8)
        return 0;
    uint64_t ft = 0;
    for (int i = 7; i >= 0; --i)
        ft = ft << 8 | value[i];
    TimeFields f{};
    return FileTimeToFields(ft, f) ? f.year : 0;
}

// True when p lies within data up to data + size, the end itself included, compared as integers.
bool InPtrRange(const BYTE* p, const BYTE* data, DWORD size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(data);
    return a >= b && a - b <= size;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

IdentObj ASNTGetValue(const ASNT_ASN_STRUCT_INFO& info, const BYTE* data, DWORD size, int* err) {
    // Decodes the content described by info into the library's value form. When data is given, the
    // content must lie inside it, and an indefinite length is measured from data with the closing
    // pair removed. Context-class content comes back as raw bytes.
    IdentObj result;
    int status = 0;
    const BYTE* c = info.pbContent;
    DWORD len = info.dwLength;
    if (len == ASNT_LENGTH_INDEFINITE) {
        bool closed = false;
        int s = 0;
        if (data && c && InPtrRange(c, data, size)) {
            const DWORD avail = size - static_cast<DWORD>(c - data);
            const DWORD n = MeasureIndefinite(c, avail, info.bConstructed != 0, closed, s);
            len = n - 2;
        }
        if (!closed || s != 0)
            status = s != 0 ? s : ZUR_E_CORRUPT;
    } else if (data && (!c || !InPtrRange(c, data, size) ||
                        len > size - static_cast<DWORD>(c - data))) {
        status = ZUR_E_CORRUPT;
    }
    // A non-empty content needs a pointer to read from.
    if (status == 0 && len != 0 && !c)
        status = ZUR_E_CORRUPT;
    if (status != 0) {
        if (err)
            *err = status;
        return result;
    }

    if (info.bClass == ASNT_CLASS_CONTEXT) {
        result.Assign(c, len);
    } else {
        switch (info.dwTag) {
        case ASNT_TAG_BOOLEAN: {
            if (len == 0) {
                status = ZUR_E_CORRUPT;
                break;
            }
            // A boolean becomes a 4-byte value, 1 for any non-zero first octet.
            const BYTE b[4] = {static_cast<BYTE>(c[0] != 0), 0, 0, 0};
            result.Assign(b, 4);
            break;
        }
        // Integers are reversed into little-endian order, so 01 00 becomes 00 01.
        case ASNT_TAG_INTEGER:
        case ASNT_TAG_ENUMERATED:
            result.Assign(c, len);
            for (DWORD i = 0; i < len / 2; ++i) {
                const BYTE t = result.pbData[i];
                result.pbData[i] = result.pbData[len - 1 - i];
                result.pbData[len - 1 - i] = t;
            }
            break;
        case ASNT_TAG_BIT_STRING:
        case ASNT_TAG_OCTET_STRING:
        case ASNT_TAG_UTF8_STRING:
        case ASNT_TAG_NUMERIC_STRING:
        case ASNT_TAG_PRINTABLE_STRING:
        case ASNT_TAG_T61_STRING:
        case ASNT_TAG_IA5_STRING:
        case ASNT_TAG_VISIBLE_STRING:
        case ASNT_TAG_BMP_STRING:
        case ASNT_TAG_SEQUENCE:
        case ASNT_TAG_SET:
            result.Assign(c, len);
            break;
        // NULL yields an empty value.
        case ASNT_TAG_NULL:
            break;
        case ASNT_TAG_OBJECT_IDENTIFIER:
            if (!c)
                status = ZUR_E_CORRUPT;
            else
                status = DecodeOid(c, len, result);
            break;
        case ASNT_TAG_UTC_TIME:
            status = DecodeUtcTime(c, len, result);
            break;
        case ASNT_TAG_GENERALIZED_TIME:
            status = DecodeGeneralizedTime(c, len, result);
            break;
        // Other universal tags are not decoded.
        default:
            status = ZUR_E_UNSUPPORTED;
            break;
        }
    }
    if (err)
        *err = status;
    return result;
}

// Encodes a value for info's class and tag and returns the whole element, or an empty IdentObj
// when the value cannot be encoded. A null value gives only the identifier and length; where the
// content size is known, such as 1 for a boolean or 13 and 15 for times, that size is still
// written.
IdentObj ASNTPutValue(const ASNT_ASN_STRUCT_INFO& info, const BYTE* value, DWORD size) {
    IdentObj result;
    DWORD tag = info.dwTag;
    std::vector<BYTE> content;
    unsigned long long contentLength = 0;
    bool copyValue = false;  // the content is the value's bytes as they are

    if (info.bClass == ASNT_CLASS_CONTEXT) {
        copyValue = true;
    } else {
        switch (tag) {
        case ASNT_TAG_BOOLEAN:
            if (value) {
                // Any non-zero byte in the value makes TRUE, encoded as 0xFF.
                BYTE b = 0;
                for (DWORD i = 0; i < size; ++i)
                    if (value[i])
                        b = 0xFF;
                content.push_back(b);
            }
            contentLength = 1;
            break;
        case ASNT_TAG_INTEGER:
        case ASNT_TAG_ENUMERATED: {
            if (!value || size == 0)
                return result;
            DWORD n = size;
            // Drops redundant high-order bytes of the little-endian value while keeping its sign:
            // a top 00 goes when the next byte's bit 8 is clear, and a top FF goes when it is set.
            // Example: 7F 00 00 shrinks to 7F, while 80 00 keeps both bytes.
            while (n > 1 && ((value[n - 1] == 0x00 && !(value[n - 2] & 0x80)) ||
                             (value[n - 1] == 0xFF && (value[n - 2] & 0x80))))
                --n;
            // The bytes are reversed into big-endian order for the content.
            for (DWORD i = n; i-- > 0;)
                content.push_back(value[i]);
            contentLength = n;
            break;
        }
        case ASNT_TAG_BIT_STRING:
        case ASNT_TAG_OCTET_STRING:
        case ASNT_TAG_UTF8_STRING:
        case ASNT_TAG_NUMERIC_STRING:
        case ASNT_TAG_PRINTABLE_STRING:
        case ASNT_TAG_T61_STRING:
        case ASNT_TAG_IA5_STRING:
        case ASNT_TAG_VISIBLE_STRING:
        case ASNT_TAG_SEQUENCE:
        case ASNT_TAG_SET:
            copyValue = true;
            break;
        case ASNT_TAG_NULL:
            break;
        case ASNT_TAG_OBJECT_IDENTIFIER:
            if (value) {
                if (!EncodeOid(value, size, content))
                    return result;
                contentLength = content.size();
            }
            break;
        case ASNT_TAG_UTC_TIME:
        case ASNT_TAG_GENERALIZED_TIME: {
            bool utc = tag == ASNT_TAG_UTC_TIME;
            if (utc && value) {
                // Outside 1950-2049 a two-digit year would be read back in another century.
                const int year = YearOf(value, size);
                if (year != 0 && (year < 1950 || year > 2049)) {
                    // Only a universal UTCTime is switched to GeneralizedTime; other classes fail.
                    if (info.bClass != ASNT_CLASS_UNIVERSAL)
                        return result;
                    utc = false;
                    tag = ASNT_TAG_GENERALIZED_TIME;
                }
            }
            if (value && !EncodeTime(value, size, utc, content))
                return result;
            contentLength = utc ? 13 : 15;
            break;
        }
        default:
            return result;
        }
    }
    const BYTE* src = content.data();
    if (copyValue) {
        // Copied types take the caller's bytes and size unchanged.
        contentLength = size;
        src = value;
    }

    // tag may differ from info.dwTag after the UTCTime switch.
    const DWORD idSize = wire::IdentifierSize(tag);
    const unsigned long long total =
        idSize + wire::LengthSize(static_cast<DWORD>(contentLength)) + (value ? contentLength : 0);
    if (contentLength >= ASNT_LENGTH_INDEFINITE || total > 0xFFFFFFFFull)
        return result;
    result.Alloc(static_cast<DWORD>(total));
    BYTE* p = result.pbData;
    p += wire::PutIdentifier(p, info.bClass, info.bConstructed, tag);
    p += wire::PutLength(p, static_cast<DWORD>(contentLength));
    if (value && contentLength)
        std::memcpy(p, src, static_cast<size_t>(contentLength));
    return result;
}
