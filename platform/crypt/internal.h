// Inside of the CryptoAPI stand-in: the provider table, the handle objects, key containers and
// the OpenSSL helpers. Shared by the units of platform/crypt (and by the certificate and store
// code, which reaches a provider's keys through it); not part of the layer's public interface.
#pragma once

#include "../internal/fail.h"
#include "gostkernel.h"
#include "owned.h"

#include <win32/cryptapi.h>

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cryptimpl {

// ---- OpenSSL and the GOST engine (engine.cpp) ----

// The GOST engine, loaded and initialised once per process; null when it cannot be loaded.
ENGINE* GostEngine();
// The digest of a hash ALG_ID; null for an ALG_ID that is no hash the layer knows.
const EVP_MD* DigestOf(ALG_ID alg);
// The cipher of a symmetric ALG_ID; null when unknown.
const EVP_CIPHER* CipherOf(ALG_ID alg);
// Sets the thread's last error, drops OpenSSL's queued errors and returns FALSE.
using platform_win32::Fail;
// A private-key context for pkey (with the engine for GOST keys); null on failure.
ossl::KeyCtxPtr NewPkeyContext(EVP_PKEY* pkey);
bool IsGostKey(const EVP_PKEY* pkey);
bool IsRsaKey(const EVP_PKEY* pkey);

// ---- Providers and algorithms (prov.cpp) ----

enum class KeyFamily { None, Gost, Rsa };
enum class AlgClass { Hash, Signature, KeyExchange, Cipher };

struct AlgInfo {
    ALG_ID id;
    AlgClass cls;
    DWORD defaultBits, minBits, maxBits;
    const char* name;      // at most 19 characters
    const char* longName;  // at most 39 characters
};

struct ProviderInfo {
    const char* name;
    DWORD type;
    KeyFamily family;  // the kind of key pairs its containers hold; None: no containers
    const ALG_ID* algs;
    size_t algCount;
};

const AlgInfo* FindAlg(ALG_ID alg);
bool ProviderHasAlg(const ProviderInfo& info, ALG_ID alg);

// A provider handle: a context with or without a key container. Keys and hashes hold it
// too, so it outlives CryptReleaseContext while they exist.
struct Provider {
    const ProviderInfo* info = nullptr;
    bool verifyContext = true;
    std::string container;  // its name (UTF-8), empty for a verify context
    bool silent = false;    // acquired with CRYPT_SILENT: never asks the user
    std::wstring subject;   // the subject of the certificate it was opened for (the PIN window names it)

    std::mutex lock;
    DWORD keySpec = 0;         // the spec of the container's key pair; 0 while it has none
    bool pinProtected = false;
    std::string pem;           // the stored PKCS#8 (encrypted when pinProtected)
    ossl::KeyPtr key;          // the unlocked key pair
    std::string pendingPin;    // PIN set on a container that has no key yet (for CryptGenKey)
    size_t enumAlg = 0, enumAlgEx = 0;

    ~Provider();
};

// A key handle: a key pair (or public key), or a symmetric key with its cipher state.
struct Key {
    std::shared_ptr<Provider> prov;
    ALG_ID alg = 0;
    std::mutex lock;

    ossl::KeyPtr pkey;  // key pair or public key; null for symmetric keys
    bool hasPrivate = false;

    std::vector<BYTE> secret;  // symmetric key bytes
    std::vector<BYTE> iv;
    std::string paramSet;      // GOST 28147-89 parameter-set identifier
    bool exportable = false;
    ossl::CipherCtxPtr enc;  // running streams; null before the first call and after Final
    ossl::CipherCtxPtr dec;
    std::unique_ptr<gost::CfbStream> gostEnc;  // the same for GOST 28147-89, run by the own kernel
    std::unique_ptr<gost::CfbStream> gostDec;

    ~Key();
    bool IsSymmetric() const { return pkey == nullptr; }
    void ResetStreams();
};

struct Hash {
    std::shared_ptr<Provider> prov;
    ALG_ID alg = 0;
    std::mutex lock;
    ossl::MdCtxPtr ctx;                  // null for GOST R 34.11-94, which runs gost94
    std::unique_ptr<gost::Gost94> gost94;
    bool finished = false;
    std::vector<BYTE> value;        // the value once finished

    // Finishes the hash (once) and returns its value; false when the digest fails.
    bool Finish();
    size_t Size() const;
};

// Handle tables. A handle is an opaque number, never reused within a process; a released or
// unknown one is refused.
std::shared_ptr<Provider> GetProvider(HCRYPTPROV h);
std::shared_ptr<Key> GetKey(HCRYPTKEY h);
std::shared_ptr<Hash> GetHash(HCRYPTHASH h);
HCRYPTKEY AddKey(std::shared_ptr<Key> key);
HCRYPTHASH AddHash(std::shared_ptr<Hash> hash);
HCRYPTPROV AddProvider(std::shared_ptr<Provider> prov);
std::shared_ptr<Key> RemoveKey(HCRYPTKEY h);
std::shared_ptr<Hash> RemoveHash(HCRYPTHASH h);
std::shared_ptr<Provider> RemoveProvider(HCRYPTPROV h);

// The unlocked key pair of the provider's container for a key spec (a new reference), or null
// with the last error set (NTE_BAD_KEYSET for a verify context, NTE_NO_KEY for another spec,
// NTE_SILENT_CONTEXT while a PIN is needed). A locked key is unlocked with the PIN the PIN window
// accepted earlier in the process; failing that, when mayAsk and the context is not silent, the
// user is asked (SCARD_W_CANCELLED_BY_USER when the entry is cancelled).
EVP_PKEY* ContainerKey(Provider& prov, DWORD keySpec, bool mayAsk = true);

// ---- The PIN window (pinprompt.cpp) ----

// Unlocks prov's locked key (prov.lock held by the caller): with the PIN kept for its container,
// else, when mayAsk and the context is not silent, with one the user types in the PIN window
// (asked again after a wrong one). 0 or NTE_SILENT_CONTEXT / SCARD_W_CANCELLED_BY_USER.
DWORD UnlockWithKeptOrAskedPin(Provider& prov, bool mayAsk);

// A new symmetric key of alg in prov with a random IV; null with the last error set.
std::shared_ptr<Key> NewSymmetricKey(const std::shared_ptr<Provider>& prov, ALG_ID alg,
                                     const BYTE* secret, size_t secretLen, bool exportable);
size_t SymmetricKeyLength(ALG_ID alg);
// The DER SubjectPublicKeyInfo of a CERT_PUBLIC_KEY_INFO, and the key it holds (null when
// it does not decode).
std::vector<BYTE> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);
EVP_PKEY* DecodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);

// GOST 28147-89 parameter sets.
#define GOST_PARAMSET_CRYPTOPRO_A "1.2.643.2.2.31.1"
#define GOST_PARAMSET_TC26_Z "1.2.643.7.1.2.5.1.1"
bool IsGostParamSet(const std::string& oid);

// ---- Key containers (keycontainer.cpp) ----

// The store root: $OSTREL_CRYPT_ROOT, or $XDG_DATA_HOME/ostrel (default ~/.local/share/ostrel),
// read at every call. Containers live in its "keys" folder.
std::string CryptRoot();
std::string KeysFolder();

struct ContainerFile {
    std::string name;
    DWORD provType = 0;
    DWORD keySpec = 0;  // 0: no key yet
    bool pinProtected = false;
    std::string pem;
};

// Each returns 0 or a Win32/CryptoAPI error code.
DWORD ReadContainer(const std::string& name, ContainerFile& out);  // NTE_BAD_KEYSET when absent
// Creates a new container file (NTE_EXISTS when there is one), or replaces an existing one.
DWORD WriteContainer(const ContainerFile& file, bool createNew);
DWORD DeleteContainer(const std::string& name);
std::vector<std::string> ListContainers();
bool SameFamily(DWORD typeA, DWORD typeB);

// For the certificate tool and the tests: makes a container that holds key (its private part)
// for provType and keySpec, PKCS#8-encrypted with pin when pin is not empty. The PIN is wiped.
DWORD CreateKeyContainer(const std::string& name, DWORD provType, DWORD keySpec, EVP_PKEY* key,
                         std::string pin);
// Generates a key pair and stores it as above: GOST R 34.10-2001 with paramSet ("A", "B",
// "C", "XA", "XB"; empty: XA for AT_KEYEXCHANGE, A for AT_SIGNATURE), or RSA of rsaBits.
DWORD GenerateKeyContainer(const std::string& name, DWORD provType, DWORD keySpec,
                           const std::string& paramSet, unsigned rsaBits, std::string pin);
// A new key pair as GenerateKeyContainer makes it; null with *error set.
EVP_PKEY* GenerateKeyPair(DWORD provType, DWORD keySpec, const std::string& paramSet, unsigned rsaBits,
                          DWORD* error);
// The container's key pair, decrypted with pin when it is protected (new reference; the
// caller frees it). Null with *error set (NTE_BAD_KEYSET, SCARD_W_WRONG_CHV, ...).
EVP_PKEY* LoadContainerKey(const std::string& name, std::string pin, DWORD* error);
// PKCS#8 PEM of key, encrypted with pin when it is not empty; empty on failure.
// The PBKDF2 count that new PIN-protected containers get (current guidance for
// PBKDF2-HMAC-SHA256), and the environment variable through which tests ask for fewer.
constexpr int kPinKeyIterations = 600000;
constexpr const char* kPinIterationsVariable = "OSTREL_TEST_PIN_ITERATIONS";
int PinKeyIterations();
std::string KeyToPem(EVP_PKEY* key, const std::string& pin);
// The key of a PEM, decrypted with pin; null when it does not decode (or the PIN is wrong).
EVP_PKEY* KeyFromPem(const std::string& pem, const std::string& pin);
// Wipes a secret string.
void Wipe(std::string& s);

// ---- Installable functions (oidfunc.cpp, keytransport.cpp) ----

// Number of function addresses handed out and not yet freed (for tests of callers).
size_t OpenOIDFunctionAddressCount();
BOOL GostExportEncryptKey(HCRYPTPROV, HCRYPTKEY, PCERT_PUBLIC_KEY_INFO, BYTE*, DWORD*);
BOOL RsaExportEncryptKey(HCRYPTPROV, HCRYPTKEY, PCERT_PUBLIC_KEY_INFO, BYTE*, DWORD*);
BOOL ImportEncryptKey(HCRYPTPROV, DWORD, PCRYPT_ALGORITHM_IDENTIFIER, PCRYPT_ALGORITHM_IDENTIFIER,
                      BYTE*, DWORD, HCRYPTKEY*);

}  // namespace cryptimpl
