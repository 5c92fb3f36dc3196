// CryptEncrypt and CryptDecrypt. GOST 28147-89 runs in CFB mode with CryptoPro key meshing:
// a stream whose state is carried across calls of any length until Final, after which the
// next call starts again from the IV. AES and 3DES run in CBC mode: whole blocks until Final,
// which adds (encryption) or checks and removes (decryption) PKCS#5 padding.
#include "internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>

namespace cryptimpl {

namespace {

// AES and 3DES: OpenSSL's CBC without its padding (the calls below pad).
ossl::CipherCtxPtr StartStream(const Key& key, bool encrypt) {
    const EVP_CIPHER* cipher = CipherOf(key.alg);
    if (cipher == nullptr) return nullptr;
    ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.secret.data(), key.iv.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    if (!ok) return nullptr;
    return ctx;
}

// GOST 28147-89 runs in the own kernel; its stream starts from the key's IV and parameter set.
bool RunGost(Key& key, bool encrypt, BYTE* data, size_t len) {
    std::unique_ptr<gost::CfbStream>& stream = encrypt ? key.gostEnc : key.gostDec;
    if (!stream) {
        const gost::Sbox* sbox = gost::CipherSbox(key.paramSet);
        if (sbox == nullptr || key.secret.size() != 32 || key.iv.size() != 8) return false;
        stream = std::make_unique<gost::CfbStream>(*sbox, key.secret.data(), key.iv.data());
    }
    if (encrypt)
        stream->Encrypt(data, len);
    else
        stream->Decrypt(data, len);
    return true;
}

// Runs len bytes through the key's stream in place.
bool Run(Key& key, bool encrypt, BYTE* data, size_t len) {
    if (key.alg == CALG_GOST28147) return RunGost(key, encrypt, data, len);
    ossl::CipherCtxPtr& ctx = encrypt ? key.enc : key.dec;
    if (ctx == nullptr) ctx = StartStream(key, encrypt);
    if (ctx == nullptr) return false;
    // In pieces of whole blocks, so memory stays small whatever the length.
    BYTE out[65536 + EVP_MAX_BLOCK_LENGTH];
    bool ok = true;
    for (size_t done = 0; ok && done < len;) {
        size_t piece = len - done < 65536 ? len - done : 65536;
        int outLen = 0;
        ok = EVP_CipherUpdate(ctx.get(), out, &outLen, data + done, static_cast<int>(piece)) == 1 &&
             static_cast<size_t>(outLen) == piece;
        if (ok) std::memcpy(data + done, out, piece);
        done += piece;
    }
    OPENSSL_cleanse(out, sizeof out);
    return ok;
}

size_t BlockSize(const Key& key) {
    return key.alg == CALG_GOST28147 ? 1 : static_cast<size_t>(EVP_CIPHER_get_block_size(CipherOf(key.alg)));
}

}  // namespace

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen) {
    std::shared_ptr<Key> key = GetKey(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    if (key->IsSymmetric() == false) return Fail(NTE_BAD_KEY);
    // Hashing alongside the cipher is not provided.
    if (hHash != 0) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(key->lock);
    const size_t len = *pdwDataLen;
    const size_t block = BlockSize(*key);
    if (!Final && len % block != 0) return Fail(NTE_BAD_DATA);
    const size_t needed = Final && block > 1 ? (len / block + 1) * block : len;
    if (needed > 0xFFFFFFFFu) return Fail(NTE_BAD_LEN);
    if (pbData == nullptr) {
        *pdwDataLen = static_cast<DWORD>(needed);
        return TRUE;
    }
    if (dwBufLen < needed) {
        *pdwDataLen = static_cast<DWORD>(needed);
        return Fail(ERROR_MORE_DATA);
    }
    for (size_t i = len; i < needed; ++i) pbData[i] = static_cast<BYTE>(needed - len);
    bool ok = Run(*key, true, pbData, needed);
    if (Final || !ok) key->ResetStreams();
    if (!ok) return Fail(NTE_FAIL);
    *pdwDataLen = static_cast<DWORD>(needed);
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen) {
    std::shared_ptr<Key> key = GetKey(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    if (key->IsSymmetric() == false) return Fail(NTE_BAD_KEY);
    if (hHash != 0) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const size_t len = *pdwDataLen;
    if (pbData == nullptr && len != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(key->lock);
    const size_t block = BlockSize(*key);
    // A block cipher's last call must hold the padding block: a Final call without data
    // would leave the padding in what an earlier call returned.
    if (len % block != 0 || (Final && block > 1 && len == 0)) {
        if (Final) key->ResetStreams();
        return Fail(NTE_BAD_DATA);
    }
    bool ok = Run(*key, false, pbData, len);
    if (Final || !ok) key->ResetStreams();
    if (!ok) return Fail(NTE_FAIL);
    size_t plain = len;
    if (Final && block > 1) {
        size_t pad = pbData[len - 1];
        bool good = pad >= 1 && pad <= block;
        for (size_t i = 0; good && i < pad; ++i) good = pbData[len - 1 - i] == pad;
        if (!good) return Fail(NTE_BAD_DATA);
        plain = len - pad;
    }
    *pdwDataLen = static_cast<DWORD>(plain);
    return TRUE;
}

}  // extern "C"
