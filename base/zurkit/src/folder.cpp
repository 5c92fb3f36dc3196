// Folders of the base library: creating a chain of folders, removing a folder with its
// contents, the depth-first folder walker and lists of paths.
#include <zurkit/path.h>

#include <win32/win32.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// '/' is the only separator: a backslash is a character of a name.
bool IsSeparator(char c) { return c == '/'; }

// A trailing separator would make lstat follow a link.
std::string NativePath(const char* path) {
    std::string native(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

// A real folder, not a symbolic link to one.
bool IsRealFolder(const std::string& native) {
    struct stat st;
    return lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// folder + separator + name, kept as they are: names may begin or end with spaces.
ZUR::FILENAME Join(const ZUR::FILENAME& folder, const char* name) {
    std::string path = folder.c_str();
    if (!path.empty() && !IsSeparator(path.back()))
        path += '/';
    path += name;
    ZUR::FILENAME joined;
    joined = path.c_str();
    return joined;
}

int64_t UnixSeconds(const FILETIME& ft) {
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

}  // namespace

namespace ZUR {

// ---------------------------------------------------------------------------------------------
// FOLDER

bool FOLDER::Create() const {
    if (m_path.empty())
        return false;
    for (size_t i = 0; i <= m_path.size(); ++i) {
        if (i < m_path.size() && !IsSeparator(m_path[i]))
            continue;
        const std::string part = m_path.substr(0, i);
        // Nothing to create for the root, for a drive ("C:") or for a doubled separator.
        if (part.empty() || IsSeparator(part.back()) ||
            (part.size() == 2 && part[1] == ':'))
            continue;
        if (!FileExists(part.c_str()) && _mkdir(part.c_str()) != 0)
            return false;
    }
    return true;
}

bool FOLDER::Remove(bool withContents) const {
    if (m_path.empty())
        return false;
    const std::string native = NativePath(m_path.c_str());
    // A symbolic link is never walked through: its target is not ours to empty.
    if (withContents && IsRealFolder(native)) {
        FILEFINDER finder(Join(*this, "*").c_str(), kAttribAll | FILE_ATTRIBUTE_REPARSE_POINT,
                          false);
        FILEINFO entry;
        while (finder.GetNext(entry)) {
            const std::string path = NativePath(entry.path.c_str());
            if (IsRealFolder(path))
                FOLDER(entry.path).Remove(true);
            else
                unlink(path.c_str());  // a file, or a link itself
        }
    }
    return _rmdir(m_path.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------
// FILEFINDER

struct FILEFINDER::Search {
    WIN32_FIND_DATAA data;
    HANDLE handle;
    FILENAME folder;
};

FILEFINDER::FILEFINDER(const char* path, unsigned mask, bool recurse)
    : m_recurse(recurse), m_mask(mask), m_valid(false) {
    Start(path);
}

FILEFINDER::FILEFINDER(const FILEMASK& mask)
    : m_recurse(mask.GetRecurse()), m_mask(mask.GetMask()), m_valid(false) {
    Start(mask.c_str());
}

FILEFINDER::~FILEFINDER() {
    for (Search* search : m_searches) {
        FindClose(search->handle);
        delete search;
    }
}

void FILEFINDER::Start(const char* path) {
    FILENAME full;
    full = path;
    m_pattern = full.GetName().c_str();
    OpenFolder(full.GetFolder());
    Settle();
}

bool FILEFINDER::OpenFolder(const FILENAME& folder) {
    Search* search = new Search;
    search->folder = folder;
    search->handle = FindFirstFileA(Join(folder, m_pattern.c_str()).c_str(), &search->data);
    if (search->handle == INVALID_HANDLE_VALUE) {
        delete search;
        return false;
    }
    m_searches.push_back(search);
    m_valid = true;
    return true;
}

void FILEFINDER::MoveNext() {
    while (!m_searches.empty()) {
        Search* search = m_searches.back();
        if (FindNextFileA(search->handle, &search->data))
            return;
        FindClose(search->handle);
        delete search;
        m_searches.pop_back();
    }
    m_valid = false;
}

void FILEFINDER::Settle() {
    while (!m_searches.empty()) {
        Search* search = m_searches.back();
        const char* name = search->data.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            MoveNext();
            continue;
        }
        const DWORD attributes = search->data.dwFileAttributes;
        // Links never carry the folder bit, so a walk never follows one.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && m_recurse &&
            OpenFolder(Join(search->folder, name)))
            continue;
        if (attributes & m_mask) {
            m_valid = true;
            return;
        }
        MoveNext();
    }
    m_valid = false;
}

bool FILEFINDER::GetNext(FILEINFO& out) {
    if (!m_valid || m_searches.empty())
        return false;
    const Search* search = m_searches.back();
    const WIN32_FIND_DATAA& data = search->data;
    out.path = Join(search->folder, data.cFileName);
    out.attributes = data.dwFileAttributes;
    out.writeTime = UnixSeconds(data.ftLastWriteTime);
    out.createTime = UnixSeconds(data.ftCreationTime);
    out.accessTime = UnixSeconds(data.ftLastAccessTime);
    out.size = data.nFileSizeLow;
    out.sizeHigh = data.nFileSizeHigh;
    MoveNext();
    Settle();
    return true;
}

bool FILEFINDER::GetNext(FILENAME& out, bool fullPath) {
    if (!m_valid || m_searches.empty())
        return false;
    const Search* search = m_searches.back();
    if (fullPath)
        out = Join(search->folder, search->data.cFileName);
    else
        out = search->data.cFileName;
    MoveNext();
    Settle();
    return true;
}

// ---------------------------------------------------------------------------------------------
// FILELIST

unsigned FILELIST::Add(const char* path, unsigned mask, bool recurse) {
    const size_t before = size();
    FILEFINDER finder(path, mask, recurse);
    FILENAME entry;
    while (finder.GetNext(entry, true))
        push_back(entry);
    sort();
    unique();
    return size() > before ? static_cast<unsigned>(size() - before) : 0;
}

unsigned FILELIST::Add(const FILEMASK& mask) {
    const size_t before = size();
    FILEFINDER finder(mask);
    FILENAME entry;
    while (finder.GetNext(entry, true))
        push_back(entry);
    sort();
    unique();
    return size() > before ? static_cast<unsigned>(size() - before) : 0;
}

}  // namespace ZUR
