// Path values, wildcard matching and masks of the base library.
#include <zurkit/path.h>

#include <win32/win32.h>

#include <cctype>
#include <cstring>
#include <random>

namespace {

// '/' is the only separator: a backslash is a character of a name.
const char kSeparators[] = "/";

bool IsSeparator(char c) { return c == '/'; }

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of(kSeparators);
}

// Start of the name part: after the last separator.
size_t NameStart(const std::string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::string::npos ? 0 : sep + 1;
}

// The dot that starts the extension of the name part, or npos: a dot in a folder name is no
// extension.
size_t ExtensionDot(const std::string& path) {
    // A dot before the name part belongs to a folder: in "a.b/c" the dot sits at 1, before
    // NameStart 4, so there is no extension. In "d/f.tar.gz" the last dot is used.
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < NameStart(path))
        return std::string::npos;
    return dot;
}

// out must hold the copied part and its terminator. A from at or past the end gives an empty text.
char* CopyOut(char* out, const std::string& text, size_t from, size_t count) {
    const std::string part = from < text.size() ? text.substr(from, count) : std::string();
    std::memcpy(out, part.c_str(), part.size() + 1);
    return out;
}

// Eight and three characters drawn from the operating system's random source.
std::string RandomName() {
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device source;
    std::uniform_int_distribution<int> pick(0, 35);
    std::string name;
    // Twelve characters with a dot at index 8 give eight characters, a dot and three characters,
    // for example "k3x9a0qz.7bm".
    for (int i = 0; i < 12; ++i)
        name += i == 8 ? '.' : kChars[pick(source)];
    return name;
}

int Fold(char c, int flags) {
    const int u = static_cast<unsigned char>(c);
    return (flags & ZUR::kMatchNoCase) && std::isupper(u) ? std::tolower(u) : u;
}

// In path mode a separator in the pattern matches only a separator, and no other pattern character
// ever matches one.
bool CharsMatch(char patternChar, char textChar, int flags) {
    if ((flags & ZUR::kMatchPath) && IsSeparator(patternChar))
        return IsSeparator(textChar);
    if ((flags & ZUR::kMatchPath) && IsSeparator(textChar))
        return false;
    return Fold(patternChar, flags) == Fold(textChar, flags);
}

// Returns 0 on a match and 1 otherwise. start is the beginning of the whole text, so leadingPeriod
// can tell a period at the start, or right after a separator, from one inside a name.
int Match(const char* p, const char* start, const char* t, int flags) {
    const bool path = (flags & ZUR::kMatchPath) != 0;
    const auto leadingPeriod = [&](const char* at) {
        return (flags & ZUR::kMatchPeriod) && *at == '.' &&
               (at == start || (path && IsSeparator(at[-1])));
    };
    const auto takesOne = [&](const char* at) { return *at != '\0' && !(path && IsSeparator(*at)); };

    while (*p != '\0') {
        const char c = *p++;
        if (c == '?') {
            if (!takesOne(t) || leadingPeriod(t))
                return 1;
            ++t;
        } else if (c == '*') {
            if (leadingPeriod(t))
                return 1;
            // Runs of '*' and '?' collapse into one star, and each '?' in the run still takes
            // exactly one character.
            for (; *p == '*' || *p == '?'; ++p) {
                if (*p == '?') {
                    if (!takesOne(t))
                        return 1;
                    ++t;
                }
            }
            // A trailing star takes the rest of the text, except in path mode when the rest still
            // holds a separator.
            if (*p == '\0')
                return path && std::strpbrk(t, kSeparators) != nullptr ? 1 : 0;
            // Every place where the next pattern character occurs may end the run; a run never
            // crosses a separator in path mode.
            for (const char* s = t; *s != '\0'; ++s) {
                // For "*.txt" against "a.txt", '.' is found at index 1, and the recursive call
                // matches ".txt" against ".txt". The recursive call drops kMatchPeriod, so the
                // leading-period rule is applied only up to the star.
                if (CharsMatch(*p, *s, flags) &&
                    Match(p, start, s, flags & ~ZUR::kMatchPeriod) == 0)
                    return 0;
                if (path && IsSeparator(*s))
                    break;
            }
            return 1;
        } else {
            if (*t == '\0' || !CharsMatch(c, *t, flags))
                return 1;
            ++t;
        }
    }
    // The pattern is used up, so this is a match only if the text is used up too.
    return *t == '\0' ? 0 : 1;
}

}  // namespace

namespace ZUR {

// ---------------------------------------------------------------------------------------------
// FILENAME

FILENAME::FILENAME() = default;

// A null path becomes empty, and surrounding white space is trimmed.
FILENAME::FILENAME(const char* path) : m_path(path != nullptr ? path : "") {
    Trim();
}

FILENAME::FILENAME(const CZURString& path)
    : m_path(static_cast<const char*>(path), static_cast<size_t>(path.GetLength())) {
    Trim();
}

// kTempFolder falls back to "." when GetTempPathA fails or its result does not fit the array. Any
// other kind besides kRandomName leaves the path empty.
FILENAME::FILENAME(int kind) {
    if (kind == kTempFolder) {
        char buf[MAX_PATH + 1] = {0};
        const DWORD n = GetTempPathA(sizeof buf, buf);
        m_path = n > 0 && n < sizeof buf ? buf : ".";
    } else if (kind == kRandomName) {
        m_path = RandomName();
    }
}

FILENAME::FILENAME(const char* folder, const char* name) : m_path(folder != nullptr ? folder : "") {
    Append(name);
}

FILENAME::FILENAME(const char* folder, const char* name, const char* ext)
    : m_path(folder != nullptr ? folder : "") {
    Append(name);
    // The dot is added even for a null ext: folder "a", name "b" and a null ext give "a/b.".
    m_path += '.';
    if (ext != nullptr)
        m_path += ext;
    Trim();
}

FILENAME::FILENAME(const FILENAME& folder, const FILENAME& name) : m_path(folder.m_path) {
    Append(name);
}

FILENAME::FILENAME(const FILENAME& folder, const char* name) : m_path(folder.m_path) {
    Append(name);
}

FILENAME::~FILENAME() = default;

FILENAME& FILENAME::operator=(const char* path) {
    m_path = path != nullptr ? path : "";
    return *this;
}

bool FILENAME::Exists() const {
    return FileExists(m_path.c_str());
}

void FILENAME::Trim() {
    size_t first = 0;
    while (first < m_path.size() && IsSpace(m_path[first]))
        ++first;
    size_t last = m_path.size();
    while (last > first && IsSpace(m_path[last - 1]))
        --last;
    if (first != 0 || last != m_path.size())
        m_path = m_path.substr(first, last - first);
}

// Exactly one separator joins the two parts, and one leading separator of name is dropped, so
// "dir/" plus "/x" gives "dir/x". A null name only trims.
void FILENAME::Append(const char* name) {
    if (name != nullptr) {
        if (!m_path.empty() && !IsSeparator(m_path.back()))
            m_path += '/';
        if (IsSeparator(*name))
            ++name;
        m_path += name;
    }
    Trim();
}

void FILENAME::Append(const FILENAME& name) {
    Append(name.c_str());
}

char* FILENAME::GetName(char* out) const {
    return CopyOut(out, m_path, NameStart(m_path), std::string::npos);
}

FILENAME FILENAME::GetName() const {
    FILENAME name;
    name.m_path = m_path.substr(NameStart(m_path));
    return name;
}

char* FILENAME::GetFolder(char* out) const {
    const FILENAME folder = GetFolder();
    std::memcpy(out, folder.c_str(), folder.m_path.size() + 1);
    return out;
}

FILENAME FILENAME::GetFolder() const {
    FILENAME folder;
    const size_t sep = LastSeparator(m_path);
    // "x" has no folder and gives an empty one; "a/b/c" gives "a/b".
    if (sep == std::string::npos)
        return folder;
    // The folder of a name right under the root is the root itself.
    folder.m_path = m_path.substr(0, sep == 0 ? 1 : sep);
    return folder;
}

char* FILENAME::GetTitle(char* out) const {
    const size_t start = NameStart(m_path);
    const size_t dot = ExtensionDot(m_path);
    // For "d/f.tar.gz" the title is "f.tar", everything between the last separator and the last
    // dot.
    return CopyOut(out, m_path, start, dot == std::string::npos ? std::string::npos : dot - start);
}

char* FILENAME::GetExtension(char* out) const {
    const size_t dot = ExtensionDot(m_path);
    if (dot == std::string::npos) {
        *out = '\0';
        return out;
    }
    return CopyOut(out, m_path, dot + 1, std::string::npos);
}

char* FILENAME::GetNameAndExt(char* name, char* ext) const {
    _splitpath(m_path.c_str(), nullptr, nullptr, name, ext);
    // Returns null when _splitpath leaves no name part, or when name is null.
    return name != nullptr && *name != '\0' ? name : nullptr;
}

FILENAME FILENAME::InsertBeforeExtension(const char* s) const {
    FILENAME result;
    result.m_path = m_path;
    const size_t dot = ExtensionDot(m_path);
    result.m_path.insert(dot == std::string::npos ? m_path.size() : dot, s != nullptr ? s : "");
    result.Trim();
    return result;
}

FILENAME FILENAME::InsertNumberBeforeExtension(unsigned long n, int radix) const {
    // Digits go before the extension dot: "log.txt" with 255 in radix 16 gives "logff.txt".
    if (radix < 2 || radix > 36)
        radix = 10;
    char digits[72] = {0};
    _ui64toa(n, digits, radix);
    return InsertBeforeExtension(digits);
}

// A quoted name is read up to its closing quote and may hold spaces; otherwise one
// white-space-delimited word is read. Leading spaces are removed here because operator= does not
// trim.
std::istream& operator>>(std::istream& in, FILENAME& name) {
    name.Clear();
    in >> std::ws;
    if (!in || in.peek() == std::char_traits<char>::eof())
        return in;
    std::string text;
    if (in.peek() == '"') {
        in.get();
        std::getline(in, text, '"');
    } else {
        in >> text;
    }
    size_t first = 0;
    while (first < text.size() && IsSpace(text[first]))
        ++first;
    name = text.c_str() + first;
    return in;
}

std::ostream& operator<<(std::ostream& out, const FILENAME& name) {
    const char* path = name.c_str();
    // Names holding a space are written in quotes, so operator>> can read them back whole.
    if (std::strchr(path, ' ') != nullptr)
        return out << '"' << path << '"';
    return out << path;
}

// ---------------------------------------------------------------------------------------------
// FILEMASK, MatchPattern, RemoveFileOf

FILEMASK::FILEMASK(const char* path, uint32_t mask, bool recurse)
    : FILENAME(path), m_mask(mask), m_recurse(recurse) {}

// A mask that does not recurse adds kMatchPath, so '*' and '?' stay inside one folder.
// kMatchPeriod makes a leading dot match only a literal dot.
bool FILEMASK::Match(const FILENAME& name, bool caseSensitive) const {
    int flags = kMatchPeriod;
    if (!m_recurse)
        flags |= kMatchPath;
    if (!caseSensitive)
        flags |= kMatchNoCase;
    return MatchPattern(c_str(), name.c_str(), flags) == 0;
}

int MatchPattern(const char* pattern, const char* text, int flags) {
    // A null pattern or text counts as no match.
    if (pattern == nullptr || text == nullptr)
        return 1;
    return Match(pattern, text, text, flags);
}

void RemoveFileOf(const FILENAME& path) {
    XZURFile error(true);
    FileDelete(path.c_str(), error);
}

}  // namespace ZUR
