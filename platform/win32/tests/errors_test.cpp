// Last error, errno mapping and message texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "win32/win32.h"
#include "../internal.h"

namespace {

// SetLastError on the main thread first, so a value leaking into the new thread would show up as
// 1234 instead of 0.
TEST(LastError, IsPerThread) {
    SetLastError(1234);
    // The sentinel 0xFFFFFFFF differs from every value the test expects, so a thread body that
    // never ran would fail the check below.
    DWORD seenInThread = 0xFFFFFFFF;
    std::thread t([&] {
        seenInThread = GetLastError();
        // This write happens on the other thread only; the main thread's 1234 must survive it, as
        // the check after join shows.
        SetLastError(ERROR_ACCESS_DENIED);
    });
    t.join();
    EXPECT_EQ(seenInThread, 0u);  // a new thread starts with 0
    EXPECT_EQ(GetLastError(), 1234u);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0u);
}

// Eight threads each write 10000 distinct values and read each one back right away, checking that
// no thread sees another's value.
TEST(LastError, ManyThreadsKeepTheirOwn) {
    std::thread threads[8];
    // Each thread writes only its own slot, and the slots are read only after every join, so the
    // array needs no locking.
    bool ok[8] = {};
    for (int i = 0; i < 8; ++i) {
        threads[i] = std::thread([i, &ok] {
            bool good = true;
            for (DWORD k = 0; k < 10000; ++k) {
                // Values cannot collide across threads because k stays below 100000; for example,
                // thread 3 writes 300000 to 309999.
                SetLastError(static_cast<DWORD>(i) * 100000u + k);
                // Yielding between the write and the read invites a switch to another thread,
                // which would expose a shared slot.
                std::this_thread::yield();
                good = good && GetLastError() == static_cast<DWORD>(i) * 100000u + k;
            }
            ok[i] = good;
        });
    }
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

// Each row pairs an errno with the raw Win32 number expected; 2 is the file-not-found code and 5
// the access-denied code, as the message tests below confirm.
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
    // An errno outside the table falls back to ERROR_GEN_FAILURE rather than to 0, which would
    // read as success.
    EXPECT_EQ(PlatformWin32ErrorFromErrno(99999), ERROR_GEN_FAILURE);
    // PlatformSetLastErrorFromErrno both returns the mapped code and stores it as the thread's
    // last error.
    EXPECT_EQ(PlatformSetLastErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(GetLastError(), 2u);
}

TEST(ErrnoMapping, EveryErrnoGivesARealCodeWithText) {
    // Every errno from 1 to 133 must map to a nonzero code that also has system text.
    for (int e = 1; e < 134; ++e) {
        DWORD code = PlatformWin32ErrorFromErrno(e);
        EXPECT_NE(code, 0u) << e;
        char* text = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
        EXPECT_GT(n, 0u) << "no text for " << code;
        // With ALLOCATE_BUFFER, FormatMessageA stores a LocalAlloc'd pointer in text, so it must
        // be freed here on every pass.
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
    // n counts the characters written without the terminator, so the string takes exactly the
    // message text.
    std::string s(text, n);
    // LocalFree returns null on success, so this also checks that the buffer came from LocalAlloc.
    EXPECT_EQ(LocalFree(text), nullptr);
    return s;
}

TEST(FormatMessage, SystemTexts) {
    // System texts end in CR LF unless FORMAT_MESSAGE_MAX_WIDTH_MASK is set, as the last check in
    // this test shows.
    EXPECT_EQ(SystemMessage(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_INVALID_PARAMETER), "The parameter is incorrect.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_NO_UNICODE_TRANSLATION),
              "No mapping for the Unicode character exists in the target multi-byte code page.\r\n");
    EXPECT_EQ(SystemMessage(ERROR_DISK_FULL), "There is not enough space on the disk.\r\n");
    // HRESULTs: the Win32 facility takes the Win32 text.
    EXPECT_EQ(SystemMessage(static_cast<DWORD>(E_ACCESSDENIED)), "Access is denied.\r\n");
    // HRESULTs outside the Win32 facility have texts of their own, with no final period.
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
    // A null module with FROM_HMODULE alone finds no text, so the call returns 0.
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
    // Eight bytes cannot hold the 19-character access-denied text plus its terminator, so the call
    // writes nothing and returns 0.
    char buf[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf,
                             sizeof buf, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char big[128];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2, 0, big,
                             sizeof big, nullptr);
    // On success the return value is the length of the text without the terminator.
    EXPECT_EQ(n, std::strlen(big));
    EXPECT_STREQ(big, "The system cannot find the file specified.\r\n");
}

// Variadic wrapper that turns its extra arguments into the va_list FormatMessageA reads for
// inserts; %n in fmt picks the n-th argument after fmt.
DWORD FromString(char* out, DWORD size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The message id and language are ignored with FROM_STRING, so 0 is passed for both.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, fmt, 0, 0, out, size, &args);
    va_end(args);
    return n;
}

TEST(FormatMessage, Inserts) {
    char buf[256];
    // Worked example: %2!d! prints 42 as an int, %1 defaults to a string ("first"), %3!04X! prints
    // 255 as 00FF, %% gives a percent sign and %n gives CR LF.
    EXPECT_GT(FromString(buf, sizeof buf, "%2!d! then %1 and %3!04X!%%%n", "first", 42, 255), 0u);
    EXPECT_STREQ(buf, "42 then first and 00FF%\r\n");
    // ARGUMENT_ARRAY
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("x"), 7};
    // With ARGUMENT_ARRAY the last argument is read as an array of DWORD_PTR, one slot per insert,
    // not as a va_list; the cast only satisfies the parameter type.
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

// The wide form counts n in wchar_t units, so the string is built from n wide characters.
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
    // HRESULT_FROM_WIN32 sets the severity bit, puts FACILITY_WIN32 (7) in the facility field and
    // keeps the code in the low 16 bits, so 5 becomes 0x80070005.
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    // E_INVALIDARG equals the wrapped ERROR_INVALID_PARAMETER, which HRESULT_CODE unpacks back to
    // 87 below.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), E_OUTOFMEMORY);
    // A value that already has the severity bit set is returned unchanged.
    EXPECT_EQ(HRESULT_FROM_WIN32(0x80090006u), static_cast<HRESULT>(0x80090006u));  // already an HRESULT
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87u);
    EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), static_cast<uint32_t>(FACILITY_WIN32));
    EXPECT_TRUE(FAILED(E_FAIL));
    // S_FALSE is nonnegative, so SUCCEEDED holds even though it is not S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace

// ---- The user's language ----

// Sets the variables gettext reads for one case (an empty value unsets it) and restores the
// process's own at the end.
class UserLanguage : public ::testing::Test {
protected:
    // The order of these names is also the order of Use's parameters and of saved_.
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // One entry per kName: the value, and whether the variable was set at all, so an empty but set
    // variable is restored as set.
    std::vector<std::pair<std::string, bool>> saved_;

    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.emplace_back(v ? v : "", v != nullptr);
        }
    }
    // Restores each variable in kNames order, unsetting those that were absent before SetUp.
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i].second)
                setenv(kNames[i], saved_[i].first.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    // Every pointer must be non-null; an empty string unsets its variable instead of setting it to
    // empty.
    static void Use(const char* language, const char* all, const char* messages, const char* lang) {
        const char* values[] = {language, all, messages, lang};
        for (size_t i = 0; i < 4; ++i) {
            if (*values[i] != '\0')
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }
    // Language 0 lets the library pick from the environment set by Use. MAX_WIDTH_MASK drops the
    // trailing CR LF, so expected texts carry no line end.
    static std::string Text(DWORD code, DWORD language = 0) {
        char* text = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, code, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
        if (n == 0) return "<none>";
        std::string s(text, n);
        LocalFree(text);
        return s;
    }
    // Looks for a two-byte UTF-8 sequence whose lead byte is 0xD0 or 0xD1 and whose next byte is a
    // continuation byte (top bits 10), which is how U+0400 to U+047F are encoded.
    static bool HasCyrillic(const std::string& s) {
        for (size_t i = 0; i + 1 < s.size(); ++i)
            if ((s[i] == '\xD0' || s[i] == '\xD1') && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80)
                return true;
        return false;
    }
    static bool IsAscii(const std::string& s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
};
// Namespace-scope definition of the static array, which pre-C++17 rules need because the range-for
// loops odr-use it.
constexpr const char* UserLanguage::kNames[];

// Each row gives LANGUAGE, LC_ALL, LC_MESSAGES and LANG, and whether Russian is expected. LC_ALL
// overrides LC_MESSAGES, which overrides LANG. LANGUAGE is searched left to right for a language
// with a table, but only when the chosen locale is not C or POSIX. For example, "de:ru:en" skips
// de and picks ru, "en:ru" stops at en, and LC_MESSAGES=C.utf8 cancels LANGUAGE=ru.
TEST_F(UserLanguage, LanguageZeroAnswersInTheLanguageGettextWouldPick) {
    const struct {
        const char *language, *all, *messages, *lang;
        bool russian;
    } rows[] = {
        {"", "", "", "C.UTF-8", false},
        {"", "", "", "", false},
        {"", "", "", "ru_RU.UTF-8", true},
        {"", "", "", "ru", true},
        {"", "", "", "ru_UA.KOI8-U", true},
        {"", "", "", "en_US.UTF-8", false},
        {"", "", "", "rw_RW.UTF-8", false},
        {"", "C", "", "ru_RU.UTF-8", false},
        {"", "en_GB.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", false},
        {"", "", "ru_RU.UTF-8", "en_US.UTF-8", true},
        {"ru", "", "", "en_US.UTF-8", true},
        {"de:ru:en", "", "", "en_US.UTF-8", true},
        {"en:ru", "", "", "ru_RU.UTF-8", false},
        {"de", "", "", "ru_RU.UTF-8", false},
        {"ru_RU", "", "", "C", false},  // the C locale takes no translation at all
        // C.UTF-8 is the C locale too.
        {"ru", "", "", "C.UTF-8", false},
        {"ru", "", "C.utf8", "ru_RU.UTF-8", false},
        {"ru", "POSIX", "", "", false},
    };
    for (const auto& r : rows) {
        Use(r.language, r.all, r.messages, r.lang);
        const std::string where = std::string("LANGUAGE=") + r.language + " LC_ALL=" + r.all +
                                  " LC_MESSAGES=" + r.messages + " LANG=" + r.lang;
        EXPECT_EQ(Text(ERROR_ACCESS_DENIED), r.russian ? "Отказано в доступе." : "Access is denied.") << where;
        // LANG_NEUTRAL with SUBLANG_DEFAULT must behave exactly like language 0.
        EXPECT_EQ(Text(ERROR_ACCESS_DENIED, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)),
                  r.russian ? "Отказано в доступе." : "Access is denied.")
            << where;
    }
}

// Six codes, including HRESULTs, must all come back in Russian under a Russian LANG.
TEST_F(UserLanguage, TheTextsAUserMetInEnglishAreRussian) {
    Use("", "", "", "ru_RU.UTF-8");
    EXPECT_EQ(Text(12029), "Не удаётся установить соединение с сервером.");
    EXPECT_EQ(Text(0x80090016u), "Контейнер ключа не существует.");
    EXPECT_EQ(Text(ERROR_BAD_ARGUMENTS), "Один или несколько аргументов неверны.");
    EXPECT_EQ(Text(ERROR_NOT_SUPPORTED), "Запрос не поддерживается.");
    EXPECT_EQ(Text(static_cast<DWORD>(E_ACCESSDENIED)), "Отказано в доступе.");
    EXPECT_EQ(Text(0x8010006Eu), "Ввод PIN-кода отменён пользователем.");
    // The wide form, and the A form in a Windows-1251 ANSI page.
    wchar_t* wide = nullptr;
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&wide), 0, nullptr),
              0u);
    // The wide text is read without MAX_WIDTH_MASK, so it still ends in CR LF.
    EXPECT_EQ(std::wstring(wide), L"Не удаётся найти указанный файл.\r\n");
    LocalFree(wide);
    // PlatformSetAnsiCodePage returns the previous page, which is restored afterwards so later
    // tests see the original A-form encoding. While it is in effect, the A form yields bytes in
    // that page instead of UTF-8.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    EXPECT_EQ(Text(ERROR_ACCESS_DENIED), "\xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE \xE2 \xE4\xEE\xF1\xF2\xF3\xEF\xE5.");
    PlatformSetAnsiCodePage(previous);
}

// An errno value's text as a message shows it: the system's text of its code in the user's
// language, without the line end that the table's texts end with.
TEST_F(UserLanguage, AnErrnoValuesTextFollowsTheUsersLanguageWithoutItsLineEnd) {
    Use("", "", "", "ru_RU.UTF-8");
    // Under ru_RU the ENOENT text is the Russian file-not-found text, returned as a wide string
    // with no CR LF.
    EXPECT_EQ(PlatformErrnoText(ENOENT), L"Не удаётся найти указанный файл.");
    Use("", "", "", "C.UTF-8");
    EXPECT_EQ(PlatformErrnoText(EACCES), L"Access is denied.");
    EXPECT_EQ(PlatformErrnoText(ENOSPC), L"There is not enough space on the disk.");
}

// An explicit language id overrides the environment in both directions, and SUBLANG_NEUTRAL
// resolves to the same table as SUBLANG_DEFAULT.
TEST_F(UserLanguage, AnExplicitLanguagePicksItsTable) {
    Use("", "", "", "C.UTF-8");
    EXPECT_EQ(Text(ERROR_DISK_FULL, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)), "Недостаточно места на диске.");
    EXPECT_EQ(Text(ERROR_DISK_FULL, MAKELANGID(LANG_RUSSIAN, SUBLANG_NEUTRAL)), "Недостаточно места на диске.");
    Use("", "", "", "ru_RU.UTF-8");
    EXPECT_EQ(Text(ERROR_DISK_FULL, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)),
              "There is not enough space on the disk.");
    // A language without a table fails as on Windows; a text from a string has no language.
    SetLastError(0);
    // Primary language 0x07 has no table here, so the call fails with
    // ERROR_RESOURCE_LANG_NOT_FOUND.
    EXPECT_EQ(Text(ERROR_DISK_FULL, MAKELANGID(0x07, SUBLANG_DEFAULT)), "<none>");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    char buf[16];
    // FROM_STRING ignores the language id and returns the 3 characters copied.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "abc", 0,
                             MAKELANGID(0x07, SUBLANG_DEFAULT), buf, sizeof buf, nullptr),
              3u);
}

// For each code in the library's tables, the Russian text must contain Cyrillic, the C-locale text
// must be pure ASCII, and the two must differ.
TEST_F(UserLanguage, EveryCodeOfTheTablesHasARussianText) {
    const std::vector<DWORD> codes = platform_win32::KnownMessageCodes();
    // Guards against an empty or truncated code list, which would make the loop below pass
    // vacuously.
    ASSERT_GT(codes.size(), 200u);
    for (DWORD code : codes) {
        Use("", "", "", "ru_RU.UTF-8");
        const std::string russian = Text(code);
        Use("", "", "", "C");
        const std::string english = Text(code);
        EXPECT_TRUE(HasCyrillic(russian)) << std::hex << code << ": " << russian;
        EXPECT_TRUE(IsAscii(english)) << std::hex << code << ": " << english;
        EXPECT_NE(russian, english) << std::hex << code;
    }
    // The codes errno values map to, too (none falls back to the C library's English).
    Use("", "", "", "ru_RU.UTF-8");
    // Covers the same errno range as the mapping test, so each code an errno maps to must have
    // Russian text.
    for (int e = 1; e < 134; ++e) {
        const DWORD code = PlatformWin32ErrorFromErrno(e);
        EXPECT_TRUE(HasCyrillic(Text(code))) << "errno " << e << " -> " << code;
    }
}
