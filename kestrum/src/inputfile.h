// The check every file operation makes of the files it reads: a regular file only. A pipe, a
// device or a folder would otherwise be read as an empty file (or, a pipe without a writer,
// wait for ever) and "signed" or "encrypted" as a success.
#pragma once

#include <kestrum/result.h>

#include <string>

namespace Kestrum {

// Whether the path (links followed) is a regular file outside the kernel's pseudo file systems
// (proc, sysfs: views of the running system, not a person's data); asking never blocks.
bool IsRegularFile(const std::string& path);

// IsRegularFile; otherwise false with the record errArgReadFileFailed (ERROR_OPEN_FAILED, the
// path), a log line for `function` and the last error ERROR_OPEN_FAILED.
bool RegularInput(const std::string& path, Result* result, const char* function);

}  // namespace Kestrum
