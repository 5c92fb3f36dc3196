// The scope of a CRL: which certificates of its issuer it speaks for (RFC 5280, the
// issuingDistributionPoint extension), and whether it can be used at all.
#include "certimpl.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace certimpl {

namespace {

typedef ossl::IssuingDistPointPtr Idp;
typedef ossl::DistPointsPtr DistPoints;

std::string OidOf(const ASN1_OBJECT* obj) {
    char text[128];
    return OBJ_obj2txt(text, sizeof text, obj, 1) > 0 ? std::string(text) : std::string("?");
}

// The first critical extension of the CRL or of one of its entries that this layer cannot
// honour; empty when there is none. The issuingDistributionPoint is understood; entries may
// carry a reason, an invalidity date and a hold instruction. A delta CRL indicator or a
// certificateIssuer (indirect CRLs) is not understood.
std::string UnknownCriticalExtension(X509_CRL* crl) {
    for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
        X509_EXTENSION* ext = X509_CRL_get_ext(crl, i);
        if (!X509_EXTENSION_get_critical(ext)) continue;
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
        if (nid != NID_issuing_distribution_point) return OidOf(X509_EXTENSION_get_object(ext));
    }
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const STACK_OF(X509_EXTENSION)* exts = X509_REVOKED_get0_extensions(sk_X509_REVOKED_value(revoked, i));
        for (int j = 0; j < sk_X509_EXTENSION_num(exts); ++j) {
            X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, j);
            if (!X509_EXTENSION_get_critical(ext)) continue;
            const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
            if (nid != NID_crl_reason && nid != NID_invalidity_date && nid != NID_hold_instruction_code)
                return OidOf(X509_EXTENSION_get_object(ext));
        }
    }
    return std::string();
}

// The CRL's issuingDistributionPoint; *broken when it is present and cannot be read.
Idp IssuingDistPoint(X509_CRL* crl, bool* broken) {
    int critical = 0;
    Idp idp(static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical,
                                                                    nullptr)));
    // -1: absent; -2: present more than once; otherwise present (null when it did not decode).
    *broken = critical == -2 || (critical >= 0 && idp == nullptr);
    ERR_clear_error();
    return idp;
}

bool IsCa(X509* cert) { return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0; }

// Whether two distribution point names share a name: one of their fullNames, or the directory
// name that a name relative to the issuer makes with the issuer's name.
bool SameDistributionPoint(DIST_POINT_NAME* a, const X509_NAME* aIssuer, DIST_POINT_NAME* b,
                           const X509_NAME* bIssuer) {
    if (a == nullptr || b == nullptr) return false;
    if (a->type == 0 && b->type == 0) {
        for (int i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); ++i)
            for (int j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); ++j)
                if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(a->name.fullname, i),
                                     sk_GENERAL_NAME_value(b->name.fullname, j)) == 0)
                    return true;
        return false;
    }
    // A relative name on either side: compare the complete directory names.
    if (!DIST_POINT_set_dpname(a, aIssuer) || !DIST_POINT_set_dpname(b, bIssuer)) {
        ERR_clear_error();
        return false;
    }
    auto directoryNames = [](DIST_POINT_NAME* n, std::vector<const X509_NAME*>& out) {
        if (n->dpname != nullptr) out.push_back(n->dpname);
        if (n->type == 0)
            for (int i = 0; i < sk_GENERAL_NAME_num(n->name.fullname); ++i) {
                const GENERAL_NAME* g = sk_GENERAL_NAME_value(n->name.fullname, i);
                if (g->type == GEN_DIRNAME) out.push_back(g->d.directoryName);
            }
    };
    std::vector<const X509_NAME*> left, right;
    directoryNames(a, left);
    directoryNames(b, right);
    for (const X509_NAME* x : left)
        for (const X509_NAME* y : right)
            if (X509_NAME_cmp(x, y) == 0) return true;
    return false;
}

// Whether one of the certificate's CRL distribution points is the CRL's.
bool CertPointsTo(X509* cert, X509_CRL* crl, DIST_POINT_NAME* crlPoint) {
    DistPoints points(static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr,
                                                                          nullptr)));
    ERR_clear_error();
    if (points == nullptr) return false;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (SameDistributionPoint(crlPoint, X509_CRL_get_issuer(crl), point->distpoint, X509_get_issuer_name(cert)))
            return true;
    }
    return false;
}

}  // namespace

CrlCoverage CrlCoverageOf(X509_CRL* crl, X509* cert) {
    if (crl == nullptr || cert == nullptr || !UnknownCriticalExtension(crl).empty()) return CrlCoverage::None;
    bool broken = false;
    Idp idp = IssuingDistPoint(crl, &broken);
    if (broken) return CrlCoverage::None;
    if (idp == nullptr) return CrlCoverage::Complete;
    if (idp->indirectCRL > 0 || idp->onlyattr > 0) return CrlCoverage::None;
    if (idp->onlyuser > 0 && IsCa(cert)) return CrlCoverage::None;
    if (idp->onlyCA > 0 && !IsCa(cert)) return CrlCoverage::None;
    if (idp->distpoint != nullptr && !CertPointsTo(cert, crl, idp->distpoint)) return CrlCoverage::None;
    return idp->onlysomereasons != nullptr ? CrlCoverage::ReasonsOnly : CrlCoverage::Complete;
}

std::vector<std::string> CrlScopeText(X509_CRL* crl) {
    std::vector<std::string> lines;
    const std::string unknown = UnknownCriticalExtension(crl);
    if (!unknown.empty()) {
        lines.push_back("not used: it carries the unsupported critical extension " + unknown);
        return lines;
    }
    bool broken = false;
    Idp idp = IssuingDistPoint(crl, &broken);
    if (broken) {
        lines.push_back("not used: its issuing distribution point cannot be read");
        return lines;
    }
    if (idp == nullptr) {
        lines.push_back("covers every certificate of its issuer");
        return lines;
    }
    if (idp->indirectCRL > 0) {
        lines.push_back("not used: it is an indirect CRL");
        return lines;
    }
    if (idp->onlyattr > 0) lines.push_back("covers attribute certificates only (no certificate is judged by it)");
    if (idp->onlyuser > 0) lines.push_back("covers end-entity certificates only");
    if (idp->onlyCA > 0) lines.push_back("covers CA certificates only");
    if (idp->distpoint != nullptr) {
        std::string names;
        if (idp->distpoint->type == 0) {
            for (int i = 0; i < sk_GENERAL_NAME_num(idp->distpoint->name.fullname); ++i) {
                const GENERAL_NAME* g = sk_GENERAL_NAME_value(idp->distpoint->name.fullname, i);
                int type = 0;
                const ASN1_STRING* text = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(g, &type));
                if (!names.empty()) names += ", ";
                if (type == GEN_URI || type == GEN_DNS || type == GEN_EMAIL)
                    names.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                 static_cast<size_t>(ASN1_STRING_length(text)));
                else
                    names += "(a name of type " + std::to_string(type) + ")";
            }
        } else {
            names = "(a name relative to its issuer)";
        }
        lines.push_back("covers only the certificates that name the distribution point " + names);
    }
    if (idp->onlysomereasons != nullptr)
        lines.push_back("lists some revocation reasons only: it can prove a revocation, not its absence");
    if (lines.empty()) lines.push_back("covers every certificate of its issuer");
    return lines;
}

}  // namespace certimpl
