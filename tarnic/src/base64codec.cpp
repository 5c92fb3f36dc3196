// Base64 codec of memory buffers (RFC 4648 alphabet, '=' padding).
#include <tarnic/base64file.h>

#include <zurkit/errors.h>

#include <cstdint>
#include <cstring>

namespace {

// Sixty-four characters; a character's index is its 6-bit value.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for any other byte.
int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsSpace(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// A character outside the alphabet: skipped as the flags allow, else refused.
void SkipOrRefuse(char c, DWORD flags) {
    if (flags & ZUR::BASE64_SKIP_ANY) return;
    if ((flags & ZUR::BASE64_SKIP_SPACE) && IsSpace(c)) return;
    throw XZURStatus(ZUR_E_VALUE, "ZUR::Base64Decode", true);
}

}  // namespace

namespace ZUR {

DWORD Base64Encode(const BYTE* src, DWORD size, char* dst, DWORD dstSize, DWORD flags,
                   DWORD lineLength, const char* lineBreak) {
    if (src == nullptr) throw XZURStatus(ZUR_E_ARGUMENT, "ZUR::Base64Encode", true);

    // Every started group of 3 octets becomes 4 characters: 10 octets give 4 groups and 16
    // characters.
    const uint64_t chars = (static_cast<uint64_t>(size) + 2) / 3 * 4;
    const bool breaks = (flags & BASE64_LINE_BREAKS) != 0;
    const char* brk = lineBreak != nullptr ? lineBreak : "\n";
    const uint64_t brkLen = std::strlen(brk);
    // Groups are never split across lines, so the line length rounds up to a multiple of 4: 70
    // becomes 72, and 0 means 64.
    uint64_t line = lineLength == 0 ? 64 : lineLength;
    line = (line + 3) / 4 * 4;

    // One more for the NUL, and with breaks one break per started line, the last line included. A
    // null dst returns this size; 0 means the size exceeds a DWORD or dstSize is too small.
    uint64_t needed = chars + 1;
    if (breaks) needed += (chars + line - 1) / line * brkLen;
    if (needed > 0xFFFFFFFFu) return 0;
    if (dst == nullptr) return static_cast<DWORD>(needed);
    if (dstSize < needed) return 0;

    char* out = dst;
    uint64_t onLine = 0;
    // A break goes before a group only once the line is full, so no break precedes the first
    // group; the trailing break is added after the loop.
    auto put4 = [&](char a, char b, char c, char d) {
        if (breaks && onLine == line) {
            std::memcpy(out, brk, brkLen);
            out += brkLen;
            onLine = 0;
        }
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = d;
        out += 4;
        onLine += 4;
    };

    DWORD i = 0;
    // size - i is compared instead of i + 3 so the test cannot overflow near the DWORD maximum.
    for (; size - i >= 3; i += 3) {
        const BYTE b0 = src[i], b1 = src[i + 1], b2 = src[i + 2];
        put4(kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) | (b1 >> 4)],
             kAlphabet[((b1 & 15) << 2) | (b2 >> 6)], kAlphabet[b2 & 63]);
    }
    if (size - i == 1) {
        const BYTE b0 = src[i];
        put4(kAlphabet[b0 >> 2], kAlphabet[(b0 & 3) << 4], '=', '=');
    } else if (size - i == 2) {
        const BYTE b0 = src[i], b1 = src[i + 1];
        put4(kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) | (b1 >> 4)],
             kAlphabet[(b1 & 15) << 2], '=');
    }
    if (breaks && out != dst) {
        std::memcpy(out, brk, brkLen);
        out += brkLen;
    }
    *out = '\0';
    // The count excludes the NUL.
    return static_cast<DWORD>(out - dst);
}

DWORD Base64Decode(const char* src, DWORD length, BYTE* dst, DWORD dstSize, DWORD flags) {
    if (src == nullptr) throw XZURStatus(ZUR_E_ARGUMENT, "ZUR::Base64Decode", true);
    // A length of 0 means src is NUL-terminated.
    const uint64_t len = length != 0 ? length : std::strlen(src);
    // An upper bound for the output: 8 characters give 6 octets. Skipped characters and padding
    // only make the output smaller.
    const uint64_t bound = (len + 3) / 4 * 3;
    if (bound > 0xFFFFFFFFu) return 0;
    if (dst == nullptr) return static_cast<DWORD>(bound);
    if (dstSize < bound) return 0;

    BYTE* out = dst;
    int group[4];
    int count = 0;
    uint64_t pos = 0;
    for (; pos < len; ++pos) {
        const char c = src[pos];
        const int v = ValueOf(c);
        if (v >= 0) {
            group[count++] = v;
            if (count == 4) {
                *out++ = static_cast<BYTE>((group[0] << 2) | (group[1] >> 4));
                *out++ = static_cast<BYTE>(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
                *out++ = static_cast<BYTE>(((group[2] << 6) | group[3]) & 0xFF);
                count = 0;
            }
        } else if (c == '=') {
            // The first '=' ends the data; the remaining characters are checked below.
            break;
        } else {
            SkipOrRefuse(c, flags);
        }
    }

    // One leftover character carries only 6 bits, so it is refused. Two leftovers give one octet
    // and three give two.
    if (count == 1) throw XZURStatus(ZUR_E_VALUE, "ZUR::Base64Decode", true);
    if (count >= 2) *out++ = static_cast<BYTE>((group[0] << 2) | (group[1] >> 4));
    if (count == 3) *out++ = static_cast<BYTE>(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
    if (flags & BASE64_NO_PADDING_CHECK) return static_cast<DWORD>(out - dst);

    // Padding must complete the last group to four characters, and only skippable
    // characters may follow it.
    for (; pos < len; ++pos) {
        const char c = src[pos];
        if (c == '=') {
            // Padding after a complete group, or padding beyond four characters, is refused. For
            // example, "QQ==" takes count from 2 to 4.
            if (count == 0 || ++count > 4) throw XZURStatus(ZUR_E_VALUE, "ZUR::Base64Decode", true);
        } else if (ValueOf(c) >= 0) {
            throw XZURStatus(ZUR_E_VALUE, "ZUR::Base64Decode", true);
        } else {
            SkipOrRefuse(c, flags);
        }
    }
    // "QQ=" leaves count 3, and an unpadded "QQ" leaves count 2; both are refused unless
    // BASE64_NO_PADDING_CHECK is set.
    if (count != 0 && count != 4) throw XZURStatus(ZUR_E_VALUE, "ZUR::Base64Decode", true);
    return static_cast<DWORD>(out - dst);
}

}  // namespace ZUR
