// The RFC 3161 types: MessageImprint, Accuracy (both tag forms, seconds optional), TimeStampReq,
// TSTInfo and TimeStampResp in both directions; malformed and truncated input raises the
// status exception and never reads past the bytes given.
#include <gtest/gtest.h>

#include <pomrel/tsp.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "support/der_test_util.h"

using namespace pomrel;
using namespace testsupport;

namespace {

// The hash algorithm OID used by every imprint in these tests. It is compared as the dotted text
// that ObjId holds.
const char kGost94[] = "1.2.643.2.2.9";
// 2026-12-14 08:00:00 UTC.
const CZURFileTime kGenTime(0x1dfb8000u, 0x1dd8ba1u);
// CN=Test TSA
const char kTsaName[] = "30 13 31 11 30 0F 06 03 55 04 03 0C 08 54 65 73 74 20 54 53 41";

// Gives 32 distinct bytes, 0xA0 through 0xBF, so any reordering or truncation of the hash shows.
std::vector<unsigned char> Hash32() {
    std::vector<unsigned char> h(32);
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<unsigned char>(0xA0 + i);
    return h;
}

// A critical extension whose value is an OCTET STRING holding CA FE. Round-trip tests compare it
// with == against a fresh copy.
Velloc::CertExtensionList OneExtension() {
    Velloc::CertExtension ext;
    ext.ExtnId = "1.2.643.100.1000.9";
    ext.Critical = TRUE;
    ext.Value = Der("04 02 CA FE");
    Velloc::CertExtensionList list;
    list.push_back(ext);
    return list;
}

// Sets every optional TSTInfo field: accuracy 1 s 500 ms 20 us, ordering, nonce 11 22 33 44, a
// directoryName TSA and one extension. The serial is 2A 01.
TstInfo FullTstInfo() {
    return TstInfo::CreateV1("1.2.643.100.1000.1", TspMessageImprint(kGost94, Hash32()), Der("2A 01"), kGenTime,
                             TspAccuracy(1, 500, 20), true, {0x11, 0x22, 0x33, 0x44},
                             Velloc::GeneralName::CreateDirectoryName(Der(kTsaName)), OneExtension());
}

// ----- MessageImprint -----

TEST(TspMessageImprint, EncodesAndDecodesBack) {
    const TspMessageImprint imprint(kGost94, {1, 2, 3});
    const IdentObj der = imprint.DerEncode();
    // The AlgorithmIdentifier carries NULL parameters (05 00), followed by the three-byte hash as
    // OCTET STRING 04 03.
    EXPECT_EQ(HexOf(der), "30 11 30 0A 06 06 2A 85 03 02 02 09 05 00 04 03 01 02 03");
    const TspMessageImprint back = TspMessageImprint::DerDecode(der);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetHashAlgorithm().ObjId.pbData),
                          back.GetHashAlgorithm().ObjId.cbData),
              kGost94);
    EXPECT_EQ(back.GetHashedMessage(), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(TspMessageImprint, MalformedOrEmptyIsRefused) {
    // The outer length 0C covers only the AlgorithmIdentifier, so hashedMessage is missing. The
    // error comes from the algorithm identifier's decoder, with status 131.
    Raised r = CatchStatus([] { TspMessageImprint::DerDecode(Der("30 0C 30 0A 06 06 2A 85 03 02 02 09 05 00")); });
    EXPECT_EQ(r.status, 131);
    EXPECT_EQ(r.text,
              "ASNAlgorithmIdentifier::DerDecode ASN.1 последовательность не содержит достаточного количества элементов");
    // The second element is an INTEGER (02) where an OCTET STRING is required.
    r = CatchStatus([] { TspMessageImprint::DerDecode(Der("30 0F 30 0A 06 06 2A 85 03 02 02 09 05 00 02 01 05")); });
    EXPECT_EQ(r.text, "DerHelper::DecodeOctetString: Неверный тип");
    // A hash whose length runs past the imprint.
    r = CatchStatus([] { TspMessageImprint::DerDecode(Der("30 10 30 0A 06 06 2A 85 03 02 02 09 05 00 04 09 01 02")); });
    EXPECT_EQ(r.status, 206);
    // An empty hash is refused at encode time with status 28.
    r = CatchStatus([] { TspMessageImprint(kGost94, {}).DerEncode(); });
    EXPECT_EQ(r.status, 28);
}

// ----- Accuracy -----

struct AccuracyCase {
    const char* name;
    const char* der;
    int seconds, millis, micros;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class TspAccuracyDecode : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(TspAccuracyDecode, ReadsWhatServersSend) {
    const AccuracyCase& c = GetParam();
    // Fields absent from the encoding decode as zero.
    const TspAccuracy a = TspAccuracy::DerDecode(Der(c.der));
    EXPECT_EQ(a.Seconds(), c.seconds);
    EXPECT_EQ(a.Millis(), c.millis);
    EXPECT_EQ(a.Micros(), c.micros);
}

// AllThreeImplicit reads INTEGER 1, [0] 01 F4 as 500 and [1] 14 as 20. MillisWithoutSeconds reads
// [0] 00 FA as 250, and MicrosOnly reads [1] 64 as 100. ConstructedTags shows the A0/A1 forms
// wrapping an INTEGER give the same values. In FurtherElementsIgnored, the OCTET STRING after the
// seconds is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TspAccuracyDecode,
    ::testing::Values(AccuracyCase{"AllThreeImplicit", "30 0A 02 01 01 80 02 01 F4 81 01 14", 1, 500, 20},
                      AccuracyCase{"MillisWithoutSeconds", "30 04 80 02 00 FA", 0, 250, 0},
                      AccuracyCase{"MicrosOnly", "30 03 81 01 64", 0, 0, 100},
                      AccuracyCase{"SecondsOnly", "30 03 02 01 05", 5, 0, 0},
                      AccuracyCase{"ConstructedTags", "30 0A 02 01 01 A0 02 01 F4 A1 01 14", 1, 500, 20},
                      AccuracyCase{"FurtherElementsIgnored", "30 06 02 01 02 04 01 00", 2, 0, 0}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

TEST(TspAccuracy, EncodesMillisAndMicrosAsPrimitiveImplicitTags) {
    // Zero millis and micros are left out.
    EXPECT_EQ(HexOf(TspAccuracy(1, 500, 20).DerEncode()), "30 0A 02 01 01 80 02 01 F4 81 01 14");
    EXPECT_EQ(HexOf(TspAccuracy(1, 0, 0).DerEncode()), "30 03 02 01 01");
    // Seconds of 0 are still written as INTEGER 0. 250 needs a leading 00 because FA alone has its
    // high bit set.
    EXPECT_EQ(HexOf(TspAccuracy(0, 250, 0).DerEncode()), "30 07 02 01 00 80 02 00 FA");
}

TEST(TspAccuracy, MalformedIsRefused) {
    // An empty SEQUENCE is refused.
    EXPECT_EQ(CatchStatus([] { TspAccuracy::DerDecode(Der("30 00")); }).text,
              "TspAccuracy::DerDecode ASN.1 последовательность пуста");
    // An OCTET STRING as the first element is refused.
    EXPECT_EQ(CatchStatus([] { TspAccuracy::DerDecode(Der("30 03 04 01 05")); }).text,
              "DerHelper::DecodeInteger: Неверный тип");
    // A [0] claiming 5 bytes with 2 present gives status 206.
    EXPECT_EQ(CatchStatus([] { TspAccuracy::DerDecode(Der("30 04 80 05 01 02")); }).status, 206);
}

// ----- TimeStampReq -----

TEST(TspRequest, MinimalRequestIsVersionAndImprintOnly) {
    // An empty policy, empty nonce, false certReq and no extensions leave only the version and
    // imprint, 0x16 bytes of content.
    const TspRequest req = TspRequest::CreateV1(TspMessageImprint(kGost94, {1, 2, 3}), "", {}, false, {});
    const std::vector<unsigned char> der = req.DerEncode();
    EXPECT_EQ(HexOf(der), "30 16 02 01 01 30 11 30 0A 06 06 2A 85 03 02 02 09 05 00 04 03 01 02 03");
    const TspRequest back = TspRequest::DerDecode(der.data(), der.size());
    EXPECT_EQ(back.GetVersion(), 1);
    EXPECT_EQ(back.GetMessageImprint().GetHashedMessage(), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(back.GetReqPolicy(), "");
    EXPECT_TRUE(back.GetNonce().empty());
    EXPECT_FALSE(back.GetCertReq());
    EXPECT_TRUE(back.GetExtensions().empty());
}

TEST(TspRequest, EveryOptionalFieldRoundTrips) {
    const std::vector<unsigned char> nonce{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    const TspRequest req =
        TspRequest::CreateV1(TspMessageImprint(kGost94, Hash32()), "1.2.643.100.1000.2", nonce, true, OneExtension());
    const std::vector<unsigned char> der = req.DerEncode();
    // The nonce goes out most significant byte first, the extensions as [0] IMPLICIT.
    EXPECT_NE(HexOf(der).find("02 08 01 02 03 04 05 06 07 08 01 01 FF A0 "), std::string::npos) << HexOf(der);
    const TspRequest back = TspRequest::DerDecode(der.data(), der.size());
    EXPECT_EQ(back.GetReqPolicy(), "1.2.643.100.1000.2");
    EXPECT_EQ(back.GetNonce(), nonce);
    EXPECT_TRUE(back.GetCertReq());
    ASSERT_EQ(back.GetExtensions().size(), 1u);
    EXPECT_TRUE(back.GetExtensions().front() == OneExtension().front());
    // Re-encoding the decoded request reproduces the original bytes exactly.
    EXPECT_EQ(back.DerEncode(), der);
}

TEST(TspRequest, CertReqWithoutNonceDecodes) {
    // The BOOLEAN follows the imprint directly, with no policy or nonce between them.
    const auto der = Bytes("30 19 02 01 01 30 11 30 0A 06 06 2A 85 03 02 02 09 05 00 04 03 01 02 03 01 01 FF");
    const TspRequest back = TspRequest::DerDecode(der.data(), der.size());
    EXPECT_TRUE(back.GetCertReq());
    EXPECT_TRUE(back.GetNonce().empty());
}

TEST(TspRequest, MalformedIsRefused) {
    // Copies the hex into a vector, so DerDecode gets a pointer and an exact size.
    auto decode = [](const char* hex) {
        return CatchStatus([hex] {
            const auto der = Bytes(hex);
            TspRequest::DerDecode(der.data(), der.size());
        });
    };
    // Version 2 is refused by value.
    EXPECT_EQ(decode("30 16 02 01 02 30 11 30 0A 06 06 2A 85 03 02 02 09 05 00 04 03 01 02 03").text,
              "Неверная версия запроса TSP");
    // A version alone is too few elements.
    EXPECT_EQ(decode("30 03 02 01 01").text,
              "TspRequest::DerDecode ASN.1 последовательность не содержит необходимого количества элементов");
    // The outer length 17 is one byte more than the content present, giving status 206.
    EXPECT_EQ(decode("30 17 02 01 01 30 11 30 0A 06 06 2A 85 03 02 02 09 05 00 04 03 01 02 03").status, 206);
    // Empty input gives 206.
    EXPECT_EQ(decode("").status, 206);
}

// ----- TSTInfo -----

TEST(TstInfo, EveryFieldRoundTrips) {
    const TstInfo info = FullTstInfo();
    const IdentObj der = info.DerEncode();
    const TstInfo back = TstInfo::DerDecode(der);
    EXPECT_EQ(back.GetVersion(), 1);
    EXPECT_EQ(back.GetPolicy(), "1.2.643.100.1000.1");
    EXPECT_EQ(back.GetMessageImprint().GetHashedMessage(), Hash32());
    EXPECT_EQ(back.GetSerialNumber(), (std::vector<unsigned char>{0x2A, 0x01}));
    EXPECT_EQ(back.GetGenTime().dwLowDateTime, kGenTime.dwLowDateTime);
    EXPECT_EQ(back.GetGenTime().dwHighDateTime, kGenTime.dwHighDateTime);
    EXPECT_EQ(back.GetAccuracy().Seconds(), 1);
    EXPECT_EQ(back.GetAccuracy().Millis(), 500);
    EXPECT_EQ(back.GetAccuracy().Micros(), 20);
    EXPECT_TRUE(back.GetOrdering());
    EXPECT_EQ(back.GetNonce(), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(back.GetTsa().GetTag(), Velloc::gnDirectoryName);
    ASSERT_EQ(back.GetExtensions().size(), 1u);
    EXPECT_TRUE(back.GetExtensions().front() == OneExtension().front());
    // Decoding and encoding again changes nothing: the TSA is not wrapped twice.
    EXPECT_EQ(HexOf(back.DerEncode()), HexOf(der));
    // The TSA is an explicit [0] around the GeneralName [4] around the Name.
    EXPECT_NE(HexOf(der).find("A0 17 A4 15 " + std::string(kTsaName)), std::string::npos) << HexOf(der);
    // ToString starts with A4, the directoryName tag, showing the inner GeneralName is kept
    // unwrapped.
    EXPECT_EQ(back.GetTsa().ToString().substr(0, 2), L"A4");
}

TEST(TstInfo, MinimalFiveElementsGiveDefaults) {
    // The defaults (zero accuracy, no ordering, no nonce, default GeneralName, no extensions) are
    // all left out of the encoding.
    const TstInfo info = TstInfo::CreateV1("1.2.3", TspMessageImprint(kGost94, {9}), Der("01"), kGenTime,
                                           TspAccuracy(), false, {}, Velloc::GeneralName(), {});
    const IdentObj der = info.DerEncode();
    std::list<IdentObj> items;
    ASNTGetSequence(&items, der.pbData, der.cbData, nullptr);
    // Five elements remain: version, policy, imprint, serial number and generation time.
    EXPECT_EQ(items.size(), 5u);
    const TstInfo back = TstInfo::DerDecode(der);
    EXPECT_EQ(back.GetAccuracy().Seconds() + back.GetAccuracy().Millis() + back.GetAccuracy().Micros(), 0);
    EXPECT_FALSE(back.GetOrdering());
    EXPECT_TRUE(back.GetNonce().empty());
    // An absent TSA reads as an empty gnOtherName.
    EXPECT_EQ(back.GetTsa().GetTag(), Velloc::gnOtherName);
    EXPECT_EQ(back.GetTsa().GetValue().cbData, 0u);
    EXPECT_TRUE(back.GetExtensions().empty());
}

TEST(TstInfo, MalformedIsRefused) {
    TstInfo v2 = FullTstInfo();
    IdentObj der = v2.DerEncode();
    // The version INTEGER is the first element: 30 LL 02 01 01.
    const DWORD versionAt = der.pbData[1] & 0x80 ? 2 + (der.pbData[1] & 0x7F) + 2 : 4;
    der.pbData[versionAt] = 2;
    EXPECT_EQ(CatchStatus([&] { TstInfo::DerDecode(der); }).text, "Неверная версия отклика TSP");
    // A version and policy alone are too few elements.
    EXPECT_EQ(CatchStatus([] { TstInfo::DerDecode(Der("30 06 02 01 01 06 01 2A")); }).text,
              "TstInfo::DerDecode ASN.1 последовательность не содержит необходимого количества элементов");
}

// Every shorter prefix of a valid TSTInfo, and every single-byte corruption of it, is either
// read or refused with the status exception; nothing is read past the given bytes.
TEST(TstInfo, TruncatedOrCorruptedInputOnlyRaisesStatus) {
    const IdentObj der = FullTstInfo().DerEncode();
    for (DWORD n = 0; n < der.cbData; ++n) {
        // A copy of exactly n bytes, so that the sanitizer sees any read beyond it.
        std::vector<unsigned char> prefix(der.pbData, der.pbData + n);
        // The empty prefix is passed as a null pointer with size zero.
        IdentObj cut(n ? prefix.data() : nullptr, n);
        const Raised r = CatchStatus([&] { TstInfo::DerDecode(cut); });
        // A status of -1 marks a prefix that decoded without raising, as the message says.
        EXPECT_NE(r.status, -1) << "prefix of " << n << " bytes was accepted";
    }
    for (DWORD i = 0; i < der.cbData; ++i) {
        // Each byte takes a low, a mid and two high-bit values. Only XZURStatus is swallowed, so
        // any other exception fails the test.
        for (unsigned char v : {0x00, 0x7F, 0x81, 0xFF}) {
            IdentObj bad = der;
            bad.pbData[i] = v;
            try {
                TstInfo::DerDecode(bad);
            } catch (const XZURStatus&) {
            }
        }
    }
}

// ----- TimeStampResp -----

TEST(TspResp, DefaultIsWaitingWithoutToken) {
    const TspResp resp;
    EXPECT_EQ(resp.GetStatusInfo().GetStatus(), psWaiting);
    EXPECT_FALSE(resp.IsSucceeded());
    EXPECT_TRUE(resp.GetEncodedToken().empty());
    // Status 03 is followed by a statusString.
    EXPECT_EQ(HexOf(resp.GetStatusInfo().DerEncode()), "30 07 02 01 03 30 02 0C 00");  // one empty text
}

TEST(TspResp, RejectionCarriesNoTokenAndGrantedNeedsOne) {
    TspResp resp;
    // A BIT STRING of 07 80 has 7 unused bits and one set bit, bit 0, which the test expects to
    // read as pfBadAlg.
    const auto rejected = Bytes("30 09 30 07 02 01 02 03 02 07 80");
    resp.DerDecode(rejected.data(), rejected.size());
    EXPECT_EQ(resp.GetStatusInfo().GetStatus(), psRejection);
    EXPECT_EQ(resp.GetStatusInfo().GetFailureInfo(), pfBadAlg);
    EXPECT_FALSE(resp.IsSucceeded());
    EXPECT_TRUE(resp.GetEncodedToken().empty());

    // Statuses 0 and 1 both require a token, so either one without a token raises status 131.
    for (const char* hex : {"30 05 30 03 02 01 00", "30 05 30 03 02 01 01"}) {
        const auto granted = Bytes(hex);
        const Raised r = CatchStatus([&] { resp.DerDecode(granted.data(), granted.size()); });
        EXPECT_EQ(r.status, 131);
        EXPECT_EQ(r.text, "TspResp::DerDecode Отсутствует требуемое поле timeStampToken");
    }
    const auto empty = Bytes("30 00");
    EXPECT_EQ(CatchStatus([&] { resp.DerDecode(empty.data(), empty.size()); }).text,
              "TspResp::DerDecode ASN.1 последовательность пуста");
    // Granted with modifications is not a success even with a token.
    const auto mods = Bytes("30 07 30 03 02 01 01 05 00");
    // The token bytes are kept as given, so even a bare NULL is accepted and returned as 05 00.
    resp.DerDecode(mods.data(), mods.size());
    EXPECT_FALSE(resp.IsSucceeded());
    EXPECT_EQ(resp.GetEncodedToken(), Bytes("05 00"));
}

}  // namespace
