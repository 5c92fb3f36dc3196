// EnvelopedData streamed through files: the content stays in its file when read and is copied
// from it when written; the peer decrypts what we write; writing into the content's own file,
// short writes, ranges past the end of a file and contents of 4 GiB and more are handled.
#include <tarnic/enveloped.h>

#include <asnt/asnt.h>
#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tarnictest;
using tarnic::EncryptedContentInfo;
using tarnic::EnvelopedData;

// Reads an EnvelopedData from the file at `path`, starting at `at`.
ULONGLONG ReadFromFile(EnvelopedData& env, const std::string& path, long at, int* err) {
    CZURFile f(path.c_str(), "rb", true);
    EXPECT_TRUE(f.IsOpen());
    f.Seek(at, SEEK_SET);
    return env.ReadObject(f, err);
}

// Streams env into a new file at `path` after the bytes of `prefix`.
ULONGLONG WriteToFile(const EnvelopedData& env, const std::string& path, const Bytes& prefix, int* err) {
    CZURFile f(path.c_str(), "wb", false);
    EXPECT_TRUE(f.IsOpen());
    if (!prefix.empty()) f.Write(prefix.data(), static_cast<unsigned>(prefix.size()));
    return env.WriteObject(f, err);
}

struct PeerCase {
    const char* file;
    const char* recipient;
    ULONGLONG contentSize;
    bool segmented;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.file; }

class EnvFileStream : public ::testing::TestWithParam<PeerCase> {
protected:
    TempDir dir;
};

// Read from its file after a prefix: the content stays in the file, described by its absolute
// offset and size; streamed out again it is copied from there.
TEST_P(EnvFileStream, ContentStaysInItsFileAndIsCopiedOut) {
    const PeerCase& c = GetParam();
    const Bytes original = ReadAll(Fixture(c.file));
    const Bytes prefix = {'p', 'r', 'e', 'f', 'i', 'x'};
    const std::string in = dir.File("in.p7m"), out = dir.File("out.p7m");
    Bytes withPrefix = prefix;
    withPrefix.insert(withPrefix.end(), original.begin(), original.end());
    WriteAll(in, withPrefix);

    EnvelopedData env;
    int err = 0;
    ASSERT_EQ(ReadFromFile(env, in, static_cast<long>(prefix.size()), &err), original.size());
    ASSERT_EQ(err, 0);
    const EncryptedContentInfo& eci = env.encryptedContentInfo;
    EXPECT_EQ(eci.flags, EncryptedContentInfo::InFile | (c.segmented ? EncryptedContentInfo::Constructed : 0));
    EXPECT_EQ(eci.content.cbData, 0u);
    EXPECT_STREQ(static_cast<const char*>(eci.fileName), in.c_str());
    EXPECT_EQ(eci.size, c.contentSize);
    EXPECT_EQ(eci.GetOpenTextSize(), c.contentSize);

    // The described range is the content the memory reader finds.
    EnvelopedData mem;
    ASSERT_EQ(mem.ReadObject(original.data(), static_cast<DWORD>(original.size()), &err), original.size());
    const Bytes expected = BytesOf(mem.encryptedContentInfo.content);
    ASSERT_EQ(expected.size(), c.contentSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), withPrefix.begin() + static_cast<long>(eci.offset)));

    const ULONGLONG written = WriteToFile(env, out, {}, &err);
    ASSERT_EQ(err, 0);
    const Bytes memoryForm = BytesOf(mem.WriteObject(&err));
    EXPECT_EQ(ReadAll(out), memoryForm);
    EXPECT_EQ(written, memoryForm.size());
    if (!c.segmented) {
        EXPECT_EQ(ReadAll(out), original);
        EXPECT_EQ(PeerRewrite(dir, out), ReadAll(out));
    }
    EXPECT_TRUE(PeerDecrypts(out, c.recipient, dir));
}

// The streamed writer gives the memory writer's bytes, also after other bytes of the file; so
// does the head followed by the content.
TEST_P(EnvFileStream, StreamedWriterMatchesMemoryWriter) {
    const PeerCase& c = GetParam();
    const Bytes original = ReadAll(Fixture(c.file));
    EnvelopedData env;
    int err = 0;
    ASSERT_EQ(env.ReadObject(original.data(), static_cast<DWORD>(original.size()), &err), original.size());
    const Bytes memoryForm = BytesOf(env.WriteObject(&err));
    ASSERT_EQ(err, 0);
    const Bytes prefix = {1, 2, 3};
    const std::string out = dir.File("out.p7m");
    EXPECT_EQ(WriteToFile(env, out, prefix, &err), memoryForm.size());
    EXPECT_EQ(err, 0);
    Bytes expected = prefix;
    expected.insert(expected.end(), memoryForm.begin(), memoryForm.end());
    EXPECT_EQ(ReadAll(out), expected);

    // The head alone, followed by the content bytes the caller writes, is the whole envelope. It
    // needs a content described by its size, and no unprotected attributes (they would follow
    // it).
    const Bytes content = BytesOf(env.encryptedContentInfo.content);
    EnvelopedData described(env);
    EncryptedContentInfo& eci = described.encryptedContentInfo;
    eci.flags = EncryptedContentInfo::InFile | (eci.flags & EncryptedContentInfo::Constructed);
    eci.content = IdentObj();
    eci.size = content.size();
    {
        CZURFile f(out.c_str(), "wb", false);
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(described.WriteHead(f, &err), memoryForm.size() - content.size());
        EXPECT_EQ(err, 0);
        f.Write(content.data(), static_cast<unsigned>(content.size()));
    }
    EXPECT_EQ(ReadAll(out), memoryForm);

    described.unprotectedAttrs.push_back(env.encryptedContentInfo.content);
    const EnvelopedData* const refusals[] = {&env, &described};
    for (const EnvelopedData* refused : refusals) {
        CZURFile f(out.c_str(), "wb", false);
        err = 0;
        EXPECT_EQ(refused->WriteHead(f, &err), 0u);
        EXPECT_EQ(err, static_cast<int>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(f.GetLength(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EnvFileStream,
                         ::testing::Values(PeerCase{"env_gost_one.der", "env_recip1", 5000, false},
                                           PeerCase{"env_gost_three.der", "env_recip2", 5000, false},
                                           PeerCase{"env_gost_keyid.der", "env_recip2", 5000, false},
                                           PeerCase{"env_rsa_aes256.der", "env_rsa", 5008, false},
                                           // Segments: 04 82 10 00 + 4096 and 04 82 03 88 + 904 octets.
                                           PeerCase{"env_gost_stream.ber", "env_recip1", 5008, true},
                                           // Three segments: 4096, 896 and 16 octets.
                                           PeerCase{"env_rsa_stream.ber", "env_rsa", 5018, true}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// ---- failures --------------------------------------------------------------------------------

class EnvFileFailure : public ::testing::Test {
protected:
    // An object whose content lies in `content` (read from a copy of a fixture there).
    void ReadInto(EnvelopedData& env, const std::string& content) {
        WriteAll(content, ReadAll(Fixture("env_gost_one.der")));
        int err = 0;
        ASSERT_GT(ReadFromFile(env, content, 0, &err), 0u);
        ASSERT_EQ(err, 0);
    }
    TempDir dir;
};

// Writing into the file that holds the content, under any of its names, is refused before a
// byte is written.
TEST_F(EnvFileFailure, ContentFileIsNeverTheTarget) {
    const std::string content = dir.File("enc.p7m");
    EnvelopedData env;
    ReadInto(env, content);
    const Bytes before = ReadAll(content);
    ASSERT_EQ(link(content.c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(symlink(content.c_str(), dir.File("soft").c_str()), 0);
    for (const std::string& target : {content, dir.File("hard"), dir.File("soft"), dir.Path() + "/./enc.p7m"}) {
        SCOPED_TRACE(target);
        CZURFile f(target.c_str(), "ab", false);
        ASSERT_TRUE(f.IsOpen());
        int err = 0;
        EXPECT_EQ(env.WriteObject(f, &err), 0u);
        EXPECT_EQ(err, static_cast<int>(ZUR::StatusToWin32(156)));
        try {
            env.WriteObject(f, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const XZURStatus& e) {
            EXPECT_EQ(e.GetStatus(), 156);
        }
        f.Close();
        EXPECT_EQ(ReadAll(content), before);
    }
    // A copy is another file.
    const std::string copy = dir.File("copy.p7m");
    int err = 0;
    EXPECT_EQ(WriteToFile(env, copy, {}, &err), before.size());
    EXPECT_EQ(ReadAll(copy), before);
}

// A write that the device refuses is a failure, never a partial size.
TEST_F(EnvFileFailure, ShortWriteFails) {
    EnvelopedData env;
    ReadInto(env, dir.File("enc.p7m"));
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory);
        if (inMemory) {
            const Bytes der = ReadAll(Fixture("env_gost_one.der"));
            ASSERT_GT(env.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), 0u);
        }
        ostreltest::FullDisk fullDisk;
        CZURFile full(dir.File("full").c_str(), "wb", false);
        ASSERT_TRUE(full.IsOpen());
        int err = 0;
        EXPECT_EQ(env.WriteObject(full, &err), 0u);
        EXPECT_EQ(static_cast<DWORD>(err), CRYPT_E_FILE_ERROR);
    }
}

// A content range that reaches past the end of its file: nothing is written.
TEST_F(EnvFileFailure, RangePastTheEndOfTheContentFile) {
    const std::string content = dir.File("enc.p7m"), out = dir.File("out");
    EnvelopedData env;
    ReadInto(env, content);
    env.encryptedContentInfo.size += 1;

    int err = 0;
    EXPECT_EQ(WriteToFile(env, out, {}, &err), 0u);
    EXPECT_EQ(static_cast<DWORD>(err), CRYPT_E_FILE_ERROR);
    EXPECT_TRUE(ReadAll(out).empty());

    err = 0;
    EXPECT_EQ(env.WriteObject(&err).cbData, 0u);
    EXPECT_EQ(static_cast<DWORD>(err), ERROR_BAD_ARGUMENTS);
    SetLastError(0);
    EXPECT_EQ(env.encryptedContentInfo.WriteObject().cbData, 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);

    env.encryptedContentInfo.fileName = dir.File("missing").c_str();
    env.encryptedContentInfo.size -= 1;
    EXPECT_EQ(WriteToFile(env, out, {}, &err), 0u);
    EXPECT_NE(err, 0);
}

// Every truncation of a file, and lengths far beyond the file, are refused before anything is
// allocated for them.
TEST_F(EnvFileFailure, TruncatedAndOverlongFilesAreRefused) {
    const Bytes der = ReadAll(Fixture("env_gost_stream.ber"));
    const std::string path = dir.File("cut");
    for (size_t n = 0; n < der.size(); n += (n < 400 ? 1 : 211)) {
        WriteAll(path, Bytes(der.begin(), der.begin() + static_cast<long>(n)));
        EnvelopedData env;
        int err = 0;
        EXPECT_EQ(ReadFromFile(env, path, 0, &err), 0u) << n;
        EXPECT_NE(err, 0) << n;
    }
    // The recipientInfos SET of the DER file claims 2 TiB.
    Bytes big = ReadAll(Fixture("env_gost_one.der"));
    ASSERT_EQ(big[26], 0x31);
    const Bytes huge = {0x31, 0x86, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    big.erase(big.begin() + 26, big.begin() + 30);
    big.insert(big.begin() + 26, huge.begin(), huge.end());
    WriteAll(path, big);
    EnvelopedData env;
    int err = 0;
    EXPECT_EQ(ReadFromFile(env, path, 0, &err), 0u);
    EXPECT_NE(err, 0);
    try {
        ReadFromFile(env, path, 0, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const XZURStatus&) {
    }
}

TEST_F(EnvFileFailure, EncryptedContentInfoWithoutContent) {
    // SEQUENCE { id-data, AlgorithmIdentifier { 1.2.643.2.2.21, NULL } }
    const Bytes eci = {0x30, 0x17, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01,
                       0x30, 0x0A, 0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15, 0x05, 0x00};
    const std::string path = dir.File("eci");
    WriteAll(path, eci);
    CZURFile f(path.c_str(), "rb", false);
    EncryptedContentInfo info;
    info.content = IdentObj(eci.data(), 3);
    EXPECT_EQ(info.ReadObject(f), eci.size());
    EXPECT_EQ(info.flags, EncryptedContentInfo::InFile);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.content.cbData, 0u);
    EXPECT_EQ(info.GetObjectSize(), eci.size());

    // A stale buffer beside an empty range in a file is not written.
    info.content = IdentObj(eci.data(), 3);
    EXPECT_EQ(BytesOf(info.WriteObject()), eci);
    const std::string out = dir.File("eci.out");
    {
        CZURFile o(out.c_str(), "wb", false);
        EXPECT_EQ(info.WriteObject(o), eci.size());
    }
    EXPECT_EQ(ReadAll(out), eci);

    // A SEQUENCE of another tag is refused with its code.
    const std::string other = dir.File("other");
    WriteAll(other, {0x31, 0x00});
    CZURFile g(other.c_str(), "rb", false);
    SetLastError(0);
    EXPECT_EQ(info.ReadObject(g), 0u);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

// ---- 4 GiB and more --------------------------------------------------------------------------

Bytes Header(BYTE id, uint64_t length) {
    Bytes out{id, 0x85};
    for (int shift = 32; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(length >> shift));
    return out;
}

// A sparse file holds an EnvelopedData whose content is 4 GiB + 16 bytes, with five length
// octets where needed: the reader describes it exactly, the size is computed in 64 bits, and
// the memory writer refuses it with a clear error instead of cutting it.
TEST(EnvFileHuge, FourGiBAndMore) {
    TempDir dir;
    const uint64_t size = (uint64_t(1) << 32) + 16;
    const Bytes der = ReadAll(Fixture("env_gost_one.der"));
    EnvelopedData parsed;
    ASSERT_GT(parsed.ReadObject(der.data(), static_cast<DWORD>(der.size()), nullptr), 0u);
    const Bytes recipients = BytesOf(parsed.recipientInfos.front().WriteObject(nullptr));
    const Bytes alg = BytesOf(parsed.encryptedContentInfo.contentEncryptionAlgorithm.WriteData(nullptr));
    const Bytes dataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes envOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};

    const Bytes eciInner = Cat({dataOid, alg, Header(0x80, size)});
    const Bytes eciHead = Cat({Header(0x30, eciInner.size() + size), eciInner});
    const Bytes set = Cat({{0x31, 0x82, static_cast<BYTE>(recipients.size() >> 8), static_cast<BYTE>(recipients.size())},
                           recipients});
    const Bytes envInner = Cat({{0x02, 0x01, 0x00}, set, eciHead});
    const uint64_t envLength = envInner.size() + size;
    const Bytes envHead = Cat({Header(0x30, envLength), envInner});
    const uint64_t explLength = 7 + envLength;
    const Bytes head = Cat({Header(0x30, envOid.size() + 7 + explLength), envOid, Header(0xA0, explLength), envHead});

    const std::string path = dir.File("huge.p7m");
    WriteAll(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + size)), 0);

    EnvelopedData env;
    int err = 0;
    ASSERT_EQ(ReadFromFile(env, path, 0, &err), head.size() + size);
    ASSERT_EQ(err, 0);
    const EncryptedContentInfo& eci = env.encryptedContentInfo;
    EXPECT_EQ(eci.offset, head.size());
    EXPECT_EQ(eci.size, size);
    EXPECT_EQ(eci.GetOpenTextSize(), size);
    EXPECT_EQ(eci.GetObjectSize(), eciHead.size() + size);

    SetLastError(0);
    EXPECT_EQ(eci.WriteObject().cbData, 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(env.WriteObject(&err).cbData, 0u);
    EXPECT_EQ(static_cast<DWORD>(err), ERROR_FILE_TOO_LARGE);
}

}  // namespace
