// Command mode: the program started by the file manager with a switch and a list file (or with
// "-set") runs one operation, or the settings dialog, without the main window.
#pragma once
#include "core/localnames.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

// True for a start without arguments, or with one argument that is not "-set" (a file path).
bool IsNormalStart(int argc, char* argv[]);

// The whole of command mode, over QCoreApplication::arguments().
void IsRunFromExplorer();
// Command mode over the given command line (element 0 the program, then the arguments). The
// list file is removed once the run is over, read or not (a pre-check the user stopped, "-set",
// a work folder that stopped being the user's alone while a question was open, which is told in
// a message and runs nothing); a command line that names no switch of the table, or the wrong
// number of arguments, leaves every file alone.
void RunCommandLine(const QStringList& arguments);
// Removes the list files of a command line that will not run (no window can be shown), as
// RunCommandLine removes them when its run is over: the file of a switch of the table, the files
// beside "-set"; only list files of the file manager's in the work folder.
void RemoveListFiles(const QStringList& arguments);

// The paths of a list file, one a line, in the local code page (or Unicode after a byte-order
// mark); the file is deleted after reading. Only a list file of the file manager's is read:
// a regular file "fileslist_{GUID}.txt" directly in the work folder, owned by the user and not a
// link. Any other path is refused with a log record, left alone, and gives an empty list.
// A list of more than kMaxListFileBytes bytes or kMaxListFileEntries lines is deleted unread
// (or read no further) and gives an empty list with *tooLong set; the log gets the number of
// entries, never the paths. A line whose name is not valid in the locale's character set names
// no file the program can open, nor does one that reads exactly like such a name beside it: it
// is left out of the list, and goes to *uncarried as the user is told of it. A work folder that
// cannot be used now (it stopped being the user's alone) reads no list: why, translated, goes to
// *workFolderProblem, which is empty otherwise.
QStringList ReadFilesListFile(const QString& path, bool* tooLong = nullptr,
                              QList<utils::RefusedName>* uncarried = nullptr, QString* workFolderProblem = nullptr);

// The bounds of a list file: a selection larger than this is no selection a person makes, and
// every entry costs a task, a row and log records.
constexpr qint64 kMaxListFileBytes = 16 * 1024 * 1024;
constexpr int kMaxListFileEntries = 10000;

namespace aux {
void RunSign(const QStringList& files);
void RunEncrypt(const QStringList& files);
void RunArcAndEncrypt(const QStringList& files);
void RunSignAndEncrypt(const QStringList& files);
void RunSignArcAndEncrypt(const QStringList& files);
void RunDecrypt(const QStringList& files);
void RunWipe(const QStringList& files);
void RunVerify(const QStringList& files);
void RunExtract(const QStringList& files);
}  // namespace aux

}  // namespace ostrel
