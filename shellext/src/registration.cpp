#include "registration.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commandrule.h"
#include "internal.h"
#include "ostrel/foldercheck.h"
#include "ostrel/shellcontract.h"
#include "shellcontroller.h"
#include "win32/errors.h"
#include "win32/fileapi.h"

extern char** environ;

namespace ostrel::shellext {
namespace {

const char* const kOurTypes[] = {kEncryptedType, kSignatureType, kDetachedType};
// The opener that registration writes has an ID of its own, so that the program's installed
// entry (ostrel.desktop) stays visible beside it and is never replaced by it.
const char kDesktopId[] = "ostrel-shell-open.desktop";
const char* const kServiceMenus[] = {"ostrel-shell.desktop", "ostrel-shell-extract.desktop",
                                     "ostrel-shell-decrypt.desktop", "ostrel-shell-settings.desktop"};
constexpr size_t kServiceMenuCount = sizeof kServiceMenus / sizeof kServiceMenus[0];
// The program's icon for the opener, copied from the templates under the opener's name (so the
// program's own installed "ostrel" icon is never replaced or removed), by pixel size.
const char* const kProgramIconSizes[] = {"16", "48"};
constexpr size_t kProgramIconCount = sizeof kProgramIconSizes / sizeof kProgramIconSizes[0];
const char kOpenerIcon[] = "ostrel-shell-open";
// Each command's picture in the menus, "ostrel-shell-<verb>", copied from the templates.
const char kCommandIconPrefix[] = "ostrel-shell-";
using contract::kCommandCount;
using contract::kCommands;

// Our types' pictures (a document with a lock, with a seal, with a seal beside a separate sheet),
// copied from the templates under these names; the program draws PNG renders of the same files.
const char* const kTypeIcons[] = {"ostrel-encrypted", "ostrel-signature-attached", "ostrel-signature-detached"};
constexpr size_t kTypeIconCount = sizeof kTypeIcons / sizeof kTypeIcons[0];
// The popup's picture in the file managers' menus: a seal on a sheet.
const char kIconMenu[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<path d=\"M2.5 1.5h7l3 3v10h-10z\" fill=\"#f4f6f8\" stroke=\"#44505c\"/>"
    "<circle cx=\"9.5\" cy=\"10.5\" r=\"3\" fill=\"#1f7a3d\"/></svg>\n";

std::string Utf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The data folder, made by no one here before its check (FoldersAreSafe).
std::string DataHome() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) return {};
    return base;
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

// Makes the missing folders of path; those it made are added to `made`.
bool MakeFolders(const std::string& path, std::vector<std::string>* made = nullptr) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0) {
            if (made) made->push_back(part);
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// Writes a whole file through a fresh temporary name in its folder, then renames it in place.
bool WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *content = text.str();
    return true;
}

// Runs a program found on PATH and waits for it; true when it ends with status 0, or when it is
// not installed and `optional` says that is no failure.
bool RunTool(const std::vector<std::string>& args, bool optional = false) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
        return optional && error == ENOENT;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when an argument of a desktop entry's Exec key must be quoted: empty, or holding one of
// the characters the entry rules reserve, or a percent sign (written "%%").
bool NeedsQuotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") != std::string::npos;
}

// An argument of a desktop entry's Exec key, quoted by the entry rules where they need it (the
// launchers that split Exec at blanks, as xdg-utils' generic one, never see a quote then) and
// escaped as a string.
std::string ExecArg(const std::string& arg) {
    if (!NeedsQuotes(arg)) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// A Python bytes literal of the text: printable ASCII as it is, everything else escaped.
std::string PythonBytes(const std::string& text) {
    std::string out = "b'";
    char hex[8];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "'";
}

struct Paths {
    std::string data, config, mimeXml, desktop, nautilus, mimeapps, saved, savedBefore, programLink;
    std::string serviceMenus[kServiceMenuCount];
    std::string icons[kTypeIconCount + 1];  // our types' pictures, then the popup's
    std::string programIcons[kProgramIconCount];
    std::string commandIcons[kCommandCount];
};

Paths Layout(const std::string& data, const std::string& config) {
    Paths p;
    p.data = data;
    p.config = config;
    p.mimeXml = data + "/mime/packages/ostrel.xml";
    p.desktop = data + "/applications/" + kDesktopId;
    for (size_t i = 0; i < kServiceMenuCount; ++i) p.serviceMenus[i] = data + "/kio/servicemenus/" + kServiceMenus[i];
    p.nautilus = data + "/nautilus-python/extensions/ostrel_shell.py";
    p.mimeapps = config + "/mimeapps.list";
    // What registration replaced and made, private to the user, beside the link below: not in
    // the work folder, which the user may clear between registering and unregistering. Earlier
    // registrations kept it there (savedBefore), where it is still read.
    p.saved = data + "/ostrel-shell/registration";
    p.savedBefore = data + "/" + ostrel::contract::kCompanyFolder + "/" + ostrel::contract::kProductFolder +
                    "/shell-associations";
    for (size_t i = 0; i < kTypeIconCount; ++i)
        p.icons[i] = data + "/icons/hicolor/scalable/mimetypes/" + kTypeIcons[i] + ".svg";
    p.icons[kTypeIconCount] = data + "/icons/hicolor/scalable/apps/ostrel-shell-menu.svg";
    for (size_t i = 0; i < kProgramIconCount; ++i)
        p.programIcons[i] = data + "/icons/hicolor/" + kProgramIconSizes[i] + "x" + kProgramIconSizes[i] + "/apps/" +
                            kOpenerIcon + ".png";
    for (size_t i = 0; i < kCommandCount; ++i)
        p.commandIcons[i] = data + "/icons/hicolor/scalable/apps/" + kCommandIconPrefix + kCommands[i].verb + ".svg";
    // Where the program's path needs quotes in Exec: a link to it without them.
    p.programLink = data + "/ostrel-shell/" + contract::kProgramName;
    return p;
}

// The service menus and the pictures, in this order: registration writes them all and
// unregistration removes them.
void AppendSetFiles(const Paths& p, std::vector<std::string>* files) {
    files->insert(files->end(), std::begin(p.serviceMenus), std::end(p.serviceMenus));
    files->insert(files->end(), std::begin(p.icons), std::end(p.icons));
    files->insert(files->end(), std::begin(p.programIcons), std::end(p.programIcons));
    files->insert(files->end(), std::begin(p.commandIcons), std::end(p.commandIcons));
}

// Every file registration writes, the record first.
std::vector<std::string> RegisteredFiles(const Paths& p) {
    std::vector<std::string> files = {p.saved, p.mimeXml, p.desktop, p.nautilus, p.mimeapps};
    AppendSetFiles(p, &files);
    return files;
}

// The files that registration fills in and copies: the folder share/ostrel/shell beside the
// module's folder (bin/), in the build tree as in an installed prefix.
std::string TemplateFolder(const std::string& moduleFolder) {
    return moduleFolder.substr(0, moduleFolder.rfind('/')) + "/share/ostrel/shell";
}

// The template with every "@NAME@" of `values` replaced; false when one is left unfilled.
bool Fill(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values, std::string* out) {
    if (!ReadFile(path, out)) return false;
    for (const auto& v : values) {
        const std::string key = "@" + v.first + "@";
        for (size_t at = out->find(key); at != std::string::npos; at = out->find(key, at + v.second.size()))
            out->replace(at, key.size(), v.second);
    }
    for (size_t at = out->find('@'); at != std::string::npos; at = out->find('@', at + 1)) {
        size_t end = out->find('@', at + 1);
        if (end == std::string::npos) break;
        const std::string name = out->substr(at + 1, end - at - 1);
        if (name == "HOST" || name.compare(0, 4, "TEXT") == 0 || name.compare(0, 10, "MIMETYPES_") == 0) return false;
    }
    return true;
}

// The menu texts of the module by the templates' names (TEXT107 is string 107).
std::vector<std::pair<std::string, std::string>> MenuTexts(bool python) {
    std::vector<std::pair<std::string, std::string>> values;
    for (UINT id : {107u, 108u, 109u, 110u, 111u, 112u, 113u, 114u, 117u}) {
        const std::string text = Utf8(ModuleString(id));
        values.emplace_back("TEXT" + std::to_string(id), python ? PythonBytes(text) : text);
    }
    return values;
}

// The keys of a service menu that name the content types it is offered for, by the rule the
// popup follows (MIMETYPES_sign stands for the types of the command "sign").
std::vector<std::pair<std::string, std::string>> OfferedTypeKeys() {
    // MimeType is a list of the desktop entry rules (";" after each item), ExcludeServiceTypes
    // one of KDE's configuration files (items parted by ",").
    const auto list = [](const std::vector<std::string>& types, const char* separator, bool last) {
        std::string out;
        for (size_t i = 0; i < types.size(); ++i) out += types[i] + (i + 1 < types.size() || last ? separator : "");
        return out;
    };
    std::vector<std::pair<std::string, std::string>> values;
    for (UINT offset = 0; offset < kCommandCount; ++offset) {
        const OfferedTypes offered = TypesOfferedFor(offset);
        std::string keys = "MimeType=" + list(offered.types, ";", true);
        if (!offered.excluded.empty()) keys += "\nExcludeServiceTypes=" + list(offered.excluded, ",", false);
        values.emplace_back(std::string("MIMETYPES_") + kCommands[offset].verb, keys);
    }
    return values;
}

// What registration made besides its files, in the record kept beside the saved associations:
// one "#made-folder PATH" line for each folder it made, removed again at unregistration once
// empty.
const char kMadeFolder[] = "#made-folder ";

std::vector<std::string> MadeFolders(const std::string& record) {
    std::vector<std::string> folders;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, sizeof kMadeFolder - 1, kMadeFolder) == 0)
            folders.push_back(line.substr(sizeof kMadeFolder - 1));
    return folders;
}

// ---- the record and what it names, reached without links ----

using contract::detail::Descriptor;

// A path below one of the roots registration writes under ($XDG_DATA_HOME, $XDG_CONFIG_HOME):
// the root as the user set it, and the names below it, each a folder or file reached through
// no link.
struct Below {
    std::string root;
    std::vector<std::string> names;
    std::string Path() const {
        std::string path = root;
        for (const std::string& n : names) path += "/" + n;
        return path;
    }
};

// The folder of the path's names but the last (all of them when whole), opened name by name
// from its root without following a link; -1 when one is missing, a link or no folder.
int OpenFolderOf(const Below& at, bool whole = false) {
    Descriptor folder(::open(at.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const size_t count = whole ? at.names.size() : at.names.size() - 1;
    for (size_t i = 0; i < count && folder.Get() >= 0; ++i)
        folder.Reset(::openat(folder.Get(), at.names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.Release();
}

// Removes the file (or the empty folder) at a path below its root, reached without links; a
// folder only when it is the user's own. False when something else than ENOENT stands in the way.
bool RemoveBelow(const Below& at, bool folder) {
    const Descriptor parent(OpenFolderOf(at));
    if (parent.Get() < 0) return errno == ENOENT;
    const char* name = at.names.back().c_str();
    if (folder) {
        struct stat st;
        if (::fstatat(parent.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    }
    return ::unlinkat(parent.Get(), name, folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

// The names in the folder at a path below its root, reached without links (without "." and
// ".."); false when it cannot be read.
bool FolderEntries(const Below& at, std::vector<std::string>* names) {
    const int fd = OpenFolderOf(at, true);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    names->clear();
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return true;
}

// The folders that registration may make and unregistration may remove: those on the way to
// its files below their root (the root itself, and whatever lies above it, are not its own).
std::vector<Below> FoldersOnTheWay(const std::vector<std::string>& files, const std::string& data,
                                   const std::string& config) {
    std::vector<Below> folders;
    for (const std::string& file : files) {
        for (const std::string& root : {data, config}) {
            if (file.compare(0, root.size() + 1, root + "/") != 0) continue;
            Below at{root, {}};
            std::istringstream names(file.substr(root.size() + 1));
            std::vector<std::string> parts;
            for (std::string name; std::getline(names, name, '/');) parts.push_back(name);
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                at.names.push_back(parts[i]);
                const std::string path = at.Path();
                if (std::none_of(folders.begin(), folders.end(), [&](const Below& f) { return f.Path() == path; }))
                    folders.push_back(at);
            }
            break;
        }
    }
    return folders;
}

// Why the record was not read: the entry in the way (the record or a folder on its way), its
// problem, and for an entry of another user its owner, for a failed read the error.
struct RecordRefusal {
    enum class Problem { None, Link, NotFile, NotFolder, Foreign, TooLarge, Unreadable };
    Problem problem = Problem::None;
    std::string entry;
    uid_t owner = 0;
    int error = 0;
};

// Nothing registration writes comes near this; a larger file is no record of ours.
constexpr off_t kRecordLimit = 1 << 20;

// Reads the record at a path below its root, every folder on its way and the record itself
// opened without following a link, and only a regular file of the user's own. False when there
// is none; false with the refusal filled in when one is there and cannot be taken.
bool ReadRecord(const Below& at, std::string* content, RecordRefusal* refusal) {
    using Problem = RecordRefusal::Problem;
    const auto refuse = [refusal](Problem problem, int error = 0) {
        refusal->problem = problem;
        refusal->error = error;
        return false;
    };
    content->clear();
    refusal->entry = at.root;
    Descriptor folder(::open(at.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return errno == ENOENT ? false : refuse(Problem::Unreadable, errno);
    struct stat st;
    for (size_t i = 0; i < at.names.size(); ++i) {
        const bool last = i + 1 == at.names.size();
        refusal->entry += "/" + at.names[i];
        // O_NONBLOCK: a pipe put there is opened without waiting for a writer, and then refused.
        Descriptor entry(::openat(folder.Get(), at.names[i].c_str(),
                                  (last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW |
                                      O_CLOEXEC));
        if (entry.Get() < 0) {
            const int error = errno;
            if (error == ENOENT) return false;
            // A link, or a folder on the way that is none; told apart by what is there.
            if (::fstatat(folder.Get(), at.names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) return refuse(Problem::Link);
                if (!last && !S_ISDIR(st.st_mode)) return refuse(Problem::NotFolder);
            }
            return refuse(Problem::Unreadable, error);
        }
        if (::fstat(entry.Get(), &st) != 0) return refuse(Problem::Unreadable, errno);
        if (last && !S_ISREG(st.st_mode)) return refuse(Problem::NotFile);
        if (st.st_uid != ::geteuid()) {
            refusal->owner = st.st_uid;
            return refuse(Problem::Foreign);
        }
        if (last && st.st_size > kRecordLimit) return refuse(Problem::TooLarge);
        folder.Reset(entry.Release());
    }
    // The record, open as folder now; read to its end, never beyond the limit.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(folder.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            refusal->problem = RecordRefusal::Problem::Unreadable;
            refusal->error = errno;
            return false;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<size_t>(n));
        if (content->size() > static_cast<size_t>(kRecordLimit)) {
            refusal->problem = RecordRefusal::Problem::TooLarge;
            return false;
        }
    }
    refusal->entry.clear();
    return true;
}

// Tells the user that the record at path was not read, and why.
void ShowRecordRefusal(const std::string& record, const RecordRefusal& refusal) {
    using Problem = RecordRefusal::Problem;
    std::wstring why;
    switch (refusal.problem) {
    case Problem::None: return;
    case Problem::Link: why = ModuleString(149); break;
    case Problem::NotFile: why = ModuleString(150); break;
    case Problem::NotFolder: why = ModuleString(151); break;
    case Problem::Foreign: {
        why = ModuleString(152);
        const std::string owner = contract::detail::UserName(refusal.owner);
        const size_t slot = why.find(L"%s");
        if (slot != std::wstring::npos) why.replace(slot, 2, detail::ShownBytes(owner));
        break;
    }
    case Problem::TooLarge: why = ModuleString(153); break;
    case Problem::Unreadable: why = PlatformErrnoText(refusal.error); break;
    }
    detail::ShowMessage(ModuleString(148) + L" " + detail::ShownBytes(record) + L"\n\n" +
                        detail::ShownBytes(refusal.entry) + L": " + why);
}

// Where registration keeps its record, and where earlier registrations kept it (the work
// folder, which the user may clear).
Below Record(const Paths& p) { return {p.data, {"ostrel-shell", "registration"}}; }
Below RecordBefore(const Paths& p) {
    return {p.data, {contract::kCompanyFolder, contract::kProductFolder, "shell-associations"}};
}

// Which record was read into saved: none, registration's own, or one an earlier registration
// kept in the work folder; Refused after telling the user why one that is there is not read.
enum class Kept { None, Here, Before, Refused };
Kept ReadSaved(const Paths& p, std::string* saved) {
    RecordRefusal refusal;
    if (ReadRecord(Record(p), saved, &refusal)) return Kept::Here;
    if (refusal.problem == RecordRefusal::Problem::None) {
        if (ReadRecord(RecordBefore(p), saved, &refusal)) return Kept::Before;
        if (refusal.problem == RecordRefusal::Problem::None) return Kept::None;
        ShowRecordRefusal(p.savedBefore, refusal);
    } else {
        ShowRecordRefusal(p.saved, refusal);
    }
    return Kept::Refused;
}

// ---- the folders registration writes in ----

// A folder registration writes in, below the root of one of the two variables (or that root).
struct WrittenIn {
    std::string folder;
    const char* variable;  // "XDG_DATA_HOME" or "XDG_CONFIG_HOME"
    std::string root;      // the folder the variable names (or its default)
};

// The folders registration writes in: those of its files, and those its databases are written in.
std::vector<WrittenIn> FoldersWrittenIn(const Paths& p) {
    std::vector<WrittenIn> folders;
    const auto add = [&folders](const std::string& folder, const char* variable, const std::string& root) {
        if (std::none_of(folders.begin(), folders.end(), [&](const WrittenIn& f) { return f.folder == folder; }))
            folders.push_back({folder, variable, root});
    };
    for (const std::string& file : RegisteredFiles(p)) {
        const bool config = file == p.mimeapps;
        add(file.substr(0, file.rfind('/')), config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME", config ? p.config : p.data);
    }
    // update-mime-database writes the type files of our package there.
    add(p.data + "/mime/application", "XDG_DATA_HOME", p.data);
    return folders;
}

// Whether every folder registration writes in (FoldersWrittenIn) is one in which nobody but the
// user and root can put another file or folder in the place of one there, by the check the work
// folder's data folder passes (contract::CheckFolderOnSafePath): where another user could, that
// user could replace the file managers' menus and the GNOME Files extension and so run code as
// the user. The first that is not is told with what to do, headed by the text `refused`
// (registration or unregistration refused).
bool FoldersAreSafe(const Paths& p, UINT refused) {
    using Problem = contract::WorkFolderProblem;
    for (const WrittenIn& in : FoldersWrittenIn(p)) {
        const contract::WorkFolderState state = contract::CheckFolderOnSafePath(in.folder);
        if (state.problem == Problem::None) continue;
        const std::wstring folder = detail::ShownBytes(state.folder);
        const std::wstring variable(in.variable, in.variable + std::strlen(in.variable));
        std::wstring why;
        switch (state.problem) {
        case Problem::OtherOwner: why = detail::Filled(157, {folder, variable}); break;
        case Problem::GroupWritable:
            why = detail::Filled(158, {folder, detail::ShownBytes(state.group), variable});
            break;
        case Problem::OthersWritable: why = detail::Filled(159, {folder, variable}); break;
        case Problem::UserWritable: {
            const std::wstring user = detail::ShownBytes(state.user);
            why = detail::Filled(160, {folder, user, user, variable});
            break;
        }
        case Problem::NoProc: why = ModuleString(161); break;
        // A folder that cannot be opened or read, or no folder: as the program says it.
        default: why = detail::WorkFolderReasonText(state); break;
        }
        detail::ShowMessage(ModuleString(refused) + L" " + detail::ShownBytes(in.root) + L" (" + variable + L")\n\n" +
                            why);
        return false;
    }
    return true;
}

// The files of a MIME database that update-mime-database writes from its packages.
const char* const kMimeDatabaseFiles[] = {"XMLnamespaces", "aliases",   "generic-icons", "globs",
                                          "globs2",        "icons",     "magic",         "mime.cache",
                                          "subclasses",    "treemagic", "types",         "version"};

// ---- content rules of the shared MIME database ----

const char kSignedDataOid[] = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02";
const char kEnvelopedDataOid[] = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03";
// encapContentInfo of a detached signature: the data type alone, in a definite SEQUENCE or in an
// indefinite one closed right after it.
const std::string kDetachedMarkers[] = {std::string("\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 13),
                                        std::string("\x30\x80\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\x00\x00",
                                                    15)};
// Where a ContentInfo's contentType starts: after the SEQUENCE's tag and a length of 1 to 5 bytes.
constexpr size_t kTypeFirst = 2, kTypeLast = 6;
// Where encapContentInfo starts: after contentType, the [0] and SignedData headers, the version
// and digestAlgorithms (one or two algorithms; the bounds keep clear of the content of an
// attached signature, which starts later).
constexpr size_t kEncapFirst = 20, kEncapLast = 64;

std::string MagicValue(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The Base64 characters that `bytes` at byte offset `at` of a file fix whatever bytes surround
// them, and the character offset of the first of them in the file's one-line Base64 text.
std::pair<std::string, size_t> Base64Run(const std::string& bytes, size_t at) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t lead = at % 3;
    std::string padded(lead, '\0');
    padded += bytes;
    padded.append((3 - padded.size() % 3) % 3, '\0');
    std::string text, run;
    size_t first = std::string::npos;
    for (size_t c = 0; c < padded.size() / 3 * 4; ++c) {
        const size_t bit = 6 * c;
        const unsigned value = ((static_cast<unsigned char>(padded[bit / 8]) << 8 |
                                 (bit / 8 + 1 < padded.size() ? static_cast<unsigned char>(padded[bit / 8 + 1]) : 0)) >>
                                (10 - bit % 8)) &
                               0x3F;
        if (bit / 8 >= lead && (bit + 5) / 8 < lead + bytes.size()) {
            if (first == std::string::npos) first = c;
            run += kAlphabet[value];
        }
    }
    return {run, at / 3 * 4 + first};
}

std::string Match(const std::string& type, const std::string& value, const std::string& offset,
                  const std::string& children = std::string()) {
    std::string m = "<match type=\"" + type + "\" value=\"" + value + "\" offset=\"" + offset + "\"";
    return children.empty() ? m + "/>" : m + ">" + children + "</match>";
}

// A ContentInfo of `oid`, in DER or in one-line Base64; when `inner` is given, one of those byte
// strings must also start where encapContentInfo may start.
std::string Magic(int priority, const std::string& oid, const std::string* inner = nullptr, size_t innerCount = 0) {
    std::string der, b64Inner;
    for (size_t i = 0; i < innerCount; ++i) {
        der += Match("string", MagicValue(inner[i]), std::to_string(kEncapFirst) + ":" + std::to_string(kEncapLast));
        for (size_t lead = 0; lead < 3; ++lead) {
            size_t first = kEncapFirst + (lead + 3 - kEncapFirst % 3) % 3;
            size_t last = kEncapLast - (kEncapLast + 3 - lead) % 3;
            const auto from = Base64Run(inner[i], first), to = Base64Run(inner[i], last);
            b64Inner += Match("string", from.first, std::to_string(from.second) + ":" + std::to_string(to.second));
        }
    }
    std::string b64;
    for (size_t at = kTypeFirst; at <= kTypeLast; ++at) {
        const auto run = Base64Run(oid, at);
        b64 += Match("string", run.first, std::to_string(run.second), b64Inner);
    }
    const std::string derType = Match("string", MagicValue(oid),
                                      std::to_string(kTypeFirst) + ":" + std::to_string(kTypeLast), der);
    return "    <magic priority=\"" + std::to_string(priority) + "\">" + Match("byte", "0x30", "0", derType) +
           Match("byte", "0x4d", "0", b64) + "</magic>\n";
}

// Both names, "*.enc" and "*.sig", for each of our three types.
std::string Globs() {
    std::string globs;
    for (const char* ending : {contract::kDefaultEncExtension, contract::kDefaultSigExtension})
        globs += std::string("    <glob pattern=\"*") + ending + "\" weight=\"50\" case-sensitive=\"true\"/>\n";
    return globs;
}

std::string MimeType(const char* type, const std::string& english, UINT russian, const char* icon,
                     const std::string& magic) {
    return std::string("  <mime-type type=\"") + type + "\">\n    <comment>" + english +
           "</comment>\n    <comment xml:lang=\"ru\">" + Utf8(ModuleString(russian)) + "</comment>\n" +
           // The generic icon is our own too: the toolkits look up every name of a type's list in
           // the active theme before the next, so a generic name that theme has
           // (application-x-generic) would be drawn before our icons in hicolor.
           "    <icon name=\"" + icon + "\"/>\n    <generic-icon name=\"" + icon + "\"/>\n" + magic +
           // Each type takes both our names, each as strong as the system's own "*.sig" (weight
           // 50), so that a name decides nothing among our types and OpenPGP's: the content does.
           // Qt's database (the KDE file manager's) lets the content decide only among the types
           // the name allows, and where the name allows one type alone it looks no further: an
           // envelope named ".sig" would be an OpenPGP signature there, a signature named ".enc"
           // an encrypted file. Where the content says nothing, the name's first type in
           // alphabetical order is taken: ".enc" our encrypted type, ".sig" OpenPGP's.
           Globs() + "  </mime-type>\n";
}

std::string MimeXml() {
    // Priorities above the OpenPGP rules (50) and the threshold (80) from which the desktop's
    // look-ups let content win over a name; the narrower detached rule above the general one.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           MimeType(kEncryptedType, contract::kEncryptedTypeName, 115, kTypeIcons[0],
                    Magic(80, std::string(kEnvelopedDataOid, 11))) +
           MimeType(kSignatureType, contract::kSignatureTypeName, 116, kTypeIcons[1],
                    Magic(80, std::string(kSignedDataOid, 11))) +
           MimeType(kDetachedType, contract::kDetachedTypeName, 122, kTypeIcons[2],
                    Magic(85, std::string(kSignedDataOid, 11), kDetachedMarkers, 2)) +
           "</mime-info>\n";
}

std::string DesktopEntry(const std::string& program) {
    return std::string("[Desktop Entry]\nType=Application\nName=Orvix Ostrel\nIcon=") + kOpenerIcon +
           "\nExec=" + ExecArg(program) +
           " %f\n"
           "MimeType=" +
           kEncryptedType + ";" + kSignatureType + ";" + kDetachedType +
           ";\n"
           "Terminal=false\nNoDisplay=true\nCategories=Utility;Security;\n";
}

// The lines of mimeapps.list; the value of `key` in [Default Applications] (found tells whether
// there is one), and the file with that value replaced or removed (value null).
struct MimeApps {
    std::vector<std::string> lines;

    std::string* Find(const std::string& key) {
        bool inDefaults = false;
        for (std::string& line : lines) {
            if (!line.empty() && line[0] == '[') inDefaults = line == "[Default Applications]";
            else if (inDefaults && line.compare(0, key.size() + 1, key + "=") == 0) return &line;
        }
        return nullptr;
    }
    bool Get(const std::string& key, std::string* value) {
        std::string* line = Find(key);
        if (line) *value = line->substr(key.size() + 1);
        return line != nullptr;
    }
    void Set(const std::string& key, const std::string& value) {
        if (std::string* line = Find(key)) {
            *line = key + "=" + value;
            return;
        }
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "[Default Applications]") {
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1), key + "=" + value);
                return;
            }
        lines.push_back("[Default Applications]");
        lines.push_back(key + "=" + value);
    }
    void Remove(const std::string& key) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (&lines[i] == Find(key)) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }
    std::string Text() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
};

MimeApps ReadMimeApps(const std::string& path) {
    MimeApps apps;
    std::string text;
    if (ReadFile(path, &text)) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) apps.lines.push_back(line);
    }
    return apps;
}

}  // namespace

HRESULT RegisterModule() {
    const std::string folder = ModuleDirectory();
    const std::string data = DataHome(), config = ConfigHome();
    if (folder.empty() || data.empty() || config.empty()) return E_FAIL;
    const Paths p = Layout(data, config);
    const std::string templates = TemplateFolder(folder), host = folder + "/ostrel-shell";
    // Nothing is written into a folder that another user could change.
    if (!FoldersAreSafe(p, 155)) return E_FAIL;

    // Every file is made before anything is written, so a missing template changes nothing.
    auto values = MenuTexts(false);
    values.emplace_back("HOST", ExecArg(host));
    for (const auto& keys : OfferedTypeKeys()) values.push_back(keys);
    std::string serviceMenus[kServiceMenuCount], nautilus;
    for (size_t i = 0; i < kServiceMenuCount; ++i)
        if (!Fill(templates + "/servicemenus/" + kServiceMenus[i], values, &serviceMenus[i])) return E_FAIL;
    auto pythonValues = MenuTexts(true);
    pythonValues.emplace_back("HOST", PythonBytes(host));
    if (!Fill(templates + "/ostrel_shell.py", pythonValues, &nautilus)) return E_FAIL;
    std::string programIcons[kProgramIconCount];
    for (size_t i = 0; i < kProgramIconCount; ++i)
        if (!ReadFile(templates + "/icons/ostrel-" + kProgramIconSizes[i] + ".png", &programIcons[i])) return E_FAIL;
    std::string commandIcons[kCommandCount];
    for (size_t i = 0; i < kCommandCount; ++i)
        if (!ReadFile(templates + "/icons/" + kCommandIconPrefix + kCommands[i].verb + ".svg", &commandIcons[i]))
            return E_FAIL;
    std::string typeIcons[kTypeIconCount];
    for (size_t i = 0; i < kTypeIconCount; ++i)
        if (!ReadFile(templates + "/icons/" + kTypeIcons[i] + ".svg", &typeIcons[i])) return E_FAIL;

    // The record of an earlier registration, read before anything is written: one that is not
    // a file of the user's own, reached without links, stops registration.
    std::string saved;
    const Kept keptAt = ReadSaved(p, &saved);
    if (keptAt == Kept::Refused) return E_FAIL;
    const bool kept = keptAt == Kept::Here, moved = keptAt == Kept::Before;
    const bool first = !kept && !moved;

    // The folders of every file, made first: those made here on the way to the files below the
    // data and configuration folders are recorded, to go again at unregistration once they are
    // empty.
    const std::vector<std::string> files = RegisteredFiles(p);
    const std::vector<Below> removable = FoldersOnTheWay(files, data, config);
    std::vector<std::string> made;
    for (const std::string& f : files)
        if (!MakeFolders(f.substr(0, f.rfind('/')), &made)) return E_FAIL;
    // A folder that another user made first in a folder of the way that all may write in (one with
    // the sticky bit, as /tmp) is found now: the folders made here go again, the deepest first.
    if (!FoldersAreSafe(p, 155)) {
        for (auto at = made.rbegin(); at != made.rend(); ++at) ::rmdir(at->c_str());
        return E_FAIL;
    }

    // The opener starts the program by its path. A path that needs quotes in Exec is reached
    // through a link without them where one can be made, so that every launcher reads it.
    std::string program = folder + "/" + contract::kProgramName;
    ::unlink(p.programLink.c_str());
    if (NeedsQuotes(program) && !NeedsQuotes(p.programLink)) {
        const std::string linkFolder = p.programLink.substr(0, p.programLink.rfind('/'));
        if (!MakeFolders(linkFolder) || ::symlink(program.c_str(), p.programLink.c_str()) != 0) return E_FAIL;
        program = p.programLink;
    }

    // The association before the first registration, kept across repeated registrations, and
    // the folders that registrations made.
    MimeApps apps = ReadMimeApps(p.mimeapps);
    if (first) {
        // A mimeapps.list that registration creates goes again at unregistration.
        struct stat st;
        saved = ::stat(p.mimeapps.c_str(), &st) != 0 ? "#created mimeapps.list\n" : "";
        for (const char* type : kOurTypes) {
            std::string value;
            if (apps.Get(type, &value) && value != kDesktopId) saved += std::string(type) + "=" + value + "\n";
        }
    }
    const std::vector<std::string> recorded = MadeFolders(saved);
    for (const std::string& folder : made)
        if (folder.find('\n') == std::string::npos &&
            std::find(recorded.begin(), recorded.end(), folder) == recorded.end() &&
            std::any_of(removable.begin(), removable.end(), [&](const Below& f) { return f.Path() == folder; }))
            saved += kMadeFolder + folder + "\n";
    if ((first || moved || !made.empty()) && !WriteFile(p.saved, saved, 0600)) return E_FAIL;
    if (moved) RemoveBelow(RecordBefore(p), false);

    bool ok = WriteFile(p.mimeXml, MimeXml());
    for (size_t i = 0; i < kTypeIconCount; ++i) ok = ok && WriteFile(p.icons[i], typeIcons[i]);
    ok = ok && WriteFile(p.icons[kTypeIconCount], kIconMenu) && WriteFile(p.desktop, DesktopEntry(program)) &&
         WriteFile(p.nautilus, nautilus);
    for (size_t i = 0; i < kProgramIconCount; ++i) ok = ok && WriteFile(p.programIcons[i], programIcons[i]);
    for (size_t i = 0; i < kCommandCount; ++i) ok = ok && WriteFile(p.commandIcons[i], commandIcons[i]);
    // The file manager of the KDE desktop runs only service menus that are executable.
    for (size_t i = 0; i < kServiceMenuCount; ++i) ok = ok && WriteFile(p.serviceMenus[i], serviceMenus[i], 0755);
    if (!ok) return E_FAIL;
    for (const char* type : kOurTypes) apps.Set(type, kDesktopId);
    if (!WriteFile(p.mimeapps, apps.Text())) return E_FAIL;
    // The desktop database lists the opener among the types' programs (where the tool is
    // installed: the default association works without it).
    if (!RunTool({"update-desktop-database", "-q", data + "/applications"}, true)) return E_FAIL;
    return RunTool({"update-mime-database", data + "/mime"}) ? S_OK : E_FAIL;
}

HRESULT UnregisterModule() {
    const std::string data = DataHome(), config = ConfigHome();
    if (data.empty() || config.empty()) return E_FAIL;
    const Paths p = Layout(data, config);
    // Nothing changes in a folder that another user could change.
    if (!FoldersAreSafe(p, 156)) return E_FAIL;

    // The record, read without links before anything changes: one that is not a file of the
    // user's own stops unregistration, which tells why.
    std::string savedText;
    if (ReadSaved(p, &savedText) == Kept::Refused) return E_FAIL;

    // Our default goes; the one from before the first registration comes back.
    MimeApps apps = ReadMimeApps(p.mimeapps);
    for (const char* type : kOurTypes) {
        std::string value;
        if (!apps.Get(type, &value) || value != kDesktopId) continue;
        apps.Remove(type);
        std::istringstream in(savedText);
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, std::string(type).size() + 1, std::string(type) + "=") == 0)
                apps.Set(type, line.substr(std::string(type).size() + 1));
    }
    bool emptied = savedText.compare(0, 23, "#created mimeapps.list\n") == 0;
    for (const std::string& line : apps.lines)
        if (!line.empty() && line != "[Default Applications]") emptied = false;
    bool ok = emptied ? ::unlink(p.mimeapps.c_str()) == 0 || errno == ENOENT : WriteFile(p.mimeapps, apps.Text());
    std::vector<std::string> written = {p.mimeXml, p.desktop, p.nautilus};
    AppendSetFiles(p, &written);
    written.push_back(p.programLink);
    for (const std::string& f : written)
        if (::unlink(f.c_str()) != 0 && errno != ENOENT) ok = false;

    // The folders the record names that registration may have made: those on the way to its
    // files below the data and configuration folders, as the record spells them. Any other line
    // (a folder elsewhere, one reached through ".." or a link, a file) names nothing of ours.
    std::vector<Below> made;
    const std::vector<Below> removable = FoldersOnTheWay(RegisteredFiles(p), data, config);
    for (const std::string& folder : MadeFolders(savedText))
        for (const Below& f : removable)
            if (f.Path() == folder) made.push_back(f);
    const auto madeHere = [&made](const std::string& folder) {
        return std::any_of(made.begin(), made.end(), [&](const Below& f) { return f.Path() == folder; });
    };

    // The databases are brought up to date, except in a folder that registration made and that
    // holds nothing else any more: there the database goes with the folder.
    std::vector<std::string> names;
    const Below applications{data, {"applications"}}, mime{data, {"mime"}};
    if (madeHere(applications.Path()) && FolderEntries(applications, &names) &&
        (names.empty() || names == std::vector<std::string>{"mimeinfo.cache"}))
        RemoveBelow({data, {"applications", "mimeinfo.cache"}}, false);
    else
        ok = RunTool({"update-desktop-database", "-q", applications.Path()}, true) && ok;
    if (madeHere(mime.Path()) && FolderEntries({data, {"mime", "packages"}}, &names) && names.empty()) {
        for (const char* file : kMimeDatabaseFiles) RemoveBelow({data, {"mime", file}}, false);
        for (const std::string type : kOurTypes)  // "application/x-ostrel-..."
            RemoveBelow({data, {"mime", "application", type.substr(type.find('/') + 1) + ".xml"}}, false);
        RemoveBelow({data, {"mime", "application"}}, true);
    } else {
        ok = RunTool({"update-mime-database", mime.Path()}) && ok;
    }
    if (ok) {
        RemoveBelow(Record(p), false);
        RemoveBelow(RecordBefore(p), false);
    }
    // The link's folder, which the record shares, once both are gone; then the deepest first: a
    // folder is empty only once those made inside it are gone. A folder that holds anything
    // else stays.
    RemoveBelow({data, {"ostrel-shell"}}, true);
    std::sort(made.begin(), made.end(),
              [](const Below& a, const Below& b) { return a.names.size() > b.names.size(); });
    if (ok)
        for (const Below& folder : made) RemoveBelow(folder, true);
    return ok ? S_OK : E_FAIL;
}

}  // namespace ostrel::shellext
