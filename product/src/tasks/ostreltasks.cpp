#include "tasks/ostreltasks.h"

#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QMetaType>
#include <QSet>
#include <QThread>

namespace ostrel {
namespace tasks {

TaskResult::TaskResult(const QString& input, const QString& output)
    : success(true), inputFile(input), outputFile(output)
{
}

TaskResult::TaskResult(const QString& input, const QString& output, const QString& errorDescription,
                       const QString& lastOsError)
    : success(false),
      inputFile(input),
      outputFile(output),
      errorDescription(errorDescription),
      lastOsError(lastOsError)
{
}

TaskResult::TaskResult(const QString& input, const QString& output, const Kestrum::Result& result)
    : TaskResult(input, output, GetResultErrorText(result), GetResultSystemErrorText(result))
{
    // A PIN entry or a wait for the time-stamp server that the user cancelled is what happened,
    // not an error of the operation that asked for it: the row says so alone, whichever
    // operation it was.
    if (IsCancelledByUser(result)) {
        errorDescription = lastOsError;
        lastOsError.clear();
    }
}

TaskResult NotRunResult(const QString& input, const QString& output) {
    return TaskResult(input, output,
                      QCoreApplication::translate("QObject", "Not run: the operation was cancelled by the user"),
                      QString());
}

TaskResult CryptoTaskBase::NoStepLeft() {
    finished = true;
    OSTREL_LOG(logging::error) << "Wrong path of program execution";
    return TaskResult(QString(), QString(), GetTaskErrorText(errWrongPathOfProgram), QString());
}

TaskResult CryptoTaskBase::ExecSubTask()
{
    if (currentSubTask >= GetSubTaskCount()) return NoStepLeft();
    try {
        TaskResult result = ExecSubTaskImpl();
        AdvanceStep();
        return result;
    } catch (...) {
        // The step has run, however it ended: the runner reports it and goes on with the next.
        AdvanceStep();
        throw;
    }
}

TaskResult CryptoTaskBase::SkipSubTask() {
    if (currentSubTask >= GetSubTaskCount()) return NoStepLeft();
    TaskResult result = NotRunSubTaskImpl();
    AdvanceStep();
    return result;
}

TaskResult CryptoTaskBase::NotRunSubTaskImpl() { return NotRunResult(QString(), QString()); }

void CryptoTaskBase::AdvanceStep()
{
    ++currentSubTask;
    if (currentSubTask == GetSubTaskCount()) finished = true;
}

bool CryptoTaskBase::IsFinished() const
{
    return finished;
}

const QStringList& CryptoTaskBase::GetOutFiles() const
{
    return outFiles;
}

bool CryptoSimpleTaskBase::Initialize(const QVariant& input, const QVariant& output, QObject* service)
{
    if (input.userType() != QMetaType::QString || output.userType() != QMetaType::QString) return false;
    this->service = service;
    return InitializeImpl(input.toString(), output.toString(), service);
}

int CryptoSimpleTaskBase::GetSubTaskCount() const
{
    return 1;
}

int CryptoSimpleTaskBase::GetFilesCount() const
{
    return 1;
}

TaskResult CryptoSimpleTaskBase::NotRunSubTaskImpl() { return NotRunResult(inFile, ShownOutput()); }

QString CryptoSimpleTaskBase::GetSubTaskName() const { return StepTitle(GetName(), inFile); }

QString StepTitle(const QString& operation, const QString& file) {
    return operation + QLatin1String(" \"") + utils::NameForDisplay(GetFileName(file)) + QLatin1Char('"');
}

bool CheckList(const QStringList& paths)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CheckList", logging::ParamsToString(paths));
    QSet<QString> names;
    for (const QString& path : paths) {
        const QString name = GetFileName(path);
        if (names.contains(name)) return false;
        names.insert(name);
    }
    return true;
}

QString GetFileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString JoinFilePair(const QString& first, const QString& second)
{
    // In one pass: a name that holds "%2" itself stays as it is.
    return QStringLiteral("%1 + %2").arg(first, second);
}

QString EnsureTrailingSlash(const QString& path)
{
    // '/' is the only separator: a backslash ends a name like any other character.
    if (path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

QString JoinFilePaths(const QStringList& paths)
{
    QString joined;
    for (const QString& path : paths) {
        if (!joined.isEmpty()) joined += QLatin1String("; ");
        joined += path;
    }
    return joined;
}

QString JoinFileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths) names.append(GetFileName(path));
    return JoinFilePaths(names);
}

namespace {

// Direct in the service's own thread; a blocking queued call (the caller waits for the
// answer) from any other. Decided by the calling thread: a blocking call into one's own
// thread would never return.
Qt::ConnectionType ServiceConnection(const QObject* service)
{
    return service->thread() == QThread::currentThread() ? Qt::DirectConnection
                                                         : Qt::BlockingQueuedConnection;
}

// The answer's address travels as a number, so the call can be queued as a plain value.
QGenericArgument AnswerAddress(const quintptr& address)
{
    static const int registered = qRegisterMetaType<quintptr>("quintptr");
    Q_UNUSED(registered);
    return Q_ARG(quintptr, address);
}

}  // namespace

QString QueryServicePath(QObject* service, const char* slot, const QString& file)
{
    if (service == nullptr) return QString();
    const QFileInfo info(file);
    QString answer;
    const quintptr address = reinterpret_cast<quintptr>(&answer);
    if (!QMetaObject::invokeMethod(service, slot, ServiceConnection(service), Q_ARG(QString, info.path()),
                                   Q_ARG(QString, info.fileName()), AnswerAddress(address)))
        return QString();
    return answer;
}

bool QueryServiceReplaceFile(QObject* service, const QString& path)
{
    if (service == nullptr) return false;
    bool answer = false;
    const quintptr address = reinterpret_cast<quintptr>(&answer);
    if (!QMetaObject::invokeMethod(service, "SlotQueryReplaceFile", ServiceConnection(service),
                                   Q_ARG(QString, path), AnswerAddress(address)))
        return false;
    return answer;
}

}  // namespace tasks
}  // namespace ostrel
