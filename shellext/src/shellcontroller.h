// The file-manager extension's one COM class (ostrel::contract::kShellControllerClassId):
// context menu, launch of the main program and the icons of encrypted and signature files.
#pragma once

#include <string>
#include <vector>

#include "win32/shell.h"

namespace ostrel::shellext {

// The module's own texts by their numbers (Russian); an empty text for an unknown number.
std::wstring ModuleString(UINT id);

// The path as a line of the list file (the thread's ANSI code page), or false when the list
// file cannot carry it unchanged (a character the code page lacks, a line end, too long).
bool ListFileLine(const std::wstring& path, std::string* line);
// The folder of the module's own file, from the loader; empty when unknown.
std::string ModuleDirectory();

class ShellController final : public IShellExtInit,
                              public IContextMenu,
                              public IPersistFile,
                              public IExtractIconA {
public:
    ShellController();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY_SHELL progKey) override;

    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast,
                             UINT flags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name,
                             UINT cchMax) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCWSTR fileName, DWORD mode) override;
    HRESULT Save(LPCWSTR fileName, BOOL remember) override;
    HRESULT SaveCompleted(LPCWSTR fileName) override;
    HRESULT GetCurFile(LPWSTR* fileName) override;

    HRESULT GetIconLocation(UINT flags, LPSTR iconFile, UINT cchMax, int* index,
                            UINT* outFlags) override;
    HRESULT Extract(LPCSTR file, UINT index, HICON* large, HICON* small, UINT iconSize) override;

private:
    ~ShellController();

    // True after telling the user which selected files the command does not fit, and why.
    bool Refuse(UINT offset) const;
    // Writes the list file, name in the folder open as folder (path for messages); false after
    // telling the user why. It leaves out the names it cannot carry: Refuse has turned down
    // every command but settings for them, and the settings window reads no file.
    bool WriteListFile(int folder, const std::string& name, const std::string& path) const;

    ShellRefCount refs_;
    std::vector<std::wstring> paths_;
    UINT idFirst_ = 0;
    std::string iconFile_;
    int iconKind_ = 0;
};

// The module's object count, for DllCanUnloadNow.
void ModuleLock();
void ModuleUnlock();

}  // namespace ostrel::shellext
