// CZURReplacingFile: the new file beside a target, renamed over it on success.
#include <zurkit/replacingfile.h>

#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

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

bool Fail(int errnoValue) {
    PlatformSetLastErrorFromErrno(errnoValue);
    return false;
}

}  // namespace

CZURReplacingFile::CZURReplacingFile(const char* target, const char* prefix)
    : target_(target != nullptr ? target : ""), prefix_(prefix != nullptr ? prefix : ".tmp-") {}

CZURReplacingFile::~CZURReplacingFile() {
    if (fd_ < 0)
        return;
    // Only this file is removed: a link put in its place is someone else's.
    if (!committed_ && SameFile(name_))
        ::unlink(name_.c_str());
    ::close(fd_);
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
    return ::fstat(fd_, &mine) == 0 && ::lstat(name.c_str(), &there) == 0 && S_ISREG(there.st_mode) &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool CZURReplacingFile::Replaceable() const {
    struct stat st;
    return ::stat(target_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool CZURReplacingFile::Create() {
    if (fd_ >= 0)
        return true;
    if (target_.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const size_t slash = target_.rfind('/');
    const std::string pattern =
        (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + prefix_ + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates with O_CREAT|O_EXCL and mode 0600; O_NOFOLLOW is added for good measure.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Fail(errno);
    // Marks the file as in use for whoever clears away what ended processes left; a lock that
    // cannot be had only makes the file look abandoned sooner.
    ::flock(fd, LOCK_EX | LOCK_NB);
    fd_ = fd;
    name_ = name.data();
    path_ = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

void CZURReplacingFile::CreateOrRaise() {
    if (Create())
        return;
    const int errnoValue = errno;
    XZURFile failure(false);
    failure.SetText(target_.c_str());
    failure.SetError(ZUR::StatusFromWin32(GetLastError()), errnoValue);
    throw failure;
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
    replacedExisting_ = ::lstat(target_.c_str(), &old) == 0;
    const bool keep = replacedExisting_ && S_ISREG(old.st_mode);
    const mode_t mode = modeSet_ ? static_cast<mode_t>(mode_) : keep ? (old.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
        return Fail(errno);
    if (!SameFile(name_)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    if (::rename(name_.c_str(), target_.c_str()) != 0)
        return Fail(errno);
    committed_ = true;
    // Someone who swapped the name between the check and the rename put their own file in the
    // target's place: that is no success.
    if (!SameFile(target_)) {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
