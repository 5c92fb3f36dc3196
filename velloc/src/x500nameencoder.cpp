// The distinguished-name encoder: text, CERT_NAME_INFO and attribute lists to a DER Name.
#include <velloc/x500nameencoder.h>

#include <velloc/x509name.h>

#include "internal.h"

#include <asnt/sequence.h>
#include <asnt/tlv.h>
#include <zurkit/errors.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Velloc {

using namespace velloc_internal;

namespace {

// Both encoding types are passed to every CryptEncodeObject call in this file.
const DWORD kEncodingTypes = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char kEmail[] = "1.2.840.113549.1.9.1";
const char kSerialNumber[] = "2.5.4.5";
const char kCountry[] = "2.5.4.6";
const char kPostalAddress[] = "2.5.4.16";

struct Key {
    const char* key;
    const char* oid;
};

// Upper-case text keys accepted in name strings. Parse_ElemType compares them after upper-casing
// the input.
const Key kKeys[] = {
    {"C", "2.5.4.6"},
    {"E", "1.2.840.113549.1.9.1"},
    {"EMAIL", "1.2.840.113549.1.9.1"},
    {"L", "2.5.4.7"},
    {"O", "2.5.4.10"},
    {"S", "2.5.4.8"},
    {"T", "2.5.4.12"},
    {"TITLE", "2.5.4.12"},
    {"CN", "2.5.4.3"},
    {"OU", "2.5.4.11"},
    {"PSEUDONYM", "2.5.4.65"},
    {"DEPARTMENT", "1.2.840.113556.1.2.141"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"POSTALADDRESS", "2.5.4.16"},
};

// Dotted identifiers accepted as they stand. Parse_ElemType refuses any type that is neither here
// nor in kKeys.
const char* const kAcceptedOids[] = {
    "2.5.4.3",  "2.5.4.5",  "2.5.4.6",  "2.5.4.7",  "2.5.4.8",
    "2.5.4.10", "2.5.4.11", "2.5.4.12", "2.5.4.16", "2.5.4.65",
    "1.2.840.113549.1.9.1", "1.2.840.113549.1.9.2", "1.2.840.113556.1.2.141",
};

struct Priority {
    const char* oid;
    int priority;
};

// Lower numbers go further toward the end of a sorted name. Any type not listed gets 99 and sorts
// first.
const Priority kPriorities[] = {
    {"2.5.4.3", 0},
    {"2.5.4.65", 0},
    {"2.5.4.12", 1},
    {"2.5.4.11", 2},
    {"2.5.4.10", 3},
    {"1.2.840.113549.1.9.1", 4},
    {"1.2.840.113556.1.2.141", 5},
    {"2.5.4.5", 6},
    {"2.5.4.16", 7},
    {"2.5.4.8", 8},
    {"2.5.4.7", 9},
    {"2.5.4.6", 10},
    {"1.2.840.113549.1.9.2", 11},
};

int PriorityOf(const char* oid) {
    for (const Priority& p : kPriorities)
        if (std::strcmp(p.oid, oid) == 0)
            return p.priority;
    return 99;
}

void SetStatusError(int status) { SetLastError(ZUR::StatusToWin32(status)); }

bool IsDottedOid(const std::string& s) {
    if (s.empty() || s.front() == '.' || s.back() == '.')
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.')
                return false;
        } else if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return s.find('.') != std::string::npos;
}

// Descending priority; std::list::sort keeps the order of equal priorities.
void SortByPriority(std::list<X500NameEncoder::X500NAME_ELEM>& list) {
    // For example, a list holding CN (priority 0) and C (priority 10) sorts to C before CN, and an
    // unlisted type (99) goes before both.
    list.sort([](const X500NameEncoder::X500NAME_ELEM& a, const X500NameEncoder::X500NAME_ELEM& b) {
        return GetAttrPriority(a.type) > GetAttrPriority(b.type);
    });
}

// X.690: the elements of a SET OF in DER are ordered as octet strings, the shorter one padded
// with zero octets at its end.
bool DerSetLess(const IdentObj& a, const IdentObj& b) {
    // For example, 30 09 … sorts before 30 0B … at the second byte. When one element is a prefix
    // of the other, the missing bytes compare as zero.
    const DWORD n = a.cbData > b.cbData ? a.cbData : b.cbData;
    for (DWORD i = 0; i < n; ++i) {
        const BYTE x = i < a.cbData ? a.pbData[i] : 0;
        const BYTE y = i < b.cbData ? b.pbData[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

}  // namespace

// ---- Free functions ----

int GetAttrPriority(const CZURString& type) { return PriorityOf(type); }

// The type is narrowed through the ANSI code page before the table lookup, so it must hold the
// dotted identifier.
int GetAttrPriority(const std::wstring& type) { return PriorityOf(WideToAnsi(type).c_str()); }

void TrimLeftRight(std::wstring& text) {
    static const wchar_t kBlank[] = L"\r\n\t ";
    // Only CR, LF, tab and space are trimmed, so "  a b \r\n" becomes "a b". Text made only of
    // these becomes empty.
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::wstring::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kBlank);
    text = text.substr(first, last - first + 1);
}

// ---- X500NameEncoder ----

const std::wstring X500NameEncoder::PrintableString =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()+,-./:? '\r\n";
// The characters EncodeElemData accepts for an IA5String; any other character makes the value
// fail.
const std::wstring X500NameEncoder::IA5String =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&*<>=;@[]{}^_`|()+,-./:? ~'\r\n\\";

// m_tokenKind 5 means no token has been read. GetToken sets 0 for the end, 1 for a type, 2 for a
// value, 3 for a delimiter and 4 for an equals sign.
X500NameEncoder::X500NameEncoder()
    : m_options(0), m_pos(0), m_tokenKind(5), m_tokenPending(false) {}
X500NameEncoder::X500NameEncoder(const X500NameEncoder& other) = default;
X500NameEncoder& X500NameEncoder::operator=(const X500NameEncoder& other) = default;
X500NameEncoder::~X500NameEncoder() = default;

void X500NameEncoder::SetEncoderOptions(DWORD options) { m_options = options; }
DWORD X500NameEncoder::GetEncoderOptions(DWORD) const { return m_options; }
void X500NameEncoder::AddEncoderOption(DWORD bits) { m_options |= bits; }
void X500NameEncoder::RemoveEncoderOption(DWORD bits) { m_options &= ~bits; }

bool X500NameEncoder::IsElementDelimiter(wchar_t c) const {
    // The single-delimiter options are checked in this order, so comma-only wins over the others
    // when several are set. With none set, all four characters separate elements.
    if (m_options & kNameCommaOnly)
        return c == L',';
    if (m_options & kNameSemicolonOnly)
        return c == L';';
    if (m_options & kNameCrLfOnly)
        return c == L'\r' || c == L'\n';
    return c == L',' || c == L';' || c == L'\r' || c == L'\n';
}

bool X500NameEncoder::GetToken() {
    m_tokenKind = 5;
    m_token.clear();
    const size_t n = m_text.size();
    // A NUL character inside the text also ends the input.
    auto atEnd = [&]() { return m_pos >= n || m_text[m_pos] == L'\0'; };
    if (atEnd()) {
        m_tokenKind = 0;
        return true;
    }
    while (!atEnd() && m_text[m_pos] == L' ')
        ++m_pos;
    if (atEnd()) {
        m_tokenKind = 0;
        return true;
    }
    // A run of delimiters is one token, and a run at the very end is reported as the end.
    if (IsElementDelimiter(m_text[m_pos])) {
        while (!atEnd() && IsElementDelimiter(m_text[m_pos]))
            ++m_pos;
        m_tokenKind = atEnd() ? 0 : 3;
        return true;
    }
    if (m_text[m_pos] == L'=') {
        ++m_pos;
        m_tokenKind = 4;
        // An equals sign at the end of the text returns false, which Parse_ElemComponents takes as
        // an empty value.
        return !atEnd();
    }
    // While no type is set for the current element, everything up to the next '=' is the type,
    // spaces and delimiters included. With no '=' left, the token fails.
    if (m_elem.type.empty()) {
        const size_t eq = m_text.find(L'=', m_pos);
        if (eq == std::wstring::npos)
            return false;
        m_token = m_text.substr(m_pos, eq - m_pos);
        m_pos = eq;
        m_tokenKind = 1;
        return true;
    }
    m_tokenKind = 2;
    // Inside quotes a doubled quote yields one quote. The token ends at the closing quote or at
    // the end of the text, and delimiters inside quotes are kept.
    if (m_text[m_pos] == L'"') {
        ++m_pos;
        while (!atEnd()) {
            const wchar_t c = m_text[m_pos];
            if (c == L'"') {
                if (m_pos + 1 < n && m_text[m_pos + 1] == L'"') {
                    m_token += L'"';
                    m_pos += 2;
                    continue;
                }
                ++m_pos;
                break;
            }
            m_token += c;
            ++m_pos;
        }
        return true;
    }
    // An unquoted value runs to the next delimiter and keeps embedded '=' and spaces;
    // Parse_ElemValue trims it afterwards.
    while (!atEnd() && !IsElementDelimiter(m_text[m_pos]))
        m_token += m_text[m_pos++];
    return true;
}

bool X500NameEncoder::Parse_ElemType(const std::wstring& token) {
    std::wstring trimmed = token;
    TrimLeftRight(trimmed);
    std::string text = WideToAnsi(trimmed);
    // Empty types and types longer than 259 bytes are refused.
    if (text.empty() || text.size() > 259)
        return false;
    // Keys and identifiers are ASCII: only those letters change, so no byte of a UTF-8
    // sequence (or a letter of the ANSI page) is touched.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (text.compare(0, 4, "OID.") == 0)
        text.erase(0, 4);
    // Only a type starting with a letter is looked up by name in CryptoAPI, using the
    // untrimmed-case text. A hit replaces it with the dotted identifier, which must still appear
    // in kAcceptedOids.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        // A miss is no error of the encoder: the last error stays as it was.
        const DWORD lastError = GetLastError();
        PCCRYPT_OID_INFO info =
            CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, trimmed.c_str(), CRYPT_RDN_ATTR_OID_GROUP_ID);
        SetLastError(lastError);
        if (info != nullptr && info->pszOID != nullptr)
            text = info->pszOID;
    }
    const char* oid = nullptr;
    // Neither loop stops at a match, so the last matching entry sets oid.
    for (const Key& k : kKeys)
        if (text == k.key)
            oid = k.oid;
    for (const char* accepted : kAcceptedOids)
        if (text == accepted)
            oid = accepted;
    if (oid == nullptr)
        return false;
    m_elem.type.assign(oid, oid + std::strlen(oid));
    return true;
}

bool X500NameEncoder::Parse_ElemValue(const std::wstring& token) {
    m_elem.value = token;
    TrimLeftRight(m_elem.value);
    return true;
}

// Reads type, then '=', then value. A missing value gives an empty value, which later fails in
// DetermineTargetType when the name is encoded.
bool X500NameEncoder::Parse_ElemComponents() {
    if (!GetToken() || m_tokenKind != 1)
        return false;
    if (!Parse_ElemType(m_token))
        return false;
    if (!GetToken()) {
        m_elem.value.clear();
        return true;
    }
    if (m_tokenKind != 4)
        return false;
    if (!GetToken()) {
        m_elem.value.clear();
        return true;
    }
    if (m_tokenKind == 2)
        return Parse_ElemValue(m_token);
    // Nothing but the end or a delimiter after the equals sign: an empty value, and that token
    // is the one that follows the element.
    m_elem.value.clear();
    m_tokenPending = true;
    return true;
}

bool X500NameEncoder::Parse_NameElems() {
    for (;;) {
        if (!Parse_ElemComponents())
            return false;
        // Each element is copied out and m_elem is reset. The reset also makes GetToken read the
        // next type.
        m_elems.push_back(m_elem);
        m_elem = X500NAME_ELEM();
        if (m_tokenPending)
            m_tokenPending = false;
        else if (!GetToken())
            return false;
        // Parsing stops successfully only at the end of the text. Anything other than a delimiter
        // between elements fails it.
        if (m_tokenKind == 0)
            return true;
        if (m_tokenKind != 3)
            return false;
    }
}

std::list<std::wstring> X500NameEncoder::GetStrings(const std::wstring& value) {
    std::list<std::wstring> lines;
    size_t start = 0;
    // The value is split at every CR or LF and empty pieces are dropped, so "a\r\nb" gives "a" and
    // "b". When no piece is left, the value itself is the single line.
    while (start <= value.size()) {
        const size_t end = value.find_first_of(L"\r\n", start);
        const std::wstring line = value.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    if (lines.empty())
        lines.push_back(value);
    return lines;
}

DWORD X500NameEncoder::DetermineTargetType(const X500NAME_ELEM& elem) const {
    // 0 means no type could be chosen, and EncodeElemData then fails.
    if (elem.type.empty() || elem.value.empty())
        return 0;
    const std::string oid = WideToAnsi(elem.type);
    if (oid == kEmail)
        return CERT_RDN_IA5_STRING;
    if (oid == kSerialNumber || oid == kCountry)
        return CERT_RDN_PRINTABLE_STRING;
    // UTF-8 is forced only when both UTF-8 options are set; email, serial number and country keep
    // their fixed types even then.
    if ((m_options & kNameUtf8) && (m_options & kNameUtf8Always))
        return CERT_RDN_UTF8_STRING;
    // Line breaks have no place in a PrintableString; in a postal address they only separate
    // the lines, which are encoded one by one.
    const bool postal = oid == kPostalAddress;
    bool printable = true;
    for (wchar_t c : elem.value) {
        // PrintableString here contains CR and LF, so this test excludes them for every type
        // except the postal address.
        if (PrintableString.find(c) == std::wstring::npos || (!postal && (c == L'\r' || c == L'\n'))) {
            printable = false;
            break;
        }
    }
    if (printable)
        return CERT_RDN_PRINTABLE_STRING;
    // Values outside the printable set become UTF8String when the UTF-8 option is set and
    // BMPString otherwise.
    return (m_options & kNameUtf8) ? CERT_RDN_UTF8_STRING : CERT_RDN_BMP_STRING;
}

bool X500NameEncoder::EncodeElemData(const std::wstring& text, DWORD stringType, IdentObj& out) const {
    if (text.empty())
        return false;
    // The value must fit the character set of its type. Only BMP and UTF-8 types, which have no
    // set, accept any character.
    const std::wstring* set = stringType == CERT_RDN_PRINTABLE_STRING ? &PrintableString
                              : stringType == CERT_RDN_IA5_STRING    ? &IA5String
                                                                     : nullptr;
    if (set != nullptr) {
        for (wchar_t c : text)
            if (set->find(c) == std::wstring::npos)
                return false;
    } else if (stringType != CERT_RDN_BMP_STRING && stringType != CERT_RDN_UTF8_STRING) {
        return false;
    }
    std::string bytes;
    // Printable and IA5 values are passed as ANSI bytes, while BMP and UTF-8 values are passed as
    // UTF-16 units for CryptoAPI to encode.
    if (set != nullptr) {
        bytes = WideToAnsi(text);
    } else {
        const std::u16string utf16 = ToUtf16(text);
        bytes.assign(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    }
    CERT_NAME_VALUE value;
    value.dwValueType = stringType;
    value.Value.cbData = static_cast<DWORD>(bytes.size());
    value.Value.pbData = reinterpret_cast<BYTE*>(&bytes[0]);
    // The first call measures the encoding and the second writes it. Only the size returned by the
    // second call is copied out.
    DWORD size = 0;
    if (!CryptEncodeObject(kEncodingTypes, X509_NAME_VALUE, &value, nullptr, &size))
        return false;
    IdentObj der;
    der.Alloc(size);
    if (!CryptEncodeObject(kEncodingTypes, X509_NAME_VALUE, &value, der.pbData, &size))
        return false;
    out.Assign(der.pbData, size);
    return true;
}

bool X500NameEncoder::EncodeElemData(const X500NAME_ELEM& elem, IdentObj& out) const {
    const DWORD stringType = DetermineTargetType(elem);
    if (stringType == 0)
        return false;
    // A postal address becomes a SEQUENCE of one string per line, each of the same type. For
    // example, "1 Main St\r\nTown" gives two PrintableStrings.
    if (WideToAnsi(elem.type) != kPostalAddress)
        return EncodeElemData(elem.value, stringType, out);
    std::list<IdentObj> lines;
    for (const std::wstring& line : GetStrings(elem.value)) {
        IdentObj der;
        if (!EncodeElemData(line, stringType, der))
            return false;
        lines.push_back(der);
    }
    int status = 0;
    out = ASNTPutSequence(lines, ASNT_TAG_SEQUENCE, &status);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    return true;
}

bool X500NameEncoder::EncodeElem(const X500NAME_ELEM& elem, IdentObj& out) const {
    const std::string oid = WideToAnsi(elem.type);
    ASNT_ASN_STRUCT_INFO info = {};
    info.bClass = ASNT_CLASS_UNIVERSAL;
    info.dwTag = ASNT_TAG_OBJECT_IDENTIFIER;
    // The dotted text of the type is handed to ASNTPutValue as the identifier's value. An empty
    // type, or one the toolkit cannot encode, fails with ZUR_E_VALUE.
    const IdentObj oidDer =
        oid.empty() ? IdentObj() : ASNTPutValue(info, reinterpret_cast<const BYTE*>(oid.data()),
                                                static_cast<DWORD>(oid.size()));
    if (oidDer.cbData == 0) {
        SetStatusError(ZUR_E_VALUE);
        return false;
    }
    IdentObj valueDer;
    if (!EncodeElemData(elem, valueDer))
        return false;
    int status = 0;
    out = ASNTPutSequence(std::list<IdentObj>{oidDer, valueDer}, ASNT_TAG_SEQUENCE, &status);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    return true;
}

bool X500NameEncoder::ConvToX500NameElem(const RDNAttr& attr, X500NAME_ELEM& elem) {
    // The value's length and type select how it is read. An empty value is accepted as empty text
    // without looking at the type.
    elem.type = AnsiToWide(std::string(static_cast<const char*>(attr.Type)));
    const BYTE* p = attr.Value.pbData;
    const DWORD n = attr.Value.cbData;
    if (n == 0) {
        elem.value.clear();
        return true;
    }
    switch (attr.ValueType) {
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_IA5_STRING: {
        // 8-bit values stop at the first zero byte, so terminating zeros are not kept.
        const void* zero = std::memchr(p, 0, n);
        const size_t length = zero != nullptr ? static_cast<const BYTE*>(zero) - p : n;
        elem.value = AnsiToWide(reinterpret_cast<const char*>(p), length);
        return true;
    }
    case CERT_RDN_BMP_STRING:
        // FromUtf16 stops at the first zero unit, so trailing zeros, such as the four bytes added
        // by the decoder's CERT_RDN_ATTR output, end the text.
        elem.value = FromUtf16(p, n);
        return true;
    case CERT_RDN_UTF8_STRING:
        elem.value = FromUtf8(p, n);
        return true;
    // Any other value type, including an encoded blob, is refused.
    default:
        return false;
    }
}

bool X500NameEncoder::ConvToX500NameElem(const CERT_RDN_ATTR& attr, X500NAME_ELEM& elem) {
    return ConvToX500NameElem(RDNAttr(attr), elem);
}

bool X500NameEncoder::EncodeRdn(const std::list<X500NAME_ELEM>& attrs, IdentObj& set) const {
    if (attrs.empty())
        return false;  // an RDN holds at least one attribute
    std::vector<IdentObj> encoded;
    for (const X500NAME_ELEM& elem : attrs) {
        IdentObj der;
        if (!EncodeElem(elem, der))
            return false;
        encoded.push_back(der);
    }
    // Attributes are sorted into DER SET OF order. stable_sort keeps equal encodings in their
    // input order.
    std::stable_sort(encoded.begin(), encoded.end(), DerSetLess);
    int status = 0;
    set = ASNTPutSequence(std::list<IdentObj>(encoded.begin(), encoded.end()), ASNT_TAG_SET, &status);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    return true;
}

// Any RDN that fails fails the whole name, and out is assigned only on success.
bool X500NameEncoder::EncodeRdns(const std::list<std::list<X500NAME_ELEM>>& rdns, IdentObj& out) const {
    std::list<IdentObj> sets;
    for (const std::list<X500NAME_ELEM>& rdn : rdns) {
        IdentObj set;
        if (!EncodeRdn(rdn, set))
            return false;
        sets.push_back(set);
    }
    int status = 0;
    const IdentObj name = ASNTPutSequence(sets, ASNT_TAG_SEQUENCE, &status);
    if (status != 0) {
        SetStatusError(status);
        return false;
    }
    out = name;
    return true;
}

// Each element becomes its own single-attribute RDN. The optional sort runs before the RDNs are
// built.
bool X500NameEncoder::Encode(std::list<X500NAME_ELEM> elems, IdentObj& out, bool sort) const {
    if (sort)
        SortByPriority(elems);
    std::list<std::list<X500NAME_ELEM>> rdns;
    for (const X500NAME_ELEM& e : elems)
        rdns.push_back(std::list<X500NAME_ELEM>{e});
    return EncodeRdns(rdns, out);
}

bool X500NameEncoder::Encode(const std::wstring& text, IdentObj& out, bool sort) {
    // out is cleared first, so a failure leaves it empty.
    out.Clear();
    std::wstring trimmed = text;
    TrimLeftRight(trimmed);
    if (trimmed.empty()) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    // The parser state is reset before each parse, so one encoder can be reused for several names.
    m_elems.clear();
    m_elem = X500NAME_ELEM();
    m_pos = 0;
    m_text = trimmed;
    m_tokenPending = false;
    if (!Parse_NameElems())
        return false;
    return Encode(m_elems, out, sort);
}

// The given grouping is kept, so multi-valued RDNs survive, and no sorting takes place. An empty
// inner list makes EncodeRdn fail.
bool X500NameEncoder::Encode(const std::list<std::list<RDNAttr>>& attrs, IdentObj& out) {
    if (attrs.empty())
        return false;
    std::list<std::list<X500NAME_ELEM>> rdns;
    for (const std::list<RDNAttr>& rdn : attrs) {
        std::list<X500NAME_ELEM> elems;
        for (const RDNAttr& attr : rdn) {
            X500NAME_ELEM elem;
            if (!ConvToX500NameElem(attr, elem))
                return false;
            elems.push_back(elem);
        }
        rdns.push_back(elems);
    }
    return EncodeRdns(rdns, out);
}

bool X500NameEncoder::Encode(const CERT_NAME_INFO& info, IdentObj& out) {
    if (info.cRDN == 0 || info.rgRDN == nullptr)
        return false;
    std::list<std::list<X500NAME_ELEM>> rdns;
    for (DWORD r = 0; r < info.cRDN; ++r) {
        const CERT_RDN& rdn = info.rgRDN[r];
        std::list<X500NAME_ELEM> elems;
        // A null attribute array counts as no attributes, and EncodeRdn then refuses that RDN.
        for (DWORD a = 0; rdn.rgRDNAttr != nullptr && a < rdn.cRDNAttr; ++a) {
            X500NAME_ELEM elem;
            if (!ConvToX500NameElem(rdn.rgRDNAttr[a], elem))
                return false;
            elems.push_back(elem);
        }
        rdns.push_back(elems);
    }
    return EncodeRdns(rdns, out);
}

bool X500NameEncoder::Encode(const std::list<SimpleRDN>& rdns, IdentObj& out, bool sort) {
    if (rdns.empty()) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    std::list<X500NAME_ELEM> elems;
    for (const SimpleRDN& rdn : rdns) {
        const std::string type(static_cast<const char*>(rdn.Type));
        // Every type must be a dotted identifier; no text keys are accepted here.
        if (!IsDottedOid(type))
            return false;
        X500NAME_ELEM elem;
        elem.type = AnsiToWide(type);
        elem.value = AnsiToWide(std::string(static_cast<const char*>(rdn.Value)));
        elems.push_back(elem);
    }
    return Encode(elems, out, sort);
}

// Unlike Encode from text, empty or blank input succeeds with an empty list. On a parse failure,
// out stays empty.
bool X500NameEncoder::DevideIntoElements(const std::wstring& text, std::list<X500NAME_ELEM>& out) {
    out.clear();
    std::wstring trimmed = text;
    TrimLeftRight(trimmed);
    if (trimmed.empty())
        return true;
    m_elems.clear();
    m_elem = X500NAME_ELEM();
    m_pos = 0;
    m_text = trimmed;
    m_tokenPending = false;
    if (!Parse_NameElems())
        return false;
    out = m_elems;
    return true;
}

}  // namespace Velloc
