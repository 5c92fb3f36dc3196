// Hashing of memory and files against the peer's digests (`openssl dgst`): block boundaries
// and their progress reports, byte ranges and their bounds, offsets beyond 4 GiB, contents
// stored in segments (only the content octets count), the hash sources behind the hasher, and
// the error codes of each failing step.
#include <gtest/gtest.h>

#include <kestrum/hashing.h>
#include <kestrum/provhelpers.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/signeddata.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/helpers.h"
#include "support/pki.h"

using Kestrum::Result;
using kestrumtest::Bytes;
using kestrumtest::Quote;

namespace {

const char kGost94[] = "1.2.643.2.2.9";
const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const ULONGLONG kFourGiB = 0x100000000ULL;

struct Algorithm {
    const char* oid;
    const char* peerName;  // the openssl digest
};
const Algorithm kAlgorithms[] = {{kGost94, "md_gost94"}, {kSha256, "sha256"}};

Bytes Pattern(size_t size, unsigned seed = 11) { return kestrumtest::Pattern(size, seed); }

std::string Str(const char* text) { return std::string(text); }

class HashingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(root_.Ok());
    }

    std::string F(const std::string& name) const { return dir_.File(name); }

    // The peer's digest of the bytes. The GOST engine's md_gost94 of no bytes at all differs
    // from the published value of GOST R 34.11-94 with the CryptoPro parameters, which is taken
    // for that one input.
    Bytes PeerDigest(const Bytes& bytes, const char* peerName) {
        if (bytes.empty() && std::string(peerName) == "md_gost94")
            return {0x98, 0x1e, 0x5f, 0x3c, 0xa3, 0x0c, 0x84, 0x14, 0x87, 0x83, 0x0f, 0x84, 0xfb, 0x43, 0x3e, 0x13,
                    0xac, 0x11, 0x01, 0x56, 0x9b, 0x9c, 0x13, 0x58, 0x4a, 0xc4, 0x83, 0x23, 0x4c, 0xd6, 0x56, 0xc0};
        const std::string in = F("peer.in");
        const std::string out = F("peer.out");
        EXPECT_TRUE(kestrumtest::WriteFile(in, bytes));
        ::remove(out.c_str());
        EXPECT_EQ(kestrumtest::Shell("openssl dgst -engine gost -" + std::string(peerName) + " -binary -out " +
                                     Quote(out) + " " + Quote(in) + " >/dev/null 2>&1"),
                  0);
        return kestrumtest::ReadFile(out);
    }

    kestrumtest::TempDir dir_{"kestrum-hashing"};
    kestrumtest::ScopedCryptRoot root_{false};
};

// The progress reports a hashing run makes, as (percent, operation) pairs.
struct Reports {
    std::vector<std::pair<unsigned, int>> seen;
    static bool Callback(unsigned percent, Kestrum::CryptoOperationCode operation, void* userData) {
        static_cast<Reports*>(userData)->seen.emplace_back(percent, static_cast<int>(operation));
        return false;  // a false answer must not stop the hashing
    }
};

typedef std::vector<std::pair<unsigned, int>> ReportList;

// Each size is hashed as a whole file, and the digest must match openssl's for the same bytes. The
// reports must also match the expected list exactly, in the order they were made.
TEST_F(HashingTest, BlocksAreHashedWholeAndReportedOncePerBlock) {
    struct Case {
        size_t size;
        ReportList reports;
    };
    // The expected reports agree with floor(bytes done * 100 / total) after each 65536-byte block.
    // For 65537 bytes, the first block gives 6553600/65537 = 99 and the one-byte tail gives 100.
    // For 200000 bytes, the blocks give 32, 65 and 98, then the tail gives 100. An empty file
    // reports nothing, and the operation value is 3 in every report.
    const Case cases[] = {
        {0, {}},
        {1, {{100, 3}}},
        {65535, {{100, 3}}},
        {65536, {{100, 3}}},
        {65537, {{99, 3}, {100, 3}}},
        {131072, {{50, 3}, {100, 3}}},
        {200000, {{32, 3}, {65, 3}, {98, 3}, {100, 3}}},
    };
    // The same data.bin is overwritten for each algorithm and size pair, so every run reads only
    // the bytes just written.
    for (const Algorithm& algorithm : kAlgorithms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Str(algorithm.oid) + " size " + std::to_string(c.size));
            const Bytes bytes = Pattern(c.size);
            const std::string path = F("data.bin");
            ASSERT_TRUE(kestrumtest::WriteFile(path, bytes));
            Reports reports;
            Bytes value;
            Result result;
            // The two sentinels ask for the whole file from its start, and the flags are 0, unlike
            // the SegmentedContent runs below. On failure, the message shows result.code.
            ASSERT_TRUE(Kestrum::HashFile(path.c_str(), Kestrum::HashFromFileStart, Kestrum::HashWholeFile, 0,
                                          algorithm.oid, value, &Reports::Callback, &reports, &result))
                << result.code;
            EXPECT_EQ(value, PeerDigest(bytes, algorithm.peerName));
            EXPECT_EQ(reports.seen, c.reports);
        }
    }
}

// The range is checked against the file size before hashing. Every refused case must leave the
// same failure record and the same last error.
TEST_F(HashingTest, RangesAreCheckedAgainstTheFileBeforeHashing) {
    const Bytes bytes = Pattern(100000);
    const std::string path = F("data.bin");
    ASSERT_TRUE(kestrumtest::WriteFile(path, bytes));
    struct Case {
        const char* name;
        ULONGLONG start, length;
        size_t from, count;  // the bytes hashed when it succeeds
        bool ok;
    };
    // Some cases sit on edges. EndsAtTheEnd covers 99990 + 10 = 100000 and is accepted, while
    // OneByteBeyondTheEnd covers 99991 + 10 = 100001 and is refused. Inner spans the 65536 block
    // boundary. In LengthThatWrapsAround, 10 + (2^64 - 6) wraps to 4 in 64 bits, yet the range
    // must still be refused. WholeLengthBehindAnOffset shows that HashWholeFile is refused after a
    // start of 5.
    const Case cases[] = {
        {"Whole", 0, 100000, 0, 100000, true},
        {"BothSentinels", Kestrum::HashFromFileStart, Kestrum::HashWholeFile, 0, 100000, true},
        {"StartSentinel", Kestrum::HashFromFileStart, 10, 0, 10, true},
        {"Inner", 65530, 20, 65530, 20, true},
        {"EndsAtTheEnd", 99990, 10, 99990, 10, true},
        {"EmptyAtTheEnd", 100000, 0, 100000, 0, true},
        {"OneByteBeyondTheEnd", 99991, 10, 0, 0, false},
        {"WholeLengthBehindAnOffset", 5, Kestrum::HashWholeFile, 0, 0, false},
        {"StartBeyondTheEnd", 100001, 0, 0, 0, false},
        {"LengthThatWrapsAround", 10, ~0ULL - 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes value;
        Result result;
        // The thread's last error is cleared first, so the GetLastError check sees only what
        // HashFile left there.
        SetLastError(0);
        const bool ok = Kestrum::HashFile(path.c_str(), c.start, c.length, 0, kGost94, value, nullptr, nullptr,
                                          &result);
        ASSERT_EQ(ok, c.ok);
        if (c.ok) {
            // from and count slice the expected bytes out of the file contents. For EmptyAtTheEnd
            // the slice is empty, so the fixed empty digest from PeerDigest is compared.
            EXPECT_EQ(value, PeerDigest(Bytes(bytes.begin() + c.from, bytes.begin() + c.from + c.count), "md_gost94"));
        } else {
            // Every refused range gives errArgReadFileFailed with ERROR_READ_FAULT and the path as
            // its only parameter. The same error must also be left as the thread's last error.
            EXPECT_EQ(result.code, Kestrum::errArgReadFileFailed);
            EXPECT_EQ(result.lastError, ERROR_READ_FAULT);
            EXPECT_EQ(result.params, std::vector<std::string>{path});
            EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
        }
    }
}

// Offsets and lengths are 64-bit: a range behind 4 GiB is hashed where it lies, and one that
// runs past the end of such a file is refused, never cut to 32 bits.
TEST_F(HashingTest, RangesBeyondFourGiBAreNotTruncated) {
    const std::string path = F("sparse.bin");
    const Bytes tail = Pattern(32, 5);
    // The file is sized to 4 GiB + 64 bytes, and 32 pattern bytes are written at 4 GiB + 16. All
    // other bytes read as zeros. If the start were cut to 32 bits, it would become 16 and hash
    // zeros, giving a different digest.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool written = ::ftruncate(fd, static_cast<off_t>(kFourGiB + 64)) == 0 &&
                         ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kFourGiB + 16)) ==
                             static_cast<ssize_t>(tail.size());
    ::close(fd);
    // The test stops here when the filesystem cannot hold a file of this size.
    ASSERT_TRUE(written) << "no room for a sparse file of 4 GiB";

    Bytes value;
    Result result;
    ASSERT_TRUE(Kestrum::HashFile(path.c_str(), kFourGiB + 16, 32, 0, kGost94, value, nullptr, nullptr, &result));
    EXPECT_EQ(value, PeerDigest(tail, "md_gost94"));

    // The same 32-byte range is hashed again through FileData and the hasher. The empty SignData
    // adds no content of its own, so this digest must equal HashFile's.
    Kestrum::FileData source(path, kFourGiB + 16, 32, 0);
    Kestrum::Hasher<Kestrum::FileData> hasher(&source);
    Kestrum::CryptProvWrapper provider(0);
    unsigned int algId = 0;
    // GetProviderEx fills in the provider handle and the algorithm id for the oid. Both are then
    // handed to the hasher.
    ASSERT_TRUE(Kestrum::GetProviderEx(kGost94, CRYPT_VERIFYCONTEXT, provider.handle, &algId));
    Bytes viaHasher;
    ASSERT_TRUE(hasher.Hash(provider.handle, algId, tarnic::SignData(), viaHasher, nullptr, nullptr));
    EXPECT_EQ(viaHasher, value);

    // The record is reset so this failure is not mixed with the earlier success. The range ends at
    // 4 GiB + 72, past the end at 4 GiB + 64. Cut to 32 bits, it would be 40..72 and fit, so the
    // refusal shows the offset is kept whole.
    result = Result();
    EXPECT_FALSE(Kestrum::HashFile(path.c_str(), kFourGiB + 40, 32, 0, kGost94, value, nullptr, nullptr, &result));
    EXPECT_EQ(result.code, Kestrum::errArgReadFileFailed);
    EXPECT_EQ(result.lastError, ERROR_READ_FAULT);
}

// A content stored in segments (a constructed OCTET STRING, as -stream writes it) is hashed as
// its content octets, whatever the nesting and the length forms.
TEST_F(HashingTest, SegmentedContentHashesOnlyTheContentOctets) {
    // The range starts at offset 4, after these bytes.
    const Bytes prefix = {0xDE, 0xAD, 0xBE, 0xEF};  // bytes before the range that must not count
    Bytes big = Pattern(300, 3);
    // 0x82 says two length octets follow, and 0x01 0x2C is 300, the size of big. The two zero
    // octets that follow lie inside the range.
    Bytes longForm = {0x04, 0x82, 0x01, 0x2C};
    longForm.insert(longForm.end(), big.begin(), big.end());
    longForm.insert(longForm.end(), {0x00, 0x00});
    struct Case {
        const char* name;
        Bytes range;
        Bytes content;
    };
    // Each case is a different shape of segments. In NestedIndefinite, an inner indefinite
    // constructed segment holds "bc" and is closed by its own 0x00 0x00, and an empty segment 0x04
    // 0x00 adds nothing. In DefiniteOuterWithoutEndOfContents, the outer length 5 covers only the
    // "xyz" segment, and "w" follows it with no closing octets. In Empty, a zero-length range
    // hashes as no bytes.
    const Case cases[] = {
        {"PrimitiveSegments", {0x04, 0x03, 'a', 'b', 'c', 0x04, 0x02, 'd', 'e', 0x00, 0x00}, {'a', 'b', 'c', 'd', 'e'}},
        {"NestedIndefinite",
         {0x04, 0x01, 'a', 0x24, 0x80, 0x04, 0x02, 'b', 'c', 0x00, 0x00, 0x04, 0x00, 0x00, 0x00},
         {'a', 'b', 'c'}},
        {"DefiniteOuterWithoutEndOfContents", {0x24, 0x05, 0x04, 0x03, 'x', 'y', 'z', 0x04, 0x01, 'w'},
         {'x', 'y', 'z', 'w'}},
        {"LongFormLength", longForm, big},
        {"Empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is the prefix, then the range, then two bytes after it. Reading must stop at
        // the range's length rather than parse the trailing 0x31 0x00.
        Bytes file = prefix;
        file.insert(file.end(), c.range.begin(), c.range.end());
        file.insert(file.end(), {0x31, 0x00});  // what follows the range
        const std::string path = F("segments.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(path, file));
        Reports reports;
        Bytes value;
        Result result;
        // The start is prefix.size() = 4 and the length is the range size. The flags add 1 to
        // SegmentedContent.
        ASSERT_TRUE(Kestrum::HashFile(path.c_str(), prefix.size(), c.range.size(),
                                      Kestrum::FileData::SegmentedContent | 1, kGost94, value, &Reports::Callback,
                                      &reports, &result))
            << result.code;
        EXPECT_EQ(value, PeerDigest(c.content, "md_gost94"));
        // Even the empty range must end with a report of 100, unlike the empty plain file in the
        // block test, which reports nothing.
        ASSERT_FALSE(reports.seen.empty());
        EXPECT_EQ(reports.seen.back(), std::make_pair(100u, 3));
    }
}

// A malformed range throws XZURStatus instead of returning false, and no record is passed.
TEST_F(HashingTest, MalformedSegmentsRaiseTheStatusException) {
    struct Case {
        const char* name;
        Bytes range;
    };
    // The cases are malformed in different ways. In NotAnOctetString, tag 0x05 is not 0x04. In
    // SegmentPastTheRange, the length 0x10 = 16 is more than the 4 bytes left. In
    // EndOfContentsBeforeTheEnd, 0x00 0x00 comes while 3 bytes still remain.
    // UnclosedIndefiniteSegment has no closing octets. IndefinitePrimitive uses 0x80 on a
    // primitive tag. OneByte has a tag with no length.
    const Case cases[] = {
        {"NotAnOctetString", {0x05, 0x01, 'x', 0x00, 0x00}},
        {"SegmentPastTheRange", {0x04, 0x10, 'a', 'b', 0x00, 0x00}},
        {"EndOfContentsBeforeTheEnd", {0x04, 0x01, 'a', 0x00, 0x00, 0x04, 0x01, 'b'}},
        {"UnclosedIndefiniteSegment", {0x24, 0x80, 0x04, 0x01, 'a'}},
        {"IndefinitePrimitive", {0x04, 0x80, 'a', 0x00, 0x00}},
        {"OneByte", {0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.range;
        // 0x04 0x7F opens a segment claiming 127 bytes. A parser that ran past the range would
        // read it instead of failing at the range's end.
        file.insert(file.end(), {0x04, 0x7F, 0x00});  // bytes after the range that must not be read as part of it
        const std::string path = F("segments.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(path, file));
        Bytes value;
        EXPECT_THROW(Kestrum::HashFile(path.c_str(), 0, c.range.size(), Kestrum::FileData::SegmentedContent, kGost94,
                                       value, nullptr, nullptr, nullptr),
                     XZURStatus);
    }
}

TEST_F(HashingTest, FailuresCarryTheirCodes) {
    const std::string path = F("data.bin");
    ASSERT_TRUE(kestrumtest::WriteFile(path, Pattern(10)));
    const std::string missing = F("missing.bin");
    Kestrum::CryptProvWrapper provider(0);
    unsigned int algId = 0;
    ASSERT_TRUE(Kestrum::GetProviderEx(kGost94, CRYPT_VERIFYCONTEXT, provider.handle, &algId));
    // The hash object is needed by the HashFile overload that takes an HCRYPTHASH instead of an
    // oid and an output value.
    Kestrum::CryptHashWrapper hash(0);
    ASSERT_TRUE(CryptCreateHash(provider.handle, algId, 0, 0, &hash.handle));

    struct Case {
        const char* name;
        bool algorithmOverload;
        std::string path;
        std::string oid;
        HCRYPTHASH hash;
        int code;
        DWORD recordError;
        std::vector<std::string> params;
        DWORD lastError;
    };
    // For a missing file, both overloads give errArgFileNotFound with the path. In NoHashObject
    // and EmptyAlgorithm, the record's lastError is 0 while the thread's is ERROR_BAD_ARGUMENTS.
    // In UnknownAlgorithm, the oid is the parameter and the thread's last error is NTE_BAD_ALGID,
    // while the record's stays 0.
    const Case cases[] = {
        {"MissingFile", true, missing, kGost94, 0, Kestrum::errArgFileNotFound, ERROR_FILE_NOT_FOUND, {missing},
         ERROR_FILE_NOT_FOUND},
        {"MissingFileWithHashObject", false, missing, "", hash.handle, Kestrum::errArgFileNotFound,
         ERROR_FILE_NOT_FOUND, {missing}, ERROR_FILE_NOT_FOUND},
        {"NoHashObject", false, path, "", 0, Kestrum::errBadArguments, 0, {}, ERROR_BAD_ARGUMENTS},
        {"EmptyAlgorithm", true, path, "", 0, Kestrum::errBadArguments, 0, {}, ERROR_BAD_ARGUMENTS},
        {"UnknownAlgorithm", true, path, "1.2.3.4.5", 0, Kestrum::errCSPNotFoundForHashAlg, 0, {"1.2.3.4.5"},
         NTE_BAD_ALGID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        Bytes value;
        SetLastError(0);
        // The case picks the overload: the oid overload writes the digest into value, and the
        // handle overload hashes into c.hash.
        const bool ok = c.algorithmOverload ? Kestrum::HashFile(c.path.c_str(), 0, Kestrum::HashWholeFile, 0, c.oid,
                                                                value, nullptr, nullptr, &result)
                                            : Kestrum::HashFile(c.path.c_str(), 0, Kestrum::HashWholeFile, 0, c.hash,
                                                                nullptr, nullptr, &result);
        EXPECT_FALSE(ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.lastError, c.recordError);
        EXPECT_EQ(result.params, c.params);
        EXPECT_EQ(GetLastError(), c.lastError);
    }
    // A null record is accepted.
    Bytes value;
    // The call still fails on the missing file, and nothing is written through the null record.
    EXPECT_FALSE(Kestrum::HashFile(missing.c_str(), 0, Kestrum::HashWholeFile, 0, kGost94, value, nullptr, nullptr,
                                   nullptr));
}

// The hasher hashes the SignedData's own content (when held in memory) first, then its source;
// the vector instance hands its value on untouched.
TEST_F(HashingTest, HasherCoversOwnContentThenTheSource) {
    Kestrum::CryptProvWrapper provider(0);
    unsigned int algId = 0;
    ASSERT_TRUE(Kestrum::GetProviderEx(kGost94, CRYPT_VERIFYCONTEXT, provider.handle, &algId));
    // 70000 bytes span more than one 65536-byte block. With own content, the expected digest
    // covers "own" followed by the source.
    const Bytes source = Pattern(70000, 9);
    const Bytes own = {'o', 'w', 'n'};
    const std::string path = F("source.bin");
    ASSERT_TRUE(kestrumtest::WriteFile(path, source));
    Bytes both = own;
    both.insert(both.end(), source.begin(), source.end());

    for (bool withContent : {false, true}) {
        SCOPED_TRACE(withContent ? "with own content" : "without own content");
        tarnic::SignData signedData;
        if (withContent)
            signedData.encapContent.Parameters = IdentObj(own.data(), static_cast<DWORD>(own.size()));
        const Bytes expected = PeerDigest(withContent ? both : source, "md_gost94");

        // RawData holds a pointer to source, so source must outlive raw and rawHasher. FileData
        // reads the same bytes from the file, and both must give one digest.
        Kestrum::RawData raw(&source);
        Kestrum::Hasher<Kestrum::RawData> rawHasher(&raw);
        Bytes value;
        ASSERT_TRUE(rawHasher.Hash(provider.handle, algId, signedData, value, nullptr, nullptr));
        EXPECT_EQ(value, expected);

        Kestrum::FileData file(path, 0, source.size(), 0);
        Kestrum::Hasher<Kestrum::FileData> fileHasher(&file);
        value.clear();
        ASSERT_TRUE(fileHasher.Hash(provider.handle, algId, signedData, value, nullptr, nullptr));
        EXPECT_EQ(value, expected);
    }

    // With no own content and an empty source, the digest is that of no bytes.
    const Bytes empty;
    Kestrum::RawData nothing(&empty);
    Kestrum::Hasher<Kestrum::RawData> nothingHasher(&nothing);
    Bytes value;
    ASSERT_TRUE(nothingHasher.Hash(provider.handle, algId, tarnic::SignData(), value, nullptr, nullptr));
    EXPECT_EQ(value, PeerDigest(Bytes(), "md_gost94"));

    // With provider 0 and algorithm 0, the vector instance copies its input to out. The earlier
    // {9, 9} is replaced, even by an empty input.
    for (const Bytes& given : {Bytes(), Bytes{1, 2, 3}}) {
        Bytes input = given;
        Kestrum::Hasher<Bytes> vectorHasher(&input);
        Bytes out = {9, 9};
        ASSERT_TRUE(vectorHasher.Hash(0, 0, tarnic::SignData(), out, nullptr, nullptr));
        EXPECT_EQ(out, given);
    }
}

TEST_F(HashingTest, HasherFailuresCarryTheFailingStepsRecord) {
    Kestrum::CryptProvWrapper provider(0);
    unsigned int algId = 0;
    ASSERT_TRUE(Kestrum::GetProviderEx(kGost94, CRYPT_VERIFYCONTEXT, provider.handle, &algId));
    const Bytes bytes = {1, 2, 3};
    Kestrum::RawData raw(&bytes);
    Kestrum::Hasher<Kestrum::RawData> rawHasher(&raw);
    Result result;
    Bytes value;
    SetLastError(0);
    // 0x1234 is not the id GetProviderEx returned, and CryptCreateHash fails on it. The id appears
    // in params in decimal, 0x1234 = 4660. The record's lastError equals the thread's, which is
    // non-zero.
    EXPECT_FALSE(rawHasher.Hash(provider.handle, 0x1234, tarnic::SignData(), value, nullptr, &result));
    EXPECT_EQ(result.code, Kestrum::errCreatingHash);
    EXPECT_EQ(result.params, std::vector<std::string>{"4660"});
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(GetLastError(), result.lastError);

    const std::string missing = F("missing.bin");
    // The file is missing, so the hasher fails opening it. The result is errArgFileNotFound with
    // the path, and ERROR_FILE_NOT_FOUND is left as the last error.
    Kestrum::FileData file(missing, 0, 3, 0);
    Kestrum::Hasher<Kestrum::FileData> fileHasher(&file);
    // The record is reset so the first failure's code and params are not compared here.
    result = Result();
    EXPECT_FALSE(fileHasher.Hash(provider.handle, algId, tarnic::SignData(), value, nullptr, &result));
    EXPECT_EQ(result.code, Kestrum::errArgFileNotFound);
    EXPECT_EQ(result.params, std::vector<std::string>{missing});
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
