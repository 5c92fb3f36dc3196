// The texts of a step whose output could not be made (tasks::StepOutput): what the crypto library
// or the placing of the output reported about a work file becomes a row that names the output the
// user asked for, and blames it only for what went wrong on its side.
#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"
#include "support/translations.h"
#include "support/workfolder.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"

#include <kestrum/result.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using ostrel::tasks::StepOutput;
using ostrel::tasks::TaskResult;

QString Ru(const char* text) { return QString::fromUtf8(text); }

const QString kInput = QStringLiteral("/home/user/report.doc");
const QString kTarget = QStringLiteral("/home/user/report.doc.sig");

class StepOutputTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ostreltest::InstallRussianTranslations()); }
    void SetUp() override {
        work = ostrel::utils::GetAppDataFolder();
        ASSERT_FALSE(work.isEmpty());
        workFile = work + QStringLiteral("/tmp4f2a.tmp");
    }
    QString work;
    QString workFile;
};

// The crypto library failed to remove the file it was writing (a work file): the row tells the
// removal with the output's name, never the work file's, and keeps the system's reason. A write
// that failed there names the output too (with the work folder, where room is wanting).
TEST_F(StepOutputTexts, ALibraryFailureNamesTheOutputForTheWorkFile) {
    const struct {
        const char* what;
        int code;
        DWORD error;
        QString description;  // %1: the work folder
    } cases[] = {
        {"a removal", Kestrum::errRemoveFile, ERROR_ACCESS_DENIED,
         Ru("Ошибка удаления файла \"") + kTarget + QLatin1Char('"')},
        {"a removal of a busy file", Kestrum::errRemoveFile, ERROR_SHARING_VIOLATION,
         Ru("Ошибка удаления файла \"") + kTarget + QLatin1Char('"')},
        {"a write", Kestrum::errWriteToFile, ERROR_DISK_FULL,
         Ru("Ошибка записи в рабочую папку \"%1\", где создается файл \"") + kTarget + QLatin1Char('"')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Kestrum::Result failure;
        failure.code = c.code;
        failure.lastError = c.error;
        failure.params = {workFile.toStdString()};
        const TaskResult row = StepOutput(kTarget).LibraryFailure(kInput, workFile, failure);
        EXPECT_FALSE(row.success);
        EXPECT_EQ(row.inputFile, kInput);
        EXPECT_EQ(row.outputFile, kTarget);
        EXPECT_EQ(row.errorDescription,
                  c.description.contains(QLatin1String("%1")) ? c.description.arg(work) : c.description);
        EXPECT_EQ(row.lastOsError, ostrel::GetSystemErrorText(c.error, nullptr));
        EXPECT_FALSE(row.lastOsError.isEmpty());
        EXPECT_FALSE(row.errorDescription.contains(workFile)) << row.errorDescription.toStdString();
    }
}

// Putting the finished work file in place failed. Where the work file itself could not be read
// (the copy across file systems), the output is not blamed: the row says the output could not be
// replaced, with the system's reason, never that the output could not be written. The same
// cause on the output's side is a write of the output.
TEST_F(StepOutputTexts, APlacementBlamesTheOutputOnlyForItsOwnSide) {
    const QString replacing = ostrel::GetTaskErrorText(ostrel::errReplacingFile);
    const QString written = Ru("Ошибка записи в файл \"") + kTarget + QLatin1Char('"');
    const struct {
        const char* what;
        int errnoValue;
        bool atSource;
        QString description;
    } cases[] = {
        {"the work file not readable", EACCES, true, replacing},
        {"the work file on a failing disk", EIO, true, replacing},
        {"the output's folder not writable", EACCES, false, written},
        {"the output's disk failing", EIO, false, written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::utils::MoveError error;
        error.errnoValue = c.errnoValue;
        error.atSource = c.atSource;
        const TaskResult row = StepOutput(kTarget).PlacementFailure(kInput, workFile, kTarget, error,
                                                                    ostrel::errReplacingFile);
        EXPECT_FALSE(row.success);
        EXPECT_EQ(row.inputFile, kInput);
        EXPECT_EQ(row.outputFile, kTarget);
        EXPECT_EQ(row.errorDescription, c.description);
        EXPECT_EQ(row.lastOsError, ostrel::GetSystemErrorText(PlatformWin32ErrorFromErrno(c.errnoValue), nullptr));
        EXPECT_FALSE(row.errorDescription.contains(workFile)) << row.errorDescription.toStdString();
    }
}

}  // namespace
