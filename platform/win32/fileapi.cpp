// Files, folders and well-known folder paths.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace {

// ----- handle registry -----

std::mutex g_handleMutex;
// Every HANDLE value handed out and not yet closed. LookupHandle accepts a pointer as a live
// object only if it is in this set, so callers never dereference an unknown pointer. All access
// goes through g_handleMutex.
std::unordered_set<const void*>& LiveHandles() {
    static auto* set = new std::unordered_set<const void*>();  // never destroyed: usable at exit
    return *set;
}

// Handle object behind CreateFileA. The HANDLE returned to callers is this object's own address.
struct FileObject : HandleObject {
    // Holds -1 until OpenFile stores the descriptor. CloseHandle closes it after removing the
    // object from the registry.
    int fd = -1;
    bool deleteOnClose = false;
    // Set only when deleteOnClose is true. It is made absolute at open time, so a later
    // SetCurrentDirectoryA does not change which file CloseHandle unlinks.
    std::string path;  // absolute, for FILE_FLAG_DELETE_ON_CLOSE
    FileObject() : HandleObject(HandleKind::File) {}
};

// Shared entry check for the handle-based calls. A null, stale, unknown or non-file handle (a find
// handle, say) yields nullptr with ERROR_INVALID_HANDLE already set, so callers just return FALSE.
FileObject* FileFromHandle(HANDLE h) {
    auto* object = static_cast<FileObject*>(LookupHandle(h, HandleKind::File));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// ----- helpers -----

bool SetErrno(int err, const std::string& path) {
    // Returns false so that callers can fail in one statement, as in return SetErrno(errno, path).
    SetLastErrorForPath(err, path);
    return false;
}

// Only the owner's write bit decides read-only, matching how AttributesOf reports
// FILE_ATTRIBUTE_READONLY and how SetFileAttributesA toggles it.
bool ReadOnlyRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

std::string CurrentDirectory() {
    // Starts at PATH_MAX and doubles while getcwd reports ERANGE. Any other failure gives an empty
    // string with errno left from getcwd, which GetCurrentDirectoryA relies on.
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// The absolute, textually normalised form of a path (see GetFullPathNameA).
std::string FullPath(const std::string& fsPath) {
    // Relative paths are joined to the current directory and then split on '/'. Empty and "."
    // parts are dropped, and ".." removes the previous part but never climbs above the root.
    // Example: "a/../b/./c/" with cwd "/home/u" becomes "/home/u/b/c/", and "/../x" becomes "/x".
    // No part is checked against the file system.
    std::string path = fsPath;
    if (path.empty() || path[0] != '/') {
        std::string cwd = CurrentDirectory();
        path = cwd + "/" + path;
    }
    // A trailing separator is kept in the result. The lone root "/" is excluded because it already
    // comes out as "/".
    bool trailing = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // When every part is cancelled, as in "/a/..", nothing is left to join, so the root is
    // returned, even if trailing was set.
    if (out.empty()) return "/";
    if (trailing) out += "/";
    return out;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies an open file's content into another; false with errno set.
bool CopyContent(int in, int out) {
    // Copies in 64 KiB chunks. Reads and writes interrupted by a signal are retried, and short
    // writes loop until the whole chunk is out. A read of 0 means end of file and returns true.
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        size_t done = 0;
        while (done < static_cast<size_t>(r)) {
            ssize_t w = write(out, buf.data() + done, static_cast<size_t>(r) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<size_t>(w);
        }
    }
}

// The copy of CopyFileA on converted paths.
bool CopyPaths(const std::string& src, const std::string& dst, bool failIfExists) {
    // The checks run in this order. First the source must open and must not be a directory
    // (EACCES). Then an existing target is refused when failIfExists is set, or when it is the
    // source itself, since opening it with O_TRUNC would empty the source before reading. It is
    // also refused when it is a directory or a read-only file.
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return SetErrno(errno, src);
    struct stat sst;
    if (fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        int err = S_ISDIR(sst.st_mode) ? EACCES : errno;
        close(in);
        return SetErrno(err, src);
    }
    struct stat dstSt;
    bool existed = ::stat(dst.c_str(), &dstSt) == 0;
    if (existed) {
        if (failIfExists) {
            close(in);
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (SameFile(sst, dstSt)) {
            close(in);
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        if (S_ISDIR(dstSt.st_mode) || ReadOnlyRegularFile(dstSt)) {
            close(in);
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // O_EXCL repeats the failIfExists check atomically in case the target appeared after the stat
    // above. An EEXIST from it maps to ERROR_FILE_EXISTS.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    int out = open(dst.c_str(), flags, sst.st_mode & 07777);
    if (out < 0) {
        int err = errno;
        close(in);
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        return SetErrno(err, dst);
    }
    bool ok = CopyContent(in, out);
    // errno is saved right after copying because fchmod, futimens and close below may overwrite
    // it.
    int err = errno;
    if (ok) {
        // fchmod is needed because the creation mode passes through the umask, and an existing
        // target keeps its old mode. Access and modification times are then copied from the
        // source; failures of these two calls are ignored.
        fchmod(out, sst.st_mode & 07777);
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        futimens(out, times);
    }
    // A failing close can report a deferred write error, so it turns a successful copy into a
    // failure.
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(in);
    if (!ok) {
        // The target is removed only if this call created it. A target that existed before is not
        // removed.
        if (!existed) unlink(dst.c_str());
        return SetErrno(err, dst);
    }
    return true;
}

// Renames without replacing an existing target; errno set on failure.
int RenameNoReplace(const char* src, const char* dst) {
    // RENAME_NOREPLACE refuses an existing target atomically. EINVAL or ENOSYS means the flag or
    // the call is unsupported. In that case the target is tested with lstat, where a dangling
    // symlink counts as existing, before a plain rename.
    if (renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE.
    struct stat st;
    if (lstat(dst, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(src, dst);
}

bool MakeFolders(const std::string& path, mode_t mode) {
    // Creates each prefix in turn: for "/a/b" it handles "/a" and then "/a/b", skipping the empty
    // prefix before the leading '/'. EEXIST from mkdir is accepted, so a folder created meanwhile
    // by someone else is not an error. A prefix that exists but is not a directory fails with
    // ENOTDIR. errno is set on failure.
    std::string sofar;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        sofar = path.substr(0, j);
        if (!sofar.empty()) {
            struct stat st;
            if (::stat(sofar.c_str(), &st) != 0) {
                if (mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST) return false;
            } else if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        }
        i = j + 1;
    }
    return true;
}

std::string HomeFolder() {
    // HOME is used only when it is absolute. Otherwise the passwd entry of the real user id is
    // used, and "/" if neither is available.
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw, *result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string DataHomeFolder() {
    // XDG_DATA_HOME is used only when it is absolute. Otherwise the result is ".local/share" under
    // the home folder, with a trailing slash trimmed first. A home of "/" gives "/.local/share"
    // rather than "//.local/share".
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home = HomeFolder();
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.local/share";
}

HRESULT FolderPath(int csidl, std::string& out) {
    // Flag bits such as CSIDL_FLAG_CREATE are masked off to pick the folder. The three
    // application-data ids all resolve to the same data folder, and CSIDL_PERSONAL resolves to the
    // home folder. Any other id is E_INVALIDARG.
    int folder = csidl & ~CSIDL_FLAG_MASK;
    switch (folder) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: out = DataHomeFolder(); break;
    case CSIDL_PERSONAL: out = HomeFolder(); break;
    default: return E_INVALIDARG;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    // The result must fit a MAX_PATH buffer with its terminator, because SHGetFolderPathA copies
    // into pszPath without a length.
    if (out.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    struct stat st;
    // An existing directory gives S_OK. A missing one is created with mode 0700 only when
    // CSIDL_FLAG_CREATE was passed. Otherwise S_FALSE is returned with out still filled in.
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
    if (csidl & CSIDL_FLAG_CREATE) {
        if (!MakeFolders(out, 0700)) return HRESULT_FROM_WIN32(PlatformWin32ErrorFromErrno(errno));
        return S_OK;
    }
    return S_FALSE;
}

FILETIME StatTime(const struct timespec& ts) { return TimespecToFileTime(ts); }

// Maps the statfs f_type value to the name that GetVolumeInformationA reports. Unlisted types give
// "unknown".
const char* FsTypeName(unsigned long type) {
    switch (type) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    case 0x6969: return "nfs";
    case 0x65735546: return "fuse";
    case 0x4D44: return "vfat";
    case 0x2FC12FC1: return "zfs";
    case 0x5346544E: return "ntfs";
    case 0x858458F6: return "ramfs";
    case 0x9FA0: return "proc";
    case 0x62656572: return "sysfs";
    case 0x01021997: return "9p";
    case 0xFF534D42: return "cifs";
    case 0x73717368: return "squashfs";
    default: return "unknown";
    }
}

}  // namespace

// ----- internal helpers -----

namespace platform_win32 {

std::string ToFsPath(const char* path) {
    // A null path becomes empty. Each backslash becomes '/', so "dir\\sub\\f.txt" is used as
    // "dir/sub/f.txt"; nothing else is rewritten.
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string ParentOf(const std::string& path) {
    // Trailing separators are ignored, and then repeated separators before the last component are
    // skipped. Examples: "/a//b/" gives "/a"; "a" and "" give "."; "/x", "//x" and "/" give "/".
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
    if (end == 0) return ".";
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void RegisterHandle(HandleObject* object) {
    // Must run before the handle reaches the caller, since until then LookupHandle rejects the
    // pointer.
    std::lock_guard<std::mutex> lock(g_handleMutex);
    LiveHandles().insert(object);
}

HandleObject* LookupHandle(const void* handle, HandleKind kind) {
    // Null and INVALID_HANDLE_VALUE are rejected without taking the lock. The pointer is treated
    // as an object only after its membership in the registry is confirmed, and a kind mismatch
    // still yields nullptr.
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    if (!LiveHandles().count(handle)) return nullptr;
    auto* object = static_cast<HandleObject*>(const_cast<void*>(handle));
    return object->kind == kind ? object : nullptr;
}

bool UnregisterHandle(HandleObject* object) {
    std::lock_guard<std::mutex> lock(g_handleMutex);
    // True only for the caller that actually removed the entry. Of two threads closing the same
    // handle, only one goes on to delete the object.
    return LiveHandles().erase(object) == 1;
}

DWORD AttributesOf(const struct stat& st) {
    // Links are tested first, which matters only for lstat results. A regular file is ARCHIVE,
    // plus READONLY when the owner write bit is clear. Devices, pipes and sockets are reported as
    // SYSTEM.
    if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_ARCHIVE | (st.st_mode & S_IWUSR ? 0 : FILE_ATTRIBUTE_READONLY);
    return FILE_ATTRIBUTE_SYSTEM;
}

// Wildcard match on characters of the ANSI code page: '*' any run, '?' exactly one character.
static bool MatchAt(const char* name, size_t ni, size_t nn, const char* pat, size_t pi, size_t pn) {
    // Recursive backtracking match. A run of '*' is collapsed into one, and a trailing '*' matches
    // the rest. Otherwise each split point from ni to the end of the name is tried, stepping by
    // AnsiCharLength. Example: for "a*c" on "abc", the remaining "c" is tried against "bc" and
    // then against "c", and succeeds on the second. Other characters compare byte for byte and are
    // case-sensitive.
    while (pi < pn) {
        char p = pat[pi];
        if (p == '*') {
            while (pi < pn && pat[pi] == '*') ++pi;
            if (pi == pn) return true;
            for (size_t k = ni; k <= nn; k += (k < nn ? AnsiCharLength(name, k, nn) : 1))
                if (MatchAt(name, k, nn, pat, pi, pn)) return true;
            return false;
        }
        if (ni >= nn) return false;
        if (p == '?') {
            ni += AnsiCharLength(name, ni, nn);
            ++pi;
            continue;
        }
        if (p != name[ni]) return false;
        ++ni;
        ++pi;
    }
    return ni == nn;
}

bool MatchPattern(const char* name, const char* pattern) {
    size_t nn = std::strlen(name), pn = std::strlen(pattern);
    // The fallbacks in practice: "x.*" fails on "x" directly, so it is retried without ".*" and
    // "x" matches. "*." on "readme" is retried as "*" because the name has no dot, while "*."
    // never matches "a.b".
    if (MatchAt(name, 0, nn, pattern, 0, pn)) return true;
    // Windows: "x.*" also matches "x"; "*." matches names without an extension.
    if (pn >= 2 && pattern[pn - 2] == '.' && pattern[pn - 1] == '*' && MatchAt(name, 0, nn, pattern, 0, pn - 2))
        return true;
    if (pn >= 2 && pattern[pn - 1] == '.' && !std::strchr(name, '.') && MatchAt(name, 0, nn, pattern, 0, pn - 1))
        return true;
    return false;
}

DWORD FindMatches(const char* pattern, std::vector<FindEntry>& out) {
    out.clear();
    // The last '/' splits folder from mask. "dir\\*.txt" gives folder "dir" and mask "*.txt"; "/x"
    // gives folder "/" and mask "x"; a bare "*.c" searches ".". A pattern ending in a separator
    // has an empty mask and finds nothing.
    std::string path = ToFsPath(pattern);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    if (mask.empty()) return ERROR_FILE_NOT_FOUND;
    // A missing or non-directory folder is ERROR_PATH_NOT_FOUND. A folder with no matches is
    // ERROR_FILE_NOT_FOUND instead.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        int err = errno;
        return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : PlatformWin32ErrorFromErrno(err);
    }
    bool wild = mask.find_first_of("*?") != std::string::npos;
    std::vector<std::string> names;
    // Without wildcards the mask names one entry directly and the folder is not listed. That entry
    // is returned only if fstatat finds it.
    if (!wild) {
        names.push_back(mask);
    } else {
        // fdopendir takes over the descriptor and closedir closes it. A duplicate is handed over
        // instead, so dfd stays open for the fstatat calls below.
        DIR* dir = fdopendir(dup(dfd));
        if (!dir) {
            int err = errno;
            close(dfd);
            return PlatformWin32ErrorFromErrno(err);
        }
        while (struct dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
        // "." sorts first, ".." second, and all other names follow in byte order, so the result
        // does not depend on readdir order.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            int ra = a == "." ? 0 : a == ".." ? 1 : 2, rb = b == "." ? 0 : b == ".." ? 1 : 2;
            if (ra != rb) return ra < rb;
            return a < b;
        });
    }
    for (const auto& n : names) {
        if (wild && !MatchPattern(n.c_str(), mask.c_str())) continue;
        // cFileName holds MAX_PATH characters, so longer names are skipped here; FillFindData
        // copies without a length check and relies on this. Entries that vanish before fstatat are
        // skipped too.
        if (n.size() >= MAX_PATH) continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW describes a link itself, so it is reported as a reparse point with
        // the link's own times and size.
        if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        FindEntry e;
        e.name = n;
        e.attributes = AttributesOf(st);
        e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        e.ctime = st.st_ctim;
        e.atime = st.st_atim;
        e.mtime = st.st_mtim;
        out.push_back(std::move(e));
    }
    close(dfd);
    return out.empty() ? ERROR_FILE_NOT_FOUND : 0;
}

}  // namespace platform_win32

// ----- the API -----

namespace {

void FillFindData(const FindEntry& e, WIN32_FIND_DATAA* data) {
    // The struct is zeroed first, so every field not set here, the alternate name included, is
    // empty. Example: a size of 0x100000005 becomes nFileSizeHigh 1 and nFileSizeLow 5.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = e.attributes;
    data->ftCreationTime = StatTime(e.ctime);
    data->ftLastAccessTime = StatTime(e.atime);
    data->ftLastWriteTime = StatTime(e.mtime);
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, e.name.c_str(), e.name.size() + 1);
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition, DWORD flagsAndAttributes) {
    int flags = O_CLOEXEC;
    // GENERIC_ALL asks for both directions. With neither read nor write bits, the file opens
    // read-only.
    bool wantRead = access & (GENERIC_READ | GENERIC_ALL | 0x1u);
    bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u);
    if (wantRead && wantWrite)
        flags |= O_RDWR;
    else if (wantWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_SYNC;
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;

    // The target is inspected before open. A directory opens only read-only and only with
    // FILE_FLAG_BACKUP_SEMANTICS. CREATE_NEW on an existing directory gives ERROR_FILE_EXISTS, and
    // other refusals give ERROR_ACCESS_DENIED. Writing to a read-only regular file is refused from
    // the mode bits rather than left to open, which can succeed for a privileged process.
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantWrite || disposition == CREATE_NEW) {
            SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    } else if (exists && wantWrite && ReadOnlyRegularFile(st) && disposition != CREATE_NEW) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // With FILE_ATTRIBUTE_READONLY the file is created without write permission. The descriptor
    // returned by this creating open can still write if write access was asked for.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = -1;
    bool existed = false;
    switch (disposition) {
    case CREATE_NEW:
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // The first O_EXCL attempt tells whether the file existed. Only on EEXIST is it reopened
        // without O_CREAT, truncated for CREATE_ALWAYS, with existed recorded for the last error
        // set below.
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        break;
    case OPEN_EXISTING: fd = open(path.c_str(), flags); break;
    case TRUNCATE_EXISTING:
        // Truncation needs write access, so a read-only request fails with ERROR_INVALID_PARAMETER
        // before the file is touched.
        if (!wantWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        fd = open(path.c_str(), flags | O_TRUNC);
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        SetLastErrorForPath(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    auto* object = new FileObject();
    object->fd = fd;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
        object->deleteOnClose = true;
        // FullPath resolves against the current directory now. The later unlink in CloseHandle
        // then hits the same file even after a change of directory.
        object->path = FullPath(path);
    }
    RegisterHandle(object);
    // These two dispositions report on success whether the file was already there. For the other
    // dispositions the last error is left unchanged.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return object;
}

DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
    // Follows the Win32 buffer convention. If the buffer is too small or null, nothing is copied
    // and the size needed, including the terminator, is returned. Otherwise the text is copied and
    // the length without the terminator is returned. Example: "/tmp/" with size 5 returns 6; with
    // size 6 it copies and returns 5.
    if (size < text.size() + 1 || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

extern "C" {

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // All matches are collected up front into the object. FindNextFileA only walks this list, so
    // later changes in the folder are not seen.
    auto* object = new FindObject();
    DWORD err = FindMatches(lpFileName, object->entries);
    if (err) {
        delete object;
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    // entries is non-empty here, because FindMatches returns ERROR_FILE_NOT_FOUND for an empty
    // result. next then points at the second entry.
    FillFindData(object->entries[0], lpFindFileData);
    object->next = 1;
    RegisterHandle(object);
    return object;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto* object = static_cast<FindObject*>(LookupHandle(hFindFile, HandleKind::Find));
    if (!object || !lpFindFileData) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillFindData(object->entries[object->next++], lpFindFileData);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // Only handles from FindFirstFileA pass the kind check. A file handle fails with
    // ERROR_INVALID_HANDLE.
    auto* object = static_cast<FindObject*>(LookupHandle(hFindFile, HandleKind::Find));
    if (!object || !UnregisterHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete object;
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    // An empty name gives ERROR_FILE_NOT_FOUND and a null one ERROR_INVALID_PARAMETER.
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = ToFsPath(lpFileName);
    struct stat st;
    // lstat reports a symbolic link itself, as FILE_ATTRIBUTE_REPARSE_POINT, rather than its
    // target.
    if (lstat(path.c_str(), &st) != 0) {
        SetLastErrorForPath(errno, path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ToFsPath(lpFileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return SetErrno(errno, path);
    // Only regular files carry a changeable attribute; for anything else the call succeeds without
    // changes. All attributes except FILE_ATTRIBUTE_READONLY are ignored.
    if (!S_ISREG(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    // Only the owner write bit changes: 0644 with READONLY becomes 0444, and 0444 without it
    // becomes 0644. chmod is skipped when the mode would not change.
    mode_t wanted = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (wanted != mode && chmod(path.c_str(), wanted) != 0) return SetErrno(errno, path);
    return TRUE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyPaths(ToFsPath(lpExistingFileName), ToFsPath(lpNewFileName), bFailIfExists != FALSE) ? TRUE : FALSE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string src = ToFsPath(lpExistingFileName), dst = ToFsPath(lpNewFileName);
    struct stat sst;
    // lstat is used so that a symbolic link is moved itself rather than its target.
    if (lstat(src.c_str(), &sst) != 0) return SetErrno(errno, src);
    bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
    // With replacement, a directory may neither replace nor be replaced by an existing entry
    // unless both names refer to the same file. Such requests fail up front with
    // ERROR_ACCESS_DENIED.
    if (replace) {
        struct stat dst_st;
        if (lstat(dst.c_str(), &dst_st) == 0 && (S_ISDIR(dst_st.st_mode) || S_ISDIR(sst.st_mode))) {
            if (!SameFile(sst, dst_st)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move must not overwrite, so RenameNoReplace is used. A
    // plain rename replaces atomically.
    int r = replace ? rename(src.c_str(), dst.c_str()) : RenameNoReplace(src.c_str(), dst.c_str());
    if (r == 0) return TRUE;
    int err = errno;
    // EEXIST comes from the no-replace path, and ENOTEMPTY from renaming a directory onto a
    // non-empty one. Both become ERROR_ALREADY_EXISTS.
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // EXDEV means the two names are on different file systems. Only then, and only for regular
    // files with MOVEFILE_COPY_ALLOWED, is the move done as copy plus delete.
    if (err != EXDEV) return SetErrno(err, dst);
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    struct stat dst_st;
    // The target is checked again because the rename above failed with EXDEV without saying
    // whether the target exists.
    if (!replace && lstat(dst.c_str(), &dst_st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!CopyPaths(src, dst, !replace)) return FALSE;
    // If the source cannot be removed, the new copy is deleted so the file does not end up in both
    // places. The error then names the source.
    if (unlink(src.c_str()) != 0) {
        err = errno;
        unlink(dst.c_str());
        return SetErrno(err, src);
    }
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    // MoveFileA may cross file systems by copying, but never replaces an existing target.
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ToFsPath(lpFileName);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return SetErrno(errno, path);
    // Directories and read-only files are refused with ERROR_ACCESS_DENIED. lstat and unlink act
    // on a symbolic link itself, never on its target.
    if (S_ISDIR(st.st_mode) || ReadOnlyRegularFile(st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) return SetErrno(errno, path);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ToFsPath(lpPathName);
    // The 0777 mode is reduced by the process umask. ENOENT means a missing parent and maps to
    // ERROR_PATH_NOT_FOUND; intermediate folders are not created.
    if (mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (errno == ENOENT) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        return SetErrno(errno, path);
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ToFsPath(lpPathName);
    if (rmdir(path.c_str()) != 0) {
        // rmdir gives ENOTDIR both when the path is a file and when a parent component is not a
        // directory. lstat tells them apart: ERROR_DIRECTORY if the path exists,
        // ERROR_PATH_NOT_FOUND otherwise.
        if (errno == ENOTDIR) {
            struct stat st;
            SetLastError(lstat(path.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        // POSIX lets rmdir report a non-empty directory as either EEXIST or ENOTEMPTY, so both are
        // translated as ENOTEMPTY.
        if (errno == EEXIST) errno = ENOTEMPTY;
        return SetErrno(errno, path);
    }
    return TRUE;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    // TMPDIR is used only when it is absolute and an existing directory. A slash is always
    // appended, so the default result is "/tmp/".
    std::string dir = "/tmp";
    const char* env = getenv("TMPDIR");
    struct stat st;
    if (env && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
    if (dir.back() != '/') dir += '/';
    return CopyOut(dir, nBufferLength, lpBuffer);
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = ToFsPath(lpPathName);
    // An empty folder leaves the name relative to the current directory.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // At most three prefix characters are used. Backslashes are converted first, so either
    // separator in the prefix is rejected with ERROR_INVALID_NAME.
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    if (prefix.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    char unique[16];
    // A nonzero uUnique only builds a name from its low 16 bits as four hex digits. No file is
    // created and existence is not checked. Example: folder "d", prefix "ab" and 0x12345 give
    // "d/ab2345.tmp", and 0x12345 is returned unchanged.
    if (uUnique != 0) {
        snprintf(unique, sizeof unique, "%04X", uUnique & 0xFFFFu);
        std::string name = folder + prefix + unique + ".tmp";
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t value = 0;
        // A zero is drawn again, because a return of 0 means failure to callers. The nonzero value
        // is formatted as eight hex digits.
        while (value == 0) {
            if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
                SetLastError(PlatformWin32ErrorFromErrno(errno));
                return 0;
            }
        }
        snprintf(unique, sizeof unique, "%08X", value);
        std::string name = folder + prefix + unique + ".tmp";
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // O_EXCL creates the file atomically, so the name is reserved for the caller, and
        // O_NOFOLLOW refuses to open through a symbolic link at that name. The empty file stays
        // behind and its random value is returned.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return value;
        }
        // A name collision draws a new value, up to 100 attempts in total, after which the call
        // fails with ERROR_FILE_EXISTS.
        if (errno == EEXIST) continue;
        if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_DIRECTORY);
            return 0;
        }
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string full = FullPath(ToFsPath(lpFileName));
    DWORD r = CopyOut(full, nBufferLength, lpBuffer);
    // r equals the length only when the text was copied, so lpFilePart is set only then. It points
    // just past the last '/', as at "b" in "/a/b", and is null when the path ends in '/',
    // including "/".
    if (r == full.size() && lpFilePart) {
        size_t slash = full.rfind('/');
        *lpFilePart = (full.back() == '/') ? nullptr : lpBuffer + slash + 1;
    }
    return r;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string cwd = CurrentDirectory();
    // CurrentDirectory signals failure with an empty string and leaves getcwd's errno for
    // translation.
    if (cwd.empty()) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return 0;
    }
    return CopyOut(cwd, nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ToFsPath(lpPathName);
    if (chdir(path.c_str()) != 0) return SetErrno(errno, path);
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    // A null root means "/" and an empty string means the current directory. The path must name an
    // existing directory, otherwise the result is ERROR_DIRECTORY.
    std::string path = lpRootPathName ? ToFsPath(lpRootPathName) : std::string("/");
    if (path.empty()) path = ".";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return SetErrno(errno, path);
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return SetErrno(errno, path);
    const char* fsName = FsTypeName(static_cast<unsigned long>(fs.f_type));
    if (lpVolumeNameBuffer) {
        // The volume name is always empty, so a one-character buffer is enough.
        if (nVolumeNameSize < 1) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        lpVolumeNameBuffer[0] = '\0';
    }
    if (lpFileSystemNameBuffer) {
        if (nFileSystemNameSize < std::strlen(fsName) + 1) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        std::strcpy(lpFileSystemNameBuffer, fsName);
    }
    // The serial combines the device number with the file system id. The major number is shifted
    // left 20 and XORed with the minor number and the low bits of f_fsid. For example, major 8 and
    // minor 1 give 0x800001 before the f_fsid XOR.
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = (static_cast<DWORD>(major(st.st_dev)) << 20) ^ static_cast<DWORD>(minor(st.st_dev)) ^
                                static_cast<DWORD>(static_cast<uint64_t>(fs.f_fsid.__val[0]));
    if (lpMaximumComponentLength) {
        // pathconf gives the longest name component. 255 is used when it reports no limit or
        // fails.
        long max = pathconf(path.c_str(), _PC_NAME_MAX);
        *lpMaximumComponentLength = max > 0 ? static_cast<DWORD>(max) : 255;
    }
    // The same fixed flag set is reported for every file system type.
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_SUPPORTS_HARD_LINKS;
    return TRUE;
}

DWORD GetCompressedFileSizeA(LPCSTR lpFileName, LPDWORD lpFileSizeHigh) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_SIZE;
    }
    std::string path = ToFsPath(lpFileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastErrorForPath(errno, path);
        return INVALID_FILE_SIZE;
    }
    // Reports st_size, following symbolic links, and counts directories as 0. No compressed or
    // allocated size is computed.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    DWORD low = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // A size whose low half equals INVALID_FILE_SIZE, such as 0xFFFFFFFF, looks like failure. The
    // last error is cleared to ERROR_SUCCESS so callers can tell the two apart.
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // An empty name gives ERROR_PATH_NOT_FOUND. Share mode, security attributes and template
    // handle are accepted but not used.
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenFile(ToFsPath(lpFileName), dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL CloseHandle(HANDLE hObject) {
    // Only file handles are closed here; find handles go through FindClose. The object leaves the
    // registry before its descriptor is closed, so no other call can look it up mid-close.
    auto* object = static_cast<FileObject*>(LookupHandle(hObject, HandleKind::File));
    if (!object || !UnregisterHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int r = close(object->fd);
    int err = errno;
    if (object->deleteOnClose) unlink(object->path.c_str());
    delete object;
    // EINTR from close counts as success, since on Linux the descriptor is released either way.
    if (r != 0 && err != EINTR) {
        SetLastError(PlatformWin32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

// The file position an OVERLAPPED names (0 without one).
static off_t OverlappedOffset(const OVERLAPPED* overlapped) {
    if (!overlapped) return 0;
    // Offset holds the low 32 bits and OffsetHigh the high ones. For example, OffsetHigh 1 and
    // Offset 0x10 give 0x100000010.
    return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // With an OVERLAPPED, pread reads at the given offset and leaves the file position unchanged;
    // the call still completes synchronously. Without one, read advances the position.
    const off_t offset = OverlappedOffset(lpOverlapped);
    size_t done = 0;
    char* p = static_cast<char*>(lpBuffer);
    // Loops until the full count is read or read returns 0 at end of file, so a short count means
    // end of file. On error, the bytes already read are still reported.
    while (done < nNumberOfBytesToRead) {
        ssize_t r = lpOverlapped ? pread(f->fd, p + done, nNumberOfBytesToRead - done, offset + static_cast<off_t>(done))
                                 : read(f->fd, p + done, nNumberOfBytesToRead - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // The descriptor is registered and therefore open, so EBADF here means it lacks read
            // access. This is reported as ERROR_ACCESS_DENIED.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : PlatformWin32ErrorFromErrno(errno));
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
            return FALSE;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const off_t offset = OverlappedOffset(lpOverlapped);
    size_t done = 0;
    const char* p = static_cast<const char*>(lpBuffer);
    // Writes until every byte is accepted, retrying after signals. With an OVERLAPPED, pwrite
    // writes at the given offset. EBADF means the descriptor was opened without write access.
    while (done < nNumberOfBytesToWrite) {
        ssize_t r = lpOverlapped
                        ? pwrite(f->fd, p + done, nNumberOfBytesToWrite - done, offset + static_cast<off_t>(done))
                        : write(f->fd, p + done, nNumberOfBytesToWrite - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : PlatformWin32ErrorFromErrno(errno));
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
            return FALSE;
        }
        done += static_cast<size_t>(r);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    struct timespec times[2];
    // A null or all-zero FILETIME leaves that time unchanged through UTIME_OMIT. The creation time
    // parameter is ignored.
    auto fill = [](const FILETIME* ft, struct timespec& ts) {
        if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0)) {
            ts.tv_sec = 0;
            ts.tv_nsec = UTIME_OMIT;
        } else {
            ts = FileTimeToTimespec(*ft);
        }
    };
    fill(lpLastAccessTime, times[0]);
    fill(lpLastWriteTime, times[1]);
    if (futimens(f->fd, times) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    // st_ctim, the status change time, is what gets reported as the creation time.
    if (lpCreationTime) *lpCreationTime = StatTime(st.st_ctim);
    if (lpLastAccessTime) *lpLastAccessTime = StatTime(st.st_atim);
    if (lpLastWriteTime) *lpLastWriteTime = StatTime(st.st_mtim);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    // Directories report size 0, as in FindMatches and GetCompressedFileSizeA.
    lpFileSize->QuadPart = S_ISDIR(st.st_mode) ? 0 : static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    // Example: a size of 0x100000005 gives high 1 and a return value of 5. The last error is
    // cleared when the low half equals INVALID_FILE_SIZE, as in GetCompressedFileSizeA.
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    // Any move method other than the three known ones gives ERROR_INVALID_PARAMETER.
    int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                                     : dwMoveMethod == FILE_END   ? SEEK_END
                                                                                  : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t r = lseek(f->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    if (r < 0) {
        // lseek gives EINVAL when the resulting position would be negative. This is reported as
        // ERROR_NEGATIVE_SEEK.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = r;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER distance, result;
    // With a high part, the two 32-bit halves form one signed 64-bit distance: high -1 and low
    // 0xFFFFFFF0 give -16. Without one, the LONG is sign-extended, so the distance stays within
    // -2^31 to 2^31-1.
    if (lpDistanceToMoveHigh)
        distance.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<uint32_t>(lDistanceToMove));
    else
        distance.QuadPart = lDistanceToMove;
    if (!SetFilePointerEx(hFile, distance, &result, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    // The new position is split back into the high pointer. Without a high pointer, a position
    // above 0x7FFFFFFF cannot be returned and the call reports ERROR_INVALID_PARAMETER.
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(result.QuadPart) >> 32);
    } else if (result.QuadPart > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(result.QuadPart) & 0xFFFFFFFFu);
    // A position whose low half is INVALID_SET_FILE_POINTER clears the last error, so callers can
    // tell it from failure.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetEndOfFile(HANDLE hFile) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    // The file is cut or extended to the current position, as moved by SetFilePointer or by reads
    // and writes. EBADF or EINVAL means the file is not writable or not a regular file, and both
    // give ERROR_ACCESS_DENIED.
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        SetLastError(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    FileObject* f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (fsync(f->fd) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID, DWORD, LPDWORD lpBytesReturned,
                     LPOVERLAPPED) {
    // The handle is validated first, so a bad one gives ERROR_INVALID_HANDLE. Every valid request
    // then fails: compression requests with ERROR_NOT_SUPPORTED, all others with
    // ERROR_INVALID_FUNCTION.
    if (lpBytesReturned) *lpBytesReturned = 0;
    if (!FileFromHandle(hDevice)) return FALSE;
    SetLastError(dwIoControlCode == FSCTL_SET_COMPRESSION || dwIoControlCode == FSCTL_GET_COMPRESSION
                     ? ERROR_NOT_SUPPORTED
                     : ERROR_INVALID_FUNCTION);
    return FALSE;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
    // pszPath must hold MAX_PATH characters, and FolderPath keeps the path shorter than that.
    // S_FALSE, for a missing folder that was not created, still copies the path; failures leave an
    // empty string.
    if (!pszPath) return E_INVALIDARG;
    std::string path;
    HRESULT hr = FolderPath(csidl, path);
    if (FAILED(hr)) {
        pszPath[0] = '\0';
        return hr;
    }
    std::memcpy(pszPath, path.c_str(), path.size() + 1);
    return hr;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    std::string path;
    HRESULT hr = FolderPath(csidl, path);
    if (FAILED(hr)) {
        pszPath[0] = L'\0';
        return hr;
    }
    // File names are bytes: decode them as UTF-8 (the file system's usual encoding).
    std::wstring w = Utf8ToWide(path);
    // The limit is checked again after decoding, because the length in wide characters differs
    // from the byte length. For example, a two-byte UTF-8 character becomes one wchar_t.
    if (w.size() >= MAX_PATH) {
        pszPath[0] = L'\0';
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(pszPath, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return hr;
}

}  // extern "C"
