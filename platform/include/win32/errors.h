// Last error, Win32 error codes, HRESULTs and message texts of the platform layer.
//
// The thread's last-error value lives once in libostrelplatform.so and is shared by every
// library of the process. Every failing call of the layer sets a real Win32 code; errno values
// are mapped with PlatformWin32ErrorFromErrno.
#pragma once

#include <cstdarg>
#include <string>

#include "win32/types.h"

// Win32 error codes.
#define NO_ERROR 0u
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_ENVIRONMENT 10u
#define ERROR_BAD_FORMAT 11u
#define ERROR_INVALID_ACCESS 12u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_DRIVE 15u
#define ERROR_CURRENT_DIRECTORY 16u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_COMMAND 22u
#define ERROR_CRC 23u
#define ERROR_BAD_LENGTH 24u
#define ERROR_SEEK 25u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_SHARING_BUFFER_EXCEEDED 36u
#define ERROR_HANDLE_EOF 38u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_BAD_NETPATH 53u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_UNEXP_NET_ERR 59u
#define ERROR_NETNAME_DELETED 64u
#define ERROR_NETWORK_ACCESS_DENIED 65u
#define ERROR_BAD_NET_NAME 67u
#define ERROR_FILE_EXISTS 80u
#define ERROR_CANNOT_MAKE 82u
#define ERROR_INVALID_PASSWORD 86u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_OPEN_FAILED 110u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_INVALID_LEVEL 124u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_SEEK_ON_DEVICE 132u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_NOT_LOCKED 158u
#define ERROR_BAD_ARGUMENTS 160u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_LOCKED 212u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_NO_DATA 232u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_CANNOT_COPY 266u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_PARTIAL_COPY 299u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_ARITHMETIC_OVERFLOW 534u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_NOACCESS 998u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_FILE_INVALID 1006u
#define ERROR_CANTOPEN 1011u
#define ERROR_CANTREAD 1012u
#define ERROR_CANTWRITE 1013u
#define ERROR_SERVICE_DOES_NOT_EXIST 1060u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_DLL_INIT_FAILED 1114u
#define ERROR_IO_DEVICE 1117u
#define ERROR_POSSIBLE_DEADLOCK 1131u
#define ERROR_TOO_MANY_LINKS 1142u
#define ERROR_NOT_FOUND 1168u
#define ERROR_CANCELLED 1223u
#define ERROR_CONNECTION_REFUSED 1225u
#define ERROR_DISK_QUOTA_EXCEEDED 1295u
#define ERROR_LOGON_FAILURE 1326u
#define ERROR_INVALID_ACCOUNT_NAME 1315u
#define ERROR_ACCOUNT_RESTRICTION 1327u
#define ERROR_INVALID_LOGON_HOURS 1328u
#define ERROR_LOGON_NOT_GRANTED 1330u
#define ERROR_INTERNAL_ERROR 1359u
#define ERROR_BAD_DESCRIPTOR_FORMAT 1361u
#define ERROR_FILE_CORRUPT 1392u
#define ERROR_DISK_CORRUPT 1393u
#define ERROR_NO_SYSTEM_RESOURCES 1450u
#define ERROR_TIMEOUT 1460u
#define ERROR_INVALID_USER_BUFFER 1784u
#define ERROR_UNRECOGNIZED_MEDIA 1785u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815u
#define ERROR_INVALID_TIME 1901u
#define ERROR_CANT_ACCESS_FILE 1920u
#define ERROR_CANT_RESOLVE_FILENAME 1921u
#define ERROR_FUNCTION_FAILED 1627u
#define ERROR_DATATYPE_MISMATCH 1629u
#define ERROR_NOT_A_REPARSE_POINT 4390u

// HRESULTs.
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code) \
    (static_cast<HRESULT>((static_cast<uint32_t>(sev) << 31) | (static_cast<uint32_t>(fac) << 16) | \
                          static_cast<uint32_t>(code)))
#define HRESULT_CODE(hr) (static_cast<uint32_t>(hr) & 0xFFFFu)
#define HRESULT_FACILITY(hr) ((static_cast<uint32_t>(hr) >> 16) & 0x1FFFu)
#define HRESULT_SEVERITY(hr) ((static_cast<uint32_t>(hr) >> 31) & 1u)
#define IS_ERROR(status) (static_cast<uint32_t>(status) >> 31 == SEVERITY_ERROR)
// A Win32 error code as an HRESULT: 0 and values that already look like HRESULTs pass unchanged.
inline HRESULT HRESULT_FROM_WIN32(uint32_t code) {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFu))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_ABORT (static_cast<HRESULT>(0x80004004u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005u))
#define E_HANDLE (static_cast<HRESULT>(0x80070006u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))

extern "C" {

// The calling thread's last-error value (one per thread, shared by every library). Setting a
// code other than 0 also clears the thread's OpenSSL error queue, so that what an earlier call
// queued is never taken for the reason of a later failure.
DWORD GetLastError(void);
void SetLastError(DWORD code);

// The Win32 error code for an errno value (ENOENT -> 2, ENOTDIR -> 3, EACCES/EPERM -> 5,
// EEXIST -> 80, ENOSPC -> 112, ...; 0 -> 0; an errno value without a closer match gives
// ERROR_GEN_FAILURE 31).
DWORD PlatformWin32ErrorFromErrno(int errnoValue);
// Sets the thread's last error to PlatformWin32ErrorFromErrno(errnoValue) and returns that code.
DWORD PlatformSetLastErrorFromErrno(int errnoValue);

// FormatMessage flags.
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_RUSSIAN 0x19
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

// The message text of a Win32 code or HRESULT, like Windows: FORMAT_MESSAGE_FROM_SYSTEM answers
// from the layer's table of English and Russian texts (each ends with "\r\n" as on Windows),
// falling back to strerror for codes that errno values map to; FORMAT_MESSAGE_FROM_HMODULE finds no message
// tables on Linux (alone it fails with ERROR_MR_MID_NOT_FOUND; with FROM_SYSTEM the system
// table answers). FORMAT_MESSAGE_FROM_STRING formats lpSource. Inserts %1..%99 (with an optional
// !printf-format!), %0, %%, %n, %r, %t, %space, %. and %! are expanded unless
// FORMAT_MESSAGE_IGNORE_INSERTS; arguments come from *args, or from an array of pointer-sized
// values with FORMAT_MESSAGE_ARGUMENT_ARRAY. Language: 0 and the LANG_NEUTRAL ids answer in the
// user's language, read as gettext reads it (the locale from LC_ALL, LC_MESSAGES or LANG, the
// first set; in the C locale English; otherwise the first Russian or English entry of LANGUAGE,
// or the locale's language when LANGUAGE is not set): Russian for Russian, English otherwise.
// MAKELANGID(LANG_RUSSIAN, ...) and MAKELANGID(LANG_ENGLISH, ...) pick their table; another
// language fails with ERROR_RESOURCE_LANG_NOT_FOUND. With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a char** that
// receives a buffer to release with LocalFree, and nSize is the minimum to allocate. Returns the
// number of characters stored without the terminator; 0 on failure with the last error set
// (ERROR_MR_MID_NOT_FOUND for an unknown code, ERROR_INSUFFICIENT_BUFFER for a short buffer).
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
// The same in wide characters (texts of the table converted; inserts with FORMAT_MESSAGE_FROM_STRING
// take wide strings for %s).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Local memory: only what FormatMessage needs.
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Frees a buffer of LocalAlloc or FormatMessage; returns NULL on success (also for NULL).
HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"

// The system's text of an errno value in the user's language (FormatMessageW of
// PlatformWin32ErrorFromErrno, language 0), without the blanks and line end that end it; empty
// when the system has none.
std::wstring PlatformErrnoText(int errnoValue);
