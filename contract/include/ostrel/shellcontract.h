// What the program and the file-manager extension agree on, written once for both sides: the
// command switches, the list file that carries the selection, the work folder that holds it, the
// file extensions, the names of our file types and the extension's class identifier. Plain C++17
// (the extension has no Qt).
//
// The list file: "<work folder>/fileslist_{GUID}.txt", the GUID in its registry form (upper-case
// hexadecimal digits 8-4-4-4-12 in braces), made anew for every command, the settings command
// included. One path a line, in the order of the selection, without quotes, in the local 8-bit
// code page, each line ended by CR LF; no byte-order mark is written. The program reads it in
// the local code page, also takes lines ended by LF alone and a file that starts with a
// byte-order mark, and removes the file once its run is over, read or not (a pre-check the user
// stopped, the settings command); it removes only a file of this name in the work folder.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win32/fileapi.h"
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
inline std::string ListFileName(const std::string& guidText) { return kListFilePrefix + guidText + kListFileSuffix; }

// Whether name (no folder) is exactly a list file's name: the prefix, a GUID in braces of
// hexadecimal digits (either case) grouped 8-4-4-4-12, the suffix, and nothing after it.
inline bool IsListFileName(const std::string& name) {
    const std::string prefix = kListFilePrefix, suffix = kListFileSuffix;
    static constexpr char kGuidShape[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    const size_t guidSize = sizeof kGuidShape - 1;
    if (name.size() != prefix.size() + guidSize + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + guidSize, suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i < guidSize; ++i) {
        const char c = name[prefix.size() + i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (kGuidShape[i] == 'h' ? !hex : c != kGuidShape[i]) return false;
    }
    return true;
}

// ---- The work folder ----

inline constexpr const char* kCompanyFolder = "Dalvoren";
inline constexpr const char* kProductFolder = "Orvix Ostrel";

// "<all-users application-data folder>/Dalvoren/Orvix Ostrel" in the local 8-bit code page,
// nothing made; empty when the system folder is unknown.
inline std::string WorkFolderPath() {
    char base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || base[0] == '\0')
        return std::string();
    return std::string(base) + '/' + kCompanyFolder + '/' + kProductFolder;
}

// What stands in the way of the work folder.
enum class WorkFolderProblem {
    None,        // usable: a folder of the user's own, made now if it was missing
    Unknown,     // the system folder it lies in is unknown
    Link,        // the company or the product folder is a symbolic link
    NotFolder,   // ... is something else than a folder
    NotOurs,     // ... belongs to another user
    CannotMake,  // a missing folder of the path cannot be made
};

// The outcome of PrepareWorkFolder: the problem, the folder it is with (empty for None and
// Unknown) and, for CannotMake, the errno value of the failed mkdir.
struct WorkFolderState {
    WorkFolderProblem problem = WorkFolderProblem::None;
    std::string folder;
    int error = 0;
};

// Makes the work folder at path (WorkFolderPath): every missing folder of the path is made
// private to the user (0700), and the company and product folders, when others may enter, are
// tightened. The company and the product folder must be folders of the user's own: a link (never
// followed, so nothing is made where it points), anything else than a folder, or a folder of
// another user is refused, and the state names it.
inline WorkFolderState PrepareWorkFolder(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (path.empty() || cut == std::string::npos || cut == 0) return {WorkFolderProblem::Unknown, std::string(), 0};
    const std::string company = path.substr(0, cut);
    const auto made = [](const std::string& folder) -> WorkFolderState {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return {WorkFolderProblem::CannotMake, folder, errno};
        return {};
    };
    // Each of the two is checked before anything is made inside it.
    const auto ours = [](const std::string& folder) -> WorkFolderState {
        struct stat info;
        if (::lstat(folder.c_str(), &info) != 0) return {WorkFolderProblem::CannotMake, folder, errno};
        if (S_ISLNK(info.st_mode)) return {WorkFolderProblem::Link, folder, 0};
        if (!S_ISDIR(info.st_mode)) return {WorkFolderProblem::NotFolder, folder, 0};
        if (info.st_uid != ::geteuid()) return {WorkFolderProblem::NotOurs, folder, 0};
        if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), info.st_mode & 0700);
        return {};
    };
    for (size_t i = 1; i <= company.size(); ++i) {
        if (i < company.size() && company[i] != '/') continue;
        const WorkFolderState state = made(company.substr(0, i));
        if (state.problem != WorkFolderProblem::None) return state;
    }
    WorkFolderState state = ours(company);
    if (state.problem == WorkFolderProblem::None) state = made(path);
    if (state.problem == WorkFolderProblem::None) state = ours(path);
    return state;
}

// PrepareWorkFolder, true when the work folder can be used.
inline bool MakeWorkFolder(const std::string& path) {
    return PrepareWorkFolder(path).problem == WorkFolderProblem::None;
}

// The work folder, made as MakeWorkFolder makes it; empty when it is unknown or cannot be made.
inline std::string WorkFolder() {
    const std::string path = WorkFolderPath();
    return !path.empty() && MakeWorkFolder(path) ? path : std::string();
}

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
