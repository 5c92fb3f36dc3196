// Certificates: any bytes go through CertCreateCertificateContext, and a certificate that
// decodes is read the way the libraries and the program read one: its display names, its
// issuer and subject as text, its computed properties, each extension formatted and decoded,
// its public key imported, its place in a memory store found again by every search, and its
// chain built with revocation checks. With KESTRUM_TEST_PKI pointing at the crypto library's
// test PKI, its stores are the trusted roots, intermediates and CRLs of the chain (they are
// only read); without it the stores are empty.
#include <win32/certstore.h>
#include <win32/cryptname.h>

#include <ostrel/fuzzkit.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

// Passes the blob's range and the certificate's encoded range to Inside; the checks below use it
// to require that a decoded field points into the context's own encoded bytes.
bool Within(const CRYPTOAPI_BLOB& blob, PCCERT_CONTEXT cert) {
    return Inside(blob.pbData, blob.cbData, cert->pbCertEncoded, cert->cbCertEncoded);
}

// Both forms of a text call: the size asked first, then the text in a buffer of that size,
// then cut by a buffer too short by one character.
template <class Char, class Call>
void TextCalls(Call call) {
    // The size query counts the terminating zero, so even an empty text must report at least 1.
    const DWORD needed = call(nullptr, 0);
    Check(needed >= 1);
    // One element longer than asked and prefilled with 'x', so the zero found at text[needed - 1]
    // must have been written by the call rather than left over from the buffer.
    std::vector<Char> text(needed + 1, Char('x'));
    Check(call(text.data(), needed) == needed && text[needed - 1] == Char(0));
    // When needed is 1 the cut buffer would have no room at all, so that case is skipped. For
    // needed 5 the call gets 4 characters, and must return 1 to 4 with its zero at got - 1.
    if (needed > 1) {
        std::vector<Char> cut(needed - 1, Char('x'));
        const DWORD got = call(cut.data(), needed - 1);
        Check(got >= 1 && got <= needed - 1 && cut[got - 1] == Char(0));
    }
}

void Names(PCCERT_CONTEXT cert) {
    // Two display types for both the subject and the issuer give four combinations, and each one
    // is read in both the wide and the narrow form.
    for (DWORD type : {CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_FRIENDLY_DISPLAY_TYPE})
        for (DWORD flags : {0u, CERT_NAME_ISSUER_FLAG}) {
            TextCalls<wchar_t>([&](LPWSTR s, DWORD n) { return CertGetNameStringW(cert, type, flags, nullptr, s, n); });
            TextCalls<char>([&](LPSTR s, DWORD n) { return CertGetNameStringA(cert, type, flags, nullptr, s, n); });
        }
    // Four string forms, each applied to both the issuer and the subject name, so every flag
    // combination listed is run through the size and cut checks of TextCalls.
    const DWORD strTypes[] = {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR,
                              CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG,
                              CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG};
    for (CERT_NAME_BLOB* name : {&cert->pCertInfo->Issuer, &cert->pCertInfo->Subject})
        for (DWORD strType : strTypes) {
            TextCalls<wchar_t>([&](LPWSTR s, DWORD n) { return CertNameToStrW(X509_ASN_ENCODING, name, strType, s, n); });
            TextCalls<char>([&](LPSTR s, DWORD n) { return CertNameToStrA(X509_ASN_ENCODING, name, strType, s, n); });
        }
}

void Properties(PCCERT_CONTEXT cert) {
    // These two properties are computed from the certificate itself, so any certificate that
    // decoded must have them. The second call must report the same size the query gave.
    for (DWORD id : {CERT_SHA1_HASH_PROP_ID, CERT_KEY_IDENTIFIER_PROP_ID}) {
        DWORD size = 0;
        Check(CertGetCertificateContextProperty(cert, id, nullptr, &size) && size != 0);
        std::vector<BYTE> value(size);
        Check(CertGetCertificateContextProperty(cert, id, value.data(), &size) && size == value.size());
    }
    // Only a store or a caller sets these properties, and a context made straight from bytes has
    // none, so each query must fail with CRYPT_E_NOT_FOUND.
    for (DWORD id : {CERT_KEY_PROV_INFO_PROP_ID, CERT_KEY_SPEC_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID}) {
        DWORD size = 0;
        Check(!CertGetCertificateContextProperty(cert, id, nullptr, &size) && GetLastError() == CRYPT_E_NOT_FOUND);
    }
}

void Extensions(PCCERT_CONTEXT cert) {
    const CERT_INFO& info = *cert->pCertInfo;
    // A nonzero extension count must come with an array to read.
    Check(info.cExtension == 0 || info.rgExtension != nullptr);
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& ext = info.rgExtension[i];
        // Each extension needs an identifier, and its value must lie inside the certificate's
        // encoding.
        Check(ext.pszObjId != nullptr && Within(ext.Value, cert));
        // The result is discarded; the lookup is only run with whatever identifier the input
        // carries.
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, ext.pszObjId, CRYPT_EXT_OR_ATTR_OID_GROUP_ID);
        // Three format styles; a style or an identifier the formatter does not handle makes the
        // size query fail and is skipped.
        for (DWORD form : {0u, CRYPT_FORMAT_STR_MULTI_LINE, CRYPT_FORMAT_STR_NO_HEX}) {
            DWORD size = 0;
            if (!CryptFormatObject(X509_ASN_ENCODING, 0, form, nullptr, ext.pszObjId, ext.Value.pbData,
                                   ext.Value.cbData, nullptr, &size))
                continue;
            // The size is in bytes of wide text including its terminator, so it must hold at least
            // one wchar_t and a whole number of them: a size of 6 gives a text of 3.
            Check(size >= sizeof(wchar_t) && size % sizeof(wchar_t) == 0);
            std::vector<wchar_t> text(size / sizeof(wchar_t));
            Check(CryptFormatObject(X509_ASN_ENCODING, 0, form, nullptr, ext.pszObjId, ext.Value.pbData,
                                    ext.Value.cbData, text.data(), &size));
            Check(text.back() == L'\0');
        }
        DWORD size = 0;
        if (CryptDecodeObject(X509_ASN_ENCODING, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0, nullptr,
                              &size)) {
            // Rounded up to 8-byte units so the decoded structure sits on an alignment fit for its
            // pointers: a size of 20 gives 3 elements, 24 bytes.
            std::vector<unsigned long long> decoded((size + 7) / 8);
            Check(CryptDecodeObject(X509_ASN_ENCODING, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0,
                                    decoded.data(), &size));
        }
    }
}

void PublicKey(PCCERT_CONTEXT cert) {
    // Static, so the two providers are opened once for the whole run. A provider that fails to
    // open stays 0 and is skipped in the loop below.
    static HCRYPTPROV providers[2];
    static bool opened = false;
    if (!opened) {
        opened = true;
        CryptAcquireContextA(&providers[0], nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT);
        CryptAcquireContextA(&providers[1], nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    }
    // Both results are discarded; the mapping is only run on the input's algorithm identifiers.
    CertOIDToAlgId(cert->pCertInfo->SignatureAlgorithm.pszObjId);
    CertOIDToAlgId(cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
    for (HCRYPTPROV prov : providers) {
        HCRYPTKEY key = 0;
        if (prov != 0 && CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key)) {
            DWORD bits = 0, size = sizeof bits;
            // A key that imported must be able to report its length.
            Check(CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
            CryptDestroyKey(key);
        }
    }
}

// In a memory store the certificate is found by each of its identities.
void Store(PCCERT_CONTEXT cert) {
    // A fresh memory store for each input, so the CERT_STORE_ADD_NEW add below cannot meet an
    // earlier copy.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    Check(store != nullptr);
    PCCERT_CONTEXT added = nullptr;
    Check(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->pbCertEncoded, cert->cbCertEncoded,
                                           CERT_STORE_ADD_NEW, &added));
    // The store parses its own context from the same bytes, which must compare equal to the
    // original.
    Check(CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, added->pCertInfo));

    // A SHA-1 hash is 20 bytes.
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    Check(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size));
    CRYPT_HASH_BLOB hash = {size, sha1};
    DWORD idSize = 0;
    Check(CertGetCertificateContextProperty(cert, CERT_KEY_IDENTIFIER_PROP_ID, nullptr, &idSize));
    std::vector<BYTE> id(idSize);
    Check(CertGetCertificateContextProperty(cert, CERT_KEY_IDENTIFIER_PROP_ID, id.data(), &idSize));
    CRYPT_HASH_BLOB keyId = {idSize, id.data()};
    // Each find type is paired with the parameter that type expects: a hash blob, a name blob, a
    // CERT_INFO, a context or a key identifier.
    struct Search {
        DWORD type;
        const void* para;
    } searches[] = {
        {CERT_FIND_SHA1_HASH, &hash},
        {CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Subject},
        {CERT_FIND_ISSUER_NAME, &cert->pCertInfo->Issuer},
        {CERT_FIND_SUBJECT_CERT, cert->pCertInfo},
        {CERT_FIND_EXISTING, cert},
        {CERT_FIND_KEY_IDENTIFIER, &keyId},
    };
    for (const Search& s : searches) {
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, s.type, s.para, nullptr);
        // The store holds only this certificate, so any match must be it; the encoded length is
        // compared to confirm that.
        Check(found != nullptr && found->cbCertEncoded == cert->cbCertEncoded);
        CertFreeCertificateContext(found);
    }
    // A second add of the same encoding is refused.
    Check(!CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
    // The store's own context is released before the close, since CERT_CLOSE_STORE_CHECK_FLAG
    // makes the close fail while a context from the store is still held.
    CertFreeCertificateContext(added);
    Check(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
}

void Chain(PCCERT_CONTEXT cert) {
    // Runs once, on the first call. It sets OSTREL_CRYPT_ROOT to the test PKI's root folder, or to
    // an empty scratch folder, so every chain in the run is built against the same stores.
    static const bool rooted = [] {
        const char* pki = std::getenv("KESTRUM_TEST_PKI");
        const std::string root = pki != nullptr ? std::string(pki) + "/root" : Scratch("");
        setenv("OSTREL_CRYPT_ROOT", root.c_str(), 1);
        return true;
    }();
    (void)rooted;
    // A writable array, because the usage list holds non-const char pointers.
    char timeStamping[] = "1.3.6.1.5.5.7.3.8";
    LPSTR usages[] = {timeStamping};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    // One requested usage, matched with OR.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage = {1, usages};
    // The certificate is offered in an extra store so the chain engine can find the end
    // certificate there.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    Check(extra != nullptr && CertAddCertificateContextToStore(extra, cert, CERT_STORE_ADD_NEW, nullptr));
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // A null engine selects the default one, and revocation is checked along the whole chain.
    Check(CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr,
                                  &chain));
    // A chain must come back with one simple chain whose first element is the input certificate,
    // byte for byte.
    Check(chain->cChain == 1 && chain->rgpChain[0]->cElement >= 1);
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    PCCERT_CONTEXT end = simple.rgpElement[0]->pCertContext;
    Check(end->cbCertEncoded == cert->cbCertEncoded &&
          std::memcmp(end->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0);
    // Collects the error bits of every element in the chain.
    DWORD all = 0;
    for (DWORD i = 0; i < simple.cElement; ++i) {
        const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
        all |= element.TrustStatus.dwErrorStatus;
        // An element whose revocation info names a CRL entry must be flagged as revoked.
        if (element.pRevocationInfo != nullptr && element.pRevocationInfo->pCrlInfo != nullptr &&
            element.pRevocationInfo->pCrlInfo->pCrlEntry != nullptr)
            Check(element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED);
    }
    // The chain's overall status must include every error bit that any of its elements carries.
    Check((chain->TrustStatus.dwErrorStatus & all) == all);
    CertFreeCertificateChain(chain);
    Check(CertCloseStore(extra, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 64 KiB are ignored.
    if (size > (1u << 16)) return 0;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, data, static_cast<DWORD>(size));
    if (cert == nullptr) {
        // A refused input must leave a last error set.
        Check(GetLastError() != 0);
        return 0;
    }
    // The context must hold an exact copy of the input bytes.
    Check(cert->cbCertEncoded == size && std::memcmp(cert->pbCertEncoded, data, size) == 0);
    const CERT_INFO& info = *cert->pCertInfo;
    Check(info.SerialNumber.cbData != 0 && info.SignatureAlgorithm.pszObjId != nullptr &&
          info.SubjectPublicKeyInfo.Algorithm.pszObjId != nullptr);
    // The names and algorithm parameters must point into the context's own encoding.
    Check(Within(info.Issuer, cert) && Within(info.Subject, cert) &&
          Within(info.SignatureAlgorithm.Parameters, cert) &&
          Within(info.SubjectPublicKeyInfo.Algorithm.Parameters, cert));
    Names(cert);
    Properties(cert);
    Extensions(cert);
    PublicKey(cert);
    Store(cert);
    Chain(cert);
    // Duplicating returns the same pointer with one more reference, so both the copy and the
    // original are freed.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(cert);
    Check(copy == cert);
    CertFreeCertificateContext(copy);
    CertFreeCertificateContext(cert);
    return 0;
}
