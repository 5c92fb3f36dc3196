// Private helpers shared by the sources of platform/win32 (not installed, not for callers).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../internal/handletable.h"
#include "../internal/messagetable.h"
#include "win32/win32.h"

namespace platform_win32 {

// ----- errors -----
// The message tables of the other parts: ../internal/messagetable.h.
// Sets the thread's last error from an errno value met on `path`: ENOENT becomes
// ERROR_PATH_NOT_FOUND when the path's folder does not exist either, else ERROR_FILE_NOT_FOUND.
DWORD SetLastErrorForPath(int err, const std::string& path);

// ----- paths -----
// The path as the system calls take it: '/' is the only separator, a backslash is a character
// of a name and is kept as it is.
std::string ToFsPath(const char* path);
// The folder part of a path ("." when there is none), without the trailing separator except "/".
std::string ParentOf(const std::string& path);

// ----- times -----
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDiffSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
inline int64_t FileTimeToTicks(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME TicksToFileTime(int64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}
// A time since 1970 as a FILETIME (clamped to 0 before 1601).
FILETIME TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(const FILETIME& ft);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);
// The zone's UTC offset (seconds east) in force at the instant t (TZ respected).
long UtcOffsetAt(time_t t);

// ----- code pages -----
// Text in the ANSI code page <-> UTF-8 (invalid input replaced by U+FFFD / '?').
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
// UTF-8 <-> wide (UTF-32), lenient (U+FFFD for invalid input).
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// One character appended as UTF-8; a code that is no character (a surrogate, beyond U+10FFFF)
// as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);
// One character of the ANSI code page's text starting at s[i]: its length in bytes (1 for the
// 8-bit pages; 1-4 for UTF-8, 1 for an invalid byte).
size_t AnsiCharLength(const char* s, size_t i, size_t n);

// ----- find files -----
struct FindEntry {
    std::string name;
    DWORD attributes = 0;
    uint64_t size = 0;
    struct timespec ctime {};
    struct timespec atime {};
    struct timespec mtime {};
};
// Lists the entries that match the pattern's last component ('*', '?'), in the order Windows'
// NTFS gives ("." and ".." first, then by name). Returns 0 or an errno-like Win32 error code:
// ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND / another mapped code.
DWORD FindMatches(const char* pattern, std::vector<FindEntry>& out);
// Windows' attributes of an lstat result.
DWORD AttributesOf(const struct stat& st);
bool MatchPattern(const char* name, const char* pattern);

// ----- handles -----
// An open search of FindFirstFileA or _findfirst: the matches and the next one to hand out.
struct FindObject {
    std::vector<FindEntry> entries;
    size_t next = 0;
};
using FindHandleTable = platform_internal::HandleTable<FindObject, HANDLE>;
// The searches of FindFirstFileA and _findfirst (one table: FindClose takes either's handle).
FindHandleTable& FindHandles();

// ----- memory map -----
// Test hook: the pointer checks read the text of /proc/self/maps even where the kernel answers
// the question for one address directly.
void UseMapTextOnly(bool textOnly);

// ----- file helpers -----
// The last error from an errno value met on path (see SetLastErrorForPath); always false.
bool SetErrno(int err, const std::string& path);
bool ReadOnlyRegularFile(const struct stat& st);
// Same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);
// The absolute, textually normalised form of a path (see GetFullPathNameA).
std::string FullPath(const std::string& fsPath);
// The current folder; empty with errno set when it cannot be told.
std::string CurrentDirectory();
// Copies text and its terminator into a buffer of `size` characters, returning its length;
// when it does not fit, copies nothing and returns the size needed with the terminator.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer);

}  // namespace platform_win32
