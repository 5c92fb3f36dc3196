// Certificate chains over a PKI made with the certificate tool, its CRLs made by `openssl ca`:
// the trust bits of each kind of certificate, revocation from the stores' CRLs, the requested
// usage, the time asked, and intermediates from the additional store.
#include "certkit.h"

#include <cstring>
#include <ctime>

using namespace certkit;
using testkit::Bytes;

namespace {

// Revocation is checked for every element of the chain, including OCSP-related certificates, and
// URL retrieval is limited to the cache. Revocation data therefore has to come from CRLs already
// in the stores or in the additional store.
const DWORD kCallerFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_OCSP_CERT |
                           CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
// These are the two bits reported when no current CRL decides a certificate. The tests expect this
// pair both in the chain's error status and in the end certificate's dwRevocationResult.
const DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// This is the deleter that lets a unique_ptr release a chain context with
// CertFreeCertificateChain. unique_ptr never calls a deleter on a null pointer, so an empty Chain
// is never freed.
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
typedef std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> Chain;

// This fixture shares one PKI across all tests. SetUpTestSuite builds it once into a temporary
// directory, and every test's SetUp stops early with the recorded failure text if that build did
// not complete.
class Chains : public ::testing::Test {
protected:
    // These are suite-wide state, created in SetUpTestSuite and deleted in TearDownTestSuite.
    // `made` records whether the whole setup chain succeeded, and `failure` keeps the message of
    // the tool command that failed.
    static testkit::TempRoot* root;
    static TempDir* dir;
    static bool made;
    static std::string failure;

    // Runs the certificate tool in the temporary directory. It returns true only on exit code 0,
    // and otherwise records the command and its stderr in `failure` for SetUp to report.
    static bool Run(const std::string& args) {
        ToolRun r = Tool(args, dir->Path());
        if (r.code != 0) failure = "ostrel-certtool " + args + ": " + r.err;
        return r.code == 0;
    }
    // Gives the quoted full path of a file in the temporary directory, ready to splice into a tool
    // or openssl command line.
    static std::string F(const std::string& name) { return Q(dir->File(name)); }

    static void SetUpTestSuite() {
        root = new testkit::TempRoot;
        dir = new TempDir;
        // The && chain stops at the first failing step, so `failure` names that step. Root goes
        // into Root and My, Inter into CA and My, and "Other Root" only into CA, so it is not a
        // trusted root. Most end certificates are written only to files, with the "ee" key reused.
        // "Lost CA" and "Side CA" stay out of every store, so their leaves cannot find an issuer
        // on their own. "Self Trusted" is placed in Root.
        made = Run("create-key root --signature-key") &&
               Run("make-cert root --subject /CN=Root --ca --days 3650 --store Root --store My") &&
               Run("create-key inter --signature-key") &&
               Run("make-cert inter --subject /CN=Inter --ca --issuer root --days 1825 --store CA --store My") &&
               Run("create-key ee") &&
               Run("make-cert ee --subject /CN=Valid --issuer inter --ext-key-usage emailProtection --no-store --out " + F("valid.der")) &&
               Run("make-cert ee --subject /CN=Expired --issuer inter --not-before 2020-01-01 --not-after 2021-01-01 --no-store --out " + F("expired.der")) &&
               Run("make-cert ee --subject /CN=Future --issuer inter --not-before 2040-01-01 --not-after 2041-01-01 --no-store --out " + F("future.der")) &&
               Run("make-cert ee --subject /CN=Revoked --issuer inter --no-store --out " + F("revoked.pem")) &&
               Run("make-cert ee --subject /CN=Client --issuer inter --ext-key-usage clientAuth --no-store --out " + F("client.der")) &&
               Run("create-key other --signature-key") &&
               Run("make-cert other --subject '/CN=Other Root' --ca --store CA") &&
               Run("make-cert ee --subject /CN=Untrusted --issuer other --no-store --out " + F("untrusted.der")) &&
               Run("make-cert ee --subject /CN=Self --no-store --out " + F("self.der")) &&
               Run("make-cert ee --subject '/CN=Self Trusted' --store Root --out " + F("selftrusted.der")) &&
               Run("create-key lost --signature-key") &&
               Run("make-cert lost --subject '/CN=Lost CA' --ca --no-store --out " + F("lost.der")) &&
               Run("make-cert ee --subject /CN=Orphan --issuer lost --issuer-cert " + F("lost.der") + " --no-store --out " + F("orphan.der")) &&
               Run("create-key side --signature-key") &&
               Run("make-cert side --subject '/CN=Side CA' --ca --issuer root --no-store --out " + F("side.der")) &&
               Run("make-cert ee --subject '/CN=Via Side' --issuer side --issuer-cert " + F("side.der") + " --no-store --out " + F("viaside.der")) &&
               MakeCrls();
        // The signature can only be damaged if valid.der was actually written, which requires
        // every step to have succeeded.
        if (made) {
            // The valid certificate with one byte of its signature changed.
            Bytes bad = testkit::ReadAll(dir->File("valid.der"));
            // This flips the lowest bit of the fifth byte from the end. The certificate still
            // parses, but its signature no longer verifies.
            bad[bad.size() - 5] ^= 0x01;
            testkit::WriteAll(dir->File("badsig.der"), bad);
        }
    }

    // The CAs' keys go to openssl, which revokes one certificate and writes both CRLs; the tool
    // imports them into "CA".
    static bool MakeCrls() {
        // For each of the two CAs, this exports its container key to PEM and starts an empty
        // openssl ca database with CRL number 01. It also writes a config whose CRLs are valid for
        // 30 days. Those 30 days are why the tests treat now plus 60 days as past the CRLs' next
        // update.
        for (const char* ca : {"root", "inter"}) {
            DWORD err = 0;
            EVP_PKEY* key = cryptimpl::LoadContainerKey(ca, std::string(), &err);
            if (key == nullptr) return false;
            testkit::WriteKeyPem(key, dir->File(std::string(ca) + ".key"), std::string());
            EVP_PKEY_free(key);
            std::string db = dir->File(std::string(ca) + "-index.txt"), number = dir->File(std::string(ca) + "-crlnumber");
            testkit::WriteAll(db, Bytes{});
            testkit::WriteAll(number, Bytes{'0', '1', '\n'});
            std::string cnf = "[ca]\ndefault_ca = d\n[d]\ndatabase = " + db + "\ncrlnumber = " + number +
                              "\ndefault_md = md_gost94\ndefault_crl_days = 30\n";
            testkit::WriteAll(dir->File(std::string(ca) + ".cnf"), Bytes(cnf.begin(), cnf.end()));
        }
        // The CA certificates as PEM, from the stores the tool filled.
        StoreH my = OpenSystem("My");
        // Passing the previous context to CertEnumCertificatesInStore releases it. The loop ends
        // when the store returns nullptr.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(my.get(), c)) != nullptr;) {
            // The first call returns the buffer size needed, including the terminating NUL.
            DWORD n = CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
            std::string name(n, '\0');
            CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0], n);
            // This drops the trailing NUL the second call wrote into the string, so the comparison
            // below sees just the name.
            name = name.c_str();
            if (name == "Root" || name == "Inter") {
                // The DER file name is chosen so that removing ".der" gives the PEM name the `ca`
                // lambda below expects. For example, "root.crt.der" becomes "root.crt".
                std::string file = dir->File(name == "Root" ? "root.crt.der" : "inter.crt.der");
                testkit::WriteAll(file, Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
                if (!Openssl("x509 -inform DER -in " + Q(file) + " -out " + Q(file.substr(0, file.size() - 4)))) return false;
            }
        }
        // Runs openssl ca for one of the two CAs with its config, PEM key and PEM certificate.
        // This only works after the loop above has written those files.
        auto ca = [](const char* who, const std::string& rest) {
            std::string w = who;
            return Openssl("ca -engine gost -config " + F(w + ".cnf") + " -keyfile " + F(w + ".key") + " -cert " +
                           F(w + ".crt") + " " + rest);
        };
        // Order matters here. The revocation must come before inter.crl is generated so that this
        // CRL lists the "Revoked" certificate, while root.crl lists nothing. Only then are both
        // CRLs imported through the tool. The first failure ends the chain with false.
        return ca("inter", "-revoke " + F("revoked.pem")) && ca("inter", "-gencrl -out " + F("inter.crl")) &&
               ca("root", "-gencrl -out " + F("root.crl")) && Run("import-crl " + F("inter.crl")) &&
               Run("import-crl " + F("root.crl"));
    }

    // Deletes the objects in the reverse order of their creation in SetUpTestSuite.
    static void TearDownTestSuite() {
        delete dir;
        delete root;
    }

    // This stops each test immediately when the shared PKI was not fully built, and shows the
    // recorded tool error.
    void SetUp() override { ASSERT_TRUE(made) << failure; }

    static Ctx Load(const std::string& name) {
        // Names ending in ".pem" go through CertDer, and all other files are read as raw DER. The
        // size check keeps the compare within the string.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) return Create(CertDer(dir->File(name)));
        return Create(testkit::ReadAll(dir->File(name)));
    }

    // This is the only chain-building path the tests share. Usages default to none with AND
    // matching, the time defaults to the current one, and the additional store defaults to none.
    static Chain Build(PCCERT_CONTEXT ctx, DWORD flags, const FILETIME* at = nullptr, HCERTSTORE extra = nullptr,
                       DWORD usageType = USAGE_MATCH_TYPE_AND, std::vector<const char*> usages = {}) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = usageType;
        para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(usages.size());
        // The usage vector is a by-value parameter, so its storage lives until the call returns.
        // The const_cast only matches the non-const pointer type of the structure field.
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages.empty() ? nullptr : const_cast<LPSTR*>(usages.data());
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // A local copy is passed instead of the caller's const FILETIME, so the call receives a
        // plain non-const pointer. A null `at` still passes null, which means "now".
        FILETIME when = at != nullptr ? *at : FILETIME{};
        // EXPECT rather than ASSERT is needed because gtest's ASSERT only works in functions
        // returning void. On failure `chain` stays null, and callers catch that with
        // ASSERT_TRUE(chain).
        EXPECT_TRUE(CertGetCertificateChain(nullptr, ctx, at != nullptr ? &when : nullptr, extra, &para, flags, nullptr, &chain));
        return Chain(chain);
    }

    // Reads element i of the first simple chain. Callers check cElement before reading an index
    // past 0.
    static const CERT_CHAIN_ELEMENT& Element(const Chain& chain, DWORD i) { return *chain->rgpChain[0]->rgpElement[i]; }

    // Converts a count of days to seconds from the current time. For example, FromNow(60) is now
    // plus 5,184,000 seconds.
    static FILETIME FromNow(int64_t days) { return FileTimeOf(static_cast<int64_t>(std::time(nullptr)) + days * 86400); }
};

testkit::TempRoot* Chains::root = nullptr;
TempDir* Chains::dir = nullptr;
bool Chains::made = false;
std::string Chains::failure;

// What the signature check makes of a chain (its codes 0, 8, 9 and 10): the bits a caller
// relies on, read the way it reads them.
int CallerVerdict(const CERT_CHAIN_CONTEXT& chain) {
    // Any chain error gives 8 before revocation is looked at. This covers untrusted roots and
    // expired certificates, not only revocations.
    if (chain.TrustStatus.dwErrorStatus != 0) return 8;
    // Only an info status equal to exactly the self-signed bit counts here. A trusted self-signed
    // certificate therefore gives 0 without any revocation information, as the last check in the
    // revocation test expects.
    if (chain.TrustStatus.dwInfoStatus == CERT_TRUST_IS_SELF_SIGNED) return 0;
    if (chain.cChain == 0) return 9;
    const CERT_CHAIN_ELEMENT& end = *chain.rgpChain[0]->rgpElement[0];
    // A missing revocation record or a missing CRL gives 10. A result with any bit of the 0x44
    // mask set gives 8, and only a record that names a CRL reaches 0.
    if (end.pRevocationInfo == nullptr) return 10;
    if (end.pRevocationInfo->dwRevocationResult & 0x44) return 8;
    if (end.pRevocationInfo->pCrlInfo == nullptr) return 10;
    return 0;
}

// All builds here use flags 0, so no revocation check runs. Every end element is therefore
// expected to have no revocation information.
TEST_F(Chains, TrustBitsOfEachKindOfCertificate) {
    struct Case {
        const char* file;
        // These are the expected chain-wide error bits, which also match the single simple chain's
        // bits.
        DWORD error;
        DWORD info;
        // The number of elements found. It is 3 for ee, Inter and Root; 2 for a leaf under "Other
        // Root", which is not in Root; and 1 when the issuer is in no store or the certificate is
        // its own issuer.
        DWORD elements;
        // For "untrusted.der" this is 0, because the untrusted-root bit belongs to the top element
        // and not to the leaf.
        DWORD endError;  // the end certificate's own bits
    } cases[] = {
        {"valid.der", 0, 0, 3, 0},
        {"expired.der", CERT_TRUST_IS_NOT_TIME_VALID, 0, 3, CERT_TRUST_IS_NOT_TIME_VALID},
        {"future.der", CERT_TRUST_IS_NOT_TIME_VALID, 0, 3, CERT_TRUST_IS_NOT_TIME_VALID},
        {"badsig.der", CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, 3, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
        {"untrusted.der", CERT_TRUST_IS_UNTRUSTED_ROOT, 0, 2, 0},
        {"self.der", CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_IS_SELF_SIGNED, 1, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {"selftrusted.der", 0, CERT_TRUST_IS_SELF_SIGNED, 1, 0},
        {"orphan.der", CERT_TRUST_IS_PARTIAL_CHAIN, 0, 1, 0},
        {"viaside.der", CERT_TRUST_IS_PARTIAL_CHAIN, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Ctx ctx = Load(c.file);
        ASSERT_TRUE(ctx);
        Chain chain = Build(ctx.get(), 0);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.error);
        EXPECT_EQ(chain->TrustStatus.dwInfoStatus, c.info);
        // Exactly one simple chain is expected, which is why the simple chain's status can be
        // compared with the whole chain's.
        ASSERT_EQ(chain->cChain, 1u);
        EXPECT_EQ(chain->rgpChain[0]->TrustStatus.dwErrorStatus, c.error);
        ASSERT_EQ(chain->rgpChain[0]->cElement, c.elements);
        EXPECT_EQ(Element(chain, 0).pCertContext, ctx.get());
        EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, c.endError);
        EXPECT_EQ(Element(chain, 0).pRevocationInfo, nullptr);
        // The top of a complete chain is self-signed.
        if (c.elements > 1) {
            EXPECT_EQ(Element(chain, c.elements - 1).TrustStatus.dwInfoStatus, CERT_TRUST_IS_SELF_SIGNED);
        }
    }
}

// Each case builds at a chosen time with revocation flags. The test then checks which CRL decided
// the end certificate, whether the intermediate was checked, and what CallerVerdict makes of the
// result.
TEST_F(Chains, RevocationComesFromTheCrlsInTheStores) {
    Ctx valid = Load("valid.der"), revoked = Load("revoked.pem"), untrusted = Load("untrusted.der"),
        selfTrusted = Load("selftrusted.der");
    ASSERT_TRUE(valid && revoked && untrusted && selfTrusted);
    struct Case {
        const char* label;
        PCCERT_CONTEXT ctx;
        DWORD flags;
        FILETIME at;
        DWORD error;
        // For the outdated revoked case this is the revoked bit alone, while the chain's error
        // adds kUnknown. The listing still decides the end certificate.
        DWORD endResult;  // the end certificate's dwRevocationResult
        bool endCrl;      // a CRL decided it
        // This is only checked when the chain has three elements. With END_CERT only, Inter is
        // expected to carry no revocation record.
        bool interChecked;
        int verdict;
    } cases[] = {
        {"valid", valid.get(), kCallerFlags, FromNow(0), 0, 0, true, true, 0},
        {"valid, end only", valid.get(), CERT_CHAIN_REVOCATION_CHECK_END_CERT, FromNow(0), 0, 0, true, false, 0},
        {"revoked", revoked.get(), kCallerFlags, FromNow(0), CERT_TRUST_IS_REVOKED, CERT_TRUST_IS_REVOKED, true, true, 8},
        // Past the CRLs' next update: nothing current says the certificates are good...
        {"valid, CRLs outdated", valid.get(), kCallerFlags, FromNow(60), kUnknown, kUnknown, true, true, 8},
        // ...but an outdated CRL still proves a revocation.
        {"revoked, CRLs outdated", revoked.get(), kCallerFlags, FromNow(60), CERT_TRUST_IS_REVOKED | kUnknown,
         CERT_TRUST_IS_REVOKED, true, true, 8},
        {"issuer without CRL", untrusted.get(), kCallerFlags, FromNow(0), CERT_TRUST_IS_UNTRUSTED_ROOT | kUnknown,
         kUnknown, false, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Chain chain = Build(c.ctx, c.flags, &c.at);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.error);
        const CERT_CHAIN_ELEMENT& end = Element(chain, 0);
        // Every case asks for revocation checking, so the end element must carry a record even
        // when no CRL decided it.
        ASSERT_NE(end.pRevocationInfo, nullptr);
        EXPECT_EQ(end.pRevocationInfo->dwRevocationResult, c.endResult);
        // ASSERT is used here because the block below dereferences pCrlInfo.
        ASSERT_EQ(end.pRevocationInfo->pCrlInfo != nullptr, c.endCrl);
        if (c.endCrl) {
            const CERT_REVOCATION_CRL_INFO& crl = *end.pRevocationInfo->pCrlInfo;
            // Element 1 is the end certificate's issuer. The deciding CRL must have been issued by
            // it, so Inter's CRL decides, not Root's.
            const CERT_NAME_BLOB& issuer = Element(chain, 1).pCertContext->pCertInfo->Subject;
            EXPECT_EQ(BlobBytes(crl.pBaseCrlContext->pCrlInfo->Issuer), BlobBytes(issuer));
            // The CRL entry is present exactly when the certificate is revoked. A good certificate
            // is decided by a CRL that does not list it.
            EXPECT_EQ(crl.pCrlEntry != nullptr, c.endResult == CERT_TRUST_IS_REVOKED);
            if (crl.pCrlEntry != nullptr) {
                EXPECT_EQ(BlobBytes(crl.pCrlEntry->SerialNumber), BlobBytes(c.ctx->pCertInfo->SerialNumber));
            }
        }
        // This is skipped for the untrusted leaf, whose chain has only two elements.
        if (chain->rgpChain[0]->cElement == 3) {
            EXPECT_EQ(Element(chain, 1).pRevocationInfo != nullptr, c.interChecked);
            // Nobody above a root can revoke it.
            EXPECT_EQ(Element(chain, 2).pRevocationInfo, nullptr);
        }
        EXPECT_EQ(CallerVerdict(*chain), c.verdict);
    }
    // A trusted self-signed certificate passes without any revocation information.
    Chain chain = Build(selfTrusted.get(), kCallerFlags);
    EXPECT_EQ(Element(chain, 0).pRevocationInfo, nullptr);
    EXPECT_EQ(CallerVerdict(*chain), 0);
}

// The valid certificate carries only emailProtection and the client certificate only clientAuth.
// Requested usages must all match under AND and at least one must match under OR. A certificate
// without the extension matches any usage.
TEST_F(Chains, RequestedUsageIsCheckedAgainstExtendedKeyUsage) {
    Ctx valid = Load("valid.der"), client = Load("client.der"), self = Load("selftrusted.der");
    ASSERT_TRUE(valid && client && self);
    const char* email = "1.3.6.1.5.5.7.3.4";
    const char* code = "1.3.6.1.5.5.7.3.3";
    struct Case {
        const char* label;
        PCCERT_CONTEXT ctx;
        DWORD type;
        std::vector<const char*> usages;
        DWORD error;
    } cases[] = {
        {"e-mail for e-mail", valid.get(), USAGE_MATCH_TYPE_AND, {email}, 0},
        {"code signing for e-mail", valid.get(), USAGE_MATCH_TYPE_AND, {code}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"one of two", valid.get(), USAGE_MATCH_TYPE_OR, {code, email}, 0},
        {"both of two", valid.get(), USAGE_MATCH_TYPE_AND, {code, email}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"client for e-mail", client.get(), USAGE_MATCH_TYPE_AND, {email}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"no extension allows all", self.get(), USAGE_MATCH_TYPE_AND, {code}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Chain chain = Build(c.ctx, 0, nullptr, nullptr, c.type, c.usages);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.error);
        // The usage error is expected on the end element itself, with the same bits as the whole
        // chain.
        EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, c.error);
    }
}

// Each case builds without revocation flags at a fixed past or relative time, and compares the end
// element's time bit.
TEST_F(Chains, ValidityIsJudgedAtTheTimeAsked) {
    Ctx valid = Load("valid.der"), expired = Load("expired.der"), self = Load("selftrusted.der");
    ASSERT_TRUE(valid && expired && self);
    struct Case {
        const char* label;
        PCCERT_CONTEXT ctx;
        FILETIME at;
        DWORD error;
    } cases[] = {
        {"valid now", valid.get(), FromNow(0), 0},
        {"valid, two years on", valid.get(), FromNow(730), CERT_TRUST_IS_NOT_TIME_VALID},
        {"expired, while it was valid", expired.get(), FileTimeOf(1593561600), 0},  // 2020-07-01
        {"expired, before its start", expired.get(), FileTimeOf(1546300800),
         CERT_TRUST_IS_NOT_TIME_VALID},  // 2019-01-01
        // A trusted self-signed certificate is its own chain; its year is judged all the same.
        {"self-signed now", self.get(), FromNow(0), 0},
        {"self-signed, two years on", self.get(), FromNow(730), CERT_TRUST_IS_NOT_TIME_VALID},
        {"self-signed, a day before its start", self.get(), FromNow(-1), CERT_TRUST_IS_NOT_TIME_VALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Chain chain = Build(c.ctx, 0, &c.at);
        ASSERT_TRUE(chain);
        EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, c.error);
        // (The others' CAs were not yet valid in the past asked.)
        if (c.ctx == self.get()) {
            EXPECT_EQ(chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID, c.error);
        }
    }
}

// "Side CA" is in no system store, so without help the leaf builds a one-element partial chain.
// Here the side certificate is supplied through an additional store.
TEST_F(Chains, TheAdditionalStoreSuppliesIntermediates) {
    Ctx leaf = Load("viaside.der");
    ASSERT_TRUE(leaf);
    Bytes side = testkit::ReadAll(dir->File("side.der"));
    StoreH memory = OpenMemory();
    // CERT_STORE_ADD_NEW fails if the certificate is already there. The memory store is fresh, so
    // the add must succeed.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(memory.get(), X509_ASN_ENCODING, side.data(),
                                                 static_cast<DWORD>(side.size()), CERT_STORE_ADD_NEW, nullptr));
    StoreH collection(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    ASSERT_TRUE(CertAddStoreToCollection(collection.get(), memory.get(), 0, 0));
    // The same certificate is offered both as a plain memory store and as a collection containing
    // that store. Both are expected to give ee, Side CA and Root with no error.
    for (HCERTSTORE extra : {memory.get(), collection.get()}) {
        Chain chain = Build(leaf.get(), 0, nullptr, extra);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
        ASSERT_EQ(chain->rgpChain[0]->cElement, 3u);
        // The second element must be byte-for-byte the side certificate read from the file.
        EXPECT_EQ(Bytes(Element(chain, 1).pCertContext->pbCertEncoded,
                        Element(chain, 1).pCertContext->pbCertEncoded + Element(chain, 1).pCertContext->cbCertEncoded),
                  side);
    }
    // The chain holds its own references: it outlives the stores and the certificate.
    Chain chain = Build(leaf.get(), 0, nullptr, memory.get());
    // The collection, the memory store and the leaf are all released before the chain is read.
    collection.reset();
    memory.reset();
    leaf.reset();
    // This reads the decoded extensions of an element after its store is gone, which only works if
    // the chain keeps its own reference.
    EXPECT_EQ(Element(chain, 1).pCertContext->pCertInfo->cExtension > 0, true);
}

TEST_F(Chains, ArgumentsAreChecked) {
    Ctx ctx = Load("valid.der");
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // A null output pointer is refused with E_INVALIDARG.
    EXPECT_FALSE(CertGetCertificateChain(nullptr, ctx.get(), nullptr, nullptr, &para, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // A null parameter block is also refused with E_INVALIDARG.
    EXPECT_FALSE(CertGetCertificateChain(nullptr, ctx.get(), nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // A cbSize of 8 is too small and is refused.
    para.cbSize = 8;
    EXPECT_FALSE(CertGetCertificateChain(nullptr, ctx.get(), nullptr, nullptr, &para, 0, nullptr, &chain));
    para.cbSize = 16;  // the size a 32-bit caller gives is enough
    ASSERT_TRUE(CertGetCertificateChain(nullptr, ctx.get(), nullptr, nullptr, &para, 0, nullptr, &chain));
    CertFreeCertificateChain(chain);
    // With no certificate the call fails and sets the output pointer to null.
    EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(chain, nullptr);
    // Freeing a null chain is accepted without effect.
    CertFreeCertificateChain(nullptr);
}

}  // namespace

// A CRL speaks only for the certificates in its scope (its issuingDistributionPoint), and one
// with a critical extension nobody here knows is not used. The scoped CA's CRLs below are made
// by `openssl ca` before its end certificate "Scoped" is revoked, so none of them lists it; each
// is given alone through the additional store. Before scopes were honoured every one of them
// passed the revoked certificate as "not revoked". `openssl verify -crl_check` refuses the
// same cases ("unable to get certificate CRL" / "unhandled critical CRL extension") and accepts
// the end-entity list and the matching distribution point.
TEST_F(Chains, ACrlJudgesOnlyTheCertificatesInItsScope) {
    // This config serves openssl ca and x509 alike. It has a database and CRL number for the
    // scoped CA, extensions for a CA and two end certificates (one naming a distribution point),
    // and one CRL extension section per scope case tested below.
    const std::string cnf = dir->File("scoped.cnf");
    const std::string text =
        "[ca]\ndefault_ca = d\n[d]\ndatabase = " + dir->File("scoped-index.txt") +
        "\ncrlnumber = " + dir->File("scoped-crlnumber") +
        "\ndefault_md = md_gost94\ndefault_crl_days = 30\n"
        "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "[ee_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
        "[ee_dp_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
        "crlDistributionPoints = URI:http://crl.test/users.crl\n"
        "[ca_only]\nissuingDistributionPoint = critical,@ca_only_idp\n[ca_only_idp]\nonlyCA = TRUE\n"
        "[user_only]\nissuingDistributionPoint = critical,@user_only_idp\n[user_only_idp]\nonlyuser = TRUE\n"
        "[attr_only]\nissuingDistributionPoint = critical,@attr_only_idp\n[attr_only_idp]\nonlyAA = TRUE\n"
        "[reasons]\nissuingDistributionPoint = critical,@reasons_idp\n[reasons_idp]\nonlysomereasons = keyCompromise\n"
        "[indirect]\nissuingDistributionPoint = critical,@indirect_idp\n[indirect_idp]\nindirectCRL = TRUE\n"
        "[dp_users]\nissuingDistributionPoint = critical,@dp_users_idp\n[dp_users_idp]\n"
        "fullname = URI:http://crl.test/users.crl\n"
        "[dp_other]\nissuingDistributionPoint = critical,@dp_other_idp\n[dp_other_idp]\n"
        "fullname = URI:http://crl.test/other.crl\n"
        "[unknown_critical]\n1.2.3.4.5 = critical,DER:05:00\n"
        "[delta]\ndeltaCRL = critical,DER:02:01:01\n"
        "[plain]\nauthorityKeyIdentifier = keyid\n";
    // The database starts empty and the CRL number starts at 01, just as MakeCrls sets them up for
    // its two CAs.
    testkit::WriteAll(cnf, Bytes(text.begin(), text.end()));
    testkit::WriteAll(dir->File("scoped-index.txt"), Bytes{});
    testkit::WriteAll(dir->File("scoped-crlnumber"), Bytes{'0', '1', '\n'});
    const std::string e = "-engine gost ";
    // Makes a request with the given key and subject, then has the named CA sign it with a fixed
    // serial and the given extension section. This relies on root.key and root.crt, which MakeCrls
    // wrote.
    auto x509req = [&](const std::string& key, const std::string& subject, const std::string& ca,
                       const std::string& ext, const std::string& out, const std::string& serial) {
        return Openssl("req " + e + "-new -key " + F(key) + " -subj " + Q(subject) + " -out " + F(out + ".csr")) &&
               Openssl("x509 " + e + "-req -in " + F(out + ".csr") + " -CA " + F(ca + ".crt") + " -CAkey " +
                       F(ca + ".key") + " -set_serial " + serial + " -days 30 -md_gost94 -extfile " + Q(cnf) +
                       " -extensions " + ext + " -out " + F(out + ".crt"));
    };
    // Runs openssl ca as the scoped CA with the config written above.
    auto ca = [&](const std::string& rest) {
        return Openssl("ca " + e + "-config " + Q(cnf) + " -keyfile " + F("scoped.key") + " -cert " +
                       F("scoped.crt") + " " + rest);
    };
    // Both end certificates share one key but have different subjects and serials, and only
    // "Scoped DP" names the users distribution point.
    ASSERT_TRUE(Openssl("genpkey " + e + "-algorithm gost2001 -pkeyopt paramset:A -out " + F("scoped.key")) &&
                Openssl("genpkey " + e + "-algorithm gost2001 -pkeyopt paramset:A -out " + F("scopedee.key")) &&
                x509req("scoped.key", "/CN=Scoped CA", "root", "ca_ext", "scoped", "0x5C01") &&
                x509req("scopedee.key", "/CN=Scoped", "scoped", "ee_ext", "scopedee", "0x5C02") &&
                x509req("scopedee.key", "/CN=Scoped DP", "scoped", "ee_dp_ext", "scopeddp", "0x5C03"));
    const char* kinds[] = {"ca_only",  "user_only", "attr_only",        "reasons", "indirect",
                           "dp_users", "dp_other",  "unknown_critical", "delta",   "plain"};
    // Every scope CRL is generated before any revocation, so none of them lists a certificate.
    // Each run also advances the CRL number.
    for (const char* kind : kinds)
        ASSERT_TRUE(ca("-gencrl -crlexts " + std::string(kind) + " -out " + F(std::string(kind) + ".crl"))) << kind;
    // Revoked from now on; the "listed" CRL is the only one that says so.
    ASSERT_TRUE(ca("-revoke " + F("scopedee.crt")) && ca("-revoke " + F("scopeddp.crt")) &&
                ca("-gencrl -crlexts plain -out " + F("listed.crl")));

    // "Scoped CA" is in no system store, so each case below supplies it through the additional
    // store.
    Ctx scoped = Create(CertDer(dir->File("scoped.crt")));
    Ctx endCert = Create(CertDer(dir->File("scopedee.crt")));
    Ctx dpCert = Create(CertDer(dir->File("scopeddp.crt")));
    ASSERT_TRUE(scoped && endCert && dpCert);
    struct Case {
        const char* crl;
        PCCERT_CONTEXT ctx;
        DWORD endResult;
    } cases[] = {
        {"ca_only", endCert.get(), kUnknown},  // the most serious: a CA-only list for a signer
        {"user_only", endCert.get(), 0},       // in scope: an honest list of end certificates
        {"attr_only", endCert.get(), kUnknown},
        {"reasons", endCert.get(), kUnknown},  // some reasons only cannot prove "not revoked"
        {"indirect", endCert.get(), kUnknown},
        {"dp_users", endCert.get(), kUnknown},  // the certificate names no distribution point
        {"dp_users", dpCert.get(), 0},          // it names this one
        {"dp_other", dpCert.get(), kUnknown},   // it names another one
        {"unknown_critical", endCert.get(), kUnknown},
        {"delta", endCert.get(), kUnknown},  // a delta list alone is no complete list
        {"plain", endCert.get(), 0},
        {"listed", endCert.get(), CERT_TRUST_IS_REVOKED},
        {"listed", dpCert.get(), CERT_TRUST_IS_REVOKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crl) + " for " + (c.ctx == dpCert.get() ? "Scoped DP" : "Scoped"));
        // Each case gets a fresh memory store holding the scoped CA and just one CRL, so no other
        // CRL from the scoped CA can decide.
        StoreH extra = OpenMemory();
        // Inside the loop this `ca` is the CA certificate's bytes and hides the lambda of the same
        // name.
        const Bytes ca = CertDer(dir->File("scoped.crt"));
        const Bytes crl = CrlDer(dir->File(std::string(c.crl) + ".crl"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(extra.get(), X509_ASN_ENCODING, ca.data(),
                                                     static_cast<DWORD>(ca.size()), CERT_STORE_ADD_ALWAYS, nullptr));
        ASSERT_TRUE(CertAddEncodedCRLToStore(extra.get(), X509_ASN_ENCODING, crl.data(),
                                             static_cast<DWORD>(crl.size()), CERT_STORE_ADD_ALWAYS, nullptr));
        // With END_CERT only, the CA's own revocation is not checked. The chain's error can
        // therefore come only from the end certificate's result.
        Chain chain = Build(c.ctx, CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, extra.get());
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->rgpChain[0]->cElement, 3u);
        const CERT_CHAIN_ELEMENT& end = Element(chain, 0);
        ASSERT_NE(end.pRevocationInfo, nullptr);
        EXPECT_EQ(end.pRevocationInfo->dwRevocationResult, c.endResult);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.endResult);
        // Unknown revocation names no CRL: nothing decided it.
        EXPECT_EQ(end.pRevocationInfo->pCrlInfo != nullptr, c.endResult != kUnknown);
        // Any nonzero result also lands in the chain's error status, so CallerVerdict returns 8
        // for it.
        EXPECT_EQ(CallerVerdict(*chain), c.endResult == 0 ? 0 : 8);
    }
    // Along the chain the same rules hold for the CA certificate: a list of the root's that
    // speaks for end certificates only says nothing about the scoped CA even when it lists it,
    // while a list of CA certificates that lists it revokes it. The root's own list in the
    // stores vouches for the CA otherwise.
    std::string rootText = text;
    for (const char* file : {"scoped-index.txt", "scoped-crlnumber"})
        rootText.replace(rootText.find(file), std::strlen(file), std::string("root-") + (file + 7));
    const std::string rootCnf = dir->File("root-scoped.cnf");
    testkit::WriteAll(rootCnf, Bytes(rootText.begin(), rootText.end()));
    // These are the same database files MakeCrls gave the root's config. They are emptied and
    // restarted at 01 for this root config.
    testkit::WriteAll(dir->File("root-index.txt"), Bytes{});
    testkit::WriteAll(dir->File("root-crlnumber"), Bytes{'0', '1', '\n'});
    auto rootCa = [&](const std::string& rest) {
        return Openssl("ca " + e + "-config " + Q(rootCnf) + " -keyfile " + F("root.key") + " -cert " + F("root.crt") +
                       " " + rest);
    };
    // The root revokes the scoped CA, and then writes two CRLs that both list it: one scoped to
    // end entities and one scoped to CA certificates.
    ASSERT_TRUE(rootCa("-revoke " + F("scoped.crt")) &&
                rootCa("-gencrl -crlexts user_only -out " + F("root-users.crl")) &&
                rootCa("-gencrl -crlexts ca_only -out " + F("root-cas.crl")));
    const struct {
        const char* crl;
        DWORD caResult;
    } alongTheChain[] = {
        {"root-users", 0},
        {"root-cas", CERT_TRUST_IS_REVOKED},
    };
    // Each case offers the scoped CA, the scoped CA's plain CRL (made before any revocation, so
    // the end certificate is decided as good) and one of the root's scoped CRLs. The build uses
    // chain-wide checking.
    for (const auto& c : alongTheChain) {
        SCOPED_TRACE(c.crl);
        StoreH extra = OpenMemory();
        // This is a one-item loop over the CA certificate's DER.
        for (const Bytes& der : {CertDer(dir->File("scoped.crt"))})
            ASSERT_TRUE(CertAddEncodedCertificateToStore(extra.get(), X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                                         nullptr));
        for (const Bytes& der : {CrlDer(dir->File("plain.crl")), CrlDer(dir->File(std::string(c.crl) + ".crl"))})
            ASSERT_TRUE(CertAddEncodedCRLToStore(extra.get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
        Chain chain = Build(endCert.get(), kCallerFlags, nullptr, extra.get());
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->rgpChain[0]->cElement, 3u);
        ASSERT_NE(Element(chain, 0).pRevocationInfo, nullptr);
        // The end certificate is good in both cases, so any chain error can only come from the CA
        // element.
        EXPECT_EQ(Element(chain, 0).pRevocationInfo->dwRevocationResult, 0u);
        const CERT_CHAIN_ELEMENT& ca = Element(chain, 1);
        ASSERT_NE(ca.pRevocationInfo, nullptr);
        EXPECT_EQ(ca.pRevocationInfo->dwRevocationResult, c.caResult);
        // The chain's error must equal the CA's result: clear for the users-only list, revoked for
        // the CA-only list.
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.caResult);
    }

    // The certificate tool says what each CRL covers when it imports it (into "CA": they are
    // the scoped CA's, no other chain looks at them).
    const struct {
        const char* crl;
        const char* says;
    } texts[] = {
        {"ca_only", "covers CA certificates only"},
        {"user_only", "covers end-entity certificates only"},
        {"reasons", "some revocation reasons only"},
        {"indirect", "not used: it is an indirect CRL"},
        {"dp_users", "distribution point http://crl.test/users.crl"},
        {"unknown_critical", "not used: it carries the unsupported critical extension 1.2.3.4.5"},
        {"plain", "covers every certificate of its issuer"},
    };
    // Each CRL is imported again through the tool, and its standard output must contain the phrase
    // describing that CRL's scope or why it is not used.
    for (const auto& t : texts) {
        ToolRun r = Tool("import-crl " + F(std::string(t.crl) + ".crl"), dir->Path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(t.says), std::string::npos) << t.crl << ": " << r.out;
    }
}
