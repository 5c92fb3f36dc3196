// What the task tests read off a progress dialog whose run has ended.
#pragma once

#include "ui/progressdialog.h"

#include <ostrel/dialogkit.h>

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

namespace ostreltest {

// When the dialog's run has ended (its Close button enabled, which it also is while a step
// waits for a server): appends its rows to rows as "<state>|<text>", saves its picture as shot
// (when one is named) and closes it; true then. False while the run goes on.
inline bool TakeEndedRun(ostrel::ProgressDialogBase* dialog, QStringList* rows, const QString& shot) {
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("butClose_"));
    if (close == nullptr || !close->isEnabled() || !dialog->RunEnded()) return false;
    auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("taskLog_"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        *rows << tree->topLevelItem(i)->text(1) + QLatin1Char('|') +
                     tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    if (!shot.isEmpty()) SaveShot(dialog, shot);
    close->click();
    return true;
}

}  // namespace ostreltest
