// The temporary file of the file operations.
#include <kestrum/smartwrapper.h>

#include <kestrum/logging.h>

#include <win32/errors.h>
#include <win32/fileapi.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <vector>

namespace Kestrum {

TempFile::TempFile() = default;

TempFile::~TempFile() {
    if (path_.empty() || !ZUR::FileExists(path_.c_str()))
        return;
    XZURFile error(false);
    const int status = ZUR::FileRemove(path_.c_str(), error);
    if (status != 0) {
        KESTRUM_LOG(LevelWarning, UnitOstrel, 506, "Kestrum::TempFile::~TempFile")
            << "Temporary file \"" << path_ << "\" hasn't been removed with error: " << status;
    }
}

std::string& TempFile::GetPath() {
    if (path_.empty())
        path_ = GenerateTempFile();
    return path_;
}

std::string TempFile::GenerateTempFile() {
    // The folder's length is asked first, so that a long $TMPDIR is not cut.
    std::vector<char> folder(MAX_PATH + 1, '\0');
    DWORD length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    if (length >= folder.size()) {
        folder.assign(length + 1, '\0');
        length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    }
    if (length == 0 || length >= folder.size()) {
        const DWORD error = length == 0 ? GetLastError() : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        KESTRUM_LOG(LevelError, UnitOstrel, 530, "Kestrum::TempFile::GenerateTempFile")
            << "GetTempPath failed with error: " << error;
        return std::string();
    }
    // The layer creates the file exclusively (no existing file or link is reused), mode 0600.
    char name[MAX_PATH + 1] = {};
    if (GetTempFileNameA(folder.data(), "", 0, name) == 0) {
        const DWORD error = GetLastError();
        KESTRUM_LOG(LevelError, UnitOstrel, 536, "Kestrum::TempFile::GenerateTempFile")
            << "GetTempFileName failed with error: " << error;
        return std::string();
    }
    return std::string(name);
}

}  // namespace Kestrum
