// Providers and algorithms.
#include <kestrum/provhelpers.h>

#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/contentkey.h>
#include <win32/cryptname.h>
#include <win32/errors.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Kestrum {

namespace {

// Provider types tried by GetProviderEx: kProvTypeRsa unless every OID is a GOST one, otherwise
// the other two in this order.
const DWORD kProvTypeRsa = 1;
const DWORD kProvTypeGost2 = 2;
const DWORD kProvTypeGost75 = 75;

// Acquires the default provider of a type and keeps it when it supports every identifier.
bool TryDefaultProvider(DWORD type, const std::set<std::string>& oids, DWORD acquireFlags, HCRYPTPROV& provider) {
    // The wrapper keeps the handle unless Detach hands it to the caller on success.
    CryptProvWrapper candidate(0);
    if (CryptAcquireContextA(&candidate.handle, nullptr, nullptr, type, acquireFlags) &&
        IsAlgSupported(candidate.handle, oids)) {
        provider = candidate.Detach();
        return true;
    }
    // Clears the error of this failed attempt so that it is not left behind for the caller's next
    // step.
    SetLastError(0);
    return false;
}

}  // namespace

// Looks the OID up in the system OID table by its dotted text; algId is set only when the OID is
// found.
bool OIDToAlgId(const std::string& oid, unsigned int& algId) {
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.c_str(), 0);
    if (info == nullptr) {
        KESTRUM_LOG(LevelError, UnitProvhelpers, __LINE__, "Kestrum::OIDToAlgId")
            << "OID \"" << oid << "\" to ALG_ID conversion failed";
        return false;
    }
    algId = info->Algid;
    return true;
}

// Collects every algorithm the provider lists, starting with CRYPT_FIRST and then CRYPT_NEXT until
// the call fails, and answers whether all requested ids are among them; an empty algIds gives
// true.
bool IsAlgSupported(HCRYPTPROV provider, const std::set<unsigned int>& algIds) {
    std::set<unsigned int> listed;
    PROV_ENUMALGS entry;
    DWORD flags = CRYPT_FIRST;
    for (;;) {
        // Reset on each round because the call writes the returned length back into size.
        DWORD size = sizeof(entry);
        std::memset(&entry, 0, sizeof(entry));
        if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size, flags))
            break;
        listed.insert(entry.aiAlgid);
        flags = CRYPT_NEXT;
    }
    // Both sets are sorted, as std::includes needs: listed {1,2,3} with wanted {2,3} gives true,
    // and with wanted {2,4} gives false.
    return std::includes(listed.begin(), listed.end(), algIds.begin(), algIds.end());
}

namespace {

// The algorithm ids of the OIDs; false when one of them has none.
bool AlgIdsOf(const std::set<std::string>& oids, std::set<unsigned int>& algIds) {
    for (const std::string& oid : oids) {
        unsigned int algId = 0;
        if (!OIDToAlgId(oid, algId))
            return false;
        algIds.insert(algId);
    }
    return true;
}

}  // namespace

// One unknown OID makes the answer false before the provider is queried.
bool IsAlgSupported(HCRYPTPROV provider, const std::set<std::string>& oids) {
    std::set<unsigned int> algIds;
    return AlgIdsOf(oids, algIds) && IsAlgSupported(provider, algIds);
}

bool CheckSupProvAlgID(const HCRYPTPROV& provider, const unsigned int& algId) {
    return IsAlgSupported(provider, std::set<unsigned int>{algId});
}

// Tries the default provider of the family's type first, then each installed provider in
// enumeration order; the first one that acquires and lists every algorithm is detached into
// provider for the caller.
bool GetProviderEx(const std::set<std::string>& oids, DWORD acquireFlags, HCRYPTPROV& provider) {
    // An empty set passes all_of, so it takes the GOST branch.
    const bool allGost = std::all_of(oids.begin(), oids.end(),
                                     [](const std::string& oid) { return tarnic::IsGostAlg(oid.c_str()); });
    if (!allGost) {
        if (TryDefaultProvider(kProvTypeRsa, oids, acquireFlags, provider))
            return true;
    } else {
        if (TryDefaultProvider(kProvTypeGost2, oids, acquireFlags, provider) ||
            TryDefaultProvider(kProvTypeGost75, oids, acquireFlags, provider))
            return true;
        SetLastError(0);
    }

    // Converted once rather than for each provider; an unknown OID ends the search with false.
    std::set<unsigned int> algIds;
    if (!AlgIdsOf(oids, algIds))
        return false;
    // Leaves only on success or when CryptEnumProvidersA fails, which includes stepping past the
    // last provider.
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD nameSize = 0;
        // Size query first, then a buffer one byte longer so that the name stays zero-terminated.
        if (!CryptEnumProvidersA(index, nullptr, 0, &type, nullptr, &nameSize))
            return false;
        std::vector<char> name(nameSize + 1, '\0');
        if (!CryptEnumProvidersA(index, nullptr, 0, &type, name.data(), &nameSize))
            return false;
        CryptProvWrapper candidate(0);
        if (CryptAcquireContextA(&candidate.handle, nullptr, name.data(), type, acquireFlags) &&
            IsAlgSupported(candidate.handle, algIds)) {
            provider = candidate.Detach();
            return true;
        }
    }
}

// When algId is given, an unknown OID fails before any provider is tried.
bool GetProviderEx(const std::string& oid, DWORD acquireFlags, HCRYPTPROV& provider, unsigned int* algId) {
    if (algId != nullptr && !OIDToAlgId(oid, *algId))
        return false;
    return GetProviderEx(std::set<std::string>{oid}, acquireFlags, provider);
}

// info is written only after all three queries succeed, so a false return leaves it unchanged.
bool GetCryptProviderInfo(HCRYPTPROV provider, CryptProviderInfo& info) {
    if (provider == 0)
        return false;
    DWORD size = 0;
    if (!CryptGetProvParam(provider, PP_NAME, nullptr, &size, 0))
        return false;
    std::vector<char> name(size + 1, '\0');
    if (size != 0 && !CryptGetProvParam(provider, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0))
        return false;
    DWORD type = 0;
    DWORD typeSize = sizeof(type);
    if (!CryptGetProvParam(provider, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &typeSize, 0))
        return false;
    // The name ends at its terminating zero: the string never carries the zero itself.
    info.name.assign(name.data(), strnlen(name.data(), std::min<size_t>(size, name.size())));
    info.type = type;
    return true;
}

// For a provider named X of type 1 this gives "X" type 1.
std::string ProviderText(HCRYPTPROV provider) {
    if (provider == 0)
        return "Crypto provider handle is empty";
    CryptProviderInfo info;
    if (!GetCryptProviderInfo(provider, info))
        return "Unknown crypto provider";
    return "\"" + info.name + "\" type " + std::to_string(info.type);
}

// Empty both for a null handle and for a failed query, so the caller cannot tell the two apart.
std::string ProviderName(HCRYPTPROV provider) {
    CryptProviderInfo info;
    if (provider == 0 || !GetCryptProviderInfo(provider, info))
        return std::string();
    return info.name;
}

namespace logging {
std::string ProviderTextOf(HCRYPTPROV provider) {
    return ProviderText(provider);
}
}  // namespace logging

}  // namespace Kestrum
