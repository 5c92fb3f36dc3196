/*
 * Gives the crypto tasks their file handling: a private work folder under the shared
 * application-data folder, temporary files and folders created exclusively and removed by RAII
 * wrappers, conversions between Qt, wide and library strings, naming rules for signature and
 * encrypted outputs, file-kind checks and small dialogs. Every temporary helper goes through
 * GetAppDataFolder, which creates and tightens the folder on each call, and then through
 * CreateTempFileIn or an exclusive mkdir, so each name it returns is one that this call created.
 * Copy and move write the whole content to a file beside the target and sync it before renaming it
 * over the target.
 */
#include "ostrelutils.h"

#include "ostrellogging.h"
#include "ostrelsettings.h"

#include <kestrum/verify.h>
#include <tarnic/filetype.h>
#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTextStream>
#include <QUuid>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

namespace ostrel {
namespace utils {

namespace {

// Limits how many fresh UUID names are tried; only a name collision (EEXIST) leads to another try.
const int kMaxNameAttempts = 16;

// Paths reach the POSIX calls in the local 8-bit encoding, the same one that the
// QString::fromLocal8Bit conversions here decode.
QByteArray Local(const QString& path) {
    return path.toLocal8Bit();
}

// A random UUID without braces: five groups of hex digits joined by hyphens, usable as a file or
// folder name.
QString NewUuidText() {
    QString text = QUuid::createUuid().toString();
    text.remove(QLatin1Char('{'));
    text.remove(QLatin1Char('}'));
    return text;
}

// Creates the folder and its missing parents, each new one private to the user.
void MakePrivatePath(const QString& folder) {
    const QByteArray path = Local(folder);
    // Each prefix that ends just before a '/' is created in turn, then the whole path. Starting at
    // 1 skips the empty prefix of an absolute path, so "/a/b" gives mkdir("/a") and then
    // mkdir("/a/b"). Existing folders keep their mode. The first failure other than EEXIST stops
    // the walk, and nothing reports it.
    for (int i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

// Tightens a folder of ours that others could enter.
void MakePrivateFolder(const QString& folder) {
    const QByteArray path = Local(folder);
    struct stat info;
    // lstat rather than stat, so a link is never followed or changed. Only a directory owned by
    // the effective user is touched, and the chmod keeps just the owner bits, so 0755 becomes
    // 0700.
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::chmod(path.constData(), info.st_mode & 0700);
}

bool StatFile(const QString& path, struct stat& info) {
    return ::stat(Local(path).constData(), &info) == 0;
}

bool ExistsAndNotEmpty(const QString& path) {
    struct stat info;
    // A missing path, a folder or device, or a zero-length file all give false; stat follows links
    // here.
    return StatFile(path, info) && S_ISREG(info.st_mode) && info.st_size != 0;
}


// A new empty file "<folder><uuid>.tmp", made exclusively; folder ends with a separator.
QString CreateTempFileIn(const QString& folder) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString path = folder + NewUuidText() + QLatin1String(".tmp");
        // O_EXCL with O_NOFOLLOW fails when the name exists in any form, including as a link, so a
        // file returned here is one this call created, with mode 0600 less the umask. The
        // descriptor is closed at once and callers reopen the file by name.
        const int fd = ::open(Local(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error except a name collision ends the attempts, and the empty return means no file
        // was made.
        if (errno != EEXIST)
            break;
    }
    return QString();
}

QString WithSeparator(const QString& folder) {
    // Either separator counts as present, so "C:\out\" and "/tmp/" come back unchanged and "/tmp"
    // becomes "/tmp/".
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder;
    return folder + QLatin1Char('/');
}

// Copies from into a new file beside to and renames it over to.
bool CopyOver(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // The temporary file sits in the target's own folder so that the final rename stays within one
    // file system.
    const QString temp = CreateTempFileIn(WithSeparator(QFileInfo(to).absolutePath()));
    if (temp.isEmpty())
        return false;
    QFile target(temp);
    bool copied = target.open(QIODevice::WriteOnly);
    static const qint64 kBlockSize = 65536;
    QByteArray block;
    while (copied && !source.atEnd()) {
        block = source.read(kBlockSize);
        // An empty read counts as a failure only when the source reports an error; a short last
        // block is written as it is.
        if (block.isEmpty() && source.error() != QFileDevice::NoError)
            copied = false;
        else if (target.write(block) != block.size())
            copied = false;
    }
    // The data leaves Qt's buffer and is synced to disk before the rename, so the target name
    // never points at a partly written file. Short-circuiting skips fsync when an earlier step has
    // already failed.
    copied = copied && target.flush() && ::fsync(target.handle()) == 0;
    target.close();
    // The copy takes the source's permission bits. On any failure the temporary file is removed
    // and the target is left as it was.
    copied = copied && target.setPermissions(source.permissions()) &&
             ::rename(Local(temp).constData(), Local(to).constData()) == 0;
    if (!copied)
        QFile::remove(temp);
    return copied;
}

}  // namespace

tarnic::CmsFileType KindOf(const QString& path) {
    // The kind is decided from the file's content, not from its name.
    return tarnic::GetFileTypeByContent(Local(path).constData());
}

// ---- The work folder ----

QString GetCompanyName() {
    return QStringLiteral("Dalvoren");
}

QString GetProductName() {
    return QStringLiteral("Orvix Ostrel");
}

// Builds <common app data>/<company>/<product> and returns an empty string when the system folder
// cannot be found. Each call creates any missing part and strips group and other access from the
// last folder.
QString GetAppDataFolder() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || base[0] == '\0')
        return QString();
    const QString folder = QString::fromLocal8Bit(base) + QLatin1Char('/') + GetCompanyName() + QLatin1Char('/') +
                           GetProductName();
    MakePrivatePath(folder);
    MakePrivateFolder(folder);
    return folder;
}

// ---- Temporary files and folders ----

QString MakeTempFilePath() {
    return CreateTempFileIn(GetAppDataFolder() + QLatin1Char('/'));
}

QString MakeTempFilePathIn(const QString& folder) {
    return CreateTempFileIn(WithSeparator(folder));
}

QString MakeTempFolderPath() {
    const QString base = GetAppDataFolder() + QLatin1Char('/');
    // Works like CreateTempFileIn but for a folder: mkdir with 0700 fails with EEXIST on a taken
    // name, which leads to a new UUID. The returned path ends with '/'.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString path = base + NewUuidText() + QLatin1Char('/');
        if (::mkdir(Local(path).constData(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            break;
    }
    return QString();
}

QString CreateTempFolder() {
    return MakeTempFolderPath();
}

// The default constructor creates a real empty file for the destructor to remove. RemoveFile
// treats an empty path (no file could be made) and an already deleted file as done.
TempFileRemover::TempFileRemover() : path_(MakeTempFilePath()) {}

TempFileRemover::TempFileRemover(const QString& path) : path_(path) {}

TempFileRemover::~TempFileRemover() {
    RemoveFile(path_);
}

TempDirWrapper::TempDirWrapper() : path_(CreateTempFolder()) {}

// The folder and everything in it are removed when the wrapper dies, unless creation failed and
// left the path empty.
TempDirWrapper::~TempDirWrapper() {
    if (!path_.isEmpty())
        RemoveDirRecursive(path_);
}

void MakePrivateFile(const QString& path) {
    const QByteArray name = Local(path);
    struct stat info;
    // Only a regular file, never a link, loses its group and other bits, so 0644 becomes 0600.
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), info.st_mode & 0600);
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
    // The bytes are decoded with their explicit length, so no terminating zero is needed. Missing
    // data or a non-positive length gives an empty string.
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

QString GetDataFileNameOfSignFile(const QString& name) {
    const QString extension = settings::SigExtension();
    // The strict size test stops a name made of the extension alone from giving an empty data
    // name. A name without the extension (case-sensitive) gives an empty string.
    if (name.size() > extension.size() && name.endsWith(extension, Qt::CaseSensitive))
        return name.left(name.size() - extension.size());
    return QString();
}

QString GenerateDecryptedFileName(const QString& path) {
    const QString extension = settings::EncExtension();
    // Strips the encrypted-file extension when present. Any other name gets ".dec" appended, so
    // the output name never equals the input.
    if (path.endsWith(extension, Qt::CaseSensitive))
        return path.left(path.size() - extension.size());
    OSTREL_LOG(logging::warning) << "ERROR: Invalid file name: " << path;
    return path + QLatin1String(".dec");
}

QString GenerateDecryptedFileName(const QString& folder, const QString& path) {
    if (path.isEmpty())
        return QString();
    // Only the file-name part of path is kept, and it is joined to folder without adding a
    // separator, so folder must end with one.
    const QString name = QFileInfo(path).fileName();
    const QString extension = settings::EncExtension();
    if (name.endsWith(extension, Qt::CaseSensitive))
        return folder + name.left(name.size() - extension.size());
    OSTREL_LOG(logging::warning) << "ERROR: Invalid file name: " << name;
    return folder + name + QLatin1String(".dec");
}

// ---- File kinds ----

bool IsEncryptedFile(const QString& path) {
    return KindOf(path) == tarnic::CmsEnveloped;
}

bool IsZipFile(const QString& path) {
    // Judged by name only, a case-sensitive ".zip" suffix, after the existence and size check; the
    // content is not read.
    return ExistsAndNotEmpty(path) && path.endsWith(QLatin1String(".zip"), Qt::CaseSensitive);
}

bool CheckFileAttachSign(const QString& path) {
    OSTREL_FUNC_LOG("ostrel::utils::CheckFileAttachSign", logging::ParamsToString(path));
    // Every failure, whether returned or thrown, is logged with the OS error code and gives false,
    // so callers never see an exception from the library check.
    try {
        if (Kestrum::CheckFileAttachSign(qs2ws(path)))
            return true;
        OSTREL_LOG(logging::warning) << "ERROR: Failed Kestrum::CheckFileAttachSign, error: " << GetLastError();
    } catch (const XZURMsg& e) {
        // The error code is read before any logging call can change it.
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
    // The first missing or empty file ends the check; an empty list passes.
    for (const QString& path : files)
        if (!ExistsAndNotEmpty(path))
            return false;
    return true;
}

bool CheckFilesEncrypted(const QStringList& files) {
    // Each file must exist, be non-empty and hold enveloped content by its bytes; an empty list
    // passes.
    for (const QString& path : files)
        if (!ExistsAndNotEmpty(path) || !IsEncryptedFile(path))
            return false;
    return true;
}

bool CheckFilesExtractable(const QStringList& files) {
    // A file passes when it exists, is not empty, and is either named as a zip or holds enveloped
    // or attached-signed content; the first file that fails ends the check.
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

// Keeps the input order and hides the partner of each file that is kept: a detached signature
// hides its data file, and any other file hides its own signature-file name. So for a data file
// and its detached signature, whichever is listed first is returned. A path listed twice is kept
// twice, because only partners are hidden.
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
    // An empty path and a path that is not there (lstat reports ENOENT) both count as removed. Any
    // other lstat failure falls through to the removal attempt.
    if (path.isEmpty())
        return true;
    struct stat info;
    // A link is removed itself, whatever it points to.
    if (::lstat(Local(path).constData(), &info) != 0 && errno == ENOENT)
        return true;
    if (QFile::remove(path))
        return true;
    OSTREL_LOG(logging::error) << "Failed to remove file: " << path;
    return false;
}

bool RemoveAndCopyFile(const QString& from, const QString& to) {
    OSTREL_FUNC_LOG("ostrel::utils::RemoveAndCopyFile", logging::ParamsToString(from, to));
    // The same path on both sides is a success with nothing done. Otherwise the target is replaced
    // as a whole and the source stays.
    if (from == to)
        return true;
    if (CopyOver(from, to))
        return true;
    OSTREL_LOG(logging::error) << "Failed to copy file from: " << from << ", to: " << to;
    return false;
}

bool ReplaceMovingFile(const QString& from, const QString& to) {
    OSTREL_FUNC_LOG("ostrel::utils::ReplaceMovingFile", logging::ParamsToString(from, to));
    if (from == to)
        return true;
    // Within one file system a plain rename replaces the target in a single step.
    if (::rename(Local(from).constData(), Local(to).constData()) == 0)
        return true;
    // Across file systems: copy beside the target, then drop the source.
    if (errno == EXDEV && CopyOver(from, to) && QFile::remove(from))
        return true;
    OSTREL_LOG(logging::error) << "Failed to move file from: " << from << ", to: " << to;
    return false;
}

// Children are examined with lstat, so a link to a folder is unlinked rather than followed into;
// hidden and system entries are included. Errors are ignored: an entry that cannot be removed
// makes the final rmdir fail, and nothing reports it.
void RemoveDirRecursive(const QString& path) {
    const QDir folder(path);
    const QString absolute = folder.absolutePath();
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString entry = absolute + QLatin1Char('/') + name;
        struct stat info;
        if (::lstat(Local(entry).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            RemoveDirRecursive(entry);
        else
            ::unlink(Local(entry).constData());
    }
    ::rmdir(Local(absolute).constData());
}

bool WriteStringToFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Writes the UTF-8 text in text mode, stopping at the first zero byte, which qstrnlen looks
    // for within the array's size. Only a failed open or a write error gives false.
    const int length = static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size())));
    return file.write(bytes.constData(), length) != -1;
}

QString ReadFileToString(const QString& path) {
    QFile file(path);
    // An unreadable file and an empty one both give an empty string.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// ---- Questions ----

bool AskRemoveFile(const QString& path, QWidget* parent) {
    // True means the caller may go on, because nothing is there to replace or the user chose Yes.
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, QCoreApplication::translate("QObject", "Replacing"),
        QCoreApplication::translate("QObject", "A file %1 already exists, replace?").arg(path),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    OSTREL_LOG(logging::debug) << "User cancel replace file: " << path;
    return false;
}

bool AskWipeFile(const QString& path, QWidget* parent) {
    // No is the default button, so pressing Enter keeps the file.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, QCoreApplication::translate("QObject", "Wipping file"),
        QCoreApplication::translate("QObject", "Do you really want to wipe the file %1? Recovery will not be possible.")
            .arg(path),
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

// ---- Counts and sizes ----

QString GetPluralForm(int count, const QStringList& forms) {
    // Picks one of three forms from the count's last digits. 1, 21 and 101 take forms[0]; 2-4 and
    // 22-24 take forms[1]; 0, 5-20, 111-114 and negative counts take forms[2]. A list of any
    // length other than three gives an empty string.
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
    // The first unit whose key is not below the digit count is used. 1536 has four digits, so the
    // key is 6 (KB), cut is 3, and the head "1" widens to "15" with a comma after its first digit:
    // "1,5 KB". 25000 gives "25 KB", 512 gives "512 B", and a number of more than twelve digits
    // comes back bare.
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
    // Device and inode are compared, so any path to the running program's file qualifies, another
    // hard link included. parts[3] is always 0.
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
