// Searching folders: wildcard patterns, the matches of a pattern, FindFirstFileA and its kin.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace platform_win32 {

FindHandleTable& FindHandles() {
    static auto* table = new FindHandleTable(0x78000001u, ERROR_INVALID_HANDLE);  // never destroyed: usable at exit
    return *table;
}

// The stat comes from fstatat without following links, so a link is reported as a reparse point,
// not as its target. Devices, pipes and sockets count as system files. A regular file is read-only
// when its owner write bit is clear.
DWORD AttributesOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_ARCHIVE | (st.st_mode & S_IWUSR ? 0 : FILE_ATTRIBUTE_READONLY);
    return FILE_ATTRIBUTE_SYSTEM;
}

// Wildcard match on characters of the ANSI code page: '*' any run, '?' exactly one character.

namespace {
// Recursive. ni..nn is the rest of the name and pi..pn the rest of the pattern. Literal pattern
// bytes are compared exactly, with case. '?' consumes one whole ANSI character.
bool MatchAt(const char* name, size_t ni, size_t nn, const char* pat, size_t pi, size_t pn) {
    while (pi < pn) {
        char p = pat[pi];
        if (p == '*') {
            while (pi < pn && pat[pi] == '*') ++pi;
            if (pi == pn) return true;
            // Tries the rest of the pattern at every character boundary of the name, the end
            // included.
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
}  // namespace

// "x.*" first fails on "x", then matches once ".*" is stripped. "*." matches "readme" through the
// pattern "*", but rejects "a.b" because it contains a dot.
bool MatchPattern(const char* name, const char* pattern) {
    size_t nn = std::strlen(name), pn = std::strlen(pattern);
    if (MatchAt(name, 0, nn, pattern, 0, pn)) return true;
    // Windows: "x.*" also matches "x"; "*." matches names without an extension.
    if (pn >= 2 && pattern[pn - 2] == '.' && pattern[pn - 1] == '*' && MatchAt(name, 0, nn, pattern, 0, pn - 2))
        return true;
    if (pn >= 2 && pattern[pn - 1] == '.' && !std::strchr(name, '.') && MatchAt(name, 0, nn, pattern, 0, pn - 1))
        return true;
    return false;
}

// The pattern splits at its last '/'. A bare mask searches ".", and "/name" searches "/". An empty
// mask, from a pattern ending in '/', finds nothing. A mask without wildcards is looked up as that
// exact name. A wildcard listing is sorted with "." and ".." first, then by bytes.
DWORD FindMatches(const char* pattern, std::vector<FindEntry>& out) {
    out.clear();
    std::string path = ToFsPath(pattern);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    if (mask.empty()) return ERROR_FILE_NOT_FOUND;
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        int err = errno;
        return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : PlatformWin32ErrorFromErrno(err);
    }
    bool wild = mask.find_first_of("*?") != std::string::npos;
    std::vector<std::string> names;
    if (!wild) {
        names.push_back(mask);
    } else {
        // dup is needed because closedir closes its descriptor, while dfd is still needed for
        // fstatat.
        DIR* dir = fdopendir(dup(dfd));
        if (!dir) {
            int err = errno;
            close(dfd);
            return PlatformWin32ErrorFromErrno(err);
        }
        while (struct dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            int ra = a == "." ? 0 : a == ".." ? 1 : 2, rb = b == "." ? 0 : b == ".." ? 1 : 2;
            if (ra != rb) return ra < rb;
            return a < b;
        });
    }
    for (const auto& n : names) {
        if (wild && !MatchPattern(n.c_str(), mask.c_str())) continue;
        // cFileName holds MAX_PATH bytes with its terminator, so longer names are left out.
        // Entries that vanish before fstatat are skipped too.
        if (n.size() >= MAX_PATH) continue;
        struct stat st;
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

using namespace platform_win32;

namespace {

// The name fits because FindMatches drops names of MAX_PATH bytes or more. The size is split into
// two 32-bit halves: 5 GiB (0x140000000) gives a high part of 1 and a low part of 0x40000000.
void FillFindData(const FindEntry& e, WIN32_FIND_DATAA* data) {
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = e.attributes;
    data->ftCreationTime = TimespecToFileTime(e.ctime);
    data->ftLastAccessTime = TimespecToFileTime(e.atime);
    data->ftLastWriteTime = TimespecToFileTime(e.mtime);
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, e.name.c_str(), e.name.size() + 1);
}

}  // namespace

extern "C" {

// The whole listing is taken at once. Later changes to the folder are not seen by this handle.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FindObject>();
    DWORD err = FindMatches(lpFileName, object->entries);
    if (err) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    FillFindData(object->entries[0], lpFindFileData);
    object->next = 1;
    return FindHandles().Open(std::move(object));
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    std::shared_ptr<FindObject> object = FindHandles().Get(hFindFile);
    if (!object) return FALSE;
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // entries[0] was returned by FindFirstFileA, so next starts at 1. Once it reaches the end,
    // ERROR_NO_MORE_FILES is reported.
    FillFindData(object->entries[object->next++], lpFindFileData);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) { return FindHandles().Close(hFindFile) ? TRUE : FALSE; }

}  // extern "C"
