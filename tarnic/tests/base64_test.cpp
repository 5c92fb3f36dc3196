// The Base64 codec of memory buffers and the Base64 CMS file functions, held against the
// `base64` command of coreutils as the independent peer.
#include <tarnic/base64file.h>

#include <win32/errors.h>
#include <zurkit/errors.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnictest;

// Raw bytes of a string, NUL bytes included, since the length comes from the string and not from a
// terminator.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

using ostreltest::ReadText;
using ostreltest::WriteText;

// Seeded by the caller, so each seed gives the same bytes on every run.
Bytes Random(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<BYTE>(gen());
    return b;
}

// ---------------------------------------------------------------------------------------------
// Memory encoder

struct EncodeCase {
    const char* name;
    std::string input;
    // Bit 1 turns on line breaks; without it lineLength has no effect.
    DWORD flags;
    // Characters per line; 0 picks the default of 64, and other values are rounded up to a
    // multiple of 4.
    DWORD lineLength;
    // Null gives a break of "\n", as the Line70 case shows.
    const char* lineBreak;
    // The text without its NUL.
    std::string expected;
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

class Base64EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, GivesTextAndCount) {
    const EncodeCase& c = GetParam();
    const Bytes in = B(c.input);
    static const BYTE none = 0;
    const BYTE* src = in.empty() ? &none : in.data();  // a null source is refused even for 0 bytes
    // With a null target the call only sizes: it returns the text length plus one for the NUL.
    const DWORD needed =
        ZUR::Base64Encode(src, static_cast<DWORD>(in.size()), nullptr, 0, c.flags, c.lineLength, c.lineBreak);
    ASSERT_EQ(needed, c.expected.size() + 1);

    // Eight extra '#' bytes past the stated size reveal any write beyond the NUL.
    std::vector<char> out(needed + 8, '#');
    const DWORD n = ZUR::Base64Encode(src, static_cast<DWORD>(in.size()), out.data(), needed, c.flags,
                                      c.lineLength, c.lineBreak);
    // When writing, the count leaves out the NUL that follows the text.
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(out.data(), n), c.expected);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(out[n + 1], '#');  // nothing beyond the NUL
}

std::string Line(char c, size_t n) { return std::string(n, c); }

// Line70: 60 zero bytes make 80 characters, split 72 + 8 since 70 rounds up to 72. DefaultLine64:
// 48 bytes make 64 characters, one default-length line ending in the given CR LF.
// NoBreakWithoutFlag: flags 0 keep all 80 characters on one line despite lineLength 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64EncodeTest,
    ::testing::Values(
        EncodeCase{"Empty", "", 0, 0, nullptr, ""},
        EncodeCase{"EmptyWithBreaks", "", 1, 0, nullptr, ""},
        EncodeCase{"OneByte", "f", 0, 0, nullptr, "Zg=="},
        EncodeCase{"TwoBytes", "fo", 0, 0, nullptr, "Zm8="},
        EncodeCase{"ThreeBytes", "foo", 0, 0, nullptr, "Zm9v"},
        EncodeCase{"FourBytes", "foob", 0, 0, nullptr, "Zm9vYg=="},
        EncodeCase{"SixBytes", "foobar", 0, 0, nullptr, "Zm9vYmFy"},
        EncodeCase{"HighBits", "\xFF\xFE\xFD", 0, 0, nullptr, "//79"},
        // 70 is rounded up to 72; every line, the last one too, ends with the break.
        EncodeCase{"Line70", std::string(60, '\0'), 1, 70, nullptr, Line('A', 72) + "\n" + Line('A', 8) + "\n"},
        EncodeCase{"DefaultLine64", std::string(48, '\0'), 1, 0, "\r\n", Line('A', 64) + "\r\n"},
        EncodeCase{"NoBreakWithoutFlag", std::string(60, '\0'), 0, 4, nullptr, Line('A', 80)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Encode, SmallTargetWritesNothing) {
    const Bytes in = B("foob");
    char out[8];
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(ZUR::Base64Encode(in.data(), 4, out, 8, 0, 0, nullptr), 0u);  // needs 9
    // A refused call leaves the whole target untouched, not just the part past its size.
    EXPECT_EQ(std::string(out, 8), "########");
}

TEST(Base64Encode, NullSourceRaises28) {
    char out[8];
    try {
        // Only the null source is wrong here; the status is raised as an exception, not returned.
        ZUR::Base64Encode(nullptr, 1, out, sizeof out, 0, 0, nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 28);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory decoder

struct DecodeCase {
    const char* name;
    std::string text;
    // Bit 1 skips white space, bit 2 skips characters outside the alphabet such as !, and bit 4
    // accepts a last group without its padding.
    DWORD flags;
    bool refused;        // XZURStatus 131
    std::string bytes;   // when not refused
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, DecodesOrRefuses) {
    const DecodeCase& c = GetParam();
    // The sizing call ignores content and returns the length rounded up to whole groups of 4,
    // times 3: "QU JD" (5) gives 8 / 4 * 3 = 6.
    const DWORD bound = ZUR::Base64Decode(c.text.c_str(), static_cast<DWORD>(c.text.size()), nullptr, 0, c.flags);
    EXPECT_EQ(bound, (c.text.size() + 3) / 4 * 3);
    // One 0xAA byte past the bound catches any write beyond it.
    Bytes out(bound + 1, 0xAA);
    try {
        const DWORD n =
            ZUR::Base64Decode(c.text.c_str(), static_cast<DWORD>(c.text.size()), out.data(), bound, c.flags);
        ASSERT_FALSE(c.refused) << "decoded " << n << " bytes";
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.bytes);
        EXPECT_EQ(out[bound], 0xAA);
    } catch (const XZURStatus& e) {
        EXPECT_TRUE(c.refused);
        EXPECT_EQ(e.GetStatus(), 131);
    }
}

// Notable cases: "QQ==QQ==" is refused here though the file decoder accepts padded groups one
// after another; with flag 2 a Base64 letter after the padding is refused while a character
// outside the alphabet is skipped; with flag 4 a single character is still too few for a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(
        DecodeCase{"FullGroups", "Zm9vYmFy", 0, false, "foobar"},
        DecodeCase{"TwoPadded", "Zm8=", 0, false, "fo"},
        DecodeCase{"OnePadded", "Zg==", 0, false, "f"},
        DecodeCase{"TwoCharsUnpadded", "QQ", 0, true, ""},
        DecodeCase{"TwoCharsUnpaddedUnchecked", "QQ", 4, false, "A"},
        DecodeCase{"OneCharThreePads", "Q===", 0, true, ""},
        DecodeCase{"OneCharUnchecked", "Q", 4, true, ""},
        DecodeCase{"TwoPaddedGroups", "QQ==QQ==", 0, true, ""},
        DecodeCase{"PaddingAlone", "====", 0, true, ""},
        DecodeCase{"PaddingAfterFullGroup", "QUJD=", 0, true, ""},
        DecodeCase{"ShortPadding", "QQ=", 0, true, ""},
        DecodeCase{"LongPadding", "QQ===", 0, true, ""},
        DecodeCase{"SpaceRefused", "QU JD", 0, true, ""},
        DecodeCase{"SpaceSkipped", "QU JD", 1, false, "ABC"},
        DecodeCase{"LineEndsSkipped", "QU\r\nJD\t", 1, false, "ABC"},
        DecodeCase{"SpaceInPadding", "QQ= =\n", 1, false, "A"},
        DecodeCase{"OtherCharNotSkippedAsSpace", "QUJD!", 1, true, ""},
        DecodeCase{"OtherCharSkippedWithFlag2", "QU!JD", 2, false, "ABC"},
        DecodeCase{"TextAfterPaddingRefused", "QQ==x", 2, true, ""},
        DecodeCase{"JunkAfterPaddingSkipped", "QQ==!", 2, false, "A"},
        DecodeCase{"Empty", "", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, TargetBelowBoundGivesZero) {
    BYTE out[2] = {0xAA, 0xAA};
    // "QQ==" decodes to one byte, but the bound is 3.
    EXPECT_EQ(ZUR::Base64Decode("QQ==", 4, out, 2, 0), 0u);
    // Nothing is written, not even the one byte that would fit.
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Base64Decode, LengthZeroReadsToTheNul) {
    BYTE out[6];
    // Length 0 means the text runs to its NUL: "QUJD" sizes to 3.
    EXPECT_EQ(ZUR::Base64Decode("QUJD", 0, nullptr, 0, 0), 3u);
    // Decoding stops at the embedded NUL, so only the first group is read.
    EXPECT_EQ(ZUR::Base64Decode("QUJD\0QUJD", 0, out, sizeof out, 0), 3u);
    EXPECT_EQ(std::string(out, out + 3), "ABC");
}

TEST(Base64Decode, EveryByteValueRoundTrips) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
    // Wrapped at 76 with CR LF, so decoding with flag 1 must skip the breaks; the first call sizes
    // the text, NUL included.
    std::vector<char> text(ZUR::Base64Encode(all.data(), 256, nullptr, 0, 1, 76, "\r\n"));
    const DWORD n = ZUR::Base64Encode(all.data(), 256, text.data(), static_cast<DWORD>(text.size()), 1, 76, "\r\n");
    Bytes back(ZUR::Base64Decode(text.data(), n, nullptr, 0, 1));
    const DWORD m = ZUR::Base64Decode(text.data(), n, back.data(), static_cast<DWORD>(back.size()), 1);
    // The decoder's sizing is an upper bound, so the buffer is cut to the count actually written.
    back.resize(m);
    EXPECT_EQ(back, all);
}

// ---------------------------------------------------------------------------------------------
// File functions

class Base64FileTest : public ::testing::Test {
protected:
    TempDir dir;
};

// Our one-line encoding equals `base64 -w0`, and the peer and we both decode it to the input,
// for sizes around the padding cases and around our block boundaries.
TEST_F(Base64FileTest, EncodingMatchesThePeerAndDecodesBack) {
    // 0 to 5 bytes cover no padding, two pads and one pad; 12288 is a multiple of 3, so 12287 and
    // 12289 end in one and two pads on either side of it.
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 12287u, 12288u, 12289u, 100001u}) {
        SCOPED_TRACE(size);
        const Bytes data = Random(size, static_cast<unsigned>(size));
        const std::string in = dir.File("in"), ours = dir.File("ours.b64"), peer = dir.File("peer.b64"),
                          back = dir.File("back"), peerBack = dir.File("peer.back");
        WriteAll(in, data);
        ASSERT_TRUE(tarnic::Base64FileEncode(in.c_str(), ours.c_str()));
        // -w0 turns off wrapping, so equal files mean our encoding is a single unbroken line.
        ASSERT_EQ(Shell("base64 -w0 '" + in + "' > '" + peer + "'"), 0);
        EXPECT_EQ(ReadAll(ours), ReadAll(peer));

        ASSERT_TRUE(tarnic::Base64FileDecode(ours.c_str(), back.c_str()));
        EXPECT_EQ(ReadAll(back), data);
        // The peer decoding our text shows an independent decoder accepts our padding.
        ASSERT_EQ(Shell("base64 -d '" + ours + "' > '" + peerBack + "'"), 0);
        EXPECT_EQ(ReadAll(peerBack), data);
    }
}

// Text wrapped by the peer, with LF or CR LF line ends, decodes to the same bytes.
TEST_F(Base64FileTest, WrappedTextDecodes) {
    const Bytes data = Random(5000, 7);
    const std::string in = dir.File("in"), wrapped = dir.File("wrapped"), crlf = dir.File("crlf"),
                      out = dir.File("out");
    WriteAll(in, data);
    // -w64 wraps the peer's output at 64 characters with LF line ends.
    ASSERT_EQ(Shell("base64 -w64 '" + in + "' > '" + wrapped + "'"), 0);
    // sed appends a CR to each line, giving CR LF line ends.
    ASSERT_EQ(Shell("sed 's/$/\\r/' '" + wrapped + "' > '" + crlf + "'"), 0);
    for (const std::string& src : {wrapped, crlf}) {
        ASSERT_TRUE(tarnic::Base64FileDecode(src.c_str(), out.c_str()));
        EXPECT_EQ(ReadAll(out), data);
    }
}

struct DecodeFileCase {
    const char* name;
    std::string text;
    bool ok;
    std::string output;  // what the output file holds afterwards
};

// The case by its name in test output, not as raw bytes.
void PrintTo(const DecodeFileCase& c, std::ostream* out) { *out << c.name; }

class Base64FileDecodeTest : public ::testing::TestWithParam<DecodeFileCase> {
protected:
    TempDir dir;
};

TEST_P(Base64FileDecodeTest, DecodesOrFails) {
    const DecodeFileCase& c = GetParam();
    const std::string in = dir.File("in.b64"), out = dir.File("out");
    WriteText(in, c.text);
    // The output holds exactly the groups decoded before a failure, so partial output is checked
    // as well as the result.
    EXPECT_EQ(tarnic::Base64FileDecode(in.c_str(), out.c_str()), c.ok);
    EXPECT_EQ(ReadText(out), c.output);
}

// A file may hold padded groups one after another; lines framed by runs of hyphens are skipped as
// armour, even between data lines, while a lone hyphen or a pair is refused; a NUL byte ends
// decoding with failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64FileDecodeTest,
    ::testing::Values(
        DecodeFileCase{"Empty", "", true, ""},
        DecodeFileCase{"OnlyWhiteSpace", " \r\n\t", true, ""},
        DecodeFileCase{"PaddedGroupsOneAfterAnother", "QQ==Qg==QUJD", true, "ABABC"},
        DecodeFileCase{"Armoured", "-----BEGIN CMS-----\r\nQUJD\r\nREVG\r\n-----END CMS-----\r\n", true, "ABCDEF"},
        DecodeFileCase{"TextAroundArmour", "QUJD\n-----X-----\nREVG", true, "ABCDEF"},
        // The groups before a failure stay in the output; the result is false.
        DecodeFileCase{"FiveCharacters", "QUJDR", false, "ABC"},
        DecodeFileCase{"BadCharacterAfterGroups", "QUJD!REVG", false, "ABC"},
        DecodeFileCase{"NulByte", std::string("QUJD\0REVG", 9), false, "ABC"},
        DecodeFileCase{"HyphenNotARun", "QUJD-abcd", false, "ABC"},
        DecodeFileCase{"HyphenAtTheEnd", "QUJD--", false, "ABC"},
        DecodeFileCase{"PaddingOnly", "====", false, ""},
        DecodeFileCase{"BadPaddingInGroup", "QQ=A", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Base64FileTest, MissingFilesFail) {
    const std::string in = dir.File("in"), out = dir.File("out");
    WriteText(in, "QUJD");
    // Missing input, an output in a folder that does not exist, and a null name on either side all
    // return false.
    EXPECT_FALSE(tarnic::Base64FileEncode(dir.File("missing").c_str(), out.c_str()));
    EXPECT_FALSE(tarnic::Base64FileDecode(dir.File("missing").c_str(), out.c_str()));
    EXPECT_FALSE(tarnic::Base64FileEncode(in.c_str(), dir.File("no/such/folder").c_str()));
    EXPECT_FALSE(tarnic::Base64FileDecode(in.c_str(), dir.File("no/such/folder").c_str()));
    EXPECT_FALSE(tarnic::Base64FileEncode(nullptr, out.c_str()));
    EXPECT_FALSE(tarnic::Base64FileDecode(in.c_str(), nullptr));
}

// Writing a file onto itself, under any of its names, would cut it before it is read: refused,
// and the file is left whole.
TEST_F(Base64FileTest, SameFileIsRefusedUnderAnyName) {
    const std::string in = dir.File("data"), link = dir.File("link");
    WriteText(in, "QUJD");
    // A hard link and a ./ path name the same file while differing as strings, so the refusal
    // cannot rest on comparing names.
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    const std::string dotted = dir.Path() + "/./data";
    for (const std::string& other : {in, link, dotted}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(tarnic::Base64FileEncode(in.c_str(), other.c_str()));
        EXPECT_FALSE(tarnic::Base64FileDecode(in.c_str(), other.c_str()));
        EXPECT_EQ(ReadText(in), "QUJD");
    }
}

// An output that cannot be written whole (here: a file-size limit, as a full disk) fails with
// the system's error, also when the last part only leaves the stream's buffer at the end, and
// input that is no Base64 fails with its own error.
TEST_F(Base64FileTest, FailuresSetTheErrorBehindThem) {
    // 100000 random bytes fail while data is still being written; 300 bytes encode to 400
    // characters, left for the final flush; 40000 Q characters decode to 30000 bytes.
    const std::string big = dir.File("big"), small = dir.File("small"), text = dir.File("text");
    WriteAll(big, Random(100000, 4));
    WriteAll(small, Random(300, 5));
    WriteText(text, std::string(40000, 'Q'));
    const struct {
        const char* name;
        bool encode;
        std::string in;
    } cases[] = {{"encode, written on the way", true, big},
                 {"encode, written at the end", true, small},
                 {"decode, written on the way", false, text}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("out");
        bool ok = true;
        SetLastError(0);
        {
            // The limit holds only inside this block, so the checks and later writes below run
            // without it.
            ostreltest::FullDisk full(100);
            ok = c.encode ? tarnic::Base64FileEncode(c.in.c_str(), out.c_str())
                          : tarnic::Base64FileDecode(c.in.c_str(), out.c_str());
        }
        EXPECT_FALSE(ok);
        // Each case must leave the system's own error, not a generic one.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    }
    // Input that is no Base64 fails with an error of its own instead.
    WriteText(text, "QUJD!");
    SetLastError(0);
    EXPECT_FALSE(tarnic::Base64FileDecode(text.c_str(), dir.File("out").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    SetLastError(0);
    EXPECT_FALSE(tarnic::Base64FileEncode(text.c_str(), text.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A folder is not a readable file.
TEST_F(Base64FileTest, FolderAsInputFails) {
    // A folder path opens neither for encoding nor for decoding.
    EXPECT_FALSE(tarnic::Base64FileEncode(dir.Path().c_str(), dir.File("out").c_str()));
    EXPECT_FALSE(tarnic::Base64FileDecode(dir.Path().c_str(), dir.File("out2").c_str()));
}

}  // namespace
