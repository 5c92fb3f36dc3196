// Helpers of the CMS library's tests beyond the shared kit: fixture paths, IdentObj values,
// small DER pieces, and what the openssl peer is asked about CMS files.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <string>

namespace tarnictest {

using ostreltest::Bytes;
using ostreltest::BytesOf;
using ostreltest::Cat;
using ostreltest::Hex;
using ostreltest::Openssl;
using ostreltest::ReadAll;
using ostreltest::Shell;
using ostreltest::TextOf;
using ostreltest::Tlv;
using ostreltest::WriteAll;

// ---- files and folders -------------------------------------------------------------------------

// A file of tests/fixtures, beside the folder of this header.
inline std::string Fixture(const std::string& name) {
    const std::string self = ostreltest::SourceFile(__FILE__);
    const std::string support = self.substr(0, self.rfind('/'));
    return support.substr(0, support.rfind('/')) + "/fixtures/" + name;
}

// A folder that the test creates and removes with everything in it (files a test made
// unreadable too: removing them needs only the folder's permissions).
class TempDir : public ostreltest::TempDir {
public:
    TempDir() : ostreltest::TempDir("tarnic-test") {}
};

// ---- bytes and DER pieces ----------------------------------------------------------------------

inline IdentObj ToIdent(const Bytes& bytes) {
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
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
