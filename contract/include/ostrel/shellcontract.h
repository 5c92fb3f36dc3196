// What the program and the file-manager extension agree on, written once for both sides: the
// command switches, the list file that carries the selection, the work folder that holds it,
// whether the program's windows can be shown, the file extensions, the names of our file types,
// how a file name is shown in a message and the extension's class identifier. Plain C++17 (the extension has no Qt). The functions are the
// contract library's (src/), which both sides link.
//
// The list file: "<work folder>/fileslist_{GUID}.txt", the GUID in its registry form (upper-case
// hexadecimal digits 8-4-4-4-12 in braces), made anew for every command, the settings command
// included. One path a line, in the order of the selection, without quotes, in the local 8-bit
// code page, each line ended by CR LF; no byte-order mark is written. The program reads it in
// the local code page, also takes lines ended by LF alone and a file that starts with a
// byte-order mark, and removes the file once its run is over, read or not (a pre-check the user
// stopped, the settings command); it removes only a file of this name in the work folder.
#pragma once

#include <string>
#include <vector>

#include "win32/shell.h"

namespace ostrel::contract {

// ---- Commands ----

inline constexpr const char* kSwitchSign = "-sig";
inline constexpr const char* kSwitchEncrypt = "-enc";
inline constexpr const char* kSwitchSignEncrypt = "-sigenc";
inline constexpr const char* kSwitchVerify = "-valsig";
inline constexpr const char* kSwitchExtract = "-delsig";
inline constexpr const char* kSwitchDecrypt = "-dec";
inline constexpr const char* kSwitchWipe = "-wipe";
inline constexpr const char* kSwitchSettings = "-set";

// A command of the extension's menu: its offset (the menu identifier less the first one), the
// program's switch, and the verb the extension's host names it by.
struct Command {
    unsigned offset;
    const char* switchText;
    const char* verb;
};

// The commands in offset order.
inline constexpr Command kCommands[] = {
    {0, kSwitchSign, "sign"},     {1, kSwitchEncrypt, "encrypt"},   {2, kSwitchSignEncrypt, "signencrypt"},
    {3, kSwitchVerify, "verify"}, {4, kSwitchExtract, "extract"},   {5, kSwitchDecrypt, "decrypt"},
    {6, kSwitchWipe, "wipe"},     {7, kSwitchSettings, "settings"},
};
inline constexpr unsigned kCommandCount = sizeof kCommands / sizeof kCommands[0];

// The switch of a command offset; null for an offset out of range.
constexpr const char* SwitchOf(unsigned offset) {
    return offset < kCommandCount ? kCommands[offset].switchText : nullptr;
}

// ---- The list file ----

inline constexpr const char* kListFilePrefix = "fileslist_";
inline constexpr const char* kListFileSuffix = ".txt";
inline constexpr const char* kListFileLineEnd = "\r\n";

// The list file's name (no folder) for a GUID in its braced registry form.
std::string ListFileName(const std::string& guidText);

// Whether name (no folder) is exactly a list file's name: the prefix, a GUID in braces of
// hexadecimal digits (either case) grouped 8-4-4-4-12, the suffix, and nothing after it.
bool IsListFileName(const std::string& name);

// ---- The work folder ----

inline constexpr const char* kCompanyFolder = "Dalvoren";
inline constexpr const char* kProductFolder = "Orvix Ostrel";

// "<all-users application-data folder>/Dalvoren/Orvix Ostrel" in the local 8-bit code page,
// nothing made; empty when the system folder is unknown.
std::string WorkFolderPath();

// What stands in the way of the work folder.
enum class WorkFolderProblem {
    None,        // usable: a folder of the user's own, made now if it was missing
    Unknown,     // the system folder it lies in is unknown
    Link,        // the company or the product folder is a symbolic link
    NotFolder,   // ... or a folder on the way to them is something else than a folder
    NotOurs,     // ... belongs to another user
    CannotMake,  // a missing folder of the path cannot be made
    // A folder on the way to the company folder (the data folder, every folder above it, and
    // every folder a link on the way leads through) in which a user other than the user and
    // root could put another folder in the place of the next one:
    OtherOwner,      // it belongs to such a user (or a link on the way does)
    GroupWritable,   // a group that is not the user's alone may write in it, no sticky bit
    OthersWritable,  // every user may write in it, no sticky bit
    UserWritable,    // its access control list lets another user write in it, no sticky bit
    // The company or the product folder itself, which the program changes in no way, since
    // whoever could write there may have put anything in it (a sticky bit changes nothing):
    OwnGroupWritable,   // a group that is not the user's alone may write in it
    OwnOthersWritable,  // every user may write in it
    OwnUserWritable,    // its access control list lets another user write in it
    ForeignEntry,       // it holds an entry of another user (root's too)
    CannotCheck,        // its entries or a folder's access control list cannot be read
    // The access control lists are read through /proc (a folder held as O_PATH is reached by
    // its entry in /proc/self/fd), which is not mounted or cannot be read: no folder can be
    // checked.
    NoProc,
};

// The outcome of PrepareWorkFolder: the problem, the folder it is with (empty for None and
// Unknown; for ForeignEntry the entry; for NoProc the folder whose check needed /proc), for CannotMake and CannotCheck the errno value of the
// failed call, for GroupWritable and OwnGroupWritable the group by name (by number when it has
// no name), and for UserWritable, OwnUserWritable and ForeignEntry the other user so.
struct WorkFolderState {
    WorkFolderProblem problem = WorkFolderProblem::None;
    std::string folder;
    int error = 0;
    std::string group;
    std::string user;
};

// Why the work folder cannot be used and what to do, told the same way by the program and the
// extension: the English source text, in which "%1" stands for state.folder and "%2" for name or, where
// systemError is true, for the system's text of state.error in the user's language. The
// program's catalogue translates the texts in its context "WorkFolder"
// (product/resources/translations/startup.ts), and the extension's build takes its Russian
// texts from there.
struct WorkFolderReason {
    const char* text = "";
    std::string name;
    bool systemError = false;
};

WorkFolderReason ReasonOf(const WorkFolderState& state);

// Opens the work folder at path (WorkFolderPath) for work on names relative to it (openat,
// mkdirat, unlinkat; an O_PATH descriptor, which the caller closes), making what is missing:
// - the company and the product folder must be folders of the user's own in which nobody else
//   may write (by the mode bits or an access control list; a sticky bit does not help) and
//   which hold nothing of another user's, root's included: a link (never followed, so nothing
//   is made where it points), anything else than a folder, a folder of another user or one
//   that others may write in is refused, and nothing about it is changed; a missing one is
//   made private to the user (0700);
// - every folder above them, from the root down through the data folder and through every link
//   on the way, must be one where nobody but the user and root can put another folder in the
//   place of the next (as a key's folders are checked before the key is trusted): it belongs to
//   the user or root, and it is sticky or neither every user, nor a group that holds others
//   than the user, nor another user its access control list names may write in it; a link on
//   the way belongs to the user or root, and at most 40 links are passed. Missing ones are made
//   private to the user.
// Each folder is checked through the descriptor it was opened as, before anything is made in it,
// so the descriptor returned is the folder checked. -1 with the state naming the folder in the
// way and why.
int OpenWorkFolder(const std::string& path, WorkFolderState* state);

// Checks another folder the user's own files go into (absolute path) as OpenWorkFolder checks
// the folders on the way to the work folder, making nothing: every folder from the root down to
// it, and through every link on the way, must be one in which nobody but the user and root can
// put another folder in the place of the next (OtherOwner, GroupWritable, OthersWritable,
// UserWritable; CannotCheck, NoProc where that cannot be read). The walk ends at the first
// missing folder: what is made there is made where only the user and root may write. A folder
// that cannot be opened is CannotMake with its errno value, something else than a folder on the
// way NotFolder, a path that is not absolute Unknown.
WorkFolderState CheckFolderOnSafePath(const std::string& path);

// Makes the work folder at path (WorkFolderPath) as OpenWorkFolder does; the state says whether
// it can be used, and if not, which folder stands in the way and why.
WorkFolderState PrepareWorkFolder(const std::string& path);

// PrepareWorkFolder, true when the work folder can be used.
bool MakeWorkFolder(const std::string& path);

// The work folder, made as MakeWorkFolder makes it; empty when it is unknown or cannot be made.
std::string WorkFolder();

// ---- The display ----

// The program shows windows, and its toolkit (Qt 5.15) ends the process when it cannot open a
// platform, and waits for ever on an X server that takes the connection and never answers. So
// the program asks this check before its toolkit starts, and the extension before it starts the
// program. It tries the displays as Qt chooses its platforms: the list of the program's
// "-platform" argument, else of QT_QPA_PLATFORM, else "wayland;xcb" where XDG_SESSION_TYPE is
// "wayland" and "xcb" otherwise; entries separated by ';', each a name in any case with options
// after ':'; the first that opens is taken. "xcb" is the X display (the program's "-display"
// argument, else DISPLAY), opened through the X library as Qt opens it (with the key that
// XAUTHORITY names); a name that starts with "wayland" the Wayland display (WAYLAND_DISPLAY,
// else "wayland-0", in XDG_RUNTIME_DIR), asked for one answer; every other platform opens as far
// as this check can tell (offscreen and minimal among them, which draw nowhere). Each display is
// opened in a child process, which is ended when it has not answered within
// kDisplayAnswerSeconds (where no child can be made, the display counts as opening, and the
// toolkit's own attempt decides). It forks: ask it before the process starts threads.
inline constexpr int kDisplayAnswerSeconds = 5;

enum class DisplayProblem {
    None,
    NotNamed,    // no X display is named (DISPLAY is not set)
    NotReached,  // the display named cannot be reached, or does not let the process in
    NoAnswer,    // it took the connection and gave no answer within kDisplayAnswerSeconds
};

// A display tried: the X display or the Wayland display, by the name it was tried under.
struct DisplayTry {
    bool wayland = false;
    std::string name;
    DisplayProblem problem = DisplayProblem::None;
};

// The outcome of CheckDisplay: whether a platform opens, whether it is one that draws nowhere
// (offscreen, minimal: nobody sees its windows), and each display tried that did not open, in
// order. waylandNamed is WAYLAND_DISPLAY's value where the Wayland display was not tried.
struct DisplayState {
    bool opens = false;
    bool drawsNowhere = false;
    std::vector<DisplayTry> failed;
    std::string waylandNamed;
};

// The check above; platforms and xDisplay are the program's "-platform" and "-display"
// arguments, empty where it has none (the extension's case).
DisplayState CheckDisplay(const std::string& platforms = std::string(), const std::string& xDisplay = std::string());

// Why no window can be shown (a state that does not open), told the same way by the program and
// the extension: English source texts, in which "%1" stands for name and "%2" for
// kDisplayAnswerSeconds. The program's catalogue translates them in its context "Display"
// (product/resources/translations/startup.ts), and the extension's build takes its Russian texts
// from there.
struct DisplayReason {
    const char* text = "";
    std::string name;
};

// One reason for each display tried (and for a Wayland display named but not tried), in order.
std::vector<DisplayReason> ReasonsOf(const DisplayState& state);

// What to check, after the reasons (a text without slots).
const char* DisplayAdviceOf(const DisplayState& state);

// ---- File extensions ----

// The program's defaults of its configurable endings (settings "enc" and "sig"). The
// extension's icons and file types are registered for these two endings and no others.
inline constexpr const char* kDefaultEncExtension = ".enc";
inline constexpr const char* kDefaultSigExtension = ".sig";
// ZIP archives, by name (case-sensitive).
inline constexpr const char* kZipExtension = ".zip";

// ---- The types of our files ----

// The English names under which the extension registers the types of our files with the desktop
// and the program's file list shows them, so that both say the same; the Russian names are the
// extension's strings 115, 116 and 122 and the program's translations of these texts.
inline constexpr const char* kEncryptedTypeName = "Encrypted File";
inline constexpr const char* kSignatureTypeName = "Signed File";
inline constexpr const char* kDetachedTypeName = "Detached Signature";

// ---- File names in messages ----

// How the program and the extension show a file name to the user, so that a name never reads
// like another: each character as it is, except
// - a byte that is no part of a character of the name's character set, shown as "\xHH";
// - a character that cannot be shown for what it is, shown as "\uXXXX" ("\UXXXXXXXX" beyond the
//   first plane): a control or format character (a right-to-left override turns a name round),
//   a surrogate, a private-use character or a noncharacter, a space other than the blank, a line
//   or paragraph separator;
// - the backslash, shown as "\\", so that no name's own text reads like an escape.
// Each side decodes a name itself (the program in the locale's character set, the extension in
// the thread's code page) and hands over each character or stray byte.

// Whether a character is shown as it is.
bool ShownAsItIs(char32_t code);

// Appends a character of a name as it is shown.
void AppendShownCharacter(std::wstring& out, char32_t code);

// Appends a byte of a name that is no part of a character, as it is shown.
void AppendShownByte(std::wstring& out, unsigned char byte);

// ---- The program and the extension's class ----

// The program's file, in the folder of the extension's module.
inline constexpr const char* kProgramName = "ostrel";

// The extension's one class: context menu, launch of the program, icons.
// {6F1D2A4E-3B7C-4E59-9A2D-5C8B0F17E3A1}
inline constexpr CLSID kShellControllerClassId = {0x6F1D2A4E,
                                                  0x3B7C,
                                                  0x4E59,
                                                  {0x9A, 0x2D, 0x5C, 0x8B, 0x0F, 0x17, 0xE3, 0xA1}};

}  // namespace ostrel::contract
