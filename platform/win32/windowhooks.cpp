// The table of window hooks: the one place where the layer learns how to show a window in this
// process (the dialog library fills it when the program calls CryptUIInstallWindowHooks).
#include <mutex>

#include "internal.h"

namespace {

std::mutex g_hooksMutex;
PLATFORM_WINDOW_HOOKS g_hooks{sizeof(PLATFORM_WINDOW_HOOKS), nullptr, nullptr};

}  // namespace

extern "C" {

BOOL PlatformSetWindowHooks(const PLATFORM_WINDOW_HOOKS* hooks) {
    if (hooks != nullptr && hooks->cbSize != sizeof(PLATFORM_WINDOW_HOOKS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = hooks != nullptr ? *hooks : PLATFORM_WINDOW_HOOKS{sizeof(PLATFORM_WINDOW_HOOKS), nullptr, nullptr};
    return TRUE;
}

PLATFORM_WINDOW_HOOKS PlatformGetWindowHooks(void) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

}  // extern "C"
