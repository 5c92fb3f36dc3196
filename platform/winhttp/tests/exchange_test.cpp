// A request's exchange as a whole, against scripted servers on 127.0.0.1: the sum of its
// time-outs bounds it however the peer spaces its bytes, the caller's wait callback may end it,
// and a named proxy's credentials reach the proxy but never what the request tells of its route.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/localhttpserver.h>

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

// The Proxy-Authorization a request to the proxy carried; empty for none.
std::string ProxyAuthorization(const std::string& request) {
    const std::string name = "\r\nProxy-Authorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

struct UserInfoCase {
    const char* name;
    std::string userInfo;      // as written in the address, before its '@'
    std::string credentials;   // what the proxy receives: user ':' password
    bool curlTakesIt = false;  // the curl command takes the address (where false, it may refuse it)
};

void PrintTo(const UserInfoCase& c, std::ostream* os) { *os << c.name; }

class ProxyUserInformation : public ::testing::TestWithParam<UserInfoCase> {};

// The address of a proxy with the user information, in each form the layer takes: a named proxy
// (with and without a scheme, an entry of a list) and the environment's variable (with and
// without a scheme). The request tells the proxy without the user information and without any
// word of it; the proxy receives exactly that user information as its credentials. Wherever the
// curl command takes the same address (it refuses '@', '/', '?', '#' and blanks in a password),
// it sends the proxy the same credentials, and so reads the address as the layer does.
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
        {WINHTTP_ACCESS_TYPE_NAMED_PROXY, "https=127.0.0.1:1; http=" + c.userInfo + "@" + hostPort + " ftp=127.0.0.1:2",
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
        Request r(origin.Port(), form.access, named ? form.address : std::string());
        const std::string shown = r.Told(PLATFORM_WINHTTP_OPTION_PROXY);
        EXPECT_EQ(shown, form.shown);
        for (const std::string& word : words) EXPECT_EQ(shown.find(word), std::string::npos) << word;
        std::string body;
        ASSERT_EQ(r.Exchange(body), 0u);
        EXPECT_EQ(body, "through");
        ASSERT_EQ(proxy.Requests().size(), ++seen);
        EXPECT_EQ(ProxyAuthorization(proxy.Requests().back()), expected);
    }
    // The peer, with each address of a single proxy.
    environment.Set("http_proxy", nullptr);
    for (const std::string& address : {forms[0].address, forms[1].address}) {
        SCOPED_TRACE(address);
        const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 -x " + ostreltest::Quote(address) +
                                             " http://127.0.0.1:" + std::to_string(origin.Port()) + "/tsa");
        if (status != 0) {
            EXPECT_FALSE(c.curlTakesIt) << "curl failed: " << status;
            continue;
        }
        ASSERT_EQ(proxy.Requests().size(), ++seen);
        EXPECT_EQ(ProxyAuthorization(proxy.Requests().back()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyUserInformation,
    ::testing::Values(UserInfoCase{"Plain", "bob:secret", "bob:secret", true},
                      UserInfoCase{"Hash", "bob:Pa#Secret", "bob:Pa#Secret"},
                      UserInfoCase{"Slash", "bob:Pa/Secret", "bob:Pa/Secret"},
                      UserInfoCase{"Question", "bob:Pa?Secret", "bob:Pa?Secret"},
                      UserInfoCase{"At", "bob:Pa@Secret", "bob:Pa@Secret"},
                      UserInfoCase{"AtAndSlashes", "bob:Pa@/Se@cret/", "bob:Pa@/Se@cret/"},
                      UserInfoCase{"Semicolon", "bob:Pa;Secret", "bob:Pa;Secret", true},
                      UserInfoCase{"SemicolonInTheUser", "bo;b:Secret", "bo;b:Secret", true},
                      UserInfoCase{"Blank", "bob:Pa Secret", "bob:Pa Secret"},
                      UserInfoCase{"Colon", "bob:Pa:Secret", "bob:Pa:Secret", true},
                      UserInfoCase{"SchemeMark", "bob:Pa://Secret", "bob:Pa://Secret"},
                      UserInfoCase{"EqualsSign", "bob:Pa=Secret", "bob:Pa=Secret", true},
                      UserInfoCase{"Escaped", "bob:Pa%40Se%3Bcret", "bob:Pa@Se;cret", true},
                      UserInfoCase{"LoneEscapeMark", "bob:Pa%Secret%", "bob:Pa%Secret%", true},
                      UserInfoCase{"Cyrillic", "bob:\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
                                   "bob:\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                      UserInfoCase{"UserOnly", "bob", "bob:", true}),
    [](const ::testing::TestParamInfo<UserInfoCase>& info) { return std::string(info.param.name); });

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
