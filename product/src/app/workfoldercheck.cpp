#include "app/workfoldercheck.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/workfolder.h"

#include <win32/errors.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace ostrel {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The folder in the way and why, in the words the extension uses too (contract::ReasonOf).
QString WorkFolderReasonText(const contract::WorkFolderState& state) {
    const contract::WorkFolderReason reason = contract::ReasonOf(state);
    const QString text = QCoreApplication::translate("WorkFolder", reason.text);
    const QString second = reason.systemError
                               ? GetSystemErrorText(PlatformWin32ErrorFromErrno(state.error), nullptr).trimmed()
                               : Local(reason.name);
    // One pass over both slots: a folder's name that holds "%2" stays as it is.
    if (text.contains(QLatin1String("%2"))) return text.arg(Local(state.folder), second);
    return text.contains(QLatin1String("%1")) ? text.arg(Local(state.folder)) : text;
}

}  // namespace

QString WorkFolderProblemText(const contract::WorkFolderState& state) {
    using Problem = contract::WorkFolderProblem;
    if (state.problem == Problem::None) return QString();
    if (state.problem == Problem::Unknown) return WorkFolderReasonText(state);
    return Tr("The program cannot work without its work folder \"%1\".").arg(utils::WorkFolderPath()) +
           QLatin1String("\n\n") + WorkFolderReasonText(state);
}

bool CanShowWindows() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

QString WorkFilesProblemText() {
    QStringList problems;
    for (const QString& problem : {settings::SharedSettingsProblem(), logging::LogProblem()})
        if (!problem.isEmpty()) problems.append(problem);
    return problems.join(QLatin1String("\n\n"));
}

void ReportWorkFolderProblem(const QString& text, bool windows, bool stops) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!windows) return;
    if (stops)
        QMessageBox::critical(nullptr, utils::GetProductName(), text, QMessageBox::Ok);
    else
        QMessageBox::warning(nullptr, utils::GetProductName(), text, QMessageBox::Ok);
}

}  // namespace ostrel
