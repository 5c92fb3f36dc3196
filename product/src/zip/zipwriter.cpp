// Writing ZIP archives (CZipper) and the local last-write time of a file.
#include "zip/zipwriter.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/win32.h"
#include "zip/zipcommon.h"
#include "zip/zipdeflate.h"

#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using ostrel::zip::DeflatedBlock;
using ostrel::zip::FaultText;
using ostrel::zip::Local;
using ostrel::zip::ParallelDeflater;
using ostrel::zip::ZipFault;

namespace {

// Blocks of this size are read from a file and handed to the compressor: memory does not grow
// with the size of a file.
constexpr DWORD kCopyBlock = 64 * 1024;
// 4 GiB less one byte: sizes and offsets from here on need ZIP64 records.
constexpr ULONGLONG kZip32Limit = 0xFFFFFFFFull;
// The longest stored entry name (what the reader takes) and extra field of ours (the Unicode Path
// field: 9 bytes and the name in UTF-8).
constexpr std::size_t kMaxStoredName = 3 * MAX_PATH - 1;
constexpr std::size_t kMaxExtra = 9 + kMaxStoredName;
// What one entry adds to an archive besides its compressed data, at most: its local header with
// the name, the Unicode Path field and a ZIP64 field, and the data descriptor room minizip may use.
constexpr ULONGLONG kEntryOverhead = 30 + kMaxStoredName + kMaxExtra + 20 + 24;
// Version made by: ostrel::zip::kVersionMadeBy; the version that reads ZIP64 records (4.5); the
// UTF-8 flag of a name.
constexpr uLong kVersionMadeBy = ostrel::zip::kVersionMadeBy;
constexpr uLong kZip64Version = 45;
constexpr uLong kUtf8NameFlag = 0x800;

zipFile Zip(void* handle) { return static_cast<zipFile>(handle); }

// The deflated size of `size` bytes at worst: one deflate stream's bound, and what each block of
// the parallel deflater may add (blocks of the smallest size).
ULONGLONG WorstDeflated(ULONGLONG size) {
    const ULONGLONG blocks = size / ParallelDeflater::kMinBlockSize + 1;
    return compressBound(static_cast<uLong>(size)) + blocks * ParallelDeflater::kBlockOverhead;
}

FILETIME FileTimeOf(const struct timespec& time) {
    // 100-nanosecond ticks since 1601.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.tv_sec) + 11644473600ull) * 10000000ull +
                            static_cast<ULONGLONG>(time.tv_nsec) / 100;
    FILETIME value;
    value.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFull);
    value.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return value;
}

bool LocalSystemTime(const FILETIME& utc, SYSTEMTIME& local) {
    FILETIME localFile;
    return FileTimeToLocalFileTime(&utc, &localFile) && FileTimeToSystemTime(&localFile, &local);
}

// The entry's date as minizip takes it (month 0-11). A DOS date holds the years 1980 to 2107:
// earlier files are dated at its start, later ones at its end.
tm_zip ZipDate(const SYSTEMTIME& t) {
    tm_zip z{};
    if (t.wYear < 1980) {
        z.tm_year = 1980;
        z.tm_mday = 1;
        return z;
    }
    if (t.wYear > 2107) {
        z.tm_year = 2107;
        z.tm_mon = 11;
        z.tm_mday = 31;
        z.tm_hour = 23;
        z.tm_min = 59;
        z.tm_sec = 58;
        return z;
    }
    z.tm_year = t.wYear;
    z.tm_mon = t.wMonth - 1u;
    z.tm_mday = t.wDay;
    z.tm_hour = t.wHour;
    z.tm_min = t.wMinute;
    z.tm_sec = t.wSecond;
    return z;
}

// Copies a whole file into the new file open as `to`, in blocks.
bool CopyInto(const std::string& from, int to) {
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buffer(kCopyBlock);
    bool ok = true;
    for (std::uint64_t at = 0;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), kCopyBlock, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!ostrel::zip::WriteAt(to, at, buffer.data(), got)) {
            ok = false;
            break;
        }
        at += got;
    }
    CloseHandle(in);
    return ok;
}

// minizip's file functions over the descriptor of the new file the archive is written into
// (its opaque value): minizip opens no file by its name.
voidpf OpenDescriptor(voidpf opaque, const void*, int mode) {
    const int fd = ::fcntl(*static_cast<const int*>(opaque), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0 ? "wb" : "r+b");
    if (file == nullptr) ::close(fd);
    return file;
}

// minizip ends an archive of more than 65,535 entries with the escaped count of the end record
// but without the ZIP64 end record that the escape refers to, unless the archive passes 4 GiB:
// unzip, and every reader that follows the format, finds no entry past the 65,535th. The record
// and its locator go in before the end record (which stays as it is). False with errno set when
// they cannot be written.
bool AddZip64EndRecord(int fd, std::uint64_t entries) {
    using ostrel::zip::LittleEndian;
    using ostrel::zip::PutLittleEndian;
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const ULONGLONG size = static_cast<ULONGLONG>(info.st_size);
    unsigned char end[ostrel::zip::kEndSize], locator[4];
    int error = 0;
    if (size < ostrel::zip::kEndSize + ostrel::zip::kLocatorSize) {
        errno = EIO;
        return false;
    }
    const ULONGLONG endPosition = size - ostrel::zip::kEndSize;
    if (!ostrel::zip::ReadAt(fd, endPosition, end, sizeof end, error) ||
        !ostrel::zip::ReadAt(fd, endPosition - ostrel::zip::kLocatorSize, locator, sizeof locator, error)) {
        errno = error != 0 ? error : EIO;
        return false;
    }
    // Not the end minizip writes (the end record, without a comment): nothing is changed.
    if (LittleEndian(end, 4) != ostrel::zip::kEndSignature || LittleEndian(end + 20, 2) != 0) {
        errno = EIO;
        return false;
    }
    if (LittleEndian(locator, 4) == ostrel::zip::kLocatorSignature) return true;  // written by minizip
    // The directory's size and offset; the record follows the directory, where the end record
    // stood, in the archive's own offsets.
    const ULONGLONG directorySize = LittleEndian(end + 12, 4), directoryOffset = LittleEndian(end + 16, 4);
    std::string records;
    PutLittleEndian(records, ostrel::zip::kEnd64Signature, 4);
    PutLittleEndian(records, ostrel::zip::kEnd64Rest, 8);
    PutLittleEndian(records, kVersionMadeBy, 2);
    PutLittleEndian(records, kZip64Version, 2);
    PutLittleEndian(records, 0, 4);  // this disk
    PutLittleEndian(records, 0, 4);  // the directory's disk
    PutLittleEndian(records, entries, 8);
    PutLittleEndian(records, entries, 8);
    PutLittleEndian(records, directorySize, 8);
    PutLittleEndian(records, directoryOffset, 8);
    PutLittleEndian(records, ostrel::zip::kLocatorSignature, 4);
    PutLittleEndian(records, 0, 4);  // the record's disk
    PutLittleEndian(records, directoryOffset + directorySize, 8);
    PutLittleEndian(records, 1, 4);  // disks
    records.append(reinterpret_cast<const char*>(end), sizeof end);
    return ostrel::zip::WriteAt(fd, endPosition, records.data(), records.size());
}

}  // namespace

CZipper::CZipper(const char* archivePath, const char* rootFolder, bool append)
    : m_handle(nullptr),
      m_rootFolder{},
      m_bytesBound(0),
      m_spoiled(false),
      m_writeErrno(0),
      m_blockSize(ParallelDeflater::kDefaultBlockSize),
      m_entryCount(0),
      m_entrySize(0),
      m_entryCrc(0) {
    if (archivePath != nullptr) Open(archivePath, rootFolder, append);
}

CZipper::~CZipper() { Discard(); }

bool CZipper::NeedsZip64(ULONGLONG archiveBytes, ULONGLONG fileSize) {
    if (fileSize >= kZip32Limit || archiveBytes >= kZip32Limit) return true;
    return archiveBytes + kEntryOverhead + WorstDeflated(fileSize) >= kZip32Limit;
}

bool CZipper::EntryNameOf(const char* filePath, std::string& readBack) {
    readBack.clear();
    if (filePath == nullptr) return false;
    const std::string entry = ostrel::zip::LastComponent(filePath);
    ostrel::zip::StoredName name;
    if (entry.empty() || entry == "." || entry == ".." || entry.find('\\') != std::string::npos ||
        !ostrel::zip::StoreName(entry, name))
        return false;
    return ostrel::zip::ReadStoredName(name.bytes, name.utf8, ostrel::zip::kVersionMadeBy,
                                       reinterpret_cast<const unsigned char*>(name.extra.data()), name.extra.size(),
                                       readBack) == ostrel::zip::NameReading::Text;
}

bool CZipper::Fail(const QString& text) {
    m_errorText = text;
    return false;
}

bool CZipper::WriteFailed() {
    m_writeErrno = errno > 0 ? errno : EIO;
    return false;
}

void CZipper::Discard() {
    // The workers stop before the archive is closed: nothing is written any more.
    m_deflater.reset();
    m_pending.clear();
    m_entryCount = 0;
    if (m_handle != nullptr) zipClose(Zip(m_handle), nullptr);
    m_handle = nullptr;
    // A new file that has not taken the archive's place goes with its object.
    m_output.reset();
    m_rootFolder[0] = '\0';
    m_archivePath.clear();
    m_bytesBound = 0;
    m_spoiled = false;
}

bool CZipper::Open(const char* archivePath, const char* rootFolder, bool append) {
    Close();
    m_errorText.clear();
    m_writeErrno = 0;
    if (archivePath == nullptr || *archivePath == '\0') return Fail(FaultText(ZipFault::CreateArchive));

    std::string full;
    if (!ostrel::zip::FullPath(archivePath, full)) return Fail(FaultText(ZipFault::CreateArchive, Local(archivePath)));
    const QString shown = Local(full);

    std::string root;
    if (rootFolder != nullptr && *rootFolder != '\0') {
        root = rootFolder;
        if (root.back() != '/') root += '/';
    } else {
        root = ostrel::zip::FolderOf(full);
    }
    if (root.size() >= MAX_PATH) return Fail(FaultText(ZipFault::CreateArchive, shown));

    const DWORD attributes = GetFileAttributesA(full.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(FaultText(ZipFault::CreateArchive, shown));
    append = append && exists;

    // The archive grows in a new file beside its path (created exclusively, private, reached
    // through its descriptor) until Close().
    return Start(std::unique_ptr<CZURReplacingFile>(new CZURReplacingFile(full.c_str(), ".ostrel-")), full, root,
                 append);
}

bool CZipper::Open(int folder, const char* name, const char* archivePath) {
    Close();
    m_errorText.clear();
    m_writeErrno = 0;
    if (folder < 0 || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
        archivePath == nullptr || *archivePath == '\0')
        return Fail(FaultText(ZipFault::CreateArchive, Local(archivePath != nullptr ? archivePath : "")));
    const std::string root = ostrel::zip::FolderOf(archivePath);
    if (root.size() >= MAX_PATH) return Fail(FaultText(ZipFault::CreateArchive, Local(archivePath)));
    return Start(std::unique_ptr<CZURReplacingFile>(new CZURReplacingFile(folder, name, ".ostrel-")), archivePath,
                 root, false);
}

bool CZipper::Start(std::unique_ptr<CZURReplacingFile> output, const std::string& archivePath,
                    const std::string& root, bool append) {
    const QString shown = Local(archivePath);
    if (!output->Create()) return Fail(FaultText(ZipFault::CreateArchive, shown));
    struct stat written {};
    if (append && (!CopyInto(archivePath, output->Descriptor()) || ::fstat(output->Descriptor(), &written) != 0))
        return Fail(FaultText(ZipFault::CreateArchive, shown));
    // minizip writes through the new file's descriptor: nothing opens it again by a name.
    m_outputFd = output->Descriptor();
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = &OpenDescriptor;
    functions.opaque = &m_outputFd;
    zipFile handle = zipOpen2_64(archivePath.c_str(), append ? APPEND_STATUS_CREATEAFTER : APPEND_STATUS_CREATE,
                                 nullptr, &functions);
    if (handle == nullptr) return Fail(FaultText(ZipFault::CreateArchive, shown));
    m_handle = handle;
    m_archivePath = archivePath;
    m_output = std::move(output);
    m_bytesBound = append ? static_cast<ULONGLONG>(written.st_size) : 0;
    m_spoiled = false;
    std::copy(root.begin(), root.end(), m_rootFolder);
    m_rootFolder[root.size()] = '\0';
    return true;
}

std::string CZipper::ResolveSourcePath(const std::string& path) const { return std::string(m_rootFolder) + path; }

bool CZipper::ReadSource(int file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t part = ::read(file, buffer, size);
        if (part >= 0) {
            got = static_cast<std::size_t>(part);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool CZipper::WriteBlock(const DeflatedBlock& block) {
    if (m_pending.empty()) return false;
    const PendingEntry& entry = m_pending.front();
    if (block.first) {
        zip_fileinfo info{};
        info.tmz_date = ZipDate(entry.date);
        info.dosDate = 0;
        info.internal_fa = 0;
        info.external_fa = entry.attributes;
        // Raw: the data comes deflated; its CRC and size are given when the entry is closed.
        const uInt extraSize = static_cast<uInt>(entry.extra.size());
        if (zipOpenNewFileInZip4_64(Zip(m_handle), entry.name.c_str(), &info, entry.extra.data(), extraSize,
                                    entry.extra.data(), extraSize, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                    entry.utf8 ? kUtf8NameFlag : 0, entry.zip64 ? 1 : 0) != ZIP_OK)
            return WriteFailed();
        m_entryCrc = crc32(0L, Z_NULL, 0);
        m_entrySize = 0;
    }
    if (block.size > 0 && zipWriteInFileInZip(Zip(m_handle), block.data, static_cast<unsigned>(block.size)) != ZIP_OK)
        return WriteFailed();
    m_entryCrc = crc32_combine(m_entryCrc, block.crc, static_cast<z_off_t>(block.uncompressed));
    m_entrySize += block.uncompressed;
    if (!block.last) return true;
    m_pending.pop_front();
    return zipCloseFileInZipRaw64(Zip(m_handle), m_entrySize, m_entryCrc) == ZIP_OK || WriteFailed();
}

bool CZipper::AddFile(const char* filePath, bool ignorePath) {
    m_errorText.clear();
    m_writeErrno = 0;
    if (m_handle == nullptr) return Fail(FaultText(ZipFault::NotOpen));
    if (m_spoiled) return Fail(FaultText(ZipFault::WriteArchive, Local(m_archivePath)));
    if (filePath == nullptr || *filePath == '\0') return Fail(FaultText(ZipFault::ReadFile));
    const std::string path = filePath;
    const QString shown = Local(filePath);

    const bool absolute = path[0] == '/';
    const std::string source = absolute ? path : ResolveSourcePath(path);
    std::string entry;
    if (ignorePath) {
        entry = ostrel::zip::LastComponent(path);
        if (entry.empty() || entry == "." || entry == "..") return Fail(FaultText(ZipFault::ReadFile, shown));
    } else {
        const std::string root = m_rootFolder;
        if (absolute && path.compare(0, root.size(), root) != 0) return Fail(FaultText(ZipFault::OutsideRoot, shown));
        std::vector<std::string> parts;
        if (!ostrel::zip::PathParts(absolute ? path.substr(root.size()) : path, parts))
            return Fail(FaultText(ZipFault::OutsideRoot, shown));
        entry = ostrel::zip::JoinParts(parts);
    }
    if (entry.find('\\') != std::string::npos) return Fail(FaultText(ZipFault::Backslash, shown));
    if (m_entryCount >= ostrel::zip::kMaxEntries)
        return Fail(FaultText(ZipFault::TooManyFiles, QString::number(ostrel::zip::kMaxEntries)));
    ostrel::zip::StoredName name;
    if (!ostrel::zip::StoreName(entry, name) || name.bytes.size() > kMaxStoredName || name.extra.size() > kMaxExtra)
        return Fail(FaultText(ZipFault::EntryName, Local(entry)));
    // A name that no reader would give back as it is (one with a control character, which unzip
    // leaves out) makes no entry: the reader refuses it.
    std::string readBack;
    if (ostrel::zip::ReadStoredName(name.bytes, name.utf8, ostrel::zip::kVersionMadeBy,
                                    reinterpret_cast<const unsigned char*>(name.extra.data()), name.extra.size(),
                                    readBack) != ostrel::zip::NameReading::Text)
        return Fail(FaultText(ZipFault::EntryName, Local(entry)));

    // Only a regular file is opened: the type is looked at first, so that no device is opened at
    // all, and the open cannot wait for a writer of a pipe put in its place meanwhile; the type is
    // checked again on the descriptor.
    struct stat before;
    if (::stat(source.c_str(), &before) != 0) return Fail(FaultText(ZipFault::ReadFile, shown));
    if (!S_ISREG(before.st_mode)) return Fail(FaultText(ZipFault::NotRegular, shown));
    const int file = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return Fail(FaultText(ZipFault::ReadFile, shown));
    struct stat opened;
    if (::fstat(file, &opened) != 0 || !ZUR::IsOrdinaryFile(file)) {
        ::close(file);
        return Fail(FaultText(ZipFault::NotRegular, shown));
    }
    const int flags = ::fcntl(file, F_GETFL);
    SYSTEMTIME local{};
    if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !LocalSystemTime(FileTimeOf(opened.st_mtim), local)) {
        ::close(file);
        return Fail(FaultText(ZipFault::ReadFile, shown));
    }
    const ULONGLONG size = static_cast<ULONGLONG>(opened.st_size);
    // The attributes a Windows reader knows: an archive bit, read-only without the owner's write.
    const DWORD attributes = FILE_ATTRIBUTE_ARCHIVE | ((opened.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);

    const bool zip64 = NeedsZip64(m_bytesBound, size);

    if (!m_deflater) {
        m_deflater = std::make_unique<ParallelDeflater>([this](
                                                            const DeflatedBlock& block) { return WriteBlock(block); },
                                                        m_blockSize);
    }
    m_pending.push_back(PendingEntry{name.bytes, name.utf8, name.extra, local, attributes, zip64});
    ULONGLONG total = 0;
    bool readFailed = false, grew = false;
    const auto read = [&](unsigned char* buffer, size_t wanted, size_t& got) {
        got = 0;
        while (got < wanted) {
            std::size_t part = 0;
            if (!ReadSource(file, buffer + got, wanted - got, part)) {
                readFailed = true;
                return false;
            }
            if (part == 0) break;
            got += part;
        }
        total += got;
        // Planned without ZIP64 records, the entry must stay below 4 GiB; a file that grows past
        // that while it is read is never cut.
        if (!zip64 && NeedsZip64(m_bytesBound, total)) {
            grew = true;
            return false;
        }
        return true;
    };
    const ParallelDeflater::Status status = m_deflater->AddEntry(m_entryCount++, read);
    ::close(file);
    m_bytesBound += kEntryOverhead + WorstDeflated(total);

    if (status == ParallelDeflater::Status::Ok) return true;
    m_spoiled = true;
    if (readFailed) return Fail(FaultText(ZipFault::ReadFile, shown));
    if (grew) return Fail(FaultText(ZipFault::FileChanged, shown));
    return Fail(FaultText(ZipFault::WriteArchive, Local(m_archivePath)));
}

bool CZipper::Close() {
    if (m_handle == nullptr) return true;
    // The entries still being deflated are written out first.
    if (!m_spoiled && m_deflater && m_deflater->Finish() != ParallelDeflater::Status::Ok) {
        m_spoiled = true;
        m_errorText = FaultText(ZipFault::WriteArchive, Local(m_archivePath));
    }
    m_deflater.reset();
    bool closed = zipClose(Zip(m_handle), nullptr) == ZIP_OK || WriteFailed();
    if (closed && !m_spoiled && m_entryCount > 0xFFFF)
        closed = AddZip64EndRecord(m_output->Descriptor(), m_entryCount) || WriteFailed();
    m_handle = nullptr;
    const QString shown = Local(m_archivePath);
    bool ok = false;
    if (m_spoiled) {
        // The failing entry's text stays.
    } else if (!closed) {
        m_errorText = FaultText(ZipFault::WriteArchive, shown);
    } else if (!m_output->Commit()) {
        m_writeErrno = errno;
        m_errorText = FaultText(ZipFault::CreateArchive, shown);
    } else {
        ok = true;
        m_errorText.clear();
    }
    Discard();
    return ok;
}

bool GetFileLastWriteTime(const char* path, SYSTEMTIME& time) {
    time = SYSTEMTIME{};
    if (path == nullptr || *path == '\0') return false;
    // The name is matched exactly: '*' and '?' in it are no wildcards here.
    const std::string name = ostrel::zip::LastComponent(path);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        found = name == data.cFileName;
    } while (!found && FindNextFileA(find, &data));
    FindClose(find);
    if (!found) return false;
    SYSTEMTIME local{};
    if (!LocalSystemTime(data.ftLastWriteTime, local)) return false;
    time = local;
    return true;
}
