// Reading Base64 characters from a file (internal to tarnic): shared by the Base64 file
// functions and the recognition of a file's CMS kind.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <vector>

class CZURFile;

namespace tarnic {
namespace b64 {

// Bytes of a file, read through its buffered stream in blocks.
class ByteReader {
public:
    explicit ByteReader(CZURFile& file);
    // The bytes of a buffer that outlives the reader.
    ByteReader(const BYTE* data, size_t size);
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // 1 and the next byte; 0 at the end of the file; -1 when the read failed.
    int Next(BYTE& b);
    // Whether a read failed.
    bool Failed() const { return m_failed; }

private:
    CZURFile* m_file = nullptr;  // none: the bytes are the buffer's
    BYTE m_buf[4096];
    const BYTE* m_data = m_buf;
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_failed = false;
};

enum class Stop {
    Full,  // max characters were taken
    End,   // the end of the file
    Bad,   // a byte that is neither Base64, white space nor part of an armour line, or a read error
};

// Appends Base64 characters (the alphabet and '=') to chars until max of them have been
// appended in this call or the input ends, skipping CR, LF, TAB, space and armour lines (a run
// of five hyphens opens one, the next such run closes it). `armour` carries the armour state
// from one call to the next (false before the first call). Returns the number appended.
DWORD ReadChars(ByteReader& in, std::vector<char>& chars, DWORD max, bool& armour, Stop& stop);

}  // namespace b64
}  // namespace tarnic
