// Command mode over list files, as the file manager starts it, on the crypto library's test PKI:
// what it writes is held against `openssl cms`; the progress dialogs are closed from the event
// loop once their run has ended.
#include "app/commandmode.h"
#include "app/launchers.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "ui/progressdialog.h"
#include "ui/signinfoform.h"
#include "support/workfolder.h"
#include <ostrel/dialogkit.h>
#include <ostrel/shellcontract.h>
#include "../../kestrum/tests/support/pki.h"

#include <boost/make_shared.hpp>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUuid>
#include <QTextCodec>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using kestrumtest::Pki;
using kestrumtest::Quote;

namespace {

std::string S(const QString& text) { return text.toStdString(); }

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

boost::shared_ptr<Kestrum::Certificate> Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(Kestrum::Certificate::CreateCertFromByteArray(Pki::Get().Der(name)));
}

// Closes each progress dialog once its run has ended, and answers every other box: Yes when
// there is such a button and yes is set, otherwise a refusal. The boxes' texts are kept.
class Closer : public QObject {
public:
    explicit Closer(bool yes = false) {
        connect(&timer, &QTimer::timeout, this, [this, yes] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
                auto* close = dialog->findChild<QPushButton*>(QStringLiteral("butClose_"));
                if (close != nullptr && close->isEnabled()) {
                    ++progressDialogs;
                    auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
                    for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
                        const QTreeWidgetItem* row = tree->topLevelItem(i);
                        rows << row->text(0) + QLatin1Char('|') + row->toolTip(0) + QLatin1Char('|') +
                                    row->data(0, Qt::UserRole).toString();
                    }
                    close->click();
                }
            } else if (auto* result = qobject_cast<ostrel::SignInfoForm*>(modal)) {
                ++resultDialogs;
                QVERIFY(ostreltest::SaveShot(result, "command_mode_result.png"));
                result->reject();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                QAbstractButton* button = box->button(QMessageBox::Yes);
                if (yes && button != nullptr)
                    button->click();
                else
                    box->reject();
            } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                boxes << QString::fromLatin1(other->metaObject()->className());
                other->reject();
            }
        });
        timer.start(10);
    }
    int progressDialogs = 0;
    int resultDialogs = 0;
    QStringList boxes;
    QStringList rows;  // of the progress dialogs: "<title>|<tool tip>|<result text>"

private:
    QTimer timer;
};

}  // namespace

class CommandModeTest : public QObject {
    Q_OBJECT
    QTemporaryDir data;

    QString Dir() const { return data.path() + QLatin1Char('/'); }
    QString Work() const { return QString::fromStdString(ostreltest::TestWorkFolder()); }

    // A fresh name for a list file of the file manager's, in the work folder.
    QString ListFilePath() const {
        return Work() + QStringLiteral("/fileslist_") + QUuid::createUuid().toString() + ".txt";
    }

    // A list file of the file manager's naming the files, CR LF after each.
    QString ListFile(const QStringList& files) const {
        const QString path = ListFilePath();
        WriteBytes(path, (files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLocal8Bit());
        return path;
    }

    // A list file of lines lines naming keep.txt, the last one lengthened with 'x' so that the
    // file holds bytes bytes (nothing lengthened for 0).
    QString BoundList(int lines, qint64 bytes) const {
        QStringList names = QVector<QString>(lines, Dir() + "keep.txt").toList();
        if (bytes != 0) {
            const qint64 others = (Dir() + "keep.txt\r\n").toLocal8Bit().size() * qint64(lines - 1);
            const qint64 last = bytes - others - 2;
            names.last() = QString(int(last), QLatin1Char('x'));
            names.last().replace(0, (Dir() + "keep.txt").size(), Dir() + "keep.txt");
        }
        return ListFile(names);
    }

    // The names of the list files in the work folder.
    QStringList ListFilesInWorkFolder() const {
        QStringList names;
        for (const QString& name : QDir(Work()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (ostrel::contract::IsListFileName(name.toStdString())) names << name;
        return names;
    }

    // Where a run of noListFileOutlivesItsRun stops.
    enum class Stop { None, Recipients, CertificateQuestion, NoSigningCertificate };

    // Runs command mode with the switch over the files; the number of progress dialogs shown.
    int Run(const char* command, const QStringList& files, QString* list = nullptr, bool yes = false,
            Closer* seen = nullptr) {
        const QString path = ListFile(files);
        if (list != nullptr) *list = path;
        std::unique_ptr<Closer> own(seen == nullptr ? new Closer(yes) : nullptr);
        Closer& closer = seen != nullptr ? *seen : *own;
        ostrel::RunCommandLine({QStringLiteral("ostrel"), QString::fromLatin1(command), path});
        if (!closer.boxes.isEmpty() && !yes && seen == nullptr) qWarning() << "boxes:" << closer.boxes;
        return closer.progressDialogs;
    }

    bool PeerVerifies(const QString& signature, const QByteArray& expected) {
        const std::string out = S(Dir()) + "peer.out";
        if (!Pki::Get().Openssl("cms -verify -binary -inform DER -in " + Quote(S(signature)) + " -CAfile " +
                                Quote(Pki::Get().CertPath("gost-ca")) + " -purpose any -out " + Quote(out)))
            return false;
        return ReadBytes(QString::fromStdString(out)) == expected;
    }

    QByteArray PeerDecrypts(const QString& envelope, const std::string& recipient) {
        const std::string out = S(Dir()) + "peer.plain";
        if (!Pki::Get().Openssl("cms -decrypt -binary -inform DER -in " + Quote(S(envelope)) + " -recip " +
                                Quote(Pki::Get().CertPath(recipient)) + " -inkey " +
                                Quote(Pki::Get().KeyPath(recipient)) + " -out " + Quote(out)))
            return QByteArray("<refused>");
        return ReadBytes(QString::fromStdString(out));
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
        ostrel::settings::SetReceiverCerts({Cert("recipient"), Cert("recipient2")});
        ostrel::settings::SetChangeEncCerts(false);
    }

    void cleanupTestCase() { ostrel::settings::SetCurrentReceiverCerts({}); }

    // The work folder stops being the user's alone while a question of the operation is open (the
    // recipients dialog, whose recipients are to be saved in the settings; the question about an
    // expired certificate, answered Yes): nothing runs, a message says why, naming the work
    // folder and what is wrong with it, and no list file is left in it. (First: it answers every
    // box itself, before any test leaves a handler of the dialog kit waiting for a dialog.)
    void aWorkFolderSharedWhileAQuestionIsOpenRunsNothingAndSaysWhy_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("-enc, the recipients to be saved") << "-enc";
        QTest::newRow("-sig, an expired certificate taken") << "-sig";
    }
    void aWorkFolderSharedWhileAQuestionIsOpenRunsNothingAndSaysWhy() {
        QFETCH(QString, command);
        const QStringList before = ListFilesInWorkFolder();
        const QString input = Dir() + "shared " + command.mid(1) + ".txt";
        WriteBytes(input, "input of a run");
        const QString list = ListFile({input});
        if (command == QLatin1String("-enc"))
            ostrel::settings::SetChangeEncCerts(true);
        else
            ostrel::settings::SetSenderCert(Cert("expired"));
        const QByteArray work = QFile::encodeName(Work());
        const auto share = [&work] { QCOMPARE(::chmod(work.constData(), 0777), 0); };
        QStringList boxes;
        int progressDialogs = 0;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* progress = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
                auto* close = progress->findChild<QPushButton*>(QStringLiteral("butClose_"));
                if (close == nullptr || !close->isEnabled()) return;
                ++progressDialogs;
                close->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                if (box->text().startsWith(QLatin1String("The operation was not run")))
                    QVERIFY(ostreltest::SaveShot(box, "operation_not_run_" + command.mid(1) + ".png"));
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    share();
                    yes->click();
                } else {
                    box->accept();
                }
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                auto* save = dialog->findChild<QCheckBox*>();
                QVERIFY(save != nullptr);
                save->setChecked(true);
                share();
                dialog->accept();
            }
        });
        answer.start(10);
        ostrel::RunCommandLine({QStringLiteral("ostrel"), command, list});
        answer.stop();
        QCOMPARE(::chmod(work.constData(), 0700), 0);
        ostrel::settings::SetChangeEncCerts(false);
        ostrel::settings::SetSenderCert(Cert("signer"));

        QCOMPARE(progressDialogs, 0);
        QVERIFY(!boxes.isEmpty());
        const QString said = boxes.last();
        QVERIFY2(said.startsWith("The operation was not run: the work folder \"" + Work() +
                                 "\", which holds the list of the selected files, cannot be used now.\n\n"),
                 qPrintable(said));
        QVERIFY2(said.contains("Every user may write in the folder \"" + Work() + "\""), qPrintable(said));
        QVERIFY(!QFile::exists(list));
        QCOMPARE(ListFilesInWorkFolder(), before);
        QVERIFY(!QFile::exists(input + ".enc"));
        QVERIFY(!QFile::exists(input + ".sig"));
        QCOMPARE(ReadBytes(input), QByteArray("input of a run"));
    }

    void signAndEncryptOutputsOpenWithThePeer() {
        const QByteArray content = "the content of a file signed and encrypted from the file manager\n";
        WriteBytes(Dir() + "a.txt", content);
        WriteBytes(Dir() + "b b.txt", content + "b");

        QCOMPARE(Run("-sig", {Dir() + "a.txt", Dir() + "b b.txt"}), 1);
        QVERIFY(PeerVerifies(Dir() + "a.txt.sig", content));
        QVERIFY(PeerVerifies(Dir() + "b b.txt.sig", content + "b"));

        QString list;
        QCOMPARE(Run("-enc", {Dir() + "a.txt"}, &list), 1);
        QVERIFY(!QFile::exists(list));
        QCOMPARE(PeerDecrypts(Dir() + "a.txt.enc", "recipient"), content);
        QCOMPARE(PeerDecrypts(Dir() + "a.txt.enc", "recipient2"), content);

        QCOMPARE(Run("-sigenc", {Dir() + "b b.txt"}), 1);
        const QByteArray signature = PeerDecrypts(Dir() + "b b.txt.sig.enc", "recipient");
        WriteBytes(Dir() + "inner.sig", signature);
        QVERIFY(PeerVerifies(Dir() + "inner.sig", content + "b"));
    }

    void checksShowTheirResults() {
        const QByteArray content = "signed content to check and extract\n";
        WriteBytes(Dir() + "c.txt", content);
        WriteBytes(Dir() + "unsigned.txt", "no signature here");
        QCOMPARE(Run("-sig", {Dir() + "c.txt"}), 1);
        QFile::remove(Dir() + "c.txt");
        {
            Closer closer;
            Run("-valsig", {Dir() + "c.txt.sig"}, nullptr, false, &closer);
            QCOMPARE(closer.resultDialogs, 1);
            QVERIFY(closer.boxes.isEmpty());
        }
        {
            Closer closer;
            // A plain file: the user is asked for its signature; refused, nothing runs.
            Run("-valsig", {Dir() + "unsigned.txt"}, nullptr, false, &closer);
            QCOMPARE(closer.resultDialogs, 0);
            QCOMPARE(closer.boxes, QStringList{"QFileDialog"});
        }
        {
            Closer closer;
            QCOMPARE(Run("-delsig", {Dir() + "c.txt.sig"}, nullptr, false, &closer), 1);
            QCOMPARE(closer.resultDialogs, 1);
            QCOMPARE(ReadBytes(Dir() + "c.txt"), content);
        }
    }

    void decryptRestoresTheBytesAndWipeRemovesTheFiles() {
        const QByteArray content("\x00\x01 binary \xff bytes\r\n", 20);
        WriteBytes(Dir() + "plain.bin", content);
        QVERIFY(Pki::Get().Openssl("cms -encrypt -binary -gost89 -outform DER -in " + Quote(S(Dir() + "plain.bin")) +
                                   " -out " + Quote(S(Dir() + "secret.bin.enc")) + " " +
                                   Quote(Pki::Get().CertPath("recipient"))));
        QFile::remove(Dir() + "plain.bin");
        QCOMPARE(Run("-dec", {Dir() + "secret.bin.enc"}), 1);
        QCOMPARE(ReadBytes(Dir() + "secret.bin"), content);

        QString list;
        QCOMPARE(Run("-wipe", {Dir() + "secret.bin", Dir() + "secret.bin.enc"}, &list, true), 1);
        QVERIFY(!QFile::exists(Dir() + "secret.bin"));
        QVERIFY(!QFile::exists(Dir() + "secret.bin.enc"));
        QVERIFY(!QFile::exists(list));
    }

    void preChecksAskWhenNothingIsChosen() {
        // The recipients dialog: OK once the stored recipients are shown; Cancel refuses.
        ostrel::settings::SetChangeEncCerts(true);
        for (const bool accept : {true, false}) {
            ostrel::settings::SetCurrentReceiverCerts({});
            bool okEnabled = false, laidOut = false;
            ostreltest::OnModalDialog([&](QDialog* dialog) {
                QTimer::singleShot(200, dialog, [&, dialog] {
                    auto* ok = qobject_cast<ostrel::OkButton*>(dialog->findChild<ostrel::OkButton*>());
                    okEnabled = ok != nullptr && ok->isEnabled();
                    // Nothing is drawn over the list, and its headers and texts (names too) are whole.
                    auto* list = dialog->findChild<QTableView*>(QStringLiteral("lwReceiverCerts_"));
                    laidOut = list != nullptr;
                    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                        const QRect area(button->mapTo(dialog, QPoint(0, 0)), button->size());
                        if (list != nullptr && area.intersects(QRect(list->mapTo(dialog, QPoint(0, 0)), list->size())))
                            laidOut = false;
                    }
                    for (int column = 0; list != nullptr && column < list->model()->columnCount(); ++column)
                        if (list->columnWidth(column) < list->horizontalHeader()->sectionSizeHint(column) ||
                            list->columnWidth(column) <
                                static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column))
                            laidOut = false;
                    QVERIFY(ostreltest::SaveShot(dialog, "recipients_dialog.png"));
                    accept ? dialog->accept() : dialog->reject();
                });
            });
            QCOMPARE(ostrel::RequestReceiverCerts(nullptr), accept);
            QVERIFY(okEnabled);
            QVERIFY(laidOut);
            QCOMPARE(ostrel::settings::CurrentReceiverCerts().size(), std::size_t(2));
        }
        ostrel::settings::SetChangeEncCerts(false);

        // No signing certificate: the box offers the settings; Cancel ends the operation.
        ostrel::settings::SetSenderCert(nullptr);
        Closer closer;
        QVERIFY(!ostrel::EnsureSenderCertSpecified(nullptr));
        QCOMPARE(closer.boxes, QStringList{"You must specify a certificate for signing."});
        ostrel::settings::SetSenderCert(Cert("signer"));
    }

    void wrongCommandLinesTouchNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("switch in capitals") << QStringList{"ostrel", "-SIG", "LIST"};
        QTest::newRow("one argument too many") << QStringList{"ostrel", "-wipe", "LIST", "x"};
        QTest::newRow("list outside the work folder") << QStringList{"ostrel", "-wipe", "OUTSIDE"};
        QTest::newRow("list name with a suffix") << QStringList{"ostrel", "-wipe", "SUFFIXED"};
        QTest::newRow("a link in the list file's place") << QStringList{"ostrel", "-wipe", "LINKED"};
        QTest::newRow("a pipe in the list file's place") << QStringList{"ostrel", "-wipe", "PIPE"};
    }
    void wrongCommandLinesTouchNothing() {
        QFETCH(QStringList, arguments);
        WriteBytes(Dir() + "keep.txt", "keep");
        const QString list = ListFile({Dir() + "keep.txt"});
        const QString outside = Dir() + "fileslist_" + QUuid::createUuid().toString() + ".txt";
        QVERIFY(QFile::copy(list, outside));
        arguments.replaceInStrings(QStringLiteral("LIST"), list);
        arguments.replaceInStrings(QStringLiteral("OUTSIDE"), outside);
        const QString suffixed = list + QStringLiteral(".bak");
        QVERIFY(QFile::copy(list, suffixed));
        arguments.replaceInStrings(QStringLiteral("SUFFIXED"), suffixed);
        // A link of the list file's name in the work folder, to a list elsewhere; a pipe that
        // no one writes to, which a reader would wait on.
        const QString linked = ListFilePath(), pipe = ListFilePath();
        QVERIFY(QFile::link(outside, linked));
        arguments.replaceInStrings(QStringLiteral("LINKED"), linked);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        arguments.replaceInStrings(QStringLiteral("PIPE"), pipe);
        const QByteArray listed = ReadBytes(outside);
        Closer closer;
        QVERIFY(ostreltest::EndsInTime([&] { ostrel::RunCommandLine(arguments); },
                                       [&] { ostreltest::ReleasePipeReader(pipe.toStdString()); }));
        QCOMPARE(ReadBytes(outside), listed);
        QVERIFY(QFileInfo(linked).isSymLink());
        QVERIFY(QFileInfo::exists(pipe));
        QFile::remove(linked);
        QFile::remove(pipe);
        QCOMPARE(closer.progressDialogs, 0);
        QVERIFY(closer.boxes.isEmpty());
        QVERIFY(QFile::exists(Dir() + "keep.txt"));
        QVERIFY(QFile::exists(outside));
        QVERIFY(QFile::exists(suffixed));
        if (!arguments.contains(outside)) QVERIFY(QFile::exists(list));
        QFile::remove(list);
        QFile::remove(suffixed);
    }

    // A list beyond the bounds (one line or one byte too many) runs nothing: one message says
    // why, the list is gone and no file named in it is touched.
    void listsBeyondTheBoundsRunNothing_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("10,001 lines") << ostrel::kMaxListFileEntries + 1 << qint64(0);
        QTest::newRow("16 MiB and a byte") << 2 << ostrel::kMaxListFileBytes + 1;
    }
    void listsBeyondTheBoundsRunNothing() {
        QFETCH(int, lines);
        QFETCH(qint64, bytes);
        WriteBytes(Dir() + "keep.txt", "keep");
        const QString list = BoundList(lines, bytes);
        if (bytes != 0) QCOMPARE(QFileInfo(list).size(), bytes);
        Closer closer(true);
        ostrel::RunCommandLine({QStringLiteral("ostrel"), QStringLiteral("-wipe"), list});
        QCOMPARE(closer.progressDialogs, 0);
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.boxes[0].contains(QString::number(ostrel::kMaxListFileEntries)), qPrintable(closer.boxes[0]));
        QVERIFY(!QFile::exists(list));
        QCOMPARE(ReadBytes(Dir() + "keep.txt"), QByteArray("keep"));
    }

    // Up to the bounds a list is read whole.
    void aListAtTheBoundsIsRead_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("10,000 lines") << ostrel::kMaxListFileEntries << qint64(0);
        QTest::newRow("16 MiB") << 2 << ostrel::kMaxListFileBytes;
    }
    void aListAtTheBoundsIsRead() {
        QFETCH(int, lines);
        QFETCH(qint64, bytes);
        const QString list = BoundList(lines, bytes);
        if (bytes != 0) QCOMPARE(QFileInfo(list).size(), bytes);
        bool tooLong = true;
        const QStringList entries = ostrel::ReadFilesListFile(list, &tooLong);
        QVERIFY(!tooLong);
        QCOMPARE(entries.size(), lines);
        QCOMPARE(entries.first(), Dir() + "keep.txt");
        if (bytes != 0) QCOMPARE(entries.join(QString()).size() + 2 * qint64(lines), bytes);
        QVERIFY(!QFile::exists(list));
    }

    // No list file outlives the run it was written for, however the run ends: finished, stopped
    // by the user at a pre-check, or the settings command. A list file the command line names
    // outside the work folder is no list file of the program's and stays.
    void noListFileOutlivesItsRun_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("stop");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<int>("progressDialogs");
        QTest::addColumn<QString>("box");  // the question the run stopped at (in part), or none
        const int none = int(Stop::None);
        const QString question = QStringLiteral("Do you want to continue?");
        QTest::newRow("-enc") << "-enc" << none << false << 1 << QString();
        QTest::newRow("-enc stopped at the recipients") << "-enc" << int(Stop::Recipients) << false << 0 << "QDialog";
        QTest::newRow("-sig") << "-sig" << none << false << 1 << QString();
        QTest::newRow("-sig stopped at the certificate question")
            << "-sig" << int(Stop::CertificateQuestion) << false << 0 << question;
        QTest::newRow("-sigenc stopped at the signing certificate")
            << "-sigenc" << int(Stop::NoSigningCertificate) << false << 0
            << "You must specify a certificate for signing.";
        QTest::newRow("-dec") << "-dec" << none << false << 1 << QString();
        QTest::newRow("-wipe") << "-wipe" << none << false << 1 << QString();
        QTest::newRow("-set") << "-set" << none << false << 0 << "SettingsForm";
        QTest::newRow("-set, a list outside the work folder") << "-set" << none << true << 0 << "SettingsForm";
        QTest::newRow("-sig stopped, a list outside the work folder")
            << "-sig" << int(Stop::CertificateQuestion) << true << 0 << question;
    }
    void noListFileOutlivesItsRun() {
        QFETCH(QString, command);
        QFETCH(int, stop);
        QFETCH(bool, outside);
        QFETCH(int, progressDialogs);
        QFETCH(QString, box);
        const QStringList before = ListFilesInWorkFolder();
        const QString input = Dir() + "run " + QString::fromLatin1(QTest::currentDataTag()) + ".txt";
        WriteBytes(input, "input of a run");
        QStringList files{input};
        if (command == QLatin1String("-dec")) {
            QVERIFY(Pki::Get().Openssl("cms -encrypt -binary -gost89 -outform DER -in " + Quote(S(input)) + " -out " +
                                       Quote(S(input + ".enc")) + " " + Quote(Pki::Get().CertPath("recipient"))));
            QFile::remove(input);
            files = QStringList{input + ".enc"};
        }
        QString list = ListFile(files);
        if (outside) {
            const QString copy = Dir() + QFileInfo(list).fileName();
            QVERIFY(QFile::rename(list, copy));
            list = copy;
        }
        if (stop == int(Stop::Recipients)) ostrel::settings::SetChangeEncCerts(true);
        if (stop == int(Stop::CertificateQuestion)) ostrel::settings::SetSenderCert(Cert("expired"));
        if (stop == int(Stop::NoSigningCertificate)) ostrel::settings::SetSenderCert(nullptr);
        Closer closer(stop == int(Stop::None));
        ostrel::RunCommandLine({QStringLiteral("ostrel"), command, list});
        ostrel::settings::SetChangeEncCerts(false);
        ostrel::settings::SetSenderCert(Cert("signer"));

        QCOMPARE(closer.progressDialogs, progressDialogs);
        if (!box.isEmpty()) {
            QCOMPARE(closer.boxes.size(), 1);
            QVERIFY2(closer.boxes[0].contains(box), qPrintable(closer.boxes[0]));
        }
        QCOMPARE(QFile::exists(list), outside);
        QCOMPARE(ListFilesInWorkFolder(), before);
        QFile::remove(list);
    }

    // A listed name whose bytes are not valid UTF-8 (the locale's character set here) reaches no
    // file the program can open, nor the file whose name is its likeness ("caf\uFFFD.txt", a
    // valid name of its own); nor does that likeness itself, as a file manager that lost the
    // bytes lists it: which of the two was meant cannot be told. One message names the name
    // that is not valid, with its byte escaped, and the other files are processed. Among them the
    // file whose name holds a real backslash, "caf\xE9.txt" in eleven characters: its question and
    // its row (title, tool tip, text) show the backslash as "\\", so that it never reads like the
    // name refused.
    void aNameNotValidInTheCharacterSetIsNamedAndLeftAlone_data() {
        QTest::addColumn<QByteArray>("listed");
        QTest::newRow("the name in Latin-1") << QByteArray("caf\xe9.txt");  // as an old archive or a stick may hold it
        QTest::newRow("its likeness") << QByteArray("caf\xef\xbf\xbd.txt");
    }
    void aNameNotValidInTheCharacterSetIsNamedAndLeftAlone() {
        QFETCH(QByteArray, listed);
        QTextCodec* const locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        const QByteArray folder = QFile::encodeName(Dir());
        const QByteArray latin1 = folder + "caf\xe9.txt";
        const QString likeness = Dir() + QString::fromUtf8("caf\uFFFD.txt");
        WriteBytes(QFile::decodeName(folder) + "plain.txt", "plain");
        WriteBytes(likeness, "the likeness, another file");
        {
            QFile raw;
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            QVERIFY(fd >= 0);
            QVERIFY(raw.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
            raw.write("the named file");
        }
        const QString backslashed = Dir() + QStringLiteral("caf\\xE9.txt");
        WriteBytes(backslashed, "a backslash in its name");
        const QString list = ListFilePath();
        WriteBytes(list, folder + listed + "\r\n" + folder + "plain.txt\r\n" + QFile::encodeName(backslashed) + "\r\n");
        Closer closer(true);
        ostrel::RunCommandLine({QStringLiteral("ostrel"), QStringLiteral("-wipe"), list});
        QTextCodec::setCodecForLocale(locale);

        QCOMPARE(closer.progressDialogs, 1);
        QVERIFY(!QFile::exists(Dir() + "plain.txt"));
        QVERIFY(!QFile::exists(backslashed));
        const QString refused = Dir() + QStringLiteral("caf\\xE9.txt");  // as the message names the name refused
        const QString shown = QStringLiteral("caf\\\\xE9.txt");         // the backslash shown as "\\"
        QCOMPARE(closer.rows.size(), 2);
        const QStringList parts = closer.rows[1].split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 3);
        QVERIFY2(parts[0].endsWith(QLatin1Char('"') + shown + QLatin1Char('"')), qPrintable(parts[0]));
        QCOMPARE(parts[1], parts[0]);
        QVERIFY2(parts[2].contains(Dir() + shown + QLatin1Char('\n')), qPrintable(parts[2]));
        for (const QString& row : closer.rows) QVERIFY2(!row.contains(refused), qPrintable(row));
        const QStringList questions = closer.boxes.filter(shown);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(!questions[0].contains(refused), qPrintable(questions[0]));
        QCOMPARE(ReadBytes(likeness), QByteArray("the likeness, another file"));
        struct stat info {};
        QCOMPARE(::stat(latin1.constData(), &info), 0);
        QCOMPARE(qint64(info.st_size), qint64(14));
        const QStringList warnings = closer.boxes.filter(QStringLiteral("character set"));
        QCOMPARE(warnings.size(), 1);
        // The name not valid with its byte escaped; its likeness, listed, as it reads, with the
        // name it reads like.
        const bool alike = listed.endsWith("\xef\xbf\xbd.txt");
        QVERIFY2(warnings[0].contains("(UTF-8)") &&
                     warnings[0].endsWith(alike ? "\n" + likeness + " (reads like " + Dir() + "caf\\xE9.txt)"
                                                : "\n" + Dir() + "caf\\xE9.txt") &&
                     warnings[0].count(QChar(QChar::ReplacementCharacter)) == (alike ? 1 : 0),
                 qPrintable(warnings[0]));
        QVERIFY(!QFile::exists(list));
        QFile::remove(likeness);
        ::unlink(latin1.constData());
    }

    // What a list's lines give, by their bytes: the names the program can open, in order, and the
    // nearest likeness of those it cannot.
    void listLinesAreTakenOnlyWhenTheirNamesAreWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("uncarried");
        const QString likeness = QString::fromUtf8("/d/caf\uFFFD.txt");
        const auto utf = [](const char* codec, const QString& text) {
            return QTextCodec::codecForName(codec)->fromUnicode(text);  // with its byte-order mark
        };
        QTest::newRow("UTF-8, a byte of Latin-1 among the lines")
            << QByteArray("/d/a.txt\r\n/d/caf\xe9.txt\r\n\r\n/d/\xd0\xbc\xd0\xbd\n")
            << QStringList{"/d/a.txt", "", QString::fromUtf8("/d/мн")} << QStringList{"/d/caf\\xE9.txt"};
        QTest::newRow("a cut character at the end")
            << QByteArray("/d/a.txt\n/d/\xd0") << QStringList{"/d/a.txt"} << QStringList{"/d/\\xD0"};
        QTest::newRow("a valid U+FFFD of its own, with no name beside it that it reads like")
            << QByteArray("/d/caf\xef\xbf\xbd.txt\n") << QStringList{likeness} << QStringList();
        QTest::newRow("UTF-8 after its byte-order mark")
            << QByteArray("\xef\xbb\xbf/d/\xd0\xbc\xd0\xbd\r\n/d/caf\xe9.txt")
            << QStringList{QString::fromUtf8("/d/мн")} << QStringList{"/d/caf\\xE9.txt"};
        QTest::newRow("UTF-16, a lone surrogate")
            << utf("UTF-16LE", QString::fromUtf8("/d/мн\r\n/d/x") + QChar(0xd800) + QStringLiteral(".txt\r\n/d/b\r\n"))
            << QStringList{QString::fromUtf8("/d/мн"), "/d/b"} << QStringList{"/d/x\\uD800.txt"};
        // Bytes of a line end inside the name, across two characters: U+0A05 U+0400 is 05 0A 00 04
        // in UTF-16LE, U+0100 U+0A05 is 01 00 0A 05 in UTF-16BE, and U+0A00 U+0100 is
        // 00 0A 00 00 00 01 00 00 in UTF-32LE. The name is one line, whole.
        const QString straddled = QString::fromUtf8("/d/\u0A05\u0400\u0100\u0A05\u0A00\u0100.txt");
        for (const char* codec : {"UTF-16LE", "UTF-16BE", "UTF-32LE"})
            QTest::newRow(qPrintable(QStringLiteral("%1, a line end across two characters").arg(codec)))
                << utf(codec, straddled + QStringLiteral("\r\n/d/b\r\n")) << QStringList{straddled, "/d/b"}
                << QStringList();
    }
    void listLinesAreTakenOnlyWhenTheirNamesAreWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, files);
        QFETCH(QStringList, uncarried);
        QTextCodec* const locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        const QString list = ListFilePath();
        WriteBytes(list, bytes);
        QList<ostrel::utils::RefusedName> left{{ostrel::utils::RefusedName::Why::NotWhole, "stale", {}}};
        bool tooLong = true;
        const QStringList read = ostrel::ReadFilesListFile(list, &tooLong, &left);
        QTextCodec::setCodecForLocale(locale);
        QCOMPARE(read, files);
        QList<ostrel::utils::RefusedName> expected;
        for (const QString& name : uncarried) expected.append({ostrel::utils::RefusedName::Why::NotWhole, name, {}});
        QVERIFY(left == expected);
        QVERIFY(!tooLong);
        QVERIFY(!QFile::exists(list));
    }

    // The pre-checks that the main window and command mode share.
    void preChecksComeInOrderAndChooseTheArchivingForm() {
        using ostrel::Operation;
        // What neither signs nor encrypts passes unasked and unchanged.
        for (const Operation operation : {Operation::Decrypt, Operation::Verify, Operation::Extract, Operation::Wipe}) {
            Closer closer;
            QVERIFY(ostrel::PreCheckOperation(operation, nullptr) == operation);
            QVERIFY(closer.boxes.isEmpty());
        }
        // Archiving before encryption gives what encrypts its archiving form.
        struct Case {
            Operation asked;
            bool archiving;
            Operation chosen;
        };
        const Case cases[] = {
            {Operation::Sign, true, Operation::Sign},
            {Operation::Encrypt, false, Operation::Encrypt},
            {Operation::Encrypt, true, Operation::ArcAndEncrypt},
            {Operation::SignAndEncrypt, false, Operation::SignAndEncrypt},
            {Operation::SignAndEncrypt, true, Operation::SignArcAndEncrypt},
        };
        for (const Case& c : cases) {
            ostrel::settings::SetArcFilesBeforeEncrypt(c.archiving);
            Closer closer;
            QVERIFY(ostrel::PreCheckOperation(c.asked, nullptr) == c.chosen);
            QVERIFY(closer.boxes.isEmpty());
        }
        ostrel::settings::SetArcFilesBeforeEncrypt(false);

        // Signing and encryption asks for the recipients first: refused, the signing
        // certificate is not asked for, and the list file goes unread.
        WriteBytes(Dir() + "asked.txt", "asked");
        ostrel::settings::SetSenderCert(nullptr);
        ostrel::settings::SetChangeEncCerts(true);
        {
            Closer closer;
            QString list;
            QCOMPARE(Run("-sigenc", {Dir() + "asked.txt"}, &list, false, &closer), 0);
            QCOMPARE(closer.boxes, QStringList{"QDialog"});
            QVERIFY(!QFile::exists(list));
            QCOMPARE(ReadBytes(Dir() + "asked.txt"), QByteArray("asked"));
        }
        ostrel::settings::SetChangeEncCerts(false);
        {
            // The stored recipients pass; then the missing signing certificate stops it.
            Closer closer;
            QVERIFY(!ostrel::PreCheckOperation(Operation::SignAndEncrypt, nullptr));
            QCOMPARE(closer.boxes, QStringList{"You must specify a certificate for signing."});
        }
        ostrel::settings::SetSenderCert(Cert("signer"));
    }
};

QTEST_MAIN(CommandModeTest)
#include "commandmode_qtest.moc"
