// What the file tasks (signing, encryption, decryption, extraction) share about their outputs and
// their questions.
//
// A step writes its output into a temporary file of the user's private work folder and moves it
// into place only once the whole output is there, so a failed step leaves the target as it was
// and no partial file beside it.
#pragma once

#include "core/ostrelerrors.h"

#include <QString>

class QObject;
class QWidget;

namespace Kestrum {
struct Result;
}

namespace ostrel {
namespace tasks {

struct TaskResult;

// Whether the input exists but is no file a person keeps data in: a pipe, a folder, a device or
// a file of the kernel's pseudo file systems (proc, sysfs). Such an input stays in the run, so
// that its step fails with a row naming it rather than the file vanishing without a word.
bool IsUnreadableInput(const QString& path);

// The failure of such an input, as the crypto library reports an input that it will not read:
// its "cannot read the file" text with the path, and the system's text of ERROR_OPEN_FAILED.
TaskResult UnreadableInputResult(const QString& input, const QString& output);

// The crypto library's failure of a step that wrote into a temporary file in place of its
// output: the file the failure names by the temporary's path is named as the output, the file
// the user asked for (a write that failed is the output's, not a work file's). A failure to
// encode the output as Base64 or to detach signed data into it, whose cause keeps a file from
// being written (see IsWriteFailureCause), is told as a failure to write the output.
TaskResult OutputStepFailure(const QString& input, const QString& output, const QString& temporary,
                             const Kestrum::Result& failure);

// A failed step's result told for the file the user asked for: a work file that stands for it
// (an intermediate signature or archive, decrypted data still to be placed) is named as output in
// the failure's texts and as its output file.
TaskResult NamingOutput(TaskResult result, const QString& workFile, const QString& output);

// Whether a Windows error number is a cause that keeps a file from being written whatever the
// data: no space (disk or quota), a file size limit, an I/O error, a medium that is read-only,
// no right to write.
bool IsWriteFailureCause(DWORD error);

// The failure of a step whose output cannot be written: the text of a failed write naming the
// output, and the system's text of error, both in the interface's language.
TaskResult OutputWriteFailure(const QString& input, const QString& output, DWORD error);

// The failure of PlaceOutput with the errno value it gave: a cause of IsWriteFailureCause as
// OutputWriteFailure; any other with the step's own text (otherwise) and the system's text.
TaskResult PlacementFailure(const QString& input, const QString& output, int errnoValue, TaskErrorCode otherwise);

// The window the task's questions are shown over: the service's Qt parent as a widget, or null.
QWidget* ServiceWindow(QObject* service);

// Whether an existing output may be replaced: true without asking when path is empty or names
// no file. The question is asked in the GUI thread through the runner's service (directly when
// the caller is the GUI thread, by a blocking queued call from a worker); without a service it
// is asked directly in the GUI thread and refused anywhere else.
bool AskReplaceOutput(QObject* service, const QString& path);

// Moves the finished temporary file over the output in one step (a copy only across file
// systems). The output keeps the permissions of the regular file it replaces; a new one gets
// those of a newly created file (0666 less the umask). False, with an error record and the errno
// value of the cause in *errnoValue (when given), when the output cannot be replaced; the
// temporary file then stays with its owner.
bool PlaceOutput(const QString& temporary, const QString& output, int* errnoValue = nullptr);

}  // namespace tasks
}  // namespace ostrel
