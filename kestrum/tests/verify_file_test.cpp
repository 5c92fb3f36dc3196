// Verification of signature files against the openssl command with the GOST engine: its
// signatures verify with ours signer by signer, tampering and certificate problems show in the
// per-signer results, Base64 files verify like DER, and contents beyond 4 GiB are hashed whole.
#include "verify_testkit.h"

#include <kestrum/verify.h>

#include <win32/errors.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

using namespace verifytest;

namespace {

// Shorthand for the bad-signature status in the verdicts below.
const DWORD kBad = NTE_BAD_SIGNATURE;

class VerifyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An unready PKI stops the test with its Problem() as the message; an empty temporary path
        // means the folder could not be made.
        ASSERT_TRUE(Pki::Get().Ready()) << Pki::Get().Problem();
        ASSERT_FALSE(dir_.Path().empty());
    }

    const Pki& pki() const { return Pki::Get(); }

    // A data file of random bytes.
    std::string Data(const std::string& name, size_t size, unsigned seed = 1) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(WriteFile(path, SeededPattern(size, seed)));
        return path;
    }

    // The openssl log is printed when signing fails, so the cause shows in the test output; a
    // reused name is overwritten.
    std::string Sign(const std::string& name, const std::vector<std::string>& signers, const std::string& data,
                     const std::string& args) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(OpensslSign(pki(), signers, data, path, args)) << kestrumtest::ReadText(pki().File("openssl.log"));
        return path;
    }

    // Folder for every file a test writes.
    TempDir dir_{"kestrum-verify-file"};
};

// ---- the peer's signatures ----

struct PeerCase {
    const char* name;
    std::vector<std::string> signers;
    const char* args;
    // Chooses VerifyAttachSignFile or VerifyDetachSignFile, the latter also given the data file.
    bool attached;
    std::vector<Verdict> expected;
};

TEST_F(VerifyFile, PeerSignaturesVerifySignerBySignerAsDerAndBase64) {
    const std::vector<PeerCase> cases = {
        {"gost attached", {"signer"}, "-nodetach", true, {{"Test Signer", 0, 0}}},
        {"gost detached", {"signer"}, "", false, {{"Test Signer", 0, 0}}},
        {"gost attached streamed in segments", {"signer"}, "-nodetach -stream", true, {{"Test Signer", 0, 0}}},
        {"gost detached streamed", {"signer"}, "-stream", false, {{"Test Signer", 0, 0}}},
        {"two gost signers", {"signer", "pin-signer"}, "-nodetach", true,
         {{"Test Signer", 0, 0}, {"Test PIN Signer", 0, 0}}},
        {"rsa attached", {"rsa-signer"}, "-nodetach", true, {{"Test RSA Signer", 0, 0}}},
        // Two digest algorithms: the results follow the SignedData's digest list (GOST first
        // in the peer's sorted SET), not the signer order.
        {"rsa and gost signers", {"rsa-signer", "signer"}, "-nodetach", true,
         {{"Test Signer", 0, 0}, {"Test RSA Signer", 0, 0}}},
    };
    // Three blocks and a rest, so that the content is read in several pieces.
    const std::string data = Data("data.bin", 3 * 65536 + 1234);
    // sig.p7s and sig.b64 are written again for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = Sign("sig.p7s", c.signers, data, c.args);
        const std::string base64 = dir_.File("sig.b64");
        // The Base64 copy is made from the same DER file, so both must give the same results.
        ASSERT_TRUE(PeerBase64(pki(), der, base64));

        Results fromDer;
        Results fromBase64;
        // One error record serves both calls of a case; its code must still be 0 after them.
        Kestrum::Result error;
        if (c.attached) {
            EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(der), nullptr, fromDer, nullptr, &error));
            EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(base64), nullptr, fromBase64, nullptr, &error));
        } else {
            EXPECT_TRUE(Kestrum::VerifyDetachSignFile(W(data), W(der), nullptr, fromDer, nullptr, &error));
            EXPECT_TRUE(
                Kestrum::VerifyDetachSignFile(W(data), W(base64), nullptr, fromBase64, nullptr, &error));
        }
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(Describe(Verdicts(fromDer)), Describe(c.expected));
        // The Base64 results must equal the DER results as ExpectSameResults judges them, not only
        // in their verdicts.
        ExpectSameResults(fromDer, fromBase64);
        for (const auto& r : fromDer) {
            // Each result carries the content hash it was checked against; these signatures carry
            // no time stamp, so the token stays empty.
            EXPECT_FALSE(r.contentHash.empty());
            EXPECT_TRUE(r.timeStampToken.empty());
        }
    }
}

// The peer's GOST R 34.11-94 value of the empty message is not the standard one we compute:
// its signatures of empty content verify all the same, and a changed content does not.
TEST_F(VerifyFile, PeerSignaturesOfEmptyContentVerify) {
    // A zero-byte file, signed both attached and detached below.
    const std::string empty = Data("empty.bin", 0);
    const std::string attached = Sign("empty-attached.p7s", {"signer"}, empty, "-nodetach");
    const std::string detached = Sign("empty-detached.p7s", {"signer"}, empty, "");
    Results results;
    Kestrum::Result error;
    EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(attached), nullptr, results, nullptr, &error));
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}}));
    // Cleared between calls because the verify functions append to the list, as the Base64 copy
    // test shows.
    results.clear();
    EXPECT_TRUE(Kestrum::VerifyDetachSignFile(W(empty), W(detached), nullptr, results, nullptr, &error));
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}}));
    results.clear();
    // A one-byte file against the empty content's signature: the call still succeeds and the
    // mismatch shows only as kBad in the verdict.
    const std::string other = Data("one.bin", 1);
    EXPECT_TRUE(Kestrum::VerifyDetachSignFile(W(other), W(detached), nullptr, results, nullptr, &error));
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", kBad, 0}}));
}

// ---- tampering ----

struct TamperCase {
    const char* name;
    // Takes the signature file and the content and returns the file with one byte changed.
    std::function<Bytes(const Bytes& file, const Bytes& data)> change;
    std::vector<Verdict> expected;
};

TEST_F(VerifyFile, TamperingShowsInTheSignersStatus) {
    const std::string data = Data("data.bin", 10000, 7);
    const Bytes content = ReadFile(data);
    // Two signers over the same content, so a change can hit one signer's part or both.
    const Bytes original = ReadFile(Sign("two.p7s", {"signer", "pin-signer"}, data, "-nodetach"));
    // A content byte is found by searching the file for the 32 content bytes from offset 5000 and
    // flipping the byte 3 past the match, which breaks both signers since both sign the content. A
    // byte 10 into the second signer's signature breaks that signer only. A digit of the first
    // signer's signing time breaks only the first, whose signature covers its signed attributes.
    const std::vector<TamperCase> cases = {
        {"nothing changed", [](const Bytes& f, const Bytes&) { return f; },
         {{"Test Signer", 0, 0}, {"Test PIN Signer", 0, 0}}},
        {"a content byte",
         [](const Bytes& f, const Bytes& d) { return Flip(f, Find(f, Bytes(d.begin() + 5000, d.begin() + 5032)) + 3); },
         {{"Test Signer", kBad, 0}, {"Test PIN Signer", kBad, 0}}},
        {"a signature byte of the second signer",
         [](const Bytes& f, const Bytes&) { return Flip(f, Find(f, EncodedSignature(SignerAt(f, 1))) + 10); },
         {{"Test Signer", 0, 0}, {"Test PIN Signer", kBad, 0}}},
        {"the signing time of the first signer",
         [](const Bytes& f, const Bytes&) { return Flip(f, SigningTimeDigit(f, 0)); },
         {{"Test Signer", kBad, 0}, {"Test PIN Signer", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes changed = c.change(original, content);
        // Each change flips one byte in place, so the file keeps its size; any other size means
        // the edit went wrong.
        ASSERT_EQ(changed.size(), original.size());
        const std::string path = dir_.File("changed.p7s");
        ASSERT_TRUE(WriteFile(path, changed));
        Results results;
        Kestrum::Result error;
        // A bad signature is a verdict, not a failure of the verification.
        EXPECT_TRUE(Kestrum::VerifyAttachSignFile(W(path), nullptr, results, nullptr, &error));
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(Describe(Verdicts(results)), Describe(c.expected));
    }
}

// ---- certificates ----

struct CertificateCase {
    // Name of the PKI certificate used to sign.
    const char* signer;
    // Subject expected in the verdict.
    const char* subject;
    // Certificate check code expected in the verdict; the expired and not-yet-valid signers share
    // one code.
    int code;
    DWORD errorBits;  // bits expected in the check's error
};

TEST_F(VerifyFile, SignerCertificateProblemsGiveTheirCodes) {
    const std::vector<CertificateCase> cases = {
        {"expired", "Test Expired", 7, 0},
        {"notyet", "Test Not Yet Valid", 7, 0},
        {"revoked", "Test Revoked", 8, CERT_TRUST_IS_REVOKED},
        {"wrongusage", "Test Wrong Usage", 5, 0},
    };
    const std::string data = Data("data.bin", 2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signer);
        const std::string signature = Sign("sig.p7s", {c.signer}, data, "-nodetach");
        Results results;
        // Verified with no extra store and no error record; the call must succeed because
        // certificate problems are verdicts, not failures.
        ASSERT_TRUE(Kestrum::VerifyAttachSignFile(W(signature), nullptr, results, nullptr, nullptr));
        ASSERT_EQ(results.size(), 1u);
        // The signature itself is sound; only the certificate is judged.
        EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{c.subject, 0, c.code}}));
        // Only the listed bits must be set, so others may be set too; with 0 the check always
        // holds.
        EXPECT_EQ(results.front().certificateCheck.lastError & c.errorBits, c.errorBits);
    }
}

TEST_F(VerifyFile, SignerCertificateIsTakenFromTheExtraStoreWhenTheSignatureLacksIt) {
    const std::string data = Data("data.bin", 2000);
    // -nocerts leaves the signer's certificate out of the signature.
    const std::string signature = Sign("sig.p7s", {"signer"}, data, "-nodetach -nocerts");

    Results without;
    ASSERT_TRUE(Kestrum::VerifyAttachSignFile(W(signature), nullptr, without, nullptr, nullptr));
    // Without it the signer has subject "-", TRUST_E_NO_SIGNER_CERT and chkNotChecked, yet the
    // call succeeds.
    EXPECT_EQ(Describe(Verdicts(without)),
              Describe(std::vector<Verdict>{{"-", TRUST_E_NO_SIGNER_CERT, Kestrum::CheckCertificate::chkNotChecked}}));

    // The store holds another certificate first, so the signer's certificate must be found by
    // matching rather than taken as the first in the store.
    const MemoryStore store(pki(), {"rsa-signer", "signer"});
    Results with;
    ASSERT_TRUE(Kestrum::VerifyAttachSignFile(W(signature), store.Handle(), with, nullptr, nullptr));
    EXPECT_EQ(Describe(Verdicts(with)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}}));
}

// ---- failures of the verification itself ----

struct ErrorCase {
    const char* name;
    // Selects VerifyDetachSignFile, given data and signature, or VerifyAttachSignFile, given the
    // signature only.
    bool detached;
    std::string data;
    std::string signature;
    // The record code expected.
    int code;
    // The thread's last error expected after the call.
    DWORD lastError;
    std::string parameter;  // empty: none expected
};

TEST_F(VerifyFile, VerificationThatCannotBeCarriedOutFailsWithItsCode) {
    const std::string data = Data("data.bin", 1000);
    const std::string attached = Sign("att.p7s", {"signer"}, data, "-nodetach");
    const std::string detached = Sign("det.p7s", {"signer"}, data, "");
    const std::string missing = dir_.File("missing.bin");
    const std::string plain = Data("plain.txt", 300);
    // Base64 whose start decodes to DER and whose tail does not decode.
    const std::string brokenBase64 = dir_.File("broken.b64");
    ASSERT_TRUE(PeerBase64(pki(), attached, brokenBase64));
    Bytes text = ReadFile(brokenBase64);
    // Dropping the last 8 characters and adding four '!' keeps a readable start and a tail outside
    // the Base64 alphabet.
    text.resize(text.size() - 8);
    text.insert(text.end(), {'!', '!', '!', '!'});
    ASSERT_TRUE(WriteFile(brokenBase64, text));
    // Base64 that decodes whole to a signature cut short.
    const std::string cutDer = dir_.File("cut.p7s");
    Bytes der = ReadFile(attached);
    // Half the DER is no complete signature, yet its Base64 copy decodes whole, so its failure
    // must come from reading the CMS, giving the same code 3 as a plain file.
    der.resize(der.size() / 2);
    ASSERT_TRUE(WriteFile(cutDer, der));
    const std::string cutBase64 = dir_.File("cut.b64");
    ASSERT_TRUE(PeerBase64(pki(), cutDer, cutBase64));

    // An empty path is refused first with code 1 and no parameter. When both files of a detached
    // pair are missing the data file is named, so it is opened first. Content that is itself a
    // signature gives code 15 with NTE_BAD_DATA. A signature file that is no CMS gives code 3 in
    // both modes, but with ERROR_BAD_ARGUMENTS when attached and CRYPT_E_FILE_ERROR when detached.
    const std::vector<ErrorCase> cases = {
        {"empty path", false, "", "", 1, ERROR_BAD_ARGUMENTS, ""},
        {"missing signature", false, "", missing, 2, ERROR_FILE_NOT_FOUND, missing},
        {"no CMS file", false, "", plain, 3, ERROR_BAD_ARGUMENTS, plain},
        {"Base64 that does not decode", false, "", brokenBase64, 31, ERROR_BAD_ARGUMENTS, brokenBase64},
        {"Base64 of a signature cut short", false, "", cutBase64, 3, ERROR_BAD_ARGUMENTS, cutBase64},
        {"empty data path", true, "", detached, 1, ERROR_BAD_ARGUMENTS, ""},
        {"empty signature path", true, data, "", 1, ERROR_BAD_ARGUMENTS, ""},
        {"both files missing: the data file is named", true, missing, dir_.File("other.p7s"), 2,
         ERROR_FILE_NOT_FOUND, missing},
        {"missing detached signature", true, data, missing, 2, ERROR_FILE_NOT_FOUND, missing},
        {"data that is an attached signature", true, attached, detached, 15, NTE_BAD_DATA, attached},
        {"data that is a detached signature", true, detached, detached, 15, NTE_BAD_DATA, detached},
        {"detached signature that is no CMS file", true, data, plain, 3, CRYPT_E_FILE_ERROR, plain},
        {"detached signature in Base64 cut short", true, data, cutBase64, 3, CRYPT_E_FILE_ERROR, cutBase64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Results results;
        Kestrum::Result error;
        // Cleared so the last error checked below is the one this call leaves.
        SetLastError(0);
        const bool ok = c.detached ? Kestrum::VerifyDetachSignFile(W(c.data), W(c.signature), nullptr,
                                                                     results, nullptr, &error)
                                     : Kestrum::VerifyAttachSignFile(W(c.signature), nullptr, results, nullptr,
                                                                     &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(error.code, c.code);
        // Cases with an empty parameter, the empty paths, leave params unchecked.
        if (!c.parameter.empty()) {
            EXPECT_EQ(error.params, std::vector<std::string>{c.parameter});
        }
        // A failure leaves the list as it was, empty here.
        EXPECT_TRUE(results.empty());
    }
}

// A pipe without a writer, a device or a folder, given where a file is read, fails that
// verification with a record naming it: no exception leaves the library and nothing waits.
TEST_F(VerifyFile, FileThatIsNoRegularFileFailsTheVerificationNamingIt) {
    const std::string data = Data("data.bin", 1000);
    const std::string detached = Sign("det.p7s", {"signer"}, data, "");
    const std::string fifo = dir_.File("fifo");
    const std::string folder = dir_.File("folder");
    // With no writer, opening the FIFO for reading in blocking mode waits under POSIX rules, so a
    // library that opened it plainly would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Captureless lambdas convert to this pointer type; each entry puts the odd path in another
    // role: attached signature, detached signature, or data of a detached signature.
    typedef bool (*Entry)(const std::string& odd, const std::string& data, const std::string& detached,
                          Results& results, Kestrum::Result* error);
    const struct {
        const char* name;
        Entry run;
    } entries[] = {
        {"attached signature",
         [](const std::string& odd, const std::string&, const std::string&, Results& results, Kestrum::Result* error) {
             return Kestrum::VerifyAttachSignFile(W(odd), nullptr, results, nullptr, error);
         }},
        {"detached signature",
         [](const std::string& odd, const std::string& data, const std::string&, Results& results,
            Kestrum::Result* error) {
             return Kestrum::VerifyDetachSignFile(W(data), W(odd), nullptr, results, nullptr, error);
         }},
        {"data of a detached signature",
         [](const std::string& odd, const std::string&, const std::string& detached, Results& results,
            Kestrum::Result* error) {
             return Kestrum::VerifyDetachSignFile(W(odd), W(detached), nullptr, results, nullptr, error);
         }},
    };
    // A FIFO, a character device and a folder, none of them a regular file.
    for (const std::string& odd : {fifo, std::string("/dev/null"), folder}) {
        // None of them is taken for an attached signature.
        EXPECT_FALSE(Kestrum::CheckFileAttachSign(W(odd))) << odd;
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(entry.name) + ": " + odd);
            Results results;
            Kestrum::Result error;
            bool ok = true;
            // Catching here lets the other paths and roles still run after an exception; the case
            // is marked failed and its remaining expectations skipped.
            try {
                ok = entry.run(odd, data, detached, results, &error);
            } catch (...) {
                ADD_FAILURE() << "an exception left the library";
                continue;
            }
            EXPECT_FALSE(ok);
            // Every role fails the same way: errArgReadFileFailed, ERROR_OPEN_FAILED in both the
            // record and the thread's last error, and the odd path as the only parameter.
            EXPECT_EQ(error.code, Kestrum::errArgReadFileFailed);
            EXPECT_EQ(error.lastError, static_cast<DWORD>(ERROR_OPEN_FAILED));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPEN_FAILED));
            EXPECT_EQ(error.params, std::vector<std::string>{odd});
            EXPECT_TRUE(results.empty());
        }
    }
}

// ---- Base64, lists, kinds ----

TEST_F(VerifyFile, Base64CopyIsRemovedAndResultsAreAppended) {
    const std::string data = Data("data.bin", 5000);
    const std::string der = Sign("sig.p7s", {"signer", "rsa-signer"}, data, "-nodetach");
    const std::string base64 = dir_.File("sig.b64");
    ASSERT_TRUE(PeerBase64(pki(), der, base64));

    // The decoded copy lives in the temporary folder, which is ours for this test.
    const std::string temp = dir_.File("tmp");
    // The folder is made empty so the count below sees only what the two verifications leave
    // behind.
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    const char* previous = getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    // Both verifications run before TMPDIR is restored and before any assertion, so no early
    // return can leave the environment changed for later tests.
    setenv("TMPDIR", temp.c_str(), 1);
    Results results;
    const bool first = Kestrum::VerifyAttachSignFile(W(base64), nullptr, results, nullptr, nullptr);
    const bool second = Kestrum::VerifyAttachSignFile(W(base64), nullptr, results, nullptr, nullptr);
    // An earlier value is put back as it was; an unset one is unset again.
    if (previous != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Two signers and two calls give 4: the second call appends to the list rather than replacing
    // it.
    EXPECT_EQ(results.size(), 4u);

    DIR* folder = opendir(temp.c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    // Counts entries other than . and ..; none may remain after both calls.
    while (dirent* entry = readdir(folder))
        entries += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
    closedir(folder);
    EXPECT_EQ(entries, 0);
}

TEST_F(VerifyFile, SignatureFilesAreToldByTheirContent) {
    const std::string data = Data("data.bin", 700);
    const std::string attached = Sign("att.p7s", {"signer"}, data, "-nodetach");
    const std::string detached = Sign("det.p7s", {"signer"}, data, "");
    const std::string base64 = dir_.File("det.b64");
    ASSERT_TRUE(PeerBase64(pki(), detached, base64));
    const std::string encrypted = dir_.File("enc.p7m");
    // A CMS file of another kind, encrypted for recipient, which must not pass as a signature.
    ASSERT_TRUE(pki().Openssl("cms -encrypt -binary -gost89 -in " + Quote(data) + " -outform DER -out " +
                              Quote(encrypted) + " " + Quote(pki().CertPath("recipient"))));
    // Base64 is recognised as well as DER, detached as well as attached; an encrypted CMS file,
    // plain data and a missing path are not signatures.
    const struct {
        std::string path;
        bool signature;
    } cases[] = {{attached, true}, {detached, true}, {base64, true}, {encrypted, false}, {data, false},
                 {dir_.File("missing"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(Kestrum::CheckFileAttachSign(W(c.path)), c.signature) << c.path;
}

// ---- progress and large contents ----

std::vector<unsigned> g_progress;
// The callback gets no context from the test, so the percentages go to the global g_progress; each
// call must be for hashing.
bool Record(unsigned percent, Kestrum::CryptoOperationCode operation, void*) {
    EXPECT_EQ(operation, Kestrum::OperationHashing);
    g_progress.push_back(percent);
    return false;  // ignored: hashing goes on
}

TEST_F(VerifyFile, ProgressIsReportedWhileTheContentIsHashed) {
    // Two full 65536-byte blocks and one byte, 131073 bytes in all: 49 after the first block
    // matches 65536 of 131073 truncated (49.99), 99 after the second (131072 of 131073), and 100
    // after the last byte.
    const std::string data = Data("data.bin", 65536 * 2 + 1);
    const std::string signature = Sign("det.p7s", {"signer"}, data, "");
    // Cleared since g_progress outlives each test.
    g_progress.clear();
    Results results;
    ASSERT_TRUE(Kestrum::VerifyDetachSignFile(W(data), W(signature), nullptr, results, Record, nullptr));
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test Signer", 0, 0}}));
    EXPECT_EQ(g_progress, (std::vector<unsigned>{49, 99, 100}));
}

// Stops the hashing at the first progress report, whose percentage tells how long the range
// handed to the hashing is.
struct FirstReport {
    // Percentage carried by the first report.
    unsigned percent;
};
// Throws instead of returning, so the hashing stops before reading more of a large file.
bool StopAtFirstReport(unsigned percent, Kestrum::CryptoOperationCode, void*) { throw FirstReport{percent}; }

// Runs verify and returns the percentage carried by the exception; 1000, outside 0 to 100, means
// no report came or the exception did not reach here.
unsigned FirstPercent(const std::function<void()>& verify) {
    try {
        verify();
    } catch (const FirstReport& report) {
        return report.percent;
    }
    return 1000;  // never reported
}

// 4294967297 bytes: one more than 32 bits can count, so a length cut to 32 bits becomes 1.
const unsigned long long kBeyond4GiB = (1ULL << 32) + 1;

// DER length octets.
Bytes Length(unsigned long long length) {
    // Lengths below 0x80 take one byte; longer ones are a count byte with 0x80 set, then the
    // length big-endian: 300 gives 01 2C behind 82, and kBeyond4GiB gives 01 00 00 00 01 behind
    // 85.
    if (length < 0x80)
        return Bytes{static_cast<unsigned char>(length)};
    Bytes octets;
    for (; length != 0; length >>= 8)
        octets.insert(octets.begin(), static_cast<unsigned char>(length));
    octets.insert(octets.begin(), static_cast<unsigned char>(0x80 | octets.size()));
    return octets;
}

// Tag, length octets and content, in that order.
Bytes Element(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    const Bytes length = Length(content.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An attached signature file whose content is contentLength zero bytes (a hole in a sparse
// file), made of the digest algorithms, certificates and signer infos of a detached signature.
bool WriteLargeAttached(const std::string& path, const Bytes& detached, unsigned long long contentLength) {
    tarnic::SignData signedData;
    // A detached signature that does not read gives false before any file is opened.
    if (!ReadSignedData(detached, signedData))
        return false;
    Bytes algorithms;
    for (const auto& a : signedData.digestAlgorithms) {
        int error = 0;
        // Digest algorithms are encoded again through WriteData; its error code is not looked at.
        const IdentObj der = a.WriteData(&error);
        algorithms.insert(algorithms.end(), der.pbData, der.pbData + der.cbData);
    }
    Bytes certificates;
    // Certificates and signer infos are copied as their stored encodings.
    for (const auto& c : signedData.certificates)
        certificates.insert(certificates.end(), c.pbData, c.pbData + c.cbData);
    Bytes signers;
    for (const auto& s : signedData.signerInfos)
        signers.insert(signers.end(), s.pbData, s.pbData + s.cbData);
    const Bytes oidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes oidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    // Sizes are built from the content outward, each header's length covering all inside it, and
    // kept in 64 bits so lengths past 4 GiB keep their value.
    const Bytes octetHeader = Concat({{0x04}, Length(contentLength)});
    const unsigned long long octetSize = octetHeader.size() + contentLength;
    const Bytes wrapHeader = Concat({{0xA0}, Length(octetSize)});
    const unsigned long long encapSize = oidData.size() + wrapHeader.size() + octetSize;
    const Bytes encapHeader = Concat({{0x30}, Length(encapSize)});
    // The three fixed bytes and the digest algorithm set precede the content; certificates and
    // signer infos follow it in the tail.
    const Bytes head = Concat({{0x02, 0x01, 0x01}, Element(0x31, algorithms)});
    const Bytes tail = Concat({Element(0xA0, certificates), Element(0x31, signers)});
    const unsigned long long signedSize = head.size() + encapHeader.size() + encapSize + tail.size();
    const Bytes signedHeader = Concat({{0x30}, Length(signedSize)});
    const Bytes explicitHeader = Concat({{0xA0}, Length(signedHeader.size() + signedSize)});
    const unsigned long long infoSize = oidSignedData.size() + explicitHeader.size() + signedHeader.size() + signedSize;
    // The prefix ends with the content's own header, so the content's zero bytes start right after
    // it.
    const Bytes prefix = Concat({{0x30}, Length(infoSize), oidSignedData, explicitHeader, signedHeader, head,
                                 encapHeader, oidData, wrapHeader, octetHeader});

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // The tail is written at the prefix size plus contentLength; the range between is never
    // written and reads back as zeros. Both writes must be complete.
    const bool ok = ::pwrite(fd, prefix.data(), prefix.size(), 0) == static_cast<ssize_t>(prefix.size()) &&
                    ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(prefix.size() + contentLength)) ==
                        static_cast<ssize_t>(tail.size());
    // The file is closed even after a failed write; the result is true only when both writes and
    // the close succeed.
    return ::close(fd) == 0 && ok;
}

TEST_F(VerifyFile, ContentsBeyond4GiBAreHandedToTheHashingWhole) {
    // With 64-bit lengths the first 65536-byte block is 0 % of the range; a length cut to 32
    // bits would leave one byte, reported as 100 % at once.
    const std::string small = Data("small.bin", 100);
    // The signature of a small file is enough: only the first progress report for the large
    // content is looked at, never a verdict.
    const Bytes detached = ReadFile(Sign("det.p7s", {"signer"}, small, ""));

    const std::string data = dir_.File("large.bin");
    const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to kBeyond4GiB zero bytes without writing them.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBeyond4GiB)), 0);
    ::close(fd);
    Results results;
    // The first report after one 65536-byte block must be 0, since 65536 of 4294967297 is below
    // one percent.
    EXPECT_EQ(FirstPercent([&] {
                  Kestrum::VerifyDetachSignFile(W(data), W(dir_.File("det.p7s")), nullptr, results,
                                                StopAtFirstReport, nullptr);
              }),
              0u);

    const std::string attached = dir_.File("large.p7s");
    // The attached file holds the small file's signer infos around the large zero content.
    ASSERT_TRUE(WriteLargeAttached(attached, detached, kBeyond4GiB));
    // The hand-built file must pass as an attached signature before its content is hashed.
    EXPECT_TRUE(Kestrum::CheckFileAttachSign(W(attached)));
    EXPECT_EQ(FirstPercent([&] {
                  Kestrum::VerifyAttachSignFile(W(attached), nullptr, results, StopAtFirstReport, nullptr);
              }),
              0u);
    // Both verifications stopped at their first report, so neither appended a result.
    EXPECT_TRUE(results.empty());
}

// Hashes more than 4 GiB twice (the peer's signing and our verification): run with
// KESTRUM_LARGE_FILE_TESTS=1.
TEST_F(VerifyFile, DetachedSignatureOfMoreThan4GiBVerifies) {
    // Any value of the variable runs the test; only its absence skips it.
    if (getenv("KESTRUM_LARGE_FILE_TESTS") == nullptr)
        GTEST_SKIP() << "set KESTRUM_LARGE_FILE_TESTS=1 to hash more than 4 GiB";
    const std::string data = dir_.File("large.bin");
    const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const Bytes tail = {'e', 'n', 'd'};
    // Three bytes written past kBeyond4GiB leave a hole of zeros before them, so the file is
    // kBeyond4GiB plus 3 bytes long without the zeros being written.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kBeyond4GiB)), 3);
    ::close(fd);
    const std::string signature = Sign("det.p7s", {"rsa-signer"}, data, "");
    Results results;
    ASSERT_TRUE(Kestrum::VerifyDetachSignFile(W(data), W(signature), nullptr, results, nullptr, nullptr));
    EXPECT_EQ(Describe(Verdicts(results)), Describe(std::vector<Verdict>{{"Test RSA Signer", 0, 0}}));
}

}  // namespace
