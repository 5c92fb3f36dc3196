// CryptFormatObject: extension values as text, one line or several, and in hexadecimal when
// the value cannot be decoded.
#include <win32/cryptname.h>
#include <win32/errors.h>

#include <ostrel/testkit.h>

#include <string>
#include <vector>

namespace {

using ostreltest::Bytes;
using ostreltest::Hex;

// The text, or "<failed 0x...>" with the last error.
std::wstring Format(const char* oid, const Bytes& value, DWORD strType) {
    // Uses the two-call protocol. The returned size is in bytes and counts the terminating zero
    // character, as the size test shows.
    DWORD size = 0;
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, strType, nullptr, oid, value.data(),
                           static_cast<DWORD>(value.size()), nullptr, &size))
        return L"<failed " + std::to_wstring(GetLastError()) + L">";
    // size is a byte count, so it is divided by sizeof(wchar_t) to get the number of characters.
    std::vector<wchar_t> text(size / sizeof(wchar_t));
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, strType, nullptr, oid, value.data(),
                           static_cast<DWORD>(value.size()), text.data(), &size))
        return L"<failed " + std::to_wstring(GetLastError()) + L">";
    // The string is built up to the first zero character, which is the terminator the call writes.
    return std::wstring(text.data());
}

// Single-line output joins the parts with ", " or a space, and multi-line output uses newlines. An
// unknown OID or an undecodable value falls back to the hex of the raw bytes, unless
// CRYPT_FORMAT_STR_NO_HEX is set, in which case the call fails and Format prints the code in
// decimal.
TEST(CryptFormatObject, DecodesTheUsualExtensions) {
    const struct {
        const char* oid;
        const char* value;
        DWORD type;
        const wchar_t* text;
    } cases[] = {
        {"2.5.29.15", "03 02 05 A0", 0, L"Digital Signature, Key Encipherment"},
        {"2.5.29.37", "30 0A 06 08 2B 06 01 05 05 07 03 08", 0, L"Time Stamping"},
        {"2.5.29.19", "30 03 01 01 FF", CRYPT_FORMAT_STR_MULTI_LINE, L"CA:TRUE"},
        // A CRL distribution point: the printer's nested lines lose their indentation.
        {"2.5.29.31", "30 1C 30 1A A0 18 A0 16 86 14 68 74 74 70 3A 2F 2F 63 61 2E 74 65 73 74 2F 63 2E 63 72 6C",
         CRYPT_FORMAT_STR_MULTI_LINE, L"Full Name:\nURI:http://ca.test/c.crl"},
        {"2.5.29.31", "30 1C 30 1A A0 18 A0 16 86 14 68 74 74 70 3A 2F 2F 63 61 2E 74 65 73 74 2F 63 2E 63 72 6C", 0,
         L"Full Name: URI:http://ca.test/c.crl"},
        // Unknown to the printers, or not decodable: hexadecimal.
        {"1.2.3.4", "04 02 AB CD", 0, L"04 02 AB CD"},
        {"2.5.29.15", "30 00", 0, L"30 00"},
        {"1.2.3.4", "04 02 AB CD", CRYPT_FORMAT_STR_NO_HEX, L"<failed 2148086027>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.oid, Hex(c.value), c.type), c.text) << c.oid << " " << c.value;
}

TEST(CryptFormatObject, SizeQueryAndShortBuffer) {
    const Bytes value = Hex("03 02 05 A0");
    DWORD size = 0;
    ASSERT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, "2.5.29.15", value.data(), 4, nullptr, &size));
    const std::wstring expected = L"Digital Signature, Key Encipherment";
    // The expected text has 35 characters, so with the terminator the size is 36 *
    // sizeof(wchar_t).
    EXPECT_EQ(size, (expected.size() + 1) * sizeof(wchar_t));
    std::vector<wchar_t> small(4);
    DWORD smallSize = static_cast<DWORD>(small.size() * sizeof(wchar_t));
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, "2.5.29.15", value.data(), 4, small.data(),
                                   &smallSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // A 4-character buffer fails with ERROR_MORE_DATA and reports the full size that the query
    // returned.
    EXPECT_EQ(smallSize, size);
    EXPECT_FALSE(CryptFormatObject(0, 0, 0, nullptr, "2.5.29.15", value.data(), 4, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // A struct-type constant in place of an OID string must fail; no error code is checked for it.
    EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, X509_KEY_USAGE, value.data(), 4, nullptr, &size));
}

}  // namespace
