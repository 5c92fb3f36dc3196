// Base64 CMS files: a whole file turned into one line of Base64 and back, streamed in blocks.
#include <tarnic/base64file.h>

#include "base64_internal.h"

#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnic {
namespace b64 {

ByteReader::ByteReader(CZURFile& file) : m_file(&file) {}

ByteReader::ByteReader(const BYTE* data, size_t size) : m_data(data), m_len(data != nullptr ? size : 0) {}

int ByteReader::Next(BYTE& b) {
    if (m_pos == m_len) {
        if (m_failed) return -1;
        if (m_file == nullptr) return 0;
        m_pos = 0;
        m_len = m_file->Read(m_buf, sizeof m_buf);
        if (m_file->IsError()) {
            m_failed = true;
            m_len = 0;
            return -1;
        }
        if (m_len == 0) return 0;
    }
    b = m_data[m_pos++];
    return 1;
}

namespace {

bool IsBase64Char(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

DWORD ReadChars(ByteReader& in, std::vector<char>& chars, DWORD max, bool& armour, Stop& stop) {
    DWORD taken = 0;
    BYTE c = 0;
    for (;;) {
        if (taken >= max) {
            stop = Stop::Full;
            return taken;
        }
        const int r = in.Next(c);
        if (r == 0) {
            stop = Stop::End;
            return taken;
        }
        if (r < 0) {
            stop = Stop::Bad;
            return taken;
        }
        if (c == '-') {
            // Four more hyphens make a run of five, which opens or closes an armour line.
            BYTE run[4];
            for (BYTE& x : run) {
                if (in.Next(x) != 1) {
                    stop = Stop::Bad;
                    return taken;
                }
            }
            if (std::memcmp(run, "----", 4) == 0) {
                armour = !armour;
            } else if (!armour) {
                stop = Stop::Bad;
                return taken;
            }
            continue;
        }
        if (armour || c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
        if (!IsBase64Char(c)) {
            stop = Stop::Bad;
            return taken;
        }
        chars.push_back(static_cast<char>(c));
        ++taken;
    }
}

}  // namespace b64

namespace {

// Fails with the system's error behind a failed read or write (the errno value it left), or
// with the fallback when there is none.
bool Fail(int errnoValue, DWORD fallback) {
    SetLastError(errnoValue > 0 ? PlatformWin32ErrorFromErrno(errnoValue) : fallback);
    return false;
}

// Opens src for reading and dst for writing, refusing to write a file onto itself: opening
// the output would cut the input before it is read. A file that does not open leaves the
// error of its opening.
bool OpenPair(const char* src, const char* dst, CZURFile& in, CZURFile& out) {
    if (src == nullptr || dst == nullptr || ZUR::IsSameFile(src, dst)) return Fail(0, ERROR_INVALID_PARAMETER);
    in.Open(src, "rb", false);
    if (!in.IsOpen()) return false;
    out.Open(dst, "wb", false);
    return out.IsOpen();
}

bool WriteAll(CZURFile& out, const void* data, unsigned n) {
    errno = 0;
    return n == 0 || out.Write(data, n) == n || Fail(errno, ERROR_WRITE_FAULT);
}

// What the stream still holds must reach the file before the output counts as written.
bool Finish(CZURFile& out) {
    errno = 0;
    out.Flush();
    return !out.IsError() || Fail(errno, ERROR_WRITE_FAULT);
}

// Fills buf from the file, short only at its end. False on a read error.
bool ReadFull(CZURFile& in, BYTE* buf, unsigned n, unsigned& got) {
    got = 0;
    while (got < n) {
        errno = 0;
        const unsigned r = in.Read(buf + got, n - got);
        if (in.IsError()) return Fail(errno, ERROR_READ_FAULT);
        if (r == 0) break;
        got += r;
    }
    return true;
}

}  // namespace

bool Base64FileEncode(const char* src, const char* dst) {
    try {
        CZURFile in(nullptr, nullptr, false);
        CZURFile out(nullptr, nullptr, false);
        if (!OpenPair(src, dst, in, out)) return false;

        // Blocks of a multiple of three bytes, so that padding can only stand at the very end.
        constexpr unsigned kBlock = 3 * 4096;
        std::vector<BYTE> block(kBlock);
        std::vector<char> text(kBlock / 3 * 4 + 1);
        for (;;) {
            unsigned got = 0;
            if (!ReadFull(in, block.data(), kBlock, got)) return false;
            if (got == 0) return Finish(out);
            const DWORD n = ZUR::Base64Encode(block.data(), got, text.data(),
                                              static_cast<DWORD>(text.size()), 0, 0, nullptr);
            if (n == 0) return Fail(0, ERROR_INVALID_DATA);
            if (!WriteAll(out, text.data(), n)) return false;
            if (got < kBlock) return Finish(out);
        }
    } catch (...) {
        return Fail(0, ERROR_WRITE_FAULT);
    }
}

bool Base64FileDecode(const char* src, const char* dst) {
    try {
        CZURFile in(nullptr, nullptr, false);
        CZURFile out(nullptr, nullptr, false);
        if (!OpenPair(src, dst, in, out)) return false;

        b64::ByteReader reader(in);
        bool armour = false;
        std::vector<char> chars;
        chars.reserve(4);
        std::vector<BYTE> pending;
        pending.reserve(4096 + 3);
        // The groups decoded before a failure stay in the output.
        auto flush = [&]() {
            return WriteAll(out, pending.data(), static_cast<unsigned>(pending.size()));
        };
        for (;;) {
            chars.clear();
            b64::Stop stop = b64::Stop::End;
            const DWORD n = b64::ReadChars(reader, chars, 4, armour, stop);
            if (stop == b64::Stop::Bad || (n > 0 && n < 4)) {
                const bool readFailed = reader.Failed();
                flush();
                Finish(out);
                return Fail(0, readFailed ? ERROR_READ_FAULT : ERROR_INVALID_DATA);
            }
            if (n == 0) return flush() && Finish(out);

            BYTE bytes[3];
            DWORD got = 0;
            try {
                got = ZUR::Base64Decode(chars.data(), 4, bytes, sizeof bytes, 0);
            } catch (const XZURStatus&) {
                got = 0;
            }
            if (got == 0) {
                flush();
                Finish(out);
                return Fail(0, ERROR_INVALID_DATA);
            }
            pending.insert(pending.end(), bytes, bytes + got);
            if (pending.size() >= 4096) {
                if (!WriteAll(out, pending.data(), static_cast<unsigned>(pending.size()))) return false;
                pending.clear();
            }
        }
    } catch (...) {
        return Fail(0, ERROR_INVALID_DATA);
    }
}

}  // namespace tarnic
