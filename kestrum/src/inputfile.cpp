// The regular-file check of the files the operations read.
#include "inputfile.h"

#include "failure.h"

#include <kestrum/logging.h>

#include <win32/errors.h>
#include <zurkit/file.h>

namespace Kestrum {

// The promises made in the header, about pseudo file systems and never blocking, rest on
// ZUR::IsOrdinaryFile.
bool IsRegularFile(const std::string& path) { return ZUR::IsOrdinaryFile(path.c_str()); }

bool RegularInput(const std::string& path, Result* result, const char* function) {
    if (IsRegularFile(path))
        return true;
    // The single-error overload gives both the record and the thread ERROR_OPEN_FAILED, and the
    // call returns false.
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "File \"" << path << "\" is not a regular file",
        result, errArgReadFileFailed, ERROR_OPEN_FAILED, path);
}

}  // namespace Kestrum
