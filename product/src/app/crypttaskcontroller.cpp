#include "app/crypttaskcontroller.h"

#include "core/localnames.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "ui/progressdialog.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <win32/windowhooks.h>

namespace ostrel {
namespace {

// The provider's mark of one run: a PIN entry the user cancels holds for that key container
// until the run ends, so the run's other files of that key fail without asking again.
class PinRun {
public:
    PinRun() { PlatformBeginPinRun(); }
    ~PinRun() { PlatformEndPinRun(); }
    PinRun(const PinRun&) = delete;
    PinRun& operator=(const PinRun&) = delete;
};

}  // namespace

UiTaskService::UiTaskService(QObject* parent) : QObject(parent)
{
    // Answer addresses cross threads in queued calls.
    qRegisterMetaType<quintptr>("quintptr");
}

QWidget* UiTaskService::Window() const
{
    return qobject_cast<QWidget*>(parent());
}

void UiTaskService::SlotQuerySignedFilePath(const QString& folder, const QString& signFileName, quintptr answer)
{
    if (answer == 0) return;
    *reinterpret_cast<QString*>(answer) = utils::AskOpenFileName(
        Window(), tr("Specify the file that matches the signature file \"%1\"").arg(utils::NameForDisplay(signFileName)),
        folder,
        tr("All files (*)"));
}

void UiTaskService::SlotQueryDetachSignFilePath(const QString& folder, const QString& dataFileName, quintptr answer)
{
    if (answer == 0) return;
    *reinterpret_cast<QString*>(
        answer) = utils::AskOpenFileName(Window(),
                                         tr("Specify detached sign file for \"%1\"").arg(utils::NameForDisplay(dataFileName)),
                                         folder,
                                         tr("Signature files (*%1);;All files (*)").arg(settings::SigExtension()));
}

void UiTaskService::SlotQueryReplaceFile(const QString& path, quintptr answer)
{
    if (answer == 0) return;
    *reinterpret_cast<bool*>(answer) = utils::AskRemoveFile(path, Window());
}

TaskThread::TaskThread(tasks::CryptoTaskBase* task, RunStop* stop) : m_task(task), m_stop(stop) {}

void TaskThread::run()
{
    // The signaler lives on this thread; its signals reach this object (a GUI-thread object)
    // queued, and this object passes them on to the dialog there. No widget is touched here.
    TaskSignaler signaler;
    connect(&signaler, &TaskSignaler::SignalStartingNewTask, this, &TaskThreadBase::SignalStartingNewTask);
    connect(&signaler, &TaskSignaler::SignalCompleteWithSuccess, this, &TaskThreadBase::SignalCompleteWithSuccess);
    connect(&signaler, &TaskSignaler::SignalCompleteWithError, this, &TaskThreadBase::SignalCompleteWithError);
    connect(&signaler, &TaskSignaler::SignalUpdateProccessed, this, &TaskThreadBase::SignalUpdateProccessed);
    connect(&signaler, &TaskSignaler::SignalNotRun, this, &TaskThreadBase::SignalNotRun);
    connect(&signaler, &TaskSignaler::SignalAllCompleted, this, &TaskThreadBase::SignalAllCompleted);

    signaler.Run(*m_task, processedCount, successCount, nullptr, m_stop);
}

CryptTaskController::CryptTaskController(QObject* parent, tasks::CryptoTaskBase* task)
    : m_task(task), service(parent) {}

bool CryptTaskController::Initialize(const QStringList& files)
{
    QMutexLocker lock(&m_mutex);
    return m_task->Initialize(QVariant(files), QVariant(QString()), &service);
}

void CryptTaskController::Run(bool autoClose)
{
    QWidget* window = qobject_cast<QWidget*>(service.parent());
    const PinRun pinRun;
    if (settings::SingleThreadGui()) {
        ProgressDialogST dialog(window, m_task, autoClose);
        dialog.exec();
        processedCount = dialog.processedCount;
        successCount = dialog.successCount;
        return;
    }

    // The stop lives in the GUI thread; the worker's waits announce themselves to the dialog
    // through its queued signal and read its request.
    RunStop stop;
    TaskThread thread(m_task, &stop);
    ProgressDialog dialog(window, m_task->GetName(), m_task->GetSubTaskCount(), m_task->GetFilesCount());
    dialog.SetRunStop(&stop);
    QObject::connect(&thread, &QThread::finished, &dialog, &ProgressDialog::OnThreadFinished);
    ConnectProgressSignals(&thread, &dialog);
    if (autoClose) QObject::connect(&thread, &QThread::finished, &dialog, &ProgressDialog::AutoCloseByFinish);
    // Started from the dialog's event loop.
    QTimer::singleShot(0, &thread, [&thread] { thread.start(); });
    dialog.exec();
    // The dialog closes only after the finished signal; the thread's last moments may still
    // be running.
    thread.wait();
    processedCount = thread.processedCount;
    successCount = thread.successCount;
}

}  // namespace ostrel
