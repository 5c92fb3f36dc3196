// Recognition of a file's CMS kind: files made by the openssl command (and their Base64 forms
// made by the base64 command), hand-built structures for the decisions inside a SignedData,
// and files that are no CMS at all.
#include <tarnic/filetype.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarnictest;
using tarnic::CmsFileType;

const Bytes kDigestAlgs = Tlv(0x31, Tlv(0x30, Cat({{0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x09}, {0x05, 0x00}})));
const Bytes kSignerInfos = Tlv(0x31, Bytes(40, 0x00));

Bytes SignedData(const Bytes& encap, const Bytes& digestAlgs = kDigestAlgs, const Bytes& version = {0x02, 0x01, 0x01}) {
    return Tlv(0x30, Cat({kOidSignedData, Tlv(0xA0, Tlv(0x30, Cat({version, digestAlgs, encap, kSignerInfos})))}));
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

Bytes OctetString(size_t n) { return Tlv(0x04, Bytes(n, 'x')); }

// The file's kind by its path, and by its first bytes as a caller that read them gives them:
// both must be the kind.
void ExpectKind(const std::string& path, CmsFileType kind) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tarnic::GetFileTypeByContent(path.c_str()), kind);
    std::ifstream in(path, std::ios::binary);
    Bytes head(tarnic::kFileHeadSize);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    EXPECT_EQ(tarnic::GetFileTypeByHead(head.data(), static_cast<DWORD>(head.size())), kind);
}

// A streamed attached signature whose first 255 bytes end inside the header of a content
// segment: the window cuts the encapsulated content's nested elements.
Bytes WindowCutsSegmentHeader() {
    const Bytes head = Cat({{0x30, 0x80}, kOidSignedData, {0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01}, kDigestAlgs,
                            {0x30, 0x80}, kOidData, {0xA0, 0x80, 0x24, 0x80}});
    // First segment: 04 81 n <n bytes>; the second segment's header 04 82 10 00 starts at 253.
    const size_t firstContent = 253 - head.size() - 3;
    Bytes out = Cat({head, {0x04, 0x81, static_cast<unsigned char>(firstContent)}, Bytes(firstContent, 'y')});
    EXPECT_EQ(out.size(), 253u);
    out = Cat({out, {0x04, 0x82, 0x10, 0x00}, Bytes(4096, 'z'), {0, 0, 0, 0, 0, 0}});
    return Cat({out, kSignerInfos, {0, 0, 0, 0, 0, 0}});
}

// ---- structures built by hand ----------------------------------------------------------------

struct BuiltCase {
    const char* name;
    Bytes der;
    CmsFileType kind;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const BuiltCase& c, std::ostream* out) { *out << c.name; }

class KindBuilt : public ::testing::TestWithParam<BuiltCase> {
protected:
    TempDir dir;
};

// The DER file and its one-line and wrapped Base64 forms give the same kind.
TEST_P(KindBuilt, DerAndBase64GiveTheKind) {
    const BuiltCase& c = GetParam();
    const std::string der = dir.File("x.der"), line = dir.File("x.b64"), wrapped = dir.File("x.w64");
    WriteAll(der, c.der);
    ASSERT_EQ(Shell("base64 -w0 '" + der + "' > '" + line + "' && base64 -w64 '" + der + "' > '" + wrapped + "'"), 0);
    ExpectKind(der, c.kind);
    ExpectKind(line, c.kind);
    ExpectKind(wrapped, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KindBuilt,
    ::testing::Values(
        BuiltCase{"OnlyContentType", SignedData(Tlv(0x30, kOidData)), tarnic::CmsSignedDetached},
        BuiltCase{"EmptyContent", SignedData(Tlv(0x30, Cat({kOidData, {0xA0, 0x00}}))), tarnic::CmsSignedDetached},
        BuiltCase{"Content", SignedData(Tlv(0x30, Cat({kOidData, Tlv(0xA0, OctetString(5))}))),
                  tarnic::CmsSignedAttached},
        BuiltCase{"IndefiniteContent", SignedData(Tlv(0x30, Cat({kOidData, Indef(0xA0, OctetString(5))}))),
                  tarnic::CmsSignedAttached},
        BuiltCase{"IndefiniteEncapWithoutContent", SignedData(Indef(0x30, kOidData)), tarnic::CmsSignedDetached},
        BuiltCase{"IndefiniteEncapWithContent",
                  SignedData(Indef(0x30, Cat({kOidData, Indef(0xA0, Indef(0x24, OctetString(300)))}))),
                  tarnic::CmsSignedAttached},
        BuiltCase{"WindowCutsASegmentHeader", WindowCutsSegmentHeader(), tarnic::CmsSignedAttached},
        BuiltCase{"IndefiniteDigestAlgorithms", SignedData(Tlv(0x30, kOidData), Indef(0x31, Bytes())),
                  tarnic::CmsUnknown},
        BuiltCase{"UniversalElementAfterContentType", SignedData(Tlv(0x30, Cat({kOidData, OctetString(5)}))),
                  tarnic::CmsUnknown},
        BuiltCase{"LongVersion", SignedData(Tlv(0x30, kOidData), kDigestAlgs, {0x02, 0x05, 1, 0, 0, 0, 1}),
                  tarnic::CmsUnknown},
        BuiltCase{"DataContentInfo", Tlv(0x30, Cat({kOidData, Tlv(0xA0, OctetString(20))})), tarnic::CmsUnknown},
        BuiltCase{"EnvelopedStart", Tlv(0x30, Cat({kOidEnvelopedData, Tlv(0xA0, Bytes(30, 0))})),
                  tarnic::CmsEnveloped},
        // The window ends right after the version: nothing is left to decide on.
        BuiltCase{"CutAfterVersion", Prefix(SignedData(Tlv(0x30, kOidData)), 22), tarnic::CmsUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files made by the peer ------------------------------------------------------------------

struct FixtureCase {
    const char* file;
    CmsFileType kind;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

class KindFixture : public ::testing::TestWithParam<FixtureCase> {
protected:
    TempDir dir;
};

TEST_P(KindFixture, FileAndItsBase64FormsGiveTheKind) {
    const FixtureCase& c = GetParam();
    const std::string src = Fixture(c.file), line = dir.File("x.b64"), wrapped = dir.File("x.w64"),
                      crlf = dir.File("x.crlf");
    ExpectKind(src, c.kind);
    ASSERT_EQ(Shell("base64 -w0 '" + src + "' > '" + line + "' && base64 -w76 '" + src + "' > '" + wrapped +
                    "' && sed 's/$/\\r/' '" + wrapped + "' > '" + crlf + "'"),
              0);
    for (const std::string& f : {line, wrapped, crlf}) {
        SCOPED_TRACE(f);
        ExpectKind(f, c.kind);
        EXPECT_TRUE(tarnic::IsAsn1Base64(f.c_str()));
        EXPECT_FALSE(tarnic::IsAsn1Binary(f.c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KindFixture,
                         ::testing::Values(FixtureCase{"kind_attached.der", tarnic::CmsSignedAttached},
                                           FixtureCase{"kind_detached.der", tarnic::CmsSignedDetached},
                                           FixtureCase{"kind_attached_stream.ber", tarnic::CmsSignedAttached},
                                           FixtureCase{"kind_attached_big_stream.ber", tarnic::CmsSignedAttached},
                                           FixtureCase{"env_gost_one.der", tarnic::CmsEnveloped},
                                           FixtureCase{"env_gost_three.der", tarnic::CmsEnveloped},
                                           FixtureCase{"env_gost_keyid.der", tarnic::CmsEnveloped},
                                           FixtureCase{"env_gost_stream.ber", tarnic::CmsEnveloped},
                                           FixtureCase{"env_rsa_aes256.der", tarnic::CmsEnveloped}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

TEST(KindFixtureFile, ArmouredSignature) {
    const std::string pem = Fixture("kind_attached.pem");
    ExpectKind(pem, tarnic::CmsSignedAttached);
    EXPECT_TRUE(tarnic::IsAsn1Base64(pem.c_str()));
}

TEST(KindFixtureFile, DerFixturesAreBinary) {
    for (const char* f : {"kind_attached.der", "kind_detached.der", "env_gost_one.der", "env_gost_stream.ber"}) {
        const std::string path = Fixture(f);
        EXPECT_TRUE(tarnic::IsAsn1Binary(path.c_str())) << f;
        EXPECT_FALSE(tarnic::IsAsn1Base64(path.c_str())) << f;
    }
}

// ---- files that are no CMS -------------------------------------------------------------------

class KindNotCms : public ::testing::Test {
protected:
    void ExpectNothing(const std::string& path) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tarnic::GetFileTypeByContent(path.c_str()), tarnic::CmsUnknown);
        EXPECT_FALSE(tarnic::IsAsn1Binary(path.c_str()));
        EXPECT_FALSE(tarnic::IsAsn1Base64(path.c_str()));
    }
    TempDir dir;
};

TEST_F(KindNotCms, OrdinaryFiles) {
    const Bytes attached = ReadAll(Fixture("kind_attached.der"));
    ASSERT_GT(attached.size(), 100u);
    struct {
        const char* name;
        Bytes data;
        bool binary;  // starts with a SEQUENCE whose first element is complete
    } files[] = {
        {"empty", {}, false},
        {"text", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, false},
        {"garbage", Bytes{0xFF, 0x00, 0x13, 0x37, 0x80, 0x80, 0x80, 0x01, 0x02, 0x03}, false},
        {"zeros", Bytes(4096, 0), false},
        {"cut_in_oid", Prefix(attached, 10), false},
        {"cut_after_version", Prefix(attached, 26), true},
        // A cut object identifier is not completed by zeros past the end of the file.
        {"header_and_half_oid", Bytes{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48}, false},
        // Base64 text whose character count is not a multiple of four.
        {"short_base64", Bytes{'M', 'I', 'I', 'B', 'A', 'w', 'Y'}, false},
        {"base64_of_text", Bytes{'S', 'G', 'V', 's', 'b', 'G', '8', '='}, false},
    };
    for (const auto& f : files) {
        const std::string path = dir.File(f.name);
        SCOPED_TRACE(path);
        WriteAll(path, f.data);
        ExpectKind(path, tarnic::CmsUnknown);
        EXPECT_EQ(tarnic::IsAsn1Binary(path.c_str()), f.binary);
        EXPECT_FALSE(tarnic::IsAsn1Base64(path.c_str()));
    }
    ExpectKind(Fixture("kind_cert.der"), tarnic::CmsUnknown);
}

// A Base64 text of fewer than 340 characters whose count is not a multiple of four.
TEST_F(KindNotCms, Base64CountNotMultipleOfFour) {
    const Bytes der = SignedData(Tlv(0x30, kOidData));
    const std::string src = dir.File("d.der"), b64 = dir.File("d.b64");
    WriteAll(src, der);
    ASSERT_EQ(Shell("base64 -w0 '" + src + "' | head -c -1 > '" + b64 + "'"), 0);
    ASSERT_LT(ReadAll(b64).size(), 340u);
    ExpectNothing(b64);
    ExpectKind(b64, tarnic::CmsUnknown);
}

TEST_F(KindNotCms, PathsThatAreNoReadableFile) {
    ExpectNothing(dir.File("missing"));
    ExpectNothing(dir.Path());
    EXPECT_EQ(tarnic::GetFileTypeByContent(nullptr), tarnic::CmsUnknown);
    EXPECT_EQ(tarnic::GetFileTypeByHead(nullptr, 10), tarnic::CmsUnknown);
    EXPECT_FALSE(tarnic::IsAsn1Binary(nullptr));
    EXPECT_FALSE(tarnic::IsAsn1Base64(nullptr));

    // A pipe without a writer would block whoever opens it.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectNothing(fifo);

    if (geteuid() != 0) {
        const std::string locked = dir.File("locked.der");
        WriteAll(locked, ReadAll(Fixture("kind_attached.der")));
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        ExpectNothing(locked);
    }
}

// Only the first bytes are read: a huge sparse file that starts like an encrypted file is
// recognised at once.
TEST_F(KindNotCms, HugeFileIsRecognisedFromItsStart) {
    const std::string path = dir.File("huge.der");
    WriteAll(path, ReadAll(Fixture("env_gost_one.der")));
    ASSERT_EQ(truncate(path.c_str(), 64LL << 30), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ExpectKind(path, tarnic::CmsEnveloped);
    EXPECT_TRUE(tarnic::IsAsn1Binary(path.c_str()));
    EXPECT_FALSE(tarnic::IsAsn1Base64(path.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
