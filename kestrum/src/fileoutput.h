// The output file of the file operations: written into a new file beside the target, which
// takes the target's place only when the whole operation succeeded.
#pragma once

#include <string>

namespace Kestrum {

class FileOutput {
public:
    // The permissions the output ends with.
    enum class Permissions {
        NewFile,       // those of any newly created file (0666 less the process's umask)
        KeepReplaced,  // those of the regular file it replaces; of a new file otherwise
    };

    explicit FileOutput(const std::string& target, Permissions permissions = Permissions::NewFile);
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    // Removes the new file unless it has taken the target's place.
    ~FileOutput();

    // False when the target exists and a file cannot take its place (a folder).
    bool Replaceable() const;
    // Makes the empty new file (exclusively, owner only until Commit) in the target's folder;
    // true at once when it is made already. False with the last error set.
    bool Create();
    // Create, raising XZURFile with the target's name when the file cannot be made, as
    // opening the target itself would.
    void CreateOrRaise();
    // The new file; empty before Create.
    const std::string& Path() const { return path_; }
    // Gives the new file its permissions and renames it over the target. False with the last
    // error set (ERROR_FILE_NOT_FOUND before Create).
    bool Commit();
    // Whether Commit found a target to replace (its removal is what failed when Commit did).
    bool ReplacedExisting() const { return replacedExisting_; }

private:
    std::string target_;
    std::string path_;
    Permissions permissions_;
    bool committed_ = false;
    bool replacedExisting_ = false;
};

}  // namespace Kestrum
