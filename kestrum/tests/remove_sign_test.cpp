// Removing one signer from a signature file, held against signatures that the openssl command
// makes, prints and verifies.
#include "support/helpers.h"
#include "support/pki.h"

#include <kestrum/attach.h>
#include <kestrum/logging.h>

#include <win32/errors.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrumtest::Bytes;
using kestrumtest::Listing;
using kestrumtest::Quote;
using kestrumtest::SignerArgs;
using kestrumtest::W;

// What `openssl cms -cmsout -print` shows of a SignedData: the subjects of its certificates
// and, per signer in order, its serial number ("ski" for a signer named by key identifier).
struct PeerView {
    // A multiset, so a certificate carried twice would count twice.
    std::multiset<std::string> subjects;
    // In the order the peer prints the signers, which is the order the removal index follows.
    std::vector<std::string> signers;
};

// Scans the peer's print line by line, switching section on the four-space headers. A subject
// counts only under certificates and a serial only under signerInfos. If openssl fails, the view
// is empty, so the expectations fail instead of reading stale data.
PeerView Print(const kestrumtest::Pki& pki, const std::string& path) {
    std::string text;
    PeerView view;
    if (!pki.Openssl("cms -cmsout -print -noout -inform DER -in " + Quote(path), &text))
        return view;
    const std::regex subject(R"(^\s+subject: (.*)$)");
    const std::regex serial(R"(^\s+serialNumber: (\S+)$)");
    // Lines after "crls:" belong to no section and are not taken as certificate subjects.
    enum { Other, Certificates, Signers } section = Other;
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line == "    certificates:")
            section = Certificates;
        else if (line == "    crls:")
            section = Other;
        else if (line == "    signerInfos:")
            section = Signers;
        else if (section == Certificates && std::regex_match(line, m, subject))
            view.subjects.insert(m[1]);
        else if (section == Signers && std::regex_match(line, m, serial))
            view.signers.push_back(m[1]);
        else if (section == Signers && line.find("d.subjectKeyIdentifier:") != std::string::npos)
            view.signers.push_back("ski");
    }
    return view;
}

const char* const kSigner = "CN=Test Signer, O=Kestrum Test";
// A subject with a quoted part and two OU values, written as the peer prints it.
const char* const kNames = "CN=Doe, \"Jr\", O=Names Org, OU=First, OU=Second";
// Serial numbers in decimal, as the peer prints them.
const char* const kSignerSerial = "258";
const char* const kNamesSerial = "270";

class Signatures : public kestrumtest::PeerFiles<Signatures> {
    friend class kestrumtest::PeerFiles<Signatures>;

private:
    // Every file is made by openssl from the same data. ok turns false at the first failing step,
    // and the && skips every step after it.
    Signatures() {
        if (!pki.Ready())
            return;
        const std::string signer = SignerArgs(pki, "signer"), names = SignerArgs(pki, "names");
        // The 70000-byte length is what the single-signer test looks for in the peer's parse.
        ok = kestrumtest::WriteFile(Path("data"), Bytes(70000, 0x5A));
        ok = ok && Sign("one.der", signer + " -nodetach");
        // The order of the signer arguments gives the order of the signers: the signer first, then
        // names.
        ok = ok && Sign("two.der", signer + names + " -nodetach");
        ok = ok && Sign("stream-two.der", signer + names + " -nodetach -stream");
        ok = ok && Sign("det-two.der", signer + names);
        ok = ok && Sign("nocerts.der", signer + " -nodetach -nocerts");
        ok = ok && Sign("ski.der", signer + " -nodetach -keyid");
        // A second signer with the signer's certificate, which the file already carries.
        ok = ok && pki.Openssl("cms -resign -binary -md md_gost94 -inform DER -in " + Quote(Path("two.der")) +
                               " -nodetach -nocerts -outform DER -out " + Quote(Path("same.der")) + signer);
        // The base64 form of two.der, for the refusal of input that is not DER.
        ok = ok && kestrumtest::PeerBase64(pki, Path("two.der"), Path("two.b64"));
    }

    bool Sign(const std::string& out, const std::string& args) {
        return kestrumtest::PeerSign(pki, Path("data"), Path(out), args);
    }
};

class RemoveSign : public ::testing::Test {
protected:
    // Stops each test early, with the PKI problem or the signing log, when the peer files could
    // not be built.
    void SetUp() override {
        ASSERT_TRUE(kestrumtest::Pki::Get().Ready()) << kestrumtest::Pki::Get().Problem();
        ASSERT_TRUE(sigs().ok) << sigs().Log();
        ASSERT_FALSE(dir.Path().empty());
    }
    static Signatures& sigs() { return Signatures::Get(); }
    const kestrumtest::Pki& pki() const { return sigs().pki; }
    std::string In(const std::string& name) const { return sigs().Path(name); }
    std::string Out(const std::string& name) const { return dir.File(name); }

    // The peer verifies every signer; an attached content must be the data.
    bool Verify(const std::string& path, bool attached) const {
        const std::string common = "cms -verify -binary -inform DER -in " + Quote(path) + " -CAfile " +
                                   Quote(pki().CertPath("gost-ca"));
        if (!attached)
            return pki().Openssl(common + " -content " + Quote(In("data")) + " -out /dev/null");
        return pki().Openssl(common + " -out " + Quote(Out("verified"))) &&
               kestrumtest::ReadFile(Out("verified")) == kestrumtest::ReadFile(In("data"));
    }

    kestrumtest::TempDir dir{"kestrum-remove"};
};

// signersLeft is compared without order, certificatesLeft as a multiset; attached selects the
// Verify form.
struct Removal {
    const char* name;
    const char* signature;
    const char* serial;  // the first signer with this serial number goes
    std::vector<std::string> signersLeft;
    std::multiset<std::string> certificatesLeft;
    bool attached;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const Removal& c, std::ostream* out) { *out << c.name; }

class Removals : public RemoveSign, public ::testing::WithParamInterface<Removal> {};

TEST_P(Removals, LeaveTheOtherSignersVerifiable) {
    const Removal& c = GetParam();
    const PeerView before = Print(pki(), In(c.signature));
    // The index is found from the peer's view, not fixed in the case. For SecondOfTwo, serial 270
    // is at index 1, and removing it leaves 258 and only the signer's certificate.
    const auto at = std::find(before.signers.begin(), before.signers.end(), c.serial);
    ASSERT_NE(before.signers.end(), at);
    const int index = static_cast<int>(at - before.signers.begin());
    const Bytes input = kestrumtest::ReadFile(In(c.signature));

    ASSERT_TRUE(Kestrum::RemoveSignatureFile(W(In(c.signature)), index, W(Out("out.sig"))))
        << std::hex << GetLastError();
    const PeerView after = Print(pki(), Out("out.sig"));
    // The remaining signers must keep their order, with just the one entry gone.
    std::vector<std::string> expected = before.signers;
    expected.erase(expected.begin() + index);
    EXPECT_EQ(expected, after.signers);
    std::vector<std::string> left = after.signers, wanted = c.signersLeft;
    std::sort(left.begin(), left.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, left);
    EXPECT_EQ(c.certificatesLeft, after.subjects);
    EXPECT_TRUE(Verify(Out("out.sig"), c.attached)) << kestrumtest::ReadText(pki().File("openssl.log"));
    // The input file is left byte for byte as it was.
    EXPECT_EQ(input, kestrumtest::ReadFile(In(c.signature)));
}

INSTANTIATE_TEST_SUITE_P(
    Remove, Removals,
    ::testing::Values(Removal{"SecondOfTwo", "two.der", kNamesSerial, {kSignerSerial}, {kSigner}, true},
                      Removal{"FirstOfTwo", "two.der", kSignerSerial, {kNamesSerial}, {kNames}, true},
                      Removal{"StreamedContent", "stream-two.der", kNamesSerial, {kSignerSerial}, {kSigner}, true},
                      Removal{"Detached", "det-two.der", kSignerSerial, {kNamesSerial}, {kNames}, false},
                      // The certificate stays while another signer still uses it.
                      Removal{"SharedCertificate",
                              "same.der",
                              kSignerSerial,
                              {kSignerSerial, kNamesSerial},
                              {kSigner, kNames},
                              true}),
    [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

// Removing index 0 of a one-signer file leaves no signers and no certificates.
TEST_F(RemoveSign, TheOnlySignerGoesWithItsCertificate) {
    ASSERT_TRUE(Kestrum::RemoveSignatureFile(W(In("one.der")), 0, W(Out("out.sig"))));
    const PeerView after = Print(pki(), Out("out.sig"));
    EXPECT_TRUE(after.signers.empty());
    EXPECT_TRUE(after.subjects.empty());
    // The content stays: the peer finds its OCTET STRING.
    std::string text;
    ASSERT_TRUE(pki().Openssl("asn1parse -inform DER -in " + Quote(Out("out.sig")), &text));
    // Depth 5 and length 70000 find the data's OCTET STRING inside the content.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(d=5\s+hl=\d+\s+l=\s*70000\s+prim:\s+OCTET STRING)")))
        << text;
}

TEST_F(RemoveSign, AnExistingOutputIsReplaced) {
    // A larger file at the output path must be replaced entirely, and no temporary file may remain
    // next to it.
    ASSERT_TRUE(kestrumtest::WriteFile(Out("out.sig"), Bytes(200000, 'x')));
    ASSERT_TRUE(Kestrum::RemoveSignatureFile(W(In("two.der")), 1, W(Out("out.sig"))));
    EXPECT_EQ(1u, Print(pki(), Out("out.sig")).signers.size());
    EXPECT_EQ((std::set<std::string>{"out.sig"}), Listing(dir.Path()));
}

// Every refusal leaves the input and an existing output as they were, and no stray file.
TEST_F(RemoveSign, RefusalsWriteNothing) {
    const Bytes input = kestrumtest::ReadFile(In("two.der"));
    ASSERT_TRUE(kestrumtest::WriteFile(Out("in.sig"), input));
    // A hard link and a symlink are other paths to in.sig, so they must be refused as outputs like
    // in.sig itself.
    ASSERT_EQ(0, ::link(Out("in.sig").c_str(), Out("hard.sig").c_str()));
    ASSERT_EQ(0, ::symlink(Out("in.sig").c_str(), Out("soft.sig").c_str()));
    ASSERT_TRUE(kestrumtest::WriteFile(Out("existing.sig"), Bytes(9, 'e')));
    // A directory is an output path that a file cannot replace.
    ASSERT_EQ(0, ::mkdir(Out("folder").c_str(), 0700));
    // The listing after each case must equal this one.
    const std::set<std::string> before = Listing(dir.Path());

    struct Case {
        std::string signature;
        int index;
        std::string output;
        DWORD error;
    };
    const std::string existing = Out("existing.sig");
    // Index 2 is one past the two signers, -1 is negative, and the data file is no signature.
    const std::vector<Case> cases = {
        {"", 0, existing, ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 0, "", ERROR_BAD_ARGUMENTS},
        {Out("missing.sig"), 0, existing, ERROR_FILE_NOT_FOUND},
        {Out("in.sig"), -1, existing, ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 2, existing, ERROR_BAD_ARGUMENTS},
        {In("data"), 0, existing, ERROR_BAD_ARGUMENTS},
        // Only DER is read here.
        {In("two.b64"), 0, existing, ERROR_BAD_ARGUMENTS},
        // Signers whose certificate the file does not carry, or that are named by key identifier.
        {In("nocerts.der"), 0, existing, ERROR_BAD_ARGUMENTS},
        {In("ski.der"), 0, existing, ERROR_BAD_ARGUMENTS},
        // The output is the input.
        {Out("in.sig"), 0, Out("in.sig"), ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 0, Out("hard.sig"), ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 0, Out("soft.sig"), ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 0, dir.Path() + "/./in.sig", ERROR_BAD_ARGUMENTS},
        {Out("in.sig"), 0, dir.Path() + "//in.sig", ERROR_BAD_ARGUMENTS},
        // An output that a file cannot replace.
        {Out("in.sig"), 0, Out("folder"), ERROR_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature + " | " + std::to_string(c.index) + " | " + c.output);
        // Cleared so each case's error cannot be left over from the one before.
        SetLastError(0);
        EXPECT_FALSE(Kestrum::RemoveSignatureFile(W(c.signature), c.index, W(c.output)));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(before, Listing(dir.Path()));
        // The input and the existing output keep their bytes after every refusal.
        EXPECT_EQ(input, kestrumtest::ReadFile(Out("in.sig")));
        EXPECT_EQ(Bytes(9, 'e'), kestrumtest::ReadFile(existing));
    }
}

}  // namespace
