#include "tasks/unzipfailure.h"

#include "core/localnames.h"
#include "core/workfolder.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"
#include "zip/zipreader.h"

#include <win32/errors.h>

#include <cerrno>

#include <unistd.h>

namespace ostrel {
namespace tasks {

namespace {

// An entry's name as the window shows names: escaped where it holds what cannot be shown.
QString ShownEntryName(const std::string& name) {
    return utils::NameForDisplay(QByteArray(name.data(), static_cast<int>(name.size())));
}

// The failure's text, `archive` naming the archive as given, entry names escaped.
QString UnzipFailureText(const QString& archive, const UnzipFailure& failure) {
    return failure.Text(archive, &ShownEntryName);
}

}  // namespace

TaskResult UnzipFailureResult(const QString& input, const QString& archive, const UnzipFailure& failure,
                              const QString& stagingFolder, const QString& outputFolder) {
    OSTREL_LOG(logging::error) << "Unpacking \"" << archive << "\" failed: "
                               << logging::InEnglish([&] { return UnzipFailureText(archive, failure); });
    const QString shownArchive = utils::NameForDisplay(archive);
    const DWORD error = failure.errnoValue > 0 ? PlatformWin32ErrorFromErrno(failure.errnoValue) : 0;
    const bool entryWrite = failure.fault == zip::ZipFault::UnpackEntry || failure.fault == zip::ZipFault::NoSpace;
    if (entryWrite && !failure.file.empty() && !outputFolder.isEmpty() && IsWriteFailureCause(error)) {
        const QString entry = zip::Local(failure.file);
        return StepOutput(EnsureTrailingSlash(outputFolder) + entry)
            .WriteFailure(input, EnsureTrailingSlash(stagingFolder) + entry, error);
    }
    // The reader's reason is the program's own; the system's reason, where there is one, goes
    // beside it.
    return TaskResult(input, QString(), UnzipFailureText(shownArchive, failure),
                      error != 0 ? GetSystemErrorText(error, nullptr) : QString());
}

bool UnzipIntoTemporaryFolder(const QString& archive, const QString& folder, QStringList& files,
                              UnzipFailure* failure) {
    QString rest;
    if (!utils::InWorkFolder(folder, &rest)) return UnzipArchiveToFolder(archive, folder, files, failure);
    QString why;
    const int fd = utils::OpenFolderInWorkFolder(rest, false, &why);
    if (fd < 0) {
        OSTREL_LOG(logging::error) << "The temporary folder \"" << folder << "\" cannot be used: " << qAsConst(why);
        if (failure != nullptr) {
            *failure = UnzipFailure();
            failure->fault = zip::ZipFault::CreateFolder;
            failure->file = folder.toLocal8Bit().toStdString();
            failure->errnoValue = EACCES;
        }
        return false;
    }
    const bool unpacked = UnzipArchiveToFolder(archive, fd, folder, files, failure);
    ::close(fd);
    return unpacked;
}

}  // namespace tasks
}  // namespace ostrel
