// Providers: the table of providers and algorithms, the handle tables, acquisition of a
// context (verify context or key container), provider parameters and random bytes.
#include "internal.h"

#include <win32/codepage.h>

#include "../internal/handletable.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

namespace cryptimpl {

namespace {

// Each row is read by FillEnumAlgEx as id, class, default bits, min bits, max bits, short name and
// long name. Every id in the provider lists below needs a row here, because EnumAlgs uses the
// result of FindAlg without checking it for null.
const AlgInfo kAlgs[] = {
    {CALG_GOST_R3411_94, AlgClass::Hash, 256, 256, 256, "GOST R 34.11-94", "GOST R 34.11-94 hash"},
    {CALG_GOST_R3410_2001, AlgClass::Signature, 512, 512, 512, "GOST R 34.10-2001",
     "GOST R 34.10-2001 signature"},
    {CALG_GOST_DH_2001, AlgClass::KeyExchange, 512, 512, 512, "GOST 2001 DH",
     "GOST R 34.10-2001 key exchange"},
    {CALG_GOST_DH_2001_EPHEM, AlgClass::KeyExchange, 512, 512, 512, "GOST 2001 DH EPH",
     "GOST R 34.10-2001 ephemeral key exchange"},
    {CALG_GOST28147, AlgClass::Cipher, 256, 256, 256, "GOST 28147-89", "GOST 28147-89 cipher"},
    {CALG_SHA1, AlgClass::Hash, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)"},
    {CALG_SHA_256, AlgClass::Hash, 256, 256, 256, "SHA-256", "Secure Hash Algorithm (SHA-256)"},
    {CALG_MD5, AlgClass::Hash, 128, 128, 128, "MD5", "Message Digest 5 (MD5)"},
    {CALG_RSA_SIGN, AlgClass::Signature, 2048, 1024, 16384, "RSA_SIGN", "RSA Signature"},
    {CALG_RSA_KEYX, AlgClass::KeyExchange, 2048, 1024, 16384, "RSA_KEYX", "RSA Key Exchange"},
    {CALG_AES_128, AlgClass::Cipher, 128, 128, 128, "AES 128", "Advanced Encryption Standard (AES-128)"},
    {CALG_AES_256, AlgClass::Cipher, 256, 256, 256, "AES 256", "Advanced Encryption Standard (AES-256)"},
    {CALG_3DES, AlgClass::Cipher, 192, 192, 192, "3DES", "Three-key Triple DES"},
};

// The GOST provider's algorithms, in the order PP_ENUMALGS and PP_ENUMALGS_EX return them.
const ALG_ID kGostAlgs[] = {CALG_GOST_R3411_94, CALG_GOST_R3410_2001, CALG_GOST_DH_2001,
                            CALG_GOST_DH_2001_EPHEM, CALG_GOST28147};
// Both RSA providers share this list, so PROV_RSA_FULL and PROV_RSA_AES enumerate the same eight
// algorithms.
const ALG_ID kRsaAlgs[] = {CALG_SHA1, CALG_SHA_256, CALG_MD5, CALG_RSA_SIGN, CALG_RSA_KEYX,
                           CALG_AES_128, CALG_AES_256, CALG_3DES};
// DSS lists only SHA-1. Its family is None, so Acquire gives it no container and it can only be
// used as a verify context.
const ALG_ID kDssAlgs[] = {CALG_SHA1};

// Counts the elements of a real array. Applied to a pointer, it would divide the pointer's size
// instead.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// In the order CryptEnumProvidersA lists them; the first of each type is its default.
const ProviderInfo kProviders[] = {
    {CRYPT_GOST_PROV_NAME_A, PROV_GOST_2001, KeyFamily::Gost, kGostAlgs, COUNT(kGostAlgs)},
    {CRYPT_RSA_PROV_NAME_A, PROV_RSA_FULL, KeyFamily::Rsa, kRsaAlgs, COUNT(kRsaAlgs)},
    {CRYPT_RSA_AES_PROV_NAME_A, PROV_RSA_AES, KeyFamily::Rsa, kRsaAlgs, COUNT(kRsaAlgs)},
    {CRYPT_DSS_PROV_NAME_A, PROV_DSS, KeyFamily::None, kDssAlgs, COUNT(kDssAlgs)},
};

// OpenSSL is set up before a table exists, so that at exit the tables (and any keys left in
// them) are destroyed before OpenSSL cleans up.
void InitOpenSsl() { OPENSSL_init_crypto(0, nullptr); }

// Distinct ranges, so that a handle of one kind is never taken for another.
platform_internal::HandleTable<Provider, HCRYPTPROV>& Providers() {
    InitOpenSsl();
    static platform_internal::HandleTable<Provider, HCRYPTPROV> table(0x10000001u, NTE_BAD_UID);
    return table;
}
platform_internal::HandleTable<Key, HCRYPTKEY>& Keys() {
    InitOpenSsl();
    static platform_internal::HandleTable<Key, HCRYPTKEY> table(0x20000001u, NTE_BAD_KEY);
    return table;
}
platform_internal::HandleTable<Hash, HCRYPTHASH>& Hashes() {
    InitOpenSsl();
    static platform_internal::HandleTable<Hash, HCRYPTHASH> table(0x30000001u, NTE_BAD_HASH);
    return table;
}

// Copies a value out CryptoAPI-style: a null buffer asks for the size, a short one fails with
// ERROR_MORE_DATA; both report the size.
BOOL CopyOut(const void* data, size_t size, BYTE* pbData, DWORD* pdwDataLen) {
    // Example: a value of 12 bytes with *pdwDataLen set to 8 and a non-null buffer sets
    // *pdwDataLen to 12 and fails with ERROR_MORE_DATA, so the caller can retry with 12 bytes.
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD room = *pdwDataLen;
    *pdwDataLen = static_cast<DWORD>(size);
    if (pbData == nullptr) return TRUE;
    if (room < size) return Fail(ERROR_MORE_DATA);
    // A zero size copies nothing, so data may be null in that case.
    if (size != 0) std::memcpy(pbData, data, size);
    return TRUE;
}

// With a null or empty name, the first provider of the type in kProviders is chosen: for
// PROV_RSA_AES that is the third entry. A given name must match exactly (strcmp is
// case-sensitive). The found provider must then have the requested type, or the call fails with
// NTE_PROV_TYPE_NO_MATCH. A name that matches nothing gives NTE_KEYSET_NOT_DEF.
const ProviderInfo* FindProvider(const char* name, DWORD type, DWORD* error) {
    if (name == nullptr || *name == '\0') {
        for (const ProviderInfo& p : kProviders)
            if (p.type == type) return &p;
        *error = NTE_PROV_TYPE_NOT_DEF;
        return nullptr;
    }
    for (const ProviderInfo& p : kProviders) {
        if (std::strcmp(p.name, name) != 0) continue;
        if (p.type != type) {
            *error = NTE_PROV_TYPE_NO_MATCH;
            return nullptr;
        }
        return &p;
    }
    *error = NTE_KEYSET_NOT_DEF;
    return nullptr;
}

// Accepts 1 to 260 bytes with no control byte (below 0x20) and no 0x7F. Bytes above 0x7F pass, so
// UTF-8 names are allowed.
bool ValidContainerName(const std::string& name) {
    if (name.empty() || name.size() > 260) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Fills a provider from its container file; 0 or an error code.
DWORD OpenContainer(Provider& prov) {
    ContainerFile file;
    DWORD err = ReadContainer(prov.container, file);
    if (err != 0) return err;
    // The file's provider type must be in the same family as the provider asked for, so an RSA
    // context never opens a GOST container.
    if (!SameFamily(file.provType, prov.info->type)) return NTE_BAD_KEYSET;
    prov.keySpec = file.keySpec;
    prov.pinProtected = file.pinProtected;
    prov.pem = std::move(file.pem);
    // After the move, file.pem is left valid but unspecified. Wiping it clears any copy of the key
    // text that may remain.
    Wipe(file.pem);
    // keySpec 0 means the container holds no key yet. An unprotected key is loaded now with an
    // empty PIN. A protected key stays null until ContainerKey unlocks it.
    if (prov.keySpec != 0 && !prov.pinProtected) {
        prov.key.reset(KeyFromPem(prov.pem, std::string()));
        if (prov.key == nullptr) return NTE_KEYSET_ENTRY_BAD;
    }
    return 0;
}

BOOL Acquire(HCRYPTPROV* phProv, const char* container, const char* provider, DWORD type, DWORD flags) {
    if (phProv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;
    // Any flag outside the four handled here is rejected before a provider is looked up.
    if ((flags & ~known) != 0) return Fail(NTE_BAD_FLAGS);
    DWORD err = 0;
    const ProviderInfo* info = FindProvider(provider, type, &err);
    if (info == nullptr) return Fail(err);
    // GOST contexts need the engine. Without it, acquiring fails rather than giving a context that
    // cannot do GOST work.
    if (info->family == KeyFamily::Gost && GostEngine() == nullptr) return Fail(NTE_PROVIDER_DLL_FAIL);

    auto prov = std::make_shared<Provider>();
    prov->info = info;
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) != 0;
    std::string name = container != nullptr ? container : "";
    if (verify) {
        if ((flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) != 0) return Fail(NTE_BAD_FLAGS);
        // A verify context has no container, whatever name is given.
        *phProv = AddProvider(prov);
        return TRUE;
    }
    // A family of None (the DSS provider) has no containers, so only a verify context is possible.
    if (info->family == KeyFamily::None) return Fail(NTE_BAD_KEYSET);
    // No default container: without a name there is nothing to open.
    if (!ValidContainerName(name)) return Fail(NTE_BAD_KEYSET_PARAM);
    prov->verifyContext = false;
    prov->container = name;
    prov->silent = (flags & CRYPT_SILENT) != 0;

    // The container is read first, so that a missing container or one of another family fails
    // before anything is deleted. On success no handle is made and *phProv stays 0.
    if ((flags & CRYPT_DELETEKEYSET) != 0) {
        if ((flags & CRYPT_NEWKEYSET) != 0) return Fail(NTE_BAD_FLAGS);
        ContainerFile file;
        err = ReadContainer(name, file);
        Wipe(file.pem);
        if (err != 0) return Fail(err);
        if (!SameFamily(file.provType, info->type)) return Fail(NTE_BAD_KEYSET);
        err = DeleteContainer(name);
        return err != 0 ? Fail(err) : TRUE;
    }
    // Writes a new container file that holds no key. The handle returned here is not filled from
    // that file.
    if ((flags & CRYPT_NEWKEYSET) != 0) {
        ContainerFile file;
        file.name = name;
        file.provType = info->type;
        err = WriteContainer(file, true);
        if (err != 0) return Fail(err);
        *phProv = AddProvider(prov);
        return TRUE;
    }
    err = OpenContainer(*prov);
    if (err != 0) return Fail(err);
    *phProv = AddProvider(prov);
    return TRUE;
}

// A null text gives an empty string with *ok still true, so callers tell null from empty by the
// original pointer. Example: L"ab" gives n = 3 (the count includes the terminator), and the resize
// leaves "ab".
std::string Narrow(LPCWSTR text, bool* ok) {
    *ok = true;
    if (text == nullptr) return {};
    if (*text == L'\0') return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        *ok = false;
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The memset zeroes the buffer and strncpy copies at most one byte fewer than szName's size, so
// the name stays terminated. Example: "GOST R 34.11-94" has 15 characters, so dwNameLen is 16,
// counting the terminator.
void FillEnumAlg(const AlgInfo& a, PROV_ENUMALGS& out) {
    std::memset(&out, 0, sizeof out);
    out.aiAlgid = a.id;
    out.dwBitLen = a.defaultBits;
    std::strncpy(out.szName, a.name, sizeof out.szName - 1);
    out.dwNameLen = static_cast<DWORD>(std::strlen(out.szName) + 1);
}

// Fills the Ex form with the same terminated copies, adding the bit-length range and the long
// name.
void FillEnumAlgEx(const AlgInfo& a, PROV_ENUMALGS_EX& out) {
    std::memset(&out, 0, sizeof out);
    out.aiAlgid = a.id;
    out.dwDefaultLen = a.defaultBits;
    out.dwMinLen = a.minBits;
    out.dwMaxLen = a.maxBits;
    std::strncpy(out.szName, a.name, sizeof out.szName - 1);
    out.dwNameLen = static_cast<DWORD>(std::strlen(out.szName) + 1);
    std::strncpy(out.szLongName, a.longName, sizeof out.szLongName - 1);
    out.dwLongNameLen = static_cast<DWORD>(std::strlen(out.szLongName) + 1);
}

// The plain and Ex forms keep separate cursors in the provider, so interleaving the two does not
// disturb either. CRYPT_FIRST restarts at 0, while 0 or CRYPT_NEXT continue from the cursor.
// Example: the GOST provider lists 5 algorithms, so the sixth call sets *pdwDataLen to 0 and fails
// with ERROR_NO_MORE_ITEMS.
BOOL EnumAlgs(Provider& prov, bool ex, BYTE* pbData, DWORD* pdwDataLen, DWORD flags) {
    if (flags != 0 && flags != CRYPT_FIRST && flags != CRYPT_NEXT) return Fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> guard(prov.lock);
    size_t& cursor = ex ? prov.enumAlgEx : prov.enumAlg;
    size_t index = (flags == CRYPT_FIRST) ? 0 : cursor;
    if (index >= prov.info->algCount) {
        if (pdwDataLen != nullptr) *pdwDataLen = 0;
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    const AlgInfo* a = FindAlg(prov.info->algs[index]);
    BOOL ok;
    if (ex) {
        PROV_ENUMALGS_EX item;
        FillEnumAlgEx(*a, item);
        ok = CopyOut(&item, sizeof item, pbData, pdwDataLen);
    } else {
        PROV_ENUMALGS item;
        FillEnumAlg(*a, item);
        ok = CopyOut(&item, sizeof item, pbData, pdwDataLen);
    }
    // Only a call that returned an item moves on.
    if (ok && pbData != nullptr) cursor = index + 1;
    return ok;
}

}  // namespace

const AlgInfo* FindAlg(ALG_ID alg) {
    for (const AlgInfo& a : kAlgs)
        if (a.id == alg) return &a;
    return nullptr;
}

bool ProviderHasAlg(const ProviderInfo& info, ALG_ID alg) {
    for (size_t i = 0; i < info.algCount; ++i)
        if (info.algs[i] == alg) return true;
    return false;
}

// Wipes the key text and any PIN still waiting before the strings' memory is released.
Provider::~Provider() {
    Wipe(pem);
    Wipe(pendingPin);
}

std::shared_ptr<Provider> GetProvider(HCRYPTPROV h) { return Providers().Find(h); }
std::shared_ptr<Key> GetKey(HCRYPTKEY h) { return Keys().Find(h); }
std::shared_ptr<Hash> GetHash(HCRYPTHASH h) { return Hashes().Find(h); }
HCRYPTPROV AddProvider(std::shared_ptr<Provider> prov) { return Providers().Open(std::move(prov)); }
HCRYPTKEY AddKey(std::shared_ptr<Key> key) { return Keys().Open(std::move(key)); }
HCRYPTHASH AddHash(std::shared_ptr<Hash> hash) { return Hashes().Open(std::move(hash)); }
// Take removes the handle but hands back the object, which lives on while another holder (such as
// a key's prov) keeps a reference.
std::shared_ptr<Provider> RemoveProvider(HCRYPTPROV h) { return Providers().Take(h); }
std::shared_ptr<Key> RemoveKey(HCRYPTKEY h) { return Keys().Take(h); }
std::shared_ptr<Hash> RemoveHash(HCRYPTHASH h) { return Hashes().Take(h); }

// Returns an extra reference that the caller must free (sign.cpp wraps it in a KeyPtr). The
// provider's lock is held while a PIN may be asked for, so other calls on the same context wait
// for the answer.
EVP_PKEY* ContainerKey(Provider& prov, DWORD keySpec, bool mayAsk) {
    if (prov.verifyContext) {
        Fail(NTE_BAD_KEYSET);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(prov.lock);
    // The caller must ask for the very key spec the container was created with. An empty container
    // (keySpec 0) has no key at all.
    if (prov.keySpec == 0 || prov.keySpec != keySpec) {
        Fail(NTE_NO_KEY);
        return nullptr;
    }
    if (prov.key == nullptr) {
        // Protected and no PIN given yet.
        const DWORD err = UnlockWithKeptOrAskedPin(prov, mayAsk);
        if (err != 0) {
            Fail(err);
            return nullptr;
        }
    }
    EVP_PKEY_up_ref(prov.key.get());
    return prov.key.get();
}

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
    return Acquire(phProv, szContainer, szProvider, dwProvType, dwFlags);
}

// Both names are converted to UTF-8, and a name that cannot be converted fails. A null name stays
// null, so FindProvider still picks the default for the type.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
    bool okContainer = false, okProvider = false;
    std::string container = Narrow(szContainer, &okContainer);
    std::string provider = Narrow(szProvider, &okProvider);
    if (!okContainer || !okProvider) return Fail(ERROR_INVALID_PARAMETER);
    return Acquire(phProv, szContainer ? container.c_str() : nullptr, szProvider ? provider.c_str() : nullptr,
                   dwProvType, dwFlags);
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags != 0) {
        // CryptoAPI still releases the handle, then reports the flags.
        RemoveProvider(hProv);
        return Fail(NTE_BAD_FLAGS);
    }
    // A handle that was never issued, or was already released, gives NTE_BAD_UID.
    if (!RemoveProvider(hProv)) return Fail(NTE_BAD_UID);
    return TRUE;
}

// dwIndex walks kProviders in order. With a null szProvName, the call reports the name's size and
// the type.
BOOL CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                         LPSTR szProvName, DWORD* pcbProvName) {
    if (pdwReserved != nullptr || dwFlags != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (pcbProvName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (dwIndex >= COUNT(kProviders)) return Fail(ERROR_NO_MORE_ITEMS);
    const ProviderInfo& p = kProviders[dwIndex];
    if (!CopyOut(p.name, std::strlen(p.name) + 1, reinterpret_cast<BYTE*>(szProvName), pcbProvName))
        return FALSE;
    // The type is written only after the name has been copied out or its size reported.
    if (pdwProvType != nullptr) *pdwProvType = p.type;
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    if (pdwDataLen == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    switch (dwParam) {
    // Only the enumeration parameters take flags (CRYPT_FIRST). Every other parameter requires
    // dwFlags to be 0.
    case PP_ENUMALGS: return EnumAlgs(*prov, false, pbData, pdwDataLen, dwFlags);
    case PP_ENUMALGS_EX: return EnumAlgs(*prov, true, pbData, pdwDataLen, dwFlags);
    default: break;
    }
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    switch (dwParam) {
    case PP_NAME: return CopyOut(prov->info->name, std::strlen(prov->info->name) + 1, pbData, pdwDataLen);
    case PP_PROVTYPE: {
        DWORD type = prov->info->type;
        return CopyOut(&type, sizeof type, pbData, pdwDataLen);
    }
    case PP_VERSION: {
        DWORD version = 0x0200;  // 2.0
        return CopyOut(&version, sizeof version, pbData, pdwDataLen);
    }
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER:
        // A verify context has no container name to report.
        if (prov->verifyContext) return Fail(NTE_BAD_KEYSET);
        return CopyOut(prov->container.c_str(), prov->container.size() + 1, pbData, pdwDataLen);
    default: return Fail(NTE_BAD_TYPE);
    }
}

// pbData is read as a NUL-terminated PIN. In an empty container it waits for CryptGenKey. For an
// unprotected key it is ignored. A wrong PIN fails with SCARD_W_WRONG_CHV and leaves the key
// unchanged. A PIN accepted here is not added to the kept PINs.
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    std::shared_ptr<Provider> prov = GetProvider(hProv);
    if (!prov) return Fail(NTE_BAD_UID);
    if (dwParam != PP_KEYEXCHANGE_PIN && dwParam != PP_SIGNATURE_PIN) return Fail(NTE_BAD_TYPE);
    if (dwFlags != 0) return Fail(NTE_BAD_FLAGS);
    if (pbData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (prov->verifyContext) return Fail(NTE_BAD_KEYSET);
    std::string pin(reinterpret_cast<const char*>(pbData));
    std::lock_guard<std::mutex> guard(prov->lock);
    if (prov->keySpec == 0) {
        // An empty container: the PIN protects the key that CryptGenKey makes in it.
        Wipe(prov->pendingPin);
        prov->pendingPin = std::move(pin);
        return TRUE;
    }
    if (!prov->pinProtected) {
        // Nothing to unlock.
        Wipe(pin);
        return TRUE;
    }
    EVP_PKEY* key = KeyFromPem(prov->pem, pin);
    Wipe(pin);
    if (key == nullptr) return Fail(SCARD_W_WRONG_CHV);
    prov->key.reset(key);
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    if (!GetProvider(hProv)) return Fail(NTE_BAD_UID);
    if (dwLen == 0) return TRUE;
    if (pbBuffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    for (DWORD done = 0; done < dwLen;) {
        // Chunks of at most 0x40000000 bytes keep each count within int for RAND_bytes. Example:
        // 0xC0000000 bytes are filled in three chunks.
        DWORD chunk = dwLen - done < 0x40000000u ? dwLen - done : 0x40000000u;
        if (RAND_bytes(pbBuffer + done, static_cast<int>(chunk)) != 1) return Fail(NTE_FAIL);
        done += chunk;
    }
    return TRUE;
}

}  // extern "C"
