// The IA5String encoder of the DER value helpers (the certificate-field library uses it).
#include <derhelper/derhelper.h>

#include <asnt/tlv.h>
#include <zurkit/errors.h>

IdentObj DerHelper::EncodeIA5String(const std::string& text, size_t maxLength) {
    std::string chars = maxLength >= text.size() ? text : text.substr(0, maxLength);
    // IA5 is seven-bit: anything else would make the element invalid.
    for (char& c : chars)
        if (static_cast<unsigned char>(c) & 0x80)
            c = '.';
    ASNT_ASN_STRUCT_INFO info = {};
    info.bClass = ASNT_CLASS_UNIVERSAL;
    info.dwTag = ASNT_TAG_IA5_STRING;
    static const BYTE kNone = 0;
    IdentObj der = ASNTPutValue(info, chars.empty() ? &kNone : reinterpret_cast<const BYTE*>(chars.data()),
                                static_cast<DWORD>(chars.size()));
    if (der.cbData == 0)
        throw XZURStatus(ZUR_E_VALUE, "DerHelper::EncodeIA5String", true);
    return der;
}

IdentObj DerHelper::EncodeIA5String(const std::wstring& text, size_t maxLength) {
    return EncodeIA5String(ToString(text, 20127), maxLength);
}
