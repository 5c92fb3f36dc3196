// Recognition of a file's CMS kind from its first bytes, DER or Base64.
#include <tarnic/filetype.h>

#include <tarnic/base64file.h>

#include "base64_internal.h"
#include "ber.h"

#include <asnt/tlv.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tarnic {

namespace {

using ber::Header;

// At most this many bytes of DER are examined, or the Base64 characters that encode them.
constexpr DWORD kWindow = 255;
constexpr DWORD kWindowChars = (kWindow + 2) / 3 * 4;

const char kSignedDataOid[] = "1.2.840.113549.1.7.2";
const char kEnvelopedDataOid[] = "1.2.840.113549.1.7.3";

// The start of a ContentInfo: a header of tag number 16 followed by one complete element whose
// value (in natural form: dotted text for an object identifier) is not empty.
bool PeekContentType(const BYTE* data, DWORD size, std::string& type, DWORD* consumed) {
    Header outer;
    if (ber::ParseHeader(data, size, outer) != 0 || outer.tag != ASNT_TAG_SEQUENCE) return false;
    const BYTE* p = data + outer.headerSize;
    const uint64_t left = size - outer.headerSize;
    Header inner;
    if (ber::ParseHeader(p, left, inner) != 0 || inner.indefinite || inner.length > left - inner.headerSize)
        return false;
    ASNT_ASN_STRUCT_INFO info{};
    info.bClass = inner.cls;
    info.bConstructed = inner.constructed ? ASNT_CONSTRUCTED : 0;
    info.dwTag = inner.tag;
    info.dwLength = static_cast<DWORD>(inner.length);
    info.pbContent = p + inner.headerSize;
    int st = 0;
    const IdentObj value = ASNTGetValue(info, p, static_cast<DWORD>(inner.headerSize + inner.length), &st);
    if (st != 0 || value.cbData == 0) return false;
    type.assign(reinterpret_cast<const char*>(value.pbData), value.cbData);
    if (consumed != nullptr) *consumed = static_cast<DWORD>(outer.headerSize + inner.headerSize + inner.length);
    return true;
}

// Whether the SignedData in the window carries its content. False when the structure is not
// recognised within the window. Every step must leave at least one byte of the window.
bool ProbeSignedDataContent(const BYTE* data, DWORD size, bool& hasContent) {
    uint64_t pos = 0;
    auto header = [&](Header& h) {
        if (ber::ParseHeader(data + pos, size - pos, h) != 0) return false;
        pos += h.headerSize;
        return pos < size;
    };
    auto whole = [&](Header& h) {
        if (!header(h) || h.indefinite || h.length >= size - pos) return false;
        pos += h.length;
        return true;
    };

    Header h;
    if (!header(h) || h.tag != ASNT_TAG_SEQUENCE) return false;         // ContentInfo
    if (!whole(h)) return false;                                        // contentType
    if (!header(h) || h.tag != 0 || !(h.cls & ASNT_CLASS_CONTEXT)) return false;  // [0]
    if (!header(h) || h.tag != ASNT_TAG_SEQUENCE || !h.constructed) return false;  // SignedData
    if (!whole(h) || h.tag != ASNT_TAG_INTEGER || h.length > 4) return false;  // version
    // digestAlgorithms: passed over by its definite length.
    if (!header(h) || h.tag != ASNT_TAG_SET || h.indefinite || h.length >= size - pos) return false;
    pos += h.length;

    Header encap;
    if (!header(encap) || encap.tag != ASNT_TAG_SEQUENCE) return false;
    const uint64_t typeStart = pos;
    if (!whole(h)) return false;  // eContentType
    // A definite encapContentInfo that holds only eContentType has no content. With an
    // indefinite length the element after eContentType decides (end-of-contents octets count
    // as an element of length 0).
    if (!encap.indefinite && encap.length <= pos - typeStart) {
        hasContent = false;
        return true;
    }
    if (!header(h)) return false;
    if (!h.indefinite && h.length == 0) {
        hasContent = false;
        return true;
    }
    if (!(h.cls & ASNT_CLASS_CONTEXT)) return false;
    hasContent = true;
    return true;
}

// A regular file that this process may read. Anything else (a folder, a device, a pipe that
// would block) is never opened.
bool IsReadableFile(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, R_OK) == 0;
}

// Up to kWindowChars Base64 characters from the reader, decoded. False when the text is not
// Base64, its characters are not a multiple of four or it does not decode.
bool ReadBase64Window(b64::ByteReader& reader, std::vector<BYTE>& window) {
    std::vector<char> chars;
    bool armour = false;
    b64::Stop stop = b64::Stop::End;
    const DWORD n = b64::ReadChars(reader, chars, kWindowChars, armour, stop);
    if (stop == b64::Stop::Bad || n == 0 || n % 4 != 0) return false;
    window.assign(kWindow, 0);
    DWORD got = 0;
    try {
        got = ZUR::Base64Decode(chars.data(), n, window.data(), kWindow, 0);
    } catch (const XZURStatus&) {
        return false;
    }
    window.resize(got);
    return got != 0;
}

// The kind told by the DER window, or else by the Base64 window that base64Window(window)
// puts in its place.
template <class Base64Window>
CmsFileType KindOfWindow(std::vector<BYTE>& window, Base64Window base64Window) {
    std::string type;
    if (!PeekContentType(window.data(), static_cast<DWORD>(window.size()), type, nullptr)) {
        if (!base64Window(window)) return CmsUnknown;
        if (!PeekContentType(window.data(), static_cast<DWORD>(window.size()), type, nullptr)) return CmsUnknown;
    }
    if (type == kEnvelopedDataOid) return CmsEnveloped;
    if (type != kSignedDataOid) return CmsUnknown;
    bool hasContent = false;
    if (!ProbeSignedDataContent(window.data(), static_cast<DWORD>(window.size()), hasContent)) return CmsUnknown;
    return hasContent ? CmsSignedAttached : CmsSignedDetached;
}

}  // namespace

bool IsAsn1Binary(const char* path) {
    try {
        if (!IsReadableFile(path)) return false;
        CZURFile file(path, "rb", false);
        if (!file.IsOpen()) return false;
        BYTE buf[kWindow];
        const unsigned n = file.Read(buf, kWindow);
        if (n == 0 || file.IsError()) return false;
        std::string type;
        return PeekContentType(buf, n, type, nullptr);
    } catch (...) {
        return false;
    }
}

bool IsAsn1Base64(const char* path) {
    try {
        if (!IsReadableFile(path)) return false;
        CZURFile file(path, "rb", false);
        if (!file.IsOpen()) return false;
        b64::ByteReader reader(file);
        std::vector<BYTE> window;
        if (!ReadBase64Window(reader, window)) return false;
        std::string type;
        return PeekContentType(window.data(), static_cast<DWORD>(window.size()), type, nullptr);
    } catch (...) {
        return false;
    }
}

CmsFileType GetFileTypeByContent(const char* path) {
    try {
        if (!IsReadableFile(path)) return CmsUnknown;
        CZURFile file(path, "rb", false);
        if (!file.IsOpen()) return CmsUnknown;
        const long length = file.GetLength();
        if (length <= 0) return CmsUnknown;
        const DWORD n = length < static_cast<long>(kWindow) ? static_cast<DWORD>(length) : kWindow;

        std::vector<BYTE> window(n);
        if (file.Read(window.data(), n) != n || file.IsError()) return CmsUnknown;
        return KindOfWindow(window, [&file](std::vector<BYTE>& base64) {
            if (file.Seek(0, SEEK_SET) != 0) return false;
            b64::ByteReader reader(file);
            return ReadBase64Window(reader, base64);
        });
    } catch (...) {
        return CmsUnknown;
    }
}

CmsFileType GetFileTypeByHead(const BYTE* head, DWORD size) {
    try {
        if (head == nullptr || size == 0) return CmsUnknown;
        std::vector<BYTE> window(head, head + (size < kWindow ? size : kWindow));
        return KindOfWindow(window, [head, size](std::vector<BYTE>& base64) {
            b64::ByteReader reader(head, size);
            return ReadBase64Window(reader, base64);
        });
    } catch (...) {
        return CmsUnknown;
    }
}

}  // namespace tarnic
