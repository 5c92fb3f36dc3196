/*
 * Shared helpers for the archive writer and reader: failure texts, rules for entry names as paths,
 * positioned file reads and writes, little-endian packing, and code-page conversions for entry
 * names. Names travel two ways. StoreName turns a local-code-page name into header bytes, the
 * UTF-8 flag and a Unicode Path extra field. ReadStoredName takes header bytes, the host in
 * "version made by" and the extra field back to a local name and a NameReading. PythonName,
 * UnzipName, UnzipReadsHeadersApart and UnzipDropsVersion then predict what python3's zipfile and
 * unzip write for the same header, using the UnicodeField and field name that ReadStoredName
 * reports. Every text conversion goes through UTF-16 (Wide, Narrow, Whole), and no function keeps
 * mutable state between calls.
 */
#include "zip/zipcommon.h"

#include <QCoreApplication>

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "win32/win32.h"

namespace ostrel {
namespace zip {

namespace {

// Source-language text of each ZipFault. QT_TRANSLATE_NOOP only marks the literal for extraction
// under the context "QObject", so FaultText must translate with that same context or no
// translation is found.
const char* SourceText(ZipFault fault) {
    switch (fault) {
    // None has no text; FaultText returns an empty QString before it ever asks for one.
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
                                 "The archive entry \"%1\" is compressed by the method %2, which this program does not "
                                 "unpack: ask for the archive to be made with ordinary compression (Deflate) and "
                                 "without encryption");
    case ZipFault::Encrypted:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" is encrypted (%2), and this program does not unpack "
                                 "encrypted archives: ask for the archive to be made without encryption");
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
    case ZipFault::FolderWithData:
        return QT_TRANSLATE_NOOP("QObject", "The archive entry \"%1\" is named as a folder but holds data");
    case ZipFault::NotAFile:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" is neither a file nor a folder (a link or a volume label)");
    case ZipFault::FileAndFolder:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" is a file, and the entry \"%2\" takes it for a folder");
    case ZipFault::NameCharset:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The name of the archive entry \"%1\" is in no known character set: ask for the "
                                 "archive to be made with its names in UTF-8");
    case ZipFault::StrayBytes:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive \"%1\" is damaged: it holds bytes that belong to none of its records");
    case ZipFault::BytesAfterEnd:
        return QT_TRANSLATE_NOOP("QObject", "The archive \"%1\" is damaged: bytes follow its end");
    case ZipFault::ExtraField:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" holds an extra field of kind %2, which this program does "
                                 "not read: ask for the archive to be made by another program");
    case ZipFault::VersionSuffix:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The name of the archive entry \"%1\" ends with \";\" and a version number, which "
                                 "other unpacking programs leave out of the file's name: ask for the archive to be "
                                 "made without it");
    case ZipFault::BackslashParts:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" separates its folders with backslashes, which other "
                                 "unpacking programs keep in the file's name: ask for the archive to be made with "
                                 "\"/\" between folders");
    case ZipFault::OneName:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entries \"%1\" and \"%2\" may be unpacked under one name by other "
                                 "unpacking programs or on other systems: ask for the archive to be made without one "
                                 "of them");
    case ZipFault::NameField:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive entry \"%1\" has two names that other unpacking programs read apart (in "
                                 "its headers or a Unicode Path field): ask for the archive to be made again");
    }
    // Reached only for a value outside the enumerators, since every enumerator returns inside the
    // switch.
    return "";
}

}  // namespace

// Substitution is chosen by the markers in the translated text, not by which arguments are passed.
// A text with %2 takes both arguments, a text with only %1 takes arg1, and a text with neither is
// returned as is. For example, TooManyFiles gets FaultText(TooManyFiles, "1000000") and ignores
// arg2.
QString FaultText(ZipFault fault, const QString& arg1, const QString& arg2) {
    if (fault == ZipFault::None) return QString();
    QString text = QCoreApplication::translate("QObject", SourceText(fault));
    // The two-argument arg() fills %1 and %2 in one pass, so a path that itself contains "%2" is
    // not substituted a second time.
    if (text.contains(QLatin1String("%2"))) return text.arg(arg1, arg2);
    if (text.contains(QLatin1String("%1"))) return text.arg(arg1);
    return text;
}

// The size is passed explicitly, so bytes after an embedded zero byte are kept rather than cut
// off.
QString Local(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size())); }

bool IsAscii(const std::string& text) {
    // An empty text counts as ASCII.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Walks the name part by part up to `end`, which leaves out one trailing '/'. For example, "a/b/"
// gives {a, b}, while "a//b", "/a", "./a" and "" fail on an empty or dot part. A drive prefix such
// as "C:" is refused before the split starts.
bool NameParts(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    const size_t end = IsFolderName(name) ? name.size() - 1 : name.size();
    // `start <= end` lets the last part, which ends at `end` rather than at a '/', still be read.
    for (size_t start = 0; start <= end;) {
        // find returns npos past the last '/', and min clamps it to `end`, so the last part never
        // takes the trailing folder slash.
        const size_t cut = std::min(name.find('/', start), end);
        const std::string part = name.substr(start, cut - start);
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(part);
        start = cut + 1;
    }
    // parts stays empty only if the loop never ran, which cannot happen because `end` is at least
    // 0. The check keeps the contract that true means at least one part.
    return !parts.empty();
}

// For example, "a/b/c.txt" gives "c.txt" and "a/b/" gives "b", while "../x" gives "".
std::string FlatName(const std::string& name) {
    std::vector<std::string> parts;
    return NameParts(name, parts) ? parts.back() : std::string();
}

// For example, "a/b/" gives "" and "a\\b" gives "a\\b", because only '/' separates here.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For example, "a/b/c" gives "a/b/" and "c" gives "".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Unlike NameParts, empty and "." parts are skipped rather than refused; only ".." fails. For
// example, "./a//b/" gives {a, b}, "" or "/" gives false because nothing is left, and "a/../b"
// gives false.
bool PathParts(const std::string& path, std::vector<std::string>& parts, const char* separators) {
    parts.clear();
    size_t start = 0;
    // `<=` reads the part after the last separator, even when it is empty, as after a trailing
    // '/'.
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
    // For example, {"a", "b"} gives "a/b". The separator is left out only while nothing has been
    // joined yet.
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// GetFullPathNameA returns the length without the terminator on success, or the buffer size it
// needs when MAX_PATH is too small. So a result of MAX_PATH or more means the path did not fit,
// and the call fails rather than truncating.
bool FullPath(const char* path, std::string& full) {
    char buffer[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    full = buffer;
    return true;
}

// The file is opened with FILE_SHARE_READ only, so the open fails while another handle has it open
// for writing. `size` is left untouched when the open fails, and set to 0 when the size query
// fails.
bool FileSize(const std::string& path, ULONGLONG& size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER value{};
    const bool ok = GetFileSizeEx(file, &value);
    CloseHandle(file);
    size = ok ? static_cast<ULONGLONG>(value.QuadPart) : 0;
    return ok;
}

// Loops because pread may return fewer bytes than asked. A signal interruption (EINTR) retries the
// same offset. Reaching end of file returns false with error left at 0, which callers use to tell
// a short file from a failed read.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size, int& error) {
    error = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // Checked on every pass, because the offset grows with each partial read and must still
        // fit the signed off_t that pread takes.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Guarantees a nonzero error on failure, so a failure can never look like end of file.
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

// Same loop as ReadAt. Every false return leaves errno set: EFBIG when the offset no longer fits
// off_t, EIO for a write of zero bytes, and otherwise whatever pwrite set.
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
// The only Unicode Path version that StoreName writes and that ReadStoredName accepts; a field of
// any other version counts as passed by.
constexpr unsigned char kUnicodePathVersion = 1;

// A zero-terminated text of a code page as UTF-16; with MB_ERR_INVALID_CHARS in flags, false
// for bytes that are no text of that page.
bool Wide(const char* text, UINT page, DWORD flags, std::vector<WCHAR>& wide) {
    // Both calls pass -1 as the length, so the count includes the terminating zero and `wide` ends
    // with it. Narrow and the vector comparisons in ReadStoredName rely on that terminator.
    const int length = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(page, flags, text, -1, wide.data(), length) > 0;
}

// UTF-16 (zero-terminated) into a code page; *lossy tells whether a character was missing there.
bool Narrow(const std::vector<WCHAR>& wide, UINT page, std::string& out, BOOL* lossy) {
    // Also reads up to the terminator. `out.assign` stops at the first zero, so the terminator is
    // not copied into the string.
    const int length = WideCharToMultiByte(page, 0, wide.data(), -1, nullptr, 0, nullptr, lossy);
    if (length <= 0) return false;
    std::vector<char> bytes(static_cast<size_t>(length));
    if (WideCharToMultiByte(page, 0, wide.data(), -1, bytes.data(), length, nullptr, lossy) <= 0) return false;
    out.assign(bytes.data());
    return true;
}

// Wide text (zero-terminated) into the local code page; false when a character is missing there.
bool Whole(const std::vector<WCHAR>& wide, std::string& local) {
    // With the UTF-8 page, lossy is never written and stays FALSE, so the result depends only on
    // whether the conversion succeeds.
    BOOL lossy = FALSE;
    // The UTF-8 page holds every character, and takes no question about missing ones.
    return Narrow(wide, CP_ACP, local, GetACP() == CP_UTF8 ? nullptr : &lossy) && lossy == FALSE;
}

unsigned long Crc32(const std::string& bytes) {
    // crc32(0, Z_NULL, 0) gives zlib's starting value. The result is the CRC-32 of the header's
    // name bytes, the value StoreName writes into the field and ReadStoredName checks.
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}


// The hosts of "version made by" whose names unzip reads in the OEM code page.
constexpr unsigned kHostFat = 0, kHostHpfs = 6, kHostNtfs = 11;
// Compared with the low byte of "version made by", so 0x0B32 (host 11, version 50) is the one NTFS
// value that OemHost accepts.
constexpr unsigned kNtfsOemVersion = 50;
// The versions of an MS-DOS entry whose names unzip keeps as bytes where the external attributes
// hold a Unix mode (their high 16 bits not 0), as it was seen to do over every version 0-255.
constexpr unsigned kUnixFatVersions[] = {25, 26, 40};

// Code page 437, as python3's zipfile reads a name without bit 11: the characters of 0x80-0xFF.
// clang-format off
constexpr char32_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// What Debian's unzip 6.0 writes for the bytes 0x80-0xFF of a name of an OemHost, found by
// unpacking names of each byte with it: its OEM table into ISO 8859-1, many bytes to one
// ('+', '-' and 0xA6 for the frames), 0 where the character is left out.
// clang-format off
constexpr unsigned char kUnzipOemTable[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0x00, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE, 0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,
};
// clang-format on

}  // namespace

// Writes the lowest byte first. For example, value 0x7075 with 2 bytes appends 0x75 and then 0x70.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t LittleEndian(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    // Reads from the highest byte down, shifting each earlier value left. For bytes 0x75, 0x70 it
    // yields 0x70 and then 0x7075.
    for (int i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

// Flags 0 on the decode and no lossy pointer on the encode, so invalid or missing characters are
// replaced rather than causing a failure.
bool Recode(const char* text, UINT from, UINT to, std::string& out) {
    std::vector<WCHAR> wide;
    return Wide(text, from, 0, wide) && Narrow(wide, to, out, nullptr);
}

// OEM bytes are preferred. Only when the OEM page lacks a character (lossy) does the name go out
// as UTF-8 with bit 11 set. Either way, a non-ASCII result gets a Unicode Path field whose CRC-32
// covers exactly the bytes stored in the header.
bool StoreName(const std::string& localName, StoredName& stored) {
    stored = StoredName();
    std::vector<WCHAR> wide;
    // MB_ERR_INVALID_CHARS makes bytes that are not valid in the local page fail the whole store,
    // rather than being stored as replacement characters.
    if (localName.empty() || !Wide(localName.c_str(), CP_ACP, MB_ERR_INVALID_CHARS, wide)) return false;
    std::string utf8;
    if (!Narrow(wide, CP_UTF8, utf8, nullptr)) return false;
    BOOL lossy = FALSE;
    std::string oem;
    if (!Narrow(wide, CP_OEMCP, oem, &lossy)) return false;
    stored.utf8 = lossy != FALSE;
    stored.bytes = stored.utf8 ? utf8 : oem;
    if (!IsAscii(stored.bytes)) {
        // The field data is the version byte, four bytes of CRC and the UTF-8 name. For example, a
        // 6-byte UTF-8 name gives a size of 11 and 15 extra bytes with the tag and size. The
        // 2-byte size field caps it at 0xFFFF.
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

std::string UnreadScheme(std::uint16_t method, std::uint16_t flags, bool aesField, bool* encrypted) {
    *encrypted = true;
    if (aesField) return "AES";
    if ((flags & kStrongEncryptionFlag) != 0) return "PKWARE Strong Encryption";
    if ((flags & kEncryptedFlag) != 0) return "ZipCrypto";
    *encrypted = false;
    // Patched data is reported whatever the method, even stored or deflated.
    if ((flags & kPatchedFlag) != 0) return "PKWARE Patch";
    if (method == kStoredMethod || method == kDeflatedMethod) return std::string();
    // The methods of the format's own list, by the names their makers give them.
    static const std::pair<std::uint16_t, const char*> kMethods[] = {
        {1, "Shrink"},     {2, "Reduce"},        {3, "Reduce"},        {4, "Reduce"},        {5, "Reduce"},
        {6, "Implode"},    {7, "Tokenize"},      {9, "Deflate64"},     {10, "PKWARE DCL Implode"},
        {12, "BZip2"},     {14, "LZMA"},         {16, "IBM z/OS CMPSC"}, {18, "IBM TERSE"}, {19, "IBM LZ77 z"},
        {20, "Zstandard"}, {93, "Zstandard"},    {94, "MP3"},          {95, "XZ"},           {96, "JPEG"},
        {97, "WavPack"},   {98, "PPMd"},         {99, "AES"}};
    for (const auto& known : kMethods)
        if (known.first == method) return known.second;
    // A method not in the list is named by its decimal number, for example "13".
    return std::to_string(method);
}

bool OemHost(std::uint16_t versionMadeBy) {
    // The high byte of "version made by" is the host and the low byte is the version. For example,
    // 0x0B32 gives host 11 and version 50.
    const unsigned host = versionMadeBy >> 8, version = versionMadeBy & 0xFF;
    return host == kHostFat || host == kHostHpfs || (host == kHostNtfs && version == kNtfsOemVersion);
}

// Bytes below 0x80 are ASCII in code page 437 and map to themselves.
char32_t Cp437Character(unsigned char byte) { return byte < 0x80 ? byte : kCp437[byte - 0x80]; }

// A 0 from the table means unzip leaves the byte out; UnzipName drops it.
unsigned char UnzipOemByte(unsigned char byte) { return byte < 0x80 ? byte : kUnzipOemTable[byte - 0x80]; }

namespace {

// An MS-DOS entry of a version whose names unzip takes for Unix ones where its attributes say so.
bool UnixFatVersion(std::uint16_t versionMadeBy) {
    // The host is the high byte, and only the low byte (the version) is looked up in the three
    // listed versions.
    return versionMadeBy >> 8 == kHostFat && std::find(std::begin(kUnixFatVersions), std::end(kUnixFatVersions),
                                                       versionMadeBy & 0xFF) != std::end(kUnixFatVersions);
}

}  // namespace

bool UnzipReadsOem(std::uint16_t versionMadeBy, std::uint32_t externalAttributes) {
    // The high 16 bits of the external attributes hold a Unix mode. For example, version 25 on
    // host 0 with attributes 0x81A40000 is not read through the OEM table, but the same entry with
    // attributes 0x20 is.
    return OemHost(versionMadeBy) && !(UnixFatVersion(versionMadeBy) && (externalAttributes >> 16) != 0);
}



namespace {

bool IsControl(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Includes the zero byte and DEL, the bytes that unzip leaves out of a name.
    return b < 0x20 || b == 0x7F;
}

// Whether a name read in some code page and a name in UTF-8 have one form: the same ASCII
// characters in the same places, and a run of other bytes in one wherever the other has one.
bool SameForm(const std::string& bytes, const std::string& utf8) {
    // Compares both texts in step. ASCII bytes must match one for one, and a run of high bytes on
    // one side must face a run on the other, whatever the lengths of the two runs. For example,
    // "caf\x82.txt" and the UTF-8 "café.txt" have one form, while "ab\x82" and "a\xC3\xA9b" do
    // not.
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    size_t a = 0, b = 0;
    while (a < bytes.size() && b < utf8.size()) {
        if (high(bytes[a]) != high(utf8[b])) return false;
        if (!high(bytes[a])) {
            if (bytes[a++] != utf8[b++]) return false;
            continue;
        }
        while (a < bytes.size() && high(bytes[a])) ++a;
        while (b < utf8.size() && high(utf8[b])) ++b;
    }
    // Both texts must be used up, so a trailing extra ASCII part or run on either side makes the
    // forms differ.
    return a == bytes.size() && b == utf8.size();
}

}  // namespace

NameReading ReadStoredName(const std::string& bytes, bool utf8, std::uint16_t versionMadeBy, const unsigned char* extra,
                           std::size_t extraSize, std::string& localName, UnicodeField* field,
                           std::string* fieldName) {
    // All outputs are reset first, so callers never see values left over from an earlier entry.
    localName.clear();
    if (field != nullptr) *field = UnicodeField::None;
    if (fieldName != nullptr) fieldName->clear();
    std::vector<WCHAR> wide;
    const bool ntfs = versionMadeBy >> 8 == kHostNtfs;
    // NTFS bytes count as OEM only when they are not valid UTF-8. As a side effect, that UTF-8
    // check fills `wide`, which the decode below overwrites whenever the name is plain and not
    // empty.
    const bool oem = !utf8 && (OemHost(versionMadeBy) || (ntfs && !Wide(bytes.c_str(), CP_UTF8, MB_ERR_INVALID_CHARS,
                                                                           wide)));
    // Without bit 11, a non-OEM host's bytes are decoded in the local code page (CP_ACP).
    const UINT page = utf8 ? CP_UTF8 : oem ? CP_OEMCP : CP_ACP;
    // unzip leaves control characters out of a name, and 0xFF out of the bytes of a host that
    // stores them as they are: a name holding one is another name there.
    const bool plain = std::none_of(bytes.begin(), bytes.end(), [page](char c) {
        return IsControl(c) || (static_cast<unsigned char>(c) == 0xFF && page == CP_ACP);
    });
    // Unusable takes precedence. Otherwise the name is Text only if it decodes strictly in `page`
    // and converts back to the local page without a missing character; if not, it is NoCharset.
    NameReading reading = !plain || bytes.empty() ? NameReading::Unusable
                          : Wide(bytes.c_str(), page, MB_ERR_INVALID_CHARS, wide) &&
                                  Whole(wide, localName)
                              ? NameReading::Text
                              : NameReading::NoCharset;
    // The extra field is a list of (tag, size, data); a field that runs past the end ends it.
    for (size_t at = 0; extra != nullptr && at + 4 <= extraSize;) {
        const unsigned tag = static_cast<unsigned>(LittleEndian(extra + at, 2));
        const size_t size = LittleEndian(extra + at + 2, 2);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + size > extraSize) break;
        // `at` advances before the tag test, so skipped fields still move the scan forward.
        at += 4 + size;
        if (tag != kUnicodePathTag) continue;
        // A name changed by a tool that did not know the field makes it stale: unzip too
        // passes it by, as it passes a field of another version.
        if (size < 5 || data[0] != kUnicodePathVersion || LittleEndian(data + 1, 4) != Crc32(bytes)) {
            // PassedBy is set only while nothing has been found, so a valid field earlier in the
            // list is never downgraded to PassedBy.
            if (field != nullptr && *field == UnicodeField::None) *field = UnicodeField::PassedBy;
            continue;
        }
        const std::string name(reinterpret_cast<const char*>(data + 5), size - 5);
        // If several valid fields appear, the last one's name is what fieldName reports.
        if (field != nullptr) *field = UnicodeField::Names;
        if (fieldName != nullptr) *fieldName = name;
        // Unusable and Ambiguous headers keep their verdict; only Field and fieldName are recorded
        // for them.
        if (reading == NameReading::Unusable || reading == NameReading::Ambiguous) continue;
        std::vector<WCHAR> fieldWide;
        std::string fieldLocal;
        const bool text = std::none_of(name.begin(), name.end(), IsControl) &&
                          Wide(name.c_str(), CP_UTF8, MB_ERR_INVALID_CHARS, fieldWide) && Whole(fieldWide, fieldLocal);
        // The field agrees with the header, so the reading stays Text. Both vectors end with the
        // terminator, so equality compares whole names.
        if (text && reading == NameReading::Text && fieldWide == wide) continue;
        // Where the header's code page is a guess, the field names the entry in its place if
        // both have one form: the peers then differ in the characters of another code page alone.
        if (text && !utf8 && SameForm(bytes, name)) {
            // This can also promote a NoCharset header to Text. For example, "caf\x82.txt" with a
            // field holding "café.txt" adopts the field's name.
            reading = NameReading::Text;
            localName = fieldLocal;
            wide = fieldWide;
            continue;
        }
        // A header's name in no code page stays so; a name of one that the field contradicts is
        // read two ways.
        if (reading == NameReading::Text) reading = NameReading::Ambiguous;
    }
    // For Unusable and NoCharset readings, the raw header bytes are handed back so callers can
    // show or escape them.
    if (reading != NameReading::Text && reading != NameReading::Ambiguous) localName = bytes;
    return reading;
}

namespace {

// Whether unzip names an entry by its header's name through its OEM table: no Unicode Path field
// names it (or bit 11 keeps it from taking one), and under bit 11 no field of any kind stands there.
bool UnzipTableName(std::uint16_t versionMadeBy, std::uint32_t externalAttributes, bool utf8, UnicodeField field) {
    // Without bit 11, a valid field takes the place of the header's name, so no table is applied.
    if (field == UnicodeField::Names && !utf8) return false;
    // Under bit 11, any Unicode Path field, even one passed by, keeps unzip from applying the
    // table.
    return UnzipReadsOem(versionMadeBy, externalAttributes) && !(utf8 && field != UnicodeField::None);
}

}  // namespace

// Without bit 11, each byte is widened through code page 437, terminated, and encoded as UTF-8. If
// that encoding fails, the original bytes are returned.
std::string PythonName(const std::string& bytes, bool utf8) {
    if (utf8) return bytes;
    std::vector<WCHAR> wide;
    for (const char c : bytes) wide.push_back(static_cast<WCHAR>(Cp437Character(static_cast<unsigned char>(c))));
    wide.push_back(0);
    std::string name;
    return Narrow(wide, CP_UTF8, name, nullptr) ? name : bytes;
}

std::string UnzipName(const std::string& bytes, std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                      bool utf8, UnicodeField field, const std::string& fieldName) {
    std::string name;
    // unzip's name comes from one of three sources: the valid field's UTF-8 name, the header's
    // bytes through the OEM table (bytes mapped to 0 dropped), or the bytes kept as they are
    // without 0xFF. Control characters are then removed from every source.
    if (field == UnicodeField::Names && !utf8) {
        name = fieldName;
    } else if (UnzipTableName(versionMadeBy, externalAttributes, utf8, field)) {
        for (const char c : bytes) {
            const unsigned char mapped = UnzipOemByte(static_cast<unsigned char>(c));
            if (mapped != 0) name += static_cast<char>(mapped);
        }
    } else {
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) != 0xFF) name += c;
    }
    name.erase(std::remove_if(name.begin(), name.end(), IsControl), name.end());
    // unzip takes a backslash for a separator in a name of MS-DOS that holds no '/', whichever
    // of the above it comes from (python3's zipfile never does).
    if (versionMadeBy >> 8 == kHostFat && name.find('/') == std::string::npos)
        std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool UnzipReadsHeadersApart(const std::string& bytes, std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                            bool utf8, UnicodeField field) {
    // Needs one of the three listed MS-DOS versions whose central name unzip maps through the
    // table, and at least one byte above 0x7F. An ASCII name reads the same both ways.
    return UnixFatVersion(versionMadeBy) && UnzipTableName(versionMadeBy, externalAttributes, utf8, field) &&
           !IsAscii(bytes);
}

bool UnzipDropsVersion(const std::string& unzipName) {
    // Folder names and empty names never lose a version.
    if (unzipName.empty() || unzipName.back() == '/') return false;
    const size_t semicolon = unzipName.rfind(';');
    // The ';' must be in the last part. For example, "a;1/b" gives false because a '/' follows the
    // ';'.
    if (semicolon == std::string::npos || unzipName.find('/', semicolon) != std::string::npos) return false;
    // The digits may be none. For example, "doc.txt;1" and "doc.txt;" give true, and "doc.txt;1a"
    // gives false.
    return std::all_of(unzipName.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, unzipName.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace zip
}  // namespace ostrel
