// The checking core: which certificate is a signer's, which signer a repeated signing may
// replace, what the signed attributes must hold, and which digest algorithms are checked.
#include "verify_testkit.h"

#include <kestrum/provhelpers.h>
#include <kestrum/signing.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/verify.h>

#include <win32/errors.h>

#include <algorithm>
#include <ctime>

using namespace verifytest;

namespace {

// Shorthand for the bad-signature status that the verdicts of these tests expect when a signature
// does not match what it signs.
const DWORD kBad = NTE_BAD_SIGNATURE;
// Attribute identifiers compared as text with getAttrOID() by Remove and Replace below.
const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";

// The members are public: the cases of the tables build their inputs through them.
class VerifyCore : public ::testing::Test {
public:
    // Each test starts from a fresh 4000-byte content file written with seed 5; an unready PKI
    // stops the test here with its Problem() as the message, before any signing runs.
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        data_ = dir_.File("data.bin");
        ASSERT_TRUE(WriteFile(data_, SeededPattern(4000, 5)));
    }

    const Pki& pki() const { return Pki::Get(); }

    // Every call writes the same sig.p7s, so the returned bytes are the only lasting copy of that
    // signature; with an empty signer list the args must name the signers themselves, as the
    // repeated signing test does.
    Bytes Sign(const std::vector<std::string>& signers, const std::string& args) {
        const std::string out = dir_.File("sig.p7s");
        EXPECT_TRUE(OpensslSign(pki(), signers, data_, out, args));
        return ReadFile(out);
    }

    // A self-signed certificate "twin" with the serial number of "signer" (01 02) under
    // another issuer, with the key of pin-signer.
    std::string Twin() {
        // The certificate is made once per test and reused afterwards, so each Certificate("twin")
        // reads the same file the signature was made with; an empty read counts as not made yet.
        const std::string cert = dir_.File("twin.crt");
        if (!ReadFile(cert).empty())
            return cert;
        EXPECT_TRUE(pki().Openssl("req -new -x509 -key " + Quote(pki().KeyPath("pin-signer")) +
                                  " -set_serial 0x0102 -subj /CN=Twin/O=Elsewhere -days 30 " +
                                  "-addext keyUsage=critical,digitalSignature -out " + Quote(cert)));
        // The DER copy is what Certificate("twin") reads, while the PEM twin.crt is what openssl
        // is given as a signer.
        EXPECT_TRUE(pki().Openssl("x509 -in " + Quote(cert) + " -outform DER -out " + Quote(dir_.File("twin.der"))));
        return cert;
    }

    Kestrum::Certificate Certificate(const std::string& name) {
        // The comma operator runs Twin() only for its side effect of writing twin.der before that
        // file is read; other names come from the PKI's DER files.
        const Bytes der = name == "twin" ? (Twin(), ReadFile(dir_.File("twin.der"))) : pki().Der(name);
        return Kestrum::Certificate::CreateCertFromByteArray(der);
    }

    // Verifies the attached signature held in memory.
    Results Verify(const Bytes& signature, Kestrum::Result* error = nullptr, bool* ok = nullptr) {
        Results results;
        // The data argument is empty because the signature is attached and carries its content; no
        // extra store is given.
        const bool verified = Kestrum::VerifySignData(Bytes(), signature, nullptr, results, error);
        // When the caller asks for the outcome it gets it back unchecked, so failing verifications
        // can be tested; otherwise a false outcome fails the test at once.
        if (ok != nullptr)
            *ok = verified;
        else
            EXPECT_TRUE(verified);
        return results;
    }

    TempDir dir_{"kestrum-verify-core"};
    std::string data_;
};

// ---- which certificate is the signer's ----

struct SignerCase {
    const char* name;
    const char* args;       // how the peer names the signer
    const char* candidate;  // "" for an empty certificate
    bool match;
};

TEST_F(VerifyCore, ASignerIsItsCertificateByIssuerAndSerialOrByKeyIdentifier) {
    const std::vector<SignerCase> cases = {
        {"issuer and serial: the signer's certificate", "", "signer", true},
        {"issuer and serial: another serial of the same issuer", "", "pin-signer", false},
        {"issuer and serial: the same serial of another issuer", "", "twin", false},
        {"key identifier: the signer's certificate", "-keyid", "signer", true},
        {"key identifier: another certificate", "-keyid", "pin-signer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs afresh so the signer info names its certificate the way the args ask: by
        // issuer and serial without args, by key identifier with -keyid. Only the first and only
        // signer info is looked at.
        const tarnic::MessageSignerInfo signerInfo = SignerAt(Sign({"signer"}, std::string("-nodetach ") + c.args), 0);
        // The twin case shares the signer's serial under another issuer, so a match there would
        // mean the issuer is not compared.
        EXPECT_EQ(Kestrum::IsSignByCert(signerInfo, Certificate(c.candidate)), c.match);
    }
    // Cleared first so the code read below is the one IsSignByCert leaves, not one left by the
    // signing above.
    SetLastError(0);
    // An empty certificate is refused with ERROR_BAD_ARGUMENTS rather than compared.
    EXPECT_FALSE(Kestrum::IsSignByCert(SignerAt(Sign({"signer"}, "-nodetach"), 0), Kestrum::Certificate()));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

// ---- repeated signing ----

struct SecondCase {
    const char* name;
    const char* certificate;
    DWORD flags;
    bool answer;
    std::vector<std::string> signersLeft;       // certificates that name the signers left, in order
    std::vector<std::string> certificatesLeft;  // the certificates left, in order
};

TEST_F(VerifyCore, OnlyTheSameCertificatesSignerIsReplaced) {
    // The first signer's certificate has the serial number of the second's, under another
    // issuer: it is another person's signature.
    Twin();
    // Two signers in this order: twin, with pin-signer's key, then signer; both certificates go
    // into the signature, which the certificatesLeft lists check.
    const Bytes original = Sign({}, "-nodetach -signer " + Quote(dir_.File("twin.crt")) + " -inkey " +
                                         Quote(pki().KeyPath("pin-signer")) + " -signer " +
                                         Quote(pki().CertPath("signer")) + " -inkey " + Quote(pki().KeyPath("signer")));
    // CheckCertSecond answers whether signing again with the certificate may go on: a certificate
    // that has not signed may; one that has signed may not without SignFlagReplaceSigner; with it,
    // only that certificate's signer info and certificate are dropped. The last case replaces twin
    // and keeps signer although both share a serial.
    const std::vector<SecondCase> cases = {
        {"a certificate that has not signed", "rsa-signer", Kestrum::SignFlagReplaceSigner, true, {"twin", "signer"},
         {"twin", "signer"}},
        {"a certificate that has signed", "signer", 0, false, {"twin", "signer"}, {"twin", "signer"}},
        {"a certificate that has signed, to be replaced", "signer", Kestrum::SignFlagReplaceSigner, true, {"twin"},
         {"twin"}},
        {"the other certificate, to be replaced", "twin", Kestrum::SignFlagReplaceSigner, true, {"signer"}, {"signer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarnic::SignData signedData;
        // Read anew for each case because CheckCertSecond edits signedData in place, as the
        // shrinking signersLeft lists show.
        ASSERT_TRUE(ReadSignedData(original, signedData));
        EXPECT_EQ(Kestrum::CheckCertSecond(Certificate(c.certificate), c.flags, signedData), c.answer);

        std::vector<std::string> signers;
        for (const auto& der : signedData.signerInfos) {
            tarnic::MessageSignerInfo signerInfo;
            ASSERT_TRUE(ReadSigner(der, signerInfo));
            // Each signer info is tried against both names, so a signer that matched both would be
            // listed twice and fail the comparison.
            for (const char* name : {"twin", "signer"}) {
                if (Kestrum::IsSignByCert(signerInfo, Certificate(name)))
                    signers.push_back(name);
            }
        }
        EXPECT_EQ(signers, c.signersLeft);
        std::vector<std::string> certificates;
        for (const auto& der : signedData.certificates) {
            for (const char* name : {"twin", "signer"}) {
                const Kestrum::Certificate known = Certificate(name);
                // A certificate counts as left only when its bytes equal the encoding of the known
                // certificate.
                if (der == IdentObj(known.GetContext()->pbCertEncoded, known.GetContext()->cbCertEncoded))
                    certificates.push_back(name);
            }
        }
        EXPECT_EQ(certificates, c.certificatesLeft);
    }
}

// ---- signed attributes ----

void Remove(tarnic::MessageSignerInfo& signerInfo, const char* oid) {
    // Drops every attribute with the OID, duplicates included; nothing happens when none is
    // present.
    signerInfo.signedAttributes.remove_if(
        [oid](const tarnic::OneAttributesSet& a) { return a.getAttrOID() == oid; });
}

// Replaces the attribute's values with the one value (none when it is empty).
void Replace(tarnic::MessageSignerInfo& signerInfo, const char* oid, const Bytes& value) {
    // Only attributes already present are changed: when the OID is absent nothing is added.
    for (auto& a : signerInfo.signedAttributes) {
        if (a.getAttrOID() != oid)
            continue;
        if (value.empty()) {
            // Resetting the attribute and setting only its OID leaves it present with no values.
            a = tarnic::OneAttributesSet();
            a.setAttrOID(CZURString(oid));
        } else {
            a = Attribute(oid, value);
        }
    }
}

struct AttributeCase {
    const char* name;
    const char* signArgs;
    std::function<void(tarnic::MessageSignerInfo&)> edit;  // null: the signature as the peer made it
    // True when Resign must sign the edited attributes again, so that a bad status comes from the
    // attributes' content and not from a stale signature.
    bool resign;
    // The status expected for the one verdict, 0 when the signature is good.
    DWORD status;
};

TEST_F(VerifyCore, SignedAttributesMustCarryTheMessageDigestAndTheContentType) {
    // An hour ago: a time the certificate was valid at, so only the signature is judged.
    char text[16] = {};
    // The format yields 12 digits and a Z, the 13 characters copied after the two header bytes
    // below; gmtime makes the time UTC.
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", std::gmtime(&hourAgo));
    Bytes forgedTime(2 + 13);
    forgedTime[0] = 0x17;
    forgedTime[1] = 0x0D;
    std::copy(text, text + 13, forgedTime.begin() + 2);
    // A replacement content type value; its case expects NTE_BAD_DATA rather than kBad, so a wrong
    // content type is told apart from a signature that does not match.
    const Bytes otherType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    // 32 bytes of 0xAB behind a two-byte header take the place of the content's digest.
    Bytes otherDigest(34, 0xAB);
    otherDigest[0] = 0x04;
    otherDigest[1] = 32;
    // The first two cases have no signed attributes, and adding a signing time without signing
    // again breaks the signature. The unchanged re-signed case shows Resign itself gives a good
    // signature, so each later failure comes from its edit.
    const std::vector<AttributeCase> cases = {
        {"no signed attributes", "-noattr", nullptr, false, 0},
        {"a signing time added to a signature without attributes", "-noattr",
         [&](tarnic::MessageSignerInfo& s) { s.signedAttributes.push_back(Attribute(kOidSigningTime, forgedTime)); },
         false, kBad},
        {"the attributes as they were, signed again", "", [](tarnic::MessageSignerInfo&) {}, true, 0},
        {"no content type, signed again", "", [](tarnic::MessageSignerInfo& s) { Remove(s, kOidContentType); },
         true, kBad},
        {"no message digest, signed again", "", [](tarnic::MessageSignerInfo& s) { Remove(s, kOidMessageDigest); },
         true, kBad},
        {"a message digest without a value, signed again", "",
         [](tarnic::MessageSignerInfo& s) { Replace(s, kOidMessageDigest, Bytes()); }, true, kBad},
        {"the message digest of another content, signed again", "",
         [&](tarnic::MessageSignerInfo& s) { Replace(s, kOidMessageDigest, otherDigest); }, true, kBad},
        {"another content type, signed again", "",
         [&](tarnic::MessageSignerInfo& s) { Replace(s, kOidContentType, otherType); }, true, NTE_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes signature = Sign({"signer"}, std::string("-nodetach ") + c.signArgs);
        // Without an edit the signature stays as openssl made it; otherwise the edit and the
        // signing again run inside one EditSigner call, so the new signature covers the edited
        // attributes.
        if (c.edit) {
            signature = EditSigner(signature, 0, [&](tarnic::MessageSignerInfo& s) {
                c.edit(s);
                if (c.resign) {
                    EXPECT_TRUE(Resign(pki(), dir_, s, "signer"));
                }
            });
        }
        const Results results = Verify(signature);
        // Exactly one verdict is expected: the signer's subject, the case's status and certificate
        // code 0.
        EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", c.status, 0}}));
    }
}

// ---- digest algorithms ----

struct AlgorithmCase {
    const char* name;
    std::vector<std::string> signers;
    std::function<void(tarnic::SignData&)> edit;
    std::vector<Verdict> expected;
};

TEST_F(VerifyCore, EverySignerIsCheckedOnce) {
    // Drops the algorithm whose identifier text is 1.2.643.2.2.9 from the digest list, leaving the
    // signer that uses it unlisted.
    const auto removeGost = [](tarnic::SignData& d) {
        d.digestAlgorithms.remove_if([](const ASNAlgorithmIdentifier& a) {
            // The identifier is kept as text in ObjId, so it is compared as a string of cbData
            // bytes.
            return std::string(reinterpret_cast<const char*>(a.ObjId.pbData), a.ObjId.cbData) == "1.2.643.2.2.9";
        });
    };
    // Each signer gets one verdict whatever the list holds: one when the list is empty, one when
    // an algorithm is listed twice. Signers of listed algorithms come before those of unlisted
    // ones, and a signer info that cannot be read comes last as "-" with kBad and chkNotChecked.
    const std::vector<AlgorithmCase> cases = {
        {"an empty digest algorithm list", {"signer"},
         [](tarnic::SignData& d) { d.digestAlgorithms.clear(); }, {{"Test Signer", 0, 0}}},
        {"an algorithm listed twice", {"signer"},
         [](tarnic::SignData& d) { d.digestAlgorithms.push_back(d.digestAlgorithms.front()); },
         {{"Test Signer", 0, 0}}},
        {"the listed algorithm first, then the missing one", {"signer", "rsa-signer"}, removeGost,
         {{"Test RSA Signer", 0, 0}, {"Test Signer", 0, 0}}},
        {"a signer info that does not read comes last", {"signer"},
         [](tarnic::SignData& d) {
             // Five bytes that do not read as a signer info; put first, its verdict still comes
             // last.
             const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
             d.signerInfos.push_front(IdentObj(garbage, sizeof garbage));
         },
         {{"Test Signer", 0, 0}, {"-", kBad, Kestrum::CheckCertificate::chkNotChecked}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes signature = EditSignedData(Sign(c.signers, "-nodetach"), c.edit);
        // EditSignedData gives empty bytes when the signature could not be rebuilt, and the case
        // must not go on with them.
        ASSERT_FALSE(signature.empty());
        EXPECT_EQ(Describe(Verdicts(Verify(signature))), Describe(c.expected));
    }

    // A listed algorithm without a provider: the check cannot be carried out; what was found
    // before stays in the list.
    const Bytes unknown = EditSignedData(Sign({"signer"}, "-nodetach"), [](tarnic::SignData& d) {
        // An identifier no provider handles, appended after the real algorithm, so its signer is
        // checked before the failure.
        d.digestAlgorithms.push_back(ASNAlgorithmIdentifier("1.2.3.4"));
    });
    Kestrum::Result error;
    // Starts true so the false expected below can only come from Verify.
    bool ok = true;
    const Results results = Verify(unknown, &error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, Kestrum::errCSPNotFoundForHashAlg);
    // The failing identifier is the record's one parameter, and the thread's last error is
    // NTE_BAD_ALGID.
    EXPECT_EQ(error.params, std::vector<std::string>{"1.2.3.4"});
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}}));
}

// ---- what a result holds ----

TEST_F(VerifyCore, AResultHoldsTheSignerTheHashAndTheCertificate) {
    const Bytes signature = Sign({"signer"}, "-nodetach");
    const Results results = Verify(signature);
    ASSERT_EQ(results.size(), 1u);
    const Kestrum::SignCheckingResult& r = results.front();
    // openssl's GOST R 34.11-94 digest of the content file is the reference for contentHash.
    ASSERT_TRUE(pki().Openssl("dgst -md_gost94 -binary -out " + Quote(dir_.File("data.hash")) + " " + Quote(data_)));
    EXPECT_EQ(r.contentHash, ReadFile(dir_.File("data.hash")));
    const Bytes certificate = pki().Der("signer");
    // The signer's certificate is kept as its DER bytes, equal to the PKI's copy.
    EXPECT_TRUE(r.signerCertificate == IdentObj(certificate.data(), static_cast<DWORD>(certificate.size())));
    EXPECT_TRUE(r.signerInfo == SignerAt(signature, 0));
    // A last error of 0 means the certificate check found nothing; text stays empty for this good
    // result.
    EXPECT_EQ(r.certificateCheck.lastError, 0u);
    EXPECT_TRUE(r.text.empty());

    // CheckSignature looks at the signers of its algorithm only and appends to the list.
    tarnic::SignData signedData;
    ASSERT_TRUE(ReadSignedData(Sign({"signer", "rsa-signer"}, "-nodetach"), signedData));
    Kestrum::CryptProvWrapper provider(0);
    unsigned int algId = 0;
    // algId receives the algorithm id for the identifier and is handed on to CheckSignature
    // together with the identifier text.
    ASSERT_TRUE(Kestrum::GetProviderEx("1.2.643.2.2.9", CRYPT_VERIFYCONTEXT, provider.handle, &algId));
    // The list starts with the earlier result, so the two entries expected below show that
    // CheckSignature appended one, for signer alone; no verdict for the RSA signer is added.
    Results list = results;
    EXPECT_TRUE(Kestrum::CheckSignature(provider.handle, r.contentHash, signedData, nullptr, algId, "1.2.643.2.2.9",
                                        list, nullptr));
    EXPECT_EQ(Describe(Verdicts(list)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}, {"Test Signer", 0, 0}}));
}

}  // namespace
