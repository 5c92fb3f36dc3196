// The layer's DER codec: one element read with the base toolkit's limits, identifier and length
// octets written, object identifiers both ways (the identifiers held against what openssl
// asn1parse writes for them).
#include "testkit.h"

using namespace testkit;
using ostreltest::Hex;

namespace {

// header counts the identifier and length octets, and length counts the content octets.
struct ReadCase {
    const char* label;
    const char* hex;
    DWORD error;         // 0: the element reads
    BYTE identifier;     // when it reads
    DWORD number;
    size_t header, length;
};

TEST(DerRead, GoodAndBadEncodings) {
    // In "9F 81 00 01 7E" the tag octets 81 00 give 1×128+0 = 128. Three tag octets and one length
    // octet make a header of 4, while identifier keeps the first octet 0x9F.
    const ReadCase cases[] = {
        {"short length", "04 02 AA BB", 0, 0x04, 4, 2, 2},
        {"empty content", "05 00", 0, 0x05, 5, 2, 0},
        {"one length octet", "04 81 03 01 02 03", 0, 0x04, 4, 3, 3},
        {"non-minimal length read as the toolkit reads it", "04 82 00 01 FF", 0, 0x04, 4, 4, 1},
        {"four length octets", "04 84 00 00 00 01 FF", 0, 0x04, 4, 6, 1},
        {"constructed context tag", "A3 03 02 01 05", 0, 0xA3, 3, 2, 3},
        {"long-form tag", "9F 81 00 01 7E", 0, 0x9F, 128, 4, 1},
        {"long-form tag of 32 bits", "5F 8F FF FF FF 7F 00", 0, 0x5F, 0xFFFFFFFFu, 7, 0},
        {"nothing", "", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"identifier only", "30", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"content beyond the buffer", "04 05 01 02", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"length octets beyond the buffer", "04 82 01", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"huge length beyond the buffer", "04 84 7F FF FF FF 00", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"long-form tag cut off", "1F 81 81", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"long-form tag without length", "1F 05", CRYPT_E_ASN1_EOD, 0, 0, 0, 0},
        {"indefinite length", "30 80 05 00 00 00", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
        {"five length octets", "04 85 00 00 00 00 01 FF", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
        {"eight length octets", "04 88 00 00 00 00 00 00 00 01 FF", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
        {"length 0xFFFFFFFF", "04 84 FF FF FF FF", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
        {"reserved length octet 0xFF", "04 FF 00", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
        {"tag number beyond 32 bits", "1F 90 80 80 80 00 00", CRYPT_E_ASN1_CORRUPT, 0, 0, 0, 0},
    };
    for (const ReadCase& c : cases) {
        const Bytes in = Hex(c.hex);
        der::Element e;
        // Empty input is passed as a null pointer with size 0.
        EXPECT_EQ(der::Read(in.empty() ? nullptr : in.data(), in.size(), e), c.error) << c.label;
        if (c.error != 0) continue;
        EXPECT_EQ(e.identifier, c.identifier) << c.label;
        EXPECT_EQ(e.number, c.number) << c.label;
        EXPECT_EQ(e.header, c.header) << c.label;
        EXPECT_EQ(e.length, c.length) << c.label;
        EXPECT_EQ(e.total, c.header + c.length) << c.label;
        // Content and start are pointers into the input buffer.
        EXPECT_EQ(e.content, in.data() + c.header) << c.label;
        EXPECT_EQ(e.start, in.data()) << c.label;
    }
}

TEST(DerRead, ClassFormAndWholeness) {
    // 0x7F sets class bits 0x40 and the constructed bit 0x20, and its low five bits are all set.
    // The tag number therefore follows in the next octet: 0x21, which is 33.
    const Bytes in = Hex("7F 21 00 30 00");
    der::Element e;
    ASSERT_EQ(der::Read(in.data(), in.size(), e), 0u);
    EXPECT_EQ(e.cls, 0x40);
    EXPECT_TRUE(e.constructed);
    EXPECT_EQ(e.number, 33u);
    // An element in the high-tag-number form matches no single identifier octet.
    EXPECT_FALSE(e.Is(0x7F));
    // The element is the three bytes 7F 21 00. ReadWhole refuses the five-byte input for the two
    // octets after it but takes the first 3 alone.
    EXPECT_EQ(der::ReadWhole(in.data(), in.size(), e), CRYPT_E_ASN1_CORRUPT);
    EXPECT_EQ(der::ReadWhole(in.data(), 3, e), 0u);

    const Bytes seq = Hex("30 03 02 01 05");
    ASSERT_EQ(der::ReadWhole(seq.data(), seq.size(), e), 0u);
    EXPECT_TRUE(e.Is(0x30));
    // 0x30 is universal tag 16 in constructed form, so it does not match the primitive form.
    EXPECT_TRUE(e.IsUniversal(16, true));
    EXPECT_FALSE(e.IsUniversal(16, false));
}

TEST(DerRead, NextWalksAContentAndStopsAtABrokenElement) {
    // The elements take 3, 2 and 4 bytes. The fourth claims 3 content octets where only 1 is left,
    // so Next fails there.
    const Bytes in = Hex("02 01 05 04 00 9F 81 00 00 04 03 01");
    const BYTE* p = in.data();
    const BYTE* end = in.data() + in.size();
    der::Element e;
    std::vector<DWORD> numbers;
    while (der::Next(p, end, e)) numbers.push_back(e.number);
    EXPECT_EQ(numbers, (std::vector<DWORD>{2, 4, 128}));
    // A failed Next leaves p where that element starts.
    EXPECT_EQ(p, in.data() + 9);  // left at the element that runs past the end
}

TEST(DerWrite, HeadersAreMinimalAndReadBack) {
    struct Case {
        size_t length;
        const char* header;
    } const cases[] = {
        {0, "04 00"},           {0x7F, "04 7F"},          {0x80, "04 81 80"},
        {0xFF, "04 81 FF"},     {0x100, "04 82 01 00"},   {0xFFFF, "04 82 FF FF"},
        {0x10000, "04 83 01 00 00"}, {0x1000000, "04 84 01 00 00 00"},
    };
    for (const Case& c : cases) {
        Bytes out;
        der::AppendHeader(out, 0x04, c.length);
        EXPECT_EQ(out, Hex(c.header)) << c.length;
        // The element with its content reads back as written.
        Bytes whole;
        // Append writes the header and then the content, so the whole element is header plus
        // c.length bytes.
        der::Append(whole, 0x04, Bytes(c.length, 0x5A));
        der::Element e;
        ASSERT_EQ(der::ReadWhole(whole.data(), whole.size(), e), 0u) << c.length;
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.header, out.size());
    }
}

TEST(DerOid, EncodesAsOpensslDoes) {
    const char* const oids[] = {"1.2.643.2.2.19", "1.2.840.113549.1.1.1", "2.5.4.3", "0.9.2342.19200300.100.1.25",
                                "2.999.1", "1.2.643.7.1.2.5.1.1", "1.39"};
    TempRoot dir;
    const std::string path = dir.Path() + "/oid.der";
    for (const char* oid : oids) {
        // openssl asn1parse -genstr writes the DER of the OID to path, and that is compared byte
        // for byte.
        ASSERT_EQ(Shell(Openssl() + " asn1parse -genstr OID:" + oid + " -noout -out " + path), 0) << oid;
        const Bytes der = der::EncodeOid(oid);
        EXPECT_EQ(der, ReadAll(path)) << oid;
        // Decoding the same bytes must give back the text.
        EXPECT_EQ(der::DecodeOid(der.data(), der.size()), oid);
    }
}

TEST(DerOid, RefusesWhatIsNoIdentifier) {
    // Refused texts: a first arc above 2, a second arc of 40 or more under arcs 0 and 1, stray
    // dots, spaces, signs or letters, and an arc of 2^64.
    const char* const texts[] = {"", "1", "1.", ".1.2", "1..2", "3.1", "1.40", "0.40", "1.2.a", "1.2 ", "-1.2",
                                 "1.2.18446744073709551616"};
    for (const char* text : texts) EXPECT_TRUE(der::EncodeOid(text).empty()) << '"' << text << '"';
    // 2^64−1 is the largest arc the encoder takes.
    EXPECT_FALSE(der::EncodeOid("1.2.18446744073709551615").empty());

    struct Case {
        const char* label;
        const char* hex;
    } const bad[] = {
        {"empty content", "06 00"},
        {"leading 0x80 octet", "06 03 2A 80 01"},
        {"unfinished subidentifier", "06 02 2A 86"},
        {"beyond 63 bits", "06 0B 2A 81 80 80 80 80 80 80 80 80 00"},
        {"not an identifier", "04 01 2A"},
        {"octets after it", "06 01 2A 00"},
        {"long-form tag", "1F 06 01 2A"},
    };
    for (const Case& c : bad) {
        const Bytes in = Hex(c.hex);
        // An empty string is how DecodeOid reports failure.
        EXPECT_EQ(der::DecodeOid(in.data(), in.size()), "") << c.label;
    }
    std::string text;
    // OidText reads bare content octets without tag or length. 0x2A is 42, which is 40×1+2, so it
    // gives "1.2"; 03 adds ".3".
    EXPECT_TRUE(der::OidText(Hex("2A 03").data(), 2, text));
    EXPECT_EQ(text, "1.2.3");
}

}  // namespace
