// The work folder: its path, the check of every folder on the way to it and of its own two
// folders (mode bits, access control lists, the owners of their entries, the user and group
// databases), and why it cannot be used.
#include "ostrel/shellcontract.h"
#include "ostrel/foldercheck.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "win32/fileapi.h"

namespace ostrel::contract {

namespace {

using detail::AclEntry;
using detail::Descriptor;
using detail::OtherWriter;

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

// The name of a user or a group, looked up by its number with lookup (getpwuid_r, getgrgid_r),
// name being the entry's member that holds it; the number when the database does not know it.
template <class Entry, class Id>
std::string NameOf(Id id, int (*lookup)(Id, Entry*, char*, size_t, Entry**), char* Entry::*name) {
    std::vector<char> buffer;
    Entry entry{};
    Entry* found = nullptr;
    WithLookupBuffer(buffer, [&](char* data, size_t size) { return lookup(id, &entry, data, size, &found); });
    return found != nullptr && found->*name != nullptr ? std::string(found->*name) : std::to_string(id);
}

// A group's name, or its number when the group database does not know it.
std::string GroupName(gid_t gid) { return NameOf(gid, ::getgrgid_r, &group::gr_name); }

// Whether the group holds the user and nobody else: it is the user's own group as the system
// makes one for each user (the user's primary group, of the user's name), it lists no other
// member, and no other account of the user database has it as its primary group. The name is
// part of the proof because a directory service may list only some of its accounts, and the
// system itself lets a user's new files be written by the group on that same sign.
bool GroupHoldsOnlyUser(gid_t gid) {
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
    // The accounts are listed through one listing per process: one thread at a time. This
    // library is one shared library, so the lock is one for the whole process too.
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

// Opens the entry name of the folder open as parent as it is (an O_PATH descriptor, a link not
// followed); its status in info. -1 with errno set (ENOENT: there is none) when it cannot.
int OpenEntry(int parent, const std::string& name, struct stat* info) {
    Descriptor entry(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() >= 0 && ::fstat(entry.Get(), info) != 0) {
        const int error = errno;
        entry.Reset();  // closing may change errno
        errno = error;
    }
    return entry.Release();
}

}  // namespace

namespace detail {

std::string UserName(uid_t uid) { return NameOf(uid, ::getpwuid_r, &passwd::pw_name); }

Descriptor::~Descriptor() { Reset(); }

int Descriptor::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Descriptor::Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

namespace {

std::atomic<const char*> g_descriptorFolder{nullptr};

// The path of what is open as fd: its entry in /proc/self/fd.
std::string DescriptorPath(int fd) {
    const char* folder = g_descriptorFolder.load();
    return std::string(folder != nullptr ? folder : "/proc/self/fd") + '/' + std::to_string(fd);
}

}  // namespace

void SetDescriptorFolderForTests(const char* folder) { g_descriptorFolder.store(folder); }

bool ReachedThroughProc(int fd) {
    struct stat opened, reached;
    return ::fstat(fd, &opened) == 0 && ::stat(DescriptorPath(fd).c_str(), &reached) == 0 &&
           opened.st_dev == reached.st_dev && opened.st_ino == reached.st_ino;
}

bool ReadAccessAcl(int fd, std::vector<AclEntry>* entries) {
    entries->clear();
    static constexpr char kName[] = "system.posix_acl_access";
    const std::string path = DescriptorPath(fd);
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

OtherWriter WriterBesidesOwner(const struct stat& info, const std::vector<AclEntry>& acl) {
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

WorkFolderProblem OthersWriting(int fd, const struct stat& info, bool own, WorkFolderState* state) {
    std::vector<AclEntry> acl;
    if (!ReadAccessAcl(fd, &acl)) {
        const int error = errno;
        if (!detail::ReachedThroughProc(fd)) return WorkFolderProblem::NoProc;
        state->error = error;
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
        state->user = detail::UserName(writer.id);
        return own ? WorkFolderProblem::OwnUserWritable : WorkFolderProblem::UserWritable;
    }
    return WorkFolderProblem::None;
}

int OpenOrMakeFolder(int parent, const std::string& name, struct stat* info) {
    int fd = OpenEntry(parent, name, info);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        fd = OpenEntry(parent, name, info);
    }
    return fd;
}

}  // namespace detail

namespace {

using detail::MadeFolder;
using detail::OpenOrMakeFolder;
using detail::OthersWriting;

// Whether a user other than the user and root could put another entry in the place of one in
// what is open as fd with this status (or make this link lead elsewhere): None when nobody
// can; the group or the user by name in the state where one can. In a sticky folder (as /tmp)
// each user may replace only entries of their own.
WorkFolderProblem OthersMayReplace(int fd, const struct stat& info, WorkFolderState* state) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return WorkFolderProblem::OtherOwner;
    if (!S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) != 0) return WorkFolderProblem::None;
    return OthersWriting(fd, info, false, state);
}

// The names of a path, from the root; "" and "." dropped.
std::deque<std::string> PathNames(const std::string& path) {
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

// The most links a path may pass through, as the system allows (its ELOOP bound).
constexpr int kMaxLinksOnTheWay = 40;

std::atomic<void (*)(int, const char*)> g_folderMadeHook{nullptr};

// The first entry of the folder open as fd (any descriptor of it, O_PATH too) but the one named
// passed (which its own checks name more closely), and where othersOnly, of it the first that
// belongs to another user than the user; its name in name and its owner in owner: 1; 0 when
// there is none; -1 with errno set when the folder cannot be read.
int FindEntry(int fd, const std::string& passed, bool othersOnly, std::string* name, uid_t* owner) {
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
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 || entry->d_name == passed)
            continue;
        struct stat info;
        if (::fstatat(listing, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed; anything else leaves the folder unread.
            if (errno != ENOENT) found = -1;
        } else if (!othersOnly || info.st_uid != self) {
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

// Opens the folder just made as name in parent, at path, without following a link, and checks
// that it is the one made (OpenCheckedFolder): None with the folder in folder, or the problem
// with the state's details. A folder of the user's own is appended to made, whatever else is
// wrong with it, so that it can be taken away again.
WorkFolderProblem OpenMadeFolder(int parent, const std::string& name, long index, const std::string& path,
                                 std::vector<MadeFolder>* made, Descriptor* folder, WorkFolderState* state) {
    struct stat info;
    folder->Reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder->Get() < 0) {
        const int error = errno;
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) return WorkFolderProblem::Link;
            if (!S_ISDIR(info.st_mode)) return WorkFolderProblem::NotFolder;
        }
        state->error = error;
        return WorkFolderProblem::CannotMake;
    }
    if (::fstat(folder->Get(), &info) != 0) {
        state->error = errno;
        return WorkFolderProblem::CannotMake;
    }
    if (info.st_uid != ::geteuid()) return WorkFolderProblem::NotOurs;
    made->push_back({Descriptor(::fcntl(parent, F_DUPFD_CLOEXEC, 0)), name, index, path});
    const WorkFolderProblem writers = OthersWriting(folder->Get(), info, true, state);
    if (writers != WorkFolderProblem::None) return writers;
    std::string entry;
    uid_t owner = 0;
    const int found = FindEntry(folder->Get(), std::string(), false, &entry, &owner);
    if (found < 0) {
        state->error = errno;
        return WorkFolderProblem::CannotCheck;
    }
    if (found > 0) {
        state->user = detail::UserName(owner);
        state->folder = path + '/' + entry;
        return WorkFolderProblem::ForeignEntry;
    }
    return WorkFolderProblem::None;
}

// Opens the folder at path (absolute) as the system resolves it, one name at a time from the
// root, for work on names relative to it (an O_PATH descriptor, or, for a folder made with made
// given, the one it was opened as): every folder passed (those a link on the way leads through
// too) must pass OthersMayReplace, every link must be the user's or root's, and a missing folder
// is made private to the user (0700). -1 with the state naming what stands in the way. Where
// make is false nothing is made: the walk ends at the first missing name with the deepest folder
// that is there, and whole (when given) says whether that is the folder at path. Where made is
// given, a missing folder is made and checked as OpenCheckedFolder says.
int OpenFolderOnSafePath(const std::string& path, WorkFolderState* state, bool make = true,
                         std::vector<MadeFolder>* made = nullptr, bool* whole = nullptr) {
    const auto refuse = [state](WorkFolderProblem problem, const std::string& folder, int error) {
        state->problem = problem;
        state->folder = folder;
        if (error != 0) state->error = error;
        return -1;
    };
    const auto join = [](const std::string& folder, const std::string& name) {
        return (folder == "/" ? std::string() : folder) + "/" + name;
    };
    if (whole != nullptr) *whole = true;
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string at = "/";
    struct stat info;
    if (current.Get() < 0 || ::fstat(current.Get(), &info) != 0)
        return refuse(WorkFolderProblem::CannotMake, at, errno);
    WorkFolderProblem problem = OthersMayReplace(current.Get(), info, state);
    if (problem != WorkFolderProblem::None) return refuse(problem, at, 0);
    // Each name with its index among the names of the path given (-1: one a link led to).
    std::deque<std::pair<std::string, long>> names;
    for (const std::string& name : PathNames(path)) names.emplace_back(name, static_cast<long>(names.size()));
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front().first;
        const long index = names.front().second;
        names.pop_front();
        std::string next = name == ".." ? at.substr(0, std::max<size_t>(at.rfind('/'), 1)) : join(at, name);
        Descriptor entry;
        if (made != nullptr) {
            entry.Reset(OpenEntry(current.Get(), name, &info));
            if (entry.Get() < 0 && errno == ENOENT) {
                if (::mkdirat(current.Get(), name.c_str(), 0700) == 0) {
                    if (auto hook = g_folderMadeHook.load()) hook(current.Get(), name.c_str());
                    problem = OpenMadeFolder(current.Get(), name, index, next, made, &entry, state);
                    // What is in it is named, the folder itself else.
                    if (problem != WorkFolderProblem::None)
                        return refuse(problem, problem == WorkFolderProblem::ForeignEntry ? state->folder : next, 0);
                    current.Reset(entry.Release());
                    at = next;
                    continue;
                }
                // Made by someone else meanwhile: looked at as any folder that was there.
                if (errno == EEXIST) entry.Reset(OpenEntry(current.Get(), name, &info));
            }
        } else {
            entry.Reset(make ? OpenOrMakeFolder(current.Get(), name, &info) : OpenEntry(current.Get(), name, &info));
        }
        if (entry.Get() < 0 && !make && errno == ENOENT) {
            if (whole != nullptr) *whole = false;
            break;
        }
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
            for (auto name = through.rbegin(); name != through.rend(); ++name) names.emplace_front(*name, -1);
            if (text[0] == '/') {
                current.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                at = "/";
                if (current.Get() < 0) return refuse(WorkFolderProblem::CannotMake, at, errno);
            }
            continue;
        }
        // Nothing can be made in what is no folder (a file named as the data folder, or on the
        // way to it): it is named, as the company or the product folder would be.
        if (!S_ISDIR(info.st_mode)) return refuse(WorkFolderProblem::NotFolder, next, 0);
        current.Reset(entry.Release());
        at = next;
    }
    return current.Release();
}

// Opens (making it when missing, private to the user) the folder `name` in parent, which must
// be a folder of the user's own, no link, in which no one else may write and which holds no
// entry of another user but the one named next (the folder checked after it). Nothing about it
// is changed. -1 with the state naming path, the folder's path for messages, when it cannot be
// used.
int OpenOwnFolder(int parent, const std::string& name, const std::string& path, const std::string& next,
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
    const int foreign = FindEntry(folder.Get(), next, true, &entry, &owner);
    if (foreign < 0) return refuse(WorkFolderProblem::CannotCheck, errno);
    if (foreign > 0) {
        *state = WorkFolderState{WorkFolderProblem::ForeignEntry, path + '/' + entry, 0, std::string(),
                                 detail::UserName(owner)};
        return -1;
    }
    return folder.Release();
}

}  // namespace

std::string WorkFolderPath() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || base[0] == '\0')
        return std::string();
    return std::string(base) + '/' + kCompanyFolder + '/' + kProductFolder;
}

WorkFolderReason ReasonOf(const WorkFolderState& state) {
    using Problem = WorkFolderProblem;
    // Each text says what to do too: most often to take others' rights away or to point
    // XDG_DATA_HOME at a folder of the user's own.
    switch (state.problem) {
    case Problem::None: break;
    case Problem::Unknown: return {"The folder of the user's data cannot be determined.", "", false};
    case Problem::Link:
        return {
            "\"%1\" is a symbolic link: the program keeps its files only in a folder of its own, never where a "
            "link leads. Move the link aside, or point XDG_DATA_HOME at a folder of your own.",
            "", false};
    case Problem::NotFolder:
        return {"\"%1\" is not a folder. Move it aside, or point XDG_DATA_HOME at a folder of your own.", "", false};
    case Problem::NotOurs:
        return {"The folder \"%1\" belongs to another user. Point XDG_DATA_HOME at a folder of your own.", "", false};
    case Problem::CannotMake: return {"The folder \"%1\" cannot be made: %2", "", true};
    case Problem::OtherOwner:
        return {
            "\"%1\" on the way to it belongs to another user, who could put another folder in the place of "
            "the work folder. Point XDG_DATA_HOME at a folder of your own.",
            "", false};
    case Problem::GroupWritable:
        return {
            "Members of the group \"%2\", not only you, may write in the folder \"%1\" on the way to it, so "
            "they could put another folder in the place of the work folder. Take their right to write away "
            "(chmod g-w), or point XDG_DATA_HOME at a folder of your own.",
            state.group, false};
    case Problem::OthersWritable:
        return {
            "Every user may write in the folder \"%1\" on the way to it, and it has no sticky bit (as /tmp "
            "has), so anyone could put another folder in the place of the work folder. Take their right to "
            "write away (chmod o-w), or point XDG_DATA_HOME at a folder of your own.",
            "", false};
    case Problem::UserWritable:
        return {
            "The access control list of the folder \"%1\" on the way to it lets the user \"%2\" write in it, "
            "so they could put another folder in the place of the work folder. Take the user out of the list "
            "(setfacl -x u:%2), or point XDG_DATA_HOME at a folder of your own.",
            state.user, false};
    case Problem::OwnGroupWritable:
        return {
            "Members of the group \"%2\", not only you, may write in the folder \"%1\", so they could have put "
            "files of their own there. The program leaves the permissions of an existing folder as they are: "
            "take the others' right to write away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a "
            "folder of your own.",
            state.group, false};
    case Problem::OwnOthersWritable:
        return {
            "Every user may write in the folder \"%1\", so anyone could have put files of their own there. The "
            "program leaves the permissions of an existing folder as they are: take the others' right to write "
            "away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder of your own.",
            "", false};
    case Problem::OwnUserWritable:
        return {
            "The access control list of the folder \"%1\" lets the user \"%2\" write in it, so they could have "
            "put files of their own there. The program leaves the permissions of an existing folder as they are: "
            "take the others' right to write away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder "
            "of your own.",
            state.user, false};
    case Problem::ForeignEntry:
        return {
            "\"%1\" belongs to the user \"%2\": only files and folders of your own may lie in the work folder "
            "and in the folder that holds it. Remove what is not yours, or point XDG_DATA_HOME at a folder of "
            "your own.",
            state.user, false};
    case Problem::CannotCheck: return {"The permissions of the folder \"%1\" cannot be read: %2", "", true};
    case Problem::NoProc:
        return {
            "The work folder cannot be checked without /proc, which is not mounted here or cannot be read. "
            "Mount it (mount -t proc proc /proc) and try again.",
            "", false};
    }
    return {};
}

int OpenWorkFolder(const std::string& path, WorkFolderState* state) {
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
    Descriptor data(OpenFolderOnSafePath(path.substr(0, companyCut), state));
    if (data.Get() < 0) return -1;
    Descriptor companyFolder(OpenOwnFolder(data.Get(), companyName, company, productName, state));
    if (companyFolder.Get() < 0) return -1;
    return OpenOwnFolder(companyFolder.Get(), productName, path, std::string(), state);
}

WorkFolderState CheckFolderOnSafePath(const std::string& path) {
    WorkFolderState state;
    if (path.empty() || path[0] != '/') {
        state.problem = WorkFolderProblem::Unknown;
        return state;
    }
    Descriptor folder(OpenFolderOnSafePath(path, &state, false));
    return state;
}

namespace detail {

int OpenCheckedFolder(const std::string& path, WorkFolderState* state, std::vector<MadeFolder>* made) {
    *state = WorkFolderState();
    if (path.empty() || path[0] != '/') {
        state->problem = WorkFolderProblem::Unknown;
        return -1;
    }
    bool whole = true;
    Descriptor folder(OpenFolderOnSafePath(path, state, made != nullptr, made, &whole));
    if (folder.Get() >= 0 && !whole) {
        folder.Reset();
        errno = ENOENT;
    }
    return folder.Release();
}

void SetFolderMadeHookForTests(void (*hook)(int parent, const char* name)) { g_folderMadeHook.store(hook); }

}  // namespace detail

WorkFolderState PrepareWorkFolder(const std::string& path) {
    WorkFolderState state;
    Descriptor folder(OpenWorkFolder(path, &state));
    return state;
}

bool MakeWorkFolder(const std::string& path) { return PrepareWorkFolder(path).problem == WorkFolderProblem::None; }

std::string WorkFolder() {
    const std::string path = WorkFolderPath();
    return !path.empty() && MakeWorkFolder(path) ? path : std::string();
}

}  // namespace ostrel::contract
