// The temporary folders of the checks, the extractions and archive-and-encrypt, against a process
// of the user's own that swaps the work folder while a step uses one: the work folder goes
// elsewhere and a folder of the user's own takes its path, holding a temporary folder of the same
// name with other files. The step reads and writes only the folder it made, fails saying that the
// work folder was replaced, leaves nothing in the work folder and leaves the other folder alone.
#include "tasks/archivetask.h"
#include "tasks/extracttask.h"
#include "tasks/signtask.h"
#include "tasks/taskrun.h"
#include "tasks/unzipfailure.h"
#include "tasks/verifytask.h"
#include "enctasks_testkit.h"

#include "core/ostrelutils.h"
#include "zip/zipwriter.h"

#include <zurkit/replacingfile.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using enctest::Contents;
using ostrel::tasks::CryptoArcAndEncrypt;
using ostrel::tasks::CryptoEncrypter;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::CryptoSigner;
using ostrel::tasks::CryptoUniversalDataExtractor;
using ostrel::tasks::CryptoUniversalSignVerify;
using ostrel::tasks::TaskResult;

template <class T>
TaskResult RunOne(const QString& input, QObject* service) {
    CryptoListTask<T> task;
    if (!task.Initialize(QVariant(QStringList{input}), QVariant(), service))
        return TaskResult(input, QString(), QStringLiteral("not initialized"), QString());
    return task.ExecSubTask();
}

// The rows of a run in step order: whether the step succeeded, and its text.
std::vector<std::pair<bool, QString>> RunRows(ostrel::tasks::CryptoTaskBase& task) {
    std::vector<std::pair<bool, QString>> rows;
    ostrel::TaskSignaler signaler;
    QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithSuccess,
                     [&rows](const QString& text) { rows.emplace_back(true, text); });
    QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithError,
                     [&rows](const QString& text) { rows.emplace_back(false, text); });
    int processed = 0;
    int succeeded = 0;
    signaler.Run(task, processed, succeeded);
    return rows;
}

// What the steps left in the work folder.
std::string Leftovers() { return enctest::WorkFolderLeftovers().join(QLatin1Char(' ')).toStdString(); }

// The signatures of a check's tree that verified, and all of them.
std::pair<int, int> Signatures(const ostrel::tasks::VerifyResultTree& tree, int parent = 0) {
    std::pair<int, int> count{0, 0};
    for (int id : tree.GetChildren(parent)) {
        for (const Kestrum::SignCheckingResult& signature : tree.GetNode(id)->signatures) {
            ++count.second;
            if (signature.signatureStatus == 0) ++count.first;
        }
        const std::pair<int, int> below = Signatures(tree, id);
        count.first += below.first;
        count.second += below.second;
    }
    return count;
}

// The swapper. Once it swaps, the work folder goes to `moved` and `other` takes its path, a
// temporary folder of the step's name in it holding `files`.
struct Swap {
    std::string work;
    std::string moved;
    std::string other;
    std::vector<std::pair<QString, QByteArray>> files;
    std::string temporary;  // the name of the step's temporary folder, once swapped
    int commitsLeft = 0;
};
Swap g_swap;

void SwapWorkFolder(const std::string& temporary) {
    if (!g_swap.temporary.empty()) return;
    g_swap.temporary = temporary;
    const std::string inner = g_swap.other + '/' + temporary;
    if (::mkdir(inner.c_str(), 0700) != 0) ADD_FAILURE() << inner << ": " << std::strerror(errno);
    for (const auto& [name, bytes] : g_swap.files)
        EXPECT_TRUE(enctest::WriteContents(QString::fromStdString(inner) + QLatin1Char('/') + name, bytes));
    if (::rename(g_swap.work.c_str(), g_swap.moved.c_str()) != 0 ||
        ::rename(g_swap.other.c_str(), g_swap.work.c_str()) != 0)
        ADD_FAILURE() << "the work folder could not be swapped: " << std::strerror(errno);
}

// Once an archive has been unpacked into a temporary folder ("<work folder>/<uuid>/").
void SwapWhenUnpacked(const char* folder) {
    SwapWorkFolder(QFileInfo(QString::fromLocal8Bit(folder).chopped(1)).fileName().toStdString());
}

// At the n-th commit of a new file named in an open folder (a name without a '/'), when the work
// folder holds the step's temporary folder.
void SwapAtCommit(const char* name) {
    if (std::strchr(name, '/') != nullptr || --g_swap.commitsLeft != 0) return;
    const QStringList folders = QDir(QString::fromStdString(g_swap.work))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                    .filter(QRegularExpression(QStringLiteral(
                                        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")));
    if (folders.size() != 1)
        ADD_FAILURE() << "temporary folders at the commit: " << folders.join(QLatin1Char(' ')).toStdString();
    SwapWorkFolder(folders.value(0, QStringLiteral("none")).toStdString());
}

class TemporaryFolders : public enctest::TaskTest {
protected:
    void SetUp() override {
        enctest::TaskTest::SetUp();
        ostrel::settings::SetSenderCert(enctest::Cert("signer"));
        work = QString::fromStdString(ostreltest::TestWorkFolder());
        replaced = QString::fromUtf8(
                       "Рабочая папка \"%1\" была заменена другой папкой, пока в ней создавались и "
                       "читались файлы.")
                       .arg(work);
    }
    void TearDown() override {
        ostrel::tasks::SetUnpackedHook(nullptr);
        CZURReplacingFile::SetCommitHook(nullptr);
        enctest::TaskTest::TearDown();
    }
    // A new swap of the work folder for a folder of the user's own beside it.
    void Arm(std::vector<std::pair<QString, QByteArray>> files, int commits = 0) {
        g_swap = Swap();
        g_swap.work = work.toStdString();
        g_swap.moved = g_swap.work + ".moved";
        g_swap.other = g_swap.work + ".other";
        g_swap.files = std::move(files);
        g_swap.commitsLeft = commits;
        ASSERT_EQ(::mkdir(g_swap.other.c_str(), 0700), 0) << std::strerror(errno);
    }
    // Puts the work folder back, and checks that the other folder's temporary folder holds its
    // files as they were (nothing removed, written or added there); then removes it.
    void Restore() {
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::tasks::SetUnpackedHook(nullptr);
        ASSERT_FALSE(g_swap.temporary.empty()) << "the work folder was never swapped";
        ASSERT_EQ(::rename(g_swap.work.c_str(), g_swap.other.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(::rename(g_swap.moved.c_str(), g_swap.work.c_str()), 0) << std::strerror(errno);
        const QString inner = QString::fromStdString(g_swap.other + '/' + g_swap.temporary);
        QStringList names;
        for (const auto& [name, bytes] : g_swap.files) {
            names << name;
            EXPECT_EQ(Contents(inner + QLatin1Char('/') + name), bytes) << name.toStdString();
        }
        names.sort();
        EXPECT_EQ(QDir(inner)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  names.join(QLatin1Char(' ')).toStdString());
        EXPECT_TRUE(QDir(QString::fromStdString(g_swap.other)).removeRecursively());
    }
    // An archive `name` in the folder `place` of the files named, each holding its bytes (written
    // first into a folder of their own).
    QString Archive(const QString& place, const QString& name,
                    const std::vector<std::pair<QString, QByteArray>>& files) {
        const QString zip = folder + QLatin1Char('/') + place + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(zip).path()));
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        for (const auto& [file, bytes] : files)
            EXPECT_TRUE(
                zipper.AddFile(Make(name + QStringLiteral("-sources/") + file, bytes).toLocal8Bit().constData(), true));
        EXPECT_TRUE(zipper.Close());
        return zip;
    }

    QString work;
    QString replaced;  // what every step says of the work folder swapped
};

// A check of an archive whose signature does not verify (the signed file changed after it was
// signed), plain and encrypted: once it is unpacked, the work folder is swapped for one whose
// temporary folder holds the file as signed with its signature. No signature is judged valid; the
// step fails saying that the work folder was replaced.
TEST_F(TemporaryFolders, ACheckJudgesOnlyTheArchiveItUnpacked) {
    ostrel::settings::SetAttachSign(false);
    const QByteArray signedText = "PAY 10 TO ALICE\n";
    const QString doc = Make(QStringLiteral("signed/doc.txt"), signedText);
    ASSERT_TRUE(RunOne<CryptoSigner>(doc, &service).success);
    const QByteArray signature = Contents(doc + QStringLiteral(".sig"));
    const QString zip = Archive(QStringLiteral("check"), QStringLiteral("pack.zip"),
                                {{QStringLiteral("doc.txt"), "PAY 10 TO MALLORY\n"},
                                 {QStringLiteral("doc.txt.sig"), signature}});
    ASSERT_TRUE(RunOne<CryptoEncrypter>(zip, &service).success);
    for (const QString& input : {zip, zip + QStringLiteral(".enc")}) {
        SCOPED_TRACE(input.toStdString());
        {
            // Left alone, the check finds the one signature, and finds it not valid.
            CryptoUniversalSignVerify check;
            ASSERT_TRUE(check.Initialize(QVariant(input), QVariant(QString()), &service));
            ASSERT_TRUE(check.ExecSubTask().success);
            ASSERT_EQ(Signatures(check.GetResultTree()), std::make_pair(0, 1));
        }
        Arm({{QStringLiteral("doc.txt"), signedText}, {QStringLiteral("doc.txt.sig"), signature}});
        ostrel::tasks::SetUnpackedHook(SwapWhenUnpacked);
        CryptoUniversalSignVerify check;
        ASSERT_TRUE(check.Initialize(QVariant(input), QVariant(QString()), &service));
        const TaskResult result = check.ExecSubTask();
        Restore();
        EXPECT_EQ(Signatures(check.GetResultTree()).first, 0) << "the other folder's signature was judged";
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription.toStdString(),
                  (QString::fromUtf8("Подписи файла \"%1\" не проверены. ").arg(input) + replaced).toStdString());
        EXPECT_EQ(Leftovers(), "");
    }
}

// An extraction of an archive of doc.txt, plain and encrypted. The work folder swapped once the
// archive is unpacked (its temporary folder there holding another doc.txt): nothing is placed,
// and the step says that nothing was extracted and why. Swapped while the check that follows the
// placing decrypts: the files are placed as the archive holds them, and the row says that the
// signatures were not checked, never that the input was not made.
TEST_F(TemporaryFolders, AnExtractionPlacesOnlyWhatItExtracted) {
    const QByteArray archived = "archived text\n";
    const QString zip = Archive(QStringLiteral("place"), QStringLiteral("pack.zip"),
                                {{QStringLiteral("doc.txt"), archived}});
    ASSERT_TRUE(RunOne<CryptoEncrypter>(zip, &service).success);
    const QString encrypted = zip + QStringLiteral(".enc");
    const QString doc = QFileInfo(zip).path() + QStringLiteral("/doc.txt");
    const struct {
        QString input;
        int commits;  // 0: swapped once unpacked; n: at the n-th commit
    } cases[] = {{zip, 0}, {encrypted, 0}, {encrypted, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + (c.commits == 0 ? " unpacked" : " at the check's decryption"));
        Arm({{QStringLiteral("doc.txt"), "PAY 10 TO MALLORY\n"}}, c.commits);
        if (c.commits == 0)
            ostrel::tasks::SetUnpackedHook(SwapWhenUnpacked);
        else
            CZURReplacingFile::SetCommitHook(SwapAtCommit);
        CryptoListTask<CryptoUniversalDataExtractor> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{c.input}), QVariant(), &service));
        const TaskResult result = task.ExecSubTask();
        Restore();
        EXPECT_FALSE(result.success);
        if (c.commits == 0) {
            EXPECT_EQ(
                result.errorDescription.toStdString(),
                (QString::fromUtf8("Из файла \"%1\" ничего не извлечено. ").arg(c.input) + replaced).toStdString());
            EXPECT_FALSE(QFileInfo::exists(doc)) << "placed: " << Contents(doc).toStdString();
            EXPECT_EQ(task.GetOutFiles().join(QLatin1Char(' ')).toStdString(), "");
        } else {
            EXPECT_EQ(result.errorDescription.toStdString(),
                      (QString::fromUtf8("Подписи файла \"%1\" не проверены. ").arg(c.input) + replaced).toStdString());
            EXPECT_EQ(result.outputFile.toStdString(), doc.toStdString());
            EXPECT_EQ(Contents(doc), archived);
            QFile::remove(doc);
        }
        EXPECT_EQ(Leftovers(), "");
    }
}

// Archive-and-encrypt of a file, the work folder swapped for one whose temporary folder holds
// another archive of the name, when the archive is made and when its encryption is: the step
// that finds it fails saying that the work folder was replaced, no encrypted archive is made,
// and the other archive is neither encrypted nor removed.
TEST_F(TemporaryFolders, ArchiveAndEncryptEncryptsOnlyTheArchiveItMade) {
    const QString input = Make(QStringLiteral("arc/a.txt"), "mine\n");
    const QString output = input + QStringLiteral(".zip.enc");
    const QString other = Archive(QStringLiteral("others"), QStringLiteral("a.txt.zip"),
                                  {{QStringLiteral("a.txt"), "PAY 10 TO MALLORY\n"}});
    const QString notMade = QString::fromUtf8("Описание ошибки: Файл \"%1\" не создан. ").arg(output) + replaced;
    for (const int commit : {1, 2}) {
        SCOPED_TRACE(commit == 1 ? "when the archive is made" : "when it is encrypted");
        Arm({{QStringLiteral("a.txt.zip"), Contents(other)}}, commit);
        std::vector<std::pair<bool, QString>> rows;
        QStringList outputs;
        {
            // The task removes its folder when it ends, while the work folder is swapped.
            CryptoArcAndEncrypt task;
            ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
            CZURReplacingFile::SetCommitHook(SwapAtCommit);
            rows = RunRows(task);
            outputs = task.GetOutFiles();
        }
        Restore();
        ASSERT_EQ(rows.size(), 2u);
        if (commit == 1) {
            EXPECT_FALSE(rows[0].first);
            EXPECT_TRUE(rows[0].second.contains(notMade)) << rows[0].second.toStdString();
            EXPECT_TRUE(rows[1].second.contains(
                QString::fromUtf8("Архив не создан: Файл \"%1\" не создан. ").arg(output) + replaced))
                << rows[1].second.toStdString();
        } else {
            EXPECT_TRUE(rows[0].first) << rows[0].second.toStdString();
            EXPECT_TRUE(rows[1].second.contains(notMade)) << rows[1].second.toStdString();
        }
        EXPECT_FALSE(rows[1].first);
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(outputs.join(QLatin1Char(' ')).toStdString(), "");
        EXPECT_EQ(Leftovers(), "");
    }
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
