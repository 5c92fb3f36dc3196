// WinHTTP requests against scripted servers on 127.0.0.1: what goes on the wire, what comes
// back, the transport faults with their WinHTTP codes, time-outs, the proxy choice, and misuse
// of handles.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <ostrel/localhttpserver.h>

using namespace testsupport;

namespace {

struct Outcome {
    DWORD error = 0;  // 0: the whole body was read
    DWORD status = 0;
    std::wstring contentType;
    std::string body;
};

struct Call {
    std::wstring host = L"127.0.0.1";
    INTERNET_PORT port = 0;
    std::wstring verb = L"POST";
    std::wstring object = L"/";
    const wchar_t* headers = nullptr;
    std::string body;
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy;
    std::vector<std::pair<DWORD, DWORD>> sessionOptions;
    std::vector<std::pair<DWORD, DWORD>> requestOptions;
    const wchar_t* accept = nullptr;
    DWORD flags = 0;

    Outcome Run() const {
        Outcome out;
        HINTERNET s = WinHttpOpen(L"Agent/1.0", access, proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0);
        EXPECT_NE(s, nullptr) << GetLastError();
        for (auto o : sessionOptions) EXPECT_TRUE(WinHttpSetOption(s, o.first, &o.second, sizeof(DWORD)));
        HINTERNET c = WinHttpConnect(s, host.c_str(), port, 0);
        EXPECT_NE(c, nullptr) << GetLastError();
        LPCWSTR types[] = {accept, nullptr};
        HINTERNET r = WinHttpOpenRequest(c, verb.c_str(), object.c_str(), nullptr, nullptr,
                                         accept ? types : nullptr, flags);
        EXPECT_NE(r, nullptr) << GetLastError();
        for (auto o : requestOptions) EXPECT_TRUE(WinHttpSetOption(r, o.first, &o.second, sizeof(DWORD)));
        // The body goes in two writes, as a caller streaming it would.
        const DWORD half = static_cast<DWORD>(body.size() / 2);
        DWORD written = 0;
        bool ok = WinHttpSendRequest(r, headers, 0, nullptr, 0, static_cast<DWORD>(body.size()), 0) &&
                  WinHttpWriteData(r, body.data(), half, &written) &&
                  WinHttpWriteData(r, body.data() + half, static_cast<DWORD>(body.size()) - half, &written) &&
                  WinHttpReceiveResponse(r, nullptr);
        if (ok) {
            DWORD size = sizeof out.status;
            EXPECT_TRUE(WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                            &out.status, &size, nullptr));
            wchar_t type[256];
            size = sizeof type;
            if (WinHttpQueryHeaders(r, WINHTTP_QUERY_CONTENT_TYPE, nullptr, type, &size, nullptr)) out.contentType = type;
            for (int guard = 0; guard < 100000; ++guard) {
                DWORD available = 0;
                if (!WinHttpQueryDataAvailable(r, &available)) {
                    ok = false;
                    break;
                }
                if (available == 0) break;
                std::string chunk(available, '\0');
                DWORD read = 0;
                if (!WinHttpReadData(r, &chunk[0], available, &read)) {
                    ok = false;
                    break;
                }
                out.body.append(chunk, 0, read);
            }
        }
        if (!ok) out.error = GetLastError();
        EXPECT_TRUE(WinHttpCloseHandle(r));
        EXPECT_TRUE(WinHttpCloseHandle(c));
        EXPECT_TRUE(WinHttpCloseHandle(s));
        return out;
    }
};

std::string HeadOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }

TEST(WinHttpRequest, PostSendsVerbPathHeadersAndBodyAsGiven) {
    LocalHttpServer server([](const std::string&) {
        return Reply(200, "application/timestamp-reply", std::string("\x30\x03\x02\x01\x00", 5));
    });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.object = L"/tsa/stamp?x=1";
    call.headers = L"Content-type: application/timestamp-query";
    call.body = std::string("\x30\x00\xFF\x00\x01", 5);
    call.accept = L"application/timestamp-reply";
    Outcome out = call.Run();

    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.contentType, L"application/timestamp-reply");
    EXPECT_EQ(out.body, std::string("\x30\x03\x02\x01\x00", 5));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    const std::string head = HeadOf(request);
    EXPECT_EQ(head.rfind("POST /tsa/stamp?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-type: application/timestamp-query\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/timestamp-reply\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Agent/1.0\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 5\r\n"), std::string::npos) << head;
    // Nothing of curl's own: no second content type, no 100-continue, no Referer.
    EXPECT_EQ(head.find("x-www-form-urlencoded"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Referer:"), std::string::npos) << head;
    EXPECT_EQ(request.substr(head.size() + 2), call.body);
}

TEST(WinHttpRequest, GetWithoutBodySendsNoContentHeaders) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "hello"); });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.verb = L"GET";
    call.object = L"/dir/a b";  // the blank is escaped
    Outcome out = call.Run();
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.body, "hello");
    const std::string head = HeadOf(server.Requests().at(0));
    EXPECT_EQ(head.rfind("GET /dir/a%20b HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
}

TEST(WinHttpRequest, ErrorStatusIsAResponseWithItsBody) {
    LocalHttpServer server([](const std::string&) { return Reply(500, "text/html", "<h1>boom</h1>"); });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    Outcome out = call.Run();
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.status, 500u);
    EXPECT_EQ(out.body, "<h1>boom</h1>");
}

TEST(WinHttpRequest, LargeBodyArrivesWholeThroughTheBoundedBuffer) {
    std::string big(3 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    LocalHttpServer server([&big](const std::string&) { return Reply(200, "application/octet-stream", big); });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.verb = L"GET";
    Outcome out = call.Run();
    EXPECT_EQ(out.error, 0u);
    EXPECT_TRUE(out.body == big) << "got " << out.body.size() << " bytes";
}

TEST(WinHttpRequest, ChunkedBodyIsDecoded) {
    LocalHttpServer server([](const std::string&) {
        return Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                   "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    Outcome out = call.Run();
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.body, "abcdefg");
}

struct FaultCase {
    const char* name;
    Action action;
    DWORD headerLimit;  // 0: the default
    DWORD expected;
    const char* bodyBeforeError;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class WinHttpFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WinHttpFault, EndsWithItsWinHttpCode) {
    const FaultCase& fc = GetParam();
    LocalHttpServer server([&fc](const std::string&) { return fc.action; });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.body = "query";
    if (fc.headerLimit) call.requestOptions.push_back({WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, fc.headerLimit});
    Outcome out = call.Run();
    EXPECT_EQ(out.error, fc.expected);
    EXPECT_EQ(out.body, fc.bodyBeforeError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinHttpFault,
    ::testing::Values(
        FaultCase{"GarbageStatusLine", Raw("garbage that is no HTTP\r\n\r\nmore"), 0,
                  ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        FaultCase{"EmptyReply", Raw(""), 0, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        FaultCase{"HeadersOverLimit", Reply(200, "text/plain", "x", "X-Pad: " + std::string(600, 'p') + "\r\n"), 512,
                  ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ""},
        // The bytes that came are readable; the end of the body is an error, not a short success.
        FaultCase{"BodyCutShort", Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"), 0,
                  ERROR_WINHTTP_CONNECTION_ERROR, "only ten b"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(WinHttpRequest, HeadersWithinTheLimitPass) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "text/plain", "ok"); });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.requestOptions.push_back({WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, 512});
    EXPECT_EQ(call.Run().error, 0u);
}

TEST(WinHttpRequest, ClosedPortCannotConnect) {
    Call call;
    call.port = ClosedPort();
    EXPECT_EQ(call.Run().error, ERROR_WINHTTP_CANNOT_CONNECT);
}

TEST(WinHttpRequest, SilentServerTimesOutAfterTheReceiveTimeOut) {
    LocalHttpServer server([](const std::string&) { return Silent(); });
    ASSERT_TRUE(server.Ok());
    Call call;
    call.port = server.Port();
    call.body = "query";
    call.sessionOptions.push_back({WINHTTP_OPTION_RECEIVE_TIMEOUT, 400});
    const auto start = Clock::now();
    Outcome out = call.Run();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(out.error, ERROR_WINHTTP_TIMEOUT);
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));
    // Far below the default receive time-out of 30 s, with room for a busy machine.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(WinHttpRequest, ServerThatStallsMidBodyTimesOut) {
    // Sends its headers and part of the body, then nothing.
    LocalHttpServer stalling([](const std::string&) {
        return Action{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", true};
    });
    ASSERT_TRUE(stalling.Ok());
    Call call;
    call.port = stalling.Port();
    call.requestOptions.push_back({WINHTTP_OPTION_RECEIVE_TIMEOUT, 300});
    const auto start = Clock::now();
    Outcome out = call.Run();
    EXPECT_EQ(out.error, ERROR_WINHTTP_TIMEOUT);
    EXPECT_EQ(out.body, "partial");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (m_had) ::setenv(m_name, m_old.c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

struct ProxyCase {
    const char* name;
    DWORD access;
    std::string proxyList;  // "P" stands for the proxy's port
    bool viaProxy;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class WinHttpProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(WinHttpProxy, RequestTakesTheChosenRoute) {
    const ProxyCase& pc = GetParam();
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "direct"); });
    LocalHttpServer proxy([](const std::string&) { return Reply(200, "text/plain", "proxied"); });
    ASSERT_TRUE(origin.Ok() && proxy.Ok());
    // The environment's proxy variables must never be taken.
    EnvVar e1("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    EnvVar e2("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    EnvVar e3("no_proxy", "127.0.0.1");

    std::string list = pc.proxyList;
    for (size_t at; (at = list.find('P')) != std::string::npos;) list.replace(at, 1, std::to_string(proxy.Port()));
    Call call;
    call.port = origin.Port();
    call.object = L"/ts";
    call.body = "q";
    call.access = pc.access;
    call.proxy = std::wstring(list.begin(), list.end());
    Outcome out = call.Run();
    ASSERT_EQ(out.error, 0u);
    if (pc.viaProxy) {
        EXPECT_EQ(out.body, "proxied");
        ASSERT_EQ(proxy.Requests().size(), 1u);
        const std::string expected = "POST http://127.0.0.1:" + std::to_string(origin.Port()) + "/ts HTTP/1.1\r\n";
        EXPECT_EQ(proxy.Requests()[0].rfind(expected, 0), 0u) << proxy.Requests()[0];
        EXPECT_EQ(origin.Connections(), 0u);
    } else {
        EXPECT_EQ(out.body, "direct");
        EXPECT_EQ(proxy.Connections(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinHttpProxy,
    ::testing::Values(ProxyCase{"Named", WINHTTP_ACCESS_TYPE_NAMED_PROXY, "127.0.0.1:P", true},
                      ProxyCase{"NamedWithScheme", WINHTTP_ACCESS_TYPE_NAMED_PROXY, "http://127.0.0.1:P/", true},
                      ProxyCase{"PerSchemeList", WINHTTP_ACCESS_TYPE_NAMED_PROXY, "https=127.0.0.1:1;http=127.0.0.1:P", true},
                      // Blanks around an entry are no part of it.
                      ProxyCase{"GenericAfterOtherScheme", WINHTTP_ACCESS_TYPE_NAMED_PROXY, " https=127.0.0.1:1 ;\t127.0.0.1:P ", true},
                      ProxyCase{"DefaultIsDirect", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, "", false},
                      ProxyCase{"NoProxy", WINHTTP_ACCESS_TYPE_NO_PROXY, "", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// A list of proxies separated by a blank, or one with a control character: curl refuses each as
// a proxy's address, and so does the layer, saying why, rather than take its first proxy.
// Neither proxy is asked; an environment variable's value is refused so too.
TEST(WinHttpRequest, AProxyListSeparatedByABlankIsRefusedAsCurlRefusesIt) {
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "direct"); });
    LocalHttpServer first(&ForwardToLoopback);
    LocalHttpServer second(&ForwardToLoopback);
    ASSERT_TRUE(origin.Ok() && first.Ok() && second.Ok());
    const std::string a = "127.0.0.1:" + std::to_string(first.Port());
    const std::string b = "127.0.0.1:" + std::to_string(second.Port());
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/ts";
    ProxyEnvironment environment;
    for (const std::string& list : {a + " " + b, "http://" + a + " http://" + b, a + "\t" + b, a + "\r\n" + b,
                                    "http=" + a + " " + b, a + " ;" + b + " x"}) {
        SCOPED_TRACE(::testing::PrintToString(list));
        const int status = ostreltest::Shell("curl -s -o /dev/null -m 60 -x " + ostreltest::Quote(list) + " " + url);
        EXPECT_NE(status, 0) << "the peer takes it";
        const std::wstring wide(list.begin(), list.end());
        EXPECT_EQ(WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide.c_str(), nullptr, 0), nullptr)
            << "taken for its first proxy";
        EXPECT_EQ(GetLastError(), PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER);
        // The same text as the environment's proxy: the request fails with the reason.
        environment.Set("http_proxy", list.c_str());
        Call call;
        call.port = origin.Port();
        call.access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
        EXPECT_EQ(call.Run().error, PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER);
    }
    EXPECT_EQ(first.Connections() + second.Connections() + origin.Connections(), 0u);
}

TEST(WinHttpRequest, NamedProxyThatIsDownCannotConnect) {
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "direct"); });
    ASSERT_TRUE(origin.Ok());
    Call call;
    call.port = origin.Port();
    call.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const std::string list = "127.0.0.1:" + std::to_string(ClosedPort());
    call.proxy = std::wstring(list.begin(), list.end());
    EXPECT_EQ(call.Run().error, ERROR_WINHTTP_CANNOT_CONNECT);
    EXPECT_EQ(origin.Connections(), 0u);
}

class WinHttpHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<LocalHttpServer>([](const std::string&) {
            return Reply(200, "application/timestamp-reply; charset=binary", "body", "X-Rep: a\r\nX-Rep: b\r\n");
        });
        ASSERT_TRUE(server_->Ok());
        s_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        c_ = WinHttpConnect(s_, L"127.0.0.1", server_->Port(), 0);
        r_ = WinHttpOpenRequest(c_, L"GET", L"/", nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(WinHttpSendRequest(r_, nullptr, 0, nullptr, 0, 0, 0));
        ASSERT_TRUE(WinHttpReceiveResponse(r_, nullptr)) << GetLastError();
    }
    void TearDown() override {
        WinHttpCloseHandle(r_);
        WinHttpCloseHandle(c_);
        WinHttpCloseHandle(s_);
    }
    std::unique_ptr<LocalHttpServer> server_;
    HINTERNET s_ = nullptr, c_ = nullptr, r_ = nullptr;
};

TEST_F(WinHttpHeaders, ShortBufferGivesTheSizeNeeded) {
    DWORD size = 4;
    wchar_t small[1];
    EXPECT_FALSE(WinHttpQueryHeaders(r_, WINHTTP_QUERY_CONTENT_TYPE, nullptr, small, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const std::wstring expected = L"application/timestamp-reply; charset=binary";
    EXPECT_EQ(size, (expected.size() + 1) * sizeof(wchar_t));
    std::vector<wchar_t> buffer(size / sizeof(wchar_t));
    ASSERT_TRUE(WinHttpQueryHeaders(r_, WINHTTP_QUERY_CONTENT_TYPE, nullptr, buffer.data(), &size, nullptr));
    EXPECT_EQ(std::wstring(buffer.data()), expected);
    EXPECT_EQ(size, expected.size() * sizeof(wchar_t));
}

TEST_F(WinHttpHeaders, RepeatedHeaderByIndexThenNotFound) {
    DWORD index = 0;
    std::vector<std::wstring> seen;
    for (int i = 0; i < 3; ++i) {
        wchar_t value[32];
        DWORD size = sizeof value;
        if (!WinHttpQueryHeaders(r_, WINHTTP_QUERY_CUSTOM, L"x-rep", value, &size, &index)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_HEADER_NOT_FOUND));
            break;
        }
        seen.push_back(value);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(index, 2u);
}

TEST_F(WinHttpHeaders, NumberOfATextHeaderIsRefused) {
    DWORD number = 0, size = sizeof number;
    EXPECT_FALSE(WinHttpQueryHeaders(r_, WINHTTP_QUERY_CONTENT_TYPE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &number,
                                     &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    size = sizeof number;
    ASSERT_TRUE(WinHttpQueryHeaders(r_, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &number,
                                    &size, nullptr));
    EXPECT_EQ(number, 4u);
}

TEST(WinHttpHandles, MisuseFailsWithTheRightCode) {
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    HINTERNET c = WinHttpConnect(s, L"127.0.0.1", ClosedPort(), 0);
    ASSERT_NE(c, nullptr);
    HINTERNET r = WinHttpOpenRequest(c, L"POST", L"/", nullptr, nullptr, nullptr, 0);
    ASSERT_NE(r, nullptr);

    EXPECT_EQ(WinHttpConnect(r, L"127.0.0.1", 80, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    DWORD flags = 0;
    EXPECT_FALSE(WinHttpSetOption(s, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    EXPECT_FALSE(WinHttpSetOption(r, 9999, &flags, sizeof flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
    DWORD n = 0;
    EXPECT_FALSE(WinHttpReadData(r, &flags, 1, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));

    ASSERT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 4, 0));
    EXPECT_FALSE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 4, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
    EXPECT_FALSE(WinHttpWriteData(r, "12345", 5, &n));  // more than announced
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(WinHttpWriteData(r, "12", 2, &n));
    EXPECT_FALSE(WinHttpReceiveResponse(r, nullptr));  // body incomplete
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));

    EXPECT_TRUE(WinHttpCloseHandle(r));
    EXPECT_FALSE(WinHttpCloseHandle(r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WinHttpReceiveResponse(r, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(WinHttpCloseHandle(s));  // the connection outlives its session
    EXPECT_NE(WinHttpOpenRequest(c, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_TRUE(WinHttpCloseHandle(c));
}

TEST(WinHttpHandles, RefusedArguments) {
    EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // A named proxy list with no entry: none, or only one for another scheme than http and
    // https; one whose proxy cannot be read, with the reason.
    for (const wchar_t* list : {L"", L"ftp=127.0.0.1:21"}) {
        EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, list, nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    const struct {
        const wchar_t* list;
        DWORD error;
    } unreadable[] = {
        {L"gopher://127.0.0.1:70", PLATFORM_ERROR_WINHTTP_PROXY_SCHEME},
        {L"127.0.0.1:3128;http=127.0.0.1:99999", PLATFORM_ERROR_WINHTTP_INVALID_PROXY},
        {L"http://127.0.0.1:3128;http=", PLATFORM_ERROR_WINHTTP_INVALID_PROXY},
        {L"bob:se/cret@127.0.0.1:3128", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER},
    };
    for (const auto& u : unreadable) {
        EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, u.list, nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), u.error);
    }
    // Proxies of other kinds are taken (they are spoken to as their scheme says).
    for (const wchar_t* list : {L"socks5://127.0.0.1:1080", L"https://bob:secret@127.0.0.1:3128"}) {
        HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, list, nullptr, 0);
        EXPECT_NE(session, nullptr) << GetLastError();
        WinHttpCloseHandle(session);
    }
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET c = WinHttpConnect(s, L"127.0.0.1", 80, 0);
    // A verb or header that would split the request line or inject a header.
    EXPECT_EQ(WinHttpOpenRequest(c, L"POST /x HTTP/1.1\r\nX: y", L"/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WinHttpOpenRequest(c, L"GET", L"/", L"HTTP/2.5", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HINTERNET r = WinHttpOpenRequest(c, L"GET", L"/", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(WinHttpSendRequest(r, L"no colon here", static_cast<DWORD>(-1), nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WinHttpCloseHandle(r);
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

TEST(WinHttpMessages, CodesHaveTexts) {
    const DWORD codes[] = {ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_NAME_NOT_RESOLVED, ERROR_WINHTTP_CANNOT_CONNECT,
                           ERROR_WINHTTP_CONNECTION_ERROR, ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                           ERROR_WINHTTP_SECURE_FAILURE, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW,
                           static_cast<DWORD>(HTTP_E_STATUS_FROM_CODE(500))};
    for (DWORD code : codes) {
        char text[512] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
        EXPECT_GT(n, 10u) << code;
        EXPECT_EQ(std::string(text).substr(n - 2), "\r\n") << code;
    }
    char text[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 12999, 0, text, sizeof text, nullptr), 0u);
}

}  // namespace
