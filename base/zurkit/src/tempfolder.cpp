// Temporary folders: created on construction, removed with their contents on destruction.
//
// A new folder is made by mkdtemp: its name cannot be guessed in advance, it is created
// exclusively (nobody can have placed a folder or link of that name before us) and with mode
// 0700, so other users can neither read nor plant files in it.
#include <zurkit/path.h>

#include <win32/win32.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kUniqueTemplate[] = "dlvXXXXXX";

}  // namespace

namespace ZUR {

TEMPFOLDER::TEMPFOLDER(bool remove) : m_remove(remove) {
    MakeUnique(FILENAME(FILENAME::kTempFolder).c_str());
}

TEMPFOLDER::TEMPFOLDER(const char* path) : m_remove(path == nullptr) {
    if (path == nullptr) {
        MakeUnique(FILENAME(FILENAME::kTempFolder).c_str());
    } else {
        m_path = path;
        Trim();
        Create();
    }
}

TEMPFOLDER::TEMPFOLDER(const char* path, bool remove) : m_remove(remove) {
    m_path = path != nullptr ? path : "";
    Trim();
    Create();
}

TEMPFOLDER::~TEMPFOLDER() {
    if (m_remove && !m_path.empty())
        Remove(true);
}

void TEMPFOLDER::MakeUnique(const char* base) {
    if (base != nullptr)
        m_path = base;
    std::string pattern = m_path;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += kUniqueTemplate;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Without a folder of our own the path stays empty, so that nothing is removed later.
    if (mkdtemp(name.data()) == nullptr)
        m_path.clear();
    else
        m_path = name.data();
}

}  // namespace ZUR
