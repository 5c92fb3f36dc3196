// One CMS SignerInfo, and a signer info paired with its signer's certificate.
#pragma once

#include <asnt/asnt.h>
#include <tarnic/attributes.h>
#include <win32/types.h>

namespace tarnic {

class MessageSignerInfo {
public:
    MessageSignerInfo();
    MessageSignerInfo(const MessageSignerInfo& other);
    MessageSignerInfo& operator=(const MessageSignerInfo& other);
    virtual ~MessageSignerInfo();

    // The SignerInfo DER. Sets the version (3 with a subject key identifier, else 1) and the
    // tags of both attribute lists ([0] signed, [1] unsigned). Failure: empty result.
    IdentObj WriteData(int* error = nullptr);
    // Fills the fields from the SignerInfo at the front of the buffer; the bytes consumed,
    // 0 on failure (the code in *error and the last error).
    DWORD ReadData(const void* data, DWORD size, int* error = nullptr);
    // The signing-time attribute as a FILETIME in UTC; zero on failure (ERROR_NOT_FOUND when
    // there is none).
    FILETIME GetSigningData(int* error = nullptr) const;

    // Compare version, issuer, serial number, digest and signature algorithms and signature;
    // the order is lexicographic over those fields in that order.
    bool operator==(const MessageSignerInfo& other) const;
    bool operator!=(const MessageSignerInfo& other) const;
    bool operator<(const MessageSignerInfo& other) const;
    bool operator>(const MessageSignerInfo& other) const;

    // The signer certificate's subject unique identifier; set by the signature check, never
    // encoded here.
    CZURCryptBitBlob signerUniqueId;
    // 1: signer by issuer and serial number; 3: by subject key identifier.
    DWORD version;
    // Complete DER of the issuer Name.
    IdentObj issuer;
    // Serial number, least significant byte first.
    IdentObj serialNumber;
    // When not empty it identifies the signer instead of issuer and serial number.
    IdentObj subjectKeyId;
    ASNAlgorithmIdentifier digestAlgorithm;
    ASNAlgorithmIdentifier signatureAlgorithm;
    // Signature value in CryptoAPI's order (the reverse of the encoding).
    IdentObj signature;
    AttributesList signedAttributes;
    AttributesList unsignedAttributes;
};

// A signer info with the DER of the signer's certificate.
class WholeSignature {
public:
    WholeSignature();
    WholeSignature(const WholeSignature& other);
    WholeSignature& operator=(const WholeSignature& other);
    virtual ~WholeSignature();

    CZURCryptBitBlob GetSignerUniqueID() const;

    // Signer info first, then the certificate (lexicographic).
    bool operator==(const WholeSignature& other) const;
    bool operator!=(const WholeSignature& other) const;
    bool operator<(const WholeSignature& other) const;
    bool operator>(const WholeSignature& other) const;

    IdentObj signerCertificate;
    MessageSignerInfo signerInfo;
};

}  // namespace tarnic
