#include "zip/zipreadings.h"

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "zip/zipcommon.h"

namespace ostrel {
namespace zip {

namespace {

constexpr unsigned kUnicodePathTag = 0x7075;

// The characters of the bytes 0x80-0xFF in a code page.
using HighHalf = std::array<char32_t, 128>;

HighHalf FromCodec(const char* name) {
    HighHalf half{};
    QTextCodec* codec = QTextCodec::codecForName(name);
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        const QString text = codec != nullptr ? codec->toUnicode(&byte, 1) : QString();
        half[b - 0x80] = text.size() == 1 ? text.at(0).unicode() : 0xFFFD;
    }
    return half;
}

// The code pages readers take a name in when it is not marked UTF-8: 437 (python3's zipfile, and
// the format's own), 850 and 866 (the OEM pages of Western and Russian MS-DOS and Windows), 1252
// (their ANSI page) and ISO 8859-1.
const std::vector<HighHalf>& CodePages() {
    static const std::vector<HighHalf> pages = [] {
        HighHalf cp437{}, latin1{};
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            cp437[b - 0x80] = Cp437Character(static_cast<unsigned char>(b));
            latin1[b - 0x80] = b;
        }
        return std::vector<HighHalf>{cp437, FromCodec("IBM 850"), FromCodec("IBM 866"), FromCodec("windows-1252"),
                                     latin1};
    }();
    return pages;
}

std::string Decoded(const std::string& bytes, const HighHalf& page) {
    std::u32string text;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        text += b < 0x80 ? b : page[b - 0x80];
    }
    const QByteArray utf8 = QString::fromUcs4(text.data(), static_cast<int>(text.size())).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Whether the bytes are UTF-8: each sequence of the shortest form, no surrogate, nothing past
// U+10FFFF.
bool IsUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                                    : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        char32_t c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// The bytes without those of `left` (bytes the reader leaves out of a name).
std::string Without(const std::string& bytes, bool (*left)(unsigned char)) {
    std::string kept;
    for (const char c : bytes)
        if (!left(static_cast<unsigned char>(c))) kept += c;
    return kept;
}

bool ControlByte(unsigned char b) { return b < 0x20 || b == 0x7F; }
bool FfByte(unsigned char b) { return b == 0xFF; }
bool OemDropped(unsigned char b) { return b >= 0x80 && UnzipOemByte(b) == 0; }

// The names that readers may make of a header's bytes, as byte strings.
void NamesOfBytes(const std::string& bytes, std::vector<std::string>& names) {
    std::vector<std::string> variants{bytes};
    for (const auto left : {ControlByte, FfByte, OemDropped}) {
        const std::size_t count = variants.size();
        for (std::size_t i = 0; i < count; ++i) {
            std::string kept = Without(variants[i], left);
            if (kept != variants[i]) variants.push_back(std::move(kept));
        }
    }
    for (const std::string& variant : variants) {
        names.push_back(variant);
        if (IsAscii(variant)) continue;
        for (const HighHalf& page : CodePages()) names.push_back(Decoded(variant, page));
        // unzip's OEM table writes bytes of ISO 8859-1, and nothing for some.
        std::string oem;
        for (const char c : variant) {
            const unsigned char mapped = UnzipOemByte(static_cast<unsigned char>(c));
            if (mapped != 0) oem += static_cast<char>(mapped);
        }
        names.push_back(oem);
    }
}

// The names of the Unicode Path fields of an extra field, whatever their version or checksum.
void NamesOfFields(const unsigned char* extra, std::size_t size, std::vector<std::string>& names) {
    for (std::size_t at = 0; extra != nullptr && at + 4 <= size;) {
        const unsigned tag = static_cast<unsigned>(LittleEndian(extra + at, 2));
        const std::size_t length = LittleEndian(extra + at + 2, 2);
        if (at + 4 + length > size) break;
        const unsigned char* data = extra + at + 4;
        at += 4 + length;
        if (tag != kUnicodePathTag || length < 5) continue;
        const std::string name(reinterpret_cast<const char*>(data + 5), length - 5);
        names.push_back(name);
        names.push_back(Without(name, ControlByte));
    }
}

std::string Folded(const std::string& name) {
    if (IsAscii(name) || !IsUtf8(name)) {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    const QString text = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    const QByteArray folded = text.toCaseFolded().normalized(QString::NormalizationForm_C).toUtf8();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

// The parts without the dots and blanks that Windows drops from the end of a name, and without
// the parts left empty; false when none is left.
bool TrimmedForWindows(std::vector<std::string>& parts) {
    for (std::string& part : parts)
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    return !parts.empty();
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The paths made of a name's parts: as they are, and with and without the VMS version at the end
// of a file's name and the dots and blanks Windows drops.
void Shapes(const std::vector<std::string>& parts, bool folder, std::vector<std::string>& paths) {
    const auto add = [folder, &paths](const std::vector<std::string>& shaped) {
        paths.push_back(JoinParts(shaped) + (folder ? "/" : ""));
        const std::string& last = shaped.back();
        const std::size_t semicolon = last.rfind(';');
        if (folder || semicolon == std::string::npos || semicolon == 0 ||
            !std::all_of(last.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, last.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return;
        std::vector<std::string> cut = shaped;
        cut.back().erase(semicolon);
        paths.push_back(JoinParts(cut));
    };
    add(parts);
    const auto trailing = [](const std::string& part) { return part.back() == '.' || part.back() == ' '; };
    if (std::none_of(parts.begin(), parts.end(), trailing)) return;
    std::vector<std::string> trimmed = parts;
    if (TrimmedForWindows(trimmed)) add(trimmed);
}

// The paths a reader may make of one name: its parts between '/', or between '/' and '\' too,
// sanitized as readers sanitize them: without the empty, "." and ".." parts and a drive letter that
// opens the name, or with each ".." taking the part before it away, as a reader that resolves it.
void PathsOfName(const std::string& name, std::vector<std::string>& paths) {
    const bool backslashes = name.find('\\') != std::string::npos;
    for (const char* separators : {"/", "/\\"}) {
        if (separators[1] != '\0' && !backslashes) continue;
        const bool folder = !name.empty() && std::string(separators).find(name.back()) != std::string::npos;
        std::vector<std::string> parts, resolved;
        for (std::size_t start = 0; start <= name.size();) {
            std::size_t end = name.find_first_of(separators, start);
            if (end == std::string::npos) end = name.size();
            std::string part = name.substr(start, end - start);
            if (start == 0 && part.size() >= 2 && part[1] == ':' && IsDriveLetter(part[0])) part.erase(0, 2);
            if (part == ".." && !resolved.empty()) resolved.pop_back();
            if (!part.empty() && part != "." && part != "..") {
                parts.push_back(part);
                resolved.push_back(std::move(part));
            }
            start = end + 1;
        }
        if (!parts.empty()) Shapes(parts, folder, paths);
        if (!resolved.empty() && resolved != parts) Shapes(resolved, folder, paths);
    }
}

void Sorted(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::uint64_t Fnv1a(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::vector<std::string> NameReadings::Readings(const std::string& bytes, const unsigned char* extra,
                                                std::size_t extraSize, const std::vector<const std::string*>& names) {
    std::vector<std::string> texts;
    NamesOfBytes(bytes, texts);
    NamesOfFields(extra, extraSize, texts);
    for (const std::string* name : names)
        if (name != nullptr) texts.push_back(*name);
    Sorted(texts);
    // Folding changes no separator, dot, blank, ';' or digit: the texts are folded before they
    // are taken apart.
    for (std::string& text : texts) text = Folded(text);
    Sorted(texts);
    std::vector<std::string> paths;
    for (const std::string& text : texts) PathsOfName(text, paths);
    Sorted(paths);
    return paths;
}

void NameReadings::Add(std::size_t index, const std::string& bytes, const unsigned char* extra, std::size_t extraSize,
                       const std::string* ours, const std::vector<const std::string*>& names) {
    const std::size_t first = m_keys.size();
    const auto key = [this, index](std::string_view text, Kind kind) {
        m_keys.push_back(Key{std::hash<std::string_view>{}(text), Fnv1a(text), static_cast<std::uint32_t>(index), kind});
    };
    // The file ours writes, in a folder that may take names of other cases or endings for one.
    std::vector<std::string> flat{FlatName(ours != nullptr ? *ours : std::string())};
    if (ours != nullptr && !IsFolderName(*ours) && !flat.front().empty()) {
        key(Folded(flat.front()), OursName);
        if (TrimmedForWindows(flat)) key(Folded(flat.front()), OursName);
    }
    std::vector<const std::string*> all = names;
    all.push_back(ours);
    for (const std::string& path : Readings(bytes, extra, extraSize, all)) {
        const std::string_view whole(path);
        const bool folder = IsFolderName(path);
        const std::size_t end = folder ? path.size() - 1 : path.size();
        for (std::size_t slash = path.find('/'); slash < end; slash = path.find('/', slash + 1))
            key(whole.substr(0, slash), Folder);
        key(whole.substr(0, end), folder ? Folder : FilePath);
    }
    // Each key of the entry once.
    const auto order = [](const Key& a, const Key& b) {
        return std::tie(a.hash1, a.hash2, a.kind) < std::tie(b.hash1, b.hash2, b.kind);
    };
    const auto same = [](const Key& a, const Key& b) {
        return a.hash1 == b.hash1 && a.hash2 == b.hash2 && a.kind == b.kind;
    };
    const auto begin = m_keys.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, m_keys.end(), order);
    m_keys.erase(std::unique(begin, m_keys.end(), same), m_keys.end());
}

bool NameReadings::Meet(const std::function<bool(std::size_t, std::size_t)>& sameFile, std::size_t& first,
                        std::size_t& second) {
    const auto order = [](const Key& a, const Key& b) {
        return std::tie(a.hash1, a.hash2, a.kind, a.entry) < std::tie(b.hash1, b.hash2, b.kind, b.entry);
    };
    std::sort(m_keys.begin(), m_keys.end(), order);
    const auto found = [&first, &second](std::size_t a, std::size_t b) {
        first = std::min(a, b);
        second = std::max(a, b);
        return true;
    };
    for (std::size_t start = 0; start < m_keys.size();) {
        std::size_t end = start + 1;
        while (end < m_keys.size() && m_keys[end].hash1 == m_keys[start].hash1 &&
               m_keys[end].hash2 == m_keys[start].hash2)
            ++end;
        // In a group, the kinds in order: ours's file names, file paths, folders; each entry once a
        // kind.
        std::size_t names = start, paths = start;
        while (paths < end && m_keys[paths].kind == OursName) ++paths;
        std::size_t folders = paths;
        while (folders < end && m_keys[folders].kind == FilePath) ++folders;
        // Two files of one name that the caller's own reading does not unpack to one file (an
        // equivalence: one of them differs from the first where any two differ).
        for (const auto& kind : {std::make_pair(names, paths), std::make_pair(paths, folders)})
            for (std::size_t i = kind.first + 1; i < kind.second; ++i)
                if (!sameFile(m_keys[kind.first].entry, m_keys[i].entry))
                    return found(m_keys[kind.first].entry, m_keys[i].entry);
        // A file's path that is a folder of another entry.
        for (std::size_t i = paths; i < folders; ++i)
            for (std::size_t j = folders; j < end; ++j)
                if (m_keys[i].entry != m_keys[j].entry) return found(m_keys[i].entry, m_keys[j].entry);
        start = end;
    }
    return false;
}

}  // namespace zip
}  // namespace ostrel
