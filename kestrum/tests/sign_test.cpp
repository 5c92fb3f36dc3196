// The signing core: what one signer adds to a SignedData (certificate, version, each digest
// algorithm once, the signer info) and that the peer verifies it; the failures that come before
// any content is read; a failure that leaves the SignedData as it was; and the PIN, which
// reaches the provider and never a log record.
#include <gtest/gtest.h>

#include <kestrum/signing.h>

#include <tarnic/signeddata.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sign_testkit.h"

using namespace signtest;
using Kestrum::Result;

namespace {

std::string Oid(const CASNTIdData& a) { return std::string(reinterpret_cast<const char*>(a.ObjId.pbData), a.ObjId.cbData); }

class SignCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_FALSE(dir_.Path().empty());
        data_ = Pattern(100000);
        dataPath_ = dir_.File("data.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(dataPath_, data_));
    }

    // Adds a signer over data_ held in memory.
    bool SignMemory(tarnic::SignData& signedData, const Kestrum::Certificate& cert, unsigned int algId,
                    unsigned long flags = 0, const Kestrum::tspserverinfo* server = nullptr, Result* result = nullptr) {
        Kestrum::RawData source(&data_);
        Kestrum::Hasher<Kestrum::RawData> hasher(&source);
        return Kestrum::Sign(signedData, hasher, cert, algId, flags, server, nullptr, result);
    }

    // The peer's verdict on the SignedData as a detached signature of data_.
    bool PeerVerifies(tarnic::SignData& signedData, int* signers) {
        const std::string path = dir_.File("signature.der");
        int error = 0;
        const IdentObj der = signedData.WriteObject(&error);
        EXPECT_EQ(error, 0);
        kestrumtest::WriteFile(path, Bytes(der.pbData, der.pbData + der.cbData));
        return peer_.Verify(path, false, dataPath_, nullptr, signers);
    }

    // A hash source that must not be read: the file does not exist.
    Kestrum::FileData Unread() { return Kestrum::FileData(dir_.File("never-read.bin"), 0, 10, 0); }

    kestrumtest::TempDir dir_{"kestrum-signcore"};
    Peer peer_{dir_.Path()};
    Bytes data_;
    std::string dataPath_;
};

// The key and the algorithm are checked before the content is hashed: the hash source here
// would fail with code 2 if it were read.
TEST_F(SignCoreTest, KeyAndAlgorithmFailuresComeBeforeTheContent) {
    struct Case {
        const char* name;
        Kestrum::Certificate cert;
        unsigned int algId;
        int code;
        DWORD lastError;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"NoPrivateKey", Kestrum::Certificate::CreateCertFromByteArray(Pki::Get().Der("signer")), kGost94,
         Kestrum::errCSPWithPrivateKeyNotFoundForCert, 0, {"0102", "Test Signer"}},
        {"ProviderWithoutTheAlgorithm", MyCert("signer"), kSha256, Kestrum::errCSPNotSupportHashAlg, 13871,
         {"Orvix CSP", std::to_string(kSha256)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnic::SignData signedData;
        Kestrum::FileData source = Unread();
        Kestrum::Hasher<Kestrum::FileData> hasher(&source);
        Result result;
        SetLastError(0);
        EXPECT_FALSE(Kestrum::Sign(signedData, hasher, c.cert, c.algId, 0, nullptr, nullptr, &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.params, c.params);
        if (c.lastError != 0) {
            EXPECT_EQ(result.lastError, c.lastError);
        }
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_TRUE(signedData.certificates.empty());
        EXPECT_TRUE(signedData.signerInfos.empty());
    }
}

TEST_F(SignCoreTest, SignersAddCertificatesVersionAndEachAlgorithmOnce) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, unsigned int>> signers;
        unsigned long flags;
        size_t certificates;
        std::set<std::string> algorithms;
    } cases[] = {
        {"OneGost", {{"signer", kGost94}}, 0, 1, {kOidGost94}},
        {"TwoGost", {{"signer", kGost94}, {"pkup", kGost94}}, 0, 2, {kOidGost94}},
        {"GostAndRsa", {{"signer", kGost94}, {"rsa-signer", kSha256}}, 0, 2, {kOidGost94, kOidSha256}},
        {"WithoutCertificates", {{"signer", kGost94}, {"rsa-signer", kSha256}}, Kestrum::SignFlagNoCertificate, 0,
         {kOidGost94, kOidSha256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarnic::SignData signedData;
        ASSERT_EQ(signedData.version, 1u);
        for (const auto& s : c.signers) {
            Result result;
            ASSERT_TRUE(SignMemory(signedData, MyCert(s.first), s.second, c.flags, nullptr, &result)) << result.code;
        }
        EXPECT_EQ(signedData.version, 3u);
        EXPECT_EQ(signedData.certificates.size(), c.certificates);
        EXPECT_EQ(signedData.signerInfos.size(), c.signers.size());
        std::vector<std::string> listed;
        for (const ASNAlgorithmIdentifier& a : signedData.digestAlgorithms)
            listed.push_back(Oid(a));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.algorithms);
        EXPECT_EQ(listed.size(), c.algorithms.size());
        if (c.certificates == c.signers.size()) {
            int signers = 0;
            EXPECT_TRUE(PeerVerifies(signedData, &signers)) << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
            EXPECT_EQ(signers, static_cast<int>(c.signers.size()));
        }
    }
}

// A list that names an algorithm twice (once with parameters) names it once after a signer is
// added, so that no verifier checks a signer twice.
TEST_F(SignCoreTest, DigestAlgorithmsAreMadeUniqueByObjectIdentifier) {
    tarnic::SignData signedData;
    ASNAlgorithmIdentifier withParameters(kOidGost94);
    const unsigned char parameters[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
    withParameters.Parameters = IdentObj(parameters, sizeof(parameters));
    signedData.digestAlgorithms.push_back(withParameters);
    signedData.digestAlgorithms.push_back(ASNAlgorithmIdentifier(kOidGost94));
    signedData.digestAlgorithms.push_back(ASNAlgorithmIdentifier(kOidSha256));
    ASSERT_TRUE(SignMemory(signedData, MyCert("signer"), kGost94));
    std::vector<std::string> listed;
    for (const ASNAlgorithmIdentifier& a : signedData.digestAlgorithms)
        listed.push_back(Oid(a));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{kOidGost94, kOidSha256}));
}

// Nothing is added when the signing fails, the certificate included.
TEST_F(SignCoreTest, TimeStampFailuresLeaveTheSignedDataAsItWas) {
    const Kestrum::Certificate cert = MyCert("signer");
    tarnic::SignData signedData;
    ASSERT_TRUE(SignMemory(signedData, MyCert("pkup"), kGost94));
    const tarnic::SignData before = signedData;
    const Kestrum::tspserverinfo dead = DeadServer();
    struct Case {
        const char* name;
        const Kestrum::tspserverinfo* server;
        int code;
    };
    const Case cases[] = {
        {"NoServer", nullptr, Kestrum::errBadArguments},
        {"ServerDoesNotAnswer", &dead, Kestrum::errSendingRequestToTspServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        EXPECT_FALSE(SignMemory(signedData, cert, kGost94, Kestrum::SignFlagTimeStamp, c.server, &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(signedData.certificates, before.certificates);
        EXPECT_EQ(signedData.signerInfos, before.signerInfos);
        EXPECT_EQ(signedData.digestAlgorithms.size(), before.digestAlgorithms.size());
    }
}

// The certificate's PIN unlocks the key for the signing; without it the key stays locked. No
// record of either run carries the PIN.
TEST_F(SignCoreTest, PinUnlocksTheKeyAndIsNeverLogged) {
    ScopedSink sink;
    const std::string pin = kestrumtest::PinOfPinSigner();
    Kestrum::Certificate locked = MyCert("pin-signer");
    tarnic::SignData refused;
    Result result;
    EXPECT_FALSE(SignMemory(refused, locked, kGost94, 0, nullptr, &result));
    EXPECT_NE(result.code, Kestrum::errNoError);
    EXPECT_TRUE(refused.signerInfos.empty());

    Kestrum::Certificate unlocked = MyCert("pin-signer");
    ASSERT_TRUE(unlocked.CheckPkPassword(pin));
    tarnic::SignData signedData;
    result = Result();
    ASSERT_TRUE(SignMemory(signedData, unlocked, kGost94, 0, nullptr, &result)) << result.code;
    int signers = 0;
    EXPECT_TRUE(PeerVerifies(signedData, &signers));
    EXPECT_EQ(signers, 1);

    const std::vector<std::string> records = sink.sink.Records();
    EXPECT_FALSE(records.empty());
    for (const std::string& record : records)
        EXPECT_EQ(record.find(pin), std::string::npos) << record;
}

}  // namespace
