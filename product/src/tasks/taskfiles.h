// What the file tasks (signing, encryption, decryption, extraction) share about their outputs and
// their questions.
//
// A step writes its output into a temporary file of the user's private work folder and moves it
// into place only once the whole output is there, so a failed step leaves the target as it was
// and no partial file beside it.
#pragma once

#include "core/ostrelerrors.h"

#include <QString>

#include <functional>

class QObject;
class QWidget;
struct stat;

namespace Kestrum {
struct FolderFile;
struct Result;
}

namespace ostrel {
namespace utils {
struct MoveError;
class TempDirWrapper;
class TempOutput;
}
namespace tasks {

struct TaskResult;

// Whether the input exists but is no file a person keeps data in: a pipe, a folder, a device or
// a file of the kernel's pseudo file systems (proc, sysfs). Such an input stays in the run, so
// that its step fails with a row naming it rather than the file vanishing without a word.
bool IsUnreadableInput(const QString& path);

// The failure of such an input, as the crypto library reports an input that it will not read:
// its "cannot read the file" text with the path, and the system's text of ERROR_OPEN_FAILED.
TaskResult UnreadableInputResult(const QString& input, const QString& output);

// Whether a Windows error number is a cause that keeps a file from being written whatever the
// data: no space (disk or quota), a file size limit, an I/O error, a medium that is read-only,
// no right to write.
bool IsWriteFailureCause(DWORD error);

// A step's output as the user knows it, and the one place where its failures are told.
//
// The output is the file the user asked for. While it is made, work files of the work folder
// stand for it: the temporary file the crypto library writes, the intermediate signature or
// archive of a composite task, decrypted data still to be put in place. Whatever fails on the
// way, the step's row names the output, never a work file, with the system's reason in the
// user's language: each text is built once, here, from what failed where. A write that failed
// in the work folder for a cause that lies with the place (no space, a quota, an I/O error, a
// read-only or forbidden folder) names that folder as well, where the user must make room; a
// file size limit, the process's own, names the output alone.
//
// Decrypted data that become no file of the user's (an archive that is unpacked, data that are
// only checked) are named for what they are and the encrypted file they come from ("the archive
// decrypted from ..."), never as that encrypted file nor as the work file they are written to.
//
// Tasks whose output stands for another file (the members of the composite tasks, the decryption
// of an extraction) are told that file with NameOutputAs; every other user of a work file passes
// the work file it wrote, and the output it stands for is the target here. Names are shown as
// utils::NameForDisplay shows them.
class StepOutput {
public:
    // target: the file the user asked for.
    explicit StepOutput(const QString& target) : m_target(target) {}

    // Data decrypted from `encrypted` into the work folder: an archive to unpack there, or data
    // that are only checked.
    enum class Decrypted { Archive, Data };
    static StepOutput DecryptedFrom(const QString& encrypted, Decrypted what);

    // A write of `written` (the target, a file beside it, or a work file that stands for it) that
    // failed with the system's error.
    TaskResult WriteFailure(const QString& input, const QString& written, DWORD error) const;

    // The crypto library's failure of a step that had it write workFile: a failure to write (its
    // errWriteToFile with the file it names, and a failure to encode the output as Base64 or to
    // detach signed data into it whose cause keeps a file from being written) as WriteFailure; any
    // other with the record's own text, a parameter that names workFile naming the target.
    TaskResult LibraryFailure(const QString& input, const QString& workFile, const Kestrum::Result& failure) const;

    // The failure of PlaceOutput putting the work file `from` at `to` (the target, or a work file
    // that stands for it): a cause that is no system error (a work folder that cannot be used, a
    // work file that is not whole) as NotMade; a cause on the side of `to` that keeps a file from
    // being written as WriteFailure of `to`; any other (a work file that cannot be read, a name
    // swapped meanwhile) with the step's own text (otherwise) and the system's reason.
    TaskResult PlacementFailure(const QString& input, const QString& from, const QString& to,
                                const utils::MoveError& error, TaskErrorCode otherwise) const;

    // The target was not made, for a reason that is no system error (a sentence, translated for the
    // row and English for the record): the work folder that cannot be used now, or was replaced
    // while the step ran, or a work file that was not written whole.
    TaskResult NotMade(const QString& input, const Reason& reason) const;

private:
    enum class Kind { File, DecryptedArchive, DecryptedData };
    StepOutput(const QString& target, Kind kind) : m_target(target), m_kind(kind) {}
    // The output a failed step's result names: the target, or none for decrypted data.
    QString ResultOutput() const { return m_kind == Kind::File ? m_target : QString(); }

    QString m_target;  // the file the user asked for, or the encrypted file the data come from
    Kind m_kind = Kind::File;
};

// The window the task's questions are shown over: the service's Qt parent as a widget, or null.
QWidget* ServiceWindow(QObject* service);

// Whether an existing output may be replaced: true without asking when path is empty or names
// no file. The question is asked in the GUI thread through the runner's service (directly when
// the caller is the GUI thread, by a blocking queued call from a worker); without a service it
// is asked directly in the GUI thread and refused anywhere else.
bool AskReplaceOutput(QObject* service, const QString& path);

// Moves the finished temporary file over the output in one step (a copy only across file
// systems). The output keeps the permissions of the regular file it replaces; a new one gets
// those of a newly created file (0666 less the umask). A temporary or an output in the work
// folder is reached by its name relative to its folder, opened through the work folder's check.
// False, with an error record and the cause in *error (when given), when the output cannot be
// replaced; the temporary file then stays with its owner. beforeTaking, when given, is told of
// the new file (the temporary, or its copy beside the output) just before it takes the output's
// name, and may keep it from doing so (utils::ReplaceMovingFileAt).
bool PlaceOutput(const QString& temporary, const QString& output, utils::MoveError* error = nullptr,
                 const std::function<bool(const struct stat& newFile)>& beforeTaking = nullptr);
// The same for a temporary that the crypto library wrote: placed only when it is whole
// (utils::TempOutput::Whole; otherwise the cause's reason says why), from the folder it was made
// in, by its descriptor.
bool PlaceOutput(const utils::TempOutput& temporary, const QString& output, utils::MoveError* error = nullptr);

// The same for a file of a temporary folder (temporary: its path there), reached by its name
// relative to the folder's descriptor.
bool PlaceOutput(const utils::TempDirWrapper& folder, const QString& temporary, const QString& output,
                 utils::MoveError* error = nullptr,
                 const std::function<bool(const struct stat& newFile)>& beforeTaking = nullptr);

// The temporary as the crypto library takes an output: its folder's descriptor and its name,
// shown as its path.
Kestrum::FolderFile LibraryOutput(const utils::TempOutput& temporary);

// The crypto library's record of a call given `reached` for the file `shown` (a file of a
// temporary folder reached through its descriptor, utils::TempDirWrapper::Reach): the file named
// by its path wherever the record names it.
Kestrum::Result NamingFileAs(const Kestrum::Result& result, const QString& reached, const QString& shown);

}  // namespace tasks
}  // namespace ostrel
