// Content-key import and content decryption against the openssl command with the GOST engine:
// envelopes that openssl encrypts for GOST R 34.10-2001 and RSA recipients decrypt here byte for
// byte, from files and from memory, into files and into memory; an envelope assembled here
// decrypts in openssl; and the failures leave nothing behind.
#include "fixtures/key_testkit.h"
#include "../../platform/crypt/internal.h"

#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>
#include <win32/certstore.h>
#include <zurkit/file.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace keytest;

namespace {

// This encoding is used both to create certificate contexts and to look up the installable export
// function.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
char kGostOid[] = "1.2.643.2.2.21";
char kAes256Oid[] = "2.16.840.1.101.3.4.1.42";
const Bytes kCryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
const Bytes kTc26Z = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};

// Searches for needle as a contiguous run of bytes anywhere in haystack.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Returns the entries of folder, sorted and without "." and "..", or an empty list if the folder
// cannot be opened. The tests compare it to exact lists to prove that a failure left no stray or
// temporary files behind.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A recipient: its key made by openssl, a key container holding it, its certificate, and
// certificate contexts whose key-provider information names the container.
struct Recipient {
    // The key container name, which is the same as the file stem of the key and certificate.
    std::string container;
    DWORD provType = 0;
    std::string keyPem, certPem;
    Bytes certDer;
    // Owned by World and freed in its TearDown.
    PCCERT_CONTEXT cert = nullptr;
};

// Everything the tests share: a temporary store root, three recipients and the openssl
// configuration that selects the CryptoPro-A cipher parameters.
class World : public ::testing::Environment {
public:
    TempRoot* root = nullptr;
    Recipient gost, stranger, rsa;
    std::string cryptoProConf;

    void SetUp() override {
        // Allocated on the heap so that the temporary root lives until TearDown, after the
        // certificate contexts have been freed.
        root = new TempRoot();
        // The layer loads the GOST engine; the PEM keys can be read only after that.
        Provider loader(nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT);
        ASSERT_NE(loader.Get(), 0u);
        Make(gost, "recipient", PROV_GOST_2001);
        // A second GOST key pair to which no envelope is addressed. The tests use it where the
        // certificate and the container do not belong together.
        Make(stranger, "stranger", PROV_GOST_2001);
        Make(rsa, "rsa-recipient", PROV_RSA_AES);
        cryptoProConf = root->File("cryptopro-a.cnf");
        // The file makes openssl load the gost engine with CRYPT_PARAMS set. It is passed only
        // through OPENSSL_CONF for GostCryptoProA envelopes; the GostTc26Z ones use the engine
        // without it, and the tests check each envelope's parameter element.
        const std::string conf =
            "openssl_conf = openssl_init\n[openssl_init]\nengines = engine_section\n"
            "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
            "dynamic_path = /usr/lib/x86_64-linux-gnu/engines-3/gost.so\ndefault_algorithms = ALL\n"
            "CRYPT_PARAMS = id-Gost28147-89-CryptoPro-A-ParamSet\n";
        WriteAll(cryptoProConf, Bytes(conf.begin(), conf.end()));
    }

    void TearDown() override {
        for (Recipient* r : {&gost, &stranger, &rsa})
            if (r->cert != nullptr) CertFreeCertificateContext(r->cert);
        delete root;
    }

    // A new context of the recipient's certificate with key-provider information naming
    // container and keySpec (no information at all when container is null).
    static PCCERT_CONTEXT Context(const Recipient& r, const char* container, DWORD keySpec) {
        PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, r.certDer.data(), static_cast<DWORD>(r.certDer.size()));
        EXPECT_NE(cert, nullptr);
        if (cert == nullptr || container == nullptr) return cert;
        std::wstring name(container, container + std::string(container).size());
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = &name[0];
        info.dwProvType = r.provType;
        info.dwKeySpec = keySpec;
        EXPECT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        return cert;
    }

private:
    // Creates the key and a self-signed certificate with the openssl command, keeps a DER copy of
    // the certificate, and loads the PEM private key into a new key container named after the
    // recipient as its AT_KEYEXCHANGE key. Finally it builds the context that names that
    // container.
    void Make(Recipient& r, const std::string& name, DWORD provType) {
        r.container = name;
        r.provType = provType;
        r.keyPem = root->File(name + ".key");
        r.certPem = root->File(name + ".crt");
        const bool gostKey = provType == PROV_GOST_2001;
        const std::string engine = gostKey ? " -engine gost" : "";
        const std::string genpkey = gostKey ? " -algorithm gost2001 -pkeyopt paramset:XA"
                                            : " -algorithm RSA -pkeyopt rsa_keygen_bits:2048";
        ASSERT_EQ(Shell("openssl genpkey" + engine + genpkey + " -out " + r.keyPem), 0);
        ASSERT_EQ(Shell("openssl req -new -x509" + engine + " -key " + r.keyPem + (gostKey ? " -md_gost94" : " -sha256") +
                        " -days 2 -subj /CN=" + name + "/O=Ostrel -out " + r.certPem),
                  0);
        ASSERT_EQ(Shell("openssl x509 -in " + r.certPem + " -outform DER -out " + r.certPem + ".der"), 0);
        r.certDer = ReadAll(r.certPem + ".der");

        FILE* f = std::fopen(r.keyPem.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        ASSERT_NE(key, nullptr);
        // CreateKeyContainer returns 0 on success.
        EXPECT_EQ(cryptimpl::CreateKeyContainer(name, provType, AT_KEYEXCHANGE, key, ""), 0u);
        EVP_PKEY_free(key);
        r.cert = Context(r, name.c_str(), AT_KEYEXCHANGE);
    }
};

// Registered during static initialisation, before main runs the tests. gtest owns the environment,
// and g_world keeps a typed pointer to it.
World* const g_world = static_cast<World*>(::testing::AddGlobalTestEnvironment(new World));

// The three kinds of peer envelope. The two GOST kinds differ only in the parameter set that
// openssl is made to choose.
enum class Cipher { GostCryptoProA, GostTc26Z, Aes256 };

const char* CipherName(Cipher c) {
    switch (c) {
    case Cipher::GostCryptoProA: return "GostCryptoProA";
    case Cipher::GostTc26Z: return "GostTc26Z";
    default: return "Aes256";
    }
}

// AES envelopes are encrypted for the RSA recipient and GOST envelopes for the GOST recipient.
const Recipient& RecipientFor(Cipher c) { return c == Cipher::Aes256 ? g_world->rsa : g_world->gost; }

// Encrypts plain for r with the openssl command; returns the envelope's path.
std::string PeerEncrypt(Cipher c, const Bytes& plain, bool stream, const Recipient& r, const std::string& name) {
    const std::string in = g_world->root->File(name + ".plain"), out = g_world->root->File(name + ".p7m");
    WriteAll(in, plain);
    std::string command;
    switch (c) {
    case Cipher::GostCryptoProA: command = "OPENSSL_CONF=" + g_world->cryptoProConf + " openssl cms -gost89"; break;
    case Cipher::GostTc26Z: command = "openssl cms -engine gost -gost89"; break;
    case Cipher::Aes256: command = "openssl cms -aes256"; break;
    }
    command += " -encrypt -binary" + std::string(stream ? " -stream" : "") + " -in " + in + " -outform DER -out " +
               out + " " + r.certPem;
    // EXPECT rather than ASSERT, so the path is still returned; a failed encryption then shows up
    // again when the missing file is read.
    EXPECT_EQ(Shell(command), 0) << command;
    return out;
}

// The content key of an envelope, as decryption gets it: the recipient's container, the key
// imported for the certificate, and its parameters set from the content-encryption algorithm.
bool ImportKey(tarnic::EnvelopedData& env, PCCERT_CONTEXT cert, const std::string& container, DWORD provType, Key& key,
               int& err) {
    Provider prov(container.c_str(), provType, 0);
    EXPECT_NE(prov.Get(), 0u);
    HCRYPTKEY imported = 0;
    err = 0;
    const int got = env.GetEncryptionKey(cert, prov.Get(), imported, env.encryptedContentInfo.contentEncryptionAlgorithm, &err);
    // GetEncryptionKey returns 0 on failure, and the handle must then still be 0, so nothing is
    // leaked.
    if (got == 0) {
        EXPECT_EQ(imported, 0u);
        return false;
    }
    key.Get() = imported;
    return tarnic::DecryptKeyParam(key.Get(), env.encryptedContentInfo.contentEncryptionAlgorithm);
}

// ok and error describe the decryption, and plain holds whatever plaintext reached the target,
// even after a failure.
struct Outcome {
    bool ok = false;
    DWORD error = 0;
    Bytes plain;
};

enum class Way { FileToFile, FileToMemory, MemoryToMemory };

// Decrypts an envelope file for the recipient: read from the file (content left there) or from
// memory, decrypted into a file or into a buffer as large as the envelope.
Outcome Decrypt(const std::string& envelope, const Recipient& r, Way way, const std::string& output) {
    Outcome result;
    tarnic::EnvelopedData env;
    int err = 0;
    const Bytes der = ReadAll(envelope);
    if (way == Way::MemoryToMemory) {
        env.ReadObject(der.data(), static_cast<DWORD>(der.size()), &err);
    } else {
        CZURFile in(envelope.c_str(), "rb", true);
        env.ReadObject(in, &err);
    }
    EXPECT_EQ(err, 0);
    Key key;
    if (!ImportKey(env, r.cert, r.container, r.provType, key, err)) {
        // The code from GetEncryptionKey wins. When err is 0, the failure came from
        // DecryptKeyParam, which reports only through the last error.
        result.error = err != 0 ? static_cast<DWORD>(err) : GetLastError();
        return result;
    }
    tarnic::ToSignStruct target;
    std::string path = output;
    Bytes buffer(der.size() + 1);
    if (way == Way::FileToFile) {
        target.flags = tarnic::ToSignStruct::InFile;
        target.data = &path[0];
        // For a file target the limit is the largest DWORD, so the file output is in effect
        // unbounded.
        target.end = 0xFFFFFFFFu;
    } else {
        target.data = buffer.data();
        target.end = buffer.size();
    }
    result.ok = tarnic::DecryptContent(key.Get(), env.encryptedContentInfo, target);
    result.error = result.ok ? 0 : GetLastError();
    if (way == Way::FileToFile)
        result.plain = ReadAll(output);
    else
        result.plain.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(target.end));
    return result;
}

// The case by its name in test output, not as raw bytes.
void PrintTo(const Cipher& c, std::ostream* out) { *out << CipherName(c); }

// Parameterised by Cipher, so each peer envelope kind runs the same size and stream grid.
class PeerEnvelopes : public ::testing::TestWithParam<Cipher> {};

TEST_P(PeerEnvelopes, DecryptByteForByteInEveryWay) {
    const Cipher cipher = GetParam();
    const Recipient& r = RecipientFor(cipher);
    // Around the 4096-byte blocks in which content is read from a file and in which openssl
    // writes its segments; 4095 and 8191 give AES ciphertexts of exactly 4096 and 8192 bytes.
    const size_t sizes[] = {0, 1, 4095, 4096, 8191, 8192, 8193, 100000};
    for (size_t size : sizes) {
        for (bool stream : {false, true}) {
            // openssl cannot stream an empty content through the GOST cipher ("Error writing
            // CMS output"); the DER form of the empty content is tested.
            if (stream && size == 0 && cipher != Cipher::Aes256) continue;
            const std::string name = std::string(CipherName(cipher)) + "-" + std::to_string(size) + (stream ? "-s" : "");
            SCOPED_TRACE(name);
            // The seed differs by size and by streaming, so no two cases share a plaintext.
            const Bytes plain = Pattern(size, static_cast<unsigned>(size) + (stream ? 1 : 0));
            const std::string envelope = PeerEncrypt(cipher, plain, stream, r, name);

            tarnic::EnvelopedData env;
            int err = 0;
            CZURFile in(envelope.c_str(), "rb", true);
            env.ReadObject(in, &err);
            ASSERT_EQ(err, 0);
            const tarnic::EncryptedContentInfo& eci = env.encryptedContentInfo;
            // The cases are what they claim to be.
            const Bytes params = BytesOf(eci.contentEncryptionAlgorithm.Parameters);
            if (cipher == Cipher::GostCryptoProA) {
                EXPECT_TRUE(Contains(params, kCryptoProA));
            }
            if (cipher == Cipher::GostTc26Z) {
                EXPECT_TRUE(Contains(params, kTc26Z));
            }
            // Only streamed content longer than one 4096-byte block is required to be constructed;
            // shorter content may come as one segment.
            if (stream && size > 4096) {
                EXPECT_NE(eci.flags & tarnic::EncryptedContentInfo::Constructed, 0u);
            }

            for (Way way : {Way::FileToFile, Way::FileToMemory, Way::MemoryToMemory}) {
                SCOPED_TRACE(static_cast<int>(way));
                // The output file is removed first, so a file left by an earlier way cannot pass
                // for this way's result.
                const std::string output = g_world->root->File(name + ".out");
                std::remove(output.c_str());
                const Outcome got = Decrypt(envelope, r, way, output);
                EXPECT_TRUE(got.ok) << std::hex << got.error;
                EXPECT_TRUE(got.plain == plain) << got.plain.size() << " bytes instead of " << plain.size();
            }
        }
    }
}

// The lambda names each instantiation after its cipher, so the test names read GostCryptoProA,
// GostTc26Z and Aes256.
INSTANTIATE_TEST_SUITE_P(Ciphers, PeerEnvelopes,
                         ::testing::Values(Cipher::GostCryptoProA, Cipher::GostTc26Z, Cipher::Aes256),
                         [](const ::testing::TestParamInfo<Cipher>& info) { return CipherName(info.param); });

// An envelope made as the encryption of files makes it: a fresh exportable key with a new IV,
// the content encrypted in blocks of 4096 bytes, the key exported for the recipient through the
// installable function, and the EnvelopedData written by tarnic.
Bytes Assemble(const Recipient& r, DWORD provType, ALG_ID alg, char* oid, const Bytes& plain) {
    Provider prov(nullptr, provType, CRYPT_VERIFYCONTEXT);
    Key key;
    EXPECT_TRUE(CryptGenKey(prov.Get(), alg, CRYPT_EXPORTABLE, &key.Get()));
    IdentObj iv, params;
    EXPECT_TRUE(tarnic::GenerateNewInitVector(key.Get(), prov.Get(), iv));
    EXPECT_TRUE(tarnic::EncryptKeySetParam(key.Get(), prov.Get(), oid, iv));

    Bytes ciphertext;
    // n is the smaller of 4096 and what remains, and the final flag goes with the block that
    // reaches the end. For 8193 bytes the blocks are 4096, 4096 and 1, the third one final. An
    // empty plain makes one final call of 0 bytes. Each block has 32 spare bytes for the padding
    // that CryptEncrypt may add.
    for (size_t pos = 0;;) {
        const size_t n = std::min<size_t>(4096, plain.size() - pos);
        const bool last = pos + n == plain.size();
        Bytes block(plain.begin() + static_cast<std::ptrdiff_t>(pos), plain.begin() + static_cast<std::ptrdiff_t>(pos + n));
        block.resize(n + 32);
        DWORD length = static_cast<DWORD>(n);
        EXPECT_TRUE(CryptEncrypt(key.Get(), 0, last, 0, block.data(), &length, static_cast<DWORD>(block.size())));
        ciphertext.insert(ciphertext.end(), block.begin(), block.begin() + length);
        pos += n;
        if (last) break;
    }
    EXPECT_TRUE(tarnic::EncryptKeyGetParam(key.Get(), oid, iv, params));

    const CERT_INFO& info = *r.cert->pCertInfo;
    // The export function is looked up by the recipient's public key algorithm. The first call,
    // with a null buffer, gets the size and the second call writes the key; the address is
    // released once the key has been wrapped.
    HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC, 0);
    void* function = nullptr;
    HCRYPTOIDFUNCADDR address = nullptr;
    EXPECT_TRUE(CryptGetOIDFunctionAddress(set, kEncoding, info.SubjectPublicKeyInfo.Algorithm.pszObjId, 0, &function,
                                           &address));
    auto exportKey = reinterpret_cast<PFN_CMSG_EXPORT_ENCRYPT_KEY>(function);
    CERT_PUBLIC_KEY_INFO publicKey = info.SubjectPublicKeyInfo;
    DWORD size = 0;
    EXPECT_TRUE(exportKey(prov.Get(), key.Get(), &publicKey, nullptr, &size));
    Bytes wrapped(size);
    EXPECT_TRUE(exportKey(prov.Get(), key.Get(), &publicKey, wrapped.data(), &size));
    wrapped.resize(size);
    CryptFreeOIDFunctionAddress(address, 0);

    tarnic::TransRecipientInfo recipient;
    // Issuer and serial number are how the recipient's certificate is found again when the
    // envelope is read.
    recipient.issuer = info.Issuer;
    recipient.serialNumber = info.SerialNumber;
    ASNAlgorithmIdentifier keyAlg(info.SubjectPublicKeyInfo.Algorithm.pszObjId);
    keyAlg.Parameters = info.SubjectPublicKeyInfo.Algorithm.Parameters;
    int err = 0;
    recipient.keyEncryptionAlgorithm = keyAlg.WriteData(&err);
    // The wrapped key is stored as an OCTET STRING (0x04).
    recipient.encryptedKey = ToIdent(Tlv(0x04, wrapped));
    tarnic::EnvelopedData env;
    env.version = 0;
    env.recipientInfos.push_back(recipient);
    env.encryptedContentInfo.contentEncryptionAlgorithm = ASNAlgorithmIdentifier(oid);
    env.encryptedContentInfo.contentEncryptionAlgorithm.Parameters = params;
    env.encryptedContentInfo.content = ToIdent(ciphertext);
    const IdentObj der = env.WriteObject(&err);
    EXPECT_EQ(err, 0);
    return BytesOf(der);
}

// Each envelope must decrypt in openssl with the recipient's PEM key and certificate, and in this
// code through the recipient's container. The sizes are one byte short of a 4096-byte block and
// one byte past two blocks.
TEST(AssembledEnvelope, DecryptsWithThePeerAndHere) {
    struct Case {
        const char* name;
        const Recipient* r;
        DWORD provType;
        ALG_ID alg;
        char* oid;
    } cases[] = {
        {"gost", &g_world->gost, PROV_GOST_2001, CALG_GOST28147, kGostOid},
        {"aes", &g_world->rsa, PROV_RSA_AES, CALG_AES_256, kAes256Oid},
    };
    for (const Case& c : cases) {
        for (size_t size : {size_t(4095), size_t(8193)}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            const Bytes plain = Pattern(size, 40);
            const std::string envelope = g_world->root->File(std::string("assembled-") + c.name + ".der");
            const std::string peerOut = g_world->root->File("assembled.peer");
            WriteAll(envelope, Assemble(*c.r, c.provType, c.alg, c.oid, plain));
            // The peer output is shared by all cases, so it is removed first to keep a stale file
            // from passing.
            std::remove(peerOut.c_str());
            EXPECT_EQ(Shell("openssl cms -decrypt -engine gost -binary -debug_decrypt -inform DER -in " + envelope +
                            " -recip " + c.r->certPem + " -inkey " + c.r->keyPem + " -out " + peerOut),
                      0);
            EXPECT_TRUE(ReadAll(peerOut) == plain);
            const Outcome here = Decrypt(envelope, *c.r, Way::FileToFile, g_world->root->File("assembled.out"));
            EXPECT_TRUE(here.ok);
            EXPECT_TRUE(here.plain == plain);
        }
    }
}

// Import of the content key: who matches, which key spec is used, and what every failure gives.
class EncryptionKey : public ::testing::Test {
protected:
    tarnic::EnvelopedData gostEnv, rsaEnv;

    void SetUp() override {
        Read(PeerEncrypt(Cipher::GostTc26Z, Pattern(100, 1), false, g_world->gost, "key-gost"), gostEnv);
        Read(PeerEncrypt(Cipher::Aes256, Pattern(100, 2), false, g_world->rsa, "key-rsa"), rsaEnv);
    }

    static void Read(const std::string& path, tarnic::EnvelopedData& env) {
        CZURFile in(path.c_str(), "rb", true);
        int err = 0;
        env.ReadObject(in, &err);
        ASSERT_EQ(err, 0);
    }

    // Opens the provider on container's key container and imports the content key for cert. alg
    // overrides the envelope's own algorithm, which lets a test name one that has no import
    // function.
    static int Import(tarnic::EnvelopedData& env, PCCERT_CONTEXT cert, const Recipient& container, HCRYPTKEY& key,
                      int* err, const ASNAlgorithmIdentifier* alg = nullptr) {
        Provider prov(container.container.c_str(), container.provType, 0);
        return env.GetEncryptionKey(cert, prov.Get(), key,
                                    alg != nullptr ? *alg : env.encryptedContentInfo.contentEncryptionAlgorithm, err);
    }
};

// err is preset to -1 and the last error to 5 to prove that a success leaves err untouched and
// clears the last error. The imported key must be of the content cipher's algorithm.
TEST_F(EncryptionKey, TheRecipientsCertificateAndContainerGiveAUsableKey) {
    struct Case {
        tarnic::EnvelopedData* env;
        const Recipient* r;
    } cases[] = {{&gostEnv, &g_world->gost}, {&rsaEnv, &g_world->rsa}};
    for (const Case& c : cases) {
        HCRYPTKEY key = 0;
        int err = -1;
        SetLastError(5);
        EXPECT_EQ(Import(*c.env, c.r->cert, *c.r, key, &err), 1);
        EXPECT_EQ(err, -1);  // untouched on success
        EXPECT_EQ(GetLastError(), 0u);
        ASSERT_NE(key, 0u);
        // Key takes ownership here, so the handle is released even when an assertion below ends
        // the iteration.
        Key owned(key);
        DWORD alg = 0, n = sizeof alg;
        ASSERT_TRUE(CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &n, 0));
        EXPECT_EQ(alg, c.r == &g_world->gost ? CALG_GOST28147 : CALG_AES_256);
    }
}

// Each failure must return 0, keep the handle at 0 and report through err. Comparing the count of
// open OID function addresses before and after proves that the address is released on every
// failing path, including the one that throws.
TEST_F(EncryptionKey, FailuresReportThroughErrAndFreeTheFunctionAddress) {
    PCCERT_CONTEXT noInfo = World::Context(g_world->gost, nullptr, 0);
    PCCERT_CONTEXT signatureSpec = World::Context(g_world->gost, "recipient", AT_SIGNATURE);
    const ASNAlgorithmIdentifier unknownAlg("1.2.3.4.5");
    struct Case {
        const char* what;
        tarnic::EnvelopedData* env;
        PCCERT_CONTEXT cert;
        const Recipient* container;
        const ASNAlgorithmIdentifier* alg;
        DWORD err;  // 0: any non-zero code
    } cases[] = {
        {"another recipient's certificate", &gostEnv, g_world->stranger.cert, &g_world->stranger, nullptr,
         ZUR::StatusToWin32(28)},
        {"the recipient's certificate with another key", &gostEnv, g_world->gost.cert, &g_world->stranger, nullptr, 0},
        {"rsa recipient with another key", &rsaEnv, g_world->rsa.cert, &g_world->gost, nullptr, 0},
        {"no key-provider information", &gostEnv, noInfo, &g_world->gost, nullptr,
         ZUR::StatusToWin32(ZUR::StatusFromWin32(CRYPT_E_NOT_FOUND))},
        // The key spec comes from the certificate: its container holds no signature key.
        {"the signature key spec", &gostEnv, signatureSpec, &g_world->gost, nullptr, 0},
        {"no import function for the algorithm", &gostEnv, g_world->gost.cert, &g_world->gost, &unknownAlg, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t open = cryptimpl::OpenOIDFunctionAddressCount();
        HCRYPTKEY key = 0;
        int err = 0;
        // A specific code is expected only where the case gives one; otherwise any non-zero err is
        // accepted.
        EXPECT_EQ(Import(*c.env, c.cert, *c.container, key, &err, c.alg), 0);
        EXPECT_EQ(key, 0u);
        if (c.err != 0)
            EXPECT_EQ(static_cast<DWORD>(err), c.err);
        else
            EXPECT_NE(err, 0);
        EXPECT_EQ(cryptimpl::OpenOIDFunctionAddressCount(), open);

        // Without err the status is raised, naming the failing step.
        EXPECT_THROW(Import(*c.env, c.cert, *c.container, key, nullptr, c.alg), XZURStatus);
        EXPECT_EQ(cryptimpl::OpenOIDFunctionAddressCount(), open);
    }
    CertFreeCertificateContext(noInfo);
    CertFreeCertificateContext(signatureSpec);
}

// Bad arguments are reported only through the last error: err keeps its 77 and no key handle is
// produced.
TEST_F(EncryptionKey, BadArgumentsSetTheLastErrorOnly) {
    Provider prov("recipient", PROV_GOST_2001, 0);
    PCCERT_CONTEXT none = nullptr;
    HCRYPTPROV noProv = 0;
    HCRYPTKEY key = 0;
    int err = 77;
    EXPECT_EQ(gostEnv.GetEncryptionKey(none, prov.Get(), key, gostEnv.encryptedContentInfo.contentEncryptionAlgorithm, &err), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(gostEnv.GetEncryptionKey(g_world->gost.cert, noProv, key, gostEnv.encryptedContentInfo.contentEncryptionAlgorithm, &err), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(err, 77);
    EXPECT_EQ(key, 0u);
}

// The stranger's container cannot unwrap a key addressed to the GOST recipient, so decryption
// stops at the import and no output file may appear.
TEST_F(EncryptionKey, TheWrongKeyLeavesNoOutput) {
    const std::string envelope = PeerEncrypt(Cipher::GostCryptoProA, Pattern(5000, 3), true, g_world->gost, "wrong");
    const std::string output = g_world->root->File("wrong.out");
    std::remove(output.c_str());
    // The copy shares the GOST certificate context with World, which still frees it; Recipient has
    // no destructor of its own.
    Recipient impostor = g_world->stranger;
    impostor.cert = g_world->gost.cert;  // the right certificate, the stranger's container
    const Outcome got = Decrypt(envelope, impostor, Way::FileToFile, output);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.error, 0u);
    EXPECT_FALSE(Exists(output));
}

// Content decryption with keys made here, for layouts the peer does not write.
class Content : public ::testing::Test {
protected:
    // A folder per test, named after the test. mkdir fails if it already exists, so each Content
    // test starts empty and test names must not repeat.
    std::string folder;
    void SetUp() override {
        folder = g_world->root->File("content-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }

    // key is declared after prov, so it is destroyed first, while its provider is still open.
    struct CipherKey {
        std::unique_ptr<Provider> prov;
        Key key;
    };
    static void MakeKey(bool gost, CipherKey& k) {
        k.prov.reset(new Provider(nullptr, gost ? PROV_GOST_2001 : PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptGenKey(k.prov->Get(), gost ? CALG_GOST28147 : CALG_AES_256, 0, &k.key.Get()));
    }
    // Encrypts all of plain in one final call. The 32 spare bytes leave room for padding, and the
    // result is cut to the ciphertext length that CryptEncrypt reports.
    static Bytes Encrypt(HCRYPTKEY key, const Bytes& plain) {
        Bytes out = plain;
        out.resize(plain.size() + 32);
        DWORD n = static_cast<DWORD>(plain.size());
        EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, out.data(), &n, static_cast<DWORD>(out.size())));
        out.resize(n);
        return out;
    }
    // The ciphertext cut into OCTET STRING segments of the given lengths and the rest.
    static Bytes Segments(const Bytes& ciphertext, std::initializer_list<size_t> lengths) {
        Bytes out;
        size_t pos = 0;
        for (size_t n : lengths) {
            out = Cat({out, Tlv(0x04, Bytes(ciphertext.begin() + static_cast<std::ptrdiff_t>(pos),
                                                ciphertext.begin() + static_cast<std::ptrdiff_t>(pos + n)))});
            pos += n;
        }
        return Cat({out, Tlv(0x04, Bytes(ciphertext.begin() + static_cast<std::ptrdiff_t>(pos), ciphertext.end()))});
    }
    static tarnic::EncryptedContentInfo InMemory(const Bytes& content, bool segmented) {
        tarnic::EncryptedContentInfo eci;
        eci.content = ToIdent(content);
        eci.flags = segmented ? tarnic::EncryptedContentInfo::Constructed : 0;
        return eci;
    }
    // The content is written at offset, so the bytes before it are a hole in the file. size covers
    // only the content, and the file is truncated on each call, so the folder holds one content
    // file named "content".
    tarnic::EncryptedContentInfo InFile(const Bytes& content, bool segmented, uint64_t offset) {
        const std::string path = folder + "/content";
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, content.data(), content.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(content.size()));
        close(fd);
        tarnic::EncryptedContentInfo eci;
        eci.flags = tarnic::EncryptedContentInfo::InFile | (segmented ? tarnic::EncryptedContentInfo::Constructed : 0);
        eci.offset = offset;
        eci.size = content.size();
        eci.fileName = path.c_str();
        return eci;
    }
    // The room is one byte more than the expected plaintext, and out is cut back to the end that
    // DecryptContent reports.
    static bool ToMemory(HCRYPTKEY key, tarnic::EncryptedContentInfo& eci, Bytes& out) {
        out.assign(eci.GetOpenTextSize() + 1, 0);
        tarnic::ToSignStruct target;
        target.data = out.data();
        target.end = out.size();
        const bool ok = tarnic::DecryptContent(key, eci, target);
        out.resize(static_cast<size_t>(target.end));
        return ok;
    }
    // The output always goes to folder/plain; whatever is there afterwards is returned, even after
    // a failure.
    bool ToFile(HCRYPTKEY key, tarnic::EncryptedContentInfo& eci, Bytes& out) {
        std::string path = folder + "/plain";
        tarnic::ToSignStruct target;
        target.flags = tarnic::ToSignStruct::InFile;
        target.data = &path[0];
        const bool ok = tarnic::DecryptContent(key, eci, target);
        out = ReadAll(path);
        return ok;
    }
};

// The lengths 1, 15 and 17 give segment ends at 1, 16 and 33 bytes, two of them inside a 16-byte
// AES block. The file copy starts at offset 11 to show that the offset is honoured.
TEST_F(Content, SegmentsOfAnyLengthAreOneCipherStream) {
    // Segments that end inside a cipher block, and one of a single byte.
    for (bool gost : {true, false}) {
        SCOPED_TRACE(gost ? "gost" : "aes");
        CipherKey k;
        MakeKey(gost, k);
        const Bytes plain = Pattern(10000, 50);
        const Bytes content = Segments(Encrypt(k.key.Get(), plain), {1, 15, 17, 1000, 4096, 33});
        tarnic::EncryptedContentInfo inMemory = InMemory(content, true), inFile = InFile(content, true, 11);
        for (tarnic::EncryptedContentInfo* eci : {&inMemory, &inFile}) {
            Bytes out;
            EXPECT_TRUE(ToMemory(k.key.Get(), *eci, out));
            EXPECT_TRUE(out == plain);
            EXPECT_TRUE(ToFile(k.key.Get(), *eci, out));
            EXPECT_TRUE(out == plain);
        }
    }
}

TEST_F(Content, ContentBeyondFourGibibytesIsReadWhereItLies) {
    CipherKey k;
    MakeKey(true, k);
    const Bytes plain = Pattern(8193, 51);
    // 2^32 + 3 = 4294967299; an offset cut to 32 bits would read from byte 3 instead.
    const uint64_t offset = (uint64_t(1) << 32) + 3;  // in a sparse file
    tarnic::EncryptedContentInfo eci = InFile(Encrypt(k.key.Get(), plain), false, offset);
    Bytes out;
    EXPECT_TRUE(ToMemory(k.key.Get(), eci, out));
    EXPECT_TRUE(out == plain);
    EXPECT_TRUE(ToFile(k.key.Get(), eci, out));
    EXPECT_TRUE(out == plain);
}

// The target starts at byte 5 of a buffer filled with 0xEE, so any write before start or past the
// data that was copied can be seen.
TEST_F(Content, MemoryTargetsGetWhatFitsInTheirRoom) {
    CipherKey k;
    MakeKey(true, k);
    const Bytes plain = Pattern(9000, 52);
    const Bytes ciphertext = Encrypt(k.key.Get(), plain);
    const size_t start = 5;
    struct Case {
        const char* what;
        bool segmented;
        size_t room;
        bool ok;
    } cases[] = {
        // Each failure is followed by a success with the same key: a failed call must not leave
        // the key's cipher stream half-way.
        {"plain, one byte short", false, plain.size() - 1, false},
        {"plain, exact room", false, plain.size(), true},
        {"segments, one byte short", true, plain.size() - 1, false},
        {"segments, exact room", true, plain.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarnic::EncryptedContentInfo eci = InMemory(c.segmented ? Segments(ciphertext, {4096, 4096}) : ciphertext, c.segmented);
        Bytes buffer(start + plain.size() + 8, 0xEE);
        tarnic::ToSignStruct target;
        target.data = buffer.data();
        target.start = start;
        // end enters as the limit of the room and comes back as the end of what was written.
        target.end = start + c.room;
        SetLastError(0);
        EXPECT_EQ(tarnic::DecryptContent(k.key.Get(), eci, target), c.ok);
        const size_t written = static_cast<size_t>(target.end - start);
        if (c.ok) {
            EXPECT_EQ(written, plain.size());
        } else if (c.segmented) {
            // Segments go straight into the target: end tells how far they came.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_OUTOFMEMORY));
            EXPECT_LT(written, plain.size());
        } else {
            // A plain content leaves the target as it was.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_OUTOFMEMORY));
            EXPECT_EQ(written, c.room);
        }
        // After a success, or after a segmented failure, the written bytes must be a prefix of the
        // plaintext; a plain failure copies nothing.
        const size_t copied = c.ok || c.segmented ? written : 0;
        EXPECT_TRUE(std::equal(buffer.begin() + start, buffer.begin() + static_cast<std::ptrdiff_t>(start + copied), plain.begin()));
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + start, 0xEE), static_cast<long>(start));
        EXPECT_EQ(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(start + copied), buffer.end(), 0xEE),
                  static_cast<long>(buffer.size() - start - copied));
    }

    tarnic::EncryptedContentInfo eci = InMemory(ciphertext, false);
    tarnic::ToSignStruct target;
    // A target with no data pointer is refused, and so is one whose start lies past its end.
    EXPECT_FALSE(tarnic::DecryptContent(k.key.Get(), eci, target));  // no data
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    Bytes buffer(16);
    target.data = buffer.data();
    target.start = 8;
    target.end = 4;
    EXPECT_FALSE(tarnic::DecryptContent(k.key.Get(), eci, target));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

// Three failures: two with ciphertext cut short, and one whose range runs past the end of the
// file. Each must leave an existing output file with its old bytes and a missing one still
// missing, with no other file left in the folder.
TEST_F(Content, AFailedDecryptionLeavesTheOutputAsItWas) {
    CipherKey k;
    MakeKey(false, k);
    const Bytes plain = Pattern(100000, 53);
    Bytes ciphertext = Encrypt(k.key.Get(), plain);
    ciphertext.pop_back();  // the last block is cut: the final call fails, after most was written
    const Bytes old = {'o', 'l', 'd'};
    const std::string existing = folder + "/plain";
    struct Case {
        const char* what;
        tarnic::EncryptedContentInfo eci;
        DWORD error;
    } cases[] = {
        {"cut ciphertext in memory", InMemory(ciphertext, false), NTE_BAD_DATA},
        {"cut ciphertext in a file", InFile(ciphertext, false, 0), NTE_BAD_DATA},
        {"range beyond the file", InFile(ciphertext, false, 0), CRYPT_E_FILE_ERROR},
    };
    // Enlarged after the array is built, so only the third case's range runs 1000 bytes past the
    // end of the file.
    cases[2].eci.size += 1000;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool outputExists : {true, false}) {
            if (outputExists)
                WriteAll(existing, old);
            else
                std::remove(existing.c_str());
            Bytes out;
            SetLastError(0);
            EXPECT_FALSE(ToFile(k.key.Get(), c.eci, out));
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(Exists(existing), outputExists);
            if (outputExists) {
                EXPECT_TRUE(out == old);
            }
            const std::vector<std::string> expected =
                outputExists ? std::vector<std::string>{"content", "plain"} : std::vector<std::string>{"content"};
            EXPECT_EQ(FolderEntries(folder), expected);
        }
    }
}

// Malformed segments raise XZURStatus instead of returning false, both from memory and from a
// file. A file target must not be created before the failure.
TEST_F(Content, MalformedSegmentsAndMissingFilesRaise) {
    CipherKey k;
    MakeKey(true, k);
    const Bytes ciphertext = Encrypt(k.key.Get(), Pattern(3000, 54));
    const Bytes good = Segments(ciphertext, {1000});
    struct Case {
        const char* what;
        Bytes content;
    } cases[] = {
        {"an INTEGER segment", Cat({good, Tlv(0x02, {1, 2, 3})})},
        {"a constructed segment", Cat({Tlv(0x24, Tlv(0x04, ciphertext))})},
        {"a segment longer than the content", Bytes(good.begin(), good.end() - 1)},
        {"end-of-contents before the end", Cat({good, {0x00, 0x00}, Tlv(0x04, {1, 2, 3})})},
        {"a primitive segment of indefinite length", Cat({good, {0x04, 0x80, 1, 2, 3, 0x00, 0x00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarnic::EncryptedContentInfo inMemory = InMemory(c.content, true), inFile = InFile(c.content, true, 0);
        for (tarnic::EncryptedContentInfo* eci : {&inMemory, &inFile}) {
            Bytes out;
            EXPECT_THROW(ToFile(k.key.Get(), *eci, out), XZURStatus);
            EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"content"});
            EXPECT_THROW(ToMemory(k.key.Get(), *eci, out), XZURStatus);
        }
    }

    // Closing end-of-contents octets are part of a content in segments; and the raised errors
    // above left the key ready for it.
    tarnic::EncryptedContentInfo closed = InMemory(Cat({good, {0x00, 0x00}}), true);
    Bytes out;
    EXPECT_TRUE(ToMemory(k.key.Get(), closed, out));
    EXPECT_TRUE(out == Pattern(3000, 54));

    // A content file that cannot be opened raises XZURFile, and so does an output path in a folder
    // that does not exist; neither may leave a file in the folder.
    tarnic::EncryptedContentInfo missing = InFile(ciphertext, false, 0);
    missing.fileName = (folder + "/nowhere").c_str();
    EXPECT_THROW(ToMemory(k.key.Get(), missing, out), XZURFile);
    tarnic::EncryptedContentInfo eci = InMemory(ciphertext, false);
    std::string unreachable = folder + "/no-folder/plain";
    tarnic::ToSignStruct target;
    target.flags = tarnic::ToSignStruct::InFile;
    target.data = &unreachable[0];
    EXPECT_THROW(tarnic::DecryptContent(k.key.Get(), eci, target), XZURFile);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"content"});
}

}  // namespace
