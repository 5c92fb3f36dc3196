// Helpers of the toolkit's tests beyond the shared kit: IdentObj values, FILETIME values and
// the openssl command found through PATH as the independent peer.
#pragma once

#include <asnt/identobj.h>
#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace asnt_test {

using ostreltest::Bytes;
using ostreltest::BytesOf;
using ostreltest::Capture;
using ostreltest::Hex;
using ostreltest::HexOf;
using ostreltest::ReadAll;
using ostreltest::TextOf;
using ostreltest::WriteAll;

// A temporary folder, removed with everything in it.
class TempDir : public ostreltest::TempDir {
public:
    TempDir() : ostreltest::TempDir("asnt-test") {}
};

inline IdentObj Obj(const Bytes& b) {
    return IdentObj(b.data(), static_cast<DWORD>(b.size()));
}

inline IdentObj HexObj(const std::string& text) { return Obj(Hex(text)); }

inline uint64_t FileTime64(const IdentObj& o) {
    uint64_t v = 0;
    for (DWORD i = o.cbData; i-- > 0;)
        v = v << 8 | o.pbData[i];
    return v;
}

// 100 ns units since 1601 of a UTC date and time.
inline uint64_t Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    // Days from 1601-01-01, proleptic Gregorian.
    auto daysFromCivil = [](long long yy, unsigned m, unsigned dd) {
        yy -= m <= 2;
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468;
    };
    const long long days = daysFromCivil(y, mo, d) - daysFromCivil(1601, 1, 1);
    return (static_cast<uint64_t>(days) * 86400 + h * 3600 + mi * 60 + s) * 10000000ull +
           static_cast<uint64_t>(ms) * 10000ull;
}

inline IdentObj FileTimeObj(uint64_t ft) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<BYTE>(ft >> (8 * i));
    return IdentObj(b, 8);
}

// The openssl command found through PATH; empty when there is none.
inline std::string OpenSsl() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/openssl";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

// Runs the openssl command with arguments (a shell fragment); true when it exits with 0. Its
// diagnostics go to the given file.
inline bool RunOpenSsl(const std::string& args, const std::string& log = "/dev/null") {
    const std::string openssl = OpenSsl();
    if (openssl.empty())
        return false;
    return ostreltest::Shell(openssl + " " + args + " 2>>'" + log + "' >>'" + log + "'") == 0;
}

}  // namespace asnt_test
