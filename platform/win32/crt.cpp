// The MSVC C run-time functions that glibc lacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace {

// Folds only the ASCII letters A to Z to lower case by adding 32 ('A' is 65 and 'a' is 97). Every
// other byte, including those above 127, is left unchanged, so comparisons built on it do not
// depend on the locale.
int FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Serves both _finddata_t and _finddata64_t. The whole struct is zeroed first, so any field not
// set below reads as 0. The name is copied together with its terminator.
template <typename FindData>
void FillFindData(const FindEntry& e, FindData* data) {
    std::memset(data, 0, sizeof *data);
    unsigned attrib = e.attributes;
    // An entry whose attributes are exactly FILE_ATTRIBUTE_NORMAL is reported as 0, the value the
    // find structures use for a plain file. Any other combination of attributes is passed through
    // unchanged.
    data->attrib = attrib == FILE_ATTRIBUTE_NORMAL ? 0 : attrib;
    data->time_create = e.ctime.tv_sec;
    data->time_access = e.atime.tv_sec;
    data->time_write = e.mtime.tv_sec;
    data->size = static_cast<decltype(data->size)>(e.size);
    std::memcpy(data->name, e.name.c_str(), e.name.size() + 1);
}

// Collects every match up front through FindMatches into a shared FindObject. It then returns the
// first match in fileinfo and registers the object with FindHandles. The registry's HANDLE, cast
// to intptr_t, becomes the value that _findnext and _findclose accept.
template <typename FindData>
intptr_t FindFirst(const char* filespec, FindData* fileinfo) {
    if (!filespec || !fileinfo) {
        errno = EINVAL;
        return -1;
    }
    auto object = std::make_shared<FindObject>();
    DWORD err = FindMatches(filespec, object->entries);
    if (err) {
        SetLastError(err);
        // ERROR_ACCESS_DENIED maps to EACCES and ERROR_NOT_ENOUGH_MEMORY maps to ENOMEM; every
        // other code becomes ENOENT. SetLastError keeps the original code available to
        // GetLastError callers.
        errno = err == ERROR_ACCESS_DENIED ? EACCES : err == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : ENOENT;
        return -1;
    }
    FillFindData(object->entries[0], fileinfo);
    // Entry 0 has already been returned, so the next _findnext starts at index 1.
    object->next = 1;
    return reinterpret_cast<intptr_t>(FindHandles().Open(std::move(object)));
}

template <typename FindData>
int FindNext(intptr_t handle, FindData* fileinfo) {
    // The shared_ptr returned here keeps the object alive for the rest of this call.
    std::shared_ptr<FindObject> object = FindHandles().Find(reinterpret_cast<HANDLE>(handle));
    if (!object || !fileinfo) {
        errno = EINVAL;
        return -1;
    }
    // Once every entry has been handed out, each further call fails with ENOENT, which is how
    // callers detect the end of the listing. The handle stays registered until _findclose.
    if (object->next >= object->entries.size()) {
        errno = ENOENT;
        return -1;
    }
    FillFindData(object->entries[object->next++], fileinfo);
    return 0;
}

// Converts a glibc stat into the MSVC layout. st_ino is always 0, the mode keeps only its low 16
// bits, and uid and gid are narrowed to short. The link count is clamped, so 40000 links reads as
// 32767.
template <typename Stat>
bool FillStat(const struct stat& st, Stat* out) {
    std::memset(out, 0, sizeof *out);
    out->st_dev = static_cast<_dev_t>(st.st_dev);
    out->st_ino = 0;
    out->st_mode = static_cast<unsigned short>(st.st_mode & 0xFFFF);
    out->st_nlink = static_cast<short>(st.st_nlink > SHRT_MAX ? SHRT_MAX : st.st_nlink);
    out->st_uid = static_cast<short>(st.st_uid);
    out->st_gid = static_cast<short>(st.st_gid);
    out->st_rdev = static_cast<_dev_t>(st.st_rdev);
    // Only the variant with a 4-byte st_size can take this branch. For it, a file larger than
    // 2147483647 bytes fails with EOVERFLOW instead of reporting a cut-down size. Only whole
    // seconds of the times are copied below.
    if (sizeof(out->st_size) == 4 && st.st_size > INT32_MAX) {
        errno = EOVERFLOW;
        return false;
    }
    out->st_size = static_cast<decltype(out->st_size)>(st.st_size);
    out->st_atim.tv_sec = st.st_atim.tv_sec;
    out->st_mtim.tv_sec = st.st_mtim.tv_sec;
    out->st_ctim.tv_sec = st.st_ctim.tv_sec;
    return true;
}

template <typename Stat>
int StatPath(const char* path, Stat* buffer) {
    if (!path || !buffer) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // The path goes through ToFsPath before stat. On failure, the errno set by stat is left for
    // the caller.
    if (::stat(ToFsPath(path).c_str(), &st) != 0) return -1;
    return FillStat(st, buffer) ? 0 : -1;
}

template <typename Stat>
int StatFd(int fd, Stat* buffer) {
    if (!buffer) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return FillStat(st, buffer) ? 0 : -1;
}

// Produces digits least significant first into digits[] and then writes them out in reverse. The
// do-while makes 0 print as "0", and 72 slots cover the 64 digits of a 64-bit value in base 2.
// Digits above 9 are lower-case letters, so 255 in radix 16 gives "ff". A radix outside 2 to 36
// yields an empty string and EINVAL.
char* ToText(uint64_t magnitude, bool negative, char* buffer, int radix) {
    if (!buffer) return buffer;
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        errno = EINVAL;
        return buffer;
    }
    char digits[72];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    char* p = buffer;
    if (negative) *p++ = '-';
    while (n) *p++ = digits[--n];
    *p = '\0';
    return buffer;
}

// Only radix 10 shows a minus sign; other radixes print the bits of asUnsigned. The -(value + 1) +
// 1 form avoids negating INT64_MIN directly: value + 1 is -9223372036854775807, and negating it
// and adding 1 as unsigned gives 9223372036854775808.
char* SignedToText(int64_t value, uint64_t asUnsigned, char* buffer, int radix) {
    if (radix == 10 && value < 0) return ToText(static_cast<uint64_t>(-(value + 1)) + 1, true, buffer, radix);
    return ToText(asUnsigned, false, buffer, radix);
}

// This one buffer per thread is returned by both _localtime64 and _gmtime64. A later call on the
// same thread overwrites the result of an earlier one.
thread_local struct tm t_tm;

}  // namespace

extern "C" {

// Returns the difference of the first pair of folded bytes that differ, or of the shared
// terminator. For example, "abc" against "ABD" gives 'c' - 'd' = -1.
int _stricmp(const char* string1, const char* string2) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(string1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(string2);
    for (;; ++a, ++b) {
        int x = FoldAscii(*a), y = FoldAscii(*b);
        if (x != y || x == 0) return x - y;
    }
}

// Compares at most count bytes and stops early at a terminator. A count of 0 returns 0.
int _strnicmp(const char* string1, const char* string2, size_t count) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(string1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(string2);
    for (size_t i = 0; i < count; ++i) {
        int x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y || x == 0) return x - y;
    }
    return 0;
}

int _stricoll(const char* string1, const char* string2) { return PlatformCollateAnsi(string1, string2, TRUE); }

int _stricoll_l(const char* string1, const char* string2, locale_t locale) {
    // Both strings are converted from the ANSI code page to UTF-8 and then to wide characters.
    // Each character is lower-cased with the given locale, and wcscoll_l then orders them under
    // that same locale.
    std::wstring a = Utf8ToWide(AnsiToUtf8(string1)), b = Utf8ToWide(AnsiToUtf8(string2));
    for (auto& c : a) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale));
    for (auto& c : b) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale));
    return wcscoll_l(a.c_str(), b.c_str(), locale);
}

// Only the ASCII letters change; a null pointer is returned as is.
char* _strlwr(char* str) {
    if (str)
        for (char* p = str; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
    return str;
}

char* _strupr(char* str) {
    if (str)
        for (char* p = str; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    return str;
}

// A va_list is consumed by vsnprintf, so a copy is used and the caller's argptr stays usable. The
// result is the formatted length without the terminator.
int _vscprintf(const char* format, va_list argptr) {
    if (!format) {
        errno = EINVAL;
        return -1;
    }
    va_list copy;
    va_copy(copy, argptr);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}

int _scprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vscprintf(format, args);
    va_end(args);
    return n;
}

// Formats twice: once to measure, then into a temporary buffer of the full length, and only then
// copies into the caller's buffer. When the output fits with its terminator, it is copied whole
// and the length is returned. With count 5, "hello" fills all 5 bytes with no terminator and
// returns 5, while "hello!" leaves "hello" and returns -1. A null buffer with count 0 returns -1
// unless the output is empty.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr) {
    if (!format || (!buffer && count)) {
        errno = EINVAL;
        return -1;
    }
    va_list copy;
    va_copy(copy, argptr);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::vector<char> text(static_cast<size_t>(n) + 1);
    va_copy(copy, argptr);
    vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    size_t len = static_cast<size_t>(n);
    if (len < count) {
        std::memcpy(buffer, text.data(), len + 1);
        return n;
    }
    if (count) std::memcpy(buffer, text.data(), count);
    return len == count ? n : -1;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    // Copies at most max - 1 characters and always terminates; a null output pointer is skipped.
    auto put = [](char* out, const char* from, size_t n, size_t max) {
        if (!out) return;
        if (n > max - 1) n = max - 1;
        std::memcpy(out, from, n);
        out[n] = '\0';
    };
    if (!path) {
        put(drive, "", 0, _MAX_DRIVE);
        put(dir, "", 0, _MAX_DIR);
        put(fname, "", 0, _MAX_FNAME);
        put(ext, "", 0, _MAX_EXT);
        errno = EINVAL;
        return;
    }
    const char* p = path;
    // A drive is recognised only as a letter followed by a colon.
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        put(drive, p, 2, _MAX_DRIVE);
        p += 2;
    } else {
        put(drive, "", 0, _MAX_DRIVE);
    }
    const char* lastSep = nullptr;
    // Only '/' counts as a separator, and dir keeps its trailing slash.
    for (const char* q = p; *q; ++q)
        if (*q == '/') lastSep = q;
    const char* name = lastSep ? lastSep + 1 : p;
    put(dir, p, static_cast<size_t>(name - p), _MAX_DIR);
    // The extension starts at the last dot of the name part and includes that dot. For example,
    // "C:/src/app.tar.gz" splits into "C:", "/src/", "app.tar" and ".gz", while ".bashrc" gives an
    // empty fname and the extension ".bashrc".
    const char* dot = std::strrchr(name, '.');
    size_t nameLen = std::strlen(name);
    if (dot) {
        put(fname, name, static_cast<size_t>(dot - name), _MAX_FNAME);
        put(ext, dot, nameLen - static_cast<size_t>(dot - name), _MAX_EXT);
    } else {
        put(fname, name, nameLen, _MAX_FNAME);
        put(ext, "", 0, _MAX_EXT);
    }
}

// Only the first character of drive is used, followed by ':'. A slash is added after dir and a dot
// before ext when they are missing, so "C", "/src", "app", "gz" gives "C:/src/app.gz". The result
// is cut to _MAX_PATH - 1 characters.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    if (!path) return;
    std::string out;
    if (drive && *drive) {
        out += drive[0];
        out += ':';
    }
    if (dir && *dir) {
        out += dir;
        if (out.back() != '/') out += '/';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        if (ext[0] != '.') out += '.';
        out += ext;
    }
    if (out.size() >= _MAX_PATH) out.resize(_MAX_PATH - 1);
    std::memcpy(path, out.c_str(), out.size() + 1);
}

intptr_t _findfirst(const char* filespec, struct _finddata_t* fileinfo) { return FindFirst(filespec, fileinfo); }
int _findnext(intptr_t handle, struct _finddata_t* fileinfo) { return FindNext(handle, fileinfo); }
intptr_t _findfirst64(const char* filespec, struct _finddata64_t* fileinfo) { return FindFirst(filespec, fileinfo); }
int _findnext64(intptr_t handle, struct _finddata64_t* fileinfo) { return FindNext(handle, fileinfo); }

int _findclose(intptr_t handle) {
    // Take removes the handle from the registry, so an unknown or already closed handle fails with
    // ENOENT.
    if (!FindHandles().Take(reinterpret_cast<HANDLE>(handle))) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int _access(const char* path, int mode) {
    // Only the bits 2 (write) and 4 (read) may be set, which allows modes 0, 2, 4 and 6; mode 1,
    // for example, fails with EINVAL. Mode 0 only checks that the path exists.
    if (!path || (mode & ~6)) {
        errno = EINVAL;
        return -1;
    }
    std::string p = ToFsPath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;  // MSVC: a folder only has to exist
    // A file without the owner-write bit fails a write check with EACCES before access() is
    // consulted. After that, access() checks the real permissions.
    if ((mode & 2) && !(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return -1;
    }
    int amode = ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
    if (amode && access(p.c_str(), amode) != 0) return -1;
    return 0;
}

// Errors come back as the errno value rather than -1. A negative size is rejected before ftruncate
// is called.
errno_t _chsize_s(int fd, __int64 size) {
    if (size < 0) {
        errno = EINVAL;
        return EINVAL;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno == EINVAL) errno = EBADF;  // not open for writing
        return errno;
    }
    return 0;
}

// Maps the errno-style result of _chsize_s to 0 or -1; errno has already been set.
int _chsize(int fd, int32_t size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }

__int64 _filelengthi64(int fd) {
    struct stat st;
    // Any fstat failure is reported as EBADF.
    if (fstat(fd, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<__int64>(st.st_size);
}

int32_t _filelength(int fd) {
    __int64 n = _filelengthi64(fd);
    // Sizes above INT32_MAX fail with EFBIG. A -1 from _filelengthi64 passes through with its
    // EBADF.
    if (n > INT32_MAX) {
        errno = EFBIG;
        return -1;
    }
    return static_cast<int32_t>(n);
}

int _fileno(FILE* stream) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return fileno(stream);
}

int _stat(const char* path, struct _stat* buffer) { return StatPath(path, buffer); }
int _fstat(int fd, struct _stat* buffer) { return StatFd(fd, buffer); }
int _stat64(const char* path, struct _stat64* buffer) { return StatPath(path, buffer); }
int _fstat64(int fd, struct _stat64* buffer) { return StatFd(fd, buffer); }

__time64_t _mktime64(struct tm* timeptr) {
    if (!timeptr) {
        errno = EINVAL;
        return -1;
    }
    // mktime also normalises the fields of *timeptr in place.
    return static_cast<__time64_t>(mktime(timeptr));
}

__time64_t _mkgmtime64(struct tm* timeptr) {
    if (!timeptr) {
        errno = EINVAL;
        return -1;
    }
    // timegm reads *timeptr as UTC, not local time.
    return static_cast<__time64_t>(timegm(timeptr));
}

struct tm* _localtime64(const __time64_t* sourceTime) {
    if (!sourceTime) {
        errno = EINVAL;
        return nullptr;
    }
    // POSIX does not require localtime_r to pick up time-zone changes itself, so tzset runs first.
    tzset();
    time_t t = static_cast<time_t>(*sourceTime);
    return localtime_r(&t, &t_tm);
}

struct tm* _gmtime64(const __time64_t* sourceTime) {
    if (!sourceTime) {
        errno = EINVAL;
        return nullptr;
    }
    time_t t = static_cast<time_t>(*sourceTime);
    return gmtime_r(&t, &t_tm);
}

__time64_t _time64(__time64_t* destTime) {
    __time64_t t = static_cast<__time64_t>(time(nullptr));
    if (destTime) *destTime = t;
    return t;
}

int _utime64(const char* filename, struct __utimbuf64* times) {
    if (!filename) {
        errno = EINVAL;
        return -1;
    }
    std::string path = ToFsPath(filename);
    // Null times set both the access and modification times to the current time. Otherwise whole
    // seconds are used with the nanoseconds set to 0, and symlinks are followed.
    if (!times) return utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(times->actime);
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = static_cast<time_t>(times->modtime);
    ts[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

int _mkdir(const char* dirname) {
    if (!dirname) {
        errno = EINVAL;
        return -1;
    }
    // The 0777 mode is still filtered by the process umask.
    return mkdir(ToFsPath(dirname).c_str(), 0777);
}

int _rmdir(const char* dirname) {
    if (!dirname) {
        errno = EINVAL;
        return -1;
    }
    return rmdir(ToFsPath(dirname).c_str());
}

int _unlink(const char* filename) {
    if (!filename) {
        errno = EINVAL;
        return -1;
    }
    std::string path = ToFsPath(filename);
    struct stat st;
    // Directories and regular files without the owner-write bit fail with EACCES. lstat examines a
    // symlink itself, so a link is never refused here. If lstat fails, unlink runs and sets its
    // own errno.
    if (lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))) {
        errno = EACCES;
        return -1;
    }
    return unlink(path.c_str());
}

char* _itoa(int value, char* buffer, int radix) {
    // The 32-bit cast makes non-decimal output of a negative value eight hex digits, for example
    // -1 in radix 16 gives "ffffffff".
    return SignedToText(value, static_cast<uint32_t>(value), buffer, radix);
}

char* _ltoa(int32_t value, char* buffer, int radix) {
    return SignedToText(value, static_cast<uint32_t>(value), buffer, radix);
}

char* _ultoa(uint32_t value, char* buffer, int radix) { return ToText(value, false, buffer, radix); }

// The 64-bit cast gives sixteen hex digits for negative values.
char* _i64toa(__int64 value, char* buffer, int radix) {
    return SignedToText(value, static_cast<uint64_t>(value), buffer, radix);
}

char* _ui64toa(unsigned __int64 value, char* buffer, int radix) { return ToText(value, false, buffer, radix); }

__int64 _atoi64(const char* str) {
    if (!str) {
        errno = EINVAL;
        return 0;
    }
    // Skips spaces and the characters from '\t' to '\r', then one optional sign, then reads
    // decimal digits up to the first non-digit. When there are no digits, the result is 0.
    const char* p = str;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;
    // A negative number may reach INT64_MAX + 1, so "-9223372036854775808" converts exactly.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        // This test is value * 10 + d > limit, rearranged so it cannot overflow. With limit
        // 9223372036854775807 and value 922337203685477580, d = 7 passes but d = 8 clamps to limit
        // and sets ERANGE. Once clamped, every later digit keeps the value at limit.
        if (value > (limit - d) / 10) {
            overflow = true;
            value = limit;
        } else if (!overflow) {
            value = value * 10 + d;
        }
    }
    if (overflow) errno = ERANGE;
    // The value 2^63 cannot be negated as int64_t, so it is returned as INT64_MIN directly.
    if (negative) return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

}  // extern "C"
