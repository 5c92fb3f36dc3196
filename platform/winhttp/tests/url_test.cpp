// WinHttpCrackUrl: components of http and https URLs, the two ways of returning them, errors.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <cwchar>
#include <ostream>
#include <string>

namespace {

struct Cracked {
    std::wstring scheme, host, user, password, path, extra;
    INTERNET_SCHEME nScheme = 0;
    INTERNET_PORT port = 0;
};

// Pointer mode: every component asked for as a pointer into the URL.
bool Crack(const std::wstring& url, Cracked& out, DWORD length = 0) {
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwSchemeLength = c.dwHostNameLength = c.dwUserNameLength = c.dwPasswordLength = c.dwUrlPathLength =
        c.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), length, 0, &c)) return false;
    auto take = [&url](LPWSTR p, DWORD n) {
        EXPECT_TRUE(p >= url.c_str() && p + n <= url.c_str() + url.size());
        return std::wstring(p, n);
    };
    out.scheme = take(c.lpszScheme, c.dwSchemeLength);
    out.host = take(c.lpszHostName, c.dwHostNameLength);
    out.user = take(c.lpszUserName, c.dwUserNameLength);
    out.password = take(c.lpszPassword, c.dwPasswordLength);
    out.path = take(c.lpszUrlPath, c.dwUrlPathLength);
    out.extra = take(c.lpszExtraInfo, c.dwExtraInfoLength);
    out.nScheme = c.nScheme;
    out.port = c.nPort;
    return true;
}

struct GoodCase {
    const wchar_t* url;
    INTERNET_SCHEME scheme;
    const wchar_t* host;
    INTERNET_PORT port;
    const wchar_t* path;
    const wchar_t* extra;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << std::string(c.url, c.url + std::wcslen(c.url)); }

class CrackUrlGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CrackUrlGood, SplitsIntoComponents) {
    const GoodCase& g = GetParam();
    Cracked c;
    ASSERT_TRUE(Crack(g.url, c)) << GetLastError();
    EXPECT_EQ(c.nScheme, g.scheme);
    EXPECT_EQ(c.host, g.host);
    EXPECT_EQ(c.port, g.port);
    EXPECT_EQ(c.path, g.path);
    EXPECT_EQ(c.extra, g.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrackUrlGood,
    ::testing::Values(
        GoodCase{L"http://tsa.example/stamp", INTERNET_SCHEME_HTTP, L"tsa.example", 80, L"/stamp", L""},
        GoodCase{L"https://tsa.example/stamp", INTERNET_SCHEME_HTTPS, L"tsa.example", 443, L"/stamp", L""},
        GoodCase{L"HTTPS://Tsa.Example:8443/a/b?x=1#f", INTERNET_SCHEME_HTTPS, L"Tsa.Example", 8443, L"/a/b", L"?x=1#f"},
        GoodCase{L"http://127.0.0.1:8080", INTERNET_SCHEME_HTTP, L"127.0.0.1", 8080, L"", L""},
        GoodCase{L"http://host?q=1", INTERNET_SCHEME_HTTP, L"host", 80, L"", L"?q=1"},
        GoodCase{L"http://[::1]:8080/x", INTERNET_SCHEME_HTTP, L"::1", 8080, L"/x", L""},
        GoodCase{L"http://host:/x", INTERNET_SCHEME_HTTP, L"host", 80, L"/x", L""}));

TEST(CrackUrl, UserAndPasswordBeforeTheHost) {
    Cracked c;
    ASSERT_TRUE(Crack(L"http://user:p%40ss@host:81/p", c));
    EXPECT_EQ(c.user, L"user");
    EXPECT_EQ(c.password, L"p%40ss");
    EXPECT_EQ(c.host, L"host");
    EXPECT_EQ(c.port, 81);
}

TEST(CrackUrl, LengthLimitsTheUrl) {
    Cracked c;
    const std::wstring url = L"http://host/pathTAIL";
    ASSERT_TRUE(Crack(url, c, static_cast<DWORD>(url.size() - 4)));
    EXPECT_EQ(c.path, L"/path");
}

struct BadCase {
    const wchar_t* url;
    DWORD error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << std::string(c.url, c.url + std::wcslen(c.url)); }

class CrackUrlBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(CrackUrlBad, Refused) {
    Cracked c;
    EXPECT_FALSE(Crack(GetParam().url, c));
    EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrackUrlBad,
                         ::testing::Values(BadCase{L"ftp://host/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                           BadCase{L"host/path", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                           BadCase{L"http:/host", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                           BadCase{L"http://", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http:///path", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http://host:70000/", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http://host:0/", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http://host:8o/", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http://[::1/", ERROR_WINHTTP_INVALID_URL},
                                           BadCase{L"http://ho st/", ERROR_WINHTTP_INVALID_URL}));

TEST(CrackUrl, CopiesIntoBuffersAndReportsShortOnes) {
    wchar_t host[16], path[4];
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.lpszHostName = host;
    c.dwHostNameLength = 16;
    c.lpszUrlPath = path;
    c.dwUrlPathLength = 4;
    // The path "/abcd" needs 6 characters with its terminator.
    EXPECT_FALSE(WinHttpCrackUrl(L"http://example/abcd", 0, 0, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(c.dwUrlPathLength, 6u);
    EXPECT_EQ(std::wstring(host), L"example");

    wchar_t bigPath[8];
    c.lpszUrlPath = bigPath;
    c.dwUrlPathLength = 8;
    c.dwHostNameLength = 16;
    ASSERT_TRUE(WinHttpCrackUrl(L"http://example/abcd", 0, 0, &c));
    EXPECT_EQ(std::wstring(bigPath), L"/abcd");
    EXPECT_EQ(c.dwUrlPathLength, 5u);
    EXPECT_EQ(c.dwHostNameLength, 7u);
    EXPECT_EQ(c.lpszScheme, nullptr);  // not asked for
}

TEST(CrackUrl, WrongStructureSizeOrFlags) {
    URL_COMPONENTS c{};
    c.dwStructSize = 60;  // the 32-bit Windows size is not this structure's
    EXPECT_FALSE(WinHttpCrackUrl(L"http://h/", 0, 0, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    c.dwStructSize = sizeof c;
    EXPECT_FALSE(WinHttpCrackUrl(L"http://h/", 0, 0x10000000u, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
