// The distinguished-name decoder: DER Name to text, to CERT_NAME_INFO, to attribute lists.
#include <velloc/x500namedecoder.h>

#include "internal.h"

#include <asnt/sequence.h>
#include <asnt/tlv.h>
#include <zurkit/errors.h>

#include <cstring>
#include <cwctype>
#include <new>
#include <vector>

namespace Velloc {

using namespace velloc_internal;

namespace {

// Both encoding types are passed to every CryptDecodeObject call in this file.
const DWORD kEncodingTypes = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A value may nest SEQUENCEs (a postal address is one level); deeper input is refused rather
// than followed down the stack.
const int kMaxValueDepth = 8;

// Converts a toolkit status to the Win32 code that callers read through GetLastError.
void SetStatusError(int status) { SetLastError(ZUR::StatusToWin32(status)); }

// Splits a constructed element into its elements; false with the last error set on a toolkit
// error when setError is true.
bool Split(const IdentObj& der, std::list<IdentObj>& out, bool setError) {
    int status = 0;
    ASNTGetSequence(&out, der.pbData, der.cbData, &status);
    if (status != 0) {
        if (setError)
            SetStatusError(status);
        return false;
    }
    return true;
}

// Fallback display keys for attribute types that CryptFindOIDInfo has no name for.
struct ShortName {
    const char* oid;
    const wchar_t* name;
};

const ShortName kShortNames[] = {
    {"2.5.4.3", L"cn"},
    {"2.5.4.5", L"serialNumber"},
    {"2.5.4.6", L"c"},
    {"2.5.4.7", L"l"},
    {"2.5.4.8", L"st"},
    {"2.5.4.10", L"o"},
    {"2.5.4.11", L"ou"},
    {"2.5.4.12", L"t"},
    {"2.5.4.65", L"pseudonym"},
    {"2.5.4.16", L"postalAddress"},
    {"1.2.840.113549.1.9.1", L"e"},
    {"1.2.840.113556.1.2.141", L"department"},
};

// The decoded CERT_NAME_VALUE of a value element; false with CryptoAPI's last error.
bool DecodeNameValue(const IdentObj& element, std::vector<unsigned long long>& buffer,
                     const CERT_NAME_VALUE*& value) {
    DWORD size = 0;
    // The first call measures the decoded size and the second decodes into the buffer.
    if (!CryptDecodeObject(kEncodingTypes, X509_NAME_VALUE, element.pbData, element.cbData, 0, nullptr, &size))
        return false;
    // An unsigned long long buffer keeps the CERT_NAME_VALUE aligned for its pointer fields. The
    // size is rounded up to whole elements, so 20 bytes become 3 elements, or 24 bytes. value
    // points into buffer and is valid only while buffer lives.
    buffer.assign((size + sizeof(unsigned long long) - 1) / sizeof(unsigned long long), 0);
    if (!CryptDecodeObject(kEncodingTypes, X509_NAME_VALUE, element.pbData, element.cbData, 0,
                           buffer.data(), &size))
        return false;
    value = reinterpret_cast<const CERT_NAME_VALUE*>(buffer.data());
    return true;
}

// The parts of one AttributeTypeAndValue: the element with the OBJECT IDENTIFIER and the other.
bool SplitAttribute(const IdentObj& atv, IdentObj& type, IdentObj& value, bool setError) {
    std::list<IdentObj> parts;
    // An AttributeTypeAndValue must split into exactly two elements; otherwise the result is
    // false, with no last error set for the count.
    if (!Split(atv, parts, setError) || parts.size() != 2)
        return false;
    ASNT_ASN_STRUCT_INFO first, second;
    int status = ASNTGetStructInfo(&first, parts.front().pbData, parts.front().cbData);
    if (status == 0)
        status = ASNTGetStructInfo(&second, parts.back().pbData, parts.back().cbData);
    if (status != 0) {
        if (setError)
            SetStatusError(status);
        return false;
    }
    const bool firstIsType = first.bClass == ASNT_CLASS_UNIVERSAL && first.dwTag == ASNT_TAG_OBJECT_IDENTIFIER;
    const bool secondIsType = second.bClass == ASNT_CLASS_UNIVERSAL && second.dwTag == ASNT_TAG_OBJECT_IDENTIFIER;
    // The order is kept when the first element is the OBJECT IDENTIFIER, or when the second is not
    // one. Only a pair whose identifier comes second is swapped, so a value-first pair is still
    // accepted.
    if (firstIsType || !secondIsType) {
        type = parts.front();
        value = parts.back();
    } else {
        type = parts.back();
        value = parts.front();
    }
    return true;
}

}  // namespace

// ---- CertNameInfoWrapper ----

CertNameInfoWrapper::CertNameInfoWrapper() { m_info = CERT_NAME_INFO{0, nullptr}; }

// The destructor frees through Clean, so the wrapper owns every array and string reachable from
// m_info.
CertNameInfoWrapper::~CertNameInfoWrapper() { Clean(); }

// Copy construction is refused by throwing E_FAIL as a long, so two wrappers never own the same
// arrays.
CertNameInfoWrapper::CertNameInfoWrapper(const CertNameInfoWrapper&) {
    m_info = CERT_NAME_INFO{0, nullptr};
    throw static_cast<long>(E_FAIL);
}

// Assignment is refused in the same way as copying.
CertNameInfoWrapper& CertNameInfoWrapper::operator=(const CertNameInfoWrapper&) {
    throw static_cast<long>(E_FAIL);
}

// Each attribute's identifier and value and each RDN's attribute array are freed with delete[],
// matching the new[] in DecodeElem and Decode. Entries never filled are null, since those arrays
// are value-initialised, so a partly built result is freed correctly.
void CertNameInfoWrapper::Clean() {
    for (DWORD r = 0; r < m_info.cRDN; ++r) {
        CERT_RDN& rdn = m_info.rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            delete[] rdn.rgRDNAttr[a].pszObjId;
            delete[] rdn.rgRDNAttr[a].Value.pbData;
        }
        delete[] rdn.rgRDNAttr;
    }
    delete[] m_info.rgRDN;
    // The reset to empty makes a second Clean, or a destructor after Clean, free nothing.
    m_info = CERT_NAME_INFO{0, nullptr};
}

// ---- X500NameDecoder ----

const std::wstring X500NameDecoder::AuxSymbols = L"#;,+\"\\=<>\n\r";

// m_form 3 shows attribute types by display key, 1 shows only the values, and any other form shows
// dotted identifiers, as DecodeElem chooses.
X500NameDecoder::X500NameDecoder() : m_form(3), m_options(0) {}
X500NameDecoder::X500NameDecoder(const X500NameDecoder& other) = default;
X500NameDecoder& X500NameDecoder::operator=(const X500NameDecoder& other) = default;
X500NameDecoder::~X500NameDecoder() = default;

// Only the upper 16 option bits are kept; the lower ones are dropped. Decode reads the
// CRLF-separator bit and the semicolon bit from these.
void X500NameDecoder::SetDecoderOptions(DWORD options) { m_options = options & 0xFFFF0000u; }

DWORD X500NameDecoder::GetDecoderOptions() const { return m_options; }

// The high nibble comes first, so 0xA5 gives "A5".
std::wstring X500NameDecoder::ToHex(BYTE b) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    return std::wstring{digits[b >> 4], digits[b & 0xF]};
}

// Empty input gives the two characters "" (a pair of quotes). Otherwise each byte becomes two hex
// digits separated by spaces, so 30 00 gives "30 00". This never fails.
bool X500NameDecoder::BlobToString(const IdentObj& blob, std::wstring& out) {
    out.clear();
    if (blob.cbData == 0) {
        out = L"\"\"";
        return true;
    }
    for (DWORD i = 0; i < blob.cbData; ++i) {
        if (i != 0)
            out += L' ';
        out += ToHex(blob.pbData[i]);
    }
    return true;
}

std::wstring X500NameDecoder::GetX500KeyFromOid(const std::string& oid) const {
    // A miss is no error: the last error stays as it was.
    const DWORD lastError = GetLastError();
    // The lookup may change the last error even on a miss, so the saved value is put back before
    // any fallback.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.c_str(), CRYPT_RDN_ATTR_OID_GROUP_ID);
    SetLastError(lastError);
    if (info != nullptr && info->pwszName != nullptr && info->pwszName[0] != L'\0')
        return info->pwszName;
    // The order of preference is a non-empty CryptoAPI name, then the short-name table, then the
    // dotted text itself.
    for (const ShortName& s : kShortNames)
        if (oid == s.oid)
            return s.name;
    return std::wstring(oid.begin(), oid.end());
}

// Embedded quotes are doubled and the whole value is wrapped in quotes, so a"b becomes "a""b".
// GetToken in the encoder reads this form back.
std::wstring X500NameDecoder::QuoteAttr(const std::wstring& value) {
    std::wstring out = L"\"";
    for (wchar_t c : value) {
        if (c == L'"')
            out += L'"';
        out += c;
    }
    out += L'"';
    return out;
}

std::wstring X500NameDecoder::EscapeAttrAuxSym(const std::wstring& value) {
    // A value is quoted when it is empty, holds an apostrophe or any AuxSymbols character, or
    // starts or ends with whitespace. Other values pass unchanged.
    const bool plain = !value.empty() && value.find(L'\'') == std::wstring::npos &&
                       value.find_first_of(AuxSymbols) == std::wstring::npos &&
                       !std::iswspace(static_cast<wint_t>(value.front())) &&
                       !std::iswspace(static_cast<wint_t>(value.back()));
    return plain ? value : QuoteAttr(value);
}

bool X500NameDecoder::DecodeAttrOid(const IdentObj& element, std::string& oid) {
    oid.clear();
    ASNT_ASN_STRUCT_INFO info;
    // The element's tag is not checked here. The text taken is whatever ASNTGetValue yields for
    // its content, and the callers refuse it when that text is empty.
    int status = ASNTGetStructInfo(&info, element.pbData, element.cbData);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    const IdentObj text = ASNTGetValue(info, element.pbData, element.cbData, &status);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    oid.assign(reinterpret_cast<const char*>(text.pbData), text.cbData);
    return true;
}

bool X500NameDecoder::DecodeAttrData(const IdentObj& element, std::wstring& text, int depth) {
    text.clear();
    ASNT_ASN_STRUCT_INFO info;
    const int status = ASNTGetStructInfo(&info, element.pbData, element.cbData);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    // Context, application and private tags map to 0, so they reach the hex-dump default.
    const DWORD tag = info.bClass == ASNT_CLASS_UNIVERSAL ? info.dwTag : 0;
    switch (tag) {
    case ASNT_TAG_UTF8_STRING:
    case ASNT_TAG_BMP_STRING:
    case ASNT_TAG_PRINTABLE_STRING:
    case ASNT_TAG_T61_STRING:
    case ASNT_TAG_IA5_STRING:
    case ASNT_TAG_VISIBLE_STRING: {
        std::vector<unsigned long long> buffer;
        const CERT_NAME_VALUE* value = nullptr;
        if (!DecodeNameValue(element, buffer, value))
            return false;
        // UTF8String and BMPString values are read from CryptoAPI's result as UTF-16 units. The
        // other string types are read as 8-bit text in the ANSI code page.
        if (tag == ASNT_TAG_UTF8_STRING || tag == ASNT_TAG_BMP_STRING)
            text = FromUtf16(value->Value.pbData, value->Value.cbData);
        else
            text = AnsiToWide(reinterpret_cast<const char*>(value->Value.pbData), value->Value.cbData);
        return true;
    }
    case ASNT_TAG_SEQUENCE: {
        // A SEQUENCE nested at depth kMaxValueDepth or deeper fails with the corrupt status
        // instead of recursing further.
        if (depth >= kMaxValueDepth) {
            SetStatusError(ZUR_E_CORRUPT);
            return false;
        }
        std::list<IdentObj> elements;
        if (!Split(element, elements, true))
            return false;
        // The nested elements become lines joined by '\n', and empty lines are skipped. Any
        // failing element fails the whole value.
        for (const IdentObj& e : elements) {
            std::wstring line;
            if (!DecodeAttrData(e, line, depth + 1))
                return false;
            if (line.empty())
                continue;
            if (!text.empty())
                text += L'\n';
            text += line;
        }
        return true;
    }
    default:
        // For any other type, the whole element, header included, is shown as hex.
        return BlobToString(element, text);
    }
}

bool X500NameDecoder::DecodeAttrData(const IdentObj& element, std::list<std::wstring>& texts) {
    texts.clear();
    ASNT_ASN_STRUCT_INFO info;
    const int status = ASNTGetStructInfo(&info, element.pbData, element.cbData);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    // A top-level SEQUENCE gives one string per element, each decoded as a nested value at depth
    // 1. Any other value gives at most one string. Empty strings are left out, so the list may end
    // up empty.
    if (info.bClass == ASNT_CLASS_UNIVERSAL && info.dwTag == ASNT_TAG_SEQUENCE) {
        std::list<IdentObj> elements;
        if (!Split(element, elements, true))
            return false;
        for (const IdentObj& e : elements) {
            std::wstring line;
            if (!DecodeAttrData(e, line, 1))
                return false;
            if (!line.empty())
                texts.push_back(line);
        }
        return true;
    }
    std::wstring text;
    if (!DecodeAttrData(element, text, 0))
        return false;
    if (!text.empty())
        texts.push_back(text);
    return true;
}

// One RDN as text: its attributes joined by " + ".
bool X500NameDecoder::DecodeElem(const IdentObj& rdn, std::wstring& text) {
    // An RDN is a SET of AttributeTypeAndValue elements. An empty set, or any failing attribute,
    // fails the whole RDN.
    text.clear();
    std::list<IdentObj> atvs;
    if (!Split(rdn, atvs, true) || atvs.empty())
        return false;
    for (const IdentObj& atv : atvs) {
        IdentObj typeElement, valueElement;
        if (!SplitAttribute(atv, typeElement, valueElement, true))
            return false;
        std::string oid;
        if (!DecodeAttrOid(typeElement, oid))
            return false;
        if (oid.empty())
            return false;
        std::wstring value;
        if (!DecodeAttrData(valueElement, value, 0))
            return false;
        // The value is escaped before the key is chosen, so in every form the text can be parsed
        // back by the encoder.
        value = EscapeAttrAuxSym(value);
        if (!text.empty())
            text += L" + ";
        if (m_form == 1) {
            text += value;
        } else {
            text += m_form == 3 ? GetX500KeyFromOid(oid) : std::wstring(oid.begin(), oid.end());
            text += L'=';
            text += value;
        }
    }
    return true;
}

bool X500NameDecoder::DecodeElem(const IdentObj& atv, CERT_RDN_ATTR& attr) {
    IdentObj typeElement, valueElement;
    // Split errors are not reported here, but DecodeAttrOid still sets the last error when it
    // fails. attr is expected to start zeroed, as Decode provides, so that Clean stays correct
    // after a failure.
    if (!SplitAttribute(atv, typeElement, valueElement, false))
        return false;
    std::string oid;
    if (!DecodeAttrOid(typeElement, oid) || oid.empty())
        return false;
    // The dotted text is ASCII: it reads the same in any ANSI code page.
    attr.pszObjId = new char[oid.size() + 1];
    std::memcpy(attr.pszObjId, oid.c_str(), oid.size() + 1);

    std::wstring text;
    // A decoded value is stored as a BMP string, whose byte count includes four trailing zero
    // bytes. For example, "ab" gives 2 units, so cbData is 2 * 2 + 4 = 8. Only a failing decode
    // keeps the raw element as an encoded blob.
    if (DecodeAttrData(valueElement, text, 0)) {
        const std::u16string utf16 = ToUtf16(text);
        const DWORD bytes = static_cast<DWORD>(utf16.size() * 2 + 4);
        attr.dwValueType = CERT_RDN_BMP_STRING;
        attr.Value.pbData = new BYTE[bytes]();
        std::memcpy(attr.Value.pbData, utf16.data(), utf16.size() * 2);
        attr.Value.cbData = bytes;
    } else {
        attr.dwValueType = CERT_RDN_ENCODED_BLOB;
        attr.Value.pbData = valueElement.cbData != 0 ? new BYTE[valueElement.cbData] : nullptr;
        if (valueElement.cbData != 0)
            std::memcpy(attr.Value.pbData, valueElement.pbData, valueElement.cbData);
        attr.Value.cbData = valueElement.cbData;
    }
    return true;
}

bool X500NameDecoder::DecodeElem(const IdentObj& atv, std::pair<std::wstring, std::list<std::wstring>>& pair) {
    IdentObj typeElement, valueElement;
    if (!SplitAttribute(atv, typeElement, valueElement, true))
        return false;
    std::string oid;
    if (!DecodeAttrOid(typeElement, oid) || oid.empty())
        return false;
    // The key follows the same form rule as the text DecodeElem, but here a value form of 1 still
    // produces dotted identifiers.
    pair.first = m_form == 3 ? GetX500KeyFromOid(oid) : std::wstring(oid.begin(), oid.end());
    return DecodeAttrData(valueElement, pair.second);
}

bool X500NameDecoder::Decode(const IdentObj& der, std::wstring& out, DWORD strType) {
    // Empty input returns false before out is cleared.
    if (der.cbData == 0)
        return false;
    out.clear();
    // Only the low 16 bits of strType select the form. A name with no RDNs gives empty text and
    // true.
    m_form = strType & 0xFFFFu;
    std::list<IdentObj> rdns;
    if (!Split(der, rdns, true))
        return false;
    const wchar_t* separator = L",";
    // The option separators apply only when keys are shown; form 1 always joins with a comma. The
    // CRLF bit wins over the semicolon bit.
    if (m_form != 1) {
        if (m_options & 0x8000000u)
            separator = L"\r\n";
        else if (m_options & 0x40000000u)
            separator = L";";
    }
    for (const IdentObj& rdn : rdns) {
        std::wstring element;
        if (!DecodeElem(rdn, element))
            return false;
        if (!out.empty())
            out += separator;
        out += element;
    }
    return true;
}

bool X500NameDecoder::Decode(const IdentObj& der, CertNameInfoWrapper& out) {
    if (der.cbData == 0)
        return false;
    std::list<IdentObj> rdns;
    // Split errors are not reported here. out is left untouched until the name has split
    // successfully.
    if (!Split(der, rdns, false))
        return false;
    out.Clean();
    if (rdns.empty())
        return true;
    CERT_NAME_INFO& info = out.m_info;
    // cRDN is set to the full count before filling, and the arrays are value-initialised. A
    // failure partway therefore leaves a partial result that out's Clean or destructor can free.
    info.rgRDN = new CERT_RDN[rdns.size()]();
    info.cRDN = static_cast<DWORD>(rdns.size());
    DWORD r = 0;
    for (const IdentObj& rdn : rdns) {
        std::list<IdentObj> atvs;
        if (!Split(rdn, atvs, false) || atvs.empty())
            return false;
        CERT_RDN& target = info.rgRDN[r++];
        target.rgRDNAttr = new CERT_RDN_ATTR[atvs.size()]();
        target.cRDNAttr = static_cast<DWORD>(atvs.size());
        DWORD a = 0;
        for (const IdentObj& atv : atvs)
            if (!DecodeElem(atv, target.rgRDNAttr[a++]))
                return false;
    }
    return true;
}

// Every attribute of every RDN goes into one flat list in order, so the boundaries between
// multi-valued RDNs are lost.
bool X500NameDecoder::Decode(const IdentObj& der, AttrList& out, DWORD form) {
    if (der.cbData == 0)
        return false;
    out.clear();
    m_form = form;
    std::list<IdentObj> rdns;
    if (!Split(der, rdns, true))
        return false;
    for (const IdentObj& rdn : rdns) {
        std::list<IdentObj> atvs;
        if (!Split(rdn, atvs, true) || atvs.empty())
            return false;
        for (const IdentObj& atv : atvs) {
            std::pair<std::wstring, std::list<std::wstring>> pair;
            if (!DecodeElem(atv, pair))
                return false;
            out.push_back(pair);
        }
    }
    return true;
}

}  // namespace Velloc
