// The settings dialog, the time-stamp server dialog with its connection test against the local
// time-stamp server, the recipient certificate widget and its model, and the About box. With
// $OSTREL_SHOT_DIR set, each dialog is saved there.
#include "app/launchers.h"
#include "ui/aboutform.h"
#include "ui/certmanagerwidget.h"
#include "ui/gettspserverurl.h"
#include "ui/itemviewstyler.h"
#include "core/kestrumloggersink.h"
#include "core/ostrelerrors.h"
#include "core/ostrelcertindent.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "ui/receivercertlistmodel.h"
#include "ui/settingsform.h"
#include "support/qtfiles.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"
#include <ostrel/localhttpserver.h>

#include <kestrum/logging.h>
#include <win32/winhttp.h>

#include <boost/make_shared.hpp>

#include <QAbstractButton>
#include <QHeaderView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <ostrel/dialogkit.h>

#include <memory>

#include <unistd.h>

namespace {

using ostrel::utils::CertificatePtr;
using ostrel::utils::CertificateVector;
using ostreltest::OnModalDialog;

QString Ru(const char* text) { return QString::fromUtf8(text); }

const kestrumtest::Pki& pki() { return kestrumtest::Pki::Get(); }

CertificatePtr Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(pki().Der(name)));
}

void Shot(QWidget* w, const QString& name) { QVERIFY(ostreltest::SaveShot(w, name)); }

template <class T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    if (child == nullptr)
        qFatal("no child %s", name);
    return child;
}

// Chooses the named certificates in the next selection dialog and presses OK (none: Cancel).
void Choose(const QStringList& subjects) {
    OnModalDialog([subjects](QDialog* dialog) {
        QTreeWidget* list = Child<QTreeWidget>(dialog, "certList");
        QDialogButtonBox* buttons = Child<QDialogButtonBox>(dialog, "buttons");
        list->clearSelection();
        for (const QString& subject : subjects) {
            const QList<QTreeWidgetItem*> found = list->findItems(subject, Qt::MatchExactly, 0);
            QVERIFY(!found.isEmpty());
            found.front()->setSelected(true);
        }
        buttons->button(subjects.isEmpty() ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok)->click();
    });
}

// Answers the next message box with the button, keeping its title and text.
void Answer(QMessageBox::StandardButton button, QString* title, QString* text, const QString& shot = QString()) {
    OnModalDialog([=](QDialog* dialog) {
        QMessageBox* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        *title = box->windowTitle();
        *text = box->text();
        if (!shot.isEmpty())
            Shot(box, shot);
        box->button(button)->click();
    });
}

QStringList Owners(const CertificateVector& certs) {
    QStringList out;
    for (const CertificatePtr& c : certs) out << ostrel::utils::GetCertSubjectName(c);
    return out;
}

// Every test starts from the default settings and the per-provider table of the program.
void ResetSettings() {
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope));
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
    QSettings ini(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Gost/keyCspType"), 75);
    ini.setValue(QStringLiteral("Gost/keyEncryptAlgId"), QStringLiteral("1.2.643.2.2.21"));
    ini.setValue(QStringLiteral("Rsa/keyCspType"), 24);
    ini.setValue(QStringLiteral("Rsa/keyEncryptAlgId"), QStringLiteral("2.16.840.1.101.3.4.1.42"));
}

// The message of the server dialog's connection test with the record's settings (its picture
// saved as shot); empty when none came in time.
QString ServerTestMessage(TspServerSettings* record, const QString& shot) {
    ostrel::GetTspServerUrl dialog(record, nullptr);
    dialog.show();
    QString body;
    OnModalDialog([&](QDialog* d) {
        QMessageBox* box = qobject_cast<QMessageBox*>(d);
        QVERIFY(box != nullptr);
        body = box->text();
        Shot(box, shot);
        box->button(QMessageBox::Ok)->click();
    });
    Child<QPushButton>(&dialog, "butCheck_")->click();
    return QTest::qWaitFor([&] { return !body.isEmpty(); }, ostreltest::kPatienceMs) ? body : QString();
}

}  // namespace

// Points OSTREL_CRYPT_ROOT at certificate stores in `stores` that cannot be opened, as kind says:
// "root a file" (their folder lies under a file), "... unreadable" (the folders of "My" and
// "AddressBook", each a store's name in lower case, that nobody but root may read) or else a
// folder that is missing; *error is the system's reason. False when the stores cannot be made so.
bool BreakStores(const QString& kind, ostreltest::TempDir& stores, DWORD* error) {
    if (kind == QLatin1String("root a file")) {
        *error = PlatformWin32ErrorFromErrno(ENOTDIR);
        qputenv("OSTREL_CRYPT_ROOT", QByteArray::fromStdString(stores.File("plain")));
        return ostreltest::WriteText(stores.File("plain"), "not a folder\n");
    }
    if (kind.contains(QLatin1String("unreadable"))) {
        *error = ERROR_ACCESS_DENIED;
        qputenv("OSTREL_CRYPT_ROOT", QByteArray::fromStdString(stores.File("crypt")));
        for (const char* folder : {"", "/stores", "/stores/my", "/stores/addressbook"})
            if (::mkdir((stores.File("crypt") + folder).c_str(), 0700) != 0) return false;
        return ::chmod(stores.File("crypt/stores/my").c_str(), 0) == 0 &&
               ::chmod(stores.File("crypt/stores/addressbook").c_str(), 0) == 0;
    }
    *error = ERROR_FILE_NOT_FOUND;
    qputenv("OSTREL_CRYPT_ROOT", QByteArray::fromStdString(stores.File("none")));
    return true;
}

class DialogsTest : public QObject {
    Q_OBJECT

    // The threads of this process, as the system counts them.
    static int ThreadCount() {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    }
    int m_threadsAtStart = 0;

private slots:
    void initTestCase() {
        m_threadsAtStart = ThreadCount();
        QVERIFY(ostreltest::InstallRussianTranslations(true));
        setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
        QVERIFY2(pki().Ready(), pki().Problem().c_str());
    }
    void init() { ResetSettings(); }
    // The connection tests ran on Qt's global pool: its threads end here, while the crypto
    // library still frees their per-thread state (at exit its clean-up may come first). The
    // pool's wait returns once a thread has finished its work, before the system thread has
    // run its exit handlers (where the crypto library frees that state), so the test waits for
    // the threads themselves to be gone.
    void cleanupTestCase() {
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= m_threadsAtStart, ostreltest::kPatienceMs);
    }

    // ---- Time-stamp server dialog ----

    void tspDialogShowsTheRecord_data() {
        QTest::addColumn<bool>("useProxy");
        QTest::addColumn<bool>("useSystemProxy");
        QTest::addColumn<QString>("proxyUrl");
        QTest::addColumn<bool>("groupChecked");
        QTest::addColumn<bool>("addressEnabled");
        QTest::newRow("direct") << false << false << "proxy:3128" << false << false;
        QTest::newRow("named proxy") << true << false << "proxy:3128" << true << true;
        QTest::newRow("named proxy without address") << true << false << "" << false << false;
        QTest::newRow("system settings") << true << true << "proxy:3128" << true << false;
    }
    void tspDialogShowsTheRecord() {
        QFETCH(bool, useProxy);
        QFETCH(bool, useSystemProxy);
        QFETCH(QString, proxyUrl);
        QFETCH(bool, groupChecked);
        QFETCH(bool, addressEnabled);
        TspServerSettings record;
        record.url = QStringLiteral("http://tsa.example/");
        record.useProxy = useProxy;
        record.useSystemProxy = useSystemProxy;
        record.proxyUrl = proxyUrl;
        ostrel::GetTspServerUrl dialog(&record, nullptr);
        QCOMPARE(Child<QLineEdit>(&dialog, "leTSPUrl_")->text(), record.url);
        QCOMPARE(Child<QGroupBox>(&dialog, "gbUseProxy_")->isChecked(), groupChecked);
        QLineEdit* proxy = Child<QLineEdit>(&dialog, "leProxyAddress_");
        QCOMPARE(proxy->isEnabled(), addressEnabled);
        QCOMPARE(proxy->text(), proxyUrl);
        QCOMPARE(Child<QCheckBox>(&dialog, "cbUseDefProxy_")->isChecked(), useSystemProxy);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void tspDialogStoresOnOkOnly_data() {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("proxyUrl");
        QTest::addColumn<bool>("useProxy");
        QTest::addColumn<bool>("useSystemProxy");
        QTest::newRow("system settings") << true << true << "" << true << true;
        QTest::newRow("named proxy") << true << false << "proxy:8080" << true << false;
        QTest::newRow("named proxy without address") << true << false << "" << false << false;
        QTest::newRow("no proxy keeps the address text") << false << true << "proxy:8080" << false << false;
    }
    void tspDialogStoresOnOkOnly() {
        QFETCH(bool, group);
        QFETCH(bool, system);
        QFETCH(QString, proxyUrl);
        QFETCH(bool, useProxy);
        QFETCH(bool, useSystemProxy);
        for (bool ok : {false, true}) {
            TspServerSettings record;
            ostrel::GetTspServerUrl dialog(&record, nullptr);
            dialog.show();
            QPushButton* check = Child<QPushButton>(&dialog, "butCheck_");
            QVERIFY(!check->isEnabled());
            QTest::keyClicks(Child<QLineEdit>(&dialog, "leTSPUrl_"), QStringLiteral("h"));
            QVERIFY(check->isEnabled());
            QTest::keyClicks(Child<QLineEdit>(&dialog, "leTSPUrl_"), QStringLiteral("ttp://tsa/"));
            QGroupBox* box = Child<QGroupBox>(&dialog, "gbUseProxy_");
            QCheckBox* def = Child<QCheckBox>(&dialog, "cbUseDefProxy_");
            QLineEdit* proxy = Child<QLineEdit>(&dialog, "leProxyAddress_");
            // The group is toggled as the user does it (the space key on the focused group).
            box->setChecked(!group);
            QTest::keyClick(box, Qt::Key_Space);
            QCOMPARE(box->isChecked(), group);
            if (def->isChecked() != system)
                def->click();
            QCOMPARE(proxy->isEnabled(), group && !system);
            proxy->setText(proxyUrl);
            if (!ok) {
                Child<QPushButton>(&dialog, "butCancel_")->click();
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
                QVERIFY(record.url.isEmpty() && record.proxyUrl.isEmpty() && !record.useProxy && !record.useSystemProxy);
                continue;
            }
            if (group && system)
                Shot(&dialog, QStringLiteral("tspserver.png"));
            Child<QPushButton>(&dialog, "butOk_")->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(record.url, QStringLiteral("http://tsa/"));
            QCOMPARE(record.proxyUrl, proxyUrl);
            QCOMPARE(record.useProxy, useProxy);
            QCOMPARE(record.useSystemProxy, useSystemProxy);
        }
    }

    // The Check button against the local time-stamp server, then against a closed port.
    void tspConnectionTest() {
        QTemporaryDir dir;
        const std::string log = dir.filePath(QStringLiteral("tsa.log")).toStdString();
        testsupport::ChildProcess server;
        QVERIFY(server.Start({"python3", pki().TsaServerScript(), "--conf", pki().OpensslConf(), "--requests",
                              dir.filePath(QStringLiteral("tsa.requests")).toStdString(), "--lifetime", "600"},
                             log));
        QVERIFY(testsupport::WaitForText(log, "READY "));
        const std::string text = kestrumtest::ReadText(log);
        const QString port = QString::fromStdString(text.substr(text.find("READY ") + 6)).trimmed();

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();

        struct Case {
            QString url;
            QMessageBox::Icon icon;
            QString title;
            QString firstLine;
        } cases[] = {
            {QStringLiteral("http://127.0.0.1:%1/").arg(port), QMessageBox::Information, Ru("Информация"),
             Ru("Соединение с сервером успешно проверено.")},
            {QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), QMessageBox::Critical, Ru("Ошибка"),
             Ru("Ошибка соединения с сервером.")},
        };
        for (const Case& c : cases) {
            TspServerSettings record;
            record.url = c.url;
            ostrel::GetTspServerUrl dialog(&record, nullptr);
            dialog.show();
            QPushButton* check = Child<QPushButton>(&dialog, "butCheck_");
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QString title, body;
            bool checkWasDisabled = false;
            OnModalDialog([&](QDialog* d) {
                QMessageBox* box = qobject_cast<QMessageBox*>(d);
                QVERIFY(box != nullptr);
                QCOMPARE(box->parentWidget(), &dialog);
                checkWasDisabled = !check->isEnabled();
                icon = box->icon();
                title = box->windowTitle();
                body = box->text();
                QCOMPARE(box->textFormat(), c.icon == QMessageBox::Critical ? Qt::PlainText : Qt::AutoText);
                if (c.icon == QMessageBox::Critical)
                    Shot(box, QStringLiteral("tspserver_error.png"));
                box->button(QMessageBox::Ok)->click();
            });
            check->click();
            QVERIFY(!check->isEnabled());
            QVERIFY(QTest::qWaitFor([&] { return !title.isEmpty() && check->isEnabled(); }, ostreltest::kPatienceMs));
            QVERIFY(checkWasDisabled);
            QCOMPARE(icon, c.icon);
            QCOMPARE(title, c.title);
            QCOMPARE(body.section(QLatin1Char('\n'), 0, 0), c.firstLine);
            if (c.icon == QMessageBox::Critical)
                QVERIFY2(body.contains(Ru("\nОписание ошибки: ")) || body.contains(Ru("\nПоследняя ошибка ОС: ")),
                         qPrintable(body));
        }
        // The test body itself, as the pool runs it.
        const std::pair<bool, Kestrum::Result> good =
            ostrel::TestTspServerConnection(ostrel::utils::qs2ws(cases[0].url), std::wstring());
        QVERIFY(good.first);
        QCOMPARE(good.second.code, 0);
        QVERIFY(!ostrel::TestTspServerConnection(ostrel::utils::qs2ws(cases[1].url), std::wstring()).first);
    }

    // ---- Recipient model ----

    // A server that takes the request and never answers: closing the dialog while the connection
    // test waits (Escape, the window's close control, Cancel) stops the test, which ends as
    // cancelled (so the log says), not by the transport's time-outs, and its result is never
    // shown; a dialog destroyed while its test waits takes the test with it. While the test runs,
    // Check stays unusable, also when the address is edited.
    void tspConnectionTestEndsWithTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the window's close control") << "close";
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("the dialog destroyed") << "destroy";
    }
    void tspConnectionTestEndsWithTheDialog() {
        QFETCH(QString, how);
        QThreadPool* pool = QThreadPool::globalInstance();
        QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, ostreltest::kPatienceMs);
        auto silent = std::make_unique<testsupport::LocalHttpServer>(
            [](const std::string&) { return testsupport::Silent(); });
        QVERIFY(silent->Ok());
        const ostrel::logging::KestrumLoggerSink librarySink;
        // Every message box that opens is noted and closed.
        QStringList shown;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&shown] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible()) continue;
                shown << box->text();
                box->reject();
            }
        });
        watch.start(10);

        TspServerSettings record;
        record.url = QString::fromStdWString(silent->Url("/tsa"));
        auto dialog = std::make_unique<ostrel::GetTspServerUrl>(&record, nullptr);
        dialog->show();
        QPushButton* check = Child<QPushButton>(dialog.get(), "butCheck_");
        check->click();
        QVERIFY(QTest::qWaitFor([&] { return silent->Connections() == 1; }, ostreltest::kPatienceMs));
        if (how == "escape") Shot(dialog.get(), QStringLiteral("tspserver_testing.png"));
        QTest::keyClicks(Child<QLineEdit>(dialog.get(), "leTSPUrl_"), QStringLiteral("x"));
        QVERIFY(!check->isEnabled());
        QCOMPARE(pool->activeThreadCount(), 1);
        if (how == "escape") {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        } else if (how == "close") {
            dialog->close();
        } else if (how == "cancel") {
            Child<QPushButton>(dialog.get(), "butCancel_")->click();
        } else {
            // Should the test outlive its stop, the server's end lets it go.
            QVERIFY(ostreltest::EndsInTime([&] { dialog.reset(); }, [&] { silent.reset(); }));
        }
        if (dialog) {
            QVERIFY(!dialog->isVisible());
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
        }
        // The test has ended, long before the transport's own time-outs (two minutes) would
        // have ended it; the dialog that stays is ready for another.
        QVERIFY(QTest::qWaitFor([&] { return pool->activeThreadCount() == 0; }, ostreltest::kPatienceMs));
        const QString sent = QStringLiteral("Sending a request to the server( \"") + record.url + QLatin1Char('"');
        const QStringList records = ostreltest::LogText().split(QLatin1Char('\n')).filter(sent);
        QCOMPARE(records.size(), 1);
        QVERIFY2(records[0].contains(QStringLiteral("failed with error: %1").arg(ERROR_WINHTTP_OPERATION_CANCELLED)),
                 qPrintable(records[0]));
        if (dialog) QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), ostreltest::kPatienceMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(shown, QStringList());
        QVERIFY(silent);
        QCOMPARE(silent->Connections(), size_t(1));
        QCOMPARE(record.url, QString::fromStdWString(silent->Url("/tsa")));
    }

    // A dead proxy: the test's message names the proxy without its password and, under the
    // system settings, where they took it from (or why there was none); so does the log.
    void tspConnectionTestNamesTheProxy_data() {
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("field");     // the proxy address field, "{P}" for the proxy's port
        QTest::addColumn<QString>("variable");  // set to the proxy with a user and password
        QTest::addColumn<QString>("registry");  // ProxyServer
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("told");  // after the server's address in the message
        QTest::newRow("address field") << false << "http://bob:secret@127.0.0.1:{P}"
                                       << ""
                                       << ""
                                       << "" << false << Ru(" через прокси-сервер \"http://127.0.0.1:{P}\"");
        QTest::newRow("http_proxy") << true << ""
                                    << "http_proxy"
                                    << ""
                                    << "" << false
                                    << Ru(" через прокси-сервер \"http://127.0.0.1:{P}\" из системных настроек "
                                          "(переменная окружения http_proxy)");
        QTest::newRow("https_proxy") << true << ""
                                     << "https_proxy"
                                     << ""
                                     << "" << true
                                     << Ru(" через прокси-сервер \"http://127.0.0.1:{P}\" из системных настроек "
                                           "(переменная окружения https_proxy)");
        QTest::newRow("all_proxy") << true << ""
                                   << "all_proxy"
                                   << ""
                                   << "" << false
                                   << Ru(" через прокси-сервер \"http://127.0.0.1:{P}\" из системных настроек "
                                         "(переменная окружения all_proxy)");
        QTest::newRow("ProxyServer") << true << ""
                                     << "http_proxy"
                                     << "bob:secret@127.0.0.1:{P}"
                                     << "" << false
                                     << Ru(" через прокси-сервер \"127.0.0.1:{P}\" из системных настроек (значение "
                                           "ProxyServer реестра)");
        QTest::newRow("no_proxy") << true << ""
                                  << "http_proxy"
                                  << ""
                                  << "127.0.0.1" << false
                                  << Ru(" без прокси-сервера: системные настройки направляют этот адрес напрямую "
                                        "(переменная окружения no_proxy)");
        QTest::newRow("nothing set") << true << ""
                                     << ""
                                     << ""
                                     << "" << false
                                     << Ru(" без прокси-сервера: системные настройки не задают прокси-сервер");
    }
    void tspConnectionTestNamesTheProxy() {
        QFETCH(bool, system);
        QFETCH(QString, field);
        QFETCH(QString, variable);
        QFETCH(QString, registry);
        QFETCH(QString, noProxy);
        QFETCH(bool, secure);
        QFETCH(QString, told);
        const QString port = QString::number(testsupport::ClosedPort());
        const QString withUser = QStringLiteral("http://bob:secret@127.0.0.1:") + port;
        testsupport::ProxyEnvironment environment;
        QTemporaryDir dir;
        const QString registryFile = dir.filePath(QStringLiteral("registry.ini"));
        environment.Set("OSTREL_REGISTRY_FILE", registryFile.toStdString().c_str());
        if (!registry.isEmpty()) {
            QFile file(registryFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n");
            file.write("ProxyServer=" + registry.replace(QStringLiteral("{P}"), port).toUtf8() + "\n");
        }
        if (!variable.isEmpty()) environment.Set(variable.toStdString(), withUser.toStdString().c_str());
        if (!noProxy.isEmpty()) environment.Set("no_proxy", noProxy.toStdString().c_str());
        const ostrel::logging::KestrumLoggerSink librarySink;

        TspServerSettings record;
        record.url = QStringLiteral("%1://127.0.0.1:%2/tsa")
                         .arg(secure ? QStringLiteral("https") : QStringLiteral("http"))
                         .arg(testsupport::ClosedPort());
        record.useProxy = true;
        record.useSystemProxy = system;
        record.proxyUrl = field.replace(QStringLiteral("{P}"), port);
        const QString body =
            ServerTestMessage(&record, QStringLiteral("tspserver_deadproxy_%1.png").arg(QTest::currentDataTag()));
        QVERIFY2(!body.isEmpty(), "no message");
        const QString expected = Ru("Ошибка отправки запроса на TSP-сервер \"") + record.url + QLatin1Char('"') +
                                 told.replace(QStringLiteral("{P}"), port);
        QVERIFY2(body.contains(Ru("\nОписание ошибки: ") + expected + QLatin1Char('\n')), qPrintable(body));
        QVERIFY2(!body.contains(QStringLiteral("secret")), qPrintable(body));
        const QString log = ostreltest::LogText();
        QVERIFY2(log.contains(QStringLiteral("Sending a request to the server( \"") + record.url),
                 qPrintable(log.right(1500)));
        QVERIFY2(!log.contains(QStringLiteral("secret")), qPrintable(log.right(1500)));
    }

    // No part of a user name or password shows in the test's message or the log: neither of the
    // proxy's, whose password holds '@' and '/', nor of the server's own address. Left unescaped
    // they are refused, and the message says how to write them: the server's address first, then
    // the proxy's, which the message names.
    void tspConnectionTestTellsNoUserInformation() {
        const QString proxy = QStringLiteral("127.0.0.1:%1").arg(testsupport::ClosedPort());
        const QString server = QStringLiteral("127.0.0.1:%1/tsa").arg(testsupport::ClosedPort());
        testsupport::ProxyEnvironment environment;
        const ostrel::logging::KestrumLoggerSink librarySink;
        const QString reason = ostrel::GetSystemErrorText(PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER, nullptr);
        QVERIFY(!reason.isEmpty());
        // Refused, an address shows what a password may hide as "***".
        const struct {
            QString url;
            QString shown;
            QString told;  // after the server's address
        } cases[] = {
            {QStringLiteral("http://urlman:Ukq@Pzd/Bmw@") + server, QStringLiteral("http://***@") + server, QString()},
            {QStringLiteral("http://urlman:Ukq%40Pzd%2FBmw@") + server, QStringLiteral("http://") + server,
             Ru(" через прокси-сервер \"http://***@") + proxy + QLatin1Char('"')},
        };
        for (const auto& c : cases) {
            TspServerSettings record;
            record.url = c.url;
            record.useProxy = true;
            record.proxyUrl = QStringLiteral("http://proxyman:Qzx@Wvq/Jkr@") + proxy;
            const QString body = ServerTestMessage(
                &record, c.told.isEmpty() ? QStringLiteral("tspserver_user_information_server.png")
                                          : QStringLiteral("tspserver_user_information.png"));
            QVERIFY2(!body.isEmpty(), "no message");
            const QString expected = Ru("Ошибка отправки запроса на TSP-сервер \"") + c.shown + QLatin1Char('"') + c.told;
            QVERIFY2(body.contains(Ru("\nОписание ошибки: ") + expected + QLatin1Char('\n')), qPrintable(body));
            QVERIFY2(body.contains(reason), qPrintable(body));
            const QString log = ostreltest::LogText();
            QVERIFY2(log.contains(QStringLiteral("Sending a request to the server( \"") + c.shown),
                     qPrintable(log.right(1500)));
            for (const char* word : {"urlman", "Ukq", "Pzd", "Bmw", "proxyman", "Qzx", "Wvq", "Jkr"}) {
                QVERIFY2(!body.contains(QLatin1String(word)), qPrintable(body));
                QVERIFY2(!log.contains(QLatin1String(word)), qPrintable(log.right(1500)));
            }
        }
    }

    void modelSortsAddsOnceAndRemoves() {
        ostrel::ReceiverCertificateListModel model;
        QCOMPARE(model.columnCount(), 5);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), Ru("Владелец"));
        QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), Ru("Алгоритм шифрования ключей"));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), Ru("Ошибка"));

        // Additions go to their place by owner name; a certificate already listed is not added.
        for (const char* name : {"rsa-recipient", "recipient2", "recipient", "recipient2"})
            model.AddCertificate(Cert(name));
        QCOMPARE(Owners(model.Certificates()),
                 QStringList({"Test RSA Recipient", "Test Recipient", "Test Recipient Two"}));
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("Test Recipient"));
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("Kestrum Test GOST CA"));
        QCOMPARE(model.data(model.index(1, 2)).userType(), int(QMetaType::QDateTime));
        QVERIFY(model.data(model.index(1, 0), Qt::DecorationRole).isNull());
        QVERIFY(model.data(model.index(3, 0)).isNull());

        // No common provider for GOST and RSA keys: column 3 names the algorithm of type 0.
        std::string provider = "unchanged";
        QVERIFY(!model.FindCommonProvider(provider));
        QCOMPARE(provider, std::string("unchanged"));
        const QString none = ostrel::utils::GetEncryptAlgName(0);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model.data(model.index(row, 3)).toString(), none);

        // Rows 0 and 2 removed leave the former row 1.
        model.RemoveCertificates({model.index(2, 0), model.index(0, 1), model.index(0, 3), model.index(2, 4)});
        QCOMPARE(Owners(model.Certificates()), QStringList({"Test Recipient"}));
        QVERIFY(model.FindCommonProvider(provider));
        QVERIFY(!provider.empty());
        QVERIFY(model.data(model.index(0, 3)).toString() != none);

        // A list set as a whole keeps its order, duplicates included.
        model.SetCertificates({Cert("recipient2"), Cert("recipient"), Cert("recipient")});
        QCOMPARE(Owners(model.Certificates()),
                 QStringList({"Test Recipient Two", "Test Recipient", "Test Recipient"}));
        QCOMPARE(Owners({model.CertificateAt(0)}), QStringList({"Test Recipient Two"}));
        QVERIFY(!model.CertificateAt(3));
    }

    // ---- Recipient widget ----

    void widgetStartsFromTheStoredListAndReportsIt() {
        ostrel::settings::SetReceiverCerts({Cert("recipient2"), Cert("recipient")});
        ostrel::settings::SetArcFilesBeforeEncrypt(true);
        ostrel::settings::SetChangeEncCerts(false);
        CertManagerWidget widget(nullptr);
        QSignalSpy spy(&widget, &CertManagerWidget::SignalCertListChanged);
        QVERIFY(spy.wait(2000));
        QCOMPARE(spy.takeFirst(), QVariantList({false, true}));
        QCOMPARE(Owners(widget.GetCertificates()), QStringList({"Test Recipient Two", "Test Recipient"}));
        QVERIFY(Child<QCheckBox>(&widget, "cbArcFiles_")->isChecked());
        QVERIFY(!Child<QCheckBox>(&widget, "cbChangeEncCerts_")->isChecked());
        QVERIFY(Child<QLabel>(&widget, "lbDesc_")->text().startsWith(Ru("Для шифрования будет использован")));

        Child<QCheckBox>(&widget, "cbArcFiles_")->click();
        Child<QCheckBox>(&widget, "cbChangeEncCerts_")->click();
        widget.SaveOptions();
        QVERIFY(!ostrel::settings::ArcFilesBeforeEncrypt());
        QVERIFY(ostrel::settings::ChangeEncCerts());
    }

    void widgetAddsAndRemoves() {
        CertManagerWidget widget(nullptr);
        QSignalSpy spy(&widget, &CertManagerWidget::SignalCertListChanged);
        widget.resize(widget.sizeHint().expandedTo(QSize(451, 379)));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, ostreltest::kPatienceMs));
        QVERIFY(spy.count() == 1 || spy.wait(2000));
        QCOMPARE(spy.takeFirst(), QVariantList({true, true}));
        QLabel* desc = Child<QLabel>(&widget, "lbDesc_");
        QCOMPARE(desc->text(), Ru("Укажите сертификаты получателей"));
        QTableView* table = Child<QTableView>(&widget, "lwReceiverCerts_");
        QPushButton* remove = Child<QPushButton>(&widget, "butDelReceiverCert_");
        QPushButton* details = Child<QPushButton>(&widget, "butDetailsReceiverCert_");
        QVERIFY(!remove->isEnabled() && !details->isEnabled());

        // Insert opens the selection over "AddressBook"; cancelling it changes nothing.
        Choose({});
        QTest::keyClick(table, Qt::Key_Insert);
        QCOMPARE(spy.count(), 0);
        Choose({QStringLiteral("Test RSA Recipient"), QStringLiteral("Test Recipient")});
        QTest::keyClick(table, Qt::Key_Insert);
        QCOMPARE(spy.takeFirst(), QVariantList({false, false}));
        QCOMPARE(Owners(widget.GetCertificates()), QStringList({"Test RSA Recipient", "Test Recipient"}));
        QVERIFY(desc->text().startsWith(Ru("Не удалось найти подходящий криптопровайдер для шифрования")));
        Shot(&widget, QStringLiteral("recipients_warning.png"));

        // Delete with nothing selected asks nothing.
        QTest::keyClick(table, Qt::Key_Delete);
        QTest::qWait(100);
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // "No" keeps the rows; "Yes" removes them.
        table->selectRow(0);
        QVERIFY(remove->isEnabled() && details->isEnabled());
        QCOMPARE(widget.SelectedRowCount(), 1);
        QString title, text;
        Answer(QMessageBox::No, &title, &text);
        remove->click();
        QCOMPARE(title, Ru("Удаление"));
        QCOMPARE(text, ostrel::utils::GetRemoveElementsQuestion(1));
        QCOMPARE(widget.GetCertificates().size(), std::size_t(2));
        Answer(QMessageBox::Yes, &title, &text);
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(Owners(widget.GetCertificates()), QStringList({"Test Recipient"}));
        QCOMPARE(spy.takeFirst(), QVariantList({false, true}));
        QVERIFY(!remove->isEnabled());

        // "Details..." shows the first selected row's certificate over the widget.
        Choose({QStringLiteral("Test Recipient Two")});
        Child<QPushButton>(&widget, "butAddReceiverCert_")->click();
        table->selectRow(1);
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(widget.SelectedRowCount(), 2);
        QWidget* owner = nullptr;
        QString shown;
        OnModalDialog([&](QDialog* dialog) {
            owner = dialog->parentWidget();
            shown = Child<QLabel>(dialog, "issuedTo")->text();
            dialog->accept();
        });
        details->click();
        QCOMPARE(owner, &widget);
        const QModelIndexList selected = table->selectionModel()->selectedRows(0);
        QCOMPARE(shown, table->model()->data(selected.front()).toString());
        QCOMPARE(shown, QStringLiteral("Test Recipient Two"));
        Shot(&widget, QStringLiteral("recipients.png"));
    }

    // ---- Settings dialog ----

    void settingsDialogStartsFromTheSettings() {
        ostrel::settings::SetIsInsertingTimeStamp(true);  // without an address: unchecked
        ostrel::settings::SetAttachSign(false);
        ostrel::settings::SetBase64Encoding(true);
        ostrel::settings::SetSenderCert(Cert("emptyski"));  // not in "My": not specified
        ostrel::SettingsForm form(nullptr);
        QVERIFY(!(form.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(form.windowTitle(), Ru("Настройки"));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(form.width() >= 470 && form.height() >= 624);
        // It fits the screen: as high as the form where the recipient table can give way, and as
        // wide as the table's headers need (within the screen).
        // (Where the screen is too narrow for the table, as the offscreen platform's 800 x 600,
        // the table scrolls instead and the dialog may be taller.)
        if (form.width() < ostrel::AvailableScreenWidth(&form))
            QCOMPARE(form.height(), 624);
        QVERIFY(form.width() <= ostrel::AvailableScreenWidth(&form));
        form.show();
        QCoreApplication::processEvents();
        auto* list = Child<QTableView>(&form, "lwReceiverCerts_");
        for (int column = 0; column < list->model()->columnCount(); ++column)
            QVERIFY(list->columnWidth(column) >= list->horizontalHeader()->sectionSizeHint(column));
        QVERIFY(!Child<QCheckBox>(&form, "cbInsertTimeStamp_")->isChecked());
        QVERIFY(!Child<QCheckBox>(&form, "cbAttachSign_")->isChecked());
        QVERIFY(Child<QCheckBox>(&form, "cbBase64Encoding_")->isChecked());
        QCOMPARE(Child<QLabel>(&form, "lbCertDesc_")->text(), Ru("Не задан"));
        QCOMPARE(Child<QPushButton>(&form, "butChangeSenderCert_")->text(), Ru("Задать..."));
        QVERIFY(!Child<QPushButton>(&form, "butDetailsSenderCert_")->isEnabled());
        QVERIFY(Child<QLabel>(&form, "lbTSPServerUrl_")->text().contains(Ru("><nobr>TSP-сервер</nobr></a>")));

        // OK without a signing certificate stores the empty reference; the dialog has no
        // control for the certificate request flag.
        ostrel::settings::SetValue(ostrel::settings::keyTSPServerRequestCert, false, ostrel::settings::SharedScope);
        Child<QPushButton>(&form, "butOk_")->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        const ostrel::settings::CertIndent empty = ostrel::settings::DecodeCertIndent(
            ostrel::settings::Value(ostrel::settings::keySenderCert, QVariant(), ostrel::settings::SharedScope)
                .toByteArray());
        QVERIFY(empty == ostrel::settings::CertIndent());
        QVERIFY(!ostrel::settings::IsInsertingTimeStamp());
        QVERIFY(!ostrel::settings::TSPServerRequestCert());
    }

    void settingsDialogTimeStampBoxNeedsAnAddress() {
        ostrel::SettingsForm form(nullptr);
        form.show();
        QCheckBox* box = Child<QCheckBox>(&form, "cbInsertTimeStamp_");
        QLabel* link = Child<QLabel>(&form, "lbTSPServerUrl_");

        // Ticking without an address opens the server dialog; cancelling it unticks the box.
        bool opened = false;
        OnModalDialog([&](QDialog* dialog) {
            opened = qobject_cast<ostrel::GetTspServerUrl*>(dialog) != nullptr && dialog->parentWidget() == &form;
            Child<QPushButton>(dialog, "butCancel_")->click();
        });
        box->click();
        QVERIFY(opened);
        QVERIFY(!box->isChecked());

        // Accepting an address leaves the box ticked and shows the address, escaped.
        const QString address = QStringLiteral("http://tsa.example/<b>x</b>&y");
        OnModalDialog([&](QDialog* dialog) {
            Child<QLineEdit>(dialog, "leTSPUrl_")->setText(address);
            Child<QPushButton>(dialog, "butOk_")->click();
        });
        box->click();
        QVERIFY(box->isChecked());
        QVERIFY2(link->text().contains(QStringLiteral("><nobr>") + address.toHtmlEscaped() + QStringLiteral("</nobr></a>")),
                 qPrintable(link->text()));

        // An address with a user and password shows without them: this one, whose password holds
        // '@' and '/' unescaped, with "***" where a password may stand.
        OnModalDialog([&](QDialog* dialog) {
            Child<QLineEdit>(dialog, "leTSPUrl_")->setText(QStringLiteral("http://bob:Qzx@Wvq/Jkr@tsa.example/"));
            Child<QPushButton>(dialog, "butOk_")->click();
        });
        link->linkActivated(QStringLiteral("tsp.tsp"));
        QVERIFY2(link->text().contains(QStringLiteral("><nobr>http://***@tsa.example/</nobr></a>")),
                 qPrintable(link->text()));
        for (const char* word : {"bob", "Qzx", "Wvq", "Jkr"})
            QVERIFY2(!link->text().contains(QLatin1String(word)), qPrintable(link->text()));
        Shot(&form, QStringLiteral("settings_address_with_user.png"));
        OnModalDialog([&](QDialog* dialog) {
            Child<QLineEdit>(dialog, "leTSPUrl_")->setText(address);
            Child<QPushButton>(dialog, "butOk_")->click();
        });
        link->linkActivated(QStringLiteral("tsp.tsp"));

        // With an address set, ticking opens nothing.
        box->click();
        QVERIFY(!box->isChecked());
        box->click();
        QTest::qWait(100);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(box->isChecked());

        // Cancel writes nothing.
        Child<QPushButton>(&form, "butCancel_")->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(ostrel::settings::TSPServerUrl().isEmpty());
        QVERIFY(!ostrel::settings::IsInsertingTimeStamp());
    }

    void settingsDialogSavesEverythingOnOk() {
        ostrel::settings::SetReceiverCerts({Cert("recipient")});
        ostrel::SettingsForm form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        QPushButton* ok = Child<QPushButton>(&form, "butOk_");
        CertManagerWidget* recipients = Child<CertManagerWidget>(&form, "certManager_");

        // A selection that returns nothing leaves the signing certificate unset.
        Choose({});
        Child<QPushButton>(&form, "butChangeSenderCert_")->click();
        QCOMPARE(Child<QLabel>(&form, "lbCertDesc_")->text(), Ru("Не задан"));
        Choose({QStringLiteral("Test Signer")});
        Child<QPushButton>(&form, "butChangeSenderCert_")->click();
        const CertificatePtr signer = Cert("signer");
        QCOMPARE(Child<QLabel>(&form, "lbCertDesc_")->text(),
                 Ru("Test Signer , действителен до ") +
                     ostrel::utils::DateTimeToString(ostrel::utils::GetCertExpireDateTime(signer)));
        QCOMPARE(Child<QPushButton>(&form, "butChangeSenderCert_")->text(), Ru("Изменить..."));
        QVERIFY(Child<QPushButton>(&form, "butDetailsSenderCert_")->isEnabled());

        OnModalDialog([](QDialog* dialog) {
            Child<QLineEdit>(dialog, "leTSPUrl_")->setText(QStringLiteral("http://tsa.example/"));
            Child<QGroupBox>(dialog, "gbUseProxy_")->setChecked(true);
            Child<QLineEdit>(dialog, "leProxyAddress_")->setText(QStringLiteral("proxy:3128"));
            Child<QPushButton>(dialog, "butOk_")->click();
        });
        Child<QCheckBox>(&form, "cbInsertTimeStamp_")->click();
        Child<QCheckBox>(&form, "cbBase64Encoding_")->click();

        // A recipient list without a common provider keeps OK disabled.
        QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), ostreltest::kPatienceMs);
        Choose({QStringLiteral("Test RSA Recipient")});
        QTest::keyClick(Child<QTableView>(recipients, "lwReceiverCerts_"), Qt::Key_Insert);
        QVERIFY(!ok->isEnabled());
        Shot(&form, QStringLiteral("settings_no_provider.png"));
        Child<QTableView>(recipients, "lwReceiverCerts_")->selectRow(0);
        QString title, text;
        Answer(QMessageBox::Yes, &title, &text, QStringLiteral("recipients_remove.png"));
        Child<QPushButton>(recipients, "butDelReceiverCert_")->click();
        QVERIFY(ok->isEnabled());
        Choose({QStringLiteral("Test Recipient Two")});
        QTest::keyClick(Child<QTableView>(recipients, "lwReceiverCerts_"), Qt::Key_Insert);
        QVERIFY(ok->isEnabled());
        Child<QCheckBox>(recipients, "cbArcFiles_")->click();
        Shot(&form, QStringLiteral("settings.png"));

        // Nothing reached the settings yet.
        QVERIFY(ostrel::settings::TSPServerUrl().isEmpty());
        QVERIFY(!ostrel::settings::HasSenderCert());

        ok->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(ostrel::settings::IsInsertingTimeStamp());
        QVERIFY(ostrel::settings::Base64Encoding());
        QCOMPARE(ostrel::settings::TSPServerUrl(), QStringLiteral("http://tsa.example/"));
        QCOMPARE(ostrel::settings::TSPServerProxyUrl(), QStringLiteral("proxy:3128"));
        QVERIFY(ostrel::settings::IsUsingProxyForTSPServer());
        QVERIFY(!ostrel::settings::IsUsingDefaultProxyForTSPServer());
        QVERIFY(ostrel::settings::AttachSign());
        QCOMPARE(Owners({ostrel::settings::SenderCert()}), QStringList({"Test Signer"}));
        QCOMPARE(Owners(ostrel::settings::ReceiverCerts()), QStringList({"Test Recipient", "Test Recipient Two"}));
        QVERIFY(ostrel::settings::ArcFilesBeforeEncrypt());
        QVERIFY(ostrel::settings::ChangeEncCerts());

        // A new dialog starts from what was stored.
        ostrel::SettingsForm again(nullptr);
        QVERIFY(Child<QCheckBox>(&again, "cbInsertTimeStamp_")->isChecked());
        QVERIFY(Child<QLabel>(&again, "lbTSPServerUrl_")->text().contains(QStringLiteral("><nobr>http://tsa.example/</nobr></a>")));
        QVERIFY(Child<QLabel>(&again, "lbCertDesc_")->text().startsWith(QStringLiteral("Test Signer")));
    }

    // OK with a link in the settings file's place (as another user could have put one there
    // before the work folder was the user's alone): nothing is written where it leads and
    // nothing is saved; a message names the file and says so, and the dialog closes.
    void settingsDialogSavesNothingThroughALink() {
        ostreltest::TempDir elsewhere("settings-link");
        const std::string victim = elsewhere.File("victim.txt");
        QVERIFY(ostreltest::WriteText(victim, "the user's own text\n"));
        const QString settingsFile = ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope);
        QFile::remove(settingsFile);
        QVERIFY(::symlink(victim.c_str(), QFile::encodeName(settingsFile).constData()) == 0);
        ostrel::SettingsForm form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        Child<QCheckBox>(&form, "cbBase64Encoding_")->click();
        QString title, text;
        Answer(QMessageBox::Ok, &title, &text, QStringLiteral("settings_not_saved.png"));
        Child<QPushButton>(&form, "butOk_")->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QCOMPARE(title, form.windowTitle());
        QCOMPARE(text, Ru("Настройки не сохранены.\n\n«") + settingsFile +
                           Ru("» — символическая ссылка: по ссылкам в своей рабочей папке программа не переходит. "
                              "Удалите ссылку, и программа создаст на её месте свой файл или папку."));
        QCOMPARE(ostreltest::ReadText(victim), std::string("the user's own text\n"));
        QVERIFY(QFileInfo(settingsFile).isSymLink());
        QVERIFY(!ostrel::settings::Base64Encoding());
        QFile::remove(settingsFile);
    }

    // «Задать...» (the signing certificate, store "My") and «Добавить...» (the recipients, store
    // "AddressBook") when the store cannot be opened: a message names the store with the system's
    // reason and says where the stores lie; nothing is chosen.
    void aStoreThatCannotBeOpenedIsTold_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the stores' folder lies under a file") << "root a file";
        QTest::newRow("the store's folder cannot be read") << "store unreadable";
    }
    void aStoreThatCannotBeOpenedIsTold() {
        QFETCH(QString, kind);
        ostreltest::TempDir stores("stores");
        const QByteArray root = qgetenv("OSTREL_CRYPT_ROOT");
        const auto restore = qScopeGuard([&root] { qputenv("OSTREL_CRYPT_ROOT", root); });
        // The system lets root read any folder.
        if (kind.contains(QLatin1String("unreadable")) && ::geteuid() == 0)
            QSKIP("the tests run as root, who may read every folder: run them as another user");
        DWORD error = 0;
        QVERIFY(BreakStores(kind, stores, &error));
        const QString where = Ru("\n\nХранилища находятся в папке, которую задает переменная OSTREL_CRYPT_ROOT (по "
                                 "умолчанию ~/.local/share/ostrel): у вас должно быть право читать ее и папки в ней.");
        ostrel::SettingsForm form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        QString title, text;
        Answer(QMessageBox::Ok, &title, &text, QStringLiteral("store_cannot_be_opened.png"));
        Child<QPushButton>(&form, "butChangeSenderCert_")->click();
        QCOMPARE(title, form.windowTitle());
        QCOMPARE(text, Ru("Не удалось открыть хранилище сертификатов «My»: ") +
                           ostrel::GetSystemErrorText(error, nullptr) + where);
        // Nothing is chosen: the line still says that none is set and why none can be.
        QCOMPARE(Child<QLabel>(&form, "lbCertDesc_")->text(),
                 Ru("Не задан\nНе удалось открыть хранилище сертификатов «My»: ") +
                     ostrel::GetSystemErrorText(error, nullptr));
        title.clear();
        text.clear();
        Answer(QMessageBox::Ok, &title, &text);
        Child<QPushButton>(&form, "butAddReceiverCert_")->click();
        QCOMPARE(title, form.windowTitle());
        QCOMPARE(text, Ru("Не удалось открыть хранилище сертификатов «AddressBook»: ") +
                           ostrel::GetSystemErrorText(error, nullptr) + where);
        if (kind != QLatin1String("root a file")) {
            ::chmod(stores.File("crypt/stores/my").c_str(), 0700);
            ::chmod(stores.File("crypt/stores/addressbook").c_str(), 0700);
        }
    }

    // The saved signing certificate and recipients while their stores cannot be opened (the
    // stores' folder lies under a file, the stores cannot be read, the stores' folder is
    // missing): the dialog says at its opening which store cannot be opened and why, in its lines
    // and in the log's English, and keeps what it could not read as saved: OK without a change
    // writes the saved references back as they were, and a recipient added (once the store can
    // be read again) and removed leaves the saved ones it could not read.
    void savedCertificatesStayWhileTheirStoreCannotBeOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the stores' folder lies under a file") << "root a file";
        QTest::newRow("the stores cannot be read") << "stores unreadable";
        QTest::newRow("the stores' folder is missing") << "root missing";
    }
    void savedCertificatesStayWhileTheirStoreCannotBeOpened() {
        using namespace ostrel::settings;
        QFETCH(QString, kind);
        ostreltest::TempDir stores("stores");
        const QByteArray root = qgetenv("OSTREL_CRYPT_ROOT");
        const auto restore = qScopeGuard([&root] { qputenv("OSTREL_CRYPT_ROOT", root); });
        // The system lets root read any folder.
        if (kind.contains(QLatin1String("unreadable")) && ::geteuid() == 0)
            QSKIP("the tests run as root, who may read every folder: run them as another user");
        DWORD error = 0;
        QVERIFY(BreakStores(kind, stores, &error));
        if (kind == QLatin1String("root missing")) {
            // With nothing saved, a store that was never made is an empty one: nothing to tell.
            ostrel::SettingsForm fresh(nullptr);
            QCOMPARE(Child<QLabel>(&fresh, "lbCertDesc_")->text(), Ru("Не задан"));
            QVERIFY(Child<QLabel>(&fresh, "lbStore_")->isHidden());
        }
        const auto unlock = qScopeGuard([&stores] {
            ::chmod(stores.File("crypt/stores/my").c_str(), 0700);
            ::chmod(stores.File("crypt/stores/addressbook").c_str(), 0700);
        });
        SetSenderCert(Cert("signer"));
        SetReceiverCerts({Cert("recipient"), Cert("recipient2")});
        const auto saved = [] {
            return QList<QByteArray>{Value(keySenderCert, QVariant(), SharedScope).toByteArray(),
                                     Value(keyReceiverCerts, QVariant(), SharedScope).toByteArray()};
        };
        const QList<QByteArray> before = saved();
        const QString reason = ostrel::GetSystemErrorText(error, nullptr);
        QString english;
        {
            const ostrel::EnglishTexts inEnglish;
            english = ostrel::GetSystemErrorText(error, nullptr);
        }
        QVERIFY(!reason.isEmpty() && !english.isEmpty());
        const int logged = ostreltest::LogText().size();

        ostrel::SettingsForm form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        QCOMPARE(Child<QLabel>(&form, "lbCertDesc_")->text(),
                 Ru("Не удалось открыть хранилище сертификатов «My»: ") + reason +
                     Ru(" Сохранённый сертификат не показан и останется в настройках, пока вы не зададите другой."));
        QCOMPARE(Child<QPushButton>(&form, "butChangeSenderCert_")->text(), Ru("Изменить..."));
        QVERIFY(!Child<QPushButton>(&form, "butDetailsSenderCert_")->isEnabled());
        QLabel* store = Child<QLabel>(&form, "lbStore_");
        QVERIFY(store->isVisible());
        QCOMPARE(store->text(), Ru("Не удалось открыть хранилище сертификатов «AddressBook»: ") + reason +
                                    Ru(" Сохранённые получатели (2) не показаны и останутся в настройках без изменений."));
        const QString log = ostreltest::LogText().mid(logged);
        for (const QString& record :
             {"The certificate store \"My\" cannot be opened: " + english +
                  " The saved certificate is not shown and stays in the settings until you set another.",
              "The certificate store \"AddressBook\" cannot be opened: " + english +
                  " The saved recipients (2) are not shown and stay in the settings as they are."})
            QVERIFY2(log.contains(QStringLiteral(" ostrel warning] ") + record + QLatin1Char('\n')),
                     qPrintable("no record \"" + record + "\" in the log:\n" + log));
        if (kind == QLatin1String("root a file")) Shot(&form, QStringLiteral("settings_store_cannot_be_opened.png"));
        Child<QPushButton>(&form, "butOk_")->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(saved(), before);

        // The recipients dialog of an encryption tells the store the same way, with nothing
        // drawn over the table.
        SetChangeEncCerts(true);
        QString told;
        bool overTable = true;
        OnModalDialog([&](QDialog* dialog) {
            QLabel* line = Child<QLabel>(dialog, "lbStore_");
            if (line->isVisible()) told = line->text();
            const QTableView* table = Child<QTableView>(dialog, "lwReceiverCerts_");
            overTable = Child<QPushButton>(dialog, "butAddReceiverCert_")->mapTo(dialog, QPoint(0, 0)).y() <
                        table->mapTo(dialog, QPoint(0, table->height())).y();
            if (kind == QLatin1String("root a file")) Shot(dialog, QStringLiteral("recipients_store_cannot_be_opened.png"));
            dialog->reject();
        });
        QVERIFY(!ostrel::RequestReceiverCerts(nullptr));
        QCOMPARE(told, store->text());
        QVERIFY(!overTable);
        QCOMPARE(saved(), before);

        // The stores readable again while the dialog is open: a saved recipient chosen again is
        // shown, and removed; the one still unread stays, and so does the signing certificate.
        ostrel::SettingsForm again(nullptr);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again, ostreltest::kPatienceMs));
        qputenv("OSTREL_CRYPT_ROOT", root);
        Choose({QStringLiteral("Test Recipient Two")});
        Child<QPushButton>(&again, "butAddReceiverCert_")->click();
        QCOMPARE(Child<QLabel>(&again, "lbStore_")->text(),
                 Ru("Не удалось открыть хранилище сертификатов «AddressBook»: ") + reason +
                     Ru(" Сохранённые получатели (1) не показаны и останутся в настройках без изменений."));
        QTableView* list = Child<QTableView>(&again, "lwReceiverCerts_");
        QCOMPARE(list->model()->rowCount(), 1);
        list->selectRow(0);
        QString title, text;
        Answer(QMessageBox::Yes, &title, &text);
        Child<QPushButton>(&again, "butDelReceiverCert_")->click();
        QCOMPARE(list->model()->rowCount(), 0);
        Child<QPushButton>(&again, "butOk_")->click();
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QCOMPARE(saved().front(), before.front());
        QCOMPARE(saved().back(), EncodeCertIndentList({CertIndentFromCert(Cert("recipient"))}));
        QCOMPARE(Owners(ReceiverCerts()), QStringList({"Test Recipient"}));
        QCOMPARE(Owners({SenderCert()}), QStringList({"Test Signer"}));
    }

    // The recipients dialog's OK while the settings file cannot be written (the user has made it
    // read-only): a save the user asked for (the list with its box ticked, an option changed)
    // that fails is told; with neither, nothing is to be saved and nothing is told. The
    // encryption goes on with the recipients chosen either way.
    void recipientsDialogTellsOnlyASaveAskedFor_data() {
        QTest::addColumn<bool>("keepList");
        QTest::addColumn<bool>("changeOption");
        QTest::newRow("nothing asked") << false << false;
        QTest::newRow("the list to be kept") << true << false;
        QTest::newRow("an option changed") << false << true;
    }
    void recipientsDialogTellsOnlyASaveAskedFor() {
        using namespace ostrel::settings;
        QFETCH(bool, keepList);
        QFETCH(bool, changeOption);
        SetReceiverCerts({Cert("recipient")});
        SetChangeEncCerts(true);
        const QString file = SettingsFilePath(SharedScope);
        const std::string before = ostreltest::ReadText(file.toStdString());
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0400) == 0);
        const auto writable = qScopeGuard([&file] { ::chmod(QFile::encodeName(file).constData(), 0600); });
        // The recipients chosen hold their store until they are let go of, as the program does
        // at its end.
        const auto forget = qScopeGuard([] { SetCurrentReceiverCerts({}); });
        QStringList boxes;
        bool recipients = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                if (recipients) return;
                recipients = true;
                for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                    if (box->text() == Ru("Сохранить выбранные сертификаты в настройках")) box->setChecked(keepList);
                if (changeOption) Child<QCheckBox>(dialog, "cbArcFiles_")->click();
                dialog->accept();
            }
        });
        poll.start(10);
        QVERIFY(ostrel::RequestReceiverCerts(nullptr));
        poll.stop();
        QVERIFY(recipients);
        QCOMPARE(Owners(CurrentReceiverCerts()), QStringList({"Test Recipient"}));
        if (keepList || changeOption) {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.front().startsWith(Ru("Настройки не сохранены.\n\n«") + file), qPrintable(boxes.front()));
        } else {
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        }
        QCOMPARE(ostreltest::ReadText(file.toStdString()), before);
    }

    // OK while the work folder is one that others may write in (shared after the start, by its
    // access control list or its mode): nothing is saved, the message says so, naming the work
    // folder and why, the log records it, and the dialog closes.
    void settingsDialogTellsAWorkFolderThatCannotBeUsed_data() {
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("logged");  // why, in the log's English
        QTest::addColumn<QString>("shot");
        const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
        QTest::newRow("access control list")
            << "setfacl -m u:nobody:rwx"
            << Ru("Список доступа папки «") + work +
                   Ru("» разрешает писать в нее пользователю «nobody»: он мог положить туда свои файлы. Права "
                      "доступа к уже существующей папке программа не меняет: отнимите у других право записи "
                      "(chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.")
            << "The access control list of the folder \"" + work +
                   "\" lets the user \"nobody\" write in it, so they could have put files of their own there. The "
                   "program leaves the permissions of an existing folder as they are: take the others' right to write "
                   "away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder of your own."
            << "settings_not_saved_workfolder.png";
        QTest::newRow("mode")
            << "chmod 0777"
            << Ru("В папку «") + work +
                   Ru("» может писать любой пользователь: кто угодно мог положить туда свои файлы. "
                      "Права доступа к уже существующей папке программа не меняет: отнимите у других право записи "
                      "(chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.")
            << "Every user may write in the folder \"" + work +
                   "\", so anyone could have put files of their own there. The program leaves the permissions of an "
                   "existing folder as they are: take the others' right to write away (chmod go-w, setfacl -b), or "
                   "point XDG_DATA_HOME at a folder of your own."
            << QString();
    }
    void settingsDialogTellsAWorkFolderThatCannotBeUsed() {
        QFETCH(QString, share);
        QFETCH(QString, why);
        QFETCH(QString, logged);
        QFETCH(QString, shot);
        ostrel::settings::SetTSPServerUrl(QStringLiteral("http://tsa.example/"));
        const QString settingsFile = ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope);
        const std::string before = ostreltest::ReadText(settingsFile.toStdString());
        // The log of this run is open before the folder is shared, as a program's is from its start.
        OSTREL_LOG(ostrel::logging::info) << "Before the work folder is shared";
        const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
        const std::string folder = ostreltest::Quote(ostreltest::TestWorkFolder());
        ostrel::SettingsForm form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        Child<QCheckBox>(&form, "cbBase64Encoding_")->click();
        QCOMPARE(ostreltest::Shell(share.toStdString() + " " + folder), 0);
        QString title, text;
        Answer(QMessageBox::Ok, &title, &text, shot);
        Child<QPushButton>(&form, "butOk_")->click();
        QCOMPARE(ostreltest::Shell("setfacl -b " + folder + " && chmod 0700 " + folder), 0);
        const QString told =
            Ru("Настройки не сохранены.\n\nРабочую папку «") + work + Ru("» сейчас нельзя использовать. ") + why;
        QVERIFY2(!text.isEmpty(), "OK told nothing of the settings not saved");
        QVERIFY2(text == told, qPrintable(QStringLiteral("the message is not the one that says the settings were not "
                                                         "saved and why: ") + text));
        QCOMPARE(title, form.windowTitle());
        QVERIFY2(form.result() == QDialog::Rejected, "OK closed the dialog as if the settings were saved");
        QVERIFY2(ostreltest::ReadText(settingsFile.toStdString()) == before, "the settings file was changed");
        QVERIFY(!ostrel::settings::Base64Encoding());
        // The log's record: a warning with the message's text, in the log's English whatever the
        // interface's language.
        QByteArray log;
        const QDir logs(work + QStringLiteral("/log"));
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) log += file.readAll();
        }
        const QByteArray record =
            ("The settings were not saved. The work folder \"" + work + "\" cannot be used now. " + logged).toUtf8();
        QVERIFY2(log.contains(" ostrel warning] " + record + "\n"),
                 qPrintable("the log has no English record of the settings not saved:\n" + QString::fromUtf8(log)));
    }

    // ---- About box ----

    void aboutShowsTheVersion() {
        ostrel::AboutForm about(nullptr);
        QCOMPARE(about.windowTitle(), Ru("О программе Orvix Ostrel"));
        QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(about.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
        WORD parts[4] = {0, 0, 0, 0};
        QVERIFY(ostrel::utils::GetFileProductVersion(
            QCoreApplication::applicationFilePath().toLocal8Bit().constData(), parts));
        QCOMPARE(Child<QLabel>(&about, "lbFullProgramName_")->text(),
                 QStringLiteral("Orvix Ostrel %1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]));
        QVERIFY(!Child<QLabel>(&about, "label")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(Child<QLabel>(&about, "label_7")->text().contains(QStringLiteral("mailto:")));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about, ostreltest::kPatienceMs));
        Shot(&about, QStringLiteral("about.png"));
        Child<QPushButton>(&about, "butOk_")->click();
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_qtest.moc"
