// Test helpers for DER: hexadecimal text to bytes and back, and the raised status exception.
#pragma once

#include <gtest/gtest.h>

#include <asnt/identobj.h>
#include <zurkit/errors.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// "30 03 02 01 00" (blanks anywhere) to bytes.
inline std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline IdentObj Der(const std::string& hex) {
    const std::vector<unsigned char> b = Bytes(hex);
    return IdentObj(b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size()));
}

inline std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
inline std::string Hex(const IdentObj& o) { return Hex(o.pbData, o.cbData); }
inline std::string Hex(const std::vector<unsigned char>& v) { return Hex(v.data(), v.size()); }

// The status and context text of the XZURStatus that f raises; status -1 when it raises none.
struct Raised {
    int status = -1;
    std::string text;
};
inline Raised CatchStatus(const std::function<void()>& f) {
    Raised r;
    try {
        f();
    } catch (const XZURStatus& e) {
        r.status = e.GetStatus();
        r.text = static_cast<const char*>(e.GetContextText());
    }
    return r;
}

}  // namespace testsupport
