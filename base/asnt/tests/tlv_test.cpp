// TLV headers, indefinite lengths and the conversions of universal values.
#include <asnt/tlv.h>

#include "test_support.h"

#include <zurkit/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace asnt_test;

// ---------------------------------------------------------------------------------------------
// Headers

struct HeaderCase {
    // One header to parse: input hex, expected status, class bits, constructed bit (0x20 or 0),
    // tag number, content length, and the header's size, which is where pbContent must point.
    const char* hex;
    int status;
    BYTE cls;
    BYTE constructed;
    DWORD tag;
    DWORD length;
    DWORD headerLength;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.hex; }

class StructInfoTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StructInfoTest, Parses) {
    const HeaderCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    ASNT_ASN_STRUCT_INFO info;
    const int status = ASNTGetStructInfo(&info, data.data(), static_cast<DWORD>(data.size()));
    ASSERT_EQ(status, c.status);
    if (status != 0)
        return;
    EXPECT_EQ(info.bClass, c.cls);
    EXPECT_EQ(info.bConstructed, c.constructed);
    EXPECT_EQ(info.dwTag, c.tag);
    EXPECT_EQ(info.dwLength, c.length);
    // pbContent must point into the given buffer just past the identifier and length octets.
    EXPECT_EQ(info.pbContent, data.data() + c.headerLength);
}

const DWORD kIndef = ASNT_LENGTH_INDEFINITE;

// Long tags decode as in 9F 82 02, where 2 x 128 + 2 = 258. A constructed element with length
// octet 80 reports kIndef, but a primitive one reports its content measured up to the closing 00
// 00, which is 2 for 41 42. Only the header is checked, so 04 82 01 00 passes with no content.
// More than four length octets give 206, and lengths of 2^32 - 1 or more give 37.
INSTANTIATE_TEST_SUITE_P(
    Cases, StructInfoTest,
    ::testing::Values(
        HeaderCase{"02 01 05", 0, 0x00, 0, 2, 1, 2},
        HeaderCase{"9F 82 02 00", 0, 0x80, 0, 258, 0, 4},
        HeaderCase{"5F 1F 00", 0, 0x40, 0, 31, 0, 3},
        HeaderCase{"FF 8F FF FF FF 7F 00", 0, 0xC0, 0x20, 0xFFFFFFFFu, 0, 7},
        HeaderCase{"30 80 02 01 05 00 00", 0, 0x00, 0x20, 16, kIndef, 2},
        HeaderCase{"04 80 41 42 00 00", 0, 0x00, 0, 4, 2, 2},
        HeaderCase{"04 82 01 00", 0, 0x00, 0, 4, 256, 4},  // content not checked here
        HeaderCase{"04 84 00 00 01 00", 0, 0x00, 0, 4, 256, 6},
        HeaderCase{"04 84 FF FF FF FE", 0, 0x00, 0, 4, 0xFFFFFFFEu, 6},
        // Failures.
        HeaderCase{"1F 81", 205, 0, 0, 0, 0, 0},                 // no last tag octet
        HeaderCase{"1F 90 80 80 80 00 00", 205, 0, 0, 0, 0, 0},  // tag number beyond 32 bits
        HeaderCase{"02", 206, 0, 0, 0, 0, 0},
        HeaderCase{"", 206, 0, 0, 0, 0, 0},
        HeaderCase{"04 83 01 00", 206, 0, 0, 0, 0, 0},  // length octets cut
        HeaderCase{"04 89 00 00 00 00 00 00 00 00 01", 206, 0, 0, 0, 0, 0},
        HeaderCase{"04 80 41 42", 206, 0, 0, 0, 0, 0},  // primitive indefinite, unclosed
        // A definite length of 2^32 - 1 is not the indefinite form.
        HeaderCase{"04 84 FF FF FF FF", 37, 0, 0, 0, 0, 0},
        // Beyond 32 bits: refused, never cut to the low four octets.
        HeaderCase{"04 85 01 00 00 00 05", 37, 0, 0, 0, 0, 0},
        HeaderCase{"04 88 FF FF FF FF FF FF FF FF", 37, 0, 0, 0, 0, 0},
        // More than four length octets are refused even when the value is small.
        HeaderCase{"04 85 00 00 00 00 05", 206, 0, 0, 0, 0, 0}));

TEST(StructInfoTest, NullArgumentsAreCorrupt) {
    const Bytes data = Hex("02 01 05");
    ASNT_ASN_STRUCT_INFO info;
    // Either null argument gives 206.
    EXPECT_EQ(ASNTGetStructInfo(&info, nullptr, 3), 206);
    EXPECT_EQ(ASNTGetStructInfo(nullptr, data.data(), 3), 206);
}

// ---------------------------------------------------------------------------------------------
// Indefinite lengths in memory

struct IndefiniteCase {
    // The octets that follow an indefinite length octet, the constructed flag, and the expected
    // octet count and status.
    const char* content;
    bool constructed;
    DWORD count;
    int status;
};

void PrintTo(const IndefiniteCase& c, std::ostream* os) { *os << c.content; }

class IndefiniteLengthTest : public ::testing::TestWithParam<IndefiniteCase> {};

TEST_P(IndefiniteLengthTest, Measures) {
    const IndefiniteCase& c = GetParam();
    const Bytes data = Hex(c.content);
    int err = -1;
    // The count includes the closing 00 00. Constructed content is walked element by element,
    // stepping into nested indefinite elements; primitive content is scanned for the first pair of
    // zero octets.
    const DWORD n = ASNTGetIndefiniteLength(data.data(), static_cast<DWORD>(data.size()),
                                            c.constructed, &err);
    EXPECT_EQ(err, c.status);
    EXPECT_EQ(n, c.count);
    // The count must stay within the buffer in every case.
    EXPECT_LE(n, data.size());
}

// Worked through, 24 80 04 01 41 04 80 42 43 00 00 00 00 00 00 is the nested header (2), 04 01 41
// (3), the primitive indefinite 04 80 42 43 00 00 (6), the nested close (2) and the outer close
// (2), 15 in all. On a malformed header the count stops after the last good element, 3 for 02 01
// 05.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndefiniteLengthTest,
    ::testing::Values(
        IndefiniteCase{"02 01 05 00 00", true, 5, 0},
        IndefiniteCase{"00 00 02 01 05", true, 2, 0},  // empty content
        IndefiniteCase{"30 80 02 01 05 00 00 00 00 FF", true, 9, 0},
        IndefiniteCase{"24 80 04 01 41 04 80 42 43 00 00 00 00 00 00", true, 15, 0},
        IndefiniteCase{"05 00 31 00 00 00", true, 6, 0},  // zero-length elements are elements
        IndefiniteCase{"41 42 00 00 43", false, 4, 0},
        IndefiniteCase{"41 00 42 00 00", false, 5, 0},  // one zero octet does not close it
        IndefiniteCase{"41 42 43", false, 3, 0},
        // Unclosed, or a content beyond the buffer: the end of the buffer is the answer.
        IndefiniteCase{"02 01 05", true, 3, 0},
        IndefiniteCase{"04 10 41 42", true, 4, 0},
        IndefiniteCase{"04 84 7F FF FF FF 00", true, 7, 0},
        // A malformed header is an error.
        IndefiniteCase{"02 01 05 04 89 01 01 01 01 01 01 01 01 01", true, 3, 206},
        IndefiniteCase{"04 84 FF FF FF FF", true, 0, 37}));

TEST(IndefiniteLengthTest, RaisesWithoutErrorParameter) {
    const Bytes data = Hex("04 89 01 01 01 01 01 01 01 01 01");
    try {
        // With no error pointer, nine length octets raise XZURStatus instead of returning a count.
        ASNTGetIndefiniteLength(data.data(), static_cast<DWORD>(data.size()), true, nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 206);
    }
}

// ---------------------------------------------------------------------------------------------
// Content to natural form

enum class Form { Bytes, Text, Time };

// One element and its expected conversion, as raw bytes in hex, as text, or as a FILETIME;
// bytesOrText is unused for times and failures.
struct ValueCase {
    const char* element;
    int status;
    Form form;
    const char* bytesOrText;
    uint64_t time;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.element; }

// Shorthands for a successful conversion to bytes, text or time, and for an expected failure
// status.
ValueCase B(const char* e, const char* bytes) { return {e, 0, Form::Bytes, bytes, 0}; }
ValueCase T(const char* e, const char* text) { return {e, 0, Form::Text, text, 0}; }
ValueCase Tm(const char* e, uint64_t t) { return {e, 0, Form::Time, nullptr, t}; }
ValueCase Bad(const char* e, int status) { return {e, status, Form::Bytes, nullptr, 0}; }

// The element's header followed by ASCII text.
std::string TextElement(const char* tag, const char* text) {
    // Builds element hex from a tag, a two-digit length and each character's octet. For example,
    // TextElement("17", "4912312359Z") gives "17 0B" and eleven octets.
    std::string hex = std::string(tag) + " ";
    char len[4];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(std::strlen(text)));
    hex += len;
    for (const char* p = text; *p; ++p) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", static_cast<unsigned char>(*p));
        hex += b;
    }
    return hex;
}

class GetValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GetValueTest, Converts) {
    const ValueCase& c = GetParam();
    const Bytes data = Hex(c.element);
    ASNT_ASN_STRUCT_INFO info;
    ASSERT_EQ(ASNTGetStructInfo(&info, data.data(), static_cast<DWORD>(data.size())), 0);
    int err = -1;
    // ASNTGetValue turns content into natural form: a BOOLEAN as four little-endian octets, an
    // INTEGER with its octets reversed, object identifiers as dotted text, and times as an
    // eight-octet FILETIME. Strings, NULL, SEQUENCE and context-class content come back as they
    // are.
    const IdentObj v = ASNTGetValue(info, data.data(), static_cast<DWORD>(data.size()), &err);
    ASSERT_EQ(err, c.status);
    if (c.status != 0)
        return;
    switch (c.form) {
    case Form::Bytes:
        EXPECT_EQ(HexOf(v), HexOf(Hex(c.bytesOrText)));
        break;
    case Form::Text:
        EXPECT_EQ(TextOf(v), c.bytesOrText);
        break;
    case Form::Time:
        // A time must come back as exactly eight octets before FileTime64 reads it.
        ASSERT_EQ(v.cbData, 8u);
        EXPECT_EQ(FileTime64(v), c.time);
        break;
    }
}

std::vector<ValueCase> ValueCases() {
    // 17 is UTCTime and 18 is GeneralizedTime.
    const auto utc = [](const char* text) { return TextElement("17", text); };
    const auto gen = [](const char* text) { return TextElement("18", text); };
    // std::deque keeps earlier elements in place when push_back adds one, so each c_str pointer
    // stored in a case stays valid; a vector could move them.
    static std::deque<std::string> keep;  // the element texts outlive the cases
    const auto k = [](const std::string& s) {
        keep.push_back(s);
        return keep.back().c_str();
    };
    // Worked numbers: the first OID octet 2A = 42 = 1 x 40 + 2 gives 1.2, and 27 = 39 gives 0.39.
    // 88 37 = 8 x 128 + 55 = 1079 = 80 + 999 gives 2.999. UTCTime years 50-99 mean 19xx and 00-49
    // mean 20xx. Offsets are subtracted, so 12:00+0300 is 09:00 UTC. A GeneralizedTime fraction
    // belongs to the last unit written, so .7 hour is 42 minutes, and it is rounded to whole
    // milliseconds. Tags 25 and 31 give 115.
    return {
        B("01 01 FF", "01 00 00 00"),
        B("01 01 00", "00 00 00 00"),
        Bad("01 00", 206),  // a BOOLEAN needs its octet
        B("02 02 00 80", "80 00"),
        B("02 03 01 02 03", "03 02 01"),
        B("0A 01 05", "05"),
        B("04 03 41 42 43", "41 42 43"),
        B("03 02 07 80", "07 80"),
        B("05 00", ""),
        B("30 03 02 01 05", "02 01 05"),
        B("80 02 41 42", "41 42"),  // context class: the content as it is
        B("A3 03 02 01 05", "02 01 05"),
        B("41 01 FF", "01 00 00 00"),  // application class: by tag number
        Bad("19 01 00", 115),
        Bad("1F 1F 00", 115),
        T("06 09 2A 86 48 86 F7 0D 01 07 02", "1.2.840.113549.1.7.2"),
        T("06 01 55", "2.5"),
        T("06 01 28", "1.0"),
        T("06 01 27", "0.39"),
        // A first subidentifier of 80 or more belongs to arc 2, in one octet or several.
        T("06 01 50", "2.0"),
        T("06 01 7F", "2.47"),
        T("06 02 88 37", "2.999"),
        T("06 03 81 80 00", "2.16304"),
        T("06 06 2A 85 03 02 02 15", "1.2.643.2.2.21"),
        // Arcs wider than 32 and 64 bits are decoded exactly.
        T("06 06 2A 90 80 80 80 00", "1.2.4294967296"),
        T("06 14 69 83 F0 9D A7 EB CF DE E0 C7 A1 A7 B2 C0 94 8C C8 F9 D7 76",
          "2.25.329800735698586629295641978511506172918"),
        T("06 00", ""),
        Bad("06 02 2A 86", 206),  // unfinished subidentifier
        Tm(k(utc("491231235959Z")), Utc(2049, 12, 31, 23, 59, 59)),
        Tm(k(utc("500101000000Z")), Utc(1950, 1, 1, 0, 0, 0)),
        Tm(k(utc("0001011200+0300")), Utc(2000, 1, 1, 9, 0, 0)),
        Tm(k(utc("0001011200-0130")), Utc(2000, 1, 1, 13, 30, 0)),
        Tm(k(utc("4912312359Z")), Utc(2049, 12, 31, 23, 59, 0)),
        Bad(k(utc("491231235960Z")), 206),
        Bad(k(utc("4912312359+03")), 206),
        Bad(k(utc("491231235959")), 206),
        Bad(k(utc("4912312359Z1")), 206),
        Bad(k(utc("49123123")), 206),
        Bad(k(utc("0001010000+2400")), 206),  // not a zone offset
        Tm(k(gen("20240229103000.5Z")), Utc(2024, 2, 29, 10, 30, 0, 500)),
        Tm(k(gen("2024010112.5Z")), Utc(2024, 1, 1, 12, 30, 0)),
        Tm(k(gen("2024010112.7Z")), Utc(2024, 1, 1, 12, 42, 0)),
        Tm(k(gen("202401011230.25Z")), Utc(2024, 1, 1, 12, 30, 15)),
        Tm(k(gen("20240101120000,123456789Z")), Utc(2024, 1, 1, 12, 0, 0, 123)),
        // Milliseconds that round up to a whole second carry into it.
        Tm(k(gen("20231231235959.9996Z")), Utc(2024, 1, 1, 0, 0, 0)),
        Tm(k(gen("20240101120000+0100")), Utc(2024, 1, 1, 11, 0, 0)),
        Tm(k(gen("20240101120000-01")), Utc(2024, 1, 1, 13, 0, 0)),
        Tm(k(gen("20500101000000Z")), Utc(2050, 1, 1, 0, 0, 0)),
        Tm(k(gen("16010101000000Z")), 0),
        Bad(k(gen("2024010112")), 115),  // local time without zone
        Bad(k(gen("20241301120000Z")), 206),
        Bad(k(gen("2024010112.Z")), 206),
        Bad(k(gen("20240101120000Z1")), 206),
        Bad(k(gen("20240101120000+1")), 206),
        Bad(k(gen("2024010112x0Z")), 206),
        Bad(k(gen("16010101000000+0100")), 206),  // before 1601
        Bad(k(gen("202401")), 206),
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, GetValueTest, ::testing::ValuesIn(ValueCases()));

TEST(GetValueTest, ContentMustLieInTheGivenBuffer) {
    const Bytes data = Hex("04 05 01 02");  // claims five content octets, holds two
    ASNT_ASN_STRUCT_INFO info;
    // The header parses because ASNTGetStructInfo does not check the content; only ASNTGetValue
    // compares the length with the buffer.
    ASSERT_EQ(ASNTGetStructInfo(&info, data.data(), static_cast<DWORD>(data.size())), 0);
    int err = 0;
    const IdentObj v = ASNTGetValue(info, data.data(), static_cast<DWORD>(data.size()), &err);
    EXPECT_EQ(err, 206);
    // A failed conversion leaves the result empty.
    EXPECT_EQ(v.cbData, 0u);
}

TEST(GetValueTest, IndefiniteContentIsMeasuredInTheBuffer) {
    // The content holds an empty OCTET STRING, 04 00, before the closing 00 00. Walking elements
    // keeps 04 00 as content, where a search for the first zero pair would stop right after 04.
    const Bytes data = Hex("30 80 02 01 05 04 00 00 00");
    ASNT_ASN_STRUCT_INFO info;
    ASSERT_EQ(ASNTGetStructInfo(&info, data.data(), static_cast<DWORD>(data.size())), 0);
    int err = -1;
    IdentObj v = ASNTGetValue(info, data.data(), static_cast<DWORD>(data.size()), &err);
    EXPECT_EQ(err, 0);
    // The returned content leaves out the closing 00 00.
    EXPECT_EQ(HexOf(v), "02 01 05 04 00");
    // Without the buffer nothing bounds it.
    v = ASNTGetValue(info, nullptr, 0, &err);
    EXPECT_EQ(err, 206);
    // Unclosed within the buffer.
    const Bytes cut = Hex("30 80 02 01 05");
    ASSERT_EQ(ASNTGetStructInfo(&info, cut.data(), static_cast<DWORD>(cut.size())), 0);
    // The SEQUENCE never closes within these five octets, so the value fails.
    ASNTGetValue(info, cut.data(), static_cast<DWORD>(cut.size()), &err);
    EXPECT_EQ(err, 206);
}

// ---------------------------------------------------------------------------------------------
// Natural form to DER

struct PutCase {
    // A DER element to build: class octet, tag, whether the value is dotted text or hex, the value
    // (null for a header only), the content length for a header only, and the expected hex.
    BYTE cls;
    DWORD tag;
    bool textValue;       // value given as text (object identifiers) or hex
    const char* value;    // null: header only
    DWORD headerOnlySize;
    const char* expected; // "" for an empty result
};

void PrintTo(const PutCase& c, std::ostream* os) {
    *os << "tag " << c.tag << " " << (c.value ? c.value : "(null)");
}

class PutValueTest : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutValueTest, Encodes) {
    const PutCase& c = GetParam();
    ASNT_ASN_STRUCT_INFO info{};
    info.bClass = c.cls & 0xC0;
    info.bConstructed = c.cls & 0x20;
    info.dwTag = c.tag;
    IdentObj value;
    if (c.value) {
        if (c.textValue)
            value = c.value;
        else
            value = HexObj(c.value);
    }
    static const BYTE kEmpty = 0;
    // An empty value still passes a non-null pointer, so size 0 means an empty value; only a null
    // pointer asks for a header alone, with headerOnlySize as the content length.
    const BYTE* p = c.value ? (value.cbData ? value.pbData : &kEmpty) : nullptr;
    const IdentObj der = ASNTPutValue(info, p, c.value ? value.cbData : c.headerOnlySize);
    EXPECT_EQ(HexOf(der), HexOf(Hex(c.expected)));
}

PutCase V(DWORD tag, const char* hex, const char* expected) { return {0, tag, false, hex, 0, expected}; }
PutCase O(const char* text, const char* expected) { return {0, 6, true, text, 0, expected}; }
PutCase H(DWORD tag, DWORD size, const char* expected) { return {0, tag, false, nullptr, size, expected}; }

// A BOOLEAN value is four little-endian octets, and any nonzero one writes FF. An INTEGER value is
// little-endian two's complement of the given width, written big-endian and minimal: 80 00 is 128
// and needs 00 80, while FF FF FF FF is -1 and shrinks to FF. A header-only call uses the type's
// own length where it has one (0D for UTCTime, 0F for GeneralizedTime), and 300 = 0x12C becomes 82
// 01 2C.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutValueTest,
    ::testing::Values(
        V(4, "01 02", "04 02 01 02"),
        V(1, "00 00 00 00", "01 01 00"),
        V(1, "00 01 00 00", "01 01 FF"),
        V(1, "", "01 01 00"),
        V(2, "80 00", "02 02 00 80"),
        V(2, "80", "02 01 80"),
        V(2, "FF FF FF FF", "02 01 FF"),
        V(2, "00 00 00 00", "02 01 00"),
        V(2, "7F FF", "02 02 FF 7F"),
        V(2, "", ""),  // an INTEGER needs a value
        V(5, "", "05 00"),
        PutCase{0x20, 16, false, "02 01 05", 0, "30 03 02 01 05"},
        V(30, "00 41", ""),  // BMPString is not written
        V(0, "41", ""),
        V(25, "41", ""),
        PutCase{0x80, 0, false, "02 01 07", 0, "80 03 02 01 07"},
        PutCase{0xA0, 1, false, "02 01 07", 0, "A1 03 02 01 07"},
        PutCase{0x80, 200, false, "41", 0, "9F 81 48 01 41"},
        O("1.2.643.2.2.21", "06 06 2A 85 03 02 02 15"),
        O("1.2.840.113549.1.7.2", "06 09 2A 86 48 86 F7 0D 01 07 02"),
        O("2.5", "06 01 55"),
        O("2.999", "06 02 88 37"),
        O("2.25.329800735698586629295641978511506172918",
          "06 14 69 83 F0 9D A7 EB CF DE E0 C7 A1 A7 B2 C0 94 8C C8 F9 D7 76"),
        O("0.0", "06 01 00"),
        // Texts that are no object identifier give nothing.
        O("3.1", ""), O("1.40", ""), O("1", ""), O("1..2", ""), O("1.2.", ""), O(".1.2", ""),
        O("1.2a", ""), O("a.b", ""), O("", ""),
        // Header only.
        H(23, 0, "17 0D"), H(24, 0, "18 0F"), H(1, 0, "01 01"), H(4, 300, "04 82 01 2C"),
        H(6, 0, "06 00"), H(5, 0, "05 00"), H(2, 0, "")));

TEST(PutValueTest, ObjectIdentifierTextEndsAtNulOrSize) {
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = 6;
    // The text stops at the NUL, so only 1.2.3 is encoded: 1 x 40 + 2 = 2A, then 03.
    const char text[] = "1.2.3\0.4";
    EXPECT_EQ(HexOf(ASNTPutValue(info, reinterpret_cast<const BYTE*>(text), sizeof text - 1)),
              "06 02 2A 03");
    // A size of 3 cuts the text to 1.2.
    EXPECT_EQ(HexOf(ASNTPutValue(info, reinterpret_cast<const BYTE*>(text), 3)), "06 01 2A");
}

TEST(PutValueTest, ObjectIdentifierContentIsLimited) {
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = 6;
    // 1.2 takes one octet and each .1 one more, so 259 of them make 260 content octets; one more
    // arc makes 261, which is refused.
    std::string text = "1.2";
    for (int i = 0; i < 259; ++i)
        text += ".1";
    // 260 content octets: 06 82 01 04 and the content.
    EXPECT_EQ(ASNTPutValue(info, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())).cbData, 264u);
    text += ".1";
    EXPECT_EQ(ASNTPutValue(info, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())).cbData, 0u);
}

TEST(PutValueTest, LongLengthsAreMinimal) {
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = 4;
    const Bytes v200(200, 0xAB);
    const IdentObj d200 = ASNTPutValue(info, v200.data(), 200);
    ASSERT_EQ(d200.cbData, 203u);
    // 200 needs one length octet, 81 C8, while 256 needs two, 82 01 00.
    EXPECT_EQ(HexOf(d200.pbData, 3), "04 81 C8");
    const Bytes v256(256, 0xAB);
    const IdentObj d256 = ASNTPutValue(info, v256.data(), 256);
    ASSERT_EQ(d256.cbData, 260u);
    EXPECT_EQ(HexOf(d256.pbData, 4), "04 82 01 00");
}

// A time to write under a requested tag, the text expected, and the tag actually written.
struct TimeCase {
    DWORD tag;
    uint64_t time;
    const char* text;  // what is written
    DWORD writtenTag;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.text; }

class PutTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PutTimeTest, WritesAndReadsBack) {
    const TimeCase& c = GetParam();
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = c.tag;
    const IdentObj value = FileTimeObj(c.time);
    const IdentObj der = ASNTPutValue(info, value.pbData, value.cbData);
    // Milliseconds are not written, as the expected texts show.
    EXPECT_EQ(HexOf(der), HexOf(Hex(TextElement(c.writtenTag == 23 ? "17" : "18", c.text))));

    // Whatever was written reads back as the same instant (whole seconds).
    ASNT_ASN_STRUCT_INFO back;
    ASSERT_EQ(ASNTGetStructInfo(&back, der.pbData, der.cbData), 0);
    int err = -1;
    const IdentObj read = ASNTGetValue(back, der.pbData, der.cbData, &err);
    ASSERT_EQ(err, 0);
    // Flooring to whole seconds drops the 890 ms that were never written.
    EXPECT_EQ(FileTime64(read), c.time / 10000000ull * 10000000ull);
}

// A UTCTime request for a date outside 1950-2049 is written as GeneralizedTime, tag 24, with a
// four-digit year.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutTimeTest,
    ::testing::Values(
        TimeCase{23, Utc(2025, 3, 4, 5, 6, 7, 890), "250304050607Z", 23},
        TimeCase{24, Utc(2025, 3, 4, 5, 6, 7, 890), "20250304050607Z", 24},
        TimeCase{23, Utc(2049, 12, 31, 23, 59, 59), "491231235959Z", 23},
        TimeCase{23, Utc(1950, 1, 1, 0, 0, 0), "500101000000Z", 23},
        // Outside 1950-2049 a two-digit year would come back in the wrong century.
        TimeCase{23, Utc(2050, 1, 1, 0, 0, 0), "20500101000000Z", 24},
        TimeCase{23, Utc(2077, 6, 30, 12, 0, 1), "20770630120001Z", 24},
        TimeCase{23, Utc(1949, 12, 31, 23, 59, 59), "19491231235959Z", 24},
        TimeCase{24, Utc(1601, 1, 1, 0, 0, 0), "16010101000000Z", 24}));

TEST(PutTimeTest, UnconvertibleTimesGiveNothing) {
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = 24;
    // A FILETIME with its top bit set, a five-digit year, and a value shorter than eight octets
    // each give an empty result.
    const IdentObj topBit = FileTimeObj(0x8000000000000000ull);
    EXPECT_EQ(ASNTPutValue(info, topBit.pbData, 8).cbData, 0u);
    const IdentObj year10000 = FileTimeObj(Utc(10000, 1, 1, 0, 0, 0));
    EXPECT_EQ(ASNTPutValue(info, year10000.pbData, 8).cbData, 0u);
    const IdentObj shortValue = HexObj("01 02 03");
    EXPECT_EQ(ASNTPutValue(info, shortValue.pbData, 3).cbData, 0u);
}

TEST(ObjectIdentifierTest, TextRoundTrips) {
    // Arcs such as 2.18446744073709551616 (2^64) and the 128-bit 2.25 value go beyond 64 bits and
    // must survive the trip through DER and back.
    const char* texts[] = {"0.0", "0.39", "1.0", "1.39", "2.0", "2.39", "2.40", "2.47", "2.48",
                           "2.999", "2.18446744073709551616", "1.2.643.7.1.2.5.1.1",
                           "1.3.6.1.4.1.311.21.20", "2.25.340282366920938463463374607431768211455",
                           "1.2.4294967295.4294967296.18446744073709551615"};
    for (const char* text : texts) {
        ASNT_ASN_STRUCT_INFO info{};
        info.dwTag = 6;
        const IdentObj der = ASNTPutValue(info, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(std::strlen(text)));
        // More than two octets shows that content was written after the header.
        ASSERT_GT(der.cbData, 2u) << text;
        ASNT_ASN_STRUCT_INFO back;
        ASSERT_EQ(ASNTGetStructInfo(&back, der.pbData, der.cbData), 0);
        int err = -1;
        EXPECT_EQ(TextOf(ASNTGetValue(back, der.pbData, der.cbData, &err)), text);
        EXPECT_EQ(err, 0);
    }
}
