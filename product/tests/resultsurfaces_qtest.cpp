// What the user is told of a check or an extraction that failed, surface by surface, as the
// launchers show it under the Russian catalogues and a Russian locale: the progress dialog's row
// (its title, state and tool tip), the details of the row selected, the result window that
// follows a check (its rows) or its message, the report made from that window, and the log. For
// the archive refusals of the ZIP reader, a work folder replaced while a step read its temporary
// folder, a temporary folder that cannot be made and an extracted file that cannot be placed, each
// says the same of the step: the row and its details name the file and the reason in Russian, the
// result window and the report give no verdict the row denies, and the log tells the reason in
// English alone.
#include "results_testkit.h"

#include "app/launchers.h"
#include "core/ostrelsettings.h"
#include "tasks/unzipfailure.h"
#include "ui/progressdialog.h"
#include "ui/signinfoform.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <ostrel/testkit.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using ostrel::Operation;
using resultstest::Fixture;

namespace {

std::string S(const QString& text) { return text.toStdString(); }

const QRegularExpression kCyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));

QString WorkFolder() { return QString::fromStdString(ostreltest::TestWorkFolder()); }

// The work folder goes aside and an empty folder of the user's own takes its path once a step
// has unpacked an archive into its temporary folder; Unswap puts it back.
std::string g_moved;
void SwapWhenUnpacked(const char*) {
    if (!g_moved.empty()) return;
    const std::string work = ostreltest::TestWorkFolder();
    g_moved = work + ".moved";
    if (::rename(work.c_str(), g_moved.c_str()) != 0 || ::mkdir(work.c_str(), 0700) != 0)
        QTest::qFail(std::strerror(errno), __FILE__, __LINE__);
}
void Unswap() {
    ostrel::tasks::SetUnpackedHook(nullptr);
    if (g_moved.empty()) return;
    QDir(WorkFolder()).removeRecursively();
    if (::rename(g_moved.c_str(), ostreltest::TestWorkFolder().c_str()) != 0)
        QTest::qFail(std::strerror(errno), __FILE__, __LINE__);
    g_moved.clear();
}

// Makes the archive out of zipfixtures.py's kind and argument ("peerforms unknownfield").
bool MakeArchive(const QString& kind, const QString& out) {
    const std::string self = ostreltest::SourceFile(__FILE__);
    const std::string script = self.substr(0, self.rfind('/')) + "/support/zipfixtures.py";
    const QStringList words = kind.split(QLatin1Char(' '));
    return kestrumtest::Shell("python3 " + kestrumtest::Quote(script) + " make " + kestrumtest::Quote(S(words[0])) +
                              " " + kestrumtest::Quote(S(out)) + " " + kestrumtest::Quote(S(words.value(1)))) == 0;
}

// The verdicts of a report page, in order ("ВЕРНА"...).
QStringList Verdicts(const QString& page) {
    QStringList verdicts;
    QRegularExpressionMatchIterator it = QRegularExpression(QString::fromUtf8("<b>ЭП: </b>([^<]*)")).globalMatch(page);
    while (it.hasNext()) verdicts << it.next().captured(1);
    return verdicts;
}

// What each surface of one run said.
struct Seen {
    QStringList rows;     // the progress rows, "<title>|<state>|<tool tip>"
    QStringList details;  // the details of each row, selected
    QStringList window;   // the result window: its label, then a line a row, "<indent><name>|<signature>"
    // The verdicts of the report made from the window, joined by '|'; "none" without a window.
    QString report = QStringLiteral("none");
    QStringList messages;  // the message boxes
};

// Reads each modal window of a run and closes it: the progress dialog once its run has ended
// (after `ended`, which puts back what the case changed), the result window after making its
// report, a message box by its only button.
class Driver : public QObject {
public:
    Driver(Seen* seen, std::function<void()> ended) : m_seen(seen), m_ended(std::move(ended)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start(10);
    }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || m_handled.contains(modal)) return;
        if (auto* dialog = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
            auto* close = dialog->findChild<QPushButton*>(QStringLiteral("butClose_"));
            if (!dialog->RunEnded() || !close->isEnabled()) return;
            m_handled << modal;
            auto* rows = dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
            auto* details = dialog->findChild<QTextEdit*>(QStringLiteral("details_"));
            for (int i = 0; i < rows->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = rows->topLevelItem(i);
                m_seen->rows << row->text(0) + QLatin1Char('|') + row->text(1) + QLatin1Char('|') + row->toolTip(0);
                rows->setCurrentItem(row);
                m_seen->details << details->toPlainText();
            }
            if (m_ended) m_ended();
            close->click();
        } else if (auto* form = qobject_cast<ostrel::SignInfoForm*>(modal)) {
            m_handled << modal;
            m_seen->window << form->findChild<QLabel*>(QStringLiteral("lbVerifySignResult_"))->text();
            for (QTreeWidgetItemIterator it(form->findChild<QTreeWidget*>(QStringLiteral("twSigns_"))); *it; ++it) {
                int depth = 0;
                for (QTreeWidgetItem* up = (*it)->parent(); up != nullptr; up = up->parent()) ++depth;
                // A signature's row names its signer; a file's row its file.
                const QString name = (*it)->type() == 0 ? (*it)->text(0) : QStringLiteral("signature");
                m_seen->window << QString(depth * 2, QLatin1Char(' ')) + name + QLatin1Char('|') + (*it)->text(2);
            }
            const QDir reports(WorkFolder() + QStringLiteral("/reports"));
            const QStringList before = reports.entryList(QDir::Files);
            m_seen->report = QStringLiteral("not made: ");
            if (!form->CreateReport()) m_seen->report += form->LastReportError();
            for (const QString& name : reports.entryList(QDir::Files)) {
                if (before.contains(name)) continue;
                QFile page(reports.filePath(name));
                page.open(QIODevice::ReadOnly);
                m_seen->report = Verdicts(QString::fromUtf8(page.readAll())).join(QLatin1Char('|'));
                page.remove();
            }
            form->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_handled << modal;
            m_seen->messages << box->text();
            box->buttons().first()->click();
        }
    }

    Seen* m_seen;
    std::function<void()> m_ended;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_handled;
};

}  // namespace

class ResultSurfacesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(!ostreltest::TestDataHome().empty());
        const Fixture& fixture = Fixture::Get();
        QVERIFY2(fixture.Ready(), fixture.Problem().c_str());
        QVERIFY(ostreltest::InstallRussianTranslations(true));
        // A stand-in for the desktop's opener of a report, first on PATH: no browser is started.
        const std::string bin = ostreltest::TestDataHome() + "/bin";
        QVERIFY(kestrumtest::Shell("mkdir -p " + kestrumtest::Quote(bin) + " && printf '#!/bin/sh\\n' > " +
                                   kestrumtest::Quote(bin + "/xdg-open") + " && chmod 755 " +
                                   kestrumtest::Quote(bin + "/xdg-open")) == 0);
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + qgetenv("PATH"));
        // The steps on a worker, as the program runs them when set so: no wait before the run.
        ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, false, ostrel::settings::ProgramScope);
        QVERIFY(data.isValid());
    }

    void EverySurfaceSaysTheSameOfAStep_data();
    void EverySurfaceSaysTheSameOfAStep();

private:
    QString Dir() const { return data.path() + QLatin1Char('/'); }

    QTemporaryDir data;
    QWidget parent;
};

void ResultSurfacesTest::EverySurfaceSaysTheSameOfAStep_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("made");        // the input: a kind and argument of zipfixtures.py, or "bundle"
    QTest::addColumn<bool>("enveloped");      // the input encrypted for the test's recipient
    QTest::addColumn<QString>("change");      // what the case changes for its run: "", swap, open, folder
    QTest::addColumn<QString>("reason");      // the row's reason in Russian, %1 the input, %2 the work folder,
                                              // %3 the input's folder; empty for a success
    QTest::addColumn<QString>("logged");      // the reason as the log tells it, the same places
    QTest::addColumn<QStringList>("window");  // the result window; empty: none
    QTest::addColumn<QString>("message");     // the message after the run; empty: none
    QTest::addColumn<QString>("report");      // the report's verdicts; "none" without a window
    const int verify = static_cast<int>(Operation::Verify), extract = static_cast<int>(Operation::Extract);
    const QString noSigned = QString::fromUtf8("Не найдено ни одного подписанного файла");
    const QStringList none;
    const QString extraField = QString::fromUtf8(
        "Элемент архива \"doc.txt\" содержит дополнительное поле вида 0x4b46, которое эта программа не читает: "
        "попросите создать архив другой программой");
    const QString extraFieldLogged = QStringLiteral(
        "failed: The archive entry \"doc.txt\" holds an extra field of kind 0x4b46, which this program does not read");
    const QString version = QString::fromUtf8(
        "Имя элемента архива \"doc.txt;1\" оканчивается на \";\" и номер версии, который другие программы "
        "распаковки отбрасывают из имени файла: попросите создать архив без него");
    const QString versionLogged = QStringLiteral(
        "failed: The name of the archive entry \"doc.txt;1\" ends with \";\" and a version number");
    const QString link = QString::fromUtf8(
        "Элемент архива \"doc.txt\" не является ни файлом, ни папкой (это ссылка или метка тома)");
    const QString linkLogged = QStringLiteral(
        "failed: The archive entry \"doc.txt\" is neither a file nor a folder (a link or a volume label)");
    const QString method = QString::fromUtf8(
        "Элемент архива \"doc.txt\" сжат методом LZMA, который эта программа не распаковывает: попросите создать "
        "архив с обычным сжатием (Deflate) и без шифрования");
    const QString methodLogged = QStringLiteral(
        "failed: The archive entry \"doc.txt\" is compressed by the method LZMA, which this program does not unpack: "
        "ask for the archive to be made with ordinary compression (Deflate) and without encryption");
    const QString aes = QString::fromUtf8(
        "Элемент архива \"doc.txt\" зашифрован (AES), а зашифрованные архивы эта программа не распаковывает: "
        "попросите создать архив без шифрования");
    const QString aesLogged = QStringLiteral(
        "failed: The archive entry \"doc.txt\" is encrypted (AES), and this program does not unpack encrypted "
        "archives: ask for the archive to be made without encryption");
    const QString after = QString::fromUtf8("Архив \"%1\" повреждён: после его конца записаны лишние байты");
    const QString afterLogged = QStringLiteral("failed: The archive \"%1\" is damaged: bytes follow its end");
    const QString replaced = QString::fromUtf8(
        "Рабочая папка \"%2\" была заменена другой папкой, пока в ней создавались и читались файлы.");
    const QString replacedLogged = QStringLiteral(
        "The work folder \"%2\" was replaced by another folder while files were made and read in it.");
    const QString open = QString::fromUtf8(
        "Не удалось создать временную папку в рабочей папке. В папку «%2» может писать любой пользователь: кто "
        "угодно мог положить туда свои файлы. Права доступа к уже существующей папке программа не меняет: отнимите у "
        "других право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
    const QString openLogged = QStringLiteral(
        "Could not create a temporary folder for \"%1\": Every user may write in the folder \"%2\", so anyone could "
        "have put files of their own there.");
    // The result window of the fixture's archive (an attached signature, a detached pair and a
    // plain file): each signature file's row says "Ошибка" when its check failed; otherwise a row
    // of each signature below it gives the signature's verdict.
    const auto bundle = [](const QString& verdict, bool enveloped) {
        QStringList rows = {QString::fromUtf8("Количество файлов подписи: 2")};
        const QString indent = enveloped ? QStringLiteral("  ") : QString();
        if (enveloped) rows << QStringLiteral("bundle.zip.enc|");
        rows << indent + QStringLiteral("bundle.zip|");
        const bool failed = verdict == QString::fromUtf8("Ошибка");
        for (const char* file : {"valid.doc.sig", "m2.txt + m2.txt.sig"}) {
            rows << indent + QStringLiteral("  ") + QLatin1String(file) + QLatin1Char('|') +
                        (failed ? verdict : QString());
            if (!failed) rows << indent + QStringLiteral("    signature|") + verdict;
        }
        return rows;
    };
    const QString correct = QString::fromUtf8("Верна"), error = QString::fromUtf8("Ошибка");

    // An extraction that succeeds, and the check that follows it (a check that succeeds closes its
    // progress dialog by itself).
    QTest::newRow("extraction, signed archive")
        << extract << "bundle" << false << ""
        << ""
        << "" << bundle(correct, false) << "" << QString::fromUtf8("ВЕРНА|ВЕРНА");
    // The ZIP reader's refusals: no window for what was never read.
    QTest::newRow("check, extra field") << verify << "peerforms unknownfield" << false << "" << extraField
                                        << extraFieldLogged << none << noSigned << "none";
    QTest::newRow("check, extra field, enveloped") << verify << "peerforms unknownfield" << true << "" << extraField
                                                   << extraFieldLogged << none << noSigned << "none";
    QTest::newRow("extraction, extra field")
        << extract << "peerforms unknownfield" << false << "" << extraField << extraFieldLogged << none << ""
        << "none";
    QTest::newRow("check, version suffix")
        << verify << "peerforms version" << false << "" << version << versionLogged << none << noSigned << "none";
    QTest::newRow("extraction, version suffix")
        << extract << "peerforms version" << false << "" << version << versionLogged << none << ""
        << "none";
    QTest::newRow("check, link by its ASi field")
        << verify << "peerforms asilink" << false << "" << link << linkLogged << none << noSigned << "none";
    QTest::newRow("extraction, link by its ASi field")
        << extract << "peerforms asilink" << false << "" << link << linkLogged << none << ""
        << "none";
    QTest::newRow("check, LZMA") << verify << "method pylzma" << false << "" << method << methodLogged << none
                                 << noSigned << "none";
    QTest::newRow("extraction, AES") << extract << "method aes" << true << "" << aes << aesLogged << none << ""
                                     << "none";
    QTest::newRow("check, bytes after the end")
        << verify << "trailing" << false << "" << after << afterLogged << none << noSigned << "none";
    QTest::newRow("extraction, bytes after the end, enveloped")
        << extract << "trailing" << true << "" << after << afterLogged << none << ""
        << "none";
    // A work folder replaced once the archive was unpacked: the check's signatures were read, but
    // the step does not vouch for them, and neither do its window and report; the extraction
    // placed nothing, so nothing was checked.
    QTest::newRow("check, work folder replaced")
        << verify << "bundle" << false << "swap" << QString::fromUtf8("Подписи файла \"%1\" не проверены. ") + replaced
        << QStringLiteral("The check of \"%1\" is not trusted: ") + replacedLogged << bundle(error, false) << ""
        << "";
    QTest::newRow("check, work folder replaced, enveloped")
        << verify << "bundle" << true << "swap" << QString::fromUtf8("Подписи файла \"%1\" не проверены. ") + replaced
        << QStringLiteral("The check of \"%1\" is not trusted: ") + replacedLogged << bundle(error, true) << ""
        << "";
    QTest::newRow("extraction, work folder replaced")
        << extract << "bundle" << false << "swap"
        << QString::fromUtf8("Из файла \"%1\" ничего не извлечено. ") + replaced
        << QStringLiteral("Nothing is extracted from \"%1\": ") + replacedLogged << none << ""
        << "none";
    // No temporary folder: the work folder is open to every user when the step begins.
    QTest::newRow("check, no temporary folder")
        << verify << "bundle" << false << "open" << open << openLogged << none << noSigned << "none";
    QTest::newRow("extraction, no temporary folder")
        << extract << "bundle" << true << "open" << open << openLogged << none << ""
        << "none";
    // A folder in the place of an extracted file.
    QTest::newRow("extraction, a folder in the place of a file")
        << extract << "bundle" << false << "folder"
        << QString::fromUtf8("Папка \"%3/valid.doc\" находится на месте извлекаемого файла: ничего не извлечено")
        << QStringLiteral(
               "Nothing is extracted from \"%1\": The folder \"%3/valid.doc\" is in the place of an "
               "extracted file: nothing was extracted")
        << none << ""
        << "none";
}

void ResultSurfacesTest::EverySurfaceSaysTheSameOfAStep() {
    QFETCH(int, operation);
    QFETCH(QString, made);
    QFETCH(bool, enveloped);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    QFETCH(QStringList, window);
    QFETCH(QString, message);
    QFETCH(QString, report);

    // The input, in a folder of its own.
    const QString folder = Dir() +
                           QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY(QDir().mkpath(folder));
    QString input = folder +
                    (made == QLatin1String("bundle") ? QStringLiteral("/bundle.zip") : QStringLiteral("/pack.zip"));
    if (made == QLatin1String("bundle")) {
        QVERIFY(QFile::copy(QString::fromStdString(Fixture::Get().Dir()) + QStringLiteral("/bundle.zip"), input));
    } else {
        QVERIFY(MakeArchive(made, input));
    }
    if (enveloped) {
        const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
        QVERIFY(pki.Openssl("cms -encrypt -binary -gost89 -in " + kestrumtest::Quote(S(input)) + " -outform DER -out " +
                            kestrumtest::Quote(S(input + ".enc")) + " " +
                            kestrumtest::Quote(pki.CertPath("recipient"))));
        QVERIFY(QFile::remove(input));
        input += QStringLiteral(".enc");
    }
    const QString work = WorkFolder();
    const auto placed = [&](QString text) {
        return text.replace(QLatin1String("%1"), input)
            .replace(QLatin1String("%2"), work)
            .replace(QLatin1String("%3"), folder);
    };

    std::function<void()> ended;
    if (change == QLatin1String("swap")) {
        ostrel::tasks::SetUnpackedHook(SwapWhenUnpacked);
        ended = Unswap;
    } else if (change == QLatin1String("open")) {
        QCOMPARE(::chmod(QFile::encodeName(work).constData(), 0777), 0);
        ended = [work] { ::chmod(QFile::encodeName(work).constData(), 0700); };
    } else if (change == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/valid.doc")));
    }
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    const int logStart = ostreltest::LogText().size();
    Seen seen;
    QStringList outputs;
    {
        const ostreltest::SystemLanguage russian("ru_RU.UTF-8");
        Driver driver(&seen, ended);
        QVERIFY(ostrel::RunOperation(static_cast<Operation>(operation), &parent, {input}, &outputs));
    }
    Unswap();
    ::chmod(QFile::encodeName(work).constData(), 0700);
    const QString log = ostreltest::LogText().mid(logStart);

    // The row: the step's title names the file, in full in its tool tip; its state and details say
    // how it ended, naming the input and the reason.
    const QString title = QString::fromUtf8(operation == static_cast<int>(Operation::Verify) ? "Проверка подписи"
                                                                                             : "Извлечение файла") +
                          QStringLiteral(" \"") + QFileInfo(input).fileName() + QLatin1Char('"');
    const bool success = reason.isEmpty();
    const QString state = QString::fromUtf8(success ? "Успех" : "Ошибка");
    QCOMPARE(seen.rows, QStringList(title + QLatin1Char('|') + state + QLatin1Char('|') + title));
    QString details = QString::fromUtf8("Статус завершения: ") + state +
                      QString::fromUtf8("\nВходной файл (группа файлов): ") + input;
    // A success names the files it made; a failure made none.
    if (success) {
        QVERIFY(!outputs.isEmpty());
        details += QString::fromUtf8("\nВыходной файл (группа файлов): ") + outputs.join(QStringLiteral("; "));
    } else {
        QCOMPARE(outputs, QStringList());
        details += QString::fromUtf8("\nОписание ошибки: ") + placed(reason);
    }
    QCOMPARE(seen.details, QStringList(details));
    // The result window and its report, or the message in its place.
    QCOMPARE(seen.window.join(QLatin1Char('\n')), window.join(QLatin1Char('\n')));
    QCOMPARE(seen.report, report);
    QCOMPARE(seen.messages, message.isEmpty() ? QStringList() : QStringList(message));
    // The log tells the reason in English, and nothing in Russian.
    if (!logged.isEmpty()) QVERIFY2(log.contains(placed(logged)), qPrintable(placed(logged) + "\n" + log));
    QVERIFY2(!log.contains(kCyrillic), qPrintable(log));
    // Nothing was written beside a failed input, and nothing is left in the work folder.
    if (!success) QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), before);
    QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    left.removeAll(QStringLiteral("log"));
    left.removeAll(QStringLiteral("reports"));
    QCOMPARE(left.filter(QRegularExpression(QStringLiteral("^(?!.*\\.ini$)"))), QStringList());
}

QTEST_MAIN(ResultSurfacesTest)
#include "resultsurfaces_qtest.moc"
