// What the program opens in its work folder: only a regular file of the user's own (OpenOwnFile)
// or a folder of the user's own that nobody else may write in (OpenOwnFolder), by its name
// relative to the folder's descriptor, never through a link, never waiting on a pipe, never
// opening a pipe or a device found in the name's place; and what took the name's place between
// the look and the open is refused too.
#include "core/workfolder.h"
#include "support/workfolder.h"

#include <ostrel/foldercheck.h>
#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using ostrel::utils::EntryState;

const char* FaultName(EntryState::Fault fault) {
    switch (fault) {
    case EntryState::None: return "used";
    case EntryState::Missing: return "missing";
    case EntryState::Link: return "a link";
    case EntryState::NotFile: return "no regular file";
    case EntryState::NotFolder: return "no folder";
    case EntryState::NotOurs: return "another user's";
    case EntryState::OpenToOthers: return "open to others";
    case EntryState::Failed: return "failed";
    }
    return "?";
}

// What the hook puts in the place of the name it is called for, once, between OpenOwnFile's
// look and its open.
std::function<void(int, const char*)> g_swap;
void Swap(int folder, const char* name) {
    if (!g_swap) return;
    const auto swap = std::move(g_swap);
    g_swap = nullptr;
    swap(folder, name);
}

class WorkFolderEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        folder_ = ::open(dir_.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
        const struct passwd* nobody = ::getpwnam("nobody");
        other_ = nobody != nullptr ? nobody->pw_uid : 65534;
        ostrel::utils::SetOpenOwnFileHook(Swap);
    }
    void TearDown() override {
        ostrel::utils::SetOpenOwnFileHook(nullptr);
        g_swap = nullptr;
        if (folder_ >= 0) ::close(folder_);
    }
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
    bool File(const std::string& name, const std::string& text) const {
        return ostreltest::WriteText(Path(name), text);
    }
    ostreltest::TempDir dir_{"workfolder-entries"};
    int folder_ = -1;
    uid_t other_ = 65534;
};

// Each case puts something under the name "entry" (before the look, or in the moment between
// the look and the open) and says what OpenOwnFile must make of it. What is behind a name that
// is refused is never opened (a pipe's reading end lets a waiting writer go on; a device may act
// on being opened): an inotify watch on it hears of every open.
TEST_F(WorkFolderEntries, OnlyARegularFileOfTheUsersOwnIsOpened) {
    const bool root = ::geteuid() == 0;
    ASSERT_TRUE(File("mine", "the user's own\n"));
    ASSERT_TRUE(File("theirs", "another user's\n"));
    if (root) {
        ASSERT_EQ(::chown(Path("theirs").c_str(), other_, other_), 0);
    }
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    if (root) {
        ASSERT_EQ(::mknod(Path("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    }
    const auto link = [this](const std::string& target) {
        return [this, target] { return ::symlink(target.c_str(), Path("entry").c_str()) == 0; };
    };
    const auto rename = [this](const std::string& from) {
        return [this, from] { return ::rename(Path(from).c_str(), Path("entry").c_str()) == 0; };
    };
    const auto folder = [this] { return ::mkdir(Path("entry").c_str(), 0700) == 0; };
    struct Case {
        const char* name;
        bool needsRoot;                // only root gives a file away and makes a device
        std::function<bool()> before;  // what holds the name when it is looked at
        std::function<bool()> after;   // what takes its place before the open (none: nothing)
        std::string watched;           // what must not be opened, once arranged ("" for none)
        EntryState::Fault fault;
    };
    const Case cases[] = {
        {"a regular file of the user's own", false, [&] { return File("entry", "x"); }, nullptr, "", EntryState::None},
        {"a link to a file of the user's own", false, link(Path("mine")), nullptr, "mine", EntryState::Link},
        {"a folder", false, folder, nullptr, "", EntryState::NotFile},
        {"a pipe", false, rename("pipe"), nullptr, "entry", EntryState::NotFile},
        {"a device", true, rename("device"), nullptr, "entry", EntryState::NotFile},
        {"a file of another user", true, rename("theirs"), nullptr, "", EntryState::NotOurs},
        {"a link put in place of a file after the look", false, [&] { return File("entry", "x"); },
         [&] { return ::unlink(Path("entry").c_str()) == 0 && link(Path("mine"))(); }, "mine", EntryState::Link},
        {"a pipe put in place of a file after the look", false, [&] { return File("entry", "x"); },
         [&] { return rename("pipe")(); }, "", EntryState::NotFile},
        {"a file of another user put in place of a file after the look", true, [&] { return File("entry", "x"); },
         [&] { return rename("theirs")(); }, "", EntryState::NotOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        ASSERT_TRUE(c.before());
        bool swapped = false;
        if (c.after) g_swap = [&](int, const char*) { swapped = c.after(); };
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        if (!c.watched.empty()) {
            ASSERT_GE(::inotify_add_watch(watch, Path(c.watched).c_str(), IN_OPEN), 0);
        }
        EntryState state;
        int fd = -1;
        ASSERT_TRUE(
            ostreltest::EndsInTime([&] { fd = ostrel::utils::OpenOwnFile(folder_, "entry", O_RDONLY, 0, &state); },
                                   [&] { ostreltest::ReleasePipeReader(Path("entry")); }))
            << "the open waited on what has the name";
        if (c.after) {
            EXPECT_TRUE(swapped) << "nothing was put in the name's place";
        }
        EXPECT_EQ(state.fault, c.fault) << "was " << FaultName(state.fault) << ", not " << FaultName(c.fault)
                                        << " (errno " << state.error << ")";
        EXPECT_EQ(fd >= 0, c.fault == EntryState::None);
        if (fd >= 0) {
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor is left non-blocking";
            ::close(fd);
        }
        char event[4096];
        EXPECT_LT(::read(watch, event, sizeof event), 0) << "what the name refused leads to was opened";
        ::close(watch);
        // Back: the pipe, the device and the other user's file to their names.
        struct stat info;
        if (::lstat(Path("entry").c_str(), &info) == 0) {
            if (S_ISFIFO(info.st_mode))
                ::rename(Path("entry").c_str(), Path("pipe").c_str());
            else if (S_ISCHR(info.st_mode))
                ::rename(Path("entry").c_str(), Path("device").c_str());
            else if (S_ISREG(info.st_mode) && info.st_uid != ::geteuid())
                ::rename(Path("entry").c_str(), Path("theirs").c_str());
            else if (S_ISDIR(info.st_mode))
                ::rmdir(Path("entry").c_str());
            else
                ::unlink(Path("entry").c_str());
        }
        EXPECT_EQ(ostreltest::ReadText(Path("mine")), "the user's own\n");
    }
}

// A folder in the work folder is used only when it is a folder of the user's own in which
// nobody else may write (by its mode bits or its access control list, the mask bounding them
// as the system bounds them, and a list that cannot be read refusing it); whether its entries
// can be read is no matter.
TEST_F(WorkFolderEntries, OnlyAFolderOfTheUsersOwnThatNobodyElseMayWriteInIsUsed) {
    const bool root = ::geteuid() == 0;
    const auto mode = [this](mode_t mode) {
        return [this, mode] {
            return ::mkdir(Path("entry").c_str(), 0700) == 0 && ::chmod(Path("entry").c_str(), mode) == 0;
        };
    };
    const auto acl = [this](const std::string& entries) {
        return [this, entries] {
            return ::mkdir(Path("entry").c_str(), 0700) == 0 &&
                   ostreltest::Shell("setfacl -m " + entries + " " + ostreltest::Quote(Path("entry"))) == 0;
        };
    };
    // Where the descriptors' entries cannot be found (as without /proc), no list can be read.
    const std::string noDescriptors = Path("no-descriptors");
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<bool()> arrange;
        EntryState::Fault fault;
        bool listUnread = false;  // its access control list cannot be read
    };
    const Case cases[] = {
        {"private", false, mode(0700), EntryState::None},
        {"private, but its access control list cannot be read", false, mode(0700), EntryState::Failed, true},
        {"others may read and enter", false, mode(0755), EntryState::None},
        {"its entries cannot be listed", false, mode(0300), EntryState::None},
        {"nothing may be done in it", false, mode(0000), EntryState::None},
        {"every user may write in it", false, mode(0777), EntryState::OpenToOthers},
        {"every user may write in it, sticky", false, mode(01777), EntryState::OpenToOthers},
        {"another user may write by its list", false, acl("u:nobody:rwx"), EntryState::OpenToOthers},
        {"another user may write by its list, but not past its mask", false, acl("u:nobody:rwx,m::rx"),
         EntryState::None},
        {"a link to a private folder", false,
         [this] {
             return ::mkdir(Path("real").c_str(), 0700) == 0 &&
                    ::symlink(Path("real").c_str(), Path("entry").c_str()) == 0;
         },
         EntryState::Link},
        {"another user's", true,
         [this] { return ::mkdir(Path("entry").c_str(), 0700) == 0 && ::chown(Path("entry").c_str(), other_, 0) == 0; },
         EntryState::NotOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        ASSERT_TRUE(c.arrange());
        EntryState state;
        if (c.listUnread) ostrel::contract::detail::SetDescriptorFolderForTests(noDescriptors.c_str());
        const int fd = ostrel::utils::OpenOwnFolder(folder_, "entry", false, &state);
        ostrel::contract::detail::SetDescriptorFolderForTests(nullptr);
        EXPECT_EQ(state.fault, c.fault) << "was " << FaultName(state.fault) << ", not " << FaultName(c.fault)
                                        << " (errno " << state.error << ")";
        EXPECT_EQ(fd >= 0, c.fault == EntryState::None);
        if (fd >= 0) ::close(fd);
        ::unlink(Path("entry").c_str());
        ::rmdir(Path("entry").c_str());
        ::rmdir(Path("real").c_str());
    }
}

}  // namespace
