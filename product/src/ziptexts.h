// The texts of the ZIP archive failures (translated in the context "QObject") and the path
// helpers that the archive writer and reader share.
#pragma once

#include <QString>

#include <string>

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

}  // namespace zip
}  // namespace ostrel
