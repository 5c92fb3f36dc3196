// Files and folders by name: attributes, copying, moving, deleting, creating and removing
// folders, sizes on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace {

// Copies an open file's content into another; false with errno set.
bool CopyContent(int in, int out) {
    // Content is copied in 64 KiB chunks.
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        size_t done = 0;
        // write may accept less than asked, so each chunk is written until all of it is out.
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
    // The copy carries the content, the permission bits and the access and modification times.
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return SetErrno(errno, src);
    struct stat sst;
    if (fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        // A folder as source is reported as access denied.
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
        // Copying a file onto itself, e.g. through a hard link, is refused before O_TRUNC could
        // empty the source.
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
    // O_EXCL with failIfExists also catches a file created between the stat and this open.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    // The mode applies only on creation; the fchmod below sets it on a file that already existed
    // too.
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
    // errno is saved before fchmod, futimens and close can overwrite it.
    int err = errno;
    if (ok) {
        // Failures to copy the mode or the times do not fail the copy.
        fchmod(out, sst.st_mode & 07777);
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        futimens(out, times);
    }
    // A close error on the destination fails an otherwise successful copy, since it can carry
    // delayed write errors.
    if (close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(in);
    if (!ok) {
        // The destination is removed only when this copy created it.
        if (!existed) unlink(dst.c_str());
        return SetErrno(err, dst);
    }
    return true;
}

// Renames without replacing an existing target; errno set on failure.
int RenameNoReplace(const char* src, const char* dst) {
    if (renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the call or flag is unsupported here; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE.
    struct stat st;
    // lstat counts a dangling symbolic link as an existing target.
    if (lstat(dst, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(src, dst);
}

}  // namespace

extern "C" {

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        // A null name is an invalid parameter, an empty one a file that is not found.
        SetLastError(lpFileName ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = ToFsPath(lpFileName);
    struct stat st;
    // lstat makes a symbolic link report its own attributes, not its target's.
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
    // Only regular files change; anything else reports success untouched.
    if (!S_ISREG(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    // Only the owner write bit is toggled, e.g. 0644 with READONLY becomes 0444 and 0444 without
    // it 0644; other attributes are ignored.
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
    // lstat lets a symbolic link be moved itself rather than its target.
    if (lstat(src.c_str(), &sst) != 0) return SetErrno(errno, src);
    bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
    if (replace) {
        struct stat dst_st;
        // When replacing, a folder on either side may only be renamed onto itself; otherwise
        // rename could replace an empty folder.
        if (lstat(dst.c_str(), &dst_st) == 0 && (S_ISDIR(dst_st.st_mode) || S_ISDIR(sst.st_mode))) {
            if (!SameFile(sst, dst_st)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        }
    }
    int r = replace ? rename(src.c_str(), dst.c_str()) : RenameNoReplace(src.c_str(), dst.c_str());
    if (r == 0) return TRUE;
    int err = errno;
    // EEXIST comes from RenameNoReplace, ENOTEMPTY from rename onto a non-empty folder; both mean
    // the target exists.
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (err != EXDEV) return SetErrno(err, dst);
    // Across devices only regular files are moved, and only with MOVEFILE_COPY_ALLOWED, by copying
    // and then removing the source.
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    struct stat dst_st;
    if (!replace && lstat(dst.c_str(), &dst_st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!CopyPaths(src, dst, !replace)) return FALSE;
    // When the source cannot be removed, the copy is deleted again and the source's error is
    // reported.
    if (unlink(src.c_str()) != 0) {
        err = errno;
        unlink(dst.c_str());
        return SetErrno(err, src);
    }
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    // Moving across devices is allowed, but an existing target is never replaced.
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
    // Folders and read-only files are refused, since unlink itself would remove a read-only file.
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
    // The folder's mode is 0777 reduced by the umask.
    if (mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // ENOENT means a folder on the way is missing.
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
        if (errno == ENOTDIR) {
            struct stat st;
            // The path exists but is no folder (ERROR_DIRECTORY), or a component is missing
            // (ERROR_PATH_NOT_FOUND).
            SetLastError(lstat(path.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        // EEXIST and ENOTEMPTY both mean a non-empty folder; they are reported the same way.
        if (errno == EEXIST) errno = ENOTEMPTY;
        return SetErrno(errno, path);
    }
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
    // The logical size st_size is returned, not the allocated blocks; a folder reports 0.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    DWORD low = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // Success is set so a low word equal to INVALID_FILE_SIZE can be told from a failure.
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

}  // extern "C"
