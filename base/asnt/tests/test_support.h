// Helpers of the toolkit's tests: hex notation, temporary folders, files and the openssl
// command as the independent peer.
#pragma once

#include <asnt/identobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace asnt_test {

typedef std::vector<BYTE> Bytes;

// "30 03 02 01 05" (spaces optional) -> bytes.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<BYTE>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string ToHex(const BYTE* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const IdentObj& o) { return ToHex(o.pbData, o.cbData); }
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline IdentObj Obj(const Bytes& b) {
    return IdentObj(b.data(), static_cast<DWORD>(b.size()));
}

inline IdentObj HexObj(const std::string& text) { return Obj(Hex(text)); }

inline std::string Text(const IdentObj& o) {
    return std::string(reinterpret_cast<const char*>(o.pbData), o.cbData);
}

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

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/asnt-test-XXXXXX";
        const char* p = mkdtemp(pattern);
        if (p)
            m_path = p;
    }
    ~TempDir() {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFile(const std::string& path, const IdentObj& bytes) {
    WriteFile(path, Bytes(bytes.pbData, bytes.pbData + bytes.cbData));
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
    const int rc = std::system((openssl + " " + args + " 2>>'" + log + "' >>'" + log + "'").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Runs a shell command and returns its standard output.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace asnt_test
