// Certificates and stores.
#include <kestrum/certificate.h>

#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>

#include <asnt/identobj.h>
#include <asnt/record.h>
#include <asnt/tagged.h>
#include <velloc/x509name.h>
#include <win32/cryptname.h>
#include <win32/errors.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string.h>
#include <typeinfo>

namespace Kestrum {

namespace {

// Both the X.509 and PKCS #7 encoding types, so that contexts created from bytes and searches in
// stores accept either form.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char* const kOidPrivateKeyUsagePeriod = "2.5.29.16";
const char* const kOidSubjectKeyId = "2.5.29.14";

// Copies a CryptoAPI blob into a vector. A zero length or a null pointer gives an empty vector, so
// no read is made through a null pointer.
std::vector<unsigned char> BlobBytes(const CRYPTOAPI_BLOB& blob) {
    if (blob.cbData == 0 || blob.pbData == nullptr)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(blob.pbData, blob.pbData + blob.cbData);
}

// The Name in CERT_X500_NAME_STR form, through the certificate-field library.
void X500Text(const CERT_NAME_BLOB& name, std::wstring& out) {
    // Cleared first, so an empty Name gives an empty string rather than leaving the caller's old
    // text.
    out.clear();
    if (name.cbData == 0 || name.pbData == nullptr)
        return;
    Velloc::X509Name decoded(IdentObj(name.pbData, name.cbData));
    decoded.GetX500String(out, CERT_X500_NAME_STR);
}

// Uses the usual two-call pattern. The first call, with no buffer, returns the needed size. The
// buffer gets one extra zeroed slot, and wcsnlen stops at the terminator, so the string never
// carries the trailing zero. A size or written count of 0 leaves out empty.
void ViewName(PCCERT_CONTEXT context, DWORD flags, std::wstring& out) {
    out.clear();
    if (context == nullptr)
        return;
    const DWORD size = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (size == 0)
        return;
    std::vector<wchar_t> buffer(size + 1, L'\0');
    const DWORD written =
        CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer.data(), size);
    if (written == 0)
        return;
    out.assign(buffer.data(), wcsnlen(buffer.data(), size));
}

void NameAttributes(PCCERT_CONTEXT context, const CERT_NAME_BLOB& name,
                    std::map<std::string, std::wstring>* out) {
    if (context == nullptr || out == nullptr)
        return;
    CERT_NAME_BLOB blob = name;
    const DWORD size = CertNameToStrW(context->dwCertEncodingType, &blob, CERT_OID_NAME_STR, nullptr, 0);
    // The returned count includes the terminating zero, so a count of 1 is an empty name and there
    // is nothing to parse.
    if (size <= 1)
        return;
    std::vector<wchar_t> buffer(size + 1, L'\0');
    const DWORD written = CertNameToStrW(context->dwCertEncodingType, &blob, CERT_OID_NAME_STR, buffer.data(), size);
    if (written == 0)
        return;
    detail::ParseOidNameString(std::wstring(buffer.data(), wcsnlen(buffer.data(), size)), *out);
}

// Keeps the error the failed API call left behind. It substitutes the fallback only when that
// error is 0, so a failure is never reported as success.
DWORD ErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

}  // namespace

// ---- Construction and assignment ----

Certificate::Certificate() : context_(nullptr) {}

// Takes its own reference through CertDuplicateCertificateContext. Every non-null context_ is a
// reference this object holds, and ReleaseContext gives it back.
Certificate::Certificate(PCCERT_CONTEXT context)
    : context_(context != nullptr ? CertDuplicateCertificateContext(context) : nullptr) {}

Certificate::Certificate(const Certificate& other)
    : context_(other.context_ != nullptr ? CertDuplicateCertificateContext(other.context_) : nullptr),
      pin_(other.pin_) {}

// The same-pointer guard matters. Releasing first when this object holds the only reference would
// free the context before it is duplicated again.
Certificate& Certificate::operator=(PCCERT_CONTEXT context) {
    if (context != context_) {
        ReleaseContext();
        context_ = context != nullptr ? CertDuplicateCertificateContext(context) : nullptr;
    }
    return *this;
}

// The PIN is copied even when both objects already share the context.
Certificate& Certificate::operator=(const Certificate& other) {
    if (this == &other)
        return *this;
    if (other.context_ != context_) {
        ReleaseContext();
        context_ = other.context_ != nullptr ? CertDuplicateCertificateContext(other.context_) : nullptr;
    }
    SetPin(other.pin_);
    return *this;
}

// Releases the context reference and wipes the PIN text, so it does not stay in freed memory.
Certificate::~Certificate() {
    ReleaseContext();
    WipePin();
}

void Certificate::ReleaseContext() {
    if (context_ != nullptr)
        CertFreeCertificateContext(context_);
    context_ = nullptr;
}

void Certificate::WipePin() {
    detail::WipeString(pin_);
}

// The self-check is needed because WipePin on pin_ would also erase the source text when pin is
// pin_ itself.
void Certificate::SetPin(const std::string& pin) {
    if (&pin == &pin_)
        return;
    // Wiped before the assignment, which may move the text to a new block and free the old one.
    WipePin();
    pin_ = pin;
}

// Takes the new context as it is, without duplicating it: CertCreateCertificateContext already
// hands over one reference. Bytes that do not decode leave a null context, so the result is an
// empty Certificate.
Certificate Certificate::CreateCertFromByteArray(const std::vector<unsigned char>& der) {
    Certificate result;
    if (der.empty())
        return result;
    result.context_ = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    return result;
}

// ---- Fields ----

FILETIME Certificate::NotBefore() const {
    // An empty certificate gives the all-zero FILETIME instead of a date.
    FILETIME zero = {0, 0};
    return context_ != nullptr ? context_->pCertInfo->NotBefore : zero;
}

FILETIME Certificate::NotAfter() const {
    FILETIME zero = {0, 0};
    return context_ != nullptr ? context_->pCertInfo->NotAfter : zero;
}

std::vector<unsigned char> Certificate::GetSerial() const {
    return context_ != nullptr ? BlobBytes(context_->pCertInfo->SerialNumber) : std::vector<unsigned char>();
}

std::vector<unsigned char> Certificate::GetIssuer() const {
    return context_ != nullptr ? BlobBytes(context_->pCertInfo->Issuer) : std::vector<unsigned char>();
}

std::vector<unsigned char> Certificate::GetSubject() const {
    return context_ != nullptr ? BlobBytes(context_->pCertInfo->Subject) : std::vector<unsigned char>();
}

// Gives 0 when there is no certificate or no algorithm OID. Otherwise the answer is whatever
// CertOIDToAlgId maps the OID to.
DWORD Certificate::GetSignatureAlgId() const {
    if (context_ == nullptr || context_->pCertInfo->SignatureAlgorithm.pszObjId == nullptr)
        return 0;
    return CertOIDToAlgId(context_->pCertInfo->SignatureAlgorithm.pszObjId);
}

DWORD Certificate::GetPublicKeyAlgId() const {
    if (context_ == nullptr || context_->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId == nullptr)
        return 0;
    return CertOIDToAlgId(context_->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
}

void Certificate::GetX500IssuerName(std::wstring& out) const {
    if (context_ == nullptr) {
        out.clear();
        return;
    }
    X500Text(context_->pCertInfo->Issuer, out);
}

void Certificate::GetX500SubjectName(std::wstring& out) const {
    if (context_ == nullptr) {
        out.clear();
        return;
    }
    X500Text(context_->pCertInfo->Subject, out);
}

void Certificate::GetViewIssuerName(std::wstring& out) const {
    ViewName(context_, CERT_NAME_ISSUER_FLAG, out);
}

void Certificate::GetViewSubjectName(std::wstring& out) const {
    ViewName(context_, 0, out);
}

void Certificate::GetIssuerAttr(std::map<std::string, std::wstring>* out) const {
    if (context_ != nullptr)
        NameAttributes(context_, context_->pCertInfo->Issuer, out);
}

void Certificate::GetSubjectAttr(std::map<std::string, std::wstring>* out) const {
    if (context_ != nullptr)
        NameAttributes(context_, context_->pCertInfo->Subject, out);
}

// Reads the private key usage period extension, using the first one found. With no such extension
// the answer is false with NTE_NOT_FOUND. If either bound does not read, the answer is false with
// CRYPT_E_ASN1_CORRUPT. The outputs are written only when both bounds read, so a failure leaves
// them untouched.
bool Certificate::GetPeriodPrivateKey(FILETIME& notBefore, FILETIME& notAfter) const {
    const CERT_INFO* info = context_ != nullptr ? context_->pCertInfo : nullptr;
    const CERT_EXTENSION* extension = nullptr;
    for (DWORD i = 0; info != nullptr && i < info->cExtension; ++i) {
        const char* oid = info->rgExtension[i].pszObjId;
        if (oid != nullptr && std::strcmp(oid, kOidPrivateKeyUsagePeriod) == 0) {
            extension = &info->rgExtension[i];
            break;
        }
    }
    if (extension == nullptr) {
        SetLastError(NTE_NOT_FOUND);
        return false;
    }
    const IdentObj period(extension->Value.pbData, extension->Value.cbData);
    int status = 0;
    const CZURFileTime start = Implicit::GetPrivateKeyUsageTime(period, true, &status);
    if (status != 0) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return false;
    }
    const CZURFileTime end = Implicit::GetPrivateKeyUsageTime(period, false, &status);
    if (status != 0) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return false;
    }
    notBefore = start;
    notAfter = end;
    return true;
}

// Computes a key identifier as the SHA-1 hash of the subject public key bits, using a verify-only
// DSS provider. An empty certificate or an empty key gives an empty vector with
// ERROR_BAD_ARGUMENTS. Any failed CryptoAPI step gives an empty vector with that step's error, or
// E_FAIL when none was set.
std::vector<unsigned char> Certificate::CountKeyId() const {
    std::vector<unsigned char> value;
    if (context_ == nullptr || context_->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return value;
    }
    const CRYPT_BIT_BLOB& bits = context_->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    CryptProvWrapper provider(0);
    CryptHashWrapper hash(0);
    DWORD size = 0;
    if (!CryptAcquireContextA(&provider.handle, nullptr, CRYPT_DSS_PROV_NAME_A, PROV_DSS, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider.handle, CALG_SHA1, 0, 0, &hash.handle) ||
        !CryptHashData(hash.handle, bits.pbData, bits.cbData, 0) ||
        !CryptGetHashParam(hash.handle, HP_HASHVAL, nullptr, &size, 0)) {
        SetLastError(ErrorOr(static_cast<DWORD>(E_FAIL)));
        return value;
    }
    // The size comes from the earlier call made with a null buffer (20 bytes for SHA-1). The
    // resize keeps whatever length the second call reports.
    std::vector<unsigned char> hashValue(size);
    if (size == 0 || !CryptGetHashParam(hash.handle, HP_HASHVAL, hashValue.data(), &size, 0)) {
        SetLastError(ErrorOr(static_cast<DWORD>(E_FAIL)));
        return value;
    }
    hashValue.resize(size);
    return hashValue;
}

// Takes the contents of the subject key identifier extension, which are held as an encoded record.
// The header length is skipped and exactly the record's content length is returned. An extension
// that is empty or does not read is passed over, and with no usable one the answer is an empty
// vector.
std::vector<unsigned char> Certificate::GetSubjectKeyId() const {
    const CERT_INFO* info = context_ != nullptr ? context_->pCertInfo : nullptr;
    for (DWORD i = 0; info != nullptr && i < info->cExtension; ++i) {
        const CERT_EXTENSION& extension = info->rgExtension[i];
        if (extension.pszObjId == nullptr || std::strcmp(extension.pszObjId, kOidSubjectKeyId) != 0)
            continue;
        if (extension.Value.cbData == 0 || extension.Value.pbData == nullptr)
            continue;
        CASNTBaseRecord record;
        int status = 0;
        const DWORD consumed = record.Read(extension.Value.pbData, extension.Value.cbData, &status);
        if (status != 0 || consumed == 0)
            continue;
        const DWORD header = record.ReadASNInfo(extension.Value.pbData, extension.Value.cbData, &status);
        if (status != 0 || header == 0)
            continue;
        DWORD length = record.GetLength();
        // An indefinite length is worked out from the bytes consumed, minus the header and the two
        // end-of-contents octets. For example, 24 consumed with a 2-byte header gives 20.
        if (length == ASNT_LENGTH_INDEFINITE)
            length = consumed >= header + 2 ? consumed - header - 2 : 0;
        // A present but empty identifier is replaced by one computed from the key.
        if (length == 0)
            return CountKeyId();
        const BYTE* content = extension.Value.pbData + header;
        return std::vector<unsigned char>(content, content + length);
    }
    return std::vector<unsigned char>();
}

// Fetches the CERT_KEY_PROV_INFO property with the two-call size pattern. An empty certificate
// answers true with info null. On success info points at a block from ::operator new, which
// therefore goes back through ::operator delete.
bool Certificate::GetSgnContPath(CRYPT_KEY_PROV_INFO*& info) const {
    info = nullptr;
    if (context_ == nullptr)
        return true;
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context_, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return false;
    void* block = ::operator new(size == 0 ? 1 : size);
    if (!CertGetCertificateContextProperty(context_, CERT_KEY_PROV_INFO_PROP_ID, block, &size)) {
        // The error is saved before the delete and restored afterwards, so the caller sees the
        // property call's error.
        const DWORD error = GetLastError();
        ::operator delete(block);
        SetLastError(error);
        return false;
    }
    info = static_cast<CRYPT_KEY_PROV_INFO*>(block);
    return true;
}

// Tests a PIN against the certificate's private key. The key is acquired silently, and the PIN is
// set for both the signature and the key-exchange key. CryptGetUserKey then has to succeed. An
// empty PIN or an empty certificate answers false with ERROR_BAD_ARGUMENTS.
bool Certificate::CheckPkPassword(const std::string& pin) {
    if (pin.empty()) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    if (context_ == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquired = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    const bool haveKey =
        CryptAcquireCertificatePrivateKey(context_, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &acquired, &keySpec,
                                          &callerFrees) != FALSE;
    // Released whatever the acquisition said about freeing.
    CryptProvWrapper provider(haveKey ? static_cast<HCRYPTPROV>(acquired) : 0);
    CryptKeyWrapper userKey(0);
    bool ok = haveKey;
    if (ok) {
        // The caller's text is handed to the provider in place: no copy of the PIN is made.
        const BYTE* bytes = reinterpret_cast<const BYTE*>(pin.c_str());
        ok = CryptSetProvParam(provider.handle, PP_SIGNATURE_PIN, bytes, 0) &&
             CryptSetProvParam(provider.handle, PP_KEYEXCHANGE_PIN, bytes, 0) &&
             CryptGetUserKey(provider.handle, keySpec, &userKey.handle);
        // The PIN is stored only once the provider has accepted it, so a wrong PIN never replaces
        // a stored one.
        if (ok)
            SetPin(pin);
    }
    // As a last condition, reading the provider type must succeed and return exactly one DWORD.
    if (ok) {
        DWORD type = 0;
        DWORD size = 0;
        ok = CryptGetProvParam(provider.handle, PP_PROVTYPE, nullptr, &size, 0) && size == sizeof(type) &&
             CryptGetProvParam(provider.handle, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0);
    }
    return ok;
}

// Compares only the serial bytes and the X.500 text of the issuer, not the whole encoding. Two
// empty certificates are equal, because both give an empty serial and an empty name.
bool Certificate::operator==(const Certificate& other) const {
    if ((context_ == nullptr) != (other.context_ == nullptr))
        return false;
    if (GetSerial() != other.GetSerial())
        return false;
    std::wstring mine;
    std::wstring theirs;
    GetX500IssuerName(mine);
    other.GetX500IssuerName(theirs);
    return mine == theirs;
}

// ---- Store functions ----

StoreOperation::StoreOperation() = default;

StoreOperation::StoreOperation(const StoreOperation& other) = default;

// Adds this certificate to the current user's system store of that name.
// CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES replaces an existing copy while keeping its
// properties.
bool StoreOperation::Install(const std::wstring& storeName) {
    if (context_ == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    CertStoreWrapper store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                         storeName.c_str()));
    if (store.handle == nullptr) {
        SetLastError(ErrorOr(static_cast<DWORD>(E_FAIL)));
        return false;
    }
    if (!CertAddEncodedCertificateToStore(store.handle, context_->dwCertEncodingType, context_->pbCertEncoded,
                                          context_->cbCertEncoded,
                                          CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, nullptr)) {
        // The error is taken before the store is closed, so the close cannot overwrite it.
        const DWORD error = ErrorOr(static_cast<DWORD>(E_FAIL));
        CertCloseStore(store.Detach(), 0);
        SetLastError(error);
        return false;
    }
    return true;
}

// Decodes the bytes, then looks for a certificate with the same issuer and serial
// (CERT_FIND_SUBJECT_CERT) in MY first, then in storeName. An empty storeName is skipped, and MY
// is searched twice when storeName is MY. The context put in found comes from
// CertFindCertificateInStore and belongs to the caller.
bool StoreOperation::FindCertFromBlob(const std::vector<unsigned char>& der, const std::wstring& storeName,
                                      PCCERT_CONTEXT& found) {
    if (der.empty())
        return false;
    CertContextWrapper created(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    if (created.handle == nullptr)
        return false;
    const std::wstring names[2] = {L"MY", storeName};
    for (const std::wstring& name : names) {
        if (name.empty())
            continue;
        CertStoreWrapper store(
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name.c_str()));
        if (store.handle == nullptr)
            continue;
        PCCERT_CONTEXT match = CertFindCertificateInStore(store.handle, kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                          created.handle->pCertInfo, nullptr);
        if (match != nullptr) {
            found = match;
            return true;
        }
    }
    return false;
}

// Walks the store linearly, comparing the DER issuer bytes and serial bytes exactly.
// CertEnumCertificatesInStore frees the previous context on each call, so only the matching one
// needs freeing here. It is freed after Certificate has taken its own reference.
Certificate StoreOperation::FindCertInStorage(const HCERTSTORE& store, const std::vector<unsigned char>& issuer,
                                              const std::vector<unsigned char>& serial) {
    if (store == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return Certificate();
    }
    // An empty issuer or serial never matches, so this returns an empty certificate with the last
    // error untouched.
    if (issuer.empty() || serial.empty())
        return Certificate();
    PCCERT_CONTEXT current = nullptr;
    while ((current = CertEnumCertificatesInStore(store, current)) != nullptr) {
        const CERT_INFO* info = current->pCertInfo;
        if (BlobBytes(info->Issuer) == issuer && BlobBytes(info->SerialNumber) == serial) {
            Certificate result(current);
            CertFreeCertificateContext(current);
            return result;
        }
    }
    return Certificate();
}

// Clears the list, then keeps only certificates carrying CERT_KEY_SPEC_PROP_ID. A store with no
// certificates answers false with an empty list.
bool StoreOperation::GetCertListFromStorage(const HCERTSTORE& store, std::list<Certificate>& certificates) {
    if (store == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    certificates.clear();
    PCCERT_CONTEXT current = CertEnumCertificatesInStore(store, nullptr);
    if (current == nullptr)
        return false;
    for (; current != nullptr; current = CertEnumCertificatesInStore(store, current)) {
        DWORD size = 0;
        if (CertGetCertificateContextProperty(current, CERT_KEY_SPEC_PROP_ID, nullptr, &size))
            certificates.push_back(Certificate(current));
        // Each failed property lookup sets a last error. That error is reset so a successful
        // return does not carry a stale one.
        if (GetLastError() != 0)
            SetLastError(0);
    }
    return true;
}

// ---- Helpers ----

namespace detail {

void ParseOidNameString(const std::wstring& text, std::map<std::string, std::wstring>& out) {
    // The text may carry its terminating zero; nothing behind it counts.
    const size_t end = std::min(text.size(), text.find(L'\0'));
    size_t pos = 0;
    while (pos < end) {
        const size_t equals = text.find(L'=', pos);
        if (equals == std::wstring::npos || equals >= end)
            break;
        const std::wstring key = text.substr(pos, equals - pos);
        std::wstring value;
        size_t p = equals + 1;
        if (p < end && text[p] == L'"') {
            // A quoted value: a doubled quote stands for one; an unterminated quote runs to the
            // end of the text.
            ++p;
            while (p < end) {
                if (text[p] == L'"') {
                    if (p + 1 < end && text[p + 1] == L'"') {
                        value += L'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += text[p++];
            }
            // After the closing quote, anything up to the next comma is dropped rather than added
            // to the value.
            while (p < end && text[p] != L',')
                ++p;
        } else {
            size_t comma = text.find(L',', p);
            if (comma == std::wstring::npos || comma > end)
                comma = end;
            value = text.substr(p, comma - p);
            p = comma;
        }
        if (p < end && text[p] == L',')
            ++p;
        if (p < end && text[p] == L' ')
            ++p;
        out.emplace(WideToAnsi(key), value);
        pos = p;
    }
}

// explicit_bzero is used because, unlike a plain memset, the compiler does not remove it before
// the text is cleared.
void WipeString(std::string& text) {
    // The whole block, not only the characters in use: a shorter text assigned earlier leaves
    // the tail of a longer one behind.
    text.resize(text.capacity());
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

}  // namespace detail

namespace logging {

// Builds a log line from the type name, the serial in hexadecimal and the subject display name.
std::string CertificateText(const Certificate& certificate) {
    std::string text = TypeName(typeid(certificate));
    text += " serial: ";
    const std::vector<unsigned char> serial = certificate.GetSerial();
    // CryptoAPI holds serial bytes least significant first. Reading them in reverse prints the
    // usual form, so bytes 01 A2 print as A201.
    for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned>(*it));
        text += digits;
    }
    text += " subject name: ";
    std::wstring subject;
    certificate.GetViewSubjectName(subject);
    text += WideToAnsi(subject);
    return text;
}

}  // namespace logging
}  // namespace Kestrum
