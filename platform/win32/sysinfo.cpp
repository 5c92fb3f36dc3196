// Version information, memory queries, pointer checks and process identity.
#include <openssl/crypto.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../internal/text.h"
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

// One line of /proc/self/maps: the range and whether it may be read and written.
struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool readable = false;
    bool writable = false;
};

bool ParseHex(const char*& p, const char* end, uintptr_t& value) {
    value = 0;
    const char* begin = p;
    for (; p < end; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') digit = static_cast<unsigned>(*p - '0');
        else if (*p >= 'a' && *p <= 'f') digit = static_cast<unsigned>(*p - 'a' + 10);
        else break;
        value = (value << 4) | digit;
    }
    return p != begin;
}

// "start-end perms ..." without the line end.
bool ParseMapping(const char* p, const char* end, Mapping& m) {
    if (!ParseHex(p, end, m.start) || p == end || *p++ != '-' || !ParseHex(p, end, m.end)) return false;
    if (end - p < 3 || *p++ != ' ') return false;
    m.readable = p[0] == 'r';
    m.writable = p[1] == 'w';
    return m.start < m.end;
}

// The kernel's question "which mapping holds this address" on an open /proc/self/maps (Linux
// 6.11 and later): the kernel interface, declared here as the kernel documents it.
struct MapQuery {
    uint64_t size;
    uint64_t queryFlags;
    uint64_t queryAddress;
    uint64_t vmaStart;
    uint64_t vmaEnd;
    uint64_t vmaFlags;
    uint64_t vmaPageSize;
    uint64_t vmaOffset;
    uint64_t inode;
    uint32_t devMajor;
    uint32_t devMinor;
    uint32_t vmaNameSize;
    uint32_t buildIdSize;
    uint64_t vmaNameAddress;
    uint64_t buildIdAddress;
};
static_assert(sizeof(MapQuery) == 104, "the kernel's layout");
constexpr unsigned long kMapQueryRequest = _IOWR('f', 17, MapQuery);
constexpr uint64_t kMapQueryReadable = 0x1;
constexpr uint64_t kMapQueryWritable = 0x2;

// Once the kernel has refused the question, the map's text is read instead.
std::atomic<bool> g_mapQueryMissing{false};

// Answers "which mapping holds this address" for addresses asked in rising order, from one
// reading of the process's memory map: by the kernel's query where it has one, else from the
// text of /proc/self/maps, read in small pieces and only as far as the addresses asked.
class MapReader {
public:
    MapReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~MapReader() {
        if (fd_ >= 0) close(fd_);
    }
    MapReader(const MapReader&) = delete;
    MapReader& operator=(const MapReader&) = delete;

    // The mapping that holds addr; false when none does (or the map cannot be read).
    bool At(uintptr_t addr, Mapping& m) {
        if (fd_ < 0) return false;
        if (!g_mapQueryMissing.load(std::memory_order_relaxed)) {
            MapQuery q;
            std::memset(&q, 0, sizeof q);
            q.size = sizeof q;
            q.queryAddress = addr;
            if (ioctl(fd_, kMapQueryRequest, &q) == 0) {
                m.start = static_cast<uintptr_t>(q.vmaStart);
                m.end = static_cast<uintptr_t>(q.vmaEnd);
                m.readable = (q.vmaFlags & kMapQueryReadable) != 0;
                m.writable = (q.vmaFlags & kMapQueryWritable) != 0;
                return true;
            }
            if (errno == ENOENT) return false;
            g_mapQueryMissing = true;  // an older kernel: ENOTTY or EINVAL
        }
        return FromText(addr, m);
    }

private:
    // The first mapping that ends above addr, from the text; it holds addr unless it starts
    // above it. Addresses are asked in rising order, so the text is read only forward.
    bool FromText(uintptr_t addr, Mapping& m) {
        for (;;) {
            if (haveLast_ && last_.end > addr) {
                m = last_;
                return last_.start <= addr;
            }
            const char* eol = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
            if (!eol) {
                if (!Refill()) return false;
                continue;
            }
            haveLast_ = ParseMapping(buf_ + pos_, eol, last_);
            pos_ = static_cast<size_t>(eol - buf_) + 1;
        }
    }
    bool Refill() {
        std::memmove(buf_, buf_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        if (len_ == sizeof buf_) len_ = 0;  // no line is this long; drop it
        for (;;) {
            ssize_t n = read(fd_, buf_ + len_, sizeof buf_ - len_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            len_ += static_cast<size_t>(n);
            return true;
        }
    }

    int fd_;
    char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
    Mapping last_;
    bool haveLast_ = false;
};

// True when every byte of [p, p + size) lies in mappings that allow reading (or writing).
bool RangeHasAccess(uintptr_t p, uintptr_t size, bool write) {
    if (p == 0 || p + (size - 1) < p) return false;  // null, or wraps around
    const uintptr_t last = p + (size - 1);
    MapReader map;
    Mapping m;
    for (uintptr_t next = p;; next = m.end) {
        if (!map.At(next, m) || !(write ? m.writable : m.readable)) return false;
        if (m.end - 1 >= last) return true;
    }
}

// The first NUL in [from, to), or 0. Reads memory the caller has not allocated as such (the
// whole of a readable mapping may be searched), so the address checker stays out of it.
__attribute__((no_sanitize("address"))) uintptr_t FindNul(uintptr_t from, uintptr_t to) {
    for (const volatile char* c = reinterpret_cast<const volatile char*>(from);
         reinterpret_cast<uintptr_t>(c) < to; ++c)
        if (*c == '\0') return reinterpret_cast<uintptr_t>(c);
    return 0;
}

// True when a text at p is readable up to its terminator or up to max characters.
bool StringReadable(uintptr_t p, uintptr_t max) {
    if (p == 0) return false;
    const uintptr_t limit = p + max < p ? UINTPTR_MAX : p + max;  // one past the last byte to test
    MapReader map;
    Mapping m;
    for (uintptr_t next = p;; next = m.end) {
        if (!map.At(next, m) || !m.readable) return false;
        const uintptr_t stop = m.end < limit ? m.end : limit;
        if (FindNul(next, stop) != 0 || stop == limit) return true;
    }
}

}  // namespace

void platform_win32::UseMapTextOnly(bool textOnly) { g_mapQueryMissing = textOnly; }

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

    const std::string maps = ReadMaps();
    for (const std::string_view entry : platform_internal::SplitList(maps, "\n")) {
        const std::string line(entry);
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
    return RangeHasAccess(reinterpret_cast<uintptr_t>(lp), ucb, false) ? FALSE : TRUE;
}

BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb) {
    if (ucb == 0) return FALSE;
    return RangeHasAccess(reinterpret_cast<uintptr_t>(lp), ucb, true) ? FALSE : TRUE;
}

BOOL IsBadStringPtrA(LPCSTR lpsz, UINT_PTR ucchMax) {
    if (ucchMax == 0) return FALSE;
    return StringReadable(reinterpret_cast<uintptr_t>(lpsz), ucchMax) ? FALSE : TRUE;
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
