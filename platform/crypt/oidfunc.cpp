// Installable functions: named sets of functions keyed by encoding type and object identifier.
// The layer's own key-transport functions are registered here; nothing is loaded from outside.
#include "internal.h"

#include <map>


namespace cryptimpl {

namespace {

// One installed function: the encoding types it serves as bits, its dotted identifier, and a typed
// function pointer stored as void* through reinterpret_cast.
struct Entry {
    DWORD encoding;
    const char* oid;
    void* func;
};

struct FunctionSet {
    std::string name;
    std::vector<Entry> entries;
};

const DWORD kBoth = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The shared state of every entry point, always reached under lock. sets owns each FunctionSet by
// unique_ptr, so a set's address, which is the handle callers hold, stays fixed as the map grows.
// tokens holds one heap int per handed-out address; that address is the HCRYPTOIDFUNCADDR, and
// freeing it erases the entry.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<FunctionSet>> sets;
    std::map<const void*, std::unique_ptr<int>> tokens;

    // Preinstalls two sets. The export set has three identifiers, two sharing
    // GostExportEncryptKey. The import set has four identifiers, all sharing ImportEncryptKey.
    // Every entry accepts either encoding.
    Registry() {
        auto exportSet = std::make_unique<FunctionSet>();
        exportSet->name = CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC;
        PFN_CMSG_EXPORT_ENCRYPT_KEY gostExport = GostExportEncryptKey;
        PFN_CMSG_EXPORT_ENCRYPT_KEY rsaExport = RsaExportEncryptKey;
        exportSet->entries = {
            {kBoth, "1.2.643.2.2.19", reinterpret_cast<void*>(gostExport)},
            {kBoth, "1.2.643.2.2.98", reinterpret_cast<void*>(gostExport)},
            {kBoth, "1.2.840.113549.1.1.1", reinterpret_cast<void*>(rsaExport)},
        };
        sets.emplace(exportSet->name, std::move(exportSet));

        auto importSet = std::make_unique<FunctionSet>();
        importSet->name = CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC;
        PFN_CMSG_IMPORT_ENCRYPT_KEY import = ImportEncryptKey;
        importSet->entries = {
            {kBoth, "1.2.643.2.2.21", reinterpret_cast<void*>(import)},
            {kBoth, "2.16.840.1.101.3.4.1.2", reinterpret_cast<void*>(import)},
            {kBoth, "2.16.840.1.101.3.4.1.42", reinterpret_cast<void*>(import)},
            {kBoth, "1.2.840.113549.3.7", reinterpret_cast<void*>(import)},
        };
        sets.emplace(importSet->name, std::move(importSet));
    }

    // A linear scan over the owned sets, so a pointer made elsewhere is rejected without being
    // read. The caller must hold lock.
    bool IsSet(const void* handle) {
        for (const auto& s : sets)
            if (s.second.get() == handle) return true;
        return false;
    }
};

Registry& TheRegistry() {
    // Built on first use; C++ runs that construction once even when threads race to it.
    static Registry registry;
    return registry;
}

}  // namespace

// The number of handles from CryptGetOIDFunctionAddress that have not yet been freed.
size_t OpenOIDFunctionAddressCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.tokens.size();
}

}  // namespace cryptimpl

using namespace cryptimpl;

extern "C" {

HCRYPTOIDFUNCSET CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags) {
    if (pszFuncName == nullptr || *pszFuncName == '\0' || dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A set of any name exists once asked for, as in CryptoAPI, even when nothing is installed in it.
    std::unique_ptr<FunctionSet>& set = r.sets[pszFuncName];
    // operator[] inserted an empty pointer for a new name, which is filled here. Asking again for
    // the same name returns the same handle, and sets are never removed.
    if (!set) {
        set = std::make_unique<FunctionSet>();
        set->name = pszFuncName;
    }
    return set.get();
}

BOOL CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType, LPCSTR pszOID, DWORD dwFlags,
                                void** ppvFuncAddr, HCRYPTOIDFUNCADDR* phFuncAddr) {
    // Outputs are cleared first so that every failure leaves them null.
    if (ppvFuncAddr != nullptr) *ppvFuncAddr = nullptr;
    if (phFuncAddr != nullptr) *phFuncAddr = nullptr;
    if (ppvFuncAddr == nullptr || phFuncAddr == nullptr || pszOID == nullptr || dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.IsSet(hFuncSet)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const FunctionSet* set = static_cast<const FunctionSet*>(hFuncSet);
    for (const Entry& e : set->entries) {
        // An entry matches when it shares any encoding bit and its identifier is equal as a
        // string. The first match in installed order wins.
        if ((e.encoding & dwEncodingType) == 0 || std::string(e.oid) != pszOID) continue;
        auto token = std::make_unique<int>(0);
        const void* key = token.get();
        r.tokens.emplace(key, std::move(token));
        *ppvFuncAddr = e.func;
        *phFuncAddr = const_cast<void*>(key);
        return TRUE;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

BOOL CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags) {
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Freeing null succeeds and does nothing. A second free of the same handle fails with
    // ERROR_INVALID_HANDLE because its token is already gone.
    if (hFuncAddr == nullptr) return TRUE;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.tokens.erase(hFuncAddr) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
