// The records of verification: one SignCheckingResult per checked signer, the description of
// a signature's time-stamp token, and the short per-signer record of GetSignsInfo.
#pragma once

#include <kestrum/checkcertificate.h>

#include <tarnic/signerinfo.h>
#include <win32/types.h>

#include <string>
#include <vector>

namespace Kestrum {

// The signature status of a signer whose signature was not checked because it is made with an
// algorithm whose signatures can be forged (an MD5 digest). A code of the library's own: the
// customer bit (0x20000000) keeps it apart from every system error code.
const DWORD SignStatusWeakAlgorithm = 0xE0090001u;

// Statuses of SignedDataTimeStampInfo: what refused the token, one cause each. 4 and 8 are left
// free: they would name a nonce or a policy that differs from the request's, and a signature's
// token is checked without its request (the nonce is compared when a token is obtained), so no
// record of this library carries them.
enum TimeStampStatus {
    tsOk = 0,                              // the token verified
    tsBadSignature = 1,                    // the token's own signature: it does not read or verify, it has
                                           // no signer, or its signer certificate is not bound to it (ESS
                                           // signing-certificate attribute)
    tsNotThisSign = 2,                     // its imprint is not that of this signature (or its hash could
                                           // not be computed)
    tsBadTime = 3,                         // its time lies ahead of this machine's clock
    tsNoTsaCertificate = 16,               // the service's certificate is neither in the token, nor in the
                                           // verification's extra store, nor in the user's stores
    tsTsaCertificateUntrusted = 32,        // the service's certificate chain does not lead to a trusted
                                           // root, or cannot be built or checked
    tsTsaCertificateRevoked = 64,          // the service's certificate chain holds a revoked certificate
    tsTsaCertificateNotValidAtTime = 128,  // the token's time lies outside its certificate's validity
    tsNotTimeStampingCertificate = 256,    // the service's certificate is not one for time-stamping (no
                                           // timeStamping extended key usage, no signing key usage, a CA)
    tsTsaCertificateOutOfPeriod = 512,     // the service's certificate, or its private key, is out of its
                                           // validity period now or at the token's signing time
    tsWeakAlgorithm = 1024,                // the token's signature is made with an algorithm whose
                                           // signatures can be forged (an MD5 digest): not checked
};

// A checked time-stamp token.
struct SignedDataTimeStampInfo {
    SignedDataTimeStampInfo();
    SignedDataTimeStampInfo(const SignedDataTimeStampInfo& other);
    SignedDataTimeStampInfo& operator=(const SignedDataTimeStampInfo& other);
    ~SignedDataTimeStampInfo();

    // A TimeStampStatus: 0 the token verified, otherwise the cause that refused it.
    int status;
    std::vector<unsigned char> tsaCertificate;   // DER of the token's first signer certificate
    std::wstring tsaName;                        // display text of the TSTInfo's tsa name
    FILETIME genTime;
    std::string policy;                          // dotted identifier of the TSA policy
    std::string hashAlgorithm;                   // dotted identifier of the imprint's algorithm
    std::vector<unsigned char> hashedMessage;
    std::vector<unsigned char> serialNumber;     // as the TSTInfo gives it
    int accuracySeconds;
    int accuracyMillis;
    int accuracyMicros;
};

// One signer of a signed data, as GetSignsInfo lists it; the byte vectors as the signer info
// holds them.
struct SignStruct {
    SignStruct();
    SignStruct(const SignStruct& other);
    SignStruct& operator=(const SignStruct& other);
    ~SignStruct();

    FILETIME signingTime;                        // zero when the signer has none
    std::vector<unsigned char> signature;
    std::vector<unsigned char> issuer;           // DER Name
    std::vector<unsigned char> serialNumber;
    std::vector<unsigned char> subjectKeyId;
};

// One verified signer: the signer info and its certificate, with the outcome of the check.
class SignCheckingResult : public tarnic::WholeSignature {
public:
    SignCheckingResult();
    SignCheckingResult(const tarnic::WholeSignature& signer);
    SignCheckingResult(const SignCheckingResult& other);
    SignCheckingResult& operator=(const SignCheckingResult& other);
    virtual ~SignCheckingResult();

    // Signer info, certificate DER, content hash, signature status and text; the token, its
    // description and the certificate check take no part.
    bool operator==(const SignCheckingResult& other) const;
    bool operator!=(const SignCheckingResult& other) const;
    // True only when each of the five compared members is less (greater) than the other's;
    // two records can be neither equal, nor less, nor greater.
    bool operator<(const SignCheckingResult& other) const;
    bool operator>(const SignCheckingResult& other) const;

    std::vector<unsigned char> contentHash;      // the hash the signer was checked against
    std::vector<unsigned char> timeStampToken;   // DER of the id-aa-timeStampToken value; empty: none
    DWORD signatureStatus;                       // 0 valid; otherwise the error that judges it
    SignedDataTimeStampInfo timeStampInfo;
    CheckCertificate::Result certificateCheck;   // chkNotChecked until the certificate has been looked at
    std::wstring text;                           // a display text; empty unless the caller sets it
};

}  // namespace Kestrum
