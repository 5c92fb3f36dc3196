// Helpers of the certificate-field tests beyond the shared kit: IdentObj values, wide text,
// and the openssl command as the independent peer (certificates from `req -utf8 -subj`,
// values from `asn1parse -genconf`, structure checks with `asn1parse`).
#pragma once

#include <asnt/identobj.h>
#include <asnt/sequence.h>
#include <win32/codepage.h>
#include <zurkit/errors.h>

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace velloc_test {

using ostreltest::Bytes;
using ostreltest::BytesOf;
using ostreltest::Capture;
using ostreltest::Hex;
using ostreltest::HexOf;
using ostreltest::Quote;
using ostreltest::ReadAll;
using ostreltest::Shell;
using ostreltest::WriteAll;
using ostreltest::WriteText;

inline IdentObj Obj(const Bytes& b) { return IdentObj(b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size())); }
inline IdentObj HexObj(const std::string& text) { return Obj(Hex(text)); }

// Wide text as UTF-8, for readable failure messages and shell arguments.
inline std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

inline std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// A temporary folder, removed with everything in it.
class TempDir : public ostreltest::TempDir {
public:
    TempDir() : ostreltest::TempDir("ostrel-velloc") {}
};

// The elements of a constructed element.
inline std::vector<IdentObj> Elements(const IdentObj& der) {
    std::list<IdentObj> list;
    int err = 0;
    ASNTGetSequence(&list, der.pbData, der.cbData, &err);
    EXPECT_EQ(0, err);
    return std::vector<IdentObj>(list.begin(), list.end());
}

// A self-signed certificate made by openssl with this subject (given to `req -utf8 -subj`);
// the DER of its subject Name.
inline IdentObj SubjectFromOpenssl(const TempDir& dir, const std::string& subj, const std::string& extra = "") {
    const std::string key = dir.File("key.pem"), crt = dir.File("crt.der");
    const int rc = Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + key + " -utf8 -subj " +
                         Quote(subj) + " " + extra + " -days 1 -outform DER -out " + crt);
    EXPECT_EQ(0, rc) << subj;
    const Bytes cert = ReadAll(crt);
    if (cert.empty())
        return IdentObj();
    const std::vector<IdentObj> outer = Elements(Obj(cert));
    const std::vector<IdentObj> tbs = Elements(outer.at(0));
    // version [0], serial, signature, issuer, validity, subject
    return tbs.at(5);
}

// The DER that `openssl asn1parse -genconf` builds from a configuration.
inline IdentObj FromGenconf(const TempDir& dir, const std::string& conf) {
    const std::string in = dir.File("gen.cnf"), out = dir.File("gen.der");
    WriteText(in, conf);
    EXPECT_EQ(0, Shell("openssl asn1parse -genconf " + in + " -out " + out + " -noout"));
    return Obj(ReadAll(out));
}

// `openssl asn1parse` of DER; empty when openssl refuses it.
inline std::string Asn1Parse(const TempDir& dir, const IdentObj& der, const std::string& options = "") {
    const std::string path = dir.File("parse.der");
    WriteAll(path, BytesOf(der));
    if (Shell("openssl asn1parse -inform DER -in " + path + " " + options + " >/dev/null") != 0)
        return std::string();
    return Capture("openssl asn1parse -inform DER -in " + path + " " + options);
}

// The status of the XZURStatus that f raises (0 when it raises nothing), with its context text.
template <class F>
int StatusOf(F f, std::string* text = nullptr) {
    try {
        f();
    } catch (const XZURStatus& e) {
        if (text != nullptr)
            *text = static_cast<const char*>(e.GetContextText());
        return e.GetStatus();
    }
    return 0;
}

}  // namespace velloc_test
