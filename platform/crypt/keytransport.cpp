// Key transport, the installable "CryptMsgDllExportEncryptKey" and "CryptMsgDllImportEncryptKey":
// GOST R 34.10-2001 recipients get the RFC 4490 GostR3410-KeyTransport made by the engine (an
// ephemeral key, a random UKM and the CryptoPro key wrap, checked by its MAC on the way back);
// RSA recipients get PKCS#1 v1.5.
#include "der.h"
#include "internal.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>

namespace cryptimpl {

namespace {

// Room asked for before a GOST export: the structure for a 256-bit key is under 200 bytes.
const DWORD kGostTransportRoom = 512;

ALG_ID ContentAlgOf(const char* oid) {
    std::string o = oid;
    if (o == "1.2.643.2.2.21") return CALG_GOST28147;
    if (o == "2.16.840.1.101.3.4.1.2") return CALG_AES_128;
    if (o == "2.16.840.1.101.3.4.1.42") return CALG_AES_256;
    if (o == "1.2.840.113549.3.7") return CALG_3DES;
    return 0;
}

bool IsGostPublicKeyOid(const std::string& oid) { return oid == "1.2.643.2.2.19" || oid == "1.2.643.2.2.98"; }

// Applies the content-encryption parameters to an imported key: for GOST 28147-89 the
// Gost28147-89-Parameters SEQUENCE { OCTET STRING iv, OBJECT IDENTIFIER parameter set }, for
// the others an OCTET STRING iv. Absent parameters leave the defaults.
DWORD ApplyParameters(Key& key, const CRYPT_OBJID_BLOB& params) {
    if (params.pbData == nullptr || params.cbData == 0) return 0;
    const BYTE* p = params.pbData;
    der::Element outer;
    if (!der::Next(p, params.pbData + params.cbData, outer)) return CRYPT_E_ASN1_CORRUPT;
    if (outer.Is(0x05)) return 0;  // NULL
    const BYTE* iv = nullptr;
    size_t ivLen = 0;
    if (key.alg == CALG_GOST28147) {
        if (!outer.Is(0x30)) return CRYPT_E_ASN1_BADTAG;
        const BYTE* q = outer.content;
        const BYTE* end = q + outer.length;
        der::Element ivItem, oid;
        if (!der::Next(q, end, ivItem) || !ivItem.Is(0x04)) return CRYPT_E_ASN1_BADTAG;
        std::string set;
        if (!der::Next(q, end, oid) || !oid.Is(0x06)) return CRYPT_E_ASN1_BADTAG;
        // A parameter set the layer does not have (or a malformed identifier) would decrypt to
        // garbage.
        if (!der::OidText(oid.content, oid.length, set) || !IsGostParamSet(set)) return NTE_BAD_DATA;
        key.paramSet = set;
        iv = ivItem.content;
        ivLen = ivItem.length;
    } else {
        if (!outer.Is(0x04)) return CRYPT_E_ASN1_BADTAG;
        iv = outer.content;
        ivLen = outer.length;
    }
    if (ivLen != key.iv.size()) return NTE_BAD_DATA;
    std::memcpy(key.iv.data(), iv, ivLen);
    return 0;
}

// The exportable symmetric key of hKey and the recipient's public key, or FALSE.
BOOL PrepareExport(HCRYPTPROV hProv, HCRYPTKEY hKey, PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbData,
                   std::shared_ptr<Key>* key, ossl::KeyPtr* recipient) {
    if (pcbData == nullptr || pInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!GetProvider(hProv)) return Fail(NTE_BAD_UID);
    *key = GetKey(hKey);
    if (!*key || !(*key)->IsSymmetric()) return Fail(NTE_BAD_KEY);
    if (!(*key)->exportable) return Fail(NTE_BAD_KEY_STATE);
    recipient->reset(DecodePublicKeyInfo(*pInfo));
    if (*recipient == nullptr) return Fail(NTE_BAD_PUBLIC_KEY);
    return TRUE;
}

BOOL Export(EVP_PKEY* recipient, const std::vector<BYTE>& secret, BYTE* pbData, DWORD* pcbData) {
    ossl::KeyCtxPtr ctx = NewPkeyContext(recipient);
    size_t len = 0;
    bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
              (!IsRsaKey(recipient) || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &len, secret.data(), secret.size()) > 0;
    std::vector<BYTE> out(len);
    ok = ok && EVP_PKEY_encrypt(ctx.get(), out.data(), &len, secret.data(), secret.size()) > 0;
    if (!ok) return Fail(NTE_FAIL);
    DWORD room = *pcbData;
    *pcbData = static_cast<DWORD>(len);
    if (room < len) return Fail(ERROR_MORE_DATA);
    std::memcpy(pbData, out.data(), len);
    return TRUE;
}

}  // namespace

BOOL GostExportEncryptKey(HCRYPTPROV hProv, HCRYPTKEY hKey, PCERT_PUBLIC_KEY_INFO pInfo, BYTE* pbData,
                          DWORD* pcbData) {
    std::shared_ptr<Key> key;
    ossl::KeyPtr holder;
    if (!PrepareExport(hProv, hKey, pInfo, pcbData, &key, &holder)) return FALSE;
    EVP_PKEY* recipient = holder.get();
    if (!IsGostKey(recipient) || key->alg != CALG_GOST28147) return Fail(NTE_BAD_ALGID);
    if (pbData == nullptr) {
        *pcbData = kGostTransportRoom;
        return TRUE;
    }
    std::vector<BYTE> secret;
    {
        std::lock_guard<std::mutex> guard(key->lock);
        secret = key->secret;
    }
    BOOL ok = Export(recipient, secret, pbData, pcbData);
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}

BOOL RsaExportEncryptKey(HCRYPTPROV hProv, HCRYPTKEY hKey, PCERT_PUBLIC_KEY_INFO pInfo, BYTE* pbData,
                         DWORD* pcbData) {
    std::shared_ptr<Key> key;
    ossl::KeyPtr holder;
    if (!PrepareExport(hProv, hKey, pInfo, pcbData, &key, &holder)) return FALSE;
    EVP_PKEY* recipient = holder.get();
    if (!IsRsaKey(recipient) || key->alg == CALG_GOST28147) return Fail(NTE_BAD_ALGID);
    if (pbData == nullptr) {
        *pcbData = static_cast<DWORD>(EVP_PKEY_get_size(recipient));
        return TRUE;
    }
    std::vector<BYTE> secret;
    {
        std::lock_guard<std::mutex> guard(key->lock);
        secret = key->secret;
    }
    BOOL ok = Export(recipient, secret, pbData, pcbData);
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}

BOOL ImportEncryptKey(HCRYPTPROV hProv, DWORD dwKeySpec, PCRYPT_ALGORITHM_IDENTIFIER paiEncrypt,
                      PCRYPT_ALGORITHM_IDENTIFIER paiPubKey, BYTE* pbEncodedKey, DWORD cbEncodedKey,
                      HCRYPTKEY* phEncryptKey) {
    if (phEncryptKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phEncryptKey = 0;
    if (paiEncrypt == nullptr || paiEncrypt->pszObjId == nullptr || pbEncodedKey == nullptr || cbEncodedKey == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    const ALG_ID alg = ContentAlgOf(paiEncrypt->pszObjId);
    if (alg == 0) return Fail(NTE_BAD_ALGID);
    ossl::KeyPtr holder(ContainerKey(*prov, dwKeySpec));
    if (holder == nullptr) return FALSE;
    EVP_PKEY* priv = holder.get();
    const bool gost = IsGostKey(priv);
    if (gost != (alg == CALG_GOST28147) || (!gost && !IsRsaKey(priv))) return Fail(NTE_BAD_ALGID);
    if (paiPubKey != nullptr && paiPubKey->pszObjId != nullptr) {
        std::string pubOid = paiPubKey->pszObjId;
        if (gost ? !IsGostPublicKeyOid(pubOid) : pubOid != "1.2.840.113549.1.1.1") return Fail(NTE_BAD_ALGID);
    }

    ossl::KeyCtxPtr ctx = NewPkeyContext(priv);
    size_t len = 0;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
              (gost || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) &&
              EVP_PKEY_decrypt(ctx.get(), nullptr, &len, pbEncodedKey, cbEncodedKey) > 0;
    std::vector<BYTE> secret(ok ? len : 0);
    // The engine checks the wrap's MAC, so a wrong key fails here instead of giving garbage;
    // for RSA the length of the key is checked too.
    ok = ok && EVP_PKEY_decrypt(ctx.get(), secret.data(), &len, pbEncodedKey, cbEncodedKey) > 0 &&
         len == SymmetricKeyLength(alg);
    ctx.reset();
    if (!ok) {
        if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
        return Fail(NTE_BAD_DATA);
    }
    std::shared_ptr<Key> key = NewSymmetricKey(prov, alg, secret.data(), len, false);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!key) return FALSE;
    DWORD err = ApplyParameters(*key, paiEncrypt->Parameters);
    if (err != 0) return Fail(err);
    *phEncryptKey = AddKey(std::move(key));
    return TRUE;
}

}  // namespace cryptimpl
