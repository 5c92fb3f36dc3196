// The one loop that steps a task, for both ways a run goes: on the runner's worker thread
// (TaskThread) and in the GUI thread under the single-thread progress dialog. The loop reports
// every step through the five progress signals of TaskSignaler; whoever runs it connects them
// to the progress dialog (straight in the GUI thread; from the worker through the TaskThread
// object, which passes them on queued). No widget is touched here.
#pragma once

#include "tasks/ostreltasks.h"

#include <QObject>
#include <QString>

#include <functional>

namespace ostrel {

// The display text of one step's result: a status line, then one line for each field that is
// not empty (input, output, output folder, error description, last OS error).
QString TaskResultToString(const tasks::TaskResult& result);

// Made by whoever runs a task, for the length of the run, on the thread that runs the steps.
class TaskSignaler : public QObject {
    Q_OBJECT

public:
    // Runs the task's steps until it is finished. Each step is announced with its title
    // (SignalStartingNewTask), ends with its result text (SignalCompleteWithSuccess or
    // SignalCompleteWithError) and is counted (SignalUpdateProccessed); SignalAllCompleted
    // closes the run. A step that throws is logged and ends with "Error: " and its title; the
    // run goes on with the next step. processedCount and successCount count the steps as they
    // end; afterStep, when given, is called after every step.
    void Run(tasks::CryptoTaskBase& task, int& processedCount, int& successCount,
             const std::function<void()>& afterStep = nullptr);

signals:
    void SignalStartingNewTask(const QString& title);
    void SignalCompleteWithSuccess(const QString& text);
    void SignalCompleteWithError(const QString& text);
    void SignalUpdateProccessed(int processed);
    void SignalAllCompleted(int succeeded, int processed);
};

}  // namespace ostrel
