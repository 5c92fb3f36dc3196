// ostrel-certtool: the command-line certificate manager of the platform layer. It makes key
// containers and certificates, imports certificates, keys and CRLs into the current user's
// stores, lists and removes them. Everything goes through the layer's own CryptoAPI functions and
// key containers, so what it sets up is exactly what the libraries find.
//
// Secrets (PINs, PKCS#12 and key-file passwords) never come from the command line in clear: they
// are read from a file, an environment variable or the terminal, and wiped after use.
#include "../crypt/certimpl.h"

#include <win32/certstore.h>
#include <win32/codepage.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<BYTE> Bytes;

const char kUsage[] =
    "Usage: ostrel-certtool COMMAND [ARGUMENTS] [OPTIONS]\n"
    "       ostrel-certtool --help | --version\n"
    "\n"
    "Key containers, certificates and CRLs of the current user. Stores and containers live under\n"
    "$OSTREL_CRYPT_ROOT, or $XDG_DATA_HOME/ostrel (~/.local/share/ostrel) when it is not set.\n"
    "Stores: My (your own certificates), AddressBook (recipients), Root (trusted roots), CA.\n"
    "\n"
    "Commands:\n"
    "  create-key NAME          make a key container (a GOST R 34.10-2001 key unless --rsa)\n"
    "      --paramset SET         GOST parameter set: A, B, C, XA, XB (default XA; A with --signature-key)\n"
    "      --rsa [--bits N]       an RSA key (default 2048 bits)\n"
    "      --signature-key        a signature key (default: an exchange key, which also signs)\n"
    "      --pin SRC              protect the key with a PIN\n"
    "  make-cert NAME --subject DN\n"
    "                           make a certificate for the key of container NAME, self-signed or\n"
    "                           signed by another container, and put it into My (linked to NAME)\n"
    "      --subject DN           /CN=Name/O=Org/C=RU (or CN=Name,O=Org)\n"
    "      --issuer CONTAINER     sign with this container's key; its certificate is looked up in\n"
    "                             My, CA and Root, or given with --issuer-cert FILE\n"
    "      --days N               validity from now (default 365), or --not-before/--not-after\n"
    "                             YYYY-MM-DD[THH:MM:SS] (UTC)\n"
    "      --serial HEX           serial number (default: 16 random bytes)\n"
    "      --ca [--path-len N]    a certification authority\n"
    "      --key-usage LIST       e.g. digitalSignature,nonRepudiation,keyEncipherment (\"none\" for no\n"
    "                             extension); defaults: keyCertSign,cRLSign,digitalSignature for a CA,\n"
    "                             digitalSignature,nonRepudiation,keyEncipherment otherwise\n"
    "      --ext-key-usage LIST   e.g. emailProtection,clientAuth,codeSigning,timeStamping or OIDs\n"
    "      --store STORE          put it into this store (repeatable; default My)\n"
    "      --no-store             put it into no store\n"
    "      --out FILE             also write it to FILE (PEM when FILE ends with .pem, else DER)\n"
    "      --pin SRC, --issuer-pin SRC   the PINs of the two containers\n"
    "  import-pfx FILE          import a PKCS#12 file: its key into a new container, its certificate\n"
    "                           into My (linked), other certificates into CA; a certificate that My\n"
    "                           holds already with another existing key container is refused\n"
    "      --password SRC         the file's password (none: an empty one)\n"
    "      --container NAME       the new container's name (default: from the thumbprint)\n"
    "      --pin SRC, --signature-key   as for create-key\n"
    "  import-key CERT KEY      import a certificate (PEM or DER) with its private key (PEM or DER)\n"
    "      --key-password SRC     the key file's password, when it is encrypted\n"
    "      --container NAME, --pin SRC, --signature-key   as for import-pfx\n"
    "  import-cert FILE --store STORE   import the certificates of FILE (PEM or DER)\n"
    "  import-crl FILE [--store STORE]  import the CRLs of FILE (PEM or DER; default store CA)\n"
    "  list [--store STORE]     list a store (default My): certificates and CRLs\n"
    "  list-keys                list the key containers\n"
    "  remove --store STORE (--thumbprint HEX | --serial HEX | --crl HEX) [--with-key]\n"
    "                           remove a certificate (and with --with-key its key container, which\n"
    "                           every certificate linked to it then loses) or a CRL\n"
    "  delete-key NAME          delete a key container; the certificates linked to it lose the link\n"
    "\n"
    "SRC, where a secret comes from: file:PATH (its first line), env:NAME, or prompt (the terminal).\n";

struct ToolError : std::runtime_error {
    int code;
    ToolError(const std::string& message, int exitCode = 1) : std::runtime_error(message), code(exitCode) {}
};

struct UsageError : ToolError {
    explicit UsageError(const std::string& message) : ToolError(message, 2) {}
};

// ---- Arguments ----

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

Args ParseArgs(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, size_t positionals) {
    Args args;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (a.compare(0, 2, "--") == 0) {
            if (valueOptions.count(a) != 0) {
                if (i + 1 >= argc) throw UsageError(a + " needs a value");
                args.values[a].push_back(argv[++i]);
            } else if (flagOptions.count(a) != 0) {
                args.flags.insert(a);
            } else {
                throw UsageError("unknown option " + a);
            }
        } else {
            args.positional.push_back(a);
        }
    }
    if (args.positional.size() != positionals)
        throw UsageError(positionals == 0 ? "unexpected argument " + args.positional[0]
                                          : "expected " + std::to_string(positionals) + " argument(s)");
    return args;
}

// ---- Secrets ----

std::string StripLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string PromptTerminal(const std::string& prompt) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw ToolError("no terminal to ask for the " + prompt + " on; use file:PATH or env:NAME");
    struct termios saved;
    bool haveTerm = tcgetattr(fd, &saved) == 0;
    if (haveTerm) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string text = "Enter " + prompt + ": ";
    if (write(fd, text.data(), text.size()) < 0) {
        // Nothing to do: the answer is read all the same.
    }
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &saved);
    if (write(fd, "\n", 1) < 0) {
    }
    close(fd);
    return StripLineEnd(line);
}

// Reads a secret from SRC; an empty secret is refused, so that a protected key never ends up
// unprotected by mistake.
std::string ReadSecret(const std::string& src, const std::string& what, bool confirm) {
    std::string secret;
    if (src.compare(0, 5, "file:") == 0) {
        std::ifstream in(src.substr(5), std::ios::binary);
        if (!in) throw ToolError("cannot read the " + what + " file " + src.substr(5) + ": " + std::strerror(errno));
        std::getline(in, secret);
        secret = StripLineEnd(secret);
    } else if (src.compare(0, 4, "env:") == 0) {
        const char* v = std::getenv(src.substr(4).c_str());
        if (v == nullptr) throw ToolError("the environment variable " + src.substr(4) + " is not set");
        secret = v;
    } else if (src == "prompt") {
        secret = PromptTerminal(what);
        if (confirm) {
            std::string again = PromptTerminal(what + " again");
            bool same = again == secret;
            cryptimpl::Wipe(again);
            if (!same) {
                cryptimpl::Wipe(secret);
                throw ToolError("the " + what + " was typed differently the second time");
            }
        }
    } else {
        throw UsageError("a " + what + " is given as file:PATH, env:NAME or prompt");
    }
    if (secret.empty()) throw ToolError("the " + what + " is empty");
    return secret;
}

// A secret that wipes itself.
struct Secret {
    std::string value;
    ~Secret() { cryptimpl::Wipe(value); }
};

// ---- OpenSSL helpers ----

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
typedef std::unique_ptr<X509, X509Deleter> X509Ptr;
typedef std::unique_ptr<EVP_PKEY, KeyDeleter> KeyPtr;

std::string OpensslError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError("cannot read " + path);
    return data;
}

bool LooksLikePem(const Bytes& data) {
    static const char marker[] = "-----BEGIN ";
    return std::search(data.begin(), data.end(), marker, marker + sizeof marker - 1) != data.end();
}

Bytes DerOf(X509* x) {
    int len = i2d_X509(x, nullptr);
    if (len <= 0) throw ToolError("cannot encode a certificate: " + OpensslError());
    Bytes der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    return der;
}

// Every certificate of a PEM or DER file.
std::vector<X509Ptr> ReadCertificates(const std::string& path) {
    Bytes data = ReadFileBytes(path);
    std::vector<X509Ptr> certs;
    if (LooksLikePem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(x);
        BIO_free(bio);
        ERR_clear_error();
    } else {
        const unsigned char* p = data.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(data.size()));
        ERR_clear_error();
        if (x != nullptr) certs.emplace_back(x);
    }
    if (certs.empty()) throw ToolError(path + " holds no certificate");
    return certs;
}

int PasswordCallback(char* buf, int size, int, void* userdata) {
    const std::string* pass = static_cast<const std::string*>(userdata);
    if (pass == nullptr || size <= 0) return 0;
    size_t n = std::min(pass->size(), static_cast<size_t>(size));
    std::memcpy(buf, pass->data(), n);
    return static_cast<int>(n);
}

KeyPtr ReadPrivateKey(const std::string& path, const std::string& password) {
    cryptimpl::GostEngine();
    Bytes data = ReadFileBytes(path);
    EVP_PKEY* key = nullptr;
    if (LooksLikePem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        key = PEM_read_bio_PrivateKey(bio, nullptr, PasswordCallback, const_cast<std::string*>(&password));
        BIO_free(bio);
    } else {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        key = d2i_PKCS8PrivateKey_bio(bio, nullptr, PasswordCallback, const_cast<std::string*>(&password));
        BIO_free(bio);
        if (key == nullptr) {
            const unsigned char* p = data.data();
            key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(data.size()));
        }
    }
    OPENSSL_cleanse(data.data(), data.size());
    ERR_clear_error();
    if (key == nullptr)
        throw ToolError(path + " holds no private key that can be read" +
                        std::string(password.empty() ? " (is it encrypted? give --key-password)" : " with that password"));
    return KeyPtr(key);
}

// ---- Layer helpers ----

std::string CanonicalStore(const std::string& name) {
    static const char* const known[] = {"My", "AddressBook", "Root", "CA"};
    for (const char* k : known)
        if (strcasecmp(k, name.c_str()) == 0) return k;
    throw ToolError("unknown store \"" + name + "\" (the stores are My, AddressBook, Root and CA)");
}

struct StoreHandle {
    HCERTSTORE h = nullptr;
    explicit StoreHandle(const std::string& name) {
        h = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
        if (h == nullptr) throw ToolError("cannot open the store " + name + " (error 0x" + [] {
                                              char b[16];
                                              std::snprintf(b, sizeof b, "%08X", GetLastError());
                                              return std::string(b);
                                          }() + ")");
    }
    ~StoreHandle() { CertCloseStore(h, 0); }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
};

std::string HexCode(DWORD code) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", code);
    return b;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string DefaultProviderName(DWORD type) {
    for (DWORD i = 0;; ++i) {
        DWORD t = 0, len = 0;
        if (!CryptEnumProvidersA(i, nullptr, 0, &t, nullptr, &len)) return {};
        std::string name(len, '\0');
        if (!CryptEnumProvidersA(i, nullptr, 0, &t, &name[0], &len)) return {};
        if (t == type) return name.c_str();
    }
}

// The key-provider property of a certificate, or false when it has none.
bool KeyProvOf(PCCERT_CONTEXT ctx, std::string& container, DWORD& provType, DWORD& keySpec) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
    std::vector<uint64_t> block((size + 7) / 8);
    if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) return false;
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
    container = info->pwszContainerName != nullptr ? Utf8(info->pwszContainerName) : std::string();
    provType = info->dwProvType;
    keySpec = info->dwKeySpec;
    return true;
}

// The certificate of the store with the same encoding, or null; the caller frees it.
PCCERT_CONTEXT FindSame(HCERTSTORE store, const Bytes& der) {
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr)
        if (ctx->cbCertEncoded == der.size() && std::equal(der.begin(), der.end(), ctx->pbCertEncoded)) return ctx;
    return nullptr;
}

// Adds a certificate to a store, linked to a key container when one is named. True when the
// store did not hold it before.
bool AddToStore(const std::string& storeName, const Bytes& der, const std::string& container, DWORD provType,
                DWORD keySpec) {
    StoreHandle store(storeName);
    PCCERT_CONTEXT before = FindSame(store.h, der);
    const bool existed = before != nullptr;
    CertFreeCertificateContext(before);
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(store.h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, &added))
        throw ToolError("cannot add the certificate to " + storeName + " (error " + HexCode(GetLastError()) + ")");
    if (!container.empty()) {
        std::wstring wideContainer = Wide(container);
        std::wstring wideProv = Wide(DefaultProviderName(provType));
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = &wideContainer[0];
        info.pwszProvName = wideProv.empty() ? nullptr : &wideProv[0];
        info.dwProvType = provType;
        info.dwKeySpec = keySpec;
        BOOL ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
        DWORD err = GetLastError();
        if (!ok) {
            CertFreeCertificateContext(added);
            throw ToolError("cannot link the certificate to its key container (error " + HexCode(err) + ")");
        }
    }
    CertFreeCertificateContext(added);
    return !existed;
}

std::string HexOf(const BYTE* data, size_t len) {
    std::string hex;
    char b[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        hex += b;
    }
    return hex;
}

std::string CrlThumbprint(PCCRL_CONTEXT crl) {
    BYTE hash[SHA_DIGEST_LENGTH];
    SHA1(crl->pbCrlEncoded, crl->cbCrlEncoded, hash);
    return HexOf(hash, sizeof hash);
}

std::string Thumbprint(PCCERT_CONTEXT ctx) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    return HexOf(hash, size);
}

std::string ThumbprintOf(const Bytes& der) {
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (ctx == nullptr) return {};
    std::string t = Thumbprint(ctx);
    CertFreeCertificateContext(ctx);
    return t;
}

std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
    std::string hex;
    char b[3];
    for (DWORD i = serial.cbData; i > 0; --i) {
        std::snprintf(b, sizeof b, "%02X", serial.pbData[i - 1]);
        hex += b;
    }
    return hex;
}

std::string TimeText(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    time_t t = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

std::string NameText(const CERT_NAME_BLOB& blob) {
    const unsigned char* p = blob.pbData;
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(blob.cbData));
    if (name == nullptr) {
        ERR_clear_error();
        return "(unreadable name)";
    }
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0,
                       XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                           ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(len > 0 ? len : 0));
    BIO_free(bio);
    X509_NAME_free(name);
    return out;
}

std::string KeySpecText(DWORD spec) {
    return spec == AT_SIGNATURE ? "signature key" : spec == AT_KEYEXCHANGE ? "exchange key" : "key spec " + std::to_string(spec);
}

// ---- Keys ----

DWORD KeySpecOf(const Args& args) { return args.Has("--signature-key") ? AT_SIGNATURE : AT_KEYEXCHANGE; }

void CheckContainerName(const std::string& name) {
    if (name.empty()) throw UsageError("a key container needs a name");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) throw UsageError("a key container name holds no control characters");
}

std::string ContainerError(const std::string& name, DWORD err) {
    switch (err) {
    case NTE_EXISTS: return "the key container \"" + name + "\" exists already";
    case NTE_BAD_KEYSET: return "there is no key container \"" + name + "\"";
    case SCARD_W_WRONG_CHV: return "wrong PIN for the key container \"" + name + "\"";
    case NTE_BAD_ALGID: return "the key does not fit the provider type";
    default: return "key container \"" + name + "\": error " + HexCode(err);
    }
}

bool ContainerExists(const std::string& name) {
    const std::vector<std::string> names = cryptimpl::ListContainers();
    return std::find(names.begin(), names.end(), name) != names.end();
}

const char* const kStores[] = {"My", "AddressBook", "Root", "CA"};

// A key is imported for a certificate that My may hold already: linked to another container
// that exists, it would leave that container without its certificate, so the import is refused
// before anything is stored. The answer is the container of a link that leads nowhere, or empty.
std::string CheckNotLinkedElsewhere(const Bytes& der, const std::string& container) {
    StoreHandle my("My");
    PCCERT_CONTEXT same = FindSame(my.h, der);
    if (same == nullptr) return {};
    std::string linked;
    DWORD type = 0, spec = 0;
    const bool hasLink = KeyProvOf(same, linked, type, spec);
    const std::string thumb = Thumbprint(same);
    CertFreeCertificateContext(same);
    if (!hasLink || linked == container) return {};
    if (ContainerExists(linked))
        throw ToolError("the certificate " + thumb + " is in My already, with the key container \"" + linked +
                        "\"; remove it first (remove --store My --thumbprint " + thumb +
                        " --with-key) to import it with another key container");
    return linked;
}

// Takes the link to the container (which is gone) from every certificate of the stores, and
// says so for each.
void UnlinkCertificates(const std::string& container) {
    for (const char* storeName : kStores) {
        StoreHandle store(storeName);
        PCCERT_CONTEXT ctx = nullptr;
        while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
            std::string linked;
            DWORD type = 0, spec = 0;
            if (!KeyProvOf(ctx, linked, type, spec) || linked != container) continue;
            if (!CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr)) {
                const DWORD err = GetLastError();
                CertFreeCertificateContext(ctx);
                throw ToolError("cannot unlink a certificate in " + std::string(storeName) +
                                " from the deleted key container \"" + container + "\" (error " + HexCode(err) + ")");
            }
            std::cout << "Certificate " << Thumbprint(ctx) << " in " << storeName
                      << " is no longer linked to a key container\n";
        }
    }
}

// Deletes a container and the links to it.
void DeleteContainerAndLinks(const std::string& name) {
    const DWORD err = cryptimpl::DeleteContainer(name);
    if (err != 0) throw ToolError(ContainerError(name, err));
    std::cout << "Deleted key container \"" << name << "\"\n";
    UnlinkCertificates(name);
}

// What an import of a certificate with its key into My did.
void ReportKeyImport(const Bytes& der, const std::string& container, bool added, const std::string& dangling) {
    if (added) {
        std::cout << "Imported certificate " << ThumbprintOf(der) << " into My with key container \"" << container
                  << "\"";
        return;
    }
    std::cout << "Certificate " << ThumbprintOf(der) << " was in My already; it is now linked to key container \""
              << container << "\"";
    if (!dangling.empty()) std::cout << " (its key container \"" << dangling << "\" was missing)";
}

// The key of a container, asking for its PIN only when it has one.
KeyPtr LoadKey(const std::string& name, const std::string& pinSource, const std::string& pinOption,
               cryptimpl::ContainerFile& file) {
    DWORD err = cryptimpl::ReadContainer(name, file);
    cryptimpl::Wipe(file.pem);
    if (err != 0) throw ToolError(ContainerError(name, err));
    if (file.keySpec == 0) throw ToolError("the key container \"" + name + "\" holds no key");
    Secret pin;
    if (file.pinProtected) {
        if (pinSource.empty()) throw ToolError("the key container \"" + name + "\" is protected by a PIN: give " + pinOption);
        pin.value = ReadSecret(pinSource, "PIN of \"" + name + "\"", false);
    }
    EVP_PKEY* key = cryptimpl::LoadContainerKey(name, pin.value, &err);
    if (key == nullptr) throw ToolError(ContainerError(name, err));
    return KeyPtr(key);
}

// Stores a private key as a new container; the container's type follows the key.
void StoreKey(const std::string& name, EVP_PKEY* key, DWORD keySpec, const std::string& pinSource,
              DWORD* provTypeOut) {
    DWORD provType = cryptimpl::IsGostKey(key) ? PROV_GOST_2001 : cryptimpl::IsRsaKey(key) ? PROV_RSA_FULL : 0;
    if (provType == 0) throw ToolError("only GOST R 34.10-2001 and RSA keys can be imported");
    Secret pin;
    if (!pinSource.empty()) pin.value = ReadSecret(pinSource, "new PIN of \"" + name + "\"", true);
    DWORD err = cryptimpl::CreateKeyContainer(name, provType, keySpec, key, pin.value);
    if (err != 0) throw ToolError(ContainerError(name, err));
    *provTypeOut = provType;
}

int CreateKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--paramset", "--bits", "--pin"}, {"--rsa", "--signature-key"}, 1);
    const std::string name = args.positional[0];
    CheckContainerName(name);
    const bool rsa = args.Has("--rsa");
    if (rsa && args.Has("--paramset")) throw UsageError("--paramset is for GOST keys");
    if (!rsa && args.Has("--bits")) throw UsageError("--bits is for RSA keys");
    unsigned bits = 2048;
    if (args.Has("--bits")) {
        const std::string text = args.Get("--bits");
        char* end = nullptr;
        unsigned long v = std::strtoul(text.c_str(), &end, 10);
        if (*end != '\0' || v < 1024 || v > 16384) throw UsageError("--bits takes 1024 to 16384");
        bits = static_cast<unsigned>(v);
    }
    const DWORD spec = KeySpecOf(args);
    std::string paramSet = args.Get("--paramset");
    if (!rsa) {
        static const std::set<std::string> sets = {"A", "B", "C", "XA", "XB"};
        if (!paramSet.empty() && sets.count(paramSet) == 0) throw UsageError("--paramset takes A, B, C, XA or XB");
        if (paramSet.empty()) paramSet = spec == AT_SIGNATURE ? "A" : "XA";
    }
    Secret pin;
    if (args.Has("--pin")) pin.value = ReadSecret(args.Get("--pin"), "new PIN of \"" + name + "\"", true);
    DWORD err = cryptimpl::GenerateKeyContainer(name, rsa ? PROV_RSA_FULL : PROV_GOST_2001, spec, paramSet, bits,
                                                pin.value);
    if (err != 0) throw ToolError(ContainerError(name, err));
    std::cout << "Created key container \"" << name << "\": "
              << (rsa ? "RSA " + std::to_string(bits) + " bits" : "GOST R 34.10-2001, parameter set " + paramSet)
              << ", " << KeySpecText(spec) << (pin.value.empty() ? "" : ", PIN-protected") << "\n";
    return 0;
}

// ---- Certificates ----

// Splits "/CN=A/O=B" or "CN=A,O=B" into (type, value) pairs; a backslash escapes the next character.
std::vector<std::pair<std::string, std::string>> ParseDn(const std::string& dn) {
    std::vector<std::pair<std::string, std::string>> out;
    if (dn.empty()) throw UsageError("--subject is empty");
    const char sep = dn[0] == '/' ? '/' : ',';
    std::vector<std::string> parts(1);
    for (size_t i = dn[0] == '/' ? 1 : 0; i < dn.size(); ++i) {
        if (dn[i] == '\\' && i + 1 < dn.size()) {
            parts.back().push_back(dn[++i]);
        } else if (dn[i] == sep) {
            parts.emplace_back();
        } else {
            parts.back().push_back(dn[i]);
        }
    }
    for (std::string& p : parts) {
        size_t s = p.find_first_not_of(' ');
        p = s == std::string::npos ? std::string() : p.substr(s);
        if (p.empty()) continue;
        size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--subject: \"" + p + "\" is no TYPE=value");
        out.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    }
    if (out.empty()) throw UsageError("--subject names nothing");
    return out;
}

time_t ParseTime(const std::string& text, const std::string& option) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (end == nullptr || *end != '\0') {
        tm = {};
        end = strptime(text.c_str(), "%Y-%m-%d", &tm);
    }
    if (end == nullptr || *end != '\0') throw UsageError(option + " takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC)");
    return timegm(&tm);
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) throw ToolError("cannot make the extension \"" + value + "\": " + OpensslError());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

const EVP_MD* DigestFor(EVP_PKEY* key) {
    if (cryptimpl::IsGostKey(key)) return cryptimpl::DigestOf(CALG_GOST_R3411_94);
    return EVP_sha256();
}

// The certificate of an issuing container: from --issuer-cert, or the store certificate that is
// linked to the container and holds its public key.
X509Ptr FindIssuerCertificate(const std::string& container, EVP_PKEY* key, const std::string& file) {
    if (!file.empty()) {
        std::vector<X509Ptr> certs = ReadCertificates(file);
        if (EVP_PKEY_eq(X509_get0_pubkey(certs[0].get()), key) != 1)
            throw ToolError(file + " is not the certificate of the key container \"" + container + "\"");
        return std::move(certs[0]);
    }
    for (const char* storeName : {"My", "CA", "Root"}) {
        StoreHandle store(storeName);
        PCCERT_CONTEXT ctx = nullptr;
        while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
            std::string linked;
            DWORD type = 0, spec = 0;
            if (!KeyProvOf(ctx, linked, type, spec) || linked != container) continue;
            const unsigned char* p = ctx->pbCertEncoded;
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(ctx->cbCertEncoded));
            if (x != nullptr && EVP_PKEY_eq(X509_get0_pubkey(x), key) == 1) {
                CertFreeCertificateContext(ctx);
                return X509Ptr(x);
            }
            X509_free(x);
        }
    }
    ERR_clear_error();
    throw ToolError("no certificate of the key container \"" + container +
                    "\" in My, CA or Root; give it with --issuer-cert");
}

int MakeCert(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2,
                          {"--subject", "--issuer", "--issuer-cert", "--days", "--not-before", "--not-after", "--serial",
                           "--key-usage", "--ext-key-usage", "--path-len", "--store", "--out", "--pin", "--issuer-pin"},
                          {"--ca", "--no-store"}, 1);
    const std::string name = args.positional[0];
    if (!args.Has("--subject")) throw UsageError("make-cert needs --subject");
    if (args.Has("--no-store") && args.Has("--store")) throw UsageError("--store and --no-store exclude each other");
    if (args.Has("--issuer-cert") && !args.Has("--issuer")) throw UsageError("--issuer-cert goes with --issuer");
    if (args.Has("--path-len") && !args.Has("--ca")) throw UsageError("--path-len goes with --ca");
    std::vector<std::string> stores;
    for (const std::string& s : args.All("--store")) stores.push_back(CanonicalStore(s));
    if (stores.empty() && !args.Has("--no-store")) stores.push_back("My");
    std::vector<std::pair<std::string, std::string>> dn = ParseDn(args.Get("--subject"));

    time_t notBefore = std::time(nullptr), notAfter;
    if (args.Has("--not-before")) notBefore = ParseTime(args.Get("--not-before"), "--not-before");
    if (args.Has("--not-after")) {
        if (args.Has("--days")) throw UsageError("--days and --not-after exclude each other");
        notAfter = ParseTime(args.Get("--not-after"), "--not-after");
    } else {
        const std::string text = args.Get("--days", "365");
        char* end = nullptr;
        long days = std::strtol(text.c_str(), &end, 10);
        if (*end != '\0' || days < 1 || days > 36500) throw UsageError("--days takes 1 to 36500");
        notAfter = notBefore + static_cast<time_t>(days) * 86400;
    }
    if (notAfter <= notBefore) throw UsageError("the certificate would end before it begins");

    cryptimpl::ContainerFile subjectFile;
    KeyPtr subjectKey = LoadKey(name, args.Get("--pin"), "--pin", subjectFile);
    KeyPtr issuerKey;
    X509Ptr issuerCert;
    if (args.Has("--issuer")) {
        cryptimpl::ContainerFile issuerFile;
        issuerKey = LoadKey(args.Get("--issuer"), args.Get("--issuer-pin"), "--issuer-pin", issuerFile);
        issuerCert = FindIssuerCertificate(args.Get("--issuer"), issuerKey.get(), args.Get("--issuer-cert"));
    }

    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    Bytes serial;
    if (args.Has("--serial")) {
        std::string hex = args.Get("--serial");
        if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw UsageError("--serial takes an even number of hexadecimal digits");
        for (size_t i = 0; i < hex.size(); i += 2) serial.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else {
        serial.resize(16);
        RAND_bytes(serial.data(), static_cast<int>(serial.size()));
        serial[0] = static_cast<BYTE>((serial[0] & 0x7F) | 0x01);
    }
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    X509_NAME* subject = X509_get_subject_name(cert.get());
    for (const auto& attr : dn)
        if (!X509_NAME_add_entry_by_txt(subject, attr.first.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(attr.second.c_str()), -1, -1, 0))
            throw UsageError("--subject: unknown attribute type \"" + attr.first + "\"");
    X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert.get()) : subject);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), subjectKey.get());

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    const bool ca = args.Has("--ca");
    if (ca)
        AddExtension(cert.get(), &ctx, NID_basic_constraints,
                     "critical,CA:TRUE" + (args.Has("--path-len") ? ",pathlen:" + args.Get("--path-len") : std::string()));
    std::string keyUsage = args.Get("--key-usage", ca ? "keyCertSign,cRLSign,digitalSignature"
                                                      : "digitalSignature,nonRepudiation,keyEncipherment");
    if (keyUsage != "none") AddExtension(cert.get(), &ctx, NID_key_usage, "critical," + keyUsage);
    if (args.Has("--ext-key-usage")) AddExtension(cert.get(), &ctx, NID_ext_key_usage, args.Get("--ext-key-usage"));
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuerCert) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

    EVP_PKEY* signer = issuerKey ? issuerKey.get() : subjectKey.get();
    if (X509_sign(cert.get(), signer, DigestFor(signer)) <= 0)
        throw ToolError("cannot sign the certificate: " + OpensslError());
    Bytes der = DerOf(cert.get());

    for (const std::string& s : stores) AddToStore(s, der, name, subjectFile.provType, subjectFile.keySpec);
    if (args.Has("--out")) {
        std::string out = args.Get("--out");
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        bool pem = out.size() >= 4 && out.compare(out.size() - 4, 4, ".pem") == 0;
        if (pem) {
            BIO* bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, cert.get());
            char* data = nullptr;
            long len = BIO_get_mem_data(bio, &data);
            file.write(data, len);
            BIO_free(bio);
        } else {
            file.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        if (!file) throw ToolError("cannot write " + out);
    }
    std::cout << "Made certificate " << ThumbprintOf(der) << " for \"" << name << "\"";
    if (!stores.empty()) {
        std::cout << " in";
        for (const std::string& s : stores) std::cout << " " << s;
    }
    std::cout << "\n";
    return 0;
}

std::string DefaultContainerName(const Bytes& der) { return "cert-" + ThumbprintOf(der).substr(0, 16); }

// The name of the first cipher of the PKCS#12's encrypted parts that this OpenSSL cannot run
// (RC2-40 and the like, dropped from OpenSSL 3's default provider); empty when there is none.
std::string UnsupportedPfxCipher(PKCS12* p12, const std::string& password) {
    std::string name;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes != nullptr && name.empty() && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        if (OBJ_obj2nid(safe->type) != NID_pkcs7_encrypted) continue;
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7encdata(safe, password.c_str(), static_cast<int>(password.size()));
        if (bags != nullptr) {
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
            continue;
        }
        const X509_ALGOR* algorithm = safe->d.encrypted->enc_data->algorithm;
        char text[128] = {};
        OBJ_obj2txt(text, sizeof text, algorithm->algorithm, 0);
        name = text;
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    return name;
}

int ImportPfx(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--password", "--container", "--pin"}, {"--signature-key"}, 1);
    const std::string path = args.positional[0];
    // A name that is taken fails before any password or PIN is asked for.
    if (args.Has("--container")) {
        CheckContainerName(args.Get("--container"));
        const std::vector<std::string> taken = cryptimpl::ListContainers();
        if (std::find(taken.begin(), taken.end(), args.Get("--container")) != taken.end())
            throw ToolError(ContainerError(args.Get("--container"), NTE_EXISTS));
    }
    cryptimpl::GostEngine();
    Bytes data = ReadFileBytes(path);
    const unsigned char* p = data.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> holder(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())),
                                                           &PKCS12_free);
    PKCS12* p12 = holder.get();
    if (p12 == nullptr) {
        ERR_clear_error();
        throw ToolError(path + " is not a PKCS#12 file");
    }
    Secret password;
    if (args.Has("--password")) password.value = ReadSecret(args.Get("--password"), "password of " + path, false);
    bool macOk = PKCS12_verify_mac(p12, password.value.c_str(), -1) == 1 ||
                 (password.value.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    bool parsed = macOk && PKCS12_parse(p12, password.value.c_str(), &key, &cert, &extra) == 1;
    ERR_clear_error();
    if (!parsed) {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(extra, X509_free);
        // The password was right (the MAC matches) but a part would not decrypt: its cipher.
        const std::string cipher = macOk ? UnsupportedPfxCipher(p12, password.value) : std::string();
        if (!cipher.empty())
            throw ToolError(path + " is encrypted with " + cipher + ", a cipher that is no longer supported");
        throw ToolError(password.value.empty() ? "cannot open " + path + " without a password: give --password"
                                               : "wrong PKCS#12 password for " + path);
    }
    holder.reset();
    KeyPtr keyHolder(key);
    X509Ptr certHolder(cert);
    std::vector<X509Ptr> chain;
    for (int i = 0; extra != nullptr && i < sk_X509_num(extra); ++i) chain.emplace_back(sk_X509_value(extra, i));
    sk_X509_free(extra);
    if (!key || !cert) throw ToolError(path + " does not hold a certificate with its private key");
    if (X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        throw ToolError("the private key of " + path + " is not the key of its certificate");
    }
    Bytes der = DerOf(cert);
    const std::string container = args.Get("--container", DefaultContainerName(der));
    CheckContainerName(container);
    const std::string dangling = CheckNotLinkedElsewhere(der, container);
    DWORD provType = 0;
    const DWORD spec = KeySpecOf(args);
    StoreKey(container, key, spec, args.Get("--pin"), &provType);
    if (!password.value.empty() && !args.Has("--pin"))
        std::cerr << "ostrel-certtool: note: the key of " << path
                  << " was protected by its password; it is now stored without a PIN (give --pin to protect it)\n";
    const bool added = AddToStore("My", der, container, provType, spec);
    size_t newInCa = 0;
    for (const X509Ptr& c : chain) newInCa += AddToStore("CA", DerOf(c.get()), std::string(), 0, 0) ? 1 : 0;
    ReportKeyImport(der, container, added, dangling);
    if (newInCa != 0) std::cout << ", " << newInCa << " more certificate(s) into CA";
    if (newInCa != chain.size()) std::cout << ", " << chain.size() - newInCa << " more already in CA";
    std::cout << "\n";
    return 0;
}

int ImportKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--key-password", "--container", "--pin"}, {"--signature-key"}, 2);
    std::vector<X509Ptr> certs = ReadCertificates(args.positional[0]);
    Secret password;
    if (args.Has("--key-password"))
        password.value = ReadSecret(args.Get("--key-password"), "password of " + args.positional[1], false);
    KeyPtr key = ReadPrivateKey(args.positional[1], password.value);
    X509* cert = certs[0].get();
    if (X509_check_private_key(cert, key.get()) != 1) {
        ERR_clear_error();
        throw ToolError(args.positional[1] + " is not the private key of the certificate in " + args.positional[0]);
    }
    Bytes der = DerOf(cert);
    const std::string container = args.Get("--container", DefaultContainerName(der));
    CheckContainerName(container);
    const std::string dangling = CheckNotLinkedElsewhere(der, container);
    DWORD provType = 0;
    const DWORD spec = KeySpecOf(args);
    StoreKey(container, key.get(), spec, args.Get("--pin"), &provType);
    ReportKeyImport(der, container, AddToStore("My", der, container, provType, spec), dangling);
    std::cout << "\n";
    return 0;
}

int ImportCert(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 1);
    if (!args.Has("--store")) throw UsageError("import-cert needs --store");
    const std::string store = CanonicalStore(args.Get("--store"));
    std::vector<X509Ptr> certs = ReadCertificates(args.positional[0]);
    size_t added = 0;
    for (const X509Ptr& c : certs) added += AddToStore(store, DerOf(c.get()), std::string(), 0, 0) ? 1 : 0;
    std::cout << "Imported " << added << " certificate(s) into " << store;
    if (added != certs.size()) std::cout << ", " << certs.size() - added << " already there";
    std::cout << "\n";
    return 0;
}

int ImportCrl(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 1);
    const std::string storeName = CanonicalStore(args.Get("--store", "CA"));
    Bytes data = ReadFileBytes(args.positional[0]);
    std::vector<Bytes> ders;
    if (LooksLikePem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr)) {
            int len = i2d_X509_CRL(crl, nullptr);
            Bytes der(static_cast<size_t>(len > 0 ? len : 0));
            unsigned char* q = der.data();
            if (len > 0) i2d_X509_CRL(crl, &q);
            X509_CRL_free(crl);
            ders.push_back(std::move(der));
        }
        BIO_free(bio);
        ERR_clear_error();
    } else {
        ders.push_back(data);
    }
    if (ders.empty()) throw ToolError(args.positional[0] + " holds no CRL");
    StoreHandle store(storeName);
    for (const Bytes& der : ders) {
        if (!CertAddEncodedCRLToStore(store.h, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            DWORD err = GetLastError();
            if (err == CRYPT_E_ASN1_CORRUPT) throw ToolError(args.positional[0] + " holds no CRL that can be read");
            throw ToolError("cannot add the CRL to " + storeName + " (error " + HexCode(err) + ")");
        }
    }
    std::cout << "Imported " << ders.size() << " CRL(s) into " << storeName << "\n";
    // What each CRL can be used for: a CRL limited in scope judges only part of its issuer's
    // certificates, and the others then have no revocation information.
    for (const Bytes& der : ders) {
        const unsigned char* p = der.data();
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
        if (crl == nullptr) continue;
        char issuer[512];
        X509_NAME_oneline(X509_CRL_get_issuer(crl), issuer, sizeof issuer);
        std::cout << "CRL of " << issuer << ":\n";
        for (const std::string& line : certimpl::CrlScopeText(crl)) std::cout << "  " << line << "\n";
        X509_CRL_free(crl);
    }
    ERR_clear_error();
    return 0;
}

int List(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 0);
    const std::string storeName = CanonicalStore(args.Get("--store", "My"));
    StoreHandle store(storeName);
    std::vector<std::string> blocks;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
        const CERT_INFO* info = ctx->pCertInfo;
        std::ostringstream s;
        s << "  Subject:       " << NameText(info->Subject) << "\n"
          << "  Issuer:        " << NameText(info->Issuer) << "\n"
          << "  Serial:        " << SerialText(info->SerialNumber) << "\n"
          << "  Valid from:    " << TimeText(info->NotBefore) << "\n"
          << "  Valid to:      " << TimeText(info->NotAfter) << "\n"
          << "  SHA-1:         " << Thumbprint(ctx) << "\n";
        std::string container;
        DWORD type = 0, spec = 0;
        if (KeyProvOf(ctx, container, type, spec))
            s << "  Key container: " << container << " (provider type " << type << ", " << KeySpecText(spec) << ")\n";
        blocks.push_back(s.str());
    }
    std::cout << "Store " << storeName << ": " << blocks.size() << " certificate(s)\n";
    for (const std::string& b : blocks) std::cout << "\n" << b;
    std::vector<std::string> crls;
    PCCRL_CONTEXT crl = nullptr;
    while ((crl = CertEnumCRLsInStore(store.h, crl)) != nullptr) {
        std::ostringstream s;
        s << "  CRL issuer:    " << NameText(crl->pCrlInfo->Issuer) << "\n"
          << "  This update:   " << TimeText(crl->pCrlInfo->ThisUpdate) << "\n";
        const FILETIME& next = crl->pCrlInfo->NextUpdate;
        if (next.dwLowDateTime != 0 || next.dwHighDateTime != 0) s << "  Next update:   " << TimeText(next) << "\n";
        s << "  Revoked:       " << crl->pCrlInfo->cCRLEntry << " certificate(s)\n"
          << "  SHA-1:         " << CrlThumbprint(crl) << "\n";
        crls.push_back(s.str());
    }
    if (!crls.empty()) {
        std::cout << "\nCRLs in " << storeName << ": " << crls.size() << "\n";
        for (const std::string& b : crls) std::cout << "\n" << b;
    }
    return 0;
}

int ListKeys(int argc, char** argv) {
    ParseArgs(argc, argv, 2, {}, {}, 0);
    std::vector<std::string> names = cryptimpl::ListContainers();
    std::sort(names.begin(), names.end());
    std::cout << names.size() << " key container(s)\n";
    for (const std::string& name : names) {
        cryptimpl::ContainerFile file;
        DWORD err = cryptimpl::ReadContainer(name, file);
        cryptimpl::Wipe(file.pem);
        if (err != 0) {
            std::cout << "  " << name << ": unreadable (error " << HexCode(err) << ")\n";
            continue;
        }
        std::cout << "  " << name << ": provider type " << file.provType << ", "
                  << (file.keySpec == 0 ? "no key" : KeySpecText(file.keySpec))
                  << (file.pinProtected ? ", PIN-protected" : "") << "\n";
    }
    return 0;
}

int Remove(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store", "--thumbprint", "--serial", "--crl"}, {"--with-key"}, 0);
    if (!args.Has("--store")) throw UsageError("remove needs --store");
    const int chosen = args.Has("--thumbprint") + args.Has("--serial") + args.Has("--crl");
    if (chosen != 1) throw UsageError("remove takes one of --thumbprint, --serial and --crl");
    if (args.Has("--crl") && args.Has("--with-key")) throw UsageError("a CRL has no key");
    for (const char* option : {"--thumbprint", "--serial", "--crl"}) {
        if (!args.Has(option)) continue;
        const std::string value = args.Get(option);
        const bool sha1 = std::string(option) != "--serial";
        if (value.empty() || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            (sha1 && value.size() != 40))
            throw UsageError(std::string(option) + (sha1 ? " takes the 40 hexadecimal digits of a SHA-1 thumbprint"
                                                         : " takes hexadecimal digits"));
    }
    const std::string storeName = CanonicalStore(args.Get("--store"));
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    StoreHandle store(storeName);
    if (args.Has("--crl")) {
        const std::string wanted = upper(args.Get("--crl"));
        PCCRL_CONTEXT crl = nullptr;
        while ((crl = CertEnumCRLsInStore(store.h, crl)) != nullptr) {
            if (CrlThumbprint(crl) != wanted) continue;
            if (!CertDeleteCRLFromStore(CertDuplicateCRLContext(crl))) {
                DWORD err = GetLastError();
                CertFreeCRLContext(crl);
                throw ToolError("cannot remove the CRL (error " + HexCode(err) + ")");
            }
            CertFreeCRLContext(crl);
            std::cout << "Removed CRL " << wanted << " from " << storeName << "\n";
            return 0;
        }
        throw ToolError("no CRL " + wanted + " in " + storeName);
    }
    const bool byThumb = args.Has("--thumbprint");
    const std::string wanted = upper(byThumb ? args.Get("--thumbprint") : args.Get("--serial"));
    std::vector<PCCERT_CONTEXT> found;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
        std::string key = byThumb ? Thumbprint(ctx) : SerialText(ctx->pCertInfo->SerialNumber);
        if (key == wanted) found.push_back(CertDuplicateCertificateContext(ctx));
    }
    if (found.empty()) throw ToolError("no certificate with " + std::string(byThumb ? "thumbprint " : "serial ") + wanted + " in " + storeName);
    if (found.size() > 1) {
        for (PCCERT_CONTEXT c : found) CertFreeCertificateContext(c);
        throw ToolError("several certificates have the serial " + wanted + "; give --thumbprint");
    }
    std::string container;
    DWORD type = 0, spec = 0;
    const bool linked = KeyProvOf(found[0], container, type, spec);
    const std::string thumb = Thumbprint(found[0]);
    if (!CertDeleteCertificateFromStore(found[0]))
        throw ToolError("cannot remove the certificate (error " + HexCode(GetLastError()) + ")");
    std::cout << "Removed certificate " << thumb << " from " << storeName << "\n";
    if (args.Has("--with-key")) {
        if (!linked) throw ToolError("the certificate was linked to no key container");
        // The container goes, and with it every other certificate's link to it.
        if (ContainerExists(container))
            DeleteContainerAndLinks(container);
        else {
            std::cout << "Key container \"" << container << "\" was missing already\n";
            UnlinkCertificates(container);
        }
    } else if (linked && ContainerExists(container)) {
        std::cout << "Key container \"" << container << "\" is kept (delete-key " << container << " deletes it)\n";
    }
    return 0;
}

int DeleteKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {}, {}, 1);
    DeleteContainerAndLinks(args.positional[0]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "ostrel-certtool " << OSTREL_CERTTOOL_VERSION << "\n";
        return 0;
    }
    typedef int (*Command)(int, char**);
    static const std::map<std::string, Command> commands = {
        {"create-key", CreateKey}, {"make-cert", MakeCert},   {"import-pfx", ImportPfx}, {"import-key", ImportKey},
        {"import-cert", ImportCert}, {"import-crl", ImportCrl}, {"list", List},           {"list-keys", ListKeys},
        {"remove", Remove},         {"delete-key", DeleteKey},
    };
    auto it = commands.find(command);
    // GOST keys in certificates and key files decode only once the engine is loaded.
    cryptimpl::GostEngine();
    try {
        if (it == commands.end()) throw UsageError("unknown command \"" + command + "\" (see --help)");
        return it->second(argc, argv);
    } catch (const ToolError& e) {
        std::cerr << "ostrel-certtool: " << e.what() << "\n";
        if (e.code == 2) std::cerr << "Try ostrel-certtool --help.\n";
        return e.code;
    } catch (const std::exception& e) {
        std::cerr << "ostrel-certtool: " << e.what() << "\n";
        return 1;
    }
}
