// PKIStatusInfo and PKIFreeText: DER in both directions, the failInfo bit numbering, malformed
// input, display texts.
#include <gtest/gtest.h>

#include <pomrel/pkistatus.h>

#include <ostream>
#include <string>

#include "support/der_test_util.h"

using namespace pomrel;
using namespace testsupport;

namespace {

// One parameter row: a gtest name, the DER as hex text, and the status and failure bits that
// decoding must give.
struct StatusCase {
    const char* name;
    const char* der;
    PkiStatus status;
    PkiFailureInfo failure;
};

// gtest finds this overload by argument lookup and prints just the case name in failure messages,
// not the raw struct bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class PkiStatusInfoDer : public ::testing::TestWithParam<StatusCase> {};

// Decoding gives the fields; encoding them again gives the same DER.
TEST_P(PkiStatusInfoDer, DecodesAndEncodesBack) {
    const StatusCase& c = GetParam();
    // The hex goes to bytes and then to an IdentObj through Der, and that object is decoded.
    const PkiStatusInfo info = PkiStatusInfo::DerDecode(Der(c.der));
    EXPECT_EQ(info.GetStatus(), c.status);
    EXPECT_EQ(info.GetFailureInfo(), c.failure);
    // Comparing hex text rather than IdentObj values makes a mismatch show as readable bytes.
    EXPECT_EQ(HexOf(info.DerEncode()), HexOf(Der(c.der)));
}

// failInfo bit n reads as value 1<<n, with bit 0 the top bit of the first content byte. In "03 02
// 05 20", 5 bits are unused and 0x20 is bit 2. In "Bit31", 0x01 at the end of four bytes is bit
// 31, so 0x80000000. The exact round trip means the encoder must also write these same unused-bit
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkiStatusInfoDer,
    ::testing::Values(StatusCase{"Granted", "30 03 02 01 00", psGranted, 0},
                      StatusCase{"BadRequest", "30 07 02 01 02 03 02 05 20", psRejection, pfBadRequest},
                      StatusCase{"BadAlg", "30 07 02 01 02 03 02 07 80", psRejection, pfBadAlg},
                      StatusCase{"SystemFailure", "30 0A 02 01 02 03 05 06 00 00 00 40", psRejection, pfSystemFailure},
                      StatusCase{"TwoBits", "30 08 02 01 02 03 03 01 80 02", psRejection, pfBadAlg | pfTimeNotAvailable},
                      StatusCase{"PolicyWithText", "30 11 02 01 02 30 07 0C 05 68 65 6C 6C 6F 03 03 00 00 01",
                                 psRejection, pfUnacceptedPolicy},
                      StatusCase{"Bit31", "30 0A 02 01 02 03 05 00 00 00 00 01", psRejection, 0x80000000u}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// "03 06 07 ... 80" sets only bit 32, past the 32-bit field, so it is dropped and the failure is
// 0. The "05 00" NULL that follows is skipped.
TEST(PkiStatusInfo, BitsBeyond31AndFurtherElementsAreIgnored) {
    // Bit 32 set, then an element after the failInfo.
    const PkiStatusInfo info = PkiStatusInfo::DerDecode(Der("30 0D 02 01 02 03 06 07 00 00 00 00 80 05 00"));
    EXPECT_EQ(info.GetFailureInfo(), 0u);
    EXPECT_EQ(info.GetStatus(), psRejection);
}

TEST(PkiStatusInfo, FreeTextIsEncodedOnlyWhenThereIsSome) {
    // With empty free text and no failure bits, only the INTEGER is written inside the SEQUENCE.
    EXPECT_EQ(HexOf(PkiStatusInfo(psGranted, PkiFreeText(), 0).DerEncode()), "30 03 02 01 00");
    // Status 3 comes first, then the text as a SEQUENCE holding one UTF8String (0C).
    EXPECT_EQ(HexOf(PkiStatusInfo(psWaiting, std::wstring(L"ab"), 0).DerEncode()), "30 09 02 01 03 30 04 0C 02 61 62");
}

// A malformed input, the status code it must raise, and the expected context text. A null text
// skips the text check.
struct BadCase {
    const char* name;
    const char* der;
    int status;
    const char* text;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PkiStatusInfoBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(PkiStatusInfoBad, RaisesStatus) {
    const BadCase& c = GetParam();
    // CatchStatus gives -1 when nothing is raised, so a decode that wrongly succeeds fails on the
    // status check.
    const Raised r = CatchStatus([&] { PkiStatusInfo::DerDecode(Der(c.der)); });
    EXPECT_EQ(r.status, c.status);
    if (c.text) {
        EXPECT_EQ(r.text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PkiStatusInfoBad,
    ::testing::Values(
        BadCase{"Empty", "30 00", 131, "TspResp::DerDecode ASN.1 последовательность пуста"},
        BadCase{"StatusNotInteger", "30 03 04 01 00", 131, "DerHelper::DecodeInteger: Неверный тип"},
        BadCase{"FreeTextOfOctetString", "30 08 02 01 02 30 03 04 01 41", 131, "DerHelper::DecodeUtf8String: Неверный тип"},
        BadCase{"OuterLengthPastEnd", "30 05 02 01 00", 206, nullptr},
        BadCase{"StatusLengthPastParent", "30 03 02 05 00", 206, nullptr},
        BadCase{"FailInfoLengthPastParent", "30 07 02 01 02 03 09 05 20 00 00", 206, nullptr},
        BadCase{"NoBytes", "", 206, nullptr}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// No text does not encode as an empty SEQUENCE. It encodes as one empty string, so decoding gives
// one entry rather than the empty state.
TEST(PkiFreeText, NoTextEncodesAsOneEmptyStringAndDecodesAsOne) {
    const IdentObj der = PkiFreeText().DerEncode();
    EXPECT_EQ(HexOf(der), "30 02 0C 00");
    const PkiFreeText back = PkiFreeText::DerDecode(der);
    EXPECT_FALSE(back.Empty());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], L"");
}

TEST(PkiFreeText, TextsKeepTheirOrderAndCyrillic) {
    // "Отказ" is 5 letters of 2 UTF-8 bytes each, hence "0C 0A".
    const PkiFreeText text(std::vector<std::wstring>{L"Отказ", L"second"});
    const IdentObj der = text.DerEncode();
    EXPECT_EQ(HexOf(der), "30 14 0C 0A D0 9E D1 82 D0 BA D0 B0 D0 B7 0C 06 73 65 63 6F 6E 64");
    const PkiFreeText back = PkiFreeText::DerDecode(der);
    EXPECT_EQ(static_cast<const std::vector<std::wstring>&>(back), static_cast<const std::vector<std::wstring>&>(text));
    // ToString puts a newline after every entry, including the last one.
    EXPECT_EQ(back.ToString(), L"Отказ\nsecond\n");
    EXPECT_EQ(PkiFreeText().ToString(), L"");
    // The string types that read as text are taken too.
    EXPECT_EQ(PkiFreeText::DerDecode(Der("30 06 13 01 41 16 01 42")).ToString(), L"A\nB\n");
}

TEST(PkiStatusTexts, StatusInParentheses) {
    // Only 0 to 5 have their own texts. 7 and -1 take the unknown text.
    const std::pair<int, const wchar_t*> cases[] = {
        {0, L"(Успешно выполнен)"},     {1, L"(Выполнен с модификациями)"}, {2, L"(Отказ)"},
        {3, L"(Ожидание)"},             {4, L"(Предупреждение об отзыве)"}, {5, L"(Уведомление об отзыве)"},
        {7, L"(Неизвестный статус)"},   {-1, L"(Неизвестный статус)"}};
    for (const auto& c : cases)
        EXPECT_EQ(PkiStatusInfo::PkiStatusToString(static_cast<PkiStatus>(c.first)), c.second) << c.first;
}

TEST(PkiStatusTexts, FailureBitsInTableOrder) {
    // 0x4004 is bits 2 and 14. Bit 1 (0x2) has no text and gives nothing. With
    // SystemFailure|BadAlg, the BadAlg line still comes first, so the output follows the table
    // order, not the order the bits are written in.
    EXPECT_EQ(PkiStatusInfo::PkiFailureInfoToString(0x4004),
              L"Транзакция запрещена или не поддерживается\nНедоступен испточник времени\n");
    EXPECT_EQ(PkiStatusInfo::PkiFailureInfoToString(0x2), L"");
    EXPECT_EQ(PkiStatusInfo::PkiFailureInfoToString(0), L"");
    EXPECT_EQ(PkiStatusInfo::PkiFailureInfoToString(pfSystemFailure | pfBadAlg),
              L"Неизвестный или неподдерживаемый алгоритм\nСистемный сбой\n");
    // Granted status with no text and no bits renders as the empty string.
    EXPECT_EQ(PkiStatusInfo(psGranted, PkiFreeText(), 0).ToString(), L"");
}

}  // namespace
