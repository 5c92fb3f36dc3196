/*
 * Wipes one file in two phases. InitializeImpl records the path and asks the user to confirm.
 * ExecSubTaskImpl checks the file again and hands its native path to CleanFile. On failure it
 * returns a TaskResult carrying the system's error text.
 */
#include "tasks/wipetask.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "tasks/taskfiles.h"

#include <win32/errors.h>
#include <win32/scrublet.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace ostrel {
namespace tasks {

QString CryptoWiper::GetName() const {
    return QCoreApplication::translate("QObject", "Wipe file");
}

bool CryptoWiper::InitializeImpl(const QString& input, const QString& /*output*/, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoWiper::InitializeImpl", logging::ParamsToString(input));
    // inFile keeps the path even when this returns false.
    inFile = input;
    if (!QFile::exists(input))
        return false;
    return utils::AskWipeFile(input, ServiceWindow(service));
}

TaskResult CryptoWiper::ExecSubTaskImpl() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoWiper::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << "Is exist: " << QFile::exists(inFile);
    if (inFile.isEmpty()) {
        OSTREL_LOG(logging::error) << "Input file is empty";
        return TaskResult(inFile, QString(), GetTaskErrorText(errInFileIsEmpty), QString());
    }
    // Checked again because the file may have gone between the question and the run.
    if (!QFile::exists(inFile)) {
        OSTREL_LOG(logging::error) << "Input file does not exist";
        return TaskResult(inFile, QString(), GetTaskErrorText(errInFileDoesntExist), QString());
    }
    // CleanFile takes a narrow native path: backslash separators in the local 8-bit code page,
    // with path owning the bytes for the call.
    const QByteArray path = QDir::toNativeSeparators(inFile).toLocal8Bit();
    if (CleanFile(path.constData(), 0))
        return TaskResult(inFile, QString());
    // Read right after the failure, before any other call can overwrite the thread's last error.
    const DWORD lastError = GetLastError();
    return TaskResult(inFile, QString(), GetTaskErrorText(errWipeFile), GetWipeErrorText(lastError));
}

}  // namespace tasks
}  // namespace ostrel
