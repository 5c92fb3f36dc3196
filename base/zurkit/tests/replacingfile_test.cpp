// Tests of CZURReplacingFile: the new file takes the target's place only on Commit, keeps a
// replaced file's permissions, and cannot be redirected by a link put in its place.
#include <zurkit/replacingfile.h>

#include <zurkit/file.h>

#include <ostrel/testkit.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ostreltest::Exists;
using ostreltest::ReadText;
using ostreltest::TempDir;
using ostreltest::WriteText;

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Write(const CZURReplacingFile& file, const std::string& text) {
    CZURFile out(file.Path().c_str(), "wb", false);
    ASSERT_TRUE(out.IsOpen());
    out.Write(text.data(), static_cast<unsigned>(text.size()));
    out.Close();
}

// What the attacker does: the new file's name now leads elsewhere.
std::string g_victim;
void SwapForLink(const char* name) {
    ASSERT_EQ(::unlink(name), 0);
    ASSERT_EQ(::symlink(g_victim.c_str(), name), 0);
}

// The target name after which the C library's renameat, once it has renamed a file there, puts
// someone else's file in its place (once); empty: none.
std::string g_swapAfterRename;

}  // namespace

extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) noexcept {
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    const int result = next(oldFolder, oldName, newFolder, newName);
    if (result == 0 && !g_swapAfterRename.empty() && g_swapAfterRename == newName) {
        g_swapAfterRename.clear();
        const std::string theirs = std::string(newName) + ".theirs";
        const int fd = ::openat(newFolder, theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "theirs", 6) != 6 || ::close(fd) != 0 ||
            next(newFolder, theirs.c_str(), newFolder, newName) != 0)
            ADD_FAILURE() << "no file swapped in at " << newName;
    }
    return result;
}

namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    void TearDown() override { CZURReplacingFile::SetCommitHook(nullptr); }
    TempDir dir_{"zurkit-replacing"};
};

TEST_F(ReplacingFileTest, CommitReplacesTargetKeepingItsModeAndLeavesNothingElse) {
    const std::string target = dir_.File("out.bin");
    WriteText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        CZURReplacingFile file(target.c_str(), ".t-");
        ASSERT_TRUE(file.Create());
        EXPECT_EQ(ModeOf(file.TemporaryName()), 0600u);
        EXPECT_EQ(file.TemporaryName().compare(0, dir_.Path().size() + 4, dir_.Path() + "/.t-"), 0);
        Write(file, "new");
        EXPECT_EQ(ReadText(target), "old");
        ASSERT_TRUE(file.Commit());
        EXPECT_TRUE(file.ReplacedExisting());
    }
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"out.bin"});
}

// The caller is told each name before a file of it is made: a name taken meanwhile (here by the
// caller itself, at the first name told) is followed by another, which becomes the new file's,
// and the file that took the first stays as it is.
TEST_F(ReplacingFileTest, EachNameIsToldBeforeItsFileIsMade) {
    std::vector<std::string> told;
    {
        CZURReplacingFile file(dir_.File("out.bin").c_str(), ".t-");
        ASSERT_TRUE(file.Create([&told](const std::string& name) {
            EXPECT_FALSE(Exists(name)) << "the file was made before its name was told";
            told.push_back(name);
            if (told.size() == 1) WriteText(name, "theirs");
        }));
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(file.TemporaryName(), told[1]);
        EXPECT_EQ(ModeOf(told[1]), 0600u);
    }
    EXPECT_EQ(ReadText(told[0]), "theirs");
    EXPECT_FALSE(Exists(told[1]));
}

TEST_F(ReplacingFileTest, WithoutCommitTheNewFileIsRemovedAndTheTargetKept) {
    const std::string target = dir_.File("out.bin");
    WriteText(target, "old");
    std::string name;
    {
        CZURReplacingFile file(target.c_str(), ".t-");
        ASSERT_TRUE(file.Create());
        name = file.TemporaryName();
        Write(file, "half");
    }
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(ReadText(target), "old");
}

TEST_F(ReplacingFileTest, ALinkPutInPlaceOfTheNewFileIsNeitherFollowedNorCommitted) {
    const std::string target = dir_.File("out.bin");
    WriteText(target, "old");
    g_victim = dir_.File("victim");
    WriteText(g_victim, "secret");
    ASSERT_EQ(::chmod(g_victim.c_str(), 0600), 0);
    CZURReplacingFile::SetCommitHook(SwapForLink);
    {
        CZURReplacingFile file(target.c_str(), ".t-");
        ASSERT_TRUE(file.Create());
        Write(file, "new");
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    }
    EXPECT_EQ(ReadText(g_victim), "secret");
    EXPECT_EQ(ModeOf(g_victim), 0600u);
    EXPECT_EQ(ReadText(target), "old");
}

// Someone else's entry put at the new file's name before the object ends: it is not ours to remove.
TEST_F(ReplacingFileTest, WhatOthersPutAtTheNewFilesNameStaysUntouched) {
    const std::string victim = dir_.File("victim");
    WriteText(victim, "secret");
    struct Case {
        const char* what;
        bool link;
    };
    for (const Case& c : {Case{"a link", true}, Case{"a regular file", false}}) {
        SCOPED_TRACE(c.what);
        std::string name;
        {
            CZURReplacingFile file(dir_.File("out.bin").c_str(), ".t-");
            ASSERT_TRUE(file.Create());
            name = file.TemporaryName();
            ASSERT_EQ(::unlink(name.c_str()), 0);
            if (c.link)
                ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
            else
                WriteText(name, "theirs");
        }
        struct stat st;
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << "removed";
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        if (!c.link) {
            EXPECT_EQ(ReadText(name), "theirs");
        }
        EXPECT_EQ(ReadText(victim), "secret");
        ::unlink(name.c_str());
    }
}

TEST_F(ReplacingFileTest, AGivenModeWinsOverTheReplacedFilesAndTheFileIsLockedWhileInUse) {
    const std::string target = dir_.File("out.bin");
    WriteText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    CZURReplacingFile file(target.c_str(), ".t-");
    ASSERT_TRUE(file.Create());
    const int other = ::open(file.TemporaryName().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the new file is not held locked";
    ::close(other);
    file.SetMode(0640);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ModeOf(target), 0640u);
}

TEST_F(ReplacingFileTest, CreateInAMissingFolderFailsWithTheTargetsName) {
    CZURReplacingFile file(dir_.File("none/out.bin").c_str(), ".t-");
    EXPECT_FALSE(file.Create());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    try {
        file.CreateOrRaise();
        FAIL() << "no exception";
    } catch (const XZURFile& e) {
        EXPECT_EQ(std::string(e.GetContextText()), dir_.File("none/out.bin"));
        EXPECT_EQ(e.GetStatus(), ZUR::StatusFromWin32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e.GetErrno(), ENOENT) << "the system's reason is lost";
    }
}

// A file someone else puts at the target's name right after the rename (a target path, and a
// name in an open folder) is no success: Commit fails, and their file is left as it is.
TEST_F(ReplacingFileTest, AFileSwappedInAtTheTargetAfterTheRenameIsNoSuccess) {
    const int folder = ::open(dir_.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const bool inFolder : {false, true}) {
        SCOPED_TRACE(inFolder ? "a name in an open folder" : "a target path");
        WriteText(dir_.File("out.bin"), "old");
        {
            CZURReplacingFile file = inFolder ? CZURReplacingFile(folder, "out.bin", ".t-")
                                              : CZURReplacingFile(dir_.File("out.bin").c_str(), ".t-");
            ASSERT_TRUE(file.Create());
            Write(file, "new");
            g_swapAfterRename = file.Target();
            EXPECT_FALSE(file.Commit());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
            EXPECT_TRUE(g_swapAfterRename.empty()) << "the rename was not made";
            g_swapAfterRename.clear();
        }
        EXPECT_EQ(ReadText(dir_.File("out.bin")), "theirs");
        EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"out.bin"});
    }
    ::close(folder);
}

// A target named in a folder the caller opened: the new file, the checks and the rename stay in
// that folder whatever is done to its path meanwhile (renamed, a link to another folder put in
// its place), and the caller's descriptor stays the caller's.
TEST_F(ReplacingFileTest, ATargetInAnOpenFolderStaysThereWhateverIsDoneToItsPath) {
    const std::string folder = dir_.File("work");
    const std::string moved = dir_.File("moved");
    const std::string elsewhere = dir_.File("elsewhere");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    WriteText(folder + "/out.bin", "old");
    ASSERT_EQ(::chmod((folder + "/out.bin").c_str(), 0640), 0);
    const int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        CZURReplacingFile file(descriptor, "out.bin", ".t-");
        ::close(descriptor);
        ASSERT_TRUE(file.Replaceable());
        ASSERT_TRUE(file.Create());
        EXPECT_EQ(file.TemporaryName().compare(0, 3, ".t-"), 0) << file.TemporaryName();
        EXPECT_EQ(file.TemporaryName().size(), 9u);
        Write(file, "new");
        // The folder goes elsewhere and a link to another folder takes its path.
        ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
        ASSERT_TRUE(file.Commit());
        EXPECT_TRUE(file.ReplacedExisting());
    }
    EXPECT_EQ(ReadText(moved + "/out.bin"), "new");
    EXPECT_EQ(ModeOf(moved + "/out.bin"), 0640u);
    EXPECT_EQ(Entries(moved), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(Entries(elsewhere), std::vector<std::string>());

    // Without a commit the new file goes from that folder too, and only it.
    const int again = ::open(moved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    {
        CZURReplacingFile file(again, "second.bin", ".t-");
        ASSERT_TRUE(file.Create());
        EXPECT_EQ(Entries(moved).size(), 2u);
    }
    ::close(again);
    EXPECT_EQ(Entries(moved), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(Entries(elsewhere), std::vector<std::string>());
}

// A name that is no one name of the folder, or a folder that is not open, makes nothing.
TEST_F(ReplacingFileTest, ATargetInAFolderIsOneNameOfAnOpenFolder) {
    const int descriptor = ::open(dir_.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    for (const char* name : {"", ".", "..", "inner/out.bin", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        CZURReplacingFile file(descriptor, name, ".t-");
        EXPECT_FALSE(file.Create());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    ::close(descriptor);
    CZURReplacingFile closed(-1, "out.bin", ".t-");
    EXPECT_FALSE(closed.Replaceable());
    EXPECT_FALSE(closed.Create());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>());
}

}  // namespace
