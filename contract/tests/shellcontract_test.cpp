#include "ostrel/shellcontract.h"
#include "ostrel/foldercheck.h"

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::contract {

// How a failed expectation shows a problem: by its name.
void PrintTo(WorkFolderProblem problem, std::ostream* out) {
    static const char* const kNames[] = {
        "None",
        "Unknown",
        "Link",
        "NotFolder",
        "NotOurs",
        "CannotMake",
        "OtherOwner",
        "GroupWritable",
        "OthersWritable",
        "UserWritable",
        "OwnGroupWritable",
        "OwnOthersWritable",
        "OwnUserWritable",
        "ForeignEntry",
        "CannotCheck",
        "NoProc",
    };
    const auto at = static_cast<size_t>(problem);
    *out << (at < sizeof kNames / sizeof kNames[0] ? kNames[at] : "?");
}

}  // namespace ostrel::contract

namespace {

// The folder (device and inode) whose access control list getxattr cannot read, as a file system
// that fails to read one answers (EIO); none while the inode is 0.
struct stat g_unreadableAcl {};

}  // namespace

// The C library's getxattr, but for the folder of g_unreadableAcl.
extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) noexcept {
    using GetXattr = ssize_t (*)(const char*, const char*, void*, size_t);
    static const GetXattr next = reinterpret_cast<GetXattr>(dlsym(RTLD_NEXT, "getxattr"));
    struct stat info;
    if (g_unreadableAcl.st_ino != 0 && ::stat(path, &info) == 0 && info.st_dev == g_unreadableAcl.st_dev &&
        info.st_ino == g_unreadableAcl.st_ino) {
        errno = EIO;
        return -1;
    }
    return next(path, name, value, size);
}

namespace {

using namespace ostrel::contract;

// Adds entries to the access control list of the file at path, as setfacl takes them.
bool SetAcl(const std::string& entries, const std::string& path) {
    return ostreltest::Shell("setfacl -m " + entries + " " + ostreltest::Quote(path)) == 0;
}

// The state names the problem, the folder and who else may write there, as expected.
void ExpectState(const WorkFolderState& state, WorkFolderProblem problem, const std::string& folder,
                 const std::string& group, const std::string& user) {
    EXPECT_EQ(state.problem, problem);
    EXPECT_EQ(state.folder, folder);
    EXPECT_EQ(state.group, group);
    EXPECT_EQ(state.user, user);
}

TEST(ShellContract, ListFileNamesAreTheGuidInBracesBetweenPrefixAndSuffixAndNothingElse) {
    const std::string guid = "{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}";
    EXPECT_EQ(ListFileName(guid), "fileslist_" + guid + ".txt");
    EXPECT_TRUE(IsListFileName(ListFileName(guid)));
    EXPECT_TRUE(IsListFileName("fileslist_{6f1d2a4e-3b7c-4e59-9a2d-5c8b0f17e3a1}.txt"));

    const char* const refused[] = {
        "",
        "fileslist_.txt",
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.txt.sig",  // anchored at its end
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.txt\n",
        "xfileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.txt",
        "fileslist_6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1.txt",    // no braces
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A}.txt",   // a digit short
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3AG}.txt",  // not hexadecimal
        "fileslist_{6F1D2A4E3-B7C-4E59-9A2D-5C8B0F17E3A1}.txt",  // groups shifted
        // other brackets or separators around and within the GUID
        "fileslist_(6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1).txt",
        "fileslist_[6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1].txt",
        "fileslist_<6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1>.txt",
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1).txt",
        "fileslist_(6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.txt",
        "fileslist_}6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1{.txt",
        "fileslist_\"6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1\".txt",
        "fileslist_x6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1x.txt",  // braces' length, no braces
        "fileslist_{6F1D2A4E_3B7C_4E59_9A2D_5C8B0F17E3A1}.txt",
        "fileslist_{6F1D2A4E/3B7C-4E59-9A2D-5C8B0F17E3A1}.txt",
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D 5C8B0F17E3A1}.txt",
        "fileslist_{6F1D2A4E03B7C-4E59-9A2D-5C8B0F17E3A1}.txt",  // a dash made a digit
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B-F17E3A1}.txt",  // a digit made a dash
        "fileslist_{6F1D2A4E-3B7C-4E5-99A2D-5C8B0F17E3A1}.txt",  // a dash moved
        "fileslist_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.TXT",
        "FILESLIST_{6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}.txt",
    };
    for (const char* name : refused) EXPECT_FALSE(IsListFileName(name)) << name;
}

// How a name's characters and stray bytes are shown, by the program and the extension alike:
// what can be read for what it is stays, what cannot (or would read as something else) is
// escaped, and no escape can be read from a name's own text.
TEST(ShellContract, NamesShowWhatCannotBeReadAsEscapes) {
    const struct {
        char32_t code;
        const wchar_t* shown;
    } characters[] = {
        {U'a', L"a"},
        {U'\u043E', L"\u043E"},          // Cyrillic, as it is
        {U'\uFFFD', L"\uFFFD"},          // the replacement character of its own, as it is
        {U'\U0001F4C4', L"\U0001F4C4"},  // beyond the first plane, as it is
        {U' ', L" "},
        {U'\\', L"\\\\"},
        {U'\n', L"\\u000A"},
        {0x7F, L"\\u007F"},
        {0x85, L"\\u0085"},
        {0xA0, L"\\u00A0"},    // a no-break space
        {0xAD, L"\\u00AD"},    // a soft hyphen
        {0x200B, L"\\u200B"},  // a zero-width space
        {0x202E, L"\\u202E"},  // a right-to-left override
        {0x2028, L"\\u2028"},  // a line separator
        {0x3000, L"\\u3000"},  // an ideographic space
        {0xD800, L"\\uD800"},  // a lone surrogate
        {0xE000, L"\\uE000"},  // private use
        {0xFDD0, L"\\uFDD0"},  // a noncharacter
        {0xFEFF, L"\\uFEFF"},  // a byte-order mark
        {0xFFFF, L"\\uFFFF"},
        {0x1FFFE, L"\\U0001FFFE"},
        {0xE0001, L"\\U000E0001"},  // a language tag
        {0x10FFFD, L"\\U0010FFFD"},
        {0x110000, L"\\U00110000"},  // past the last character
    };
    for (const auto& c : characters) {
        std::wstring out = L"<";
        AppendShownCharacter(out, c.code);
        EXPECT_EQ(out, std::wstring(L"<") + c.shown) << static_cast<unsigned long>(c.code);
    }
    std::wstring bytes;
    for (const unsigned char byte : {0x00, 0x0A, 0x5C, 0x80, 0xE9, 0xFF}) AppendShownByte(bytes, byte);
    EXPECT_EQ(bytes, L"\\x00\\x0A\\x5C\\x80\\xE9\\xFF");
}

TEST(ShellContract, EveryCommandHasItsOffsetAndADistinctSwitchAndVerb) {
    std::set<std::string> switches, verbs;
    for (unsigned i = 0; i < kCommandCount; ++i) {
        EXPECT_EQ(kCommands[i].offset, i);
        EXPECT_STREQ(SwitchOf(i), kCommands[i].switchText);
        switches.insert(kCommands[i].switchText);
        verbs.insert(kCommands[i].verb);
    }
    EXPECT_EQ(switches.size(), kCommandCount);
    EXPECT_EQ(verbs.size(), kCommandCount);
    EXPECT_STREQ(SwitchOf(0), "-sig");
    EXPECT_STREQ(SwitchOf(7), "-set");
    EXPECT_EQ(SwitchOf(kCommandCount), nullptr);
}

// $XDG_DATA_HOME in a new temporary folder for one test, removed with whatever the test left
// in it.
class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(data_.Path().empty());
        home_ = data_.Path();
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    ostreltest::TempDir data_{"contract-data"};
    std::string home_;
};

// A missing company or product folder is made private to the user; one that exists is used as
// it is and never changed: others may read it and enter it.
TEST_F(WorkFolderTest, MadePrivateWhenMissingAndNeverChanged) {
    const std::string company = home_ + "/Dalvoren", product = company + "/Orvix Ostrel";
    EXPECT_EQ(WorkFolder(), product);
    EXPECT_EQ(ModeOf(company), 0700u);
    EXPECT_EQ(ModeOf(product), 0700u);

    ::chmod(product.c_str(), 0755);
    ::chmod(company.c_str(), 0705);
    EXPECT_EQ(WorkFolder(), product);
    EXPECT_EQ(ModeOf(company), 0705u);
    EXPECT_EQ(ModeOf(product), 0755u);
}

// The company or the product folder that someone else may write in (by the mode bits or an
// access control list, sticky or not) or that holds an entry of another user is refused, naming
// the folder (or the entry) and who else may write there, and left as it is: its mode, its
// list and its entries.
TEST_F(WorkFolderTest, AWorkFolderThatOthersMayWriteInIsRefusedAndLeftAsItIs) {
    const std::string company = home_ + "/Dalvoren", product = company + "/Orvix Ostrel";
    ASSERT_EQ(WorkFolder(), product);
    const bool root = ::geteuid() == 0;
    const struct passwd* nobody = ::getpwnam("nobody");
    const struct group* daemon = ::getgrnam("daemon");
    ASSERT_TRUE(nobody != nullptr && daemon != nullptr) << "the system's accounts nobody and group daemon";
    const uid_t other = nobody->pw_uid;
    const gid_t otherGroup = daemon->gr_gid;
    const auto file = [](const std::string& path) {
        FILE* made = std::fopen(path.c_str(), "w");
        return made != nullptr && std::fclose(made) == 0;
    };
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a file away
        std::function<bool()> arrange;
        WorkFolderProblem problem;
        std::string folder, group, user;
    };
    const Case cases[] = {
        {"the work folder writable by every user", false, [&] { return ::chmod(product.c_str(), 0777) == 0; },
         WorkFolderProblem::OwnOthersWritable, product, "", ""},
        {"the company folder writable by every user, sticky", false,
         [&] { return ::chmod(company.c_str(), 01777) == 0; }, WorkFolderProblem::OwnOthersWritable, company, "", ""},
        {"the work folder writable by a group of others", true,
         [&] { return ::chown(product.c_str(), 0, otherGroup) == 0 && ::chmod(product.c_str(), 0770) == 0; },
         WorkFolderProblem::OwnGroupWritable, product, "daemon", ""},
        {"an access control list lets another user write in the work folder", false,
         [&] { return SetAcl("u:nobody:rwx", product); }, WorkFolderProblem::OwnUserWritable, product, "", "nobody"},
        {"an access control list lets a group of others write in the company folder", false,
         [&] { return SetAcl("g:daemon:rwx", company); }, WorkFolderProblem::OwnGroupWritable, company, "daemon", ""},
        {"another user may write by the list, but not past its mask", false,
         [&] { return SetAcl("u:nobody:rwx,m::rx", product); }, WorkFolderProblem::None, "", "", ""},
        {"another user may read by the list", false, [&] { return SetAcl("u:nobody:rx", product); },
         WorkFolderProblem::None, "", "", ""},
        // The mode's group bits show the mask then: the owning group itself may not write.
        {"the list's mask lets write, the owning group may not, no named entry", true,
         [&] { return ::chown(product.c_str(), ::geteuid(), otherGroup) == 0 && SetAcl("g::rx,m::rwx", product); },
         WorkFolderProblem::None, "", "", ""},
        {"the list's mask lets write, a named group may not", false,
         [&] { return SetAcl("g::rx,g:daemon:rx,m::rwx", company); }, WorkFolderProblem::None, "", "", ""},
        {"a file of another user in the work folder", true,
         [&] { return file(product + "/ostrel.ini") && ::chown((product + "/ostrel.ini").c_str(), other, 0) == 0; },
         WorkFolderProblem::ForeignEntry, product + "/ostrel.ini", "", "nobody"},
        {"a link of another user in the company folder", true,
         [&] {
             return ::symlink("/", (company + "/elsewhere").c_str()) == 0 &&
                    ::lchown((company + "/elsewhere").c_str(), other, 0) == 0;
         },
         WorkFolderProblem::ForeignEntry, company + "/elsewhere", "", "nobody"},
    };
    const auto look = [&]() {
        std::string out;
        ostreltest::Shell("cd " + ostreltest::Quote(company) +
                              " && getfacl -p . 'Orvix Ostrel' && ls -lAn . 'Orvix Ostrel'",
                          &out);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        ASSERT_TRUE(c.arrange());
        const std::string before = look();
        WorkFolderState state;
        const int fd = OpenWorkFolder(WorkFolderPath(), &state);
        ExpectState(state, c.problem, c.folder, c.group, c.user);
        EXPECT_EQ(fd >= 0, c.problem == WorkFolderProblem::None);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(look(), before) << "the folders were changed";
        ASSERT_EQ(ostreltest::Shell("setfacl -b " + ostreltest::Quote(company) + " " + ostreltest::Quote(product)), 0);
        ::unlink((product + "/ostrel.ini").c_str());
        ::unlink((company + "/elsewhere").c_str());
        ASSERT_EQ(::chown(product.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(product.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(company.c_str(), 0700), 0);
    }
}

// The company or the product folder whose access control list cannot be read (a file system that
// fails to read it) is not used, as one that others may write in is not: the state names it and
// the system's error.
TEST_F(WorkFolderTest, AWorkFolderWhoseAccessControlListCannotBeReadIsNotUsed) {
    const std::string company = home_ + "/Dalvoren", product = company + "/Orvix Ostrel";
    ASSERT_EQ(WorkFolder(), product);
    for (const std::string& unreadable : {company, product}) {
        SCOPED_TRACE(unreadable);
        ASSERT_EQ(::stat(unreadable.c_str(), &g_unreadableAcl), 0);
        WorkFolderState state;
        const int fd = OpenWorkFolder(WorkFolderPath(), &state);
        g_unreadableAcl = {};
        EXPECT_EQ(fd, -1);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(state.problem, WorkFolderProblem::CannotCheck);
        EXPECT_EQ(state.folder, unreadable);
        EXPECT_EQ(state.error, EIO) << std::strerror(state.error);
        EXPECT_TRUE(ReasonOf(state).systemError);
    }
    EXPECT_EQ(WorkFolder(), product);
}

TEST_F(WorkFolderTest, EmptyWhenAComponentIsALinkOrNoFolder) {
    const std::string company = home_ + "/Dalvoren";
    ASSERT_EQ(::mkdir((home_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((home_ + "/elsewhere").c_str(), company.c_str()), 0);
    EXPECT_EQ(WorkFolder(), "");
    EXPECT_EQ(ModeOf(home_ + "/elsewhere/Orvix Ostrel"), 0u) << "a folder was made through the link";
    ::unlink(company.c_str());

    ASSERT_EQ(::mkdir(company.c_str(), 0700), 0);
    const std::string product = company + "/Orvix Ostrel";
    FILE* file = std::fopen(product.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(WorkFolder(), "");
    ::unlink(product.c_str());
}

// The state names the folder that stands in the way and why, and nothing is made through a
// link or in another user's folder.
TEST_F(WorkFolderTest, TheStateNamesTheFolderInTheWayAndWhy) {
    const std::string company = home_ + "/Dalvoren", product = company + "/Orvix Ostrel";
    const std::string elsewhere = home_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<bool()> arrange;
        WorkFolderProblem problem;
        std::string folder;
    };
    const auto file = [](const std::string& path) {
        FILE* made = std::fopen(path.c_str(), "w");
        return made != nullptr && std::fclose(made) == 0;
    };
    const Case cases[] = {
        {"company folder a link", [&] { return ::symlink(elsewhere.c_str(), company.c_str()) == 0; },
         WorkFolderProblem::Link, company},
        {"product folder a link",
         [&] { return ::mkdir(company.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), product.c_str()) == 0; },
         WorkFolderProblem::Link, product},
        {"dangling link", [&] { return ::symlink((home_ + "/nowhere").c_str(), company.c_str()) == 0; },
         WorkFolderProblem::Link, company},
        {"company folder a file", [&] { return file(company); }, WorkFolderProblem::NotFolder, company},
        {"product folder a file", [&] { return ::mkdir(company.c_str(), 0700) == 0 && file(product); },
         WorkFolderProblem::NotFolder, product},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.arrange());
        const WorkFolderState state = PrepareWorkFolder(WorkFolderPath());
        EXPECT_EQ(state.problem, c.problem);
        EXPECT_EQ(state.folder, c.folder);
        EXPECT_FALSE(MakeWorkFolder(WorkFolderPath()));
        EXPECT_EQ(ModeOf(elsewhere + "/Orvix Ostrel"), 0u) << "a folder was made through the link";
        EXPECT_EQ(ModeOf(home_ + "/nowhere"), 0u) << "a folder was made where a dangling link points";
        ::unlink(product.c_str());
        ::unlink(company.c_str());
        ::rmdir(company.c_str());
    }

    // The data folder named by a file, or lying under one: the file is named as no folder (not
    // as a path that is not found), and nothing is made.
    ASSERT_TRUE(file(home_ + "/plain"));
    for (const std::string& data : {home_ + "/plain", home_ + "/plain/data"}) {
        SCOPED_TRACE(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        const WorkFolderState state = PrepareWorkFolder(WorkFolderPath());
        EXPECT_EQ(state.problem, WorkFolderProblem::NotFolder);
        EXPECT_EQ(state.folder, home_ + "/plain");
    }
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    WorkFolderState state;

    // Missing and makeable: made, private, usable.
    state = PrepareWorkFolder(WorkFolderPath());
    EXPECT_EQ(state.problem, WorkFolderProblem::None);
    EXPECT_EQ(state.folder, "");
    EXPECT_EQ(ModeOf(product), 0700u);

    // A folder of another user (only root can give one away).
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(product.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(product.c_str(), 0755), 0);
    state = PrepareWorkFolder(WorkFolderPath());
    EXPECT_EQ(state.problem, WorkFolderProblem::NotOurs);
    EXPECT_EQ(state.folder, product);
    EXPECT_EQ(ModeOf(product), 0755u) << "another user's folder was changed";
    EXPECT_EQ(WorkFolder(), "");
}

// Every folder on the way to the company folder (the data folder, those above it and those a
// link on the way leads through) must be one in which nobody but the user and root can put
// another folder in the place of the next: the state names the first that is not, and nothing is
// made beyond it.
TEST_F(WorkFolderTest, AFolderOnTheWayThatOthersCouldChangeIsNamed) {
    const bool root = ::geteuid() == 0;
    const auto folder = [](const std::string& path, mode_t mode) {
        return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
    };
    const auto link = [](const std::string& target, const std::string& path) {
        return ::symlink(target.c_str(), path.c_str()) == 0;
    };
    // A group other than the user's own, with a name where the system has one.
    const struct group* daemon = ::getgrnam("daemon");
    const gid_t otherGroup = daemon != nullptr ? daemon->gr_gid : 4242;
    const std::string otherGroupName = daemon != nullptr ? "daemon" : "4242";
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a folder away
        std::function<bool()> arrange;
        std::string data;  // $XDG_DATA_HOME
        WorkFolderProblem problem;
        std::string folder;
        std::string group;
        std::string user;
    };
    const std::string h = home_;
    const Case cases[] = {
        {"the data folder in a folder every user may write in", false, [&] { return folder(h + "/open", 0777); },
         h + "/open/data", WorkFolderProblem::OthersWritable, h + "/open", "", ""},
        {"the data folder itself writable by every user", false, [&] { return folder(h + "/shared", 0757); },
         h + "/shared", WorkFolderProblem::OthersWritable, h + "/shared", "", ""},
        {"in a sticky folder, as in /tmp", false, [&] { return folder(h + "/sticky", 01777); }, h + "/sticky/data",
         WorkFolderProblem::None, "", "", ""},
        {"through a link to a folder in a folder every user may write in", false,
         [&] { return folder(h + "/open", 0777) && folder(h + "/open/real", 0700) && link("open/real", h + "/via"); },
         h + "/via", WorkFolderProblem::OthersWritable, h + "/open", "", ""},
        {"a link of the user's own in a sticky folder", false,
         [&] {
             return folder(h + "/real", 0700) && folder(h + "/sticky", 01777) && link(h + "/real", h + "/sticky/via");
         },
         h + "/sticky/via", WorkFolderProblem::None, "", "", ""},
        {"through a link to a private folder", false,
         [&] { return folder(h + "/real", 0700) && link("real", h + "/via"); }, h + "/via/../via",
         WorkFolderProblem::None, "", "", ""},
        {"a folder of another user's on the way", true,
         [&] { return folder(h + "/theirs", 0755) && ::chown((h + "/theirs").c_str(), 4242, 4242) == 0; },
         h + "/theirs/data", WorkFolderProblem::OtherOwner, h + "/theirs", "", ""},
        {"a link of another user's in a sticky folder", true,
         [&] {
             return folder(h + "/real", 0700) && folder(h + "/sticky", 01777) && link(h + "/real", h + "/sticky/via") &&
                    ::lchown((h + "/sticky/via").c_str(), 4242, 4242) == 0;
         },
         h + "/sticky/via", WorkFolderProblem::OtherOwner, h + "/sticky/via", "", ""},
        {"a folder its group may write in, of a group that is not the user's", true,
         [&] { return folder(h + "/group", 0775) && ::chown((h + "/group").c_str(), 0, otherGroup) == 0; },
         h + "/group/data", WorkFolderProblem::GroupWritable, h + "/group", otherGroupName, ""},
        {"a sticky folder of another user's", true,
         [&] { return folder(h + "/theirs", 01777) && ::chown((h + "/theirs").c_str(), 4242, 4242) == 0; },
         h + "/theirs/data", WorkFolderProblem::OtherOwner, h + "/theirs", "", ""},
        {"a folder whose access control list lets another user write", false,
         [&] { return folder(h + "/listed", 0700) && SetAcl("u:nobody:rwx", h + "/listed"); }, h + "/listed/data",
         WorkFolderProblem::UserWritable, h + "/listed", "", "nobody"},
        {"a folder whose access control list lets a group of others write", false,
         [&] { return folder(h + "/listed", 0700) && SetAcl("g:daemon:rwx", h + "/listed"); }, h + "/listed/data",
         WorkFolderProblem::GroupWritable, h + "/listed", otherGroupName, ""},
        {"a data folder whose access control list lets another user write", false,
         [&] { return folder(h + "/data", 0700) && SetAcl("u:nobody:rwx", h + "/data"); }, h + "/data",
         WorkFolderProblem::UserWritable, h + "/data", "", "nobody"},
        {"a list that lets another user write, bounded by its mask", false,
         [&] { return folder(h + "/listed", 0700) && SetAcl("u:nobody:rwx,g:daemon:rwx,m::rx", h + "/listed"); },
         h + "/listed/data", WorkFolderProblem::None, "", "", ""},
        {"a list whose mask lets write, but whose owning group may not", true,
         [&] {
             return folder(h + "/listed", 0750) && ::chown((h + "/listed").c_str(), 0, otherGroup) == 0 &&
                    SetAcl("g::rx,m::rwx", h + "/listed");
         },
         h + "/listed/data", WorkFolderProblem::None, "", "", ""},
        {"a list that lets another user write in a sticky folder", false,
         [&] { return folder(h + "/listed", 01700) && SetAcl("u:nobody:rwx", h + "/listed"); }, h + "/listed/data",
         WorkFolderProblem::None, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        ASSERT_TRUE(c.arrange());
        // The check of the data folder's path alone finds the same, and makes nothing.
        const bool there = ostreltest::Exists(c.data);
        ExpectState(CheckFolderOnSafePath(c.data), c.problem, c.folder, c.group, c.user);
        EXPECT_EQ(ostreltest::Exists(c.data), there) << "the check of the path made a folder";
        ::setenv("XDG_DATA_HOME", c.data.c_str(), 1);
        WorkFolderState state;
        const int fd = OpenWorkFolder(WorkFolderPath(), &state);
        ExpectState(state, c.problem, c.folder, c.group, c.user);
        if (c.problem == WorkFolderProblem::None) {
            // The descriptor is the work folder checked.
            struct stat opened, named;
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fstat(fd, &opened), 0);
            ASSERT_EQ(::stat(WorkFolderPath().c_str(), &named), 0);
            EXPECT_TRUE(S_ISDIR(opened.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            struct stat made;
            EXPECT_NE(::stat((c.data + "/Dalvoren").c_str(), &made), 0) << "a folder was made beyond the refusal";
        }
        ostreltest::RemoveTree(h);
        ASSERT_EQ(::mkdir(h.c_str(), 0700), 0);
    }
}

// A folder on the way that its group may write in is accepted when the group holds the user
// alone: the user's own group, of the user's name, which lists no other member and which no other
// account has as its primary group (as the system's database says through getent).
TEST_F(WorkFolderTest, AFolderOfTheUsersOwnGroupMayBeWrittenByThatGroup) {
    const struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string name = user->pw_name, gid = std::to_string(user->pw_gid);
    std::string members, sharing;
    ASSERT_EQ(ostreltest::Shell("getent group " + gid + " | cut -d: -f1,4", &members), 0);
    ASSERT_EQ(ostreltest::Shell("getent passwd | awk -F: -v g=" + gid + " -v u=" + name +
                                    " '$4 == g && $1 != u' | head -1",
                                &sharing),
              0);
    if (!(members == name + ":\n" || members == name + ":" + name + "\n") || !sharing.empty())
        GTEST_SKIP() << "the user running the tests, " << name << ", shares the primary group " << gid
                     << " with others, and this test needs a group of the user's own: " << members << sharing;
    const std::string group = home_ + "/group";
    ASSERT_EQ(::mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(::chown(group.c_str(), ::geteuid(), user->pw_gid), 0);
    ASSERT_EQ(::chmod(group.c_str(), 0770), 0);
    ::setenv("XDG_DATA_HOME", (group + "/data").c_str(), 1);
    const WorkFolderState state = PrepareWorkFolder(WorkFolderPath());
    EXPECT_EQ(state.problem, WorkFolderProblem::None) << state.folder;
}

// The check of a path alone ends at the first folder that is missing, making none, and names
// what is no folder on the way; a path that is not absolute is no folder it can check.
TEST_F(WorkFolderTest, TheCheckOfAPathAloneMakesNothing) {
    const std::string h = home_;
    EXPECT_EQ(CheckFolderOnSafePath(h + "/a/b/c").problem, WorkFolderProblem::None);
    EXPECT_FALSE(ostreltest::Exists(h + "/a")) << "the check made a folder";
    ASSERT_TRUE(ostreltest::WriteText(h + "/file", "x"));
    // The file is named, as the program names a file in the place of its data folder.
    for (const std::string& path : {h + "/file", h + "/file/below"}) {
        SCOPED_TRACE(path);
        ExpectState(CheckFolderOnSafePath(path), WorkFolderProblem::NotFolder, h + "/file", "", "");
    }
    EXPECT_EQ(CheckFolderOnSafePath("relative/data").problem, WorkFolderProblem::Unknown);
}

// The folder opened by the same walk: without a list of folders made, nothing is made and a
// missing folder is no descriptor (ENOENT, no problem); with one, the missing folders are made
// in the folders checked before them and reported with their folder, name and index among the
// names of the path (-1 for one a link led to), and the descriptor is the folder at the path.
TEST_F(WorkFolderTest, TheCheckedFolderIsOpenedAndWhatIsMissingMadeThroughTheWalk) {
    const std::string h = home_;
    WorkFolderState state;
    errno = 0;
    EXPECT_EQ(detail::OpenCheckedFolder(h + "/a/b", &state), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(state.problem, WorkFolderProblem::None);
    EXPECT_FALSE(ostreltest::Exists(h + "/a"));
    // A link on the way, to a folder of which one part is missing too.
    ASSERT_EQ(::mkdir((h + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("elsewhere/part", (h + "/link").c_str()), 0);
    std::vector<detail::MadeFolder> made;
    const int fd = detail::OpenCheckedFolder(h + "/link/x/y", &state, &made);
    ASSERT_GE(fd, 0) << state.folder;
    struct stat opened, named;
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ::close(fd);
    ASSERT_EQ(::stat((h + "/elsewhere/part/x/y").c_str(), &named), 0);
    EXPECT_TRUE(opened.st_dev == named.st_dev && opened.st_ino == named.st_ino);
    EXPECT_EQ(named.st_mode & 07777, 0700u);
    const long names = static_cast<long>(std::count(h.begin(), h.end(), '/'));  // h's names: one a slash
    ASSERT_EQ(made.size(), 3u);
    const std::pair<std::string, long> expected[] = {{"part", -1}, {"x", names + 1}, {"y", names + 2}};
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].name, expected[i].first);
        EXPECT_EQ(made[i].index, expected[i].second) << made[i].name;
    }
    EXPECT_EQ(made[2].path, h + "/elsewhere/part/x/y");
    // Each can be taken away again through the folder it was made in, the deepest first.
    for (auto m = made.rbegin(); m != made.rend(); ++m)
        EXPECT_EQ(::unlinkat(m->parent.Get(), m->name.c_str(), AT_REMOVEDIR), 0) << m->name;
    EXPECT_FALSE(ostreltest::Exists(h + "/elsewhere/part"));
}

// The check of PrepareWorkFolder run in a child process, with prepare (when given) run in the
// child first, under the test kit's watchdog: a check that does not end is ended, and the
// result is empty then. The child's state comes back whole through a pipe.
std::optional<WorkFolderState> CheckInChild(const std::function<bool()>& prepare = nullptr) {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (prepare && !prepare()) ::_exit(2);
        const WorkFolderState state = PrepareWorkFolder(WorkFolderPath());
        const std::string text = std::to_string(static_cast<int>(state.problem)) + '\n' + std::to_string(state.error) +
                                 '\n' + state.folder + '\n' + state.group + '\n' + state.user + '\n';
        const bool sent = ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    int status = -1;
    const bool ended = ostreltest::EndsInTime([&] { ::waitpid(child, &status, 0); }, [&] { ::kill(child, SIGKILL); });
    std::string text;
    char block[4096];
    for (ssize_t got; (got = ::read(pipe[0], block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(got));
    ::close(pipe[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << (ended ? "the check's child failed, status " + std::to_string(status)
                                : std::string("the check did not end in time"));
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (lines.size() != 5) return std::nullopt;
    WorkFolderState state;
    state.problem = static_cast<WorkFolderProblem>(std::stoi(lines[0]));
    state.error = std::stoi(lines[1]);
    state.folder = lines[2];
    state.group = lines[3];
    state.user = lines[4];
    return state;
}

// A link on the way that leads back to itself, directly or through another, is refused once
// the path has passed as many links as the system passes (ELOOP), and the check ends.
TEST_F(WorkFolderTest, ALinkLoopOnTheWayIsRefusedInTime) {
    const std::string h = home_;
    ASSERT_EQ(::symlink("loop", (h + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("second", (h + "/first").c_str()), 0);
    ASSERT_EQ(::symlink("first", (h + "/second").c_str()), 0);
    for (const std::string& through : {std::string("loop"), std::string("first")}) {
        SCOPED_TRACE(through);
        ::setenv("XDG_DATA_HOME", (h + "/" + through + "/data").c_str(), 1);
        const std::optional<WorkFolderState> state = CheckInChild();
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->problem, WorkFolderProblem::CannotMake);
        EXPECT_EQ(state->error, ELOOP);
        EXPECT_TRUE(state->folder == h + "/loop" || state->folder == h + "/first" || state->folder == h + "/second")
            << state->folder;
    }
}

// Whether a group holds the user alone is asked of the system's user and group databases: a group
// of the user's own that lists another member, or that is another account's primary group, holds
// others, and so does the user's primary group under a name other than the user's (the sign by
// which the system makes a group for each user); a folder on the way that such a group may write in
// is refused. Each case binds a database of its own over the system's in a mount namespace of the
// check's child (root only).
TEST_F(WorkFolderTest, AGroupOfTheUsersOwnThatOthersShareCountsAsOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can bind a database over the system's";
    const struct passwd* user = ::getpwuid(0);
    const struct group* own = ::getgrgid(0);
    ASSERT_TRUE(user != nullptr && own != nullptr);
    const std::string name = user->pw_name, groupName = own->gr_name;
    const std::string group = home_ + "/group";
    ASSERT_EQ(::mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(::chown(group.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(group.c_str(), 0770), 0);
    ::setenv("XDG_DATA_HOME", (group + "/data").c_str(), 1);
    const std::string groups = ostreltest::ReadText("/etc/group"), accounts = ostreltest::ReadText("/etc/passwd");
    // The system's databases as they are, but for the line of the user's own group.
    std::string alone, withMember, renamed;
    for (size_t at = 0, end; at < groups.size(); at = end + 1) {
        end = groups.find('\n', at);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(at, end - at);
        const bool ownLine = line.compare(0, groupName.size() + 1, groupName + ":") == 0;
        alone += (ownLine ? groupName + ":x:0:" : line) + "\n";
        withMember += (ownLine ? groupName + ":x:0:nobody" : line) + "\n";
        renamed += (ownLine ? std::string("ostrel-staff:x:0:") : line) + "\n";
    }
    // ... and the accounts without any other whose primary group is the user's.
    std::string others;
    for (size_t at = 0, end; at < accounts.size(); at = end + 1) {
        end = accounts.find('\n', at);
        if (end == std::string::npos) end = accounts.size();
        const std::string line = accounts.substr(at, end - at);
        size_t field = 0;
        for (int colons = 0; colons < 3 && field != std::string::npos; ++colons) field = line.find(':', field + 1);
        const bool sharesGroup = field != std::string::npos && line.compare(field + 1, 2, "0:") == 0;
        if (!sharesGroup || line.compare(0, name.size() + 1, name + ":") == 0) others += line + "\n";
    }
    const std::string sharing = others + "ostrel-sharer:x:4242:0::/nonexistent:/usr/sbin/nologin\n";
    struct Case {
        const char* name;
        std::string groups, accounts;
        WorkFolderProblem problem;
        std::string group;  // as the state names it
    } cases[] = {
        {"the user's group, holding the user alone", alone, others, WorkFolderProblem::None, ""},
        {"the user's group, listing another member", withMember, others, WorkFolderProblem::GroupWritable, groupName},
        {"the user's group, another account's primary group", alone, sharing, WorkFolderProblem::GroupWritable,
         groupName},
        {"the user's primary group, of another name, holding the user alone", renamed, others,
         WorkFolderProblem::GroupWritable, "ostrel-staff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ostreltest::WriteText(home_ + "/group.db", c.groups));
        ASSERT_TRUE(ostreltest::WriteText(home_ + "/passwd.db", c.accounts));
        const std::string groupDb = home_ + "/group.db", passwdDb = home_ + "/passwd.db";
        const std::optional<WorkFolderState> state = CheckInChild([&] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(groupDb.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(passwdDb.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
        });
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->problem, c.problem);
        if (c.problem == WorkFolderProblem::GroupWritable) {
            EXPECT_EQ(state->folder, group);
            EXPECT_EQ(state->group, c.group);
        }
        ostreltest::RemoveTree(group + "/data");
    }
}

// The prepare step of CheckInChild that runs the check as the user nobody (root only).
bool BecomeNobody() {
    const struct passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr && ::setgroups(0, nullptr) == 0 &&
           ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
           ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
}

// As a user other than root (the check run as nobody in a child): a folder of root's on the way
// passes, as root could replace anything anyway, and so does one whose access control list lets the
// user write; but an entry of root's in the work folder's own two is refused as any other user's is
// (the program changes nothing of what another user put there), and a work folder or company folder
// whose entries the user cannot list is not checked, so not used. Only the own two and the way to
// them are checked by this: a folder inside the work folder is the program's to check where it
// opens it.
TEST_F(WorkFolderTest, AsAnotherUserRootsFoldersOnTheWayPassButRootsEntriesInTheWorkFolderDoNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the check as another user";
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "the system's account nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ASSERT_EQ(::chmod(home_.c_str(), 0711), 0);
    // The test's folder lies in $TMPDIR, which may be a folder that others cannot enter.
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) ::_exit(BecomeNobody() && ::access(home_.c_str(), X_OK) == 0 ? 0 : 1);
    int probed = -1;
    ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
        GTEST_SKIP() << "the tests run as root, but the account nobody, the other user this test runs the check "
                        "as, cannot reach the test's folder "
                     << home_ << ": a folder on its way lets others no further";
    const std::string mine = home_ + "/mine", company = mine + "/Dalvoren", product = company + "/Orvix Ostrel";
    // Folders of nobody's, made private.
    const auto theirs = [&](const std::string& path, mode_t mode) {
        return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), uid, gid) == 0 &&
               ::chmod(path.c_str(), mode) == 0;
    };
    const auto workFolder = [&] { return theirs(company, 0700) && theirs(product, 0700); };
    const auto rootsFile = [](const std::string& path) { return ostreltest::WriteText(path, "root's\n"); };
    struct Case {
        const char* name;
        std::function<bool()> arrange;
        std::string data;  // $XDG_DATA_HOME
        WorkFolderProblem problem;
        std::string folder, user;
        int error;
    };
    const std::string h = home_;
    const Case cases[] = {
        {"a folder of root's on the way",
         [&] { return ::mkdir((h + "/root").c_str(), 0755) == 0 && theirs(h + "/root/data", 0700); }, h + "/root/data",
         WorkFolderProblem::None, "", "", 0},
        {"a sticky folder of root's on the way that every user may write in",
         [&] { return ::mkdir((h + "/root").c_str(), 0700) == 0 && ::chmod((h + "/root").c_str(), 01777) == 0; },
         h + "/root/data", WorkFolderProblem::None, "", "", 0},
        // The user is no other user to the list.
        {"a folder of root's on the way whose access control list lets the user write",
         [&] {
             return ::mkdir((h + "/root").c_str(), 0755) == 0 &&
                    SetAcl("u:" + std::to_string(uid) + ":rwx", h + "/root");
         },
         h + "/root/data", WorkFolderProblem::None, "", "", 0},
        {"a folder of root's on the way that its group may write in, not sticky",
         [&] { return ::mkdir((h + "/root").c_str(), 0770) == 0 && ::chmod((h + "/root").c_str(), 0775) == 0; },
         h + "/root/data", WorkFolderProblem::GroupWritable, h + "/root", "", 0},
        {"a file of root's in the work folder", [&] { return workFolder() && rootsFile(product + "/ostrel.ini"); },
         mine, WorkFolderProblem::ForeignEntry, product + "/ostrel.ini", "root", 0},
        {"a folder of root's in the company folder",
         [&] { return workFolder() && ::mkdir((company + "/log").c_str(), 0755) == 0; }, mine,
         WorkFolderProblem::ForeignEntry, company + "/log", "root", 0},
        {"a link of root's in the work folder",
         [&] { return workFolder() && ::symlink("/", (product + "/reports").c_str()) == 0; }, mine,
         WorkFolderProblem::ForeignEntry, product + "/reports", "root", 0},
        {"a work folder whose entries its user cannot list",
         [&] { return workFolder() && ::chmod(product.c_str(), 0300) == 0; }, mine, WorkFolderProblem::CannotCheck,
         product, "", EACCES},
        {"a company folder whose entries its user cannot list",
         [&] { return workFolder() && ::chmod(company.c_str(), 0300) == 0; }, mine, WorkFolderProblem::CannotCheck,
         company, "", EACCES},
        {"a folder of the user's inside the work folder that others may write in or nobody may list",
         [&] { return workFolder() && theirs(product + "/log", 0777) && theirs(product + "/reports", 0300); }, mine,
         WorkFolderProblem::None, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(theirs(mine, 0700));
        ASSERT_TRUE(c.arrange());
        ::setenv("XDG_DATA_HOME", c.data.c_str(), 1);
        const std::optional<WorkFolderState> state = CheckInChild(BecomeNobody);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->problem, c.problem)
            << "the check named \"" << state->folder << "\" (problem " << ::testing::PrintToString(state->problem)
            << ", " << std::strerror(state->error) << ")";
        EXPECT_EQ(state->folder, c.folder);
        EXPECT_EQ(state->user, c.user);
        if (c.error != 0) {
            EXPECT_EQ(state->error, c.error) << std::strerror(state->error);
        }
        ::setenv("XDG_DATA_HOME", h.c_str(), 1);
        ostreltest::RemoveTree(mine);
        ostreltest::RemoveTree(h + "/root");
    }
}

// Without /proc, through which the check reads the folders' access control lists, no folder can
// be checked: the state says so, rather than blaming the first folder it met ("/"), and nothing
// is made. The seam takes /proc away from the check alone; with it back the same folders pass.
TEST_F(WorkFolderTest, WithoutProcTheCheckSaysSoAndBlamesNoFolder) {
    const std::string missing = home_ + "/no-proc/self/fd";
    detail::SetDescriptorFolderForTests(missing.c_str());
    WorkFolderState state;
    const int fd = OpenWorkFolder(WorkFolderPath(), &state);
    detail::SetDescriptorFolderForTests(nullptr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(state.problem, WorkFolderProblem::NoProc)
        << "the check blamed \"" << state.folder << "\" (problem " << ::testing::PrintToString(state.problem) << ", "
        << std::strerror(state.error) << ")";
    const std::string why = ReasonOf(state).text;
    EXPECT_NE(why.find("/proc"), std::string::npos) << why;
    EXPECT_EQ(why.find("%1"), std::string::npos) << why;
    EXPECT_FALSE(ostreltest::Exists(home_ + "/Dalvoren")) << "a folder was made without its check";
    EXPECT_EQ(PrepareWorkFolder(WorkFolderPath()).problem, WorkFolderProblem::None);
}

// The same where /proc is truly missing: the check's child runs in a mount namespace of its own
// with an empty file system over /proc (root, where the system allows such a namespace).
TEST_F(WorkFolderTest, WithoutProcMountedTheCheckSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount over /proc";
    const auto hideProc = [] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
    };
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) ::_exit(hideProc() ? 0 : (errno & 0x7f) + 1);
    int status = -1;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "this system lets no mount namespace hide /proc here: "
                     << (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status) - 1) : "the probe died");
    const std::optional<WorkFolderState> state = CheckInChild(hideProc);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->problem, WorkFolderProblem::NoProc)
        << "the check blamed \"" << state->folder << "\" (problem " << ::testing::PrintToString(state->problem) << ", "
        << std::strerror(state->error) << ")";
    EXPECT_FALSE(ostreltest::Exists(home_ + "/Dalvoren")) << "a folder was made without its check";
}

}  // namespace
