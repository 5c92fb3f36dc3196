// EnvelopedData in memory: the peer's encrypted files read and written back, objects rebuilt
// from their parts and decrypted by the peer, and the reader's refusals of malformed input.
#include <tarnic/enveloped.h>

#include <asnt/asnt.h>
#include <zurkit/errors.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tarnictest;
using tarnic::EncryptedContentInfo;
using tarnic::EnvelopedData;
using tarnic::TransRecipientInfo;

// ---- hand-built structures -------------------------------------------------------------------

// With NULL parameters: an AlgorithmIdentifier without them is written back with NULL.
const Bytes kGost89 = Tlv(0x30, {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15, 0x05, 0x00});
// An AlgorithmIdentifier holding only an object identifier, with no parameters. A recipient keeps
// its key encryption algorithm as raw DER, so after a read it is compared to this value byte for
// byte.
const Bytes kGost2001 = Tlv(0x30, {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x13});
// A Name with one relative distinguished name that holds one attribute, whose value is the
// UTF8String "CA". Recipients use it as their issuer, and the tests look for it again after a
// round trip.
const Bytes kName = Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x04, 0x03}, Tlv(0x0C, {'C', 'A'})}))));
// A complete OCTET STRING TLV. The recipient's encryptedKey field keeps the tag and length
// together with the four value octets.
const Bytes kEncryptedKey = Tlv(0x04, {1, 2, 3, 4});
// signingTime, an ordinary attribute.
const Bytes kAttribute = Tlv(0x30, Cat({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05},
                                        Tlv(0x31, Tlv(0x17, Bytes{'2', '4', '0', '1', '0', '1', '0', '0', '0', '0',
                                                                  '0', '0', 'Z'}))}));

// Builds a recipient SEQUENCE from raw DER parts, so any part can be replaced by a malformed one.
// By default it has version 0, an issuerAndSerialNumber of kName and serial 5, then the key
// algorithm and the encrypted key.
Bytes Recipient(const Bytes& version = {0x02, 0x01, 0x00},
                const Bytes& rid = Tlv(0x30, Cat({kName, {0x02, 0x01, 0x05}})),
                const Bytes& tail = Cat({kGost2001, kEncryptedKey})) {
    return Tlv(0x30, Cat({version, rid, tail}));
}

// The EncryptedContentInfo SEQUENCE: content type, kGost89, then the tail. The default tail is a
// primitive [0] holding "cipher". An empty tail leaves out the optional content, and a constructed
// [0] (0xA0) gives segmented content.
Bytes Eci(const Bytes& tail = Tlv(0x80, {'c', 'i', 'p', 'h', 'e', 'r'})) { return Tlv(0x30, Cat({kOidData, kGost89, tail})); }

// Wraps an EnvelopedData body in a ContentInfo: the type OID, then [0] EXPLICIT holding the body's
// SEQUENCE. The type can be replaced to check that other content types are refused.
Bytes Envelope(const Bytes& body, const Bytes& type = kOidEnvelopedData) {
    return Tlv(0x30, Cat({type, Tlv(0xA0, Tlv(0x30, body))}));
}

// The EnvelopedData fields without their SEQUENCE header: version, recipient SET, encrypted
// content info, and any extra elements such as the [1] unprotected attributes.
Bytes Body(const Bytes& version = {0x02, 0x01, 0x00}, const Bytes& recipients = Tlv(0x31, Recipient()),
           const Bytes& eci = Eci(), const Bytes& extra = {}) {
    return Cat({version, recipients, eci, extra});
}

// ---- the peer's files ------------------------------------------------------------------------

struct PeerCase {
    // One peer file and what a read of it must yield. version is EnvelopedData's, recipientVersion
    // must hold for every recipient, algorithm is the content cipher's OID as text, and
    // contentSize is what GetOpenTextSize reports.
    const char* file;
    const char* recipient;      // key and certificate that decrypt it
    size_t recipients;
    DWORD version;
    DWORD recipientVersion;
    const char* algorithm;
    ULONGLONG contentSize;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.file; }

// Each test gets its own TempDir for the files it hands to openssl and to the peer helpers.
class EnvPeerFile : public ::testing::TestWithParam<PeerCase> {
protected:
    TempDir dir;
};

// Read and written back byte for byte; the fields are what the peer wrote.
TEST_P(EnvPeerFile, ReadsFieldsAndWritesTheSameBytes) {
    const PeerCase& c = GetParam();
    const Bytes der = ReadAll(Fixture(c.file));
    EnvelopedData env;
    int err = 0;
    // ReadObject returns the number of octets it consumed. Equality with the file's size means the
    // whole file was parsed and nothing was left over.
    ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), &err), der.size());
    ASSERT_EQ(err, 0);
    EXPECT_EQ(env.version, c.version);
    ASSERT_EQ(env.recipientInfos.size(), c.recipients);
    for (const TransRecipientInfo& r : env.recipientInfos) EXPECT_EQ(r.version, c.recipientVersion);
    const EncryptedContentInfo& eci = env.encryptedContentInfo;
    // The content type is held as dotted text and read through its const char* conversion.
    EXPECT_STREQ(static_cast<const char*>(eci.contentType), "1.2.840.113549.1.7.1");
    EXPECT_EQ(TextOf(eci.contentEncryptionAlgorithm.ObjId), c.algorithm);
    // 0 means the content was read as one primitive OCTET STRING, with neither the Constructed nor
    // the InFile flag set.
    EXPECT_EQ(eci.flags, 0u);
    EXPECT_EQ(eci.GetOpenTextSize(), c.contentSize);
    // The encrypted content info's size prediction must match the length of its real encoding.
    EXPECT_EQ(eci.GetObjectSize(), BytesOf(eci.WriteObject()).size());

    // Writing back the parsed object must reproduce the peer's DER exactly, with err left at 0.
    EXPECT_EQ(BytesOf(env.WriteObject(&err)), der);
    EXPECT_EQ(err, 0);
}

// Each recipient names its certificate: the issuer's DER as the certificate holds it and the
// serial number as the peer prints it (our form is little-endian).
TEST_P(EnvPeerFile, RecipientsNameTheirCertificates) {
    const PeerCase& c = GetParam();
    const Bytes der = ReadAll(Fixture(c.file));
    EnvelopedData env;
    ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
    int i = 0;
    for (const TransRecipientInfo& r : env.recipientInfos) {
        // With several recipients, the certificates are taken in order as env_recip1, env_recip2,
        // and so on. The pre-increment gives 1 for the first recipient.
        const std::string name = c.recipients == 1 ? c.recipient : "env_recip" + std::to_string(++i);
        SCOPED_TRACE(name);
        // A version 2 recipient is named by a subject key identifier alone. Issuer and serial stay
        // empty, and the identifier has 20 octets.
        if (c.recipientVersion == 2) {
            EXPECT_EQ(r.issuer.cbData, 0u);
            EXPECT_EQ(r.serialNumber.cbData, 0u);
            EXPECT_EQ(r.subjectKeyIdentifier.cbData, 20u);
            continue;
        }
        const std::string cert = Fixture(name + ".crt"), serialFile = dir.File("serial"),
                          certDer = dir.File("cert.der");
        // openssl prints the serial as "serial=HEX" into one file and converts the certificate to
        // DER into another. A nonzero shell status stops this recipient.
        ASSERT_EQ(Shell("openssl x509 -in '" + cert + "' -noout -serial > '" + serialFile +
                        "' && openssl x509 -in '" + cert + "' -outform DER -out '" + certDer + "'"),
                  0);
        const Bytes serialText = ReadAll(serialFile);
        std::string printed(serialText.begin(), serialText.end());
        // Keeps only the hex after '=' and strips the trailing CR and LF.
        printed = printed.substr(printed.find('=') + 1);
        printed.erase(printed.find_last_not_of("\r\n") + 1);
        std::string ours;
        // The stored serial is little-endian, so its octets are printed from last to first to get
        // the big-endian hex. The post-decrement condition runs k from cbData-1 down to 0.
        for (DWORD k = r.serialNumber.cbData; k-- > 0;) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", r.serialNumber.pbData[k]);
            ours += hex;
        }
        while (ours.size() > 2 && ours.compare(0, 2, "00") == 0) ours.erase(0, 2);
        EXPECT_EQ(ours, printed);
        const Bytes certBytes = ReadAll(certDer), issuer = BytesOf(r.issuer);
        ASSERT_FALSE(issuer.empty());
        // The recipient's issuer DER must occur verbatim inside the certificate's DER.
        EXPECT_NE(std::search(certBytes.begin(), certBytes.end(), issuer.begin(), issuer.end()), certBytes.end());
    }
}

// An object built field by field from the parsed parts gives the same bytes, which the peer
// decrypts and keeps as they are.
TEST_P(EnvPeerFile, RebuiltFromPartsDecrypts) {
    const PeerCase& c = GetParam();
    const Bytes der = ReadAll(Fixture(c.file));
    EnvelopedData parsed;
    ASSERT_EQ(parsed.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());

    // Only the identifying and key fields are copied. Recipient versions and the content type are
    // left unset, yet the output must equal the file, so the writer has to derive them.
    EnvelopedData built;
    built.version = parsed.version;
    for (const TransRecipientInfo& p : parsed.recipientInfos) {
        TransRecipientInfo r;
        r.issuer = p.issuer;
        r.serialNumber = p.serialNumber;
        r.subjectKeyIdentifier = p.subjectKeyIdentifier;
        r.keyEncryptionAlgorithm = p.keyEncryptionAlgorithm;
        r.encryptedKey = p.encryptedKey;
        built.recipientInfos.push_back(r);
    }
    built.encryptedContentInfo.contentEncryptionAlgorithm.ObjId = parsed.encryptedContentInfo.contentEncryptionAlgorithm.ObjId;
    built.encryptedContentInfo.contentEncryptionAlgorithm.Parameters =
        parsed.encryptedContentInfo.contentEncryptionAlgorithm.Parameters;
    built.encryptedContentInfo.content = parsed.encryptedContentInfo.content;

    int err = 0;
    const Bytes out = BytesOf(built.WriteObject(&err));
    ASSERT_EQ(err, 0);
    EXPECT_EQ(out, der);
    const std::string path = dir.File("built.der");
    WriteAll(path, out);
    // The peer must decrypt the rebuilt file with the recipient's key, and its re-encoding of the
    // file must leave the bytes unchanged.
    EXPECT_TRUE(PeerDecrypts(path, c.recipient, dir));
    EXPECT_EQ(PeerRewrite(dir, path), ReadAll(path));
}

// Four fixtures: one GOST recipient, three GOST recipients, a version 2 file whose recipient is
// named by key identifier, and one RSA file with AES content. The test name is the file name up to
// its first dot.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EnvPeerFile,
    ::testing::Values(PeerCase{"env_gost_one.der", "env_recip1", 1, 0, 0, "1.2.643.2.2.21", 5000},
                      PeerCase{"env_gost_three.der", "env_recip3", 3, 0, 0, "1.2.643.2.2.21", 5000},
                      PeerCase{"env_gost_keyid.der", "env_recip2", 1, 2, 2, "1.2.643.2.2.21", 5000},
                      PeerCase{"env_rsa_aes256.der", "env_rsa", 1, 0, 0, "2.16.840.1.101.3.4.1.42", 5008}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// The segments of a constructed content, each a complete OCTET STRING: their value octets.
size_t SegmentValueOctets(const IdentObj& content) {
    // Walks the content as back-to-back TLVs, adding up each one's value length. Any element that
    // fails to parse or is not an OCTET STRING gives 0. For example, 04 02 01 02 04 01 03 steps
    // pos to 4 and then 7, and yields 3.
    size_t pos = 0, total = 0;
    while (pos < content.cbData) {
        ASNT_ASN_STRUCT_INFO info{};
        if (ASNTGetStructInfo(&info, content.pbData + pos, content.cbData - static_cast<DWORD>(pos)) != 0 ||
            info.dwTag != ASNT_TAG_OCTET_STRING)
            return 0;
        // The header length is the distance from the element's start to its value, which covers
        // both short-form and long-form lengths.
        const size_t header = static_cast<size_t>(info.pbContent - (content.pbData + pos));
        pos += header + info.dwLength;
        total += info.dwLength;
    }
    // The walk must end exactly at cbData; an element that runs past the end also gives 0.
    return pos == content.cbData ? total : 0;
}

// Streamed (BER) files: the content is kept as its segments, without the end-of-contents
// octets, and the object written from them is one the peer decrypts; writing it again is
// stable.
TEST(EnvPeerStream, SegmentsAreKeptAndRebuiltEnvelopeDecrypts) {
    TempDir dir;
    // Each streamed fixture is paired with the key that decrypts it.
    for (const auto& c : {std::make_pair("env_gost_stream.ber", "env_recip1"), std::make_pair("env_rsa_stream.ber", "env_rsa")}) {
        SCOPED_TRACE(c.first);
        const Bytes ber = ReadAll(Fixture(c.first));
        EnvelopedData env;
        int err = 0;
        ASSERT_EQ(env.ReadObject(ber.data(), static_cast<DWORD>(ber.size()), &err), ber.size());
        ASSERT_EQ(err, 0);
        const EncryptedContentInfo& eci = env.encryptedContentInfo;
        // Segmented content sets only the Constructed flag.
        EXPECT_EQ(eci.flags, EncryptedContentInfo::Constructed);
        // The segments' value octets must come to at least 5000; 0 would mean the segment walk
        // failed.
        EXPECT_GE(SegmentValueOctets(eci.content), 5000u);

        // The rebuilt object is written with definite lengths (see
        // ConstructedContentKeepsItsSegments), and the peer must still decrypt it.
        const Bytes out = BytesOf(env.WriteObject(&err));
        ASSERT_EQ(err, 0);
        const std::string path = dir.File("rebuilt.der");
        WriteAll(path, out);
        EXPECT_TRUE(PeerDecrypts(path, c.second, dir));

        // Reading the rebuilt DER and writing it again must give the same bytes.
        EnvelopedData again;
        ASSERT_EQ(again.ReadObject(out.data(), static_cast<DWORD>(out.size()), &err), out.size());
        EXPECT_EQ(BytesOf(again.WriteObject(&err)), out);
    }
}

// ---- recipients ------------------------------------------------------------------------------

TEST(EnvRecipient, KeyIdentifierIsWrittenAsImplicitTagAndReadBack) {
    TransRecipientInfo r;
    r.subjectKeyIdentifier = ToIdent({0xAA, 0xBB, 0xCC});
    r.keyEncryptionAlgorithm = ToIdent(kGost2001);
    r.encryptedKey = ToIdent(kEncryptedKey);
    // A wrong version is set on purpose: WriteObject replaces it with the version that the chosen
    // identifier requires.
    r.version = 7;
    int err = 0;
    const Bytes der = BytesOf(r.WriteObject(&err));
    EXPECT_EQ(err, 0);
    // The key identifier is written as [0] IMPLICIT (80 03 AA BB CC), and the version INTEGER
    // becomes 2.
    EXPECT_EQ(der, Recipient({0x02, 0x01, 0x02}, {0x80, 0x03, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(r.version, 2u);
    // The size prediction is checked after the write and matches the encoding.
    EXPECT_EQ(r.GetObjectSize(), der.size());

    TransRecipientInfo back;
    // The issuer is preset so the test can show that ReadObject clears fields the input lacks.
    back.issuer = ToIdent(kName);
    ASSERT_EQ(back.ReadObject(der.data(), static_cast<DWORD>(der.size()), &err), der.size());
    EXPECT_EQ(back.version, 2u);
    EXPECT_EQ(back.issuer.cbData, 0u);
    EXPECT_EQ(back.serialNumber.cbData, 0u);
    EXPECT_EQ(BytesOf(back.subjectKeyIdentifier), (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(BytesOf(back.keyEncryptionAlgorithm), kGost2001);
    EXPECT_EQ(BytesOf(back.encryptedKey), kEncryptedKey);

    // The identifier wrapped in an OCTET STRING is read too.
    const Bytes wrapped = Recipient({0x02, 0x01, 0x02}, Tlv(0xA0, Tlv(0x04, {0xAA, 0xBB, 0xCC})));
    ASSERT_EQ(back.ReadObject(wrapped.data(), static_cast<DWORD>(wrapped.size()), &err), wrapped.size());
    EXPECT_EQ(BytesOf(back.subjectKeyIdentifier), (Bytes{0xAA, 0xBB, 0xCC}));
}

// When both forms are set, the writer uses issuerAndSerialNumber with version 0 and leaves the key
// identifier out.
TEST(EnvRecipient, IssuerAndSerialWinOverKeyIdentifier) {
    TransRecipientInfo r;
    r.issuer = ToIdent(kName);
    r.serialNumber = ToIdent({0x80, 0x00});  // little-endian, with the sign octet of a positive 0x80
    r.subjectKeyIdentifier = ToIdent({0x01});
    r.keyEncryptionAlgorithm = ToIdent(kGost2001);
    r.encryptedKey = ToIdent(kEncryptedKey);
    const Bytes der = BytesOf(r.WriteObject(nullptr));
    // The serial {0x80, 0x00} is written big-endian as INTEGER 00 80, which keeps it positive.
    EXPECT_EQ(der, Recipient({0x02, 0x01, 0x00}, Tlv(0x30, Cat({kName, {0x02, 0x02, 0x00, 0x80}}))));
    TransRecipientInfo back;
    ASSERT_EQ(back.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
    // Reading turns the INTEGER back into little-endian octets and keeps the sign octet.
    EXPECT_EQ(BytesOf(back.serialNumber), (Bytes{0x80, 0x00}));
    EXPECT_EQ(back.subjectKeyIdentifier.cbData, 0u);
}

// A recipient with neither an issuer and serial nor a key identifier cannot be written.
TEST(EnvRecipient, WithoutIdentifierTheWritersFailWith42) {
    EnvelopedData env;
    TransRecipientInfo r;
    r.keyEncryptionAlgorithm = ToIdent(kGost2001);
    r.encryptedKey = ToIdent(kEncryptedKey);
    // push_back stores a copy, so the envelope's recipient is as incomplete as r.
    env.recipientInfos.push_back(r);
    env.encryptedContentInfo.contentEncryptionAlgorithm.ObjId = "1.2.643.2.2.21";
    env.encryptedContentInfo.content = ToIdent({1, 2, 3});

    int err = 0;
    // With an err pointer, each writer returns an empty result and stores the Win32 form of status
    // 42.
    EXPECT_EQ(r.WriteObject(&err).cbData, 0u);
    EXPECT_EQ(err, static_cast<int>(ZUR::StatusToWin32(42)));
    err = 0;
    EXPECT_EQ(env.WriteObject(&err).cbData, 0u);
    EXPECT_EQ(err, static_cast<int>(ZUR::StatusToWin32(42)));
    try {
        // Without err, the same failure is thrown as XZURStatus carrying the raw status.
        env.WriteObject(nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 42);
    }
    // The size prediction for such a recipient is 0.
    EXPECT_EQ(r.GetObjectSize(), 0u);
}

// ---- the reader's decisions ------------------------------------------------------------------

struct ReadCase {
    // name labels the case; der is the complete input. A case whose status and code are both 0
    // must be read in full.
    const char* name;
    Bytes der;
    int status;   // the status raised without err; 0: none
    DWORD code;   // what err receives
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class EnvReadCase : public ::testing::TestWithParam<ReadCase> {};

// Each input is read from a buffer of exactly its size, so a read past it is caught.
TEST_P(EnvReadCase, ReadsOrRefuses) {
    const ReadCase& c = GetParam();
    // The input is copied into a vector of exactly its length, so the reader has no slack past the
    // last octet.
    Bytes buf(c.der);
    EnvelopedData env;
    // A sentinel value shows whether a successful read writes to err.
    int err = 12345;
    const DWORD n = env.ReadObject(buf.data(), static_cast<DWORD>(buf.size()), &err);
    if (c.status == 0 && c.code == 0) {
        EXPECT_EQ(n, buf.size());
        EXPECT_EQ(err, 12345);  // untouched on success
        return;
    }
    EXPECT_EQ(static_cast<DWORD>(err), c.code);
    // On failure the returned count may be partial, but it must never exceed the input.
    EXPECT_LE(n, buf.size());  // the octets accepted before the failure
    if (c.status != 0) {
        try {
            // The same input read without err must throw the case's status.
            env.ReadObject(buf.data(), static_cast<DWORD>(buf.size()), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const XZURStatus& e) {
            EXPECT_EQ(e.GetStatus(), c.status);
        }
    }
}

// depth indefinite-length SEQUENCEs, each closed by 00 00. For example, Nested(2) is 30 80 30 80
// 00 00 00 00.
Bytes Nested(int depth) {
    Bytes b;
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x30, 0x80});
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
}

// The err value expected for the recipient cases whose status is 136.
constexpr DWORD kBadVersion = 0x80340004;

// Some cases carry only a code. In the others, RecipientSetTooShort has a SET holding only 05 00,
// RecipientLongerThanItsSet claims 5 octets, HugeLength uses a six-octet long-form length, and
// DeepNesting puts 100 indefinite levels before the recipient.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvReadCase,
    ::testing::Values(
        ReadCase{"Minimal", Envelope(Body()), 0, 0},
        ReadCase{"IndefiniteLengths",
                 Indef(0x30, Cat({kOidEnvelopedData, Indef(0xA0, Indef(0x30, Cat({{0x02, 0x01, 0x00},
                                                                               Indef(0x31, Recipient()),
                                                                               Indef(0x30, Cat({kOidData, kGost89,
                                                                                               Indef(0xA0, Tlv(0x04, {1}))}))})))})),
                 0, 0},
        ReadCase{"NoContent", Tlv(0x30, kOidEnvelopedData), 0, 0},
        ReadCase{"SignedDataType", Envelope(Body(), kOidSignedData), 206, kCorrupt},
        // Cut after the content type: the end-of-contents octets are missing.
        ReadCase{"IndefiniteCutAfterType", Cat({{0x30, 0x80}, kOidEnvelopedData}), 206, kCorrupt},
        ReadCase{"NotASequence", Tlv(0x31, Cat({kOidEnvelopedData, Tlv(0xA0, Tlv(0x30, Body()))})), 206, kCorrupt},
        ReadCase{"RecipientSetTooShort", Envelope(Body({0x02, 0x01, 0x00}, {0x31, 0x02, 0x05, 0x00})), 206, kCorrupt},
        ReadCase{"RecipientVersion5", Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient({0x02, 0x01, 0x05})))),
                 136, kBadVersion},
        ReadCase{"IssuerSerialNotAPair",
                 Envelope(Body({0x02, 0x01, 0x00},
                               Tlv(0x31, Recipient({0x02, 0x01, 0x00}, Tlv(0x30, Cat({kName, {0x02, 0x01, 0x05},
                                                                                      {0x05, 0x00}})))))),
                 136, kBadVersion},
        ReadCase{"KeyIdentifierWrongTag",
                 Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient({0x02, 0x01, 0x02}, {0x81, 0x01, 0x07})))), 205,
                 kBadTag},
        ReadCase{"RecipientWithoutKey",
                 Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient({0x02, 0x01, 0x00},
                                                                       Tlv(0x30, Cat({kName, {0x02, 0x01, 0x05}})),
                                                                       kGost2001)))),
                 206, kCorrupt},
        ReadCase{"RecipientLongerThanItsSet",
                 Envelope(Body({0x02, 0x01, 0x00}, Cat({{0x31, 0x05}, Recipient()}))), 206, kCorrupt},
        ReadCase{"HugeLength", Envelope(Body({0x02, 0x01, 0x00}, {0x31, 0x86, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00})),
                 206, kCorrupt},
        ReadCase{"DeepNesting", Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Cat({Nested(100), Recipient()})))), 206,
                 kCorrupt},
        // The encrypted content information reports through the last error; without err its
        // code is raised as a status.
        ReadCase{"EciOneElement", Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient()), Tlv(0x30, kOidData))),
                 206, kCorrupt},
        ReadCase{"EciTypeNotAnOid",
                 Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient()), Tlv(0x30, Cat({Tlv(0x04, {1}), kGost89})))),
                 205, kBadTag}),
    [](const auto& info) { return std::string(info.param.name); });

// Every truncation of a real file is refused, from a buffer of exactly its size.
TEST(EnvReadTruncated, EveryPrefixIsRefused) {
    const Bytes der = ReadAll(Fixture("env_gost_three.der"));
    // Every prefix up to 400 octets is tried, then every 97th one. Each must leave a nonzero err.
    for (size_t n = 1; n < der.size(); n += (n < 400 ? 1 : 97)) {
        // Each prefix gets its own exactly sized buffer, so no octet past n is readable.
        Bytes prefix(der.begin(), der.begin() + static_cast<long>(n));
        EnvelopedData env;
        int err = 0;
        env.ReadObject(prefix.data(), static_cast<DWORD>(n), &err);
        EXPECT_NE(err, 0) << n;
    }
}

TEST(EnvReadFields, EmptyContentInfoAndMissingContent) {
    EnvelopedData env;
    Bytes full = Envelope(Body());
    ASSERT_EQ(env.ReadObject(full.data(), static_cast<DWORD>(full.size()), nullptr), full.size());
    ASSERT_EQ(env.recipientInfos.size(), 1u);
    // The primitive [0] content is kept as its value octets, which read back as the text "cipher".
    EXPECT_EQ(TextOf(env.encryptedContentInfo.content), "cipher");

    // Reading again resets everything the new input lacks.
    const Bytes empty = Tlv(0x30, kOidEnvelopedData);
    // A ContentInfo with only the type OID is a complete input of its own.
    ASSERT_EQ(env.ReadObject(empty.data(), static_cast<DWORD>(empty.size()), nullptr), empty.size());
    EXPECT_TRUE(env.recipientInfos.empty());
    EXPECT_EQ(env.encryptedContentInfo.content.cbData, 0u);

    // Eci({}) leaves out the encrypted content, so the open text size is 0 and no flag is set.
    const Bytes noContent = Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient()), Eci({})));
    ASSERT_EQ(env.ReadObject(noContent.data(), static_cast<DWORD>(noContent.size()), nullptr), noContent.size());
    EXPECT_EQ(env.encryptedContentInfo.GetOpenTextSize(), 0u);
    EXPECT_EQ(env.encryptedContentInfo.flags, 0u);
}

TEST(EnvReadFields, ConstructedContentKeepsItsSegments) {
    const Bytes segments = Cat({Tlv(0x04, {1, 2}), Tlv(0x04, {3})});
    // Both the definite and the indefinite constructed [0] must be read.
    for (const Bytes& c : {Tlv(0xA0, segments), Indef(0xA0, segments)}) {
        const Bytes der = Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient()), Eci(c)));
        EnvelopedData env;
        ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
        EXPECT_EQ(env.encryptedContentInfo.flags, EncryptedContentInfo::Constructed);
        // The content keeps the segments' complete TLVs, without the [0] header or any
        // end-of-contents octets.
        EXPECT_EQ(BytesOf(env.encryptedContentInfo.content), segments);
        // Written back with a definite length.
        EXPECT_EQ(BytesOf(env.WriteObject(nullptr)), Envelope(Body({0x02, 0x01, 0x00}, Tlv(0x31, Recipient()),
                                                                   Eci(Tlv(0xA0, segments)))));
    }
}

// Unprotected attributes ([1] IMPLICIT SET OF Attribute) are read when the version is not 0;
// the older form with the SET inside the [1] is read too.
TEST(EnvReadFields, UnprotectedAttributes) {
    // Each case gives a version, a [1] element and the number of attributes expected. The third
    // case uses the older form with the SET inside [1]. With version 0, the [1] is still consumed
    // but no attributes are kept.
    struct {
        Bytes version;
        Bytes attrs;
        size_t expected;
    } cases[] = {
        {{0x02, 0x01, 0x02}, Tlv(0xA1, kAttribute), 1},
        {{0x02, 0x01, 0x02}, Tlv(0xA1, Cat({kAttribute, kAttribute})), 2},
        {{0x02, 0x01, 0x02}, Tlv(0xA1, Tlv(0x31, kAttribute)), 1},
        {{0x02, 0x01, 0x00}, Tlv(0xA1, kAttribute), 0},
    };
    for (const auto& c : cases) {
        const Bytes der = Envelope(Body(c.version, Tlv(0x31, Recipient()), Eci(), c.attrs));
        EnvelopedData env;
        ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
        ASSERT_EQ(env.unprotectedAttrs.size(), c.expected);
        // Every attribute is kept as its complete SEQUENCE DER.
        for (const IdentObj& a : env.unprotectedAttrs) EXPECT_EQ(BytesOf(a), kAttribute);
    }
}

// Attributes and originator certificates are written in the form the peer reads: it decrypts
// the file and keeps its bytes.
TEST(EnvWrite, AttributesAndOriginatorInfoAreReadByThePeer) {
    TempDir dir;
    const Bytes der = ReadAll(Fixture("env_gost_one.der"));
    EnvelopedData env;
    ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
    Bytes cert;
    // openssl converts another recipient's certificate to DER so it can be used as an originator
    // certificate.
    ASSERT_EQ(Shell("openssl x509 -in '" + Fixture("env_recip2.crt") + "' -outform DER -out '" + dir.File("c.der") + "'"), 0);
    cert = ReadAll(dir.File("c.der"));
    // Version 2 is set because, as UnprotectedAttributes shows, attributes are read only when the
    // version is not 0.
    env.version = 2;
    env.unprotectedAttrs.push_back(ToIdent(kAttribute));
    env.originatorInfo.certificates.push_back(ToIdent(cert));

    int err = 0;
    const Bytes out = BytesOf(env.WriteObject(&err));
    ASSERT_EQ(err, 0);
    const std::string path = dir.File("attrs.der");
    WriteAll(path, out);
    EXPECT_EQ(PeerRewrite(dir, path), ReadAll(path));
    EXPECT_TRUE(PeerDecrypts(path, "env_recip1", dir));

    EnvelopedData back;
    // Reading the written object back must give one attribute and the exact certificate bytes, and
    // writing it again must be stable.
    ASSERT_EQ(back.ReadObject(out.data(), static_cast<DWORD>(out.size()), &err), out.size());
    ASSERT_EQ(back.unprotectedAttrs.size(), 1u);
    ASSERT_EQ(back.originatorInfo.certificates.size(), 1u);
    EXPECT_EQ(BytesOf(back.originatorInfo.certificates.front()), cert);
    EXPECT_EQ(BytesOf(back.WriteObject(&err)), out);
}

TEST(EnvOriginatorInfo, WritesAndReadsBothLists) {
    tarnic::OriginatorInfo o;
    // An empty OriginatorInfo writes nothing, so an empty result here means success rather than
    // failure.
    EXPECT_TRUE(o.IsEmpty());
    EXPECT_EQ(o.WriteObject(nullptr).cbData, 0u);
    o.certificates.push_back(ToIdent(Tlv(0x30, {0x01})));
    o.crls.push_back(ToIdent(Tlv(0x30, {0x02})));
    o.crls.push_back(ToIdent(Tlv(0x30, {0x03})));
    const Bytes der = BytesOf(o.WriteObject(nullptr));
    // Certificates go into [0] IMPLICIT and CRLs into [1] IMPLICIT, each holding its items in
    // order, all inside a SEQUENCE.
    EXPECT_EQ(der, Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x30, {0x01})), Tlv(0xA1, Cat({Tlv(0x30, {0x02}), Tlv(0x30, {0x03})}))})));
    EXPECT_EQ(o.GetObjectSize(), der.size());

    // The content of the originatorInfo element, and the older wrapped forms.
    const Bytes content(der.begin() + 2, der.end());
    // The older form has a SET inside each tag; all three inputs must yield 1 certificate and 2
    // CRLs.
    const Bytes wrapped = Cat({Tlv(0xA0, Tlv(0x31, Tlv(0x30, {0x01}))), Tlv(0xA1, Tlv(0x31, Cat({Tlv(0x30, {0x02}), Tlv(0x30, {0x03})})))});
    for (const Bytes& in : {content, der, wrapped}) {
        tarnic::OriginatorInfo back;
        ASSERT_EQ(back.ReadObject(in.data(), static_cast<DWORD>(in.size()), nullptr), in.size());
        EXPECT_EQ(back.certificates.size(), 1u);
        EXPECT_EQ(back.crls.size(), 2u);
    }
    tarnic::OriginatorInfo bad;
    int err = 0;
    // A [2] element is neither list, so the read consumes nothing and err gets the Win32 form of
    // status 28.
    const Bytes other = Tlv(0xA2, {0x05, 0x00});
    EXPECT_EQ(bad.ReadObject(other.data(), static_cast<DWORD>(other.size()), &err), 0u);
    EXPECT_EQ(err, static_cast<int>(ZUR::StatusToWin32(28)));
    // A null buffer with a nonzero length is also refused with 0.
    EXPECT_EQ(bad.ReadObject(nullptr, 4, &err), 0u);
}

// Only the two octets 00 00 close an indefinite length: a certificate that holds an empty
// element written 1F 00 00 is kept whole.
TEST(EnvOriginatorInfo, OnlyTwoZeroOctetsCloseAnIndefiniteLength) {
    const Bytes certificate = Hex("30 80 1F 00 00 00 00");
    const Bytes in = Cat({{0xA0, 0x80}, certificate, {0x00, 0x00}});
    tarnic::OriginatorInfo o;
    int err = 0;
    // Every octet must be consumed, including the outer 00 00, and err is printed if the count
    // differs.
    ASSERT_EQ(o.ReadObject(in.data(), static_cast<DWORD>(in.size()), &err), in.size()) << err;
    ASSERT_EQ(o.certificates.size(), 1u);
    // The certificate's seven octets are kept whole, including its own end-of-contents.
    EXPECT_EQ(BytesOf(o.certificates.front()), certificate);
}

// ---- size prediction -------------------------------------------------------------------------

// The prediction for a GOST 28147-89 key equals the size of an object that holds the content
// encrypted with it: the key's IV and parameter set in the algorithm, and a 4-byte header per
// started block of 4096 bytes when the content is written in segments.
TEST(EnvEncryptSize, PredictsTheLengthOfTheWrittenObject) {
    HCRYPTPROV prov = 0;
    // A verify-only context on the GOST provider is enough to generate a session key and read its
    // parameters.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, CRYPT_GOST_PROV_NAME_A, PROV_GOST_2001, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, CALG_GOST28147, CRYPT_EXPORTABLE, &key));
    BYTE iv[8];
    DWORD ivLen = sizeof iv;
    // The key's IV and its cipher parameter set OID text become the expected algorithm parameters.
    ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, iv, &ivLen, 0));
    char paramSet[64];
    DWORD psLen = sizeof paramSet;
    ASSERT_TRUE(CryptGetKeyParam(key, KP_GOST_CIPHER_OID, reinterpret_cast<BYTE*>(paramSet), &psLen, 0));
    ASNT_ASN_STRUCT_INFO oid{};
    oid.dwTag = ASNT_TAG_OBJECT_IDENTIFIER;
    // Parameters: a SEQUENCE of the IV as an OCTET STRING and the parameter set, which
    // ASNTPutValue writes with the OBJECT IDENTIFIER tag.
    const Bytes params = Tlv(0x30, Cat({Tlv(0x04, Bytes(iv, iv + ivLen)),
                                        BytesOf(ASNTPutValue(oid, reinterpret_cast<const BYTE*>(paramSet),
                                                             static_cast<DWORD>(std::strlen(paramSet))))}));

    // plain is the size passed to GetEncryptSize, and written is the content octets in the object.
    // With flags 2, 4 octets are added per started 4096-byte block: 8192 gives 2 blocks, so +8;
    // 8193 gives 3, so +12; 4095 gives 1, so +4. The last case checks sizes above 32 bits.
    struct {
        ULONGLONG plain;
        DWORD flags;
        ULONGLONG written;  // content octets in the object
    } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {5000, 0, 5000}, {8192, 2, 8192 + 8}, {8193, 2, 8193 + 12}, {4095, 2, 4095 + 4},
        {(ULONGLONG(1) << 32) + 5, 0, (ULONGLONG(1) << 32) + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        // The reference object says the content is held in a file of the given size, so its
        // GetObjectSize needs no buffer.
        EncryptedContentInfo actual;
        actual.contentEncryptionAlgorithm.ObjId = "1.2.643.2.2.21";
        actual.contentEncryptionAlgorithm.Parameters = ToIdent(params);
        actual.flags = EncryptedContentInfo::InFile;
        actual.size = c.written;
        const ULONGLONG expected = actual.GetObjectSize();
        ASSERT_NE(expected, 0u);
        // The prediction from a fresh object must equal the reference size.
        EXPECT_EQ(EncryptedContentInfo().GetEncryptSize(key, c.plain, c.flags), expected);
    }

    SetLastError(0);
    // A null key gives 0 and sets the last error.
    EXPECT_EQ(EncryptedContentInfo().GetEncryptSize(0, 10, 0), 0u);
    EXPECT_NE(GetLastError(), 0u);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// ---- copies ----------------------------------------------------------------------------------

TEST(EnvCopy, CopiesAreDeepAndKeepTheContentFile) {
    const Bytes der = ReadAll(Fixture("env_gost_three.der"));
    EnvelopedData env;
    ASSERT_EQ(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), der.size());
    // The file name set here must be carried by the copy constructor and by assignment.
    env.encryptedContentInfo.fileName = "/some/file";

    EnvelopedData copy(env);
    EXPECT_STREQ(static_cast<const char*>(copy.encryptedContentInfo.fileName), "/some/file");
    // Clearing the original's buffers must leave the copy's output unchanged, which shows the copy
    // owns its own data.
    env.recipientInfos.front().encryptedKey.Clear();
    env.encryptedContentInfo.content.Clear();
    EXPECT_EQ(BytesOf(copy.WriteObject(nullptr)), der);

    EnvelopedData assigned;
    // The assignment must replace the target's existing file name with the source's.
    assigned.encryptedContentInfo.fileName = "/other";
    assigned = copy;
    EXPECT_STREQ(static_cast<const char*>(assigned.encryptedContentInfo.fileName), "/some/file");
    // Self-assignment through a const reference must leave the object able to write the same
    // bytes.
    assigned = static_cast<const EnvelopedData&>(assigned);
    EXPECT_EQ(BytesOf(assigned.WriteObject(nullptr)), der);
}

}  // namespace
