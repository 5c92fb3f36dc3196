// Helpers of the certificate-field tests: hex notation, a temporary folder, and the openssl
// command as the independent peer (certificates from `req -utf8 -subj`, values from
// `asn1parse -genconf`, structure checks with `asn1parse`).
#pragma once

#include <asnt/identobj.h>
#include <asnt/sequence.h>
#include <win32/codepage.h>
#include <zurkit/errors.h>

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace velloc_test {

typedef std::vector<BYTE> Bytes;

// "30 03 02 01 05" (blanks optional) -> bytes.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<BYTE>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

inline IdentObj Obj(const Bytes& b) { return IdentObj(b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size())); }
inline IdentObj HexObj(const std::string& text) { return Obj(Hex(text)); }

inline std::string ToHex(const BYTE* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const IdentObj& o) { return ToHex(o.pbData, o.cbData); }
inline Bytes ToBytes(const IdentObj& o) { return Bytes(o.pbData, o.pbData + o.cbData); }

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

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ostrel-velloc-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made != nullptr)
            path_ = made;
    }
    ~TempDir() {
        if (!path_.empty())
            nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline void WriteFile(const std::string& path, const Bytes& data) {
    WriteFile(path, std::string(data.begin(), data.end()));
}
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell argument in single quotes.
inline std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a command; returns its exit status. Its standard error is dropped.
inline int Shell(const std::string& command) {
    const int rc = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The command's standard output.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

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
                         Quoted(subj) + " " + extra + " -days 1 -outform DER -out " + crt);
    EXPECT_EQ(0, rc) << subj;
    const Bytes cert = ReadFile(crt);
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
    WriteFile(in, conf);
    EXPECT_EQ(0, Shell("openssl asn1parse -genconf " + in + " -out " + out + " -noout"));
    return Obj(ReadFile(out));
}

// `openssl asn1parse` of DER; empty when openssl refuses it.
inline std::string Asn1Parse(const TempDir& dir, const IdentObj& der, const std::string& options = "") {
    const std::string path = dir.File("parse.der");
    WriteFile(path, ToBytes(der));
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
