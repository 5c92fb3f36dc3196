// Reading ZIP archives (CUnzipper), the folder and file-time helpers of unpacking, and the
// unpacking of a whole archive for the tasks.
#include "zip/zipreader.h"

#include <QStorageInfo>

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "win32/win32.h"
#include "zip/zipcommon.h"

#include <zurkit/replacingfile.h>

#include <sys/resource.h>

#include <memory>

using ostrel::zip::FaultText;
using ostrel::zip::Local;
using ostrel::zip::ZipFault;

namespace {

// Blocks of this size are inflated and written: memory does not grow with an entry's size.
constexpr unsigned kCopyBlock = 64 * 1024;
// No archive of ours holds more entries; more is taken for a ZIP bomb.
constexpr ULONGLONG kMaxEntries = 65535;
// Deflate makes at most 258 bytes of one length and one distance code, each at least a bit long:
// no deflated entry unpacks to more than 1032 times its compressed size, and a stored one unpacks
// to its own size. An entry that declares more lies about its sizes (a ZIP bomb).
constexpr ULONGLONG kMaxDeflateRatio = 1032;
constexpr DWORD kFolderAttribute = 0x10;
constexpr DWORD kEncryptedFlag = 0x1;
constexpr DWORD kUtf8NameFlag = 0x800;

unzFile Unz(void* handle) { return static_cast<unzFile>(handle); }

ULONGLONG AddSaturated(ULONGLONG a, ULONGLONG b) { return a > ~0ull - b ? ~0ull : a + b; }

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

// Free bytes where `folder` lies; ~0 when that cannot be told.
ULONGLONG FreeSpace(const std::string& folder) {
    const QStorageInfo storage(Local(folder));
    if (!storage.isValid() || storage.bytesAvailable() < 0) return ~0ull;
    return static_cast<ULONGLONG>(storage.bytesAvailable());
}

// The separators of an entry name flattened to its last component: the format's '/' and the
// backslash that some tools write in its place.
const char kEitherSeparator[] = "/\\";

// Whether an entry is a folder: its folder attribute or a name ending with '/' (flattened, with
// either separator).
bool IsFolderEntry(const ZipEntryInfo& info, bool ignorePath) {
    const size_t length = std::strlen(info.name);
    if (info.isFolder) return true;
    return length > 0 && std::strchr(ignorePath ? kEitherSeparator : "/", info.name[length - 1]) != nullptr;
}

// The path an entry is written to, below the target folder: its parts between '/' ("." and empty
// parts dropped), a backslash being a character of a name; when the path is ignored, the last
// part between either separator, so that a name written with backslashes never gives a file
// whose name holds them. False for names that could lead elsewhere whichever way the backslash
// is read, as a character or as the separator other systems take it for: absolute names, drive
// names, ".." parts, and names with nothing left.
bool RelativeEntryPath(const std::string& name, bool ignorePath, std::string& relative) {
    if (name.empty() || std::strchr(kEitherSeparator, name[0]) != nullptr) return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    std::vector<std::string> eitherParts, parts;
    if (!ostrel::zip::PathParts(name, eitherParts, kEitherSeparator) || !ostrel::zip::PathParts(name, parts))
        return false;
    relative = ignorePath ? eitherParts.back() : ostrel::zip::JoinParts(parts);
    return true;
}

// Reads the current entry's data as stored (minizip's raw reading, which stops at the declared
// compressed size) and inflates it here, so that no more than the declared size ever comes out:
// an entry whose data run past it is told apart from a damaged one, and nothing beyond it is
// written. The CRC is computed over what came out.
class EntryInflater {
public:
    enum class Outcome { More, End, TooLong, Damaged };

    EntryInflater(unzFile zip, DWORD method, ULONGLONG declared)
        : m_zip(zip), m_deflated(method == Z_DEFLATED), m_declared(declared), m_input(kCopyBlock) {
        int rawMethod = 0, level = 0;
        m_open = unzOpenCurrentFile2(m_zip, &rawMethod, &level, 1) == UNZ_OK;
        if (m_open && m_deflated) m_inflating = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~EntryInflater() {
        if (m_inflating) inflateEnd(&m_stream);
        if (m_open) unzCloseCurrentFile(m_zip);
    }
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    // Fills up to `size` bytes of `buffer` (`got` of them); More while data may follow.
    Outcome Read(char* buffer, size_t size, size_t& got) {
        got = 0;
        if (!m_open || (m_deflated && !m_inflating)) return Outcome::Damaged;
        // One byte more than is left is asked for: getting it shows that the data run past their
        // declared size.
        const ULONGLONG left = m_declared - m_total;
        const size_t wanted = static_cast<size_t>(std::min<ULONGLONG>(size, left + 1));
        Outcome outcome = m_deflated ? Inflate(buffer, wanted, got) : Copy(buffer, wanted, got);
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

private:
    Outcome Copy(char* buffer, size_t wanted, size_t& got) {
        const int read = unzReadCurrentFile(m_zip, buffer, static_cast<unsigned>(wanted));
        if (read < 0) return Outcome::Damaged;
        got = static_cast<size_t>(read);
        return read == 0 ? Outcome::End : Outcome::More;
    }
    Outcome Inflate(char* buffer, size_t wanted, size_t& got) {
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = static_cast<uInt>(wanted);
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0) {
                const int read = unzReadCurrentFile(m_zip, m_input.data(), static_cast<unsigned>(m_input.size()));
                // An empty entry may come without any deflate data at all.
                if (read == 0 && m_declared == 0 && m_stream.total_in == 0) return Outcome::End;
                if (read <= 0) break;  // the data end (or fail) before the deflate stream does
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = static_cast<uInt>(read);
            }
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                got = wanted - m_stream.avail_out;
                return Outcome::End;
            }
            // Z_BUF_ERROR only asks for more input; with input left it is no progress.
            if (status != Z_OK && (status != Z_BUF_ERROR || m_stream.avail_in > 0)) break;
        }
        got = wanted - m_stream.avail_out;
        return m_stream.avail_out == 0 ? Outcome::More : Outcome::Damaged;
    }

    unzFile m_zip;
    bool m_deflated;
    ULONGLONG m_declared;
    std::vector<char> m_input;
    bool m_open = false;
    bool m_inflating = false;
    z_stream m_stream{};
    ULONGLONG m_total = 0;
    uLong m_crc = crc32(0, Z_NULL, 0);
};

// Whether the file ends with a whole end record of an archive without entries (and its comment).
bool IsEmptyArchive(const std::string& path, ULONGLONG size) {
    constexpr ULONGLONG kEndRecord = 22;
    if (size < kEndRecord) return false;
    const ULONGLONG tail = std::min<ULONGLONG>(size, kEndRecord + 0xFFFF);
    std::vector<unsigned char> bytes(static_cast<size_t>(tail));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - tail);
    DWORD got = 0;
    const bool read = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                      ReadFile(file, bytes.data(), static_cast<DWORD>(tail), &got, nullptr) && got == tail;
    CloseHandle(file);
    if (!read) return false;
    const auto word = [&bytes](size_t i) { return static_cast<unsigned>(bytes[i] | bytes[i + 1] << 8); };
    for (size_t i = static_cast<size_t>(tail - kEndRecord) + 1; i-- > 0;) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K' || bytes[i + 2] != 5 || bytes[i + 3] != 6) continue;
        if (i + kEndRecord + word(i + 20) != tail) continue;  // the comment runs to the end
        // No entries on this disk or in all, an empty central directory.
        for (size_t f = 8; f < 16; ++f)
            if (bytes[i + f] != 0) return false;
        return true;
    }
    return false;
}

}  // namespace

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

void SetFileTimesFromDosDate(const char* filePath, DWORD dosDateTime) {
    if (filePath == nullptr) return;
    HANDLE file = CreateFileA(filePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME created{}, accessed{}, written{}, local{}, utc{};
    if (GetFileTime(file, &created, &accessed, &written) &&
        DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16), static_cast<WORD>(dosDateTime & 0xFFFF), &local) &&
        LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &accessed, &utc);
    CloseHandle(file);
}

// ---- CUnzipper ----------------------------------------------------------------------------------

CUnzipper::CUnzipper(const char* archivePath)
    : m_handle(nullptr), m_defaultFolder{}, m_open(false), m_entryCount(0), m_currentIndex(-1) {
    if (archivePath != nullptr) Open(archivePath);
}

CUnzipper::~CUnzipper() { Close(); }

void CUnzipper::Close() {
    if (m_handle != nullptr) {
        unzCloseCurrentFile(Unz(m_handle));
        unzClose(Unz(m_handle));
    }
    m_handle = nullptr;
    m_open = false;
    m_defaultFolder[0] = '\0';
    m_archivePath.clear();
    m_entryCount = 0;
    m_currentIndex = -1;
}

bool CUnzipper::Fail(const QString& text) {
    m_errorText = text;
    return false;
}

bool CUnzipper::Open(const char* archivePath) {
    Close();
    m_errorText.clear();
    if (archivePath == nullptr || *archivePath == '\0') return Fail(FaultText(ZipFault::NotZip));
    std::string full;
    if (!ostrel::zip::FullPath(archivePath, full)) return Fail(FaultText(ZipFault::NotZip, Local(archivePath)));
    const QString shown = Local(full);
    ULONGLONG archiveSize = 0;
    if (!ostrel::zip::FileSize(full, archiveSize) || IsFolder(GetFileAttributesA(full.c_str())))
        return Fail(FaultText(ZipFault::NotZip, shown));
    const std::string folder = ostrel::zip::FolderOf(full);
    const auto opened = [&](void* handle, ULONGLONG entries) {
        m_handle = handle;
        m_open = true;
        m_archivePath = full;
        m_entryCount = static_cast<int>(entries);
        m_currentIndex = -1;
        std::copy(folder.begin(), folder.end(), m_defaultFolder);
        m_defaultFolder[folder.size()] = '\0';
        return true;
    };

    // minizip opens no archive without entries, and takes a cut end record for one.
    unzFile handle = unzOpen64(full.c_str());
    if (handle == nullptr) return IsEmptyArchive(full, archiveSize) ? opened(nullptr, 0) : Fail(FaultText(ZipFault::NotZip, shown));
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK ||
        (global.number_entry == 0 && !IsEmptyArchive(full, archiveSize))) {
        unzClose(handle);
        return Fail(FaultText(ZipFault::NotZip, shown));
    }
    if (global.number_entry > kMaxEntries) {
        unzClose(handle);
        return Fail(FaultText(ZipFault::TooManyEntries, shown, QString::number(kMaxEntries)));
    }

    // The whole central directory, before any entry is read: compressed data of honest entries
    // never overlap (their sizes add up to less than the file), and no entry declares more data
    // than its compressed size can hold. How much an honest archive unpacks to is bounded when it
    // is unpacked: by the sizes it declares and by the free space.
    ULONGLONG packed = 0;
    bool impossible = false;
    for (ULONGLONG i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info{};
        if ((i == 0 ? unzGoToFirstFile(handle) : unzGoToNextFile(handle)) != UNZ_OK ||
            unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzClose(handle);
            return Fail(FaultText(ZipFault::NotZip, shown));
        }
        packed = AddSaturated(packed, info.compressed_size);
        impossible |= ImpossibleSizes(info.compression_method, info.uncompressed_size, info.compressed_size);
    }
    if (packed > archiveSize || impossible) {
        unzClose(handle);
        return Fail(FaultText(ZipFault::ArchiveBomb, shown));
    }
    return opened(handle, global.number_entry);
}

int CUnzipper::GetEntryCount() const { return m_open ? m_entryCount : 0; }

bool CUnzipper::GoToEntry(int index) {
    if (!m_open) return Fail(FaultText(ZipFault::NotOpen));
    if (index < 0 || index >= m_entryCount) return Fail(FaultText(ZipFault::NoEntry, QString::number(index)));
    // Forward from where minizip stands, so that walking the entries in order stays linear.
    if (m_currentIndex < 0 || index < m_currentIndex) {
        m_currentIndex = -1;
        if (unzGoToFirstFile(Unz(m_handle)) != UNZ_OK) return Fail(FaultText(ZipFault::NotZip, Local(m_archivePath)));
        m_currentIndex = 0;
    }
    while (m_currentIndex < index) {
        if (unzGoToNextFile(Unz(m_handle)) != UNZ_OK) {
            m_currentIndex = -1;
            return Fail(FaultText(ZipFault::NotZip, Local(m_archivePath)));
        }
        ++m_currentIndex;
    }
    return true;
}

bool CUnzipper::GetEntryInfo(int index, ZipEntryInfo& info) {
    m_errorText.clear();
    return GoToEntry(index) && ReadCurrentEntryInfo(info);
}

bool CUnzipper::ReadCurrentEntryInfo(ZipEntryInfo& info) {
    std::memset(&info, 0, sizeof info);
    char raw[kZipEntryNameSize] = {};
    unz_file_info64 entry{};
    if (unzGetCurrentFileInfo64(Unz(m_handle), &entry, raw, sizeof raw, nullptr, 0, info.comment,
                                sizeof info.comment - 1) != UNZ_OK)
        return Fail(FaultText(ZipFault::NotZip, Local(m_archivePath)));
    // minizip leaves a name that fills the buffer unterminated; a zero byte inside a name would
    // hide its rest.
    if (entry.size_filename >= sizeof raw) {
        raw[sizeof raw - 1] = '\0';
        return Fail(FaultText(ZipFault::EntryName, Local(raw)));
    }
    if (std::strlen(raw) != entry.size_filename) return Fail(FaultText(ZipFault::EntryName, Local(raw)));
    // The central header's extra fields, for a Unicode Path field.
    std::vector<unsigned char> extra(entry.size_file_extra);
    if (!extra.empty() && unzGetCurrentFileInfo64(Unz(m_handle), nullptr, nullptr, 0, extra.data(),
                                                  static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK)
        return Fail(FaultText(ZipFault::NotZip, Local(m_archivePath)));
    // The name in the local code page: UTF-8 under the entry's UTF-8 flag, the Unicode Path field's
    // name, or the OEM code page. Its separators stay '/'; a backslash stays a character.
    std::string name;
    if (!ostrel::zip::ReadStoredName(raw, (entry.flag & kUtf8NameFlag) != 0, extra.data(), extra.size(), name) ||
        name.size() >= sizeof info.name)
        return Fail(FaultText(ZipFault::EntryName, Local(raw)));
    std::copy(name.begin(), name.end(), info.name);
    info.versionMadeBy = static_cast<DWORD>(entry.version);
    info.versionNeeded = static_cast<DWORD>(entry.version_needed);
    info.flags = static_cast<DWORD>(entry.flag);
    info.compressionMethod = static_cast<DWORD>(entry.compression_method);
    info.dosDateTime = static_cast<DWORD>(entry.dosDate);
    info.crc = static_cast<DWORD>(entry.crc);
    info.compressedSize = entry.compressed_size;
    info.uncompressedSize = entry.uncompressed_size;
    info.internalAttributes = static_cast<DWORD>(entry.internal_fa);
    info.externalAttributes = static_cast<DWORD>(entry.external_fa);
    info.isFolder = (info.externalAttributes & kFolderAttribute) != 0;
    return true;
}

bool CUnzipper::CheckEntry(const ZipEntryInfo& info, bool ignorePath, std::string& relative) {
    const QString shown = Local(info.name);
    if (!RelativeEntryPath(info.name, ignorePath, relative)) return Fail(FaultText(ZipFault::EntryName, shown));
    if ((info.flags & kEncryptedFlag) || (info.compressionMethod != 0 && info.compressionMethod != Z_DEFLATED))
        return Fail(FaultText(ZipFault::Unsupported, shown));
    if (ImpossibleSizes(info.compressionMethod, info.uncompressedSize, info.compressedSize))
        return Fail(FaultText(ZipFault::EntryBomb, shown));
    return true;
}

bool CUnzipper::ExtractCurrentEntryTo(const ZipEntryInfo& info, CZURReplacingFile& output) {
    const QString shown = Local(info.name);
    if (!output.Create()) return Fail(FaultText(ZipFault::WriteFile, Local(output.Target())));
    // Written through the new file's descriptor, never through a name in the folder.
    HANDLE out = CreateFileA(output.Path().c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (out == INVALID_HANDLE_VALUE) return Fail(FaultText(ZipFault::WriteFile, Local(output.Target())));
    EntryInflater inflater(Unz(m_handle), info.compressionMethod, info.uncompressedSize);
    std::vector<char> buffer(kCopyBlock);
    EntryInflater::Outcome outcome = EntryInflater::Outcome::More;
    bool writeError = false;
    while (!writeError && outcome == EntryInflater::Outcome::More) {
        size_t got = 0;
        outcome = inflater.Read(buffer.data(), buffer.size(), got);
        DWORD written = 0;
        if (got > 0 && (!WriteFile(out, buffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
                        written != static_cast<DWORD>(got)))
            writeError = true;
    }
    writeError = !CloseHandle(out) || writeError;
    if (writeError) return Fail(FaultText(ZipFault::WriteFile, Local(output.Target())));
    switch (outcome) {
    case EntryInflater::Outcome::End: break;
    case EntryInflater::Outcome::TooLong: return Fail(FaultText(ZipFault::EntryBomb, shown));
    default: return Fail(FaultText(ZipFault::Damaged, shown));
    }
    if (inflater.Crc() != info.crc) return Fail(FaultText(ZipFault::Crc, shown));
    SetFileTimesFromDosDate(output.Path().c_str(), info.dosDateTime);
    return true;
}

bool CUnzipper::ExtractCurrentEntry(const char* targetFolder, bool ignorePath) {
    const std::string folder = targetFolder;
    if (!CreateFolderChain(folder.c_str())) return Fail(FaultText(ZipFault::CreateFolder, Local(folder)));
    ZipEntryInfo info;
    std::string relative;
    if (!ReadCurrentEntryInfo(info) || !CheckEntry(info, ignorePath, relative)) return false;
    const std::string path = Join(folder, relative);
    if (IsFolderEntry(info, ignorePath)) {
        if (ignorePath) return true;
        return CreateFolderChain(path.c_str()) || Fail(FaultText(ZipFault::CreateFolder, Local(path)));
    }
    if (info.uncompressedSize > FreeSpace(folder)) return Fail(FaultText(ZipFault::NoSpace, Local(m_archivePath)));
    if (!CreateParentFolders(path.c_str())) return Fail(FaultText(ZipFault::CreateFolder, Local(path)));
    CZURReplacingFile output(path.c_str(), ".ostrel-");
    if (!output.Replaceable()) return Fail(FaultText(ZipFault::WriteFile, Local(path)));
    if (!ExtractCurrentEntryTo(info, output)) return false;
    return output.Commit() || Fail(FaultText(ZipFault::WriteFile, Local(path)));
}

bool CUnzipper::ExtractEntry(int index, const char* targetFolder, bool ignorePath) {
    m_errorText.clear();
    if (!m_open) return Fail(FaultText(ZipFault::NotOpen));
    if (targetFolder == nullptr || *targetFolder == '\0') targetFolder = m_defaultFolder;
    return GoToEntry(index) && ExtractCurrentEntry(targetFolder, ignorePath);
}

// ---- unpacking for the tasks --------------------------------------------------------------------

namespace {

// Whether `count` more files can be held open: the soft limit of open files is raised towards the
// hard one when it is too low (an archive holds up to 65,535 entries).
bool RoomForOpenFiles(size_t count) {
    const rlim_t reserve = 256;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t needed = static_cast<rlim_t>(count) + reserve;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

namespace ostrel {
namespace tasks {

bool UnzipArchiveToFolder(const QString& archivePath, const QString& folder, QStringList& files, QString* errorText) {
    const auto fail = [errorText](const QString& text) {
        if (errorText != nullptr) *errorText = text;
        return false;
    };
    if (errorText != nullptr) errorText->clear();
    CUnzipper unzipper;
    if (!unzipper.Open(archivePath.toLocal8Bit().constData())) return fail(unzipper.ErrorText());
    const int count = unzipper.GetEntryCount();
    if (count < 1) return true;
    const std::string target = folder.toLocal8Bit().toStdString();
    if (!CreateFolderChain(target.c_str())) return fail(FaultText(ZipFault::CreateFolder, folder));

    // Every entry is checked before anything is written. Two entries that flatten to one file
    // name refuse the archive: one of them would be lost, and a check would look at the other
    // alone.
    struct Planned {
        int index;
        std::string name;
        std::unique_ptr<CZURReplacingFile> output;
    };
    std::vector<Planned> plan;
    std::map<std::string, std::string> entryOfName;  // flattened name -> the entry's own name
    ULONGLONG total = 0;
    ZipEntryInfo info;
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (!unzipper.GetEntryInfo(i, info) || !unzipper.CheckEntry(info, true, name)) return fail(unzipper.ErrorText());
        if (IsFolderEntry(info, true)) continue;
        const auto known = entryOfName.emplace(name, info.name);
        if (!known.second) return fail(FaultText(ZipFault::SameName, Local(known.first->second), Local(info.name)));
        total = AddSaturated(total, info.uncompressedSize);
        plan.push_back(Planned{i, name, nullptr});
    }
    if (total > FreeSpace(target)) return fail(FaultText(ZipFault::NoSpace, archivePath));
    // Each unpacked entry stays open until every entry is checked.
    if (!RoomForOpenFiles(plan.size())) return fail(FaultText(ZipFault::WriteFile, folder));

    // A new file for each entry, removed again with its object unless it has taken its name.
    for (Planned& p : plan) {
        const std::string path = Join(target, p.name);
        p.output.reset(new CZURReplacingFile(path.c_str(), ".ostrel-"));
        if (!p.output->Replaceable()) return fail(FaultText(ZipFault::WriteFile, Local(path)));
        if (!unzipper.GoToEntry(p.index) || !unzipper.ReadCurrentEntryInfo(info) ||
            !unzipper.ExtractCurrentEntryTo(info, *p.output))
            return fail(unzipper.ErrorText());
    }
    // Every entry unpacked and checked: the files take their names.
    for (Planned& p : plan) {
        if (!p.output->Commit()) return fail(FaultText(ZipFault::WriteFile, Local(p.output->Target())));
        p.output.reset();
    }
    const QString prefix = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const Planned& p : plan) files.append(prefix + Local(p.name));
    return true;
}

}  // namespace tasks
}  // namespace ostrel
