// Writing a ZIP archive: CZipper.
//
// Paths are 8-bit, in the local (ANSI) code page, with '/' as their only separator: a backslash
// is a character of a file name. Entry names are stored in the OEM code page when it holds them
// (with the Info-ZIP Unicode Path extra field beside a non-ASCII one), otherwise in UTF-8 under
// the entry's UTF-8 flag (ostrel::zip::StoreName). Dates are the files' local times.
//
// Only regular files are archived: pipes, devices, sockets, folders and the files of /proc and
// /sys are refused by their type before they are opened and again on the opened descriptor, and
// no open waits for a writer of a pipe.
//
// The archive appears only after success: it is written into a new file beside its path (the
// base library's replacing file: made exclusively, written through its descriptor, checked when
// it takes the path's place) and put over that path by Close(). Inputs are never removed.
//
// Every failure gives a false result; ErrorText() then tells why, in the interface language.
#pragma once

#include <QString>

#include <atomic>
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
    // Starts a new archive named `name` in the folder open as `folder` (a temporary of the work
    // folder): the new file is made, written and given its name relative to that descriptor
    // alone, whatever is done to the folder's path meanwhile. archivePath is the path the archive
    // is told by (and its folder the root folder).
    bool Open(int folder, const char* name, const char* archivePath);
    // Adds one file, deflated, dated with its local last-write time and carrying its attributes.
    // ignorePath: the entry is named by the file name alone; otherwise by its path below the
    // root folder (a relative path is taken below the root folder; ".." is refused). A name that
    // holds a backslash is refused: ZIP names separate folders with '/', and readers take a
    // backslash for a separator too, so no reader would give the file back under its name. Files
    // that may grow past 4 GiB are written with ZIP64 records, and so is the end of an archive of
    // more than 65,535 entries or one that grows past 4 GiB. An archive holds at most
    // ostrel::zip::kMaxEntries entries (what the reader takes); the next file is refused. A
    // failure inside an entry spoils the archive: later calls fail, Close() then fails and nothing
    // is written.
    // The file is read to its end before this returns; its data is deflated on worker threads
    // (ostrel::zip::ParallelDeflater), and the entry may be written out only by a later call or
    // by Close(), which report a failure to write it.
    bool AddFile(const char* filePath, bool ignorePath);
    // Finishes the archive and moves it over its path. True also when nothing was open.
    bool Close();

    const QString& ErrorText() const { return m_errorText; }
    // The errno value of the failure to write the archive behind the last failure (a full disk,
    // a file size limit); 0 when the last failure was no such write or there was none.
    int WriteErrno() const { return m_writeErrno; }

    // The size of the pieces that files are cut into and deflated in side by side (at least
    // 16 KiB; tests make it small). It holds from the next AddFile of an archive without entries.
    void SetBlockSize(std::size_t bytes) { m_blockSize = bytes; }

    // The name an entry added with ignorePath gets, as readers read it back (in the local code
    // page); false when AddFile would refuse the name. Two files of one such name would be one
    // entry to whoever unpacks the archive.
    static bool EntryNameOf(const char* filePath, std::string& readBack);

    // Whether an entry of fileSize bytes that starts archiveBytes into the archive needs ZIP64
    // records: when its size, its deflated size at worst, or its offset may reach 4 GiB.
    static bool NeedsZip64(ULONGLONG archiveBytes, ULONGLONG fileSize);

protected:
    // Reads the next bytes of a file being added from its descriptor (read); tests replace it to
    // fail.
    virtual bool ReadSource(int file, void* buffer, std::size_t size, std::size_t& got);

private:
    // An entry whose blocks are being deflated, until its last block is written.
    struct PendingEntry {
        std::string name;   // as stored (ostrel::zip::StoreName)
        bool utf8;          // the name is UTF-8
        std::string extra;  // the extra field of both headers
        SYSTEMTIME date;   // local time
        DWORD attributes;
        bool zip64;
    };

    std::string ResolveSourcePath(const std::string& path) const;
    bool Fail(const QString& text);
    // Keeps the errno value of a write to the archive that failed; false.
    bool WriteFailed();
    void Discard();
    // Starts the archive in `output`, told by archivePath, with the root folder `root`.
    bool Start(std::unique_ptr<CZURReplacingFile> output, const std::string& archivePath, const std::string& root,
               bool append);
    // Writes one deflated block of the oldest pending entry, opening the entry at its first block
    // and closing it with its size and CRC at its last.
    bool WriteBlock(const ostrel::zip::DeflatedBlock& block);

    void* m_handle;  // the minizip archive, null when none is open
    char m_rootFolder[MAX_PATH];
    std::string m_archivePath;                    // the full path the archive replaces on Close()
    std::unique_ptr<CZURReplacingFile> m_output;  // the new file being written, beside the archive
    int m_outputFd = -1;                          // its descriptor, which minizip writes through
    ULONGLONG m_bytesBound;                       // what the archive may hold so far, at most
    bool m_spoiled;                               // an entry failed half-way
    QString m_errorText;
    std::atomic<int> m_writeErrno;  // set where the blocks are written, read after the call
    std::size_t m_blockSize;
    std::unique_ptr<ostrel::zip::ParallelDeflater> m_deflater;  // made by the first AddFile
    std::deque<PendingEntry> m_pending;
    std::uint64_t m_entryCount;  // entries handed to the deflater
    ULONGLONG m_entrySize;       // of the entry being written: its data so far
    unsigned long m_entryCrc;    // and their CRC-32
};

// The file's last-write time as local time; false (time zeroed) when the file does not exist.
bool GetFileLastWriteTime(const char* path, SYSTEMTIME& time);
