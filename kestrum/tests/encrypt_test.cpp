// Encryption of files and memory: argument checks, the codes and records of each failure,
// what stays on disk, the final call of the cipher, 64-bit ranges, the export of content keys
// and the envelope in memory.
#include "encryption_testkit.h"

#include <kestrum/encryption.h>
#include <kestrum/provhelpers.h>

#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>
#include <win32/errors.h>
#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace enctest;

// The value that result.lastError and GetLastError are compared against whenever a provider lacks
// the cipher or the recipient's key algorithm; it is used as it stands.
const DWORD kAlgorithmNotSupported = 13873;

// A folder of its own for the files of one test, which is also the temporary folder of the
// library while the test runs: whatever the library leaves behind shows there.
class EncryptTest : public ::testing::Test {
protected:
    // Each test starts only once the kit is ready and both folders exist, and the library's
    // temporary files are sent to temp_ through TMPDIR, so ExpectNoStrayFiles can see any the
    // library leaves. The input is 10000 bytes, more than two 4096-byte blocks.
    void SetUp() override {
        ASSERT_TRUE(Kit().Ready()) << Kit().Problem();
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_FALSE(temp_.Path().empty());
        // The earlier TMPDIR is kept, or the fact that there was none, so TearDown can put the
        // environment back for the tests that follow.
        const char* previous = getenv("TMPDIR");
        hadTmp_ = previous != nullptr;
        if (hadTmp_)
            previousTmp_ = previous;
        setenv("TMPDIR", temp_.Path().c_str(), 1);
        plain_ = dir_.File("plain.txt");
        output_ = dir_.File("plain.txt.enc");
        data_ = Pattern(10000, 1);
        ASSERT_TRUE(kestrumtest::WriteFile(plain_, data_));
    }
    // Undoes SetUp's TMPDIR change: the saved value is restored, or the variable is removed if it
    // was unset before.
    void TearDown() override {
        if (hadTmp_)
            setenv("TMPDIR", previousTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Nothing but the test's own files in its folder, and nothing in the temporary folder.
    void ExpectNoStrayFiles(const std::set<std::string>& own) {
        // Listing gives a set of names, so the comparison ignores order but catches any extra
        // file, such as a leftover temporary or a partial output.
        EXPECT_EQ(Listing(dir_.Path()), own);
        EXPECT_TRUE(Listing(temp_.Path()).empty());
    }

    // Our envelope decrypted by the peer for one recipient.
    Bytes PeerPlain(const std::string& envelope, const std::string& recipient, bool base64 = false) {
        // The peer writes to peer.out, which is read and then removed so it never shows in a later
        // listing.
        const std::string out = dir_.File("peer.out");
        EXPECT_TRUE(PeerDecrypt(envelope, base64, recipient, out));
        Bytes plain = kestrumtest::ReadFile(out);
        ::unlink(out.c_str());
        ::unlink((envelope + ".der").c_str());
        return plain;
    }

    // Two separate folders: dir_ holds the test's inputs and outputs, and temp_ becomes TMPDIR and
    // must end empty.
    kestrumtest::TempDir dir_{"kestrum-enc"};
    kestrumtest::TempDir temp_{"kestrum-tmp"};
    std::string plain_;
    std::string output_;
    Bytes data_;
    bool hadTmp_ = false;
    std::string previousTmp_;
};

// One argument-check case: the bools choose an empty input path, an empty output path or a null
// provider. The recipients and output strings choose what the loop builds, and records lists the
// error-level messages expected, in order.
struct ArgumentCase {
    const char* name;
    bool emptyInput;
    bool emptyOutput;
    const char* algOid;
    const char* recipients;  // "none", "empty certificates" or "recipient"
    bool noProvider;
    const char* output;      // "same", "link", "dot" or "other"
    std::vector<std::string> records;
};

TEST_F(EncryptTest, BadArgumentsGiveCodeOneAndOneRecordPerCheck) {
    // A hard link to the input lets the "link" case name the same file under a different name; it
    // stays in the folder and is listed as the test's own file at the end.
    ASSERT_EQ(::link(plain_.c_str(), dir_.File("hardlink").c_str()), 0);
    const std::vector<ArgumentCase> cases = {
        {"empty input", true, false, kGost89, "recipient", false, "other", {"Empty input file path"}},
        {"empty output", false, true, kGost89, "recipient", false, "other", {"Empty output file path"}},
        {"null algorithm", false, false, nullptr, "recipient", false, "other", {"Encrypt algorithm is empty"}},
        {"empty algorithm", false, false, "", "recipient", false, "other", {"Encrypt algorithm is empty"}},
        {"no certificate", false, false, kGost89, "none", false, "other", {"Certificate list is empty"}},
        {"certificates without context", false, false, kGost89, "empty certificates", false, "other",
         {"None of the recipient certificates holds a certificate context"}},
        {"no provider", false, false, kGost89, "recipient", true, "other", {"Crypto provider handle is null"}},
        {"output is the input", false, false, kGost89, "recipient", false, "same",
         {"Input file name is equivalent to the output file name"}},
        {"output is a hard link of the input", false, false, kGost89, "recipient", false, "link",
         {"Input file name is equivalent to the output file name"}},
        {"output is the input by another path", false, false, kGost89, "recipient", false, "dot",
         {"Input file name is equivalent to the output file name"}},
        {"several at once", true, false, kGost89, "none", true, "other",
         {"Empty input file path", "Certificate list is empty", "Crypto provider handle is null"}},
    };
    Provider gost(GostType());
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<Kestrum::Certificate> recipients;
        // "none" leaves the list empty, while "empty certificates" gives two certificates with no
        // context, which must be reported separately from an empty list.
        if (std::string(c.recipients) == "recipient")
            recipients = Certs({"recipient"});
        else if (std::string(c.recipients) == "empty certificates")
            recipients = {Kestrum::Certificate(), Kestrum::Certificate()};
        // "dot" reaches the input through "/./", so the check must compare the files themselves
        // and not only the path strings.
        std::string output = output_;
        if (std::string(c.output) == "same")
            output = plain_;
        else if (std::string(c.output) == "link")
            output = dir_.File("hardlink");
        else if (std::string(c.output) == "dot")
            output = dir_.Path() + "/./plain.txt";
        // A zero handle stands for a missing provider.
        HCRYPTPROV none = 0;
        RecordSink sink;
        Kestrum::Result result;
        // Clearing the thread's error first shows that the ERROR_BAD_ARGUMENTS seen afterwards was
        // set by this call.
        SetLastError(0);
        EXPECT_FALSE(Kestrum::FileEncrypt(c.emptyInput ? std::wstring() : W(plain_),
                                          c.emptyOutput ? std::wstring() : W(output), recipients,
                                          c.noProvider ? none : gost.Get(), Oid(c.algOid), false, nullptr, &result));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
        EXPECT_EQ(result.code, Kestrum::errBadArguments);
        // For argument failures the thread error is set while result.lastError stays 0 and no
        // params are given.
        EXPECT_EQ(result.lastError, 0u);
        EXPECT_TRUE(result.params.empty());
        // One record per failed check, in the order the checks run: "several at once" expects
        // three messages, so the checks do not stop at the first failure.
        EXPECT_EQ(sink.Messages(Kestrum::logging::LevelError), c.records);
        // Whatever the failure, the input file keeps its bytes.
        EXPECT_EQ(kestrumtest::ReadFile(plain_), data_);
    }
    ExpectNoStrayFiles({"plain.txt", "hardlink"});
}

TEST_F(EncryptTest, EachFailureHasItsCodeAndLeavesTheOutputAsItWas) {
    // The output already holds "old", so each failing case can prove it did not truncate or
    // replace it.
    const Bytes previous = {'o', 'l', 'd'};
    ASSERT_TRUE(kestrumtest::WriteFile(output_, previous));
    Provider gost(GostType());
    struct Case {
        const char* name;
        const char* input;
        const char* algOid;
        HCRYPTPROV provider;
        const char* recipient;
        int code;
        DWORD error;
        std::vector<std::string> params;
    };
    const std::string missing = dir_.File("missing.txt");
    const std::vector<Case> cases = {
        {"missing input", missing.c_str(), kGost89, gost.Get(), "recipient", Kestrum::errArgFileNotFound, 0,
         {missing}},
        {"unknown algorithm", plain_.c_str(), "1.2.3.4.5", gost.Get(), "recipient", Kestrum::errFindOIDInfoForAlg,
         static_cast<DWORD>(CRYPT_E_NOT_FOUND), {"1.2.3.4.5"}},
        {"provider lacks the cipher", plain_.c_str(), kAes256, gost.Get(), "recipient",
         Kestrum::errCSPNotSupportEncAlg, kAlgorithmNotSupported, {"Orvix CSP", std::to_string(CALG_AES_256)}},
        {"provider lacks the recipient's key algorithm", plain_.c_str(), kGost89, gost.Get(), "rsa-recipient",
         Kestrum::errFormingEncServiceInfo, kAlgorithmNotSupported, {}},
    };
    // Every case must fail with its own code, lastError and params, and leave "old" in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HCRYPTPROV provider = c.provider;
        Kestrum::Result result;
        EXPECT_FALSE(Kestrum::FileEncrypt(W(c.input), W(output_), Certs({c.recipient}), provider, Oid(c.algOid),
                                          false, nullptr, &result));
        EXPECT_EQ(result.code, c.code);
        // The missing-input case has error 0, and then result.lastError is not compared.
        if (c.error != 0) {
            EXPECT_EQ(result.lastError, c.error);
        }
        // The missing-input failure is the only one not required to leave a non-zero thread error.
        if (c.code != Kestrum::errArgFileNotFound) {
            EXPECT_NE(GetLastError(), 0u);
        }
        EXPECT_EQ(result.params, c.params);
        EXPECT_EQ(kestrumtest::ReadFile(output_), previous);
    }
    ExpectNoStrayFiles({"plain.txt", "plain.txt.enc"});
}

// An output that cannot be made raises the base library's file error to the caller, as
// opening it would; the temporary ciphertext goes all the same.
TEST_F(EncryptTest, UncreatableOutputRaisesAndLeavesNothing) {
    // The folder named in the output path does not exist, so the output cannot be created.
    Provider gost(GostType());
    const std::string output = dir_.File("no-such-folder/plain.txt.enc");
    EXPECT_THROW(Kestrum::FileEncrypt(W(plain_), W(output), Certs({"recipient"}), gost.Get(), Oid(kGost89), false,
                                      nullptr, nullptr),
                 XZURFile);
    // Only the input remains: neither a partial output nor a temporary file is left behind.
    ExpectNoStrayFiles({"plain.txt"});
}

// Certificates without a context add no recipient; the others still get theirs.
TEST_F(EncryptTest, CertificatesWithoutContextArePassedOver) {
    Provider gost(GostType());
    // Two empty certificates sit among two real ones, and only the real ones may appear as
    // recipients.
    std::list<Kestrum::Certificate> recipients = {Kestrum::Certificate(), Cert("recipient"), Kestrum::Certificate(),
                                                  Cert("recipient2")};
    Kestrum::Result result;
    ASSERT_TRUE(Kestrum::FileEncrypt(W(plain_), W(output_), recipients, gost.Get(), Oid(kGost89), false, nullptr,
                                     &result));
    EXPECT_EQ(result.code, 0);

    // The output is read back as DER EnvelopedData to count and check its recipient infos.
    tarnic::EnvelopedData envelope;
    CZURFile file(output_.c_str(), "rb", true);
    int status = 0;
    envelope.ReadObject(file, &status);
    ASSERT_EQ(status, 0);
    // Two infos, from four certificates, because the context-less ones add nothing.
    ASSERT_EQ(envelope.recipientInfos.size(), 2u);
    const Kestrum::Certificate second = Cert("recipient2");
    const tarnic::TransRecipientInfo& last = envelope.recipientInfos.back();
    // The last info carries recipient2's serial number and issuer, so the real certificates keep
    // their order.
    EXPECT_EQ(Bytes(last.serialNumber.pbData, last.serialNumber.pbData + last.serialNumber.cbData),
              second.GetSerial());
    EXPECT_EQ(Bytes(last.issuer.pbData, last.issuer.pbData + last.issuer.cbData), second.GetIssuer());
    EXPECT_EQ(PeerPlain(output_, "recipient2"), data_);
    ExpectNoStrayFiles({"plain.txt", "plain.txt.enc"});
}

// With Base64 the output is one line of the alphabet that decodes to an envelope.
TEST_F(EncryptTest, Base64OutputIsOneLine) {
    Provider gost(GostType());
    ASSERT_TRUE(Kestrum::FileEncrypt(W(plain_), W(output_), Certs({"recipient"}), gost.Get(), Oid(kGost89), true,
                                     nullptr, nullptr));
    const std::string text = kestrumtest::ReadText(output_);
    // Only Base64 alphabet characters, padding included, appear in the text; a newline would fail
    // this check, which is what makes the output one line.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Base64 with padding always has a length that is a multiple of 4.
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(PeerPlain(output_, "recipient", true), data_);
}

// The number of files in the temporary folder when the output is about to take the target's
// place.
std::string g_watchedFolder;
// Set by the commit hook to the number of entries in g_watchedFolder when the replacing file
// commits.
size_t g_seenAtCommit = 0;

// The hook ignores its path argument and only counts the temporary folder.
void CountWatchedFolder(const char*) {
    g_seenAtCommit = Listing(g_watchedFolder).size();
}

// DER is written in one pass straight into the output: there is no temporary copy of the
// ciphertext. Base64 is encoded from a DER file made in the temporary folder first.
TEST_F(EncryptTest, DerIsWrittenWithoutATemporaryCopy) {
    Provider gost(GostType());
    g_watchedFolder = temp_.Path();
    // The hook is process-wide, so it is installed only for this test and cleared again below.
    CZURReplacingFile::SetCommitHook(CountWatchedFolder);
    std::vector<size_t> seen;
    for (bool base64 : {false, true}) {
        // 99 is a value no real count reaches here, so a commit that never calls the hook shows up
        // as a mismatch.
        g_seenAtCommit = 99;
        EXPECT_TRUE(Kestrum::FileEncrypt(W(plain_), W(output_), Certs({"recipient"}), gost.Get(), Oid(kGost89),
                                         base64, nullptr, nullptr));
        seen.push_back(g_seenAtCommit);
        EXPECT_EQ(PeerPlain(output_, "recipient", base64), data_);
    }
    CZURReplacingFile::SetCommitHook(nullptr);
    // DER sees 0 files in the temporary folder at commit time; Base64 sees 1, its DER
    // intermediate.
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
    ExpectNoStrayFiles({"plain.txt", "plain.txt.enc"});
}

// The last call to the cipher is the final one whatever the length: a block cipher pads a
// content of whole blocks of 4096 bytes, and an empty one, with a block of its own.
TEST_F(EncryptTest, EncryptFileOnlyAlwaysEndsWithTheFinalCall) {
    // Each case gives a cipher, a provider and a plaintext size, plus the ciphertext length
    // expected from EncryptFileOnly.
    struct Case {
        const char* algOid;
        DWORD providerType;
        size_t size;
        size_t expected;
    };
    // AES-128 pads to 16-byte blocks with at least one byte: 0 bytes give 16, 4095 give 4096, 4096
    // gain a full padding block and give 4112, and 8193 is 512 blocks plus 1, so it gives 8208.
    // The GOST cases expect the same length as the input.
    const std::vector<Case> cases = {
        {kAes128, RsaAesType(), 0, 16},      {kAes128, RsaAesType(), 1, 16},
        {kAes128, RsaAesType(), 4095, 4096}, {kAes128, RsaAesType(), 4096, 4112},
        {kAes128, RsaAesType(), 8192, 8208}, {kAes128, RsaAesType(), 8193, 8208},
        {kGost89, GostType(), 0, 0},         {kGost89, GostType(), 4096, 4096},
        {kGost89, GostType(), 8193, 8193},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algOid) + ", " + std::to_string(c.size) + " bytes");
        Provider provider(c.providerType);
        unsigned int algId = 0;
        // The key is built the way the envelope code would build it: the OID is mapped to an
        // ALG_ID, an exportable key is generated, then an IV is made and set on the key with the
        // algorithm's parameters.
        ASSERT_TRUE(Kestrum::OIDToAlgId(c.algOid, algId));
        Kestrum::CryptKeyWrapper key(0);
        ASSERT_TRUE(CryptGenKey(provider.Get(), algId, CRYPT_EXPORTABLE, &key.handle));
        IdentObj iv;
        ASSERT_TRUE(tarnic::GenerateNewInitVector(key.handle, provider.Get(), iv));
        ASSERT_TRUE(tarnic::EncryptKeySetParam(key.handle, provider.Get(), Oid(c.algOid), iv));

        const Bytes data = Pattern(c.size, 5);
        ASSERT_TRUE(kestrumtest::WriteFile(plain_, data));
        // The content is described as a file, with data holding the path and the range covering
        // the whole file.
        tarnic::ToSignStruct content;
        content.flags = tarnic::ToSignStruct::InFile;
        content.data = const_cast<char*>(plain_.c_str());
        content.start = 0;
        content.end = c.size;
        Kestrum::Result result;
        ASSERT_TRUE(Kestrum::EncryptFileOnly(W(plain_), W(output_), provider.Get(), key.handle, content, &result))
            << result.code;
        Bytes cipher = kestrumtest::ReadFile(output_);
        ASSERT_EQ(cipher.size(), c.expected);

        // The ciphertext decrypts in one final call with the same key, padding removed.
        DWORD length = static_cast<DWORD>(cipher.size());
        // An extra byte keeps the buffer from being empty, so data() points to storage even for
        // the zero-length GOST ciphertext; the length passed to CryptDecrypt stays the ciphertext
        // size.
        cipher.push_back(0);
        // Final set to TRUE strips the padding, and length comes back as the plaintext size.
        ASSERT_TRUE(CryptDecrypt(key.handle, 0, TRUE, 0, cipher.data(), &length));
        cipher.resize(length);
        EXPECT_EQ(cipher, data);
    }
    ExpectNoStrayFiles({"plain.txt", "plain.txt.enc"});
}

// Offsets past 4 GiB are taken whole: a range at the end of a sparse file of more than 4 GiB
// is encrypted from where it lies, not from where a 32-bit offset would point.
TEST_F(EncryptTest, EncryptFileOnlyTakesRangesBeyondFourGiB) {
    const std::string big = dir_.File("sparse.bin");
    // start is 2^32 + 12295, so a 32-bit offset would drop the high bit and land at 12295.
    const uint64_t start = (uint64_t(1) << 32) + 4096 * 3 + 7;
    const Bytes tail = Pattern(5000, 9);
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The bytes where a truncated offset would read, so that such a read cannot pass.
        const Bytes decoy = Pattern(tail.size(), 10);
        // The decoy is written at start & 0xFFFFFFFF, which is 12295. Reading there gives
        // different bytes, so the later comparison fails if the offset was truncated.
        ASSERT_EQ(::pwrite(fd, decoy.data(), decoy.size(), static_cast<off_t>(start & 0xFFFFFFFFu)),
                  static_cast<ssize_t>(decoy.size()));
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(start)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    Provider gost(GostType());
    Kestrum::CryptKeyWrapper key(0);
    ASSERT_TRUE(CryptGenKey(gost.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &key.handle));
    tarnic::ToSignStruct content;
    content.flags = tarnic::ToSignStruct::InFile;
    content.data = const_cast<char*>(big.c_str());
    // The range is the 5000 bytes of tail, placed beyond 4 GiB in a file that is sparse before
    // them.
    content.start = start;
    content.end = start + tail.size();
    ASSERT_TRUE(Kestrum::EncryptFileOnly(W(big), W(output_), gost.Get(), key.handle, content, nullptr));
    Bytes cipher = kestrumtest::ReadFile(output_);
    // GOST leaves the length unchanged, so the ciphertext is exactly the 5000 bytes of the range.
    ASSERT_EQ(cipher.size(), tail.size());
    DWORD length = static_cast<DWORD>(cipher.size());
    ASSERT_TRUE(CryptDecrypt(key.handle, 0, TRUE, 0, cipher.data(), &length));
    EXPECT_EQ(cipher, tail);
}

// A whole file of more than 4 GiB goes through encryption and decryption with every byte in
// place. It writes some 12 GiB of temporary data, so it runs only when
// KESTRUM_LARGE_FILE_TESTS is set.
TEST_F(EncryptTest, FileOfMoreThanFourGiBRoundTrips) {
    // The test is skipped unless the variable is set, whatever its value.
    if (getenv("KESTRUM_LARGE_FILE_TESTS") == nullptr)
        GTEST_SKIP() << "set KESTRUM_LARGE_FILE_TESTS to run";
    const std::string big = dir_.File("big.bin");
    // The size is 2^32 + 4097, so both the size and the later offsets need 64 bits.
    const uint64_t size = (uint64_t(1) << 32) + 4097;
    // Marks at the start, across the 4 GiB line and at the very end of a sparse file.
    const std::vector<std::pair<uint64_t, Bytes>> marks = {
        {0, Pattern(5000, 1)}, {(uint64_t(1) << 32) - 1000, Pattern(2000, 2)}, {size - 3000, Pattern(3000, 3)}};
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (const auto& mark : marks)
            ASSERT_EQ(::pwrite(fd, mark.second.data(), mark.second.size(), static_cast<off_t>(mark.first)),
                      static_cast<ssize_t>(mark.second.size()));
        ::close(fd);
    }
    Provider rsa(RsaAesType());
    const std::string envelope = dir_.File("big.p7m");
    const std::string plain = dir_.File("big.out");
    Kestrum::Result result;
    ASSERT_TRUE(Kestrum::FileEncrypt(W(big), W(envelope), Certs({"rsa-recipient"}), rsa.Get(), Oid(kAes128), false,
                                     nullptr, &result))
        << result.code;
    ::unlink(big.c_str());
    ASSERT_TRUE(Kestrum::FileDecrypt(W(envelope), W(plain), MyCert("rsa-recipient"), nullptr, &result))
        << result.code;
    ::unlink(envelope.c_str());
    struct stat st;
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    // The decrypted file must have the exact original length, 2^32 + 4097 bytes.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    const int fd = ::open(plain.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const auto& mark : marks) {
        Bytes read(mark.second.size());
        ASSERT_EQ(::pread(fd, read.data(), read.size(), static_cast<off_t>(mark.first)),
                  static_cast<ssize_t>(read.size()));
        EXPECT_EQ(read, mark.second) << "at " << mark.first;
    }
    Bytes gap(4096);
    // 3 GiB falls in the hole between the first mark, which ends at 5000, and the middle one, so
    // this read must give zeros.
    ASSERT_EQ(::pread(fd, gap.data(), gap.size(), static_cast<off_t>(uint64_t(3) << 30)), 4096);
    EXPECT_EQ(gap, Bytes(4096, 0));
    ::close(fd);
    ::unlink(plain.c_str());
}

TEST_F(EncryptTest, EncryptFileOnlyChecksItsArguments) {
    Provider gost(GostType());
    Kestrum::CryptKeyWrapper key(0);
    ASSERT_TRUE(CryptGenKey(gost.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &key.handle));
    tarnic::ToSignStruct inFile;
    inFile.flags = tarnic::ToSignStruct::InFile;
    // The content describes a file range of 10000 bytes; its data field is left at its default.
    inFile.end = data_.size();
    // A default ToSignStruct stands for content in memory, which this function accepts.
    tarnic::ToSignStruct inMemory;
    HCRYPTPROV none = 0;
    struct Case {
        const char* name;
        bool noProvider;
        bool noKey;
        const tarnic::ToSignStruct* content;
        std::string output;
        bool ok;
        std::vector<std::string> records;
    };
    // "no provider and no key" expects one record for each of the two missing handles.
    const std::vector<Case> cases = {
        {"no provider and no key", true, true, &inFile, output_, false,
         {"Cryptoprovider handle is empty", "Encryption key handle is empty"}},
        {"content in memory", false, false, &inMemory, output_, true, {}},
        {"empty output", false, false, &inFile, "", false, {"Empty output file path"}},
        {"output is the input", false, false, &inFile, plain_, false,
         {"Input file name is equivalent to the output file name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSink sink;
        Kestrum::Result result;
        const bool ok = Kestrum::EncryptFileOnly(W(plain_), W(c.output), c.noProvider ? none : gost.Get(),
                                                 c.noKey ? 0 : key.handle, *c.content, &result);
        EXPECT_EQ(ok, c.ok);
        // On success the code is 0; every refusal uses errBadArguments.
        EXPECT_EQ(result.code, c.ok ? 0 : Kestrum::errBadArguments);
        EXPECT_EQ(sink.Messages(Kestrum::logging::LevelError), c.records);
        // The output file never appears, not even in the accepted in-memory case.
        EXPECT_FALSE(Exists(output_));
    }
    // The input is unchanged after every case.
    EXPECT_EQ(kestrumtest::ReadFile(plain_), data_);
}

TEST_F(EncryptTest, ExportEncryptKeyWrapsForEachKindOfRecipient) {
    Provider gost(GostType());
    Provider rsa(RsaAesType());
    Kestrum::CryptKeyWrapper gostKey(0);
    Kestrum::CryptKeyWrapper aesKey(0);
    ASSERT_TRUE(CryptGenKey(gost.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &gostKey.handle));
    ASSERT_TRUE(CryptGenKey(rsa.Get(), CALG_AES_256, CRYPT_EXPORTABLE, &aesKey.handle));
    // The kit's TLS certificate is converted to DER with openssl and loaded from those bytes. Its
    // key is EC, so no export function exists for it.
    const Kestrum::Certificate ec = Kestrum::Certificate::CreateCertFromByteArray(
        [] {
            // The TLS certificate of the kit has an EC key, for which no provider exports.
            const kestrumtest::Pki& pki = Kit();
            const std::string der = pki.File("tls.der");
            pki.Openssl("x509 -in " + Quote(pki.File("tls.crt")) + " -outform DER -out " + Quote(der));
            return kestrumtest::ReadFile(der);
        }());
    ASSERT_NE(ec.GetContext(), nullptr);
    HCRYPTPROV none = 0;
    struct Case {
        const char* name;
        HCRYPTPROV provider;
        HCRYPTKEY key;
        Kestrum::Certificate recipient;
        int code;
        std::vector<std::string> params;
        std::vector<std::string> records;
    };
    // The failure cases expect either the three argument records, the missing export function with
    // its name and the key's OID as params, or a GOST key refused for an RSA recipient.
    const std::vector<Case> cases = {
        {"GOST recipient", gost.Get(), gostKey.handle, Cert("recipient"), 0, {}, {}},
        {"RSA recipient", rsa.Get(), aesKey.handle, Cert("rsa-recipient"), 0, {}, {}},
        {"nothing given", none, 0, Kestrum::Certificate(), Kestrum::errBadArguments, {},
         {"Cryptoprovider handle is empty", "Encryption key handle is empty", "Empty certificate contex"}},
        {"no export for the key's algorithm", gost.Get(), gostKey.handle, ec, Kestrum::errGetOIDFunctionAddress,
         {"CryptMsgDllExportEncryptKey", "1.2.840.10045.2.1"}, {}},
        {"the key's cipher does not fit the recipient", gost.Get(), gostKey.handle, Cert("rsa-recipient"),
         Kestrum::errCryptMsgDllExportEncryptKey, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSink sink;
        Kestrum::Result result;
        IdentObj exported;
        const bool ok = Kestrum::ExportEncryptKey(c.key, c.provider, c.recipient, exported, &result);
        // The call succeeds exactly when the expected code is 0.
        EXPECT_EQ(ok, c.code == 0);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.params, c.params);
        if (!c.records.empty()) {
            EXPECT_EQ(sink.Messages(Kestrum::logging::LevelError), c.records);
        }
        if (ok) {
            // A wrapped key must be more than 32 bytes long; a failure leaves exported empty and
            // the thread error set.
            EXPECT_GT(exported.cbData, 32u);
        } else {
            EXPECT_EQ(exported.cbData, 0u);
            EXPECT_NE(GetLastError(), 0u);
        }
    }
}

// The envelope is assembled only when every recipient has its key: a recipient the provider
// cannot serve fails before the output is touched, with the provider's name and the ALG_ID.
TEST_F(EncryptTest, EnvelopDataFormInFileFailsBeforeWriting) {
    // The output starts as "old" and must still hold it after each failure.
    const Bytes previous = {'o', 'l', 'd'};
    ASSERT_TRUE(kestrumtest::WriteFile(output_, previous));
    Provider gost(GostType());
    Kestrum::CryptKeyWrapper key(0);
    ASSERT_TRUE(CryptGenKey(gost.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &key.handle));
    IdentObj iv;
    ASSERT_TRUE(tarnic::GenerateNewInitVector(key.handle, gost.Get(), iv));
    // The GOST key gets an IV and its parameters, as the envelope code would set them.
    ASSERT_TRUE(tarnic::EncryptKeySetParam(key.handle, gost.Get(), Oid(kGost89), iv));
    const std::string missing = dir_.File("missing.bin");
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        std::string content;
        int code;
        DWORD error;
        std::vector<std::string> params;
    };
    // The cases are: an RSA recipient, which this GOST provider cannot serve and which reports
    // errCSPNotSupportEncAlg with the key-exchange ALG_ID; recipients that are all context-less;
    // and a content file that does not exist.
    const std::vector<Case> cases = {
        {"recipient of another provider", {"recipient", "rsa-recipient"}, plain_, Kestrum::errCSPNotSupportEncAlg,
         kAlgorithmNotSupported, {"Orvix CSP", std::to_string(CALG_RSA_KEYX)}},
        {"no recipient with a context", {}, plain_, Kestrum::errBadArguments, 0, {}},
        {"content file missing", {"recipient"}, missing, Kestrum::errArgReadFileFailed,
         static_cast<DWORD>(ERROR_FILE_NOT_FOUND), {missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<Kestrum::Certificate> recipients = Certs(c.recipients);
        // An empty certificate is added to every list, so the "no recipient with a context" case
        // holds only that one and must fail with errBadArguments.
        recipients.push_back(Kestrum::Certificate());
        Kestrum::Result result;
        EXPECT_FALSE(Kestrum::EnvelopDataFormInFile(key.handle, gost.Get(), Oid(kGost89), recipients, W(c.content),
                                                    W(output_), iv, false, nullptr, &result));
        EXPECT_EQ(result.code, c.code);
        // lastError is compared exactly, and the 0 in the argument case is checked too.
        EXPECT_EQ(result.lastError, c.error);
        EXPECT_EQ(result.params, c.params);
        EXPECT_EQ(kestrumtest::ReadFile(output_), previous);
    }
    ExpectNoStrayFiles({"plain.txt", "plain.txt.enc"});
}

// Bytes in memory: the envelope is appended to what the output holds, the peer decrypts it,
// and our decryption in memory gives the bytes back.
TEST_F(EncryptTest, EncryptDataAppendsAnEnvelopeThePeerOpens) {
    struct Case {
        const char* algOid;
        DWORD providerType;
        const char* recipient;
        size_t size;
    };
    const std::vector<Case> cases = {
        {kGost89, GostType(), "recipient", 1},
        {kGost89, GostType(), "recipient2", 8193},
        {kAes256, RsaAesType(), "rsa-recipient", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algOid) + ", " + std::to_string(c.size) + " bytes");
        Provider provider(c.providerType);
        const Bytes data = Pattern(c.size, 21);
        const Bytes prefix = {1, 2, 3};
        // The output starts with three bytes, and EncryptData must append its envelope after them
        // without touching them.
        Bytes output = prefix;
        ASSERT_TRUE(Kestrum::EncryptData(data, Certs({c.recipient}), provider.Get(), Oid(c.algOid), output));
        // The envelope is longer than the data it carries.
        ASSERT_GT(output.size(), prefix.size() + data.size());
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), output.begin()));
        // Dropping the 3-byte prefix leaves the envelope alone, which is written to a file for the
        // peer.
        const Bytes envelope(output.begin() + 3, output.end());
        const std::string file = dir_.File("memory.p7m");
        ASSERT_TRUE(kestrumtest::WriteFile(file, envelope));
        EXPECT_EQ(PeerPlain(file, c.recipient), data);

        // DecryptData also appends: the leading 9 must survive, followed by the plaintext.
        Bytes plain = {9};
        ASSERT_TRUE(Kestrum::DecryptData(envelope, MyCert(c.recipient), plain));
        EXPECT_EQ(plain.front(), 9);
        EXPECT_EQ(Bytes(plain.begin() + 1, plain.end()), data);
    }
}

TEST_F(EncryptTest, EncryptDataFailuresLeaveTheOutputAlone) {
    Provider gost(GostType());
    const Bytes data = Pattern(100, 2);
    struct Case {
        const char* name;
        Bytes data;
        std::list<Kestrum::Certificate> recipients;
        const char* algOid;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"no data", {}, Certs({"recipient"}), kGost89, static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"no recipient", data, {}, kGost89, static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"no algorithm", data, Certs({"recipient"}), nullptr, static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"recipients without context", data, {Kestrum::Certificate()}, kGost89,
         static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"unknown algorithm", data, Certs({"recipient"}), "1.2.3.4.5", static_cast<DWORD>(CRYPT_E_NOT_FOUND)},
        {"provider lacks the cipher", data, Certs({"recipient"}), kAes256, kAlgorithmNotSupported},
        {"provider lacks the recipient's key algorithm", data, Certs({"rsa-recipient"}), kGost89,
         kAlgorithmNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is preset to {7, 7}, which must still be there after each failure.
        Bytes output = {7, 7};
        EXPECT_FALSE(Kestrum::EncryptData(c.data, c.recipients, gost.Get(), Oid(c.algOid), output));
        // EncryptData has no Result, so the thread error is the only way each failure shows its
        // cause.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(output, Bytes({7, 7}));
    }
}

// A segmented description asks for the ciphertext inside an OCTET STRING; a content in a file
// only gets its IV set.
TEST_F(EncryptTest, EncryptDataOnlyWrapsSegmentedContent) {
    Provider gost(GostType());
    Kestrum::CryptKeyWrapper key(0);
    ASSERT_TRUE(CryptGenKey(gost.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &key.handle));
    IdentObj iv;
    ASSERT_TRUE(tarnic::GenerateNewInitVector(key.handle, gost.Get(), iv));
    Bytes data = Pattern(300, 4);
    tarnic::ToSignStruct content;
    // The range 100 to 300 takes 200 bytes out of the middle of the 300-byte buffer.
    content.data = data.data();
    content.start = 100;
    content.end = 300;

    IdentObj plainCipher;
    ASSERT_TRUE(Kestrum::EncryptDataOnly(gost.Get(), Oid(kGost89), key.handle, content, iv, plainCipher));
    // The ciphertext is 200 bytes, the same as the range, since the GOST cipher keeps the length
    // here.
    ASSERT_EQ(plainCipher.cbData, 200u);
    content.flags = tarnic::ToSignStruct::Segmented;
    IdentObj wrapped;
    ASSERT_TRUE(Kestrum::EncryptDataOnly(gost.Get(), Oid(kGost89), key.handle, content, iv, wrapped));
    // With Segmented set, a 3-byte DER header is added in front.
    ASSERT_EQ(wrapped.cbData, 203u);
    // DER OCTET STRING header: tag 0x04, then 0x81 marking one length byte, then 0xC8, which is
    // 200.
    EXPECT_EQ(Bytes(wrapped.pbData, wrapped.pbData + 3), Bytes({0x04, 0x81, 0xC8}));
    EXPECT_EQ(Bytes(wrapped.pbData + 3, wrapped.pbData + 203), Bytes(plainCipher.pbData, plainCipher.pbData + 200));

    content.flags = tarnic::ToSignStruct::InFile;
    IdentObj untouched;
    ASSERT_TRUE(Kestrum::EncryptDataOnly(gost.Get(), Oid(kGost89), key.handle, content, iv, untouched));
    // For content in a file no ciphertext is produced, so cbData is 0.
    EXPECT_EQ(untouched.cbData, 0u);
}

}  // namespace
