// Modules, string resources and message boxes of the platform layer.
//
// A module handle (HMODULE, HINSTANCE) is the load address of a shared object or of the
// executable, as on Windows: LoadLibraryA, GetModuleHandleA and VirtualQuery's AllocationBase
// give the same value for the same module, and GetModuleFileNameA and GetProcAddress take it.
// '/' is the only separator of a path; a backslash is a character of a name.
#pragma once

#include "win32/types.h"

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

typedef INT_PTR (*FARPROC)(void);

extern "C" {

// dlopen (RTLD_NOW | RTLD_LOCAL) of the path as it is. A name without a '/' is
// searched the dynamic linker's way. Missing file: NULL with ERROR_MOD_NOT_FOUND; a file that
// is no loadable object: ERROR_BAD_EXE_FORMAT. LoadLibraryExA accepts
// LOAD_WITH_ALTERED_SEARCH_PATH (the dependencies of an absolute path resolve as usual here),
// DONT_RESOLVE_DLL_REFERENCES (lazy binding) and LOAD_LIBRARY_AS_DATAFILE (loaded normally);
// hFile must be NULL.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Releases one LoadLibraryA reference; a module not loaded by LoadLibraryA is left alone.
BOOL FreeLibrary(HMODULE hLibModule);
// The address of an exported symbol of that module (only of that module itself, not of its
// dependencies); ERROR_PROC_NOT_FOUND when there is none (also for ordinals).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// NULL: the executable. A name: the loaded module whose file name (last component) is that
// name; a name without '.' also matches "<name>.so" and "lib<name>.so". NULL with
// ERROR_MOD_NOT_FOUND when none is loaded. No reference is taken.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

// String resources. A module has no resource section here: it registers its string table with
// PlatformRegisterStrings, keyed by its module handle, and LoadStringA/W answer from it.
//
// LoadStringW copies text uID of the module into lpBuffer, at most cchBufferMax - 1 characters
// and a terminator, and returns the characters copied (a longer text is cut). With
// cchBufferMax 0, lpBuffer receives a read-only pointer to the text itself (terminated, valid
// until the module's table is replaced or forgotten) and the text's length is returned. LoadStringA
// gives the text in the ANSI code page, cut at at most cchBufferMax - 1 bytes without splitting
// a character; it has no pointer form. A NULL hInstance means the executable. A module without
// a table or a number without a text: 0, an empty text stored when there is room, and
// ERROR_RESOURCE_NAME_NOT_FOUND; a NULL buffer or a negative size (0 for LoadStringA):
// ERROR_INVALID_PARAMETER.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// One entry of a module's string table.
struct PLATFORM_STRING_RESOURCE {
    UINT id;
    LPCWSTR text;
};

// Registers (or replaces) the string table of a module: the layer keeps its own copy, so the
// table may be temporary. An empty or NULL text counts as no text; of two entries with one
// number the last holds. FALSE with ERROR_INVALID_PARAMETER for a NULL module or a NULL table
// with a count.
BOOL PlatformRegisterStrings(HMODULE hModule, const PLATFORM_STRING_RESOURCE* table, UINT count);
// Forgets a module's string table (pointers LoadStringW gave out for it become invalid); FALSE
// with ERROR_RESOURCE_DATA_NOT_FOUND when it had none.
BOOL PlatformUnregisterStrings(HMODULE hModule);

// A modal message box when the dialog library can show one in this process (windowhooks.h): the
// button chosen is returned (closing the box answers IDCANCEL where there is a Cancel button,
// else the only or last button). Otherwise it writes "caption: text" (a NULL caption gives
// "Error") and a line end to stderr and returns IDOK (IDYES for MB_YESNO/MB_YESNOCANCEL, IDRETRY
// for MB_RETRYCANCEL, IDABORT for MB_ABORTRETRYIGNORE: the first button).
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

}  // extern "C"
