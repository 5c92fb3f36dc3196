// Pointer and text checks, the calling module, the old-system test and CallWithRecord.
#include <zurkit/system.h>

// Runs during static initialisation, before main, so the version query happens once per module
// that links this file.
bool ZUR::g_isWindowsNT4OrOlder = ZUR::IsWindowsNT4OrOlder();

bool ZUR::IsValidPointer(const void* p, unsigned size, bool writable)
{
    if (!p || IsBadReadPtr(p, size))
        return false;
    return !writable || !IsBadWritePtr(const_cast<void*>(p), size);
}

bool ZUR::IsValidString(const char* p, unsigned max)
{
    return p && !IsBadStringPtrA(p, max);
}

// noinline keeps the return address in the function that called this one. VirtualQuery then
// reports the allocation base of the region holding that code, and that base is the loaded
// module's handle. A failed query gives nullptr.
__attribute__((noinline)) HMODULE ZUR::GetCallerModule()
{
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(__builtin_return_address(0), &info, sizeof info) == 0)
        return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

bool ZUR::IsWindowsNT4OrOlder()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           info.dwMajorVersion < 5;
}

DWORD_PTR ZUR::CallWithRecord(RecordFunction fn, DWORD_PTR a1, DWORD_PTR a2, DWORD a3, DWORD a4,
                              DWORD a5, DWORD a6)
{
    if (!fn)
        return 0;
    // Only a3 to a6 go into the record, and fn receives a2, the record, a5 again and a1, in that
    // order. a5 therefore reaches fn twice, and a null fn returns 0 without building anything.
    CALLRECORD record = {{a3, a4, a5, a6}};
    return fn(a2, &record, a5, a1);
}
