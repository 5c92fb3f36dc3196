// Modules, string resources and message boxes of the platform layer.
//
// A module handle (HMODULE, HINSTANCE) is the load address of a shared object or of the
// executable, as on Windows: LoadLibraryA, GetModuleHandleA and VirtualQuery's AllocationBase
// give the same value for the same module, and GetModuleFileNameA and GetProcAddress take it.
// Paths may use '\\' or '/'.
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

// dlopen (RTLD_NOW | RTLD_LOCAL) after turning '\\' into '/'. A name without a separator is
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

// There are no string resources on Linux: 0 characters (an empty text stored when there is
// room) with ERROR_RESOURCE_NAME_NOT_FOUND.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Writes "caption: text" (a NULL caption gives "Error") and a line end to stderr and returns
// IDOK (IDYES for MB_YESNO/MB_YESNOCANCEL, IDRETRY for MB_RETRYCANCEL, IDABORT for
// MB_ABORTRETRYIGNORE: the first button). No window is shown.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

}  // extern "C"
