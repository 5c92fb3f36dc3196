// What the program and the file-manager extension agree on, written once for both sides: the
// command switches, the list file that carries the selection, the work folder that holds it, the
// file extensions, the names of our file types, how a file name is shown in a message and the
// extension's class identifier. Plain C++17 (the extension has no Qt).
//
// The list file: "<work folder>/fileslist_{GUID}.txt", the GUID in its registry form (upper-case
// hexadecimal digits 8-4-4-4-12 in braces), made anew for every command, the settings command
// included. One path a line, in the order of the selection, without quotes, in the local 8-bit
// code page, each line ended by CR LF; no byte-order mark is written. The program reads it in
// the local code page, also takes lines ended by LF alone and a file that starts with a
// byte-order mark, and removes the file once its run is over, read or not (a pre-check the user
// stopped, the settings command); it removes only a file of this name in the work folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "win32/fileapi.h"
#include "win32/shell.h"

namespace ostrel::contract {

// ---- Commands ----

inline constexpr const char* kSwitchSign = "-sig";
inline constexpr const char* kSwitchEncrypt = "-enc";
inline constexpr const char* kSwitchSignEncrypt = "-sigenc";
inline constexpr const char* kSwitchVerify = "-valsig";
inline constexpr const char* kSwitchExtract = "-delsig";
inline constexpr const char* kSwitchDecrypt = "-dec";
inline constexpr const char* kSwitchWipe = "-wipe";
inline constexpr const char* kSwitchSettings = "-set";

// A command of the extension's menu: its offset (the menu identifier less the first one), the
// program's switch, and the verb the extension's host names it by.
struct Command {
    unsigned offset;
    const char* switchText;
    const char* verb;
};

// The commands in offset order.
inline constexpr Command kCommands[] = {
    {0, kSwitchSign, "sign"},     {1, kSwitchEncrypt, "encrypt"},   {2, kSwitchSignEncrypt, "signencrypt"},
    {3, kSwitchVerify, "verify"}, {4, kSwitchExtract, "extract"},   {5, kSwitchDecrypt, "decrypt"},
    {6, kSwitchWipe, "wipe"},     {7, kSwitchSettings, "settings"},
};
inline constexpr unsigned kCommandCount = sizeof kCommands / sizeof kCommands[0];

// The switch of a command offset; null for an offset out of range.
constexpr const char* SwitchOf(unsigned offset) {
    return offset < kCommandCount ? kCommands[offset].switchText : nullptr;
}

// ---- The list file ----

inline constexpr const char* kListFilePrefix = "fileslist_";
inline constexpr const char* kListFileSuffix = ".txt";
inline constexpr const char* kListFileLineEnd = "\r\n";

// The list file's name (no folder) for a GUID in its braced registry form.
inline std::string ListFileName(const std::string& guidText) { return kListFilePrefix + guidText + kListFileSuffix; }

// Whether name (no folder) is exactly a list file's name: the prefix, a GUID in braces of
// hexadecimal digits (either case) grouped 8-4-4-4-12, the suffix, and nothing after it.
inline bool IsListFileName(const std::string& name) {
    const std::string prefix = kListFilePrefix, suffix = kListFileSuffix;
    static constexpr char kGuidShape[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    const size_t guidSize = sizeof kGuidShape - 1;
    if (name.size() != prefix.size() + guidSize + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + guidSize, suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i < guidSize; ++i) {
        const char c = name[prefix.size() + i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (kGuidShape[i] == 'h' ? !hex : c != kGuidShape[i]) return false;
    }
    return true;
}

// ---- The work folder ----

inline constexpr const char* kCompanyFolder = "Dalvoren";
inline constexpr const char* kProductFolder = "Orvix Ostrel";

// "<all-users application-data folder>/Dalvoren/Orvix Ostrel" in the local 8-bit code page,
// nothing made; empty when the system folder is unknown.
inline std::string WorkFolderPath() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || base[0] == '\0')
        return std::string();
    return std::string(base) + '/' + kCompanyFolder + '/' + kProductFolder;
}

// What stands in the way of the work folder.
enum class WorkFolderProblem {
    None,        // usable: a folder of the user's own, made now if it was missing
    Unknown,     // the system folder it lies in is unknown
    Link,        // the company or the product folder is a symbolic link
    NotFolder,   // ... is something else than a folder
    NotOurs,     // ... belongs to another user
    CannotMake,  // a missing folder of the path cannot be made
    // A folder on the way to the company folder (the data folder, every folder above it, and
    // every folder a link on the way leads through) in which a user other than the user and
    // root could put another folder in the place of the next one:
    OtherOwner,      // it belongs to such a user (or a link on the way does)
    GroupWritable,   // a group that is not the user's alone may write in it, no sticky bit
    OthersWritable,  // every user may write in it, no sticky bit
    UserWritable,    // its access control list lets another user write in it, no sticky bit
    // The company or the product folder itself, which the program changes in no way, since
    // whoever could write there may have put anything in it (a sticky bit changes nothing):
    OwnGroupWritable,   // a group that is not the user's alone may write in it
    OwnOthersWritable,  // every user may write in it
    OwnUserWritable,    // its access control list lets another user write in it
    ForeignEntry,       // it holds an entry of another user (root's too)
    CannotCheck,        // its entries or a folder's access control list cannot be read
};

// The outcome of PrepareWorkFolder: the problem, the folder it is with (empty for None and
// Unknown; for ForeignEntry the entry), for CannotMake and CannotCheck the errno value of the
// failed call, for GroupWritable and OwnGroupWritable the group by name (by number when it has
// no name), and for UserWritable, OwnUserWritable and ForeignEntry the other user so.
struct WorkFolderState {
    WorkFolderProblem problem = WorkFolderProblem::None;
    std::string folder;
    int error = 0;
    std::string group;
    std::string user;
};

// Why the work folder cannot be used, told the same way by the program and the extension: the
// English source text, in which "%1" stands for state.folder and "%2" for name or, where
// systemError is true, for the system's text of state.error in the user's language. The
// program's catalogue translates the texts in its context "WorkFolder"
// (product/resources/translations/startup.ts), and the extension's build takes its Russian
// texts from there.
struct WorkFolderReason {
    const char* text = "";
    std::string name;
    bool systemError = false;
};

inline WorkFolderReason ReasonOf(const WorkFolderState& state) {
    using Problem = WorkFolderProblem;
    switch (state.problem) {
    case Problem::None: break;
    case Problem::Unknown: return {"The folder of the user's data cannot be determined.", "", false};
    case Problem::Link:
        return {
            "\"%1\" is a symbolic link: the program keeps its files only in a folder of its own, never where a "
            "link leads.",
            "", false};
    case Problem::NotFolder: return {"\"%1\" is not a folder.", "", false};
    case Problem::NotOurs: return {"The folder \"%1\" belongs to another user.", "", false};
    case Problem::CannotMake: return {"The folder \"%1\" cannot be made: %2", "", true};
    case Problem::OtherOwner:
        return {
            "\"%1\" on the way to it belongs to another user, who could put another folder in the place of "
            "the work folder.",
            "", false};
    case Problem::GroupWritable:
        return {
            "Members of the group \"%2\", not only you, may write in the folder \"%1\" on the way to it, so "
            "they could put another folder in the place of the work folder.",
            state.group, false};
    case Problem::OthersWritable:
        return {
            "Every user may write in the folder \"%1\" on the way to it, and it has no sticky bit (as /tmp "
            "has), so anyone could put another folder in the place of the work folder.",
            "", false};
    case Problem::UserWritable:
        return {
            "The access control list of the folder \"%1\" on the way to it lets the user \"%2\" write in it, "
            "so they could put another folder in the place of the work folder.",
            state.user, false};
    case Problem::OwnGroupWritable:
        return {
            "Members of the group \"%2\", not only you, may write in the folder \"%1\", so they could have put "
            "files of their own there. The program leaves the permissions of an existing folder as they are.",
            state.group, false};
    case Problem::OwnOthersWritable:
        return {
            "Every user may write in the folder \"%1\", so anyone could have put files of their own there. The "
            "program leaves the permissions of an existing folder as they are.",
            "", false};
    case Problem::OwnUserWritable:
        return {
            "The access control list of the folder \"%1\" lets the user \"%2\" write in it, so they could have "
            "put files of their own there. The program leaves the permissions of an existing folder as they are.",
            state.user, false};
    case Problem::ForeignEntry:
        return {
            "\"%1\" belongs to the user \"%2\": only files and folders of your own may lie in the work folder "
            "and in the folder that holds it.",
            state.user, false};
    case Problem::CannotCheck: return {"The permissions of the folder \"%1\" cannot be read: %2", "", true};
    }
    return {};
}

namespace detail {

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Runs a reentrant user or group lookup, lookup(buffer, size), with a buffer that grows while
// the lookup finds it too small; the lookup's result.
template <class Lookup>
int WithLookupBuffer(std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(16384);
    for (;;) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE || buffer.size() >= (size_t{1} << 22)) return result;
        buffer.resize(buffer.size() * 2);
    }
}

// A group's name, or its number when the group database does not know it.
inline std::string GroupName(gid_t gid) {
    std::vector<char> buffer;
    struct group entry {};
    struct group* found = nullptr;
    WithLookupBuffer(buffer, [&](char* data, size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); });
    return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

// A user's name, or the number when the user database does not know it.
inline std::string UserName(uid_t uid) {
    std::vector<char> buffer;
    struct passwd entry {};
    struct passwd* found = nullptr;
    WithLookupBuffer(buffer, [&](char* data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); });
    return found != nullptr && found->pw_name != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

// Whether the group holds the user and nobody else: it is the user's own group as the system
// makes one for each user (the user's primary group, of the user's name), it lists no other
// member, and no other account of the user database has it as its primary group. The name is
// part of the proof because a directory service may list only some of its accounts, and the
// system itself lets a user's new files be written by the group on that same sign.
inline bool GroupHoldsOnlyUser(gid_t gid) {
    const uid_t self = ::geteuid();
    std::vector<char> userBuffer, groupBuffer;
    struct passwd userEntry {};
    struct passwd* user = nullptr;
    WithLookupBuffer(userBuffer,
                     [&](char* data, size_t size) { return ::getpwuid_r(self, &userEntry, data, size, &user); });
    if (user == nullptr || user->pw_name == nullptr || user->pw_gid != gid) return false;
    struct group groupEntry {};
    struct group* group = nullptr;
    WithLookupBuffer(groupBuffer,
                     [&](char* data, size_t size) { return ::getgrgid_r(gid, &groupEntry, data, size, &group); });
    if (group == nullptr || group->gr_name == nullptr || std::strcmp(group->gr_name, user->pw_name) != 0) return false;
    for (char** member = group->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (std::strcmp(*member, user->pw_name) != 0) return false;
    // The accounts are listed through one listing per process: one thread at a time.
    static std::mutex listing;
    const std::lock_guard<std::mutex> guard(listing);
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* account = nullptr;
    bool alone = true;
    int result = 0;
    ::setpwent();
    while (alone && (result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &account)) == 0 && account != nullptr)
        alone = account->pw_gid != gid || account->pw_uid == self;
    ::endpwent();
    // An account that could not be read may be another member.
    return alone && (result == 0 || result == ENOENT);
}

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

// The access control list of what is open as fd (any descriptor, O_PATH too): no entries when
// it has none beyond its mode bits or its file system keeps none. False with errno set when it
// cannot be read or is no list of the kernel's form (EINVAL).
inline bool ReadAccessAcl(int fd, std::vector<AclEntry>* entries) {
    entries->clear();
    static constexpr char kName[] = "system.posix_acl_access";
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<unsigned char> value;
    ssize_t size = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        size = ::getxattr(path.c_str(), kName, nullptr, 0);
        if (size < 0) break;
        value.resize(static_cast<size_t>(size));
        size = ::getxattr(path.c_str(), kName, value.data(), value.size());
        if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    const auto read16 = [&value](size_t at) { return static_cast<uint16_t>(value[at] | value[at + 1] << 8); };
    const auto read32 = [&](size_t at) { return static_cast<uint32_t>(read16(at) | uint32_t{read16(at + 2)} << 16); };
    const size_t length = static_cast<size_t>(size);
    if (length < 4 || (length - 4) % 8 != 0 || read32(0) != 2) {
        errno = EINVAL;
        return false;
    }
    for (size_t at = 4; at < length; at += 8) entries->push_back({read16(at), read16(at + 2), read32(at + 4)});
    return true;
}

// Who besides the owner may write in a folder.
struct OtherWriter {
    enum Kind { Nobody, Everyone, Group, User } kind = Nobody;
    unsigned id = 0;  // the group's or the user's number
};

// Who besides the folder's owner, the user and root may write in the folder of this status
// and access control list (ReadAccessAcl), the sticky bit left aside: every user, a group
// that does not hold the user alone (GroupHoldsOnlyUser), or another user named by the list.
// With a list, the mode's group bits are its mask, and the mask bounds the named users, the
// owning group and the named groups.
inline OtherWriter WriterBesidesOwner(const struct stat& info, const std::vector<AclEntry>& acl) {
    const uid_t self = ::geteuid();
    bool everyone = (info.st_mode & S_IWOTH) != 0;
    uint16_t mask = 07;
    std::vector<gid_t> groups;
    std::vector<uid_t> users;
    if (acl.empty() && (info.st_mode & S_IWGRP) != 0) groups.push_back(info.st_gid);
    for (const AclEntry& entry : acl)
        if (entry.tag == kAclMask) mask = entry.permissions;
    for (const AclEntry& entry : acl) {
        const bool writes = (entry.permissions & kAclWrite) != 0;
        if (entry.tag == kAclOther) everyone = everyone || writes;
        if (!writes || (mask & kAclWrite) == 0) continue;
        if (entry.tag == kAclGroupObject) groups.push_back(info.st_gid);
        if (entry.tag == kAclGroup) groups.push_back(static_cast<gid_t>(entry.id));
        if (entry.tag == kAclUser && entry.id != self && entry.id != 0 && entry.id != info.st_uid)
            users.push_back(static_cast<uid_t>(entry.id));
    }
    if (everyone) return {OtherWriter::Everyone, 0};
    for (const gid_t gid : groups)
        if (!GroupHoldsOnlyUser(gid)) return {OtherWriter::Group, static_cast<unsigned>(gid)};
    if (!users.empty()) return {OtherWriter::User, static_cast<unsigned>(users.front())};
    return {};
}

// Who besides its owner may write in the folder open as fd with this status (its mode bits and
// access control list): None when nobody; the problem (in its form for the work folder's own
// folders when own is true) with the group or the user by name in the state when someone may;
// CannotCheck with the state's error when the list cannot be read.
inline WorkFolderProblem OthersWriting(int fd, const struct stat& info, bool own, WorkFolderState* state) {
    std::vector<AclEntry> acl;
    if (!ReadAccessAcl(fd, &acl)) {
        state->error = errno;
        return WorkFolderProblem::CannotCheck;
    }
    const OtherWriter writer = WriterBesidesOwner(info, acl);
    switch (writer.kind) {
    case OtherWriter::Nobody: break;
    case OtherWriter::Everyone: return own ? WorkFolderProblem::OwnOthersWritable : WorkFolderProblem::OthersWritable;
    case OtherWriter::Group:
        state->group = GroupName(writer.id);
        return own ? WorkFolderProblem::OwnGroupWritable : WorkFolderProblem::GroupWritable;
    case OtherWriter::User:
        state->user = UserName(writer.id);
        return own ? WorkFolderProblem::OwnUserWritable : WorkFolderProblem::UserWritable;
    }
    return WorkFolderProblem::None;
}

// Whether a user other than the user and root could put another entry in the place of one in
// what is open as fd with this status (or make this link lead elsewhere): None when nobody
// can; the group or the user by name in the state where one can. In a sticky folder (as /tmp)
// each user may replace only entries of their own.
inline WorkFolderProblem OthersMayReplace(int fd, const struct stat& info, WorkFolderState* state) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return WorkFolderProblem::OtherOwner;
    if (!S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) != 0) return WorkFolderProblem::None;
    return OthersWriting(fd, info, false, state);
}

// The names of a path, from the root; "" and "." dropped.
inline std::deque<std::string> PathNames(const std::string& path) {
    std::deque<std::string> names;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    return names;
}

// Opens the entry name of the folder open as parent as it is (an O_PATH descriptor, a link not
// followed), first making a folder private to the user (0700) there when nothing is; its status
// in info. -1 with errno set when it can be neither opened nor made.
inline int OpenOrMakeFolder(int parent, const std::string& name, struct stat* info) {
    Descriptor entry(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        entry.Reset(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (entry.Get() >= 0 && ::fstat(entry.Get(), info) != 0) {
        const int error = errno;
        entry.Reset();  // closing may change errno
        errno = error;
    }
    return entry.Release();
}

// The most links a path may pass through, as the system allows (its ELOOP bound).
inline constexpr int kMaxLinksOnTheWay = 40;

// Opens the folder at path (absolute) as the system resolves it, one name at a time from the
// root, for work on names relative to it (an O_PATH descriptor): every folder passed (those a
// link on the way leads through too) must pass OthersMayReplace, every link must be the user's
// or root's, and a missing folder is made private to the user (0700). `following` is the name
// that comes after path, for the message of a path through something else than a folder.
// -1 with the state naming what stands in the way.
inline int OpenFolderOnSafePath(const std::string& path, const std::string& following, WorkFolderState* state) {
    const auto refuse = [state](WorkFolderProblem problem, const std::string& folder, int error) {
        state->problem = problem;
        state->folder = folder;
        if (error != 0) state->error = error;
        return -1;
    };
    const auto join = [](const std::string& folder, const std::string& name) {
        return (folder == "/" ? std::string() : folder) + "/" + name;
    };
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string at = "/";
    struct stat info;
    if (current.Get() < 0 || ::fstat(current.Get(), &info) != 0)
        return refuse(WorkFolderProblem::CannotMake, at, errno);
    WorkFolderProblem problem = OthersMayReplace(current.Get(), info, state);
    if (problem != WorkFolderProblem::None) return refuse(problem, at, 0);
    std::deque<std::string> names = PathNames(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        std::string next = name == ".." ? at.substr(0, std::max<size_t>(at.rfind('/'), 1)) : join(at, name);
        Descriptor entry(OpenOrMakeFolder(current.Get(), name, &info));
        if (entry.Get() < 0) return refuse(WorkFolderProblem::CannotMake, next, errno);
        problem = OthersMayReplace(entry.Get(), info, state);
        if (problem != WorkFolderProblem::None) return refuse(problem, next, 0);
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(entry.Get(), "", target, sizeof target);
            if (++links > kMaxLinksOnTheWay) return refuse(WorkFolderProblem::CannotMake, next, ELOOP);
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
                return refuse(WorkFolderProblem::CannotMake, next, length < 0 ? errno : ENAMETOOLONG);
            const std::string text(target, static_cast<size_t>(length));
            const std::deque<std::string> through = PathNames(text);
            names.insert(names.begin(), through.begin(), through.end());
            if (text[0] == '/') {
                current.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                at = "/";
                if (current.Get() < 0) return refuse(WorkFolderProblem::CannotMake, at, errno);
            }
            continue;
        }
        // Nothing can be made in what is no folder: the next folder of the path cannot be made.
        if (!S_ISDIR(info.st_mode))
            return refuse(WorkFolderProblem::CannotMake, join(next, names.empty() ? following : names.front()),
                          ENOTDIR);
        current.Reset(entry.Release());
        at = next;
    }
    return current.Release();
}

// The first entry of the folder open as fd (an O_PATH descriptor), but the one named checked
// (which its own checks name more closely), that belongs to another user than the user, its
// name in name and its owner in owner: 1; 0 when there is none; -1 with errno set when the
// folder cannot be read.
inline int FindForeignEntry(int fd, const std::string& checked, std::string* name, uid_t* owner) {
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (folder == nullptr) {
        const int error = errno;
        if (listing >= 0) ::close(listing);
        errno = error;
        return -1;
    }
    const uid_t self = ::geteuid();
    int found = 0;
    while (found == 0) {
        errno = 0;
        const struct dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) found = -1;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 || entry->d_name == checked)
            continue;
        struct stat info;
        if (::fstatat(listing, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed; anything else leaves the folder unread.
            if (errno != ENOENT) found = -1;
        } else if (info.st_uid != self) {
            *name = entry->d_name;
            *owner = info.st_uid;
            found = 1;
        }
    }
    const int error = errno;
    ::closedir(folder);
    errno = error;
    return found;
}

// Opens (making it when missing, private to the user) the folder `name` in parent, which must
// be a folder of the user's own, no link, in which no one else may write and which holds no
// entry of another user but the one named next (the folder checked after it). Nothing about it
// is changed. -1 with the state naming path, the folder's path for messages, when it cannot be
// used.
inline int OpenOwnFolder(int parent, const std::string& name, const std::string& path, const std::string& next,
                         WorkFolderState* state) {
    const auto refuse = [state, &path](WorkFolderProblem problem, int error) {
        *state = WorkFolderState{problem, path, error, state->group, state->user};
        return -1;
    };
    struct stat info;
    Descriptor folder(OpenOrMakeFolder(parent, name, &info));
    if (folder.Get() < 0) return refuse(WorkFolderProblem::CannotMake, errno);
    if (S_ISLNK(info.st_mode)) return refuse(WorkFolderProblem::Link, 0);
    if (!S_ISDIR(info.st_mode)) return refuse(WorkFolderProblem::NotFolder, 0);
    if (info.st_uid != ::geteuid()) return refuse(WorkFolderProblem::NotOurs, 0);
    const WorkFolderProblem writers = OthersWriting(folder.Get(), info, true, state);
    if (writers != WorkFolderProblem::None)
        return refuse(writers, writers == WorkFolderProblem::CannotCheck ? state->error : 0);
    std::string entry;
    uid_t owner = 0;
    const int foreign = FindForeignEntry(folder.Get(), next, &entry, &owner);
    if (foreign < 0) return refuse(WorkFolderProblem::CannotCheck, errno);
    if (foreign > 0) {
        *state = WorkFolderState{WorkFolderProblem::ForeignEntry, path + '/' + entry, 0, std::string(),
                                 UserName(owner)};
        return -1;
    }
    return folder.Release();
}

}  // namespace detail

// Opens the work folder at path (WorkFolderPath) for work on names relative to it (openat,
// mkdirat, unlinkat; an O_PATH descriptor, which the caller closes), making what is missing:
// - the company and the product folder must be folders of the user's own in which nobody else
//   may write (by the mode bits or an access control list; a sticky bit does not help) and
//   which hold nothing of another user's, root's included: a link (never followed, so nothing
//   is made where it points), anything else than a folder, a folder of another user or one
//   that others may write in is refused, and nothing about it is changed; a missing one is
//   made private to the user (0700);
// - every folder above them, from the root down through the data folder and through every link
//   on the way, must be one where nobody but the user and root can put another folder in the
//   place of the next (as a key's folders are checked before the key is trusted): it belongs to
//   the user or root, and it is sticky or neither every user, nor a group that holds others
//   than the user, nor another user its access control list names may write in it; a link on
//   the way belongs to the user or root, and at most 40 links are passed. Missing ones are made
//   private to the user.
// Each folder is checked through the descriptor it was opened as, before anything is made in it,
// so the descriptor returned is the folder checked. -1 with the state naming the folder in the
// way and why.
inline int OpenWorkFolder(const std::string& path, WorkFolderState* state) {
    *state = WorkFolderState();
    const size_t productCut = path.rfind('/');
    const size_t companyCut = productCut == std::string::npos || productCut == 0 ? std::string::npos
                                                                                 : path.rfind('/', productCut - 1);
    if (path.empty() || path[0] != '/' || companyCut == std::string::npos) {
        state->problem = WorkFolderProblem::Unknown;
        return -1;
    }
    const std::string company = path.substr(0, productCut);
    const std::string companyName = company.substr(companyCut + 1), productName = path.substr(productCut + 1);
    detail::Descriptor data(detail::OpenFolderOnSafePath(path.substr(0, companyCut), companyName, state));
    if (data.Get() < 0) return -1;
    detail::Descriptor companyFolder(detail::OpenOwnFolder(data.Get(), companyName, company, productName, state));
    if (companyFolder.Get() < 0) return -1;
    return detail::OpenOwnFolder(companyFolder.Get(), productName, path, std::string(), state);
}

// Makes the work folder at path (WorkFolderPath) as OpenWorkFolder does; the state says whether
// it can be used, and if not, which folder stands in the way and why.
inline WorkFolderState PrepareWorkFolder(const std::string& path) {
    WorkFolderState state;
    detail::Descriptor folder(OpenWorkFolder(path, &state));
    return state;
}

// PrepareWorkFolder, true when the work folder can be used.
inline bool MakeWorkFolder(const std::string& path) {
    return PrepareWorkFolder(path).problem == WorkFolderProblem::None;
}

// The work folder, made as MakeWorkFolder makes it; empty when it is unknown or cannot be made.
inline std::string WorkFolder() {
    const std::string path = WorkFolderPath();
    return !path.empty() && MakeWorkFolder(path) ? path : std::string();
}

// ---- File extensions ----

// The program's defaults of its configurable endings (settings "enc" and "sig"). The
// extension's icons and file types are registered for these two endings and no others.
inline constexpr const char* kDefaultEncExtension = ".enc";
inline constexpr const char* kDefaultSigExtension = ".sig";
// ZIP archives, by name (case-sensitive).
inline constexpr const char* kZipExtension = ".zip";

// ---- The types of our files ----

// The English names under which the extension registers the types of our files with the desktop
// and the program's file list shows them, so that both say the same; the Russian names are the
// extension's strings 115, 116 and 122 and the program's translations of these texts.
inline constexpr const char* kEncryptedTypeName = "Encrypted File";
inline constexpr const char* kSignatureTypeName = "Signed File";
inline constexpr const char* kDetachedTypeName = "Detached Signature";

// ---- File names in messages ----

// How the program and the extension show a file name to the user, so that a name never reads
// like another: each character as it is, except
// - a byte that is no part of a character of the name's character set, shown as "\xHH";
// - a character that cannot be shown for what it is, shown as "\uXXXX" ("\UXXXXXXXX" beyond the
//   first plane): a control or format character (a right-to-left override turns a name round),
//   a surrogate, a private-use character or a noncharacter, a space other than the blank, a line
//   or paragraph separator;
// - the backslash, shown as "\\", so that no name's own text reads like an escape.
// Each side decodes a name itself (the program in the locale's character set, the extension in
// the thread's code page) and hands over each character or stray byte.

// Whether a character is shown as it is.
inline bool ShownAsItIs(char32_t code) {
    // The characters of those kinds, by the Unicode character database (14.0), but for the
    // noncharacters at the end of each plane, checked below.
    static constexpr char32_t kEscaped[][2] = {
        {0x0, 0x1F},        {0x7F, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},     {0x1680, 0x1680},
        {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    if (code == U'\\' || code > 0x10FFFF || (code & 0xFFFE) == 0xFFFE) return false;
    for (const auto& range : kEscaped)
        if (code >= range[0] && code <= range[1]) return false;
    return true;
}

// Appends a character of a name as it is shown.
inline void AppendShownCharacter(std::wstring& out, char32_t code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (code == U'\\') {
        out += L"\\\\";
    } else if (ShownAsItIs(code)) {
        out += static_cast<wchar_t>(code);
    } else {
        const int digits = code > 0xFFFF ? 8 : 4;
        out += digits == 8 ? L"\\U" : L"\\u";
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out += static_cast<wchar_t>(kHex[(code >> shift) & 0xF]);
    }
}

// Appends a byte of a name that is no part of a character, as it is shown.
inline void AppendShownByte(std::wstring& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += L"\\x";
    out += static_cast<wchar_t>(kHex[byte >> 4]);
    out += static_cast<wchar_t>(kHex[byte & 0xF]);
}

// ---- The program and the extension's class ----

// The program's file, in the folder of the extension's module.
inline constexpr const char* kProgramName = "ostrel";

// The extension's one class: context menu, launch of the program, icons.
// {6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}
inline constexpr CLSID kShellControllerClassId = {0x6F1D2A4E,
                                                  0x3B7C,
                                                  0x4E59,
                                                  {0x9A, 0x2D, 0x5C, 0x8B, 0x0F, 0x17, 0xE3, 0xA1}};

}  // namespace ostrel::contract
