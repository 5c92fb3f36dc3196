// A hash object for callers that feed data in pieces: initialised with an algorithm's object
// identifier, fed any number of byte vectors, and asked for the value at the end.
//
// The object owns its provider and hash handles. A copy holds handles of its own: the
// provider acquired again by name and type, and a duplicate of the hash in its current state,
// so the copy and its source go on independently and neither releases the other's handles.
//
// Failures are told by false and the thread's last error (ERROR_BAD_ARGUMENTS for a missing
// identifier or hash, CryptoAPI's errors otherwise).
#pragma once

#include <win32/cryptapi.h>
#include <win32/types.h>

#include <string>
#include <vector>

namespace Kestrum {

class Hash {
public:
    Hash();
    Hash(const Hash& other);
    Hash& operator=(const Hash& other);
    ~Hash();

    // Releases any handles held, stores the identifier, finds a provider for it and creates
    // the hash.
    bool HashInit(const std::string& oid);
    // Hashes the bytes (an empty vector hashes nothing).
    bool HashUpdate(const std::vector<unsigned char>& data);
    // The hash value; after it the hash takes no more data until Reset and HashInit.
    bool HashFinal(std::vector<unsigned char>& value);
    // Destroys the hash and releases the provider; the identifier stays.
    void Reset();
    const std::string& GetAlgOid() const { return oid_; }

private:
    void CopyHandlesFrom(const Hash& other);

    std::string oid_;
    HCRYPTHASH hash_;
    HCRYPTPROV provider_;
};

}  // namespace Kestrum
