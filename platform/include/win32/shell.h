// The shell layer of the platform: COM basics (interfaces, reference counting, class
// factories), menus and starting a program without a command interpreter. A file-manager
// extension is a shared library that exports the usual module entry points; a host program
// loads it and drives it as the file manager would.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "win32/types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    unsigned char Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
static_assert(sizeof(GUID) == 16, "GUID layout");

inline bool operator==(const GUID& a, const GUID& b) {
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

#ifndef S_FALSE
#define S_FALSE (static_cast<HRESULT>(1))
#endif
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110u))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111u))

// Interface identifiers of the shell layer.
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IShellExtInit;
extern const IID IID_IContextMenu;
extern const IID IID_IPersistFile;
extern const IID IID_IExtractIconA;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The selection handed to an extension: the selected paths in the file manager's order.
struct IDataObject {
    virtual UINT FileCount() const = 0;
    // The path of file i; false when there is no such file.
    virtual bool QueryFile(UINT index, std::wstring* path) const = 0;

protected:
    ~IDataObject() = default;
};

struct ShellFileSelection final : IDataObject {
    std::vector<std::wstring> files;
    UINT FileCount() const override { return static_cast<UINT>(files.size()); }
    bool QueryFile(UINT index, std::wstring* path) const override {
        if (index >= files.size()) return false;
        *path = files[index];
        return true;
    }
};

typedef struct ShellMenu* HMENU;
typedef struct ShellIcon* HICON;
typedef struct ShellItemIdList* LPCITEMIDLIST;
typedef struct RegistryKey* HKEY_SHELL;

struct IShellExtInit : IUnknown {
    virtual HRESULT Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY_SHELL progKey) = 0;

protected:
    ~IShellExtInit() = default;
};

#define CMF_NORMAL 0x00000000u
#define CMF_DEFAULTONLY 0x00000001u
#define GCS_HELPTEXTA 0x00000001u
#define GCS_HELPTEXTW 0x00000005u
#define GCS_VERBA 0x00000000u

struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb;  // a command offset in the low word when the high bits are 0
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
};
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

struct IContextMenu : IUnknown {
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast,
                                     UINT flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name,
                                     UINT cchMax) = 0;

protected:
    ~IContextMenu() = default;
};

struct IPersistFile : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCWSTR fileName, DWORD mode) = 0;
    virtual HRESULT Save(LPCWSTR fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCWSTR fileName) = 0;
    virtual HRESULT GetCurFile(LPWSTR* fileName) = 0;

protected:
    ~IPersistFile() = default;
};

#define GIL_DONTCACHE 0x0010u
#define GIL_NOTFILENAME 0x0008u

struct IExtractIconA : IUnknown {
    virtual HRESULT GetIconLocation(UINT flags, LPSTR iconFile, UINT cchMax, int* index,
                                    UINT* outFlags) = 0;
    virtual HRESULT Extract(LPCSTR file, UINT index, HICON* large, HICON* small,
                            UINT iconSize) = 0;

protected:
    ~IExtractIconA() = default;
};

// Menus.
#define MF_STRING 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_BYPOSITION 0x00000400u
#define MF_POPUP 0x00000010u
#define MF_SEPARATOR 0x00000800u

struct ShellMenuItem {
    UINT flags;           // MF_GRAYED, MF_POPUP, MF_SEPARATOR
    UINT id;              // the command identifier (0 for separators and popups)
    std::wstring text;
    HMENU submenu;        // the popup's menu, owned by this item
};

extern "C" {

// Icons: a named icon of the desktop's icon theme.
HICON ShellCreateIcon(const char* name);
const char* ShellIconName(HICON icon);
BOOL DestroyIcon(HICON icon);

HMENU CreatePopupMenu(void);
HMENU CreateMenu(void);
// Destroys the menu with its popups.
BOOL DestroyMenu(HMENU menu);
// Inserts before position `position` (MF_BYPOSITION; a position past the end appends). With
// MF_POPUP, `idOrMenu` is the popup's HMENU and the menu takes ownership of it.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrMenu, LPCWSTR text);
int GetMenuItemCount(HMENU menu);
// The item at a position, or null.
const ShellMenuItem* ShellMenuItemAt(HMENU menu, UINT position);

// A fresh random GUID (version 4) from the system's random source; FALSE when none is to be had.
BOOL ShellNewGuid(GUID* guid);

}  // extern "C"

// Starts `program` with the arguments (each one argument of the new process, never parsed by
// a command interpreter), without waiting for it. 0 on success, else the errno value (ENOENT
// when the program is missing, EACCES when it is not executable).
int ShellStartProgram(const std::string& program, const std::vector<std::string>& arguments);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper-case).
std::wstring ShellGuidString(const GUID& guid);

// Reference counting for a COM object of the layer; the object deletes itself at zero.
class ShellRefCount {
public:
    ULONG Add() { return ++count_; }
    ULONG Drop() { return --count_; }

private:
    std::atomic<ULONG> count_{1};
};
