// What the signing tests share: signer certificates from the test PKI's "My" store, the local
// time-stamp server, a record sink, and the peer's view of a signature (`openssl cms -verify`,
// `openssl ts -verify`) next to our reader's.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <kestrum/tspclient.h>

#include <tarnic/attributes.h>
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <zurkit/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <ostrel/localhttpserver.h>
#include "support/helpers.h"
#include "support/pki.h"

namespace signtest {

using kestrumtest::Bytes;
using kestrumtest::Listing;
using kestrumtest::Pki;
using kestrumtest::Quote;

const unsigned int kGost94 = CALG_GOST_R3411_94;
const unsigned int kSha256 = CALG_SHA_256;
const char kOidGost94[] = "1.2.643.2.2.9";
const char kOidSha256[] = "2.16.840.1.101.3.4.2.1";
const char kOidTimeStampToken[] = "1.2.840.113549.1.9.16.2.14";
const char kOidMessageDigest[] = "1.2.840.113549.1.9.4";
const char kOidSigningTime[] = "1.2.840.113549.1.9.5";

inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Bytes that differ from block to block.
inline Bytes Pattern(size_t size, unsigned seed = 7) { return kestrumtest::Pattern(size, seed); }

// The certificate of the PKI as the "My" store holds it, with its key container.
inline Kestrum::Certificate MyCert(const std::string& name) {
    PCCERT_CONTEXT found = nullptr;
    if (!Kestrum::StoreOperation::FindCertFromBlob(Pki::Get().Der(name), L"", found) || found == nullptr)
        return Kestrum::Certificate();
    Kestrum::Certificate certificate(found);
    CertFreeCertificateContext(found);
    return certificate;
}

// Keeps every record it is given.
class Sink : public Kestrum::logging::ILogger {
public:
    void Write(int level, const char* module, const char* message, const char* file, int line,
               const char* function) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::to_string(level) + "|" + module + "|" + message + "|" + file + "|" +
                           std::to_string(line) + "|" + function);
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& r : records_)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> records_;
};

class ScopedSink {
public:
    ScopedSink() { Kestrum::logging::InitLogger(&sink); }
    ~ScopedSink() { Kestrum::logging::Shutdown(); }
    Sink sink;
};

// The local time-stamp server (`openssl ts -reply` behind HTTP on 127.0.0.1) in a child process.
class TsaServer {
public:
    bool Start(const std::string& folder) {
        const Pki& pki = Pki::Get();
        const std::string log = folder + "/tsa.log";
        std::vector<std::string> args{"python3", pki.TsaServerScript(), "--conf", pki.OpensslConf(), "--requests",
                                      folder + "/tsa.requests", "--lifetime", "600"};
        if (!process_.Start(args, log) || !testsupport::WaitForText(log, "READY "))
            return false;
        const std::string text = kestrumtest::ReadText(log);
        port_ = static_cast<uint16_t>(std::stoul(text.substr(text.find("READY ") + 6)));
        return port_ != 0;
    }
    Kestrum::tspserverinfo Info() const {
        Kestrum::tspserverinfo info;
        info.url = W("http://127.0.0.1:" + std::to_string(port_) + "/");
        info.requestCert = true;
        return info;
    }

private:
    testsupport::ChildProcess process_;
    uint16_t port_ = 0;
};

// A server description whose address nobody answers.
inline Kestrum::tspserverinfo DeadServer() {
    Kestrum::tspserverinfo info;
    info.url = W("http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/");
    info.requestCert = true;
    return info;
}

// Our reader's view of a signature (DER ContentInfo).
struct Parsed {
    bool ok = false;
    tarnic::SignData signedData;
    std::vector<tarnic::MessageSignerInfo> signers;
};

inline Parsed Parse(const Bytes& der) {
    Parsed p;
    int error = 0;
    if (der.empty() || !p.signedData.ReadObject(der.data(), static_cast<DWORD>(der.size()), &error))
        return p;
    for (const IdentObj& encoded : p.signedData.signerInfos) {
        tarnic::MessageSignerInfo signer;
        if (signer.ReadData(encoded.pbData, encoded.cbData, &error) == 0)
            return p;
        p.signers.push_back(signer);
    }
    p.ok = true;
    return p;
}

// The content description that the streamed reader gives for a signature file.
inline tarnic::ToSignStruct ContentOfFile(const std::string& path) {
    tarnic::SignData signedData;
    CZURFile file(path.c_str(), "rb", false);
    int error = 0;
    if (file.IsOpen())
        signedData.ReadObject(file, 0xFFFFFFFFu, &error);
    return signedData.GetDataInfo();
}

// The first value of an attribute, as stored (complete DER); empty when absent.
inline Bytes AttributeValue(const tarnic::AttributesList& attributes, const char* oid) {
    for (const tarnic::OneAttributesSet& a : attributes) {
        if (std::string(static_cast<const char*>(a.getAttrOID())) == oid && a.getEntryCount() > 0) {
            const IdentObj& v = a.getEntry(0);
            return Bytes(v.pbData, v.pbData + v.cbData);
        }
    }
    return Bytes();
}

// The content octets of a short primitive DER element (the message digest's OCTET STRING).
inline Bytes ContentOf(const Bytes& der) {
    if (der.size() < 2 || der[1] >= 0x80 || der.size() != 2u + der[1])
        return Bytes();
    return Bytes(der.begin() + 2, der.end());
}

// The peer: `openssl` with the GOST engine, working in one folder.
class Peer {
public:
    explicit Peer(const std::string& folder) : folder_(folder) {
        const Pki& pki = Pki::Get();
        bundle_ = folder_ + "/ca-bundle.crt";
        kestrumtest::Shell("cat " + Quote(pki.CertPath("gost-ca")) + " " + Quote(pki.CertPath("rsa-ca")) + " >" +
                           Quote(bundle_));
    }

    bool Run(const std::string& args, std::string* output = nullptr) const {
        return Pki::Get().Openssl(args, output);
    }

    // The DER of a signature file that may be one line of Base64.
    std::string AsDer(const std::string& path, bool base64) const {
        if (!base64)
            return path;
        const std::string der = path + ".der";
        Run("base64 -d -A -in " + Quote(path) + " -out " + Quote(der));
        return der;
    }

    // `openssl cms -verify -binary` against the test CAs; an attached signature's content goes
    // to *content. signers receives the number of signer certificates the peer reports.
    bool Verify(const std::string& signature, bool base64, const std::string& detachedData, Bytes* content = nullptr,
                int* signers = nullptr) const {
        const std::string der = AsDer(signature, base64);
        const std::string out = folder_ + "/verified.out";
        const std::string certs = folder_ + "/verified.signers";
        ::remove(out.c_str());
        ::remove(certs.c_str());
        std::string args = "cms -verify -binary -inform DER -in " + Quote(der) + " -CAfile " + Quote(bundle_) +
                           " -purpose any -out " + Quote(out) + " -signer " + Quote(certs);
        if (!detachedData.empty())
            args += " -content " + Quote(detachedData);
        const bool ok = Run(args);
        if (content != nullptr)
            *content = kestrumtest::ReadFile(out);
        if (signers != nullptr) {
            const std::string pem = kestrumtest::ReadText(certs);
            int n = 0;
            for (size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
                 at = pem.find("BEGIN CERTIFICATE", at + 1))
                ++n;
            *signers = n;
        }
        return ok;
    }

    // `openssl ts -verify` of a signer's time-stamp token against its signature value (the
    // value as encoded: the reverse of the signer info's CryptoAPI order).
    bool VerifyToken(const tarnic::MessageSignerInfo& signer) const {
        const Bytes token = AttributeValue(signer.unsignedAttributes, kOidTimeStampToken);
        if (token.empty())
            return false;
        Bytes value(signer.signature.pbData, signer.signature.pbData + signer.signature.cbData);
        std::reverse(value.begin(), value.end());
        const std::string tokenPath = folder_ + "/token.der";
        const std::string valuePath = folder_ + "/signature-value.bin";
        kestrumtest::WriteFile(tokenPath, token);
        kestrumtest::WriteFile(valuePath, value);
        return Run("ts -verify -data " + Quote(valuePath) + " -in " + Quote(tokenPath) + " -token_in -CAfile " +
                   Quote(Pki::Get().CertPath("gost-ca")));
    }

    // The digest of a file with an openssl digest name (md_gost94, sha256).
    Bytes Digest(const std::string& path, const std::string& name) const {
        const std::string out = folder_ + "/digest.bin";
        if (!Run("dgst -" + name + " -binary -out " + Quote(out) + " " + Quote(path)))
            return Bytes();
        return kestrumtest::ReadFile(out);
    }

    const std::string& Bundle() const { return bundle_; }

private:
    std::string folder_;
    std::string bundle_;
};

// A suite with the local time-stamp server, started once for the suite in a temporary folder
// of its own, and a new folder with a peer for each test.
class TsaSuite : public ::testing::Test {
protected:
    explicit TsaSuite(const char* caseFolder) : caseFolder_(caseFolder) {}

    // For the suite's SetUpTestSuite.
    static void StartTsa(const char* suiteFolder) {
        if (!Pki::Get().Ready())
            return;
        dir_ = new kestrumtest::TempDir(suiteFolder);
        tsa_ = new TsaServer();
        ready_ = tsa_->Start(dir_->Path());
    }
    static void TearDownTestSuite() {
        delete tsa_;
        delete dir_;
        tsa_ = nullptr;
        dir_ = nullptr;
    }
    // A suite's own SetUp calls this first and stops on a fatal failure.
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_TRUE(ready_) << "the time-stamp server did not start";
        work_.reset(new kestrumtest::TempDir(caseFolder_));
        peer_.reset(new Peer(work_->Path()));
    }

    static inline kestrumtest::TempDir* dir_ = nullptr;
    static inline TsaServer* tsa_ = nullptr;
    static inline bool ready_ = false;
    std::unique_ptr<kestrumtest::TempDir> work_;
    std::unique_ptr<Peer> peer_;

private:
    const char* caseFolder_;
};

}  // namespace signtest
