// Modules (dlopen), module file names, string resources and message boxes.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace {

// One loaded object as dl_iterate_phdr reports it. Its base is the value handed out as an HMODULE
// by every function here.
struct ModuleInfo {
    uintptr_t base = 0;
    std::string name;  // as the dynamic linker has it; empty for the executable
    bool executable = false;
};

// The lowest page of an object's PT_LOAD segments: the same value dladdr gives as dli_fbase.
uintptr_t LoadBase(const struct dl_phdr_info* info) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    if (lowest == UINTPTR_MAX) lowest = 0;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The mask needs a power-of-two page size. With a 4096-byte page, dlpi_addr 0x400000 plus a
    // lowest p_vaddr of 0x1800 gives 0x401800, rounded down to 0x401000.
    return (info->dlpi_addr + lowest) & ~(page - 1);
}

// Builds a new snapshot on each call. The callback returns 0 so the walk visits every object.
std::vector<ModuleInfo> LoadedModules() {
    std::vector<ModuleInfo> modules;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            auto* list = static_cast<std::vector<ModuleInfo>*>(data);
            ModuleInfo m;
            m.base = LoadBase(info);
            m.name = info->dlpi_name ? info->dlpi_name : "";
            m.executable = list->empty();  // the executable comes first
            list->push_back(m);
            return 0;
        },
        &modules);
    return modules;
}

// readlink writes no terminator and silently truncates. A result that fills the whole buffer may
// be cut short, so the buffer doubles and the read is repeated. A failure gives the empty string.
std::string ExecutablePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// dlopen handles taken by LoadLibraryA, by module base; FreeLibrary releases them.
std::mutex g_libraryMutex;
// Each module base holds a stack of dlopen handles, one per successful LoadLibraryExA, guarded by
// g_libraryMutex. The map is never destroyed, so calls made late at exit still find it.
std::map<uintptr_t, std::vector<void*>>& LibraryHandles() {
    static auto* map = new std::map<uintptr_t, std::vector<void*>>();
    return *map;
}

// Asks dladdr about the object's dynamic section so the result matches the dli_fbase that
// GetProcAddress compares against. It falls back to l_addr, and returns 0 when dlinfo fails.
uintptr_t BaseOfHandle(void* handle) {
    struct link_map* lm = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return 0;
    Dl_info info;
    if (lm->l_ld && dladdr(lm->l_ld, &info) && info.dli_fbase) return reinterpret_cast<uintptr_t>(info.dli_fbase);
    return static_cast<uintptr_t>(lm->l_addr);
}

std::string WideToText(LPCWSTR text) {
    return text ? WideToUtf8(text) : std::string();
}

// The low four bits choose the button set. No one is asked, so the first button of the set is the
// answer.
int MessageBoxResult(UINT type) {
    switch (type & 0x0Fu) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

int ShowMessage(const std::string& utf8Text, const std::string& utf8Caption, UINT type) {
    std::string line = utf8Caption + ": " + utf8Text + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return MessageBoxResult(type);
}

// The registered string tables, by module handle. A table is replaced whole, never changed, so a
// reader holding one needs no lock.
using StringTable = std::unordered_map<UINT, std::wstring>;
std::mutex g_stringsMutex;
std::map<uintptr_t, std::shared_ptr<const StringTable>>& StringTables() {
    static auto* tables = new std::map<uintptr_t, std::shared_ptr<const StringTable>>();
    return *tables;
}

// Text id of a module (NULL: the executable), or null. `holder` keeps the table alive while the
// caller reads the text.
const std::wstring* FindString(HINSTANCE module, UINT id, std::shared_ptr<const StringTable>& holder) {
    // A null module means the executable, found as the first loaded object.
    if (!module) module = GetModuleHandleA(nullptr);
    {
        std::lock_guard<std::mutex> lock(g_stringsMutex);
        auto it = StringTables().find(reinterpret_cast<uintptr_t>(module));
        if (it == StringTables().end()) return nullptr;
        // Copying the shared_ptr under the lock keeps this table alive after the lock is dropped,
        // even if PlatformRegisterStrings replaces it meanwhile.
        holder = it->second;
    }
    auto text = holder->find(id);
    return text == holder->end() ? nullptr : &text->second;
}

}  // namespace

extern "C" {

// hFile must be null. Of dwFlags, only DONT_RESOLVE_DLL_REFERENCES is read, and it selects lazy
// binding.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName || !*lpLibFileName || hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = ToFsPath(lpLibFileName);
    int mode = RTLD_LOCAL | ((dwFlags & DONT_RESOLVE_DLL_REFERENCES) ? RTLD_LAZY : RTLD_NOW);
    void* handle = dlopen(path.c_str(), mode);
    if (!handle) {
        // The Win32 code is chosen from dlerror's text. A path with '/' that stat cannot find, or
        // a bare name the linker could not open, is ERROR_MOD_NOT_FOUND. An unresolved symbol is
        // ERROR_PROC_NOT_FOUND. A "No such file" message otherwise is a missing dependency.
        // Anything else is ERROR_BAD_EXE_FORMAT.
        const char* err = dlerror();
        std::string message = err ? err : "";
        struct stat st;
        if (path.find('/') != std::string::npos && ::stat(path.c_str(), &st) != 0)
            SetLastError(ERROR_MOD_NOT_FOUND);
        else if (path.find('/') == std::string::npos && message.find(path + ": cannot open") != std::string::npos)
            SetLastError(ERROR_MOD_NOT_FOUND);
        else if (message.find("undefined symbol") != std::string::npos)
            SetLastError(ERROR_PROC_NOT_FOUND);
        else if (message.find("No such file") != std::string::npos)
            SetLastError(ERROR_MOD_NOT_FOUND);  // a dependency is missing
        else
            SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // The caller gets the module base, not the dlopen handle. Loading the same library twice
    // returns the same base and stacks a second handle under it.
    uintptr_t base = BaseOfHandle(handle);
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    LibraryHandles()[base].push_back(handle);
    return reinterpret_cast<HMODULE>(base);
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

// Closes the most recently stored handle for this base. A base with no stored handle, such as one
// from GetModuleHandleA, returns TRUE and closes nothing. dlclose runs after the lock is released.
BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_libraryMutex);
        auto it = LibraryHandles().find(reinterpret_cast<uintptr_t>(hLibModule));
        if (it != LibraryHandles().end()) {
            handle = it->second.back();
            it->second.pop_back();
            if (it->second.empty()) LibraryHandles().erase(it);
        }
    }
    if (handle) dlclose(handle);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Pointer values below 0x10000 are the Win32 form of an ordinal, which this name lookup cannot
    // serve.
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(hModule ? hModule : GetModuleHandleA(nullptr));
    // A handle of this module: one of LoadLibraryA's, or a temporary one by its file name.
    void* handle = nullptr;
    bool temporary = false;
    {
        std::lock_guard<std::mutex> lock(g_libraryMutex);
        auto it = LibraryHandles().find(base);
        if (it != LibraryHandles().end()) handle = it->second.back();
    }
    // For modules not loaded through LoadLibraryA, a handle is opened by name with RTLD_NOLOAD, so
    // nothing new is loaded. The executable uses dlopen(nullptr).
    if (!handle) {
        for (const auto& m : LoadedModules()) {
            if (m.base != base) continue;
            handle = m.executable ? dlopen(nullptr, RTLD_LAZY) : dlopen(m.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            temporary = handle != nullptr;
            break;
        }
    }
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(handle, lpProcName);
    Dl_info info;
    // dlsym also searches dependencies, so the symbol is kept only if it lies in the requested
    // module. Asking the executable for a libc function finds libc's copy, whose base differs, and
    // fails with ERROR_PROC_NOT_FOUND.
    bool ours = symbol && dladdr(symbol, &info) && reinterpret_cast<uintptr_t>(info.dli_fbase) == base;
    if (temporary) dlclose(handle);
    if (!ours) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// Takes no reference. Names are compared by their last component, and a name without '.' also
// matches name.so and libname.so. So "foo" finds "libfoo.so" but not "libfoo.so.1". The
// executable's linker name is empty, so its name comes from /proc/self/exe.
HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    std::vector<ModuleInfo> modules = LoadedModules();
    if (!lpModuleName) return modules.empty() ? nullptr : reinterpret_cast<HMODULE>(modules.front().base);
    std::string wanted = BaseName(ToFsPath(lpModuleName));
    bool plain = wanted.find('.') == std::string::npos;
    for (const auto& m : modules) {
        std::string name = m.executable ? BaseName(ExecutablePath()) : BaseName(m.name);
        if (name.empty()) continue;
        if (name == wanted || (plain && (name == wanted + ".so" || name == "lib" + wanted + ".so")))
            return reinterpret_cast<HMODULE>(m.base);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// A null module or the executable gives /proc/self/exe. Another known base gives realpath of its
// linker name, or that name when realpath fails. Any other address is accepted only if dladdr
// reports it as the start of its object.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule) {
        path = ExecutablePath();
    } else {
        uintptr_t base = reinterpret_cast<uintptr_t>(hModule);
        bool found = false;
        for (const auto& m : LoadedModules()) {
            if (m.base != base) continue;
            found = true;
            if (m.executable || m.name.empty()) {
                path = ExecutablePath();
            } else {
                char* real = realpath(m.name.c_str(), nullptr);
                path = real ? real : m.name;
                free(real);
            }
            break;
        }
        if (!found) {
            // Not a module base: the module that holds this address, via dladdr.
            Dl_info info;
            if (dladdr(reinterpret_cast<void*>(base), &info) && info.dli_fname &&
                reinterpret_cast<uintptr_t>(info.dli_fbase) == base) {
                path = info.dli_fname;
                found = true;
            }
        }
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // On truncation, the result is cut and terminated, and nSize is returned with
    // ERROR_INSUFFICIENT_BUFFER. For "/usr/bin/app" and nSize 8, "/usr/bi" is written and 8 is
    // returned.
    if (path.size() + 1 > nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// The text passes from wide to UTF-8 to the ANSI code page. Only whole characters are copied, so a
// multibyte character is never split. With cchBufferMax 4 and "ab" followed by a two-byte
// character, the check 2 + 2 > 3 stops the copy at "ab".
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    std::shared_ptr<const StringTable> table;
    const std::wstring* text = FindString(hInstance, uID, table);
    if (!text) {
        if (lpBuffer && cchBufferMax > 0) lpBuffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string ansi = Utf8ToAnsi(WideToUtf8(*text));
    const size_t room = static_cast<size_t>(cchBufferMax) - 1;
    size_t n = 0;
    while (n < ansi.size()) {
        size_t len = AnsiCharLength(ansi.data(), n, ansi.size());
        if (n + len > room) break;
        n += len;
    }
    std::memcpy(lpBuffer, ansi.data(), n);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    std::shared_ptr<const StringTable> table;
    const std::wstring* text = FindString(hInstance, uID, table);
    if (!text) {
        if (lpBuffer && cchBufferMax > 0) lpBuffer[0] = L'\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The local holder is released on return. The pointer stays valid only while the registry
    // keeps this table, and re-registering or unregistering the module frees it.
    if (cchBufferMax == 0) {
        // The text itself; it lives as long as the module's table.
        *reinterpret_cast<const wchar_t**>(lpBuffer) = text->c_str();
        return static_cast<int>(text->size());
    }
    // Counts wchar_t units. A 10-character text in a 5-unit buffer copies 4 units and returns 4.
    const size_t n = std::min(text->size(), static_cast<size_t>(cchBufferMax) - 1);
    std::memcpy(lpBuffer, text->data(), n * sizeof(wchar_t));
    lpBuffer[n] = L'\0';
    return static_cast<int>(n);
}

// Builds a new table that replaces the module's old one whole. A later entry with the same id
// overrides an earlier one. An entry with null or empty text removes only what earlier entries in
// this call added. A null table with count 0 registers an empty table.
BOOL PlatformRegisterStrings(HMODULE hModule, const PLATFORM_STRING_RESOURCE* table, UINT count) {
    if (!hModule || (!table && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto strings = std::make_shared<StringTable>();
    for (UINT i = 0; i < count; ++i) {
        if (table[i].text && table[i].text[0])
            (*strings)[table[i].id] = table[i].text;
        else
            strings->erase(table[i].id);
    }
    std::lock_guard<std::mutex> lock(g_stringsMutex);
    StringTables()[reinterpret_cast<uintptr_t>(hModule)] = std::move(strings);
    return TRUE;
}

// Readers already holding the table keep their copy until they release it.
BOOL PlatformUnregisterStrings(HMODULE hModule) {
    std::lock_guard<std::mutex> lock(g_stringsMutex);
    if (StringTables().erase(reinterpret_cast<uintptr_t>(hModule)) == 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    const std::wstring text = Utf8ToWide(AnsiToUtf8(lpText ? lpText : ""));
    const std::wstring caption = Utf8ToWide(AnsiToUtf8(lpCaption ? lpCaption : ""));
    // A null caption stays null, so MessageBoxW uses its default caption.
    return MessageBoxW(hWnd, text.c_str(), lpCaption ? caption.c_str() : nullptr, uType);
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    // A window when the dialog library can show one in this process; stderr otherwise.
    const PLATFORM_WINDOW_HOOKS hooks = PlatformGetWindowHooks();
    if (hooks.messageBox != nullptr) {
        const int answer = hooks.messageBox(hWnd, lpText != nullptr ? lpText : L"", lpCaption, uType);
        // A hook that answers 0 falls through to the stderr line.
        if (answer != 0) return answer;
    }
    return ShowMessage(WideToText(lpText), lpCaption ? WideToText(lpCaption) : "Error", uType);
}

}  // extern "C"
