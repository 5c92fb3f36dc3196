// Reading ZIP archives (CUnzipper), the folder and file-time helpers of unpacking, and the
// unpacking of a whole archive for the tasks.
#include "zip/zipreader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>

#include "win32/win32.h"

#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using ostrel::zip::DirectoryEntry;
using ostrel::zip::FaultText;
using ostrel::zip::IsFolderName;
using ostrel::zip::kReadBlock;
using ostrel::zip::Local;
using ostrel::zip::NameReading;
using ostrel::zip::ZipFault;

namespace {

// Blocks of this size are written (and of ostrel::zip::kReadBlock read and inflated): memory does
// not grow with an entry's size.
constexpr std::size_t kWriteBlock = 256 * 1024;
// Deflate makes at most 258 bytes of one length and one distance code, each at least a bit long:
// no deflated entry unpacks to more than 1032 times its compressed size, and a stored one unpacks
// to its own size. An entry that declares more lies about its sizes (a ZIP bomb).
constexpr ULONGLONG kMaxDeflateRatio = 1032;

ULONGLONG AddSaturated(ULONGLONG a, ULONGLONG b) { return a > ~0ull - b ? ~0ull : a + b; }

// The buffer for `size` bytes, a block at most, a byte at least: small entries take little memory.
size_t BlockFor(ULONGLONG size, size_t block) {
    return static_cast<size_t>(std::max<ULONGLONG>(1, std::min<ULONGLONG>(size, block)));
}

// Whether an entry's declared sizes cannot be true of its method; other methods are refused
// before they are read.
bool ImpossibleSizes(ULONGLONG method, ULONGLONG unpacked, ULONGLONG packed) {
    if (method == 0) return unpacked > packed;
    if (method != Z_DEFLATED) return false;
    return unpacked / kMaxDeflateRatio + (unpacked % kMaxDeflateRatio != 0 ? 1 : 0) > packed;
}

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string Join(const std::string& folder, const std::string& relative) {
    if (folder.empty()) return relative;
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

// Free bytes for the user where `folder` lies (or the folder open as fd); ~0 when that cannot be
// told.
ULONGLONG FreeSpace(const struct statvfs& info) {
    return static_cast<ULONGLONG>(info.f_bavail) * static_cast<ULONGLONG>(info.f_frsize);
}
ULONGLONG FreeSpace(const std::string& folder) {
    struct statvfs info;
    return ::statvfs(folder.c_str(), &info) == 0 ? FreeSpace(info) : ~0ull;
}
ULONGLONG FreeSpaceAt(int fd) {
    struct statvfs info;
    return ::fstatvfs(fd, &info) == 0 ? FreeSpace(info) : ~0ull;
}

// The path an entry is written to, below the target folder: when the path is ignored, its last
// part; otherwise the name itself without a folder's '/'. False for a name that is not made of
// names (ostrel::zip::NameParts).
bool RelativeEntryPath(const std::string& name, bool ignorePath, std::string& relative) {
    std::vector<std::string> parts;
    if (!ostrel::zip::NameParts(name, parts)) return false;
    relative = ignorePath ? parts.back() : ostrel::zip::JoinParts(parts);
    return true;
}

// An entry's data as stored, read from their place in the archive, inflated here: never more than
// the declared size comes out, so that an entry whose data run past it is told apart from a
// damaged one, and nothing beyond it is written. The CRC is computed over what came out.
class EntryData {
public:
    enum class Outcome { More, End, TooLong, Damaged, ReadFailed };

    // input: room for the stored bytes of a deflated entry, kept by the caller from one entry to
    // the next.
    EntryData(int fd, const DirectoryEntry& entry, std::vector<char>& input)
        : m_fd(fd),
          m_deflated(entry.method == Z_DEFLATED),
          m_declared(entry.uncompressedSize),
          m_next(entry.dataOffset),
          m_left(entry.compressedSize),
          m_input(input) {
        if (m_deflated) {
            m_input.resize(std::max(m_input.size(), BlockFor(m_left, kReadBlock)));
            m_inflating = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
        }
    }
    ~EntryData() {
        if (m_inflating) inflateEnd(&m_stream);
    }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    // Fills up to `size` bytes of `buffer` (`got` of them); More while data may follow.
    Outcome Read(char* buffer, size_t size, size_t& got) {
        got = 0;
        if (m_deflated && !m_inflating) return Outcome::Damaged;
        // One byte more than is left is asked for: getting it shows that the data run past their
        // declared size.
        const ULONGLONG left = m_declared - m_total;
        const size_t wanted = static_cast<size_t>(std::min<ULONGLONG>(size, left + 1));
        Outcome outcome = m_deflated ? Inflate(buffer, wanted, got) : Copy(buffer, wanted, got);
        if (outcome == Outcome::ReadFailed) return outcome;
        if (got > left) {
            got = static_cast<size_t>(left);
            outcome = Outcome::TooLong;
        }
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        m_total += got;
        if (outcome == Outcome::End && m_total != m_declared) outcome = Outcome::Damaged;
        return outcome;
    }
    DWORD Crc() const { return static_cast<DWORD>(m_crc); }
    int Error() const { return m_error; }

private:
    // The next stored bytes, at most `size`; 0 at their end. False when they cannot be read.
    bool Take(char* buffer, size_t size, size_t& got) {
        got = static_cast<size_t>(std::min<ULONGLONG>(size, m_left));
        if (got == 0) return true;
        if (!ostrel::zip::ReadAt(m_fd, m_next, buffer, got, m_error)) return false;
        m_next += got;
        m_left -= got;
        return true;
    }
    Outcome Failed() const { return m_error != 0 ? Outcome::ReadFailed : Outcome::Damaged; }
    Outcome Copy(char* buffer, size_t wanted, size_t& got) {
        if (!Take(buffer, wanted, got)) return Failed();
        return got == 0 ? Outcome::End : Outcome::More;
    }
    // Inflates until `wanted` bytes came out or the stream ended. zlib may hold output of input it
    // has taken already (the rest of a match, the end of a block) when the output filled: it is
    // asked on with no input left, and only a stream that cannot go on without more input than
    // the entry stores is short.
    Outcome Inflate(char* buffer, size_t wanted, size_t& got) {
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = static_cast<uInt>(wanted);
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0 && m_left > 0) {
                size_t read = 0;
                if (!Take(m_input.data(), m_input.size(), read)) return Failed();
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = static_cast<uInt>(read);
            }
            // An empty entry may come without any deflate data at all.
            if (m_stream.avail_in == 0 && m_declared == 0 && m_stream.total_in == 0) return Outcome::End;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                got = wanted - m_stream.avail_out;
                // Every stored byte belongs to the stream: none follows its end.
                return m_stream.avail_in == 0 && m_left == 0 ? Outcome::End : Outcome::Damaged;
            }
            // Z_BUF_ERROR: no progress was possible, which with every stored byte given to zlib
            // means that the data end before the deflate stream does.
            if (status != Z_OK) break;
        }
        got = wanted - m_stream.avail_out;
        return m_stream.avail_out == 0 ? Outcome::More : Outcome::Damaged;
    }

    int m_fd;
    bool m_deflated;
    ULONGLONG m_declared;
    ULONGLONG m_next;  // where the stored bytes not yet read begin in the archive
    ULONGLONG m_left;  // and how many there are
    std::vector<char>& m_input;
    bool m_inflating = false;
    z_stream m_stream{};
    ULONGLONG m_total = 0;
    uLong m_crc = crc32(0, Z_NULL, 0);
    int m_error = 0;
};

// Records what failed in `failure`; false, for the caller to return.
bool Record(UnzipFailure& failure, ZipFault fault, const std::string& entry, const std::string& file, int errnoValue) {
    failure = UnzipFailure();
    failure.fault = fault;
    failure.entry = entry;
    failure.file = file;
    failure.errnoValue = errnoValue;
    return false;
}

}  // namespace

QString UnzipFailure::Text(const QString& archive, QString (*shown)(const std::string& name)) const {
    const auto named = [shown](const std::string& text) { return shown != nullptr ? shown(text) : Local(text); };
    const QString name = named(entry);
    switch (fault) {
    case ZipFault::NotZip:
    case ZipFault::Overlap:
    case ZipFault::NoSpace:
    case ZipFault::ReadArchive:
    case ZipFault::StrayBytes:
    case ZipFault::BytesAfterEnd: return FaultText(fault, archive);
    case ZipFault::TooManyEntries: return FaultText(fault, archive, QString::number(ostrel::zip::kMaxEntries));
    case ZipFault::SameName:
    case ZipFault::OneName:
    case ZipFault::FileAndFolder: return FaultText(fault, name, named(otherEntry));
    case ZipFault::Unsupported:
    case ZipFault::Encrypted: return FaultText(fault, name, QString::fromStdString(scheme));
    case ZipFault::UnpackEntry: return FaultText(fault, name, archive);
    case ZipFault::ExtraField:
        return FaultText(fault, name, QStringLiteral("0x%1").arg(extraKind, 4, 16, QLatin1Char('0')));
    case ZipFault::WriteFile:
    case ZipFault::CreateFolder: return FaultText(fault, named(file));
    default: return FaultText(fault, name);
    }
}

// ---- folders and file times ---------------------------------------------------------------------

bool CreateFolderChain(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return IsFolder(attributes);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolderChain(folder.substr(0, slash).c_str())) return false;
    if (CreateDirectoryA(folder.c_str(), nullptr)) return true;
    return IsFolder(GetFileAttributesA(folder.c_str()));  // made by someone else meanwhile
}

bool CreateParentFolders(const char* filePath) {
    if (filePath == nullptr) return false;
    const std::string folder = ostrel::zip::FolderOf(filePath);
    if (folder.empty()) return false;
    return CreateFolderChain(folder.c_str());
}

void SetFileTimesFromDosDate(int fd, DWORD dosDateTime) {
    struct tm local {};
    local.tm_year = static_cast<int>((dosDateTime >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dosDateTime & 0x1F) * 2;
    local.tm_isdst = -1;
    const time_t when = std::mktime(&local);
    if (when == static_cast<time_t>(-1)) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    ::futimens(fd, times);
}

// ---- CUnzipper ----------------------------------------------------------------------------------

CUnzipper::CUnzipper(const char* archivePath) : m_fd(-1), m_defaultFolder{} {
    if (archivePath != nullptr) Open(archivePath);
}

CUnzipper::~CUnzipper() { Close(); }

void CUnzipper::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_defaultFolder[0] = '\0';
    m_archivePath.clear();
    m_entries.clear();
    m_entries.shrink_to_fit();
}

bool CUnzipper::Fail(ZipFault fault, const std::string& entry, const std::string& file, int errnoValue) {
    return Record(m_failure, fault, entry, file, errnoValue);
}

QString CUnzipper::ErrorText() const { return m_failure.Text(Local(m_archivePath)); }

bool CUnzipper::Open(const char* archivePath) {
    Close();
    m_failure = UnzipFailure();
    if (archivePath == nullptr || *archivePath == '\0') return Fail(ZipFault::NotZip);
    std::string full;
    if (!ostrel::zip::FullPath(archivePath, full)) {
        m_archivePath = archivePath;
        return Fail(ZipFault::NotZip);
    }
    m_archivePath = full;
    // Not waiting for a writer should the archive be a pipe; only a regular file is read.
    const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return Fail(ZipFault::NotZip);
        return Fail(ZipFault::ReadArchive, std::string(), std::string(), error);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ZUR::IsOnPseudoFileSystem(fd)) {
        ::close(fd);
        return Fail(ZipFault::NotZip);
    }
    ostrel::zip::DirectoryFailure failure;
    if (!ostrel::zip::ReadDirectory(fd, static_cast<ULONGLONG>(info.st_size), kZipEntryCommentSize - 1, m_entries,
                                    failure)) {
        ::close(fd);
        const ZipFault faults[] = {ZipFault::Damaged,       ZipFault::Unsupported, ZipFault::Encrypted,
                                   ZipFault::NotAFile,      ZipFault::FileAndFolder, ZipFault::EntryName,
                                   ZipFault::ExtraField,    ZipFault::VersionSuffix, ZipFault::BackslashParts,
                                   ZipFault::OneName,       ZipFault::NameField};
        const bool ofEntry = std::find(std::begin(faults), std::end(faults), failure.fault) != std::end(faults);
        const bool pair = failure.fault == ZipFault::FileAndFolder || failure.fault == ZipFault::OneName;
        const std::string entry = ofEntry ? m_entries[failure.entry].name : std::string();
        const std::string other = pair ? m_entries[failure.otherEntry].name : std::string();
        m_entries.clear();
        Fail(failure.fault, entry, std::string(), failure.errnoValue);
        m_failure.otherEntry = other;
        m_failure.extraKind = failure.extraKind;
        m_failure.scheme = failure.scheme;
        return false;
    }
    m_fd = fd;
    const std::string folder = ostrel::zip::FolderOf(full);
    std::copy(folder.begin(), folder.end(), m_defaultFolder);
    m_defaultFolder[folder.size()] = '\0';
    return true;
}

int CUnzipper::GetEntryCount() const { return m_fd >= 0 ? static_cast<int>(m_entries.size()) : 0; }

bool CUnzipper::GoToEntry(int index) {
    if (m_fd < 0) return Fail(ZipFault::NotOpen);
    if (index < 0 || index >= GetEntryCount()) return Fail(ZipFault::NoEntry, std::to_string(index));
    return true;
}

bool CUnzipper::GetEntryInfo(int index, ZipEntryInfo& info) {
    m_failure = UnzipFailure();
    std::memset(&info, 0, sizeof info);
    if (!GoToEntry(index)) return false;
    const DirectoryEntry& entry = m_entries[static_cast<size_t>(index)];
    if (entry.nameReading != NameReading::Text || entry.name.size() >= sizeof info.name)
        return Fail(ZipFault::EntryName, entry.name);
    std::copy(entry.name.begin(), entry.name.end(), info.name);
    std::copy(entry.comment.begin(), entry.comment.end(), info.comment);
    info.versionMadeBy = entry.versionMadeBy;
    info.versionNeeded = entry.versionNeeded;
    info.flags = entry.flags;
    info.compressionMethod = entry.method;
    info.dosDateTime = entry.dosDateTime;
    info.crc = entry.crc;
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;
    info.internalAttributes = entry.internalAttributes;
    info.externalAttributes = entry.externalAttributes;
    info.isFolder = IsFolderName(entry.name);
    return true;
}

bool CUnzipper::CheckEntry(int index, bool ignorePath, std::string& relative) {
    const DirectoryEntry& entry = m_entries[static_cast<size_t>(index)];
    if (entry.nameReading == NameReading::NoCharset) return Fail(ZipFault::NameCharset, entry.name);
    if (entry.nameReading != NameReading::Text || entry.name.size() >= kZipEntryNameSize ||
        !RelativeEntryPath(entry.name, ignorePath, relative))
        return Fail(ZipFault::EntryName, entry.name);
    bool encrypted = false;
    std::string scheme = ostrel::zip::UnreadScheme(static_cast<std::uint16_t>(entry.method), entry.flags, false,
                                                   &encrypted);
    if (!scheme.empty()) {
        Fail(encrypted ? ZipFault::Encrypted : ZipFault::Unsupported, entry.name);
        m_failure.scheme = std::move(scheme);
        return false;
    }
    // A folder's name on an entry that holds data, or declares it: the name cannot be a file here.
    if (IsFolderName(entry.name) && HoldsData(entry)) return Fail(ZipFault::FolderWithData, entry.name);
    if (ImpossibleSizes(entry.method, entry.uncompressedSize, entry.compressedSize))
        return Fail(ZipFault::EntryBomb, entry.name);
    return true;
}

bool CUnzipper::HoldsData(const DirectoryEntry& entry) {
    if (entry.uncompressedSize > 0) return true;
    if (entry.compressedSize == 0) return false;
    if (entry.method != Z_DEFLATED) return true;
    // Deflated: the empty deflate stream some tools write for a folder holds nothing, and
    // anything else does.
    EntryData data(m_fd, entry, m_input);
    char byte = 0;
    size_t got = 0;
    return data.Read(&byte, 1, got) != EntryData::Outcome::End || got != 0 || data.Crc() != entry.crc;
}

bool CUnzipper::Unpack(int index, int fd, ZipFault writeFault, const std::string& file) {
    const DirectoryEntry& entry = m_entries[static_cast<size_t>(index)];
    EntryData data(m_fd, entry, m_input);
    // Room for one byte more than the entry declares, which tells data that run past it.
    m_output.resize(std::max(m_output.size(), BlockFor(AddSaturated(entry.uncompressedSize, 1), kWriteBlock)));
    EntryData::Outcome outcome = EntryData::Outcome::More;
    ULONGLONG written = 0;
    while (outcome == EntryData::Outcome::More) {
        size_t got = 0;
        outcome = data.Read(m_output.data(), m_output.size(), got);
        if (got > 0 && !ostrel::zip::WriteAt(fd, written, m_output.data(), got)) {
            const int error = errno;
            return Fail(error == ENOSPC || error == EDQUOT ? ZipFault::NoSpace : writeFault, entry.name, file, error);
        }
        written += got;
    }
    switch (outcome) {
    case EntryData::Outcome::End: break;
    case EntryData::Outcome::TooLong: return Fail(ZipFault::EntryBomb, entry.name);
    case EntryData::Outcome::ReadFailed: return Fail(ZipFault::ReadArchive, entry.name, std::string(), data.Error());
    default: return Fail(ZipFault::Damaged, entry.name);
    }
    if (data.Crc() != entry.crc) return Fail(ZipFault::Crc, entry.name);
    SetFileTimesFromDosDate(fd, entry.dosDateTime);
    return true;
}

bool CUnzipper::ExtractEntry(int index, const char* targetFolder, bool ignorePath) {
    m_failure = UnzipFailure();
    if (!GoToEntry(index)) return false;
    const std::string folder = targetFolder == nullptr || *targetFolder == '\0' ? m_defaultFolder : targetFolder;
    if (!CreateFolderChain(folder.c_str())) return Fail(ZipFault::CreateFolder, std::string(), folder);
    std::string relative;
    if (!CheckEntry(index, ignorePath, relative)) return false;
    const DirectoryEntry& entry = m_entries[static_cast<size_t>(index)];
    const std::string path = Join(folder, relative);
    if (IsFolderName(entry.name)) {
        if (ignorePath) return true;
        return CreateFolderChain(path.c_str()) || Fail(ZipFault::CreateFolder, entry.name, path);
    }
    if (entry.uncompressedSize > FreeSpace(folder)) return Fail(ZipFault::NoSpace, entry.name);
    if (!CreateParentFolders(path.c_str()))
        return Fail(ZipFault::CreateFolder, entry.name, ostrel::zip::FolderOf(path));
    // A new file beside the target (made exclusively, written through its descriptor) that takes
    // the target's name only once the entry is whole.
    CZURReplacingFile output(path.c_str(), ".ostrel-");
    if (!output.Replaceable() || !output.Create()) return Fail(ZipFault::WriteFile, entry.name, path, errno);
    if (!Unpack(index, output.Descriptor(), ZipFault::WriteFile, path)) return false;
    return output.Commit() || Fail(ZipFault::WriteFile, entry.name, path, errno);
}

// ---- unpacking for the tasks --------------------------------------------------------------------

namespace {

// A private folder (mode 0700) of new files inside the target folder, each made exclusively and
// written through its descriptor, closed before the next one is made, and the files of the
// target that placed ones replace, kept (exchanged for the new ones, or as second links) until
// every name is taken; the files and the folder are removed with the object, whatever of them has
// not been moved out.
//
// It keeps what a new file replaces as core/keptfiles keeps the user's files that an extraction
// replaces, all or nothing, but inside the folder it unpacks into and without a journal: for the
// tasks that folder is a temporary of the work folder, whose files are the program's own and go
// whole, kept ones with them, at the start after a run that ended unfinished. Beside the user's
// files the extraction keeps them under hidden names of their folder, named in a journal first.
class Staging {
public:
    explicit Staging(int targetFd) : m_targetFd(targetFd) {
        // A new folder of a random name, made relative to the target's descriptor; a name taken
        // already is tried again with another.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = RandomName();
            if (name.empty()) return;
            if (::mkdirat(targetFd, name.c_str(), 0700) != 0) {
                m_error = errno;
                if (m_error == EEXIST) continue;
                return;
            }
            m_fd = ::openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (m_fd < 0) {
                m_error = errno;
                ::unlinkat(targetFd, name.c_str(), AT_REMOVEDIR);
                return;
            }
            m_name = name;
            m_error = 0;
            return;
        }
    }
    ~Staging() {
        // The files not placed, and those that placed ones took their names from.
        for (size_t i = 0; i < m_made; ++i) ::unlinkat(m_fd, FileName(i).c_str(), 0);
        for (size_t i = 0; i < m_placed.size(); ++i)
            if (m_placed[i] == How::Linked) ::unlinkat(m_fd, KeptName(i).c_str(), 0);
        if (m_fd >= 0) ::close(m_fd);
        if (!m_name.empty()) ::unlinkat(m_targetFd, m_name.c_str(), AT_REMOVEDIR);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    bool Made() const { return m_fd >= 0; }
    int Error() const { return m_error; }

    // Gives the next file (number i, in order) the name `name` in the target folder. A file that
    // the name takes from (no folder) is kept in the staging folder until every name is taken:
    // exchanged with file i in one step where the file system can, or else kept as a second link.
    // False with errno set.
    bool Place(size_t i, const char* name) {
        struct stat existing;
        How how = How::New;
        if (::fstatat(m_targetFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode)) {
            if (::renameat2(m_fd, FileName(i).c_str(), m_targetFd, name, RENAME_EXCHANGE) == 0) {
                m_placed.push_back(How::Exchanged);
                return true;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
            if (::linkat(m_targetFd, name, m_fd, KeptName(i).c_str(), 0) != 0) return false;
            how = How::Linked;
        }
        if (::renameat(m_fd, FileName(i).c_str(), m_targetFd, name) != 0) {
            if (how == How::Linked) ::unlinkat(m_fd, KeptName(i).c_str(), 0);
            return false;
        }
        m_placed.push_back(how);
        return true;
    }

    // Gives every name taken back to the file it had, or removes it where it had none.
    void GiveBack(const std::vector<std::string>& names) const {
        for (size_t i = 0; i < m_placed.size(); ++i) {
            const char* name = names[i].c_str();
            switch (m_placed[i]) {
            case How::Exchanged: ::renameat2(m_fd, FileName(i).c_str(), m_targetFd, name, RENAME_EXCHANGE); break;
            case How::Linked: ::renameat(m_fd, KeptName(i).c_str(), m_targetFd, name); break;
            case How::New: ::unlinkat(m_targetFd, name, 0); break;
            }
        }
    }

    // Makes the next file (number Count()); its descriptor, or -1 with errno set.
    int Create() {
        const int fd = ::openat(m_fd, FileName(m_made).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) ++m_made;
        return fd;
    }

private:
    // How a file took its name: a new one, or from a file exchanged with it or kept as a link.
    enum class How { New, Exchanged, Linked };

    static std::string FileName(size_t i) { return std::to_string(i); }
    // The second link of the file that file i's name took, where it could not be exchanged.
    static std::string KeptName(size_t i) { return "kept-" + std::to_string(i); }

    // ".ostrel-unpack-" and twelve random letters and digits; empty, with m_error set, when the
    // system gives no random bytes.
    std::string RandomName() {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char bytes[12];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            m_error = errno != 0 ? errno : EIO;
            return std::string();
        }
        std::string name = ".ostrel-unpack-";
        for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
        return name;
    }

    int m_targetFd;
    int m_fd = -1;
    std::string m_name;
    size_t m_made = 0;
    std::vector<How> m_placed;  // of each file placed, in order
    int m_error = 0;
};

}  // namespace

namespace ostrel {
namespace tasks {

// The unpacking of a whole archive for the tasks, which reads the unzipper's entries.
class TaskUnpacking {
public:
    // Unpacks as UnzipArchiveToFolder into the folder that openFolder opens once every entry has
    // been checked (its descriptor, or -1 with errno set), told by its path `folder`.
    static bool Into(const QString& archivePath, const QString& folder, const std::function<int()>& openFolder,
                     QStringList& files, UnzipFailure* failure);
};

bool TaskUnpacking::Into(const QString& archivePath, const QString& folder, const std::function<int()>& openFolder,
                         QStringList& files, UnzipFailure* failure) {
    UnzipFailure ignored;
    UnzipFailure& failed = failure != nullptr ? *failure : ignored;
    failed = UnzipFailure();
    const auto fail = [&failed](ZipFault fault, const std::string& entry, const std::string& file, int error) {
        return Record(failed, fault, entry, file, error);
    };
    CUnzipper unzipper;
    if (!unzipper.Open(archivePath.toLocal8Bit().constData())) {
        failed = unzipper.Failure();
        return false;
    }
    const int count = unzipper.GetEntryCount();
    if (count < 1) return true;
    const std::string target = folder.toLocal8Bit().toStdString();

    // Every entry is checked before anything is written. Two entries that flatten to one file
    // name refuse the archive: one of them would be lost, and a check would look at the other
    // alone.
    struct Planned {
        int index;
        std::string name;
    };
    std::vector<Planned> plan;
    std::map<std::string, int> entryOfName;  // flattened name -> the entry
    ULONGLONG total = 0;
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (!unzipper.CheckEntry(i, true, name)) {
            failed = unzipper.Failure();
            return false;
        }
        const DirectoryEntry& entry = unzipper.m_entries[static_cast<size_t>(i)];
        if (IsFolderName(entry.name)) continue;
        const auto known = entryOfName.emplace(name, i);
        if (!known.second) {
            fail(ZipFault::SameName, unzipper.m_entries[static_cast<size_t>(known.first->second)].name, name, 0);
            failed.otherEntry = entry.name;
            return false;
        }
        total = AddSaturated(total, entry.uncompressedSize);
        plan.push_back(Planned{i, name});
    }
    if (plan.empty()) return true;
    // The folder is held by its descriptor: the files are made and named relative to it.
    const int targetFd = openFolder();
    if (targetFd < 0) return fail(ZipFault::CreateFolder, std::string(), target, errno);
    const ULONGLONG room = FreeSpaceAt(targetFd);
    if (total > room) {
        // Named for the first file that would not fit, as a write of it would have failed.
        ULONGLONG sum = 0;
        for (const Planned& planned : plan) {
            const DirectoryEntry& entry = unzipper.m_entries[static_cast<size_t>(planned.index)];
            sum = AddSaturated(sum, entry.uncompressedSize);
            if (sum > room) {
                ::close(targetFd);
                return fail(ZipFault::NoSpace, entry.name, planned.name, ENOSPC);
            }
        }
    }
    bool ok = true;
    {
        Staging staging(targetFd);
        if (!staging.Made())
            ok = fail(ZipFault::UnpackEntry, unzipper.m_entries[plan[0].index].name, plan[0].name, staging.Error());
        const unsigned mode = CZURReplacingFile::NewFileMode();
        for (size_t i = 0; ok && i < plan.size(); ++i) {
            const int fd = staging.Create();
            const int error = errno;
            const std::string& entry = unzipper.m_entries[static_cast<size_t>(plan[i].index)].name;
            if (fd < 0) {
                ok = fail(error == ENOSPC || error == EDQUOT ? ZipFault::NoSpace : ZipFault::UnpackEntry, entry,
                          plan[i].name, error);
                break;
            }
            ok = unzipper.Unpack(plan[i].index, fd, ZipFault::UnpackEntry, plan[i].name);
            if (!ok) failed = unzipper.Failure();
            if (ok && ::fchmod(fd, mode) != 0) ok = fail(ZipFault::UnpackEntry, entry, plan[i].name, errno);
            if (::close(fd) != 0 && ok) ok = fail(ZipFault::UnpackEntry, entry, plan[i].name, errno);
        }
        // Every entry unpacked and checked: the files take their names. A file that a name takes
        // from is kept in the staging folder until every name is taken: should one not be taken,
        // the names taken already are given back to what they were.
        std::vector<std::string> names;
        for (size_t i = 0; ok && i < plan.size(); ++i) {
            if (staging.Place(i, plan[i].name.c_str())) {
                names.push_back(plan[i].name);
                continue;
            }
            ok = fail(ZipFault::UnpackEntry, unzipper.m_entries[static_cast<size_t>(plan[i].index)].name,
                      plan[i].name, errno);
            staging.GiveBack(names);
        }
    }
    ::close(targetFd);
    if (!ok) return false;
    const QString prefix = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const Planned& p : plan) files.append(prefix + Local(p.name));
    return true;
}

bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files,
                          UnzipFailure* failure) {
    const std::string target = folder.toLocal8Bit().toStdString();
    return TaskUnpacking::Into(
        archivePath, folder,
        [&target] {
            if (!CreateFolderChain(target.c_str())) return -1;
            return ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        },
        files, failure);
}

bool UnzipArchiveToFolder(const QString& archivePath, int folderFd, const QString& folder, QStringList& files,
                          UnzipFailure* failure) {
    return TaskUnpacking::Into(
        archivePath, folder, [folderFd] { return ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0); }, files, failure);
}

}  // namespace tasks
}  // namespace ostrel
