// Free file functions of the base library: existence, removal, copy, move, attributes,
// lengths, times and names of files given by path.
#include <zurkit/file.h>

#include <win32/win32.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Retry counts only the attempts made while the target is present or refuses access, and each one
// is followed by a wait. The limit of 20 attempts and the 200 ms wait therefore give such a target
// about 4 seconds.
const int kRetryAttempts = 20;
const DWORD kRetryWaitMs = 200;
// MakeValidFileName keeps names to at most this many bytes. With the UTF-8 code page the cut may
// come up to three bytes earlier.
const size_t kMaxValidName = 252;

// '/' is the only separator: a backslash is a character of a name.
bool IsSeparator(char c) { return c == '/'; }

// The root a path lies under: its drive with a separator ("C:/"), or the root "/" of a path
// without a drive.
std::string RootOf(const char* path) {
    // The buffer is zeroed so that when _splitpath finds no drive, the result is "/" alone.
    char drive[_MAX_DRIVE + 1] = {0};
    _splitpath(path, drive, nullptr, nullptr, nullptr);
    return std::string(drive) + "/";
}

// Retry runs operation until it succeeds. After each failure it checks target with _access:
// present, or EACCES, means wait and count an attempt; any other error gives one immediate last
// try. If that last try fails, error gets ZUR_E_ACCESS when the final check said EACCES, and
// otherwise status with that check's errno (0 when the target was present). Example: a move to a
// missing dst fails, _access gives ENOENT, the move is tried once more at once, and error ends
// with ZUR_E_MOVE and ENOENT.
template <class Operation>
bool Retry(const char* target, Operation operation, int status, const char* text,
           XZURFile& error) {
    int targetErrno = 0;
    bool lastChance = false;
    for (int attempt = 0; attempt < kRetryAttempts;) {
        if (operation())
            return true;
        if (lastChance)
            break;
        // Mode 0 asks about existence only, not permissions.
        if (_access(target, 0) == 0) {
            targetErrno = 0;
        } else {
            targetErrno = errno;
            if (targetErrno != EACCES) {
                lastChance = true;  // a missing target gets one more attempt at once
                continue;
            }
        }
        Sleep(kRetryWaitMs);
        ++attempt;
    }
    error.SetText(text);
    if (targetErrno == EACCES)
        error.SetError(ZUR_E_ACCESS, EACCES);
    else
        error.SetError(status, targetErrno);
    return false;
}

// If _localtime64 fails, *ok is false and an all-zero CZURDateTime comes back. Otherwise tm_year +
// 1900 and tm_mon + 1 give the calendar year and a month from 1 to 12.
CZURDateTime LocalDateTime(__time64_t t, bool* ok) {
    struct tm* lt = _localtime64(&t);
    *ok = lt != nullptr;
    if (lt == nullptr)
        return CZURDateTime(0, 0, 0, 0, 0, 0, 0);
    return CZURDateTime(lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour, lt->tm_min,
                        lt->tm_sec, 0);
}

bool AllowedInName(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // std::strchr also matches the terminating NUL when c is 0, so the extra test keeps NUL out of
    // the allowed set.
    return std::strchr("$%'-_@~`!(){}^#&+,;=[] ", c) != nullptr && c != '\0';
}

// Where a text of n bytes may be cut at `limit` without splitting a UTF-8 sequence.
size_t Utf8CutPoint(const char* text, size_t n, size_t limit) {
    // A text no longer than the limit needs no cut.
    if (n <= limit)
        return n;
    // This walks back over at most three continuation bytes (10xxxxxx) to the byte that starts the
    // sequence covering position limit. Example: limit 252 with text[251] = 0xC3 and text[252] =
    // 0xA9 gives lead 251 and length 2. Since 251 + 2 > 252, the result is 251 and the two-byte
    // character is dropped whole.
    size_t lead = limit;
    while (lead > 0 && limit - lead < 3 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
        --lead;
    const unsigned char c = static_cast<unsigned char>(text[lead]);
    size_t length = 1;
    // The sequence length comes from the lead byte: F0–F7 means four bytes, E0–EF three, C0–DF
    // two, anything else one.
    if (c >= 0xF0 && c < 0xF8)
        length = 4;
    else if (c >= 0xE0)
        length = 3;
    else if (c >= 0xC0)
        length = 2;
    // A sequence that starts before the limit and ends after it is left out whole.
    return lead < limit && lead + length > limit ? lead : limit;
}

}  // namespace

namespace ZUR {

// FileCheck returns 0 when the path is there, including when access is refused, and -1 otherwise.
// A plain ENOENT on a path that trimming leaves unchanged ends at once. Other errors, or a changed
// trimmed form, go on to a _findfirst lookup.
int FileCheck(const char* path) {
    if (path == nullptr)
        return -1;
    if (_access(path, 0) == 0)
        return 0;
    const int e = errno;
    if (e == EACCES)
        return 0;  // there, but protected
    CZURString trimmed(path);
    trimmed.Trim(3);
    trimmed.Trim(0x10);
    // Windows drops trailing spaces and a trailing separator from a name; a path that differs
    // only by them is looked up once more in its trimmed form.
    if (e == ENOENT && trimmed == path)
        return -1;
    // An empty trimmed text is not looked up.
    if (trimmed.IsEmpty())
        return -1;
    struct _finddata_t found;
    const intptr_t handle = _findfirst(trimmed, &found);
    if (handle == -1)
        return -1;
    _findclose(handle);
    return 0;
}

bool FileExists(const char* path) {
    return FileCheck(path) != -1;
}

bool FileExists(const CZURString& path) {
    return FileExists(static_cast<const char*>(path));
}

// The fallback to FindFirstFileA makes a wildcard pattern count when it matches any entry.
bool FileOrPatternExists(const char* path) {
    if (FileExists(path))
        return true;
    if (path == nullptr)
        return false;
    WIN32_FIND_DATAA data;
    const HANDLE handle = FindFirstFileA(path, &data);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FindClose(handle);
    return true;
}

bool FileOrPatternExists(const CZURString& path) {
    return FileOrPatternExists(static_cast<const char*>(path));
}

// mode takes the _access values: 0 for existence, 2 for write, 4 for read, 6 for both.
bool AccessOK(const char* path, int mode) {
    return path != nullptr && _access(path, mode) == 0;
}

// The result is true when the path itself exists, when its root exists, or when volume information
// for the root can be read. So a file not yet created, under a reachable root, is reachable, which
// is what CZURFile::Open relies on before creating files.
bool PathReachable(const char* path) {
    if (path == nullptr)
        return false;
    if (FileExists(path))
        return true;
    const std::string root = RootOf(path);
    if (FileExists(root.c_str()))
        return true;
    DWORD serial = 0, maxComponent = 0, flags = 0;
    return GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, &maxComponent, &flags,
                                 nullptr, 0) != FALSE;
}

namespace {

// The full name of a path whose last element need not exist; empty when its folder cannot
// be resolved.
std::string FullNameOf(const std::string& native) {
    // Only the folder is resolved. Example: "dir/new.txt" gives the real path of "dir" followed by
    // "/new.txt". A name without a slash resolves ".", and "/x" resolves "/".
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string full = resolved;
    std::free(resolved);
    // The root resolves to "/", which already ends with a separator; adding only when missing
    // avoids a doubled one.
    if (full.empty() || full.back() != '/')
        full += '/';
    return full + (slash == std::string::npos ? native : native.substr(slash + 1));
}

}  // namespace

// The status comes from the thread's last Win32 error, so that error must be set before the call.
// errnoValue is stored alongside it, and the raise flag of the thrown object is false.
void ThrowFileError(const char* shown, int errnoValue) {
    XZURFile failure(false);
    failure.SetText(shown);
    failure.SetError(StatusFromWin32(GetLastError()), errnoValue);
    throw failure;
}

// When both paths exist, device and inode are compared, so links and different spellings of one
// file match. When exactly one exists the result is false. When neither exists, the resolved full
// names are compared, falling back to the literal texts when either folder cannot be resolved.
bool IsSameFile(const char* first, const char* second) {
    if (first == nullptr || second == nullptr || *first == '\0' || *second == '\0')
        return false;
    const std::string a = first, b = second;
    struct stat sa, sb;
    const bool aExists = ::stat(a.c_str(), &sa) == 0;
    const bool bExists = ::stat(b.c_str(), &sb) == 0;
    if (aExists && bExists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aExists || bExists)
        return false;
    const std::string fa = FullNameOf(a), fb = FullNameOf(b);
    return fa.empty() || fb.empty() ? a == b : fa == fb;
}

bool IsDirectory(const char* path) {
    struct _stat64 st;
    // Masking with _S_IFMT isolates the file type from the permission bits.
    return path != nullptr && _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

namespace {

// The kernel's pseudo file systems: proc, sysfs and the ones mounted under /sys.
bool IsPseudoFileSystemType(long type) {
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
    }
}

}  // namespace

// A failed fstatfs also gives false. OpenStream uses this to refuse files on these file systems.
bool IsOnPseudoFileSystem(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && IsPseudoFileSystemType(static_cast<long>(fs.f_type));
}

bool IsOrdinaryFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !IsOnPseudoFileSystem(fd);
}

namespace {

// The atomic lets SetFileHeadHook and ReadFileHead run on different threads; null means no hook.
std::atomic<FileHeadHook> g_fileHeadHook{nullptr};

// Whether the path (links followed) names a regular file outside the pseudo file systems, with
// what stat() tells of it.
bool LooksOrdinary(const char* path, struct stat& st) {
    // Both stat and statfs follow links, so a link to a regular file counts, judged by the file
    // system the link leads to.
    struct statfs fs;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::statfs(path, &fs) == 0 &&
           !IsPseudoFileSystemType(static_cast<long>(fs.f_type));
}

}  // namespace

void SetFileHeadHook(FileHeadHook hook) { g_fileHeadHook.store(hook); }

// ReadFileHead returns how many bytes it read from the start of the file, up to size. A shorter
// file gives fewer, and any refusal or read error gives -1. A null buffer is accepted only with
// size 0.
long ReadFileHead(const char* path, void* buffer, size_t size) {
    if (path == nullptr || (buffer == nullptr && size != 0)) return -1;
    // Only a file found ordinary is opened: opening a pipe's reading end lets a writer waiting
    // for it go on, and opening a device may act on the device.
    struct stat looked;
    if (!LooksOrdinary(path, looked)) return -1;
    // The hook gets the path after the check and before the open.
    if (const FileHeadHook hook = g_fileHeadHook.load()) hook(path);
    // Something else may have taken the file's place since: the open neither waits nor makes a
    // terminal the process's own, and what it opened is read only when it is that same file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened;
    // got starts at 0 only when the opened file has the device and inode that stat reported;
    // otherwise -1 skips the reading loop.
    long got = ::fstat(fd, &opened) == 0 && opened.st_dev == looked.st_dev && opened.st_ino == looked.st_ino ? 0 : -1;
    while (got >= 0 && static_cast<size_t>(got) < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - static_cast<size_t>(got));
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is end of file and keeps the count. A negative return makes the whole
        // result -1, even after earlier bytes were read.
        if (n <= 0) {
            if (n < 0) got = -1;
            break;
        }
        got += n;
    }
    ::close(fd);
    return got;
}

bool IsOrdinaryFile(const char* path) {
    struct stat st;
    return path != nullptr && LooksOrdinary(path, st);
}

// The drive and folder are dropped; the result is the name followed by its extension.
CZURString GetFileNameWithExt(const CZURString& path) {
    char name[_MAX_FNAME + 1] = {0};
    char ext[_MAX_EXT + 1] = {0};
    _splitpath(path, nullptr, nullptr, name, ext);
    return CZURString(name) + ext;
}

int FileRemove(const char* path, XZURFile& error) {
    error.Clear();
    if (path == nullptr) {
        error.SetText("ZUR::FileRemove");
        error.SetError(ZUR_E_REMOVE, EINVAL);
        return ZUR_E_REMOVE;
    }
    const bool ok = Retry(
        path, [path] { return DeleteFileA(path) != FALSE; }, ZUR_E_REMOVE, path, error);
    return ok ? 0 : ZUR_E_REMOVE;
}

int FileDelete(const char* path, XZURFile& error) {
    error.Clear();
    // Setting the attributes to archive alone replaces the attribute set, so a read-only flag is
    // cleared before the delete. A failure here is not reported, because FileRemove clears error
    // first.
    SetFileAttributes(path, FILE_ATTRIBUTE_ARCHIVE, error);
    return FileRemove(path, error);
}

bool FileCopy(const char* src, const char* dst, bool failIfExists, XZURFile& error) {
    error.Clear();
    if (src == nullptr || dst == nullptr) {
        error.SetText("ZUR::FileCopy");
        error.SetError(ZUR_E_COPY, EINVAL);
        return false;
    }
    // Retry checks dst between attempts, while the error text names src.
    return Retry(
        dst, [&] { return CopyFileA(src, dst, failIfExists ? TRUE : FALSE) != FALSE; }, ZUR_E_COPY, src,
        error);
}

bool FileMove(const char* src, const char* dst, XZURFile& error) {
    error.Clear();
    if (src == nullptr || dst == nullptr) {
        error.SetText("ZUR::FileMove");
        error.SetError(ZUR_E_MOVE, EINVAL);
        return false;
    }
    return Retry(
        dst, [&] { return MoveFileA(src, dst) != FALSE; }, ZUR_E_MOVE, src, error);
}

// Both a null path and a failed lookup yield INVALID_FILE_ATTRIBUTES, which is returned as is.
DWORD GetFileAttributes(const char* path, XZURFile& error) {
    error.Clear();
    const DWORD attributes = path != nullptr ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error.SetText(path);
        error.SetStatus(ZUR_E_ATTRIBUTES);
    }
    return attributes;
}

bool SetFileAttributes(const char* path, DWORD attributes, XZURFile& error) {
    error.Clear();
    if (path == nullptr || !SetFileAttributesA(path, attributes)) {
        error.SetText(path);
        error.SetStatus(ZUR_E_ATTRIBUTES);
    }
    return !error.IsError();
}

long FileGetLength(const char* path, XZURFile& error) {
    error.Clear();
    if (path == nullptr) {
        error.SetError(ZUR_E_OPEN, EINVAL);
        return -1;
    }
    // O_NONBLOCK: opening a pipe must not wait for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        error.SetText(path);
        error.SetError(ZUR_E_OPEN, e);
        return -1;
    }
    // errno is saved before close so that close cannot overwrite it.
    const long length = _filelengthi64(fd);
    const int e = errno;
    close(fd);
    if (length < 0) {
        error.SetText(path);
        error.SetError(ZUR_E_LENGTH, e);
        return -1;
    }
    return length;
}

int FileGetSize64(const char* path, uint64_t* size, bool compressed) {
    uint64_t dummy = 0;
    // A null size writes into a local, so a caller may ask for the status only.
    uint64_t& out = size != nullptr ? *size : dummy;
    out = 0;
    if (!FileExists(path))
        return ZUR_E_NOT_FOUND;
    // The compressed size is used only when asked for and when the file carries the compressed
    // attribute; every other case takes the stat size.
    if (compressed) {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_COMPRESSED)) {
            DWORD high = 0;
            // 0xFFFFFFFF is also a valid low half, so it counts as failure only when the call
            // itself set the last error; that is why the error is cleared first.
            SetLastError(ERROR_SUCCESS);
            const DWORD low = GetCompressedFileSizeA(path, &high);
            if (low == 0xFFFFFFFFu && GetLastError() != ERROR_SUCCESS)
                return ZUR_E_LENGTH;
            // The halves are joined: high 1 and low 16 give 4294967312.
            out = (static_cast<uint64_t>(high) << 32) | low;
            return 0;
        }
    }
    struct _stat64 st;
    if (_stat64(path, &st) != 0)
        return ZUR_E_LENGTH;
    out = static_cast<uint64_t>(st.st_size);
    return 0;
}

// The checks run in this order, each with its own status: null path, existing file, unreadable
// volume, volume without compression. The file is then created, and if setting compression fails
// it stays created and ZUR_E_ATTRIBUTES is returned.
int CreateCompressedFile(const char* path) {
    if (path == nullptr)
        return ZUR_E_CREATE;
    if (FileExists(path))
        return ZUR_E_EXISTS;
    const std::string root = RootOf(path);
    DWORD serial = 0, maxComponent = 0, flags = 0;
    if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, &maxComponent, &flags, nullptr,
                               0))
        return ZUR_E_VOLUME;
    if ((flags & FILE_FILE_COMPRESSION) == 0)
        return ZUR_E_NO_COMPRESSION;
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ZUR_E_CREATE;
    uint16_t format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr,
                                    0, &returned, nullptr);
    CloseHandle(file);
    return ok ? 0 : ZUR_E_ATTRIBUTES;
}

CZURString GetTempFileName(const char* folder, const char* prefix) {
    char tempPath[MAX_PATH + 2] = {0};
    if (folder == nullptr) {
        const DWORD n = GetTempPathA(sizeof tempPath, tempPath);
        // n is the length without the NUL on success, or the size needed when the buffer is too
        // small. Both zero and an oversize n throw.
        if (n == 0 || n >= sizeof tempPath)
            throw XZURStatus(StatusFromWin32(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW),
                             true);
        folder = tempPath;
    }
    char name[MAX_PATH + 1] = {0};
    // A unique value of 0 makes GetTempFileNameA create the file, so the returned name is taken.
    // Without a prefix, "dlv" is used.
    if (GetTempFileNameA(folder, prefix != nullptr ? prefix : "dlv", 0, name) == 0)
        throw XZURStatus(StatusFromWin32(GetLastError()), folder, false);
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    return CZURString(name);
}

bool SetFileTime(const char* path, const CZURDateTime& t, XZURFile& error) {
    error.Clear();
    if (path == nullptr) {
        error.SetError(ZUR_E_SET_TIME, EINVAL);
        return false;
    }
    struct tm broken;
    std::memset(&broken, 0, sizeof broken);
    broken.tm_year = t.GetYear() - 1900;
    broken.tm_mon = t.GetMonth() - 1;
    broken.tm_mday = t.GetDay();
    broken.tm_hour = t.GetHour();
    broken.tm_min = t.GetMinute();
    broken.tm_sec = t.GetSecond();
    // memset left tm_isdst at 0. The first pass finds the instant, its real daylight-saving flag
    // is looked up, and the second pass reads the given clock time with that flag.
    struct tm first = broken;
    __time64_t when = _mktime64(&first);
    if (when != -1) {
        // Once more with the daylight-saving flag in force at that time.
        const struct tm* lt = _localtime64(&when);
        struct tm second = broken;
        second.tm_isdst = lt != nullptr ? lt->tm_isdst : 0;
        when = _mktime64(&second);
    }
    // A time that cannot be expressed falls back to the current time.
    if (when != -1) {
        struct __utimbuf64 times = {when, when};
        if (_utime64(path, &times) == 0)
            return true;
    }
    // With nullptr, _utime64 sets both times to now. error is filled only when even this fails.
    if (_utime64(path, nullptr) == 0)
        return true;
    const int e = errno;
    error.SetText(path);
    error.SetError(ZUR_E_SET_TIME, e);
    return false;
}

CZURDateTime GetFileTime(const char* path, XZURFile& error) {
    error.Clear();
    struct _stat64 st;
    if (path != nullptr && _stat64(path, &st) == 0) {
        bool ok = false;
        const CZURDateTime t = LocalDateTime(st.st_mtime, &ok);
        if (ok)
            return t;
    }
    // A null path, a failed stat or a failed conversion all give CZURDateTime(true), with error
    // left cleared.
    return CZURDateTime(true);
}

// ASCII characters outside the allowed set become '_', while bytes of 128 and above are kept.
// Example: "a/b:c" gives "a_b_c". The result is then cut to kMaxValidName bytes.
CZURString MakeValidFileName(const CZURString& name) {
    std::string valid(static_cast<const char*>(name), static_cast<size_t>(name.GetLength()));
    for (char& c : valid) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 128 && !AllowedInName(u))
            c = '_';
    }
    size_t cut = valid.size() < kMaxValidName ? valid.size() : kMaxValidName;
    // Only under the UTF-8 code page is the cut moved back to avoid splitting a sequence;
    // otherwise it is a plain byte cut.
    if (GetACP() == CP_UTF8)
        cut = Utf8CutPoint(valid.data(), valid.size(), kMaxValidName);
    valid.resize(cut);
    return CZURString(valid.c_str());
}

// buf is rewritten in place with the full path. The result is always true, and on any failure buf
// keeps its text. The first call, with size 0, asks for the length needed including the NUL.
bool GetFullPath(char* buf, unsigned size) {
    if (buf == nullptr || size == 0)
        return true;
    const std::string input(buf);
    const DWORD needed = GetFullPathNameA(input.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return true;
    std::vector<char> full(needed + 1, '\0');
    const DWORD n = GetFullPathNameA(input.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    // n must be below size so that the terminating NUL still fits in the caller's array.
    if (n == 0 || n >= full.size() || n >= size)
        return true;  // too long for the caller's array: left as it was
    // A separator followed by another one is dropped.
    size_t out = 0;
    // Only the last separator of each run is kept: "/a//b" becomes "/a/b".
    for (size_t i = 0; i < n; ++i) {
        if (IsSeparator(full[i]) && i + 1 < n && IsSeparator(full[i + 1]))
            continue;
        buf[out++] = full[i];
    }
    buf[out] = '\0';
    return true;
}

bool GetFullPath(CZURString& path) {
    const int length = path.GetLength();
    // Room for the current folder in front of the path.
    std::vector<char> buf(static_cast<size_t>(length) + 4096 + 1, '\0');
    std::memcpy(buf.data(), static_cast<const char*>(path), static_cast<size_t>(length));
    GetFullPath(buf.data(), static_cast<unsigned>(buf.size()));
    path = buf.data();
    return true;
}

}  // namespace ZUR
