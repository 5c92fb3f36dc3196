// The RFC 3161 time-stamp messages as value types with DER codecs: MessageImprint, Accuracy,
// TimeStampReq, TimeStampResp and TSTInfo (the content of a time-stamp token).
//
// Long integers (nonce, serial number) are held as the little-endian two's complement bytes of
// the DER value helpers. The decoders raise XZURStatus for malformed input and never return an
// error; the encoders raise only when the toolkit fails.
#pragma once

#include <asnt/identobj.h>
#include <asnt/sequence.h>
#include <pomrel/pkistatus.h>
#include <tarnic/signeddata.h>
#include <velloc/certextension.h>
#include <velloc/generalname.h>

#include <string>
#include <vector>

namespace pomrel {

class TspMessageImprint {
public:
    TspMessageImprint();
    TspMessageImprint(const ASNAlgorithmIdentifier& hashAlgorithm, const std::vector<unsigned char>& hashedMessage);
    // The algorithm without parameters.
    TspMessageImprint(const char* hashOid, const std::vector<unsigned char>& hashedMessage);

    const ASNAlgorithmIdentifier& GetHashAlgorithm() const { return m_hashAlgorithm; }
    const std::vector<unsigned char>& GetHashedMessage() const { return m_hashedMessage; }
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // SEQUENCE { AlgorithmIdentifier, OCTET STRING }. An empty hashed message raises status
    // ZUR_E_ARGUMENT.
    IdentObj DerEncode() const;
    static TspMessageImprint DerDecode(const IdentObj& der);

private:
    ASNAlgorithmIdentifier m_hashAlgorithm;
    std::vector<unsigned char> m_hashedMessage;
};

class TspAccuracy {
public:
    TspAccuracy();
    TspAccuracy(int seconds, int millis, int micros);

    int Seconds() const { return m_seconds; }
    int Millis() const { return m_millis; }
    int Micros() const { return m_micros; }
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // SEQUENCE { seconds INTEGER (always), millis [0] IMPLICIT INTEGER when not 0, micros [1]
    // IMPLICIT INTEGER when not 0 }.
    IdentObj DerEncode() const;
    // Every field optional, as RFC 3161 has it; millis and micros are read by their tag numbers
    // 0 and 1, primitive (80, 81) or constructed.
    static TspAccuracy DerDecode(const IdentObj& der);

private:
    int m_seconds;
    int m_millis;
    int m_micros;
};

class TspRequest {
public:
    // Version 1, an empty imprint, no policy, no nonce, no certificate request, no extensions.
    TspRequest();

    static TspRequest CreateV1(const TspMessageImprint& imprint, const std::string& reqPolicy,
                               const std::vector<unsigned char>& nonce, bool certReq,
                               const Velloc::CertExtensionList& extensions);

    int GetVersion() const { return m_version; }
    const TspMessageImprint& GetMessageImprint() const { return m_imprint; }
    const std::string& GetReqPolicy() const { return m_reqPolicy; }
    const std::vector<unsigned char>& GetNonce() const { return m_nonce; }
    bool GetCertReq() const { return m_certReq; }
    const Velloc::CertExtensionList& GetExtensions() const { return m_extensions; }
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // The DER TimeStampReq; the optional fields only when present.
    std::vector<unsigned char> DerEncode() const;
    static TspRequest DerDecode(const unsigned char* data, unsigned long size);

private:
    TspRequest(int version, const TspMessageImprint& imprint, const std::string& reqPolicy,
               const std::vector<unsigned char>& nonce, bool certReq, const Velloc::CertExtensionList& extensions);

    int m_version;
    TspMessageImprint m_imprint;
    std::string m_reqPolicy;
    std::vector<unsigned char> m_nonce;
    bool m_certReq;
    Velloc::CertExtensionList m_extensions;
};

class TstInfo {
public:
    // Version 0, everything empty or 0.
    TstInfo();

    static TstInfo CreateV1(const std::string& policy, const TspMessageImprint& imprint, const IdentObj& serialNumber,
                            const CZURFileTime& genTime, const TspAccuracy& accuracy, bool ordering,
                            const std::vector<unsigned char>& nonce, const Velloc::GeneralName& tsa,
                            const Velloc::CertExtensionList& extensions);

    int GetVersion() const { return m_version; }
    const std::string& GetPolicy() const { return m_policy; }
    const TspMessageImprint& GetMessageImprint() const { return m_imprint; }
    std::vector<unsigned char> GetSerialNumber() const;
    const CZURFileTime& GetGenTime() const { return m_genTime; }
    const TspAccuracy& GetAccuracy() const { return m_accuracy; }
    bool GetOrdering() const { return m_ordering; }
    const std::vector<unsigned char>& GetNonce() const { return m_nonce; }
    const Velloc::GeneralName& GetTsa() const { return m_tsa; }
    const Velloc::CertExtensionList& GetExtensions() const { return m_extensions; }
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // The DER TSTInfo; the TSA as an explicit [0] around its GeneralName, the extensions as
    // [1] IMPLICIT.
    IdentObj DerEncode() const;
    static TstInfo DerDecode(const IdentObj& der);

private:
    explicit TstInfo(int version);

    int m_version;
    std::string m_policy;
    TspMessageImprint m_imprint;
    IdentObj m_serialNumber;
    CZURFileTime m_genTime;
    TspAccuracy m_accuracy;
    bool m_ordering;
    std::vector<unsigned char> m_nonce;
    Velloc::GeneralName m_tsa;
    Velloc::CertExtensionList m_extensions;
};

class TspResp {
public:
    // Status psWaiting with a free text of one empty text, no token.
    TspResp();
    // The encoded token stays empty.
    TspResp(const PkiStatusInfo& status, const tarnic::SignData& token);

    const PkiStatusInfo& GetStatusInfo() const { return m_status; }
    // Only status psGranted.
    bool IsSucceeded() const;
    const tarnic::SignData& GetTimeStampToken() const { return m_token; }
    tarnic::SignData& GetTimeStampToken() { return m_token; }
    std::vector<unsigned char> GetEncodedToken() const { return m_encodedToken; }
    // TstInfo::DerDecode of the token's encapsulated content.
    TstInfo GetTimeStampTokenInfo() const;
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // SEQUENCE { status, the token's DER when it encodes to anything }.
    IdentObj DerEncode() const;
    // Replaces the status; with status psGranted or psGrantedWithMods the token must be there and
    // replaces the encoded token and the token. A token that tarnic cannot read is not reported
    // here.
    void DerDecode(const unsigned char* data, unsigned long size);

private:
    PkiStatusInfo m_status;
    std::vector<unsigned char> m_encodedToken;
    tarnic::SignData m_token;
};

}  // namespace pomrel
