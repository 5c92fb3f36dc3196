// The signer info of one signer (FillMSIData) and the signing core (Sign).
#include <kestrum/signing.h>

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/tspclient.h>

#include "failure.h"

#include <asnt/tlv.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/cryptname.h>
#include <win32/errors.h>
#include <win32/timeapi.h>
#include <zurkit/string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kestrum {

namespace {

const char kOidContentType[] = "1.2.840.113549.1.9.3";
const char kOidSigningTime[] = "1.2.840.113549.1.9.5";
const char kOidMessageDigest[] = "1.2.840.113549.1.9.4";
const char kOidData[] = "1.2.840.113549.1.7.1";
const char kOidSubjectKeyId[] = "2.5.29.14";

// No public key in the certificate (CRYPT_E_NO_KEY_PROPERTY's neighbour, as the callers know it).
const DWORD kNoPublicKey = 13828;
// The key's provider does not list the hash algorithm.
const DWORD kHashNotSupported = 13871;

// Builds one primitive universal element of the given tag from its natural value; callers treat a
// zero cbData in the result as a failure to encode.
IdentObj Element(DWORD tag, const void* value, DWORD size) {
    ASNT_ASN_STRUCT_INFO info = {ASNT_CLASS_UNIVERSAL, 0, tag, 0, nullptr};
    return ASNTPutValue(info, static_cast<const BYTE*>(value), size);
}

// Makes an attribute with exactly one value, which is the shape ReadAttributes on the verifying
// side requires of each of the three signed attributes.
tarnic::OneAttributesSet Attribute(const char* oid, const IdentObj& value) {
    tarnic::OneAttributesSet attribute;
    attribute.setAttrOID(CZURString(oid));
    attribute.pushBackEntry(value);
    return attribute;
}

// The content octets of the subject key identifier extension's value (an OCTET STRING);
// false when it is not one.
bool KeyIdFromExtension(const CERT_EXTENSION& extension, std::vector<unsigned char>& keyId) {
    // An absent value yields no key identifier, and FillMSIData then falls back to hashing the
    // subject public key.
    const CRYPT_OBJID_BLOB& value = extension.Value;
    if (value.cbData == 0 || value.pbData == nullptr)
        return false;
    ASNT_ASN_STRUCT_INFO info {};
    // Only a definite-length, primitive, universal OCTET STRING is accepted; another tag, a
    // constructed form or a header that cannot be parsed rejects the extension.
    if (ASNTGetStructInfo(&info, value.pbData, value.cbData) != 0 || info.bClass != ASNT_CLASS_UNIVERSAL ||
        info.bConstructed != 0 || info.dwTag != ASNT_TAG_OCTET_STRING || info.dwLength == ASNT_LENGTH_INDEFINITE)
        return false;
    // header counts the tag and length bytes in front of the content. The check keeps the content
    // inside the blob: a 22-byte blob with a 2-byte header can hold at most 20 content bytes.
    const size_t header = static_cast<size_t>(info.pbContent - value.pbData);
    if (header + info.dwLength > value.cbData)
        return false;
    // Only the content octets are copied; any bytes after the element are ignored.
    keyId.assign(info.pbContent, info.pbContent + info.dwLength);
    return true;
}

// The OID of a hash algorithm; NULL, with the failure recorded for `function`, when there is none.
const char* HashOid(unsigned int algId, Result* result, const char* function) {
    // The ALG_ID is looked up by key in the hash algorithm group only, and the OID text pointer
    // from the system table is returned as it is.
    const ALG_ID hashAlg = algId;
    PCCRYPT_OID_INFO oidInfo = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &hashAlg, CRYPT_HASH_ALG_OID_GROUP_ID);
    if (oidInfo != nullptr && oidInfo->pszOID != nullptr)
        return oidInfo->pszOID;
    // On a miss the error goes to the log and into result together with algId; the caller must
    // stop on the null return.
    DWORD error = GetLastError();
    ReportFailure(
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
            << "OID hasn't been found for hash algorithm with ALG_ID = \"" << algId << "\" with error: " << error,
        result, errFindOIDInfoForAlg, error, algId);
    return nullptr;
}

}  // namespace

// ---- Texts ----

std::string CertSerialText(const Certificate& certificate) {
    // The serial bytes are written from last to first, so a serial held least significant byte
    // first prints in the usual order: {0x01, 0xA0} gives "A001".
    const std::vector<unsigned char> serial = certificate.GetSerial();
    std::string text;
    // Holds two hex digits and the terminator, which is all that %02X of one byte needs.
    char digits[3];
    for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned>(*it));
        text += digits;
    }
    return text;
}

// A certificate without a context gives an empty name, so failure texts can still be built for it.
std::string CertSubjectText(const Certificate& certificate) {
    if (certificate.GetContext() == nullptr)
        return std::string();
    std::wstring name;
    certificate.GetViewSubjectName(name);
    // Trailing terminators are stripped before the conversion so that they do not end up inside
    // the narrow string.
    while (!name.empty() && name.back() == L'\0')
        name.pop_back();
    return WideToAnsi(name);
}

// ---- Signed attributes ----

FILETIME SigningTimeNow() {
    // Taken in UTC directly: a local time would be ambiguous in the hour that is repeated when
    // daylight saving time ends.
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The tick count is in 100-nanosecond units. Taking off the remainder modulo 10,000,000 drops
    // the fraction of a second, so 133000000012345678 becomes 133000000010000000 and the encoded
    // time names a whole second.
    ticks -= ticks % 10000000ULL;
    now.dwLowDateTime = static_cast<DWORD>(ticks);
    now.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return now;
}

bool BuildSignedAttributes(const FILETIME& signingTime, const std::vector<unsigned char>& hash,
                           tarnic::AttributesList& attributes) {
    // The natural form of a time is the FILETIME, low DWORD first; a UTCTime outside 1950-2049
    // is written as GeneralizedTime by the toolkit.
    BYTE time[8];
    // The two halves are copied in FILETIME's field order into the buffer handed to the toolkit as
    // the time's natural value.
    std::memcpy(time, &signingTime.dwLowDateTime, 4);
    std::memcpy(time + 4, &signingTime.dwHighDateTime, 4);
    // The OID's dotted characters, without the terminator, are the natural value of the OBJECT
    // IDENTIFIER; this content type says the signed content is plain data.
    IdentObj contentType = Element(ASNT_TAG_OBJECT_IDENTIFIER, kOidData, sizeof(kOidData) - 1);
    IdentObj signingTimeValue = Element(ASNT_TAG_UTC_TIME, time, sizeof(time));
    // The message digest carries the caller's content hash; the verifier compares it byte for byte
    // with its own hash of the content.
    IdentObj digest = Element(ASNT_TAG_OCTET_STRING, hash.data(), static_cast<DWORD>(hash.size()));
    // If any value failed to encode, false is returned and the caller's list is not touched.
    if (contentType.cbData == 0 || signingTimeValue.cbData == 0 || digest.cbData == 0)
        return false;
    // The list is cleared only once all three values exist. The attributes are then appended in
    // this order: content type, signing time, message digest.
    attributes.clear();
    attributes.push_back(Attribute(kOidContentType, contentType));
    attributes.push_back(Attribute(kOidSigningTime, signingTimeValue));
    attributes.push_back(Attribute(kOidMessageDigest, digest));
    return true;
}

// ---- FillMSIData ----

bool FillMSIData(const PCCERT_CONTEXT& certificate, const HCRYPTPROV& provider, unsigned int algId, DWORD keySpec,
                 const std::vector<unsigned char>& hash, DWORD flags, tarnic::MessageSignerInfo& signerInfo,
                 Result* result) {
    KESTRUM_TRACE("Kestrum::FillMSIData", static_cast<const void*>(certificate), logging::Provider(provider), algId,
                  keySpec, hash, flags, signerInfo, result);
    const char* const function = "Kestrum::FillMSIData";
    // Each of these is rejected before anything is built: a null certificate, a null CERT_INFO, a
    // zero provider handle or an empty hash. The error is recorded together with the earlier
    // recorded error.
    if (certificate == nullptr || certificate->pCertInfo == nullptr || provider == 0 || hash.empty()) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "Bad arguments of FillMSIData function",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }
    const CERT_INFO& info = *certificate->pCertInfo;

    tarnic::AttributesList attributes;
    int status = 0;
    IdentObj encoded;
    if (BuildSignedAttributes(SigningTimeNow(), hash, attributes)) {
        // The signature is computed over the attributes encoded as a universal SET, not the
        // context-tagged form they take inside the signer info.
        attributes.tagNumber = ASNT_TAG_SET;
        attributes.universal = true;
        encoded = attributes.WriteData(&status);
    }
    // When BuildSignedAttributes fails, status stays zero and ERROR_INVALID_PARAMETER is reported
    // instead; otherwise the toolkit's status is used.
    if (encoded.cbData == 0) {
        // The attributes of a valid hash always encode; nothing else can be hashed.
        DWORD error = status != 0 ? static_cast<DWORD>(status) : ERROR_INVALID_PARAMETER;
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "Encoding signed attributes failed with error: " << error,
            result, errHashingServiceData, error, algId);
    }

    CryptHashWrapper attributesHash(0);
    // The attributes are hashed with the same provider and algId as the content, so the key signs
    // in the caller's algorithm.
    if (!CryptCreateHash(provider, algId, 0, 0, &attributesHash.handle)) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "CryptCreateHash failed for ALG_ID = " << algId << " with error: " << error,
            result, errCreatingHash, error, algId);
    }
    if (!CryptHashData(attributesHash.handle, encoded.pbData, encoded.cbData, 0)) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "CryptHashData failed for ALG_ID = " << algId << " with error: " << error,
            result, errHashingServiceData, error, algId);
    }
    DWORD length = 0;
    std::vector<BYTE> signature;
    // The first call, with a null buffer, only asks for the length; the second writes the
    // signature into a buffer of that size. The key is chosen by keySpec alone.
    bool signedOk = CryptSignHash(attributesHash.handle, keySpec, nullptr, 0, nullptr, &length) != FALSE;
    if (signedOk) {
        signature.assign(length, 0);
        signedOk = CryptSignHash(attributesHash.handle, keySpec, nullptr, 0, signature.data(), &length) != FALSE;
    }
    if (!signedOk) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "CryptSignHash failed for ALG_ID = " << algId << " with error: " << error,
            result, errSigningHash, error, algId);
    }
    // The second call tells the length of the signature it wrote.
    signature.resize(std::min<size_t>(length, signature.size()));
    signerInfo.signature = IdentObj(signature.data(), static_cast<DWORD>(signature.size()));
    // Setting the tag back to context 0, non-universal, makes the list encode as the signer info's
    // signed attributes, while the bytes that were signed stay in the SET form.
    attributes.tagNumber = 0;
    attributes.universal = false;
    signerInfo.signedAttributes = attributes;

    // Without SignFlagKeyIdentifier the signer is named by the issuer Name and serial number from
    // CERT_INFO. With it, the signer is named by subject key identifier, with version 3 and the
    // issuer and serial cleared.
    if ((flags & SignFlagKeyIdentifier) == 0) {
        signerInfo.issuer = info.Issuer;
        signerInfo.serialNumber = info.SerialNumber;
    } else {
        signerInfo.version = 3;
        signerInfo.issuer.Clear();
        signerInfo.serialNumber.Clear();
        std::vector<unsigned char> keyId;
        bool found = false;
        // Every extension is scanned, and the last subject key identifier extension with a value
        // decides found. An unreadable later one therefore cancels a readable earlier one.
        for (DWORD i = 0; i < info.cExtension; ++i) {
            const CERT_EXTENSION& extension = info.rgExtension[i];
            if (extension.pszObjId == nullptr || std::strcmp(extension.pszObjId, kOidSubjectKeyId) != 0 ||
                extension.Value.cbData == 0)
                continue;
            found = KeyIdFromExtension(extension, keyId);
        }
        // The fallback key identifier is the SHA-1 hash of the public key's bit string bytes,
        // computed with the signing provider.
        if (!found) {
            // holder is only used to build the serial and subject texts for the failure message.
            Certificate holder(certificate);
            const CRYPT_BIT_BLOB& key = info.SubjectPublicKeyInfo.PublicKey;
            if (key.cbData == 0 || key.pbData == nullptr) {
                const std::string serial = CertSerialText(holder);
                const std::string subject = CertSubjectText(holder);
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                        << "Subject public key not found in certificate (serial: \"" << serial << "\", subject name: \""
                        << subject << "\")",
                    result, errCertSubjPublicKeyNotFound, kNoPublicKey, serial, subject);
            }
            // The key hash is always SHA-1, whatever algId the signature uses, so the provider
            // must offer CALG_SHA1 as well.
            CryptHashWrapper keyHash(0);
            if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &keyHash.handle)) {
                DWORD error = GetLastError();
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                        << "CryptCreateHash failed for ALG_ID = " << CALG_SHA1 << " with error: " << error,
                    result, errCreatingHash, error, static_cast<unsigned>(CALG_SHA1));
            }
            if (!CryptHashData(keyHash.handle, key.pbData, key.cbData, 0)) {
                DWORD error = GetLastError();
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                        << "Hashing data failed with error: " << error,
                    result, errHashingData, error);
            }
            // ExtractHash writes the hash value into keyId. On failure its record is copied to
            // result and its last error is set again, so the caller reads the same code.
            Result extracted;
            if (!ExtractHash(keyHash.handle, keyId, &extracted)) {
                CopyResult(extracted, result);
                KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                    << "CryptGetHashParam failed with error: " << extracted.lastError;
                SetLastError(extracted.lastError);
                return false;
            }
        }
        signerInfo.subjectKeyId = IdentObj(keyId.data(), static_cast<DWORD>(keyId.size()));
    }

    // The OID is looked up only after the signature is made, so an unknown ALG_ID fails here with
    // signerInfo already partly filled.
    const char* const hashOid = HashOid(algId, result, function);
    if (hashOid == nullptr)
        return false;
    signerInfo.digestAlgorithm = ASNAlgorithmIdentifier(hashOid);
    // The signature algorithm is the key's own algorithm OID (for example rsaEncryption), which
    // FitOfAlgorithms on the verifying side accepts with any listed RSA digest.
    signerInfo.signatureAlgorithm = ASNAlgorithmIdentifier(info.SubjectPublicKeyInfo.Algorithm.pszObjId);
    return true;
}

// ---- Sign ----

template <class T>
bool Sign(tarnic::SignData& signedData, Hasher<T>& hasher, const Certificate& certificate, unsigned int algId,
          DWORD flags, const tspserverinfo* server, ProgressCallback callback, Result* result) {
    KESTRUM_TRACE("Kestrum::Sign", signedData, hasher, certificate, algId, flags, server, callback, result);
    const char* const function = "Kestrum::Sign";
    PCCERT_CONTEXT context = certificate.GetContext();
    if (context == nullptr) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "Empty certificate contex",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }
    // Time-stamping requires server settings; this is checked before any key is touched.
    if ((flags & SignFlagTimeStamp) != 0 && server == nullptr) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "Wrong tsp server settings",
            result, errBadArguments, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }

    CryptProvWrapper provider(0);
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    // Gets the provider and key spec of the certificate's private key. callerFrees says whether
    // the handle must be released here, so the wrapper owns the handle only in that case.
    if (!CryptAcquireCertificatePrivateKey(context, 0, nullptr, &provider.handle, &keySpec, &callerFrees)) {
        DWORD error = GetLastError();
        const std::string serial = CertSerialText(certificate);
        const std::string subject = CertSubjectText(certificate);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "CryptAcquireCertificatePrivateKey failed for certificate (serial: \"" << serial
                << "\", subject name: \"" << subject << "\") with error: " << error,
            result, errCSPWithPrivateKeyNotFoundForCert, error, serial, subject);
    }
    provider.owns = callerFrees;

    // The provider must list algId before any content is hashed; otherwise the failure is reported
    // with kHashNotSupported and the provider's name.
    if (!CheckSupProvAlgID(provider.handle, algId)) {
        const std::string name = ProviderName(provider.handle);
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "Cryptoprovider \"" << name << "\" is not support hash algorithm with ALG_ID: " << algId,
            result, errCSPNotSupportHashAlg, kHashNotSupported, name, algId);
    }
    KESTRUM_LOG(LevelInfo, UnitCryptohelpers, __LINE__, function)
        << "Using " << ProviderText(provider.handle) << " for certificate (serial: \"" << CertSerialText(certificate)
        << "\", subject name: \"" << CertSubjectText(certificate) << "\") and hash algorithm with ALG_ID: " << algId;

    // The PIN goes to the provider straight from the certificate, which wipes it when it lets
    // go of it; no copy is made here, and it is never written to a record.
    const std::string& pin = certificate.GetPin();
    // An empty PIN sets nothing. Otherwise both the signature PIN and the key exchange PIN are
    // set, since keySpec may be either one, and the first refusal fails the call.
    if (!pin.empty()) {
        const DWORD params[] = {PP_SIGNATURE_PIN, PP_KEYEXCHANGE_PIN};
        for (DWORD param : params) {
            if (!CryptSetProvParam(provider.handle, param, reinterpret_cast<const BYTE*>(pin.c_str()), 0)) {
                DWORD error = GetLastError();
                const std::string name = ProviderName(provider.handle);
                return ReportFailure(
                    KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                        << "CryptSetProvParam failed for cryptoprovider \"" << name << "\" and param = \"" << param
                        << "\" with error: " << error,
                    result, errSettingCSPParam, error, name, param);
            }
        }
    }

    CryptKeyWrapper key(0);
    // A missing key pair for keySpec fails here, before the content is hashed.
    if (!CryptGetUserKey(provider.handle, keySpec, &key.handle)) {
        DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "CryptGetUserKey failed with error: " << error,
            result, errGettingUserKey, error);
    }

    std::vector<unsigned char> hash;
    Result own;
    // The content hash is made with the same provider and algId. On failure the hasher's own
    // record is copied to result and its error is set again.
    if (!hasher.Hash(provider.handle, algId, signedData, hash, callback, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "Hashing failed";
        SetLastError(own.lastError);
        return false;
    }

    tarnic::MessageSignerInfo signerInfo;
    // Each step gets a fresh record, so a failed step's details reach result without leftovers
    // from earlier steps.
    own = Result();
    // Flags are passed as zero, so this signer is named by issuer and serial number.
    if (!FillMSIData(context, provider.handle, algId, keySpec, hash, 0, signerInfo, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "FillMSIData failed";
        SetLastError(own.lastError);
        return false;
    }

    // The same OID lookup is repeated, this time for the SignedData's list of digest algorithms.
    const char* const hashOid = HashOid(algId, result, function);
    if (hashOid == nullptr)
        return false;

    // With SignFlagTimeStamp the signer info goes to AddRespToMSI before it is encoded, so
    // whatever that call adds is part of the encoded signer.
    if ((flags & SignFlagTimeStamp) != 0) {
        own = Result();
        if (!AddRespToMSI(signerInfo, *server, &own)) {
            CopyResult(own, result);
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function) << "AddRespToMSI failed";
            SetLastError(own.lastError);
            return false;
        }
    }

    int status = 0;
    IdentObj encodedSigner = signerInfo.WriteData(&status);
    if (encodedSigner.cbData == 0) {
        // An empty encoding with a zero status is reported as ERROR_INVALID_PARAMETER, and
        // signedData stays untouched.
        DWORD error = status != 0 ? static_cast<DWORD>(status) : ERROR_INVALID_PARAMETER;
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitCryptohelpers, __LINE__, function)
                << "Encoding signer info failed with error: " << error,
            result, errWriteData, error);
    }

    // Nothing is changed before this point, so a failure leaves the SignedData as it was.
    if ((flags & SignFlagNoCertificate) == 0)
        signedData.certificates.push_back(IdentObj(context->pbCertEncoded, context->cbCertEncoded));
    // Every signature made here sets the SignedData version to 3.
    signedData.version = 3;
    // std::list::unique only drops adjacent equals, hence the sort by ObjId first. For example,
    // {B, A, B} sorts to {A, B, B} and unique leaves {A, B}.
    signedData.digestAlgorithms.push_back(ASNAlgorithmIdentifier(hashOid));
    // Each algorithm once, by object identifier alone: an entry with parameters and one without
    // are the same algorithm, and a verifier would otherwise check its signers twice.
    signedData.digestAlgorithms.sort([](const ASNAlgorithmIdentifier& a, const ASNAlgorithmIdentifier& b) {
        return a.ObjId < b.ObjId;
    });
    signedData.digestAlgorithms.unique([](const ASNAlgorithmIdentifier& a, const ASNAlgorithmIdentifier& b) {
        return a.ObjId == b.ObjId;
    });
    // The new encoded signer is appended, so earlier signers keep their places.
    signedData.signerInfos.push_back(encodedSigner);
    return true;
}

// These explicit instantiations cover the three content kinds that Sign supports; a Sign call for
// any other T has no definition to link against.
template bool Sign<RawData>(tarnic::SignData&, Hasher<RawData>&, const Certificate&, unsigned int, DWORD,
                            const tspserverinfo*, ProgressCallback, Result*);
template bool Sign<FileData>(tarnic::SignData&, Hasher<FileData>&, const Certificate&, unsigned int, DWORD,
                             const tspserverinfo*, ProgressCallback, Result*);
template bool Sign<std::vector<unsigned char>>(tarnic::SignData&, Hasher<std::vector<unsigned char>>&,
                                               const Certificate&, unsigned int, DWORD, const tspserverinfo*,
                                               ProgressCallback, Result*);

}  // namespace Kestrum
