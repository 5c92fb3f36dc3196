// CryptoAPI of the platform layer: providers, hashes, signatures, keys, ciphers and the
// installable functions of key transport, on OpenSSL 3 and its GOST engine.
//
// The data types (blobs, algorithm identifiers, public-key info, certificates) are in
// wincrypt.h; this header adds the handles, the constants and the functions.
//
// Providers: "Orvix CSP" (type 75: GOST R 34.11-94, GOST R 34.10-2001, GOST 28147-89),
// two RSA/AES providers (types 1 and 24: SHA-1, SHA-256, MD5, RSA, AES, 3DES) and the
// "Microsoft Base DSS Cryptographic Provider" (type 3, SHA-1 only).
//
// Byte orders are CryptoAPI's: CryptSignHash gives the signature reversed (GOST: the reverse
// of the 64-byte s||r; RSA: the reverse of the PKCS#1 block) and CryptVerifySignature takes it
// so; HP_HASHVAL is the digest in its natural order. A query for a size (null buffer) never
// changes the state of the object asked.
//
// Key containers persist as one file per container in $OSTREL_CRYPT_ROOT/keys, or, when that
// variable is not set, in $XDG_DATA_HOME/ostrel/keys (default ~/.local/share/ostrel/keys). The
// variable is read at every open.
//
// PINs: a protected container's key is locked until PP_SIGNATURE_PIN or PP_KEYEXCHANGE_PIN
// unlocks it (a wrong PIN: SCARD_W_WRONG_CHV). When a locked key is used (CryptGetUserKey,
// CryptSignHash, key import) through a context acquired without CRYPT_SILENT, the provider asks
// the user for the PIN in a window of the dialog library (windowhooks.h), again after a wrong PIN;
// cancelling fails the call with SCARD_W_CANCELLED_BY_USER (and, within a run the program has
// marked, the container's later uses in that run without asking). A PIN accepted in that window
// is kept for the container for the life of the process, so the next use of the container asks
// nothing.
// Where no window can be shown, and for contexts acquired with CRYPT_SILENT, a locked key fails
// with NTE_SILENT_CONTEXT.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/wincrypt.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef uint32_t ALG_ID;
typedef void* HCRYPTOIDFUNCSET;
typedef void* HCRYPTOIDFUNCADDR;

static_assert(sizeof(HCRYPTPROV) == sizeof(void*), "provider handles are pointer-sized");
static_assert(sizeof(ALG_ID) == 4, "ALG_ID is 32-bit");

#ifndef X509_ASN_ENCODING
#define X509_ASN_ENCODING 0x00000001u
#endif
#ifndef PKCS_7_ASN_ENCODING
#define PKCS_7_ASN_ENCODING 0x00010000u
#endif

// Provider types.
#define PROV_RSA_FULL 1u
#define PROV_DSS 3u
#define PROV_RSA_AES 24u
#define PROV_GOST_2001 75u

// Provider names.
#define CRYPT_GOST_PROV_NAME_A "Orvix CSP"
#define CRYPT_RSA_PROV_NAME_A "Platform RSA Cryptographic Provider"
#define CRYPT_RSA_AES_PROV_NAME_A "Platform RSA and AES Cryptographic Provider"
#define CRYPT_DSS_PROV_NAME_A "Microsoft Base DSS Cryptographic Provider"

// CryptAcquireContext flags.
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_SILENT 0x00000040u

// Key specifications.
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

// CryptGenKey flags (the upper 16 bits give the modulus length of an RSA key pair).
#define CRYPT_EXPORTABLE 0x00000001u

// CryptGetProvParam / CryptSetProvParam.
#define PP_ENUMALGS 1u
#define PP_NAME 4u
#define PP_VERSION 5u
#define PP_CONTAINER 6u
#define PP_PROVTYPE 16u
#define PP_ENUMALGS_EX 22u
#define PP_KEYEXCHANGE_PIN 32u
#define PP_SIGNATURE_PIN 33u
#define PP_UNIQUE_CONTAINER 36u
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u

// One algorithm of PP_ENUMALGS.
struct PROV_ENUMALGS {
    ALG_ID aiAlgid;
    DWORD dwBitLen;
    DWORD dwNameLen;
    CHAR szName[20];
};
// One algorithm of PP_ENUMALGS_EX.
struct PROV_ENUMALGS_EX {
    ALG_ID aiAlgid;
    DWORD dwDefaultLen;
    DWORD dwMinLen;
    DWORD dwMaxLen;
    DWORD dwProtocols;
    DWORD dwNameLen;
    CHAR szName[20];
    DWORD dwLongNameLen;
    CHAR szLongName[40];
};
static_assert(sizeof(PROV_ENUMALGS) == 32, "PROV_ENUMALGS layout");
static_assert(sizeof(PROV_ENUMALGS_EX) == 88, "PROV_ENUMALGS_EX layout");

// Hash parameters.
#define HP_ALGID 1u
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u

// Key parameters.
#define KP_IV 1u
#define KP_ALGID 7u
#define KP_KEYLEN 9u
// GOST 28147-89: key meshing on (a DWORD, 1), and the cipher's parameter-set object
// identifier as NUL-terminated text.
#define KP_GOST_KEY_MESHING 101u
#define KP_GOST_CIPHER_OID 104u

// Algorithm identifiers.
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800Cu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u
#define CALG_3DES 0x00006603u
#define CALG_AES_128 0x0000660Eu
#define CALG_AES_256 0x00006610u
#define CALG_GOST_R3411_94 0x0000801Eu
#define CALG_GOST_R3410_2001 0x00002E23u
#define CALG_GOST_DH_2001 0x0000AA24u
#define CALG_GOST_DH_2001_EPHEM 0x0000AA25u
#define CALG_GOST28147 0x0000661Eu

// Errors of the providers (DWORD values, as GetLastError gives them).
#ifndef NTE_BAD_UID
#define NTE_BAD_UID 0x80090001u
#endif
#ifndef NTE_BAD_HASH
#define NTE_BAD_HASH 0x80090002u
#endif
#ifndef NTE_BAD_KEY
#define NTE_BAD_KEY 0x80090003u
#endif
#ifndef NTE_BAD_LEN
#define NTE_BAD_LEN 0x80090004u
#endif
#ifndef NTE_BAD_DATA
#define NTE_BAD_DATA 0x80090005u
#endif
#ifndef NTE_BAD_SIGNATURE
#define NTE_BAD_SIGNATURE 0x80090006u
#endif
#ifndef NTE_BAD_VER
#define NTE_BAD_VER 0x80090007u
#endif
#ifndef NTE_BAD_ALGID
#define NTE_BAD_ALGID 0x80090008u
#endif
#ifndef NTE_BAD_FLAGS
#define NTE_BAD_FLAGS 0x80090009u
#endif
#ifndef NTE_BAD_TYPE
#define NTE_BAD_TYPE 0x8009000Au
#endif
#ifndef NTE_BAD_KEY_STATE
#define NTE_BAD_KEY_STATE 0x8009000Bu
#endif
#ifndef NTE_BAD_HASH_STATE
#define NTE_BAD_HASH_STATE 0x8009000Cu
#endif
#ifndef NTE_NO_KEY
#define NTE_NO_KEY 0x8009000Du
#endif
#ifndef NTE_NO_MEMORY
#define NTE_NO_MEMORY 0x8009000Eu
#endif
#ifndef NTE_EXISTS
#define NTE_EXISTS 0x8009000Fu
#endif
#ifndef NTE_PERM
#define NTE_PERM 0x80090010u
#endif
#ifndef NTE_NOT_FOUND
#define NTE_NOT_FOUND 0x80090011u
#endif
#ifndef NTE_BAD_PROVIDER
#define NTE_BAD_PROVIDER 0x80090013u
#endif
#ifndef NTE_BAD_PROV_TYPE
#define NTE_BAD_PROV_TYPE 0x80090014u
#endif
#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#endif
#ifndef NTE_BAD_KEYSET
#define NTE_BAD_KEYSET 0x80090016u
#endif
#ifndef NTE_PROV_TYPE_NOT_DEF
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#endif
#ifndef NTE_PROV_TYPE_ENTRY_BAD
#define NTE_PROV_TYPE_ENTRY_BAD 0x80090018u
#endif
#ifndef NTE_KEYSET_NOT_DEF
#define NTE_KEYSET_NOT_DEF 0x80090019u
#endif
#ifndef NTE_KEYSET_ENTRY_BAD
#define NTE_KEYSET_ENTRY_BAD 0x8009001Au
#endif
#ifndef NTE_PROV_TYPE_NO_MATCH
#define NTE_PROV_TYPE_NO_MATCH 0x8009001Bu
#endif
#ifndef NTE_PROVIDER_DLL_FAIL
#define NTE_PROVIDER_DLL_FAIL 0x8009001Du
#endif
#ifndef NTE_BAD_KEYSET_PARAM
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#endif
#ifndef NTE_FAIL
#define NTE_FAIL 0x80090020u
#endif
#ifndef NTE_SYS_ERR
#define NTE_SYS_ERR 0x80090021u
#endif
#ifndef NTE_SILENT_CONTEXT
#define NTE_SILENT_CONTEXT 0x80090022u
#endif
#ifndef CRYPT_E_FILE_ERROR
#define CRYPT_E_FILE_ERROR 0x80092003u
#endif
#ifndef CRYPT_E_NOT_FOUND
#define CRYPT_E_NOT_FOUND 0x80092004u
#endif
#ifndef CRYPT_E_NO_DECRYPT_CERT
#define CRYPT_E_NO_DECRYPT_CERT 0x8009100Au
#endif
#ifndef CRYPT_E_RECIPIENT_NOT_FOUND
#define CRYPT_E_RECIPIENT_NOT_FOUND 0x8009100Bu
#endif
#ifndef CRYPT_E_ASN1_CORRUPT
#define CRYPT_E_ASN1_CORRUPT 0x80093103u
#endif
#ifndef CRYPT_E_ASN1_BADTAG
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#endif
#ifndef TRUST_E_NO_SIGNER_CERT
#define TRUST_E_NO_SIGNER_CERT 0x80096002u
#endif
#ifndef SCARD_W_WRONG_CHV
#define SCARD_W_WRONG_CHV 0x8010006Bu
#endif
// The user cancelled the entry of a PIN the provider asked for.
#ifndef SCARD_W_CANCELLED_BY_USER
#define SCARD_W_CANCELLED_BY_USER 0x8010006Eu
#endif

// Installable functions of key transport, found with CryptGetOIDFunctionAddress: the export
// function is keyed by the recipient's public-key algorithm, the import function by the
// content-encryption algorithm.
#define CMSG_OID_EXPORT_ENCRYPT_KEY_FUNC "CryptMsgDllExportEncryptKey"
#define CMSG_OID_IMPORT_ENCRYPT_KEY_FUNC "CryptMsgDllImportEncryptKey"

// Wraps the content-encryption key under the recipient's public key. pbData null asks for the
// room needed; on return *pcbData is the length written (ERROR_MORE_DATA when short).
typedef BOOL (*PFN_CMSG_EXPORT_ENCRYPT_KEY)(HCRYPTPROV hCryptProv, HCRYPTKEY hEncryptKey,
                                            PCERT_PUBLIC_KEY_INFO pPublicKeyInfo, BYTE* pbData,
                                            DWORD* pcbData);
// Unwraps an encrypted key with the private key dwKeySpec of the provider's container and
// makes a content-encryption key of paiEncrypt's algorithm (its parameters give the IV and,
// for GOST 28147-89, the cipher's parameter set).
typedef BOOL (*PFN_CMSG_IMPORT_ENCRYPT_KEY)(HCRYPTPROV hCryptProv, DWORD dwKeySpec,
                                            PCRYPT_ALGORITHM_IDENTIFIER paiEncrypt,
                                            PCRYPT_ALGORITHM_IDENTIFIER paiPubKey,
                                            BYTE* pbEncodedKey, DWORD cbEncodedKey,
                                            HCRYPTKEY* phEncryptKey);

extern "C" {

// Providers.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                         LPSTR szProvName, DWORD* pcbProvName);
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// Hashes and signatures.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// HP_HASHVAL: pbData holds as many bytes as the algorithm's hash value has.
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
BOOL CryptSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                   BYTE* pbSignature, DWORD* pdwSigLen);
BOOL CryptVerifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                          LPCWSTR szDescription, DWORD dwFlags);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey);

// Keys and ciphers.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// *pdwDataLen bytes of pbData are encrypted in place (dwBufLen is the room); with pbData null
// *pdwDataLen receives the room the call would need. A stream cipher (GOST 28147-89 CFB) keeps
// its state between calls and starts again from the IV after Final; a block cipher (CBC) takes
// whole blocks until Final, which adds PKCS#5 padding.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen, DWORD dwBufLen);
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen);

// Installable functions.
HCRYPTOIDFUNCSET CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags);
BOOL CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType, LPCSTR pszOID,
                                DWORD dwFlags, void** ppvFuncAddr, HCRYPTOIDFUNCADDR* phFuncAddr);
BOOL CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags);

}  // extern "C"
