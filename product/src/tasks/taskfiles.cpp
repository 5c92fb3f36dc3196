/*
 * Reports each file step's failure in terms of the output the user asked for, and moves finished
 * work files over their outputs. StepOutput routes failures: LibraryFailure and PlacementFailure
 * send causes that keep a file from being written to WriteFailure, and causes that are no system
 * error to NotMade. WriteFailure decides whether the row names the work folder or only the output.
 * The three PlaceOutput overloads each turn their temporary into a folder descriptor plus a name,
 * then share PlaceAt. PlaceAt gives the work file the output's final permission bits before
 * utils::ReplaceMovingFileAt moves it.
 */
#include "tasks/taskfiles.h"

#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "tasks/ostreltasks.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "core/temporaries.h"

#include <kestrum/folderfile.h>
#include <kestrum/result.h>
#include <win32/errors.h>
#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace ostrel {
namespace tasks {

namespace {

// False when no application object exists, so AskReplaceOutput refuses rather than showing a
// question without Qt or from a worker thread.
bool InGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

// qobject_cast yields null when the parent is not a widget, so questions then have no owner
// window.
QWidget* ServiceWindow(QObject* service) {
    return service != nullptr ? qobject_cast<QWidget*>(service->parent()) : nullptr;
}

// True only when stat reaches the path. A missing or unreachable input returns false, which leaves
// its failure to the step's own existence checks.
bool IsUnreadableInput(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    struct stat info;
    return !path.isEmpty() && ::stat(local.constData(), &info) == 0 && !ZUR::IsOrdinaryFile(local.constData());
}

// The record mimics the library's own read failure: code errArgReadFileFailed, the input path in
// local 8-bit encoding as its only parameter, and ERROR_OPEN_FAILED as the system error.
TaskResult UnreadableInputResult(const QString& input, const QString& output) {
    OSTREL_LOG(logging::error) << "Not a regular file: " << input;
    Kestrum::Result result;
    result.code = Kestrum::errArgReadFileFailed;
    result.lastError = ERROR_OPEN_FAILED;
    const QByteArray local = input.toLocal8Bit();
    result.params.emplace_back(local.constData(), static_cast<size_t>(local.size()));
    return TaskResult(input, output, result);
}

// Only these eight codes count; any other error, including 0, is false.
bool IsWriteFailureCause(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_IO_DEVICE:
    case ERROR_WRITE_FAULT:
    case ERROR_WRITE_PROTECT:
    case ERROR_ACCESS_DENIED: return true;
    default: return false;
    }
}

// Archive maps to DecryptedArchive and any other value to DecryptedData; encrypted becomes
// m_target, so rows name the encrypted file.
StepOutput StepOutput::DecryptedFrom(const QString& encrypted, Decrypted what) {
    return StepOutput(encrypted, what == Decrypted::Archive ? Kind::DecryptedArchive : Kind::DecryptedData);
}

TaskResult StepOutput::WriteFailure(const QString& input, const QString& written, DWORD error) const {
    const auto tr = [](const char* text) { return QCoreApplication::translate("QObject", text); };
    const QString target = utils::NameForDisplay(m_target);
    // Every cause but the file size limit (the process's own, wherever it writes) lies with the
    // place of the failed write.
    const QString work = utils::GetAppDataFolder();
    // The added slash keeps a sibling from matching: with work "/home/u/.app", "/home/u/.app2/x"
    // is not inside it, but "/home/u/.app/x" is.
    const bool inWorkFolder = !work.isEmpty() && written.startsWith(work + QLatin1Char('/'));
    // Branch order matters: a place-related cause in the work folder comes first for every kind;
    // then decrypted kinds; only a plain file reaches the library-style record below.
    if (inWorkFolder && IsWriteFailureCause(error) && error != ERROR_FILE_TOO_LARGE) {
        OSTREL_LOG(logging::error) << "Writing \"" << written << "\" in the work folder failed for \"" << m_target
                                   << "\": " << static_cast<unsigned long>(error);
        const char* text = nullptr;
        switch (m_kind) {
        case Kind::File:
            text = QT_TRANSLATE_NOOP("QObject", "Error writing to the work folder \"%1\", where the file \"%2\" is "
                                                "made");
            break;
        case Kind::DecryptedArchive:
            text = QT_TRANSLATE_NOOP("QObject", "Error writing to the work folder \"%1\", where the archive "
                                                "decrypted from \"%2\" is made");
            break;
        case Kind::DecryptedData:
            text = QT_TRANSLATE_NOOP("QObject", "Error writing to the work folder \"%1\", where the data decrypted "
                                                "from \"%2\" are made");
            break;
        }
        // ResultOutput leaves the output column empty for decrypted data, and the text names both
        // the work folder and the target.
        return TaskResult(input, ResultOutput(), tr(text).arg(utils::NameForDisplay(work), target),
                          GetSystemErrorText(error, nullptr));
    }
    // Decrypted data whose failure is not the work folder's get their own text and no output,
    // never the work file's path.
    if (m_kind != Kind::File) {
        OSTREL_LOG(logging::error) << "Writing \"" << written << "\" failed for the data decrypted from \""
                                   << m_target << "\": " << static_cast<unsigned long>(error);
        const char* text = m_kind == Kind::DecryptedArchive
                               ? QT_TRANSLATE_NOOP("QObject", "Error writing the archive decrypted from \"%1\"")
                               : QT_TRANSLATE_NOOP("QObject", "Error writing the data decrypted from \"%1\"");
        return TaskResult(input, QString(), tr(text).arg(target), GetSystemErrorText(error, nullptr));
    }
    // A file output is reported as the library's errWriteToFile with the target as parameter, so
    // the row names the target, not the work file written.
    Kestrum::Result result;
    result.code = Kestrum::errWriteToFile;
    result.lastError = error;
    const QByteArray shown = m_target.toLocal8Bit();
    result.params.emplace_back(shown.constData(), static_cast<size_t>(shown.size()));
    return TaskResult(input, m_target, result);
}

TaskResult StepOutput::LibraryFailure(const QString& input, const QString& workFile,
                                      const Kestrum::Result& failure) const {
    // params.at throws when index is out of range; the callers below only call it for existing
    // indexes.
    const auto param = [&failure](size_t index) {
        const std::string& text = failure.params.at(index);
        return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size()));
    };
    // The library's errWriteToFile names the file it failed on in its first parameter; that file
    // is what was written.
    if (failure.code == Kestrum::errWriteToFile && !failure.params.empty())
        return WriteFailure(input, param(0), failure.lastError);
    // Codes that name no file, whose cause is the write of the work file.
    const bool unnamed = failure.code == Kestrum::errEncodeToBase64 || failure.code == Kestrum::errDetachData;
    // Example: errEncodeToBase64 with lastError ERROR_DISK_FULL becomes WriteFailure of workFile;
    // with some other error it falls through to the record's own text.
    if (unnamed && IsWriteFailureCause(failure.lastError)) return WriteFailure(input, workFile, failure.lastError);
    Kestrum::Result result = failure;
    // Decrypted data have no file of the user's to name: the work file stays named.
    const QByteArray shown = m_target.toLocal8Bit();
    // The loop condition includes the kind, so for decrypted data no parameter is replaced. Only
    // whole-parameter matches of workFile are renamed.
    for (size_t i = 0; i < result.params.size() && m_kind == Kind::File; ++i)
        if (!workFile.isEmpty() && param(i) == workFile)
            result.params[i].assign(shown.constData(), static_cast<size_t>(shown.size()));
    return TaskResult(input, ResultOutput(), result);
}

TaskResult StepOutput::NotMade(const QString& input, const Reason& reason) const {
    OSTREL_LOG(logging::error) << "The file \"" << m_target << "\" was not made: " << reason.logged;
    return TaskResult(
        input, m_target,
        QCoreApplication::translate("QObject", "The file \"%1\" was not made. %2").arg(m_target, reason.shown),
        QString());
}

TaskResult StepOutput::PlacementFailure(const QString& input, const QString& from, const QString& to,
                                        const utils::MoveError& error, TaskErrorCode otherwise) const {
    // A non-empty reason marks a cause that is no system error, so the text comes from NotMade.
    if (!error.reason.IsEmpty()) return NotMade(input, error.reason);
    // A link put in place of the new file (EPERM) is no cause of this kind: the step says it
    // could not replace the output.
    const DWORD code = error.errnoValue > 0 ? PlatformWin32ErrorFromErrno(error.errnoValue) : 0;
    // Only failures on the output's side are treated as the place's fault; a failure reading the
    // source, or EPERM, goes to the generic text.
    if (!error.atSource && error.errnoValue != EPERM && IsWriteFailureCause(code)) return WriteFailure(input, to, code);
    if (error.atSource)
        OSTREL_LOG(logging::error) << "The work file \"" << from << "\" of \"" << m_target << "\" could not be read";
    // With no errno the system-reason column stays empty.
    return TaskResult(input, ResultOutput(), GetTaskErrorText(otherwise),
                      code != 0 ? GetSystemErrorText(code, nullptr) : QString());
}

// An empty path or a missing file needs no question. With a service, the service decides; without
// one, the question is asked only on the GUI thread and is false anywhere else.
bool AskReplaceOutput(QObject* service, const QString& path) {
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    if (service != nullptr)
        return QueryServiceReplaceFile(service, path);
    return InGuiThread() && utils::AskRemoveFile(path, nullptr);
}

namespace {

// Places the file name of the folder open as folder (shown: its path) at output.
bool PlaceAt(int folder, const QByteArray& name, const QString& shown, const QString& output, utils::MoveError* error,
             const utils::BeforeTaking& beforeTaking = nullptr) {
    // Copies the cause out when error is given and returns false, so each failure is one return.
    const auto failed = [error](const utils::MoveError& cause) {
        if (error != nullptr) *error = cause;
        return false;
    };
    QByteArray leaf;
    Reason reason;
    const int target = utils::OpenFolderOf(output, &leaf, &reason);
    // atSource false: the failure lies on the output's side; errno is what OpenFolderOf left.
    if (target < 0) return failed({errno, false, reason});
    struct stat old;
    // The existing output is checked without following a symlink. Only a regular file lends its
    // bits, setuid and sticky included (07777); example: an old 0640 file makes the new one 0640.
    // Anything else gets NewFileMode.
    const mode_t mode = ::fstatat(target, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : CZURReplacingFile::NewFileMode();
    ::close(target);
    // The temporary file lies in the private work folder: nobody else sees it with these bits.
    // They are set through a descriptor of the very file, never through a name.
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes a symlink at the name fail the open rather than change its target's mode.
    const bool modeSet = fd >= 0 && ::fchmod(fd, mode) == 0;
    // errno is saved before close can overwrite it.
    const int modeError = modeSet ? 0 : errno;
    if (fd >= 0) ::close(fd);
    if (!modeSet) {
        OSTREL_LOG(logging::error) << "Could not set the permissions of the temporary file \"" << shown << "\"";
        // atSource true: the temporary's side failed, and no move was tried.
        return failed({modeError, true, Reason()});
    }
    utils::MoveError cause;
    // utils::ReplaceMovingFileAt fills cause itself; it is logged by reason when set, otherwise by
    // errno.
    if (utils::ReplaceMovingFileAt(folder, name, shown, output, &cause, beforeTaking)) return true;
    OSTREL_LOG(logging::error) << "utils::ReplaceMovingFileAt failed from \"" << shown << "\" to \"" << output
                               << "\": "
                               << (cause.reason.IsEmpty() ? logging::ErrnoText(cause.errnoValue) : cause.reason.logged);
    return failed(cause);
}

}  // namespace

bool PlaceOutput(const QString& temporary, const QString& output, utils::MoveError* error,
                 const utils::BeforeTaking& beforeTaking) {
    QByteArray name;
    Reason reason;
    // The path overload opens the temporary's folder itself and closes it after PlaceAt, whether
    // or not the move succeeds.
    const int folder = utils::OpenFolderOf(temporary, &name, &reason);
    if (folder < 0) {
        OSTREL_LOG(logging::error) << "The folder of the temporary file \"" << temporary << "\" cannot be used";
        // atSource true: the temporary's folder, not the output's, cannot be used.
        if (error != nullptr) *error = {errno, true, reason};
        return false;
    }
    const bool placed = PlaceAt(folder, name, temporary, output, error, beforeTaking);
    ::close(folder);
    return placed;
}

bool PlaceOutput(const utils::TempOutput& temporary, const QString& output, utils::MoveError* error) {
    Reason reason;
    // Whole is checked before anything moves. Errno 0 with a reason makes PlacementFailure report
    // it through NotMade.
    if (!temporary.Whole(&reason)) {
        OSTREL_LOG(logging::error) << "The temporary file \"" << temporary.Path() << "\" of \"" << output
                                   << "\" is not placed: " << qAsConst(reason.logged);
        if (error != nullptr) *error = {0, true, reason};
        return false;
    }
    // The folder descriptor belongs to the TempOutput; unlike the path overload, nothing is closed
    // here.
    return PlaceAt(temporary.Folder(), temporary.Name(), temporary.Path(), output, error);
}

bool PlaceOutput(const utils::TempDirWrapper& folder, const QString& temporary, const QString& output,
                 utils::MoveError* error, const utils::BeforeTaking& beforeTaking) {
    const QByteArray name = folder.NameOf(temporary);
    // An empty name means the path is not a file of this folder, reported as ENOENT on the source
    // side.
    if (name.isEmpty()) {
        OSTREL_LOG(logging::error) << "\"" << temporary << "\" is no file of the temporary folder \"" << folder.Path()
                                   << "\"";
        if (error != nullptr) *error = {ENOENT, true, Reason()};
        return false;
    }
    return PlaceAt(folder.Folder(), name, temporary, output, error, beforeTaking);
}

// The library writes through the folder descriptor and the name, converted from the local 8-bit
// name; the path is only for display.
Kestrum::FolderFile LibraryOutput(const utils::TempOutput& temporary) {
    return Kestrum::FolderFile{temporary.Folder(), utils::qs2ws(QString::fromLocal8Bit(temporary.Name())),
                               utils::qs2ws(temporary.Path())};
}

// Only parameters equal to the whole reached path are rewritten; a parameter that merely contains
// it stays as it is.
Kestrum::Result NamingFileAs(const Kestrum::Result& result, const QString& reached, const QString& shown) {
    Kestrum::Result named = result;
    // Equal names need no rewrite, so the record is returned as a plain copy.
    if (reached == shown) return named;
    const QByteArray from = reached.toLocal8Bit(), to = shown.toLocal8Bit();
    for (std::string& param : named.params)
        if (param == from.toStdString()) param.assign(to.constData(), static_cast<size_t>(to.size()));
    return named;
}

}  // namespace tasks
}  // namespace ostrel
