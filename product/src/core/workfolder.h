// The program's work folder, "<all-users application-data folder>/Dalvoren/Orvix Ostrel" (the
// folder the file-manager extension writes its list files into; both take it from the one
// contract header), and the privacy of its files. Below every other file of core/: the
// settings, the log and the utilities all find their files here.
//
// The start of the program stops when the folder cannot be used (app/workfoldercheck.h). Every
// later use checks it again where it opens something there (ostrel::contract::OpenWorkFolder):
// a folder given to another user, or one that stopped being a folder of the user's own, after
// the start is not used.
#pragma once

#include <QString>

namespace ostrel {
namespace utils {

QString GetCompanyName();  // "Dalvoren"
QString GetProductName();  // "Orvix Ostrel"
// The work folder, its missing folders made private to the user and its two own folders
// tightened when others may enter, after the check of ostrel::contract::OpenWorkFolder; an
// empty text when it cannot be used now (the system folder unknown, or a folder in the way),
// so that nothing is written there by its path.
QString GetAppDataFolder();

// The work folder's path whether or not it can be used, for messages; nothing is made. Empty
// when the system folder cannot be determined.
QString WorkFolderPath();

// The work folder opened as a folder after the same check, for work on names relative to it
// (openat, mkdirat, unlinkat; an O_PATH descriptor: reopen "." to read or lock it); -1 when it
// cannot be used. The caller closes it.
int OpenWorkFolder();

// Makes a file of the work folder private to the user (mode 0600); links are left alone.
void MakePrivateFile(const QString& path);

}  // namespace utils
}  // namespace ostrel
