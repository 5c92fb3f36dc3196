/*
 * Helpers for a task's output file: the window behind a service, whether an existing output may be
 * replaced, and moving a finished temporary file over the output.
 */
#include "taskfiles.h"

#include "ostrellogging.h"
#include "ostreltasks.h"
#include "ostrelutils.h"

#include <zurkit/replacingfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>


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

bool AskReplaceOutput(QObject* service, const QString& path) {
    // An empty path or a missing file needs no consent.
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    if (service != nullptr)
        return QueryServiceReplaceFile(service, path);
    // Without a service the question can only be asked in the GUI thread; any other thread gets
    // false.
    return InGuiThread() && utils::AskRemoveFile(path, nullptr);
}

bool PlaceOutput(const QString& temporary, const QString& output) {
    const QByteArray target = output.toLocal8Bit();
    struct stat old;
    // lstat does not follow a link, so only an existing regular file lends its permission bits,
    // set-id and sticky bits included; a link, folder or missing file gets NewFileMode's bits.
    const mode_t mode = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                       : CZURReplacingFile::NewFileMode();
    // The temporary file lies in the private work folder: nobody else sees it with these bits.
    if (::chmod(temporary.toLocal8Bit().constData(), mode) == 0 && utils::ReplaceMovingFile(temporary, output))
        return true;
    OSTREL_LOG(logging::error) << "utils::RemoveAndCopyFile failed from \"" << temporary << "\" to \"" << output << "\"";
    return false;
}

}  // namespace tasks
}  // namespace ostrel
