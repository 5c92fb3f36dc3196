// The provider's own GOST kernels: GOST 28147-89 in CFB mode with the CryptoPro key meshing
// (RFC 4357, 2.3) and the GOST R 34.11-94 hash. Both are table-driven: a parameter set's eight
// 4-bit substitution boxes are expanded once into four tables of 256 words, each folding two
// boxes and the round's rotation by 11, so that a round is four look-ups. The engine stays the
// provider of signatures and key transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cryptimpl {
namespace gost {

// A parameter set's substitution expanded for the rounds.
struct Sbox {
    uint32_t t[4][256];
};

// The expanded substitution of a GOST 28147-89 parameter set (its dotted OID: the CryptoPro
// sets A-D 1.2.643.2.2.31.1-4 and TC26 Z 1.2.643.7.1.2.5.1.1);
// null for any other.
const Sbox* CipherSbox(const std::string& paramSetOid);

// GOST 28147-89 in CFB mode (64-bit feedback) with the key meshed after every 1024 bytes. A
// stream: calls of any length continue where the last one stopped.
class CfbStream {
public:
    CfbStream(const Sbox& sbox, const uint8_t key[32], const uint8_t iv[8]);
    ~CfbStream();
    CfbStream(const CfbStream&) = delete;
    CfbStream& operator=(const CfbStream&) = delete;

    // In place.
    void Encrypt(uint8_t* data, size_t len);
    void Decrypt(uint8_t* data, size_t len);

private:
    void NextGamma();
    void Mesh();

    const Sbox& sbox_;
    uint32_t key_[8];
    uint32_t reg_[2];     // the feedback register: the IV, then the last ciphertext block
    uint8_t gamma_[8];    // the running block's key stream
    size_t used_ = 8;     // bytes of gamma_ consumed; 8: the next byte starts a block
    size_t blocks_ = 0;   // blocks since the key was last meshed
};

// GOST R 34.11-94 with the CryptoPro parameters (RFC 4357, 11.2) and a zero start value.
class Gost94 {
public:
    static constexpr size_t kSize = 32;
    Gost94();
    void Update(const uint8_t* data, size_t len);
    // The hash value; the object is spent afterwards.
    void Final(uint8_t out[kSize]);

private:
    void Compress(const uint8_t block[32]);
    void AddToSum(const uint8_t block[32]);

    const Sbox& sbox_;
    uint8_t h_[32];
    uint64_t sum_[4];     // the 256-bit sum of the message's blocks
    uint64_t length_ = 0; // bytes hashed
    uint8_t buffer_[32];
    size_t buffered_ = 0;
};

}  // namespace gost
}  // namespace cryptimpl
