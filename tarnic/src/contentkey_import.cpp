// The content-encryption key of one recipient, unwrapped by the provider's installable function
// "CryptMsgDllImportEncryptKey" with the private key of the recipient's certificate.
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>

#include <asnt/tlv.h>
#include <win32/certstore.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace tarnic {

namespace {

const char kSource[] = "EnvelopedData::GetEncryptionKey";

// Raises the failed call's last error as a status. A call that failed without saying why must
// not turn into status 0, which would read as success.
[[noreturn]] void RaiseLastError(const char* source) {
    const DWORD code = GetLastError();
    throw XZURStatus(ZUR::StatusFromWin32(code != 0 ? code : static_cast<DWORD>(E_FAIL)), source);
}

// A function address, freed on every way out.
class FunctionAddress {
public:
    FunctionAddress() = default;
    ~FunctionAddress() {
        if (handle == nullptr) return;
        const DWORD saved = GetLastError();
        CryptFreeOIDFunctionAddress(handle, 0);
        SetLastError(saved);
    }
    FunctionAddress(const FunctionAddress&) = delete;
    FunctionAddress& operator=(const FunctionAddress&) = delete;

    HCRYPTOIDFUNCADDR handle = nullptr;
};

// The key spec (AT_KEYEXCHANGE or AT_SIGNATURE) in the certificate's key-provider information.
DWORD KeySpecOf(PCCERT_CONTEXT cert) {
    const char source[] = "CertGetCertificateContextProperty";
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) RaiseLastError(source);
    // Never less than the structure, so that reading it stays within the buffer.
    std::vector<BYTE> block(std::max<size_t>(size, sizeof(CRYPT_KEY_PROV_INFO)), 0);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size))
        RaiseLastError(source);
    CRYPT_KEY_PROV_INFO info;
    std::memcpy(&info, block.data(), sizeof info);
    return info.dwKeySpec;
}

std::string OidText(const IdentObj& oid) {
    if (oid.cbData == 0) return std::string();
    const std::string text(reinterpret_cast<const char*>(oid.pbData), oid.cbData);
    return text.substr(0, text.find('\0'));
}

// The first recipient named by the certificate's issuer and serial number; recipients named
// by a subject key identifier are not matched.
const TransRecipientInfo* FindRecipient(const std::list<TransRecipientInfo>& recipients, const CERT_INFO& cert) {
    if (cert.SerialNumber.cbData == 0 || cert.Issuer.cbData == 0) return nullptr;
    for (const TransRecipientInfo& r : recipients)
        if (r.serialNumber == cert.SerialNumber && r.issuer == cert.Issuer) return &r;
    return nullptr;
}

// The content octets of the encryptedKey OCTET STRING (held as its complete DER).
std::vector<BYTE> EncryptedKeyValue(const IdentObj& der) {
    ASNT_ASN_STRUCT_INFO info = {};
    if (ASNTGetStructInfo(&info, der.pbData, der.cbData) != 0 || info.bClass != ASNT_CLASS_UNIVERSAL ||
        info.bConstructed != 0 || info.dwTag != ASNT_TAG_OCTET_STRING || info.dwLength == ASNT_LENGTH_INDEFINITE ||
        info.dwLength > der.cbData - static_cast<DWORD>(info.pbContent - der.pbData))
        throw XZURStatus(ZUR_E_CORRUPT, kSource);
    return std::vector<BYTE>(info.pbContent, info.pbContent + info.dwLength);
}

}  // namespace

int EnvelopedData::GetEncryptionKey(const CERT_CONTEXT* const& cert, const HCRYPTPROV& prov, HCRYPTKEY& key,
                                    const ASNAlgorithmIdentifier& alg, int* err) {
    if (cert == nullptr || cert->pCertInfo == nullptr || prov == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return 0;
    }
    FunctionAddress address;
    try {
        const DWORD keySpec = KeySpecOf(cert);
        const TransRecipientInfo* recipient = FindRecipient(recipientInfos, *cert->pCertInfo);
        if (recipient == nullptr || recipient->encryptedKey.cbData == 0) throw XZURStatus(ZUR_E_ARGUMENT, kSource);
        std::vector<BYTE> wrapped = EncryptedKeyValue(recipient->encryptedKey);

        HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC, 0);
        if (set == nullptr) RaiseLastError("CryptInitOIDFunctionSet");
        std::string contentOid = OidText(alg.ObjId);
        void* function = nullptr;
        if (!CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, contentOid.c_str(), 0, &function,
                                        &address.handle) ||
            function == nullptr)
            RaiseLastError("CryptGetOIDFunctionAddress");

        CRYPT_ALGORITHM_IDENTIFIER encrypt = {};
        encrypt.pszObjId = &contentOid[0];
        encrypt.Parameters.cbData = alg.Parameters.cbData;
        encrypt.Parameters.pbData = alg.Parameters.pbData;
        CRYPT_ALGORITHM_IDENTIFIER publicKey = cert->pCertInfo->SubjectPublicKeyInfo.Algorithm;
        HCRYPTKEY imported = 0;
        const PFN_CMSG_IMPORT_ENCRYPT_KEY import = reinterpret_cast<PFN_CMSG_IMPORT_ENCRYPT_KEY>(function);
        if (!import(prov, keySpec, &encrypt, &publicKey, wrapped.data(), static_cast<DWORD>(wrapped.size()),
                    &imported))
            RaiseLastError("CryptMsgDllImportEncryptKey");
        key = imported;
        SetLastError(0);
        return 1;
    } catch (const XZURStatus& e) {
        if (err == nullptr) throw;
        *err = static_cast<int>(ZUR::StatusToWin32(e.GetStatus()));
        return 0;
    }
}

}  // namespace tarnic
