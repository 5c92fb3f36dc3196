// Helpers shared by the string, formatting and message sources of the base library.
#pragma once

#include <win32/codepage.h>

#include <cstddef>

namespace ZUR {
namespace detail {

// ASCII-only case folding: bytes of 0x80 and above never change, so a UTF-8 sequence is
// never taken apart.
char AsciiLower(char c);
char AsciiUpper(char c);
int AsciiNCompareNoCase(const char* a, const char* b, size_t n);

// True when the process's ANSI code page is Windows-1251.
bool AnsiIs1251();

}  // namespace detail
}  // namespace ZUR
