// A failing call of the platform layer in one step: the thread's last error is set (which, as
// every code but 0 does, also drops the errors OpenSSL queued on the thread, so that they never
// show up in a later, unrelated check of the queue) and FALSE is returned. Implemented in
// win32/fail.cpp; used by the CryptoAPI, WinHTTP, wiping and shell parts of the layer and the
// handle tables; the Win32 basics call SetLastError themselves.
#pragma once

#include "win32/types.h"

namespace platform_win32 {

// Sets the last error to code (clearing OpenSSL's error queue of this thread), returns FALSE.
BOOL Fail(DWORD code);
// The same with the Win32 code of an errno value.
BOOL FailErrno(int errnoValue);

}  // namespace platform_win32
