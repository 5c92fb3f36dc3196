// OpenSSL and the GOST engine. The engine interface is deprecated in OpenSSL 3, but GOST keys,
// signatures and key transport exist only there, so this one unit uses it.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "internal.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace cryptimpl {

namespace {

std::once_flag g_engineOnce;
ENGINE* g_engine = nullptr;

void LoadEngine() {
    ENGINE* e = ENGINE_by_id("gost");
    if (e == nullptr) {
        ERR_clear_error();
        return;
    }
    if (!ENGINE_init(e)) {
        ENGINE_free(e);
        ERR_clear_error();
        return;
    }
    // Registered as the default for its own algorithms, so that GOST keys in PEM and DER
    // decode and their methods are found by NID.
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    // ENGINE_init took a functional reference; the structural one of ENGINE_by_id is not needed.
    ENGINE_free(e);
    g_engine = e;
    ERR_clear_error();
}

}  // namespace

ENGINE* GostEngine() {
    std::call_once(g_engineOnce, LoadEngine);
    return g_engine;
}

const EVP_MD* DigestOf(ALG_ID alg) {
    switch (alg) {
    case CALG_MD5: return EVP_md5();
    case CALG_SHA1: return EVP_sha1();
    case CALG_SHA_256: return EVP_sha256();
    case CALG_GOST_R3411_94: {
        ENGINE* e = GostEngine();
        return e ? ENGINE_get_digest(e, NID_id_GostR3411_94) : nullptr;
    }
    default: return nullptr;
    }
}

const EVP_CIPHER* CipherOf(ALG_ID alg) {
    switch (alg) {
    case CALG_AES_128: return EVP_aes_128_cbc();
    case CALG_AES_256: return EVP_aes_256_cbc();
    case CALG_3DES: return EVP_des_ede3_cbc();
    case CALG_GOST28147: {
        ENGINE* e = GostEngine();
        return e ? ENGINE_get_cipher(e, NID_id_Gost28147_89) : nullptr;
    }
    default: return nullptr;
    }
}

bool IsGostKey(const EVP_PKEY* pkey) {
    return pkey != nullptr && EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_2001;
}

bool IsRsaKey(const EVP_PKEY* pkey) {
    return pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA;
}

ossl::KeyCtxPtr NewPkeyContext(EVP_PKEY* pkey) {
    return ossl::KeyCtxPtr(EVP_PKEY_CTX_new(pkey, IsGostKey(pkey) ? GostEngine() : nullptr));
}

}  // namespace cryptimpl
