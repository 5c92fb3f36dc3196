#include "internal.h"

#include <asnt/sequence.h>
#include <asnt/tagged.h>
#include <asnt/tlv.h>
#include <derhelper/derhelper.h>
#include <win32/codepage.h>
#include <zurkit/errors.h>

#include <cstring>

namespace pomrel_internal {

namespace {

std::string Ansi(const char* utf8) {
    const int n = static_cast<int>(std::strlen(utf8));
    if (n == 0 || GetACP() == CP_UTF8) return utf8;
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, n, nullptr, 0);
    if (wide <= 0) return utf8;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, n, &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return utf8;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

void Raise(int status, const char* utf8Text) { throw XZURStatus(status, Ansi(utf8Text).c_str(), true); }

std::vector<IdentObj> Elements(const BYTE* data, unsigned long size) {
    if (size > 0xFFFFFFFFul) Raise(ZUR_E_RANGE, "ASNTGetSequence");
    std::list<IdentObj> items;
    ASNTGetSequence(&items, data, static_cast<DWORD>(size), nullptr);
    return std::vector<IdentObj>(items.begin(), items.end());
}

bool IsUniversal(const IdentObj& der, DWORD tag) {
    return DerHelper::IsUniversalTag(der) && DerHelper::GetTag(der) == tag;
}

bool IsContext(const IdentObj& der, DWORD tag) {
    return !DerHelper::IsUniversalTag(der) && DerHelper::GetTag(der) == tag;
}

IdentObj Sequence(const std::list<IdentObj>& elements) {
    return ASNTPutSequence(elements, ASNT_TAG_SEQUENCE, nullptr);
}

IdentObj Retag(const IdentObj& der, BYTE cls, bool constructed, DWORD tag) {
    IdentObj out = der;
    const int status = ASNTReplaceTag(out, ASNTPutTag(cls, constructed, tag));
    if (status != 0) Raise(status, "ASNTReplaceTag");
    return out;
}

IdentObj Wrap(BYTE cls, DWORD tag, const IdentObj& inner) {
    return Retag(Sequence({inner}), cls, true, tag);
}

Velloc::CertExtensionList DecodeExtensions(const IdentObj& der) {
    Velloc::CertExtensionList list;
    for (const IdentObj& e : Elements(der)) {
        Velloc::CertExtension ext;
        int err = 0;
        ext.ReadData(e.pbData, e.cbData, &err);
        list.push_back(ext);
    }
    return list;
}

IdentObj EncodeExtensions(const Velloc::CertExtensionList& list, DWORD tag) {
    std::list<IdentObj> elements;
    for (const auto& ext : list) {
        int err = 0;
        IdentObj der = ext.WriteData(&err);
        if (err != 0 || der.cbData == 0)
            Raise(ZUR::StatusFromWin32(static_cast<DWORD>(err)), "CertExtension::WriteData");
        elements.push_back(der);
    }
    return Retag(Sequence(elements), ASNT_CLASS_CONTEXT, true, tag);
}

}  // namespace pomrel_internal
