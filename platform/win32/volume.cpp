// Volume information of the file system that holds a path.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal.h"

using namespace platform_win32;

namespace {

// Maps statfs f_type magic numbers to short names; any value not listed gives "unknown".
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

extern "C" {

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    // A null root means "/", and a path that converts to empty means the current directory.
    std::string path = lpRootPathName ? ToFsPath(lpRootPathName) : std::string("/");
    if (path.empty()) path = ".";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return SetErrno(errno, path);
    // The path must name a directory, not a file inside the volume.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return SetErrno(errno, path);
    const char* fsName = FsTypeName(static_cast<unsigned long>(fs.f_type));
    // The volume name is always returned empty, so the buffer only needs room for the terminator.
    if (lpVolumeNameBuffer) {
        if (nVolumeNameSize < 1) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        lpVolumeNameBuffer[0] = '\0';
    }
    if (lpFileSystemNameBuffer) {
        // The buffer must hold the type name plus its terminator, or nothing is written.
        if (nFileSystemNameSize < std::strlen(fsName) + 1) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        std::strcpy(lpFileSystemNameBuffer, fsName);
    }
    // Built from the device's major and minor numbers and the first fsid word, so paths on the
    // same file system report the same serial.
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = (static_cast<DWORD>(major(st.st_dev)) << 20) ^ static_cast<DWORD>(minor(st.st_dev)) ^
                                static_cast<DWORD>(static_cast<uint64_t>(fs.f_fsid.__val[0]));
    if (lpMaximumComponentLength) {
        // Falls back to 255 when pathconf reports no limit or fails.
        long max = pathconf(path.c_str(), _PC_NAME_MAX);
        *lpMaximumComponentLength = max > 0 ? static_cast<DWORD>(max) : 255;
    }
    // These flags are reported for every file system type.
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_SUPPORTS_HARD_LINKS;
    return TRUE;
}

}  // extern "C"
