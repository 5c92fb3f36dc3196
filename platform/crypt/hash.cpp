// Hash objects: GOST R 34.11-94 (CryptoPro parameters, the own kernel), SHA-1, SHA-256 and MD5
// (OpenSSL).
#include "internal.h"

#include <cstring>

namespace cryptimpl {

namespace {

// Reports the size before looking at the buffer, so a size query (null pbData) and a short buffer
// both leave sizeof(DWORD) in *pdwDataLen; with room 2, say, the caller gets 4 back and
// ERROR_MORE_DATA.
BOOL DwordOut(DWORD value, BYTE* pbData, DWORD* pdwDataLen) {
    DWORD room = *pdwDataLen;
    *pdwDataLen = sizeof(DWORD);
    if (pbData == nullptr) return TRUE;
    if (room < sizeof(DWORD)) return Fail(ERROR_MORE_DATA);
    std::memcpy(pbData, &value, sizeof value);
    return TRUE;
}

}  // namespace

// The length comes from DigestOf even for GOST R 34.11-94, whose bytes the own kernel computes; 0
// when the ALG_ID has no digest.
size_t Hash::Size() const {
    const EVP_MD* md = DigestOf(alg);
    return md != nullptr ? static_cast<size_t>(EVP_MD_get_size(md)) : 0;
}

// Runs the digest at most once: the finished flag keeps the spent Gost94 or EVP context from being
// finalised again, and later calls reuse the stored value.
bool Hash::Finish() {
    if (finished) return true;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (gost94) {
        gost94->Final(out);
        len = gost::Gost94::kSize;
    } else if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
        return false;
    }
    value.assign(out, out + len);
    finished = true;
    return true;
}

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (phHash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    const AlgInfo* info = FindAlg(Algid);
    if (info == nullptr || info->cls != AlgClass::Hash || !ProviderHasAlg(*prov->info, Algid))
        return Fail(NTE_BAD_ALGID);
    // Keyed hashes (MAC, HMAC) are not provided.
    if (hKey != 0) return Fail(NTE_BAD_KEY);
    // GOST R 34.11-94 must also have a digest here, though it runs on the own kernel, so that Size
    // can report its length.
    const EVP_MD* md = DigestOf(Algid);
    if (md == nullptr) return Fail(NTE_BAD_ALGID);
    auto hash = std::make_shared<Hash>();
    hash->prov = prov;
    hash->alg = Algid;
    // Exactly one of gost94 and ctx is set; the other calls pick the engine by testing gost94.
    if (Algid == CALG_GOST_R3411_94) {
        hash->gost94 = std::make_unique<gost::Gost94>();
    } else {
        hash->ctx.reset(EVP_MD_CTX_new());
        if (hash->ctx == nullptr) return Fail(NTE_NO_MEMORY);
        if (EVP_DigestInit_ex(hash->ctx.get(), md, nullptr) != 1) return Fail(NTE_FAIL);
    }
    *phHash = AddHash(std::move(hash));
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    // A null pointer is accepted only with a zero length, and then nothing is hashed.
    if (pbData == nullptr && dwDataLen != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hash->lock);
    // A hash that is finished, by reading HP_HASHVAL or by setting it, takes no more data.
    if (hash->finished) return Fail(NTE_BAD_HASH_STATE);
    if (dwDataLen == 0) return TRUE;
    if (hash->gost94)
        hash->gost94->Update(pbData, dwDataLen);
    else if (EVP_DigestUpdate(hash->ctx.get(), pbData, dwDataLen) != 1)
        return Fail(NTE_FAIL);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> guard(hash->lock);
    switch (dwParam) {
    case HP_ALGID: return DwordOut(hash->alg, pbData, pdwDataLen);
    case HP_HASHSIZE: return DwordOut(static_cast<DWORD>(hash->Size()), pbData, pdwDataLen);
    case HP_HASHVAL: {
        DWORD room = *pdwDataLen;
        DWORD size = static_cast<DWORD>(hash->Size());
        *pdwDataLen = size;
        // Neither a size query nor a short buffer finishes the hash.
        if (pbData == nullptr) return TRUE;
        // Returning here leaves the hash open, so the caller can retry with a larger buffer and
        // still add data before that.
        if (room < size) return Fail(ERROR_MORE_DATA);
        // The first full-sized read finishes the hash; any later read returns the same bytes.
        if (!hash->Finish()) return Fail(NTE_FAIL);
        std::memcpy(pbData, hash->value.data(), hash->value.size());
        *pdwDataLen = static_cast<DWORD>(hash->value.size());
        return TRUE;
    }
    default: return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    if (dwParam != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pbData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hash->lock);
    // Reads Size() bytes from pbData, so the caller must supply that many. Setting finished makes
    // Finish return this value instead of the digest's, and CryptHashData then refuses data.
    hash->value.assign(pbData, pbData + hash->Size());
    hash->finished = true;
    return TRUE;
}

BOOL CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (phHash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    if (pdwReserved != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    std::shared_ptr<Hash> hash = GetHash(hHash);
    if (!hash) return Fail(NTE_BAD_HASH);
    auto copy = std::make_shared<Hash>();
    {
        std::lock_guard<std::mutex> guard(hash->lock);
        copy->prov = hash->prov;
        copy->alg = hash->alg;
        copy->finished = hash->finished;
        // The copy takes the finished flag and the value, so a duplicate of a finished hash gives
        // the same HP_HASHVAL.
        copy->value = hash->value;
        // A finished hash keeps only its value; its digest state is not needed any more.
        if (hash->gost94) {
            // The implicit copy constructor copies the running GOST state; both copies refer to
            // the same shared expanded table.
            copy->gost94 = std::make_unique<gost::Gost94>(*hash->gost94);
        } else {
            copy->ctx.reset(EVP_MD_CTX_new());
            if (copy->ctx == nullptr) return Fail(NTE_NO_MEMORY);
            // A finished EVP hash gets a freshly initialised context, since its old state is no
            // longer read; an open one is copied so both continue from the same data.
            int ok = hash->finished ? EVP_DigestInit_ex(copy->ctx.get(), DigestOf(hash->alg), nullptr)
                                    : EVP_MD_CTX_copy_ex(copy->ctx.get(), hash->ctx.get());
            if (ok != 1) return Fail(NTE_FAIL);
        }
    }
    *phHash = AddHash(std::move(copy));
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // Only the handle is dropped here; a call that already fetched the Hash through GetHash keeps
    // it alive through its own shared_ptr.
    if (!RemoveHash(hHash)) return Fail(NTE_BAD_HASH);
    return TRUE;
}

}  // extern "C"
