#include "registration.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

using contract::detail::Descriptor;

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

// Writes the whole text to the file open as fd; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& content) {
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A fresh hidden name beside name: "." + name + "." and twelve random hexadecimal digits. Such a
// name ends in none of the endings the file managers and the databases read (".desktop", ".py",
// ".xml"), so they pass it by while it is there.
std::string HiddenName(const std::string& name) {
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        const unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter;
        std::memcpy(bytes, &mix, std::min(sizeof bytes, sizeof mix));
    }
    char hex[16];
    std::string out = "." + name + ".";
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// Reads a whole file (a template); false with errno set when it cannot.
bool ReadFile(const std::string& path, std::string* content) {
    content->clear();
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content->append(buffer, static_cast<size_t>(n));
    }
}

// How a program registration runs ended: not started (error, the errno value of the start), or
// with status (its exit status, or 128 and the signal's number when a signal ended it).
struct ToolRun {
    bool started = false;
    int error = 0;
    int status = 0;
    bool Ok() const { return started && status == 0; }
};

// Runs a program found on PATH and waits for it.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    if ((run.error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) != 0) return run;
    run.started = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            run.status = -1;
            return run;
        }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return run;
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

// The template's text with every "@NAME@" of `values` replaced; false when one is left unfilled.
bool Fill(const std::vector<std::pair<std::string, std::string>>& values, std::string* out) {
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
// from its root, open as root, without following a link; -1 when one is missing, a link or no
// folder.
int OpenFolderOf(int root, const Below& at, bool whole = false) {
    Descriptor folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const size_t count = whole ? at.names.size() : at.names.size() - 1;
    for (size_t i = 0; i < count && folder.Get() >= 0; ++i)
        folder.Reset(::openat(folder.Get(), at.names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.Release();
}

// Removes the file (or the empty folder) at a path below its root, open as root, reached without
// links; a folder only when it is the user's own. False when something else than ENOENT stands
// in the way.
bool RemoveBelow(int root, const Below& at, bool folder) {
    const Descriptor parent(OpenFolderOf(root, at));
    if (parent.Get() < 0) return errno == ENOENT;
    const char* name = at.names.back().c_str();
    if (folder) {
        struct stat st;
        if (::fstatat(parent.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    }
    return ::unlinkat(parent.Get(), name, folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

// The names in the folder at a path below its root, open as root, reached without links
// (without "." and ".."); false when it cannot be read.
bool FolderEntries(int root, const Below& at, std::vector<std::string>* names) {
    const int fd = OpenFolderOf(root, at, true);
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

using contract::WorkFolderProblem;
using contract::WorkFolderState;
using contract::detail::MadeFolder;
using contract::detail::OpenCheckedFolder;

// A folder registration writes in: below one of the two roots, or that root.
struct Place {
    Below at;
    const char* variable;  // "XDG_DATA_HOME" or "XDG_CONFIG_HOME"
    // Whether a file manager or a database of the desktop takes every file in it (the GNOME Files
    // extensions, the Dolphin service menus, the desktop entries, the MIME packages), so that
    // nobody but the user and root may add one there, a sticky bit or not.
    bool whole;
};

// The names of a path below its root, or of a path from "/": "" and "." left out, as the folder
// check walks them.
std::vector<std::string> NamesOf(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream in(path);
    for (std::string name; std::getline(in, name, '/');)
        if (!name.empty() && name != ".") names.push_back(name);
    return names;
}

// The folders of registration's files (RegisteredFiles, and the program's link beside the
// record), in the order of the files, each once.
std::vector<Place> Places(const Paths& p) {
    const std::vector<std::vector<std::string>> whole = {
        {"mime", "packages"}, {"applications"}, {"nautilus-python", "extensions"}, {"kio", "servicemenus"}};
    std::vector<Place> places;
    for (const std::string& file : RegisteredFiles(p)) {
        const bool config = file == p.mimeapps;
        Place place{{config ? p.config : p.data, {}}, config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME", false};
        const std::string below = file.substr(place.at.root.size() + 1);
        place.at.names = NamesOf(below.substr(0, below.rfind('/') == std::string::npos ? 0 : below.rfind('/')));
        place.whole = std::find(whole.begin(), whole.end(), place.at.names) != whole.end();
        if (std::none_of(places.begin(), places.end(), [&](const Place& f) { return f.at.Path() == place.at.Path(); }))
            places.push_back(place);
    }
    return places;
}

// Which of the places holds the file at path, and its name there.
std::pair<size_t, std::string> FileIn(const std::vector<Place>& places, const std::string& path) {
    const size_t slash = path.rfind('/');
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].at.Path() == path.substr(0, slash)) return {i, path.substr(slash + 1)};
    return {places.size(), std::string()};
}

// Whether nobody but the user and root may write in the folder open as fd (at path), a sticky bit
// or not; false with the state saying who may, or why that cannot be read.
bool NobodyElseWrites(int fd, const std::string& path, WorkFolderState* state) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        *state = WorkFolderState{WorkFolderProblem::CannotCheck, path, errno, std::string(), std::string()};
        return false;
    }
    state->problem = contract::detail::OthersWriting(fd, info, true, state);
    state->folder = path;
    return state->problem == WorkFolderProblem::None;
}

// Checks the folder at path as registration writes in it: every folder on the way to it passes
// the check of the folders on the way to the work folder (contract::OpenCheckedFolder), and
// where whole, nobody but the user and root may write in the folder itself. None also when it is
// not there.
WorkFolderState CheckFolder(const std::string& path, bool whole) {
    WorkFolderState state;
    const Descriptor folder(OpenCheckedFolder(path, &state));
    if (folder.Get() >= 0 && whole) NobodyElseWrites(folder.Get(), path, &state);
    return state;
}

// Checks the MIME database's folder at mime and every folder in it as whole folders:
// update-mime-database writes its files in them by fixed names, opened with truncation through
// any link (the database's files in mime, the types' files of every package there in one folder
// for each media type, mime/text, mime/image, ...), so that whoever else could add an entry there
// could have it overwrite any file of the user's. A link in it is checked where it leads. None
// also when there is no database.
WorkFolderState CheckMimeDatabase(const std::string& mime) {
    WorkFolderState state;
    const Descriptor folder(OpenCheckedFolder(mime, &state));
    if (folder.Get() < 0 || !NobodyElseWrites(folder.Get(), mime, &state)) return state;
    const int listing = ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        state = WorkFolderState{WorkFolderProblem::CannotCheck, mime, errno, std::string(), std::string()};
        if (listing >= 0) ::close(listing);
        return state;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat info;
        if (::fstatat(folder.Get(), name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode)) continue;
        state = CheckFolder(mime + "/" + name, true);
        if (state.problem != WorkFolderProblem::None) return state;
    }
    return state;
}

// Why a folder stops registration or unregistration, with what to do: the state of its check, the
// variable that names the folder registration writes below (root).
std::wstring FolderWhy(const WorkFolderState& state, const char* variableName, const std::string& root,
                       bool unregistering) {
    const std::wstring folder = detail::ShownBytes(state.folder);
    const std::wstring variable(variableName, variableName + std::strlen(variableName));
    switch (state.problem) {
    case WorkFolderProblem::OtherOwner:
        // A data folder elsewhere would not take away the registration that lies in this one:
        // unregistration needs the folder gone or the user's again.
        if (unregistering && state.folder.compare(0, root.size() + 1, root + "/") == 0)
            return detail::Filled(176, {folder, variable});
        return detail::Filled(157, {folder, variable});
    case WorkFolderProblem::GroupWritable:
        return detail::Filled(158, {folder, detail::ShownBytes(state.group), variable});
    case WorkFolderProblem::OthersWritable: return detail::Filled(159, {folder, variable});
    case WorkFolderProblem::UserWritable: {
        const std::wstring user = detail::ShownBytes(state.user);
        return detail::Filled(160, {folder, user, user, variable});
    }
    // A folder whose every file is taken, whoever else may add one, a sticky bit or not.
    case WorkFolderProblem::OwnOthersWritable: return detail::Filled(172, {folder, ModuleString(173), variable});
    case WorkFolderProblem::OwnGroupWritable:
        return detail::Filled(172, {folder, detail::Filled(174, {detail::ShownBytes(state.group)}), variable});
    case WorkFolderProblem::OwnUserWritable:
        return detail::Filled(172, {folder, detail::Filled(175, {detail::ShownBytes(state.user)}), variable});
    case WorkFolderProblem::NoProc: return ModuleString(161);
    // A folder that cannot be opened or read, or no folder: as the program says it.
    default: return detail::WorkFolderReasonText(state);
    }
}

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Tells that a folder or a file stops registration (head 155) or unregistration (156) before it
// changed anything: the folder of the variable it lies below, then why.
void ShowRefusal(UINT head, const std::string& root, const char* variable, const std::wstring& why) {
    detail::ShowMessage(ModuleString(head) + L" " + detail::ShownBytes(root) + L" (" + Wide(variable) + L")\n\n" +
                        why);
}

// Tells that registration (head 162) or unregistration (163) failed: what failed, where and why,
// then what became of what it had changed before (none: it had changed nothing).
void ShowFailure(UINT head, const std::wstring& what, const std::wstring& after = std::wstring()) {
    detail::ShowMessage(ModuleString(head) + L"\n\n" + what + (after.empty() ? std::wstring() : L"\n\n" + after));
}

// One of the texts that name a file or folder and the system's reason (164 to 167).
std::wstring ErrorAt(UINT text, const std::string& path, int error) {
    return detail::Filled(text, {detail::ShownBytes(path), PlatformErrnoText(error)});
}

// Whether every folder registration writes in can be written in (Places, and the MIME database's
// folders), checked before anything is written: where another user could put a file or a folder
// in the place of one there, or add one to a folder whose every file is taken, that user could
// replace the file managers' menus or the GNOME Files extension, or have the MIME database's tool
// overwrite the user's files, and so run code as the user. The first that cannot is told with
// what to do, headed by the text `head` (155: registration, 156: unregistration refused).
bool FoldersAreSafe(const Paths& p, UINT head) {
    const bool unregistering = head == 156;
    for (const Place& place : Places(p)) {
        const WorkFolderState state = CheckFolder(place.at.Path(), place.whole);
        if (state.problem == WorkFolderProblem::None) continue;
        ShowRefusal(head, place.at.root, place.variable, FolderWhy(state, place.variable, place.at.root, unregistering));
        return false;
    }
    const WorkFolderState state = CheckMimeDatabase(p.data + "/mime");
    if (state.problem == WorkFolderProblem::None) return true;
    ShowRefusal(head, p.data, "XDG_DATA_HOME", FolderWhy(state, "XDG_DATA_HOME", p.data, unregistering));
    return false;
}

// ---- changes made through the descriptors of the folders checked, undone on failure ----

// The files a run writes, replaces and removes, and the folders it makes, each in a folder that
// was checked and is held open: a failure takes them all back, a success drops what they replaced.
class Changes {
public:
    // Writes a whole file named name in the folder open as folder (at path): under a fresh hidden
    // name there, synced, then renamed in place of name; what was there is kept under another
    // hidden name until the run ends. False with the failure told (Failure) when it cannot.
    bool Write(int folder, const std::string& path, const std::string& name, const std::string& content,
               mode_t mode) {
        const std::string file = path + "/" + name;
        std::string temp;
        Descriptor out;
        for (int attempt = 0; attempt < 16 && out.Get() < 0; ++attempt) {
            temp = HiddenName(name);
            out.Reset(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.Get() < 0 && errno != EEXIST) break;
        }
        if (out.Get() < 0) return Fail(165, file, errno);
        bool ok = WriteAll(out.Get(), content) && ::fchmod(out.Get(), mode) == 0 && ::fsync(out.Get()) == 0;
        int error = errno;
        if (::close(out.Release()) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok && Put(folder, path, temp, name)) return true;
        ::unlinkat(folder, temp.c_str(), 0);
        return ok ? false : Fail(165, file, error);
    }

    // Puts a symbolic link to target named name in the folder, as Write puts a file.
    bool Link(int folder, const std::string& path, const std::string& name, const std::string& target) {
        std::string temp;
        int result = -1;
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp = HiddenName(name);
            if ((result = ::symlinkat(target.c_str(), folder, temp.c_str())) == 0 || errno != EEXIST) break;
        }
        if (result != 0) return Fail(165, path + "/" + name, errno);
        if (Put(folder, path, temp, name)) return true;
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }

    // Moves the file (or link) name of the folder aside, under a hidden name, to go once the run
    // succeeded; nothing when there is none.
    bool Remove(int folder, const std::string& path, const std::string& name) {
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || Fail(167, path + "/" + name, errno);
        if (S_ISDIR(info.st_mode)) return Fail(167, path + "/" + name, EISDIR);
        const std::string aside = HiddenName(name);
        if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0)
            return errno == ENOENT || Fail(167, path + "/" + name, errno);
        changes_.push_back({folder, path, name, aside});
        return true;
    }

    // The folders made in this run (contract::OpenCheckedFolder appends them), to go again when
    // it fails.
    std::vector<MadeFolder>& Made() { return made_; }

    // The run succeeded: what was replaced or removed goes.
    void Commit() {
        for (const Change& c : changes_)
            if (!c.aside.empty()) ::unlinkat(c.folder, c.aside.c_str(), 0);
        changes_.clear();
        made_.clear();
    }

    // The run failed: each file written goes, each file replaced or removed comes back under its
    // name, the last first.
    void UndoFiles() {
        for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
            const bool back = c->aside.empty()
                                  ? ::unlinkat(c->folder, c->name.c_str(), 0) == 0 || errno == ENOENT
                                  : ::renameat(c->folder, c->aside.c_str(), c->folder, c->name.c_str()) == 0;
            if (!back) UndoFailed(c->path + "/" + c->name, errno);
        }
        changes_.clear();
    }

    // ... then each folder made goes, the deepest first (only while empty).
    void UndoFolders() {
        for (auto m = made_.rbegin(); m != made_.rend(); ++m)
            if (::unlinkat(m->parent.Get(), m->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                UndoFailed(m->path, errno);
        made_.clear();
    }

    // Both, and what became of the changes: text 170, or the first that could not be taken back.
    std::wstring Undo() {
        UndoFiles();
        UndoFolders();
        return After();
    }
    std::wstring After() const { return undoFailure_.empty() ? ModuleString(170) : undoFailure_; }

    // What failed (texts 164 to 169 filled in).
    const std::wstring& Failure() const { return failure_; }
    bool Fail(UINT text, const std::string& path, int error) {
        if (failure_.empty()) failure_ = ErrorAt(text, path, error);
        return false;
    }
    void Failed(const std::wstring& what) {
        if (failure_.empty()) failure_ = what;
    }

private:
    // A file this run changed: its folder (held open by the run), the folder's path and its name,
    // and the hidden name that keeps what was there before (empty: nothing was).
    struct Change {
        int folder;
        std::string path, name, aside;
    };

    // Puts the entry temp of the folder in place of name, keeping what was there under a hidden
    // name; false (the failure told) leaves both as they were.
    bool Put(int folder, const std::string& path, const std::string& temp, const std::string& name) {
        const std::string file = path + "/" + name;
        Change change{folder, path, name, std::string()};
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) return Fail(165, file, EISDIR);
            change.aside = HiddenName(name);
            if (::linkat(folder, name.c_str(), folder, change.aside.c_str(), 0) != 0) {
                // Where a file can have no second name: the two exchanged in one step, the old one
                // under the hidden name then.
                const int error = errno;
                if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0)
                    return Fail(165, file, errno == EINVAL ? error : errno);
                change.aside = temp;
                changes_.push_back(change);
                return true;
            }
        } else if (errno != ENOENT) {
            return Fail(165, file, errno);
        }
        if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
            const int error = errno;
            if (!change.aside.empty()) ::unlinkat(folder, change.aside.c_str(), 0);
            return Fail(165, file, error);
        }
        changes_.push_back(change);
        return true;
    }

    void UndoFailed(const std::string& path, int error) {
        if (undoFailure_.empty()) undoFailure_ = ErrorAt(171, path, error);
    }

    std::vector<Change> changes_;
    std::vector<MadeFolder> made_;
    std::wstring failure_, undoFailure_;
};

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

// mimeapps.list as registration finds it: the folder it lies in, open (the configuration folder,
// or the folder a link of that name leads to; -1 while the configuration folder is not there),
// that folder's path and its name there; whether it is there, and then its mode and its text.
struct MimeAppsFile {
    Descriptor folder;
    std::string path, name;
    bool there = false;
    mode_t mode = 0644;
    std::string text;
    MimeApps apps;
};

// Finds and reads mimeapps.list. A link of that name is the user's (a configuration kept
// elsewhere, as a dotfile manager links it): the file it leads to, through every link, is read
// and later written in its place, the link left as it is, where the folder it lies in passes the
// check of the folders registration writes in; its mode is kept. What is no regular file is
// refused. False after telling why, headed by `refused` (155, 156) or `failed` (162, 163).
bool FindMimeApps(const Paths& p, UINT refused, UINT failed, MimeAppsFile* file) {
    std::string folder = p.config, name = "mimeapps.list";
    for (int links = 0;; ++links) {
        WorkFolderState state;
        file->folder.Reset(OpenCheckedFolder(folder, &state));
        file->path = folder;
        file->name = name;
        const std::string path = folder + "/" + name;
        if (file->folder.Get() < 0) {
            // No configuration folder yet: no list either.
            if (state.problem == WorkFolderProblem::None && links == 0) return true;
            if (state.problem == WorkFolderProblem::None) {
                ShowFailure(failed, ErrorAt(166, path, ENOENT));
            } else {
                ShowRefusal(refused, p.config, "XDG_CONFIG_HOME",
                            FolderWhy(state, "XDG_CONFIG_HOME", p.config, refused == 156));
            }
            return false;
        }
        struct stat info;
        if (::fstatat(file->folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return true;
            ShowFailure(failed, ErrorAt(166, path, errno));
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(file->folder.Get(), name.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target || links >= 40) {
                ShowFailure(failed, ErrorAt(166, path, length < 0 ? errno : links >= 40 ? ELOOP : ENAMETOOLONG));
                return false;
            }
            const std::string text(target, static_cast<size_t>(length));
            const std::string next = text[0] == '/' ? text : folder + "/" + text;
            const size_t cut = next.rfind('/');
            folder = cut == 0 ? std::string("/") : next.substr(0, cut);
            name = next.substr(cut + 1);
            if (name.empty() || name == "." || name == "..") {
                ShowRefusal(refused, p.config, "XDG_CONFIG_HOME",
                            detail::ShownBytes(next) + L": " + ModuleString(150));
                return false;
            }
            continue;
        }
        // A list of another user's (one who could write in a sticky folder put it there first)
        // would give its defaults to the user's.
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            const std::wstring why = S_ISREG(info.st_mode)
                                         ? detail::Filled(152, {detail::ShownBytes(contract::detail::UserName(info.st_uid))})
                                         : ModuleString(150);
            ShowRefusal(refused, p.config, "XDG_CONFIG_HOME", detail::ShownBytes(path) + L": " + why);
            return false;
        }
        const Descriptor in(
            ::openat(file->folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (in.Get() >= 0 && (::fstat(in.Get(), &opened) != 0 || opened.st_ino != info.st_ino ||
                              opened.st_dev != info.st_dev)) {
            ShowRefusal(refused, p.config, "XDG_CONFIG_HOME", detail::ShownBytes(path) + L": " + ModuleString(150));
            return false;
        }
        char buffer[4096];
        ssize_t n = in.Get() < 0 ? -1 : 0;
        while (in.Get() >= 0 && ((n = ::read(in.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) file->text.append(buffer, static_cast<size_t>(n));
        if (n < 0) {
            ShowFailure(failed, ErrorAt(166, path, errno));
            return false;
        }
        file->there = true;
        file->mode = info.st_mode & 07777;
        std::istringstream lines(file->text);
        for (std::string line; std::getline(lines, line);) file->apps.lines.push_back(line);
        return true;
    }
}

// Removes the MIME database update-mime-database wrote into the folder open as mime from our
// package alone: its files, and our types' files in mime/application with that folder once empty.
void RemoveMimeDatabase(int mime) {
    for (const char* file : kMimeDatabaseFiles) ::unlinkat(mime, file, 0);
    const Descriptor application(::openat(mime, "application", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (application.Get() < 0) return;
    for (const std::string type : kOurTypes)  // "application/x-ostrel-..."
        ::unlinkat(application.Get(), (type.substr(type.find('/') + 1) + ".xml").c_str(), 0);
    ::unlinkat(mime, "application", AT_REMOVEDIR);
}

// Runs a database's tool; where it cannot start or fails, what failed is told in changes.
// A tool that is not installed is no failure where optional says so.
bool RunDatabaseTool(const std::vector<std::string>& args, bool optional, Changes* changes) {
    const ToolRun run = RunTool(args);
    if (run.Ok() || (optional && !run.started && run.error == ENOENT)) return true;
    const std::wstring tool = detail::ShownBytes(args[0]);
    changes->Failed(run.started ? detail::Filled(168, {tool, std::to_wstring(run.status)})
                                : detail::Filled(169, {tool, PlatformErrnoText(run.error)}));
    return false;
}

}  // namespace

HRESULT RegisterModule() {
    const std::string folder = ModuleDirectory();
    const std::string data = DataHome(), config = ConfigHome();
    if (folder.empty() || data.empty() || config.empty()) {
        ShowFailure(162, detail::WorkFolderReasonText({WorkFolderProblem::Unknown, "", 0, "", ""}));
        return E_FAIL;
    }
    const Paths p = Layout(data, config);
    const std::string templates = TemplateFolder(folder), host = folder + "/ostrel-shell";
    // Nothing is written into a folder that another user could change.
    if (!FoldersAreSafe(p, 155)) return E_FAIL;

    // Every file is made before anything is written, so a missing template changes nothing.
    std::string missing;
    int error = 0;
    const auto read = [&](const std::string& path, std::string* content) {
        if (ReadFile(path, content)) return true;
        error = errno;
        missing = path;
        return false;
    };
    const auto fill = [&](const std::string& path, const std::vector<std::pair<std::string, std::string>>& values,
                          std::string* out) {
        if (!read(path, out)) return false;
        if (Fill(values, out)) return true;
        missing = path;
        return false;
    };
    auto values = MenuTexts(false);
    values.emplace_back("HOST", ExecArg(host));
    for (const auto& keys : OfferedTypeKeys()) values.push_back(keys);
    std::string serviceMenus[kServiceMenuCount], nautilus;
    bool ok = true;
    for (size_t i = 0; i < kServiceMenuCount; ++i)
        ok = ok && fill(templates + "/servicemenus/" + kServiceMenus[i], values, &serviceMenus[i]);
    auto pythonValues = MenuTexts(true);
    pythonValues.emplace_back("HOST", PythonBytes(host));
    ok = ok && fill(templates + "/ostrel_shell.py", pythonValues, &nautilus);
    std::string programIcons[kProgramIconCount];
    for (size_t i = 0; i < kProgramIconCount; ++i)
        ok = ok && read(templates + "/icons/ostrel-" + kProgramIconSizes[i] + ".png", &programIcons[i]);
    std::string commandIcons[kCommandCount];
    for (size_t i = 0; i < kCommandCount; ++i)
        ok = ok && read(templates + "/icons/" + kCommandIconPrefix + kCommands[i].verb + ".svg", &commandIcons[i]);
    std::string typeIcons[kTypeIconCount];
    for (size_t i = 0; i < kTypeIconCount; ++i)
        ok = ok && read(templates + "/icons/" + kTypeIcons[i] + ".svg", &typeIcons[i]);
    if (!ok) {
        ShowFailure(162, error != 0 ? ErrorAt(166, missing, error)
                                    : detail::Filled(178, {detail::ShownBytes(missing)}));
        return E_FAIL;
    }

    // The record of an earlier registration, read before anything is written: one that is not
    // a file of the user's own, reached without links, stops registration.
    std::string saved;
    const Kept keptAt = ReadSaved(p, &saved);
    if (keptAt == Kept::Refused) return E_FAIL;
    const bool kept = keptAt == Kept::Here, moved = keptAt == Kept::Before;
    const bool first = !kept && !moved;
    MimeAppsFile mimeapps;
    if (!FindMimeApps(p, 155, 162, &mimeapps)) return E_FAIL;

    // The folders of every file, opened one name at a time from the root and checked as they are
    // opened; the missing ones made there, each in the folder checked before it, and checked as
    // the folders made (contract::OpenCheckedFolder). Everything below is written through these
    // descriptors. Those made on the way to the files below the data and configuration folders
    // are recorded, to go again at unregistration once they are empty; every one made goes again
    // if this run fails.
    Changes changes;
    const std::vector<Place> places = Places(p);
    std::vector<Descriptor> folders;
    std::vector<std::string> made;  // as the record spells them
    for (const Place& place : places) {
        const size_t before = changes.Made().size();
        WorkFolderState state;
        Descriptor opened(OpenCheckedFolder(place.at.Path(), &state, &changes.Made()));
        // What the check of a folder just made alone finds: something else in its place.
        const bool madeWrong = opened.Get() < 0 &&
                               (state.problem == WorkFolderProblem::Link || state.problem == WorkFolderProblem::NotOurs ||
                                state.problem == WorkFolderProblem::ForeignEntry ||
                                state.problem == WorkFolderProblem::OwnOthersWritable ||
                                state.problem == WorkFolderProblem::OwnGroupWritable ||
                                state.problem == WorkFolderProblem::OwnUserWritable);
        if (opened.Get() >= 0 && place.whole && !NobodyElseWrites(opened.Get(), place.at.Path(), &state))
            opened.Reset();
        if (opened.Get() < 0) {
            const std::wstring after = changes.Undo();
            if (state.problem == WorkFolderProblem::CannotMake) {
                ShowFailure(162, ErrorAt(164, state.folder, state.error), after);
            } else {
                const std::wstring why = madeWrong ? detail::Filled(177, {detail::ShownBytes(state.folder)})
                                                   : FolderWhy(state, place.variable, place.at.root, false);
                ShowRefusal(155, place.at.root, place.variable,
                            why + (after == ModuleString(170) ? std::wstring() : L"\n\n" + after));
            }
            return E_FAIL;
        }
        const size_t rootNames = NamesOf(place.at.root).size();
        for (size_t i = before; i < changes.Made().size(); ++i) {
            const long index = changes.Made()[i].index;
            if (index < static_cast<long>(rootNames)) continue;
            const Below at{place.at.root, std::vector<std::string>(place.at.names.begin(),
                                                                   place.at.names.begin() + (index - rootNames + 1))};
            made.push_back(at.Path());
        }
        folders.push_back(std::move(opened));
    }
    const auto write = [&](const std::string& path, const std::string& content, mode_t mode) {
        const auto at = FileIn(places, path);
        return changes.Write(folders[at.first].Get(), places[at.first].at.Path(), at.second, content, mode);
    };
    const size_t configPlace = FileIn(places, p.mimeapps).first;
    if (mimeapps.folder.Get() < 0) mimeapps.folder.Reset(::fcntl(folders[configPlace].Get(), F_DUPFD_CLOEXEC, 0));

    // The opener starts the program by its path. A path that needs quotes in Exec is reached
    // through a link without them where one can be made, so that every launcher reads it.
    std::string program = folder + "/" + contract::kProgramName;
    const auto link = FileIn(places, p.programLink);
    const std::string linkFolder = places[link.first].at.Path();
    if (NeedsQuotes(program) && !NeedsQuotes(p.programLink)) {
        ok = changes.Link(folders[link.first].Get(), linkFolder, link.second, program);
        program = p.programLink;
    } else {
        ok = changes.Remove(folders[link.first].Get(), linkFolder, link.second);
    }

    // The association before the first registration, kept across repeated registrations, and
    // the folders that registrations made.
    MimeApps& apps = mimeapps.apps;
    if (first) {
        // A mimeapps.list that registration creates goes again at unregistration.
        saved = mimeapps.there ? "" : "#created mimeapps.list\n";
        for (const char* type : kOurTypes) {
            std::string value;
            if (apps.Get(type, &value) && value != kDesktopId) saved += std::string(type) + "=" + value + "\n";
        }
    }
    const std::vector<Below> removable = FoldersOnTheWay(RegisteredFiles(p), data, config);
    const std::vector<std::string> recorded = MadeFolders(saved);
    bool madeNew = false;
    for (const std::string& path : made)
        if (path.find('\n') == std::string::npos &&
            std::find(recorded.begin(), recorded.end(), path) == recorded.end() &&
            std::any_of(removable.begin(), removable.end(), [&](const Below& f) { return f.Path() == path; })) {
            saved += kMadeFolder + path + "\n";
            madeNew = true;
        }
    if (first || moved || madeNew) ok = ok && write(p.saved, saved, 0600);

    ok = ok && write(p.mimeXml, MimeXml(), 0644);
    for (size_t i = 0; i < kTypeIconCount; ++i) ok = ok && write(p.icons[i], typeIcons[i], 0644);
    ok = ok && write(p.icons[kTypeIconCount], kIconMenu, 0644) && write(p.desktop, DesktopEntry(program), 0644) &&
         write(p.nautilus, nautilus, 0644);
    for (size_t i = 0; i < kProgramIconCount; ++i) ok = ok && write(p.programIcons[i], programIcons[i], 0644);
    for (size_t i = 0; i < kCommandCount; ++i) ok = ok && write(p.commandIcons[i], commandIcons[i], 0644);
    // The file manager of the KDE desktop runs only service menus that are executable.
    for (size_t i = 0; i < kServiceMenuCount; ++i) ok = ok && write(p.serviceMenus[i], serviceMenus[i], 0755);
    for (const char* type : kOurTypes) apps.Set(type, kDesktopId);
    ok = ok && changes.Write(mimeapps.folder.Get(), mimeapps.path, mimeapps.name, apps.Text(), mimeapps.mode);

    // The databases, brought up to date from the files as they are now (what the files replaced
    // lies under hidden names, which the tools pass by). The desktop database lists the opener
    // among the types' programs (where its tool is installed: the default association works
    // without it). The MIME database's tool writes in every folder of the database, which are
    // checked again right before it runs.
    const std::string applications = data + "/applications", mime = data + "/mime";
    bool ran = false;
    std::wstring refusal;  // why the MIME database's folders stopped the run
    if (ok) {
        ran = true;
        ok = RunDatabaseTool({"update-desktop-database", "-q", applications}, true, &changes);
        const WorkFolderState state = ok ? CheckMimeDatabase(mime) : WorkFolderState();
        if (state.problem != WorkFolderProblem::None) {
            ok = false;
            refusal = FolderWhy(state, "XDG_DATA_HOME", data, false);
        }
        ok = ok && RunDatabaseTool({"update-mime-database", mime}, false, &changes);
    }
    if (!ok) {
        // Everything goes back as it was, the databases with the files: brought up to date
        // again, or where this run made their folder, removed with it.
        changes.UndoFiles();
        if (ran) {
            const bool madeApplications = std::find(made.begin(), made.end(), applications) != made.end();
            const bool madeMime = std::find(made.begin(), made.end(), mime) != made.end();
            if (madeApplications)
                ::unlinkat(folders[FileIn(places, p.desktop).first].Get(), "mimeinfo.cache", 0);
            else
                RunTool({"update-desktop-database", "-q", applications});
            const Descriptor mimeFolder(
                madeMime ? ::openat(folders[FileIn(places, p.mimeXml).first].Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1);
            if (mimeFolder.Get() >= 0)
                RemoveMimeDatabase(mimeFolder.Get());
            else if (!madeMime && refusal.empty())
                RunTool({"update-mime-database", mime});
        }
        changes.UndoFolders();
        if (refusal.empty())
            ShowFailure(162, changes.Failure(), changes.After());
        else
            ShowRefusal(155, data, "XDG_DATA_HOME",
                        refusal + (changes.After() == ModuleString(170) ? std::wstring() : L"\n\n" + changes.After()));
        return E_FAIL;
    }
    changes.Commit();
    if (moved) {
        WorkFolderState state;
        const Descriptor root(OpenCheckedFolder(data, &state));
        if (root.Get() >= 0) RemoveBelow(root.Get(), RecordBefore(p), false);
    }
    return S_OK;
}

HRESULT UnregisterModule() {
    const std::string data = DataHome(), config = ConfigHome();
    if (data.empty() || config.empty()) {
        ShowFailure(163, detail::WorkFolderReasonText({WorkFolderProblem::Unknown, "", 0, "", ""}));
        return E_FAIL;
    }
    const Paths p = Layout(data, config);
    // Nothing changes in a folder that another user could change.
    if (!FoldersAreSafe(p, 156)) return E_FAIL;

    // The record, read without links before anything changes: one that is not a file of the
    // user's own stops unregistration, which tells why.
    std::string savedText;
    if (ReadSaved(p, &savedText) == Kept::Refused) return E_FAIL;
    MimeAppsFile mimeapps;
    if (!FindMimeApps(p, 156, 163, &mimeapps)) return E_FAIL;

    // Our default goes; the one from before the first registration comes back.
    MimeApps& apps = mimeapps.apps;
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

    // The folders of the files, opened as they were checked; one that is not there holds none of
    // them. The list is changed only where it changes (with its mode, where a link leads), and
    // removed where registration made it and nothing else is left in it; the files are moved
    // aside and go once all of them could be.
    Changes changes;
    const std::vector<Place> places = Places(p);
    std::vector<Descriptor> folders;
    for (const Place& place : places) {
        WorkFolderState state;
        folders.emplace_back(OpenCheckedFolder(place.at.Path(), &state));
        if (state.problem != WorkFolderProblem::None) {
            ShowRefusal(156, place.at.root, place.variable, FolderWhy(state, place.variable, place.at.root, true));
            return E_FAIL;
        }
    }
    bool ok = true;
    if (mimeapps.there && emptied)
        ok = changes.Remove(mimeapps.folder.Get(), mimeapps.path, mimeapps.name);
    else if (mimeapps.there && apps.Text() != mimeapps.text)
        ok = changes.Write(mimeapps.folder.Get(), mimeapps.path, mimeapps.name, apps.Text(), mimeapps.mode);
    std::vector<std::string> written = {p.mimeXml, p.desktop, p.nautilus};
    AppendSetFiles(p, &written);
    written.push_back(p.programLink);
    for (const std::string& f : written) {
        const auto at = FileIn(places, f);
        if (ok && folders[at.first].Get() >= 0)
            ok = changes.Remove(folders[at.first].Get(), places[at.first].at.Path(), at.second);
    }
    if (!ok) {
        changes.UndoFiles();
        ShowFailure(163, changes.Failure(), changes.After());
        return E_FAIL;
    }
    changes.Commit();

    // The folders the record names that registration may have made: those on the way to its
    // files below the data and configuration folders, as the record spells them. Any other line
    // (a folder elsewhere, one reached through ".." or a link, a file) names nothing of ours.
    // They are reached from the data and the configuration folder as checked.
    WorkFolderState state;
    const Descriptor dataRoot(OpenCheckedFolder(data, &state)), configRoot(OpenCheckedFolder(config, &state));
    const auto rootOf = [&](const Below& at) { return at.root == data ? dataRoot.Get() : configRoot.Get(); };
    std::vector<Below> made;
    const std::vector<Below> removable = FoldersOnTheWay(RegisteredFiles(p), data, config);
    for (const std::string& folder : MadeFolders(savedText))
        for (const Below& f : removable)
            if (f.Path() == folder) made.push_back(f);
    const auto madeHere = [&made](const std::string& folder) {
        return std::any_of(made.begin(), made.end(), [&](const Below& f) { return f.Path() == folder; });
    };

    // The databases are brought up to date where they are, except in a folder that registration
    // made and that holds nothing else any more: there the database goes with the folder. A
    // database that is not there is left so.
    std::vector<std::string> names;
    const Below applications{data, {"applications"}}, mime{data, {"mime"}}, packages{data, {"mime", "packages"}};
    if (dataRoot.Get() >= 0 && FolderEntries(dataRoot.Get(), applications, &names)) {
        if (madeHere(applications.Path()) && (names.empty() || names == std::vector<std::string>{"mimeinfo.cache"}))
            RemoveBelow(dataRoot.Get(), {data, {"applications", "mimeinfo.cache"}}, false);
        else
            ok = RunDatabaseTool({"update-desktop-database", "-q", applications.Path()}, true, &changes);
    }
    if (dataRoot.Get() >= 0 && FolderEntries(dataRoot.Get(), packages, &names)) {
        if (madeHere(mime.Path()) && names.empty()) {
            const Descriptor folder(OpenFolderOf(dataRoot.Get(), mime, true));
            if (folder.Get() >= 0) RemoveMimeDatabase(folder.Get());
        } else if ((state = CheckMimeDatabase(mime.Path())).problem != WorkFolderProblem::None) {
            ok = false;
            changes.Failed(FolderWhy(state, "XDG_DATA_HOME", data, true));
        } else {
            ok = RunDatabaseTool({"update-mime-database", mime.Path()}, false, &changes) && ok;
        }
    }
    if (!ok) {
        // The files are gone; the record stays, so that unregistration can be run again.
        ShowFailure(163, changes.Failure(), ModuleString(179));
        return E_FAIL;
    }
    if (dataRoot.Get() >= 0) {
        RemoveBelow(dataRoot.Get(), Record(p), false);
        RemoveBelow(dataRoot.Get(), RecordBefore(p), false);
        // The link's folder, which the record shares, once both are gone; then the deepest first:
        // a folder is empty only once those made inside it are gone. A folder that holds anything
        // else stays.
        RemoveBelow(dataRoot.Get(), {data, {"ostrel-shell"}}, true);
    }
    std::sort(made.begin(), made.end(), [](const Below& a, const Below& b) { return a.names.size() > b.names.size(); });
    for (const Below& folder : made)
        if (rootOf(folder) >= 0) RemoveBelow(rootOf(folder), folder, true);
    return S_OK;
}

}  // namespace ostrel::shellext
