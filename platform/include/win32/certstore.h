// Certificates, certificate stores, CRLs, chains and the private keys of certificates, for the
// CryptoAPI stand-in of the platform layer (OpenSSL 3 with the GOST engine underneath).
//
// Contexts. A certificate (or CRL) context is reference-counted: every context a function hands
// out is one reference, released with CertFreeCertificateContext (CertFreeCRLContext).
// CERT_INFO.SerialNumber holds the serial number least significant byte first (the reverse of
// the INTEGER's content octets, a 00 sign byte kept); Issuer and Subject are the DER Names exactly
// as the certificate encodes them.
//
// Stores.
// - System stores of the current user (CERT_STORE_PROV_SYSTEM_A/W with
//   CERT_SYSTEM_STORE_CURRENT_USER, or CertOpenSystemStoreA/W): "My", "AddressBook", "Root", "CA"
//   or any other name; names compare without regard to ASCII case ("MY" is "My"). Each is a
//   folder (0700) under $OSTREL_CRYPT_ROOT/stores, or $XDG_DATA_HOME/ostrel/stores when the
//   variable is not set: one DER file per certificate and per CRL (0600), named after its SHA-1
//   thumbprint, with the certificate's properties beside it. The folder is read when the store is
//   opened; additions, deletions and property changes are written at once.
// - Memory stores (CERT_STORE_PROV_MEMORY): in memory only.
// - Collection stores (CERT_STORE_PROV_COLLECTION): the union of the stores added with
//   CertAddStoreToCollection; enumeration hands out the member stores' own contexts.
// A store lives until its last CertCloseStore and until the last context taken from it is freed.
//
// Chains are built with OpenSSL's verifier from the current user's "Root" store (trusted), its
// "CA" store and the additional store (intermediates), at the time asked; revocation is judged
// from CRLs in those stores only, never from the network.
//
// A certificate's private key is the key container named by its CERT_KEY_PROV_INFO_PROP_ID
// property; CryptAcquireCertificatePrivateKey opens it (see there for the PIN window).
#pragma once

#include "win32/cryptapi.h"
#include "win32/wincrypt.h"

typedef const void* HCERTCHAINENGINE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;

// ---- Store providers and flags ----

#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(2)))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define CERT_STORE_PROV_COLLECTION (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(11)))

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001u
#define CERT_STORE_SET_LOCALIZED_NAME_FLAG 0x00000002u
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004u
#define CERT_STORE_DELETE_FLAG 0x00000010u
#define CERT_STORE_SHARE_CONTEXT_FLAG 0x00000080u
#define CERT_STORE_MAXIMUM_ALLOWED_FLAG 0x00001000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_READONLY_FLAG 0x00008000u

#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

// Dispositions of the functions that add to a store.
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5u
#define CERT_STORE_ADD_NEWER 6u
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7u

// ---- Finding certificates ----

#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_ANY 0u
#define CERT_COMPARE_SHA1_HASH 1u
#define CERT_COMPARE_NAME 2u
#define CERT_COMPARE_SUBJECT_CERT 11u
#define CERT_COMPARE_EXISTING 13u
#define CERT_COMPARE_KEY_IDENTIFIER 15u
#define CERT_INFO_ISSUER_FLAG 4u
#define CERT_INFO_SUBJECT_FLAG 7u

// pvFindPara: none.
#define CERT_FIND_ANY (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
// pvFindPara: a CRYPT_HASH_BLOB with the 20-byte SHA-1 thumbprint.
#define CERT_FIND_SHA1_HASH (CERT_COMPARE_SHA1_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
// pvFindPara: a CERT_NAME_BLOB compared byte for byte with the subject or issuer Name.
#define CERT_FIND_SUBJECT_NAME ((CERT_COMPARE_NAME << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_NAME ((CERT_COMPARE_NAME << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG)
// pvFindPara: a CERT_INFO whose Issuer and SerialNumber identify the certificate.
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)
// pvFindPara: a PCCERT_CONTEXT; finds the same certificate (same encoding).
#define CERT_FIND_EXISTING (CERT_COMPARE_EXISTING << CERT_COMPARE_SHIFT)
// pvFindPara: a CRYPT_HASH_BLOB compared with CERT_KEY_IDENTIFIER_PROP_ID.
#define CERT_FIND_KEY_IDENTIFIER (CERT_COMPARE_KEY_IDENTIFIER << CERT_COMPARE_SHIFT)

// ---- Properties ----

#define CERT_KEY_PROV_INFO_PROP_ID 2u    // CRYPT_KEY_PROV_INFO, one block
#define CERT_SHA1_HASH_PROP_ID 3u        // 20 bytes, computed
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_SPEC_PROP_ID 6u         // DWORD, from CERT_KEY_PROV_INFO_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11u   // set from a CRYPT_DATA_BLOB (a wide string with its NUL)
#define CERT_KEY_IDENTIFIER_PROP_ID 20u  // the subject key identifier, or SHA-1 of the public key bits

// CertSetCertificateContextProperty: keep the change in memory only.
#define CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG 0x40000000u

// One provider parameter that CryptAcquireCertificatePrivateKey sets on the opened provider.
struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};
typedef CRYPT_KEY_PROV_PARAM* PCRYPT_KEY_PROV_PARAM;

// Where a certificate's private key lives. As a property value it is one block: the structure
// followed by the texts and parameters it points to.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;  // null or empty: the default provider of dwProvType
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
};
typedef CRYPT_KEY_PROV_INFO* PCRYPT_KEY_PROV_INFO;

// ---- CRLs ----

struct CRL_ENTRY {
    CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first, as in CERT_INFO
    FILETIME RevocationDate;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
typedef CRL_ENTRY* PCRL_ENTRY;

struct CRL_INFO {
    DWORD dwVersion;  // 0 = v1, 1 = v2
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME ThisUpdate;
    FILETIME NextUpdate;  // zero when the CRL has none
    DWORD cCRLEntry;
    PCRL_ENTRY rgCRLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
typedef CRL_INFO* PCRL_INFO;

struct CRL_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    PCRL_INFO pCrlInfo;
    HCERTSTORE hCertStore;
};
typedef CRL_CONTEXT* PCRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;

// ---- Names ----

#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_ISSUER_FLAG 0x00000001u

// ---- Private keys of certificates ----

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004u
#define CRYPT_ACQUIRE_NO_HEALING 0x00000008u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u

// ---- Chains ----

// Error bits of CERT_TRUST_STATUS.dwErrorStatus.
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000u

// Information bits of CERT_TRUST_STATUS.dwInfoStatus.
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u

// CertGetCertificateChain flags: which certificates get a revocation check.
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL 0x00000004u
#define CERT_CHAIN_REVOCATION_CHECK_OCSP_CERT 0x04000000u
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000u

#define USAGE_MATCH_TYPE_AND 0x00000000u
#define USAGE_MATCH_TYPE_OR 0x00000001u

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};
typedef CERT_TRUST_STATUS* PCERT_TRUST_STATUS;

// Extended key usages: dotted object identifiers.
struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
typedef CERT_ENHKEY_USAGE* PCERT_ENHKEY_USAGE;

struct CERT_USAGE_MATCH {
    DWORD dwType;  // USAGE_MATCH_TYPE_AND or USAGE_MATCH_TYPE_OR
    CERT_ENHKEY_USAGE Usage;
};

// cbSize must be at least 16 (the structure's size on 32-bit Windows).
struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};
typedef CERT_CHAIN_PARA* PCERT_CHAIN_PARA;

struct CERT_REVOCATION_CRL_INFO {
    DWORD cbSize;
    PCCRL_CONTEXT pBaseCrlContext;  // the CRL that decided
    PCCRL_CONTEXT pDeltaCrlContext;
    PCRL_ENTRY pCrlEntry;  // the certificate's entry in it; null when not revoked
    BOOL fDeltaCrlEntry;
};
typedef CERT_REVOCATION_CRL_INFO* PCERT_REVOCATION_CRL_INFO;

// dwRevocationResult holds the element's revocation bits of CERT_TRUST_STATUS
// (CERT_TRUST_IS_REVOKED, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CERT_TRUST_IS_OFFLINE_REVOCATION);
// 0 when a current CRL of the issuer was found and does not list the certificate.
struct CERT_REVOCATION_INFO {
    DWORD cbSize;
    DWORD dwRevocationResult;
    LPCSTR pszRevocationOid;
    LPVOID pvOidSpecificInfo;
    BOOL fHasFreshnessTime;
    DWORD dwFreshnessTime;
    PCERT_REVOCATION_CRL_INFO pCrlInfo;  // null when no CRL was found
};
typedef CERT_REVOCATION_INFO* PCERT_REVOCATION_INFO;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    PCERT_REVOCATION_INFO pRevocationInfo;  // null when the element's revocation was not checked
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
};
typedef CERT_CHAIN_ELEMENT* PCERT_CHAIN_ELEMENT;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;  // the end certificate first
    void* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};
typedef CERT_SIMPLE_CHAIN* PCERT_SIMPLE_CHAIN;

struct CERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

// The chain's error status is the union of its elements' and the chain's own bits
// (CERT_TRUST_IS_PARTIAL_CHAIN); its information status is CERT_TRUST_IS_SELF_SIGNED only for a
// chain of one self-signed certificate.
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};

// ---- Errors ----

#ifndef CRYPT_E_EXISTS
#define CRYPT_E_EXISTS 0x80092005u
#endif
#ifndef CRYPT_E_NO_KEY_PROPERTY
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#endif
#ifndef CRYPT_E_PENDING_CLOSE
#define CRYPT_E_PENDING_CLOSE 0x8009200Fu
#endif
#ifndef CRYPT_E_REVOKED
#define CRYPT_E_REVOKED 0x80092010u
#endif

extern "C" {

// Contexts.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// Same issuer Name (byte for byte) and same serial number.
BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2);
// The ALG_ID of a hash, public-key, signature or cipher algorithm identifier (a signature
// algorithm gives its hash); 0 when unknown.
DWORD CertOIDToAlgId(LPCSTR pszObjId);

// Properties: pvData null asks for the size; a short buffer fails with ERROR_MORE_DATA; a
// property the certificate does not have fails with CRYPT_E_NOT_FOUND. Setting a property with
// pvData null removes it.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData);

// Display names (CERT_NAME_SIMPLE_DISPLAY_TYPE: the first CN, OU, O or e-mail attribute, then an
// e-mail alternative name, then the first attribute of the Name; CERT_NAME_FRIENDLY_DISPLAY_TYPE:
// the friendly name property, else the simple display name). Returns the characters written or
// needed, the terminating zero included (1 for an empty name).
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);
DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPSTR pszNameString, DWORD cchNameString);

// Stores. pvPara is the store name (LPCSTR for CERT_STORE_PROV_SYSTEM_A, LPCWSTR for
// CERT_STORE_PROV_SYSTEM_W) and unused for memory and collection stores.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara);
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore);
// With CERT_CLOSE_STORE_CHECK_FLAG, contexts still held make it return FALSE with
// CRYPT_E_PENDING_CLOSE (the store is closed all the same). Held contexts stay valid whatever the
// flags.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
BOOL CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore, DWORD dwUpdateFlags,
                              DWORD dwPriority);

// Enumeration frees pPrevCertContext and returns the next context (a new reference), or null
// with CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);
// A certificate is the same as one in the store when its encoding is the same.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppCertContext);
// Removes the certificate from its store and frees the context (also on failure).
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

// CRLs, the same way.
PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded);
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);
BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                              DWORD cbCrlEncoded, DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext);
PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext);
BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext);

// Opens the key container named by the certificate's CERT_KEY_PROV_INFO_PROP_ID: the provider
// handle, the key spec, and whether the caller releases the handle (always TRUE here). Without
// CRYPT_ACQUIRE_SILENT_FLAG the handle may ask for the PIN of a protected container when its key
// is first used (windowhooks.h; the window names the certificate's subject); with it, a locked
// key fails with NTE_SILENT_CONTEXT. CRYPT_E_NO_KEY_PROPERTY when the certificate has no such property; with
// CRYPT_ACQUIRE_COMPARE_KEY_FLAG an unlocked key that is not the certificate's fails with
// NTE_BAD_PUBLIC_KEY.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

// Chains. hChainEngine must be null (the current user's engine); pTime null means now; dwFlags
// choose the revocation checks (CERT_CHAIN_REVOCATION_CHECK_*).
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

}  // extern "C"
