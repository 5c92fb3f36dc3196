#include "app/workfoldercheck.h"

#include "core/ostrelerrors.h"
#include "core/workfolder.h"

#include <win32/errors.h>

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>

namespace ostrel {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

}  // namespace

QString WorkFolderProblemText(const contract::WorkFolderState& state) {
    using Problem = contract::WorkFolderProblem;
    const QString folder = Local(state.folder);
    QString why;
    switch (state.problem) {
    case Problem::None: return QString();
    case Problem::Unknown: return Tr("The folder of the user's data cannot be determined.");
    case Problem::Link:
        why = Tr("\"%1\" is a symbolic link: the program keeps its files only in a folder of its own, never where a "
                 "link leads.")
                  .arg(folder);
        break;
    case Problem::NotFolder: why = Tr("\"%1\" is not a folder.").arg(folder); break;
    case Problem::NotOurs: why = Tr("The folder \"%1\" belongs to another user.").arg(folder); break;
    case Problem::OtherOwner:
        why = Tr("\"%1\" on the way to it belongs to another user, who could put another folder in the place of "
                 "the work folder.")
                  .arg(folder);
        break;
    case Problem::GroupWritable:
        why = Tr("Members of the group \"%2\", not only you, may write in the folder \"%1\" on the way to it, so "
                 "they could put another folder in the place of the work folder.")
                  .arg(folder, Local(state.group));
        break;
    case Problem::OthersWritable:
        why = Tr("Every user may write in the folder \"%1\" on the way to it, and it has no sticky bit (as /tmp "
                 "has), so anyone could put another folder in the place of the work folder.")
                  .arg(folder);
        break;
    case Problem::CannotMake:
        why = Tr("The folder \"%1\" cannot be made: %2")
                  .arg(folder, GetSystemErrorText(PlatformWin32ErrorFromErrno(state.error), nullptr));
        break;
    }
    return Tr("The program cannot work without its work folder \"%1\".").arg(utils::WorkFolderPath()) +
           QLatin1String("\n\n") + why.trimmed();
}

bool CanShowWindows() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

void ReportWorkFolderProblem(const QString& text, bool windows) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (windows) QMessageBox::critical(nullptr, utils::GetProductName(), text, QMessageBox::Ok);
}

}  // namespace ostrel
