// The MSVC C run-time functions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <ostrel/testkit.h>

#include "win32/win32.h"

namespace {

// One expected split per path; an empty string means that part is absent.
struct SplitRow {
    const char* path;
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
};

TEST(SplitPath, Table) {
    // Only the last dot starts the extension, a leading dot makes the whole name an extension, and
    // a digit before a colon is not a drive.
    const SplitRow rows[] = {
        {"C:/dir/sub/file.txt", "C:", "/dir/sub/", "file", ".txt"},
        {"c:file", "c:", "", "file", ""},
        {"/home/user/archive.tar.gz", "", "/home/user/", "archive.tar", ".gz"},
        {"/home/user/dir/", "", "/home/user/dir/", "", ""},
        {"relative/name", "", "relative/", "name", ""},
        {"mixed\\and/sep.x", "", "mixed\\and/", "sep", ".x"},
        // A backslash is a character of a name, never a separator.
        {"/d/docs\\plan.txt", "", "/d/", "docs\\plan", ".txt"},
        {"..\\..\\x.txt", "", "", "..\\..\\x", ".txt"},
        {"/d/a.b\\c", "", "/d/", "a", ".b\\c"},
        {".profile", "", "", "", ".profile"},
        {"/dir.d/noext", "", "/dir.d/", "noext", ""},
        {"name.", "", "", "name", "."},
        {"1:notadrive", "", "", "1:notadrive", ""},
        {"", "", "", "", ""},
    };
    for (const auto& r : rows) {
        // Buffers use the _MAX_* sizes, the limits _splitpath cuts each part to.
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(r.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, r.drive) << r.path;
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(fname, r.fname) << r.path;
        EXPECT_STREQ(ext, r.ext) << r.path;
    }
    // Any output may be NULL.
    char fname[_MAX_FNAME];
    _splitpath("/a/b.c", nullptr, nullptr, fname, nullptr);
    EXPECT_STREQ(fname, "b");
    // Long parts are cut.
    std::string longName(300, 'n');
    _splitpath(longName.c_str(), nullptr, nullptr, fname, nullptr);
    // 300 characters are cut to _MAX_FNAME - 1, leaving room for the terminator.
    EXPECT_EQ(std::strlen(fname), static_cast<size_t>(_MAX_FNAME - 1));
}

TEST(MakePath, JoinsParts) {
    char path[_MAX_PATH];
    // A colon is added after the drive, a '/' after a folder lacking one, and a dot before an
    // extension lacking one.
    _makepath(path, "C", "/dir", "file", "txt");
    EXPECT_STREQ(path, "C:/dir/file.txt");
    // '/' joins, whatever the folder's name holds.
    _makepath(path, nullptr, "docs\\", "plan", "txt");
    EXPECT_STREQ(path, "docs\\/plan.txt");
    _makepath(path, nullptr, "dir", "f", "c");
    EXPECT_STREQ(path, "dir/f.c");
    _makepath(path, nullptr, "/tmp/x", "f", ".c");
    EXPECT_STREQ(path, "/tmp/x/f.c");
    // An empty drive and a null extension add nothing, and a trailing '/' is not doubled.
    _makepath(path, "", "/tmp/", "f", nullptr);
    EXPECT_STREQ(path, "/tmp/f");
    _makepath(path, nullptr, nullptr, "only", "");
    EXPECT_STREQ(path, "only");
}

TEST(Strings, CaseInsensitiveComparison) {
    EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    EXPECT_GT(_stricmp("b", "A"), 0);
    EXPECT_LT(_stricmp("_", "A"), 0);  // MSVC folds to lower case: '_' (0x5F) sorts before 'a' (0x61)
    EXPECT_LT(_stricmp("abc", "abcd"), 0);
    // Only the first three characters are compared, so the fourth decides in the next call.
    EXPECT_EQ(_strnicmp("ABCdef", "abcXYZ", 3), 0);
    EXPECT_NE(_strnicmp("ABCdef", "abcXYZ", 4), 0);
    // Only ASCII letters fold.
    EXPECT_NE(_stricmp("\xD0\x90", "\xD0\xB0"), 0);
    char s[] = "MiXeD \xD0\x90";
    // _strlwr changes s in place and returns it, so _strupr then works on the lowered text.
    EXPECT_STREQ(_strlwr(s), "mixed \xD0\x90");
    EXPECT_STREQ(_strupr(s), "MIXED \xD0\x90");
}

TEST(Strings, PrintfFamily) {
    // Counts without writing: "123-abc" is 7 characters.
    EXPECT_EQ(_scprintf("%d-%s", 123, "abc"), 7);
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(_snprintf(buf, 8, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(_snprintf(buf, 3, "%s", "abc"), 3);  // fills exactly: no terminator
    // Reading four bytes shows the byte past the count keeps its X.
    EXPECT_EQ(std::string(buf, 4), "abcX");
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(_snprintf(buf, 3, "%s", "abcdef"), -1);  // too long: cut, no terminator
    EXPECT_EQ(std::string(buf, 4), "abcX");
}

TEST(Numbers, ToTextAndBack) {
    char buf[80];
    EXPECT_STREQ(_itoa(-123, buf, 10), "-123");
    // In base 16 a negative int is printed as its 32-bit unsigned form; _i64toa below gives the
    // 64-bit form.
    EXPECT_STREQ(_itoa(-1, buf, 16), "ffffffff");
    EXPECT_STREQ(_itoa(255, buf, 2), "11111111");
    // The most negative value prints in full.
    EXPECT_STREQ(_ltoa(INT32_MIN, buf, 10), "-2147483648");
    EXPECT_STREQ(_ultoa(4294967295u, buf, 10), "4294967295");
    EXPECT_STREQ(_ultoa(35, buf, 36), "z");
    EXPECT_STREQ(_i64toa(INT64_MIN, buf, 10), "-9223372036854775808");
    EXPECT_STREQ(_i64toa(-1, buf, 16), "ffffffffffffffff");
    EXPECT_STREQ(_ui64toa(18446744073709551615ULL, buf, 10), "18446744073709551615");
    // Leading spaces are skipped and parsing stops at the first non-digit; no digits give 0.
    EXPECT_EQ(_atoi64("  -9223372036854775808xyz"), INT64_MIN);
    EXPECT_EQ(_atoi64("+42"), 42);
    EXPECT_EQ(_atoi64("abc"), 0);
    // errno is cleared so the ERANGE check sees this call's value; overflow saturates at
    // INT64_MAX.
    errno = 0;
    EXPECT_EQ(_atoi64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    unsigned __int64 big = 1ULL << 40;  // the keyword form of MSVC compiles
    EXPECT_EQ(big, 1099511627776ULL);
}

// Each test gets its own TempDir; Path joins a name under it and Write stores text there.
class CrtFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.Path().empty());
        dir_ = tmp_.Path();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        ostreltest::WriteText(Path(name), content);
    }
    ostreltest::TempDir tmp_{"platform_crt"};
    std::string dir_;
};

TEST_F(CrtFiles, FindFirst) {
    Write("one.txt", "1");
    Write("two.txt", "22");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    // two.txt is made read-only to check _A_RDONLY.
    ASSERT_EQ(chmod(Path("two.txt").c_str(), 0444), 0);
    _finddata_t data;
    // The pattern * also matches . and .., and the names are expected sorted, so attrs[0] is .,
    // attrs[2] one.txt, attrs[3] sub and attrs[4] two.txt.
    intptr_t h = _findfirst(Path("*").c_str(), &data);
    ASSERT_NE(h, -1);
    std::vector<std::string> names;
    std::vector<unsigned> attrs;
    do {
        names.push_back(data.name);
        attrs.push_back(data.attrib);
        if (std::string(data.name) == "two.txt") {
            EXPECT_EQ(data.size, 2u);
        }
        EXPECT_GT(data.time_write, 1000000000);
    } while (_findnext(h, &data) == 0);
    // The end of the listing leaves errno at ENOENT.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findclose(h), 0);
    ASSERT_EQ(names, (std::vector<std::string>{".", "..", "one.txt", "sub", "two.txt"}));
    EXPECT_EQ(attrs[0], _A_SUBDIR);
    EXPECT_EQ(attrs[2], _A_ARCH);
    EXPECT_EQ(attrs[3], _A_SUBDIR);
    EXPECT_EQ(attrs[4], _A_ARCH | _A_RDONLY);
    errno = 0;
    // No match and a missing folder both give -1 with ENOENT.
    EXPECT_EQ(_findfirst(Path("*.none").c_str(), &data), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findfirst(Path("missing/*").c_str(), &data), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findclose(-1), -1);
}

TEST_F(CrtFiles, AccessStatAndSizes) {
    Write("f", "12345");
    // The folder is created without write permission, yet mode 6 passes below.
    ASSERT_EQ(mkdir(Path("d").c_str(), 0555), 0);
    EXPECT_EQ(_access(Path("f").c_str(), 0), 0);
    EXPECT_EQ(_access(Path("f").c_str(), 6), 0);
    EXPECT_EQ(_access(Path("d").c_str(), 6), 0);  // folders: existence only
    EXPECT_EQ(_access(Path("nope").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Read-only now: a write check fails with EACCES, a read check passes, and mode 1 is not a
    // valid mode at all.
    ASSERT_EQ(chmod(Path("f").c_str(), 0444), 0);
    EXPECT_EQ(_access(Path("f").c_str(), 2), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_access(Path("f").c_str(), 4), 0);
    EXPECT_EQ(_access(Path("f").c_str(), 1), -1);
    EXPECT_EQ(errno, EINVAL);

    struct _stat64 st64;
    ASSERT_EQ(_stat64(Path("f").c_str(), &st64), 0);
    EXPECT_EQ(st64.st_size, 5);
    EXPECT_EQ(st64.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_TRUE(st64.st_mode & _S_IREAD);
    EXPECT_FALSE(st64.st_mode & _S_IWRITE);
    EXPECT_GT(st64.st_mtime, 1000000000);
    struct _stat st;
    ASSERT_EQ(_stat(Path("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
    EXPECT_EQ(_stat(Path("none").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);

    // Write permission is restored first, since opening with r+b and _chsize need it.
    ASSERT_EQ(chmod(Path("f").c_str(), 0644), 0);
    FILE* fp = fopen(Path("f").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    int fd = _fileno(fp);
    EXPECT_EQ(_filelength(fd), 5);
    // Shrinks the file to 2 bytes, then _chsize_s grows it to 10.
    EXPECT_EQ(_chsize(fd, 2), 0);
    EXPECT_EQ(_filelength(fd), 2);
    EXPECT_EQ(_chsize_s(fd, 10), 0);
    EXPECT_EQ(_filelengthi64(fd), 10);
    EXPECT_EQ(_fstat64(fd, &st64), 0);
    EXPECT_EQ(st64.st_size, 10);
    EXPECT_EQ(_fstat(fd, &st), 0);
    fclose(fp);
    // An invalid descriptor gives -1 with EBADF.
    EXPECT_EQ(_filelength(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(CrtFiles, UtimeMkdirRmdirUnlink) {
    Write("t", "x");
    __utimbuf64 times = {1000000000, 2524608000};  // 2050-01-01: past 2038
    // The first field is the access time and the second the modification time, as the checks below
    // show.
    ASSERT_EQ(_utime64(Path("t").c_str(), &times), 0);
    struct _stat64 st;
    ASSERT_EQ(_stat64(Path("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2524608000);
    EXPECT_EQ(st.st_atime, 1000000000);
    // A null pointer sets the times to now, checked against _time64 within 5 seconds.
    ASSERT_EQ(_utime64(Path("t").c_str(), nullptr), 0);
    ASSERT_EQ(_stat64(Path("t").c_str(), &st), 0);
    EXPECT_NEAR(static_cast<double>(st.st_mtime), static_cast<double>(_time64(nullptr)), 5.0);
    EXPECT_EQ(_mkdir(Path("m").c_str()), 0);
    EXPECT_EQ(_mkdir(Path("m").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    // _unlink refuses a folder, which _rmdir then removes.
    EXPECT_EQ(_unlink(Path("m").c_str()), -1);
    EXPECT_EQ(_rmdir(Path("m").c_str()), 0);
    Write("ro", "r");
    ASSERT_EQ(chmod(Path("ro").c_str(), 0444), 0);
    EXPECT_EQ(_unlink(Path("ro").c_str()), -1);  // read-only, as on Windows
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_unlink(Path("t").c_str()), 0);
    // A second unlink of the same file fails with ENOENT.
    EXPECT_EQ(_unlink(Path("t").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
