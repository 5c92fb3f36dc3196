// Code pages of the platform layer: conversions between 8-bit and wide text.
//
// The process "ANSI" code page (CP_ACP, CP_THREAD_ACP) is UTF-8 (65001) by default so that every
// file name works; a test can switch it to Windows-1251 with PlatformSetAnsiCodePage. The OEM code
// page is 866 unless set otherwise. Supported pages: 65001 (UTF-8, decoded and encoded here), and
// 1251, 866 and 20127 (US-ASCII), each through a table of its 256 bytes that iconv fills once.
// wchar_t is 32-bit here: wide text is UTF-32 (one wchar_t per code point).
#pragma once

#include "win32/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

// MultiByteToWideChar flags.
#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

// WideCharToMultiByte flags.
#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

extern "C" {

// The process's ANSI and OEM code pages.
UINT GetACP(void);
UINT GetOEMCP(void);

// Test hooks: set the process's ANSI (default 65001) or OEM (default 866) code page. Only 65001,
// 1251, 866 and 20127 are accepted. Returns the previous page, or 0 with ERROR_INVALID_PARAMETER
// for a page that is not supported. Meant to be called while no other thread converts text.
UINT PlatformSetAnsiCodePage(UINT codePage);
UINT PlatformSetOemCodePage(UINT codePage);

// Windows semantics: a length of -1 means "up to and including the terminator" (which is then
// converted and counted); an output size of 0 asks for the size needed (output may be NULL);
// a short output fails with ERROR_INSUFFICIENT_BUFFER; a length of 0 or a NULL input fails with
// ERROR_INVALID_PARAMETER. MB_ERR_INVALID_CHARS makes invalid input (a bad UTF-8 sequence, or a
// byte that is undefined in the page) fail with ERROR_NO_UNICODE_TRANSLATION; without it,
// invalid UTF-8 becomes U+FFFD and an undefined byte of an 8-bit page becomes U+FFFD too.
// Unsupported pages fail with ERROR_INVALID_PARAMETER; unknown flags with ERROR_INVALID_FLAGS.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// For the 8-bit pages, a character with no mapping becomes lpDefaultChar's first byte ('?' when
// NULL) and sets *lpUsedDefaultChar. For UTF-8, lpDefaultChar and lpUsedDefaultChar must be NULL
// (ERROR_INVALID_PARAMETER otherwise, as on Windows); a lone surrogate or a value beyond U+10FFFF
// becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// ANSI <-> OEM (src and dst may be the same buffer). cchDstLength is the number of source bytes
// converted (zero bytes included) and the most that is written to the destination. Characters
// the target page lacks become '?'. With an 8-bit ANSI page (1251) the output has exactly that
// length, as on Windows. With the UTF-8 ANSI page the lengths differ:
// - CharToOemBuffA: each UTF-8 character becomes one OEM byte, so the output is shorter; the
//   rest of the destination up to cchDstLength is filled with zero bytes.
// - OemToCharBuffA: a Cyrillic OEM byte becomes two UTF-8 bytes, so the output is cut at
//   cchDstLength (never inside a character; zero-filled after the cut). To convert a whole OEM
//   text into a UTF-8 ANSI page, use MultiByteToWideChar(CP_OEMCP, ...) and then
//   WideCharToMultiByte(CP_ACP, ...), which report the size needed.
// Always TRUE (FALSE with ERROR_INVALID_PARAMETER for NULL pointers).
BOOL CharToOemBuffA(LPCSTR lpszSrc, LPSTR lpszDst, DWORD cchDstLength);
BOOL OemToCharBuffA(LPCSTR lpszSrc, LPSTR lpszDst, DWORD cchDstLength);
// The same on zero-terminated texts. OemToCharA into a UTF-8 ANSI page needs up to three bytes
// per OEM byte: the destination must have that room (Windows assumes the same length).
BOOL CharToOemA(LPCSTR pSrc, LPSTR pDst);
BOOL OemToCharA(LPCSTR pSrc, LPSTR pDst);

// No double-byte code pages here: always FALSE.
BOOL IsDBCSLeadByte(BYTE TestChar);
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);

// The layer's collation of two texts in the ANSI code page by rules close to those of Windows'
// "Russian_Russia.1251" locale, with no system locale and no setlocale (the base library's
// Collate calls this instead of switching the C library's locale):
// 1. by character: spaces, punctuation and symbols (by code point) before digits, digits before
//    Latin letters (a-z), Latin before Cyrillic (а-я in the Russian alphabet order, Ё/ё weighed
//    as Е/е), then other letters; hyphen and apostrophe are skipped at this level;
// 2. Ё after Е;
// 3. small letters before capitals (skipped when ignoreCase);
// 4. fewer hyphens/apostrophes first ("coop" before "co-op");
// 5. the code points themselves (case folded when ignoreCase), so only equal texts give 0.
// Negative, 0 or positive like strcoll. NULL sorts before any text.
int PlatformCollateAnsi(LPCSTR a, LPCSTR b, BOOL ignoreCase);

}  // extern "C"
