// Inside of the certificate half of the CryptoAPI stand-in: the objects behind certificate and
// CRL contexts, stores, and the time helpers they share (contexts and times: certcontext.cpp;
// stores: store.cpp; properties: certprops.cpp; CRL scope: crlscope.cpp). Private to cert*.cpp,
// store*.cpp and chain*.cpp (and the tests).
#pragma once

#include "der.h"
#include "internal.h"

#include <win32/certstore.h>
#include <win32/codepage.h>

#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace certimpl {

typedef std::vector<BYTE> Bytes;
using platform_win32::Fail;

// ---- DER ----

// One element of an encoding, read with der::Read or der::Next (der.h).
typedef der::Element DerItem;

// ---- Times ----

// FILETIME of a UTCTime or GeneralizedTime element; false when it is neither.
bool DerTimeToFileTime(const DerItem& item, FILETIME& out);
FILETIME FileTimeFromUnix(int64_t seconds);
int64_t UnixFromFileTime(const FILETIME& ft);
FILETIME Now();

// ---- Properties ----

struct ProvParam {
    DWORD param = 0;
    DWORD flags = 0;
    Bytes data;
};

struct KeyProvInfo {
    std::wstring container;
    std::wstring provName;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
    std::vector<ProvParam> params;
};

struct Properties {
    bool hasKeyProv = false;
    KeyProvInfo keyProv;
    bool hasFriendlyName = false;
    Bytes friendlyName;
};

// The property file's text, and back (false when it is no property file).
std::string SerializeProperties(const Properties& props);
bool ParseProperties(const std::string& text, Properties& out);

// ---- Contexts ----

struct Store;

// A certificate context and everything it points to.
struct CertObject {
    CERT_CONTEXT ctx{};
    std::atomic<long> refs{1};
    Store* store = nullptr;  // holds a reference on it; null for a context of no store
    bool inStore = false;    // still a member of that store (guarded by the store's lock)
    uint64_t seq = 0;        // position in the store's order

    Bytes der;
    CERT_INFO info{};
    BYTE sha1[20] = {};
    X509* x509 = nullptr;

    std::mutex propLock;
    Properties props;

    // Storage of the CERT_INFO fields.
    Bytes serial;
    std::string sigAlgOid, keyAlgOid;
    std::vector<std::string> extOids;
    std::vector<CERT_EXTENSION> exts;

    ~CertObject();
};

struct CrlObject {
    CRL_CONTEXT ctx{};
    std::atomic<long> refs{1};
    Store* store = nullptr;
    bool inStore = false;
    uint64_t seq = 0;

    Bytes der;
    CRL_INFO info{};
    BYTE sha1[20] = {};
    X509_CRL* crl = nullptr;

    std::string sigAlgOid;
    std::vector<std::string> extOids;
    std::vector<CERT_EXTENSION> exts;
    std::vector<CRL_ENTRY> entries;
    std::vector<Bytes> entrySerials;
    std::vector<std::vector<CERT_EXTENSION>> entryExts;

    ~CrlObject();
};

// A new context of no store (one reference), or null with *error set.
CertObject* ParseCertificate(const BYTE* der, size_t len, DWORD* error);
CrlObject* ParseCrl(const BYTE* der, size_t len, DWORD* error);

// The object of a live context; null (with E_INVALIDARG set) for anything else.
CertObject* CertOf(PCCERT_CONTEXT ctx);
CrlObject* CrlOf(PCCRL_CONTEXT ctx);
void AddRef(CertObject* obj);
void Release(CertObject* obj);
void AddRef(CrlObject* obj);
void Release(CrlObject* obj);
// Validity of handles and contexts: every live one is registered with its kind and the object
// behind it, so that a stale or foreign pointer is refused instead of followed.
enum class Kind { Cert, Crl, Chain, Store };
void RegisterObject(const void* handle, Kind kind, void* obj);
void UnregisterObject(const void* handle);
void* ObjectOf(const void* handle, Kind kind);

// CERT_KEY_IDENTIFIER_PROP_ID of a certificate.
Bytes KeyIdentifier(const CertObject& obj);

// ---- Stores ----

enum class StoreKind { Memory, System, Collection };

struct Store {
    StoreKind kind = StoreKind::Memory;
    std::atomic<long> refs{1};   // the open state holds one; every member object one more
    std::atomic<long> opens{1};  // CertOpenStore / CertDuplicateStore minus CertCloseStore
    std::string folder;          // system stores: where they live
    bool readOnly = false;

    std::mutex lock;
    uint64_t nextSeq = 1;
    std::vector<CertObject*> certs;  // each holds a reference of the object
    std::vector<CrlObject*> crls;
    std::vector<Store*> siblings;  // collections: each holds an open of the sibling
    std::vector<DWORD> priorities;  // of the siblings; higher first
};

// Opens the current user's system store of that name (0 flags, CERT_STORE_READONLY_FLAG,
// CERT_STORE_OPEN_EXISTING_FLAG); null with *error set.
Store* OpenSystemStore(const std::string& name, DWORD flags, DWORD* error);
Store* NewMemoryStore();
// One CertCloseStore.
void CloseStore(Store* store);
// Drops one reference of the store's memory (a member object going away).
void StoreUnref(Store* store);
// Writes the object's properties beside its certificate when it belongs to a system store;
// 0 or an error code.
DWORD PersistProperties(CertObject* obj);
// The store of a live handle; null with E_INVALIDARG set otherwise.
Store* StoreOf(HCERTSTORE h);
// Every certificate and CRL reachable from the store (collections flattened), each with a new
// reference that the caller releases.
void Snapshot(Store* store, std::vector<CertObject*>& certs, std::vector<CrlObject*>& crls);

// The folder of the system stores, and of one store.
std::string StoresFolder();
std::string StoreFolder(const std::string& name);

// Hex of bytes, upper case.
std::string HexUpper(const BYTE* data, size_t len);

// ---- CRL scope ----

// What a CRL may say about a certificate of its issuer. A CRL limited by its
// issuingDistributionPoint (user or CA certificates only, attribute certificates, a distribution
// point) says nothing about the certificates outside that scope; one limited to some reasons can
// prove a revocation but not its absence; an indirect CRL or one with a critical extension this
// layer does not know (a delta CRL among them) is not used at all.
enum class CrlCoverage { None, ReasonsOnly, Complete };
CrlCoverage CrlCoverageOf(X509_CRL* crl, X509* cert);
// One line per limit of the CRL, in English: what the certificate tool shows when it imports one.
std::vector<std::string> CrlScopeText(X509_CRL* crl);

}  // namespace certimpl
