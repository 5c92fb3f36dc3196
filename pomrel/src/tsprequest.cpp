// MessageImprint, Accuracy and TimeStampReq.
#include <pomrel/tsp.h>

#include <asnt/tlv.h>
#include <derhelper/derhelper.h>
#include <zurkit/errors.h>

#include "internal.h"

using namespace pomrel_internal;

namespace pomrel {

namespace {

const char kTooFewInRequest[] =
    "TspRequest::DerDecode ASN.1 последовательность не содержит необходимого количества элементов";

}  // namespace

// ----- TspMessageImprint -----

TspMessageImprint::TspMessageImprint() = default;

TspMessageImprint::TspMessageImprint(const ASNAlgorithmIdentifier& hashAlgorithm,
                                     const std::vector<unsigned char>& hashedMessage)
    : m_hashAlgorithm(hashAlgorithm), m_hashedMessage(hashedMessage) {}

TspMessageImprint::TspMessageImprint(const char* hashOid, const std::vector<unsigned char>& hashedMessage)
    : m_hashAlgorithm(hashOid), m_hashedMessage(hashedMessage) {}

std::wstring TspMessageImprint::ToString(unsigned int, unsigned int) const { return std::wstring(); }

IdentObj TspMessageImprint::DerEncode() const {
    if (m_hashedMessage.empty()) Raise(ZUR_E_ARGUMENT, "TspMessageImprint::DerEncode");
    return Sequence({m_hashAlgorithm.WriteData(nullptr),
                     DerHelper::EncodeOctetString(m_hashedMessage.data(), static_cast<DWORD>(m_hashedMessage.size()))});
}

TspMessageImprint TspMessageImprint::DerDecode(const IdentObj& der) {
    const std::vector<IdentObj> e = Elements(der);
    if (e.size() < 2)
        Raise(ZUR_E_VALUE,
              "ASNAlgorithmIdentifier::DerDecode ASN.1 последовательность не содержит достаточного количества элементов");
    ASNAlgorithmIdentifier algorithm;
    algorithm.ReadData(e[0].pbData, e[0].cbData, nullptr);
    return TspMessageImprint(algorithm, ToVector(DerHelper::DecodeOctetString(e[1], false)));
}

// ----- TspAccuracy -----

TspAccuracy::TspAccuracy() : m_seconds(0), m_millis(0), m_micros(0) {}
TspAccuracy::TspAccuracy(int seconds, int millis, int micros) : m_seconds(seconds), m_millis(millis), m_micros(micros) {}

std::wstring TspAccuracy::ToString(unsigned int, unsigned int) const { return std::wstring(); }

IdentObj TspAccuracy::DerEncode() const {
    std::list<IdentObj> elements{DerHelper::EncodeInteger(m_seconds)};
    // [0] and [1] IMPLICIT INTEGER: primitive, as RFC 3161 defines them.
    if (m_millis != 0) elements.push_back(Retag(DerHelper::EncodeInteger(m_millis), ASNT_CLASS_CONTEXT, false, 0));
    if (m_micros != 0) elements.push_back(Retag(DerHelper::EncodeInteger(m_micros), ASNT_CLASS_CONTEXT, false, 1));
    return Sequence(elements);
}

TspAccuracy TspAccuracy::DerDecode(const IdentObj& der) {
    const std::vector<IdentObj> e = Elements(der);
    if (e.empty()) Raise(ZUR_E_VALUE, "TspAccuracy::DerDecode ASN.1 последовательность пуста");
    TspAccuracy out;
    size_t next = 0;
    // seconds is optional: a universal first element must be it (anything else is the wrong type).
    if (DerHelper::IsUniversalTag(e[0])) out.m_seconds = DerHelper::DecodeInteger(e[next++], false);
    if (next < e.size() && IsContext(e[next], 0)) out.m_millis = DerHelper::DecodeInteger(e[next++], true);
    if (next < e.size() && IsContext(e[next], 1)) out.m_micros = DerHelper::DecodeInteger(e[next++], true);
    return out;
}

// ----- TspRequest -----

TspRequest::TspRequest() : m_version(1), m_certReq(false) {}

TspRequest::TspRequest(int version, const TspMessageImprint& imprint, const std::string& reqPolicy,
                       const std::vector<unsigned char>& nonce, bool certReq,
                       const Velloc::CertExtensionList& extensions)
    : m_version(version),
      m_imprint(imprint),
      m_reqPolicy(reqPolicy),
      m_nonce(nonce),
      m_certReq(certReq),
      m_extensions(extensions) {}

TspRequest TspRequest::CreateV1(const TspMessageImprint& imprint, const std::string& reqPolicy,
                                const std::vector<unsigned char>& nonce, bool certReq,
                                const Velloc::CertExtensionList& extensions) {
    return TspRequest(1, imprint, reqPolicy, nonce, certReq, extensions);
}

std::wstring TspRequest::ToString(unsigned int, unsigned int) const { return std::wstring(); }

std::vector<unsigned char> TspRequest::DerEncode() const {
    std::list<IdentObj> elements{DerHelper::EncodeInteger(m_version), m_imprint.DerEncode()};
    if (!m_reqPolicy.empty()) elements.push_back(DerHelper::EncodeOid(m_reqPolicy));
    if (!m_nonce.empty()) elements.push_back(DerHelper::EncodeLargeInteger(ToIdent(m_nonce)));
    if (m_certReq) elements.push_back(DerHelper::EncodeBool(true));
    if (!m_extensions.empty()) elements.push_back(EncodeExtensions(m_extensions, 0));
    return ToVector(Sequence(elements));
}

TspRequest TspRequest::DerDecode(const unsigned char* data, unsigned long size) {
    const std::vector<IdentObj> e = Elements(data, size);
    if (e.size() < 2) Raise(ZUR_E_VALUE, kTooFewInRequest);
    if (DerHelper::DecodeInteger(e[0], false) != 1) Raise(ZUR_E_VALUE, "Неверная версия запроса TSP");
    const TspMessageImprint imprint = TspMessageImprint::DerDecode(e[1]);

    // The optional fields in their schema order; the first element that fits none ends the
    // reading.
    size_t next = 2;
    std::string policy;
    std::vector<unsigned char> nonce;
    bool certReq = false;
    Velloc::CertExtensionList extensions;
    if (next < e.size() && IsUniversal(e[next], ASNT_TAG_OBJECT_IDENTIFIER))
        policy = DerHelper::DecodeOid(e[next++], false);
    if (next < e.size() && (IsUniversal(e[next], ASNT_TAG_INTEGER) || IsUniversal(e[next], 258)))
        nonce = ToVector(DerHelper::DecodeLargeInteger(e[next++], false));
    if (next < e.size() && IsUniversal(e[next], ASNT_TAG_BOOLEAN)) certReq = DerHelper::DecodeBool(e[next++], false);
    if (next < e.size() && IsContext(e[next], 0)) extensions = DecodeExtensions(e[next++]);
    return CreateV1(imprint, policy, nonce, certReq, extensions);
}

}  // namespace pomrel
