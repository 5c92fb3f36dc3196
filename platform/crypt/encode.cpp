// CryptEncodeObject and CryptDecodeObject for the structures the system uses: name values,
// key usage and basic constraints, on the layer's DER codec (der.h): definite lengths only,
// every length checked against the bytes that remain.
#include "../internal/fail.h"
#include "der.h"

#include <win32/cryptname.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<BYTE> Bytes;
using platform_win32::Fail;

// ---- DER ----

using der::Append;
using der::Read;
using der::ReadWhole;

// Writes value as a non-negative DER INTEGER in as few octets as possible. Leading zero octets are
// skipped except the last one, and a zero octet goes in front when the first kept octet has its
// top bit set, so the value never reads as negative. For example, 0 gives 02 01 00, 0x80 gives 02
// 02 00 80, and 0x1234 gives 02 02 12 34.
void AppendUnsigned(Bytes& out, DWORD value) {
    Bytes content;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const BYTE b = static_cast<BYTE>(value >> shift);
        if (content.empty() && b == 0 && shift != 0)
            continue;
        if (content.empty() && (b & 0x80))
            content.push_back(0);
        content.push_back(b);
    }
    Append(out, 0x02, content);
}

// A non-negative INTEGER that fits 32 bits.
DWORD ReadUnsigned(const der::Element& t, DWORD& value) {
    // An empty content is refused, and so is a set top bit in the first octet, which would be a
    // negative value.
    if (t.length == 0 || (t.content[0] & 0x80))
        return CRYPT_E_ASN1_CORRUPT;
    size_t i = 0;
    // One leading zero octet is skipped when more octets follow, so 00 FF FF FF FF (five octets)
    // still yields 0xFFFFFFFF. What remains must be at most four octets.
    if (t.content[0] == 0 && t.length > 1)
        i = 1;
    if (t.length - i > 4)
        return CRYPT_E_ASN1_CORRUPT;
    value = 0;
    for (; i < t.length; ++i)
        value = (value << 8) | t.content[i];
    return 0;
}

// ---- Results in the caller's buffer ----

// The size query and copy protocol of both calls.
BOOL Deliver(const Bytes& bytes, BYTE* out, DWORD* pcb) {
    const DWORD size = static_cast<DWORD>(bytes.size());
    // A null buffer is a size query: the size is reported and the call succeeds.
    if (out == nullptr) {
        *pcb = size;
        return TRUE;
    }
    // A short buffer gets the needed size back in *pcb and the call fails through Fail with
    // ERROR_MORE_DATA; nothing is copied.
    if (*pcb < size) {
        *pcb = size;
        return Fail(ERROR_MORE_DATA);
    }
    if (size != 0)
        std::memcpy(out, bytes.data(), size);
    *pcb = size;
    return TRUE;
}

// A decoded structure: the fixed part first, then the data its pointers reach, each block
// aligned for any scalar. Measured with a null base, filled with a real one.
class Layout {
public:
    explicit Layout(BYTE* base) : base_(base), used_(0) {}
    // Room for n bytes; the address (null while measuring).
    BYTE* Take(size_t n) {
        // Each block starts at the next multiple of 8 from the base. With 13 bytes used, a request
        // for 4 starts at 16 and leaves 20 used. The measuring and filling passes must ask for the
        // same blocks in the same order, so that the filled layout ends where the measured one
        // did.
        const size_t offset = (used_ + 7) & ~static_cast<size_t>(7);
        used_ = offset + n;
        return base_ != nullptr ? base_ + offset : nullptr;
    }
    // A copy of the bytes, followed by `zeros` zero bytes that are not counted.
    BYTE* Copy(const Bytes& bytes, size_t zeros) {
        BYTE* p = Take(bytes.size() + zeros);
        if (p != nullptr) {
            if (!bytes.empty())
                std::memcpy(p, bytes.data(), bytes.size());
            // The terminator bytes are reserved and zeroed behind the copy but are not part of
            // bytes.size(), so callers report only the value's own length.
            std::memset(p + bytes.size(), 0, zeros);
        }
        return p;
    }
    size_t Used() const { return used_; }

private:
    BYTE* base_;
    size_t used_;
};

// Measures with a null base, then fills the caller's buffer when it is large enough.
template <class Fill>
BOOL DeliverLayout(Fill fill, void* out, DWORD* pcb) {
    // fill runs twice, first to measure and then to write. Both times it must take the same
    // blocks, and it must not keep the pointers from the first pass, which are all null.
    Layout measure(nullptr);
    fill(measure);
    const size_t needed = measure.Used();
    // A total beyond what a DWORD can report is refused with E_OUTOFMEMORY.
    if (needed > 0xFFFFFFFFu)
        return Fail(static_cast<DWORD>(E_OUTOFMEMORY));
    if (out == nullptr) {
        *pcb = static_cast<DWORD>(needed);
        return TRUE;
    }
    if (*pcb < needed) {
        *pcb = static_cast<DWORD>(needed);
        return Fail(ERROR_MORE_DATA);
    }
    // The buffer is cleared first, so alignment padding and any field the fill leaves alone read
    // as zero.
    std::memset(out, 0, needed);
    // Offsets are aligned relative to out, so the real alignment of each block also depends on
    // where the caller's buffer starts.
    Layout layout(static_cast<BYTE*>(out));
    fill(layout);
    *pcb = static_cast<DWORD>(needed);
    return TRUE;
}

// ---- Text helpers for Unicode values ----

void AppendUtf16(std::vector<uint16_t>& out, uint32_t cp) {
    // A supplementary code point becomes a surrogate pair. U+1F600 minus 0x10000 is 0xF600; 0xF600
    // >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        // Values above 0x10FFFF become U+FFFD. Every other value, including 0xD800 to 0xDFFF, is
        // written as one unit.
        out.push_back(static_cast<uint16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
}

// UTF-8 to code points; malformed sequences become U+FFFD.
std::vector<uint32_t> FromUtf8(const BYTE* p, size_t n) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < n) {
        const BYTE b = p[i];
        int extra = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        // The lead byte gives the number of continuation bytes, its own payload bits and the
        // smallest code point that length may carry. Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot
        // lead, and each becomes U+FFFD on its own.
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (p[j] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[j] & 0x3F);
        }
        // An overlong form such as C0 80, a value above 0x10FFFF or a surrogate is replaced as a
        // whole sequence. A missing or wrong continuation byte replaces only the lead byte, so E2
        // 41 gives U+FFFD and then 'A'.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i = ok ? j : i + 1;
            continue;
        }
        out.push_back(cp);
        i = j;
    }
    return out;
}

// Writes one to four bytes according to the range of cp, so U+00E9 becomes C3 A9. The only caller
// passes code points from FromUtf16, which are at most 0x10FFFF.
void AppendUtf8(Bytes& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<BYTE>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<BYTE>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<BYTE>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<BYTE>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<BYTE>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<BYTE>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<BYTE>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<BYTE>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<BYTE>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<BYTE>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units of a value (machine order), up to the first zero unit.
std::vector<uint16_t> Utf16Units(const CERT_RDN_VALUE_BLOB& v) {
    std::vector<uint16_t> units;
    // Units are read two bytes at a time through memcpy, so pbData needs no alignment. An odd last
    // byte is ignored, and the first zero unit ends the value, so a terminator is never encoded.
    for (DWORD i = 0; i + 1 < v.cbData; i += 2) {
        uint16_t u;
        std::memcpy(&u, v.pbData + i, 2);
        if (u == 0)
            break;
        units.push_back(u);
    }
    return units;
}

// Code points of UTF-16 units; a lone surrogate becomes U+FFFD.
std::vector<uint32_t> FromUtf16(const std::vector<uint16_t>& units) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        // A high surrogate pairs only with an immediately following low one, and the low unit is
        // then consumed. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// ---- Name values ----

struct StringKind {
    DWORD tag;
    DWORD valueType;
};

// Maps universal tag numbers of the string types to the CERT_RDN value types; both lookups below
// scan it. Each tag and each type appears only once.
const StringKind kStringKinds[] = {
    {4, CERT_RDN_OCTET_STRING},      {18, CERT_RDN_NUMERIC_STRING}, {19, CERT_RDN_PRINTABLE_STRING},
    {20, CERT_RDN_TELETEX_STRING},   {21, CERT_RDN_VIDEOTEX_STRING}, {22, CERT_RDN_IA5_STRING},
    {25, CERT_RDN_GRAPHIC_STRING},   {26, CERT_RDN_VISIBLE_STRING},  {27, CERT_RDN_GENERAL_STRING},
    {28, CERT_RDN_UNIVERSAL_STRING}, {30, CERT_RDN_BMP_STRING},      {12, CERT_RDN_UTF8_STRING},
};

// Returns 0 for a type the table does not hold.
DWORD TagOfValueType(DWORD type) {
    for (const StringKind& k : kStringKinds)
        if (k.valueType == type)
            return k.tag;
    return 0;
}

// A result of 0 tells DecodeNameValue that the tag is no string type, so the whole element is kept
// as an encoded blob.
DWORD ValueTypeOfTag(DWORD tag) {
    for (const StringKind& k : kStringKinds)
        if (k.tag == tag)
            return k.valueType;
    return 0;
}

bool IsPrintableChar(BYTE c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its set, so the zero byte has to be excluded
    // separately.
    return std::strchr(" '()+,-./:=?", c) != nullptr && c != '\0';
}

DWORD EncodeNameValue(const CERT_NAME_VALUE& v, Bytes& out) {
    // Flag bits outside CERT_RDN_TYPE_MASK are dropped. A null pbData is taken as an empty value,
    // whatever cbData says.
    const DWORD type = v.dwValueType & CERT_RDN_TYPE_MASK;
    const BYTE* p = v.Value.pbData;
    const size_t n = p != nullptr ? v.Value.cbData : 0;
    switch (type) {
    case CERT_RDN_ENCODED_BLOB: {
        der::Element t;
        // An encoded blob must be exactly one complete element. It is then written verbatim, not
        // wrapped in another element.
        const DWORD e = ReadWhole(p, n, t);
        if (e != 0)
            return e;
        out.assign(p, p + n);
        return 0;
    }
    // Only digits and the space pass.
    case CERT_RDN_NUMERIC_STRING:
        for (size_t i = 0; i < n; ++i)
            if (!((p[i] >= '0' && p[i] <= '9') || p[i] == ' '))
                return CRYPT_E_INVALID_NUMERIC_STRING;
        break;
    case CERT_RDN_PRINTABLE_STRING:
        for (size_t i = 0; i < n; ++i)
            if (!IsPrintableChar(p[i]))
                return CRYPT_E_INVALID_PRINTABLE_STRING;
        break;
    // Only 7-bit bytes pass.
    case CERT_RDN_IA5_STRING:
        for (size_t i = 0; i < n; ++i)
            if (p[i] & 0x80)
                return CRYPT_E_INVALID_IA5_STRING;
        break;
    // These types are written as their bytes, without any check.
    case CERT_RDN_OCTET_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_VIDEOTEX_STRING:
    case CERT_RDN_GRAPHIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_GENERAL_STRING:
        break;
    case CERT_RDN_UNIVERSAL_STRING: {
        Bytes content;
        // The value is 32-bit code points in machine order, up to the first zero; a trailing
        // partial group is ignored. DER wants them big-endian, so each one is written high octet
        // first.
        for (size_t i = 0; i + 3 < n; i += 4) {
            uint32_t cp;
            std::memcpy(&cp, p + i, 4);
            if (cp == 0)
                break;
            for (int s = 24; s >= 0; s -= 8)
                content.push_back(static_cast<BYTE>(cp >> s));
        }
        Append(out, 28, content);
        return 0;
    }
    case CERT_RDN_BMP_STRING: {
        Bytes content;
        // Machine-order UTF-16 units are written high octet first.
        for (uint16_t u : Utf16Units(v.Value)) {
            content.push_back(static_cast<BYTE>(u >> 8));
            content.push_back(static_cast<BYTE>(u & 0xFF));
        }
        Append(out, 30, content);
        return 0;
    }
    case CERT_RDN_UTF8_STRING: {
        Bytes content;
        // The value arrives as UTF-16 and is written as UTF-8. A lone surrogate becomes U+FFFD,
        // written EF BF BD.
        for (uint32_t cp : FromUtf16(Utf16Units(v.Value)))
            AppendUtf8(content, cp);
        Append(out, 12, content);
        return 0;
    }
    default:
        return static_cast<DWORD>(E_INVALIDARG);
    }
    // The checked byte-string types end here. Their tag numbers are all below 31, so each tag
    // number is also the single identifier octet of a universal primitive element.
    Append(out, static_cast<BYTE>(TagOfValueType(type)), p, n);
    return 0;
}

// Holds a decoded value before it is laid out in the caller's buffer: the CERT_RDN type, the value
// bytes in the form CERT_NAME_VALUE carries them, and how many unreported zero bytes follow.
struct DecodedNameValue {
    DWORD type;
    Bytes value;
    size_t zeros;  // terminator bytes behind the value
};

DWORD DecodeNameValue(const BYTE* p, size_t n, DecodedNameValue& out) {
    der::Element t;
    const DWORD e = ReadWhole(p, n, t);
    if (e != 0)
        return e;
    // Only a universal primitive element with a known string tag gets a string type. A constructed
    // string, any other class or an unlisted tag is returned whole, identifier and length octets
    // included, as an encoded blob.
    const DWORD type = (t.cls == 0 && !t.constructed) ? ValueTypeOfTag(t.number) : 0;
    out.zeros = 0;
    switch (type) {
    case 0:
        out.type = CERT_RDN_ENCODED_BLOB;
        out.value.assign(p, p + n);
        return 0;
    case CERT_RDN_UNIVERSAL_STRING:
        // Code points must come in whole groups of four. Each is read big-endian and stored in
        // machine order by copying the bytes of the uint32_t, with a four-byte zero terminator
        // behind.
        if (t.length % 4 != 0)
            return CRYPT_E_ASN1_CORRUPT;
        out.type = type;
        out.value.clear();
        for (size_t i = 0; i < t.length; i += 4) {
            const uint32_t cp = (static_cast<uint32_t>(t.content[i]) << 24) |
                                (static_cast<uint32_t>(t.content[i + 1]) << 16) |
                                (static_cast<uint32_t>(t.content[i + 2]) << 8) | t.content[i + 3];
            const BYTE* b = reinterpret_cast<const BYTE*>(&cp);
            out.value.insert(out.value.end(), b, b + 4);
        }
        out.zeros = 4;
        return 0;
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_UTF8_STRING: {
        std::vector<uint16_t> units;
        // A BMP value must have an even length and is read as big-endian units. A UTF-8 value goes
        // through code points, with malformed bytes becoming U+FFFD, and then into UTF-16 units.
        // Both are stored as machine-order units with a two-byte zero terminator.
        if (type == CERT_RDN_BMP_STRING) {
            if (t.length % 2 != 0)
                return CRYPT_E_ASN1_CORRUPT;
            for (size_t i = 0; i < t.length; i += 2)
                units.push_back(static_cast<uint16_t>((t.content[i] << 8) | t.content[i + 1]));
        } else {
            for (uint32_t cp : FromUtf8(t.content, t.length))
                AppendUtf16(units, cp);
        }
        out.type = type;
        out.value.resize(units.size() * 2);
        if (!units.empty())
            std::memcpy(out.value.data(), units.data(), out.value.size());
        out.zeros = 2;
        return 0;
    }
    default:
        // The other string types keep their content octets, with a single zero byte behind.
        out.type = type;
        out.value.assign(t.content, t.content + t.length);
        out.zeros = 1;
        return 0;
    }
}

// ---- Key usage and basic constraints ----

// A BIT STRING content: the unused-bits octet, then the bits.
DWORD ReadBitString(const der::Element& t, CRYPT_BIT_BLOB& bits, Bytes& bytes) {
    // Only a universal primitive tag 3 with at least the unused-bits octet is accepted. An empty
    // element gives CRYPT_E_ASN1_CORRUPT even when its tag is wrong.
    if (!t.IsUniversal(3, false) || t.length == 0)
        return t.length == 0 ? CRYPT_E_ASN1_CORRUPT : CRYPT_E_ASN1_BADTAG;
    const BYTE unused = t.content[0];
    // More than 7 unused bits is corrupt, and so are unused bits with no bit octets.
    if (unused > 7 || (t.length == 1 && unused != 0))
        return CRYPT_E_ASN1_CORRUPT;
    // The bits are copied into bytes, and bits.pbData is left alone; the caller points it at
    // wherever the bytes end up.
    bytes.assign(t.content + 1, t.content + t.length);
    bits.cUnusedBits = unused;
    bits.cbData = static_cast<DWORD>(bytes.size());
    return 0;
}

// A named bit list in DER: trailing zero bits are not written.
void AppendNamedBits(Bytes& out, const CRYPT_BIT_BLOB& bits) {
    // A null pbData yields an empty copy.
    Bytes b(bits.pbData != nullptr ? bits.pbData : nullptr,
            bits.pbData != nullptr ? bits.pbData + bits.cbData : nullptr);
    // Bits marked unused are cleared and zero octets at the end are dropped. The unused count is
    // then recomputed from the zero bits at the low end of the new last octet. For example, A0 00
    // with 0 unused becomes A0 with 5 unused, written 03 02 05 A0. All-zero bits are written 03 01
    // 00.
    if (!b.empty() && bits.cUnusedBits > 0 && bits.cUnusedBits < 8)
        b.back() &= static_cast<BYTE>(0xFF << bits.cUnusedBits);
    while (!b.empty() && b.back() == 0)
        b.pop_back();
    BYTE unused = 0;
    // The loop always ends, because the last octet is nonzero after the stripping.
    if (!b.empty())
        while (((b.back() >> unused) & 1) == 0)
            ++unused;
    // The unused-bits octet goes in front of the bits themselves.
    b.insert(b.begin(), unused);
    Append(out, 0x03, b);
}

// The BOOLEAN is left out when false, since that is its default, and written as 0xFF when true.
// fCA with a path length of 0 gives 30 06 01 01 FF 02 01 00.
DWORD EncodeBasic2(const CERT_BASIC_CONSTRAINTS2_INFO& info, Bytes& out) {
    Bytes content;
    if (info.fCA) {
        const BYTE t = 0xFF;
        Append(content, 0x01, &t, 1);
    }
    if (info.fPathLenConstraint)
        AppendUnsigned(content, info.dwPathLenConstraint);
    Append(out, 0x30, content);
    return 0;
}

DWORD DecodeBasic2(const BYTE* p, size_t n, CERT_BASIC_CONSTRAINTS2_INFO& info) {
    der::Element seq;
    DWORD e = ReadWhole(p, n, seq);
    if (e != 0)
        return e;
    if (!seq.IsUniversal(16, true))
        return CRYPT_E_ASN1_BADTAG;
    // The result is reset so that a missing field reads as false or zero.
    info = CERT_BASIC_CONSTRAINTS2_INFO();
    const BYTE* q = seq.content;
    size_t left = seq.length;
    der::Element t;
    // The BOOLEAN is optional: a first element of another type is left for the INTEGER step. Any
    // nonzero octet means true. A read failure leaves its code in e, which is returned just below.
    if (left > 0 && (e = Read(q, left, t)) == 0 && t.IsUniversal(1, false)) {
        if (t.length != 1)
            return CRYPT_E_ASN1_CORRUPT;
        info.fCA = t.content[0] != 0;
        q += t.total, left -= t.total;
    }
    if (e != 0)
        return e;
    if (left > 0) {
        if ((e = Read(q, left, t)) != 0)
            return e;
        if (!t.IsUniversal(2, false))
            return CRYPT_E_ASN1_BADTAG;
        if ((e = ReadUnsigned(t, info.dwPathLenConstraint)) != 0)
            return e;
        info.fPathLenConstraint = TRUE;
        left -= t.total;
    }
    // Octets after the optional INTEGER make the encoding corrupt. An empty SEQUENCE decodes to no
    // CA and no path length.
    return left == 0 ? 0 : CRYPT_E_ASN1_CORRUPT;
}

// The subject type BIT STRING is always written; the path length and the SEQUENCE of subtree names
// are written only when present. Each name must be exactly one complete element and is copied
// verbatim.
DWORD EncodeBasic(const CERT_BASIC_CONSTRAINTS_INFO& info, Bytes& out) {
    Bytes content;
    AppendNamedBits(content, info.SubjectType);
    if (info.fPathLenConstraint)
        AppendUnsigned(content, info.dwPathLenConstraint);
    if (info.cSubtreesConstraint != 0) {
        // A nonzero count with no array is refused.
        if (info.rgSubtreesConstraint == nullptr)
            return static_cast<DWORD>(E_INVALIDARG);
        Bytes names;
        for (DWORD i = 0; i < info.cSubtreesConstraint; ++i) {
            const CERT_NAME_BLOB& name = info.rgSubtreesConstraint[i];
            der::Element t;
            const DWORD e = ReadWhole(name.pbData, name.cbData, t);
            if (e != 0)
                return e;
            names.insert(names.end(), name.pbData, name.pbData + name.cbData);
        }
        Append(content, 0x30, names);
    }
    Append(out, 0x30, content);
    return 0;
}

// Holds the decoded structure together with the bytes its pointers will reach once laid out. The
// pbData and array pointers of info stay unset until then.
struct DecodedBasic {
    CERT_BASIC_CONSTRAINTS_INFO info;
    Bytes subjectType;
    std::vector<Bytes> subtrees;
};

DWORD DecodeBasic(const BYTE* p, size_t n, DecodedBasic& out) {
    der::Element seq;
    DWORD e = ReadWhole(p, n, seq);
    if (e != 0)
        return e;
    if (!seq.IsUniversal(16, true))
        return CRYPT_E_ASN1_BADTAG;
    out.info = CERT_BASIC_CONSTRAINTS_INFO();
    const BYTE* q = seq.content;
    size_t left = seq.length;
    der::Element t;
    // The subject type BIT STRING is required first.
    if ((e = Read(q, left, t)) != 0)
        return e;
    if ((e = ReadBitString(t, out.info.SubjectType, out.subjectType)) != 0)
        return e;
    q += t.total, left -= t.total;
    if (left > 0) {
        if ((e = Read(q, left, t)) != 0)
            return e;
        // The INTEGER is optional. Another element is not consumed here and must be the names
        // SEQUENCE.
        if (t.IsUniversal(2, false)) {
            if ((e = ReadUnsigned(t, out.info.dwPathLenConstraint)) != 0)
                return e;
            out.info.fPathLenConstraint = TRUE;
            q += t.total, left -= t.total;
        }
    }
    if (left > 0) {
        // ReadWhole makes the names SEQUENCE the last element, so octets behind it are corrupt.
        if ((e = ReadWhole(q, left, t)) != 0)
            return e;
        if (!t.IsUniversal(16, true))
            return CRYPT_E_ASN1_BADTAG;
        const BYTE* r = t.content;
        size_t rest = t.length;
        while (rest > 0) {
            der::Element name;
            if ((e = Read(r, rest, name)) != 0)
                return e;
            // Each name is kept with its identifier and length octets and is not checked further.
            out.subtrees.emplace_back(r, r + name.total);
            r += name.total, rest -= name.total;
        }
    }
    return 0;
}

// ---- Structure types ----

enum class Kind { Unknown, NameValue, KeyUsage, Basic, Basic2 };

Kind KindOf(LPCSTR type) {
    // A structure type of at most 0xFFFF is a number carried in the pointer rather than a string,
    // so it is matched without being dereferenced. Only 6, 13, 14 and 15 are handled, and a name
    // value has no OID form here.
    const uintptr_t number = reinterpret_cast<uintptr_t>(type);
    if (number <= 0xFFFF) {
        switch (number) {
        case 6: return Kind::NameValue;
        case 13: return Kind::Basic;
        case 14: return Kind::KeyUsage;
        case 15: return Kind::Basic2;
        default: return Kind::Unknown;
        }
    }
    if (std::strcmp(type, szOID_KEY_USAGE) == 0)
        return Kind::KeyUsage;
    if (std::strcmp(type, szOID_BASIC_CONSTRAINTS) == 0)
        return Kind::Basic;
    if (std::strcmp(type, szOID_BASIC_CONSTRAINTS2) == 0)
        return Kind::Basic2;
    return Kind::Unknown;
}

bool IsAsn1Encoding(DWORD encodingType) {
    // Only the low 16 bits are checked, so any value in the high word is accepted with it.
    return (encodingType & 0xFFFFu) == X509_ASN_ENCODING;
}

}  // namespace

extern "C" BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                  BYTE* pbEncoded, DWORD* pcbEncoded) {
    if (pcbEncoded == nullptr || pvStructInfo == nullptr || lpszStructType == nullptr ||
        !IsAsn1Encoding(dwCertEncodingType))
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    // The whole encoding is produced even for a size query, so the size reported is exact.
    Bytes out;
    DWORD e = 0;
    switch (KindOf(lpszStructType)) {
    case Kind::NameValue:
        e = EncodeNameValue(*static_cast<const CERT_NAME_VALUE*>(pvStructInfo), out);
        break;
    case Kind::KeyUsage:
        AppendNamedBits(out, *static_cast<const CRYPT_BIT_BLOB*>(pvStructInfo));
        break;
    case Kind::Basic:
        e = EncodeBasic(*static_cast<const CERT_BASIC_CONSTRAINTS_INFO*>(pvStructInfo), out);
        break;
    case Kind::Basic2:
        e = EncodeBasic2(*static_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(pvStructInfo), out);
        break;
    case Kind::Unknown:
        e = ERROR_FILE_NOT_FOUND;
        break;
    }
    // On failure *pcbEncoded is set to 0.
    if (e != 0) {
        *pcbEncoded = 0;
        return Fail(e);
    }
    return Deliver(out, pbEncoded, pcbEncoded);
}

// Each structure is first decoded into owned temporaries, then laid out by DeliverLayout as the
// fixed structure followed by the data its pointers reach. The flags argument is not used.
extern "C" BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                  DWORD cbEncoded, DWORD, void* pvStructInfo, DWORD* pcbStructInfo) {
    if (pcbStructInfo == nullptr || lpszStructType == nullptr || !IsAsn1Encoding(dwCertEncodingType))
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    // A null pbEncoded is decoded as no octets, whatever cbEncoded says, so the decoder reports
    // the failure.
    if (pbEncoded == nullptr)
        cbEncoded = 0;
    DWORD e = 0;
    switch (KindOf(lpszStructType)) {
    case Kind::NameValue: {
        DecodedNameValue v;
        if ((e = DecodeNameValue(pbEncoded, cbEncoded, v)) != 0)
            break;
        return DeliverLayout(
            [&](Layout& l) {
                // In the measuring pass s and data are null, so only sizes are taken. The value is
                // followed by its terminator zeros, which cbData does not count.
                CERT_NAME_VALUE* s = reinterpret_cast<CERT_NAME_VALUE*>(l.Take(sizeof(CERT_NAME_VALUE)));
                BYTE* data = l.Copy(v.value, v.zeros);
                if (s != nullptr) {
                    s->dwValueType = v.type;
                    s->Value.cbData = static_cast<DWORD>(v.value.size());
                    s->Value.pbData = data;
                }
            },
            pvStructInfo, pcbStructInfo);
    }
    case Kind::KeyUsage: {
        der::Element t;
        CRYPT_BIT_BLOB bits = {0, nullptr, 0};
        Bytes bytes;
        if ((e = ReadWhole(pbEncoded, cbEncoded, t)) != 0 || (e = ReadBitString(t, bits, bytes)) != 0)
            break;
        return DeliverLayout(
            [&](Layout& l) {
                CRYPT_BIT_BLOB* s = reinterpret_cast<CRYPT_BIT_BLOB*>(l.Take(sizeof(CRYPT_BIT_BLOB)));
                BYTE* data = l.Copy(bytes, 0);
                if (s != nullptr) {
                    *s = bits;
                    // pbData is null when the BIT STRING has no bit octets.
                    s->pbData = bytes.empty() ? nullptr : data;
                }
            },
            pvStructInfo, pcbStructInfo);
    }
    case Kind::Basic: {
        DecodedBasic b;
        if ((e = DecodeBasic(pbEncoded, cbEncoded, b)) != 0)
            break;
        return DeliverLayout(
            [&](Layout& l) {
                CERT_BASIC_CONSTRAINTS_INFO* s =
                    reinterpret_cast<CERT_BASIC_CONSTRAINTS_INFO*>(l.Take(sizeof(CERT_BASIC_CONSTRAINTS_INFO)));
                // Blocks are taken in a fixed order: the structure, the subject type bits, the
                // CERT_NAME_BLOB array, and then each name's bytes.
                BYTE* type = l.Copy(b.subjectType, 0);
                CERT_NAME_BLOB* names = reinterpret_cast<CERT_NAME_BLOB*>(
                    l.Take(sizeof(CERT_NAME_BLOB) * b.subtrees.size()));
                for (size_t i = 0; i < b.subtrees.size(); ++i) {
                    BYTE* name = l.Copy(b.subtrees[i], 0);
                    if (names != nullptr) {
                        names[i].cbData = static_cast<DWORD>(b.subtrees[i].size());
                        names[i].pbData = name;
                    }
                }
                if (s != nullptr) {
                    *s = b.info;
                    s->SubjectType.pbData = b.subjectType.empty() ? nullptr : type;
                    s->cSubtreesConstraint = static_cast<DWORD>(b.subtrees.size());
                    // An empty subject type or subtree list gives a null pointer, not the address
                    // of an empty block.
                    s->rgSubtreesConstraint = b.subtrees.empty() ? nullptr : names;
                }
            },
            pvStructInfo, pcbStructInfo);
    }
    case Kind::Basic2: {
        CERT_BASIC_CONSTRAINTS2_INFO info;
        if ((e = DecodeBasic2(pbEncoded, cbEncoded, info)) != 0)
            break;
        return DeliverLayout(
            [&](Layout& l) {
                CERT_BASIC_CONSTRAINTS2_INFO* s =
                    reinterpret_cast<CERT_BASIC_CONSTRAINTS2_INFO*>(l.Take(sizeof(CERT_BASIC_CONSTRAINTS2_INFO)));
                if (s != nullptr)
                    *s = info;
            },
            pvStructInfo, pcbStructInfo);
    }
    case Kind::Unknown:
        e = ERROR_FILE_NOT_FOUND;
        break;
    }
    // Reached on a decode error or on a structure type that is not handled.
    return Fail(e);
}
