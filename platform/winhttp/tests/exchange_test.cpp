// A request's exchange as a whole, against scripted servers on 127.0.0.1: the sum of its
// time-outs bounds it however the peer spaces its bytes, the caller's wait callback may end it,
// a named proxy's credentials reach the proxy but never what the request tells of its route, and
// a server URL's credentials reach the server as the curl command sends them.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/localhttpserver.h>

#include "curlpeer.h"

using namespace testsupport;

namespace {

// UTF-8 as wide text.
std::wstring W(const std::string& s) {
    std::wstring out(s.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0],
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A session, a connection to 127.0.0.1:port and a POST request, closed at the end.
struct Request {
    Request(uint16_t port, DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY, const std::string& proxy = std::string()) {
        session = WinHttpOpen(L"t", access, proxy.empty() ? nullptr : W(proxy).c_str(), nullptr, 0);
        connection = WinHttpConnect(session, L"127.0.0.1", port, 0);
        request = WinHttpOpenRequest(connection, L"POST", L"/tsa", nullptr, nullptr, nullptr, 0);
    }
    ~Request() {
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void SetTimeOuts(DWORD ms) {
        for (DWORD option :
             {WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT})
            EXPECT_TRUE(WinHttpSetOption(request, option, &ms, sizeof ms));
    }
    // Sends "query" and reads the whole answer; the error, 0 when the body came whole.
    DWORD Exchange(std::string& body) {
        if (!WinHttpSendRequest(request, nullptr, 0, const_cast<char*>("query"), 5, 5, 0) ||
            !WinHttpReceiveResponse(request, nullptr))
            return GetLastError();
        for (;;) {
            char buffer[4096];
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) return GetLastError();
            if (read == 0) return 0;
            body.append(buffer, read);
        }
    }
    std::string Told(DWORD option) const {
        wchar_t text[512];
        DWORD size = sizeof text;
        EXPECT_TRUE(WinHttpQueryOption(request, option, text, &size)) << GetLastError();
        return std::string(text, text + size / sizeof(wchar_t));
    }

    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
};

// ---- The whole exchange's bound ----

struct DripCase {
    const char* name;
    int headerLines;   // besides the usual ones
    bool headersCome;  // the headers are in before the bound ends the exchange
};

void PrintTo(const DripCase& c, std::ostream* os) { *os << c.name; }

class WholeExchange : public ::testing::TestWithParam<DripCase> {};

// A byte every 20 ms, every header line well within the receive time-out (2 s), so only the sum
// of the three time-outs (6 s) can end the exchange: sooner than the drip would end (20 s and
// more) or the server's life.
TEST_P(WholeExchange, EndsWithinTheSumOfItsTimeOuts) {
    const DripCase& c = GetParam();
    const std::string body(1000, 'b');
    std::string extra;
    for (int i = 0; i < c.headerLines; ++i) extra += "X-Slow: " + std::to_string(i) + "\r\n";
    const std::string answer = Reply(200, "text/plain", body, extra).reply;
    LocalHttpServer server([&](const std::string&) { return Drip(answer, std::chrono::milliseconds(20)); });
    ASSERT_TRUE(server.Ok());
    Request r(server.Port());
    r.SetTimeOuts(2000);
    const auto start = Clock::now();
    bool headers = false;
    std::string received;
    DWORD error = 0;
    if (WinHttpSendRequest(r.request, nullptr, 0, const_cast<char*>("query"), 5, 5, 0) &&
        (headers = WinHttpReceiveResponse(r.request, nullptr))) {
        char buffer[4096];
        DWORD read = 0;
        while (WinHttpReadData(r.request, buffer, sizeof buffer, &read) && read) received.append(buffer, read);
    }
    error = GetLastError();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(error, ERROR_WINHTTP_TIMEOUT);
    EXPECT_EQ(headers, c.headersCome);
    EXPECT_LT(received.size(), body.size());
    EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
    EXPECT_LT(elapsed, std::chrono::seconds(18));
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeExchange,
                         ::testing::Values(DripCase{"WhileTheHeadersCome", 60, false},
                                           DripCase{"WhileTheBodyComes", 0, true}),
                         [](const ::testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

TEST(WholeExchange, TimeOutsAreTold) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    Request r(server.Port());
    DWORD value = 0, size = sizeof value;
    ASSERT_TRUE(WinHttpQueryOption(r.session, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &size));
    EXPECT_EQ(value, 60000u);
    EXPECT_EQ(size, sizeof value);
    ASSERT_TRUE(WinHttpQueryOption(r.request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, &size));
    EXPECT_EQ(value, 30000u);
    r.SetTimeOuts(1234);
    ASSERT_TRUE(WinHttpQueryOption(r.request, WINHTTP_OPTION_SEND_TIMEOUT, &value, &size));
    EXPECT_EQ(value, 1234u);
    size = 2;
    EXPECT_FALSE(WinHttpQueryOption(r.request, WINHTTP_OPTION_SEND_TIMEOUT, &value, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, sizeof value);
}

// ---- The caller's wait callback ----

struct Waits {
    int calls = 0;
    int stopAt = 0;  // the call that answers FALSE; 0: never
    std::thread::id thread;
    bool otherThread = false;
};

BOOL CountingKeepWaiting(void* context) {
    Waits& waits = *static_cast<Waits*>(context);
    if (std::this_thread::get_id() != waits.thread) waits.otherThread = true;
    return ++waits.calls != waits.stopAt;
}

TEST(WaitCallback, FalseEndsTheWaitOnTheCallersThread) {
    LocalHttpServer silent([](const std::string&) { return Silent(); });
    ASSERT_TRUE(silent.Ok());
    Waits waits;
    waits.stopAt = 3;
    waits.thread = std::this_thread::get_id();
    Request r(silent.Port());
    PLATFORM_WINHTTP_WAIT_CALLBACK wait{&CountingKeepWaiting, &waits};
    ASSERT_TRUE(WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK, &wait, sizeof wait));
    const auto start = Clock::now();
    std::string body;
    EXPECT_EQ(r.Exchange(body), ERROR_WINHTTP_OPERATION_CANCELLED);
    EXPECT_EQ(waits.calls, 3);
    EXPECT_FALSE(waits.otherThread);
    // Far below the default receive time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // The request stays ended.
    DWORD available = 0;
    EXPECT_FALSE(WinHttpQueryDataAvailable(r.request, &available));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED));
}

TEST(WaitCallback, SetOnTheSessionAndKeptWaitingDisturbsNothing) {
    LocalHttpServer server([](const std::string&) {
        return Drip(Reply(200, "text/plain", "answer").reply, std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(server.Ok());
    Waits waits;
    waits.thread = std::this_thread::get_id();
    HINTERNET session = WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    PLATFORM_WINHTTP_WAIT_CALLBACK wait{&CountingKeepWaiting, &waits};
    ASSERT_TRUE(WinHttpSetOption(session, PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK, &wait, sizeof wait));
    HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", server.Port(), 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", L"/", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr)) << GetLastError();
    std::string body;
    char buffer[64];
    DWORD read = 0;
    while (WinHttpReadData(request, buffer, sizeof buffer, &read) && read) body.append(buffer, read);
    EXPECT_EQ(body, "answer");
    EXPECT_GT(waits.calls, 0);
    EXPECT_FALSE(waits.otherThread);
    // A structure too short is refused.
    EXPECT_FALSE(WinHttpSetOption(request, PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK, &wait, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

// ---- A named proxy's credentials ----

struct CredentialCase {
    const char* name;
    std::string list;           // "P": the proxy's port
    std::string shown;          // what the request tells
    std::string authorization;  // what the proxy receives; empty: no Proxy-Authorization
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class NamedProxyCredentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(NamedProxyCredentials, GoToTheProxyAndAreNeverTold) {
    const CredentialCase& c = GetParam();
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "through"); });
    LocalHttpServer proxy(&ForwardToLoopback);
    ASSERT_TRUE(origin.Ok() && proxy.Ok());
    auto fill = [&proxy](std::string text) {
        for (size_t at; (at = text.find('P')) != std::string::npos;) text.replace(at, 1, std::to_string(proxy.Port()));
        return text;
    };
    Request r(origin.Port(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, fill(c.list));
    EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY), fill(c.shown));
    EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN), "");
    std::string body;
    ASSERT_EQ(r.Exchange(body), 0u);
    EXPECT_EQ(body, "through");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string seen = proxy.Requests()[0].substr(0, proxy.Requests()[0].find("\r\n\r\n") + 2);
    if (c.authorization.empty())
        EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
    else
        EXPECT_NE(seen.find("\r\nProxy-Authorization: " + c.authorization + "\r\n"), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedProxyCredentials,
    ::testing::Values(
        CredentialCase{"WithScheme", "http://bob:secret@127.0.0.1:P", "http://127.0.0.1:P", "Basic Ym9iOnNlY3JldA=="},
        CredentialCase{"WithoutScheme", "bob:secret@127.0.0.1:P", "127.0.0.1:P", "Basic Ym9iOnNlY3JldA=="},
        // A percent-encoded '@' in the password; the entry for the request's scheme.
        CredentialCase{"EncodedInAList", "https=127.0.0.1:1;http=bob:s%40cret@127.0.0.1:P/", "127.0.0.1:P/",
                       "Basic Ym9iOnNAY3JldA=="},
        // An '=' in the password is not taken for a scheme's.
        CredentialCase{"EqualsSignInThePassword", "bob:s=cret@127.0.0.1:P", "127.0.0.1:P", "Basic Ym9iOnM9Y3JldA=="},
        CredentialCase{"None", "127.0.0.1:P", "127.0.0.1:P", ""}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

// ---- A proxy's user information, whatever its password holds ----

// "Basic" credentials as a proxy receives them.
std::string BasicCredentials(const std::string& credentials) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "Basic ";
    for (size_t i = 0; i < credentials.size(); i += 3) {
        const size_t n = std::min<size_t>(3, credentials.size() - i);
        unsigned long group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(credentials[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The value of the header `name` (Proxy-Authorization, Authorization) that a request carried;
// empty for none.
std::string Header(const std::string& request, const std::string& name) {
    const std::string line = "\r\n" + name + ": ";
    const size_t at = request.find(line);
    if (at == std::string::npos) return std::string();
    const size_t start = at + line.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

struct UserInfoCase {
    const char* name;
    std::string userInfo;      // as written in the address, before its '@'
    std::string credentials;   // what the proxy receives: user ':' password
    DWORD refused = 0;         // why curl's reading refuses the address; 0: it is taken
    bool listAmbiguous = false;  // a ';' of it lets a named list be read two ways
};

void PrintTo(const UserInfoCase& c, std::ostream* os) { *os << c.name; }

class ProxyUserInformation : public ::testing::TestWithParam<UserInfoCase> {};

// The address of a proxy with the user information, in each form the layer takes: a named proxy
// (with and without a scheme, an entry of a list) and the environment's variable (with and
// without a scheme). The request tells the proxy without the user information and without any
// word of it; the proxy receives exactly that user information as its credentials, as the curl
// command sends them for the same address. An address that curl cannot read as the writer meant
// it ('@', '/', '?', '#' or a blank unescaped in a password) is refused with the reason, and
// nothing reaches the proxy; a named list that a ';' lets be read two ways is refused so too.
TEST_P(ProxyUserInformation, ReachesTheProxyWholeAndIsNeverTold) {
    const UserInfoCase& c = GetParam();
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "through"); });
    LocalHttpServer proxy(&ForwardToLoopback);
    ASSERT_TRUE(origin.Ok() && proxy.Ok());
    const std::string hostPort = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string expected = BasicCredentials(c.credentials);
    std::vector<std::string> words;  // of the user information (its runs of letters): none may show
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t i = c.userInfo.find_first_of(letters); i != std::string::npos;
         i = c.userInfo.find_first_of(letters, i)) {
        const size_t end = std::min(c.userInfo.find_first_not_of(letters, i), c.userInfo.size());
        words.push_back(c.userInfo.substr(i, end - i));
        i = end;
    }
    const struct {
        DWORD access;
        std::string address;  // the named proxy list or the variable's value
        std::string shown;
    } forms[] = {
        {WINHTTP_ACCESS_TYPE_NAMED_PROXY, "http://" + c.userInfo + "@" + hostPort, "http://" + hostPort},
        {WINHTTP_ACCESS_TYPE_NAMED_PROXY, c.userInfo + "@" + hostPort, hostPort},
        {WINHTTP_ACCESS_TYPE_NAMED_PROXY, "https=127.0.0.1:1; http=" + c.userInfo + "@" + hostPort + ";ftp=127.0.0.1:2",
         hostPort},
        {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, "http://" + c.userInfo + "@" + hostPort, "http://" + hostPort},
        {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, c.userInfo + "@" + hostPort, hostPort},
    };
    ProxyEnvironment environment;
    size_t seen = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.address);
        const bool named = form.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        environment.Set("http_proxy", named ? nullptr : form.address.c_str());
        const DWORD refused = c.refused ? c.refused : named && c.listAmbiguous ? PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS : 0;
        if (named && refused) {
            EXPECT_EQ(WinHttpOpen(L"t", form.access, W(form.address).c_str(), nullptr, 0), nullptr);
            EXPECT_EQ(GetLastError(), refused) << "not refused for its reason";
            continue;
        }
        Request r(origin.Port(), form.access, named ? form.address : std::string());
        const std::string shown = r.Told(PLATFORM_WINHTTP_OPTION_PROXY);
        if (!refused) {
            EXPECT_EQ(shown, form.shown);
        }
        for (const std::string& word : words) EXPECT_EQ(shown.find(word), std::string::npos) << word;
        std::string body;
        if (refused) {
            EXPECT_EQ(r.Exchange(body), refused) << "not refused for its reason";
            EXPECT_EQ(proxy.Requests().size(), seen) << "a refused proxy was asked";
            continue;
        }
        ASSERT_EQ(r.Exchange(body), 0u);
        EXPECT_EQ(body, "through");
        ASSERT_EQ(proxy.Requests().size(), ++seen);
        EXPECT_EQ(Header(proxy.Requests().back(), "Proxy-Authorization"), expected);
    }
    // The peer, with each address of a single proxy: where it takes the address, it sends what
    // the layer sends.
    environment.Set("http_proxy", nullptr);
    for (const std::string& address : {forms[0].address, forms[1].address}) {
        SCOPED_TRACE(address);
        const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 -x " + ostreltest::Quote(address) +
                                             " http://127.0.0.1:" + std::to_string(origin.Port()) + "/tsa");
        if (status != 0) {
            EXPECT_NE(c.refused, 0u) << "curl failed, " << status << ", where the layer takes the address";
            continue;
        }
        ASSERT_EQ(proxy.Requests().size(), ++seen);
        if (!c.refused) {
            EXPECT_EQ(Header(proxy.Requests().back(), "Proxy-Authorization"), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyUserInformation,
    ::testing::Values(UserInfoCase{"Plain", "bob:secret", "bob:secret"},
                      UserInfoCase{"Hash", "bob:Pa#Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"Slash", "bob:Pa/Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"Question", "bob:Pa?Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"At", "bob:Pa@Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"AtAndSlashes", "bob:Pa@/Se@cret/", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"Semicolon", "bob:Pa;Secret", "bob:Pa;Secret"},
                      // "Pa;word=1": the piece after the ';' looks like a list's "scheme=".
                      UserInfoCase{"SemicolonBeforeAnEqualsSign", "bob:Pa;word=1", "bob:Pa;word=1"},
                      // "http://bo" and "b:Secret@..." could be two entries of a named list.
                      UserInfoCase{"SemicolonInTheUser", "bo;b:Secret", "bo;b:Secret", 0, true},
                      UserInfoCase{"Blank", "bob:Pa Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER},
                      UserInfoCase{"Colon", "bob:Pa:Secret", "bob:Pa:Secret"},
                      UserInfoCase{"SchemeMark", "bob:Pa://Secret", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
                      UserInfoCase{"EqualsSign", "bob:Pa=Secret", "bob:Pa=Secret"},
                      UserInfoCase{"Escaped", "bob:Pa%40Se%3Bcret%2F%3F%23%20", "bob:Pa@Se;cret/?# "},
                      UserInfoCase{"LoneEscapeMark", "bob:Pa%Secret%", "bob:Pa%Secret%"},
                      UserInfoCase{"Cyrillic", "bob:\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
                                   "bob:\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                      UserInfoCase{"UserOnly", "bob", "bob:"},
                      UserInfoCase{"EmptyUser", ":secret", ":secret"},
                      UserInfoCase{"Empty", "", ":"}),
    [](const ::testing::TestParamInfo<UserInfoCase>& info) { return std::string(info.param.name); });

// Every generated user information in a proxy's address, with and without a scheme, named and
// from the environment, held to curl's reading of the same address: where curl reads it as
// written, the proxy receives the user name and password curl decodes; where curl refuses it, or
// reads an '@' after the host as part of a path, the layer refuses the proxy (and a name or
// password with an unescaped '@', '/', '?' or '#' says why); a named list whose ';' could also
// end an entry is refused as such. No part of the user information ever shows.
TEST(ProxyUserInformationAsCurlReadsIt, Generated) {
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "through"); });
    LocalHttpServer proxy(&ForwardToLoopback);
    ASSERT_TRUE(origin.Ok() && proxy.Ok());
    const std::string hostPort = "127.0.0.1:" + std::to_string(proxy.Port());
    ProxyEnvironment environment;
    size_t seen = 0;
    int taken = 0, refused = 0;
    for (const curlpeer::UserInfo& info : curlpeer::GeneratedUserInfo()) {
        for (const std::string scheme : {"http://", ""}) {
            const std::string address = scheme + info.text + "@" + hostPort;
            const curlpeer::Reading curl = curlpeer::Read(address, true);
            const bool readable = curl.taken && curl.decodes && !curlpeer::AtAfterHost(address);
            // The part before a ';' could be an entry of its own.
            const bool ambiguous = readable && info.semicolon && curlpeer::Read(address.substr(0, address.find(';')), true).taken;
            for (const bool named : {true, false}) {
                SCOPED_TRACE((named ? "named: " : "http_proxy: ") + address);
                environment.Set("http_proxy", named ? nullptr : address.c_str());
                if (named && (!readable || ambiguous)) {
                    ++refused;
                    EXPECT_EQ(WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NAMED_PROXY, W(address).c_str(), nullptr, 0), nullptr)
                        << "a proxy curl reads otherwise is taken";
                    if (ambiguous) {
                        EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS);
                    }
                    if (info.delimiter) {
                        EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER);
                    }
                    continue;
                }
                Request r(origin.Port(), named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                          named ? address : std::string());
                const std::string shown = r.Told(PLATFORM_WINHTTP_OPTION_PROXY);
                EXPECT_EQ(shown.find("Us"), std::string::npos) << "a user name shows: " << shown;
                EXPECT_EQ(shown.find("Pw"), std::string::npos) << "a password shows: " << shown;
                std::string body;
                const DWORD error = r.Exchange(body);
                if (!readable) {
                    ++refused;
                    EXPECT_NE(error, 0u) << "a proxy curl reads otherwise is used";
                    EXPECT_EQ(proxy.Requests().size(), seen) << "a refused proxy was asked";
                    if (info.delimiter) {
                        EXPECT_EQ(error, PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER);
                    }
                    continue;
                }
                ++taken;
                EXPECT_EQ(shown, scheme + hostPort);
                ASSERT_EQ(error, 0u);
                ASSERT_EQ(proxy.Requests().size(), ++seen);
                EXPECT_EQ(Header(proxy.Requests().back(), "Proxy-Authorization"),
                          BasicCredentials(curl.userDecoded + ":" + curl.passwordDecoded))
                    << "other credentials than curl reads";
            }
        }
    }
    EXPECT_GT(taken, 30);
    EXPECT_GT(refused, 20);
}

// ---- A server URL's user information ----

// A request to 127.0.0.1:port with the credentials of the URL; the error, 0 when it was answered.
DWORD SendWithTheUrlsCredentials(uint16_t port, const std::string& url) {
    Request r(port);
    std::wstring wide = W(url);
    if (!WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, &wide[0], static_cast<DWORD>(wide.size())))
        return GetLastError();
    std::string body;
    return r.Exchange(body);
}

// The user information of a server's URL, handpicked (a ';', escapes of every kind, Cyrillic
// written and escaped, a lone '%') and generated: the server receives with the request itself the
// Authorization header that the curl command sends for the same URL, byte for byte, or none where
// curl sends none. Where curl refuses the URL (a %00) or would send it to another host (an
// unescaped '/', '?', '#' or '@' that it takes for the end of the host), the layer refuses it and
// nothing is sent.
TEST(ServerCredentials, GoWithTheRequestAsTheCurlCommandSendsThem) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    std::vector<std::string> userInfos = {"bob:secret", "bob:Pa;ss", "b%6Fb:p%3Ba%25s%20s%40%2F%3F%23",
                                          "\xD0\xB1\xD0\xBE\xD0\xB1:\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
                                          "%D0%B1%D0%BE%D0%B1:%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C", "bob:Pa%ss",
                                          "bob:Pa%FFss", "bob:Pa=ss:x"};
    for (const curlpeer::UserInfo& info : curlpeer::GeneratedUserInfo()) userInfos.push_back(info.text);
    int compared = 0, refused = 0;
    for (const std::string& userInfo : userInfos) {
        const std::string url = "http://" + userInfo + "@" + hostPort + "/tsa";
        SCOPED_TRACE(url);
        const size_t before = server.Connections();
        const curlpeer::Reading curl = curlpeer::Read(url, false);
        if (!curl.taken || curl.host != "127.0.0.1" || curlpeer::AtAfterHost(url)) {
            ++refused;
            EXPECT_NE(SendWithTheUrlsCredentials(server.Port(), url), 0u) << "taken where curl reads another host";
            EXPECT_EQ(server.Connections(), before) << "sent";
            continue;
        }
        const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 " + ostreltest::Quote(url));
        const DWORD error = SendWithTheUrlsCredentials(server.Port(), url);
        const std::vector<std::string> requests = server.Requests();
        if (status != 0) {
            ++refused;
            EXPECT_EQ(requests.size(), before) << "curl sent it, failing " << status;
            EXPECT_EQ(error, PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER) << "taken where curl refuses it";
            continue;
        }
        ++compared;
        ASSERT_EQ(error, 0u);
        ASSERT_EQ(requests.size(), before + 2) << "more than one request each";
        EXPECT_FALSE(Header(requests[before], "Authorization").empty()) << "curl sent none";
        EXPECT_EQ(Header(requests[before + 1], "Authorization"), Header(requests[before], "Authorization"))
            << "other credentials than curl's";
    }
    EXPECT_GT(compared, 30);
    EXPECT_GE(refused, 10);
    // Without a user information, neither sends any.
    const std::string url = "http://" + hostPort + "/tsa";
    ASSERT_EQ(ostreltest::Shell("curl -s -o /dev/null -m 60 " + ostreltest::Quote(url)), 0);
    ASSERT_EQ(SendWithTheUrlsCredentials(server.Port(), url), 0u);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(Header(requests[requests.size() - 2], "Authorization"), "");
    EXPECT_EQ(Header(requests.back(), "Authorization"), "");
}

// The escape of each control character (%00 to %1F, %7F) in the user name and in the password,
// held to what the curl command does with the same address. A server's URL: where curl sends it
// (all but %00, whose byte would cut the text short), the server receives the same Authorization
// header, the character decoded ("%0D%0A" as a CR and a LF, inside Basic's encoding), and the URL
// cracks; where curl refuses it, the layer refuses it too, saying why, and sends nothing. A
// proxy's address: where curl sends the credentials to the proxy, so does the layer; where curl
// cannot decode them (its URL API decodes no control character there) it leaves the proxy out and
// connects directly, and the layer refuses the proxy instead, saying why, and connects nowhere.
TEST(UserInformationEscapes, EachControlCharacterAsTheCurlCommandTakesIt) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "ok"); });
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "through"); });
    LocalHttpServer proxy(&ForwardToLoopback);
    ASSERT_TRUE(server.Ok() && origin.Ok() && proxy.Ok());
    const std::string serverAt = "127.0.0.1:" + std::to_string(server.Port());
    const std::string originUrl = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/tsa";
    const std::string proxyAt = "127.0.0.1:" + std::to_string(proxy.Port());
    ProxyEnvironment environment;
    std::string sentToTheServer, sentToTheProxy;  // the characters each is sent, as escapes
    for (int code = 0; code <= 0x7F; ++code) {
        if (code >= 0x20 && code != 0x7F) continue;
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", code);
        const std::string byte(1, static_cast<char>(code));
        const struct {
            std::string written, decoded;
        } infos[] = {
            {std::string("Us") + escape + "r:Pwd", "Us" + byte + "r:Pwd"},
            {std::string("Usr:Pw") + escape + "d", "Usr:Pw" + byte + "d"},
        };
        for (const auto& info : infos) {
            // The time-stamp server's URL.
            const std::string url = "http://" + info.written + "@" + serverAt + "/tsa";
            SCOPED_TRACE(url);
            size_t before = server.Requests().size();
            const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 --noproxy '*' " + ostreltest::Quote(url));
            const bool curlSends = server.Requests().size() == before + 1;
            EXPECT_EQ(curlSends, status == 0) << "curl's status " << status;
            const std::string curlHeader = curlSends ? Header(server.Requests().back(), "Authorization") : "";
            const DWORD error = SendWithTheUrlsCredentials(server.Port(), url);
            URL_COMPONENTS parts{};
            parts.dwStructSize = sizeof parts;
            parts.dwHostNameLength = static_cast<DWORD>(-1);
            const bool cracked = WinHttpCrackUrl(W(url).c_str(), 0, 0, &parts) != FALSE;
            if (curlSends) {
                sentToTheServer += escape;
                EXPECT_EQ(curlHeader, BasicCredentials(info.decoded)) << "curl decodes it otherwise";
                ASSERT_EQ(error, 0u) << "refused where curl sends it";
                ASSERT_EQ(server.Requests().size(), before + 2);
                EXPECT_EQ(Header(server.Requests().back(), "Authorization"), curlHeader) << "other credentials than curl's";
                EXPECT_TRUE(cracked) << GetLastError();
            } else {
                EXPECT_EQ(error, PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER) << "taken where curl refuses it";
                EXPECT_EQ(server.Requests().size(), before) << "sent where curl refuses it";
                EXPECT_FALSE(cracked);
                EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER);
            }
            // The same user information in a proxy's address, named and from the environment.
            const std::string address = "http://" + info.written + "@" + proxyAt;
            SCOPED_TRACE(address);
            before = proxy.Requests().size();
            ostreltest::Shell("curl -s -o /dev/null -m 60 -x " + ostreltest::Quote(address) + " " + originUrl);
            const bool curlProxies = proxy.Requests().size() == before + 1;
            const std::string curlProxyHeader = curlProxies ? Header(proxy.Requests().back(), "Proxy-Authorization") : "";
            if (curlProxies) sentToTheProxy += escape;
            for (const bool named : {true, false}) {
                SCOPED_TRACE(named ? "named" : "http_proxy");
                environment.Set("http_proxy", named ? nullptr : address.c_str());
                before = proxy.Requests().size();
                const size_t directBefore = origin.Requests().size();
                if (named && !curlProxies) {
                    EXPECT_EQ(WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NAMED_PROXY, W(address).c_str(), nullptr, 0),
                              nullptr)
                        << "taken where curl leaves the proxy out";
                    EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER);
                    continue;
                }
                Request r(origin.Port(), named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                          named ? address : std::string());
                std::string body;
                const DWORD proxied = r.Exchange(body);
                if (curlProxies) {
                    ASSERT_EQ(proxied, 0u) << "refused where curl sends it to the proxy";
                    ASSERT_EQ(proxy.Requests().size(), before + 1);
                    EXPECT_EQ(Header(proxy.Requests().back(), "Proxy-Authorization"), curlProxyHeader)
                        << "other credentials than curl's";
                    EXPECT_EQ(curlProxyHeader, BasicCredentials(info.decoded));
                } else {
                    EXPECT_EQ(proxied, PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER) << "the proxy is not refused";
                    EXPECT_EQ(proxy.Requests().size(), before) << "a refused proxy was asked";
                }
                EXPECT_EQ(origin.Requests().size(), directBefore + (curlProxies ? 1 : 0))
                    << "the origin was reached otherwise than through the proxy";
            }
        }
    }
    environment.Set("http_proxy", nullptr);
    // What the design says, as curl does it: a server's user and password take every escaped
    // control character but %00 (a CR LF in a password included); a proxy's take none but %7F.
    std::string allButNul;
    for (int code = 1; code <= 0x7F; ++code) {
        if (code >= 0x20 && code != 0x7F) continue;
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", code);
        allButNul += std::string(escape) + escape;  // in the user name, then in the password
    }
    EXPECT_EQ(sentToTheServer, allButNul);
    EXPECT_EQ(sentToTheProxy, "%7F%7F");
}

TEST(ServerCredentials, OnlyARequestThatIsStillToGoTakesThem) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    Request r(server.Port());
    std::wstring url = W("http://bob:secret@127.0.0.1:" + std::to_string(server.Port()) + "/tsa");
    const DWORD length = static_cast<DWORD>(url.size());
    EXPECT_FALSE(WinHttpSetOption(r.session, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, &url[0], length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    EXPECT_FALSE(WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, nullptr, length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A URL that cannot be read gives its reason.
    std::wstring nul = W("http://bob%00:secret@127.0.0.1/tsa");
    EXPECT_FALSE(WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, &nul[0],
                                  static_cast<DWORD>(nul.size())));
    EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER);
    // The length counts characters: the text ends there (else its '@' after the host refuses it).
    std::wstring longer = url + L"@x";
    ASSERT_TRUE(WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, &longer[0], length))
        << GetLastError();
    std::string body;
    ASSERT_EQ(r.Exchange(body), 0u);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Header(server.Requests()[0], "Authorization"), BasicCredentials("bob:secret"));
    EXPECT_FALSE(WinHttpSetOption(r.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, &url[0], length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
}

// An IPv6 proxy: the host and port shown are those curl reads after the user information.
TEST(ProxyUserInformationAsCurlReadsIt, IPv6Proxy) {
    for (const curlpeer::UserInfo& info : curlpeer::GeneratedUserInfo()) {
        const std::string address = "http://" + info.text + "@[::1]:3128";
        SCOPED_TRACE(address);
        const curlpeer::Reading curl = curlpeer::Read(address, true);
        if (!curl.taken || !curl.decodes || info.semicolon || curlpeer::AtAfterHost(address)) continue;
        Request r(ClosedPort(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, address);
        EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY), "http://" + curl.host + ":" + curl.port);
    }
}

// A connection taken by a listener that keeps the first bytes it is sent and answers nothing:
// what a client speaks to its proxy.
class FirstBytes {
public:
    FirstBytes() {
        m_fd = ListenLoopback(m_port);
        if (m_fd >= 0) m_thread = std::thread([this] { Run(); });
    }
    ~FirstBytes() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    FirstBytes(const FirstBytes&) = delete;
    FirstBytes& operator=(const FirstBytes&) = delete;
    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    void Run() {
        const auto end = Clock::now() + kLifetime;
        while (!m_stop && Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got;
            const auto until = Clock::now() + std::chrono::seconds(2);
            while (!m_stop && got.size() < 3 && Clock::now() < until) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                char buffer[512];
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
            }
            // Kept before the connection goes: the client, told of the close, reads them next.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_bytes.empty()) m_bytes = got;
            }
            ::close(c);
        }
    }
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_bytes;
};

// A named proxy of another kind than HTTP is spoken to as its scheme says, as curl speaks to it:
// a SOCKS5 proxy gets SOCKS5's greeting (offering the user name and password where the address
// has them), an https proxy a TLS handshake; never a plain HTTP request. The request tells the
// proxy with its scheme.
TEST(ProxyOfAnotherKind, IsSpokenToAsItsSchemeSays) {
    const struct {
        const char* name;
        std::string list;  // "P": the listener's port
        std::string shown;
        std::string first;     // the first bytes the proxy receives
        bool offersPassword;   // a SOCKS5 greeting that offers the user name and password method
    } cases[] = {
        {"Socks5", "socks5://127.0.0.1:P", "socks5://127.0.0.1:P", "\x05", false},
        {"Socks5WithCredentials", "socks5://bob:secret@127.0.0.1:P", "socks5://127.0.0.1:P", "\x05", true},
        {"Socks5ForHttpOnly", "https=127.0.0.1:1;http=socks5h://127.0.0.1:P", "socks5h://127.0.0.1:P", "\x05", false},
        {"Https", "https://127.0.0.1:P", "https://127.0.0.1:P", "\x16\x03", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstBytes listener;
        ASSERT_TRUE(listener.Ok());
        const auto fill = [&listener](std::string text) {
            for (size_t at; (at = text.find('P')) != std::string::npos;)
                text.replace(at, 1, std::to_string(listener.Port()));
            return text;
        };
        Request r(ClosedPort(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, fill(c.list));
        ASSERT_NE(r.request, nullptr) << "refused: " << GetLastError();
        EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY), fill(c.shown));
        r.SetTimeOuts(5000);
        std::string body;
        EXPECT_NE(r.Exchange(body), 0u);  // the listener answers nothing
        const std::string bytes = listener.Bytes();
        EXPECT_EQ(bytes.find("HTTP/1."), std::string::npos) << "the proxy was spoken to in plain HTTP: " << bytes;
        EXPECT_EQ(bytes.substr(0, c.first.size()), c.first) << "the proxy was not spoken to as its scheme says";
        // SOCKS5: version, the number of methods, the methods.
        const std::string methods = bytes.size() > 2 && bytes[0] == '\x05' ? bytes.substr(2) : std::string();
        EXPECT_EQ(methods.find('\x02') != std::string::npos, c.offersPassword) << "the credentials were not offered";
    }
    // A scheme that names no proxy is refused with its reason.
    EXPECT_EQ(WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"ftp://127.0.0.1:21", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_PROXY_SCHEME);
}

// An empty user information ("@host"): its '@' shows no more than the user information would.
TEST(ProxyUserInformationAsCurlReadsIt, AnEmptyOneIsNotShown) {
    for (const std::string& list : {std::string("@proxy.example:3128"), std::string("http://@proxy.example:3128"),
                                    std::string("http=:@proxy.example:3128")}) {
        SCOPED_TRACE(list);
        Request r(ClosedPort(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, list);
        const std::string shown = r.Told(PLATFORM_WINHTTP_OPTION_PROXY);
        EXPECT_EQ(shown.find('@'), std::string::npos) << "an empty user information's '@' shows: " << shown;
        EXPECT_NE(shown.find("proxy.example:3128"), std::string::npos) << shown;
    }
}

TEST(RouteOptions, OnlyRequestsTellTheirRoute) {
    Request r(ClosedPort());
    EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY), "");
    EXPECT_EQ(r.Told(PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN), "");
    wchar_t text[8];
    DWORD size = sizeof text;
    EXPECT_FALSE(WinHttpQueryOption(r.session, PLATFORM_WINHTTP_OPTION_PROXY, text, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    EXPECT_FALSE(WinHttpQueryOption(r.request, WINHTTP_OPTION_SECURITY_FLAGS, text, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
    EXPECT_FALSE(WinHttpQueryOption(r.request, PLATFORM_WINHTTP_OPTION_PROXY, text, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A text too long for the buffer: the bytes needed with the terminator.
    Request named(ClosedPort(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, "proxy.example:3128");
    size = sizeof text;
    EXPECT_FALSE(WinHttpQueryOption(named.request, PLATFORM_WINHTTP_OPTION_PROXY, text, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, (std::string("proxy.example:3128").size() + 1) * sizeof(wchar_t));
}

}  // namespace
