// GeneralName: factories, DER codec and display text.
#include <velloc/generalname.h>

#include <velloc/x500namedecoder.h>

#include "internal.h"

#include <asnt/sequence.h>
#include <asnt/tagged.h>
#include <asnt/tlv.h>
#include <derhelper/derhelper.h>
#include <win32/codepage.h>
#include <zurkit/errors.h>

#include <arpa/inet.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace Velloc {

using namespace velloc_internal;

namespace {

// A complete element wrapped in an explicit context-specific tag [n] (A0 + n).
IdentObj ExplicitTag(DWORD tag, const IdentObj& element) {
    // Builds a constructed context-specific element [tag] whose content is the whole given
    // element, so a DER element gets an explicit tag around it. For example, tag 0 around 0C 02 61
    // 62 gives A0 04 0C 02 61 62. kNone only supplies a valid pointer when the element is empty,
    // and the length passed is still zero. An empty result from the toolkit is raised as
    // ZUR_E_VALUE.
    ASNT_ASN_STRUCT_INFO info = {};
    info.bClass = ASNT_CLASS_CONTEXT;
    info.bConstructed = ASNT_CONSTRUCTED;
    info.dwTag = tag;
    static const BYTE kNone = 0;
    IdentObj der = ASNTPutValue(info, element.cbData != 0 ? element.pbData : &kNone, element.cbData);
    if (der.cbData == 0)
        Raise(ZUR_E_VALUE, "GeneralName");
    return der;
}

// The text of a DirectoryString element (or of a bare content taken as UTF-8).
std::wstring DirectoryText(const BYTE* content, DWORD length) {
    // The input is read as a DirectoryString only when it is one primitive universal element of
    // definite length that spans exactly length bytes. Anything else, including trailing bytes, is
    // taken as raw UTF-8 text by the last line.
    ASNT_ASN_STRUCT_INFO info;
    if (length >= 2 && ASNTGetStructInfo(&info, content, length) == 0 && info.bClass == ASNT_CLASS_UNIVERSAL &&
        info.bConstructed == 0 && info.dwLength != ASNT_LENGTH_INDEFINITE &&
        static_cast<DWORD>(info.pbContent - content) + info.dwLength == length) {
        // A BMPString is read as big-endian 16-bit units. For example, 1E 02 00 41 gives "A". An
        // odd final content byte is dropped by the i + 1 bound.
        if (info.dwTag == ASNT_TAG_BMP_STRING) {
            std::wstring text;
            for (DWORD i = 0; i + 1 < info.dwLength; i += 2)
                text += static_cast<wchar_t>((info.pbContent[i] << 8) | info.pbContent[i + 1]);
            return text;
        }
        return DerHelper::DecodeUtf8String(IdentObj(content, length), true);
    }
    return DerHelper::ToWString(std::string(reinterpret_cast<const char*>(content), length), CP_UTF8);
}

}  // namespace

// The default name has the other-name kind and an empty value. DerEncode turns an empty value into
// an empty result.
GeneralName::GeneralName() : m_tag(gnOtherName) {}
GeneralName::GeneralName(GeneralNameTag tag, const IdentObj& value) : m_tag(tag), m_value(value) {}
GeneralName::GeneralName(const GeneralName& other) = default;
GeneralName& GeneralName::operator=(const GeneralName& other) = default;
GeneralName::~GeneralName() = default;

// The rfc822, DNS and URI factories store a universal IA5String element. DerEncode later swaps its
// tag for the implicit context tag of the kind.
GeneralName GeneralName::CreateRfc822Name(const std::wstring& text) {
    return GeneralName(gnRfc822Name, DerHelper::EncodeIA5String(text));
}

GeneralName GeneralName::CreateDnsName(const std::wstring& text) {
    return GeneralName(gnDnsName, DerHelper::EncodeIA5String(text));
}

GeneralName GeneralName::CreateUri(const std::wstring& text) {
    return GeneralName(gnUri, DerHelper::EncodeIA5String(text));
}

// The X400 address and directory name factories store the given element as it is. For a directory
// name this is the DER Name, which DerEncode wraps in an explicit tag.
GeneralName GeneralName::CreateX400Address(const IdentObj& value) { return GeneralName(gnX400Address, value); }

GeneralName GeneralName::CreateDirectoryName(const IdentObj& name) { return GeneralName(gnDirectoryName, name); }

GeneralName GeneralName::CreateEdiPartyName(const EdiPartyName& name) {
    // DirectoryString is a CHOICE, so both fields are explicitly tagged.
    std::list<IdentObj> fields;
    // Both fields are always written, even for empty text, and each is a UTF8String inside its
    // explicit [0] or [1].
    fields.push_back(ExplicitTag(0, DerHelper::EncodeUtf8String(name.nameAssigner)));
    fields.push_back(ExplicitTag(1, DerHelper::EncodeUtf8String(name.partyName)));
    return GeneralName(gnEdiPartyName, ASNTPutSequence(fields, ASNT_TAG_SEQUENCE, nullptr));
}

// The text is treated as IPv6 only when it contains a colon and inet_pton accepts it. Any
// non-ASCII character becomes '?', so such text fails that parse and falls through to the decimal
// path.
GeneralName GeneralName::CreateIpAddress(const std::wstring& text) {
    std::vector<BYTE> bytes;
    if (text.find(L':') != std::wstring::npos) {
        std::string ascii;
        for (wchar_t c : text)
            ascii += static_cast<unsigned>(c) < 0x80 ? static_cast<char>(c) : '?';
        unsigned char v6[16];
        if (inet_pton(AF_INET6, ascii.c_str(), v6) == 1)
            bytes.assign(v6, v6 + 16);
    }
    if (bytes.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t end = text.find_first_of(L".:", start);
            const std::wstring part = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            bytes.push_back(static_cast<BYTE>(std::wcstol(part.c_str(), nullptr, 10) & 0xFF));
            if (end == std::wstring::npos)
                break;
            start = end + 1;
        }
        // Only 4-byte and 6-byte results are kept; any other count raises ZUR_E_ARGUMENT.
        if (bytes.size() != 4 && bytes.size() != 6)
            Raise(ZUR_E_ARGUMENT, "CreateIpAddress ");
    }
    return GeneralName(gnIpAddress, DerHelper::EncodeOctetString(bytes.data(), static_cast<DWORD>(bytes.size())));
}

// The dotted identifier text is encoded as a universal OBJECT IDENTIFIER element.
GeneralName GeneralName::CreateRegisteredId(const std::string& oid) {
    return GeneralName(gnRegisteredId, DerHelper::EncodeOid(oid));
}

// The value is an OtherName SEQUENCE of the type identifier and the value under an explicit [0].
// The given value must already be a complete element, because ExplicitTag wraps it whole.
GeneralName GeneralName::CreateOther(const std::string& oid, const IdentObj& value) {
    std::list<IdentObj> fields;
    fields.push_back(DerHelper::EncodeOid(oid));
    fields.push_back(ExplicitTag(0, value));
    return GeneralName(gnOtherName, ASNTPutSequence(fields, ASNT_TAG_SEQUENCE, nullptr));
}

IdentObj GeneralName::DerEncode() const {
    if (m_value.cbData == 0)
        return IdentObj();
    // This call only validates the value; its result is not used, and ASNTGetTag below reads the
    // outer tag again.
    DerHelper::GetTag(m_value);  // raises when the value is no complete element
    WORD cls = 0, constructed = 0;
    DWORD tag = 0;
    int status = ASNTGetTag(m_value, nullptr, &cls, &constructed, &tag);
    if (status != 0)
        Raise(status, "GeneralName::DerEncode");
    if (m_tag == gnDirectoryName) {
        // Name is a CHOICE: [4] is an explicit tag around it. A value read by DerDecode
        // already has it.
        if (cls == ASNT_CLASS_CONTEXT && tag == gnDirectoryName)
            return m_value;
        return ExplicitTag(gnDirectoryName, m_value);
    }
    // Implicit tagging keeps the form of the underlying type: 81, 82, 86, 87, 88 for the
    // strings, the address and the identifier; A0, A3, A5 for the SEQUENCE types.
    IdentObj der = m_value;
    // Only the identifier octets of the outer tag are rewritten. The class becomes context, the
    // number becomes the kind, and the constructed bit is kept. Length and content are unchanged,
    // so an IA5String 16 03 61 62 63 keeps 03 61 62 63 after the new tag.
    status = ASNTReplaceTag(der, ASNTPutTag(ASNT_CLASS_CONTEXT, constructed != 0, m_tag));
    if (status != 0)
        Raise(status, "GeneralName::DerEncode");
    return der;
}

GeneralName GeneralName::DerDecode(const IdentObj& der) {
    // The tag number of the received element becomes the kind, and the whole element is kept with
    // its context tag. Encoding it again with DerEncode rewrites the same tag.
    return GeneralName(static_cast<GeneralNameTag>(DerHelper::GetTag(der)), der);
}

// Both parameters are ignored. Each kind has its own display rule, and a malformed value of a kind
// decoded through DerHelper may raise from those calls.
std::wstring GeneralName::ToString(unsigned int, unsigned int) const {
    switch (m_tag) {
    case gnOtherName: {
        std::wstring text;
        // The other-name value is shown as raw 16-bit units in machine byte order. Each surrogate
        // unit becomes U+FFFD, and an odd final byte is dropped.
        for (DWORD i = 0; i + 1 < m_value.cbData; i += 2) {
            uint16_t unit;
            std::memcpy(&unit, m_value.pbData + i, 2);
            text += static_cast<wchar_t>((unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
        }
        return text;
    }
    case gnRfc822Name:
    case gnDnsName:
    case gnUri:
        return DerHelper::DecodeUtf8String(m_value, true);
    case gnX400Address:
        return L"[X400Address]";
    case gnDirectoryName: {
        std::wstring text;
        // A directory name is shown as the space-separated hex dump that BlobToString produces,
        // not as decoded attributes.
        X500NameDecoder::BlobToString(m_value, text);
        return text;
    }
    case gnEdiPartyName: {
        std::list<IdentObj> children;
        // No status is requested, so a malformed sequence leaves children empty. Both fields then
        // stay empty and the result is empty text.
        ASNTGetSequence(&children, m_value.pbData, m_value.cbData, nullptr);
        std::wstring assigner, party;
        auto child = children.begin();
        // child only moves forward when the field matches the expected number. When [0] is absent,
        // the first child is then tried against [1].
        auto contextField = [&](DWORD number, std::wstring& text) {
            if (child == children.end())
                return;
            ASNT_ASN_STRUCT_INFO info;
            if (ASNTGetStructInfo(&info, child->pbData, child->cbData) != 0 ||
                info.bClass == ASNT_CLASS_UNIVERSAL || info.dwTag != number)
                return;
            // The field's content lies within the field: one of indefinite length (BER) ends
            // at the end-of-contents octets that close it.
            const DWORD header = static_cast<DWORD>(info.pbContent - child->pbData);
            if (header > child->cbData)
                return;
            const DWORD room = child->cbData - header;
            DWORD length = info.dwLength;
            // With indefinite length, the last two bytes are taken as the end-of-contents octets.
            // For example, A0 80 0C 01 61 00 00 has cbData 7, header 2 and room 5, so length is 3,
            // which covers 0C 01 61.
            if (length == ASNT_LENGTH_INDEFINITE)
                length = room >= 2 ? room - 2 : 0;
            if (length > room)
                return;
            text = DirectoryText(info.pbContent, length);
            ++child;
        };
        // The name assigner is optional: a party name may come first.
        contextField(0, assigner);
        contextField(1, party);
        std::wstring text;
        // The party name line comes before the assigner line, and an empty field adds no line.
        if (!party.empty())
            text += L"Имя партии: " + party + L"\n";
        if (!assigner.empty())
            text += L"Имя назначено: " + assigner + L"\n";
        return text;
    }
    case gnIpAddress: {
        const IdentObj address = DerHelper::DecodeOctetString(m_value, true);
        const BYTE* b = address.pbData;
        wchar_t buffer[64];
        if (address.cbData == 4) {
            std::swprintf(buffer, 32, L"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
            return buffer;
        }
        if (address.cbData == 6) {
            std::swprintf(buffer, 32, L"%d:%d:%d:%d:%d:%d", b[0], b[1], b[2], b[3], b[4], b[5]);
            return buffer;
        }
        if (address.cbData == 16) {
            char v6[INET6_ADDRSTRLEN];
            // Sixteen bytes use the platform's IPv6 text form. Any other length, or an inet_ntop
            // failure, gives the fixed error text.
            if (inet_ntop(AF_INET6, b, v6, sizeof(v6)) != nullptr)
                return std::wstring(v6, v6 + std::strlen(v6));
        }
        return L"[Неверная длина IP адреса]";
    }
    case gnRegisteredId:
        // The dotted identifier from DecodeOid is widened through the ANSI code page.
        return DerHelper::ToWString(DerHelper::DecodeOid(m_value, true), CP_ACP);
    default:
        return L"Неизвестный тип имени ";
    }
}

}  // namespace Velloc
