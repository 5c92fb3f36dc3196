// The one way a call of the platform layer fails: the thread's last error is set, the errors
// OpenSSL queued on the thread during the call are dropped (they must not show up in a later,
// unrelated check of the queue) and FALSE is returned. Implemented in win32/fail.cpp; used by
// the CryptoAPI, WinHTTP and wiping parts of the layer.
#pragma once

#include "win32/types.h"

namespace platform_win32 {

// Sets the last error to code, clears OpenSSL's error queue of this thread, returns FALSE.
BOOL Fail(DWORD code);
// The same with the Win32 code of an errno value.
BOOL FailErrno(int errnoValue);

}  // namespace platform_win32
