// The distinguished-name encoder: the DER of an X.509 Name from a text ("CN=..., O=..."), from a
// CERT_NAME_INFO, from lists of RDNAttr or from a list of SimpleRDN.
//
// The text is parsed by the encoder's own rules: keys from a fixed table (or CryptoAPI's RDN
// attribute names that map onto it), values quoted with double quotes (two in a row for one),
// elements separated by comma, semicolon or line breaks (options narrow that down). Every
// operation reports failure by returning false; the last error is 160 for an empty text or
// list, the Win32 code of a toolkit status, or CryptoAPI's own.
#pragma once

#include <asnt/identobj.h>
#include <win32/cryptname.h>
#include <win32/types.h>

#include <list>
#include <string>

class CZURString;

namespace Velloc {

class RDNAttr;
class SimpleRDN;

// Option bits (those of CryptoAPI's name-string flags).
const DWORD kNameCommaOnly = 0x4000000;      // only the comma delimits elements
const DWORD kNameSemicolonOnly = 0x40000000; // only the semicolon (unless comma only)
const DWORD kNameCrLfOnly = 0x8000000;       // only CR and LF (unless one of the above)
const DWORD kNameUtf8 = 0x40000;             // UTF8String in place of BMPString
const DWORD kNameUtf8Always = 0x100000;      // with kNameUtf8: every free value as UTF8String

class X500NameEncoder {
public:
    struct X500NAME_ELEM {
        std::wstring type;   // after parsing, the dotted identifier
        std::wstring value;
    };

    // Characters of the two restricted string types.
    static const std::wstring PrintableString;
    static const std::wstring IA5String;

    X500NameEncoder();
    X500NameEncoder(const X500NameEncoder& other);
    X500NameEncoder& operator=(const X500NameEncoder& other);
    virtual ~X500NameEncoder();

    void SetEncoderOptions(DWORD options);
    DWORD GetEncoderOptions(DWORD reserved = 0) const;
    void AddEncoderOption(DWORD bits);
    void RemoveEncoderOption(DWORD bits);

    // Parses and encodes a text; the output is cleared first. With sort the attributes are
    // ordered by descending priority (GetAttrPriority).
    bool Encode(const std::wstring& text, IdentObj& out, bool sort);
    // One RDN per inner list holding all of its attributes; no sorting.
    bool Encode(const std::list<std::list<RDNAttr>>& attrs, IdentObj& out);
    bool Encode(const CERT_NAME_INFO& info, IdentObj& out);
    // One RDN per element; types are dotted identifiers.
    bool Encode(const std::list<SimpleRDN>& rdns, IdentObj& out, bool sort);
    // Parses without encoding.
    bool DevideIntoElements(const std::wstring& text, std::list<X500NAME_ELEM>& out);

private:
    bool IsElementDelimiter(wchar_t c) const;
    bool GetToken();
    bool Parse_ElemType(const std::wstring& token);
    bool Parse_ElemValue(const std::wstring& token);
    bool Parse_ElemComponents();
    bool Parse_NameElems();
    static std::list<std::wstring> GetStrings(const std::wstring& value);
    DWORD DetermineTargetType(const X500NAME_ELEM& elem) const;
    bool EncodeElemData(const std::wstring& text, DWORD stringType, IdentObj& out) const;
    bool EncodeElemData(const X500NAME_ELEM& elem, IdentObj& out) const;
    bool EncodeElem(const X500NAME_ELEM& elem, IdentObj& out) const;
    static bool ConvToX500NameElem(const RDNAttr& attr, X500NAME_ELEM& elem);
    static bool ConvToX500NameElem(const CERT_RDN_ATTR& attr, X500NAME_ELEM& elem);
    bool Encode(std::list<X500NAME_ELEM> elems, IdentObj& out, bool sort) const;
    // One RDN of several attributes: a SET of their encodings in DER order.
    bool EncodeRdn(const std::list<X500NAME_ELEM>& attrs, IdentObj& set) const;
    bool EncodeRdns(const std::list<std::list<X500NAME_ELEM>>& rdns, IdentObj& out) const;

    DWORD m_options;
    size_t m_pos;
    std::wstring m_text;
    int m_tokenKind;  // 0 end, 1 type, 2 value, 3 delimiter, 4 equals sign, 5 none
    std::wstring m_token;
    X500NAME_ELEM m_elem;
    std::list<X500NAME_ELEM> m_elems;
    bool m_tokenPending;  // the last token read ended an element and is still to be taken
};

// The order of attributes in a sorted name: a larger number comes first (99 for types without
// a place of their own, 0 for the common name and the pseudonym).
int GetAttrPriority(const CZURString& type);
int GetAttrPriority(const std::wstring& type);
// Removes carriage returns, line feeds, tabs and blanks from both ends.
void TrimLeftRight(std::wstring& text);

}  // namespace Velloc
