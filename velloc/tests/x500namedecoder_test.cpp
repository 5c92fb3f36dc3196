// The distinguished-name decoder on names that openssl made: forms and separators, quoting,
// multi-valued RDNs, BMP and numeric strings, postal addresses, the CERT_NAME_INFO form, the
// attribute-list form, and the failures.
#include <velloc/x500namedecoder.h>

#include "test_support.h"

#include <asnt/sequence.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <memory>

using namespace velloc_test;
using Velloc::CertNameInfoWrapper;
using Velloc::X500NameDecoder;

namespace {

// A three-RDN Name built by asn1parse -genconf. It holds a BMPString common name, a postalAddress
// whose value is a SEQUENCE of two UTF8String lines, and a NumericString under 1.2.643.100.1.
// FORMAT:UTF8 makes openssl read the Cyrillic text as UTF-8 before converting it to the named
// string type.
const char kGenconfName[] =
    "asn1 = SEQUENCE:name\n"
    "[name]\nr1 = SET:r1\nr2 = SET:r2\nr3 = SET:r3\n"
    "[r1]\natv = SEQUENCE:cn\n[cn]\ntype = OID:commonName\nvalue = FORMAT:UTF8,BMPSTRING:Пётр\n"
    "[r2]\natv = SEQUENCE:pa\n[pa]\ntype = OID:postalAddress\nvalue = SEQUENCE:lines\n"
    "[lines]\nl1 = UTF8String:Line one\nl2 = FORMAT:UTF8,UTF8String:Вторая\n"
    "[r3]\natv = SEQUENCE:num\n[num]\ntype = OID:1.2.643.100.1\nvalue = NUMERICSTRING:102\n";

// The suite's names come from openssl and are built once in SetUpTestSuite, because each one costs
// an RSA key generation and a certificate.
class NameDecoderTest : public ::testing::Test {
protected:
    // All calls share one TempDir and overwrite the same key and certificate files. Each result is
    // copied into an IdentObj before the next call runs, so the folder can be removed when this
    // function returns.
    static void SetUpTestSuite() {
        TempDir dir;
        plain_.reset(new IdentObj(SubjectFromOpenssl(dir, "/C=RU/L=Moscow/O=Romashka/OU=IT/CN=Ivan")));
        // Each value here tests one quoting trigger: embedded quotes and a comma, a leading space,
        // an apostrophe. The email address has none.
        special_.reset(new IdentObj(SubjectFromOpenssl(
            dir, "/O=ООО \"Ромашка\", филиал/OU= lead/CN=it's/emailAddress=ivan@example.ru")));
        // The '+' in the -subj text puts CN and UID into one SET, which is a multi-valued RDN.
        multi_.reset(new IdentObj(SubjectFromOpenssl(dir, "/CN=Иван+UID=42/O=X")));
        // openssl writes INN as a NumericString, which the decoder prints as hex (see
        // StringTypesThatOpensslWrote).
        russian_.reset(new IdentObj(SubjectFromOpenssl(dir, "/CN=Иван/INN=007700000000")));
        genconf_.reset(new IdentObj(FromGenconf(dir, kGenconfName)));
    }
    // The statics are released here so that the decoded names do not outlive the suite.
    static void TearDownTestSuite() {
        plain_.reset();
        special_.reset();
        multi_.reset();
        russian_.reset();
        genconf_.reset();
    }

    // The output starts as "unchanged", so a Decode that reports success without writing shows up
    // as a mismatch rather than as an empty string.
    static std::wstring Text(const IdentObj& der, DWORD strType, DWORD options = 0) {
        X500NameDecoder decoder;
        decoder.SetDecoderOptions(options);
        std::wstring out = L"unchanged";
        EXPECT_TRUE(decoder.Decode(der, out, strType));
        return out;
    }

    // These are static because SetUpTestSuite is static; each TEST_F reads them and none modifies
    // them.
    static std::unique_ptr<IdentObj> plain_, special_, multi_, russian_, genconf_;
};

std::unique_ptr<IdentObj> NameDecoderTest::plain_, NameDecoderTest::special_, NameDecoderTest::multi_,
    NameDecoderTest::russian_, NameDecoderTest::genconf_;

// String type 3 gives short keys, 1 gives values only and 2 gives dotted identifiers. Option
// 0x8000000 selects CRLF and 0x40000000 selects ';'. With both set (0x48000000) CRLF wins. The
// values-only form keeps commas whatever the options say.
TEST_F(NameDecoderTest, FormsAndSeparators) {
    struct Case {
        DWORD strType, options;
        const wchar_t* text;
    } cases[] = {
        {3, 0, L"C=RU,L=Moscow,O=Romashka,OU=IT,CN=Ivan"},
        {3, 0x8000000, L"C=RU\r\nL=Moscow\r\nO=Romashka\r\nOU=IT\r\nCN=Ivan"},
        {3, 0x40000000, L"C=RU;L=Moscow;O=Romashka;OU=IT;CN=Ivan"},
        {3, 0x48000000, L"C=RU\r\nL=Moscow\r\nO=Romashka\r\nOU=IT\r\nCN=Ivan"},
        {1, 0x8000000, L"RU,Moscow,Romashka,IT,Ivan"},
        {1, 0x40000000, L"RU,Moscow,Romashka,IT,Ivan"},
        {2, 0, L"2.5.4.6=RU,2.5.4.7=Moscow,2.5.4.10=Romashka,2.5.4.11=IT,2.5.4.3=Ivan"},
        // The form comes from the low bits of the string type, the separator from the options.
        {0x40000003, 0, L"C=RU,L=Moscow,O=Romashka,OU=IT,CN=Ivan"},
    };
    // The hex type and options are streamed so that a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Text(*plain_, c.strType, c.options)) << std::hex << c.strType << " " << c.options;
}

// openssl prints the same line for a name whose values need no quoting.
TEST_F(NameDecoderTest, ShortFormMatchesOpenssl) {
    TempDir dir;
    const std::string crtPath = dir.File("c.pem");
    ASSERT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -utf8 -subj '/C=RU/L=Москва/O=Ромашка/OU=ИТ/CN=Иван Петров' -days 1 -out " + crtPath));
    // sep_comma_plus joins RDNs with ',' and no spaces. utf8 with -esc_msb keeps the Cyrillic
    // unescaped, and sname prints short keys, which together match decoder form 3.
    std::string line = Capture("openssl x509 -in " + crtPath +
                               " -noout -subject -nameopt sep_comma_plus,utf8,-esc_msb,sname");
    // This cuts the leading "subject=" at its first '='. No later '=' is affected.
    line = line.substr(line.find('=') + 1);
    // The trailing newline that Capture keeps is removed.
    line.erase(line.find_last_not_of("\n") + 1);
    ASSERT_EQ(0, Shell("openssl x509 -in " + crtPath + " -outform DER -out " + dir.File("c.der")));
    // The path runs certificate, then tbsCertificate, then its sixth element; index 5 works
    // because the version [0] comes first.
    const IdentObj subject = Elements(Elements(Obj(ReadAll(dir.File("c.der")))).at(0)).at(5);
    EXPECT_EQ(line, Utf8(Text(subject, 3)));
}

TEST_F(NameDecoderTest, QuotesValuesThatNeedIt) {
    // The organization value is wrapped in quotes and its inner quotes are doubled. The leading
    // space and the apostrophe also force quotes, and emailAddress is shown as E without quotes.
    EXPECT_EQ(L"O=\"ООО \"\"Ромашка\"\", филиал\",OU=\" lead\",CN=\"it's\",E=ivan@example.ru", Text(*special_, 3));
    // Quoting applies to the values-only form too.
    EXPECT_EQ(L"\"ООО \"\"Ромашка\"\", филиал\",\" lead\",\"it's\",ivan@example.ru", Text(*special_, 1));

    // Each case is a hand-written UTF8String TLV. An empty value and any of '=', '+', '<', a tab
    // or a backslash force quoting; an inner space alone does not.
    struct Case {
        const char* value;  // DER of the value
        const wchar_t* text;
    } cases[] = {
        {"0C 00", L"CN=\"\""},
        {"0C 03 61 3D 62", L"CN=\"a=b\""},
        {"0C 03 61 2B 62", L"CN=\"a+b\""},
        {"0C 03 61 3C 62", L"CN=\"a<b\""},
        {"0C 02 61 09", L"CN=\"a\t\""},
        {"0C 03 61 5C 62", L"CN=\"a\\b\""},
        {"0C 03 61 20 62", L"CN=a b"},
    };
    for (const Case& c : cases) {
        const IdentObj value = HexObj(c.value);
        // This builds an AttributeTypeAndValue SEQUENCE (tag 16) of the commonName OID and the
        // value. The next line wraps it in an RDN SET (17) and a Name SEQUENCE.
        const IdentObj atv = ASNTPutSequence({HexObj("06 03 55 04 03"), value}, 16, nullptr);
        const IdentObj name = ASNTPutSequence({ASNTPutSequence({atv}, 17, nullptr)}, 16, nullptr);
        EXPECT_EQ(c.text, Text(name, 3)) << c.value;
    }
}

// An RDN of several attributes is read whole (it used to make every reading fail).
TEST_F(NameDecoderTest, MultiValuedRdnIsJoinedWithPlus) {
    // Attributes of one RDN are joined with " + ". UID has no short key, so its dotted identifier
    // is shown instead.
    EXPECT_EQ(L"CN=Иван + 0.9.2342.19200300.100.1.1=42,O=X", Text(*multi_, 3));
    EXPECT_EQ(L"Иван + 42,X", Text(*multi_, 1));

    CertNameInfoWrapper wrapper;
    X500NameDecoder decoder;
    ASSERT_TRUE(decoder.Decode(*multi_, wrapper));
    // This reads the wrapper through its conversion to a CERT_NAME_INFO pointer. The first RDN
    // keeps CN before UID, in encoded order.
    const CERT_NAME_INFO* info = wrapper;
    ASSERT_EQ(2u, info->cRDN);
    ASSERT_EQ(2u, info->rgRDN[0].cRDNAttr);
    EXPECT_STREQ("2.5.4.3", info->rgRDN[0].rgRDNAttr[0].pszObjId);
    EXPECT_STREQ("0.9.2342.19200300.100.1.1", info->rgRDN[0].rgRDNAttr[1].pszObjId);
    EXPECT_EQ(1u, info->rgRDN[1].cRDNAttr);

    X500NameDecoder::AttrList pairs;
    // The attribute list is flat: three pairs across the two RDNs, keyed by short name under form
    // 3.
    ASSERT_TRUE(decoder.Decode(*multi_, pairs, 3));
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ(L"CN", pairs.front().first);
    EXPECT_EQ(L"0.9.2342.19200300.100.1.1", std::next(pairs.begin())->first);
}

TEST_F(NameDecoderTest, StringTypesThatOpensslWrote) {
    // NumericString is shown as the hexadecimal pairs of its whole encoding.
    EXPECT_EQ(L"CN=Пётр,postalAddress=\"Line one\nВторая\",OGRN=12 03 31 30 32", Text(*genconf_, 3));
    EXPECT_EQ(L"CN=Иван,INN=12 0C 30 30 37 37 30 30 30 30 30 30 30 30", Text(*russian_, 3));

    X500NameDecoder decoder;
    X500NameDecoder::AttrList pairs;
    // Under form 2 the keys are dotted identifiers. A postalAddress gives one list entry per line,
    // and a plain string gives a single entry.
    ASSERT_TRUE(decoder.Decode(*genconf_, pairs, 2));
    ASSERT_EQ(3u, pairs.size());
    auto pa = std::next(pairs.begin());
    EXPECT_EQ(L"2.5.4.16", pa->first);
    EXPECT_EQ((std::list<std::wstring>{L"Line one", L"Вторая"}), pa->second);
    EXPECT_EQ((std::list<std::wstring>{L"Пётр"}), pairs.front().second);
}

TEST_F(NameDecoderTest, CertNameInfoHoldsUtf16Values) {
    CertNameInfoWrapper wrapper;
    X500NameDecoder decoder;
    ASSERT_TRUE(decoder.Decode(*genconf_, wrapper));
    // A BMPString is kept as UTF-16. cbData counts four characters (8 bytes) plus two zero
    // characters (4 bytes), for a total of 12.
    const CERT_NAME_INFO* info = wrapper;
    ASSERT_EQ(3u, info->cRDN);
    const CERT_RDN_ATTR& cn = info->rgRDN[0].rgRDNAttr[0];
    EXPECT_STREQ("2.5.4.3", cn.pszObjId);
    EXPECT_EQ(CERT_RDN_BMP_STRING, cn.dwValueType);
    // "Пётр" as UTF-16 and two zero characters, all counted.
    EXPECT_EQ("1F 04 51 04 42 04 40 04 00 00 00 00", HexOf(cn.Value.pbData, cn.Value.cbData));

    // A value that CryptoAPI cannot decode (half a BMP character) is kept as its DER.
    const IdentObj odd = ASNTPutSequence(
        {ASNTPutSequence({ASNTPutSequence({HexObj("06 03 55 04 03"), HexObj("1E 03 00 41 00")}, 16, nullptr)}, 17,
                         nullptr)},
        16, nullptr);
    // Decoding into the same wrapper replaces its earlier content. The odd-length BMPString cannot
    // be converted, so the whole TLV is kept as an ENCODED_BLOB.
    ASSERT_TRUE(decoder.Decode(odd, wrapper));
    const CERT_RDN_ATTR& blob = static_cast<const CERT_NAME_INFO*>(wrapper)->rgRDN[0].rgRDNAttr[0];
    EXPECT_EQ(CERT_RDN_ENCODED_BLOB, blob.dwValueType);
    EXPECT_EQ("1E 03 00 41 00", HexOf(blob.Value.pbData, blob.Value.cbData));
    std::wstring text;
    // The last error is cleared first, so the code seen afterwards must come from the text decode
    // failing on the same value.
    SetLastError(0);
    EXPECT_FALSE(decoder.Decode(odd, text, 3));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT), GetLastError());

    // Clean leaves the wrapper usable, reporting zero RDNs.
    wrapper.Clean();
    EXPECT_EQ(0u, static_cast<const CERT_NAME_INFO*>(wrapper)->cRDN);
}

// A postal address nests one SEQUENCE; a value that nests them without end is refused.
TEST(NameDecoder, NestedSequencesAreBounded) {
    auto nameWithValue = [](const IdentObj& value) {
        const IdentObj atv = ASNTPutSequence({HexObj("06 03 55 04 10"), value}, 16, nullptr);
        return ASNTPutSequence({ASNTPutSequence({atv}, 17, nullptr)}, 16, nullptr);
    };
    IdentObj value = HexObj("0C 01 61");
    // Four SEQUENCE layers around one UTF8String still decode to the single line "a".
    for (int depth = 0; depth < 4; ++depth)
        value = ASNTPutSequence({value}, 16, nullptr);
    X500NameDecoder decoder;
    std::wstring text;
    EXPECT_TRUE(decoder.Decode(nameWithValue(value), text, 3));
    EXPECT_EQ(L"postalAddress=a", text);

    // A thousand more layers pass the decoder's depth bound; the failure reports ZUR status 206
    // converted to a Win32 code.
    for (int depth = 0; depth < 1000; ++depth)
        value = ASNTPutSequence({value}, 16, nullptr);
    SetLastError(0);
    EXPECT_FALSE(decoder.Decode(nameWithValue(value), text, 3));
    EXPECT_EQ(ZUR::StatusToWin32(206), GetLastError());
}

TEST(NameDecoder, Failures) {
    X500NameDecoder decoder;
    std::wstring text;
    // An empty IdentObj fails without touching the last error, so the preset 12345 survives.
    SetLastError(12345);
    EXPECT_FALSE(decoder.Decode(IdentObj(), text, 3));
    EXPECT_EQ(12345u, GetLastError());

    struct Case {
        const char* der;
        bool setsError;
    } cases[] = {
        {"02 01 05", true},                                      // not constructed
        {"30 05 31 03 30 01", true},                             // runs past the end
        {"30 02 31 00", false},                                  // an RDN without attribute
        {"30 0E 31 0C 30 0A 06 03 55 04 03 0C 01 41 05 00", false},  // three parts
        {"30 09 31 07 30 05 06 00 0C 01 41", false},             // empty identifier
        {"30 09 31 07 30 05 02 00 0C 01 41", false},             // no identifier at all
    };
    // Structural DER faults set a last error. Semantic faults (an empty RDN, three parts, an empty
    // or wrong-tag identifier) fail silently. The CERT_NAME_INFO form refuses all six cases.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(decoder.Decode(HexObj(c.der), text, 3)) << c.der;
        EXPECT_EQ(c.setsError, GetLastError() != 0) << c.der;
        CertNameInfoWrapper wrapper;
        EXPECT_FALSE(decoder.Decode(HexObj(c.der), wrapper)) << c.der;
    }
}

TEST(NameDecoder, OptionsHexAndBlobs) {
    X500NameDecoder decoder;
    EXPECT_EQ(0u, decoder.GetDecoderOptions());
    // The low 16 bits are dropped by SetDecoderOptions, so 0x4800FFFF is stored as 0x48000000. The
    // copy constructor keeps the stored options.
    decoder.SetDecoderOptions(0x4800FFFF);
    EXPECT_EQ(0x48000000u, decoder.GetDecoderOptions());
    X500NameDecoder copy(decoder);
    EXPECT_EQ(0x48000000u, copy.GetDecoderOptions());

    EXPECT_EQ(L"0A", X500NameDecoder::ToHex(0x0A));
    EXPECT_EQ(L"FF", X500NameDecoder::ToHex(0xFF));
    std::wstring text;
    // BlobToString writes each byte as two uppercase hex digits separated by spaces. An empty blob
    // gives a pair of quotes.
    EXPECT_TRUE(X500NameDecoder::BlobToString(HexObj("12 03 31"), text));
    EXPECT_EQ(L"12 03 31", text);
    EXPECT_TRUE(X500NameDecoder::BlobToString(IdentObj(), text));
    EXPECT_EQ(L"\"\"", text);
    EXPECT_EQ(std::wstring(L"#;,+\"\\=<>\n\r"), X500NameDecoder::AuxSymbols);
}

}  // namespace
