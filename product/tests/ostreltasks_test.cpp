// The task framework: the stepping rule, list tasks, the result record and its text, and the
// small path functions the concrete tasks share.
#include "faketasks.h"
#include "core/ostrelerrors.h"
#include "tasks/ostreltasks.h"
#include "ui/progressdialog.h"

#include <kestrum/result.h>
#include <zurkit/errors.h>

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <QStringList>
#include <QVariant>

#include <stdexcept>

using ostrel::tasks::TaskResult;

// Defined inside Qt's namespace so that GoogleTest finds this PrintTo by argument-dependent lookup
// on QString, and a failed comparison shows the text in quotes instead of the default printing.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The program log of these tests goes to a folder of their own.
struct PrivateDataHome {
    // A member initialiser runs before the constructor body, so the folder exists by the time its
    // path is exported below.
    ostreltest::TempDir folder{"ostrel-tasks"};
    // The last argument 1 overwrites any XDG_DATA_HOME already set; being a namespace-scope
    // object, it is built before main runs any test, so every test's log goes under this folder.
    PrivateDataHome() { ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1); }
} const dataHome;

// The EXPECT records a refused Initialize as a failure without stopping the test, and the task is
// still returned with whatever steps it kept; the output is an empty text.
FakeListTask Initialised(const QStringList& files) {
    FakeListTask task;
    EXPECT_TRUE(task.Initialize(QVariant(files), QVariant(QString()), nullptr));
    return task;
}

// The step title expected for a file, e.g. "c-std" gives Подпись "c-std".
QString Title(const QString& file) {
    return QStringLiteral("Подпись \"%1\"").arg(file);
}

}  // namespace

TEST(TasksList, RunsEveryStepAndKeepsTheOutputsOfTheSuccessfulOnes) {
    FakeListTask task = Initialised({"/in/a.txt", "/in/b-fail.txt", "/in/c.txt"});
    EXPECT_EQ(task.GetName(), QStringLiteral("Подпись"));
    // With every file accepted, the step count and the file count are both the number of files
    // given.
    EXPECT_EQ(task.GetSubTaskCount(), 3);
    EXPECT_EQ(task.GetFilesCount(), 3);

    const QString names[] = {"a.txt", "b-fail.txt", "c.txt"};
    const bool succeeds[] = {true, false, true};
    // The title is read before each run, so it always names the step about to run, never the one
    // just run.
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(task.IsFinished()) << i;
        EXPECT_EQ(task.GetSubTaskName(), Title(names[i]));
        const TaskResult result = task.ExecSubTask();
        EXPECT_EQ(result.success, succeeds[i]) << i;
        EXPECT_EQ(result.inputFile, "/in/" + names[i]);
    }
    // After the last step the title is empty, and only the successful steps' outputs (input plus
    // ".out") remain, in step order.
    EXPECT_TRUE(task.IsFinished());
    EXPECT_EQ(task.GetSubTaskName(), QString());
    EXPECT_EQ(task.GetOutFiles(), (QStringList{"/in/a.txt.out", "/in/c.txt.out"}));
}

TEST(TasksList, StepThatThrowsCountsAsRun) {
    FakeListTask task = Initialised({"a", "b-xzur", "c-std", "d"});
    EXPECT_TRUE(task.ExecSubTask().success);
    EXPECT_THROW(task.ExecSubTask(), XZURMsg);
    // The step that threw still moved the cursor on: the title already names the third file.
    EXPECT_EQ(task.GetSubTaskName(), Title("c-std"));
    EXPECT_THROW(task.ExecSubTask(), std::runtime_error);
    EXPECT_FALSE(task.IsFinished());
    EXPECT_TRUE(task.ExecSubTask().success);
    EXPECT_TRUE(task.IsFinished());
    // Steps that threw add no output, just like failed ones.
    EXPECT_EQ(task.GetOutFiles(), (QStringList{"a.out", "d.out"}));

    // A throw on the last step still leaves the task finished.
    FakeListTask throwsLast = Initialised({"a", "b-xzur"});
    throwsLast.ExecSubTask();
    EXPECT_THROW(throwsLast.ExecSubTask(), XZURMsg);
    EXPECT_TRUE(throwsLast.IsFinished());
}

TEST(TasksList, StepAfterTheLastIsAWrongPath) {
    FakeListTask task = Initialised({"a"});
    task.ExecSubTask();
    ASSERT_TRUE(task.IsFinished());
    // Running past the end does not throw; it returns a failure with empty paths and the
    // wrong-path text.
    const TaskResult result = task.ExecSubTask();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.inputFile, QString());
    EXPECT_EQ(result.outputFile, QString());
    EXPECT_EQ(result.errorDescription, ostrel::GetTaskErrorText(ostrel::errWrongPathOfProgram));
    // Guards the comparison above, which would pass trivially if both texts were empty.
    EXPECT_FALSE(result.errorDescription.isEmpty());
    EXPECT_EQ(result.lastOsError, QString());
    EXPECT_TRUE(task.IsFinished());
    // The call past the end leaves the outputs of real steps untouched.
    EXPECT_EQ(task.GetOutFiles(), QStringList{"a.out"});
}

// The steps a stopped run leaves out: each passed over in turn, naming its file and output, none
// of them run (no output kept), and the task finished after the last as after a run.
TEST(TasksList, StepsPassedOverNameTheirFilesAndRunNothing) {
    FakeListTask task = Initialised({"/in/a.txt", "/in/b-fail.txt", "/in/c.txt"});
    EXPECT_TRUE(task.ExecSubTask().success);
    for (const char* file : {"b-fail.txt", "c.txt"}) {
        const QString name = QString::fromLatin1(file);
        ASSERT_FALSE(task.IsFinished()) << name.toStdString();
        EXPECT_EQ(task.GetSubTaskName(), Title(name));
        // Skipping advances the cursor like a run, but returns a not-run record that still names
        // the output the step would have made.
        const TaskResult result = task.SkipSubTask();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.inputFile, "/in/" + name);
        EXPECT_EQ(result.outputFile, "/in/" + name + ".out");
        EXPECT_EQ(result.errorDescription, "Not run: the operation was cancelled by the user");
        EXPECT_EQ(result.lastOsError, QString());
        // The empty OS error gets no line, so the text has four lines ending in a newline.
        EXPECT_EQ(ostrel::NotRunResultToString(result),
                  "Status: Not run\nInput file: /in/" + name + "\nOutput file: /in/" + name +
                      ".out\nError description: Not run: the operation was cancelled by the user\n");
    }
    EXPECT_TRUE(task.IsFinished());
    EXPECT_EQ(task.GetOutFiles(), QStringList{"/in/a.txt.out"});
    // Past the last step: the wrong path, as for a step run.
    const TaskResult after = task.SkipSubTask();
    // Skipping past the end fails the same way as running past it.
    EXPECT_FALSE(after.success);
    EXPECT_EQ(after.errorDescription, ostrel::GetTaskErrorText(ostrel::errWrongPathOfProgram));
}

TEST(TasksList, InitializeKeepsOnlyTheFilesThatCanRun) {
    struct Case {
        const char* what;
        QVariant input;
        bool accepted;
        int steps;
    } const cases[] = {
        {"empty list", QVariant(QStringList()), false, 0},
        {"every file refused", QVariant(QStringList{"refuse-1", "refuse-2"}), false, 0},
        {"one text instead of a list", QVariant(QStringLiteral("a")), false, 0},
        {"no value", QVariant(), false, 0},
        {"one of three refused", QVariant(QStringList{"a", "refuse", "c"}), true, 2},
    };
    // A fresh task for each case, so nothing kept by one case affects the next.
    for (const Case& c : cases) {
        FakeListTask task;
        EXPECT_EQ(task.Initialize(c.input, QVariant(QString()), nullptr), c.accepted) << c.what;
        EXPECT_EQ(task.GetSubTaskCount(), c.steps) << c.what;
        // The name is empty exactly when no step was kept, e.g. "one of three refused" keeps 2
        // steps and has a name.
        EXPECT_EQ(task.GetName().isEmpty(), c.steps == 0) << c.what;
    }
}

TEST(TasksSimple, InitializeTakesTextsOnly) {
    struct Case {
        const char* what;
        QVariant input;
        QVariant output;
        bool accepted;
    } const cases[] = {
        {"texts", QVariant(QStringLiteral("a")), QVariant(QString()), true},
        {"list as input", QVariant(QStringList{"a"}), QVariant(QString()), false},
        {"no output value", QVariant(QStringLiteral("a")), QVariant(), false},
        {"number as output", QVariant(QStringLiteral("a")), QVariant(1), false},
    };
    // Only a text input with a text output, even an empty one, is accepted; a list, a missing
    // value or a number is refused.
    for (const Case& c : cases) {
        FakeFileTask task;
        EXPECT_EQ(task.Initialize(c.input, c.output, nullptr), c.accepted) << c.what;
    }
}

TEST(TasksSimple, StepTitleQuotesTheFileNameOnly) {
    FakeFileTask task;
    ASSERT_TRUE(task.Initialize(QVariant(QStringLiteral("/home/u/docs/report.doc")), QVariant(QString()), nullptr));
    EXPECT_EQ(task.GetSubTaskCount(), 1);
    EXPECT_EQ(task.GetFilesCount(), 1);
    // Only the last path part, "report.doc", appears in the title, not its folders.
    EXPECT_EQ(task.GetSubTaskName(), Title("report.doc"));
    EXPECT_TRUE(task.ExecSubTask().success);
    EXPECT_TRUE(task.IsFinished());
}

TEST(TasksFunctions, CheckListComparesFileNamesExactly) {
    // Two paths with the same file name in different folders fail the check, wherever they sit in
    // the list.
    EXPECT_FALSE(ostrel::tasks::CheckList({"/a/x.txt", "/b/x.txt"}));
    EXPECT_FALSE(ostrel::tasks::CheckList({"/a/y.txt", "/a/x.txt", "/c/x.txt"}));
    // The comparison is case-sensitive, so x.txt and X.txt pass; an empty list passes too.
    EXPECT_TRUE(ostrel::tasks::CheckList({"/a/x.txt", "/a/X.txt"}));
    EXPECT_TRUE(ostrel::tasks::CheckList({}));
}

TEST(TasksFunctions, PathTexts) {
    EXPECT_EQ(ostrel::tasks::EnsureTrailingSlash("/out"), "/out/");
    EXPECT_EQ(ostrel::tasks::EnsureTrailingSlash("/out/"), "/out/");
    // A backslash ends a name like any other character: '/' is the only separator.
    EXPECT_EQ(ostrel::tasks::EnsureTrailingSlash("out\\"), "out\\/");
    // An empty path becomes "/", not an empty text.
    EXPECT_EQ(ostrel::tasks::EnsureTrailingSlash(""), "/");
    EXPECT_EQ(ostrel::tasks::JoinFilePair("a.txt", "a.txt.sig"), "a.txt + a.txt.sig");
    // The "%2" is kept as written, so the pair is joined without any placeholder substitution.
    EXPECT_EQ(ostrel::tasks::JoinFilePair("%2", "b"), "%2 + b");
    EXPECT_EQ(ostrel::tasks::GetFileName("/d/e/f.txt"), "f.txt");
}

// A result built from a library record takes its description from GetResultErrorText, which
// carries the record's path parameter, and its OS error from GetResultSystemErrorText.
TEST(TasksResult, FailureFromTheCryptoLibraryRecord) {
    Kestrum::Result record;
    record.code = 2;
    record.lastError = 2;
    record.params = {"/in/missing.txt"};
    const TaskResult result("/in/missing.txt", "/in/missing.txt.sig", record);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorDescription, ostrel::GetResultErrorText(record));
    EXPECT_TRUE(result.errorDescription.contains("/in/missing.txt"));
    EXPECT_EQ(result.lastOsError, ostrel::GetResultSystemErrorText(record));
    // This constructor leaves the output folder empty.
    EXPECT_EQ(result.outputFolder, QString());
}

TEST(TasksResult, TextHasOneLineForEachField) {
    // Here the second and fourth arguments are empty and get no line, leaving three lines that
    // start with "Status: Error".
    EXPECT_EQ(ostrel::TaskResultToString(TaskResult("/in/a", QString(), "Broken", QString())),
              "Status: Error\nInput file: /in/a\nError description: Broken\n");
    // The two-argument constructor gives a successful result; the fields print in a fixed order:
    // status, input, output, folder, description, OS error.
    TaskResult full("/in/a", "/in/a.sig");
    full.outputFolder = "/out";
    full.errorDescription = "none";
    full.lastOsError = "also none";
    EXPECT_EQ(ostrel::TaskResultToString(full),
              "Status: Success\nInput file: /in/a\nOutput file: /in/a.sig\nOutput folder: /out\n"
              "Error description: none\nLast OS error: also none\n");
}
