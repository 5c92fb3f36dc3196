// CryptoAPI data types of the platform layer: the blobs, algorithm identifiers, public-key
// information, extensions and certificate records that the ASN.1 toolkit and the CMS library
// exchange with the CryptoAPI stand-in. Only data types live here; the functions come with the
// stand-in itself.
//
// Byte orders follow CryptoAPI: CERT_INFO.SerialNumber holds the serial number least
// significant byte first (the reverse of the INTEGER's content octets).
#pragma once

#include "win32/types.h"

// A counted run of bytes; the owner of pbData is whoever built the blob.
struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
typedef CRYPTOAPI_BLOB* PCRYPTOAPI_BLOB;

typedef CRYPTOAPI_BLOB CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB;
typedef CRYPTOAPI_BLOB CERT_NAME_BLOB, *PCERT_NAME_BLOB;
typedef CRYPTOAPI_BLOB CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB;
typedef CRYPTOAPI_BLOB CERT_BLOB, *PCERT_BLOB;
typedef CRYPTOAPI_BLOB CRL_BLOB, *PCRL_BLOB;
typedef CRYPTOAPI_BLOB DATA_BLOB, *PDATA_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DER_BLOB, *PCRYPT_DER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

// A BIT STRING: its bytes and the number of unused bits in the last one.
struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};
typedef CRYPT_BIT_BLOB* PCRYPT_BIT_BLOB;

// An algorithm: its object identifier as NUL-terminated dotted text and the DER encoding of
// its parameters (empty when absent).
struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};
typedef CRYPT_ALGORITHM_IDENTIFIER* PCRYPT_ALGORITHM_IDENTIFIER;

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};
typedef CERT_PUBLIC_KEY_INFO* PCERT_PUBLIC_KEY_INFO;

// One certificate extension; Value is the content of the extnValue OCTET STRING.
struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
typedef CERT_EXTENSION* PCERT_EXTENSION;

// The decoded TBSCertificate. Issuer and Subject hold the DER encodings of the names.
struct CERT_INFO {
    DWORD dwVersion;                    // 0 = v1, 1 = v2, 2 = v3
    CRYPT_INTEGER_BLOB SerialNumber;    // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
typedef CERT_INFO* PCERT_INFO;

typedef void* HCERTSTORE;

// A certificate: its complete DER encoding, the decoded fields and the store that holds it.
struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
typedef CERT_CONTEXT* PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u
