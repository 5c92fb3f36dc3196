// Well-known folders of the user (SHGetFolderPath): the XDG data folder and the home folder.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace {

// Creates each missing prefix that ends before a '/', and then the whole path. For "/a/b" the
// prefixes are "/a" and "/a/b". EEXIST is accepted in case another process made the folder first.
// A prefix that exists but is not a folder fails with ENOTDIR.
bool MakeFolders(const std::string& path, mode_t mode) {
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

// HOME is used only when it is absolute. Otherwise the password entry's home is used, and "/" when
// neither is available.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw, *result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string DataHomeFolder() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home = HomeFolder();
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    // With home "/" the result is "/.local/share", not "//.local/share".
    return (home == "/" ? std::string() : home) + "/.local/share";
}

// The flag bits are removed before the folder is chosen. All three application-data folders map to
// the same data folder, and CSIDL_PERSONAL maps to home. A missing folder without
// CSIDL_FLAG_CREATE gives S_FALSE, which FAILED does not catch, so callers still receive the path.
HRESULT FolderPath(int csidl, std::string& out) {
    int folder = csidl & ~CSIDL_FLAG_MASK;
    switch (folder) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: out = DataHomeFolder(); break;
    case CSIDL_PERSONAL: out = HomeFolder(); break;
    default: return E_INVALIDARG;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    struct stat st;
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
    if (csidl & CSIDL_FLAG_CREATE) {
        if (!MakeFolders(out, 0700)) return HRESULT_FROM_WIN32(PlatformWin32ErrorFromErrno(errno));
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace

extern "C" {

// The path is written with no size check beyond FolderPath's limit of MAX_PATH - 1 bytes.
HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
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
    // The wide count can differ from the byte count, so the length is checked again after
    // decoding.
    if (w.size() >= MAX_PATH) {
        pszPath[0] = L'\0';
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(pszPath, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return hr;
}

}  // extern "C"
