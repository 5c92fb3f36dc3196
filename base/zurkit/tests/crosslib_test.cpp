// Exceptions of the base library cross shared-library boundaries: a library with its own
// compiled-in copy of the base library throws, the program catches by the base classes.
#include <gtest/gtest.h>

#include <zurkit/errors.h>

extern "C" void ZurkitTestThrowStatus(int status);
extern "C" void ZurkitTestThrowFileError();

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
