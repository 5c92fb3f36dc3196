// The program log: its file, the record format, the severity filter, the records of the crypto
// library through the sink, and the location that each record carries.
#include "core/kestrumloggersink.h"
#include "core/ostrellogging.h"
#include "support/workfolder.h"

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

QString LogFolder(const std::string& dataHome) {
    return QString::fromStdString(dataHome) + QStringLiteral("/Dalvoren/Orvix Ostrel/log");
}

// The log files of a data folder.
QStringList LogFiles(const std::string& dataHome) {
    return QDir(LogFolder(dataHome)).entryList(QDir::Files, QDir::Name);
}

// The lines of the only log file of a data folder.
QStringList LogLines(const std::string& dataHome) {
    const QStringList files = LogFiles(dataHome);
    if (files.size() != 1)
        return {QStringLiteral("log files: %1").arg(files.join(QLatin1Char(',')))};
    QFile file(LogFolder(dataHome) + QLatin1Char('/') + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Matching(const QStringList& lines, const QString& text) {
    return lines.filter(text);
}

const QString kHead = QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} \\S+\\.\\S+ ");

class ProgramLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "product_logging_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }
};

TEST_F(ProgramLog, FileNameFolderAndRecordFormat) {
    OSTREL_LOG(ostrel::logging::info) << "plain record " << QString::fromUtf8("с текстом") << ' ' << 42;
    OSTREL_LOG(ostrel::logging::warning) << "warning record";
    const int errorLine = __LINE__ + 1;
    OSTREL_LOG(ostrel::logging::error) << "error record";
    {
        OSTREL_FUNC_LOG("ostrel::Traced", ostrel::logging::ParamsToString(QStringLiteral("a")));
    }
    OSTREL_LOG(ostrel::logging::debug) << "debug record";

    const QStringList files = LogFiles(ostreltest::TestDataHome());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ostrel_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log$"))
                    .match(files.first())
                    .hasMatch())
        << files.first().toStdString();
    // The log and its folder are the user's alone.
    struct stat info;
    ASSERT_EQ(::stat(LogFolder(ostreltest::TestDataHome()).toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((LogFolder(ostreltest::TestDataHome()) + QLatin1Char('/') + files.first()).toLocal8Bit().constData(),
                     &info),
              0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QStringList lines = LogLines(ostreltest::TestDataHome());
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QRegularExpression(kHead + QString::fromUtf8("ostrel info\\] plain record с текстом 42$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(kHead + QStringLiteral("ostrel warning\\] warning record$")).match(lines[1]).hasMatch())
        << lines[1].toStdString();
    // Error records name the function, the file without its folders and the line.
    EXPECT_TRUE(QRegularExpression(kHead + QStringLiteral("ostrel error\\] error record \\(")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(
        QStringLiteral("::ProgramLog_FileNameFolderAndRecordFormat_Test::TestBody:logging_test.cpp:%1)").arg(errorLine)))
        << lines[2].toStdString();
}

TEST_F(ProgramLog, LibraryRecordsThroughTheSink) {
    {
        ostrel::logging::KestrumLoggerSink sink;
        KESTRUM_LOG(LevelTrace, UnitProvhelpers, 30, "Kestrum::OIDToAlgId") << "trace of the library";
        KESTRUM_LOG(LevelInfo, UnitProvhelpers, 31, "Kestrum::OIDToAlgId") << "information of the library";
        // An error record of the library itself.
        unsigned int algId = 0;
        EXPECT_FALSE(Kestrum::OIDToAlgId("1.2.3", algId));
    }
    KESTRUM_LOG(LevelError, UnitProvhelpers, 36, "Kestrum::OIDToAlgId") << "after the sink";

    const QStringList lines = LogLines(ostreltest::TestDataHome());
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QRegularExpression(kHead + QStringLiteral("kestrum info\\] information of the library$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // The library's own location, not the caller's: its source file with its extension (never a
    // bare "ostrel" or "provhelpers" that could be taken for a file of the program) and a line of
    // that file.
    const QRegularExpression location(
        QStringLiteral("kestrum error\\] OID \"1\\.2\\.3\" to ALG_ID conversion failed "
                       "\\(Kestrum::OIDToAlgId:provhelpers\\.cpp:(\\d+)\\)$"));
    const QRegularExpressionMatch match = location.match(lines[1]);
    ASSERT_TRUE(match.hasMatch()) << lines[1].toStdString();
    // This file's path as the compiler names it: absolute, or relative to the build folder.
    QString self = QStringLiteral(__FILE__);
    if (!QFileInfo(self).isAbsolute()) self = QCoreApplication::applicationDirPath() + QStringLiteral("/../") + self;
    QFile source(QFileInfo(self).absolutePath() + QStringLiteral("/../../kestrum/src/provhelpers.cpp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QList<QByteArray> sourceLines = source.readAll().split('\n');
    const int line = match.captured(1).toInt();
    ASSERT_TRUE(line >= 1 && line <= sourceLines.size());
    EXPECT_TRUE(sourceLines[line - 1].contains("KESTRUM_LOG(LevelError")) << sourceLines[line - 1].toStdString();
}

TEST_F(ProgramLog, EachRecordCarriesTheLocationOfItsOwnThread) {
    const int kRecords = 200;
    auto writer = [](const char* function, const char* source) {
        for (int i = 0; i < kRecords; ++i) {
            BOOST_LOG_SEV(ostrel::logging::SetLogLocation(ostrel::logging::glogger::get(), source, "/x/thread.cpp", i,
                                                          function),
                          ostrel::logging::error)
                << function;
        }
    };
    std::thread first(writer, "first::Function", "one");
    std::thread second(writer, "second::Function", "two");
    first.join();
    second.join();

    const QStringList lines = LogLines(ostreltest::TestDataHome());
    ASSERT_EQ(lines.size(), 2 * kRecords);
    for (const QString& line : lines) {
        const bool isFirst = line.contains(QStringLiteral(" one error] first::Function (first::Function:thread.cpp:"));
        const bool isSecond = line.contains(QStringLiteral(" two error] second::Function (second::Function:thread.cpp:"));
        EXPECT_TRUE(isFirst || isSecond) << line.toStdString();
    }
}

TEST_F(ProgramLog, ParameterTexts) {
    int value = 0;
    const void* pointer = &value;
    EXPECT_EQ(ostrel::logging::ParamsToString(QStringLiteral("a b"), std::string("c"), 7),
              "params: \"a b\", \"c\", \"7\"");
    EXPECT_EQ(ostrel::logging::ParamsToString(QStringLiteral("x"), true), "params: \"x\", \"1\"");
    EXPECT_EQ(ostrel::logging::ParamsToString("text"), "params: \"text\"");
    EXPECT_EQ(ostrel::logging::ParamsToString(std::string("s"), QString::fromUtf8("ю")),
              std::string("params: \"s\", \"") + QString::fromUtf8("ю").toLocal8Bit().constData() + "\"");
    EXPECT_EQ(ostrel::logging::ParamsToString(pointer, QStringLiteral("q"), false).substr(0, 11), "params: \"0x");
    EXPECT_EQ(ostrel::logging::ParamsToString(QStringList{QStringLiteral("a")}),
              "not logging param of type: QStringList");
    EXPECT_EQ(ostrel::logging::ParamsToString(QVariant(5)), "not logging param of type: QVariant");
    EXPECT_EQ(ostrel::logging::ParamsToString(ostrel::logging::MissingParam<QVariant>()),
              "missing param of type: QVariant");
}

// Only well-formed UTF-8 reaches the file as it stands: every byte of a malformed sequence is
// escaped, the shortest and longest forms of each length are kept.
TEST(LogEscape, KeepsOnlyWellFormedUtf8) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\xC2\x80z", "a\xC2\x80z"},                      // U+0080, the first two-byte form
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},                  // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", "\xEE\x80\x80"},                  // U+E000, just above them
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF, the last code point
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},          // U+10000, the first four-byte form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // an encoded surrogate
        {"\xED\xBF\xBF", "\\xED\\xBF\\xBF"},               // the last surrogate
        {"\xC0\xAF", "\\xC0\\xAF"},                        // overlong "/"
        {"\xC1\xBF", "\\xC1\\xBF"},                        // overlong U+007F
        {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},               // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},      // overlong four-byte form
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
        {"\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},      // a lead byte past U+10FFFF
        {"\xFF\xC3(\xE0\x80", "\\xFF\\xC3(\\xE0\\x80"},    // stray and cut sequences
        {"\xE2\x82", "\\xE2\\x82"},                        // cut at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::logging::EscapeForLog(c.in), c.out) << c.out;
}

// ---- The severity filter: the probe program with a settings file of its own ----

struct ProbeRun {
    ProbeRun() = default;
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;
    ~ProbeRun() {
        if (!folder.empty())
            ostreltest::RemoveTree(folder);
    }
    int exitCode = -1;
    std::string folder;
    std::string dataHome;
    std::string problem;  // why the probe wrote no log, as it said
};

// What stands in the probe's work folder before it runs.
enum class WorkFolderBefore {
    Missing,
    LogFolderBlocked,  // a file where the log folder belongs
    GivenAway,         // the work folder belongs to another user
    LogFolderGivenAway,
    LogFolderLinked,  // a link of the user's to a folder of another user's where the log folder belongs
    LogFolderOpen,    // a log folder that every user may write in
};

// Runs the probe from a new folder of its own, beside which settingsText is its settings file
// (none when empty).
void RunProbe(ProbeRun& run, const std::string& settingsText, WorkFolderBefore before = WorkFolderBefore::Missing) {
    const QString appDir = QCoreApplication::applicationDirPath();
    std::string folder = appDir.toStdString() + "/logprobe.XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr)
        return;
    run.folder = folder;
    const std::string probe = folder + "/product_logprobe";
    const std::string original = appDir.toStdString() + "/product_logprobe";
    if (::link(original.c_str(), probe.c_str()) != 0 &&
        !QFile::copy(QString::fromStdString(original), QString::fromStdString(probe)))
        return;
    if (!settingsText.empty())
        ostreltest::WriteText(folder + "/product_logprobe.ini", settingsText);
    run.dataHome = folder + "/data";
    const std::string work = run.dataHome + "/Dalvoren/Orvix Ostrel";
    if (before != WorkFolderBefore::Missing) {
        ::mkdir(run.dataHome.c_str(), 0700);
        ::mkdir((run.dataHome + "/Dalvoren").c_str(), 0700);
        ::mkdir(work.c_str(), 0700);
    }
    if (before == WorkFolderBefore::LogFolderBlocked)
        ostreltest::WriteText(work + "/log", "a file where the folder belongs");
    if (before == WorkFolderBefore::GivenAway && ::chown(work.c_str(), 4242, 4242) != 0) return;
    if (before == WorkFolderBefore::LogFolderGivenAway &&
        (::mkdir((work + "/log").c_str(), 0700) != 0 || ::chown((work + "/log").c_str(), 4242, 4242) != 0))
        return;
    if (before == WorkFolderBefore::LogFolderLinked &&
        (::mkdir((folder + "/theirs").c_str(), 0700) != 0 || ::chown((folder + "/theirs").c_str(), 65534, 65534) != 0 ||
         ::chmod((folder + "/theirs").c_str(), 0777) != 0 ||
         ::symlink((folder + "/theirs").c_str(), (work + "/log").c_str()) != 0))
        return;
    if (before == WorkFolderBefore::LogFolderOpen &&
        (::mkdir((work + "/log").c_str(), 0700) != 0 || ::chmod((work + "/log").c_str(), 0777) != 0))
        return;
    std::string output;
    run.exitCode = ostreltest::Shell("XDG_DATA_HOME=" + ostreltest::Quote(run.dataHome) + " " + ostreltest::Quote(probe),
                                     &output);
    if (output.compare(0, 8, "no log: ") == 0) {
        run.problem = output.substr(8, output.find('\n') - 8);
        output.erase(0, output.find('\n') + 1);
    }
    if (output != "done\n")
        run.exitCode = -2;
}

TEST_F(ProgramLog, SeverityFilterComesFromTheProgramSettings) {
    const struct {
        const char* settings;
        int lowest;   // the lowest severity written
    } cases[] = {
        {"", 2},
        {"keyLogSeverity=0\n", 0},
        {"keyLogSeverity=1\n", 1},
        {"keyLogSeverity=4\n", 4},
        {"keyLogSeverity=7\n", 2},
    };
    const char* const words[] = {"trace", "debug", "info", "warning", "error", "fatal"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        ProbeRun run;
        RunProbe(run, c.settings[0] ? std::string("[General]\n") + c.settings : std::string());
        ASSERT_EQ(run.exitCode, 0);
        const QStringList lines = LogLines(run.dataHome);
        for (int level = 0; level <= 5; ++level) {
            const QString record = QStringLiteral("ostrel %1] record of level %2").arg(QLatin1String(words[level])).arg(level);
            EXPECT_EQ(Matching(lines, record).size(), level >= c.lowest ? 1 : 0) << level;
        }
        EXPECT_EQ(Matching(lines, QStringLiteral("ostrel info] Program started")).size(), c.lowest <= 2 ? 1 : 0);
        EXPECT_EQ(Matching(lines, QStringLiteral("ostrel info] Program finished")).size(), c.lowest <= 2 ? 1 : 0);
        if (c.lowest <= 2) {
            EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Program started")));
            EXPECT_TRUE(lines.last().endsWith(QStringLiteral("Program finished")));
        }
        // The traced function's records, the "out" one although it was left by an exception.
        const QStringList traced = Matching(lines, QStringLiteral("probe::Traced:"));
        if (c.lowest <= 1) {
            ASSERT_EQ(traced.size(), 2);
            EXPECT_TRUE(traced[0].endsWith(QStringLiteral(" in params: \"file.txt\", \"3\""))) << traced[0].toStdString();
            EXPECT_TRUE(traced[1].endsWith(QStringLiteral(" out"))) << traced[1].toStdString();
        } else {
            EXPECT_TRUE(traced.isEmpty());
        }
        // The library's trace records are debug records; its warnings pass at info.
        EXPECT_EQ(Matching(lines, QStringLiteral("kestrum debug] library trace")).size(), c.lowest <= 1 ? 1 : 0);
        EXPECT_EQ(Matching(lines, QStringLiteral("kestrum warning] library warning")).size(), c.lowest <= 3 ? 1 : 0);
    }
}

// The most detailed log is UTF-8 whatever the records hold (bytes that are not are written as
// \xHH), and its records of stored settings say what they record.
TEST_F(ProgramLog, MostDetailedLogIsUtf8AndReadable) {
    ProbeRun run;
    RunProbe(run, "[General]\nkeyLogSeverity=0\n");
    ASSERT_EQ(run.exitCode, 0);
    const QStringList files = LogFiles(run.dataHome);
    ASSERT_EQ(files.size(), 1);
    QFile file(LogFolder(run.dataHome) + QLatin1Char('/') + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The independent judge of UTF-8: python's strict decoder.
    const std::string copy = run.folder + "/copy.log";
    ostreltest::WriteText(copy, bytes.toStdString());
    EXPECT_EQ(ostreltest::Shell("python3 -c 'import sys; open(sys.argv[1], \"rb\").read().decode(\"utf-8\")' " +
                                ostreltest::Quote(copy)),
              0);
    const QString text = QString::fromUtf8(bytes);
    EXPECT_EQ(Matching(text.split(QLatin1Char('\n')),
                       QStringLiteral("kestrum debug] library bytes \\xFF\\xC3(\\xE0\\x80"))
                  .size(),
              1)
        << bytes.toStdString();
    EXPECT_EQ(Matching(text.split(QLatin1Char('\n')), QString::fromUtf8("kestrum debug] library text текст")).size(),
              1);
    // Reading a stored list names what it read: the element type and the counts.
    const QStringList lists = Matching(text.split(QLatin1Char('\n')), QStringLiteral("Stored setting: read "));
    EXPECT_TRUE(lists.filter(QStringLiteral("read 2 of 2 elements of type ostrel::settings::CertIndent")).size() == 1)
        << lists.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lists.filter(QStringLiteral("read 3 of 3 elements of type unsigned char")).size() == 1)
        << lists.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\] vl \\d"))));
}

TEST_F(ProgramLog, ProgramRunsOnWithoutItsLog) {
    ProbeRun run;
    RunProbe(run, std::string(), WorkFolderBefore::LogFolderBlocked);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.problem, "\"" + run.dataHome +
                               "/Dalvoren/Orvix Ostrel/log\" is not a folder. Remove it, and the program makes its own folder in "
                               "its place. The program writes no log in this run.");
}

// The log folder is opened by its name in the work folder, never through a link, and only when
// nobody else may write in it: otherwise the run writes no log, says why, and runs on; nothing
// is written where a link leads, nor is the folder changed. Only root can give a folder away.
TEST_F(ProgramLog, NoLogThroughALinkOrInAFolderOthersMayWriteIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const struct {
        WorkFolderBefore before;
        const char* why;
    } cases[] = {
        {WorkFolderBefore::LogFolderLinked,
         "is a symbolic link: the program follows no link in its work folder. Remove the link, and the program makes "
         "its own in its place."},
        {WorkFolderBefore::LogFolderOpen, "\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProbeRun run;
        RunProbe(run, std::string(), c.before);
        EXPECT_EQ(run.exitCode, 0);
        const std::string log = run.dataHome + "/Dalvoren/Orvix Ostrel/log";
        const std::string expected = c.before == WorkFolderBefore::LogFolderOpen
                                         ? "Others than you may write in the folder \"" + log + c.why
                                         : "\"" + log + "\" " + c.why;
        EXPECT_EQ(run.problem, expected + " The program writes no log in this run.");
        // Nothing in the log folder, nor where its link leads; the folder as it was.
        EXPECT_EQ(ostreltest::Capture("ls -A " + ostreltest::Quote(log + "/")), "");
        EXPECT_EQ(ostreltest::Capture("stat -L -c %a " + ostreltest::Quote(log)), "777\n");
    }
}

// The log is opened through the work folder's check: a work folder or a log folder of another
// user's gets no log, and the program runs on. Only root can give a folder away.
TEST_F(ProgramLog, NoLogInAWorkFolderOfAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    for (const WorkFolderBefore before : {WorkFolderBefore::GivenAway, WorkFolderBefore::LogFolderGivenAway}) {
        SCOPED_TRACE(static_cast<int>(before));
        ProbeRun run;
        RunProbe(run, std::string(), before);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(LogFiles(run.dataHome).isEmpty()) << LogFiles(run.dataHome).join(QLatin1Char(',')).toStdString();
        if (before == WorkFolderBefore::GivenAway) {
            EXPECT_FALSE(QFileInfo::exists(LogFolder(run.dataHome)));
        }
    }
}

}  // namespace
