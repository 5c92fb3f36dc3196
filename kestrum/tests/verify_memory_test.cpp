// Verification of signatures held in memory: the memory functions agree with the file
// functions on the peer's signatures, a detached signature verifies against a hash the caller
// made, and failures of the check itself carry their codes.
#include "verify_testkit.h"

#include <kestrum/verify.h>

#include <win32/errors.h>

using namespace verifytest;

namespace {

const DWORD kBad = NTE_BAD_SIGNATURE;

// The members are public: the cases of the tables compute their hashes through them.
class VerifyMemory : public ::testing::Test {
public:
    // Each case signs the same 70000 bytes from a seeded pattern, written once per test as
    // data.bin. The test stops here if the kit's PKI could not be set up.
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        data_ = dir_.File("data.bin");
        ASSERT_TRUE(WriteFile(data_, SeededPattern(70000, 13)));
    }

    const Pki& pki() const { return Pki::Get(); }

    // Returns the path rather than the bytes, because the file functions need a path and the
    // memory functions read it back. A failed signing is reported without stopping the test. Each
    // call under the same name overwrites the earlier file in dir_.
    std::string Sign(const std::string& name, const std::vector<std::string>& signers, const std::string& args) {
        const std::string out = dir_.File(name);
        EXPECT_TRUE(OpensslSign(pki(), signers, data_, out, args));
        return out;
    }

    // The algorithm becomes the peer's dgst flag, so "md_gost94" runs `dgst -md_gost94`. Every
    // call overwrites data.hash, and the raw hash bytes are returned.
    Bytes Digest(const std::string& algorithm) {
        const std::string out = dir_.File("data.hash");
        EXPECT_TRUE(pki().Openssl("dgst -" + algorithm + " -binary -out " + Quote(out) + " " + Quote(data_)));
        return ReadFile(out);
    }

    TempDir dir_{"kestrum-verify-memory"};
    std::string data_;
};

struct AgreementCase {
    const char* name;
    std::vector<std::string> signers;
    const char* args;
    bool attached;
    // attached picks the pair of calls: the attached file function with empty data in memory, or
    // the detached file function with data_ read into memory.
    bool tamper;  // one content byte changed
};

TEST_F(VerifyMemory, MemoryAndFileVerificationAgree) {
    const std::vector<AgreementCase> cases = {
        {"gost attached", {"signer"}, "-nodetach", true, false},
        {"gost attached streamed", {"signer"}, "-nodetach -stream", true, false},
        {"gost detached", {"signer"}, "", false, false},
        {"rsa and gost attached", {"signer", "rsa-signer"}, "-nodetach", true, false},
        {"rsa and gost detached, content changed", {"signer", "rsa-signer"}, "", false, true},
        {"expired signer", {"expired"}, "-nodetach", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string signature = Sign("sig.p7s", c.signers, c.args);
        // The content changes after signing, so the signature covers the old bytes. The change
        // stays in data_, so cases after this one sign the changed content, which fits them again.
        if (c.tamper) {
            Bytes content = ReadFile(data_);
            content[100] ^= 0x20;
            ASSERT_TRUE(WriteFile(data_, content));
        }
        Results fromFile;
        Results fromMemory;
        if (c.attached) {
            ASSERT_TRUE(Kestrum::VerifyAttachSignFile(W(signature), nullptr, fromFile, nullptr, nullptr));
            ASSERT_TRUE(Kestrum::VerifySignData(Bytes(), ReadFile(signature), nullptr, fromMemory, nullptr));
        } else {
            ASSERT_TRUE(
                Kestrum::VerifyDetachSignFile(W(data_), W(signature), nullptr, fromFile, nullptr, nullptr));
            ASSERT_TRUE(Kestrum::VerifySignData(ReadFile(data_), ReadFile(signature), nullptr, fromMemory, nullptr));
        }
        // There is one result per signer. An expired signer still has status 0, because the
        // signature status is separate from the certificate check.
        ASSERT_EQ(fromFile.size(), c.signers.size());
        for (const auto& r : fromFile)
            EXPECT_EQ(r.signatureStatus, c.tamper ? kBad : 0u) << Describe(fromFile);
        // Both lists must match signer by signer, including certificate check and time stamp
        // fields, so reading from memory cannot drift from reading from a file.
        ExpectSameResults(fromFile, fromMemory);
    }
}

TEST_F(VerifyMemory, AttachedContentIsFollowedByTheData) {
    const Bytes signature = ReadFile(Sign("att.p7s", {"signer"}, "-nodetach"));
    Results results;
    ASSERT_TRUE(Kestrum::VerifySignData(Bytes(), signature, nullptr, results, nullptr));
    // Bytes given besides an attached content are hashed after it: the signature no longer fits.
    ASSERT_TRUE(Kestrum::VerifySignData(Bytes{'x'}, signature, nullptr, results, nullptr));
    // The same results list got both calls, and the second appended to it. So the good verdict
    // comes first, then the bad one for content followed by 'x'.
    EXPECT_EQ(Describe(Verdicts(results)),
              Describe(std::vector<Verdict>{{"Test Signer", 0, 0}, {"Test Signer", kBad, 0}}));
}

struct HashCase {
    const char* name;
    std::vector<std::string> signers;
    const char* args;
    std::function<Bytes(VerifyMemory&)> hash;
    std::vector<Verdict> expected;
};

// Every signature here is detached: the caller's hash stands in for the content.
TEST_F(VerifyMemory, ADetachedSignatureVerifiesAgainstTheCallersHash) {
    const std::vector<HashCase> cases = {
        {"gost hash", {"signer"}, "", [](VerifyMemory& t) { return t.Digest("md_gost94"); },
         {{"Test Signer", 0, 0}}},
        {"rsa hash", {"rsa-signer"}, "", [](VerifyMemory& t) { return t.Digest("sha256"); },
         {{"Test RSA Signer", 0, 0}}},
        {"a hash of another algorithm", {"signer"}, "",
         [](VerifyMemory& t) { return t.Digest("sha256"); }, {{"Test Signer", kBad, 0}}},
        // Without signed attributes the hash itself is signed: a shorter one cannot fit.
        {"a short hash, no signed attributes", {"signer"}, "-noattr", [](VerifyMemory&) { return Bytes{1, 2, 3}; },
         {{"Test Signer", kBad, 0}}},
        {"the right hash, no signed attributes", {"signer"}, "-noattr",
         [](VerifyMemory& t) { return t.Digest("md_gost94"); }, {{"Test Signer", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes signature = ReadFile(Sign("det.p7s", c.signers, c.args));
        Results results;
        Kestrum::Result error;
        // A hash that does not fit fails only the signer's status. The call itself still returns
        // true with error code 0.
        EXPECT_TRUE(Kestrum::VerifyDetachedSignature(c.hash(*this), signature, nullptr, results, &error));
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(Describe(Verdicts(results)), Describe(c.expected));
    }
}

struct MemoryErrorCase {
    const char* name;
    // detachedHash selects which call is made; first is passed as data or as hash accordingly.
    bool detachedHash;  // VerifyDetachedSignature instead of VerifySignData
    Bytes first;        // data or hash
    Bytes signature;
    int code;
    DWORD lastError;
    std::vector<std::string> params;
    // reported is 0 when the call fails before any signer is read.
    size_t reported;    // signers in the results all the same
};

TEST_F(VerifyMemory, VerificationThatCannotBeCarriedOutFailsWithItsCode) {
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
    const Bytes signature = ReadFile(Sign("det.p7s", {"signer"}, ""));
    // Only the SignedData's list of digest algorithms changes; the signer info keeps its own
    // digest algorithm, so that signer can still be checked.
    const Bytes unknownAlgorithm = EditSignedData(signature, [](tarnic::SignData& d) {
        d.digestAlgorithms.front() = ASNAlgorithmIdentifier("1.2.3.4");
    });
    const std::vector<MemoryErrorCase> cases = {
        {"empty signature", false, Bytes{1}, Bytes(), 1, ERROR_BAD_ARGUMENTS, {}, 0},
        {"both empty", false, Bytes(), Bytes(), 1, ERROR_BAD_ARGUMENTS, {}, 0},
        {"no signed data", false, Bytes{1}, garbage, 4, ERROR_BAD_ARGUMENTS, {}, 0},
        {"empty hash", true, Bytes(), signature, 1, ERROR_BAD_ARGUMENTS, {}, 0},
        {"empty detached signature", true, Bytes{1}, Bytes(), 1, ERROR_BAD_ARGUMENTS, {}, 0},
        {"no detached signed data", true, Bytes{1}, garbage, 4, ERROR_BAD_ARGUMENTS, {}, 0},
        // The listed algorithm nobody has fails the call; the signer, whose own algorithm is
        // another, is checked all the same (against a hash that is not its content's).
        {"an algorithm without provider", true, Bytes(32, 1), unknownAlgorithm, 9, NTE_BAD_ALGID, {"0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Results results;
        Kestrum::Result error;
        // Clearing the last error keeps a value left by an earlier case from passing the lastError
        // check.
        SetLastError(0);
        const bool ok = c.detachedHash
                            ? Kestrum::VerifyDetachedSignature(c.first, c.signature, nullptr, results, &error)
                            : Kestrum::VerifySignData(c.first, c.signature, nullptr, results, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(GetLastError(), c.lastError);
        // params is compared whole; only the provider case expects one entry, "0".
        EXPECT_EQ(error.params, c.params);
        EXPECT_EQ(results.size(), c.reported);
        // The only reported signer is checked against 32 bytes of 1, which is not its content's
        // hash, so its status is NTE_BAD_SIGNATURE.
        for (const auto& r : results)
            EXPECT_EQ(r.signatureStatus, static_cast<DWORD>(NTE_BAD_SIGNATURE));
    }
}

}  // namespace
