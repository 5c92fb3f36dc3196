// DER value helpers: encoders and decoders of single values, their errors, and the text
// conversions. The encodings are held against openssl asn1parse.
#include <derhelper/derhelper.h>

#include "test_support.h"

#include <asnt/sequence.h>
#include <win32/codepage.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <functional>

using namespace velloc_test;

namespace {

// Each row runs one decoder through a wrapper returning long long. Integers, booleans, bit
// strings, lengths, tags and FILETIMEs can then share one table. status is the expected status,
// and text, when given, the expected context text.
struct DecodeCase {
    const char* name;
    std::function<long long(const IdentObj&)> decode;
    const char* der;
    long long expected;   // when status is 0
    int status;           // expected XZURStatus
    const char* text;     // expected context text (UTF-8), or null
};

// The second argument chooses the tag check. With true, 04 01 05 decodes as the integer 5. With
// false, the same bytes give status 131 and a wrong-type text.
long long Int(const IdentObj& d) { return DerHelper::DecodeInteger(d, false); }
long long IntAny(const IdentObj& d) { return DerHelper::DecodeInteger(d, true); }
long long Bool(const IdentObj& d) { return DerHelper::DecodeBool(d, false); }
long long BoolAny(const IdentObj& d) { return DerHelper::DecodeBool(d, true); }
long long Bits(const IdentObj& d) { return DerHelper::DecodeBitStringAsInt(d, false); }
// Only the length of the decoded content is compared, so the table needs no byte buffer.
long long Octets(const IdentObj& d) { return DerHelper::DecodeOctetString(d, false).cbData; }
long long Tag(const IdentObj& d) { return DerHelper::GetTag(d); }
long long Universal(const IdentObj& d) { return DerHelper::IsUniversalTag(d); }
// The FILETIME's two 32-bit halves are packed into one 64-bit count, high word first, to compare
// with kNoon2024.
long long Time(const IdentObj& d) {
    const CZURFileTime t = DerHelper::DecodeGeneralizedTime(d, false);
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
long long TimeAny(const IdentObj& d) {
    const CZURFileTime t = DerHelper::DecodeGeneralizedTime(d, true);
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// 2024-01-01 12:00:00 UTC as a FILETIME.
const long long kNoon2024 = 133485840000000000LL;

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DerDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DerDecodeTest, GivesValueOrRaises) {
    const DecodeCase& c = GetParam();
    // value is compared only when a row expects status 0, so raising rows never need a meaningful
    // expected value.
    long long value = -1;
    std::string text;
    const int status = StatusOf([&] { value = c.decode(HexObj(c.der)); }, &text);
    EXPECT_EQ(c.status, status) << c.der;
    if (c.status == 0) {
        EXPECT_EQ(c.expected, value) << c.der;
    }
    if (c.text != nullptr) {
        EXPECT_EQ(c.text, text);
    }
}

// IntZeroExtended reads 02 01 FF as 255, since the content is taken unsigned. BitString puts the
// unused-bit count 07 in the low byte and the data byte 80 above it, giving 0x8007. TagHigh uses
// the high-tag-number form: 82 carries a continuation bit, so the number is 2×128+2 = 258.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerDecodeTest,
    ::testing::Values(
        DecodeCase{"IntSmall", Int, "02 01 7F", 127, 0, nullptr},
        DecodeCase{"IntMax", Int, "02 04 7F FF FF FF", 2147483647, 0, nullptr},
        DecodeCase{"IntZeroExtended", Int, "02 01 FF", 255, 0, nullptr},
        DecodeCase{"IntTooLarge", Int, "02 05 00 80 00 00 00", 0, 131,
                   "DerHelper::DecodeInteger: Значение слишком велико"},
        DecodeCase{"IntWrongType", Int, "04 01 05", 0, 131, "DerHelper::DecodeInteger: Неверный тип"},
        DecodeCase{"IntAnyTag", IntAny, "04 01 05", 5, 0, nullptr},
        // A [0] IMPLICIT INTEGER (an accuracy's milliseconds) is still big-endian.
        DecodeCase{"IntContextTagged", IntAny, "80 02 01 F4", 500, 0, nullptr},
        DecodeCase{"IntNegativeTag", Int, "9F 82 02 01 05", -5, 0, nullptr},
        // A length that claims more octets than there are is corrupt, never read past.
        DecodeCase{"IntPastEnd", Int, "02 05 01 02", 0, 206, "DerHelper::DecodeInteger"},
        DecodeCase{"IntOneOctet", Int, "02", 0, 206, "DerHelper::DecodeInteger"},
        DecodeCase{"IntLongLengthPastEnd", Int, "02 84 7F FF FF FF 01", 0, 206, nullptr},
        DecodeCase{"BoolTrue", Bool, "01 01 01", 1, 0, nullptr},
        DecodeCase{"BoolFalse", Bool, "01 01 00", 0, 0, nullptr},
        DecodeCase{"BoolWrongType", Bool, "02 01 01", 0, 131, "DerHelper::DecodeBool: Неверный тип"},
        DecodeCase{"BoolWrongSize", BoolAny, "02 02 00 01", 0, 131,
                   "DerHelper::DecodeBool: Значение имеет неверный размер"},
        DecodeCase{"BoolPastEnd", Bool, "01 02 FF", 0, 206, nullptr},
        DecodeCase{"BitString", Bits, "03 02 07 80", 0x8007, 0, nullptr},
        DecodeCase{"BitStringTooLong", Bits, "03 05 00 01 02 03 04", 0, 131,
                   "DerHelper::DecodeBitStringAsInt: Длина битовой строки слишком велика"},
        DecodeCase{"OctetString", Octets, "04 03 01 02 03", 3, 0, nullptr},
        DecodeCase{"OctetStringPastEnd", Octets, "04 05 01", 0, 206, "DerHelper::DecodeOctetString"},
        DecodeCase{"OctetStringIndefinite", Octets, "24 80 04 01 01 00 00", 0, 206, nullptr},
        DecodeCase{"OctetStringWrongType", Octets, "05 00", 0, 131, "DerHelper::DecodeOctetString: Неверный тип"},
        DecodeCase{"GeneralizedTime", Time, "18 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A", kNoon2024, 0, nullptr},
        DecodeCase{"UtcTimeAnyTag", TimeAny, "17 0D 32 34 30 31 30 31 31 32 30 30 30 30 5A", kNoon2024, 0, nullptr},
        DecodeCase{"UtcTimeStrict", Time, "17 0D 32 34 30 31 30 31 31 32 30 30 30 30 5A", 0, 131,
                   "DerHelper::DecodeGeneralizedTime: Неверный тип"},
        // A text the toolkit cannot convert is the zero time, not an error.
        DecodeCase{"GeneralizedTimeGarbage", Time, "18 03 41 42 43", 0, 0, nullptr},
        DecodeCase{"TagContext", Tag, "A3 00", 3, 0, nullptr},
        DecodeCase{"TagHigh", Tag, "9F 82 02 00", 258, 0, nullptr},
        DecodeCase{"TagOneOctet", Tag, "A3", 0, 206, "DerHelper::GetTag"},
        DecodeCase{"TagPastEnd", Tag, "30 03 02 01", 0, 206, "DerHelper::GetTag"},
        DecodeCase{"UniversalNo", Universal, "A3 00", 0, 0, nullptr},
        DecodeCase{"UniversalYes", Universal, "30 00", 1, 0, nullptr}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(DerHelperDecode, ObjectIdentifiersAndStrings) {
    // Without the second argument only the universal OID tag is accepted, so the [8] registeredID
    // form gives status 131.
    EXPECT_EQ("1.2.643.2.2.9", DerHelper::DecodeOid(HexObj("06 06 2A 85 03 02 02 09")));
    // A registeredID as it stands in a GeneralName: [8] IMPLICIT.
    EXPECT_EQ("1.2.3.4", DerHelper::DecodeOid(HexObj("88 03 2A 03 04"), true));
    EXPECT_EQ(131, StatusOf([] { DerHelper::DecodeOid(HexObj("88 03 2A 03 04")); }));

    // UTF8String (0C), PrintableString (13) and NumericString (12) are all read as text. BMPString
    // (1E) gives status 131, and a length running past the data gives 206.
    EXPECT_EQ(L"Ив", DerHelper::DecodeUtf8String(HexObj("0C 04 D0 98 D0 B2")));
    EXPECT_EQ(L"AB", DerHelper::DecodeUtf8String(HexObj("13 02 41 42")));
    EXPECT_EQ(L"12", DerHelper::DecodeUtf8String(HexObj("12 02 31 32")));
    EXPECT_EQ(L"", DerHelper::DecodeUtf8String(HexObj("0C 00")));
    EXPECT_EQ(131, StatusOf([] { DerHelper::DecodeUtf8String(HexObj("1E 02 00 41")); }));
    EXPECT_EQ(206, StatusOf([] { DerHelper::DecodeUtf8String(HexObj("0C 09 41")); }));

    // The content comes back in reverse byte order, with the sign octet kept. 02 02 00 80 yields
    // 80 00, and EncodeLargeInteger turns 80 00 back into 02 02 00 80.
    EXPECT_EQ(Hex("01 00 01"), BytesOf(DerHelper::DecodeLargeInteger(HexObj("02 03 01 00 01"))));
    EXPECT_EQ(Hex("80 00"), BytesOf(DerHelper::DecodeLargeInteger(HexObj("02 02 00 80"))));

    // The pointer overload returns the content as Bytes. Cutting the length to 3 makes the
    // declared two content bytes overrun, giving 206, and a null pointer with length 0 fails the
    // same way.
    const Bytes raw = Hex("04 02 AA BB");
    EXPECT_EQ(Hex("AA BB"), DerHelper::DecodeOctetString(raw.data(), static_cast<DWORD>(raw.size())));
    EXPECT_EQ(206, StatusOf([&] { DerHelper::DecodeOctetString(raw.data(), 3); }));
    EXPECT_EQ(206, StatusOf([] { DerHelper::DecodeOctetString(nullptr, 0); }));
}

struct EncodeCase {
    const char* name;
    std::function<IdentObj()> encode;
    const char* der;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class DerEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DerEncodeTest, WritesDer) { EXPECT_EQ(GetParam().der, HexOf(GetParam().encode())); }

// Splits a 64-bit count into its low and high DWORDs, low first, as the inverse of the packing in
// Time.
CZURFileTime FileTimeOf(unsigned long long v) {
    return CZURFileTime(static_cast<DWORD>(v), static_cast<DWORD>(v >> 32));
}

// Int128 gets a leading 00 so the sign bit stays clear. -129 becomes FF 7F in two's complement. In
// IA5, the byte E9 outside 7-bit ASCII is written as 2E, and a limit cuts the text but never pads
// it. The time's last seven digits, 8900000 hundred-nanosecond units, do not appear: the encoding
// ends at whole seconds and Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerEncodeTest,
    ::testing::Values(
        EncodeCase{"IntZero", [] { return DerHelper::EncodeInteger(0); }, "02 01 00"},
        EncodeCase{"Int128", [] { return DerHelper::EncodeInteger(128); }, "02 02 00 80"},
        EncodeCase{"IntMinusOne", [] { return DerHelper::EncodeInteger(-1); }, "02 01 FF"},
        EncodeCase{"IntMinus129", [] { return DerHelper::EncodeInteger(-129); }, "02 02 FF 7F"},
        EncodeCase{"IntMax", [] { return DerHelper::EncodeInteger(2147483647); }, "02 04 7F FF FF FF"},
        EncodeCase{"LargeInteger", [] { return DerHelper::EncodeLargeInteger(HexObj("80 00")); }, "02 02 00 80"},
        EncodeCase{"BoolTrue", [] { return DerHelper::EncodeBool(true); }, "01 01 FF"},
        EncodeCase{"BoolFalse", [] { return DerHelper::EncodeBool(false); }, "01 01 00"},
        EncodeCase{"Oid", [] { return DerHelper::EncodeOid("1.2.643.2.2.9"); }, "06 06 2A 85 03 02 02 09"},
        EncodeCase{"OctetString", [] { return DerHelper::EncodeOctetString(HexObj("AA BB")); }, "04 02 AA BB"},
        EncodeCase{"OctetStringEmpty", [] { return DerHelper::EncodeOctetString(nullptr, 0); }, "04 00"},
        EncodeCase{"BitString", [] {
                       const BYTE b[] = {0x01, 0x02};
                       return DerHelper::EncodeBitString(b, 2);
                   }, "03 03 00 01 02"},
        EncodeCase{"Utf8Empty", [] { return DerHelper::EncodeUtf8String(std::wstring()); }, "0C 00"},
        EncodeCase{"Utf8Cyrillic", [] { return DerHelper::EncodeUtf8String(std::wstring(L"Ив")); }, "0C 04 D0 98 D0 B2"},
        EncodeCase{"Utf8From1251", [] { return DerHelper::EncodeUtf8String(std::string("\xC8\xE2"), 1251); },
                   "0C 04 D0 98 D0 B2"},
        EncodeCase{"Ia5HighBit", [] { return DerHelper::EncodeIA5String(std::string("ab\xE9")); }, "16 03 61 62 2E"},
        EncodeCase{"Ia5Limited", [] { return DerHelper::EncodeIA5String(std::string("ab\xE9"), 1); }, "16 01 61"},
        EncodeCase{"Ia5LimitAboveLength", [] { return DerHelper::EncodeIA5String(std::string("ab"), 5); }, "16 02 61 62"},
        EncodeCase{"Ia5Wide", [] { return DerHelper::EncodeIA5String(std::wstring(L"a.b")); }, "16 03 61 2E 62"},
        EncodeCase{"GeneralizedTime", [] { return DerHelper::EncodeGeneralizedTime(FileTimeOf(133855383678900000ULL)); },
                   "18 0F 32 30 32 35 30 33 30 34 30 35 30 36 30 37 5A"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(DerHelperEncode, RefusesWhatCannotBeEncoded) {
    // An empty OID, a non-numeric arc and an empty large integer are each refused with status 131
    // rather than encoded.
    EXPECT_EQ(131, StatusOf([] { DerHelper::EncodeOid(""); }));
    EXPECT_EQ(131, StatusOf([] { DerHelper::EncodeOid("1.2.x"); }));
    EXPECT_EQ(131, StatusOf([] { DerHelper::EncodeLargeInteger(IdentObj()); }));
}

TEST(DerHelperEncode, NonNegativeIntegersRoundTrip) {
    // Only non-negative values are used, because DecodeInteger reads 02 01 FF as 255 while
    // EncodeInteger(-1) writes exactly that encoding.
    for (int v : {0, 1, 127, 128, 255, 256, 65535, 8388608, 2147483647})
        EXPECT_EQ(v, DerHelper::DecodeInteger(DerHelper::EncodeInteger(v))) << v;
}

// The encoders' output as openssl reads it.
TEST(DerHelperEncode, OpensslReadsTheElements) {
    TempDir dir;
    const BYTE bits[] = {0x05, 0xA0};
    std::list<IdentObj> parts = {
        DerHelper::EncodeInteger(128),
        DerHelper::EncodeInteger(-2),
        DerHelper::EncodeBool(true),
        DerHelper::EncodeOid("1.2.643.100.1"),
        DerHelper::EncodeOctetString(HexObj("AA BB")),
        DerHelper::EncodeBitString(bits, 2),
        DerHelper::EncodeGeneralizedTime(FileTimeOf(static_cast<unsigned long long>(kNoon2024))),
        DerHelper::EncodeUtf8String(std::wstring(L"Ив")),
        DerHelper::EncodeIA5String(std::string("a@b")),
    };
    // 16 is the universal SEQUENCE tag number. The parts become one SEQUENCE so that a single
    // asn1parse run prints every element.
    const IdentObj seq = ASNTPutSequence(parts, 16, nullptr);
    const std::string out = Asn1Parse(dir, seq);
    ASSERT_FALSE(out.empty());
    // openssl names a known identifier by its short name, so the OID line is matched by that name
    // and not by its dots. The bit string is matched only by its type.
    for (const char* expected : {"INTEGER           :80", "INTEGER           :-02", "BOOLEAN           :255",
                                 "OBJECT            :OGRN", "OCTET STRING      [HEX DUMP]:AABB", "BIT STRING",
                                 "GENERALIZEDTIME   :20240101120000Z", "UTF8STRING        :Ив",
                                 "IA5STRING         :a@b"})
        EXPECT_NE(std::string::npos, out.find(expected)) << expected << "\n" << out;
}

TEST(DerHelperText, ConvertsThroughCodePages) {
    // Empty input converts to empty output without an error. An embedded NUL is kept, so "a\0b"
    // gives three wide characters.
    EXPECT_EQ("", DerHelper::ToString(std::wstring(), 1251));
    EXPECT_EQ(L"", DerHelper::ToWString(std::string(), 1251));
    EXPECT_EQ("\xC8\xE2", DerHelper::ToString(L"Ив", 1251));
    EXPECT_EQ(L"Ив", DerHelper::ToWString("\xC8\xE2", 1251));
    EXPECT_EQ("\xD0\x98\xD0\xB2", DerHelper::ToString(L"Ив", CP_UTF8));
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(3u, DerHelper::ToWString(withNul, CP_UTF8).size());

    std::string text;
    // An unknown code page makes the conversion raise the Win32 invalid-parameter status. The
    // context text names the API call that failed.
    EXPECT_EQ(ZUR::StatusFromWin32(ERROR_INVALID_PARAMETER),
              StatusOf([] { DerHelper::ToString(L"x", 4242); }, &text));
    EXPECT_EQ("DerHelper::ToString WideCharToMultiByte(1)", text);
    EXPECT_EQ(ZUR::StatusFromWin32(ERROR_INVALID_PARAMETER),
              StatusOf([] { DerHelper::ToWString("x", 4242); }, &text));
    EXPECT_EQ("DerHelper::ToWString MultiByteToWideChar(1)", text);
}

// With a Windows-1251 ANSI code page the Russian texts of the exceptions arrive in that page.
TEST(DerHelperText, ExceptionTextsFollowTheAnsiCodePage) {
    const UINT previous = PlatformSetAnsiCodePage(1251);
    std::string text;
    StatusOf([] { DerHelper::DecodeBool(HexObj("02 01 01")); }, &text);
    // The previous code page is restored before checking, so later tests run with the original
    // ANSI page whatever the outcome.
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ("DerHelper::DecodeBool: \xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF2\xE8\xEF", text);
}

}  // namespace
