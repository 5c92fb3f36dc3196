// The distinguished-name encoder: parsing (keys, quoting, delimiters), string types (held
// against openssl asn1parse), sorting, the structure forms, failures with their last errors,
// and the round trip through the decoder of names that openssl made.
#include <velloc/x500nameencoder.h>

#include <velloc/x500namedecoder.h>
#include <velloc/x509name.h>

#include "test_support.h"

#include <asnt/tlv.h>
#include <win32/errors.h>

using namespace velloc_test;
using Velloc::RDNAttr;
using Velloc::SimpleRDN;
using Velloc::X500NameDecoder;
using Velloc::X500NameEncoder;

namespace {

// "oid:tag:value|..." of a Name, one entry per attribute (a SEQUENCE value lists its lines'
// tags and texts joined by '/'), read with the toolkit alone.
std::string Summary(const IdentObj& name) {
    // This walks Name, then RDN, then attribute with the toolkit alone, so the expected summaries
    // do not depend on the decoder under test.
    std::string out;
    for (const IdentObj& rdn : Elements(name)) {
        for (const IdentObj& atv : Elements(rdn)) {
            const std::vector<IdentObj> parts = Elements(atv);
            // Any attribute that is not exactly a type and a value makes the whole summary "bad".
            if (parts.size() != 2)
                return "bad";
            ASNT_ASN_STRUCT_INFO info;
            ASNTGetStructInfo(&info, parts[0].pbData, parts[0].cbData);
            // For an identifier TLV, ASNTGetValue yields the dotted text that the expectations
            // compare against.
            const IdentObj oid = ASNTGetValue(info, parts[0].pbData, parts[0].cbData, nullptr);
            if (!out.empty())
                out += "|";
            out += std::string(reinterpret_cast<const char*>(oid.pbData), oid.cbData) + ":";
            std::vector<IdentObj> values{parts[1]};
            // A SEQUENCE value (first byte 0x30), such as a postal address, is split into its
            // lines.
            if (parts[1].pbData[0] == 0x30)
                values = Elements(parts[1]);
            for (size_t i = 0; i < values.size(); ++i) {
                ASNTGetStructInfo(&info, values[i].pbData, values[i].cbData);
                std::string text(reinterpret_cast<const char*>(info.pbContent), info.dwLength);
                // Tag 30 is BMPString. Its big-endian pairs are rebuilt into wide characters and
                // then converted to UTF-8, and an odd trailing byte is dropped.
                if (info.dwTag == 30) {
                    std::wstring wide;
                    for (DWORD k = 0; k + 1 < info.dwLength; k += 2)
                        wide += static_cast<wchar_t>(info.pbContent[k] << 8 | info.pbContent[k + 1]);
                    text = Utf8(wide);
                }
                // Each line is written as its first byte in hex (13 PrintableString, 0C
                // UTF8String, 16 IA5String, 1E BMPString), a colon, then its text.
                out += (i ? "/" : "") + HexOf(values[i].pbData, 1) + ":" + text;
            }
        }
    }
    return out;
}

struct TextCase {
    const char* name;
    const wchar_t* text;
    DWORD options;
    bool sort;
    // A null summary means the case expects Encode to fail and to leave out empty.
    const char* summary;  // null: the encoding fails
};

// This lets gtest print a parameter by its name instead of dumping raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EncodeTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EncodeTextTest, GivesTheAttributes) {
    const TextCase& c = GetParam();
    X500NameEncoder encoder;
    encoder.SetEncoderOptions(c.options);
    // The output starts non-empty, so clearing it on failure can be observed.
    IdentObj out = HexObj("30 00");
    const bool ok = encoder.Encode(c.text, out, c.sort);
    if (c.summary == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(0u, out.cbData);  // cleared before parsing
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.summary, Summary(out));
}

// Under sorting, higher GetAttrPriority comes first and equal priorities keep input order. By
// default ',' and ';' both delimit, while 0x4000000, 0x40000000 and 0x8000000 restrict delimiters
// to commas, semicolons or line breaks. Text outside PrintableString becomes BMPString, or
// UTF8String with 0x40000. Adding 0x100000 puts CN in UTF8String while C, E and SERIALNUMBER keep
// their types. Keys missing from the table fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTextTest,
    ::testing::Values(
        TextCase{"Sorted", L"CN=Ivan, O=Org, C=RU", 0, true, "2.5.4.6:13:RU|2.5.4.10:13:Org|2.5.4.3:13:Ivan"},
        TextCase{"Unsorted", L"CN=Ivan, O=Org, C=RU", 0, false, "2.5.4.3:13:Ivan|2.5.4.10:13:Org|2.5.4.6:13:RU"},
        TextCase{"SortKeepsEqualOrder", L"OU=b, CN=x, OU=a, 1.2.840.113549.1.9.2=u", 0, true,
                 "1.2.840.113549.1.9.2:13:u|2.5.4.11:13:b|2.5.4.11:13:a|2.5.4.3:13:x"},
        TextCase{"KeysIgnoreCase", L" cn = a ;Ou=b", 0, false, "2.5.4.3:13:a|2.5.4.11:13:b"},
        TextCase{"OidPrefix", L"OID.2.5.4.3=a, oid.2.5.4.10=b, 2.5.4.11=c", 0, false,
                 "2.5.4.3:13:a|2.5.4.10:13:b|2.5.4.11:13:c"},
        TextCase{"CryptoApiNames", L"S=Moscow, T=Boss, E=a@b.ru", 0, false,
                 "2.5.4.8:13:Moscow|2.5.4.12:13:Boss|1.2.840.113549.1.9.1:16:a@b.ru"},
        TextCase{"TableKeys", L"EMAIL=a@b, TITLE=t, PSEUDONYM=p, DEPARTMENT=d, SERIALNUMBER=12, L=x", 0, false,
                 "1.2.840.113549.1.9.1:16:a@b|2.5.4.12:13:t|2.5.4.65:13:p|1.2.840.113556.1.2.141:13:d|"
                 "2.5.4.5:13:12|2.5.4.7:13:x"},
        TextCase{"QuotedKeepsDelimiters", L"O=\"A, B; C\", CN=x", 0, false, "2.5.4.10:1E:A, B; C|2.5.4.3:13:x"},
        TextCase{"QuotedIsTrimmed", L"O=\"  spaced  \"", 0, false, "2.5.4.10:13:spaced"},
        TextCase{"DoubledQuote", L"O=\"say \"\"hi\"\"\"", 0, false, "2.5.4.10:1E:say \"hi\""},
        TextCase{"UnquotedKeepsEqualsAndBlanks", L"CN=a b=c", 0x40000, false, "2.5.4.3:0C:a b=c"},
        TextCase{"CommaOnly", L"CN=a;b, O=c", 0x4000000, false, "2.5.4.3:1E:a;b|2.5.4.10:13:c"},
        TextCase{"SemicolonOnly", L"O=a,b; CN=c", 0x40000000, false, "2.5.4.10:13:a,b|2.5.4.3:13:c"},
        TextCase{"LinesOnly", L"O=a,b;c\r\nCN=d", 0x8000000, false, "2.5.4.10:1E:a,b;c|2.5.4.3:13:d"},
        TextCase{"TrailingDelimiter", L"CN=a,;", 0, false, "2.5.4.3:13:a"},
        TextCase{"CyrillicBmp", L"CN=Иван", 0, false, "2.5.4.3:1E:Иван"},
        TextCase{"CyrillicUtf8", L"CN=Иван", 0x40000, false, "2.5.4.3:0C:Иван"},
        TextCase{"Utf8Always", L"CN=Ivan, C=RU, E=a@b, SERIALNUMBER=7", 0x140000, false,
                 "2.5.4.3:0C:Ivan|2.5.4.6:13:RU|1.2.840.113549.1.9.1:16:a@b|2.5.4.5:13:7"},
        TextCase{"EqualsIsNotPrintable", L"CN=a=b", 0, false, "2.5.4.3:1E:a=b"},
        TextCase{"CountryOfThreeLetters", L"C=RUS", 0, false, "2.5.4.6:13:RUS"},
        TextCase{"PostalAddressLines", L"POSTALADDRESS=\"Line 1\r\n\r\nLine 2\"", 0, false,
                 "2.5.4.16:13:Line 1/13:Line 2"},
        TextCase{"PostalAddressCyrillic", L"postalAddress=\"Улица\nДом 1\"", 0x40000, false,
                 "2.5.4.16:0C:Улица/0C:Дом 1"},
        // A line break has no place in a PrintableString.
        TextCase{"LineBreakNotPrintable", L"CN=\"a\nb\"", 0x40000, false, "2.5.4.3:0C:a\nb"},
        TextCase{"SurnameUnknownToTheTable", L"SN=x", 0, false, nullptr},
        TextCase{"StreetUnknownToTheTable", L"STREET=x", 0, false, nullptr},
        TextCase{"InnUnknownToTheTable", L"INN=007700000000", 0, false, nullptr},
        TextCase{"UnknownOid", L"1.2.3=x", 0, false, nullptr},
        TextCase{"CyrillicCountry", L"C=РФ", 0, false, nullptr},
        TextCase{"EmailOutsideIa5", L"E=иван@x.ru", 0, false, nullptr},
        TextCase{"EmptyValueAtEnd", L"CN=", 0, false, nullptr},
        TextCase{"EmptyValueBeforeDelimiter", L"CN= ,O=x", 0, false, nullptr},
        TextCase{"NoEqualsSign", L"CN", 0, false, nullptr},
        TextCase{"ValueWithoutType", L"CN=a, b", 0, false, nullptr},
        TextCase{"TextAfterQuote", L"CN=\"a\" b", 0, false, nullptr}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(EncodeText, EmptyTextsAndLongTypes) {
    X500NameEncoder encoder;
    IdentObj out;
    // An empty or all-blank text fails with ERROR_BAD_ARGUMENTS.
    for (const wchar_t* text : {L"", L" \r\n\t "}) {
        SetLastError(0);
        EXPECT_FALSE(encoder.Encode(text, out, true));
        EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_ARGUMENTS), GetLastError());
    }
    SetLastError(0);
    // An over-long type fails without setting a last error.
    EXPECT_FALSE(encoder.Encode(std::wstring(300, L'C') + L"=x", out, false));
    EXPECT_EQ(0u, GetLastError());
    // A type of 259 bytes is still read (and then refused as unknown); one of 260 is refused
    // before that: both fail without a last error.
    EXPECT_FALSE(encoder.Encode(std::wstring(259, L'C') + L"=x", out, false));
    EXPECT_EQ(0u, GetLastError());
}

TEST(EncodeText, DivideIntoElements) {
    X500NameEncoder encoder;
    std::list<X500NameEncoder::X500NAME_ELEM> elems;
    // Types come back already converted to dotted identifiers, and quoted values come back
    // unquoted and trimmed.
    ASSERT_TRUE(encoder.DevideIntoElements(L" cn=a, O=\" b,c \" ", elems));
    ASSERT_EQ(2u, elems.size());
    EXPECT_EQ(L"2.5.4.3", elems.front().type);
    EXPECT_EQ(L"a", elems.front().value);
    EXPECT_EQ(L"2.5.4.10", elems.back().type);
    EXPECT_EQ(L"b,c", elems.back().value);

    // An element with nothing after its equals sign parses, with an empty value.
    ASSERT_TRUE(encoder.DevideIntoElements(L"CN=,O=x", elems));
    ASSERT_EQ(2u, elems.size());
    EXPECT_EQ(L"", elems.front().value);
    EXPECT_EQ(L"x", elems.back().value);
    // An empty value passes here and is refused only by Encode (see EmptyValueAtEnd).
    ASSERT_TRUE(encoder.DevideIntoElements(L"CN=", elems));
    ASSERT_EQ(1u, elems.size());

    // Unlike Encode, blank text parses successfully into no elements, while an unknown key still
    // fails at this stage.
    EXPECT_TRUE(encoder.DevideIntoElements(L"  ", elems));
    EXPECT_TRUE(elems.empty());
    EXPECT_FALSE(encoder.DevideIntoElements(L"SN=x", elems));
}

// The string types we choose, as openssl reads them.
TEST(EncodeText, OpensslSeesTheStringTypes) {
    TempDir dir;
    X500NameEncoder encoder;
    IdentObj out;
    // The text uses default options, which gives PrintableString for C and O, IA5String for E and
    // BMPString for the Cyrillic CN.
    ASSERT_TRUE(encoder.Encode(L"C=RU, E=a@b.ru, CN=Иван, O=Org, OU=a=b", out, false));
    std::string parsed = Asn1Parse(dir, out);
    for (const char* expected : {"PRINTABLESTRING   :RU", "IA5STRING         :a@b.ru", "BMPSTRING",
                                 "PRINTABLESTRING   :Org"})
        EXPECT_NE(std::string::npos, parsed.find(expected)) << expected << "\n" << parsed;

    // With 0x40000, the Cyrillic text and "a=b" become UTF8String, while "Org" stays
    // PrintableString.
    encoder.SetEncoderOptions(0x40000);
    ASSERT_TRUE(encoder.Encode(L"CN=Иван, OU=a=b, O=Org", out, false));
    parsed = Asn1Parse(dir, out);
    for (const char* expected : {"UTF8STRING        :Иван", "UTF8STRING        :a=b", "PRINTABLESTRING   :Org"})
        EXPECT_NE(std::string::npos, parsed.find(expected)) << expected << "\n" << parsed;
}

// A name that openssl made, turned into text and back, gives openssl's DER again.
TEST(EncodeText, OpensslNamesRoundTripThroughText) {
    TempDir dir;
    const char* subjects[] = {
        "/C=RU/ST=Москва/L=Город/O=ООО \"Ромашка\", филиал/OU=ИТ; склад/CN=Иван Петров/emailAddress=ivan@example.ru",
        "/CN=Plain Name/O=Org/C=US",
        "/title=Boss=Chief/serialNumber=12345/OU=it's",
    };
    for (const char* subj : subjects) {
        const IdentObj original = SubjectFromOpenssl(dir, subj);
        X500NameDecoder decoder;
        std::wstring text;
        // Form 3 writes the short keys and quoting that the encoder's parser accepts.
        ASSERT_TRUE(decoder.Decode(original, text, 3)) << subj;
        X500NameEncoder encoder;
        // Byte equality requires the same string types as the openssl certificates, which is why
        // UTF8String is chosen for general text while C, serialNumber and emailAddress keep their
        // own types.
        encoder.SetEncoderOptions(0x140000);
        IdentObj again;
        ASSERT_TRUE(encoder.Encode(text, again, false)) << Utf8(text);
        EXPECT_EQ(HexOf(original), HexOf(again)) << Utf8(text);
    }
}

IdentObj Utf16Value(const std::u16string& s) {
    // This takes the raw bytes of the UTF-16 units in memory order, so the size is twice the unit
    // count.
    return IdentObj(reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size() * 2));
}

TEST(EncodeStructures, AttributeListsAndMultiValuedRdns) {
    X500NameEncoder encoder;
    encoder.SetEncoderOptions(0x140000);
    // The CN value carries two trailing zero characters, the layout the decoder produces for
    // CERT_NAME_INFO. The encoded text is "Иван" without them.
    const RDNAttr cn("2.5.4.3", CERT_RDN_BMP_STRING, Utf16Value(std::u16string(u"Иван\0\0", 6)));
    const RDNAttr uid("0.9.2342.19200300.100.1.1", CERT_RDN_PRINTABLE_STRING, HexObj("34 32"));
    const RDNAttr org("2.5.4.10", CERT_RDN_UTF8_STRING, HexObj("D0 9E"));
    // The IA5 value stops at its zero byte, so only "a@b" is encoded.
    const RDNAttr mail("1.2.840.113549.1.9.1", CERT_RDN_IA5_STRING, HexObj("61 40 62 00 7A"));
    IdentObj out;
    // uid is listed before cn but follows it in the output, because SET members are put in DER
    // order.
    ASSERT_TRUE(encoder.Encode(std::list<std::list<RDNAttr>>{{uid, cn}, {org}, {mail}}, out));
    // The attributes of one RDN stand in DER order: the shorter SEQUENCE first.
    EXPECT_EQ("2.5.4.3:0C:Иван|0.9.2342.19200300.100.1.1:0C:42|2.5.4.10:0C:О|1.2.840.113549.1.9.1:16:a@b",
              Summary(out));
    TempDir dir;
    EXPECT_FALSE(Asn1Parse(dir, out).empty());

    // This snapshot checks that none of the four refusals below (no RDNs, an empty RDN, an
    // ENCODED_BLOB value, an empty BMP value) writes to out.
    const IdentObj before = out;
    EXPECT_FALSE(encoder.Encode(std::list<std::list<RDNAttr>>{}, out));
    EXPECT_FALSE(encoder.Encode(std::list<std::list<RDNAttr>>{{}}, out));
    EXPECT_FALSE(encoder.Encode(std::list<std::list<RDNAttr>>{{RDNAttr("2.5.4.3", CERT_RDN_ENCODED_BLOB,
                                                                         HexObj("0C 01 41"))}},
                                out));
    EXPECT_FALSE(encoder.Encode(std::list<std::list<RDNAttr>>{{RDNAttr("2.5.4.3", CERT_RDN_BMP_STRING, IdentObj())}},
                                out));
    EXPECT_EQ(before, out);  // left unchanged by failures
}

TEST(EncodeStructures, CertNameInfoAndSimpleRdns) {
    X500NameEncoder encoder;
    IdentObj out;
    CERT_NAME_INFO none{0, nullptr};
    // A CERT_NAME_INFO with no RDNs is refused.
    EXPECT_FALSE(encoder.Encode(none, out));

    char cnOid[] = "2.5.4.3", cOid[] = "2.5.4.6";
    BYTE ivan[] = {'I', 'v', 'a', 'n'}, ru[] = {'R', 'U'};
    CERT_RDN_ATTR attrs[] = {{cnOid, CERT_RDN_PRINTABLE_STRING, {4, ivan}}, {cOid, CERT_RDN_PRINTABLE_STRING, {2, ru}}};
    CERT_RDN rdns[] = {{1, &attrs[0]}, {1, &attrs[1]}};
    CERT_NAME_INFO info{2, rdns};
    ASSERT_TRUE(encoder.Encode(info, out));
    EXPECT_EQ("2.5.4.3:13:Ivan|2.5.4.6:13:RU", Summary(out));
    CERT_RDN empty[] = {{0, nullptr}};
    CERT_NAME_INFO withEmptyRdn{1, empty};
    // An RDN with no attributes is refused.
    EXPECT_FALSE(encoder.Encode(withEmptyRdn, out));

    SetLastError(0);
    // An empty SimpleRDN list fails with ERROR_BAD_ARGUMENTS.
    EXPECT_FALSE(encoder.Encode(std::list<SimpleRDN>{}, out, false));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_ARGUMENTS), GetLastError());
    // The list form needs dotted identifiers, so the short key "CN" fails.
    EXPECT_FALSE(encoder.Encode(std::list<SimpleRDN>{SimpleRDN("CN", "x")}, out, false));
    // Any dotted identifier is encoded from a list, also one the text table lacks.
    ASSERT_TRUE(encoder.Encode(std::list<SimpleRDN>{SimpleRDN("2.5.4.3", "x"), SimpleRDN("2.5.4.4", "y"),
                                                    SimpleRDN("2.5.4.6", "RU")},
                               out, true));
    EXPECT_EQ("2.5.4.4:13:y|2.5.4.6:13:RU|2.5.4.3:13:x", Summary(out));
}

TEST(EncoderHelpers, PrioritiesTrimmingAndOptions) {
    EXPECT_EQ(0, Velloc::GetAttrPriority(std::wstring(L"2.5.4.3")));
    EXPECT_EQ(0, Velloc::GetAttrPriority(CZURString("2.5.4.65")));
    EXPECT_EQ(10, Velloc::GetAttrPriority(std::wstring(L"2.5.4.6")));
    EXPECT_EQ(11, Velloc::GetAttrPriority(CZURString("1.2.840.113549.1.9.2")));
    EXPECT_EQ(99, Velloc::GetAttrPriority(std::wstring(L"2.5.4.4")));
    // An identifier missing from the table, including an empty one, gets priority 99.
    EXPECT_EQ(99, Velloc::GetAttrPriority(CZURString("")));

    for (auto c : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"\r\n\t a b \t\r\n", L"a b"}, {L" \t ", L""}, {L"", L""}, {L"x", L"x"}}) {
        std::wstring text = c.first;
        // TrimLeftRight strips spaces, tabs, CR and LF from both ends, and an all-blank string
        // becomes empty.
        Velloc::TrimLeftRight(text);
        EXPECT_EQ(c.second, text);
    }

    X500NameEncoder encoder;
    encoder.SetEncoderOptions(0x40000);
    // AddEncoderOption and RemoveEncoderOption set and clear single bits without disturbing the
    // others; the copy constructor keeps the result.
    encoder.AddEncoderOption(0x100000);
    EXPECT_EQ(0x140000u, encoder.GetEncoderOptions(0));
    encoder.RemoveEncoderOption(0x40000);
    EXPECT_EQ(0x100000u, encoder.GetEncoderOptions(0));
    X500NameEncoder copy(encoder);
    EXPECT_EQ(0x100000u, copy.GetEncoderOptions(0));
    EXPECT_EQ(75u, X500NameEncoder::PrintableString.size());
    EXPECT_EQ(97u, X500NameEncoder::IA5String.size());
}

}  // namespace
