#include "core/ostrelutils.h"

#include "core/keptfiles.h"
#include "core/ostrelerrors.h"
#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"

#include <kestrum/verify.h>
#include <ostrel/shellcontract.h>
#include <tarnic/filetype.h>
#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>
#include <zurkit/replacingfile.h>
#include <zurkit/string.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QTextStream>
#include <QTreeView>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QUuid>

#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace ostrel {
namespace utils {

namespace {

const int kMaxNameAttempts = 16;

QByteArray Local(const QString& path) {
    return path.toLocal8Bit();
}

QString NewUuidText() {
    QString text = QUuid::createUuid().toString();
    text.remove(QLatin1Char('{'));
    text.remove(QLatin1Char('}'));
    return text;
}

bool StatFile(const QString& path, struct stat& info) {
    return ::stat(Local(path).constData(), &info) == 0;
}

bool ExistsAndNotEmpty(const QString& path) {
    struct stat info;
    return StatFile(path, info) && S_ISREG(info.st_mode) && info.st_size != 0;
}


// ---- Marks of the temporaries in use ----
//
// A "<uuid>.tmp" file or "<uuid>" folder of the work folder is in use while some process holds
// a shared lock (an open-file-description lock) on one byte of the work folder itself, at an
// offset taken from the UUID. The mark is on the folder, not on the file, because the libraries
// put their output in the file's place under the same name. It is taken before the name is made
// and given up when the temporary is removed (or its process ends), so a start-up removes only
// what no running process holds.

const QRegularExpression& TemporaryNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})(\\.tmp)?$"));
    return pattern;
}

// The byte of the work folder that marks the temporary of this UUID: its first 60 bits.
off_t MarkOffset(const QString& uuid) {
    QString digits = uuid;
    digits.remove(QLatin1Char('-'));
    return static_cast<off_t>(digits.left(15).toULongLong(nullptr, 16));
}

bool LockByte(int folder, short type, off_t offset, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    return ::fcntl(folder, command, &lock) == 0 && (command != F_OFD_GETLK || lock.l_type == F_UNLCK);
}

// The folder open as `folder` (an O_PATH descriptor, which is closed) opened again for reading
// and locking; -1 when folder is -1 or it cannot be.
int OpenForReading(int folder) {
    if (folder < 0) return -1;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    return fd;
}

// The folder a temporary is made in, opened: the work folder, or a folder in it, only after the
// work folder's check holds again, through the descriptor that check opened and one name at a
// time, each a folder of the user's own that nobody else may write in and no link; any other
// folder by its path. -1 when it cannot be used.
int OpenTempParent(const QString& folder) {
    QString rest;
    if (!InWorkFolder(folder, &rest)) return ::open(Local(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EntryState state;
    return OpenFolderInWorkFolder(rest, false, &state, nullptr);
}

// Removes the folder name of the folder open as parent with everything in it; a link in it is
// removed itself, at any depth, and none is followed (name itself being a link, nothing goes).
void RemoveTreeAt(int parent, const QByteArray& name) {
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    for (const QByteArray& entry : EntryNames(folder)) {
        struct stat info;
        if (::fstatat(folder, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode))
            RemoveTreeAt(folder, entry);
        else
            ::unlinkat(folder, entry.constData(), 0);
    }
    ::close(folder);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

class TemporaryMarks {
public:
    static TemporaryMarks& Instance() {
        static TemporaryMarks marks;
        return marks;
    }

    // Marks the temporary of uuid in folder; true at once for a folder other than the work folder.
    bool Hold(const QString& folder, const QString& uuid) {
        const QString work = WorkFolderPath();
        if (work.isEmpty() || QDir::cleanPath(folder) != QDir::cleanPath(work)) return true;
        std::lock_guard<std::mutex> guard(m_mutex);
        // A child made by fork shares the parent's descriptor, and with it the marks' owner: it
        // takes a description of its own.
        if (m_folderPath != work || m_owner != ::getpid()) {
            const int fd = OpenForReading(OpenWorkFolder());
            if (fd < 0) return false;
            // Marks held in an earlier work folder (tests change it) stay with the old descriptor.
            m_folderPath = work;
            m_folder = fd;
            m_owner = ::getpid();
            m_held.clear();
        }
        if (!LockByte(m_folder, F_RDLCK, MarkOffset(uuid), F_OFD_SETLK)) return false;
        m_held[QDir::cleanPath(work + QLatin1Char('/') + uuid)] = MarkOffset(uuid);
        return true;
    }

    // Gives up the mark of a temporary (path with or without ".tmp" or a trailing "/").
    void Release(const QString& path) {
        QString key = QDir::cleanPath(path);
        if (key.endsWith(QLatin1String(".tmp"))) key.chop(4);
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto held = m_held.find(key);
        if (held == m_held.end() || m_owner != ::getpid()) return;
        LockByte(m_folder, F_UNLCK, held->second, F_OFD_SETLK);
        m_held.erase(held);
    }

private:
    std::mutex m_mutex;
    QString m_folderPath;
    int m_folder = -1;
    pid_t m_owner = 0;
    std::map<QString, off_t> m_held;
};

// A new empty file "<folder><uuid>.tmp", made exclusively; folder ends with a separator.
QString CreateTempFileIn(const QString& folder) {
    const int parent = OpenTempParent(folder);
    if (parent < 0) return QString();
    QString made;
    for (int attempt = 0; attempt < kMaxNameAttempts && made.isEmpty(); ++attempt) {
        const QString uuid = NewUuidText();
        if (!TemporaryMarks::Instance().Hold(folder, uuid)) break;
        const QString name = uuid + QLatin1String(".tmp");
        const int fd = ::openat(parent, Local(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            ::close(fd);
            made = folder + name;
            break;
        }
        const int error = errno;
        TemporaryMarks::Instance().Release(folder + name);
        if (error != EEXIST) break;
    }
    ::close(parent);
    return made;
}

QString WithSeparator(const QString& folder) {
    // '/' is the only separator: a backslash ends a name like any other character.
    if (folder.endsWith(QLatin1Char('/'))) return folder;
    return folder + QLatin1Char('/');
}

// The test seams: every move copies as it does across file systems; called once a copy's new
// file is made.
std::atomic<bool> g_movesCopy{false};
std::atomic<CopyMadeHook> g_copyMadeHook{nullptr};

// ---- Records of pending copies ----
//
// A copy onto another file system is written into a new file beside its target, outside the
// work folder, where no start-up would look. A record in the work folder names it before it is
// made, for as long as it is written: a file ".pending-copy-XXXXXX", locked (flock) by its writer
// for as long as it lives, holding the new file's absolute path (percent-encoded) and a line
// end, then, once the file is made, its device and inode and a line end. A start-up removes the
// file that a record nobody holds names, when it is still that very file (a regular file of the
// replacing file's name pattern, the user's own, of the recorded device and inode, and not
// locked; without its device and inode, such a file that is empty and has no other name), says
// so in the log, and then removes the record.

const char kPendingCopyPrefix[] = ".pending-copy-";
const char kCopyPrefix[] = ".ostrel-";

const QRegularExpression& CopyNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.ostrel-[A-Za-z0-9]{6}$"));
    return pattern;
}

class PendingCopyRecord {
public:
    PendingCopyRecord() = default;
    PendingCopyRecord(const PendingCopyRecord&) = delete;
    PendingCopyRecord& operator=(const PendingCopyRecord&) = delete;
    ~PendingCopyRecord() {
        if (m_fd < 0) return;
        ::unlinkat(m_folder, m_name.constData(), 0);
        ::close(m_fd);
        ::close(m_folder);
    }

    // Records the name of the new file that the replacing file is about to make (as it names
    // it), in place of a name it drew before. A record that cannot be made only leaves a killed
    // copy's file to the user.
    void Name(const std::string& name) {
        m_named = false;
        const QByteArray path = AbsoluteLocalPath(QByteArray::fromStdString(name));
        if (m_fd < 0 && (!path.startsWith('/') || !Open())) return;
        const QByteArray line = path.toPercentEncoding("/") + '\n';
        m_named = path.startsWith('/') && ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0 &&
                  WriteAll(m_fd, line.constData(), static_cast<size_t>(line.size())) && ::fdatasync(m_fd) == 0;
        // A name drawn before is never left in the record in place of this one.
        if (!m_named) ::ftruncate(m_fd, 0);
    }
    // The file named is made, open as file: its device and inode follow.
    void Made(int file) {
        struct stat info;
        if (!m_named || ::fstat(file, &info) != 0) return;
        const QByteArray line = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ' ' +
                                QByteArray::number(static_cast<qulonglong>(info.st_ino)) + '\n';
        if (WriteAll(m_fd, line.constData(), static_cast<size_t>(line.size()))) ::fdatasync(m_fd);
    }

private:
    // Makes the record, locked.
    bool Open() {
        m_folder = OpenWorkFolder();
        if (m_folder < 0) return false;
        for (int attempt = 0; attempt < kMaxNameAttempts && m_fd < 0; ++attempt) {
            const QByteArray candidate = kPendingCopyPrefix + QUuid::createUuid().toRfc4122().toHex().left(12);
            const int fd = ::openat(m_folder, candidate.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) break;
            m_fd = fd;
            m_name = candidate;
        }
        if (m_fd < 0) {
            ::close(m_folder);
            m_folder = -1;
            return false;
        }
        // A start-up that meets the record in the moment before it is locked takes it for a
        // dead one and removes it: this copy then goes without a record, nothing worse.
        ::flock(m_fd, LOCK_EX);
        return true;
    }

    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    bool m_named = false;
};

// Removes the file a record names when it is still the file recorded and nobody holds it, and
// says so in the log.
bool RemoveRecordedCopy(const QByteArray& record) {
    // Whole lines only: a line a killed run did not end is not read.
    const QList<QByteArray> lines = record.left(record.lastIndexOf('\n') + 1).split('\n');
    const QByteArray path = QByteArray::fromPercentEncoding(lines.value(0));
    const QList<QByteArray> numbers = lines.value(1).split(' ');
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = numbers.value(0).toULongLong(&devOk);
    const qulonglong ino = numbers.value(1).toULongLong(&inoOk);
    // Without its device and inode the file was just made: nothing was written into it yet.
    const bool identified = lines.size() > 2 && numbers.size() == 2 && devOk && inoOk;
    const int slash = path.lastIndexOf('/');
    if (lines.size() < 2 || !path.startsWith('/') || slash < 0) return false;
    const QByteArray folderPath = slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (!CopyNamePattern().match(QString::fromLatin1(name)).hasMatch()) return false;
    const int folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    bool removed = false;
    struct stat named;
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
        named.st_uid == ::geteuid() &&
        (identified ? named.st_dev == dev && named.st_ino == ino : named.st_size == 0 && named.st_nlink == 1)) {
        const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            removed = ::unlinkat(folder, name.constData(), 0) == 0;
        if (fd >= 0) ::close(fd);
    }
    ::close(folder);
    if (removed)
        OSTREL_LOG(logging::info) << "Removed \"" << QFile::decodeName(path)
                                  << "\", the new file of a copy beside its target that a run ended while making";
    return removed;
}

// Handles the record of a pending copy found in the work folder: nothing while its writer holds
// it; otherwise the copy's file goes when it is still the one recorded, and the record goes.
// The count of files removed.
int RemoveStalePendingCopy(int folder, const QByteArray& name, const struct stat& info) {
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat opened;
    int removed = 0;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        QByteArray record(4096 * 2, Qt::Uninitialized);
        qsizetype size = 0;
        for (;;) {
            const ssize_t got = ::read(fd, record.data() + size, static_cast<size_t>(record.size() - size));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            size += got;
            if (size == record.size()) break;
        }
        record.truncate(static_cast<int>(size));
        if (RemoveRecordedCopy(record)) ++removed;
        if (::unlinkat(folder, name.constData(), 0) == 0) ++removed;
    }
    ::close(fd);
    return removed;
}

// Opens the file at path to be read (a path in the work folder through its check, never through
// a link); -1 with the cause in error (reason set for a work folder that cannot be used).
int OpenSource(const QString& path, MoveError& error) {
    QString rest;
    const bool inWork = InWorkFolder(path, &rest);
    QByteArray name;
    Reason reason;
    const int folder = OpenFolderOf(path, &name, &reason);
    if (folder < 0) {
        error = {errno, true, reason};
        return -1;
    }
    const int fd = ::openat(folder, name.constData(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (inWork ? O_NOFOLLOW : 0));
    if (fd < 0) error = {errno, true, Reason()};
    ::close(folder);
    return fd;
}

// Copies the file open as source (from: its path, for the records; the descriptor is closed
// here) into the base library's replacing file beside to (made exclusively, written only through
// its descriptor, its name checked before and after the rename, removed on every way out) and
// puts it in to's place with from's permissions, beforeTaking (when given) told of it just before.
// A target in the work folder is reached through the work folder's check and its folder's
// descriptor. False with an error record and the cause in error: the destructors that clean up
// run after the cause is known and may change errno on their way.
bool CopyOver(int source, const QString& from, const QString& to, MoveError& error,
              const BeforeTaking& beforeTaking = nullptr) {
    const auto fail = [&](const char* what, int cause, bool atSource, const Reason& reason = Reason()) {
        OSTREL_LOG(logging::error) << "Copy from \"" << from << "\" to \"" << to << "\": " << what << ": "
                                   << (reason.IsEmpty() ? logging::ErrnoText(cause) : reason.logged);
        error.errnoValue = cause;
        error.atSource = atSource;
        error.reason = reason;
        return false;
    };
    struct stat info;
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(source);
        return fail("the source is no regular file", EINVAL, true);
    }
    QString rest;
    const bool inWork = InWorkFolder(to, &rest);
    QByteArray leaf;
    int folder = AT_FDCWD;
    if (inWork) {
        Reason reason;
        folder = OpenFolderOf(to, &leaf, &reason);
        if (folder < 0) {
            const int cause = errno;
            ::close(source);
            return fail("the target's folder cannot be used", cause, false, reason);
        }
    }
    // Declared first, so that it goes after the new file it names has gone (or taken its place).
    PendingCopyRecord record;
    CZURReplacingFile target(folder, inWork ? leaf.constData() : Local(to).constData(), kCopyPrefix);
    if (folder >= 0) ::close(folder);
    if (!target.Replaceable()) {
        ::close(source);
        return fail("the target cannot be replaced by a file", EISDIR, false);
    }
    // A copy into the work folder needs no record: what a start finds there goes anyway. Any
    // other is named in the record before it is made.
    const bool made = inWork ? target.Create()
                             : target.Create([&record](const std::string& name) { record.Name(name); });
    if (!made) {
        // Read at once: asking anything else of the target first would leave its own errno.
        const int cause = errno;
        ::close(source);
        return fail("no new file can be made beside the target", cause, false);
    }
    if (const CopyMadeHook hook = g_copyMadeHook.load()) hook(target.TemporaryName().c_str());
    if (!inWork) record.Made(target.Descriptor());
    std::vector<char> block(65536);
    for (;;) {
        const ssize_t got = ::read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !WriteAll(target.Descriptor(), block.data(), static_cast<size_t>(got)))) {
            const int cause = errno;
            ::close(source);
            return got < 0 ? fail("the source cannot be read", cause, true)
                           : fail("the copy cannot be written", cause, false);
        }
        if (got == 0) break;
    }
    ::close(source);
    target.SetMode(info.st_mode & 07777);
    struct stat copy;
    if (beforeTaking && (::fstat(target.Descriptor(), &copy) != 0 || !beforeTaking(copy)))
        return fail("the new file could not be recorded before it takes the target's place", errno, false);
    if (!target.Commit()) {
        const bool redirected = GetLastError() == ERROR_FILE_INVALID;
        error.swapped = redirected;
        return fail(redirected ? "the new file was replaced by someone else while it was written"
                               : "the copy cannot take the target's place",
                    redirected ? EPERM : errno, false);
    }
    return true;
}

// Moves the file name of the folder open as folder over to (see ReplaceMovingFile); follow:
// whether a link at name is followed when the file is copied; beforeTaking (when given) is told
// of the file moved, or of its copy, just before it takes the name.
bool MoveAt(int folder, const QByteArray& name, const QString& shown, const QString& to, bool follow, MoveError& cause,
            const BeforeTaking& beforeTaking = nullptr) {
    if (!g_movesCopy.load()) {
        QByteArray leaf;
        Reason reason;
        const int target = OpenFolderOf(to, &leaf, &reason);
        if (target < 0) {
            cause = {errno, false, reason};
            return false;
        }
        struct stat moving;
        if (beforeTaking &&
            (::fstatat(folder, name.constData(), &moving, AT_SYMLINK_NOFOLLOW) != 0 || !beforeTaking(moving))) {
            cause = {errno, false, Reason()};
            ::close(target);
            return false;
        }
        const bool moved = ::renameat(folder, name.constData(), target, leaf.constData()) == 0;
        const int renameError = errno;
        ::close(target);
        if (moved) return true;
        errno = renameError;
    }
    // Across file systems: copy beside the target, then drop the source.
    if (g_movesCopy.load() || errno == EXDEV) {
        const int source =
            ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
        if (source < 0) {
            cause = {errno, true, Reason()};
            return false;
        }
        if (!CopyOver(source, shown, to, cause, beforeTaking)) return false;
        if (::unlinkat(folder, name.constData(), 0) == 0) return true;
        cause = {errno, true, Reason()};
        return false;
    }
    cause = {errno, false, Reason()};
    return false;
}

}  // namespace

tarnic::CmsFileType KindOf(const QString& path) {
    return tarnic::GetFileTypeByContent(Local(path).constData());
}

// ---- Temporary files and folders ----

QString MakeTempFilePath() {
    const QString work = WorkFolderPath();
    return work.isEmpty() ? QString() : CreateTempFileIn(work + QLatin1Char('/'));
}

QString MakeTempFilePathIn(const QString& folder) {
    return CreateTempFileIn(WithSeparator(folder));
}

namespace {

// Makes a new folder "<uuid>" (or "<wanted>", a name chosen before, when given) in the work
// folder open as `folder` (base: the work folder's path with "/"), marked in use; its name, or
// the empty text with the errno value in *error.
QString MakeMarkedFolderAt(int folder, const QString& base, int* error, const QString& wanted = QString()) {
    *error = 0;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString uuid = wanted.isEmpty() ? NewUuidText() : wanted;
        if (!TemporaryMarks::Instance().Hold(base, uuid)) {
            *error = errno;
            break;
        }
        if (::mkdirat(folder, Local(uuid).constData(), 0700) == 0) return uuid;
        *error = errno;
        TemporaryMarks::Instance().Release(base + uuid);
        if (*error != EEXIST || !wanted.isEmpty()) break;
    }
    if (*error == 0) *error = EEXIST;
    return QString();
}

// Why no new folder can be made in the work folder `work`: the system's reason for errno value
// `error`, translated and in the log's English.
Reason NoNewFolder(const QString& work, int error) {
    return Reason::Of([&] {
        return QCoreApplication::translate("QObject", "No new folder can be made in the work folder \"%1\": %2")
            .arg(work, GetSystemErrorText(PlatformWin32ErrorFromErrno(error), nullptr));
    });
}

// Whether the work folder's check holds now and leads to the folder open as `made`; otherwise
// false with why in *reason: the check's reason, or `replaced` (a source text of "QObject" whose
// %1 is the work folder's path) translated and in the log's English.
bool StillTheWorkFolder(int made, const char* replaced, Reason* reason) {
    const int now = OpenWorkFolder(reason);
    if (now < 0) return false;
    struct stat was, current;
    const bool same = ::fstat(made, &was) == 0 && ::fstat(now, &current) == 0 && was.st_dev == current.st_dev &&
                      was.st_ino == current.st_ino;
    ::close(now);
    if (!same && reason != nullptr) {
        const QString work = WorkFolderPath();
        *reason = Reason::Of([&] { return QCoreApplication::translate("QObject", replaced).arg(work); });
    }
    return same;
}

}  // namespace

QString MakeTempFolderPath(QString* reason) {
    const QString work = WorkFolderPath();
    Reason why;
    const int folder = work.isEmpty() ? -1 : OpenWorkFolder(&why);
    if (folder < 0) {
        if (reason != nullptr) *reason = why.shown;
        return QString();
    }
    const QString base = work + QLatin1Char('/');
    int error = 0;
    const QString uuid = MakeMarkedFolderAt(folder, base, &error);
    ::close(folder);
    if (uuid.isEmpty() && reason != nullptr) *reason = NoNewFolder(work, error).shown;
    return uuid.isEmpty() ? QString() : base + uuid + QLatin1Char('/');
}

TempFileRemover::TempFileRemover() : m_path(MakeTempFilePath()) {}

TempFileRemover::TempFileRemover(const QString& path) : m_path(path) {}

TempFileRemover::~TempFileRemover() { RemoveFile(m_path); }

TempDirWrapper::TempDirWrapper() { MakeNamed(QString(), nullptr); }

TempDirWrapper::TempDirWrapper(Later) {
    const QString work = WorkFolderPath();
    if (work.isEmpty()) return;
    m_later = NewUuidText();
    m_path = work + QLatin1Char('/') + m_later + QLatin1Char('/');
}

TempDirWrapper::~TempDirWrapper() { Discard(); }

bool TempDirWrapper::Make(Reason* reason) {
    if (m_folder >= 0) return true;
    Reason why;
    if (!m_later.isEmpty() && MakeNamed(m_later, &why)) return true;
    if (why.IsEmpty())
        why = Reason::Of([] {
            return QCoreApplication::translate("QObject", "A temporary folder cannot be created in the work folder.");
        });
    if (reason != nullptr) *reason = why;
    return false;
}

bool TempDirWrapper::MakeNamed(const QString& wanted, Reason* reason) {
    const QString work = WorkFolderPath();
    const int folder = work.isEmpty() ? -1 : OpenWorkFolder(&m_problem);
    if (folder < 0) {
        if (reason != nullptr) *reason = m_problem;
        return false;
    }
    const QString base = work + QLatin1Char('/');
    int error = 0;
    const QString uuid = MakeMarkedFolderAt(folder, base, &error, wanted);
    EntryState state;
    const int made = uuid.isEmpty() ? -1 : OpenOwnFolder(folder, Local(uuid), false, &state);
    if (made < 0) {
        if (!uuid.isEmpty()) {
            error = state.error != 0 ? state.error : EACCES;
            RemoveTreeAt(folder, Local(uuid));
            TemporaryMarks::Instance().Release(base + uuid);
        }
        m_problem = NoNewFolder(work, error);
        if (reason != nullptr) *reason = m_problem;
        ::close(folder);
        return false;
    }
    m_work = folder;
    m_folder = made;
    m_name = Local(uuid);
    m_path = base + uuid + QLatin1Char('/');
    return true;
}

void TempDirWrapper::Discard() {
    if (m_folder < 0) return;
    // Only the folder it made, from the folder it was made in: never one put in its place.
    struct stat named, held;
    if (::fstatat(m_work, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(m_folder, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        RemoveTreeAt(m_work, m_name);
    TemporaryMarks::Instance().Release(m_path);
    ::close(m_folder);
    ::close(m_work);
    m_folder = -1;
    m_work = -1;
}

QByteArray TempDirWrapper::NameOf(const QString& path) const {
    if (m_folder < 0 || !path.startsWith(m_path)) return QByteArray();
    const QString name = path.mid(m_path.size());
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return QByteArray();
    return Local(name);
}

QString TempDirWrapper::Reach(const QString& path) const {
    const QByteArray name = NameOf(path);
    if (name.isEmpty()) return path;
    return QStringLiteral("/proc/self/fd/%1/").arg(m_folder) + QString::fromLocal8Bit(name);
}

QString TempDirWrapper::MakeFile() const {
    if (m_folder < 0) return QString();
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString name = NewUuidText() + QLatin1String(".tmp");
        const int fd = ::openat(m_folder, Local(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            ::close(fd);
            return m_path + name;
        }
        if (errno != EEXIST) break;
    }
    return QString();
}

bool TempDirWrapper::Unchanged(Reason* reason) const {
    if (m_folder < 0) {
        if (reason != nullptr)
            *reason = Reason::Of([] {
                return QCoreApplication::translate("QObject",
                                                   "A temporary folder cannot be created in the work folder.");
            });
        return false;
    }
    return StillTheWorkFolder(m_work,
                              QT_TRANSLATE_NOOP("QObject",
                                                "The work folder \"%1\" was replaced by another folder "
                                                "while files were made and read in it."),
                              reason);
}

TempOutput::TempOutput() {
    const QString work = WorkFolderPath();
    const int folder = OpenWorkFolder(&m_problem);
    if (folder < 0) return;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString uuid = NewUuidText();
        if (!TemporaryMarks::Instance().Hold(work + QLatin1Char('/'), uuid)) break;
        const QString name = uuid + QLatin1String(".tmp");
        struct stat info;
        // A name that something has already (a file a run left, marked by nobody) is not taken.
        if (::fstatat(folder, Local(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            m_folder = folder;
            m_name = Local(name);
            m_path = work + QLatin1Char('/') + name;
            return;
        }
        TemporaryMarks::Instance().Release(work + QLatin1Char('/') + name);
    }
    ::close(folder);
    m_problem = Reason::Of([&work] {
        return QCoreApplication::translate("QObject", "No new name for a temporary file could be taken in the "
                                                      "work folder \"%1\".")
            .arg(work);
    });
}

TempOutput::~TempOutput() {
    if (m_folder < 0) return;
    // Whatever file has the name in the folder it was made in; never a folder, nothing elsewhere.
    ::unlinkat(m_folder, m_name.constData(), 0);
    TemporaryMarks::Instance().Release(m_path);
    ::close(m_folder);
}

bool TempOutput::Whole(Reason* reason) const {
    const auto refuse = [reason](const Reason& why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (m_folder < 0) return refuse(m_problem);
    Reason why;
    if (!StillTheWorkFolder(m_folder,
                            QT_TRANSLATE_NOOP("QObject",
                                              "The work folder \"%1\" was replaced by another folder while "
                                              "the file was made."),
                            &why))
        return refuse(why);
    struct stat info;
    if (::fstatat(m_folder, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_nlink != 1) {
        const QString work = WorkFolderPath();
        return refuse(Reason::Of([&work] {
            return QCoreApplication::translate("QObject", "It was not written whole in the work folder \"%1\".")
                .arg(work);
        }));
    }
    return true;
}

int RemoveStaleTemporaries() {
    const QString work = WorkFolderPath();
    // A description of its own: its probes meet every holder's marks, this process's too.
    const int folder = OpenForReading(OpenWorkFolder());
    if (folder < 0) return 0;
    int removed = 0;
    for (const QByteArray& local : EntryNames(folder)) {
        const QString name = QString::fromLocal8Bit(local);
        struct stat info;
        if (::fstatat(folder, local.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::geteuid())
            continue;
        if (name.startsWith(QLatin1String(kPendingCopyPrefix))) {
            if (S_ISREG(info.st_mode)) removed += RemoveStalePendingCopy(folder, local, info);
            continue;
        }
        const QRegularExpressionMatch uuid = TemporaryNamePattern().match(name);
        if (uuid.hasMatch()) {
            const bool file = !uuid.captured(2).isEmpty();
            if (file ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) continue;
            if (!LockByte(folder, F_WRLCK, MarkOffset(uuid.captured(1)), F_OFD_GETLK)) continue;
            if (file)
                ::unlinkat(folder, local.constData(), 0);
            else
                RemoveTreeAt(folder, local);
            ++removed;
            continue;
        }
        // A kept file is RestoreKeptFiles's, which settled it before: one it left stays.
        if (!S_ISREG(info.st_mode) || IsKeptFileName(local) ||
            !(name.startsWith(QLatin1String(".dec-")) || name.startsWith(QLatin1String(".ostrel-"))))
            continue;
        // The libraries' new files are locked by their writers for as long as they live.
        const int fd = ::openat(folder, local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(folder, local.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::close(folder);
    if (removed > 0)
        OSTREL_LOG(logging::info) << "Removed " << removed << " temporaries left by ended runs in: " << work;
    return removed;
}

void PrepareForTasks() {
    ::signal(SIGXFSZ, SIG_IGN);
    // First the files that placings kept beside their targets: a target may lie in the work
    // folder, where a kept file would read as a stale new file of the libraries.
    RestoreKeptFiles();
    RemoveStaleTemporaries();
}

// ---- String conversions ----

std::wstring qs2ws(const QString& text) {
    return text.toStdWString();
}

QString ws2qs(const std::wstring& text) {
    return QString::fromStdWString(text);
}

QString zurs2qs(const CZURString& text) {
    OSTREL_FUNC_LOG("ostrel::utils::zurs2qs", std::string());
    int length = 0;
    const char* bytes = nullptr;
    text.GetData(&length, &bytes);
    if (bytes == nullptr || length <= 0)
        return QString();
    return QString::fromLocal8Bit(bytes, length);
}

QString DateTimeToString(const QDateTime& dateTime) {
    return QLocale(QLocale::system().name()).toString(dateTime, QLocale::ShortFormat);
}

// ---- Output names ----

QString AddSigExtension(const QString& name) {
    return name + settings::SigExtension();
}

QString AddEncExtension(const QString& name) {
    return name + settings::EncExtension();
}

namespace {

// path less extension; empty when its last component does not end with the extension
// (case-sensitive) or is nothing but the extension: ".enc" or ".sig" alone leaves no name, and
// what would be left is the folder.
QString WithoutExtension(const QString& path, const QString& extension) {
    const int nameLength = path.size() - (path.lastIndexOf(QLatin1Char('/')) + 1);
    if (extension.isEmpty() || nameLength <= extension.size() || !path.endsWith(extension, Qt::CaseSensitive))
        return QString();
    return path.left(path.size() - extension.size());
}

}  // namespace

QString GetDataFileNameOfSignFile(const QString& name) { return WithoutExtension(name, settings::SigExtension()); }

QString GenerateDecryptedFileName(const QString& path) {
    const QString stripped = WithoutExtension(path, settings::EncExtension());
    if (!stripped.isEmpty()) return stripped;
    OSTREL_LOG(logging::warning) << "ERROR: Invalid file name: " << path;
    return path + QLatin1String(".dec");
}

QString GenerateDecryptedFileName(const QString& folder, const QString& path) {
    if (path.isEmpty())
        return QString();
    const QString name = QFileInfo(path).fileName();
    const QString stripped = WithoutExtension(name, settings::EncExtension());
    if (!stripped.isEmpty()) return folder + stripped;
    OSTREL_LOG(logging::warning) << "ERROR: Invalid file name: " << name;
    return folder + name + QLatin1String(".dec");
}

// ---- File kinds ----

bool IsEncryptedFile(const QString& path) {
    return KindOf(path) == tarnic::CmsEnveloped;
}

bool IsZipFile(const QString& path) {
    return ExistsAndNotEmpty(path) && path.endsWith(QLatin1String(contract::kZipExtension), Qt::CaseSensitive);
}

bool CheckFileAttachSign(const QString& path) {
    OSTREL_FUNC_LOG("ostrel::utils::CheckFileAttachSign", logging::ParamsToString(path));
    try {
        if (Kestrum::CheckFileAttachSign(qs2ws(path)))
            return true;
        OSTREL_LOG(logging::warning) << "ERROR: Failed Kestrum::CheckFileAttachSign, error: " << GetLastError();
    } catch (const XZURMsg& e) {
        const DWORD lastError = GetLastError();
        OSTREL_LOG(logging::warning) << "ERROR: Kestrum::CheckFileAttachSign throw XZURMsg exception, GetLastError: "
                                     << lastError << ", msg: " << zurs2qs(e.GetText());
    } catch (...) {
        OSTREL_LOG(logging::warning) << "ERROR: Kestrum::CheckFileAttachSign throw unknown exception, GetLastError: "
                                     << GetLastError();
    }
    return false;
}

bool CheckFilesExistAndNotEmpty(const QStringList& files) {
    for (const QString& path : files)
        if (!ExistsAndNotEmpty(path))
            return false;
    return true;
}

bool CheckFilesEncrypted(const QStringList& files) {
    for (const QString& path : files)
        if (!ExistsAndNotEmpty(path) || !IsEncryptedFile(path))
            return false;
    return true;
}

bool CheckFilesExtractable(const QStringList& files) {
    for (const QString& path : files) {
        if (!ExistsAndNotEmpty(path))
            return false;
        if (IsZipFile(QString::fromLocal8Bit(Local(path))))
            continue;
        const tarnic::CmsFileType kind = KindOf(path);
        if (kind != tarnic::CmsEnveloped && kind != tarnic::CmsSignedAttached)
            return false;
    }
    return true;
}

QStringList GetFilesToVerify(const QStringList& files) {
    std::set<QString> hidden;
    QStringList result;
    for (const QString& path : files) {
        if (hidden.count(path) != 0)
            continue;
        result.append(path);
        if (KindOf(path) == tarnic::CmsSignedDetached)
            hidden.insert(GetDataFileNameOfSignFile(path));
        else
            hidden.insert(AddSigExtension(path));
    }
    return result;
}

// ---- Removal and replacement ----

bool RemoveFile(const QString& path) {
    OSTREL_FUNC_LOG("ostrel::utils::RemoveFile", logging::ParamsToString(path));
    if (path.isEmpty())
        return true;
    QString rest;
    if (InWorkFolder(path, &rest)) {
        // By its name in its folder, reached through the work folder's check; a link is removed
        // itself, whatever it points to.
        QByteArray name;
        Reason reason;
        const int folder = OpenFolderOf(path, &name, &reason);
        struct stat info;
        const bool gone = folder >= 0 && ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                          errno == ENOENT;
        const bool removed = gone || (folder >= 0 && ::unlinkat(folder, name.constData(), 0) == 0);
        if (folder >= 0) ::close(folder);
        if (removed) {
            TemporaryMarks::Instance().Release(path);
            return true;
        }
        OSTREL_LOG(logging::error) << "Failed to remove file: " << path << (reason.IsEmpty() ? QString() : ": ")
                                   << qAsConst(reason.logged);
        return false;
    }
    struct stat info;
    // A link is removed itself, whatever it points to.
    if (::lstat(Local(path).constData(), &info) != 0 && errno == ENOENT) {
        TemporaryMarks::Instance().Release(path);
        return true;
    }
    if (QFile::remove(path)) {
        TemporaryMarks::Instance().Release(path);
        return true;
    }
    OSTREL_LOG(logging::error) << "Failed to remove file: " << path;
    return false;
}

bool RemoveAndCopyFile(const QString& from, const QString& to, MoveError* error) {
    OSTREL_FUNC_LOG("ostrel::utils::RemoveAndCopyFile", logging::ParamsToString(from, to));
    if (from == to)
        return true;
    MoveError cause;
    const int source = OpenSource(from, cause);
    if (source >= 0 && CopyOver(source, from, to, cause))
        return true;
    OSTREL_LOG(logging::error) << "Failed to copy file from: " << from << ", to: " << to;
    if (error != nullptr) *error = cause;
    errno = cause.errnoValue;
    return false;
}

bool ReplaceMovingFile(const QString& from, const QString& to, MoveError* error) {
    OSTREL_FUNC_LOG("ostrel::utils::ReplaceMovingFile", logging::ParamsToString(from, to));
    if (from == to)
        return true;
    MoveError cause;
    QString rest;
    const bool inWork = InWorkFolder(from, &rest);
    QByteArray name;
    const int folder = OpenFolderOf(from, &name, &cause.reason);
    if (folder < 0) {
        cause.errnoValue = errno;
        cause.atSource = true;
    } else {
        const bool moved = MoveAt(folder, name, from, to, !inWork, cause);
        ::close(folder);
        if (moved) return true;
    }
    OSTREL_LOG(logging::error) << "Failed to move file from: " << from << ", to: " << to;
    if (error != nullptr) *error = cause;
    errno = cause.errnoValue;
    return false;
}

bool ReplaceMovingFileAt(int folder, const QByteArray& name, const QString& shown, const QString& to, MoveError* error,
                         const BeforeTaking& beforeTaking) {
    OSTREL_FUNC_LOG("ostrel::utils::ReplaceMovingFileAt", logging::ParamsToString(shown, to));
    MoveError cause;
    if (MoveAt(folder, name, shown, to, false, cause, beforeTaking)) return true;
    OSTREL_LOG(logging::error) << "Failed to move file from: " << shown << ", to: " << to;
    if (error != nullptr) *error = cause;
    errno = cause.errnoValue;
    return false;
}

void RemoveDirRecursive(const QString& path) {
    const QString absolute = QDir(path).absolutePath();
    QByteArray name;
    // A folder of the work folder is reached through the work folder's check.
    const int parent = OpenFolderOf(absolute, &name, nullptr);
    if (parent >= 0) {
        RemoveTreeAt(parent, name);
        ::close(parent);
    }
    TemporaryMarks::Instance().Release(absolute);
}

void SetMovesCopyForTesting(bool copy) { g_movesCopy.store(copy); }

void SetCopyMadeHookForTesting(CopyMadeHook hook) { g_copyMadeHook.store(hook); }

bool WriteStringToFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    const int length = static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size())));
    return file.write(bytes.constData(), length) != -1;
}

QString ReadFileToString(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// ---- Questions ----

QMessageBox::StandardButton AskPlainQuestion(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

bool AskRemoveFile(const QString& path, QWidget* parent) {
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    const QMessageBox::StandardButton answer = AskPlainQuestion(
        parent, QCoreApplication::translate("QObject", "Replacing"),
        QCoreApplication::translate("QObject", "A file %1 already exists, replace?").arg(NameForDisplay(path)),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    OSTREL_LOG(logging::debug) << "User cancel replace file: " << path;
    return false;
}

bool AskWipeFile(const QString& path, QWidget* parent) {
    const QMessageBox::StandardButton answer = AskPlainQuestion(
        parent, QCoreApplication::translate("QObject", "Wipping file"),
        QCoreApplication::translate("QObject", "Do you really want to wipe the file %1? Recovery will not be possible.")
            .arg(NameForDisplay(path)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    OSTREL_LOG(logging::debug) << "User cancel wipe file: " << path;
    return false;
}

void ShowNoSignedFilesMessage(QWidget* parent) {
    QMessageBox::information(parent, QCoreApplication::translate("QObject", "Result of checking the signature"),
                             QCoreApplication::translate("QObject", "No one signed file found"), QMessageBox::Ok);
}

QRect AvailableScreen(const QWidget* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

int TitleWidth(const QWidget* window, const QString& title) {
    QFont bold = window->font();
    bold.setBold(true);
    // The frame's icon and its three buttons, with the gaps between them.
    return QFontMetrics(bold).horizontalAdvance(title) +
           4 * window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
}

namespace {

// The extension a name filter's first pattern gives ("Encrypted files (*.enc)" gives "enc");
// empty where the pattern takes any name ("*", "*.*").
QString FilterExtension(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\s*\\*\\.([^\\s()*?\\[\\]]+)[\\s)]"));
    return pattern.match(nameFilter).captured(1);
}

// Qt's own file dialog with the sizes of small files told in the plural form their count takes
// ("1 байт", "2 байта", "15 байт"): Qt writes a count of bytes with one word for every count
// (the locale's name of the unit), larger sizes in units as it does.
class FileSizeProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        // The file system model's size column, in bytes below its first unit (1024).
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files != nullptr && role == Qt::DisplayRole && index.column() == 1) {
            const QModelIndex source = mapToSource(index);
            if (!files->isDir(source) && files->size(source) < 1024)
                return QCoreApplication::translate("QObject", "%Ln byte(s)", nullptr,
                                                   static_cast<int>(files->size(source)));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QStringList RunFileDialog(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                          QFileDialog::FileMode mode, QFileDialog::AcceptMode acceptMode,
                          QFileDialog::Options options) {
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setFileMode(mode);
    // Qt's own dialog only (a platform's dialog takes no model): the dialog owns the proxy.
    dialog.setProxyModel(new FileSizeProxy(&dialog));
    dialog.setAcceptMode(acceptMode);
    dialog.setOptions(options);
    if (acceptMode == QFileDialog::AcceptSave) {
        // A name typed without an extension gets the selected filter's one (the dialog's own
        // question about an existing file then asks about that name).
        dialog.setDefaultSuffix(FilterExtension(dialog.selectedNameFilter()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& selected) { dialog.setDefaultSuffix(FilterExtension(selected)); });
    }
    // Qt's own dialog opens small for Russian column texts and long captions.
    QSize size = dialog.size().expandedTo(QSize(860, 520));
    size.setWidth(std::max(size.width(), TitleWidth(&dialog, caption)));
    const QRect screen = AvailableScreen(&dialog);
    if (!screen.isEmpty()) size = size.boundedTo(screen.size() - QSize(16, 48));
    dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
    // Qt's own dialog: sizes, types and dates as wide as their texts, the name taking the rest.
    if (QTreeView* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted) return QStringList();
    return dialog.selectedFiles();
}

// The name chosen in a file dialog, or none when the program cannot reach it by its text: the
// dialog lists a name not valid in the locale's character set by its likeness, which names
// another file (or none); the user is told.
QString ReachableChoice(QWidget* parent, const QString& caption, const QString& chosen) {
    if (chosen.isEmpty()) return chosen;
    LocalPathSorter sorter;
    sorter.Add(chosen);
    if (sorter.Refused().isEmpty()) return chosen;
    ShowNamesNotValid(parent, caption, sorter.Refused());
    return QString();
}

}  // namespace

QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    return ReachableChoice(
        parent, caption,
        RunFileDialog(parent, caption, path, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, {}).value(0));
}

QStringList AskOpenFileNames(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    return RunFileDialog(parent, caption, path, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, {});
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                        bool confirmOverwrite) {
    return ReachableChoice(parent, caption,
                           RunFileDialog(parent, caption, path, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave,
                                         confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite)
                               .value(0));
}

// ---- Counts and sizes ----

QString GetPluralForm(int count, const QStringList& forms) {
    if (forms.size() != 3)
        return QString();
    if (count < 0)
        return forms[2];
    const int lastTwo = count % 100;
    const int last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return forms[2];
    if (last == 1)
        return forms[0];
    if (last >= 2 && last <= 4)
        return forms[1];
    return forms[2];
}

QString FormatCountText(int count, const QStringList& forms) {
    return GetPluralForm(count, forms).arg(count);
}

QString GetRemoveElementsQuestion(int count) {
    static const QStringList forms = {
        QCoreApplication::translate("QObject", "Remove %1 element?"),
        QCoreApplication::translate("QObject", "Remove %1 elements (2, 3, 4, 22, 23, ...)?"),
        QCoreApplication::translate("QObject", "Remove %1 elements (remaining)?"),
    };
    return FormatCountText(count, forms);
}

QString FileSizeToString(qint64 size) {
    // Digit count -> " <unit>".
    static const std::map<int, QString> units = {
        {3, QLatin1Char(' ') + QCoreApplication::translate("QObject", "B")},
        {6, QLatin1Char(' ') + QCoreApplication::translate("QObject", "KB")},
        {9, QLatin1Char(' ') + QCoreApplication::translate("QObject", "MB")},
        {12, QLatin1Char(' ') + QCoreApplication::translate("QObject", "GB")},
    };
    const QString digits = QString::number(size);
    const auto unit = units.lower_bound(digits.size());
    if (unit == units.end())
        return digits;
    const int cut = unit->first - 3;
    QString head = digits.left(digits.size() - cut);
    if (head.size() == 1 && cut >= 1) {
        head = digits.left(digits.size() - cut + 1);
        head.insert(1, QLatin1Char(','));
    }
    return head + unit->second;
}

bool GetFileProductVersion(const char* path, WORD parts[4]) {
    if (path == nullptr || parts == nullptr)
        return false;
    // Version information is compiled into the program itself; other files carry none here.
    struct stat file;
    struct stat program;
    if (::stat(path, &file) != 0 ||
        ::stat(Local(QCoreApplication::applicationFilePath()).constData(), &program) != 0 ||
        file.st_dev != program.st_dev || file.st_ino != program.st_ino)
        return false;
    parts[0] = OSTREL_VERSION_MAJOR;
    parts[1] = OSTREL_VERSION_MINOR;
    parts[2] = OSTREL_VERSION_PATCH;
    parts[3] = 0;
    return true;
}

}  // namespace utils
}  // namespace ostrel
