// IPv4 address text, pointer and text checks, the calling module, the old-system test and
// CallWithRecord.
#include <zurkit/system.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

TEST(IPTextTest, AddressToText)
{
    struct Case {
        DWORD address;
        bool padded;
        const char* text;
    } cases[] = {
        {0xC0A80001, false, "192.168.0.1"},   {0xC0A80001, true, "192.168.000.001"},
        {0x00000000, false, "0.0.0.0"},       {0x00000000, true, "000.000.000.000"},
        {0xFFFFFFFF, false, "255.255.255.255"}, {0xFFFFFFFF, true, "255.255.255.255"},
        {0x0A0000FF, false, "10.0.0.255"},    {0x7F000001, true, "127.000.000.001"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CZURIPString(c.address, c.padded), c.text);
        char dst[16];
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(ZUR::IPToText(dst, c.address, c.padded), dst);
        EXPECT_STREQ(dst, c.text);
        EXPECT_STREQ(ZUR::IPToText(c.address, c.padded), c.text);
    }
    // A null buffer gives back null rather than text.
    EXPECT_EQ(ZUR::IPToText(nullptr, 0xC0A80001, false), nullptr);
}

TEST(IPTextTest, IPStringIsAString)
{
    CZURIPString ip;
    EXPECT_TRUE(ip.IsEmpty());
    ip = "10.1.2.3";
    EXPECT_STREQ(ip, "10.1.2.3");
    CZURString copy = CZURIPString(0x01020304, false);
    EXPECT_EQ(copy, "1.2.3.4");
}

// Leading zeros are read as decimal ("010" is 10, twelve digits still give 1). Any part over 255,
// a missing or extra part, a sign, a space or a wrong separator makes the result -1.
TEST(IPTextTest, TextToAddress)
{
    struct Case {
        const char* text;
        int result;
        DWORD address;
    } cases[] = {
        {"192.168.0.1", 0, 0xC0A80001},
        {"010.0.0.255", 0, 0x0A0000FF},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0, 0xFFFFFFFF},
        {"000000000001.2.3.4", 0, 0x01020304},
        {"192.168.000.001", 0, 0xC0A80001},
        {"1.2.3", -1, 0},
        {"1.2.3.4.5", -1, 0},
        {"1.2.3.256", -1, 0},
        {"256.1.1.1", -1, 0},
        {"1.2.3.2555", -1, 0},
        {"1..2.3", -1, 0},
        {"1.2.3.4 ", -1, 0},
        {" 1.2.3.4", -1, 0},
        {"1.2.3.4.", -1, 0},
        {".1.2.3", -1, 0},
        {"1.2.3.-4", -1, 0},
        {"1.2.3.+4", -1, 0},
        {"a.b.c.d", -1, 0},
        {"1,2,3,4", -1, 0},
        {"99999999999999999999999.1.1.1", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, so the next check shows that a failed parse leaves the address
        // untouched.
        DWORD address = 0xDEADBEEF;
        EXPECT_EQ(ZUR::TextToIP(c.text, &address), c.result) << '"' << c.text << '"';
        EXPECT_EQ(address, c.result == 0 ? c.address : 0xDEADBEEF) << '"' << c.text << '"';
        // A null output pointer still gives the same result.
        EXPECT_EQ(ZUR::TextToIP(c.text, nullptr), c.result) << '"' << c.text << '"';
    }
    EXPECT_EQ(ZUR::TextToIP(nullptr, nullptr), -1);
}

TEST(IPTextTest, MakeAddress)
{
    EXPECT_EQ(ZUR::MakeIPAddress(192, 168, 0, 1), 0xC0A80001u);
    EXPECT_EQ(ZUR::MakeIPAddress(255, 0, 0, 0), 0xFF000000u);
    EXPECT_EQ(ZUR::MakeIPAddress(0, 0, 0, 255), 0x000000FFu);
    EXPECT_EQ(ZUR::MakeIPAddress(255, 255, 255, 255), 0xFFFFFFFFu);
}

// Each thread has its own text: another thread's call must not overwrite it.
TEST(IPTextTest, TextOfOneThreadSurvivesAnothersCall)
{
    // The step counter orders the two threads. It goes to 1 once the main text is made, to 2 once
    // the other thread has made its text, and to 3 when the checks are done.
    std::mutex lock;
    std::condition_variable changed;
    int step = 0;
    const char* mine = nullptr;
    const char* theirs = nullptr;

    std::thread other([&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return step == 1; });
        theirs = ZUR::IPToText(0x0A000001, false);
        step = 2;
        changed.notify_all();
        // The other thread stays alive until the main thread has read its text.
        changed.wait(guard, [&] { return step == 3; });
    });

    // The main thread holds the lock before its call; each wait releases it to the other thread.
    std::unique_lock<std::mutex> guard(lock);
    mine = ZUR::IPToText(0xC0A80001, true);
    step = 1;
    changed.notify_all();
    changed.wait(guard, [&] { return step == 2; });
    EXPECT_STREQ(mine, "192.168.000.001");
    EXPECT_STREQ(theirs, "10.0.0.1");
    EXPECT_NE(mine, theirs);
    step = 3;
    changed.notify_all();
    // Without this unlock, the other thread could not take the lock back to return from its wait,
    // and join would never return.
    guard.unlock();
    other.join();
}

TEST(SystemCheckTest, PointersAndTexts)
{
    static const char readOnly[] = "read-only text";
    char block[32] = {};
    EXPECT_FALSE(ZUR::IsValidPointer(nullptr, 1, false));
    EXPECT_FALSE(ZUR::IsValidPointer(nullptr, 1, true));
    EXPECT_TRUE(ZUR::IsValidPointer(readOnly, sizeof readOnly, false));
    EXPECT_TRUE(ZUR::IsValidPointer(block, sizeof block, true));

    EXPECT_FALSE(ZUR::IsValidString(nullptr, 100));
    // 0xFFFFFFFF works as a limit that no real text reaches.
    EXPECT_FALSE(ZUR::IsValidString(nullptr, 0xFFFFFFFF));
    EXPECT_TRUE(ZUR::IsValidString(readOnly, 0xFFFFFFFF));
    EXPECT_TRUE(ZUR::IsValidString(readOnly, 3));
}

// An empty function whose address lies inside this program's image.
void AFunctionOfThisProgram() {}

TEST(SystemCheckTest, CallerModuleIsThisProgram)
{
    HMODULE module = ZUR::GetCallerModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, GetModuleHandleA(nullptr));
    MEMORY_BASIC_INFORMATION info = {};
    ASSERT_NE(VirtualQuery(reinterpret_cast<const void*>(&AFunctionOfThisProgram), &info,
                           sizeof info),
              0u);
    // VirtualQuery gives the allocation base of that function, which must equal the module handle.
    EXPECT_EQ(module, static_cast<HMODULE>(info.AllocationBase));
}

TEST(SystemCheckTest, NoOldWindowsNT)
{
    EXPECT_FALSE(ZUR::IsWindowsNT4OrOlder());
    EXPECT_FALSE(ZUR::g_isWindowsNT4OrOlder);
}

// A global, because Recorder is passed as a plain function pointer and has no other way to report
// back.
struct Received {
    int calls = 0;
    DWORD_PTR first = 0;
    ZUR::CALLRECORD record = {};
    DWORD third = 0;
    DWORD_PTR fourth = 0;
} received;

// The checks below trace the order. CallWithRecord(&Recorder, 11, 22, 33, 44, 55, 66) hands 22
// first, 33 to 66 in the record, 55 third and 11 fourth.
DWORD_PTR Recorder(DWORD_PTR a2, const ZUR::CALLRECORD* record, DWORD a5, DWORD_PTR a1)
{
    ++received.calls;
    received.first = a2;
    received.record = *record;
    received.third = a5;
    received.fourth = a1;
    // A distinctive value, so the test can see that CallWithRecord returns the callee's result.
    return 0xC0FFEE;
}

TEST(SystemCheckTest, CallWithRecordHandsOnItsArguments)
{
    received = Received();
    // With no function to call, the result is 0.
    EXPECT_EQ(ZUR::CallWithRecord(nullptr, 1, 2, 3, 4, 5, 6), 0u);
    EXPECT_EQ(ZUR::CallWithRecord(&Recorder, 11, 22, 33, 44, 55, 66), 0xC0FFEEu);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.first, 22u);
    EXPECT_EQ(received.record.values[0], 33u);
    EXPECT_EQ(received.record.values[1], 44u);
    EXPECT_EQ(received.record.values[2], 55u);
    EXPECT_EQ(received.record.values[3], 66u);
    EXPECT_EQ(received.third, 55u);
    EXPECT_EQ(received.fourth, 11u);
}

}  // namespace
