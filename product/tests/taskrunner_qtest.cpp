// The task runner and its progress dialogs, in both modes: a run in the GUI thread and a run
// on a worker thread. Each test starts a real run through CryptTaskController and drives the
// modal dialog from timers, as a user would.
#include "app/crypttaskcontroller.h"
#include "faketasks.h"

#include <ostrel/dialogkit.h>
#include <ostrel/testkit.h>
#include "core/localnames.h"
#include "core/ostrelsettings.h"
#include "ui/progressdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTranslator>
#include <QTreeView>
#include <QTreeWidget>
#include <QtMath>
#include <QtTest>

#include <functional>

using ostrel::CryptTaskController;
using ostrel::ProgressDialogBase;

namespace {

// What the test saw of a dialog at the end of its run.
struct Seen {
    QStringList titles, states, texts;
    QString countLine;
    QString header;
    bool inspected = false;
};

// Calls `act` from the event loop, every 10 ms, until it returns true.
void Poll(QObject* context, std::function<bool()> act)
{
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        if (act()) timer->deleteLater();
    });
    timer->start(10);
}

ProgressDialogBase* OpenDialog()
{
    return qobject_cast<ProgressDialogBase*>(QApplication::activeModalWidget());
}

QPushButton* CloseButton(ProgressDialogBase* dialog)
{
    return dialog->findChild<QPushButton*>(QStringLiteral("butClose_"));
}

QTreeWidget* Rows(ProgressDialogBase* dialog)
{
    return dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
}

template <class W>
W* Child(ProgressDialogBase* dialog, const char* name)
{
    return dialog->findChild<W*>(QString::fromLatin1(name));
}

// A row's result text as the details area shows it: without the final line break.
QString Shown(const QTreeWidgetItem* row) {
    QString text = row->data(0, Qt::UserRole).toString();
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

int CountInLog(const QString& text)
{
    int count = 0;
    const QDir logs(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Dalvoren/Orvix Ostrel/log"));
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) count += QString::fromLocal8Bit(file.readAll()).count(text);
    }
    return count;
}

// The log's lines that hold text, oldest first.
QStringList LogLinesWith(const QString& text) {
    QStringList lines;
    const QDir logs(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Dalvoren/Orvix Ostrel/log"));
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(text);
    }
    return lines;
}

// The details area's height in the form, below which it never shrinks.
const int kDetailsFormHeight = 94;

const char* const kXzurRecord = "Kestrum throw XZURMsg exception, GetLastError: ";
const char* const kUnknownRecord = "Kestrum throw unknown exception, GetLastError: ";

}  // namespace

class TaskRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void ThreeFilesWhoseSecondStepThrows_data();
    void ThreeFilesWhoseSecondStepThrows();
    void ClosingDuringTheRunIsRefused_data();
    void ClosingDuringTheRunIsRefused();
    void AWaitingStepIsStoppedAndTheRunEnds_data();
    void AWaitingStepIsStoppedAndTheRunEnds();
    void AutoCloseOnlyWhenEveryStepSucceeded_data();
    void AutoCloseOnlyWhenEveryStepSucceeded();
    void QuestionIsAnsweredInTheGuiThread_data();
    void QuestionIsAnsweredInTheGuiThread();
    void PathQuestionCarriesTheChosenFile_data();
    void PathQuestionCarriesTheChosenFile();
    void LongTitlesAndResultTextsAreShownWhole_data();
    void LongTitlesAndResultTextsAreShownWhole();
    void VeryLongNamesAndLongListsKeepTheDialogUsable_data();
    void VeryLongNamesAndLongListsKeepTheDialogUsable();
    void ManyFilesFillTheScreenBeforeTheListScrolls_data();
    void ManyFilesFillTheScreenBeforeTheListScrolls();
    void NamesAreShownByTheRuleOfTheMessages_data();
    void NamesAreShownByTheRuleOfTheMessages();
    void NothingToRunShowsNoDialog();
    void SingleThreadRunWaitsForItsSecond();

private:
    void SetMode(bool singleThread) {
        ostrel::settings::SetValue(ostrel::settings::keySingleThreadGui, singleThread, ostrel::settings::ProgramScope);
    }
    // Runs the task under the controller; at the end of the run `inspect` sees the open dialog
    // and the test presses Close. Returns what was seen (nothing when the dialog closed itself).
    Seen RunAndInspect(CryptTaskController& controller, bool autoClose,
                       const std::function<void(ProgressDialogBase*)>& inspect = nullptr);

    QTemporaryDir dataHome;
    QTranslator translator;
    QWidget window;
};

void TaskRunnerTest::initTestCase()
{
    QVERIFY(dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QVERIFY(translator.load(QStringLiteral(":/translations/ostrel_ru.qm")));
    QApplication::installTranslator(&translator);
    window.resize(640, 480);
}

void TaskRunnerTest::cleanupTestCase()
{
    QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
}

void TaskRunnerTest::init()
{
    FakeFileTask::hook = nullptr;
    FakeFileTask::stepThread = nullptr;
}

Seen TaskRunnerTest::RunAndInspect(CryptTaskController& controller, bool autoClose,
                                   const std::function<void(ProgressDialogBase*)>& inspect)
{
    Seen seen;
    QObject context;
    Poll(&context, [&] {
        ProgressDialogBase* dialog = OpenDialog();
        if (dialog == nullptr || !CloseButton(dialog)->isEnabled() || !dialog->RunEnded()) return false;
        QTreeWidget* rows = Rows(dialog);
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            seen.titles << rows->topLevelItem(i)->text(0);
            seen.states << rows->topLevelItem(i)->text(1);
            seen.texts << rows->topLevelItem(i)->data(0, Qt::UserRole).toString();
        }
        seen.countLine = Child<QLabel>(dialog, "lbProccessedCount_")->text();
        seen.header = Child<QLabel>(dialog, "lbTaskTitle_")->text();
        seen.inspected = true;
        if (inspect) inspect(dialog);
        QTest::mouseClick(CloseButton(dialog), Qt::LeftButton);
        return true;
    });
    controller.Run(autoClose);
    return seen;
}

void TaskRunnerTest::ThreeFilesWhoseSecondStepThrows_data()
{
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("record");
    QTest::newRow("GUI thread, base-library exception") << true << "b-xzur.txt" << kXzurRecord;
    QTest::newRow("worker thread, base-library exception") << false << "b-xzur.txt" << kXzurRecord;
    QTest::newRow("worker thread, other exception") << false << "b-std.txt" << kUnknownRecord;
}

void TaskRunnerTest::ThreeFilesWhoseSecondStepThrows()
{
    QFETCH(bool, singleThread);
    QFETCH(QString, second);
    QFETCH(QString, record);
    SetMode(singleThread);
    const int recordsBefore = CountInLog(record);

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({"/in/a.txt", "/in/" + second, "/in/c.txt"}));
    QString details;
    const Seen seen = RunAndInspect(controller, true, [&](ProgressDialogBase* dialog) {
        QCOMPARE(dialog->parentWidget(), &window);
        // The newest row is selected and shown in full.
        auto* text = Child<QTextEdit>(dialog, "details_");
        details = text->toPlainText();
        // Another finished row shows its own text; two rows show none.
        QTreeWidget* rows = Rows(dialog);
        rows->setCurrentItem(rows->topLevelItem(1));
        QCOMPARE(text->toPlainText(), Shown(rows->topLevelItem(1)));
        rows->topLevelItem(0)->setSelected(true);
        QCOMPARE(text->toPlainText(), QString());
        // The pictures: the newest row in one, the failed row in the other.
        rows->clearSelection();
        rows->setCurrentItem(rows->topLevelItem(singleThread ? 2 : 1));
        if (second.contains("xzur"))
            ostreltest::SaveShot(dialog, singleThread ? "progress_gui_thread.png" : "progress_worker_thread.png");
    });

    QVERIFY(seen.inspected);
    const QString title = QStringLiteral("Подпись \"%1\"");
    QCOMPARE(seen.titles, (QStringList{title.arg("a.txt"), title.arg(second), title.arg("c.txt")}));
    QCOMPARE(seen.states, (QStringList{"Успех", "Ошибка", "Успех"}));
    QCOMPARE(seen.texts[1], "Ошибка обработки: " + title.arg(second));
    QCOMPARE(seen.texts[2], QStringLiteral("Статус завершения: Успех\nВходной файл (группа файлов): /in/c.txt\n"
                                           "Выходной файл (группа файлов): /in/c.txt.out\n"));
    // Shown without its final line break, which would be an empty line below it.
    QCOMPARE(details + '\n', seen.texts[2]);
    QCOMPARE(seen.header, QStringLiteral("Выполняется подпись (всего файлов 3)."));
    QCOMPARE(seen.countLine,
             QStringLiteral("<b>Операция завершена.</b> Количество выполненных задач 2 из 3."));
    QCOMPARE(controller.processedCount, 3);
    QCOMPARE(controller.successCount, 2);
    QCOMPARE(task.GetOutFiles(), (QStringList{"/in/a.txt.out", "/in/c.txt.out"}));
    QCOMPARE(FakeFileTask::stepThread == QThread::currentThread(), singleThread);
    QCOMPARE(CountInLog(record), recordsBefore + 1);
    // An error record: its severity, and the function, file and line that wrote it.
    const QStringList lines = LogLinesWith(record);
    QVERIFY(!lines.isEmpty());
    const QRegularExpression form(QStringLiteral(" ostrel error\\] ") + QRegularExpression::escape(record) +
                                  QStringLiteral(".*\\(\\S+:taskrun\\.cpp:\\d+\\)$"));
    QVERIFY2(form.match(lines.last()).hasMatch(), qPrintable(lines.last()));
}

void TaskRunnerTest::ClosingDuringTheRunIsRefused_data()
{
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker thread") << false;
}

void TaskRunnerTest::ClosingDuringTheRunIsRefused()
{
    QFETCH(bool, singleThread);
    SetMode(singleThread);

    // The window's close control, Escape and a programmatic reject, while a step runs.
    int stillOpen = 0;
    auto tryToClose = [&stillOpen, singleThread] {
        ProgressDialogBase* dialog = OpenDialog();
        if (dialog == nullptr) return;
        dialog->close();
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->reject();
        if (dialog->isVisible()) ++stillOpen;
        ostreltest::SaveShot(dialog,
                             singleThread ? "progress_running_gui_thread.png" : "progress_running_worker_thread.png");
    };
    QSemaphore stepStarted, stepMayEnd;
    QObject context;
    if (singleThread) {
        // The step runs in the GUI thread: it tries to close the dialog itself.
        FakeFileTask::hook = tryToClose;
    } else {
        // The worker waits inside its step while the GUI thread tries to close the dialog.
        FakeFileTask::hook = [&] {
            stepStarted.release();
            stepMayEnd.acquire();
        };
        Poll(&context, [&] {
            if (!stepStarted.tryAcquire()) return false;
            tryToClose();
            stepMayEnd.release();
            return true;
        });
    }

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({"/in/a-hook.txt", "/in/b.txt"}));
    const Seen seen = RunAndInspect(controller, false);
    QCOMPARE(stillOpen, 1);
    QVERIFY(seen.inspected);
    QCOMPARE(seen.states, (QStringList{"Успех", "Успех"}));
    QCOMPARE(controller.processedCount, 2);
    QCOMPARE(controller.successCount, 2);
}

void TaskRunnerTest::AWaitingStepIsStoppedAndTheRunEnds_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<QString>("how");
    QTest::newRow("GUI thread, Close") << true << "close";
    QTest::newRow("worker thread, Close") << false << "close";
    QTest::newRow("GUI thread, Escape") << true << "escape";
    QTest::newRow("worker thread, the window's close control") << false << "window";
}

// Close is usable only while a step waits for a server; then it, Escape and the window's close
// control stop the wait: the step fails, the steps after it do not run, and the dialog stays
// open with the end of the run until it is closed. Each step not run has its row saying so,
// naming its file in the row, its tool tip, its text and the log, and the count holds them all.
void TaskRunnerTest::AWaitingStepIsStoppedAndTheRunEnds() {
    QFETCH(bool, singleThread);
    QFETCH(QString, how);
    SetMode(singleThread);
    const QString notRunRecord = QStringLiteral("Not run, the user stopped the run: ");
    const int notRunRecordsBefore = LogLinesWith(notRunRecord).size();

    int closeUsableOutsideTheWait = 0;
    bool stopped = false;
    QObject context;
    Poll(&context, [&] {
        ProgressDialogBase* dialog = OpenDialog();
        if (dialog == nullptr || dialog->RunEnded()) return false;
        QTreeWidget* rows = Rows(dialog);
        const bool waiting = rows->topLevelItemCount() == 2 && rows->topLevelItem(1)->text(1) == "Выполняется";
        if (!CloseButton(dialog)->isEnabled()) return false;
        if (!waiting) {
            ++closeUsableOutsideTheWait;
            return false;
        }
        if (how == "close")
            QTest::mouseClick(CloseButton(dialog), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        stopped = true;
        return true;
    });

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({"/in/a.txt", "/in/b-wait.txt", "/in/c.txt", "/in/d.txt"}));
    QStringList tips, details;
    const Seen seen = RunAndInspect(controller, true, [&](ProgressDialogBase* dialog) {
        QTreeWidget* rows = Rows(dialog);
        auto* text = Child<QTextEdit>(dialog, "details_");
        // The stopped step stays selected: it tells why the run ended.
        QCOMPARE(rows->currentItem(), rows->topLevelItem(1));
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            tips << rows->topLevelItem(i)->toolTip(0);
            rows->setCurrentItem(rows->topLevelItem(i));
            details << text->toPlainText() + '\n';
        }
        rows->setCurrentItem(rows->topLevelItem(2));
        if (how == "close")
            ostreltest::SaveShot(dialog, singleThread ? "progress_stopped_gui_thread.png"
                                                      : "progress_stopped_worker_thread.png");
    });
    QVERIFY(stopped);
    QCOMPARE(closeUsableOutsideTheWait, 0);
    QVERIFY(seen.inspected);
    const QString title = QStringLiteral("Подпись \"%1\"");
    QCOMPARE(seen.titles,
             (QStringList{title.arg("a.txt"), title.arg("b-wait.txt"), title.arg("c.txt"), title.arg("d.txt")}));
    QCOMPARE(tips, seen.titles);
    QCOMPARE(seen.states, (QStringList{"Успех", "Ошибка", "Не выполнено", "Не выполнено"}));
    QVERIFY2(seen.texts[1].contains("Stopped"), qPrintable(seen.texts[1]));
    const QString notRun = QStringLiteral(
        "Статус завершения: Не выполнено\n"
        "Входной файл (группа файлов): /in/%1\n"
        "Выходной файл (группа файлов): /in/%1.out\n"
        "Описание ошибки: Не выполнено: операция отменена пользователем\n");
    QCOMPARE(seen.texts[2], notRun.arg("c.txt"));
    QCOMPARE(seen.texts[3], notRun.arg("d.txt"));
    QCOMPARE(details, seen.texts);
    QCOMPARE(seen.countLine, QStringLiteral("<b>Операция завершена.</b> Количество выполненных задач 1 из 4."));
    QCOMPARE(controller.processedCount, 2);
    QCOMPARE(controller.successCount, 1);
    QCOMPARE(task.GetOutFiles(), QStringList{"/in/a.txt.out"});
    // The log names the same steps and files, in the same order.
    const QStringList records = LogLinesWith(notRunRecord).mid(notRunRecordsBefore);
    QCOMPARE(records.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString file = i == 0 ? QStringLiteral("c.txt") : QStringLiteral("d.txt");
        const QString expected = notRunRecord + title.arg(file) +
                                 QStringLiteral("; input: /in/%1; output: /in/%1.out").arg(file);
        QVERIFY2(records[i].contains(expected), qPrintable(records[i]));
    }
}

void TaskRunnerTest::AutoCloseOnlyWhenEveryStepSucceeded_data()
{
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("closesItself");
    QTest::newRow("GUI thread, all succeed") << true << QStringList{"a", "b"} << true;
    QTest::newRow("worker thread, all succeed") << false << QStringList{"a", "b"} << true;
    QTest::newRow("worker thread, one fails") << false << QStringList{"a", "b-fail"} << false;
}

void TaskRunnerTest::AutoCloseOnlyWhenEveryStepSucceeded()
{
    QFETCH(bool, singleThread);
    QFETCH(QStringList, files);
    QFETCH(bool, closesItself);
    SetMode(singleThread);

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize(files));
    // The test presses Close only for a dialog that stays open: one that is to close by itself
    // gets plenty of time to do so (a worker-mode dialog first draws its end state).
    QString countLine;
    bool closedByTest = false;
    QObject context;
    int polls = 0;
    Poll(&context, [&] {
        ProgressDialogBase* dialog = OpenDialog();
        if (dialog == nullptr || !CloseButton(dialog)->isEnabled()) return false;
        countLine = Child<QLabel>(dialog, "lbProccessedCount_")->text();
        if (closesItself && ++polls < 300) return false;
        closedByTest = true;
        QTest::mouseClick(CloseButton(dialog), Qt::LeftButton);
        return true;
    });
    controller.Run(true);
    QCOMPARE(closedByTest, !closesItself);
    QCOMPARE(controller.processedCount, 2);
    QCOMPARE(controller.successCount, closesItself ? 2 : 1);
    if (!closesItself)
        QCOMPARE(countLine, QStringLiteral("<b>Операция завершена.</b> Количество выполненных задач 1 из 2."));
}

void TaskRunnerTest::QuestionIsAnsweredInTheGuiThread_data()
{
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<bool>("replace");
    QTest::newRow("GUI thread, yes") << true << true;
    QTest::newRow("worker thread, yes") << false << true;
    QTest::newRow("worker thread, no") << false << false;
}

void TaskRunnerTest::QuestionIsAnsweredInTheGuiThread()
{
    QFETCH(bool, singleThread);
    QFETCH(bool, replace);
    SetMode(singleThread);
    QTemporaryDir folder;
    const QString existing = folder.filePath("ask.txt");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QWidget* questionParent = nullptr;
    QObject context;
    Poll(&context, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return false;
        questionParent = box->parentWidget();
        QTest::mouseClick(box->button(replace ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        return true;
    });
    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({existing}));
    const Seen seen = RunAndInspect(controller, false);
    QCOMPARE(questionParent, &window);
    QCOMPARE(seen.states, QStringList{replace ? "Успех" : "Ошибка"});
    QCOMPARE(controller.successCount, replace ? 1 : 0);
    QCOMPARE(FakeFileTask::stepThread == QThread::currentThread(), singleThread);
}

void TaskRunnerTest::PathQuestionCarriesTheChosenFile_data()
{
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<bool>("choose");
    QTest::newRow("GUI thread, chosen") << true << true;
    QTest::newRow("worker thread, chosen") << false << true;
    QTest::newRow("worker thread, cancelled") << false << false;
}

void TaskRunnerTest::PathQuestionCarriesTheChosenFile()
{
    QFETCH(bool, singleThread);
    QFETCH(bool, choose);
    SetMode(singleThread);
    QTemporaryDir folder;
    const QString data = folder.filePath("path.txt");
    const QString signature = folder.filePath("path.txt.sig");
    for (const QString& name : {data, signature}) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QString caption;
    bool openedLarge = false;
    QObject context;
    Poll(&context, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return false;
        caption = dialog->windowTitle();
        // Opened larger than Qt's own size, within the screen, its columns as wide as their texts.
        const QRect screen = dialog->screen()->availableGeometry();
        openedLarge = dialog->width() >= std::min(860, screen.width() - 16) &&
                      dialog->height() >= std::min(520, screen.height() - 48);
        if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
            for (int column = 1; column < view->header()->count(); ++column)
                if (view->header()->sectionResizeMode(column) != QHeaderView::ResizeToContents) openedLarge = false;
        if (choose) {
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(signature).fileName());
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        return true;
    });
    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({data}));
    RunAndInspect(controller, false);
    QCOMPARE(caption, QStringLiteral("Укажите файл открепленной подписи для \"path.txt\""));
    QVERIFY(openedLarge);
    QCOMPARE(controller.successCount, choose ? 1 : 0);
    QCOMPARE(task.GetOutFiles(), choose ? QStringList{signature} : QStringList());
}

void TaskRunnerTest::LongTitlesAndResultTextsAreShownWhole_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<int>("depth");  // folders above the files
    QTest::addColumn<bool>("fitsTheScreen");
    QTest::newRow("GUI thread, a few lines") << true << 3 << true;
    QTest::newRow("worker thread, a few lines") << false << 3 << true;
    QTest::newRow("worker thread, more than the screen holds") << false << 120 << false;
}

void TaskRunnerTest::LongTitlesAndResultTextsAreShownWhole() {
    QFETCH(bool, singleThread);
    QFETCH(int, depth);
    QFETCH(bool, fitsTheScreen);
    SetMode(singleThread);
    QString folder = QStringLiteral("/in");
    for (int i = 0; i < depth; ++i) folder += QStringLiteral("/вложенный каталог %1").arg(i);
    const QString longName = QStringLiteral(
        "архив_с_очень_длинным_именем_который_распаковывается_слишком_сильно-fail.zip");

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({folder + "/a.txt", folder + '/' + longName}));
    const Seen seen = RunAndInspect(controller, false, [&](ProgressDialogBase* dialog) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY2(screen.contains(dialog->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                          .arg(dialog->frameGeometry().x())
                                                                          .arg(dialog->frameGeometry().y())
                                                                          .arg(dialog->frameGeometry().width())
                                                                          .arg(dialog->frameGeometry().height())));
        QVERIFY(dialog->width() >= 400 && dialog->height() >= 400);
        // Every state whole in its column, and every title where the screen holds it with its
        // state (a title that does not fit is shortened, whole in its tool tip), the long
        // title's row selected.
        QTreeWidget* rows = Rows(dialog);
        const QAbstractItemView* view = rows;
        QVERIFY(rows->columnWidth(1) >= view->sizeHintForColumn(1));
        QVERIFY(rows->header()->sectionViewportPosition(1) + rows->columnWidth(1) <= rows->viewport()->width());
        if (view->sizeHintForColumn(0) + view->sizeHintForColumn(1) + 40 < screen.width())
            QVERIFY(rows->columnWidth(0) >= view->sizeHintForColumn(0));
        else
            QCOMPARE(rows->topLevelItem(1)->toolTip(0), rows->topLevelItem(1)->text(0));
        QCOMPARE(rows->currentItem(), rows->topLevelItem(1));
        // Its result text whole in the details area: wrapped at the area's width, no line cut.
        auto* details = Child<QTextEdit>(dialog, "details_");
        QCOMPARE(details->toPlainText(), Shown(rows->topLevelItem(1)));
        QCOMPARE(details->lineWrapMode(), QTextEdit::WidgetWidth);
        QCOMPARE(details->horizontalScrollBar()->maximum(), 0);
        if (fitsTheScreen) {
            QCOMPARE(details->verticalScrollBar()->maximum(), 0);
            ostreltest::SaveShot(dialog, singleThread ? "progress_long_texts_gui_thread.png"
                                                      : "progress_long_texts_worker_thread.png");
        } else {
            // Taller than the screen: the area takes what the screen leaves and scrolls.
            QVERIFY(details->verticalScrollBar()->maximum() > 0);
            QVERIFY(details->height() > kDetailsFormHeight);
        }
        // A shorter row selected: its text shows, and the dialog keeps its place.
        const QRect before = dialog->frameGeometry();
        rows->setCurrentItem(rows->topLevelItem(0));
        QCOMPARE(details->toPlainText(), Shown(rows->topLevelItem(0)));
        QVERIFY(screen.contains(dialog->frameGeometry()));
        QCOMPARE(dialog->frameGeometry().topLeft(), before.topLeft());
    });
    QVERIFY(seen.inspected);
    QCOMPARE(seen.titles, (QStringList{"Подпись \"a.txt\"", "Подпись \"" + longName + '"'}));
    QCOMPARE(seen.states, (QStringList{"Успех", "Ошибка"}));
    QVERIFY(seen.texts[1].contains(folder + '/' + longName));
}

void TaskRunnerTest::VeryLongNamesAndLongListsKeepTheDialogUsable_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker thread") << false;
}

// A file name wider than the screen leaves the states on screen (the title is shortened in the
// middle and whole in its tool tip); a result text longer than half the screen (an archive's
// list of files) scrolls, and a shorter one selected afterwards gives the height back.
void TaskRunnerTest::VeryLongNamesAndLongListsKeepTheDialogUsable() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    QString deep = QStringLiteral("/in");
    for (int i = 0; i < 120; ++i) deep += QStringLiteral("/вложенный каталог %1").arg(i);
    QString longName;
    while (longName.size() < 400) longName += QStringLiteral("очень_длинное_имя_файла_");
    longName += QStringLiteral("-fail.txt");

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize({deep + "/a.txt", "/in/" + longName, "/in/c.txt"}));
    const Seen seen = RunAndInspect(controller, false, [&](ProgressDialogBase* dialog) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY(screen.contains(dialog->frameGeometry()));
        QTreeWidget* rows = Rows(dialog);
        const QAbstractItemView* view = rows;
        // The states whole and inside the list's visible width; no sideways scrolling.
        QVERIFY2(rows->columnWidth(1) >= view->sizeHintForColumn(1), qPrintable(QString::number(rows->columnWidth(1))));
        QVERIFY2(rows->header()->sectionViewportPosition(1) + rows->columnWidth(1) <= rows->viewport()->width(),
                 qPrintable(QStringLiteral("%1 + %2 > %3")
                                .arg(rows->header()->sectionViewportPosition(1))
                                .arg(rows->columnWidth(1))
                                .arg(rows->viewport()->width())));
        QCOMPARE(rows->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(rows->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(rows->topLevelItem(1)->toolTip(0), rows->topLevelItem(1)->text(0));
        QVERIFY(rows->topLevelItem(1)->text(0).contains(longName));

        // The last row, short, is selected: its text fits without a scroll bar.
        auto* details = Child<QTextEdit>(dialog, "details_");
        QCOMPARE(rows->currentItem(), rows->topLevelItem(2));
        QCOMPARE(details->verticalScrollBar()->maximum(), 0);
        ostreltest::SaveShot(dialog, singleThread ? "progress_long_name_gui_thread.png"
                                                  : "progress_long_name_worker_thread.png");
        const int height = dialog->height();
        // The long text: at most half the screen, scrolled; the dialog stays below the screen's height.
        rows->setCurrentItem(rows->topLevelItem(0));
        QCoreApplication::processEvents();
        QVERIFY(details->verticalScrollBar()->maximum() > 0);
        QVERIFY2(details->height() <= screen.height() / 2, qPrintable(QString::number(details->height())));
        QVERIFY(screen.contains(dialog->frameGeometry()));
        if (singleThread) ostreltest::SaveShot(dialog, "progress_long_list.png");
        // The short one again: the height given back, no scroll bar.
        rows->setCurrentItem(rows->topLevelItem(2));
        QCoreApplication::processEvents();
        QCOMPARE(dialog->height(), height);
        QCOMPARE(details->verticalScrollBar()->maximum(), 0);
    });
    QVERIFY(seen.inspected);
    QCOMPARE(seen.states, (QStringList{"Успех", "Ошибка", "Успех"}));
}

void TaskRunnerTest::ManyFilesFillTheScreenBeforeTheListScrolls_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::addColumn<QStringList>("inputs");
    QStringList many;
    for (int i = 0; i < 80; ++i) {
        // Result texts of one to a few lines: each name twice, in folders of varied depth.
        QString folder = QStringLiteral("/in");
        for (int depth = 0; depth < i % 4; ++depth) folder += QStringLiteral("/вложенный каталог %1").arg(depth);
        many << QStringLiteral("%1/документ_%2%3.txt").arg(folder).arg(i).arg(i % 5 == 4 ? "-fail" : "");
    }
    const QStringList dozen = many.mid(0, 12);
    // An archive of 300 files: its row's text names them all, many times what half the screen
    // shows; the encryption's row after it.
    QStringList archived;
    for (int i = 1; i <= 300; ++i)
        archived << QStringLiteral("/home/user/Документы/Отчёты/документ_%1.txt").arg(i, 3, 10, QLatin1Char('0'));
    const QStringList archive{archived.join(QStringLiteral("; ")), QStringLiteral("/home/user/Документы/отчёты.zip")};
    // One file of a path of 2,756 characters among three: its input and output wrap to many lines.
    QString deep = QStringLiteral("/in");
    const QString name = QStringLiteral("/документ.txt");
    for (int i = 0; deep.size() + 22 + name.size() <= 2756; ++i)
        deep += QStringLiteral("/вложенный каталог %1").arg(i, 3, 10, QLatin1Char('0'));
    deep += QString(2756 - deep.size() - name.size(), QLatin1Char('_')) + name;
    const QStringList deepAmongThree{QStringLiteral("/in/a.txt"), deep, QStringLiteral("/in/c.txt")};
    QTest::newRow("GUI thread, a dozen") << true << dozen;
    QTest::newRow("worker thread, a dozen") << false << dozen;
    QTest::newRow("GUI thread, more than the screen holds") << true << many;
    QTest::newRow("worker thread, more than the screen holds") << false << many;
    QTest::newRow("GUI thread, an archive of 300 files") << true << archive;
    QTest::newRow("worker thread, an archive of 300 files") << false << archive;
    QTest::newRow("GUI thread, a path of 2,756 characters") << true << deepAmongThree;
    QTest::newRow("worker thread, a path of 2,756 characters") << false << deepAmongThree;
}

// The rows take the screen's free height before the list scrolls; whatever row is selected,
// its text fills the details area without a scroll bar or a spare line, or, taller than the
// area may be, scrolls in it to its last line; and no part of the form covers another.
void TaskRunnerTest::ManyFilesFillTheScreenBeforeTheListScrolls() {
    QFETCH(bool, singleThread);
    QFETCH(QStringList, inputs);
    SetMode(singleThread);
    const int files = inputs.size();

    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize(inputs));
    const Seen seen = RunAndInspect(controller, false, [&](ProgressDialogBase* dialog) {
        const QRect screen = dialog->screen()->availableGeometry();
        QTreeWidget* rows = Rows(dialog);
        auto* details = Child<QTextEdit>(dialog, "details_");
        const int rowHeight = rows->visualItemRect(rows->topLevelItem(0)).height();
        const int lineHeight = QFontMetrics(details->font()).lineSpacing();
        // What is wrong with the dialog's layout, empty when nothing is. A window manager
        // applies a new size a moment after the dialog asked for it.
        const auto layoutFault = [&]() -> QString {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (!screen.contains(dialog->frameGeometry())) return QStringLiteral("off the screen");
            const bool screenHigh = dialog->frameGeometry().height() > screen.height() - rowHeight;
            if (rows->verticalScrollBar()->maximum() > 0) {
                // Scrolling only once the dialog takes the screen's whole height.
                if (!screenHigh)
                    return QStringLiteral(
                               "the list scrolls in a dialog %1 px high (list %2, viewport %3, last row ends %4, "
                               "header %5, h-bar %6)")
                        .arg(dialog->frameGeometry().height())
                        .arg(rows->height())
                        .arg(rows->viewport()->height())
                        .arg(rows->visualItemRect(rows->topLevelItem(files - 1)).bottom())
                        .arg(rows->header()->height())
                        .arg(rows->horizontalScrollBar()->isVisible());
            } else {
                // Every row shown, and no empty room for more than one row below them, unless
                // the list or the dialog is at its least height.
                const int below = rows->viewport()->height() -
                                  rows->visualItemRect(rows->topLevelItem(files - 1)).bottom();
                if (below >= 2 * rowHeight && rows->height() > rows->minimumHeight() && dialog->height() > 400)
                    return QStringLiteral("%1 px empty below the rows").arg(below);
            }
            if (!rows->viewport()->rect().contains(rows->visualItemRect(rows->currentItem())))
                return QStringLiteral("the selected row is out of sight");
            if (details->document()->lastBlock().text().isEmpty()) return QStringLiteral("an empty last line");
            const QScrollBar* bar = details->verticalScrollBar();
            const int textHeight = qCeil(details->document()->size().height());
            if (bar->maximum() > 0) {
                // A text taller than the area may be: half the screen, or what a dialog of the
                // screen's height leaves beside the list at its least. Its scroll bar shows
                // whole, and scrolled to its end the area shows the last line.
                if (details->height() < screen.height() / 2 && !(screenHigh && rows->height() <= rows->minimumHeight()))
                    return QStringLiteral("the text scrolls in an area %1 px high").arg(details->height());
                if (!bar->isVisible() || !details->rect().contains(bar->geometry()))
                    return QStringLiteral("the scroll bar is not whole");
                if (details->viewport()->height() < lineHeight ||
                    textHeight - bar->maximum() > details->viewport()->height())
                    return QStringLiteral("the last line is out of reach");
            } else {
                // The text without a scroll bar or a spare line (the form's own height aside).
                const int spare = details->viewport()->height() - textHeight;
                if (spare < 0 || (spare >= lineHeight && details->height() > kDetailsFormHeight))
                    return QStringLiteral("%1 px spare below the text").arg(spare);
            }
            // Top to bottom, each part below the one before, all inside the dialog.
            const QWidget* parts[] = {Child<QLabel>(dialog, "lbTaskTitle_"),
                                      Child<QLabel>(dialog, "lbProccessedCount_"),
                                      Child<QProgressBar>(dialog, "progress_"),
                                      rows,
                                      details,
                                      CloseButton(dialog)};
            for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
                if (!dialog->rect().contains(parts[i]->geometry()))
                    return QStringLiteral("%1 is cut (%2 px high, the dialog %3)")
                        .arg(parts[i]->objectName())
                        .arg(parts[i]->height())
                        .arg(dialog->height());
                if (i > 0 && parts[i - 1]->geometry().bottom() >= parts[i]->geometry().top())
                    return QStringLiteral("%1 ends at %2, %3 starts at %4")
                        .arg(parts[i - 1]->objectName())
                        .arg(parts[i - 1]->geometry().bottom())
                        .arg(parts[i]->objectName())
                        .arg(parts[i]->geometry().top());
            }
            return QString();
        };
        QCOMPARE(rows->topLevelItemCount(), files);
        for (int row = files - 1; row >= 0; --row) {
            if (row < files - 1) rows->setCurrentItem(rows->topLevelItem(row));
            QCOMPARE(details->toPlainText(), Shown(rows->topLevelItem(row)));
            QTRY_VERIFY2_WITH_TIMEOUT(layoutFault().isEmpty(),
                                      qPrintable(QStringLiteral("row %1: %2").arg(row).arg(layoutFault())),
                                      ostreltest::kPatienceMs);
            if (singleThread && row == files - 1)
                ostreltest::SaveShot(dialog, QStringLiteral("progress_%1_rows.png").arg(files));
            if (singleThread && details->verticalScrollBar()->maximum() > 0)
                ostreltest::SaveShot(dialog, QStringLiteral("progress_%1_rows_%2_scrolls.png").arg(files).arg(row));
        }
    });
    QVERIFY(seen.inspected);
    QCOMPARE(seen.titles.size(), files);
}

void TaskRunnerTest::NamesAreShownByTheRuleOfTheMessages_data() {
    QTest::addColumn<bool>("singleThread");
    QTest::newRow("GUI thread") << true;
    QTest::newRow("worker thread") << false;
}

// The rows name their files (in their titles, the titles' tool tips and the result texts) as the
// messages do: a backslash as "\\", a character that cannot be shown as "\uXXXX", so that a name
// never reads like another. The file whose name holds a real backslash, "caf\xE9.txt" in eleven
// characters, never reads like the file whose name holds the byte E9, which is refused and named
// "caf\xE9.txt" in its message; a right-to-left override does not turn a name round; a name that
// looks like markup reads as it is in the tool tip too.
void TaskRunnerTest::NamesAreShownByTheRuleOfTheMessages() {
    QFETCH(bool, singleThread);
    SetMode(singleThread);
    QTextCodec* locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const QString refused = ostrel::utils::NameForDisplay(QByteArray("caf\xE9.txt"));
    QTextCodec::setCodecForLocale(locale);
    QCOMPARE(refused, QStringLiteral("caf\\xE9.txt"));
    const struct {
        QString name;   // the file's name, in /in
        QString shown;  // as the rows show it
        bool fails;
    } files[] = {
        {QStringLiteral("caf\\xE9.txt"), QStringLiteral("caf\\\\xE9.txt"), false},
        {QStringLiteral("report") + QChar(0x202E) + QStringLiteral("fdp.exe"), QStringLiteral("report\\u202Efdp.exe"),
         false},
        {QStringLiteral("<b>bold-fail.txt"), QStringLiteral("<b>bold-fail.txt"), true},
    };
    QStringList inputs;
    for (const auto& file : files) inputs << QStringLiteral("/in/") + file.name;
    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(controller.Initialize(inputs));
    QStringList tips;
    const Seen seen = RunAndInspect(controller, false, [&](ProgressDialogBase* dialog) {
        QTreeWidget* rows = Rows(dialog);
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            // A tool tip is read as the tool tip shows it: markup as its text.
            const QString tip = rows->topLevelItem(i)->toolTip(0);
            tips << (Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip);
        }
        rows->setCurrentItem(rows->topLevelItem(0));
        ostreltest::SaveShot(dialog, QStringLiteral("progress_names_escaped.png"));
    });
    QCOMPARE(seen.titles.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString title = QString::fromUtf8("Подпись \"%1\"").arg(files[i].shown);
        QCOMPARE(seen.titles[i], title);
        QCOMPARE(tips[i], title);
        const QString input = QStringLiteral("/in/") + files[i].shown;
        QVERIFY2(seen.texts[i].contains(QString::fromUtf8("Входной файл (группа файлов): %1\n").arg(input)),
                 qPrintable(seen.texts[i]));
        QVERIFY2(seen.texts[i].contains(QString::fromUtf8("Выходной файл (группа файлов): %1.out\n").arg(input)),
                 qPrintable(seen.texts[i]));
        QCOMPARE(seen.states[i], files[i].fails ? QString::fromUtf8("Ошибка") : QString::fromUtf8("Успех"));
        for (const QString& text : {seen.titles[i], tips[i], seen.texts[i]}) {
            QVERIFY2(!text.contains(refused), qPrintable(text));
            QVERIFY2(!text.contains(QChar(0x202E)), qPrintable(text));
        }
    }
}

void TaskRunnerTest::NothingToRunShowsNoDialog()
{
    FakeListTask task;
    CryptTaskController controller(&window, &task);
    QVERIFY(!controller.Initialize({"refuse-a", "refuse-b"}));
    QVERIFY(!controller.Initialize({}));
    QCOMPARE(controller.processedCount, 0);
    QCOMPARE(controller.successCount, 0);
}

void TaskRunnerTest::SingleThreadRunWaitsForItsSecond()
{
    FakeListTask task;
    QVERIFY(task.Initialize(QVariant(QStringList{"a"}), QVariant(QString()), nullptr));
    ostrel::ProgressDialogST dialog(&window, &task, false);
    dialog.show();
    QCoreApplication::processEvents();
    // Shown and drawn, the run not yet started: no row, Close not usable.
    QCOMPARE(Rows(&dialog)->topLevelItemCount(), 0);
    QVERIFY(!CloseButton(&dialog)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(CloseButton(&dialog)->isEnabled(), ostreltest::kPatienceMs);
    QCOMPARE(dialog.processedCount, 1);
    QCOMPARE(dialog.successCount, 1);
    ostreltest::SaveShot(&dialog, "progress_all_succeeded.png");
}

QTEST_MAIN(TaskRunnerTest)
#include "taskrunner_qtest.moc"
