// Attribute values and names as text: CertRDNValueToStr and CertNameToStr.
#include "der.h"

#include <win32/codepage.h>
#include <win32/cryptname.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<BYTE> Bytes;

// Indexed by a nibble from 0 to 15, so each byte becomes two upper-case digits, high nibble first.
const wchar_t kHex[] = L"0123456789ABCDEF";

// Appends two digits per byte with no separators, so bytes 0x0C 0xA1 give "0CA1". With n of 0, p
// is never read, so a null p is accepted.
void AppendHex(std::wstring& out, const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 0xF]);
    }
}

// Converts single-byte text from the active ANSI code page, stopping at the first zero byte or
// after n bytes, whichever comes first. The result is empty when no byte comes before the
// terminator, when the length exceeds int range, or when the conversion fails. The first
// MultiByteToWideChar call only measures; the second fills a string of exactly that size.
std::wstring FromAnsi(const BYTE* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    if (len == 0 || len > 0x7FFFFFFF)
        return std::wstring();
    const char* s = reinterpret_cast<const char*>(p);
    const int wide = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(len), nullptr, 0);
    if (wide <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(len), &out[0], wide);
    return out;
}

// The text of one value, as CertRDNValueToStrW gives it.
std::wstring ValueText(DWORD type, const CERT_RDN_VALUE_BLOB* value) {
    // A null value or a null data pointer is treated as zero bytes, so every branch below sees n
    // == 0 and reads nothing.
    const BYTE* p = value != nullptr ? value->pbData : nullptr;
    const size_t n = p != nullptr ? value->cbData : 0;
    std::wstring out;
    // The mask drops flag bits carried above the type. Any masked type not listed below falls to
    // the default and yields an empty string.
    switch (type & CERT_RDN_TYPE_MASK) {
    case CERT_RDN_NUMERIC_STRING:
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_VIDEOTEX_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_GRAPHIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_GENERAL_STRING:
        return FromAnsi(p, n);
    case CERT_RDN_UNIVERSAL_STRING:
        // Reads 4-byte units in host byte order. A trailing partial unit is ignored, a zero unit
        // ends the text, and values above 0x10FFFF become U+FFFD.
        for (size_t i = 0; i + 3 < n; i += 4) {
            uint32_t cp;
            std::memcpy(&cp, p + i, 4);
            if (cp == 0)
                break;
            out.push_back(static_cast<wchar_t>(cp > 0x10FFFF ? 0xFFFD : cp));
        }
        return out;
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_UTF8_STRING:
        // Reads 2-byte units in host byte order and stops at a zero unit. A high surrogate
        // followed by a low one is combined and both units are consumed; any other surrogate
        // becomes U+FFFD.
        for (size_t i = 0; i + 1 < n; i += 2) {
            uint16_t u;
            std::memcpy(&u, p + i, 2);
            if (u == 0)
                break;
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
                uint16_t low;
                std::memcpy(&low, p + i + 2, 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For D83D DE00 the sum is (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                    out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800u) << 10) + (low - 0xDC00u)));
                    i += 2;
                    continue;
                }
            }
            out.push_back(static_cast<wchar_t>((u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u));
        }
        return out;
    case CERT_RDN_ENCODED_BLOB:
        // The raw bytes follow a '#', so bytes 0C 01 give "#0C01" and no bytes give "#".
        out = L"#";
        AppendHex(out, p, n);
        return out;
    case CERT_RDN_OCTET_STRING: {
        // The DER of the OCTET STRING, as for any value that is no text.
        Bytes header;
        // The header that der::AppendHeader gives for tag 0x04 and length n is written in hex
        // before the value bytes, so the text covers the whole encoding rather than its contents
        // alone.
        der::AppendHeader(header, 0x04, n);
        out = L"#";
        AppendHex(out, header.data(), header.size());
        AppendHex(out, p, n);
        return out;
    }
    default:
        return out;
    }
}

// Delivers a wide text with its terminator: the count needed, or the text cut to the buffer.
DWORD DeliverW(const std::wstring& text, LPWSTR psz, DWORD csz) {
    // With no buffer, the return is the full length plus one for the terminator, so "CN=x" gives
    // 5.
    if (psz == nullptr || csz == 0)
        return static_cast<DWORD>(text.size() + 1);
    // Otherwise the text is cut to csz - 1 characters, and the return counts what was written plus
    // the terminator. For example, "CN=x" into csz 3 writes "CN" and returns 3, which is smaller
    // than the 5 needed.
    const size_t n = text.size() < csz - 1 ? text.size() : csz - 1;
    if (n != 0)
        std::memcpy(psz, text.data(), n * sizeof(wchar_t));
    psz[n] = L'\0';
    return static_cast<DWORD>(n + 1);
}

// The same in the ANSI code page; a cut never splits a UTF-8 sequence.
DWORD DeliverA(const std::wstring& text, LPSTR psz, DWORD csz) {
    std::string bytes;
    // The wide text is converted in two calls, one to measure and one to fill. An empty text, one
    // beyond int range, or a failed conversion leaves zero bytes.
    if (!text.empty() && text.size() < 0x7FFFFFFF) {
        const int len = static_cast<int>(text.size());
        const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            bytes.assign(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, 0, text.data(), len, &bytes[0], n, nullptr, nullptr);
        }
    }
    // The needed count is in bytes of the converted text, not in characters.
    if (psz == nullptr || csz == 0)
        return static_cast<DWORD>(bytes.size() + 1);
    size_t n = bytes.size();
    if (n > csz - 1) {
        n = csz - 1;
        // For example, "aé" is 61 C3 A9. With csz 3, n starts at 2; bytes[2] is A9, a continuation
        // byte, so n drops to 1 and only "a" is written.
        if (GetACP() == CP_UTF8)
            while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
                --n;
    }
    if (n != 0)
        std::memcpy(psz, bytes.data(), n);
    psz[n] = '\0';
    return static_cast<DWORD>(n + 1);
}

// ---- Reading a Name ----

typedef der::Element Element;
using der::OidText;
using der::Read;

// One attribute of a relative distinguished name: its type as dotted text and its value already
// turned into text.
struct Attribute {
    std::string oid;
    std::wstring value;
};
// The outer vector holds the RDNs in encoded order, and each inner vector holds one RDN's
// attributes in encoded order. An inner vector with more than one entry is joined with " + ".
typedef std::vector<std::vector<Attribute>> Rdns;

// Walks a DER Name: one SEQUENCE (0x30) covering all n bytes, holding SETs (0x31). Each SET holds
// SEQUENCEs made of an OID (0x06) and one value that together fill it exactly. A wrong tag gives
// CRYPT_E_ASN1_BADTAG, and a size mismatch gives CRYPT_E_ASN1_CORRUPT. The first failure returns
// at once and leaves rdns partly filled, so a caller must ignore rdns after a non-zero result.
DWORD ParseName(const BYTE* p, size_t n, Rdns& rdns) {
    Element name;
    DWORD e = Read(p, n, name);
    if (e != 0)
        return e;
    if (name.identifier != 0x30)
        return CRYPT_E_ASN1_BADTAG;
    // Trailing bytes after the Name are refused, not ignored.
    if (name.total != n)
        return CRYPT_E_ASN1_CORRUPT;
    for (size_t pos = 0; pos < name.length;) {
        Element set;
        if ((e = Read(name.content + pos, name.length - pos, set)) != 0)
            return e;
        if (set.identifier != 0x31)
            return CRYPT_E_ASN1_BADTAG;
        // pos advances by the SET's whole encoded size, header included, so the next read starts
        // at the following SET.
        pos += set.total;
        std::vector<Attribute> rdn;
        for (size_t at = 0; at < set.length;) {
            Element atv, type, value;
            if ((e = Read(set.content + at, set.length - at, atv)) != 0)
                return e;
            if (atv.identifier != 0x30)
                return CRYPT_E_ASN1_BADTAG;
            at += atv.total;
            if ((e = Read(atv.content, atv.length, type)) != 0)
                return e;
            if (type.identifier != 0x06)
                return CRYPT_E_ASN1_BADTAG;
            if ((e = Read(atv.content + type.total, atv.length - type.total, value)) != 0)
                return e;
            if (type.total + value.total != atv.length)
                return CRYPT_E_ASN1_CORRUPT;
            Attribute a;
            if (!OidText(type.content, type.length, a.oid))
                return CRYPT_E_ASN1_CORRUPT;
            DWORD size = 0;
            const DWORD valueSize = static_cast<DWORD>(value.total);
            // The value, header included, goes through CryptDecodeObject twice: first for the
            // size, then into a buffer of that size. If either call fails, its GetLastError
            // becomes the result.
            if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME_VALUE, value.start, valueSize, 0, nullptr, &size))
                return GetLastError();
            // The buffer is held as 8-byte units so the decoded structure is aligned. The count
            // rounds up: a size of 41 gives 6 units, or 48 bytes.
            std::vector<unsigned long long> buffer((size + 7) / 8);
            if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME_VALUE, value.start, valueSize, 0, buffer.data(), &size))
                return GetLastError();
            const CERT_NAME_VALUE* decoded = reinterpret_cast<const CERT_NAME_VALUE*>(buffer.data());
            // The type is passed with its flag bits, and ValueText masks them itself.
            a.value = ValueText(decoded->dwValueType, &decoded->Value);
            rdn.push_back(a);
        }
        rdns.push_back(rdn);
    }
    return 0;
}

// Quoting is needed for an empty value, a space at either end, or any of the listed characters,
// such as the comma in "Acme, Inc".
bool NeedsQuotes(const std::wstring& v) {
    if (v.empty() || v.front() == L' ' || v.back() == L' ')
        return true;
    return v.find_first_of(L",+=\"\r\n<>#;") != std::wstring::npos;
}

// The text of a Name; error receives the reason when the bytes are no Name (0 otherwise).
std::wstring NameText(PCERT_NAME_BLOB name, DWORD strType, DWORD& error) {
    // A null, empty or data-less name gives an empty text with error 0, not a failure.
    error = 0;
    if (name == nullptr || name->pbData == nullptr || name->cbData == 0)
        return std::wstring();
    Rdns rdns;
    error = ParseName(name->pbData, name->cbData, rdns);
    if (error != 0)
        return std::wstring();
    // The low 16 bits pick the form and the rest are flags. CRLF takes precedence over semicolon,
    // and ", " is the default separator.
    const DWORD form = strType & 0xFFFFu;
    const wchar_t* separator = (strType & CERT_NAME_STR_CRLF_FLAG)        ? L"\r\n"
                               : (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? L"; "
                                                                           : L", ";
    // Reversal swaps whole RDNs only; the attributes inside one RDN keep their encoded order.
    if (strType & CERT_NAME_STR_REVERSE_FLAG)
        std::reverse(rdns.begin(), rdns.end());
    std::wstring out;
    for (size_t r = 0; r < rdns.size(); ++r) {
        if (r != 0)
            out += separator;
        for (size_t i = 0; i < rdns[r].size(); ++i) {
            const Attribute& a = rdns[r][i];
            if (i != 0)
                out += L" + ";
            if (form != CERT_SIMPLE_NAME_STR) {
                PCCRYPT_OID_INFO info = form == CERT_OID_NAME_STR
                                            ? nullptr
                                            : CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, a.oid.c_str(),
                                                               CRYPT_RDN_ATTR_OID_GROUP_ID);
                if (info != nullptr) {
                    out += info->pwszName;
                } else {
                    if (form != CERT_OID_NAME_STR)
                        out += L"OID.";
                    out.append(a.oid.begin(), a.oid.end());
                }
                out += L"=";
            }
            // A quoted value has each inner quote doubled, so a"b is written as "a""b". With the
            // no-quoting flag, values go out unchanged even when they contain separators.
            if (!(strType & CERT_NAME_STR_NO_QUOTING_FLAG) && NeedsQuotes(a.value)) {
                out += L"\"";
                for (wchar_t c : a.value) {
                    if (c == L'"')
                        out += L"\"";
                    out += c;
                }
                out += L"\"";
            } else {
                out += a.value;
            }
        }
    }
    return out;
}

}  // namespace

extern "C" DWORD CertRDNValueToStrA(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz) {
    return DeliverA(ValueText(dwValueType, pValue), psz, csz);
}

extern "C" DWORD CertRDNValueToStrW(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPWSTR psz, DWORD csz) {
    return DeliverW(ValueText(dwValueType, pValue), psz, csz);
}

// The first argument, the encoding type, is not used. A parse failure sets the last error and
// still delivers an empty text, so with a buffer the return is 1.
extern "C" DWORD CertNameToStrA(DWORD, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz, DWORD csz) {
    DWORD error = 0;
    const std::wstring text = NameText(pName, dwStrType, error);
    if (error != 0)
        SetLastError(error);
    return DeliverA(text, psz, csz);
}

extern "C" DWORD CertNameToStrW(DWORD, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz) {
    DWORD error = 0;
    const std::wstring text = NameText(pName, dwStrType, error);
    if (error != 0)
        SetLastError(error);
    return DeliverW(text, psz, csz);
}
