// The distinguished-name decoder: the DER of an X.509 Name as one line of text, as a CryptoAPI
// CERT_NAME_INFO, or as a list of attribute names with their value texts.
//
// Every decoding operation reports failure by returning false; the thread's last error is the
// Win32 code of a toolkit status or CryptoAPI's own error where one of them failed. Nothing is
// raised. An RDN with several attributes (a multi-valued RDN) is read whole: in the text its
// attributes are joined by " + ", in a CERT_NAME_INFO its CERT_RDN holds all of them.
#pragma once

#include <asnt/identobj.h>
#include <win32/cryptname.h>
#include <win32/types.h>

#include <list>
#include <string>
#include <utility>

namespace Velloc {

// Owns one CERT_NAME_INFO whose identifiers, values and arrays it allocated itself.
class CertNameInfoWrapper {
public:
    CertNameInfoWrapper();
    virtual ~CertNameInfoWrapper();

    // Frees everything and leaves no RDN.
    void Clean();

    operator CERT_NAME_INFO*() { return &m_info; }
    operator const CERT_NAME_INFO*() const { return &m_info; }

private:
    friend class X500NameDecoder;

    // A wrapper is never copied: both raise E_FAIL (as a long).
    CertNameInfoWrapper(const CertNameInfoWrapper& other);
    CertNameInfoWrapper& operator=(const CertNameInfoWrapper& other);

    CERT_NAME_INFO m_info;
};

class X500NameDecoder {
public:
    // Characters that make a value be written in double quotes.
    static const std::wstring AuxSymbols;

    typedef std::list<std::pair<std::wstring, std::list<std::wstring>>> AttrList;

    X500NameDecoder();
    X500NameDecoder(const X500NameDecoder& other);
    X500NameDecoder& operator=(const X500NameDecoder& other);
    virtual ~X500NameDecoder();

    // Keeps the bits from 0x10000 upwards: 0x8000000 separates RDNs by CR LF, else 0x40000000
    // by ";", else ",".
    void SetDecoderOptions(DWORD options);
    DWORD GetDecoderOptions() const;

    // The Name as one line. The low 16 bits of strType choose the form: 1 values only (always
    // separated by ","), 3 short attribute names, any other value dotted identifiers.
    bool Decode(const IdentObj& der, std::wstring& out, DWORD strType);
    // The Name as a CERT_NAME_INFO: a text value as CERT_RDN_BMP_STRING (UTF-16 and two zero
    // characters, counted), any other as CERT_RDN_ENCODED_BLOB with its DER.
    bool Decode(const IdentObj& der, CertNameInfoWrapper& out);
    // One pair per attribute: its name (short in form 3, else dotted) and its value texts (one
    // per element of a SEQUENCE value); no quoting.
    bool Decode(const IdentObj& der, AttrList& out, DWORD form);

    // Two upper-case hexadecimal digits.
    static std::wstring ToHex(BYTE b);
    // The bytes as hexadecimal pairs separated by blanks; an empty buffer gives "\"\"".
    static bool BlobToString(const IdentObj& blob, std::wstring& out);

private:
    std::wstring GetX500KeyFromOid(const std::string& oid) const;
    static std::wstring QuoteAttr(const std::wstring& value);
    static std::wstring EscapeAttrAuxSym(const std::wstring& value);
    static bool DecodeAttrOid(const IdentObj& element, std::string& oid);
    static bool DecodeAttrData(const IdentObj& element, std::wstring& text, int depth);
    static bool DecodeAttrData(const IdentObj& element, std::list<std::wstring>& texts);
    bool DecodeElem(const IdentObj& rdn, std::wstring& text);
    bool DecodeElem(const IdentObj& atv, CERT_RDN_ATTR& attr);
    bool DecodeElem(const IdentObj& atv, std::pair<std::wstring, std::list<std::wstring>>& pair);

    DWORD m_form;
    DWORD m_options;
};

}  // namespace Velloc
