// System information, memory queries, interlocked operations and process identity of the
// platform layer.
#pragma once

#include "win32/types.h"

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOEXA* LPOSVERSIONINFOEXA;

// Memory states, types and protections of VirtualQuery.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u
#define MEM_MAPPED 0x00040000u
#define MEM_IMAGE 0x01000000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_EXECUTE_WRITECOPY 0x80u

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;     // the page that holds the address
    PVOID AllocationBase;  // the load address of the module that holds it (a HMODULE), else the mapping's start
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;     // from BaseAddress to the end of the mapping
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
typedef MEMORY_BASIC_INFORMATION* PMEMORY_BASIC_INFORMATION;

#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

extern "C" {

// Windows NT 6.1 (build 7601, "Service Pack 1"), platform VER_PLATFORM_WIN32_NT. The size field
// must be sizeof(OSVERSIONINFOA) or sizeof(OSVERSIONINFOEXA); otherwise ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// The mapping that holds lpAddress, from /proc/self/maps: State MEM_COMMIT, Type MEM_IMAGE for
// a mapping of a loaded module (AllocationBase its HMODULE), else MEM_PRIVATE or MEM_MAPPED;
// an unmapped address gives State MEM_FREE. Returns the bytes written (sizeof the structure),
// 0 with ERROR_BAD_LENGTH when dwLength is too small, ERROR_INVALID_PARAMETER for a NULL output.
SIZE_T VirtualQuery(LPCVOID lpAddress, MEMORY_BASIC_INFORMATION* lpBuffer, SIZE_T dwLength);

// Answered from the process's memory map (/proc/self/maps, read afresh on each call, so a
// mapping changed a moment ago counts): a range is good when every byte of it lies in mappings
// that allow reading (IsBadReadPtr) or writing (IsBadWritePtr); unmapped memory, guard pages
// (no access) and, for writing, read-only mappings are bad. A text is good when it can be read
// up to its terminator or up to ucchMax characters, whichever comes first. As on Windows a size
// of 0 is never "bad"; a NULL pointer with a non-zero size is; so is a range that wraps around
// the address space. Like the originals these answer for the moment of the call only: memory
// another thread unmaps at the same time can still fault later.
BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb);
BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb);
BOOL IsBadStringPtrA(LPCSTR lpsz, UINT_PTR ucchMax);

DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);  // the kernel's thread id (gettid)
// The host name (cut at the first '.'); *nSize in: buffer size, out: length without terminator;
// too small: ERROR_BUFFER_OVERFLOW and *nSize = size needed with the terminator.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
// The effective user's login name; *pcbBuffer out: length with the terminator; too small:
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

}  // extern "C"

// Interlocked operations on 32-bit values (sequentially consistent); each returns the new value,
// InterlockedExchange / InterlockedCompareExchange / InterlockedExchangeAdd the previous one.
inline LONG InterlockedIncrement(volatile LONG* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// Fills cnt bytes at ptr with zeros in a way the compiler cannot drop (for secrets: keys, PINs,
// plaintext); returns ptr.
PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt);
