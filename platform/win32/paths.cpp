// Paths: the file system's form of a path, the parent folder, full paths, the current folder, and small helpers of
// the file functions (errors met on a path, returning text into a caller's buffer).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace platform_win32 {

std::string ToFsPath(const char* path) {
    // '/' is the only separator: a backslash is a character of a name and stays as it is.
    return path ? path : "";
}

// Works on the text only. Trailing separators are dropped, then the last name and the separators
// before it. So "/a/b//" gives "/a", "a//b" gives "a", "/a" and "/" give "/", and "a" or "" give
// ".".
std::string ParentOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
    if (end == 0) return ".";
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Records err as the last error for path and always returns false, so callers can write return
// SetErrno(errno, path).
bool SetErrno(int err, const std::string& path) {
    SetLastErrorForPath(err, path);
    return false;
}

bool ReadOnlyRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from PATH_MAX
// until the path fits. Any other failure returns the empty string and leaves errno for
// GetCurrentDirectoryA to report.
std::string CurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// Lexical only, and links are not followed. Empty names and "." are dropped, and ".." removes the
// previous name (or nothing at the root). With the current folder "/home/u", "../x/./y/" becomes
// "/home/x/y/". The trailing separator is kept unless every name cancels out, which gives "/".
std::string FullPath(const std::string& fsPath) {
    std::string path = fsPath;
    if (path.empty() || path[0] != '/') {
        std::string cwd = CurrentDirectory();
        path = cwd + "/" + path;
    }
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
    if (out.empty()) return "/";
    if (trailing) out += "/";
    return out;
}

// When the buffer is null or lacks room for the terminator, nothing is written and the needed size
// with the terminator is returned. Otherwise the text is copied and its length without the
// terminator is returned. For "/tmp", size 4 returns 5 and size 5 copies and returns 4.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
    if (size < text.size() + 1 || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace platform_win32

using namespace platform_win32;

extern "C" {

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string full = FullPath(ToFsPath(lpFileName));
    DWORD r = CopyOut(full, nBufferLength, lpBuffer);
    // r equals the length only after a copy, so lpFilePart is set only then. It points just past
    // the last '/' in the caller's buffer, or is null when the path ends in '/'.
    if (r == full.size() && lpFilePart) {
        size_t slash = full.rfind('/');
        *lpFilePart = (full.back() == '/') ? nullptr : lpBuffer + slash + 1;
    }
    return r;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string cwd = CurrentDirectory();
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

}  // extern "C"
