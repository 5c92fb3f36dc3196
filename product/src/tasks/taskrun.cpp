#include "tasks/taskrun.h"

#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"

#include <win32/errors.h>
#include <zurkit/errors.h>

#include <QCoreApplication>

#include <utility>

namespace ostrel {

namespace {

QString SharedText(const char* source) { return QCoreApplication::translate("QObject", source); }

thread_local RunStop* t_currentStop = nullptr;

// Makes a stop the thread's current one for the length of a step.
class CurrentStopScope {
public:
    explicit CurrentStopScope(RunStop* stop) : m_previous(t_currentStop) {
        t_currentStop = stop;
        if (stop != nullptr) stop->StepStarted();
    }
    ~CurrentStopScope() { t_currentStop = m_previous; }
    CurrentStopScope(const CurrentStopScope&) = delete;
    CurrentStopScope& operator=(const CurrentStopScope&) = delete;

private:
    RunStop* m_previous;
};

void AppendLine(QString& text, const char* label, const QString& value) {
    if (value.isEmpty()) return;
    text += SharedText(label) + QLatin1Char(' ') + value + QLatin1Char('\n');
}

// What a step ended with: its result text, or "Error: " and its title when it threw.
struct StepOutcome {
    bool success = false;
    QString text;
};

// Runs the task's next step so that nothing it throws ends the run: the base library's
// message exception and any other exception are logged and give a failed step; the task's
// step index has moved on all the same.
StepOutcome ExecStep(tasks::CryptoTaskBase& task, const QString& title) {
    try {
        const tasks::TaskResult result = task.ExecSubTask();
        return {result.success, TaskResultToString(result)};
    } catch (const XZURMsg& e) {
        const DWORD lastError = GetLastError();
        OSTREL_LOG(logging::error) << "Kestrum throw XZURMsg exception, GetLastError: " << lastError
                                   << ", msg: " << utils::zurs2qs(e.GetText());
    } catch (...) {
        const DWORD lastError = GetLastError();
        OSTREL_LOG(logging::error) << "Kestrum throw unknown exception, GetLastError: " << lastError;
    }
    return {false, SharedText("Error: ") + title};
}

}  // namespace

RunStop::RunStop(std::function<void()> whileWaiting) : m_whileWaiting(std::move(whileWaiting)) {}

void RunStop::Request() { m_requested = true; }

bool RunStop::Requested() const { return m_requested; }

void RunStop::StepStarted() { m_waitAnnounced = false; }

bool RunStop::KeepWaiting() {
    if (!m_waitAnnounced) {
        m_waitAnnounced = true;
        emit SignalWaiting();
    }
    if (m_whileWaiting) m_whileWaiting();
    return !m_requested;
}

bool RunStop::KeepWaitingThunk(void* context) { return static_cast<RunStop*>(context)->KeepWaiting(); }

RunStop* CurrentRunStop() { return t_currentStop; }

namespace {

QString ResultText(const char* status, const tasks::TaskResult& result) {
    QString text = SharedText("Status:") + QLatin1Char(' ') + SharedText(status) + QLatin1Char('\n');
    // The files as every name is shown to the user (the descriptions show theirs so already).
    AppendLine(text, "Input file:", utils::NameForDisplay(result.inputFile));
    AppendLine(text, "Output file:", utils::NameForDisplay(result.outputFile));
    AppendLine(text, "Output folder:", utils::NameForDisplay(result.outputFolder));
    AppendLine(text, "Error description:", result.errorDescription);
    AppendLine(text, "Last OS error:", result.lastOsError);
    return text;
}

}  // namespace

QString TaskResultToString(const tasks::TaskResult& result) {
    return ResultText(result.success ? "Success" : "Error", result);
}

QString NotRunResultToString(const tasks::TaskResult& result) {
    return ResultText(QT_TRANSLATE_NOOP("QObject", "Not run"), result);
}

void TaskSignaler::Run(tasks::CryptoTaskBase& task, int& processedCount, int& successCount,
                       const std::function<void()>& afterStep, RunStop* stop) {
    while (!task.IsFinished()) {
        const QString title = task.GetSubTaskName();
        emit SignalStartingNewTask(title);
        StepOutcome outcome;
        {
            const CurrentStopScope current(stop);
            outcome = ExecStep(task, title);
        }
        if (outcome.success) {
            ++successCount;
            emit SignalCompleteWithSuccess(outcome.text);
        } else {
            emit SignalCompleteWithError(outcome.text);
        }
        ++processedCount;
        emit SignalUpdateProccessed(processedCount);
        if (afterStep) afterStep();
        if (stop != nullptr && stop->Requested()) break;
    }
    // The steps the user's stop left out: each named, so that no file of the run goes unmentioned.
    int notRun = 0;
    while (!task.IsFinished()) {
        const QString title = task.GetSubTaskName();
        const QString logged = logging::InEnglish([&task] { return task.GetSubTaskName(); });
        const tasks::TaskResult result = task.SkipSubTask();
        OSTREL_LOG(logging::warning) << "Not run, the user stopped the run: " << logged
                                     << "; input: " << result.inputFile << "; output: " << result.outputFile;
        ++notRun;
        emit SignalNotRun(title, NotRunResultToString(result));
    }
    emit SignalAllCompleted(successCount, processedCount + notRun);
}

}  // namespace ostrel
