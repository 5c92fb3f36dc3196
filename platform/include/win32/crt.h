// The MSVC C run-time functions that glibc lacks, with the MSVC semantics.
//
// Where glibc has the same call with the same meaning (fopen, strcoll, snprintf, ...) callers use
// glibc directly. '/' is the only separator of a path; a backslash is a character of a name and
// reaches the file system as it is.
// Failures set errno like MSVC's run-time library (ENOENT, EACCES, EINVAL, ...).
// MSVC's `long` is 32-bit: the functions that take or return it here use int32_t (LONG).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "win32/types.h"

// MSVC's 64-bit time type (glibc's own __time64_t is hidden from user code on LP64).
#ifndef __time64_t
typedef int64_t __time64_t;
#endif
static_assert(sizeof(__time64_t) == 8, "64-bit time");

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// File attributes of _findfirst.
#define _A_NORMAL 0x00u
#define _A_RDONLY 0x01u
#define _A_HIDDEN 0x02u
#define _A_SYSTEM 0x04u
#define _A_SUBDIR 0x10u
#define _A_ARCH 0x20u

// st_mode bits: MSVC's values are the same as Linux's.
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

typedef uint32_t _fsize_t;
typedef uint32_t _dev_t;
typedef uint16_t _ino_t;
typedef int32_t _off_t;

// MSVC's default _finddata_t (_finddata64i32_t): 64-bit times, 32-bit size.
struct _finddata_t {
    unsigned attrib;
    __time64_t time_create;  // the status-change time
    __time64_t time_access;
    __time64_t time_write;
    _fsize_t size;  // low 32 bits of the size
    char name[260];
};
struct _finddata64_t {
    unsigned attrib;
    __time64_t time_create;
    __time64_t time_access;
    __time64_t time_write;
    __int64 size;
    char name[260];
};

// glibc defines st_atime, st_mtime and st_ctime as macros for st_atim.tv_sec and so on (this
// header includes <sys/stat.h> so that they are always defined); MSVC's structures have plain
// 64-bit fields of these names. The members below are named so that `s.st_mtime` works either
// way and is the 64-bit seconds since 1970.
struct PlatformStatTime {
    __time64_t tv_sec;
};
#ifndef st_atime
#define st_atime st_atim.tv_sec
#define st_mtime st_mtim.tv_sec
#define st_ctime st_ctim.tv_sec
#endif

// MSVC's struct _stat64: 64-bit size and times. st_ino is 0 (MSVC's is too narrow for an inode),
// st_dev and st_rdev the device number's low 32 bits, st_uid/st_gid the low 16 bits.
struct _stat64 {
    _dev_t st_dev;
    _ino_t st_ino;
    unsigned short st_mode;
    short st_nlink;
    short st_uid;
    short st_gid;
    _dev_t st_rdev;
    __int64 st_size;
    PlatformStatTime st_atim;
    PlatformStatTime st_mtim;
    PlatformStatTime st_ctim;
};
// MSVC's default struct _stat (_stat64i32): 32-bit size, 64-bit times. A size beyond 2 GiB
// makes _stat/_fstat fail with EOVERFLOW.
struct _stat {
    _dev_t st_dev;
    _ino_t st_ino;
    unsigned short st_mode;
    short st_nlink;
    short st_uid;
    short st_gid;
    _dev_t st_rdev;
    _off_t st_size;
    PlatformStatTime st_atim;
    PlatformStatTime st_mtim;
    PlatformStatTime st_ctim;
};

struct __utimbuf64 {
    __time64_t actime;
    __time64_t modtime;
};

extern "C" {

// Case-insensitive comparison: both bytes folded to lower case by the "C" locale's rules (ASCII
// letters only), compared as unsigned char. _strnicmp compares at most count bytes.
int _stricmp(const char* string1, const char* string2);
int _strnicmp(const char* string1, const char* string2, size_t count);
// Case-insensitive collation of texts in the ANSI code page: PlatformCollateAnsi(a, b, TRUE)
// of codepage.h (the Russian rules; no locale needed). _stricoll_l collates with the given
// locale instead (the texts converted to wide through the ANSI code page, folded with towlower_l,
// compared with wcscoll_l).
int _stricoll(const char* string1, const char* string2);
int _stricoll_l(const char* string1, const char* string2, locale_t locale);
// In-place case change of ASCII letters ("C" locale); return their argument.
char* _strlwr(char* str);
char* _strupr(char* str);

// The number of characters the formatted text needs, without the terminator; -1 on a bad format.
int _vscprintf(const char* format, va_list argptr);
int _scprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// MSVC semantics: when the text (without terminator) fills count exactly, it is stored without
// a terminator and count is returned; when it is longer, count bytes are stored (no terminator)
// and -1 is returned. Prefer snprintf.
int _snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr);

// Splits a path: drive is "X:" only when the path starts with a letter and a colon; dir runs up
// to and including the last '/' (a backslash is part of a name); ext starts at the last '.' of the last component; any
// output may be NULL. Parts longer than their _MAX_ size minus one are cut.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
// Joins the parts (path needs _MAX_PATH bytes): the drive letter gets a ':' when missing, a
// dir without a trailing '/' gets one, an ext without a leading '.' gets one.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

// Find files like FindFirstFileA of fileapi.h ("." and ".." included). attrib: _A_SUBDIR for
// folders, _A_ARCH for files, plus _A_RDONLY when the owner may not write; a symbolic link is
// never followed and reports 0x400 (FILE_ATTRIBUTE_REPARSE_POINT) alone, never _A_SUBDIR. -1 with
// errno ENOENT when nothing matches or the folder is missing (EINVAL for a NULL argument);
// _findnext returns 0, or -1 with errno ENOENT at the end.
intptr_t _findfirst(const char* filespec, struct _finddata_t* fileinfo);
int _findnext(intptr_t handle, struct _finddata_t* fileinfo);
intptr_t _findfirst64(const char* filespec, struct _finddata64_t* fileinfo);
int _findnext64(intptr_t handle, struct _finddata64_t* fileinfo);
int _findclose(intptr_t handle);

// Mode 0 exists, 2 write, 4 read, 6 both (any other mode: EINVAL). As MSVC: a folder only has to
// exist; write access to a file needs the owner's write bit (the read-only attribute) and
// access(2); failure -1 with errno ENOENT or EACCES.
int _access(const char* path, int mode);
// Resizes a file (extending with zeros). _chsize: 0 or -1 with errno; _chsize_s: 0 or the errno.
int _chsize(int fd, int32_t size);
errno_t _chsize_s(int fd, __int64 size);
// The length of an open file; -1 with errno (EBADF; EFBIG when it does not fit in 32 bits).
int32_t _filelength(int fd);
__int64 _filelengthi64(int fd);
int _fileno(FILE* stream);

int _stat(const char* path, struct _stat* buffer);
int _fstat(int fd, struct _stat* buffer);
int _stat64(const char* path, struct _stat64* buffer);
int _fstat64(int fd, struct _stat64* buffer);

// Local time through mktime / localtime_r (TZ respected, also when it changed since the last
// call). _mktime64 normalises *timeptr (tm_isdst -1: the library decides) and returns -1 on
// failure; unlike MSVC it has no lower limit at 1970 UTC, so 1970-01-01 00:00 local time east of
// Greenwich gives a small negative count instead of -1. _localtime64 and _gmtime64 return a
// per-thread buffer (NULL with errno EINVAL for a NULL pointer; negative times are accepted).
__time64_t _mktime64(struct tm* timeptr);
__time64_t _mkgmtime64(struct tm* timeptr);
struct tm* _localtime64(const __time64_t* sourceTime);
struct tm* _gmtime64(const __time64_t* sourceTime);
__time64_t _time64(__time64_t* destTime);
// Sets access and modification time (NULL = now). Follows a symbolic link.
int _utime64(const char* filename, struct __utimbuf64* times);

int _mkdir(const char* dirname);  // mode 0777 less the umask
int _rmdir(const char* dirname);
// Removes a file (a symbolic link itself); a folder or a read-only file fails with EACCES, as MSVC.
int _unlink(const char* filename);

// Integer to text in radix 2..36 (lower-case letters); a negative value gets '-' only in radix
// 10 (other radixes show the two's complement, like MSVC). _ltoa/_ultoa take MSVC's 32-bit long.
// The buffer must be large enough (33 bytes for 32-bit values, 65 for 64-bit).
char* _itoa(int value, char* buffer, int radix);
char* _ltoa(int32_t value, char* buffer, int radix);
char* _ultoa(uint32_t value, char* buffer, int radix);
char* _i64toa(__int64 value, char* buffer, int radix);
char* _ui64toa(unsigned __int64 value, char* buffer, int radix);
// Leading spaces, an optional sign, decimal digits; stops at the first other character; 0 for
// no digits. Overflow saturates at the 64-bit limits (errno ERANGE).
__int64 _atoi64(const char* str);

}  // extern "C"
