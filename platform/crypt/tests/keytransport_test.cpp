// Key transport through the installable functions, both ways against the openssl command:
// what we export decrypts in openssl (pkeyutl and cms), what openssl cms encrypts imports here,
// and the wrong recipient's key fails instead of giving garbage.
#include "testkit.h"

using namespace testkit;

namespace {

// The encoding type passed to every function-address lookup.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A key container name together with the paths of its PEM private key and its certificate, as
// written by Make.
struct Recipient {
    std::string container, keyPem, certPem;
};

// Looks a function up and frees its address at once, as callers must.
void* Function(const char* set, const char* oid) {
    HCRYPTOIDFUNCSET hSet = CryptInitOIDFunctionSet(set, 0);
    void* func = nullptr;
    HCRYPTOIDFUNCADDR addr = nullptr;
    if (!CryptGetOIDFunctionAddress(hSet, kEncoding, oid, 0, &func, &addr)) return nullptr;
    CryptFreeOIDFunctionAddress(addr, 0);
    return func;
}

// SetUp creates three recipients, each with a key container and a self-signed certificate.
// `otherGost` has the same provider type as `gost` but its own key, so it serves as the wrong
// recipient.
class KeyTransport : public ::testing::Test {
protected:
    TempRoot root;
    Recipient gost, otherGost, rsa;

    void SetUp() override {
        gost = Make("recipient", PROV_GOST_2001, "-md_gost94");
        otherGost = Make("stranger", PROV_GOST_2001, "-md_gost94");
        rsa = Make("rsa-recipient", PROV_RSA_FULL, "-sha256");
    }

    // Generates a key pair, stores it in the container `name`, writes it as PEM with an empty
    // password, and has openssl self-sign a certificate using digest `md`. EXPECT is used rather
    // than ASSERT, so a failed step still returns a Recipient.
    Recipient Make(const std::string& name, DWORD provType, const std::string& md) {
        DWORD err = 0;
        EVP_PKEY* key = cryptimpl::GenerateKeyPair(provType, AT_KEYEXCHANGE, "", 1024, &err);
        EXPECT_NE(key, nullptr);
        EXPECT_EQ(cryptimpl::CreateKeyContainer(name, provType, AT_KEYEXCHANGE, key, ""), 0u);
        Recipient r{name, root.File(name + ".pem"), root.File(name + ".crt")};
        WriteKeyPem(key, r.keyPem, "");
        EVP_PKEY_free(key);
        // Loading a GOST private key needs the gost engine, and `md` picks the signing digest to
        // match the key type.
        EXPECT_EQ(Shell(Openssl() + " req -new -x509 -engine gost -key " + r.keyPem + " " + md + " -subj /CN=" + name +
                        " -days 2 -out " + r.certPem),
                  0);
        return r;
    }

    // Returns null when the file is missing or holds no PEM certificate. The caller frees the
    // result with X509_free.
    static X509* Certificate(const Recipient& r) {
        FILE* f = std::fopen(r.certPem.c_str(), "r");
        X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        return cert;
    }

    // Wraps the content key for the recipient's certificate through "CryptMsgDllExportEncryptKey".
    Bytes Export(HCRYPTPROV prov, HCRYPTKEY key, const Recipient& r, DWORD* error = nullptr) {
        // The export function is looked up by the OID of the recipient's public key algorithm, not
        // of the content cipher. Import does the reverse.
        X509* cert = Certificate(r);
        EVP_PKEY* pub = X509_get0_pubkey(cert);
        PublicKeyInfo info(pub);
        auto fn = reinterpret_cast<PFN_CMSG_EXPORT_ENCRYPT_KEY>(Function(CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, info.oid.c_str()));
        X509_free(cert);
        EXPECT_NE(fn, nullptr);
        DWORD size = 0;
        Bytes out;
        // This is the usual two-call protocol: a null buffer returns the size, then a second call
        // fills the buffer. The result is resized again because the second call can report fewer
        // bytes. On any failure, the last error goes to `error` if it was given, and the result is
        // empty.
        if (fn(prov, key, &info.info, nullptr, &size)) {
            out.resize(size);
            if (fn(prov, key, &info.info, out.data(), &size)) {
                out.resize(size);
                return out;
            }
        }
        if (error) *error = GetLastError();
        return {};
    }

    // Unwraps with the recipient container's key through "CryptMsgDllImportEncryptKey".
    HCRYPTKEY Import(const std::string& container, DWORD provType, const std::string& contentOid, Bytes params,
                     Bytes wrapped, const std::string& pubOid, DWORD* error = nullptr) {
        // Opens the recipient's named container, not a verify context, so its exchange private key
        // is available. The import function is looked up by the content cipher OID. Returns 0 on
        // failure and sets `error` only if it was given; a success does not reset it.
        HCRYPTPROV prov = 0;
        EXPECT_TRUE(CryptAcquireContextA(&prov, container.c_str(), nullptr, provType, 0));
        auto fn = reinterpret_cast<PFN_CMSG_IMPORT_ENCRYPT_KEY>(Function(CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, contentOid.c_str()));
        EXPECT_NE(fn, nullptr);
        // CRYPT_ALGORITHM_IDENTIFIER takes a non-const char*, so the OIDs are copied into local
        // strings that outlive the call.
        std::string c = contentOid, p = pubOid;
        CRYPT_ALGORITHM_IDENTIFIER encrypt{&c[0], {static_cast<DWORD>(params.size()), params.data()}};
        // The public key algorithm is passed without parameters.
        CRYPT_ALGORITHM_IDENTIFIER pubAlg{&p[0], {0, nullptr}};
        HCRYPTKEY key = 0;
        if (!fn(prov, AT_KEYEXCHANGE, &encrypt, &pubAlg, wrapped.data(), static_cast<DWORD>(wrapped.size()), &key) &&
            error)
            *error = GetLastError();
        CryptReleaseContext(prov, 0);  // the key keeps its provider
        return key;
    }

    // Encrypting takes two calls. The first, with a null buffer, turns `len` into the padded
    // output size. The buffer is grown to that size, and `len` is reset to the plaintext length,
    // because the second call reads it as the input size. Decryption runs in place with the final
    // flag, and `len` shrinks to the plaintext length.
    static Bytes Crypt(HCRYPTKEY key, Bytes data, bool encrypt) {
        DWORD len = static_cast<DWORD>(data.size());
        if (encrypt) {
            EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &len, 0));
            Bytes buf = data;
            buf.resize(len);
            len = static_cast<DWORD>(data.size());
            EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, buf.data(), &len, static_cast<DWORD>(buf.size())));
            buf.resize(len);
            return buf;
        }
        EXPECT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &len));
        data.resize(len);
        return data;
    }

    // A DER SEQUENCE holding an OCTET STRING with the IV and the parameter-set OID, the form that
    // Import expects as the GOST cipher parameters.
    static Bytes GostParams(const Bytes& iv, const std::string& set) {
        return Element(0x30, Cat({Element(0x04, iv), der::EncodeOid(set)}));
    }

    // An EnvelopedData for one recipient, as a sender assembles it.
    Bytes Envelope(const Recipient& r, const Bytes& wrapped, const std::string& contentOid, const Bytes& params,
                   const Bytes& ciphertext) {
        // Issuer name, serial number and public key algorithm identifier are taken from the
        // certificate as DER, so the recipient info identifies the certificate by issuer and
        // serial.
        X509* cert = Certificate(r);
        unsigned char* p = nullptr;
        int n = i2d_X509_NAME(X509_get_issuer_name(cert), &p);
        Bytes issuer(p, p + n);
        OPENSSL_free(p);
        p = nullptr;
        n = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &p);
        Bytes serial(p, p + n);
        OPENSSL_free(p);
        X509_ALGOR* alg = nullptr;
        // Only the algorithm identifier is requested; the other outputs are passed as null.
        X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert));
        p = nullptr;
        n = i2d_X509_ALGOR(alg, &p);
        Bytes keyAlg(p, p + n);
        OPENSSL_free(p);
        X509_free(cert);
        // DER INTEGER 0, used as the version of both the recipient info and the EnvelopedData.
        Bytes version0 = {0x02, 0x01, 0x00};
        // KeyTransRecipientInfo: version, issuer and serial, key encryption algorithm, and the
        // wrapped key in an OCTET STRING.
        Bytes ktri = Element(0x30, Cat({version0, Element(0x30, Cat({issuer, serial})), keyAlg, Element(0x04, wrapped)}));
        // EncryptedContentInfo with the id-data content type. Tag 0x80 carries the ciphertext as
        // implicit [0] encryptedContent.
        Bytes eci = Element(0x30, Cat({der::EncodeOid("1.2.840.113549.1.7.1"),
                                          Element(0x30, Cat({der::EncodeOid(contentOid), params})),
                                          Element(0x80, ciphertext)}));
        // 0x31 is the SET OF recipient infos, here with one member.
        Bytes env = Element(0x30, Cat({version0, Element(0x31, ktri), eci}));
        // The outer ContentInfo with the id-envelopedData type, and the EnvelopedData under an
        // explicit [0].
        return Element(0x30, Cat({der::EncodeOid("1.2.840.113549.1.7.3"), Element(0xA0, env)}));
    }

    // What openssl cms -decrypt makes of an envelope for the recipient (and whether it succeeds).
    bool OpensslDecrypts(const Recipient& r, const Bytes& envelope, const Bytes& expected) {
        WriteAll(root.File("env.der"), envelope);
        // Removes the previous output first, so a stale plain.bin from an earlier call cannot
        // match `expected`.
        std::remove(root.File("plain.bin").c_str());
        // Succeeds only when openssl exits with 0 and writes exactly the expected plaintext.
        int rc = Shell(Openssl() + " cms -decrypt -engine gost -binary -debug_decrypt -inform DER -in " +
                       root.File("env.der") + " -recip " + r.certPem + " -inkey " + r.keyPem + " -out " +
                       root.File("plain.bin"));
        return rc == 0 && ReadAll(root.File("plain.bin")) == expected;
    }

    // The pieces of an envelope that openssl cms -encrypt made.
    struct Parsed {
        // The wrapped key, the content algorithm parameters as a whole DER element, and the
        // encrypted content bytes.
        Bytes wrapped, params, content;
        std::string contentOid;
    };
    // Walks the DER by child index, and any unexpected shape throws std::out_of_range from `at`.
    // Index 0 of the EnvelopedData is its version. An optional [0] originator information shifts
    // the recipient set and content info by one.
    static Parsed Parse(const Bytes& der) {
        Parsed out;
        std::vector<Der> ci = Children(Children(der).at(0).content);
        std::vector<Der> env = Children(Children(ci.at(1).content).at(0).content);
        size_t i = 1;
        if (env.at(i).tag == 0xA0) ++i;  // originator information
        // The first RecipientInfo in the set. Its children are version, recipient id, key
        // encryption algorithm and encrypted key, so index 3 is the wrapped key.
        std::vector<Der> ktri = Children(Children(env.at(i).content).at(0).content);
        out.wrapped = ktri.at(3).content;
        std::vector<Der> eci = Children(env.at(i + 1).content);
        std::vector<Der> alg = Children(eci.at(1).content);
        // The OID decoder takes the whole element, tag and length included.
        out.contentOid = der::DecodeOid(alg.at(0).whole.data(), alg.at(0).whole.size());
        // Params are kept as a whole DER element, the same form GostParams builds and Import
        // passes on.
        if (alg.size() > 1) out.params = alg.at(1).whole;
        // If there is no encrypted content element, `content` stays empty.
        if (eci.size() > 2) out.content = eci.at(2).content;
        return out;
    }
};

TEST_F(KeyTransport, FunctionsAreFoundByTheirKeysAndAddressesAreCounted) {
    struct Case {
        const char* set;
        const char* oid;
        bool found;
    } cases[] = {
        {CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, "1.2.643.2.2.19", true},
        {CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, "1.2.643.2.2.98", true},
        {CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, "1.2.840.113549.1.1.1", true},
        {CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, "1.2.643.2.2.21", false},
        {CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, "1.2.643.2.2.21", true},
        {CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, "2.16.840.1.101.3.4.1.2", true},
        {CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, "2.16.840.1.101.3.4.1.42", true},
        {CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, "1.2.840.113549.3.7", true},
        {CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, "1.2.643.2.2.19", false},
        {"SomeOtherFunction", "1.2.643.2.2.21", false},
    };
    // Counts are compared against this baseline, so addresses held elsewhere do not matter.
    const size_t before = cryptimpl::OpenOIDFunctionAddressCount();
    std::vector<HCRYPTOIDFUNCADDR> held;
    for (const Case& c : cases) {
        HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(c.set, 0);
        ASSERT_NE(set, nullptr);
        // Initializing a set a second time with the same name must return the same handle.
        EXPECT_EQ(CryptInitOIDFunctionSet(c.set, 0), set);
        // Starts non-null so a miss can be seen clearing it to null.
        void* fn = reinterpret_cast<void*>(1);
        HCRYPTOIDFUNCADDR addr = nullptr;
        BOOL ok = CryptGetOIDFunctionAddress(set, kEncoding, c.oid, 0, &fn, &addr);
        EXPECT_EQ(ok != FALSE, c.found) << c.set << " " << c.oid;
        EXPECT_EQ(fn != nullptr, c.found) << c.oid;
        if (ok) {
            held.push_back(addr);
        } else {
            // A miss reports ERROR_FILE_NOT_FOUND, whether the OID or the whole set is unknown.
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.oid;
        }
    }
    // Each successful lookup holds one counted address until it is freed.
    EXPECT_EQ(cryptimpl::OpenOIDFunctionAddressCount(), before + held.size());
    for (HCRYPTOIDFUNCADDR addr : held) EXPECT_TRUE(CryptFreeOIDFunctionAddress(addr, 0));
    EXPECT_EQ(cryptimpl::OpenOIDFunctionAddressCount(), before);
    // Freeing an address twice must fail. The first case is always found, so `held` is not empty
    // here.
    EXPECT_FALSE(CryptFreeOIDFunctionAddress(held.at(0), 0));
}

// Wraps a GOST 28147 key for the recipient's certificate. openssl pkeyutl then unwraps it only
// with the right private key. Importing the wrap here gives a key that decrypts what the original
// key encrypts.
TEST_F(KeyTransport, GostExportDecryptsInOpensslAndImportsHere) {
    HCRYPTPROV prov = VerifyContext(PROV_GOST_2001);
    HCRYPTKEY cek = 0;
    ASSERT_TRUE(CryptGenKey(prov, CALG_GOST28147, CRYPT_EXPORTABLE, &cek));
    ASSERT_TRUE(CryptSetKeyParam(cek, KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>(GOST_PARAMSET_TC26_Z), 0));
    Bytes wrapped = Export(prov, cek, gost);
    ASSERT_FALSE(wrapped.empty());

    // The engine of the openssl command unwraps the same key, and only with the right private key.
    WriteAll(root.File("wrapped.der"), wrapped);
    std::string unwrap = Openssl() + " pkeyutl -engine gost -decrypt -in " + root.File("wrapped.der") +
                         " -out " + root.File("cek.bin") + " -inkey ";
    ASSERT_EQ(Shell(unwrap + gost.keyPem), 0);
    // The bytes openssl unwrapped must equal the raw secret of the exported key.
    EXPECT_EQ(ReadAll(root.File("cek.bin")), cryptimpl::GetKey(cek)->secret);
    EXPECT_NE(Shell(unwrap + otherGost.keyPem), 0);

    // Imported here, the key takes its parameter set and IV from the algorithm's parameters.
    Bytes iv = Pattern(8, 1);
    // The IV is put on the original key and also carried in the import parameters. The round trip
    // below only works if the imported key takes both the IV and the parameter set from those
    // parameters.
    ASSERT_TRUE(CryptSetKeyParam(cek, KP_IV, iv.data(), 0));
    HCRYPTKEY imported = Import(gost.container, PROV_GOST_2001, "1.2.643.2.2.21", GostParams(iv, GOST_PARAMSET_TC26_Z),
                                wrapped, "1.2.643.2.2.19");
    ASSERT_NE(imported, 0u);
    EXPECT_EQ(cryptimpl::GetKey(imported)->paramSet, GOST_PARAMSET_TC26_Z);
    Bytes data = Pattern(3000, 2);
    EXPECT_EQ(Crypt(imported, Crypt(cek, data, true), false), data);

    DWORD error = 0;
    EXPECT_EQ(Import(otherGost.container, PROV_GOST_2001, "1.2.643.2.2.21", GostParams(iv, GOST_PARAMSET_TC26_Z), wrapped,
                     "1.2.643.2.2.19", &error),
              0u);
    EXPECT_EQ(error, NTE_BAD_DATA);
    Bytes tampered = wrapped;
    // Flips the lowest bit of the byte one third into the wrapped key; the import must then yield
    // no key.
    tampered[tampered.size() / 3] ^= 0x01;
    EXPECT_EQ(Import(gost.container, PROV_GOST_2001, "1.2.643.2.2.21", GostParams(iv, GOST_PARAMSET_TC26_Z), tampered,
                     "1.2.643.2.2.19", &error),
              0u);
    CryptDestroyKey(imported);
    CryptDestroyKey(cek);
    CryptReleaseContext(prov, 0);
}

// Builds an envelope here for each cipher and two plaintext lengths, then checks that openssl cms
// decrypts it.
TEST_F(KeyTransport, EnvelopeWeMakeDecryptsWithOpensslCms) {
    struct Case {
        DWORD provType;
        ALG_ID alg;
        const char* oid;
        const char* paramSet;  // GOST only
        Recipient* recipient;
    } cases[] = {
        {PROV_GOST_2001, CALG_GOST28147, "1.2.643.2.2.21", GOST_PARAMSET_CRYPTOPRO_A, &gost},
        {PROV_GOST_2001, CALG_GOST28147, "1.2.643.2.2.21", GOST_PARAMSET_TC26_Z, &gost},
        {PROV_RSA_AES, CALG_AES_256, "2.16.840.1.101.3.4.1.42", nullptr, &rsa},
        {PROV_RSA_AES, CALG_3DES, "1.2.840.113549.3.7", nullptr, &rsa},
    };
    for (const Case& c : cases) {
        HCRYPTPROV prov = VerifyContext(c.provType);
        HCRYPTKEY cek = 0;
        ASSERT_TRUE(CryptGenKey(prov, c.alg, CRYPT_EXPORTABLE, &cek));
        if (c.paramSet) {
            ASSERT_TRUE(CryptSetKeyParam(cek, KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>(c.paramSet), 0));
        }
        // The IV is read from the key itself, so the envelope advertises the IV the key actually
        // encrypts with.
        Bytes iv = cryptimpl::GetKey(cek)->iv;
        // GOST parameters are the IV-and-parameter-set SEQUENCE. AES and 3DES parameters are the
        // IV alone, as an OCTET STRING.
        Bytes params = c.paramSet ? GostParams(iv, c.paramSet) : Element(0x04, iv);
        for (size_t len : {1, 5000}) {
            Bytes data = Pattern(len, static_cast<unsigned>(len));
            Bytes envelope = Envelope(*c.recipient, Export(prov, cek, *c.recipient), c.oid, params, Crypt(cek, data, true));
            EXPECT_TRUE(OpensslDecrypts(*c.recipient, envelope, data)) << c.oid << " " << len;
        }
        CryptDestroyKey(cek);
        CryptReleaseContext(prov, 0);
    }
}

// openssl cms encrypts each plaintext for the recipient's certificate. The parsed pieces must
// import into the recipient's container and decrypt back to the plaintext.
TEST_F(KeyTransport, OpensslEnvelopesImportAndDecryptHere) {
    struct Case {
        const char* cipherOption;
        const char* env;
        Recipient* recipient;
        DWORD provType;
        const char* pubOid;
        const char* expectedParamSet;
    } cases[] = {
        {"-gost89", "CRYPT_PARAMS=id-Gost28147-89-CryptoPro-A-ParamSet ", &gost, PROV_GOST_2001, "1.2.643.2.2.19",
         GOST_PARAMSET_CRYPTOPRO_A},
        {"-gost89", "", &gost, PROV_GOST_2001, "1.2.643.2.2.19", GOST_PARAMSET_TC26_Z},
        {"-aes128", "", &rsa, PROV_RSA_FULL, "1.2.840.113549.1.1.1", nullptr},
        {"-aes256", "", &rsa, PROV_RSA_FULL, "1.2.840.113549.1.1.1", nullptr},
        {"-des3", "", &rsa, PROV_RSA_FULL, "1.2.840.113549.1.1.1", nullptr},
    };
    for (const Case& c : cases) {
        // 0 gives empty content. 4096 is a multiple of every block size used here, and 4097 is one
        // byte past it.
        for (size_t len : {0, 1, 4096, 4097}) {
            Bytes data = Pattern(len, 7);
            WriteAll(root.File("data.bin"), data);
            // `c.env` is a shell variable assignment that sets the GOST parameter set for that one
            // run. When it is empty, the key is expected to come out with the TC26 Z set.
            ASSERT_EQ(Shell(std::string(c.env) + Openssl() + " cms -encrypt -engine gost -binary " + c.cipherOption +
                            " -in " + root.File("data.bin") + " -outform DER -out " + root.File("enc.der") + " " +
                            c.recipient->certPem),
                      0)
                << c.cipherOption;
            Parsed env = Parse(ReadAll(root.File("enc.der")));
            HCRYPTKEY key = Import(c.recipient->container, c.provType, env.contentOid, env.params, env.wrapped, c.pubOid);
            ASSERT_NE(key, 0u) << c.cipherOption << " " << len;
            if (c.expectedParamSet) {
                EXPECT_EQ(cryptimpl::GetKey(key)->paramSet, c.expectedParamSet);
            }
            EXPECT_EQ(Crypt(key, env.content, false), data) << c.cipherOption << " " << len;
            CryptDestroyKey(key);

            // The wrong GOST recipient is tried once for each GOST case, on the 1-byte envelope.
            if (c.recipient == &gost && len == 1) {
                DWORD error = 0;
                EXPECT_EQ(Import(otherGost.container, PROV_GOST_2001, env.contentOid, env.params, env.wrapped,
                                 c.pubOid, &error),
                          0u);
                EXPECT_EQ(error, NTE_BAD_DATA);
            }
        }
    }
}

// Export fails with NTE_BAD_KEY_STATE for a key created without CRYPT_EXPORTABLE, and with
// NTE_BAD_ALGID for an AES key sent to a GOST recipient. `error` is reused, so each check reads
// the call just before it.
TEST_F(KeyTransport, ExportNeedsAnExportableKeyOfTheRightKind) {
    HCRYPTPROV prov = VerifyContext(PROV_GOST_2001);
    HCRYPTKEY fixed = 0;
    ASSERT_TRUE(CryptGenKey(prov, CALG_GOST28147, 0, &fixed));
    DWORD error = 0;
    EXPECT_TRUE(Export(prov, fixed, gost, &error).empty());
    EXPECT_EQ(error, NTE_BAD_KEY_STATE);
    HCRYPTPROV rsaProv = VerifyContext(PROV_RSA_AES);
    HCRYPTKEY aes = 0;
    ASSERT_TRUE(CryptGenKey(rsaProv, CALG_AES_128, CRYPT_EXPORTABLE, &aes));
    EXPECT_TRUE(Export(rsaProv, aes, gost, &error).empty());
    EXPECT_EQ(error, NTE_BAD_ALGID);
    CryptDestroyKey(fixed);
    CryptDestroyKey(aes);
    CryptReleaseContext(prov, 0);
    CryptReleaseContext(rsaProv, 0);
}

}  // namespace
