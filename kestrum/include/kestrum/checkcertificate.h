// Suitability checks of a certificate: for signing, for checking a signature made at a given
// time (with a chain built by CryptoAPI and its revocation information), and for encryption.
//
// Each check answers true or false and, on false, fills the outcome record with one code of
// CheckCertificate::Code and the CryptoAPI error or chain status behind it. A null record is
// allowed: the check then only answers. No check sets the thread's last error, writes a log
// record or fills a Kestrum::Result.
#pragma once

#include <kestrum/certificate.h>

#include <asnt/identobj.h>
#include <win32/certstore.h>
#include <win32/types.h>

namespace Kestrum {

class CheckCertificate : public Certificate {
public:
    // The outcome of a check. A plain record without a constructor: its users set both
    // members to 0 before a check (CheckCertificate::Result r = {};).
    struct Result {
        int code;          // a Code; 0 no error
        DWORD lastError;   // the CryptoAPI error or chain status behind the code; 0 when none
    };

    enum Code {
        chkNoError = 0,               // set by the callers, never by a check
        chkNoCertificate = 1,         // the object holds no certificate
        chkDuplicateContext = 2,      // the context cannot be duplicated
        chkOpenStore = 3,             // the working store cannot be opened
        chkBuildChain = 4,            // the chain cannot be built
        chkWrongUsage = 5,            // key usage forbids it, or a CA certificate
        chkNoPrivateKeyPeriod = 6,    // no private-key usage period extension
        chkTimeInvalid = 7,           // outside the validity of the certificate or of its key
        chkChainStatus = 8,           // chain error status, or the end certificate is revoked
        chkNoSimpleChain = 9,         // the chain context holds no simple chain
        chkNoRevocationInfo = 10,     // no revocation or CRL information for the end certificate
        chkNotChecked = 11,           // set by the signature check before it looks at a signer
    };

    // The chain flags at construction: revocation of the whole chain, OCSP certificates, and
    // cached retrieval only.
    static constexpr DWORD DefaultCheckFlags = 0x24000004u;

    CheckCertificate();
    CheckCertificate(PCCERT_CONTEXT context);

    // The chain flags become their bitwise or with flags. Returns true.
    bool SetCheckFlag(DWORD flags);
    // Clears the bits of flags in the chain flags (bits that were not set stay clear).
    // Returns true.
    bool RemoveCheckFlag(DWORD flags);

    // Whether the time (null: now) lies in the certificate's validity period, both bounds
    // included. False for an empty certificate.
    bool IsValidTime(const CZURFileTime* time) const;
    // Whether the time (null: now) lies in the private-key usage period; an absent bound does
    // not limit that side. Codes chkNoCertificate, chkNoPrivateKeyPeriod and chkTimeInvalid.
    bool PrivateKeyValidTime(FILETIME* time, Result* result) const;
    // Key usage allows signing, not a CA, the private key and the certificate valid now.
    bool CheckCertForSign(Result* result) const;
    // As for signing at the signing time (null or zero: now), valid now as well, and a chain
    // without error status whose end certificate has current CRL information. extraStore holds
    // the certificates that came with the signature (null for none).
    bool CheckCertForVerifySign(const HCERTSTORE& extraStore, FILETIME* signingTime, Result* result) const;
    // Valid now, and a key usage that allows key or data encipherment.
    bool VerifyCertForEncrypt(Result* result) const;

protected:
    // The flags passed to CertGetCertificateChain.
    DWORD chainFlags_;
};

}  // namespace Kestrum
