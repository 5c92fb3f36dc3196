// The temporary folder and temporary file names (created exclusively, mode 0600).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

using namespace platform_win32;

extern "C" {

// Uses TMPDIR only when it is an absolute path naming an existing folder, otherwise /tmp; the
// result always ends in a slash before CopyOut fills the caller's buffer.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string dir = "/tmp";
    const char* env = getenv("TMPDIR");
    struct stat st;
    if (env && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
    if (dir.back() != '/') dir += '/';
    return CopyOut(dir, nBufferLength, lpBuffer);
}

// With a nonzero uUnique the name is only built, never created, from its low 16 bits as four hex
// digits, so 0x12345 gives prefix + 2345.tmp yet returns 0x12345; with zero, random names are
// tried until one is created.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = ToFsPath(lpPathName);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Only the first three prefix characters are kept; a slash among them would move the name out
    // of the folder, so it is refused.
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
    if (prefix.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    char unique[16];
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
        // A zero draw is redrawn because 0 is the failure return.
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
        // O_EXCL fails on an existing name and O_NOFOLLOW on a symbolic link, so success means
        // this call made the empty file, which is closed and left on disk.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return value;
        }
        // A clash draws a new name, for at most 100 tries.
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

}  // extern "C"
