// A backslash is an ordinary character of a file name: every operation of command mode, given a
// list file that names `docs\plan.txt` or `a/b/..\..\plan.txt`, acts on that file and never on
// the file a reading of '\' as '/' would name (`docs/plan.txt`, `plan.txt`), which holds other
// bytes of the same kind. Outputs are held against `openssl cms` and python3's zipfile.
#include "app/commandmode.h"
#include "core/localnames.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "ui/progressdialog.h"
#include "ui/signinfoform.h"
#include "support/progressrows.h"
#include "support/qtfiles.h"
#include "support/workfolder.h"
#include "../../kestrum/tests/support/pki.h"

#include <boost/make_shared.hpp>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

#include <functional>

using kestrumtest::Pki;
using kestrumtest::Quote;
using ostreltest::ReadBytes;
using ostreltest::WriteBytes;

namespace {

std::string S(const QString& text) { return text.toStdString(); }

boost::shared_ptr<Kestrum::Certificate> Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(Pki::Get().Der(name)));
}

// Answers each message box with the next of the answers ("Yes" when none is left), closes each
// progress dialog once its run has ended and each verification result, keeping their texts.
class Driver : public QObject {
public:
    explicit Driver(QStringList answers) : answers(std::move(answers)) {
        connect(&timer, &QTimer::timeout, this, [this] { Tick(); });
        timer.start(10);
    }
    QStringList answers;
    QStringList boxes;    // texts of the message boxes and class names of other dialogs
    QStringList rows;     // progress rows, "<state>|<text>"
    QStringList results;  // the texts of each verification result window, one entry per window

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || handled.contains(modal)) return;
        if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
            if (ostreltest::TakeEndedRun(dialog, &rows, QString())) handled << modal;
        } else if (auto* form = qobject_cast<ostrel::SignInfoForm*>(modal)) {
            handled << modal;
            QStringList texts;
            for (QLabel* label : form->findChildren<QLabel*>()) texts << label->text();
            for (QTreeWidget* tree : form->findChildren<QTreeWidget*>())
                for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
                    for (int column = 0; column < (*it)->columnCount(); ++column) texts << (*it)->text(column);
            results << texts.join(QLatin1Char('|'));
            form->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            handled << modal;
            boxes << box->text();
            const QString answer = answers.isEmpty() ? QStringLiteral("&Yes") : answers.takeFirst();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer || button->text().remove(QLatin1Char('&')) == answer) {
                    button->click();
                    return;
                }
            }
            box->reject();
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            handled << modal;
            boxes << QString::fromLatin1(other->metaObject()->className());
            other->reject();
        }
    }
    QTimer timer;
    QList<QPointer<QWidget>> handled;
};

// Every file under root whose name holds no backslash, with its bytes: what the operations on
// the backslashed names must leave as it was.
QMap<QString, QByteArray> OtherFiles(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileName().contains(QLatin1Char('\\'))) files.insert(path.mid(root.size()), ReadBytes(path));
    }
    return files;
}

}  // namespace

class BackslashNamesTest : public QObject {
    Q_OBJECT
    QTemporaryDir data;

    QString Dir() const { return data.path() + QLatin1Char('/'); }

    // Command mode with the switch over one file, named in a list file as the file manager writes it.
    void Run(const char* command, const QString& file) {
        const QString list = QString::fromStdString(ostreltest::TestWorkFolder()) + QStringLiteral("/fileslist_") +
                             QUuid::createUuid().toString() + ".txt";
        WriteBytes(list, file.toLocal8Bit() + "\r\n");
        ostrel::RunCommandLine({QStringLiteral("ostrel"), QString::fromLatin1(command), list});
    }

    bool Openssl(const std::string& args) { return Pki::Get().Openssl(args); }

    // openssl's signature of content (attached or detached) by the RSA signer.
    void PeerSign(const QString& content, const QString& signature, bool attached) {
        QVERIFY(Openssl(std::string("cms -sign -binary -outform DER") + (attached ? " -nodetach" : "") + " -signer " +
                        Quote(Pki::Get().CertPath("rsa-signer")) + " -inkey " +
                        Quote(Pki::Get().KeyPath("rsa-signer")) + " -in " + Quote(S(content)) + " -out " +
                        Quote(S(signature))));
    }
    void PeerEncrypt(const QString& content, const QString& envelope) {
        QVERIFY(Openssl("cms -encrypt -binary -gost89 -outform DER -in " + Quote(S(content)) + " -out " +
                        Quote(S(envelope)) + " " + Quote(Pki::Get().CertPath("recipient"))));
    }
    // The number of signers openssl accepts in the signature (of the detached data when given),
    // -1 when it refuses; the content of an attached one goes to *content.
    int PeerSigners(const QString& signature, const QString& detached, QByteArray* content = nullptr) {
        const QString out = Dir() + "peer.out", signers = Dir() + "peer.signers";
        std::string args = "cms -verify -binary -inform DER -in " + Quote(S(signature)) + " -CAfile " +
                           Quote(S(Dir() + "ca-bundle.crt")) + " -purpose any -out " + Quote(S(out)) + " -signer " +
                           Quote(S(signers));
        if (!detached.isEmpty()) args += " -content " + Quote(S(detached));
        const bool ok = Openssl(args);
        if (content != nullptr) *content = ReadBytes(out);
        QFile::remove(out);
        const int count = ok ? QString::fromLatin1(ReadBytes(signers)).count(QStringLiteral("BEGIN CERTIFICATE")) : -1;
        QFile::remove(signers);
        return count;
    }
    QByteArray PeerDecrypts(const QString& envelope) {
        const QString out = Dir() + "peer.plain";
        if (!Openssl("cms -decrypt -binary -inform DER -in " + Quote(S(envelope)) + " -recip " +
                     Quote(Pki::Get().CertPath("recipient")) + " -inkey " + Quote(Pki::Get().KeyPath("recipient")) +
                     " -out " + Quote(S(out))))
            return QByteArray("<refused>");
        const QByteArray bytes = ReadBytes(out);
        QFile::remove(out);
        return bytes;
    }
    // python3's zipfile: "<name>=<content>" of every entry, one a line.
    QByteArray PeerEntries(const QString& zip) {
        const QString out = Dir() + "peer.entries";
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "open(sys.argv[2], 'w', encoding='utf-8', errors='replace').write(''.join("
            "i.filename + '=' + z.read(i).decode('utf-8', 'replace') + '\\n' for i in z.infolist()))\n";
        const QString py = Dir() + "entries.py";
        WriteBytes(py, QByteArray::fromStdString(script));
        if (kestrumtest::Shell("python3 " + Quote(S(py)) + " " + Quote(S(zip)) + " " + Quote(S(out))) != 0)
            return QByteArray("<refused>");
        const QByteArray entries = ReadBytes(out);
        QFile::remove(out);
        return entries;
    }

private slots:
    void initTestCase() {
        QVERIFY(!ostreltest::TestDataHome().empty());
        setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
        QVERIFY2(Pki::Get().Ready(), Pki::Get().Problem().c_str());
        const QString table = ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope);
        QFile::remove(table);
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/ostrel.ini", table));
        ostrel::settings::SetSenderCert(Cert("signer"));
        ostrel::settings::SetReceiverCerts({Cert("recipient")});
        ostrel::settings::SetChangeEncCerts(false);
        ostrel::settings::SetBase64Encoding(false);
        QCOMPARE(kestrumtest::Shell("cat " + Quote(Pki::Get().CertPath("gost-ca")) + " " +
                                    Quote(Pki::Get().CertPath("rsa-ca")) + " >" + Quote(S(Dir() + "ca-bundle.crt"))),
                 0);
    }

    void cleanupTestCase() { ostrel::settings::SetCurrentReceiverCerts({}); }

    void everyOperationActsOnTheNamedFileOnly_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("prefix");  // what stands before the name in the named file's path
        QTest::addColumn<QString>("folder");  // where that path is taken from
        const QStringList operations = {
            "sign attached", "sign detached", "co-sign", "verify attached",  "verify detached",
            "extract",       "encrypt",       "decrypt", "sign and encrypt", "archive and encrypt",
            "wipe"};
        for (const QString& operation : operations) {
            QTest::newRow(qPrintable(operation + ", docs\\plan.txt beside docs/plan.txt"))
                << operation << QStringLiteral("docs\\") << QString();
            QTest::newRow(qPrintable(operation + ", ..\\..\\plan.txt beside ../../plan.txt"))
                << operation << QStringLiteral("..\\..\\") << QStringLiteral("a/b/");
        }
    }

    // The named file and the other file hold content of the same kind (plain data, a signature,
    // an envelope) but other bytes; the operation's output carries the named file's content, and
    // every file without a backslash in its name keeps its bytes, none added or removed.
    void everyOperationActsOnTheNamedFileOnly() {
        QFETCH(QString, operation);
        QFETCH(QString, prefix);
        QFETCH(QString, folder);
        const QString root = Dir() + QStringLiteral("case/");
        QVERIFY(QDir(root).removeRecursively());
        QVERIFY(QDir().mkpath(root + "docs"));
        QVERIFY(QDir().mkpath(root + folder));
        // The named file and the one a '\'-for-'/' reading would name (docs/plan.txt, plan.txt).
        const QString named = root + folder + prefix + QStringLiteral("plan.txt");
        const QString other = QDir::cleanPath(root + folder + QString(prefix).replace('\\', '/')) + "/plan.txt";
        QVERIFY(QFileInfo(named).fileName().contains(QLatin1Char('\\')));
        const QByteArray mine = "the named file's own bytes\n", theirs = "the other file's bytes, never touched\n";
        // Plain data, and the kind of file the operation takes, for both files.
        WriteBytes(named, mine);
        WriteBytes(other, theirs);
        ostrel::settings::SetAttachSign(operation != "sign detached" && operation != "co-sign");
        ostrel::settings::SetArcFilesBeforeEncrypt(operation == "archive and encrypt");
        QString input = named;
        QStringList answers;
        const char* command = "-sig";
        if (operation == "co-sign") {
            PeerSign(named, named + ".sig", false);
            PeerSign(other, other + ".sig", false);
            answers << QStringLiteral("Add sign");
        } else if (operation == "verify attached" || operation == "extract") {
            PeerSign(named, named + ".sig", true);
            WriteBytes(other + ".sig", "not a signature");
            input = named + ".sig";
            command = operation == "extract" ? "-delsig" : "-valsig";
            if (operation == "extract") QVERIFY(QFile::remove(named));
        } else if (operation == "verify detached") {
            PeerSign(named, named + ".sig", false);
            WriteBytes(other + ".sig", "not a signature");
            command = "-valsig";
        } else if (operation == "decrypt") {
            PeerEncrypt(named, named + ".enc");
            PeerEncrypt(other, other + ".enc");
            QVERIFY(QFile::remove(named));
            input = named + ".enc";
            command = "-dec";
        } else if (operation == "encrypt" || operation == "archive and encrypt") {
            command = "-enc";
        } else if (operation == "sign and encrypt") {
            command = "-sigenc";
        } else if (operation == "wipe") {
            command = "-wipe";
        }
        if (QTest::currentTestFailed()) return;
        const QMap<QString, QByteArray> before = OtherFiles(root);

        Driver driver(answers);
        Run(command, input);
        ostrel::settings::SetArcFilesBeforeEncrypt(false);
        const QString seen = "boxes: " + driver.boxes.join(" / ") + "; rows: " + driver.rows.join(" / ");

        QCOMPARE(OtherFiles(root), before);
        QCOMPARE(ReadBytes(other), theirs);
        if (operation == "sign attached") {
            QByteArray content;
            QVERIFY2(PeerSigners(named + ".sig", QString(), &content) == 1, qPrintable(seen));
            QCOMPARE(content, mine);
        } else if (operation == "sign detached") {
            QVERIFY2(PeerSigners(named + ".sig", named) == 1, qPrintable(seen));
        } else if (operation == "co-sign") {
            QVERIFY2(PeerSigners(named + ".sig", named) == 2, qPrintable(seen));
        } else if (operation.startsWith("verify")) {
            QVERIFY2(driver.results.size() == 1, qPrintable(seen));
            const QString& result = driver.results.first();
            QVERIFY2(result.contains("|Correct|") && !result.contains("Error"), qPrintable(result));
        } else if (operation == "extract") {
            QVERIFY2(ReadBytes(named) == mine, qPrintable(seen));
        } else if (operation == "encrypt") {
            QCOMPARE(PeerDecrypts(named + ".enc"), mine);
        } else if (operation == "decrypt") {
            QVERIFY2(ReadBytes(named) == mine, qPrintable(seen));
        } else if (operation == "sign and encrypt") {
            const QString signature = Dir() + "opened.sig";
            WriteBytes(signature, PeerDecrypts(named + ".sig.enc"));
            QByteArray content;
            QVERIFY2(PeerSigners(signature, QString(), &content) == 1, qPrintable(seen));
            QCOMPARE(content, mine);
            QFile::remove(signature);
        } else if (operation == "archive and encrypt") {
            // Archived as it is, or refused with a row that names it; the other file is never packed.
            const QString archive = named + ".zip.enc";
            if (QFile::exists(archive)) {
                const QString zip = Dir() + "opened.zip";
                WriteBytes(zip, PeerDecrypts(archive));
                const QByteArray entries = PeerEntries(zip);
                QFile::remove(zip);
                QVERIFY2(entries.contains(mine) && !entries.contains(theirs), entries.constData());
            } else {
                // Named as every name is shown: its backslashes as "\\".
                QVERIFY2(driver.rows.join(" / ").contains(ostrel::utils::NameForDisplay(QFileInfo(named).fileName())),
                         qPrintable(seen));
            }
        } else if (operation == "wipe") {
            QVERIFY2(!QFileInfo::exists(named), qPrintable(seen));
        }
    }
};

QTEST_MAIN(BackslashNamesTest)
#include "backslashnames_qtest.moc"
