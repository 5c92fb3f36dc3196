#include "core/temporaries.h"

#include "core/keptfiles.h"
#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "core/workfolder.h"

#include <win32/errors.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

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

void RemoveTreeAt(int parent, const QByteArray& name);

// Removes everything in the folder open as folder (any descriptor of it, O_PATH too), by names
// relative to it; a link in it is removed itself, at any depth, and none is followed.
void RemoveContentsAt(int folder) {
    for (const QByteArray& entry : EntryNames(folder)) {
        struct stat info;
        if (::fstatat(folder, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode))
            RemoveTreeAt(folder, entry);
        else
            ::unlinkat(folder, entry.constData(), 0);
    }
}

// Removes the folder name of the folder open as parent with everything in it; a link in it is
// removed itself, at any depth, and none is followed (name itself being a link, nothing goes).
void RemoveTreeAt(int parent, const QByteArray& name) {
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    RemoveContentsAt(folder);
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

// ---- Records of pending copies (core/temporaries.h) ----

const char kPendingCopyPrefix[] = ".pending-copy-";

const QRegularExpression& CopyNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.ostrel-[A-Za-z0-9]{6}$"));
    return pattern;
}

}  // namespace

PendingCopyRecord::~PendingCopyRecord() {
    if (m_fd < 0) return;
    ::unlinkat(m_folder, m_name.constData(), 0);
    ::close(m_fd);
    ::close(m_folder);
}

void PendingCopyRecord::Name(const std::string& name) {
    m_named = false;
    const QByteArray path = AbsoluteLocalPath(QByteArray::fromStdString(name));
    if (m_fd < 0 && (!path.startsWith('/') || !Open())) return;
    const QByteArray line = path.toPercentEncoding("/") + '\n';
    m_named = path.startsWith('/') && ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0 &&
              WriteAll(m_fd, line.constData(), static_cast<size_t>(line.size())) && ::fdatasync(m_fd) == 0;
    // A name drawn before is never left in the record in place of this one.
    if (!m_named) ::ftruncate(m_fd, 0);
}

void PendingCopyRecord::Made(int file) {
    struct stat info;
    if (!m_named || ::fstat(file, &info) != 0) return;
    const QByteArray line = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ' ' +
                            QByteArray::number(static_cast<qulonglong>(info.st_ino)) + '\n';
    if (WriteAll(m_fd, line.constData(), static_cast<size_t>(line.size()))) ::fdatasync(m_fd);
}

bool PendingCopyRecord::Open() {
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

namespace {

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

}  // namespace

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
    // What is in it goes through the descriptor held, wherever the folder is now (renamed, or
    // moved out of the work folder): nothing made in it is left behind.
    RemoveContentsAt(m_folder);
    // The folder itself only from the folder it was made in, under its name there: never one put
    // in its place. One that was moved elsewhere stays there, empty.
    struct stat named, held;
    if (::fstatat(m_work, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(m_folder, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(m_work, m_name.constData(), AT_REMOVEDIR);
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
        OSTREL_LOG(logging::info) << "Removed " << removed << (removed == 1 ? " temporary" : " temporaries")
                                  << " left by ended runs in: " << work;
    return removed;
}

// ---- Removal ----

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

}  // namespace utils
}  // namespace ostrel
