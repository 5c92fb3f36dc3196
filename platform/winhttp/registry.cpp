// Read-only registry values from the per-user registry file (see win32/winhttp.h).
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "../internal/handletable.h"
#include "internal.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/winhttp.h"

namespace {

using winhttpimpl::Lower;
using winhttpimpl::Trim;

// Values are read from the file once, when the key is opened; later edits to the file are not seen
// through an open handle. Only RegQueryValueExW on a predefined root rereads the file on each
// call.
struct KeyObject {
    std::string path;                          // canonical: lower case, single backslashes
    std::map<std::string, std::string> values;  // lower-case name -> UTF-8 text
};

using KeyTable = platform_internal::HandleTable<const KeyObject, HKEY>;

// Open keys; the predefined roots lie outside the table's range.
KeyTable& OpenKeys() {
    static auto* table = new KeyTable(0x60000001u, ERROR_INVALID_HANDLE);  // never destroyed: usable at exit
    return *table;
}

// Returns an empty string for null or empty text, and when the size query fails. It converts in
// two passes: the first finds the byte count, the second fills a string of exactly that size.
std::string ToUtf8(const wchar_t* text) {
    if (!text || !*text) return std::string();
    const int length = static_cast<int>(std::wcslen(text));
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// Lower case, '/' never a separator, no empty parts, and the short root names spelled out.
std::string Canonical(const std::string& path) {
    // Example: "HKCU\\\\Software\\Foo/Bar" becomes "hkey_current_user\software\foo/bar". The
    // doubled backslash leaves an empty part, which flush drops. The '/' stays inside the last
    // name.
    std::string out, part;
    auto flush = [&] {
        if (part.empty()) return;
        if (out.empty()) {
            // Short root names are expanded only in the first position, so a key deeper down that
            // is named "hkcu" keeps its name.
            if (part == "hkcu") part = "hkey_current_user";
            else if (part == "hklm") part = "hkey_local_machine";
            else if (part == "hkcr") part = "hkey_classes_root";
        }
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
    };
    for (char c : Lower(Trim(path))) {
        if (c == '\\') flush();
        else part += c;
    }
    flush();
    return out;
}

// The search order is OSTREL_REGISTRY_FILE, then XDG_CONFIG_HOME, then HOME. When HOME is unset,
// the result is "/.config/ostrel/registry.ini" at the file-system root.
std::string RegistryFile() {
    const char* file = std::getenv("OSTREL_REGISTRY_FILE");
    if (file && *file) return file;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/ostrel/registry.ini";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/ostrel/registry.ini";
}

// Reads the key's values; false when the file has neither the key nor a key below it.
bool LoadKey(const std::string& path, KeyObject& key) {
    // The whole file is scanned again on every call. An unreadable or missing file is reported the
    // same way as a missing key.
    std::ifstream in(RegistryFile());
    if (!in) return false;
    bool exists = false, inKey = false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Section names go through Canonical, so "[HKCU\Software]" matches the path
            // "hkey_current_user\software".
            const std::string section = Canonical(line.substr(1, line.size() - 2));
            inKey = section == path;
            // A deeper section makes its ancestors exist without sections of their own. For
            // example, "[HKCU\Software\Foo]" lets "hkey_current_user\software" be opened with no
            // values.
            if (inKey || section.compare(0, path.size() + 1, path + "\\") == 0) exists = true;
            continue;
        }
        size_t eq = line.find('=');
        // Value lines outside the wanted section, and lines without '=', are skipped.
        if (!inKey || eq == std::string::npos) continue;
        std::string name = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        // One pair of surrounding quotes is removed. Nothing inside the quotes is unescaped.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // When a name repeats, the last line wins. Repeated sections for the same key merge into
        // one set of values.
        key.values[name] = value;
    }
    key.path = path;
    return exists;
}

const char* RootName(HKEY key) {
    if (key == HKEY_CURRENT_USER) return "hkey_current_user";
    if (key == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
    if (key == HKEY_CLASSES_ROOT) return "hkey_classes_root";
    return nullptr;
}

// The path of an open or predefined key; empty when the handle is neither.
std::string PathOf(HKEY key) {
    // Roots are checked first, so predefined handles never reach the handle table.
    if (const char* root = RootName(key)) return root;
    std::shared_ptr<const KeyObject> object = OpenKeys().Find(key);
    return object ? object->path : std::string();
}

}  // namespace

extern "C" {

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
    if (!phkResult) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *phkResult = nullptr;
    // Any request for write access is refused, because the file is only ever read.
    if (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    std::string base = PathOf(hKey);
    if (base.empty()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // A null or empty subkey adds an empty part, which Canonical drops, so the key of hKey itself
    // is opened again.
    const std::string path = Canonical(base + "\\" + ToUtf8(lpSubKey));
    auto key = std::make_shared<KeyObject>();
    if (!LoadKey(path, *key)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    *phkResult = OpenKeys().Open(std::move(key));
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::shared_ptr<const KeyObject> key;
    // A predefined root is loaded fresh on each query. The result of LoadKey is ignored, so a root
    // with no section simply has no values.
    if (const char* root = RootName(hKey)) {
        auto predefined = std::make_shared<KeyObject>();
        LoadKey(root, *predefined);
        key = std::move(predefined);
    } else {
        key = OpenKeys().Find(hKey);
        if (!key) return static_cast<LONG>(OpenKeys().BadHandleError());
    }
    // Value names match without regard to case, because LoadKey stored them lower-cased.
    auto it = key->values.find(Lower(ToUtf8(lpValueName)));
    if (it == key->values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    const std::wstring text = FromUtf8(it->second);
    // The size counts the terminator. For example, "abc" needs (3 + 1) * sizeof(wchar_t) bytes.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (lpType) *lpType = REG_SZ;
    if (!lpcbData) return static_cast<LONG>(ERROR_SUCCESS);
    // With no buffer, the call is a size probe and still succeeds.
    if (!lpData) {
        *lpcbData = needed;
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    // A buffer that is too small receives nothing. Only the needed size is reported back.
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(lpData, text.c_str(), needed);
    *lpcbData = needed;
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY hKey) {
    // Closing a predefined root does nothing and succeeds.
    if (RootName(hKey)) return static_cast<LONG>(ERROR_SUCCESS);
    if (!OpenKeys().Take(hKey)) return static_cast<LONG>(OpenKeys().BadHandleError());
    return static_cast<LONG>(ERROR_SUCCESS);
}

}  // extern "C"
