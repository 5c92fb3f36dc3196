// X.509 names: building from text, structures and lists; reading texts and attributes;
// equality; changing one attribute; the static helpers; the failures raised.
#include <velloc/x509name.h>

#include <velloc/x500namedecoder.h>

#include "test_support.h"

#include <asnt/sequence.h>
#include <win32/errors.h>

#include <algorithm>
#include <functional>

using namespace velloc_test;
using Velloc::RDNAttr;
using Velloc::SimpleRDN;
using Velloc::X509Name;

namespace {

const DWORD kNameCorrupt = 1358;

// Builds a Name from nested lists. Each inner list becomes one RDN under ASN.1 tag 17 (SET), and
// the outer list goes under tag 16 (SEQUENCE). An inner list of two objects gives one multi-valued
// RDN, as the Equality cases use.
IdentObj NameOf(std::initializer_list<std::initializer_list<IdentObj>> rdns) {
    std::list<IdentObj> sets;
    for (const auto& rdn : rdns)
        sets.push_back(ASNTPutSequence(std::list<IdentObj>(rdn), 17, nullptr));
    return ASNTPutSequence(sets, 16, nullptr);
}

// Pairs a type and a value, both given as hex, into a tag-16 sequence. The value hex is passed as
// written, so a test picks the string type of each value itself.
IdentObj Atv(const char* oidDer, const char* valueDer) {
    return ASNTPutSequence({HexObj(oidDer), HexObj(valueDer)}, 16, nullptr);
}

const char kCn[] = "06 03 55 04 03";
const char kO[] = "06 03 55 04 0A";
const char kC[] = "06 03 55 04 06";
const char kUid[] = "06 0A 09 92 26 89 93 F2 2C 64 01 01";
const char kInn[] = "06 08 2A 85 03 03 81 03 01 01";

// Returns what GetX500String writes into a fresh string. The default type 3 is the form whose
// output the tests compare with texts such as "C=RU,O=Org,CN=Иван".
std::wstring X500(const X509Name& name, DWORD type = 3) {
    std::wstring text;
    name.GetX500String(text, type);
    return text;
}

// The subject is produced once per suite and kept behind a static pointer, so every TEST_F reads
// the same bytes. It holds four RDNs with five attributes, the third RDN being CN+UID.
class NameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TempDir dir;
        openssl_ = new IdentObj(SubjectFromOpenssl(dir, "/C=RU/O=Ромашка/CN=Иван+UID=42/INN=007700000000"));
    }
    static void TearDownTestSuite() { delete openssl_; }
    static IdentObj* openssl_;
};

// Stays null until SetUpTestSuite runs; TearDownTestSuite deletes it.
IdentObj* NameTest::openssl_ = nullptr;

TEST(Name, EmptyName) {
    const X509Name empty;
    // Each getter below gets an output pre-filled with a dummy entry, so the checks show that the
    // getter clears its output rather than appending to it.
    EXPECT_EQ(L"", X500(empty));
    std::list<SimpleRDN> list{SimpleRDN("x", "y")};
    empty.GetSimpleRDNList(list);
    EXPECT_TRUE(list.empty());
    std::vector<SimpleRDN> vec{SimpleRDN("x", "y")};
    empty.GetSimpleRDNVector(vec);
    EXPECT_TRUE(vec.empty());
    X509Name::RDNAttrLists info{{RDNAttr()}};
    empty.GetNameInfo(info);
    EXPECT_TRUE(info.empty());
    CZURString value("old");
    // A miss returns false and also empties the value that held "old".
    EXPECT_FALSE(empty.GetSimpleRDN("2.5.4.3", value));
    EXPECT_TRUE(value.IsEmpty());
    X509Name copy;
    // Setting a type on a name that lacks it fails instead of adding the attribute.
    EXPECT_FALSE(copy.SetSimpleRDN("2.5.4.3", "x"));
    EXPECT_TRUE(empty == X509Name());
}

TEST_F(NameTest, TextsInEveryOutputForm) {
    const X509Name name(*openssl_);
    // The UID appears under its dotted identifier, the two attributes of the multi-valued RDN are
    // joined by " + ", and the INN value is shown as the hex of its encoded bytes rather than as
    // text.
    EXPECT_EQ(L"C=RU,O=Ромашка,CN=Иван + 0.9.2342.19200300.100.1.1=42,INN=12 0C 30 30 37 37 30 30 30 30 30 30 30 30",
              X500(name));
    std::string narrow;
    // Form 1 drops the type names and keeps only the values, with the same separators.
    name.GetX500String(narrow, 1);
    EXPECT_EQ("RU,Ромашка,Иван + 42,12 0C 30 30 37 37 30 30 30 30 30 30 30 30", narrow);

    // The expected bytes depend on the code page set here. The previous page is restored right
    // after the call, before any check can fail and leave it changed.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    CZURString ansi;
    name.GetX500String(ansi, 0x40000001);
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ(std::string("RU,\xD0\xEE\xEC\xE0\xF8\xEA\xE0,\xC8\xE2\xE0\xED + 42,12 0C 30 30 37 37 30 30 30 30 30 30 30 30"),
              std::string(static_cast<const char*>(ansi)));
}

// A multi-valued RDN is read attribute by attribute, never raised as an error.
TEST_F(NameTest, AttributesOfEveryRdn) {
    const X509Name name(*openssl_);
    std::vector<SimpleRDN> vec;
    name.GetSimpleRDNVector(vec);
    // One entry per attribute, so the multi-valued RDN yields two entries: CN, then UID.
    ASSERT_EQ(5u, vec.size());
    const char* types[] = {"2.5.4.6", "2.5.4.10", "2.5.4.3", "0.9.2342.19200300.100.1.1", "1.2.643.3.131.1.1"};
    for (size_t i = 0; i < vec.size(); ++i)
        EXPECT_STREQ(types[i], vec[i].Type) << i;
    EXPECT_STREQ("42", vec[3].Value);

    std::list<SimpleRDN> list;
    name.GetSimpleRDNList(list, true);
    EXPECT_EQ(5u, list.size());

    X509Name::RDNAttrLists info;
    name.GetNameInfo(info);
    // GetNameInfo keeps the RDN grouping: four lists, where the third holds CN and UID.
    ASSERT_EQ(4u, info.size());
    const std::list<RDNAttr>& multi = *std::next(info.begin(), 2);
    ASSERT_EQ(2u, multi.size());
    EXPECT_EQ(CERT_RDN_BMP_STRING, multi.front().ValueType);
    CZURString text;
    multi.back().GetValueString(text);
    EXPECT_STREQ("42", text);

    CZURString value;
    EXPECT_TRUE(name.GetSimpleRDN("0.9.2342.19200300.100.1.1", value));
    EXPECT_STREQ("42", value);
    std::wstring wide;
    EXPECT_TRUE(name.GetSimpleRDN("2.5.4.3", wide));
    EXPECT_EQ(L"Иван", wide);
    EXPECT_FALSE(name.GetSimpleRDN("CN", wide));  // the comparison is with dotted identifiers
    EXPECT_TRUE(wide.empty());
    // A longer dotted identifier with the same prefix does not match; the match is exact.
    EXPECT_FALSE(name.GetSimpleRDN("2.5.4.3.1", value));
}

TEST(Name, Equality) {
    const IdentObj cn = Atv(kCn, "0C 01 61"), o = Atv(kO, "0C 01 62"), c = Atv(kC, "13 02 52 55");
    struct Case {
        IdentObj a, b;
        bool equal;
    } cases[] = {
        {NameOf({{cn}, {o}, {c}}), NameOf({{c}, {cn}, {o}}), true},
        // The string type does not matter, the text does.
        {NameOf({{Atv(kCn, "13 01 61")}}), NameOf({{Atv(kCn, "1E 02 00 61")}}), true},
        {NameOf({{cn}, {o}}), NameOf({{cn}, {o}, {o}}), false},
        {NameOf({{cn}, {o}, {o}}), NameOf({{o}, {cn}, {o}}), true},
        {NameOf({{cn}}), NameOf({{Atv(kCn, "0C 01 41")}}), false},
        // An empty value differs from any other value.
        {NameOf({{Atv(kCn, "0C 00")}}), NameOf({{cn}}), false},
        // Every attribute of a multi-valued RDN counts.
        {NameOf({{cn, Atv(kUid, "0C 01 31")}}), NameOf({{cn, Atv(kUid, "0C 01 32")}}), false},
        {NameOf({{cn, Atv(kUid, "0C 01 31")}}), NameOf({{Atv(kUid, "0C 01 31")}, {cn}}), true},
        {NameOf({{cn}}), IdentObj(), false},
    };
    // Each case is checked both ways, with == on (a, b) and != on (b, a), so symmetry is tested as
    // well. As the cases show, RDN order and RDN boundaries do not matter, but a repeated
    // attribute counts.
    for (const Case& k : cases) {
        EXPECT_EQ(k.equal, X509Name(k.a) == X509Name(k.b)) << HexOf(k.a) << " / " << HexOf(k.b);
        EXPECT_EQ(!k.equal, X509Name(k.b) != X509Name(k.a)) << HexOf(k.a) << " / " << HexOf(k.b);
    }
}

// Many attributes with empty and repeated values: the sort behind the comparison must stay
// within its arrays (the sanitizers watch).
TEST(Name, EqualityOfLargeNamesWithEmptyValues) {
    std::list<IdentObj> forward, backward;
    // 60 single-attribute RDNs. Odd i gets kCn and even i gets kO, with values cycling through
    // empty, "a" and "b". The type–value pattern repeats every 6 steps, so each of the six pairs
    // occurs 10 times. Example: i=0 gives kO with an empty value, i=1 gives kCn with "a", and i=3
    // gives kCn with an empty value.
    for (int i = 0; i < 60; ++i) {
        const char* value = i % 3 == 0 ? "0C 00" : i % 3 == 1 ? "0C 01 61" : "0C 01 62";
        const IdentObj set = ASNTPutSequence({Atv(i % 2 ? kCn : kO, value)}, 17, nullptr);
        forward.push_back(set);
        // backward holds the same RDNs in reverse order, so only ordering differs from forward.
        backward.push_front(set);
    }
    const X509Name a(ASNTPutSequence(forward, 16, nullptr)), b(ASNTPutSequence(backward, 16, nullptr));
    EXPECT_TRUE(a == b);
    std::list<IdentObj> changed = forward;
    // The first RDN (kO, empty) becomes (kO, "a"). The counts of two pairs change, so the names
    // must differ.
    changed.front() = ASNTPutSequence({Atv(kO, "0C 01 61")}, 17, nullptr);
    EXPECT_FALSE(a == X509Name(ASNTPutSequence(changed, 16, nullptr)));
}

TEST(Name, ReadingBrokenDerRaises) {
    // Constructing from these bytes does not fail; the failure shows only when the name is read.
    const X509Name broken(HexObj("30 05 31 03 30 01"));
    auto raises = [](std::function<void()> f) {
        // The last error is cleared first so that a stale kNameCorrupt cannot satisfy the check.
        SetLastError(0);
        const int status = StatusOf(f);
        EXPECT_EQ(kNameCorrupt, GetLastError());
        return status;
    };
    std::wstring text;
    EXPECT_EQ(206, raises([&] { broken.GetX500String(text, 3); }));
    EXPECT_EQ(206, raises([&] {
                  std::vector<SimpleRDN> v;
                  broken.GetSimpleRDNVector(v);
              }));
    // Comparison raises too, even when the other operand is a well-formed name.
    EXPECT_EQ(206, raises([&] { (void)(broken == X509Name(NameOf({{Atv(kCn, "0C 01 61")}}))); }));
    EXPECT_EQ(206, raises([&] {
                  CZURString v;
                  broken.GetSimpleRDN("2.5.4.3", v);
              }));
    // Changing an attribute reports the same by its result.
    X509Name copy(broken);
    SetLastError(0);
    EXPECT_FALSE(copy.SetSimpleRDN("2.5.4.3", "x"));
    EXPECT_EQ(kNameCorrupt, GetLastError());
}

TEST(Name, BuildingFromText) {
    // The third argument true sorts to C, O, CN; false keeps the order of the text. The ", "
    // separators come out as ",".
    const X509Name sorted("CN=Иван, O=Org, C=RU", 0, true);
    EXPECT_EQ(L"C=RU,O=Org,CN=Иван", X500(sorted));
    const X509Name unsorted("CN=Иван, O=Org, C=RU", 0, false);
    EXPECT_EQ(L"CN=Иван,O=Org,C=RU", X500(unsorted));

    // With 0x40000 only the 0x100000 bit reaches the encoder: BMPString, not UTF8String.
    const X509Name bmp("CN=Иван", 0x140000, false);
    EXPECT_EQ("30 13 31 11 30 0F 06 03 55 04 03 1E 08 04 18 04 32 04 30 04 3D", HexOf(bmp));
    // Without 0x40000 the delimiter options pass on.
    const X509Name commaOnly("O=a;b, CN=c", 0x4000000, false);
    // Only the comma separates here, so ';' stays inside the value and is quoted on output.
    EXPECT_EQ(L"O=\"a;b\",CN=c", X500(commaOnly));

    // The text is in the ANSI code page.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    // The input bytes are read in the code page set just above, and the page is restored before
    // the check.
    const X509Name fromCp1251("CN=\xC8\xE2\xE0\xED", 0x40000, false);
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ(L"CN=Иван", X500(fromCp1251));

    X509Name name("CN=a", 0, false);
    SetLastError(0);
    // An unknown short name raises status 131 and sets kNameCorrupt. Unlike the list form of
    // SetBy, this leaves the name with no bytes.
    EXPECT_EQ(131, StatusOf([&] { name.SetBy("SN=x", 0, false); }));
    EXPECT_EQ(kNameCorrupt, GetLastError());
    EXPECT_EQ(0u, name.cbData);  // a failed text leaves the name empty
    EXPECT_EQ(131, StatusOf([&] { name.SetBy(static_cast<const char*>(nullptr), 0, false); }));
}

TEST(Name, BuildingFromStructures) {
    char cnOid[] = "2.5.4.3", cOid[] = "2.5.4.6", eOid[] = "1.2.840.113549.1.9.1";
    BYTE ivan[] = {'I', 'v', 'a', 'n'}, ru[] = {'R', 'U'}, mail[] = {'a', '@', 'b'};
    // The attributes point into these local arrays, so the arrays must still exist when name is
    // built from info.
    CERT_RDN_ATTR attrs[] = {{cnOid, CERT_RDN_PRINTABLE_STRING, {4, ivan}},
                             {cOid, CERT_RDN_PRINTABLE_STRING, {2, ru}},
                             {eOid, CERT_RDN_IA5_STRING, {3, mail}}};
    CERT_RDN rdns[] = {{1, &attrs[0]}, {1, &attrs[1]}, {1, &attrs[2]}};
    CERT_NAME_INFO info{3, rdns};
    // The UTF-8 flag: UTF8String for every value but an e-mail address, a serial number and a
    // country.
    const X509Name name(info);
    TempDir dir;
    // The encoding is checked by parsing it externally and searching the column-aligned output for
    // each string type.
    const std::string parsed = Asn1Parse(dir, name);
    EXPECT_NE(std::string::npos, parsed.find("UTF8STRING        :Ivan")) << parsed;
    EXPECT_NE(std::string::npos, parsed.find("PRINTABLESTRING   :RU")) << parsed;
    EXPECT_NE(std::string::npos, parsed.find("IA5STRING         :a@b")) << parsed;

    X509Name plain;
    // With false the given value types are kept, so Ivan stays a PrintableString.
    plain.SetBy(info, false);
    EXPECT_NE(std::string::npos, Asn1Parse(dir, plain).find("PRINTABLESTRING   :Ivan"));

    // The list form sorts by priority.
    const X509Name fromList(std::list<SimpleRDN>{SimpleRDN("2.5.4.3", "x"), SimpleRDN("2.5.4.6", "RU")});
    EXPECT_EQ(L"C=RU,CN=x", X500(fromList));

    // A failure leaves the previous bytes.
    X509Name kept(fromList);
    // "CN" is not a dotted identifier, so SetBy raises 131. Both == and the hex are checked,
    // showing the bytes are identical and not merely equivalent.
    EXPECT_EQ(131, StatusOf([&] { kept.SetBy(std::list<SimpleRDN>{SimpleRDN("CN", "x")}, true, true); }));
    EXPECT_TRUE(kept == fromList);
    EXPECT_EQ(HexOf(fromList), HexOf(kept));
}

TEST_F(NameTest, SetSimpleRdnKeepsTheOtherAttributesAsTheyAre) {
    X509Name name(*openssl_);
    const std::vector<IdentObj> before = Elements(name);

    // Setting a type absent from the name returns false and leaves the bytes unchanged.
    EXPECT_FALSE(name.SetSimpleRDN("2.5.4.7", "x"));
    EXPECT_EQ(HexOf(*openssl_), HexOf(name));

    ASSERT_TRUE(name.SetSimpleRDN("2.5.4.10", "Лютик"));
    const std::vector<IdentObj> after = Elements(name);
    // Only RDN 1 may change; the other RDNs keep their exact bytes, string types included.
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(HexOf(before[0]), HexOf(after[0]));  // C as PrintableString
    EXPECT_EQ(HexOf(before[2]), HexOf(after[2]));  // the multi-valued RDN
    EXPECT_EQ(HexOf(before[3]), HexOf(after[3]));  // INN keeps its NumericString
    EXPECT_EQ(L"C=RU,O=Лютик,CN=Иван + 0.9.2342.19200300.100.1.1=42,INN=12 0C 30 30 37 37 30 30 30 30 30 30 30 30",
              X500(name));

    // An attribute inside a multi-valued RDN: the SET stays in DER order.
    ASSERT_TRUE(name.SetSimpleRDN(SimpleRDN("2.5.4.3", "Иван Петрович Сидоров")));
    CZURString cn;
    ASSERT_TRUE(name.GetSimpleRDN("2.5.4.3", cn));
    EXPECT_STREQ("Иван Петрович Сидоров", cn);
    const std::vector<IdentObj> atvs = Elements(Elements(name)[2]);
    ASSERT_EQ(2u, atvs.size());
    // The two attributes of the SET are in ascending byte order, as DER requires for a SET OF.
    EXPECT_TRUE(std::lexicographical_compare(atvs[0].pbData, atvs[0].pbData + atvs[0].cbData, atvs[1].pbData,
                                             atvs[1].pbData + atvs[1].cbData));
    TempDir dir;
    EXPECT_FALSE(Asn1Parse(dir, name).empty());

    // A type the text encoder does not know cannot be set.
    SetLastError(0);
    // The INN type can be read but not set: setting it raises 131.
    EXPECT_EQ(131, StatusOf([&] { name.SetSimpleRDN("1.2.643.3.131.1.1", "1"); }));
}

TEST(NameHelpers, QuotingAndFormatting) {
    struct Case {
        const char* text;
        const char* quoted;
        const char* unquoted;
    } cases[] = {
        {"a\"b", "\"a\"\"b\"", "ab"},
        {"\"a\"\"b\"", "\"\"\"a\"\"\"\"b\"\"\"", "a\"b"},  // unquoting the quoted a"b gives it back
        {"", "\"\"", ""},
        {"\"\"", "\"\"\"\"\"\"", "\""},
        {"plain", "\"plain\"", "plain"},
    };
    // Each case checks that the copying and in-place overloads agree. The in-place unquote of the
    // quoted text is compared with the copying unquote of the same text, not with the original.
    for (const Case& c : cases) {
        CZURString out;
        X509Name::QuoteString(c.text, out);
        EXPECT_STREQ(c.quoted, out);
        CZURString inPlace(c.text);
        X509Name::QuoteString(inPlace);
        EXPECT_STREQ(c.quoted, inPlace);
        X509Name::UnquoteString(c.text, out);
        EXPECT_STREQ(c.unquoted, out) << c.text;
        CZURString expected;
        X509Name::UnquoteString(c.quoted, expected);
        X509Name::UnquoteString(inPlace);
        EXPECT_STREQ(expected, inPlace);
    }
    CZURString formatted;
    // The type and the quoted value are joined by '='.
    X509Name::FormatRDNAttr("CN", "a\"b", formatted);
    EXPECT_STREQ("CN=\"a\"\"b\"", formatted);
}

TEST(NameHelpers, MakeRdnAttr) {
    RDNAttr attr;
    // The lower-case short name maps to the dotted identifier. The comma and quotes stay verbatim
    // in the value, which is stored as a BMPString.
    X509Name::MakeRDNAttr("cn", "Иван, \"Ваня\"", attr);
    EXPECT_STREQ("2.5.4.3", attr.Type);
    EXPECT_EQ(CERT_RDN_BMP_STRING, attr.ValueType);
    CZURString text;
    attr.GetValueString(text);
    EXPECT_STREQ("Иван, \"Ваня\"", text);

    const RDNAttr byCtor("2.5.4.6", "RU");
    byCtor.GetValueString(text);
    EXPECT_STREQ("RU", text);

    SetLastError(0);
    // An unknown short name raises 131 and sets kNameCorrupt.
    EXPECT_EQ(131, StatusOf([&] { X509Name::MakeRDNAttr("SN", "x", attr); }));
    EXPECT_EQ(kNameCorrupt, GetLastError());
}

TEST(NameHelpers, MergeRdnAttributes) {
    const SimpleRDN cn("2.5.4.3", "new"), oldCn("2.5.4.3", "old"), o("2.5.4.10", "org");
    struct Case {
        std::list<SimpleRDN> dst, src;
        const char* oid;
        std::vector<std::string> expected;  // "type=value"
    } cases[] = {
        {{o}, {cn}, "2.5.4.3", {"2.5.4.3=new", "2.5.4.10=org"}},
        {{o, oldCn}, {}, "2.5.4.3", {"2.5.4.10=org"}},
        {{o, oldCn}, {cn}, "2.5.4.3", {"2.5.4.10=org", "2.5.4.3=new"}},
        {{o}, {o}, "2.5.4.3", {"2.5.4.10=org"}},
        {{SimpleRDN("ou", "x")}, {SimpleRDN("OU", "y")}, "Ou", {"ou=y"}},
    };
    // Per the cases: type matching ignores case. An existing entry of that type keeps its place
    // and its type text and takes src's value. With no such entry, src's entry goes to the front.
    // An empty src deletes the entry, and src entries of other types are ignored.
    for (Case& c : cases) {
        X509Name::MergeRDNAtributes(c.dst, c.src, c.oid);
        std::vector<std::string> got;
        for (const SimpleRDN& r : c.dst)
            got.push_back(std::string(r.Type) + "=" + std::string(r.Value));
        EXPECT_EQ(c.expected, got);
    }
}

TEST(NameHelpers, SimpleRdnOrders) {
    const SimpleRDN cn("2.5.4.3", "b"), c("2.5.4.6", "a"), other("1.2.3", "a");
    // operator< orders by priority, lower numbers first.
    EXPECT_TRUE(cn < c);        // priority 0 against 10
    EXPECT_TRUE(other > c);     // 99 against 10
    EXPECT_FALSE(c < c);

    // CompareSimpleRDN compares the type strings byte by byte, then the values.
    const SimpleRDN::CompareSimpleRDN less;
    EXPECT_TRUE(less(SimpleRDN("2.5.4.3", "a"), SimpleRDN("2.5.4.3", "b")));
    EXPECT_TRUE(less(SimpleRDN("2.5.4.10", "z"), SimpleRDN("2.5.4.3", "a")));  // byte-wise types
    EXPECT_TRUE(less(SimpleRDN("2.5.4.3", ""), SimpleRDN("2.5.4.3", "a")));    // empty first
    EXPECT_FALSE(less(SimpleRDN("2.5.4.3", "a"), SimpleRDN("2.5.4.3", "")));
    EXPECT_FALSE(less(SimpleRDN("2.5.4.3", "a"), SimpleRDN("2.5.4.3", "a")));
    // 0xC0 is above 'a' only when bytes compare as unsigned; as a signed char it would be
    // negative.
    EXPECT_TRUE(less(SimpleRDN("2.5.4.3", "a"), SimpleRDN("2.5.4.3", "\xC0")));  // unsigned bytes
}

}  // namespace
