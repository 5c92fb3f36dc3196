#include "ostrel/shellcontract.h"

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace
