// X.509 extensions (RFC 5280: Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT
// FALSE, extnValue OCTET STRING }) and ordered lists of them.
//
// ReadData and WriteData report in the manner of the CMS library: the error code goes to the
// optional int* and to the thread's last-error value, and the result is 0 (or an empty
// buffer); malformed input does not raise.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>
#include <win32/wincrypt.h>

#include <list>

class CZURFile;
class CZURString;

namespace Velloc {

class CertExtension {
public:
    CertExtension();
    CertExtension(const CertExtension& other);
    // Identifier text, fCritical and value bytes copied.
    explicit CertExtension(const CERT_EXTENSION& ext);
    virtual ~CertExtension();

    CertExtension& operator=(const CertExtension& other);
    CertExtension& operator=(const CERT_EXTENSION& ext);

    // All three fields equal.
    bool operator==(const CertExtension& other) const;
    bool operator!=(const CertExtension& other) const;
    // True only when all three fields are less (greater): not a lexicographic order.
    bool operator<(const CertExtension& other) const;
    bool operator>(const CertExtension& other) const;

    // Identifier bytes + value bytes + 12.
    DWORD GetObjectSize() const;

    // The value becomes CryptEncodeObject of the structure (X509_ASN_ENCODING |
    // PKCS_7_ASN_ENCODING); false with CryptoAPI's last error when it fails.
    bool EncodeData(void* structInfo, const char* structType);
    // out becomes CryptDecodeObject of the value (the CryptoAPI structure's bytes).
    bool DecodeData(IdentObj& out, const char* structType) const;

    // Reads one DER Extension; returns the octets consumed, 0 on failure (error 0x80093103
    // for a wrong shape, or the Win32 code of the toolkit's status).
    DWORD ReadData(const void* data, DWORD size, int* err = nullptr);
    // The same at the file's current position; `reserved` is not used.
    DWORD ReadData(CZURFile& file, DWORD reserved, int* err = nullptr);
    // The DER Extension; the BOOLEAN only when the extension is critical.
    IdentObj WriteData(int* err = nullptr) const;
    // Writes the DER Extension to the file; returns the octets written.
    DWORD WriteData(CZURFile& file, int* err = nullptr) const;

    IdentObj ExtnId;   // the dotted object identifier, without NUL
    BOOL Critical;
    IdentObj Value;    // the content octets of extnValue
};

class CertExtensionList : public std::list<CertExtension> {
public:
    CertExtensionList();
    CertExtensionList(const CertExtensionList& other);
    CertExtensionList& operator=(const CertExtensionList& other);
    virtual ~CertExtensionList();

    // 4 + the elements' own sizes.
    DWORD GetObjectSize() const;
    // Copies the first element with that identifier into out (true). Otherwise false, with out's
    // identifier emptied and its flag and value kept.
    bool FindExtension(CZURString oid, CertExtension& out) const;
    // Replaces the first element with the same identifier when it differs (true), appends an
    // extension of a new identifier (true); an equal element gives false.
    bool Update(const CertExtension& ext);
    // Update with each element of other in order.
    void MergeLists(const CertExtensionList& other);
};

}  // namespace Velloc
