// Modules, string resources, message boxes, version information, memory queries and process
// identity.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32.h"

#include "../internal.h"

namespace {

// readlink writes no terminating NUL, so the string is built from the returned length; a failed or
// empty read gives an empty string, which would make every comparison with it fail.
std::string Executable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The module of the calling code, the way the base library finds it.
HMODULE CallerModule(const void* address) {
    // The call must fill the whole structure or no module is reported. For an address inside
    // loaded code, AllocationBase is the start of the mapping that holds it, and the tests expect
    // that to equal the handle GetModuleHandleA gives for the same module.
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) != sizeof info) return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

// Its address lies in the executable's own code, so VirtualQuery and CallerModule on it describe
// the executable's image.
int LocalFunction() { return 42; }

TEST(Modules, ExecutableHandleAndName) {
    HMODULE exe = GetModuleHandleA(nullptr);
    ASSERT_NE(exe, nullptr);
    // The executable's handle and the allocation base of its code must be the same address, or
    // callers that find their module through VirtualQuery would disagree with GetModuleHandleA.
    EXPECT_EQ(CallerModule(reinterpret_cast<const void*>(&LocalFunction)), exe);
    char path[PATH_MAX];
    // The returned count excludes the NUL, so the path is rebuilt from it and compared with the
    // link target; a null module and the executable's own handle must give the same path.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path, n), Executable());
    n = GetModuleFileNameA(exe, path, sizeof path);
    EXPECT_EQ(std::string(path, n), Executable());
    // A short buffer: cut and terminated, nSize returned, ERROR_INSUFFICIENT_BUFFER.
    char small[4];
    // With room for 4 bytes, the result is 3 characters of the path plus a NUL, and the return
    // value is the buffer size 4 rather than the path length.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[3], '\0');
    // A full path names a module as well as a bare name does.
    EXPECT_EQ(GetModuleHandleA(Executable().c_str()), exe);
}

TEST(Modules, TheLayersOwnLibrary) {
    // GetLastError is defined in the layer's library, so the allocation base around its address is
    // that library's handle, which differs from the executable's.
    HMODULE layer = CallerModule(reinterpret_cast<const void*>(&GetLastError));
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, GetModuleHandleA(nullptr));
    char path[PATH_MAX];
    DWORD n = GetModuleFileNameA(layer, path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string file(path, n);
    EXPECT_NE(file.find("libostrelplatform.so"), std::string::npos) << file;
    EXPECT_EQ(file[0], '/');
    // Both the file name and the bare name, without its prefix and suffix, find the already loaded
    // layer.
    EXPECT_EQ(GetModuleHandleA("libostrelplatform.so"), layer);
    EXPECT_EQ(GetModuleHandleA("ostrelplatform"), layer);
    // dladdr agrees.
    Dl_info info;
    // dladdr's base address for the same symbol is the library's load base, so a module handle is
    // exactly that base.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&GetLastError), &info), 0);
    EXPECT_EQ(info.dli_fbase, static_cast<void*>(layer));
    // GetProcAddress finds the module's own exports only.
    FARPROC p = GetProcAddress(layer, "GetLastError");
    // The lookup finds the layer's exported function itself, while symbols merely visible in the
    // process, such as the C library's strlen, are refused with ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(reinterpret_cast<void*>(p), reinterpret_cast<void*>(&GetLastError));
    EXPECT_EQ(GetProcAddress(layer, "strlen"), nullptr);  // the C library's, not the layer's
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(layer, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Loading it again by path gives the same handle; FreeLibrary releases that reference.
    std::string dir = file.substr(0, file.rfind('/'));
    // Loading a library that is already loaded returns its existing handle, and the FreeLibrary
    // below only drops the reference this load added, so the layer stays loaded for the rest of
    // the run.
    HMODULE again = LoadLibraryExA((dir + "/libostrelplatform.so").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, layer);
    EXPECT_TRUE(FreeLibrary(again));
    // A backslash is a character of a name, not a separator: that file does not exist.
    const std::string backslashed = dir + "\\libostrelplatform.so";
    // The backslash is kept as part of the file name instead of being turned into a slash, so the
    // lookup fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryExA(backslashed.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, LoadFailures) {
    // A missing path and a missing bare name both give ERROR_MOD_NOT_FOUND; an existing file that
    // is not a shared library gives ERROR_BAD_EXE_FORMAT instead.
    EXPECT_EQ(LoadLibraryA("/nonexistent/zurkit2.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("zurkit2.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("/etc/passwd"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(GetModuleHandleA("zurkit2.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    char path[16];
    // An address that starts no loaded module gives no name and ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1000), path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, LoadAndFreeAnotherLibrary) {
    // The C math library is present on every system.
    HMODULE m = LoadLibraryA("libm.so.6");
    // The library is loaded by its bare name, so the layer's search path is used.
    ASSERT_NE(m, nullptr);
    FARPROC cosine = GetProcAddress(m, "cos");
    ASSERT_NE(cosine, nullptr);
    // FARPROC goes through void* to reach the real function type, and the call proves the address
    // is the math library's cosine.
    auto fn = reinterpret_cast<double (*)(double)>(reinterpret_cast<void*>(cosine));
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    // While it is loaded, the same name finds the handle LoadLibraryA returned; FreeLibrary then
    // balances that load.
    EXPECT_EQ(GetModuleHandleA("libm.so.6"), m);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Resources, NoStringResources) {
    // The buffer starts with text so the test can see that a failed lookup still clears it to an
    // empty string; no table is registered here, so id 146 is not found.
    char buf[16] = "garbage";
    SetLastError(0);
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 146, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    wchar_t wbuf[4] = L"xyz";
    // A null module stands for the executable, and the wide form also clears its buffer on
    // failure.
    EXPECT_EQ(LoadStringW(nullptr, 1021, wbuf, 4), 0);
    EXPECT_EQ(wbuf[0], L'\0');
}

// A string table registered for the test program itself; forgotten again after each case.
class StringResources : public ::testing::Test {
protected:
    // Each case gets a fresh table for the executable. Id 1021 appears twice to show that the
    // later entry replaces the earlier one. Id 8 has empty text, which later tests treat as not
    // found.
    void SetUp() override {
        exe_ = GetModuleHandleA(nullptr);
        const PLATFORM_STRING_RESOURCE table[] = {
            {146, L"Library not found"},
            {1021, L"RUS"},
            {7, L"\x0414\x0430"},  // Cyrillic "Da": 2 bytes a character in UTF-8
            {8, L""},                // no text
            {1021, L"ENU"},          // the later entry holds
        };
        // The count is the number of entries, not a byte size.
        ASSERT_TRUE(PlatformRegisterStrings(exe_, table, sizeof table / sizeof table[0]));
    }
    void TearDown() override {
        // The ANSI page is reset before the table is dropped, because one case switches to 1251
        // and later tests expect UTF-8. TearDown also runs after a failed assertion, so neither
        // setting leaks into other tests.
        PlatformSetAnsiCodePage(CP_UTF8);
        PlatformUnregisterStrings(exe_);
    }
    HMODULE exe_ = nullptr;
};

TEST_F(StringResources, WideTextsAreCopiedCutAndTerminated) {
    wchar_t buf[32];
    // The return value counts characters without the NUL: the 17 of the text.
    EXPECT_EQ(LoadStringW(exe_, 146, buf, 32), 17);
    EXPECT_STREQ(buf, L"Library not found");
    EXPECT_EQ(LoadStringW(nullptr, 1021, buf, 32), 3);  // NULL: the executable
    EXPECT_STREQ(buf, L"ENU");
    // Room counts the NUL, so room n copies n - 1 characters. For example, room 8 gives the 7
    // characters "Library", and room 1 gives only the NUL.
    const struct {
        int room;
        int copied;
        const wchar_t* text;
    } cuts[] = {{1, 0, L""}, {2, 1, L"L"}, {8, 7, L"Library"}, {17, 16, L"Library not foun"}, {18, 17, L"Library not found"}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.room);
        // Filling with '#' makes any write at or beyond the given room visible at buf[room].
        std::wmemset(buf, L'#', 32);
        EXPECT_EQ(LoadStringW(exe_, 146, buf, c.room), c.copied);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.room], L'#');  // nothing written past the room given
    }
}

TEST_F(StringResources, ZeroRoomGivesThePointerToTheText) {
    const wchar_t* text = nullptr;
    // With zero room, the buffer argument receives a pointer to the stored text instead of a copy,
    // and the length 17 is returned. The text is read with that explicit length.
    EXPECT_EQ(LoadStringW(exe_, 146, reinterpret_cast<LPWSTR>(&text), 0), 17);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text, 17), L"Library not found");
    char narrow[4] = "abc";
    SetLastError(0);
    // The 8-bit form has no pointer form, so zero room is refused with ERROR_INVALID_PARAMETER and
    // 0 is returned.
    EXPECT_EQ(LoadStringA(exe_, 146, narrow, 0), 0);  // no pointer form for 8-bit texts
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(StringResources, EightBitTextsNeverSplitACharacter) {
    char buf[16];
    // Under UTF-8 the count is in bytes: two characters of two bytes each give 4.
    EXPECT_EQ(LoadStringA(exe_, 7, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "\xD0\x94\xD0\xB0");
    // Room 4 leaves 3 bytes before the NUL. The second character would need bytes 3 and 4, so only
    // the first, 2 bytes, is copied.
    EXPECT_EQ(LoadStringA(exe_, 7, buf, 4), 2);  // room for 3 bytes: one whole character
    EXPECT_STREQ(buf, "\xD0\x94");
    // Room 2 leaves 1 byte, too little for any whole character, so the result is empty and 0 is
    // returned.
    EXPECT_EQ(LoadStringA(exe_, 7, buf, 2), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(LoadStringA(exe_, 146, buf, 8), 7);
    EXPECT_STREQ(buf, "Library");
    // Under code page 1251 each of these characters is one byte, so the whole text is 2 bytes and
    // room 2 holds only the first.
    PlatformSetAnsiCodePage(1251);
    EXPECT_EQ(LoadStringA(exe_, 7, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "\xC4\xE0");
    EXPECT_EQ(LoadStringA(exe_, 7, buf, 2), 1);
    EXPECT_STREQ(buf, "\xC4");
}

TEST_F(StringResources, UnknownTextsModulesAndBadArguments) {
    // Both buffers start with text so each failure can be seen to clear them.
    char buf[8] = "garbage";
    wchar_t wbuf[8] = L"garbage";
    HMODULE layer = GetModuleHandleA("libostrelplatform.so");
    ASSERT_NE(layer, nullptr);
    // The three misses are an id the table lacks, an id whose text is empty, and a module that has
    // no registered table. All of them give ERROR_RESOURCE_NAME_NOT_FOUND.
    const struct {
        HMODULE module;
        UINT id;
    } missing[] = {{exe_, 9999}, {exe_, 8}, {layer, 146}};
    for (const auto& m : missing) {
        SCOPED_TRACE(m.id);
        SetLastError(0);
        std::strcpy(buf, "garbage");
        EXPECT_EQ(LoadStringA(m.module, m.id, buf, sizeof buf), 0);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
        wbuf[0] = L'x';
        EXPECT_EQ(LoadStringW(m.module, m.id, wbuf, 8), 0);
        EXPECT_EQ(wbuf[0], L'\0');
    }
    SetLastError(0);
    // A null buffer with non-zero room and a negative room are both refused and return 0.
    EXPECT_EQ(LoadStringW(exe_, 146, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadStringW(exe_, 146, wbuf, -1), 0);
    // Registering fails for a null module and for a null table with a non-zero count.
    EXPECT_FALSE(PlatformRegisterStrings(nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PlatformRegisterStrings(layer, nullptr, 3));

    // A module's table can be forgotten; then its texts are gone.
    EXPECT_TRUE(PlatformUnregisterStrings(exe_));
    // After the table is forgotten, its texts are no longer found, and forgetting it a second time
    // fails with ERROR_RESOURCE_DATA_NOT_FOUND.
    EXPECT_EQ(LoadStringW(exe_, 146, wbuf, 8), 0);
    EXPECT_FALSE(PlatformUnregisterStrings(exe_));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST(Resources, MessageBoxWritesToStderr) {
    // Nothing is shown or waited for: each box prints "caption: text" and a newline to stderr,
    // MB_OK answers IDOK and MB_YESNO answers IDYES, and wide text is written as UTF-8.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Library not found", "LoadLibraryFromInstance", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, L"\x0414\x0430?", L"Q", MB_YESNO), IDYES);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "LoadLibraryFromInstance: Library not found\nQ: \xD0\x94\xD0\xB0?\n");
}

TEST(System, Version) {
    OSVERSIONINFOA v;
    // The structure is zeroed and its size set, because GetVersionExA decides which layout to fill
    // from dwOSVersionInfoSize.
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_GE(v.dwMajorVersion, 5u);  // never "NT 4 or older"
    OSVERSIONINFOEXA ex;
    std::memset(&ex, 0, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof ex;
    // Given the size of the extended structure, it also fills the product type.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    // A size of 12 is smaller than the basic structure, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER.
    v.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(System, VirtualQuery) {
    int onStack = 0;
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(&onStack, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    // The region reported for a stack address must contain that address: its base is at or below
    // it, and its end is above it.
    EXPECT_LE(reinterpret_cast<uintptr_t>(info.BaseAddress), reinterpret_cast<uintptr_t>(&onStack));
    EXPECT_GT(reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize, reinterpret_cast<uintptr_t>(&onStack));
    ASSERT_EQ(VirtualQuery(reinterpret_cast<const void*>(&LocalFunction), &info, sizeof info), sizeof info);
    // Code of the executable is an image mapping that can be read and run, based at the
    // executable's handle.
    EXPECT_EQ(info.Type, MEM_IMAGE);
    EXPECT_EQ(info.Protect, PAGE_EXECUTE_READ);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(GetModuleHandleA(nullptr)));
    // Address zero lies in unmapped memory, reported as MEM_FREE rather than as a failure.
    ASSERT_EQ(VirtualQuery(nullptr, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_FREE);
    // A length smaller than the structure is refused with 0 and ERROR_BAD_LENGTH.
    EXPECT_EQ(VirtualQuery(&onStack, &info, 4), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
}

TEST(System, PointerChecksNullSizesAndWrapping) {
    char buf[4] = {};
    EXPECT_FALSE(IsBadReadPtr(buf, sizeof buf));
    EXPECT_FALSE(IsBadWritePtr(buf, sizeof buf));
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
    // A null pointer is bad only when at least one byte is asked for.
    EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
    // The range starts 2 bytes below the top of the address space and asks for 16, so its end
    // wraps around and it is bad.
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(UINTPTR_MAX - 2), 16));  // wraps around
    // The string check stops at the NUL, so a huge limit does not reach past the 4 bytes of "abc".
    EXPECT_FALSE(IsBadStringPtrA("abc", 0xFFFFFFFF));
    EXPECT_TRUE(IsBadStringPtrA(nullptr, 10));
}

// Four pages: read-write, read-only (mprotect), a guard page (no access) and an unmapped one.
// Run with the kernel's per-address answer and with the text of the map.
class PointerChecks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The parameter chooses whether the checks read the text of the memory map or ask the
        // kernel about each address, so every case runs both ways.
        platform_win32::UseMapTextOnly(GetParam());
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // All four pages are mapped read-write first, because the bytes must be written before the
        // later protection changes make writing fault.
        void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        base_ = static_cast<char*>(p);
        std::memset(base_, 'x', 2 * page_);
        // The text ends 2 bytes before the end of the read-only page, so the page's last byte
        // stays 'x' with no NUL after it.
        std::memcpy(ReadOnly() + page_ - 4, "ab\0", 3);  // a text at the end of the read-only page
        base_[page_] = 'y';                                 // the read-only page starts without a NUL
        // Protection is applied only after the writes. The fourth page is unmapped, leaving a hole
        // right after the guard page.
        ASSERT_EQ(mprotect(ReadOnly(), page_, PROT_READ), 0);
        ASSERT_EQ(mprotect(Guard(), page_, PROT_NONE), 0);
        ASSERT_EQ(munmap(Unmapped(), page_), 0);
    }
    void TearDown() override {
        platform_win32::UseMapTextOnly(false);
        // Only 3 pages are unmapped here, because the fourth was already released in SetUp.
        if (base_) munmap(base_, 3 * page_);
    }
    char* ReadWrite() const { return base_; }
    char* ReadOnly() const { return base_ + page_; }
    char* Guard() const { return base_ + 2 * page_; }
    char* Unmapped() const { return base_ + 3 * page_; }

    size_t page_ = 0;
    char* base_ = nullptr;
};

TEST_P(PointerChecks, RangesFollowTheMemoryMap) {
    // A range is bad for reading or writing if any of its pages forbids it. For example, "two
    // pages" can be read throughout, but its second page is read-only, so it is not writable.
    const struct Case {
        const char* what;
        const char* p;
        size_t size;
        bool badRead, badWrite;
    } cases[] = {
        {"read-write page", ReadWrite(), page_, false, false},
        {"read-only page", ReadOnly(), page_, false, true},
        {"guard page", Guard(), 1, true, true},
        {"unmapped page", Unmapped(), 1, true, true},
        {"read-write into read-only", ReadWrite() + page_ - 1, 2, false, true},
        {"read-only into guard", ReadOnly() + page_ - 1, 2, true, true},
        {"read-only up to the guard", ReadOnly(), page_, false, true},
        {"two pages", ReadWrite(), 2 * page_, false, true},
        {"across all four", ReadWrite(), 4 * page_, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsBadReadPtr(c.p, c.size) != FALSE, c.badRead);
        EXPECT_EQ(IsBadWritePtr(const_cast<char*>(c.p), c.size) != FALSE, c.badWrite);
    }
    // Ordinary memory of the process: stack, heap, constant data and code.
    int onStack = 0;
    // The program's own stack, heap, constant data and code must be judged like the test pages:
    // constant data and code can be read but not written.
    std::vector<char> onHeap(100);
    static const char kConstant[] = "constant";
    EXPECT_FALSE(IsBadWritePtr(&onStack, sizeof onStack));
    EXPECT_FALSE(IsBadWritePtr(onHeap.data(), onHeap.size()));
    EXPECT_FALSE(IsBadReadPtr(kConstant, sizeof kConstant));
    EXPECT_TRUE(IsBadWritePtr(const_cast<char*>(kConstant), sizeof kConstant));
    EXPECT_FALSE(IsBadReadPtr(reinterpret_cast<const void*>(&Executable), 1));
    EXPECT_TRUE(IsBadWritePtr(reinterpret_cast<void*>(&Executable), 1));
    // A change of protection counts at once.
    ASSERT_EQ(mprotect(ReadWrite(), page_, PROT_READ), 0);
    // The check sees the new protection straight away in both modes, so neither may reuse an
    // earlier view of the map.
    EXPECT_TRUE(IsBadWritePtr(ReadWrite(), 1));
    ASSERT_EQ(mprotect(ReadWrite(), page_, PROT_NONE), 0);
    EXPECT_TRUE(IsBadReadPtr(ReadWrite(), 1));
}

TEST_P(PointerChecks, TextsAreReadUpToTheirEndOrTheLimit) {
    // These two pointers point into the read-only page and lean on the bytes SetUp laid out.
    char* text = ReadOnly() + page_ - 4;  // "ab" and its NUL, then one byte before the guard page
    char* unended = ReadOnly() + page_ - 1;  // no NUL before the guard page
    // A text is bad only if a byte it has to read is unreadable. The limit caps how many bytes are
    // read: limit 1 on the last byte stays in the read-only page, while limit 2 steps into the
    // guard page. Limit 0 reads nothing, even on the guard page.
    const struct Case {
        const char* what;
        const char* p;
        UINT_PTR max;
        bool bad;
    } cases[] = {
        {"ended text", text, 0xFFFFFFFF, false},
        {"runs from one page into the next", ReadWrite() + page_ - 10, 0xFFFFFFFF, false},
        {"runs into the guard page", unended, 0xFFFFFFFF, true},
        {"limit stops before the guard page", unended, 1, false},
        {"limit reaches the guard page", unended, 2, true},
        {"text on the guard page", Guard(), 1, true},
        {"text on an unmapped page", Unmapped(), 1, true},
        {"no characters asked for", Guard(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsBadStringPtrA(c.p, c.max) != FALSE, c.bad);
    }
}

// The suite runs once per mode, and the cases are named Query for false and Text for true.
INSTANTIATE_TEST_SUITE_P(Map, PointerChecks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Text" : "Query"; });

TEST(System, InterlockedFromManyThreads) {
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    // Eight threads each add 2 and take 1 for 100000 rounds, so only atomic updates reach the
    // expected 800000.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 100000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 800000);
    // Exchange returns the old value. Compare-exchange stores 9 only because the counter equals
    // the comparand 5, and returns 5. ExchangeAdd returns the old 9 and leaves 12, and Increment
    // returns the new value 13.
    EXPECT_EQ(InterlockedExchange(&counter, 5), 800000);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 5), 5);
    EXPECT_EQ(counter, 9);
    EXPECT_EQ(InterlockedExchangeAdd(&counter, 3), 9);
    EXPECT_EQ(InterlockedIncrement(&counter), 13);
}

TEST(System, Identity) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD main = GetCurrentThreadId(), other = 0;
    std::thread([&other] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(main, other);
    // The main thread's id equals the process id, while a second thread's id differs.
    EXPECT_EQ(main, static_cast<DWORD>(getpid()));  // the main thread's id is the process id
    char name[256];
    DWORD size = sizeof name;
    // On success, the size becomes the name's length without the NUL.
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(size, std::strlen(name));
    DWORD tiny = 1;
    // With room for 1, the call fails with ERROR_BUFFER_OVERFLOW and sets the size to the room
    // needed including the NUL, one more than the length.
    EXPECT_FALSE(GetComputerNameA(name, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(tiny, size + 1);
    size = sizeof name;
    // Unlike GetComputerNameA, the user-name size includes the NUL.
    ASSERT_TRUE(GetUserNameA(name, &size));
    EXPECT_EQ(size, std::strlen(name) + 1);
}

}  // namespace

// Secrets are wiped by a call the compiler cannot drop: every byte zero, the pointer returned.
TEST(Memory, SecureZeroMemoryWipesEveryByte) {
    std::vector<unsigned char> secret(100, 0xA5);
    // Only the middle 98 bytes are wiped, so the untouched first and last bytes show nothing is
    // written outside the range; the start pointer is returned, and null with length 0 returns
    // null.
    EXPECT_EQ(SecureZeroMemory(secret.data() + 1, 98), secret.data() + 1);
    EXPECT_EQ(secret.front(), 0xA5);
    EXPECT_EQ(secret.back(), 0xA5);
    for (size_t i = 1; i < 99; ++i)
        ASSERT_EQ(secret[i], 0) << i;
    EXPECT_EQ(SecureZeroMemory(nullptr, 0), nullptr);
}
