// The regular-file check of the files the operations read.
#include "inputfile.h"

#include "failure.h"

#include <kestrum/logging.h>

#include <win32/errors.h>

#include <sys/stat.h>

#include <algorithm>

namespace Kestrum {

bool IsRegularFile(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RegularInput(const std::string& path, Result* result, const char* function) {
    if (IsRegularFile(path))
        return true;
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function) << "File \"" << path << "\" is not a regular file",
        result, errArgReadFileFailed, ERROR_OPEN_FAILED, path);
}

}  // namespace Kestrum
