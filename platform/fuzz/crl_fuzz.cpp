// CRLs: any bytes go through CertCreateCRLContext; a CRL that decodes is checked for a sound
// CRL_INFO, judged for its scope (the lines the certificate tool prints, and what it says about
// a certificate of the CMS library's test fixtures), and kept in and found in a memory store.
#include "../crypt/certimpl.h"

#include <win32/cryptname.h>

#include <ostrel/fuzzkit.h>

#include <cstring>
#include <string>

using namespace ostrelfuzz;

namespace {

// The same range test as for certificates, against the CRL's encoded bytes.
bool Within(const CRYPTOAPI_BLOB& blob, PCCRL_CONTEXT crl) {
    return Inside(blob.pbData, blob.cbData, crl->pbCrlEncoded, crl->cbCrlEncoded);
}

// Used both for the CRL's own extensions and for those of each entry.
void CheckExtensions(DWORD count, const CERT_EXTENSION* exts, PCCRL_CONTEXT crl) {
    Check(count == 0 || exts != nullptr);
    for (DWORD i = 0; i < count; ++i)
        Check(exts[i].pszObjId != nullptr && std::strlen(exts[i].pszObjId) != 0 && Within(exts[i].Value, crl));
}

// A certificate of the fixtures, for the question whether the CRL speaks for it.
PCCERT_CONTEXT FixtureCertificate() {
    // Loaded once from the fixtures folder, found from this source file's path through __FILE__. A
    // fixture that fails to parse stops the run.
    static PCCERT_CONTEXT cert = [] {
        const std::string file = __FILE__;
        const Bytes der = LoadBytes(file.substr(0, file.rfind('/')) + "/../../tarnic/tests/fixtures/kind_cert.der");
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        Check(c != nullptr);
        return c;
    }();
    return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, data, static_cast<DWORD>(size));
    if (crl == nullptr) {
        Check(GetLastError() != 0);
        return 0;
    }
    Check(crl->cbCrlEncoded == size && std::memcmp(crl->pbCrlEncoded, data, size) == 0);
    const CRL_INFO& info = *crl->pCrlInfo;
    Check(info.SignatureAlgorithm.pszObjId != nullptr && Within(info.Issuer, crl) &&
          Within(info.SignatureAlgorithm.Parameters, crl));
    Check(info.cCRLEntry == 0 || info.rgCRLEntry != nullptr);
    for (DWORD i = 0; i < info.cCRLEntry; ++i) {
        const CRL_ENTRY& entry = info.rgCRLEntry[i];
        // Each revoked entry needs a non-empty serial number.
        Check(entry.SerialNumber.cbData != 0 && entry.SerialNumber.pbData != nullptr);
        CheckExtensions(entry.cExtension, entry.rgExtension, crl);
    }
    CheckExtensions(info.cExtension, info.rgExtension, crl);
    // The size query includes the terminator, so the string is sized to hold it, and the fill
    // writes the zero into its last character.
    std::wstring issuer(CertNameToStrW(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, CERT_X500_NAME_STR, nullptr, 0), L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, CERT_X500_NAME_STR, &issuer[0],
                   static_cast<DWORD>(issuer.size()));

    // Reaches the implementation object behind the context, which must carry a parsed CRL.
    certimpl::CrlObject* obj = certimpl::CrlOf(crl);
    Check(obj != nullptr && obj->crl != nullptr);
    Check(!certimpl::CrlScopeText(obj->crl).empty());
    // The coverage result is discarded; the call is only run against the fixture certificate.
    certimpl::CrlCoverageOf(obj->crl, certimpl::CertOf(FixtureCertificate())->x509);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    Check(store != nullptr);
    PCCRL_CONTEXT added = nullptr;
    Check(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, data, static_cast<DWORD>(size), CERT_STORE_ADD_NEW, &added));
    PCCRL_CONTEXT found = CertEnumCRLsInStore(store, nullptr);
    Check(found != nullptr && found->cbCrlEncoded == size);
    // Passing found as the previous context releases it, and the store must hold no second CRL.
    Check(CertEnumCRLsInStore(store, found) == nullptr);
    // Deleting also releases added, so the checked close below finds no context left open.
    Check(CertDeleteCRLFromStore(added));
    Check(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));

    PCCRL_CONTEXT copy = CertDuplicateCRLContext(crl);
    Check(copy == crl);
    CertFreeCRLContext(copy);
    CertFreeCRLContext(crl);
    return 0;
}
