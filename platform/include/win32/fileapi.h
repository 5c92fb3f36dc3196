// Files, folders and well-known folder paths of the platform layer.
//
// '/' is the only separator of a path: a backslash is a character of a name like any other and
// reaches the file system as it is (docs\\plan.txt is one file of the current folder, not plan.txt
// in docs); the file system stays case-sensitive. 8-bit paths are in the ANSI code page, which is
// UTF-8 by default (with the page switched to 1251 the names are still passed through as bytes).
// Every failing call sets a Win32 error code mapped from errno.
#pragma once

#include "win32/types.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000u

// Access rights, sharing and creation dispositions of CreateFileA.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(0xFFFFFFFF))

// File-system flags of GetVolumeInformationA.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u
#define FILE_PERSISTENT_ACLS 0x00000008u
#define FILE_FILE_COMPRESSION 0x00000010u
#define FILE_SUPPORTS_SPARSE_FILES 0x00000040u
#define FILE_SUPPORTS_REPARSE_POINTS 0x00000080u
#define FILE_VOLUME_IS_COMPRESSED 0x00008000u
#define FILE_SUPPORTS_HARD_LINKS 0x00400000u

// DeviceIoControl: compression (never available here).
#define FSCTL_GET_COMPRESSION 0x0009003Cu
#define FSCTL_SET_COMPRESSION 0x0009C040u
#define COMPRESSION_FORMAT_NONE 0
#define COMPRESSION_FORMAT_DEFAULT 1
#define COMPRESSION_FORMAT_LZNT1 2

// MoveFileExA flags.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// SHGetFolderPath: folders and flags.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0u
#define SHGFP_TYPE_DEFAULT 1u

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Only Offset/OffsetHigh are used (a positioned read or write); hEvent is ignored.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;  // the status-change time (Linux has no creation time here)
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];  // always empty
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA* PWIN32_FIND_DATAA;

extern "C" {

// Find files: the pattern's last component may hold '*' and '?' (matched case-sensitively,
// "*.*" matches every name as on Windows); the folder part is taken literally. "." and ".."
// are included like on Windows. Attributes: regular files FILE_ATTRIBUTE_ARCHIVE, plus READONLY
// when the owner may not write; folders DIRECTORY; symbolic links REPARSE_POINT alone (never
// DIRECTORY, even when they point to a folder, so that no walk follows them) with their own size
// and times: links are never followed. Other kinds (devices, pipes, sockets) report SYSTEM. Names longer than MAX_PATH-1 bytes are
// skipped. No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when
// the folder does not exist); the end of the list: FALSE with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The attributes as FindFirstFileA reports them (the path itself: a symbolic link gives
// REPARSE_POINT and is not followed); INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// FILE_ATTRIBUTE_READONLY clears the owner's write bit, its absence sets it again; every other
// bit is accepted and ignored. Follows a symbolic link like Windows.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// Copies content, permission bits and modification time. bFailIfExists: ERROR_FILE_EXISTS when
// the target exists. A read-only target fails with ERROR_ACCESS_DENIED.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// Renames a file or folder; an existing target fails with ERROR_ALREADY_EXISTS. Across file
// systems a file is copied and the source removed.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Removes a file (or a symbolic link itself); a folder or a read-only file fails with
// ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileA(LPCSTR lpFileName);
// Creates a folder (mode 0777 less the umask; lpSecurityAttributes ignored). Existing:
// ERROR_ALREADY_EXISTS; missing parent: ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder; not empty: ERROR_DIR_NOT_EMPTY.
BOOL RemoveDirectoryA(LPCSTR lpPathName);

// $TMPDIR (when set, absolute and an existing folder) or /tmp, with a trailing '/'. Returns the
// length without the terminator, or the size needed including it when the buffer is short.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// uUnique 0: creates "<path>/<first 3 bytes of prefix><8 random hex digits>.tmp" exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; the random part from getrandom) and returns that number;
// uUnique non-zero: only forms the name "<prefix><low 16 bits of uUnique as 4 hex digits>.tmp"
// and returns uUnique, creating nothing. lpTempFileName needs room for MAX_PATH bytes. 0 on
// failure: ERROR_DIRECTORY for a missing folder, ERROR_BUFFER_OVERFLOW when the name would not
// fit MAX_PATH.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// The absolute form of a path: relative to the current folder, "." and ".."
// components resolved textually, repeated separators collapsed (symbolic links are not
// resolved). Returns the length without the terminator, or the size needed including it when
// nBufferLength is too small. lpFilePart (may be NULL) receives the last component, or NULL
// when the path ends in a separator.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
// hModule NULL: the executable (/proc/self/exe); a module handle (the load address of a shared
// object, as LoadLibraryA, GetModuleHandleA or VirtualQuery give it): that object's file.
// Windows rules for a short buffer: the path is cut, terminated, nSize returned, and the last
// error set to ERROR_INSUFFICIENT_BUFFER. Unknown module: 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Answers for "/" (also "\\", "C:\\" style roots are not known here) and any existing folder:
// the file system holding it. Volume name empty, serial number from the device number,
// maximum component length from pathconf, flags FILE_CASE_SENSITIVE_SEARCH |
// FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
// FILE_SUPPORTS_HARD_LINKS (never a compression flag), file-system name "ext4", "tmpfs", ...
// A path that is no folder fails with ERROR_DIRECTORY; NULL means "/".
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize);
// The file's size (nothing is compressed here): low part returned, high part in *lpFileSizeHigh;
// INVALID_FILE_SIZE with the last error set on failure (with the last error ERROR_SUCCESS when
// the low part really is 0xFFFFFFFF).
DWORD GetCompressedFileSizeA(LPCSTR lpFileName, LPDWORD lpFileSizeHigh);

// File handles (opened with O_CLOEXEC). dwShareMode, lpSecurityAttributes and hTemplateFile are
// ignored; dwFlagsAndAttributes: FILE_ATTRIBUTE_READONLY on a new file makes it read-only,
// FILE_FLAG_WRITE_THROUGH opens with O_SYNC, FILE_FLAG_DELETE_ON_CLOSE removes the file at
// CloseHandle, FILE_FLAG_BACKUP_SEMANTICS allows opening a folder; the rest is ignored.
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with the last error
// ERROR_ALREADY_EXISTS (else ERROR_SUCCESS), as on Windows. New files get mode 0666 less umask.
// Write access to an existing read-only file (no owner write bit) fails with
// ERROR_ACCESS_DENIED, also for root; CREATE_NEW on an existing file gives ERROR_FILE_EXISTS.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Closes a handle of CreateFileA (a find handle goes to FindClose).
BOOL CloseHandle(HANDLE hObject);
// lpOverlapped non-NULL: read/write at its Offset/OffsetHigh without moving the file position.
// End of file: TRUE with 0 bytes read.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// Sets last-access and last-write times (UTC FILETIMEs); a NULL pointer or a time with both
// halves 0 leaves that time unchanged; the creation time is accepted and ignored.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);

// No compression on Linux: FSCTL_SET_COMPRESSION and FSCTL_GET_COMPRESSION on a file handle fail
// with ERROR_NOT_SUPPORTED, every other control code with ERROR_INVALID_FUNCTION; a bad handle
// gives ERROR_INVALID_HANDLE.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

// Well-known folders (pszPath needs MAX_PATH characters): CSIDL_APPDATA, CSIDL_LOCAL_APPDATA and
// CSIDL_COMMON_APPDATA are all the per-user $XDG_DATA_HOME (when set and absolute; default
// ~/.local/share), CSIDL_PERSONAL is $HOME (from the password database when unset). With
// CSIDL_FLAG_CREATE a missing folder is created, mode 0700 (with its missing parents).
// S_OK; S_FALSE when the folder does not exist and was not to be created; E_INVALIDARG for an
// unknown CSIDL; HRESULT_FROM_WIN32 of the mapped errno when creation fails;
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when the path needs MAX_PATH or more.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// The test seam of the base library's replacing file (CZURReplacingFile::SetCommitHook), held
// here so that it is one for the whole process: every library keeps a copy of the base library of
// its own, and a hook a test sets must reach each of them. The hook is called with the new file's
// name just before the file takes its target's place; null (the default) calls nothing.
typedef void (*PLATFORM_COMMIT_HOOK)(const char* temporaryName);
void PlatformSetCommitHook(PLATFORM_COMMIT_HOOK hook);
PLATFORM_COMMIT_HOOK PlatformGetCommitHook(void);

}  // extern "C"
