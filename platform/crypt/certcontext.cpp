// Certificate and CRL contexts: decoding into CERT_INFO / CRL_INFO, reference counts, and the
// small comparisons and look-ups that work on a context alone.
//
// CERT_INFO is filled from the certificate's own bytes (not from OpenSSL's re-encoding), so that
// Issuer, Subject, the serial number and the extension values are exactly what the certificate
// holds; OpenSSL decodes the same bytes alongside and keeps the X509 for chains.
#include "certimpl.h"

#include <win32/cryptname.h>

#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace certimpl {

namespace {

// A function-local static is created on first use, so the lock exists whenever any registry
// function runs.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
// Maps a context's address, which is the handle callers hold, to its kind and owning object. It is
// read and written only under RegistryLock.
std::unordered_map<const void*, std::pair<Kind, void*>>& Registry() {
    static std::unordered_map<const void*, std::pair<Kind, void*>> live;
    return live;
}

// Stores code only when out is given, and returns it in either case.
DWORD SetError(DWORD* out, DWORD code) {
    if (out != nullptr) *out = code;
    return code;
}

// Dotted text of an OBJECT IDENTIFIER element; empty when it is none.
std::string OidText(const DerItem& item) {
    std::string text;
    if (!item.Is(0x06) || !der::OidText(item.content, item.length, text)) return {};
    return text;
}

// An AlgorithmIdentifier: the identifier's text and the DER of its parameters (empty when absent).
bool ParseAlgorithm(const DerItem& seq, std::string& oid, CRYPT_OBJID_BLOB& params) {
    if (seq.identifier != 0x30) return false;
    const BYTE* p = seq.content;
    const BYTE* end = p + seq.length;
    DerItem id;
    if (!der::Next(p, end, id)) return false;
    oid = OidText(id);
    if (oid.empty()) return false;
    params.cbData = static_cast<DWORD>(end - p);
    params.pbData = params.cbData != 0 ? const_cast<BYTE*>(p) : nullptr;
    return true;
}

// Extensions ::= SEQUENCE OF SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool ParseExtensions(const DerItem& seq, std::vector<std::string>& oids, std::vector<CERT_EXTENSION>& exts) {
    if (seq.identifier != 0x30) return false;
    const BYTE* p = seq.content;
    const BYTE* end = p + seq.length;
    std::vector<std::pair<bool, DerItem>> found;
    while (p < end) {
        DerItem ext;
        if (!der::Next(p, end, ext) || ext.identifier != 0x30) return false;
        const BYTE* q = ext.content;
        const BYTE* qend = q + ext.length;
        DerItem id, item;
        if (!der::Next(q, qend, id) || !der::Next(q, qend, item)) return false;
        bool critical = false;
        if (item.identifier == 0x01) {
            if (item.length != 1) return false;
            critical = item.content[0] != 0;
            if (!der::Next(q, qend, item)) return false;
        }
        if (item.identifier != 0x04 || q != qend) return false;
        std::string oid = OidText(id);
        if (oid.empty()) return false;
        oids.push_back(oid);
        found.emplace_back(critical, item);
    }
    // The texts are all in place before pointers to them are taken.
    exts.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        exts[i].pszObjId = &oids[i][0];
        exts[i].fCritical = found[i].first ? TRUE : FALSE;
        exts[i].Value.cbData = static_cast<DWORD>(found[i].second.length);
        exts[i].Value.pbData = found[i].second.length != 0 ? const_cast<BYTE*>(found[i].second.content) : nullptr;
    }
    return true;
}

// The INTEGER's content octets, least significant first.
bool ReversedInteger(const DerItem& item, Bytes& out) {
    if (item.identifier != 0x02 || item.length == 0) return false;
    out.assign(item.content, item.content + item.length);
    std::reverse(out.begin(), out.end());
    return true;
}

// The first content octet is the count of unused bits and the rest is the data. 03 03 00 AB CD
// gives cUnusedBits 0 and cbData 2, and an empty item gives an all-zero blob.
CRYPT_BIT_BLOB BitBlob(const DerItem& item) {
    CRYPT_BIT_BLOB blob{0, nullptr, 0};
    if (item.length == 0) return blob;
    blob.cUnusedBits = item.content[0];
    blob.cbData = static_cast<DWORD>(item.length - 1);
    blob.pbData = blob.cbData != 0 ? const_cast<BYTE*>(item.content + 1) : nullptr;
    return blob;
}

// The TBSCertificate into obj->info; false when it is malformed.
bool FillCertInfo(CertObject& obj, const DerItem& tbs) {
    CERT_INFO& info = obj.info;
    const BYTE* p = tbs.content;
    const BYTE* end = p + tbs.length;
    DerItem it;
    if (!der::Next(p, end, it)) return false;
    info.dwVersion = 0;
    if (it.identifier == 0xA0) {
        const BYTE* q = it.content;
        DerItem v;
        if (!der::Next(q, q + it.length, v) || v.identifier != 0x02 || v.length != 1) return false;
        info.dwVersion = v.content[0];
        if (!der::Next(p, end, it)) return false;
    }
    if (!ReversedInteger(it, obj.serial)) return false;
    info.SerialNumber.cbData = static_cast<DWORD>(obj.serial.size());
    info.SerialNumber.pbData = obj.serial.data();

    if (!der::Next(p, end, it) || !ParseAlgorithm(it, obj.sigAlgOid, info.SignatureAlgorithm.Parameters)) return false;
    if (!der::Next(p, end, it) || it.identifier != 0x30) return false;
    info.Issuer.cbData = static_cast<DWORD>(it.total);
    info.Issuer.pbData = const_cast<BYTE*>(it.start);

    if (!der::Next(p, end, it) || it.identifier != 0x30) return false;
    {
        const BYTE* q = it.content;
        const BYTE* qend = q + it.length;
        DerItem t1, t2;
        if (!der::Next(q, qend, t1) || !der::Next(q, qend, t2) || q != qend) return false;
        if (!DerTimeToFileTime(t1, info.NotBefore) || !DerTimeToFileTime(t2, info.NotAfter)) return false;
    }
    if (!der::Next(p, end, it) || it.identifier != 0x30) return false;
    info.Subject.cbData = static_cast<DWORD>(it.total);
    info.Subject.pbData = const_cast<BYTE*>(it.start);

    if (!der::Next(p, end, it) || it.identifier != 0x30) return false;
    {
        const BYTE* q = it.content;
        const BYTE* qend = q + it.length;
        DerItem alg, bits;
        if (!der::Next(q, qend, alg) || !der::Next(q, qend, bits) || bits.identifier != 0x03 || q != qend) return false;
        if (!ParseAlgorithm(alg, obj.keyAlgOid, info.SubjectPublicKeyInfo.Algorithm.Parameters)) return false;
        info.SubjectPublicKeyInfo.PublicKey = BitBlob(bits);
    }
    while (p < end) {
        if (!der::Next(p, end, it)) return false;
        switch (it.identifier) {
        case 0x81: info.IssuerUniqueId = BitBlob(it); break;
        case 0x82: info.SubjectUniqueId = BitBlob(it); break;
        case 0xA3: {
            const BYTE* q = it.content;
            DerItem seq;
            if (!der::Next(q, q + it.length, seq) || !ParseExtensions(seq, obj.extOids, obj.exts)) return false;
            break;
        }
        default: return false;
        }
    }
    // The OID pointers are set only after the strings are final, since ParseAlgorithm assigned
    // them earlier.
    info.SignatureAlgorithm.pszObjId = &obj.sigAlgOid[0];
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = &obj.keyAlgOid[0];
    info.cExtension = static_cast<DWORD>(obj.exts.size());
    info.rgExtension = obj.exts.empty() ? nullptr : obj.exts.data();
    return true;
}

// In a CRL the version is a plain, untagged INTEGER. A time element after thisUpdate is
// nextUpdate, which stays zero when absent. A SEQUENCE after that holds the revoked entries, and
// [0] extensions must be the last element. A false result from der::Next is read as there being no
// further field.
bool FillCrlInfo(CrlObject& obj, const DerItem& tbs) {
    CRL_INFO& info = obj.info;
    const BYTE* p = tbs.content;
    const BYTE* end = p + tbs.length;
    DerItem it;
    if (!der::Next(p, end, it)) return false;
    info.dwVersion = 0;
    if (it.identifier == 0x02) {
        if (it.length != 1) return false;
        info.dwVersion = it.content[0];
        if (!der::Next(p, end, it)) return false;
    }
    if (!ParseAlgorithm(it, obj.sigAlgOid, info.SignatureAlgorithm.Parameters)) return false;
    if (!der::Next(p, end, it) || it.identifier != 0x30) return false;
    info.Issuer.cbData = static_cast<DWORD>(it.total);
    info.Issuer.pbData = const_cast<BYTE*>(it.start);
    if (!der::Next(p, end, it) || !DerTimeToFileTime(it, info.ThisUpdate)) return false;
    info.NextUpdate = FILETIME{0, 0};
    bool more = der::Next(p, end, it);
    if (more && (it.identifier == 0x17 || it.identifier == 0x18)) {
        if (!DerTimeToFileTime(it, info.NextUpdate)) return false;
        more = der::Next(p, end, it);
    }
    // Extension texts are collected first and moved into extOids once, then pointed at.
    std::vector<std::vector<std::string>> entryOids;
    if (more && it.identifier == 0x30) {
        const BYTE* q = it.content;
        const BYTE* qend = q + it.length;
        while (q < qend) {
            DerItem entry;
            if (!der::Next(q, qend, entry) || entry.identifier != 0x30) return false;
            const BYTE* r = entry.content;
            const BYTE* rend = r + entry.length;
            DerItem serial, date;
            if (!der::Next(r, rend, serial) || !der::Next(r, rend, date)) return false;
            CRL_ENTRY e{};
            Bytes reversed;
            if (!ReversedInteger(serial, reversed) || !DerTimeToFileTime(date, e.RevocationDate)) return false;
            // entryOids and entryExts get one slot per entry, even without extensions, so index i
            // stays aligned with entries[i] in the loop below.
            entryOids.emplace_back();
            obj.entryExts.emplace_back();
            if (r < rend) {
                DerItem exts;
                if (!der::Next(r, rend, exts) || r != rend ||
                    !ParseExtensions(exts, entryOids.back(), obj.entryExts.back()))
                    return false;
            }
            obj.entries.push_back(e);
            obj.entrySerials.push_back(std::move(reversed));
        }
        more = der::Next(p, end, it);
    }
    std::vector<std::string> crlOids;
    if (more) {
        if (it.identifier != 0xA0 || p != end) return false;
        const BYTE* q = it.content;
        DerItem seq;
        if (!der::Next(q, q + it.length, seq) || !ParseExtensions(seq, crlOids, obj.exts)) return false;
    }
    // Entry texts go first, in entry order, and then the CRL's own texts. The cursor at walks
    // extOids in that same order, so each CERT_EXTENSION gets its own OID. Pointers into entries,
    // entrySerials and entryExts are set only here, once none of those vectors can grow again.
    for (std::vector<std::string>& oids : entryOids)
        for (std::string& oid : oids) obj.extOids.push_back(std::move(oid));
    for (std::string& oid : crlOids) obj.extOids.push_back(std::move(oid));
    size_t at = 0;
    for (size_t i = 0; i < obj.entries.size(); ++i) {
        for (CERT_EXTENSION& ext : obj.entryExts[i]) ext.pszObjId = &obj.extOids[at++][0];
        obj.entries[i].SerialNumber.cbData = static_cast<DWORD>(obj.entrySerials[i].size());
        obj.entries[i].SerialNumber.pbData = obj.entrySerials[i].data();
        obj.entries[i].cExtension = static_cast<DWORD>(obj.entryExts[i].size());
        obj.entries[i].rgExtension = obj.entryExts[i].empty() ? nullptr : obj.entryExts[i].data();
    }
    for (CERT_EXTENSION& ext : obj.exts) ext.pszObjId = &obj.extOids[at++][0];
    info.SignatureAlgorithm.pszObjId = &obj.sigAlgOid[0];
    info.cCRLEntry = static_cast<DWORD>(obj.entries.size());
    info.rgCRLEntry = obj.entries.empty() ? nullptr : obj.entries.data();
    info.cExtension = static_cast<DWORD>(obj.exts.size());
    info.rgExtension = obj.exts.empty() ? nullptr : obj.exts.data();
    return true;
}

// The outer SEQUENCE { tbs, signatureAlgorithm, signature } spanning all of [der, der+len).
bool SplitSigned(const BYTE* der, size_t len, DerItem& tbs) {
    const BYTE* p = der;
    const BYTE* end = der + len;
    DerItem outer;
    if (!der::Next(p, end, outer) || outer.identifier != 0x30 || p != end) return false;
    const BYTE* q = outer.content;
    const BYTE* qend = q + outer.length;
    DerItem alg, sig;
    return der::Next(q, qend, tbs) && tbs.identifier == 0x30 && der::Next(q, qend, alg) && alg.identifier == 0x30 &&
           der::Next(q, qend, sig) && sig.identifier == 0x03 && q == qend;
}

}  // namespace

// ---- Times ----

FILETIME FileTimeFromUnix(int64_t seconds) {
    // FILETIME counts 100 ns ticks from an earlier epoch, which is kEpochDelta seconds before the
    // Unix epoch, so 0 gives 116444736000000000 ticks. Earlier times clamp to 0.
    const int64_t kEpochDelta = 11644473600LL;
    uint64_t ticks = seconds < -kEpochDelta ? 0 : static_cast<uint64_t>(seconds + kEpochDelta) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

int64_t UnixFromFileTime(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Integer division drops sub-second ticks.
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

FILETIME Now() { return FileTimeFromUnix(static_cast<int64_t>(std::time(nullptr))); }

// Accepts only UTCTime (0x17) or GeneralizedTime (0x18) and gives OpenSSL the whole element,
// header included. The OpenSSL error queue is cleared on each path so a failure here cannot show
// up in a later ERR check. timegm reads tm as UTC.
bool DerTimeToFileTime(const DerItem& item, FILETIME& out) {
    if (item.identifier != 0x17 && item.identifier != 0x18) return false;
    const unsigned char* p = item.start;
    ossl::TimePtr t(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(item.total)));
    if (t == nullptr) {
        ERR_clear_error();
        return false;
    }
    struct tm tm {};
    bool ok = ASN1_TIME_to_tm(t.get(), &tm) == 1;
    t.reset();
    ERR_clear_error();
    if (!ok) return false;
    out = FileTimeFromUnix(static_cast<int64_t>(timegm(&tm)));
    return true;
}

// Two characters per byte, high nibble first: {0x0A, 0xFF} gives "0AFF".
std::string HexUpper(const BYTE* data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0xF]);
    }
    return s;
}

// ---- Registry and references ----

void RegisterObject(const void* handle, Kind kind, void* obj) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // Registering an address again replaces its entry.
    Registry()[handle] = std::make_pair(kind, obj);
}

void UnregisterObject(const void* handle) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(handle);
}

// A null handle returns without locking. An unknown handle, or one registered as the other kind (a
// CRL context passed as a certificate), gives null.
void* ObjectOf(const void* handle, Kind kind) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Registry().find(handle);
    return it == Registry().end() || it->second.first != kind ? nullptr : it->second.second;
}

// Failure also sets E_INVALIDARG as the last error, which the callers below rely on.
CertObject* CertOf(PCCERT_CONTEXT ctx) {
    void* obj = ObjectOf(ctx, Kind::Cert);
    if (obj == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return static_cast<CertObject*>(obj);
}

CrlObject* CrlOf(PCCRL_CONTEXT ctx) {
    void* obj = ObjectOf(ctx, Kind::Crl);
    if (obj == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return static_cast<CrlObject*>(obj);
}

void AddRef(CertObject* obj) { obj->refs.fetch_add(1); }
void AddRef(CrlObject* obj) { obj->refs.fetch_add(1); }

// fetch_sub returns the previous count, so 1 means this call dropped the last reference. The entry
// is unregistered before the delete, so lookups stop finding the object first.
void Release(CertObject* obj) {
    if (obj->refs.fetch_sub(1) == 1) {
        UnregisterObject(&obj->ctx);
        delete obj;
    }
}

void Release(CrlObject* obj) {
    if (obj->refs.fetch_sub(1) == 1) {
        UnregisterObject(&obj->ctx);
        delete obj;
    }
}

CertObject::~CertObject() {
    X509_free(x509);
    if (store != nullptr) StoreUnref(store);
}

CrlObject::~CrlObject() {
    X509_CRL_free(crl);
    if (store != nullptr) StoreUnref(store);
}

// ---- Decoding ----

CertObject* ParseCertificate(const BYTE* der, size_t len, DWORD* error) {
    if (der == nullptr || len == 0) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    cryptimpl::GostEngine();  // GOST public keys decode only with the engine in place
    std::unique_ptr<CertObject> obj(new CertObject);
    obj->der.assign(der, der + len);
    DerItem tbs;
    if (!SplitSigned(obj->der.data(), obj->der.size(), tbs) || !FillCertInfo(*obj, tbs)) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    const unsigned char* p = obj->der.data();
    obj->x509 = d2i_X509(nullptr, &p, static_cast<long>(obj->der.size()));
    ERR_clear_error();
    // OpenSSL must consume exactly the whole encoding, the same span SplitSigned accepted.
    if (obj->x509 == nullptr || p != obj->der.data() + obj->der.size()) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    // obj->sha1 holds the SHA-1 of the full encoding.
    SHA1(obj->der.data(), obj->der.size(), obj->sha1);
    obj->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    obj->ctx.pbCertEncoded = obj->der.data();
    obj->ctx.cbCertEncoded = static_cast<DWORD>(obj->der.size());
    obj->ctx.pCertInfo = &obj->info;
    obj->ctx.hCertStore = nullptr;
    CertObject* out = obj.release();
    RegisterObject(&out->ctx, Kind::Cert, out);
    SetError(error, 0);
    return out;
}

// Same steps as ParseCertificate, with the CRL layout and OpenSSL's CRL decoder.
CrlObject* ParseCrl(const BYTE* der, size_t len, DWORD* error) {
    if (der == nullptr || len == 0) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    cryptimpl::GostEngine();
    std::unique_ptr<CrlObject> obj(new CrlObject);
    obj->der.assign(der, der + len);
    DerItem tbs;
    if (!SplitSigned(obj->der.data(), obj->der.size(), tbs) || !FillCrlInfo(*obj, tbs)) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    const unsigned char* p = obj->der.data();
    obj->crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(obj->der.size()));
    ERR_clear_error();
    if (obj->crl == nullptr || p != obj->der.data() + obj->der.size()) {
        SetError(error, CRYPT_E_ASN1_CORRUPT);
        return nullptr;
    }
    SHA1(obj->der.data(), obj->der.size(), obj->sha1);
    obj->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    obj->ctx.pbCrlEncoded = obj->der.data();
    obj->ctx.cbCrlEncoded = static_cast<DWORD>(obj->der.size());
    obj->ctx.pCrlInfo = &obj->info;
    obj->ctx.hCertStore = nullptr;
    CrlObject* out = obj.release();
    RegisterObject(&out->ctx, Kind::Crl, out);
    SetError(error, 0);
    return out;
}

// The first extension with this OID, the subject key identifier, is used when its value is a
// non-empty OCTET STRING. Otherwise the break falls through to hashing. The hash covers the public
// key's BIT STRING data without its unused-bits octet.
Bytes KeyIdentifier(const CertObject& obj) {
    for (const CERT_EXTENSION& ext : obj.exts) {
        if (std::strcmp(ext.pszObjId, "2.5.29.14") != 0) continue;
        const BYTE* p = ext.Value.pbData;
        DerItem id;
        if (p != nullptr && der::Next(p, p + ext.Value.cbData, id) && id.identifier == 0x04 && id.length != 0)
            return Bytes(id.content, id.content + id.length);
        break;
    }
    // RFC 5280's first method, the same identifier the signing code computes for a signer.
    const CRYPT_BIT_BLOB& bits = obj.info.SubjectPublicKeyInfo.PublicKey;
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(bits.pbData, bits.cbData, out.data());
    return out;
}

}  // namespace certimpl

using namespace certimpl;

extern "C" {

// Requires the X509_ASN_ENCODING bit. The context returned holds one reference, released by
// CertFreeCertificateContext. On failure the last error is the code from ParseCertificate.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    DWORD err = 0;
    CertObject* obj = ParseCertificate(pbCertEncoded, cbCertEncoded, &err);
    if (obj == nullptr) {
        SetLastError(err);
        return nullptr;
    }
    return &obj->ctx;
}

// Returns the same pointer with one more reference. Null gives null without an error, and an
// unregistered context gives null with E_INVALIDARG.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == nullptr) return nullptr;
    CertObject* obj = CertOf(pCertContext);
    if (obj == nullptr) return nullptr;
    AddRef(obj);
    return pCertContext;
}

// Null counts as success. An unregistered context returns FALSE with E_INVALIDARG.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == nullptr) return TRUE;
    CertObject* obj = CertOf(pCertContext);
    if (obj == nullptr) return FALSE;
    Release(obj);
    return TRUE;
}

// Only Issuer and SerialNumber are compared, byte for byte, and the encoding type is ignored.
// Blobs of length zero are equal without reading their pointers.
BOOL CertCompareCertificate(DWORD, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
    if (pCertId1 == nullptr || pCertId2 == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    auto same = [](const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b) {
        return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
    };
    return same(pCertId1->Issuer, pCertId2->Issuer) && same(pCertId1->SerialNumber, pCertId2->SerialNumber);
}

DWORD CertOIDToAlgId(LPCSTR pszObjId) {
    if (pszObjId == nullptr) return 0;
    // The algorithm table of the OID information is the one source of ALG_IDs; a signature
    // algorithm's entry gives its hash, as CryptoAPI does.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, pszObjId, 0);
    // Only entries whose group id falls within the hash to signature range, inclusive, yield an
    // ALG_ID. Any other group, or an unknown OID, gives 0.
    if (info == nullptr || info->dwGroupId < CRYPT_HASH_ALG_OID_GROUP_ID || info->dwGroupId > CRYPT_SIGN_ALG_OID_GROUP_ID)
        return 0;
    return info->Algid;
}

// Requires the X509_ASN_ENCODING bit. The context returned holds one reference, released by
// CertFreeCRLContext.
PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded) {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    DWORD err = 0;
    CrlObject* obj = ParseCrl(pbCrlEncoded, cbCrlEncoded, &err);
    if (obj == nullptr) {
        SetLastError(err);
        return nullptr;
    }
    return &obj->ctx;
}

// Same pointer with one more reference. Null gives null, and an unregistered context gives null
// with E_INVALIDARG.
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext) {
    if (pCrlContext == nullptr) return nullptr;
    CrlObject* obj = CrlOf(pCrlContext);
    if (obj == nullptr) return nullptr;
    AddRef(obj);
    return pCrlContext;
}

// Null counts as success. An unregistered context returns FALSE with E_INVALIDARG.
BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext) {
    if (pCrlContext == nullptr) return TRUE;
    CrlObject* obj = CrlOf(pCrlContext);
    if (obj == nullptr) return FALSE;
    Release(obj);
    return TRUE;
}

}  // extern "C"
