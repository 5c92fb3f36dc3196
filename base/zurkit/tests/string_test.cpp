// CZURString storage, sharing, comparison, searching, editing, trimming and case;
// CZURPtr<char>; the backslash helpers.
#include <zurkit/string.h>

#include <win32/win32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies GetLength bytes, so embedded zero bytes are kept, unlike a conversion that stops at the
// first zero.
std::string Bytes(const CZURString& s) {
    return std::string(static_cast<const char*>(s), static_cast<size_t>(s.GetLength()));
}

// Switches the process's ANSI code page for one test and restores it afterwards.
class AnsiPage {
public:
    // PlatformSetAnsiCodePage returns the page it replaced, which is kept and restored by the
    // destructor. Even a test that leaves early through a failed ASSERT restores the page.
    explicit AnsiPage(UINT page) : m_old(PlatformSetAnsiCodePage(page)) {}
    ~AnsiPage() { PlatformSetAnsiCodePage(m_old); }

private:
    UINT m_old;
};

// ---------------------------------------------------------------------------------------------
// Construction and access

TEST(StringConstruct, EmptyFormsHaveNoBody) {
    // All six forms end up without a body. A length form whose first byte is zero counts as empty
    // too, and so does a null pointer with a length of 5.
    const CZURString forms[] = {CZURString(), CZURString(static_cast<const char*>(nullptr)), CZURString(""),
                                CZURString(static_cast<const char*>(nullptr), 5), CZURString("\0abc", 4),
                                CZURString("abc", 0)};
    for (const CZURString& s : forms) {
        EXPECT_FALSE(s.HasBuffer());
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_EQ(0, s.GetLength());
        // Even without a body, the conversion yields a non-null "" that C string functions can
        // read.
        ASSERT_NE(nullptr, static_cast<const char*>(s));
        EXPECT_STREQ("", s);
        EXPECT_TRUE(s.IsValidText());
    }
}

TEST(StringConstruct, LengthFormCopiesExactBytesIncludingZeros) {
    // The length form copies all five bytes, including the middle zero, and still puts a zero
    // after them.
    CZURString s("ab\0cd", 5);
    EXPECT_EQ(5, s.GetLength());
    EXPECT_EQ(std::string("ab\0cd", 5), Bytes(s));
    EXPECT_EQ('c', s.GetAt(3));
    EXPECT_EQ(0, static_cast<const char*>(s)[5]);
}

TEST(StringConstruct, ZeroCharacterGivesLengthOne) {
    // A single '\0' character makes a one-byte body, unlike "\0abc" with length 4, which is empty.
    CZURString s('\0');
    EXPECT_TRUE(s.HasBuffer());
    EXPECT_EQ(1, s.GetLength());
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_EQ(1, CZURString('x').GetLength());
}

TEST(StringConstruct, GetAtAndIndexOutsideTextGiveZero) {
    // GetAt and [] give 0 for any index outside 0 to length-1, negative ones included, and on a
    // string without a body.
    CZURString s("abc");
    EXPECT_EQ('a', s[0]);
    EXPECT_EQ('c', s.GetAt(2));
    EXPECT_EQ(0, s.GetAt(3));
    EXPECT_EQ(0, s[100]);
    EXPECT_EQ(0, s.GetAt(-1));
    EXPECT_EQ(0, CZURString().GetAt(0));
    int len = -1;
    const char* text = nullptr;
    // GetData reports the stored length and the same pointer the conversion gives.
    s.GetData(&len, &text);
    EXPECT_EQ(3, len);
    EXPECT_EQ(static_cast<const char*>(s), text);
}

TEST(StringConstruct, AssignStopsAtFirstZeroByte) {
    // Assign stops at the first zero byte even when a longer length is passed, so "ab\0cd" with 5
    // becomes "ab", and "\0" with 1 leaves no body.
    CZURString s("old");
    s.Assign("ab\0cd", 5);
    EXPECT_EQ("ab", Bytes(s));
    s.Assign("xyz", 2);
    EXPECT_EQ("xy", Bytes(s));
    s.Assign("\0", 1);
    EXPECT_FALSE(s.HasBuffer());
}

// ---------------------------------------------------------------------------------------------
// Sharing

TEST(StringShare, CopiesShareTheBodyAndSeeInPlaceChanges) {
    // Copies share one body, and the in-place operations write into it, so a sees every change and
    // its length too. "hello" goes to "HELLO", Replace gives "HExxO", TrimRight 'O' gives "HExx"
    // (4), and TrimLeft "HE" gives "xx" (2).
    CZURString a("hello");
    CZURString b(a);
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
    b.MakeUpper();
    EXPECT_STREQ("HELLO", a);
    b.Replace('L', 'x');
    EXPECT_STREQ("HExxO", a);
    b.TrimRight('O');
    EXPECT_STREQ("HExx", a);
    EXPECT_EQ(4, a.GetLength());
    b.TrimLeft("HE");
    EXPECT_STREQ("xx", a);
    EXPECT_EQ(2, a.GetLength());
}

TEST(StringShare, BuildingOperationsLeaveOtherHoldersAlone) {
    // Appending, flag Trim, Delete, text Replace and Insert give the changed holder its own body.
    // For c, "abc" stays as it is under Trim(0x03), Delete gives "bc", Replace gives "bZ" and
    // Insert at 1 gives "b--Z", while a keeps "abc".
    CZURString a("abc");
    CZURString b(a);
    b += "def";
    EXPECT_STREQ("abc", a);
    EXPECT_STREQ("abcdef", b);
    CZURString c(a);
    c.Trim(0x03);
    c.Delete(0, 1);
    c.Replace("c", "Z");
    c.Insert("--", 1);
    EXPECT_STREQ("abc", a);
    EXPECT_STREQ("b--Z", c);
}

TEST(StringShare, AssignmentHandlesSelfAndOwnText) {
    // Assigning a string to itself, or its own pointer, keeps the same body. A tail of the own
    // body must be copied before the old body goes, or "xt" would be read from freed memory.
    // Assigning "" or null drops the body.
    CZURString a("text");
    const CZURString& alias = a;
    a = alias;
    EXPECT_STREQ("text", a);
    const char* own = a;
    a = own;
    EXPECT_EQ(own, static_cast<const char*>(a));
    a = own + 2;  // a tail of the own body
    EXPECT_STREQ("xt", a);
    a = "";
    EXPECT_FALSE(a.HasBuffer());
    a = "x";
    a = static_cast<const char*>(nullptr);
    EXPECT_FALSE(a.HasBuffer());
}

TEST(StringShare, LeftOfWholeTextSharesRightCopies) {
    // Left with a count at or beyond the length hands back the same body, while Right gives equal
    // text in a new body.
    CZURString s("abc");
    EXPECT_EQ(static_cast<const char*>(s), static_cast<const char*>(s.Left(10)));
    CZURString right = s.Right(10);
    EXPECT_STREQ("abc", right);
    EXPECT_NE(static_cast<const char*>(s), static_cast<const char*>(right));
}

TEST(StringShare, EmptyTargetOfAppendOrInsertSharesTheOperand) {
    // Appending to or inserting into a string without a body simply shares the operand's body.
    CZURString s("abc");
    CZURString t;
    t += s;
    EXPECT_EQ(static_cast<const char*>(s), static_cast<const char*>(t));
    CZURString u;
    u.Insert(s, 0);
    EXPECT_EQ(static_cast<const char*>(s), static_cast<const char*>(u));
}

// Copies and releases of one body from many threads: a racy count would free the body twice
// or never (the sanitizers report both).
TEST(StringShare, CopiesAcrossThreadsKeepTheCountExact) {
    // Eight threads each make 20000 copies and assignments. Every copy must see the 11-byte text,
    // for 160000 successes in all.
    CZURString shared("shared body");
    std::vector<std::thread> threads;
    // The counter is atomic because all eight threads add to it at once.
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &ok] {
            for (int i = 0; i < 20000; ++i) {
                CZURString copy(shared);
                CZURString other;
                other = copy;
                if (other.GetLength() == 11)
                    ++ok;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(8 * 20000, ok.load());
    EXPECT_STREQ("shared body", shared);
}

TEST(StringReference, ReleaseDestroysAtZero) {
    // Counted records its destruction through m_gone, so the test can see when Release deletes the
    // object.
    struct Counted : CZURReference {
        explicit Counted(bool* gone) : m_gone(gone) {}
        ~Counted() override { *m_gone = true; }
        bool* m_gone;
    };
    bool gone = false;
    Counted* c = new Counted(&gone);
    // A new object holds one reference. AddRef and Release return the new count, and Release
    // deletes the object when the count reaches 0, so the test never calls delete.
    EXPECT_TRUE(c->IsSingleRef());
    EXPECT_EQ(2, c->AddRef());
    EXPECT_FALSE(c->IsSingleRef());
    EXPECT_EQ(1, c->Release());
    EXPECT_FALSE(gone);
    EXPECT_EQ(0, c->Release());
    EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------------------------
// Comparison

TEST(StringCompare, EqualityOfEmptyStrings) {
    // A string without a body equals another such string and a null pointer, but not "". Against a
    // character pointer, "" and null are therefore different.
    CZURString empty, text("a");
    EXPECT_TRUE(empty == CZURString());
    EXPECT_FALSE(empty != CZURString());
    EXPECT_FALSE(empty == "");
    EXPECT_TRUE(empty != "");
    EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
    EXPECT_FALSE(text == static_cast<const char*>(nullptr));
    EXPECT_FALSE(text == empty);
    EXPECT_FALSE(empty == text);
    EXPECT_TRUE(text == "a");
    EXPECT_TRUE(text != "b");
    EXPECT_TRUE(CZURString("a") == text);
}

TEST(StringCompare, OrderingIsUnsignedAndFalseAgainstEmpty) {
    // Bytes are ordered unsigned, so 'a' (0x61) is below 0xC0. Any ordering between an empty
    // string and text is false in both directions.
    CZURString low("a"), high("\xC0"), empty;
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
    EXPECT_FALSE(low < low);
    EXPECT_FALSE(low > low);
    EXPECT_FALSE(empty < low);
    EXPECT_FALSE(low < empty);
    EXPECT_FALSE(empty > low);
    EXPECT_FALSE(low > empty);
}

// Compare returns -1, 0 or 1. A string without a body is below any non-null text, "" included, and
// equal only to null. Text compared with null gives 1. With ignoreCase only ASCII letters fold,
// and CompareNoCase must agree with Compare(other, true).
TEST(StringCompare, CompareTable) {
    struct Case {
        const char* self;
        const char* other;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {nullptr, "", false, -1},      {"", "", false, -1},         {"x", nullptr, false, 1},
        {nullptr, nullptr, false, 0},  {"abc", "abc", false, 0},    {"abc", "abd", false, -1},
        {"abd", "abc", false, 1},      {"ab", "abc", false, -1},    {"\xE0", "a", false, 1},
        {"ABC", "abc", false, -1},     {"ABC", "abc", true, 0},     {"abc", "ABD", true, -1},
        {"\xD0\x9F", "\xD0\xBF", true, -1},  // UTF-8 letters do not fold here
    };
    for (const Case& c : cases) {
        // Null and "" both construct an empty string, so those self rows behave alike.
        CZURString s(c.self);
        EXPECT_EQ(c.expected, s.Compare(c.other, c.ignoreCase)) << (c.self ? c.self : "(null)");
        if (c.ignoreCase) {
            EXPECT_EQ(c.expected, s.CompareNoCase(c.other));
        }
    }
}

TEST(StringCollate, PresenceRulesMatchCompare) {
    // Before any locale ordering, Collate applies the same rules as Compare for empty and null.
    EXPECT_EQ(-1, CZURString().Collate(""));
    EXPECT_EQ(1, CZURString("a").Collate(nullptr));
    EXPECT_EQ(0, CZURString().Collate(nullptr));
    EXPECT_EQ(0, CZURString("abc").Collate("abc"));
}

// Russian order: Latin before Cyrillic, Ё right after Е, case only as a later difference.
TEST(StringCollate, RussianOrderInBothAnsiPages) {
    struct Page {
        UINT page;
        const char* ye;       // Е
        const char* yo;       // Ё
        const char* zhe;      // Ж
        const char* small_a;  // а
        const char* big_b;    // Б
    } pages[] = {
        {65001, "\xD0\x95", "\xD0\x81", "\xD0\x96", "\xD0\xB0", "\xD0\x91"},
        {1251, "\xC5", "\xA8", "\xC6", "\xE0", "\xC1"},
    };
    // The AnsiPage lives inside the loop body, so each page is restored before the next one is
    // set.
    for (const Page& p : pages) {
        AnsiPage page(p.page);
        SCOPED_TRACE(p.page);
        EXPECT_LT(CZURString(p.ye).Collate(p.yo), 0);
        EXPECT_LT(CZURString(p.yo).Collate(p.zhe), 0);
        EXPECT_LT(CZURString("z").Collate(p.small_a), 0);
        EXPECT_LT(CZURString(p.small_a).Collate(p.big_b), 0);  // byte order would say otherwise
        EXPECT_GT(CZURString(p.big_b).Collate(p.small_a), 0);
        // Collate sees the case difference, but CollateNoCase ignores it.
        EXPECT_EQ(0, CZURString("Abc").CollateNoCase("aBC"));
        EXPECT_NE(0, CZURString("Abc").Collate("aBC"));
    }
}

// Collation must not switch the process-wide C locale: another thread watching it while
// collations run sees it unchanged.
TEST(StringCollate, LeavesTheProcessLocaleAlone) {
    // The locale name is copied because later setlocale calls may overwrite the text it points to.
    // The watcher counts every moment the name differs or is null.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread watcher([&] {
        while (!stop) {
            const char* now = std::setlocale(LC_ALL, nullptr);
            if (!now || before != now)
                ++changes;
        }
    });
    CZURString a("\xD0\xB5\xD0\xB6");
    // Many collations give the watcher time to catch any brief switch of the locale.
    for (int i = 0; i < 20000; ++i) {
        a.Collate("\xD0\xB5\xD0\xB5");
        a.CollateNoCase("ABC");
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(0, changes.load());
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Searching

TEST(StringFind, CharactersAndSubstrings) {
    // Find returns the first index and ReverseFind the last. Both return -1 when nothing is found,
    // on an empty string, for a null needle, or when the needle is longer than the text.
    // Find(text, true) and FindNoCase ignore case.
    CZURString s("abcabc");
    EXPECT_EQ(1, s.Find('b'));
    EXPECT_EQ(4, s.ReverseFind('b'));
    EXPECT_EQ(-1, s.Find('z'));
    EXPECT_EQ(-1, s.ReverseFind('z'));
    EXPECT_EQ(-1, CZURString().Find('a'));
    EXPECT_EQ(-1, CZURString().ReverseFind('a'));
    EXPECT_EQ(2, s.Find("ca"));
    EXPECT_EQ(-1, s.Find("cb"));
    EXPECT_EQ(-1, s.Find(nullptr));
    EXPECT_EQ(-1, s.Find("CA"));
    EXPECT_EQ(2, s.Find("CA", true));
    EXPECT_EQ(2, s.FindNoCase("cA"));
    EXPECT_EQ(-1, s.Find("abcabcx"));
}

TEST(StringFind, WorksOnBinaryBytes) {
    // Searching uses the stored length rather than strlen, so the zero at index 1 is found and the
    // bytes after it are searched too.
    CZURString s("\x30\x00\x06\x03", 4);
    EXPECT_EQ(1, s.Find('\0'));
    EXPECT_EQ(2, s.Find("\x06\x03"));
    EXPECT_EQ(3, s.ReverseFind('\x03'));
}

TEST(StringFind, NoCaseLeavesUtf8SequencesIntact) {
    // "Пп" (U+041F U+043F): 0xD0 0x9F 0xD0 0xBF; folding a byte of a sequence would wrongly match.
    CZURString s("x\xD0\x9F\xD0\xBFy");
    // Indexes: 'x' is at 0, the first pair at 1 and 2, the second pair at 3 and 4, and 'y' at 5.
    // The uppercase "Y" still finds 'y'.
    EXPECT_EQ(3, s.FindNoCase("\xD0\xBF"));
    EXPECT_EQ(5, s.FindNoCase("Y"));
}

TEST(StringFind, SpanExcludingAndDigitTests) {
    // SpanExcluding returns the text before the first byte from the set, or the whole text if
    // there is none; an empty prefix has no body.
    EXPECT_STREQ("ab", CZURString("ab,cd;").SpanExcluding(";,"));
    EXPECT_STREQ("abc", CZURString("abc").SpanExcluding("xyz"));
    EXPECT_FALSE(CZURString(",x").SpanExcluding(",").HasBuffer());
    EXPECT_FALSE(CZURString().SpanExcluding(",").HasBuffer());

    struct Case {
        const char* text;
        bool digits;
        bool hex;
    } cases[] = {{"", true, true},        {"0123456789", true, true}, {"0aF9", false, true},
                 {"12 3", false, false},  {"g1", false, false},       {"\xD9", false, false}};
    // IsDigits and IsHexDigits are true for empty text; a space, a letter past 'f' or a high byte
    // makes them false.
    for (const Case& c : cases) {
        EXPECT_EQ(c.digits, CZURString(c.text).IsDigits()) << c.text;
        EXPECT_EQ(c.hex, CZURString(c.text).IsHexDigits()) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Editing

TEST(StringEdit, AppendAndConcatenate) {
    // Adding null or "" to an empty string leaves it without a body. An appended '\0' counts as a
    // byte, so the length is 5, and s += s copies all five, zeros included, giving 10.
    CZURString s;
    s += static_cast<const char*>(nullptr);
    s += "";
    EXPECT_FALSE(s.HasBuffer());
    s += 'a';
    s += "bc";
    s += CZURString();
    s += CZURString("d");
    EXPECT_STREQ("abcd", s);
    s += '\0';
    EXPECT_EQ(5, s.GetLength());
    s += s;
    EXPECT_EQ(std::string("abcd\0abcd\0", 10), Bytes(s));
    CZURString base("x");
    // The + operators build new strings and leave base as "x".
    EXPECT_STREQ("xy", base + 'y');
    EXPECT_STREQ("xyz", base + "yz");
    EXPECT_STREQ("xx", base + base);
    EXPECT_STREQ("x", base);
}

// Insert works for positions 0 to length. A negative or larger position leaves the text unchanged,
// so inserting at 1 into "" does nothing.
TEST(StringEdit, InsertTable) {
    struct Case {
        const char* text;
        const char* insert;
        int pos;
        const char* expected;
    } cases[] = {
        {"abc", "XY", 0, "XYabc"}, {"abc", "XY", 1, "aXYbc"}, {"abc", "XY", 3, "abcXY"},
        {"abc", "XY", 4, "abc"},   {"abc", "", 1, "abc"},     {"abc", "XY", -1, "abc"},
        {"", "XY", 0, "XY"},       {"", "XY", 1, ""},
    };
    for (const Case& c : cases) {
        CZURString s(c.text);
        s.Insert(c.insert, c.pos);
        EXPECT_STREQ(c.expected, s) << c.text << " @" << c.pos;
    }
}

// The text is inserted at the column in every '\n'-separated line at least that long. In
// "abcd\nx\nefg" at column 2, "ab--cd" and "ef--g" change but "x" does not. At column 0, the empty
// line after the final '\n' qualifies too.
TEST(StringEdit, InsertAtColumnTable) {
    struct Case {
        const char* text;
        int col;
        const char* expected;
    } cases[] = {
        {"abcd\nx\nefg", 2, "ab--cd\nx\nef--g"},
        {"abcd", 2, "ab--cd"},        // no line end: a plain insert
        {"a\nb", 2, "a\nb"},          // no line long enough
        {"ab\n", 0, "--ab\n--"},      // the empty last line is long enough for column 0
        {"abc\n\nxy", 2, "ab--c\n\nxy--"},
    };
    for (const Case& c : cases) {
        CZURString s(c.text);
        s.InsertAtColumn("--", c.col);
        EXPECT_STREQ(c.expected, s) << c.text;
    }
}

// A negative position is raised to 0 with the count kept, so (-3, 2) removes "ab". A count past
// the end is cut at the end. A position at the end, or a count of 0 or less, changes nothing.
TEST(StringEdit, DeleteTable) {
    struct Case {
        int pos;
        int count;
        const char* expected;
    } cases[] = {
        {-3, 2, "cdef"}, {2, 100, "ab"}, {0, 6, ""}, {1, 1, "acdef"},
        {6, 1, "abcdef"}, {2, 0, "abcdef"}, {2, -1, "abcdef"},
    };
    for (const Case& c : cases) {
        CZURString s("abcdef");
        s.Delete(c.pos, c.count);
        EXPECT_STREQ(c.expected, s) << c.pos << "," << c.count;
        EXPECT_EQ(*c.expected != 0, s.HasBuffer());
    }
}

TEST(StringEdit, RemoveAndRemoveChars) {
    // Remove deletes only the first match, so "a-b-c" becomes "ab-c"; passing true makes the match
    // ignore case.
    CZURString s("a-b-c");
    s.Remove("-");
    EXPECT_STREQ("ab-c", s);
    s.Remove("B", true);
    EXPECT_STREQ("a-c", s);
    s.Remove("");
    s.Remove(nullptr);
    s.Remove("zz");
    EXPECT_STREQ("a-c", s);

    CZURString r("a,b;c");
    CZURString shared(r);
    // When no byte of the set occurs, RemoveChars keeps the shared body; otherwise it builds a new
    // one and leaves the sharer with the old text.
    r.RemoveChars("xyz");
    EXPECT_EQ(static_cast<const char*>(shared), static_cast<const char*>(r));  // unchanged: kept
    r.RemoveChars(",;");
    EXPECT_STREQ("abc", r);
    EXPECT_STREQ("a,b;c", shared);
    r.RemoveChars("abc");
    EXPECT_FALSE(r.HasBuffer());
}

// Every non-overlapping match is replaced from the left, so "aaa" with "aa" becomes "ba". Inserted
// text is not searched again, so "b" to "bb" gives "abbc". A null or empty needle does nothing,
// and a null replacement deletes the match.
TEST(StringEdit, ReplaceTextTable) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"aba", "a", "X", "XbX"},      {"", "a", "X", ""},           {"aaa", "aa", "b", "ba"},
        {"abc", "b", "bb", "abbc"},    {"abc", "abc", "", ""},       {"abc", "", "X", "abc"},
        {"abc", nullptr, "X", "abc"},  {"abc", "b", nullptr, "ac"},  {"a.b.c", ".", "\\", "a\\b\\c"},
    };
    for (const Case& c : cases) {
        CZURString s(c.text);
        s.Replace(c.from, c.to);
        EXPECT_STREQ(c.expected, s) << c.text;
        EXPECT_EQ(*c.expected != 0, s.HasBuffer()) << c.text;
    }
}

// A negative count gives empty text, and a count past the end is cut at the end. Mid raises a
// negative start to 0 with its count kept, so Mid(-1, 2) is "ab". Empty results have no body.
TEST(StringEdit, LeftRightMidTable) {
    CZURString s("abc");
    struct Case {
        CZURString got;
        const char* expected;
    } cases[] = {
        {s.Left(2), "ab"},    {s.Left(0), ""},      {s.Left(-1), ""},      {s.Left(3), "abc"},
        {s.Right(2), "bc"},   {s.Right(0), ""},     {s.Right(9), "abc"},   {s.Right(-2), ""},
        {s.Mid(1, 1), "b"},   {s.Mid(1, 9), "bc"},  {s.Mid(3, 1), ""},     {s.Mid(0, 0), ""},
        {s.Mid(-1, 2), "ab"}, {CZURString().Left(1), ""}, {CZURString().Mid(0, 1), ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.expected, c.got);
        EXPECT_EQ(*c.expected != 0, c.got.HasBuffer());
    }
}

// AppendLineEnd adds "\r\n" unless the text is empty or already ends with '\n'.
// AddTrailingBackslash adds '/' unless the last byte is '/', and adds it even to empty text.
TEST(StringEdit, LineEndAndTrailingBackslash) {
    struct Case {
        const char* text;
        const char* lineEnd;
        const char* backslash;
    } cases[] = {
        {"", "", "/"},
        {"a", "a\r\n", "a/"},
        {"a\n", "a\n", "a\n/"},
        {"dir/", "dir/\r\n", "dir/"},
        // '/' is the separator; a backslash ends a name like any other character.
        {"dir\\", "dir\\\r\n", "dir\\/"},
    };
    for (const Case& c : cases) {
        CZURString s(c.text);
        s.AppendLineEnd();
        EXPECT_STREQ(c.lineEnd, s);
        CZURString b(c.text);
        b.AddTrailingBackslash();
        EXPECT_STREQ(c.backslash, b);
    }
}

// ---------------------------------------------------------------------------------------------
// Trim

TEST(StringTrim, FlagTable) {
    struct Case {
        const char* text;
        int flags;
        const char* expected;
    } cases[] = {
        {"   ", 0x003, ""},
        {"  a b  ", 0x001, "a b  "},
        {"  a b  ", 0x002, "  a b"},
        {"  a b  ", 0x003, "a b"},
        {"abc/ ", 0x012, "abc/"},  // the slash test looks at the last byte on entry
        {"abc/", 0x010, "abc"},
        {"abc\\", 0x010, "abc\\"},
        {"abc//", 0x010, "abc/"},
        {"ab\n\n", 0x004, "ab\n"},
        {"ab\r\n\r\n", 0x040, "ab"},
        {"http://abc/", 0x020, "abc"},
        {"HTTP://abc", 0x020, "abc"},
        {"http://", 0x020, "http://"},  // not longer than the prefix
        {"ftp://abc/", 0x020, "ftp://abc/"},
        {" \" a b \" ", 0x100, "a b"},
        {"\"\"", 0x100, ""},
        {"  a b  c  ", 0x080, "abc"},
        {"    ", 0x080, ""},
        {"abc", 0x1FF, "abc"},
        // Two trailing steps never remove the same bytes twice, nor a byte outside their set.
        {"ab\r\n", 0x044, "ab"},
        {"ab\n", 0x044, "ab"},
        {"a b  ", 0x082, "ab"},
        {"x  ", 0x180, "x"},
    };
    // An empty result must also have no body.
    for (const Case& c : cases) {
        CZURString s(c.text);
        s.Trim(c.flags);
        EXPECT_STREQ(c.expected, s) << "'" << c.text << "' flags " << std::hex << c.flags;
        EXPECT_EQ(*c.expected != 0, s.HasBuffer()) << c.text;
    }
}

TEST(StringTrim, NeverWritesTheSharedBody) {
    // Trim on a copy builds its own body. Trim(0) changes nothing and keeps the shared one.
    CZURString a("  abc  ");
    CZURString b(a);
    b.Trim(0x083);
    EXPECT_STREQ("abc", b);
    EXPECT_STREQ("  abc  ", a);
    CZURString c(a);
    c.Trim(0);
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(c));
}

// TrimLeft and TrimRight remove bytes of the set from one end only, and update the length. A null
// or empty set does nothing, and text made only of set bytes becomes empty.
TEST(StringTrim, InPlaceTrimsTable) {
    struct Case {
        const char* text;
        const char* set;
        const char* left;
        const char* right;
    } cases[] = {
        {"xxabcxx", "x", "abcxx", "xxabc"},
        {" \tab\t ", " \t", "ab\t ", " \tab"},
        {"abc", "", "abc", "abc"},
        {"abc", nullptr, "abc", "abc"},
        {"xxx", "x", "", ""},
    };
    for (const Case& c : cases) {
        CZURString l(c.text), r(c.text);
        l.TrimLeft(c.set);
        r.TrimRight(c.set);
        EXPECT_STREQ(c.left, l);
        EXPECT_STREQ(c.right, r);
        EXPECT_EQ(static_cast<int>(std::strlen(c.left)), l.GetLength());
        EXPECT_EQ(static_cast<int>(std::strlen(c.right)), r.GetLength());
    }
    // The single-character overloads trim in the same way.
    CZURString s("--a--");
    s.TrimLeft('-');
    s.TrimRight('-');
    EXPECT_STREQ("a", s);
    EXPECT_EQ(1, s.GetLength());
}

// ---------------------------------------------------------------------------------------------
// Case

TEST(StringCase, Utf8FoldsAsciiOnlyAndKeepsSequences) {
    // Under page 65001, all four operations change ASCII letters only and leave the two-byte
    // sequences as they are.
    AnsiPage page(65001);
    // "Ёж Abc": 0xD0 0x81 0xD0 0xB6 ...
    const char* text = "\xD0\x81\xD0\xB6 Abc";
    struct Case {
        // op points to a no-argument member function, called through .* on a fresh copy each time.
        void (CZURString::*op)();
        const char* expected;
    } cases[] = {
        {&CZURString::MakeUpper, "\xD0\x81\xD0\xB6 ABC"},
        {&CZURString::MakeLower, "\xD0\x81\xD0\xB6 abc"},
        {&CZURString::ToUpper, "\xD0\x81\xD0\xB6 ABC"},
        {&CZURString::ToLower, "\xD0\x81\xD0\xB6 abc"},
    };
    for (const Case& c : cases) {
        CZURString s(text);
        (s.*c.op)();
        EXPECT_STREQ(c.expected, s);
    }
}

TEST(StringCase, Windows1251UsesTheLetterTable) {
    // Under page 1251, MakeUpper and MakeLower map each byte 0xC0 to 0xDF to and from the byte
    // 0x20 above it. They also map the pair 0xA8 and 0xB8, fold ASCII, and leave 0xB9 alone.
    AnsiPage page(1251);
    // Every capital and small letter of the page, Ё and ё included, plus ASCII and a sign.
    std::string capitals, smalls;
    for (int c = 0xC0; c <= 0xDF; ++c) {
        capitals += static_cast<char>(c);
        smalls += static_cast<char>(c + 0x20);
    }
    capitals += "\xA8QZ\xB9";
    smalls += "\xB8qz\xB9";
    CZURString up(smalls.c_str());
    up.MakeUpper();
    EXPECT_EQ(capitals, Bytes(up));
    CZURString down(capitals.c_str());
    down.MakeLower();
    EXPECT_EQ(smalls, Bytes(down));

    // ToUpper and ToLower fold ASCII letters only.
    CZURString ascii("\xE0z");
    ascii.ToUpper();
    EXPECT_EQ("\xE0Z", Bytes(ascii));
}

TEST(StringCase, ReplaceCharacterInPlace) {
    // Replace with characters edits in place; on an empty string it creates no body.
    CZURString s("a/b/c");
    s.Replace('/', '\\');
    EXPECT_STREQ("a\\b\\c", s);
    CZURString empty;
    empty.Replace('a', 'b');
    EXPECT_FALSE(empty.HasBuffer());
}

// ---------------------------------------------------------------------------------------------
// CZURPtr<char> and the backslash helpers

TEST(StringPtr, ZeroItemsPointAtStaticText) {
    // With zero items, Get points at static text shared by every such object, so two of them
    // return the same pointer.
    CZURPtr<char> none(0);
    EXPECT_EQ(0u, none.GetCount());
    EXPECT_STREQ("(CZURPtr:ZeroItems)", none.Get());
    CZURPtr<char> none2(0);
    EXPECT_EQ(none.Get(), none2.Get());
}

TEST(StringPtr, ArrayIsZeroFilledAndIndexed) {
    unsigned flags = 0;
    // The flags word stays 0 here. The 16 items start zeroed, and GetAt(i) is Get() + i.
    CZURPtr<char> p(16, &flags);
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(16u, p.GetCount());
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(0, *p.GetAt(i));
    EXPECT_EQ(p.Get() + 5, p.GetAt(5));
    // The CZURPtr goes straight to strcpy as a char pointer; "fits" with its zero takes 5 of the
    // 16 bytes.
    std::strcpy(p, "fits");
    EXPECT_STREQ("fits", p.Get());
}

TEST(StringBackslash, AddAndRemoveTable) {
    struct Case {
        const char* text;
        const char* added;
        const char* removed;
    } cases[] = {
        {"", "/", ""},
        {"c:", "c:/", "c:"},
        {"c:/", "c:/", "c:"},
        {"a//", "a//", "a/"},
        // '/' is the separator; a backslash ends a name like any other character.
        {"docs\\", "docs\\/", "docs\\"},
    };
    for (const Case& c : cases) {
        // The 16-byte buffer holds the longest text plus an added '/'. AddBackslash and
        // RemoveBackslash edit it in place and return it. RemoveBackslash drops only one '/', so
        // "a//" becomes "a/", and it leaves "c:" alone.
        char buf[16];
        std::strcpy(buf, c.text);
        EXPECT_STREQ(c.added, ZUR::AddBackslash(buf));
        std::strcpy(buf, c.text);
        EXPECT_STREQ(c.removed, ZUR::RemoveBackslash(buf));
    }
}

}  // namespace
