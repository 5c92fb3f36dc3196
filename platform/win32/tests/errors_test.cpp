// Last error, errno mapping and message texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "win32/win32.h"

namespace {

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    DWORD seenInThread = 0xFFFFFFFF;
    std::thread t([&] {
        seenInThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    t.join();
    EXPECT_EQ(seenInThread, 0u);  // a new thread starts with 0
    EXPECT_EQ(GetLastError(), 1234u);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(LastError, ManyThreadsKeepTheirOwn) {
    std::thread threads[8];
    bool ok[8] = {};
    for (int i = 0; i < 8; ++i) {
        threads[i] = std::thread([i, &ok] {
            bool good = true;
            for (DWORD k = 0; k < 10000; ++k) {
                SetLastError(static_cast<DWORD>(i) * 100000u + k);
                std::this_thread::yield();
                good = good && GetLastError() == static_cast<DWORD>(i) * 100000u + k;
            }
            ok[i] = good;
        });
    }
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

TEST(ErrnoMapping, Table) {
    struct Row {
        int err;
        DWORD code;
    } rows[] = {
        {0, 0},           {ENOENT, 2},     {ENOTDIR, 3},   {EACCES, 5},      {EPERM, 5},
        {EBADF, 6},       {ENOMEM, 8},     {EEXIST, 80},   {EINVAL, 87},     {ENOSPC, 112},
        {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {EBUSY, 170}, {EROFS, 19},     {EXDEV, 17},
        {EMFILE, 4},      {ENFILE, 4},     {EISDIR, 5},    {EILSEQ, 1113},   {ENOSYS, 120},
        {ENOTSUP, 50},    {EFBIG, 223},    {EPIPE, 109},   {ETXTBSY, 32},    {EIO, 1117},
        {ELOOP, 1921},
    };
    for (const auto& r : rows) EXPECT_EQ(PlatformWin32ErrorFromErrno(r.err), r.code) << "errno " << r.err;
    EXPECT_EQ(PlatformWin32ErrorFromErrno(99999), ERROR_GEN_FAILURE);
    EXPECT_EQ(PlatformSetLastErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(GetLastError(), 2u);
}

TEST(ErrnoMapping, EveryErrnoGivesARealCodeWithText) {
    for (int e = 1; e < 134; ++e) {
        DWORD code = PlatformWin32ErrorFromErrno(e);
        EXPECT_NE(code, 0u) << e;
        char* text = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
        EXPECT_GT(n, 0u) << "no text for " << code;
        LocalFree(text);
    }
}

std::string SystemMessage(DWORD code, DWORD extraFlags = 0) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | extraFlags,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0) return "<none>";
    std::string s(text, n);
    EXPECT_EQ(LocalFree(text), nullptr);
    return s;
}

TEST(FormatMessage, SystemTexts) {
    EXPECT_EQ(SystemMessage(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_INVALID_PARAMETER), "The parameter is incorrect.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_NO_UNICODE_TRANSLATION),
              "No mapping for the Unicode character exists in the target multi-byte code page.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_DISK_FULL), "There is not enough space on the disk.\r\n");
    // HRESULTs: the Win32 facility takes the Win32 text.
    EXPECT_EQ(SystemMessage(static_cast<DWORD>(E_ACCESSDENIED)), "Access is denied.\r\n");
    EXPECT_EQ(SystemMessage(static_cast<DWORD>(E_FAIL)), "Unspecified error\r\n");
    EXPECT_EQ(SystemMessage(static_cast<DWORD>(E_NOTIMPL)), "Not implemented\r\n");
    // The width mask drops the line end.
    EXPECT_EQ(SystemMessage(ERROR_ACCESS_DENIED, FORMAT_MESSAGE_MAX_WIDTH_MASK), "Access is denied.");
}

TEST(FormatMessage, UnknownCodeFails) {
    SetLastError(0);
    EXPECT_EQ(SystemMessage(0x12345678u), "<none>");
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // A module handle alone: no message tables on Linux.
    char buf[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf,
                             sizeof buf, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // With FROM_SYSTEM too, the system table answers.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, 5, 0, buf, sizeof buf, nullptr),
              0u);
    EXPECT_STREQ(buf, "Access is denied.\r\n");
}

TEST(FormatMessage, FixedBuffer) {
    char buf[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf,
                             sizeof buf, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char big[128];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2, 0, big,
                             sizeof big, nullptr);
    EXPECT_EQ(n, std::strlen(big));
    EXPECT_STREQ(big, "The system cannot find the file specified.\r\n");
}

DWORD FromString(char* out, DWORD size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, fmt, 0, 0, out, size, &args);
    va_end(args);
    return n;
}

TEST(FormatMessage, Inserts) {
    char buf[256];
    EXPECT_GT(FromString(buf, sizeof buf, "%2!d! then %1 and %3!04X!%%%n", "first", 42, 255), 0u);
    EXPECT_STREQ(buf, "42 then first and 00FF%\r\n");
    // ARGUMENT_ARRAY
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("x"), 7};
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1=%2!u!", 0, 0, buf,
                             sizeof buf, reinterpret_cast<va_list*>(args)),
              0u);
    EXPECT_STREQ(buf, "x=7");
    // IGNORE_INSERTS copies the text as it stands.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "a %1 b", 0, 0, buf,
                             sizeof buf, nullptr),
              0u);
    EXPECT_STREQ(buf, "a %1 b");
}

TEST(FormatMessage, Wide) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_FILE_EXISTS, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::wstring(text, n), L"The file exists.\r\n");
    LocalFree(text);
}

TEST(Hresult, FromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), E_OUTOFMEMORY);
    EXPECT_EQ(HRESULT_FROM_WIN32(0x80090006u), static_cast<HRESULT>(0x80090006u));  // already an HRESULT
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87u);
    EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), static_cast<uint32_t>(FACILITY_WIN32));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
