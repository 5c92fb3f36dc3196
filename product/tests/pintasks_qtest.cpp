// Signing and decryption with keys whose containers are protected by a PIN, run as the launchers
// run them (a list task under the runner, in both runner modes): the provider's PIN window is
// answered from the event loop. One question for a run over several files, again after a wrong
// PIN; a cancelled entry that fails the rest of the run without asking again, and that the
// tasks' rows tell. What is written is held against `openssl cms`.
#include "app/crypttaskcontroller.h"
#include "tasks/decrypttask.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "ui/progressdialog.h"
#include "tasks/signencrypttask.h"
#include "tasks/signtask.h"
#include "support/qtfiles.h"
#include "support/progressrows.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"

#include <win32/cryptui.h>
#include <win32/windowhooks.h>

#include <boost/make_shared.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace ostrel::tasks;
using kestrumtest::Pki;
using kestrumtest::Quote;

namespace {

QString Ru(const char* text) { return QString::fromUtf8(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Answers the PIN windows in turn (a PIN each, or a null QString to cancel), closes the progress
// dialog once its run has ended and keeps what it saw. A message box is a failure.
class Driver : public QObject {
public:
    explicit Driver(QList<QString> pins, QString shotPrefix = {})
        : pins(std::move(pins)), shotPrefix(std::move(shotPrefix)) {
        connect(&timer, &QTimer::timeout, this, [this] { Tick(); });
        timer.start(10);
    }

    QList<QString> pins;
    QStringList containers, subjects;  // of each PIN window, in order
    QList<bool> wrongShown;
    QStringList rows;  // the progress dialog's rows: "<state>|<text>"

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || handled.contains(modal)) return;
        // A PIN window is the modal window itself: one just answered is hidden, still the child of
        // the progress dialog for the moment it takes to leave the screen.
        QLineEdit* edit = modal->findChild<QLineEdit*>(QStringLiteral("pinEdit"));
        if (edit != nullptr && edit->window() == modal) {
            handled << modal;
            containers << modal->findChild<QLabel*>(QStringLiteral("containerName"))->text();
            subjects << modal->findChild<QLabel*>(QStringLiteral("subjectName"))->text();
            wrongShown << modal->findChild<QLabel*>(QStringLiteral("wrongPin"))->isVisible();
            auto* buttons = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
            const QString pin = pins.isEmpty() ? QString() : pins.takeFirst();
            if (pin.isNull()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            edit->setText(pin);
            if (!shotPrefix.isEmpty())
                ostreltest::SaveShot(modal, shotPrefix + QString::number(containers.size()) + ".png");
            buttons->button(QDialogButtonBox::Ok)->click();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            handled << modal;
            QFAIL(qPrintable("unexpected message box: " + box->text()));
            box->reject();
            return;
        }
        if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
            if (ostreltest::TakeEndedRun(dialog, &rows, shotPrefix.isEmpty() ? QString() : shotPrefix + "progress.png"))
                handled << modal;
        }
    }

    QTimer timer;
    QList<QPointer<QWidget>> handled;
    QString shotPrefix;
};

}  // namespace

class PinTasksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void SigningAsksOnceForARunAndAgainAfterAWrongPin_data();
    void SigningAsksOnceForARunAndAgainAfterAWrongPin();
    void ACancelledPinEntryFailsTheRestOfTheRunAndTheNextRunAsksAgain_data();
    void ACancelledPinEntryFailsTheRestOfTheRunAndTheNextRunAsksAgain();
    void DecryptionAsksForTheExchangeKeysPinOnce_data();
    void DecryptionAsksForTheExchangeKeysPinOnce();
    void ACancelledPinEntryInDecryptionSaysSo();
    void ACancelledPinEntryReadsTheSameInEveryOperation_data();
    void ACancelledPinEntryReadsTheSameInEveryOperation();

private:
    QString Dir() const { return data.path() + QLatin1Char('/'); }
    const Pki& pki() const { return Pki::Get(); }
    void SetMode(bool singleThread) {
        ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, singleThread, ostrel::settings::ProgramScope);
    }
    QString KitPin() const { return QString::fromStdString(kestrumtest::ReadText(pki().File("pin.txt"))).trimmed(); }
    // A container of its own (in the current store root) whose exchange key is protected by the
    // PIN 7410, and three files encrypted for it by the peer; the files' plain content.
    QByteArray EncryptForPinRecipient(QStringList* inputs);
    // `openssl cms -verify` of a detached DER signature; true when the peer accepts it.
    bool PeerVerifies(const QString& signature, const QString& data);
    template <class T>
    QStringList Run(CryptoListTask<T>& task, const QStringList& files) {
        ostrel::CryptTaskController controller(&window, &task);
        if (!controller.Initialize(files)) return {};
        controller.Run(false);
        return task.GetOutFiles();
    }

    QTemporaryDir data;
    QWidget window;
};

void PinTasksTest::initTestCase() {
    QVERIFY(!ostreltest::TestDataHome().empty());
    setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
    QVERIFY2(pki().Ready(), pki().Problem().c_str());
    QVERIFY(ostreltest::InstallRussianTranslations(true));
    QVERIFY(data.isValid());
    window.resize(640, 480);
    // The provider may ask, through the windows the program installs at start-up.
    QVERIFY(CryptUIInstallWindowHooks());
    QVERIFY(PlatformGetWindowHooks().pinPrompt != nullptr);
}

void PinTasksTest::init() {
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope));
    QSettings ini(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Gost2001/keyCspType"), 75);
    ini.setValue(QStringLiteral("Gost2001/keySignAlgId"), 32798);
    ini.sync();
    SetMode(false);
    ostrel::settings::SetAttachSign(false);
    ostrel::settings::SetSenderCert(boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(pki().Der("pin-signer"))));
    // Every case starts with no PIN kept.
    PlatformForgetPins();
}

void PinTasksTest::cleanup() {
    PlatformForgetPins();
    QDir(data.path()).removeRecursively();
    QDir().mkpath(data.path());
}

bool PinTasksTest::PeerVerifies(const QString& signature, const QString& content) {
    return pki().Openssl("cms -verify -binary -inform DER -in " + Quote(S(signature)) + " -content " +
                         Quote(S(content)) + " -CAfile " + Quote(pki().CertPath("gost-ca")) +
                         " -purpose any -out /dev/null");
}

void PinTasksTest::SigningAsksOnceForARunAndAgainAfterAWrongPin_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("worker") << false;
    QTest::newRow("GUI thread") << true;
}

void PinTasksTest::SigningAsksOnceForARunAndAgainAfterAWrongPin() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    const QStringList inputs = {Dir() + "a.txt", Dir() + "b.txt", Dir() + "c.txt"};
    for (const QString& input : inputs) ostreltest::WriteBytes(input, "data of " + input.toUtf8());

    CryptoListTask<CryptoSigner> task;
    Driver driver({QStringLiteral("0000"), KitPin()}, singleThread ? QString() : QStringLiteral("pin-sign-"));
    QCOMPARE(Run(task, inputs), QStringList({inputs[0] + ".sig", inputs[1] + ".sig", inputs[2] + ".sig"}));
    // Two windows for the first file (a wrong PIN, then the right one), none for the others.
    QCOMPARE(driver.containers, QStringList({QStringLiteral("pin-signer"), QStringLiteral("pin-signer")}));
    QCOMPARE(driver.wrongShown, QList<bool>({false, true}));
    QVERIFY2(driver.subjects[0].contains(QStringLiteral("CN=Test PIN Signer")), qPrintable(driver.subjects[0]));
    QCOMPARE(driver.rows.size(), 3);
    for (int i = 0; i < 3; ++i) QVERIFY2(PeerVerifies(inputs[i] + ".sig", inputs[i]), qPrintable(inputs[i]));
}

void PinTasksTest::ACancelledPinEntryFailsTheRestOfTheRunAndTheNextRunAsksAgain_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("worker") << false;
    QTest::newRow("GUI thread") << true;
}

void PinTasksTest::ACancelledPinEntryFailsTheRestOfTheRunAndTheNextRunAsksAgain() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    const QStringList inputs = {Dir() + "a.txt", Dir() + "b.txt", Dir() + "c.txt"};
    for (const QString& input : inputs) ostreltest::WriteBytes(input, "data of " + input.toUtf8());
    {
        // Cancelled at the first file: the run's other files fail without a window.
        CryptoListTask<CryptoSigner> task;
        Driver driver({QString(), QString(), QString()}, singleThread ? QStringLiteral("pin-cancel-") : QString());
        QCOMPARE(Run(task, inputs), QStringList());
        QCOMPARE(driver.containers, QStringList{QStringLiteral("pin-signer")});
        QCOMPARE(driver.rows.size(), 3);
        for (const QString& row : driver.rows)
            QVERIFY2(row.contains(Ru("Ввод PIN-кода отменён пользователем")), qPrintable(row));
        for (const QString& input : inputs) QVERIFY(!QFile::exists(input + ".sig"));
    }
    // A new run asks again.
    CryptoListTask<CryptoSigner> task;
    Driver driver({KitPin()});
    QCOMPARE(Run(task, inputs), QStringList({inputs[0] + ".sig", inputs[1] + ".sig", inputs[2] + ".sig"}));
    QCOMPARE(driver.containers, QStringList{QStringLiteral("pin-signer")});
    for (int i = 0; i < 3; ++i) QVERIFY2(PeerVerifies(inputs[i] + ".sig", inputs[i]), qPrintable(inputs[i]));
}

QByteArray PinTasksTest::EncryptForPinRecipient(QStringList* inputs) {
    const std::string tool = Quote(pki().CertTool());
    const std::string cert = S(Dir()) + "pin-recipient.pem";
    if (kestrumtest::Shell("PIN=7410 OSTREL_TEST_PIN_ITERATIONS=1000 " + tool +
                           " create-key pin-recipient --pin env:PIN && PIN=7410 " + tool +
                           " make-cert pin-recipient --subject '/CN=Получатель с PIN/O=Kestrum Test' --pin "
                           "env:PIN --out " +
                           Quote(cert)) != 0)
        return QByteArray();
    QByteArray plain;
    for (int i = 0; i < 3000; ++i) plain += QByteArray::number(i * 104729) + ' ';
    ostreltest::WriteBytes(Dir() + "plain.bin", plain);
    for (const char* name : {"one.enc", "two.enc", "three.enc"}) {
        *inputs << Dir() + name;
        if (!pki().Openssl("cms -encrypt -binary -gost89 -in " + Quote(S(Dir()) + "plain.bin") + " -outform DER -out " +
                           Quote(S(inputs->back())) + " " + Quote(cert)))
            return QByteArray();
    }
    return plain;
}

void PinTasksTest::DecryptionAsksForTheExchangeKeysPinOnce_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("worker") << false;
    QTest::newRow("GUI thread") << true;
}

void PinTasksTest::DecryptionAsksForTheExchangeKeysPinOnce() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    // A user of its own whose exchange key is protected by a PIN.
    kestrumtest::ScopedCryptRoot root;
    QVERIFY(root.Ok());
    QStringList inputs;
    const QByteArray plain = EncryptForPinRecipient(&inputs);
    QVERIFY(!plain.isEmpty());

    CryptoListTask<CryptoDecrypter> task;
    Driver driver({QStringLiteral("7410")}, singleThread ? QStringLiteral("pin-decrypt-") : QString());
    const QStringList outputs = Run(task, inputs);
    QCOMPARE(outputs, QStringList({Dir() + "one", Dir() + "two", Dir() + "three"}));
    for (const QString& output : outputs) QCOMPARE(ostreltest::ReadBytes(output), plain);
    QCOMPARE(driver.containers, QStringList{QStringLiteral("pin-recipient")});
    QVERIFY2(driver.subjects[0].contains(Ru("CN=Получатель с PIN")), qPrintable(driver.subjects[0]));
}

void PinTasksTest::ACancelledPinEntryInDecryptionSaysSo() {
    kestrumtest::ScopedCryptRoot root;
    QVERIFY(root.Ok());
    QStringList inputs;
    QVERIFY(!EncryptForPinRecipient(&inputs).isEmpty());

    CryptoListTask<CryptoDecrypter> task;
    Driver driver({QString(), QString(), QString()}, QStringLiteral("pin-decrypt-cancel-"));
    QCOMPARE(Run(task, inputs), QStringList());
    QCOMPARE(driver.containers, QStringList{QStringLiteral("pin-recipient")});
    QCOMPARE(driver.rows.size(), 3);
    // Told as the failure itself, not as a failed import of the content's key.
    for (const QString& row : driver.rows) {
        QVERIFY2(row.contains(Ru("Описание ошибки: Ввод PIN-кода отменён пользователем")), qPrintable(row));
        QVERIFY2(!row.contains(Ru("Ошибка импорта ключа")), qPrintable(row));
    }
    for (const char* name : {"one", "two", "three"}) QVERIFY(!QFile::exists(Dir() + name));
}

void PinTasksTest::ACancelledPinEntryReadsTheSameInEveryOperation_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("attached");
    QTest::newRow("signing, attached") << "sign" << true;
    QTest::newRow("signing, detached") << "sign" << false;
    QTest::newRow("signing and encryption, attached") << "sign and encrypt" << true;
    QTest::newRow("signing and encryption, detached") << "sign and encrypt" << false;
    QTest::newRow("decryption") << "decrypt" << false;
}

// The cancelled entry is the row's whole story, worded as decryption words it: no failure of the
// key's retrieval and no system error beside it.
void PinTasksTest::ACancelledPinEntryReadsTheSameInEveryOperation() {
    QFETCH(QString, operation);
    QFETCH(bool, attached);
    ostrel::settings::SetAttachSign(attached);
    ostrel::settings::SetCurrentReceiverCerts({boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(pki().Der("recipient")))});
    // Decryption: a user of its own whose exchange key is protected by a PIN.
    std::unique_ptr<kestrumtest::ScopedCryptRoot> root;
    QStringList inputs;
    if (operation == QLatin1String("decrypt")) {
        root.reset(new kestrumtest::ScopedCryptRoot);
        QVERIFY(root->Ok());
        QVERIFY(!EncryptForPinRecipient(&inputs).isEmpty());
    } else {
        inputs = QStringList{Dir() + "a.txt", Dir() + "b.txt"};
        for (const QString& input : inputs) ostreltest::WriteBytes(input, "data of " + input.toUtf8());
    }
    Driver driver({QString(), QString(), QString()});
    QStringList outputs;
    if (operation == QLatin1String("sign")) {
        CryptoListTask<CryptoSigner> task;
        outputs = Run(task, inputs);
    } else if (operation == QLatin1String("sign and encrypt")) {
        CryptoListTask<CryptoSignAndEncrypt> task;
        outputs = Run(task, inputs);
    } else {
        CryptoListTask<CryptoDecrypter> task;
        outputs = Run(task, inputs);
    }
    ostrel::settings::SetCurrentReceiverCerts({});
    QCOMPARE(outputs, QStringList());
    QCOMPARE(driver.containers.size(), 1);
    QCOMPARE(driver.rows.size(), inputs.size());
    for (const QString& row : driver.rows) {
        QVERIFY2(row.contains(Ru("Описание ошибки: Ввод PIN-кода отменён пользователем\n")), qPrintable(row));
        QVERIFY2(!row.contains(Ru("Последняя ошибка операционной системы")), qPrintable(row));
        QVERIFY2(!row.contains(Ru("секретного ключа")), qPrintable(row));
    }
}

QTEST_MAIN(PinTasksTest)
#include "pintasks_qtest.moc"
