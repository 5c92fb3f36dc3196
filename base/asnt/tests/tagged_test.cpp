// Implicit tagging and the private-key usage period.
#include <asnt/tagged.h>

#include "test_support.h"

#include <zurkit/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace asnt_test;

namespace {

// The element's identifier and length followed by ASCII text.
std::string Element(const char* id, const char* text) {
    // Builds the hex of a whole element: the identifier as given, the text's length as two hex
    // digits, then the text's octets. For example, Element("80", "20240101000000Z") gives "80 0F"
    // and fifteen octets.
    char head[16];
    std::snprintf(head, sizeof head, "%s %02X", id, static_cast<unsigned>(std::strlen(text)));
    return std::string(head) + " " + HexOf(reinterpret_cast<const BYTE*>(text), std::strlen(text));
}

// Joins the two 32-bit halves into one 64-bit count, so a returned time compares directly with
// what Utc gives; an all-zero time gives 0.
uint64_t Value(const CZURFileTime& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

}  // namespace

// One identifier to build: the class octet (0x00, 0x40, 0x80 or 0xC0 here), the constructed flag,
// the tag number and the identifier octets expected in hex.
struct PutTagCase {
    BYTE cls;
    bool constructed;
    DWORD tag;
    const char* expected;
};

void PrintTo(const PutTagCase& c, std::ostream* os) { *os << c.expected; }

class PutTagTest : public ::testing::TestWithParam<PutTagCase> {};

TEST_P(PutTagTest, BuildsAndParsesBack) {
    const PutTagCase& c = GetParam();
    // Tag numbers from 31 up take the long form: the first octet's low five bits are all set, and
    // the number follows in base 128, high group first, with 0x80 on every octet but the last. So
    // 200 = 1 x 128 + 72 gives 9F 81 48.
    const IdentObj id = ASNTPutTag(c.cls, c.constructed, c.tag);
    EXPECT_EQ(HexOf(id), c.expected);

    IdentObj der = id;
    // The copy grows by one octet so the parse sees an element of zero length; the octets it
    // returns must still be the identifier alone.
    der.Resize(id.cbData + 1);
    der.pbData[id.cbData] = 0;  // a length octet, so that the identifier can be parsed
    IdentObj octets;
    // Set to values no case expects, so a field the call leaves unwritten fails the comparison.
    WORD cls = 0xFFFF, constructed = 0xFFFF;
    DWORD tag = 0;
    ASSERT_EQ(ASNTGetTag(der, &octets, &cls, &constructed, &tag), 0);
    EXPECT_EQ(HexOf(octets), c.expected);
    EXPECT_EQ(cls, c.cls);
    // The constructed output is the identifier's 0x20 bit itself, not a flag.
    EXPECT_EQ(constructed, c.constructed ? 0x20 : 0);
    EXPECT_EQ(tag, c.tag);
}

// Covers one-octet identifiers, 31 as the first number that needs the long form, and 0xFFFFFFFF in
// five base-128 groups: its top four bits give 8F, then FF FF FF and 7F.
INSTANTIATE_TEST_SUITE_P(Cases, PutTagTest,
                         ::testing::Values(PutTagCase{0x80, true, 0, "A0"},
                                           PutTagCase{0x80, false, 1, "81"},
                                           PutTagCase{0x00, false, 24, "18"},
                                           PutTagCase{0x80, false, 200, "9F 81 48"},
                                           PutTagCase{0x40, true, 31, "7F 1F"},
                                           PutTagCase{0xC0, false, 0xFFFFFFFFu, "DF 8F FF FF FF 7F"}));

// Each failing call must leave the octets and tag outputs as they were, and every output pointer
// may be null.
TEST(GetTagTest, FailuresChangeNothing) {
    IdentObj octets = HexObj("55");
    DWORD tag = 7;
    EXPECT_EQ(ASNTGetTag(HexObj("A0"), &octets, nullptr, nullptr, &tag), 206);
    // The last octet still has bit 0x80 set, so the tag number never ends.
    EXPECT_EQ(ASNTGetTag(HexObj("1F 81"), &octets, nullptr, nullptr, &tag), 205);
    // Group values 0x10, 0, 0, 0, 0 make 0x10 << 28 = 2^32, one bit past a DWORD.
    EXPECT_EQ(ASNTGetTag(HexObj("1F 90 80 80 80 00 00"), &octets, nullptr, nullptr, &tag), 205);
    EXPECT_EQ(HexOf(octets), "55");
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(ASNTGetTag(HexObj("A0 00"), nullptr, nullptr, nullptr, nullptr), 0);
}

struct ReplaceCase {
    const char* der;
    const char* id;
    int status;
    const char* result;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.der << " <- " << c.id; }

class ReplaceTagTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTagTest, Replaces) {
    const ReplaceCase& c = GetParam();
    IdentObj der = HexObj(c.der);
    // The new identifier may be longer or shorter than the old one; the length octets and content
    // are kept, and on failure the buffer stays as it was.
    EXPECT_EQ(ASNTReplaceTag(der, HexObj(c.id)), c.status);
    EXPECT_EQ(HexOf(der), HexOf(Hex(c.result)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTagTest,
    ::testing::Values(ReplaceCase{"18 02 32 30", "80", 0, "80 02 32 30"},
                      ReplaceCase{"18 02 32 30", "9F 81 48", 0, "9F 81 48 02 32 30"},
                      ReplaceCase{"9F 81 48 01 41", "04", 0, "04 01 41"},
                      ReplaceCase{"18", "80", 206, "18"},
                      ReplaceCase{"1F 81", "80", 205, "1F 81"}));

// ---------------------------------------------------------------------------------------------
// Implicit

TEST(ImplicitTest, TagsAValueAndReadsItBack) {
    const uint64_t when = Utc(2024, 1, 1, 0, 0, 0);
    CASNTBaseRecord time;
    time.SetTag(ASNT_TAG_GENERALIZED_TIME);
    time.SetValue(FileTimeObj(when));

    Implicit tagged;
    // A new Implicit starts in the context class, so SetTag(0) alone yields identifier 80.
    EXPECT_EQ(tagged.GetClass(), ASNT_CLASS_CONTEXT);
    tagged.SetTag(0);
    // TagIt encodes the record and keeps its length and content under the new identifier, so the
    // universal tag 18 no longer appears in the octets.
    tagged.TagIt(time);
    EXPECT_EQ(HexOf(tagged.GetEncoded(nullptr)), HexOf(Hex(Element("80", "20240101000000Z"))));

    int err = -1;
    EXPECT_EQ(tagged.GetUniversalValue(&err).cbData, 0u);
    EXPECT_EQ(err, 205);  // no universal identifier yet

    // Naming the universal class and tag lets the content be read again as a GeneralizedTime,
    // giving back the eight-octet FILETIME.
    tagged.SetUniversalType(ASNT_CLASS_UNIVERSAL, ASNT_TAG_GENERALIZED_TIME);
    EXPECT_EQ(FileTime64(tagged.GetUniversalValue(&err)), when);
    EXPECT_EQ(err, 0);

    Implicit other;
    ASSERT_EQ(other.SetEncoded(HexObj("9F 81 48 02 41 42")), 0);
    // Here the universal identifier is given as raw octets; 04 is an OCTET STRING, so the content
    // comes back unchanged.
    other.SetUniversalIdentifier(HexObj("04"));
    EXPECT_EQ(HexOf(other.GetUniversalValue(&err)), "41 42");
    EXPECT_EQ(err, 0);
}

TEST(ImplicitTest, TagsAConstructedTree) {
    const Bytes seq = Hex("30 06 02 01 01 02 01 02");
    CASNTUnit unit;
    ASSERT_EQ(unit.Read(seq.data(), static_cast<DWORD>(seq.size()), nullptr), seq.size());
    Implicit tagged;
    tagged.SetTag(1);
    tagged.TagIt(unit);
    // The SEQUENCE's constructed bit carries over: 0x80 | 0x20 | 1 gives A1.
    EXPECT_EQ(HexOf(tagged.GetEncoded(nullptr)), "A1 06 02 01 01 02 01 02");
    EXPECT_TRUE(tagged.IsConstructed());

    tagged.SetUniversalType(ASNT_CLASS_UNIVERSAL, ASNT_TAG_SEQUENCE);
    int err = -1;
    EXPECT_EQ(HexOf(tagged.GetUniversalValue(&err)), "02 01 01 02 01 02");
}

TEST(ImplicitTest, TaggingAValueThatCannotBeEncodedRaises) {
    CASNTBaseRecord bad;
    bad.SetTag(ASNT_TAG_OBJECT_IDENTIFIER);
    bad.SetValue(reinterpret_cast<const BYTE*>("x"), 1);
    Implicit tagged;
    try {
        tagged.TagIt(bad);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 206);
        EXPECT_STREQ(e.GetContextText(), "Implicit::TagIt");
    }
}

// ---------------------------------------------------------------------------------------------
// PrivateKeyUsagePeriod

struct PeriodCase {
    // The encoded period, the status expected for both reads, and the two expected FILETIME
    // values; 0 stands where a time is absent or its read fails.
    std::string period;
    int status;
    uint64_t notBefore;
    uint64_t notAfter;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.period; }

std::string Period(const std::string& content) {
    char head[8];
    // The content's octet count becomes a one-octet short length; two elements of 2 + 15 octets
    // give 30 22.
    std::snprintf(head, sizeof head, "30 %02X ", static_cast<unsigned>(Hex(content).size()));
    return head + content;
}

class PrivateKeyPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PrivateKeyPeriodTest, ReadsBothTimes) {
    const PeriodCase& c = GetParam();
    const IdentObj period = HexObj(c.period);
    for (bool notBefore : {true, false}) {
        int err = -1;
        // Each field is read separately from the whole period; the time is 0 when the read fails
        // or the field is absent.
        const CZURFileTime t = Implicit::GetPrivateKeyUsageTime(period, notBefore, &err);
        EXPECT_EQ(err, c.status);
        EXPECT_EQ(Value(t), notBefore ? c.notBefore : c.notAfter);
        if (c.status != 0) {
            // A failure is reported, never handed out as a time.
            try {
                // Without an error pointer the same failure must raise XZURStatus carrying that
                // status.
                Implicit::GetPrivateKeyUsageTime(period, notBefore);
                ADD_FAILURE() << "no exception";
            } catch (const XZURStatus& e) {
                EXPECT_EQ(e.GetStatus(), c.status);
            }
        }
    }
}

// [0] holds notBefore and [1] holds notAfter, each optional. The +0300 case turns local noon into
// 09:00 UTC. 30 05 80 0F claims fifteen content octets but holds three, which gives 206. An OCTET
// STRING in place of the SEQUENCE gives 205.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateKeyPeriodTest,
    ::testing::Values(
        PeriodCase{Period(Element("80", "20240101000000Z") + " " + Element("81", "20250101000000Z")),
                   0, Utc(2024, 1, 1, 0, 0, 0), Utc(2025, 1, 1, 0, 0, 0)},
        PeriodCase{Period(Element("81", "20250101000000Z")), 0, 0, Utc(2025, 1, 1, 0, 0, 0)},
        PeriodCase{Period(Element("80", "20240101120000+0300")), 0, Utc(2024, 1, 1, 9, 0, 0), 0},
        PeriodCase{"30 00", 0, 0, 0},
        PeriodCase{"30 05 80 0F 32 30 32", 206, 0, 0},
        PeriodCase{"04 00", 205, 0, 0},
        PeriodCase{"", 206, 0, 0},
        PeriodCase{Period(Element("80", "20241301000000Z") + " " + Element("81", "20241232000000Z")),
                   206, 0, 0}));

TEST(PrivateKeyPeriodTest, OnlyTheBadTimeFails) {
    // A bad notAfter does not spoil notBefore.
    const IdentObj period =
        HexObj(Period(Element("80", "20240101000000Z") + " " + Element("81", "2025")));
    // The notAfter field holds only the four characters 2025, too short for a time.
    int err = -1;
    EXPECT_EQ(Value(Implicit::GetPrivateKeyUsageTime(period, true, &err)),
              Utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(err, 0);
    // The same err is reused, so this call must overwrite the 0 left by the first.
    EXPECT_EQ(Value(Implicit::GetPrivateKeyUsageTime(period, false, &err)), 0u);
    EXPECT_EQ(err, 206);
}
