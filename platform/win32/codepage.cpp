// Code pages: UTF-8 and the 8-bit pages 1251, 866 and 20127.
//
// The 8-bit pages come from iconv: at first use each page's 256 bytes are converted once (with a
// descriptor of its own, opened and closed inside std::call_once), giving a table both ways.
// Conversions then use only these read-only tables, so no iconv descriptor is ever shared
// between threads. UTF-8 is decoded and encoded here, with the Windows rules for invalid input
// (iconv stops at invalid input instead of replacing it).
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace {

// The pages behind CP_ACP, CP_THREAD_ACP and CP_OEMCP, starting as UTF-8 and 866. Being in an
// anonymous namespace, they change only through PlatformSetAnsiCodePage and
// PlatformSetOemCodePage.
std::atomic<UINT> g_ansiCodePage{CP_UTF8};
std::atomic<UINT> g_oemCodePage{866};

// Marks invalid input or an unmapped byte inside code point vectors; it lies above U+10FFFF, so it
// cannot collide with a real character.
constexpr char32_t kNoChar = 0xFFFFFFFFu;
constexpr char32_t kReplacement = 0xFFFD;

// toWide maps each byte to its code point, or to kNoChar when iconv gives none. fromWide is the
// reverse; when two bytes give the same code point, emplace keeps the lower byte.
struct SingleBytePage {
    char32_t toWide[256];
    std::unordered_map<char32_t, unsigned char> fromWide;
};

// The iconv names of the three 8-bit pages; BuildPage is only called with these.
const char* IconvName(UINT cp) {
    switch (cp) {
    case 1251: return "CP1251";
    case 866: return "CP866";
    case 20127: return "ASCII";
    default: return nullptr;
    }
}

void BuildPage(UINT cp, SingleBytePage& page) {
    // Every byte starts unmapped, so if iconv_open fails the page decodes each byte to kNoChar and
    // encodes every character to the default.
    for (auto& c : page.toWide) c = kNoChar;
    iconv_t cd = iconv_open("UTF-32LE", IconvName(cp));
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8];
        char* inp = in;
        size_t inLeft = 1;
        char* outp = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        // Resets the descriptor's state before each byte, so a byte that failed cannot affect the
        // next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte counts only when it converts to exactly one UTF-32 unit (4 of the 8 output bytes
        // used), assembled little-endian. For example, 0x41 in ASCII gives 41 00 00 00, which is
        // U+0041, while ASCII bytes 0x80 to 0xFF fail and stay kNoChar.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 4) {
            char32_t c = static_cast<char32_t>(out[0]) | (static_cast<char32_t>(out[1]) << 8) |
                         (static_cast<char32_t>(out[2]) << 16) | (static_cast<char32_t>(out[3]) << 24);
            page.toWide[b] = c;
            page.fromWide.emplace(c, static_cast<unsigned char>(b));
        }
    }
    iconv_close(cd);
}

// Each table is built at most once, on first use, under its own once_flag, so concurrent first
// callers wait for that one build. The result is null for other pages, so Decode and Encode must
// be reached only with a page that Supported accepts.
const SingleBytePage* PageTable(UINT cp) {
    static SingleBytePage p1251, p866, p20127;
    static std::once_flag f1251, f866, f20127;
    switch (cp) {
    case 1251: std::call_once(f1251, [] { BuildPage(1251, p1251); }); return &p1251;
    case 866: std::call_once(f866, [] { BuildPage(866, p866); }); return &p866;
    case 20127: std::call_once(f20127, [] { BuildPage(20127, p20127); }); return &p20127;
    default: return nullptr;
    }
}

// CP_ACP and CP_THREAD_ACP both give the current ANSI page and CP_OEMCP the OEM one. Any other
// value is returned as is and checked by the caller.
UINT ResolvePage(UINT cp) {
    switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP: return g_ansiCodePage.load(std::memory_order_relaxed);
    case CP_OEMCP: return g_oemCodePage.load(std::memory_order_relaxed);
    default: return cp;
    }
}

// The only pages a conversion accepts, and the only ones the ANSI and OEM pages can be set to.
bool Supported(UINT cp) { return cp == CP_UTF8 || cp == 1251 || cp == 866 || cp == 20127; }

// Decodes one UTF-8 character at s[i] (i < n): its length (the maximal valid subpart for invalid
// input, at least 1) and the code point, or kNoChar when invalid.
size_t DecodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t& cp) {
    unsigned char b0 = s[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and stray continuation bytes, fall to the else
    // branch as invalid with length 1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
        // Narrower second-byte ranges. After E0 the byte must be at least A0, and after F0 at
        // least 90, which rejects overlong forms. After ED it must be at most 9F, which rejects
        // surrogates, and after F4 at most 8F, which keeps the value at or below U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        cp = kNoChar;
        return 1;
    }
    // Stops at the first missing or out-of-range byte and returns the bytes taken so far, so that
    // byte starts the next decode. For example, E2 82 41 gives kNoChar with length 2, then 'A'.
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= n) {
            cp = kNoChar;
            return k;
        }
        unsigned char b = s[i + k];
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            cp = kNoChar;
            return k;
        }
        // For D0 90: D0 gives the value 0x10, then (0x10 << 6) | 0x10 = 0x410, Cyrillic capital A.
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return len;
}

// Writes 1 to 4 bytes chosen by range, without checking the value; the callers here pass valid
// code points or U+FFFD. For example, 0x410 gives 0xC0 | 0x10 = D0, then 0x80 | 0x10 = 90.
void EncodeUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes 8-bit text of a supported page into code points; invalid input becomes kNoChar.
void Decode(UINT cp, const unsigned char* s, size_t n, std::vector<char32_t>& out) {
    out.clear();
    // Each byte yields at most one code point, so n is an upper bound for the reserve.
    out.reserve(n);
    if (cp == CP_UTF8) {
        for (size_t i = 0; i < n;) {
            char32_t c;
            i += DecodeUtf8(s, n, i, c);
            out.push_back(c);
        }
        return;
    }
    const SingleBytePage* page = PageTable(cp);
    // 8-bit pages map byte by byte through the table, and kNoChar marks bytes the page lacks.
    for (size_t i = 0; i < n; ++i) out.push_back(page->toWide[s[i]]);
}

// Reads wide text as code points: surrogate pairs are joined; lone surrogates and values beyond
// U+10FFFF become kNoChar.
void ReadWide(const wchar_t* w, size_t n, std::vector<char32_t>& out) {
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(w[i]);
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600. The range check below also covers a 32-bit wchar_t, where values
        // above U+10FFFF can occur.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            uint32_t d = static_cast<uint32_t>(w[i + 1]);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                out.push_back(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                ++i;
                continue;
            }
        }
        // An unpaired surrogate of either kind, including a high one at the end, is invalid.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            out.push_back(kNoChar);
        else
            out.push_back(c);
    }
}

// Encodes code points into a page. kNoChar (invalid wide input) becomes U+FFFD for UTF-8.
// For 8-bit pages an unmappable character becomes defaultChar and sets usedDefault.
void Encode(UINT cp, const std::vector<char32_t>& in, char defaultChar, bool& usedDefault, bool& invalid,
            std::string& out) {
    out.clear();
    // Both flags start false and are only ever set to true, so callers can read them after any
    // call.
    usedDefault = false;
    invalid = false;
    if (cp == CP_UTF8) {
        for (char32_t c : in) {
            // Only the UTF-8 path sets invalid. On 8-bit pages kNoChar is treated as unmappable
            // and gives defaultChar instead.
            if (c == kNoChar) {
                invalid = true;
                c = kReplacement;
            }
            EncodeUtf8(c, out);
        }
        return;
    }
    const SingleBytePage* page = PageTable(cp);
    for (char32_t c : in) {
        // kNoChar is never looked up, so it always takes the default.
        auto it = c == kNoChar ? page->fromWide.end() : page->fromWide.find(c);
        if (it == page->fromWide.end()) {
            out += defaultChar;
            usedDefault = true;
        } else {
            out += static_cast<char>(it->second);
        }
    }
}

// Case folding of the letters the collation knows (ASCII, Latin-1, Cyrillic).
char32_t FoldLower(char32_t c) {
    // Folds A-Z, Latin-1 0xC0 to 0xDE except the multiplication sign 0xD7, Cyrillic 0x410 to 0x42F
    // (+32), and 0x400 to 0x40F (+80). For example, Ё 0x401 becomes 0x451.
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}
// A character counts as upper case exactly when folding changes it.
bool IsUpper(char32_t c) { return FoldLower(c) != c; }

struct CollationWeight {
    uint32_t primary;    // 0: ignorable at the first three levels (hyphen, apostrophe)
    uint32_t secondary;  // Ё against Е
    uint32_t tertiary;   // case: small letters before capitals
};

// Primary bands from low to high: punctuation and symbols 0x00100000 + c, digits 0x00200000 + d,
// a-z 0x00300000 + index, other Latin 0x00310000 + c, Russian 0x00400000 + index, other Cyrillic
// 0x00410000 + c, everything else 0x00500000 + c, and kNoChar 0x00600000.
CollationWeight WeightOf(char32_t c) {
    static const char32_t kRussian[] = {0x430, 0x431, 0x432, 0x433, 0x434, 0x435, 0x436, 0x437,
                                        0x438, 0x439, 0x43A, 0x43B, 0x43C, 0x43D, 0x43E, 0x43F,
                                        0x440, 0x441, 0x442, 0x443, 0x444, 0x445, 0x446, 0x447,
                                        0x448, 0x449, 0x44A, 0x44B, 0x44C, 0x44D, 0x44E, 0x44F};
    // Case goes into the tertiary weight from the unfolded character; all other weights use the
    // folded one.
    CollationWeight w{0, 0, IsUpper(c) ? 1u : 0u};
    char32_t l = FoldLower(c);
    if (c == '-' || c == '\'' || c == 0x2019) return {0, 0, 0};
    if (c == kNoChar) return {0x00600000u, 0, 0};
    if (l >= '0' && l <= '9') {
        w.primary = 0x00200000u + (l - '0');
    } else if (l >= 'a' && l <= 'z') {
        w.primary = 0x00300000u + (l - 'a');
    } else if (l >= 0xE0 && l <= 0xFF && l != 0xF7) {
        w.primary = 0x00310000u + l;  // other Latin letters after a-z
    } else if (l == 0x451) {          // ё: е with a secondary difference
        // ё takes е's primary (index 5) and differs only at level 2, so е sorts before ё and both
        // sort before ж.
        w.primary = 0x00400000u + 5;
        w.secondary = 1;
    } else if (l >= 0x430 && l <= 0x44F) {
        w.primary = 0x00400000u;
        // The index of l in kRussian, so а is 0x00400000 and я is 0x0040001F; for example, б gets
        // 0x00400001.
        for (unsigned k = 0; k < 32; ++k)
            if (kRussian[k] == l) w.primary += k;
    } else if ((l >= 0x450 && l <= 0x45F) || (l >= 0x460 && l <= 0x4FF)) {
        w.primary = 0x00410000u + l;  // other Cyrillic letters after я
    } else if (l < 0x80 || (l >= 0xA0 && l < 0xC0) || (l >= 0x2000 && l < 0x2070)) {
        w.primary = 0x00100000u + l;  // spaces, punctuation and symbols before digits
    } else {
        w.primary = 0x00500000u + l;
    }
    return w;
}

// Compares all primary weights first, then the secondary ones, then the tertiary ones (skipped
// when ignoring case), each time passing over ignorable characters; the first difference decides.
int CompareLevels(const std::vector<char32_t>& a, const std::vector<char32_t>& b, bool ignoreCase) {
    std::vector<CollationWeight> wa, wb;
    for (char32_t c : a) wa.push_back(WeightOf(c));
    for (char32_t c : b) wb.push_back(WeightOf(c));
    // Levels 1 to 3 over the non-ignorable characters.
    for (int level = 1; level <= 3; ++level) {
        if (level == 3 && ignoreCase) break;
        size_t i = 0, j = 0;
        for (;;) {
            while (i < wa.size() && wa[i].primary == 0) ++i;
            while (j < wb.size() && wb[j].primary == 0) ++j;
            // At level 1 the text with more non-ignorable characters sorts later, so "ab" comes
            // after "a". Later levels always see equal counts.
            if (i == wa.size() || j == wb.size()) {
                if (i != wa.size()) return 1;
                if (j != wb.size()) return -1;
                break;
            }
            // For "a" against "A", levels 1 and 2 match and level 3 gives 0 against 1, so "a"
            // sorts first.
            uint32_t x = level == 1 ? wa[i].primary : level == 2 ? wa[i].secondary : wa[i].tertiary;
            uint32_t y = level == 1 ? wb[j].primary : level == 2 ? wb[j].secondary : wb[j].tertiary;
            if (x != y) return x < y ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // Then the ignorable characters (hyphen, apostrophe): fewer sorts first.
    size_t ia = 0, ib = 0;
    for (const auto& w : wa) ia += w.primary == 0;
    for (const auto& w : wb) ib += w.primary == 0;
    // For example, "coop" sorts before "co-op": they are equal at every level, with 0 ignorable
    // characters against 1.
    if (ia != ib) return ia < ib ? -1 : 1;
    // Last: the whole texts (case folded when ignoring case), so that only equal texts give 0.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // With ignoreCase, "a" and "A" reach this point and fold to the same value, so they compare as
    // 0.
    for (size_t k = 0; k < n; ++k) {
        char32_t x = ignoreCase ? FoldLower(a[k]) : a[k];
        char32_t y = ignoreCase ? FoldLower(b[k]) : b[k];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

extern "C" {

UINT GetACP(void) { return g_ansiCodePage.load(std::memory_order_relaxed); }
UINT GetOEMCP(void) { return g_oemCodePage.load(std::memory_order_relaxed); }

// Returns the page that was in use before. A page Supported refuses gives 0 with
// ERROR_INVALID_PARAMETER, so 0 never becomes the current page.
UINT PlatformSetAnsiCodePage(UINT codePage) {
    if (!Supported(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return g_ansiCodePage.exchange(codePage);
}

UINT PlatformSetOemCodePage(UINT codePage) {
    if (!Supported(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return g_oemCodePage.exchange(codePage);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    UINT cp = ResolvePage(CodePage);
    // Checked before the page: null or empty input, a length below -1, a negative output size, a
    // missing buffer when one is required, and input and output at the same address.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (lpWideCharStr && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!Supported(cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 accepts only MB_ERR_INVALID_CHARS. 8-bit pages also accept MB_PRECOMPOSED,
    // MB_COMPOSITE and MB_USEGLYPHCHARS, but not the first two together, and none of them changes
    // the decode.
    const DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                        : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A length of -1 includes the terminating NUL, so the count includes it too: UTF-8 41 D0 B1 00
    // gives n = 4 and 3 code points.
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::vector<char32_t> cps;
    Decode(cp, reinterpret_cast<const unsigned char*>(lpMultiByteStr), n, cps);
    for (char32_t& c : cps) {
        if (c == kNoChar) {
            // With MB_ERR_INVALID_CHARS, invalid input fails the whole call; without it, each
            // maximal invalid subpart becomes one U+FFFD.
            if (dwFlags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = kReplacement;
        }
    }
    if (cps.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int count = static_cast<int>(cps.size());
    // With no output buffer, the call only reports the needed count.
    if (cchWideChar == 0) return count;
    if (count > cchWideChar) {
        // A short buffer is filled with as much as fits, yet the call returns 0 with
        // ERROR_INSUFFICIENT_BUFFER.
        for (int k = 0; k < cchWideChar; ++k) lpWideCharStr[k] = static_cast<wchar_t>(cps[static_cast<size_t>(k)]);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int k = 0; k < count; ++k) lpWideCharStr[k] = static_cast<wchar_t>(cps[static_cast<size_t>(k)]);
    return count;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    UINT cp = ResolvePage(CodePage);
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (lpMultiByteStr && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!Supported(cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 takes only WC_ERR_INVALID_CHARS and no default-character arguments. 8-bit pages accept
    // the listed flags, none of which changes the encoding.
    if (cp == CP_UTF8) {
        if (dwFlags & ~WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (dwFlags & ~(WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS | WC_NO_BEST_FIT_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::vector<char32_t> cps;
    ReadWide(lpWideCharStr, n, cps);
    std::string out;
    bool usedDefault = false, invalid = false;
    // The default is the first byte of lpDefaultChar, or '?' when it is null.
    Encode(cp, cps, lpDefaultChar ? lpDefaultChar[0] : '?', usedDefault, invalid, out);
    // Only lone surrogates or values above U+10FFFF going into UTF-8 count as invalid; without the
    // flag they have already become U+FFFD.
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // lpUsedDefaultChar is set before the size checks, so it is reported even for a size query or
    // a short buffer.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int count = static_cast<int>(out.size());
    if (cbMultiByte == 0) return count;
    if (count > cbMultiByte) {
        // As in MultiByteToWideChar, a short buffer gets a partial copy and the call returns 0.
        std::memcpy(lpMultiByteStr, out.data(), static_cast<size_t>(cbMultiByte));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return count;
}

BOOL CharToOemBuffA(LPCSTR lpszSrc, LPSTR lpszDst, DWORD cchDstLength) {
    if (!lpszSrc || !lpszDst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<char32_t> cps;
    // Reads exactly cchDstLength source bytes, NULs included, so the source must be at least that
    // long.
    Decode(GetACP(), reinterpret_cast<const unsigned char*>(lpszSrc), cchDstLength, cps);
    std::string out;
    bool usedDefault, invalid;
    Encode(GetOEMCP(), cps, '?', usedDefault, invalid, out);
    // Never longer than the source (one byte per character); the rest is zero-filled.
    std::memcpy(lpszDst, out.data(), out.size());
    // For example, with UTF-8 as the ANSI page, D0 96 78 with length 3 is two characters, so two
    // OEM bytes and one zero byte are written.
    if (out.size() < cchDstLength) std::memset(lpszDst + out.size(), 0, cchDstLength - out.size());
    return TRUE;
}

BOOL OemToCharBuffA(LPCSTR lpszSrc, LPSTR lpszDst, DWORD cchDstLength) {
    if (!lpszSrc || !lpszDst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<char32_t> cps;
    Decode(GetOEMCP(), reinterpret_cast<const unsigned char*>(lpszSrc), cchDstLength, cps);
    UINT acp = GetACP();
    std::string out;
    for (char32_t c : cps) {
        std::string one;
        bool usedDefault, invalid;
        // Each character is encoded alone so the length check can stop before one that would not
        // fit whole. kNoChar becomes '?' rather than U+FFFD.
        Encode(acp, std::vector<char32_t>{c == kNoChar ? static_cast<char32_t>('?') : c}, '?', usedDefault,
               invalid, one);
        if (out.size() + one.size() > cchDstLength) break;  // never split a character
        out += one;
    }
    // For example, with UTF-8 as the ANSI page and a length of 3, OEM "ЖЖ" gives D0 96, and the
    // second Ж would bring the total to 4. So 2 bytes are written and 1 is zeroed.
    std::memcpy(lpszDst, out.data(), out.size());
    if (out.size() < cchDstLength) std::memset(lpszDst + out.size(), 0, cchDstLength - out.size());
    return TRUE;
}

BOOL CharToOemA(LPCSTR pSrc, LPSTR pDst) {
    if (!pSrc || !pDst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t n = std::strlen(pSrc);
    // The length covers the NUL, so the terminator is converted and written too; the conversion
    // reads from this copy.
    std::string copy(pSrc, n + 1);
    return CharToOemBuffA(copy.c_str(), pDst, static_cast<DWORD>(n + 1));
}

BOOL OemToCharA(LPCSTR pSrc, LPSTR pDst) {
    if (!pSrc || !pDst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<char32_t> cps;
    // The terminator is left out of the decode and added back by the size() + 1 byte copy below.
    Decode(GetOEMCP(), reinterpret_cast<const unsigned char*>(pSrc), std::strlen(pSrc), cps);
    for (char32_t& c : cps)
        if (c == kNoChar) c = '?';
    std::string out;
    bool usedDefault, invalid;
    Encode(GetACP(), cps, '?', usedDefault, invalid, out);
    // When the ANSI page is UTF-8, a non-ASCII OEM byte becomes two or three bytes, so the result
    // can be longer than the source.
    std::memmove(pDst, out.c_str(), out.size() + 1);
    return TRUE;
}

// None of the supported pages is a double-byte page, so no byte is ever a lead byte.
BOOL IsDBCSLeadByte(BYTE) { return FALSE; }
BOOL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }

int PlatformCollateAnsi(LPCSTR a, LPCSTR b, BOOL ignoreCase) {
    // A null string sorts before any other, and two nulls are equal.
    if (!a || !b) return a == b ? 0 : (!a ? -1 : 1);
    UINT cp = GetACP();
    std::vector<char32_t> ca, cb;
    Decode(cp, reinterpret_cast<const unsigned char*>(a), std::strlen(a), ca);
    Decode(cp, reinterpret_cast<const unsigned char*>(b), std::strlen(b), cb);
    return CompareLevels(ca, cb, ignoreCase != FALSE);
}

}  // extern "C"

namespace platform_win32 {

std::string AnsiToUtf8(const std::string& text) {
    UINT cp = GetACP();
    // With UTF-8 as the ANSI page, the bytes are returned unchanged, invalid sequences included.
    if (cp == CP_UTF8) return text;
    std::vector<char32_t> cps;
    Decode(cp, reinterpret_cast<const unsigned char*>(text.data()), text.size(), cps);
    std::string out;
    bool usedDefault, invalid;
    // Bytes the ANSI page lacks become U+FFFD.
    Encode(CP_UTF8, cps, '?', usedDefault, invalid, out);
    return out;
}

std::string Utf8ToAnsi(const std::string& text) {
    UINT cp = GetACP();
    if (cp == CP_UTF8) return text;
    std::vector<char32_t> cps;
    Decode(CP_UTF8, reinterpret_cast<const unsigned char*>(text.data()), text.size(), cps);
    std::string out;
    bool usedDefault, invalid;
    // Characters the ANSI page cannot hold, and invalid UTF-8, become '?'.
    Encode(cp, cps, '?', usedDefault, invalid, out);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::vector<char32_t> cps;
    Decode(CP_UTF8, reinterpret_cast<const unsigned char*>(text.data()), text.size(), cps);
    std::wstring out;
    out.reserve(cps.size());
    // Invalid UTF-8 becomes U+FFFD.
    for (char32_t c : cps) out += static_cast<wchar_t>(c == kNoChar ? kReplacement : c);
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::vector<char32_t> cps;
    ReadWide(text.data(), text.size(), cps);
    std::string out;
    bool usedDefault, invalid;
    // Lone surrogates become U+FFFD.
    Encode(CP_UTF8, cps, '?', usedDefault, invalid, out);
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF are written as U+FFFD.
    EncodeUtf8((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? kReplacement : c, out);
}

size_t AnsiCharLength(const char* s, size_t i, size_t n) {
    // Gives the byte length of the character at s[i], where i < n. It is always 1 on 8-bit pages;
    // for UTF-8 it is the decoded length, at least 1 even for invalid bytes, so a loop stepping by
    // it always advances.
    if (GetACP() != CP_UTF8) return 1;
    char32_t c;
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(s), n, i, c);
}

}  // namespace platform_win32
