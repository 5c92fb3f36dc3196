// Formatting of CZURString, ZUR::InsertNumber, resource texts, the message module,
// LoadLibraryFromInstance and the ANSI/OEM conversions.
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <win32/win32.h>

#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies exactly GetLength bytes, so bytes after an embedded zero and any length mismatch show in
// comparisons, which STREQ would hide.
std::string Bytes(const CZURString& s) {
    return std::string(static_cast<const char*>(s), static_cast<size_t>(s.GetLength()));
}

class AnsiPage {
public:
    // PlatformSetAnsiCodePage returns the previous page. The destructor restores it, so a code
    // page set in one test never leaks into another.
    explicit AnsiPage(UINT page) : m_old(PlatformSetAnsiCodePage(page)) {}
    ~AnsiPage() { PlatformSetAnsiCodePage(m_old); }

private:
    UINT m_old;
};

CZURString CallFormatV(const char* fmt, ...) {
    // Starts with a known text, so a test can tell whether FormatV replaced the string or left it
    // alone, as with a null format.
    CZURString s("unchanged");
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

// The text converted by the C library's iconv: the independent peer of the code pages.
std::string Iconv(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    // EXPECT is used instead of ASSERT because this helper returns a value, and ASSERT can only
    // return from void functions.
    EXPECT_NE(reinterpret_cast<iconv_t>(-1), cd);
    // Four bytes of output per input byte plus a little slack covers the growth of the conversions
    // used here.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    EXPECT_NE(static_cast<size_t>(-1), iconv(cd, &in, &inLeft, &o, &outLeft));
    iconv_close(cd);
    // outLeft is the unused room, so shrinking by it leaves exactly the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Format and FormatV

TEST(Format, StandardConversions) {
    // Each expected result is spelled out and compared as text. The truncations show the length
    // prefixes at work: %hd of 70000 gives 70000 - 65536 = 4464, and %hhu of 257 gives 257 - 256 =
    // 1.
    struct Case {
        CZURString got;
        const char* expected;
    } cases[] = {
        {ZUR::Format("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42), "42|   42|42   |00042|+42"},
        {ZUR::Format("%u %x %X %o %#x", 4294967295u, 255u, 255u, 8u, 255u), "4294967295 ff FF 10 0xff"},
        {ZUR::Format("%ld %lu %lld %zu", -5L, 7UL, -9LL, static_cast<size_t>(12)), "-5 7 -9 12"},
        {ZUR::Format("%hd %hhu", 70000, 257), "4464 1"},
        {ZUR::Format("%.2f %8.3f %e %g %E", 3.14159, 2.5, 1500.0, 0.0001, 1.5),
         "3.14    2.500 1.500000e+03 0.0001 1.500000E+00"},
        {ZUR::Format("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.2"},
        {ZUR::Format("%*d|", -4, 7), "7   |"},
        {ZUR::Format("%s|%10s|%-4s|%.2s", "abc", "right", "l", "cut"), "abc|     right|l   |cu"},
        {ZUR::Format("%c%c%3c", 'a', 'b', 'c'), "ab  c"},
        {ZUR::Format("100%% %5%"), "100% %"},
        {ZUR::Format("%s|%.3s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), "(null)|(nu"},
        {ZUR::Format("%Lf", 1.5L), "1.500000"},
        {ZUR::Format("no conversions"), "no conversions"},
        {ZUR::Format(""), ""},
    };
    // A negative width passed through * left-justifies, so %*d with -4 pads 7 on the right to "7
    // ".
    for (const Case& c : cases)
        EXPECT_STREQ(c.expected, c.got);
}

// The Microsoft length prefixes (I64, I32, I, F, N) must be taken as sizes or ignored and never
// printed. A following %d must read the argument after the 64-bit one.
TEST(Format, WindowsSizePrefixes) {
    struct Case {
        CZURString got;
        const char* expected;
    } cases[] = {
        {ZUR::Format("%I64d", static_cast<int64_t>(INT64_MIN)), "-9223372036854775808"},
        {ZUR::Format("%I64u", static_cast<uint64_t>(UINT64_MAX)), "18446744073709551615"},
        {ZUR::Format("%I64x|%016I64X", static_cast<uint64_t>(0x1234567890ABCDEFull), static_cast<uint64_t>(0xABull)),
         "1234567890abcdef|00000000000000AB"},
        {ZUR::Format("%I64d %d", static_cast<int64_t>(5000000000LL), 7), "5000000000 7"},
        {ZUR::Format("%I32d %I32u", -3, 3u), "-3 3"},
        {ZUR::Format("%Id %Iu", static_cast<ptrdiff_t>(-2), static_cast<size_t>(2)), "-2 2"},
        {ZUR::Format("%Fs %Ns", "far", "near"), "far near"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.expected, c.got);
}

// %S and %C take wide arguments (the narrow forms with 'h'); they come out in the ANSI page.
TEST(Format, WideStringsAndCharacters) {
    const wchar_t* privet = L"\u041f\u0440\u0438\u0432\u0435\u0442";  // Привет
    const char* privetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    {
        AnsiPage page(65001);
        EXPECT_STREQ(privetUtf8, ZUR::Format("%S", privet));
        EXPECT_STREQ(privetUtf8, ZUR::Format("%ls", privet));
        EXPECT_STREQ(privetUtf8, ZUR::Format("%ws", privet));
        EXPECT_STREQ("narrow", ZUR::Format("%hS", "narrow"));
        EXPECT_STREQ("\xD0\x9F|x|y", ZUR::Format("%C|%hC|%c", static_cast<wint_t>(0x41F), 'x', 'y'));
        EXPECT_STREQ("\xD0\x9F", ZUR::Format("%lc", static_cast<wint_t>(0x41F)));
        EXPECT_STREQ("(null)", ZUR::Format("%S", static_cast<const wchar_t*>(nullptr)));
        // The precision counts bytes and never cuts a character in two.
        EXPECT_STREQ("\xD0\x9F", ZUR::Format("%.3S", privet));
        // Each of these characters takes two bytes in UTF-8. So a precision of 3 fits only one,
        // and 4 fits exactly two.
        EXPECT_STREQ("\xD0\x9F\xD1\x80", ZUR::Format("%.4S", privet));
        EXPECT_STREQ("  ab", ZUR::Format("%4S", L"ab"));
    }
    {
        AnsiPage page(1251);
        EXPECT_STREQ("\xCF\xF0\xE8\xE2\xE5\xF2", ZUR::Format("%S", privet));
        // In code page 1251 each character is one byte, so a precision of 3 keeps exactly three
        // characters.
        EXPECT_STREQ("\xCF\xF0\xE8", ZUR::Format("%.3S", privet));
    }
}

// Texts far longer than any fixed estimate: every one comes out whole.
TEST(Format, LongResultsAreExact) {
    const std::string hundred(100, 'x');
    // The result length must match the input exactly, not some estimate rounded up.
    EXPECT_EQ(hundred, Bytes(CallFormatV("%s", hundred.c_str())));
    EXPECT_STREQ("abc", CallFormatV("%.3s", "abcdef"));
    EXPECT_STREQ("1.50e+00", CallFormatV("%5.2e", 1.5));

    // A large %f: 1e300 has 301 digits before the point.
    CZURString big = CallFormatV("%f", 1e300);
    char expected[512];
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(std::string(expected), Bytes(big));
    // 301 digits before the point, plus the point and six decimals, gives 308.
    EXPECT_EQ(308, CallFormatV("%f", 1e300).GetLength());
    // DBL_MAX has DBL_MAX_10_EXP + 1 digits before the point, followed by the point and six
    // decimals.
    EXPECT_EQ(DBL_MAX_10_EXP + 1 + 7, CallFormatV("%f", DBL_MAX).GetLength());
    // "0." followed by 1000 digits gives 1002 bytes.
    EXPECT_EQ(1000 + 2, CallFormatV("%.1000f", 0.5).GetLength());
    EXPECT_EQ(5000, CallFormatV("%5000d", 1).GetLength());
    EXPECT_EQ(5000, CallFormatV("%*s", 5000, "x").GetLength());

    // A wide text of 300 Cyrillic letters takes 600 bytes in UTF-8.
    AnsiPage page(65001);
    std::wstring wide(300, L'\u0436');
    CZURString w = CallFormatV("[%S]", wide.c_str());
    // 300 two-byte letters give 600 bytes, plus the two brackets, 602. The bracket at the last
    // index shows that nothing was cut.
    EXPECT_EQ(602, w.GetLength());
    EXPECT_EQ('[', w[0]);
    EXPECT_EQ(']', w[601]);
}

TEST(Format, FormatArgumentMayBeTheStringItself) {
    CZURString s("abc");
    // The arguments point into the string's own buffer, so Format must read them before replacing
    // that buffer.
    s.Format("%s-%s", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_STREQ("abc-abc", s);
}

TEST(Format, CountConversionStoresBytesSoFar) {
    int n = -1;
    long ln = -1;
    // %n stores 3 after "abc" and %ln stores 6 after "def". Neither writes anything into the
    // output.
    EXPECT_STREQ("abcdef", ZUR::Format("abc%ndef%ln", &n, &ln));
    EXPECT_EQ(3, n);
    EXPECT_EQ(6, ln);
}

// A format that cannot be formatted: Format keeps the string, FormatV takes the format text.
TEST(Format, BadFormats) {
    struct Case {
        const char* fmt;
    } cases[] = {{"%y"}, {"abc%"}, {"%5"}, {"%k %d"}};
    for (const Case& c : cases) {
        CZURString s("kept");
        s.Format(c.fmt, 1);
        EXPECT_STREQ("kept", s) << c.fmt;
        // FormatV, unlike Format, replaces the string with the format text itself when the format
        // cannot be used.
        EXPECT_STREQ(c.fmt, CallFormatV(c.fmt, 1)) << c.fmt;
    }
    // A null format leaves the string untouched in both forms.
    CZURString s("kept");
    s.Format(nullptr);
    EXPECT_STREQ("kept", s);
    EXPECT_STREQ("unchanged", CallFormatV(nullptr));
}

TEST(Format, EmptyResultHasNoBody) {
    CZURString s("x");
    s.Format("%s", "");
    // An empty result frees the body instead of keeping a zero-length one.
    EXPECT_FALSE(s.HasBuffer());
    EXPECT_FALSE(ZUR::Format("").HasBuffer());
}

TEST(FormatLower, LowersAsciiOnly) {
    AnsiPage page(65001);
    EXPECT_STREQ("file abc.txt: 0xff", CZURString().FormatLower("FILE %s: 0x%X", "ABC.TXT", 255u));
    // Only ASCII letters are lowered. The multibyte bytes pass through unchanged, and only the "X"
    // becomes "x".
    EXPECT_STREQ("\xD0\x9F\xD0\xBF x", CZURString().FormatLower("%s X", "\xD0\x9F\xD0\xBF"));
}

TEST(FormatLower, WidthAndPrecisionStopAt256) {
    // Width and precision are cut to 256, so %300s, %.300s and %400d each give 256 bytes, while
    // widths under the limit still pad on either side.
    EXPECT_EQ(256, CZURString().FormatLower("%300s", "x").GetLength());
    const std::string long300(300, 'A');
    EXPECT_EQ(256, CZURString().FormatLower("%.300s", long300.c_str()).GetLength());
    EXPECT_EQ(256, CZURString().FormatLower("%400d", 5).GetLength());
    EXPECT_STREQ("     x", CZURString().FormatLower("%6s", "X"));
    EXPECT_STREQ("x     |", CZURString().FormatLower("%-6s|", "X"));
    EXPECT_STREQ("(nu", CZURString().FormatLower("%.3s", static_cast<const char*>(nullptr)));
    // A number longer than a piece still comes out whole.
    EXPECT_EQ(308, CZURString().FormatLower("%f", 1e300).GetLength());
}

// ---------------------------------------------------------------------------------------------
// InsertNumber

TEST(InsertNumber, Table) {
    struct Case {
        const char* fmt;
        long n;
        const char* expected;
    } cases[] = {
        {"id=%d%%", -5, "id=-5%%"},
        {"%D/%n/%N", 12, "12/12/12"},
        {"%x%s", 1, "%x%s"},
        {"end%", 3, "end%"},
        {"", 3, ""},
        {"%d", LONG_MIN, "-9223372036854775808"},
        {"%d", 0, "0"},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Filling with 'Z' makes a missing terminator or a stray write show in the comparison. The
        // expected texts show that %% stays as it is and that conversions other than d, D, n and N
        // are left alone.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(buf, ZUR::InsertNumber(buf, c.fmt, c.n));
        EXPECT_STREQ(c.expected, buf) << c.fmt;
    }
}

// ---------------------------------------------------------------------------------------------
// Resource texts and the message module

TEST(MessageText, MissingModuleAndTextsGiveEmptyStrings) {
    // Without the message module, every FormatMessage and FormatResource form gives an empty
    // string with no body, even when the string had text before.
    CZURString s("before");
    s.FormatMessage(146u, "arg", 5);
    EXPECT_FALSE(s.HasBuffer());
    s = "before";
    s.FormatMessage("zurkit2.dll", 146u, "arg");
    EXPECT_FALSE(s.HasBuffer());
    s = "before";
    s.FormatMessage(static_cast<const char*>(nullptr), 1u);
    EXPECT_FALSE(s.HasBuffer());
    EXPECT_FALSE(ZUR::FormatResource(1u, 2, 3).HasBuffer());

    struct Case {
        const char* module;
    } modules[] = {{nullptr}, {"ZURKIT2"}, {"zurkit2.dll"}, {"no-such-module.so"}};
    // Each module spelling, including none and a missing file, fails to load text 7. The failure
    // also frees any text the string had.
    for (const Case& c : modules) {
        CZURString t("before");
        EXPECT_FALSE(t.LoadString(7u, c.module));
        EXPECT_FALSE(t.HasBuffer());
        EXPECT_FALSE(CZURString(7u, c.module).HasBuffer());
    }
    // Neither the default module, the program's own handle nor a null handle gives the text
    // either.
    CZURString t("before");
    EXPECT_FALSE(t.LoadString(7u));
    EXPECT_FALSE(t.HasBuffer());
    t = "before";
    EXPECT_FALSE(t.LoadString(7u, GetModuleHandleA(nullptr)));
    EXPECT_FALSE(t.HasBuffer());
    t = "before";
    EXPECT_FALSE(t.LoadString(7u, nullptr));
    EXPECT_FALSE(t.HasBuffer());
}

TEST(MessageText, LanguageIsUnknownWithoutTheModule) {
    ZUR::MessageLanguage lang;
    lang.number = 42;
    EXPECT_FALSE(ZUR::GetMessageLanguage(lang));
    // A failed lookup leaves number as it was and gives no code text.
    EXPECT_EQ(42, lang.number);
    EXPECT_FALSE(lang.code.HasBuffer());
}

// ---------------------------------------------------------------------------------------------
// LoadLibraryFromInstance

std::string ExecutableFolder() {
    char path[4096] = {0};
    // readlink does not add a terminating zero, so its length is used. On failure the result is
    // empty. The folder is everything before the last '/'.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/'));
}

TEST(LoadLibraryFromInstance, FailureIsExplained) {
    int lastError = 0;
    CZURString message;
    testing::internal::CaptureStderr();
    // With no instance, the name is looked up in the executable's folder. The last argument true
    // also prints the explanation to stderr, which is captured for the checks below.
    HMODULE h = LoadLibraryFromInstance("no-such-library.so", nullptr, &lastError, &message, true);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(126, lastError);  // module not found
    // The message carries the error number in decimal and as eight hex digits, followed by the
    // full path that was tried.
    std::string expected = " (::GetLastError=126(0x0000007E) Library name=" + ExecutableFolder() +
                           "/no-such-library.so)";
    EXPECT_EQ(expected, Bytes(message));
    EXPECT_NE(std::string::npos, shown.find("LoadLibraryFromInstance"));
    EXPECT_NE(std::string::npos, shown.find(expected));

    // The out-parameters are optional.
    EXPECT_EQ(nullptr, LoadLibraryFromInstance("no-such-library.so", nullptr));
}

TEST(LoadLibraryFromInstance, LoadsFromTheInstanceFolder) {
    // The platform library lies in a folder of its own; asking relative to it finds it there.
    HMODULE platform = GetModuleHandleA("libostrelplatform.so");
    ASSERT_NE(nullptr, platform);
    int lastError = -1;
    // Loading the already loaded platform library relative to its own handle returns that same
    // handle. On success, lastError is not written, so it stays -1.
    HMODULE h = LoadLibraryFromInstance("libostrelplatform.so", platform, &lastError);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(platform, h);
    EXPECT_EQ(-1, lastError);
    // Releases the reference this load added, since the library was already loaded before.
    FreeLibrary(h);
}

// ---------------------------------------------------------------------------------------------
// ANSI and OEM code pages, against iconv

TEST(CodePages, Utf8AnsiAgainstIconv) {
    AnsiPage page(65001);
    const std::string text = "Abc \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91 123";
    // iconv gives the expected result independently of the conversion code under test, so both
    // directions are checked against it and the round trip must return the original bytes.
    const std::string oem = Iconv(text, "UTF-8", "CP866");
    CZURString s(text.c_str());
    s.AnsiToOem();
    EXPECT_EQ(oem, Bytes(s));
    // Back again: every OEM byte of a letter becomes two UTF-8 bytes.
    s.OemToAnsi();
    EXPECT_EQ(text, Bytes(s));
    // A text of OEM letters only, the longest growth there is.
    std::string letters;
    for (int c = 0x80; c <= 0xAF; ++c)
        letters += static_cast<char>(c);
    CZURString l(letters.c_str());
    l.OemToAnsi();
    EXPECT_EQ(Iconv(letters, "CP866", "UTF-8"), Bytes(l));
}

TEST(CodePages, Windows1251AnsiAgainstIconv) {
    AnsiPage page(1251);
    std::string text = "Test ";
    for (int c = 0xC0; c <= 0xFF; ++c)
        text += static_cast<char>(c);
    // The round trip back with OemToAnsi must restore every one of these bytes exactly.
    text += "\xA8\xB8";
    CZURString s(text.c_str());
    s.AnsiToOem();
    EXPECT_EQ(Iconv(text, "CP1251", "CP866"), Bytes(s));
    s.OemToAnsi();
    EXPECT_EQ(text, Bytes(s));
}

TEST(CodePages, ResultEndsAtFirstZeroByteAndEmptyStaysEmpty) {
    // The length 5 includes the bytes after the zero byte. Both conversions stop at that zero,
    // leaving length 2, and an empty string stays without a body.
    CZURString s("ab\0cd", 5);
    s.AnsiToOem();
    EXPECT_EQ(2, s.GetLength());
    CZURString t("ab\0cd", 5);
    t.OemToAnsi();
    EXPECT_EQ(2, t.GetLength());
    CZURString e;
    e.AnsiToOem();
    e.OemToAnsi();
    EXPECT_FALSE(e.HasBuffer());
}

}  // namespace
