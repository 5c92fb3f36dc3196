// X.509 names (a certificate's issuer or subject) kept as their DER encoding, with the
// conversions to and from text, CryptoAPI's CERT_NAME_INFO and lists of attributes.
//
// Reading operations that fail set the thread's last error to 1358 (ERROR_INTERNAL_DB_CORRUPTION)
// and raise XZURStatus: ZUR_E_CORRUPT with the operation's name when the DER cannot be read,
// ZUR_E_VALUE when a name cannot be built. A multi-valued RDN is read whole: its attributes appear
// one after the other in the lists and are compared like any other attribute.
#pragma once

#include <asnt/identobj.h>
#include <win32/cryptname.h>
#include <win32/types.h>
#include <zurkit/string.h>

#include <list>
#include <string>
#include <vector>

namespace Velloc {

// One attribute: its dotted type, its CryptoAPI value type and the value bytes as the Value of
// a CERT_RDN_ATTR holds them.
class RDNAttr {
public:
    RDNAttr();
    explicit RDNAttr(const CERT_RDN_ATTR& attr);
    RDNAttr(const char* oid, DWORD valueType, const IdentObj& value);
    // MakeRDNAttr of a type (short name or dotted identifier) and a value text.
    RDNAttr(const char* type, const char* value);
    RDNAttr(const RDNAttr& other);
    RDNAttr& operator=(const RDNAttr& other);
    RDNAttr& operator=(const CERT_RDN_ATTR& attr);
    ~RDNAttr();

    void SetBy(const CERT_RDN_ATTR& attr);
    void SetBy(const char* type, const char* value);
    void GetValueString(CZURString& out) const;

    CZURString Type;
    DWORD ValueType;
    IdentObj Value;
};

// An attribute type (dotted identifier) and its value as text in the ANSI code page.
class SimpleRDN {
public:
    // Orders by type, then by value, bytes compared unsigned; an empty text comes first.
    struct CompareSimpleRDN {
        CompareSimpleRDN() = default;
        CompareSimpleRDN(const CompareSimpleRDN&) = default;
        bool operator()(const SimpleRDN& a, const SimpleRDN& b) const;
        CompareSimpleRDN& operator=(const CompareSimpleRDN&) { return *this; }
    };

    SimpleRDN();
    SimpleRDN(const char* type, const char* value);
    SimpleRDN(const SimpleRDN& other);
    SimpleRDN& operator=(const SimpleRDN& other);
    ~SimpleRDN();

    // By the priority numbers of the types (GetAttrPriority).
    bool operator<(const SimpleRDN& other) const;
    bool operator>(const SimpleRDN& other) const;

    CZURString Type;
    CZURString Value;
};

class X509Name : public IdentObj {
public:
    typedef std::list<std::list<RDNAttr>> RDNAttrLists;

    X509Name();
    // The bytes as they are, without validation.
    X509Name(const IdentObj& der);
    X509Name(const X509Name& other);
    X509Name(const CERT_NAME_INFO& info);
    X509Name(const RDNAttrLists& attrs);
    X509Name(const char* text, DWORD options, bool sort);
    X509Name(const std::list<SimpleRDN>& rdns);
    ~X509Name() override;

    X509Name& operator=(const X509Name& other);
    X509Name& operator=(const IdentObj& der);
    X509Name& operator=(const CERT_NAME_INFO& info);
    X509Name& operator=(const RDNAttrLists& attrs);
    X509Name& operator=(const std::list<SimpleRDN>& rdns);

    // Each replaces the whole encoding; utf8 chooses UTF8String for every value but an e-mail
    // address, a serial number and a country.
    void SetBy(const CERT_NAME_INFO& info, bool utf8);
    void SetBy(const RDNAttrLists& attrs, bool utf8);
    void SetBy(const std::list<SimpleRDN>& rdns, bool utf8, bool sort);
    // text in the ANSI code page (null: empty). Options 0x40000 pass only their 0x100000 bit on.
    // A failure leaves the name empty.
    void SetBy(const char* text, DWORD options, bool sort);

    // The name as text (see X500NameDecoder); empty for an empty name.
    void GetX500String(CZURString& out, DWORD strType) const;
    void GetX500String(std::wstring& out, DWORD strType) const;
    void GetX500String(std::string& out, DWORD strType) const;
    // The value text of the first attribute with exactly this dotted type.
    bool GetSimpleRDN(const char* oid, CZURString& out) const;
    bool GetSimpleRDN(const char* oid, std::wstring& out) const;
    // One element per attribute, in encoding order; `reserved` has no effect.
    void GetSimpleRDNList(std::list<SimpleRDN>& out, bool reserved = false) const;
    void GetSimpleRDNVector(std::vector<SimpleRDN>& out) const;
    // One list per RDN, with the attributes as the decoder gives them.
    void GetNameInfo(RDNAttrLists& out) const;

    // The same attributes with the same value texts, in any order (a multiset comparison).
    bool operator==(const X509Name& other) const;
    bool operator!=(const X509Name& other) const;

    // Replaces the value of the first attribute of that type, encoded anew as SetBy with the
    // UTF-8 flag would; the other attributes keep their encodings. False for an empty name, a
    // type the name lacks, or DER that cannot be read (last error 1358).
    bool SetSimpleRDN(const char* oid, const char* value);
    bool SetSimpleRDN(const SimpleRDN& rdn);

    // "\"" + text with every '"' doubled + "\"".
    static void QuoteString(const char* text, CZURString& out);
    static void QuoteString(CZURString& text);
    // Drops double quotes; two in a row give one.
    static void UnquoteString(const char* text, CZURString& out);
    static void UnquoteString(CZURString& text);
    // type=\"value\"
    static void FormatRDNAttr(const char* type, const char* value, CZURString& out);
    // The attribute that the text encoder makes of a type (short name or dotted identifier)
    // and a value text.
    static void MakeRDNAttr(const char* type, const char* value, RDNAttr& out);
    // CryptoAPI's text of the value; the output stays as it was when there is none.
    static void GetRDNAttrValueString(const RDNAttr& attr, CZURString& out);
    static void GetRDNAttrValueString(const CERT_RDN_ATTR& attr, CZURString& out);
    static void GetRDNAttrValueString(const CERT_RDN_ATTR& attr, std::wstring& out);
    // Brings the destination's attribute of that type (compared without regard to case) in
    // line with the source's: copied to the front, updated or removed.
    static void MergeRDNAtributes(std::list<SimpleRDN>& dst, const std::list<SimpleRDN>& src,
                                  const char* oid);
};

}  // namespace Velloc
