// The file-wiping library of the platform layer.
//
// CleanFile wipes one regular file: it opens the file without following a link, renames it to a
// random name in its folder (which proves that it may be removed before anything is destroyed),
// overwrites its data in place with random bytes (never past its end, never its holes, so a
// sparse file takes no more room) and syncs them, truncates it and removes it. Links, folders,
// devices, FIFOs and sockets are refused without being opened for writing (a link's target stays
// untouched); so is a file with other hard links, whose other names share the data.
// Overwriting cannot reach copies of the data that a journalling or copy-on-write file system,
// a snapshot or the wear levelling of flash storage keeps elsewhere.
#pragma once

#include "win32/types.h"

extern "C" {

// Last-error values of CleanFile's own. Bit 29 marks them as defined by the application: no
// system code has it.
// The file has other names (hard links) that share its data: refused, nothing changed.
#define SCRUBLET_ERROR_OTHER_LINKS 0x20000001u
// Set together with the code of a failure that came once every byte of the contents had been
// overwritten and synced: the contents are destroyed although the file could not be removed.
#define SCRUBLET_ERROR_CONTENT_DESTROYED 0x20010000u
// Set together with the code of a failure that came after overwriting had begun but before it
// was complete: part of the contents is destroyed, the rest may survive.
#define SCRUBLET_ERROR_PARTLY_OVERWRITTEN 0x20020000u
// The code of the failure itself, without the flags above.
#define SCRUBLET_ERROR_CODE(error) ((error) & ~(SCRUBLET_ERROR_CONTENT_DESTROYED | SCRUBLET_ERROR_PARTLY_OVERWRITTEN))

// path: the file, in the ANSI code page ('/' the only separator); flags: must be 0.
// Non-zero when the file has been wiped and removed. Zero on failure, with the thread's last
// error: ERROR_INVALID_PARAMETER (no path, flags not 0), ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a folder, or no permission to write the file or to
// remove it from its folder), ERROR_NOT_SUPPORTED (a link, device, FIFO or socket),
// SCRUBLET_ERROR_OTHER_LINKS, or the code of the failing file operation; each of these leaves
// the file as it was (a failure of the very first write too). After overwriting has begun a
// failure is reported as SCRUBLET_ERROR_PARTLY_OVERWRITTEN | code while some of the data was
// not yet overwritten and synced, and as SCRUBLET_ERROR_CONTENT_DESTROYED | code after it all
// was; either way the file keeps (or gets back) its name.
BOOL CleanFile(LPCSTR path, DWORD flags);

}  // extern "C"
