// ZIP archives: CZipper writes one, CUnzipper reads one, UnzipArchiveToFolder unpacks a whole
// archive flat into a folder for the tasks.
//
// Both classes take 8-bit paths in the local (ANSI) code page. Entry names are stored in the OEM
// code page; a name whose entry carries the UTF-8 flag is read as UTF-8. Dates are the files'
// local times.
//
// Outputs appear only after success: an archive is written into a new file beside its path (the
// base library's replacing file: made exclusively, written through its descriptor, checked when
// it takes the path's place) and put over that path by Close(); an unpacked entry is written the
// same way in the target folder, checked (size and CRC) and only then given its name. Inputs are
// never removed.
//
// Every failure gives a false result (or an entry count of 0); ErrorText() then tells why, in the
// interface language.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "win32/types.h"

class CZURReplacingFile;
namespace ostrel {
namespace zip {
class ParallelDeflater;
struct DeflatedBlock;
}  // namespace zip
}  // namespace ostrel

// Room for an entry name of up to MAX_PATH - 1 characters in the OEM code page once it is
// converted to the local code page (UTF-8 here: up to three bytes per character).
constexpr int kZipEntryNameSize = MAX_PATH * 3;
constexpr int kZipEntryCommentSize = 256;

// One entry of an archive, as its central directory record describes it. The sizes are 64-bit
// so that ZIP64 entries are told exactly.
struct ZipEntryInfo {
    char name[kZipEntryNameSize];  // local code page, folder separators as '\\'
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

class CZipper {
public:
    // Opens (archivePath != nullptr) as Open() does.
    explicit CZipper(const char* archivePath = nullptr, const char* rootFolder = nullptr, bool append = false);
    // An archive that Close() did not finish is discarded: its path keeps what it held before.
    virtual ~CZipper();

    CZipper(const CZipper&) = delete;
    CZipper& operator=(const CZipper&) = delete;

    // Starts a new archive for archivePath (in a temporary file beside it). append: the archive
    // follows the bytes of the existing file (a new archive when there is none). The root folder
    // is rootFolder with a trailing separator, or the archive's own folder when none is given.
    bool Open(const char* archivePath, const char* rootFolder = nullptr, bool append = false);
    // Adds one file, deflated, dated with its local last-write time and carrying its attributes.
    // ignorePath: the entry is named by the file name alone; otherwise by its path below the
    // root folder (a relative path is taken below the root folder; ".." is refused). Files that
    // may grow past 4 GiB are written with ZIP64 records. A failure inside an entry spoils the
    // archive: later calls fail, Close() then fails and nothing is written.
    // The file is read to its end before this returns; its data is deflated on worker threads
    // (ostrel::zip::ParallelDeflater), and the entry may be written out only by a later call or
    // by Close(), which report a failure to write it.
    bool AddFile(const char* filePath, bool ignorePath);
    // Finishes the archive and moves it over its path. True also when nothing was open.
    bool Close();

    const QString& ErrorText() const { return m_errorText; }

    // The size of the pieces that files are cut into and deflated in side by side (at least
    // 16 KiB; tests make it small). It holds from the next AddFile of an archive without entries.
    void SetBlockSize(std::size_t bytes) { m_blockSize = bytes; }

    // Whether an entry of fileSize bytes that starts archiveBytes into the archive needs ZIP64
    // records: when its size, its deflated size at worst, or its offset may reach 4 GiB.
    static bool NeedsZip64(ULONGLONG archiveBytes, ULONGLONG fileSize);

protected:
    // Reads the next bytes of a file being added (ReadFile); tests replace it to fail.
    virtual bool ReadSource(HANDLE file, void* buffer, DWORD size, DWORD* got);

private:
    // An entry whose blocks are being deflated, until its last block is written.
    struct PendingEntry {
        std::string name;  // OEM code page
        SYSTEMTIME date;   // local time
        DWORD attributes;
        bool zip64;
    };

    std::string ResolveSourcePath(const std::string& path) const;
    bool Fail(const QString& text);
    void Discard();
    // Writes one deflated block of the oldest pending entry, opening the entry at its first block
    // and closing it with its size and CRC at its last.
    bool WriteBlock(const ostrel::zip::DeflatedBlock& block);

    void* m_handle;  // the minizip archive, null when none is open
    char m_rootFolder[MAX_PATH];
    std::string m_archivePath;  // the full path the archive replaces on Close()
    std::unique_ptr<CZURReplacingFile> m_output;  // the new file being written, beside the archive
    ULONGLONG m_bytesBound;     // what the archive may hold so far, at most
    bool m_spoiled;             // an entry failed half-way
    QString m_errorText;
    std::size_t m_blockSize;
    std::unique_ptr<ostrel::zip::ParallelDeflater> m_deflater;  // made by the first AddFile
    std::deque<PendingEntry> m_pending;
    std::uint64_t m_entryCount;  // entries handed to the deflater
    ULONGLONG m_entrySize;       // of the entry being written: its data so far
    unsigned long m_entryCrc;    // and their CRC-32
};

class CUnzipper;
namespace ostrel {
namespace tasks {
bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files,
                          QString* errorText);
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
    // overlap, or far more data than its size can honestly hold). The default output folder
    // becomes the archive's folder.
    bool Open(const char* archivePath);
    int GetEntryCount() const;
    bool GoToEntry(int index);
    bool GetEntryInfo(int index, ZipEntryInfo& info);
    // Writes entry `index` into targetFolder (nullptr: the default output folder), created with
    // its parents when missing. ignorePath: the entry is written under its file name alone, and a
    // folder entry is skipped (true, nothing written); otherwise under its path, its folders
    // created, and a folder entry creates that folder. Names that could leave the folder (".."
    // parts, absolute names, empty names) are refused, as are encrypted entries and compression
    // methods other than stored and deflated. An existing file of the same name is replaced; the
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
    // Unpacks the current entry into the new file of output (made here) and checks its size and
    // CRC; the file keeps the entry's time. It takes its name only by output's Commit.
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
// The file's last-write time as local time; false (time zeroed) when the file does not exist.
bool GetFileLastWriteTime(const char* path, SYSTEMTIME& time);

namespace ostrel {
namespace tasks {

// Unpacks every file entry of an archive into `folder`, flat (under its file name alone; of
// several entries with one file name the last wins), and lists the written paths in archive
// order, each once. Folder entries are skipped. All-or-nothing: every entry is checked before
// anything is written (names, methods, sizes, free space), unpacked into a temporary file and
// checked again (size, CRC); the files take their names only when every entry unpacked.
// False for a file that is no ZIP archive and on every failure, with the reason in *errorText
// when errorText is not null. An archive without entries gives true and an empty list.
bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files,
                          QString* errorText = nullptr);

}  // namespace tasks
}  // namespace ostrel
