// Helpers of the CryptoAPI tests beyond the shared kit: a temporary store root per test,
// patterned bytes, keys and public-key structures, and DER pieces.
#pragma once

#include "../der.h"
#include "../internal.h"

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testkit {

using ostreltest::Bytes;
using ostreltest::Capture;
using ostreltest::Cat;
using ostreltest::LowerHex;
using ostreltest::ReadAll;
using ostreltest::Shell;
using ostreltest::WriteAll;

// A temporary folder that is also the layer's store root while it lives.
class TempRoot : public ostreltest::TempDir {
public:
    TempRoot() : ostreltest::TempDir("ostrel-crypt") { setenv("OSTREL_CRYPT_ROOT", Path().c_str(), 1); }
    ~TempRoot() { unsetenv("OSTREL_CRYPT_ROOT"); }
};

inline Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<BYTE>(x >> 16);
    }
    return b;
}

inline std::string Openssl() { return "openssl"; }

// Writes key's private part as unencrypted PKCS#8 PEM and its public part as PEM.
inline void WriteKeyPem(EVP_PKEY* key, const std::string& privPath, const std::string& pubPath) {
    std::string pem = cryptimpl::KeyToPem(key, std::string());
    WriteAll(privPath, Bytes(pem.begin(), pem.end()));
    if (!pubPath.empty()) {
        FILE* f = std::fopen(pubPath.c_str(), "w");
        PEM_write_PUBKEY(f, key);
        std::fclose(f);
    }
}

// The public key of key as the CryptoAPI structure, with its buffers.
struct PublicKeyInfo {
    std::string oid;
    Bytes params, bits;
    CERT_PUBLIC_KEY_INFO info{};

    explicit PublicKeyInfo(EVP_PKEY* key) {
        X509_PUBKEY* pub = nullptr;
        X509_PUBKEY_set(&pub, key);
        ASN1_OBJECT* obj = nullptr;
        const unsigned char* pk = nullptr;
        int pkLen = 0;
        X509_ALGOR* alg = nullptr;
        X509_PUBKEY_get0_param(&obj, &pk, &pkLen, &alg, pub);
        char text[128];
        OBJ_obj2txt(text, sizeof text, obj, 1);
        oid = text;
        int ptype = 0;
        const void* pval = nullptr;
        X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
        if (ptype == V_ASN1_SEQUENCE) {
            // The string holds the whole DER of the SEQUENCE.
            const ASN1_STRING* s = static_cast<const ASN1_STRING*>(pval);
            params.assign(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
        } else if (ptype == V_ASN1_NULL) {
            params = {0x05, 0x00};
        }
        bits.assign(pk, pk + pkLen);
        X509_PUBKEY_free(pub);
        info.Algorithm.pszObjId = &oid[0];
        info.Algorithm.Parameters.cbData = static_cast<DWORD>(params.size());
        info.Algorithm.Parameters.pbData = params.empty() ? nullptr : params.data();
        info.PublicKey.cbData = static_cast<DWORD>(bits.size());
        info.PublicKey.pbData = bits.data();
        info.PublicKey.cUnusedBits = 0;
    }
    PublicKeyInfo(const PublicKeyInfo&) = delete;
};

// One DER element: its tag, its content and the whole encoding.
struct Der {
    BYTE tag = 0;
    Bytes content;
    Bytes whole;
};

// The elements inside a constructed content (definite lengths).
inline std::vector<Der> Children(const Bytes& content) {
    std::vector<Der> out;
    size_t pos = 0;
    while (pos + 2 <= content.size()) {
        Der d;
        d.tag = content[pos];
        size_t len = content[pos + 1], header = 2;
        if (len & 0x80) {
            size_t n = len & 0x7F;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = (len << 8) | content[pos + 2 + i];
            header += n;
        }
        if (pos + header + len > content.size()) break;
        d.content.assign(content.begin() + static_cast<long>(pos + header),
                         content.begin() + static_cast<long>(pos + header + len));
        d.whole.assign(content.begin() + static_cast<long>(pos), content.begin() + static_cast<long>(pos + header + len));
        out.push_back(d);
        pos += header + len;
    }
    return out;
}

inline Bytes Element(BYTE tag, const Bytes& content) {
    Bytes out;
    der::Append(out, tag, content);
    return out;
}

inline HCRYPTPROV VerifyContext(DWORD type) {
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT));
    return prov;
}

}  // namespace testkit
