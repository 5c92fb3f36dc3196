// Tests of path values, wildcard matching and masks.
#include <zurkit/path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using ZUR::FILENAME;

// Converts through c_str into a std::string, so EXPECT_EQ compares the text rather than two
// pointers.
std::string Str(const FILENAME& f) {
    return f.c_str();
}

// Construction from text drops surrounding spaces, tabs and line ends, while operator= keeps the
// text exactly as given until Trim is called.
TEST(FilenameTest, ConstructionTrimsAssignmentDoesNot) {
    EXPECT_EQ(Str(FILENAME("  C:\\dir\\file.txt \t\n")), "C:\\dir\\file.txt");
    EXPECT_EQ(Str(FILENAME(CZURString(" /tmp/x "))), "/tmp/x");
    EXPECT_TRUE(FILENAME(static_cast<const char*>(nullptr)).IsEmpty());
    // Construction from the number 7 is expected to give an empty value, as a null pointer does.
    EXPECT_TRUE(FILENAME(7).IsEmpty());

    FILENAME f;
    f = "  spaced  ";
    EXPECT_EQ(Str(f), "  spaced  ");
    f.Trim();
    EXPECT_EQ(Str(f), "spaced");
    EXPECT_EQ(std::string(f.GetString()), "spaced");
    f.Clear();
    EXPECT_TRUE(f.IsEmpty());
}

// Each case is checked three ways: the two-text constructor, a FILENAME folder plus a name, and
// assignment followed by Append. A '/' ending the folder and one starting the name collapse into
// one, so "/dir/" + "/file.txt" gives "/dir/file.txt". An empty or null folder yields the name
// alone, and a null name leaves the folder unchanged.
TEST(FilenameTest, Joining) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    const std::vector<Case> cases = {
        {"/dir/", "/file.txt", "/dir/file.txt"},
        // A backslash is a character of a name, never a separator.
        {"docs\\", "plan.txt", "docs\\/plan.txt"},
        {"/tmp", "\\x", "/tmp/\\x"},
        {"", "file.txt", "file.txt"},
        {nullptr, "file.txt", "file.txt"},
        {"/tmp", "x", "/tmp/x"},
        {"/tmp/", "/x", "/tmp/x"},
        {"C:\\dir", "file.txt", "C:\\dir/file.txt"},
        {"/tmp", nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        // Null pointers are shown as "(null)", because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(null)") + " + " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(Str(FILENAME(c.folder, c.name)), c.joined);
        EXPECT_EQ(Str(FILENAME(FILENAME(c.folder), c.name)), c.joined);
        FILENAME appended;
        // Assignment does not trim, and Append must add the separator itself when the folder does
        // not end with '/'.
        appended = c.folder;
        appended.Append(c.name);
        EXPECT_EQ(Str(appended), c.joined);
    }
    // A name that itself holds a '/' is joined as it stands, giving "/a/b/c".
    EXPECT_EQ(Str(FILENAME(FILENAME("/a"), FILENAME("b/c"))), "/a/b/c");
    // The three-part form adds a dot and the extension; a null extension still leaves the dot.
    EXPECT_EQ(Str(FILENAME("/a", "doc", "txt")), "/a/doc.txt");
    EXPECT_EQ(Str(FILENAME("/a", "doc", nullptr)), "/a/doc.");
}

// The name is what follows the last '/'. The folder is what precedes it, with the trailing '/'
// dropped, except that a lone leading '/' stays as "/". The title is the name up to its last dot,
// and the extension is what follows that dot. So "/x/archive.tar.gz" splits into "archive.tar" and
// "gz", and "/dir/.hidden" has an empty title.
TEST(FilenameTest, Parts) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* title;
        const char* ext;
    };
    const std::vector<Case> cases = {
        // The dot of a folder name is no extension.
        {"/a.b/file", "file", "/a.b", "file", ""},
        {"/x/doc.txt", "doc.txt", "/x", "doc", "txt"},
        // A backslash is a character of a name, never a separator.
        {"docs\\plan.txt", "docs\\plan.txt", "", "docs\\plan", "txt"},
        {"/x/..\\..\\doc.txt", "..\\..\\doc.txt", "/x", "..\\..\\doc", "txt"},
        {"/a.b\\file", "a.b\\file", "/", "a", "b\\file"},
        {"/x/archive.tar.gz", "archive.tar.gz", "/x", "archive.tar", "gz"},
        {"mixed\\sep/name.ext", "name.ext", "mixed\\sep", "name", "ext"},
        {"plain", "plain", "", "plain", ""},
        {"plain.txt", "plain.txt", "", "plain", "txt"},
        {"/file.txt", "file.txt", "/", "file", "txt"},
        {"\\file.txt", "\\file.txt", "", "\\file", "txt"},
        {"/dir/", "", "/dir", "", ""},
        {"/dir/.hidden", ".hidden", "/dir", "", "hidden"},
        {"/dir/name.", "name.", "/dir", "name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FILENAME f;
        f = c.path;
        // One 64-byte buffer is reused by every getter, so each check runs before the next call
        // overwrites it.
        char buf[64];
        EXPECT_STREQ(f.GetName(buf), c.name);
        // The overloads that return a FILENAME must agree with the buffer-filling ones.
        EXPECT_EQ(Str(f.GetName()), c.name);
        EXPECT_STREQ(f.GetFolder(buf), c.folder);
        EXPECT_EQ(Str(f.GetFolder()), c.folder);
        EXPECT_STREQ(f.GetTitle(buf), c.title);
        EXPECT_STREQ(f.GetExtension(buf), c.ext);
    }
}

// GetNameAndExt writes the title into name and the extension with its dot into ext. It returns
// name, or null when the title is empty, as for "/x/.txt" and "/x/".
TEST(FilenameTest, NameAndExtensionAsSplit) {
    struct Case {
        const char* path;
        const char* name;  // NULL: no name
        const char* ext;
    };
    for (const Case& c : {Case{"/x/doc.txt", "doc", ".txt"}, Case{"/x/docs\\plan.txt", "docs\\plan", ".txt"},
                          Case{"/x/.txt", nullptr, ".txt"}, Case{"/x/", nullptr, ""}}) {
        SCOPED_TRACE(c.path);
        FILENAME f;
        f = c.path;
        // Both buffers start as "junk", so the ext check shows that ext is written even when no
        // name is returned: "/x/" gives "".
        char name[_MAX_FNAME] = "junk";
        char ext[_MAX_EXT] = "junk";
        const char* got = f.GetNameAndExt(name, ext);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            EXPECT_EQ(got, name);
            EXPECT_STREQ(name, c.name);
        }
        EXPECT_STREQ(ext, c.ext);
    }
}

TEST(FilenameTest, InsertBeforeExtension) {
    struct Case {
        const char* path;
        unsigned long n;
        int radix;
        const char* result;
    };
    // The number is written in the given radix just before the last dot of the name; dots in the
    // folder are ignored. For example, 255 in radix 16 is "ff", which goes before ".c" in "a.b.c"
    // to give "a.bff.c". In "/x/a.b\\doc" the name is "a.b\\doc", so "12" lands after "a".
    const std::vector<Case> cases = {
        {"/x/doc.txt", 12, 10, "/x/doc12.txt"},
        {"/x.y/doc", 12, 10, "/x.y/doc12"},
        {"/x/doc", 12, 10, "/x/doc12"},
        {"/x/a.b\\doc", 12, 10, "/x/a12.b\\doc"},
        {"/x/a.b.c", 255, 16, "/x/a.bff.c"},
        {"/x/a.txt", 5, 2, "/x/a101.txt"},
        {"/x/a.txt", 0x123456789ULL, 16, "/x/a123456789.txt"},  // beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Str(FILENAME(c.path).InsertNumberBeforeExtension(c.n, c.radix)), c.result);
    }
    // InsertBeforeExtension places text the same way; with no dot in the name it appends, and the
    // dot of "x.d" is ignored.
    EXPECT_EQ(Str(FILENAME("/x/a.txt").InsertBeforeExtension("-old")), "/x/a-old.txt");
    EXPECT_EQ(Str(FILENAME("/x.d/a").InsertBeforeExtension("-old")), "/x.d/a-old");
}

// Comparison is byte by byte: 'B' (0x42) sorts before 'b' (0x62). Equality with " /a/b" holds
// because construction trims. The byte 0xD0 sorts above 'z' (0x7A) only when bytes are compared
// unsigned.
TEST(FilenameTest, ComparisonIsByteWiseAndCaseSensitive) {
    EXPECT_TRUE(FILENAME("/a/B") < FILENAME("/a/b"));
    EXPECT_FALSE(FILENAME("/a/b") == FILENAME("/a/B"));
    EXPECT_TRUE(FILENAME("/a/b") == FILENAME(" /a/b"));
    EXPECT_TRUE(FILENAME("/a/z") < FILENAME("/a/\xd0\xb0"));  // bytes compare as unsigned
}

// >> skips whitespace. It takes a double-quoted token whole, spaces included and without the
// quotes, and otherwise reads up to the next whitespace. The 401-byte path shows there is no
// fixed-length cut. A read at end of input leaves the value empty rather than unchanged. << quotes
// only values that contain a space.
TEST(FilenameTest, StreamInputAndOutput) {
    const std::string longPath = "/" + std::string(400, 'p');
    std::istringstream in("  \"C:\\Program Files\\x.txt\"  plain\\path  " + longPath + "   ");
    FILENAME f;
    in >> f;
    EXPECT_EQ(Str(f), "C:\\Program Files\\x.txt");
    in >> f;
    EXPECT_EQ(Str(f), "plain\\path");
    in >> f;
    EXPECT_EQ(Str(f), longPath);  // a long path is read whole
    in >> f;
    EXPECT_TRUE(f.IsEmpty());

    std::ostringstream out;
    out << FILENAME("/with space/x") << ' ' << FILENAME("/plain");
    EXPECT_EQ(out.str(), "\"/with space/x\" /plain");
}

// A random name is 12 characters: eight from digits and lowercase letters, a dot at index 8, then
// three more of the same set.
TEST(FilenameTest, RandomNamesAreUnpredictable) {
    const std::string name = Str(FILENAME(FILENAME::kRandomName));
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name[8], '.');
    for (size_t i = 0; i < name.size(); ++i) {
        if (i != 8) {
            EXPECT_NE(std::strchr("0123456789abcdefghijklmnopqrstuvwxyz", name[i]), nullptr) << name;
        }
    }

    // Replaying the C library's generator does not replay the names.
    std::srand(7);
    const std::string first = Str(FILENAME(FILENAME::kRandomName));
    std::srand(7);
    const std::string second = Str(FILENAME(FILENAME::kRandomName));
    EXPECT_NE(first, second);
}

// kTempFolder takes its value from TMPDIR and adds a trailing '/'.
TEST(FilenameTest, TempFolderKind) {
    char dir[] = "/tmp/zurkit-path-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The old value is copied into a std::string because setenv may overwrite the text that getenv
    // pointed to.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", dir, 1);
    const std::string temp = Str(FILENAME(FILENAME::kTempFolder));
    // TMPDIR is restored, or unset if it was absent, and the folder is removed before the check,
    // so a failing check leaves no changed environment behind.
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    rmdir(dir);
    EXPECT_EQ(temp, std::string(dir) + "/");
}

// MatchPattern returns 0 on a match and 1 otherwise. kMatchNoCase folds case in both directions.
// kMatchPeriod stops '*' and '?' from matching a leading '.'; with kMatchPath that also applies to
// a dot right after '/'. kMatchPath stops '*' and '?' at '/', and only there.
TEST(MatchPatternTest, Table) {
    using namespace ZUR;
    struct Case {
        const char* pattern;
        const char* text;
        int flags;
        int result;
    };
    // A backslash in a pattern is a literal character, not an escape, so "a\\*" matches nothing
    // but a literal backslash. '?' needs exactly one character, and an empty pattern matches only
    // empty text. "*a*b" against "xaxxaxb" and "a*b*c" against "abbbcbc" need '*' to retry at
    // later positions after a partial match fails.
    const std::vector<Case> cases = {
        {"*.txt", "a.txt", 0, 0},
        {"*.txt", "a.TXT", 0, 1},
        {"*.txt", "a.TXT", kMatchNoCase, 0},
        {"*.TXT", "a.txt", kMatchNoCase, 0},
        {"*.txt", ".txt", kMatchPeriod, 1},
        {"*.txt", ".txt", 0, 0},
        {".*", ".profile", kMatchPeriod, 0},
        {"?txt", ".txt", kMatchPeriod, 1},
        {"*.txt", "a/b.txt", kMatchPath, 1},
        {"*.txt", "a/b.txt", 0, 0},
        {"a/*", "a/b/c", kMatchPath, 1},
        {"a?b", "a/b", kMatchPath, 1},
        {"a?b", "a/b", 0, 0},
        {"dir/*", "dir/.x", kMatchPath | kMatchPeriod, 1},
        // In path mode only '/' separates: a backslash is matched like any other character.
        {"*.txt", "a\\b.txt", kMatchPath, 0},
        {"a\\*.txt", "a\\b.txt", kMatchPath, 0},
        {"a/*.txt", "a\\b.txt", kMatchPath, 1},
        {"a\\*", "a\\b\\c", kMatchPath, 0},
        {"a?b", "a\\b", kMatchPath, 0},
        {"*\\.x", "dir\\.x", kMatchPath | kMatchPeriod, 0},
        {"dir\\*", "dir\\.x", kMatchPath | kMatchPeriod, 0},
        {"?", "", 0, 1},
        {"*", "", 0, 0},
        {"", "", 0, 0},
        {"", "a", 0, 1},
        {"a*", "a", 0, 0},
        {"*?", "", 0, 1},
        {"*?*?", "ab", 0, 0},
        {"*??", "a", 0, 1},
        {"*a*b", "xaxxaxb", 0, 0},
        {"*a*b", "xaxxaxc", 0, 1},
        {"*ab", "aab", 0, 0},
        {"a*b*c", "abbbcbc", 0, 0},
        {"report_??.doc", "report_12.doc", 0, 0},
        {"report_??.doc", "report_123.doc", 0, 1},
    };
    for (const Case& c : cases) {
        // The trace prints pattern, text and flags, so a failing row can be found.
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.text << " flags " << c.flags);
        EXPECT_EQ(MatchPattern(c.pattern, c.text, c.flags), c.result);
    }
}

// The FILEMASK arguments are pattern, attribute mask and a recursion flag. Match ignores case
// unless its second argument is true. Without recursion '*' does not cross '/'. The recursive mask
// accepts "sub/a.txt" but rejects ".txt", so a leading dot is not matched by '*' there.
TEST(FilemaskTest, MatchUsesPathModeWithoutRecursion) {
    const ZUR::FILEMASK flat("*.txt", ZUR::kAttribAll, false);
    const ZUR::FILEMASK deep("*.txt", ZUR::kAttribAll, true);
    EXPECT_EQ(flat.GetMask(), ZUR::kAttribAll);
    EXPECT_TRUE(flat.Match(FILENAME("A.TXT")));
    EXPECT_FALSE(flat.Match(FILENAME("A.TXT"), true));
    EXPECT_FALSE(flat.Match(FILENAME("sub/a.txt")));
    EXPECT_TRUE(deep.Match(FILENAME("sub/a.txt")));
    EXPECT_FALSE(deep.Match(FILENAME(".txt")));
}

}  // namespace
