// The toolkit against an implementation nobody here wrote: the openssl command (with the GOST
// engine) writes single values, DER certificates and SignedData, and BER with indefinite
// lengths and segmented OCTET STRINGs; what the toolkit reads and writes back must agree with
// it byte for byte or, for BER, be DER that openssl reads as the same structure.
#include <asnt/asnt.h>

#include "test_support.h"

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>

using namespace asnt_test;

namespace {

// The fixture folder with keys, certificates and content, made once for all tests.
struct Peer {
    // Folder in which File places every fixture and output file of the suite.
    TempDir dir;
    std::string log;
    std::string data;     // 10000 bytes of content
    std::string rsaKey, rsaCert, gostKey, gostCert;
    // True only if openssl was found and all four key and certificate commands succeeded;
    // otherwise SetUp fails every test.
    bool ready = false;
};

// Created in SetUpTestSuite and deleted in TearDownTestSuite; Fill, File and the other helpers
// dereference it, so they work only between those two calls.
Peer* g_peer = nullptr;

// Single quotes make the shell pass a path with spaces as one argument.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

class OpenSslTest : public ::testing::Test {
public:
    // Runs once before the suite. Each content byte is i*7 + i/251 truncated to a byte; for
    // example, byte 300 is 2101 mod 256, which is 53.
    static void SetUpTestSuite() {
        g_peer = new Peer;
        Peer& p = *g_peer;
        p.log = p.dir.File("openssl.log");
        p.data = p.dir.File("data.bin");
        Bytes content(10000);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<BYTE>(i * 7 + i / 251);
        WriteAll(p.data, content);
        p.rsaKey = p.dir.File("rsa.key");
        p.rsaCert = p.dir.File("rsa.pem");
        p.gostKey = p.dir.File("gost.key");
        p.gostCert = p.dir.File("gost.pem");
        // The && chain stops at the first failing command, so a missing openssl or GOST engine
        // leaves ready false and skips the remaining commands. Every command's output goes to the
        // log.
        p.ready =
            !OpenSsl().empty() &&
            RunOpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                           Quote(p.rsaKey), p.log) &&
            RunOpenSsl("req -new -x509 -key " + Quote(p.rsaKey) +
                           " -sha256 -days 30 -subj /CN=Rsa/O=Test -out " + Quote(p.rsaCert),
                       p.log) &&
            RunOpenSsl("genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A -out " +
                           Quote(p.gostKey), p.log) &&
            RunOpenSsl("req -engine gost -new -x509 -key " + Quote(p.gostKey) +
                           " -md_gost94 -days 30 -subj /CN=Signer/O=Test -out " +
                           Quote(p.gostCert), p.log);
    }
    static void TearDownTestSuite() {
        delete g_peer;
        g_peer = nullptr;
    }

protected:
    // Fails each test at once when openssl or the fixtures are missing, showing the whole log,
    // instead of running against absent files.
    void SetUp() override {
        ASSERT_FALSE(OpenSsl().empty()) << "the openssl command is not on PATH";
        ASSERT_TRUE(g_peer->ready) << "openssl could not make the fixtures; see "
                                   << Capture("cat " + Quote(g_peer->log));
    }
    static Peer& P() { return *g_peer; }
    static std::string File(const std::string& name) { return g_peer->dir.File(name); }
    static bool Run(const std::string& args) { return RunOpenSsl(args, g_peer->log); }
    // The last 20 lines of the log, appended to failed openssl assertions.
    static std::string Log() { return Capture("tail -20 " + Quote(g_peer->log)); }
};

// ---------------------------------------------------------------------------------------------
// Single values

enum class Natural { Hex, Text, Time };

// One value written by openssl's -genstr and its expected decoding, compared as hex bytes, as
// text, or, for times, as the 64-bit count in time.
struct SingleCase {
    const char* genstr;
    Natural form;
    const char* expected;   // hex or text
    uint64_t time;
    const char* rewritten;  // the genstr whose DER our encoding must equal; null: genstr
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.genstr; }

class SingleValueTest : public OpenSslTest, public ::testing::WithParamInterface<SingleCase> {};

// openssl writes the value's DER and the toolkit reads its type and value, which is compared in
// its natural form. The value is then written back and must equal openssl's DER.
TEST_P(SingleValueTest, ReadsWhatOpensslWritesAndWritesTheSame) {
    const SingleCase& c = GetParam();
    const std::string der = File("value.der");
    ASSERT_TRUE(Run("asn1parse -genstr \"" + std::string(c.genstr) + "\" -noout -out " +
                    Quote(der)))
        << Log();
    const Bytes theirs = ReadAll(der);

    ASNT_ASN_STRUCT_INFO info;
    ASSERT_EQ(ASNTGetStructInfo(&info, theirs.data(), static_cast<DWORD>(theirs.size())), 0);
    int err = -1;
    const IdentObj value =
        ASNTGetValue(info, theirs.data(), static_cast<DWORD>(theirs.size()), &err);
    ASSERT_EQ(err, 0);
    switch (c.form) {
    case Natural::Hex:
        EXPECT_EQ(HexOf(value), HexOf(Hex(c.expected)));
        break;
    case Natural::Text:
        EXPECT_EQ(TextOf(value), c.expected);
        break;
    case Natural::Time:
        EXPECT_EQ(FileTime64(value), c.time);
        break;
    }

    // Where the toolkit drops part of the input, such as a zone offset or fractions of a second,
    // the expected bytes come from the rewritten genstr. For example, 0001011200+0300 must come
    // back as 000101090000Z.
    Bytes expected = theirs;
    if (c.rewritten) {
        ASSERT_TRUE(Run("asn1parse -genstr \"" + std::string(c.rewritten) + "\" -noout -out " +
                        Quote(der)))
            << Log();
        expected = ReadAll(der);
    }
    const IdentObj ours = ASNTPutValue(info, value.pbData, value.cbData);
    EXPECT_EQ(HexOf(ours), HexOf(expected));
}

// Integers come out least significant byte first: 128 gives 80 00, -129 gives 7F FF, and the
// 11-byte value is reversed. BOOLEAN decodes to four bytes, and BIT STRING keeps its unused-bits
// octet in front. A two-digit UTCTime year of 49 means 2049 and 50 means 1950.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleValueTest,
    ::testing::Values(
        SingleCase{"OID:1.2.643.2.2.9", Natural::Text, "1.2.643.2.2.9", 0, nullptr},
        SingleCase{"OID:1.2.840.113549.1.7.2", Natural::Text, "1.2.840.113549.1.7.2", 0, nullptr},
        SingleCase{"OID:2.999", Natural::Text, "2.999", 0, nullptr},
        SingleCase{"OID:2.5.29.16", Natural::Text, "2.5.29.16", 0, nullptr},
        SingleCase{"OID:2.25.329800735698586629295641978511506172918", Natural::Text,
                   "2.25.329800735698586629295641978511506172918", 0, nullptr},
        SingleCase{"INTEGER:0", Natural::Hex, "00", 0, nullptr},
        SingleCase{"INTEGER:127", Natural::Hex, "7F", 0, nullptr},
        SingleCase{"INTEGER:128", Natural::Hex, "80 00", 0, nullptr},
        SingleCase{"INTEGER:-129", Natural::Hex, "7F FF", 0, nullptr},
        SingleCase{"INTEGER:-128", Natural::Hex, "80", 0, nullptr},
        SingleCase{"INTEGER:0x0102030405060708090A0B", Natural::Hex,
                   "0B 0A 09 08 07 06 05 04 03 02 01", 0, nullptr},
        SingleCase{"ENUMERATED:5", Natural::Hex, "05", 0, nullptr},
        SingleCase{"BOOLEAN:TRUE", Natural::Hex, "01 00 00 00", 0, nullptr},
        SingleCase{"BOOLEAN:FALSE", Natural::Hex, "00 00 00 00", 0, nullptr},
        SingleCase{"NULL", Natural::Hex, "", 0, nullptr},
        SingleCase{"FORMAT:HEX,OCTETSTRING:00FF10", Natural::Hex, "00 FF 10", 0, nullptr},
        SingleCase{"FORMAT:HEX,BITSTRING:A0", Natural::Hex, "00 A0", 0, nullptr},
        SingleCase{"UTF8String:abc", Natural::Hex, "61 62 63", 0, nullptr},
        SingleCase{"UTCTIME:491231235959Z", Natural::Time, nullptr, Utc(2049, 12, 31, 23, 59, 59),
                   nullptr},
        SingleCase{"UTCTIME:500101000000Z", Natural::Time, nullptr, Utc(1950, 1, 1, 0, 0, 0),
                   nullptr},
        SingleCase{"UTCTIME:0001011200+0300", Natural::Time, nullptr, Utc(2000, 1, 1, 9, 0, 0),
                   "UTCTIME:000101090000Z"},
        SingleCase{"GENTIME:20240229103000.5Z", Natural::Time, nullptr,
                   Utc(2024, 2, 29, 10, 30, 0, 500), "GENTIME:20240229103000Z"},
        SingleCase{"GENTIME:20231231235959.999Z", Natural::Time, nullptr,
                   Utc(2023, 12, 31, 23, 59, 59, 999), "GENTIME:20231231235959Z"},
        SingleCase{"GENTIME:20500101000000Z", Natural::Time, nullptr, Utc(2050, 1, 1, 0, 0, 0),
                   nullptr}));

// 2050 lies outside the 1950–2049 range of two-digit UTCTime years, so asking for a UTC time must
// still give openssl's GeneralizedTime encoding of that instant.
TEST_F(OpenSslTest, LateUtcTimeIsWrittenAsOpensslWritesTheGeneralizedTime) {
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = ASNT_TAG_UTC_TIME;
    const IdentObj value = FileTimeObj(Utc(2050, 1, 1, 0, 0, 0));
    const std::string der = File("late.der");
    ASSERT_TRUE(Run("asn1parse -genstr GENTIME:20500101000000Z -noout -out " + Quote(der)));
    EXPECT_EQ(HexOf(ASNTPutValue(info, value.pbData, value.cbData)), HexOf(ReadAll(der)));
}

// ---------------------------------------------------------------------------------------------
// Whole structures

struct StructureCase {
    const char* name;
    // openssl arguments; {data}, {rsaKey}, {rsaCert}, {gostKey}, {gostCert} and {out} are
    // filled in.
    const char* command;
    // Set where openssl writes indefinite lengths, which the toolkit is expected to turn into
    // definite ones.
    bool ber;           // written with indefinite lengths
    const char* check;  // openssl arguments that read our DER ({in}, {out}); null: none
    // When true, the file the check writes must equal the original content byte for byte.
    bool checkGivesContent;
};

void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name; }

namespace {

// Replaces each occurrence of every placeholder with its quoted path; an empty in or out becomes
// ''.
std::string Fill(std::string text, const std::string& in, const std::string& out) {
    const std::pair<const char*, std::string> vars[] = {
        {"{data}", Quote(g_peer->data)},       {"{rsaKey}", Quote(g_peer->rsaKey)},
        {"{rsaCert}", Quote(g_peer->rsaCert)}, {"{gostKey}", Quote(g_peer->gostKey)},
        {"{gostCert}", Quote(g_peer->gostCert)}, {"{in}", Quote(in)}, {"{out}", Quote(out)}};
    for (const auto& v : vars) {
        for (size_t pos; (pos = text.find(v.first)) != std::string::npos;)
            text.replace(pos, std::strlen(v.first), v.second);
    }
    return text;
}

}  // namespace

class StructureTest : public OpenSslTest, public ::testing::WithParamInterface<StructureCase> {};

// openssl writes the structure, and the toolkit reads it whole as one tree and writes it back to a
// file named after the case.
TEST_P(StructureTest, TreeReadAndWrittenBack) {
    const StructureCase& c = GetParam();
    const std::string theirs = File(std::string(c.name) + ".their");
    ASSERT_TRUE(Run(Fill(c.command, "", theirs))) << Log();
    const Bytes input = ReadAll(theirs);
    ASSERT_GT(input.size(), 100u);

    // In memory: the whole input is one element.
    CASNTUnit tree;
    int err = -1;
    // Read must consume exactly the whole input, so the outer element spans the file.
    ASSERT_EQ(tree.Read(input.data(), static_cast<DWORD>(input.size()), &err), input.size());
    ASSERT_EQ(err, 0);
    const IdentObj written = tree.Write(&err);
    ASSERT_EQ(err, 0);
    const std::string ours = File(std::string(c.name) + ".ours");
    WriteAll(ours, BytesOf(written));

    if (!c.ber) {
        // DER in, the same DER out.
        EXPECT_EQ(HexOf(written), HexOf(input));
    } else {
        // BER input must change, because the written form may hold only definite lengths.
        EXPECT_NE(HexOf(written), HexOf(input));
        // No indefinite length is left, and openssl reads the same structure from both.
        const std::string parsed = Capture(OpenSsl() + " asn1parse -inform DER -in " +
                                           Quote(ours) + " 2>&1");
        EXPECT_EQ(parsed.find("l=inf"), std::string::npos);
        EXPECT_EQ(parsed.find("error"), std::string::npos) << parsed;
        // openssl re-emits both files as DER with cms -cmsout, so its own normal form of each is
        // compared rather than the raw bytes.
        const std::string n1 = File("norm1.der"), n2 = File("norm2.der");
        ASSERT_TRUE(Run("cms -cmsout -inform DER -outform DER -in " + Quote(theirs) + " -out " +
                        Quote(n1)))
            << Log();
        ASSERT_TRUE(Run("cms -cmsout -inform DER -outform DER -in " + Quote(ours) + " -out " +
                        Quote(n2)))
            << Log();
        EXPECT_EQ(ReadAll(n1), ReadAll(n2));
    }
    if (c.check) {
        const std::string content = File("content.bin");
        // Removed first so that a file left by an earlier case cannot pass the content comparison.
        std::remove(content.c_str());
        ASSERT_TRUE(Run(Fill(c.check, ours, content))) << Log();
        if (c.checkGivesContent) {
            EXPECT_EQ(ReadAll(content), ReadAll(P().data));
        }
    }

    // The split of the outer element agrees with the tree.
    std::list<IdentObj> items;
    // The outer element is split into its direct children, and their count must equal the tree's.
    EXPECT_EQ(ASNTGetSequence(&items, input.data(), static_cast<DWORD>(input.size()), &err),
              input.size());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(items.size(), tree.GetCount());

    // From the file: the record is the input, the split the same.
    CZURFile file(theirs.c_str(), "rb", false);
    ASSERT_TRUE(file.IsOpen());
    CASNTBaseRecord record;
    // Reading from the file at offset 0 must consume the same length and give back the input bytes
    // unchanged.
    EXPECT_EQ(record.Read(file, 0, &err), input.size());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexOf(record.GetEncoded(nullptr)), HexOf(input));
    // The record read moved the file position, so it is reset before the split reads from the
    // start.
    file.Seek(0, SEEK_SET);
    std::list<IdentObj> fromFile;
    EXPECT_EQ(ASNTGetSequence(&fromFile, file, &err), input.size());
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(fromFile == items);
}

// The three -stream signing and data cases write indefinite lengths and are marked BER.
// gost_enveloped_stream has no check, so only the re-parse and the normal-form comparison apply to
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StructureTest,
    ::testing::Values(
        StructureCase{"gost_certificate",
                      "x509 -in {gostCert} -outform DER -out {out}", false,
                      "x509 -inform DER -in {in} -noout -text -out {out}", false},
        StructureCase{"gost_attached",
                      "cms -engine gost -sign -binary -nodetach -in {data} -signer {gostCert} "
                      "-inkey {gostKey} -md md_gost94 -outform DER -out {out}",
                      false,
                      "cms -engine gost -verify -noverify -binary -inform DER -in {in} -out {out}",
                      true},
        StructureCase{"gost_stream",
                      "cms -engine gost -sign -stream -binary -nodetach -in {data} -signer "
                      "{gostCert} -inkey {gostKey} -md md_gost94 -outform DER -out {out}",
                      true,
                      "cms -engine gost -verify -noverify -binary -inform DER -in {in} -out {out}",
                      true},
        StructureCase{"rsa_stream",
                      "cms -sign -stream -binary -nodetach -in {data} -signer {rsaCert} "
                      "-inkey {rsaKey} -outform DER -out {out}",
                      true, "cms -verify -noverify -binary -inform DER -in {in} -out {out}", true},
        StructureCase{"data_stream",
                      "cms -data_create -stream -binary -in {data} -outform DER -out {out}", true,
                      "cms -data_out -inform DER -in {in} -out {out}", true},
        StructureCase{"gost_enveloped_stream",
                      "cms -engine gost -encrypt -stream -binary -gost89 -in {data} -outform DER "
                      "-out {out} {gostCert}",
                      true, nullptr, false},
        StructureCase{"rsa_enveloped",
                      "cms -encrypt -binary -aes256 -in {data} -outform DER -out {out} {rsaCert}",
                      false,
                      "cms -decrypt -binary -inform DER -in {in} -recip {rsaCert} -inkey {rsaKey} "
                      "-out {out}",
                      true}));
