// The temporary output beside the target of the file-signing functions.
#include "ostrel_sign_output.h"

#include <win32/errors.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace Kestrum {
namespace signout {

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

}  // namespace

std::string NativePath(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    return native;
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (stat(NativePath(first).c_str(), &a) != 0 || stat(NativePath(second).c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

ReplacingOutput::ReplacingOutput(const std::string& target) : target_(NativePath(target)), committed_(false) {}

ReplacingOutput::~ReplacingOutput() {
    if (!temp_.empty() && !committed_)
        unlink(temp_.c_str());
}

bool ReplacingOutput::Create() {
    if (!temp_.empty())
        return true;
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A hidden name of the target's own, short enough for any file system.
    if (name.size() > 200)
        name.resize(200);
    std::string pattern = folder + (folder == "." ? "/." : ".") + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        PlatformSetLastErrorFromErrno(errno);
        return false;
    }
    close(fd);
    temp_ = buffer.data();
    return true;
}

bool ReplacingOutput::Commit(bool& replacedExisting) {
    struct stat old {};
    replacedExisting = lstat(target_.c_str(), &old) == 0;
    const mode_t mode = replacedExisting && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : NewFileMode();
    if (chmod(temp_.c_str(), mode) != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
        PlatformSetLastErrorFromErrno(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace signout
}  // namespace Kestrum
