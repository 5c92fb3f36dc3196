// The program's work folder, "<all-users application-data folder>/Dalvoren/Orvix Ostrel" (the
// folder the file-manager extension writes its list files into; both take it from the one
// contract header), and the privacy of its files. Below every other file of core/: the
// settings, the log and the utilities all find their files here.
#pragma once

#include <QString>

namespace ostrel {
namespace utils {

QString GetCompanyName();  // "Dalvoren"
QString GetProductName();  // "Orvix Ostrel"
// The work folder, its missing folders made private to the user and its two own folders
// tightened when others may enter (ostrel::contract::MakeWorkFolder); the path also when it
// cannot be made, so that what is to be written there fails; an empty text when the system
// folder cannot be determined. The program's start stops when the folder cannot be used
// (app/workfoldercheck.h), so a run finds it a folder of the user's own.
QString GetAppDataFolder();

// The work folder opened as a folder (O_DIRECTORY), its company and product folders never
// followed as links, for work on names relative to it (openat, unlinkat); -1 when it cannot be
// opened or is not the user's own. The caller closes it.
int OpenWorkFolder();

// Makes a file of the work folder private to the user (mode 0600); links are left alone.
void MakePrivateFile(const QString& path);

}  // namespace utils
}  // namespace ostrel
