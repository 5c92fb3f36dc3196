// The progress dialogs under which every task runs: a header with the operation and the
// number of files, a progress bar, one row per step with its state, the full result text of
// the selected row, and a Close button that becomes usable when the run is over. Neither
// dialog can be closed (Close, the window's close control, Escape) before the run has ended;
// while a step waits for a server (the time-stamp server), Close is usable and, like the other
// two, stops the run: the step fails at once, and each step left gets its row saying that it was
// not run.
#pragma once

#include "ui/itemviewstyler.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskrun.h"

#include <QDialog>
#include <QString>
#include <QTreeWidget>

#include <memory>

namespace Ui {
class ProgressDialog;
}

namespace ostrel {

// The form, the rows, the counts and the end state that both dialogs share.
class ProgressDialogBase : public QDialog {
    Q_OBJECT

public:
    ~ProgressDialogBase() override;

    // Refused until the run has ended; while a step waits, it stops the run instead.
    void done(int result) override;

    // The stop that the dialog asks for while a step waits; not owned, outlives the dialog's run.
    void SetRunStop(RunStop* stop);
    // The run is over (the dialog may close).
    bool RunEnded() const { return m_runEnded; }

public slots:
    void SlotStartingNewTask(const QString& title);
    void SlotCompleteWithSuccess(const QString& text);
    void SlotCompleteWithError(const QString& text);
    void SlotUpdateProccessed(int processed);
    // A whole row for a step that was not run; the selection stays on the last step run.
    void SlotNotRun(const QString& title, const QString& text);
    // steps: the run's steps, run or not.
    void SlotAllCompleted(int succeeded, int steps);
    void SlotSelectionChanged();
    // A step waits for a server: Close stops the run until the step ends.
    void SlotWaiting();

protected:
    // context: the translation context of the window title, header and row states (the
    // dialog class's full name).
    ProgressDialogBase(QWidget* parent, const char* context, const QString& taskTitle, int steps, int files);

    // The run is over: full progress bar, Close usable, the dialog may be closed.
    void EndRun();

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    std::unique_ptr<Ui::ProgressDialog> m_ui;
    bool allSucceeded = false;

private:
    QString Text(const char* source) const;
    // A new row of the step's title (whole in its tool tip), its state and its icon.
    QTreeWidgetItem* AddRow(const QString& title, const QString& state, const QIcon& icon);
    void CompleteLastRow(const char* icon, const char* state, const QString& text);
    // Widens the columns, and the dialog within its screen, so that the row's title and state
    // are shown whole; where the screen is too narrow for both, the titles give way.
    void FitRow(const QTreeWidgetItem* row);
    // The height the window manager's frame adds to the dialog's (0 before it is framed).
    int FrameHeight() const;
    // The height of the dialog's parts but the list and the details area, stacked at its width
    // (the wrapped labels as tall as they wrap there), the margins and gaps between them
    // included: at their least (Qt::MinimumSize) or at their natural heights (Qt::PreferredSize).
    int RestHeight(Qt::SizeHint which) const;
    // The details area's height for its text: as tall as the text, within half the screen and
    // the room given, never below the form's; scrolls tells whether the text is taller.
    int DetailsHeight(int room, bool* scrolls) const;
    // The list's height at which every row shows.
    int RowsHeight() const;
    // Sets the details area to its text's height, within what the screen leaves beside the rest
    // with the list at its least, and the dialog to the height at which every row shows, within
    // the screen (never below the form's size nor its parts' least). The list takes what is left.
    void FitHeights();
    // Moves the dialog so that it is on its screen at the size given (its own, or one it is
    // about to take).
    void KeepOnScreen(const QSize& target);

    // The step that waited has ended: Close is unusable again until the run ends.
    void EndWait();

    const char* m_context;
    bool m_runEnded = false;
    RunStop* m_stop = nullptr;
    bool m_waiting = false;  // a step waits and may be stopped
    int m_widestRowText = 0;
    int m_detailsMinimumHeight = 0;
    int m_formHeight = 0;
    int m_fittedHeight = 0;       // the height the dialog last asked for itself
    int m_fittedFrameHeight = 0;  // the frame's height then
    bool m_fitting = false;
    bool m_titlesGiveWay = false;  // titles are shortened so that the states stay on screen
    ItemViewStyler<QTreeWidget> m_styler;
};

// Connects the six progress signals of a run (those of a TaskSignaler, or of the runner's
// TaskThreadBase, which passes on a worker's) to the dialog's slots of the same names.
template <class Sender>
void ConnectProgressSignals(const Sender* sender, ProgressDialogBase* dialog) {
    QObject::connect(sender, &Sender::SignalUpdateProccessed, dialog, &ProgressDialogBase::SlotUpdateProccessed);
    QObject::connect(sender, &Sender::SignalAllCompleted, dialog, &ProgressDialogBase::SlotAllCompleted);
    QObject::connect(sender, &Sender::SignalStartingNewTask, dialog, &ProgressDialogBase::SlotStartingNewTask);
    QObject::connect(sender, &Sender::SignalCompleteWithSuccess, dialog, &ProgressDialogBase::SlotCompleteWithSuccess);
    QObject::connect(sender, &Sender::SignalCompleteWithError, dialog, &ProgressDialogBase::SlotCompleteWithError);
    QObject::connect(sender, &Sender::SignalNotRun, dialog, &ProgressDialogBase::SlotNotRun);
}

// Shows a run that a worker thread performs, driven by its queued signals.
class ProgressDialog : public ProgressDialogBase {
    Q_OBJECT

public:
    ProgressDialog(QWidget* parent, const QString& taskTitle, int steps, int files);

public slots:
    // Connected to the worker's finished signal: the run is over.
    void OnThreadFinished();
    // Connected after OnThreadFinished when the runner asked for automatic closing: closes the
    // dialog when every step succeeded.
    void AutoCloseByFinish();
};

// Runs the task itself, step by step in the GUI thread (the run loop of taskrun.h), starting
// one second after it is first shown and letting the event loop run between steps.
class ProgressDialogST : public ProgressDialogBase {
    Q_OBJECT

public:
    ProgressDialogST(QWidget* parent, tasks::CryptoTaskBase* task, bool autoClose);

    // Valid once the dialog has closed.
    int processedCount = 0;
    int successCount = 0;

public slots:
    void SlotRun();

protected:
    bool event(QEvent* event) override;

private:
    tasks::CryptoTaskBase* m_task;
    bool autoClose;
    bool m_runScheduled = false;
    RunStop m_stop;  // lets the dialog's events through while a step waits
};

}  // namespace ostrel
