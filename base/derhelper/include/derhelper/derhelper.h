// Typed encoders and decoders of single DER values over the ASN.1 toolkit, and the conversions
// between wide text and 8-bit text in a given code page.
//
// Every encoder returns one complete DER element of universal class. Every decoder takes one
// complete element, checks its tag number (unless anyTag is true) and returns the content in a
// plain form. Every failure is raised as XZURStatus: status ZUR_E_VALUE for an element of the wrong
// type or size, the parser's status (ZUR_E_BADTAG, ZUR_E_CORRUPT) for an element whose header
// cannot be read or whose content runs past the end of the given bytes; the context text names the
// function.
//
// A static, position-independent library of its own, linked into the certificate-field library
// and the PKI request library (each deliverable holds its own copy, as with the base library).
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <cstddef>
#include <string>
#include <vector>

class DerHelper {
public:
    // INTEGER in minimal two's complement (negative values included).
    static IdentObj EncodeInteger(int value);
    // At most 4 value octets, zero-extended; tag 2, or 258 for a value returned negated.
    static int DecodeInteger(const IdentObj& der, bool anyTag = false);
    // INTEGER from a little-endian two's complement value.
    static IdentObj EncodeLargeInteger(const IdentObj& value);
    // The value as little-endian bytes, any length; tag 2 or 258.
    static IdentObj DecodeLargeInteger(const IdentObj& der, bool anyTag = false);

    // 01 01 FF or 01 01 00.
    static IdentObj EncodeBool(bool value);
    static bool DecodeBool(const IdentObj& der, bool anyTag = false);

    // OBJECT IDENTIFIER from dotted text; text that is no identifier raises ZUR_E_VALUE.
    static IdentObj EncodeOid(const std::string& oid);
    static std::string DecodeOid(const IdentObj& der, bool anyTag = false);

    static IdentObj EncodeOctetString(const IdentObj& bytes);
    static IdentObj EncodeOctetString(const BYTE* data, DWORD size);
    // The content octets as they are.
    static IdentObj DecodeOctetString(const IdentObj& der, bool anyTag = false);
    static std::vector<unsigned char> DecodeOctetString(const BYTE* data, DWORD size,
                                                        bool anyTag = false);

    // BIT STRING with 0 unused bits.
    static IdentObj EncodeBitString(const BYTE* data, DWORD size);
    // The content octets (unused-bits octet first) as a little-endian number of at most 4
    // octets.
    static int DecodeBitStringAsInt(const IdentObj& der, bool anyTag = false);

    // GeneralizedTime YYYYMMDDhhmmssZ of the UTC time.
    static IdentObj EncodeGeneralizedTime(const CZURFileTime& time);
    // The UTC time; a text that the toolkit cannot convert gives the zero time.
    static CZURFileTime DecodeGeneralizedTime(const IdentObj& der, bool anyTag = false);

    // UTF8String of the text's UTF-8 form.
    static IdentObj EncodeUtf8String(const std::wstring& text);
    // The text taken from codePage to wide, then as above.
    static IdentObj EncodeUtf8String(const std::string& text, UINT codePage);
    // The content read as UTF-8; tags 12, 18, 19, 20, 22 and 26.
    static std::wstring DecodeUtf8String(const IdentObj& der, bool anyTag = false);

    // IA5String of the text's first maxLength characters (all when maxLength is not below the
    // length); every byte with bit 8 set becomes '.'.
    static IdentObj EncodeIA5String(const std::string& text,
                                    size_t maxLength = static_cast<size_t>(-1));
    // The text converted to US-ASCII (code page 20127) first.
    static IdentObj EncodeIA5String(const std::wstring& text,
                                    size_t maxLength = static_cast<size_t>(-1));

    // The element's tag number, whatever its class.
    static DWORD GetTag(const IdentObj& der);
    // True when the element's class bits are 0.
    static bool IsUniversalTag(const IdentObj& der);

    // Text conversions through the platform's code-page functions; an empty text gives an
    // empty result, a failed conversion raises the status of the thread's last error.
    static std::string ToString(const std::wstring& text, UINT codePage);
    static std::wstring ToWString(const std::string& text, UINT codePage);
};
