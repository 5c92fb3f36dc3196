/*
 * Turns a failed unpacking into a step's result, and unpacks archives into a temporary folder for
 * the tasks. UnzipFailureResult logs the failure in English, then tells it in one of two ways: as
 * the output an unwritable entry would have become, through StepOutput's write-failure text, or as
 * the reader's own fault text with the system's reason beside it. UnzipIntoTemporaryFolder turns a
 * folder without a descriptor into a folder-creation failure. Otherwise it hands the archive to
 * UnzipArchiveToFolder and, after a success, calls the hook set through SetUnpackedHook.
 */
#include "tasks/unzipfailure.h"

#include "core/localnames.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"
#include "zip/zipreader.h"

#include <win32/errors.h>

#include <atomic>
#include <cerrno>

namespace ostrel {
namespace tasks {

namespace {

// Held atomically so SetUnpackedHook may store it while an unpacking on another thread loads it;
// null means no hook is called.
std::atomic<UnpackedHook> g_unpackedHook{nullptr};

// An entry's name as the window shows names: escaped where it holds what cannot be shown.
QString ShownEntryName(const std::string& name) {
    // The entry's bytes are passed unchanged, so NameForDisplay alone decides what is escaped; the
    // size is narrowed to int for QByteArray.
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
    // Only a positive errno is mapped to a Win32 code; otherwise the error stays 0, and the
    // fallback result then carries no system reason.
    const DWORD error = failure.errnoValue > 0 ? PlatformWin32ErrorFromErrno(failure.errnoValue) : 0;
    const bool entryWrite = failure.fault == zip::ZipFault::UnpackEntry || failure.fault == zip::ZipFault::NoSpace;
    // All four must hold: an entry write or no-space fault, a named entry, an output folder (empty
    // for a check, so a check never takes this branch), and a cause that stops any file being
    // written.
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

bool UnzipIntoTemporaryFolder(const QString& archive, const utils::TempDirWrapper& folder, QStringList& files,
                              UnzipFailure* failure) {
    // A negative descriptor means the folder was never made, so nothing is unpacked.
    if (folder.Folder() < 0) {
        OSTREL_LOG(logging::error) << "No temporary folder to unpack \"" << archive << "\" into";
        if (failure != nullptr) {
            *failure = UnzipFailure();
            failure->fault = zip::ZipFault::CreateFolder;
            failure->file = folder.Path().toLocal8Bit().toStdString();
            // EACCES gives UnzipFailureResult a positive errno, so the text carries a system
            // reason.
            failure->errnoValue = EACCES;
        }
        return false;
    }
    const bool unpacked = UnzipArchiveToFolder(folder.Reach(archive), folder.Folder(), folder.Path(), files, failure);
    // The hook is loaded once and runs only after a successful unpacking, with the folder's path
    // in the local 8-bit encoding.
    if (const UnpackedHook hook = g_unpackedHook.load(); unpacked && hook != nullptr)
        hook(folder.Path().toLocal8Bit().constData());
    return unpacked;
}

void SetUnpackedHook(UnpackedHook hook) { g_unpackedHook.store(hook); }

}  // namespace tasks
}  // namespace ostrel
