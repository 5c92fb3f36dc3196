#include "core/workfolder.h"

#include <ostrel/shellcontract.h>

#include <QByteArray>

#include <sys/stat.h>

namespace ostrel {
namespace utils {

QString GetCompanyName() { return QString::fromLatin1(contract::kCompanyFolder); }

QString GetProductName() { return QString::fromLatin1(contract::kProductFolder); }

QString GetAppDataFolder() {
    // The path whenever it is known, made or not: what cannot be made there then fails where it
    // is written, rather than elsewhere.
    const std::string path = contract::WorkFolderPath();
    if (!path.empty()) contract::MakeWorkFolder(path);
    return QString::fromLocal8Bit(path.c_str());
}

void MakePrivateFile(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    struct stat info;
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), info.st_mode & 0600);
}

}  // namespace utils
}  // namespace ostrel
