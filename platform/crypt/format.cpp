// Extension values as text: CryptFormatObject, on OpenSSL's printers of X.509 extensions.
#include "internal.h"

#include <win32/codepage.h>
#include <win32/cryptname.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// OpenSSL's text of the extension; false when it has no printer for it or the value does not
// decode.
bool PrintExtension(const char* oid, const BYTE* value, DWORD length, std::string& text) {
    // With no_name set, OBJ_txt2obj takes only dotted numbers, so a short name in oid is refused.
    // The value is wrapped in a non-critical extension, whose printer decodes it.
    ossl::ObjectPtr obj(OBJ_txt2obj(oid, 1));
    ossl::OctetsPtr octets(ASN1_OCTET_STRING_new());
    if (!obj || !octets || !ASN1_OCTET_STRING_set(octets.get(), value, static_cast<int>(length)))
        return false;
    ossl::ExtensionPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, octets.get()));
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    // With X509V3_EXT_DEFAULT, X509V3_EXT_print reports failure for an extension it cannot print.
    // OpenSSL's error queue is cleared so that no error is left behind.
    if (!ext || !bio || X509V3_EXT_print(bio.get(), ext.get(), X509V3_EXT_DEFAULT, 0) != 1) {
        ERR_clear_error();
        return false;
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // Memory BIO data is not zero-terminated, so the length n bounds the copy.
    text.assign(data != nullptr && n > 0 ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    return true;
}

// The printer's lines without their indentation and empty lines, joined by line feeds, or in
// one line by ", " (by a blank after a heading that ends with ':').
std::string Reflow(const std::string& text, bool multiLine) {
    std::string out;
    size_t start = 0;
    // start may reach text.size(), so a last line without a line feed is still handled. After a
    // final line feed, the empty remainder is skipped like any blank line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        // Trailing commas are cut along with blanks. In one-line form, "Heading:" followed by "
        // value," becomes "Heading: value", and other lines join with ", ".
        const size_t last = line.find_last_not_of(" \t\r,");
        if (first != std::string::npos && last != std::string::npos && last >= first) {
            if (!out.empty()) out += multiLine ? "\n" : (out.back() == ':' ? " " : ", ");
            out += line.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    return out;
}

std::string Hex(const BYTE* p, DWORD n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < n; ++i) {
        // Bytes become uppercase pairs separated by blanks, so 0A FF gives "0A FF".
        if (i) out += ' ';
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

}  // namespace

extern "C" BOOL CryptFormatObject(DWORD dwCertEncodingType, DWORD, DWORD dwFormatStrType, void*, LPCSTR lpszStructType,
                                  const BYTE* pbEncoded, DWORD cbEncoded, void* pbFormat, DWORD* pcbFormat) {
    // A numeric structure type is refused, since only OID strings can be printed. Any
    // X509_ASN_ENCODING bit is enough here.
    if (pcbFormat == nullptr || lpszStructType == nullptr || reinterpret_cast<uintptr_t>(lpszStructType) <= 0xFFFF ||
        (pbEncoded == nullptr && cbEncoded != 0) || (dwCertEncodingType & X509_ASN_ENCODING) == 0)
        return cryptimpl::Fail(static_cast<DWORD>(E_INVALIDARG));
    const bool multiLine = (dwFormatStrType & CRYPT_FORMAT_STR_MULTI_LINE) != 0;
    std::string text;
    // Without a printer the value is shown as hex, unless CRYPT_FORMAT_STR_NO_HEX asks for a
    // failure instead.
    if (PrintExtension(lpszStructType, pbEncoded, cbEncoded, text)) {
        text = Reflow(text, multiLine);
    } else {
        if (dwFormatStrType & CRYPT_FORMAT_STR_NO_HEX) return cryptimpl::Fail(CRYPT_E_ASN1_BADTAG);
        text = Hex(pbEncoded, cbEncoded);
    }
    std::wstring wide;
    if (!text.empty()) {
        // If the UTF-8 to wide conversion fails, the text is returned empty.
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (n > 0) {
            wide.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
        }
    }
    // The size counts a terminating zero character, which the copy from c_str() includes.
    const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    if (pbFormat == nullptr) {
        *pcbFormat = needed;
        return TRUE;
    }
    if (*pcbFormat < needed) {
        *pcbFormat = needed;
        return cryptimpl::Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbFormat, wide.c_str(), needed);
    *pcbFormat = needed;
    return TRUE;
}
