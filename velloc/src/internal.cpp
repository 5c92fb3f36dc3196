// Text conversions and error raising shared by the certificate-field library.
#include "internal.h"

#include <win32/codepage.h>
#include <zurkit/errors.h>

#include <climits>
#include <cstring>

namespace velloc_internal {

// Empty input, or input longer than the int length the platform call takes, gives an empty string.
// The first call measures the output size and the second writes it. The result is cut to the count
// actually written, and a failed second call gives an empty string.
std::string WideToAnsi(const std::wstring& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::string();
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, text.data(), length, &out[0], n, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Same measure-then-convert pattern as WideToAnsi, but in the opposite direction, with a null
// pointer also giving empty text.
std::wstring AnsiToWide(const char* text, size_t length) {
    if (text == nullptr || length == 0 || length > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    const int written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), &out[0], n);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::wstring FromUtf16(const BYTE* data, size_t bytes) {
    std::wstring out;
    if (data == nullptr)
        return out;
    // An odd final byte is ignored. Units are copied with memcpy, so unaligned input is read
    // without a cast.
    const size_t count = bytes / 2;
    for (size_t i = 0; i < count; ++i) {
        uint16_t u;
        std::memcpy(&u, data + 2 * i, 2);
        if (u == 0)
            break;
        // A high surrogate followed by a low one becomes a single code point. For example, D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end, or one
        // not followed by a low surrogate, falls through to U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            uint16_t low;
            std::memcpy(&low, data + 2 * (i + 1), 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800u) << 10) + (low - 0xDC00u)));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>((u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u));
    }
    return out;
}

std::u16string ToUtf16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Values beyond U+10FFFF and surrogate values become U+FFFD before encoding.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // Code points from 0x10000 up are split into a surrogate pair. For example, 0x1F600 gives
        // c = 0xF600, so the high unit is 0xD83D and the low unit is 0xDE00, the inverse of
        // FromUtf16.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Null, empty or over-long input gives empty text, and the same two-call pattern as AnsiToWide is
// used with the UTF-8 code page.
std::wstring FromUtf8(const BYTE* data, size_t bytes) {
    if (data == nullptr || bytes == 0 || bytes > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const char* s = reinterpret_cast<const char*>(data);
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(bytes), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(bytes), &out[0], n);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

void Raise(int status, const char* utf8Text) {
    const size_t n = std::strlen(utf8Text);
    std::string text(utf8Text, n);
    // On a system whose ANSI code page is UTF-8 the text is passed through unchanged. Otherwise it
    // goes UTF-8 to wide to ANSI, and any text that page cannot convert yields an empty message.
    if (GetACP() != CP_UTF8)
        text = WideToAnsi(FromUtf8(reinterpret_cast<const BYTE*>(utf8Text), n));
    throw XZURStatus(status, text.c_str(), true);
}

}  // namespace velloc_internal
