// Dotted text of IPv4 addresses in both directions.
#include <zurkit/system.h>

#include <cstdio>

namespace {

const char* const kPlain = "%u.%u.%u.%u";
const char* const kPadded = "%03u.%03u.%03u.%03u";
const size_t kTextSize = 16;  // "255.255.255.255" and its terminator

}  // namespace

// The high byte of address is printed first, in the same order that MakeIPAddress and TextToIP
// use.
CZURIPString::CZURIPString(DWORD address, bool padded)
{
    Format(padded ? kPadded : kPlain, unsigned(address >> 24), unsigned((address >> 16) & 0xFF),
           unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
}

CZURIPString& CZURIPString::operator=(const char* text)
{
    CZURString::operator=(text);
    return *this;
}

char* ZUR::IPToText(char* dst, DWORD address, bool padded)
{
    if (!dst)
        return dst;
    // Output is cut at kTextSize bytes, so dst must hold at least 16 characters.
    snprintf(dst, kTextSize, padded ? kPadded : kPlain, unsigned(address >> 24),
             unsigned((address >> 16) & 0xFF), unsigned((address >> 8) & 0xFF),
             unsigned(address & 0xFF));
    return dst;
}

const char* ZUR::IPToText(DWORD address, bool padded)
{
    // One array per thread: worker threads call this too.
    static thread_local char text[kTextSize];
    // The returned text stays valid only until the next call on the same thread.
    return IPToText(text, address, padded);
}

int ZUR::TextToIP(const char* text, DWORD* address)
{
    if (!text)
        return -1;
    DWORD result = 0;
    const char* p = text;
    // Each part needs at least one digit. Reading stops once a value reaches 256, so "1234" stops
    // at 1234 and is refused. Leading zeros, as in "010", are accepted. On any failure -1 is
    // returned and *address is left untouched.
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9')
            return -1;
        unsigned value = 0;
        while (value < 256 && *p >= '0' && *p <= '9')
            value = value * 10 + unsigned(*p++ - '0');
        if (value > 255)
            return -1;
        result = (result << 8) | value;
        if (part < 3) {
            if (*p != '.')
                return -1;
            ++p;
        }
    }
    if (*p != '\0')
        return -1;
    if (address)
        *address = result;
    return 0;
}

DWORD ZUR::MakeIPAddress(BYTE a, BYTE b, BYTE c, BYTE d)
{
    return (DWORD(a) << 24) | (DWORD(b) << 16) | (DWORD(c) << 8) | DWORD(d);
}
