// The display at start-up: the program's toolkit ends the process when it cannot open a platform
// and waits for ever on an X server that never answers, so the program asks first
// (contract::CheckDisplay) and, where no window can be shown, ends with a message of its own on
// the error output that says why and what to check.
#pragma once

#include <ostrel/shellcontract.h>

#include <QString>
#include <QStringList>

namespace ostrel {

// The "-platform" and "-display" arguments of the program's command line (also spelt with "--",
// each followed by its value), which its toolkit reads and takes away; empty where they are not
// given.
struct ToolkitArguments {
    std::string platform;
    std::string display;
};
ToolkitArguments ReadToolkitArguments(int argc, char* argv[]);

// The program's arguments (its name first) as the program reads them once the toolkit took its
// own away.
QStringList WithoutToolkitArguments(const QStringList& arguments);

// The display for the program's windows, checked as the toolkit opens it.
contract::DisplayState CheckProgramDisplay(const ToolkitArguments& arguments);

// Whether this process can show a window to a person: a platform opens, and it is no platform
// that draws nowhere (offscreen, minimal).
bool CanShowWindows(const contract::DisplayState& display);

// Why no window can be shown, translated: the reason of each display tried (contract::ReasonsOf),
// in one paragraph.
QString DisplayReasonsText(const contract::DisplayState& display);

// The translated message of a display that does not open: the program ends, why
// (DisplayReasonsText) and what to check.
QString DisplayProblemText(const contract::DisplayState& display);

}  // namespace ostrel
