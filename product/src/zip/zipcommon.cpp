#include "zip/zipcommon.h"

#include <QCoreApplication>

#include "win32/win32.h"

namespace ostrel {
namespace zip {

namespace {

const char* SourceText(ZipFault fault) {
    switch (fault) {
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
    case ZipFault::ArchiveBomb:
        return QT_TRANSLATE_NOOP("QObject",
                                 "The archive \"%1\" unpacks to far more data than its size allows (a ZIP bomb)");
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
    case ZipFault::CreateFolder:
        return QT_TRANSLATE_NOOP("QObject", "Cannot create the folder \"%1\"");
    case ZipFault::WriteFile:
        return QT_TRANSLATE_NOOP("QObject", "Cannot write the file \"%1\"");
    }
    return "";
}

}  // namespace

QString FaultText(ZipFault fault, const QString& arg1, const QString& arg2) {
    QString text = QCoreApplication::translate("QObject", SourceText(fault));
    if (text.contains(QLatin1String("%2"))) return text.arg(arg1, arg2);
    if (text.contains(QLatin1String("%1"))) return text.arg(arg1);
    return text;
}

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<int>(text.size())); }

std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool PathParts(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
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

bool Recode(const char* text, UINT from, UINT to, std::string& out) {
    const int wideLength = MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) return false;
    std::vector<WCHAR> wide(static_cast<size_t>(wideLength));
    if (MultiByteToWideChar(from, 0, text, -1, wide.data(), wideLength) <= 0) return false;
    const int length = WideCharToMultiByte(to, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    std::vector<char> bytes(static_cast<size_t>(length));
    if (WideCharToMultiByte(to, 0, wide.data(), -1, bytes.data(), length, nullptr, nullptr) <= 0) return false;
    out.assign(bytes.data());
    return true;
}

}  // namespace zip
}  // namespace ostrel
