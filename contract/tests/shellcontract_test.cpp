#include "ostrel/shellcontract.h"

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

using namespace ostrel::contract;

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

TEST_F(WorkFolderTest, MadePrivateWhenMissingAndTightenedWhenOthersMayEnter) {
    const std::string company = home_ + "/Dalvoren", product = company + "/Orvix Ostrel";
    EXPECT_EQ(WorkFolder(), product);
    EXPECT_EQ(ModeOf(company), 0700u);
    EXPECT_EQ(ModeOf(product), 0700u);

    ::chmod(product.c_str(), 0755);
    ::chmod(company.c_str(), 0775);
    EXPECT_EQ(WorkFolder(), product);
    EXPECT_EQ(ModeOf(company), 0700u);
    EXPECT_EQ(ModeOf(product), 0700u);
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

    // A folder that cannot be made: the data folder lies under a file.
    ASSERT_TRUE(file(home_ + "/plain"));
    ::setenv("XDG_DATA_HOME", (home_ + "/plain/data").c_str(), 1);
    WorkFolderState state = PrepareWorkFolder(WorkFolderPath());
    EXPECT_EQ(state.problem, WorkFolderProblem::CannotMake);
    EXPECT_EQ(state.folder, home_ + "/plain/data");
    EXPECT_EQ(state.error, ENOTDIR);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);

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

}  // namespace
