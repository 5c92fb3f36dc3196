// File handles: opening, reading and writing, times, sizes and positions of open files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"

using namespace platform_win32;

namespace {

// An open file behind a HANDLE, held by shared_ptr so the table and any call in progress share it;
// the destructor closes it if CloseHandle did not.
struct FileObject {
    // -1 marks the object as closed, so a second Close or the destructor after CloseHandle does
    // nothing.
    int fd = -1;
    bool deleteOnClose = false;
    std::string path;  // absolute, for FILE_FLAG_DELETE_ON_CLOSE

    // Closes the descriptor (and deletes the file when asked to); 0 or the errno of close.
    int Close() {
        // Returning here before the unlink means the delete-on-close happens at most once.
        if (fd < 0) return 0;
        int r = close(fd);
        // errno is captured before unlink runs, because unlink may overwrite it.
        int err = r != 0 ? errno : 0;
        // Cleared even when close failed, so the descriptor is never closed twice.
        fd = -1;
        // The stored absolute path makes the delete independent of the current folder at close
        // time; a failing unlink is not reported.
        if (deleteOnClose) unlink(path.c_str());
        return err;
    }
    ~FileObject() { Close(); }
};

using FileHandleTable = platform_internal::HandleTable<FileObject, HANDLE>;

// The table is created once, on first use.
FileHandleTable& FileHandles() {
    static auto* table = new FileHandleTable(0x70000001u, ERROR_INVALID_HANDLE);  // never destroyed: usable at exit
    return *table;
}

// The open file behind a handle; null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h) { return FileHandles().Get(h); }

// Maps CreateFile's access, disposition and flags onto open(2) and registers the descriptor as a
// handle; on failure it returns INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition, DWORD flagsAndAttributes) {
    int flags = O_CLOEXEC;
    bool wantRead = access & (GENERIC_READ | GENERIC_ALL | 0x1u);
    bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u);
    // Access with neither read nor write bits falls through to O_RDONLY, e.g. an access mask of 0.
    if (wantRead && wantWrite)
        flags |= O_RDWR;
    else if (wantWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_SYNC;
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;

    struct stat st;
    // stat follows symbolic links; the directory and read-only checks below run before any open is
    // tried.
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        // A folder opens only read-only and only with FILE_FLAG_BACKUP_SEMANTICS; CREATE_NEW on an
        // existing folder reports ERROR_FILE_EXISTS rather than access denied.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantWrite || disposition == CREATE_NEW) {
            SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // The flags are replaced outright, so O_SYNC and O_NOFOLLOW set above do not apply to
        // folders.
        flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    } else if (exists && wantWrite && ReadOnlyRegularFile(st) && disposition != CREATE_NEW) {
        // Writing to an existing read-only file is refused up front; CREATE_NEW is left to its
        // O_EXCL open, which reports the file as existing.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The mode only matters when open creates the file, and the process umask still applies to it.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = -1;
    bool existed = false;
    switch (disposition) {
    case CREATE_NEW:
        // O_EXCL makes the existence test and the creation one atomic step.
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Create-or-open in two steps: the O_EXCL attempt tells whether the file was new, and when
        // it existed the second open drops O_CREAT and truncates only for CREATE_ALWAYS.
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        break;
    case OPEN_EXISTING: fd = open(path.c_str(), flags); break;
    case TRUNCATE_EXISTING:
        // Truncation requires write access.
        if (!wantWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        fd = open(path.c_str(), flags | O_TRUNC);
        break;
    // Any other disposition value, e.g. 0, is rejected.
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        // Remaining failures, e.g. ENOENT for OPEN_EXISTING, are mapped with the path so a missing
        // folder gives ERROR_PATH_NOT_FOUND.
        SetLastErrorForPath(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FileObject>();
    object->fd = fd;
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
        object->deleteOnClose = true;
        // The path is stored only when delete-on-close was asked for.
        object->path = FullPath(path);
    }
    HANDLE handle = FileHandles().Open(std::move(object));
    // These two dispositions report through the last error whether the file already existed, even
    // on success; the others leave the last error untouched.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// The file position an OVERLAPPED names (0 without one).
off_t OverlappedOffset(const OVERLAPPED* overlapped) {
    if (!overlapped) return 0;
    // Example: OffsetHigh 1 and Offset 0x10 give position 0x100000010.
    return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

}  // namespace

extern "C" {

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // A null name is an invalid parameter, an empty one a path that is not found.
    if (!lpFileName || !*lpFileName) {
        SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The share mode, security attributes and template handle are ignored.
    return OpenFile(ToFsPath(lpFileName), dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL CloseHandle(HANDLE hObject) {
    // Removing the handle first makes new lookups of it fail at once.
    std::shared_ptr<FileObject> object = FileHandles().Close(hObject);
    if (!object) return FALSE;
    // A call still running on another thread keeps the file open until it returns.
    if (object.use_count() > 1) return TRUE;
    // Only the last holder closes here; otherwise the FileObject destructor closes when the last
    // in-flight call drops its reference.
    int err = object->Close();
    // EINTR from close counts as success, since the descriptor has already been given up.
    if (err != 0 && err != EINTR) {
        SetLastError(PlatformWin32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // Zeroed first so the early failures report no bytes.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    // A null buffer is accepted for a zero-length read.
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const off_t offset = OverlappedOffset(lpOverlapped);
    size_t done = 0;
    char* p = static_cast<char*>(lpBuffer);
    // Loops until the full count or end of file; e.g. asking 100 bytes of a 60-byte file reads 60,
    // then 0, and returns TRUE with 60.
    while (done < nNumberOfBytesToRead) {
        // With an OVERLAPPED, pread uses the given offset advanced by what was already read and
        // leaves the file position alone; without one, read advances the position.
        ssize_t r = lpOverlapped ? pread(f->fd, p + done, nNumberOfBytesToRead - done, offset + static_cast<off_t>(done))
                                 : read(f->fd, p + done, nNumberOfBytesToRead - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // EBADF arises when the descriptor was not opened for reading and is reported as
            // access denied; the bytes read so far are still returned.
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
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Positioning works as in ReadFile: an OVERLAPPED selects pwrite at its offset, otherwise
    // write at the current position.
    const off_t offset = OverlappedOffset(lpOverlapped);
    size_t done = 0;
    const char* p = static_cast<const char*>(lpBuffer);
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

// The creation time argument is ignored.
BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    struct timespec times[2];
    auto fill = [](const FILETIME* ft, struct timespec& ts) {
        // A null or all-zero FILETIME leaves that time unchanged through UTIME_OMIT.
        if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0)) {
            ts.tv_sec = 0;
            ts.tv_nsec = UTIME_OMIT;
        } else {
            ts = FileTimeToTimespec(*ft);
        }
    };
    // futimens takes the access time first and the modification time second.
    fill(lpLastAccessTime, times[0]);
    fill(lpLastWriteTime, times[1]);
    if (futimens(f->fd, times) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    // Each time is filled only when its pointer is non-null.
    if (lpCreationTime) *lpCreationTime = TimespecToFileTime(st.st_ctim);
    if (lpLastAccessTime) *lpLastAccessTime = TimespecToFileTime(st.st_atim);
    if (lpLastWriteTime) *lpLastWriteTime = TimespecToFileTime(st.st_mtim);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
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
    // A folder reports size 0.
    lpFileSize->QuadPart = S_ISDIR(st.st_mode) ? 0 : static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    // On failure INVALID_FILE_SIZE is returned with the last error from GetFileSizeEx.
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
    // A real size can have this low word, e.g. 0x1FFFFFFFF gives low 0xFFFFFFFF and high 1;
    // setting success lets the caller tell it from a failure.
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    // Any other move method maps to -1 and is rejected.
    int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                                     : dwMoveMethod == FILE_END   ? SEEK_END
                                                                                  : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A resulting negative position makes lseek fail with EINVAL, reported as ERROR_NEGATIVE_SEEK;
    // seeking past the end is allowed.
    off_t r = lseek(f->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    if (r < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = r;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER distance, result;
    // With a high part the distance is high:low with low taken unsigned, e.g. high 1 and low -1
    // give 0x1FFFFFFFF; without one, low is sign-extended, so -1 moves back one byte.
    if (lpDistanceToMoveHigh)
        distance.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<uint32_t>(lDistanceToMove));
    else
        distance.QuadPart = lDistanceToMove;
    if (!SetFilePointerEx(hFile, distance, &result, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    // Without a high pointer a position above 0x7FFFFFFF cannot be returned and is reported as an
    // error, although the seek has already taken effect.
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(result.QuadPart) >> 32);
    } else if (result.QuadPart > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(result.QuadPart) & 0xFFFFFFFFu);
    // As in GetFileSize, success is set so a low word equal to the failure value can be told
    // apart.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetEndOfFile(HANDLE hFile) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    // The file is cut or extended at the current position, which lseek by 0 from SEEK_CUR reads
    // without moving it.
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        // ftruncate on a descriptor not open for writing fails with EBADF or EINVAL, reported as
        // access denied.
        SetLastError(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    std::shared_ptr<FileObject> f = FileFromHandle(hFile);
    if (!f) return FALSE;
    if (fsync(f->fd) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID, DWORD, LPDWORD lpBytesReturned,
                     LPOVERLAPPED) {
    // Only the handle is validated; the compression codes answer ERROR_NOT_SUPPORTED, every other
    // code ERROR_INVALID_FUNCTION, and the call always fails.
    if (lpBytesReturned) *lpBytesReturned = 0;
    if (!FileFromHandle(hDevice)) return FALSE;
    SetLastError(dwIoControlCode == FSCTL_SET_COMPRESSION || dwIoControlCode == FSCTL_GET_COMPRESSION
                     ? ERROR_NOT_SUPPORTED
                     : ERROR_INVALID_FUNCTION);
    return FALSE;
}

}  // extern "C"
