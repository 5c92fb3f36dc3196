// CleanFile: wiping one regular file on POSIX.
#include "wipe.h"

#include "../internal/fail.h"

#include <win32/errors.h>
#include <win32/scrublet.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace platform_wipe {

namespace {

using platform_win32::Fail;
using platform_win32::FailErrno;

// Fills the buffer with random bytes; false when the system has none to give.
bool FillRandom(unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = getrandom(data, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes all of the buffer at the offset, counting the bytes written in *written; 0 or an errno
// value.
int WriteAt(int fd, const unsigned char* data, size_t size, off_t offset, off_t* written) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        *written += n;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

std::string RandomName() {
    unsigned char bytes[12];
    if (!FillRandom(bytes, sizeof bytes)) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string name = ".";
    for (unsigned char b : bytes) {
        name += kDigits[b >> 4];
        name += kDigits[b & 15];
    }
    return name;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

int Overwrite(int fd, off_t size, bool* begun) {
    if (begun != nullptr) *begun = false;
    std::vector<unsigned char> buffer(1 << 16);
    // Overwrites [from, to) in blocks of the buffer's size.
    const auto overwriteRange = [&](off_t from, off_t to) {
        for (off_t at = from; at < to;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buffer.size()), to - at));
            if (!FillRandom(buffer.data(), n)) return errno != 0 ? errno : EIO;
            off_t written = 0;
            const int err = WriteAt(fd, buffer.data(), n, at, &written);
            if (written > 0 && begun != nullptr) *begun = true;
            if (err != 0) return err;
            at += static_cast<off_t>(n);
        }
        return 0;
    };
    // Only the data: a hole holds nothing to destroy, and writing it would allocate blocks, up
    // to filling the file system. A file system that cannot tell data from holes has the whole
    // file overwritten.
    for (off_t at = 0; at < size;) {
        const off_t start = lseek(fd, at, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO) break;  // no data past at
            if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
            if (const int err = overwriteRange(at, size)) return err;
            break;
        }
        if (start >= size) break;
        off_t end = lseek(fd, start, SEEK_HOLE);
        if (end < 0 || end > size) end = size;
        if (end <= start) end = size;
        if (const int err = overwriteRange(start, end)) return err;
        at = end;
    }
    return fsync(fd) != 0 ? errno : 0;
}

}  // namespace platform_wipe

extern "C" BOOL CleanFile(LPCSTR path, DWORD flags) {
    using namespace platform_wipe;
    if (path == nullptr || *path == 0 || flags != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::string fsPath(path);
    while (fsPath.size() > 1 && fsPath.back() == '/') fsPath.pop_back();
    const size_t slash = fsPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : fsPath.substr(0, slash));
    const std::string name = slash == std::string::npos ? fsPath : fsPath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Fail(ERROR_ACCESS_DENIED);

    // Everything below works relative to the folder, so that a folder renamed meanwhile cannot
    // redirect a later step.
    Fd dir;
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return FailErrno(errno == ENOENT ? ENOTDIR : errno);

    struct stat named;
    if (fstatat(dir.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    if (S_ISDIR(named.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISREG(named.st_mode)) return Fail(ERROR_NOT_SUPPORTED);

    // O_NONBLOCK: should the name have become a FIFO since, opening it does not wait.
    Fd file;
    file.fd = openat(dir.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return errno == ELOOP ? Fail(ERROR_NOT_SUPPORTED) : FailErrno(errno);
    struct stat opened;
    if (fstat(file.fd, &opened) != 0) return FailErrno(errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return Fail(ERROR_NOT_SUPPORTED);

    // Other names of the file share its data: overwriting would destroy theirs too.
    if (opened.st_nlink > 1) return Fail(SCRUBLET_ERROR_OTHER_LINKS);

    // A random name first, so that the folder's entry no longer tells what the file was, and so
    // that a file which may not be removed from its folder is refused while it is still whole.
    std::string hidden;
    for (int attempt = 0; attempt < 8 && hidden.empty(); ++attempt) {
        const std::string candidate = RandomName();
        if (candidate.empty()) return FailErrno(EIO);
        if (renameat2(dir.fd, name.c_str(), dir.fd, candidate.c_str(), RENAME_NOREPLACE) == 0)
            hidden = candidate;
        else if (errno != EEXIST)
            return FailErrno(errno);
    }
    if (hidden.empty()) return FailErrno(EEXIST);
    // Gives the file its name back after a failure; the name stays free unless someone took it.
    const auto restore = [&] { renameat2(dir.fd, hidden.c_str(), dir.fd, name.c_str(), RENAME_NOREPLACE); };
    struct stat renamed;
    if (fstatat(dir.fd, hidden.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) != 0 || renamed.st_dev != opened.st_dev ||
        renamed.st_ino != opened.st_ino) {
        // Someone replaced the name between the checks: give the other file its name back.
        restore();
        return Fail(ERROR_SHARING_VIOLATION);
    }
    // A link made since the first look counts as well.
    if (renamed.st_nlink > 1) {
        restore();
        return Fail(SCRUBLET_ERROR_OTHER_LINKS);
    }

    // A failure says how far the contents were destroyed: not at all (nothing was written), in
    // part (some of the data may survive), or in whole (every byte was overwritten and synced).
    const auto failAfter = [&](DWORD flag, int err) {
        restore();
        return Fail(flag | PlatformWin32ErrorFromErrno(err));
    };
    bool begun = false;
    if (const int err = Overwrite(file.fd, opened.st_size, &begun))
        return failAfter(begun ? SCRUBLET_ERROR_PARTLY_OVERWRITTEN : 0, err);
    if (ftruncate(file.fd, 0) != 0 || fsync(file.fd) != 0) return failAfter(SCRUBLET_ERROR_CONTENT_DESTROYED, errno);
    if (unlinkat(dir.fd, hidden.c_str(), 0) != 0) return failAfter(SCRUBLET_ERROR_CONTENT_DESTROYED, errno);
    fsync(dir.fd);
    SetLastError(0);
    return TRUE;
}
