// Failing calls of the layer (declared in win32/fail.h).
#include "fail.h"

#include "win32/errors.h"

#include <openssl/err.h>

namespace platform_win32 {

BOOL Fail(DWORD code) {
    ERR_clear_error();
    SetLastError(code);
    return FALSE;
}

BOOL FailErrno(int errnoValue) { return Fail(PlatformWin32ErrorFromErrno(errnoValue)); }

}  // namespace platform_win32
