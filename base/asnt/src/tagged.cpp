/*
 * Builds, reads and swaps ASN.1 identifier octets, and implements Implicit, a record that carries
 * a value under a context-class implicit tag. TagIt re-encodes a record under the Implicit's own
 * identifier. To read the value back, the caller names the universal type with SetUniversalType or
 * SetUniversalIdentifier, and GetUniversalValue puts that identifier back before decoding.
 * GetPrivateKeyUsageTime uses this to read a GeneralizedTime tagged [0] or [1] from a period
 * sequence.
 */
#include <asnt/tagged.h>

#include <asnt/sequence.h>

#include "internal.h"
#include "wire.h"

#include <zurkit/errors.h>

#include <cstring>
#include <list>

using namespace asnt_internal;

// Returns only the identifier octets for the given class bits and tag number, sized by
// IdentifierSize so the high-tag-number form is used when needed.
IdentObj ASNTPutTag(BYTE cls, bool constructed, DWORD tag) {
    IdentObj id;
    id.Alloc(wire::IdentifierSize(tag));
    wire::PutIdentifier(id.pbData, cls, constructed ? ASNT_CONSTRUCTED : 0, tag);
    return id;
}

// Reads the identifier at the start of der. Its octets go to idOctets, and the class bits,
// constructed bit and tag number go to whichever outputs are non-null. At least two bytes are
// required. Example: 9F 1F gives 2 identifier octets, class 0x80 and tag 31.
int ASNTGetTag(const IdentObj& der, IdentObj* idOctets, WORD* cls, WORD* constructed, DWORD* tag) {
    if (der.cbData < 2)
        return ZUR_E_CORRUPT;
    const BYTE* p = der.pbData;
    DWORD n = 1;
    DWORD number = p[0] & 0x1F;
    if (number == 31) {
        number = 0;
        for (;;) {
            if (n >= der.cbData)
                return ZUR_E_BADTAG;
            const BYTE b = p[n++];
            // Refuses a tag number that the next 7-bit shift would push past 32 bits.
            if (number > (0xFFFFFFFFu >> 7))
                return ZUR_E_BADTAG;
            number = number << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
    }
    if (idOctets)
        idOctets->Assign(p, n);
    if (cls)
        *cls = p[0] & 0xC0;
    if (constructed)
        *constructed = p[0] & 0x20;
    if (tag)
        *tag = number;
    return 0;
}

// Swaps der's identifier octets for idOctets and keeps the length and content octets. The new
// identifier may be shorter or longer than the old one.
int ASNTReplaceTag(IdentObj& der, const IdentObj& idOctets) {
    IdentObj old;
    const int status = ASNTGetTag(der, &old, nullptr, nullptr, nullptr);
    if (status != 0)
        return status;
    const DWORD rest = der.cbData - old.cbData;
    IdentObj replaced;
    replaced.Alloc(idOctets.cbData + rest);
    if (idOctets.cbData)
        std::memcpy(replaced.pbData, idOctets.pbData, idOctets.cbData);
    std::memcpy(replaced.pbData + idOctets.cbData, der.pbData + old.cbData, rest);
    der = replaced;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Implicit

namespace {

// The complete encoding of any record, a unit's children included.
IdentObj EncodingOf(const CASNTBaseRecord& value) {
    // A unit is copied as CASNTUnit so that its encoding is taken from the unit type. The copies
    // let GetEncoded run on a const input.
    if (value.IsUnit()) {
        CASNTUnit copy(static_cast<const CASNTUnit&>(value));
        return copy.GetEncoded(nullptr);
    }
    CASNTBaseRecord copy(value);
    return copy.GetEncoded(nullptr);
}

}  // namespace

// Implicit tags default to context class.
Implicit::Implicit() : m_universalSet(false) {
    m_info.bClass = ASNT_CLASS_CONTEXT;
}

Implicit::~Implicit() = default;

// The constructed bit is set before EncodeIdentifier is called, so the identifier written over the
// value's matches the value's form. Any failure is raised.
void Implicit::TagIt(const CASNTBaseRecord& value) {
    SetConstructed(value.IsConstructed());
    IdentObj encoded = EncodingOf(value);
    int status = ASNTReplaceTag(encoded, EncodeIdentifier());
    if (status == 0)
        status = SetEncoded(encoded);
    if (status != 0)
        Raise(status, "Implicit::TagIt");
}

// IsConstructed is read at call time, so the stored identifier takes the form this record has at
// that moment.
void Implicit::SetUniversalType(BYTE cls, DWORD tag) {
    m_universalId = ASNTPutTag(cls, IsConstructed(), tag);
    m_universalSet = true;
}

void Implicit::SetUniversalIdentifier(const IdentObj& idOctets) {
    m_universalId = idOctets;
    m_universalSet = true;
}

// Without a universal identifier set, returns an empty value with ZUR_E_BADTAG. Otherwise it swaps
// that identifier back in, parses the result as a plain record and decodes its value. Any failure
// clears the value.
IdentObj Implicit::GetUniversalValue(int* err) {
    int status = ZUR_E_BADTAG;
    IdentObj value;
    if (m_universalSet) {
        IdentObj encoded = GetEncoded(nullptr);
        status = ASNTReplaceTag(encoded, m_universalId);
        CASNTBaseRecord record;
        if (status == 0)
            status = record.SetEncoded(encoded);
        if (status == 0)
            value = record.GetValue(&status);
        if (status != 0)
            value.Clear();
    }
    if (err)
        *err = status;
    return value;
}

// period is an encoded SEQUENCE, and notBefore selects tag number 0, otherwise 1. The first
// element with that number is read as a GeneralizedTime, and its 8 value bytes set the result.
// When no element matches, the result keeps its default and the status is 0.
CZURFileTime Implicit::GetPrivateKeyUsageTime(const IdentObj& period, bool notBefore, int* err) {
    int status = 0;
    CZURFileTime result;
    std::list<IdentObj> items;
    ASNTGetSequence(&items, period.pbData, period.cbData, &status);
    const DWORD wanted = notBefore ? 0 : 1;
    for (auto it = items.begin(); status == 0 && it != items.end(); ++it) {
        Implicit element;
        status = element.SetEncoded(*it);
        if (status != 0 || element.GetInfo().dwTag != wanted)
            continue;
        element.SetUniversalType(ASNT_CLASS_UNIVERSAL, ASNT_TAG_GENERALIZED_TIME);
        const IdentObj value = element.GetUniversalValue(&status);
        if (status == 0 && value.cbData != 8)
            status = ZUR_E_CORRUPT;
        if (status == 0) {
            const BYTE* b = value.pbData;
            // Bytes 0 to 3 form the low DWORD and bytes 4 to 7 the high one, matching the
            // least-significant-first order in which StoreTime writes time values.
            result.Set(static_cast<DWORD>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24),
                       static_cast<DWORD>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<DWORD>(b[7]) << 24));
        }
        break;
    }
    // A failure resets the result and is raised when no err was given.
    if (status != 0) {
        result = CZURFileTime();
        if (!err)
            Raise(status, "Implicit::GetPrivateKeyUsageTime");
    }
    if (err)
        *err = status;
    return result;
}
