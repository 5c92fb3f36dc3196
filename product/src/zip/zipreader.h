// Reading a ZIP archive: CUnzipper, and UnzipArchiveToFolder, which unpacks a whole archive flat
// into a folder for the tasks.
//
// Paths are 8-bit, in the local (ANSI) code page, with '/' as their only separator. Entry names
// are read as UTF-8 when the entry carries the UTF-8 flag, from an Info-ZIP Unicode Path extra
// field whose checksum matches the name, and otherwise in the OEM code page. A backslash in an
// entry name is a character of the name, except where the name is cut to its last component
// (flat unpacking), which either separator ends; a name that would lead out of the target folder
// when the backslash is taken for a separator, as other systems take it, is refused as well.
// Dates are the files' local times.
//
// An unpacked entry is written into a new file in the target folder (the base library's
// replacing file: made exclusively, written through its descriptor), never beyond the size the
// archive declares for it, checked (size and CRC) and only then given its name. Archives are
// never removed.
//
// Every failure gives a false result (or an entry count of 0); ErrorText() then tells why, in the
// interface language.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "win32/types.h"

class CZURReplacingFile;

// Room for an entry name of up to MAX_PATH - 1 characters in the OEM code page once it is
// converted to the local code page (UTF-8 here: up to three bytes per character); a stored name
// (UTF-8 ones too) may have as many bytes less one.
constexpr int kZipEntryNameSize = MAX_PATH * 3;
constexpr int kZipEntryCommentSize = 256;

// One entry of an archive, as its central directory record describes it. The sizes are 64-bit
// so that ZIP64 entries are told exactly.
struct ZipEntryInfo {
    char name[kZipEntryNameSize];  // local code page, folder separators as '/'
    char comment[kZipEntryCommentSize];
    DWORD versionMadeBy;
    DWORD versionNeeded;
    DWORD flags;
    DWORD compressionMethod;
    DWORD dosDateTime;  // DOS date in the high 16 bits, DOS time in the low 16 bits
    DWORD crc;
    ULONGLONG compressedSize;
    ULONGLONG uncompressedSize;
    DWORD internalAttributes;
    DWORD externalAttributes;
    bool isFolder;  // external attributes carry the folder bit (0x10)
};

class CUnzipper;
namespace ostrel {
namespace tasks {
bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files, QString* errorText);
}  // namespace tasks
}  // namespace ostrel

class CUnzipper {
public:
    // Opens (archivePath != nullptr) as Open() does.
    explicit CUnzipper(const char* archivePath = nullptr);
    virtual ~CUnzipper();

    CUnzipper(const CUnzipper&) = delete;
    CUnzipper& operator=(const CUnzipper&) = delete;

    // Opens an archive; false for a file that is no ZIP archive and for an archive refused as a
    // ZIP bomb (more entries than any archive of ours holds, entries whose compressed data
    // overlap, or an entry that declares more data than its compressed size can hold). The
    // default output folder becomes the archive's folder.
    bool Open(const char* archivePath);
    int GetEntryCount() const;
    bool GoToEntry(int index);
    bool GetEntryInfo(int index, ZipEntryInfo& info);
    // Writes entry `index` into targetFolder (nullptr: the default output folder), created with
    // its parents when missing. ignorePath: the entry is written under its file name alone (the
    // part after the last '/' or '\'), and a folder entry is skipped (true, nothing written);
    // otherwise under its path, its folders created, and a folder entry creates that folder.
    // Names that could leave the folder (".." parts, absolute names, empty names) are refused, as
    // are encrypted entries, compression methods other than stored and deflated, and data that
    // run past the entry's declared size. An existing file of the same name is replaced; the
    // file's times come from the entry.
    bool ExtractEntry(int index, const char* targetFolder, bool ignorePath);

    const QString& ErrorText() const { return m_errorText; }

private:
    friend bool ostrel::tasks::UnzipArchiveToFolder(const QString&, const QString&, QStringList&, QString*);

    void Close();
    bool Fail(const QString& text);
    bool ReadCurrentEntryInfo(ZipEntryInfo& info);
    bool ExtractCurrentEntry(const char* targetFolder, bool ignorePath);
    // The checks made before an entry is unpacked; `relative` receives the path to write the
    // entry to, relative to the target folder ("/" separators).
    bool CheckEntry(const ZipEntryInfo& info, bool ignorePath, std::string& relative);
    // Unpacks the current entry into the new file of output (made here), at most its declared
    // size, and checks its size and CRC; the file keeps the entry's time. It takes its name only
    // by output's Commit.
    bool ExtractCurrentEntryTo(const ZipEntryInfo& info, CZURReplacingFile& output);

    void* m_handle;  // the minizip archive, null when none is open
    char m_defaultFolder[MAX_PATH];
    bool m_open;  // an archive is open (an archive without entries needs no minizip handle)
    std::string m_archivePath;
    int m_entryCount;
    int m_currentIndex;  // the entry minizip stands on, -1 when unknown
    QString m_errorText;
};

// Creates a folder with its missing parents; true when it exists as a folder afterwards (a link
// is no folder here). Trailing separators are allowed.
bool CreateFolderChain(const char* path);
// CreateFolderChain of the folder part of a file path; false when the path has no folder part.
bool CreateParentFolders(const char* filePath);
// Sets the file's last-write (and creation) time from a DOS date and time read as local time,
// keeping its last-access time; failures are ignored.
void SetFileTimesFromDosDate(const char* filePath, DWORD dosDateTime);

namespace ostrel {
namespace tasks {

// Unpacks every file entry of an archive into `folder`, flat (under its file name alone, the
// part after the last '/' or '\'), and lists the written paths in archive order. Folder entries
// are skipped. All-or-nothing: every entry is checked before anything is written (names, methods,
// sizes, free space for the sizes the archive declares); an archive in which two entries have
// one file name is refused, naming both. Each entry is unpacked into a temporary file, never past
// its declared size, and checked again (size, CRC); the files take their names only when every
// entry unpacked. False for a file that is no ZIP archive and on every failure, with the reason
// in *errorText when errorText is not null. An archive without entries gives true and an empty
// list.
bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files,
                          QString* errorText = nullptr);

}  // namespace tasks
}  // namespace ostrel
