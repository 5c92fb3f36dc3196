#include "registration.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shellcontroller.h"
#include "win32/errors.h"
#include "win32/fileapi.h"

extern char** environ;

namespace ostrel::shellext {
namespace {

const char kEncryptedType[] = "application/x-ostrel-encrypted";
const char kSignatureType[] = "application/x-ostrel-signature";
const char kDesktopId[] = "ostrel.desktop";

struct Verb {
    const char* verb;
    UINT stringId;
};
const Verb kVerbs[] = {{"sign", 108},    {"encrypt", 109}, {"signencrypt", 110}, {"verify", 111},
                       {"extract", 112}, {"decrypt", 113}, {"wipe", 117},        {"settings", 114}};

// Our pictures: a document with a lock, with a seal, with a seal beside a separate sheet.
const char kIconEncrypted[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<path d=\"M10 4h20l8 8v32H10z\" fill=\"#f4f6f8\" stroke=\"#44505c\" stroke-width=\"2\"/>"
    "<rect x=\"16\" y=\"24\" width=\"16\" height=\"13\" rx=\"2\" fill=\"#c0392b\"/>"
    "<path d=\"M19 24v-4a5 5 0 0 1 10 0v4\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"3\"/></svg>\n";
const char kIconAttached[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<path d=\"M10 4h20l8 8v32H10z\" fill=\"#f4f6f8\" stroke=\"#44505c\" stroke-width=\"2\"/>"
    "<path d=\"M15 14h14M15 19h18M15 24h12\" stroke=\"#7f8c8d\" stroke-width=\"2\"/>"
    "<circle cx=\"29\" cy=\"34\" r=\"7\" fill=\"#1f7a3d\"/></svg>\n";
const char kIconDetached[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<path d=\"M4 8h18v28H4z\" fill=\"#f4f6f8\" stroke=\"#44505c\" stroke-width=\"2\"/>"
    "<path d=\"M26 14h18v30H26z\" fill=\"#f4f6f8\" stroke=\"#44505c\" stroke-width=\"2\"/>"
    "<circle cx=\"35\" cy=\"32\" r=\"6\" fill=\"#1f4f7a\"/></svg>\n";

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

std::string DataHome() {
    char base[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                         base) != S_OK)
        return {};
    return base;
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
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

// Runs a program found on PATH and waits for it; true when it ends with status 0.
bool RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An argument of a desktop entry's Exec key, quoted by the entry rules and escaped as a string.
std::string ExecArg(const std::string& arg) {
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

std::string PythonBytes(const std::string& text) {
    std::string out = "b'";
    char hex[8];
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out + "'";
}

struct Paths {
    std::string data, config, mimeXml, desktop, serviceMenu, nautilus, mimeapps, saved;
    std::string icons[3];
};

Paths Layout(const std::string& data, const std::string& config) {
    Paths p;
    p.data = data;
    p.config = config;
    p.mimeXml = data + "/mime/packages/ostrel.xml";
    p.desktop = data + "/applications/" + kDesktopId;
    p.serviceMenu = data + "/kio/servicemenus/ostrel-shell.desktop";
    p.nautilus = data + "/nautilus-python/extensions/ostrel_shell.py";
    p.mimeapps = config + "/mimeapps.list";
    p.saved = data + "/Dalvoren/Orvix Ostrel/shell-associations";
    const char* names[3] = {"ostrel-encrypted", "ostrel-signature-attached", "ostrel-signature-detached"};
    for (int i = 0; i < 3; ++i) p.icons[i] = data + "/icons/hicolor/scalable/mimetypes/" + names[i] + ".svg";
    return p;
}

std::string MimeXml() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") + kEncryptedType + "\">\n"
           "    <comment>Encrypted File</comment>\n"
           "    <comment xml:lang=\"ru\">" + Utf8(ModuleString(115)) + "</comment>\n"
           "    <icon name=\"ostrel-encrypted\"/>\n"
           "    <glob pattern=\"*.enc\" weight=\"80\" case-sensitive=\"true\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"" + kSignatureType + "\">\n"
           "    <comment>Signed File</comment>\n"
           "    <comment xml:lang=\"ru\">" + Utf8(ModuleString(116)) + "</comment>\n"
           "    <icon name=\"ostrel-signature-attached\"/>\n"
           "    <glob pattern=\"*.sig\" weight=\"80\" case-sensitive=\"true\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string DesktopEntry(const std::string& program) {
    return std::string("[Desktop Entry]\nType=Application\nName=Orvix Ostrel\nIcon=ostrel-encrypted\n"
                       "Exec=") + ExecArg(program) + " %f\n"
           "MimeType=" + kEncryptedType + ";" + kSignatureType + ";\n"
           "Terminal=false\nNoDisplay=true\nCategories=Utility;Security;\n";
}

std::string ServiceMenu(const std::string& host) {
    std::string actions, body;
    for (const Verb& v : kVerbs) {
        actions += std::string(v.verb) + ";";
        body += std::string("\n[Desktop Action ") + v.verb + "]\nName=" + Utf8(ModuleString(v.stringId)) +
                "\nExec=" + ExecArg(host) + " invoke " + v.verb + " %F\n";
    }
    return "[Desktop Entry]\nType=Service\nMimeType=application/octet-stream;inode/directory;all/allfiles;\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nX-KDE-Submenu=" + Utf8(ModuleString(107)) +
           "\nActions=" + actions + "\n" + body;
}

std::string NautilusExtension(const std::string& host) {
    return "# Orvix Ostrel: the file-manager menu, asked of ostrel-shell for every selection.\n"
           "import os\nimport subprocess\n\nfrom gi.repository import GObject, Nautilus\n\n"
           "HOST = os.fsdecode(" + PythonBytes(host) + ")\n\n\n"
           "class OstrelShellMenu(GObject.GObject, Nautilus.MenuProvider):\n"
           "    def get_file_items(self, *args):\n"
           "        paths = [f.get_location().get_path() for f in args[-1]]\n"
           "        if not paths or None in paths:\n"
           "            return []\n"
           "        try:\n"
           "            out = subprocess.run([HOST, 'menu', *paths], capture_output=True, check=True).stdout\n"
           "        except (OSError, subprocess.CalledProcessError):\n"
           "            return []\n"
           "        top = Nautilus.MenuItem(name='OstrelShell::Menu', label='" + Utf8(ModuleString(107)) + "')\n"
           "        sub = Nautilus.Menu()\n"
           "        top.set_submenu(sub)\n"
           "        for line in out.decode('utf-8').splitlines():\n"
           "            verb, label = line.split('\\t', 1)\n"
           "            item = Nautilus.MenuItem(name='OstrelShell::' + verb, label=label)\n"
           "            item.connect('activate', self._invoke, verb, paths)\n"
           "            sub.append_item(item)\n"
           "        return [top]\n\n"
           "    def _invoke(self, _item, verb, paths):\n"
           "        subprocess.Popen([HOST, 'invoke', verb, *paths])\n";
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

    // The association before the first registration, kept across repeated registrations.
    MimeApps apps = ReadMimeApps(p.mimeapps);
    struct stat st;
    if (::stat(p.saved.c_str(), &st) != 0) {
        // A mimeapps.list that registration creates goes again at unregistration.
        std::string saved = ::stat(p.mimeapps.c_str(), &st) != 0 ? "#created mimeapps.list\n" : "";
        for (const char* type : {kEncryptedType, kSignatureType}) {
            std::string value;
            if (apps.Get(type, &value) && value != kDesktopId) saved += std::string(type) + "=" + value + "\n";
        }
        if (!WriteFile(p.saved, saved, 0600)) return E_FAIL;
    }

    bool ok = WriteFile(p.mimeXml, MimeXml()) && WriteFile(p.icons[0], kIconEncrypted) &&
              WriteFile(p.icons[1], kIconAttached) && WriteFile(p.icons[2], kIconDetached) &&
              WriteFile(p.desktop, DesktopEntry(folder + "/ostrel")) &&
              WriteFile(p.serviceMenu, ServiceMenu(folder + "/ostrel-shell"), 0755) &&
              WriteFile(p.nautilus, NautilusExtension(folder + "/ostrel-shell"));
    if (!ok) return E_FAIL;
    apps.Set(kEncryptedType, kDesktopId);
    apps.Set(kSignatureType, kDesktopId);
    if (!WriteFile(p.mimeapps, apps.Text())) return E_FAIL;
    return RunTool({"update-mime-database", data + "/mime"}) ? S_OK : E_FAIL;
}

HRESULT UnregisterModule() {
    const std::string data = DataHome(), config = ConfigHome();
    if (data.empty() || config.empty()) return E_FAIL;
    const Paths p = Layout(data, config);

    // Our default goes; the one from before the first registration comes back.
    MimeApps apps = ReadMimeApps(p.mimeapps);
    std::string savedText;
    ReadFile(p.saved, &savedText);
    for (const char* type : {kEncryptedType, kSignatureType}) {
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
    for (const std::string& f : {p.mimeXml, p.desktop, p.serviceMenu, p.nautilus, p.icons[0], p.icons[1],
                                 p.icons[2]})
        if (::unlink(f.c_str()) != 0 && errno != ENOENT) ok = false;
    if (ok) ::unlink(p.saved.c_str());
    ok = RunTool({"update-mime-database", data + "/mime"}) && ok;
    return ok ? S_OK : E_FAIL;
}

}  // namespace ostrel::shellext
