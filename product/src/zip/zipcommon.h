// What the archive writer and reader share: the texts of their failures (translated in the
// context "QObject"), paths, file sizes and code-page conversions.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "win32/types.h"

namespace ostrel {
namespace zip {

enum class ZipFault {
    NotOpen,         // no archive is open
    NotZip,          // %1 archive path
    CreateArchive,   // %1 archive path
    WriteArchive,    // %1 archive path
    ReadFile,        // %1 file path
    FileChanged,     // %1 file path
    OutsideRoot,     // %1 file path
    EntryName,       // %1 entry name
    NoEntry,         // %1 entry index
    TooManyEntries,  // %1 archive path, %2 the limit
    ArchiveBomb,     // %1 archive path
    EntryBomb,       // %1 entry name
    Unsupported,     // %1 entry name
    Crc,             // %1 entry name
    Damaged,         // %1 entry name
    NoSpace,         // %1 archive path
    CreateFolder,    // %1 folder path
    WriteFile,       // %1 file path
};

QString FaultText(ZipFault fault, const QString& arg1 = QString(), const QString& arg2 = QString());

// 8-bit texts of the local code page.
QString Local(const std::string& text);
// '\\' turned into '/'.
std::string Slashes(std::string path);
// The part after the last '/' or '\\'.
std::string LastComponent(const std::string& path);
// The folder part of a path, with its trailing separator; empty when there is none.
std::string FolderOf(const std::string& path);
// The parts of a relative path with '/' separators, "." and empty parts dropped; false for a ".."
// part or when nothing is left.
bool PathParts(const std::string& path, std::vector<std::string>& parts);
// Parts joined with '/'.
std::string JoinParts(const std::vector<std::string>& parts);
// The absolute form of a path (GetFullPathNameA, at most MAX_PATH - 1 characters).
bool FullPath(const char* path, std::string& full);
// The size of an existing file.
bool FileSize(const std::string& path, ULONGLONG& size);
// A zero-terminated text from one code page into another; characters the target page lacks
// become '?'.
bool Recode(const char* text, UINT from, UINT to, std::string& out);

}  // namespace zip
}  // namespace ostrel
