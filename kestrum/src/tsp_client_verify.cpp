// The check of a signature's RFC 3161 time-stamp token.
#include <kestrum/verify.h>

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include "failure.h"

#include <asnt/sequence.h>
#include <asnt/tlv.h>
#include <pomrel/tsp.h>
#include <win32/errors.h>
#include <win32/timeapi.h>
#include <zurkit/errors.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace Kestrum {

namespace {

const char* const kFunction = "Kestrum::VerifyTimeStamp";
const char* const kOidTstInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kOidExtendedKeyUsage = "2.5.29.37";
const char* const kOidTimeStamping = "1.3.6.1.5.5.7.3.8";

std::string OidText(const IdentObj& oid) {
    if (oid.cbData == 0 || oid.pbData == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(oid.pbData), oid.cbData);
}

std::string ExceptionText(const XZURStatus& e) {
    const CZURString& context = e.GetContextText();
    const CZURString text = context.GetLength() > 0 ? context : e.GetText();
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

// The empty description of a token that cannot be taken for one: a failed time-stamp.
void ResetAsFailed(SignedDataTimeStampInfo& info) {
    info = SignedDataTimeStampInfo();
    info.genTime = FILETIME{0, 0};
    info.accuracySeconds = 0;
    info.accuracyMillis = 0;
    info.accuracyMicros = 0;
    info.status = tsBadSignature;
}

// Whether the certificate's extended key usage names time-stamping.
bool AllowsTimeStamping(const IdentObj& der) {
    const Certificate certificate =
        Certificate::CreateCertFromByteArray(std::vector<unsigned char>(der.pbData, der.pbData + der.cbData));
    PCCERT_CONTEXT context = certificate.GetContext();
    if (context == nullptr)
        return false;
    const CERT_INFO& info = *context->pCertInfo;
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& extension = info.rgExtension[i];
        if (extension.pszObjId == nullptr || std::strcmp(extension.pszObjId, kOidExtendedKeyUsage) != 0)
            continue;
        std::list<IdentObj> purposes;
        int error = 0;
        ASNTGetSequence(&purposes, extension.Value.pbData, extension.Value.cbData, &error);
        if (error != 0)
            return false;
        for (const IdentObj& purpose : purposes) {
            ASNT_ASN_STRUCT_INFO header;
            if (ASNTGetStructInfo(&header, purpose.pbData, purpose.cbData) != 0 ||
                header.bClass != ASNT_CLASS_UNIVERSAL || header.dwTag != ASNT_TAG_OBJECT_IDENTIFIER)
                continue;
            int valueError = 0;
            const IdentObj oid = ASNTGetValue(header, purpose.pbData, purpose.cbData, &valueError);
            if (valueError == 0 && OidText(oid) == kOidTimeStamping)
                return true;
        }
    }
    return false;
}

const char* const kOidSigningCertificate = "1.2.840.113549.1.9.16.2.12";
const char* const kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
const char* const kOidSha1 = "1.3.14.3.2.26";
const char* const kOidSha256 = "2.16.840.1.101.3.4.2.1";

// How far a token's time may lie ahead of this machine's clock.
const int64_t kClockAllowanceSeconds = 300;

// The header of the DER element, which must have the tag (universal class unless said).
bool Element(const IdentObj& der, DWORD tag, ASNT_ASN_STRUCT_INFO& info, BYTE tagClass = ASNT_CLASS_UNIVERSAL) {
    return der.cbData > 0 && ASNTGetStructInfo(&info, der.pbData, der.cbData) == 0 && info.bClass == tagClass &&
           info.dwTag == tag && info.dwLength != ASNT_LENGTH_INDEFINITE &&
           info.pbContent + info.dwLength <= der.pbData + der.cbData;
}

// The children of a constructed DER element; empty when it does not parse.
std::list<IdentObj> Children(const IdentObj& der) {
    std::list<IdentObj> children;
    int error = 0;
    ASNTGetSequence(&children, der.pbData, der.cbData, &error);
    if (error != 0)
        children.clear();
    return children;
}

std::vector<unsigned char> Content(const ASNT_ASN_STRUCT_INFO& info) {
    return std::vector<unsigned char>(info.pbContent, info.pbContent + info.dwLength);
}

// The hash of the bytes with the algorithm of the object identifier; empty when no provider
// has it.
std::vector<unsigned char> HashOf(const std::string& oid, const BYTE* data, DWORD size) {
    CryptProvWrapper provider(0);
    unsigned int algId = 0;
    CryptHashWrapper hash(0);
    DWORD length = 0;
    if (!GetProviderEx(oid, CRYPT_VERIFYCONTEXT, provider.handle, &algId) ||
        !CryptCreateHash(provider.handle, algId, 0, 0, &hash.handle) || !CryptHashData(hash.handle, data, size, 0) ||
        !CryptGetHashParam(hash.handle, HP_HASHVAL, nullptr, &length, 0))
        return std::vector<unsigned char>();
    std::vector<unsigned char> value(length);
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, value.data(), &length, 0))
        return std::vector<unsigned char>();
    value.resize(length);
    return value;
}

// Whether the ESS certificate identifier (ESSCertID, or ESSCertIDv2 when v2) names the
// certificate: its hash, and, when given, its issuer and serial number.
bool NamesCertificate(const IdentObj& certId, bool v2, const IdentObj& certificate, const CERT_INFO& info) {
    ASNT_ASN_STRUCT_INFO header;
    if (!Element(certId, ASNT_TAG_SEQUENCE, header))
        return false;
    std::list<IdentObj> fields = Children(certId);
    std::string hashOid = v2 ? kOidSha256 : kOidSha1;
    if (v2 && !fields.empty() && Element(fields.front(), ASNT_TAG_SEQUENCE, header)) {
        const std::list<IdentObj> algorithm = Children(fields.front());
        ASNT_ASN_STRUCT_INFO oid;
        if (algorithm.empty() || !Element(algorithm.front(), ASNT_TAG_OBJECT_IDENTIFIER, oid))
            return false;
        int error = 0;
        hashOid = OidText(ASNTGetValue(oid, algorithm.front().pbData, algorithm.front().cbData, &error));
        if (error != 0)
            return false;
        fields.pop_front();
    }
    ASNT_ASN_STRUCT_INFO hash;
    if (fields.empty() || !Element(fields.front(), ASNT_TAG_OCTET_STRING, hash))
        return false;
    const std::vector<unsigned char> expected = HashOf(hashOid, certificate.pbData, certificate.cbData);
    if (expected.empty() || expected != Content(hash))
        return false;
    fields.pop_front();
    if (fields.empty())
        return true;
    // IssuerSerial: the issuer among the GeneralNames (a directoryName, [4]) and the serial.
    const std::list<IdentObj> issuerSerial = Children(fields.front());
    ASNT_ASN_STRUCT_INFO serial;
    if (issuerSerial.size() < 2 || !Element(*std::next(issuerSerial.begin()), ASNT_TAG_INTEGER, serial))
        return false;
    std::vector<unsigned char> serialBytes(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData);
    std::reverse(serialBytes.begin(), serialBytes.end());
    if (Content(serial) != serialBytes)
        return false;
    const std::vector<unsigned char> issuer(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData);
    for (const IdentObj& name : Children(issuerSerial.front())) {
        ASNT_ASN_STRUCT_INFO directory;
        if (!Element(name, 4, directory, ASNT_CLASS_CONTEXT))
            continue;
        if (std::vector<unsigned char>(directory.pbContent, directory.pbContent + directory.dwLength) == issuer)
            return true;
    }
    return false;
}

// Whether the token's signer binds its certificate to the token (RFC 3161 through RFC 2634
// and RFC 5035): a signed signingCertificate or signingCertificateV2 attribute, each present
// one held once with one value whose first identifier names the certificate. Without the
// binding a certificate of the same key (a rogue twin) could be put in the real one's place.
bool BindsCertificate(const tarnic::MessageSignerInfo& signer, const IdentObj& certificate) {
    const Certificate parsed = Certificate::CreateCertFromByteArray(
        std::vector<unsigned char>(certificate.pbData, certificate.pbData + certificate.cbData));
    if (parsed.GetContext() == nullptr)
        return false;
    int found = 0;
    for (const tarnic::OneAttributesSet& attribute : signer.signedAttributes) {
        const bool v1 = attribute.getAttrOID() == kOidSigningCertificate;
        const bool v2 = attribute.getAttrOID() == kOidSigningCertificateV2;
        if (!v1 && !v2)
            continue;
        ++found;
        if (attribute.getEntryCount() != 1)
            return false;
        const std::list<IdentObj> fields = Children(attribute.getEntry(0));
        const std::list<IdentObj> ids = fields.empty() ? std::list<IdentObj>() : Children(fields.front());
        if (ids.empty() || !NamesCertificate(ids.front(), v2, certificate, *parsed.GetContext()->pCertInfo))
            return false;
    }
    return found > 0;
}

int64_t Seconds(const FILETIME& time) {
    return static_cast<int64_t>(((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
                                10000000ULL);
}

// Whether the time lies ahead of this machine's clock beyond the allowance: a time no service
// can have given yet.
bool AheadOfClock(const FILETIME& time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Seconds(time) > Seconds(now) + kClockAllowanceSeconds;
}

// Whether the time lies within the certificate's validity.
bool WithinValidity(const FILETIME& time, const IdentObj& certificate) {
    const Certificate parsed = Certificate::CreateCertFromByteArray(
        std::vector<unsigned char>(certificate.pbData, certificate.pbData + certificate.cbData));
    if (parsed.GetContext() == nullptr)
        return false;
    const CERT_INFO& info = *parsed.GetContext()->pCertInfo;
    const int64_t at = Seconds(time);
    return at >= Seconds(info.NotBefore) && at <= Seconds(info.NotAfter);
}

// The cause of a failed check of the service's certificate.
TimeStampStatus StatusOfCertificateCheck(const CheckCertificate::Result& check) {
    switch (check.code) {
    case CheckCertificate::chkChainStatus:
        return (check.lastError & CERT_TRUST_IS_REVOKED) != 0 ? tsTsaCertificateRevoked : tsTsaCertificateUntrusted;
    case CheckCertificate::chkTimeInvalid: return tsTsaCertificateOutOfPeriod;
    case CheckCertificate::chkWrongUsage: return tsNotTimeStampingCertificate;
    default: return tsTsaCertificateUntrusted;
    }
}

// The stores a token's signer certificate is looked up in when the token does not carry it: the
// verification's extra store and the current user's stores, as one collection (null when it
// cannot be opened).
HCERTSTORE OpenSignerLookupStores(HCERTSTORE extraStore) {
    HCERTSTORE collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (collection == nullptr) return nullptr;
    if (extraStore != nullptr) CertAddStoreToCollection(collection, extraStore, 0, 0);
    for (const wchar_t* name : {L"My", L"AddressBook", L"CA", L"Root"}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        if (store == nullptr) continue;
        CertAddStoreToCollection(collection, store, 0, 0);
        CertCloseStore(store, 0);
    }
    return collection;
}

// A hashing failure of the signature value: tsNotThisSign, and the failure reported with `log`.
template <class Stream>
bool HashFailed(Stream&& log, SignedDataTimeStampInfo& info, Result* result, int code, DWORD error) {
    info.status = tsNotThisSign;
    return ReportFailure(log, result, code, error);
}

}  // namespace

bool VerifyTimeStamp(SignedDataTimeStampInfo& info, const SignCheckingResult& signature, HCERTSTORE extraStore,
                     Result* result) {
    return detail::VerifyTimeStampAt(info, signature, extraStore, result, 0);
}

namespace detail {

bool VerifyTimeStampAt(SignedDataTimeStampInfo& info, const SignCheckingResult& signature, HCERTSTORE extraStore,
                       Result* result, int depth) {
    KESTRUM_TRACE(kFunction, info, signature, extraStore, result);
    // info may be a part of signature: what is needed is taken before info changes.
    const std::vector<unsigned char> token = signature.timeStampToken;
    if (token.empty()) {
        KESTRUM_LOG(LevelWarning, UnitTspClient, __LINE__, kFunction) << "Time stamp not found";
        SetLastError(NTE_NOT_FOUND);
        return true;
    }
    const IdentObj& value = signature.signerInfo.signature;
    std::vector<unsigned char> stamped(value.pbData, value.pbData + value.cbData);
    std::reverse(stamped.begin(), stamped.end());

    try {
        tarnic::SignData tokenData;
        int readError = 0;
        if (!tokenData.ReadObject(token.data(), static_cast<DWORD>(token.size()), &readError)) {
            const DWORD error = readError != 0 ? static_cast<DWORD>(readError) : ERROR_BAD_ARGUMENTS;
            ResetAsFailed(info);
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                    << "Error reading data with message \"" << "tarnic::SignData::ReadObject" << "\" and status code: "
                    << readError,
                result, errArgReadSignDataFailed, error);
        }
        // Only a token over a TSTInfo is a time-stamp: any signed data whose content happens
        // to decode as one is not.
        if (OidText(tokenData.encapContent.ObjId) != kOidTstInfo) {
            ResetAsFailed(info);
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                    << "The time stamp token holds content of type \"" << OidText(tokenData.encapContent.ObjId)
                    << "\" instead of TSTInfo",
                result, errArgReadSignDataFailed, NTE_BAD_DATA);
        }
        const pomrel::TstInfo tstInfo = pomrel::TstInfo::DerDecode(tokenData.encapContent.Parameters);
        const pomrel::TspMessageImprint& imprint = tstInfo.GetMessageImprint();
        const std::string hashOid = OidText(imprint.GetHashAlgorithm().ObjId);
        info.policy = tstInfo.GetPolicy();
        info.hashAlgorithm = hashOid;
        info.hashedMessage = imprint.GetHashedMessage();
        info.serialNumber = tstInfo.GetSerialNumber();
        info.tsaName = tstInfo.GetTsa().GetValue().cbData > 0 ? tstInfo.GetTsa().ToString() : std::wstring();
        info.genTime = tstInfo.GetGenTime();
        info.accuracySeconds = tstInfo.GetAccuracy().Seconds();
        info.accuracyMillis = tstInfo.GetAccuracy().Millis();
        info.accuracyMicros = tstInfo.GetAccuracy().Micros();
        info.tsaCertificate.clear();

        CryptProvWrapper provider(0);
        unsigned int algId = 0;
        if (!GetProviderEx(hashOid, CRYPT_VERIFYCONTEXT, provider.handle, &algId)) {
            // The imprint cannot be checked: the token is not taken as valid.
            info.status = tsNotThisSign;
            return ReportFailure(KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                                     << "Crypto provider hasn't been found for hash algorithm \"" << hashOid << "\"",
                                 result, errCSPNotFoundForHashAlg, NTE_BAD_ALGID, hashOid);
        }
        KESTRUM_LOG(LevelInfo, UnitTspClient, __LINE__, kFunction)
            << "Using " << ProviderText(provider.handle) << " for hash algorithm \"" << hashOid << "\" (" << algId
            << ")";

        CryptHashWrapper hash(0);
        if (!CryptCreateHash(provider.handle, algId, 0, 0, &hash.handle)) {
            const DWORD error = GetLastError();
            info.status = tsNotThisSign;
            return ReportFailure(KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                                     << "CryptCreateHash failed for ALG_ID = " << algId << " with error: " << error,
                                 result, errCreatingHash, error, algId);
        }
        if (!CryptHashData(hash.handle, stamped.data(), static_cast<DWORD>(stamped.size()), 0)) {
            const DWORD error = GetLastError();
            return HashFailed(KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                                  << "Hashing data failed with error: " << error,
                              info, result, errHashingData, error);
        }
        DWORD size = 0;
        if (!CryptGetHashParam(hash.handle, HP_HASHVAL, nullptr, &size, 0)) {
            const DWORD error = GetLastError();
            return HashFailed(KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                                  << "CryptGetHashParam failed with error: " << error,
                              info, result, errGettingHashParams, error);
        }
        std::vector<unsigned char> digest(size);
        if (!CryptGetHashParam(hash.handle, HP_HASHVAL, digest.data(), &size, 0)) {
            const DWORD error = GetLastError();
            return HashFailed(KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                                  << "CryptGetHashParam failed with error: " << error,
                              info, result, errGettingHashParams, error);
        }
        digest.resize(size);
        if (digest != info.hashedMessage) {
            info.status = tsNotThisSign;
            SetLastError(NTE_BAD_DATA);
            return false;
        }

        std::list<SignCheckingResult> signers;
        bool verified = VerifySignDataAt(std::vector<unsigned char>(), token, extraStore, signers, nullptr, depth + 1);
        if (!signers.empty() && signers.front().signatureStatus == TRUST_E_NO_SIGNER_CERT) {
            // A token without the service's certificate (a request that did not ask for it):
            // the signer is looked up in the user's stores too.
            CertStoreWrapper lookup(OpenSignerLookupStores(extraStore));
            if (lookup.handle != nullptr) {
                signers.clear();
                verified = VerifySignDataAt(std::vector<unsigned char>(), token, lookup.handle, signers, nullptr,
                                            depth + 1);
            }
            if (!signers.empty() && signers.front().signatureStatus == TRUST_E_NO_SIGNER_CERT) {
                KESTRUM_LOG(LevelWarning, UnitTspClient, __LINE__, kFunction)
                    << "Time stamp token failed: the certificate of its service was not found";
                info.status = tsNoTsaCertificate;
                SetLastError(TRUST_E_NO_SIGNER_CERT);
                return false;
            }
        }
        if (signers.empty()) {
            info.status = tsBadSignature;
            if (verified)
                SetLastError(TRUST_E_NO_SIGNER_CERT);
            return false;
        }
        const SignCheckingResult& signer = signers.front();
        const IdentObj& certificate = signer.signerCertificate;
        info.tsaCertificate.assign(certificate.pbData, certificate.pbData + certificate.cbData);
        // The token counts only when it verified, its time is possible and within its signer
        // certificate's validity, the certificate passed its check, is a time-stamping
        // certificate and is bound to the token. The first of these that fails is the cause.
        const auto refuse = [&](TimeStampStatus status, DWORD error, const char* why) {
            KESTRUM_LOG(LevelWarning, UnitTspClient, __LINE__, kFunction)
                << "Time stamp token failed (status " << static_cast<int>(status) << "): " << why
                << "; signature status " << signer.signatureStatus << ", certificate check code "
                << signer.certificateCheck.code << " (" << signer.certificateCheck.lastError << ")";
            info.status = status;
            SetLastError(error);
            return false;
        };
        // A signature that can be forged was not checked: it is neither right nor wrong.
        if (signer.signatureStatus == SignStatusWeakAlgorithm)
            return refuse(tsWeakAlgorithm, SignStatusWeakAlgorithm, "its signature is made with a weak algorithm");
        if (!verified || signer.signatureStatus != 0)
            return refuse(tsBadSignature, signer.signatureStatus != 0 ? signer.signatureStatus : NTE_BAD_SIGNATURE,
                          "its signature does not verify");
        if (AheadOfClock(info.genTime)) return refuse(tsBadTime, ERROR_INVALID_TIME, "its time lies in the future");
        if (!WithinValidity(info.genTime, certificate))
            return refuse(tsTsaCertificateNotValidAtTime, ERROR_INVALID_TIME,
                          "its time lies outside its certificate's validity");
        if (signer.certificateCheck.code != 0)
            return refuse(StatusOfCertificateCheck(signer.certificateCheck), NTE_BAD_SIGNATURE,
                          "its certificate did not pass its check");
        if (!AllowsTimeStamping(certificate))
            return refuse(tsNotTimeStampingCertificate, NTE_BAD_SIGNATURE,
                          "its certificate is not one for time-stamping");
        // Last: a token whose certificate is in order in every other way may still not be bound
        // to it (a rogue twin of the same key put in the real one's place).
        if (!BindsCertificate(signer.signerInfo, certificate))
            return refuse(tsBadSignature, NTE_BAD_SIGNATURE,
                          "its signing-certificate attribute is missing or does not name the certificate that "
                          "signed it");
        info.status = tsOk;
        return true;
    } catch (const XZURStatus& e) {
        const DWORD error = ZUR::StatusToWin32(e.GetStatus());
        ResetAsFailed(info);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "Error reading data with message \"" << ExceptionText(e) << "\" and status code: " << e.GetStatus(),
            result, errArgReadSignDataFailed, error);
    }
}

}  // namespace detail

}  // namespace Kestrum
