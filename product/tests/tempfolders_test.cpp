// The temporary folders of the checks, the extractions, archive-and-encrypt and the signing forms
// of encryption, against a process of the user's own that swaps the work folder while a step uses
// one: the work folder goes elsewhere and a folder of the user's own takes its path, holding a
// temporary folder of the same name with other files (and other files in the names of the work
// folder's temporary files). The step reads and writes only the folder it made, fails saying that
// the work folder was replaced, leaves nothing in the work folder and leaves the other folder
// alone. And a temporary folder renamed away while a step uses it is left with nothing in it.
#include "tasks/archivetask.h"
#include "tasks/extracttask.h"
#include "tasks/signencrypttask.h"
#include "tasks/signtask.h"
#include "tasks/taskrun.h"
#include "tasks/unzipfailure.h"
#include "tasks/verifytask.h"
#include "enctasks_testkit.h"

#include "core/ostrelutils.h"
#include "zip/zipwriter.h"

#include <zurkit/replacingfile.h>

#include <QAbstractButton>
#include <QMessageBox>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// The question box's fonts: fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using enctest::Contents;
using enctest::RunOne;
using enctest::RunRows;
using ostrel::tasks::CryptoArcAndEncrypt;
using ostrel::tasks::CryptoEncrypter;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::CryptoSignAndEncrypt;
using ostrel::tasks::CryptoSignArcAndEncrypt;
using ostrel::tasks::CryptoSigner;
using ostrel::tasks::CryptoUniversalDataExtractor;
using ostrel::tasks::CryptoUniversalSignVerify;
using ostrel::tasks::TaskResult;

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
// temporary folder of the step's name in it holding `files`, and a file holding `planted` in the
// name of each temporary file of the work folder ("<uuid>.tmp") when `planted` is not empty.
struct Swap {
    std::string work;
    std::string moved;
    std::string other;
    std::vector<std::pair<QString, QByteArray>> files;
    QByteArray planted;
    std::string temporary;     // the name of the step's temporary folder, once swapped
    QStringList plantedNames;  // the names planted, once swapped
    int commitsLeft = 0;
    std::function<bool(const QString&)> when;  // for SwapAtCommitWhen
};
Swap g_swap;

const QRegularExpression kUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// The names of the work folder's temporary folders ("<uuid>") and files ("<uuid>.tmp").
QStringList TemporaryFoldersNow() {
    return QDir(QString::fromStdString(g_swap.work)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(kUuid);
}
QStringList TemporaryFilesNow() {
    QStringList names;
    for (const QString& name : QDir(QString::fromStdString(g_swap.work)).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(QLatin1String(".tmp")) && kUuid.match(name.chopped(4)).hasMatch()) names << name;
    return names;
}

void SwapWorkFolder(const std::string& temporary) {
    if (!g_swap.temporary.empty()) return;
    g_swap.temporary = temporary;
    const std::string inner = g_swap.other + '/' + temporary;
    if (::mkdir(inner.c_str(), 0700) != 0) ADD_FAILURE() << inner << ": " << std::strerror(errno);
    for (const auto& [name, bytes] : g_swap.files)
        EXPECT_TRUE(enctest::WriteContents(QString::fromStdString(inner) + QLatin1Char('/') + name, bytes));
    if (!g_swap.planted.isEmpty()) {
        g_swap.plantedNames = TemporaryFilesNow();
        for (const QString& name : qAsConst(g_swap.plantedNames))
            EXPECT_TRUE(enctest::WriteContents(QString::fromStdString(g_swap.other + '/') + name, g_swap.planted));
    }
    if (::rename(g_swap.work.c_str(), g_swap.moved.c_str()) != 0 ||
        ::rename(g_swap.other.c_str(), g_swap.work.c_str()) != 0)
        ADD_FAILURE() << "the work folder could not be swapped: " << std::strerror(errno);
}

// Once an archive has been unpacked into a temporary folder ("<work folder>/<uuid>/").
void SwapWhenUnpacked(const char* folder) {
    SwapWorkFolder(QFileInfo(QString::fromLocal8Bit(folder).chopped(1)).fileName().toStdString());
}

// Swaps the work folder, which holds the step's temporary folder.
void SwapHoldingTemporaryFolder() {
    const QStringList folders = TemporaryFoldersNow();
    if (folders.size() != 1)
        ADD_FAILURE() << "temporary folders at the commit: " << folders.join(QLatin1Char(' ')).toStdString();
    SwapWorkFolder(folders.value(0, QStringLiteral("none")).toStdString());
}

// At the n-th commit of a new file named in an open folder (a name without a '/'), when the work
// folder holds the step's temporary folder.
void SwapAtCommit(const char* name) {
    if (std::strchr(name, '/') != nullptr || --g_swap.commitsLeft != 0) return;
    SwapHoldingTemporaryFolder();
}

// At the first commit of a new file named in an open folder for which g_swap.when holds (given
// its name), when the work folder holds the step's temporary folder.
void SwapAtCommitWhen(const char* name) {
    if (std::strchr(name, '/') != nullptr || !g_swap.temporary.empty() || !g_swap.when(QString::fromLocal8Bit(name)))
        return;
    SwapHoldingTemporaryFolder();
}

// Whether the work folder itself, or a temporary folder of it, holds `name` (a new file being
// committed, say).
bool InWorkFolder(const QString& name) { return QFileInfo::exists(QString::fromStdString(g_swap.work + '/') + name); }
bool InTemporaryFolder(const QString& name) {
    for (const QString& folder : TemporaryFoldersNow())
        if (InWorkFolder(folder + QLatin1Char('/') + name)) return true;
    return false;
}

// A process of the user's renames the step's temporary folder away, once: to g_awayTo (another
// name in the work folder, or a folder outside it).
QString g_awayTo;
bool g_renamedAway = false;
void RenameAway(const QString& temporary) {
    if (g_renamedAway) return;
    g_renamedAway = true;
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(g_awayTo).constData()) != 0)
        ADD_FAILURE() << "the temporary folder could not be renamed away: " << std::strerror(errno);
}
// Once an archive has been unpacked into the temporary folder ("<work folder>/<uuid>/").
void RenameAwayWhenUnpacked(const char* folder) { RenameAway(QString::fromLocal8Bit(folder).chopped(1)); }
// At the n-th commit of a new file named in an open folder, the work folder holding the step's
// temporary folder.
void RenameAwayAtCommit(const char* name) {
    if (std::strchr(name, '/') != nullptr || --g_swap.commitsLeft != 0) return;
    const QStringList folders = TemporaryFoldersNow();
    if (folders.size() != 1)
        ADD_FAILURE() << "temporary folders at the commit: " << folders.join(QLatin1Char(' ')).toStdString();
    RenameAway(QString::fromStdString(g_swap.work + '/') + folders.value(0));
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
        ostrel::utils::SetMovesCopyForTesting(false);
        ostrel::settings::SetAttachSign(true);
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
    // files as they were (nothing removed, written or added there), and so do the files planted
    // in the names of the temporary files, beside which the other folder holds nothing; then
    // removes it.
    void Restore() {
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::tasks::SetUnpackedHook(nullptr);
        ASSERT_FALSE(g_swap.temporary.empty()) << "the work folder was never swapped";
        ASSERT_EQ(::rename(g_swap.work.c_str(), g_swap.other.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(::rename(g_swap.moved.c_str(), g_swap.work.c_str()), 0) << std::strerror(errno);
        const QString otherFolder = QString::fromStdString(g_swap.other);
        QStringList inOther = g_swap.plantedNames;
        for (const QString& name : qAsConst(g_swap.plantedNames))
            EXPECT_EQ(Contents(otherFolder + QLatin1Char('/') + name), g_swap.planted) << name.toStdString();
        inOther << QString::fromStdString(g_swap.temporary);
        inOther.sort();
        EXPECT_EQ(QDir(otherFolder)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  inOther.join(QLatin1Char(' ')).toStdString());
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
    // The task of type Task on input, its work folder swapped by the commit hook: run(task) once it
    // is initialized and the hook set, then its outputs in *outputs. The work folder is put back
    // (Restore) once the task has gone: it removes its folder when it ends, while the work folder
    // is swapped.
    template <class Task>
    void RunSwapped(const QString& input, CZURReplacingFile::CommitHook hook, const std::function<void(Task&)>& run,
                    QStringList* outputs) {
        {
            Task task;
            ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
            CZURReplacingFile::SetCommitHook(hook);
            run(task);
            *outputs = task.GetOutFiles();
        }
        Restore();
    }
    // Nothing was made of output: no file in its place, none among the task's outputs, nothing
    // left in the work folder.
    static void ExpectNothingMade(const QString& output, const QStringList& outputs) {
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(outputs.join(QLatin1Char(' ')).toStdString(), "");
        EXPECT_EQ(Leftovers(), "");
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
        ASSERT_NO_FATAL_FAILURE(RunSwapped<CryptoArcAndEncrypt>(
            input, SwapAtCommit, [&rows](CryptoArcAndEncrypt& task) { rows = RunRows(task); }, &outputs));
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
        ExpectNothingMade(output, outputs);
    }
}

// Sign-and-encrypt of a file with an attached signature, the work folder swapped for one whose
// temporary folder holds a signature of the other folder's in the intermediate signature's name:
// as the signature is made in its temporary folder, and as it is encrypted. Whether the step
// places its files by a rename or by a copy (as onto another file system), it fails saying that
// the work folder was replaced and naming the encrypted file as not made; no encrypted file is
// made, and the other folder's signature is neither encrypted nor removed.
TEST_F(TemporaryFolders, SignAndEncryptEncryptsOnlyTheSignatureItMade) {
    const QString input = Make(QStringLiteral("sign/doc.txt"), "mine\n");
    const QString output = input + QStringLiteral(".sig.enc");
    const QString othersDoc = Make(QStringLiteral("others/doc.txt"), "PAY 10 TO MALLORY\n");
    ASSERT_TRUE(RunOne<CryptoSigner>(othersDoc, &service).success);
    const QByteArray othersSignature = Contents(othersDoc + QStringLiteral(".sig"));
    const struct {
        const char* moment;
        std::function<bool(const QString&)> when;
    } moments[] = {
        {"as the signature is made", InTemporaryFolder},
        {"as it is encrypted",
         [](const QString& name) { return InWorkFolder(name) && InTemporaryFolder(QStringLiteral("doc.txt.sig")); }},
    };
    for (const bool copies : {false, true}) {
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(m.moment) + (copies ? ", placing by copies" : ""));
            ostrel::utils::SetMovesCopyForTesting(copies);
            Arm({{QStringLiteral("doc.txt.sig"), othersSignature}});
            g_swap.when = m.when;
            TaskResult result{QString(), QString()};
            QStringList outputs;
            ASSERT_NO_FATAL_FAILURE(RunSwapped<CryptoListTask<CryptoSignAndEncrypt>>(
                input, SwapAtCommitWhen,
                [&result](CryptoListTask<CryptoSignAndEncrypt>& task) { result = task.ExecSubTask(); }, &outputs));
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.errorDescription.toStdString(),
                      (QString::fromUtf8("Файл \"%1\" не создан. ").arg(output) + replaced).toStdString());
            EXPECT_EQ(result.outputFile.toStdString(), output.toStdString());
            ExpectNothingMade(output, outputs);
            QFile::remove(output);
        }
    }
}

// Sign-and-encrypt with a detached signature whose encryption fails because the work folder was
// swapped as the encrypted file is made (after the new signature took the place of the one that
// was there): the step fails as that encryption does, naming the encrypted file as not made, and
// the signature that was there comes back from the copy the step kept, never from the other
// folder, whose files in the names of the work folder's temporary files stay as they are.
TEST_F(TemporaryFolders, SignAndEncryptGivesBackOnlyTheSignatureItKept) {
    ostrel::settings::SetAttachSign(false);
    const QString input = Make(QStringLiteral("detached/doc.txt"), "mine\n");
    const QString signature = input + QStringLiteral(".sig");
    const QString encrypted = input + QStringLiteral(".enc");
    ASSERT_TRUE(RunOne<CryptoSigner>(input, &service).success);
    const QByteArray before = Contents(signature);
    ASSERT_FALSE(before.isEmpty());
    const QString othersDoc = Make(QStringLiteral("others/doc.txt"), "PAY 10 TO MALLORY\n");
    ASSERT_TRUE(RunOne<CryptoSigner>(othersDoc, &service).success);
    Arm({});
    g_swap.planted = Contents(othersDoc + QStringLiteral(".sig"));
    g_swap.when = [&signature, &before](const QString&) { return Contents(signature) != before; };
    TaskResult result{QString(), QString()};
    QStringList outputs;
    // The question about the existing signature: replace it.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::YesRole) button->click();
    });
    ASSERT_NO_FATAL_FAILURE(RunSwapped<CryptoListTask<CryptoSignAndEncrypt>>(
        input, SwapAtCommitWhen, [&result](CryptoListTask<CryptoSignAndEncrypt>& task) { result = task.ExecSubTask(); },
        &outputs));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorDescription.toStdString(),
              (QString::fromUtf8("Файл \"%1\" не создан. Рабочая папка \"%2\" была заменена другой папкой, пока "
                                 "создавался файл.")
                   .arg(encrypted, work))
                  .toStdString());
    EXPECT_EQ(Contents(signature), before) << "the signature given back is not the one that was there";
    ExpectNothingMade(encrypted, outputs);
}

// Sign-archive-and-encrypt of a file, with an attached and with a detached signature, the work
// folder swapped as the signature is made in the task's folder, for one whose temporary folder
// holds another signature of the name: the signing step fails saying that the work folder was
// replaced and naming the encrypted archive as not made, nothing is archived or encrypted, and
// the other folder is left as it was.
TEST_F(TemporaryFolders, SignArchiveAndEncryptSignsOnlyIntoTheFolderItMade) {
    const QString input = Make(QStringLiteral("signarc/a.txt"), "mine\n");
    const QString output = input + QStringLiteral(".sig.zip.enc");
    const QString notMade = QString::fromUtf8("Описание ошибки: Файл \"%1\" не создан. ").arg(output) + replaced;
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "detached");
        ostrel::settings::SetAttachSign(attached);
        Arm({{QStringLiteral("a.txt.sig"), "PAY 10 TO MALLORY\n"}});
        g_swap.when = InTemporaryFolder;
        std::vector<std::pair<bool, QString>> rows;
        QStringList outputs;
        ASSERT_NO_FATAL_FAILURE(RunSwapped<CryptoSignArcAndEncrypt>(
            input, SwapAtCommitWhen, [&rows](CryptoSignArcAndEncrypt& task) { rows = RunRows(task); }, &outputs));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_FALSE(rows[0].first);
        EXPECT_TRUE(rows[0].second.contains(notMade)) << rows[0].second.toStdString();
        EXPECT_FALSE(rows[1].first);
        EXPECT_FALSE(rows[2].first);
        ExpectNothingMade(output, outputs);
    }
}

// A temporary folder that a process of the user's renames away while the step uses it, to another
// name in the work folder or out of it (as a file manager moves a folder): the step goes on
// through the folder's descriptor, and once it is over nothing it made is left in the folder,
// wherever the folder is: neither the archive decrypted from an encrypted archive nor the files
// unpacked from it (an extraction, a check), nor the archive that archive-and-encrypt made before
// encrypting it.
TEST_F(TemporaryFolders, AFolderRenamedAwayIsLeftWithNothingInIt) {
    const QString zip = Archive(QStringLiteral("renamed"), QStringLiteral("pack.zip"),
                                {{QStringLiteral("doc.txt"), "secret text\n"}});
    ASSERT_TRUE(RunOne<CryptoEncrypter>(zip, &service).success);
    const QString encrypted = zip + QStringLiteral(".enc");
    ASSERT_TRUE(QFile::remove(zip));
    const QString doc = QFileInfo(zip).path() + QStringLiteral("/doc.txt");
    const QString input = Make(QStringLiteral("renamed/a.txt"), "mine\n");
    const struct {
        const char* step;
        std::function<void()> run;
        bool unpacks;  // renamed once the archive is unpacked; else at the encrypted archive's commit
    } steps[] = {
        {"an extraction of an encrypted archive",
         [&] {
             const TaskResult result = RunOne<CryptoUniversalDataExtractor>(encrypted, &service);
             EXPECT_TRUE(result.success) << result.errorDescription.toStdString();
             EXPECT_EQ(Contents(doc), QByteArray("secret text\n"));
             QFile::remove(doc);
         },
         true},
        {"a check of an encrypted archive",
         [&] {
             CryptoUniversalSignVerify check;
             ASSERT_TRUE(check.Initialize(QVariant(encrypted), QVariant(QString()), &service));
             check.ExecSubTask();
         },
         true},
        {"archive-and-encrypt",
         [&] {
             CryptoArcAndEncrypt task;
             ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
             const std::vector<std::pair<bool, QString>> rows = RunRows(task);
             ASSERT_EQ(rows.size(), 2u);
             EXPECT_TRUE(rows[0].first && rows[1].first) << rows[1].second.toStdString();
             EXPECT_TRUE(QFileInfo::exists(input + QStringLiteral(".zip.enc")));
             QFile::remove(input + QStringLiteral(".zip.enc"));
         },
         false},
    };
    const QString places[] = {work + QStringLiteral("/renamed away"), folder + QStringLiteral("/moved away")};
    for (const auto& step : steps) {
        for (const QString& away : places) {
            SCOPED_TRACE(std::string(step.step) + ", to " + away.toStdString());
            g_swap = Swap();
            g_swap.work = work.toStdString();
            g_swap.commitsLeft = 2;
            g_awayTo = away;
            g_renamedAway = false;
            if (step.unpacks)
                ostrel::tasks::SetUnpackedHook(RenameAwayWhenUnpacked);
            else
                CZURReplacingFile::SetCommitHook(RenameAwayAtCommit);
            step.run();
            ostrel::tasks::SetUnpackedHook(nullptr);
            CZURReplacingFile::SetCommitHook(nullptr);
            ASSERT_TRUE(g_renamedAway) << "the folder was never renamed away";
            EXPECT_EQ(QDir(away)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                          .join(QLatin1Char(' '))
                          .toStdString(),
                      "")
                << "left in the folder renamed away";
            EXPECT_TRUE(QDir(away).removeRecursively());
            EXPECT_EQ(Leftovers(), "");
        }
    }
}

// Archive-and-encrypt whose temporary folder cannot be made (every user may write in the work
// folder): nothing runs, the window says why, and the log says why in English.
TEST_F(TemporaryFolders, ArchiveAndEncryptWithoutItsFolderSaysWhy) {
    const QString input = Make(QStringLiteral("nofolder/a.txt"), "mine\n");
    const QByteArray path = QFile::encodeName(work);
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    QString said;
    QTimer::singleShot(0, [&said] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        said = box->text();
        box->accept();
    });
    const int logStart = ostreltest::LogText().size();
    bool initialized = true;
    {
        CryptoArcAndEncrypt task;
        initialized = task.Initialize(QVariant(QStringList{input}), QVariant(), &service);
    }
    ASSERT_EQ(::chmod(path.constData(), 0700), 0);
    EXPECT_FALSE(initialized);
    EXPECT_EQ(said.toStdString(),
              QString::fromUtf8("Файлы не заархивированы: Не удалось создать временную папку в рабочей папке. В "
                                "папку «%1» может писать любой пользователь: кто угодно мог положить туда свои файлы. "
                                "Права доступа к уже существующей папке программа не меняет: отнимите у других "
                                "право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.")
                  .arg(work)
                  .toStdString());
    const QString logged = QStringLiteral("No temporary folder for the archive of \"%1.zip.enc\": Every user may write "
                                          "in the folder \"%2\"")
                               .arg(input, work);
    EXPECT_TRUE(ostreltest::LogText().mid(logStart).contains(logged)) << logged.toStdString();
    ExpectNothingMade(input + QStringLiteral(".zip.enc"), {});
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
