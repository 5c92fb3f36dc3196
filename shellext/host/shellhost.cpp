// The host of the file-manager extension, run by the program ostrel-shell (the launcher,
// platform/launcher/launcher.cpp): it loads the extension module and drives it as a file manager
// does.
//
//   ostrel-shell menu FILES...          the enabled commands, one "verb<TAB>text" a line
//   ostrel-shell popup FILES...         the whole popup by position: "-" for a separator, else
//                                       "verb<TAB>enabled|disabled<TAB>text"
//   ostrel-shell invoke VERB FILES...   runs a command (the main program in command mode)
//   ostrel-shell icon FILE              the icon name of an encrypted or signature file
//   ostrel-shell register | unregister  registers the file types, icons and menus with the desktop
//
// The module is the shared library beside the program ostrel-shell (OSTREL_SHELL_MODULE names
// another).
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ostrel/shellcontract.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/resources.h"
#include "win32/shell.h"
#include "win32/windowhooks.h"

namespace {

using ostrel::contract::kCommandCount;
using ostrel::contract::kCommands;

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*ServerFn)();

int Usage() {
    std::fprintf(stderr,
                 "usage: ostrel-shell menu FILE...\n"
                 "       ostrel-shell popup FILE...\n"
                 "       ostrel-shell invoke VERB FILE...   (VERB: sign, encrypt, signencrypt,\n"
                 "                                           verify, extract, decrypt, wipe, settings)\n"
                 "       ostrel-shell icon FILE\n"
                 "       ostrel-shell register | unregister\n");
    return 2;
}

// The folder of the program ostrel-shell, with its trailing "/", as it found it; empty when it
// could not.
std::string g_ownFolder;

std::string ModulePath() {
    if (const char* path = std::getenv("OSTREL_SHELL_MODULE"); path && *path) return path;
    return g_ownFolder + "libostrelshellext.so";
}

// A file name from the command line as wide text. Bytes that are no text of the system's code
// page are kept apart as lone surrogates (U+DC80 to U+DCFF), which no path of the module's code
// page holds: the module tells the user such a name cannot be passed on, and never alters it.
std::wstring WideArg(const char* arg) {
    std::wstring out;
    const int len = static_cast<int>(std::strlen(arg));
    for (int at = 0; at < len;) {
        // The longest run from here that converts as a whole, then a character at a time.
        int n = len - at, wide = 0;
        for (; n > 0; n = n > 4 ? 4 : n - 1) {
            wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, arg + at, n, nullptr, 0);
            if (wide > 0) break;
        }
        if (n == 0) {
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(arg[at]));
            ++at;
            continue;
        }
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(wide));
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, arg + at, n, &out[start], wide);
        at += n;
    }
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                            nullptr, nullptr);
    return out;
}

template <class T>
T* Create(GetClassObjectFn getClassObject, REFIID iid) {
    IClassFactory* factory = nullptr;
    if (getClassObject(ostrel::contract::kShellControllerClassId, IID_IClassFactory,
                       reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    T* object = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    factory->Release();
    return hr == S_OK ? object : nullptr;
}

// Selection -> the extension's popup menu; null when the extension offers none.
HMENU BuildMenu(IShellExtInit* init, const ShellFileSelection& selection, IContextMenu** menuOut) {
    if (init->Initialize(nullptr, const_cast<ShellFileSelection*>(&selection), nullptr) != S_OK)
        return nullptr;
    IContextMenu* menu = nullptr;
    if (init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu)) != S_OK) return nullptr;
    HMENU host = CreatePopupMenu();
    HRESULT used = menu->QueryContextMenu(host, 0, 1, 0x7FFF, CMF_NORMAL);
    if (used <= 0) {
        DestroyMenu(host);
        menu->Release();
        return nullptr;
    }
    *menuOut = menu;
    return host;
}

enum class MenuUse { Enabled, Popup, Invoke };

int RunMenu(GetClassObjectFn getClassObject, const ShellFileSelection& selection, MenuUse use, const char* verb) {
    IShellExtInit* init = Create<IShellExtInit>(getClassObject, IID_IShellExtInit);
    if (!init) {
        std::fprintf(stderr, "ostrel-shell: the extension module offers no context menu\n");
        return 1;
    }
    IContextMenu* menu = nullptr;
    HMENU host = BuildMenu(init, selection, &menu);
    init->Release();
    if (!host) {
        std::fprintf(stderr, "ostrel-shell: the selection cannot be handed to the extension\n");
        return 1;
    }
    int rc = 0;
    const ShellMenuItem* popupItem = ShellMenuItemAt(host, 1);
    HMENU popup = popupItem ? popupItem->submenu : nullptr;
    if (use != MenuUse::Invoke) {
        for (int i = 0; popup && i < GetMenuItemCount(popup); ++i) {
            const ShellMenuItem* item = ShellMenuItemAt(popup, static_cast<UINT>(i));
            const bool grayed = (item->flags & MF_GRAYED) != 0;
            if (item->flags & MF_SEPARATOR) {
                if (use == MenuUse::Popup) std::printf("-\n");
                continue;
            }
            UINT offset = item->id - 1;
            if (offset >= kCommandCount || (use == MenuUse::Enabled && grayed)) continue;
            if (use == MenuUse::Popup)
                std::printf("%s\t%s\t%s\n", kCommands[offset].verb, grayed ? "disabled" : "enabled",
                            Utf8(item->text).c_str());
            else
                std::printf("%s\t%s\n", kCommands[offset].verb, Utf8(item->text).c_str());
        }
    } else {
        UINT offset = 0;
        while (offset < kCommandCount && std::strcmp(kCommands[offset].verb, verb) != 0) ++offset;
        if (offset == kCommandCount) {
            rc = Usage();
        } else {
            // A command the popup greys is invoked all the same: the module refuses it and tells
            // the user which files it does not fit and why, as it tells every failure of a
            // command (a work folder that cannot be used, the program missing).
            CMINVOKECOMMANDINFO info{};
            info.cbSize = sizeof info;
            info.lpVerb = MAKEINTRESOURCEA(offset);
            rc = menu->InvokeCommand(&info) == S_OK ? 0 : 1;
        }
    }
    DestroyMenu(host);
    menu->Release();
    return rc;
}

int RunIcon(GetClassObjectFn getClassObject, const std::wstring& file) {
    IPersistFile* persist = Create<IPersistFile>(getClassObject, IID_IPersistFile);
    if (!persist) return 1;
    IExtractIconA* extract = nullptr;
    int rc = 1;
    if (persist->Load(file.c_str(), 0) == S_OK &&
        persist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&extract)) == S_OK) {
        int index = 0;
        UINT flags = 0;
        char location[1] = {};
        if (extract->GetIconLocation(0, location, sizeof location, &index, &flags) == S_OK) {
            HICON large = nullptr, small = nullptr;
            if (extract->Extract(location, static_cast<UINT>(index), &large, &small, 0) == S_OK) {
                std::printf("%s\n", ShellIconName(large));
                rc = 0;
            }
            DestroyIcon(large);
            DestroyIcon(small);
        }
        extract->Release();
    }
    persist->Release();
    return rc;
}

// The display a person looks at: the X display, else the Wayland one; empty for none.
std::string Display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
    return std::string();
}

// The dialog library's message box, which its hooks put in place.
PLATFORM_MESSAGE_BOX_HOOK g_messageBox = nullptr;

// Says on stderr that no box could be shown; the box's text follows it there.
void TellNoBox() {
    std::fprintf(stderr,
                 "ostrel-shell: окно сообщения не показано: дисплей «%s» не отвечает или оконная система на нем не "
                 "запустилась\n",
                 Display().c_str());
}

// Shows the dialog library's message box from a child process and gives its answer. The display
// is asked first, as the program asks it (contract::CheckDisplay): one that cannot be reached, or
// that takes the connection and gives no answer within its time, would end the child or hold it
// for ever. Then, and where the window system cannot start in the child all the same (which ends
// the child), this process says so and answers 0 (no window), so that the box's text goes to
// stderr and the command ends as it would without a display.
int MessageBoxInChild(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (!ostrel::contract::CheckDisplay().opens) {
        TellNoBox();
        return 0;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 0;
    if (child == 0) {
        // The window system's own complaints (in English, blaming the installation) are not for
        // the user: what failed is said below.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        const int answer = g_messageBox(owner, text, caption, type);
        ::_exit(answer > 0 && answer < 256 ? answer : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    TellNoBox();
    return 0;
}

// A file manager has a display: the commands' failures ("Ошибка запуска файла:", a list file
// that cannot be written) end in a message box the user sees. The platform's dialog library
// shows one once it is loaded and its windows installed, each from a child process
// (MessageBoxInChild); without a display, or without that library, the text goes to stderr.
void LoadWindowsWhereShown() {
    if (Display().empty()) return;
    // The libraries lie in lib/ beside bin/, in the build tree and in an installed prefix.
    const std::string& folder = g_ownFolder;
    void* library = folder.empty() ? nullptr
                                   : ::dlopen((folder + "../lib/libostrelcryptui.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) library = ::dlopen("libostrelcryptui.so", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return;
    typedef BOOL (*InstallFn)(void);
    if (auto install = reinterpret_cast<InstallFn>(::dlsym(library, "CryptUIInstallWindowHooks"))) install();
    PLATFORM_WINDOW_HOOKS hooks = PlatformGetWindowHooks();
    if (hooks.messageBox != nullptr) {
        g_messageBox = hooks.messageBox;
        hooks.messageBox = MessageBoxInChild;
        PlatformSetWindowHooks(&hooks);
    }
    // The boxes show the program's icon: the images that registration gives the program's
    // opener, kept beside the module for it.
    typedef BOOL (*IconFn)(const char* const*, DWORD);
    if (auto icon = reinterpret_cast<IconFn>(::dlsym(library, "CryptUISetOwnApplicationIcon"))) {
        const std::string icons = folder + "../share/ostrel/shell/icons/";
        const std::string files[] = {icons + "ostrel-16.png", icons + "ostrel-48.png"};
        const char* const names[] = {files[0].c_str(), files[1].c_str()};
        icon(names, 2);
    }
}

// A path as the extension's boxes show names (the contract's rule): a byte that is no text of
// the code page as "\xFF", a character that cannot be shown as "\u202E", a backslash as "\\".
std::wstring Shown(const std::string& path) {
    std::wstring out;
    for (const wchar_t c : WideArg(path.c_str())) {
        if (c >= 0xDC80 && c <= 0xDCFF)
            ostrel::contract::AppendShownByte(out, static_cast<unsigned char>(c - 0xDC00));
        else
            ostrel::contract::AppendShownCharacter(out, static_cast<char32_t>(c));
    }
    return out;
}

// The system's text of an errno value in Russian, as the extension's boxes speak whatever the
// locale (FormatMessage's Russian table), without the blanks and line end that end it.
std::wstring RussianErrnoText(int error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, PlatformWin32ErrorFromErrno(error),
                                        MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
                                        0, nullptr);
    std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
}

// Why a module file the loader refused is no module of ours to load, by its ELF header against
// this library's own (the one loaded here, of this process's kind): the file is no shared
// library, or one for another kind of processor or word. Empty where the header is that of a
// library this process could load: the loader's own reason stands then.
std::wstring WhyNoModule(int file) {
    unsigned char header[20] = {};
    ssize_t n;
    do n = ::pread(file, header, sizeof header, 0);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return L"Это не модуль расширения: файл не является разделяемой библиотекой";
    Dl_info own{};
    if (::dladdr(reinterpret_cast<const void*>(&WhyNoModule), &own) == 0 || own.dli_fbase == nullptr)
        return std::wstring();
    const auto* ours = static_cast<const unsigned char*>(own.dli_fbase);
    // The type and the machine are 16-bit fields in the file's byte order, which must be ours.
    if (header[EI_CLASS] != ours[EI_CLASS] || header[EI_DATA] != ours[EI_DATA] ||
        std::memcmp(header + 18, ours + 18, 2) != 0)
        return L"Модуль собран для другой архитектуры процессора";
    if (std::memcmp(header + 16, ours + 16, 2) != 0)
        return L"Это не модуль расширения: файл не является разделяемой библиотекой";
    return std::wstring();
}

// A module that cannot be loaded (missing beside this program, unreadable, no library of this
// kind of processor, or no module of ours): a command the user chose tells it in the extension's
// box in Russian, naming the module and why (the system's Russian text of a file that cannot be
// opened, what its header shows, else that the loader refused it, with the loader's own text,
// which the C library gives, set apart as its detail); the other uses, which file managers and
// scripts read, on stderr. Status 1.
int ModuleNotLoaded(const std::string& command, const std::string& path, const std::string& loaderText, bool notOurs) {
    if (command != "invoke") {
        std::fprintf(stderr,
                     notOurs ? "ostrel-shell: %s is not the extension module\n"
                             : "ostrel-shell: cannot load the extension module: %s\n",
                     notOurs ? path.c_str() : loaderText.c_str());
        return 1;
    }
    std::wstring why, detail;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        why = RussianErrnoText(errno);
    } else {
        why = notOurs ? std::wstring(L"Это не модуль расширения") : WhyNoModule(file);
        ::close(file);
        if (why.empty()) {
            why = L"Системный загрузчик не смог его загрузить";
            detail = L"\n\nСообщение загрузчика: «" + WideArg(loaderText.c_str()) + L"»";
        }
    }
    if (why.empty() || why.back() != L'.') why += L'.';
    LoadWindowsWhereShown();
    const std::wstring text = L"Модуль расширения Orvix Ostrel не загружен, команда не выполнена: " + Shown(path) +
                              L"\n\n" + why + L" Установите программу заново." + detail;
    MessageBoxW(nullptr, text.c_str(), L"Orvix Ostrel", MB_ICONERROR);
    return 1;
}

}  // namespace

// The program ostrel-shell's main, with the folder it lies in (its trailing "/" included).
extern "C" __attribute__((visibility("default"))) int OstrelShellHostMain(int argc, char** argv,
                                                                          const char* ownFolder) {
    g_ownFolder = ownFolder != nullptr ? ownFolder : "";
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const std::string modulePath = ModulePath();
    void* module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = ::dlerror();
        return ModuleNotLoaded(command, modulePath, error ? error : "", false);
    }
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<ServerFn>(::dlsym(module, "DllCanUnloadNow"));
    auto registerServer = reinterpret_cast<ServerFn>(::dlsym(module, "DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<ServerFn>(::dlsym(module, "DllUnregisterServer"));
    if (!getClassObject || !canUnload || !registerServer || !unregisterServer)
        return ModuleNotLoaded(command, modulePath, std::string(), true);

    int rc = 0;
    if (command == "menu" || command == "popup" || command == "invoke") {
        const int first = command == "invoke" ? 3 : 2;
        if (argc <= first) return Usage();
        if (command == "invoke") LoadWindowsWhereShown();
        ShellFileSelection selection;
        for (int i = first; i < argc; ++i) selection.files.push_back(WideArg(argv[i]));
        const MenuUse use = command == "invoke"  ? MenuUse::Invoke
                            : command == "popup" ? MenuUse::Popup
                                                 : MenuUse::Enabled;
        rc = RunMenu(getClassObject, selection, use, use == MenuUse::Invoke ? argv[2] : nullptr);
    } else if (command == "icon" && argc == 3) {
        rc = RunIcon(getClassObject, WideArg(argv[2]));
    } else if (command == "register" && argc == 2) {
        rc = registerServer() == S_OK ? 0 : 1;
    } else if (command == "unregister" && argc == 2) {
        rc = unregisterServer() == S_OK ? 0 : 1;
    } else {
        rc = Usage();
    }
    if (canUnload() == S_OK) ::dlclose(module);
    return rc;
}
