// Time-stamp tokens of signatures: tokens made by `openssl ts -reply` with the kit's TSA and
// inserted as the signer's id-aa-timeStampToken attribute verify; tokens that stamp something
// else, do not verify, come from a certificate without time-stamping usage or one that fails
// its check, hold no TSTInfo, carry a time outside their certificate's validity, do not bind
// their certificate or are signed with MD5 (not checked) are failed time-stamps that make the
// signature fail.
#include "sign_testkit.h"
#include "verify_testkit.h"

#include <kestrum/signing.h>
#include <kestrum/verify.h>

#include <win32/errors.h>

#include <ctime>

using namespace verifytest;

namespace {

const DWORD kBad = NTE_BAD_SIGNATURE;

// Deletes every copy of the certificate `der` from the store; `removed`, where given, becomes
// true when there was one.
void DeleteCertificate(HCERTSTORE store, const Bytes& der, bool* removed = nullptr) {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
        if (Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == der) {
            ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
            if (removed != nullptr) *removed = true;
        }
    }
}

// The members are public: the cases of the token table build their tokens through them.
class VerifyTimeStamps : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        const std::string data = dir_.File("data.bin");
        ASSERT_TRUE(WriteFile(data, SeededPattern(3000, 3)));
        const std::string signature = dir_.File("sig.p7s");
        ASSERT_TRUE(OpensslSign(pki(), {"signer"}, data, signature, "-nodetach"));
        signature_ = ReadFile(signature);
        value_ = EncodedSignature(SignerAt(signature_, 0));
        ASSERT_FALSE(value_.empty());
    }

    const Pki& pki() const { return Pki::Get(); }

    // The TSTInfo of a token of our signature value.
    Bytes TstInfoOfGoodToken() {
        tarnic::SignData token;
        EXPECT_TRUE(ReadSignedData(MakeToken(pki(), dir_, value_), token));
        const IdentObj& content = token.encapContent.Parameters;
        return Bytes(content.pbData, content.pbData + content.cbData);
    }

    // A token over the content signed by the certificate NAME with the peer's cms command.
    Bytes SignedBy(const std::string& name, const Bytes& content, const std::string& args) {
        const std::string in = dir_.File("content.der");
        const std::string out = dir_.File("token.der");
        EXPECT_TRUE(WriteFile(in, content));
        EXPECT_TRUE(OpensslSign(pki(), {name}, in, out, "-nodetach " + args));
        return ReadFile(out);
    }

    // The one result of our signature with the token added.
    Kestrum::SignCheckingResult VerifyWith(const Bytes& token) {
        const std::string path = dir_.File("stamped.p7s");
        EXPECT_TRUE(WriteFile(path, AddToken(signature_, 0, token)));
        Results results;
        Kestrum::Result error;
        EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(path), nullptr, results, nullptr, &error));
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? Kestrum::SignCheckingResult() : results.front();
    }

    TempDir dir_{"kestrum-verify-tsp"};
    Bytes signature_;
    Bytes value_;
};

struct TokenCase {
    const char* name;
    std::function<Bytes(VerifyTimeStamps&)> token;
    int timeStampStatus;
    DWORD signatureStatus;
};

TEST_F(VerifyTimeStamps, EachTokenGivesItsTimeStampStatusAndTheSignatureItsVerdict) {
    const std::string tstInfo = std::string("-econtent_type ") + kOidTstInfo;
    const std::vector<TokenCase> cases = {
        {"a token of the signature value",
         [](VerifyTimeStamps& t) { return MakeToken(t.pki(), t.dir_, t.value_); }, 0, 0},
        {"a token of another value",
         [](VerifyTimeStamps& t) { return MakeToken(t.pki(), t.dir_, SeededPattern(64, 9)); }, 2, kBad},
        {"a token signed by a certificate without time-stamping usage",
         [&](VerifyTimeStamps& t) { return t.SignedBy("signer", t.TstInfoOfGoodToken(), tstInfo); },
         Kestrum::tsNotTimeStampingCertificate, kBad},
        {"a token whose content is not a TSTInfo",
         [](VerifyTimeStamps& t) { return t.SignedBy("tsa", t.TstInfoOfGoodToken(), ""); }, 1, kBad},
        {"a token whose signature is broken",
         [](VerifyTimeStamps& t) {
             const Bytes token = MakeToken(t.pki(), t.dir_, t.value_);
             return Flip(token, Find(token, EncodedSignature(SignerAt(token, 0))) + 5);
         },
         1, kBad},
        {"a token of a time-stamping certificate that fails its check",
         [&](VerifyTimeStamps& t) {
             // Self-signed: no trusted root above it.
             const std::string cert = t.dir_.File("rogue-tsa.crt");
             EXPECT_TRUE(t.pki().Openssl(
                 "req -new -x509 -key " + Quote(t.pki().KeyPath("tsa")) + " -subj /CN=Rogue\\ TSA -days 30 " +
                 "-addext keyUsage=critical,digitalSignature,nonRepudiation " +
                 "-addext extendedKeyUsage=critical,timeStamping -out " + Quote(cert)));
             const std::string in = t.dir_.File("content.der");
             const std::string out = t.dir_.File("token.der");
             EXPECT_TRUE(WriteFile(in, t.TstInfoOfGoodToken()));
             EXPECT_TRUE(t.pki().Openssl("cms -sign -binary -nodetach " + tstInfo + " -in " + Quote(in) +
                                         " -signer " + Quote(cert) + " -inkey " + Quote(t.pki().KeyPath("tsa")) +
                                         " -outform DER -out " + Quote(out)));
             return ReadFile(out);
         },
         Kestrum::tsTsaCertificateUntrusted, kBad},
        {"bytes that are no token", [](VerifyTimeStamps&) { return Bytes{0x30, 0x03, 0x02, 0x01, 0x05}; }, 1, kBad},
        // MD5: such a signature can be forged, so it is not checked, neither right nor wrong.
        {"a token signed with MD5",
         [&](VerifyTimeStamps& t) { return t.SignedBy("rsa-signer", t.TstInfoOfGoodToken(), tstInfo + " -md md5"); },
         Kestrum::tsWeakAlgorithm, kBad},
        // The token's own signer carries a token that stamps something else: it is not looked
        // into, so the outer token stands.
        {"a token whose signer carries a token in turn",
         [](VerifyTimeStamps& t) {
             const Bytes inner = MakeToken(t.pki(), t.dir_, SeededPattern(64, 11));
             return AddToken(MakeToken(t.pki(), t.dir_, t.value_), 0, inner);
         },
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes token = c.token(*this);
        ASSERT_FALSE(token.empty());
        const Kestrum::SignCheckingResult result = VerifyWith(token);
        EXPECT_EQ(result.timeStampToken, token);
        EXPECT_EQ(result.timeStampInfo.status, c.timeStampStatus);
        EXPECT_EQ(Hex(result.signatureStatus), Hex(c.signatureStatus));
        EXPECT_EQ(result.certificateCheck.code, 0);
    }
}

TEST_F(VerifyTimeStamps, AVerifiedTokenIsDescribed) {
    const Bytes token = MakeToken(pki(), dir_, value_);
    const Kestrum::SignCheckingResult result = VerifyWith(token);
    const Kestrum::SignedDataTimeStampInfo& info = result.timeStampInfo;
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.policy, "1.2.643.100.1000.1");
    EXPECT_EQ(info.hashAlgorithm, "1.2.643.2.2.9");
    const std::string stamped = dir_.File("value.bin");
    ASSERT_TRUE(WriteFile(stamped, value_));
    ASSERT_TRUE(pki().Openssl("dgst -md_gost94 -binary -out " + Quote(dir_.File("value.hash")) + " " + Quote(stamped)));
    EXPECT_EQ(info.hashedMessage, ReadFile(dir_.File("value.hash")));
    EXPECT_EQ(info.tsaCertificate, pki().Der("tsa"));
    // The TSA's directory name, shown as the hexadecimal bytes of its [4] element.
    EXPECT_EQ(Kestrum::WideToAnsi(info.tsaName).substr(0, 2), "A4");
    EXPECT_FALSE(info.serialNumber.empty());
    EXPECT_EQ(info.accuracySeconds, 1);
    EXPECT_EQ(info.accuracyMillis, 500);
    EXPECT_EQ(info.accuracyMicros, 100);
    EXPECT_LT(std::llabs(kestrumtest::UnixFromFileTime(info.genTime) - static_cast<long long>(std::time(nullptr))),
              300);

    FILETIME generated = {1, 1};
    EXPECT_TRUE(Kestrum::GetTimeStamp(token, generated));
    EXPECT_EQ(kestrumtest::UnixFromFileTime(generated), kestrumtest::UnixFromFileTime(info.genTime));
}

// A token made for a request that did not ask for the service's certificate carries none: its
// signer is looked up in the extra store and in the user's stores ("My", "AddressBook", "CA",
// "Root"); found nowhere, the time-stamp says that the service's certificate was not found, and
// the signature fails as with any failed time-stamp.
TEST_F(VerifyTimeStamps, ATokenWithoutItsCertificateFindsItInTheExtraOrTheUsersStores) {
    const std::string stamped = dir_.File("value.bin");
    const std::string query = dir_.File("nocert.tsq");
    const std::string tokenPath = dir_.File("nocert.der");
    ASSERT_TRUE(WriteFile(stamped, value_));
    ASSERT_TRUE(pki().Openssl("ts -query -data " + Quote(stamped) + " -md_gost94 -out " + Quote(query)));
    ASSERT_TRUE(pki().Openssl("ts -reply -queryfile " + Quote(query) + " -token_out -out " + Quote(tokenPath)));
    const Bytes token = ReadFile(tokenPath);
    tarnic::SignData parsed;
    ASSERT_TRUE(ReadSignedData(token, parsed));
    ASSERT_TRUE(parsed.certificates.empty());
    // The peer accepts the token when it is given the service's certificate, and only then.
    const std::string verify = "ts -verify -token_in -in " + Quote(tokenPath) + " -data " + Quote(stamped) +
                               " -CAfile " + Quote(pki().CertPath("gost-ca"));
    EXPECT_TRUE(pki().Openssl(verify + " -untrusted " + Quote(pki().CertPath("tsa"))));
    EXPECT_FALSE(pki().Openssl(verify));

    // The kit's user has the service's certificate in "My".
    {
        const Kestrum::SignCheckingResult result = VerifyWith(token);
        EXPECT_EQ(result.timeStampInfo.status, Kestrum::tsOk);
        EXPECT_EQ(result.signatureStatus, 0u);
        EXPECT_EQ(result.timeStampInfo.tsaCertificate, pki().Der("tsa"));
    }

    // A user without it.
    kestrumtest::ScopedCryptRoot root;
    ASSERT_TRUE(root.Ok());
    {
        HCERTSTORE my = CertOpenSystemStoreW(0, L"My");
        ASSERT_NE(my, nullptr);
        ASSERT_NO_FATAL_FAILURE(DeleteCertificate(my, pki().Der("tsa")));
        CertCloseStore(my, 0);
    }
    const std::string path = dir_.File("stamped-nocert.p7s");
    ASSERT_TRUE(WriteFile(path, AddToken(signature_, 0, token)));
    const Bytes tsa = pki().Der("tsa");
    // Where the service's certificate is: nowhere, the extra store, or one of the user's stores.
    const struct {
        const char* place;
        const wchar_t* userStore;
        bool inExtraStore;
    } rows[] = {
        {"nowhere", nullptr, false}, {"the extra store", nullptr, true}, {"AddressBook", L"AddressBook", false},
        {"CA", L"CA", false},        {"Root", L"Root", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        HCERTSTORE user = nullptr;
        if (row.userStore != nullptr) {
            user = CertOpenSystemStoreW(0, row.userStore);
            ASSERT_NE(user, nullptr);
            ASSERT_TRUE(CertAddEncodedCertificateToStore(user, X509_ASN_ENCODING, tsa.data(),
                                                         static_cast<DWORD>(tsa.size()), CERT_STORE_ADD_ALWAYS,
                                                         nullptr));
        }
        HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_NE(extra, nullptr);
        if (row.inExtraStore) {
            ASSERT_TRUE(CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, tsa.data(),
                                                         static_cast<DWORD>(tsa.size()), CERT_STORE_ADD_ALWAYS,
                                                         nullptr));
        }
        Results results;
        Kestrum::Result error;
        EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(path), extra, results, nullptr, &error));
        CertCloseStore(extra, 0);
        if (user != nullptr) {
            ASSERT_NO_FATAL_FAILURE(DeleteCertificate(user, tsa));
            CertCloseStore(user, 0);
        }
        ASSERT_EQ(results.size(), 1u);
        const Kestrum::SignCheckingResult& result = results.front();
        if (row.inExtraStore || row.userStore != nullptr) {
            EXPECT_EQ(result.timeStampInfo.status, Kestrum::tsOk);
            EXPECT_EQ(result.signatureStatus, 0u);
            EXPECT_EQ(result.timeStampInfo.tsaCertificate, tsa);
        } else {
            EXPECT_EQ(result.timeStampInfo.status, Kestrum::tsNoTsaCertificate);
            EXPECT_EQ(result.signatureStatus, kBad);
            EXPECT_TRUE(result.timeStampInfo.tsaCertificate.empty());
        }
    }
}

TEST_F(VerifyTimeStamps, DirectCallsReportTheirOutcome) {
    Results results;
    ASSERT_TRUE(Kestrum::VerifySignData(Bytes(), signature_, nullptr, results, nullptr));
    ASSERT_EQ(results.size(), 1u);
    Kestrum::SignCheckingResult signature = results.front();

    // No token: true, the description untouched.
    Kestrum::SignedDataTimeStampInfo info;
    info.status = 7;
    info.policy = "untouched";
    Kestrum::Result error;
    SetLastError(0);
    EXPECT_TRUE(Kestrum::VerifyTimeStamp(info, signature, nullptr, &error));
    EXPECT_EQ(GetLastError(), NTE_NOT_FOUND);
    EXPECT_EQ(info.status, 7);
    EXPECT_EQ(info.policy, "untouched");
    EXPECT_EQ(error.code, 0);

    // A token that does not read: the description is emptied and marked failed, code 4.
    signature.timeStampToken = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_FALSE(Kestrum::VerifyTimeStamp(info, signature, nullptr, &error));
    EXPECT_EQ(error.code, Kestrum::errArgReadSignDataFailed);
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(info.policy.empty());

    // A token of another value: status 2, no error code.
    signature.timeStampToken = MakeToken(pki(), dir_, SeededPattern(32, 5));
    Kestrum::Result none;
    EXPECT_FALSE(Kestrum::VerifyTimeStamp(info, signature, nullptr, &none));
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(none.code, 0);

    // The token of the signature value.
    signature.timeStampToken = MakeToken(pki(), dir_, value_);
    EXPECT_TRUE(Kestrum::VerifyTimeStamp(info, signature, nullptr, &none));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.tsaCertificate, pki().Der("tsa"));

    FILETIME untouched = {1, 2};
    EXPECT_FALSE(Kestrum::GetTimeStamp(Bytes(), untouched));
    EXPECT_FALSE(Kestrum::GetTimeStamp(Bytes{0x30, 0x00}, untouched));
    EXPECT_EQ(untouched.dwLowDateTime, 1u);
    EXPECT_EQ(untouched.dwHighDateTime, 2u);
}

// Our own signing with a token from the local time-stamp server: the imprint is made with the
// signer's digest algorithm (GOST R 34.11-94 or SHA-256), the token is signed by the GOST TSA.
TEST_F(VerifyTimeStamps, OurTimeStampedSignaturesVerify) {
    signtest::TsaServer server;
    ASSERT_TRUE(server.Start(dir_.Path()));
    const Kestrum::tspserverinfo info = server.Info();
    const struct {
        const char* signer;
        unsigned int algId;
        const char* subject;
        const char* imprint;
    } cases[] = {{"signer", signtest::kGost94, "Test Signer", "1.2.643.2.2.9"},
                 {"rsa-signer", signtest::kSha256, "Test RSA Signer", "2.16.840.1.101.3.4.2.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signer);
        const std::string signature = dir_.File("ours.p7s");
        Kestrum::Result error;
        ASSERT_TRUE(Kestrum::SignAttachFile(W(dir_.File("data.bin")), W(signature), signtest::MyCert(c.signer),
                                            c.algId, Kestrum::SignFlagTimeStamp, &info, false, nullptr, &error))
            << error.code;
        Results results;
        ASSERT_TRUE(Kestrum::VerifyAttachSignFile(W(signature), nullptr, results, nullptr, nullptr));
        EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{c.subject, 0, 0}}));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results.front().timeStampToken.empty());
        EXPECT_EQ(results.front().timeStampInfo.status, 0);
        EXPECT_EQ(results.front().timeStampInfo.hashAlgorithm, c.imprint);
        EXPECT_EQ(results.front().timeStampInfo.tsaCertificate, pki().Der("tsa"));
    }
}

// ---- the token's time and the binding of its certificate ----

// The token with its TSTInfo and its signer's signed attributes edited, the message digest made
// anew over the TSTInfo and the attributes signed anew with the TSA's own key: a token the real
// TSA key signed, only the rule under test can refuse it.
Bytes Reissue(VerifyTimeStamps& t, const std::function<void(Bytes&)>& editTstInfo,
              const std::function<void(tarnic::AttributesList&)>& editAttributes) {
    tarnic::SignData token;
    if (!ReadSignedData(MakeToken(t.pki(), t.dir_, t.value_), token))
        return Bytes();
    const IdentObj& content = token.encapContent.Parameters;
    Bytes tstInfo(content.pbData, content.pbData + content.cbData);
    editTstInfo(tstInfo);
    token.encapContent.Parameters = IdentObj(tstInfo.data(), static_cast<DWORD>(tstInfo.size()));
    const std::string in = t.dir_.File("tstinfo.der");
    const std::string digest = t.dir_.File("tstinfo.hash");
    if (!WriteFile(in, tstInfo) ||
        !t.pki().Openssl("dgst -md_gost94 -binary -out " + Quote(digest) + " " + Quote(in)))
        return Bytes();
    tarnic::MessageSignerInfo signer;
    if (!ReadSigner(token.signerInfos.front(), signer))
        return Bytes();
    Bytes octets = {0x04, 0x20};
    const Bytes hash = ReadFile(digest);
    octets.insert(octets.end(), hash.begin(), hash.end());
    for (auto it = signer.signedAttributes.begin(); it != signer.signedAttributes.end(); ++it) {
        if (it->getAttrOID() == CZURString("1.2.840.113549.1.9.4")) {
            *it = Attribute("1.2.840.113549.1.9.4", octets);
            break;
        }
    }
    editAttributes(signer.signedAttributes);
    if (!Resign(t.pki(), t.dir_, signer, "tsa"))
        return Bytes();
    token.signerInfos.front() = WriteSigner(signer);
    return WriteSignedData(token);
}

// The TSTInfo's genTime with another year.
std::function<void(Bytes&)> GenTimeYear(const char* year) {
    return [year](Bytes& tstInfo) {
        const size_t at = Find(tstInfo, Bytes{0x18, 0x0F});
        ASSERT_NE(at, std::string::npos);
        std::copy(year, year + 4, tstInfo.begin() + static_cast<long>(at + 2));
    };
}

// The TSTInfo's genTime set back by whole years (today's date of that year).
std::function<void(Bytes&)> GenTimeYearsAgo(int years) {
    return [years](Bytes& tstInfo) {
        const time_t now = std::time(nullptr);
        struct tm parts {};
        gmtime_r(&now, &parts);
        const std::string year = std::to_string(parts.tm_year + 1900 - years);
        GenTimeYear(year.c_str())(tstInfo);
    };
}

// The TSTInfo's genTime set to this machine's clock plus the seconds given.
std::function<void(Bytes&)> GenTimeFromNow(long seconds) {
    return [seconds](Bytes& tstInfo) {
        const size_t at = Find(tstInfo, Bytes{0x18, 0x0F});
        ASSERT_NE(at, std::string::npos);
        const time_t when = std::time(nullptr) + seconds;
        struct tm parts {};
        gmtime_r(&when, &parts);
        char text[16];
        ASSERT_EQ(std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts), 15u);
        std::copy(text, text + 15, tstInfo.begin() + static_cast<long>(at + 2));
    };
}

const char* const kOidSigningCertificate = "1.2.840.113549.1.9.16.2.12";
const char* const kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

void Drop(tarnic::AttributesList& list, const char* oid) {
    list.remove_if([oid](const tarnic::OneAttributesSet& a) { return a.getAttrOID() == CZURString(oid); });
}

// SigningCertificate(V2) { certs { ESSCertID(v2) { certHash } } } of the kit's certificate NAME
// with the digest (the default of its version: sha1 for the first, sha256 for the second).
Bytes CertId(VerifyTimeStamps& t, const std::string& name, const std::string& digest) {
    const std::string out = t.dir_.File("cert.hash");
    if (!t.pki().Openssl("dgst -" + digest + " -binary -out " + Quote(out) + " " + Quote(t.pki().DerPath(name))))
        return Bytes();
    const Bytes hash = ReadFile(out);
    auto wrap = [](unsigned char tag, const Bytes& content) {
        Bytes out = {tag, static_cast<unsigned char>(content.size())};
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    return wrap(0x30, wrap(0x30, wrap(0x30, wrap(0x04, hash))));
}

// The TSA's signingCertificate attribute replaced by one of the type holding the value.
std::function<void(tarnic::AttributesList&)> InPlaceOfTheTsas(const char* oid, const Bytes& value) {
    return [oid, value](tarnic::AttributesList& l) {
        Drop(l, kOidSigningCertificate);
        l.push_back(Attribute(oid, value));
    };
}

struct BindingCase {
    const char* name;
    std::function<Bytes(VerifyTimeStamps&)> token;
    int timeStampStatus;
    bool peer;  // `openssl ts -verify` accepts the token
};

TEST_F(VerifyTimeStamps, TheTokensTimeFitsItsCertificateAndTheCertificateIsBound) {
    auto same = [](Bytes&) {};
    auto keep = [](tarnic::AttributesList&) {};
    const std::vector<BindingCase> cases = {
        {"reissued unchanged", [&](VerifyTimeStamps& t) { return Reissue(t, same, keep); }, 0, true},
        {"genTime in 2099", [&](VerifyTimeStamps& t) { return Reissue(t, GenTimeYear("2099"), keep); },
         Kestrum::tsBadTime, true},
        {"genTime before the TSA certificate",
         [&](VerifyTimeStamps& t) { return Reissue(t, GenTimeYear("2020"), keep); },
         Kestrum::tsTsaCertificateNotValidAtTime, true},
        // This machine's clock may lag the TSA's by minutes, not by an hour.
        {"genTime a minute ahead", [&](VerifyTimeStamps& t) { return Reissue(t, GenTimeFromNow(60), keep); }, 0, true},
        {"genTime an hour ahead", [&](VerifyTimeStamps& t) { return Reissue(t, GenTimeFromNow(3600), keep); },
         Kestrum::tsBadTime, true},
        {"no signing-certificate attribute",
         [&](VerifyTimeStamps& t) {
             return Reissue(t, same, [](tarnic::AttributesList& l) { Drop(l, kOidSigningCertificate); });
         },
         Kestrum::tsBadSignature, false},
        {"a signing-certificate attribute of another certificate",
         [&](VerifyTimeStamps& t) {
             return Reissue(t, same, InPlaceOfTheTsas(kOidSigningCertificate, CertId(t, "signer", "sha1")));
         },
         Kestrum::tsBadSignature, false},
        {"a second signing-certificate attribute, of another certificate",
         [&](VerifyTimeStamps& t) {
             const Bytes other = CertId(t, "signer", "sha1");
             return Reissue(t, same, [&](tarnic::AttributesList& l) { l.push_back(Attribute(kOidSigningCertificate, other)); });
         },
         Kestrum::tsBadSignature, true},
        {"signingCertificateV2 of the TSA instead",
         [&](VerifyTimeStamps& t) {
             return Reissue(t, same, InPlaceOfTheTsas(kOidSigningCertificateV2, CertId(t, "tsa", "sha256")));
         },
         0, true},
        {"signingCertificateV2 of another certificate",
         [&](VerifyTimeStamps& t) {
             return Reissue(t, same, InPlaceOfTheTsas(kOidSigningCertificateV2, CertId(t, "signer", "sha256")));
         },
         Kestrum::tsBadSignature, false},
    };
    const std::string stamped = dir_.File("value.bin");
    ASSERT_TRUE(WriteFile(stamped, value_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes token = c.token(*this);
        ASSERT_FALSE(token.empty());
        const Kestrum::SignCheckingResult result = VerifyWith(token);
        EXPECT_EQ(result.timeStampInfo.status, c.timeStampStatus);
        EXPECT_EQ(Hex(result.signatureStatus), Hex(c.timeStampStatus == 0 ? 0 : kBad));
        const std::string file = dir_.File("peer-token.der");
        ASSERT_TRUE(WriteFile(file, token));
        EXPECT_EQ(pki().Openssl("ts -verify -token_in -in " + Quote(file) + " -data " + Quote(stamped) + " -CAfile " +
                                Quote(pki().CertPath("gost-ca")) + " -untrusted " + Quote(pki().CertPath("tsa"))),
                  c.peer);
    }
}

// ---- the cause of a refused token ----

struct CauseCase {
    const char* name;
    std::function<Bytes(VerifyTimeStamps&)> token;
    bool withoutRoot;  // the test CA taken out of the user's Root store first
    int timeStampStatus;
};

// Each cause that refuses a token is told apart: the signature fails with every one of them, and
// the status names the cause, not a bad signature where the token's own signature is in order.
TEST_F(VerifyTimeStamps, ARefusedTokenNamesItsCause) {
    const std::string tstInfo = std::string("-econtent_type ") + kOidTstInfo;
    const auto signedBy = [tstInfo](const char* name, std::function<void(Bytes&)> edit = nullptr) {
        return [=](VerifyTimeStamps& t) {
            Bytes content = t.TstInfoOfGoodToken();
            if (edit) edit(content);
            return t.SignedBy(name, content, tstInfo);
        };
    };
    const auto good = [](VerifyTimeStamps& t) { return MakeToken(t.pki(), t.dir_, t.value_); };
    const std::vector<CauseCase> cases = {
        {"the service's chain without its trusted root", good, true, Kestrum::tsTsaCertificateUntrusted},
        {"a revoked certificate", signedBy("revoked"), false, Kestrum::tsTsaCertificateRevoked},
        {"a certificate expired before the token's time", signedBy("expired"), false,
         Kestrum::tsTsaCertificateNotValidAtTime},
        {"a certificate not yet valid at the token's time", signedBy("notyet"), false,
         Kestrum::tsTsaCertificateNotValidAtTime},
        {"a certificate valid at the token's time and expired since", signedBy("expired", GenTimeYearsAgo(2)), false,
         Kestrum::tsTsaCertificateOutOfPeriod},
        {"a certificate whose key usage does not allow signing", signedBy("wrongusage"), false,
         Kestrum::tsNotTimeStampingCertificate},
        {"a certificate without time-stamping usage", signedBy("signer"), false, Kestrum::tsNotTimeStampingCertificate},
        {"a token whose own signature is broken",
         [](VerifyTimeStamps& t) {
             const Bytes token = MakeToken(t.pki(), t.dir_, t.value_);
             return Flip(token, Find(token, EncodedSignature(SignerAt(token, 0))) + 5);
         },
         false, Kestrum::tsBadSignature},
        {"a token of another signature",
         [](VerifyTimeStamps& t) { return MakeToken(t.pki(), t.dir_, SeededPattern(64, 9)); }, false,
         Kestrum::tsNotThisSign},
        {"a token from the future",
         [](VerifyTimeStamps& t) { return Reissue(t, GenTimeYear("2099"), [](tarnic::AttributesList&) {}); }, false,
         Kestrum::tsBadTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes token = c.token(*this);
        ASSERT_FALSE(token.empty());
        kestrumtest::ScopedCryptRoot root;
        ASSERT_TRUE(root.Ok());
        if (c.withoutRoot) {
            HCERTSTORE store = CertOpenSystemStoreW(0, L"Root");
            ASSERT_NE(store, nullptr);
            bool removed = false;
            ASSERT_NO_FATAL_FAILURE(DeleteCertificate(store, pki().Der("gost-ca"), &removed));
            CertCloseStore(store, 0);
            ASSERT_TRUE(removed);
        }
        const Kestrum::SignCheckingResult result = VerifyWith(token);
        EXPECT_EQ(result.timeStampInfo.status, c.timeStampStatus);
        EXPECT_EQ(Hex(result.signatureStatus), Hex(kBad));
    }
    // Before the root went, the same token verified: the root alone made the difference.
    EXPECT_EQ(VerifyWith(good(*this)).timeStampInfo.status, Kestrum::tsOk);
}

}  // namespace
