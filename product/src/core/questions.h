// The questions the program asks and the messages it shows about files, and its file dialogs
// (GUI thread only). With the certificate dialogs (core/ostrelutils_cert.h) the only widgets of
// core/: nothing below them in the room (the work folder, the settings, the log, the temporaries,
// the utilities, the names) shows a window.
#pragma once

#include "core/localnames.h"

#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace ostrel {
namespace utils {

// ---- Questions ----

// A question of buttons (defaultButton the default, none when NoButton) whose text is shown as it
// is, never read as markup: a file named "<b>a</b>.txt" reads as that name. The button the user
// chose; Cancel when the box could not be shown.
QMessageBox::StandardButton AskPlainQuestion(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// True without asking when path is empty or names no file; otherwise asks whether to replace it.
// Both questions name the file as NameForDisplay shows it, as plain text (AskPlainQuestion).
bool AskRemoveFile(const QString& path, QWidget* parent);
// Asks whether to wipe the file (No is the default).
bool AskWipeFile(const QString& path, QWidget* parent);
// Says that no signed file was found.
void ShowNoSignedFilesMessage(QWidget* parent);
// The part of the window's screen that windows may take (without the desktop's panels); empty
// without a screen.
QRect AvailableScreen(const QWidget* window);
// The width a window needs for its title not to be cut by the window manager: the title in a
// bold font, with room for the frame's icon and buttons.
int TitleWidth(const QWidget* window, const QString& title);
// The file dialogs (the platform's own where it has them), opened at a size that shows their
// caption and columns whole, within the screen. path: a folder, or a file in it to propose;
// filter as QFileDialog takes it. Empty when the user cancels. A dialog shows a name not valid
// in the locale's character set by its likeness, the name of another file: AskOpenFileName and
// AskSaveFileName refuse such a choice with a message (ShowNamesNotValid) and give the empty
// text; AskOpenFileNames leaves the names to its caller (the main window sorts them).
QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter);
QStringList AskOpenFileNames(QWidget* parent, const QString& caption, const QString& path, const QString& filter);
// confirmOverwrite: whether the dialog itself asks about an existing file. A name typed without
// an extension gets that of the selected filter's first pattern ("*.enc"), none with "*".
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                        bool confirmOverwrite);

// Tells the user, in a warning box, which names were refused, ten at most: the names not whole
// after text, then the names that read like them, each with the names it reads like, after
// alikeText, then the URLs of no file of this machine. Each text has %1 for the name of the
// locale's character set; by default they say that the program cannot open the files, or cannot
// tell which was meant, and that the files whose names are not valid should be renamed.
void ShowNamesNotValid(QWidget* parent, const QString& title, const QList<RefusedName>& names,
                       const QString& text = QString(), const QString& alikeText = QString());

}  // namespace utils
}  // namespace ostrel
