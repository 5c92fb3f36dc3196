// Certificates and stores, held against the openssl command's view of the test PKI.
#include "support/pki.h"

#include <kestrum/certificate.h>
#include <kestrum/logging.h>

#include <win32/certstore.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <regex>
#include <set>

namespace {

using kestrumtest::Bytes;
using Kestrum::Certificate;
using Kestrum::StoreOperation;

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// One element of `openssl asn1parse`.
struct Element {
    // Byte position of the element's header in the DER, nesting level, header length (tag plus
    // length octets) and content length; an element spans bytes [offset, offset + header +
    // length).
    size_t offset = 0, depth = 0, header = 0, length = 0;
    std::string type;
};

// Runs `openssl asn1parse` on the file and turns each matching output line into an Element; lines
// that do not match are skipped, and a failed command gives an empty vector. For example, "
// 4:d=1  hl=4 l= 500 cons: SEQUENCE" becomes offset 4, depth 1, header 4, length 500, type
// "SEQUENCE".
std::vector<Element> Asn1Parse(const kestrumtest::Pki& pki, const std::string& derPath) {
    std::string text;
    std::vector<Element> out;
    if (!pki.Openssl("asn1parse -inform DER -in " + kestrumtest::Quote(derPath), &text))
        return out;
    // The last group takes everything after "prim:" or "cons:", trimmed, so a primitive's printed
    // value stays part of `type`; only elements printed without a value compare equal to a bare
    // type name.
    const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(?:prim|cons):\s*(.*?)\s*$)");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may have no newline; it is still read up to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        std::smatch m;
        const std::string l = text.substr(pos, end - pos);
        if (std::regex_match(l, m, line)) {
            Element e;
            e.offset = std::stoul(m[1]);
            e.depth = std::stoul(m[2]);
            e.header = std::stoul(m[3]);
            e.length = std::stoul(m[4]);
            e.type = m[5];
            out.push_back(e);
        }
        // Steps past the newline; after the last line `end` equals the size, so `pos` passes it
        // and the loop ends.
        pos = end + 1;
    }
    return out;
}

// The fields of a certificate as the peer reads them.
struct PeerView {
    Bytes serialContent;  // the INTEGER's content octets, most significant first
    Bytes issuer;         // DER of the Names
    Bytes subject;
    Bytes publicKeyBits;  // the BIT STRING's bytes behind the unused-bits octet
    // Unix seconds, 0 when the peer's output has no such line, -1 when the date text does not
    // parse.
    int64_t notBefore = 0, notAfter = 0;
    Bytes subjectKeyId;   // from the peer's text form; empty when it shows none
};

// Reads the peer's date text, such as "Jan  2 03:04:05 2030 GMT", with `timegm` treating the parts
// as UTC, so the result can be compared with the certificate's FILETIME turned into Unix seconds.
int64_t ParsePeerDate(const std::string& text) {
    struct tm parts = {};
    if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts) == nullptr)
        return -1;
    return static_cast<int64_t>(timegm(&parts));
}

// Pairs hex digits into bytes and skips every other character (colons, spaces, newlines), so
// "AB:0c" gives {0xAB, 0x0C}. A lone digit left at the end is dropped.
Bytes HexBytes(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Takes the raw DER and lays the asn1parse offsets over it to cut out the exact bytes of each
// field. Dates and the key identifier come from two `openssl x509` text queries.
PeerView Peer(const kestrumtest::Pki& pki, const std::string& name) {
    PeerView view;
    const Bytes der = pki.Der(name);
    const std::vector<Element> elements = Asn1Parse(pki, pki.DerPath(name));
    // TBSCertificate's children: [0] version, serial, signature, issuer, validity, subject, key.
    std::vector<Element> tbs;
    // The certificate SEQUENCE is depth 0 and the TBSCertificate is depth 1, so depth 2 holds the
    // TBS children. The indices below assume the explicit version element comes first.
    for (const Element& e : elements)
        if (e.depth == 2)
            tbs.push_back(e);
    // With contentOnly the tag and length octets are left out. Either way the slice ends at offset
    // + header + length, e.g. offset 15, hl=2, l=2 gives bytes 17 and 18 for content, or 15 to 18
    // for the whole element.
    auto slice = [&der](const Element& e, bool contentOnly) {
        const size_t from = e.offset + (contentOnly ? e.header : 0);
        return Bytes(der.begin() + static_cast<long>(from),
                     der.begin() + static_cast<long>(e.offset + e.header + e.length));
    };
    // With fewer than seven children the byte fields stay empty, which the test catches through
    // its check on the serial.
    if (tbs.size() >= 7) {
        view.serialContent = slice(tbs[1], true);
        view.issuer = slice(tbs[3], false);
        view.subject = slice(tbs[5], false);
        for (const Element& e : elements) {
            // The first depth-3 BIT STRING past the start of SubjectPublicKeyInfo is the key
            // itself; the signature's BIT STRING sits at depth 1 and cannot match.
            if (e.depth == 3 && e.offset > tbs[6].offset && e.type == "BIT STRING") {
                Bytes bits = slice(e, true);
                // Drops the leading unused-bits octet so only the key bits remain.
                view.publicKeyBits.assign(bits.begin() + 1, bits.end());
                break;
            }
        }
    }
    std::string dates;
    // If the command fails, `dates` stays empty and both times keep their default of 0.
    pki.Openssl("x509 -in " + kestrumtest::Quote(pki.CertPath(name)) + " -noout -startdate -enddate", &dates);
    std::smatch m;
    // In std::regex, '.' does not match a newline, so the group stops at the end of that line.
    if (std::regex_search(dates, m, std::regex("notBefore=(.*)\n")))
        view.notBefore = ParsePeerDate(m[1]);
    if (std::regex_search(dates, m, std::regex("notAfter=(.*)\n")))
        view.notAfter = ParsePeerDate(m[1]);
    std::string ski;
    pki.Openssl("x509 -in " + kestrumtest::Quote(pki.CertPath(name)) + " -noout -ext subjectKeyIdentifier", &ski);
    // Skips the first line of output, the extension's heading, because its text contains hex-digit
    // characters that HexBytes would otherwise take in.
    const size_t colon = ski.find('\n');
    if (colon != std::string::npos)
        view.subjectKeyId = HexBytes(ski.substr(colon + 1));
    return view;
}

// Takes its argument by value and returns the reversed copy, turning big-endian content octets
// into CryptoAPI's little-endian order.
Bytes Reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

int64_t Seconds(const FILETIME& time) {
    return kestrumtest::UnixFromFileTime(time);
}

// An all-zero FILETIME is what these tests expect wherever there is no time to report.
bool IsZero(const FILETIME& time) {
    return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}

class Certificates : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test in the fixture stops here with the PKI helper's problem text if the test PKI
        // could not be set up.
        ASSERT_TRUE(pki_.Ready()) << pki_.Problem();
    }
    Certificate Load(const std::string& name) {
        // Builds a certificate from the DER alone, so it has no store and no key-provider
        // property.
        return Certificate::CreateCertFromByteArray(pki_.Der(name));
    }

    // A reference to the one shared PKI instance, used by every test.
    const kestrumtest::Pki& pki_ = kestrumtest::Pki::Get();
};

// ---- Fields against the peer ----

class CertificateFields : public Certificates, public ::testing::WithParamInterface<const char*> {};

// Compares each field the library decodes against the same field taken straight from the DER bytes
// and the openssl output.
TEST_P(CertificateFields, MatchThePeersReading) {
    const std::string name = GetParam();
    const PeerView peer = Peer(pki_, name);
    // An empty serial means the peer's parse failed; without this stop the comparisons below would
    // test nothing.
    ASSERT_FALSE(peer.serialContent.empty());
    const Certificate cert = Load(name);
    ASSERT_NE(cert.GetContext(), nullptr);

    // CryptoAPI's order: least significant byte first.
    EXPECT_EQ(cert.GetSerial(), Reversed(peer.serialContent));
    EXPECT_EQ(cert.GetIssuer(), peer.issuer);
    EXPECT_EQ(cert.GetSubject(), peer.subject);
    EXPECT_EQ(Seconds(cert.NotBefore()), peer.notBefore);
    EXPECT_EQ(Seconds(cert.NotAfter()), peer.notAfter);
    // The peer's "hash" key identifier is SHA-1 over the same bits.
    if (name != "wrongusage" && name != "emptyski") {
        // The computed identifier and the identifier read from the extension must both equal the
        // one openssl reports.
        EXPECT_EQ(cert.CountKeyId(), peer.subjectKeyId);
        EXPECT_EQ(cert.GetSubjectKeyId(), peer.subjectKeyId);
    }
}

// Covers GOST and RSA certificates, leaf and CA, plus one with quoted names and one that is
// expired.
INSTANTIATE_TEST_SUITE_P(Pki, CertificateFields,
                         ::testing::Values("signer", "recipient", "tsa", "expired", "names", "gost-ca", "rsa-signer",
                                           "rsa-ca"));

TEST_F(Certificates, SerialNumberIsGivenLeastSignificantByteFirst) {
    // The signer's serial number is 01 02 in the certificate.
    EXPECT_EQ(Load("signer").GetSerial(), (Bytes{0x02, 0x01}));
}

// Signature algorithms are pinned exactly; for public-key algorithms the test only requires them
// to be non-zero and to differ between GOST and RSA.
TEST_F(Certificates, AlgorithmsOfGostAndRsaCertificates) {
    const Certificate gost = Load("signer");
    const Certificate rsa = Load("rsa-signer");
    EXPECT_EQ(gost.GetSignatureAlgId(), CALG_GOST_R3411_94);
    EXPECT_EQ(rsa.GetSignatureAlgId(), CALG_SHA_256);
    EXPECT_NE(gost.GetPublicKeyAlgId(), 0u);
    EXPECT_NE(rsa.GetPublicKeyAlgId(), 0u);
    EXPECT_NE(gost.GetPublicKeyAlgId(), rsa.GetPublicKeyAlgId());
}

// The X.500 text holds the whole name; the "view" text is the common name alone, with quoting
// removed.
TEST_F(Certificates, NamesAsText) {
    struct Case {
        const char* name;
        const wchar_t* x500Subject;
        const wchar_t* x500Issuer;
        const wchar_t* viewSubject;
        const wchar_t* viewIssuer;
    } cases[] = {
        // The certificate-field library's text form: attributes separated by a comma alone.
        {"signer", L"CN=Test Signer,O=Kestrum Test", L"CN=Kestrum Test GOST CA,O=Kestrum Test", L"Test Signer",
         L"Kestrum Test GOST CA"},
        {"rsa-recipient", L"CN=Test RSA Recipient,O=Kestrum Test", L"CN=Kestrum Test RSA CA,O=Kestrum Test",
         L"Test RSA Recipient", L"Kestrum Test RSA CA"},
        {"names", L"CN=\"Doe, \"\"Jr\"\"\",O=Names Org,OU=First,OU=Second",
         L"CN=Kestrum Test GOST CA,O=Kestrum Test", L"Doe, \"Jr\"", L"Kestrum Test GOST CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Certificate cert = Load(c.name);
        // One string is reused for all four calls, so each getter must replace its content rather
        // than append to it.
        std::wstring text;
        cert.GetX500SubjectName(text);
        EXPECT_EQ(text, c.x500Subject);
        cert.GetX500IssuerName(text);
        EXPECT_EQ(text, c.x500Issuer);
        cert.GetViewSubjectName(text);
        EXPECT_EQ(text, c.viewSubject);
        cert.GetViewIssuerName(text);
        EXPECT_EQ(text, c.viewIssuer);
    }
}

TEST_F(Certificates, NameAttributesKeepTheFirstValueAndUnquote) {
    std::map<std::string, std::wstring> subject;
    // The "names" subject has two OU values; the map keeps only "First".
    Load("names").GetSubjectAttr(&subject);
    const std::map<std::string, std::wstring> expected = {
        {"2.5.4.3", L"Doe, \"Jr\""}, {"2.5.4.10", L"Names Org"}, {"2.5.4.11", L"First"}};
    EXPECT_EQ(subject, expected);

    // The entry already present survives, which shows that Get*Attr adds to the map without
    // clearing it.
    std::map<std::string, std::wstring> issuer = {{"1.2.3", L"kept"}};
    Load("names").GetIssuerAttr(&issuer);
    const std::map<std::string, std::wstring> expectedIssuer = {
        {"1.2.3", L"kept"}, {"2.5.4.3", L"Kestrum Test GOST CA"}, {"2.5.4.10", L"Kestrum Test"}};
    EXPECT_EQ(issuer, expectedIssuer);
}

// Parses comma-separated OID=value pairs, where a value may be quoted, doubled quotes stand for
// one quote, and only the first value of each OID is kept.
TEST(NameStringParser, QuotesAndEdges) {
    typedef std::map<std::string, std::wstring> Map;
    struct Case {
        const wchar_t* text;
        Map expected;
    } cases[] = {
        {L"2.5.4.3=Plain, 2.5.4.10=Last", {{"2.5.4.3", L"Plain"}, {"2.5.4.10", L"Last"}}},
        {L"2.5.4.3=\"A, B\", 2.5.4.10=C", {{"2.5.4.3", L"A, B"}, {"2.5.4.10", L"C"}}},
        // Doubled quotes stand for one and do not cut the value.
        {L"2.5.4.3=\"say \"\"hi\"\" now\", 2.5.4.10=C", {{"2.5.4.3", L"say \"hi\" now"}, {"2.5.4.10", L"C"}}},
        {L"2.5.4.3=\"\"\"\"", {{"2.5.4.3", L"\""}}},
        // An unterminated quote runs to the end of the text, and no further.
        {L"2.5.4.3=\"open, 2.5.4.10=C", {{"2.5.4.3", L"open, 2.5.4.10=C"}}},
        {L"2.5.4.3=\"", {{"2.5.4.3", L""}}},
        {L"2.5.4.3=\"ends with doubled\"\"", {{"2.5.4.3", L"ends with doubled\""}}},
        {L"2.5.4.3=\"\", 2.5.4.10=", {{"2.5.4.3", L""}, {"2.5.4.10", L""}}},
        {L"2.5.4.11=One, 2.5.4.11=Two", {{"2.5.4.11", L"One"}}},
        {L"no attribute here", {}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        Map parsed;
        Kestrum::detail::ParseOidNameString(c.text, parsed);
        EXPECT_EQ(parsed, c.expected);
    }
    // Nothing behind a terminating zero counts.
    Map parsed;
    // The explicit length keeps the embedded zero and the characters after it inside the wstring,
    // so the parser itself must stop at the zero.
    Kestrum::detail::ParseOidNameString(std::wstring(L"2.5.4.3=\"abc\0def\", 2.5.4.10=X", 28), parsed);
    EXPECT_EQ(parsed, (Map{{"2.5.4.3", L"abc"}}));
}

TEST_F(Certificates, PrivateKeyUsagePeriod) {
    // The {1,1} presets make sure a success really writes both outputs.
    FILETIME from = {1, 1}, to = {1, 1};
    ASSERT_TRUE(Load("pkup").GetPeriodPrivateKey(from, to));
    EXPECT_EQ(Seconds(from), pki_.PkupNotBefore());
    EXPECT_EQ(Seconds(to), pki_.PkupNotAfter());

    // "pkup-open" has a start but no end, so `to` comes back as an all-zero FILETIME.
    from = to = FILETIME{1, 1};
    ASSERT_TRUE(Load("pkup-open").GetPeriodPrivateKey(from, to));
    EXPECT_EQ(Seconds(from), pki_.PkupNotBefore());
    EXPECT_TRUE(IsZero(to));

    // Clearing the error first proves that NTE_NOT_FOUND was set by this call, for a certificate
    // without the extension.
    SetLastError(0);
    EXPECT_FALSE(Load("signer").GetPeriodPrivateKey(from, to));
    EXPECT_EQ(GetLastError(), NTE_NOT_FOUND);
    EXPECT_FALSE(Certificate().GetPeriodPrivateKey(from, to));
}

TEST_F(Certificates, UnreadablePrivateKeyUsagePeriodIsRefused) {
    // The notBefore time's closing 'Z' turned into 'X': the certificate still parses, the
    // period does not.
    Bytes der = pki_.Der("pkup");
    bool patched = false;
    // Looks for tag 0x80 ([0] primitive) with length 15, the size of a GeneralizedTime ending in
    // 'Z'; byte i+16 is that final character, and `i + 17 <= size` keeps it in range. The first
    // match is notBefore, which comes before notAfter.
    for (size_t i = 0; i + 17 <= der.size() && !patched; ++i) {
        if (der[i] == 0x80 && der[i + 1] == 0x0F && der[i + 16] == 'Z') {
            der[i + 16] = 'X';
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const Certificate cert = Certificate::CreateCertFromByteArray(der);
    ASSERT_NE(cert.GetContext(), nullptr);
    // The {7,7} presets show that a failed read leaves both outputs untouched.
    FILETIME from = {7, 7}, to = {7, 7};
    EXPECT_FALSE(cert.GetPeriodPrivateKey(from, to));
    EXPECT_EQ(from.dwLowDateTime, 7u);
    EXPECT_EQ(to.dwLowDateTime, 7u);
}

TEST_F(Certificates, KeyIdentifiers) {
    const Certificate emptySki = Load("emptyski");
    ASSERT_NE(emptySki.GetContext(), nullptr);
    // 20 bytes is the length of a SHA-1 digest.
    const Bytes computed = emptySki.CountKeyId();
    EXPECT_EQ(computed.size(), 20u);
    // An empty identifier is replaced by the computed one.
    EXPECT_EQ(emptySki.GetSubjectKeyId(), computed);

    // "wrongusage" has no identifier extension: the stored identifier is empty, yet one can still
    // be computed from its key.
    const Certificate noSki = Load("wrongusage");
    EXPECT_TRUE(noSki.GetSubjectKeyId().empty());
    EXPECT_EQ(noSki.CountKeyId().size(), 20u);

    // Clearing the error first shows that the empty certificate itself causes ERROR_BAD_ARGUMENTS.
    SetLastError(0);
    EXPECT_TRUE(Certificate().CountKeyId().empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_TRUE(Certificate().GetSubjectKeyId().empty());
}

TEST_F(Certificates, EmptyCertificateGivesEmptyResults) {
    const Certificate empty;
    const Certificate fromNothing = Certificate::CreateCertFromByteArray(Bytes());
    const Certificate fromGarbage = Certificate::CreateCertFromByteArray(Bytes{0x30, 0x03, 0x02, 0x01, 0x00});
    // A default object, empty input and bytes that are not a certificate must all behave the same.
    for (const Certificate* cert : {&empty, &fromNothing, &fromGarbage}) {
        EXPECT_EQ(cert->GetContext(), nullptr);
        EXPECT_TRUE(IsZero(cert->NotBefore()));
        EXPECT_TRUE(IsZero(cert->NotAfter()));
        EXPECT_TRUE(cert->GetSerial().empty());
        EXPECT_TRUE(cert->GetIssuer().empty());
        EXPECT_TRUE(cert->GetSubject().empty());
        EXPECT_EQ(cert->GetSignatureAlgId(), 0u);
        EXPECT_EQ(cert->GetPublicKeyAlgId(), 0u);
        // The "old" preset shows that getters clear their output instead of leaving it as it was.
        std::wstring text = L"old";
        cert->GetViewSubjectName(text);
        EXPECT_TRUE(text.empty());
        text = L"old";
        cert->GetX500IssuerName(text);
        EXPECT_TRUE(text.empty());
        std::map<std::string, std::wstring> attrs = {{"x", L"y"}};
        cert->GetSubjectAttr(&attrs);
        // An empty certificate leaves the attribute map as it was, so it still holds one entry.
        EXPECT_EQ(attrs.size(), 1u);
        // The pointer starts at a dummy so the test can see it reset to null; for an empty
        // certificate the call still reports success.
        CRYPT_KEY_PROV_INFO dummy = {};
        CRYPT_KEY_PROV_INFO* info = &dummy;
        EXPECT_TRUE(cert->GetSgnContPath(info));
        EXPECT_EQ(info, nullptr);
    }
}

TEST_F(Certificates, KeyProviderInformation) {
    // The copy in the user's "My" store carries the key-provider property that a DER-only
    // certificate lacks.
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    ASSERT_NE(my, nullptr);
    const Certificate fromDer = Load("signer");
    const Certificate inStore = StoreOperation::FindCertInStorage(my, fromDer.GetIssuer(), fromDer.GetSerial());
    // Closing with flag 0 does not free contexts still held; CryptoAPI keeps the store's memory
    // alive until its last context is released.
    CertCloseStore(my, 0);
    ASSERT_NE(inStore.GetContext(), nullptr);

    CRYPT_KEY_PROV_INFO* info = nullptr;
    ASSERT_TRUE(inStore.GetSgnContPath(info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::wstring(info->pwszContainerName), L"signer");
    EXPECT_EQ(info->dwKeySpec, AT_SIGNATURE);
    ::operator delete(info);

    // A certificate made from its bytes knows no key.
    info = nullptr;
    EXPECT_FALSE(fromDer.GetSgnContPath(info));
    EXPECT_EQ(info, nullptr);
}

TEST_F(Certificates, Equality) {
    const Certificate signer = Load("signer");
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    ASSERT_NE(my, nullptr);
    const Certificate stored = StoreOperation::FindCertInStorage(my, signer.GetIssuer(), signer.GetSerial());
    CertCloseStore(my, 0);

    // A DER-loaded certificate and its store copy compare equal, so equality depends on the
    // certificate, not on the context pointer.
    EXPECT_TRUE(signer == stored);
    EXPECT_FALSE(signer == Load("pin-signer"));
    // Both roots have the serial number 01: the issuer tells them apart.
    ASSERT_EQ(Load("gost-ca").GetSerial(), Load("rsa-ca").GetSerial());
    EXPECT_FALSE(Load("gost-ca") == Load("rsa-ca"));
    EXPECT_FALSE(signer == Certificate());
    EXPECT_FALSE(Certificate() == signer);
    // Two empty certificates are equal, while an empty one never equals a loaded one, on either
    // side.
    EXPECT_TRUE(Certificate() == Certificate());
}

TEST_F(Certificates, CopiesShareNothingButTheContextReference) {
    Certificate original = Load("signer");
    PCCERT_CONTEXT context = original.GetContext();
    Certificate copy(original);
    // Copying duplicates the reference to the same context rather than building a new one.
    EXPECT_EQ(copy.GetContext(), context);  // duplicates of one context
    original = Certificate();
    EXPECT_EQ(original.GetContext(), nullptr);
    // The copy's reference survives the original's release.
    EXPECT_EQ(copy.GetSerial(), (Bytes{0x02, 0x01}));

    Certificate viaContext(copy.GetContext());
    // Assigning a context the object already holds must not release it first.
    viaContext = copy.GetContext();  // the same context again changes nothing
    copy = Certificate();
    EXPECT_EQ(viaContext.GetSerial(), (Bytes{0x02, 0x01}));
    // The cast picks the context assignment, which releases the held context and leaves the object
    // empty.
    viaContext = static_cast<PCCERT_CONTEXT>(nullptr);
    EXPECT_EQ(viaContext.GetContext(), nullptr);
}

// ---- The PIN ----

class RecordingSink : public Kestrum::logging::ILogger {
public:
    // Records only the message and function name, joined by " | ". The lock keeps Write and Texts
    // from touching the vector at the same time.
    void Write(int, const char*, const char* message, const char*, int, const char* function) override {
        std::lock_guard<std::mutex> guard(lock_);
        texts_.push_back(std::string(message) + " | " + function);
    }
    // Returns a copy, so the test can look at it without holding the lock.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

// Provides store copies of "pin-signer" (its key has a PIN) and "signer" (its key has none), and
// routes all logging into the recording sink for the length of each test.
class Pins : public Certificates {
protected:
    void SetUp() override {
        Certificates::SetUp();
        HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
        ASSERT_NE(my, nullptr);
        const Certificate fromDer = Load("pin-signer");
        pinSigner_ = StoreOperation::FindCertInStorage(my, fromDer.GetIssuer(), fromDer.GetSerial());
        const Certificate plainDer = Load("signer");
        signer_ = StoreOperation::FindCertInStorage(my, plainDer.GetIssuer(), plainDer.GetSerial());
        CertCloseStore(my, 0);
        ASSERT_NE(pinSigner_.GetContext(), nullptr);
        ASSERT_NE(signer_.GetContext(), nullptr);
        // Installed only after the lookups succeed; TearDown calls Shutdown either way.
        Kestrum::logging::InitLogger(&sink_);
    }
    void TearDown() override { Kestrum::logging::Shutdown(); }

    const std::string pin_ = kestrumtest::PinOfPinSigner();
    Certificate pinSigner_;
    Certificate signer_;
    RecordingSink sink_;
};

TEST_F(Pins, RightPinIsRememberedAndTravelsWithCopies) {
    ASSERT_TRUE(pinSigner_.CheckPkPassword(pin_));
    EXPECT_EQ(pinSigner_.GetPin(), pin_);

    Certificate copy(pinSigner_);
    EXPECT_EQ(copy.GetPin(), pin_);
    // A new context keeps the PIN; a certificate assigned brings its own.
    copy = signer_.GetContext();
    EXPECT_EQ(copy.GetPin(), pin_);
    copy = signer_;
    EXPECT_EQ(copy.GetPin(), "");
    copy = pinSigner_;
    EXPECT_EQ(copy.GetPin(), pin_);
}

TEST_F(Pins, WrongOrEmptyPinIsRefusedAndChangesNothing) {
    ASSERT_TRUE(pinSigner_.CheckPkPassword(pin_));
    EXPECT_FALSE(pinSigner_.CheckPkPassword("wrong-pin"));
    EXPECT_EQ(pinSigner_.GetPin(), pin_);

    SetLastError(0);
    // An empty PIN is refused with ERROR_BAD_ARGUMENTS, and the PIN already accepted stays.
    EXPECT_FALSE(pinSigner_.CheckPkPassword(""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_EQ(pinSigner_.GetPin(), pin_);

    // Without a key (a certificate from bytes), or without a certificate, nothing is accepted.
    Certificate fromDer = Load("pin-signer");
    EXPECT_FALSE(fromDer.CheckPkPassword(pin_));
    EXPECT_EQ(fromDer.GetPin(), "");
    Certificate empty;
    EXPECT_FALSE(empty.CheckPkPassword(pin_));
}

TEST_F(Pins, KeyWithoutPinAcceptsAnyPin) {
    // The key of "signer" has no PIN: the provider accepts whatever is set.
    EXPECT_TRUE(signer_.CheckPkPassword("anything"));
    EXPECT_EQ(signer_.GetPin(), "anything");
}

TEST_F(Pins, PinNeverReachesARecord) {
    ASSERT_TRUE(pinSigner_.CheckPkPassword(pin_));
    // The result is ignored; the call only makes the wrong PIN pass through the code that might
    // log it.
    pinSigner_.CheckPkPassword("wrong-pin");
    {
        // The certificate as a traced parameter, and a PIN parameter, are written without it.
        KESTRUM_TRACE("Kestrum::Test", pinSigner_, Kestrum::logging::Secret(pin_), static_cast<const Certificate&>(pinSigner_));
        KESTRUM_LOG(LevelInfo, UnitCryptodata, 1, "Kestrum::Test") << Kestrum::logging::ParamText(pinSigner_);
    }
    const std::vector<std::string> texts = sink_.Texts();
    // The trace scope and the log line together give at least three records.
    ASSERT_GE(texts.size(), 3u);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(pin_), std::string::npos) << text;
        EXPECT_EQ(text.find("wrong-pin"), std::string::npos) << text;
    }
    // The first record, from the trace, shows the masked PIN parameter in place of the value.
    EXPECT_NE(texts[0].find("********"), std::string::npos) << texts[0];
}

// The PIN's bytes inside the object's own storage (a short PIN lives there, not in a block of
// its own).
bool StorageHolds(const void* storage, size_t size, const std::string& text) {
    // Byte-wise search of the raw object memory for the text.
    const unsigned char* bytes = static_cast<const unsigned char*>(storage);
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// Any run of four characters of the PIN: emptying a string overwrites its first byte only.
bool StorageHoldsPartOf(const void* storage, size_t size, const std::string& pin) {
    // Tests every four-character window, since a wiped buffer whose first byte alone was cleared
    // would still hold the rest. A PIN under four characters never matches.
    for (size_t i = 0; i + 4 <= pin.size(); ++i)
        if (StorageHolds(storage, size, pin.substr(i, 4)))
            return true;
    return false;
}

TEST_F(Pins, PinIsWipedWhenTheCertificateLetsGoOfIt) {
    // The PIN must fit in the string's in-object buffer; only then do its bytes lie inside the
    // Certificate's own storage, where this test can inspect them.
    ASSERT_LT(pin_.size(), 15u) << "the check needs a PIN held inside the string object";
    // Placement new into a stack buffer lets the test read the object's bytes after its destructor
    // has run.
    alignas(Certificate) unsigned char storage[sizeof(Certificate)];

    // Destruction.
    Certificate* cert = new (storage) Certificate(pinSigner_);
    ASSERT_TRUE(cert->CheckPkPassword(pin_));
    // Proves the PIN was present before the wipe, so the checks below are not vacuous.
    ASSERT_TRUE(StorageHolds(storage, sizeof(storage), pin_));
    cert->~Certificate();
    EXPECT_FALSE(StorageHoldsPartOf(storage, sizeof(storage), pin_));

    // Assignment of a certificate without a PIN.
    cert = new (storage) Certificate(pinSigner_);
    ASSERT_TRUE(cert->CheckPkPassword(pin_));
    *cert = signer_;
    EXPECT_FALSE(StorageHoldsPartOf(storage, sizeof(storage), pin_));
    cert->~Certificate();

    // A shorter PIN accepted later leaves no tail of the longer one.
    cert = new (storage) Certificate(signer_);
    ASSERT_TRUE(cert->CheckPkPassword(pin_));
    ASSERT_TRUE(cert->CheckPkPassword("x"));
    // After the one-character PIN overwrote the first byte, the tail of the longer PIN must also
    // be gone.
    EXPECT_FALSE(StorageHoldsPartOf(storage, sizeof(storage), pin_.substr(1)));
    cert->~Certificate();
}

TEST(WipeString, ClearsTheWholeBlock) {
    std::string text(100, 'S');
    const char* block = text.data();
    // Shrinking keeps the same 100-byte block, so bytes beyond the new size still hold 'S' until
    // the wipe.
    text.resize(3);
    Kestrum::detail::WipeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), block);  // the same block, now all zero
    // The wipe must cover the whole block, not just the three bytes in use.
    EXPECT_EQ(std::count(block, block + 100, 'S'), 0);
}

// ---- Certificate text of the trace ----

TEST_F(Certificates, CertificateTextNamesClassSerialAndSubject) {
    // The serial prints in the certificate's own byte order (01 02), the reverse of what GetSerial
    // returns.
    EXPECT_EQ(Kestrum::logging::CertificateText(Load("signer")),
              "Kestrum::Certificate serial: 0102 subject name: Test Signer");
    // The class name follows the object's type, so a StoreOperation reports itself as one.
    StoreOperation op;
    op = Load("rsa-signer");
    EXPECT_EQ(Kestrum::logging::CertificateText(op),
              "Kestrum::StoreOperation serial: 0201 subject name: Test RSA Signer");
    // An empty certificate keeps the labels and spacing, with the fields left blank.
    EXPECT_EQ(Kestrum::logging::CertificateText(Certificate()), "Kestrum::Certificate serial:  subject name: ");
}

// ---- Stores ----

TEST_F(Certificates, FindCertInStorage) {
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    ASSERT_NE(my, nullptr);
    const Certificate recipient = Load("recipient");
    const Certificate found = StoreOperation::FindCertInStorage(my, recipient.GetIssuer(), recipient.GetSerial());
    EXPECT_TRUE(found == recipient);

    // Another issuer, another serial number, or empty arguments find nothing.
    const Certificate rsa = Load("rsa-recipient");
    // Each lookup needs both a matching issuer and a matching serial, and an empty issuer or
    // serial finds nothing.
    EXPECT_EQ(StoreOperation::FindCertInStorage(my, rsa.GetIssuer(), recipient.GetSerial()).GetContext(), nullptr);
    EXPECT_EQ(StoreOperation::FindCertInStorage(my, recipient.GetIssuer(), Bytes{0x99}).GetContext(), nullptr);
    EXPECT_EQ(StoreOperation::FindCertInStorage(my, Bytes(), recipient.GetSerial()).GetContext(), nullptr);
    EXPECT_EQ(StoreOperation::FindCertInStorage(my, recipient.GetIssuer(), Bytes()).GetContext(), nullptr);
    CertCloseStore(my, 0);

    SetLastError(0);
    HCERTSTORE none = nullptr;
    EXPECT_EQ(StoreOperation::FindCertInStorage(none, recipient.GetIssuer(), recipient.GetSerial()).GetContext(),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

// Gathering into a set ignores order; the separate size check catches duplicates.
std::set<std::wstring> Subjects(const std::list<Certificate>& certificates) {
    std::set<std::wstring> out;
    for (const Certificate& c : certificates) {
        std::wstring name;
        c.GetViewSubjectName(name);
        out.insert(name);
    }
    return out;
}

TEST_F(Certificates, CertificateListHoldsOnlyCertificatesWithKeys) {
    // The list starts non-empty so the test can show its old content is replaced.
    std::list<Certificate> list = {Load("signer")};
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    ASSERT_TRUE(StoreOperation::GetCertListFromStorage(my, list));
    CertCloseStore(my, 0);
    const std::set<std::wstring> expected = {
        L"Test Signer", L"Test PIN Signer", L"Test Recipient", L"Test Recipient Two", L"Test TSA",
        L"Test Expired", L"Test Not Yet Valid", L"Test Revoked", L"Test Wrong Usage", L"Test Key Period",
        L"Test Key Period Open", L"Doe, \"Jr\"", L"Test RSA Signer", L"Test RSA Recipient"};
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(Subjects(list), expected);

    // Certificates without keys: true and an empty list.
    HCERTSTORE book = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"AddressBook");
    // A store whose certificates have no keys yields success with an empty list.
    EXPECT_TRUE(StoreOperation::GetCertListFromStorage(book, list));
    EXPECT_TRUE(list.empty());
    CertCloseStore(book, 0);

    // An empty store: false (and the list cleared).
    list = {Load("signer")};
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    // An empty store is reported as failure, and the list is cleared anyway.
    EXPECT_FALSE(StoreOperation::GetCertListFromStorage(memory, list));
    EXPECT_TRUE(list.empty());
    CertCloseStore(memory, 0);

    SetLastError(0);
    HCERTSTORE none = nullptr;
    EXPECT_FALSE(StoreOperation::GetCertListFromStorage(none, list));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST_F(Certificates, FindCertFromBlobLooksInMyThenInTheNamedStore) {
    PCCERT_CONTEXT found = nullptr;
    // An empty store name searches only "My", and the context returned is the store's own, which
    // the caller must free.
    ASSERT_TRUE(StoreOperation::FindCertFromBlob(pki_.Der("signer"), L"", found));
    ASSERT_NE(found, nullptr);
    // The store's own context: it carries the key's property.
    DWORD size = 0;
    // A size query with a null buffer succeeds only if the property exists.
    EXPECT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    CertFreeCertificateContext(found);

    found = nullptr;
    // The CA certificate is not in "My", so without a named store it is not found and `found`
    // stays null.
    EXPECT_FALSE(StoreOperation::FindCertFromBlob(pki_.Der("gost-ca"), L"", found));
    EXPECT_EQ(found, nullptr);
    ASSERT_TRUE(StoreOperation::FindCertFromBlob(pki_.Der("gost-ca"), L"Root", found));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(Certificate(found) == Load("gost-ca"));
    CertFreeCertificateContext(found);

    found = nullptr;
    EXPECT_FALSE(StoreOperation::FindCertFromBlob(Bytes(), L"Root", found));
    // Empty or malformed bytes fail before any store is searched, leaving `found` null.
    EXPECT_FALSE(StoreOperation::FindCertFromBlob(Bytes{1, 2, 3}, L"Root", found));
    EXPECT_EQ(found, nullptr);
}

TEST_F(Certificates, InstallAddsToTheNamedStore) {
    kestrumtest::ScopedCryptRoot root(false);
    ASSERT_TRUE(root.Ok());
    StoreOperation op;
    op = Load("recipient2");
    ASSERT_TRUE(op.Install(L"AddressBook"));
    // Installing again replaces the same certificate.
    ASSERT_TRUE(op.Install(L"AddressBook"));

    HCERTSTORE book = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"AddressBook");
    ASSERT_NE(book, nullptr);
    int count = 0;
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context passed back to it, so the loop needs no
    // explicit release.
    while ((c = CertEnumCertificatesInStore(book, c)) != nullptr) {
        ++count;
        EXPECT_TRUE(Certificate(c) == op);
    }
    CertCloseStore(book, 0);
    // Exactly one certificate in "AddressBook" shows the second install replaced the first.
    EXPECT_EQ(count, 1);

    PCCERT_CONTEXT found = nullptr;
    // Installed only into "AddressBook", so a search of "My" alone does not find it.
    EXPECT_FALSE(StoreOperation::FindCertFromBlob(pki_.Der("recipient2"), L"", found));
    ASSERT_TRUE(StoreOperation::FindCertFromBlob(pki_.Der("recipient2"), L"AddressBook", found));
    CertFreeCertificateContext(found);

    StoreOperation empty;
    SetLastError(0);
    // With no certificate to install, the call fails and sets some non-zero last error.
    EXPECT_FALSE(empty.Install(L"AddressBook"));
    EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
