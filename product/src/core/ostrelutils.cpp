#include "core/ostrelutils.h"

#include "core/keptfiles.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/temporaries.h"

#include <kestrum/verify.h>
#include <ostrel/shellcontract.h>
#include <tarnic/filetype.h>
#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>
#include <zurkit/replacingfile.h>
#include <zurkit/string.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <vector>

namespace ostrel {
namespace utils {

namespace {

QByteArray Local(const QString& path) {
    return path.toLocal8Bit();
}

bool StatFile(const QString& path, struct stat& info) {
    return ::stat(Local(path).constData(), &info) == 0;
}

bool ExistsAndNotEmpty(const QString& path) {
    struct stat info;
    return StatFile(path, info) && S_ISREG(info.st_mode) && info.st_size != 0;
}

// The test seams: every move copies as it does across file systems; called once a copy's new
// file is made.
std::atomic<bool> g_movesCopy{false};
std::atomic<CopyMadeHook> g_copyMadeHook{nullptr};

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
    static const QStringList bytes = {
        QCoreApplication::translate("QObject", "%1 byte"),
        QCoreApplication::translate("QObject", "%1 bytes (2, 3, 4, 22, 23, ...)"),
        QCoreApplication::translate("QObject", "%1 bytes (remaining)"),
    };
    // Digit count -> " <unit>".
    static const std::map<int, QString> units = {
        {6, QLatin1Char(' ') + QCoreApplication::translate("QObject", "KB")},
        {9, QLatin1Char(' ') + QCoreApplication::translate("QObject", "MB")},
        {12, QLatin1Char(' ') + QCoreApplication::translate("QObject", "GB")},
    };
    const QString digits = QString::number(size);
    // Below a thousand the bytes themselves, the word in the plural form of their count.
    if (digits.size() <= 3) return FormatCountText(static_cast<int>(size), bytes);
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
