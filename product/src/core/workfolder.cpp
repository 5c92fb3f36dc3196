/*
 * Finds, checks and opens the program's work folder and what lies in it, turning each refusal into
 * a fault value and a translated text. The work folder itself is checked by the contract
 * functions, and WorkFolderReasonText words their state. Below it everything is reached by
 * descriptor only. WalkInWorkFolder starts from OpenWorkFolder's descriptor and opens one name at
 * a time with OpenOwnFolder, and files are then opened relative to such a descriptor with
 * OpenOwnFile. Refusals pass through Refuse into an EntryState, which EntryFaultText words.
 * OpenFolderOf decides by the path's text whether a path takes this checked route or a plain open.
 */
#include "core/workfolder.h"

#include "core/ostrelerrors.h"

#include <ostrel/foldercheck.h>
#include <ostrel/shellcontract.h>
#include <win32/errors.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace ostrel {
namespace utils {

namespace {

// An EntryState's answer: -1 (closing fd when it is open) with the fault.
int Refuse(int fd, EntryState* state, EntryState::Fault fault, int error = 0) {
    // Closes the descriptor the refused entry was opened under, so a caller that gets -1 never has
    // one to close.
    if (fd >= 0) ::close(fd);
    *state = EntryState{fault, error};
    return -1;
}

// Null unless a test sets it; loaded once per OpenOwnFile call, between the look at the name and
// the open, so a test can replace the entry in that gap.
std::atomic<OpenOwnFileHook> g_openOwnFileHook{nullptr};

}  // namespace

void SetOpenOwnFileHook(OpenOwnFileHook hook) { g_openOwnFileHook.store(hook); }

QString GetCompanyName() { return QString::fromLatin1(contract::kCompanyFolder); }

QString GetProductName() { return QString::fromLatin1(contract::kProductFolder); }

QString GetAppDataFolder() {
    const std::string path = contract::WorkFolderPath();
    // An unknown system folder, or MakeWorkFolder returning false, gives an empty text, so no
    // caller writes by this path.
    if (path.empty() || !contract::MakeWorkFolder(path)) return QString();
    return QString::fromLocal8Bit(path.c_str());
}

QString WorkFolderPath() { return QString::fromLocal8Bit(contract::WorkFolderPath().c_str()); }

int OpenWorkFolder() {
    contract::WorkFolderState state;
    return OpenWorkFolder(&state);
}

int OpenWorkFolder(contract::WorkFolderState* state) {
    const std::string path = contract::WorkFolderPath();
    // Without a path there is nothing to check: the state is reset and marked Unknown, so
    // WorkFolderReasonText still has a problem to word.
    if (!path.empty()) return contract::OpenWorkFolder(path, state);
    *state = contract::WorkFolderState();
    state->problem = contract::WorkFolderProblem::Unknown;
    return -1;
}

int OpenWorkFolder(Reason* reason) {
    contract::WorkFolderState state;
    const int fd = OpenWorkFolder(&state);
    // *reason is only written on failure; on success it keeps what it held.
    if (fd < 0 && reason != nullptr) *reason = Reason::Of([&state] { return WorkFolderReasonText(state); });
    return fd;
}

QString WorkFolderReasonText(const contract::WorkFolderState& state) {
    if (state.problem == contract::WorkFolderProblem::None) return QString();
    const auto local = [](const std::string& text) { return QString::fromLocal8Bit(text.c_str()); };
    const contract::WorkFolderReason reason = contract::ReasonOf(state);
    const QString text = QCoreApplication::translate("WorkFolder", reason.text);
    // The second slot holds either the system's text for state.error or the reason's name, as
    // ReasonOf decides.
    const QString second = reason.systemError
                               ? GetSystemErrorText(PlatformWin32ErrorFromErrno(state.error), nullptr).trimmed()
                               : local(reason.name);
    // One pass over both slots: a folder's name that holds "%2" stays as it is.
    if (text.contains(QLatin1String("%2"))) return text.arg(local(state.folder), second);
    return text.contains(QLatin1String("%1")) ? text.arg(local(state.folder)) : text;
}

bool InWorkFolder(const QString& path, QString* rest) {
    const QString work = WorkFolderPath();
    const QString clean = QDir::cleanPath(path);
    // The slash test keeps a longer sibling out: with the work folder "/w/A", "/w/AB" is refused,
    // while "/w/A/b/../c" cleans to "/w/A/c" and gives rest "c"; the work folder itself gives an
    // empty rest.
    if (work.isEmpty() || !(clean == work || clean.startsWith(work + QLatin1Char('/')))) return false;
    *rest = clean.mid(work.size() + 1);
    return true;
}

int OpenOwnFile(int folder, const QByteArray& name, int flags, mode_t mode, EntryState* state) {
    *state = EntryState();
    // What the name is decides first: only a regular file is opened (a device is not even
    // opened). What was opened is looked at again below, as the name may have changed since.
    struct stat info;
    // When fstatat fails, for instance because nothing has the name yet, the open below decides,
    // so O_CREAT can still make the file.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return Refuse(-1, state, EntryState::Link);
        if (!S_ISREG(info.st_mode)) return Refuse(-1, state, EntryState::NotFile);
    }
    if (const OpenOwnFileHook hook = g_openOwnFileHook.load()) hook(folder, name.constData());
    // O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps a pipe or device from
    // blocking the open.
    const int fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        // Without O_CREAT a missing name ends here.
        if (error == ENOENT) return Refuse(-1, state, EntryState::Missing);
        // A link put in its place since fails the open with ELOOP, a pipe without a reader a
        // write with ENXIO, a folder a write with EISDIR: what the name is now tells which.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) return Refuse(-1, state, EntryState::Link);
            if (!S_ISREG(info.st_mode)) return Refuse(-1, state, EntryState::NotFile);
        }
        // A name that is still a regular file, or that cannot be looked at, keeps the open's own
        // errno.
        return Refuse(-1, state, EntryState::Failed, error);
    }
    // From here on the checks look at the object actually opened, not at the name, so a swap after
    // the first look is still caught.
    if (::fstat(fd, &info) != 0) return Refuse(fd, state, EntryState::Failed, errno);
    if (!S_ISREG(info.st_mode)) return Refuse(fd, state, EntryState::NotFile);
    if (info.st_uid != ::geteuid()) return Refuse(fd, state, EntryState::NotOurs);
    const int status = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was only for the open; it is cleared so later reads and writes wait as usual, and
    // failing to read or set the flags refuses the file.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return Refuse(fd, state, EntryState::Failed, errno);
    return fd;
}

int OpenOwnFolder(int folder, const QByteArray& name, bool make, EntryState* state) {
    *state = EntryState();
    struct stat info;
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing, which is how a link reaches
    // the Link check below.
    const int fd = make ? contract::detail::OpenOrMakeFolder(folder, name.toStdString(), &info)
                        : ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Refuse(-1, state, errno == ENOENT ? EntryState::Missing : EntryState::Failed, errno);
    // With make, OpenOrMakeFolder fills info itself, so only the plain open needs fstat.
    if (!make && ::fstat(fd, &info) != 0) return Refuse(fd, state, EntryState::Failed, errno);
    if (S_ISLNK(info.st_mode)) return Refuse(fd, state, EntryState::Link);
    if (!S_ISDIR(info.st_mode)) return Refuse(fd, state, EntryState::NotFolder);
    if (info.st_uid != ::geteuid()) return Refuse(fd, state, EntryState::NotOurs);
    std::vector<contract::detail::AclEntry> acl;
    // The access ACL is read so that writers it grants count beside the mode bits; only a folder
    // with no other writer is used.
    if (!contract::detail::ReadAccessAcl(fd, &acl)) return Refuse(fd, state, EntryState::Failed, errno);
    if (contract::detail::WriterBesidesOwner(info, acl).kind != contract::detail::OtherWriter::Nobody)
        return Refuse(fd, state, EntryState::OpenToOthers);
    return fd;
}

namespace {

// The walk of OpenFolderInWorkFolder; the work folder's own fault in *workReason (may be null).
int WalkInWorkFolder(const QString& rest, bool makeLast, EntryState* state, QString* where, Reason* workReason) {
    *state = EntryState();
    int current = OpenWorkFolder(workReason);
    QString path = WorkFolderPath();
    // where then names the work folder and state stays None, which is how callers tell this case
    // from a fault further down.
    if (current < 0) {
        if (where != nullptr) *where = path;
        return -1;
    }
    // Empty parts are skipped: "" gives the work folder's own descriptor, "a//b" walks a then b.
    const QStringList names = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < names.size(); ++i) {
        path += QLatin1Char('/') + names[i];
        // Only the last name may be made, and the parent is closed whatever the outcome, so one
        // descriptor is open at a time. For rest "a/b" with b refused, where is the work folder's
        // path + "/a/b".
        const int next = OpenOwnFolder(current, QFile::encodeName(names[i]), makeLast && i + 1 == names.size(), state);
        ::close(current);
        if (next < 0) {
            if (where != nullptr) *where = path;
            return -1;
        }
        current = next;
    }
    return current;
}

}  // namespace

int OpenFolderInWorkFolder(const QString& rest, bool makeLast, EntryState* state, QString* where) {
    return WalkInWorkFolder(rest, makeLast, state, where, nullptr);
}

int OpenFolderInWorkFolder(const QString& rest, bool makeLast, Reason* reason) {
    EntryState state;
    QString where;
    Reason workReason;
    const int fd = WalkInWorkFolder(rest, makeLast, &state, &where, &workReason);
    // State None means the walk stopped at the work folder, so that folder's reason is passed on;
    // otherwise the text names the folder at fault.
    if (fd < 0 && reason != nullptr)
        *reason = state.fault == EntryState::None ? workReason
                                                  : Reason::Of([&] { return EntryFaultText(where, state); });
    return fd;
}

int OpenFolderOf(const QString& path, QByteArray* name, Reason* reason) {
    const QString clean = QDir::cleanPath(path);
    // For "/x/y/f" the cut is at 4, giving name "f" and folder "/x/y"; "f" alone gives folder "."
    // and "/f" gives "/".
    const int cut = clean.lastIndexOf(QLatin1Char('/'));
    *name = QFile::encodeName(clean.mid(cut + 1));
    // A path such as "/", "." or "../.." names no entry in a folder.
    if (name->isEmpty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return -1;
    }
    const QString folder = cut < 0 ? QStringLiteral(".") : cut == 0 ? QStringLiteral("/") : clean.left(cut);
    QString rest;
    // Outside the work folder the folder is opened by path without checks, following links, and
    // *reason is left untouched.
    if (!InWorkFolder(folder, &rest))
        return ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Reason why;
    const int fd = OpenFolderInWorkFolder(rest, false, &why);
    if (fd < 0) {
        if (reason != nullptr) *reason = why;
        // Any refusal in the work folder reads as EACCES; the detail is only in *reason.
        errno = EACCES;
    }
    return fd;
}

std::vector<QByteArray> EntryNames(int folder) {
    std::vector<QByteArray> names;
    // The folder may be an O_PATH descriptor, which cannot be read, so "." is opened again for
    // reading; the caller's descriptor stays open.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        // A folder that cannot be listed yields no names, the same as an empty one.
        if (listed >= 0) ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO is set to give the caller one.
            if (written == 0) errno = EIO;
            return false;
        }
        // Writing 10 bytes where the first call takes 4 leaves the last 6 for the next call.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

QString EntryFaultText(const QString& path, const EntryState& state) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("QObject", text); };
    switch (state.fault) {
    case EntryState::None: break;
    case EntryState::Missing: return tr("\"%1\" does not exist.").arg(path);
    // What the program keeps in its work folder it makes anew where nothing has the name: what
    // stands in the way is to be removed.
    case EntryState::Link:
        return tr("\"%1\" is a symbolic link: the program follows no link in its work folder. Remove the link, "
                  "and the program makes its own in its place.")
            .arg(path);
    case EntryState::NotFile:
        return tr("\"%1\" is not a regular file. Remove it, and the program makes its own file in its place.")
            .arg(path);
    case EntryState::NotFolder:
        return tr("\"%1\" is not a folder. Remove it, and the program makes its own folder in its place.").arg(path);
    case EntryState::NotOurs: return tr("\"%1\" belongs to another user.").arg(path);
    case EntryState::OpenToOthers: return tr("Others than you may write in the folder \"%1\".").arg(path);
    case EntryState::Failed:
        return tr("\"%1\" cannot be opened: %2")
            .arg(path, GetSystemErrorText(PlatformWin32ErrorFromErrno(state.error), nullptr).trimmed());
    }
    // None gives an empty text.
    return QString();
}

}  // namespace utils
}  // namespace ostrel
