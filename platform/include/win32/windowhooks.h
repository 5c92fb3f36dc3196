// Windows that the layer itself may have to show: the provider's PIN window (a key of a
// PIN-protected container used without the silent flags) and MessageBoxA/W.
//
// The core library links no widgets: it keeps one table of hooks, which the dialog library
// (ostrelcryptui) fills when the program asks it to (CryptUIInstallWindowHooks, win32/cryptui.h). A hook runs its window on the GUI thread (a call from
// another thread is carried there and waits for the answer) and says when no window can be shown
// in this process (no display, no GUI application); without a hook, or when the hook cannot show
// anything, the layer keeps its silent behaviour: NTE_SILENT_CONTEXT for a locked key, the
// message box's text on stderr.
#pragma once

#include "win32/types.h"

// What a PIN hook answers.
#define PLATFORM_PROMPT_UNAVAILABLE 0  // no window can be shown in this process
#define PLATFORM_PROMPT_OK 1           // the PIN is in the buffer
#define PLATFORM_PROMPT_CANCELLED 2    // the user cancelled the entry

// The largest PIN a hook may return, in bytes of UTF-8 without the terminator.
#define PLATFORM_MAX_PIN_BYTES 255u

struct PLATFORM_PIN_REQUEST {
    DWORD cbSize;       // sizeof(PLATFORM_PIN_REQUEST)
    LPCWSTR container;  // the key container's name
    LPCWSTR subject;    // the subject of the certificate the key belongs to; null when unknown
    BOOL wrongPin;      // the PIN given last time for this request was wrong
};
typedef const PLATFORM_PIN_REQUEST* PCPLATFORM_PIN_REQUEST;

// Asks for a container's PIN. On PLATFORM_PROMPT_OK the PIN is in pin as NUL-terminated UTF-8
// (cbPin bytes of room, at least PLATFORM_MAX_PIN_BYTES + 1); the caller wipes the buffer.
typedef int (*PLATFORM_PIN_PROMPT_HOOK)(PCPLATFORM_PIN_REQUEST request, char* pin, DWORD cbPin);
// Shows a modal message box and returns the button chosen (IDOK, IDCANCEL, IDYES...), or 0 when
// no window can be shown.
typedef int (*PLATFORM_MESSAGE_BOX_HOOK)(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

struct PLATFORM_WINDOW_HOOKS {
    DWORD cbSize;                          // sizeof(PLATFORM_WINDOW_HOOKS)
    PLATFORM_PIN_PROMPT_HOOK pinPrompt;    // null: no PIN window
    PLATFORM_MESSAGE_BOX_HOOK messageBox;  // null: message boxes go to stderr
};

extern "C" {

// Replaces the process's hooks with a copy of *hooks; NULL removes them. FALSE with
// ERROR_INVALID_PARAMETER for a wrong cbSize.
BOOL PlatformSetWindowHooks(const PLATFORM_WINDOW_HOOKS* hooks);
// The hooks in force (both null when none are set).
PLATFORM_WINDOW_HOOKS PlatformGetWindowHooks(void);

// Forgets the PINs the PIN window has accepted in this process (their buffers are wiped).
void PlatformForgetPins(void);

// Mark the start and the end of a run of the program over its files (runs do not nest). Between
// the two, a PIN entry the user cancels holds for that container (of that store root): later uses
// of it in the run fail at once with SCARD_W_CANCELLED_BY_USER, without a window. The next run
// asks again. Outside a run a cancel fails only the call that asked.
void PlatformBeginPinRun(void);
void PlatformEndPinRun(void);

}  // extern "C"
