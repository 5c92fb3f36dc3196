// CertRDNValueToStr and CertNameToStr: value texts, the size protocol, names that openssl made
// (Cyrillic, commas, quotes, e-mail, a multi-valued RDN, the Russian numeric attributes) in
// the three forms with their flags, and bytes that are no Name.
#include <win32/codepage.h>
#include <win32/cryptname.h>

#include "testkit.h"

#include <cstring>
#include <sstream>

using namespace testkit;

namespace {

// Copies the UTF-16 code units as they lie in memory. An empty string gives no bytes and skips the
// copy.
Bytes Utf16(const std::u16string& s) {
    Bytes b(s.size() * 2);
    if (!s.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The size query counts the terminator, and the fill call must return the same count. Dropping the
// last character therefore leaves just the text, and an empty result comes back as 1. An empty
// value is passed with a null pointer.
std::wstring ValueW(DWORD type, Bytes bytes) {
    CERT_RDN_VALUE_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
    const DWORD n = CertRDNValueToStrW(type, &blob, nullptr, 0);
    std::wstring text(n, L'\0');
    EXPECT_EQ(n, CertRDNValueToStrW(type, &blob, &text[0], n));
    text.resize(n - 1);
    return text;
}

// Encodes each wchar_t in one to three UTF-8 bytes. For example, U+0418 gives 0xC0|0x10 = 0xD0,
// then 0x80|0x18 = 0x98.
std::string Utf8(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) s += static_cast<char>(0xC0 | (cp >> 6)), s += static_cast<char>(0x80 | (cp & 0x3F));
        else s += static_cast<char>(0xE0 | (cp >> 12)), s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
             s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

struct ValueCase {
    const char* name;
    DWORD type;
    Bytes value;
    const wchar_t* text;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RdnValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RdnValueTest, GivesTheText) { EXPECT_EQ(GetParam().text, ValueW(GetParam().type, GetParam().value)); }

// Three 4-byte units, the last one zero. The 12 bytes passed below include that zero, so the test
// also shows a trailing zero being dropped.
const uint32_t kUniversal[] = {0x042F, 0x1F600, 0};

// Encoded blobs and octet strings print as '#' followed by hex. The octet string gets its tag and
// length prefixed (04 02), while the encoded blob is printed as given. An unknown type gives empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdnValueTest,
    ::testing::Values(
        ValueCase{"Printable", CERT_RDN_PRINTABLE_STRING, Ascii("RU"), L"RU"},
        ValueCase{"Numeric", CERT_RDN_NUMERIC_STRING, Ascii("007700000000"), L"007700000000"},
        ValueCase{"Ia5StopsAtZero", CERT_RDN_IA5_STRING, Bytes{'a', 0, 'b'}, L"a"},
        ValueCase{"Bmp", CERT_RDN_BMP_STRING, Utf16(u"Иван"), L"Иван"},
        ValueCase{"Utf8WithTerminators", CERT_RDN_UTF8_STRING, Utf16(std::u16string(u"Ив\0\0", 4)), L"Ив"},
        ValueCase{"SurrogatePair", CERT_RDN_UTF8_STRING, Utf16(u"a\U0001F600"), L"a\U0001F600"},
        ValueCase{"LoneSurrogate", CERT_RDN_BMP_STRING, Utf16(std::u16string(1, char16_t(0xD800))), L"\xFFFD"},
        ValueCase{"Universal", CERT_RDN_UNIVERSAL_STRING,
                  Bytes(reinterpret_cast<const BYTE*>(kUniversal), reinterpret_cast<const BYTE*>(kUniversal) + 12),
                  L"Я\U0001F600"},
        ValueCase{"EncodedBlob", CERT_RDN_ENCODED_BLOB, Bytes{0x02, 0x01, 0x05}, L"#020105"},
        ValueCase{"OctetString", CERT_RDN_OCTET_STRING, Bytes{0xAA, 0xBB}, L"#0402AABB"},
        ValueCase{"UnknownType", 77, Ascii("x"), L""},
        ValueCase{"Empty", CERT_RDN_PRINTABLE_STRING, Bytes(), L""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// 7 is six characters plus the terminator. A 3-character buffer receives two characters and a
// terminator, and the call returns 3.
TEST(RdnValueToStr, SizeQueryAndShortBuffers) {
    Bytes value = Ascii("abcdef");
    CERT_RDN_VALUE_BLOB blob{6, value.data()};
    EXPECT_EQ(7u, CertRDNValueToStrW(CERT_RDN_PRINTABLE_STRING, &blob, nullptr, 0));
    wchar_t w[3];
    EXPECT_EQ(3u, CertRDNValueToStrW(CERT_RDN_PRINTABLE_STRING, &blob, w, 3));
    EXPECT_STREQ(L"ab", w);
    char a[7];
    EXPECT_EQ(7u, CertRDNValueToStrA(CERT_RDN_PRINTABLE_STRING, &blob, a, 7));
    EXPECT_STREQ("abcdef", a);

    // With the UTF-8 ANSI page a cut never splits a character: "Ив" is four bytes.
    Bytes cyr = Utf16(u"Ив");
    CERT_RDN_VALUE_BLOB cyrBlob{4, cyr.data()};
    // 5 is four UTF-8 bytes plus the terminator. The 4-byte buffer leaves room for three bytes, so
    // only the first two-byte letter fits, and the call returns 3.
    EXPECT_EQ(5u, CertRDNValueToStrA(CERT_RDN_BMP_STRING, &cyrBlob, nullptr, 0));
    char cut[4];
    EXPECT_EQ(3u, CertRDNValueToStrA(CERT_RDN_BMP_STRING, &cyrBlob, cut, 4));
    EXPECT_STREQ("\xD0\x98", cut);
}

TEST(RdnValueToStr, EightBitFormFollowsTheAnsiCodePage) {
    Bytes cyr = Utf16(u"Ив");
    CERT_RDN_VALUE_BLOB blob{4, cyr.data()};
    // The previous page is restored before any expectation is checked, so later tests run under
    // the old page. In 1251 each of the two letters is one byte, giving n = 3.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    char text[8] = {};
    const DWORD n = CertRDNValueToStrA(CERT_RDN_BMP_STRING, &blob, text, sizeof text);
    // An 8-bit value is read in that page too.
    const std::wstring wide = ValueW(CERT_RDN_TELETEX_STRING, Bytes{0xC8, 0xE2});
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ(3u, n);
    EXPECT_STREQ("\xC8\xE2", text);
    EXPECT_EQ(L"Ив", wide);
}

// The subject of a certificate that openssl made with `req -utf8 -subj`.
Bytes SubjectOf(const TempRoot& dir, const std::string& subj) {
    const std::string crt = dir.File("c.der");
    std::string quoted = "'";
    for (char c : subj) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    EXPECT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -utf8 -subj " + quoted + " -days 1 -outform DER -out " + crt));
    const Bytes cert = ReadAll(crt);
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    if (x == nullptr) return Bytes();
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(X509_get_subject_name(x), &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    return out;
}

// Follows the same size-query-then-fill protocol as ValueW, with the terminator dropped.
std::wstring NameW(Bytes& der, DWORD type) {
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.empty() ? nullptr : der.data()};
    const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
    std::wstring text(n, L'\0');
    EXPECT_EQ(n, CertNameToStrW(X509_ASN_ENCODING, &blob, type, &text[0], n));
    text.resize(n - 1);
    return text;
}

class NameToStrTest : public ::testing::Test {
protected:
    // Both names are made once per suite, because each one runs openssl. They are kept as raw
    // bytes after the temporary directory is gone, and freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        TempRoot dir;
        russian_ = new Bytes(SubjectOf(dir, "/C=RU/ST=Москва/O=Ромашка/CN=Иван+UID=42/INN=007700000000"
                                            "/OGRN=1027700000000/SNILS=12345678901/emailAddress=a@b.ru"));
        special_ = new Bytes(SubjectOf(dir, "/O=ООО \"Ромашка\", филиал/OU= lead/CN=a#b/title=x;y"));
    }
    static void TearDownTestSuite() {
        delete russian_;
        delete special_;
    }
    static Bytes* russian_;
    static Bytes* special_;
};

Bytes* NameToStrTest::russian_ = nullptr;
Bytes* NameToStrTest::special_ = nullptr;

// Known attributes print by short name (ST as S, emailAddress as E), and UID prints by OID. The
// two values of the multi-valued RDN are joined by " + ". The reverse flag reverses RDN order but
// not the order within an RDN.
TEST_F(NameToStrTest, FormsAndSeparators) {
    struct Case {
        DWORD type;
        const wchar_t* text;
    } cases[] = {
        {CERT_X500_NAME_STR,
         L"C=RU, S=Москва, O=Ромашка, CN=Иван + OID.0.9.2342.19200300.100.1.1=42, INN=007700000000, "
         L"OGRN=1027700000000, SNILS=12345678901, E=a@b.ru"},
        {CERT_SIMPLE_NAME_STR, L"RU, Москва, Ромашка, Иван + 42, 007700000000, 1027700000000, 12345678901, a@b.ru"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG,
         L"E=a@b.ru; SNILS=12345678901; OGRN=1027700000000; INN=007700000000; "
         L"CN=Иван + OID.0.9.2342.19200300.100.1.1=42; O=Ромашка; S=Москва; C=RU"},
        {CERT_SIMPLE_NAME_STR | CERT_NAME_STR_CRLF_FLAG,
         L"RU\r\nМосква\r\nРомашка\r\nИван + 42\r\n007700000000\r\n1027700000000\r\n12345678901\r\na@b.ru"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, NameW(*russian_, c.type)) << std::hex << c.type;
}

// openssl prints the same text for this name with these options.
TEST_F(NameToStrTest, OidFormMatchesOpenssl) {
    TempRoot dir;
    WriteAll(dir.File("n.der"), *russian_);
    X509_NAME* name = nullptr;
    const unsigned char* p = russian_->data();
    name = d2i_X509_NAME(nullptr, &p, static_cast<long>(russian_->size()));
    ASSERT_NE(nullptr, name);
    BIO* bio = BIO_new(BIO_s_mem());
    // Asks openssl for ", " separators, numeric OIDs and UTF-8 output, which matches our OID form.
    // Our text is converted to UTF-8 for the comparison.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_OID | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    const std::string expected(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_NAME_free(name);
    EXPECT_EQ(expected, Utf8(NameW(*russian_, CERT_OID_NAME_STR)));
}

TEST_F(NameToStrTest, QuotesValuesThatNeedIt) {
    // A value is quoted when it has a comma, a quote, a leading blank, a '#' or a ';', and
    // embedded quotes are doubled. The no-quoting flag prints the raw values.
    EXPECT_EQ(L"O=\"ООО \"\"Ромашка\"\", филиал\", OU=\" lead\", CN=\"a#b\", T=\"x;y\"", NameW(*special_, CERT_X500_NAME_STR));
    EXPECT_EQ(L"O=ООО \"Ромашка\", филиал, OU= lead, CN=a#b, T=x;y",
              NameW(*special_, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG));

    // A value with a leading blank and an empty value.
    Bytes spaced = {0x30, 0x16, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x01, 0x20,
                    0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x00};
    // Recomputes the outer length from the vector itself: 25 bytes less the tag and length bytes
    // gives 23.
    spaced[1] = static_cast<BYTE>(spaced.size() - 2);
    // Both the blank value and the empty value are quoted.
    EXPECT_EQ(L"CN=\" \", O=\"\"", NameW(spaced, CERT_X500_NAME_STR));
}

TEST(NameToStr, BytesThatAreNoName) {
    const char* cases[] = {"30 05 31 03 30 01 06", "31 00", "30 03 31 01 30", "30 02 30 00",
                           "30 0A 31 08 30 06 02 01 05 13 01 41", "30 00 00"};
    // None of these octet strings is a valid Name. Each call must return 1, overwrite "junk" with
    // an empty string, and set a non-zero last error.
    for (const char* hex : cases) {
        Bytes der;
        std::istringstream in(hex);
        // Reads space-separated hex octets until the stream runs out.
        for (unsigned octet; in >> std::hex >> octet;)
            der.push_back(static_cast<BYTE>(octet));
        CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
        // Cleared first, so a non-zero last error can only come from this call.
        SetLastError(0);
        wchar_t text[16] = L"junk";
        EXPECT_EQ(1u, CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text, 16)) << hex;
        EXPECT_STREQ(L"", text) << hex;
        EXPECT_NE(0u, GetLastError()) << hex;
    }
    CERT_NAME_BLOB empty{0, nullptr};
    // An empty blob still asks for one character, the terminator.
    EXPECT_EQ(1u, CertNameToStrA(X509_ASN_ENCODING, &empty, CERT_X500_NAME_STR, nullptr, 0));
    Bytes emptyName = {0x30, 0x00};
    CERT_NAME_BLOB emptySeq{2, emptyName.data()};
    char text[4] = "x";
    // An empty SEQUENCE is a Name with no RDNs and gives empty text.
    EXPECT_EQ(1u, CertNameToStrA(X509_ASN_ENCODING, &emptySeq, CERT_X500_NAME_STR, text, 4));
    EXPECT_STREQ("", text);
}

}  // namespace
