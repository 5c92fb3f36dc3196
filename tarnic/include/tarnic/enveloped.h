// CMS EnvelopedData (RFC 5652, section 6) in its ContentInfo, with key-transport recipients:
// the object model, its DER encoding built in memory or streamed into a file, and its readers
// from memory and from a file.
//
// The encrypted content is held in memory or as a byte range of a file that is never loaded
// whole: the streamed writer copies it from its file, and the streamed reader leaves it where
// it is and records its position. Offsets and sizes of content in files are 64-bit.
//
// Error reporting. Methods with an `int* err`: a base-library status raised inside is caught;
// with err not null, *err receives the status as a Win32 code (ZUR::StatusToWin32) and the
// method returns an empty or zero result (the memory reader of EnvelopedData: the bytes
// accepted before the failure); with err null the exception passes on. They leave *err
// untouched on success and do not set the thread's last error. The methods of
// EncryptedContentInfo have no err: they report by a zero or empty result and the thread's
// last error.
#pragma once

#include <asnt/identobj.h>
#include <asnt/sequence.h>
#include <win32/cryptapi.h>
#include <win32/types.h>
#include <zurkit/file.h>
#include <zurkit/string.h>

#include <list>

namespace tarnic {

// Certificates and CRLs that the originator offers.
class OriginatorInfo {
public:
    OriginatorInfo();
    OriginatorInfo(const OriginatorInfo& other);
    OriginatorInfo& operator=(const OriginatorInfo& other);
    ~OriginatorInfo();

    // SEQUENCE { [0] IMPLICIT certificates, [1] IMPLICIT CRLs }, each part only when its list
    // is not empty; an empty object gives an empty result.
    IdentObj WriteObject(int* err) const;
    // Fills the lists from the content of an originatorInfo element (the octets after its
    // [0] header; a content that is one whole SEQUENCE is read inside it). Returns the octets
    // read: size. A null data with a non-zero size gives status ZUR_E_ARGUMENT, any element other
    // than [0] or [1] status ZUR_E_ARGUMENT.
    DWORD ReadObject(const BYTE* data, DWORD size, int* err);
    // The length of what WriteObject gives (0 when it fails or the object is empty).
    DWORD GetObjectSize() const;
    bool IsEmpty() const;

    // Complete DER of each certificate and each CRL, in order.
    std::list<IdentObj> certificates;
    std::list<IdentObj> crls;
};

// KeyTransRecipientInfo: one recipient, named by issuer and serial number (version 0) or by
// subject key identifier (version 2).
class TransRecipientInfo {
public:
    TransRecipientInfo();
    TransRecipientInfo(const TransRecipientInfo& other);
    TransRecipientInfo& operator=(const TransRecipientInfo& other);
    ~TransRecipientInfo();

    // The KeyTransRecipientInfo SEQUENCE. Issuer and serial number both non-empty give version 0
    // and an IssuerAndSerialNumber; otherwise a subject key identifier gives version 2 and [0]
    // IMPLICIT OCTET STRING; neither gives status ZUR_E_NO_IDENTIFIER. The version written is
    // stored.
    IdentObj WriteObject(int* err) const;
    // Reads the SEQUENCE at the front of the buffer; returns its octets. A null buffer of size
    // 0 gives 0.
    DWORD ReadObject(const BYTE* data, DWORD size, int* err);
    DWORD GetObjectSize() const;

    mutable DWORD version;
    // Complete DER of the issuer Name.
    IdentObj issuer;
    // The serial number in natural INTEGER form (little-endian, as CryptoAPI holds it).
    IdentObj serialNumber;
    // The key identifier bytes; used when issuer or serial number is empty.
    IdentObj subjectKeyIdentifier;
    // Complete DER of the AlgorithmIdentifier, written and read as it stands.
    IdentObj keyEncryptionAlgorithm;
    // Complete DER of the encryptedKey OCTET STRING, written and read as it stands.
    IdentObj encryptedKey;
};

// EncryptedContentInfo: content type, content-encryption algorithm and the encrypted content,
// in memory or in a file.
class EncryptedContentInfo {
public:
    // flags: the encrypted content is the byte range offset..offset+size of fileName.
    static constexpr DWORD InFile = 1;
    // flags: the content bytes are the complete encodings of the segments of a constructed
    // string (without end-of-contents octets), written as a constructed [0].
    static constexpr DWORD Constructed = 2;

    // Content type 1.2.840.113549.1.7.1, flags 0, no content.
    EncryptedContentInfo();
    EncryptedContentInfo(const EncryptedContentInfo& other);
    EncryptedContentInfo& operator=(const EncryptedContentInfo& other);
    ~EncryptedContentInfo();

    // The complete DER in memory; a content in a file is read in for it (a range beyond the
    // end of the file: last error 160; more than fits in memory: ERROR_FILE_TOO_LARGE).
    IdentObj WriteObject() const;
    // Streams the DER into the open file at its current position, copying a content in a file
    // in blocks of 4096 bytes. Returns the bytes written, 0 on failure (a short read or write:
    // last error CRYPT_E_FILE_ERROR).
    ULONGLONG WriteObject(CZURFile& file) const;
    // Reads the SEQUENCE at the front of the buffer; the content is copied. Returns its octets.
    DWORD ReadObject(const BYTE* data, DWORD size);
    // Reads the SEQUENCE at the file's current position; the content stays in the file
    // (flags InFile, offset, size, fileName). Returns the octets read.
    ULONGLONG ReadObject(const CZURFile& file);
    // The exact length that the writers produce; 0 on failure.
    ULONGLONG GetObjectSize() const;
    // The length of this information for plainSize bytes encrypted with the GOST 28147-89 key
    // (algorithm 1.2.643.2.2.21 with the key's IV and parameter set). With SegmentedContent in
    // `flags` every started block of 4096 bytes adds a 4-byte segment header. 0 on failure,
    // with the key's error in the last error.
    static constexpr DWORD SegmentedContent = 2;
    ULONGLONG GetEncryptSize(HCRYPTKEY key, ULONGLONG plainSize, DWORD flags) const;
    // The size of the content: the size field for a content in a file, else the buffer's.
    ULONGLONG GetOpenTextSize() const;

    // Dotted text.
    CZURString contentType;
    ASNAlgorithmIdentifier contentEncryptionAlgorithm;
    DWORD flags;
    // With InFile: the first content byte in the file and the number of content bytes.
    ULONGLONG offset;
    ULONGLONG size;
    // With InFile: the file that holds the content (local 8-bit code page).
    CZURString fileName;
    // Without InFile: the encrypted content bytes.
    IdentObj content;
};

// The EnvelopedData in its ContentInfo.
class EnvelopedData {
public:
    // The version is left for the caller (the readers set it); content type
    // 1.2.840.113549.1.7.1; empty lists.
    EnvelopedData();
    EnvelopedData(EnvelopedData& other);
    EnvelopedData& operator=(const EnvelopedData& other);
    ~EnvelopedData();

    // The complete DER of the ContentInfo; empty on failure.
    IdentObj WriteObject(int* err) const;
    // Streams the ContentInfo into the open file at its current position. Refuses (status
    // 156) to write into the file that holds the encrypted content, under any of its names.
    // Returns the bytes written, 0 on failure; a short write is a failure.
    ULONGLONG WriteObject(CZURFile& file, int* err) const;
    // Streams everything of the ContentInfo that comes before the encrypted content's bytes
    // into the open file, for a content of encryptedContentInfo.size bytes (flags InFile; the
    // content's file is not read) that the caller writes right after it. Without unprotected
    // attributes only: they would follow the content (error 87 otherwise). Returns the
    // bytes written, 0 on failure; a short write is a failure.
    ULONGLONG WriteHead(CZURFile& file, int* err) const;
    // Fills the object from the ContentInfo (BER or DER) at the front of the buffer. Returns
    // the octets read; on failure with err, the octets accepted before it.
    DWORD ReadObject(const BYTE* data, DWORD size, int* err);
    // Fills the object from the ContentInfo at the file's current position; the encrypted
    // content stays in the file. Returns the octets read, 0 on failure.
    ULONGLONG ReadObject(const CZURFile& file, int* err);
    // The content-encryption key of the recipient named by cert, imported into prov for alg
    // (defined with the content-key functions, tarnic/contentkey.h). Non-zero on success.
    int GetEncryptionKey(const CERT_CONTEXT* const& cert, const HCRYPTPROV& prov, HCRYPTKEY& key,
                         const ASNAlgorithmIdentifier& alg, int* err);

    DWORD version;
    OriginatorInfo originatorInfo;
    std::list<TransRecipientInfo> recipientInfos;
    EncryptedContentInfo encryptedContentInfo;
    // Complete DER of each unprotected Attribute.
    std::list<IdentObj> unprotectedAttrs;
};

}  // namespace tarnic
