// The provider's own GOST kernels against the engine, on random keys, IVs and messages fed in
// random pieces (across the 32-byte hash block and the cipher's 1024-byte key meshing), for
// every parameter set; and against a published block.
#include "testkit.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <random>

using namespace testkit;

namespace {

const char* const kParamSets[] = {"1.2.643.2.2.31.1", "1.2.643.2.2.31.2", "1.2.643.2.2.31.3", "1.2.643.2.2.31.4",
                                  "1.2.643.7.1.2.5.1.1"};

class GostKernelTest : public ::testing::Test {
protected:
    TempRoot root;
    HCRYPTPROV prov = VerifyContext(PROV_GOST_2001);
    std::mt19937 random {20261214};
    ~GostKernelTest() override { CryptReleaseContext(prov, 0); }

    Bytes RandomBytes(size_t n) {
        Bytes b(n);
        for (BYTE& x : b) x = static_cast<BYTE>(random());
        return b;
    }

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Lengths from 0 to a little over four meshing periods: random ones, and each side of every
    // block and meshing boundary.
    std::vector<size_t> Lengths(size_t randomCount) {
        std::vector<size_t> out = {0, 1, 7, 8, 9, 31, 32, 33};
        for (size_t k = 1; k <= 4; ++k)
            for (size_t edge : {k * 1024 - 1, k * 1024, k * 1024 + 1, k * 1024 + 8}) out.push_back(edge);
        for (size_t i = 0; i < randomCount; ++i) out.push_back(Below(4 * 1024 + 100));
        return out;
    }

    // Random piece lengths covering n: odd sizes, single bytes, whole blocks, more than a period.
    std::vector<size_t> Pieces(size_t n) {
        std::vector<size_t> out;
        for (size_t done = 0; done < n;) {
            size_t piece = 0;
            switch (Below(4)) {
            case 0: piece = 1 + Below(15); break;
            case 1: piece = 8 * (1 + Below(8)); break;
            case 2: piece = 1 + Below(1100); break;
            default: piece = 1024 + Below(300); break;
            }
            piece = std::min(piece, n - done);
            out.push_back(piece);
            done += piece;
        }
        return out;
    }

    HCRYPTKEY CipherKey(const char* paramSet, const Bytes& secret, const Bytes& iv) {
        std::shared_ptr<cryptimpl::Key> key =
            cryptimpl::NewSymmetricKey(cryptimpl::GetProvider(prov), CALG_GOST28147, secret.data(), secret.size(), true);
        EXPECT_TRUE(key);
        HCRYPTKEY h = cryptimpl::AddKey(key);
        EXPECT_TRUE(CryptSetKeyParam(h, KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>(paramSet), 0));
        EXPECT_TRUE(CryptSetKeyParam(h, KP_IV, iv.data(), 0));
        return h;
    }
};

// The engine's GOST 28147-89 CFB with the parameter set given as the engine reads it from an
// algorithm identifier: SEQUENCE { OCTET STRING iv, OBJECT IDENTIFIER parameter set }.
Bytes EngineCfb(const char* paramSet, const Bytes& secret, const Bytes& iv, const Bytes& in, bool encrypt) {
    Bytes oid = der::EncodeOid(paramSet);
    Bytes der;
    der::AppendHeader(der, 0x30, 2 + iv.size() + oid.size());
    der::AppendHeader(der, 0x04, iv.size());
    der.insert(der.end(), iv.begin(), iv.end());
    der.insert(der.end(), oid.begin(), oid.end());
    const unsigned char* p = der.data();
    ASN1_TYPE* type = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const int enc = encrypt ? 1 : 0;
    bool ok = type != nullptr && ctx != nullptr &&
              EVP_CipherInit_ex(ctx, cryptimpl::CipherOf(CALG_GOST28147), cryptimpl::GostEngine(), nullptr, nullptr,
                                enc) == 1 &&
              EVP_CIPHER_asn1_to_param(ctx, type) > 0 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, secret.data(), iv.data(), enc) == 1;
    Bytes out(in.size() + 8);
    int len = 0;
    ok = ok && (in.empty() || EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1);
    ASN1_TYPE_free(type);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    EXPECT_EQ(static_cast<size_t>(len), in.size());
    out.resize(in.size());
    return out;
}

Bytes EngineGost94(const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, cryptimpl::DigestOf(CALG_GOST_R3411_94),
                         cryptimpl::GostEngine()),
              1);
    return Bytes(md, md + len);
}

Bytes HashValue(HCRYPTHASH hash) {
    Bytes value(32);
    DWORD size = 32;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    return value;
}

// Runs data through CryptEncrypt or CryptDecrypt in the pieces given, Final on the last call.
Bytes Stream(HCRYPTKEY key, bool encrypt, const Bytes& data, const std::vector<size_t>& pieces) {
    Bytes out = data;
    size_t pos = 0;
    for (size_t i = 0; i <= pieces.size(); ++i) {
        const bool final = i == pieces.size();
        DWORD len = final ? 0 : static_cast<DWORD>(pieces[i]);
        BYTE* at = out.data() + pos;
        EXPECT_TRUE(encrypt ? CryptEncrypt(key, 0, final, 0, at, &len, len) : CryptDecrypt(key, 0, final, 0, at, &len));
        pos += len;
    }
    EXPECT_EQ(pos, data.size());
    return out;
}

TEST_F(GostKernelTest, Gost94MatchesTheEngineInAnyPieces) {
    // The engine hashes a zero block for the empty message, the standard does not (the
    // published value is checked with the hash objects' tests).
    for (size_t n : Lengths(40)) {
        if (n == 0) continue;
        const Bytes data = RandomBytes(n);
        const std::vector<size_t> pieces = Pieces(n);
        const size_t copyAt = pieces.empty() ? 0 : Below(pieces.size());
        HCRYPTHASH hash = 0, copy = 0;
        ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
        size_t pos = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i == copyAt) {
                ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &copy));
            }
            ASSERT_TRUE(CryptHashData(hash, data.data() + pos, static_cast<DWORD>(pieces[i]), 0));
            if (copy != 0) {
                ASSERT_TRUE(CryptHashData(copy, data.data() + pos, static_cast<DWORD>(pieces[i]), 0));
            }
            pos += pieces[i];
        }
        const Bytes expected = EngineGost94(data);
        EXPECT_EQ(HashValue(hash), expected) << n;
        EXPECT_EQ(HashValue(copy), expected) << n;
        CryptDestroyHash(hash);
        CryptDestroyHash(copy);
    }
}

// Random data never overflows a word of the 256-bit checksum; these blocks carry out of every
// word (and out of the lowest one only) once added up.
TEST_F(GostKernelTest, Gost94ChecksumCarriesAcrossItsWords) {
    Bytes allOnesThenOne(32, 0xFF);
    allOnesThenOne.push_back(0x01);
    allOnesThenOne.resize(64, 0x00);
    Bytes lowWordCarry(8, 0xFF);
    lowWordCarry.resize(32, 0x00);
    lowWordCarry.push_back(0x01);
    lowWordCarry.resize(64, 0x00);
    for (const Bytes& data : {allOnesThenOne, lowWordCarry}) {
        HCRYPTHASH hash = 0;
        ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
        ASSERT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        EXPECT_EQ(HashValue(hash), EngineGost94(data));
        CryptDestroyHash(hash);
    }
}

TEST_F(GostKernelTest, CfbMatchesTheEngineForEveryParameterSet) {
    for (const char* paramSet : kParamSets) {
        for (size_t n : Lengths(12)) {
            const Bytes data = RandomBytes(n), secret = RandomBytes(32), iv = RandomBytes(8);
            const Bytes expected = EngineCfb(paramSet, secret, iv, data, true);
            ASSERT_EQ(EngineCfb(paramSet, secret, iv, expected, false), data);
            HCRYPTKEY key = CipherKey(paramSet, secret, iv);
            EXPECT_EQ(Stream(key, true, data, Pieces(n)), expected) << paramSet << " " << n;
            EXPECT_EQ(Stream(key, false, expected, Pieces(n)), data) << paramSet << " " << n;
            // Final started both streams again from the IV.
            EXPECT_EQ(Stream(key, false, expected, {n}), data) << paramSet << " " << n;
            CryptDestroyKey(key);
        }
    }
}

// GOST R 34.12-2015's 64-bit block (its example, A.2) is GOST 28147-89 with the TC26 Z set in
// the opposite byte order; CFB's first block is the encryption of the IV.
TEST_F(GostKernelTest, CfbFirstBlockIsThePublishedEncryption) {
    const Bytes secret = {0xcc, 0xdd, 0xee, 0xff, 0x88, 0x99, 0xaa, 0xbb, 0x44, 0x55, 0x66,
                          0x77, 0x00, 0x11, 0x22, 0x33, 0xf3, 0xf2, 0xf1, 0xf0, 0xf7, 0xf6,
                          0xf5, 0xf4, 0xfb, 0xfa, 0xf9, 0xf8, 0xff, 0xfe, 0xfd, 0xfc};
    const Bytes iv = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    HCRYPTKEY key = CipherKey("1.2.643.7.1.2.5.1.1", secret, iv);
    EXPECT_EQ(LowerHex(Stream(key, true, Bytes(8, 0), {3, 5})), "3dcad8c2e501e94e");
    CryptDestroyKey(key);
}

}  // namespace
