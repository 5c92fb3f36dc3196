// TSTInfo and TimeStampResp.
#include <pomrel/tsp.h>

#include <asnt/tlv.h>
#include <derhelper/derhelper.h>

#include "internal.h"

using namespace pomrel_internal;

namespace pomrel {

// ----- TstInfo -----

TstInfo::TstInfo() : TstInfo(0) {}

TstInfo::TstInfo(int version) : m_version(version), m_ordering(false) {}

TstInfo TstInfo::CreateV1(const std::string& policy, const TspMessageImprint& imprint, const IdentObj& serialNumber,
                          const CZURFileTime& genTime, const TspAccuracy& accuracy, bool ordering,
                          const std::vector<unsigned char>& nonce, const Velloc::GeneralName& tsa,
                          const Velloc::CertExtensionList& extensions) {
    TstInfo t(1);
    t.m_policy = policy;
    t.m_imprint = imprint;
    t.m_serialNumber = serialNumber;
    t.m_genTime = genTime;
    t.m_accuracy = accuracy;
    t.m_ordering = ordering;
    t.m_nonce = nonce;
    t.m_tsa = tsa;
    t.m_extensions = extensions;
    return t;
}

std::vector<unsigned char> TstInfo::GetSerialNumber() const { return ToVector(m_serialNumber); }

std::wstring TstInfo::ToString(unsigned int, unsigned int) const { return std::wstring(); }

IdentObj TstInfo::DerEncode() const {
    std::list<IdentObj> elements{DerHelper::EncodeInteger(m_version), DerHelper::EncodeOid(m_policy),
                                 m_imprint.DerEncode(), DerHelper::EncodeLargeInteger(m_serialNumber),
                                 DerHelper::EncodeGeneralizedTime(m_genTime)};
    if (m_accuracy.Seconds() || m_accuracy.Millis() || m_accuracy.Micros()) elements.push_back(m_accuracy.DerEncode());
    if (m_ordering) elements.push_back(DerHelper::EncodeBool(true));
    if (!m_nonce.empty()) elements.push_back(DerHelper::EncodeLargeInteger(ToIdent(m_nonce)));
    const IdentObj tsa = m_tsa.DerEncode();
    if (tsa.cbData) elements.push_back(Wrap(ASNT_CLASS_CONTEXT, 0, tsa));
    if (!m_extensions.empty()) elements.push_back(EncodeExtensions(m_extensions, 1));
    return Sequence(elements);
}

TstInfo TstInfo::DerDecode(const IdentObj& der) {
    const std::vector<IdentObj> e = Elements(der);
    if (e.size() < 5)
        Raise(ZUR_E_VALUE, "TstInfo::DerDecode ASN.1 последовательность не содержит необходимого количества элементов");
    if (DerHelper::DecodeInteger(e[0], false) != 1) Raise(ZUR_E_VALUE, "Неверная версия отклика TSP");
    const std::string policy = DerHelper::DecodeOid(e[1], false);
    const TspMessageImprint imprint = TspMessageImprint::DerDecode(e[2]);
    const IdentObj serial = DerHelper::DecodeLargeInteger(e[3], false);
    const CZURFileTime genTime = DerHelper::DecodeGeneralizedTime(e[4], false);

    // The optional fields in their schema order; the first element that fits none ends the
    // reading.
    size_t next = 5;
    TspAccuracy accuracy;
    bool ordering = false;
    std::vector<unsigned char> nonce;
    Velloc::GeneralName tsa;
    Velloc::CertExtensionList extensions;
    if (next < e.size() && DerHelper::GetTag(e[next]) == ASNT_TAG_SEQUENCE) accuracy = TspAccuracy::DerDecode(e[next++]);
    if (next < e.size() && IsUniversal(e[next], ASNT_TAG_BOOLEAN)) ordering = DerHelper::DecodeBool(e[next++], false);
    if (next < e.size() && (IsUniversal(e[next], ASNT_TAG_INTEGER) || IsUniversal(e[next], 258)))
        nonce = ToVector(DerHelper::DecodeLargeInteger(e[next++], false));
    if (next < e.size() && IsContext(e[next], 0))
        tsa = Velloc::GeneralName::DerDecode(DerHelper::DecodeOctetString(e[next++], true));
    if (next < e.size() && IsContext(e[next], 1)) extensions = DecodeExtensions(e[next++]);
    return CreateV1(policy, imprint, serial, genTime, accuracy, ordering, nonce, tsa, extensions);
}

// ----- TspResp -----

TspResp::TspResp() : m_status(psWaiting, std::wstring(), 0) {}

TspResp::TspResp(const PkiStatusInfo& status, const tarnic::SignData& token) : m_status(status), m_token(token) {}

bool TspResp::IsSucceeded() const { return m_status.GetStatus() == psGranted; }

TstInfo TspResp::GetTimeStampTokenInfo() const { return TstInfo::DerDecode(m_token.encapContent.Parameters); }

std::wstring TspResp::ToString(unsigned int, unsigned int) const { return std::wstring(); }

IdentObj TspResp::DerEncode() const {
    std::list<IdentObj> elements{m_status.DerEncode()};
    tarnic::SignData token(m_token);
    const IdentObj der = token.WriteObject();
    if (der.cbData) elements.push_back(der);
    return Sequence(elements);
}

void TspResp::DerDecode(const unsigned char* data, unsigned long size) {
    const std::vector<IdentObj> e = Elements(data, size);
    if (e.empty()) Raise(ZUR_E_VALUE, "TspResp::DerDecode ASN.1 последовательность пуста");
    m_status = PkiStatusInfo::DerDecode(e[0]);
    const PkiStatus status = m_status.GetStatus();
    if (status != psGranted && status != psGrantedWithMods) return;
    if (e.size() < 2 || e[1].cbData == 0)
        Raise(ZUR_E_VALUE, "TspResp::DerDecode Отсутствует требуемое поле timeStampToken");
    m_encodedToken = ToVector(e[1]);
    m_token.ReadObject(e[1].pbData, e[1].cbData);
}

}  // namespace pomrel
