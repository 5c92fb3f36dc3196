// Conversion of a CZURString between the ANSI and the OEM code page.
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <win32/codepage.h>

#include <climits>

namespace {

// One OEM byte becomes at most three bytes of UTF-8.
const unsigned kMaxUtf8PerOemByte = 3;

}  // namespace

void CZURString::AnsiToOem() {
    const int len = GetLength();
    if (len == 0)
        return;
    // A character of the ANSI page never needs more than one OEM byte.
    unsigned flags = 0;
    CZURPtr<char> scratch(static_cast<unsigned>(len) + 1, &flags);
    if (flags)
        throw XZURStatus(ZUR_E_MEMORY, "CZURPtr <char>()", true);
    CharToOemBuffA(m_body->m_text, scratch, static_cast<DWORD>(len));
    *this = scratch.Get();
}

void CZURString::OemToAnsi() {
    const int len = GetLength();
    if (len == 0)
        return;
    // With a UTF-8 ANSI page the text grows, so the conversion cannot share one length between
    // source and destination: the zero-terminated form converts the whole text (it ends at the
    // first zero byte, as the result would) into an array with room for the longest result.
    const unsigned perByte = GetACP() == CP_UTF8 ? kMaxUtf8PerOemByte : 1;
    unsigned flags = 0;
    if (static_cast<unsigned>(len) > (UINT_MAX - 1) / perByte)
        throw XZURStatus(ZUR_E_MEMORY, "CZURPtr <char>()", true);
    CZURPtr<char> scratch(static_cast<unsigned>(len) * perByte + 1, &flags);
    if (flags)
        throw XZURStatus(ZUR_E_MEMORY, "CZURPtr <char>()", true);
    OemToCharA(m_body->m_text, scratch);
    *this = scratch.Get();
}
