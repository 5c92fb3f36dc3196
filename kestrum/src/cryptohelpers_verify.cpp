// The signature checking core: every signer of a SignedData judged against a hash of its
// content, one result per signer.
#include <kestrum/verify.h>

#include <kestrum/checkcertificate.h>
#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <asnt/tlv.h>
#include <pomrel/tsp.h>
#include <tarnic/attributes.h>
#include <win32/certstore.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace Kestrum {

namespace {

const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";

// GOST R 34.11-94 (CryptoPro parameters) of the empty message: the standard value, which we
// compute, and the value the openssl GOST engine writes into its signatures of empty content.
const BYTE kGost94Empty[32] = {0x98, 0x1e, 0x5f, 0x3c, 0xa3, 0x0c, 0x84, 0x14, 0x87, 0x83, 0x0f,
                               0x84, 0xfb, 0x43, 0x3e, 0x13, 0xac, 0x11, 0x01, 0x56, 0x9b, 0x9c,
                               0x13, 0x58, 0x4a, 0xc4, 0x83, 0x23, 0x4c, 0xd6, 0x56, 0xc0};
const BYTE kGost94EmptyOfEngine[32] = {0x3f, 0x25, 0xbc, 0x1f, 0xbb, 0xce, 0x27, 0xca, 0x10, 0xfb, 0x19,
                                       0x58, 0xf3, 0x19, 0x47, 0x3a, 0xe7, 0xe1, 0x74, 0x82, 0xc3, 0xb5,
                                       0x3e, 0xcf, 0x47, 0xa7, 0xe2, 0xde, 0x8a, 0xab, 0xe4, 0xc8};
// The time-stamp token attribute, which ReadAttributes looks for among the unsigned attributes.
const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The flag of the signing functions that lets a repeated signing replace its earlier signer.
const DWORD kReplaceSigner = 0x80000;

// Two empty blobs are equal whatever their pointers, so memcmp is never reached with a length of
// zero.
bool SameBytes(const BYTE* a, DWORD aSize, const BYTE* b, DWORD bSize) {
    return aSize == bSize && (aSize == 0 || std::memcmp(a, b, aSize) == 0);
}

// The content is empty (its hash is the standard GOST R 34.11-94 value of the empty message)
// and the signed digest is the engine's value for it: a signature the peer made of empty
// content, valid as far as the content goes.
bool EngineDigestOfEmptyContent(const IdentObj& signedDigest, const std::vector<unsigned char>& hash) {
    // Both conditions must hold: the computed hash is exactly the 32-byte empty-message value, and
    // the signed digest is the engine's value. Any other content never gets this allowance.
    return hash.size() == sizeof kGost94Empty && std::memcmp(hash.data(), kGost94Empty, sizeof kGost94Empty) == 0 &&
           SameBytes(signedDigest.pbData, signedDigest.cbData, kGost94EmptyOfEngine,
                     static_cast<DWORD>(sizeof kGost94EmptyOfEngine));
}

bool SameBytes(const IdentObj& a, const BYTE* b, DWORD bSize) { return SameBytes(a.pbData, a.cbData, b, bSize); }

// Algorithm identifiers hold dotted OID text. An empty or null blob gives an empty string, which
// callers treat as no algorithm.
std::string OidText(const IdentObj& oid) {
    if (oid.cbData == 0 || oid.pbData == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(oid.pbData), oid.cbData);
}

// A zero FILETIME stands for no signing time, and the check time then falls back to the time-stamp
// token.
bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

// The natural form of the single DER value der, when it is a primitive universal value of
// one of the two tags.
bool DecodeValue(const IdentObj& der, DWORD tag, DWORD otherTag, IdentObj& value) {
    if (der.cbData == 0 || der.pbData == nullptr)
        return false;
    ASNT_ASN_STRUCT_INFO info;
    if (ASNTGetStructInfo(&info, der.pbData, der.cbData) != 0)
        return false;
    // tag and otherTag let one call accept either UTCTime or GeneralizedTime; passing the same tag
    // twice accepts only that tag.
    if (info.bClass != ASNT_CLASS_UNIVERSAL || info.bConstructed != 0 || (info.dwTag != tag && info.dwTag != otherTag))
        return false;
    int err = 0;
    // Success depends only on err; value may already have been assigned when err is set.
    value = ASNTGetValue(info, der.pbData, der.cbData, &err);
    return err == 0;
}

// Issuer Name and serial number both equal the certificate's.
bool SameIssuerAndSerial(const tarnic::MessageSignerInfo& signerInfo, const CERT_INFO& info) {
    // An empty serial never matches, so a signer named by key identifier cannot pass as an
    // issuer-and-serial match. Both parts are compared byte for byte with the CERT_INFO blobs.
    return signerInfo.serialNumber.cbData > 0 &&
           SameBytes(signerInfo.serialNumber, info.SerialNumber.pbData, info.SerialNumber.cbData) &&
           SameBytes(signerInfo.issuer, info.Issuer.pbData, info.Issuer.cbData);
}

// The certificate (which holds a context) is the signer's.
bool SignerMatches(const tarnic::MessageSignerInfo& signerInfo, const Certificate& certificate) {
    // A present serial number selects the issuer-and-serial test even when a key identifier is
    // also present. With neither, no certificate matches. The caller must make sure the context
    // and its CERT_INFO exist.
    if (signerInfo.serialNumber.cbData > 0)
        return SameIssuerAndSerial(signerInfo, *certificate.GetContext()->pCertInfo);
    if (signerInfo.subjectKeyId.cbData > 0) {
        const std::vector<unsigned char> keyId = certificate.GetSubjectKeyId();
        return !keyId.empty() && SameBytes(signerInfo.subjectKeyId, keyId.data(), static_cast<DWORD>(keyId.size()));
    }
    return false;
}

// The signer's certificate: the SignedData's certificates first, then the extra store's.
// Empty when none is the signer's.
Certificate FindSignerCertificate(const tarnic::MessageSignerInfo& signerInfo, const tarnic::SignData& signedData,
                                  void* const& extraStore) {
    // The SignedData's own certificates are tried before extraStore; entries that do not decode
    // are skipped, and the first match wins.
    for (const IdentObj& der : signedData.certificates) {
        const Certificate certificate =
            Certificate::CreateCertFromByteArray(std::vector<unsigned char>(der.pbData, der.pbData + der.cbData));
        if (certificate.GetContext() != nullptr && IsSignByCert(signerInfo, certificate))
            return certificate;
    }
    if (extraStore != nullptr) {
        PCCERT_CONTEXT context = nullptr;
        // CertEnumCertificatesInStore frees the previous context on each call, so only the
        // matching context is freed here, when the walk stops early.
        while ((context = CertEnumCertificatesInStore(extraStore, context)) != nullptr) {
            const Certificate certificate(context);
            if (IsSignByCert(signerInfo, certificate)) {
                CertFreeCertificateContext(context);
                return certificate;
            }
        }
    }
    // Callers test the empty result through GetContext() returning null.
    return Certificate();
}

// Requires a certificate with a context; its encoded bytes become the result's signer certificate.
void KeepCertificate(SignCheckingResult& checked, const Certificate& certificate) {
    PCCERT_CONTEXT context = certificate.GetContext();
    checked.signerCertificate = IdentObj(context->pbCertEncoded, context->cbCertEncoded);
}

// What a signer's attributes say.
struct SignerAttributes {
    // True when any signed attribute exists, even one of a type not read here; this turns on the
    // attribute path of the signature check.
    bool signedPresent = false;
    bool hasContentType = false;
    // Readable means the value decoded as an OBJECT IDENTIFIER; for the message digest, as an
    // OCTET STRING.
    bool contentTypeReadable = false;
    IdentObj contentType;
    bool hasMessageDigest = false;
    bool messageDigestReadable = false;
    IdentObj messageDigest;
    // Stays zero when the attribute is absent or unreadable.
    FILETIME signingTime = {0, 0};
    // The first value of the last time-stamp token attribute that has a value.
    std::vector<unsigned char> token;
    // A content type, message digest or signing time given twice, or with other than one value:
    // one signature would then say different things to different readers.
    bool ambiguous = false;
};

// The three signed attributes (the last occurrence with a value counts) and the time-stamp
// token of the unsigned ones.
SignerAttributes ReadAttributes(const tarnic::MessageSignerInfo& signerInfo) {
    SignerAttributes found;
    found.signedPresent = !signerInfo.signedAttributes.empty();
    // Counts occurrences of content type, message digest and signing time, in slots 0, 1 and 2.
    int seen[3] = {0, 0, 0};
    for (const tarnic::OneAttributesSet& attribute : signerInfo.signedAttributes) {
        const CZURString& oid = attribute.getAttrOID();
        const bool contentType = oid == kOidContentType;
        const bool signingTime = oid == kOidSigningTime;
        const bool messageDigest = oid == kOidMessageDigest;
        if (!contentType && !signingTime && !messageDigest)
            continue;
        // The count rises before the value count is tested. A second message digest makes seen[1]
        // equal 2 and sets ambiguous, yet its value still replaces the first one below. An
        // attribute with zero values or two values is ambiguous as well.
        if (++seen[contentType ? 0 : messageDigest ? 1 : 2] > 1 || attribute.getEntryCount() != 1) {
            KESTRUM_LOG(LevelWarning, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                << "The attribute \"" << static_cast<const char*>(oid)
                << "\" is repeated or does not hold exactly one value";
            found.ambiguous = true;
        }
        // A valueless occurrence keeps whatever an earlier occurrence gave.
        if (attribute.getEntryCount() == 0)
            continue;
        const IdentObj& value = attribute.getEntry(0);
        IdentObj decoded;
        if (contentType) {
            found.hasContentType = true;
            found.contentTypeReadable =
                DecodeValue(value, ASNT_TAG_OBJECT_IDENTIFIER, ASNT_TAG_OBJECT_IDENTIFIER, decoded);
            found.contentType = decoded;
        } else if (messageDigest) {
            found.hasMessageDigest = true;
            found.messageDigestReadable = DecodeValue(value, ASNT_TAG_OCTET_STRING, ASNT_TAG_OCTET_STRING, decoded);
            found.messageDigest = decoded;
        } else if (DecodeValue(value, ASNT_TAG_UTC_TIME, ASNT_TAG_GENERALIZED_TIME, decoded) &&
                   decoded.cbData == sizeof(FILETIME)) {
            std::memcpy(&found.signingTime, decoded.pbData, sizeof(FILETIME));
        } else {
            // A later unreadable signing time wipes an earlier readable one, so the time-stamp
            // token is used instead.
            found.signingTime = FILETIME{0, 0};
        }
    }
    for (const tarnic::OneAttributesSet& attribute : signerInfo.unsignedAttributes) {
        // Only the first value of a token attribute is kept, and a later token attribute
        // overwrites an earlier one.
        if (attribute.getAttrOID() == kOidTimeStampToken && attribute.getEntryCount() > 0) {
            const IdentObj& value = attribute.getEntry(0);
            found.token.assign(value.pbData, value.pbData + value.cbData);
        }
    }
    return found;
}

// How a signer's algorithms fit the key of its certificate.
enum class AlgorithmFit { Fits, Mismatch, Weak };

// The signature algorithm (the signer info's signatureAlgorithm) must be one the certificate's
// key makes with the signer's digest algorithm: a label that does not fit the key is a forgery's
// way to have one algorithm's signature checked as another's. MD5 fits an RSA key but is weak:
// its collisions make such signatures forgeable.
AlgorithmFit FitOfAlgorithms(const std::string& keyOid, const std::string& signatureOid, const std::string& digestOid) {
    // One accepted combination of key algorithm, signature algorithm label and digest algorithm.
    struct Pair {
        const char* key;
        const char* signature;
        const char* digest;  // null: any digest the key's signatures are made over
    };
    static const Pair kPairs[] = {
        // GOST R 34.10-2001 with GOST R 34.11-94: the key's own identifier, or the combined one.
        {"1.2.643.2.2.19", "1.2.643.2.2.19", "1.2.643.2.2.9"},
        {"1.2.643.2.2.19", "1.2.643.2.2.3", "1.2.643.2.2.9"},
        // GOST R 34.10-2012 with GOST R 34.11-2012, 256 and 512 bits.
        {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2"},
        {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},
        {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3"},
        // RSA PKCS#1 v1.5: rsaEncryption over any digest, or the combined identifiers.
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.1", nullptr},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.4", "1.2.840.113549.2.5"},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.5", "1.3.14.3.2.26"},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.14", "2.16.840.1.101.3.4.2.4"},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.2.1"},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.12", "2.16.840.1.101.3.4.2.2"},
        {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.13", "2.16.840.1.101.3.4.2.3"},
    };
    static const char* const kRsaDigests[] = {"1.2.840.113549.2.5", "1.3.14.3.2.26", "2.16.840.1.101.3.4.2.4",
                                              "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                              "2.16.840.1.101.3.4.2.3"};
    bool fits = false;
    // Every pair is visited. A pair with a null digest accepts any of kRsaDigests, so an
    // rsaEncryption label with SHA-256 (2.16.840.1.101.3.4.2.1) fits.
    for (const Pair& pair : kPairs) {
        if (keyOid != pair.key || signatureOid != pair.signature)
            continue;
        if (pair.digest != nullptr)
            fits = fits || digestOid == pair.digest;
        else
            fits = fits || std::find(std::begin(kRsaDigests), std::end(kRsaDigests), digestOid) != std::end(kRsaDigests);
    }
    // A key that no pair names, including an empty keyOid, is always a Mismatch.
    if (!fits)
        return AlgorithmFit::Mismatch;
    // The weak test comes after the fit test. MD5 under a label that does not fit reports
    // Mismatch; under rsaEncryption or its combined label it reports Weak.
    return digestOid == "1.2.840.113549.2.5" ? AlgorithmFit::Weak : AlgorithmFit::Fits;
}

// The size of the values of the hash object.
DWORD HashSize(HCRYPTHASH hash) {
    // A failed query gives zero, which never equals a non-empty hash's size, so the caller rejects
    // the signer.
    DWORD size = 0;
    DWORD length = sizeof(size);
    if (!CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0))
        return 0;
    return size;
}

}  // namespace

bool IsSignByCert(const tarnic::MessageSignerInfo& signerInfo, const Certificate& certificate) {
    KESTRUM_TRACE("Kestrum::IsSignByCert", signerInfo, certificate);
    // A certificate without a context or CERT_INFO is logged, sets ERROR_BAD_ARGUMENTS and counts
    // as not the signer's.
    if (certificate.GetContext() == nullptr || certificate.GetContext()->pCertInfo == nullptr) {
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::IsSignByCert") << "Wrong certificate contex";
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    return SignerMatches(signerInfo, certificate);
}

bool CheckCertSecond(const Certificate& certificate, DWORD flags, tarnic::SignData& signedData) {
    PCCERT_CONTEXT context = certificate.GetContext();
    // Tells whether a certificate may be added to signedData. Without a context, or with no
    // identical encoding already present, the answer is true.
    if (context == nullptr)
        return true;
    auto found = std::find_if(signedData.certificates.begin(), signedData.certificates.end(),
                              [context](const IdentObj& der) {
                                  return SameBytes(der, context->pbCertEncoded, context->cbCertEncoded);
                              });
    if (found == signedData.certificates.end())
        return true;
    // An identical certificate already present is refused unless kReplaceSigner is set.
    if ((flags & kReplaceSigner) == 0)
        return false;
    // Only a signer named by this certificate's issuer and serial number is this certificate's:
    // a serial number alone may belong to a certificate of another issuer.
    for (auto it = signedData.signerInfos.begin(); it != signedData.signerInfos.end(); ++it) {
        tarnic::MessageSignerInfo signerInfo;
        int error = 0;
        // Signer entries that cannot be read are skipped, not erased.
        if (signerInfo.ReadData(it->pbData, it->cbData, &error) == 0 || error != 0)
            continue;
        if (SameIssuerAndSerial(signerInfo, *context->pCertInfo)) {
            // Only the first matching signer and that certificate entry are erased. The loop
            // breaks at once, so the invalidated iterator is never advanced. If no signer matches,
            // nothing is erased but true is still returned.
            signedData.signerInfos.erase(it);
            signedData.certificates.erase(found);
            break;
        }
    }
    return true;
}

bool GetTimeStamp(const std::vector<unsigned char>& token, FILETIME& time) {
    if (token.empty())
        return false;
    try {
        tarnic::SignData signedData;
        int error = 0;
        // The token is read as a SignedData whose encapsulated content holds a TSTInfo; its
        // genTime goes into time. The token's own signature is not checked here.
        if (!signedData.ReadObject(token.data(), static_cast<DWORD>(token.size()), &error))
            return false;
        const pomrel::TstInfo info = pomrel::TstInfo::DerDecode(signedData.encapContent.Parameters);
        time = info.GetGenTime();
        return true;
    } catch (const XZURStatus&) {
        return false;
    }
}

bool CheckSignature(HCRYPTPROV provider, const std::vector<unsigned char>& hash, const tarnic::SignData& signedData,
                    void* const& extraStore, unsigned int algId, const std::string& oid,
                    std::list<SignCheckingResult>& results, Result* result) {
    // Depth 0 is the top level, where signers' time-stamp tokens are looked into.
    return detail::CheckSignatureAt(provider, hash, signedData, extraStore, algId, oid, results, result, 0);
}

template <class T>
bool VerifySign(const tarnic::SignData& signedData, Hasher<T>& hasher, void* const& extraStore,
                std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result) {
    return detail::VerifySignAt(signedData, hasher, extraStore, results, callback, result, 0);
}

template bool VerifySign<RawData>(const tarnic::SignData&, Hasher<RawData>&, void* const&,
                                  std::list<SignCheckingResult>&, ProgressCallback, Result*);
template bool VerifySign<FileData>(const tarnic::SignData&, Hasher<FileData>&, void* const&,
                                   std::list<SignCheckingResult>&, ProgressCallback, Result*);

namespace detail {

void SignerDigestAlgorithms(const tarnic::SignData& signedData, std::vector<std::string>& oids,
                            std::list<IdentObj>& unreadable) {
    // Each non-empty OID is kept once, in order of first appearance: the SignedData's list first,
    // then the signers' own algorithms.
    auto add = [&oids](const std::string& oid) {
        if (!oid.empty() && std::find(oids.begin(), oids.end(), oid) == oids.end())
            oids.push_back(oid);
    };
    for (const ASNAlgorithmIdentifier& algorithm : signedData.digestAlgorithms)
        add(OidText(algorithm.ObjId));
    // A signer whose algorithm the list lacks is checked all the same: left out, it would
    // vanish from the report.
    for (const IdentObj& der : signedData.signerInfos) {
        tarnic::MessageSignerInfo signerInfo;
        int error = 0;
        // A signer that cannot be read or names no digest algorithm goes to unreadable, to be
        // reported separately.
        if (signerInfo.ReadData(der.pbData, der.cbData, &error) == 0 || error != 0 ||
            OidText(signerInfo.digestAlgorithm.ObjId).empty()) {
            unreadable.push_back(der);
            continue;
        }
        add(OidText(signerInfo.digestAlgorithm.ObjId));
    }
}

void ReportUnreadableSigner(const IdentObj& der, const tarnic::SignData& signedData, void* const& extraStore,
                            std::list<SignCheckingResult>& results) {
    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::VerifySign") << "The signer info cannot be read";
    SignCheckingResult checked;
    int error = 0;
    // The read error is ignored; the result holds whatever could be read, with the certificate not
    // checked and the status set to NTE_BAD_SIGNATURE.
    checked.signerInfo.ReadData(der.pbData, der.cbData, &error);
    checked.certificateCheck.code = CheckCertificate::chkNotChecked;
    checked.certificateCheck.lastError = 0;
    checked.signatureStatus = NTE_BAD_SIGNATURE;
    const Certificate certificate = FindSignerCertificate(checked.signerInfo, signedData, extraStore);
    if (certificate.GetContext() != nullptr)
        KeepCertificate(checked, certificate);
    results.push_back(checked);
}

void ReportUncheckedSigners(const tarnic::SignData& signedData, const std::string& oid, DWORD status,
                            void* const& extraStore, std::list<SignCheckingResult>& results) {
    // Every readable signer of oid receives status without any check, so a missing provider or
    // failed hashing still leaves one entry per signer.
    for (const IdentObj& der : signedData.signerInfos) {
        SignCheckingResult checked;
        int error = 0;
        if (checked.signerInfo.ReadData(der.pbData, der.cbData, &error) == 0 || error != 0 ||
            OidText(checked.signerInfo.digestAlgorithm.ObjId) != oid)
            continue;
        checked.certificateCheck.code = CheckCertificate::chkNotChecked;
        checked.certificateCheck.lastError = 0;
        checked.signatureStatus = status;
        const Certificate certificate = FindSignerCertificate(checked.signerInfo, signedData, extraStore);
        if (certificate.GetContext() != nullptr)
            KeepCertificate(checked, certificate);
        results.push_back(checked);
    }
}

template <class T>
bool VerifySignAt(const tarnic::SignData& signedData, Hasher<T>& hasher, void* const& extraStore,
                  std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result, int depth) {
    KESTRUM_TRACE("Kestrum::VerifySign", signedData, hasher, extraStore, results, callback, result);
    std::vector<std::string> oids;
    std::list<IdentObj> unreadable;
    // Each digest algorithm gets a verify-only provider, from which GetProviderEx gives algId, and
    // the content is hashed once per algorithm. Then every signer of that algorithm is checked,
    // and unreadable signers are reported last.
    SignerDigestAlgorithms(signedData, oids, unreadable);
    // The first failure decides the answer and the caller's record; the signers of the other
    // algorithms are checked all the same, and those that could not be are reported with
    // their status, so that no signer goes missing from the report.
    bool ok = true;
    DWORD lastError = 0;
    // fail keeps the record and error of the first failure only; later failures just keep ok
    // false.
    const auto fail = [&](const Result& failure, DWORD error) {
        if (ok) {
            CopyResult(failure, result);
            lastError = error;
        }
        ok = false;
    };
    for (const std::string& oid : oids) {
        CryptProvWrapper provider(0);
        unsigned int algId = 0;
        if (!GetProviderEx(oid, CRYPT_VERIFYCONTEXT, provider.handle, &algId)) {
            Result failure;
            FillResult(&failure, errCSPNotFoundForHashAlg, 0, oid);
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::VerifySign")
                << "Crypto provider hasn't been found for hash algorithm \"" << oid << "\"";
            fail(failure, NTE_BAD_ALGID);
            ReportUncheckedSigners(signedData, oid, NTE_BAD_ALGID, extraStore, results);
            continue;
        }
        KESTRUM_LOG(LevelInfo, UnitCryptohelpers, __LINE__, "Kestrum::VerifySign")
            << "Using " << ProviderText(provider.handle) << " for hash algorithm \"" << oid << "\" (" << algId << ")";
        std::vector<unsigned char> hash;
        Result own;
        if (!hasher.Hash(provider.handle, algId, signedData, hash, callback, &own)) {
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::VerifySign") << "Hashing failed";
            fail(own, own.lastError);
            // A hasher that recorded no error makes its signers' status NTE_BAD_SIGNATURE.
            ReportUncheckedSigners(signedData, oid, own.lastError != 0 ? own.lastError : NTE_BAD_SIGNATURE,
                                   extraStore, results);
            continue;
        }
        // A signer that could not be checked must not go unreported behind a true answer.
        Result check;
        // A signature that does not verify is a status in results and leaves ok true. Only errors
        // of the hashing calls inside the check make this fail.
        if (!CheckSignatureAt(provider.handle, hash, signedData, extraStore, algId, oid, results, &check, depth))
            fail(check, check.lastError);
    }
    for (const IdentObj& der : unreadable)
        ReportUnreadableSigner(der, signedData, extraStore, results);
    // The first failure's error is set after all reporting is done, so it is what the caller
    // reads.
    if (!ok)
        SetLastError(lastError);
    return ok;
}

template bool VerifySignAt<RawData>(const tarnic::SignData&, Hasher<RawData>&, void* const&,
                                    std::list<SignCheckingResult>&, ProgressCallback, Result*, int);
template bool VerifySignAt<FileData>(const tarnic::SignData&, Hasher<FileData>&, void* const&,
                                     std::list<SignCheckingResult>&, ProgressCallback, Result*, int);

bool CheckSignatureAt(HCRYPTPROV provider, const std::vector<unsigned char>& hash, const tarnic::SignData& signedData,
                      void* const& extraStore, unsigned int algId, const std::string& oid,
                      std::list<SignCheckingResult>& results, Result* result, int depth) {
    KESTRUM_TRACE("Kestrum::CheckSignature", logging::Provider(provider), hash, signedData, extraStore, algId, oid,
                  results, result);
    // Each readable signer of oid gets one entry in results, unless a CryptHashData or
    // CryptSetHashParam failure returns false part way. In that case the entries of earlier
    // signers remain. Unreadable signers are skipped here.
    for (const IdentObj& der : signedData.signerInfos) {
        SignCheckingResult checked;
        int error = 0;
        if (checked.signerInfo.ReadData(der.pbData, der.cbData, &error) == 0 || error != 0)
            continue;
        if (OidText(checked.signerInfo.digestAlgorithm.ObjId) != oid)
            continue;
        checked.contentHash = hash;
        checked.certificateCheck.code = CheckCertificate::chkNotChecked;
        checked.certificateCheck.lastError = 0;

        const Certificate found = FindSignerCertificate(checked.signerInfo, signedData, extraStore);
        // Without a certificate the status is TRUST_E_NO_SIGNER_CERT, and no certificate is kept
        // in the result.
        if (found.GetContext() == nullptr) {
            checked.signatureStatus = TRUST_E_NO_SIGNER_CERT;
            results.push_back(checked);
            continue;
        }
        const CheckCertificate certificate(found.GetContext());
        const CERT_INFO& certInfo = *certificate.GetContext()->pCertInfo;
        // The signer's check ends here with this status, its certificate kept in the result.
        const auto settle = [&](decltype(checked.signatureStatus) status) {
            checked.signatureStatus = status;
            KeepCertificate(checked, certificate);
            results.push_back(checked);
        };

        const SignerAttributes attributes = ReadAttributes(checked.signerInfo);
        checked.timeStampToken = attributes.token;

        // The check time is the signed signing time, else the token's genTime, else zero, which is
        // passed to the certificate check as it is.
        FILETIME checkTime = attributes.signingTime;
        if (IsZero(checkTime) && !GetTimeStamp(checked.timeStampToken, checkTime))
            checkTime = FILETIME{0, 0};
        CheckCertificate::Result certCheck = {0, 0};
        // certificateCheck takes the check's result only when the check fails; a passed check
        // stores {0, 0}.
        if (!certificate.CheckCertForVerifySign(extraStore, &checkTime, &certCheck))
            checked.certificateCheck = certCheck;
        else
            checked.certificateCheck = CheckCertificate::Result{0, 0};

        const char* keyOid = certInfo.SubjectPublicKeyInfo.Algorithm.pszObjId;
        // The algorithm fit is judged before the attributes and the signature, so a mismatched or
        // weak signer is settled without any cryptographic work, with its certificate result
        // already recorded.
        switch (FitOfAlgorithms(keyOid != nullptr ? keyOid : "", OidText(checked.signerInfo.signatureAlgorithm.ObjId),
                                oid)) {
        case AlgorithmFit::Mismatch:
            KESTRUM_LOG(LevelWarning, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                << "The signature algorithm \"" << OidText(checked.signerInfo.signatureAlgorithm.ObjId)
                << "\" does not fit the key \"" << (keyOid != nullptr ? keyOid : "") << "\" and the digest \"" << oid
                << "\"";
            settle(NTE_BAD_SIGNATURE);
            continue;
        case AlgorithmFit::Weak:
            KESTRUM_LOG(LevelWarning, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                << "The digest algorithm \"" << oid << "\" is too weak to trust a signature made with it";
            settle(SignStatusWeakAlgorithm);
            continue;
        case AlgorithmFit::Fits:
            break;
        }
        // Ambiguous attributes fail the signer even when the signature itself would verify.
        if (attributes.ambiguous) {
            settle(NTE_BAD_SIGNATURE);
            continue;
        }

        CryptHashWrapper signatureHash(0);
        // A hash the provider cannot make is this signer's status, not a failure of the call.
        const auto createHash = [&]() {
            if (CryptCreateHash(provider, algId, 0, 0, &signatureHash.handle))
                return true;
            const DWORD status = GetLastError();
            KESTRUM_LOG(LevelWarning, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                << "CryptCreateHash failed for hash algorithm id = " << algId << " with error: " << status;
            settle(status);
            return false;
        };
        if (attributes.signedPresent) {
            // Signed attributes without the message digest would leave the content unsigned and
            // let anyone add attributes (a signing time) to a signature made without them.
            if (!attributes.hasMessageDigest || !attributes.messageDigestReadable || !attributes.hasContentType ||
                !attributes.contentTypeReadable) {
                KESTRUM_LOG(LevelWarning, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                    << "The signed attributes lack a readable message digest or content type";
                settle(NTE_BAD_SIGNATURE);
                continue;
            }
            // The signed digest must equal the computed content hash byte for byte; the engine
            // exception applies only to empty content.
            if (!SameBytes(attributes.messageDigest, hash.data(), static_cast<DWORD>(hash.size())) &&
                !EngineDigestOfEmptyContent(attributes.messageDigest, hash)) {
                settle(NTE_BAD_SIGNATURE);
                continue;
            }
            // A content type that differs from the encapsulated one gives NTE_BAD_DATA rather than
            // a bad signature status.
            if (attributes.contentType != signedData.encapContent.ObjId) {
                settle(NTE_BAD_DATA);
                continue;
            }
            // The signed bytes are rebuilt from the parsed list as a universal SET. They match
            // what was signed only if this encoding reproduces the signer's DER exactly.
            tarnic::AttributesList signedSet(checked.signerInfo.signedAttributes);
            signedSet.tagNumber = ASNT_TAG_SET;
            signedSet.universal = true;
            int encodeError = 0;
            const IdentObj encoded = signedSet.WriteData(&encodeError);
            if (encodeError != 0 || encoded.cbData == 0) {
                settle(NTE_BAD_SIGNATURE);
                continue;
            }
            if (!createHash())
                continue;
            if (!CryptHashData(signatureHash.handle, encoded.pbData, encoded.cbData, 0)) {
                const DWORD status = GetLastError();
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                        << "Hashing data failed with error: " << status,
                    result, errHashingData, status);
            }
        } else {
            // Without signed attributes the signature is over the content itself, so the content
            // hash is set directly as the hash value.
            if (!createHash())
                continue;
            // The hash value is taken at the algorithm's length: a shorter content hash (one
            // made with another algorithm) cannot carry this signature.
            if (hash.empty() || hash.size() != HashSize(signatureHash.handle)) {
                settle(NTE_BAD_SIGNATURE);
                continue;
            }
            if (!CryptSetHashParam(signatureHash.handle, HP_HASHVAL, hash.data(), 0)) {
                const DWORD status = GetLastError();
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                        << "CryptSetHashParam failed with error: " << status,
                    result, errSettingHashParam, status);
            }
        }

        CryptKeyWrapper key(0);
        // A copy is made because CryptImportPublicKeyInfo takes a non-const pointer.
        CERT_PUBLIC_KEY_INFO publicKey = certInfo.SubjectPublicKeyInfo;
        // A key that cannot be imported settles the signer as NTE_BAD_SIGNATURE without ending the
        // loop.
        if (!CryptImportPublicKeyInfo(provider, kEncoding, &publicKey, &key.handle)) {
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                << "CryptImportPublicKeyInfo failed with error: " << GetLastError();
            checked.signatureStatus = NTE_BAD_SIGNATURE;
        } else if (CryptVerifySignature(signatureHash.handle, checked.signerInfo.signature.pbData,
                                        checked.signerInfo.signature.cbData, key.handle, nullptr, 0)) {
            // Below MaxTokenDepth a verified signature also needs VerifyTimeStampAt to succeed; a
            // failed token turns a good signature into NTE_BAD_SIGNATURE.
            if (depth >= MaxTokenDepth) {
                // A token's signer: tokens it carries in turn are not looked into.
                checked.signatureStatus = 0;
            } else {
                const bool stamped = VerifyTimeStampAt(checked.timeStampInfo, checked, extraStore, nullptr, depth);
                checked.signatureStatus = stamped ? 0 : NTE_BAD_SIGNATURE;
            }
        } else {
            const DWORD status = GetLastError();
            // NTE_BAD_SIGNATURE is the usual answer for a wrong signature and is not logged as an
            // error. Any other error is logged, and the status is still NTE_BAD_SIGNATURE.
            if (status != NTE_BAD_SIGNATURE) {
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, "Kestrum::CheckSignature")
                    << "CryptVerifySignature failed with error: " << status;
            }
            checked.signatureStatus = NTE_BAD_SIGNATURE;
        }
        KeepCertificate(checked, certificate);
        checked.signerInfo.signerUniqueId = certInfo.SubjectUniqueId;
        results.push_back(checked);
    }
    // True even when every signer failed; the outcome of each signer is in results.
    return true;
}

}  // namespace detail

}  // namespace Kestrum
