// Helpers of the certificate, store, chain and certificate-tool tests: certificates made by the
// openssl command (with the GOST engine), its asn1parse view of a DER file, the certificate
// tool, and owners of contexts and stores.
#pragma once

#include "testkit.h"

#include <win32/certstore.h>
#include <win32/codepage.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace certkit {

using testkit::Bytes;

inline std::string Q(const std::string& s) { return "'" + s + "'"; }

// A temporary folder for files (the store root is testkit::TempRoot's business).
class TempDir : public ostreltest::TempDir {
public:
    TempDir() : ostreltest::TempDir("ostrel-certs") {}
};

// Runs an openssl command with the GOST engine; true when it succeeds.
inline bool Openssl(const std::string& args) { return ostreltest::Shell("openssl " + args) == 0; }

// The certificate tool, built next to the test programs.
inline std::string ToolPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/ostrel-certtool";
}

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// Runs the tool with the arguments (already quoted where needed) in the current environment.
inline ToolRun Tool(const std::string& args, const std::string& workDir) {
    ToolRun r;
    std::string out = workDir + "/tool.out", err = workDir + "/tool.err";
    int rc = std::system((Q(ToolPath()) + " " + args + " >" + Q(out) + " 2>" + Q(err) + " </dev/null").c_str());
    r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    Bytes o = testkit::ReadAll(out), e = testkit::ReadAll(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// A DER file of a PEM (or DER) certificate, CRL or key made by openssl.
inline Bytes CertDer(const std::string& path) {
    std::string der = path + ".der";
    if (!Openssl("x509 -in " + Q(path) + " -outform DER -out " + Q(der))) return {};
    return testkit::ReadAll(der);
}
inline Bytes CrlDer(const std::string& path) {
    std::string der = path + ".der";
    if (!Openssl("crl -in " + Q(path) + " -outform DER -out " + Q(der))) return {};
    return testkit::ReadAll(der);
}

// One line of `openssl asn1parse`.
struct Asn1 {
    size_t offset = 0, depth = 0, header = 0, length = 0;
    bool constructed = false;
    std::string type;
};

inline std::vector<Asn1> Asn1Parse(const std::string& derPath) {
    std::vector<Asn1> out;
    std::string text = ostreltest::Capture("openssl asn1parse -inform DER -in " + Q(derPath));
    std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*(.*?)\s*$)");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::smatch m;
        std::string l = text.substr(pos, end - pos);
        if (std::regex_match(l, m, line)) {
            Asn1 a;
            a.offset = std::stoul(m[1]);
            a.depth = std::stoul(m[2]);
            a.header = std::stoul(m[3]);
            a.length = std::stoul(m[4]);
            a.constructed = m[5] == "cons";
            a.type = m[6];
            out.push_back(a);
        }
        pos = end + 1;
    }
    return out;
}

inline Bytes Slice(const Bytes& der, const Asn1& a, bool contentOnly) {
    size_t from = a.offset + (contentOnly ? a.header : 0);
    return Bytes(der.begin() + static_cast<long>(from), der.begin() + static_cast<long>(a.offset + a.header + a.length));
}

inline Bytes BlobBytes(const CRYPTOAPI_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

struct CtxFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
typedef std::unique_ptr<const CERT_CONTEXT, CtxFree> Ctx;

struct StoreClose {
    void operator()(void* s) const { CertCloseStore(s, 0); }
};
typedef std::unique_ptr<void, StoreClose> StoreH;

inline Ctx Create(const Bytes& der) {
    return Ctx(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size())));
}

inline StoreH OpenSystem(const char* name, DWORD flags = 0) {
    return StoreH(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                CERT_SYSTEM_STORE_CURRENT_USER | flags, name));
}

inline StoreH OpenMemory() {
    return StoreH(CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr));
}

// The encodings of every certificate of a store, in enumeration order.
inline std::vector<Bytes> Contents(HCERTSTORE store) {
    std::vector<Bytes> out;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    return out;
}

inline FILETIME FileTimeOf(int64_t unixSeconds) {
    uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

inline int64_t UnixOf(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// "2026-12-14 08:57:34Z" as seconds since 1970 (UTC).
inline int64_t ParseIsoZ(const std::string& text) {
    struct tm tm {};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace certkit
