// ostrel-certtool: the helpers of the command groups, over OpenSSL (certificate and key files)
// and over the layer's stores and key containers.
#include "certtool.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

namespace certtool {

// ---- OpenSSL ----

std::string OpensslError() {
    // Takes the earliest queued OpenSSL error and clears the rest of the queue, so each message
    // reports a single cause.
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
    // The stream is read as raw bytes. bad() afterwards separates a read failure from a normal end
    // of file.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError("cannot read " + path);
    return data;
}

bool LooksLikePem(const Bytes& data) {
    static const char marker[] = "-----BEGIN ";
    // The marker may appear anywhere in the data, so text before the first PEM block is allowed.
    return std::search(data.begin(), data.end(), marker, marker + sizeof marker - 1) != data.end();
}

Bytes DerOf(X509* x) {
    // The first call measures the encoding and the second fills the buffer. i2d advances the
    // pointer it gets, which is why a copy of the start is passed.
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
        // A DER file gives at most its first certificate.
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(data.size()));
        ERR_clear_error();
        if (x != nullptr) certs.emplace_back(x);
    }
    // A file that gives nothing is an error, so callers can always use element 0.
    if (certs.empty()) throw ToolError(path + " holds no certificate");
    return certs;
}

int PasswordCallback(char* buf, int size, int, void* userdata) {
    const std::string* pass = static_cast<const std::string*>(userdata);
    // Copies at most size bytes with no terminator and returns the count; an empty password gives
    // 0.
    if (pass == nullptr || size <= 0) return 0;
    size_t n = std::min(pass->size(), static_cast<size_t>(size));
    std::memcpy(buf, pass->data(), n);
    return static_cast<int>(n);
}

KeyPtr ReadPrivateKey(const std::string& path, const std::string& password) {
    // The GOST engine is loaded before decoding so that GOST keys parse.
    cryptimpl::GostEngine();
    Bytes data = ReadFileBytes(path);
    EVP_PKEY* key = nullptr;
    if (LooksLikePem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        key = PEM_read_bio_PrivateKey(bio, nullptr, PasswordCallback, const_cast<std::string*>(&password));
        BIO_free(bio);
    } else {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        // A DER file is first tried as PKCS#8, encrypted or plain, through the password callback,
        // and then as any plain private key form d2i_AutoPrivateKey recognizes.
        key = d2i_PKCS8PrivateKey_bio(bio, nullptr, PasswordCallback, const_cast<std::string*>(&password));
        BIO_free(bio);
        if (key == nullptr) {
            const unsigned char* p = data.data();
            key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(data.size()));
        }
    }
    // The file bytes held key material, so they are cleansed before returning or throwing.
    OPENSSL_cleanse(data.data(), data.size());
    ERR_clear_error();
    if (key == nullptr)
        throw ToolError(path + " holds no private key that can be read" +
                        std::string(password.empty() ? " (is it encrypted? give --key-password)" : " with that password"));
    return KeyPtr(key);
}

// ---- Stores ----

std::string CanonicalStore(const std::string& name) {
    static const char* const known[] = {"My", "AddressBook", "Root", "CA"};
    // Matching ignores case and returns the canonical spelling, so "ca" gives "CA".
    for (const char* k : known)
        if (strcasecmp(k, name.c_str()) == 0) return k;
    throw ToolError("unknown store \"" + name + "\" (the stores are My, AddressBook, Root and CA)");
}

StoreHandle::StoreHandle(const std::string& name) {
    // Opens the named system store of the current user.
    h = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
    if (h == nullptr) throw ToolError("cannot open the store " + name + " (error " + HexCode(GetLastError()) + ")");
}

std::string HexCode(DWORD code) {
    char b[16];
    // The code is always shown as eight uppercase hex digits, so 5 gives "0x00000005".
    std::snprintf(b, sizeof b, "0x%08X", code);
    return b;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call gets the length in wide characters and the second converts. Lengths are
    // passed explicitly, so no terminator is involved, and a failed conversion gives an empty
    // string.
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
    // Providers are walked by index until one of the wanted type is found. When the enumeration
    // fails, as at the end of the list, the name is empty and the link is written without a
    // provider name.
    for (DWORD i = 0;; ++i) {
        DWORD t = 0, len = 0;
        if (!CryptEnumProvidersA(i, nullptr, 0, &t, nullptr, &len)) return {};
        std::string name(len, '\0');
        if (!CryptEnumProvidersA(i, nullptr, 0, &t, &name[0], &len)) return {};
        // The returned length includes the terminator, so c_str() cuts the name at the first NUL.
        if (t == type) return name.c_str();
    }
}

// The key-provider property of a certificate, or false when it has none.
bool KeyProvOf(PCCERT_CONTEXT ctx, std::string& container, DWORD& provType, DWORD& keySpec) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
    // The property is a CRYPT_KEY_PROV_INFO followed by the strings it points to, and a uint64_t
    // buffer keeps those pointers aligned. A 61-byte property takes 8 elements, which is 64 bytes.
    std::vector<uint64_t> block((size + 7) / 8);
    if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) return false;
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
    // The container name is copied out as UTF-8 before the buffer is released.
    container = info->pwszContainerName != nullptr ? Utf8(info->pwszContainerName) : std::string();
    provType = info->dwProvType;
    keySpec = info->dwKeySpec;
    return true;
}

// The certificate of the store with the same encoding, or null; the caller frees it.
PCCERT_CONTEXT FindSame(HCERTSTORE store, const Bytes& der) {
    PCCERT_CONTEXT ctx = nullptr;
    // Compares the full encoding byte for byte. A context that is returned is still held and must
    // be freed by the caller, while CertEnumCertificatesInStore frees each context it steps past.
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr)
        if (ctx->cbCertEncoded == der.size() && std::equal(der.begin(), der.end(), ctx->pbCertEncoded)) return ctx;
    return nullptr;
}

// Adds a certificate to a store, linked to a key container when one is named. True when the
// store did not hold it before.
bool AddToStore(const std::string& storeName, const Bytes& der, const std::string& container, DWORD provType,
                DWORD keySpec) {
    StoreHandle store(storeName);
    // Presence is recorded before the add, because the replacing add succeeds whether or not the
    // certificate was already there.
    PCCERT_CONTEXT before = FindSame(store.h, der);
    const bool existed = before != nullptr;
    CertFreeCertificateContext(before);
    PCCERT_CONTEXT added = nullptr;
    // CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES keeps the properties of a certificate
    // already present, such as an earlier link, unless they are set again below.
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
        // The error code is read before CertFreeCertificateContext can change it.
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
        // Two uppercase digits per byte, so {0x0A, 0xFF} gives "0AFF".
        std::snprintf(b, sizeof b, "%02X", data[i]);
        hex += b;
    }
    return hex;
}

std::string CrlThumbprint(PCCRL_CONTEXT crl) {
    BYTE hash[SHA_DIGEST_LENGTH];
    // A CRL's thumbprint is the SHA-1 of its whole encoding, computed here with OpenSSL.
    SHA1(crl->pbCrlEncoded, crl->cbCrlEncoded, hash);
    return HexOf(hash, sizeof hash);
}

std::string Thumbprint(PCCERT_CONTEXT ctx) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    // Uses the store's SHA-1 hash property, and gives an empty string when the property cannot be
    // read.
    if (!CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    return HexOf(hash, size);
}

std::string ThumbprintOf(const Bytes& der) {
    // A temporary context is made only so that Thumbprint can be reused; an encoding it cannot
    // parse gives an empty string.
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (ctx == nullptr) return {};
    std::string t = Thumbprint(ctx);
    CertFreeCertificateContext(ctx);
    return t;
}

std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
    std::string hex;
    char b[3];
    // The blob holds the integer least significant byte first, so bytes are written from the end:
    // {0x34, 0x12} gives "1234".
    for (DWORD i = serial.cbData; i > 0; --i) {
        std::snprintf(b, sizeof b, "%02X", serial.pbData[i - 1]);
        hex += b;
    }
    return hex;
}

std::string TimeText(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from its own epoch. Dividing by 10000000 gives seconds,
    // and subtracting 11644473600 moves them to the Unix epoch, so 116444736000000000 ticks
    // becomes time 0.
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
    // Prints with comma-plus-space separators, short attribute names, RFC 2253 escaping and UTF-8
    // output, and dumps unknown types as DER. The memory BIO's text is not NUL-terminated, so its
    // length is used explicitly.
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
    // Values other than the two key specs are shown by number.
    return spec == AT_SIGNATURE ? "signature key" : spec == AT_KEYEXCHANGE ? "exchange key" : "key spec " + std::to_string(spec);
}

// ---- Key containers ----

DWORD KeySpecOf(const Args& args) { return args.Has("--signature-key") ? AT_SIGNATURE : AT_KEYEXCHANGE; }

void CheckContainerName(const std::string& name) {
    if (name.empty()) throw UsageError("a key container needs a name");
    // Control characters, DEL included, are refused; any other byte, UTF-8 included, is allowed.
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

// The name is "cert-" followed by the first 16 hex digits of the thumbprint, which cover 8 of its
// 20 bytes.
std::string DefaultContainerName(const Bytes& der) { return "cert-" + ThumbprintOf(der).substr(0, 16); }

bool ContainerExists(const std::string& name) {
    // Compares the name exactly against the list of containers the layer reports.
    const std::vector<std::string> names = cryptimpl::ListContainers();
    return std::find(names.begin(), names.end(), name) != names.end();
}

const std::vector<std::string> kStores = {"My", "AddressBook", "Root", "CA"};

// A key is imported for a certificate that My may hold already: linked to another container
// that exists, it would leave that container without its certificate, so the import is refused
// before anything is stored. The answer is the container of a link that leads nowhere, or empty.
std::string CheckNotLinkedElsewhere(const Bytes& der, const std::string& container) {
    // Only My is checked. A certificate that is not in My, has no link, or is linked to this same
    // container passes with an empty answer. A link to another existing container throws, and a
    // link to a missing container returns that name so the caller can report it.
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

void VisitLinked(const std::vector<std::string>& stores, const std::string& container,
                 const std::function<bool(const std::string&, PCCERT_CONTEXT)>& visit) {
    // Each store is opened and closed in turn.
    for (const std::string& storeName : stores) {
        StoreHandle store(storeName);
        PCCERT_CONTEXT ctx = nullptr;
        while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
            std::string linked;
            DWORD type = 0, spec = 0;
            // Certificates with no link, or linked to another container, are skipped.
            if (!KeyProvOf(ctx, linked, type, spec) || linked != container) continue;
            bool stop = false;
            try {
                // When visit throws or asks to stop, the enumeration is left early, so the current
                // context is freed here. When the walk runs to the end,
                // CertEnumCertificatesInStore frees the last context and returns null.
                stop = visit(storeName, ctx);
            } catch (...) {
                CertFreeCertificateContext(ctx);
                throw;
            }
            if (stop) {
                CertFreeCertificateContext(ctx);
                return;
            }
        }
    }
}

// Takes the link to the container (which is gone) from every certificate of the stores, and
// says so for each.
void UnlinkCertificates(const std::string& container) {
    VisitLinked(kStores, container, [&container](const std::string& storeName, PCCERT_CONTEXT ctx) {
        // Passing null removes the property from the stored certificate. Returning false keeps the
        // walk going through every linked certificate.
        if (!CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr))
            throw ToolError("cannot unlink a certificate in " + storeName + " from the deleted key container \"" +
                            container + "\" (error " + HexCode(GetLastError()) + ")");
        std::cout << "Certificate " << Thumbprint(ctx) << " in " << storeName
                  << " is no longer linked to a key container\n";
        return false;
    });
}

// Deletes a container and the links to it.
void DeleteContainerAndLinks(const std::string& name) {
    // The container is deleted first. If that fails, the links stay as they were; they are removed
    // only after the deletion has been reported.
    const DWORD err = cryptimpl::DeleteContainer(name);
    if (err != 0) throw ToolError(ContainerError(name, err));
    std::cout << "Deleted key container \"" << name << "\"\n";
    UnlinkCertificates(name);
}

void ImportCertificateWithKey(const Args& args, X509* cert, EVP_PKEY* key) {
    const Bytes der = DerOf(cert);
    const std::string container = args.Get("--container", DefaultContainerName(der));
    CheckContainerName(container);
    // The check runs before StoreKey, so a refused import leaves neither a new container nor a
    // changed store.
    const std::string dangling = CheckNotLinkedElsewhere(der, container);
    DWORD provType = 0;
    const DWORD spec = KeySpecOf(args);
    // The container is created before the certificate is linked to it, and StoreKey sets provType
    // from the key's type, which the link records.
    StoreKey(container, key, spec, args.Get("--pin"), &provType);
    // A new certificate and a relinked existing one are reported differently. Neither message ends
    // the line, so the caller can add to it.
    if (AddToStore("My", der, container, provType, spec)) {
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
    // Only the container's fields are used here, so its PEM text is wiped at once, before any
    // error check.
    cryptimpl::Wipe(file.pem);
    if (err != 0) throw ToolError(ContainerError(name, err));
    // A key spec of 0 marks a container that holds no key.
    if (file.keySpec == 0) throw ToolError("the key container \"" + name + "\" holds no key");
    Secret pin;
    // The PIN is asked for only when the container is protected; otherwise a given PIN source is
    // not read. Secret wipes the PIN on every exit, including a throw.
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
    // GOST keys get PROV_GOST_2001 and RSA keys PROV_RSA_FULL; any other key type is refused
    // before a PIN is asked for.
    DWORD provType = cryptimpl::IsGostKey(key) ? PROV_GOST_2001 : cryptimpl::IsRsaKey(key) ? PROV_RSA_FULL : 0;
    if (provType == 0) throw ToolError("only GOST R 34.10-2001 and RSA keys can be imported");
    Secret pin;
    // A new PIN read from the prompt is asked for twice. With no source, the container is created
    // without a PIN.
    if (!pinSource.empty()) pin.value = ReadSecret(pinSource, "new PIN of \"" + name + "\"", true);
    DWORD err = cryptimpl::CreateKeyContainer(name, provType, keySpec, key, pin.value);
    if (err != 0) throw ToolError(ContainerError(name, err));
    *provTypeOut = provType;
}

}  // namespace certtool
