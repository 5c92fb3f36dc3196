// The task runner: initialises a task and runs it to its end under a progress dialog, in the
// GUI thread (the default) or on a worker thread made for the run (program setting
// keySingleThreadGui false).
//
// Every launcher does the same:
//     SomeTask task;                              // e.g. tasks::CryptoListTask<CryptoSigner>
//     CryptTaskController controller(window, &task);
//     if (controller.Initialize(files)) {
//         controller.Run(autoClose);
//         ... controller.processedCount, controller.successCount, task.GetOutFiles() ...
//     }
// The controller is destroyed before the task.
#pragma once

#include "tasks/ostreltasks.h"
#include "tasks/taskrun.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

namespace ostrel {

// The questions a task may ask while it runs, always answered in the GUI thread. Tasks call
// them by name (tasks::QueryServicePath, tasks::QueryServiceReplaceFile); the last argument is
// the address of the caller's answer variable as a number, 0 for none. Dialogs are shown over
// the service's Qt parent window.
class UiTaskService : public QObject {
    Q_OBJECT

public:
    explicit UiTaskService(QObject* parent = nullptr);

public slots:
    // Which file a signature file belongs to: a file-open dialog in folder; answer: QString*.
    void SlotQuerySignedFilePath(const QString& folder, const QString& signFileName, quintptr answer);
    // Which detached signature belongs to a data file; answer: QString*.
    void SlotQueryDetachSignFilePath(const QString& folder, const QString& dataFileName, quintptr answer);
    // Whether an existing file may be replaced; answer: bool*.
    void SlotQueryReplaceFile(const QString& path, quintptr answer);

private:
    QWidget* Window() const;
};

// The six progress signals of a run.
class TaskThreadBase : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;

signals:
    void SignalStartingNewTask(const QString& title);
    void SignalCompleteWithSuccess(const QString& text);
    void SignalCompleteWithError(const QString& text);
    void SignalUpdateProccessed(int processed);
    void SignalNotRun(const QString& title, const QString& text);
    void SignalAllCompleted(int succeeded, int steps);
};

// Runs every step of a task on its own thread (the run loop of taskrun.h, whose TaskSignaler
// lives on that thread); reports only through its signals, which reach the GUI thread queued.
class TaskThread : public TaskThreadBase {
    Q_OBJECT

public:
    // stop: asked for by the dialog while a step waits (see RunStop); not owned.
    TaskThread(tasks::CryptoTaskBase* task, RunStop* stop);

    // Written by the worker; read once the thread has finished.
    int processedCount = 0;
    int successCount = 0;

protected:
    void run() override;

private:
    tasks::CryptoTaskBase* m_task;
    RunStop* m_stop;
};

// One run of one task. The task is not owned and must outlive the controller.
class CryptTaskController {
public:
    // parent: the launching window (the parent of the progress dialog and of every question),
    // or null.
    CryptTaskController(QObject* parent, tasks::CryptoTaskBase* task);
    CryptTaskController(const CryptTaskController&) = delete;
    CryptTaskController& operator=(const CryptTaskController&) = delete;

    // The task's Initialize with the files, in the GUI thread; false: nothing to run.
    bool Initialize(const QStringList& files);
    // Runs the task to its end under a progress dialog, which closes by itself when autoClose
    // is set and every step succeeded; returns once the dialog has closed. A PIN entry the user
    // cancels holds for that key container for the rest of the run (the provider's run mark).
    void Run(bool autoClose);

    // The run's counts, valid after Run: the steps run (not those the user's stop left out) and
    // the successful ones.
    int processedCount = 0;
    int successCount = 0;

private:
    QMutex m_mutex;
    tasks::CryptoTaskBase* m_task;
    UiTaskService service;
};

}  // namespace ostrel
