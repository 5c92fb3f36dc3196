// Error objects (values and exceptions) and the status-code conversions.
#include <zurkit/errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

namespace {

// ---------------------------------------------------------------------------------------------
// Values

TEST(ErrorObject, TextAndErrorStateByClass) {
    // An XZURStatus reads as "Status = " and its number, and it counts as an error only while that
    // number is nonzero. Storing 131 therefore turns the 0 state into an error.
    XZURStatus status(0);
    EXPECT_STREQ("Status = 0", status.GetText());
    EXPECT_FALSE(status.IsError());
    status.SetStatus(131);
    EXPECT_STREQ("Status = 131", status.GetText());
    EXPECT_TRUE(status.IsError());

    // An XZURErrno's text is the C library's message for its own number, here the number 2.
    XZURErrno err(2);
    EXPECT_STREQ(std::strerror(2), err.GetText());
    EXPECT_TRUE(err.IsError());

    // The status alone is no error for XZURErrno, but is for XZURFile.
    XZURErrno statusOnly(0);
    statusOnly.SetStatus(5);
    EXPECT_FALSE(statusOnly.IsError());
    XZURFile file;
    file.SetStatus(5);
    EXPECT_TRUE(file.IsError());
    EXPECT_STREQ("Status = 5", file.GetText());
    // XZURFile takes its text from the status alone. An error stored only as errno 13 is still an
    // error, yet it reads "Status = 0".
    XZURFile fileErrno;
    fileErrno.SetErrno(13);
    EXPECT_TRUE(fileErrno.IsError());
    EXPECT_STREQ("Status = 0", fileErrno.GetText());
}

TEST(ErrorObject, ClearByClass) {
    XZURErrno err(13);
    err.SetStatus(4);
    err.Clear();
    EXPECT_EQ(0, err.GetErrno());
    EXPECT_EQ(4, err.GetStatus());  // XZURErrno clears only its own value

    // XZURFile's Clear resets both numbers, and that also ends its error state.
    XZURFile file;
    file.SetError(43, 13);
    file.Clear();
    EXPECT_EQ(0, file.GetStatus());
    EXPECT_EQ(0, file.GetErrno());
    EXPECT_FALSE(file.IsError());
}

TEST(ErrorObject, ContextTextIsKeptApartAndShared) {
    XZURStatus status(131, "CASNTUnit::Read");
    EXPECT_STREQ("CASNTUnit::Read", status.GetContextText());
    EXPECT_STREQ("Status = 131", status.GetText());
    XZURStatus copy(status);
    // The copy points at the very same context buffer as the original. SetText below gives the
    // copy a buffer of its own and leaves the original's text alone.
    EXPECT_EQ(static_cast<const char*>(status.GetContextText()), static_cast<const char*>(copy.GetContextText()));
    EXPECT_EQ(131, copy.GetStatus());
    copy.SetText("other");
    EXPECT_STREQ("CASNTUnit::Read", status.GetContextText());
    EXPECT_STREQ("other", copy.GetContextText());
    XZURMsg& base = copy;
    // GetText called through the XZURMsg base still gives the status text, so the call is resolved
    // by the object's own class.
    EXPECT_STREQ("Status = 131", base.GetText());
}

// ---------------------------------------------------------------------------------------------
// Raising

TEST(ErrorRaise, StoringZeroOrWithoutFlagNeverRaises) {
    XZURFile quiet(false);
    // Without the raise flag the values are stored as given, and even an explicit ThrowIfEnabled
    // stays quiet.
    EXPECT_NO_THROW(quiet.SetError(43, 13));
    EXPECT_EQ(43, quiet.GetStatus());
    EXPECT_EQ(13, quiet.GetErrno());
    EXPECT_NO_THROW(quiet.ThrowIfEnabled());

    XZURFile loud(true);
    // With the flag set, storing zero is still no error, so nothing raises.
    EXPECT_NO_THROW(loud.SetStatus(0));
    EXPECT_NO_THROW(loud.SetErrno(0));
    EXPECT_NO_THROW(loud.SetError(0, 0));
}

TEST(ErrorRaise, SetErrorRaisesAtTheFirstNonZeroStep) {
    struct Case {
        int status;
        int errnoValue;
        int raisedStatus;
        int raisedErrno;
    } cases[] = {{43, 13, 43, 0}, {0, 13, 0, 13}, {501, 0, 501, 0}};
    for (const Case& c : cases) {
        XZURFile file(true);
        file.SetText("C:\\data\\in.bin");
        // Errno 0 is stored without raising. Each case therefore starts from a file with no error
        // but with its context text, which the raised copy must carry.
        file.SetErrno(0);
        try {
            file.SetError(c.status, c.errnoValue);
            ADD_FAILURE() << "no exception for " << c.status << "/" << c.errnoValue;
        } catch (const XZURFile& raised) {
            EXPECT_EQ(c.raisedStatus, raised.GetStatus());
            EXPECT_EQ(c.raisedErrno, raised.GetErrno());
            EXPECT_STREQ("C:\\data\\in.bin", raised.GetContextText());
        }
    }
}

// A raised copy keeps its own class: handlers for the bases catch it, handlers for the other
// classes do not.
TEST(ErrorRaise, RaisedCopyKeepsItsClass) {
    XZURStatus status(7, "s", true);
    XZURErrno err(9, true);
    XZURFile file(true);
    // Storing zeros never raises, so this object survives to be thrown below with both numbers
    // zero.
    file.SetError(0, 0);
    file.SetStatus(0);
    const XZURMsg* objects[] = {&status, &err, &file};
    const std::type_info* types[] = {&typeid(XZURStatus), &typeid(XZURErrno), &typeid(XZURFile)};
    for (int i = 0; i < 3; ++i) {
        try {
            // Throw raises a copy of the object's own class, even when it is called through a base
            // pointer.
            objects[i]->Throw();
        } catch (const XZURMsg& m) {
            EXPECT_EQ(*types[i], typeid(m));
        }
        bool caughtAsStatus = false;
        try {
            objects[i]->Throw();
        } catch (const XZURStatus&) {
            caughtAsStatus = true;
        }
        // All three classes are caught as XZURStatus, so XZURErrno and XZURFile both derive from
        // it.
        EXPECT_TRUE(caughtAsStatus);
    }

    bool caughtAsFile = false;
    try {
        try {
            // An XZURErrno passes a handler for XZURFile and reaches the outer handler with its
            // errno intact.
            err.Throw();
        } catch (const XZURFile&) {
            caughtAsFile = true;
        }
    } catch (const XZURErrno& e) {
        EXPECT_EQ(9, e.GetErrno());
    }
    EXPECT_FALSE(caughtAsFile);
}

TEST(ErrorRaise, CopiesKeepTheRaiseFlag) {
    XZURStatus loud(0, true);
    // The raise flag travels with copy construction and with assignment, in both directions.
    // Assigning a quiet object to loud turns the flag off.
    XZURStatus copy(loud);
    EXPECT_THROW(copy.SetStatus(3), XZURStatus);
    XZURStatus assigned(0, false);
    assigned = loud;
    EXPECT_THROW(assigned.SetStatus(3), XZURStatus);
    XZURStatus quiet(0, false);
    loud = quiet;
    EXPECT_NO_THROW(loud.SetStatus(3));
}

TEST(ErrorRaise, ThrowIfNull) {
    int x = 0;
    EXPECT_NO_THROW(ZUR::ThrowIfNull(&x));
    try {
        ZUR::ThrowIfNull(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(typeid(XZURStatus), typeid(e));
        // ThrowIfNull raises a plain XZURStatus, not a subclass, with status 117.
        EXPECT_EQ(117, e.GetStatus());
        // The raise flag is set: storing another status on the caught copy raises again.
        XZURStatus again(e);
        EXPECT_THROW(again.SetStatus(1), XZURStatus);
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(StatusConvert, StatusToWin32Table) {
    struct Case {
        int status;
        DWORD code;
    } cases[] = {
        {0, 0},           {1, 1326},        {4, 2},           {5, 0x80092003},  {6, 0x80092003},
        {16, 8},          {17, 110},        {28, 160},        {32, 0x8009000D}, {37, 0x80091008},
        {43, 1627},       {64, 266},        {115, 120},       {117, 120},       {121, 80},
        {131, 13},        {136, 0x80340004}, {141, 0x80090006}, {177, 31},      {182, 1785},
        {205, 0x8009310B}, {206, 0x80093103}, {237, 1330},    {501, 5},         {1038, 0x80090019},
        {1041, 0x800B010E},
        // Not in the table.
        {7, 1627},        {36, 1627},       {238, 1627},      {500, 1627},      {1042, 1627},
        {-1, 1627},       {0x7FFFFFFF, 1627},
    };
    // Any status the table does not list maps to 1627, including negative values and the largest
    // int.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, ZUR::StatusToWin32(c.status)) << c.status;
}

TEST(StatusConvert, StatusFromWin32Table) {
    struct Case {
        DWORD code;
        int status;
    } cases[] = {
        {0, 0},             {2, 4},             {5, 501},           {6, 71},            {8, 16},
        {112, 35},          {126, 4},           {183, 195},         {8344, 106},        {0x80004001, 115},
        {0x8007000E, 16},   {0x80090006, 141},  {0x8009001A, 7},    {0x80091004, 131},  {0x80092003, 17},
        {0x8009310B, 205},  {0x800B0110, 1040}, {0x8010006F, 217},  {0x80340004, 136},
        // Not in the table.
        {1, 36},            {1627, 36},         {13, 36},           {0x80070005, 36},   {0xFFFFFFFF, 36},
    };
    // Codes the table does not list map to status 36.
    for (const Case& c : cases)
        EXPECT_EQ(c.status, ZUR::StatusFromWin32(c.code)) << std::hex << c.code;
    // The two directions are not inverses.
    EXPECT_EQ(17, ZUR::StatusFromWin32(ZUR::StatusToWin32(5)));
}

TEST(StatusConvert, HResults) {
    struct ToHr {
        int value;
        uint32_t win32ToHr;
        uint32_t statusToHr;
    } toHr[] = {
        {0, 0, 0},
        {5, 0x80070005, 0x80092003},
        {131, 0x80070083, 0x8007000D},
        {36, 0x80070024, 0x8007065B},
        {501, 0x800701F5, 0x80070005},
        {0x12345, 0x80072345, 0x8007065B},
    };
    // Win32ToHResult puts the low 16 bits of a positive value under 0x8007, so 0x12345 gives
    // 0x80072345. StatusToHResult first goes through the status table: 131 gives 13 and then
    // 0x8007000D, and the unlisted 36 gives 1627 and then 0x8007065B. Status 5 gives 0x80092003,
    // which already has its top bit set and passes unchanged.
    for (const ToHr& c : toHr) {
        EXPECT_EQ(c.win32ToHr, static_cast<uint32_t>(ZUR::Win32ToHResult(c.value))) << c.value;
        EXPECT_EQ(c.statusToHr, static_cast<uint32_t>(ZUR::StatusToHResult(c.value))) << c.value;
    }
    // Negative values pass through unchanged, and that includes values already shaped as HRESULTs.
    EXPECT_EQ(-5, ZUR::Win32ToHResult(-5));
    EXPECT_EQ(static_cast<HRESULT>(0x80090006), ZUR::Win32ToHResult(static_cast<int>(0x80090006)));

    struct FromHr {
        uint32_t hr;
        int status;
    } fromHr[] = {
        {0x80070005, 501},   // low 16 bits known
        {0x80090016, 1038},  // low 16 bits (22) unknown: the whole code
        {0x80040083, 131},   // interface facility: the status itself
        {0x80041234, 0x1234},
        {0x8009000D, 32},
        {0x80070057, 28},
        {0, 0},
        {0x80071234, 36},
    };
    // 0 stays 0. A code whose low bits and whole value are both unknown ends at 36, the same
    // default StatusFromWin32 uses.
    for (const FromHr& c : fromHr)
        EXPECT_EQ(c.status, ZUR::StatusFromHResult(static_cast<HRESULT>(c.hr))) << std::hex << c.hr;
}

}  // namespace
