// Forgeries of the signer info that the checking core must refuse: signed attributes that say
// two things at once, a signature algorithm that does not fit the key, MD5, and a signer that
// could not be checked and must still be reported. Each forged signature carries a valid
// signature over what it holds (the peer signed it, or its attributes were signed anew with the
// signer's key), so only the rule under test can refuse it.
//
// The "peer" column says what `openssl cms -verify` makes of the same file (true: verified).
#include "sign_testkit.h"
#include "verify_testkit.h"

#include <kestrum/verify.h>

#include <win32/errors.h>

using namespace verifytest;

namespace {

const DWORD kBad = NTE_BAD_SIGNATURE;
const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";

Bytes Der(unsigned char tag, const Bytes& content) {
    Bytes out = {tag, static_cast<unsigned char>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Another content's digest, another content type (id-signedData), another signing time.
const Bytes kOtherDigest = Der(0x04, Bytes(32, 0xAA));
const Bytes kOtherContentType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kOtherTime = Der(0x17, Bytes{'3', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});

typedef std::function<void(tarnic::AttributesList&)> AttributesEdit;

// The attribute of the type, which the edits below expect to find.
tarnic::AttributesList::iterator Find(tarnic::AttributesList& list, const char* oid) {
    return std::find_if(list.begin(), list.end(),
                        [oid](const tarnic::OneAttributesSet& a) { return a.getAttrOID() == CZURString(oid); });
}

// A second attribute of the type, holding value, placed before the genuine one (which a
// reader that takes the last one then reads).
AttributesEdit Twice(const char* oid, const Bytes& value) {
    return [oid, value](tarnic::AttributesList& list) { list.insert(Find(list, oid), Attribute(oid, value)); };
}

// A second value after the genuine one (which a reader that takes the first one then reads).
AttributesEdit TwoValues(const char* oid, const Bytes& value) {
    return [oid, value](tarnic::AttributesList& list) {
        Find(list, oid)->pushBackEntry(IdentObj(value.data(), static_cast<DWORD>(value.size())));
    };
}

class VerifyForgery : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        data_ = dir_.File("data.bin");
        ASSERT_TRUE(WriteFile(data_, SeededPattern(3000, 11)));
    }

    const Pki& pki() const { return Pki::Get(); }

    Bytes Sign(const std::vector<std::string>& signers, const std::string& args = "") {
        const std::string out = dir_.File("sig.p7s");
        EXPECT_TRUE(OpensslSign(pki(), signers, data_, out, "-nodetach " + args));
        return ReadFile(out);
    }

    Results Verify(const Bytes& signature, bool* ok = nullptr, Kestrum::Result* error = nullptr) {
        Results results;
        const bool verified = Kestrum::VerifySignData(Bytes(), signature, nullptr, results, error);
        if (ok != nullptr)
            *ok = verified;
        else
            EXPECT_TRUE(verified);
        return results;
    }

    // What the peer says of the attached signature.
    bool PeerVerifies(const Bytes& signature) {
        const std::string file = dir_.File("peer.p7s");
        std::string ca = pki().CertPath("gost-ca") + " " + pki().CertPath("rsa-ca");
        const std::string bundle = dir_.File("cas.pem");
        kestrumtest::Shell("cat " + ca + " > " + Quote(bundle));
        return WriteFile(file, signature) &&
               pki().Openssl("cms -verify -binary -inform DER -in " + Quote(file) + " -CAfile " + Quote(bundle) +
                             " -out /dev/null");
    }

    TempDir dir_{"kestrum-verify-forgery"};
    std::string data_;
};

// ---- one message digest, one content type, one signing time ----

struct AttributesCase {
    const char* name;
    AttributesEdit edit;
    DWORD status;
    bool peer;
};

TEST_F(VerifyForgery, SignedAttributesHoldEachOfTheThreeOnceWithOneValue) {
    const std::vector<AttributesCase> cases = {
        {"unchanged, signed anew", [](tarnic::AttributesList&) {}, 0, true},
        {"message digest twice", Twice(kOidMessageDigest, kOtherDigest), kBad, false},
        {"message digest with two values", TwoValues(kOidMessageDigest, kOtherDigest), kBad, false},
        {"content type twice", Twice(kOidContentType, kOtherContentType), kBad, false},
        {"content type with two values", TwoValues(kOidContentType, kOtherContentType), kBad, false},
        {"signing time twice", Twice(kOidSigningTime, kOtherTime), kBad, false},
        {"signing time with two values", TwoValues(kOidSigningTime, kOtherTime), kBad, false},
    };
    const Bytes genuine = Sign({"signer"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes forged = EditSigner(genuine, 0, [&](tarnic::MessageSignerInfo& signerInfo) {
            c.edit(signerInfo.signedAttributes);
            ASSERT_TRUE(Resign(pki(), dir_, signerInfo, "signer"));
        });
        ASSERT_FALSE(forged.empty());
        const Results results = Verify(forged);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.front().signatureStatus, c.status) << Describe(results);
        EXPECT_EQ(results.front().certificateCheck.code, 0);
        EXPECT_EQ(PeerVerifies(forged), c.peer);
    }
}

// ---- the signature algorithm fits the key and the digest ----

struct AlgorithmCase {
    const char* name;
    const char* signer;
    const char* digest;     // the peer's -md
    const char* label;      // the signatureAlgorithm written into the signer info; null: the peer's
    DWORD status;
    bool peer;
};

TEST_F(VerifyForgery, TheSignatureAlgorithmFitsTheKeyAndTheDigest) {
    const std::vector<AlgorithmCase> cases = {
        {"GOST as the peer labels it", "signer", "md_gost94", nullptr, 0, true},
        {"GOST labelled with the combined identifier", "signer", "md_gost94", "1.2.643.2.2.3", 0, true},
        {"GOST labelled rsaEncryption", "signer", "md_gost94", "1.2.840.113549.1.1.1", kBad, true},
        {"GOST labelled sha256WithRSAEncryption", "signer", "md_gost94", "1.2.840.113549.1.1.11", kBad, true},
        {"RSA as the peer labels it", "rsa-signer", "sha256", nullptr, 0, true},
        {"RSA labelled sha256WithRSAEncryption", "rsa-signer", "sha256", "1.2.840.113549.1.1.11", 0, true},
        {"RSA labelled sha1WithRSAEncryption over SHA-256", "rsa-signer", "sha256", "1.2.840.113549.1.1.5", kBad,
         true},
        {"RSA labelled GOST R 34.10-2001", "rsa-signer", "sha256", "1.2.643.2.2.19", kBad, false},
        {"RSA labelled RSASSA-PSS", "rsa-signer", "sha256", "1.2.840.113549.1.1.10", kBad, false},
        // MD5: collisions make such signatures forgeable; not checked, with a status of its own.
        {"RSA over MD5", "rsa-signer", "md5", nullptr, Kestrum::SignStatusWeakAlgorithm, true},
        {"RSA over MD5 labelled md5WithRSAEncryption", "rsa-signer", "md5", "1.2.840.113549.1.1.4",
         Kestrum::SignStatusWeakAlgorithm, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature = Sign({c.signer}, std::string("-md ") + c.digest);
        if (c.label != nullptr)
            signature = EditSigner(signature, 0, [&](tarnic::MessageSignerInfo& signerInfo) {
                signerInfo.signatureAlgorithm = ASNAlgorithmIdentifier(c.label);
            });
        ASSERT_FALSE(signature.empty());
        const Results results = Verify(signature);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.front().signatureStatus, c.status) << Describe(results);
        EXPECT_EQ(results.front().certificateCheck.code, 0);
        EXPECT_EQ(PeerVerifies(signature), c.peer);
    }
}

// An RSA signer whose signer info names GOST R 34.11-94 as its digest and GOST R 34.10-2001 as its
// signature algorithm, the RSA signature (PKCS#1 v1.5 over a DigestInfo of that digest) made
// anew over the attributes: the digest fits the label, and only the key's family tells the label
// false. The peer makes no such signature, so the value is made with its raw RSA operation.
TEST_F(VerifyForgery, AnRsaSignerLabelledGostOverAGostDigestIsRefused) {
    const Bytes genuine = Sign({"rsa-signer"}, "-md sha256");
    const std::string data = dir_.File("data.hash");
    ASSERT_TRUE(pki().Openssl("dgst -md_gost94 -binary -out " + Quote(data) + " " + Quote(data_)));
    const Bytes forged = EditSigner(genuine, 0, [&](tarnic::MessageSignerInfo& signerInfo) {
        signerInfo.digestAlgorithm = ASNAlgorithmIdentifier("1.2.643.2.2.9");
        signerInfo.signatureAlgorithm = ASNAlgorithmIdentifier("1.2.643.2.2.19");
        *Find(signerInfo.signedAttributes, kOidMessageDigest) = Attribute(kOidMessageDigest, Der(0x04, ReadFile(data)));
        const std::string attributes = dir_.File("attributes.der");
        const std::string hash = dir_.File("attributes.hash");
        const std::string digestInfo = dir_.File("digestinfo.der");
        const std::string value = dir_.File("attributes.sig");
        ASSERT_TRUE(WriteFile(attributes, SignedAttributesToSign(signerInfo)));
        ASSERT_TRUE(pki().Openssl("dgst -md_gost94 -binary -out " + Quote(hash) + " " + Quote(attributes)));
        // DigestInfo { AlgorithmIdentifier { 1.2.643.2.2.9, NULL }, OCTET STRING hash }.
        const Bytes algorithm = Der(0x30, Bytes{0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x09, 0x05, 0x00});
        Bytes info = algorithm;
        const Bytes octets = Der(0x04, ReadFile(hash));
        info.insert(info.end(), octets.begin(), octets.end());
        ASSERT_TRUE(WriteFile(digestInfo, Der(0x30, info)));
        ASSERT_TRUE(pki().Openssl("pkeyutl -sign -inkey " + Quote(pki().KeyPath("rsa-signer")) +
                                  " -pkeyopt rsa_padding_mode:pkcs1 -in " + Quote(digestInfo) + " -out " +
                                  Quote(value)));
        Bytes signature = ReadFile(value);
        std::reverse(signature.begin(), signature.end());
        signerInfo.signature.Assign(signature.data(), static_cast<DWORD>(signature.size()));
    });
    ASSERT_FALSE(forged.empty());
    signtest::ScopedSink logs;
    const Results results = Verify(forged);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().signatureStatus, kBad) << Describe(results);
    EXPECT_EQ(results.front().certificateCheck.code, 0);
    // Refused for its label, before any RSA operation over a GOST digest is tried.
    EXPECT_TRUE(logs.sink.Contains("does not fit the key \"1.2.840.113549.1.1.1\""));
}

// ---- every signer is reported ----

TEST_F(VerifyForgery, ASignerWithoutProviderIsReportedAndTheOthersChecked) {
    // The first signer's digest algorithm becomes one no provider has, listed first.
    const char* const unknown = "1.2.643.7.1.1.2.3";
    Bytes signature = EditSignedData(Sign({"signer", "rsa-signer"}), [&](tarnic::SignData& signedData) {
        signedData.digestAlgorithms.push_front(ASNAlgorithmIdentifier(unknown));
    });
    signature = EditSigner(signature, 0, [&](tarnic::MessageSignerInfo& signerInfo) {
        signerInfo.digestAlgorithm = ASNAlgorithmIdentifier(unknown);
    });
    ASSERT_FALSE(signature.empty());
    bool ok = true;
    Kestrum::Result error = {};
    const Results results = Verify(signature, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, Kestrum::errCSPNotFoundForHashAlg);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    const std::vector<Verdict> expected = {{"Test Signer", static_cast<DWORD>(NTE_BAD_ALGID), 11},
                                           {"Test RSA Signer", 0, 0}};
    EXPECT_EQ(Describe(Verdicts(results)), Describe(expected));
}

// ---- bytes the signature does not cover ----

// The peer's BER signature (-stream: indefinite lengths, the content in segments) with an
// element after the content inside the content's [0] wrapper: no length changes.
Bytes ElementAfterTheContent(const Bytes& ber) {
    const size_t wrapper = verifytest::Find(ber, Bytes{0xA0, 0x80, 0x24, 0x80});
    if (wrapper == std::string::npos)
        return Bytes();
    size_t at = wrapper + 4;
    while (at + 1 < ber.size() && !(ber[at] == 0 && ber[at + 1] == 0)) {
        // A segment: 04, its length (short or long form), its octets.
        size_t length = ber.at(at + 1);
        size_t header = 2;
        if (length > 0x80) {
            const size_t octets = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < octets; ++i)
                length = (length << 8) | ber.at(at + 2 + i);
            header += octets;
        }
        at += header + length;
    }
    Bytes out(ber.begin(), ber.begin() + static_cast<long>(at + 2));
    const Bytes extra = {0x04, 0x03, 'e', 'v', 'e'};
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), ber.begin() + static_cast<long>(at + 2), ber.end());
    return out;
}

struct CoverageCase {
    const char* name;
    std::function<Bytes(VerifyForgery&)> file;
    bool base64;       // written as one line of Base64
    std::string tail;  // appended to the file as written
    int code;          // 0: verifies; otherwise the call fails with this code
    bool peer;
};

TEST_F(VerifyForgery, ASignatureFileEndsWithItsSignedDataAndTheWrapperHoldsTheContentAlone) {
    auto der = [](VerifyForgery& t) { return t.Sign({"signer"}); };
    auto ber = [](VerifyForgery& t) { return t.Sign({"signer"}, "-stream"); };
    const std::vector<CoverageCase> cases = {
        {"DER", der, false, "", 0, true},
        {"DER with bytes appended", der, false, "appended", Kestrum::errArgReadFileFailed, true},
        {"DER with a zero byte appended", der, false, std::string(1, '\0'), Kestrum::errArgReadFileFailed, true},
        {"BER", ber, false, "", 0, true},
        {"BER with bytes appended", ber, false, "appended", Kestrum::errArgReadFileFailed, true},
        {"BER with an element after the content in its wrapper",
         [](VerifyForgery& t) { return ElementAfterTheContent(t.Sign({"signer"}, "-stream")); }, false, "",
         Kestrum::errArgReadFileFailed, false},
        {"Base64", der, true, "", 0, true},
        {"Base64 with a line break", der, true, "\n", 0, true},
        {"Base64 with Base64 of more bytes", der, true, "YXBwZW5kZWQ=", Kestrum::errArgReadFileFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes signedData = c.file(*this);
        ASSERT_FALSE(signedData.empty());
        const std::string der = dir_.File("sig.der");
        const std::string path = dir_.File("sig.sig");
        ASSERT_TRUE(WriteFile(der, signedData));
        if (c.base64)
            ASSERT_TRUE(PeerBase64(pki(), der, path));
        else
            ASSERT_TRUE(WriteFile(path, signedData));
        Bytes written = ReadFile(path);
        written.insert(written.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(WriteFile(path, written));

        Results results;
        Kestrum::Result error;
        const bool ok = Kestrum::VerifyAttachSignFile(W(path), nullptr, results, nullptr, &error);
        EXPECT_EQ(ok, c.code == 0);
        EXPECT_EQ(error.code, c.code);
        if (c.code == 0) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results.front().signatureStatus, 0u);
        } else {
            EXPECT_TRUE(results.empty()) << Describe(results);
        }
        if (!c.base64) {
            // The same bytes in memory.
            Results inMemory;
            EXPECT_EQ(Kestrum::VerifySignData(Bytes(), written, nullptr, inMemory, nullptr), c.code == 0);
            EXPECT_EQ(PeerVerifies(written), c.peer);
        }
    }
}

}  // namespace
