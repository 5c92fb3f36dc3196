// Certificate checks: signing, verification at a signing time with the chain, encryption.
#include <kestrum/checkcertificate.h>

#include <kestrum/smartwrapper.h>

#include <asnt/identobj.h>
#include <velloc/certextension.h>
#include <win32/certstore.h>
#include <win32/cryptname.h>
#include <win32/errors.h>
#include <win32/timeapi.h>

#include <cstring>

namespace Kestrum {

namespace {

// Object identifiers of the old and the current basic constraints extension and of key usage.
const char* const kOidBasicConstraintsOld = "2.5.29.10";
const char* const kOidBasicConstraints = "2.5.29.19";
const char* const kOidKeyUsage = "2.5.29.15";

// Revocation bits of an element's trust status: revoked, or its status unknown.
const DWORD kRevocationBits = CERT_TRUST_IS_REVOKED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN;

// Records the code and last error when a result is given, and always returns false, so a check can
// fail in one statement.
bool Fail(CheckCertificate::Result* result, int code, DWORD lastError) {
    if (result != nullptr) {
        result->code = code;
        result->lastError = lastError;
    }
    return false;
}

bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

// The current system time in UTC, used wherever no time is given.
FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

bool Is(const CERT_EXTENSION& ext, const char* oid) {
    return ext.pszObjId != nullptr && std::strcmp(ext.pszObjId, oid) == 0;
}

// The decoded CryptoAPI structure of an extension, laid out in the buffer with what it points
// to; false when it cannot be decoded.
bool Decode(const CERT_EXTENSION& ext, const char* type, IdentObj& out) {
    const Velloc::CertExtension extension(ext);
    return extension.DecodeData(out, type);
}

// The first byte of a bit string, 0 when it has none.
BYTE FirstByte(const CRYPT_BIT_BLOB& bits) {
    return bits.cbData > 0 && bits.pbData != nullptr ? bits.pbData[0] : 0;
}

// Key usage allows signing and the certificate is no CA (chkNoCertificate or chkWrongUsage
// otherwise).
bool CheckUsageForSign(PCCERT_CONTEXT context, CheckCertificate::Result* result) {
    if (context == nullptr)
        return Fail(result, CheckCertificate::chkNoCertificate, 0);
    bool signing = false;
    bool ca = false;
    const CERT_INFO* info = context->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        IdentObj decoded;
        if (Is(ext, kOidBasicConstraintsOld)) {
            // An extension that fails to decode, or decodes too short, stops the scan, and the
            // flags found so far decide.
            if (!Decode(ext, kOidBasicConstraintsOld, decoded) ||
                decoded.cbData < sizeof(CERT_BASIC_CONSTRAINTS_INFO))
                break;
            CERT_BASIC_CONSTRAINTS_INFO bc;
            std::memcpy(&bc, decoded.pbData, sizeof bc);
            ca = (FirstByte(bc.SubjectType) & CERT_CA_SUBJECT_FLAG) != 0;
        } else if (Is(ext, kOidBasicConstraints)) {
            if (!Decode(ext, kOidBasicConstraints, decoded) ||
                decoded.cbData < sizeof(CERT_BASIC_CONSTRAINTS2_INFO))
                break;
            CERT_BASIC_CONSTRAINTS2_INFO bc;
            std::memcpy(&bc, decoded.pbData, sizeof bc);
            ca = bc.fCA != FALSE;
        } else if (Is(ext, kOidKeyUsage)) {
            if (!Decode(ext, kOidKeyUsage, decoded) || decoded.cbData < sizeof(CRYPT_BIT_BLOB))
                break;
            CRYPT_BIT_BLOB usage;
            std::memcpy(&usage, decoded.pbData, sizeof usage);
            // Only the first byte of key usage is read. digitalSignature is its top bit,
            // CERT_DIGITAL_SIGNATURE_KEY_USAGE (0x80), so a first byte of 0x80 or 0xC0 allows
            // signing.
            signing = (FirstByte(usage) & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0;
        }
    }
    // A certificate with no key usage extension therefore fails with chkWrongUsage.
    if (!signing || ca)
        return Fail(result, CheckCertificate::chkWrongUsage, 0);
    return true;
}

}  // namespace

// Chain flags start at DefaultCheckFlags. SetCheckFlag and RemoveCheckFlag change them for later
// chain builds.
CheckCertificate::CheckCertificate() : Certificate(), chainFlags_(DefaultCheckFlags) {}

CheckCertificate::CheckCertificate(PCCERT_CONTEXT context) : Certificate(context), chainFlags_(DefaultCheckFlags) {}

// Adds bits to the chain flags and always succeeds; RemoveCheckFlag clears bits the same way.
bool CheckCertificate::SetCheckFlag(DWORD flags) {
    chainFlags_ |= flags;
    return true;
}

bool CheckCertificate::RemoveCheckFlag(DWORD flags) {
    chainFlags_ &= ~flags;
    return true;
}

// Both bounds are inclusive: a time equal to NotBefore or NotAfter is valid. Without a certificate
// the answer is false.
bool CheckCertificate::IsValidTime(const CZURFileTime* time) const {
    if (context_ == nullptr)
        return false;
    const FILETIME at = time != nullptr ? static_cast<const FILETIME&>(*time) : Now();
    const CERT_INFO* info = context_->pCertInfo;
    return CompareFileTime(&info->NotBefore, &at) <= 0 && CompareFileTime(&info->NotAfter, &at) >= 0;
}

bool CheckCertificate::PrivateKeyValidTime(FILETIME* time, Result* result) const {
    if (context_ == nullptr)
        return Fail(result, chkNoCertificate, 0);
    const FILETIME at = time != nullptr ? *time : Now();
    FILETIME notBefore = {0, 0};
    FILETIME notAfter = {0, 0};
    // With no private key period the result is chkNoPrivateKeyPeriod and last error 0. Both
    // callers below treat that as no limit.
    if (!GetPeriodPrivateKey(notBefore, notAfter)) {
        const DWORD error = GetLastError();
        if (error == NTE_NOT_FOUND)
            return Fail(result, chkNoPrivateKeyPeriod, 0);
        // A period that cannot be read limits the key to no time at all.
        return Fail(result, chkTimeInvalid, error);
    }
    // An absent bound (the zero time) leaves that side open.
    if (!IsZero(notBefore) && CompareFileTime(&at, &notBefore) < 0)
        return Fail(result, chkTimeInvalid, 0);
    if (!IsZero(notAfter) && CompareFileTime(&at, &notAfter) > 0)
        return Fail(result, chkTimeInvalid, 0);
    return true;
}

// Checks for signing now: the usage, then the private key period if there is one, then the
// certificate's own validity at the current time.
bool CheckCertificate::CheckCertForSign(Result* result) const {
    if (!CheckUsageForSign(context_, result))
        return false;
    Result period = {0, 0};
    if (!PrivateKeyValidTime(nullptr, &period) && period.code != chkNoPrivateKeyPeriod)
        return Fail(result, period.code, period.lastError);
    if (!IsValidTime(nullptr))
        return Fail(result, chkTimeInvalid, 0);
    return true;
}

bool CheckCertificate::CheckCertForVerifySign(const HCERTSTORE& extraStore, FILETIME* signingTime,
                                              Result* result) const {
    if (!CheckUsageForSign(context_, result))
        return false;
    // A null or zero signing time means none was given, and the current time is used instead.
    const bool haveSigningTime = signingTime != nullptr && !IsZero(*signingTime);
    FILETIME checkTime = haveSigningTime ? *signingTime : Now();
    Result period = {0, 0};
    if (!PrivateKeyValidTime(&checkTime, &period)) {
        if (period.code != chkNoPrivateKeyPeriod)
            return Fail(result, period.code, period.lastError);
        // Without a private key period, the certificate's validity is checked at the signing time
        // instead.
        if (haveSigningTime) {
            const CZURFileTime at(signingTime->dwLowDateTime, signingTime->dwHighDateTime);
            if (!IsValidTime(&at))
                return Fail(result, chkTimeInvalid, 0);
        }
    }
    // The certificate must also be valid now, even when it was valid at the signing time.
    if (!IsValidTime(nullptr))
        return Fail(result, chkTimeInvalid, 0);

    CertContextWrapper duplicate(CertDuplicateCertificateContext(context_));
    if (duplicate.handle == nullptr)
        return Fail(result, chkDuplicateContext, GetLastError());
    CertStoreWrapper store(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (store.handle == nullptr)
        return Fail(result, chkOpenStore, GetLastError());

    CERT_CHAIN_PARA para;
    std::memset(&para, 0, sizeof para);
    para.cbSize = 16;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    CertChainWrapper chain(nullptr);
    // The chain is built for the current time, with extraStore as additional certificates and the
    // flags held in chainFlags_.
    if (!CertGetCertificateChain(nullptr, duplicate.handle, nullptr, extraStore, &para, chainFlags_, nullptr,
                                 &chain.handle))
        return Fail(result, chkBuildChain, GetLastError());

    const CERT_CHAIN_CONTEXT& ctx = *chain.handle;
    // Any error in the chain's overall trust status fails, with that status as the last error.
    if (ctx.TrustStatus.dwErrorStatus != 0)
        return Fail(result, chkChainStatus, ctx.TrustStatus.dwErrorStatus);
    // A chain whose info status is exactly the self-signed bit is accepted here with no revocation
    // checks. Any other info bit set alongside it leads on to the end-element checks.
    if (ctx.TrustStatus.dwInfoStatus == CERT_TRUST_IS_SELF_SIGNED)
        return true;
    if (ctx.cChain == 0 || ctx.rgpChain == nullptr || ctx.rgpChain[0] == nullptr ||
        ctx.rgpChain[0]->cElement == 0 || ctx.rgpChain[0]->rgpElement == nullptr ||
        ctx.rgpChain[0]->rgpElement[0] == nullptr)
        return Fail(result, chkNoSimpleChain, 0);

    // The first element of the first simple chain is the certificate being checked.
    const CERT_CHAIN_ELEMENT& end = *ctx.rgpChain[0]->rgpElement[0];
    if (end.pRevocationInfo == nullptr)
        return Fail(result, chkNoRevocationInfo, 0);
    // The element's trust status says whether it is revoked; the revocation result is
    // tested as well, for a chain engine that reports only there.
    if ((end.TrustStatus.dwErrorStatus & kRevocationBits) != 0)
        return Fail(result, chkChainStatus, end.TrustStatus.dwErrorStatus);
    if ((end.pRevocationInfo->dwRevocationResult & kRevocationBits) != 0)
        return Fail(result, chkChainStatus, end.pRevocationInfo->dwRevocationResult);
    // Revocation information must come with CRL info; otherwise it counts as absent.
    if (end.pRevocationInfo->pCrlInfo == nullptr)
        return Fail(result, chkNoRevocationInfo, 0);
    return true;
}

// Passes when a key usage extension allows key or data encipherment; a certificate with none, or
// without either bit, fails with chkWrongUsage. IsValidTime is false for a null context, so
// context_ is non-null below.
bool CheckCertificate::VerifyCertForEncrypt(Result* result) const {
    if (!IsValidTime(nullptr))
        return Fail(result, chkTimeInvalid, 0);
    const CERT_INFO* info = context_->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        if (!Is(ext, kOidKeyUsage))
            continue;
        IdentObj decoded;
        // Unlike the signing check, an extension that cannot be decoded is skipped and the scan
        // goes on.
        if (!Decode(ext, kOidKeyUsage, decoded) || decoded.cbData < sizeof(CRYPT_BIT_BLOB))
            continue;
        CRYPT_BIT_BLOB bits;
        std::memcpy(&bits, decoded.pbData, sizeof bits);
        CZURCryptBitBlob usage;
        usage = bits;
        if (usage.cbData > 0 &&
            (usage.pbData[0] & (CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE)) != 0)
            return true;
    }
    return Fail(result, chkWrongUsage, 0);
}

}  // namespace Kestrum
