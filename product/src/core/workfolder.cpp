#include "core/workfolder.h"

#include <ostrel/shellcontract.h>

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int OpenWorkFolder() {
    const std::string path = contract::WorkFolderPath();
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) return -1;
    const int company = ::open(path.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (company < 0) return -1;
    const int folder = ::openat(company, path.c_str() + cut + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(company);
    struct stat info;
    if (folder >= 0 && (::fstat(folder, &info) != 0 || info.st_uid != ::geteuid())) {
        ::close(folder);
        return -1;
    }
    return folder;
}

void MakePrivateFile(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    struct stat info;
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), info.st_mode & 0600);
}

}  // namespace utils
}  // namespace ostrel
