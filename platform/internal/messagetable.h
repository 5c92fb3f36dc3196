// The message tables of the parts of the platform layer (WinHTTP, CryptoAPI...), which
// FormatMessage consults after the system table. Implemented in win32/errors.cpp. Not installed.
#pragma once

#include <cstddef>
#include <vector>

#include "win32/types.h"

namespace platform_win32 {

// Every code has an English and a Russian text (UTF-8).
struct MessageTableEntry {
    DWORD code;
    const char* text;
    const char* russian;
};
// Adds a table; it must live as long as the process.
void AddMessageTable(const MessageTableEntry* table, size_t count);
// Every code that has a text in the tables (for tests of the tables).
std::vector<DWORD> KnownMessageCodes();

}  // namespace platform_win32
