// Signatures: CryptSignHash, CryptVerifySignature and public keys from certificates.
// GOST R 34.10-2001 signs the natural GOST R 34.11-94 value and gives s||r (64 bytes); RSA
// gives a PKCS#1 v1.5 block. CryptoAPI holds both reversed.
#include "der.h"
#include "internal.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace cryptimpl {

namespace {

// GOST keys pair only with GOST R 34.11-94. RSA keys pair with SHA-1, SHA-256 or MD5. Any other
// key fits no hash.
bool HashFitsKey(ALG_ID hashAlg, EVP_PKEY* key) {
    if (IsGostKey(key)) return hashAlg == CALG_GOST_R3411_94;
    if (IsRsaKey(key)) return hashAlg == CALG_SHA1 || hashAlg == CALG_SHA_256 || hashAlg == CALG_MD5;
    return false;
}

// A GOST signature is 64 bytes (s and r of 32 bytes each). An RSA signature is the modulus size:
// 256 bytes for a 2048-bit key.
size_t SignatureSize(EVP_PKEY* key) {
    return IsGostKey(key) ? 64 : static_cast<size_t>(EVP_PKEY_get_size(key));
}

// Sets up ctx (after its sign or verify init) for the hash algorithm.
bool SetUpSignature(EVP_PKEY_CTX* ctx, EVP_PKEY* key, ALG_ID hashAlg) {
    // GOST needs no setup. RSA uses PKCS#1 v1.5 with the hash's digest, so the signature covers a
    // DigestInfo built from the hash value.
    if (!IsRsaKey(key)) return true;
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(ctx, DigestOf(hashAlg)) > 0;
}

}  // namespace

// Builds SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING { unused-bit count, key } }. The
// parameters are copied as they are, so they must already be DER. An OID that cannot be encoded
// gives an empty result.
std::vector<BYTE> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    std::vector<BYTE> oid = der::EncodeOid(info.Algorithm.pszObjId != nullptr ? info.Algorithm.pszObjId : "");
    if (oid.empty()) return {};
    std::vector<BYTE> alg;
    size_t paramsLen = info.Algorithm.Parameters.pbData != nullptr ? info.Algorithm.Parameters.cbData : 0;
    der::AppendHeader(alg, 0x30, oid.size() + paramsLen);
    alg.insert(alg.end(), oid.begin(), oid.end());
    if (paramsLen != 0)
        alg.insert(alg.end(), info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.pbData + paramsLen);
    std::vector<BYTE> bits;
    size_t keyLen = info.PublicKey.pbData != nullptr ? info.PublicKey.cbData : 0;
    der::AppendHeader(bits, 0x03, keyLen + 1);
    bits.push_back(static_cast<BYTE>(info.PublicKey.cUnusedBits));
    if (keyLen != 0) bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + keyLen);
    std::vector<BYTE> out;
    der::AppendHeader(out, 0x30, alg.size() + bits.size());
    out.insert(out.end(), alg.begin(), alg.end());
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// Only keys without unused bits are accepted.
EVP_PKEY* DecodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    GostEngine();
    if (info.PublicKey.cUnusedBits != 0) return nullptr;
    std::vector<BYTE> der = EncodePublicKeyInfo(info);
    if (der.empty()) return nullptr;
    const unsigned char* p = der.data();
    ossl::KeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    // Bytes left over after the parsed structure reject the key. A failed parse also ends here,
    // since the key is then null. Errors are cleared either way, so none stay on OpenSSL's queue.
    if (p != der.data() + der.size()) return nullptr;
    return key.release();
}

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

// The size is reported before the hash is finished, so a size query leaves the hash open.
// ContainerKey may ask for the PIN.
BOOL CryptSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR, DWORD dwFlags, BYTE* pbSignature,
                   DWORD* pdwSigLen) {
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (pdwSigLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    ossl::KeyPtr keyHolder(ContainerKey(*hash->prov, dwKeySpec));
    if (keyHolder == nullptr) return FALSE;
    EVP_PKEY* key = keyHolder.get();
    if (!HashFitsKey(hash->alg, key)) return Fail(NTE_BAD_ALGID);

    const size_t size = SignatureSize(key);
    DWORD room = *pdwSigLen;
    *pdwSigLen = static_cast<DWORD>(size);
    if (pbSignature == nullptr) return TRUE;
    if (room < size) return Fail(ERROR_MORE_DATA);

    std::vector<BYTE> value;
    {
        std::lock_guard<std::mutex> guard(hash->lock);
        // Finishing under the hash's lock fixes its value, and the value is copied out before
        // signing.
        if (!hash->Finish()) return Fail(NTE_FAIL);
        value = hash->value;
    }
    ossl::KeyCtxPtr ctx = NewPkeyContext(key);
    std::vector<BYTE> sig(size);
    size_t sigLen = sig.size();
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx.get()) > 0 && SetUpSignature(ctx.get(), key, hash->alg) &&
              EVP_PKEY_sign(ctx.get(), sig.data(), &sigLen, value.data(), value.size()) > 0 && sigLen == size;
    if (!ok) return Fail(NTE_FAIL);
    // CryptoAPI holds signatures in reversed byte order, so the buffer is written back to front.
    std::reverse_copy(sig.begin(), sig.end(), pbSignature);
    return TRUE;
}

BOOL CryptVerifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                          LPCWSTR, DWORD dwFlags) {
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    std::shared_ptr<Key> key = GetKey(hPubKey);
    if (!key || key->IsSymmetric()) return Fail(NTE_BAD_KEY);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pbSignature == nullptr && dwSigLen != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (!HashFitsKey(hash->alg, key->pkey.get())) return Fail(NTE_BAD_ALGID);
    std::vector<BYTE> value;
    {
        std::lock_guard<std::mutex> guard(hash->lock);
        if (!hash->Finish()) return Fail(NTE_FAIL);
        value = hash->value;
    }
    // The length is checked against the key after the hash is finished, so a wrong length still
    // finishes the hash.
    if (dwSigLen != SignatureSize(key->pkey.get())) return Fail(NTE_BAD_SIGNATURE);
    std::vector<BYTE> sig(pbSignature, pbSignature + dwSigLen);
    // The reversed copy restores the order that OpenSSL expects.
    std::reverse(sig.begin(), sig.end());
    ossl::KeyCtxPtr ctx = NewPkeyContext(key->pkey.get());
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) > 0 &&
              SetUpSignature(ctx.get(), key->pkey.get(), hash->alg) &&
              EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), value.data(), value.size()) == 1;
    if (!ok) return Fail(NTE_BAD_SIGNATURE);
    return TRUE;
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey) {
    if (phKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return Fail(ERROR_INVALID_PARAMETER);
    if (pInfo == nullptr || pInfo->Algorithm.pszObjId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    ossl::KeyPtr pkey(DecodePublicKeyInfo(*pInfo));
    if (pkey == nullptr) return Fail(NTE_BAD_PUBLIC_KEY);
    ALG_ID alg = 0;
    // The key's family must match the provider's. GOST keys become CALG_GOST_R3410_2001, RSA keys
    // become CALG_RSA_KEYX, and any other pairing fails.
    if (IsGostKey(pkey.get()) && prov->info->family == KeyFamily::Gost)
        alg = CALG_GOST_R3410_2001;
    else if (IsRsaKey(pkey.get()) && prov->info->family == KeyFamily::Rsa)
        alg = CALG_RSA_KEYX;
    else
        return Fail(NTE_BAD_ALGID);
    auto key = std::make_shared<Key>();
    // The key keeps the provider alive even if the context is released first.
    key->prov = prov;
    key->alg = alg;
    key->pkey = std::move(pkey);
    key->hasPrivate = false;
    *phKey = AddKey(std::move(key));
    return TRUE;
}

}  // extern "C"
