// The file-wiping library of the platform layer.
//
// CleanFile wipes one regular file: it opens the file without following a link, overwrites its
// contents in place (whole blocks, with random bytes) and syncs them, renames the file to a
// random name in its folder, truncates it and removes it. Links, folders, devices, FIFOs and
// sockets are refused without being opened for writing (a link's target stays untouched).
// Overwriting cannot reach copies of the data that a journalling or copy-on-write file system,
// a snapshot or the wear levelling of flash storage keeps elsewhere.
#pragma once

#include "win32/types.h"

extern "C" {

// path: the file, in the ANSI code page ('\\' or '/' as separators); flags: must be 0.
// Non-zero when the file has been wiped and removed. Zero on failure, with the thread's last
// error: ERROR_INVALID_PARAMETER (no path, flags not 0), ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a folder, or no permission), ERROR_NOT_SUPPORTED
// (a link, device, FIFO or socket), or the code of the failing file operation.
BOOL CleanFile(LPCSTR path, DWORD flags);

}  // extern "C"
