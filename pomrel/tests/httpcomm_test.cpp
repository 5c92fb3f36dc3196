// The HTTP transport against tiny scripted servers on 127.0.0.1: what goes on the wire per
// request kind, which answers are refused, the retries of an invalid response, time-outs, the
// response size cap, and the proxy choice (named, the user's registry setting, none).
#include <gtest/gtest.h>

#include <pomrel/httpcomm.h>
#include <win32/win32.h>
#include <win32/winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/der_test_util.h"
#include <ostrel/localhttpserver.h>

using namespace testsupport;

namespace {

const char kReply[] = "application/timestamp-reply";
// A TimeStampResp that decodes (a rejection): HTTP errors must not let it through.
const std::string kTsr = std::string("\x30\x09\x30\x07\x02\x01\x02\x03\x02\x07\x80", 11);

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Result {
    int ok = 0;
    DWORD error = 0;
    std::vector<unsigned char> response;
};

Result Send(const std::wstring& url, const wchar_t* proxy, DWORD kind, DWORD timeout = 5,
            const std::string& body = "query", std::vector<unsigned char> initial = {}) {
    Result r;
    r.response = initial;
    SetLastError(12345);
    r.ok = DlvHttpComm(url.c_str(), proxy, reinterpret_cast<const unsigned char*>(body.data()),
                       static_cast<DWORD>(body.size()), kind, 0, 0, timeout, r.response);
    r.error = GetLastError();
    return r;
}

std::vector<unsigned char> V(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

std::string HeadOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }

TEST(DlvHttpComm, TimeStampQueryOnTheWireAndAnswerAppended) {
    LocalHttpServer server([](const std::string&) { return Reply(200, kReply, kTsr); });
    ASSERT_TRUE(server.Ok());
    const std::string body("\x30\x00\xFF\x01", 4);
    Result r = Send(server.Url("/tsa/stamp?x=1"), nullptr, dlvHttpTimeStamp, 5, body, {0xEE});
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.error, 0u);
    // Appended after what the vector held.
    EXPECT_EQ(r.response, V("\xEE" + kTsr));

    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    const std::string head = HeadOf(request);
    EXPECT_EQ(head.rfind("POST /tsa/stamp?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-type: application/timestamp-query\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/timestamp-reply\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; SLCC1; .NET CLR "
                        "2.0.50727; Media Center PC 5.0; .NET CLR 3.0.04506; InfoPath.2; .NET CLR 1.0.3705)\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Referer"), std::string::npos) << head;
    EXPECT_EQ(request.substr(head.size() + 2), body);
}

// A server that asks for a login: the user and password of the URL are sent with the request
// itself, escapes decoded, and the answer comes back at the first request; without them, or with
// a wrong password, the server's 401 is the error.
TEST(DlvHttpComm, TheUrlsUserAndPasswordAreTheServersLogin) {
    // What the curl command sends for "http://user:pa;ss@host/".
    const std::string login = "\r\nAuthorization: Basic dXNlcjpwYTtzcw==\r\n";
    LocalHttpServer server([&login](const std::string& request) {
        if (HeadOf(request).find(login) != std::string::npos) return Reply(200, kReply, kTsr);
        return Reply(401, "text/plain", "who?", "WWW-Authenticate: Basic realm=\"tsa\"\r\n");
    });
    ASSERT_TRUE(server.Ok());
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    const struct {
        std::string userInfo;
        bool answered;
    } cases[] = {
        {"user:pa;ss@", true},
        {"%75ser:pa%3Bss@", true},
        {"user:pa%3Bs@", false},
        {"user@", false},
        {"", false},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userInfo);
        const Result r = Send(W("http://" + c.userInfo + hostPort + "/tsa"), nullptr, dlvHttpTimeStamp);
        EXPECT_EQ(r.ok, c.answered ? 1 : 0);
        EXPECT_EQ(r.error, c.answered ? 0u : 0x80190191u);
        EXPECT_EQ(r.response, c.answered ? V(kTsr) : std::vector<unsigned char>());
        ASSERT_EQ(server.Requests().size(), ++seen) << "not sent at once";
    }
}

struct KindCase {
    DWORD kind;
    const char* verb;
    const char* requestType;  // null: no Content-type line
    const char* replyType;    // what the server answers with
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << c.kind; }

class DlvHttpKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(DlvHttpKinds, SendsTheKindsTypeAndTakesItsReply) {
    const KindCase& c = GetParam();
    LocalHttpServer server([&c](const std::string&) { return Reply(200, c.replyType, "answer"); });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url("/pki"), nullptr, c.kind, 5, c.kind == 0 ? "" : "body");
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.response, V("answer"));
    const std::string head = HeadOf(server.Requests().at(0));
    EXPECT_EQ(head.rfind(std::string(c.verb) + " /pki HTTP/1.1\r\n", 0), 0u) << head;
    if (c.requestType)
        EXPECT_NE(head.find(std::string("\r\nContent-type: ") + c.requestType + "\r\n"), std::string::npos) << head;
    else
        EXPECT_EQ(head.find("Content-"), std::string::npos) << head;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DlvHttpKinds,
    ::testing::Values(KindCase{0, "GET", nullptr, "text/html"},
                      KindCase{1, "POST", "application/timestamp-query", "application/timestamp-reply"},
                      KindCase{2, "POST", "application/ocsp-request", "application/ocsp-reply"},
                      KindCase{2, "POST", "application/ocsp-request", "application/ocsp-response"},
                      KindCase{3, "POST", "application/cert-request", "application/cert-reply"},
                      KindCase{4, "POST", "application/certconfirm-request", "application/certconfirm-reply"},
                      KindCase{5, "POST", "application/certgetfromca-request", "application/certgetfromca-reply"},
                      KindCase{6, "POST", "application/certtemplate-request", "application/certtemplate-reply"}));

TEST(DlvHttpComm, UnknownKindFailsWithoutConnecting) {
    LocalHttpServer server([](const std::string&) { return Reply(200, kReply, kTsr); });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url(), nullptr, 7, 5, "q", {1});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, 0x8009000Au);
    EXPECT_EQ(r.response, (std::vector<unsigned char>{1}));
    EXPECT_EQ(server.Connections(), 0u);
}

struct RefusalCase {
    const char* name;
    Action action;
    DWORD error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DlvHttpRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A single attempt that ends in an error; nothing reaches the caller's vector.
TEST_P(DlvHttpRefusal, FailsOnceAndLeavesTheResponseAlone) {
    const RefusalCase& c = GetParam();
    LocalHttpServer server([&c](const std::string&) { return c.action; });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url("/tsa"), nullptr, dlvHttpTimeStamp, 5, "q", {7, 7});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.response, (std::vector<unsigned char>{7, 7}));
    EXPECT_EQ(server.Connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DlvHttpRefusal,
    ::testing::Values(
        RefusalCase{"ServerErrorWithDecodableBody", Reply(500, kReply, kTsr), 0x801901F4u},
        RefusalCase{"NotFound", Reply(404, "text/html", "<html>not here</html>"), 0x80190194u},
        RefusalCase{"RedirectNotFollowed", Reply(302, "text/html", "", "Location: http://127.0.0.1:1/\r\n"), 0x8019012Eu},
        RefusalCase{"OtherContentType", Reply(200, "text/html", kTsr), static_cast<DWORD>(ERROR_INVALID_DATA)},
        RefusalCase{"NoContentType", Reply(200, "", kTsr), static_cast<DWORD>(ERROR_INVALID_DATA)},
        RefusalCase{"BodyCutShort", Raw("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                                        "Content-Length: 100\r\n\r\nten bytes!"),
                    ERROR_WINHTTP_CONNECTION_ERROR},
        RefusalCase{"HeadersOver512Bytes", Reply(200, kReply, kTsr, "X-Pad: " + std::string(500, 'p') + "\r\n"),
                    ERROR_WINHTTP_HEADER_SIZE_OVERFLOW},
        RefusalCase{"DeclaredLengthOverCap",
                    Raw("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 5000000\r\n\r\n"),
                    ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(DlvHttpComm, ReplyTypeComparesWithoutCaseAndParameters) {
    LocalHttpServer server([](const std::string&) { return Reply(200, "Application/TimeStamp-Reply; x=y", kTsr); });
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(Send(server.Url(), nullptr, dlvHttpTimeStamp).ok, 1);
}

TEST(DlvHttpComm, BodyBeyondTheCapIsRefusedWhileReading) {
    // Chunked, so that no length announces it.
    const std::string chunk(64 * 1024, 'x');
    std::string body;
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (DWORD sent = 0; sent <= kDlvHttpMaxResponseSize; sent += static_cast<DWORD>(chunk.size()))
        body += size + chunk + "\r\n";
    body += "0\r\n\r\n";
    LocalHttpServer server([&body](const std::string&) {
        return Raw("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   body);
    });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW));
    EXPECT_TRUE(r.response.empty());
}

TEST(DlvHttpComm, BodyOfExactlyTheCapIsTaken) {
    const std::string body(kDlvHttpMaxResponseSize, 'z');
    LocalHttpServer server([&body](const std::string&) { return Reply(200, kReply, body); });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.response.size(), body.size());
}

struct RetryCase {
    const char* name;
    int badAnswers;  // before a good one; 11 or more: never a good one
    Action bad;
    int ok;
    DWORD error;
    size_t connections;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class DlvHttpRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(DlvHttpRetry, InvalidResponsesAreTriedElevenTimesInAll) {
    const RetryCase& c = GetParam();
    std::atomic<int> seen{0};
    LocalHttpServer server([&c, &seen](const std::string&) {
        return seen++ < c.badAnswers ? c.bad : Reply(200, kReply, kTsr);
    });
    ASSERT_TRUE(server.Ok());
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(server.Connections(), c.connections);
    // Only the good answer, nothing of the failed attempts.
    EXPECT_EQ(r.response, c.ok ? V(kTsr) : std::vector<unsigned char>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DlvHttpRetry,
    ::testing::Values(RetryCase{"GarbageStatusLine", 99, Raw("garbage\r\n\r\n"), 0, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 11},
                      RetryCase{"EmptyReply", 99, Raw(""), 0, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 11},
                      RetryCase{"TwoGarbledThenGood", 2, Raw("\x16\x03\x01 binary junk\r\n\r\n"), 1, 0, 3},
                      RetryCase{"TenEmptyThenGood", 10, Raw(""), 1, 0, 11}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST(DlvHttpComm, ClosedPortCannotConnect) {
    Result r = Send(W("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"), nullptr, dlvHttpTimeStamp, 5, "q", {3});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(r.response, (std::vector<unsigned char>{3}));
}

TEST(DlvHttpComm, ServerThatNeverAnswersTimesOut) {
    LocalHttpServer server([](const std::string&) { return Silent(); });
    ASSERT_TRUE(server.Ok());
    const auto start = Clock::now();
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp, 1);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    // Far below the transport's own default of 30 s, with room for a busy machine.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_EQ(server.Connections(), 1u);
}

// A server that keeps every pause short (a byte every 20 ms, every header line well within the
// receive time-out) and would take 20 s for its answer: the sum of the connect, send and receive
// time-outs (6 s for 2 s each) ends the call first.
TEST(DlvHttpComm, DrippingAnswerEndsWithinTheSumOfTheTimeOuts) {
    const std::string answer = Reply(200, kReply, std::string(1000, 'x')).reply;
    LocalHttpServer server([&answer](const std::string&) { return Drip(answer, std::chrono::milliseconds(20)); });
    ASSERT_TRUE(server.Ok());
    const auto start = Clock::now();
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp, 2);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_TRUE(r.response.empty());
    EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_EQ(server.Connections(), 1u);
}

// Retries share the call's time: answers that each take a while to turn out invalid are not
// tried eleven times when the time-outs' sum runs out first.
TEST(DlvHttpComm, RetriesEndWithTheWholeCallsTime) {
    LocalHttpServer server(
        [](const std::string&) { return Drip("HTTP/1.1 200 OK\r\nX-Slow: 1\r\n", std::chrono::milliseconds(50)); });
    ASSERT_TRUE(server.Ok());
    // One such answer alone is invalid, and retried.
    {
        std::atomic<int> seen{0};
        LocalHttpServer once([&seen](const std::string&) {
            return seen++ == 0 ? Raw("HTTP/1.1 200 OK\r\nX-Slow: 1\r\n") : Reply(200, kReply, kTsr);
        });
        ASSERT_TRUE(once.Ok());
        Result r = Send(once.Url(), nullptr, dlvHttpTimeStamp, 1);
        EXPECT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(once.Connections(), 2u);
    }
    const auto start = Clock::now();
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp, 1);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_LT(server.Connections(), 11u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// A retry gets only what is left of the call's time, not time-outs of its own. The first answer
// turns out invalid after over 5 s (its bytes dripped, every pause short); the second would take
// a minute. Held to the sum of the time-outs (9 s for 3 s each) counted from the first attempt, the
// call ends at 9 s. A retry given its full time-outs again could not end before 5 + 9 = 14 s,
// which the servers' pace guarantees: that bound tells the two apart with 5 s to spare for a
// busy machine.
TEST(DlvHttpComm, ARetryGetsWhatIsLeftOfTheCallsTime) {
    // Bytes 50 ms apart, in lines short enough for every pause the time-outs allow: 105 bytes of
    // an answer without the end of its header, then one that never ends.
    const std::string line = "X-Slow: 1\r\n";
    std::string invalid = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 8; ++i) invalid += line;
    std::string endless = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100; ++i) endless += line;
    std::atomic<int> seen{0};
    LocalHttpServer server([&](const std::string&) {
        return seen++ == 0 ? Drip(invalid, std::chrono::milliseconds(50))
                           : Drip(endless, std::chrono::milliseconds(50));
    });
    ASSERT_TRUE(server.Ok());
    const auto start = Clock::now();
    Result r = Send(server.Url(), nullptr, dlvHttpTimeStamp, 3);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_TRUE(r.response.empty());
    // The invalid answer was retried, and the retry ended the call.
    EXPECT_EQ(server.Connections(), 2u);
    EXPECT_LT(elapsed, std::chrono::seconds(14))
        << "the retry had time-outs of its own: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

// The caller's wait callback ends the exchange at once, without a retry.
TEST(DlvHttpComm, WaitCallbackCancels) {
    LocalHttpServer server([](const std::string&) { return Silent(); });
    ASSERT_TRUE(server.Ok());
    struct Calls {
        int count = 0;
    } calls;
    DlvHttpExchange exchange;
    exchange.keepWaiting = [](void* context) { return ++static_cast<Calls*>(context)->count < 4; };
    exchange.context = &calls;
    std::vector<unsigned char> response{7};
    const auto start = Clock::now();
    SetLastError(0);
    EXPECT_EQ(DlvHttpCommEx(server.Url().c_str(), nullptr, reinterpret_cast<const unsigned char*>("q"), 1,
                            dlvHttpTimeStamp, 0, 0, 0, response, exchange),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(calls.count, 4);
    EXPECT_EQ(response, (std::vector<unsigned char>{7}));
    EXPECT_EQ(server.Connections(), 1u);
    // Far below the transport's default time-outs.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(DlvHttpComm, BadArguments) {
    std::vector<unsigned char> out;
    SetLastError(0);
    EXPECT_EQ(DlvHttpComm(nullptr, nullptr, nullptr, 0, 1, 0, 0, 1, out), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DlvHttpComm(L"ftp://127.0.0.1/", nullptr, nullptr, 0, 1, 0, 0, 1, out), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
}

// ----- proxies -----

class DlvHttpProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(origin_.Ok() && proxy_.Ok());
        ::setenv("OSTREL_REGISTRY_FILE", (dir_ / "registry.ini").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("OSTREL_REGISTRY_FILE"); }

    void WriteRegistry(const std::string& proxyValue) {
        std::ofstream(dir_ / "registry.ini")
            << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
            << "ProxyEnable=0\n"
            << (proxyValue.empty() ? "" : "ProxyServer=" + proxyValue + "\n");
    }
    std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.Port()); }

    void ExpectProxied(const Result& r) {
        ASSERT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(r.response, V(kTsr));
        ASSERT_EQ(proxy_.Requests().size(), 1u);
        const std::string line = "POST http://127.0.0.1:" + std::to_string(origin_.Port()) + "/tsa HTTP/1.1\r\n";
        EXPECT_EQ(proxy_.Requests()[0].rfind(line, 0), 0u) << proxy_.Requests()[0];
        // The origin got the request from the proxy, content type included.
        ASSERT_EQ(origin_.Requests().size(), 1u);
        EXPECT_NE(origin_.Requests()[0].find("Content-type: application/timestamp-query"), std::string::npos);
    }
    void ExpectDirect(const Result& r) {
        ASSERT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(proxy_.Connections(), 0u);
        ASSERT_EQ(origin_.Requests().size(), 1u);
        EXPECT_EQ(origin_.Requests()[0].rfind("POST /tsa HTTP/1.1\r\n", 0), 0u);
    }

    ProxyEnvironment environment_;  // none of the user's proxy variables
    TempDir dir_;
    LocalHttpServer origin_{[](const std::string&) { return Reply(200, kReply, kTsr); }};
    LocalHttpServer proxy_{ForwardToLoopback};
};

// A proxy's user information is its credentials: the proxy receives them, the caller is told the
// proxy without them; whether named, the registry's value or an environment variable.
TEST_F(DlvHttpProxy, CredentialsGoToTheProxyAndAreNeverTold) {
    const std::string withUser = "http://bob:secret@" + ProxyAddress();
    struct Case {
        const wchar_t* choice;  // null: the named proxy with its user
        std::string registry;
        const char* variable;
        std::wstring shown;
        std::wstring origin;
    } cases[] = {
        {nullptr, "", nullptr, W("http://" + ProxyAddress()), L""},
        {L"IE", "bob:secret@" + ProxyAddress(), nullptr, W(ProxyAddress()), L"ProxyServer"},
        {L"IE", "", "http_proxy", W("http://" + ProxyAddress()), L"http_proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        WriteRegistry(c.registry);
        ProxyEnvironment environment;
        if (c.variable != nullptr) environment.Set(c.variable, withUser.c_str());
        const size_t before = proxy_.Requests().size();
        std::vector<unsigned char> response;
        DlvHttpExchange exchange;
        const std::wstring named = W(withUser);
        ASSERT_EQ(DlvHttpCommEx(origin_.Url("/tsa").c_str(), c.choice != nullptr ? c.choice : named.c_str(),
                                reinterpret_cast<const unsigned char*>("q"), 1, dlvHttpTimeStamp, 0, 0, 5, response,
                                exchange),
                  1)
            << GetLastError();
        EXPECT_EQ(exchange.proxy, c.shown);
        EXPECT_EQ(exchange.proxyOrigin, c.origin);
        ASSERT_EQ(proxy_.Requests().size(), before + 1);
        EXPECT_NE(proxy_.Requests().back().find("\r\nProxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n"),
                  std::string::npos)
            << proxy_.Requests().back();
    }
}

TEST_F(DlvHttpProxy, NamedProxySeesTheAbsoluteUri) {
    ExpectProxied(Send(origin_.Url("/tsa"), W(ProxyAddress()).c_str(), dlvHttpTimeStamp));
}

TEST_F(DlvHttpProxy, UserSettingFromTheRegistry) {
    WriteRegistry(ProxyAddress());
    ExpectProxied(Send(origin_.Url("/tsa"), L"IE", dlvHttpTimeStamp));
}

TEST_F(DlvHttpProxy, PerSchemeUserSetting) {
    WriteRegistry("https=127.0.0.1:1;http=" + ProxyAddress());
    ExpectProxied(Send(origin_.Url("/tsa"), L"IE", dlvHttpTimeStamp));
}

TEST_F(DlvHttpProxy, UserSettingWithoutValueIsDirect) {
    WriteRegistry("");
    ExpectDirect(Send(origin_.Url("/tsa"), L"IE", dlvHttpTimeStamp));
}

TEST_F(DlvHttpProxy, NoRegistryFileIsDirect) { ExpectDirect(Send(origin_.Url("/tsa"), L"IE", dlvHttpTimeStamp)); }

TEST_F(DlvHttpProxy, EmptyProxyIsDirectWhileIeTakesTheUserSetting) {
    WriteRegistry("127.0.0.1:" + std::to_string(ClosedPort()));  // a proxy that is down
    ExpectDirect(Send(origin_.Url("/tsa"), L"", dlvHttpTimeStamp));
    Result r = Send(origin_.Url("/tsa"), L"IE", dlvHttpTimeStamp);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

// The user's setting without a "ProxyServer" value is the environment's proxy variables; the
// value, where set, comes first. No proxy and a named proxy never take the environment's. Each
// row sends one time-stamp query; the python3 proxies write down what they forward.
struct RouteRow {
    const char* name;
    const char* proxyChoice;                                     // "IE", "" or "{B}" (proxy B's address)
    std::string registryValue;                                   // "ProxyServer", empty for none; "{B}" as above
    std::vector<std::pair<std::string, std::string>> variables;  // "{A}": proxy A's URL
    char route;                                                  // 'A', 'B' or '-' (direct)
    // What the call tells of the route (DlvHttpExchange): the proxy and where it came from.
    std::string shown;
    std::string origin;
};

void PrintTo(const RouteRow& row, std::ostream* os) { *os << row.name; }

class DlvHttpUserProxy : public ::testing::TestWithParam<RouteRow> {
protected:
    static void SetUpTestSuite() {
        proxyA_ = new CountingProxy();
        proxyB_ = new CountingProxy();
    }
    static void TearDownTestSuite() {
        delete proxyA_;
        delete proxyB_;
        proxyA_ = proxyB_ = nullptr;
    }
    // What the proxy forwarded from the count given on.
    static std::vector<std::string> ForwardedSince(const CountingProxy& proxy, size_t count) {
        std::vector<std::string> lines = proxy.Forwarded();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
        return lines;
    }

    static CountingProxy* proxyA_;
    static CountingProxy* proxyB_;
};

CountingProxy* DlvHttpUserProxy::proxyA_ = nullptr;
CountingProxy* DlvHttpUserProxy::proxyB_ = nullptr;

TEST_P(DlvHttpUserProxy, QueryTakesTheChosenRoute) {
    const RouteRow& row = GetParam();
    ASSERT_TRUE(proxyA_->Ok() && proxyB_->Ok());
    const CountingProxy& proxyA = *proxyA_;
    const CountingProxy& proxyB = *proxyB_;
    const size_t countA = proxyA.Forwarded().size(), countB = proxyB.Forwarded().size();
    LocalHttpServer origin([](const std::string&) { return Reply(200, kReply, kTsr); });
    ASSERT_TRUE(origin.Ok());
    auto fill = [&](std::string text) {
        for (size_t at; (at = text.find("{A}")) != std::string::npos;) text.replace(at, 3, proxyA.Url());
        for (size_t at; (at = text.find("{B}")) != std::string::npos;) text.replace(at, 3, proxyB.Address());
        return text;
    };

    ProxyEnvironment environment;
    for (const auto& v : row.variables) environment.Set(v.first, fill(v.second).c_str());
    TempDir dir;
    environment.Set("OSTREL_REGISTRY_FILE", (dir / "registry.ini").c_str());
    std::ofstream(dir / "registry.ini")
        << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
        << (row.registryValue.empty() ? "" : "ProxyServer=" + fill(row.registryValue) + "\n");

    std::vector<unsigned char> response;
    DlvHttpExchange exchange;
    const std::string body = "query";
    ASSERT_EQ(DlvHttpCommEx(origin.Url("/tsa").c_str(), W(fill(row.proxyChoice)).c_str(),
                            reinterpret_cast<const unsigned char*>(body.data()), 5, dlvHttpTimeStamp, 0, 0, 5, response,
                            exchange),
              1)
        << GetLastError();
    EXPECT_EQ(response, V(kTsr));
    EXPECT_EQ(exchange.proxy, W(fill(row.shown)));
    EXPECT_EQ(exchange.proxyOrigin, W(row.origin));
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].rfind("POST /tsa HTTP/1.1\r\n", 0), 0u);
    const std::wstring url = origin.Url("/tsa");
    const std::vector<std::string> expected = {"POST " + std::string(url.begin(), url.end())};
    EXPECT_EQ(ForwardedSince(proxyA, countA), row.route == 'A' ? expected : std::vector<std::string>());
    EXPECT_EQ(ForwardedSince(proxyB, countB), row.route == 'B' ? expected : std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DlvHttpUserProxy,
    ::testing::Values(
        RouteRow{"UserSettingTakesHttpProxy", "IE", "", {{"http_proxy", "{A}"}}, 'A', "{A}", "http_proxy"},
        RouteRow{"UserSettingTakesUpperCase", "IE", "", {{"HTTP_PROXY", "{A}"}}, 'A', "{A}", "HTTP_PROXY"},
        RouteRow{"UserSettingTakesAllProxy", "IE", "", {{"ALL_PROXY", "{A}"}}, 'A', "{A}", "ALL_PROXY"},
        RouteRow{"UserSettingHonoursNoProxy",
                 "IE",
                 "",
                 {{"http_proxy", "{A}"}, {"no_proxy", "localhost,127.0.0.1"}},
                 '-',
                 "",
                 "no_proxy"},
        RouteRow{"HttpsProxyIsNotForHttp", "IE", "", {{"https_proxy", "{A}"}}, '-', "", "environment"},
        RouteRow{"RegistryValueBeforeEnvironment", "IE", "{B}", {{"http_proxy", "{A}"}}, 'B', "{B}", "ProxyServer"},
        RouteRow{"RegistryValueDespiteNoProxy",
                 "IE",
                 "{B}",
                 {{"http_proxy", "{A}"}, {"no_proxy", "127.0.0.1"}},
                 'B',
                 "{B}",
                 "ProxyServer"},
        // User information in a proxy's address is its credentials, never told.
        RouteRow{"RegistryValueWithCredentials", "IE", "bob:secret@{B}", {}, 'B', "{B}", "ProxyServer"},
        RouteRow{"NamedProxyWithCredentials", "http://bob:secret@{B}", "", {}, 'B', "http://{B}", ""},
        RouteRow{"NoProxyStaysDirect", "", "{B}", {{"http_proxy", "{A}"}, {"all_proxy", "{A}"}}, '-', "", ""},
        RouteRow{
            "NamedProxyStaysNamed", "{B}", "", {{"http_proxy", "{A}"}, {"no_proxy", "127.0.0.1"}}, 'B', "{B}", ""}),
    [](const ::testing::TestParamInfo<RouteRow>& info) { return std::string(info.param.name); });

}  // namespace
