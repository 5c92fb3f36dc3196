// Which command fits which file: the one rule behind the popup's enabled items (and so the GNOME
// Files menu, which asks the popup), the refusal of a command chosen for files it does not fit,
// and the content types the static Dolphin service menus are written for.
#pragma once

#include <string>
#include <vector>

#include "tarnic/filetype.h"
#include "win32/shell.h"

namespace ostrel::shellext {

// What the rule looks at in one selected file.
struct FileFacts {
    enum class Name { Carried, LineBreak, NotText, TooLong };
    Name name = Name::Carried;  // whether the list file can carry the path unchanged
    bool exists = false;
    bool folder = false;
    bool special = false;  // no regular file: a pipe, a device, a socket, a file of /proc or /sys
    bool empty = false;
    tarnic::CmsFileType kind = tarnic::CmsUnknown;
    bool zipName = false;     // ends in ".zip" (case-sensitive): the program's ZIP archives
    bool zipContent = false;  // starts as a ZIP archive does, whatever its name
    // A file manager that could not decode a name in the code page hands over its text with
    // U+FFFD in place of the bytes it lost: whether the path holds U+FFFD, and the paths (in
    // the code page's bytes) of the names not whole in the code page, in the folders on the way,
    // that read like it (LikenessesOf).
    bool replacement = false;
    std::vector<std::string> alike;
};

// Why a command does not fit a file; Fits when it does.
enum class Unfit {
    Fits,
    NameLineBreak,
    NameNotText,
    NameTooLong,
    Missing,
    Folder,
    NotRegular,
    Empty,
    NotEncrypted,
    DetachedSignature,
    ZipWithoutName,
    NothingToExtract,
    NameLost,    // missing, and its name holds U+FFFD: the file manager lost bytes of the real name
    ReadsAlike,  // its name reads like a name beside it that is not whole: which was meant is unknown
};

// Whether the list file can carry a path unchanged; `narrow` gets its form in the thread's code
// page when it can (empty for an empty path), else it is left empty or undefined.
FileFacts::Name ClassifyName(const std::wstring& path, std::string* narrow);

// The facts of a path as the thread's code page gives it to the file system. A name that is no
// text of the code page is still looked at where its stray bytes are kept apart as lone
// surrogates (U+DC80 to U+DCFF, as the host hands them over): the file of those very bytes; so is
// a name with a line break.
FileFacts ExamineFile(const std::wstring& path);

// The paths, in the code page's bytes, of the names that are not whole in the code page (their
// bytes do not come back from their text) in the folders on the way of path whose text reads
// like the name of path there: the same but for the U+FFFD that stand in for the bytes lost, a
// run of them for one run of bytes or more (file managers make one for each byte, or one for
// each broken character). Looked for only where path's name holds U+FFFD; sorted by folder.
std::vector<std::string> LikenessesOf(const std::wstring& path);

// Whether the command of `offset` (the contract's command table) fits a file with these facts.
// Settings fits every selection; every other command needs a file the list file can carry, that
// reads like no name beside it that is not whole, and that is a regular file (not missing, a
// folder, a pipe, a device or a file of /proc or /sys) that is not empty;
// decryption needs an encrypted file, extraction an encrypted file, a signature with its data or
// a ".zip" file.
Unfit CommandFit(UINT offset, const FileFacts& facts);

// Whether the popup (which GNOME Files shows) greys the command for a file: it does not fit it.
// A name the list file cannot carry for its characters (NameLineBreak, NameNotText, NameLost,
// ReadsAlike) is the exception: the file manager shows no hint of what is wrong with it, so a
// greyed command would not say why; the command is greyed only where the file does not fit it
// for what it is besides (missing, a folder, empty, its content), and choosing it otherwise
// tells the reason.
bool GreyedInPopup(UINT offset, const FileFacts& facts);

// The module's text (its string number) that tells the reason to the user. NameLost has one
// text for no name alike found and one that names them (namesKnown); those and ReadsAlike's
// have %s slots for the names alike and the code page's name.
UINT UnfitStringId(Unfit reason, bool namesKnown = false);

// The content types a file manager that goes by type alone (Dolphin's service menus) offers a
// command for: `all/allfiles` with the types to leave out (ExcludeServiceTypes) where the
// command fits ordinary files, else the types of the files it fits. Each type stands for the
// files the desktop gives it; where one type holds files the command fits and files it does
// not (a ZIP archive with or without ".zip"), it is offered and the refusal tells why.
struct OfferedTypes {
    std::vector<std::string> types;
    std::vector<std::string> excluded;
};
OfferedTypes TypesOfferedFor(UINT offset);

// The types that registration gives the desktop.
extern const char kEncryptedType[];  // "application/x-ostrel-encrypted"
extern const char kSignatureType[];  // "application/x-ostrel-signature": attached, or not told apart
extern const char kDetachedType[];   // "application/x-ostrel-signature-detached"

}  // namespace ostrel::shellext
