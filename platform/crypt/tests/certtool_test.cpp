// The certificate tool: the round trip from a PIN-protected GOST container to a signature that
// the openssl command verifies with the certificate, imports of what openssl writes (PKCS#12,
// keys, certificates, CRLs), listing, removal and the errors a user meets.
#include "certkit.h"

#include <algorithm>
#include <cstring>

using namespace certkit;
using testkit::Bytes;

namespace {

// Each test builds a new root and dir. The tests expect the stores and the container list to start
// empty, with nothing left from another test.
class CertTool : public ::testing::Test {
protected:
    testkit::TempRoot root;
    TempDir dir;

    // The tool's stdout and stderr go to tool.out and tool.err in dir and are read back; each Run
    // overwrites them.
    ToolRun Run(const std::string& args) { return Tool(args, dir.Path()); }
    // The quoted path, for command lines passed through the shell.
    std::string F(const std::string& name) const { return Q(dir.File(name)); }
    void Write(const std::string& name, const std::string& text) {
        testkit::WriteAll(dir.File(name), Bytes(text.begin(), text.end()));
    }
    // A GOST key and a self-signed certificate made by openssl.
    bool OpensslPair(const std::string& stem, const std::string& subject) {
        // Writes stem.key and stem.pem in dir: a GOST 2001 key with parameter set A and a 30-day
        // self-signed certificate. Returns false when either openssl call fails.
        return Openssl("genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " + F(stem + ".key")) &&
               Openssl("req -engine gost -new -x509 -key " + F(stem + ".key") + " -md_gost94 -days 30 -subj " +
                       Q(subject) + " -out " + F(stem + ".pem"));
    }
    // Opens the named system store for the current user on each call and returns its encodings in
    // enumeration order.
    static std::vector<Bytes> Certificates(const char* store) {
        StoreH s = OpenSystem(store);
        return Contents(s.get());
    }
    // Signs data with the private key of the single certificate in "My", through the layer.
    static Bytes SignWithMy(const Bytes& data, const char* pin, PCCERT_CONTEXT* certOut) {
        StoreH my = OpenSystem("My");
        // CERT_FIND_ANY returns the first certificate, so My is expected to hold just one; the
        // caller receives it and must free it.
        PCCERT_CONTEXT cert = CertFindCertificateInStore(my.get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
        EXPECT_NE(cert, nullptr);
        if (cert == nullptr) return {};
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFrees = FALSE;
        // The silent flag allows no prompt, so a protected key needs the PIN set below.
        EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec, &callerFrees));
        if (pin != nullptr) {
            // The same PIN is given for the signature and the exchange key, since the container
            // may hold either spec.
            EXPECT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0));
            EXPECT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin), 0));
        }
        DWORD type = 0, size = sizeof type;
        EXPECT_TRUE(CryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
        HCRYPTHASH hash = 0;
        // The provider type chooses the hash: GOST R 34.11-94 for a GOST provider, SHA-256
        // otherwise.
        EXPECT_TRUE(CryptCreateHash(prov, type == PROV_GOST_2001 ? CALG_GOST_R3411_94 : CALG_SHA_256, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        DWORD sigLen = 0;
        // A null buffer asks for the signature length first.
        EXPECT_TRUE(CryptSignHash(hash, spec, nullptr, 0, nullptr, &sigLen));
        Bytes sig(sigLen);
        EXPECT_TRUE(CryptSignHash(hash, spec, nullptr, 0, sig.data(), &sigLen));
        CryptDestroyHash(hash);
        // The provider is released only when the acquire call reported that the caller owns it.
        if (callerFrees) CryptReleaseContext(prov, 0);
        *certOut = cert;
        return sig;
    }
    // Verifies a layer signature (CryptoAPI order) over data with the certificate's key.
    static bool VerifiedByLayer(PCCERT_CONTEXT cert, const Bytes& data, const Bytes& sig) {
        HCRYPTPROV prov = 0;
        // The certificate's key algorithm OID decides between a GOST and an RSA verify context;
        // CRYPT_VERIFYCONTEXT needs no container.
        bool gost = std::strcmp(cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.643.2.2.19") == 0;
        EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, gost ? PROV_GOST_2001 : PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        HCRYPTKEY pub = 0;
        EXPECT_TRUE(CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &pub));
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(prov, gost ? CALG_GOST_R3411_94 : CALG_SHA_256, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        bool ok = CryptVerifySignature(hash, sig.data(), static_cast<DWORD>(sig.size()), pub, nullptr, 0) != FALSE;
        CryptDestroyHash(hash);
        CryptDestroyKey(pub);
        CryptReleaseContext(prov, 0);
        return ok;
    }
};

TEST_F(CertTool, RoundTripFromAPinProtectedGostContainerToAnOpensslVerifiedSignature) {
    // The trailing newline is not part of the PIN: the signature below succeeds with "s3cret".
    Write("pin", "s3cret\n");
    ToolRun r = Run("create-key signer --pin file:" + F("pin"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run("make-cert signer --subject '/CN=Round Trip/O=Ostrel' --pin file:" + F("pin") +
            " --ext-key-usage emailProtection --out " + F("cert.pem"));
    ASSERT_EQ(r.code, 0) << r.err;

    r = Run("list");
    ASSERT_EQ(r.code, 0) << r.err;
    // The listing shows one certificate in My, its subject, and the linked container's name and
    // key spec.
    EXPECT_NE(r.out.find("Store My: 1 certificate(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Subject:       CN=Round Trip, O=Ostrel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Key container: signer (provider type 75, exchange key)"), std::string::npos) << r.out;
    // openssl prints "serial=", the hex and a newline; substr(7, size - 8) keeps only the hex,
    // which the listing must show.
    std::string serial = testkit::Capture("openssl x509 -in " + F("cert.pem") + " -noout -serial");
    ASSERT_EQ(serial.compare(0, 7, "serial="), 0);
    EXPECT_NE(r.out.find("Serial:        " + serial.substr(7, serial.size() - 8)), std::string::npos) << r.out;

    Bytes data = testkit::Pattern(5000, 7);
    PCCERT_CONTEXT cert = nullptr;
    Bytes sig = SignWithMy(data, "s3cret", &cert);
    // A GOST R 34.10-2001 signature is 64 bytes.
    ASSERT_EQ(sig.size(), 64u);
    // holder takes ownership of the context SignWithMy returned.
    Ctx holder(cert);
    // The file written with --out is the certificate in the store.
    EXPECT_EQ(CertDer(dir.File("cert.pem")), Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded));

    testkit::WriteAll(dir.File("data"), data);
    // The layer writes the signature in CryptoAPI byte order; reversing it gives the order openssl
    // expects.
    Bytes natural(sig.rbegin(), sig.rend());
    testkit::WriteAll(dir.File("sig"), natural);
    // pkeyutl verifies a digest, not the data, so the GOST R 34.11-94 digest is computed first.
    ASSERT_TRUE(Openssl("dgst -engine gost -md_gost94 -binary -out " + F("digest") + " " + F("data")));
    const std::string verify = "pkeyutl -engine gost -verify -certin -inkey " + F("cert.pem") + " -in " + F("digest") +
                               " -sigfile " + F("sig");
    EXPECT_TRUE(Openssl(verify));
    // One flipped bit must make the same verification fail.
    natural[10] ^= 0x01;
    testkit::WriteAll(dir.File("sig"), natural);
    EXPECT_FALSE(Openssl(verify));
    // openssl also accepts the certificate as its own issuer.
    EXPECT_TRUE(Openssl("verify -engine gost -CAfile " + F("cert.pem") + " " + F("cert.pem")));
}

TEST_F(CertTool, ImportsWhatOpensslWrites) {
    ASSERT_TRUE(OpensslPair("ca", "/CN=Issuer CA") && OpensslPair("user", "/CN=User"));
    Write("pw", "pfx password\n");
    // PKCS#12 with GOST encryption, the user's key and certificate plus one more certificate.
    ASSERT_TRUE(Openssl("pkcs12 -engine gost -export -inkey " + F("user.key") + " -in " + F("user.pem") + " -certfile " +
                        F("ca.pem") + " -passout file:" + dir.File("pw") +
                        " -keypbe gost89 -certpbe gost89 -macalg md_gost94 -out " + F("user.p12")));
    // The PIN is read from an environment variable, which is removed right after the run.
    setenv("OSTREL_TEST_PIN", "4321", 1);
    ToolRun r = Run("import-pfx " + F("user.p12") + " --password file:" + F("pw") +
                    " --container from-pfx --pin env:OSTREL_TEST_PIN");
    unsetenv("OSTREL_TEST_PIN");
    ASSERT_EQ(r.code, 0) << r.err;
    // With --pin, no warning reaches stderr.
    EXPECT_EQ(r.err, "");
    // The key's certificate goes to My and the extra certificate to CA.
    EXPECT_EQ(Certificates("My"), std::vector<Bytes>{CertDer(dir.File("user.pem"))});
    EXPECT_EQ(Certificates("CA"), std::vector<Bytes>{CertDer(dir.File("ca.pem"))});
    Bytes data = testkit::Pattern(300, 3);
    PCCERT_CONTEXT cert = nullptr;
    // Container from-pfx holds the user key under PIN 4321, and the layer's check with the
    // certificate accepts its signature.
    Bytes sig = SignWithMy(data, "4321", &cert);
    Ctx holder(cert);
    EXPECT_TRUE(VerifiedByLayer(cert, data, sig));

    // A certificate with its private key in an encrypted PEM file, and the certificates and CRL
    // of other files.
    ASSERT_TRUE(Openssl("pkey -engine gost -in " + F("ca.key") + " -aes256 -passout file:" + dir.File("pw") + " -out " +
                        F("ca-enc.key")));
    r = Run("import-key " + F("ca.pem") + " " + F("ca-enc.key") + " --key-password file:" + F("pw") +
            " --container ca-key --signature-key");
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run("list-keys");
    // list-keys shows each container with its provider type and key spec, and marks PIN
    // protection.
    EXPECT_NE(r.out.find("ca-key: provider type 75, signature key\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("from-pfx: provider type 75, exchange key, PIN-protected\n"), std::string::npos) << r.out;

    std::string both = testkit::Capture("cat " + F("ca.pem") + " " + F("user.pem"));
    Write("both.pem", both);
    // The lower-case store name is accepted, and the certificates of one PEM file keep their file
    // order in AddressBook.
    r = Run("import-cert " + F("both.pem") + " --store addressbook");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Certificates("AddressBook"),
              (std::vector<Bytes>{CertDer(dir.File("ca.pem")), CertDer(dir.File("user.pem"))}));
    // Without --pin the password's protection is gone, and the tool says so. (The certificate
    // takes another container only once its own is gone.)
    ASSERT_EQ(Run("delete-key from-pfx").code, 0);
    ToolRun open = Run("import-pfx " + F("user.p12") + " --password file:" + F("pw") + " --container open-pfx");
    // Without --pin the import still succeeds, but it warns.
    EXPECT_EQ(open.code, 0) << open.err;
    EXPECT_NE(open.err.find("stored without a PIN"), std::string::npos) << open.err;
    ASSERT_EQ(Run("delete-key open-pfx").code, 0);
}

TEST_F(CertTool, CrlsListingAndRemoval) {
    // The CA key is a signature key and its certificate goes into both My and Root. The user
    // certificate, issued by ca with serial 00C0FFEE, lands in My beside it.
    ASSERT_TRUE(Run("create-key ca --signature-key").code == 0);
    ASSERT_TRUE(Run("make-cert ca --subject /CN=CA --ca --store My --store Root --out " + F("ca.pem")).code == 0);
    ASSERT_TRUE(Run("create-key user").code == 0);
    ToolRun r = Run("make-cert user --subject /CN=User --issuer ca --serial 00C0FFEE --out " + F("user.pem"));
    ASSERT_EQ(r.code, 0) << r.err;

    DWORD err = 0;
    // The CA private key is read out of its container without a PIN and written as PEM, so openssl
    // ca can sign a CRL with it.
    EVP_PKEY* key = cryptimpl::LoadContainerKey("ca", std::string(), &err);
    ASSERT_NE(key, nullptr);
    testkit::WriteKeyPem(key, dir.File("ca.key"), std::string());
    EVP_PKEY_free(key);
    Write("index.txt", "");
    // A minimal openssl ca configuration: an empty index database, the GOST digest and a 7-day
    // CRL.
    Write("ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + dir.File("index.txt") +
                        "\ndefault_md = md_gost94\ndefault_crl_days = 7\n");
    const std::string ca = "ca -engine gost -config " + F("ca.cnf") + " -keyfile " + F("ca.key") + " -cert " + F("ca.pem");
    // Revoking records the user certificate in index.txt, so the CRL made next lists one revoked
    // certificate.
    ASSERT_TRUE(Openssl(ca + " -revoke " + F("user.pem")) && Openssl(ca + " -gencrl -out " + F("ca.crl")));
    r = Run("import-crl " + F("ca.crl"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run("list --store CA");
    // The CRL goes to CA, which holds no certificate of its own.
    EXPECT_NE(r.out.find("Store CA: 0 certificate(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CRL issuer:    CN=CA\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Revoked:       1 certificate(s)"), std::string::npos) << r.out;
    // The listing puts values at column 15, so the 40 hex digits of the CRL's hash begin 15
    // characters after "SHA-1:"; rfind takes the last such line.
    std::string crlHash = r.out.substr(r.out.rfind("SHA-1:") + 15, 40);

    // The serial also matches in lower case. --with-key deletes the user container too, leaving
    // only the CA certificate in My.
    r = Run("remove --store My --serial 00c0ffee --with-key");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Certificates("My").size(), 1u);
    EXPECT_EQ(Run("list-keys").out.find("user:"), std::string::npos);
    r = Run("remove --store CA --crl " + crlHash);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Run("list --store CA").out.find("CRL issuer"), std::string::npos);

    std::string thumb;
    {
        StoreH root = OpenSystem("Root");
        PCCERT_CONTEXT c = CertEnumCertificatesInStore(root.get(), nullptr);
        ASSERT_NE(c, nullptr);
        BYTE hash[20];
        DWORD size = sizeof hash;
        // The thumbprint is the SHA-1 property of the only certificate in Root, written as 40
        // lower-case hex digits.
        CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size);
        CertFreeCertificateContext(c);
        for (BYTE b : hash) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            thumb += two;
        }
    }
    // The store name and the thumbprint are both given in lower case.
    r = Run("remove --store root --thumbprint " + thumb);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Certificates("Root").empty());
}

// Each bad input must exit with its own code (1 when the request fails, 2 when the command line is
// malformed) and print the expected text on stderr.
TEST_F(CertTool, ClearErrorsOnBadInput) {
    ASSERT_TRUE(OpensslPair("user", "/CN=User"));
    Write("pw", "right\n");
    Write("wrong", "wrong\n");
    Write("pin", "1111\n");
    ASSERT_TRUE(Openssl("pkcs12 -engine gost -export -inkey " + F("user.key") + " -in " + F("user.pem") +
                        " -passout file:" + dir.File("pw") + " -out " + F("user.p12")));
    // locked is the one container made here; the cases that create or import must not add another.
    ASSERT_EQ(Run("create-key locked --pin file:" + F("pin")).code, 0);
    struct Case {
        std::string args;
        int code;
        const char* message;
    } cases[] = {
        {"import-pfx " + F("user.p12") + " --password file:" + F("wrong") + " --container x", 1, "wrong PKCS#12 password"},
        {"import-pfx " + F("user.p12") + " --container x", 1, "without a password"},
        {"import-pfx " + F("user.pem"), 1, "is not a PKCS#12 file"},
        {"import-cert " + F("missing.pem") + " --store CA", 1, "cannot read"},
        {"import-cert " + F("user.pem") + " --store Trusted", 1, "unknown store \"Trusted\""},
        {"list --store Elsewhere", 1, "unknown store"},
        {"import-crl " + F("user.pem"), 1, "holds no CRL"},
        {"import-key " + F("user.pem") + " " + F("user.pem"), 1, "holds no private key"},
        {"make-cert locked --subject /CN=x", 1, "protected by a PIN: give --pin"},
        {"make-cert locked --subject /CN=x --pin file:" + F("wrong"), 1, "wrong PIN"},
        {"make-cert nobody --subject /CN=x", 1, "there is no key container \"nobody\""},
        {"make-cert locked --subject /CN=x --pin file:" + F("pin") + " --issuer nobody", 1, "no key container \"nobody\""},
        {"make-cert locked --subject CN --pin file:" + F("pin"), 2, "is no TYPE=value"},
        {"create-key locked", 1, "exists already"},
        {"import-pfx " + F("user.p12") + " --container locked --password prompt --pin prompt", 1,
         "the key container \"locked\" exists already"},
        {"create-key x --pin pass:1234", 2, "file:PATH, env:NAME or prompt"},
        {"create-key x --pin env:OSTREL_TEST_UNSET_VARIABLE", 1, "is not set"},
        {"create-key x --rsa --paramset A", 2, "for GOST keys"},
        {"remove --store My --thumbprint 00", 2, "--thumbprint takes the 40 hexadecimal digits"},
        {"remove --store My --thumbprint 0123456789ABCDEF0123456789ABCDEF0123456Z", 2, "40 hexadecimal digits"},
        {"remove --store My --thumbprint 0123456789ABCDEF0123456789ABCDEF01234567", 1,
         "no certificate with thumbprint 0123456789ABCDEF0123456789ABCDEF01234567"},
        {"frobnicate", 2, "unknown command"},
        {"list --bogus", 2, "unknown option --bogus"},
    };
    // Expectations rather than assertions, so every case runs even after one fails.
    for (const Case& c : cases) {
        ToolRun r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    // Nothing was left behind by the failures.
    EXPECT_TRUE(Certificates("My").empty());
    EXPECT_EQ(cryptimpl::ListContainers(), std::vector<std::string>{"locked"});

    // --version and --help succeed and print to stdout, starting with the tool's name.
    ToolRun version = Run("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.find("ostrel-certtool "), 0u) << version.out;

    ToolRun help = Run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.find("Usage: ostrel-certtool"), 0u);
}

// A certificate and the key containers stay linked one to one: an import with another container
// is refused while the linked one exists, a deleted container takes the links to it along, and
// a certificate the store holds already is not reported as new.
TEST_F(CertTool, CertificatesAndContainersStayLinked) {
    // Returns the container name after "Key container: " in the listing, up to the next space, or
    // an empty string when no certificate is linked; only the first such line counts.
    auto linkedTo = [this](const char* store) {
        const std::string out = Run(std::string("list --store ") + store).out;
        const size_t at = out.find("Key container: ");
        return at == std::string::npos ? std::string() : out.substr(at + 15, out.find(' ', at + 15) - at - 15);
    };
    ASSERT_EQ(Run("create-key a").code, 0);
    ASSERT_EQ(Run("make-cert a --subject /CN=A --store My --store Root --out " + F("a.pem")).code, 0);
    DWORD err = 0;
    // Key a is exported as unencrypted PEM so it can be imported again under another container
    // name.
    EVP_PKEY* key = cryptimpl::LoadContainerKey("a", std::string(), &err);
    ASSERT_NE(key, nullptr);
    testkit::WriteKeyPem(key, dir.File("a.key"), std::string());
    EVP_PKEY_free(key);

    // Another container for the same certificate would leave "a" without it.
    ToolRun r = Run("import-key " + F("a.pem") + " " + F("a.key") + " --container b");
    // Refused with exit code 1, and no container b is created.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is in My already, with the key container \"a\""), std::string::npos) << r.err;
    EXPECT_EQ(cryptimpl::ListContainers(), std::vector<std::string>{"a"});
    EXPECT_EQ(linkedTo("My"), "a");

    r = Run("import-cert " + F("a.pem") + " --store My");
    ASSERT_EQ(r.code, 0) << r.err;
    // Importing a certificate the store already holds adds nothing and keeps its link.
    EXPECT_EQ(r.out, "Imported 0 certificate(s) into My, 1 already there\n");
    EXPECT_EQ(linkedTo("My"), "a");

    // Deleting the container unlinks the certificates of every store.
    r = Run("delete-key a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" in My is no longer linked to a key container"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" in Root is no longer linked to a key container"), std::string::npos) << r.out;
    EXPECT_EQ(linkedTo("My"), "");
    EXPECT_EQ(linkedTo("Root"), "");

    // The certificate in My gets its key back; it was there, and is not "imported".
    r = Run("import-key " + F("a.pem") + " " + F("a.key") + " --container b");
    // Now that a is gone, the key is imported as b and linked to the certificate in My, which is
    // not reported as an import.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("Imported"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("was in My already; it is now linked to key container \"b\""), std::string::npos) << r.out;
    EXPECT_EQ(linkedTo("My"), "b");

    // Removing with the key leaves no certificate of another store linked to the deleted one.
    ASSERT_EQ(Run("create-key c").code, 0);
    // Certificate c goes to My and CA. Removing it from My with its key deletes container c and
    // unlinks the CA copy, while b and its link in My stay.
    ASSERT_EQ(Run("make-cert c --subject /CN=C --serial 0C --store My --store CA").code, 0);
    r = Run("remove --store My --serial 0C --with-key");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Deleted key container \"c\""), std::string::npos) << r.out;
    EXPECT_EQ(linkedTo("CA"), "");
    EXPECT_EQ(cryptimpl::ListContainers(), std::vector<std::string>{"b"});
    EXPECT_EQ(linkedTo("My"), "b");
}

// A PKCS#12 file protected with a cipher this OpenSSL no longer runs is reported as such, not as
// a wrong password.
TEST_F(CertTool, PfxWithADroppedCipherNamesIt) {
    ASSERT_TRUE(OpensslPair("user", "/CN=User"));
    Write("pw", "legacy\n");
    // -legacy writes the file with RC2-40; when openssl cannot do this, the test is skipped rather
    // than failed.
    if (!Openssl("pkcs12 -engine gost -export -legacy -inkey " + F("user.key") + " -in " + F("user.pem") +
                 " -passout file:" + dir.File("pw") + " -out " + F("legacy.p12")))
        GTEST_SKIP() << "the openssl command cannot write an RC2-40 PKCS#12 file (no legacy provider)";
    ToolRun r = Run("import-pfx " + F("legacy.p12") + " --password file:" + F("pw") + " --container legacy");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is encrypted with pbeWithSHA1And40BitRC2-CBC, a cipher that is no longer supported"),
              std::string::npos)
        << r.err;
    // The message must not mention a password at all, and no container is left behind.
    EXPECT_EQ(r.err.find("password"), std::string::npos) << r.err;
    EXPECT_TRUE(cryptimpl::ListContainers().empty());
}

TEST_F(CertTool, RsaKeysToo) {
    // A 1024-bit RSA key yields 128-byte signatures; no PIN is set, so nullptr is passed, and
    // SHA-256 is used.
    ToolRun r = Run("create-key rsa --rsa --bits 1024");
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run("make-cert rsa --subject /CN=Rsa");
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes data = testkit::Pattern(64, 9);
    PCCERT_CONTEXT cert = nullptr;
    Bytes sig = SignWithMy(data, nullptr, &cert);
    Ctx holder(cert);
    EXPECT_EQ(sig.size(), 128u);
    EXPECT_TRUE(VerifiedByLayer(cert, data, sig));
}

}  // namespace
