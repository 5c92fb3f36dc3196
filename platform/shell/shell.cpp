// The shell layer: menus, icons, program start and GUIDs.
#include "win32/shell.h"

#include "../internal/fail.h"
#include "win32/errors.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

// Menus are kept as item lists, icons as named objects and handles as raw pointers to them; GUIDs
// come from /dev/urandom and ShellStartProgram spawns a program without waiting for it. A submenu
// inserted with MF_POPUP belongs to its parent menu and is freed by the parent's DestroyMenu. The
// other entries report failures through Fail or FailErrno, but ShellStartProgram returns an errno
// value directly.
extern char** environ;

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IExtractIconA = {0x000214EB, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct ShellMenu {
    std::vector<ShellMenuItem> items;
};

struct ShellIcon {
    std::string name;
};

using platform_win32::Fail;
using platform_win32::FailErrno;

extern "C" {

// A null name gives an icon with an empty name, just as ShellIconName gives "" for a null icon.
HICON ShellCreateIcon(const char* name) { return new ShellIcon{name ? name : ""}; }
const char* ShellIconName(HICON icon) { return icon ? icon->name.c_str() : ""; }
BOOL DestroyIcon(HICON icon) {
    delete icon;
    return TRUE;
}

HMENU CreatePopupMenu(void) { return new ShellMenu; }
HMENU CreateMenu(void) { return new ShellMenu; }

BOOL DestroyMenu(HMENU menu) {
    // Only null is rejected; any other pointer is taken as a live menu.
    if (!menu) return Fail(ERROR_INVALID_HANDLE);
    // Submenus are destroyed first and recursively, so destroying a submenu yourself after
    // inserting it would free it twice.
    for (ShellMenuItem& item : menu->items)
        if (item.submenu) DestroyMenu(item.submenu);
    delete menu;
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrMenu, LPCWSTR text) {
    if (!menu) return Fail(ERROR_INVALID_HANDLE);
    // Separators get empty text and id 0; popups also keep id 0 and store the submenu pointer
    // passed in idOrMenu.
    ShellMenuItem item{flags, 0, text && !(flags & MF_SEPARATOR) ? text : L"", nullptr};
    if (flags & MF_POPUP)
        item.submenu = reinterpret_cast<HMENU>(idOrMenu);
    else if (!(flags & MF_SEPARATOR))
        item.id = static_cast<UINT>(idOrMenu);
    // A position past the end appends: position 7 in a 3-item menu inserts at index 3.
    size_t at = position < menu->items.size() ? position : menu->items.size();
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    if (!menu) {
        Fail(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(menu->items.size());
}

// The pointer into the vector is invalidated by any later InsertMenuW on the same menu.
const ShellMenuItem* ShellMenuItemAt(HMENU menu, UINT position) {
    if (!menu || position >= menu->items.size()) return nullptr;
    return &menu->items[position];
}

BOOL ShellNewGuid(GUID* guid) {
    unsigned char bytes[16];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailErrno(errno);
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    // A short read leaves errno unset, so EIO is reported; the value is taken before close can
    // change errno.
    const int error = got < 0 ? errno : EIO;
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes)) return FailErrno(error);
    // These set the random-GUID version 4 and the RFC 4122 variant bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Bytes are packed big-endian, so the text form shows the bytes in the order they were read.
    guid->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
    return TRUE;
}

}  // extern "C"

std::wstring ShellGuidString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // Braces plus 36 hex digits and dashes make 38 characters; the terminating NUL is dropped.
    return std::wstring(text, text + 38);
}

int ShellStartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) return errno;
    // These checks give a plain EACCES for a folder or a file that cannot be executed.
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) return EACCES;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, and the child inherits this
    // process's environment.
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
}
