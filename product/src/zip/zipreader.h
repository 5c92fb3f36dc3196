// Reading a ZIP archive: CUnzipper, and UnzipArchiveToFolder, which unpacks a whole archive flat
// into a folder for the tasks.
//
// The archive's layout is read from its own bytes and checked whole when it is opened
// (zip/zipdirectory.h): ZIP64 sizes, offsets and entry counts as the format gives them, nothing
// that two readers could read two ways, no overlapping entries; the entries' data are read from
// their place and inflated here. Paths are 8-bit, in the local (ANSI) code page, with '/' as
// their only separator. Entry names are read as UTF-8 when the entry carries the UTF-8 flag, and
// otherwise in the code page of the host that made the entry (ostrel::zip::ReadStoredName): the
// OEM code page for MS-DOS, OS/2 and NTFS 5.0, the bytes as they are for the others; an Info-ZIP
// Unicode Path extra field whose checksum matches the name must name the entry the same, or give
// it its name where the header's code page is a guess (the archive is refused otherwise). An
// entry is a folder by its name alone (a trailing '/'); one with a file's name is a file whatever
// its attributes say, and one with a folder's name that holds data is refused. A backslash in an
// entry name is a character of the name, flat unpacking included, as unzip and python3's zipfile
// write it; a name of MS-DOS whose backslashes unzip takes for separators is refused. Dates are
// the files' local times.
//
// An unpacked entry is written into a new file, never beyond the size the archive declares for
// it, checked (size and CRC) and only then given its name. Archives are never removed.
//
// Every failure gives a false result (or an entry count of 0); Failure() then tells what failed
// (the fault, the entry, the system's error), ErrorText() the same as a text in the interface
// language.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "win32/types.h"
#include "zip/zipcommon.h"
#include "zip/zipdirectory.h"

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
    bool isFolder;  // the name ends with '/' (the folder bit of the attributes makes no folder)
};

// What failed, as the reader knows it. Whoever knows which file of the user's stands behind the
// archive, and what an unpacked entry becomes, names them in the text (Text).
struct UnzipFailure {
    ostrel::zip::ZipFault fault = ostrel::zip::ZipFault::None;
    std::string entry;       // the entry the fault is of, as named in the archive (local code page)
    std::string otherEntry;  // SameName, OneName: the entry that comes to the same file (or name);
                             // FileAndFolder: the entry that takes `entry` for a folder
    std::string file;        // a write that failed: the file (WriteFile, CreateFolder), or the name
                             // of the file that the entry unpacks to (UnpackEntry, NoSpace)
    int errnoValue = 0;      // the system's error behind a failed read or write; 0 when none
    std::uint16_t extraKind = 0;  // ExtraField: the kind of the field the reader does not read
    std::string scheme;  // Unsupported, Encrypted: the method or the encryption the entry uses

    // The fault's text in the interface language, `archive` naming the archive; the system's
    // reason is not part of it. Entry and file names are shown as `shown` gives them (as their
    // local text when null): a name kept as raw bytes (one holding a zero byte) is whole there.
    QString Text(const QString& archive, QString (*shown)(const std::string& name) = nullptr) const;
};

namespace ostrel {
namespace tasks {
class TaskUnpacking;
}  // namespace tasks
}  // namespace ostrel

class CUnzipper {
public:
    // Opens (archivePath != nullptr) as Open() does.
    explicit CUnzipper(const char* archivePath = nullptr);
    virtual ~CUnzipper();

    CUnzipper(const CUnzipper&) = delete;
    CUnzipper& operator=(const CUnzipper&) = delete;

    // Opens an archive and reads its layout whole; false for a file that is no ZIP archive or is
    // damaged (the layout of zip/zipdirectory.h), for more entries than ostrel::zip::kMaxEntries,
    // and for entries that overlap (a ZIP bomb). The default output folder becomes the archive's
    // folder.
    bool Open(const char* archivePath);
    int GetEntryCount() const;
    bool GoToEntry(int index);
    bool GetEntryInfo(int index, ZipEntryInfo& info);
    // Writes entry `index` into targetFolder (nullptr: the default output folder), created with
    // its parents when missing. ignorePath: the entry is written under its file name alone (the
    // part after the last '/'; a backslash is a character of a name), and a folder entry (a name
    // ending with '/') is skipped (true, nothing written); otherwise under its path, its folders
    // created, and a folder entry creates that folder. A folder entry that holds data is refused.
    // An entry's attributes make no folder: unzip and python3's zipfile unpack an entry with a
    // file's name as a file, whatever its folder bit says.
    // Names that could leave the folder (".." parts, absolute names, empty names) are refused, as
    // are encrypted entries, compression methods other than stored and deflated, and data that
    // run past the entry's declared size. An existing file of the same name is replaced; the
    // file's times come from the entry.
    bool ExtractEntry(int index, const char* targetFolder, bool ignorePath);

    const UnzipFailure& Failure() const { return m_failure; }
    // The failure's text, naming the archive by its path.
    QString ErrorText() const;

private:
    friend class ostrel::tasks::TaskUnpacking;

    void Close();
    bool Fail(ostrel::zip::ZipFault fault, const std::string& entry = std::string(),
              const std::string& file = std::string(), int errnoValue = 0);
    // The checks made before an entry is unpacked; `relative` receives the path to write the
    // entry to, relative to the target folder ("/" separators).
    bool CheckEntry(int index, bool ignorePath, std::string& relative);
    // Whether an entry unpacks to any data, or its stored bytes are anything but an empty stream.
    bool HoldsData(const ostrel::zip::DirectoryEntry& entry);
    // Writes entry `index` into the open file `fd`, at most its declared size, and checks its
    // size and CRC; the file gets the entry's time. A failed write is told as writeFault of `file`
    // (no space as NoSpace).
    bool Unpack(int index, int fd, ostrel::zip::ZipFault writeFault, const std::string& file);

    int m_fd;  // the archive, -1 when none is open
    char m_defaultFolder[MAX_PATH];
    std::string m_archivePath;
    std::vector<ostrel::zip::DirectoryEntry> m_entries;
    std::vector<char> m_input;   // the stored bytes of the entry being unpacked, a block at a time
    std::vector<char> m_output;  // and what they unpack to
    UnzipFailure m_failure;
};

// Creates a folder with its missing parents; true when it exists as a folder afterwards (a link
// is no folder here). Trailing separators are allowed.
bool CreateFolderChain(const char* path);
// CreateFolderChain of the folder part of a file path; false when the path has no folder part.
bool CreateParentFolders(const char* filePath);
// Sets the open file's last-write time from a DOS date and time read as local time, keeping its
// last-access time; failures are ignored.
void SetFileTimesFromDosDate(int fd, DWORD dosDateTime);

namespace ostrel {
namespace tasks {

// Unpacks every file entry of an archive into `folder`, flat (under its file name alone, the
// part after the last '/' or '\'), and lists the written paths in archive order. Folder entries
// (names ending with '/' or '\') are skipped; one that holds data refuses the archive, as unzip
// and python3's zipfile would write it as a file. All-or-nothing: every entry is checked before
// anything is written (names, methods, sizes, free space for the sizes the archive declares); an
// archive in which two entries have one file name is refused, naming both. Each entry is
// unpacked into a closed new file of a private staging folder inside `folder` (made relative to
// the folder's descriptor), one open file at a time whatever the number of entries, never past
// its declared size, and checked again (size, CRC); the files take their names only when every
// entry unpacked, an existing file of a name being replaced, and should a name not be taken, the
// names taken already are given back to the files they had. False for a file that is no ZIP
// archive and on every failure, with what failed in *failure when failure is not null. An
// archive without entries gives true and an empty list.
bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files,
                          UnzipFailure* failure = nullptr);
// The same into the folder open as folderFd (a temporary of the work folder, opened through its
// check), told by its path `folder` (the files listed, the failures): the staging folder and the
// files are made, written and named relative to that descriptor alone, whatever is done to the
// folder's path meanwhile. The descriptor stays the caller's.
bool UnzipArchiveToFolder(const QString& archivePath, int folderFd, const QString& folder, QStringList& files,
                          UnzipFailure* failure = nullptr);

}  // namespace tasks
}  // namespace ostrel
