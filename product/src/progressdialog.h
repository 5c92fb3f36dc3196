// The progress dialogs under which every task runs: a header with the operation and the
// number of files, a progress bar, one row per step with its state, the full result text of
// the selected row, and a Close button that becomes usable when the run is over. Neither
// dialog can be closed (Close, the window's close control, Escape) before the run has ended.
#pragma once

#include "itemviewstyler.h"
#include "ostreltasks.h"

#include <QDialog>
#include <QString>
#include <QTreeWidget>

#include <memory>

namespace Ui {
class ProgressDialog;
}

namespace ostrel {

// The display text of one step's result: a status line, then one line for each field that is
// not empty (input, output, output folder, error description, last OS error).
QString TaskResultToString(const tasks::TaskResult& result);

// What a step ended with, as the progress dialogs show it.
struct TaskStepOutcome {
    bool success;
    QString text;  // the result text, or "Error: " and the step's title for a step that threw
};

// Runs the task's next step (title: its GetSubTaskName) so that nothing it throws ends the
// run: the base library's message exception and any other exception are logged and give a
// failed step; the task goes on with its next step.
TaskStepOutcome ExecTaskStep(tasks::CryptoTaskBase& task, const QString& title);

// The form, the rows, the counts and the end state that both dialogs share.
class ProgressDialogBase : public QDialog {
    Q_OBJECT

public:
    ~ProgressDialogBase() override;

    // Refused until the run has ended.
    void done(int result) override;

public slots:
    void SlotStartingNewTask(const QString& title);
    void SlotCompleteWithSuccess(const QString& text);
    void SlotCompleteWithError(const QString& text);
    void SlotUpdateProccessed(int processed);
    void SlotAllCompleted(int succeeded, int processed);
    void SlotSelectionChanged();

protected:
    // context: the translation context of the window title, header and row states (the
    // dialog class's full name).
    ProgressDialogBase(QWidget* parent, const char* context, const QString& taskTitle, int steps, int files);

    // The run is over: full progress bar, Close usable, the dialog may be closed.
    void EndRun();

    std::unique_ptr<Ui::ProgressDialog> ui;
    bool allSucceeded = false;

private:
    QString Text(const char* source) const;
    void CompleteLastRow(const char* icon, const char* state, const QString& text);

    const char* context;
    bool runEnded = false;
    ItemViewStyler<QTreeWidget> styler;
};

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

// Runs the task itself, step by step in the GUI thread, starting one second after it is
// first shown and letting the event loop run between steps.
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
    tasks::CryptoTaskBase* task;
    bool autoClose;
    bool runScheduled = false;
};

}  // namespace ostrel
