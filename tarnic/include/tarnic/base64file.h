// The one-line Base64 form of CMS files, and the Base64 codec of memory buffers behind it.
//
// Every CMS file of the system is DER, or the same DER bytes as one line of Base64 (RFC 4648
// alphabet, '=' padding, no line breaks, no header or trailer). Reading also accepts CR, LF,
// TAB and space anywhere, and armour lines that open and close with five hyphens.
#pragma once

#include <win32/types.h>

namespace ZUR {

// Flags of Base64Encode.
constexpr DWORD BASE64_LINE_BREAKS = 1;
// Flags of Base64Decode.
constexpr DWORD BASE64_SKIP_SPACE = 1;       // CR, LF, TAB and space are skipped
constexpr DWORD BASE64_SKIP_ANY = 2;         // every character outside the alphabet is skipped
constexpr DWORD BASE64_NO_PADDING_CHECK = 4; // what follows the data part is not checked

// Encodes size bytes of src into dst as Base64 text followed by a NUL. With
// BASE64_LINE_BREAKS the text is cut into lines of lineLength characters (0 means 64; rounded
// up to a multiple of 4), each followed by lineBreak (null means "\n"), the last one too.
// Returns the characters written without the NUL; with a null dst, the size needed with the
// NUL; 0 when dstSize is too small (nothing is written) or the size does not fit in 32 bits.
// A null src raises XZURStatus ZUR_E_ARGUMENT.
DWORD Base64Encode(const BYTE* src, DWORD size, char* dst, DWORD dstSize, DWORD flags,
                   DWORD lineLength, const char* lineBreak);

// Decodes length characters of src (0: up to its NUL) into dst. Returns the bytes written;
// with a null dst, an upper bound of the decoded size, (length + 3) / 4 * 3; 0 when dstSize is
// below that bound. Text it refuses (a character outside the alphabet that the flags do not
// skip, a last group of one character, padding that is misplaced or does not complete the last
// group to four characters, unpadded text whose length is not a multiple of four) raises
// XZURStatus ZUR_E_VALUE. A null src raises XZURStatus ZUR_E_ARGUMENT.
DWORD Base64Decode(const char* src, DWORD length, BYTE* dst, DWORD dstSize, DWORD flags);

}  // namespace ZUR

namespace tarnic {

// Writes the one-line Base64 form of the whole file src into dst (created or truncated).
// False when a file cannot be opened, a read or write fails, or src and dst are the same file,
// with the last error set (the system's error behind a failed read or write, the opening's error,
// ERROR_INVALID_PARAMETER for the same file). A partly written dst stays as it is.
bool Base64FileEncode(const char* src, const char* dst);

// Writes the bytes encoded in the Base64 file src into dst (created or truncated). Each group
// of four characters is decoded by itself, so Base64 texts written one after another decode to
// their bytes one after another. False when a file cannot be opened, the text holds a
// character that is neither Base64 nor white space nor an armour line, a group does not decode,
// the text ends inside a group, a read or write fails, or src and dst are the same file, with
// the last error set as for Base64FileEncode (ERROR_INVALID_DATA for text that does not decode).
// A partly written dst stays as it is.
bool Base64FileDecode(const char* src, const char* dst);

}  // namespace tarnic
