// Headers and indefinite-length contents read from a file.
#include "internal.h"

#include <zurkit/file.h>

#include <cstdio>

namespace asnt_internal {

namespace {

// End of file reads as false; callers turn that into their own truncation status.
bool ReadOctet(CZURFile& file, BYTE& b) {
    return file.Read(&b, 1) == 1;
}

// Seeks to an absolute position; raises XZURStatus 5 when the file refuses.
void SeekTo(CZURFile& file, uint64_t pos) {
    if (file.Seek(static_cast<long>(pos), SEEK_SET) != 0)
        Raise(ZUR_E_READ, file.GetFileName());
}

// A negative Tell is reported as ZUR_E_READ with the file's name.
uint64_t Position(CZURFile& file) {
    const long pos = file.Tell();
    if (pos < 0)
        Raise(ZUR_E_READ, file.GetFileName());
    return static_cast<uint64_t>(pos);
}

}  // namespace

// Octets from the position to the end, 0 when the position is at or past it: length 100 at
// position 40 gives 60, at position 120 gives 0.
uint64_t FileRemaining(CZURFile& file) {
    const uint64_t pos = Position(file);
    const long length = file.GetLength();
    if (length < 0)
        Raise(ZUR_E_READ, file.GetFileName());
    return static_cast<uint64_t>(length) > pos ? static_cast<uint64_t>(length) - pos : 0;
}

int ReadFileHeaderRaw(CZURFile& file, Header& h) {
    // Reset first so that a parse that stops early leaves no fields from an earlier header.
    h = Header{};
    BYTE b = 0;
    DWORD count = 0;
    // Truncation uses internal codes, so that MeasureIndefiniteFile can treat the end of the file
    // as the end of its measurement while ReadFileHeader maps them to public statuses.
    if (!ReadOctet(file, b))
        return kTruncated;
    ++count;
    h.info.bClass = b & 0xC0;
    h.info.bConstructed = b & 0x20;
    DWORD tag = b & 0x1F;
    if (tag == 31) {
        tag = 0;
        for (;;) {
            if (!ReadOctet(file, b))
                return kTruncatedTag;
            ++count;
            // Refuses before shifting when seven more bits would pass 32: 0x2000000 << 7 would
            // wrap to 0.
            if (tag > (0xFFFFFFFFu >> 7))
                return ZUR_E_BADTAG;
            tag = tag << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
    }
    h.info.dwTag = tag;
    if (!ReadOctet(file, b))
        return kTruncated;
    ++count;
    DWORD length;
    if (b < 0x80) {
        length = b;
    } else if (b == 0x80) {
        h.indefiniteForm = true;
        length = ASNT_LENGTH_INDEFINITE;
    } else {
        const DWORD n = b & 0x7F;
        // Up to eight length octets are gathered in 64 bits, so 85 01 00 00 00 00 (2^32) gives
        // ZUR_E_RANGE while 85 00 00 00 00 10 (16 in five octets) gives ZUR_E_CORRUPT.
        if (n > 8)
            return ZUR_E_CORRUPT;
        unsigned long long v = 0;
        for (DWORD i = 0; i < n; ++i) {
            if (!ReadOctet(file, b))
                return kTruncated;
            ++count;
            v = v << 8 | b;
        }
        if (v >= ASNT_LENGTH_INDEFINITE)
            return ZUR_E_RANGE;
        if (n > 4)
            return ZUR_E_CORRUPT;
        length = static_cast<DWORD>(v);
    }
    h.info.dwLength = length;
    // Identifier and length octets together; callers add it to step past the header.
    h.headerLength = count;
    return 0;
}

// On failure the header is cleared, a tag cut short becomes ZUR_E_BADTAG and any other truncation
// ZUR_E_CORRUPT.
int ReadFileHeader(CZURFile& file, Header& h) {
    int status = ReadFileHeaderRaw(file, h);
    if (status != 0)
        h = Header{};
    if (status == kTruncatedTag)
        status = ZUR_E_BADTAG;
    else if (status == kTruncated)
        status = ZUR_E_CORRUPT;
    return status;
}

// Offsets are counted from the starting position, which is restored on every return; closed tells
// whether the closing end-of-contents octets were found.
uint64_t MeasureIndefiniteFile(CZURFile& file, bool constructed, bool& closed) {
    closed = false;
    const uint64_t start = Position(file);
    const uint64_t available = FileRemaining(file);
    uint64_t pos = 0;
    // Fixed 4096-octet reads bound memory whatever the content's length.
    BYTE buf[4096];

    // Finds the first pair of zero octets from the current position; pos ends after it, or at
    // the end of the file.
    const auto scanToZeroPair = [&]() -> bool {
        bool lastZero = false;
        while (pos < available) {
            const uint64_t want = available - pos < sizeof buf ? available - pos : sizeof buf;
            const unsigned got = file.Read(buf, static_cast<unsigned>(want));
            if (got == 0)
                break;
            for (unsigned i = 0; i < got; ++i) {
                const bool zero = buf[i] == 0;
                // lastZero carries over between chunks, so a pair split across two reads is still
                // found; pos then counts up to the second zero, and the seek undoes the
                // read-ahead.
                if (zero && lastZero) {
                    pos += i + 1;
                    SeekTo(file, start + pos);
                    return true;
                }
                lastZero = zero;
            }
            pos += got;
        }
        pos = available;
        return false;
    };

    if (!constructed) {
        closed = scanToZeroPair();
        SeekTo(file, start);
        return pos;
    }

    // depth counts nested indefinite constructed elements still open; a zero pair at depth 0
    // closes the outer content.
    uint64_t depth = 0;
    while (pos < available) {
        // With fewer than two octets left no end-of-contents pair fits, so the header parser reads
        // what remains.
        if (available - pos >= 2) {
            BYTE eoc[2];
            if (file.Read(eoc, 2) != 2)
                break;
            if (eoc[0] == 0 && eoc[1] == 0) {
                pos += 2;
                if (depth == 0) {
                    closed = true;
                    break;
                }
                --depth;
                continue;
            }
            // Not a pair: seek back so that the header parse starts at the identifier octet.
            SeekTo(file, start + pos);
        }
        Header h;
        const int s = ReadFileHeaderRaw(file, h);
        // A header cut off by the end of the file ends the measure at available without an error;
        // any other failure restores the position, then raises.
        if (s == kTruncated || s == kTruncatedTag) {
            pos = available;
            break;
        }
        if (s != 0) {
            SeekTo(file, start);
            Raise(s, file.GetFileName());
        }
        pos += h.headerLength;
        if (h.indefiniteForm && h.info.bConstructed) {
            ++depth;
        } else if (h.indefiniteForm) {
            if (!scanToZeroPair())
                break;
        } else {
            // A definite content is skipped by seeking, unread; a length of 20 after a header
            // ending at 2 with 10 available stops at 10 as unclosed.
            pos += h.info.dwLength;
            if (pos >= available) {
                pos = available;
                break;
            }
            SeekTo(file, start + pos);
        }
    }
    if (pos > available)
        pos = available;
    SeekTo(file, start);
    return pos;
}

}  // namespace asnt_internal
