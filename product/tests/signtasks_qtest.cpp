// The signing, decryption and wipe tasks on the crypto library's test PKI, run as the launchers
// run them (a list task under the runner, in both runner modes), with their questions answered
// from the event loop. What they write is held against `openssl cms`.
#include "app/crypttaskcontroller.h"
#include "tasks/decrypttask.h"
#include "core/ostrelcertindent.h"
#include "core/kestrumloggersink.h"
#include "core/ostrelerrors.h"
#include "core/ostrelsettings.h"
#include "ui/progressdialog.h"
#include "tasks/signencrypttask.h"
#include "tasks/signtask.h"
#include "tasks/wipetask.h"
#include "support/qtfiles.h"
#include "support/progressrows.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"
#include <ostrel/localhttpserver.h>

#include <boost/make_shared.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace ostrel::tasks;
using kestrumtest::Pki;
using kestrumtest::Quote;

namespace {

QString Ru(const char* text) { return QString::fromUtf8(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Files of the work folder other than the log folder and the settings file: what a step left.
// Makes a file immutable (FS_IMMUTABLE_FL, where the process and the file system allow it) for
// its lifetime.
struct ImmutableFile {
    explicit ImmutableFile(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        made = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ImmutableFile() {
        flags &= ~FS_IMMUTABLE_FL;
        if (made) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        if (fd >= 0) ::close(fd);
    }
    int fd;
    int flags = 0;
    bool made = false;
};

QStringList WorkFolderLeftovers() {
    QDir work(QString::fromStdString(ostreltest::TestWorkFolder()));
    QStringList left;
    for (const QString& name : work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name != QLatin1String("log") && !name.endsWith(QLatin1String(".ini"))) left << name;
    return left;
}

QString ButtonText(QAbstractButton* button) {
    return button->text().remove(QLatin1Char('&'));
}

// Answers the modal message boxes in turn (one button text each, in order) and closes the
// progress dialog once its run has ended, keeping what it saw. Lives for one test.
class Driver : public QObject {
public:
    explicit Driver(QStringList answers = {}, QString shotPrefix = {})
        : answers(std::move(answers)), shotPrefix(std::move(shotPrefix)) {
        connect(&timer, &QTimer::timeout, this, [this] { Tick(); });
        timer.start(10);
    }

    QStringList answers;
    QStringList questions;  // the texts of the boxes, in order
    QStringList titles;     // their window titles
    QStringList rows;       // the progress dialog's rows: "<state>|<text>"
    QString countLine;      // its line of counts at the end of the run
    bool stopWaits = false;  // click Close while a step waits (the run goes on otherwise)
    int shotRow = -1;        // the row selected for the progress dialog's picture; -1: as the run left it
    int waitsStopped = 0;

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || handled.contains(modal)) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            handled << modal;
            questions << box->text();
            titles << box->windowTitle();
            if (!shotPrefix.isEmpty())
                ostreltest::SaveShot(box, shotPrefix + QString::number(questions.size()) + ".png");
            const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
            for (QAbstractButton* button : box->buttons()) {
                if (ButtonText(button) == answer) {
                    button->click();
                    return;
                }
            }
            QFAIL(qPrintable("no button " + answer + " in the box " + box->text()));
            box->reject();
            return;
        }
        if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
            auto* close = dialog->findChild<QPushButton*>(QStringLiteral("butClose_"));
            if (stopWaits && !dialog->RunEnded() && close->isEnabled()) {
                ++waitsStopped;
                close->click();
                return;
            }
            if (dialog->RunEnded()) {
                countLine = dialog->findChild<QLabel*>(QStringLiteral("lbProccessedCount_"))->text();
                auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
                if (shotRow >= 0 && shotRow < tree->topLevelItemCount())
                    tree->setCurrentItem(tree->topLevelItem(shotRow));
            }
            if (ostreltest::TakeEndedRun(dialog, &rows, shotPrefix.isEmpty() ? QString() : shotPrefix + "progress.png"))
                handled << modal;
        }
    }

    QTimer timer;
    QList<QPointer<QWidget>> handled;
    QString shotPrefix;
};

const char* const kYes = "Да";
const char* const kNo = "Нет";

}  // namespace

class SignTasksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void SignaturesVerifyWithThePeer_data();
    void SignaturesVerifyWithThePeer();
    void AddSignKeepsTheOldSigners();
    void ExistingOutputQuestions_data();
    void ExistingOutputQuestions();
    void QuestionsFromAWorkerAreAskedInTheGuiThread();
    void TimeStampFromTheLocalServer();
    void CloseStopsTheWaitForTheTimeStampServer_data();
    void CloseStopsTheWaitForTheTimeStampServer();
    void CloseInAnArchiveRunNamesEveryStepNotRun_data();
    void CloseInAnArchiveRunNamesEveryStepNotRun();
    void ProxyCredentialsReachTheProxyOnly_data();
    void ProxyCredentialsReachTheProxyOnly();
    void StepFailuresLeaveTheOutputAlone_data();
    void StepFailuresLeaveTheOutputAlone();

    void DecryptsWhatThePeerEncrypted_data();
    void DecryptsWhatThePeerEncrypted();
    void FailedDecryptionKeepsTheOldOutput();

    void WipesOnlyConfirmedRegularFiles_data();
    void WipesOnlyConfirmedRegularFiles();
    void WipeOfAFileGoneSinceTheQuestion();
    void WipeRefusesAFileWithOtherHardLinks();
    void AWipeRefusedBeforeWritingSaysTheFileIsUnchanged();

private:
    QString Dir() const { return data.path() + QLatin1Char('/'); }
    void SetMode(bool singleThread) {
        ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, singleThread, ostrel::settings::ProgramScope);
    }
    void SetSender(const std::string& name) {
        ostrel::settings::SetSenderCert(
            boost::make_shared<Kestrum::Certificate>(Kestrum::Certificate::CreateCertFromByteArray(pki().Der(name))));
    }
    // The algorithm table of the program settings file: GOST (type 75) and RSA (types 1, 24).
    void WriteAlgorithmTable(bool withGost);
    const Pki& pki() const { return Pki::Get(); }
    // `openssl cms -verify` of a signature (DER or Base64) against both test CAs; the number of
    // signer certificates it reports, -1 when it refuses. An attached signature's content goes
    // to *content.
    int PeerVerify(const QString& signature, bool base64, const QString& detachedData, QByteArray* content = nullptr);
    // Runs a list task of T over the files under the runner; the driver answers and closes.
    template <class T>
    QStringList Run(CryptoListTask<T>& task, const QStringList& files, Driver& driver, bool expectRun = true);

    QTemporaryDir data;
    QTranslator program, qt;
    QWidget window;
};

void SignTasksTest::initTestCase() {
    QVERIFY(!ostreltest::TestDataHome().empty());
    setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
    QVERIFY2(pki().Ready(), pki().Problem().c_str());
    QVERIFY(program.load(QStringLiteral(":/translations/ostrel_ru.qm")));
    QVERIFY(qt.load(QStringLiteral(":/translations/qt_ru.qm")));
    QApplication::installTranslator(&qt);
    QApplication::installTranslator(&program);
    QVERIFY(data.isValid());
    window.resize(640, 480);
    const std::string bundle = S(Dir()) + "ca-bundle.crt";
    QCOMPARE(kestrumtest::Shell("cat " + Quote(pki().CertPath("gost-ca")) + " " + Quote(pki().CertPath("rsa-ca")) +
                                " >" + Quote(bundle)),
             0);
}

void SignTasksTest::init() {
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope));
    WriteAlgorithmTable(true);
    // Worker runs unless a case says otherwise: a run in the GUI thread starts a second late.
    SetMode(false);
    SetSender("signer");
}

void SignTasksTest::cleanup() {
    QCOMPARE(WorkFolderLeftovers(), QStringList());
    QDir(data.path()).removeRecursively();
    QDir().mkpath(data.path());
    const std::string bundle = S(Dir()) + "ca-bundle.crt";
    kestrumtest::Shell("cat " + Quote(pki().CertPath("gost-ca")) + " " + Quote(pki().CertPath("rsa-ca")) + " >" +
                       Quote(bundle));
}

void SignTasksTest::WriteAlgorithmTable(bool withGost) {
    QSettings ini(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
    if (withGost) {
        ini.setValue(QStringLiteral("Gost2001/keyCspType"), 75);
        ini.setValue(QStringLiteral("Gost2001/keySignAlgId"), 32798);
    }
    for (int type : {1, 24}) {
        ini.setValue(QStringLiteral("Rsa%1/keyCspType").arg(type), type);
        ini.setValue(QStringLiteral("Rsa%1/keySignAlgId").arg(type), 32780);
    }
}

int SignTasksTest::PeerVerify(const QString& signature, bool base64, const QString& detachedData,
                              QByteArray* content) {
    std::string der = S(signature);
    if (base64) {
        der += ".der";
        if (!pki().Openssl("base64 -d -A -in " + Quote(S(signature)) + " -out " + Quote(der))) return -1;
    }
    const std::string out = S(Dir()) + "peer.out";
    const std::string signers = S(Dir()) + "peer.signers";
    std::string args = "cms -verify -binary -inform DER -in " + Quote(der) + " -CAfile " +
                       Quote(S(Dir()) + "ca-bundle.crt") + " -purpose any -out " + Quote(out) + " -signer " +
                       Quote(signers);
    if (!detachedData.isEmpty()) args += " -content " + Quote(S(detachedData));
    const bool ok = pki().Openssl(args);
    if (content != nullptr) *content = ostreltest::ReadBytes(QString::fromStdString(out));
    if (!ok) {
        qWarning("openssl: %s", kestrumtest::ReadText(pki().File("openssl.log")).c_str());
        return -1;
    }
    return QString::fromStdString(kestrumtest::ReadText(signers)).count(QStringLiteral("BEGIN CERTIFICATE"));
}

template <class T>
QStringList SignTasksTest::Run(CryptoListTask<T>& task, const QStringList& files, Driver& /*answering*/, bool expectRun) {
    ostrel::CryptTaskController controller(&window, &task);
    const bool initialized = controller.Initialize(files);
    if (initialized != expectRun) {
        QTest::qFail("unexpected result of Initialize", __FILE__, __LINE__);
        return {};
    }
    if (initialized) controller.Run(false);
    return task.GetOutFiles();
}

// ---- Signing ------------------------------------------------------------------------------------

void SignTasksTest::SignaturesVerifyWithThePeer_data() {
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("base64");
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<QString>("signer");
    QTest::newRow("attached, DER, GOST, GUI thread") << true << false << true << "signer";
    QTest::newRow("attached, Base64, GOST, worker") << true << true << false << "signer";
    QTest::newRow("detached, DER, RSA, worker") << false << false << false << "rsa-signer";
    QTest::newRow("detached, Base64, GOST, GUI thread") << false << true << true << "signer";
}

void SignTasksTest::SignaturesVerifyWithThePeer() {
    QFETCH(bool, attached);
    QFETCH(bool, base64);
    QFETCH(bool, singleThread);
    QFETCH(QString, signer);
    SetMode(singleThread);
    SetSender(S(signer));
    ostrel::settings::SetAttachSign(attached);
    ostrel::settings::SetBase64Encoding(base64);
    const QStringList inputs = {Dir() + "report.doc", Dir() + "empty.txt", Dir() + "missing.txt"};
    ostreltest::WriteBytes(inputs[0], QByteArray(100000, 'r') + "end");
    ostreltest::WriteBytes(inputs[1], QByteArray());

    CryptoListTask<CryptoSigner> task;
    Driver driver({}, singleThread && attached ? QStringLiteral("sign-") : QString());
    const QStringList outputs = Run(task, inputs, driver);

    // The missing file fails at its step; the others are signed beside themselves.
    QCOMPARE(outputs, QStringList({inputs[0] + ".sig", inputs[1] + ".sig"}));
    QCOMPARE(driver.rows.size(), 3);
    QVERIFY2(driver.rows[2].contains(Ru("Входной файл не существует")), qPrintable(driver.rows[2]));
    QVERIFY(!QFile::exists(inputs[2] + ".sig"));
    // The peer's check is on the non-empty file: the crypto library's signatures of an empty file
    // do not satisfy it yet (an attached one carries no content, a detached one does not verify).
    QByteArray content;
    QCOMPARE(PeerVerify(outputs[0], base64, attached ? QString() : inputs[0], &content), 1);
    if (attached) QCOMPARE(content, ostreltest::ReadBytes(inputs[0]));
    if (base64) QVERIFY(!ostreltest::ReadBytes(outputs[0]).contains('\n'));
    // A new output gets the permissions of a newly created file, not those of the work folder.
    QVERIFY(QFileInfo(outputs[0]).permissions() & QFileDevice::ReadGroup);
}

void SignTasksTest::AddSignKeepsTheOldSigners() {
    ostrel::settings::SetAttachSign(false);
    const QString input = Dir() + "contract.pdf";
    const QString output = input + ".sig";
    ostreltest::WriteBytes(input, "the contract");
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver;
        QCOMPARE(Run(task, {input}, driver), QStringList{output});
    }
    QVERIFY(::chmod(QFile::encodeName(output).constData(), 0640) == 0);

    // A second signer is added to the existing signature.
    SetSender("rsa-signer");
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver({Ru("Добавить подпись")}, QStringLiteral("addsign-"));
        QCOMPARE(Run(task, {input}, driver), QStringList{output});
        QCOMPARE(driver.titles, QStringList{Ru("Запрос действия с существующим файлом")});
        QCOMPARE(driver.questions,
                 QStringList{Ru("Файл с именем %1 уже существует, выберите необходимое действие с файлом").arg(output)});
    }
    QCOMPARE(PeerVerify(output, false, input), 2);
    QCOMPARE(QFileInfo(output).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                           QFileDevice::ReadGroup);

    // Adding a signer that the signature already carries is refused; the old file stays whole.
    const QByteArray before = ostreltest::ReadBytes(output);
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver({Ru("Добавить подпись")});
        QCOMPARE(Run(task, {input}, driver), QStringList());
        QCOMPARE(driver.rows.size(), 1);
        QVERIFY2(driver.rows[0].startsWith(Ru("Ошибка")), qPrintable(driver.rows[0]));
    }
    QCOMPARE(ostreltest::ReadBytes(output), before);

    // "Replace" writes a signature of the new signer alone.
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver({Ru("Перезаписать")});
        QCOMPARE(Run(task, {input}, driver), QStringList{output});
    }
    QCOMPARE(PeerVerify(output, false, input), 1);
}

void SignTasksTest::ExistingOutputQuestions_data() {
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("signs");
    QTest::newRow("attached, yes") << true << kYes << true;
    QTest::newRow("attached, no") << true << kNo << false;
    QTest::newRow("detached, cancel") << false << "Отмена" << false;
}

void SignTasksTest::ExistingOutputQuestions() {
    QFETCH(bool, attached);
    QFETCH(QString, answer);
    QFETCH(bool, signs);
    ostrel::settings::SetAttachSign(attached);
    const QString input = Dir() + "a.txt";
    ostreltest::WriteBytes(input, "data");
    ostreltest::WriteBytes(input + ".sig", "old");
    ostreltest::WriteBytes(Dir() + "b.txt", "more data");

    // b.txt has no output yet: no question for it.
    CryptoListTask<CryptoSigner> task;
    Driver driver({Ru(qPrintable(answer))}, attached && signs ? QStringLiteral("replace-") : QString());
    const QStringList outputs = Run(task, {input, Dir() + "b.txt"}, driver);
    QCOMPARE(driver.questions.size(), 1);
    if (attached) QCOMPARE(driver.questions[0], Ru("Файл %1 уже существует. Заменить?").arg(input + ".sig"));
    QCOMPARE(task.GetSubTaskCount(), signs ? 2 : 1);
    QCOMPARE(outputs.contains(input + ".sig"), signs);
    QCOMPARE(ostreltest::ReadBytes(input + ".sig") == "old", !signs);
    QVERIFY(outputs.contains(Dir() + "b.txt.sig"));
}

void SignTasksTest::QuestionsFromAWorkerAreAskedInTheGuiThread() {
    // A task that initialises a signer or a decrypter during its own step (on the runner's
    // worker) has the questions asked by the GUI thread through the service.
    ostrel::UiTaskService service(&window);
    const QString input = Dir() + "w.txt";
    ostreltest::WriteBytes(input, "data");
    ostreltest::WriteBytes(input + ".sig", "old");
    const QString encrypted = Dir() + "w.txt.enc";
    QVERIFY(pki().Openssl("cms -encrypt -binary -gost89 -in " + Quote(S(input)) + " -outform DER -out " +
                          Quote(S(encrypted)) + " " + Quote(pki().CertPath("recipient"))));

    struct Case {
        bool attached;
        QString answer;
        std::function<bool(QObject*)> initialize;
        bool expected;
    };
    const QList<Case> cases = {
        {true, Ru(kNo), [&](QObject* s) { return CryptoSigner().Initialize(input, QString(), s); }, false},
        {false, Ru("Добавить подпись"), [&](QObject* s) { return CryptoSigner().Initialize(input, QString(), s); },
         true},
        {true, Ru(kYes), [&](QObject* s) { return CryptoDecrypter().Initialize(encrypted, QString(), s); }, true},
    };
    for (const Case& c : cases) {
        ostrel::settings::SetAttachSign(c.attached);
        Driver driver({c.answer});
        QThread* asker = nullptr;
        bool result = !c.expected;
        QThread* worker = QThread::create([&] {
            asker = QThread::currentThread();
            result = c.initialize(&service);
        });
        worker->start();
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, ostreltest::kPatienceMs));
        delete worker;
        QVERIFY(asker != QThread::currentThread());
        QCOMPARE(driver.questions.size(), 1);
        QCOMPARE(result, c.expected);
    }
}

void SignTasksTest::TimeStampFromTheLocalServer() {
    testsupport::ChildProcess server;
    const std::string log = S(Dir()) + "tsa.log";
    QVERIFY(server.Start({"python3", pki().TsaServerScript(), "--conf", pki().OpensslConf(), "--requests",
                          S(Dir()) + "tsa.requests", "--lifetime", "600"},
                         log));
    QVERIFY(testsupport::WaitForText(log, "READY "));
    const std::string text = kestrumtest::ReadText(log);
    const QString port = QString::fromStdString(text.substr(text.find("READY ") + 6)).trimmed();

    ostrel::settings::SetIsInsertingTimeStamp(true);
    ostrel::settings::SetTSPServerUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    ostrel::settings::SetAttachSign(false);
    const QString input = Dir() + "stamped.txt";
    ostreltest::WriteBytes(input, "stamped data");
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver;
        QCOMPARE(Run(task, {input}, driver), QStringList{input + ".sig"});
    }
    QCOMPARE(PeerVerify(input + ".sig", false, input), 1);
    std::string printed;
    QVERIFY(pki().Openssl("cms -cmsout -print -noout -inform DER -in " + Quote(S(input) + ".sig"), &printed));
    QVERIFY(printed.find("id-smime-aa-timeStampToken") != std::string::npos);

    // A server that does not answer fails the signature; nothing is written.
    server.Stop();
    const QString second = Dir() + "unstamped.txt";
    ostreltest::WriteBytes(second, "data");
    {
        CryptoListTask<CryptoSigner> task;
        Driver driver;
        QCOMPARE(Run(task, {second}, driver), QStringList());
        QCOMPARE(driver.rows.size(), 1);
    }
    QVERIFY(!QFile::exists(second + ".sig"));
}

void SignTasksTest::CloseStopsTheWaitForTheTimeStampServer_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<bool>("attached");
    QTest::newRow("GUI thread, attached") << true << true;
    QTest::newRow("worker, detached") << false << false;
}

// A time-stamp server that takes the request and never answers: Close (usable while the step
// waits) stops the wait at once, the step fails saying so, nothing is written, and the run's
// other file is not signed: its row says so, and the count holds both files.
void SignTasksTest::CloseStopsTheWaitForTheTimeStampServer() {
    QFETCH(bool, singleThread);
    QFETCH(bool, attached);
    SetMode(singleThread);
    testsupport::LocalHttpServer silent([](const std::string&) { return testsupport::Silent(); });
    QVERIFY(silent.Ok());
    ostrel::settings::SetIsInsertingTimeStamp(true);
    ostrel::settings::SetTSPServerUrl(QString::fromStdWString(silent.Url("/tsa")));
    ostrel::settings::SetAttachSign(attached);
    const QStringList inputs = {Dir() + "first.txt", Dir() + "second.txt"};
    for (const QString& input : inputs) ostreltest::WriteBytes(input, "data");

    CryptoListTask<CryptoSigner> task;
    Driver driver({}, singleThread ? QStringLiteral("tsp-cancelled-") : QString());
    driver.stopWaits = true;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Run(task, inputs, driver), QStringList());
    // Long before the transport's own time-outs (two minutes) would end the wait.
    QVERIFY(clock.elapsed() < 60000);
    QCOMPARE(driver.waitsStopped, 1);
    QCOMPARE(silent.Connections(), size_t(1));
    QCOMPARE(driver.rows.size(), 2);
    const QString row = driver.rows[0];
    QVERIFY2(row.startsWith(Ru("Ошибка|")), qPrintable(row));
    QVERIFY2(row.contains(Ru("Описание ошибки: Получение штампа времени отменено пользователем\n")), qPrintable(row));
    QVERIFY2(!row.contains(Ru("Последняя ошибка")), qPrintable(row));
    QCOMPARE(driver.rows[1], Ru("Не выполнено|Статус завершения: Не выполнено\nВходной файл (группа файлов): ") +
                                 inputs[1] + Ru("\nВыходной файл (группа файлов): ") + inputs[1] +
                                 Ru(".sig\nОписание ошибки: Не выполнено: операция отменена пользователем\n"));
    QCOMPARE(driver.countLine, Ru("<b>Операция завершена.</b> Количество выполненных задач 0 из 2."));
    for (const QString& input : inputs) QVERIFY(!QFile::exists(input + ".sig"));
}

void SignTasksTest::CloseInAnArchiveRunNamesEveryStepNotRun_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker") << false;
}

// Signing two files into an encrypted archive, the first step stopped while it waits for the
// time-stamp server: the second file's signing, the archiving and the encryption each have their
// row saying they were not run, naming the user's files and the archive the user asked for; the
// count holds all four steps, and nothing is written.
void SignTasksTest::CloseInAnArchiveRunNamesEveryStepNotRun() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    testsupport::LocalHttpServer silent([](const std::string&) { return testsupport::Silent(); });
    QVERIFY(silent.Ok());
    ostrel::settings::SetIsInsertingTimeStamp(true);
    ostrel::settings::SetTSPServerUrl(QString::fromStdWString(silent.Url("/tsa")));
    ostrel::settings::SetAttachSign(true);
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector{boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(pki().Der("recipient")))});
    const QStringList inputs = {Dir() + "first.txt", Dir() + "second.txt"};
    for (const QString& input : inputs) ostreltest::WriteBytes(input, "data");
    const QString archive = Dir() + "both.zip.enc";
    // The save dialog of the archive's name.
    QTimer::singleShot(0, [archive] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(archive);
        static_cast<QDialog*>(dialog)->accept();
    });

    Driver driver({}, singleThread ? QStringLiteral("tsp-cancelled-archive-") : QString());
    driver.stopWaits = true;
    driver.shotRow = 2;
    {
        CryptoSignArcAndEncrypt task;
        ostrel::CryptTaskController controller(&window, &task);
        QVERIFY(controller.Initialize(inputs));
        controller.Run(false);
        QCOMPARE(task.GetOutFiles(), QStringList());
    }
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    QCOMPARE(driver.waitsStopped, 1);
    QCOMPARE(silent.Connections(), size_t(1));
    QCOMPARE(driver.rows.size(), 4);
    QVERIFY2(driver.rows[0].startsWith(Ru("Ошибка|")), qPrintable(driver.rows[0]));
    QVERIFY2(driver.rows[0].contains(Ru("Описание ошибки: Получение штампа времени отменено пользователем\n")),
             qPrintable(driver.rows[0]));
    const QString notRun = Ru(
        "Не выполнено|Статус завершения: Не выполнено\nВходной файл (группа файлов): %1\n"
        "Выходной файл (группа файлов): %2\n"
        "Описание ошибки: Не выполнено: операция отменена пользователем\n");
    QCOMPARE(driver.rows[1], notRun.arg(inputs[1], archive));
    QCOMPARE(driver.rows[2], notRun.arg(inputs.join(QStringLiteral("; ")), archive));
    QCOMPARE(driver.rows[3], notRun.arg(inputs.join(QStringLiteral("; ")), archive));
    QCOMPARE(driver.countLine, Ru("<b>Операция завершена.</b> Количество выполненных задач 0 из 4."));
    QVERIFY(!QFile::exists(archive));
    QCOMPARE(QDir(data.path()).entryList(QDir::Files), (QStringList{"ca-bundle.crt", "first.txt", "second.txt"}));
}

void SignTasksTest::ProxyCredentialsReachTheProxyOnly_data() {
    QTest::addColumn<bool>("system");
    QTest::newRow("proxy of the settings") << false;
    QTest::newRow("system settings, http_proxy") << true;
}

// A proxy given with a user and password (the address field, or http_proxy under the system
// settings) gets them as its credentials; the result row and the program log name it without
// them, and the server, whose address holds a user and password of its own, without those. The
// proxy refuses the request (502), so the step fails and says through what.
void SignTasksTest::ProxyCredentialsReachTheProxyOnly() {
    QFETCH(bool, system);
    const ostrel::logging::KestrumLoggerSink librarySink;
    testsupport::LocalHttpServer proxy(
        [](const std::string&) { return testsupport::Reply(502, "text/plain", "no upstream"); });
    QVERIFY(proxy.Ok());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(proxy.Port());
    const QString withUser = QStringLiteral("http://bob:secret@") + address;
    testsupport::ProxyEnvironment environment;
    const QTemporaryDir registry;
    environment.Set("OSTREL_REGISTRY_FILE", S(registry.filePath(QStringLiteral("none.ini"))).c_str());
    ostrel::settings::SetIsInsertingTimeStamp(true);
    const QString server = QStringLiteral("127.0.0.1:%1/tsa").arg(testsupport::ClosedPort());
    ostrel::settings::SetTSPServerUrl(QStringLiteral("http://tsauser:secret@") + server);
    ostrel::settings::SetIsUsingProxyForTSPServer(true);
    ostrel::settings::SetIsUsingDefaultProxyForTSPServer(system);
    if (system)
        environment.Set("http_proxy", S(withUser).c_str());
    else
        ostrel::settings::SetTSPServerProxyUrl(withUser);
    const QString input = Dir() + "proxied.txt";
    ostreltest::WriteBytes(input, "data");

    CryptoListTask<CryptoSigner> task;
    Driver driver;
    QCOMPARE(Run(task, {input}, driver), QStringList());
    QCOMPARE(driver.rows.size(), 1);
    const QString expected =
        system ? Ru("через прокси-сервер \"http://%1\" из системных настроек (переменная окружения http_proxy)")
                     .arg(address)
               : Ru("через прокси-сервер \"http://%1\"").arg(address);
    QVERIFY2(driver.rows[0].contains(QStringLiteral("\"http://%1\" ").arg(server) + expected),
             qPrintable(driver.rows[0]));
    for (const char* word : {"secret", "tsauser"})
        QVERIFY2(!driver.rows[0].contains(QLatin1String(word)), qPrintable(driver.rows[0]));
    // The proxy had them.
    QVERIFY(!proxy.Requests().empty());
    QVERIFY2(proxy.Requests()[0].find("\r\nProxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n") != std::string::npos,
             proxy.Requests()[0].c_str());
    // The log has the failure, through the proxy without its password.
    const QString log = ostreltest::LogText();
    QVERIFY2(log.contains(QStringLiteral("Sending a request to the server( \"http://") + server),
             qPrintable(log.right(2000)));
    QVERIFY2(log.contains(QStringLiteral("\"http://") + address), qPrintable(log.right(2000)));
    for (const char* word : {"secret", "tsauser"})
        QVERIFY2(!log.contains(QLatin1String(word)), qPrintable(log.right(2000)));
    QVERIFY(!QFile::exists(input + ".sig"));
}

void SignTasksTest::StepFailuresLeaveTheOutputAlone_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    QTest::newRow("certificate gone from the store")
        << "gone" << Ru("Не удалось найти подходящий криптопровайдер для сертификата подписи");
    QTest::newRow("no hash algorithm for the provider type")
        << "table" << Ru("Не удалось найти алгоритм хэширования в файле настроек для криптопровайдера типа 75");
    QTest::newRow("input removed since the question") << "input" << Ru("Входной файл не существует");
    QTest::newRow("attached signature in Base64 signed again") << "base64" << QString();
}

void SignTasksTest::StepFailuresLeaveTheOutputAlone() {
    QFETCH(QString, what);
    QFETCH(QString, text);
    const QString input = Dir() + "x.txt";
    ostreltest::WriteBytes(input, "x");
    if (what == "base64") {
        // The input is itself an attached signature in Base64, which the library cannot extend.
        ostrel::settings::SetBase64Encoding(true);
        CryptoListTask<CryptoSigner> first;
        Driver driver;
        QCOMPARE(Run(first, {input}, driver), QStringList{input + ".sig"});
        QVERIFY(QFile::rename(input + ".sig", Dir() + "y.txt"));
    }
    const QString source = what == "base64" ? Dir() + "y.txt" : input;
    ostreltest::WriteBytes(source + ".sig", "old signature");

    CryptoListTask<CryptoSigner> task;
    Driver driver({Ru(kYes)});
    ostrel::CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({source}));
    std::unique_ptr<kestrumtest::ScopedCryptRoot> emptyRoot;
    if (what == "gone") emptyRoot.reset(new kestrumtest::ScopedCryptRoot(false));
    if (what == "table") {
        QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
        WriteAlgorithmTable(false);
        SetMode(false);
    }
    if (what == "input") QVERIFY(QFile::remove(source));
    controller.Run(false);

    QCOMPARE(driver.rows.size(), 1);
    QVERIFY2(driver.rows[0].contains(text), qPrintable(driver.rows[0]));
    QCOMPARE(task.GetOutFiles(), QStringList());
    QCOMPARE(ostreltest::ReadBytes(source + ".sig"), QByteArray("old signature"));
}

// ---- Decryption ---------------------------------------------------------------------------------

void SignTasksTest::DecryptsWhatThePeerEncrypted_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker") << false;
}

void SignTasksTest::DecryptsWhatThePeerEncrypted() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    QByteArray plain;
    for (int i = 0; i < 5000; ++i) plain += QByteArray::number(i * 7919) + ' ';
    const QString source = Dir() + "plain.bin";
    ostreltest::WriteBytes(source, plain);
    // DER under the usual name, one line of Base64 under another name, an upper-case extension.
    const QString der = Dir() + "report.doc.enc";
    const QString base64 = Dir() + "letter.p7m";
    const QString upper = Dir() + "upper.ENC";
    QVERIFY(pki().Openssl("cms -encrypt -binary -gost89 -in " + Quote(S(source)) + " -outform DER -out " + Quote(S(der)) +
                          " " + Quote(pki().CertPath("recipient"))));
    QVERIFY(pki().Openssl("base64 -A -in " + Quote(S(der)) + " -out " + Quote(S(base64))));
    QVERIFY(QFile::copy(der, upper));
    // A file named by the extension alone: its name less the extension would be its folder.
    QVERIFY(QDir().mkpath(Dir() + "sub"));
    const QString bare = Dir() + "sub/.enc";
    QVERIFY(QFile::copy(der, bare));
    // Files that are no encrypted file by content are left out, whatever their name.
    const QString notEncrypted = Dir() + "fake.enc";
    ostreltest::WriteBytes(notEncrypted, "not an envelope");

    CryptoListTask<CryptoDecrypter> task;
    Driver driver;
    const QStringList outputs = Run(task, {der, notEncrypted, base64, upper, bare}, driver);
    QCOMPARE(outputs, QStringList({Dir() + "report.doc", base64 + ".dec", upper + ".dec", bare + ".dec"}));
    for (const QString& output : outputs) QCOMPARE(ostreltest::ReadBytes(output), plain);
    QVERIFY(!QFile::exists(Dir() + "fake"));
    QCOMPARE(driver.questions, QStringList());
}

void SignTasksTest::FailedDecryptionKeepsTheOldOutput() {
    const QString source = Dir() + "secret.txt";
    ostreltest::WriteBytes(source, "secret");
    const QString encrypted = source + ".enc";
    QVERIFY(pki().Openssl("cms -encrypt -binary -gost89 -in " + Quote(S(source)) + " -outform DER -out " +
                          Quote(S(encrypted)) + " " + Quote(pki().CertPath("recipient"))));
    ostreltest::WriteBytes(source, "an older file");

    // Declining the question leaves the file out of the run.
    {
        CryptoListTask<CryptoDecrypter> task;
        Driver driver({Ru(kNo)});
        Run(task, {encrypted}, driver, false);
        QCOMPARE(driver.questions, QStringList{Ru("Файл %1 уже существует. Заменить?").arg(source)});
    }
    // A store without the recipient's key: the step fails and the old file stays.
    CryptoListTask<CryptoDecrypter> task;
    Driver driver({Ru(kYes)});
    ostrel::CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({encrypted}));
    {
        kestrumtest::ScopedCryptRoot emptyRoot(false);
        controller.Run(false);
    }
    QCOMPARE(driver.rows.size(), 1);
    QVERIFY2(driver.rows[0].startsWith(Ru("Ошибка")), qPrintable(driver.rows[0]));
    QCOMPARE(ostreltest::ReadBytes(source), QByteArray("an older file"));
    QCOMPARE(task.GetOutFiles(), QStringList());
}

// ---- Wiping -------------------------------------------------------------------------------------

void SignTasksTest::WipesOnlyConfirmedRegularFiles_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker") << false;
}

void SignTasksTest::WipesOnlyConfirmedRegularFiles() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    const QString kept = Dir() + "kept.txt";
    const QString wiped = Dir() + "wiped.txt";
    const QString target = Dir() + "target.txt";
    const QString link = Dir() + "link.txt";
    const QString folder = Dir() + "folder";
    ostreltest::WriteBytes(kept, "kept");
    ostreltest::WriteBytes(wiped, QByteArray(70000, 'w'));
    ostreltest::WriteBytes(target, "target");
    QVERIFY(QFile::link(target, link));
    QVERIFY(QDir().mkpath(folder));

    CryptoListTask<CryptoWiper> task;
    Driver driver({Ru(kNo), Ru(kYes), Ru(kYes), Ru(kYes)}, singleThread ? QStringLiteral("wipe-") : QString());
    const QStringList outputs = Run(task, {kept, wiped, link, folder, Dir() + "absent.txt"}, driver);
    QCOMPARE(driver.questions.size(), 4);
    QCOMPARE(driver.titles[0], Ru("Надежное удаление файла"));
    QCOMPARE(task.GetSubTaskCount(), 3);
    QCOMPARE(outputs, QStringList());
    QCOMPARE(driver.rows.size(), 3);
    QVERIFY2(!driver.rows[0].startsWith(Ru("Ошибка")), qPrintable(driver.rows[0]));
    // A link and a folder are refused, with the system's reason.
    QVERIFY2(driver.rows[1].contains(Ru("Ошибка надежного удаления файла")), qPrintable(driver.rows[1]));
    QVERIFY2(driver.rows[2].contains(Ru("Ошибка надежного удаления файла")), qPrintable(driver.rows[2]));
    QVERIFY(QFile::exists(kept));
    QVERIFY(!QFile::exists(wiped));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ostreltest::ReadBytes(target), QByteArray("target"));
    QVERIFY(QFileInfo(folder).isDir());
    // Nothing of the wiped file is left in its folder under another name.
    QCOMPARE(QDir(data.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"ca-bundle.crt", "kept.txt", "link.txt", "target.txt"}));
}

void SignTasksTest::WipeOfAFileGoneSinceTheQuestion() {
    const QString path = Dir() + "gone.txt";
    ostreltest::WriteBytes(path, "gone");
    CryptoListTask<CryptoWiper> task;
    Driver driver({Ru(kYes)});
    ostrel::CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({path}));
    QVERIFY(QFile::remove(path));
    controller.Run(false);
    QCOMPARE(driver.rows.size(), 1);
    QVERIFY2(driver.rows[0].contains(Ru("Входной файл не существует")), qPrintable(driver.rows[0]));
}

// The other name shares the data: the row names the reason and both names keep their bytes.
void SignTasksTest::WipeRefusesAFileWithOtherHardLinks() {
    const QString path = Dir() + "linked.txt";
    const QString other = Dir() + "other.txt";
    ostreltest::WriteBytes(path, "shared bytes");
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);
    CryptoListTask<CryptoWiper> task;
    Driver driver({Ru(kYes)});
    Run(task, {path}, driver);
    QCOMPARE(driver.rows.size(), 1);
    QVERIFY2(driver.rows[0].contains(Ru("Ошибка надежного удаления файла")), qPrintable(driver.rows[0]));
    QVERIFY2(driver.rows[0].contains(Ru("другие имена (жесткие ссылки)")), qPrintable(driver.rows[0]));
    QCOMPARE(ostreltest::ReadBytes(path), QByteArray("shared bytes"));
    QCOMPARE(ostreltest::ReadBytes(other), QByteArray("shared bytes"));
}

// A file that may not be written (immutable: root may write any other file) is refused before
// a byte is overwritten; the row says that the file is unchanged, and it is.
void SignTasksTest::AWipeRefusedBeforeWritingSaysTheFileIsUnchanged() {
    const QString path = Dir() + "immutable.txt";
    ostreltest::WriteBytes(path, "bytes that stay");
    const ImmutableFile immutable(path);
    if (!immutable.made && ::geteuid() == 0)
        QSKIP("the tests run as root, who may write any file, and the file system or the process cannot make one "
              "immutable here: run them as another user");
    // Another user than root cannot write a file without its write permission either.
    if (!immutable.made) QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    CryptoListTask<CryptoWiper> task;
    Driver driver({Ru(kYes)});
    Run(task, {path}, driver);
    QCOMPARE(driver.rows.size(), 1);
    QVERIFY2(driver.rows[0].contains(Ru("Ошибка надежного удаления файла")), qPrintable(driver.rows[0]));
    QVERIFY2(driver.rows[0].contains(Ru("Содержимое файла не перезаписано: файл не изменен.")),
             qPrintable(driver.rows[0]));
    QCOMPARE(ostreltest::ReadBytes(path), QByteArray("bytes that stay"));
}

QTEST_MAIN(SignTasksTest)
#include "signtasks_qtest.moc"
