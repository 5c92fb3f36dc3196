// The log's records in one language, English, while the user reads the program's texts and the
// system's in Russian (the Russian catalogues, a Russian locale): each step that fails for a reason
// its row tells (a work folder that cannot be used or was replaced, a work file that is not whole,
// an output that cannot be moved or copied into its place, a check or an extraction whose work
// folder cannot be used once the archive is unpacked), a work file that cannot be removed and the
// start's settling of what a placing kept write their records with the reason in English, and
// nothing else in the log is Russian.
#include "tasks/encrypttask.h"
#include "tasks/extracttask.h"
#include "tasks/signtask.h"
#include "tasks/unzipfailure.h"
#include "tasks/verifytask.h"
#include "enctasks_testkit.h"

#include "core/keptfiles.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "zip/zipwriter.h"

#include <zurkit/replacingfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

using ostrel::tasks::CryptoEncrypter;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::CryptoSigner;
using ostrel::tasks::CryptoUniversalDataExtractor;
using ostrel::tasks::CryptoUniversalSignVerify;
using ostreltest::LogText;

const QRegularExpression kCyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));

// The work folder, opened to every user (so that its check refuses it) by the hooks below.
std::string g_work;
void OpenToEveryone(const char*) { ::chmod(g_work.c_str(), 0777); }

// At the crypto library's first commit of a new file by its name in an open folder (the work
// folder's temporary), the work folder goes to g_moved and an empty folder of the user's own
// takes its path.
std::string g_moved;
void ReplaceAtCommit(const char* name) {
    if (std::strchr(name, '/') != nullptr || !g_moved.empty()) return;
    g_moved = g_work + ".moved";
    if (::rename(g_work.c_str(), g_moved.c_str()) != 0 || ::mkdir(g_work.c_str(), 0700) != 0)
        ADD_FAILURE() << "the work folder could not be replaced: " << std::strerror(errno);
}

class LogRecords : public enctest::TaskTest {
protected:
    void SetUp() override {
        enctest::TaskTest::SetUp();
        ostrel::settings::SetSenderCert(enctest::Cert("signer"));
        ostrel::settings::SetAttachSign(true);
        work = QString::fromStdString(ostreltest::TestWorkFolder());
        g_work = work.toStdString();
        g_moved.clear();
    }
    void TearDown() override {
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::tasks::SetUnpackedHook(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        enctest::TaskTest::TearDown();
    }
    // A step of T on input, run with between() done between its Initialize and its step: the text
    // of its row.
    template <class T>
    QString Step(const QString& input, const std::function<void()>& between = nullptr) {
        CryptoListTask<T> task;
        if (!task.Initialize(QVariant(QStringList{input}), QVariant(), &service))
            return QStringLiteral("not initialized");
        if (between) between();
        return task.ExecSubTask().errorDescription;
    }
    // The work folder as it was: private again, or back in its place.
    void PutBack() {
        ASSERT_EQ(::chmod(g_work.c_str(), 0700), 0);
        if (g_moved.empty()) return;
        ASSERT_TRUE(QDir(work).removeRecursively());
        ASSERT_EQ(::rename(g_moved.c_str(), g_work.c_str()), 0) << std::strerror(errno);
        g_moved.clear();
    }
    // An archive in the folder `place` of one file doc.txt.
    QString Archive(const QString& place) {
        const QString zip = folder + QLatin1Char('/') + place + QStringLiteral("/pack.zip");
        EXPECT_TRUE(QDir().mkpath(QFileInfo(zip).path()));
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        EXPECT_TRUE(
            zipper.AddFile(Make(place + QStringLiteral("-sources/doc.txt"), "archived\n").toLocal8Bit().constData(),
                           true));
        EXPECT_TRUE(zipper.Close());
        return zip;
    }

    QString work;
};

TEST_F(LogRecords, AReasonTheUserReadsInRussianIsLoggedInEnglish) {
    // The C library's own texts must be Russian under the locale, or a reason taken from them in
    // the user's language could not show in the log at all.
    {
        const ostreltest::SystemLanguage russian("ru_RU.UTF-8");
        if (!russian.Applied() || !QString::fromUtf8(std::strerror(EISDIR)).contains(kCyrillic))
            GTEST_SKIP() << "this system has no locale ru_RU.UTF-8 with the C library's Russian texts "
                            "(scripts/install-deps.sh makes it): a reason in the user's language could not "
                            "reach the log here, so this test could not fail";
    }
    const QString plain = Make(QStringLiteral("plain.txt"), "plain text\n");
    const QString signature = plain + QStringLiteral(".sig");
    const QString checked = Archive(QStringLiteral("check"));
    const QString extracted = Archive(QStringLiteral("extract"));
    const QString openToEveryone = QStringLiteral(
                                       "Every user may write in the folder \"%1\", so anyone could have "
                                       "put files of their own there.")
                                       .arg(work);
    // A folder in the place of the signature, made once its step has asked about replacing it.
    const auto folderAtSignature = [&] {
        ASSERT_TRUE(QDir().mkpath(signature));
        enctest::WriteContents(signature + QStringLiteral("/inside"), "x");
    };
    const struct {
        const char* what;
        std::function<QString()> row;  // the step's row text; none for what is no step
        QStringList logged;            // what the log says, in English
    } cases[] = {
        {"encryption in a work folder that every user may write in",
         [&] { return Step<CryptoEncrypter>(plain, [] { OpenToEveryone(nullptr); }); },
         {QStringLiteral("The file \"%1.enc\" was not made: %2").arg(plain, openToEveryone)}},
        {"signing whose work folder was replaced while the signature was made",
         [&] {
             CZURReplacingFile::SetCommitHook(ReplaceAtCommit);
             return Step<CryptoSigner>(plain);
         },
         {QStringLiteral("\" is not placed: The work folder \"%1\" was replaced by another folder while the file was "
                         "made.")
              .arg(work),
          QStringLiteral(
              "The file \"%1\" was not made: The work folder \"%2\" was replaced by another folder while the "
              "file was made.")
              .arg(signature, work)}},
        {"signing whose signature cannot be moved into its place",
         [&] { return Step<CryptoSigner>(plain, folderAtSignature); },
         {QStringLiteral("\" to \"%1\": Is a directory").arg(signature)}},
        {"signing whose signature cannot be copied into its place",
         [&] {
             ostrel::utils::SetMovesCopyForTesting(true);
             return Step<CryptoSigner>(plain, folderAtSignature);
         },
         {QStringLiteral("\" to \"%1\": the target cannot be replaced by a file: Is a directory").arg(signature)}},
        {"a check whose work folder cannot be used once the archive is unpacked",
         [&] {
             ostrel::tasks::SetUnpackedHook(OpenToEveryone);
             CryptoUniversalSignVerify check;
             if (!check.Initialize(QVariant(checked), QVariant(QString()), &service))
                 return QStringLiteral("not initialized");
             return check.ExecSubTask().errorDescription;
         },
         {QStringLiteral("The check of \"%1\" is not trusted: %2").arg(checked, openToEveryone)}},
        {"an extraction whose work folder cannot be used once the archive is unpacked",
         [&] {
             ostrel::tasks::SetUnpackedHook(OpenToEveryone);
             return Step<CryptoUniversalDataExtractor>(extracted);
         },
         {QStringLiteral("Nothing is extracted from \"%1\": %2").arg(extracted, openToEveryone)}},
        {"a work file that cannot be removed",
         [&] {
             OpenToEveryone(nullptr);
             EXPECT_FALSE(ostrel::utils::RemoveFile(work + QStringLiteral("/gone.tmp")));
             return QString();
         },
         {QStringLiteral("Failed to remove file: %1/gone.tmp: %2").arg(work, openToEveryone)}},
        {"a kept file whose folder cannot be opened at the start",
         [&] {
             enctest::WriteContents(work + QStringLiteral("/.placing-0123456789abcdef"),
                                    "folder 1 2 %2Fno-such-folder\nkept a.txt .ostrel-kept-0123456789abcdef 3 4\n");
             ostrel::utils::RestoreKeptFiles();
             QFile::remove(work + QStringLiteral("/.placing-0123456789abcdef"));
             return QString();
         },
         {QStringLiteral("\" held; its folder cannot be opened now (No such file or directory)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = LogText().size();
        QString row;
        {
            const ostreltest::SystemLanguage russian("ru_RU.UTF-8");
            row = c.row();
        }
        PutBack();
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::tasks::SetUnpackedHook(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        QDir(signature).removeRecursively();
        QFile::remove(signature);
        // The user reads the step's reason in Russian; the log tells it in English alone.
        if (!row.isEmpty()) {
            EXPECT_TRUE(row.contains(kCyrillic)) << row.toStdString();
        }
        const QString log = LogText().mid(before);
        for (const QString& logged : c.logged)
            EXPECT_TRUE(log.contains(logged)) << logged.toStdString() << "\n" << log.toStdString();
        EXPECT_FALSE(log.contains(kCyrillic)) << log.toStdString();
    }
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
