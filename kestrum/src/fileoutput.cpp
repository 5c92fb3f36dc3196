// The targets of the file operations' outputs.
#include "fileoutput.h"

#include <kestrum/logging.h>

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cerrno>

#include <sys/stat.h>

namespace Kestrum {

// A path target keeps folder at AT_FDCWD, so name is the whole path and is resolved from the
// current folder; the shown name is the same path.
OutputTarget OutputTarget::Path(const std::string& path) {
    OutputTarget target;
    target.name = path;
    target.shown = path;
    return target;
}

OutputTarget OutputTarget::In(const FolderFile& file) {
    OutputTarget target;
    // A descriptor that is no descriptor is never taken for the current folder.
    target.folder = file.folder >= 0 ? file.folder : -1;
    // The name is converted to the thread's ANSI code page, so every later lookup uses the 8-bit
    // name.
    target.name = WideToAnsi(file.name);
    // With no shown text from the caller, the records and the log fall back to the converted name.
    target.shown = file.shown.empty() ? target.name : WideToAnsi(file.shown);
    return target;
}

bool OutputTarget::Valid() const {
    if (folder == AT_FDCWD)
        return !name.empty();
    // A folder target must be one plain entry of the folder the caller opened. For example, "a/b",
    // "." and ".." are refused, so no lookup leaves that folder. A negative descriptor, which In
    // maps to -1, is refused too.
    return folder >= 0 && !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool OutputTarget::IsFile(const std::string& path) const {
    if (folder == AT_FDCWD)
        return ZUR::IsSameFile(path.c_str(), name.c_str());
    struct stat input {}, output {};
    // stat follows links on both sides. If either side is missing, the answer is false.
    return ::stat(path.c_str(), &input) == 0 && ::fstatat(folder, name.c_str(), &output, 0) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

namespace {

// The folder of a target, looked at: its descriptor's, or that of its path's folder.
bool FolderOf(const OutputTarget& target, struct stat& info) {
    if (target.folder != AT_FDCWD)
        return ::fstat(target.folder, &info) == 0;
    const size_t slash = target.name.rfind('/');
    // The folder part of a path, for example: "out.bin" gives ".", "/x" gives "/", and "a/b/c"
    // gives "a/b".
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.name.substr(0, slash);
    return ::stat(folder.c_str(), &info) == 0;
}

std::string LastName(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool OutputTarget::IsSame(const OutputTarget& other) const {
    // When only one target is a folder target, fstatat with AT_FDCWD resolves the path one
    // relative to the current folder.
    if (folder == AT_FDCWD && other.folder == AT_FDCWD)
        return ZUR::IsSameFile(name.c_str(), other.name.c_str());
    struct stat mine {}, theirs {};
    const bool mineExists = ::fstatat(folder, name.c_str(), &mine, 0) == 0;
    const bool theirsExists = ::fstatat(other.folder, other.name.c_str(), &theirs, 0) == 0;
    // If only one of the two exists, they are not the same. If both exist, the device and inode
    // decide.
    if (mineExists || theirsExists)
        return mineExists && theirsExists && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
    // When neither exists, the folders' inodes and the last names are compared. For example, "./x"
    // and "x" both give the current folder and the name "x", so they match.
    return FolderOf(*this, mine) && FolderOf(other, theirs) && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino && LastName(name) == LastName(other.name);
}

void FileOutput::CreateOrRaise() {
    if (Create())
        return;
    // errno is passed as Create left it. The error names the shown name, not the new file's path.
    ZUR::ThrowFileError(shown_.c_str(), errno);
}

}  // namespace Kestrum
