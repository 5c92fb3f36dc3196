// Registration with the desktop: file types, their icons and names, the program's desktop
// entry, the default association, and the file managers' menus.
#pragma once

#include "win32/types.h"

namespace ostrel::shellext {

HRESULT RegisterModule();
HRESULT UnregisterModule();

}  // namespace ostrel::shellext
