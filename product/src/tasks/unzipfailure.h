// The tasks' unpacking of an archive into a temporary folder, and a failed unpacking as a step's
// result, told for the user's own files: the reader says what failed (the fault, the entry, the
// system's error), and the task that knows which file of the user's stands behind the archive,
// and where the entries go, names them here, once.
#pragma once

#include <QString>
#include <QStringList>

struct UnzipFailure;

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

struct TaskResult;

// `archive` names the archive as the user knows it: the input, or the encrypted file it was
// decrypted from. `stagingFolder` is the work folder's folder the entries were unpacked into,
// `outputFolder` where the entries go for the user (extraction), empty when they go to no file of
// the user's (a check). An entry that cannot be written for a cause that keeps any file from
// being written (no space, a file size limit, an I/O error, no right to write) is told as the
// output it would have become, with the system's reason, as every step tells an output it cannot
// write (and the work folder, where it ran out of room there); any other failure with an entry
// that cannot be written names the entry and the archive, with the system's reason; the
// archive's own faults (damaged, refused) with the fault's text as the step's own reason, no
// system's reason beside it. The archive's and the entries' names are shown escaped as every
// name is shown to the user (utils::NameForDisplay). The failure is logged naming `archive`.
TaskResult UnzipFailureResult(const QString& input, const QString& archive, const UnzipFailure& failure,
                              const QString& stagingFolder, const QString& outputFolder);

// Unpacks the archive as UnzipArchiveToFolder does into the temporary folder `folder`, through
// its descriptor alone; an archive that is a file of that folder is read through it too. The
// files are listed by their paths under folder.Path(). A folder that was not made fails the
// unpacking as a folder that cannot be made.
bool UnzipIntoTemporaryFolder(const QString& archive, const utils::TempDirWrapper& folder, QStringList& files,
                              UnzipFailure* failure);
// Test seam: called with the temporary folder's path once an archive has been unpacked into it.
using UnpackedHook = void (*)(const char* folder);
void SetUnpackedHook(UnpackedHook hook);

}  // namespace tasks
}  // namespace ostrel
