#include "tasks/taskfiles.h"

#include "core/ostrellogging.h"
#include "tasks/ostreltasks.h"
#include "core/ostrelutils.h"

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
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace ostrel {
namespace tasks {

namespace {

bool InGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

QWidget* ServiceWindow(QObject* service) {
    return service != nullptr ? qobject_cast<QWidget*>(service->parent()) : nullptr;
}

bool IsUnreadableInput(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    struct stat info;
    return !path.isEmpty() && ::stat(local.constData(), &info) == 0 && !ZUR::IsOrdinaryFile(local.constData());
}

TaskResult UnreadableInputResult(const QString& input, const QString& output) {
    OSTREL_LOG(logging::error) << "Not a regular file: " << input;
    Kestrum::Result result;
    result.code = Kestrum::errArgReadFileFailed;
    result.lastError = ERROR_OPEN_FAILED;
    const QByteArray local = input.toLocal8Bit();
    result.params.emplace_back(local.constData(), static_cast<size_t>(local.size()));
    return TaskResult(input, output, result);
}

TaskResult OutputStepFailure(const QString& input, const QString& output, const QString& temporary,
                             const Kestrum::Result& failure) {
    // Codes that name no file, whose cause is the output's write.
    const bool unnamed = failure.code == Kestrum::errEncodeToBase64 || failure.code == Kestrum::errDetachData;
    if (unnamed && IsWriteFailureCause(failure.lastError)) return OutputWriteFailure(input, output, failure.lastError);
    Kestrum::Result result = failure;
    const QByteArray shown = output.toLocal8Bit();
    for (std::string& param : result.params)
        if (QString::fromLocal8Bit(param.data(), static_cast<int>(param.size())) == temporary)
            param.assign(shown.constData(), static_cast<size_t>(shown.size()));
    return TaskResult(input, output, result);
}

TaskResult NamingOutput(TaskResult result, const QString& workFile, const QString& output) {
    if (result.success || workFile.isEmpty()) return result;
    result.errorDescription.replace(workFile, output);
    result.lastOsError.replace(workFile, output);
    if (result.outputFile == workFile) result.outputFile = output;
    return result;
}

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

TaskResult OutputWriteFailure(const QString& input, const QString& output, DWORD error) {
    Kestrum::Result result;
    result.code = Kestrum::errWriteToFile;
    result.lastError = error;
    const QByteArray shown = output.toLocal8Bit();
    result.params.emplace_back(shown.constData(), static_cast<size_t>(shown.size()));
    return TaskResult(input, output, result);
}

TaskResult PlacementFailure(const QString& input, const QString& output, int errnoValue, TaskErrorCode otherwise) {
    // A link put in place of the new file (EPERM) is no cause of this kind: the step says it
    // could not replace the output.
    const DWORD error = errnoValue > 0 && errnoValue != EPERM ? PlatformWin32ErrorFromErrno(errnoValue) : 0;
    if (IsWriteFailureCause(error)) return OutputWriteFailure(input, output, error);
    return TaskResult(input, output, GetTaskErrorText(otherwise),
                      errnoValue > 0 ? GetSystemErrorText(PlatformWin32ErrorFromErrno(errnoValue), nullptr)
                                     : QString());
}

bool AskReplaceOutput(QObject* service, const QString& path) {
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    if (service != nullptr)
        return QueryServiceReplaceFile(service, path);
    return InGuiThread() && utils::AskRemoveFile(path, nullptr);
}

bool PlaceOutput(const QString& temporary, const QString& output, int* errnoValue) {
    const auto failed = [errnoValue](int error) {
        if (errnoValue != nullptr) *errnoValue = error;
        return false;
    };
    const QByteArray target = output.toLocal8Bit();
    struct stat old;
    const mode_t mode = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                       : CZURReplacingFile::NewFileMode();
    // The temporary file lies in the private work folder: nobody else sees it with these bits.
    // They are set through a descriptor of the very file, never through a name.
    const int fd = ::open(temporary.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool modeSet = fd >= 0 && ::fchmod(fd, mode) == 0;
    const int modeError = modeSet ? 0 : errno;
    if (fd >= 0) ::close(fd);
    if (!modeSet) {
        OSTREL_LOG(logging::error) << "Could not set the permissions of the temporary file \"" << temporary << "\"";
        return failed(modeError);
    }
    if (utils::ReplaceMovingFile(temporary, output)) return true;
    const int error = errno;
    OSTREL_LOG(logging::error) << "utils::ReplaceMovingFile failed from \"" << temporary << "\" to \"" << output
                               << "\": " << QString::fromLocal8Bit(std::strerror(error));
    return failed(error);
}

}  // namespace tasks
}  // namespace ostrel
