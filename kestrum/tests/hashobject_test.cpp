// The streaming hash object against `openssl dgst` (GOST R 34.11-94 through the GOST engine,
// SHA-256 and SHA-1 through the RSA provider): any split of the data into pieces gives the
// peer's value, copies hash on their own after their source is gone, and misuse fails with
// the documented errors.
#include <gtest/gtest.h>

#include <kestrum/hash.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/pki.h"

using Kestrum::Hash;
using kestrumtest::Bytes;
using kestrumtest::Quote;

namespace {

const char kGost94[] = "1.2.643.2.2.9";
const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const char kSha1[] = "1.3.14.3.2.26";

struct Algorithm {
    const char* oid;
    const char* dgst;  // the openssl digest option
};
const Algorithm kAlgorithms[] = {{kGost94, "-md_gost94"}, {kSha256, "-sha256"}, {kSha1, "-sha1"}};

class HashObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        // An empty key root: the hash object needs no store and no key container.
        setenv("OSTREL_CRYPT_ROOT", dir_.File("root").c_str(), 1);
    }
    void TearDown() override { unsetenv("OSTREL_CRYPT_ROOT"); }

    // The peer's hash of the bytes.
    Bytes Peer(const Algorithm& algorithm, const Bytes& data) {
        const std::string in = dir_.File("data.bin"), out = dir_.File("digest.bin");
        EXPECT_TRUE(kestrumtest::WriteFile(in, data));
        const int rc = kestrumtest::Shell("openssl dgst -engine gost " + std::string(algorithm.dgst) + " -binary -out " +
                                          Quote(out) + " " + Quote(in) + " >/dev/null 2>" + Quote(dir_.File("openssl.log")));
        EXPECT_EQ(rc, 0) << kestrumtest::ReadText(dir_.File("openssl.log"));
        return kestrumtest::ReadFile(out);
    }

    static Bytes Pattern(size_t size) { return kestrumtest::Pattern(size, 0x12345678); }

    kestrumtest::TempDir dir_{"kestrum-hash"};
};

// The data cut into pieces of the given sizes (the last piece takes the rest).
std::vector<Bytes> Split(const Bytes& data, const std::vector<size_t>& sizes) {
    std::vector<Bytes> pieces;
    size_t at = 0;
    for (size_t size : sizes) {
        const size_t n = std::min(size, data.size() - at);
        pieces.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
    pieces.emplace_back(data.begin() + static_cast<long>(at), data.end());
    return pieces;
}

TEST_F(HashObjectTest, PiecesGiveThePeersValue) {
    const Bytes big = Pattern(200000);
    struct Case {
        const char* what;
        Bytes data;
        std::vector<size_t> pieces;
    } cases[] = {
        {"no data", Bytes(), {}},
        {"three bytes at once", Bytes{'a', 'b', 'c'}, {}},
        {"three one-byte pieces", Bytes{'a', 'b', 'c'}, {1, 1}},
        {"empty pieces in between", Bytes{'a', 'b', 'c'}, {0, 2, 0}},
        {"one block", Pattern(32), {}},
        {"uneven pieces across block bounds", big, {1, 31, 33, 65536, 7}},
        {"big pieces", big, {65536, 65536}},
    };
    for (const Algorithm& algorithm : kAlgorithms) {
        for (const Case& c : cases) {
            // The GOST engine gives its own value for empty input (not the published test
            // vector that the provider gives), so it is no peer for that one case.
            if (c.data.empty() && algorithm.oid == kGost94)
                continue;
            SCOPED_TRACE(std::string(algorithm.dgst) + ": " + c.what);
            Hash hash;
            ASSERT_TRUE(hash.HashInit(algorithm.oid)) << GetLastError();
            EXPECT_EQ(hash.GetAlgOid(), algorithm.oid);
            for (const Bytes& piece : Split(c.data, c.pieces))
                ASSERT_TRUE(hash.HashUpdate(piece)) << GetLastError();
            Bytes value;
            ASSERT_TRUE(hash.HashFinal(value)) << GetLastError();
            EXPECT_EQ(value, Peer(algorithm, c.data));
        }
    }
}

TEST_F(HashObjectTest, MisuseFailsWithTheDocumentedErrors) {
    Bytes value{0xEE};
    {
        SCOPED_TRACE("before HashInit");
        Hash hash;
        SetLastError(0);
        EXPECT_FALSE(hash.HashUpdate(Bytes{1}));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
        SetLastError(0);
        EXPECT_FALSE(hash.HashFinal(value));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
        EXPECT_EQ(value, Bytes{0xEE});
    }
    {
        SCOPED_TRACE("empty identifier");
        Hash hash;
        SetLastError(0);
        EXPECT_FALSE(hash.HashInit(""));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
        EXPECT_EQ(hash.GetAlgOid(), "");
    }
    {
        SCOPED_TRACE("identifier without ALG_ID");
        Hash hash;
        EXPECT_FALSE(hash.HashInit("1.2.3.4.5"));
        EXPECT_EQ(hash.GetAlgOid(), "1.2.3.4.5");
        SetLastError(0);
        EXPECT_FALSE(hash.HashUpdate(Bytes{1}));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    }
    {
        SCOPED_TRACE("data after the value");
        Hash hash;
        ASSERT_TRUE(hash.HashInit(kGost94));
        ASSERT_TRUE(hash.HashFinal(value));
        SetLastError(0);
        EXPECT_FALSE(hash.HashUpdate(Bytes{1}));
        EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    }
    {
        SCOPED_TRACE("after Reset");
        Hash hash;
        ASSERT_TRUE(hash.HashInit(kGost94));
        hash.Reset();
        EXPECT_EQ(hash.GetAlgOid(), kGost94);
        SetLastError(0);
        EXPECT_FALSE(hash.HashUpdate(Bytes{1}));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    }
}

TEST_F(HashObjectTest, ResetAndInitStartANewHash) {
    const Algorithm& gost = kAlgorithms[0];
    const Algorithm& sha = kAlgorithms[1];
    Hash hash;
    ASSERT_TRUE(hash.HashInit(gost.oid));
    ASSERT_TRUE(hash.HashUpdate(Bytes{'x'}));
    Bytes value;
    ASSERT_TRUE(hash.HashFinal(value));
    hash.Reset();
    ASSERT_TRUE(hash.HashInit(gost.oid));
    ASSERT_TRUE(hash.HashUpdate(Bytes{'y'}));
    ASSERT_TRUE(hash.HashFinal(value));
    EXPECT_EQ(value, Peer(gost, Bytes{'y'}));
    // A second HashInit without Reset replaces the hash in progress.
    ASSERT_TRUE(hash.HashInit(sha.oid));
    ASSERT_TRUE(hash.HashUpdate(Bytes{'z'}));
    ASSERT_TRUE(hash.HashFinal(value));
    EXPECT_EQ(value, Peer(sha, Bytes{'z'}));
}

TEST_F(HashObjectTest, CopiesHashOnTheirOwnAfterTheSourceIsGone) {
    const Algorithm& gost = kAlgorithms[0];
    const Bytes prefix{'p', 'r', 'e'};
    const Bytes a{'-', 'a'}, b{'-', 'b', 'b'};
    auto joined = [&](const Bytes& tail) {
        Bytes all = prefix;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };

    Hash* source = new Hash;
    ASSERT_TRUE(source->HashInit(gost.oid));
    ASSERT_TRUE(source->HashUpdate(prefix));
    Hash copied(*source);
    Hash assigned;
    ASSERT_TRUE(assigned.HashInit(kSha1));
    assigned = *source;
    EXPECT_EQ(copied.GetAlgOid(), gost.oid);
    EXPECT_EQ(assigned.GetAlgOid(), gost.oid);

    // The source goes on with its own data and is destroyed; the copies are unaffected.
    ASSERT_TRUE(source->HashUpdate(Bytes{'!'}));
    Bytes value;
    ASSERT_TRUE(source->HashFinal(value));
    EXPECT_EQ(value, Peer(gost, joined(Bytes{'!'})));
    delete source;

    ASSERT_TRUE(copied.HashUpdate(a)) << GetLastError();
    ASSERT_TRUE(copied.HashFinal(value)) << GetLastError();
    EXPECT_EQ(value, Peer(gost, joined(a)));
    ASSERT_TRUE(assigned.HashUpdate(b)) << GetLastError();
    ASSERT_TRUE(assigned.HashFinal(value)) << GetLastError();
    EXPECT_EQ(value, Peer(gost, joined(b)));

    // Assigning an object to itself keeps its hash.
    Hash self;
    ASSERT_TRUE(self.HashInit(gost.oid));
    ASSERT_TRUE(self.HashUpdate(prefix));
    Hash& alias = self;
    self = alias;
    ASSERT_TRUE(self.HashUpdate(a));
    ASSERT_TRUE(self.HashFinal(value));
    EXPECT_EQ(value, Peer(gost, joined(a)));

    // A copy of an empty object is empty.
    Hash empty;
    Hash emptyCopy(empty);
    SetLastError(0);
    EXPECT_FALSE(emptyCopy.HashUpdate(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

}  // namespace
