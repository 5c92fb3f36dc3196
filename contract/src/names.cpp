// Names: the list file's, and how a file name is shown in a message.
#include "ostrel/shellcontract.h"

namespace ostrel::contract {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string ListFileName(const std::string& guidText) { return kListFilePrefix + guidText + kListFileSuffix; }

bool IsListFileName(const std::string& name) {
    const std::string prefix = kListFilePrefix, suffix = kListFileSuffix;
    // Each 'h' takes any hexadecimal digit in either case; every other character of the shape must
    // match exactly, so the GUID is 38 characters long.
    static constexpr char kGuidShape[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    const size_t guidSize = sizeof kGuidShape - 1;
    // The length is checked first, so the compares and the indexing below stay in range:
    // "fileslist_" (10) + 38 + ".txt" (4) makes exactly 52 characters.
    if (name.size() != prefix.size() + guidSize + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(prefix.size() + guidSize, suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i < guidSize; ++i) {
        const char c = name[prefix.size() + i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (kGuidShape[i] == 'h' ? !hex : c != kGuidShape[i]) return false;
    }
    return true;
}

bool ShownAsItIs(char32_t code) {
    // The characters of those kinds, by the Unicode character database (14.0), but for the
    // noncharacters at the end of each plane, checked below.
    static constexpr char32_t kEscaped[][2] = {
        {0x0, 0x1F},        {0x7F, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},     {0x1680, 0x1680},
        {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    // (code & 0xFFFE) == 0xFFFE catches the last two code points of every plane, e.g. 0xFFFE,
    // 0x1FFFF. The backslash counts as not shown as it is, so AppendShownCharacter doubles it.
    if (code == U'\\' || code > 0x10FFFF || (code & 0xFFFE) == 0xFFFE) return false;
    for (const auto& range : kEscaped)
        if (code >= range[0] && code <= range[1]) return false;
    return true;
}

void AppendShownCharacter(std::wstring& out, char32_t code) {
    if (code == U'\\') {
        out += L"\\\\";
    } else if (ShownAsItIs(code)) {
        out += static_cast<wchar_t>(code);
    } else {
        const int digits = code > 0xFFFF ? 8 : 4;
        out += digits == 8 ? L"\\U" : L"\\u";
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out += static_cast<wchar_t>(kHex[(code >> shift) & 0xF]);
    }
}

void AppendShownByte(std::wstring& out, unsigned char byte) {
    // High nibble first, then low: byte 0xC3 gives "\xC3".
    out += L"\\x";
    out += static_cast<wchar_t>(kHex[byte >> 4]);
    out += static_cast<wchar_t>(kHex[byte & 0xF]);
}

}  // namespace ostrel::contract
