// Files, folders, find-file patterns, temporary files and well-known folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <ostrel/testkit.h>

#include "win32/win32.h"

namespace {

// Gives each test a fresh temporary folder; Path joins a name onto it with "/", and Write, Read
// and Find all work through Path.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.Path().empty());
        dir_ = tmp_.Path();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        ostreltest::WriteText(Path(name), content);
    }
    std::string Read(const std::string& name) const { return ostreltest::ReadText(Path(name)); }
    // Returns names in the order FindFirstFileA/FindNextFileA yield them, so tests expecting
    // sorted vectors require byte-order enumeration. When attrs is given, it gets one attribute
    // entry per name, at the same index.
    std::vector<std::string> Find(const std::string& pattern, std::vector<DWORD>* attrs = nullptr) const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        // A failed first lookup returns an empty vector and leaves GetLastError untouched for the
        // caller to check.
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            names.push_back(data.cFileName);
            if (attrs) attrs->push_back(data.dwFileAttributes);
        } while (FindNextFileA(h, &data));
        // The loop ends only when FindNextFileA fails, and the only failure expected is running
        // out of entries.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    }
    // tmp_ is declared before dir_, so it is built first and its Path is ready when SetUp copies
    // it.
    ostreltest::TempDir tmp_{"platform_fileapi"};
    std::string dir_;
};

using FileApi = TempFolder;

TEST_F(FileApi, FindPatterns) {
    Write("a.txt", "1");
    Write("b.txt", "22");
    Write("ab.doc", "333");
    Write("README", "");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    using V = std::vector<std::string>;
    // Both "*" and "*.*" list every entry, including "." and ".." and README, which has no dot:
    // "*.*" follows the Windows rule, not a literal dot match.
    EXPECT_EQ(Find(Path("*")), (V{".", "..", "README", "a.txt", "ab.doc", "b.txt", "sub"}));
    EXPECT_EQ(Find(Path("*.*")), (V{".", "..", "README", "a.txt", "ab.doc", "b.txt", "sub"}));
    EXPECT_EQ(Find(Path("*.txt")), (V{"a.txt", "b.txt"}));
    // '?' matches exactly one character, so "ab.doc" and README are excluded.
    EXPECT_EQ(Find(Path("?.txt")), (V{"a.txt", "b.txt"}));
    EXPECT_EQ(Find(Path("a*")), (V{"a.txt", "ab.doc"}));
    EXPECT_EQ(Find(Path("*.TXT")), V{});  // case-sensitive
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // "README.*" matches a name with no dot at all, because a trailing ".*" may match nothing.
    EXPECT_EQ(Find(Path("README.*")), V{"README"});
    EXPECT_EQ(Find(Path("b.txt")), V{"b.txt"});  // no wildcard: the entry itself
    EXPECT_EQ(Find(Path("sub")), V{"sub"});
    // A backslash is a character of a name, never a separator.
    Write("sub\\x.doc", "");
    EXPECT_EQ(Find(Path("sub\\*.doc")), V{"sub\\x.doc"});
    // sub itself stays empty apart from "." and "..", proving the backslash name landed beside it.
    EXPECT_EQ(Find(Path("sub/*")), (V{".", ".."}));
    // A missing folder.
    WIN32_FIND_DATAA data;
    // A missing parent folder gives ERROR_PATH_NOT_FOUND, unlike a pattern that simply matches
    // nothing.
    EXPECT_EQ(FindFirstFileA(Path("nope/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApi, Utf8NamesAndOneCharacterWildcard) {
    Write("\xD1\x84.txt", "");    // ф.txt
    Write("\xD1\x84\xD1\x84.txt", "");  // фф.txt
    // Each name is a two-byte UTF-8 character plus ".txt", so "?" matches one UTF-8 character, not
    // one byte.
    EXPECT_EQ(Find(Path("?.txt")), std::vector<std::string>{"\xD1\x84.txt"});  // '?' is one character
    EXPECT_EQ(Find(Path("??.txt")), std::vector<std::string>{"\xD1\x84\xD1\x84.txt"});
    EXPECT_EQ(Find(Path("\xD1\x84*")), (std::vector<std::string>{"\xD1\x84.txt", "\xD1\x84\xD1\x84.txt"}));
    EXPECT_EQ(GetFileAttributesA(Path("\xD1\x84.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileApi, FindAttributesSizesAndTimes) {
    Write("file", std::string(1000, 'x'));
    Write("ro", "r");
    ASSERT_EQ(chmod(Path("ro").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    // Sets access time to 1000000000 s and write time to 1300000000.5 s since the Unix epoch.
    struct timespec times[2] = {{1000000000, 0}, {1300000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(Path("file").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeLow, 1000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; 11644473600 s separates 1601 from 1970, and the
    // half second adds 5000000 ticks.
    EXPECT_EQ(ticks, (1300000000ULL + 11644473600ULL) * 10000000ULL + 5000000ULL);
    // Mode 0444 gives READONLY on top of ARCHIVE, which every regular file carries here; a folder
    // gets DIRECTORY alone.
    EXPECT_EQ(GetFileAttributesA(Path("ro").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA(Path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("/"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(Path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing folder earlier in the
    // path gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesA(Path("missing/x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApi, SymbolicLinksAreNeverFollowed) {
    ASSERT_EQ(mkdir(Path("inside").c_str(), 0755), 0);
    Write("inside/secret", "s");
    ASSERT_EQ(symlink(Path("inside").c_str(), Path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", Path("filelink").c_str()), 0);
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
    std::vector<DWORD> attrs;
    // "*link" matches only dirlink and filelink, not "dangling", so the attributes vector holds
    // exactly two entries.
    std::vector<std::string> names = Find(Path("*link"), &attrs);
    ASSERT_EQ(names, (std::vector<std::string>{"dirlink", "filelink"}));
    EXPECT_EQ(attrs[0], FILE_ATTRIBUTE_REPARSE_POINT);  // never DIRECTORY: walks do not enter it
    EXPECT_EQ(attrs[1], FILE_ATTRIBUTE_REPARSE_POINT);
    // A dangling link still reports REPARSE_POINT rather than INVALID_FILE_ATTRIBUTES, because its
    // target is never looked up.
    EXPECT_EQ(GetFileAttributesA(Path("dangling").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
    _finddata_t fd;
    // The CRT _findfirst interface must likewise keep _A_SUBDIR off for a link to a folder.
    intptr_t h = _findfirst(Path("dirlink").c_str(), &fd);
    ASSERT_NE(h, -1);
    EXPECT_EQ(fd.attrib & _A_SUBDIR, 0u);
    _findclose(h);
    // Deleting the link removes the link only.
    EXPECT_TRUE(DeleteFileA(Path("dirlink").c_str()));
    EXPECT_EQ(GetFileAttributesA(Path("inside/secret").c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// READONLY clears only the owner write bit, and HIDDEN changes no mode bits. Starting from 0664
// this gives 0464, and NORMAL restores 0664.
TEST_F(FileApi, SetFileAttributesTogglesTheOwnerWriteBit) {
    Write("f", "x");
    ASSERT_EQ(chmod(Path("f").c_str(), 0664), 0);
    EXPECT_TRUE(SetFileAttributesA(Path("f").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    struct stat st;
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0464u);
    EXPECT_FALSE(DeleteFileA(Path("f").c_str()));  // read-only files cannot be deleted, as on Windows
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(SetFileAttributesA(Path("f").c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_TRUE(DeleteFileA(Path("f").c_str()));
    EXPECT_FALSE(SetFileAttributesA(Path("f").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileApi, CopyMoveDelete) {
    Write("src", "content");
    // With bFailIfExists TRUE, an existing target fails with ERROR_FILE_EXISTS; with FALSE it is
    // overwritten.
    EXPECT_TRUE(CopyFileA(Path("src").c_str(), Path("dst").c_str(), TRUE));
    EXPECT_EQ(Read("dst"), "content");
    EXPECT_FALSE(CopyFileA(Path("src").c_str(), Path("dst").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    Write("src", "new");
    EXPECT_TRUE(CopyFileA(Path("src").c_str(), Path("dst").c_str(), FALSE));
    EXPECT_EQ(Read("dst"), "new");
    EXPECT_FALSE(CopyFileA(Path("src").c_str(), Path("src").c_str(), FALSE));  // never truncates itself
    EXPECT_EQ(Read("src"), "new");
    EXPECT_FALSE(CopyFileA(Path("missing").c_str(), Path("x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // MoveFileA refuses an existing target with ERROR_ALREADY_EXISTS, unlike the copy case;
    // MoveFileExA with MOVEFILE_REPLACE_EXISTING overwrites it.
    EXPECT_FALSE(MoveFileA(Path("src").c_str(), Path("dst").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileA(Path("src").c_str(), Path("moved").c_str()));
    EXPECT_EQ(Read("moved"), "new");
    EXPECT_EQ(GetFileAttributesA(Path("src").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(MoveFileExA(Path("moved").c_str(), Path("dst").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("dst"), "new");

    EXPECT_TRUE(DeleteFileA(Path("dst").c_str()));
    EXPECT_FALSE(DeleteFileA(Path("dst").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileApi, MoveAcrossFileSystemsCopiesAndRemoves) {
    // /dev/shm is a tmpfs; the test folder may or may not be on another file system.
    struct stat a, b;
    // The test runs only when /dev/shm and the test folder report different st_dev, so the move
    // really crosses file systems and a plain rename cannot do it.
    if (stat("/dev/shm", &b) != 0 || stat(dir_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    Write("cross", "data");
    // The process id keeps parallel runs from using the same target name; the file is unlinked at
    // the end because it lies outside the temporary folder.
    std::string target = "/dev/shm/platform_move_" + std::to_string(getpid());
    ASSERT_TRUE(MoveFileA(Path("cross").c_str(), target.c_str()));
    std::ifstream f(target);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(s, "data");
    EXPECT_EQ(GetFileAttributesA(Path("cross").c_str()), INVALID_FILE_ATTRIBUTES);
    unlink(target.c_str());
}

// Error codes for each wrong call: ERROR_ALREADY_EXISTS for a second create, ERROR_PATH_NOT_FOUND
// for a missing parent, ERROR_DIR_NOT_EMPTY for a full folder, ERROR_ACCESS_DENIED for DeleteFileA
// on a folder, and ERROR_DIRECTORY for RemoveDirectoryA on a file.
TEST_F(FileApi, Folders) {
    EXPECT_TRUE(CreateDirectoryA(Path("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(Path("d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA(Path("x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    Write("d/f", "");
    EXPECT_FALSE(RemoveDirectoryA(Path("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFileA(Path("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RemoveDirectoryA(Path("d/f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(DeleteFileA(Path("d/f").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(Path("d").c_str()));
}

TEST_F(FileApi, TempFiles) {
    char path[MAX_PATH];
    std::set<std::string> names;
    // With uUnique 0, each call must create a new empty regular file of mode 0600, and 50 calls
    // must give 50 distinct names.
    for (int i = 0; i < 50; ++i) {
        UINT n = GetTempFileNameA(dir_.c_str(), "dlvxyz", 0, path);
        ASSERT_NE(n, 0u);
        EXPECT_TRUE(names.insert(path).second);
        std::string name(path);
        EXPECT_EQ(name.rfind(dir_ + "/dlv", 0), 0u) << name;  // the first three bytes of the prefix
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat st;
        ASSERT_EQ(lstat(path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    // uUnique given: the name only.
    EXPECT_EQ(GetTempFileNameA((dir_ + "/").c_str(), "ab", 0x1234A, path), 0x1234Au);
    EXPECT_EQ(std::string(path), dir_ + "/ab234A.tmp");
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    // A missing folder.
    EXPECT_EQ(GetTempFileNameA(Path("none").c_str(), "x", 0, path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FileApi, TempPathHonoursTmpdir) {
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    char buf[MAX_PATH];
    // On success the return is the length without the terminator, here dir_ plus the added "/".
    DWORD n = GetTempPathA(sizeof buf, buf);
    EXPECT_EQ(std::string(buf), dir_ + "/");
    EXPECT_EQ(n, dir_.size() + 1);
    // A 3-byte buffer is too small, so the call returns the size needed: dir_, the slash and the
    // terminator.
    EXPECT_EQ(GetTempPathA(3, buf), dir_.size() + 2);  // size needed with the terminator
    // A TMPDIR naming no existing folder is ignored in favour of /tmp/.
    setenv("TMPDIR", "/nonexistent-folder", 1);
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "/tmp/");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(FileApi, FullPathNames) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory is process-wide, so it is changed for relative paths and restored at
    // the end.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    char real[4096];
    // realpath resolves any symbolic links in dir_, since GetFullPathNameA builds on the resolved
    // current directory.
    ASSERT_NE(realpath(".", real), nullptr);
    std::string base = real;
    DWORD n = GetFullPathNameA("a/b/../c.txt", sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), base + "/a/c.txt");
    EXPECT_EQ(n, std::strlen(buf));
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "c.txt");
    // A backslash is a character of a name: no folder, no "..".
    GetFullPathNameA("a\\b/..\\..\\c.txt", sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), base + "/a\\b/..\\..\\c.txt");
    EXPECT_STREQ(part, "..\\..\\c.txt");
    // Doubled slashes and "." collapse, and a trailing slash leaves no file part, so part becomes
    // null.
    GetFullPathNameA("/x//y/./z/", sizeof buf, buf, &part);
    EXPECT_STREQ(buf, "/x/y/z/");
    EXPECT_EQ(part, nullptr);
    // ".." above the root stays at "/".
    GetFullPathNameA("/../..", sizeof buf, buf, nullptr);
    EXPECT_STREQ(buf, "/");
    // A 2-byte buffer cannot hold "/abc", so the call returns 5: four characters plus the
    // terminator.
    EXPECT_EQ(GetFullPathNameA("/abc", 2, buf, nullptr), 5u);  // the size needed
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), base.size());
    EXPECT_EQ(std::string(buf), base);
    // With no buffer, GetCurrentDirectoryA returns the size needed including the terminator, one
    // more than the success return above.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), base.size() + 1);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FileApi, FileHandles) {
    std::string p = Path("h.bin");
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);
    // After seeking to offset 6, only the 5 bytes "world" remain; buf was zeroed, so the read text
    // is terminated.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 5u);
    EXPECT_STREQ(buf, "world");
    // A read at end of file succeeds and reports 0 bytes rather than failing.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));  // end of file
    EXPECT_EQ(done, 0u);
    // SetFileTime: 2011-01-31 10:20:30 UTC for both times.
    SYSTEMTIME st = {2011, 1, 0, 31, 10, 20, 30, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // Creation time is null and left alone; access and write time both get ft, which is 1296469230
    // in Unix seconds.
    EXPECT_TRUE(SetFileTime(h, nullptr, &ft, &ft));
    int fd = open(p.c_str(), O_RDONLY);
    struct stat s;
    fstat(fd, &s);
    close(fd);
    EXPECT_EQ(s.st_mtime, 1296469230);
    EXPECT_EQ(s.st_atime, 1296469230);
    FILETIME w;
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &w));
    EXPECT_EQ(CompareFileTime(&w, &ft), 0);
    // No compression here.
    USHORT format = 1;
    DWORD returned = 5;
    // Compression is not supported, and returned is reset to 0 even on failure; it starts at 5 to
    // show the write.
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(DeviceIoControl(h, 0x12345, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(h));
    // A second CloseHandle on the same value fails with ERROR_INVALID_HANDLE, as does any later
    // use of it.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Dispositions.
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // CREATE_ALWAYS on an existing file succeeds but truncates it and reports ERROR_ALREADY_EXISTS
    // through GetLastError.
    h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(Read("h.bin"), "");
    EXPECT_EQ(CreateFileA(Path("none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // OPEN_ALWAYS creating a new file sets ERROR_SUCCESS, so a stale last error cannot be mistaken
    // for "existed".
    h = CreateFileA(Path("new").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
    // A read-only file refuses write access.
    ASSERT_EQ(chmod(Path("new").c_str(), 0444), 0);
    EXPECT_EQ(CreateFileA(Path("new").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A folder needs FILE_FLAG_BACKUP_SEMANTICS.
    EXPECT_EQ(CreateFileA(dir_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Delete on close.
    h = CreateFileA(Path("temp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesA(Path("temp").c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA(Path("temp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileApi, HandlesAreNotInherited) {
    HANDLE h = CreateFileA(Path("c").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The newest descriptor of the process is this file's: it carries FD_CLOEXEC.
    bool found = false;
    // Scans descriptors 3 to 1023 for one whose /proc link points into the test folder at "c", and
    // requires FD_CLOEXEC on each match.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).find("/c") != std::string::npos && std::string(target).find(dir_) == 0) {
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    CloseHandle(h);
}

TEST_F(FileApi, VolumeInformationAndCompressedSize) {
    char fsName[32], volume[32];
    DWORD serial = 0, maxLen = 0, flags = 0;
    // Volume label comes back empty, and compression flags are never set, while
    // FILE_CASE_SENSITIVE_SEARCH is, matching the case-sensitive find above.
    EXPECT_TRUE(GetVolumeInformationA("/", volume, sizeof volume, &serial, &maxLen, &flags, fsName, sizeof fsName));
    EXPECT_STREQ(volume, "");
    EXPECT_GT(maxLen, 0u);
    EXPECT_EQ(flags & (FILE_FILE_COMPRESSION | FILE_VOLUME_IS_COMPRESSED), 0u);
    EXPECT_TRUE(flags & FILE_CASE_SENSITIVE_SEARCH);
    // Every output pointer may be null with size 0, taking only the values asked for.
    EXPECT_TRUE(GetVolumeInformationA(dir_.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_FALSE(GetVolumeInformationA(Path("none/").c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    Write("sized", std::string(12345, 'z'));
    // high starts at 7 so the check below proves the call writes 0 into it.
    DWORD high = 7;
    // Without compression, the compressed size is just the file size, here 12345 bytes.
    EXPECT_EQ(GetCompressedFileSizeA(Path("sized").c_str(), &high), 12345u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetCompressedFileSizeA(Path("nothing").c_str(), &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// CSIDL_COMMON_APPDATA, CSIDL_APPDATA and CSIDL_LOCAL_APPDATA resolve to XDG_DATA_HOME when it is
// set, or to HOME/.local/share otherwise, and CSIDL_PERSONAL resolves to HOME.
TEST_F(FileApi, SpecialFolders) {
    const char* oldXdg = getenv("XDG_DATA_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    std::string data = Path("xdg/data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    char path[MAX_PATH];
    // The folder does not exist yet, so without CSIDL_FLAG_CREATE the path is still filled in but
    // the result is S_FALSE.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_FALSE);
    EXPECT_EQ(std::string(path), data);
    // CSIDL_FLAG_CREATE makes the folder with mode 0700 and turns the result into S_OK.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), data);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
    wchar_t wpath[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, wpath), S_OK);
    // The expected wide path widens each byte, so this comparison holds only while the test path
    // is ASCII.
    EXPECT_EQ(std::wstring(wpath), std::wstring(data.begin(), data.end()));
    // A folder id with no mapping gives E_INVALIDARG.
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
    // Without XDG_DATA_HOME: ~/.local/share.
    const char* oldHome = getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), dir_ + "/.local/share");
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), dir_);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    // XDG_DATA_HOME was already unset, so it only needs setting back when it existed before.
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

}  // namespace
