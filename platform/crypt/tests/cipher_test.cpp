// Ciphers against openssl enc: GOST 28147-89 CFB with key meshing, AES and 3DES CBC with PKCS#5
// padding, with CryptoAPI's Final semantics.
#include "testkit.h"

using namespace testkit;

namespace {

class CipherTest : public ::testing::Test {
protected:
    TempRoot root;
    HCRYPTPROV gost = VerifyContext(PROV_GOST_2001);
    HCRYPTPROV rsa = VerifyContext(PROV_RSA_AES);
    ~CipherTest() override {
        CryptReleaseContext(gost, 0);
        CryptReleaseContext(rsa, 0);
    }

    // A key with known bytes, so that openssl enc can use the same.
    HCRYPTKEY KnownKey(HCRYPTPROV prov, ALG_ID alg, const Bytes& secret, const Bytes& iv) {
        // The key is built through cryptimpl from the given secret bytes rather than by
        // CryptGenKey, so openssl can be handed the same bytes; it is then registered as a handle,
        // and the IV is set through the public call.
        std::shared_ptr<cryptimpl::Key> key =
            cryptimpl::NewSymmetricKey(cryptimpl::GetProvider(prov), alg, secret.data(), secret.size(), true);
        EXPECT_TRUE(key);
        HCRYPTKEY h = cryptimpl::AddKey(key);
        EXPECT_TRUE(CryptSetKeyParam(h, KP_IV, iv.data(), 0));
        return h;
    }

    // openssl enc of data; env is put before the command (the engine's CRYPT_PARAMS).
    Bytes OpensslEnc(const std::string& cipher, const Bytes& secret, const Bytes& iv, const Bytes& data,
                     bool decrypt = false, const std::string& env = "") {
        // Passes data to openssl through files in the test's temporary root.
        WriteAll(root.File("in.bin"), data);
        // Removing the old output first keeps a failed run from being read as the result of an
        // earlier call.
        std::remove(root.File("out.bin").c_str());
        // Only gost89 needs the engine loaded; for AES and 3DES the engine option is left out.
        std::string engine = cipher == "gost89" ? "-engine gost " : "";
        // The command must exit with status 0; -K and -iv take the key and IV in hex.
        EXPECT_EQ(Shell(env + Openssl() + " enc " + engine + (decrypt ? "-d " : "-e ") + "-" + cipher + " -K " +
                        LowerHex(secret) + " -iv " + LowerHex(iv) + " -in " + root.File("in.bin") + " -out " +
                        root.File("out.bin")),
                  0);
        return ReadAll(root.File("out.bin"));
    }
};

// Feeds data through CryptEncrypt in the pieces given (the last with Final).
Bytes EncryptInPieces(HCRYPTKEY key, const Bytes& data, const std::vector<size_t>& pieces) {
    // The pieces' sizes are taken in order, and the last entry's size is ignored.
    Bytes out;
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The final piece takes whatever is left. With 5000 bytes and {4096, 0}, the final call
        // gets 904 bytes.
        bool final = i + 1 == pieces.size();
        size_t n = final ? data.size() - pos : pieces[i];
        Bytes buf(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
        DWORD len = static_cast<DWORD>(n);
        // A first call with no buffer asks how much room the output needs. With Final under CBC
        // padding that can be a block more than the input (16 bytes become 32 for AES).
        EXPECT_TRUE(CryptEncrypt(key, 0, final, 0, nullptr, &len, 0));
        buf.resize(len);
        // The size query overwrote len, so it is set back to the input length before the real
        // call.
        len = static_cast<DWORD>(n);
        EXPECT_TRUE(CryptEncrypt(key, 0, final, 0, buf.data(), &len, static_cast<DWORD>(buf.size())));
        // Only len bytes are kept, which is the length CryptEncrypt reports after the call.
        out.insert(out.end(), buf.begin(), buf.begin() + len);
        pos += n;
    }
    return out;
}

// Decrypts each piece in place with no size query. The output is cut to the len that CryptDecrypt
// returns, which under CBC with Final leaves out the padding.
Bytes DecryptInPieces(HCRYPTKEY key, const Bytes& data, const std::vector<size_t>& pieces) {
    Bytes out;
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        bool final = i + 1 == pieces.size();
        size_t n = final ? data.size() - pos : pieces[i];
        Bytes buf(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
        DWORD len = static_cast<DWORD>(n);
        EXPECT_TRUE(CryptDecrypt(key, 0, final, 0, buf.data(), &len));
        out.insert(out.end(), buf.begin(), buf.begin() + len);
        pos += n;
    }
    return out;
}

// Each parameter set is checked against openssl with the same secret and IV.
TEST_F(CipherTest, GostCfbWithMeshingMatchesOpensslAcrossOddPieces) {
    // More than 1024 bytes, so the key is meshed more than once.
    Bytes data = Pattern(5000, 1), secret = Pattern(32, 2), iv = Pattern(8, 3);
    struct Case {
        const char* paramSet;
        const char* env;
    } sets[] = {
        {"1.2.643.2.2.31.1", "CRYPT_PARAMS=id-Gost28147-89-CryptoPro-A-ParamSet "},
        {"1.2.643.7.1.2.5.1.1", ""},  // the engine's default
    };
    for (const Case& c : sets) {
        Bytes expected = OpensslEnc("gost89", secret, iv, data, false, c.env);
        // CFB is a stream mode, so the ciphertext is as long as the plaintext.
        ASSERT_EQ(expected.size(), data.size());
        HCRYPTKEY key = KnownKey(gost, CALG_GOST28147, secret, iv);
        ASSERT_TRUE(CryptSetKeyParam(key, KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>(c.paramSet), 0));
        // The pieces 1+7+13+1000+1979+3 make 3003 bytes, and Final gets 1997. The sizes cross both
        // 8-byte block edges and 1024-byte meshing edges mid-piece.
        EXPECT_EQ(EncryptInPieces(key, data, {1, 7, 13, 1000, 1979, 3, 0}), expected) << c.paramSet;
        // Final started the stream again from the IV.
        EXPECT_EQ(EncryptInPieces(key, data, {4096, 0}), expected) << c.paramSet;
        // The same key is reused after the encryptions' Final. Pieces of 5+1024+1+2000 leave 1970
        // bytes for Final.
        EXPECT_EQ(DecryptInPieces(key, expected, {5, 1024, 1, 2000, 0}), data) << c.paramSet;
        CryptDestroyKey(key);
    }
}

TEST_F(CipherTest, GostKeyParameters) {
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(gost, CALG_GOST28147, CRYPT_EXPORTABLE, &key));
    DWORD len = 0;
    // A null buffer is a size query, and it reports the 8-byte IV length.
    ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, nullptr, &len, 0));
    EXPECT_EQ(len, 8u);
    // The OID is read with a size query and then a fetch. The length counts the closing NUL, so 16
    // characters give 17.
    ASSERT_TRUE(CryptGetKeyParam(key, KP_GOST_CIPHER_OID, nullptr, &len, 0));
    std::string oid(len, '\0');
    ASSERT_TRUE(CryptGetKeyParam(key, KP_GOST_CIPHER_OID, reinterpret_cast<BYTE*>(&oid[0]), &len, 0));
    EXPECT_EQ(oid, std::string("1.2.643.2.2.31.1", 17));  // NUL included
    DWORD on = 0;
    len = sizeof on;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_GOST_KEY_MESHING, reinterpret_cast<BYTE*>(&on), &len, 0));
    EXPECT_EQ(on, 1u);
    // Setting meshing to the value it already has is accepted; turning it off is refused below.
    ASSERT_TRUE(CryptSetKeyParam(key, KP_GOST_KEY_MESHING, reinterpret_cast<const BYTE*>(&on), 0));
    DWORD off = 0;
    EXPECT_FALSE(CryptSetKeyParam(key, KP_GOST_KEY_MESHING, reinterpret_cast<const BYTE*>(&off), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // An OID the provider does not accept is refused with NTE_BAD_DATA.
    EXPECT_FALSE(CryptSetKeyParam(key, KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>("1.2.643.2.2.31.9"), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // Round-trips a new IV through set and get.
    Bytes iv = Pattern(8, 4), read(8);
    ASSERT_TRUE(CryptSetKeyParam(key, KP_IV, iv.data(), 0));
    len = 8;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, read.data(), &len, 0));
    EXPECT_EQ(read, iv);
    CryptDestroyKey(key);
}

// Two AES-256 keys from the same provider must differ in both secret and IV. The exportable field
// follows CRYPT_EXPORTABLE alone.
TEST_F(CipherTest, GeneratedKeysAreFreshAndExportFlagged) {
    HCRYPTKEY a = 0, b = 0;
    ASSERT_TRUE(CryptGenKey(rsa, CALG_AES_256, CRYPT_EXPORTABLE, &a));
    ASSERT_TRUE(CryptGenKey(rsa, CALG_AES_256, 0, &b));
    EXPECT_NE(cryptimpl::GetKey(a)->secret, cryptimpl::GetKey(b)->secret);
    EXPECT_NE(cryptimpl::GetKey(a)->iv, cryptimpl::GetKey(b)->iv);
    EXPECT_TRUE(cryptimpl::GetKey(a)->exportable);
    EXPECT_FALSE(cryptimpl::GetKey(b)->exportable);
    HCRYPTKEY c = 0;
    // The RSA AES provider refuses the GOST algorithm.
    EXPECT_FALSE(CryptGenKey(rsa, CALG_GOST28147, 0, &c));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    // A flag value the call does not accept is refused with NTE_BAD_FLAGS.
    EXPECT_FALSE(CryptGenKey(gost, CALG_GOST28147, 0x4, &c));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    CryptDestroyKey(a);
    CryptDestroyKey(b);
}

// One CBC algorithm: its CryptoAPI id, openssl's name for it and its key and IV sizes in bytes.
struct BlockCase {
    ALG_ID alg;
    const char* opensslName;
    size_t keyLen, ivLen;
};

TEST_F(CipherTest, CbcWithPaddingMatchesOpenssl) {
    const BlockCase algs[] = {{CALG_AES_128, "aes-128-cbc", 16, 16},
                              {CALG_AES_256, "aes-256-cbc", 32, 16},
                              {CALG_3DES, "des-ede3-cbc", 24, 8}};
    for (const BlockCase& c : algs) {
        Bytes secret = Pattern(c.keyLen, 7), iv = Pattern(c.ivLen, 8);
        // The lengths sit around the 16-byte edge. 0 and 16 get a whole padding block, and 17 gets
        // 15 padding bytes.
        for (size_t len : {0, 1, 15, 16, 17, 4096}) {
            Bytes data = Pattern(len, static_cast<unsigned>(len));
            Bytes expected = OpensslEnc(c.opensslName, secret, iv, data);
            HCRYPTKEY key = KnownKey(rsa, c.alg, secret, iv);
            // Whole blocks first, the rest with Final, as a file is encrypted block by block.
            size_t whole = len / 16 * 16;
            // For 17 bytes, whole is 16 and the pieces are {16, 0}: one non-final block, then 1
            // byte with Final. For 0, 1, 15, 16 and 4096 everything goes with Final. 16 is also a
            // whole number of 3DES 8-byte blocks.
            std::vector<size_t> pieces = whole != 0 && whole != len ? std::vector<size_t>{whole, 0}
                                                                     : std::vector<size_t>{0};
            EXPECT_EQ(EncryptInPieces(key, data, pieces), expected) << c.opensslName << " " << len;
            // The IV length equals the block size here (16 for AES, 8 for 3DES). Padding makes the
            // ciphertext at least one block, so the last block always goes with Final; for 0 bytes
            // of AES that is {0, 0} over 16 bytes.
            EXPECT_EQ(DecryptInPieces(key, expected, {expected.size() - c.ivLen, 0}), data) << c.opensslName << " " << len;
            CryptDestroyKey(key);
        }
    }
}

TEST_F(CipherTest, CbcRefusesPartialBlocksBadPaddingAndAnEmptyFinal) {
    Bytes secret = Pattern(16, 9), iv = Pattern(16, 10);
    HCRYPTKEY key = KnownKey(rsa, CALG_AES_128, secret, iv);
    Bytes buf(32);
    DWORD len = 15;
    // Without Final, CBC takes whole blocks only, so 15 bytes are refused.
    EXPECT_FALSE(CryptEncrypt(key, 0, FALSE, 0, buf.data(), &len, 32));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    len = 16;
    // A 16-byte Final needs a whole extra padding block. With only 16 bytes of room the call fails
    // and reports 32 as the size it needs.
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, buf.data(), &len, 16));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(len, 32u);

    // A ciphertext whose padding is wrong: openssl without padding makes it.
    WriteAll(root.File("in.bin"), Pattern(16, 11));
    ASSERT_EQ(Shell(Openssl() + " enc -e -aes-128-cbc -nopad -K " + LowerHex(secret) + " -iv " + LowerHex(iv) + " -in " +
                    root.File("in.bin") + " -out " + root.File("out.bin")),
              0);
    Bytes bad = ReadAll(root.File("out.bin"));
    len = static_cast<DWORD>(bad.size());
    EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, bad.data(), &len));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

    // Every padding byte is checked, the first one (farthest from the end) included.
    const struct {
        const char* name;
        Bytes last;  // the last plaintext block, padding included
        bool good;
    } paddings[] = {
        {"two bytes, the first wrong", Cat({Pattern(14, 13), Bytes{0x07, 0x02}}), false},
        {"a whole block, its first byte wrong", Cat({Bytes{0x11}, Bytes(15, 0x10)}), false},
        {"two bytes", Cat({Pattern(14, 13), Bytes{0x02, 0x02}}), true},
        {"a whole block", Bytes(16, 0x10), true},
    };
    // Each case is encrypted without padding, so the decrypted last block is exactly p.last.
    for (const auto& p : paddings) {
        SCOPED_TRACE(p.name);
        WriteAll(root.File("in.bin"), Cat({Pattern(16, 14), p.last}));
        ASSERT_EQ(Shell(Openssl() + " enc -e -aes-128-cbc -nopad -K " + LowerHex(secret) + " -iv " + LowerHex(iv) +
                        " -in " + root.File("in.bin") + " -out " + root.File("out.bin")),
                  0);
        Bytes cipher = ReadAll(root.File("out.bin"));
        // A fresh key starts the chain at the IV again, which the earlier calls on key have moved
        // on from.
        HCRYPTKEY fresh = KnownKey(rsa, CALG_AES_128, secret, iv);
        len = static_cast<DWORD>(cipher.size());
        EXPECT_EQ(CryptDecrypt(fresh, 0, TRUE, 0, cipher.data(), &len) != FALSE, p.good);
        if (p.good) {
            // A good padding leaves 32 minus its last byte: 30 for the two-byte case and 16 for
            // the whole block.
            EXPECT_EQ(len, 32u - p.last.back());
        } else {
            EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
        }
        CryptDestroyKey(fresh);
    }

    // All blocks without Final, then an empty Final: the padding would stay in the output.
    Bytes good = OpensslEnc("aes-128-cbc", secret, iv, Pattern(20, 12));
    len = static_cast<DWORD>(good.size());
    // Both blocks are decrypted without Final, so nothing is stripped yet.
    ASSERT_TRUE(CryptDecrypt(key, 0, FALSE, 0, good.data(), &len));
    len = 0;
    // A Final with no data is refused, since the padding already sits in the earlier output.
    EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, good.data(), &len));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    CryptDestroyKey(key);
}

// Once a key is destroyed, its handle is refused both for encryption and for a second destroy.
TEST_F(CipherTest, ReleasedKeysAreRefused) {
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(gost, CALG_GOST28147, 0, &key));
    ASSERT_TRUE(CryptDestroyKey(key));
    Bytes buf(8);
    DWORD len = 8;
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, buf.data(), &len, 8));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    EXPECT_FALSE(CryptDestroyKey(key));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

}  // namespace
