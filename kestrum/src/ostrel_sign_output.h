// The output of the file-signing functions: written into a temporary file beside the target,
// which replaces the target only when the whole operation succeeded.
#pragma once

#include <string>

namespace Kestrum {
namespace signout {

// The path as the file system takes it ('\' separators become '/').
std::string NativePath(const std::string& path);

// Both paths name one existing file (same device and inode).
bool SameFile(const std::string& first, const std::string& second);

class ReplacingOutput {
public:
    explicit ReplacingOutput(const std::string& target);
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;
    // Removes the temporary file unless it has replaced the target.
    ~ReplacingOutput();

    // Creates the empty temporary file (exclusively, owner only) in the target's folder.
    // False with the thread's last error set.
    bool Create();
    const std::string& TempPath() const { return temp_; }
    // Gives the temporary file the permissions of the file it replaces (a new file: those the
    // process's umask gives) and renames it over the target. False with the last error set;
    // replacedExisting tells whether a target existed (its removal is what failed then).
    bool Commit(bool& replacedExisting);

private:
    std::string target_;
    std::string temp_;
    bool committed_;
};

}  // namespace signout
}  // namespace Kestrum
