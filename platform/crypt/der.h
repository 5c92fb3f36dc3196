// The DER codec of the CryptoAPI stand-in (implemented in der.cpp): one element read at a
// time, identifier and length octets written, OBJECT IDENTIFIER values both ways. Every reader
// and writer of platform/crypt goes through it.
//
// Limits are those of the base library's ASN.1 toolkit: tag numbers in the high-tag-number
// form up to 32 bits, definite lengths of at most four octets and below 0xFFFFFFFF. An
// indefinite length is refused (no DER); length octets that are not minimal are read as the
// toolkit reads them.
#pragma once

#include <win32/cryptname.h>

#include <cstddef>
#include <string>
#include <vector>

namespace der {

// One element of an encoding.
struct Element {
    BYTE identifier = 0;       // the first identifier octet: 0x30 for a SEQUENCE, 0xA0 for [0]...
    BYTE cls = 0;              // 0x00 universal, 0x40 application, 0x80 context, 0xC0 private
    bool constructed = false;
    DWORD number = 0;          // the tag number (also in the high-tag-number form)
    const BYTE* start = nullptr;  // the identifier octet
    size_t header = 0;            // identifier and length octets
    const BYTE* content = nullptr;
    size_t length = 0;            // content octets
    size_t total = 0;             // header + length

    // A low-tag-number element whose identifier octet is id (0x30, 0x06, 0xA3...). An element
    // in the high-tag-number form never matches.
    bool Is(BYTE id) const { return identifier == id && (id & 0x1F) != 0x1F; }
    // A universal element of that tag number and form.
    bool IsUniversal(DWORD tag, bool isConstructed) const {
        return cls == 0 && number == tag && constructed == isConstructed;
    }
};

// Reads the element at p (n octets there). Returns 0; CRYPT_E_ASN1_EOD when the octets end
// inside it; CRYPT_E_ASN1_CORRUPT for an indefinite length, a length beyond the limits or a tag
// number beyond 32 bits.
DWORD Read(const BYTE* p, size_t n, Element& e);
// The same for exactly one element filling the n octets (CRYPT_E_ASN1_CORRUPT when octets follow).
DWORD ReadWhole(const BYTE* p, size_t n, Element& e);
// Reads the element at p (octets up to end) and moves p past it; false when there is none.
bool Next(const BYTE*& p, const BYTE* end, Element& e);

// Identifier and length octets (the length in its minimal form).
void AppendHeader(std::vector<BYTE>& out, BYTE identifier, size_t length);
// A whole element.
void Append(std::vector<BYTE>& out, BYTE identifier, const BYTE* content, size_t length);
inline void Append(std::vector<BYTE>& out, BYTE identifier, const std::vector<BYTE>& content) {
    Append(out, identifier, content.data(), content.size());
}

// The OBJECT IDENTIFIER element for dotted text ("1.2.643.2.2.19"); empty when the text is no
// identifier (fewer than two arcs, a first arc above 2, a second arc above 39 under 0 or 1,
// an arc beyond 64 bits, anything but digits and single dots).
std::vector<BYTE> EncodeOid(const std::string& dotted);
// Dotted text of an OBJECT IDENTIFIER's content octets; false when they are malformed (empty,
// a subidentifier with a leading 0x80 octet, unfinished, or beyond 63 bits).
bool OidText(const BYTE* content, size_t n, std::string& out);
// Dotted text of a whole OBJECT IDENTIFIER element filling the n octets; empty when it is none.
std::string DecodeOid(const BYTE* p, size_t n);

}  // namespace der
