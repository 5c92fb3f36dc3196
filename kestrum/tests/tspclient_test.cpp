// The time-stamp client against the local time-stamp server (`openssl ts -reply` with the test
// PKI's GOST TSA behind a small HTTP server on 127.0.0.1): the tokens it obtains pass
// `openssl ts -verify` for the imprint we sent, answers that belong to another request or do
// not grant it are refused with their codes, transport failures carry the server's
// description, and https is used only with a trusted server certificate.
#include <gtest/gtest.h>

#include "support/sourceline.h"

#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <kestrum/tspclient.h>

#include <pomrel/tsp.h>
#include <tarnic/signerinfo.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <win32/winhttp.h>
#include <zurkit/errors.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <ostrel/localhttpserver.h>
#include "support/pki.h"

using Kestrum::Result;
using Kestrum::tspserverinfo;
using kestrumtest::Bytes;
using kestrumtest::Pki;
using kestrumtest::Quote;

namespace {

const char kGost94[] = "1.2.643.2.2.9";
const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const char kTokenOid[] = "1.2.840.113549.1.9.16.2.14";
const char kOtherPolicy[] = "1.2.643.100.1000.2";
const char kUnknownPolicy[] = "1.2.3.4";
const char kReplyType[] = "application/timestamp-reply";

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes 0, 1, 2, ... of the given length.
Bytes Counting(size_t size, unsigned char start = 0) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(start + i);
    return b;
}

// A record sink that keeps what it is given.
class Sink : public Kestrum::logging::ILogger {
public:
    struct Record {
        int level;
        std::string module, message, file;
        int line;
        std::string function;
    };
    void Write(int level, const char* module, const char* message, const char* file, int line,
               const char* function) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(Record{level, module, message, file, line, function});
    }
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // The first record of the function whose message begins with the text.
    const Record* Find(const std::string& function, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Record& r : records_)
            if (r.function == function && r.message.compare(0, message.size(), message) == 0)
                return &r;
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<Record> records_;
};

// Installs a sink for the scope.
class ScopedSink {
public:
    ScopedSink() { Kestrum::logging::InitLogger(&sink); }
    ~ScopedSink() { Kestrum::logging::Shutdown(); }
    Sink sink;
};

// The local time-stamp server of the PKI request library's tests, in a child process.
struct TsaServer {
    testsupport::ChildProcess process;
    uint16_t port = 0;

    bool Start(const Pki& pki, const std::string& name, bool tls) {
        const std::string log = pki.File(name + ".log");
        std::vector<std::string> args{"python3", pki.TsaServerScript(), "--conf", pki.OpensslConf(), "--requests",
                                      pki.File(name + ".requests"), "--lifetime", "300"};
        if (tls)
            args.insert(args.end(), {"--tls-cert", pki.File("tls.crt"), "--tls-key", pki.File("tls.key")});
        if (!process.Start(args, log) || !testsupport::WaitForText(log, "READY "))
            return false;
        const std::string text = kestrumtest::ReadText(log);
        port = static_cast<uint16_t>(std::stoul(text.substr(text.find("READY ") + 6)));
        return port != 0;
    }
};

class TspClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pki& pki = Pki::Get();
        if (!pki.Ready())
            return;
        plain_ = new TsaServer();
        tls_ = new TsaServer();
        ready_ = plain_->Start(pki, "tsa-plain", false) && tls_->Start(pki, "tsa-tls", true);
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        plain_ = tls_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_TRUE(ready_) << "time-stamp server missing; see " << Pki::Get().File("tsa-plain.log");
    }

    static const Pki& pki() { return Pki::Get(); }

    static tspserverinfo Server(const std::wstring& url, const std::string& policy = "", bool requestCert = true) {
        tspserverinfo server;
        server.url = url;
        server.policy = policy;
        server.requestCert = requestCert;
        return server;
    }
    static std::wstring PlainUrl() { return W("http://127.0.0.1:" + std::to_string(plain_->port) + "/"); }
    static std::wstring TlsUrl() { return W("https://127.0.0.1:" + std::to_string(tls_->port) + "/"); }

    // `openssl ts -verify` of a token for the request (or for the data); true when accepted.
    static bool PeerAccepts(const Bytes& token, const Bytes* request, const Bytes* data = nullptr) {
        const std::string t = pki().File("check.tst");
        kestrumtest::WriteFile(t, token);
        std::string args = "ts -verify -in " + Quote(t) + " -token_in -CAfile " + Quote(pki().CertPath("gost-ca")) +
                           " -untrusted " + Quote(pki().CertPath("tsa"));
        if (request != nullptr) {
            kestrumtest::WriteFile(pki().File("check.tsq"), *request);
            args += " -queryfile " + Quote(pki().File("check.tsq"));
        } else {
            kestrumtest::WriteFile(pki().File("check.dat"), *data);
            args += " -data " + Quote(pki().File("check.dat"));
        }
        return pki().Openssl(args);
    }

    // The peer's answer (a whole TimeStampResp) to a request.
    static Bytes PeerReply(const Bytes& request) {
        kestrumtest::WriteFile(pki().File("canned.tsq"), request);
        EXPECT_TRUE(pki().Openssl("ts -reply -queryfile " + Quote(pki().File("canned.tsq")) + " -out " +
                                  Quote(pki().File("canned.tsr"))));
        return kestrumtest::ReadFile(pki().File("canned.tsr"));
    }

    static TsaServer* plain_;
    static TsaServer* tls_;
    static bool ready_;
};

TsaServer* TspClientTest::plain_ = nullptr;
TsaServer* TspClientTest::tls_ = nullptr;
bool TspClientTest::ready_ = false;

void ExpectResult(const Result& r, int code, DWORD lastError, const std::vector<std::string>& params) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.lastError, lastError) << std::hex << r.lastError;
    EXPECT_EQ(r.params, params);
}

pomrel::TspRequest Decode(const Bytes& request) { return pomrel::TspRequest::DerDecode(request.data(), request.size()); }

// A granted answer turned into "granted with modifications": the status INTEGER inside the
// PKIStatusInfo at the front of the TimeStampResp.
Bytes WithStatus(Bytes reply, unsigned char status) {
    auto skipHeader = [&reply](size_t at) {
        size_t p = at + 1;
        if (reply[p] & 0x80)
            p += reply[p] & 0x7F;
        return p + 1;
    };
    const size_t info = skipHeader(0);
    EXPECT_EQ(reply[info], 0x30);
    const size_t integer = skipHeader(info);
    EXPECT_EQ(reply[integer], 0x02);
    EXPECT_EQ(reply[integer + 1], 0x01);
    reply[integer + 2] = status;
    return reply;
}

TEST_F(TspClientTest, CreateRequestBuildsWhatThePeerReads) {
    struct Case {
        const char* hashOid;
        size_t hashSize;
        const char* policy;
        bool certReq;
    } cases[] = {{kGost94, 32, "", false}, {kGost94, 32, kOtherPolicy, true}, {kSha256, 32, kOtherPolicy, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hashOid) + " policy " + c.policy);
        const Bytes hash = Counting(c.hashSize, 0x40);
        Bytes request{0xEE};
        ASSERT_TRUE(Kestrum::CreateRequest(request, hash, c.hashOid, c.policy, c.certReq)) << GetLastError();
        const pomrel::TspRequest decoded = Decode(request);
        EXPECT_EQ(decoded.GetVersion(), 1);
        EXPECT_EQ(decoded.GetMessageImprint().GetHashedMessage(), hash);
        EXPECT_EQ(decoded.GetReqPolicy(), c.policy);
        EXPECT_EQ(decoded.GetCertReq(), c.certReq);
        EXPECT_TRUE(decoded.GetExtensions().empty());
        // Eight random bytes, positive (little-endian: the last byte holds the sign).
        const Bytes nonce = decoded.GetNonce();
        ASSERT_FALSE(nonce.empty());
        EXPECT_LE(nonce.size(), 8u);
        EXPECT_EQ(nonce.back() & 0x80, 0);

        kestrumtest::WriteFile(pki().File("query.tsq"), request);
        std::string text;
        ASSERT_TRUE(pki().Openssl("ts -query -in " + Quote(pki().File("query.tsq")) + " -text", &text));
        EXPECT_NE(text.find("Certificate required: " + std::string(c.certReq ? "yes" : "no")), std::string::npos)
            << text;
        EXPECT_NE(text.find("Policy OID: " + std::string(*c.policy ? c.policy : "unspecified")), std::string::npos)
            << text;
        EXPECT_NE(text.find("Nonce: 0x"), std::string::npos) << text;
    }

    Bytes request{0xEE};
    SetLastError(0);
    EXPECT_FALSE(Kestrum::CreateRequest(request, Bytes(), kGost94, "", true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(request.empty());
}

TEST_F(TspClientTest, NoncesComeFromACryptographicSource) {
    const Bytes hash = Counting(32);
    std::set<Bytes> nonces;
    for (int i = 0; i < 32; ++i) {
        Bytes request;
        ASSERT_TRUE(Kestrum::CreateRequest(request, hash, kGost94, "", false));
        nonces.insert(Decode(request).GetNonce());
    }
    EXPECT_EQ(nonces.size(), 32u);
    // The C run-time generator repeats itself after the same seed; the nonce must not.
    Bytes first, second;
    srand(1);
    ASSERT_TRUE(Kestrum::CreateRequest(first, hash, kGost94, "", false));
    srand(1);
    ASSERT_TRUE(Kestrum::CreateRequest(second, hash, kGost94, "", false));
    EXPECT_NE(Decode(first).GetNonce(), Decode(second).GetNonce());
}

TEST_F(TspClientTest, TokenFromTheServerVerifiesForTheImprintWeSent) {
    struct Case {
        const char* hashOid;
        const char* policy;
        bool requestCert;
    } cases[] = {{kGost94, "", true}, {kGost94, kOtherPolicy, false}, {kSha256, "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hashOid) + " policy " + c.policy);
        Bytes request;
        ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32, 7), c.hashOid, c.policy, c.requestCert));
        Bytes token;
        Result result;
        ASSERT_TRUE(Kestrum::SendRequest(token, request, Server(PlainUrl(), c.policy, c.requestCert), &result))
            << result.code << " " << result.lastError;
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.params.empty());
        ASSERT_FALSE(token.empty());
        EXPECT_TRUE(PeerAccepts(token, &request));
        // The token answers this request only.
        Bytes another;
        ASSERT_TRUE(Kestrum::CreateRequest(another, Counting(32, 7), c.hashOid, c.policy, c.requestCert));
        EXPECT_FALSE(PeerAccepts(token, &another));
    }
}

TEST_F(TspClientTest, AnswersThatDoNotGrantOrDoNotBelongAreRefused) {
    const Bytes hash = Counting(32, 3);
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, hash, kGost94, "", true));
    const Bytes nonce = Decode(request).GetNonce();
    Bytes otherNonce;
    ASSERT_TRUE(Kestrum::CreateRequest(otherNonce, hash, kGost94, "", true));
    const Bytes otherImprint = pomrel::TspRequest::CreateV1(pomrel::TspMessageImprint(kGost94, Counting(32, 4)), "",
                                                            nonce, true, Velloc::CertExtensionList())
                                   .DerEncode();
    const Bytes noNonce = pomrel::TspRequest::CreateV1(pomrel::TspMessageImprint(kGost94, hash), "", Bytes(), true,
                                                       Velloc::CertExtensionList())
                              .DerEncode();
    const Bytes granted = PeerReply(request);

    struct Case {
        const char* what;
        Bytes reply;
        int code;
        DWORD lastError;
        std::vector<std::string> params;
    } cases[] = {
        {"the answer to our request", granted, 0, 0, {}},
        {"a token with another nonce", PeerReply(otherNonce), 52, NTE_BAD_DATA, {}},
        {"a token without nonce", PeerReply(noNonce), 52, NTE_BAD_DATA, {}},
        {"a token for another imprint", PeerReply(otherImprint), 52, NTE_BAD_DATA, {}},
        {"granted with modifications", WithStatus(granted, 1), 51, NTE_FAIL, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.reply.empty());
        testsupport::LocalHttpServer server(
            [&c](const std::string&) { return testsupport::Reply(200, kReplyType, Str(c.reply)); });
        ASSERT_TRUE(server.Ok());
        Bytes token{0xAB};
        Result result;
        SetLastError(0);
        const bool ok = Kestrum::SendRequest(token, request, Server(server.Url()), &result);
        EXPECT_EQ(ok, c.code == 0);
        ExpectResult(result, c.code, c.lastError, c.params);
        if (c.code != 0) {
            EXPECT_EQ(GetLastError(), c.lastError);
            EXPECT_EQ(token, Bytes{0xAB});
        }
    }

    // The real server refuses a policy it does not know.
    Bytes unknownPolicy;
    ASSERT_TRUE(Kestrum::CreateRequest(unknownPolicy, hash, kGost94, kUnknownPolicy, true));
    Bytes token;
    Result result;
    EXPECT_FALSE(Kestrum::SendRequest(token, unknownPolicy, Server(PlainUrl(), kUnknownPolicy), &result));
    ExpectResult(result, 51, NTE_FAIL, {"2"});
    EXPECT_TRUE(token.empty());
}

TEST_F(TspClientTest, MalformedAnswersAreUnexpectedExceptions) {
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, "", true));
    const std::string bodies[] = {"", "not DER at all", std::string("\x30\x03\x02\x01", 4)};
    for (const std::string& body : bodies) {
        SCOPED_TRACE("body of " + std::to_string(body.size()) + " bytes");
        testsupport::LocalHttpServer server(
            [&body](const std::string&) { return testsupport::Reply(200, kReplyType, body); });
        ASSERT_TRUE(server.Ok());
        Bytes token;
        Result result;
        EXPECT_FALSE(Kestrum::SendRequest(token, request, Server(server.Url()), &result));
        EXPECT_EQ(result.code, 49);
        EXPECT_NE(result.lastError, 0u);
        EXPECT_EQ(GetLastError(), result.lastError);
        ASSERT_EQ(result.params.size(), 1u);
        EXPECT_FALSE(result.params[0].empty());
        EXPECT_TRUE(token.empty());
    }
}

TEST_F(TspClientTest, TransportFailureCarriesTheServerDescription) {
    ScopedSink log;
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, kOtherPolicy, true));
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/";
    tspserverinfo server = Server(W(url), kOtherPolicy, true);
    Bytes token;
    Result result;
    EXPECT_FALSE(Kestrum::SendRequest(token, request, server, &result));
    EXPECT_EQ(result.code, 50);
    EXPECT_NE(result.lastError, 0u);
    EXPECT_EQ(GetLastError(), result.lastError);
    EXPECT_EQ(result.params, (std::vector<std::string>{url, "", kOtherPolicy, "1"}));
    EXPECT_EQ(result.messageModules, (std::vector<std::string>{"wininet.dll", "Winhttp.dll"}));

    const Sink::Record* failed = log.sink.Find("Kestrum::SendRequest", "Sending a request");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, 4);
    EXPECT_EQ(kestrumtest::FileNameOf(failed->file), "tsp_client.cpp");
    EXPECT_NE(kestrumtest::SourceLine(failed->file, failed->line).find("Exchange("), std::string::npos);
    EXPECT_EQ(failed->message, "Sending a request to the server( \"" + url + "\", \"\", \"" + kOtherPolicy +
                                   "\", \"1\") failed with error: " + std::to_string(result.lastError));
    const Sink::Record* summary = log.sink.Find("Kestrum::SendRequest", "SendRequest failed");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->message, "SendRequest failed");

    // An empty request never leaves the library; a null record is accepted.
    Result empty;
    SetLastError(0);
    EXPECT_FALSE(Kestrum::SendRequest(token, Bytes(), server, &empty));
    ExpectResult(empty, 1, 0, {});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(Kestrum::SendRequest(token, request, server, nullptr));
    EXPECT_NE(GetLastError(), 0u);
}

// A time-stamp server that asks for a login (401 without the right one), in front of the local
// one: the user and password of its URL are sent with the request at once, as the curl command
// sends them for the same URL (a ';', escapes, a CR LF), and the token comes back; without them,
// or with a wrong password, the failure is the server's 401. The record and the log name the
// server without them.
TEST_F(TspClientTest, TheUrlsUserAndPasswordAreTheServersLogin) {
    std::string login;  // the Authorization header line that the server takes
    std::mutex mutex;
    testsupport::LocalHttpServer front([&](const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
        if (!login.empty() && head.find("\r\n" + login + "\r\n") != std::string::npos)
            return testsupport::Raw(testsupport::Exchange(plain_->port, request));
        return testsupport::Reply(401, "text/plain", "who?", "WWW-Authenticate: Basic realm=\"tsa\"\r\n");
    });
    ASSERT_TRUE(front.Ok());
    const std::string hostPort = "127.0.0.1:" + std::to_string(front.Port());
    // The login as the curl command sends it for the URL (a CR LF and a tab in the password).
    const std::string right = "tsauser:Qv;k%40Zr%20w%0D%0A%09";
    // The local server takes "/" (a path names a section of its own).
    ASSERT_EQ(kestrumtest::Shell("curl -s -o /dev/null -m 60 " + Quote("http://" + right + "@" + hostPort + "/")), 0);
    ASSERT_EQ(front.Requests().size(), 1u);
    {
        const std::string seen = front.Requests()[0];
        const size_t at = seen.find("\r\nAuthorization: ");
        ASSERT_NE(at, std::string::npos) << "curl sent no login";
        std::lock_guard<std::mutex> lock(mutex);
        login = seen.substr(at + 2, seen.find("\r\n", at + 2) - at - 2);
    }
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, "", true));
    const DWORD kRefused = static_cast<DWORD>(HTTP_E_STATUS_FROM_CODE(401));
    const struct {
        std::string userInfo;
        DWORD error;  // 0: the token comes
        bool asked;   // the server is asked
    } cases[] = {
        {right + "@", 0, true},
        {"tsauser:Qv;k%40Zr@", kRefused, true},  // a wrong password
        {"", kRefused, true},
        // Refused before anything is sent: an '@' unescaped, a %00 that would cut the password short.
        {"tsauser:Qv;k@Zr%20w@", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, false},
        {"tsauser:Qv;k%40Zr%20w%00@", PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userInfo);
        ScopedSink log;
        const size_t before = front.Requests().size();
        const std::string url = "http://" + c.userInfo + hostPort + "/";
        Bytes token;
        Result result;
        EXPECT_EQ(Kestrum::SendRequest(token, request, Server(W(url)), &result), c.error == 0);
        EXPECT_EQ(front.Requests().size(), before + (c.asked ? 1 : 0)) << "not sent at once";
        if (c.error == 0) {
            EXPECT_TRUE(PeerAccepts(token, &request));
            continue;
        }
        EXPECT_EQ(result.code, 50);
        EXPECT_EQ(result.lastError, c.error);
        ASSERT_FALSE(result.params.empty());
        if (c.asked) {
            EXPECT_EQ(result.params[0], "http://" + hostPort + "/");
        }
        for (const char* word : {"tsauser", "Qv", "Zr"}) {
            for (const std::string& param : result.params) EXPECT_EQ(param.find(word), std::string::npos) << param;
            for (const Sink::Record& record : log.sink.Records())
                EXPECT_EQ(record.message.find(word), std::string::npos) << record.message;
        }
    }
}

// Addresses that curl refuses, typed as the server's or the proxy's: a line break (which would
// split the row and the log line), a blank in the path, before the scheme or at the end, a list
// of proxies separated by a blank.
// Each is refused with its reason before anything is sent, and told on one line. An '@' in the
// path is refused too, told with the host typed, not as a server named by what follows the '@'.
TEST_F(TspClientTest, AddressesThatCurlRefusesAreRefusedAndToldOnOneLine) {
    testsupport::LocalHttpServer server([](const std::string&) { return testsupport::Reply(500, "text/plain", "no"); });
    testsupport::LocalHttpServer proxy([](const std::string&) { return testsupport::Reply(502, "text/plain", "no"); });
    ASSERT_TRUE(server.Ok() && proxy.Ok());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string other = "127.0.0.1:" + std::to_string(proxy.Port());
    const struct {
        std::string url, proxy;
        DWORD error;
        std::string urlShown, proxyShown;
    } cases[] = {
        {"http://" + host + "/ts\r\nX-Extra: 1", "", PLATFORM_ERROR_WINHTTP_URL_CHARACTER,
         "http://" + host + "/ts%0D%0AX-Extra: 1", ""},
        {"http://" + host + "/ts a", "", PLATFORM_ERROR_WINHTTP_URL_CHARACTER, "http://" + host + "/ts a", ""},
        // A blank before the scheme or after the address: refused for it, not as an unknown scheme.
        {" http://" + host + "/ts", "", PLATFORM_ERROR_WINHTTP_URL_CHARACTER, " http://" + host + "/ts", ""},
        {"\thttps://bob:pw@" + host + "/ts", "", PLATFORM_ERROR_WINHTTP_URL_CHARACTER, "%09https://" + host + "/ts", ""},
        {"http://" + host + "/ts ", "", PLATFORM_ERROR_WINHTTP_URL_CHARACTER, "http://" + host + "/ts ", ""},
        {"http://" + host + "/ts@b", "", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, "http://127.0.0.1:***@b", ""},
        {"http://" + host + "/", other + " " + host, PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER, "http://" + host + "/",
         other + " " + host},
        {"http://" + host + "/", other + "\n" + host, PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER, "http://" + host + "/",
         other + "%0A" + host},
    };
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, "", true));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.url + " " + c.proxy));
        ScopedSink log;
        tspserverinfo info = Server(W(c.url));
        info.proxy = W(c.proxy);
        Bytes token;
        Result result;
        EXPECT_FALSE(Kestrum::SendRequest(token, request, info, &result));
        EXPECT_EQ(result.code, 50);
        EXPECT_EQ(result.lastError, c.error);
        ASSERT_GE(result.params.size(), 2u);
        EXPECT_EQ(result.params[0], c.urlShown);
        EXPECT_EQ(result.params[1], c.proxyShown);
        for (const Sink::Record& record : log.sink.Records())
            EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
    }
    EXPECT_EQ(server.Connections() + proxy.Connections(), 0u);
}

TEST_F(TspClientTest, HttpsNeedsATrustedServerCertificate) {
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, "", true));
    const char* saved = getenv("SSL_CERT_FILE");
    const std::string previous = saved ? saved : "";
    {
        SCOPED_TRACE("self-signed server certificate, not trusted");
        unsetenv("SSL_CERT_FILE");
        Bytes token;
        Result result;
        EXPECT_FALSE(Kestrum::SendRequest(token, request, Server(TlsUrl()), &result));
        EXPECT_EQ(result.code, 50);
        EXPECT_TRUE(token.empty());
    }
    {
        SCOPED_TRACE("the server certificate trusted");
        setenv("SSL_CERT_FILE", pki().File("tls.crt").c_str(), 1);
        Bytes token;
        Result result;
        EXPECT_TRUE(Kestrum::SendRequest(token, request, Server(TlsUrl()), &result)) << result.lastError;
        EXPECT_TRUE(PeerAccepts(token, &request));
    }
    if (saved)
        setenv("SSL_CERT_FILE", previous.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

// A signer info as the signing core leaves it before the time-stamp: its signature value in
// CryptoAPI's order.
tarnic::MessageSignerInfo SignerInfo(const char* digestOid, const Bytes& signature) {
    tarnic::MessageSignerInfo info;
    info.version = 1;
    info.digestAlgorithm = ASNAlgorithmIdentifier(digestOid);
    info.signatureAlgorithm = ASNAlgorithmIdentifier("1.2.643.2.2.19");
    info.signature = IdentObj(signature.data(), static_cast<DWORD>(signature.size()));
    tarnic::OneAttributesSet signingTime;
    signingTime.setAttrOID(CZURString("1.2.840.113549.1.9.5"));
    const unsigned char utc[] = {0x17, 0x0D, '2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'};
    signingTime.pushBackEntry(IdentObj(utc, sizeof utc));
    info.signedAttributes.push_back(signingTime);
    return info;
}

std::string OidOf(const tarnic::OneAttributesSet& a) {
    const CZURString& oid = a.getAttrOID();
    return std::string(static_cast<const char*>(oid), static_cast<size_t>(oid.GetLength()));
}

TEST_F(TspClientTest, SignerInfoGainsATokenForItsSignatureValue) {
    struct Case {
        const char* digestOid;
        const char* provider;  // the start of the "Using" record's provider text
    } cases[] = {{kGost94, "Using \"Orvix CSP\" type 75"}, {kSha256, "Using \""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digestOid);
        ScopedSink log;
        const Bytes signature = Counting(64, 0x80);
        tarnic::MessageSignerInfo info = SignerInfo(c.digestOid, signature);
        const tarnic::AttributesList signedBefore = info.signedAttributes;
        Result result;
        ASSERT_TRUE(Kestrum::AddRespToMSI(info, Server(PlainUrl(), "", true), &result))
            << result.code << " " << result.lastError;
        EXPECT_EQ(result.code, 0);
        ASSERT_EQ(info.unsignedAttributes.size(), 1u);
        const tarnic::OneAttributesSet& attribute = info.unsignedAttributes.front();
        EXPECT_EQ(OidOf(attribute), kTokenOid);
        ASSERT_EQ(attribute.getEntryCount(), 1u);
        const IdentObj& value = attribute.getEntry(0);
        const Bytes token(value.pbData, value.pbData + value.cbData);
        // The stamp covers the signature value as it is encoded: the reverse of the stored order.
        const Bytes encoded(signature.rbegin(), signature.rend());
        EXPECT_TRUE(PeerAccepts(token, nullptr, &encoded));
        EXPECT_FALSE(PeerAccepts(token, nullptr, &signature));
        EXPECT_TRUE(info.signedAttributes == signedBefore);

        const Sink::Record* using_ = log.sink.Find("Kestrum::AddRespToMSI", c.provider);
        ASSERT_NE(using_, nullptr);
        EXPECT_EQ(using_->level, 2);
        EXPECT_EQ(using_->message.rfind(c.provider, 0), 0u) << using_->message;
        EXPECT_NE(using_->message.find(std::string(" for hash algorithm \"") + c.digestOid + "\" ("),
                  std::string::npos)
            << using_->message;

        // Each call adds one more token.
        ASSERT_TRUE(Kestrum::AddRespToMSI(info, Server(PlainUrl()), nullptr));
        EXPECT_EQ(info.unsignedAttributes.size(), 2u);
    }
}

TEST_F(TspClientTest, SignerInfoStaysAsItWasWhenStampingFails) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/";
    struct Case {
        const char* what;
        const char* digestOid;
        std::wstring url;
        int code;
    } cases[] = {
        {"digest algorithm without provider", "1.2.3.4", PlainUrl(), 9},
        {"server not reachable", kGost94, W(closed), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarnic::MessageSignerInfo info = SignerInfo(c.digestOid, Counting(64));
        Result result;
        SetLastError(0);
        EXPECT_FALSE(Kestrum::AddRespToMSI(info, Server(c.url, kOtherPolicy, false), &result));
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(info.unsignedAttributes.empty());
        if (c.code == 9) {
            ExpectResult(result, 9, 0, {"1.2.3.4"});
            EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
        } else {
            EXPECT_EQ(result.params, (std::vector<std::string>{closed, "", kOtherPolicy, "0"}));
            EXPECT_EQ(GetLastError(), result.lastError);
            EXPECT_NE(result.lastError, 0u);
        }
    }
}

TEST_F(TspClientTest, ServerTestSendsADummyRequestWithoutNonce) {
    // A granted answer passes whatever token it holds; the request is recorded.
    Bytes someRequest;
    ASSERT_TRUE(Kestrum::CreateRequest(someRequest, Counting(32), kGost94, "", false));
    const Bytes granted = PeerReply(someRequest);
    testsupport::LocalHttpServer canned(
        [&granted](const std::string&) { return testsupport::Reply(200, kReplyType, Str(granted)); });
    ASSERT_TRUE(canned.Ok());
    Result result;
    EXPECT_TRUE(Kestrum::TestTspServer(Server(canned.Url(), kOtherPolicy, true), nullptr, &result));
    EXPECT_EQ(result.code, 0);
    const std::vector<std::string> seen = canned.Requests();
    ASSERT_EQ(seen.size(), 1u);
    const std::string body = seen[0].substr(seen[0].find("\r\n\r\n") + 4);
    const pomrel::TspRequest sent = Decode(Bytes(body.begin(), body.end()));
    EXPECT_TRUE(sent.GetNonce().empty());
    EXPECT_FALSE(sent.GetCertReq());
    EXPECT_EQ(sent.GetReqPolicy(), kOtherPolicy);
    EXPECT_EQ(sent.GetMessageImprint().GetHashedMessage(), Bytes(32, 0x01));
    const IdentObj& oid = sent.GetMessageImprint().GetHashAlgorithm().ObjId;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(oid.pbData), oid.cbData), kGost94);

    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/";
    testsupport::LocalHttpServer garbage(
        [](const std::string&) { return testsupport::Reply(200, kReplyType, "garbage"); });
    ASSERT_TRUE(garbage.Ok());
    struct Case {
        const char* what;
        std::wstring url;
        std::string policy;
        const char* hashOid;
        int code;
    } cases[] = {
        {"the real server", PlainUrl(), "", nullptr, 0},
        {"the real server, SHA-256", PlainUrl(), kOtherPolicy, kSha256, 0},
        {"a policy the server refuses", PlainUrl(), kUnknownPolicy, nullptr, 51},
        {"no server", W(closed), "", nullptr, 50},
        {"an answer that is no DER", garbage.Url(), "", nullptr, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r;
        SetLastError(0);
        EXPECT_EQ(Kestrum::TestTspServer(Server(c.url, c.policy, true), c.hashOid, &r), c.code == 0);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 51) {
            ExpectResult(r, 51, NTE_FAIL, {"2"});
        }
        if (c.code == 50) {
            EXPECT_EQ(r.messageModules, (std::vector<std::string>{"wininet.dll", "Winhttp.dll"}));
        }
        if (c.code != 0) {
            EXPECT_NE(GetLastError(), 0u);
            EXPECT_EQ(GetLastError(), r.lastError);
        }
    }
}

// A proxy that is down, given with a user and password: the failure's record and every log
// record name the proxy without them, with where the system settings took it from.
TEST_F(TspClientTest, ProxyOfAFailureIsToldWithoutItsPassword) {
    const std::string proxy = "127.0.0.1:" + std::to_string(testsupport::ClosedPort());
    testsupport::ProxyEnvironment environment;
    testsupport::TempDir dir;
    environment.Set("OSTREL_REGISTRY_FILE", (dir / "registry.ini").c_str());
    struct Case {
        std::wstring choice;
        const char* variable;  // set to the proxy with its user and password
        std::string registry;  // the registry's ProxyServer
        std::vector<std::string> params;
        std::string logged;  // the proxy in the log record
    } cases[] = {
        {W("http://bob:secret@" + proxy), nullptr, "", {"http://" + proxy}, "http://" + proxy},
        {Kestrum::IEProxy, "http_proxy", "", {"http://" + proxy, "http_proxy"}, "http://" + proxy + " (http_proxy)"},
        {Kestrum::IEProxy, "ALL_PROXY", "", {"http://" + proxy, "ALL_PROXY"}, "http://" + proxy + " (ALL_PROXY)"},
        {Kestrum::IEProxy, nullptr, "bob:secret@" + proxy, {proxy, "ProxyServer"}, proxy + " (ProxyServer)"},
        {Kestrum::IEProxy, nullptr, "", {"", "environment"}, "none (environment)"},
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/tsa";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ScopedSink log;
        std::ofstream(dir / "registry.ini")
            << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
            << (c.registry.empty() ? "" : "ProxyServer=" + c.registry + "\n");
        for (const char* name : {"http_proxy", "ALL_PROXY"}) environment.Set(name, nullptr);
        if (c.variable != nullptr) environment.Set(c.variable, ("http://bob:secret@" + proxy).c_str());
        tspserverinfo server = Server(W(url), kOtherPolicy, true);
        server.proxy = c.choice;
        Result result;
        EXPECT_FALSE(Kestrum::TestTspServer(server, nullptr, &result));
        EXPECT_EQ(result.code, 50);
        // The address, the proxy, the policy, the flag, and where the proxy came from.
        std::vector<std::string> params{url, c.params[0], kOtherPolicy, "1"};
        if (c.params.size() > 1) params.push_back(c.params[1]);
        EXPECT_EQ(result.params, params);
        const Sink::Record* failed = log.sink.Find("Kestrum::TestTspServer", "Sending a request");
        ASSERT_NE(failed, nullptr);
        EXPECT_NE(failed->message.find("\", \"" + c.logged + "\", \""), std::string::npos) << failed->message;
        for (const Sink::Record& record : log.sink.Records())
            EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    }
}

// No part of a user name or password ever shows, whatever characters it holds ('@', '/', '?',
// '#', ';', a blank): neither of the proxy's (the address field, the registry's ProxyServer, an
// environment variable) nor of the server's own address. The failure's record and every log
// record name both without their user information, and hold no word of it. Written as curl
// reads them (escaped), they are used; left unescaped, the address is refused with the reason,
// and still named without them: a server's address before any proxy is tried, a proxy's in the
// record of the request that would have gone through it.
TEST_F(TspClientTest, NoPartOfAUserInformationIsEverTold) {
    const std::string proxy = "127.0.0.1:" + std::to_string(testsupport::ClosedPort());
    const std::string server = "127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/tsa";
    testsupport::ProxyEnvironment environment;
    testsupport::TempDir dir;
    environment.Set("OSTREL_REGISTRY_FILE", (dir / "registry.ini").c_str());
    // Every word of these is unusual, so that finding one anywhere means a part was told.
    const struct {
        std::string text;
        DWORD reason;        // why the proxy is refused; 0: it is used
        std::string hidden;  // what shows for it: with an '@' after a '/', "***" up to that '@'
    } userInfos[] = {
        {"proxyman:Qzx@Wvq@Jkr", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, ""},
        {"proxyman:Qzx@Wvq/Jkr?Ykf#Hgz", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, "***@"},
        {"proxyman:Qzx;Wvq Jkr@Hgz", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, ""},
        {"proxyman:Qzx;Wvq Jkr", PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER, ""},
        {"proxyman:Qzx%40Wvq%2FJkr%3FYkf%23Hgz%3B%20", 0, ""},
    };
    // Refused, the server's address shows what a password may hide as "***": curl reads the host
    // "Pzd", another reader the password "Ukq@Pzd/Bmw".
    const struct {
        std::string userInfo;
        DWORD reason;
        std::string shown;
    } urls[] = {{"urlman:Ukq%40Pzd%2FBmw", 0, "http://" + server},
                {"urlman:Ukq@Pzd/Bmw", PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, "http://***@" + server}};
    const char* const words[] = {"proxyman", "Qzx", "Wvq", "Jkr", "Ykf", "Hgz", "urlman", "Ukq", "Pzd", "Bmw"};
    for (const auto& url : urls) {
        for (const auto& userInfo : userInfos) {
            const struct {
                std::wstring choice;
                const char* variable;  // set to the proxy with the user information
                std::string registry;  // the registry's ProxyServer
                std::string shown;     // the proxy in the record
            } cases[] = {
                {W("http://" + userInfo.text + "@" + proxy), nullptr, "", "http://" + userInfo.hidden + proxy},
                {Kestrum::IEProxy, "http_proxy", "", "http://" + userInfo.hidden + proxy},
                {Kestrum::IEProxy, nullptr, userInfo.text + "@" + proxy, userInfo.hidden + proxy},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(url.userInfo + " " + userInfo.text +
                             (c.variable != nullptr ? " variable" : c.registry.empty() ? " field" : " registry"));
                ScopedSink log;
                std::ofstream(dir / "registry.ini")
                    << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
                    << (c.registry.empty() ? "" : "ProxyServer=" + c.registry + "\n");
                environment.Set("http_proxy",
                                c.variable != nullptr ? ("http://" + userInfo.text + "@" + proxy).c_str() : nullptr);
                tspserverinfo info = Server(W("http://" + url.userInfo + "@" + server), kOtherPolicy, true);
                info.proxy = c.choice;
                Result result;
                EXPECT_FALSE(Kestrum::TestTspServer(info, nullptr, &result));
                EXPECT_EQ(result.code, 50);
                // The server's address refused comes first; then the proxy's; else no connection.
                const DWORD reason = url.reason ? url.reason : userInfo.reason ? userInfo.reason : 12029u;
                EXPECT_EQ(result.lastError, reason);
                ASSERT_GE(result.params.size(), 2u);
                EXPECT_EQ(result.params[0], url.shown);
                const std::string shown = url.reason ? std::string() : c.shown;
                EXPECT_EQ(result.params[1], shown);
                const std::vector<Sink::Record> records = log.sink.Records();
                EXPECT_NE(log.sink.Find("Kestrum::TestTspServer",
                                        "Sending a request to the server( \"" + url.shown + "\", \"" + shown),
                          nullptr);
                for (const std::string word : words) {
                    for (const std::string& param : result.params)
                        EXPECT_EQ(param.find(word), std::string::npos) << param;
                    for (const Sink::Record& record : records)
                        EXPECT_EQ(record.message.find(word), std::string::npos) << record.message;
                }
            }
        }
    }
}

// The caller's wait callback ends the exchange with a server that does not answer: the
// transport failure with the transport's code for a cancelled operation.
TEST_F(TspClientTest, WaitCallbackCancelsTheExchange) {
    testsupport::LocalHttpServer silent([](const std::string&) { return testsupport::Silent(); });
    ASSERT_TRUE(silent.Ok());
    int calls = 0;
    tspserverinfo server = Server(silent.Url("/tsa"));
    server.keepWaiting = [](void* context) { return ++*static_cast<int*>(context) < 3; };
    server.waitContext = &calls;
    Bytes request;
    ASSERT_TRUE(Kestrum::CreateRequest(request, Counting(32), kGost94, "", true));
    Bytes token;
    Result result;
    const auto start = testsupport::Clock::now();
    EXPECT_FALSE(Kestrum::SendRequest(token, request, server, &result));
    EXPECT_EQ(result.code, 50);
    EXPECT_EQ(result.lastError, static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(token.empty());
    EXPECT_LT(testsupport::Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
