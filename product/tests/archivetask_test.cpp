// The archive-and-encrypt task: its output opens with the openssl peer into a ZIP archive that
// unzip and python3's zipfile accept, with one entry per selected file; an archive that cannot
// be finished is never encrypted; the task's folder is gone once the task is.
#include "tasks/archivetask.h"
#include "enctasks_testkit.h"

#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"

#include <ostrel/dialogkit.h>
#include <ostrel/testkit.h>

#include "zip/zipcommon.h"
#include "zip/zipreader.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

// The save dialog's fonts: fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n";
}

namespace {

using enctest::Contents;
using enctest::UnzipAccepts;
using ostrel::tasks::CryptoArcAndEncrypt;
using ostrel::tasks::TaskResult;

// The entries of a ZIP archive as python3's zipfile reads and checks them: "name=content" lines.
std::string PythonEntries(const QString& zip) {
    std::string out;
    const int rc = kestrumtest::Shell(
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist(): print(i.filename + \"=\" + z.read(i).decode() + \"|\" + str(i.compress_type))' " +
        enctest::Q(zip) + " >" + enctest::Q(zip + QStringLiteral(".list")) + " 2>&1");
    out = kestrumtest::ReadText((zip + QStringLiteral(".list")).toStdString());
    return rc == 0 ? out : "python3 failed: " + out;
}

// Runs `work` on a thread of its own, as the runner's worker thread runs steps; a run that does
// not end within a minute (an open that waits for a pipe's writer) stops the test program with a
// failure at once instead of hanging it.
void RunWithin(const std::function<void()>& work) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&] {
        work();
        done.set_value();
    });
    if (ended.wait_for(ostreltest::kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: a step still runs after 60 seconds\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

// Runs every step; the results in step order.
std::vector<TaskResult> RunAll(ostrel::tasks::CryptoTaskBase& task) {
    std::vector<TaskResult> results;
    RunWithin([&] {
        while (!task.IsFinished()) results.push_back(task.ExecSubTask());
    });
    return results;
}

class ArcAndEncrypt : public enctest::TaskTest {
protected:
    // Opens the encrypted archive with the peer; the path of the ZIP it held.
    QString PeerZip(const QString& encrypted) {
        const QString zip = folder + QStringLiteral("/peer.zip");
        EXPECT_TRUE(enctest::PeerDecrypts(encrypted, "recipient", zip));
        return zip;
    }
};

TEST_F(ArcAndEncrypt, OneFileBecomesAnEncryptedArchiveBesideIt) {
    const QString input = Make(QStringLiteral("report.doc"), QByteArray("quarterly report"));
    const QString output = input + QStringLiteral(".zip.enc");
    {
        CryptoArcAndEncrypt task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        EXPECT_EQ(task.GetName(), QString::fromUtf8("Формирование зашифрованного архива файлов"));
        EXPECT_EQ(task.GetSubTaskCount(), 2);
        EXPECT_EQ(task.GetFilesCount(), 1);
        EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Архивирование"));
        const TaskResult archived = task.ExecSubTask();
        ASSERT_TRUE(archived.success) << archived.errorDescription.toStdString();
        // Both rows name the user's file and the encrypted archive the user gets, never the
        // intermediate archive of the work folder.
        EXPECT_EQ(archived.inputFile, input);
        EXPECT_EQ(archived.outputFile, output);
        // The encryption step's title names the user's file, not the intermediate archive.
        EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Шифрование \"report.doc\""));
        const TaskResult encrypted = task.ExecSubTask();
        ASSERT_TRUE(encrypted.success) << encrypted.errorDescription.toStdString();
        EXPECT_EQ(encrypted.inputFile, input);
        EXPECT_EQ(encrypted.outputFile, output);
        EXPECT_EQ(task.GetOutFiles(), QStringList{output});
        EXPECT_TRUE(task.IsFinished());
        // The intermediate archive is the task's own until it ends.
        EXPECT_EQ(enctest::WorkFolderLeftovers().size(), 1);
    }
    const QString zip = PeerZip(output);
    EXPECT_TRUE(UnzipAccepts(zip));
    EXPECT_EQ(PythonEntries(zip), "report.doc=quarterly report|8\n");
    EXPECT_EQ(Contents(input), QByteArray("quarterly report"));
}

TEST_F(ArcAndEncrypt, FilesOfManyBlocksComeBackWhole) {
    // Text, then bytes that do not compress: deflated blocks and stored ones, over several of the
    // pieces the files are compressed in side by side; and a small file after them.
    QByteArray mixed;
    for (int i = 0; mixed.size() < 700 * 1024; ++i)
        mixed += "line " + QByteArray::number(i % 5000) + " of the report\n";
    quint32 state = 25;
    while (mixed.size() < 1300 * 1024 + 1) {
        state = state * 1664525u + 1013904223u;
        mixed += static_cast<char>(state >> 24);
    }
    const QString big = Make(QStringLiteral("big.bin"), mixed);
    const QString small = Make(QStringLiteral("small.txt"), QByteArray("small"));
    const QString chosen = folder + QStringLiteral("/both.enc");
    const QString output = folder + QStringLiteral("/both.zip.enc");
    enctest::ChooseInSaveDialog(chosen);
    CryptoArcAndEncrypt task;
    ASSERT_TRUE(task.Initialize(QVariant(QStringList{big, small}), QVariant(), &service));
    const std::vector<TaskResult> results = RunAll(task);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].success) << results[0].errorDescription.toStdString();
    ASSERT_TRUE(results[1].success) << results[1].errorDescription.toStdString();
    const QString zip = PeerZip(output);
    EXPECT_TRUE(UnzipAccepts(zip));
    EXPECT_EQ(kestrumtest::Shell("unzip -p " + enctest::Q(zip) + " big.bin | cmp -s - " + enctest::Q(big)), 0);
    const QString expected = folder + QStringLiteral("/expected");
    ASSERT_TRUE(enctest::WriteContents(expected, mixed + "small"));
    EXPECT_EQ(kestrumtest::Shell("python3 -c 'import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "sys.stdout.buffer.write(z.read(\"big.bin\") + z.read(\"small.txt\"))' " +
                                 enctest::Q(zip) + " | cmp -s - " + enctest::Q(expected)),
              0);
}

TEST_F(ArcAndEncrypt, SeveralFilesGoWhereTheUserSays) {
    const QString x = Make(QStringLiteral("a/x.txt"), QByteArray("ex"));
    const QString y = Make(QStringLiteral("b/y.doc"), QByteArray("why"));
    const QString chosen = folder + QStringLiteral("/mine.enc");
    QString proposed, title;
    // The save dialog: look at what it proposes, then choose.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        timer.stop();
        proposed = dialog->selectedFiles().value(0);
        title = dialog->windowTitle();
        ostreltest::SaveShot(dialog, QStringLiteral("save-dialog.png"));
        // Typed as a person types it: once the dialog has the focus, selectFile leaves the
        // name field alone.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    timer.start();
    CryptoArcAndEncrypt task;
    ASSERT_TRUE(task.Initialize(QVariant(QStringList{x, y}), QVariant(), &service));
    EXPECT_EQ(proposed, folder + QStringLiteral("/a/file.zip.enc"));
    EXPECT_EQ(title, QString::fromUtf8("Укажите файл для сохранения результатов архивирования и шифрования"));
    EXPECT_EQ(task.GetFilesCount(), 2);
    // The steps' titles: the encryption names the encrypted archive the user named, never the
    // intermediate archive (mine.zip).
    QStringList titles;
    std::vector<TaskResult> results;
    while (!task.IsFinished()) {
        titles << task.GetSubTaskName();
        results.push_back(task.ExecSubTask());
    }
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Архивирование"), QString::fromUtf8("Шифрование \"mine.zip.enc\"")}));
    ASSERT_EQ(results.size(), 2u);
    const QString output = folder + QStringLiteral("/mine.zip.enc");
    for (const TaskResult& result : results) {
        EXPECT_EQ(result.inputFile, x + QStringLiteral("; ") + y);
        EXPECT_EQ(result.outputFile, output);
    }
    ASSERT_TRUE(results[1].success) << results[1].errorDescription.toStdString();
    EXPECT_EQ(task.GetOutFiles(), QStringList{output});
    const QString zip = PeerZip(output);
    EXPECT_TRUE(UnzipAccepts(zip));
    EXPECT_EQ(PythonEntries(zip), "x.txt=ex|8\ny.doc=why|8\n");
}

// Whatever name the user types, the encrypted archive is named after its ZIP with the
// encrypted-file extension, so that decrypting it gives a ZIP archive again; a file of the typed
// name is never written over nor asked about.
TEST_F(ArcAndEncrypt, TheEncryptedArchiveAlwaysDecryptsToAZip) {
    const QString x = Make(QStringLiteral("a/x.txt"), QByteArray("ex"));
    const QString y = Make(QStringLiteral("b/y.doc"), QByteArray("why"));
    const QString usersZip = Make(QStringLiteral("pack.zip"), QByteArray("the user's own archive"));
    const struct {
        const char* typed;
        const char* output;
    } cases[] = {
        {"pack", "pack.zip.enc"}, {"pack.zip", "pack.zip.enc"}, {"pack.zip.enc", "pack.zip.enc"},
        {"мн", "мн.zip.enc"},     {"data.enc", "data.zip.enc"}, {"data.bin", "data.bin.zip.enc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString output = folder + QLatin1Char('/') + QString::fromUtf8(c.output);
        const bool existed = QFile::exists(output);
        service.asked.clear();
        enctest::TypeInSaveDialog(folder + QLatin1Char('/') + QString::fromUtf8(c.typed));
        CryptoArcAndEncrypt task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{x, y}), QVariant(), &service));
        // The question, when there is one, is about the file that will be written.
        EXPECT_EQ(service.asked, existed ? QStringList{output} : QStringList());
        const std::vector<TaskResult> results = RunAll(task);
        ASSERT_EQ(results.size(), 2u);
        ASSERT_TRUE(results[1].success) << results[1].errorDescription.toStdString();
        EXPECT_EQ(results[1].outputFile, output);
        EXPECT_EQ(task.GetOutFiles(), QStringList{output});

        // Decrypted in place, it is a ZIP archive by name, which the peers open.
        const QString decrypted = ostrel::utils::GenerateDecryptedFileName(output);
        EXPECT_EQ(decrypted, output.left(output.size() - 4));
        const QString opened = folder + QStringLiteral("/opened/") + QFileInfo(decrypted).fileName();
        QDir().mkpath(QFileInfo(opened).absolutePath());
        ASSERT_TRUE(enctest::PeerDecrypts(output, "recipient", opened));
        EXPECT_TRUE(ostrel::utils::IsZipFile(opened));
        EXPECT_TRUE(UnzipAccepts(opened));
        EXPECT_EQ(PythonEntries(opened), "x.txt=ex|8\ny.doc=why|8\n");
    }
    EXPECT_EQ(Contents(usersZip), QByteArray("the user's own archive"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/pack")));
    EXPECT_FALSE(QFile::exists(folder + QString::fromUtf8("/мн")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/data.enc")));
}

TEST_F(ArcAndEncrypt, AnArchiveThatFailsIsNeverEncrypted) {
    const QString good = Make(QStringLiteral("one/data.txt"), QByteArray("data"));
    const QString twin = Make(QStringLiteral("two/data.txt"), QByteArray("other"));
    // A folder, a pipe that nobody writes to and a device pass the existence check but are no
    // files to archive; nor is a file whose name holds a backslash (beside the file that a
    // backslash read as a separator would name).
    const QString folderEntry = folder + QStringLiteral("/three");
    QDir().mkpath(folderEntry);
    const QString pipe = folder + QStringLiteral("/pipe");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(pipe).constData(), 0600));
    const QString other = Make(QStringLiteral("docs/plan.txt"), QByteArray("the other file"));
    const QString backslashed = Make(QStringLiteral("docs\\plan.txt"), QByteArray("the named file"));
    const QString climbing = Make(QStringLiteral("..\\..\\x.txt"), QByteArray("a downloaded file"));
    const QString chosen = folder + QStringLiteral("/out.enc");
    const QString output = folder + QStringLiteral("/out.zip.enc");
    const QString notRegular = enctest::kNotRegularText;
    const QString backslash = enctest::kBackslashText;
    // More files than an archive holds (what unpacking takes): refused before anything is read.
    QStringList tooMany{good};
    for (unsigned long i = 0; i < ostrel::zip::kMaxEntries; ++i) tooMany << folder + QStringLiteral("/none");
    const struct {
        const char* what;
        QStringList files;
        ostrel::TaskErrorCode code;
        QString failedInput;
        QString reason;
    } cases[] = {
        {"same file names", {good, twin}, ostrel::errListOfFilesToZipContainIdenticalNames, QString(), QString()},
        {"a missing file",
         {good, folder + QStringLiteral("/none")},
         ostrel::errOneOrMoreFilesInListArentExistToZip,
         QString(),
         QString()},
        {"a folder", {good, folderEntry}, ostrel::errAppendFileToZipArc, folderEntry, notRegular.arg(folderEntry)},
        {"a pipe", {good, pipe}, ostrel::errAppendFileToZipArc, pipe, notRegular.arg(pipe)},
        {"a device",
         {good, QStringLiteral("/dev/zero")},
         ostrel::errAppendFileToZipArc,
         QStringLiteral("/dev/zero"),
         notRegular.arg(QStringLiteral("/dev/zero"))},
        // The name as every name is shown: "docs\\plan.txt", never reading like another name.
        {"a backslash",
         {good, backslashed},
         ostrel::errAppendFileToZipArc,
         backslashed,
         backslash.arg(ostrel::utils::NameForDisplay(backslashed))},
        {"backslashes and dots",
         {good, climbing},
         ostrel::errAppendFileToZipArc,
         climbing,
         backslash.arg(ostrel::utils::NameForDisplay(climbing))},
        {"more files than an archive holds",
         tooMany,
         ostrel::errAppendFileToZipArc,
         QString(),
         QString::fromUtf8("Архив может содержать не более 1000000 файлов")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::tasks::CryptoArchiver archiver;
        const QString zip = folder + QStringLiteral("/direct.zip");
        ASSERT_TRUE(archiver.Initialize(QVariant(c.files), QVariant(zip), &service));
        const TaskResult direct = RunAll(archiver).at(0);
        EXPECT_FALSE(direct.success);
        EXPECT_EQ(direct.errorDescription, ostrel::GetTaskErrorText(c.code));
        EXPECT_EQ(direct.inputFile, c.failedInput);
        EXPECT_EQ(direct.lastOsError, c.reason);
        EXPECT_FALSE(QFile::exists(zip));

        enctest::ChooseInSaveDialog(chosen);
        CryptoArcAndEncrypt task;
        ASSERT_TRUE(task.Initialize(QVariant(c.files), QVariant(), &service));
        const std::vector<TaskResult> results = RunAll(task);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FALSE(results[0].success);
        EXPECT_EQ(results[0].errorDescription, ostrel::GetTaskErrorText(c.code));
        EXPECT_EQ(results[0].lastOsError, c.reason);
        for (const TaskResult& result : results) {
            EXPECT_EQ(result.inputFile, ostrel::tasks::JoinFilePaths(c.files));
            EXPECT_EQ(result.outputFile, output);
        }
        // The encryption step says why it has nothing to encrypt: the archiving step's reason.
        EXPECT_FALSE(results[1].success);
        EXPECT_EQ(results[1].errorDescription,
                  QString::fromUtf8("Архив не создан: %1").arg(ostrel::GetTaskErrorText(c.code)));
        EXPECT_EQ(results[1].lastOsError, c.reason);
        EXPECT_EQ(results[1].outputFile, output);
        EXPECT_TRUE(task.GetOutFiles().isEmpty());
        EXPECT_FALSE(QFile::exists(output));
    }
    EXPECT_EQ(Contents(good), QByteArray("data"));
    EXPECT_EQ(Contents(other), QByteArray("the other file"));
    EXPECT_EQ(Contents(backslashed), QByteArray("the named file"));
}

TEST_F(ArcAndEncrypt, NamesOutsideTheOemCodePageStayApart) {
    // Two names that code page 866 cannot hold (once both stored as "??.txt"), and one it holds.
    const QString japan = Make(QString::fromUtf8("a/日本.txt"), QByteArray("japan"));
    const QString china = Make(QString::fromUtf8("b/中国.txt"), QByteArray("china"));
    const QString report = Make(QString::fromUtf8("c/Отчёт.doc"), QByteArray("report"));
    const QString chosen = folder + QStringLiteral("/names.zip.enc");
    enctest::ChooseInSaveDialog(chosen);
    CryptoArcAndEncrypt task;
    ASSERT_TRUE(task.Initialize(QVariant(QStringList{japan, china, report}), QVariant(), &service));
    const std::vector<TaskResult> results = RunAll(task);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].success) << results[0].lastOsError.toStdString();
    ASSERT_TRUE(results[1].success) << results[1].errorDescription.toStdString();
    const QString zip = PeerZip(chosen);
    EXPECT_TRUE(UnzipAccepts(zip));
    // python3's zipfile reads the UTF-8 names exactly, and the name in code page 866 as code page
    // 437, as it reads every name without the UTF-8 flag ("Отчёт.doc" as "ÄΓτ±Γ.doc").
    EXPECT_EQ(PythonEntries(zip), "日本.txt=japan|8\n中国.txt=china|8\nÄΓτ±Γ.doc=report|8\n");
    // Unpacked as the extraction task unpacks it: three files, each under its own name.
    QStringList files;
    UnzipFailure failure;
    const QString out = folder + QStringLiteral("/out");
    ASSERT_TRUE(ostrel::tasks::UnzipArchiveToFolder(zip, out, files, &failure)) << failure.Text(zip).toStdString();
    EXPECT_EQ(files, (QStringList{out + QString::fromUtf8("/日本.txt"), out + QString::fromUtf8("/中国.txt"),
                                  out + QString::fromUtf8("/Отчёт.doc")}));
    EXPECT_EQ(Contents(out + QString::fromUtf8("/日本.txt")), QByteArray("japan"));
    EXPECT_EQ(Contents(out + QString::fromUtf8("/中国.txt")), QByteArray("china"));
    EXPECT_EQ(Contents(out + QString::fromUtf8("/Отчёт.doc")), QByteArray("report"));
}

TEST_F(ArcAndEncrypt, InitialisationThatStopsLeavesNothing) {
    const QString input = Make(QStringLiteral("keep.txt"), QByteArray("k"));
    const QString existing = Make(QStringLiteral("keep.txt.zip.enc"), QByteArray("old"));
    service.replace = false;
    {
        CryptoArcAndEncrypt task;
        EXPECT_FALSE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        EXPECT_EQ(service.asked, QStringList{existing});
    }
    EXPECT_EQ(Contents(existing), QByteArray("old"));
    // No list, an empty list, no recipients.
    CryptoArcAndEncrypt notAList;
    EXPECT_FALSE(notAList.Initialize(QVariant(input), QVariant(), &service));
    CryptoArcAndEncrypt empty;
    EXPECT_FALSE(empty.Initialize(QVariant(QStringList()), QVariant(), &service));
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    {
        CryptoArcAndEncrypt noRecipients;
        EXPECT_FALSE(noRecipients.Initialize(QVariant(QStringList{input}), QVariant(), &service));
    }
}

TEST(ZipName, OfTheArchivePath) {
    const struct {
        const char* archive;
        const char* zip;
    } cases[] = {
        {"/d/file.zip.enc", "file.zip"}, {"/d/data.enc", "data.zip"},   {"/d/data.bin", "data.bin.zip"},
        {"/d/mine", "mine.zip"},         {"/d/a.zip", "a.zip"},         {"/d/a.ENC", "a.ENC.zip"},
        {"/d/.enc", ".zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::tasks::ZipNameOfArchive(QString::fromUtf8(c.archive)), QString::fromUtf8(c.zip)) << c.archive;
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
