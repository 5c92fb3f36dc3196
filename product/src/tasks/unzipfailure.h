// A failed unpacking of an archive as a step's result, told for the user's own files: the
// reader says what failed (the fault, the entry, the system's error), and the task that knows
// which file of the user's stands behind the archive, and where the entries go, names them here,
// once.
#pragma once

#include <QString>

struct UnzipFailure;

namespace ostrel {
namespace tasks {

struct TaskResult;

// `archive` names the archive as the user knows it: the input, or the encrypted file it was
// decrypted from. `outputFolder` is where the entries go for the user (extraction), empty when
// they go to no file of the user's (a check). An entry that cannot be written for a cause that
// keeps any file from being written (no space, a file size limit, an I/O error, no right to
// write) is told as the output it would have become, with the system's reason, as every step
// tells an output it cannot write; any other failure with an entry that cannot be written names
// the entry and the archive, with the system's reason; the archive's own faults (damaged,
// refused) as a failure to unpack with the fault's text.
TaskResult UnzipFailureResult(const QString& input, const QString& archive, const UnzipFailure& failure,
                              const QString& outputFolder);

}  // namespace tasks
}  // namespace ostrel
