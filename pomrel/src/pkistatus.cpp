// PKIStatusInfo and PKIFreeText.
#include <pomrel/pkistatus.h>

#include <asnt/tlv.h>
#include <derhelper/derhelper.h>

#include "internal.h"

using namespace pomrel_internal;

namespace pomrel {

namespace {

struct FailureText {
    PkiFailureInfo bit;
    const wchar_t* text;
};

// In the order the texts are listed, as the system shows them.
const FailureText kFailureTexts[] = {
    {pfBadAlg, L"Неизвестный или неподдерживаемый алгоритм"},
    {pfBadRequest, L"Транзакция запрещена или не поддерживается"},
    {pfBadDataFormat, L"Полученные данные имеют неверный формат"},
    {pfTimeNotAvailable, L"Недоступен испточник времени"},
    {pfUnacceptedPolicy, L"Запрощенная политика не поддерживается"},
    {pfUnacceptedExtension, L"Запрошенное разрешение не поддерживается"},
    {pfAddInfoNotAvailable, L"Запрошенная дополнительная информация отсутсвует"},
    {pfSystemFailure, L"Системный сбой"},
};

// failInfo in the named-bit numbering: bit n is the bit 0x80 >> (n % 8) of content octet n / 8
// (after the unused-bits octet). DER drops trailing zero octets and counts the unused bits.
IdentObj EncodeFailureInfo(PkiFailureInfo info) {
    int highest = 31;
    while (!(info & (1u << highest))) --highest;
    const DWORD octets = static_cast<DWORD>(highest / 8 + 1);
    std::vector<BYTE> value(1 + octets, 0);
    value[0] = static_cast<BYTE>(7 - highest % 8);
    for (int n = 0; n <= highest; ++n)
        if (info & (1u << n)) value[1 + n / 8] |= static_cast<BYTE>(0x80 >> (n % 8));
    ASNT_ASN_STRUCT_INFO tlv = {};
    tlv.bClass = ASNT_CLASS_UNIVERSAL;
    tlv.dwTag = ASNT_TAG_BIT_STRING;
    IdentObj der = ASNTPutValue(tlv, value.data(), static_cast<DWORD>(value.size()));
    if (der.cbData == 0) Raise(ZUR_E_VALUE, "PkiStatusInfo::DerEncode");
    return der;
}

PkiFailureInfo DecodeFailureInfo(const IdentObj& der) {
    // The content octets, the unused-bits octet first.
    const IdentObj content = DerHelper::DecodeOctetString(der, true);
    PkiFailureInfo info = 0;
    for (DWORD n = 0; n < 32; ++n) {
        const DWORD octet = 1 + n / 8;
        if (octet < content.cbData && (content.pbData[octet] & (0x80 >> (n % 8)))) info |= 1u << n;
    }
    return info;
}

}  // namespace

PkiFreeText::PkiFreeText() = default;
PkiFreeText::PkiFreeText(const std::vector<std::wstring>& texts) : std::vector<std::wstring>(texts) {}
PkiFreeText::PkiFreeText(const std::wstring& text) : std::vector<std::wstring>(1, text) {}

bool PkiFreeText::Empty() const { return empty(); }

std::wstring PkiFreeText::ToString(unsigned int, unsigned int) const {
    std::wstring out;
    for (const auto& text : *this) out += text + L"\n";
    return out;
}

IdentObj PkiFreeText::DerEncode() const {
    std::list<IdentObj> elements;
    for (const auto& text : *this) elements.push_back(DerHelper::EncodeUtf8String(text));
    if (elements.empty()) elements.push_back(DerHelper::EncodeUtf8String(std::wstring()));
    return Sequence(elements);
}

PkiFreeText PkiFreeText::DerDecode(const IdentObj& der) {
    PkiFreeText out;
    for (const IdentObj& e : Elements(der)) out.push_back(DerHelper::DecodeUtf8String(e, false));
    return out;
}

PkiStatusInfo::PkiStatusInfo(PkiStatus status, const PkiFreeText& freeText, PkiFailureInfo failureInfo)
    : m_status(status), m_freeText(freeText), m_failureInfo(failureInfo) {}
PkiStatusInfo::PkiStatusInfo(PkiStatus status, const std::vector<std::wstring>& freeText, PkiFailureInfo failureInfo)
    : m_status(status), m_freeText(freeText), m_failureInfo(failureInfo) {}
PkiStatusInfo::PkiStatusInfo(PkiStatus status, const std::wstring& freeText, PkiFailureInfo failureInfo)
    : m_status(status), m_freeText(freeText), m_failureInfo(failureInfo) {}

std::wstring PkiStatusInfo::ToString(unsigned int, unsigned int) const { return std::wstring(); }

IdentObj PkiStatusInfo::DerEncode() const {
    std::list<IdentObj> elements{DerHelper::EncodeInteger(m_status)};
    if (!m_freeText.Empty()) elements.push_back(m_freeText.DerEncode());
    if (m_failureInfo != 0) elements.push_back(EncodeFailureInfo(m_failureInfo));
    return Sequence(elements);
}

PkiStatusInfo PkiStatusInfo::DerDecode(const IdentObj& der) {
    const std::vector<IdentObj> e = Elements(der);
    if (e.empty()) Raise(ZUR_E_VALUE, "TspResp::DerDecode ASN.1 последовательность пуста");
    const auto status = static_cast<PkiStatus>(DerHelper::DecodeInteger(e[0], false));
    size_t next = 1;
    PkiFreeText freeText;
    if (next < e.size() && IsUniversal(e[next], ASNT_TAG_SEQUENCE)) freeText = PkiFreeText::DerDecode(e[next++]);
    PkiFailureInfo failureInfo = 0;
    if (next < e.size() && IsUniversal(e[next], ASNT_TAG_BIT_STRING)) failureInfo = DecodeFailureInfo(e[next]);
    return PkiStatusInfo(status, freeText, failureInfo);
}

std::wstring PkiStatusInfo::PkiStatusToString(PkiStatus status) {
    const wchar_t* text;
    switch (status) {
    case psGranted: text = L"Успешно выполнен"; break;
    case psGrantedWithMods: text = L"Выполнен с модификациями"; break;
    case psRejection: text = L"Отказ"; break;
    case psWaiting: text = L"Ожидание"; break;
    case psRevocationWarning: text = L"Предупреждение об отзыве"; break;
    case psRevocationNotification: text = L"Уведомление об отзыве"; break;
    default: text = L"Неизвестный статус"; break;
    }
    return std::wstring(L"(") + text + L")";
}

std::wstring PkiStatusInfo::PkiFailureInfoToString(PkiFailureInfo info) {
    PkiFreeText texts;
    for (const auto& f : kFailureTexts)
        if (info & f.bit) texts.push_back(f.text);
    return texts.ToString();
}

}  // namespace pomrel
