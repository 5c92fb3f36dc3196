#include "tasks/unzipfailure.h"

#include "core/ostrelerrors.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"
#include "zip/zipreader.h"

#include <win32/errors.h>

namespace ostrel {
namespace tasks {

TaskResult UnzipFailureResult(const QString& input, const QString& archive, const UnzipFailure& failure,
                              const QString& stagingFolder, const QString& outputFolder) {
    const DWORD error = failure.errnoValue > 0 ? PlatformWin32ErrorFromErrno(failure.errnoValue) : 0;
    const bool entryWrite = failure.fault == zip::ZipFault::UnpackEntry || failure.fault == zip::ZipFault::NoSpace;
    if (entryWrite && !failure.file.empty() && !outputFolder.isEmpty() && IsWriteFailureCause(error)) {
        const QString entry = zip::Local(failure.file);
        return StepOutput(EnsureTrailingSlash(outputFolder) + entry)
            .WriteFailure(input, EnsureTrailingSlash(stagingFolder) + entry, error);
    }
    const QString text = failure.Text(archive);
    if (error != 0) return TaskResult(input, QString(), text, GetSystemErrorText(error, nullptr));
    return TaskResult(input, QString(), GetTaskErrorText(errUnzipFile), text);
}

}  // namespace tasks
}  // namespace ostrel
