// WinHttpCrackUrl: components of http and https URLs, the two ways of returning them, errors; the
// user information, host and port of generated URLs as curl's URL API reads them, the URLs that
// the curl command refuses, and the URL as it may be shown (PlatformAddressWithoutUserInfo).
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <cstdio>
#include <cwchar>
#include <ostream>
#include <string>

#include <ostrel/localhttpserver.h>

#include "curlpeer.h"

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

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Every generated user information before each kind of host: where curl reads the URL, the
// layer reads the same user name, password, host and port; where curl refuses it, or reads an
// '@' after the host (which it takes for part of the path), the layer refuses it, and a user
// name or password with an unescaped '@', '/', '?' or '#' is refused with the reason that says
// how to write them. However it is read, the URL as it may be shown holds no part of the user
// information.
TEST(CrackUrl, ReadsTheUserInformationAsCurlDoes) {
    int taken = 0, refused = 0;
    for (const std::string host : {"tsa.example", "127.0.0.1", "[::1]", "[2001:db8::7]"}) {
        for (const curlpeer::UserInfo& info : curlpeer::GeneratedUserInfo()) {
            const std::string tail = host + ":8080/tsp?q=1";
            const std::string url = "http://" + info.text + "@" + tail;
            SCOPED_TRACE(url);
            const curlpeer::Reading curl = curlpeer::Read(url, false);
            Cracked c;
            const bool ours = Crack(Wide(url), c);
            const std::string shown = Narrow(PlatformAddressWithoutUserInfo(Wide(url)));
            EXPECT_EQ(shown.find("Us"), std::string::npos) << "a user name shows: " << shown;
            EXPECT_EQ(shown.find("Pw"), std::string::npos) << "a password shows: " << shown;
            if (!curl.taken || !curl.decodes || curlpeer::AtAfterHost(url)) {
                ++refused;
                EXPECT_FALSE(ours) << "taken where curl refuses it or reads another host: " << Narrow(c.host);
                if (info.delimiter) {
                    EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER) << "not told why";
                }
                continue;
            }
            ++taken;
            ASSERT_TRUE(ours) << "refused, " << GetLastError() << ", where curl reads it";
            EXPECT_EQ(Narrow(c.user), curl.user) << "another user name than curl's";
            EXPECT_EQ(Narrow(c.password), curl.password) << "another password than curl's";
            const std::string bare = curl.host[0] == '[' ? curl.host.substr(1, curl.host.size() - 2) : curl.host;
            EXPECT_EQ(Narrow(c.host), bare) << "another host than curl's";
            EXPECT_EQ(std::to_string(c.port), curl.port) << "another port than curl's";
            EXPECT_EQ(shown, "http://" + tail);
        }
    }
    // Both ways are walked.
    EXPECT_GT(taken, 40);
    EXPECT_GT(refused, 20);
}

// Without a scheme a URL is refused; shown, it still hides its user information.
TEST(CrackUrl, WithoutASchemeShowsNoUserInformation) {
    for (const curlpeer::UserInfo& info : curlpeer::GeneratedUserInfo()) {
        const std::string url = info.text + "@tsa.example:8080/tsp";
        SCOPED_TRACE(url);
        Cracked c;
        EXPECT_FALSE(Crack(Wide(url), c));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
        const std::string shown = Narrow(PlatformAddressWithoutUserInfo(Wide(url)));
        EXPECT_EQ(shown.find("Us"), std::string::npos) << "a user name shows: " << shown;
        EXPECT_EQ(shown.find("Pw"), std::string::npos) << "a password shows: " << shown;
    }
}

// An address that curl and a reader would send to different places: refused as such, shown as
// `shown`.
struct AmbiguousUrl {
    const char* url;
    const char* shown;
};
void ExpectRefusedAndShown(const AmbiguousUrl& k) {
    SCOPED_TRACE(k.url);
    Cracked c;
    EXPECT_FALSE(Crack(Wide(k.url), c)) << "sent to " << Narrow(c.host);
    EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER);
    EXPECT_EQ(Narrow(PlatformAddressWithoutUserInfo(Wide(k.url))), k.shown);
}

// The addresses the tracker met: what is shown names the host the request would go to, and an
// address that curl would send elsewhere than a reader expects is refused with its reason.
TEST(CrackUrl, AnUnescapedDelimiterInAPasswordIsRefusedAndNeverShown) {
    const AmbiguousUrl cases[] = {
        // curl: the port "b" of host a, which it refuses; a reader: the password "b/c".
        {"http://a:b/c@127.0.0.1/tsp", "http://***@127.0.0.1/tsp"},
        // curl: host a, port 1 and the path "/x@127.0.0.1/tsp"; a reader: the password "1/x".
        {"http://a:1/x@127.0.0.1/tsp", "http://a:***@127.0.0.1/tsp"},
        {"http://a:p?x@127.0.0.1/tsp", "http://***@127.0.0.1/tsp"},
        {"http://a:p@s@127.0.0.1/tsp", "http://127.0.0.1/tsp"},   // curl: the host "s@127.0.0.1"
        {"http://a:p#x@127.0.0.1/", "http://***@127.0.0.1/"},
    };
    for (const auto& k : cases) ExpectRefusedAndShown(k);
    // Escaped, the same user information is read whole and hidden whole.
    Cracked c;
    ASSERT_TRUE(Crack(L"http://a:b%2Fc%40d%3F@127.0.0.1/tsp", c));
    EXPECT_EQ(c.host, L"127.0.0.1");
    EXPECT_EQ(c.password, L"b%2Fc%40d%3F");
    EXPECT_EQ(PlatformAddressWithoutUserInfo(L"http://a:b%2Fc%40d%3F@127.0.0.1/tsp"), L"http://127.0.0.1/tsp");
    // An empty user information goes with its '@'.
    ASSERT_TRUE(Crack(L"http://@tsa.example/tsp", c));
    EXPECT_EQ(c.host, L"tsa.example");
    EXPECT_EQ(PlatformAddressWithoutUserInfo(L"http://@tsa.example/tsp"), L"http://tsa.example/tsp")
        << "an empty user information's '@' shows";
    EXPECT_EQ(PlatformAddressWithoutUserInfo(L"@proxy.example:3128"), L"proxy.example:3128")
        << "an empty user information's '@' shows";
    // A non-ASCII password is found where it stands in the wide text.
    ASSERT_TRUE(Crack(L"https://\u0431\u043e\u0431:\u043f\u0430\u0440\u043e\u043b\u044c@tsa.example:9/", c));
    EXPECT_EQ(c.user, L"\u0431\u043e\u0431");
    EXPECT_EQ(c.password, L"\u043f\u0430\u0440\u043e\u043b\u044c");
    EXPECT_EQ(c.host, L"tsa.example");
    EXPECT_EQ(c.port, 9);
}

// An '@' after the host, which curl takes for part of the path and a reader for the end of a
// password that holds a '/', '?' or '#': the URL is refused, and what shows names the host typed
// at its start wherever curl reads one there, never only the text after the '@'. Nothing that a
// reader could take for a password shows, nor the user information that curl reads.
TEST(CrackUrl, AnAtAfterTheHostShowsTheHostTyped) {
    const AmbiguousUrl cases[] = {
        {"http://tsa.example/ts@b", "http://tsa.example/ts@b"},
        {"https://tsa.example/ts?at=x@b#y", "https://tsa.example/ts?at=x@b#y"},
        {"http://bob@tsa.example/ts@b", "http://tsa.example/ts@b"},
        {"http://@tsa.example/ts@b", "http://tsa.example/ts@b"},
        // The port's ':' may begin a password "8080/ts" for a reader.
        {"http://127.0.0.1:8080/ts@b", "http://127.0.0.1:***@b"},
        {"http://bob@127.0.0.1:8080/ts@b/tsa", "http://127.0.0.1:***@b/tsa"},
        // A password in curl's own reading, or one that begins in the path ("b" of the user name
        // "tsa.example/a"): nothing before the last '@' shows.
        {"http://bob:pw@tsa.example/ts@b", "http://***@b"},
        {"http://tsa.example/a:b@c/tsa", "http://***@c/tsa"},
    };
    for (const auto& k : cases) ExpectRefusedAndShown(k);
}

// Whether the curl command sends anything for the URL to a server that listens at its host.
bool CurlSends(testsupport::LocalHttpServer& server, const std::string& url) {
    const size_t before = server.Connections();
    const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 " + ostreltest::Quote(url));
    EXPECT_EQ(server.Connections() - before, status == 0 ? 1u : 0u) << "curl's status " << status;
    return server.Connections() > before;
}

// A blank or a control character anywhere in a URL (before its scheme, the host, the path, the
// query, the fragment, at its end, the user information): curl refuses the URL, and so does the
// layer, saying why (a blank before "http://" is no scheme of its own), rather than send "/ts a"
// as "/ts%20a". Shown, the URL stays on one line: a control character shows as its escape, never
// as itself.
TEST(CrackUrl, ABlankOrAControlCharacterIsRefusedAsCurlRefusesIt) {
    testsupport::LocalHttpServer server([](const std::string&) { return testsupport::Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    for (const char c : std::string(" \t\r\n\x01\x7F")) {
        const std::string k(1, c);
        const struct {
            std::string url;
            DWORD reason;
        } urls[] = {
            {"http://" + host + "/ts" + k + "a", PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://" + host + "/ts" + k, PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://" + host + "/ts?q=" + k + "1", PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://" + host + "/ts#" + k, PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://127.0.0.1" + k + ":" + std::to_string(server.Port()) + "/ts", PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://bob:p" + k + "w@" + host + "/ts", PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER},
            {k + "http://" + host + "/ts", PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {k + "https://" + host + "/ts", PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {k + k + "http://bob:pw@" + host + "/ts" + k, PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
            {"http://bob:pw@" + host + "/ts" + k, PLATFORM_ERROR_WINHTTP_URL_CHARACTER},
        };
        for (const auto& u : urls) {
            SCOPED_TRACE(::testing::PrintToString(u.url));
            EXPECT_FALSE(CurlSends(server, u.url)) << "the peer takes it";
            Cracked cracked;
            EXPECT_FALSE(Crack(Wide(u.url), cracked)) << "taken, with the path " << Narrow(cracked.path);
            EXPECT_EQ(GetLastError(), u.reason);
            const std::string shown = Narrow(PlatformAddressWithoutUserInfo(Wide(u.url)));
            EXPECT_EQ(shown.find_first_of("\r\n\t\x01\x7F"), std::string::npos) << "a control character shows";
            if (c != ' ' && u.reason == PLATFORM_ERROR_WINHTTP_URL_CHARACTER) {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
                EXPECT_NE(shown.find(escape), std::string::npos) << shown;
            }
            EXPECT_EQ(shown.find('p' + k), std::string::npos) << "a password shows: " << shown;
            EXPECT_EQ(shown.find("pw"), std::string::npos) << "a password shows: " << shown;
            // The host typed is named.
            EXPECT_NE(shown.find("127.0.0.1"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(server.Connections(), 0u);
    // Escaped, the same characters are taken as written.
    Cracked c;
    ASSERT_TRUE(Crack(Wide("http://" + host + "/ts%20a?q=%0A"), c)) << GetLastError();
    EXPECT_EQ(c.path, L"/ts%20a");
    EXPECT_EQ(c.extra, L"?q=%0A");
    EXPECT_TRUE(CurlSends(server, "http://" + host + "/ts%20a?q=%0A"));
}

// A %00 in the user name or the password would end the text sent there: curl refuses the URL,
// and so does the layer, saying why; nothing of it shows.
TEST(CrackUrl, AnEscapedNulInTheUserInformationIsRefused) {
    testsupport::LocalHttpServer server([](const std::string&) { return testsupport::Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    for (const std::string userInfo : {"Us%00r:Pwd", "Usr:Pw%00d", "%00:Pwd", "Usr:%00"}) {
        const std::string url = "http://" + userInfo + "@" + host + "/tsa";
        SCOPED_TRACE(url);
        EXPECT_FALSE(CurlSends(server, url)) << "the peer takes it";
        Cracked c;
        EXPECT_FALSE(Crack(Wide(url), c)) << "taken, with the user " << Narrow(c.user);
        EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER);
        EXPECT_EQ(Narrow(PlatformAddressWithoutUserInfo(Wide(url))), "http://" + host + "/tsa");
    }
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
                                           BadCase{L"http://ho st/", PLATFORM_ERROR_WINHTTP_URL_CHARACTER}));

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
