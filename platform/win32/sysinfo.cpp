// Version information, memory queries, pointer checks and process identity.
#include <openssl/crypto.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// The whole of /proc/self/maps (read with plain system calls).
std::string ReadMaps() {
    std::string text;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

DWORD ProtectionOf(const char* perms) {
    bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
    if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

}  // namespace

extern "C" {

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = 6;
    lpVersionInformation->dwMinorVersion = 1;
    lpVersionInformation->dwBuildNumber = 7601;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    std::strcpy(lpVersionInformation->szCSDVersion, "Service Pack 1");
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        ex->wServicePackMajor = 1;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, MEMORY_BASIC_INFORMATION* lpBuffer, SIZE_T dwLength) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
    std::memset(lpBuffer, 0, sizeof *lpBuffer);
    lpBuffer->BaseAddress = reinterpret_cast<PVOID>(addr & ~(page - 1));

    std::string maps = ReadMaps();
    size_t pos = 0;
    while (pos < maps.size()) {
        size_t eol = maps.find('\n', pos);
        if (eol == std::string::npos) eol = maps.size();
        std::string line = maps.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        char perms[5] = {0};
        char dev[16] = {0};
        int nameAt = 0;
        if (sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu %n", &start, &end, perms, &offset, dev, &inode, &nameAt) < 6)
            continue;
        if (addr < start) {
            // In the gap before this mapping: free.
            lpBuffer->AllocationBase = nullptr;
            lpBuffer->RegionSize = start - (addr & ~(page - 1));
            lpBuffer->State = MEM_FREE;
            lpBuffer->Protect = PAGE_NOACCESS;
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
        if (addr >= end) continue;
        lpBuffer->RegionSize = end - (addr & ~(page - 1));
        lpBuffer->State = MEM_COMMIT;
        lpBuffer->Protect = ProtectionOf(perms);
        lpBuffer->AllocationProtect = lpBuffer->Protect;
        Dl_info info;
        if (dladdr(lpAddress, &info) && info.dli_fbase) {
            lpBuffer->AllocationBase = info.dli_fbase;
            lpBuffer->Type = MEM_IMAGE;
        } else {
            lpBuffer->AllocationBase = reinterpret_cast<PVOID>(start);
            lpBuffer->Type = inode != 0 ? MEM_MAPPED : MEM_PRIVATE;
        }
        return sizeof(MEMORY_BASIC_INFORMATION);
    }
    lpBuffer->State = MEM_FREE;
    lpBuffer->Protect = PAGE_NOACCESS;
    lpBuffer->RegionSize = page;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb) {
    if (ucb == 0) return FALSE;
    if (!lp) return TRUE;
    return reinterpret_cast<uintptr_t>(lp) + (ucb - 1) < reinterpret_cast<uintptr_t>(lp) ? TRUE : FALSE;
}

BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb) { return IsBadReadPtr(lp, ucb); }

BOOL IsBadStringPtrA(LPCSTR lpsz, UINT_PTR ucchMax) {
    if (ucchMax == 0) return FALSE;
    return lpsz ? FALSE : TRUE;
}

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0) {
        SetLastError(PlatformWin32ErrorFromErrno(errno));
        return FALSE;
    }
    std::string name(host);
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    if (!lpBuffer || *nSize < name.size() + 1) {
        *nSize = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *nSize = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct passwd pw, *result = nullptr;
    std::vector<char> buf(16384);
    std::string name;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        name = result->pw_name;
    else if (const char* user = getenv("USER"))
        name = user;
    if (name.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    if (!lpBuffer || *pcbBuffer < name.size() + 1) {
        *pcbBuffer = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

}  // extern "C"

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
    if (ptr != nullptr && cnt != 0) OPENSSL_cleanse(ptr, cnt);
    return ptr;
}
