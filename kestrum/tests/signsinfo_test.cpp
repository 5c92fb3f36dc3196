// The list of the signers of a signature in memory, held against what the openssl command
// prints of signatures it made.
#include "support/helpers.h"
#include "support/pki.h"

#include <kestrum/attach.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrumtest::Bytes;
using kestrumtest::Quote;
using kestrumtest::SignerArgs;

// Tests GetSignsInfo, which lists the signers of a signature held in memory, against what
// openssl's cms -print shows for signatures the peer itself made. A shared fixture, built once,
// writes the data, makes extra certificates and signs one file for each case. PeerSigners turns
// the peer's printout into one record per signer. Each parameter names the signers that must be
// listed, in signer order, and the test compares serial, issuer, key identifier, signing time and
// signature field by field with the core's entries. Further tests cover appending to a list that
// already has entries, a signer info damaged mid-list, and inputs that are not SignedData.
Bytes Hex(const std::string& text) {
    Bytes out;
    // Only lower-case pairs match, as the peer prints them. Each non-overlapping match becomes one
    // byte, in order.
    const std::regex pair("[0-9a-f]{2}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        out.push_back(static_cast<unsigned char>(std::stoul(it->str(), nullptr, 16)));
    return out;
}

// One signer as `openssl cms -cmsout -print` shows it.
struct PeerSigner {
    std::string serial;  // decimal; empty for a signer named by key identifier
    std::string issuer;  // text
    Bytes keyId;
    int64_t signingTime = 0;  // seconds since 1970; 0 without the attribute
    Bytes signature;          // in the order of the encoding
};

// The peer's text is read line by line. Lines before "signerInfos:" are skipped, a "version" field
// starts a new signer, and fields seen before the first signer are ignored. An empty result means
// the peer failed or printed no signers.
std::vector<PeerSigner> PeerSigners(const kestrumtest::Pki& pki, const std::string& path) {
    std::string text;
    std::vector<PeerSigner> out;
    if (!pki.Openssl("cms -cmsout -print -noout -inform DER -in " + Quote(path), &text))
        return out;
    // A dump line is an indented four-digit hex offset, " - ", then the hex columns and a text
    // column.
    const std::regex dump(R"(^\s+[0-9a-f]{4} - (.*)$)");
    const std::regex field(R"(^\s+(\S+): ?(.*)$)");
    std::istringstream lines(text);
    std::string line;
    bool inSigners = false, timeNext = false;
    Bytes* dumpTarget = nullptr;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line == "    signerInfos:") {
            inSigners = true;
            continue;
        }
        if (!inSigners)
            continue;
        // Dump lines only extend the field last named (key identifier or signature). Any other
        // line ends that run, so the bytes of two fields are never mixed.
        if (std::regex_match(line, m, dump)) {
            // The hex columns end where the text column begins, after a run of blanks.
            const std::string columns = m[1];
            if (dumpTarget != nullptr) {
                const Bytes more = Hex(columns.substr(0, columns.find("  ")));
                dumpTarget->insert(dumpTarget->end(), more.begin(), more.end());
            }
            continue;
        }
        dumpTarget = nullptr;
        if (!std::regex_match(line, m, field))
            continue;
        const std::string name = m[1], value = m[2];
        if (name == "version") {
            out.emplace_back();
        } else if (out.empty()) {
            continue;
        } else if (name == "serialNumber") {
            out.back().serial = value;
        } else if (name == "issuer") {
            out.back().issuer = value;
        } else if (name == "d.subjectKeyIdentifier") {
            dumpTarget = &out.back().keyId;
        } else if (name == "signature") {
            dumpTarget = &out.back().signature;
        } else if (name == "object") {
            // The signing time's value follows its "object" line. The flag marks the next UTCTIME
            // as that value, and it is cleared once read.
            timeNext = value.find("signingTime") != std::string::npos;
        } else if (timeNext && name == "UTCTIME") {
            struct tm parts = {};
            // The peer prints the time as, for example, "Nov 14 22:13:20 2023 GMT". timegm reads
            // the parts as UTC, so the local zone has no effect.
            if (strptime(value.c_str(), "%b %d %H:%M:%S %Y GMT", &parts) != nullptr)
                out.back().signingTime = static_cast<int64_t>(timegm(&parts));
            timeNext = false;
        }
    }
    return out;
}

// The DER of a certificate's issuer Name: the fourth element of its TBSCertificate, as the
// peer delimits it.
Bytes IssuerOf(const kestrumtest::Pki& pki, const std::string& name) {
    std::string text;
    const Bytes der = pki.Der(name);
    if (!pki.Openssl("asn1parse -inform DER -in " + Quote(pki.DerPath(name)), &text))
        return Bytes();
    // asn1parse prints each element as "offset:d=depth hl=header l=length". Depth 2 is inside the
    // TBSCertificate, whose fourth element is the issuer Name when the explicit version comes
    // first.
    const std::regex element(R"((\d+):d=2\s+hl=(\d+)\s+l=\s*(\d+))");
    int seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
        if (++seen == 4) {
            // The slice runs from the element's offset over its header and contents. It is empty
            // if that would pass the end of the DER.
            const size_t at = std::stoul((*it)[1]), size = std::stoul((*it)[2]) + std::stoul((*it)[3]);
            return at + size <= der.size() ? Bytes(der.begin() + static_cast<long>(at),
                                                   der.begin() + static_cast<long>(at + size))
                                           : Bytes();
        }
    }
    return Bytes();
}

// A little-endian serial number as the peer prints it.
std::string Decimal(const Bytes& littleEndian) {
    uint64_t value = 0;
    // The last byte is the most significant, so the bytes are folded in from the end; {0x02, 0x01}
    // gives 0x0102, which is 258.
    for (auto it = littleEndian.rbegin(); it != littleEndian.rend(); ++it)
        value = (value << 8) | *it;
    return std::to_string(value);
}

class Signatures : public kestrumtest::PeerFiles<Signatures> {
    friend class kestrumtest::PeerFiles<Signatures>;

private:
    // Every step is chained through ok, so the first failure skips the rest and SetUp reports it
    // along with the log. Without a ready PKI, nothing is built.
    Signatures() {
        if (!pki.Ready())
            return;
        const std::string signer = SignerArgs(pki, "signer"), names = SignerArgs(pki, "names");
        // 3000 bytes of 0x33 are the content for every signature made below.
        ok = kestrumtest::WriteFile(Path("data"), Bytes(3000, 0x33));
        const std::string extensions =
            "basicConstraints = CA:FALSE\nsubjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n";
        ok = ok && kestrumtest::WriteFile(Path("plain.ext"), Bytes(extensions.begin(), extensions.end()));
        // A certificate with the signer's serial number from another issuer, and one with the
        // signer's key but neither key identifier extension.
        ok = ok && pki.Openssl("x509 -req -in " + Quote(Path("signer.csr")) + " -CA " + Quote(pki.CertPath("rsa-ca")) +
                               " -CAkey " + Quote(pki.KeyPath("rsa-ca")) + " -set_serial 0x0102 -days 30 -extfile " +
                               Quote(Path("plain.ext")) + " -out " + Quote(Path("twin.crt")));
        ok = ok && pki.Openssl("x509 -req -in " + Quote(Path("signer.csr")) + " -CA " + Quote(pki.CertPath("gost-ca")) +
                               " -CAkey " + Quote(pki.KeyPath("gost-ca")) + " -set_serial 0x0777 -days 30 -extfile " +
                               Quote(Path("plain.ext")) + " -out " + Quote(Path("noski.crt")));
        // The signer's key with a key identifier that is not the SHA-1 of the key.
        const std::string custom = "basicConstraints = CA:FALSE\nsubjectKeyIdentifier = 0102030405\n";
        ok = ok && kestrumtest::WriteFile(Path("custom.ext"), Bytes(custom.begin(), custom.end()));
        ok = ok && pki.Openssl("x509 -req -in " + Quote(Path("signer.csr")) + " -CA " + Quote(pki.CertPath("gost-ca")) +
                               " -CAkey " + Quote(pki.KeyPath("gost-ca")) + " -set_serial 0x0778 -days 30 -extfile " +
                               Quote(Path("custom.ext")) + " -out " + Quote(Path("custom.crt")));
        ok = ok && kestrumtest::WriteFile(Path("others.pem"), Concat({"twin.crt", "pin-signer.crt"}));

        // Each file is one case of the listings below. -nocerts leaves the signer's own
        // certificate out, and -certfile carries the given certificates in its place.
        ok = ok && Sign("one.der", signer + " -nodetach");
        ok = ok && Sign("stream.der", signer + " -nodetach -stream");
        ok = ok && Sign("two.der", signer + names);
        ok = ok && Sign("ski.der", signer + " -keyid -noattr");
        ok = ok && Sign("ski-custom.der", " -signer " + Quote(Path("custom.crt")) + " -inkey " +
                                              Quote(pki.KeyPath("signer")) + " -keyid");
        ok = ok && Sign("ski-computed.der", signer + " -keyid -nocerts -certfile " + Quote(Path("noski.crt")));
        ok = ok && Sign("ski-other.der", signer + " -keyid -nocerts -certfile " + Quote(pki.CertPath("names")));
        ok = ok && Sign("partial.der", signer + names + " -nocerts -certfile " + Quote(pki.CertPath("names")));
        ok = ok && Sign("lookalikes.der", signer + " -nocerts -certfile " + Quote(Path("others.pem")));
        ok = ok && Sign("none.der", signer + " -nocerts");
        // A Base64 copy of one.der, used as input that is no DER SignedData.
        ok = ok && kestrumtest::PeerBase64(pki, Path("one.der"), Path("one.b64"));
    }

    Bytes Concat(const std::vector<std::string>& names) const {
        Bytes out;
        for (const std::string& name : names) {
            // A name without a slash is a file of this fixture; any other name is used as a path
            // as it stands.
            const Bytes part = kestrumtest::ReadFile(name.find('/') == std::string::npos ? Path(name) : name);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    bool Sign(const std::string& out, const std::string& args) {
        return kestrumtest::PeerSign(pki, Path("data"), Path(out), args);
    }
};

class SignsInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kestrumtest::Pki::Get().Ready()) << kestrumtest::Pki::Get().Problem();
        // The fixture is built once for all tests through Get, so a failed build fails every test
        // here, each printing the build log.
        ASSERT_TRUE(sigs().ok) << sigs().Log();
    }
    static Signatures& sigs() { return Signatures::Get(); }
    Bytes Read(const std::string& name) const { return kestrumtest::ReadFile(sigs().Path(name)); }
};

struct Listing {
    const char* name;
    const char* signature;
    // The signers listed, by the peer's serial number ("" for one named by key identifier),
    // in signer order.
    std::vector<std::string> listed;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const Listing& c, std::ostream* out) { *out << c.name; }

// Each parameter runs ShowWhatThePeerShows once, named by the Listing's name field.
class Listings : public SignsInfo, public ::testing::WithParamInterface<Listing> {};

TEST_P(Listings, ShowWhatThePeerShows) {
    const Listing& c = GetParam();
    // The peer lists every signer in the file. Only those whose serial is in listed are expected,
    // and they keep the peer's order.
    const std::vector<PeerSigner> peer = PeerSigners(sigs().pki, sigs().Path(c.signature));
    ASSERT_FALSE(peer.empty());
    std::vector<const PeerSigner*> expected;
    for (const PeerSigner& p : peer) {
        if (std::find(c.listed.begin(), c.listed.end(), p.serial) != c.listed.end())
            expected.push_back(&p);
    }
    ASSERT_EQ(c.listed.size(), expected.size());

    std::list<Kestrum::SignStruct> signers;
    // On failure, the last error is printed in hex to show why the core rejected the signature.
    ASSERT_TRUE(Kestrum::GetSignsInfo(Read(c.signature), &signers)) << std::hex << GetLastError();
    ASSERT_EQ(expected.size(), signers.size());
    auto entry = signers.begin();
    for (const PeerSigner* p : expected) {
        SCOPED_TRACE(p->serial);
        // When the peer shows no signing time, both sides of the comparison are 0 and the FILETIME
        // must also be zero. Otherwise the entry's time, in Unix seconds, must equal the peer's.
        EXPECT_EQ(p->signingTime, p->signingTime == 0 ? 0 : kestrumtest::UnixFromFileTime(entry->signingTime));
        if (p->signingTime == 0) {
            EXPECT_EQ(0u, entry->signingTime.dwLowDateTime);
            EXPECT_EQ(0u, entry->signingTime.dwHighDateTime);
        }
        // The signature as the signer info holds it: the reverse of the encoding.
        EXPECT_EQ(Bytes(p->signature.rbegin(), p->signature.rend()), entry->signature);
        EXPECT_EQ(p->keyId, entry->subjectKeyId);
        if (p->serial.empty()) {
            EXPECT_TRUE(entry->issuer.empty());
            EXPECT_TRUE(entry->serialNumber.empty());
        } else {
            EXPECT_EQ(p->serial, Decimal(entry->serialNumber));
            // The serial decides which certificate's issuer DER to expect. The peer's issuer text
            // is the same for both signers, since one CA issued both.
            EXPECT_EQ(IssuerOf(sigs().pki, p->serial == "258" ? "signer" : "names"), entry->issuer);
            EXPECT_EQ("CN=Kestrum Test GOST CA, O=Kestrum Test", p->issuer);
        }
        ++entry;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SignsInfo, Listings,
    ::testing::Values(Listing{"One", "one.der", {"258"}}, Listing{"Streamed", "stream.der", {"258"}},
                      Listing{"Two", "two.der", {"258", "270"}},
                      // Named by key identifier: the certificate's extension, or the SHA-1 of its key.
                      Listing{"KeyIdWithoutAttributes", "ski.der", {""}},
                      Listing{"KeyIdFromExtension", "ski-custom.der", {""}},
                      Listing{"KeyIdComputed", "ski-computed.der", {""}},
                      Listing{"KeyIdOfNoCertificate", "ski-other.der", {}},
                      // Only signers whose certificate the signature carries are listed.
                      Listing{"OneOfTwoCarried", "partial.der", {"270"}}, Listing{"NoneCarried", "none.der", {}},
                      // Certificates with the signer's issuer only, or its serial number only.
                      Listing{"LookAlikes", "lookalikes.der", {}}),
    [](const ::testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

TEST_F(SignsInfo, EntriesAreAppended) {
    // The list starts with one entry; the two signers of two.der must come after it, and the first
    // entry must be left unchanged.
    std::list<Kestrum::SignStruct> signers(1);
    signers.front().signature = Bytes{7};
    ASSERT_TRUE(Kestrum::GetSignsInfo(Read("two.der"), &signers));
    ASSERT_EQ(3u, signers.size());
    EXPECT_EQ(Bytes{7}, signers.front().signature);
}

// A signer info that does not parse fails the call; the signers before it stay listed.
TEST_F(SignsInfo, ASignerThatDoesNotParseStopsTheList) {
    std::string text;
    ASSERT_TRUE(sigs().pki.Openssl("asn1parse -inform DER -in " + Quote(sigs().Path("two.der")), &text));
    // The signer infos are the last SET of the SignedData; the version INTEGER of the second
    // one becomes an OCTET STRING.
    const std::regex element(R"((\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+cons:\s+(SET|SEQUENCE))");
    size_t setAt = 0;
    std::vector<std::pair<size_t, size_t>> signerInfos;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
        const size_t at = std::stoul((*it)[1]), depth = std::stoul((*it)[2]), header = std::stoul((*it)[3]);
        // Each depth-3 SET restarts the collection, so only the SEQUENCEs of the last SET, the
        // signer infos, are kept.
        if (depth == 3 && (*it)[5] == "SET") {
            setAt = at;
            signerInfos.clear();
        } else if (depth == 4 && setAt != 0 && (*it)[5] == "SEQUENCE") {
            signerInfos.emplace_back(at, header);
        }
    }
    ASSERT_EQ(2u, signerInfos.size()) << text;
    Bytes der = Read("two.der");
    // The version INTEGER is the first element after the signer info's header, so its tag sits at
    // the offset plus the header length.
    const size_t version = signerInfos[1].first + signerInfos[1].second;
    ASSERT_EQ(0x02, der[version]);
    // Changing tag 0x02 to 0x04 turns the version INTEGER into an OCTET STRING of the same length,
    // so only that signer info fails to parse.
    der[version] = 0x04;

    std::list<Kestrum::SignStruct> signers;
    SetLastError(0);
    EXPECT_FALSE(Kestrum::GetSignsInfo(der, &signers));
    EXPECT_EQ(CRYPT_E_ASN1_BADTAG, GetLastError());
    // The first signer, parsed before the damaged one, stays in the list.
    ASSERT_EQ(1u, signers.size());
    EXPECT_EQ("258", Decimal(signers.front().serialNumber));
}

TEST_F(SignsInfo, InputsThatAreNoSignedDataFail) {
    struct Case {
        const char* name;
        Bytes signature;
        bool withList;
        DWORD error;  // 0: any error
    };
    // The empty and no-list cases must set ERROR_BAD_ARGUMENTS. The other inputs only need some
    // nonzero error.
    const std::vector<Case> cases = {
        {"empty", Bytes(), true, ERROR_BAD_ARGUMENTS},
        {"no list", Read("one.der"), false, ERROR_BAD_ARGUMENTS},
        {"Base64 text", Read("one.b64"), true, 0},
        {"plain data", Read("data"), true, 0},
        {"a certificate", sigs().pki.Der("signer"), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<Kestrum::SignStruct> signers;
        SetLastError(0);
        EXPECT_FALSE(Kestrum::GetSignsInfo(c.signature, c.withList ? &signers : nullptr));
        if (c.error != 0)
            EXPECT_EQ(c.error, GetLastError());
        else
            EXPECT_NE(0u, GetLastError());
        // The list must stay empty on failure. In the no-list case it was never passed, so this
        // holds trivially there.
        EXPECT_TRUE(signers.empty());
    }
}

}  // namespace
