// The lowest layer of the toolkit: the parsed header of one BER element, the parser of its
// identifier and length octets, the measure of an indefinite-length content, and the
// conversions between a universal value's content octets and its natural form.
//
// Natural forms held in an IdentObj: BOOLEAN a little-endian DWORD 0 or 1; INTEGER and
// ENUMERATED the content octets reversed (little-endian two's complement); BIT STRING the
// content with the unused-bits octet first; OCTET STRING, the character strings, SEQUENCE and
// SET the content octets; NULL empty; OBJECT IDENTIFIER dotted-decimal text without NUL;
// UTCTime and GeneralizedTime an 8-byte FILETIME in UTC, low DWORD first.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>
#include <zurkit/errors.h>

// The toolkit reports its failures with the base library's status codes (zurkit/errors.h):
// ZUR_E_READ, ZUR_E_WRITE, ZUR_E_MEMORY, ZUR_E_ARGUMENT, ZUR_E_RANGE, ZUR_E_UNSUPPORTED,
// ZUR_E_VALUE, ZUR_E_BADTAG and ZUR_E_CORRUPT.

enum ASNT_CLASS : BYTE {
    ASNT_CLASS_UNIVERSAL = 0x00,
    ASNT_CLASS_APPLICATION = 0x40,
    ASNT_CLASS_CONTEXT = 0x80,
    ASNT_CLASS_PRIVATE = 0xC0,
    ASNT_CONSTRUCTED = 0x20,
};

enum ASNT_TAG : DWORD {
    ASNT_TAG_BOOLEAN = 1,
    ASNT_TAG_INTEGER = 2,
    ASNT_TAG_BIT_STRING = 3,
    ASNT_TAG_OCTET_STRING = 4,
    ASNT_TAG_NULL = 5,
    ASNT_TAG_OBJECT_IDENTIFIER = 6,
    ASNT_TAG_ENUMERATED = 10,
    ASNT_TAG_UTF8_STRING = 12,
    ASNT_TAG_SEQUENCE = 16,
    ASNT_TAG_SET = 17,
    ASNT_TAG_NUMERIC_STRING = 18,
    ASNT_TAG_PRINTABLE_STRING = 19,
    ASNT_TAG_T61_STRING = 20,
    ASNT_TAG_IA5_STRING = 22,
    ASNT_TAG_UTC_TIME = 23,
    ASNT_TAG_GENERALIZED_TIME = 24,
    ASNT_TAG_VISIBLE_STRING = 26,
    ASNT_TAG_BMP_STRING = 30,
};

// dwLength of a constructed element of indefinite length. A definite length of this value
// cannot be represented and is refused (ZUR_E_RANGE).
constexpr DWORD ASNT_LENGTH_INDEFINITE = 0xFFFFFFFFu;

// How deeply constructed elements may nest in a record tree; deeper input is refused as
// corrupt (ZUR_E_CORRUPT).
constexpr DWORD ASNT_MAX_NESTING = 64;

// The parsed header of one BER element.
struct ASNT_ASN_STRUCT_INFO {
    BYTE bClass;              // 0x00, 0x40, 0x80 or 0xC0
    BYTE bConstructed;        // 0x20 or 0
    DWORD dwTag;              // tag number
    DWORD dwLength;           // content octets, or ASNT_LENGTH_INDEFINITE
    const BYTE* pbContent;    // first content octet, inside the parsed buffer (not owned)
};

// Parses the identifier and length octets at the start of data. Returns 0, ZUR_E_BADTAG
// (tag octets unfinished or the tag number beyond 32 bits), ZUR_E_CORRUPT (too short, length
// octets unfinished or more than four of them) or ZUR_E_RANGE (a length of 2^32 - 1 or more).
// Does not check that the content fits in the buffer. A primitive element with the indefinite
// length octet 0x80 is tolerated: its content runs up to the first pair of zero octets, and
// dwLength counts the octets before them.
int ASNTGetStructInfo(ASNT_ASN_STRUCT_INFO* info, const BYTE* data, DWORD size);

// The number of octets of an indefinite-length content that starts at content, its closing
// end-of-contents octets included; never more than size. When the content is not closed
// within size, the count reached is returned without an error. A malformed nested header
// raises XZURStatus, or goes to *err (with the count reached) when err is not null.
DWORD ASNTGetIndefiniteLength(const BYTE* content, DWORD size, bool constructed, int* err);

// The natural form of the content that info describes; the status goes to *err (0 on success)
// when err is not null; nothing is raised. When data is not null, the content must lie within
// data..data+size (else ZUR_E_CORRUPT), and the content of an indefinite-length element is measured
// there; without data the content is trusted as info describes it (an indefinite length then
// gives ZUR_E_CORRUPT).
IdentObj ASNTGetValue(const ASNT_ASN_STRUCT_INFO& info, const BYTE* data, DWORD size, int* err);

// The complete DER element for a value in natural form, with the class, constructed flag and
// tag number of info. A null value gives only the identifier and length octets (length: size
// for types copied as they are, 1 for BOOLEAN, 13 for UTCTime, 15 for GeneralizedTime, 0 for
// NULL and OBJECT IDENTIFIER). An unsupported tag or a value that cannot be converted gives an
// empty result. A UTCTime whose year lies outside 1950-2049 is written as GeneralizedTime.
IdentObj ASNTPutValue(const ASNT_ASN_STRUCT_INFO& info, const BYTE* value, DWORD size);
