// Key containers on disk: one file per container in the keys folder of the store root. The
// file is a few header lines (name, provider type, key spec, whether a PIN protects it) and the
// private key as PKCS#8 PEM, encrypted with the PIN when there is one, so the openssl command
// reads it as it is. Folders are made 0700, files 0600, and nothing follows a symbolic link.
#include "internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cryptimpl {

namespace {

// First line of every container file; Parse rejects a file whose first line differs.
const char kMagic[] = "Ostrel key container";
// Reading stops with NTE_KEYSET_ENTRY_BAD once a file passes 1 MiB.
const size_t kMaxFileSize = 1 << 20;

// An unset and an empty variable both give an empty string, which callers treat as absent.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Every byte outside [A-Za-z0-9_-] (and a leading '.') becomes %XX, so that any container name
// is one plain file name.
std::string FileNameOf(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && i != 0);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble then low nibble, in uppercase hex.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out + ".key";
}

// Inverse of FileNameOf. The name must end in .key with a nonempty stem, and each % must be
// followed by two hex digits; otherwise the file is not a container.
bool NameOfFile(const std::string& file, std::string* name) {
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".key") != 0) return false;
    const std::string stem = file.substr(0, file.size() - 4);
    std::string out;
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            out.push_back(stem[i]);
            continue;
        }
        // A % with fewer than two characters after it, e.g. the stem "ab%4", rejects the name.
        if (i + 2 >= stem.size()) return false;
        char buf[3] = {stem[i + 1], stem[i + 2], 0};
        char* end = nullptr;
        long v = std::strtol(buf, &end, 16);
        if (end != buf + 2) return false;
        out.push_back(static_cast<char>(v));
        i += 2;
    }
    *name = out;
    return true;
}

// Makes the folder and its missing parents, each new one with mode 0700.
DWORD MakeFolders(const std::string& path) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    std::string partial;
    size_t pos = 0;
    // Walks each prefix that ends before a slash, e.g. "/h/k" tries "/h" then "/h/k". The empty
    // prefix before a leading slash is skipped, and existing folders are accepted.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        pos = slash + 1;
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return PlatformWin32ErrorFromErrno(errno);
    }
    struct stat st;
    // EEXIST also hides a plain file at the path, so the final stat confirms it is a folder.
    if (stat(path.c_str(), &st) != 0) return PlatformWin32ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    return 0;
}

std::string PathOf(const std::string& name) { return KeysFolder() + "/" + FileNameOf(name); }

// Appends to out. On error out may hold part of the file, which callers wipe.
DWORD ReadWholeFile(const std::string& path, std::string& out) {
    // O_NOFOLLOW makes a symbolic link at the path fail to open. A missing file reads as
    // NTE_BAD_KEYSET, the missing-container error.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NTE_BAD_KEYSET : PlatformWin32ErrorFromErrno(errno);
    char buf[4096];
    DWORD err = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = PlatformWin32ErrorFromErrno(errno);
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxFileSize) {
            err = NTE_KEYSET_ENTRY_BAD;
            break;
        }
    }
    // The stack buffer held key text, so it is cleansed before returning.
    OPENSSL_cleanse(buf, sizeof buf);
    close(fd);
    return err;
}

// Loops over short writes and retries on EINTR, then fsyncs, so the bytes are on disk before
// WriteContainer renames the file or reports success.
DWORD WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PlatformWin32ErrorFromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return PlatformWin32ErrorFromErrno(errno);
    return 0;
}

// Header lines come in a fixed order, each as "Key: value", followed by the PEM. An empty
// container has Key-Spec 0 and no PEM.
std::string Serialize(const ContainerFile& file) {
    std::string out = kMagic;
    out += "\nName: " + file.name;
    out += "\nProvider-Type: " + std::to_string(file.provType);
    out += "\nKey-Spec: " + std::to_string(file.keySpec);
    out += std::string("\nProtected: ") + (file.pinProtected ? "yes" : "no");
    out += "\n";
    out += file.pem;
    return out;
}

// Header lines are read until one starts with -----BEGIN, and everything from there on is the PEM.
// Lines without ": " and unknown keys are ignored, and numbers that do not parse become 0.
bool Parse(const std::string& text, ContainerFile& file) {
    size_t pos = 0;
    bool first = true, sawType = false, sawSpec = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, 10, "-----BEGIN") == 0) {
            file.pem = text.substr(pos);
            break;
        }
        pos = end + 1;
        if (first) {
            if (line != kMagic) return false;
            first = false;
            continue;
        }
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "Name") {
            file.name = value;
        } else if (key == "Provider-Type") {
            file.provType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            sawType = true;
        } else if (key == "Key-Spec") {
            file.keySpec = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            sawSpec = true;
        } else if (key == "Protected") {
            file.pinProtected = value == "yes";
        }
    }
    if (first || !sawType || !sawSpec) return false;
    // A nonzero key spec requires a PEM; only spec 0, the empty container, may lack one.
    if (file.keySpec != 0 && file.pem.empty()) return false;
    return file.keySpec == 0 || file.keySpec == AT_KEYEXCHANGE || file.keySpec == AT_SIGNATURE;
}

int PinCallback(char* buf, int size, int, void* userdata) {
    // Never prompts: the PIN is the one given, and no PIN means none.
    const std::string* pin = static_cast<const std::string*>(userdata);
    if (pin == nullptr || pin->empty() || size <= 0) return 0;
    // A PIN longer than OpenSSL's buffer is cut to size bytes.
    size_t n = pin->size() < static_cast<size_t>(size) ? pin->size() : static_cast<size_t>(size);
    std::memcpy(buf, pin->data(), n);
    return static_cast<int>(n);
}

// True only when the key's type matches the provider type: GOST keys for the GOST provider, RSA
// keys for either RSA provider.
bool FamilyOfKey(EVP_PKEY* key, DWORD provType) {
    if (IsGostKey(key)) return provType == PROV_GOST_2001;
    if (IsRsaKey(key)) return provType == PROV_RSA_FULL || provType == PROV_RSA_AES;
    return false;
}

}  // namespace

// Overwrites the bytes in place before clearing, so the string's buffer does not keep the secret.
void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

// OSTREL_CRYPT_ROOT wins. Otherwise XDG_DATA_HOME is used if absolute, else HOME/.local/share,
// with /tmp when HOME is unset. For example, HOME=/home/u and no XDG value give
// /home/u/.local/share/ostrel.
std::string CryptRoot() {
    std::string root = Env("OSTREL_CRYPT_ROOT");
    if (!root.empty()) return root;
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
        std::string home = Env("HOME");
        if (home.empty()) home = "/tmp";
        data = home + "/.local/share";
    }
    return data + "/ostrel";
}

std::string KeysFolder() { return CryptRoot() + "/keys"; }

// RSA_FULL and RSA_AES form one family. An unknown type matches nothing, not even itself.
bool SameFamily(DWORD typeA, DWORD typeB) {
    auto family = [](DWORD t) {
        if (t == PROV_RSA_FULL || t == PROV_RSA_AES) return 1;
        if (t == PROV_GOST_2001) return 2;
        return 0;
    };
    return family(typeA) != 0 && family(typeA) == family(typeB);
}

DWORD ReadContainer(const std::string& name, ContainerFile& out) {
    std::string text;
    DWORD err = ReadWholeFile(PathOf(name), text);
    if (err != 0) {
        Wipe(text);
        return err;
    }
    ContainerFile file;
    // The header name must equal the requested name, so a file whose Name line differs from its
    // file name counts as corrupt.
    bool ok = Parse(text, file) && file.name == name;
    Wipe(text);
    if (!ok) {
        Wipe(file.pem);
        return NTE_KEYSET_ENTRY_BAD;
    }
    out = std::move(file);
    return 0;
}

// With createNew the file must not exist yet (otherwise NTE_EXISTS); with false, an existing file
// is replaced whole.
DWORD WriteContainer(const ContainerFile& file, bool createNew) {
    std::string folder = KeysFolder();
    DWORD err = MakeFolders(folder);
    if (err != 0) return err;
    std::string path = folder + "/" + FileNameOf(file.name);
    std::string text = Serialize(file);
    if (createNew) {
        // O_EXCL refuses any existing entry, a symbolic link included.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno == EEXIST ? NTE_EXISTS : PlatformWin32ErrorFromErrno(errno);
            Wipe(text);
            return err;
        }
        err = WriteAll(fd, text);
        close(fd);
        Wipe(text);
        // A failed write removes the partial new file.
        if (err != 0) unlink(path.c_str());
        return err;
    }
    // Replaced through a new file and a rename, so a failure never leaves half a key.
    std::string temp = folder + "/.tmp-XXXXXX";
    // The temporary file is made in the same folder, so the rename stays on one file system. Its
    // dot name keeps it out of ListContainers.
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        Wipe(text);
        return PlatformWin32ErrorFromErrno(errno);
    }
    fchmod(fd, 0600);
    err = WriteAll(fd, text);
    close(fd);
    Wipe(text);
    // rename replaces an existing container in one step.
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = PlatformWin32ErrorFromErrno(errno);
    if (err != 0) unlink(temp.c_str());
    return err;
}

DWORD DeleteContainer(const std::string& name) {
    // A missing file reports NTE_BAD_KEYSET.
    if (unlink(PathOf(name).c_str()) != 0) return errno == ENOENT ? NTE_BAD_KEYSET : PlatformWin32ErrorFromErrno(errno);
    return 0;
}

std::vector<std::string> ListContainers() {
    std::vector<std::string> names;
    DIR* dir = opendir(KeysFolder().c_str());
    // A missing keys folder lists no containers.
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name;
        // Dot names, including "." and ".." and leftover temporary files, are skipped, as are
        // files whose names do not decode.
        if (entry->d_name[0] != '.' && NameOfFile(entry->d_name, &name)) names.push_back(name);
    }
    closedir(dir);
    return names;
}

int PinKeyIterations() {
    // Tests make many containers: they may ask for a lower count (never a higher one is needed).
    if (const char* text = std::getenv(kPinIterationsVariable)) {
        // Unparsable or out-of-range values fall back to the default count.
        const long asked = std::strtol(text, nullptr, 10);
        if (asked >= 1 && asked < kPinKeyIterations) return static_cast<int>(asked);
    }
    return kPinKeyIterations;
}

std::string KeyToPem(EVP_PKEY* key, const std::string& pin) {
    // The BIO uses OpenSSL's secure heap, so the plain PEM text is built there.
    ossl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (bio == nullptr) return {};
    int ok;
    if (pin.empty()) {
        // With no PIN, an unencrypted PKCS#8 PEM is written.
        ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        // PBES2: AES-256-CBC with a key from PBKDF2-HMAC-SHA256 at PinKeyIterations() rounds;
        // the count is written into the file, so containers of any count open.
        ok = 0;
        ossl::Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
        ossl::SealedKeyPtr sealed(info == nullptr ? nullptr
                                                  : PKCS8_encrypt(-1, EVP_aes_256_cbc(), pin.data(),
                                                                  static_cast<int>(pin.size()), nullptr, 0,
                                                                  PinKeyIterations(), info.get()));
        if (sealed != nullptr) ok = PEM_write_bio_PKCS8(bio.get(), sealed.get());
    }
    std::string out;
    // Any failure returns an empty string, which callers turn into NTE_FAIL.
    if (ok == 1) {
        char* data = nullptr;
        long len = BIO_get_mem_data(bio.get(), &data);
        if (len > 0) out.assign(data, static_cast<size_t>(len));
    }
    bio.reset();
    // Clears OpenSSL's error queue so that failures here do not surface in later calls.
    ERR_clear_error();
    return out;
}

// Reads either a plain or a PIN-encrypted PEM. The caller owns the returned key, and nullptr means
// a wrong PIN or bad data.
EVP_PKEY* KeyFromPem(const std::string& pem, const std::string& pin) {
    GostEngine();  // GOST keys decode only once the engine is there
    ossl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, PinCallback, const_cast<std::string*>(&pin));
    bio.reset();
    ERR_clear_error();
    return key;
}

// The PIN is taken by value so this copy can be wiped on every path.
DWORD CreateKeyContainer(const std::string& name, DWORD provType, DWORD keySpec, EVP_PKEY* key,
                         std::string pin) {
    DWORD err = 0;
    ContainerFile file;
    // A newline in the name would break the one-line Name header, and only the two key specs are
    // allowed.
    if (name.empty() || name.find('\n') != std::string::npos || key == nullptr ||
        (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)) {
        err = ERROR_INVALID_PARAMETER;
    } else if (!FamilyOfKey(key, provType)) {
        err = NTE_BAD_ALGID;
    } else {
        file.name = name;
        file.provType = provType;
        file.keySpec = keySpec;
        file.pinProtected = !pin.empty();
        file.pem = KeyToPem(key, pin);
        // true: an existing container of the same name gives NTE_EXISTS.
        err = file.pem.empty() ? NTE_FAIL : WriteContainer(file, true);
    }
    Wipe(file.pem);
    Wipe(pin);
    return err;
}

// The caller owns the result. GOST uses parameter set A for signing and XA for exchange unless one
// is given, and RSA uses rsaBits or 2048. A missing engine gives NTE_PROVIDER_DLL_FAIL, an unknown
// provider type NTE_BAD_PROV_TYPE, and any failed generation NTE_BAD_DATA.
EVP_PKEY* GenerateKeyPair(DWORD provType, DWORD keySpec, const std::string& paramSet, unsigned rsaBits,
                          DWORD* error) {
    EVP_PKEY* key = nullptr;
    ossl::KeyCtxPtr ctx;
    *error = 0;
    if (provType == PROV_GOST_2001) {
        if (GostEngine() == nullptr) {
            *error = NTE_PROVIDER_DLL_FAIL;
            return nullptr;
        }
        std::string ps = !paramSet.empty() ? paramSet : keySpec == AT_SIGNATURE ? "A" : "XA";
        ctx.reset(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, GostEngine()));
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", ps.c_str()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
            key = nullptr;
    } else if (provType == PROV_RSA_FULL || provType == PROV_RSA_AES) {
        ctx.reset(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsaBits != 0 ? static_cast<int>(rsaBits) : 2048) <= 0 ||
            EVP_PKEY_keygen(ctx.get(), &key) <= 0)
            key = nullptr;
    } else {
        *error = NTE_BAD_PROV_TYPE;
        return nullptr;
    }
    ctx.reset();
    ERR_clear_error();
    if (key == nullptr) *error = NTE_BAD_DATA;
    return key;
}

// The key is freed after CreateKeyContainer writes it, and the PIN is wiped on both paths.
DWORD GenerateKeyContainer(const std::string& name, DWORD provType, DWORD keySpec,
                           const std::string& paramSet, unsigned rsaBits, std::string pin) {
    DWORD err = 0;
    ossl::KeyPtr key(GenerateKeyPair(provType, keySpec, paramSet, rsaBits, &err));
    if (key == nullptr) {
        Wipe(pin);
        return err;
    }
    return CreateKeyContainer(name, provType, keySpec, key.get(), std::move(pin));
}

// Key spec 0 means the container holds no pair. The PIN is passed only to protected containers; a
// failed decode then reads as a wrong PIN, otherwise as a corrupt entry. error may be null.
EVP_PKEY* LoadContainerKey(const std::string& name, std::string pin, DWORD* error) {
    ContainerFile file;
    DWORD err = ReadContainer(name, file);
    EVP_PKEY* key = nullptr;
    if (err == 0 && file.keySpec == 0) err = NTE_NO_KEY;
    if (err == 0) {
        key = KeyFromPem(file.pem, file.pinProtected ? pin : std::string());
        if (key == nullptr) err = file.pinProtected ? SCARD_W_WRONG_CHV : NTE_KEYSET_ENTRY_BAD;
    }
    Wipe(file.pem);
    Wipe(pin);
    if (error != nullptr) *error = err;
    return key;
}

}  // namespace cryptimpl
