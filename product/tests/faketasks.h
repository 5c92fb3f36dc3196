// A one-file task for the framework's and the runner's tests whose step does what its input's
// file name (not its folder) says, so a test states a whole run as a list of names:
//   "...refuse..."  Initialize fails (the file is left out of the run)
//   "...fail..."    the step returns a failure
//   "...xzur..."    the step throws the base library's status exception
//   "...std..."     the step throws a standard exception
//   "...ask..."     the step asks whether to replace its input; succeeds when allowed
//   "...path..."    the step asks for a detached signature file; succeeds with the chosen path
//   "...hook..."    the step calls FakeFileTask::hook first
//   "...wait..."    the step waits as for a server: asks the run's stop every 20 ms until it says
//                   to stop (then fails with "Stopped") or 30 s have passed
//   anything else   the step succeeds with the output "<input>.out"
#pragma once

#include "tasks/ostreltasks.h"
#include "tasks/taskrun.h"

#include <zurkit/errors.h>

#include <QFileInfo>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>

class FakeFileTask : public ostrel::tasks::CryptoSimpleTaskBase {
public:
    // Set by a test; called on the thread that runs the step.
    static std::function<void()> hook;
    // The thread that ran the latest step.
    static std::atomic<QThread*> stepThread;

    QString GetName() const override { return QStringLiteral("Подпись"); }

protected:
    bool InitializeImpl(const QString& input, const QString& /*output*/, QObject* /*service*/) override {
        inFile = input;
        outFile = input + QStringLiteral(".out");
        return !Says("refuse");
    }

    ostrel::tasks::TaskResult ExecSubTaskImpl() override {
        stepThread = QThread::currentThread();
        if (Says("hook") && hook) hook();
        if (Says("wait")) {
            ostrel::RunStop* stop = ostrel::CurrentRunStop();
            for (int i = 0; stop != nullptr && i < 1500; ++i) {
                if (!stop->KeepWaiting()) return Failure(QStringLiteral("Stopped"));
                QThread::msleep(20);
            }
        }
        if (Says("fail")) return Failure(QStringLiteral("The input is damaged"));
        if (Says("xzur")) XZURStatus(5, true).Throw();
        if (Says("std")) throw std::runtime_error("not a base-library exception");
        if (Says("ask") && !ostrel::tasks::QueryServiceReplaceFile(service, inFile))
            return Failure(QStringLiteral("Not replaced"));
        if (Says("path")) {
            const QString chosen = ostrel::tasks::QueryServicePath(service, "SlotQueryDetachSignFilePath", inFile);
            if (chosen.isEmpty()) return Failure(QStringLiteral("No signature file"));
            outFile = chosen;
        }
        outFiles.append(outFile);
        return ostrel::tasks::TaskResult(inFile, outFile);
    }

private:
    bool Says(const char* word) const { return QFileInfo(inFile).fileName().contains(QLatin1String(word)); }
    ostrel::tasks::TaskResult Failure(const QString& why) const {
        return ostrel::tasks::TaskResult(inFile, outFile, why, QString());
    }
};

inline std::function<void()> FakeFileTask::hook;
inline std::atomic<QThread*> FakeFileTask::stepThread{nullptr};

typedef ostrel::tasks::CryptoListTask<FakeFileTask> FakeListTask;
