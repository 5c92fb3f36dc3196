// The logging bridge: delivery to the caller's sink, the function trace and parameter texts.

#include <kestrum/certificate.h>
#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/result.h>

#include <win32/codepage.h>
#include <win32/cryptapi.h>

#include <gtest/gtest.h>

#include "support/sourceline.h"

#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// One call to the sink with all six arguments kept as strings, so the tests can compare them after
// the bridge's buffers are gone.
struct Record {
    int level;
    std::string module, message, file;
    int line;
    std::string function;
};

// Stores every record under a mutex, so several threads may write at once while the test reads a
// copy.
class RecordingSink : public Kestrum::logging::ILogger {
public:
    void Write(int level, const char* module, const char* message, const char* file, int line,
               const char* function) override {
        std::lock_guard<std::mutex> guard(lock_);
        // The char pointers become strings here; the record no longer depends on memory the bridge
        // owns.
        records_.push_back(Record{level, module, message, file, line, function});
    }
    // Returns a copy taken under the lock; writes that come later do not change a vector already
    // returned.
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }

private:
    std::mutex lock_;
    std::vector<Record> records_;
};

// Installs sink_ before each test and shuts the bridge down after it, so no later test writes into
// a fixture that has been destroyed.
class Logging : public ::testing::Test {
protected:
    void SetUp() override { Kestrum::logging::InitLogger(&sink_); }
    void TearDown() override { Kestrum::logging::Shutdown(); }
    RecordingSink sink_;
};

TEST_F(Logging, OneStatementDeliversOneRecordWithItsFixedParts) {
    // A single statement mixes narrow, wide, signed and unsigned parts; the sink sees it as one
    // record once the statement ends, not one record per part.
    KESTRUM_LOG(LevelWarning, UnitTspClient, 157, "Kestrum::SendRequest")
        << "Sending " << 42 << ' ' << 0x80090008u << " " << std::string("to") << L" server " << -7;
    const std::vector<Record> records = sink_.Records();
    ASSERT_EQ(records.size(), 1u);
    // LevelWarning arrives at the sink as the number 3.
    EXPECT_EQ(records[0].level, 3);
    EXPECT_EQ(records[0].module, "kestrum");
    // The file the statement stands in, as the compiler names it, and the line given.
    EXPECT_EQ(records[0].file, __FILE__);
    // The line is the macro's third argument (157), not the line the statement stands on.
    EXPECT_EQ(records[0].line, 157);
    EXPECT_EQ(records[0].function, "Kestrum::SendRequest");
    // Unsigned error codes in decimal, wide text converted.
    EXPECT_EQ(records[0].message, "Sending 42 2148073480 to server -7");
}

// A record reaches the sink installed when it is delivered. A null sink drops records, and none
// are kept for a later sink. After Shutdown, nothing arrives, trace records included.
TEST_F(Logging, RecordsGoToTheSinkInstalledAtDeliveryOrNowhere) {
    RecordingSink second;
    // Replaces the sink that SetUp installed; sink_ gets nothing from here on.
    Kestrum::logging::InitLogger(&second);
    KESTRUM_LOG(LevelInfo, UnitLogging, 1, "f") << "to second";
    // Records written from here until the next InitLogger are dropped.
    Kestrum::logging::InitLogger(nullptr);
    KESTRUM_LOG(LevelInfo, UnitLogging, 2, "f") << "to nobody";
    // sink_ is installed again and removed at once by Shutdown, so the error record and the trace
    // pair below must not reach it.
    Kestrum::logging::InitLogger(&sink_);
    Kestrum::logging::Shutdown();
    KESTRUM_LOG(LevelError, UnitLogging, 3, "f") << "after shutdown";
    { KESTRUM_TRACE("Kestrum::Traced", 1); }

    EXPECT_TRUE(sink_.Records().empty());
    ASSERT_EQ(second.Records().size(), 1u);
    EXPECT_EQ(second.Records()[0].message, "to second");
}

// Wide text is converted with the ANSI code page current at delivery. The same four characters
// give eight bytes under the starting page and four under 1251. The previous page is restored
// before any assertion, so a failure cannot leave 1251 set for later tests.
TEST_F(Logging, WideTextFollowsTheAnsiCodePage) {
    KESTRUM_LOG(LevelInfo, UnitLogging, 1, "f") << L"Файл";
    const UINT previous = PlatformSetAnsiCodePage(1251);
    KESTRUM_LOG(LevelInfo, UnitLogging, 2, "f") << L"Файл";
    PlatformSetAnsiCodePage(previous);
    const std::vector<Record> records = sink_.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
    EXPECT_EQ(records[1].message, "\xD4\xE0\xE9\xEB");
}

TEST_F(Logging, FunctionTraceWritesEntryAndExitAlsoOnException) {
    // The +2 points at the KESTRUM_TRACE statement. The trace name carries that line, so adding or
    // removing a line between the two breaks the expected name.
    const int tracedLine = __LINE__ + 2;
    try {
        KESTRUM_TRACE("Kestrum::SignAttachFile", std::wstring(L"in.txt"), 0x20u, true);
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    // The entry record comes from the constructor and the exit record from the destructor. The
    // exit record still comes when an exception unwinds the scope.
    const std::vector<Record> records = sink_.Records();
    ASSERT_EQ(records.size(), 2u);
    const std::string name = "Kestrum::SignAttachFile:" + std::to_string(tracedLine);
    // Each argument is quoted: the wide string as text, 0x20u as 32, and true as 1. Level 1 is the
    // trace level.
    EXPECT_EQ(records[0].message, name + " in params: \"in.txt\", \"32\", \"1\"");
    EXPECT_EQ(records[0].level, 1);
    // The trace's own source file and the lines that write its records.
    EXPECT_EQ(kestrumtest::FileNameOf(records[0].file), "logging.cpp");
    EXPECT_NE(kestrumtest::SourceLine(records[0].file, records[0].line).find("Logger(LevelTrace"), std::string::npos)
        << records[0].file << ":" << records[0].line;
    EXPECT_EQ(records[0].function, "Kestrum::logging::FuncLogger::FuncLogger");
    EXPECT_EQ(records[1].message, name + " out");
    EXPECT_EQ(records[1].level, 1);
    EXPECT_EQ(records[1].file, records[0].file);
    EXPECT_NE(kestrumtest::SourceLine(records[1].file, records[1].line).find("Logger(LevelTrace"), std::string::npos);
    // The destructor's write comes later in logging.cpp than the constructor's.
    EXPECT_GT(records[1].line, records[0].line);
    EXPECT_EQ(records[1].function, "Kestrum::logging::FuncLogger::~FuncLogger");
}

// Counts every Write and throws each time.
class ThrowingSink : public Kestrum::logging::ILogger {
public:
    void Write(int, const char*, const char*, const char*, int, const char*) override {
        ++calls;
        throw std::runtime_error("sink failure");
    }
    int calls = 0;
};

// Exceptions from the sink stay inside the bridge. All three writes are tried (the log record, the
// trace entry and the trace exit), so one throw does not disable the sink. The test has no
// fixture, so it shuts down itself before the sink goes out of scope.
TEST(LoggingFailure, SinkThatThrowsNeverReachesTheOperation) {
    ThrowingSink sink;
    Kestrum::logging::InitLogger(&sink);
    EXPECT_NO_THROW({
        KESTRUM_LOG(LevelError, UnitLogging, 1, "f") << "lost";
        KESTRUM_TRACE("Kestrum::Traced");
    });
    Kestrum::logging::Shutdown();
    // One log record plus the trace's entry and exit records.
    EXPECT_EQ(sink.calls, 3);
}

TEST_F(Logging, RecordsOfSeveralThreadsKeepTheirOwnParts) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                Kestrum::logging::Logger(1 + t, "kestrum", "unit" + std::to_string(t), t * 1000 + i,
                                         "thread" + std::to_string(t))
                    << "t" << t << " i" << i;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<Record> records = sink_.Records();
    ASSERT_EQ(records.size(), 200u);
    for (const Record& r : records) {
        // The thread and index are recovered from level and line, as the writers encoded them.
        const int t = r.level - 1;
        const int i = r.line - t * 1000;
        EXPECT_EQ(r.file, "unit" + std::to_string(t));
        EXPECT_EQ(r.function, "thread" + std::to_string(t));
        EXPECT_EQ(r.message, "t" + std::to_string(t) + " i" + std::to_string(i));
    }
}

// ---- Parameter texts ----

struct NotTraced {};

// Only its address is used, for the function-pointer case below.
bool Callback(unsigned, int, void*) {
    return true;
}

// Every text is built while the array is initialised; the loop only compares. ALG_ID 0x801E prints
// as 32798. Up to five bytes are listed in full, while six show only the first and last. A type
// with no text form is named by its type. A four-character secret shows as eight stars. A null
// char pointer gives empty text.
TEST(ParamText, FormOfEachArgumentType) {
    using Kestrum::logging::ParamText;
    typedef std::vector<unsigned char> Bytes;
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {ParamText(), "params: \"\""},
        {ParamText("narrow", std::string("text")), "params: \"narrow\", \"text\""},
        {ParamText(std::wstring(L"wide"), L"w\x00e9"), "params: \"wide\", \"w\xC3\xA9\""},
        {ParamText(0u, -1, static_cast<DWORD>(0xFFFFFFFFu), static_cast<ALG_ID>(0x801E), true, false),
         "params: \"0\", \"-1\", \"4294967295\", \"32798\", \"1\", \"0\""},
        // A byte is a number here, never a character.
        {ParamText(static_cast<unsigned char>('A')), "params: \"65\""},
        {ParamText(Bytes()), "params: \"std::vector<unsigned char> size: 0 {}\""},
        {ParamText(Bytes{'a', 'b', 'c', 'd', 'e'}),
         "params: \"std::vector<unsigned char> size: 5 {'a', 'b', 'c', 'd', 'e'}\""},
        {ParamText(Bytes{'a', 'b', 'c', 'd', 'e', 'f'}), "params: \"std::vector<unsigned char> size: 6 {'a' ... 'f'}\""},
        {ParamText(Kestrum::logging::Missing<NotTraced>()),
         "params: \"missing param of type: (anonymous namespace)::NotTraced\""},
        {ParamText(NotTraced(), 1), "params: \"not logging param of type: (anonymous namespace)::NotTraced\", \"1\""},
        {ParamText(Kestrum::logging::Secret("1234")), "params: \"********\""},
        {ParamText(Kestrum::logging::Provider(0)), "params: \"Crypto provider handle is empty\""},
        {ParamText(static_cast<const char*>(nullptr)), "params: \"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(ParamText, ListsAreNotTraced) {
    // A list of certificates is not traced, even though a single Certificate is.
    const std::string text = Kestrum::logging::ParamText(std::list<Kestrum::Certificate>(1));
    // Only the prefix and the element type are checked, not the whole spelling of the list type.
    EXPECT_EQ(text.rfind("params: \"not logging param of type: std::", 0), 0u) << text;
    EXPECT_NE(text.find("list<Kestrum::Certificate"), std::string::npos) << text;
}

// The expected text is built with the same stream, so the form in which a pointer is printed need
// not be known. The arbitrary handle value, the function pointer and the null all print as a const
// void* does.
TEST(ParamText, PointersAsTheStreamWritesThem) {
    Kestrum::Result result;
    HCERTSTORE store = reinterpret_cast<HCERTSTORE>(static_cast<uintptr_t>(0x1234));
    std::ostringstream expected;
    expected << "params: \"" << static_cast<const void*>(&result) << "\", \"" << static_cast<const void*>(store)
             << "\", \"" << reinterpret_cast<const void*>(&Callback) << "\", \"" << static_cast<const void*>(nullptr)
             << "\"";
    Kestrum::Result* none = nullptr;
    EXPECT_EQ(Kestrum::logging::ParamText(&result, store, &Callback, none), expected.str());
}

TEST(ParamText, ProviderAndCertificateForms) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT));
    // A live handle gives its quoted name and type 75.
    EXPECT_EQ(Kestrum::logging::ParamText(Kestrum::logging::Provider(provider)), "params: \"\"Orvix CSP\" type 75\"");
    CryptReleaseContext(provider, 0);
    // A handle that no longer names a provider.
    EXPECT_EQ(Kestrum::logging::ParamText(Kestrum::logging::Provider(provider)), "params: \"Unknown crypto provider\"");

    // A default Certificate has an empty serial and subject, and the text keeps both labels.
    EXPECT_EQ(Kestrum::logging::ParamText(Kestrum::Certificate()),
              "params: \"Kestrum::Certificate serial:  subject name: \"");
}

}  // namespace
