// Owning pointers for the OpenSSL objects of the platform layer (platform/crypt and the
// certificate tool): each frees its object with the matching OpenSSL call when it goes out of
// scope, on every path. Header only.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ossl {

// Frees with the OpenSSL function Free (whatever it returns).
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Ptr = Owned<X509, X509_free>;
using CrlPtr = Owned<X509_CRL, X509_CRL_free>;
using X509StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using ExtensionPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using BioPtr = Owned<BIO, BIO_free>;
using Pkcs12Ptr = Owned<PKCS12, PKCS12_free>;
using Pkcs8Ptr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using SealedKeyPtr = Owned<X509_SIG, X509_SIG_free>;
using ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using OctetsPtr = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using BignumPtr = Owned<BIGNUM, BN_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using KeyUsagesPtr = Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using IssuingDistPointPtr = Owned<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>;

// Stacks are freed through macros, so their deleters are spelled out.
struct X509StackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
struct X509ListFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }
};
struct DistPointsFree {
    void operator()(STACK_OF(DIST_POINT)* s) const { sk_DIST_POINT_pop_free(s, DIST_POINT_free); }
};
// A stack that owns its certificates.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
// A stack of borrowed certificates: only the stack is freed.
using X509ListPtr = std::unique_ptr<STACK_OF(X509), X509ListFree>;
using DistPointsPtr = std::unique_ptr<STACK_OF(DIST_POINT), DistPointsFree>;

// Memory that OpenSSL allocated (OPENSSL_free is a macro).
struct MemoryFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
using MemoryPtr = std::unique_ptr<unsigned char, MemoryFree>;

}  // namespace ossl
