// Helpers that the module's sources share; not part of the module's interface.
#pragma once

#include <string>

namespace ostrel::shellext::detail {

// The 8-bit form of a path for the file system and the CMS library (the thread's code page);
// false when that code page cannot carry it unchanged.
bool NarrowPath(const std::wstring& path, std::string* out);

}  // namespace ostrel::shellext::detail
