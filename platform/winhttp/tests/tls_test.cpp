// https through WinHTTP against the openssl command's TLS server on 127.0.0.1: a trusted server
// answers; an untrusted certificate or one for another name fails with
// ERROR_WINHTTP_SECURE_FAILURE whatever security flags the caller sets.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <memory>
#include <string>

#include <ostrel/localhttpserver.h>

using namespace testsupport;

namespace {

struct TlsServer {
    std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>();
    uint16_t port = 0;
    std::string certFile;
};

class WinHttpTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ASSERT_FALSE(dir_->Path().empty());
        good_ = StartServer("good", "subjectAltName=IP:127.0.0.1");
        other_ = StartServer("other", "subjectAltName=DNS:other.invalid");
    }
    static void TearDownTestSuite() {
        delete good_;
        delete other_;
        delete dir_;
        good_ = other_ = nullptr;
        dir_ = nullptr;
    }

    static TlsServer* StartServer(const std::string& name, const std::string& san) {
        auto* s = new TlsServer();
        const std::string key = *dir_ / (name + ".key"), cert = *dir_ / (name + ".pem");
        if (!RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + key +
                 "' -out '" + cert + "' -days 2 -subj /CN=" + name + " -addext " + san + " >/dev/null 2>&1"))
            return s;
        s->certFile = cert;
        s->port = ClosedPort();
        const std::string log = *dir_ / (name + ".log");
        s->process->Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(s->port), "-cert", cert,
                           "-key", key, "-www", "-naccept", "20"},
                          log);
        if (!WaitForText(log, "ACCEPT")) s->port = 0;
        return s;
    }

    // GET / over TLS; the error, 0 when the whole answer came.
    static DWORD Get(uint16_t port, DWORD securityFlags, std::string& body, DWORD& status) {
        HINTERNET s = WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        HINTERNET c = WinHttpConnect(s, L"127.0.0.1", port, 0);
        HINTERNET r = WinHttpOpenRequest(c, L"GET", L"/", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
        DWORD timeout = 5000;
        WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
        DWORD error = 0;
        if (WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(r, nullptr)) {
            DWORD size = sizeof status;
            WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                                nullptr);
            char buf[4096];
            DWORD n = 0;
            while (WinHttpReadData(r, buf, sizeof buf, &n) && n) body.append(buf, n);
            error = GetLastError();
        } else {
            error = GetLastError();
        }
        WinHttpCloseHandle(r);
        WinHttpCloseHandle(c);
        WinHttpCloseHandle(s);
        return error;
    }

    static TempDir* dir_;
    static TlsServer* good_;
    static TlsServer* other_;
};

TempDir* WinHttpTls::dir_ = nullptr;
TlsServer* WinHttpTls::good_ = nullptr;
TlsServer* WinHttpTls::other_ = nullptr;

const DWORD kIgnoreAll = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                         SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

TEST_F(WinHttpTls, TrustedServerAnswersOverTls) {
    ASSERT_NE(good_->port, 0) << "the openssl TLS server did not start";
    ::setenv("SSL_CERT_FILE", good_->certFile.c_str(), 1);
    std::string body;
    DWORD status = 0;
    EXPECT_EQ(Get(good_->port, 0, body, status), 0u);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(status, 200u);
    // The openssl server's status page names the TLS session it served.
    EXPECT_NE(body.find("Protocol"), std::string::npos) << body.substr(0, 200);
}

TEST_F(WinHttpTls, UnknownIssuerFailsEvenWhenTheCallerAsksToIgnoreIt) {
    ASSERT_NE(good_->port, 0);
    ::unsetenv("SSL_CERT_FILE");  // the system's CAs do not know the test certificate
    std::string body;
    DWORD status = 0;
    EXPECT_EQ(Get(good_->port, kIgnoreAll, body, status), ERROR_WINHTTP_SECURE_FAILURE);
    EXPECT_TRUE(body.empty());
}

TEST_F(WinHttpTls, CertificateForAnotherNameFailsEvenWhenTheCallerAsksToIgnoreIt) {
    ASSERT_NE(other_->port, 0);
    ::setenv("SSL_CERT_FILE", other_->certFile.c_str(), 1);
    std::string body;
    DWORD status = 0;
    EXPECT_EQ(Get(other_->port, kIgnoreAll, body, status), ERROR_WINHTTP_SECURE_FAILURE);
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
