// Test helpers for DER beyond the shared kit: IdentObj values from hex text, and the raised
// status exception.
#pragma once

#include <gtest/gtest.h>

#include <asnt/identobj.h>
#include <zurkit/errors.h>

#include <ostrel/testkit.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using ostreltest::HexOf;

// "30 03 02 01 00" (blanks anywhere) to bytes.
inline std::vector<unsigned char> Bytes(const std::string& hex) { return ostreltest::Hex(hex); }

inline IdentObj Der(const std::string& hex) {
    const std::vector<unsigned char> b = Bytes(hex);
    return IdentObj(b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size()));
}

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
