// Helpers shared by the sources of the certificate-field library; not part of its interface.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <string>

namespace velloc_internal {

// Wide text <-> 8-bit text in the thread's ANSI code page, through the platform's conversions.
// A text that cannot be converted gives an empty result.
std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const char* text, size_t length);
inline std::wstring AnsiToWide(const std::string& text) { return AnsiToWide(text.data(), text.size()); }

// UTF-16 code units (machine order) <-> wide text. FromUtf16 stops at a zero unit; a lone
// surrogate becomes U+FFFD.
std::wstring FromUtf16(const BYTE* data, size_t bytes);
std::u16string ToUtf16(const std::wstring& text);
// UTF-8 bytes <-> wide text (malformed input becomes U+FFFD).
std::wstring FromUtf8(const BYTE* data, size_t bytes);

// Raises XZURStatus with the status and the text (given in UTF-8, handed over in the ANSI code
// page), raise flag set.
[[noreturn]] void Raise(int status, const char* utf8Text);

// The thread's last error for a failed name operation.
const DWORD kNameCorrupt = 1358;  // ERROR_INTERNAL_DB_CORRUPTION
const DWORD kFunctionFailed = 1627;  // ERROR_FUNCTION_FAILED

}  // namespace velloc_internal
