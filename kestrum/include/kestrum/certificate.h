// The library's certificate object and the store functions built on it.
//
// A Certificate holds its own reference to a CryptoAPI certificate context (or none: an empty
// certificate) and the PIN that CheckPkPassword accepted last. The PIN is a secret: it is never
// written to a record, it travels only with copies of the certificate, and its bytes are wiped
// whenever the certificate lets go of it.
//
// Byte orders: GetSerial gives the serial number as CERT_INFO holds it (least significant byte
// first); GetIssuer and GetSubject give the DER Names.
#pragma once

#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/types.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace Kestrum {

class Certificate {
public:
    Certificate();
    // Holds a duplicate of a non-null context; the caller keeps its own reference.
    Certificate(PCCERT_CONTEXT context);
    Certificate(const Certificate& other);
    // Holds a duplicate of the context (null allowed); the PIN stays.
    Certificate& operator=(PCCERT_CONTEXT context);
    // The other's context and PIN.
    Certificate& operator=(const Certificate& other);
    virtual ~Certificate();

    // The certificate of the DER bytes; empty for bytes that are no certificate.
    static Certificate CreateCertFromByteArray(const std::vector<unsigned char>& der);

    // The held context (null for an empty certificate); the certificate keeps the reference.
    PCCERT_CONTEXT GetContext() const { return context_; }
    // The PIN that CheckPkPassword accepted last (empty until then). Hand it on by reference
    // only: it is a secret.
    const std::string& GetPin() const { return pin_; }

    FILETIME NotBefore() const;
    FILETIME NotAfter() const;
    std::vector<unsigned char> GetSerial() const;
    std::vector<unsigned char> GetIssuer() const;
    std::vector<unsigned char> GetSubject() const;
    DWORD GetSignatureAlgId() const;
    DWORD GetPublicKeyAlgId() const;

    // The Names as text with short attribute names ("CN=..., O=...").
    void GetX500IssuerName(std::wstring& out) const;
    void GetX500SubjectName(std::wstring& out) const;
    // The simple display names.
    void GetViewIssuerName(std::wstring& out) const;
    void GetViewSubjectName(std::wstring& out) const;
    // The Name's attributes keyed by dotted type; the first value of a type stays.
    void GetIssuerAttr(std::map<std::string, std::wstring>* out) const;
    void GetSubjectAttr(std::map<std::string, std::wstring>* out) const;

    // The private-key usage period; an absent bound is the zero FILETIME. False with
    // NTE_NOT_FOUND when the certificate has no such extension, false when it cannot be read.
    bool GetPeriodPrivateKey(FILETIME& notBefore, FILETIME& notAfter) const;
    // SHA-1 of the subject public key's bits.
    std::vector<unsigned char> CountKeyId() const;
    // The subject key identifier extension's value (CountKeyId when it is empty); empty
    // without the extension.
    std::vector<unsigned char> GetSubjectKeyId() const;
    // The key-provider property in one block that the caller frees with ::operator delete(info);
    // null (and true) for an empty certificate.
    bool GetSgnContPath(CRYPT_KEY_PROV_INFO*& info) const;

    // Tests the PIN against the private key and remembers it when it unlocks the key.
    bool CheckPkPassword(const std::string& pin);

    // Same serial number and same issuer text.
    bool operator==(const Certificate& other) const;

protected:
    void ReleaseContext();
    void WipePin();
    void SetPin(const std::string& pin);

    PCCERT_CONTEXT context_;
    std::string pin_;
};

// Store functions over certificates of the current user's system stores.
class StoreOperation : public Certificate {
public:
    StoreOperation();
    StoreOperation(const StoreOperation& other);
    using Certificate::operator=;

    // Adds the certificate to the current user's system store of that name.
    bool Install(const std::wstring& storeName);

    // Finds the certificate of the DER (by issuer and serial number) in "MY", then in
    // storeName when that is not empty; found receives a reference the caller frees.
    static bool FindCertFromBlob(const std::vector<unsigned char>& der, const std::wstring& storeName,
                                 PCCERT_CONTEXT& found);
    // The first certificate of the store with this issuer DER and serial number (stored order).
    static Certificate FindCertInStorage(const HCERTSTORE& store, const std::vector<unsigned char>& issuer,
                                         const std::vector<unsigned char>& serial);
    // The certificates of the store whose private key is known, in enumeration order; the list
    // is cleared first. False for a null or empty store.
    static bool GetCertListFromStorage(const HCERTSTORE& store, std::list<Certificate>& certificates);
};

namespace detail {
// Splits the CERT_OID_NAME_STR text of a Name ("2.5.4.3=Name, 2.5.4.10=\"A, B\"") into the map;
// quoted values lose their quotes and doubled quotes become one.
void ParseOidNameString(const std::wstring& text, std::map<std::string, std::wstring>& out);
// Wipes a string's bytes (its whole capacity) and empties it.
void WipeString(std::string& text);
}  // namespace detail

}  // namespace Kestrum
