// Certificate chains: OpenSSL's verifier builds and checks the path from the current user's
// "Root" store (trusted anchors), its "CA" store and the caller's additional store, at the time
// asked; its findings become CryptoAPI trust bits. Revocation is judged here from the CRLs of
// those stores (never from the network) that cover the certificate, and the requested extended
// key usage is checked here.
#include "certimpl.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

namespace certimpl {

namespace {

struct ElementData {
    CertObject* cert = nullptr;  // the element's certificate, with a reference
    CERT_CHAIN_ELEMENT element{};
    CERT_REVOCATION_INFO revocation{};
    CERT_REVOCATION_CRL_INFO crlInfo{};
    CrlObject* crl = nullptr;  // the CRL that decided, with a reference
};

struct ChainObject {
    CERT_CHAIN_CONTEXT ctx{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN chains[1] = {nullptr};
    std::vector<std::unique_ptr<ElementData>> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;

    ~ChainObject() {
        for (auto& e : elements) {
            if (e->cert != nullptr) Release(e->cert);
            if (e->crl != nullptr) Release(e->crl);
        }
    }
};

// Certificates and CRLs gathered for one build, each with a reference.
struct Pool {
    std::vector<CertObject*> trusted, intermediate;
    std::vector<CrlObject*> crls;
    ~Pool() {
        for (CertObject* c : trusted) Release(c);
        for (CertObject* c : intermediate) Release(c);
        for (CrlObject* c : crls) Release(c);
    }
    void Take(Store* store, bool trust) {
        std::vector<CertObject*> certs;
        Snapshot(store, certs, crls);
        std::vector<CertObject*>& into = trust ? trusted : intermediate;
        into.insert(into.end(), certs.begin(), certs.end());
    }
    void TakeSystem(const char* name, bool trust) {
        DWORD err = 0;
        // A store that cannot be read adds nothing; the chain then says what is missing.
        Store* store = OpenSystemStore(name, CERT_STORE_READONLY_FLAG, &err);
        if (store == nullptr) return;
        Take(store, trust);
        CloseStore(store);
    }
    CertObject* Find(X509* x) const {
        for (const std::vector<CertObject*>* list : {&trusted, &intermediate})
            for (CertObject* c : *list)
                if (c->x509 == x) return c;
        for (const std::vector<CertObject*>* list : {&trusted, &intermediate})
            for (CertObject* c : *list)
                if (X509_cmp(c->x509, x) == 0) return c;
        return nullptr;
    }
};

// What OpenSSL's verifier reported, depth by depth.
struct Findings {
    std::vector<std::pair<int, int>> errors;  // depth, X509_V_ERR_*
};

int RecordError(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        Findings* f = static_cast<Findings*>(X509_STORE_CTX_get_app_data(ctx));
        f->errors.emplace_back(X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx));
    }
    // Go on: every problem of the path is wanted, not only the first.
    return 1;
}

const DWORD kPartial = 0x80000000u;  // marks the chain-level finding, never an element bit

DWORD TrustBitOf(int error) {
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return kPartial;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE: return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY: return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX: return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    // Anything else the verifier objects to still makes the chain fail.
    default: return CERT_TRUST_INVALID_EXTENSION;
    }
}

bool SelfIssued(const CertObject& c) {
    return c.info.Subject.cbData == c.info.Issuer.cbData &&
           std::memcmp(c.info.Subject.pbData, c.info.Issuer.pbData, c.info.Issuer.cbData) == 0;
}

bool SignedBy(X509* cert, X509* issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    bool ok = key != nullptr && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return ok;
}

uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
bool Before(const FILETIME& a, const FILETIME& b) { return Ticks(a) < Ticks(b); }

// Whether the certificate's extended key usage allows what the caller asked for; a certificate
// without the extension allows every usage.
bool UsageAllowed(X509* x, const CERT_USAGE_MATCH& match) {
    const CERT_ENHKEY_USAGE& wanted = match.Usage;
    if (wanted.cUsageIdentifier == 0 || wanted.rgpszUsageIdentifier == nullptr) return true;
    ossl::KeyUsagesPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    if (eku == nullptr) return true;
    std::vector<std::string> have;
    bool any = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
        char text[128];
        if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku.get(), i), 1) > 0) {
            have.emplace_back(text);
            if (have.back() == "2.5.29.37.0") any = true;
        }
    }
    if (any) return true;
    size_t found = 0;
    for (DWORD i = 0; i < wanted.cUsageIdentifier; ++i)
        if (wanted.rgpszUsageIdentifier[i] != nullptr &&
            std::find(have.begin(), have.end(), wanted.rgpszUsageIdentifier[i]) != have.end())
            ++found;
    return match.dwType == USAGE_MATCH_TYPE_OR ? found != 0 : found == wanted.cUsageIdentifier;
}

// The revocation of one element from the CRLs of its issuer; fills the element's revocation
// information and returns its revocation bits.
DWORD CheckRevocation(ElementData& e, const CertObject& cert, const CertObject* issuer, const Pool& pool,
                      const FILETIME& at) {
    e.revocation.cbSize = sizeof e.revocation;
    e.element.pRevocationInfo = &e.revocation;
    DWORD bits = 0;
    if (issuer == nullptr) {
        bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    } else {
        const CrlObject* newest = nullptr;
        const CrlObject* revokedBy = nullptr;
        const CRL_ENTRY* entry = nullptr;
        EVP_PKEY* key = X509_get0_pubkey(issuer->x509);
        for (const CrlObject* crl : pool.crls) {
            const CRL_INFO& ci = crl->info;
            if (ci.Issuer.cbData != issuer->info.Subject.cbData ||
                std::memcmp(ci.Issuer.pbData, issuer->info.Subject.pbData, ci.Issuer.cbData) != 0)
                continue;
            if (Before(at, ci.ThisUpdate)) continue;  // issued after the time asked
            bool genuine = key != nullptr && X509_CRL_verify(crl->crl, key) == 1;
            ERR_clear_error();
            if (!genuine) continue;
            // A CRL speaks only for the certificates in its scope: one for CA certificates
            // alone says nothing about an end certificate, whoever hands it over.
            const CrlCoverage coverage = CrlCoverageOf(crl->crl, cert.x509);
            if (coverage == CrlCoverage::None) continue;
            // Even an outdated CRL that lists the certificate proves its revocation.
            for (DWORD i = 0; i < ci.cCRLEntry && revokedBy == nullptr; ++i) {
                const CRL_ENTRY& r = ci.rgCRLEntry[i];
                if (r.SerialNumber.cbData == cert.info.SerialNumber.cbData &&
                    std::memcmp(r.SerialNumber.pbData, cert.info.SerialNumber.pbData, r.SerialNumber.cbData) == 0 &&
                    !Before(at, r.RevocationDate)) {
                    revokedBy = crl;
                    entry = &r;
                }
            }
            // Only a CRL of every reason can say that the certificate is not revoked.
            if (coverage == CrlCoverage::Complete && (newest == nullptr || Before(newest->info.ThisUpdate, ci.ThisUpdate)))
                newest = crl;
        }
        const CrlObject* decided = revokedBy != nullptr ? revokedBy : newest;
        if (revokedBy != nullptr) {
            bits = CERT_TRUST_IS_REVOKED;
        } else if (newest == nullptr) {
            bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
        } else {
            const FILETIME& next = newest->info.NextUpdate;
            bool outdated = (next.dwLowDateTime != 0 || next.dwHighDateTime != 0) && Before(next, at);
            if (outdated) bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
        }
        if (decided != nullptr) {
            CrlObject* crl = const_cast<CrlObject*>(decided);
            AddRef(crl);
            e.crl = crl;
            e.crlInfo.cbSize = sizeof e.crlInfo;
            e.crlInfo.pBaseCrlContext = &crl->ctx;
            e.crlInfo.pCrlEntry = const_cast<CRL_ENTRY*>(entry);
            e.revocation.pCrlInfo = &e.crlInfo;
        }
    }
    e.revocation.dwRevocationResult = bits;
    return bits;
}

}  // namespace

}  // namespace certimpl

using namespace certimpl;

extern "C" {

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
    if (ppChainContext == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
    *ppChainContext = nullptr;
    if (hChainEngine != nullptr || pvReserved != nullptr || pChainPara == nullptr || pChainPara->cbSize < 16)
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    CertObject* leaf = CertOf(pCertContext);
    if (leaf == nullptr) return FALSE;
    Store* additional = nullptr;
    if (hAdditionalStore != nullptr && (additional = StoreOf(hAdditionalStore)) == nullptr) return FALSE;
    cryptimpl::GostEngine();  // GOST signatures verify only through the engine

    const FILETIME at = pTime != nullptr ? *pTime : Now();
    Pool pool;
    pool.TakeSystem("Root", true);
    pool.TakeSystem("CA", false);
    if (additional != nullptr) pool.Take(additional, false);

    std::unique_ptr<ChainObject> chain(new ChainObject);
    std::vector<X509*> path;
    std::vector<DWORD> bits;
    DWORD chainBits = 0;

    if (SelfIssued(*leaf)) {
        // A self-signed certificate is its own chain: trusted when "Root" holds it.
        path.push_back(leaf->x509);
        DWORD b = 0;
        if (!SignedBy(leaf->x509, leaf->x509)) b |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        if (Before(at, leaf->info.NotBefore) || Before(leaf->info.NotAfter, at)) b |= CERT_TRUST_IS_NOT_TIME_VALID;
        bool trusted = false;
        for (CertObject* c : pool.trusted)
            if (c->der == leaf->der) trusted = true;
        if (!trusted) b |= CERT_TRUST_IS_UNTRUSTED_ROOT;
        bits.push_back(b);
    } else {
        ossl::X509StorePtr trust(X509_STORE_new());
        ossl::X509ListPtr untrusted(sk_X509_new_null());  // the pool's certificates, borrowed
        ossl::StoreCtxPtr ctx(X509_STORE_CTX_new());
        if (trust == nullptr || untrusted == nullptr || ctx == nullptr)
            return Fail(static_cast<DWORD>(E_OUTOFMEMORY));
        for (CertObject* c : pool.trusted) X509_STORE_add_cert(trust.get(), c->x509);
        for (CertObject* c : pool.intermediate) sk_X509_push(untrusted.get(), c->x509);
        ERR_clear_error();
        Findings findings;
        bool ok = X509_STORE_CTX_init(ctx.get(), trust.get(), leaf->x509, untrusted.get()) == 1;
        if (ok) {
            X509_STORE_CTX_set_app_data(ctx.get(), &findings);
            X509_STORE_CTX_set_verify_cb(ctx.get(), RecordError);
            X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(UnixFromFileTime(at)));
            X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
            X509_verify_cert(ctx.get());
            STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
            for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) path.push_back(sk_X509_value(built, i));
        }
        if (path.empty()) path.push_back(leaf->x509);
        bits.assign(path.size(), 0);
        for (const auto& f : findings.errors) {
            DWORD b = TrustBitOf(f.second);
            size_t depth = f.first < 0 ? 0 : static_cast<size_t>(f.first);
            if (depth >= bits.size()) depth = bits.size() - 1;
            if (b == kPartial)
                chainBits |= CERT_TRUST_IS_PARTIAL_CHAIN;
            else
                bits[depth] |= b;
        }
        // The verifier's chain holds the same X509 objects the pool lent it; they stay alive
        // through the pool while the elements are made below.
        ctx.reset();
        untrusted.reset();
        trust.reset();
        ERR_clear_error();
    }

    // Elements, end certificate first.
    const bool checkEnd = (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                      CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0;
    const bool checkAll = (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                      CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0;
    std::vector<CertObject*> objects;
    for (size_t i = 0; i < path.size(); ++i) {
        CertObject* obj = i == 0 ? leaf : pool.Find(path[i]);
        if (obj == nullptr) break;  // cannot happen: every certificate came from the pool
        objects.push_back(obj);
    }
    DWORD unionBits = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        std::unique_ptr<ElementData> e(new ElementData);
        CertObject* obj = objects[i];
        AddRef(obj);
        e->cert = obj;
        e->element.cbSize = sizeof e->element;
        e->element.pCertContext = &obj->ctx;
        DWORD b = bits[i];
        const bool selfSigned = SelfIssued(*obj) && SignedBy(obj->x509, obj->x509);
        if (selfSigned) e->element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        if (!UsageAllowed(obj->x509, pChainPara->RequestedUsage)) b |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        // A self-signed certificate has nobody above it to revoke it.
        if (!selfSigned && (i == 0 ? checkEnd : checkAll))
            b |= CheckRevocation(*e, *obj, i + 1 < objects.size() ? objects[i + 1] : nullptr, pool, at);
        e->element.TrustStatus.dwErrorStatus = b;
        unionBits |= b;
        chain->elementPtrs.push_back(&e->element);
        chain->elements.push_back(std::move(e));
    }
    CERT_TRUST_STATUS status{unionBits | chainBits, 0};
    if (objects.size() == 1 && (chain->elements[0]->element.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED))
        status.dwInfoStatus = CERT_TRUST_IS_SELF_SIGNED;

    chain->simple.cbSize = sizeof chain->simple;
    chain->simple.TrustStatus = status;
    chain->simple.cElement = static_cast<DWORD>(chain->elementPtrs.size());
    chain->simple.rgpElement = chain->elementPtrs.data();
    chain->chains[0] = &chain->simple;
    chain->ctx.cbSize = sizeof chain->ctx;
    chain->ctx.TrustStatus = status;
    chain->ctx.cChain = 1;
    chain->ctx.rgpChain = chain->chains;
    ChainObject* out = chain.release();
    RegisterObject(&out->ctx, Kind::Chain, out);
    *ppChainContext = &out->ctx;
    SetLastError(0);
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    void* obj = ObjectOf(pChainContext, Kind::Chain);
    if (obj == nullptr) return;
    UnregisterObject(pChainContext);
    delete static_cast<ChainObject*>(obj);
}

}  // extern "C"
