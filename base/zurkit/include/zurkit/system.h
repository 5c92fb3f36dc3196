// IPv4 address text, pointer and text checks, the calling module, the old-system test and a
// call helper of the base library.
#pragma once

#include <win32/win32.h>
#include <zurkit/string.h>

// The dotted text of an IPv4 address; the first part is the most significant byte.
class CZURIPString : public CZURString {
public:
    CZURIPString() = default;
    // "%d.%d.%d.%d", or "%03d.%03d.%03d.%03d" when padded.
    CZURIPString(DWORD address, bool padded);
    CZURIPString& operator=(const char* text);
};

namespace ZUR {

// Writes the dotted text (at most 16 bytes with the terminator) into dst; returns dst, and a
// null dst unchanged.
char* IPToText(char* dst, DWORD address, bool padded);
// The same text in an array of the calling thread, overwritten by that thread's next call.
const char* IPToText(DWORD address, bool padded);
// Parses four dotted decimal parts of 0-255 and nothing after them; 0 on success (address
// written when given), -1 otherwise.
int TextToIP(const char* text, DWORD* address);
DWORD MakeIPAddress(BYTE a, BYTE b, BYTE c, BYTE d);

bool IsValidPointer(const void* p, unsigned size, bool writable);
// max 0xFFFFFFFF means no limit.
bool IsValidString(const char* p, unsigned max);

// The module that holds the code calling this function; NULL when it cannot be found.
HMODULE GetCallerModule();

bool IsWindowsNT4OrOlder();
// IsWindowsNT4OrOlder(), taken once when the library is loaded.
extern bool g_isWindowsNT4OrOlder;

// Record handed to the function of CallWithRecord.
struct CALLRECORD {
    DWORD values[4];
};
typedef DWORD_PTR (*RecordFunction)(DWORD_PTR a2, const CALLRECORD* record, DWORD a5, DWORD_PTR a1);

// 0 when fn is NULL; otherwise fn(a2, {a3, a4, a5, a6}, a5, a1).
DWORD_PTR CallWithRecord(RecordFunction fn, DWORD_PTR a1, DWORD_PTR a2, DWORD a3, DWORD a4, DWORD a5,
                         DWORD a6);

}  // namespace ZUR
