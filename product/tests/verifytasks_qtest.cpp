// The signature verification and signed-data extraction tasks on real signatures of the crypto
// library's test PKI (results_testkit.h), run as the launchers run them: a list task under the
// runner, in the GUI thread and on a worker, with the questions answered from the event loop.
#include "results_testkit.h"

#include "app/crypttaskcontroller.h"
#include "tasks/decrypttask.h"
#include "tasks/extracttask.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "ui/progressdialog.h"
#include "tasks/verifytask.h"
#include "support/progressrows.h"
#include "support/qtfiles.h"
#include "support/workfolder.h"
#include "zip/zipwriter.h"

#include <zurkit/replacingfile.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel::tasks;
using resultstest::Fixture;

namespace {

QString FixtureFile(const char* name) {
    return QString::fromStdString(Fixture::Get().Dir()) + QLatin1Char('/') + QString::fromUtf8(name);
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Files of the work folder besides the log folder and the settings: what a step left behind.
QStringList WorkFolderLeftovers() {
    QStringList left;
    for (const QString& name : Entries(QString::fromStdString(ostreltest::TestWorkFolder())))
        if (name != QLatin1String("log") && !name.endsWith(QLatin1String(".ini"))) left << name;
    return left;
}

// Answers the message boxes in turn with the given button texts and closes the progress dialog
// once its run has ended.
class Driver : public QObject {
public:
    explicit Driver(QStringList answers) : answers(std::move(answers)) {
        connect(&timer, &QTimer::timeout, this, [this] { Tick(); });
        timer.start(10);
    }
    QStringList answers;
    QStringList questions;
    // The rows of the ended run ("<state>|<text>"); its picture is saved as shot (when named),
    // with the row shotRow selected.
    QStringList rows;
    QString shot;
    int shotRow = -1;

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || handled.contains(modal)) return;
        handled << modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            for (QAbstractButton* button : box->buttons())
                if (button->text().remove(QLatin1Char('&')) == answer) return button->click();
            QTest::qFail(qPrintable("no button " + answer + " in " + box->text()), __FILE__, __LINE__);
            box->reject();
        } else if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
            if (dialog->RunEnded() && shotRow >= 0 && shotRow < tree->topLevelItemCount())
                tree->setCurrentItem(tree->topLevelItem(shotRow));
            if (!ostreltest::TakeEndedRun(dialog, &rows, shot)) handled.removeAll(modal);
        }
    }
    QTimer timer;
    QList<QPointer<QWidget>> handled;
};

struct NodeView {
    int kind;
    int status;
    QString data;   // file names only
    QString sign;
    int signatures;
    int depth;
};

// The tree in depth-first order, file names only.
QList<NodeView> Flatten(const VerifyResultTree& tree, int parent = 0, int depth = 0) {
    QList<NodeView> out;
    for (int id : tree.GetChildren(parent)) {
        const VerifyResultNode* node = tree.GetNode(id);
        out.append({node->kind, node->status, QFileInfo(node->dataFile).fileName(),
                    QFileInfo(node->signFile).fileName(), static_cast<int>(node->signatures.size()), depth});
        out.append(Flatten(tree, id, depth + 1));
    }
    return out;
}

// The openssl peer encrypts a file for the recipient of the test PKI.
bool PeerEncrypt(const QString& in, const QString& out) {
    const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
    return pki.Openssl("cms -encrypt -binary -gost89 -in " + kestrumtest::Quote(in.toStdString()) +
                       " -outform DER -out " + kestrumtest::Quote(out.toStdString()) + " " +
                       kestrumtest::Quote(pki.CertPath("recipient")));
}

// python3's zipfile makes the archive zip in the fixtures' folder: `writes` are the statements
// that fill the open archive z ("z.write(\"pair.doc\")"), separated by "; ". Its exit status.
int ZipFixtures(const QString& zip, const std::string& writes) {
    return kestrumtest::Shell("cd " + kestrumtest::Quote(Fixture::Get().Dir()) +
                              " && python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); " +
                              writes + "; z.close()' " + kestrumtest::Quote(zip.toStdString()));
}

// The statement that writes the fixture `from` into the archive z as the entry `name` carrying the
// folder attribute (0x10), which unzip and python3's zipfile ignore for a file's name.
std::string FolderBitEntry(const std::string& name, const std::string& from) {
    return "zi = zipfile.ZipInfo(\"" + name + "\"); zi.external_attr = 0x10; z.writestr(zi, open(\"" + from +
           "\", \"rb\").read())";
}

QString Describe(const QList<NodeView>& nodes) {
    QStringList lines;
    for (const NodeView& n : nodes)
        lines << QString(n.depth * 2, QLatin1Char(' ')) + QStringLiteral("%1/%2 %3 | %4 (%5)")
                                                              .arg(n.kind)
                                                              .arg(n.status)
                                                              .arg(n.data, n.sign)
                                                              .arg(n.signatures);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

class VerifyTasksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void VerificationFillsOneMergedTree_data();
    void VerificationFillsOneMergedTree();
    void PairingAtInitialisation();
    void ExtractionWritesTheDataNextToItsInput_data();
    void ExtractionWritesTheDataNextToItsInput();
    void ExtractionRefusesAndKeepsInputs();
    void InputsThatAreNoFilesFailTheirStepNamingThem();
    void NoTemporaryFolderFailsCleanly();
    void EntriesOfOneFileNameRefuseTheCheckAndTheExtraction_data();
    void EntriesOfOneFileNameRefuseTheCheckAndTheExtraction();
    void FormsThatUnzipWritesOtherwiseRefuseTheCheckAndTheExtraction_data();
    void FormsThatUnzipWritesOtherwiseRefuseTheCheckAndTheExtraction();
    void AnEntryWithTheFolderAttributeIsExtractedAsAFile();
    void ArchiveRefusalsNameTheUsersFile();
    void AnArchiveWhoseEndRecordOverrunsTheFileIsNoSignedArchive();
    void AFileBesideItsAttachedSignatureIsNeverReplaced_data();
    void AFileBesideItsAttachedSignatureIsNeverReplaced();
    void AHighlyCompressedArchiveOfOursComesBack();
    void APlacingThatFailsNamesTheFileInItsRow();

private:
    QString Dir() const { return data.path() + QLatin1Char('/'); }
    // Makes zip (ZipFixtures' writes) and enc, its envelope, in Dir()/in; neither the check nor the
    // extraction of either reads it: both fail with `refusal` as their reason and no system's
    // reason, the check's tree shows the archive failed (inside the envelope that opened), and
    // nothing is written beside the inputs.
    void ExpectRefusedPlainAndEnveloped(const QString& zip, const QString& enc, const QString& writes,
                                        const QString& refusal);
    QString Copy(const char* from, const QString& to) {
        QDir().mkpath(QFileInfo(Dir() + to).path());
        QFile::remove(Dir() + to);
        if (!QFile::copy(FixtureFile(from), Dir() + to)) QTest::qFail("copy fixture file", __FILE__, __LINE__);
        return Dir() + to;
    }
    template <class T>
    bool Run(CryptoListTask<T>& task, const QStringList& files, Driver&, int* succeeded = nullptr) {
        ostrel::CryptTaskController controller(&window, &task);
        if (!controller.Initialize(files)) return false;
        controller.Run(false);
        if (succeeded != nullptr) *succeeded = controller.successCount;
        return true;
    }

    QTemporaryDir data;
    QTranslator program, qt;
    QWidget window;
};

void VerifyTasksTest::initTestCase() {
    QVERIFY(!ostreltest::TestDataHome().empty());
    const Fixture& fixture = Fixture::Get();
    QVERIFY2(fixture.Ready(), fixture.Problem().c_str());
    QVERIFY(program.load(QStringLiteral(":/translations/ostrel_ru.qm")));
    QVERIFY(qt.load(QStringLiteral(":/translations/qt_ru.qm")));
    QApplication::installTranslator(&qt);
    QApplication::installTranslator(&program);
    QVERIFY(data.isValid());
}

void VerifyTasksTest::init() {
    ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, true, ostrel::settings::ProgramScope);
}

void VerifyTasksTest::cleanup() {
    QCOMPARE(WorkFolderLeftovers(), QStringList());
    QDir(data.path()).removeRecursively();
    QDir().mkpath(data.path());
}

void VerifyTasksTest::VerificationFillsOneMergedTree_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker") << false;
}

// An attached signature, a data file with its detached signature, an encrypted attached
// signature, an archive of signed files, a detached signature whose "data" is itself a signature
// and an encrypted file with a plain content: one merged tree, unsigned branches pruned.
void VerifyTasksTest::VerificationFillsOneMergedTree() {
    QFETCH(bool, singleThread);
    ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, singleThread, ostrel::settings::ProgramScope);
    const QStringList inputs = {Copy("valid.doc.sig", "valid.doc.sig"),     Copy("pair.doc", "pair.doc"),
                                Copy("secret.doc.sig.enc", "secret.doc.sig.enc"), Copy("bundle.zip", "bundle.zip"),
                                Copy("pair.doc.sig", "odd.doc.sig"),        Copy("changed.doc", "changed.doc")};
    Copy("pair.doc.sig", "pair.doc.sig");
    Copy("changed.doc.sig", "changed.doc.sig");
    Copy("valid.doc.sig", "odd.doc");   // a signature where the data should be: refused (code 15)
    const QStringList before = Entries(data.path());

    CryptoListTask<CryptoUniversalSignVerify> task;
    Driver driver({});
    int succeeded = -1;
    QVERIFY(Run(task, inputs, driver, &succeeded));
    QCOMPARE(driver.questions, QStringList());
    QCOMPARE(succeeded, 5);   // all but the refused pair
    QCOMPARE(task.GetOutFiles(), QStringList());
    QCOMPARE(Entries(data.path()), before);

    const QList<NodeView> nodes = Flatten(task.GetResultTree());
    const QString expected = Describe({
        {SignFile, Succeeded, "", "valid.doc.sig", 1, 0},
        {SignFile, Succeeded, "pair.doc", "pair.doc.sig", 1, 0},
        {EncryptedFile, Succeeded, "secret.doc.sig.enc", "", 0, 0},
        {SignFile, Succeeded, "", "secret.doc.sig", 1, 1},
        {ZipFile, Succeeded, "bundle.zip", "", 0, 0},
        {SignFile, Succeeded, "", "valid.doc.sig", 1, 1},
        {SignFile, Succeeded, "m2.txt", "m2.txt.sig", 1, 1},
        {SignFile, Failed, "odd.doc", "odd.doc.sig", 0, 0},
        {SignFile, Succeeded, "changed.doc", "changed.doc.sig", 1, 0},
    });
    QCOMPARE(Describe(nodes), expected);
    // The changed data: the check ran, its signature shows the mismatch.
    const VerifyResultTree tree = task.GetResultTree();
    const VerifyResultNode* changed = tree.GetNode(tree.GetRoots().back());
    QVERIFY(changed->signatures.front().signatureStatus != 0);
}

// A detached signature finds its data file and a data file its signature by the conventional
// names; otherwise the user is asked, and a cancelled question leaves the file out.
void VerifyTasksTest::PairingAtInitialisation() {
    struct Probe : CryptoUniversalSignVerify {
        QStringList asked;
        QString answer;
        QString QueryOriginalSignedFile(const QString& f) override { return asked << "data:" + QFileInfo(f).fileName(), answer; }
        QString QueryDetachedSignFile(const QString& f) override { return asked << "sig:" + QFileInfo(f).fileName(), answer; }
        bool Init(const QString& path) { return Initialize(QVariant(path), QVariant(QString()), nullptr); }
    };
    const QString pairData = Copy("pair.doc", "pair.doc"), pairSig = Copy("pair.doc.sig", "pair.doc.sig");
    const QString lone = Copy("pair.doc.sig", "lone.p7s"), plain = Copy("pair.doc", "plain.doc");
    const QString zip = Copy("bundle.zip", "bundle.zip");
    {
        Probe p;
        QVERIFY(p.Init(pairSig));
        QCOMPARE(p.PairedDataFile(), pairData);
        Probe q;
        QVERIFY(q.Init(pairData));
        QCOMPARE(q.PairedSignFile(), pairSig);
        Probe z;
        QVERIFY(z.Init(zip));
        QCOMPARE(z.PairedSignFile(), QString());
        QCOMPARE(p.asked + q.asked + z.asked, QStringList());
    }
    {
        Probe p;
        QVERIFY(!p.Init(lone));   // cancelled
        QVERIFY(!p.Init(plain));
        QCOMPARE(p.asked, QStringList({"data:lone.p7s", "sig:plain.doc"}));
        Probe q;
        q.answer = pairData;
        QVERIFY(q.Init(lone));
        QCOMPARE(q.PairedDataFile(), pairData);
        const TaskResult result = q.ExecSubTask();
        QVERIFY2(result.success, qPrintable(result.errorDescription));
        QCOMPARE(result.inputFile, lone);
        QCOMPARE(result.outputFile, QString());
        QCOMPARE(Flatten(q.GetResultTree()).size(), 1);
        QVERIFY(!Probe().Init(Dir() + "missing.doc"));
    }
}

void VerifyTasksTest::ExtractionWritesTheDataNextToItsInput_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<bool>("replace");
    QTest::newRow("GUI thread, replace") << true << true;
    QTest::newRow("worker, keep") << false << false;
}

// An attached signature, one without the signature extension, an archive (with a member that
// already exists beside it) and an encrypted attached signature: the data lands next to each
// input, and each input is verified afterwards.
void VerifyTasksTest::ExtractionWritesTheDataNextToItsInput() {
    QFETCH(bool, singleThread);
    QFETCH(bool, replace);
    ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, singleThread, ostrel::settings::ProgramScope);
    const QStringList inputs = {Copy("valid.doc.sig", "a/valid.doc.sig"), Copy("valid.doc.sig", "a/noext.p7m"),
                                Copy("bundle.zip", "z/bundle.zip"), Copy("secret.doc.sig.enc", "e/secret.doc.sig.enc")};
    const QString existing = Dir() + "z/plain.txt";
    QVERIFY(QFile(existing).open(QIODevice::WriteOnly));

    CryptoListTask<CryptoUniversalDataExtractor> task;
    const char* answer = replace ? "Да" : "Нет";
    Driver driver({QString::fromUtf8(answer)});
    int succeeded = -1;
    QVERIFY(Run(task, inputs, driver, &succeeded));
    QCOMPARE(succeeded, 4);
    QCOMPARE(driver.questions.size(), 1);
    QVERIFY2(driver.questions[0].contains(existing), qPrintable(driver.questions[0]));

    const QByteArray valid = ostreltest::ReadBytes(FixtureFile("valid.doc"));
    QCOMPARE(ostreltest::ReadBytes(Dir() + "a/valid.doc"), valid);
    QCOMPARE(ostreltest::ReadBytes(Dir() + "a/noext.p7m.data"), valid);
    QCOMPARE(ostreltest::ReadBytes(Dir() + "z/valid.doc"), valid);
    QCOMPARE(ostreltest::ReadBytes(Dir() + "z/m2.txt"), ostreltest::ReadBytes(FixtureFile("m2.txt")));
    QCOMPARE(ostreltest::ReadBytes(Dir() + "z/m2.txt.sig"), ostreltest::ReadBytes(FixtureFile("m2.txt.sig")));
    QCOMPARE(ostreltest::ReadBytes(existing), replace ? ostreltest::ReadBytes(FixtureFile("plain.txt")) : QByteArray());
    QCOMPARE(ostreltest::ReadBytes(Dir() + "e/secret.doc"), ostreltest::ReadBytes(FixtureFile("secret.doc")));
    QCOMPARE(Entries(Dir() + "e"), QStringList({"secret.doc", "secret.doc.sig.enc"}));
    // No replaced file is left beside the files extracted.
    QCOMPARE(Entries(Dir() + "z"), QStringList({"bundle.zip", "m2.txt", "m2.txt.sig", "plain.txt", "valid.doc"}));
    for (const char* input : {"a/valid.doc.sig", "a/noext.p7m", "z/bundle.zip", "e/secret.doc.sig.enc"})
        QVERIFY2(QFileInfo(Dir() + input).size() > 0, input);

    QStringList expectedOut = {Dir() + "a/valid.doc", Dir() + "a/noext.p7m.data", Dir() + "z/valid.doc",
                               Dir() + "z/m2.txt", Dir() + "z/m2.txt.sig"};
    if (replace) expectedOut << existing;
    expectedOut << Dir() + "e/secret.doc";
    QStringList out = task.GetOutFiles();
    out.sort();
    expectedOut.sort();
    QCOMPARE(out, expectedOut);

    // The inputs were verified after the extraction.
    const QString expected = Describe({
        {SignFile, Succeeded, "", "valid.doc.sig", 1, 0},
        {SignFile, Succeeded, "", "noext.p7m", 1, 0},
        {ZipFile, Succeeded, "bundle.zip", "", 0, 0},
        {SignFile, Succeeded, "", "valid.doc.sig", 1, 1},
        {SignFile, Succeeded, "m2.txt", "m2.txt.sig", 1, 1},
        {EncryptedFile, Succeeded, "secret.doc.sig.enc", "", 0, 0},
        {SignFile, Succeeded, "", "secret.doc.sig", 1, 1},
    });
    QCOMPARE(Describe(Flatten(task.GetResultTree())), expected);
}

// Detached signatures and plain files are refused at initialisation; an archive whose member
// cannot be detached moves nothing; an archive that is none fails; no input is ever touched.
void VerifyTasksTest::ExtractionRefusesAndKeepsInputs() {
    const QStringList refused = {Copy("pair.doc.sig", "pair.doc.sig"), Copy("pair.doc", "pair.doc"),
                                 Dir() + "missing.sig"};
    for (const QString& path : refused) {
        CryptoUniversalDataExtractor task;
        QVERIFY2(!task.Initialize(QVariant(path), QVariant(QString()), nullptr), qPrintable(path));
    }

    // A member that claims to be a signature but does not detach: nothing is written.
    QVERIFY(QDir().mkpath(Dir() + "bad"));
    const QString bad = Dir() + "bad/bad.zip";
    QCOMPARE(ZipFixtures(bad,
                         "z.write(\"m2.txt\"); "
                         "z.writestr(\"cut.doc.sig\", open(\"valid.doc.sig\", \"rb\").read()[:600])"),
             0);
    const QString notZip = Copy("pair.doc", "bad/fake.zip");
    for (const QString& input : {bad, notZip}) {
        CryptoUniversalDataExtractor task;
        QVERIFY(task.Initialize(QVariant(input), QVariant(QString()), nullptr));
        const TaskResult result = task.ExecSubTask();
        QVERIFY2(!result.success, qPrintable(input));
        QCOMPARE(result.inputFile, input);
        QVERIFY(!result.errorDescription.isEmpty());
    }
    QCOMPARE(Entries(Dir() + "bad"), QStringList({"bad.zip", "fake.zip"}));
}

// A pipe, a folder, a device or a kernel pseudo file given to decryption, extraction or
// verification stays in the run and its step fails with a row naming it, as signing and
// encryption do; nothing is written, no signature file is asked for and nothing waits for the
// pipe's writer.
void VerifyTasksTest::InputsThatAreNoFilesFailTheirStepNamingThem() {
    const QString fifo = Dir() + "pipe.enc";
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString folder = Dir() + "folder.sig";
    QVERIFY(QDir().mkpath(folder));
    for (const QString& input : {fifo, folder, QStringLiteral("/dev/null"), QStringLiteral("/proc/self/status")}) {
        CryptoDecrypter decrypter;
        CryptoUniversalDataExtractor extractor;
        CryptoUniversalSignVerify verifier;
        for (ostrel::tasks::CryptoTaskBase* task : {static_cast<ostrel::tasks::CryptoTaskBase*>(&decrypter),
                                                    static_cast<ostrel::tasks::CryptoTaskBase*>(&extractor),
                                                    static_cast<ostrel::tasks::CryptoTaskBase*>(&verifier)}) {
            QVERIFY2(task->Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
            const TaskResult result = task->ExecSubTask();
            QVERIFY2(!result.success, qPrintable(input));
            QCOMPARE(result.inputFile, input);
            QCOMPARE(result.errorDescription, QString::fromUtf8("Файл \"%1\" не удалось прочитать").arg(input));
        }
    }
    QCOMPARE(QDir(Dir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"folder.sig", "pipe.enc"}));
}

// Without a temporary folder every step that needs one fails with a text, and nothing is
// written anywhere else (the current folder in particular).
void VerifyTasksTest::NoTemporaryFolderFailsCleanly() {
    const QString zip = Copy("bundle.zip", "in/bundle.zip");
    const QString enc = Copy("secret.doc.sig.enc", "in/secret.doc.sig.enc");
    const QString sig = Copy("valid.doc.sig", "in/valid.doc.sig");
    QVERIFY(QDir().mkpath(Dir() + "cwd") && QDir().mkpath(Dir() + "blocked"));
    QVERIFY(QFile(Dir() + "blocked/Dalvoren").open(QIODevice::WriteOnly));   // no folder can be made there

    CryptoUniversalSignVerify verifiers[2];
    CryptoUniversalDataExtractor extractors[3];
    QVERIFY(verifiers[0].Initialize(QVariant(zip), QVariant(QString()), nullptr));
    QVERIFY(verifiers[1].Initialize(QVariant(enc), QVariant(QString()), nullptr));
    const QStringList extracted = {zip, enc, sig};
    for (int i = 0; i < 3; ++i) QVERIFY(extractors[i].Initialize(QVariant(extracted[i]), QVariant(QString()), nullptr));

    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Dir() + "cwd"));
    qputenv("XDG_DATA_HOME", (Dir() + "blocked").toLocal8Bit());
    QList<TaskResult> results;
    for (auto& v : verifiers) results << v.ExecSubTask();
    for (auto& e : extractors) results << e.ExecSubTask();
    qputenv("XDG_DATA_HOME", home);
    QDir::setCurrent(cwd);

    for (const TaskResult& result : results) {
        QVERIFY2(!result.success, qPrintable(result.inputFile));
        QVERIFY2(result.errorDescription.contains(QString::fromUtf8("временную папку")), qPrintable(result.errorDescription));
    }
    QCOMPARE(Entries(Dir() + "cwd"), QStringList());
    QCOMPARE(Entries(Dir() + "in"), QStringList({"bundle.zip", "secret.doc.sig.enc", "valid.doc.sig"}));
    QCOMPARE(Describe(Flatten(verifiers[0].GetResultTree())), Describe({{ZipFile, Failed, "bundle.zip", "", 0, 0}}));
    QCOMPARE(Describe(Flatten(verifiers[1].GetResultTree())),
             Describe({{EncryptedFile, Failed, "secret.doc.sig.enc", "", 0, 0}}));
}

void VerifyTasksTest::EntriesOfOneFileNameRefuseTheCheckAndTheExtraction_data() {
    QTest::addColumn<QString>("writes");  // the statements that fill the archive (ZipFixtures)
    QTest::addColumn<QString>("named");   // the two entries, as the refusal names them
    const std::string evil = "z.write(\"changed.doc\", \"evil/pair.doc\")";
    const std::string good = "z.write(\"pair.doc\", \"good/pair.doc\")";
    const std::string bit = FolderBitEntry("pair.doc", "changed.doc");
    const std::string sig = "z.write(\"pair.doc.sig\")";
    QTest::newRow("two folders") << QString::fromStdString(evil + "; " + good + "; " + sig)
                                 << QStringLiteral("\"evil/pair.doc\" и \"good/pair.doc\"");
    QTest::newRow("the folder attribute, first")
        << QString::fromStdString(bit + "; " + good + "; " + sig) << QStringLiteral("\"pair.doc\" и \"good/pair.doc\"");
    QTest::newRow("the folder attribute, last")
        << QString::fromStdString(sig + "; " + good + "; " + bit) << QStringLiteral("\"good/pair.doc\" и \"pair.doc\"");
}

// An archive whose entries come to one name when unpacked flat (evil/pair.doc with other data and
// good/pair.doc; or pair.doc with other data and the folder attribute, which makes no folder of
// it, and good/pair.doc), beside a valid detached signature of the good one: neither the check nor
// the extraction takes one of them for "pair.doc", plain or encrypted; both fail naming the two
// entries, and nothing is written beside the inputs.
void VerifyTasksTest::EntriesOfOneFileNameRefuseTheCheckAndTheExtraction() {
    QFETCH(QString, writes);
    QFETCH(QString, named);
    ExpectRefusedPlainAndEnveloped(Dir() + "in/pair.zip", Dir() + "in/twice.zip.enc", writes,
                                   QString::fromUtf8("Элементы архива %1 распаковались бы в один и тот же файл").arg(named));
}

void VerifyTasksTest::FormsThatUnzipWritesOtherwiseRefuseTheCheckAndTheExtraction_data() {
    QTest::addColumn<QString>("writes");  // the statements that fill the archive (ZipFixtures)
    QTest::addColumn<QString>("refusal");
    const std::string pair = "z.write(\"pair.doc\"); z.write(\"pair.doc.sig\"); ";
    const QString version = QStringLiteral(
        "Имя элемента архива \"%1\" оканчивается на \";\" и номер версии, который другие программы распаковки "
        "отбрасывают из имени файла: попросите создать архив без него");
    // An ASi Unix field of the mode `mode` (its checksum, which unzip does not check, left 0) on
    // pair.doc made by `host` with attributes whose high 16 bits are 0, then the entry that the
    // link's text names.
    const auto asi = [](int host, const char* mode, const char* linkName) {
        return "import struct; link = b\"" + std::string(linkName) + "\"; zi = zipfile.ZipInfo(\"pair.doc\"); "
               "zi.create_system = " + std::to_string(host) + "; zi.external_attr = 0x20; "
               "body = struct.pack(\"<HIHH\", " + mode + ", len(link), 0, 0) + link; "
               "zi.extra = struct.pack(\"<HHI\", 0x756e, 4 + len(body), 0) + body; "
               "z.writestr(zi, b\"inner.doc\"); z.write(\"pair.doc.sig\"); z.write(\"changed.doc\", \"inner.doc\")";
    };
    const QString link = QStringLiteral("Элемент архива \"pair.doc\" не является ни файлом, ни папкой (это ссылка или "
                                        "метка тома)");
    QTest::newRow("a version after the data") << QString::fromStdString(pair + "z.write(\"changed.doc\", \"pair.doc;1\")")
                                              << version.arg(QStringLiteral("pair.doc;1"));
    QTest::newRow("a version after the signature")
        << QString::fromStdString(pair + "z.write(\"changed.doc.sig\", \"pair.doc.sig;2\")")
        << version.arg(QStringLiteral("pair.doc.sig;2"));
    QTest::newRow("a version in a folder")
        << QString::fromStdString("z.write(\"pair.doc\", \"sub/pair.doc\"); z.write(\"pair.doc.sig\", \"sub/pair.doc.sig\"); "
                                  "z.write(\"changed.doc\", \"sub/pair.doc;0042\")")
        << version.arg(QStringLiteral("sub/pair.doc;0042"));
    QTest::newRow("a version alone, in UTF-8")
        << QString::fromStdString("z.write(\"pair.doc\", \"Отчёт.doc\"); z.write(\"pair.doc.sig\", \"Отчёт.doc.sig\"); "
                                  "z.write(\"changed.doc\", \"Отчёт.doc;\")")
        << version.arg(QStringLiteral("Отчёт.doc;"));
    QTest::newRow("a link by its ASi field, Unix") << QString::fromStdString(asi(3, "0o120777", "")) << link;
    QTest::newRow("a link by its ASi field, BeOS") << QString::fromStdString(asi(16, "0o120777", "")) << link;
    QTest::newRow("a link naming itself in its ASi field")
        << QString::fromStdString(asi(3, "0o120777", "inner.doc")) << link;
    QTest::newRow("a field of an unknown kind")
        << QString::fromStdString("import struct; zi = zipfile.ZipInfo(\"pair.doc\"); "
                                  "zi.extra = struct.pack(\"<HH4s\", 0x4b46, 4, b\"abcd\"); "
                                  "z.writestr(zi, open(\"pair.doc\", \"rb\").read()); z.write(\"pair.doc.sig\")")
        << QStringLiteral("Элемент архива \"pair.doc\" содержит дополнительное поле вида 0x4b46, которое эта программа "
                          "не читает: попросите создать архив другой программой");
    // An entry of MS-DOS 2.5 with a Unix mode, its name's bytes written as they are (python3's
    // zipfile takes every name it writes for text).
    const auto unixFat = [](const std::string& bytes) {
        return "Raw = type(\"Raw\", (zipfile.ZipInfo,), {\"_encodeFilenameFlags\": lambda self: (b\"" + bytes +
               "\", 0)}); zi = Raw(\"third\"); zi.create_system = 0; zi.create_version = 25; "
               "zi.external_attr = 0o100644 << 16 | 0x20; z.writestr(zi, open(\"changed.doc\", \"rb\").read())";
    };
    const QString oneName = QStringLiteral(
        "Элементы архива \"%1\" и \"%2\" другие программы распаковки или другие системы могут записать под одним "
        "именем: попросите создать архив без одного из них");
    QTest::newRow("a name of MS-DOS 2.5 with a Unix mode, 0xFF after the data's name")
        << QString::fromStdString(pair + unixFat("pair.doc\\xff"))
        << oneName.arg(QStringLiteral("pair.doc"), QStringLiteral("pair.doc\\u00A0"));
    QTest::newRow("a name of MS-DOS 2.5 with a Unix mode, the UTF-8 bytes of the pair's name")
        << QString::fromStdString("z.write(\"pair.doc\", \"Отчёт.doc\"); z.write(\"pair.doc.sig\", \"Отчёт.doc.sig\"); " +
                                  unixFat("\\xd0\\x9e\\xd1\\x82\\xd1\\x87\\xd1\\x91\\xd1\\x82.doc"))
        << oneName.arg(QStringLiteral("Отчёт.doc"), QStringLiteral("╨Ю╤В╤З╤С╤В.doc"));
}

// Archives of a signed pair.doc and its valid detached signature, with an entry that unzip writes
// otherwise than its name or type says: a name that ends with a VMS version (unzip drops it and
// writes the other bytes into pair.doc or pair.doc.sig), a link made by the ASi Unix field of a
// Unix-like host (pair.doc a link to an unsigned file), a field of a kind the reader does not
// know, a name of MS-DOS 2.5 with a Unix mode whose bytes unzip keeps (pair.doc\xff is pair.doc
// there, and UTF-8 bytes without bit 11 the pair's name). Neither the check nor the extraction
// reads them, plain or encrypted: both fail with the reason, and nothing is written beside the
// inputs.
void VerifyTasksTest::FormsThatUnzipWritesOtherwiseRefuseTheCheckAndTheExtraction() {
    QFETCH(QString, writes);
    QFETCH(QString, refusal);
    ExpectRefusedPlainAndEnveloped(Dir() + "in/forms.zip", Dir() + "in/forms.zip.enc", writes, refusal);
}

void VerifyTasksTest::ExpectRefusedPlainAndEnveloped(const QString& zip, const QString& enc, const QString& writes,
                                                     const QString& refusal) {
    QVERIFY(QDir().mkpath(Dir() + "in"));
    QCOMPARE(ZipFixtures(zip, writes.toStdString()), 0);
    QVERIFY(PeerEncrypt(zip, enc));
    const QStringList before = Entries(Dir() + "in");
    for (const QString& input : {zip, enc}) {
        CryptoUniversalSignVerify verifier;
        CryptoUniversalDataExtractor extractor;
        for (ostrel::tasks::CryptoTaskBase* task : {static_cast<ostrel::tasks::CryptoTaskBase*>(&verifier),
                                                    static_cast<ostrel::tasks::CryptoTaskBase*>(&extractor)}) {
            QVERIFY2(task->Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
            const TaskResult result = task->ExecSubTask();
            QVERIFY2(!result.success, qPrintable(input));
            QCOMPARE(result.inputFile, input);
            // The reader's reason is the program's own, not the system's.
            QCOMPARE(result.errorDescription, refusal);
            QCOMPARE(result.lastOsError, QString());
        }
        QCOMPARE(extractor.GetOutFiles(), QStringList());
        const QString encName = QFileInfo(enc).fileName(), zipName = QFileInfo(enc).completeBaseName();
        const QString expected =
            Describe(input == enc ? QList<NodeView>{{EncryptedFile, Succeeded, encName, "", 0, 0},
                                                    {ZipFile, Failed, zipName, "", 0, 1}}
                                  : QList<NodeView>{{ZipFile, Failed, QFileInfo(zip).fileName(), "", 0, 0}});
        QCOMPARE(Describe(Flatten(verifier.GetResultTree())), expected);
    }
    QCOMPARE(Entries(Dir() + "in"), before);
}

// Entries with the folder attribute and a file's name are files, as unzip and python3's zipfile
// take them: the extraction writes each beside the archive, plain or encrypted.
void VerifyTasksTest::AnEntryWithTheFolderAttributeIsExtractedAsAFile() {
    QVERIFY(QDir().mkpath(Dir() + "in"));
    const QString zip = Dir() + "in/folders.zip", enc = Dir() + "in/sealed.zip.enc";
    QCOMPARE(ZipFixtures(zip, FolderBitEntry("report.txt", "plain.txt") + "; z.write(\"m2.txt\", \"other.txt\")"), 0);
    QVERIFY(PeerEncrypt(zip, enc));
    for (const QString& input : {zip, enc}) {
        CryptoUniversalDataExtractor extractor;
        QVERIFY2(extractor.Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
        const TaskResult result = extractor.ExecSubTask();
        QVERIFY2(result.success, qPrintable(result.errorDescription + " " + result.lastOsError));
        QCOMPARE(extractor.GetOutFiles(), QStringList({Dir() + "in/report.txt", Dir() + "in/other.txt"}));
        QCOMPARE(ostreltest::ReadBytes(Dir() + "in/report.txt"), ostreltest::ReadBytes(FixtureFile("plain.txt")));
        QCOMPARE(ostreltest::ReadBytes(Dir() + "in/other.txt"), ostreltest::ReadBytes(FixtureFile("m2.txt")));
        for (const QString& out : extractor.GetOutFiles()) QVERIFY(QFile::remove(out));
    }
}

// A refused archive is named as the user knows it: the input, also when the archive was decrypted
// from it (never the private decrypted copy, nor an archive beside the input that was never
// written), in the row and in the log. An entry whose data would run past the archive's end is
// damaged, not a ZIP bomb. The reader's refusals are the step's own reason (no system's reason
// beside them), with the entry's name shown as the window shows names: a name with a zero byte
// whole, the byte escaped as \x00, a backslash as \\.
void VerifyTasksTest::ArchiveRefusalsNameTheUsersFile() {
    QVERIFY(QDir().mkpath(Dir() + "in"));
    const QString notes = Copy("pair.doc", "in/notes.zip"), cut = Dir() + "in/cut.zip";
    // m2.txt stored, both headers declaring far more data than the whole archive holds.
    QCOMPARE(kestrumtest::Shell("cd " + kestrumtest::Quote(Fixture::Get().Dir()) +
                                " && python3 -c 'import io, struct, sys, zipfile; b = io.BytesIO(); "
                                "z = zipfile.ZipFile(b, \"w\"); z.write(\"m2.txt\", compress_type=zipfile.ZIP_STORED); "
                                "z.close(); d = bytearray(b.getvalue()); c = d.find(b\"PK\\x01\\x02\"); "
                                "struct.pack_into(\"<II\", d, 18, 10 ** 6, 10 ** 6); "
                                "struct.pack_into(\"<II\", d, c + 20, 10 ** 6, 10 ** 6); "
                                "open(sys.argv[1], \"wb\").write(d)' " +
                                kestrumtest::Quote(cut.toStdString())),
             0);
    const QString nul = Dir() + "in/nul.zip", folder = Dir() + "in/folder.zip";
    QCOMPARE(ZipFixtures(nul, "z.write(\"m2.txt\", \"goodQevil.txt\"); z.close(); "
                              "d = open(sys.argv[1], \"rb\").read().replace(b\"goodQevil\", b\"good\\x00evil\"); "
                              "open(sys.argv[1], \"wb\").write(d)"),
             0);
    // A name of MS-DOS that ends with a backslash: unzip takes it for a folder.
    QCOMPARE(ZipFixtures(folder, "i = zipfile.ZipInfo(\"doc.txt\\\\\"); i.create_system = 0; "
                                 "z.writestr(i, open(\"m2.txt\", \"rb\").read())"),
             0);
    QVERIFY(PeerEncrypt(notes, notes + ".enc") && PeerEncrypt(cut, cut + ".enc"));
    QVERIFY(PeerEncrypt(nul, nul + ".enc") && PeerEncrypt(folder, folder + ".enc"));
    const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
    const QStringList before = Entries(Dir() + "in");
    const QStringList inputs = {notes, notes + ".enc", cut, cut + ".enc", nul, nul + ".enc", folder, folder + ".enc"};
    for (const QString& input : inputs) {
        const char* reason = input.startsWith(notes) ? "Файл \"%1\" не является ZIP-архивом или повреждён"
                             : input.startsWith(cut) ? "Элемент архива \"m2.txt\" повреждён"
                             : input.startsWith(nul) ? "Элемент архива \"good\\x00evil.txt\" имеет недопустимое имя"
                                                     : "Элемент архива \"doc.txt\\\\\" разделяет папки обратной "
                                                       "косой чертой, которую другие программы распаковки "
                                                       "оставляют в имени файла: попросите создать архив с "
                                                       "\"/\" между папками";
        const QString expected =
            input.startsWith(notes) ? QString::fromUtf8(reason).arg(input) : QString::fromUtf8(reason);
        CryptoUniversalSignVerify verifier;
        CryptoUniversalDataExtractor extractor;
        for (ostrel::tasks::CryptoTaskBase* task : {static_cast<ostrel::tasks::CryptoTaskBase*>(&verifier),
                                                    static_cast<ostrel::tasks::CryptoTaskBase*>(&extractor)}) {
            QVERIFY2(task->Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
            const TaskResult result = task->ExecSubTask();
            QVERIFY2(!result.success, qPrintable(input));
            QCOMPARE(result.inputFile, input);
            QCOMPARE(result.errorDescription, expected);
            QCOMPARE(result.lastOsError, QString());
            QVERIFY2(!result.errorDescription.contains(work), qPrintable(result.errorDescription));
        }
    }
    QCOMPARE(Entries(Dir() + "in"), before);
    // The log's records of the refusals name the inputs.
    QString log;
    for (const QFileInfo& file : QDir(work + "/log").entryInfoList(QDir::Files))
        log += QString::fromUtf8(ostreltest::ReadBytes(file.absoluteFilePath()));
    for (const QString& input : inputs) QVERIFY2(log.contains("Unpacking \"" + input + "\" failed"), qPrintable(input));
    QVERIFY2(!log.contains("Unpacking \"" + work), "the work folder");
}

// An archive of a changed pair.doc, the valid detached signature of the real one, and inner.bin,
// a stored archive of the real pair and its signature; the outer end record says one byte of
// comment, and none follows. unzip and python3's zipfile take the outer end record and give the
// changed pair.doc; the inner archive's end record is the last one that lies whole in the file,
// and read as the archive, it would give a valid signature. The check refuses the archive, plain
// or encrypted, and the inner archive alone is checked valid.
void VerifyTasksTest::AnArchiveWhoseEndRecordOverrunsTheFileIsNoSignedArchive() {
    QVERIFY(QDir().mkpath(Dir() + "in"));
    const QString inner = Dir() + "in/inner.zip", outer = Dir() + "in/outer.zip";
    QCOMPARE(ZipFixtures(inner, "z.write(\"pair.doc\"); z.write(\"pair.doc.sig\")"), 0);
    QCOMPARE(ZipFixtures(outer, "z.write(\"changed.doc\", \"pair.doc\"); z.write(\"pair.doc.sig\"); z.write(\"" +
                                    inner.toStdString() +
                                    "\", \"inner.bin\"); z.close(); d = bytearray(open(sys.argv[1], \"rb\").read()); "
                                    "d[-2:] = b\"\\x01\\x00\"; open(sys.argv[1], \"wb\").write(d)"),
             0);
    std::string python;
    kestrumtest::Shell(
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "sys.stdout.write(str(z.namelist()) + str(z.read(\"pair.doc\") == open(sys.argv[2], \"rb\").read()))' " +
            kestrumtest::Quote(outer.toStdString()) + " " +
            kestrumtest::Quote(FixtureFile("changed.doc").toStdString()),
        &python);
    QCOMPARE(QString::fromStdString(python), QStringLiteral("['pair.doc', 'pair.doc.sig', 'inner.bin']True"));
    QVERIFY(PeerEncrypt(outer, outer + ".enc"));
    for (const QString& input : {outer, outer + ".enc", inner}) {
        CryptoUniversalSignVerify verifier;
        QVERIFY2(verifier.Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
        const TaskResult result = verifier.ExecSubTask();
        if (input == inner) {
            QVERIFY2(result.success, qPrintable(result.errorDescription));
            QCOMPARE(Describe(Flatten(verifier.GetResultTree())),
                     Describe({{ZipFile, Succeeded, "inner.zip", "", 0, 0},
                               {SignFile, Succeeded, "pair.doc", "pair.doc.sig", 1, 1}}));
            continue;
        }
        QVERIFY2(!result.success, qPrintable(input + ": checked as the inner archive, which the peers do not read"));
        QCOMPARE(result.errorDescription,
                 QString::fromUtf8("Файл \"%1\" не является ZIP-архивом или повреждён").arg(input));
        const QString expected = Describe(input == outer
                                              ? QList<NodeView>{{ZipFile, Failed, "outer.zip", "", 0, 0}}
                                              : QList<NodeView>{{EncryptedFile, Succeeded, "outer.zip.enc", "", 0, 0},
                                                                {ZipFile, Failed, "outer.zip", "", 0, 1}});
        QCOMPARE(Describe(Flatten(verifier.GetResultTree())), expected);
    }
}

void VerifyTasksTest::AFileBesideItsAttachedSignatureIsNeverReplaced_data() {
    QTest::addColumn<QString>("file");         // the fixture written as the archive's "valid.doc"
    QTest::addColumn<QString>("signature");    // the fixture written as its "valid.doc.sig"
    QTest::addColumn<bool>("folderBit");       // "valid.doc" carries the folder attribute
    QTest::addColumn<bool>("signatureFirst");  // the signature's entry comes before the file's
    QTest::newRow("the signed data, after") << "valid.doc"
                                            << "valid.doc.sig" << false << false;
    QTest::newRow("the signed data, before") << "valid.doc"
                                             << "valid.doc.sig" << false << true;
    QTest::newRow("other data, after") << "plain.txt"
                                       << "valid.doc.sig" << false << false;
    QTest::newRow("other data, before") << "plain.txt"
                                        << "valid.doc.sig" << false << true;
    QTest::newRow("empty signed data, after") << "valid.doc"
                                              << "empty.doc.sig" << false << false;
    QTest::newRow("the signed data, the folder attribute") << "valid.doc"
                                                           << "valid.doc.sig" << true << false;
    QTest::newRow("other data, the folder attribute, after") << "plain.txt"
                                                             << "valid.doc.sig" << true << false;
    QTest::newRow("other data, the folder attribute, before") << "plain.txt"
                                                              << "valid.doc.sig" << true << true;
}

// An archive (made by python3's zipfile, then encrypted by openssl) holding "valid.doc" beside
// an attached signature "valid.doc.sig": both give "valid.doc". When the file is the signed data,
// it is extracted once; when it is not (other data, or a signature of empty data), neither may take
// the other's place, and the extraction is refused naming both, with nothing written beside the
// archive. The folder attribute on the file changes nothing: its name makes it a file.
void VerifyTasksTest::AFileBesideItsAttachedSignatureIsNeverReplaced() {
    QFETCH(QString, file);
    QFETCH(QString, signature);
    QFETCH(bool, folderBit);
    QFETCH(bool, signatureFirst);
    QVERIFY(QDir().mkpath(Dir() + "in"));
    const QString zip = Dir() + "in/signed.zip", enc = Dir() + "in/sealed.zip.enc";
    const std::string fileEntry = folderBit ? FolderBitEntry("valid.doc", file.toStdString())
                                            : "z.write(\"" + file.toStdString() + "\", \"valid.doc\")";
    const std::string sigEntry = "z.write(\"" + signature.toStdString() + "\", \"valid.doc.sig\")";
    QCOMPARE(ZipFixtures(zip, signatureFirst ? sigEntry + "; " + fileEntry : fileEntry + "; " + sigEntry), 0);
    QVERIFY(PeerEncrypt(zip, enc));
    const bool same = file == "valid.doc" && signature == "valid.doc.sig";
    for (const QString& input : {zip, enc}) {
        const QStringList before = Entries(Dir() + "in");
        CryptoUniversalDataExtractor extractor;
        QVERIFY2(extractor.Initialize(QVariant(input), QVariant(QString()), nullptr), qPrintable(input));
        const TaskResult result = extractor.ExecSubTask();
        QCOMPARE(result.success, same);
        QCOMPARE(result.inputFile, input);
        if (same) {
            QCOMPARE(extractor.GetOutFiles(), QStringList{Dir() + "in/valid.doc"});
            QCOMPARE(ostreltest::ReadBytes(Dir() + "in/valid.doc"), ostreltest::ReadBytes(FixtureFile("valid.doc")));
            for (const QString& out : extractor.GetOutFiles()) QVERIFY(QFile::remove(out));
        } else {
            QCOMPARE(result.errorDescription,
                     QString::fromUtf8("Данные, подписанные в \"valid.doc.sig\", отличаются от файла архива "
                                       "\"valid.doc\": оба извлеклись бы в один и тот же файл"));
            QCOMPARE(extractor.GetOutFiles(), QStringList());
        }
        QCOMPARE(Entries(Dir() + "in"), before);
    }
}

// The archive of a file of a few hundred MiB of zeros (sparse), as archive-and-encrypt makes it,
// encrypted: extraction writes the file back beside it, whatever the archive's ratio.
void VerifyTasksTest::AHighlyCompressedArchiveOfOursComesBack() {
    const qint64 size = qint64(300) << 20;
    QVERIFY(QDir().mkpath(Dir() + "src") && QDir().mkpath(Dir() + "out"));
    const QString source = Dir() + "src/zeros.img", zip = Dir() + "src/zeros.img.zip";
    const QString enc = Dir() + "out/zeros.img.zip.enc";
    QFile sparse(source);
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
    sparse.close();
    {
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        QVERIFY(zipper.AddFile(source.toLocal8Bit().constData(), true));
        QVERIFY(zipper.Close());
    }
    QVERIFY(PeerEncrypt(zip, enc));
    CryptoUniversalDataExtractor extractor;
    QVERIFY(extractor.Initialize(QVariant(enc), QVariant(QString()), nullptr));
    const TaskResult result = extractor.ExecSubTask();
    QVERIFY2(result.success, qPrintable(result.errorDescription + " " + result.lastOsError));
    const QString back = Dir() + "out/zeros.img";
    QCOMPARE(extractor.GetOutFiles(), QStringList({back}));
    QCOMPARE(QFileInfo(back).size(), size);
    QCOMPARE(kestrumtest::Shell("cmp -s " + kestrumtest::Quote(back.toStdString()) + " " +
                                kestrumtest::Quote(source.toStdString())),
             0);
}

namespace {

// The third new file made beside its place becomes a link, as someone who may write there could
// make it while the file is written.
int g_commits = 0;
void SwapThirdForLink(const char* name) {
    if (++g_commits != 3) return;
    ::unlink(name);
    if (::symlink("/nonexistent/victim", name) != 0) QTest::qFail("no link", __FILE__, __LINE__);
}

}  // namespace

// Rows of the progress window of an extraction whose placing fails part-way, and of one whose
// place is taken by a folder: each names the file at fault and why, and says that nothing was
// extracted; a third input is extracted. With $OSTREL_SHOT_DIR set, the window is saved there.
void VerifyTasksTest::APlacingThatFailsNamesTheFileInItsRow() {
    QVERIFY(QDir().mkpath(Dir() + "src") && QDir().mkpath(Dir() + "swapped") && QDir().mkpath(Dir() + "folder"));
    QStringList zips;
    for (const char* place : {"swapped", "folder"}) {
        const QString zip = Dir() + place + "/archive.zip";
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        for (const char* name : {"report.txt", "summary.txt", "notes.txt"}) {
            const QString source = Dir() + "src/" + name;
            ostreltest::WriteBytes(source, QByteArray("text of ") + name);
            QVERIFY(zipper.AddFile(source.toLocal8Bit().constData(), true));
        }
        QVERIFY(zipper.Close());
        zips << zip;
    }
    QVERIFY(QDir().mkpath(Dir() + "folder/summary.txt"));
    zips << Copy("valid.doc.sig", "plain/valid.doc.sig");

    CryptoListTask<CryptoUniversalDataExtractor> task;
    Driver driver({});
    driver.shot = QStringLiteral("extraction_rows.png");
    driver.shotRow = 0;
    ostrel::utils::SetMovesCopyForTesting(true);
    CZURReplacingFile::SetCommitHook(SwapThirdForLink);
    g_commits = 0;
    int succeeded = -1;
    const bool ran = Run(task, zips, driver, &succeeded);
    CZURReplacingFile::SetCommitHook(nullptr);
    ostrel::utils::SetMovesCopyForTesting(false);
    QVERIFY(ran);
    QCOMPARE(succeeded, 1);
    QCOMPARE(driver.rows.size(), 3);
    const QString nothing = QString::fromUtf8(
        ". Ничего не извлечено: извлечённые файлы не сохранены, замещённые ими файлы остались прежними");
    const QString swapped = QString::fromUtf8(
        "Описание ошибки: Не удалось поместить извлечённый файл \"%1\" на его место: пока новый файл записывался, "
        "на его место был подложен другой файл").arg(Dir() + "swapped/notes.txt") + nothing;
    QVERIFY2(driver.rows[0].startsWith(QString::fromUtf8("Ошибка|")) && driver.rows[0].contains(swapped),
             qPrintable(driver.rows[0]));
    const QString folder = QString::fromUtf8("Описание ошибки: Папка \"%1\" находится на месте извлекаемого файла: "
                                             "ничего не извлечено").arg(Dir() + "folder/summary.txt");
    QVERIFY2(driver.rows[1].contains(folder), qPrintable(driver.rows[1]));
    QVERIFY2(driver.rows[2].startsWith(QString::fromUtf8("Успех|")), qPrintable(driver.rows[2]));
    // Nothing of the first two was placed; the link made in the place of a new file is the only
    // other name there.
    const QStringList swappedLeft =
        QDir(Dir() + "swapped").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(swappedLeft.size(), 2);
    QVERIFY(swappedLeft.contains("archive.zip"));
    QCOMPARE(Entries(Dir() + "folder"), QStringList({"archive.zip", "summary.txt"}));
}

QTEST_MAIN(VerifyTasksTest)
#include "verifytasks_qtest.moc"
