// The pieces of the work folder's check (contract::OpenWorkFolder, src/workfolder.cpp) that the
// checks of other folders use too, and the descriptor a folder is held by: the program's checks
// of what lies in its work folder (product/src/core/workfolder.cpp) and the extension's
// registration, which checks every folder it writes in (shellext/src/registration.cpp). No part
// of the agreement between the program and the extension (ostrel/shellcontract.h): the contract
// library implements it beside the agreement, and only those checks and the tests include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "ostrel/shellcontract.h"

namespace ostrel::contract {

namespace detail {

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    int Get() const { return m_fd; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd;
};

// An entry of a POSIX access control list as the kernel keeps the list in the extended
// attribute "system.posix_acl_access": after a 32-bit version (2), eight bytes an entry, all
// little-endian: the tag and the permissions (16 bits each), then the user's or the group's
// number.
struct AclEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};
inline constexpr uint16_t kAclUserObject = 0x01, kAclUser = 0x02, kAclGroupObject = 0x04, kAclGroup = 0x08,
                          kAclMask = 0x10, kAclOther = 0x20;
inline constexpr uint16_t kAclWrite = 0x02;

// The access control list of what is open as fd (any descriptor, O_PATH too), read through
// the descriptor's entry in /proc/self/fd: no entries when it has none beyond its mode bits or
// its file system keeps none. False with errno set when it cannot be read or is no list of the
// kernel's form (EINVAL).
bool ReadAccessAcl(int fd, std::vector<AclEntry>* entries);

// Whether the descriptor's entry in /proc/self/fd leads to what is open as fd (the same device
// and inode): false without /proc.
bool ReachedThroughProc(int fd);

// Test seam: the folder that stands for /proc/self/fd in the two above (null: /proc/self/fd
// itself), so that a test sees the check of a system without /proc.
void SetDescriptorFolderForTests(const char* folder);

// Who besides the owner may write in a folder.
struct OtherWriter {
    enum Kind { Nobody, Everyone, Group, User } kind = Nobody;
    unsigned id = 0;  // the group's or the user's number
};

// Who besides the folder's owner, the user and root may write in the folder of this status
// and access control list (ReadAccessAcl), the sticky bit left aside: every user, a group
// that does not hold the user alone (the user's own group, of the user's name, that lists no
// other member and is no other account's primary group), or another user named by the list.
// With a list, the mode's group bits are its mask, and the mask bounds the named users, the
// owning group and the named groups.
OtherWriter WriterBesidesOwner(const struct stat& info, const std::vector<AclEntry>& acl);

// Opens the entry name of the folder open as parent as it is (an O_PATH descriptor, a link not
// followed), first making a folder private to the user (0700) there when nothing is; its status
// in info. -1 with errno set when it can be neither opened nor made.
int OpenOrMakeFolder(int parent, const std::string& name, struct stat* info);

// A user's name, or the number when the user database does not know it.
std::string UserName(uid_t uid);

// Who besides its owner may write in the folder open as fd with this status (its mode bits and
// access control list, the sticky bit left aside): WorkFolderProblem::None when nobody; else the
// problem (in its form for the work folder's own folders, Own..., when own is true) with the
// group or the user by name in the state; CannotCheck with the state's error when the list
// cannot be read, NoProc when that is for want of /proc.
WorkFolderProblem OthersWriting(int fd, const struct stat& info, bool own, WorkFolderState* state);

// A folder that OpenCheckedFolder made: the folder it was made in (as the walk held it), its
// name there, which name of the path given it is (its index among the path's names, "" and "."
// left out; -1 for a folder a link on the way led to) and its path as the walk reached it.
struct MadeFolder {
    Descriptor parent;
    std::string name;
    long index = -1;
    std::string path;
};

// Opens the folder at path (absolute) by the walk of CheckFolderOnSafePath: one name at a time
// from the root, through every link on the way, each folder checked through the descriptor it
// was opened as before the next name is looked up in it. Without made, nothing is made: -1 with
// errno ENOENT and no problem in the state when a folder of the path is missing. With made, a
// missing folder is made (mkdirat, private to the user) in the folder checked before it, then
// opened without following a link (O_NOFOLLOW | O_DIRECTORY) and checked as the one made: a
// folder, not a link (Link, NotFolder), of the user's own (NotOurs), in which nobody else may
// write, a sticky bit or not (OwnOthersWritable, OwnGroupWritable, OwnUserWritable), and empty
// (ForeignEntry, naming what is in it); the state's folder is the folder made then. Each folder
// made that is a folder of the user's own is appended to made, in the order made, also when the
// walk fails after it, so that the caller can take it away again (unlinkat with AT_REMOVEDIR in
// its parent). The descriptor returned is the folder at path as checked; -1 with the state
// naming what stands in the way.
int OpenCheckedFolder(const std::string& path, WorkFolderState* state, std::vector<MadeFolder>* made = nullptr);

// Test seam: a function OpenCheckedFolder calls right after it made a folder (the folder it was
// made in and its name), before it opens it, so that a test can put something else in its place
// (null: none).
void SetFolderMadeHookForTests(void (*hook)(int parent, const char* name));

}  // namespace detail

}  // namespace ostrel::contract
