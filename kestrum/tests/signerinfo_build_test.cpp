// The signer info of one signer: the signed attributes as the peer's parser reads them (order,
// UTCTime up to 2049 and GeneralizedTime from 2050, the digest as given), a signing time that
// is now in UTC whatever the local time zone, a signature over exactly the DER SET that the
// peer verifies with the certificate's public key, the two forms of the signer identifier, and
// the failures with their codes.
#include <gtest/gtest.h>

#include <kestrum/signing.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/attributes.h>
#include <tarnic/signerinfo.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sign_testkit.h"

using namespace signtest;
using Kestrum::Result;

namespace {

// Tests how the signing core builds one signer's info, checking each result against the openssl
// peer rather than against the core's own reading. The fixture gives each test a temporary
// directory and a peer that runs openssl commands in it. Signed attributes are written once as a
// universal SET and once as the stored [0] form so the two encodings can be compared. A
// certificate's private key is acquired the way the core does it and passed to FillMSIData. The
// failure cases check the result code, its parameters and the thread's last error together.
Bytes Der(const IdentObj& o) { return Bytes(o.pbData, o.pbData + o.cbData); }

// Upper-case hex with no separators, the form asn1parse prints after "[HEX DUMP]:", so the two
// texts can be matched with find.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The private key of a "My" certificate, as the signing core acquires it.
struct PrivateKey {
    // Flags 0 with no reserved pointer; callerFrees reports whether the caller must release the
    // provider, and that flag becomes the wrapper's owns member. ok is false if the certificate
    // has no reachable private key, and each test asserts it before using the handle.
    explicit PrivateKey(const Kestrum::Certificate& cert) {
        BOOL callerFrees = FALSE;
        ok = CryptAcquireCertificatePrivateKey(cert.GetContext(), 0, nullptr, &provider.handle, &keySpec,
                                               &callerFrees) != FALSE;
        provider.owns = callerFrees;
    }
    // Starts from a zero handle so the wrapper holds nothing until the acquire call fills it.
    Kestrum::CryptProvWrapper provider{0};
    DWORD keySpec = 0;
    bool ok = false;
};

class SignerInfoBuildTest : public ::testing::Test {
protected:
    // Every test needs the shared test PKI and a working directory; without them the tests stop
    // here with the PKI's problem text.
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_FALSE(dir_.Path().empty());
    }
    std::string F(const std::string& name) const { return dir_.File(name); }

    // `openssl asn1parse` of DER bytes.
    std::string Parse(const Bytes& der) {
        const std::string path = F("parse.der");
        kestrumtest::WriteFile(path, der);
        std::string out;
        EXPECT_TRUE(peer_.Run("asn1parse -inform DER -in " + Quote(path), &out));
        return out;
    }

    // Declared before peer_ because peer_ is built from dir_.Path(); members are initialised in
    // declaration order, so reversing the two would hand the peer an unbuilt directory.
    kestrumtest::TempDir dir_{"kestrum-signerinfo"};
    Peer peer_{dir_.Path()};
};

TEST_F(SignerInfoBuildTest, SignedAttributesAreTheThreeInOrderWithTheDigestAsGiven) {
    // Twenty distinct bytes, so the hex dump can only match if the digest is stored unchanged and
    // in order.
    const Bytes hash = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                        0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14};
    tarnic::AttributesList attributes;
    // 1700000000 seconds after 1970 is 2023-11-14 22:13:20 UTC, which is why the UTCTime
    // 231114221320Z is expected below.
    ASSERT_TRUE(Kestrum::BuildSignedAttributes(kestrumtest::FileTimeFromUnix(1700000000), hash, attributes));
    // Tag number 17 as universal gives the SET octet 0x31 (17 plus the constructed bit 0x20). This
    // is the form the signature covers.
    attributes.tagNumber = 17;
    attributes.universal = true;
    const Bytes set = Der(attributes.WriteData());
    // Context tag 0, constructed, gives 0xA0, the form stored inside the signer info. Only the
    // first octet may differ from the SET, which the length and std::equal checks confirm.
    attributes.tagNumber = 0;
    attributes.universal = false;
    const Bytes stored = Der(attributes.WriteData());
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set[0], 0x31);
    ASSERT_EQ(stored.size(), set.size());
    EXPECT_EQ(stored[0], 0xA0);
    EXPECT_TRUE(std::equal(set.begin() + 1, set.end(), stored.begin() + 1));

    const std::string text = Parse(set);
    // The peer prints each attribute's OID name before its value, so the offsets must rise in the
    // order contentType, its pkcs7-data value, signingTime, messageDigest.
    const size_t type = text.find(":contentType");
    const size_t data = text.find(":pkcs7-data");
    const size_t time = text.find(":signingTime");
    const size_t digest = text.find(":messageDigest");
    ASSERT_NE(type, std::string::npos) << text;
    ASSERT_NE(time, std::string::npos) << text;
    ASSERT_NE(digest, std::string::npos) << text;
    EXPECT_LT(type, data);
    EXPECT_LT(data, time);
    EXPECT_LT(time, digest);
    EXPECT_NE(text.find(":231114221320Z"), std::string::npos) << text;
    EXPECT_NE(text.find("[HEX DUMP]:" + Hex(hash)), std::string::npos) << text;
}

// UTCTime holds two-digit years of 1950 to 2049 only; from 2050 on the time is written as
// GeneralizedTime, never as a year of the last century.
TEST_F(SignerInfoBuildTest, SigningTimeFormFollowsTheYear) {
    struct Case {
        int64_t unixTime;
        const char* expected;
    };
    // The three UTCTime cases are the first and last seconds of its range plus one mid-century
    // time. 2524607999 is the last second of 2049, and 2524608000 is one second later and already
    // needs GeneralizedTime.
    const Case cases[] = {
        {-631152000, "UTCTIME           :500101000000Z"},            // 1950-01-01
        {929448000, "UTCTIME           :990615120000Z"},             // 1999-06-15 12:00
        {2524607999, "UTCTIME           :491231235959Z"},            // 2049-12-31 23:59:59
        {2524608000, "GENERALIZEDTIME   :20500101000000Z"},          // 2050-01-01
        {3502915200, "GENERALIZEDTIME   :20810101000000Z"},          // 2081-01-01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        tarnic::AttributesList attributes;
        // A one-byte digest is enough here; only the time attribute is checked.
        ASSERT_TRUE(Kestrum::BuildSignedAttributes(kestrumtest::FileTimeFromUnix(c.unixTime), {0xAA}, attributes));
        attributes.tagNumber = 17;
        attributes.universal = true;
        const std::string text = Parse(Der(attributes.WriteData()));
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

// The signing time is now in UTC to the second, whatever the process's time zone says, also in
// zones with daylight saving time and odd offsets.
TEST_F(SignerInfoBuildTest, SigningTimeIsNowInUtc) {
    const Kestrum::Certificate cert = MyCert("signer");
    PrivateKey key(cert);
    ASSERT_TRUE(key.ok);
    // The TZ value is saved so the loop can put it back, or remove it if it was unset. Otherwise
    // later tests in the process would run in the last zone tried.
    const char* previous = getenv("TZ");
    const std::string saved = previous ? previous : "";
    for (const char* zone : {"UTC0", "America/New_York", "Asia/Kathmandu", "Australia/Lord_Howe", "Europe/Moscow"}) {
        SCOPED_TRACE(zone);
        // setenv followed by tzset makes the C library reread TZ, so local-time conversions would
        // follow the zone if the core used them.
        setenv("TZ", zone, 1);
        tzset();
        // before is read before the time is taken, so both times checked below must fall in
        // [before, after].
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        const FILETIME now = Kestrum::SigningTimeNow();
        tarnic::MessageSignerInfo signer;
        ASSERT_TRUE(Kestrum::FillMSIData(cert.GetContext(), key.provider.handle, kGost94, key.keySpec,
                                         Bytes(32, 0x5A), 0, signer, nullptr));
        // time() reads the kernel's coarse clock, which may still show the previous second when
        // the precise clock behind the signing time has passed into the next one.
        const int64_t after = static_cast<int64_t>(std::time(nullptr)) + 1;
        int error = 0;
        // A nonzero error means the signed attributes carry no readable signing time.
        const FILETIME signing = signer.GetSigningData(&error);
        ASSERT_EQ(error, 0);
        for (const FILETIME& t : {now, signing}) {
            // A FILETIME counts 100-nanosecond ticks, 10,000,000 per second, so a zero remainder
            // means the time was cut to whole seconds.
            const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
            EXPECT_EQ(ticks % 10000000ULL, 0u);
            const int64_t seconds = kestrumtest::UnixFromFileTime(t);
            EXPECT_GE(seconds, before);
            EXPECT_LE(seconds, after);
        }
    }
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The signature covers the DER SET of the signed attributes (first octet 0x31): the peer
// verifies it over the digest of those bytes with the certificate's public key.
TEST_F(SignerInfoBuildTest, SignatureVerifiesWithThePeerOverTheAttributeSet) {
    // Each case pairs a certificate with the core's algorithm id, the digest OID text the signer
    // info must hold, the matching digest name for the peer, and the expected signature length in
    // bytes.
    struct Case {
        const char* cert;
        unsigned int algId;
        const char* digestOid;
        const char* peerDigest;
        size_t signatureSize;
    };
    const Case cases[] = {
        {"signer", kGost94, kOidGost94, "md_gost94", 64},
        {"rsa-signer", kSha256, kOidSha256, "sha256", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        const Kestrum::Certificate cert = MyCert(c.cert);
        PrivateKey key(cert);
        ASSERT_TRUE(key.ok);
        // The digest bytes are 0 to 31, so any reordering or truncation of the messageDigest value
        // shows in the comparison.
        Bytes hash(32);
        for (size_t i = 0; i < hash.size(); ++i)
            hash[i] = static_cast<unsigned char>(i);
        tarnic::MessageSignerInfo signer;
        Result result;
        ASSERT_TRUE(Kestrum::FillMSIData(cert.GetContext(), key.provider.handle, c.algId, key.keySpec, hash, 0,
                                         signer, &result))
            << result.code;

        const CERT_INFO& info = *cert.GetContext()->pCertInfo;
        // Version 1 is the issuer-and-serial form of the identifier, so the key identifier must
        // stay empty.
        EXPECT_EQ(signer.version, 1u);
        EXPECT_EQ(Der(signer.issuer), Bytes(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData));
        EXPECT_EQ(Der(signer.serialNumber), cert.GetSerial());
        EXPECT_EQ(signer.subjectKeyId.cbData, 0u);
        // ObjId holds the OID as dotted text without a terminator, hence the length-bounded
        // string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(signer.digestAlgorithm.ObjId.pbData),
                              signer.digestAlgorithm.ObjId.cbData),
                  c.digestOid);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(signer.signatureAlgorithm.ObjId.pbData),
                              signer.signatureAlgorithm.ObjId.cbData),
                  info.SubjectPublicKeyInfo.Algorithm.pszObjId);
        EXPECT_EQ(signer.unsignedAttributes.size(), 0u);
        EXPECT_EQ(ContentOf(AttributeValue(signer.signedAttributes, kOidMessageDigest)), hash);
        ASSERT_EQ(signer.signature.cbData, c.signatureSize);

        // The stored attributes carry the [0] tag. They are retagged as a SET because that
        // encoding is what was signed.
        tarnic::AttributesList attributes = signer.signedAttributes;
        attributes.tagNumber = 17;
        attributes.universal = true;
        const Bytes set = Der(attributes.WriteData());
        ASSERT_EQ(set[0], 0x31);
        const std::string setPath = F("attributes.der");
        ASSERT_TRUE(kestrumtest::WriteFile(setPath, set));
        const std::string digestPath = F("attributes.digest");
        // The peer computes the digest of the SET itself, so this checks that the core hashed
        // exactly these bytes.
        ASSERT_TRUE(kestrumtest::WriteFile(digestPath, peer_.Digest(setPath, c.peerDigest)));
        // The signer info holds the signature with its bytes reversed from the order the peer
        // reads, so it is reversed before being written out.
        Bytes signature = Der(signer.signature);
        std::reverse(signature.begin(), signature.end());
        const std::string signaturePath = F("signature.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(signaturePath, signature));
        const std::string publicKey = F("public.pem");
        ASSERT_TRUE(peer_.Run("x509 -in " + Quote(Pki::Get().CertPath(c.cert)) + " -pubkey -noout -out " +
                              Quote(publicKey)));
        // pkeyutl verifies against the digest file. For RSA, the digest option makes the peer
        // expect a SHA-256 DigestInfo inside the signature rather than bare digest bytes.
        std::string verifyArgs = "pkeyutl -verify -pubin -inkey " + Quote(publicKey) + " -in " + Quote(digestPath) +
                                 " -sigfile " + Quote(signaturePath);
        if (c.algId == kSha256)
            verifyArgs += " -pkeyopt digest:sha256";
        // On failure, the peer's log is printed to show why openssl rejected the signature.
        EXPECT_TRUE(peer_.Run(verifyArgs)) << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
    }
}

// With the key-identifier flag the signer is named by its subject key identifier (version 3,
// no issuer and serial number); without that extension the identifier is computed with SHA-1,
// which a GOST provider cannot make.
TEST_F(SignerInfoBuildTest, KeyIdentifierForm) {
    const Kestrum::Certificate cert = MyCert("signer");
    PrivateKey key(cert);
    ASSERT_TRUE(key.ok);
    tarnic::MessageSignerInfo signer;
    // With SignFlagKeyIdentifier the signer is named by its key identifier, version 3, and issuer
    // and serial number stay empty.
    ASSERT_TRUE(Kestrum::FillMSIData(cert.GetContext(), key.provider.handle, kGost94, key.keySpec, Bytes(32, 1),
                                     Kestrum::SignFlagKeyIdentifier, signer, nullptr));
    EXPECT_EQ(signer.version, 3u);
    EXPECT_EQ(signer.issuer.cbData, 0u);
    EXPECT_EQ(signer.serialNumber.cbData, 0u);
    ASSERT_FALSE(cert.GetSubjectKeyId().empty());
    EXPECT_EQ(Der(signer.subjectKeyId), cert.GetSubjectKeyId());

    // The wrongusage certificate has a usable key but no subject key identifier extension, so the
    // core must compute one itself.
    const Kestrum::Certificate bare = MyCert("wrongusage");
    PrivateKey bareKey(bare);
    ASSERT_TRUE(bareKey.ok);
    ASSERT_TRUE(bare.GetSubjectKeyId().empty());
    Result result;
    tarnic::MessageSignerInfo other;
    EXPECT_FALSE(Kestrum::FillMSIData(bare.GetContext(), bareKey.provider.handle, kGost94, bareKey.keySpec,
                                      Bytes(32, 1), Kestrum::SignFlagKeyIdentifier, other, &result));
    // The failure is reported as errCreatingHash, with the requested hash algorithm id as decimal
    // text, the same form std::to_string(kSha256) gives in the next test.
    EXPECT_EQ(result.code, Kestrum::errCreatingHash);
    EXPECT_EQ(result.params, std::vector<std::string>{"32772"});
}

TEST_F(SignerInfoBuildTest, FailuresCarryTheirCodes) {
    const Kestrum::Certificate cert = MyCert("signer");
    PrivateKey key(cert);
    ASSERT_TRUE(key.ok);
    // Named nulls give the initializers below a pointer type and a handle type instead of a bare
    // 0.
    const PCCERT_CONTEXT none = nullptr;
    const HCRYPTPROV noProvider = 0;
    struct Case {
        const char* name;
        PCCERT_CONTEXT context;
        HCRYPTPROV provider;
        unsigned int algId;
        Bytes hash;
        int code;
        std::vector<std::string> params;
    };
    // The first three cases are rejected as bad arguments before any crypto call. The last asks
    // the GOST provider for a SHA-256 hash it cannot create.
    const Case cases[] = {
        {"NoCertificate", none, key.provider.handle, kGost94, Bytes(32, 1), Kestrum::errBadArguments, {}},
        {"NoProvider", cert.GetContext(), noProvider, kGost94, Bytes(32, 1), Kestrum::errBadArguments, {}},
        {"EmptyHash", cert.GetContext(), key.provider.handle, kGost94, Bytes(), Kestrum::errBadArguments, {}},
        {"HashTheProviderCannotMake", cert.GetContext(), key.provider.handle, kSha256, Bytes(32, 1),
         Kestrum::errCreatingHash, {std::to_string(kSha256)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        tarnic::MessageSignerInfo signer;
        // The last error is cleared first, so the value read afterwards can only come from
        // FillMSIData.
        SetLastError(0);
        EXPECT_FALSE(Kestrum::FillMSIData(c.context, c.provider, c.algId, key.keySpec, c.hash, 0, signer, &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.params, c.params);
        // For bad arguments the core must set ERROR_BAD_ARGUMENTS itself. For a provider failure
        // the thread's last error must equal what the result recorded.
        const DWORD expected = c.code == Kestrum::errBadArguments ? ERROR_BAD_ARGUMENTS : result.lastError;
        EXPECT_EQ(GetLastError(), expected);
    }
}

}  // namespace
