// The streaming hash object.
#include <kestrum/hash.h>

#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <win32/errors.h>

namespace Kestrum {

Hash::Hash() : hash_(0), provider_(0) {}

Hash::Hash(const Hash& other) : oid_(other.oid_), hash_(0), provider_(0) { CopyHandlesFrom(other); }

Hash& Hash::operator=(const Hash& other) {
    if (this == &other)
        return *this;
    Reset();
    oid_ = other.oid_;
    CopyHandlesFrom(other);
    return *this;
}

Hash::~Hash() { Reset(); }

// Sharing the handle values would release them twice; the copy takes the same provider again
// and a duplicate of the hash state. A copy that cannot get them stays without handles.
void Hash::CopyHandlesFrom(const Hash& other) {
    if (other.provider_ == 0)
        return;
    CryptProviderInfo info;
    if (!GetCryptProviderInfo(other.provider_, info))
        return;
    CryptProvWrapper provider(0);
    if (!CryptAcquireContextA(&provider.handle, nullptr, info.name.c_str(), info.type, CRYPT_VERIFYCONTEXT))
        return;
    CryptHashWrapper hash(0);
    if (other.hash_ != 0 && !CryptDuplicateHash(other.hash_, nullptr, 0, &hash.handle))
        return;
    hash_ = hash.Detach();
    provider_ = provider.Detach();
}

bool Hash::HashInit(const std::string& oid) {
    if (oid.empty()) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    // Handles of an earlier hash would be lost when overwritten.
    Reset();
    oid_ = oid;
    unsigned int algId = 0;
    HCRYPTPROV provider = 0;
    if (!GetProviderEx(oid_, CRYPT_VERIFYCONTEXT, provider, &algId))
        return false;
    provider_ = provider;
    return CryptCreateHash(provider_, algId, 0, 0, &hash_) != FALSE;
}

bool Hash::HashUpdate(const std::vector<unsigned char>& data) {
    if (hash_ == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    return CryptHashData(hash_, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()), 0) != FALSE;
}

bool Hash::HashFinal(std::vector<unsigned char>& value) {
    if (hash_ == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    DWORD size = 0;
    if (!CryptGetHashParam(hash_, HP_HASHVAL, nullptr, &size, 0))
        return false;
    value.resize(size);
    if (!CryptGetHashParam(hash_, HP_HASHVAL, value.data(), &size, 0))
        return false;
    value.resize(size);
    return true;
}

void Hash::Reset() {
    if (hash_ != 0) {
        CryptDestroyHash(hash_);
        hash_ = 0;
    }
    if (provider_ != 0) {
        CryptReleaseContext(provider_, 0);
        provider_ = 0;
    }
}

}  // namespace Kestrum
