// The verification result records: what construction sets, that copies carry every member,
// which members equality looks at, and the member-wise "less" and "greater".
#include <gtest/gtest.h>

#include <kestrum/signresult.h>

#include <string>
#include <vector>

using Kestrum::SignCheckingResult;
using Kestrum::SignedDataTimeStampInfo;
using Kestrum::SignStruct;

namespace {

// Tests the verification result records, SignCheckingResult and SignStruct. It checks that
// construction leaves members empty or zero, that copy construction and assignment
// (self-assignment included) carry every member, and which members equality compares. It also
// checks that less and greater hold only when every compared member is strictly ordered, so some
// records are neither equal nor ordered. Filled builds a record with every member set to a
// non-default value. The equality and ordering tests change one member of a copy at a time and
// compare the result with an unchanged record.
typedef std::vector<unsigned char> Bytes;

// The vector's size is narrowed to the DWORD that IdentObj takes.
IdentObj Obj(const Bytes& bytes) { return IdentObj(bytes.data(), static_cast<DWORD>(bytes.size())); }

bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

// A signer whose signature value and certificate are the given bytes.
tarnic::WholeSignature Signer(const Bytes& signature, const Bytes& certificate) {
    // Only the members the record compares or copies are set. The OIDs are plain text the record
    // stores; they are never checked against an algorithm.
    tarnic::WholeSignature signer;
    signer.signerInfo.version = 1;
    signer.signerInfo.issuer = Obj({0x30, 0x00});
    signer.signerInfo.serialNumber = Obj({0x02, 0x01});
    signer.signerInfo.digestAlgorithm = ASNAlgorithmIdentifier("1.2.643.2.2.9");
    signer.signerInfo.signatureAlgorithm = ASNAlgorithmIdentifier("1.2.643.2.2.19");
    signer.signerInfo.signature = Obj(signature);
    signer.signerCertificate = Obj(certificate);
    return signer;
}

SignCheckingResult Filled() {
    // The certificate bytes here are the base that the certificate-change cases in the equality
    // test differ from by one byte.
    SignCheckingResult r(Signer({0x10, 0x11}, {0x30, 0x03, 0x01, 0x02, 0x03}));
    r.contentHash = {0xA1, 0xA2};
    r.timeStampToken = {0x30, 0x80, 0x00, 0x00};
    // A value with the top bit set, so a comparison that treated the status as signed would order
    // it differently.
    r.signatureStatus = 0x80090006u;
    r.timeStampInfo.status = 2;
    r.timeStampInfo.tsaCertificate = {0x30, 0x01};
    r.timeStampInfo.tsaName = L"TSA";
    r.timeStampInfo.genTime = FILETIME{0x11111111u, 0x01D00000u};
    r.timeStampInfo.policy = "1.2.643.100.1000.1";
    r.timeStampInfo.hashAlgorithm = "1.2.643.2.2.9";
    r.timeStampInfo.hashedMessage = {0x42};
    r.timeStampInfo.serialNumber = {0x07};
    r.timeStampInfo.accuracySeconds = 1;
    r.timeStampInfo.accuracyMillis = 500;
    r.timeStampInfo.accuracyMicros = 100;
    // Each member gets a value distinct from the default, so a copy that dropped a member would
    // fail ExpectSameMembers.
    r.certificateCheck = {8, 0x4};
    r.text = L"text";
    return r;
}

// FILETIME has no operator==, so its two halves are compared one at a time.
void ExpectSameMembers(const SignCheckingResult& a, const SignCheckingResult& b) {
    EXPECT_TRUE(a.signerInfo == b.signerInfo);
    EXPECT_TRUE(a.signerCertificate == b.signerCertificate);
    EXPECT_EQ(a.contentHash, b.contentHash);
    EXPECT_EQ(a.timeStampToken, b.timeStampToken);
    EXPECT_EQ(a.signatureStatus, b.signatureStatus);
    EXPECT_EQ(a.timeStampInfo.status, b.timeStampInfo.status);
    EXPECT_EQ(a.timeStampInfo.tsaCertificate, b.timeStampInfo.tsaCertificate);
    EXPECT_EQ(a.timeStampInfo.tsaName, b.timeStampInfo.tsaName);
    EXPECT_EQ(a.timeStampInfo.genTime.dwLowDateTime, b.timeStampInfo.genTime.dwLowDateTime);
    EXPECT_EQ(a.timeStampInfo.genTime.dwHighDateTime, b.timeStampInfo.genTime.dwHighDateTime);
    EXPECT_EQ(a.timeStampInfo.policy, b.timeStampInfo.policy);
    EXPECT_EQ(a.timeStampInfo.hashAlgorithm, b.timeStampInfo.hashAlgorithm);
    EXPECT_EQ(a.timeStampInfo.hashedMessage, b.timeStampInfo.hashedMessage);
    EXPECT_EQ(a.timeStampInfo.serialNumber, b.timeStampInfo.serialNumber);
    EXPECT_EQ(a.timeStampInfo.accuracySeconds, b.timeStampInfo.accuracySeconds);
    EXPECT_EQ(a.timeStampInfo.accuracyMillis, b.timeStampInfo.accuracyMillis);
    EXPECT_EQ(a.timeStampInfo.accuracyMicros, b.timeStampInfo.accuracyMicros);
    EXPECT_EQ(a.certificateCheck.code, b.certificateCheck.code);
    EXPECT_EQ(a.certificateCheck.lastError, b.certificateCheck.lastError);
    EXPECT_EQ(a.text, b.text);
}

TEST(SignResultRecords, ConstructionStartsEmpty) {
    const SignCheckingResult r;
    EXPECT_EQ(r.signerCertificate.cbData, 0u);
    EXPECT_EQ(r.signerInfo.signature.cbData, 0u);
    EXPECT_TRUE(r.contentHash.empty());
    EXPECT_TRUE(r.timeStampToken.empty());
    EXPECT_EQ(r.signatureStatus, 0u);
    EXPECT_EQ(r.certificateCheck.code, 0);
    EXPECT_EQ(r.certificateCheck.lastError, 0u);
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.timeStampInfo.status, 0);
    EXPECT_TRUE(IsZero(r.timeStampInfo.genTime));
    EXPECT_TRUE(r.timeStampInfo.tsaCertificate.empty());
    EXPECT_TRUE(r.timeStampInfo.tsaName.empty());
    // The three accuracy parts are summed; this sum is zero only if all three are zero.
    EXPECT_EQ(r.timeStampInfo.accuracySeconds + r.timeStampInfo.accuracyMillis + r.timeStampInfo.accuracyMicros, 0);

    // From a signer: the signer and its certificate, everything else as above.
    const tarnic::WholeSignature signer = Signer({1, 2, 3}, {0x30, 0x00});
    // Constructing from a signer copies only its signer info and certificate; every other member
    // stays at its default.
    const SignCheckingResult fromSigner(signer);
    EXPECT_TRUE(fromSigner.signerInfo == signer.signerInfo);
    EXPECT_TRUE(fromSigner.signerCertificate == signer.signerCertificate);
    EXPECT_EQ(fromSigner.signatureStatus, 0u);
    EXPECT_EQ(fromSigner.certificateCheck.code, 0);
    EXPECT_TRUE(fromSigner.timeStampToken.empty());

    const SignStruct s;
    EXPECT_TRUE(IsZero(s.signingTime));
    EXPECT_TRUE(s.signature.empty() && s.issuer.empty() && s.serialNumber.empty() && s.subjectKeyId.empty());
}

TEST(SignResultRecords, CopiesCarryEveryMember) {
    const SignCheckingResult original = Filled();
    const SignCheckingResult copied(original);
    ExpectSameMembers(copied, original);

    SignCheckingResult assigned(Signer({9}, {9}));
    assigned = original;
    ExpectSameMembers(assigned, original);

    SignCheckingResult self = Filled();
    // Assigning through a reference avoids a literal self-assignment while still passing the same
    // object as both sides.
    SignCheckingResult& alias = self;
    self = alias;
    ExpectSameMembers(self, original);

    // The copy is a copy: changing it leaves the original alone.
    assigned.timeStampToken.push_back(0xFF);
    assigned.timeStampInfo.tsaName = L"other";
    EXPECT_EQ(original.timeStampToken.size(), 4u);
    EXPECT_EQ(original.timeStampInfo.tsaName, L"TSA");

    SignStruct s;
    s.signingTime = FILETIME{1, 2};
    s.signature = {1};
    s.issuer = {2};
    s.serialNumber = {3};
    s.subjectKeyId = {4};
    SignStruct t(s);
    SignStruct u;
    u = s;
    // The copy-constructed and the assigned SignStruct are checked with the same loop.
    for (const SignStruct* c : {&t, &u}) {
        EXPECT_EQ(c->signingTime.dwLowDateTime, 1u);
        EXPECT_EQ(c->signingTime.dwHighDateTime, 2u);
        EXPECT_EQ(c->signature, Bytes{1});
        EXPECT_EQ(c->issuer, Bytes{2});
        EXPECT_EQ(c->serialNumber, Bytes{3});
        EXPECT_EQ(c->subjectKeyId, Bytes{4});
    }
}

TEST(SignResultRecords, EqualityLooksAtSignerCertificateHashStatusAndText) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas capture anything.
        void (*change)(SignCheckingResult&);
        bool equal;
    } cases[] = {
        {"nothing", [](SignCheckingResult&) {}, true},
        {"time-stamp information", [](SignCheckingResult& r) { r.timeStampInfo.status = 0; }, true},
        {"time-stamp token", [](SignCheckingResult& r) { r.timeStampToken.clear(); }, true},
        {"certificate check", [](SignCheckingResult& r) { r.certificateCheck = {0, 0}; }, true},
        {"signer info", [](SignCheckingResult& r) { r.signerInfo.signature = Obj({0x10, 0x12}); }, false},
        {"certificate", [](SignCheckingResult& r) { r.signerCertificate = Obj({0x30, 0x03, 0x01, 0x02, 0x04}); },
         false},
        {"content hash", [](SignCheckingResult& r) { r.contentHash.push_back(0); }, false},
        {"signature status", [](SignCheckingResult& r) { r.signatureStatus = 0; }, false},
        {"text", [](SignCheckingResult& r) { r.text = L"Text"; }, false},
    };
    const SignCheckingResult base = Filled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignCheckingResult other = Filled();
        c.change(other);
        // Equality must agree with !=, and give the same answer with the operands swapped.
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(base != other, !c.equal);
        EXPECT_EQ(other == base, c.equal);
    }
}

TEST(SignResultRecords, LessAndGreaterNeedEveryComparedMember) {
    // small is below big in every compared member.
    SignCheckingResult small(Signer({0x10}, {0x30, 0x01, 0xFF}));
    small.contentHash = {0x01};
    small.signatureStatus = 1;
    small.text = L"a";
    SignCheckingResult big(Signer({0x20}, {0x30, 0x02, 0x00, 0x00}));
    big.contentHash = {0x02};
    // Unsigned, 0x80090006 is far above small's 1; as a signed value it would be negative and fall
    // below it.
    big.signatureStatus = 0x80090006u;  // compared unsigned
    big.text = L"b";

    struct Case {
        const char* what;
        void (*change)(SignCheckingResult&);  // applied to a copy of big
        bool less;                            // small < changed
    } cases[] = {
        {"all members greater", [](SignCheckingResult&) {}, true},
        // The shorter certificate is the lesser, whatever its bytes.
        {"longer certificate with smaller bytes",
         [](SignCheckingResult& r) { r.signerCertificate = Obj({0x00, 0x00, 0x00, 0x00}); }, true},
        {"certificate of equal length, greater byte",
         [](SignCheckingResult& r) { r.signerCertificate = Obj({0x30, 0x02, 0x00}); }, true},
        {"certificate of equal length, smaller byte",
         [](SignCheckingResult& r) { r.signerCertificate = Obj({0x30, 0x00, 0xFF}); }, false},
        {"equal signer info", [](SignCheckingResult& r) { r.signerInfo.signature = Obj({0x10}); }, false},
        {"equal content hash", [](SignCheckingResult& r) { r.contentHash = {0x01}; }, false},
        {"equal status", [](SignCheckingResult& r) { r.signatureStatus = 1; }, false},
        {"equal text", [](SignCheckingResult& r) { r.text = L"a"; }, false},
        {"smaller status", [](SignCheckingResult& r) { r.signatureStatus = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignCheckingResult other(big);
        c.change(other);
        // Each case must give the same answer for small < other and other > small, and must never
        // order other before small.
        EXPECT_EQ(small < other, c.less);
        EXPECT_EQ(other > small, c.less);
        EXPECT_FALSE(other < small);
        EXPECT_FALSE(small > other);
    }
    // An empty certificate is less than any other, and never greater.
    SignCheckingResult noCert(small);
    // An empty IdentObj has length zero, so under the length-first rule it is less than a
    // non-empty certificate.
    noCert.signerCertificate = IdentObj();
    SignCheckingResult withCert(big);
    EXPECT_TRUE(noCert < withCert);
    EXPECT_FALSE(noCert > withCert);
    // Nothing is less or greater than itself; records can be neither equal nor ordered.
    EXPECT_FALSE(small < small);
    EXPECT_FALSE(small > small);
    // mixed is above small in every member but text, where "" is below "a". No ordering holds, yet
    // the two are not equal.
    SignCheckingResult mixed(big);
    mixed.text = L"";
    EXPECT_FALSE(mixed == small);
    EXPECT_FALSE(mixed < small);
    EXPECT_FALSE(mixed > small);
    EXPECT_FALSE(small < mixed);
}

}  // namespace
