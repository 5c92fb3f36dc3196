// Splitting attached signatures and joining them again, in files and in memory, held against
// signatures that the openssl command makes and verifies.
#include "support/helpers.h"
#include "support/pki.h"

#include <kestrum/attach.h>
#include <kestrum/logging.h>

#include <tarnic/filetype.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using kestrumtest::Bytes;
using kestrumtest::Exists;
using kestrumtest::Listing;
using kestrumtest::Quote;
using kestrumtest::SeededPattern;
using kestrumtest::SignerArgs;
using kestrumtest::W;

// Data files and the openssl command's signatures over them, made once for the program.
class Signatures : public kestrumtest::PeerFiles<Signatures> {
    // The base constructs the single instance through the private constructor below, so it has to
    // be a friend.
    friend class kestrumtest::PeerFiles<Signatures>;

public:
    // Verifies an attached signature (DER) with the peer; its content goes to contentOut.
    bool VerifyAttached(const std::string& signature, const std::string& contentOut) const {
        // The attached signature must chain to the gost-ca certificate, and its content is written
        // to contentOut so the caller can compare it byte for byte. -binary keeps openssl from
        // translating line endings in the content.
        return pki.Openssl("cms -verify -binary -inform DER -in " + Quote(signature) + " -CAfile " +
                           Quote(pki.CertPath("gost-ca")) + " -out " + Quote(contentOut));
    }
    // Verifies a detached signature (DER) over the data file with the peer.
    bool VerifyDetached(const std::string& signature, const std::string& data) const {
        // The detached signature is checked against the given data file. The recovered content is
        // not needed, so it goes to /dev/null.
        return pki.Openssl("cms -verify -binary -inform DER -in " + Quote(signature) + " -content " + Quote(data) +
                           " -CAfile " + Quote(pki.CertPath("gost-ca")) + " -out /dev/null");
    }
    // The DER of a one-line Base64 file.
    bool Base64Decode(const std::string& in, const std::string& out) const {
        return kestrumtest::PeerBase64Decode(pki, in, out);
    }

private:
    // Builds the whole kit of data files and peer signatures once; the tests then read it through
    // sigs().
    Signatures() {
        // Returns before ok is set to true. SetUp checks the Pki's readiness first, so it reports
        // Pki::Problem rather than this log.
        if (!pki.Ready())
            return;
        // Each step below runs only while ok is still true, so the first failure stops the rest
        // and leaves ok false.
        ok = true;
        const std::string signer = SignerArgs(pki, "signer"), second = SignerArgs(pki, "names");
        // Three data sizes: 1, 5000 and 70000 bytes. Each file is named by its size, e.g.
        // data5000, and its pattern is seeded with that same size, so every run makes the same
        // bytes.
        for (size_t size : {size_t(1), size_t(5000), size_t(70000)}) {
            const std::string data = "data" + std::to_string(size);
            ok = ok && kestrumtest::WriteFile(Path(data), SeededPattern(size, static_cast<unsigned>(size)));
            // -nodetach embeds the content, giving the attached signatures att1.der, att5000.der
            // and att70000.der.
            ok = ok && Sign(data, "att" + std::to_string(size) + ".der", signer + " -nodetach");
        }
        // openssl's -stream writes the attached signature in its streamed form, so the code under
        // test must also read that encoding.
        ok = ok && Sign("data70000", "stream70000.der", signer + " -nodetach -stream");
        // Adds the arguments for the "names" signer to the first signer's, giving a signature with
        // two signers over data5000.
        ok = ok && Sign("data5000", "two5000.der", signer + second + " -nodetach");
        // Without -nodetach the signature is detached: it holds no content and verifies only
        // against data5000.
        ok = ok && Sign("data5000", "det5000.der", signer);
        // One-line Base64 copies of the block and streamed signatures. The file round trips accept
        // them, but the memory functions refuse them.
        ok = ok && kestrumtest::PeerBase64(pki, Path("att70000.der"), Path("att70000.b64"));
        ok = ok && kestrumtest::PeerBase64(pki, Path("stream70000.der"), Path("stream70000.b64"));
    }

    bool Sign(const std::string& data, const std::string& out, const std::string& args) {
        return kestrumtest::PeerSign(pki, Path(data), Path(out), args);
    }
};

class AttachDetach : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test before its body, so no test runs without a ready Pki, a
    // complete kit and a temporary folder.
    void SetUp() override {
        ASSERT_TRUE(kestrumtest::Pki::Get().Ready()) << kestrumtest::Pki::Get().Problem();
        ASSERT_TRUE(sigs().ok) << sigs().Log();
        ASSERT_FALSE(dir.Path().empty());
    }
    static Signatures& sigs() { return Signatures::Get(); }
    // In names a file of the shared kit; Out names a file in this test's own temporary folder,
    // which Listing inspects.
    std::string In(const std::string& name) const { return sigs().Path(name); }
    std::string Out(const std::string& name) const { return dir.File(name); }

    kestrumtest::TempDir dir{"kestrum-attach"};
};

// ---- Round trips through files ----

struct RoundTrip {
    // Used both as the test-name suffix (through RoundTripName) and by PrintTo, so it must be a
    // valid test-name fragment.
    const char* name;
    const char* signature;
    const char* data;
    // True when the input signature is Base64; the detached output is then expected in Base64 as
    // well.
    bool base64;
};

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; }

// The case by its name in test output, not as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class FileRoundTrip : public AttachDetach, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(FileRoundTrip, DetachThenAttachGivesBackTheSignedContent) {
    const RoundTrip& c = GetParam();
    const Bytes data = kestrumtest::ReadFile(In(c.data));
    Kestrum::Result result;
    // Writes the content to "content" and the signature without content to "det.sig". The hex last
    // error is printed to help diagnose a failure.
    ASSERT_TRUE(Kestrum::DetachSignatureFile(W(In(c.signature)), W(Out("content")), W(Out("det.sig")), &result))
        << std::hex << GetLastError();
    EXPECT_EQ(0, result.code);
    EXPECT_EQ(data, kestrumtest::ReadFile(Out("content")));

    // The detached signature keeps the input's encoding and holds no content.
    std::string detached = Out("det.sig");
    if (c.base64) {
        const Bytes text = kestrumtest::ReadFile(detached);
        ASSERT_FALSE(text.empty());
        // 0x30 is the DER SEQUENCE tag every CMS signature begins with. A Base64 output must not
        // start with it.
        EXPECT_NE(0x30, text[0]);
        // No newline anywhere, so the output is single-line Base64 like its input.
        EXPECT_EQ(text.end(), std::find_if(text.begin(), text.end(), [](unsigned char b) { return b == '\n'; }));
        // The peer is only given DER here, so the Base64 output is decoded before it is checked.
        ASSERT_TRUE(sigs().Base64Decode(detached, Out("det.der")));
        detached = Out("det.der");
    }
    EXPECT_EQ(tarnic::CmsSignedDetached, tarnic::GetFileTypeByContent(detached.c_str()));
    EXPECT_TRUE(sigs().VerifyDetached(detached, Out("content")));

    // Joins the detached signature (DER in both branches by now) with the extracted content into a
    // new attached file.
    ASSERT_TRUE(Kestrum::AttachSignatureFile(W(Out("content")), W(detached), W(Out("att.sig"))))
        << std::hex << GetLastError();
    ASSERT_TRUE(sigs().VerifyAttached(Out("att.sig"), Out("verified")));
    EXPECT_EQ(data, kestrumtest::ReadFile(Out("verified")));
    // Only the files this test made may be in the folder, so no temporaries from detach or attach
    // are left behind.
    std::set<std::string> expected{"content", "det.sig", "att.sig", "verified"};
    if (c.base64)
        expected.insert("det.der");
    EXPECT_EQ(expected, Listing(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(Attach, FileRoundTrip,
                         ::testing::Values(RoundTrip{"OneByte", "att1.der", "data1", false},
                                           RoundTrip{"Blocks", "att70000.der", "data70000", false},
                                           RoundTrip{"Streamed", "stream70000.der", "data70000", false},
                                           RoundTrip{"TwoSigners", "two5000.der", "data5000", false},
                                           RoundTrip{"Base64", "att70000.b64", "data70000", true},
                                           RoundTrip{"StreamedBase64", "stream70000.b64", "data70000", true}),
                         RoundTripName);

TEST_F(AttachDetach, DetachingADetachedSignatureGivesAnEmptyContent) {
    // A signature that is already detached goes through detach too. A null result pointer is
    // accepted.
    ASSERT_TRUE(Kestrum::DetachSignatureFile(W(In("det5000.der")), W(Out("content")), W(Out("det.sig")), nullptr));
    // The content file is still created, just with zero bytes, and the signature still verifies
    // against the original data.
    EXPECT_TRUE(Exists(Out("content")));
    EXPECT_TRUE(kestrumtest::ReadFile(Out("content")).empty());
    EXPECT_TRUE(sigs().VerifyDetached(Out("det.sig"), In("data5000")));
}

TEST_F(AttachDetach, ExistingOutputsAreReplacedAndKeepTheirMode) {
    // The old content (100000 bytes) is larger than the new one (1 byte), so leftover bytes from a
    // non-truncating write would make the comparison below fail.
    ASSERT_TRUE(kestrumtest::WriteFile(Out("content"), Bytes(100000, 'x')));
    ASSERT_TRUE(kestrumtest::WriteFile(Out("det.sig"), Bytes(3, 'y')));
    // Mode 0640 differs from what a freshly created file would probably get, so the mode check at
    // the end shows it was carried over.
    ASSERT_EQ(0, ::chmod(Out("content").c_str(), 0640));
    ASSERT_TRUE(Kestrum::DetachSignatureFile(W(In("att1.der")), W(Out("content")), W(Out("det.sig")), nullptr));
    EXPECT_EQ(kestrumtest::ReadFile(In("data1")), kestrumtest::ReadFile(Out("content")));
    EXPECT_TRUE(sigs().VerifyDetached(Out("det.sig"), In("data1")));
    struct stat st;
    ASSERT_EQ(0, ::stat(Out("content").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // A 7-byte file already at the attach output must be replaced by a full signature that
    // verifies.
    ASSERT_TRUE(kestrumtest::WriteFile(Out("att.sig"), Bytes(7, 'z')));
    ASSERT_TRUE(Kestrum::AttachSignatureFile(W(Out("content")), W(Out("det.sig")), W(Out("att.sig"))));
    EXPECT_TRUE(sigs().VerifyAttached(Out("att.sig"), Out("verified")));
}

// ---- Round trips in memory ----

class MemoryRoundTrip : public AttachDetach, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(MemoryRoundTrip, SignDetachThenSignAttachGivesBackTheSignedContent) {
    const RoundTrip& c = GetParam();
    const Bytes data = kestrumtest::ReadFile(In(c.data));
    // The outputs start with unrelated bytes. The equality checks below prove they are replaced,
    // not appended to.
    Bytes content{1, 2, 3}, detached{4, 5};
    ASSERT_TRUE(Kestrum::SignDetach(kestrumtest::ReadFile(In(c.signature)), &content, &detached))
        << std::hex << GetLastError();
    EXPECT_EQ(data, content);
    ASSERT_TRUE(kestrumtest::WriteFile(Out("det.der"), detached));
    EXPECT_EQ(tarnic::CmsSignedDetached, tarnic::GetFileTypeByContent(Out("det.der").c_str()));
    EXPECT_TRUE(sigs().VerifyDetached(Out("det.der"), In(c.data)));

    Bytes attached{9};
    ASSERT_TRUE(Kestrum::SignAttach(content, detached, &attached)) << std::hex << GetLastError();
    ASSERT_TRUE(kestrumtest::WriteFile(Out("att.der"), attached));
    ASSERT_TRUE(sigs().VerifyAttached(Out("att.der"), Out("verified")));
    EXPECT_EQ(data, kestrumtest::ReadFile(Out("verified")));

    // Null outputs are allowed.
    EXPECT_TRUE(Kestrum::SignDetach(kestrumtest::ReadFile(In(c.signature)), nullptr, nullptr));
    EXPECT_TRUE(Kestrum::SignAttach(content, detached, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Attach, MemoryRoundTrip,
                         ::testing::Values(RoundTrip{"OneByte", "att1.der", "data1", false},
                                           RoundTrip{"Streamed", "stream70000.der", "data70000", false},
                                           RoundTrip{"TwoSigners", "two5000.der", "data5000", false}),
                         RoundTripName);

struct MemoryFailure {
    const char* name;
    bool detach;        // SignDetach, else SignAttach
    const char* data;   // SignAttach's data: a file of the kit, "" for none
    const char* signature;
    // When this is 0, the test only requires some nonzero last error after the failure.
    DWORD error;        // 0: any error
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const MemoryFailure& c, std::ostream* out) { *out << c.name; }

class MemoryFailures : public AttachDetach, public ::testing::WithParamInterface<MemoryFailure> {};

TEST_P(MemoryFailures, FailAndLeaveTheOutputsAlone) {
    const MemoryFailure& c = GetParam();
    // An empty file name means empty input bytes, for the bad-argument cases.
    const Bytes signature = *c.signature == '\0' ? Bytes() : kestrumtest::ReadFile(In(c.signature));
    const Bytes data = *c.data == '\0' ? Bytes() : kestrumtest::ReadFile(In(c.data));
    Bytes first{1, 2}, second{3};
    // Cleared first, so any nonzero value afterwards was set by the failing call.
    SetLastError(0);
    const bool ok = c.detach ? Kestrum::SignDetach(signature, &first, &second)
                             : Kestrum::SignAttach(data, signature, &first);
    EXPECT_FALSE(ok);
    if (c.error != 0)
        EXPECT_EQ(c.error, GetLastError());
    else
        EXPECT_NE(0u, GetLastError());
    // A failing call must leave the caller's vectors exactly as they were passed in.
    EXPECT_EQ((Bytes{1, 2}), first);
    EXPECT_EQ((Bytes{3}), second);
}

INSTANTIATE_TEST_SUITE_P(
    Attach, MemoryFailures,
    ::testing::Values(MemoryFailure{"DetachEmpty", true, "", "", ERROR_BAD_ARGUMENTS},
                      MemoryFailure{"DetachBase64", true, "", "att70000.b64", 0},
                      MemoryFailure{"DetachNotCms", true, "", "data5000", 0},
                      MemoryFailure{"AttachEmptyData", false, "", "det5000.der", ERROR_BAD_ARGUMENTS},
                      MemoryFailure{"AttachEmptySignature", false, "data5000", "", ERROR_BAD_ARGUMENTS},
                      MemoryFailure{"AttachNotCms", false, "data5000", "data1", 0}),
    [](const ::testing::TestParamInfo<MemoryFailure>& info) { return std::string(info.param.name); });

// ---- Failures of the file functions ----

TEST_F(AttachDetach, DetachFailuresFillTheResultAndWriteNothing) {
    ASSERT_TRUE(kestrumtest::WriteFile(Out("text.txt"), Bytes(500, 'a')));
    // Base64 text that starts like a signature and ends inside a group of four.
    Bytes cut = kestrumtest::ReadFile(In("att70000.b64"));
    // One extra character makes the text length one past a multiple of four, so decoding it fails.
    cut.push_back('Q');
    ASSERT_TRUE(kestrumtest::WriteFile(Out("cut.b64"), cut));
    // Base64 that decodes whole to a signature cut short.
    Bytes der = kestrumtest::ReadFile(In("att1.der"));
    // Keeps only the first half of the DER, so the Base64 of it decodes cleanly but the CMS does
    // not parse.
    der.resize(der.size() / 2);
    ASSERT_TRUE(kestrumtest::WriteFile(Out("cut.der"), der));
    ASSERT_TRUE(kestrumtest::PeerBase64(sigs().pki, Out("cut.der"), Out("cutder.b64")));
    // Removed so the folder holds exactly the three inputs the listing check below expects.
    ASSERT_EQ(::unlink(Out("cut.der").c_str()), 0);
    const std::string missing = Out("missing.sig");

    struct Case {
        std::string input, content, signature;
        int code;
        DWORD lastError;
        std::vector<std::string> params;
    };
    const std::vector<Case> cases = {
        {"", Out("c"), Out("s"), Kestrum::errBadArguments, 0, {}},
        {In("att1.der"), "", Out("s"), Kestrum::errBadArguments, 0, {}},
        {In("att1.der"), Out("c"), "", Kestrum::errBadArguments, 0, {}},
        {missing, Out("c"), Out("s"), Kestrum::errArgFileNotFound, ERROR_FILE_NOT_FOUND, {missing}},
        {Out("text.txt"), Out("c"), Out("s"), Kestrum::errArgReadFileFailed, ERROR_BAD_ARGUMENTS, {Out("text.txt")}},
        {Out("cut.b64"), Out("c"), Out("s"), Kestrum::errDecodeFromBase64, ERROR_BAD_ARGUMENTS, {Out("cut.b64")}},
        {Out("cutder.b64"), Out("c"), Out("s"), Kestrum::errArgReadFileFailed, ERROR_BAD_ARGUMENTS,
         {Out("cutder.b64")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " | " + c.content + " | " + c.signature);
        Kestrum::Result result;
        // A preset value that bad-argument failures must leave untouched; every other failure must
        // overwrite it.
        result.lastError = 77;
        EXPECT_FALSE(Kestrum::DetachSignatureFile(W(c.input), W(c.content), W(c.signature), &result));
        EXPECT_EQ(c.code, result.code);
        EXPECT_EQ(c.code == Kestrum::errBadArguments ? 77u : c.lastError, result.lastError);
        EXPECT_EQ(c.params, result.params);
        // After bad arguments, a file that does not read, or bad Base64, the thread's last error
        // is ERROR_BAD_ARGUMENTS even though result.lastError may differ. Otherwise the two agree.
        EXPECT_EQ(c.code == Kestrum::errBadArguments || c.code == Kestrum::errArgReadFileFailed ||
                          c.code == Kestrum::errDecodeFromBase64
                      ? ERROR_BAD_ARGUMENTS
                      : c.lastError,
                  GetLastError());
        // No case writes anything: the outputs c and s never appear.
        EXPECT_EQ((std::set<std::string>{"text.txt", "cut.b64", "cutder.b64"}), Listing(dir.Path()));
        // The same failure must also occur when no result is passed in.
        EXPECT_FALSE(Kestrum::DetachSignatureFile(W(c.input), W(c.content), W(c.signature), nullptr));
    }
}

// Records that a sink receives from a failing detach.
class Sink : public Kestrum::logging::ILogger {
public:
    void Write(int level, const char* module, const char* message, const char*, int, const char* function) override {
        // Stores each error as "module|function|message", so the test can compare both where it
        // was logged and what it says.
        if (level == Kestrum::logging::LevelError)
            errors.push_back(std::string(module) + "|" + function + "|" + message);
        else if (level == Kestrum::logging::LevelTrace)
            ++traces;
    }
    std::vector<std::string> errors;
    int traces = 0;
};

TEST_F(AttachDetach, DetachTellsTheSinkEveryEmptyPath) {
    Sink sink;
    Kestrum::logging::InitLogger(&sink);
    // Every empty path is logged, not just the first: three errors for this call and two for the
    // next, where only the content path is given.
    EXPECT_FALSE(Kestrum::DetachSignatureFile(L"", L"", L"", nullptr));
    EXPECT_FALSE(Kestrum::DetachSignatureFile(L"", W(Out("c")), L"", nullptr));
    Kestrum::logging::Shutdown();
    const std::string prefix = "kestrum|Kestrum::DetachSignatureFile|";
    EXPECT_EQ((std::vector<std::string>{prefix + "Empty input file path", prefix + "Empty output data file path",
                                        prefix + "Empty output sign file path", prefix + "Empty input file path",
                                        prefix + "Empty output sign file path"}),
              sink.errors);
    // Two trace records per call for the two calls.
    EXPECT_EQ(4, sink.traces);
}

// An output that cannot be replaced fails the whole operation: the other output keeps its old
// bytes, because outputs are put in place only when everything has been written.
TEST_F(AttachDetach, DetachIntoAFolderKeepsTheOldContentFile) {
    ASSERT_TRUE(kestrumtest::WriteFile(Out("content"), Bytes(10, 'o')));
    ASSERT_EQ(0, ::mkdir(Out("folder").c_str(), 0700));
    Kestrum::Result result;
    // A folder already sits at the signature path, so it cannot be replaced by a file. The detach
    // fails with errRemoveFile, and the content output keeps its old ten bytes.
    EXPECT_FALSE(Kestrum::DetachSignatureFile(W(In("att70000.der")), W(Out("content")), W(Out("folder")), &result));
    EXPECT_EQ(Kestrum::errRemoveFile, result.code);
    EXPECT_EQ(ERROR_FUNCTION_FAILED, result.lastError);
    EXPECT_EQ(std::vector<std::string>{Out("folder")}, result.params);
    EXPECT_EQ(Bytes(10, 'o'), kestrumtest::ReadFile(Out("content")));
    // Nothing is added to the folder, not even a temporary.
    EXPECT_EQ((std::set<std::string>{"content", "folder"}), Listing(dir.Path()));

    // The signature output in a folder that does not exist.
    result = Kestrum::Result();
    // A signature path in a missing folder gives errWriteToFile with ERROR_FILE_NOT_FOUND, and the
    // path is named in params.
    EXPECT_FALSE(Kestrum::DetachSignatureFile(W(In("att70000.der")), W(Out("content")), W(Out("none/s")), &result));
    EXPECT_EQ(Kestrum::errWriteToFile, result.code);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, result.lastError);
    EXPECT_EQ(std::vector<std::string>{Out("none/s")}, result.params);
    EXPECT_EQ(Bytes(10, 'o'), kestrumtest::ReadFile(Out("content")));
    EXPECT_EQ((std::set<std::string>{"content", "folder"}), Listing(dir.Path()));

    // The content output in a folder that does not exist.
    result = Kestrum::Result();
    // A content path in a missing folder fails as errDetachData. Only a nonzero last error is
    // required.
    EXPECT_FALSE(Kestrum::DetachSignatureFile(W(In("att70000.der")), W(Out("none/content")), W(Out("s")), &result));
    EXPECT_EQ(Kestrum::errDetachData, result.code);
    EXPECT_NE(0u, result.lastError);
    EXPECT_EQ((std::set<std::string>{"content", "folder"}), Listing(dir.Path()));
}

// Outputs that are an input, or each other, are refused before anything is written: the
// writers would otherwise truncate the content they are about to copy.
TEST_F(AttachDetach, DetachRefusesOutputsThatAreTheInputOrEachOther) {
    const Bytes original = kestrumtest::ReadFile(In("att70000.der"));
    ASSERT_TRUE(kestrumtest::WriteFile(Out("in.sig"), original));
    // A hard link and a symbolic link both reach the input through another name, so the check has
    // to compare files, not path strings.
    ASSERT_EQ(0, ::link(Out("in.sig").c_str(), Out("hard.sig").c_str()));
    ASSERT_EQ(0, ::symlink(Out("in.sig").c_str(), Out("soft.sig").c_str()));
    const std::string in = Out("in.sig");
    // The same file written as "/./" and "//" path variants of the input.
    const std::string dotted = dir.Path() + "/./in.sig";
    const std::string doubled = dir.Path() + "//in.sig";
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {in, Out("s")},
        {Out("c"), in},
        {Out("hard.sig"), Out("s")},
        {Out("c"), Out("soft.sig")},
        {dotted, Out("s")},
        {Out("c"), doubled},
        // The two outputs are one file.
        {Out("same"), Out("same")},
        {Out("same"), dir.Path() + "/./same"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.first + " | " + o.second);
        Kestrum::Result result;
        SetLastError(0);
        EXPECT_FALSE(Kestrum::DetachSignatureFile(W(in), W(o.first), W(o.second), &result));
        // Each alias is refused as errBadArguments with ERROR_BAD_ARGUMENTS, and the input is left
        // unchanged.
        EXPECT_EQ(Kestrum::errBadArguments, result.code);
        EXPECT_EQ(ERROR_BAD_ARGUMENTS, GetLastError());
        EXPECT_EQ(original, kestrumtest::ReadFile(in));
        EXPECT_EQ((std::set<std::string>{"in.sig", "hard.sig", "soft.sig"}), Listing(dir.Path()));
    }
}

// Both outputs named in an open folder are made and renamed in that folder whatever is done to
// its path first (the folder renamed, a link to another folder in its place), and failures name
// them as the caller shows them. Outputs that are the input or one file, or no one name of an
// open folder, are refused before anything is written.
TEST_F(AttachDetach, DetachIntoAnOpenFolderStaysThereWhateverIsDoneToItsPath) {
    const std::string work = Out("work"), moved = Out("moved"), elsewhere = Out("elsewhere");
    ASSERT_EQ(0, ::mkdir(work.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0700));
    // O_PATH opens the folder itself, so the descriptor keeps pointing at it after it is renamed
    // to moved.
    const int folder = ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(0, ::rename(work.c_str(), moved.c_str()));
    // The old path work now leads to elsewhere. Any output opened by path would land there, and
    // the listings below would catch it.
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), work.c_str()));
    const auto in = [folder, &work](const char* name) {
        // A FolderFile is the open folder, the name inside it, and the path used when reporting;
        // that path is work/name.
        return Kestrum::FolderFile{folder, W(name), W(work + "/" + name)};
    };
    // Runs twice in the same folder: the second run replaces the first run's outputs, and the
    // Base64 input gives a Base64 first signature.
    for (const char* signature : {"att70000.b64", "att70000.der"}) {
        SCOPED_TRACE(signature);
        Kestrum::Result result;
        ASSERT_TRUE(Kestrum::DetachSignatureFile(W(In(signature)), in("content"), in("det.sig"), &result))
            << std::hex << GetLastError();
        EXPECT_EQ(kestrumtest::ReadFile(In("data70000")), kestrumtest::ReadFile(moved + "/content"));
        EXPECT_EQ((std::set<std::string>{"content", "det.sig"}), Listing(moved));
        // Nothing went through the redirected path.
        EXPECT_EQ(std::set<std::string>(), Listing(elsewhere));
    }
    // The last one is DER, as its input.
    EXPECT_TRUE(sigs().VerifyDetached(moved + "/det.sig", In("data70000")));

    ASSERT_TRUE(kestrumtest::WriteFile(moved + "/in.sig", kestrumtest::ReadFile(In("att70000.der"))));
    const struct {
        const char* what;
        Kestrum::FolderFile content;
        Kestrum::FolderFile signature;
    } refused[] = {
        {"the content is the input", in("in.sig"), in("s")},
        {"the signature is the input", in("c"), in("in.sig")},
        {"one file", in("same"), in("same")},
        {"no open folder", Kestrum::FolderFile{-1, L"c", L"c"}, in("s")},
        {"no one name", in("c"), Kestrum::FolderFile{folder, L"../s", L"s"}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        Kestrum::Result result;
        EXPECT_FALSE(Kestrum::DetachSignatureFile(W(moved + "/in.sig"), r.content, r.signature, &result));
        EXPECT_EQ(Kestrum::errBadArguments, result.code);
        EXPECT_EQ((std::set<std::string>{"content", "det.sig", "in.sig"}), Listing(moved));
    }
    // A signature output that cannot be made (a folder of its name) is named as shown.
    ASSERT_EQ(0, ::mkdir((moved + "/folder").c_str(), 0700));
    Kestrum::Result result;
    EXPECT_FALSE(Kestrum::DetachSignatureFile(W(moved + "/in.sig"), in("c"), in("folder"), &result));
    EXPECT_EQ(Kestrum::errRemoveFile, result.code);
    // The failure names the output by its shown path under work, not under moved.
    EXPECT_EQ(std::vector<std::string>{work + "/folder"}, result.params);
    EXPECT_EQ(std::set<std::string>(), Listing(elsewhere));
    ::close(folder);
}

TEST_F(AttachDetach, AttachFailuresWriteNothing) {
    ASSERT_TRUE(kestrumtest::WriteFile(Out("data"), kestrumtest::ReadFile(In("data5000"))));
    ASSERT_EQ(0, ::link(Out("data").c_str(), Out("hard.data").c_str()));
    ASSERT_TRUE(kestrumtest::WriteFile(Out("det.sig"), kestrumtest::ReadFile(In("det5000.der"))));
    ASSERT_EQ(0, ::symlink(Out("det.sig").c_str(), Out("soft.sig").c_str()));
    ASSERT_EQ(0, ::mkdir(Out("folder").c_str(), 0700));
    // Snapshot of the folder; every failure below must leave this listing and both inputs
    // unchanged.
    const std::set<std::string> before = Listing(dir.Path());
    const Bytes data = kestrumtest::ReadFile(Out("data"));
    const Bytes signature = kestrumtest::ReadFile(Out("det.sig"));

    struct Case {
        std::string data, signature, output;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"", Out("det.sig"), Out("o"), ERROR_BAD_ARGUMENTS},
        {Out("data"), "", Out("o"), ERROR_BAD_ARGUMENTS},
        {Out("data"), Out("det.sig"), "", ERROR_BAD_ARGUMENTS},
        {Out("nodata"), Out("det.sig"), Out("o"), ERROR_FILE_NOT_FOUND},
        {Out("data"), Out("nosig"), Out("o"), ERROR_FILE_NOT_FOUND},
        // Data that is itself a signature, attached or detached.
        {In("att1.der"), Out("det.sig"), Out("o"), NTE_BAD_DATA},
        {Out("det.sig"), In("det5000.der"), Out("o"), NTE_BAD_DATA},
        // Signatures that do not read: no CMS, Base64 (only DER is read here).
        {Out("data"), In("data1"), Out("o"), CRYPT_E_FILE_ERROR},
        {Out("data"), In("att70000.b64"), Out("o"), CRYPT_E_FILE_ERROR},
        // The output is an input.
        {Out("data"), Out("det.sig"), Out("data"), ERROR_BAD_ARGUMENTS},
        {Out("data"), Out("det.sig"), Out("hard.data"), ERROR_BAD_ARGUMENTS},
        {Out("data"), Out("det.sig"), Out("soft.sig"), ERROR_BAD_ARGUMENTS},
        {Out("data"), Out("det.sig"), dir.Path() + "/./det.sig", ERROR_BAD_ARGUMENTS},
        // An output that a file cannot replace.
        {Out("data"), Out("det.sig"), Out("folder"), ERROR_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data + " | " + c.signature + " | " + c.output);
        SetLastError(0);
        EXPECT_FALSE(Kestrum::AttachSignatureFile(W(c.data), W(c.signature), W(c.output)));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(before, Listing(dir.Path()));
        EXPECT_EQ(data, kestrumtest::ReadFile(Out("data")));
        EXPECT_EQ(signature, kestrumtest::ReadFile(Out("det.sig")));
    }
}

// Contents of 4 GiB and more keep every byte. Writing such files takes minutes and disk
// space, so the test runs only when KESTRUM_LARGE_FILE_TESTS is set.
TEST_F(AttachDetach, ContentsOfFourGibibytesAndMoreKeepEveryByte) {
    if (std::getenv("KESTRUM_LARGE_FILE_TESTS") == nullptr)
        GTEST_SKIP() << "set KESTRUM_LARGE_FILE_TESTS to run";
    // 2^32 + 3 = 4294967299 bytes, just past what 32 bits can count. A size truncated to 32 bits
    // would become 3.
    const uint64_t size = (uint64_t(1) << 32) + 3;
    {
        // A sparse file with a marker at each end.
        FILE* f = std::fopen(Out("big").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // "head" fills bytes 0 to 3. After seeking to size - 4, "tail" fills the last four bytes,
        // so the file ends exactly at size and the gap between is a hole.
        std::fputs("head", f);
        ASSERT_EQ(0, ::fseeko(f, static_cast<off_t>(size - 4), SEEK_SET));
        std::fputs("tail", f);
        std::fclose(f);
    }
    ASSERT_TRUE(Kestrum::AttachSignatureFile(W(Out("big")), W(In("det5000.der")), W(Out("big.sig"))))
        << std::hex << GetLastError();
    struct stat st;
    ASSERT_EQ(0, ::stat(Out("big.sig").c_str(), &st));
    // The attached signature must be larger than the content, so all of the content was embedded.
    EXPECT_GT(static_cast<uint64_t>(st.st_size), size);
    ::unlink(Out("big").c_str());
    ASSERT_TRUE(Kestrum::DetachSignatureFile(W(Out("big.sig")), W(Out("back")), W(Out("back.sig")), nullptr));
    ASSERT_EQ(0, ::stat(Out("back").c_str(), &st));
    EXPECT_EQ(size, static_cast<uint64_t>(st.st_size));
    // Both end markers survive, so the content came back whole from its first byte to its last.
    EXPECT_EQ(0, kestrumtest::Shell("head -c 4 " + Quote(Out("back")) + " | grep -q head"));
    EXPECT_EQ(0, kestrumtest::Shell("tail -c 4 " + Quote(Out("back")) + " | grep -q tail"));
}

}  // namespace
