// Keys: the key pair of a container, generated symmetric keys and their parameters.
#include "internal.h"

#include <openssl/rand.h>

#include <cstring>

namespace cryptimpl {

namespace {

const char* const kGostParamSets[] = {"1.2.643.2.2.31.1", "1.2.643.2.2.31.2", "1.2.643.2.2.31.3",
                                      "1.2.643.2.2.31.4", GOST_PARAMSET_TC26_Z};

BOOL CopyOutBytes(const void* data, size_t size, BYTE* pbData, DWORD* pdwDataLen) {
    DWORD room = *pdwDataLen;
    *pdwDataLen = static_cast<DWORD>(size);
    if (pbData == nullptr) return TRUE;
    if (room < size) return Fail(ERROR_MORE_DATA);
    if (size != 0) std::memcpy(pbData, data, size);
    return TRUE;
}

ALG_ID PairAlg(DWORD provType, DWORD keySpec) {
    if (provType == PROV_GOST_2001) return keySpec == AT_KEYEXCHANGE ? CALG_GOST_DH_2001 : CALG_GOST_R3410_2001;
    return keySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN;
}

std::shared_ptr<Key> PairKey(const std::shared_ptr<Provider>& prov, ossl::KeyPtr pkey, DWORD keySpec) {
    auto key = std::make_shared<Key>();
    key->prov = prov;
    key->alg = PairAlg(prov->info->type, keySpec);
    key->pkey = std::move(pkey);
    key->hasPrivate = true;
    return key;
}

// A new key pair in the provider's empty container, protected by the PIN set before.
BOOL GenerateContainerKey(const std::shared_ptr<Provider>& prov, DWORD keySpec, DWORD flags, HCRYPTKEY* phKey) {
    // A verify context has no container that could hold a key pair.
    if (prov->verifyContext) return Fail(NTE_BAD_KEYSET);
    // Only the low 16 bits are flags, and of them only CRYPT_EXPORTABLE is accepted. The high 16
    // bits are the RSA modulus size passed on below, e.g. 0x08000000 asks for 2048 bits, and 0
    // there means the default.
    if ((flags & 0xFFFFu & ~CRYPT_EXPORTABLE) != 0) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> guard(prov->lock);
    // A nonzero keySpec means the container already holds a pair. The check runs under the
    // provider lock, so two calls cannot both generate.
    if (prov->keySpec != 0) return Fail(NTE_EXISTS);
    DWORD err = 0;
    // An empty parameter set lets GenerateKeyPair pick its per-spec default; err receives the
    // reason when generation fails.
    ossl::KeyPtr pkey(GenerateKeyPair(prov->info->type, keySpec, std::string(), flags >> 16, &err));
    if (pkey == nullptr) return Fail(err);
    ContainerFile file;
    file.name = prov->container;
    file.provType = prov->info->type;
    file.keySpec = keySpec;
    // The PIN stored by an earlier call encrypts the PEM; with an empty PIN the PEM is written
    // unencrypted.
    file.pinProtected = !prov->pendingPin.empty();
    file.pem = KeyToPem(pkey.get(), prov->pendingPin);
    // An empty PEM means encoding failed. false makes WriteContainer replace the file through a
    // temporary file instead of creating it exclusively.
    err = file.pem.empty() ? NTE_FAIL : WriteContainer(file, false);
    if (err != 0) {
        Wipe(file.pem);
        return Fail(err);
    }
    // Provider state changes only after the file is written, so a failed write leaves the
    // provider's container state as it was.
    prov->keySpec = keySpec;
    prov->pinProtected = file.pinProtected;
    prov->pem = std::move(file.pem);
    // The pending PIN is used up by this generation and wiped.
    Wipe(prov->pendingPin);
    // The extra reference lets the provider's cached key and the new Key object each own one
    // reference; pkey then moves into the Key.
    EVP_PKEY_up_ref(pkey.get());
    prov->key.reset(pkey.get());
    *phKey = AddKey(PairKey(prov, std::move(pkey), keySpec));
    return TRUE;
}

}  // namespace

// Exact string match against kGostParamSets, so CryptSetKeyParam and imported parameters accept
// nothing else.
bool IsGostParamSet(const std::string& oid) {
    for (const char* p : kGostParamSets)
        if (oid == p) return true;
    return false;
}

// Key size in bytes for each supported symmetric algorithm. 0 marks any other id, which
// CryptGenKey rejects with NTE_BAD_ALGID.
size_t SymmetricKeyLength(ALG_ID alg) {
    switch (alg) {
    case CALG_GOST28147: return 32;
    case CALG_AES_128: return 16;
    case CALG_AES_256: return 32;
    case CALG_3DES: return 24;
    default: return 0;
    }
}

// Drops the cipher streams first, then overwrites the secret bytes before the vector frees them.
Key::~Key() {
    ResetStreams();
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// CryptSetKeyParam calls this after changing the IV or parameter set, so no stream keeps the old
// values.
void Key::ResetStreams() {
    enc.reset();
    dec.reset();
    gostEnc.reset();
    gostDec.reset();
}

std::shared_ptr<Key> NewSymmetricKey(const std::shared_ptr<Provider>& prov, ALG_ID alg, const BYTE* secret,
                                     size_t secretLen, bool exportable) {
    // The id must have a cipher, be a cipher-class entry and be offered by this provider, so a
    // valid id of another provider still fails with NTE_BAD_ALGID.
    const EVP_CIPHER* cipher = CipherOf(alg);
    const AlgInfo* info = FindAlg(alg);
    if (cipher == nullptr || info == nullptr || info->cls != AlgClass::Cipher || !ProviderHasAlg(*prov->info, alg)) {
        Fail(NTE_BAD_ALGID);
        return nullptr;
    }
    // The secret must be exactly the algorithm's size, e.g. 16 bytes for AES-128; a wrong length
    // gives NTE_BAD_KEY.
    if (secretLen != SymmetricKeyLength(alg)) {
        Fail(NTE_BAD_KEY);
        return nullptr;
    }
    auto key = std::make_shared<Key>();
    key->prov = prov;
    key->alg = alg;
    key->exportable = exportable;
    key->secret.assign(secret, secret + secretLen);
    // The IV length follows the cipher and is filled with random bytes; a cipher with no IV keeps
    // it empty and skips RAND_bytes.
    key->iv.resize(static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher)));
    // New GOST keys start on the CryptoPro A parameter set until CryptSetKeyParam or imported
    // parameters change it.
    if (alg == CALG_GOST28147) key->paramSet = GOST_PARAMSET_CRYPTOPRO_A;
    if (!key->iv.empty() && RAND_bytes(key->iv.data(), static_cast<int>(key->iv.size())) != 1) {
        Fail(NTE_FAIL);
        return nullptr;
    }
    return key;
}

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

// Each call wraps the container's pair in a fresh key object. When ContainerKey fails, FALSE is
// returned without setting an error here.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    if (phUserKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phUserKey = 0;
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    ossl::KeyPtr pkey(ContainerKey(*prov, dwKeySpec));
    if (pkey == nullptr) return FALSE;
    *phUserKey = AddKey(PairKey(prov, std::move(pkey), dwKeySpec));
    return TRUE;
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
    if (phKey == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    // The two key-spec values ask for the container's pair; any other value is taken as a
    // symmetric algorithm id.
    if (Algid == AT_KEYEXCHANGE || Algid == AT_SIGNATURE) {
        if (prov->info->family == KeyFamily::None) return Fail(NTE_BAD_ALGID);
        return GenerateContainerKey(prov, Algid, dwFlags, phKey);
    }
    // Symmetric keys take only the exportable flag, unlike pairs, whose high bits carry the RSA
    // size.
    if ((dwFlags & ~CRYPT_EXPORTABLE) != 0) return Fail(NTE_BAD_FLAGS);
    size_t len = SymmetricKeyLength(Algid);
    if (len == 0) return Fail(NTE_BAD_ALGID);
    std::vector<BYTE> secret(len);
    // The private random generator fills the secret. This local copy is cleansed right after
    // NewSymmetricKey copies it, on success or failure.
    if (RAND_priv_bytes(secret.data(), static_cast<int>(len)) != 1) return Fail(NTE_FAIL);
    std::shared_ptr<Key> key = NewSymmetricKey(prov, Algid, secret.data(), len, (dwFlags & CRYPT_EXPORTABLE) != 0);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!key) return FALSE;
    *phKey = AddKey(std::move(key));
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    if (!RemoveKey(hKey)) return Fail(NTE_BAD_KEY);
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<Key> key = GetKey(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    // pbData may be null to ask only for the size, but pdwDataLen is always required.
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> guard(key->lock);
    const bool gost = key->alg == CALG_GOST28147;
    switch (dwParam) {
    case KP_ALGID: {
        DWORD alg = key->alg;
        return CopyOutBytes(&alg, sizeof alg, pbData, pdwDataLen);
    }
    case KP_KEYLEN: {
        // Symmetric keys report their secret bytes times 8, e.g. 32 bytes of AES-256 give 256;
        // pairs report the key's bit size.
        DWORD bits = key->IsSymmetric() ? static_cast<DWORD>(key->secret.size() * 8)
                                        : static_cast<DWORD>(EVP_PKEY_get_bits(key->pkey.get()));
        return CopyOutBytes(&bits, sizeof bits, pbData, pdwDataLen);
    }
    case KP_IV:
        if (!key->IsSymmetric()) return Fail(NTE_BAD_TYPE);
        return CopyOutBytes(key->iv.data(), key->iv.size(), pbData, pdwDataLen);
    case KP_GOST_KEY_MESHING: {
        if (!gost) return Fail(NTE_BAD_TYPE);
        // Meshing is always reported as on, matching the setter, which refuses any other value.
        DWORD on = 1;
        return CopyOutBytes(&on, sizeof on, pbData, pdwDataLen);
    }
    case KP_GOST_CIPHER_OID:
        if (!gost) return Fail(NTE_BAD_TYPE);
        // The length counts the terminating NUL, so the caller receives a complete C string.
        return CopyOutBytes(key->paramSet.c_str(), key->paramSet.size() + 1, pbData, pdwDataLen);
    default: return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    std::shared_ptr<Key> key = GetKey(hKey);
    if (!key) return Fail(NTE_BAD_KEY);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pbData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(key->lock);
    const bool gost = key->alg == CALG_GOST28147;
    switch (dwParam) {
    case KP_IV:
        if (!key->IsSymmetric()) return Fail(NTE_BAD_TYPE);
        // As many bytes as the cipher's IV has; the streams start again from it.
        std::memcpy(key->iv.data(), pbData, key->iv.size());
        key->ResetStreams();
        return TRUE;
    case KP_GOST_KEY_MESHING: {
        if (!gost) return Fail(NTE_BAD_TYPE);
        DWORD value;
        std::memcpy(&value, pbData, sizeof value);
        // Every parameter set of the cipher meshes its key; it cannot be turned off.
        return value == 1 ? TRUE : Fail(NTE_BAD_DATA);
    }
    case KP_GOST_CIPHER_OID: {
        if (!gost) return Fail(NTE_BAD_TYPE);
        // The OID arrives as a NUL-terminated string and must be one of kGostParamSets.
        std::string oid(reinterpret_cast<const char*>(pbData));
        if (!IsGostParamSet(oid)) return Fail(NTE_BAD_DATA);
        key->paramSet = oid;
        // The streams restart so that later data uses the new parameter set.
        key->ResetStreams();
        return TRUE;
    }
    default: return Fail(NTE_BAD_TYPE);
    }
}

}  // extern "C"
