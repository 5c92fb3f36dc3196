// The user's own proxy setting (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY): the environment's proxy
// variables, row by row, against two counting proxies of python3 on 127.0.0.1. Each row is sent
// once through the layer and once by the curl command with the same environment, whose reading of
// the variables is the convention the layer follows (the one difference, an upper-case
// HTTP_PROXY, which curl leaves alone, is a row of its own).
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <ostrel/localhttpserver.h>

using namespace testsupport;

namespace {

// The route a request took.
enum Route { Direct, ProxyA, ProxyB };

struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;  // "{A}", "{B}": the proxies' URLs,
                                                                 // "{a}": proxy A without scheme,
                                                                 // "{U}": proxy A's URL with a user
                                                                 // and password
    bool secure;
    Route route;      // the layer's
    Route curlRoute;  // the curl command's
    // What the request tells of its route (PLATFORM_WINHTTP_OPTION_PROXY and _ORIGIN).
    const char* shown;
    const char* origin;
    const char* host = "127.0.0.1";  // of the server's address (a name curl resolves to 127.0.0.1)
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& v : values)
        for (size_t at; (at = text.find(v.first)) != std::string::npos;) text.replace(at, v.first.size(), v.second);
    return text;
}

class AutomaticProxy : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        proxyA_ = new CountingProxy();
        proxyB_ = new CountingProxy();
        tls_ = new ChildProcess();
        const std::string key = *dir_ / "tls.key";
        tlsCert_ = *dir_ / "tls.pem";
        if (RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + key +
                     "' -out '" + tlsCert_ +
                     "' -days 2 -subj /CN=tls -addext subjectAltName=IP:127.0.0.1 "
                     ">/dev/null 2>&1")) {
            const uint16_t port = ClosedPort();
            const std::string log = *dir_ / "tls.log";
            tls_->Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", tlsCert_,
                         "-key", key, "-www", "-naccept", "100"},
                        log);
            if (WaitForText(log, "ACCEPT")) tlsPort_ = port;
        }
    }
    static void TearDownTestSuite() {
        delete tls_;
        delete proxyA_;
        delete proxyB_;
        delete dir_;
        tls_ = nullptr;
        proxyA_ = proxyB_ = nullptr;
        dir_ = nullptr;
    }

    // A text option of a request.
    static std::string Told(HINTERNET request, DWORD option) {
        wchar_t text[512];
        DWORD size = sizeof text;
        EXPECT_TRUE(WinHttpQueryOption(request, option, text, &size)) << GetLastError();
        return std::string(text, text + size / sizeof(wchar_t));
    }

    // GET url through the layer with the user's own proxy; the error, 0 with the whole body.
    // shown and origin: what the request tells of its proxy.
    static DWORD Get(const std::string& host, uint16_t port, bool secure, std::string& body, std::string& shown,
                     std::string& origin) {
        HINTERNET s = WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
        HINTERNET c = WinHttpConnect(s, std::wstring(host.begin(), host.end()).c_str(), port, 0);
        HINTERNET r = WinHttpOpenRequest(c, L"GET", L"/row", nullptr, nullptr, nullptr,
                                         secure ? WINHTTP_FLAG_SECURE : 0);
        shown = Told(r, PLATFORM_WINHTTP_OPTION_PROXY);
        origin = Told(r, PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN);
        DWORD error = 0;
        if (r && WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(r, nullptr)) {
            char buf[4096];
            DWORD n = 0;
            while (WinHttpReadData(r, buf, sizeof buf, &n) && n) body.append(buf, n);
        }
        error = GetLastError();
        WinHttpCloseHandle(r);
        WinHttpCloseHandle(c);
        WinHttpCloseHandle(s);
        return error;
    }

    // The route of the last request, from what each proxy wrote down since the counts given.
    static Route RouteSince(size_t a, size_t b, const std::string& expectedLine) {
        const std::vector<std::string> forwardedA = proxyA_->Forwarded(), forwardedB = proxyB_->Forwarded();
        EXPECT_LE(forwardedA.size() + forwardedB.size(), a + b + 1) << "more than one request forwarded";
        if (forwardedA.size() > a) {
            EXPECT_EQ(forwardedA.back(), expectedLine);
            return ProxyA;
        }
        if (forwardedB.size() > b) {
            EXPECT_EQ(forwardedB.back(), expectedLine);
            return ProxyB;
        }
        return Direct;
    }

    static TempDir* dir_;
    static CountingProxy* proxyA_;
    static CountingProxy* proxyB_;
    static ChildProcess* tls_;
    static std::string tlsCert_;
    static uint16_t tlsPort_;
};

TempDir* AutomaticProxy::dir_ = nullptr;
CountingProxy* AutomaticProxy::proxyA_ = nullptr;
CountingProxy* AutomaticProxy::proxyB_ = nullptr;
ChildProcess* AutomaticProxy::tls_ = nullptr;
std::string AutomaticProxy::tlsCert_;
uint16_t AutomaticProxy::tlsPort_ = 0;

TEST_P(AutomaticProxy, EnvironmentChoosesTheRoute) {
    const Row& row = GetParam();
    ASSERT_TRUE(proxyA_->Ok() && proxyB_->Ok());
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "direct"); });
    ASSERT_TRUE(origin.Ok());
    if (row.secure) {
        ASSERT_NE(tlsPort_, 0) << "no TLS server";
    }
    const uint16_t port = row.secure ? tlsPort_ : origin.Port();
    const std::string address = std::string(row.host) + ":" + std::to_string(port);
    const std::string url = std::string(row.secure ? "https" : "http") + "://" + address + "/row";
    const std::string line = row.secure ? "CONNECT " + address : "GET " + url;

    ProxyEnvironment environment;
    const std::map<std::string, std::string> values = {{"{A}", proxyA_->Url()},
                                                       {"{B}", proxyB_->Url()},
                                                       {"{a}", proxyA_->Address()},
                                                       {"{U}", "http://bob:secret@" + proxyA_->Address()}};
    for (const auto& v : row.variables) environment.Set(v.first, Fill(v.second, values).c_str());
    if (row.secure) environment.Set("SSL_CERT_FILE", tlsCert_.c_str());

    size_t a = proxyA_->Forwarded().size(), b = proxyB_->Forwarded().size();
    std::string body, toldProxy, toldOrigin;
    ASSERT_EQ(Get(row.host, port, row.secure, body, toldProxy, toldOrigin), 0u);
    EXPECT_NE(body, "");
    EXPECT_EQ(RouteSince(a, b, line), row.route);
    EXPECT_EQ(toldProxy, Fill(row.shown, values));
    EXPECT_EQ(toldOrigin, row.origin);
    if (!row.secure) {
        EXPECT_EQ(origin.Connections(), 1u);
    }

    // The curl command, told nothing but the address, with the same environment.
    a = proxyA_->Forwarded().size();
    b = proxyB_->Forwarded().size();
    std::string output;
    ASSERT_EQ(ostreltest::Shell("curl -q -sS -o /dev/null --max-time 60 --cacert '" + tlsCert_ + "' '" + url + "'",
                                &output),
              0)
        << output;
    EXPECT_EQ(RouteSince(a, b, line), row.curlRoute);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AutomaticProxy,
    ::testing::Values(
        Row{"NothingSet", {}, false, Direct, Direct, "", ""},
        Row{"HttpProxy", {{"http_proxy", "{A}"}}, false, ProxyA, ProxyA, "{A}", "http_proxy"},
        Row{"HttpProxyWithoutScheme", {{"http_proxy", "{a}"}}, false, ProxyA, ProxyA, "{a}", "http_proxy"},
        Row{"LowerCaseFirst",
            {{"http_proxy", "{A}"}, {"HTTP_PROXY", "{B}"}},
            false,
            ProxyA,
            ProxyA,
            "{A}",
            "http_proxy"},
        // curl takes no upper-case HTTP_PROXY (a CGI program's environment may carry it from a
        // request header); a desktop program's user may have set it.
        Row{"UpperCaseHttpProxy", {{"HTTP_PROXY", "{A}"}}, false, ProxyA, Direct, "{A}", "HTTP_PROXY"},
        Row{"HttpsProxyForHttpsOnly", {{"https_proxy", "{A}"}}, false, Direct, Direct, "", ""},
        Row{"HttpsProxy", {{"https_proxy", "{A}"}, {"http_proxy", "{B}"}}, true, ProxyA, ProxyA, "{A}", "https_proxy"},
        Row{"UpperCaseHttpsProxy", {{"HTTPS_PROXY", "{A}"}}, true, ProxyA, ProxyA, "{A}", "HTTPS_PROXY"},
        Row{"HttpProxyNotForHttps", {{"http_proxy", "{A}"}}, true, Direct, Direct, "", ""},
        Row{"AllProxy", {{"all_proxy", "{A}"}}, false, ProxyA, ProxyA, "{A}", "all_proxy"},
        Row{"UpperCaseAllProxyForHttps", {{"ALL_PROXY", "{A}"}}, true, ProxyA, ProxyA, "{A}", "ALL_PROXY"},
        Row{"SchemeBeforeAllProxy",
            {{"ALL_PROXY", "{A}"}, {"http_proxy", "{B}"}},
            false,
            ProxyB,
            ProxyB,
            "{B}",
            "http_proxy"},
        Row{"EmptyVariableIsUnset",
            {{"http_proxy", ""}, {"HTTP_PROXY", "{B}"}},
            false,
            ProxyB,
            Direct,
            "{B}",
            "HTTP_PROXY"},
        Row{"EmptyVariableLeavesAllProxy",
            {{"https_proxy", ""}, {"all_proxy", "{A}"}},
            true,
            ProxyA,
            ProxyA,
            "{A}",
            "all_proxy"},
        Row{"EmptyNoProxyIsUnset",
            {{"http_proxy", "{A}"}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}},
            false,
            Direct,
            Direct,
            "",
            "NO_PROXY"},
        Row{"NoProxyHost",
            {{"http_proxy", "{A}"}, {"no_proxy", "example.org, 127.0.0.1"}},
            false,
            Direct,
            Direct,
            "",
            "no_proxy"},
        Row{"NoProxyNetwork",
            {{"https_proxy", "{A}"}, {"NO_PROXY", "127.0.0.0/8"}},
            true,
            Direct,
            Direct,
            "",
            "NO_PROXY"},
        Row{"NoProxyStar", {{"all_proxy", "{A}"}, {"no_proxy", "*"}}, false, Direct, Direct, "", "no_proxy"},
        // The password is the proxy's (curl sends it as Proxy-Authorization), never shown.
        Row{"CredentialsAreNotShown", {{"https_proxy", "{U}"}}, true, ProxyA, ProxyA, "{A}", "https_proxy"},
        // Names: the host itself, a host of the domain (a leading dot or none), not a longer name.
        Row{"NoProxyName",
            {{"http_proxy", "{A}"}, {"no_proxy", "LocalHost"}},
            false,
            Direct,
            Direct,
            "",
            "no_proxy",
            "localhost"},
        Row{"NoProxyDomain",
            {{"http_proxy", "{A}"}, {"no_proxy", "example.org .localhost"}},
            false,
            Direct,
            Direct,
            "",
            "no_proxy",
            "tsa.localhost"},
        Row{"NoProxyDomainWithoutDot",
            {{"http_proxy", "{A}"}, {"no_proxy", "localhost"}},
            false,
            Direct,
            Direct,
            "",
            "no_proxy",
            "tsa.localhost"},
        Row{"NoProxyNotASuffixOfAName",
            {{"http_proxy", "{A}"}, {"no_proxy", "host"}},
            false,
            ProxyA,
            ProxyA,
            "{A}",
            "http_proxy",
            "localhost"},
        Row{"NoProxyOtherHost",
            {{"http_proxy", "{A}"}, {"no_proxy", "127.0.0.2,example.org"}},
            false,
            ProxyA,
            ProxyA,
            "{A}",
            "http_proxy"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The other access types never take the environment's variables, whatever they say.
TEST(AutomaticProxyOnly, OtherAccessTypesIgnoreTheEnvironment) {
    CountingProxy proxy, named;
    ASSERT_TRUE(proxy.Ok() && named.Ok());
    LocalHttpServer origin([](const std::string&) { return Reply(200, "text/plain", "direct"); });
    ASSERT_TRUE(origin.Ok());
    ProxyEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.Set(name, proxy.Url().c_str());
    environment.Set("no_proxy", "127.0.0.2");

    struct Case {
        DWORD access;
        std::string proxyName;
        bool viaNamed;
    };
    for (const Case& c :
         {Case{WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, "", false}, Case{WINHTTP_ACCESS_TYPE_NO_PROXY, "", false},
          Case{WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.Address(), true}}) {
        SCOPED_TRACE(c.access);
        const std::wstring proxyName(c.proxyName.begin(), c.proxyName.end());
        HINTERNET s = WinHttpOpen(L"t", c.access, proxyName.empty() ? nullptr : proxyName.c_str(), nullptr, 0);
        HINTERNET conn = WinHttpConnect(s, L"127.0.0.1", origin.Port(), 0);
        HINTERNET r = WinHttpOpenRequest(conn, L"GET", L"/", nullptr, nullptr, nullptr, 0);
        EXPECT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(r, nullptr))
            << GetLastError();
        WinHttpCloseHandle(r);
        WinHttpCloseHandle(conn);
        WinHttpCloseHandle(s);
    }
    EXPECT_EQ(proxy.Forwarded().size(), 0u);
    EXPECT_EQ(named.Forwarded().size(), 1u);
    EXPECT_EQ(origin.Connections(), 3u);
}

TEST(AutomaticProxyOnly, TakesNoProxyName) {
    SetLastError(0);
    EXPECT_EQ(WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, L"127.0.0.1:3128", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
