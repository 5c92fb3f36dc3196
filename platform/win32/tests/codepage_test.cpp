// Code pages, compared with the iconv command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

// Runs the iconv command on bytes; false when it reports invalid input.
bool RunIconv(const std::string& from, const std::string& to, const std::string& input, std::string& output) {
    // Input goes through a mkstemp file and iconv's output through a redirected file, both
    // unlinked afterwards; the output is read even when iconv fails, so it may hold a partial
    // result.
    char inName[] = "/tmp/cp_in_XXXXXX";
    int fd = mkstemp(inName);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string outName = std::string(inName) + ".out";
    std::string cmd = "iconv -f " + from + " -t " + to + " " + inName + " > " + outName + " 2>/dev/null";
    // Only the exit status decides validity; iconv's messages are discarded by the redirection.
    int rc = std::system(cmd.c_str());
    std::ifstream f(outName, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    output = ss.str();
    unlink(inName);
    unlink(outName.c_str());
    return rc == 0;
}

// Decodes little-endian 32-bit units, byte 0 lowest, so bytes 10 04 00 00 give 0x410.
std::wstring FromUtf32le(const std::string& bytes) {
    std::wstring w;
    // The bound i + 3 < size drops a trailing group of fewer than four bytes.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        uint32_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     (static_cast<unsigned char>(bytes[i + 2]) << 16) |
                     (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24);
        w += static_cast<wchar_t>(c);
    }
    return w;
}

std::wstring ToWide(UINT cp, const std::string& s, DWORD flags = 0) {
    // The first call with a null buffer only measures; the second must fill exactly that many
    // units.
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    // A zero count becomes the marker <fail>, so failures compare like any other result; the
    // strict checks below rely on it.
    if (n == 0) return L"<fail>";
    std::wstring w(static_cast<size_t>(n), L'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), &w[0], n), n);
    return w;
}

std::string ToBytes(UINT cp, const std::wstring& w, BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, usedDefault);
    if (n == 0) return "<fail>";
    std::string s(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, usedDefault), n);
    return s;
}

// Any page other than 1251, 866 and 20127, CP_UTF8 included, is named UTF-8 for iconv.
const char* IconvName(UINT cp) { return cp == 1251 ? "CP1251" : cp == 866 ? "CP866" : cp == 20127 ? "ASCII" : "UTF-8"; }

class EightBitPages : public ::testing::TestWithParam<UINT> {};

TEST_P(EightBitPages, EveryByteAgreesWithIconv) {
    UINT cp = GetParam();
    for (int b = 1; b < 256; ++b) {
        std::string in(1, static_cast<char>(b)), out;
        bool valid = RunIconv(IconvName(cp), "UTF-32LE", in, out);
        // Cleared first so the error check below sees this conversion's code, not one left by an
        // earlier call.
        SetLastError(0);
        std::wstring strict = ToWide(cp, in, MB_ERR_INVALID_CHARS);
        if (valid) {
            EXPECT_EQ(strict, FromUtf32le(out)) << "byte " << b;
            // And back.
            EXPECT_EQ(ToBytes(cp, strict), in) << "byte " << b;
        } else {
            EXPECT_EQ(strict, L"<fail>") << "byte " << b;
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
            // Without MB_ERR_INVALID_CHARS the same rejected byte becomes one U+FFFD instead of
            // failing.
            EXPECT_EQ(ToWide(cp, in), std::wstring(1, 0xFFFD)) << "byte " << b;
        }
    }
}

TEST_P(EightBitPages, RoundTripOfAllValidBytesAndUtf8) {
    UINT cp = GetParam();
    std::string all;
    for (int b = 1; b < 256; ++b) {
        std::string in(1, static_cast<char>(b)), out;
        // Bytes iconv rejects are left out so the whole string can be converted strictly in one
        // call.
        if (RunIconv(IconvName(cp), "UTF-32LE", in, out)) all += in;
    }
    std::string utf8;
    ASSERT_TRUE(RunIconv(IconvName(cp), "UTF-8", all, utf8));
    std::wstring w = ToWide(cp, all, MB_ERR_INVALID_CHARS);
    // The page's text is checked through UTF-8 in both directions and then back to the original
    // bytes.
    EXPECT_EQ(ToBytes(CP_UTF8, w), utf8);
    EXPECT_EQ(ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), w);
    EXPECT_EQ(ToBytes(cp, w), all);
}

INSTANTIATE_TEST_SUITE_P(Pages, EightBitPages, ::testing::Values(1251u, 866u, 20127u));

TEST(Utf8, AgreesWithIconv) {
    const std::string samples[] = {
        "plain ascii",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",  // Привет, мир
        "\xE2\x82\xAC \xE2\x84\x96 \xF0\x9F\x98\x80",                                  // € № 😀
        "\xC3\xA9\xC3\xA8\xC3\xA0",
    };
    for (const auto& s : samples) {
        std::string out;
        ASSERT_TRUE(RunIconv("UTF-8", "UTF-32LE", s, out));
        std::wstring w = ToWide(CP_UTF8, s, MB_ERR_INVALID_CHARS);
        EXPECT_EQ(w, FromUtf32le(out));
        EXPECT_EQ(ToBytes(CP_UTF8, w), s);
    }
}

TEST(Utf8, InvalidInput) {
    // Every sample must also be rejected by iconv, so the list is checked against an independent
    // decoder.
    const std::string bad[] = {"a\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "abc\xE2\x82", "\xFF", "\x80"};
    for (const auto& s : bad) {
        std::string out;
        EXPECT_FALSE(RunIconv("UTF-8", "UTF-32LE", s, out)) << "iconv accepts it";
        SetLastError(0);
        // The strict form fails even when only measuring, with a null output buffer.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        // The lenient form is expected to succeed and mark the bad bytes with at least one U+FFFD.
        std::wstring lenient = ToWide(CP_UTF8, s);
        EXPECT_NE(lenient.find(static_cast<wchar_t>(0xFFFD)), std::wstring::npos);
    }
    // The maximal-subpart rule: a truncated 3-byte sequence is one replacement.
    EXPECT_EQ(ToWide(CP_UTF8, "abc\xE2\x82"), std::wstring(L"abc") + static_cast<wchar_t>(0xFFFD));
    // Unlike the truncated sequence, these two bytes give one replacement each.
    EXPECT_EQ(ToWide(CP_UTF8, "\xC0\xAF"), std::wstring(2, static_cast<wchar_t>(0xFFFD)));
    // Wide input that is no character: a lone surrogate.
    std::wstring lone(1, static_cast<wchar_t>(0xD800));
    // Leniently a lone surrogate becomes the UTF-8 form of U+FFFD; with WC_ERR_INVALID_CHARS the
    // same input fails.
    EXPECT_EQ(ToBytes(CP_UTF8, lone), "\xEF\xBF\xBD");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Conversion, MinusOneLengthCountsTheTerminator) {
    const char* text = "\xD0\x94\xD0\xB0";  // Да
    // The two letters take four bytes; with -1 the terminator is counted too, so 2 + 1 = 3 wide
    // units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 3);
    wchar_t w[3];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, w, 3), 3);
    EXPECT_EQ(w[0], L'\x414');
    EXPECT_EQ(w[2], L'\0');
    // Back to UTF-8: 2 letters × 2 bytes + 1 terminator = 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr), 5);
    char back[5];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, w, -1, back, 5, nullptr, nullptr), 5);
    EXPECT_STREQ(back, text);
}

TEST(Conversion, ShortBuffersAndBadArguments) {
    wchar_t w[2];
    SetLastError(0);
    // Three characters cannot fit in two units, so the call returns 0 rather than a partial count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char c[2];
    EXPECT_EQ(WideCharToMultiByte(1251, 0, L"abc", 3, c, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A Cyrillic letter needs two UTF-8 bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\x416", 1, c, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A zero source length is an invalid parameter, not an empty result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(1250, 0, "abc", 3, nullptr, 0), 0);  // not a supported page
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is refused for UTF-8 with ERROR_INVALID_FLAGS.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    BOOL used = FALSE;
    // For UTF-8 the used-default pointer must be null.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // WC_ERR_INVALID_CHARS is refused for an 8-bit page such as 1251.
    EXPECT_EQ(WideCharToMultiByte(1251, WC_ERR_INVALID_CHARS, L"abc", 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(Conversion, DefaultCharacterOfEightBitPages) {
    BOOL used = FALSE;
    // With no default character given, an unmappable one becomes '?'.
    EXPECT_EQ(ToBytes(1251, L"a\x20AC\x4E2D", &used), "a\x88?");  // € exists in 1251, 中 does not
    EXPECT_TRUE(used);
    used = TRUE;
    // used starts TRUE so the check proves the call writes FALSE when every character maps.
    EXPECT_EQ(ToBytes(866, L"\x416", &used), "\x86");
    EXPECT_FALSE(used);
    char out[4] = {};
    // A supplied default string replaces the unmappable first character.
    EXPECT_EQ(WideCharToMultiByte(20127, 0, L"\x416z", 2, out, 4, "#", &used), 2);
    EXPECT_EQ(std::string(out, 2), "#z");
    EXPECT_TRUE(used);
}

TEST(Conversion, ThreadsConvertAtOnce) {
    // The first use of each 8-bit page builds its table; many threads may get there together.
    std::vector<std::thread> threads;
    std::vector<int> good(16, 0);
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([t, &good] {
            // t % 3 spreads the 16 threads as 6, 5 and 5 over the three pages, so several reach
            // each page's first use together.
            UINT cp = t % 3 == 0 ? 1251u : t % 3 == 1 ? 866u : 20127u;
            // Folding with &= makes one wrong result in 200 rounds leave 0; each thread writes
            // only its own slot of good, so no lock is needed.
            int ok = 1;
            for (int i = 0; i < 200; ++i) {
                std::wstring w = ToWide(cp, "abc");
                ok &= w == L"abc";
                ok &= ToBytes(cp, L"xyz") == "xyz";
            }
            good[static_cast<size_t>(t)] = ok;
        });
    for (auto& t : threads) t.join();
    for (int g : good) EXPECT_EQ(g, 1);
    // After the race a non-ASCII byte still converts, checking that the 1251 table came out whole.
    EXPECT_EQ(ToWide(1251, "\xC0"), L"\x410");
}

TEST(CodePages, DefaultsAndHooks) {
    // Defaults are UTF-8 for ANSI and 866 for OEM; tests that switch pages set them back
    // afterwards.
    EXPECT_EQ(GetACP(), 65001u);
    EXPECT_EQ(GetOEMCP(), 866u);
    // The setter returns the previous page, so the same call can restore the earlier state.
    EXPECT_EQ(PlatformSetAnsiCodePage(1251), 65001u);
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(ToWide(CP_ACP, "\xC4\xE0"), L"\x414\x430");
    EXPECT_EQ(ToWide(CP_THREAD_ACP, "\xC4\xE0"), L"\x414\x430");
    // An unsupported page returns 0 and leaves the page as it was, which the next call's 1251
    // result shows.
    EXPECT_EQ(PlatformSetAnsiCodePage(1250), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatformSetAnsiCodePage(65001), 1251u);
    EXPECT_EQ(PlatformSetOemCodePage(20127), 866u);
    EXPECT_EQ(GetOEMCP(), 20127u);
    EXPECT_EQ(PlatformSetOemCodePage(866), 20127u);
}

TEST(AnsiOem, Utf8AnsiPage) {
    const char* ansi = "\xD0\x94\xD0\xB0 ok";  // "Да ok" in UTF-8
    char oem[16];
    std::memset(oem, 'X', sizeof oem);
    // strlen gives 7: four bytes for the two letters and three for " ok"; the OEM text takes 5 of
    // them.
    ASSERT_TRUE(CharToOemBuffA(ansi, oem, static_cast<DWORD>(std::strlen(ansi))));
    EXPECT_EQ(std::string(oem, 5), "\x84\xA0 ok");
    EXPECT_EQ(oem[5], '\0');  // the rest of the count is zero-filled
    EXPECT_EQ(oem[6], '\0');
    EXPECT_EQ(oem[7], 'X');  // beyond the count: untouched
    char back[16];
    std::memset(back, 'X', sizeof back);
    // The count is the source's: in a UTF-8 ANSI page the output can need more room, and is cut
    // at the count (never beyond it).
    ASSERT_TRUE(OemToCharBuffA("\x84\xA0 ok", back, 6));
    // The 6 output bytes hold the two letters (4) and " o" (2); the k does not fit, and byte 6
    // keeps its X.
    EXPECT_EQ(std::string(back, 7), "\xD0\x94\xD0\xB0 oX");
    // A short count never splits a character.
    std::memset(back, 'X', sizeof back);
    ASSERT_TRUE(OemToCharBuffA("\x84\xA0", back, 3));
    // The second letter needs two more bytes but only one is left, so that byte is zeroed instead
    // of holding half a letter.
    EXPECT_EQ(std::string(back, 3), std::string("\xD0\x94\0", 3));
    char z[16];
    ASSERT_TRUE(CharToOemA(ansi, z));
    EXPECT_STREQ(z, "\x84\xA0 ok");
    ASSERT_TRUE(OemToCharA("\x84\xA0 ok", z));
    EXPECT_STREQ(z, ansi);
    // Under the UTF-8 ANSI page a byte that begins a two-byte letter is still not reported as a
    // DBCS lead byte.
    EXPECT_FALSE(IsDBCSLeadByte(0xD0));
}

TEST(AnsiOem, Cp1251AnsiPage) {
    PlatformSetAnsiCodePage(1251);
    std::string ansi;
    // Bytes 0xC0 through 0xFF plus two more make 66 bytes; 8-bit to 8-bit keeps the length, so oem
    // is sized like ansi.
    for (int b = 0xC0; b <= 0xFF; ++b) ansi += static_cast<char>(b);
    ansi += "\xA8\xB8";  // Ё ё
    std::string oem(ansi.size(), '\0'), expected;
    ASSERT_TRUE(RunIconv("CP1251", "CP866", ansi, expected));
    ASSERT_TRUE(CharToOemBuffA(ansi.data(), &oem[0], static_cast<DWORD>(ansi.size())));
    EXPECT_EQ(oem, expected);
    std::string back(oem.size(), '\0');
    ASSERT_TRUE(OemToCharBuffA(oem.data(), &back[0], static_cast<DWORD>(oem.size())));
    EXPECT_EQ(back, ansi);
    // In place, and with a zero byte inside.
    std::string inPlace("\xC0\xE1\0\xC2", 4);
    // Source and destination share one buffer, and the zero byte does not end the count: the
    // fourth byte is still converted.
    ASSERT_TRUE(CharToOemBuffA(inPlace.data(), &inPlace[0], 4));
    EXPECT_EQ(inPlace, std::string("\x80\xA1\0\x82", 4));
    PlatformSetAnsiCodePage(65001);
}

TEST(Collation, RussianRules) {
    auto cmp = [](const char* a, const char* b, BOOL ic) {
        int r = PlatformCollateAnsi(a, b, ic);
        // Only the sign of the result is compared.
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    };
    // UTF-8 ANSI page.
    EXPECT_EQ(cmp("\xD0\xB0\xD0\xB1", "\xD0\xB0\xD0\xB2", FALSE), -1);  // аб < ав
    EXPECT_EQ(cmp("z", "\xD0\xB0", FALSE), -1);                         // Latin before Cyrillic
    EXPECT_EQ(cmp("9", "a", FALSE), -1);                                // digits before letters
    EXPECT_EQ(cmp("\xD1\x91\xD0\xB6", "\xD0\xB5\xD0\xB7", FALSE), -1);  // ёж < ез (ё sorts as е)
    EXPECT_EQ(cmp("\xD0\xB5", "\xD1\x91", FALSE), -1);                  // е < ё
    EXPECT_EQ(cmp("\xD1\x91", "\xD0\xB6", FALSE), -1);                  // ё < ж
    EXPECT_EQ(cmp("abc", "ABD", TRUE), -1);
    EXPECT_EQ(cmp("abc", "ABC", TRUE), 0);
    EXPECT_EQ(cmp("\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1", TRUE), 0);  // АБ = аб
    EXPECT_EQ(cmp("abc", "ABC", FALSE), -1);                           // small letters first
    EXPECT_EQ(cmp("co-op", "coop", FALSE), 1);                         // hyphen: last difference
    // Against coq the letters already differ at p and q, so the hyphen never decides.
    EXPECT_EQ(cmp("co-op", "coq", FALSE), -1);
    EXPECT_EQ(_stricoll("\xD0\xAF", "\xD1\x8F"), 0);
    // Windows-1251 page.
    PlatformSetAnsiCodePage(1251);
    EXPECT_EQ(cmp("\xC0", "\xE1", TRUE), -1);  // А < б
    EXPECT_EQ(cmp("\xA8", "\xC6", FALSE), -1);  // Ё < Ж
    EXPECT_EQ(_stricoll("\xDF", "\xFF"), 0);    // Я = я
    // Restores the UTF-8 page that the other tests expect.
    PlatformSetAnsiCodePage(65001);
}

}  // namespace
