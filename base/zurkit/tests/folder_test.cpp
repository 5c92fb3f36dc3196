// Tests of folders, temporary folders, the folder walker and path lists.
#include <zurkit/path.h>

#include <win32/win32.h>

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ZUR::FILENAME;

// Every test works in a folder of its own, which is also the user's temporary folder meanwhile.
class FolderTest : public ::testing::Test {
protected:
    // Records any existing TMPDIR before pointing it at this test's own folder, so TearDown can
    // put the environment back exactly: restore the old value if there was one, or unset the
    // variable if there was none.
    void SetUp() override {
        ASSERT_FALSE(tmp_.Path().empty());
        dir_ = tmp_.Path();
        const char* old = std::getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        if (hadTmpdir_)
            oldTmpdir_ = old;
        // The last argument 1 overwrites any existing value. TEMPFOLDER objects made with no path
        // are then created under dir_, which UniqueTempFolderIsPrivateAndRemovedWithItsContents
        // checks through the parent path.
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Joins with '/' as given. A name holding a backslash or doubled slashes reaches the code
    // under test unchanged.
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    // Creates any missing parent folders first, so a nested name such as
    // "victim/sub/deeper/inner.txt" needs no separate mkdir. The file is opened in binary mode, so
    // its byte size equals the length of content (WalkTest relies on a.txt having 10 bytes).
    std::string Make(const std::string& name, const std::string& content = "x") const {
        const std::string path = PathOf(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Names of the entries directly under a folder.
    std::set<std::string> Listing(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Gathers every path a FILEFINDER yields into a set, so results compare without depending on
    // directory order. Passing true to GetNext yields full paths; EntryRecords shows that false
    // yields the bare name.
    static std::set<std::string> Walk(const std::string& path, unsigned mask, bool recurse) {
        std::set<std::string> found;
        ZUR::FILEFINDER finder(path.c_str(), mask, recurse);
        FILENAME entry;
        while (finder.GetNext(entry, true))
            found.insert(entry.c_str());
        return found;
    }

    // Owns the test's scratch folder. It is constructed before SetUp runs, and SetUp asserts that
    // its path is non-empty before using it.
    ostreltest::TempDir tmp_{"zurkit-folder"};
    std::string dir_;
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

// ---------------------------------------------------------------------------------------------
// FOLDER

TEST_F(FolderTest, CreateMakesTheWholeChain) {
    // Each case gives a path, the result Create must return, and a folder that must exist
    // afterwards. An empty check skips the existence test, which the failing cases need.
    struct Case {
        std::string path;
        bool created;
        std::string check;  // a folder that must exist afterwards
    };
    // A regular file in the middle of a chain, so that creating "plain-file/sub" must fail instead
    // of replacing the file.
    Make("plain-file");
    const std::vector<Case> cases = {
        {PathOf("a/b/c"), true, PathOf("a/b/c")},
        // A backslash is a character of a folder's name: one folder, not a chain.
        {PathOf("p\\q/r\\s"), true, PathOf("p\\q/r\\s")},
        {PathOf("a/b/c"), true, PathOf("a/b/c")},  // already there
        {PathOf("m//n/"), true, PathOf("m/n")},
        {PathOf("plain-file/sub"), false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh FOLDER for each case, so nothing carries over from the previous case's path.
        ZUR::FOLDER folder;
        folder = c.path.c_str();
        EXPECT_EQ(folder.Create(), c.created);
        if (!c.check.empty()) {
            EXPECT_TRUE(fs::is_directory(c.check));
        }
    }
    // Shows the backslash case made the single folder "p\q" and no folder "p". The folders "p\q"
    // and "r\s" were created, but no "p\q/r".
    EXPECT_FALSE(fs::exists(PathOf("p")));
    EXPECT_FALSE(fs::exists(PathOf("p\\q/r")));
}

TEST_F(FolderTest, RemoveWithContentsNeverFollowsLinks) {
    // Outside the folder: what the links point at must survive.
    Make("outside/keep.txt", "keep");
    const std::string outsideFile = Make("outside-file.txt", "keep too");

    const std::string victim = PathOf("victim");
    Make("victim/file.txt");
    Make("victim/.hidden");
    Make("victim/ spaced name ");
    Make("victim/sub/deeper/inner.txt");
    Make("victim/sub/empty-dir/.keep");
    // Creating .keep and then removing it leaves an empty sub-folder behind, which Make alone
    // cannot produce.
    fs::remove(PathOf("victim/sub/empty-dir/.keep"));
    const std::string readOnly = Make("victim/sub/read-only.txt");
    // A read-only file inside the tree; it must still be deleted when the contents are removed.
    chmod(readOnly.c_str(), 0444);
    // A FIFO is neither a file nor a folder. It is used to check that Remove deletes such entries
    // without opening them.
    ASSERT_EQ(mkfifo(PathOf("victim/pipe").c_str(), 0600), 0);
    // Links to a folder outside victim, at two depths. Remove(true) must delete the links
    // themselves and never descend into "outside".
    fs::create_directory_symlink(PathOf("outside"), PathOf("victim/dir-link"));
    fs::create_directory_symlink(PathOf("outside"), PathOf("victim/sub/dir-link"));
    fs::create_symlink(outsideFile, PathOf("victim/file-link"));
    fs::create_symlink(PathOf("nowhere"), PathOf("victim/dangling"));

    ZUR::FOLDER folder;
    folder = victim.c_str();
    // Remove(false) only removes an empty folder, so here it fails and leaves everything in place.
    EXPECT_FALSE(folder.Remove(false));  // not empty
    EXPECT_TRUE(fs::exists(victim));

    EXPECT_TRUE(folder.Remove(true));
    // symlink_status looks at the entry itself and does not follow links, so this holds only if
    // victim is really gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    EXPECT_TRUE(fs::exists(PathOf("outside/keep.txt")));
    EXPECT_TRUE(fs::exists(outsideFile));
}

TEST_F(FolderTest, RemoveDoesNotEmptyTheTargetOfALinkGivenAsTheFolder) {
    Make("target/keep.txt");
    fs::create_directory_symlink(PathOf("target"), PathOf("link"));
    // With a trailing slash, the path resolves through the link to its target. Both spellings must
    // fail and leave the target's file in place.
    for (const std::string& given : {PathOf("link"), PathOf("link/")}) {
        SCOPED_TRACE(given);
        ZUR::FOLDER folder;
        folder = given.c_str();
        EXPECT_FALSE(folder.Remove(true));
        EXPECT_TRUE(fs::exists(PathOf("target/keep.txt")));
    }
}

TEST_F(FolderTest, RemoveFileOfRaisesOnFailure) {
    const std::string file = Make("read-only.txt");
    chmod(file.c_str(), 0444);
    // The file is read-only, yet RemoveFileOf still deletes it. The second call, on the now
    // missing file, must throw XZURFile carrying the path as its context text.
    ZUR::RemoveFileOf(FILENAME(file.c_str()));
    EXPECT_FALSE(fs::exists(file));
    try {
        ZUR::RemoveFileOf(FILENAME(file.c_str()));
        ADD_FAILURE() << "no exception";
    } catch (const XZURFile& e) {
        EXPECT_EQ(e.GetStatus(), 41);  // a missing file's attributes cannot be set
        EXPECT_STREQ(e.GetContextText(), file.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// TEMPFOLDER

TEST_F(FolderTest, UniqueTempFolderIsPrivateAndRemovedWithItsContents) {
    std::string path;
    {
        // Passing true makes a new uniquely named folder under TMPDIR, which the destructor
        // removes together with everything written into it.
        ZUR::TEMPFOLDER temp(true);
        path = temp.c_str();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Masking with 07777 drops the file-type bits, leaving only the permission bits, which
        // must be owner-only 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        std::ofstream(path + "/file.txt") << "x";
        fs::create_directories(path + "/sub/deeper");
        std::ofstream(path + "/sub/deeper/f") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
    // An empty listing of the test folder shows the TEMPFOLDER left nothing behind at all, not
    // just no folder at its own path.
    EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(FolderTest, TempFolderVariants) {
    struct Case {
        const char* name;  // NULL: a new unique folder
        bool useTwoArguments;
        bool remove;
        bool remains;
    };
    // With one argument, a given path is kept and a new unique folder is removed. With two, the
    // second argument alone decides removal. A null path together with a second argument creates
    // nothing and gives an empty path.
    const std::vector<Case> cases = {
        {"given/nested", false, false, true},   // a given path is kept
        {nullptr, false, false, false},        // a new unique folder is removed
        {"kept", true, false, true},
        {"removed", true, true, false},
        {nullptr, true, true, false},          // no path: nothing to create or remove
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        const std::string given = c.name ? PathOf(c.name) : std::string();
        const char* arg = c.name ? given.c_str() : nullptr;
        std::string path;
        {
            // The object lives on the heap only so that either constructor can be chosen per case.
            // The inner scope makes the unique_ptr destroy it before remains is checked.
            std::unique_ptr<ZUR::TEMPFOLDER> temp(c.useTwoArguments ? new ZUR::TEMPFOLDER(arg, c.remove)
                                                                    : new ZUR::TEMPFOLDER(arg));
            path = temp->c_str();
            if (c.name != nullptr) {
                EXPECT_EQ(path, given);
            }
            // An empty path means nothing was created, so neither the folder check nor the
            // after-scope check applies to it.
            if (!path.empty()) {
                EXPECT_TRUE(fs::is_directory(path));
                std::ofstream(path + "/f") << "x";
            }
        }
        if (!path.empty()) {
            EXPECT_EQ(fs::exists(path), c.remains);
        }
    }
}

// Seeding the C generator with the same value before each folder must still give two different
// names, even though the first folder is already removed when the second is made.
TEST_F(FolderTest, TempFolderNamesDoNotRepeatWithTheCLibraryGenerator) {
    std::string first, second;
    std::srand(11);
    {
        ZUR::TEMPFOLDER temp(true);
        first = temp.c_str();
    }
    std::srand(11);
    {
        ZUR::TEMPFOLDER temp(true);
        second = temp.c_str();
    }
    EXPECT_NE(first, second);
}

TEST_F(FolderTest, MakeUniqueThatFailsLeavesNothingToRemove) {
    const std::string kept = PathOf("kept");
    {
        // Remove is true here. After MakeUnique fails under a missing base, IsEmpty is true, so
        // the destructor has no path left to remove and "precious" survives.
        ZUR::TEMPFOLDER temp(kept.c_str(), true);
        std::ofstream(kept + "/precious") << "x";
        temp.MakeUnique(PathOf("missing/base").c_str());
        EXPECT_TRUE(temp.IsEmpty());
    }
    EXPECT_TRUE(fs::exists(kept + "/precious"));

    {
        ZUR::TEMPFOLDER temp(kept.c_str(), false);
        temp.MakeUnique(nullptr);  // a new folder inside the current path
        EXPECT_EQ(fs::path(temp.c_str()).parent_path(), fs::path(kept));
        EXPECT_TRUE(fs::is_directory(temp.c_str()));
    }
}

// ---------------------------------------------------------------------------------------------
// FILEFINDER, FILELIST

class WalkTest : public FolderTest {
protected:
    // The tree holds two files at the top, one in "sub", one in "sub/deeper", and a folder link
    // "link" to "elsewhere", which holds e.txt. Expected walk results must never include anything
    // from "elsewhere".
    void SetUp() override {
        FolderTest::SetUp();
        Make("root/a.txt", "0123456789");
        Make("root/b.doc");
        Make("root/sub/c.txt");
        Make("root/sub/deeper/d.txt");
        Make("elsewhere/e.txt");
        fs::create_directory_symlink(PathOf("elsewhere"), PathOf("root/link"));
        root_ = PathOf("root");
    }
    std::string root_;
};

TEST_F(WalkTest, WhatAWalkYields) {
    struct Case {
        const char* pattern;
        unsigned mask;
        bool recurse;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Sub-folders are entered, not yielded; the link is neither entered nor yielded.
        {"*", 0x37, true, {"a.txt", "b.doc", "sub/c.txt", "sub/deeper/d.txt"}},
        {"*", 0x10, false, {"sub"}},
        {"*", 0x20, false, {"a.txt", "b.doc"}},  // regular files carry the archive bit
        {"*.txt", 0x37, true, {"a.txt"}},        // "sub" does not match, so it is not entered
        {"*.none", 0x37, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " mask " << c.mask << " recurse " << c.recurse);
        std::set<std::string> expected;
        for (const std::string& e : c.expected)
            expected.insert(root_ + "/" + e);
        EXPECT_EQ(Walk(root_ + "/" + c.pattern, c.mask, c.recurse), expected);
    }
    // A pattern under a folder that does not exist yields nothing, without failing.
    EXPECT_TRUE(Walk(PathOf("missing/*"), 0x37, true).empty());
}

TEST_F(WalkTest, EntryRecords) {
    const std::string big = PathOf("root/big.bin");
    {
        std::ofstream(big) << "";
    }
    // 5 << 30 plus 3 is 0x140000003. The low 32 bits, 0x40000003, go to size, and the high part,
    // 1, goes to sizeHigh.
    fs::resize_file(big, (5ULL << 30) + 3);  // sparse

    // With kAttribArchive and no recursion, only the three regular files at the top are yielded.
    // The checks below confirm each one has the archive bit and not the folder bit.
    ZUR::FILEFINDER finder(ZUR::FILEMASK((root_ + "/*").c_str(), ZUR::kAttribArchive, false));
    ZUR::FILEINFO info;
    std::set<std::string> seen;
    const int64_t now = std::time(nullptr);
    while (finder.GetNext(info)) {
        const std::string name = fs::path(info.path.c_str()).filename().string();
        seen.insert(name);
        EXPECT_NE(info.attributes & ZUR::kAttribArchive, 0u) << name;
        EXPECT_EQ(info.attributes & ZUR::kAttribFolder, 0u) << name;
        // The files were written during SetUp, so their write time lies within a minute of now. A
        // wrong unit or epoch would fail this.
        EXPECT_LE(std::llabs(info.writeTime - now), 60) << name;
        if (name == "a.txt") {
            EXPECT_EQ(info.size, 10u);
            EXPECT_EQ(info.sizeHigh, 0u);
        } else if (name == "big.bin") {
            EXPECT_EQ(info.size, 0x40000003u);
            EXPECT_EQ(info.sizeHigh, 1u);
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "b.doc", "big.bin"}));
    FILENAME name;
    // After the finder has returned false once, a further GetNext keeps returning false.
    EXPECT_FALSE(finder.GetNext(name, false));

    ZUR::FILEFINDER names((root_ + "/*.doc").c_str(), 0x37, false);
    ASSERT_TRUE(names.GetNext(name, false));
    EXPECT_STREQ(name.c_str(), "b.doc");
    EXPECT_FALSE(names.GetNext(name, false));
}

TEST_F(WalkTest, ListsAreSortedWithoutDuplicates) {
    ZUR::FILELIST list;
    // Add returns how many paths were new. The first call finds only a.txt, because "sub" does not
    // match *.txt and so is not entered.
    EXPECT_EQ(list.Add((root_ + "/*.txt").c_str(), 0x37, true), 1u);
    // Mask 0x20 with recursion finds a.txt, b.doc, sub/c.txt and sub/deeper/d.txt. a.txt is
    // already present, so 3 are new.
    EXPECT_EQ(list.Add(ZUR::FILEMASK((root_ + "/*").c_str(), 0x20, true)), 3u);
    // Everything is already in the list, so nothing is added. Duplicates are dropped, not counted.
    EXPECT_EQ(list.Add((root_ + "/*").c_str(), 0x37, true), 0u);
    std::vector<std::string> paths;
    // Iteration yields paths in sorted order regardless of the order they were added.
    for (const FILENAME& f : list)
        paths.push_back(f.c_str());
    const std::vector<std::string> expected = {root_ + "/a.txt", root_ + "/b.doc",
                                               root_ + "/sub/c.txt", root_ + "/sub/deeper/d.txt"};
    EXPECT_EQ(paths, expected);
}

}  // namespace
