// The platform layer's Win32 part: every header of platform/include/win32.
//
// The generic (A/W-less) macros of Windows (FormatMessage, LoadString, GetTempFileName...) are
// not defined: callers name the A or W function, so that members and functions of their own with
// those names are not renamed.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/codepage.h"
#include "win32/fileapi.h"
#include "win32/timeapi.h"
#include "win32/resources.h"
#include "win32/sysinfo.h"
#include "win32/crt.h"
#include "win32/windowhooks.h"
