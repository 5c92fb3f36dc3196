// Certificate stores: memory, collection and the current user's system stores, which live as
// folders of DER files (a certificate's properties in a text file beside it) under the store
// root. A system store is read when it is opened and written through on every change; nothing
// follows a symbolic link, folders are 0700 and files 0600, and every file is replaced through a
// new file and a rename so that a failure never leaves half a certificate behind.
#include "certimpl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace certimpl {

namespace {

// Upper bound on what ReadAll will load from one file: 64 << 20 is 67,108,864 bytes (64 MiB). A
// longer file fails with ERROR_FILE_TOO_LARGE instead of being read in full.
const size_t kMaxFileSize = 64u << 20;

// Store names compare without regard to ASCII case; every byte outside [a-z0-9_-] (and a
// leading '.') becomes %XX, so that any name is one plain folder name.
std::string FolderNameOf(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Worked example: "Root CA" becomes "root%20ca" (upper case folded, the space is 0x20), and
    // ".x" becomes "%2Ex" because a leading dot is escaped, so no store folder can start with a
    // dot or be "." or "..".
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i != 0);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble first, so each escaped byte takes exactly three characters. Since '%'
            // itself is always escaped, an escape can never be confused with plain bytes.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

bool ValidStoreName(const std::string& name) {
    // Names are 1 to 200 bytes and may hold any byte except ASCII control characters and DEL.
    // Everything else is made usable as a folder name by FolderNameOf.
    if (name.empty() || name.size() > 200) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Creates every prefix of path in turn, like mkdir -p, with mode 0700, and accepts a prefix that
// already exists. An absolute path's leading '/' yields an empty prefix, which is skipped.
DWORD MakeFolders(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string partial = path.substr(0, slash);
        // After the last component, slash equals path.size(), so pos becomes size()+1 and the loop
        // ends.
        pos = slash + 1;
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return PlatformWin32ErrorFromErrno(errno);
    }
    // The final lstat does not follow a symbolic link, so a link or a plain file at the target is
    // reported as ERROR_DIRECTORY instead of being used as the store folder.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return PlatformWin32ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    return 0;
}

// Appends the file's bytes to out without clearing it. On any error out may hold a partial read,
// so callers must ignore it. O_NOFOLLOW makes a symbolic link at path fail to open.
DWORD ReadAll(const std::string& path, Bytes& out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PlatformWin32ErrorFromErrno(errno);
    BYTE buf[8192];
    DWORD err = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            err = PlatformWin32ErrorFromErrno(errno);
            break;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        // Checked after each chunk, so at most one 8192-byte buffer beyond the limit is ever held.
        if (out.size() > kMaxFileSize) {
            err = ERROR_FILE_TOO_LARGE;
            break;
        }
    }
    close(fd);
    return err;
}

// Replaces folder/file with exactly size bytes. The data goes to a fresh temp file in the same
// folder, is flushed with fsync, and only then is renamed over the target, so readers see either
// the old file or the complete new one.
DWORD WriteAtomic(const std::string& folder, const std::string& file, const void* data, size_t size) {
    DWORD err = MakeFolders(folder);
    if (err != 0) return err;
    // The temp name starts with '.', which LoadFolder skips, so a temp file left behind is never
    // loaded as a member.
    std::string temp = folder + "/.tmp-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return PlatformWin32ErrorFromErrno(errno);
    fchmod(fd, 0600);
    const BYTE* p = static_cast<const BYTE*>(data);
    size_t done = 0;
    // On EINTR err stays 0 and the write is retried. On any other error err is set and the
    // continue ends the loop. Short writes advance done, and the rest is written on the next pass.
    while (err == 0 && done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno != EINTR) err = PlatformWin32ErrorFromErrno(errno);
            continue;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && fsync(fd) != 0) err = PlatformWin32ErrorFromErrno(errno);
    close(fd);
    // A rename within one folder replaces an existing target in one step.
    if (err == 0 && rename(temp.c_str(), (folder + "/" + file).c_str()) != 0) err = PlatformWin32ErrorFromErrno(errno);
    // The temp file is removed on every failure path, including a failed rename.
    if (err != 0) unlink(temp.c_str());
    return err;
}

// A file that is already gone counts as removed. So deleting twice, or deleting a member that
// never had a properties file, succeeds.
DWORD RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return PlatformWin32ErrorFromErrno(errno);
    return 0;
}

// The .cer and .prop names share the hash stem. LoadFolder finds a certificate's properties by
// swapping the extension, so both names must be built from the same sha1.
std::string CertFile(const CertObject& obj) { return HexUpper(obj.sha1, sizeof obj.sha1) + ".cer"; }
std::string PropFile(const CertObject& obj) { return HexUpper(obj.sha1, sizeof obj.sha1) + ".prop"; }
std::string CrlFile(const CrlObject& obj) { return HexUpper(obj.sha1, sizeof obj.sha1) + ".crl"; }

// Only these two properties are persisted. A certificate with neither has no properties file.
bool HasProperties(const Properties& p) { return p.hasKeyProv || p.hasFriendlyName; }

// Writes (or removes) the properties file of a certificate of a system store.
DWORD WriteProperties(const std::string& folder, CertObject& obj) {
    // Properties are copied under propLock and written after it is released, so file I/O never
    // runs while that lock is held.
    Properties props;
    {
        std::lock_guard<std::mutex> guard(obj.propLock);
        props = obj.props;
    }
    if (!HasProperties(props)) return RemoveFile(folder + "/" + PropFile(obj));
    std::string text = SerializeProperties(props);
    return WriteAtomic(folder, PropFile(obj), text.data(), text.size());
}

// Depth-first test of whether target is from itself or any store nested under it through
// collections. Each sibling list is copied under its own lock and walked unlocked, so no two store
// locks are held at once. CertAddStoreToCollection uses it to refuse cycles, which keeps this
// recursion finite.
bool Reaches(Store* from, Store* target) {
    if (from == target) return true;
    std::vector<Store*> siblings;
    {
        std::lock_guard<std::mutex> guard(from->lock);
        siblings = from->siblings;
    }
    for (Store* s : siblings)
        if (Reaches(s, target)) return true;
    return false;
}

// Makes obj (a new object of no store, one reference) a member of the store; that reference
// becomes the store's.
template <class T>
void Adopt(Store* store, T* obj, std::vector<T*>& list) {
    // The caller must hold store->lock, since seq comes from nextSeq. Each adoption adds one to
    // the store's reference count. Because seq grows with every push_back, the list stays ordered
    // by seq, and enumeration order equals adoption order.
    store->refs.fetch_add(1);
    obj->store = store;
    obj->ctx.hCertStore = store;
    obj->inStore = true;
    obj->seq = store->nextSeq++;
    list.push_back(obj);
}

template <class T>
void Drop(T* obj, std::vector<T*>& list) {
    // Removes every occurrence of obj without releasing it; the caller releases the store's
    // reference afterwards. Clearing inStore makes later delete or persist calls on contexts still
    // held elsewhere do nothing.
    list.erase(std::remove(list.begin(), list.end(), obj), list.end());
    obj->inStore = false;
}

// The member of a plain store that follows `after` (0: the first), with a new reference.
template <class T>
T* NextIn(Store* store, std::vector<T*> Store::*list, uint64_t after) {
    std::lock_guard<std::mutex> guard(store->lock);
    // The list is sorted by seq, so the first member with a larger seq is the one after `after`.
    // This still works when the previous member was deleted meanwhile, because only its seq is
    // needed.
    for (T* obj : store->*list)
        if (obj->seq > after) {
            AddRef(obj);
            return obj;
        }
    return nullptr;
}

// The next member of the store after prev (null: the first), collections walked sibling by
// sibling; null at the end. *bad is set when prev belongs to no store reached from this one.
template <class T>
T* Next(Store* store, std::vector<T*> Store::*list, T* prev, bool* bad) {
    // A plain store only accepts a prev that belongs to it.
    if (store->kind != StoreKind::Collection) {
        if (prev != nullptr && prev->store != store) {
            *bad = true;
            return nullptr;
        }
        return NextIn(store, list, prev != nullptr ? prev->seq : 0);
    }
    std::vector<Store*> siblings;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        siblings = store->siblings;
    }
    // With prev given, the walk resumes at the first sibling through which prev's store is
    // reached. For siblings [A, B] with prev the last member of A, A yields nothing, prev is
    // cleared and B's first member is returned.
    size_t i = 0;
    if (prev != nullptr) {
        while (i < siblings.size() && !Reaches(siblings[i], prev->store)) ++i;
        if (i == siblings.size()) {
            *bad = true;
            return nullptr;
        }
    }
    for (; i < siblings.size(); ++i) {
        T* found = Next(siblings[i], list, prev, bad);
        if (*bad) return nullptr;
        if (found != nullptr) return found;
        // Every later sibling is walked from its start.
        prev = nullptr;
    }
    return nullptr;
}

// Appends every member of store and of all stores nested under it, collection siblings in priority
// order. Each entry carries a new reference that the caller must release.
void Flatten(Store* store, std::vector<CertObject*>& certs, std::vector<CrlObject*>& crls) {
    std::vector<Store*> siblings;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        for (CertObject* c : store->certs) {
            AddRef(c);
            certs.push_back(c);
        }
        for (CrlObject* c : store->crls) {
            AddRef(c);
            crls.push_back(c);
        }
        siblings = store->siblings;
    }
    for (Store* s : siblings) Flatten(s, certs, crls);
}

// A candidate member file with its modification time, used to order loading.
struct FoundFile {
    std::string name;
    struct timespec mtime;
};

// Loads the folder's certificates and CRLs into a new system store, oldest file first.
DWORD LoadFolder(Store* store) {
    DIR* dir = opendir(store->folder.c_str());
    if (dir == nullptr) return PlatformWin32ErrorFromErrno(errno);
    std::vector<FoundFile> files;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Skips dot files (temp files, "." and "..") and names too short for a stem plus a
        // four-character extension. .prop files are read later, beside their certificate.
        if (name.size() < 5 || name[0] == '.') continue;
        std::string ext = name.substr(name.size() - 4);
        if (ext != ".cer" && ext != ".crl") continue;
        struct stat st;
        // fstatat with AT_SYMLINK_NOFOLLOW keeps symbolic links and non-regular files out of the
        // store.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back(FoundFile{name, st.st_mtim});
    }
    closedir(dir);
    // Oldest first, with ties broken by name. Members therefore get seq numbers, and hence
    // enumeration order, in the order their files were written. Rewriting a file moves its member
    // to the end on the next open.
    std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.name < b.name;
    });
    // The store is not registered yet, so this lock is uncontended; Adopt requires it to be held.
    std::lock_guard<std::mutex> guard(store->lock);
    for (const FoundFile& f : files) {
        Bytes der;
        // A file that cannot be read or decoded is left out; the rest of the store still opens.
        if (ReadAll(store->folder + "/" + f.name, der) != 0 || der.empty()) continue;
        if (f.name.compare(f.name.size() - 4, 4, ".crl") == 0) {
            CrlObject* crl = ParseCrl(der.data(), der.size(), nullptr);
            if (crl != nullptr) Adopt(store, crl, store->crls);
            continue;
        }
        CertObject* cert = ParseCertificate(der.data(), der.size(), nullptr);
        if (cert == nullptr) continue;
        Bytes text;
        std::string stem = f.name.substr(0, f.name.size() - 4);
        // A missing or unparsable properties file leaves the certificate with no properties
        // instead of failing it.
        if (ReadAll(store->folder + "/" + stem + ".prop", text) == 0) {
            Properties props;
            if (ParseProperties(std::string(text.begin(), text.end()), props)) cert->props = std::move(props);
        }
        Adopt(store, cert, store->certs);
    }
    // Always 0 here: unreadable or undecodable member files are skipped silently.
    return 0;
}

// Two certificates count as the same when their encodings have equal length and equal SHA-1 hash.
bool SameCert(const CertObject* a, const CertObject* b) {
    return a->der.size() == b->der.size() && std::memcmp(a->sha1, b->sha1, sizeof a->sha1) == 0;
}

// Adds a copy of src to a plain store as the disposition says; *out (when given) receives the
// store's context with a new reference.
DWORD AddCert(Store* store, CertObject* src, DWORD disposition, CertObject** out) {
    // Dispositions outside the range are rejected before anything else. Collections cannot take
    // members directly, and read-only stores refuse every change.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        return static_cast<DWORD>(E_INVALIDARG);
    if (store->kind == StoreKind::Collection || store->readOnly) return static_cast<DWORD>(E_ACCESSDENIED);
    // src's properties are copied under its own lock before the store lock is taken, so src's lock
    // is never held while waiting for the store.
    Properties props;
    {
        std::lock_guard<std::mutex> guard(src->propLock);
        props = src->props;
    }
    std::lock_guard<std::mutex> guard(store->lock);
    CertObject* existing = nullptr;
    // If the store holds several equal certificates (possible in a memory store through
    // ADD_ALWAYS), the last one in the list is used.
    for (CertObject* c : store->certs)
        if (SameCert(c, src)) existing = c;
    if (existing != nullptr) {
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
            // The same encoding is never newer than itself.
            return CRYPT_E_EXISTS;
        // Keeps the existing member and only fills in properties it lacks. Values it already has
        // win over src's.
        case CERT_STORE_ADD_USE_EXISTING: {
            {
                std::lock_guard<std::mutex> propGuard(existing->propLock);
                if (!existing->props.hasKeyProv && props.hasKeyProv) {
                    existing->props.hasKeyProv = true;
                    existing->props.keyProv = props.keyProv;
                }
                if (!existing->props.hasFriendlyName && props.hasFriendlyName) {
                    existing->props.hasFriendlyName = true;
                    existing->props.friendlyName = props.friendlyName;
                }
            }
            if (store->kind == StoreKind::System) {
                DWORD err = WriteProperties(store->folder, *existing);
                if (err != 0) return err;
            }
            if (out != nullptr) {
                AddRef(existing);
                *out = existing;
            }
            return 0;
        }
        // The member will be replaced. src's properties override the existing ones where src has
        // them, and the existing ones are kept otherwise.
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES: {
            std::lock_guard<std::mutex> propGuard(existing->propLock);
            Properties merged = existing->props;
            if (props.hasKeyProv) {
                merged.hasKeyProv = true;
                merged.keyProv = props.keyProv;
            }
            if (props.hasFriendlyName) {
                merged.hasFriendlyName = true;
                merged.friendlyName = props.friendlyName;
            }
            props = std::move(merged);
            break;
        }
        case CERT_STORE_ADD_ALWAYS:
            // A memory store may hold the same certificate twice; a system store has one file.
            if (store->kind != StoreKind::System) existing = nullptr;
            break;
        // Any other disposition in range replaces the existing member, carrying only src's
        // properties.
        default: break;  // replace
        }
    }
    DWORD err = 0;
    // The store always gets its own freshly parsed copy of the encoding, never src itself.
    CertObject* obj = ParseCertificate(src->der.data(), src->der.size(), &err);
    if (obj == nullptr) return err;
    obj->props = std::move(props);
    if (store->kind == StoreKind::System) {
        // The encoding is written before the properties. If either write fails, the .cer is
        // removed only when no member existed before. Otherwise that file belongs to the existing
        // member, which stays in the store unchanged.
        err = WriteAtomic(store->folder, CertFile(*obj), obj->der.data(), obj->der.size());
        if (err == 0) err = WriteProperties(store->folder, *obj);
        if (err != 0) {
            if (existing == nullptr) RemoveFile(store->folder + "/" + CertFile(*obj));
            Release(obj);
            return err;
        }
    }
    // The replaced member loses its place and the store's reference. The new object is appended
    // with a new seq, so it now enumerates last.
    if (existing != nullptr) {
        Drop(existing, store->certs);
        Release(existing);
    }
    Adopt(store, obj, store->certs);
    // The caller gets a second reference, separate from the store's.
    if (out != nullptr) {
        AddRef(obj);
        *out = obj;
    }
    return 0;
}

// Same rules as AddCert, for CRLs, which carry no properties. USE_EXISTING just returns the
// existing member, and a system store writes only the .crl file.
DWORD AddCrl(Store* store, CrlObject* src, DWORD disposition, CrlObject** out) {
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        return static_cast<DWORD>(E_INVALIDARG);
    if (store->kind == StoreKind::Collection || store->readOnly) return static_cast<DWORD>(E_ACCESSDENIED);
    std::lock_guard<std::mutex> guard(store->lock);
    CrlObject* existing = nullptr;
    for (CrlObject* c : store->crls)
        if (c->der.size() == src->der.size() && std::memcmp(c->sha1, src->sha1, sizeof c->sha1) == 0) existing = c;
    if (existing != nullptr) {
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES: return CRYPT_E_EXISTS;
        case CERT_STORE_ADD_USE_EXISTING:
            if (out != nullptr) {
                AddRef(existing);
                *out = existing;
            }
            return 0;
        case CERT_STORE_ADD_ALWAYS:
            if (store->kind != StoreKind::System) existing = nullptr;
            break;
        default: break;
        }
    }
    DWORD err = 0;
    CrlObject* obj = ParseCrl(src->der.data(), src->der.size(), &err);
    if (obj == nullptr) return err;
    if (store->kind == StoreKind::System) {
        // Written before the list changes, so a failed write leaves the store's members as they
        // were.
        err = WriteAtomic(store->folder, CrlFile(*obj), obj->der.data(), obj->der.size());
        if (err != 0) {
            Release(obj);
            return err;
        }
    }
    if (existing != nullptr) {
        Drop(existing, store->crls);
        Release(existing);
    }
    Adopt(store, obj, store->crls);
    if (out != nullptr) {
        AddRef(obj);
        *out = obj;
    }
    return 0;
}

// Converts a system store name to UTF-8. *ok stays false for a null or empty name or a failed
// conversion. An ANSI name goes through the ANSI code page to UTF-16 first.
std::string NarrowName(const void* pvPara, bool wide, bool* ok) {
    *ok = false;
    if (pvPara == nullptr) return {};
    std::wstring w;
    if (wide) {
        w = static_cast<const wchar_t*>(pvPara);
    } else {
        const char* a = static_cast<const char*>(pvPara);
        if (*a == '\0') return {};
        int n = MultiByteToWideChar(CP_ACP, 0, a, -1, nullptr, 0);
        if (n <= 0) return {};
        w.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, a, -1, &w[0], n);
        // Both conversion counts include the terminator: "My" gives n = 3, and resizing to n - 1
        // keeps the two characters.
        w.resize(static_cast<size_t>(n - 1));
    }
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    *ok = true;
    return out;
}

// A find type with its untyped parameter, which Matches interprets according to type.
struct FindPara {
    DWORD type;
    const void* para;
};

bool BlobEquals(const CRYPTOAPI_BLOB& a, const BYTE* data, size_t size) {
    // With size 0 the memcmp is skipped, so an empty blob matches whatever its data pointer is.
    return a.cbData == size && (size == 0 || std::memcmp(a.pbData, data, size) == 0);
}

// Checks one certificate against a find request. Name searches compare the encoded name bytes
// exactly, so equal names encoded differently do not match.
bool Matches(CertObject* obj, const FindPara& f) {
    const CERT_INFO& info = obj->info;
    switch (f.type) {
    case CERT_FIND_ANY: return true;
    case CERT_FIND_SHA1_HASH: {
        const CRYPT_HASH_BLOB* b = static_cast<const CRYPT_HASH_BLOB*>(f.para);
        return BlobEquals(*b, obj->sha1, sizeof obj->sha1);
    }
    case CERT_FIND_SUBJECT_NAME: {
        const CERT_NAME_BLOB* b = static_cast<const CERT_NAME_BLOB*>(f.para);
        return BlobEquals(info.Subject, b->pbData, b->cbData);
    }
    case CERT_FIND_ISSUER_NAME: {
        const CERT_NAME_BLOB* b = static_cast<const CERT_NAME_BLOB*>(f.para);
        return BlobEquals(info.Issuer, b->pbData, b->cbData);
    }
    case CERT_FIND_SUBJECT_CERT: {
        CERT_INFO* wanted = const_cast<CERT_INFO*>(static_cast<const CERT_INFO*>(f.para));
        return CertCompareCertificate(X509_ASN_ENCODING, &obj->info, wanted) != FALSE;
    }
    case CERT_FIND_EXISTING: {
        // The parameter is resolved through the object registry; a context that is no longer
        // registered matches nothing.
        CertObject* other = static_cast<CertObject*>(ObjectOf(f.para, Kind::Cert));
        return other != nullptr && SameCert(obj, other);
    }
    case CERT_FIND_KEY_IDENTIFIER: {
        const CRYPT_HASH_BLOB* b = static_cast<const CRYPT_HASH_BLOB*>(f.para);
        Bytes id = KeyIdentifier(*obj);
        return BlobEquals(*b, id.data(), id.size());
    }
    default: return false;
    }
}

}  // namespace

// All system store folders live in a "stores" folder under the crypt root.
std::string StoresFolder() { return cryptimpl::CryptRoot() + "/stores"; }

// Names differing only in ASCII case map to the same folder: "MY" and "my" both open
// ".../stores/my".
std::string StoreFolder(const std::string& name) { return StoresFolder() + "/" + FolderNameOf(name); }

// Registration is what makes the pointer usable as a handle through ObjectOf.
Store* NewMemoryStore() {
    Store* store = new Store;
    RegisterObject(store, Kind::Store, store);
    return store;
}

// Validates the name, then acts on the flags according to whether the folder exists. The store is
// held by unique_ptr so every failure path frees it, and it is registered only once fully loaded.
Store* OpenSystemStore(const std::string& name, DWORD flags, DWORD* error) {
    *error = 0;
    if (!ValidStoreName(name)) {
        *error = static_cast<DWORD>(E_INVALIDARG);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store);
    store->kind = StoreKind::System;
    store->folder = StoreFolder(name);
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    struct stat st;
    // lstat does not follow links, so a symbolic link in the folder's place fails as
    // ERROR_DIRECTORY.
    bool exists = lstat(store->folder.c_str(), &st) == 0;
    if (exists && !S_ISDIR(st.st_mode)) {
        *error = ERROR_DIRECTORY;
        return nullptr;
    }
    // errno still holds lstat's error here. Anything other than "does not exist" is reported.
    if (!exists && errno != ENOENT) {
        *error = PlatformWin32ErrorFromErrno(errno);
        return nullptr;
    }
    if (exists && (flags & CERT_STORE_CREATE_NEW_FLAG) != 0) {
        *error = ERROR_FILE_EXISTS;
        return nullptr;
    }
    if (!exists && (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (!exists && (flags & CERT_STORE_CREATE_NEW_FLAG) != 0) {
        *error = MakeFolders(store->folder);
        if (*error != 0) return nullptr;
    }
    // A store that does not exist yet is empty; its folder is made by the first change.
    if (exists) {
        // Only the folder itself can fail to load, before any member is taken in.
        *error = LoadFolder(store.get());
        if (*error != 0) return nullptr;
    }
    Store* out = store.release();
    RegisterObject(out, Kind::Store, out);
    return out;
}

// refs counts the store's own reference plus one per adopted member; the release that brings it to
// zero frees the memory.
void StoreUnref(Store* store) {
    if (store->refs.fetch_sub(1) == 1) delete store;
}

// The last close lets go of the members; contexts held elsewhere keep the memory alive.
static bool CloseStoreChecked(Store* store) {
    // opens counts open handles, including each one taken by CertAddStoreToCollection. Only the
    // close that drops it to zero does any work. The handle is unregistered first, so new lookups
    // fail.
    if (store->opens.fetch_sub(1) != 1) return true;
    UnregisterObject(store);
    std::vector<CertObject*> certs;
    std::vector<CrlObject*> crls;
    std::vector<Store*> siblings;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        certs.swap(store->certs);
        crls.swap(store->crls);
        siblings.swap(store->siblings);
        // Members are cut off while the lock is held, so concurrent delete or persist calls see
        // inStore false and leave the files alone. The releases happen after the lock is let go.
        for (CertObject* c : certs) c->inStore = false;
        for (CrlObject* c : crls) c->inStore = false;
    }
    for (CertObject* c : certs) Release(c);
    for (CrlObject* c : crls) Release(c);
    // Gives back the open each sibling gained when it joined this collection.
    for (Store* s : siblings) CloseStore(s);
    // Idle means no reference other than the store's own remains.
    bool idle = store->refs.load() == 1;
    StoreUnref(store);
    return idle;
}

void CloseStore(Store* store) { CloseStoreChecked(store); }

// Returns null and sets E_INVALIDARG when h is not a registered store.
Store* StoreOf(HCERTSTORE h) {
    void* obj = ObjectOf(h, Kind::Store);
    if (obj == nullptr) SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return static_cast<Store*>(obj);
}

// The caller owns one reference on every object returned and must release each one.
void Snapshot(Store* store, std::vector<CertObject*>& certs, std::vector<CrlObject*>& crls) {
    Flatten(store, certs, crls);
}

// Writes a certificate's changed properties to its system store folder. For other stores, or for a
// certificate already removed from its store, it does nothing and succeeds. The store lock
// serialises this with adds and deletes.
DWORD PersistProperties(CertObject* obj) {
    Store* store = obj->store;
    if (store == nullptr || store->kind != StoreKind::System) return 0;
    std::lock_guard<std::mutex> guard(store->lock);
    if (!obj->inStore) return 0;
    if (store->readOnly) return static_cast<DWORD>(E_ACCESSDENIED);
    return WriteProperties(store->folder, *obj);
}

}  // namespace certimpl

using namespace certimpl;

extern "C" {

// Memory and collection stores need no further parameters. System stores are accepted only for the
// current user location and never with the delete flag.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD dwFlags, const void* pvPara) {
    uintptr_t provider = reinterpret_cast<uintptr_t>(lpszStoreProvider);
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return NewMemoryStore();
    if (lpszStoreProvider == CERT_STORE_PROV_COLLECTION) {
        Store* store = NewMemoryStore();
        store->kind = StoreKind::Collection;
        return store;
    }
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_A && lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) {
        // Provider values up to 0xFFFF are numeric ids and get E_INVALIDARG. Any other value is a
        // provider name string and is reported as not found.
        SetLastError(provider <= 0xFFFF ? static_cast<DWORD>(E_INVALIDARG) : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if ((dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK) != CERT_SYSTEM_STORE_CURRENT_USER ||
        (dwFlags & CERT_STORE_DELETE_FLAG) != 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    bool ok = false;
    std::string name = NarrowName(pvPara, lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W, &ok);
    if (!ok) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    DWORD err = 0;
    Store* store = OpenSystemStore(name, dwFlags, &err);
    if (store == nullptr) SetLastError(err);
    return store;
}

// Both wrappers open the named current-user system store, with the name taken as ANSI or as wide
// characters.
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

// Returns the same handle; each duplicate needs its own CertCloseStore.
HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore) {
    Store* store = StoreOf(hCertStore);
    if (store == nullptr) return nullptr;
    store->opens.fetch_add(1);
    return hCertStore;
}

// A null handle closes successfully. With CERT_CLOSE_STORE_CHECK_FLAG the store is still closed,
// but the call reports CRYPT_E_PENDING_CLOSE when references remain.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    if (hCertStore == nullptr) return TRUE;
    Store* store = StoreOf(hCertStore);
    if (store == nullptr) return FALSE;
    bool idle = CloseStoreChecked(store);
    if ((dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) != 0 && !idle) return Fail(CRYPT_E_PENDING_CLOSE);
    return TRUE;
}

BOOL CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore, DWORD, DWORD dwPriority) {
    Store* collection = StoreOf(hCollectionStore);
    if (collection == nullptr) return FALSE;
    Store* sibling = StoreOf(hSiblingStore);
    if (sibling == nullptr) return FALSE;
    // Refused when the sibling is the collection itself or already contains it, which keeps the
    // store graph acyclic.
    if (collection->kind != StoreKind::Collection || Reaches(sibling, collection))
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    // The collection keeps the sibling open; the collection's own last close gives this back.
    sibling->opens.fetch_add(1);
    std::lock_guard<std::mutex> guard(collection->lock);
    size_t at = 0;
    while (at < collection->priorities.size() && collection->priorities[at] >= dwPriority) ++at;
    collection->siblings.insert(collection->siblings.begin() + static_cast<long>(at), sibling);
    collection->priorities.insert(collection->priorities.begin() + static_cast<long>(at), dwPriority);
    return TRUE;
}

// Takes over the caller's reference to pPrevCertContext and releases it, even when the store
// handle is bad. The returned context carries a new reference.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    CertObject* prev = nullptr;
    if (pPrevCertContext != nullptr && (prev = CertOf(pPrevCertContext)) == nullptr) return nullptr;
    Store* store = StoreOf(hCertStore);
    CertObject* next = nullptr;
    bool bad = false;
    if (store != nullptr) next = Next(store, &Store::certs, prev, &bad);
    if (prev != nullptr) Release(prev);
    if (store == nullptr) return nullptr;
    // E_INVALIDARG when prev belongs to no store reached from this one; otherwise
    // CRYPT_E_NOT_FOUND for a normal end.
    if (next == nullptr) SetLastError(bad ? static_cast<DWORD>(E_INVALIDARG) : CRYPT_E_NOT_FOUND);
    return next != nullptr ? &next->ctx : nullptr;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    CertObject* prev = nullptr;
    if (pPrevCertContext != nullptr && (prev = CertOf(pPrevCertContext)) == nullptr) return nullptr;
    Store* store = StoreOf(hCertStore);
    // The find type and its parameter are checked before any walking, and prev is released on
    // every failure.
    DWORD err = store == nullptr ? static_cast<DWORD>(E_INVALIDARG) : 0;
    switch (dwFindType) {
    case CERT_FIND_ANY: break;
    case CERT_FIND_SHA1_HASH:
    case CERT_FIND_SUBJECT_NAME:
    case CERT_FIND_ISSUER_NAME:
    case CERT_FIND_SUBJECT_CERT:
    case CERT_FIND_KEY_IDENTIFIER:
        if (pvFindPara == nullptr) err = static_cast<DWORD>(E_INVALIDARG);
        break;
    case CERT_FIND_EXISTING:
        if (ObjectOf(pvFindPara, Kind::Cert) == nullptr) err = static_cast<DWORD>(E_INVALIDARG);
        break;
    default: err = static_cast<DWORD>(E_INVALIDARG); break;
    }
    if (err != 0) {
        if (prev != nullptr) Release(prev);
        SetLastError(err);
        return nullptr;
    }
    FindPara f{dwFindType, pvFindPara};
    bool bad = false;
    CertObject* cur = prev;
    // Each step releases the previous candidate. A match is returned with the reference Next gave
    // it.
    for (;;) {
        CertObject* next = Next(store, &Store::certs, cur, &bad);
        if (cur != nullptr) Release(cur);
        if (next == nullptr) break;
        if (Matches(next, f)) return &next->ctx;
        cur = next;
    }
    SetLastError(bad ? static_cast<DWORD>(E_INVALIDARG) : CRYPT_E_NOT_FOUND);
    return nullptr;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
    // The output is cleared first, so it is null on every failure path.
    if (ppStoreContext != nullptr) *ppStoreContext = nullptr;
    Store* store = StoreOf(hCertStore);
    if (store == nullptr) return FALSE;
    CertObject* src = CertOf(pCertContext);
    if (src == nullptr) return FALSE;
    CertObject* added = nullptr;
    DWORD err = AddCert(store, src, dwAddDisposition, ppStoreContext != nullptr ? &added : nullptr);
    if (err != 0) return Fail(err);
    if (ppStoreContext != nullptr) *ppStoreContext = &added->ctx;
    return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
    if (ppCertContext != nullptr) *ppCertContext = nullptr;
    Store* store = StoreOf(hCertStore);
    if (store == nullptr) return FALSE;
    // A temporary context wraps the encoding and is freed after the add, since the store keeps its
    // own copy. The last error is saved around the free so the add's error reaches the caller.
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
    if (ctx == nullptr) return FALSE;
    BOOL ok = CertAddCertificateContextToStore(hCertStore, ctx, dwAddDisposition, ppCertContext);
    DWORD err = GetLastError();
    CertFreeCertificateContext(ctx);
    SetLastError(err);
    return ok;
}

// Always consumes the caller's reference. A context already out of its store, or with no store, is
// released and the call succeeds.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    CertObject* obj = CertOf(pCertContext);
    if (obj == nullptr) return FALSE;
    Store* store = obj->store;
    DWORD err = 0;
    if (store != nullptr) {
        std::lock_guard<std::mutex> guard(store->lock);
        if (obj->inStore) {
            if (store->readOnly) {
                err = static_cast<DWORD>(E_ACCESSDENIED);
            } else if (store->kind == StoreKind::System) {
                err = RemoveFile(store->folder + "/" + CertFile(*obj));
                // The properties file is removed only after the certificate file is gone. A
                // leftover .prop is never loaded without its .cer, and a failure of this second
                // removal is not reported.
                if (err == 0) RemoveFile(store->folder + "/" + PropFile(*obj));
            }
            if (err == 0) {
                Drop(obj, store->certs);
                Release(obj);  // the store's reference
            }
        }
    }
    Release(obj);  // the caller's, whatever happened
    return err != 0 ? Fail(err) : TRUE;
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                              DWORD cbCrlEncoded, DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext) {
    if (ppCrlContext != nullptr) *ppCrlContext = nullptr;
    Store* store = StoreOf(hCertStore);
    if (store == nullptr) return FALSE;
    // The added CRL is a separate object with its own reference, so the temporary context can be
    // freed before the result is handed out.
    PCCRL_CONTEXT ctx = CertCreateCRLContext(dwCertEncodingType, pbCrlEncoded, cbCrlEncoded);
    if (ctx == nullptr) return FALSE;
    CrlObject* added = nullptr;
    DWORD err = AddCrl(store, CrlOf(ctx), dwAddDisposition, ppCrlContext != nullptr ? &added : nullptr);
    CertFreeCRLContext(ctx);
    if (err != 0) return Fail(err);
    if (ppCrlContext != nullptr) *ppCrlContext = &added->ctx;
    return TRUE;
}

// Same reference and error rules as CertEnumCertificatesInStore, over the store's CRLs.
PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
    CrlObject* prev = nullptr;
    if (pPrevCrlContext != nullptr && (prev = CrlOf(pPrevCrlContext)) == nullptr) return nullptr;
    Store* store = StoreOf(hCertStore);
    CrlObject* next = nullptr;
    bool bad = false;
    if (store != nullptr) next = Next(store, &Store::crls, prev, &bad);
    if (prev != nullptr) Release(prev);
    if (store == nullptr) return nullptr;
    if (next == nullptr) SetLastError(bad ? static_cast<DWORD>(E_INVALIDARG) : CRYPT_E_NOT_FOUND);
    return next != nullptr ? &next->ctx : nullptr;
}

// Like CertDeleteCertificateFromStore, except that a system store has only the .crl file to
// remove.
BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext) {
    CrlObject* obj = CrlOf(pCrlContext);
    if (obj == nullptr) return FALSE;
    Store* store = obj->store;
    DWORD err = 0;
    if (store != nullptr) {
        std::lock_guard<std::mutex> guard(store->lock);
        if (obj->inStore) {
            if (store->readOnly)
                err = static_cast<DWORD>(E_ACCESSDENIED);
            else if (store->kind == StoreKind::System)
                err = RemoveFile(store->folder + "/" + CrlFile(*obj));
            if (err == 0) {
                Drop(obj, store->crls);
                Release(obj);
            }
        }
    }
    Release(obj);
    return err != 0 ? Fail(err) : TRUE;
}

}  // extern "C"
