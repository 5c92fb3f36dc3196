// Paths, folders and temporary folders of the base library: path values with their parts,
// folders that create their chain and remove themselves with their contents, temporary folders,
// a depth-first folder walker, lists of paths and wildcard matching.
//
// '/' is the only separator: it splits and joins paths. A backslash is a character of a name like
// any other (docs\plan.txt is one name, not plan.txt in docs).
#pragma once

#include <win32/types.h>
#include <zurkit/file.h>
#include <zurkit/string.h>

#include <cstdint>
#include <deque>
#include <istream>
#include <list>
#include <ostream>
#include <string>

namespace ZUR {

// A path held in a standard string.
class FILENAME {
public:
    // Kinds of the FILENAME(int) constructor.
    enum { kTempFolder = 1, kRandomName = 2 };

    FILENAME();
    // Trimmed; NULL gives the empty path.
    FILENAME(const char* path);
    FILENAME(const CZURString& path);
    // kind 1: the user's temporary folder ("." when unknown); kind 2: a random 8.3 name;
    // any other kind: empty.
    explicit FILENAME(int kind);
    FILENAME(const char* folder, const char* name);
    // folder, name, '.', ext (the dot is added even for a NULL ext).
    FILENAME(const char* folder, const char* name, const char* ext);
    FILENAME(const FILENAME& folder, const FILENAME& name);
    FILENAME(const FILENAME& folder, const char* name);
    FILENAME(const FILENAME&) = default;
    FILENAME& operator=(const FILENAME&) = default;
    virtual ~FILENAME();

    // Replaces the path as it stands, without trimming.
    FILENAME& operator=(const char* path);

    void Clear() { m_path.clear(); }
    const char* c_str() const { return m_path.c_str(); }
    CZURString GetString() const { return CZURString(m_path.c_str(), static_cast<int>(m_path.size())); }
    bool IsEmpty() const { return m_path.empty(); }
    bool Exists() const;

    bool operator==(const FILENAME& other) const { return m_path == other.m_path; }
    bool operator<(const FILENAME& other) const { return m_path < other.m_path; }

    // Removes leading and trailing white space.
    void Trim();
    // Adds a separator when needed, then the name without one leading separator.
    void Append(const char* name);
    void Append(const FILENAME& name);

    // The caller's array must hold the result (at most the length of the path plus one).
    // The part after the last separator.
    char* GetName(char* out) const;
    FILENAME GetName() const;
    // The part before the last separator; "/" for a path whose only separator is the first
    // character; empty when there is no separator.
    char* GetFolder(char* out) const;
    FILENAME GetFolder() const;
    // The name without its extension.
    char* GetTitle(char* out) const;
    // The part after the last '.' of the name (without the dot); empty when the name has none.
    char* GetExtension(char* out) const;
    // Name and extension (with its dot) as _splitpath splits them; NULL when the name is empty.
    char* GetNameAndExt(char* name, char* ext) const;

    // New path with s inserted before the extension's dot, or at the end.
    FILENAME InsertBeforeExtension(const char* s) const;
    FILENAME InsertNumberBeforeExtension(unsigned long n, int radix) const;

protected:
    std::string m_path;
};

// A path read from a stream: one word, or a text between double-quote characters.
std::istream& operator>>(std::istream& in, FILENAME& name);
// Written in double-quote characters when it holds a space.
std::ostream& operator<<(std::ostream& out, const FILENAME& name);

// A folder path.
class FOLDER : public FILENAME {
public:
    using FILENAME::FILENAME;
    FOLDER() = default;
    FOLDER(const FILENAME& path) : FILENAME(path) {}

    // Creates every missing folder along the path.
    bool Create() const;
    // Removes the folder, with its contents when asked; true when the folder itself is gone.
    // Symbolic links inside are removed themselves, never followed.
    bool Remove(bool withContents) const;
};

// A folder that exists from its construction and, with the remove flag set, is removed with
// its contents when the object ends. A new unique folder is created exclusively (mode 0700)
// under an unpredictable name.
class TEMPFOLDER : public FOLDER {
public:
    // A new unique folder in the user's temporary folder.
    explicit TEMPFOLDER(bool remove);
    // path given: that folder, kept at the end; NULL: a new unique folder, removed at the end.
    explicit TEMPFOLDER(const char* path);
    // The path (trimmed), created when missing.
    TEMPFOLDER(const char* path, bool remove);
    ~TEMPFOLDER() override;

    TEMPFOLDER(const TEMPFOLDER&) = delete;
    TEMPFOLDER& operator=(const TEMPFOLDER&) = delete;

    // Creates a new unique folder in base (NULL: in the current path) and takes its path; the
    // path is empty when that fails.
    void MakeUnique(const char* base);

private:
    bool m_remove;
};

// Attribute bits of the entries a walk yields.
enum : uint32_t {
    kAttribReadOnly = 0x01,
    kAttribHidden = 0x02,
    kAttribSystem = 0x04,
    kAttribFolder = 0x10,
    kAttribArchive = 0x20,
    kAttribAll = 0x37,
};

// What to look for: a folder joined with a name pattern, a recurse flag and an attribute mask.
class FILEMASK : public FILENAME {
public:
    FILEMASK(const char* path, uint32_t mask = kAttribAll, bool recurse = false);

    uint32_t GetMask() const { return m_mask; }
    bool GetRecurse() const { return m_recurse; }

    // MatchPattern of the mask's path against name: path mode when not recursive, period mode.
    bool Match(const FILENAME& name, bool caseSensitive) const;
    bool Match(const FILENAME& name) const { return Match(name, false); }

private:
    uint32_t m_mask;
    bool m_recurse;
};

// One entry found by a walk.
struct FILEINFO {
    FILENAME path;            // full path
    uint32_t attributes = 0;  // kAttrib* bits
    int64_t writeTime = 0;    // seconds since 1970, UTC
    int64_t createTime = 0;
    int64_t accessTime = 0;
    uint32_t size = 0;        // low 32 bits of the size
    uint32_t sizeHigh = 0;    // high 32 bits of the size
};

// Depth-first walk over the entries that match a name pattern. With recursion a folder whose
// search finds something is entered, not yielded. Symbolic links are never entered.
class FILEFINDER {
public:
    FILEFINDER(const char* path, unsigned mask, bool recurse);
    explicit FILEFINDER(const FILEMASK& mask);
    ~FILEFINDER();

    FILEFINDER(const FILEFINDER&) = delete;
    FILEFINDER& operator=(const FILEFINDER&) = delete;

    // Fills out from the current entry and moves on; false when the walk is over.
    bool GetNext(FILEINFO& out);
    bool GetNext(FILENAME& out, bool fullPath);

private:
    struct Search;

    void Start(const char* path);
    bool OpenFolder(const FILENAME& folder);
    void MoveNext();
    void Settle();

    std::string m_pattern;
    bool m_recurse;
    uint32_t m_mask;
    bool m_valid;
    std::deque<Search*> m_searches;
};

// A list of paths filled from patterns, kept sorted and without duplicates.
class FILELIST : public std::list<FILENAME> {
public:
    // Appends every entry the walk yields; returns how much the list grew.
    unsigned Add(const char* path, unsigned mask, bool recurse);
    unsigned Add(const FILEMASK& mask);
};

// Flags of MatchPattern.
enum : int {
    kMatchPath = 1,     // a separator is matched only by a separator
    kMatchPeriod = 4,   // a leading '.' is matched only by a '.'
    kMatchNoCase = 16,  // capitals compare as small letters
};

// Wildcard match with '*' and '?': 0 for a match, 1 for none.
int MatchPattern(const char* pattern, const char* text, int flags);

// FileDelete of the path with a raising error object: a failure raises XZURFile.
void RemoveFileOf(const FILENAME& path);

}  // namespace ZUR
