// printf-style formatting of CZURString.
//
// The format is walked here, every argument is fetched by the type its conversion names, and
// each piece is measured and then written with snprintf, so no input can overflow a buffer.
// Besides the C conventions the engine understands the Windows forms the callers use: the size
// prefixes "I64", "I32" and "I", %S and %C (wide string and wide character in a narrow format),
// "h" and "w" on s/S/c/C, and skips the size letters 'F' and 'N'.
#include <zurkit/string.h>

#include "string_internal.h"

#include <win32/codepage.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

enum class Size { None, Char, Short, Long, LongLong, Int32, Int64, IntMax, SizeT, PtrDiff, LongDouble };

const char kNullText[] = "(null)";

// Appends the output of snprintf(spec, value) to out: measure, then write.
template <class T>
bool AppendPiece(std::string& out, const char* spec, T value) {
    int need = std::snprintf(nullptr, 0, spec, value);
    if (need < 0)
        return false;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(need) + 1);
    int wrote = std::snprintf(&out[at], static_cast<size_t>(need) + 1, spec, value);
    if (wrote != need)
        return false;
    out.resize(at + static_cast<size_t>(need));
    return true;
}

// A wide text (count characters, or up to its terminator when count < 0) in the ANSI page.
std::string WideToAnsi(const wchar_t* text, int count) {
    if (count < 0)
        count = static_cast<int>(std::wcslen(text));
    if (count == 0)
        return std::string();
    int need = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, count, &out[0], need, nullptr, nullptr);
    return out;
}

// A wide text in the ANSI page, at most maxBytes bytes of whole characters.
std::string WideToAnsiLimited(const wchar_t* text, int maxBytes) {
    if (maxBytes < 0)
        return WideToAnsi(text, -1);
    std::string out;
    for (; *text; ++text) {
        std::string one = WideToAnsi(text, 1);
        if (out.size() + one.size() > static_cast<size_t>(maxBytes))
            break;
        out += one;
    }
    return out;
}

struct Spec {
    std::string flags;
    bool left = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    Size size = Size::None;
    bool narrow = false;  // 'h' on a character or string conversion
    bool wide = false;    // 'l' or 'w' on a character or string conversion
};

// Lays out a text as %s would: cut to the precision (already applied), padded to the width.
void AppendPadded(std::string& out, const std::string& text, const Spec& spec) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t pad = width > text.size() ? width - text.size() : 0;
    if (!spec.left)
        out.append(pad, ' ');
    out += text;
    if (spec.left)
        out.append(pad, ' ');
}

// The printf text of one conversion with the widths resolved and the C size modifier.
std::string BuildSpec(const Spec& spec, const char* cSize, char conversion) {
    std::string s = "%" + spec.flags;
    if (spec.left && spec.flags.find('-') == std::string::npos)
        s += '-';
    if (spec.width >= 0)
        s += std::to_string(spec.width);
    if (spec.precision >= 0)
        s += "." + std::to_string(spec.precision);
    s += cSize;
    s += conversion;
    return s;
}

bool AppendSigned(std::string& out, const Spec& spec, char conv, va_list& args) {
    switch (spec.size) {
    case Size::Char:
        return AppendPiece(out, BuildSpec(spec, "hh", conv).c_str(), va_arg(args, int));
    case Size::Short:
        return AppendPiece(out, BuildSpec(spec, "h", conv).c_str(), va_arg(args, int));
    case Size::Long:
        return AppendPiece(out, BuildSpec(spec, "l", conv).c_str(), va_arg(args, long));
    case Size::LongLong:
    case Size::Int64:
        return AppendPiece(out, BuildSpec(spec, "ll", conv).c_str(), va_arg(args, long long));
    case Size::IntMax:
        return AppendPiece(out, BuildSpec(spec, "j", conv).c_str(), va_arg(args, intmax_t));
    case Size::SizeT:
    case Size::PtrDiff:
        return AppendPiece(out, BuildSpec(spec, "t", conv).c_str(), va_arg(args, ptrdiff_t));
    default:
        return AppendPiece(out, BuildSpec(spec, "", conv).c_str(), va_arg(args, int));
    }
}

bool AppendUnsigned(std::string& out, const Spec& spec, char conv, va_list& args) {
    switch (spec.size) {
    case Size::Char:
        return AppendPiece(out, BuildSpec(spec, "hh", conv).c_str(), va_arg(args, unsigned));
    case Size::Short:
        return AppendPiece(out, BuildSpec(spec, "h", conv).c_str(), va_arg(args, unsigned));
    case Size::Long:
        return AppendPiece(out, BuildSpec(spec, "l", conv).c_str(), va_arg(args, unsigned long));
    case Size::LongLong:
    case Size::Int64:
        return AppendPiece(out, BuildSpec(spec, "ll", conv).c_str(), va_arg(args, unsigned long long));
    case Size::IntMax:
        return AppendPiece(out, BuildSpec(spec, "j", conv).c_str(), va_arg(args, uintmax_t));
    case Size::SizeT:
    case Size::PtrDiff:
        return AppendPiece(out, BuildSpec(spec, "z", conv).c_str(), va_arg(args, size_t));
    default:
        return AppendPiece(out, BuildSpec(spec, "", conv).c_str(), va_arg(args, unsigned));
    }
}

void StoreCount(const Spec& spec, va_list& args, size_t count) {
    switch (spec.size) {
    case Size::Char:
        *va_arg(args, signed char*) = static_cast<signed char>(count);
        break;
    case Size::Short:
        *va_arg(args, short*) = static_cast<short>(count);
        break;
    case Size::Long:
        *va_arg(args, long*) = static_cast<long>(count);
        break;
    case Size::LongLong:
    case Size::Int64:
        *va_arg(args, long long*) = static_cast<long long>(count);
        break;
    case Size::IntMax:
        *va_arg(args, intmax_t*) = static_cast<intmax_t>(count);
        break;
    case Size::SizeT:
    case Size::PtrDiff:
        *va_arg(args, ptrdiff_t*) = static_cast<ptrdiff_t>(count);
        break;
    default:
        *va_arg(args, int*) = static_cast<int>(count);
        break;
    }
}

int ReadNumber(const char*& p) {
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = std::min<long long>(v * 10 + (*p - '0'), INT_MAX);
        ++p;
    }
    return static_cast<int>(v);
}

}  // namespace

namespace ZUR {
namespace detail {

// Formats fmt with args into out. pieceLimit > 0 cuts every width and precision to it.
// False when the format holds a conversion that cannot be formatted.
bool FormatInto(std::string& out, const char* fmt, va_list args, int pieceLimit) {
    va_list ap;
    va_copy(ap, args);
    bool ok = true;
    const char* p = fmt;
    while (ok && *p) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<size_t>(pct - p));
        p = pct + 1;

        Spec spec;
        // Flags.
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'')
                spec.flags += *p;
            else
                break;
        }
        // Width.
        if (*p == '*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                spec.left = true;
                w = (w == INT_MIN) ? INT_MAX : -w;
            }
            spec.width = w;
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            spec.width = ReadNumber(p);
        }
        // Precision; a negative one from '*' counts as none.
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int pr = va_arg(ap, int);
                spec.precision = pr < 0 ? -1 : pr;
                ++p;
            } else {
                spec.precision = ReadNumber(p);
            }
        }
        if (pieceLimit > 0) {
            spec.width = std::min(spec.width, pieceLimit);
            spec.precision = std::min(spec.precision, pieceLimit);
        }
        // Size.
        for (bool more = true; more;) {
            switch (*p) {
            case 'h':
                spec.size = (spec.size == Size::Short) ? Size::Char : Size::Short;
                spec.narrow = true;
                ++p;
                break;
            case 'l':
                spec.size = (spec.size == Size::Long) ? Size::LongLong : Size::Long;
                spec.wide = true;
                ++p;
                break;
            case 'w':
                spec.wide = true;
                ++p;
                break;
            case 'L':
            case 'q':
                spec.size = Size::LongDouble;
                ++p;
                break;
            case 'j':
                spec.size = Size::IntMax;
                ++p;
                break;
            case 'z':
                spec.size = Size::SizeT;
                ++p;
                break;
            case 't':
                spec.size = Size::PtrDiff;
                ++p;
                break;
            case 'F':
            case 'N':
                ++p;
                break;
            case 'I':
                if (p[1] == '6' && p[2] == '4') {
                    spec.size = Size::Int64;
                    p += 3;
                } else if (p[1] == '3' && p[2] == '2') {
                    spec.size = Size::Int32;
                    p += 3;
                } else {
                    spec.size = Size::PtrDiff;
                    ++p;
                }
                break;
            default:
                more = false;
                break;
            }
        }

        const char conv = *p;
        if (conv == 0) {
            ok = false;
            break;
        }
        ++p;
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
            ok = AppendSigned(out, spec, conv, ap);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            ok = AppendUnsigned(out, spec, conv, ap);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (spec.size == Size::LongDouble)
                ok = AppendPiece(out, BuildSpec(spec, "L", conv).c_str(), va_arg(ap, long double));
            else
                ok = AppendPiece(out, BuildSpec(spec, "", conv).c_str(), va_arg(ap, double));
            break;
        case 'p':
            ok = AppendPiece(out, BuildSpec(spec, "", 'p').c_str(), va_arg(ap, void*));
            break;
        case 'n':
            StoreCount(spec, ap, out.size());
            break;
        case 'c':
        case 'C': {
            // %C is a wide character unless 'h' makes it narrow; %c is narrow unless 'l'/'w'.
            bool wide = conv == 'C' ? !spec.narrow : spec.wide;
            std::string text;
            if (wide) {
                wchar_t wc[2] = {static_cast<wchar_t>(va_arg(ap, wint_t)), 0};
                text = wc[0] ? WideToAnsi(wc, 1) : std::string(1, '\0');
            } else {
                text.assign(1, static_cast<char>(va_arg(ap, int)));
            }
            AppendPadded(out, text, spec);
            break;
        }
        case 's':
        case 'S': {
            bool wide = conv == 'S' ? !spec.narrow : spec.wide;
            std::string text;
            if (wide) {
                const wchar_t* ws = va_arg(ap, const wchar_t*);
                text = ws ? WideToAnsiLimited(ws, spec.precision) : kNullText;
            } else {
                const char* s = va_arg(ap, const char*);
                if (!s)
                    s = kNullText;
                text = spec.precision >= 0 ? std::string(s, strnlen(s, static_cast<size_t>(spec.precision)))
                                           : std::string(s);
            }
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
                text.resize(static_cast<size_t>(spec.precision));
            AppendPadded(out, text, spec);
            break;
        }
        default:
            // An unknown conversion: its argument, if any, cannot be known.
            ok = false;
            break;
        }
    }
    va_end(ap);
    return ok;
}

}  // namespace detail
}  // namespace ZUR

namespace {

// The formatted text as a C string: it ends at the first zero byte, as the text of a
// character array would.
void TakeText(CZURString& target, const std::string& text) {
    target = text.c_str();
}

}  // namespace

CZURString& CZURString::Format(const char* fmt, ...) {
    if (!fmt)
        return *this;
    va_list args;
    va_start(args, fmt);
    std::string out;
    bool ok = ZUR::detail::FormatInto(out, fmt, args, 0);
    va_end(args);
    if (ok)
        TakeText(*this, out);
    return *this;
}

CZURString& CZURString::FormatV(const char* fmt, va_list args) {
    if (!fmt)
        return *this;
    std::string out;
    if (ZUR::detail::FormatInto(out, fmt, args, 0))
        TakeText(*this, out);
    else
        *this = fmt;
    return *this;
}

CZURString& CZURString::FormatLower(const char* fmt, ...) {
    if (!fmt)
        return *this;
    va_list args;
    va_start(args, fmt);
    std::string out;
    bool ok = ZUR::detail::FormatInto(out, fmt, args, 256);
    va_end(args);
    if (!ok)
        return *this;
    for (char& c : out)
        c = ZUR::detail::AsciiLower(c);
    TakeText(*this, out);
    return *this;
}

namespace ZUR {

CZURString Format(const char* fmt, ...) {
    CZURString s;
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

char* InsertNumber(char* dst, const char* fmt, long n) {
    if (!dst)
        return dst;
    char* out = dst;
    if (fmt) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%ld", n);
        for (const char* p = fmt; *p;) {
            if (*p != '%') {
                *out++ = *p++;
                continue;
            }
            char next = p[1];
            if (next == 'd' || next == 'D' || next == 'n' || next == 'N') {
                for (const char* d = digits; *d; ++d)
                    *out++ = *d;
                p += 2;
            } else {
                *out++ = *p++;
                if (*p)
                    *out++ = *p++;
            }
        }
    }
    *out = 0;
    return dst;
}

}  // namespace ZUR
