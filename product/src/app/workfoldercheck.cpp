/*
 * Turns the work folder's state and the shared settings and log problems into text for the user.
 * It then reports that text on stderr and, when windows may be shown, in a message box.
 */
#include "app/workfoldercheck.h"

#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/workfolder.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace ostrel {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

}  // namespace

QString WorkFolderProblemText(const contract::WorkFolderState& state) {
    using Problem = contract::WorkFolderProblem;
    if (state.problem == Problem::None) return QString();
    // An unknown problem gets only its reason text, without the sentence that names the folder.
    if (state.problem == Problem::Unknown) return utils::WorkFolderReasonText(state);
    return Tr("The program cannot work without its work folder \"%1\".").arg(utils::WorkFolderPath()) +
           QLatin1String("\n\n") + utils::WorkFolderReasonText(state);
}

QString WorkFilesProblemText() {
    QStringList problems;
    for (const QString& problem : {settings::SharedSettingsProblem(), logging::LogProblem()})
        if (!problem.isEmpty()) problems.append(problem);
    return problems.join(QLatin1String("\n\n"));
}

void ReportWorkFolderProblem(const QString& text, bool windows, bool stops) {
    // The text always goes to stderr first, so it is kept even when no window may be shown.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!windows) return;
    if (stops)
        QMessageBox::critical(nullptr, utils::GetProductName(), text, QMessageBox::Ok);
    else
        QMessageBox::warning(nullptr, utils::GetProductName(), text, QMessageBox::Ok);
}

}  // namespace ostrel
