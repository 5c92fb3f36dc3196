// Hash objects against the published GOST R 34.11-94 (CryptoPro parameters) values and the
// openssl command.
#include "testkit.h"

using namespace testkit;

namespace {

// Creates a hash, feeds `data` in the given piece sizes, then any remainder in one call, and reads
// the value with a size query followed by a fetch. Each piece is clamped to what is left, so short
// inputs also make zero-length calls. For 33 bytes and pieces {1,7,13,2}, the calls take 1, 7, 13
// and 2 bytes, then the last 10. For 1 byte, the calls take 1, 0, 0 and 0, and no tail call is
// made.
Bytes HashOf(HCRYPTPROV prov, ALG_ID alg, const Bytes& data, const std::vector<size_t>& pieces = {}) {
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash));
    size_t pos = 0;
    for (size_t piece : pieces) {
        // `pos` never exceeds `data.size()`, so the subtraction cannot wrap.
        size_t n = std::min(piece, data.size() - pos);
        EXPECT_TRUE(CryptHashData(hash, data.data() + pos, static_cast<DWORD>(n), 0));
        pos += n;
    }
    if (pos < data.size()) {
        EXPECT_TRUE(CryptHashData(hash, data.data() + pos, static_cast<DWORD>(data.size() - pos), 0));
    }
    DWORD size = 0;
    // A null buffer only reports the digest size in `size`, which then sizes `value` for the
    // second call.
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    Bytes value(size);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    EXPECT_TRUE(CryptDestroyHash(hash));
    return value;
}

// Copies the characters without the terminator, so "" gives an empty input.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Each test gets its own verify-only GOST and RSA/AES provider handles, and the destructor
// releases both.
class HashTest : public ::testing::Test {
protected:
    TempRoot root;
    HCRYPTPROV gost = VerifyContext(PROV_GOST_2001);
    HCRYPTPROV rsa = VerifyContext(PROV_RSA_AES);
    ~HashTest() override {
        CryptReleaseContext(gost, 0);
        CryptReleaseContext(rsa, 0);
    }
};

TEST_F(HashTest, Gost94MatchesPublishedCryptoProValues) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
        {"a", "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
        {"abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
        {"message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
        {"The quick brown fox jumps over the lazy dog",
         "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
    };
    // The case text is streamed into the failure message so a mismatch names the input.
    for (const Case& c : cases) EXPECT_EQ(LowerHex(HashOf(gost, CALG_GOST_R3411_94, Text(c.text))), c.hex) << c.text;
}

// Lengths around the 32-byte block, fed in odd pieces, against openssl dgst.
TEST_F(HashTest, EveryAlgorithmMatchesOpensslDgst) {
    struct Case {
        ALG_ID alg;
        bool gost;
        const char* opensslName;
    } algs[] = {
        {CALG_GOST_R3411_94, true, "md_gost94"},
        {CALG_SHA1, false, "sha1"},
        {CALG_SHA_256, false, "sha256"},
        {CALG_MD5, false, "md5"},
    };
    // 31, 32 and 33 straddle the 32-byte block, 64 is exactly two blocks, and 65537 runs long past
    // the pieces. The pattern is seeded with the length, so each length hashes different bytes.
    for (size_t len : {1, 31, 32, 33, 64, 65537}) {
        Bytes data = Pattern(len, static_cast<unsigned>(len));
        // The same file is overwritten for each length before openssl reads it.
        std::string file = root.File("data.bin");
        WriteAll(file, data);
        for (const Case& c : algs) {
            // The GOST digest is only available through the gost engine. With -r, openssl prints
            // the digest first, followed by a space and the file name.
            std::string out = Capture(Openssl() + " dgst " + (c.gost ? "-engine gost " : "") + "-" + c.opensslName +
                                      " -r " + file);
            // Keeps only the text before the first space, which is the hex digest.
            std::string expected = out.substr(0, out.find(' '));
            HCRYPTPROV prov = c.gost ? gost : rsa;
            EXPECT_EQ(LowerHex(HashOf(prov, c.alg, data, {1, 7, 13, 2})), expected) << c.opensslName << " " << len;
        }
    }
}

// A DSS provider accepts SHA-1 and refuses SHA-256 with NTE_BAD_ALGID.
TEST_F(HashTest, DssProviderHashesSha1ForTheKeyIdentifier) {
    HCRYPTPROV dss = 0;
    ASSERT_TRUE(CryptAcquireContextA(&dss, nullptr, CRYPT_DSS_PROV_NAME_A, PROV_DSS, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(LowerHex(HashOf(dss, CALG_SHA1, Text("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(dss, CALG_SHA_256, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    CryptReleaseContext(dss, 0);
}

// Pins when a hash is finalized. A size query and a too-small buffer both leave it open. A
// successful read closes it to further data but keeps the value readable.
TEST_F(HashTest, SizeQueryLeavesTheHashOpenAndReadingTheValueClosesIt) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(gost, CALG_GOST_R3411_94, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
    DWORD size = 0;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 32u);
    Bytes small(31);
    DWORD smallSize = 31;
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small.data(), &smallSize, 0));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // Even on ERROR_MORE_DATA, the needed size is written back into `smallSize`.
    EXPECT_EQ(smallSize, 32u);
    // Neither call finished it: more data still goes in.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));
    Bytes value(32);
    // `size` still holds the 32 from the earlier size query, so it serves as the buffer length
    // here.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    // "ab" followed by "c" must give the published digest of "abc".
    EXPECT_EQ(LowerHex(value), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    // The value stays readable.
    Bytes again(32);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, again.data(), &size, 0));
    EXPECT_EQ(again, value);
    CryptDestroyHash(hash);
}

// After "ab", the copy and the original are fed different bytes. Each must equal a one-shot hash
// of its own full text, which shows they share no state.
TEST_F(HashTest, DuplicateContinuesIndependently) {
    struct Case {
        HCRYPTPROV* prov;
        ALG_ID alg;
    } cases[] = {{&rsa, CALG_SHA_256}, {&gost, CALG_GOST_R3411_94}};
    for (const Case& c : cases) {
        HCRYPTHASH hash = 0, copy = 0;
        ASSERT_TRUE(CryptCreateHash(*c.prov, c.alg, 0, 0, &hash));
        ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
        ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &copy));
        ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));
        ASSERT_TRUE(CryptHashData(copy, reinterpret_cast<const BYTE*>("x"), 1, 0));
        Bytes a(32), b(32);
        // Both algorithms here produce 32-byte digests, so one size serves both reads.
        DWORD size = 32;
        ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, a.data(), &size, 0));
        ASSERT_TRUE(CryptGetHashParam(copy, HP_HASHVAL, b.data(), &size, 0));
        EXPECT_EQ(a, HashOf(*c.prov, c.alg, Text("abc"))) << c.alg;
        EXPECT_EQ(b, HashOf(*c.prov, c.alg, Text("abx"))) << c.alg;
        CryptDestroyHash(hash);
        CryptDestroyHash(copy);
    }
}

// Setting HP_HASHVAL on a fresh hash makes that exact value the digest and finishes the hash, so
// later data is refused with NTE_BAD_HASH_STATE.
TEST_F(HashTest, SetHashValueReplacesTheDigest) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(gost, CALG_GOST_R3411_94, 0, 0, &hash));
    Bytes given = Pattern(32, 9);
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, given.data(), 0));
    Bytes value(32);
    DWORD size = 32;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    EXPECT_EQ(value, given);
    EXPECT_FALSE(CryptHashData(hash, given.data(), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    CryptDestroyHash(hash);
}

// The hash keeps working after its provider handle is released. Destroying it a second time fails
// with NTE_BAD_HASH, and the released provider handle is rejected with NTE_BAD_UID.
TEST_F(HashTest, HashOutlivesItsReleasedProvider) {
    HCRYPTPROV prov = VerifyContext(PROV_GOST_2001);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
    Bytes value(32);
    DWORD size = 32;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    EXPECT_EQ(LowerHex(value), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
    ASSERT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    EXPECT_FALSE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

// Covers a foreign hash in each provider, a cipher passed as a hash, and an unknown algorithm id.
// Each must fail with NTE_BAD_ALGID.
TEST_F(HashTest, AlgorithmsOutsideTheProviderAreRefused) {
    struct Case {
        HCRYPTPROV* prov;
        ALG_ID alg;
    } cases[] = {{&gost, CALG_SHA1}, {&rsa, CALG_GOST_R3411_94}, {&rsa, CALG_AES_128}, {&gost, 0x1234}};
    for (const Case& c : cases) {
        // Starts non-zero so the test can see that a refused create resets the output handle to 0.
        HCRYPTHASH hash = 1;
        EXPECT_FALSE(CryptCreateHash(*c.prov, c.alg, 0, 0, &hash));
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
        EXPECT_EQ(hash, 0u);
    }
}

}  // namespace
