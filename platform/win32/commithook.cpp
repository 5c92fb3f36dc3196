// The base library's commit hook, one for the whole process (fileapi.h).
#include <atomic>

#include "win32/fileapi.h"

namespace {

std::atomic<PLATFORM_COMMIT_HOOK> g_commitHook{nullptr};

}  // namespace

extern "C" {

void PlatformSetCommitHook(PLATFORM_COMMIT_HOOK hook) { g_commitHook.store(hook); }

PLATFORM_COMMIT_HOOK PlatformGetCommitHook(void) { return g_commitHook.load(); }

}  // extern "C"
