// The work folder at start-up: the program writes its log, its settings, its temporaries and its
// single-instance socket there and reads the file manager's list files from it, so a work folder
// that is not a folder of the user's own stops the program before anything is written, with a
// message that names the folder and why. A settings file or a log folder in it that cannot be
// used does not stop the program: it is told once the start is made, and left alone.
#pragma once

#include <ostrel/shellcontract.h>

#include <QString>

namespace ostrel {

// The translated message of a work folder that cannot be used (state from
// contract::PrepareWorkFolder): the work folder, then the folder in the way and why.
QString WorkFolderProblemText(const contract::WorkFolderState& state);

// What of its work folder the program does not use in this run, translated, one paragraph
// each: a settings file that is no regular file of the user's own (the settings read as their
// defaults and are not saved), a log folder or file that cannot be used (no log); empty when
// everything is used. Asked once the log has started.
QString WorkFilesProblemText();

// Tells the message on the error output and, when windows is true, in a message box with the
// program's name as its title (a QApplication must exist then): an error when the program
// stops, a warning when it goes on.
void ReportWorkFolderProblem(const QString& text, bool windows, bool stops = true);

}  // namespace ostrel
