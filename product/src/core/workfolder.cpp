#include "core/workfolder.h"

#include <ostrel/shellcontract.h>

#include <QByteArray>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace utils {

QString GetCompanyName() { return QString::fromLatin1(contract::kCompanyFolder); }

QString GetProductName() { return QString::fromLatin1(contract::kProductFolder); }

QString GetAppDataFolder() {
    const std::string path = contract::WorkFolderPath();
    if (path.empty() || !contract::MakeWorkFolder(path)) return QString();
    return QString::fromLocal8Bit(path.c_str());
}

QString WorkFolderPath() { return QString::fromLocal8Bit(contract::WorkFolderPath().c_str()); }

int OpenWorkFolder() {
    const std::string path = contract::WorkFolderPath();
    contract::WorkFolderState state;
    return path.empty() ? -1 : contract::OpenWorkFolder(path, &state);
}

void MakePrivateFile(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    struct stat info;
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), info.st_mode & 0600);
}

}  // namespace utils
}  // namespace ostrel
