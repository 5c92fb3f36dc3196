// Files of the base library: CZURFile, a buffered C stream shared between copies that is at
// the same time its own error object, and the free functions that test, remove, copy, move,
// measure and time-stamp files by path.
//
// '/' is the only separator of a path; a backslash is a character of a name and reaches the file
// system as it is. Lengths and positions are 64-bit (long is 64-bit on
// Linux), so files of 4 GiB and more work like any other.
#pragma once

#include <win32/types.h>
#include <zurkit/datetime.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <cstdint>
#include <cstdio>

// A file opened with a C stream. Copies share the stream and its position; the stream is
// closed by the last copy. Every operation leaves its error in the object itself (status,
// errno value, the file name as context text) and, with the raise flag set, raises a copy of
// itself as XZURFile at once.
class CZURFile : public XZURFile {
public:
    // The shared stream; closing it is the destructor's work.
    class CZURFileImp : public CZURReference {
    public:
        CZURFileImp(FILE* stream, bool committed);
        ~CZURFileImp() override;

        FILE* GetStream() const { return m_stream; }
        // Opened in commit mode: a flush also commits the data to the disk.
        bool IsCommitted() const { return m_committed; }

    private:
        FILE* m_stream;
        bool m_committed;
    };

    CZURFile(const char* path, const char* mode, bool raise);
    CZURFile(const CZURFile& other);
    // Shares the other's stream, raise flag and file name; the error part stays.
    CZURFile& operator=(const CZURFile& other);
    ~CZURFile() override;

    // mode as for fopen; NULL tries "r+b", then "w+b". A busy file is retried for a while.
    void Open(const char* path, const char* mode, bool raise);
    // Open with the commit mode character added: Flush also commits the data to the disk.
    void OpenCommitted(const char* path, const char* mode, bool raise);

    bool IsOpen() const { return m_body != nullptr; }
    const char* GetFileName() const { return m_fileName; }

    unsigned Read(void* buf, unsigned n);
    unsigned Write(const void* buf, unsigned n);
    // One line without its "\r\n" or "\n"; NULL at the end of the file or on a read error.
    char* ReadLine(char* buf, int size);
    void Close();
    int Seek(long offset, int origin);
    long Tell();
    bool IsEOF();
    // Cuts the file at the current position.
    bool Truncate();
    void Flush();
    long GetLength();
    // Last-access and last-write time (local time, two-second resolution).
    bool SetFileTime(const CZURDateTime& t);
    // Last-write time as local time; all zero when it cannot be read.
    CZURDateTime GetFileTime();

private:
    void StoreNotOpen(int line);
    void StoreError(int status, int errnoValue);
    FILE* Stream() const;

    CZURString m_fileName;
    CZURFileImp* m_body;
};

namespace ZUR {

// 0 when the path exists, -1 when not.
int FileCheck(const char* path);
bool FileExists(const char* path);
bool FileExists(const CZURString& path);
// FileExists, or the path taken as a wildcard pattern finds an entry.
bool FileOrPatternExists(const char* path);
bool FileOrPatternExists(const CZURString& path);
// mode: 0 exists, 2 write, 4 read, 6 both.
bool AccessOK(const char* path, int mode);
// The path exists, or the root it lies under does.
bool PathReachable(const char* path);
bool IsDirectory(const char* path);
// Whether the file is one that holds a person's data: a regular file outside the kernel's
// pseudo file systems (proc, sysfs and those mounted under /sys), whose "files" are views of
// the running system that stat() calls regular. By path (links followed; false when it
// cannot be examined) or by open descriptor.
bool IsOrdinaryFile(const char* path);
bool IsOrdinaryFile(int fd);
// Whether the open descriptor's file lies on one of those pseudo file systems.
bool IsOnPseudoFileSystem(int fd);
// Up to size first bytes of an ordinary file, for telling its kind by its content. The path is
// looked at first (links followed) and opened only when it names an ordinary file, so a pipe or a
// device is never opened (a writer waiting for a pipe's reader is not let go, a device is not
// acted on); the open neither waits nor makes a terminal the process's own, and its descriptor is
// read only when it reaches the file looked at (the same device and inode), so a pipe, a device
// or a pseudo file put in the file's place in between is neither waited for nor read. The number
// of bytes read (fewer than size only at the end of the file); -1 when the path names no ordinary
// file or a read fails.
long ReadFileHead(const char* path, void* buffer, size_t size);
// Test seam: called with the path once ReadFileHead has looked at it, just before it opens it.
using FileHeadHook = void (*)(const char* path);
void SetFileHeadHook(FileHeadHook hook);
// Both paths name one file. When both exist: the same device and
// inode, so links, "./x" and "dir/../x" count. When only one exists: false. When neither
// exists (an output yet to be made): the same full name, the folder resolved and the last
// element as written; the names as given when a folder cannot be resolved. False for NULL
// or empty paths.
bool IsSameFile(const char* first, const char* second);
// Raises XZURFile naming the file as `shown` (its name as the messages show it): the status of
// the platform's last error, and errnoValue, the system's error number of the failed call.
[[noreturn]] void ThrowFileError(const char* shown, int errnoValue);
// Name and extension of the path.
CZURString GetFileNameWithExt(const CZURString& path);

// The functions below clear `error` first and store their failure in it. Remove, copy and
// move retry a busy target for up to 20 x 200 ms; a missing one costs one more attempt.
int FileRemove(const char* path, XZURFile& error);
// Clears the read-only attribute first.
int FileDelete(const char* path, XZURFile& error);
bool FileCopy(const char* src, const char* dst, bool failIfExists, XZURFile& error);
bool FileMove(const char* src, const char* dst, XZURFile& error);
DWORD GetFileAttributes(const char* path, XZURFile& error);
bool SetFileAttributes(const char* path, DWORD attributes, XZURFile& error);
long FileGetLength(const char* path, XZURFile& error);
// A status: 0, ZUR_E_NOT_FOUND when the file does not exist, ZUR_E_LENGTH when its size
// cannot be read.
int FileGetSize64(const char* path, uint64_t* size, bool compressed);
// A status: 0, or ZUR_E_EXISTS, ZUR_E_VOLUME, ZUR_E_NO_COMPRESSION, ZUR_E_CREATE,
// ZUR_E_ATTRIBUTES.
int CreateCompressedFile(const char* path);
// Creates a new, uniquely named empty file (folder NULL: the user's temporary folder;
// prefix NULL: "dlv") and returns its path; raises XZURStatus on failure.
CZURString GetTempFileName(const char* folder = nullptr, const char* prefix = nullptr);
bool SetFileTime(const char* path, const CZURDateTime& t, XZURFile& error);
// The modification time as local time; the current time when the file cannot be examined.
CZURDateTime GetFileTime(const char* path, XZURFile& error);
// Every ASCII character that may not stand in a file name becomes '_'; cut to 252 bytes.
CZURString MakeValidFileName(const CZURString& name);
// Replaces the path by its full form and drops doubled separators; always true.
bool GetFullPath(char* buf, unsigned size);
bool GetFullPath(CZURString& path);

}  // namespace ZUR
