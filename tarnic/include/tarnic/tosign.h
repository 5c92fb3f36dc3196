// Where a content lies: bytes in memory or a byte range of a file.
#pragma once

#include <win32/types.h>

#include <cstdint>

namespace tarnic {

// Describes a content for SignedData (attached content, detaching targets) and for the
// content encryption. Offsets are 64-bit so that contents of 4 GiB and more are described
// exactly.
struct ToSignStruct {
    // flags: the data field is a NUL-terminated path (8-bit, local code page); clear: it
    // points to bytes in memory.
    static constexpr DWORD InFile = 1;
    // flags: the file range holds the segments of a constructed OCTET STRING (BER), not the
    // bare content.
    static constexpr DWORD Segmented = 2;
    // end: the content runs to the end of the file.
    static constexpr ULONGLONG ToEndOfFile = ~static_cast<ULONGLONG>(0);

    ToSignStruct() : flags(0), blockSize(0), data(nullptr), start(0), end(0), reserved(0) {}
    ToSignStruct(const ToSignStruct&) = default;
    ToSignStruct& operator=(const ToSignStruct&) = default;

    DWORD flags;
    // Block size suggested to readers of the content (the file reader sets 0x20000).
    DWORD blockSize;
    // A path or a pointer to bytes; it belongs to whoever filled the structure.
    void* data;
    // First content byte and one past the last, in the file or from the data pointer.
    ULONGLONG start;
    ULONGLONG end;
    // Carried along, never used by the library.
    DWORD reserved;
};

}  // namespace tarnic
