#include "taskfiles.h"

#include "ostrellogging.h"
#include "ostreltasks.h"
#include "ostrelutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ostrel {
namespace tasks {

namespace {

// 0666 without the bits of the process's umask, read from /proc (asking umask(2) would change it
// for every thread for a moment).
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644;
}

bool InGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

QWidget* ServiceWindow(QObject* service) {
    return service != nullptr ? qobject_cast<QWidget*>(service->parent()) : nullptr;
}

bool AskReplaceOutput(QObject* service, const QString& path) {
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    if (service != nullptr)
        return QueryServiceReplaceFile(service, path);
    return InGuiThread() && utils::AskRemoveFile(path, nullptr);
}

bool PlaceOutput(const QString& temporary, const QString& output) {
    const QByteArray target = output.toLocal8Bit();
    struct stat old;
    const mode_t mode = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                       : NewFileMode();
    // The temporary file lies in the private work folder: nobody else sees it with these bits.
    if (::chmod(temporary.toLocal8Bit().constData(), mode) != 0) {
        OSTREL_LOG(logging::error) << "Failed to set the permissions of file: " << temporary;
        return false;
    }
    return utils::ReplaceMovingFile(temporary, output);
}

}  // namespace tasks
}  // namespace ostrel
