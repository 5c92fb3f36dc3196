#include "zip/zipcommon.h"

#include <QCoreApplication>

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "win32/win32.h"

namespace ostrel {
namespace zip {

namespace {

const char* SourceText(ZipFault fault) {
    switch (fault) {
    case ZipFault::None: return "";
    case ZipFault::NotOpen:
        return QT_TRANSLATE_NOOP("QObject", "No archive is open");
    case ZipFault::NotZip:
        return QT_TRANSLATE_NOOP("QObject", "The file \"%1\" is not a ZIP archive or is damaged");
    case ZipFault::CreateArchive:
        return QT_TRANSLATE_NOOP("QObject", "Cannot create the archive \"%1\"");
    case ZipFault::WriteArchive:
        return QT_TRANSLATE_NOOP("QObject", "Cannot write the archive \"%1\"");
    case ZipFault::ReadFile:
        return QT_TRANSLATE_NOOP("QObject", "Cannot read the file \"%1\"");
    case ZipFault::FileChanged:
        return QT_TRANSLATE_NOOP("QObject", "The file \"%1\" changed while it was being archived");
    case ZipFault::OutsideRoot:
        return QT_TRANSLATE_NOOP("QObject", "The file \"%1\" is outside the archive's root folder");
    case ZipFault::EntryName:
        return QT_TRANSLATE_NOOP("QObject", "The archive entry \"%1\" has a name that cannot be used");
    case ZipFault::NoEntry:
        return QT_TRANSLATE_NOOP("QObject", "The archive has no entry number %1");
    case ZipFault::TooManyEntries:
        return QT_TRANSLATE_NOOP("QObject", "The archive \"%1\" holds more than %2 entries");
    case ZipFault::TooManyFiles: return QT_TRANSLATE_NOOP("QObject", "An archive holds at most %1 files");
    case ZipFault::Overlap:
        return QT_TRANSLATE_NOOP("QObject", "Entries of the archive \"%1\" share their data (a ZIP bomb)");
    case ZipFault::EntryBomb:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" unpacks to far more data than its size allows (a ZIP bomb)");
    case ZipFault::Unsupported:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" is encrypted or uses an unsupported compression method");
    case ZipFault::Crc:
        return QT_TRANSLATE_NOOP("QObject", "The archive entry \"%1\" is damaged: its checksum does not match");
    case ZipFault::Damaged:
        return QT_TRANSLATE_NOOP("QObject", "The archive entry \"%1\" is damaged");
    case ZipFault::NoSpace:
        return QT_TRANSLATE_NOOP("QObject", "Not enough free disk space to unpack the archive \"%1\"");
    case ZipFault::ReadArchive: return QT_TRANSLATE_NOOP("QObject", "Cannot read the archive \"%1\"");
    case ZipFault::CreateFolder:
        return QT_TRANSLATE_NOOP("QObject", "Cannot create the folder \"%1\"");
    case ZipFault::WriteFile:
        return QT_TRANSLATE_NOOP("QObject", "Cannot write the file \"%1\"");
    case ZipFault::UnpackEntry:
        return QT_TRANSLATE_NOOP("QObject", "Cannot unpack the entry \"%1\" of the archive \"%2\"");
    case ZipFault::NotRegular:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The file \"%1\" is not a regular file: pipes, devices, folders and the files of "
                                 "/proc and /sys are not archived");
    case ZipFault::Backslash:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The name of the file \"%1\" holds a backslash, which archive entry names cannot "
                                 "hold: rename the file");
    case ZipFault::SameName:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entries \"%1\" and \"%2\" would be unpacked into the same file");
    }
    return "";
}

}  // namespace

QString FaultText(ZipFault fault, const QString& arg1, const QString& arg2) {
    if (fault == ZipFault::None) return QString();
    QString text = QCoreApplication::translate("QObject", SourceText(fault));
    if (text.contains(QLatin1String("%2"))) return text.arg(arg1, arg2);
    if (text.contains(QLatin1String("%1"))) return text.arg(arg1);
    return text;
}

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size())); }

std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool PathParts(const std::string& path, std::vector<std::string>& parts, const char* separators) {
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty();
}

std::string JoinParts(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

bool FullPath(const char* path, std::string& full) {
    char buffer[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    full = buffer;
    return true;
}

bool FileSize(const std::string& path, ULONGLONG& size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER value{};
    const bool ok = GetFileSizeEx(file, &value);
    CloseHandle(file);
    size = ok ? static_cast<ULONGLONG>(value.QuadPart) : 0;
    return ok;
}

bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size, int& error) {
    error = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno > 0 ? errno : EIO;
            return false;
        }
        if (got == 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const unsigned char* from = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            errno = EFBIG;
            return false;
        }
        const ssize_t written = ::pwrite(fd, from, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        from += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

// The Info-ZIP Unicode Path extra field: tag, then its size, version 1, the CRC-32 of the
// header's name field and the name in UTF-8.
constexpr unsigned kUnicodePathTag = 0x7075;
constexpr unsigned char kUnicodePathVersion = 1;

// A zero-terminated text of a code page as UTF-16; with MB_ERR_INVALID_CHARS in flags, false
// for bytes that are no text of that page.
bool Wide(const char* text, UINT page, DWORD flags, std::vector<WCHAR>& wide) {
    const int length = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(page, flags, text, -1, wide.data(), length) > 0;
}

// UTF-16 (zero-terminated) into a code page; *lossy tells whether a character was missing there.
bool Narrow(const std::vector<WCHAR>& wide, UINT page, std::string& out, BOOL* lossy) {
    const int length = WideCharToMultiByte(page, 0, wide.data(), -1, nullptr, 0, nullptr, lossy);
    if (length <= 0) return false;
    std::vector<char> bytes(static_cast<size_t>(length));
    if (WideCharToMultiByte(page, 0, wide.data(), -1, bytes.data(), length, nullptr, lossy) <= 0) return false;
    out.assign(bytes.data());
    return true;
}

unsigned long Crc32(const std::string& bytes) {
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}


bool IsAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t LittleEndian(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

bool Recode(const char* text, UINT from, UINT to, std::string& out) {
    std::vector<WCHAR> wide;
    return Wide(text, from, 0, wide) && Narrow(wide, to, out, nullptr);
}

bool StoreName(const std::string& localName, StoredName& stored) {
    stored = StoredName();
    std::vector<WCHAR> wide;
    if (localName.empty() || !Wide(localName.c_str(), CP_ACP, MB_ERR_INVALID_CHARS, wide)) return false;
    std::string utf8;
    if (!Narrow(wide, CP_UTF8, utf8, nullptr)) return false;
    BOOL lossy = FALSE;
    std::string oem;
    if (!Narrow(wide, CP_OEMCP, oem, &lossy)) return false;
    stored.utf8 = lossy != FALSE;
    stored.bytes = stored.utf8 ? utf8 : oem;
    if (!IsAscii(stored.bytes)) {
        const size_t size = 1 + 4 + utf8.size();
        if (size > 0xFFFF) return false;
        PutLittleEndian(stored.extra, kUnicodePathTag, 2);
        PutLittleEndian(stored.extra, static_cast<unsigned long>(size), 2);
        stored.extra += static_cast<char>(kUnicodePathVersion);
        PutLittleEndian(stored.extra, Crc32(stored.bytes), 4);
        stored.extra += utf8;
    }
    return true;
}

bool ReadStoredName(const std::string& bytes, bool utf8, const unsigned char* extra, std::size_t extraSize,
                    std::string& localName) {
    if (utf8) return Recode(bytes.c_str(), CP_UTF8, CP_ACP, localName);
    // The extra field is a list of (tag, size, data); a field that runs past the end ends it.
    for (size_t at = 0; extra != nullptr && at + 4 <= extraSize;) {
        const unsigned tag = static_cast<unsigned>(LittleEndian(extra + at, 2));
        const size_t size = LittleEndian(extra + at + 2, 2);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + size > extraSize) break;
        at += 4 + size;
        if (tag != kUnicodePathTag || size < 5 || data[0] != kUnicodePathVersion) continue;
        // A name changed by a tool that did not know the field makes it stale.
        if (LittleEndian(data + 1, 4) != Crc32(bytes)) continue;
        const std::string name(reinterpret_cast<const char*>(data + 5), size - 5);
        if (name.empty() || name.find('\0') != std::string::npos) continue;
        if (Recode(name.c_str(), CP_UTF8, CP_ACP, localName)) return true;
    }
    return Recode(bytes.c_str(), CP_OEMCP, CP_ACP, localName);
}

}  // namespace zip
}  // namespace ostrel
