#include "ui/progressdialog.h"

#include "ui_progressdialog.h"

#include "core/ostrelutils.h"
#include "core/questions.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QMoveEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel {

namespace {

QString SharedText(const char* source)
{
    return QCoreApplication::translate("QObject", source);
}

// The text without the line breaks at its end.
QString Chopped(QString text) {
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

}  // namespace

ProgressDialogBase::ProgressDialogBase(QWidget* parent, const char* context, const QString& taskTitle, int steps,
                                       int files)
    : QDialog(parent), m_ui(new Ui::ProgressDialog), m_context(context) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Text("Performing the operation"));
    m_ui->lbTaskTitle_->setText(Text("Performing %1 (total files %2).").arg(taskTitle.toLower()).arg(files));
    m_ui->progress_->setRange(0, steps);
    connect(m_ui->butClose_, &QPushButton::clicked, this, &QDialog::accept);
    m_ui->butClose_->setEnabled(false);
    SlotUpdateProccessed(0);
    m_ui->taskLog_->setRootIsDecorated(false);
    m_styler.Attach(m_ui->taskLog_, {60, 40}, nullptr);
    // A long title (a file's name) or state widens its column instead of being cut, as far as the
    // screen allows; beyond that the title gives way (FitRow).
    m_styler.KeepTextsWhole({true, true});
    m_ui->taskLog_->setTextElideMode(Qt::ElideMiddle);
    m_detailsMinimumHeight = m_ui->details_->minimumHeight();
    // The form's size is the least the dialog takes; the layout keeps its parts from overlapping.
    m_formHeight = height();
    m_ui->lbIcon_->setPixmap(QPixmap(QStringLiteral(":/images/task_progress_32.png")));
    SetBaseColorFromWindow(m_ui->details_);
    connect(m_ui->taskLog_, &QTreeWidget::itemSelectionChanged, this, &ProgressDialogBase::SlotSelectionChanged);
}

ProgressDialogBase::~ProgressDialogBase() = default;

void ProgressDialogBase::done(int result)
{
    // The rows, the counts and the task belong to the run: a dialog that went away while the
    // run goes on would leave it reporting to nothing. A step that waits is stopped instead; the
    // run then ends and the dialog shows how.
    if (!m_runEnded) {
        if (m_waiting && m_stop != nullptr) {
            m_stop->Request();
            EndWait();
        }
        return;
    }
    QDialog::done(result);
}

void ProgressDialogBase::SetRunStop(RunStop* stop) {
    m_stop = stop;
    connect(stop, &RunStop::SignalWaiting, this, &ProgressDialogBase::SlotWaiting);
}

void ProgressDialogBase::SlotWaiting() {
    if (m_runEnded || m_stop == nullptr || m_stop->Requested()) return;
    m_waiting = true;
    m_ui->butClose_->setEnabled(true);
}

void ProgressDialogBase::EndWait() {
    m_waiting = false;
    if (!m_runEnded) m_ui->butClose_->setEnabled(false);
}

QString ProgressDialogBase::Text(const char* source) const { return QCoreApplication::translate(m_context, source); }

QTreeWidgetItem* ProgressDialogBase::AddRow(const QString& title, const QString& state, const QIcon& icon) {
    auto* row = new QTreeWidgetItem(QStringList{title, state});
    row->setIcon(0, icon);
    // The whole title, also where its column shows it shortened; as it is, never read as markup (a
    // tool tip takes a text that looks like markup for markup: "<b>a</b>.txt" would read as a.txt).
    row->setToolTip(0, Qt::mightBeRichText(title)
                           ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(title.toHtmlEscaped())
                           : title);
    m_ui->taskLog_->addTopLevelItem(row);
    FitRow(row);
    FitHeights();
    return row;
}

void ProgressDialogBase::SlotStartingNewTask(const QString& title) {
    AddRow(title, Text("Performing"), QIcon(QStringLiteral(":/images/task_progress_16.png")));
}

void ProgressDialogBase::SlotNotRun(const QString& title, const QString& text) {
    // The step's icon greyed: it never started.
    const QIcon waiting(QStringLiteral(":/images/task_progress_16.png"));
    const QIcon greyed(waiting.pixmap(QSize(16, 16), QIcon::Disabled));
    AddRow(title, Text("Not run"), greyed)->setData(0, Qt::UserRole, text);
}

void ProgressDialogBase::FitRow(const QTreeWidgetItem* row) {
    // Measuring every row's width is costly in a run of many files: the columns are fitted anew
    // only when a row's text is wider than any before.
    const QFontMetrics metrics(m_ui->taskLog_->font());
    const int width = std::max(metrics.horizontalAdvance(row->text(0)), metrics.horizontalAdvance(row->text(1)));
    if (width <= m_widestRowText) return;
    m_widestRowText = width;
    m_styler.Refit();
    QTreeWidget* view = m_ui->taskLog_;
    if (!m_titlesGiveWay) {
        // Title and state side by side wider than the screen: the state stays whole and the
        // title takes the rest of the screen's width, shortened in the middle (its tool tip
        // holds it whole).
        const int screen = AvailableScreenWidth(this);
        const int frame = isVisible() ? frameGeometry().width() - QDialog::width() : 0;
        if (screen > 0 && WidthForView(this, view, m_styler.CompactWidth()) + frame >= screen) {
            m_titlesGiveWay = true;
            m_styler.KeepTextsWhole({false, true});
            m_styler.SetPercents({100, 0});
            if (QDialog::width() < screen - frame) resize(screen - frame, height());
        }
    }
    if (!m_titlesGiveWay) WidenForView(this, view, m_styler.CompactWidth());
    KeepOnScreen(size());
}

void ProgressDialogBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Texts and rows that came while the dialog was hidden get their room now.
    FitHeights();
}

void ProgressDialogBase::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Another width wraps the details' text and the labels anew (a window manager may apply the
    // width the dialog asked for only a moment later).
    if (event->size().width() != event->oldSize().width() || FrameHeight() != m_fittedFrameHeight) FitHeights();
}

void ProgressDialogBase::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window manager's frame, known only once the dialog has been framed, takes from the
    // screen's height.
    if (FrameHeight() != m_fittedFrameHeight) FitHeights();
}

int ProgressDialogBase::FrameHeight() const { return frameGeometry().height() - QDialog::height(); }

int ProgressDialogBase::RestHeight(Qt::SizeHint which) const {
    // Measured at the dialog's width: the labels take as many lines as they wrap to there, more
    // than their one-line minimum.
    QLayout* box = layout();
    const QLayoutItem* rows = box->itemAt(box->indexOf(m_ui->taskLog_));
    const QLayoutItem* details = box->itemAt(box->indexOf(m_ui->details_));
    if (which == Qt::MinimumSize)
        return box->minimumHeightForWidth(width()) - rows->minimumSize().height() - details->minimumSize().height();
    return box->heightForWidth(width()) - rows->sizeHint().height() - details->sizeHint().height();
}

int ProgressDialogBase::DetailsHeight(int room, bool* scrolls) const {
    const QTextEdit* details = m_ui->details_;
    // Measured on a copy laid out at the area's width without a scroll bar: the area's own
    // document follows its viewport.
    const std::unique_ptr<QTextDocument> text(details->document()->clone());
    text->setTextWidth(details->contentsRect().width());
    const int textHeight = static_cast<int>(std::ceil(text->size().height())) + 2 * details->frameWidth();
    int height = std::max(m_detailsMinimumHeight, textHeight);
    const QRect screen = utils::AvailableScreen(this);
    // At most half the screen's height and the room the rest of the dialog leaves: a longer
    // text (the list of an archive's many files) scrolls.
    if (screen.isValid()) room = std::min(room, screen.height() / 2);
    height = std::min(height, std::max(m_detailsMinimumHeight, room));
    *scrolls = height < textHeight;
    return height;
}

int ProgressDialogBase::RowsHeight() const {
    const QTreeWidget* view = m_ui->taskLog_;
    const int rows = view->topLevelItemCount();
    const int rowHeight = rows > 0 ? view->sizeHintForRow(0) : 0;
    return view->header()->sizeHint().height() + rows * rowHeight + 2 * view->frameWidth();
}

void ProgressDialogBase::FitHeights() {
    // A hidden dialog has no size of its own yet to lay the text out in.
    if (!isVisible() || layout() == nullptr || m_fitting) return;
    m_fitting = true;
    QTreeWidget* rows = m_ui->taskLog_;
    QTextEdit* details = m_ui->details_;
    // The tallest the dialog may be: the screen's height less the window manager's frame.
    const QRect screen = utils::AvailableScreen(this);
    if (FrameHeight() != m_fittedFrameHeight) {
        // Framed since: the window manager may have set its own size when it framed the dialog.
        m_fittedFrameHeight = FrameHeight();
        m_fittedHeight = 0;
    }
    const int tallest = screen.isValid() ? screen.height() - m_fittedFrameHeight : QWIDGETSIZE_MAX;
    // The details area exactly as tall as its text, in what the rest leaves beside the list at
    // its least: the list gives up rows before the text gives up lines.
    const int rest = RestHeight(Qt::MinimumSize);
    bool scrolls = false;
    const int detailsHeight = DetailsHeight(tallest - rest - rows->minimumHeight(), &scrolls);
    // A text that fits has no scroll bar, not even for a moment: one shown while the area was
    // still short would narrow the text, which would then need it for good.
    details->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    details->setFixedHeight(detailsHeight);
    // Below its parts' least heights a layout draws them over each other (Close over the text):
    // the dialog is never made shorter, neither by the user nor here.
    const int least = rest + detailsHeight + rows->minimumHeight();
    const int before = height();
    setMinimumHeight(least);
    // A minimum above the dialog's height has resized it: that is the height last asked for.
    if (height() != before) m_fittedHeight = height();
    layout()->activate();
    // The height at which every row shows beside the rest at its natural height, at least the
    // form's, within the screen.
    int wanted = std::max(m_formHeight, RestHeight(Qt::PreferredSize) + detailsHeight +
                                            std::max(rows->minimumHeight(), RowsHeight()));
    wanted = std::max(std::min(wanted, tallest), least);
    // Asked for only when the content wants another height: a height the user gave the
    // dialog stays until then, and a window manager that applies sizes late is not asked twice.
    if (wanted != m_fittedHeight) {
        m_fittedHeight = wanted;
        // Moved up first where it would grow past the screen's bottom: a window manager may
        // cut a window to the room below its top instead.
        KeepOnScreen(QSize(width(), wanted));
        resize(width(), wanted);
    }
    m_fitting = false;
    // The selected row stays in sight in a list that got shorter.
    if (rows->currentItem() != nullptr) rows->scrollToItem(rows->currentItem());
    KeepOnScreen(size());
}

void ProgressDialogBase::KeepOnScreen(const QSize& target) {
    const QRect screen = utils::AvailableScreen(this);
    if (!isVisible() || !screen.isValid()) return;
    // A dialog that grew, or is to grow, past the screen's right or bottom edge moves back onto it.
    QRect frame = frameGeometry();
    frame.setSize(frame.size() + target - size());
    const int left = std::max(screen.left(), frame.left() - std::max(0, frame.right() - screen.right()));
    const int top = std::max(screen.top(), frame.top() - std::max(0, frame.bottom() - screen.bottom()));
    if (left != frame.left() || top != frame.top()) move(left, top);
}

void ProgressDialogBase::CompleteLastRow(const char* icon, const char* state, const QString& text)
{
    const int rows = m_ui->taskLog_->topLevelItemCount();
    if (rows == 0) return;
    QTreeWidgetItem* row = m_ui->taskLog_->topLevelItem(rows - 1);
    row->setIcon(0, QIcon(QString::fromLatin1(icon)));
    row->setText(1, Text(state));
    row->setData(0, Qt::UserRole, text);
    FitRow(row);
    m_ui->taskLog_->setCurrentItem(row);
}

void ProgressDialogBase::SlotCompleteWithSuccess(const QString& text)
{
    EndWait();
    CompleteLastRow(":/images/task_success_16.png", "Success", text);
}

void ProgressDialogBase::SlotCompleteWithError(const QString& text)
{
    EndWait();
    CompleteLastRow(":/images/task_error_16.png", "Error", text);
}

void ProgressDialogBase::SlotUpdateProccessed(int processed)
{
    m_ui->lbProccessedCount_->setText(SharedText("Processed tasks: %1").arg(processed));
    m_ui->progress_->setValue(processed);
}

void ProgressDialogBase::SlotAllCompleted(int succeeded, int steps) {
    m_ui->lbProccessedCount_->setText(
        SharedText("<b>Operation is completed.</b>The number of completed tasks %1 from %2.")
            .arg(succeeded)
            .arg(steps));
    allSucceeded = succeeded == steps;
    m_ui->lbIcon_->setPixmap(QPixmap(allSucceeded ? QStringLiteral(":/images/task_success_32.png")
                                                  : QStringLiteral(":/images/task_error_32.png")));
    // The longer line may wrap.
    FitHeights();
}

void ProgressDialogBase::SlotSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_ui->taskLog_->selectedItems();
    const QVariant text = selected.size() == 1 ? selected.first()->data(0, Qt::UserRole) : QVariant();
    if (text.userType() == QMetaType::QString)
        // The result's last line break would show as an empty line below it.
        m_ui->details_->setPlainText(Chopped(text.toString()));
    else
        m_ui->details_->clear();
    FitHeights();
}

void ProgressDialogBase::EndRun()
{
    m_ui->progress_->setRange(0, 1);
    m_ui->progress_->setValue(1);
    m_ui->butClose_->setEnabled(true);
    m_runEnded = true;
}

ProgressDialog::ProgressDialog(QWidget* parent, const QString& taskTitle, int steps, int files)
    : ProgressDialogBase(parent, staticMetaObject.className(), taskTitle, steps, files)
{
}

void ProgressDialog::OnThreadFinished()
{
    EndRun();
}

void ProgressDialog::AutoCloseByFinish()
{
    // A moment later, so that the end state is drawn first.
    if (allSucceeded) QTimer::singleShot(1, this, &QDialog::accept);
}

ProgressDialogST::ProgressDialogST(QWidget* parent, tasks::CryptoTaskBase* task, bool autoClose)
    : ProgressDialogBase(parent, staticMetaObject.className(), task->GetName(), task->GetSubTaskCount(),
                         task->GetFilesCount()),
      m_task(task),
      autoClose(autoClose),
      m_stop([] { QCoreApplication::processEvents(); }) {
    SetRunStop(&m_stop);
}

bool ProgressDialogST::event(QEvent* event)
{
    const bool handled = ProgressDialogBase::event(event);
    if (event->type() == QEvent::Show && !m_runScheduled) {
        m_runScheduled = true;
        QTimer::singleShot(1000, this, &ProgressDialogST::SlotRun);
    }
    return handled;
}

void ProgressDialogST::SlotRun()
{
    QCoreApplication::processEvents();
    TaskSignaler signaler;
    ConnectProgressSignals(&signaler, this);
    signaler.Run(
        *m_task, processedCount, successCount, [] { QCoreApplication::processEvents(); }, &m_stop);
    EndRun();
    if (autoClose && allSucceeded) accept();
}

}  // namespace ostrel
