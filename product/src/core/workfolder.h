// The program's work folder, "<all-users application-data folder>/Dalvoren/Orvix Ostrel" (the
// folder the file-manager extension writes its list files into; both take it from the one
// contract header), and the entries the program keeps in it. Below every other file of core/ but
// the error texts: the settings, the log and the utilities all find their files here.
//
// The start of the program stops when the folder cannot be used (app/workfoldercheck.h). Every
// later use checks it again where it opens something there (ostrel::contract::OpenWorkFolder):
// a folder given to another user, or one that stopped being a folder of the user's own, after
// the start is not used. What is opened in it is opened by its name relative to the descriptor
// that check handed back, never through a link, and only when it is a regular file or a folder
// of the user's own (OpenOwnFile, OpenOwnFolder).
#pragma once

#include "core/ostrelerrors.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <vector>

namespace ostrel {
namespace contract {
struct WorkFolderState;
}
namespace utils {

QString GetCompanyName();  // "Dalvoren"
QString GetProductName();  // "Orvix Ostrel"
// The work folder, its missing folders made private to the user, after the check of
// ostrel::contract::OpenWorkFolder; an empty text when it cannot be used now (the system folder
// unknown, or a folder in the way), so that nothing is written there by its path.
QString GetAppDataFolder();

// The work folder's path whether or not it can be used, for messages; nothing is made. Empty
// when the system folder cannot be determined.
QString WorkFolderPath();

// The work folder opened as a folder after the same check, for work on names relative to it
// (openat, mkdirat, unlinkat; an O_PATH descriptor: reopen "." to read or lock it); -1 when it
// cannot be used. The caller closes it.
int OpenWorkFolder();
// The same, with why the folder cannot be used in state.
int OpenWorkFolder(contract::WorkFolderState* state);

// Why the work folder cannot be used (state from its check), translated in the words the
// file-manager extension uses too (ostrel::contract::ReasonOf): the folder in the way and why.
// Empty for a folder that can be used.
QString WorkFolderReasonText(const contract::WorkFolderState& state);

// OpenWorkFolder; -1 with why in *reason when it cannot be used: the folder in the way and why,
// translated and in the log's English (WorkFolderReasonText).
int OpenWorkFolder(Reason* reason);

// Whether path (made clean) is the work folder or lies in it, by its text; rest receives what
// follows the work folder ("" for the work folder itself).
bool InWorkFolder(const QString& path, QString* rest);

// Why an entry of the work folder (or of a folder in it) is not used.
struct EntryState {
    enum Fault {
        None,
        Missing,       // nothing has its name
        Link,          // a symbolic link
        NotFile,       // something else than a regular file
        NotFolder,     // something else than a folder
        NotOurs,       // it belongs to another user
        OpenToOthers,  // a folder that others may write in (by its mode bits or access control list)
        Failed,        // it cannot be opened, read or made: error
    } fault = None;
    int error = 0;  // the errno value, for Failed
};

// Opens the entry name of the folder open as folder (a descriptor from OpenWorkFolder or
// OpenOwnFolder) as open(2) would with flags and mode (O_CREAT makes a missing one with the
// mode), without following a link and without waiting on a pipe or a device: it is used only
// when it is a regular file of the user's own. A descriptor without O_NONBLOCK, or -1 with the
// fault in state.
int OpenOwnFile(int folder, const QByteArray& name, int flags, mode_t mode, EntryState* state);
// Test seam: called with the folder and the name once OpenOwnFile has looked at the name, just
// before it opens it.
using OpenOwnFileHook = void (*)(int folder, const char* name);
void SetOpenOwnFileHook(OpenOwnFileHook hook);

// Opens the folder name of the folder open as folder as an O_PATH descriptor, first making it
// private to the user (0700) when make is true and nothing has its name: it is used only when
// it is a folder of the user's own, no link, in which nobody else may write. -1 with the fault
// in state.
int OpenOwnFolder(int folder, const QByteArray& name, bool make, EntryState* state);

// Opens the folder rest (the names below the work folder, as InWorkFolder gives them; "" for the
// work folder itself) from the work folder's check, one name at a time, each by OpenOwnFolder
// (the last one made when makeLast is true). -1 when it cannot be used: the fault in state and
// the path of the folder at fault in where (may be null); state None when the work folder
// itself cannot be used now.
int OpenFolderInWorkFolder(const QString& rest, bool makeLast, EntryState* state, QString* where);
// The same, with why it cannot be used in *reason, translated and in the log's English: the work
// folder's fault (WorkFolderReasonText) or the folder at fault in it and why (EntryFaultText).
int OpenFolderInWorkFolder(const QString& rest, bool makeLast, Reason* reason);

// The folder that holds path, which lies in the work folder (InWorkFolder) or is another path,
// and path's last name in it: a folder of the work folder opened through the work folder's check
// as OpenFolderInWorkFolder opens it, any other folder by its path. An O_PATH descriptor, or -1
// with errno set and, for a folder of the work folder, why in *reason (translated and in the log's
// English; may be null).
int OpenFolderOf(const QString& path, QByteArray* name, Reason* reason);

// The names in the folder open as folder (also an O_PATH descriptor; "." and ".." left out), read
// through a descriptor of its own.
std::vector<QByteArray> EntryNames(int folder);

// Writes the size bytes at data to fd whole, through short writes and interruptions; false with
// errno set (EIO when the system wrote nothing).
bool WriteAll(int fd, const char* data, size_t size);

// The translated reason why the entry at path (shown as it is) is not used: "\"path\" is a
// symbolic link ...". Empty for None.
QString EntryFaultText(const QString& path, const EntryState& state);

}  // namespace utils
}  // namespace ostrel
