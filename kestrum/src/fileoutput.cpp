// The output file beside its target, renamed over it on success.
#include "fileoutput.h"

#include <win32/errors.h>
#include <zurkit/errors.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <vector>

namespace Kestrum {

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

// glibc does not know '\' as a separator.
std::string NativePath(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

}  // namespace

FileOutput::FileOutput(const std::string& target, Permissions permissions)
    : target_(NativePath(target)), permissions_(permissions) {}

FileOutput::~FileOutput() {
    if (!committed_ && !path_.empty())
        ::unlink(path_.c_str());
}

bool FileOutput::Replaceable() const {
    struct stat st;
    return ::stat(target_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool FileOutput::Create() {
    if (!path_.empty())
        return true;
    const size_t slash = target_.rfind('/');
    const std::string pattern = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
                                ".ostrel-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        PlatformSetLastErrorFromErrno(errno);
        return false;
    }
    ::close(fd);
    path_ = name.data();
    return true;
}

void FileOutput::CreateOrRaise() {
    if (Create())
        return;
    const int errnoValue = errno;
    XZURFile failure(false);
    failure.SetText(target_.c_str());
    failure.SetError(ZUR::StatusFromWin32(GetLastError()), errnoValue);
    throw failure;
}

bool FileOutput::Commit() {
    if (path_.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    struct stat old;
    replacedExisting_ = ::lstat(target_.c_str(), &old) == 0;
    const bool keep = permissions_ == Permissions::KeepReplaced && replacedExisting_ && S_ISREG(old.st_mode);
    const mode_t mode = keep ? (old.st_mode & 07777) : NewFileMode();
    if (::chmod(path_.c_str(), mode) != 0 || ::rename(path_.c_str(), target_.c_str()) != 0) {
        PlatformSetLastErrorFromErrno(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace Kestrum
