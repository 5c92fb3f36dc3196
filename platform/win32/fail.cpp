// Failing calls of the layer (declared in internal/fail.h).
#include "../internal/fail.h"

#include "win32/errors.h"

namespace platform_win32 {

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL FailErrno(int errnoValue) { return Fail(PlatformWin32ErrorFromErrno(errnoValue)); }

}  // namespace platform_win32
