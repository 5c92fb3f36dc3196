// Helpers that the module's sources share; not part of the module's interface.
#pragma once

#include <initializer_list>
#include <string>

#include "ostrel/shellcontract.h"
#include "win32/types.h"

namespace ostrel::shellext::detail {

// The 8-bit form of a path for the file system and the CMS library (the thread's code page);
// false when that code page cannot carry it unchanged.
bool NarrowPath(const std::wstring& path, std::string* out);

// A path in the code page's bytes as the user reads it in a box: each character of the code page
// by the contract's rule (a character that cannot be shown as "\u202E", a backslash as "\\"),
// each byte that is no part of one as "\xFF".
std::wstring ShownBytes(const std::string& path);

// The module's error box, titled with the product's name (on the error output where no window
// can be shown).
void ShowMessage(const std::wstring& text);

// The module's text (ModuleString) with its "%s" slots filled in order.
std::wstring Filled(UINT stringId, std::initializer_list<std::wstring> values);

// Why the work folder cannot be used (contract::ReasonOf), in the program's Russian words for the
// same state, its slots filled: the folder and the name shown as the module shows names, a
// system error in the user's language.
std::wstring WorkFolderReasonText(const contract::WorkFolderState& state);

// Why the program can show no window here (a display state that does not open), after the
// module's text 180: the program's Russian words for each display tried (contract::ReasonsOf)
// and for what to check, the names shown as the module shows names.
std::wstring DisplayProblemText(const contract::DisplayState& state);

}  // namespace ostrel::shellext::detail
