// Helpers shared by the CMS library's tests: fixture paths, temporary folders, whole files,
// bytes and small DER pieces, and the openssl command with the GOST engine as the independent
// peer.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tarnictest {

typedef std::vector<BYTE> Bytes;

// ---- files and folders -------------------------------------------------------------------------

// A file of tests/fixtures, beside the folder of this header.
inline std::string Fixture(const std::string& name) {
    const std::string support = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
    return support.substr(0, support.rfind('/')) + "/fixtures/" + name;
}

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// A folder that the test creates and removes with everything in it (files a test made
// unreadable too: removing them needs only the folder's permissions).
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/tarnic-test-XXXXXX";
        const char* made = ::mkdtemp(name);
        EXPECT_NE(made, nullptr);
        if (made != nullptr) m_path = made;
    }
    ~TempDir() {
        if (!m_path.empty()) ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// ---- bytes and DER pieces ----------------------------------------------------------------------

// "30 03 02 01 05" -> bytes.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<BYTE>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline Bytes ToBytes(const IdentObj& obj) {
    return obj.cbData == 0 ? Bytes() : Bytes(obj.pbData, obj.pbData + obj.cbData);
}

inline IdentObj ToIdent(const Bytes& bytes) {
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}

inline std::string Text(const IdentObj& obj) {
    return std::string(reinterpret_cast<const char*>(obj.pbData), obj.cbData);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One element with a definite length in its shortest form.
inline Bytes Tlv(BYTE id, const Bytes& content) {
    Bytes out{id};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else {
        Bytes length;
        for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<BYTE>(v));
        out.push_back(static_cast<BYTE>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// One element of indefinite length: header, content, end-of-contents octets.
inline Bytes Indef(BYTE id, const Bytes& content) { return Cat({{id, 0x80}, content, {0x00, 0x00}}); }

// The content types as complete OBJECT IDENTIFIER elements.
const Bytes kOidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kOidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kOidEnvelopedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};

// Codes the readers report for malformed input, written out here rather than taken from the
// library's headers.
const DWORD kCorrupt = 0x80093103u;  // the encoding is corrupt
const DWORD kBadTag = 0x8009310Bu;   // an element has an unexpected tag

// ---- commands and the peer ---------------------------------------------------------------------

// Runs a command through the shell; its exit status (-1 when it did not exit). Its output and
// error output go to `output` when given and are dropped otherwise.
inline int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peer: openssl with the GOST engine.
inline int Openssl(const std::string& args, std::string* output = nullptr) {
    return Shell("openssl " + args + " -engine gost", output);
}

// The DER that `openssl cms -cmsout` writes back for a DER CMS file.
inline Bytes PeerRewrite(const TempDir& dir, const std::string& path) {
    const std::string out = dir.File("peer-rewrite.der");
    std::string log;
    EXPECT_EQ(0, Openssl("cms -cmsout -inform DER -outform DER -in '" + path + "' -out '" + out + "'", &log))
        << log;
    return ReadAll(out);
}

// Verifies a SignedData file (signature only, no certificate chain); the content it signed
// goes to `contentOut`. `detachedContent` names the content of a detached signature.
inline bool PeerVerifies(const std::string& path, const std::string& contentOut,
                         const std::string& detachedContent = std::string(), std::string* log = nullptr) {
    std::string args = "cms -verify -binary -noverify -inform DER -in '" + path + "' -out '" + contentOut + "'";
    if (!detachedContent.empty()) args += " -content '" + detachedContent + "'";
    return Openssl(args, log) == 0;
}

// The peer decrypts the EnvelopedData file with the key of the fixture recipient (env_NAME.crt
// and .key) into the plaintext of the fixtures, env_plain.bin.
inline bool PeerDecrypts(const std::string& path, const std::string& recipient, const TempDir& dir) {
    const std::string out = dir.File("peer.plain");
    return Openssl("cms -decrypt -binary -inform DER -in '" + path + "' -recip '" + Fixture(recipient + ".crt") +
                   "' -inkey '" + Fixture(recipient + ".key") + "' -debug_decrypt -out '" + out + "'") == 0 &&
           ReadAll(out) == ReadAll(Fixture("env_plain.bin"));
}

}  // namespace tarnictest
