// The base library across shared-library boundaries: a library with its own compiled-in copy of
// the base library throws, the program catches by the base classes; a test seam the program
// sets is the one the library's copy calls.
#include <gtest/gtest.h>

#include <ostrel/testkit.h>
#include <zurkit/errors.h>
#include <zurkit/replacingfile.h>

#include <string>

extern "C" void ZurkitTestThrowStatus(int status);
extern "C" void ZurkitTestThrowFileError();
extern "C" bool ZurkitTestReplaceFile(const char* target);

namespace {

TEST(CrossLibrary, StatusIsCaughtByEveryBaseClass) {
    try {
        ZurkitTestThrowStatus(131);
        FAIL() << "nothing thrown";
    } catch (const XZURMsg& e) {
        const auto* status = dynamic_cast<const XZURStatus*>(&e);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->GetStatus(), 131);
        EXPECT_STREQ(static_cast<const char*>(e.GetContextText()), "Thrower::Status");
    }
    EXPECT_THROW(ZurkitTestThrowStatus(5), XZURStatus);
}

TEST(CrossLibrary, FileErrorIsCaughtAsFileAndAsStatus) {
    try {
        ZurkitTestThrowFileError();
        FAIL() << "nothing thrown";
    } catch (const XZURFile& e) {
        EXPECT_TRUE(e.IsError());
        EXPECT_NE(e.GetStatus(), 0);
    }
    EXPECT_THROW(ZurkitTestThrowFileError(), XZURStatus);
}

std::string g_committed;
void RecordCommit(const char* name) { g_committed = name; }

TEST(CrossLibrary, TheCommitHookTheProgramSetsReachesTheLibrarysCopy) {
    ostreltest::TempDir dir("zurkit-crosslib");
    const std::string target = dir.File("out");
    g_committed.clear();
    CZURReplacingFile::SetCommitHook(RecordCommit);
    const bool replaced = ZurkitTestReplaceFile(target.c_str());
    CZURReplacingFile::SetCommitHook(nullptr);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(ostreltest::Exists(target));
    EXPECT_EQ(g_committed.rfind(dir.File(".thrower-"), 0), 0u)
        << "the library's copy of the replacing file did not call the hook the program set (it was called with \""
        << g_committed << "\")";
}

}  // namespace
