// GOST 28147-89 (CFB with CryptoPro key meshing) and GOST R 34.11-94, table-driven.
//
// Byte order is the one of RFC 5830/5831 as the engine and the peers read it: a 64-bit block is
// two little-endian words (N1 first), a key eight little-endian words, a 256-bit hash block a
// little-endian number.
#include "gostkernel.h"

#include <openssl/crypto.h>

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the kernels read words in the machine's order");

namespace cryptimpl {
namespace gost {

namespace {

// ---- Substitution boxes: rows K1..K8, K1 for the lowest four bits ----

typedef uint8_t Rows[8][16];

struct NamedRows {
    const char* oid;
    Rows rows;
};

// RFC 4357, 11.2 (CryptoPro sets) and RFC 7836 (TC26 Z).
const NamedRows kCipherRows[] = {
    {"1.2.643.2.2.31.1",
     {{9, 6, 3, 2, 8, 11, 1, 7, 10, 4, 14, 15, 12, 0, 13, 5},
      {3, 7, 14, 9, 8, 10, 15, 0, 5, 2, 6, 12, 11, 4, 13, 1},
      {14, 4, 6, 2, 11, 3, 13, 8, 12, 15, 5, 10, 0, 7, 1, 9},
      {14, 7, 10, 12, 13, 1, 3, 9, 0, 2, 11, 4, 15, 8, 5, 6},
      {11, 5, 1, 9, 8, 13, 15, 0, 14, 4, 2, 3, 12, 7, 10, 6},
      {3, 10, 13, 12, 1, 2, 0, 11, 7, 5, 9, 4, 8, 15, 14, 6},
      {1, 13, 2, 9, 7, 10, 6, 0, 8, 12, 4, 5, 15, 3, 11, 14},
      {11, 10, 15, 5, 0, 12, 14, 8, 6, 2, 3, 9, 1, 7, 13, 4}}},
    {"1.2.643.2.2.31.2",
     {{8, 4, 11, 1, 3, 5, 0, 9, 2, 14, 10, 12, 13, 6, 7, 15},
      {0, 1, 2, 10, 4, 13, 5, 12, 9, 7, 3, 15, 11, 8, 6, 14},
      {14, 12, 0, 10, 9, 2, 13, 11, 7, 5, 8, 15, 3, 6, 1, 4},
      {7, 5, 0, 13, 11, 6, 1, 2, 3, 10, 12, 15, 4, 14, 9, 8},
      {2, 7, 12, 15, 9, 5, 10, 11, 1, 4, 0, 13, 6, 8, 14, 3},
      {8, 3, 2, 6, 4, 13, 14, 11, 12, 1, 7, 15, 10, 0, 9, 5},
      {5, 2, 10, 11, 9, 1, 12, 3, 7, 4, 13, 0, 6, 15, 8, 14},
      {0, 4, 11, 14, 8, 3, 7, 1, 10, 2, 9, 6, 15, 13, 5, 12}}},
    {"1.2.643.2.2.31.3",
     {{1, 11, 12, 2, 9, 13, 0, 15, 4, 5, 8, 14, 10, 7, 6, 3},
      {0, 1, 7, 13, 11, 4, 5, 2, 8, 14, 15, 12, 9, 10, 6, 3},
      {8, 2, 5, 0, 4, 9, 15, 10, 3, 7, 12, 13, 6, 14, 1, 11},
      {3, 6, 0, 1, 5, 13, 10, 8, 11, 2, 9, 7, 14, 15, 12, 4},
      {8, 13, 11, 0, 4, 5, 1, 2, 9, 3, 12, 14, 6, 15, 10, 7},
      {12, 9, 11, 1, 8, 14, 2, 4, 7, 3, 6, 5, 10, 0, 15, 13},
      {10, 9, 6, 8, 13, 14, 2, 0, 15, 3, 5, 11, 4, 1, 12, 7},
      {7, 4, 0, 5, 10, 2, 15, 14, 12, 6, 1, 11, 13, 9, 3, 8}}},
    {"1.2.643.2.2.31.4",
     {{15, 12, 2, 10, 6, 4, 5, 0, 7, 9, 14, 13, 1, 11, 8, 3},
      {11, 6, 3, 4, 12, 15, 14, 2, 7, 13, 8, 0, 5, 10, 9, 1},
      {1, 12, 11, 0, 15, 14, 6, 5, 10, 13, 4, 8, 9, 3, 7, 2},
      {1, 5, 14, 12, 10, 7, 0, 13, 6, 2, 11, 4, 9, 3, 15, 8},
      {0, 12, 8, 9, 13, 2, 10, 11, 7, 3, 6, 5, 4, 14, 15, 1},
      {8, 0, 15, 3, 2, 5, 14, 11, 1, 10, 4, 7, 12, 9, 13, 6},
      {3, 0, 6, 15, 1, 14, 9, 2, 13, 8, 12, 4, 11, 10, 5, 7},
      {1, 10, 6, 8, 15, 11, 0, 4, 12, 3, 5, 9, 7, 13, 2, 14}}},
    {"1.2.643.7.1.2.5.1.1",
     {{12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
      {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
      {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
      {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
      {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
      {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
      {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
      {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2}}},
};
constexpr size_t kCipherSets = sizeof kCipherRows / sizeof kCipherRows[0];

// id-GostR3411-94-CryptoProParamSet (RFC 4357, 11.2).
const Rows kHashRows = {{10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15},
                        {5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8},
                        {7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13},
                        {4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3},
                        {7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5},
                        {7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3},
                        {13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11},
                        {1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12}};

void Expand(const Rows& rows, Sbox& out) {
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint32_t s = static_cast<uint32_t>(rows[2 * j + 1][b >> 4] << 4 | rows[2 * j][b & 15]) << (8 * j);
            out.t[j][b] = s << 11 | s >> 21;
        }
    }
}

struct Tables {
    Sbox cipher[kCipherSets];
    Sbox hash;
    Tables() {
        for (size_t i = 0; i < kCipherSets; ++i) Expand(kCipherRows[i].rows, cipher[i]);
        Expand(kHashRows, hash);
    }
};

const Tables& AllTables() {
    static const Tables tables;
    return tables;
}

// ---- The block cipher ----

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The round function: the look-ups of the outer bytes (whose indices are ready first) and of the
// inner ones are combined in pairs, so that the sum waits for one XOR after the last look-up.
inline uint32_t F(const Sbox& s, uint32_t x) {
    return (s.t[0][x & 255] ^ s.t[3][x >> 24]) ^ (s.t[1][x >> 8 & 255] ^ s.t[2][x >> 16 & 255]);
}

// One round on every lane: b ^= F(a + key[i]). The lanes are independent, so their look-ups
// overlap.
template <int N>
inline void Round(const Sbox& s, const uint32_t* const* k, int i, const uint32_t* a, uint32_t* b) {
    for (int l = 0; l < N; ++l) b[l] ^= F(s, a[l] + k[l][i]);
}

// Encrypts N blocks (x0 = N1, x1 = N2 of each), lane l with key k[l]: the key words in the order
// 0..7 three times, then 7..0. Unrolled whole, so that no loop counter runs beside the
// rounds.
template <int N>
inline void EncryptN(const Sbox& s, const uint32_t* const* k, uint32_t* x0, uint32_t* x1) {
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
#pragma GCC unroll 4
        for (int i = 0; i < 8; i += 2) {
            Round<N>(s, k, i, x0, x1);
            Round<N>(s, k, i + 1, x1, x0);
        }
    }
#pragma GCC unroll 4
    for (int i = 7; i > 0; i -= 2) {
        Round<N>(s, k, i, x0, x1);
        Round<N>(s, k, i - 1, x1, x0);
    }
    for (int l = 0; l < N; ++l) {
        const uint32_t t = x0[l];
        x0[l] = x1[l];
        x1[l] = t;
    }
}

// Decrypts one block: the key words 0..7 once, then 7..0 three times.
void DecryptBlock(const Sbox& s, const uint32_t k[8], uint32_t& x0, uint32_t& x1) {
    for (int i = 0; i < 8; i += 2) {
        x1 ^= F(s, x0 + k[i]);
        x0 ^= F(s, x1 + k[i + 1]);
    }
    for (int r = 0; r < 3; ++r) {
        for (int i = 7; i > 0; i -= 2) {
            x1 ^= F(s, x0 + k[i]);
            x0 ^= F(s, x1 + k[i - 1]);
        }
    }
    const uint32_t t = x0;
    x0 = x1;
    x1 = t;
}

inline void EncryptBlock(const Sbox& s, const uint32_t k[8], uint32_t& x0, uint32_t& x1) {
    const uint32_t* keys[1] = {k};
    EncryptN<1>(s, keys, &x0, &x1);
}

// RFC 4357, 2.3: after every 1024 bytes the key becomes the old key's decryption of this
// constant, and the feedback register its encryption under the new key.
const uint8_t kMeshConstant[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                   0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                   0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};
constexpr size_t kMeshBlocks = 1024 / 8;

}  // namespace

const Sbox* CipherSbox(const std::string& paramSetOid) {
    for (size_t i = 0; i < kCipherSets; ++i)
        if (paramSetOid == kCipherRows[i].oid) return &AllTables().cipher[i];
    return nullptr;
}

// ---- CFB ----

CfbStream::CfbStream(const Sbox& sbox, const uint8_t key[32], const uint8_t iv[8]) : sbox_(sbox) {
    for (int i = 0; i < 8; ++i) key_[i] = Load32(key + 4 * i);
    reg_[0] = Load32(iv);
    reg_[1] = Load32(iv + 4);
    std::memset(gamma_, 0, sizeof gamma_);
}

CfbStream::~CfbStream() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(reg_, sizeof reg_);
    OPENSSL_cleanse(gamma_, sizeof gamma_);
}

void CfbStream::Mesh() {
    uint32_t next[8];
    for (int i = 0; i < 8; i += 2) {
        next[i] = Load32(kMeshConstant + 4 * i);
        next[i + 1] = Load32(kMeshConstant + 4 * i + 4);
        DecryptBlock(sbox_, key_, next[i], next[i + 1]);
    }
    std::memcpy(key_, next, sizeof key_);
    OPENSSL_cleanse(next, sizeof next);
    EncryptBlock(sbox_, key_, reg_[0], reg_[1]);
    blocks_ = 0;
}

// The key stream of the next block, from the register (which then takes that block's
// ciphertext byte by byte).
void CfbStream::NextGamma() {
    if (blocks_ == kMeshBlocks) Mesh();
    uint32_t g0 = reg_[0], g1 = reg_[1];
    EncryptBlock(sbox_, key_, g0, g1);
    Store32(gamma_, g0);
    Store32(gamma_ + 4, g1);
    ++blocks_;
    used_ = 0;
}

void CfbStream::Encrypt(uint8_t* data, size_t len) {
    // The rest of a block begun by an earlier call.
    uint8_t* reg = reinterpret_cast<uint8_t*>(reg_);
    for (; len > 0 && used_ < 8; ++data, --len, ++used_) reg[used_] = *data ^= gamma_[used_];
    // Whole blocks: each needs the ciphertext of the one before.
    for (; len >= 8; data += 8, len -= 8) {
        if (blocks_ == kMeshBlocks) Mesh();
        uint32_t g0 = reg_[0], g1 = reg_[1];
        EncryptBlock(sbox_, key_, g0, g1);
        reg_[0] = g0 ^ Load32(data);
        reg_[1] = g1 ^ Load32(data + 4);
        Store32(data, reg_[0]);
        Store32(data + 4, reg_[1]);
        ++blocks_;
    }
    if (len == 0) return;
    NextGamma();
    for (; len > 0; ++data, --len, ++used_) reg[used_] = *data ^= gamma_[used_];
}

void CfbStream::Decrypt(uint8_t* data, size_t len) {
    uint8_t* reg = reinterpret_cast<uint8_t*>(reg_);
    for (; len > 0 && used_ < 8; ++data, --len, ++used_) {
        const uint8_t c = *data;
        *data = c ^ gamma_[used_];
        reg[used_] = c;
    }
    // Whole blocks: every key stream block is the encryption of a ciphertext block already at
    // hand, so four run side by side (never across a meshing of the key).
    while (len >= 8) {
        if (blocks_ == kMeshBlocks) Mesh();
        size_t run = len / 8 < kMeshBlocks - blocks_ ? len / 8 : kMeshBlocks - blocks_;
        blocks_ += run;
        const uint32_t* keys[4] = {key_, key_, key_, key_};
        for (; run >= 4; run -= 4, data += 32, len -= 32) {
            uint32_t c0[4], c1[4];
            for (int l = 0; l < 4; ++l) {
                c0[l] = Load32(data + 8 * l);
                c1[l] = Load32(data + 8 * l + 4);
            }
            uint32_t g0[4] = {reg_[0], c0[0], c0[1], c0[2]};
            uint32_t g1[4] = {reg_[1], c1[0], c1[1], c1[2]};
            EncryptN<4>(sbox_, keys, g0, g1);
            for (int l = 0; l < 4; ++l) {
                Store32(data + 8 * l, c0[l] ^ g0[l]);
                Store32(data + 8 * l + 4, c1[l] ^ g1[l]);
            }
            reg_[0] = c0[3];
            reg_[1] = c1[3];
        }
        for (; run > 0; --run, data += 8, len -= 8) {
            uint32_t g0 = reg_[0], g1 = reg_[1];
            EncryptBlock(sbox_, key_, g0, g1);
            reg_[0] = Load32(data);
            reg_[1] = Load32(data + 4);
            Store32(data, reg_[0] ^ g0);
            Store32(data + 4, reg_[1] ^ g1);
        }
    }
    if (len == 0) return;
    NextGamma();
    for (; len > 0; ++data, --len, ++used_) {
        const uint8_t c = *data;
        *data = c ^ gamma_[used_];
        reg[used_] = c;
    }
}

// ---- GOST R 34.11-94 ----

namespace {

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// A(Y) for Y = y4|y3|y2|y1 in 64-bit parts: (y1 ^ y2)|y4|y3|y2.
inline void A(uint64_t y[4]) {
    const uint64_t y1 = y[0];
    y[0] = y[1];
    y[1] = y[2];
    y[2] = y[3];
    y[3] = y1 ^ y[0];
}

// P: byte i of key word j is byte 8i + j of W.
inline void P(const uint64_t w[4], uint32_t k[8]) {
    for (int j = 0; j < 8; ++j) {
        const int shift = 8 * j;
        k[j] = static_cast<uint32_t>(w[0] >> shift & 0xFF) | static_cast<uint32_t>(w[1] >> shift & 0xFF) << 8 |
               static_cast<uint32_t>(w[2] >> shift & 0xFF) << 16 | static_cast<uint32_t>(w[3] >> shift & 0xFF) << 24;
    }
}

// The constant C3 of the key generation (C2 and C4 are zero).
const uint64_t kC3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull, 0xff00ffff000000ffull};

}  // namespace

Gost94::Gost94() : sbox_(AllTables().hash) {
    std::memset(h_, 0, sizeof h_);
    std::memset(sum_, 0, sizeof sum_);
    std::memset(buffer_, 0, sizeof buffer_);
}

void Gost94::AddToSum(const uint8_t block[32]) {
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t m = Load64(block + 8 * i);
        const uint64_t s = sum_[i] + m;
        const unsigned c1 = s < m;
        sum_[i] = s + carry;
        carry = c1 | (sum_[i] < s);
    }
}

// The step function: H = psi^61(H ^ psi(M ^ psi^12(S))), S the four encryptions of H's parts
// under keys made from H and M.
void Gost94::Compress(const uint8_t block[32]) {
    uint64_t u[4], v[4], w[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = Load64(h_ + 8 * i);
        v[i] = Load64(block + 8 * i);
        w[i] = u[i] ^ v[i];
    }
    uint32_t k[4][8];
    P(w, k[0]);
    for (int j = 1; j < 4; ++j) {
        A(u);
        if (j == 2)
            for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
        A(v);
        A(v);
        for (int i = 0; i < 4; ++i) w[i] = u[i] ^ v[i];
        P(w, k[j]);
    }

    uint32_t x0[4], x1[4];
    for (int l = 0; l < 4; ++l) {
        x0[l] = Load32(h_ + 8 * l);
        x1[l] = Load32(h_ + 8 * l + 4);
    }
    const uint32_t* keys[4] = {k[0], k[1], k[2], k[3]};
    EncryptN<4>(sbox_, keys, x0, x1);

    // psi shifts the sixteen 16-bit parts down by one and puts y1^y2^y3^y4^y13^y16 on top: a
    // shift register, run here over one array so that no part moves.
    uint16_t y[16 + 74];
    for (int l = 0; l < 4; ++l) {
        y[4 * l] = static_cast<uint16_t>(x0[l]);
        y[4 * l + 1] = static_cast<uint16_t>(x0[l] >> 16);
        y[4 * l + 2] = static_cast<uint16_t>(x1[l]);
        y[4 * l + 3] = static_cast<uint16_t>(x1[l] >> 16);
    }
    auto step = [&y](int n) {
        y[n + 16] = static_cast<uint16_t>(y[n] ^ y[n + 1] ^ y[n + 2] ^ y[n + 3] ^ y[n + 12] ^ y[n + 15]);
    };
    for (int n = 0; n < 12; ++n) step(n);
    for (int i = 0; i < 16; ++i) y[12 + i] ^= static_cast<uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
    step(12);
    for (int i = 0; i < 16; ++i) y[13 + i] ^= static_cast<uint16_t>(h_[2 * i] | h_[2 * i + 1] << 8);
    for (int n = 13; n < 74; ++n) step(n);
    for (int i = 0; i < 16; ++i) {
        h_[2 * i] = static_cast<uint8_t>(y[74 + i]);
        h_[2 * i + 1] = static_cast<uint8_t>(y[74 + i] >> 8);
    }
}

void Gost94::Update(const uint8_t* data, size_t len) {
    length_ += len;
    if (buffered_ > 0) {
        const size_t take = len < 32 - buffered_ ? len : 32 - buffered_;
        std::memcpy(buffer_ + buffered_, data, take);
        buffered_ += take;
        data += take;
        len -= take;
        if (buffered_ < 32) return;
        AddToSum(buffer_);
        Compress(buffer_);
        buffered_ = 0;
    }
    for (; len >= 32; data += 32, len -= 32) {
        AddToSum(data);
        Compress(data);
    }
    std::memcpy(buffer_, data, len);
    buffered_ = len;
}

void Gost94::Final(uint8_t out[kSize]) {
    // The last part, zero-padded (the empty message has none).
    if (buffered_ > 0) {
        std::memset(buffer_ + buffered_, 0, 32 - buffered_);
        AddToSum(buffer_);
        Compress(buffer_);
    }
    uint8_t block[32] = {};
    Store64(block, length_ << 3);
    Store64(block + 8, length_ >> 61);
    Compress(block);
    for (int i = 0; i < 4; ++i) Store64(block + 8 * i, sum_[i]);
    Compress(block);
    std::memcpy(out, h_, kSize);
    OPENSSL_cleanse(buffer_, sizeof buffer_);
}

}  // namespace gost
}  // namespace cryptimpl
