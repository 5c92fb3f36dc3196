// ostrel-certtool's shared part: the errors that end a command, its arguments and secrets, and
// the helpers over OpenSSL and the layer's stores and key containers that the command groups use.
#pragma once

#include "../crypt/certimpl.h"
#include "../crypt/owned.h"

#include <win32/certstore.h>
#include <win32/codepage.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace certtool {

typedef std::vector<BYTE> Bytes;

// An error that ends the command with its exit code: 1, or 2 for a wrong use of the tool.
struct ToolError : std::runtime_error {
    int code;
    ToolError(const std::string& message, int exitCode = 1) : std::runtime_error(message), code(exitCode) {}
};

struct UsageError : ToolError {
    explicit UsageError(const std::string& message) : ToolError(message, 2) {}
};

// ---- Arguments and secrets (certtool_args.cpp) ----

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;

    bool Has(const std::string& name) const { return flags.count(name) != 0 || values.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = std::string()) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second.back();
    }
    std::vector<std::string> All(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::vector<std::string>() : it->second;
    }
};

// The options of a command from argv[first] on: those taking a value, the flags, and exactly
// `positionals` other arguments.
Args ParseArgs(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, size_t positionals);

// Reads a secret from SRC (file:PATH, env:NAME or prompt); an empty secret is refused, so that a
// protected key never ends up unprotected by mistake.
std::string ReadSecret(const std::string& src, const std::string& what, bool confirm);

// A secret that wipes itself.
struct Secret {
    std::string value;
    ~Secret() { cryptimpl::Wipe(value); }
};

// ---- OpenSSL helpers (certtool_common.cpp) ----

// The layer's owning pointers (../crypt/owned.h).
using ossl::KeyPtr;
using ossl::X509Ptr;

std::string OpensslError();
Bytes ReadFileBytes(const std::string& path);
bool LooksLikePem(const Bytes& data);
Bytes DerOf(X509* x);
// Every certificate of a PEM or DER file.
std::vector<X509Ptr> ReadCertificates(const std::string& path);
KeyPtr ReadPrivateKey(const std::string& path, const std::string& password);

// ---- Stores (certtool_common.cpp) ----

std::string CanonicalStore(const std::string& name);

struct StoreHandle {
    HCERTSTORE h = nullptr;
    explicit StoreHandle(const std::string& name);
    ~StoreHandle() { CertCloseStore(h, 0); }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
};

std::string HexCode(DWORD code);
// The key-provider property of a certificate, or false when it has none.
bool KeyProvOf(PCCERT_CONTEXT ctx, std::string& container, DWORD& provType, DWORD& keySpec);
// The certificate of the store with the same encoding, or null; the caller frees it.
PCCERT_CONTEXT FindSame(HCERTSTORE store, const Bytes& der);
// Adds a certificate to a store, linked to a key container when one is named. True when the
// store did not hold it before.
bool AddToStore(const std::string& storeName, const Bytes& der, const std::string& container, DWORD provType,
                DWORD keySpec);
std::string CrlThumbprint(PCCRL_CONTEXT crl);
std::string Thumbprint(PCCERT_CONTEXT ctx);
std::string ThumbprintOf(const Bytes& der);
std::string SerialText(const CRYPT_INTEGER_BLOB& serial);
std::string TimeText(const FILETIME& ft);
std::string NameText(const CERT_NAME_BLOB& blob);
std::string KeySpecText(DWORD spec);

// ---- Key containers (certtool_common.cpp) ----

DWORD KeySpecOf(const Args& args);
void CheckContainerName(const std::string& name);
std::string ContainerError(const std::string& name, DWORD err);
bool ContainerExists(const std::string& name);
// A key is imported for a certificate that My may hold already: linked to another container
// that exists, it would leave that container without its certificate, so the import is refused
// before anything is stored. The answer is the container of a link that leads nowhere, or empty.
std::string CheckNotLinkedElsewhere(const Bytes& der, const std::string& container);
// Calls visit with the store's name and the certificate for every certificate of the stores
// that is linked to the container, until it answers true. The certificate stays the
// enumeration's.
void VisitLinked(const std::vector<std::string>& stores, const std::string& container,
                 const std::function<bool(const std::string&, PCCERT_CONTEXT)>& visit);
// Takes the link to the container (which is gone) from every certificate of the stores, and
// says so for each.
void UnlinkCertificates(const std::string& container);
// Deletes a container and the links to it.
void DeleteContainerAndLinks(const std::string& name);
// The default container name of a certificate's key: from its thumbprint.
std::string DefaultContainerName(const Bytes& der);
// Stores the certificate's key as a new container (--container, --pin, --signature-key) and the
// certificate in My, linked to it, and says so (without ending the line). A certificate that My
// holds linked to another existing container is refused first.
void ImportCertificateWithKey(const Args& args, X509* cert, EVP_PKEY* key);
// The key of a container, asking for its PIN only when it has one.
KeyPtr LoadKey(const std::string& name, const std::string& pinSource, const std::string& pinOption,
               cryptimpl::ContainerFile& file);
// Stores a private key as a new container; the container's type follows the key.
void StoreKey(const std::string& name, EVP_PKEY* key, DWORD keySpec, const std::string& pinSource,
              DWORD* provTypeOut);

// ---- Commands: argc and argv of the tool, the command at argv[1]; the exit code ----

// certtool_keys.cpp
int CreateKey(int argc, char** argv);
int ListKeys(int argc, char** argv);
int DeleteKey(int argc, char** argv);
// certtool_certs.cpp
int MakeCert(int argc, char** argv);
// certtool_import.cpp
int ImportPfx(int argc, char** argv);
int ImportKey(int argc, char** argv);
int ImportCert(int argc, char** argv);
int ImportCrl(int argc, char** argv);
// certtool_stores.cpp
int List(int argc, char** argv);
int Remove(int argc, char** argv);

}  // namespace certtool
