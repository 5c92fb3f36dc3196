// Signatures against the openssl command: ours, reversed, verify with pkeyutl over the same
// digest; pkeyutl's, reversed, verify with CryptVerifySignature.
#include "testkit.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace testkit;

namespace {

// One parameter set for SignTest: the provider type a key and container are made for, the hash
// algorithm CryptoAPI uses, and the option text spliced into every pkeyutl command line for that
// algorithm.
struct Algo {
    const char* label;
    DWORD provType;
    ALG_ID hashAlg;
    const char* pkeyutlOptions;  // how pkeyutl signs and verifies a digest of this hash
};

// Lets googletest print a parameter by its label instead of its raw bytes in failure messages.
void PrintTo(const Algo& a, std::ostream* os) { *os << a.label; }

// Each entry becomes one instantiation of every SignTest test, named by the generator passed to
// INSTANTIATE_TEST_SUITE_P.
const Algo kAlgos[] = {
    {"GOST", PROV_GOST_2001, CALG_GOST_R3411_94, "-engine gost"},
    {"RSA/SHA-256", PROV_RSA_FULL, CALG_SHA_256, "-pkeyopt digest:sha256"},
    {"RSA/SHA-1", PROV_RSA_AES, CALG_SHA1, "-pkeyopt digest:sha1"},
};

// SetUp makes a key pair, puts it into the container "signer", opens that container and writes the
// key as PEM for openssl; the tests then sign or verify through prov and hand files to openssl.
class SignTest : public ::testing::TestWithParam<Algo> {
protected:
    TempRoot root;
    HCRYPTPROV prov = 0;
    EVP_PKEY* key = nullptr;

    void SetUp() override {
        const Algo& a = GetParam();
        DWORD err = 0;
        // Only the null check is asserted; err is not inspected here.
        key = cryptimpl::GenerateKeyPair(a.provType, AT_SIGNATURE, std::string(), 1024, &err);
        ASSERT_NE(key, nullptr);
        // The container must exist before CryptAcquireContextA can open it with flags 0 on the
        // next line; 0u is the success result.
        ASSERT_EQ(cryptimpl::CreateKeyContainer("signer", a.provType, AT_SIGNATURE, key, std::string()), 0u);
        ASSERT_TRUE(CryptAcquireContextA(&prov, "signer", nullptr, a.provType, 0));
        // key.pem feeds pkeyutl -sign and pub.pem feeds pkeyutl -verify.
        WriteKeyPem(key, root.File("key.pem"), root.File("pub.pem"));
    }
    void TearDown() override {
        // Context first, then the key it was made from, reversing SetUp's order.
        CryptReleaseContext(prov, 0);
        EVP_PKEY_free(key);
    }

    // Returns an open hash the caller must destroy; EXPECT is used because googletest's ASSERT
    // macros only work in functions returning void.
    HCRYPTHASH HashOf(const Bytes& data) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(prov, GetParam().hashAlg, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        return hash;
    }
    Bytes DigestOf(const Bytes& data) {
        HCRYPTHASH hash = HashOf(data);
        // 64 bytes is only capacity; CryptGetHashParam writes the real length into size, e.g. 20
        // for SHA-1 or 32 for SHA-256, and the resize trims to it.
        DWORD size = 64;
        Bytes value(size);
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
        value.resize(size);
        CryptDestroyHash(hash);
        return value;
    }
    // Builds a public key info from the EVP key and imports it into prov; the caller destroys the
    // returned key.
    HCRYPTKEY PublicKey() {
        PublicKeyInfo info(key);
        HCRYPTKEY pub = 0;
        EXPECT_TRUE(CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &info.info, &pub));
        return pub;
    }
    // GetLastError is saved right after the verify and restored after cleanup, because the destroy
    // calls could overwrite it and callers check NTE_BAD_SIGNATURE afterwards.
    bool Verify(const Bytes& data, const Bytes& signature) {
        HCRYPTKEY pub = PublicKey();
        HCRYPTHASH hash = HashOf(data);
        BOOL ok = CryptVerifySignature(hash, signature.data(), static_cast<DWORD>(signature.size()), pub, nullptr, 0);
        DWORD err = GetLastError();
        CryptDestroyHash(hash);
        CryptDestroyKey(pub);
        SetLastError(err);
        return ok != FALSE;
    }
};

TEST_P(SignTest, OurSignatureReversedVerifiesWithOpenssl) {
    Bytes data = Pattern(1000, 1);
    HCRYPTHASH hash = HashOf(data);
    DWORD size = 0;
    // A null buffer only asks for the signature length.
    ASSERT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    // Expected length is the EVP key size with a floor of 64; a 1024-bit RSA key gives 128,
    // anything smaller becomes 64.
    EXPECT_EQ(size, static_cast<DWORD>(EVP_PKEY_get_size(key) > 64 ? EVP_PKEY_get_size(key) : 64));
    // The size query left the hash open.
    ASSERT_TRUE(CryptHashData(hash, data.data(), 0, 0));
    Bytes sig(size);
    ASSERT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &size));
    // After a real signature the hash is finished, and further data is refused with
    // NTE_BAD_HASH_STATE.
    EXPECT_FALSE(CryptHashData(hash, data.data(), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    CryptDestroyHash(hash);

    // CryptoAPI signatures are in the reverse byte order of the ones pkeyutl reads and writes.
    std::reverse(sig.begin(), sig.end());
    WriteAll(root.File("sig.bin"), sig);
    // pkeyutl works on a digest rather than the data, so the digest is taken with a fresh
    // CryptoAPI hash of the same data.
    WriteAll(root.File("digest.bin"), DigestOf(data));
    // The command is built once and run twice: on the matching digest it must succeed, on the
    // other digest it must fail.
    std::string verify = Openssl() + " pkeyutl -verify " + GetParam().pkeyutlOptions + " -pubin -inkey " +
                         root.File("pub.pem") + " -in " + root.File("digest.bin") + " -sigfile " + root.File("sig.bin");
    EXPECT_EQ(Shell(verify), 0);
    // The peer really checks: a digest of other data fails.
    WriteAll(root.File("digest.bin"), DigestOf(Pattern(1000, 2)));
    EXPECT_NE(Shell(verify), 0);
}

// The reverse direction: pkeyutl signs a digest of data with key.pem, and CryptVerifySignature
// must accept it over a CryptoAPI hash of the same data.
TEST_P(SignTest, OpensslSignatureReversedVerifiesHere) {
    Bytes data = Pattern(333, 3);
    WriteAll(root.File("digest.bin"), DigestOf(data));
    ASSERT_EQ(Shell(Openssl() + " pkeyutl -sign " + GetParam().pkeyutlOptions + " -inkey " + root.File("key.pem") +
                  " -in " + root.File("digest.bin") + " -out " + root.File("sig.bin")),
              0);
    Bytes sig = ReadAll(root.File("sig.bin"));
    ASSERT_FALSE(sig.empty());
    std::reverse(sig.begin(), sig.end());
    EXPECT_TRUE(Verify(data, sig));
    // Data from another pattern seed must be rejected, and Verify leaves NTE_BAD_SIGNATURE as the
    // last error.
    EXPECT_FALSE(Verify(Pattern(333, 4), sig));
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_P(SignTest, AnyChangedByteFailsWithBadSignature) {
    Bytes data = Pattern(64, 5);
    HCRYPTHASH hash = HashOf(data);
    // 1024 bytes is more than any signature here needs; CryptSignHash shrinks size to the real
    // length, and the buffer is trimmed to it.
    DWORD size = 1024;
    Bytes sig(size);
    ASSERT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &size));
    sig.resize(size);
    CryptDestroyHash(hash);
    ASSERT_TRUE(Verify(data, sig));
    // Flips the low bit at the first, middle and last byte; for a 64-byte signature that is
    // positions 0, 32 and 63.
    for (size_t pos : {size_t{0}, sig.size() / 2, sig.size() - 1}) {
        Bytes bad = sig;
        bad[pos] ^= 0x01;
        EXPECT_FALSE(Verify(data, bad)) << pos;
        EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE) << pos;
    }
    // A signature one byte short also reports NTE_BAD_SIGNATURE.
    Bytes shorter(sig.begin(), sig.end() - 1);
    EXPECT_FALSE(Verify(data, shorter));
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_P(SignTest, SigningNeedsTheContainersKeyOfThatSpec) {
    Bytes data = Pattern(10, 6);
    HCRYPTHASH hash = HashOf(data);
    DWORD size = 1024;
    Bytes sig(size);
    // The container holds only an AT_SIGNATURE key, so asking for AT_KEYEXCHANGE fails with
    // NTE_NO_KEY.
    EXPECT_FALSE(CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, sig.data(), &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    // The failed attempt did not finish the hash.
    EXPECT_TRUE(CryptHashData(hash, data.data(), 1, 0));
    CryptDestroyHash(hash);

    // A hash made in the context from VerifyContext cannot be signed, and the expected error is
    // NTE_BAD_KEYSET.
    HCRYPTPROV verify = VerifyContext(GetParam().provType);
    ASSERT_TRUE(CryptCreateHash(verify, GetParam().hashAlg, 0, 0, &hash));
    EXPECT_FALSE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    CryptDestroyHash(hash);
    CryptReleaseContext(verify, 0);
}

// The labels contain '/' and '-', which googletest does not allow in test names, so each entry is
// mapped to a distinct alphanumeric name: GOST first, then SHA-1, and any other entry is RSA with
// SHA-256.
INSTANTIATE_TEST_SUITE_P(Algorithms, SignTest, ::testing::ValuesIn(kAlgos),
                         [](const ::testing::TestParamInfo<Algo>& info) {
                             return std::string(info.param.provType == PROV_GOST_2001 ? "Gost"
                                                : info.param.hashAlg == CALG_SHA1 ? "RsaSha1"
                                                                                  : "RsaSha256");
                         });

// One provider, one key and many threads signing and verifying at once.
TEST(SignThreads, SharedProviderSignsFromManyThreads) {
    TempRoot root;
    // Makes the container "shared" with a new signature key; 0 is success.
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("shared", PROV_GOST_2001, AT_SIGNATURE, "", 0, ""), 0u);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "shared", nullptr, PROV_GOST_2001, 0));
    HCRYPTKEY pub = 0;
    // The signature key's handle is used by every thread to verify and is destroyed only after all
    // of them join.
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &pub));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // 8 threads times 10 iterations gives the 80 successes expected at the end.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // The seed t * 100 + i differs for every iteration because i stays under 100;
                // thread 3, iteration 7 uses 307.
                Bytes data = Pattern(100, static_cast<unsigned>(t * 100 + i));
                HCRYPTHASH hash = 0, check = 0;
                Bytes sig(64);
                DWORD len = 64;
                // The && chain stops at the first failing call, and that iteration then counts as
                // a failure.
                bool ok = CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash) &&
                          CryptHashData(hash, data.data(), 100, 0) &&
                          CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &len) &&
                          CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &check) &&
                          CryptHashData(check, data.data(), 100, 0) &&
                          CryptVerifySignature(check, sig.data(), 64, pub, nullptr, 0);
                CryptDestroyHash(hash);
                CryptDestroyHash(check);
                // An atomic counter, so increments from concurrent threads are not lost.
                if (ok) ++good;
            }
        });
    }
    // Every thread must finish before good is read and before pub and prov, which the threads use,
    // are released.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(good.load(), 80);
    CryptDestroyKey(pub);
    CryptReleaseContext(prov, 0);
}

TEST(SignKeys, PublicKeyOfAnotherFamilyIsRefused) {
    TempRoot root;
    DWORD err = 0;
    // An RSA public key offered to a GOST provider.
    EVP_PKEY* rsa = cryptimpl::GenerateKeyPair(PROV_RSA_FULL, AT_KEYEXCHANGE, std::string(), 1024, &err);
    ASSERT_NE(rsa, nullptr);
    PublicKeyInfo info(rsa);
    HCRYPTPROV gost = VerifyContext(PROV_GOST_2001);
    // Starts non-zero, so the check below proves a failed import writes 0.
    HCRYPTKEY key = 1;
    EXPECT_FALSE(CryptImportPublicKeyInfo(gost, X509_ASN_ENCODING, &info.info, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    EXPECT_EQ(key, 0u);
    info.bits[1] ^= 0xFF;  // a broken key
    // The RSA provider accepts the algorithm, so this import fails on the damaged key bytes and
    // reports NTE_BAD_PUBLIC_KEY.
    HCRYPTPROV rsaProv = VerifyContext(PROV_RSA_FULL);
    EXPECT_FALSE(CryptImportPublicKeyInfo(rsaProv, X509_ASN_ENCODING, &info.info, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    CryptReleaseContext(gost, 0);
    CryptReleaseContext(rsaProv, 0);
    EVP_PKEY_free(rsa);
}

}  // namespace
