// Providers and algorithms: object identifiers to ALG_IDs, whether a provider supports a set of
// algorithms, the search for a provider that does, and a provider's name and type.
//
// The search prefers the default provider of the fitting type (2, then 75, when every
// algorithm is a GOST one; 1 otherwise) and enumerates the installed providers only when the
// default one cannot do all the work. A provider handed out belongs to the caller.
#pragma once

#include <win32/cryptapi.h>
#include <win32/types.h>

#include <set>
#include <string>

namespace Kestrum {

struct CryptProviderInfo {
    CryptProviderInfo() : type(0) {}
    CryptProviderInfo(const CryptProviderInfo& other) = default;
    CryptProviderInfo& operator=(const CryptProviderInfo& other) = default;

    std::string name;  // the provider's name, without any terminating zero
    DWORD type;        // the provider type
};

// The ALG_ID of a dotted object identifier; false (algId unchanged, an error record) when
// CryptoAPI knows none.
bool OIDToAlgId(const std::string& oid, unsigned int& algId);

// Whether the provider lists every ALG_ID; an empty set is always supported.
bool IsAlgSupported(HCRYPTPROV provider, const std::set<unsigned int>& algIds);
// The same for object identifiers; false at the first one without an ALG_ID.
bool IsAlgSupported(HCRYPTPROV provider, const std::set<std::string>& oids);
bool CheckSupProvAlgID(const HCRYPTPROV& provider, const unsigned int& algId);

// A provider acquired with acquireFlags that supports every identifier of the set.
bool GetProviderEx(const std::set<std::string>& oids, DWORD acquireFlags, HCRYPTPROV& provider);
// The same for one identifier; algId (when not null) first receives its ALG_ID.
bool GetProviderEx(const std::string& oid, DWORD acquireFlags, HCRYPTPROV& provider, unsigned int* algId);

// The provider's name and type; false (info unchanged) for the handle 0 or a failing query.
bool GetCryptProviderInfo(HCRYPTPROV provider, CryptProviderInfo& info);

// ---- Used inside the library ----

// "\"name\" type N"; "Unknown crypto provider" when the name cannot be read; "Crypto provider
// handle is empty" for the handle 0. Records that begin with "Using " and traces use it.
std::string ProviderText(HCRYPTPROV provider);
// The name alone, for error-record parameters; empty for the handle 0 or an unreadable name.
std::string ProviderName(HCRYPTPROV provider);

}  // namespace Kestrum
