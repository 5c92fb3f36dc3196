// Private helpers of the PKI request library's codecs.
#pragma once

#include <asnt/identobj.h>
#include <velloc/certextension.h>
#include <win32/types.h>

#include <list>
#include <string>
#include <vector>

namespace pomrel_internal {

// Raises XZURStatus with the status and the text (written in UTF-8, handed over in the ANSI
// code page like every 8-bit text of the library).
[[noreturn]] void Raise(int status, const char* utf8Text);

// The complete encodings of the elements of the constructed element at data; broken DER
// (also a content that runs past size) raises the toolkit's status.
std::vector<IdentObj> Elements(const BYTE* data, unsigned long size);
inline std::vector<IdentObj> Elements(const IdentObj& der) { return Elements(der.pbData, der.cbData); }

// Tag number and class tests of one complete element (raising when its header is broken).
bool IsUniversal(const IdentObj& der, DWORD tag);
bool IsContext(const IdentObj& der, DWORD tag);  // any class but universal, as the decoders read it

// The SEQUENCE of the encodings in order.
IdentObj Sequence(const std::list<IdentObj>& elements);
// The element with its identifier octets replaced (class bits, constructed flag, tag number).
IdentObj Retag(const IdentObj& der, BYTE cls, bool constructed, DWORD tag);
// An element of the given identifier whose content is `inner` (explicit tagging).
IdentObj Wrap(BYTE cls, DWORD tag, const IdentObj& inner);

// The extensions of a request or token from the [n] IMPLICIT Extensions element, each read as
// far as it goes (a broken extension is kept with what was read), and the element from a list.
Velloc::CertExtensionList DecodeExtensions(const IdentObj& der);
IdentObj EncodeExtensions(const Velloc::CertExtensionList& list, DWORD tag);

inline IdentObj ToIdent(const std::vector<unsigned char>& bytes) {
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}
inline std::vector<unsigned char> ToVector(const IdentObj& bytes) {
    return bytes.cbData ? std::vector<unsigned char>(bytes.pbData, bytes.pbData + bytes.cbData)
                        : std::vector<unsigned char>();
}

}  // namespace pomrel_internal
