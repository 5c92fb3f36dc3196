// A new file written beside a target that takes the target's place only as the last step of a
// successful operation, so that a failure leaves the target as it was.
//
// The target is a path, or a name in a folder the caller opened (its descriptor): then every
// operation on names (making the new file, the checks, the rename, the removal) is made relative
// to that descriptor, so that nothing done to the folder's path meanwhile (the folder renamed, a
// link put in its place) leads the new file or the rename anywhere else.
//
// The new file is created once, exclusively and without following links (mode 0600), and is
// held open for its whole life: writers reach it through Path(), the name of its descriptor in
// /proc, which names this very file whatever someone does to the folder, or through
// Descriptor(). Its permissions are set and its data synced through the descriptor; the rename
// over the target is the only operation on the folder's names, and both sides of it are checked
// to be this file. The destructor removes the new file unless it has taken the target's place.
//
// While the object lives, the new file's descriptor holds an exclusive advisory lock (flock): a
// file of this kind that nobody holds locked was left by a process that ended before removing
// it.
#pragma once

#include <win32/types.h>

#include <functional>
#include <string>

class CZURReplacingFile {
public:
    // prefix: the start of the new file's name in the target's folder (".ostrel-" and the like).
    CZURReplacingFile(const char* target, const char* prefix);
    // The target `name` in the folder open as `folder` (any descriptor of it, O_PATH is enough;
    // AT_FDCWD makes name a path as above). The object keeps a descriptor of its own: the
    // caller's stays the caller's. A name is one name: none with '/', nor "." or "..".
    CZURReplacingFile(int folder, const char* name, const char* prefix);
    CZURReplacingFile(const CZURReplacingFile&) = delete;
    CZURReplacingFile& operator=(const CZURReplacingFile&) = delete;
    ~CZURReplacingFile();

    // False when the target exists and a file cannot take its place (a folder).
    bool Replaceable() const;
    // Makes the empty new file in the target's folder; true at once when it is made already.
    // False with the last error set.
    bool Create();
    // Create, telling `naming` each name (as TemporaryName gives it) before a file of that name
    // is made, so that the caller may record it first; a name that is taken already is followed
    // by another.
    bool Create(const std::function<void(const std::string& name)>& naming);
    // Create, raising XZURFile with the target's name when the file cannot be made, as opening
    // the target itself would.
    void CreateOrRaise();
    // The name to open the new file by ("/proc/self/fd/N"); empty before Create.
    const std::string& Path() const { return path_; }
    // The new file's name as the target is given: a path beside a target path, the name in the
    // folder for a target in a folder; empty before Create.
    const std::string& TemporaryName() const { return name_; }
    const std::string& Target() const { return target_; }
    // The new file's descriptor; -1 before Create. It stays the object's own.
    int Descriptor() const { return fd_; }
    // Gives the new file the permissions of the regular file it replaces (of a new file, 0666
    // less the umask, when there is none), syncs it, renames it over the target and syncs the
    // folder. False with the last error set: ERROR_FILE_NOT_FOUND before Create,
    // ERROR_FILE_INVALID when the name no longer leads to the new file.
    bool Commit();
    // Whether Commit found a target to replace (its removal is what failed when Commit did).
    bool ReplacedExisting() const { return replacedExisting_; }
    // Commit gives the new file these permissions (07777 bits) instead of the replaced file's.
    void SetMode(unsigned mode);

    // The permissions a newly created file gets: 0666 less the process's umask.
    static unsigned NewFileMode();

    // The folder's descriptor the names are relative to (AT_FDCWD for a target path); -1 when
    // the folder given could not be kept (Create then fails).
    int Folder() const { return folder_; }

    // Test seam: called with the new file's name (TemporaryName) just before Commit touches it.
    // One for the whole process (the platform layer holds it): it reaches the copy of this class
    // that each library keeps.
    using CommitHook = void (*)(const char* temporaryName);
    static void SetCommitHook(CommitHook hook);

private:
    bool SameFile(const std::string& name) const;

    // AT_FDCWD, or a descriptor of the target's folder that the object owns.
    int folder_;
    int folderError_ = 0;
    std::string target_;
    std::string prefix_;
    std::string name_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
    bool replacedExisting_ = false;
    bool modeSet_ = false;
    unsigned mode_ = 0;
};
