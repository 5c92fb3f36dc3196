// The output file of the file operations: written into a new file beside the target, which
// takes the target's place (keeping a replaced file's permissions) only when the whole
// operation succeeded. The target is a path, or a name in a folder the caller opened
// (Kestrum::FolderFile), reached only relative to that folder's descriptor.
#pragma once

#include <kestrum/folderfile.h>

#include <zurkit/replacingfile.h>

#include <fcntl.h>

#include <string>

namespace Kestrum {

struct OutputTarget {
    // AT_FDCWD: name is a path; otherwise the descriptor of the output's folder (the caller's).
    int folder = AT_FDCWD;
    // The path, or the name in the folder (8-bit, the thread's ANSI code page).
    std::string name;
    // What the records and the log call the output.
    std::string shown;

    static OutputTarget Path(const std::string& path);
    static OutputTarget In(const FolderFile& file);

    // A path that is not empty, or one name of an open folder.
    bool Valid() const;
    // Whether the output exists and is the file at path (the same device and inode, links
    // followed), or, neither existing, the same path.
    bool IsFile(const std::string& path) const;
    // Whether both name one file: the same file when both exist; otherwise, neither existing, the
    // same name in the same folder.
    bool IsSame(const OutputTarget& other) const;
};

class FileOutput : public CZURReplacingFile {
public:
    explicit FileOutput(const OutputTarget& target)
        : CZURReplacingFile(target.folder, target.name.c_str(), ".ostrel-"), shown_(target.shown) {}
    explicit FileOutput(const std::string& path) : FileOutput(OutputTarget::Path(path)) {}

    // Create, raising XZURFile with the output's shown name when the file cannot be made, as
    // opening the output itself would.
    void CreateOrRaise();

private:
    std::string shown_;
};

}  // namespace Kestrum
