// CryptoAPI of the platform layer: object-identifier information, the encoding and decoding of
// single structures, and names as text.
//
// - CryptFindOIDInfo answers from a fixed table: the hash, cipher, public-key and signature
//   algorithms of the layer's providers, the RDN attributes (CN, C, O, OU, L, S, T, E,
//   SERIALNUMBER, SN, G, I, STREET, DC, INN, OGRN, SNILS), the usual extensions and
//   attributes, extended key usages and the any-policy identifier. Names are English
//   ("GOST R 34.11-94", "sha1", "Time Stamping").
// - CryptEncodeObject / CryptDecodeObject handle X509_NAME_VALUE (CERT_NAME_VALUE), key usage
//   (X509_KEY_USAGE or "2.5.29.15": CRYPT_BIT_BLOB) and basic constraints (X509_BASIC_CONSTRAINTS
//   or "2.5.29.10": CERT_BASIC_CONSTRAINTS_INFO; X509_BASIC_CONSTRAINTS2 or "2.5.29.19":
//   CERT_BASIC_CONSTRAINTS2_INFO), with X509_ASN_ENCODING and PKCS_7_ASN_ENCODING. A decoded
//   structure is laid out in the caller's buffer with the data it points to behind it.
// - Unicode values of CERT_NAME_VALUE and CERT_RDN_ATTR (CERT_RDN_BMP_STRING and
//   CERT_RDN_UTF8_STRING) are UTF-16 code units, CERT_RDN_UNIVERSAL_STRING values 32-bit code
//   points, both in the machine's byte order; a decoded Unicode value is followed by a zero
//   character that cbData does not count. The wide texts of CertRDNValueToStrW and
//   CertNameToStrW are wchar_t (UTF-32 here); the 8-bit forms are in the ANSI code page.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/wincrypt.h"
#include "win32/cryptapi.h"

// ---- Object-identifier information ----

struct CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    // Signature entries: the public-key ALG_ID (a DWORD). Empty for the others.
    CRYPT_DATA_BLOB ExtraInfo;
};
typedef CRYPT_OID_INFO* PCRYPT_OID_INFO;
typedef const CRYPT_OID_INFO* PCCRYPT_OID_INFO;

// Key types: pvKey is the dotted identifier (LPCSTR), the name (LPCWSTR, compared without
// regard to case), a pointer to an ALG_ID, or a pointer to two ALG_IDs (hash, public key) of a
// signature algorithm.
#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_OID_INFO_NAME_KEY 2u
#define CRYPT_OID_INFO_ALGID_KEY 3u
#define CRYPT_OID_INFO_SIGN_KEY 4u

// Groups; 0 finds an entry of any group (the first in the table).
#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4u
#define CRYPT_RDN_ATTR_OID_GROUP_ID 5u
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID 6u
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID 7u
#define CRYPT_POLICY_OID_GROUP_ID 8u
#define CRYPT_TEMPLATE_OID_GROUP_ID 9u

// ---- Names ----

struct CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
typedef CERT_RDN_ATTR* PCERT_RDN_ATTR;

struct CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
};
typedef CERT_RDN* PCERT_RDN;

struct CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
};
typedef CERT_NAME_INFO* PCERT_NAME_INFO;

struct CERT_NAME_VALUE {
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
typedef CERT_NAME_VALUE* PCERT_NAME_VALUE;

// Value types of CERT_RDN_ATTR and CERT_NAME_VALUE.
#define CERT_RDN_ANY_TYPE 0u
#define CERT_RDN_ENCODED_BLOB 1u
#define CERT_RDN_OCTET_STRING 2u
#define CERT_RDN_NUMERIC_STRING 3u
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_TELETEX_STRING 5u
#define CERT_RDN_T61_STRING 5u
#define CERT_RDN_VIDEOTEX_STRING 6u
#define CERT_RDN_IA5_STRING 7u
#define CERT_RDN_GRAPHIC_STRING 8u
#define CERT_RDN_VISIBLE_STRING 9u
#define CERT_RDN_ISO646_STRING 9u
#define CERT_RDN_GENERAL_STRING 10u
#define CERT_RDN_UNIVERSAL_STRING 11u
#define CERT_RDN_INT4_STRING 11u
#define CERT_RDN_BMP_STRING 12u
#define CERT_RDN_UNICODE_STRING 12u
#define CERT_RDN_UTF8_STRING 13u
#define CERT_RDN_TYPE_MASK 0x000000FFu
#define CERT_RDN_FLAGS_MASK 0xFF000000u

// CertNameToStr string types and flags.
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u
#define CERT_NAME_STR_FORWARD_FLAG 0x01000000u
#define CERT_NAME_STR_DISABLE_IE4_UTF8_FLAG 0x00010000u
#define CERT_NAME_STR_ENABLE_T61_UNICODE_FLAG 0x00020000u
#define CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG 0x00040000u
#define CERT_NAME_STR_FORCE_UTF8_DIR_STR_FLAG 0x00080000u
#define CERT_NAME_STR_DISABLE_UTF8_DIR_STR_FLAG 0x00100000u

// ---- Structures of the extensions ----

struct CERT_BASIC_CONSTRAINTS_INFO {
    CRYPT_BIT_BLOB SubjectType;  // first byte: 0x80 CA, 0x40 end entity
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
    DWORD cSubtreesConstraint;
    CERT_NAME_BLOB* rgSubtreesConstraint;  // DER Names
};
typedef CERT_BASIC_CONSTRAINTS_INFO* PCERT_BASIC_CONSTRAINTS_INFO;

#define CERT_CA_SUBJECT_FLAG 0x80u
#define CERT_END_ENTITY_SUBJECT_FLAG 0x40u

struct CERT_BASIC_CONSTRAINTS2_INFO {
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
};
typedef CERT_BASIC_CONSTRAINTS2_INFO* PCERT_BASIC_CONSTRAINTS2_INFO;

// Key usage bits of the first byte of the bit string.
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80u
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40u
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20u
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10u
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08u
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04u
#define CERT_CRL_SIGN_KEY_USAGE 0x02u

// Predefined structure types: small numbers in the place of the type text.
#define X509_NAME_VALUE (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(6)))
#define X509_BASIC_CONSTRAINTS (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(13)))
#define X509_KEY_USAGE (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(14)))
#define X509_BASIC_CONSTRAINTS2 (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(15)))

#define szOID_BASIC_CONSTRAINTS "2.5.29.10"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_PRIVATEKEY_USAGE_PERIOD "2.5.29.16"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"

// CryptFormatObject: one line ("a, b"), or one item per line with this flag.
#define CRYPT_FORMAT_STR_MULTI_LINE 0x0001u
#define CRYPT_FORMAT_STR_NO_HEX 0x0010u

// CryptDecodeObject flags. The layer always copies, so NOCOPY changes nothing; ALLOC is not
// offered.
#define CRYPT_DECODE_NOCOPY_FLAG 0x1u

// Errors of the encoders and decoders.
#ifndef CRYPT_E_OID_FORMAT
#define CRYPT_E_OID_FORMAT 0x80091003u
#endif
#ifndef CRYPT_E_INVALID_NUMERIC_STRING
#define CRYPT_E_INVALID_NUMERIC_STRING 0x80092020u
#endif
#ifndef CRYPT_E_INVALID_PRINTABLE_STRING
#define CRYPT_E_INVALID_PRINTABLE_STRING 0x80092021u
#endif
#ifndef CRYPT_E_INVALID_IA5_STRING
#define CRYPT_E_INVALID_IA5_STRING 0x80092022u
#endif
#ifndef CRYPT_E_ASN1_EOD
#define CRYPT_E_ASN1_EOD 0x80093102u
#endif

extern "C" {

// The table entry for the key in the group (0: any group), or null with CRYPT_E_NOT_FOUND.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId);

// pbEncoded null asks for the size; a short buffer fails with ERROR_MORE_DATA and the size in
// *pcbEncoded. An unknown structure type fails with ERROR_FILE_NOT_FOUND, an encoding type
// without X509_ASN_ENCODING with E_INVALIDARG, a character outside a string type's set with
// CRYPT_E_INVALID_NUMERIC_STRING / CRYPT_E_INVALID_PRINTABLE_STRING / CRYPT_E_INVALID_IA5_STRING.
BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                       BYTE* pbEncoded, DWORD* pcbEncoded);
// pvStructInfo null asks for the size; a short buffer fails with ERROR_MORE_DATA. Input that is
// not one complete DER element of the structure fails with CRYPT_E_ASN1_CORRUPT,
// CRYPT_E_ASN1_EOD (it ends too early) or CRYPT_E_ASN1_BADTAG.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                       DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);

// The text of a certificate extension's value (lpszStructType is the extension's dotted
// identifier, pbEncoded the content of its extnValue) as wide text with its terminating zero;
// *pcbFormat counts bytes. pbFormat null asks for the size; a short buffer fails with
// ERROR_MORE_DATA. A value the layer cannot decode is shown in hexadecimal, unless
// CRYPT_FORMAT_STR_NO_HEX asks for failure (CRYPT_E_ASN1_BADTAG). dwFormatType and
// pFormatStruct are unused.
BOOL CryptFormatObject(DWORD dwCertEncodingType, DWORD dwFormatType, DWORD dwFormatStrType, void* pFormatStruct,
                       LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded, void* pbFormat,
                       DWORD* pcbFormat);

// The text of an attribute value: string types as text, an octet string or an encoded blob as
// "#" and the hexadecimal DER. Returns the characters with the terminating zero; psz null or
// csz 0 asks for that count; a short buffer gets the text cut and terminated.
DWORD CertRDNValueToStrA(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz);
DWORD CertRDNValueToStrW(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPWSTR psz, DWORD csz);

// A DER Name as text: the RDNs in encoding order (reversed with CERT_NAME_STR_REVERSE_FLAG)
// separated by ", " (or "; ", "\r\n" by the flags), the attributes of a multi-valued RDN joined
// by " + ", each as a short name (CERT_X500_NAME_STR; "OID." and the identifier when there is
// none), the dotted identifier (CERT_OID_NAME_STR) or nothing (CERT_SIMPLE_NAME_STR), "=" and
// the value, which is put in double quotes (inner ones doubled) when it is empty, begins or
// ends with a blank, or holds one of , + = " \n < > # ; (unless CERT_NAME_STR_NO_QUOTING_FLAG).
// Returns the characters with the terminating zero, like CertRDNValueToStr; bytes that are no
// Name give the empty text (1) and CRYPT_E_ASN1_CORRUPT as the last error.
DWORD CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPSTR psz,
                     DWORD csz);
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz,
                     DWORD csz);

}  // extern "C"
