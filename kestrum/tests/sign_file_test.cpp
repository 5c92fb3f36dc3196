// File signing against the peer: our attached and detached signatures (DER and Base64, GOST and
// RSA, one and two signers, with and without a time-stamp from the local time-stamp server)
// verify with `openssl cms -verify`, their tokens with `openssl ts -verify`; and the cases where
// a careless implementation loses data or signs the wrong bytes: an output that is the input,
// a co-signed signature whose content is stored in segments, a detached signature given as
// content, a time-stamp without server, an output that is replaced or must stay untouched.
#include <gtest/gtest.h>

#include <kestrum/signing.h>
#include <kestrum/verify.h>

#include <tarnic/filetype.h>
#include <tarnic/tosign.h>
#include <win32/errors.h>
#include <zurkit/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sign_testkit.h"

using namespace signtest;
using Kestrum::Result;

namespace {

class SignFileTest : public TsaSuite {
protected:
    SignFileTest() : TsaSuite("kestrum-signfile-case") {}
    static void SetUpTestSuite() { StartTsa("kestrum-signfile"); }
    void SetUp() override {
        TsaSuite::SetUp();
        if (HasFatalFailure())
            return;
        data_ = work_->File("data.bin");
        content_ = Pattern(70001);
        ASSERT_TRUE(kestrumtest::WriteFile(data_, content_));
    }

    std::string F(const std::string& name) const { return work_->File(name); }

    std::string data_;
    Bytes content_;
};

struct Signer {
    const char* cert;
    unsigned int algId;
};

struct InteropCase {
    const char* name;
    std::vector<Signer> signers;  // signed in this order; the second one adds to the first's signature
    bool attached;
    bool base64;
    bool timeStamp;
};

void PrintTo(const InteropCase& c, std::ostream* out) { *out << c.name; }

class SignFileInterop : public SignFileTest, public ::testing::WithParamInterface<InteropCase> {};

TEST_P(SignFileInterop, PeerVerifiesEverySigner) {
    const InteropCase& c = GetParam();
    const Kestrum::tspserverinfo server = tsa_->Info();
    const unsigned long flags = c.timeStamp ? Kestrum::SignFlagTimeStamp : 0;
    std::string previous;
    std::string output;
    for (size_t i = 0; i < c.signers.size(); ++i) {
        const Kestrum::Certificate cert = MyCert(c.signers[i].cert);
        ASSERT_NE(cert.GetContext(), nullptr) << c.signers[i].cert;
        const bool last = i + 1 == c.signers.size();
        // Only the final output takes the requested form: an attached signature is co-signed as DER.
        const bool base64 = last ? c.base64 : false;
        output = F("signature-" + std::to_string(i) + ".sig");
        Result result;
        bool ok;
        if (c.attached)
            ok = Kestrum::SignAttachFile(W(previous.empty() ? data_ : previous), W(output), cert, c.signers[i].algId,
                                         flags, c.timeStamp ? &server : nullptr, base64, nullptr, &result);
        else
            ok = Kestrum::SignDetachFile(W(data_), W(output), W(previous), cert, c.signers[i].algId, flags,
                                         c.timeStamp ? &server : nullptr, base64, nullptr, &result);
        ASSERT_TRUE(ok) << c.signers[i].cert << ": code " << result.code << " error " << result.lastError;
        previous = output;
    }

    Bytes verified;
    int signers = 0;
    ASSERT_TRUE(peer_->Verify(output, c.base64, c.attached ? std::string() : data_, &verified, &signers))
        << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
    EXPECT_EQ(signers, static_cast<int>(c.signers.size()));
    if (c.attached) {
        EXPECT_EQ(verified, content_);
    }

    const Bytes der = kestrumtest::ReadFile(peer_->AsDer(output, c.base64));
    const Parsed parsed = Parse(der);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.signers.size(), c.signers.size());
    EXPECT_EQ(parsed.signedData.version, 3u);
    // Each algorithm is listed once, whatever the number of its signers.
    std::set<std::string> algorithms;
    for (const ASNAlgorithmIdentifier& a : parsed.signedData.digestAlgorithms)
        algorithms.insert(std::string(reinterpret_cast<const char*>(a.ObjId.pbData), a.ObjId.cbData));
    EXPECT_EQ(algorithms.size(), parsed.signedData.digestAlgorithms.size());
    for (const tarnic::MessageSignerInfo& signer : parsed.signers) {
        const Bytes token = AttributeValue(signer.unsignedAttributes, kOidTimeStampToken);
        EXPECT_EQ(!token.empty(), c.timeStamp);
        if (c.timeStamp) {
            EXPECT_TRUE(peer_->VerifyToken(signer)) << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignFileInterop,
    ::testing::Values(InteropCase{"GostAttachedDer", {{"signer", kGost94}}, true, false, false},
                      InteropCase{"GostAttachedBase64", {{"signer", kGost94}}, true, true, false},
                      InteropCase{"GostDetachedDer", {{"signer", kGost94}}, false, false, false},
                      InteropCase{"GostDetachedBase64", {{"signer", kGost94}}, false, true, false},
                      InteropCase{"RsaAttachedDer", {{"rsa-signer", kSha256}}, true, false, false},
                      InteropCase{"RsaDetachedBase64", {{"rsa-signer", kSha256}}, false, true, false},
                      InteropCase{"TwoAttachedGostAndRsa", {{"signer", kGost94}, {"rsa-signer", kSha256}}, true,
                                  true, false},
                      InteropCase{"TwoDetachedGost", {{"signer", kGost94}, {"pkup", kGost94}}, false, false, false},
                      InteropCase{"TwoDetachedBase64", {{"rsa-signer", kSha256}, {"signer", kGost94}}, false, true,
                                  false},
                      InteropCase{"GostAttachedStamped", {{"signer", kGost94}}, true, false, true},
                      InteropCase{"RsaDetachedStamped", {{"rsa-signer", kSha256}}, false, true, true},
                      InteropCase{"TwoAttachedStamped", {{"signer", kGost94}, {"pkup", kGost94}}, true, false,
                                  true}),
    [](const ::testing::TestParamInfo<InteropCase>& info) { return std::string(info.param.name); });

// An output that is the input is refused before anything is written: replacing it would lose
// the data (detached) or sign a file with itself (attached).
TEST_F(SignFileTest, OutputThatIsTheInputIsRefused) {
    const Kestrum::Certificate cert = MyCert("signer");
    const std::string link = F("hard-link.bin");
    ASSERT_EQ(::link(data_.c_str(), link.c_str()), 0);
    for (const std::string& output : {data_, link}) {
        for (bool attached : {true, false}) {
            SCOPED_TRACE(output + (attached ? " attached" : " detached"));
            Result result;
            SetLastError(0);
            const bool ok = attached ? Kestrum::SignAttachFile(W(data_), W(output), cert, kGost94, 0, nullptr, false,
                                                               nullptr, &result)
                                     : Kestrum::SignDetachFile(W(data_), W(output), L"", cert, kGost94, 0, nullptr,
                                                               false, nullptr, &result);
            EXPECT_FALSE(ok);
            EXPECT_EQ(result.code, Kestrum::errBadArguments);
            EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
            EXPECT_EQ(kestrumtest::ReadFile(data_), content_);
        }
    }
    for (const std::string& name : Listing(work_->Path()))
        EXPECT_NE(name[0], '.') << name;
}

// A signature written with -stream stores its content in segments (BER). The new signer's
// digest covers the content octets, which the output stores as one string: both signers verify
// and the content comes back unchanged.
TEST_F(SignFileTest, CoSigningSegmentedContentSignsTheContentOctets) {
    const Pki& pki = Pki::Get();
    const std::string streamed = F("streamed.sig");
    ASSERT_TRUE(peer_->Run("cms -sign -binary -stream -nodetach -md md_gost94 -in " + Quote(data_) + " -signer " +
                           Quote(pki.CertPath("signer")) + " -inkey " + Quote(pki.KeyPath("signer")) +
                           " -outform DER -out " + Quote(streamed)));
    ASSERT_NE(ContentOfFile(streamed).flags & tarnic::ToSignStruct::Segmented, 0u) << "the peer wrote no segments";

    const std::string output = F("cosigned.sig");
    Result result;
    ASSERT_TRUE(Kestrum::SignAttachFile(W(streamed), W(output), MyCert("rsa-signer"), kSha256, 0, nullptr, false,
                                        nullptr, &result))
        << result.code;
    Bytes verified;
    int signers = 0;
    ASSERT_TRUE(peer_->Verify(output, false, std::string(), &verified, &signers));
    EXPECT_EQ(signers, 2);
    EXPECT_EQ(verified, content_);

    const Parsed after = Parse(kestrumtest::ReadFile(output));
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.signers.size(), 2u);
    EXPECT_EQ(ContentOf(AttributeValue(after.signers[1].signedAttributes, kOidMessageDigest)),
              peer_->Digest(data_, "sha256"));
}

// A detached signature has no content; it is refused instead of being signed as empty content.
TEST_F(SignFileTest, DetachedSignatureAsAttachedInputIsRefused) {
    const Kestrum::Certificate cert = MyCert("signer");
    const std::string detached = F("detached.sig");
    ASSERT_TRUE(Kestrum::SignDetachFile(W(data_), W(detached), L"", cert, kGost94, 0, nullptr, false, nullptr, nullptr));
    const Bytes original = kestrumtest::ReadFile(detached);
    Result result;
    SetLastError(0);
    EXPECT_FALSE(Kestrum::SignAttachFile(W(detached), W(F("out.sig")), MyCert("pkup"), kGost94, 0, nullptr, false,
                                         nullptr, &result));
    EXPECT_EQ(result.code, Kestrum::errFileAlreadySigned);
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    EXPECT_EQ(kestrumtest::ReadFile(detached), original);
    EXPECT_FALSE(ZUR::FileExists(F("out.sig").c_str()));
}

// The inputs that are no inputs for the function, each with its code; nothing is written.
TEST_F(SignFileTest, WrongInputsAreRefusedWithTheirCodes) {
    const Kestrum::Certificate cert = MyCert("signer");
    const std::string attached = F("attached.sig");
    ASSERT_TRUE(Kestrum::SignAttachFile(W(data_), W(attached), cert, kGost94, 0, nullptr, false, nullptr, nullptr));
    const std::string out = F("out.sig");
    struct Case {
        const char* name;
        std::string data, existing;
        unsigned long flags;
        bool attachedFunction;
        int code;
        DWORD lastError;
    };
    const Case cases[] = {
        {"TimeStampWithoutServerAttached", data_, "", Kestrum::SignFlagTimeStamp, true, Kestrum::errBadArguments,
         ERROR_BAD_ARGUMENTS},
        {"TimeStampWithoutServerDetached", data_, "", Kestrum::SignFlagTimeStamp, false, Kestrum::errBadArguments,
         ERROR_BAD_ARGUMENTS},
        {"MissingInput", F("missing.bin"), "", 0, true, Kestrum::errArgFileNotFound, ERROR_FILE_NOT_FOUND},
        {"MissingData", F("missing.bin"), "", 0, false, Kestrum::errArgFileNotFound, ERROR_FILE_NOT_FOUND},
        {"DataFileIsASignature", attached, "", 0, false, Kestrum::errFileAlreadySigned, NTE_BAD_DATA},
        {"ExistingSignatureCarriesContent", data_, attached, 0, false, Kestrum::errArgWrongSignatureFile,
         ERROR_BAD_ARGUMENTS},
        {"ExistingSignatureIsNoSignature", data_, data_, 0, false, Kestrum::errArgWrongSignatureFile,
         ERROR_BAD_ARGUMENTS},
        {"AlreadySignedByTheCertificate", attached, "", 0, true, Kestrum::errFileAlreadySignedByCert, NTE_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        SetLastError(0);
        const bool ok = c.attachedFunction
                            ? Kestrum::SignAttachFile(W(c.data), W(out), cert, kGost94, c.flags, nullptr, false,
                                                      nullptr, &result)
                            : Kestrum::SignDetachFile(W(c.data), W(out), W(c.existing), cert, kGost94, c.flags,
                                                      nullptr, false, nullptr, &result);
        EXPECT_FALSE(ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_FALSE(ZUR::FileExists(out.c_str()));
    }
}

// The repeated signer's record names the file, the serial number and the subject; with the
// replace flag the earlier signer of that certificate gives way to the new one.
TEST_F(SignFileTest, SecondSignatureOfACertificateIsRefusedOrReplaces) {
    const Kestrum::Certificate cert = MyCert("signer");
    const std::string first = F("first.sig");
    ASSERT_TRUE(Kestrum::SignAttachFile(W(data_), W(first), cert, kGost94, 0, nullptr, false, nullptr, nullptr));
    Result result;
    EXPECT_FALSE(Kestrum::SignAttachFile(W(first), W(F("second.sig")), cert, kGost94, 0, nullptr, false, nullptr,
                                         &result));
    EXPECT_EQ(result.code, Kestrum::errFileAlreadySignedByCert);
    EXPECT_EQ(result.lastError, NTE_EXISTS);
    EXPECT_EQ(result.params, (std::vector<std::string>{first, "0102", "Test Signer"}));

    const std::string replaced = F("replaced.sig");
    ASSERT_TRUE(Kestrum::SignAttachFile(W(first), W(replaced), cert, kGost94, Kestrum::SignFlagReplaceSigner, nullptr,
                                        false, nullptr, nullptr));
    Bytes verified;
    int signers = 0;
    ASSERT_TRUE(peer_->Verify(replaced, false, std::string(), &verified, &signers));
    EXPECT_EQ(signers, 1);
    EXPECT_EQ(verified, content_);
    const Parsed parsed = Parse(kestrumtest::ReadFile(replaced));
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.signers.size(), 1u);
    EXPECT_EQ(parsed.signedData.certificates.size(), 1u);
}

// An existing output is replaced, not appended to; a failed signing leaves it as it was and
// leaves no temporary file beside it or in the temporary folder.
TEST_F(SignFileTest, ExistingOutputIsReplacedOnlyOnSuccess) {
    const std::string tmp = F("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const char* previousTmp = getenv("TMPDIR");
    const std::string saved = previousTmp ? previousTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    const std::string out = F("out.sig");
    const Bytes junk = Pattern(300000, 3);
    ASSERT_TRUE(kestrumtest::WriteFile(out, junk));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const Kestrum::tspserverinfo dead = DeadServer();
    for (bool base64 : {false, true}) {
        for (bool attached : {true, false}) {
            SCOPED_TRACE(std::string(base64 ? "Base64 " : "DER ") + (attached ? "attached" : "detached"));
            Result result;
            const Kestrum::Certificate cert = MyCert("signer");
            const bool ok = attached ? Kestrum::SignAttachFile(W(data_), W(out), cert, kGost94,
                                                               Kestrum::SignFlagTimeStamp, &dead, base64, nullptr,
                                                               &result)
                                     : Kestrum::SignDetachFile(W(data_), W(out), L"", cert, kGost94,
                                                               Kestrum::SignFlagTimeStamp, &dead, base64, nullptr,
                                                               &result);
            EXPECT_FALSE(ok);
            EXPECT_EQ(result.code, Kestrum::errSendingRequestToTspServer);
            EXPECT_EQ(kestrumtest::ReadFile(out), junk);
            EXPECT_TRUE(Listing(tmp).empty());

            ASSERT_TRUE(attached ? Kestrum::SignAttachFile(W(data_), W(out), cert, kGost94, 0, nullptr, base64,
                                                           nullptr, &result)
                                 : Kestrum::SignDetachFile(W(data_), W(out), L"", cert, kGost94, 0, nullptr, base64,
                                                           nullptr, &result));
            EXPECT_TRUE(peer_->Verify(out, base64, attached ? std::string() : data_));
            EXPECT_TRUE(Listing(tmp).empty());
            struct stat st {};
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            ASSERT_TRUE(kestrumtest::WriteFile(out, junk));
        }
    }
    for (const std::string& name : Listing(work_->Path()))
        EXPECT_NE(name[0], '.') << name;
    if (previousTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A signer can be added to a detached signature in place: it is read whole before the new one
// replaces it.
TEST_F(SignFileTest, SignerIsAddedToADetachedSignatureInPlace) {
    const std::string signature = F("in-place.sig");
    ASSERT_TRUE(Kestrum::SignDetachFile(W(data_), W(signature), L"", MyCert("signer"), kGost94, 0, nullptr, true,
                                        nullptr, nullptr));
    Result result;
    ASSERT_TRUE(Kestrum::SignDetachFile(W(data_), W(signature), W(signature), MyCert("rsa-signer"), kSha256, 0,
                                        nullptr, true, nullptr, &result))
        << result.code;
    int signers = 0;
    EXPECT_TRUE(peer_->Verify(signature, true, data_, nullptr, &signers));
    EXPECT_EQ(signers, 2);
}

// Paths reach the file system in the thread's ANSI code page (UTF-8 here), whatever their script.
TEST_F(SignFileTest, PathsInAnyScript) {
    const std::wstring folder = Kestrum::AnsiToWide(work_->Path());
    const std::wstring data = folder + L"/\u0434\u0430\u043d\u043d\u044b\u0435 \u0444\u0430\u0439\u043b\u0430.bin";
    const std::string dataUtf8 = Kestrum::WideToAnsi(data);
    ASSERT_EQ(dataUtf8, work_->Path() + "/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0.bin");
    ASSERT_TRUE(kestrumtest::WriteFile(dataUtf8, content_));
    const Kestrum::Certificate cert = MyCert("signer");
    ASSERT_TRUE(Kestrum::SignAttachFile(data, data + L".sig", cert, kGost94, 0, nullptr, true, nullptr, nullptr));
    ASSERT_TRUE(Kestrum::SignDetachFile(data, data + L".p7s", L"", cert, kGost94, 0, nullptr, false, nullptr, nullptr));
    Bytes verified;
    EXPECT_TRUE(peer_->Verify(dataUtf8 + ".sig", true, std::string(), &verified));
    EXPECT_EQ(verified, content_);
    EXPECT_TRUE(peer_->Verify(dataUtf8 + ".p7s", false, dataUtf8));
}

// The progress of hashing the content: once per 65536-byte block, then 100, always as hashing.
TEST_F(SignFileTest, ProgressIsReportedPerBlockAsHashing) {
    static std::vector<std::pair<unsigned, int>> reports;
    reports.clear();
    ASSERT_TRUE(kestrumtest::WriteFile(data_, Pattern(200000)));
    auto callback = [](unsigned percent, Kestrum::CryptoOperationCode operation, void* userData) {
        EXPECT_EQ(userData, nullptr);
        reports.emplace_back(percent, static_cast<int>(operation));
        return false;  // ignored
    };
    ASSERT_TRUE(Kestrum::SignDetachFile(W(data_), W(F("out.sig")), L"", MyCert("signer"), kGost94, 0, nullptr, false,
                                        callback, nullptr));
    EXPECT_EQ(reports, (std::vector<std::pair<unsigned, int>>{{32, 3}, {65, 3}, {98, 3}, {100, 3}}));
}

// An attached signature holds the very bytes it signs: an input that changes while it is
// signed (here: rewritten at the first progress report, between hashing and copying) gives a
// signature of the input as it was read, which verifies.
TEST_F(SignFileTest, InputChangedWhileSigningGivesASignatureOfWhatWasRead) {
    static std::string changed;
    changed = data_;
    for (bool cosign : {false, true}) {
        SCOPED_TRACE(cosign ? "co-signing" : "first signer");
        ASSERT_TRUE(kestrumtest::WriteFile(data_, content_));
        std::string input = data_;
        if (cosign) {
            input = F("first.sig");
            ASSERT_TRUE(Kestrum::SignAttachFile(W(data_), W(input), MyCert("signer"), kGost94, 0, nullptr, false,
                                                nullptr, nullptr));
        }
        changed = input;
        auto rewrite = [](unsigned, Kestrum::CryptoOperationCode, void*) {
            kestrumtest::WriteFile(changed, Pattern(70001, 99));
            return false;
        };
        const std::string out = F("changed.sig");
        Result result;
        ASSERT_TRUE(Kestrum::SignAttachFile(W(input), W(out), MyCert(cosign ? "rsa-signer" : "signer"),
                                            cosign ? CALG_SHA_256 : kGost94, 0, nullptr, false, rewrite, &result))
            << "code " << result.code;
        Bytes verified;
        int signers = 0;
        EXPECT_TRUE(peer_->Verify(out, false, std::string(), &verified, &signers))
            << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
        EXPECT_EQ(verified, content_);
        EXPECT_EQ(signers, cosign ? 2 : 1);
    }
}

// An attached signature of an empty file holds its content field ([0] with an empty OCTET
// STRING), so the peer takes it as attached; co-signing the peer's own keeps that field.
TEST_F(SignFileTest, EmptyContentKeepsItsContentField) {
    const std::string empty = F("empty.bin");
    ASSERT_TRUE(kestrumtest::WriteFile(empty, Bytes()));
    Result result;
    ASSERT_TRUE(Kestrum::SignAttachFile(W(empty), W(F("ours.sig")), MyCert("rsa-signer"), CALG_SHA_256, 0, nullptr,
                                        false, nullptr, &result))
        << "code " << result.code;
    Bytes verified{1};
    EXPECT_TRUE(peer_->Verify(F("ours.sig"), false, std::string(), &verified))
        << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
    EXPECT_TRUE(verified.empty());
    EXPECT_EQ(tarnic::GetFileTypeByContent(F("ours.sig").c_str()), tarnic::CmsSignedAttached);

    const std::string theirs = F("theirs.sig");
    ASSERT_TRUE(kestrumtest::PeerSign(Pki::Get(), empty, theirs, kestrumtest::SignerArgs(Pki::Get(), "signer") +
                                                                   " -nodetach"));
    ASSERT_TRUE(Kestrum::SignAttachFile(W(theirs), W(F("both.sig")), MyCert("rsa-signer"), CALG_SHA_256, 0, nullptr,
                                        false, nullptr, &result))
        << "code " << result.code;
    int signers = 0;
    EXPECT_TRUE(peer_->Verify(F("both.sig"), false, std::string(), &verified, &signers))
        << kestrumtest::ReadText(Pki::Get().File("openssl.log"));
    EXPECT_EQ(signers, 2);
    EXPECT_TRUE(verified.empty());
}

}  // namespace
