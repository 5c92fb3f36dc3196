// The message tables of the parts of the platform layer (WinHTTP, CryptoAPI...), which
// FormatMessage consults after the system table. Implemented in win32/errors.cpp. Not installed.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace platform_win32 {

struct MessageTableEntry {
    DWORD code;
    const char* text;
};
// Adds a table; it must live as long as the process.
void AddMessageTable(const MessageTableEntry* table, size_t count);

}  // namespace platform_win32
