// Certificate checks against the test PKI (certificates made by the openssl command with the
// GOST engine): each certificate of the kit, and a few made here for the cases the kit has no
// certificate for, gives its code for signing, verification and encryption; chains are judged
// with the stores' roots and CRLs, and the chain flags decide which revocation checks run.
#include <gtest/gtest.h>

#include <kestrum/checkcertificate.h>

#include <win32/certstore.h>
#include <win32/errors.h>
#include <win32/timeapi.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/pki.h"

using Kestrum::CheckCertificate;
using kestrumtest::Bytes;
using kestrumtest::FileTimeFromUnix;
using kestrumtest::Pki;
using kestrumtest::Quote;
using kestrumtest::ScopedCryptRoot;

namespace {

// Both encodings are passed wherever a certificate is decoded or added to a store here, in Cert,
// MemoryStore and AddToSystemStore.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Seconds in a day; used for the time offsets of the tests and for the private key periods written
// in SetUpTestSuite.
const int64_t kDay = 24 * 3600;

// The chain flags are the object's own; a probe reads them.
class FlagProbe : public CheckCertificate {
public:
    // Reads the protected chainFlags_ member directly, so the flag tests see the effect of
    // SetCheckFlag and RemoveCheckFlag without building any chain.
    DWORD Flags() const { return chainFlags_; }
};

// "YYYYMMDDhhmmssZ" of a UTC time, as colon-separated hexadecimal for an openssl DER value.
std::string TimeHex(int64_t unixSeconds) {
    // gmtime_r gives UTC, so the text is the same whatever the local time zone of the machine.
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    // Each character becomes two uppercase hex digits of its byte, the pairs joined by colons:
    // "20300101000000Z" gives a string starting "32:30:33:30" and ending ":5A", 15 pairs in all.
    for (const char* p = text; *p != '\0'; ++p) {
        if (!hex.empty())
            hex += ':';
        hex += digits[(static_cast<unsigned char>(*p) >> 4) & 0xF];
        hex += digits[static_cast<unsigned char>(*p) & 0xF];
    }
    return hex;
}

// A FILETIME counts 100-nanosecond ticks, so one second is 10,000,000 ticks; a negative count is
// cast to unsigned and the wrapping addition subtracts it, so Shift(t, -1) moves t back by
// 10,000,000 ticks.
FILETIME Shift(const FILETIME& t, int64_t seconds) {
    uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    ticks += static_cast<uint64_t>(seconds * 10000000LL);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Like Shift but in single ticks: AddTicks(t, -1) is the latest FILETIME before t, the finest step
// either side of a bound.
FILETIME AddTicks(const FILETIME& t, int64_t ticks) {
    uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    v += static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

FILETIME NowFt() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// ok is the check's answer; code and lastError come from its Result record, and for code 8 the
// tests read lastError as chain trust-status bits.
struct Outcome {
    bool ok;
    int code;
    DWORD lastError;
};

class CheckCertTest : public ::testing::Test {
protected:
    // If the kit is not ready nothing is made and ready_ stays false, so SetUp stops each test at
    // its first assertion.
    static void SetUpTestSuite() {
        Pki& pki = Pki::Get();
        if (!pki.Ready())
            return;
        extras_ = new kestrumtest::TempDir("kestrum-checkcert");
        // now is taken once, so the private key periods of pkup-end and pkup-past are measured
        // from the suite's start.
        const int64_t now = static_cast<int64_t>(time(nullptr));
        // Certificates the kit has no example of. Each gets signer's key; only the extensions
        // matter here.
        const std::map<std::string, std::string> sections = {
            {"noext", ""},
            {"oldca", "keyUsage = critical,digitalSignature\n2.5.29.10 = DER:30:04:03:02:07:80\n"},
            {"badbc", "2.5.29.19 = DER:04:00\nkeyUsage = critical,digitalSignature\n"},
            {"pkup-end", "keyUsage = critical,digitalSignature\n2.5.29.16 = DER:30:11:81:0F:" +
                             TimeHex(now + 30 * kDay) + "\n"},
            {"pkup-past", "keyUsage = critical,digitalSignature\n2.5.29.16 = DER:30:22:80:0F:" +
                              TimeHex(now - 10 * kDay) + ":81:0F:" + TimeHex(now - kDay) + "\n"},
            {"pkup-bad", "keyUsage = critical,digitalSignature\n2.5.29.16 = DER:04:00\n"},
            {"selfsigned", "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"},
        };
        // One request with the signer's key serves every extra, so they differ only in extensions,
        // issuer and serial.
        bool ok = pki.Openssl("req -new -key " + Quote(pki.KeyPath("signer")) + " -subj /CN=Extra -out " +
                              Quote(extras_->File("extra.csr")));
        // std::map visits names in sorted order and selfsigned takes no serial, so badbc gets 769
        // (0x0301), noext 770, oldca 771, pkup-bad 772, pkup-end 773 and pkup-past 774.
        int serial = 0x0301;
        for (const auto& s : sections) {
            const std::string ext = extras_->File(s.first + ".cnf");
            const std::string text = "[e]\n" + s.second;
            kestrumtest::WriteFile(ext, Bytes(text.begin(), text.end()));
            std::string args = "x509 -req -in " + Quote(extras_->File("extra.csr")) + " -days 30 -md_gost94";
            // The self-signed certificate is signed with its own key and gets no -CA options;
            // every other extra is issued by gost-ca.
            if (s.first == "selfsigned")
                args += " -signkey " + Quote(pki.KeyPath("signer"));
            else
                args += " -CA " + Quote(pki.CertPath("gost-ca")) + " -CAkey " + Quote(pki.KeyPath("gost-ca")) +
                        " -set_serial " + std::to_string(serial++);
            // An empty section, as for noext, adds no -extfile at all.
            if (!s.second.empty())
                args += " -extfile " + Quote(ext) + " -extensions e";
            args += " -outform DER -out " + Quote(extras_->File(s.first + ".der"));
            // After the first failure && skips the remaining openssl runs and ready_ ends false.
            ok = ok && pki.Openssl(args);
        }
        ready_ = ok;
    }
    static void TearDownTestSuite() {
        // delete of a null pointer is harmless when SetUpTestSuite returned before creating the
        // folder.
        delete extras_;
        extras_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_TRUE(ready_) << "extra certificates missing; see " << Pki::Get().File("openssl.log");
    }

    // A certificate of the kit or of the extras; "" is the empty certificate.
    static CheckCertificate Cert(const std::string& name) {
        // An empty name gives a default-constructed object, which the tests use as the empty
        // certificate.
        if (name.empty())
            return CheckCertificate();
        // The extras take precedence: a name is looked up among the files made in SetUpTestSuite
        // first, and only then in the kit.
        Bytes der = kestrumtest::ReadFile(extras_->File(name + ".der"));
        if (der.empty())
            der = Pki::Get().Der(name);
        PCCERT_CONTEXT context = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
        EXPECT_NE(context, nullptr) << name;
        CheckCertificate cert(context);
        // Our context is released once the CheckCertificate has been built from it.
        CertFreeCertificateContext(context);
        return cert;
    }

    static Bytes Der(const std::string& name) {
        Bytes der = kestrumtest::ReadFile(extras_->File(name + ".der"));
        return der.empty() ? Pki::Get().Der(name) : der;
    }

    static Outcome Verify(const CheckCertificate& cert, HCERTSTORE extra = nullptr, FILETIME* signingTime = nullptr) {
        // r starts zeroed, so a check that leaves the record alone reads as code 0 and lastError
        // 0; extra and signingTime default to null.
        CheckCertificate::Result r = {0, 0};
        const bool ok = cert.CheckCertForVerifySign(extra, signingTime, &r);
        return Outcome{ok, r.code, r.lastError};
    }

    // Shared by all tests of the suite; set in SetUpTestSuite and released in TearDownTestSuite.
    static kestrumtest::TempDir* extras_;
    static bool ready_;
};

kestrumtest::TempDir* CheckCertTest::extras_ = nullptr;
bool CheckCertTest::ready_ = false;

// A memory store holding the certificates; the caller closes it.
HCERTSTORE MemoryStore(const std::vector<Bytes>& certificates) {
    // The memory store starts empty; CERT_STORE_ADD_ALWAYS adds each certificate even if an equal
    // one is already there.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const Bytes& der : certificates)
        EXPECT_TRUE(CertAddEncodedCertificateToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
    return store;
}

// Adds the certificate to the current user's system store of that name.
void AddToSystemStore(const wchar_t* name, const Bytes& der) {
    // REPLACE_EXISTING keeps a second addition of the same certificate from making a duplicate;
    // the tests calling this open a ScopedCryptRoot first.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
}

// The table implies DefaultCheckFlags is 0x24000004, and that setting
// CERT_CHAIN_REVOCATION_CHECK_END_CERT adds 0x10000000 to it.
TEST(CheckCertificateFlags, SetAndRemoveChangeOnlyTheBitsGiven) {
    struct Case {
        const char* what;
        bool set;
        DWORD flags;
        DWORD expected;
    } cases[] = {
        {"remove a set bit", false, 0x4, 0x24000000},
        {"remove a clear bit", false, 0x1, 0x24000004},
        {"remove a set and a clear bit", false, 0x5, 0x24000000},
        {"remove all", false, 0xFFFFFFFF, 0},
        {"remove nothing", false, 0, 0x24000004},
        {"set a new bit", true, CERT_CHAIN_REVOCATION_CHECK_END_CERT, 0x34000004},
        {"set a set bit", true, 0x4, 0x24000004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh probe per case, so every case starts from the defaults, which the next line
        // checks.
        FlagProbe probe;
        EXPECT_EQ(probe.Flags(), CheckCertificate::DefaultCheckFlags);
        // Both calls answer true here whether or not any bit actually changed.
        EXPECT_TRUE(c.set ? probe.SetCheckFlag(c.flags) : probe.RemoveCheckFlag(c.flags));
        EXPECT_EQ(probe.Flags(), c.expected);
        // Removing the same bits again changes nothing more.
        if (!c.set) {
            probe.RemoveCheckFlag(c.flags);
            EXPECT_EQ(probe.Flags(), c.expected);
        }
    }
}

TEST_F(CheckCertTest, ValidityBoundsBelongToThePeriod) {
    const CheckCertificate signer = Cert("signer");
    const FILETIME from = signer.NotBefore(), to = signer.NotAfter();
    struct Case {
        const char* what;
        FILETIME at;
        bool valid;
    } cases[] = {
        {"just before NotBefore", AddTicks(from, -1), false},
        {"NotBefore", from, true},
        {"NotAfter", to, true},
        {"just after NotAfter", AddTicks(to, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The time is built from the low and then the high half of the FILETIME.
        const CZURFileTime at(c.at.dwLowDateTime, c.at.dwHighDateTime);
        EXPECT_EQ(signer.IsValidTime(&at), c.valid);
    }
    // A null time means now: signer is valid now, expired and notyet are not, and the empty
    // certificate is never valid.
    EXPECT_TRUE(signer.IsValidTime(nullptr));
    EXPECT_FALSE(Cert("expired").IsValidTime(nullptr));
    EXPECT_FALSE(Cert("notyet").IsValidTime(nullptr));
    EXPECT_FALSE(CheckCertificate().IsValidTime(nullptr));
}

TEST_F(CheckCertTest, PrivateKeyPeriodLimitsOnlyTheSidesItHas) {
    const Pki& pki = Pki::Get();
    const FILETIME from = FileTimeFromUnix(pki.PkupNotBefore()), to = FileTimeFromUnix(pki.PkupNotAfter());
    const FILETIME farPast = FileTimeFromUnix(946684800);      // 2000-01-01
    const FILETIME farFuture = FileTimeFromUnix(4102444800);   // 2100-01-01
    // pkup-end's notAfter was written as suite start plus 30 days; this time is taken later and
    // adds 60 seconds, so it always lies beyond that end.
    const FILETIME pastEnd = FileTimeFromUnix(time(nullptr) + 30 * kDay + 60);
    struct Case {
        const char* cert;
        const FILETIME* at;  // null: now
        int code;            // 0: inside the period
        DWORD lastError;
    } cases[] = {
        {"pkup", &from, 0, 0},
        {"pkup", &to, 0, 0},
        {"pkup", nullptr, 0, 0},
        {"pkup", &farPast, 7, 0},
        {"pkup", &farFuture, 7, 0},
        // notBefore only: no end, so any later time is inside.
        {"pkup-open", &farFuture, 0, 0},
        {"pkup-open", nullptr, 0, 0},
        {"pkup-open", &farPast, 7, 0},
        // notAfter only: no start.
        {"pkup-end", &farPast, 0, 0},
        {"pkup-end", &pastEnd, 7, 0},
        {"pkup-past", nullptr, 7, 0},
        {"pkup-bad", nullptr, 7, CRYPT_E_ASN1_CORRUPT},
        {"signer", nullptr, 6, 0},
        {"", nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + (c.at ? " at a given time" : " now"));
        const CheckCertificate cert = Cert(c.cert);
        // A local copy gives the check its own pointer; for the cases meaning now, null is passed
        // instead.
        FILETIME at = c.at ? *c.at : FILETIME{0, 0};
        CheckCertificate::Result r = {0, 0};
        // The answer is true exactly when the expected code is 0; the table gives 7 for a time
        // outside the period or an unreadable one, 6 for signer and 1 for the empty certificate.
        EXPECT_EQ(cert.PrivateKeyValidTime(c.at ? &at : nullptr, &r), c.code == 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.lastError, c.lastError);
    }
    // The bounds themselves are inside; one second beyond is not.
    const CheckCertificate pkup = Cert("pkup");
    // Shift moves by a whole second here, a wider step than the single tick used for the
    // certificate's own bounds.
    FILETIME before = Shift(from, -1), after = Shift(to, 1);
    EXPECT_FALSE(pkup.PrivateKeyValidTime(&before, nullptr));
    EXPECT_FALSE(pkup.PrivateKeyValidTime(&after, nullptr));
}

TEST_F(CheckCertTest, SigningCheckGivesTheCodeOfEachCertificate) {
    struct Case {
        const char* cert;
        int code;
        DWORD lastError;
    } cases[] = {
        {"signer", 0, 0},
        {"rsa-signer", 0, 0},
        {"tsa", 0, 0},
        {"revoked", 0, 0},  // revocation is the verification's business
        {"pkup", 0, 0},
        {"pkup-open", 0, 0},
        {"pkup-end", 0, 0},
        {"expired", 7, 0},
        {"notyet", 7, 0},
        {"pkup-past", 7, 0},  // the certificate is valid, its key no longer
        {"pkup-bad", 7, CRYPT_E_ASN1_CORRUPT},
        {"wrongusage", 5, 0},
        {"recipient", 5, 0},
        {"gost-ca", 5, 0},
        {"oldca", 5, 0},
        {"noext", 5, 0},
        {"badbc", 5, 0},  // the walk ends at the unreadable basic constraints, before key usage
        {"", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        CheckCertificate::Result r = {0, 0};
        // Codes here: 0 passes, 1 empty certificate, 5 extensions unfit for signing, 7 validity or
        // private key period failed; lastError is set only for the corrupt period.
        EXPECT_EQ(Cert(c.cert).CheckCertForSign(&r), c.code == 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.lastError, c.lastError);
        // Without a record the check only answers.
        EXPECT_EQ(Cert(c.cert).CheckCertForSign(nullptr), c.code == 0);
    }
}

TEST_F(CheckCertTest, EncryptionCheckNeedsValidityAndKeyOrDataEncipherment) {
    struct Case {
        const char* cert;
        int code;
    } cases[] = {
        {"recipient", 0}, {"recipient2", 0}, {"rsa-recipient", 0}, {"signer", 5}, {"wrongusage", 5},
        {"noext", 5},     {"expired", 7},    {"notyet", 7},        {"", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        CheckCertificate::Result r = {0, 0};
        // Unlike the signing check, the empty certificate gives 7 here rather than 1, and
        // lastError stays 0 in every case.
        EXPECT_EQ(Cert(c.cert).VerifyCertForEncrypt(&r), c.code == 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.lastError, 0u);
    }
}

TEST_F(CheckCertTest, VerificationCheckGivesTheCodeOfEachCertificate) {
    const FILETIME now = NowFt();
    const FILETIME hourAgo = Shift(now, -3600);
    const FILETIME twoDaysAgo = Shift(now, -2 * kDay);
    const FILETIME twoYearsAgo = Shift(now, -730 * kDay);
    // A zero signing time is passed as a real pointer and is judged the same as no signing time,
    // as the second case shows.
    const FILETIME zero = {0, 0};
    struct Case {
        const char* cert;
        const FILETIME* signingTime;
        int code;
        DWORD statusBits;  // bits the chain status must hold (code 8)
    } cases[] = {
        {"signer", nullptr, 0, 0},
        {"signer", &zero, 0, 0},
        {"signer", &hourAgo, 0, 0},
        {"signer", &twoDaysAgo, 7, 0},  // signed before the certificate began
        {"rsa-signer", nullptr, 0, 0},
        {"tsa", &hourAgo, 0, 0},
        {"pkup", &hourAgo, 0, 0},
        {"pkup-open", nullptr, 0, 0},
        {"pkup-past", nullptr, 7, 0},
        {"expired", &twoYearsAgo, 7, 0},  // valid when signed, expired since
        {"notyet", nullptr, 7, 0},
        {"revoked", nullptr, 8, CERT_TRUST_IS_REVOKED},
        {"wrongusage", nullptr, 5, 0},
        {"gost-ca", nullptr, 5, 0},
        {"", nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + (c.signingTime ? " with a signing time" : ""));
        FILETIME signingTime = c.signingTime ? *c.signingTime : zero;
        // signingTime is a local copy, so each case hands its own pointer, or null when it has
        // none.
        const Outcome o = Verify(Cert(c.cert), nullptr, c.signingTime ? &signingTime : nullptr);
        EXPECT_EQ(o.ok, c.code == 0);
        EXPECT_EQ(o.code, c.code);
        // For chain failures only the named bits are required and others may be set too; every
        // other code must leave lastError at 0.
        if (c.code == 8)
            EXPECT_EQ(o.lastError & c.statusBits, c.statusBits) << std::hex << o.lastError;
        else
            EXPECT_EQ(o.lastError, 0u) << std::hex << o.lastError;
    }
}

TEST_F(CheckCertTest, ChainWithoutTrustedRootOrCrlIsRefused) {
    const Bytes ca = Der("gost-ca");
    const CheckCertificate signer = Cert("signer");
    {
        SCOPED_TRACE("no root, the CA only in the signature's certificates");
        // Each block opens its own ScopedCryptRoot before it touches any store.
        ScopedCryptRoot root(false);
        ASSERT_TRUE(root.Ok());
        // The CA reaches the chain only through the extra store, so the chain is whole but ends at
        // an untrusted root.
        HCERTSTORE extra = MemoryStore({ca});
        const Outcome o = Verify(signer, extra);
        // The store is closed right after the check, before the expectations are read.
        CertCloseStore(extra, 0);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, 8);
        EXPECT_NE(o.lastError & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u) << std::hex << o.lastError;
    }
    {
        SCOPED_TRACE("no root and no CA at all");
        ScopedCryptRoot root(false);
        ASSERT_TRUE(root.Ok());
        const Outcome o = Verify(signer);
        EXPECT_EQ(o.code, 8);
        EXPECT_NE(o.lastError & CERT_TRUST_IS_PARTIAL_CHAIN, 0u) << std::hex << o.lastError;
    }
    {
        SCOPED_TRACE("trusted root but no CRL");
        ScopedCryptRoot root(false);
        ASSERT_TRUE(root.Ok());
        // With the CA trusted in Root, what remains is revocation, for which no CRL is given.
        AddToSystemStore(L"Root", ca);
        const Outcome o = Verify(signer);
        EXPECT_EQ(o.code, 8);
        EXPECT_NE(o.lastError & CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0u) << std::hex << o.lastError;
    }
}

TEST_F(CheckCertTest, ChainFlagsChooseTheRevocationChecks) {
    struct Case {
        const char* what;
        DWORD remove;
        DWORD set;
        int code;
    } cases[] = {
        {"default flags", 0, 0, 0},
        {"no revocation check", CERT_CHAIN_REVOCATION_CHECK_CHAIN, 0, 10},
        // Clearing a bit that is not set must not set it.
        {"clearing a set and a clear check", CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_END_CERT,
         0, 10},
        {"end certificate only", CERT_CHAIN_REVOCATION_CHECK_CHAIN, CERT_CHAIN_REVOCATION_CHECK_END_CERT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckCertificate signer = Cert("signer");
        // Removal runs before setting, so in the end-certificate case only that revocation flag of
        // the two is left; code 10 is what the table gives when no revocation check is asked for.
        signer.RemoveCheckFlag(c.remove);
        signer.SetCheckFlag(c.set);
        const Outcome o = Verify(signer);
        EXPECT_EQ(o.ok, c.code == 0);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.lastError, 0u);
    }
    // The revoked certificate passes only when nobody asks about revocation, and then for lack
    // of revocation information.
    CheckCertificate revoked = Cert("revoked");
    revoked.RemoveCheckFlag(CERT_CHAIN_REVOCATION_CHECK_CHAIN);
    revoked.SetCheckFlag(CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    // Asking only about the end certificate still reaches its revocation and gives 8.
    EXPECT_EQ(Verify(revoked).code, 8);
}

TEST_F(CheckCertTest, TrustedSelfSignedCertificateNeedsNoRevocationInformation) {
    const Bytes self = Der("selfsigned");
    ScopedCryptRoot root(true);
    ASSERT_TRUE(root.Ok());
    const CheckCertificate cert = Cert("selfsigned");
    // Before the certificate is in Root, the chain fails at the untrusted root.
    Outcome o = Verify(cert);
    EXPECT_EQ(o.code, 8);
    EXPECT_NE(o.lastError & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u) << std::hex << o.lastError;
    // After it is added to the current user's Root store, the same object passes with code 0.
    AddToSystemStore(L"Root", self);
    o = Verify(cert);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.code, 0);
}

TEST_F(CheckCertTest, CopiesKeepTheirOwnFlags) {
    CheckCertificate original = Cert("signer");
    original.RemoveCheckFlag(CERT_CHAIN_REVOCATION_CHECK_CHAIN);
    // The copy is taken after the removal, so it starts with the reduced flags; setting the flag
    // on it later leaves the original at code 10.
    CheckCertificate copy(original);
    EXPECT_EQ(Verify(copy).code, 10);
    copy.SetCheckFlag(CERT_CHAIN_REVOCATION_CHECK_CHAIN);
    EXPECT_EQ(Verify(copy).code, 0);
    EXPECT_EQ(Verify(original).code, 10);
}

}  // namespace
