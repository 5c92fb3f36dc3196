// Signing in memory against the peer: new detached signatures, a signer added to the peer's
// attached signature over its content, a hash signed as given, the repeated certificate, the
// failures that leave the caller's vectors as they were, and the same file signed through the
// file and the memory functions over the same content digest.
#include <gtest/gtest.h>

#include <kestrum/hashing.h>
#include <kestrum/signing.h>

#include <win32/errors.h>

#include <memory>
#include <string>
#include <vector>

#include "sign_testkit.h"

using namespace signtest;
using Kestrum::Result;

namespace {

// Each test gets data_, 90000 pattern bytes that are kept in memory for the signing calls and also
// written to data.bin in the test's own folder, so the peer can use them as detached content and
// take their digest.
class SignMemoryTest : public TsaSuite {
protected:
    SignMemoryTest() : TsaSuite("kestrum-signmemory-case") {}
    // Runs once per suite; if the PKI is not ready, StartTsa returns without starting a server,
    // and the ready_ assertion in TsaSuite::SetUp then fails every test.
    static void SetUpTestSuite() { StartTsa("kestrum-signmemory"); }
    void SetUp() override {
        TsaSuite::SetUp();
        // An ASSERT failure only returns from TsaSuite::SetUp, so without this check the rest of
        // SetUp would go on with work_ never set.
        if (HasFatalFailure())
            return;
        data_ = Pattern(90000);
        dataPath_ = work_->File("data.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(dataPath_, data_));
    }

    // Files go into the test's folder; reusing a name overwrites the earlier file.
    std::string Save(const std::string& name, const Bytes& bytes) {
        const std::string path = work_->File(name);
        EXPECT_TRUE(kestrumtest::WriteFile(path, bytes));
        return path;
    }

    // The peer's attached signature of data_ by "signer".
    Bytes PeerAttached() {
        const std::string out = work_->File("peer-attached.der");
        // -nodetach embeds the content in the signature, and -binary keeps the data bytes exactly
        // as they are, so the embedded content equals data_.
        EXPECT_TRUE(peer_->Run("cms -sign -binary -nodetach -md md_gost94 -in " + Quote(dataPath_) +
                               kestrumtest::SignerArgs(Pki::Get(), "signer") + " -outform DER -out " + Quote(out)));
        return kestrumtest::ReadFile(out);
    }

    // The signer's messageDigest attribute with its tag and length stripped; this is empty when
    // the attribute is absent or its length is not in short form, so the comparisons fail instead
    // of reading past the end.
    static Bytes Digest(const tarnic::MessageSignerInfo& signer) {
        return ContentOf(AttributeValue(signer.signedAttributes, kOidMessageDigest));
    }

    Bytes data_;
    std::string dataPath_;
};

TEST_F(SignMemoryTest, NewSignaturesAreDetachedAndVerifyWithTheData) {
    const Kestrum::tspserverinfo server = tsa_->Info();
    struct Case {
        const char* cert;
        unsigned int algId;
        bool timeStamp;
    };
    // Cases: a GOST key with GOST R 34.11-94, an RSA key with SHA-256, and the GOST case again
    // with a time stamp.
    const Case cases[] = {{"signer", kGost94, false}, {"rsa-signer", kSha256, false}, {"signer", kGost94, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + (c.timeStamp ? " stamped" : ""));
        Bytes out;
        Result result;
        // An empty existing signature starts a new SignedData. The server is passed only with the
        // time-stamp flag, because the flag without a server fails with errBadArguments.
        ASSERT_TRUE(Kestrum::SignData(data_, Bytes(), MyCert(c.cert), c.algId,
                                      c.timeStamp ? Kestrum::SignFlagTimeStamp : 0, c.timeStamp ? &server : nullptr,
                                      out, &result))
            << result.code;
        int signers = 0;
        // The signature is detached, so the peer needs data.bin as its content.
        EXPECT_TRUE(peer_->Verify(Save("new.der", out), false, dataPath_, nullptr, &signers));
        EXPECT_EQ(signers, 1);
        const Parsed parsed = Parse(out);
        ASSERT_TRUE(parsed.ok);
        // Empty encapsulated content parameters mean that no content was embedded.
        EXPECT_EQ(parsed.signedData.encapContent.Parameters.cbData, 0u);
        ASSERT_EQ(parsed.signers.size(), 1u);
        if (c.timeStamp) {
            EXPECT_TRUE(peer_->VerifyToken(parsed.signers[0]));
        }
    }
}

// A signer added to an attached signature signs its content (followed by the data given,
// when there is any) and keeps the content and the first signer.
TEST_F(SignMemoryTest, AddsASignerOverTheSignaturesOwnContent) {
    const Bytes attached = PeerAttached();
    Bytes out;
    Result result;
    // No data is given, so the new signer covers only the content embedded in the attached
    // signature.
    ASSERT_TRUE(Kestrum::SignData(Bytes(), attached, MyCert("rsa-signer"), kSha256, 0, nullptr, out, &result))
        << result.code;
    Bytes content;
    int signers = 0;
    // An empty detached path makes the peer verify against the embedded content and write it out,
    // which must equal data_.
    EXPECT_TRUE(peer_->Verify(Save("cosigned.der", out), false, std::string(), &content, &signers));
    EXPECT_EQ(signers, 2);
    EXPECT_EQ(content, data_);

    const Bytes more = {'m', 'o', 'r', 'e'};
    ASSERT_TRUE(Kestrum::SignData(more, attached, MyCert("rsa-signer"), kSha256, 0, nullptr, out, &result));
    Bytes both = data_;
    both.insert(both.end(), more.begin(), more.end());
    const Parsed parsed = Parse(out);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.signers.size(), 2u);
    // The second signer's digest is SHA-256 over data_ followed by "more", so the given data is
    // appended after the embedded content.
    EXPECT_EQ(Digest(parsed.signers[1]), peer_->Digest(Save("both.bin", both), "sha256"));
}

// The hash is signed exactly as given, also when its length does not fit the algorithm.
TEST_F(SignMemoryTest, DetachedSignatureOfAGivenHash) {
    const Bytes hash = peer_->Digest(dataPath_, "md_gost94");
    // A GOST R 34.11-94 digest is 32 bytes long.
    ASSERT_EQ(hash.size(), 32u);
    Bytes signature;
    Result result;
    ASSERT_TRUE(Kestrum::CreateDetachedSignature(hash, kGost94, MyCert("signer"), 0, nullptr, signature, &result))
        << result.code;
    int signers = 0;
    EXPECT_TRUE(peer_->Verify(Save("detached.der", signature), false, dataPath_, nullptr, &signers));
    EXPECT_EQ(signers, 1);

    // signature already holds one signer and is passed back in, so the pkup signer is added next
    // to it.
    ASSERT_TRUE(Kestrum::CreateDetachedSignature(hash, kGost94, MyCert("pkup"), 0, nullptr, signature, &result));
    EXPECT_TRUE(peer_->Verify(Save("two.der", signature), false, dataPath_, nullptr, &signers));
    EXPECT_EQ(signers, 2);

    // Five bytes instead of 32: the messageDigest must still equal them byte for byte, with no
    // rehashing or padding.
    const Bytes odd = {1, 2, 3, 4, 5};
    Bytes oddSignature;
    ASSERT_TRUE(Kestrum::CreateDetachedSignature(odd, kGost94, MyCert("signer"), 0, nullptr, oddSignature, nullptr));
    const Parsed parsed = Parse(oddSignature);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.signers.size(), 1u);
    EXPECT_EQ(Digest(parsed.signers[0]), odd);
}

// SignData refuses a certificate that already signed, even with the replace flag;
// CreateDetachedSignature replaces that signer when asked to.
TEST_F(SignMemoryTest, RepeatedCertificateIsRefusedOrReplaced) {
    const Kestrum::Certificate cert = MyCert("signer");
    Bytes first;
    ASSERT_TRUE(Kestrum::SignData(data_, Bytes(), cert, kGost94, 0, nullptr, first, nullptr));
    for (unsigned long flags : {0ul, Kestrum::SignFlagReplaceSigner}) {
        // The 0xEE sentinel shows whether a failing call wrote to out.
        Bytes out = {0xEE};
        Result result;
        EXPECT_FALSE(Kestrum::SignData(data_, first, cert, kGost94, flags, nullptr, out, &result));
        EXPECT_EQ(result.code, Kestrum::errDataAlreadySignedByCert);
        EXPECT_EQ(result.lastError, NTE_EXISTS);
        // The params name the certificate that has already signed, with the two values expected
        // for "signer".
        EXPECT_EQ(result.params, (std::vector<std::string>{"0102", "Test Signer"}));
        EXPECT_EQ(out, Bytes{0xEE});
    }

    const Bytes hash = peer_->Digest(dataPath_, "md_gost94");
    // signature is both the input and the output, so after a failure it must still equal first.
    Bytes signature = first;
    Result result;
    EXPECT_FALSE(Kestrum::CreateDetachedSignature(hash, kGost94, cert, 0, nullptr, signature, &result));
    EXPECT_EQ(result.code, Kestrum::errDataAlreadySignedByCert);
    EXPECT_EQ(signature, first);
    // With the replace flag the old signer is dropped. The result has one signer and one
    // certificate, so the certificate is not stored twice.
    ASSERT_TRUE(Kestrum::CreateDetachedSignature(hash, kGost94, cert, Kestrum::SignFlagReplaceSigner, nullptr,
                                                 signature, &result));
    const Parsed parsed = Parse(signature);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.signers.size(), 1u);
    EXPECT_EQ(parsed.signedData.certificates.size(), 1u);
    int signers = 0;
    EXPECT_TRUE(peer_->Verify(Save("replaced.der", signature), false, dataPath_, nullptr, &signers));
    EXPECT_EQ(signers, 1);
}

// Every failure leaves the caller's output and signature vectors as they were.
TEST_F(SignMemoryTest, FailuresLeaveTheVectorsUnchanged) {
    const Kestrum::Certificate cert = MyCert("signer");
    // A default-constructed certificate, used for the missing-certificate case.
    const Kestrum::Certificate empty;
    const Kestrum::tspserverinfo dead = DeadServer();
    // 32 bytes, the GOST length, so that in the argument cases the hash itself is never the cause
    // of the failure.
    const Bytes hash(32, 7);
    // Four bytes that do not parse as a signature.
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01};
    struct Case {
        const char* name;
        const Kestrum::Certificate* cert;
        unsigned int algId;
        unsigned long flags;
        const Kestrum::tspserverinfo* server;
        Bytes hash;
        Bytes existing;
        int code;
    };
    // Each case is run through both SignData and CreateDetachedSignature, and both must fail with
    // the same code.
    const Case cases[] = {
        {"NoCertificate", &empty, kGost94, 0, nullptr, hash, {}, Kestrum::errBadArguments},
        {"NoAlgorithm", &cert, 0, 0, nullptr, hash, {}, Kestrum::errBadArguments},
        {"CheckFlagWithoutServer", &cert, kGost94, Kestrum::SignFlagCheckTspServer, nullptr, hash, {},
         Kestrum::errBadArguments},
        {"TimeStampWithoutServer", &cert, kGost94, Kestrum::SignFlagTimeStamp, nullptr, hash, {},
         Kestrum::errBadArguments},
        {"UnreadableSignature", &cert, kGost94, 0, nullptr, hash, garbage, Kestrum::errArgReadSignDataFailed},
        {"ServerDoesNotAnswer", &cert, kGost94, Kestrum::SignFlagTimeStamp, &dead, hash, {},
         Kestrum::errSendingRequestToTspServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = {0xEE};
        Result result;
        EXPECT_FALSE(Kestrum::SignData(data_, c.existing, *c.cert, c.algId, c.flags, c.server, out, &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(out, Bytes{0xEE});

        // Most cases have no existing signature, so for them "unchanged" means the vector is still
        // empty.
        Bytes signature = c.existing;
        // The result is reset so that the code checked next comes from this call and not from the
        // SignData call before it.
        result = Result();
        EXPECT_FALSE(
            Kestrum::CreateDetachedSignature(c.hash, c.algId, *c.cert, c.flags, c.server, signature, &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(signature, c.existing);
    }
    Bytes signature;
    Result result;
    // Last error is cleared first, so ERROR_BAD_ARGUMENTS below can only have been set by the call
    // with the empty hash.
    SetLastError(0);
    EXPECT_FALSE(Kestrum::CreateDetachedSignature(Bytes(), kGost94, cert, 0, nullptr, signature, &result));
    EXPECT_EQ(result.code, Kestrum::errBadArguments);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

// One file signed through the file function, the memory function and a hash computed by
// HashFile: every signer carries the same content digest, the peer's digest of the file.
TEST_F(SignMemoryTest, FileAndMemorySigningAgreeOnTheContentDigest) {
    struct Case {
        const char* cert;
        unsigned int algId;
        const char* oid;
        const char* peerName;
    };
    const Case cases[] = {{"signer", kGost94, kOidGost94, "md_gost94"},
                          {"rsa-signer", kSha256, kOidSha256, "sha256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        const Kestrum::Certificate cert = MyCert(c.cert);
        const std::string fileSignature = work_->File("file.sig");
        // The file function writes its detached signature to file.sig and is compared below with
        // the two signatures made in memory.
        ASSERT_TRUE(Kestrum::SignDetachFile(W(dataPath_), W(fileSignature), L"", cert, c.algId, 0, nullptr, false,
                                            nullptr, nullptr));
        Bytes memorySignature;
        ASSERT_TRUE(Kestrum::SignData(data_, Bytes(), cert, c.algId, 0, nullptr, memorySignature, nullptr));
        Bytes hash;
        // The whole file is hashed from its start with the case's digest OID, and that hash is
        // then signed as given.
        ASSERT_TRUE(Kestrum::HashFile(dataPath_.c_str(), Kestrum::HashFromFileStart, Kestrum::HashWholeFile, 0, c.oid,
                                      hash, nullptr, nullptr, nullptr));
        Bytes hashSignature;
        ASSERT_TRUE(Kestrum::CreateDetachedSignature(hash, c.algId, cert, 0, nullptr, hashSignature, nullptr));

        const Bytes expected = peer_->Digest(dataPath_, c.peerName);
        // All three signatures must carry the same messageDigest, the peer's digest of data.bin,
        // and each must verify with data.bin as content.
        for (const Bytes& der : {kestrumtest::ReadFile(fileSignature), memorySignature, hashSignature}) {
            const Parsed parsed = Parse(der);
            ASSERT_TRUE(parsed.ok);
            ASSERT_EQ(parsed.signers.size(), 1u);
            EXPECT_EQ(Digest(parsed.signers[0]), expected);
            // each.der is overwritten on every pass, and each signature is verified before the
            // next one replaces it.
            EXPECT_TRUE(peer_->Verify(Save("each.der", der), false, dataPath_));
        }
    }
}

}  // namespace
