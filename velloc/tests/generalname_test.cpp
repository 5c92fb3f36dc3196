// GeneralName: the factories, the identifiers DerEncode gives each choice (primitive context
// tags for the strings, the address and the identifier; constructed ones for the SEQUENCE
// types; an explicit [4] around a Name), DerDecode, the display texts, and both directions
// against openssl's subjectAltName.
#include <velloc/generalname.h>

#include "test_support.h"

#include <asnt/sequence.h>

#include <functional>

using namespace velloc_test;
using Velloc::EdiPartyName;
using Velloc::GeneralName;

namespace {

// A Name with one RDN holding a commonName. Used as a directoryName it is placed inside an
// explicit A4 wrapper, growing by two bytes from 30 0C … to A4 0E 30 0C ….
const char kNameCnX[] = "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78";

// value is what GetValue holds after a factory: a complete element with its universal tag, such as
// IA5String 16, OCTET STRING 04 for an address, or OID 06. der is DerEncode's output, which swaps
// that tag for the context one, e.g. 16 06 becomes 81 06 for rfc822.
struct EncodeCase {
    const char* name;
    std::function<GeneralName()> make;
    Velloc::GeneralNameTag tag;
    const char* value;
    const char* der;
    const wchar_t* text;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class GeneralNameEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(GeneralNameEncodeTest, FactoryDerAndText) {
    const EncodeCase& c = GetParam();
    const GeneralName name = c.make();
    EXPECT_EQ(c.tag, name.GetTag());
    EXPECT_EQ(c.value, HexOf(name.GetValue()));
    const IdentObj der = name.DerEncode();
    EXPECT_EQ(c.der, HexOf(der));
    EXPECT_EQ(c.text, name.ToString(0, 0));

    // Read back, the element keeps its GeneralName identifier; encoding it again changes
    // nothing, and the text is the same.
    const GeneralName back = GeneralName::DerDecode(der);
    EXPECT_EQ(c.tag, back.GetTag());
    // After DerDecode, GetValue holds the whole context-tagged element rather than the factory's
    // universal form. That is why it matches der here instead of value.
    EXPECT_EQ(c.der, HexOf(back.GetValue()));
    EXPECT_EQ(c.der, HexOf(back.DerEncode()));
    // Directory and other names display their stored bytes. Those bytes differ after decoding,
    // e.g. the directory name shows 30 0C … from the factory but A4 0E … once decoded.
    if (c.tag != Velloc::gnDirectoryName && c.tag != Velloc::gnOtherName) {
        EXPECT_EQ(c.text, back.ToString(0, 0));
    }
}

// Non-ASCII DNS characters become 3F. The C-library row gives 2C, the low byte of 300, and reads
// "x3" as 0. Six colon-separated numbers give six bytes. For EDI, the first field is the assigner
// (A0) and the second the party (A1). The text lists the party first, and an empty assigner is
// still encoded but not shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralNameEncodeTest,
    ::testing::Values(
        EncodeCase{"Rfc822", [] { return GeneralName::CreateRfc822Name(L"a@b.ru"); }, Velloc::gnRfc822Name,
                   "16 06 61 40 62 2E 72 75", "81 06 61 40 62 2E 72 75", L"a@b.ru"},
        EncodeCase{"Dns", [] { return GeneralName::CreateDnsName(L"ex.com"); }, Velloc::gnDnsName,
                   "16 06 65 78 2E 63 6F 6D", "82 06 65 78 2E 63 6F 6D", L"ex.com"},
        EncodeCase{"DnsNonAscii", [] { return GeneralName::CreateDnsName(L"пр.рф"); }, Velloc::gnDnsName,
                   "16 05 3F 3F 2E 3F 3F", "82 05 3F 3F 2E 3F 3F", L"??.??"},
        EncodeCase{"Uri", [] { return GeneralName::CreateUri(L"http://x/"); }, Velloc::gnUri,
                   "16 09 68 74 74 70 3A 2F 2F 78 2F", "86 09 68 74 74 70 3A 2F 2F 78 2F", L"http://x/"},
        EncodeCase{"IPv4", [] { return GeneralName::CreateIpAddress(L"192.168.1.1"); }, Velloc::gnIpAddress,
                   "04 04 C0 A8 01 01", "87 04 C0 A8 01 01", L"192.168.1.1"},
        EncodeCase{"IPv6", [] { return GeneralName::CreateIpAddress(L"2001:db8::1"); }, Velloc::gnIpAddress,
                   "04 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01",
                   "87 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", L"2001:db8::1"},
        EncodeCase{"SixNumbers", [] { return GeneralName::CreateIpAddress(L"1:2:3:4:5:6"); }, Velloc::gnIpAddress,
                   "04 06 01 02 03 04 05 06", "87 06 01 02 03 04 05 06", L"1:2:3:4:5:6"},
        EncodeCase{"NumbersAsTheCLibraryReadsThem", [] { return GeneralName::CreateIpAddress(L"300. +2.x3.4"); },
                   Velloc::gnIpAddress, "04 04 2C 02 00 04", "87 04 2C 02 00 04", L"44.2.0.4"},
        EncodeCase{"RegisteredId", [] { return GeneralName::CreateRegisteredId("1.2.643.100.1"); },
                   Velloc::gnRegisteredId, "06 05 2A 85 03 64 01", "88 05 2A 85 03 64 01", L"1.2.643.100.1"},
        EncodeCase{"DirectoryName", [] { return GeneralName::CreateDirectoryName(HexObj(kNameCnX)); },
                   Velloc::gnDirectoryName, kNameCnX, "A4 0E 30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78",
                   L"30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78"},
        EncodeCase{"X400Address", [] { return GeneralName::CreateX400Address(HexObj("30 00")); },
                   Velloc::gnX400Address, "30 00", "A3 00", L"[X400Address]"},
        EncodeCase{"EdiParty", [] { return GeneralName::CreateEdiPartyName(EdiPartyName{L"ass", L"Пт"}); },
                   Velloc::gnEdiPartyName, "30 0F A0 05 0C 03 61 73 73 A1 06 0C 04 D0 9F D1 82",
                   "A5 0F A0 05 0C 03 61 73 73 A1 06 0C 04 D0 9F D1 82",
                   L"Имя партии: Пт\nИмя назначено: ass\n"},
        EncodeCase{"EdiPartyOnly", [] { return GeneralName::CreateEdiPartyName(EdiPartyName{L"", L"P"}); },
                   Velloc::gnEdiPartyName, "30 09 A0 02 0C 00 A1 03 0C 01 50", "A5 09 A0 02 0C 00 A1 03 0C 01 50",
                   L"Имя партии: P\n"},
        EncodeCase{"Other", [] { return GeneralName::CreateOther("1.2.3", HexObj("0C 01 75")); },
                   Velloc::gnOtherName, "30 09 06 02 2A 03 A0 03 0C 01 75", "A0 09 06 02 2A 03 A0 03 0C 01 75",
                   L"\x0930\x0206\x032A\x03A0\x010C"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(GeneralName, DecodeAndDisplayWhatOthersWrote) {
    struct Case {
        const char* der;
        DWORD tag;
        const wchar_t* text;
    } cases[] = {
        {"A4 0E 30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78", 4, L"A4 0E 30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78"},
        {"87 05 01 02 03 04 05", 7, L"[Неверная длина IP адреса]"},
        {"87 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 7, L"::1"},
        {"88 03 2A 03 04", 8, L"1.2.3.4"},
        // The party name alone (the name assigner is optional).
        {"A5 05 A1 03 0C 01 50", 5, L"Имя партии: P\n"},
        // Fields that hold the bare text.
        {"A5 0A A0 03 61 73 73 A1 03 50 61 72", 5, L"Имя партии: Par\nИмя назначено: ass\n"},
        // A BMPString party name.
        {"A5 06 A1 04 1E 02 04 1F", 5, L"Имя партии: П\n"},
        {"A5 00", 5, L""},
        // A field of indefinite length ends at its end-of-contents octets.
        {"A5 07 A0 80 0C 01 41 00 00", 5, L"Имя назначено: A\n"},
        {"89 01 00", 9, L"Неизвестный тип имени "},
        {"BF 1F 00", 31, L"Неизвестный тип имени "},
    };
    for (const Case& c : cases) {
        // Unknown tag numbers such as 9 and, in high-tag form BF 1F, 31 still decode and display
        // as unknown. Five address bytes display an invalid-length text, and sixteen display as
        // compressed IPv6.
        const GeneralName name = GeneralName::DerDecode(HexObj(c.der));
        EXPECT_EQ(c.tag, static_cast<DWORD>(name.GetTag())) << c.der;
        EXPECT_EQ(c.der, HexOf(name.GetValue()));
        EXPECT_EQ(c.text, name.ToString(1, 2)) << c.der;
    }
}

TEST(GeneralName, Failures) {
    std::string text;
    // Three, five, zero or seven numbers are refused with status 28 and the text "CreateIpAddress
    // ". Four and six numbers are accepted.
    for (const wchar_t* address : {L"1.2.3", L"1.2.3.4.5", L"", L"1:2:3:4:5:6:7"}) {
        EXPECT_EQ(28, StatusOf([&] { GeneralName::CreateIpAddress(address); }, &text));
        EXPECT_EQ("CreateIpAddress ", text);
    }
    // A length running past the data raises 206 when decoding, encoding or displaying, including
    // inside an EDI party name.
    EXPECT_EQ(206, StatusOf([] { GeneralName::DerDecode(HexObj("82 05 61")); }));
    EXPECT_EQ(206, StatusOf([] { GeneralName::DerDecode(HexObj("82")); }));
    EXPECT_EQ(206, StatusOf([] { GeneralName(Velloc::gnDnsName, HexObj("16 05 61")).DerEncode(); }));
    EXPECT_EQ(206, StatusOf([] { GeneralName(Velloc::gnDnsName, HexObj("16 05 61")).ToString(); }));
    EXPECT_EQ(206, StatusOf([] { GeneralName(Velloc::gnEdiPartyName, HexObj("30 05 A0 01")).ToString(); }));
    EXPECT_EQ(131, StatusOf([] { GeneralName::CreateRegisteredId("not an oid"); }));

    // A default GeneralName reports gnOtherName with an empty value and encodes to an empty blob.
    // Assigning it empties the value of an existing name.
    const GeneralName none;
    EXPECT_EQ(Velloc::gnOtherName, none.GetTag());
    EXPECT_EQ(0u, none.DerEncode().cbData);
    GeneralName copy(Velloc::gnDnsName, HexObj("16 01 61"));
    copy = none;
    EXPECT_EQ(0u, copy.GetValue().cbData);
}

// openssl reads the GeneralNames we write; with the identifiers of the older code (A2 for a DNS
// name) it would show the raw bytes instead.
TEST(GeneralName, OpensslReadsOurSubjectAltName) {
    const std::list<IdentObj> names = {
        GeneralName::CreateDnsName(L"example.com").DerEncode(),
        GeneralName::CreateRfc822Name(L"a@b.ru").DerEncode(),
        GeneralName::CreateUri(L"http://x/").DerEncode(),
        GeneralName::CreateIpAddress(L"192.168.1.1").DerEncode(),
        GeneralName::CreateIpAddress(L"2001:db8::1").DerEncode(),
        GeneralName::CreateRegisteredId("1.2.643.100.1").DerEncode(),
        GeneralName::CreateDirectoryName(HexObj(kNameCnX)).DerEncode(),
        GeneralName::CreateOther("1.3.6.1.4.1.311.20.2.3", HexObj("0C 03 75 40 78")).DerEncode(),
        GeneralName::CreateEdiPartyName(EdiPartyName{L"as", L"pn"}).DerEncode(),
    };
    const IdentObj san = ASNTPutSequence(names, 16, nullptr);
    // The spaces are removed from the hex so the SEQUENCE can be passed in openssl's DER:
    // extension form.
    std::string hex;
    for (char c : HexOf(san))
        if (c != ' ')
            hex += c;
    TempDir dir;
    ASSERT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -subj /CN=t -days 1 -addext subjectAltName=DER:" + hex + " -out " + dir.File("c.pem")));
    const std::string text = Capture("openssl x509 -in " + dir.File("c.pem") + " -noout -ext subjectAltName");
    // openssl prints IPv6 fully expanded in upper case, so 2001:db8::1 is matched as
    // 2001:DB8:0:0:0:0:0:1.
    for (const char* expected : {"DNS:example.com", "email:a@b.ru", "URI:http://x/", "IP Address:192.168.1.1",
                                 "IP Address:2001:DB8:0:0:0:0:0:1", "Registered ID:OGRN", "DirName:/CN=x",
                                 "othername: UPN::u@x", "EdiPartyName:"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
}

// The GeneralNames of a subjectAltName that openssl wrote.
TEST(GeneralName, ReadsOpensslSubjectAltName) {
    TempDir dir;
    WriteText(dir.File("ext.cnf"), std::string("[ext]\nsubjectAltName = @alt\n[alt]\n"
                                               "DNS.1 = host.example\nIP.1 = 10.0.0.1\nIP.2 = ::1\n"
                                               "email.1 = a@b.ru\nURI.1 = http://y/\nRID.1 = 1.2.3.4\n"
                                               "dirName.1 = dir\n[dir]\nCN = Tsa\n"));
    ASSERT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -subj /CN=t -days 1 -extensions ext -config " + dir.File("ext.cnf") +
                       " -outform DER -out " + dir.File("c.der")));
    const std::vector<IdentObj> tbs = Elements(Elements(Obj(ReadAll(dir.File("c.der")))).at(0));
    IdentObj san;
    for (const IdentObj& ext : Elements(Elements(tbs.back()).at(0))) {
        const std::vector<IdentObj> parts = Elements(ext);
        // The subjectAltName extension is found by the exact encoding of its identifier element.
        if (HexOf(parts[0]) == "06 03 55 1D 11") {
            ASNT_ASN_STRUCT_INFO info;
            // The last element, extnValue, is an OCTET STRING whose content is the GeneralNames
            // SEQUENCE. ASNTGetStructInfo gives that content's pointer and length.
            ASNTGetStructInfo(&info, parts.back().pbData, parts.back().cbData);
            san = IdentObj(info.pbContent, info.dwLength);
        }
    }
    ASSERT_NE(0u, san.cbData);
    std::vector<std::wstring> texts;
    for (const IdentObj& element : Elements(san)) {
        const GeneralName name = GeneralName::DerDecode(element);
        EXPECT_EQ(HexOf(element), HexOf(name.DerEncode()));
        // A directory name displays its encoding as hex, so only the first two characters, A4, are
        // compared.
        texts.push_back(name.GetTag() == Velloc::gnDirectoryName ? name.ToString().substr(0, 2) : name.ToString());
    }
    EXPECT_EQ((std::vector<std::wstring>{L"host.example", L"10.0.0.1", L"::1", L"a@b.ru", L"http://y/", L"1.2.3.4",
                                         L"A4"}),
              texts);
}

}  // namespace
