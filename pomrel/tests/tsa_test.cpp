// The time-stamp types and the transport against the openssl command: queries made by
// `openssl ts -query` decode, our requests are accepted by `openssl ts`, and the local
// time-stamp server (tests/tsa: `openssl ts -reply` with a GOST TSA behind a small HTTP server
// on 127.0.0.1) answers what we send directly, through a forward proxy and over https; its
// tokens verify with `openssl ts -verify`, refusals carry their failure information.
#include <gtest/gtest.h>

#include <pomrel/httpcomm.h>
#include <pomrel/tsp.h>
#include <win32/timeapi.h>
#include <win32/win32.h>
#include <win32/winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/der_test_util.h"
#include <ostrel/localhttpserver.h>

using namespace pomrel;
using namespace testsupport;

namespace {

const char kGost94[] = "1.2.643.2.2.9";
const char kDefaultPolicy[] = "1.2.643.100.1000.1";
const char kOtherPolicy[] = "1.2.643.100.1000.2";

// Cuts the path that SourceFile gives for this file at its last '/', leaving the test directory.
// Scripts under tsa/ are found relative to it. A path with no '/' comes back whole, because rfind
// gives npos and substr(0, npos) keeps everything.
std::string SourceDir() {
    const std::string f = ostreltest::SourceFile(__FILE__);
    return f.substr(0, f.rfind('/'));
}

// Reads the whole file in binary mode. A missing or unreadable file gives an empty vector, because
// the failed stream makes the iterator range empty.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file. No error is reported, so a failed write only shows up later, when
// openssl reads the file.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
    const auto b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Widens byte by byte, so each char becomes one wchar_t. This is meant for the ASCII URLs and
// host:port strings built in this file.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A time-stamp server of tests/tsa running in a child process.
struct TsaServer {
    // The child running tsa_server.py. Its output goes to the log file that Start names.
    ChildProcess process;
    // Stays zero until Start has parsed it from the server's log line.
    uint16_t port = 0;

    // Starts the server with the PKI's tsa.cnf, a per-server requests file and a lifetime of 60.
    // It then waits for "READY " in the log and reads the port written after it. For example, a
    // log holding "READY 40123\n" gives port 40123, because stoul stops at the newline. It returns
    // false if the process fails to start, the text never appears, or the port reads as zero.
    bool Start(const TempDir& dir, const std::string& name, bool tls) {
        const std::string log = dir / (name + ".log");
        std::vector<std::string> args{"python3", SourceDir() + "/tsa/tsa_server.py", "--conf", dir / "tsa.cnf",
                                      "--requests", dir / (name + ".requests"), "--lifetime", "60"};
        // The TLS key pair comes from make_pki.sh, so Start must run after the PKI script has
        // filled the directory.
        if (tls) args.insert(args.end(), {"--tls-cert", dir / "tls.crt", "--tls-key", dir / "tls.key"});
        if (!process.Start(args, log) || !WaitForText(log, "READY ")) return false;
        const std::string text = ReadText(log);
        // The offset 6 skips the six characters of "READY ".
        port = static_cast<uint16_t>(std::stoul(text.substr(text.find("READY ") + 6)));
        return port != 0;
    }
};

// Holds suite-wide state in static members: one temp directory with the PKI, a plain and a TLS
// time-stamp server, and the data hash. They are built once per suite and shared by every test and
// both parameterized subclasses.
class TimeStampPeer : public ::testing::Test {
protected:
    // Steps run in dependency order: directory, then PKI (which writes tsa.cnf and the
    // certificates), then both servers, then the data file and its hash. Because ready_ chains
    // with &&, the first failure skips every later step. hash_ is still read and may be empty,
    // which SetUp then reports.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ready_ = !dir_->Path().empty() &&
                 RunShell("sh '" + SourceDir() + "/tsa/make_pki.sh' '" + dir_->Path() + "' >'" + (*dir_ / "pki.log") + "' 2>&1");
        plain_ = new TsaServer();
        tls_ = new TsaServer();
        ready_ = ready_ && plain_->Start(*dir_, "plain", false) && tls_->Start(*dir_, "tls", true);
        // A data file and its GOST R 34.11-94 hash, made by the peer.
        std::ofstream(*dir_ / "data.txt") << "Data to stamp\n";
        // -binary writes the raw 32-byte digest, not hex text. hash_ is compared byte for byte
        // with decoded imprints.
        ready_ = ready_ && Openssl("dgst -md_gost94 -binary -out '" + (*dir_ / "data.hash") + "' '" + (*dir_ / "data.txt") + "'");
        hash_ = ReadFile(*dir_ / "data.hash");
    }
    // Deleting the servers before the directory means the children are gone before their log and
    // request files are removed.
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        delete dir_;
        plain_ = tls_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        // dir_ is always set here, because SetUpTestSuite creates it before anything can fail. The
        // message points to the logs left in it.
        ASSERT_TRUE(ready_) << "PKI or time-stamp server missing; see " << dir_->Path();
        // 32 bytes is the size of a GOST R 34.11-94 digest. This catches an empty or partial
        // data.hash before any imprint comparison.
        ASSERT_EQ(hash_.size(), 32u);
    }

    // Every openssl call gets OPENSSL_CONF set to the PKI's tsa.cnf. Stdout goes to output, and
    // stderr is appended to openssl.log so all calls share one log. Arguments are pasted into the
    // shell as given; callers single-quote their paths.
    static bool Openssl(const std::string& args, const std::string& output = "/dev/null") {
        return RunShell("OPENSSL_CONF='" + (*dir_ / "tsa.cnf") + "' openssl " + args + " >'" + output + "' 2>>'" +
                   (*dir_ / "openssl.log") + "'");
    }

    // The bytes are least significant first, the form the DER value helpers use. On the wire they
    // go out as 71 02 03 04 05 06 07 08. Because 0x71 has its high bit clear, the number is
    // positive without an extra leading zero byte.
    static std::vector<unsigned char> Nonce() { return {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x71}; }

    // Our request for the data's hash.
    static std::vector<unsigned char> Request(const std::string& policy, const std::vector<unsigned char>& nonce,
                                              const char* hashOid = kGost94, std::vector<unsigned char> hash = {}) {
        // An empty hash means the data file's digest. Refusal tests pass their own filler hash.
        if (hash.empty()) hash = hash_;
        // Builds a request with certReq set and no extensions. An empty policy leaves reqPolicy
        // out of the encoding.
        return TspRequest::CreateV1(TspMessageImprint(hashOid, hash), policy, nonce, true, {}).DerEncode();
    }

    // Sends the request to a section of the plain server.
    static TspResp Stamp(const std::vector<unsigned char>& request, const std::string& section,
                         std::vector<unsigned char>* raw = nullptr) {
        std::vector<unsigned char> answer;
        // An empty section gives the root path "/", which the variant suite names tsa_full.
        const std::wstring url = W("http://127.0.0.1:" + std::to_string(plain_->port) + "/" + section);
        // A failed exchange is reported with GetLastError, but decoding still proceeds on whatever
        // answer holds.
        EXPECT_EQ(DlvHttpComm(url.c_str(), nullptr, request.data(), static_cast<DWORD>(request.size()),
                              dlvHttpTimeStamp, 0, 0, 20, answer),
                  1)
            << GetLastError();
        TspResp resp;
        resp.DerDecode(answer.data(), answer.size());
        // raw keeps the server's exact bytes, so callers can compare re-encodings against them.
        if (raw) *raw = answer;
        return resp;
    }

    static TempDir* dir_;
    static TsaServer* plain_;
    static TsaServer* tls_;
    static bool ready_;
    static std::vector<unsigned char> hash_;
};

// Static members start empty and null. They become valid only once SetUpTestSuite has run.
TempDir* TimeStampPeer::dir_ = nullptr;
TsaServer* TimeStampPeer::plain_ = nullptr;
TsaServer* TimeStampPeer::tls_ = nullptr;
bool TimeStampPeer::ready_ = false;
std::vector<unsigned char> TimeStampPeer::hash_;

// ObjId holds the dotted OID text with its length in cbData, not NUL-terminated, so the string is
// built from both.
std::string OidOf(const ASNAlgorithmIdentifier& a) {
    return std::string(reinterpret_cast<const char*>(a.ObjId.pbData), a.ObjId.cbData);
}

// "Nonce: 0x0102..." of `openssl ts -text` (a positive number) as little-endian two's
// complement bytes, the form the DER value helpers give.
std::vector<unsigned char> NonceFromText(const std::string& text) {
    // Parses openssl's nonce line. For example, "Nonce: 0x7102030405060708" gives hex
    // "7102030405060708", then bytes 71..08; no sign byte is needed because 0x71 < 0x80. Reversed,
    // this is 08 07 06 05 04 03 02 71, which is Nonce().
    const size_t at = text.find("Nonce: 0x");
    // With no nonce line there is nothing to parse, so the result is empty.
    if (at == std::string::npos) return {};
    // If the line has no newline, the huge length that results makes substr stop at the end of the
    // text.
    std::string hex = text.substr(at + 9, text.find('\n', at) - at - 9);
    // Odd-length hex such as "5A3" becomes "05A3", so the digits pair up as whole bytes.
    if (hex.size() % 2) hex = "0" + hex;
    std::vector<unsigned char> bytes = Bytes(hex);
    // A leading byte such as 0x80 would read as negative in two's complement. Prepending 00 keeps
    // the value positive: "0x80" becomes 80 00 after reversal.
    if (!bytes.empty() && bytes[0] & 0x80) bytes.insert(bytes.begin(), 0x00);
    return std::vector<unsigned char>(bytes.rbegin(), bytes.rend());
}

// openssl picks its own nonce. The decoded nonce must equal the one it prints, and re-encoding
// must reproduce openssl's bytes exactly.
TEST_F(TimeStampPeer, QueriesOfThePeerDecode) {
    const std::string q = *dir_ / "peer.tsq";
    ASSERT_TRUE(Openssl("ts -query -data '" + (*dir_ / "data.txt") + "' -md_gost94 -cert -tspolicy " + kOtherPolicy +
                        " -out '" + q + "'"));
    ASSERT_TRUE(Openssl("ts -query -in '" + q + "' -text", *dir_ / "peer.txt"));
    const auto der = ReadFile(q);
    const TspRequest req = TspRequest::DerDecode(der.data(), der.size());
    EXPECT_EQ(req.GetVersion(), 1);
    EXPECT_EQ(OidOf(req.GetMessageImprint().GetHashAlgorithm()), kGost94);
    EXPECT_EQ(req.GetMessageImprint().GetHashedMessage(), hash_);
    EXPECT_EQ(req.GetReqPolicy(), kOtherPolicy);
    EXPECT_TRUE(req.GetCertReq());
    EXPECT_FALSE(req.GetNonce().empty());
    EXPECT_EQ(req.GetNonce(), NonceFromText(ReadText(*dir_ / "peer.txt")));
    EXPECT_EQ(req.DerEncode(), der);

    // Without -cert, -tspolicy and with -no_nonce, the optional fields are absent. They decode as
    // an empty nonce, false and an empty policy.
    ASSERT_TRUE(Openssl("ts -query -data '" + (*dir_ / "data.txt") + "' -md_gost94 -no_nonce -out '" + q + "'"));
    const auto bare = ReadFile(q);
    const TspRequest minimal = TspRequest::DerDecode(bare.data(), bare.size());
    EXPECT_TRUE(minimal.GetNonce().empty());
    EXPECT_FALSE(minimal.GetCertReq());
    EXPECT_EQ(minimal.GetReqPolicy(), "");
}

// openssl's text dump shows that our policy, certReq and nonce were read as intended. The reply
// and verify steps show openssl accepts the request as a query file.
TEST_F(TimeStampPeer, OurRequestIsAcceptedAndAnsweredByThePeer) {
    const std::string q = *dir_ / "ours.tsq", r = *dir_ / "ours.tsr", text = *dir_ / "ours.txt";
    WriteFile(q, Request(kOtherPolicy, Nonce()));
    ASSERT_TRUE(Openssl("ts -query -in '" + q + "' -text", text));
    const std::string shown = ReadText(text);
    EXPECT_NE(shown.find("Policy OID: " + std::string(kOtherPolicy)), std::string::npos) << shown;
    EXPECT_NE(shown.find("Certificate required: yes"), std::string::npos) << shown;
    EXPECT_EQ(NonceFromText(shown), Nonce()) << shown;
    ASSERT_TRUE(Openssl("ts -reply -queryfile '" + q + "' -out '" + r + "'"));
    ASSERT_TRUE(Openssl("ts -verify -queryfile '" + q + "' -in '" + r + "' -CAfile '" + (*dir_ / "ca.crt") + "'"));
}

// One server section, with the accuracy, ordering and TSA form its tokens are expected to carry.
// tsaEmpty means the token has no TSA field, which decodes as an empty gnOtherName.
struct VariantCase {
    const char* section;
    int seconds, millis, micros;
    bool ordering;
    Velloc::GeneralNameTag tsaTag;
    bool tsaEmpty;
};

// Prints only the section name, so gtest's parameter output stays short.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.section; }

class TimeStampVariants : public TimeStampPeer, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(TimeStampVariants, GrantedTokenDecodesAndVerifies) {
    const VariantCase& c = GetParam();
    // The default policy and a fixed nonce make the token's policy and nonce predictable.
    const std::vector<unsigned char> request = Request(kDefaultPolicy, Nonce());
    std::vector<unsigned char> raw;
    const TspResp resp = Stamp(request, c.section, &raw);
    // On failure, the message shows openssl.log, where every Openssl call of the suite appends its
    // stderr.
    ASSERT_TRUE(resp.IsSucceeded()) << ReadText(*dir_ / "openssl.log");
    EXPECT_EQ(resp.GetStatusInfo().GetStatus(), psGranted);

    // The token verifies with the peer against the request: its bytes came through whole.
    const std::string q = *dir_ / "variant.tsq", tok = *dir_ / "variant.tok";
    WriteFile(q, request);
    WriteFile(tok, resp.GetEncodedToken());
    // -token_in tells openssl the file holds the bare token rather than a whole response.
    EXPECT_TRUE(Openssl("ts -verify -token_in -queryfile '" + q + "' -in '" + tok + "' -CAfile '" + (*dir_ / "ca.crt") + "'"));

    const TstInfo info = resp.GetTimeStampTokenInfo();
    EXPECT_EQ(info.GetVersion(), 1);
    EXPECT_EQ(info.GetPolicy(), kDefaultPolicy);
    EXPECT_EQ(OidOf(info.GetMessageImprint().GetHashAlgorithm()), kGost94);
    EXPECT_EQ(info.GetMessageImprint().GetHashedMessage(), hash_);
    EXPECT_EQ(info.GetNonce(), Nonce());
    EXPECT_FALSE(info.GetSerialNumber().empty());
    EXPECT_EQ(info.GetAccuracy().Seconds(), c.seconds);
    EXPECT_EQ(info.GetAccuracy().Millis(), c.millis);
    EXPECT_EQ(info.GetAccuracy().Micros(), c.micros);
    EXPECT_EQ(info.GetOrdering(), c.ordering);
    EXPECT_EQ(info.GetTsa().GetTag(), c.tsaTag);
    EXPECT_EQ(info.GetTsa().GetValue().cbData == 0, c.tsaEmpty);
    if (!c.tsaEmpty) {
        // The TSA's directoryName is the signer's subject: "Test TSA" is in it.
        const std::wstring shown = info.GetTsa().ToString();
        // ToString renders hex text. A4 is the constructed [4] tag of a directoryName GeneralName.
        EXPECT_EQ(shown.substr(0, 2), L"A4");
        EXPECT_NE(shown.find(L"54 65 73 74 20 54 53 41"), std::wstring::npos) << std::string(shown.begin(), shown.end());
    }

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond ticks, split into high and low 32-bit halves. Joining them
    // gives one 64-bit count for each time.
    const long long nowTicks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const long long genTicks =
        (static_cast<long long>(info.GetGenTime().dwHighDateTime) << 32) | info.GetGenTime().dwLowDateTime;
    // The bound is 600 seconds times 10,000,000 ticks per second, so the token time must be within
    // ten minutes either way of the local clock.
    EXPECT_LT(std::llabs(nowTicks - genTicks), 600LL * 10000000LL) << "generation time " << genTicks;

    // The response's status encodes back to the bytes the server sent.
    std::list<IdentObj> parts;
    // Splits the response SEQUENCE into its elements. A granted response has exactly two: status
    // and token.
    ASNTGetSequence(&parts, raw.data(), static_cast<DWORD>(raw.size()), nullptr);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(HexOf(resp.GetStatusInfo().DerEncode()), HexOf(parts.front()));
    // The token must equal the whole second element, tag and length included, not just its
    // contents.
    EXPECT_EQ(resp.GetEncodedToken(), std::vector<unsigned char>(parts.back().pbData, parts.back().pbData + parts.back().cbData));
    // Encoding the response again gives the server's bytes.
    EXPECT_EQ(HexOf(resp.DerEncode()), HexOf(raw));
}

// The root section (named tsa_full) grants with 1 s 500 ms 100 us accuracy, ordering and a
// directoryName TSA. tsa_millis carries only 250 ms. tsa_plain has no accuracy. A test name cannot
// be empty, so the generator substitutes "tsa_full" for "".
INSTANTIATE_TEST_SUITE_P(Sections, TimeStampVariants,
                         ::testing::Values(VariantCase{"", 1, 500, 100, true, Velloc::gnDirectoryName, false},
                                           VariantCase{"tsa_millis", 0, 250, 0, false, Velloc::gnOtherName, true},
                                           VariantCase{"tsa_plain", 0, 0, 0, false, Velloc::gnOtherName, true}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                             return std::string(*info.param.section ? info.param.section : "tsa_full");
                         });

// A request whose hash algorithm, hash size and policy should make the root section refuse it,
// with the failure info expected back.
struct RefusalCase {
    const char* name;
    const char* hashOid;
    size_t hashSize;
    const char* policy;
    PkiFailureInfo failure;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TimeStampRefusals : public TimeStampPeer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TimeStampRefusals, RejectionWithItsFailureInfo) {
    const RefusalCase& c = GetParam();
    // The filler hash only needs the right length. The expected outcome is decided by the
    // algorithm and the policy.
    std::vector<unsigned char> hash(c.hashSize, 0x5A);
    std::vector<unsigned char> raw;
    const TspResp resp = Stamp(Request(c.policy, Nonce(), c.hashOid, hash), "", &raw);
    EXPECT_FALSE(resp.IsSucceeded());
    EXPECT_EQ(resp.GetStatusInfo().GetStatus(), psRejection);
    EXPECT_EQ(resp.GetStatusInfo().GetFailureInfo(), c.failure);
    EXPECT_TRUE(resp.GetEncodedToken().empty());
    // Each expected failure value has a non-empty text form.
    EXPECT_FALSE(PkiStatusInfo::PkiFailureInfoToString(c.failure).empty());
    // The peer's free text comes through: the status encodes back to the server's bytes.
    std::list<IdentObj> parts;
    ASNTGetSequence(&parts, raw.data(), static_cast<DWORD>(raw.size()), nullptr);
    // A refusal has only the status element, with no token after it.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(HexOf(resp.GetStatusInfo().DerEncode()), HexOf(parts.front()));
}

// Md5 is sent with a 16-byte hash and no policy; UnknownPolicy sends a valid GOST hash under an
// unlisted policy. The names are used as test names.
INSTANTIATE_TEST_SUITE_P(Cases, TimeStampRefusals,
                         ::testing::Values(RefusalCase{"Md5", "1.2.840.113549.2.5", 16, "", pfBadAlg},
                                           RefusalCase{"UnknownPolicy", kGost94, 32, "1.2.643.100.1000.99",
                                                       pfUnacceptedPolicy}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(TimeStampPeer, ThroughAForwardProxy) {
    // The proxy forwards to loopback and records each raw request it receives, so the test can see
    // what was sent to the proxy.
    LocalHttpServer proxy(ForwardToLoopback);
    ASSERT_TRUE(proxy.Ok());
    // The empty policy leaves reqPolicy out, and the tsa_plain section then grants.
    const std::vector<unsigned char> request = Request("", Nonce());
    const std::wstring url = W("http://127.0.0.1:" + std::to_string(plain_->port) + "/tsa_plain");
    // The proxy is passed as host:port, with no scheme.
    const std::wstring via = W("127.0.0.1:" + std::to_string(proxy.Port()));
    std::vector<unsigned char> answer;
    ASSERT_EQ(DlvHttpComm(url.c_str(), via.c_str(), request.data(), static_cast<DWORD>(request.size()),
                          dlvHttpTimeStamp, 0, 0, 20, answer),
              1)
        << GetLastError();
    TspResp resp;
    resp.DerDecode(answer.data(), answer.size());
    EXPECT_TRUE(resp.IsSucceeded());
    EXPECT_EQ(resp.GetTimeStampTokenInfo().GetNonce(), Nonce());
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string line = "POST http://127.0.0.1:" + std::to_string(plain_->port) + "/tsa_plain HTTP/1.1\r\n";
    // rfind(line, 0) == 0 is a starts-with test. The request line must use the absolute URL, the
    // form a forward proxy expects.
    EXPECT_EQ(proxy.Requests()[0].rfind(line, 0), 0u) << proxy.Requests()[0];
    // What the server saw: the request and reply types.
    EXPECT_NE(ReadText(*dir_ / "plain.requests")
                  .find("POST /tsa_plain ctype=application/timestamp-query accept=application/timestamp-reply"),
              std::string::npos)
        << ReadText(*dir_ / "plain.requests");
}

TEST_F(TimeStampPeer, HttpsAddressGoesOverTlsAndTheCertificateIsChecked) {
    const std::vector<unsigned char> request = Request("", Nonce());
    const std::wstring url = W("https://127.0.0.1:" + std::to_string(tls_->port) + "/");
    std::vector<unsigned char> answer;

    // Not trusted: refused, whatever the caller's security flags ask for.
    ::unsetenv("SSL_CERT_FILE");
    // The nonzero security flags still do not let the untrusted certificate through.
    EXPECT_EQ(DlvHttpComm(url.c_str(), nullptr, request.data(), static_cast<DWORD>(request.size()), dlvHttpTimeStamp,
                          0, 0x3300, 20, answer),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE));
    // Nothing from a failed handshake reaches the answer buffer.
    EXPECT_TRUE(answer.empty());

    // Trusted: the request flags ask for no TLS, the https scheme does.
    ::setenv("SSL_CERT_FILE", (*dir_ / "tls.crt").c_str(), 1);
    // The security flags are 0, yet TLS is used because the URL scheme is https.
    const int ok = DlvHttpComm(url.c_str(), nullptr, request.data(), static_cast<DWORD>(request.size()),
                               dlvHttpTimeStamp, 0, 0, 20, answer);
    // Read right after the call, before unsetenv, so nothing in between can change it.
    const DWORD error = GetLastError();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_EQ(ok, 1) << error;
    TspResp resp;
    resp.DerDecode(answer.data(), answer.size());
    EXPECT_TRUE(resp.IsSucceeded());
}

}  // namespace
