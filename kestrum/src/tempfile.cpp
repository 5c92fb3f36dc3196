// The temporary file of the file operations.
#include <kestrum/smartwrapper.h>

#include <kestrum/logging.h>

#include <win32/errors.h>
#include <win32/fileapi.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace Kestrum {

namespace {

// The status the base library gives a file that cannot be removed.
const int kRemoveFailed = 43;

}  // namespace

TempFile::TempFile() = default;

TempFile::~TempFile() {
    if (fd_ < 0)
        return;
    // Only the name that still leads to this file is removed: whatever has taken its place
    // is not ours.
    struct stat held {}, named {};
    bool removed = false;
    if (::lstat(name_.c_str(), &named) != 0) {
        removed = errno == ENOENT;  // gone already
    } else if (::fstat(fd_, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        removed = ::unlink(name_.c_str()) == 0 || errno == ENOENT;
    }
    if (!removed) {
        KESTRUM_LOG(LevelWarning, UnitOstrel, __LINE__, "Kestrum::TempFile::~TempFile")
            << "Temporary file \"" << name_ << "\" hasn't been removed with error: " << kRemoveFailed;
    }
    ::close(fd_);
}

std::string& TempFile::GetPath() {
    if (path_.empty())
        path_ = GenerateTempFile();
    return path_;
}

std::string TempFile::GenerateTempFile() {
    if (fd_ >= 0)
        return path_;
    // The folder's length is asked first, so that a long $TMPDIR is not cut.
    std::vector<char> folder(MAX_PATH + 1, '\0');
    DWORD length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    if (length >= folder.size()) {
        folder.assign(length + 1, '\0');
        length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    }
    if (length == 0 || length >= folder.size()) {
        const DWORD error = length == 0 ? GetLastError() : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, "Kestrum::TempFile::GenerateTempFile")
            << "GetTempPath failed with error: " << error;
        return std::string();
    }
    std::string base(folder.data(), length);
    if (base.back() != '/')
        base += '/';
    // A new name is drawn until one is free; an existing file or link is never reused.
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        uint32_t value = 0;
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
            error = PlatformWin32ErrorFromErrno(errno);
            break;
        }
        char unique[16];
        std::snprintf(unique, sizeof unique, "%08X", value);
        const std::string name = base + unique + ".tmp";
        if (name.size() >= MAX_PATH) {
            error = ERROR_BUFFER_OVERFLOW;
            break;
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            name_ = name;
            return "/proc/self/fd/" + std::to_string(fd);
        }
        error = errno == EEXIST ? static_cast<DWORD>(ERROR_FILE_EXISTS) : PlatformWin32ErrorFromErrno(errno);
    }
    SetLastError(error);
    KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, "Kestrum::TempFile::GenerateTempFile")
        << "GetTempFileName failed with error: " << error;
    return std::string();
}

}  // namespace Kestrum
