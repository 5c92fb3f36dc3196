// Identifier and length octets as the toolkit writes them (DER: minimal, definite lengths).
#pragma once

#include <win32/types.h>

namespace asnt_internal {
namespace wire {

inline DWORD IdentifierSize(DWORD tag) {
    if (tag < 31)
        return 1;
    DWORD n = 1;
    for (DWORD t = tag; t; t >>= 7)
        ++n;
    return n;
}

inline DWORD LengthSize(DWORD length) {
    if (length < 0x80)
        return 1;
    DWORD n = 1;
    for (DWORD l = length; l; l >>= 8)
        ++n;
    return n;
}

// Writes the octets at p and returns their number.
inline DWORD PutIdentifier(BYTE* p, BYTE cls, BYTE constructed, DWORD tag) {
    const BYTE lead = static_cast<BYTE>((cls & 0xC0) | (constructed ? 0x20 : 0));
    if (tag < 31) {
        p[0] = static_cast<BYTE>(lead | tag);
        return 1;
    }
    const DWORD n = IdentifierSize(tag);
    p[0] = static_cast<BYTE>(lead | 0x1F);
    for (DWORD i = n - 1, t = tag; i >= 1; --i, t >>= 7)
        p[i] = static_cast<BYTE>((t & 0x7F) | (i == n - 1 ? 0 : 0x80));
    return n;
}

inline DWORD PutLength(BYTE* p, DWORD length) {
    if (length < 0x80) {
        p[0] = static_cast<BYTE>(length);
        return 1;
    }
    const DWORD n = LengthSize(length);
    p[0] = static_cast<BYTE>(0x80 | (n - 1));
    for (DWORD i = n - 1, l = length; i >= 1; --i, l >>= 8)
        p[i] = static_cast<BYTE>(l);
    return n;
}

}  // namespace wire
}  // namespace asnt_internal
