// The one loop that steps a task, for both ways a run goes: on the runner's worker thread
// (TaskThread) and in the GUI thread under the single-thread progress dialog. The loop reports
// every step through the six progress signals of TaskSignaler; whoever runs it connects them
// to the progress dialog (straight in the GUI thread; from the worker through the TaskThread
// object, which passes them on queued). No widget is touched here.
#pragma once

#include "tasks/ostreltasks.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

namespace ostrel {

// The user's stop of a run while one of its steps waits for a server (the time-stamp server):
// the progress dialog asks for it, the step's wait ends at once with the step's failure, and
// the steps after it are not run. Made by whoever runs the task, in the GUI thread; the run loop
// makes it the current stop of the thread that runs a step while the step runs.
class RunStop : public QObject {
    Q_OBJECT

public:
    // whileWaiting: called at every look while a step waits, on the thread that runs the steps
    // (a run in the GUI thread lets its events through).
    explicit RunStop(std::function<void()> whileWaiting = nullptr);

    // Any thread: the user asks the run to stop.
    void Request();
    bool Requested() const;

    // Asked by a step on the run's thread while it waits: false when it is to stop waiting. The
    // first look of each step announces the wait (SignalWaiting).
    bool KeepWaiting();
    // The run loop's mark of a step's start.
    void StepStarted();

    // For a wait callback of the crypto library: context is the RunStop.
    static bool KeepWaitingThunk(void* context);

signals:
    // A step waits for a server and may be stopped now.
    void SignalWaiting();

private:
    std::function<void()> m_whileWaiting;
    std::atomic<bool> m_requested{false};
    bool m_waitAnnounced = false;  // run thread only
};

// The stop of the run whose step runs on this thread; null outside a step of a run that has one.
RunStop* CurrentRunStop();

// The display text of one step's result: a status line, then one line for each field that is
// not empty (input, output, output folder, error description, last OS error). The files are
// shown as utils::NameForDisplay shows names.
QString TaskResultToString(const tasks::TaskResult& result);
// The same of a step that was not run (tasks::NotRunResult), with the status "Not run".
QString NotRunResultToString(const tasks::TaskResult& result);

// Made by whoever runs a task, for the length of the run, on the thread that runs the steps.
class TaskSignaler : public QObject {
    Q_OBJECT

public:
    // Runs the task's steps until it is finished. Each step is announced with its title
    // (SignalStartingNewTask), ends with its result text (SignalCompleteWithSuccess or
    // SignalCompleteWithError) and is counted (SignalUpdateProccessed); SignalAllCompleted
    // closes the run with the number of successful steps and of all the run's steps. A step
    // that throws is logged and ends with "Error: " and its title; the run goes on with the
    // next step. processedCount and successCount count the steps run as they end; afterStep,
    // when given, is called after every step run. With a stop, the stop is the thread's current
    // one while a step runs, and a stop requested ends the run after the step that runs then:
    // every step left is passed over (CryptoTaskBase::SkipSubTask), logged and shown as not run
    // (SignalNotRun with its title and result text), and counted among the run's steps.
    void Run(tasks::CryptoTaskBase& task, int& processedCount, int& successCount,
             const std::function<void()>& afterStep = nullptr, RunStop* stop = nullptr);

signals:
    void SignalStartingNewTask(const QString& title);
    void SignalCompleteWithSuccess(const QString& text);
    void SignalCompleteWithError(const QString& text);
    void SignalUpdateProccessed(int processed);
    // A step that was not run: the user stopped the run before it.
    void SignalNotRun(const QString& title, const QString& text);
    // steps: those run and those not run.
    void SignalAllCompleted(int succeeded, int steps);
};

}  // namespace ostrel
