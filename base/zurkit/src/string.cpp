// CZURReference, CZURString storage, comparison, searching and editing, CZURPtr<char>.
#include <zurkit/string.h>

#include "string_internal.h"

#include <win32/codepage.h>
#include <win32/crt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Text() returns this array for a string with no body, so callers always get a readable
// zero-terminated pointer and never null.
const char kEmptyText[1] = {0};
// CZURPtr<char> points here when it holds zero items: the pointer is never null, and the
// destructor frees only when m_count is not zero, so this array is never passed to free.
char g_zeroItems[] = "(CZURPtr:ZeroItems)";

// The Windows-1251 letters, capitals and small letters at the same positions.
const unsigned char kCapitals1251[33] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA8, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
const unsigned char kSmall1251[33] = {
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xB8, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// Maps a byte found in `from` to the byte at the same position of `to`; -1 when absent.
int MapLetter(unsigned char c, const unsigned char* from, const unsigned char* to) {
    // Both tables have 33 entries and pair letters by position, so the offset of the hit in `from`
    // picks the matching byte in `to`.
    const unsigned char* hit = static_cast<const unsigned char*>(std::memchr(from, c, 33));
    return hit ? to[hit - from] : -1;
}

// First occurrence of needle (nlen bytes) in hay (hlen bytes), byte-exact.
int FindBytes(const char* hay, size_t hlen, const char* needle, size_t nlen) {
    // An empty needle matches at offset 0 of any haystack, including an empty one.
    if (nlen == 0)
        return 0;
    if (nlen > hlen)
        return -1;
    // end is one past the last offset where a full needle still fits. For hay "abcab" and needle
    // "ab", end is hay+4, so starts 0 to 3 are tried.
    const char* end = hay + (hlen - nlen) + 1;
    for (const char* p = hay; p < end; ++p) {
        // memchr jumps to the next byte equal to the needle's first byte. Only those candidates
        // reach the full memcmp below; if the memcmp fails, the loop's ++p resumes the scan one
        // byte later.
        p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(end - p)));
        if (!p)
            return -1;
        if (std::memcmp(p, needle, nlen) == 0)
            return static_cast<int>(p - hay);
    }
    return -1;
}

bool InSet(const char* set, size_t setLen, char c) {
    return std::memchr(set, c, setLen) != nullptr;
}

// This folds the arbitrary magnitudes returned by strcmp, _stricmp or the collation call to
// exactly -1, 0 or 1, so callers can compare results with ==.
int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

namespace ZUR {
namespace detail {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int AsciiNCompareNoCase(const char* a, const char* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(AsciiLower(*a));
        unsigned char cb = static_cast<unsigned char>(AsciiLower(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// The answer comes from the platform's ANSI code page on each call, so ChangeCase always uses the
// current setting.
bool AnsiIs1251() {
    return GetACP() == 1251;
}

}  // namespace detail
}  // namespace ZUR

using ZUR::detail::AsciiLower;
using ZUR::detail::AsciiUpper;

// ---------------------------------------------------------------------------------------------
// CZURReference

CZURReference::CZURReference() : m_count(1) {}

CZURReference::~CZURReference() = default;

// Relaxed ordering is enough to add a reference, because the caller already holds one and nothing
// is read through the new count.
LONG CZURReference::AddRef() {
    return m_count.fetch_add(1, std::memory_order_relaxed) + 1;
}

LONG CZURReference::Release() {
    // acq_rel makes every write done through other references visible before the last Release
    // deletes the object. The count starts at 1 in the constructor, so a new body belongs to its
    // creator without an AddRef.
    LONG left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

bool CZURReference::IsSingleRef() const {
    return m_count.load(std::memory_order_acquire) == 1;
}

// ---------------------------------------------------------------------------------------------
// CZURString::CZURStringImp

CZURString::CZURStringImp::CZURStringImp(const char* text)
    : CZURStringImp(text, static_cast<int>(std::strlen(text))) {}

CZURString::CZURStringImp::CZURStringImp(const char* text, int length)
    : m_text(nullptr), m_length(length < 0 ? 0 : length) {
    // One extra byte holds the terminator. A negative length has already been clamped to 0, which
    // gives an empty but valid array.
    m_text = new char[static_cast<size_t>(m_length) + 1];
    std::memcpy(m_text, text, static_cast<size_t>(m_length));
    m_text[m_length] = 0;
}

// m_length is set to the full capacity even though only a terminator is written here. The caller
// (Concat, Insert, InsertAtColumn) must fill exactly capacity bytes and the final zero.
CZURString::CZURStringImp::CZURStringImp(int capacity)
    : m_text(nullptr), m_length(capacity < 0 ? 0 : capacity) {
    m_text = new char[static_cast<size_t>(m_length) + 1];
    m_text[0] = 0;
}

CZURString::CZURStringImp::~CZURStringImp() {
    delete[] m_text;
}

// ---------------------------------------------------------------------------------------------
// CZURString: construction, assignment, access

CZURString::CZURString() : m_body(nullptr) {}

// An empty or null text leaves the string without a body, the same state as the default
// constructor.
CZURString::CZURString(const char* text) : m_body(nullptr) {
    if (text && *text)
        m_body = new CZURStringImp(text);
}

CZURString::CZURString(const char* text, int length) : m_body(nullptr) {
    if (text && *text && length > 0)
        m_body = new CZURStringImp(text, length);
}

// The body holds exactly one byte, even when c is zero.
CZURString::CZURString(char c) : m_body(new CZURStringImp(&c, 1)) {}

CZURString::CZURString(const CZURString& other) : m_body(other.m_body) {
    if (m_body)
        m_body->AddRef();
}

CZURString::CZURString(CZURString&& other) noexcept : m_body(other.m_body) {
    other.m_body = nullptr;
}

CZURString::CZURString(UINT id, const char* module) : m_body(nullptr) {
    LoadString(id, module);
}

CZURString::CZURString(CZURStringImp* body) : m_body(body) {}

CZURString::~CZURString() {
    if (m_body)
        m_body->Release();
}

// The new body is installed before the old one is released. Any body built from the old text is
// therefore complete before that text can be freed, so s += s and SetBytes from the string's own
// bytes both work.
void CZURString::Attach(CZURStringImp* body) {
    CZURStringImp* old = m_body;
    m_body = body;
    if (old)
        old->Release();
}

void CZURString::SetBytes(const char* p, int n) {
    // The new body is built before the old one goes: p may point into it.
    Attach(n > 0 ? new CZURStringImp(p, n) : nullptr);
}

const char* CZURString::Text() const {
    return m_body ? m_body->m_text : kEmptyText;
}

// AddRef comes before Attach releases the old body. On self-assignment the shared body's count
// goes up and then back down, so it is never freed.
CZURString& CZURString::operator=(const CZURString& other) {
    if (other.m_body)
        other.m_body->AddRef();
    Attach(other.m_body);
    return *this;
}

CZURString& CZURString::operator=(CZURString&& other) noexcept {
    if (this != &other) {
        CZURStringImp* body = other.m_body;
        other.m_body = nullptr;
        Attach(body);
    }
    return *this;
}

// Assigning the string's own text pointer is a no-op. Any other pointer, even one into the middle
// of the body, is copied into a new body before Attach releases the old one.
CZURString& CZURString::operator=(const char* text) {
    if (m_body && text == m_body->m_text)
        return *this;
    Attach(text && *text ? new CZURStringImp(text) : nullptr);
    return *this;
}

void CZURString::Assign(const void* bytes, size_t n) {
    if (!bytes || n == 0) {
        Empty();
        return;
    }
    const char* p = static_cast<const char*>(bytes);
    // The text stops at the first zero byte within n. For example, bytes "ab\0cd" with n = 5 give
    // "ab".
    const void* zero = std::memchr(p, 0, n);
    size_t len = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : n;
    SetBytes(p, static_cast<int>(len));
}

CZURString::operator const char*() const {
    return Text();
}

int CZURString::GetLength() const {
    return m_body ? m_body->m_length : 0;
}

void CZURString::GetData(int* length, const char** text) const {
    if (length)
        *length = GetLength();
    if (text)
        *text = Text();
}

// Any index outside [0, length), or any index on a bodyless string, yields 0 instead of reading
// out of range.
char CZURString::GetAt(int i) const {
    if (!m_body || i < 0 || i >= m_body->m_length)
        return 0;
    return m_body->m_text[i];
}

char CZURString::operator[](int i) const {
    return GetAt(i);
}

bool CZURString::HasBuffer() const {
    return m_body != nullptr;
}

bool CZURString::IsEmpty() const {
    return GetLength() == 0;
}

bool CZURString::IsValidText() const {
    // A body always owns a zero-terminated array.
    return !m_body || m_body->m_text != nullptr;
}

void CZURString::Empty() {
    Attach(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool CZURString::operator==(const CZURString& other) const {
    // Whether each side has a body decides the result before any text is compared: a bodyless
    // string equals only another bodyless string.
    if (!m_body || !other.m_body)
        return !m_body && !other.m_body;
    return std::strcmp(m_body->m_text, other.m_body->m_text) == 0;
}

bool CZURString::operator!=(const CZURString& other) const {
    return !(*this == other);
}

bool CZURString::operator==(const char* text) const {
    if (!m_body || !text)
        return !m_body && !text;
    return std::strcmp(m_body->m_text, text) == 0;
}

bool CZURString::operator!=(const char* text) const {
    return !(*this == text);
}

// When either side has no body, both < and > return false.
bool CZURString::operator<(const CZURString& other) const {
    if (!m_body || !other.m_body)
        return false;
    return std::strcmp(m_body->m_text, other.m_body->m_text) < 0;
}

bool CZURString::operator>(const CZURString& other) const {
    if (!m_body || !other.m_body)
        return false;
    return std::strcmp(m_body->m_text, other.m_body->m_text) > 0;
}

// A bodyless string compares as greater than a null s (1) and less than any non-null s (-1). Two
// absent values compare equal.
int CZURString::Compare(const char* s, bool ignoreCase) const {
    if (!m_body || !s)
        return m_body ? 1 : (s ? -1 : 0);
    if (ignoreCase)
        return Sign(_stricmp(m_body->m_text, s));
    return Sign(std::strcmp(m_body->m_text, s));
}

int CZURString::CompareNoCase(const char* s) const {
    return Compare(s, true);
}

int CZURString::Collate(const char* s, bool ignoreCase) const {
    if (!m_body || !m_body->m_text || !s)
        return (m_body && m_body->m_text) ? 1 : (s ? -1 : 0);
    // The platform collates by the Russian rules without touching the C library's
    // process-wide locale, so concurrent calls cannot disturb each other.
    return Sign(PlatformCollateAnsi(m_body->m_text, s, ignoreCase ? TRUE : FALSE));
}

int CZURString::CollateNoCase(const char* s) const {
    return Collate(s, true);
}

// ---------------------------------------------------------------------------------------------
// Searching

int CZURString::Find(char c) const {
    if (!m_body)
        return -1;
    const void* hit = std::memchr(m_body->m_text, c, static_cast<size_t>(m_body->m_length));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - m_body->m_text) : -1;
}

// GetLength() is 0 for a bodyless string, so the loop never runs and m_body is never dereferenced.
int CZURString::ReverseFind(char c) const {
    for (int i = GetLength() - 1; i >= 0; --i) {
        if (m_body->m_text[i] == c)
            return i;
    }
    return -1;
}

int CZURString::Find(const char* sub, bool ignoreCase) const {
    if (!sub)
        return -1;
    size_t subLen = std::strlen(sub);
    size_t len = static_cast<size_t>(GetLength());
    if (!ignoreCase)
        return FindBytes(Text(), len, sub, subLen);
    // Only ASCII letters fold, so a multi-byte sequence is never taken apart.
    std::string hay(Text(), len), needle(sub, subLen);
    // Only ASCII letters are lowered, and each byte maps to one byte. Offsets in the lowered copy
    // therefore match offsets in the original text, and FindBytes's result can be returned
    // unchanged.
    std::transform(hay.begin(), hay.end(), hay.begin(), AsciiLower);
    std::transform(needle.begin(), needle.end(), needle.begin(), AsciiLower);
    return FindBytes(hay.data(), hay.size(), needle.data(), needle.size());
}

int CZURString::FindNoCase(const char* sub) const {
    return Find(sub, true);
}

// The result is the prefix before the first byte found in set. A null or empty set matches
// nothing, so the whole string is returned.
CZURString CZURString::SpanExcluding(const char* set) const {
    if (!m_body)
        return CZURString();
    size_t setLen = set ? std::strlen(set) : 0;
    int n = 0;
    while (n < m_body->m_length && !InSet(set ? set : "", setLen, m_body->m_text[n]))
        ++n;
    return Left(n);
}

// The loop runs zero times for an empty string, so an empty string counts as all digits.
// IsHexDigits behaves the same way.
bool CZURString::IsDigits() const {
    for (int i = 0; i < GetLength(); ++i) {
        char c = m_body->m_text[i];
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool CZURString::IsHexDigits() const {
    for (int i = 0; i < GetLength(); ++i) {
        char c = AsciiLower(m_body->m_text[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Editing that builds a new body

namespace {

// A new body holding a (alen bytes) followed by b (blen bytes).
CZURString::CZURStringImp* Concat(const char* a, int alen, const char* b, int blen) {
    // A single allocation receives both parts. For example, "ab" plus "cd" gives a body of
    // capacity 4 holding "abcd" and a terminator at index 4.
    CZURString::CZURStringImp* body = new CZURString::CZURStringImp(alen + blen);
    std::memcpy(body->m_text, a, static_cast<size_t>(alen));
    std::memcpy(body->m_text + alen, b, static_cast<size_t>(blen));
    body->m_text[alen + blen] = 0;
    return body;
}

}  // namespace

// If this string has no body, it simply shares other's body through assignment instead of copying
// the text.
CZURString& CZURString::operator+=(const CZURString& other) {
    if (!other.m_body)
        return *this;
    if (!m_body)
        return *this = other;
    Attach(Concat(m_body->m_text, m_body->m_length, other.m_body->m_text, other.m_body->m_length));
    return *this;
}

CZURString& CZURString::operator+=(const char* text) {
    if (!text || !*text)
        return *this;
    Attach(Concat(Text(), GetLength(), text, static_cast<int>(std::strlen(text))));
    return *this;
}

CZURString& CZURString::operator+=(char c) {
    Attach(Concat(Text(), GetLength(), &c, 1));
    return *this;
}

CZURString CZURString::operator+(char c) const {
    CZURString result(*this);
    result += c;
    return result;
}

CZURString CZURString::operator+(const CZURString& other) const {
    CZURString result(*this);
    result += other;
    return result;
}

CZURString CZURString::operator+(const char* text) const {
    CZURString result(*this);
    result += text;
    return result;
}

// pos may equal the length, which appends s. A pos outside [0, length] or an empty s leaves the
// string unchanged.
void CZURString::Insert(const CZURString& s, int pos) {
    if (!s.m_body || pos < 0 || pos > GetLength())
        return;
    if (!m_body) {
        *this = s;
        return;
    }
    int len = m_body->m_length, slen = s.m_body->m_length;
    CZURStringImp* body = new CZURStringImp(len + slen);
    std::memcpy(body->m_text, m_body->m_text, static_cast<size_t>(pos));
    std::memcpy(body->m_text + pos, s.m_body->m_text, static_cast<size_t>(slen));
    std::memcpy(body->m_text + pos + slen, m_body->m_text + pos, static_cast<size_t>(len - pos));
    body->m_text[len + slen] = 0;
    Attach(body);
}

void CZURString::InsertAtColumn(const CZURString& s, int col) {
    // Text without '\n', including a bodyless string, is handled as a single line by Insert, so
    // m_body is never dereferenced below when it could be null.
    if (Find('\n') < 0) {
        Insert(s, col);
        return;
    }
    if (!s.m_body || col < 0)
        return;
    const char* text = m_body->m_text;
    const int len = m_body->m_length, slen = s.m_body->m_length;
    int longLines = 0;
    // The first pass counts the lines long enough to take s, which sizes the new body exactly. The
    // condition start <= len also visits the empty line after a trailing '\n'.
    for (int start = 0; start <= len;) {
        int end = start;
        while (end < len && text[end] != '\n')
            ++end;
        if (end - start >= col)
            ++longLines;
        start = end + 1;
    }
    if (longLines == 0)
        return;
    CZURStringImp* body = new CZURStringImp(len + longLines * slen);
    char* out = body->m_text;
    for (int start = 0; start <= len;) {
        int end = start;
        while (end < len && text[end] != '\n')
            ++end;
        // A line whose length equals col gets s at its end. For example, "ab\nc" with col 1 and s
        // "X" becomes "aXb\ncX": both lines qualify.
        if (end - start >= col) {
            std::memcpy(out, text + start, static_cast<size_t>(col));
            out += col;
            std::memcpy(out, s.m_body->m_text, static_cast<size_t>(slen));
            out += slen;
            std::memcpy(out, text + start + col, static_cast<size_t>(end - start - col));
            out += end - start - col;
        } else {
            std::memcpy(out, text + start, static_cast<size_t>(end - start));
            out += end - start;
        }
        if (end < len)
            *out++ = '\n';
        start = end + 1;
    }
    *out = 0;
    Attach(body);
}

void CZURString::Delete(int pos, int count) {
    if (pos < 0)
        pos = 0;
    const int len = GetLength();
    if (count < 1 || pos >= len)
        return;
    // count is clamped to the bytes that remain. For example, length 5, pos 3 and count 10 delete
    // 2 bytes. Deleting everything leaves the string bodyless.
    count = std::min(count, len - pos);
    if (count == len) {
        Empty();
        return;
    }
    Attach(Concat(m_body->m_text, pos, m_body->m_text + pos + count, len - pos - count));
}

void CZURString::Remove(const char* sub, bool ignoreCase) {
    if (!sub || !*sub)
        return;
    // Only the first occurrence is removed. With ignoreCase the match is found without regard to
    // ASCII case, and the number of bytes deleted is the length of sub.
    int at = Find(sub, ignoreCase);
    if (at >= 0)
        Delete(at, static_cast<int>(std::strlen(sub)));
}

void CZURString::RemoveChars(const char* set) {
    if (!m_body || !set || !*set)
        return;
    size_t setLen = std::strlen(set);
    std::string kept;
    kept.reserve(static_cast<size_t>(m_body->m_length));
    for (int i = 0; i < m_body->m_length; ++i) {
        if (!InSet(set, setLen, m_body->m_text[i]))
            kept += m_body->m_text[i];
    }
    if (kept.size() != static_cast<size_t>(m_body->m_length))
        SetBytes(kept.data(), static_cast<int>(kept.size()));
}

void CZURString::Replace(const char* oldText, const char* newText) {
    // An empty pattern would match everywhere without advancing: nothing to replace.
    if (!m_body || !oldText || !*oldText)
        return;
    const size_t oldLen = std::strlen(oldText);
    const size_t newLen = newText ? std::strlen(newText) : 0;
    const char* work = m_body->m_text;
    size_t left = static_cast<size_t>(m_body->m_length);
    std::string result;
    for (;;) {
        // Each search starts after the previous match and is made in the original text, so
        // inserted text is never searched again. For example, "aXbX" with "X" replaced by "yy"
        // becomes "ayybyy".
        int at = FindBytes(work, left, oldText, oldLen);
        if (at < 0) {
            result.append(work, left);
            break;
        }
        result.append(work, static_cast<size_t>(at));
        if (newLen)
            result.append(newText, newLen);
        work += static_cast<size_t>(at) + oldLen;
        left -= static_cast<size_t>(at) + oldLen;
    }
    SetBytes(result.data(), static_cast<int>(result.size()));
}

// When n covers the whole length, the result shares this body through the copy constructor instead
// of copying the text.
CZURString CZURString::Left(int n) const {
    if (n >= GetLength())
        return *this;
    if (n <= 0)
        return CZURString();
    return CZURString(new CZURStringImp(m_body->m_text, n));
}

CZURString CZURString::Right(int n) const {
    const int len = GetLength();
    if (n <= 0 || len == 0)
        return CZURString();
    if (n > len)
        n = len;
    return CZURString(new CZURStringImp(m_body->m_text + (len - n), n));
}

CZURString CZURString::Mid(int pos, int count) const {
    const int len = GetLength();
    if (pos < 0)
        pos = 0;
    if (pos >= len || count <= 0)
        return CZURString();
    count = std::min(count, len - pos);
    return CZURString(new CZURStringImp(m_body->m_text + pos, count));
}

// An empty string is left unchanged. Otherwise "\r\n" is appended unless the last byte is already
// '\n'.
void CZURString::AppendLineEnd() {
    const int len = GetLength();
    if (len > 0 && m_body->m_text[len - 1] != '\n')
        *this += "\r\n";
}

// '/' is the separator of a path here: a backslash is a character of a name.
void CZURString::AddTrailingBackslash() {
    // Flag 0x10 drops at most one trailing '/' before one is appended. "a" and "a/" both become
    // "a/", "a//" stays "a//", and "" becomes "/".
    Trim(0x10);
    *this += "/";
}

void CZURString::Trim(int flags) {
    const int len = GetLength();
    if (len == 0)
        return;
    const char* t = m_body->m_text;
    // The kept bytes are [b, e). Each trailing step looks at the run that ends at the last byte
    // on entry and cuts the end back to the start of that run; the end only ever moves down,
    // so two trailing steps never count the same bytes twice.
    int b = 0, e = len;
    auto cutTrailingRun = [&](const char* set) {
        int r = len;
        // strchr also finds the set's own terminator, so the t[r - 1] != 0 test keeps zero bytes
        // from counting as members of the set.
        while (r > b && std::strchr(set, t[r - 1]) && t[r - 1] != 0)
            --r;
        e = std::min(e, r);
    };
    // last is read from the text as it was on entry. Flags 0x010 and 0x004 therefore remove one
    // '/' or '\n' only if that byte ended the original string, whatever earlier steps removed.
    const char last = t[len - 1];

    if (flags & 0x001) {
        while (b < e && t[b] == ' ')
            ++b;
    }
    if (flags & 0x002)
        cutTrailingRun(" ");
    if (flags & 0x100) {
        while (b < e && (t[b] == '"' || t[b] == ' '))
            ++b;
        while (e > b && (t[e - 1] == '"' || t[e - 1] == ' '))
            --e;
    }
    if ((flags & 0x010) && last == '/') e = std::max(b, std::min(e, len - 1));
    // For example, "x\r\n" with flags 0x004 | 0x040 first cuts e to 2 here. The CR/LF run then
    // cuts e to 1, which leaves "x".
    if ((flags & 0x004) && last == '\n')
        e = std::max(b, std::min(e, len - 1));
    if (flags & 0x040)
        cutTrailingRun("\r\n");
    if ((flags & 0x020) && e - b > 7 && ZUR::detail::AsciiNCompareNoCase(t + b, "http://", 7) == 0) {
        b += 7;
        if (t[e - 1] == '/')
            --e;
    }
    std::string squeezed;
    bool squeeze = false;
    if (flags & 0x080) {
        // Flag 0x080 first trims trailing and leading spaces, then drops every space in between.
        // For example, "  a b  " becomes "ab".
        cutTrailingRun(" ");
        if (e > b) {
            while (b < e && t[b] == ' ')
                ++b;
        }
        squeeze = true;
        for (int i = b; i < e; ++i) {
            if (t[i] != ' ')
                squeezed += t[i];
        }
    }
    if (e < b)
        e = b;
    if (squeeze) {
        // An empty result goes through SetBytes with length 0, which leaves the string bodyless.
        if (static_cast<int>(squeezed.size()) != len)
            SetBytes(squeezed.data(), static_cast<int>(squeezed.size()));
        return;
    }
    if (e - b != len)
        SetBytes(t + b, e - b);
}

// ---------------------------------------------------------------------------------------------
// Editing in place

void CZURString::Replace(char from, char to) {
    for (int i = 0; i < GetLength(); ++i) {
        if (m_body->m_text[i] == from)
            m_body->m_text[i] = to;
    }
}

namespace {

void ChangeCase(char* text, int len, bool upper) {
    // Windows-1251 letters fold by table; with any other ANSI page (UTF-8 here) only ASCII
    // folds and bytes of multi-byte sequences stay as they are.
    const bool cp1251 = ZUR::detail::AnsiIs1251();
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Outside code page 1251, mapped stays -1 and every byte falls through to the ASCII-only
        // folding.
        int mapped = cp1251 ? (upper ? MapLetter(c, kSmall1251, kCapitals1251)
                                     : MapLetter(c, kCapitals1251, kSmall1251))
                            : -1;
        if (mapped >= 0)
            text[i] = static_cast<char>(mapped);
        else
            text[i] = upper ? AsciiUpper(text[i]) : AsciiLower(text[i]);
    }
}

}  // namespace

void CZURString::MakeUpper() {
    if (m_body)
        ChangeCase(m_body->m_text, m_body->m_length, true);
}

void CZURString::MakeLower() {
    if (m_body)
        ChangeCase(m_body->m_text, m_body->m_length, false);
}

// Unlike MakeUpper, ToUpper and ToLower fold only ASCII letters, whatever the ANSI code page.
void CZURString::ToUpper() {
    for (int i = 0; i < GetLength(); ++i)
        m_body->m_text[i] = AsciiUpper(m_body->m_text[i]);
}

void CZURString::ToLower() {
    for (int i = 0; i < GetLength(); ++i)
        m_body->m_text[i] = AsciiLower(m_body->m_text[i]);
}

void CZURString::TrimRight(char c) {
    TrimRight(std::string(1, c).c_str());
}

void CZURString::TrimRight(const char* set) {
    if (!m_body || !set || !*set)
        return;
    size_t setLen = std::strlen(set);
    int n = m_body->m_length;
    while (n > 0 && InSet(set, setLen, m_body->m_text[n - 1]))
        --n;
    // The body is shortened in place by moving the terminator and lowering m_length. A fully
    // trimmed string keeps a body of length 0.
    m_body->m_text[n] = 0;
    m_body->m_length = n;
}

void CZURString::TrimLeft(char c) {
    TrimLeft(std::string(1, c).c_str());
}

void CZURString::TrimLeft(const char* set) {
    if (!m_body || !set || !*set)
        return;
    size_t setLen = std::strlen(set);
    int k = 0;
    while (k < m_body->m_length && InSet(set, setLen, m_body->m_text[k]))
        ++k;
    if (k == 0)
        return;
    // The kept bytes are moved to the front within the same array, and the terminator is then
    // written at the new length.
    std::memmove(m_body->m_text, m_body->m_text + k, static_cast<size_t>(m_body->m_length - k));
    m_body->m_length -= k;
    m_body->m_text[m_body->m_length] = 0;
}

// ---------------------------------------------------------------------------------------------
// CZURPtr<char>

CZURPtr<char>::CZURPtr(unsigned count, unsigned* errorFlags) : m_ptr(g_zeroItems), m_count(0) {
    if (count == 0)
        return;
    // calloc zero-fills the block. If allocation fails, the string literal is thrown unless the
    // caller passed errorFlags; in that case bit 1 is set and the object stays empty on the
    // zero-item array.
    char* p = static_cast<char*>(std::calloc(count, 1));
    if (!p) {
        if (!errorFlags)
            throw "MemoryError";
        *errorFlags |= 1;
        return;
    }
    m_ptr = p;
    m_count = count;
}

CZURPtr<char>::~CZURPtr() {
    if (m_count != 0)
        std::free(m_ptr);
}

// ---------------------------------------------------------------------------------------------
// The trailing separator of a path on caller-owned arrays

namespace ZUR {

// The caller's array must have room for two more bytes, the '/' and a new terminator. An empty
// path becomes "/".
char* AddBackslash(char* path) {
    if (!path)
        return path;
    size_t len = std::strlen(path);
    if (len == 0 || path[len - 1] != '/') {
        path[len] = '/';
        path[len + 1] = 0;
    }
    return path;
}

char* RemoveBackslash(char* path) {
    if (!path)
        return path;
    size_t len = std::strlen(path);
    // Only one trailing '/' is removed, so "a//" becomes "a/".
    if (len > 0 && path[len - 1] == '/') path[len - 1] = 0;
    return path;
}

}  // namespace ZUR
