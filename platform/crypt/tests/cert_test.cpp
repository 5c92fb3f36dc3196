// Certificate contexts held against the openssl command's view of the same certificates (its
// asn1parse offsets, dates and fingerprints), their properties, display names and private keys.
#include "certkit.h"

#include <algorithm>
#include <cstring>

using namespace certkit;
using testkit::Bytes;

namespace {

// Certificates made once for the whole program by the openssl command.
struct Made {
    // Files live in dir for the whole run; ok stays false unless every openssl command below
    // succeeded, and each test asserts it before reading a file.
    TempDir dir;
    bool ok = false;
    Made() {
        // " -engine gost" is appended to each subcommand name so the GOST algorithms and the
        // md_gost94 digest are available.
        const std::string e = " -engine gost";
        std::string d = dir.Path();
        std::string ext = dir.File("ski.ext");
        // The extension file asks for a subjectKeyIdentifier computed by openssl's hash method;
        // only plain-ski.pem is made with it.
        testkit::WriteAll(ext, Bytes{'s', 'u', 'b', 'j', 'e', 'c', 't', 'K', 'e', 'y', 'I', 'd', 'e', 'n', 't',
                                      'i', 'f', 'i', 'e', 'r', '=', 'h', 'a', 's', 'h', '\n'});
        // The commands are chained with &&, so the first failure stops the rest. gost.key signs
        // its own certificate gost.pem and also issues plain.pem and plain-ski.pem. Those two come
        // from the same request plain.csr, so they share one public key, issuer and subject, and
        // differ in serial (1 and 2) and in the extension file.
        ok = Openssl("genpkey" + e + " -algorithm gost2001 -pkeyopt paramset:A -out " + Q(d + "/gost.key")) &&
             // A serial whose top bit is set: its INTEGER carries a 00 sign byte.
             Openssl("req" + e + " -new -x509 -key " + Q(d + "/gost.key") +
                     " -md_gost94 -days 365 -subj /CN=Signer/O=Test/C=RU -set_serial 0xF1E2" +
                     " -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=emailProtection -out " +
                     Q(d + "/gost.pem")) &&
             Openssl("genpkey" + e + " -algorithm gost2001 -pkeyopt paramset:XA -out " + Q(d + "/plain.key")) &&
             Openssl("req" + e + " -new -key " + Q(d + "/plain.key") + " -md_gost94 -subj /CN=Plain -out " +
                     Q(d + "/plain.csr")) &&
             Openssl("x509" + e + " -req -in " + Q(d + "/plain.csr") + " -CA " + Q(d + "/gost.pem") + " -CAkey " +
                     Q(d + "/gost.key") + " -md_gost94 -set_serial 1 -days 30 -out " + Q(d + "/plain.pem")) &&
             Openssl("x509" + e + " -req -in " + Q(d + "/plain.csr") + " -CA " + Q(d + "/gost.pem") + " -CAkey " +
                     Q(d + "/gost.key") + " -md_gost94 -set_serial 2 -days 30 -extfile " + Q(ext) + " -out " +
                     Q(d + "/plain-ski.pem"));
    }
    std::string File(const std::string& name) const { return dir.File(name); }
};

const Made& Files() {
    // A function-local static makes the certificates once, on first use, and keeps them for every
    // later test.
    static Made made;
    return made;
}

// Picks the direct children of parent from the flat asn1parse list: one level deeper and starting
// inside parent's content. For a parent at offset 4 with header 4 and length 100, children start
// at offsets 8 through 107.
std::vector<Asn1> ChildrenOf(const std::vector<Asn1>& all, const Asn1& parent) {
    std::vector<Asn1> out;
    for (const Asn1& a : all)
        if (a.depth == parent.depth + 1 && a.offset >= parent.offset + parent.header &&
            a.offset < parent.offset + parent.header + parent.length)
            out.push_back(a);
    return out;
}

// Takes its argument by value, so the caller's bytes are untouched; it turns a DER big-endian
// integer into the least-significant-first order of a CryptoAPI blob.
Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

// Keeps only hexadecimal digits, so colons, spaces and newlines between pairs are skipped. Pairs
// are then read left to right, and an odd last digit is dropped: "AB:CD\n" gives {0xAB, 0xCD}.
Bytes HexBytes(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The value openssl prints after "label=" in `x509 -noout` output.
std::string OpensslField(const std::string& path, const std::string& option, const std::string& label) {
    std::string out = testkit::Capture("openssl x509 -in " + Q(path) + " -noout " + option);
    // Returns an empty string when the label is missing; otherwise the value runs to the end of
    // that line.
    size_t at = out.find(label + "=");
    if (at == std::string::npos) return {};
    size_t end = out.find('\n', at);
    // If the value is on the last line with no newline, end is npos and substr takes the rest of
    // the output.
    return out.substr(at + label.size() + 1, end - at - label.size() - 1);
}

class Contexts : public ::testing::TestWithParam<const char*> {
protected:
    // Every parameterised test stops at once if the shared certificates could not be made.
    void SetUp() override { ASSERT_TRUE(Files().ok) << "openssl could not make the test certificates"; }
};

// Every CERT_INFO field is the certificate's own bytes at the offsets asn1parse reports.
TEST_P(Contexts, FieldsAreTheBytesOpensslSees) {
    // Each CERT_INFO field is compared with the matching slice of the very bytes the context was
    // made from.
    const std::string path = Files().File(GetParam());
    Bytes der = CertDer(path);
    Ctx ctx = Create(der);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded), der);
    EXPECT_EQ(ctx->dwCertEncodingType, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    const CERT_INFO& info = *ctx->pCertInfo;

    // Asn1Parse reads the .der file that the CertDer call above wrote next to the PEM, so CertDer
    // must run first.
    std::vector<Asn1> all = Asn1Parse(path + ".der");
    ASSERT_GT(all.size(), 2u);
    // all[0] is the Certificate SEQUENCE and all[1] the TBSCertificate, so tbs holds the TBS
    // fields in order.
    std::vector<Asn1> tbs = ChildrenOf(all, all[1]);
    size_t i = 0;
    DWORD version = 0;
    // The explicit [0] version is present only for versions after v1; without it the version is 0
    // and the later fields start at index 0.
    if (tbs[0].type.find("cont [ 0 ]") == 0) {
        // The version is the first content byte of the INTEGER inside [0], for example 2 for a v3
        // certificate.
        version = static_cast<DWORD>(Slice(der, ChildrenOf(all, tbs[0])[0], true).at(0));
        i = 1;
    }
    EXPECT_EQ(info.dwVersion, version);
    // The serial number least significant byte first, the 00 sign byte kept.
    Bytes serial = Slice(der, tbs[i], true);
    // For serial 0xF1E2 the INTEGER content is 00 F1 E2, so the blob must hold E2 F1 00.
    EXPECT_EQ(BlobBytes(info.SerialNumber), Reversed(serial));

    // An AlgorithmIdentifier holds the OID and then optional parameters; the OID is compared as
    // full DER, tag and length included.
    std::vector<Asn1> sigAlg = ChildrenOf(all, tbs[i + 1]);
    EXPECT_EQ(der::EncodeOid(info.SignatureAlgorithm.pszObjId), Slice(der, sigAlg[0], false));
    // The parameters are the whole encodings of every element after the OID, concatenated; empty
    // when there are none.
    Bytes params;
    for (size_t k = 1; k < sigAlg.size(); ++k) {
        Bytes p = Slice(der, sigAlg[k], false);
        params.insert(params.end(), p.begin(), p.end());
    }
    EXPECT_EQ(BlobBytes(info.SignatureAlgorithm.Parameters), params);
    // From the serial on, the TBS fields are serial, signature algorithm, issuer, validity,
    // subject and public key info, so issuer is i + 2 and subject i + 4. Names are compared as
    // whole encoded SEQUENCEs.
    EXPECT_EQ(BlobBytes(info.Issuer), Slice(der, tbs[i + 2], false));
    EXPECT_EQ(BlobBytes(info.Subject), Slice(der, tbs[i + 4], false));

    // Validity is checked against openssl's printed dates rather than the DER. ParseIsoZ reads the
    // date and time and ignores the trailing Z, and both sides are compared as Unix seconds.
    EXPECT_EQ(UnixOf(info.NotBefore), ParseIsoZ(OpensslField(path, "-startdate -dateopt iso_8601", "notBefore")));
    EXPECT_EQ(UnixOf(info.NotAfter), ParseIsoZ(OpensslField(path, "-enddate -dateopt iso_8601", "notAfter")));

    std::vector<Asn1> spki = ChildrenOf(all, tbs[i + 5]);
    std::vector<Asn1> keyAlg = ChildrenOf(all, spki[0]);
    EXPECT_EQ(der::EncodeOid(info.SubjectPublicKeyInfo.Algorithm.pszObjId), Slice(der, keyAlg[0], false));
    // The BIT STRING content begins with its count of unused bits; the key bytes follow.
    Bytes bits = Slice(der, spki[1], true);
    EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cUnusedBits, bits[0]);
    const CRYPT_BIT_BLOB& key = info.SubjectPublicKeyInfo.PublicKey;
    EXPECT_EQ(Bytes(key.pbData, key.pbData + key.cbData), Bytes(bits.begin() + 1, bits.end()));

    std::vector<Asn1> exts;
    // Extensions sit in an explicit [3] that wraps one SEQUENCE, so the Extension elements are
    // that SEQUENCE's children. Without [3] the list stays empty and cExtension must be 0.
    if (tbs.back().type.find("cont [ 3 ]") == 0) exts = ChildrenOf(all, ChildrenOf(all, tbs.back())[0]);
    ASSERT_EQ(info.cExtension, exts.size());
    for (size_t k = 0; k < exts.size(); ++k) {
        std::vector<Asn1> parts = ChildrenOf(all, exts[k]);
        const CERT_EXTENSION& ext = info.rgExtension[k];
        EXPECT_EQ(der::EncodeOid(ext.pszObjId), Slice(der, parts[0], false));
        // An Extension has three children only when its critical BOOLEAN is written; DER leaves it
        // out when false.
        EXPECT_EQ(ext.fCritical != FALSE, parts.size() == 3);
        // The value is the content of the last child, the OCTET STRING, without its header.
        EXPECT_EQ(BlobBytes(ext.Value), Slice(der, parts.back(), true));
    }
    EXPECT_EQ(info.IssuerUniqueId.cbData, 0u);
    EXPECT_EQ(info.SubjectUniqueId.cbData, 0u);
    // A context created from bytes belongs to no store.
    EXPECT_EQ(ctx->hCertStore, nullptr);
}

// Runs once for the self-signed gost.pem, whose serial has a sign byte and which carries keyUsage
// and extendedKeyUsage, and once for plain.pem, which gost.pem issued.
INSTANTIATE_TEST_SUITE_P(Certificates, Contexts, ::testing::Values("gost.pem", "plain.pem"));

TEST(ContextErrors, EncodingsThatAreNoCertificateAreRefused) {
    ASSERT_TRUE(Files().ok);
    Bytes der = CertDer(Files().File("gost.pem"));
    Bytes pem = testkit::ReadAll(Files().File("gost.pem"));
    // Each variant differs from a valid certificate in one way: the last byte cut off, a zero byte
    // after the end, or the outer SEQUENCE tag 0x30 changed to the SET tag 0x31. The PEM case is
    // the text file, not DER.
    Bytes truncated(der.begin(), der.end() - 1);
    Bytes trailing = der;
    trailing.push_back(0);
    Bytes wrongTag = der;
    wrongTag[0] = 0x31;
    struct Case {
        const char* label;
        Bytes bytes;
    } cases[] = {{"empty", {}},           {"garbage", {0x01, 0x02, 0x03}}, {"truncated", truncated},
                 {"trailing", trailing},  {"PEM text", pem},               {"SET instead of SEQUENCE", wrongTag}};
    for (const Case& c : cases) {
        // The last error is cleared first so each expectation sees the error of this call alone.
        SetLastError(0);
        PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        EXPECT_EQ(ctx, nullptr) << c.label;
        EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_CORRUPT) << c.label;
        // Freeing a null result is allowed, as the reference test below also expects.
        CertFreeCertificateContext(ctx);
    }
    // The PKCS#7 encoding type alone, without X509_ASN_ENCODING, is refused as an invalid argument
    // rather than as a corrupt encoding.
    EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// openssl writes no unique identifiers, so they are put into its certificate by hand; the
// signature no longer fits, which a context does not check.
TEST(ContextErrors, UniqueIdentifiersAreRead) {
    ASSERT_TRUE(Files().ok);
    using testkit::Children;
    using testkit::Element;
    Bytes der = CertDer(Files().File("plain.pem"));
    // Children(der)[0] is the Certificate SEQUENCE; its children are the TBSCertificate, the
    // signature algorithm and the signature.
    std::vector<testkit::Der> outer = Children(Children(der)[0].content);
    std::vector<testkit::Der> tbs = Children(outer[0].content);
    Bytes content;
    // Any [0] version in openssl's certificate is skipped because a new one is written.
    size_t first = tbs[0].tag == 0xA0 ? 1 : 0;
    // Version INTEGER 1 means v2, the version the unique identifiers belong to.
    content = Element(0xA0, Element(0x02, Bytes{0x01}));
    // Copies the six fields after the version, serial through public key info, and drops whatever
    // follows them, such as extensions.
    for (size_t k = first; k < first + 6; ++k) content.insert(content.end(), tbs[k].whole.begin(), tbs[k].whole.end());
    // [1] and [2] are the issuer and subject unique identifiers as implicitly tagged BIT STRINGs
    // whose first content byte is the unused-bit count: 0 for AA BB, 4 for CC D0.
    Bytes ids = testkit::Cat({Element(0x81, Bytes{0x00, 0xAA, 0xBB}), Element(0x82, Bytes{0x04, 0xCC, 0xD0})});
    content.insert(content.end(), ids.begin(), ids.end());
    // The original signature algorithm and signature are kept unchanged around the rebuilt TBS.
    Bytes cert = Element(0x30, testkit::Cat({Element(0x30, content), outer[1].whole, outer[2].whole}));

    Ctx ctx = Create(cert);
    ASSERT_TRUE(ctx);
    const CERT_INFO& info = *ctx->pCertInfo;
    // dwVersion holds the DER value 1, not the v2 label.
    EXPECT_EQ(info.dwVersion, 1u);
    EXPECT_EQ(Bytes(info.IssuerUniqueId.pbData, info.IssuerUniqueId.pbData + info.IssuerUniqueId.cbData),
              (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(info.IssuerUniqueId.cUnusedBits, 0u);
    EXPECT_EQ(Bytes(info.SubjectUniqueId.pbData, info.SubjectUniqueId.pbData + info.SubjectUniqueId.cbData),
              (Bytes{0xCC, 0xD0}));
    EXPECT_EQ(info.SubjectUniqueId.cUnusedBits, 4u);
}

TEST(ContextErrors, ReferencesAreCountedAndAFreedContextIsRefused) {
    ASSERT_TRUE(Files().ok);
    Bytes der = CertDer(Files().File("gost.pem"));
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(ctx, nullptr);
    // Duplicate hands back the same pointer and adds a reference, making two.
    EXPECT_EQ(CertDuplicateCertificateContext(ctx), ctx);
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    // One reference is left: the context is still whole.
    EXPECT_EQ(ctx->cbCertEncoded, der.size());
    // This free drops the last reference. Afterwards the pointer counts as released: duplicating
    // it fails with E_INVALIDARG and freeing it again returns FALSE.
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    EXPECT_EQ(CertDuplicateCertificateContext(ctx), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_FALSE(CertFreeCertificateContext(ctx));
    // Freeing null succeeds.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(ContextErrors, CompareAndAlgorithmIdentifiers) {
    ASSERT_TRUE(Files().ok);
    Ctx a = Create(CertDer(Files().File("plain.pem")));
    Ctx sameCert = Create(CertDer(Files().File("plain.pem")));
    Ctx sameIssuerOtherSerial = Create(CertDer(Files().File("plain-ski.pem")));
    ASSERT_TRUE(a && sameCert && sameIssuerOtherSerial);
    // Two contexts from the same bytes compare equal. plain-ski.pem has the same issuer but serial
    // 2 instead of 1, and compares unequal.
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, sameCert->pCertInfo));
    EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, sameIssuerOtherSerial->pCertInfo));
    EXPECT_EQ(CertOIDToAlgId(a->pCertInfo->SignatureAlgorithm.pszObjId), CALG_GOST_R3411_94);
    EXPECT_EQ(CertOIDToAlgId(a->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId), CALG_GOST_R3410_2001);
    // Known OIDs of GOST, RSA, SHA-256 and AES map to their ALG_IDs; an unknown OID, an empty
    // string and a null pointer all give 0.
    const std::pair<const char*, DWORD> table[] = {
        {"1.2.643.2.2.9", CALG_GOST_R3411_94}, {"1.2.643.2.2.21", CALG_GOST28147},
        {"1.2.840.113549.1.1.11", CALG_SHA_256}, {"1.2.840.113549.1.1.1", CALG_RSA_KEYX},
        {"2.16.840.1.101.3.4.1.42", CALG_AES_256}, {"1.2.3.4", 0}, {"", 0}};
    for (const auto& row : table) EXPECT_EQ(CertOIDToAlgId(row.first), row.second) << row.first;
    EXPECT_EQ(CertOIDToAlgId(nullptr), 0u);
}

// ---- Display names ----

struct NameCase {
    const char* subject;  // openssl -subj
    const char* expected;  // the simple display name, UTF-8
};

// Lets googletest print a case by its subject string in test names and failure messages.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.subject; }

class DisplayNames : public ::testing::TestWithParam<NameCase> {};

// Asks twice. A null buffer returns the needed length including the terminating zero; then the
// call fills a buffer of that length and must return the same count. The zero is checked and
// removed before returning.
std::wstring WideName(PCCERT_CONTEXT ctx, DWORD type, DWORD flags) {
    DWORD n = CertGetNameStringW(ctx, type, flags, nullptr, nullptr, 0);
    std::wstring text(n, L'\0');
    EXPECT_EQ(CertGetNameStringW(ctx, type, flags, nullptr, &text[0], n), n);
    EXPECT_EQ(text.back(), L'\0');
    text.pop_back();
    return text;
}

// One UTF-16 unit per UTF-8 byte, plus one for the zero, is enough room. The count returned for
// length -1 includes the zero, so n - 1 characters are kept; a failed conversion (n of 0) gives an
// empty string.
std::wstring Wide(const std::string& utf8) {
    std::wstring w(utf8.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
}

// Each case self-signs a certificate with gost.key; -utf8 makes openssl read the Cyrillic subject
// as UTF-8. The cases fix the order of choice: the common name, then OU before O, O, the email
// address before the country, and the country when only C and L are present. With no friendly name
// set, the friendly form gives the same text.
TEST_P(DisplayNames, SimpleDisplayNamePicksTheFirstFittingAttribute) {
    ASSERT_TRUE(Files().ok);
    TempDir dir;
    std::string pem = dir.File("c.pem");
    ASSERT_TRUE(Openssl("req -engine gost -utf8 -new -x509 -key " + Q(Files().File("gost.key")) +
                        " -md_gost94 -days 30 -subj " + Q(GetParam().subject) + " -out " + Q(pem)));
    Ctx ctx = Create(CertDer(pem));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), Wide(GetParam().expected));
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0), Wide(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Names, DisplayNames,
                         ::testing::Values(NameCase{"/C=RU/O=Org/CN=Иван Петров", "Иван Петров"},
                                           NameCase{"/O=Only Org/OU=Unit", "Unit"},
                                           NameCase{"/C=RU/O=Only Org", "Only Org"},
                                           NameCase{"/emailAddress=a@b.example/C=RU", "a@b.example"},
                                           NameCase{"/C=RU/L=Moscow", "RU"}));

TEST(DisplayNameForms, IssuerFlagFriendlyNameNarrowTextAndShortBuffers) {
    ASSERT_TRUE(Files().ok);
    Ctx ctx = Create(CertDer(Files().File("plain.pem")));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), L"Plain");
    // With CERT_NAME_ISSUER_FLAG the name comes from the issuer, the CN of gost.pem.
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG), L"Signer");

    const wchar_t friendly[] = L"Моя подпись";
    // sizeof includes the terminating zero, so the property is stored with it.
    CRYPT_DATA_BLOB blob{sizeof friendly, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(friendly))};
    ASSERT_TRUE(CertSetCertificateContextProperty(ctx.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0), friendly);
    // The friendly-name property changes only the friendly form; the simple form still shows the
    // subject CN.
    EXPECT_EQ(WideName(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), L"Plain");

    // A short buffer gets what fits and the terminating zero.
    wchar_t small[3];
    // For "Plain" and room for 3, two characters and the zero are written and 3 is returned.
    EXPECT_EQ(CertGetNameStringW(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 3), 3u);
    EXPECT_EQ(std::wstring(small), L"Pl");

    // The narrow form is in the ANSI code page.
    char narrow[64];
    // Under the code page in force before the switch, the narrow text is byte for byte the UTF-8
    // literal, and the count is its byte length plus the zero.
    EXPECT_EQ(CertGetNameStringA(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, narrow, sizeof narrow),
              std::strlen("Моя подпись") + 1);
    EXPECT_STREQ(narrow, "Моя подпись");
    // In code page 1251 each of the 11 characters takes one byte, so the count is 12 with the
    // zero. The previous code page is restored before any expectation, so a failure does not leave
    // it changed.
    UINT previous = PlatformSetAnsiCodePage(1251);
    DWORD n = CertGetNameStringA(ctx.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, narrow, sizeof narrow);
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 0xCCu);  // М in Windows-1251
}

// ---- Properties ----

class Properties : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Files().ok);
        ctx = Create(CertDer(Files().File("gost.pem")));
        ASSERT_TRUE(ctx);
    }
    // Reads in two steps. When the size query fails (for example on a missing property), the last
    // error is handed back and an empty vector returned; otherwise the buffer is filled and cut to
    // the size written.
    Bytes Get(DWORD id, DWORD* error = nullptr) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(ctx.get(), id, nullptr, &size)) {
            if (error != nullptr) *error = GetLastError();
            return {};
        }
        Bytes out(size);
        EXPECT_TRUE(CertGetCertificateContextProperty(ctx.get(), id, out.data(), &size));
        out.resize(size);
        return out;
    }
    Ctx ctx;
};

TEST_F(Properties, HashAndKeyIdentifierMatchOpenssl) {
    // openssl prints the fingerprint as colon-separated hex pairs, which HexBytes turns into the
    // 20 bytes.
    EXPECT_EQ(Get(CERT_SHA1_HASH_PROP_ID), HexBytes(OpensslField(Files().File("gost.pem"), "-fingerprint", "SHA1 Fingerprint")));
    std::string ski = testkit::Capture("openssl x509 -in " + Q(Files().File("gost.pem")) + " -noout -ext subjectKeyIdentifier");
    // The first line of the -ext output is a heading; the value starts after it.
    EXPECT_EQ(Get(CERT_KEY_IDENTIFIER_PROP_ID), HexBytes(ski.substr(ski.find('\n'))));

    // Without the extension the identifier is what openssl's "hash" method makes of the same key.
    Ctx plain = Create(CertDer(Files().File("plain.pem")));
    Ctx withSki = Create(CertDer(Files().File("plain-ski.pem")));
    ASSERT_TRUE(plain && withSki);
    // Both identifiers are read into 20-byte buffers and must be equal: the two certificates come
    // from one request and so carry one key.
    Bytes a(20), b(20);
    DWORD sa = 20, sb = 20;
    ASSERT_TRUE(CertGetCertificateContextProperty(plain.get(), CERT_KEY_IDENTIFIER_PROP_ID, a.data(), &sa));
    ASSERT_TRUE(CertGetCertificateContextProperty(withSki.get(), CERT_KEY_IDENTIFIER_PROP_ID, b.data(), &sb));
    EXPECT_EQ(a, b);
}

TEST_F(Properties, KeyProviderInformationRoundTrips) {
    DWORD error = 0;
    // gost.pem has no key provider information until one is set.
    EXPECT_TRUE(Get(CERT_KEY_PROV_INFO_PROP_ID, &error).empty());
    EXPECT_EQ(error, CRYPT_E_NOT_FOUND);

    std::wstring container = L"контейнер 1", prov = L"Orvix CSP";
    BYTE data[] = {1, 2, 3};
    // One provider parameter with id 77, three data bytes and flags 5, so the copy read back must
    // carry an array and its data.
    CRYPT_KEY_PROV_PARAM param{77, data, sizeof data, 5};
    CRYPT_KEY_PROV_INFO in{&container[0], &prov[0], PROV_GOST_2001, 0, 1, &param, AT_KEYEXCHANGE};
    ASSERT_TRUE(CertSetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &in));
    container = L"changed";  // the property keeps its own copy

    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    // A uint64_t vector rounded up to whole 8-byte units gives the returned structure and its
    // pointers an aligned buffer.
    std::vector<uint64_t> block((size + 7) / 8);
    // One byte too few fails with ERROR_MORE_DATA and reports the full size back.
    DWORD shortSize = size - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, block.data(), &shortSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(shortSize, size);
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size));
    const CRYPT_KEY_PROV_INFO* out = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
    const BYTE* begin = reinterpret_cast<const BYTE*>(block.data());
    EXPECT_EQ(std::wstring(out->pwszContainerName), L"контейнер 1");
    EXPECT_EQ(std::wstring(out->pwszProvName), L"Orvix CSP");
    EXPECT_EQ(out->dwProvType, PROV_GOST_2001);
    EXPECT_EQ(out->dwKeySpec, AT_KEYEXCHANGE);
    ASSERT_EQ(out->cProvParam, 1u);
    EXPECT_EQ(out->rgProvParam[0].dwParam, 77u);
    EXPECT_EQ(out->rgProvParam[0].dwFlags, 5u);
    EXPECT_EQ(Bytes(out->rgProvParam[0].pbData, out->rgProvParam[0].pbData + out->rgProvParam[0].cbData), (Bytes{1, 2, 3}));
    // Every pointer stays inside the one block.
    for (const void* p : {static_cast<const void*>(out->pwszContainerName), static_cast<const void*>(out->pwszProvName),
                          static_cast<const void*>(out->rgProvParam[0].pbData)})
        EXPECT_TRUE(p >= begin && p < begin + size);

    // The key spec is never set here; it is read as a DWORD from the dwKeySpec of the provider
    // information.
    Bytes spec = Get(CERT_KEY_SPEC_PROP_ID);
    ASSERT_EQ(spec.size(), sizeof(DWORD));
    DWORD specValue;
    std::memcpy(&specValue, spec.data(), sizeof specValue);
    EXPECT_EQ(specValue, AT_KEYEXCHANGE);

    // Null data deletes the provider information, and the key spec goes with it.
    ASSERT_TRUE(CertSetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
    EXPECT_TRUE(Get(CERT_KEY_SPEC_PROP_ID, &error).empty());
    EXPECT_EQ(error, CRYPT_E_NOT_FOUND);
}

TEST_F(Properties, UnknownPropertiesAndFlags) {
    DWORD error = 0;
    // An unknown id reads as not found but cannot be set; a friendly-name delete with a nonzero
    // flags value is refused.
    EXPECT_TRUE(Get(999, &error).empty());
    EXPECT_EQ(error, CRYPT_E_NOT_FOUND);
    DWORD value = 1;
    EXPECT_FALSE(CertSetCertificateContextProperty(ctx.get(), 999, 0, &value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_FALSE(CertSetCertificateContextProperty(ctx.get(), CERT_FRIENDLY_NAME_PROP_ID, 0x1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// ---- Private keys ----

class PrivateKeys : public ::testing::Test {
protected:
    testkit::TempRoot root;
    TempDir dir;
    Ctx cert;
    EVP_PKEY* key = nullptr;

    // Makes a GOST key with parameter set A and stores it in container "signer" under PIN 1234. It
    // also writes the key unencrypted to k.pem and has openssl self-sign a certificate with it, so
    // the certificate and the container share one key.
    void SetUp() override {
        DWORD err = 0;
        key = cryptimpl::GenerateKeyPair(PROV_GOST_2001, AT_SIGNATURE, "A", 0, &err);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(cryptimpl::CreateKeyContainer("signer", PROV_GOST_2001, AT_SIGNATURE, key, "1234"), 0u);
        testkit::WriteKeyPem(key, dir.File("k.pem"), std::string());
        ASSERT_TRUE(Openssl("req -engine gost -new -x509 -key " + Q(dir.File("k.pem")) +
                            " -md_gost94 -days 30 -subj /CN=Key -out " + Q(dir.File("c.pem"))));
        cert = Create(CertDer(dir.File("c.pem")));
        ASSERT_TRUE(cert);
    }
    // The fixture owns the generated key and frees it after each test.
    void TearDown() override { EVP_PKEY_free(key); }

    // Sets the certificate's key provider information to the named container, with no provider
    // name or parameters; the acquire calls follow this link.
    void Link(const wchar_t* container, DWORD spec) {
        CRYPT_KEY_PROV_INFO info{const_cast<wchar_t*>(container), nullptr, PROV_GOST_2001, 0, 0, nullptr, spec};
        ASSERT_TRUE(CertSetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }
};

TEST_F(PrivateKeys, TheLinkedContainerSignsForTheCertificateOnceItsPinIsGiven) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    // Without provider information there is no container to follow.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &prov, &spec, &callerFrees));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    Link(L"signer", AT_SIGNATURE);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &prov, &spec, &callerFrees));
    EXPECT_EQ(spec, AT_SIGNATURE);
    // callerFrees is TRUE, so the handle is released at the end of the test.
    EXPECT_TRUE(callerFrees);
    HCRYPTKEY userKey = 0;
    // Without a window to ask in (no dialog library here), the key stays locked until the PIN is
    // given.
    EXPECT_FALSE(CryptGetUserKey(prov, spec, &userKey));
    // A wrong PIN is refused with SCARD_W_WRONG_CHV; the right one then unlocks the key for
    // signing.
    EXPECT_FALSE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("0000"), 0));
    EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
    ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));

    Bytes data = testkit::Pattern(100, 1);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
    // 64 bytes hold a GOST R 34.10-2001 signature.
    BYTE sig[64];
    DWORD sigLen = sizeof sig;
    ASSERT_TRUE(CryptSignHash(hash, spec, nullptr, 0, sig, &sigLen));
    CryptDestroyHash(hash);

    HCRYPTKEY pub = 0;
    // The public key comes from the certificate, not the container, so a good verification shows
    // that the linked container signs for that certificate.
    ASSERT_TRUE(CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &pub));
    ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
    EXPECT_TRUE(CryptVerifySignature(hash, sig, sigLen, pub, nullptr, 0));
    CryptDestroyHash(hash);
    CryptDestroyKey(pub);
    CryptReleaseContext(prov, 0);
}

TEST_F(PrivateKeys, FailuresOfTheLink) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    Link(L"missing", AT_SIGNATURE);
    // A link to a container that does not exist fails with NTE_BAD_KEYSET and leaves prov at 0;
    // callerFrees may be null.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &prov, &spec, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_EQ(prov, 0u);

    // Another container's key: found only when asked to compare.
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("other", PROV_GOST_2001, AT_SIGNATURE, "A", 0, std::string()), 0u);
    Link(L"other", AT_SIGNATURE);
    // CRYPT_ACQUIRE_COMPARE_KEY_FLAG checks the container's public key against the certificate's
    // and fails with NTE_BAD_PUBLIC_KEY; without the flag the same link is acquired.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &spec, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    EXPECT_EQ(prov, 0u);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &prov, &spec, nullptr));
    CryptReleaseContext(prov, 0);

    // A flags value the function does not know is refused with NTE_BAD_FLAGS.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert.get(), 0x100, nullptr, &prov, &spec, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

}  // namespace
