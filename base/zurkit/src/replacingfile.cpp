// CZURReplacingFile: the new file beside a target, renamed over it on success.
#include <zurkit/replacingfile.h>

#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

// The permissions a newly created file gets: 0666 without the bits of the process's umask,
// read from /proc (asking umask(2) would change it for every thread for a moment).
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether name is one name of a folder: not empty, no '/', neither "." nor "..".
bool OneName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Six characters of [A-Za-z0-9] drawn from the system's random source; empty when it fails.
std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

bool Fail(int errnoValue) {
    PlatformSetLastErrorFromErrno(errnoValue);
    return false;
}

}  // namespace

CZURReplacingFile::CZURReplacingFile(const char* target, const char* prefix)
    : folder_(AT_FDCWD), target_(target != nullptr ? target : ""), prefix_(prefix != nullptr ? prefix : ".tmp-") {}

CZURReplacingFile::CZURReplacingFile(int folder, const char* name, const char* prefix)
    : folder_(AT_FDCWD), target_(name != nullptr ? name : ""), prefix_(prefix != nullptr ? prefix : ".tmp-") {
    if (folder == AT_FDCWD)
        return;
    folder_ = folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    if (folder_ < 0)
        folderError_ = folder >= 0 ? errno : EBADF;
    else if (!OneName(target_))
        folderError_ = EINVAL;
}

CZURReplacingFile::~CZURReplacingFile() {
    if (fd_ >= 0) {
        // Only this file is removed: a link put in its place is someone else's.
        if (!committed_ && SameFile(name_))
            ::unlinkat(folder_, name_.c_str(), 0);
        ::close(fd_);
    }
    if (folder_ >= 0)
        ::close(folder_);
}

unsigned CZURReplacingFile::NewFileMode() { return ::NewFileMode(); }

void CZURReplacingFile::SetCommitHook(CommitHook hook) { PlatformSetCommitHook(hook); }

void CZURReplacingFile::SetMode(unsigned mode) {
    mode_ = mode & 07777;
    modeSet_ = true;
}

bool CZURReplacingFile::SameFile(const std::string& name) const {
    struct stat mine;
    struct stat there;
    return ::fstat(fd_, &mine) == 0 && ::fstatat(folder_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(there.st_mode) && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool CZURReplacingFile::Replaceable() const {
    struct stat st;
    if (folder_ < 0 && folder_ != AT_FDCWD)
        return false;
    return ::fstatat(folder_, target_.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode);
}

bool CZURReplacingFile::Create() { return Create(nullptr); }

bool CZURReplacingFile::Create(const std::function<void(const std::string& name)>& naming) {
    if (fd_ >= 0)
        return true;
    if (target_.empty() || folderError_ == EINVAL) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (folderError_ != 0) {
        errno = folderError_;
        return Fail(folderError_);
    }
    // Beside a target path: in the folder of its path; in a folder: by name in it.
    const size_t slash = folder_ == AT_FDCWD ? target_.rfind('/') : std::string::npos;
    const std::string base = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + prefix_;
    // A new name is drawn until one is free (as mkostemp draws them): made with O_CREAT|O_EXCL
    // and mode 0600, never through a link.
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string suffix = RandomSuffix();
        if (suffix.empty())
            return Fail(errno);
        name = base + suffix;
        if (naming)
            naming(name);
        fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return Fail(errno);
    }
    if (fd < 0)
        return Fail(EEXIST);
    // Marks the file as in use for whoever clears away what ended processes left; a lock that
    // cannot be had only makes the file look abandoned sooner.
    ::flock(fd, LOCK_EX | LOCK_NB);
    fd_ = fd;
    name_ = name;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

void CZURReplacingFile::CreateOrRaise() {
    if (Create())
        return;
    ZUR::ThrowFileError(target_.c_str(), errno);
}

bool CZURReplacingFile::Commit() {
    if (fd_ < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (committed_)
        return true;
    if (const CommitHook hook = PlatformGetCommitHook()) hook(name_.c_str());
    struct stat old;
    replacedExisting_ = ::fstatat(folder_, target_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    const bool keep = replacedExisting_ && S_ISREG(old.st_mode);
    const mode_t mode = modeSet_ ? static_cast<mode_t>(mode_) : keep ? (old.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
        return Fail(errno);
    if (!SameFile(name_)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    if (::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0)
        return Fail(errno);
    committed_ = true;
    // Someone who swapped the name between the check and the rename put their own file in the
    // target's place: that is no success.
    if (!SameFile(target_)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    const int folder = folder_ == AT_FDCWD ? ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                           : ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
