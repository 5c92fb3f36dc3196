// The task framework: every file operation of the program is a task that is initialised once
// in the GUI thread (where it may ask the user questions) and then runs step by step, each
// step handing back one result record.
//
// The calling order of every launcher and of the runner:
//   1. construct the task (a local object; a list task starts empty);
//   2. Initialize, once, in the GUI thread; false means there is nothing to run;
//   3. GetName, GetSubTaskCount and GetFilesCount for the progress dialog;
//   4. while !IsFinished: GetSubTaskName, then ExecSubTask, whose result is shown as one row
//      (once the user has stopped the run: SkipSubTask instead, for each step left);
//   5. GetOutFiles after the run.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Kestrum {
struct Result;
}

namespace ostrel {
namespace tasks {

// The outcome of one step.
struct TaskResult {
    // A success.
    TaskResult(const QString& input, const QString& output);
    // A failure with its translated description and the text of the system error behind it.
    TaskResult(const QString& input, const QString& output, const QString& errorDescription,
               const QString& lastOsError);
    // A failure described by the crypto library's error record; a PIN entry or a wait for the
    // time-stamp server that the user cancelled is told by its description alone (no system
    // error beside it).
    TaskResult(const QString& input, const QString& output, const Kestrum::Result& result);

    bool success;
    QString inputFile;         // the input path (or paths) the step worked on
    QString outputFile;        // the output path (or paths) it produced or would have produced
    QString outputFolder;      // an output folder
    QString errorDescription;  // translated text of the failure
    QString lastOsError;       // text of the operating-system error behind the failure
};

// The base of every task. Tasks are copyable values, always destroyed through their own type.
class CryptoTaskBase {
public:
    CryptoTaskBase() = default;
    CryptoTaskBase(const CryptoTaskBase&) = default;
    CryptoTaskBase& operator=(const CryptoTaskBase&) = default;

    // input and output as variants (a QString for one-file tasks, a QStringList of inputs for
    // list tasks); service is the object through which the task asks the user (see
    // QueryServicePath and QueryServiceReplaceFile), kept, not owned.
    virtual bool Initialize(const QVariant& input, const QVariant& output, QObject* service) = 0;
    // Runs the next step and returns its result. A step that throws still counts as run (the
    // step index advances, the task finishes after its last step) and the exception goes on
    // to the caller. Called with no step left: a failure (errWrongPathOfProgram), finished.
    virtual TaskResult ExecSubTask();
    // Passes over the next step without running it: the user stopped the run before it. Its
    // result names the files the step would have worked on (the user's) and says that it was not
    // run (NotRunResult); the step index advances as after a run. Called with no step left: as
    // ExecSubTask.
    TaskResult SkipSubTask();
    virtual int GetSubTaskCount() const = 0;
    virtual bool IsFinished() const;
    // The translated title of the operation.
    virtual QString GetName() const = 0;
    // The title of the step that runs next.
    virtual QString GetSubTaskName() const = 0;
    virtual int GetFilesCount() const = 0;
    // The outputs of the successful steps, in step order.
    virtual const QStringList& GetOutFiles() const;

protected:
    ~CryptoTaskBase() = default;

    // The work of step currentSubTask.
    virtual TaskResult ExecSubTaskImpl() = 0;
    // The result of step currentSubTask, not run (see SkipSubTask). By default it names no file.
    virtual TaskResult NotRunSubTaskImpl();

    QObject* service = nullptr;
    int currentSubTask = 0;
    QStringList outFiles;
    bool finished = false;

private:
    void AdvanceStep();
    // The failure of a call with no step left.
    TaskResult NoStepLeft();
};

// A task of one input file and one step.
class CryptoSimpleTaskBase : public CryptoTaskBase {
public:
    // False unless both variants hold a QString (an empty text is one); otherwise keeps the
    // service and returns InitializeImpl.
    bool Initialize(const QVariant& input, const QVariant& output, QObject* service) override;
    int GetSubTaskCount() const override;
    int GetFilesCount() const override;
    // StepTitle of the title and the input.
    QString GetSubTaskName() const override;
    // The file the user asked for, when the task's output is a work file that stands for it (the
    // intermediate file of a composite task, decrypted data still to be put in place): the task's
    // failures name it (tasks::StepOutput). By default the output itself.
    void NameOutputAs(const QString& target) { m_shownOutput = target; }

protected:
    ~CryptoSimpleTaskBase() = default;

    // Fixes the task's paths (inFile, outFile); may ask the user. False: nothing to run.
    virtual bool InitializeImpl(const QString& input, const QString& output, QObject* service) = 0;
    // The input and the output as the user knows it.
    TaskResult NotRunSubTaskImpl() override;
    // The output as the user knows it (NameOutputAs).
    const QString& ShownOutput() const { return m_shownOutput.isEmpty() ? outFile : m_shownOutput; }

    QString outFile;
    QString inFile;

private:
    QString m_shownOutput;
};

// One one-file task per input file, in list order, one per step.
template <class T>
class CryptoListTask : public CryptoTaskBase {
public:
    // input: a QStringList. Each path gets its own T; those whose Initialize fails (a refused
    // question, a failed precondition) are dropped. False when none is left. output is unused.
    bool Initialize(const QVariant& input, const QVariant& /*output*/, QObject* service) override {
        if (input.userType() != QMetaType::QStringList) return false;
        this->service = service;
        const QStringList paths = input.toStringList();
        for (const QString& path : paths) {
            T task;
            if (task.Initialize(QVariant(path), QVariant(QString()), service)) subTasks.append(task);
        }
        return !subTasks.isEmpty();
    }
    int GetSubTaskCount() const override { return subTasks.size(); }
    QString GetName() const override { return subTasks.isEmpty() ? QString() : subTasks.first().GetName(); }
    QString GetSubTaskName() const override {
        return currentSubTask < subTasks.size() ? subTasks.at(currentSubTask).GetSubTaskName() : QString();
    }
    int GetFilesCount() const override { return subTasks.size(); }

    // The merged verification result tree of the sub-tasks that keep one (T::ResultTree): each
    // sub-task's tree without its unsigned branches, appended in the order of the sub-tasks.
    template <class U = T>
    typename U::ResultTree GetResultTree() const {
        typename U::ResultTree merged;
        for (const U& task : subTasks) {
            typename U::ResultTree copy = task.GetResultTree();
            copy.Prune();
            merged.Append(copy);
        }
        return merged;
    }

protected:
    TaskResult ExecSubTaskImpl() override {
        T& task = subTasks[currentSubTask];
        TaskResult result = task.ExecSubTask();
        if (result.success) outFiles.append(task.GetOutFiles());
        return result;
    }
    TaskResult NotRunSubTaskImpl() override { return subTasks[currentSubTask].SkipSubTask(); }

    QList<T> subTasks;
};

// The result of a step that was not run because the user stopped the run before it: a failure
// naming its input and output, described as "Not run: the operation was cancelled by the user".
TaskResult NotRunResult(const QString& input, const QString& output);

// A step's title: the operation's title, a blank and the file's name in double quotes, shown as
// every name is shown to the user (utils::NameForDisplay: a backslash as "\\", a character that
// cannot be shown as "\uXXXX"), so that it never reads like another file's.
QString StepTitle(const QString& operation, const QString& file);

// True when no two paths have the same file name (case-sensitive).
bool CheckList(const QStringList& paths);
// The last component of a path.
QString GetFileName(const QString& path);
// "first + second".
QString JoinFilePair(const QString& first, const QString& second);
// The path with "/" appended unless it already ends with "/" or "\".
QString EnsureTrailingSlash(const QString& path);
// The paths in list order joined with "; " (a separator only after a non-empty text, so empty
// leading elements add nothing).
QString JoinFilePaths(const QStringList& paths);
// JoinFilePaths of the paths' file names.
QString JoinFileNames(const QStringList& paths);

// Questions a task asks through its service (the runner's ostrel::UiTaskService). Called in
// the service's own thread (the GUI thread: initialisation, single-thread runs) the question
// is asked directly; from any other thread (the runner's worker) by a blocking queued call, so
// the worker waits for the answer. Without a service, or when the call cannot be delivered,
// the answer is empty: no path, do not replace.
//
// slot: "SlotQuerySignedFilePath" (which file a signature belongs to) or
// "SlotQueryDetachSignFilePath" (which detached signature belongs to a file); file: the file
// in question, whose folder the dialog starts in and whose name it shows.
QString QueryServicePath(QObject* service, const char* slot, const QString& file);
// Whether the existing file at path may be replaced ("SlotQueryReplaceFile").
bool QueryServiceReplaceFile(QObject* service, const QString& path);

}  // namespace tasks
}  // namespace ostrel
