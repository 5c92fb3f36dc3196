// Certificate stores: system stores that persist as folders and are read again on every open,
// memory and collection stores, finding, the add dispositions, context lifetimes and CRLs.
#include "certkit.h"

#include <sys/stat.h>

#include <cstring>

using namespace certkit;
using testkit::Bytes;

namespace {

// Three certificates from one issuer (two share the issuer, one is the issuer) and a CRL, made
// once by the openssl command.
struct Made {
    // Holds the key, the requests, the openssl ca database and every output file.
    TempDir dir;
    // Set only when every openssl step succeeded and every DER encoding read back is non-empty.
    bool ok = false;
    Bytes ca, alice, bob, crl;
    Made() {
        const std::string e = " -engine gost";
        // Maps a file name in dir to the path text used in each openssl command.
        auto f = [this](const char* n) { return Q(dir.File(n)); };
        // openssl ca needs an existing database file and a crlnumber file; the database starts
        // empty and the CRL number starts at 01.
        testkit::WriteAll(dir.File("index.txt"), Bytes{});
        testkit::WriteAll(dir.File("crlnumber"), Bytes{'0', '1', '\n'});
        // Minimal ca config; default_crl_days = 30 is what the CRL test checks as 30 * 86400
        // seconds.
        std::string cnf = "[ca]\ndefault_ca = d\n[d]\ndatabase = " + dir.File("index.txt") + "\ncrlnumber = " +
                          dir.File("crlnumber") + "\ndefault_md = md_gost94\ndefault_crl_days = 30\n";
        testkit::WriteAll(dir.File("ca.cnf"), Bytes(cnf.begin(), cnf.end()));
        // Every certificate is made with ca.key, so all three share one public key. Alice (serial
        // 0x0A) and Bob (0x0B) are issued by Store-CA, Alice is then revoked, and the CRL is
        // generated last so that it lists her. The && chain stops at the first failed command.
        ok = Openssl("genpkey" + e + " -algorithm gost2001 -pkeyopt paramset:A -out " + f("ca.key")) &&
             Openssl("req" + e + " -new -x509 -key " + f("ca.key") + " -md_gost94 -days 365 -subj /CN=Store-CA -out " +
                     f("ca.pem")) &&
             Openssl("req" + e + " -new -key " + f("ca.key") + " -md_gost94 -subj /CN=Alice -out " + f("a.csr")) &&
             Openssl("req" + e + " -new -key " + f("ca.key") + " -md_gost94 -subj /CN=Bob -out " + f("b.csr")) &&
             Openssl("x509" + e + " -req -in " + f("a.csr") + " -CA " + f("ca.pem") + " -CAkey " + f("ca.key") +
                     " -md_gost94 -set_serial 0x0A -days 30 -out " + f("alice.pem")) &&
             Openssl("x509" + e + " -req -in " + f("b.csr") + " -CA " + f("ca.pem") + " -CAkey " + f("ca.key") +
                     " -md_gost94 -set_serial 0x0B -days 30 -out " + f("bob.pem")) &&
             Openssl("ca" + e + " -config " + f("ca.cnf") + " -keyfile " + f("ca.key") + " -cert " + f("ca.pem") +
                     " -revoke " + f("alice.pem")) &&
             Openssl("ca" + e + " -config " + f("ca.cnf") + " -keyfile " + f("ca.key") + " -cert " + f("ca.pem") +
                     " -gencrl -out " + f("ca.crl"));
        // On failure the DER fields stay empty and ok stays false.
        if (!ok) return;
        ca = CertDer(dir.File("ca.pem"));
        alice = CertDer(dir.File("alice.pem"));
        bob = CertDer(dir.File("bob.pem"));
        crl = CrlDer(dir.File("ca.crl"));
        ok = !ca.empty() && !alice.empty() && !bob.empty() && !crl.empty();
    }
};

// A function-local static, so the openssl work runs once on first use and every test shares the
// result.
const Made& Certs() {
    static Made made;
    return made;
}

class Stores : public ::testing::Test {
protected:
    // Stops each test at once when the shared certificates could not be made.
    void SetUp() override { ASSERT_TRUE(Certs().ok) << "openssl could not make the test certificates"; }
    testkit::TempRoot root;

    // CERT_STORE_ADD_NEW makes a duplicate add fail the assertion; a context returned through out
    // must be freed by the caller.
    static void Add(HCERTSTORE store, const Bytes& der, PCCERT_CONTEXT* out = nullptr) {
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_NEW, out));
    }
    static void SetFriendlyName(PCCERT_CONTEXT ctx, const std::wstring& name, DWORD flags = 0) {
        // The size counts the terminating null, e.g. L"kept" takes 5 * sizeof(wchar_t) bytes.
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)),
                             reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name.c_str()))};
        ASSERT_TRUE(CertSetCertificateContextProperty(ctx, CERT_FRIENDLY_NAME_PROP_ID, flags, &blob));
    }
    static std::wstring FriendlyName(PCCERT_CONTEXT ctx) {
        DWORD size = 0;
        // The first call asks only for the size; a missing property gives "(none)".
        if (!CertGetCertificateContextProperty(ctx, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) return L"(none)";
        std::wstring name(size / sizeof(wchar_t), L'\0');
        CertGetCertificateContextProperty(ctx, CERT_FRIENDLY_NAME_PROP_ID, &name[0], &size);
        // Going through c_str() drops the stored terminating null, so the result compares equal to
        // literals such as L"kept".
        return name.c_str();
    }
    // Callers pass the lower-case folder name, e.g. "my" for the store opened as "My".
    std::string Folder(const char* name) const { return root.Path() + "/stores/" + name; }
};

TEST_F(Stores, SystemStoresPersistAndAreReadAgainOnEveryOpen) {
    {
        StoreH my = OpenSystem("My");
        ASSERT_TRUE(my);
        PCCERT_CONTEXT added = nullptr;
        Add(my.get(), Certs().alice, &added);
        std::wstring container = L"alice-key";
        // Container name, no provider name, GOST provider type and key spec AT_KEYEXCHANGE; the
        // later reopen reads this back as CERT_KEY_SPEC_PROP_ID.
        CRYPT_KEY_PROV_INFO info{&container[0], nullptr, PROV_GOST_2001, 0, 0, nullptr, AT_KEYEXCHANGE};
        ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(added);
        Add(my.get(), Certs().bob);
        // A store opened before the change keeps what it read; a new open reads the change.
        StoreH again = OpenSystem("My");
        EXPECT_EQ(Contents(again.get()).size(), 2u);
    }
    // Names are the same whatever their case, in both text forms.
    StoreH reopened(CertOpenSystemStoreW(0, L"MY"));
    ASSERT_TRUE(reopened);
    // The expected list is in the order the certificates were added.
    EXPECT_EQ(Contents(reopened.get()), (std::vector<Bytes>{Certs().alice, Certs().bob}));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(reopened.get(), nullptr);
    ASSERT_NE(first, nullptr);
    // A context handed out by enumeration points back to the store that enumerated it.
    EXPECT_EQ(first->hCertStore, reopened.get());
    DWORD spec = 0, size = sizeof spec;
    EXPECT_TRUE(CertGetCertificateContextProperty(first, CERT_KEY_SPEC_PROP_ID, &spec, &size));
    EXPECT_EQ(spec, AT_KEYEXCHANGE);
    CertFreeCertificateContext(first);

    struct stat st;
    ASSERT_EQ(stat(Folder("my").c_str(), &st), 0);
    // The store folder is private to the owner (0700); each file in it is owner read-write (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(reopened.get(), nullptr);
    // The file names come from the 20-byte SHA-1 thumbprint as 40 upper-case hex digits.
    BYTE hash[20];
    size = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, hash, &size));
    CertFreeCertificateContext(ctx);
    // 40 digits plus a null; each snprintf writes two digits and a null that the next step
    // overwrites, leaving the final null at hex[40].
    char hex[41];
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", hash[i]);
    for (const char* ext : {".cer", ".prop"}) {
        ASSERT_EQ(stat((Folder("my") + "/" + hex + ext).c_str(), &st), 0) << ext;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ext;
    }
    // The .cer file holds the certificate's DER bytes exactly.
    EXPECT_EQ(testkit::ReadAll(Folder("my") + "/" + hex + ".cer"), Certs().alice);
}

TEST_F(Stores, DeletionsAndPropertyChangesAreWrittenThrough) {
    {
        StoreH my = OpenSystem("My");
        Add(my.get(), Certs().alice);
        Add(my.get(), Certs().bob);
        PCCERT_CONTEXT ctx = nullptr;
        while ((ctx = CertEnumCertificatesInStore(my.get(), ctx)) != nullptr) {
            // Alice is recognised by comparing the encoded length and then the bytes.
            if (ctx->cbCertEncoded == Certs().alice.size() &&
                std::memcmp(ctx->pbCertEncoded, Certs().alice.data(), Certs().alice.size()) == 0) {
                // Enumeration goes on past a certificate deleted under it.
                ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(ctx)));
            } else {
                SetFriendlyName(ctx, L"kept");
                // The second name is set without being written to disk, so a fresh open must still
                // show "kept".
                SetFriendlyName(ctx, L"not kept", CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG);
            }
        }
    }
    StoreH my = OpenSystem("My");
    EXPECT_EQ(Contents(my.get()), std::vector<Bytes>{Certs().bob});
    PCCERT_CONTEXT bob = CertEnumCertificatesInStore(my.get(), nullptr);
    EXPECT_EQ(FriendlyName(bob), L"kept");
    CertFreeCertificateContext(bob);
}

TEST_F(Stores, OpeningRules) {
    // Each row is one CertOpenStore call that must return null and leave the given error.
    struct Case {
        const char* label;
        LPCSTR provider;
        DWORD flags;
        const void* name;
        DWORD error;
    } cases[] = {
        {"existing only, never made", CERT_STORE_PROV_SYSTEM_A, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
         "AddressBook", ERROR_FILE_NOT_FOUND},
        {"machine stores", CERT_STORE_PROV_SYSTEM_A, CERT_SYSTEM_STORE_LOCAL_MACHINE, "My", static_cast<DWORD>(E_INVALIDARG)},
        {"no location", CERT_STORE_PROV_SYSTEM_A, 0, "My", static_cast<DWORD>(E_INVALIDARG)},
        {"no name", CERT_STORE_PROV_SYSTEM_A, CERT_SYSTEM_STORE_CURRENT_USER, nullptr, static_cast<DWORD>(E_INVALIDARG)},
        {"empty name", CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, L"", static_cast<DWORD>(E_INVALIDARG)},
        {"unknown provider", reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(99)), 0, nullptr, static_cast<DWORD>(E_INVALIDARG)},
    };
    for (const Case& c : cases) {
        HCERTSTORE s = CertOpenStore(c.provider, X509_ASN_ENCODING, 0, c.flags, c.name);
        EXPECT_EQ(s, nullptr) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        CertCloseStore(s, 0);
    }
    // Opening a store that does not exist makes nothing on disk until something is added.
    StoreH ab = OpenSystem("AddressBook");
    ASSERT_TRUE(ab);
    struct stat st;
    EXPECT_NE(stat(Folder("addressbook").c_str(), &st), 0);
    // A read-only open of the same store refuses adds with E_ACCESSDENIED.
    StoreH readOnly = OpenSystem("AddressBook", CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(readOnly.get(), X509_ASN_ENCODING, Certs().bob.data(),
                                                  static_cast<DWORD>(Certs().bob.size()), CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
}

TEST_F(Stores, UnreadableFilesAreLeftOutOfTheStore) {
    {
        StoreH ca = OpenSystem("CA");
        Add(ca.get(), Certs().ca);
    }
    // broken.cer and a symlink to it must both be skipped, leaving only the certificate added
    // through the API.
    testkit::WriteAll(Folder("ca") + "/broken.cer", Bytes{0x30, 0x03, 0x01});
    ASSERT_EQ(symlink((Folder("ca") + "/broken.cer").c_str(), (Folder("ca") + "/link.cer").c_str()), 0);
    StoreH ca = OpenSystem("CA");
    ASSERT_TRUE(ca);
    EXPECT_EQ(Contents(ca.get()), std::vector<Bytes>{Certs().ca});
}

struct FindCase {
    const char* label;
    DWORD type;
    // An index into the paras array built in the test.
    int para;       // what pvFindPara points at (below)
    int expected;   // certificates found, one after another
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class Find : public Stores, public ::testing::WithParamInterface<FindCase> {};

// Each call passes the previous result back as the starting point, which
// CertFindCertificateInStore frees, so the loop frees nothing itself and ends on
// CRYPT_E_NOT_FOUND.
TEST_P(Find, FindsEveryMatchInOrderThenNotFound) {
    StoreH store = OpenMemory();
    for (const Bytes* der : {&Certs().ca, &Certs().alice, &Certs().bob}) Add(store.get(), *der);
    // Parameters are taken from contexts of no store, so that nothing is found by identity.
    Ctx alice = Create(Certs().alice);
    Ctx ca = Create(Certs().ca);
    BYTE hash[20];
    DWORD size = sizeof hash;
    ASSERT_TRUE(CertGetCertificateContextProperty(alice.get(), CERT_SHA1_HASH_PROP_ID, hash, &size));
    BYTE keyId[20];
    DWORD keyIdSize = sizeof keyId;
    ASSERT_TRUE(CertGetCertificateContextProperty(ca.get(), CERT_KEY_IDENTIFIER_PROP_ID, keyId, &keyIdSize));
    CRYPT_HASH_BLOB hashBlob{size, hash}, keyIdBlob{keyIdSize, keyId};
    // By index: 0 nothing for CERT_FIND_ANY; 1 Alice's CERT_INFO (issuer and serial); 2 Alice's
    // issuer name, shared by all three, hence 3 matches; 3 the CA's subject, matching only the CA;
    // 4 Alice's thumbprint; 5 Alice's context; 6 the CA's key identifier.
    const void* paras[] = {nullptr, alice->pCertInfo, &alice->pCertInfo->Issuer, &ca->pCertInfo->Subject,
                           &hashBlob, alice.get(), &keyIdBlob};
    const FindCase& c = GetParam();
    int found = 0;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, c.type, paras[c.para], ctx)) != nullptr) {
        ++found;
        EXPECT_EQ(ctx->hCertStore, store.get());
    }
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(found, c.expected);
}

// The three certificates share one key, so the key identifier finds them all.
INSTANTIATE_TEST_SUITE_P(StoreFind, Find,
                         ::testing::Values(FindCase{"any", CERT_FIND_ANY, 0, 3},
                                           FindCase{"issuer and serial", CERT_FIND_SUBJECT_CERT, 1, 1},
                                           FindCase{"issuer name", CERT_FIND_ISSUER_NAME, 2, 3},
                                           FindCase{"subject name", CERT_FIND_SUBJECT_NAME, 3, 1},
                                           FindCase{"thumbprint", CERT_FIND_SHA1_HASH, 4, 1},
                                           FindCase{"existing", CERT_FIND_EXISTING, 5, 1},
                                           FindCase{"key identifier", CERT_FIND_KEY_IDENTIFIER, 6, 3}));

TEST_F(Stores, FindRefusesUnknownTypesAndMissingParameters) {
    StoreH store = OpenMemory();
    Add(store.get(), Certs().ca);
    // An unaccepted find type is refused with E_INVALIDARG.
    EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, 0x70007, "x", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // CERT_FIND_SUBJECT_CERT needs a CERT_INFO to compare against, so null is refused.
    EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

struct DispositionCase {
    DWORD disposition;
    bool ok;
    DWORD error;
    size_t count;           // certificates in the store afterwards
    const wchar_t* first;   // friendly name of the first one afterwards
    const wchar_t* second;  // and of the second, if any
};

void PrintTo(const DispositionCase& c, std::ostream* os) { *os << "disposition " << c.disposition; }

class Dispositions : public Stores, public ::testing::WithParamInterface<DispositionCase> {};

// The store holds the certificate named "old"; the same certificate comes again named "new".
TEST_P(Dispositions, TheSameCertificateAddedAgain) {
    // The same case runs on a memory store, then on the system store named "system", which is
    // reopened to check what reached disk.
    for (const char* kind : {"memory", "system"}) {
        StoreH store = std::string(kind) == "memory" ? OpenMemory() : OpenSystem(kind);
        PCCERT_CONTEXT held = nullptr;
        Add(store.get(), Certs().alice, &held);
        SetFriendlyName(held, L"old");
        CertFreeCertificateContext(held);
        // A context outside any store with the same encoding, so the store sees the same
        // certificate arriving again.
        Ctx again = Create(Certs().alice);
        SetFriendlyName(again.get(), L"new");
        const DispositionCase& c = GetParam();
        PCCERT_CONTEXT out = nullptr;
        EXPECT_EQ(CertAddCertificateContextToStore(store.get(), again.get(), c.disposition, &out) != FALSE, c.ok) << kind;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << kind;
        }
        // A certificate is handed back exactly when the add succeeds.
        EXPECT_EQ(out != nullptr, c.ok) << kind;
        CertFreeCertificateContext(out);
        if (std::string(kind) == "system") store = OpenSystem(kind);  // what was written
        std::vector<std::wstring> names;
        PCCERT_CONTEXT ctx = nullptr;
        while ((ctx = CertEnumCertificatesInStore(store.get(), ctx)) != nullptr) names.push_back(FriendlyName(ctx));
        // A system store keeps one file per certificate, so "always" replaces there.
        size_t count = std::string(kind) == "system" ? 1 : c.count;
        ASSERT_EQ(names.size(), count) << kind;
        // When the disposition would keep two copies but the system store holds one, the single
        // file holds the newer copy: for CERT_STORE_ADD_ALWAYS, memory shows "old", "new" and
        // system shows "new".
        EXPECT_EQ(names[0], c.count == 2 && count == 1 ? c.second : c.first) << kind;
        if (count == 2) {
            EXPECT_EQ(names[1], c.second) << kind;
        }
        CertDeleteCertificateFromStore(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(
    StoreAdd, Dispositions,
    ::testing::Values(DispositionCase{CERT_STORE_ADD_NEW, false, CRYPT_E_EXISTS, 1, L"old", nullptr},
                      DispositionCase{CERT_STORE_ADD_USE_EXISTING, true, 0, 1, L"old", nullptr},
                      DispositionCase{CERT_STORE_ADD_REPLACE_EXISTING, true, 0, 1, L"new", nullptr},
                      DispositionCase{CERT_STORE_ADD_ALWAYS, true, 0, 2, L"old", L"new"},
                      DispositionCase{CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, true, 0, 1, L"new", nullptr},
                      DispositionCase{CERT_STORE_ADD_NEWER, false, CRYPT_E_EXISTS, 1, L"old", nullptr}));

// Replacing with inheritance copies "old" onto a copy that has no friendly name; a plain
// replacement by the same bare copy leaves no friendly name at all.
TEST_F(Stores, InheritingReplacementKeepsThePropertiesTheNewCopyLacks) {
    StoreH store = OpenMemory();
    PCCERT_CONTEXT held = nullptr;
    Add(store.get(), Certs().alice, &held);
    SetFriendlyName(held, L"old");
    CertFreeCertificateContext(held);
    Ctx bare = Create(Certs().alice);
    ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), bare.get(), CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, &held));
    EXPECT_EQ(FriendlyName(held), L"old");
    CertFreeCertificateContext(held);
    ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), bare.get(), CERT_STORE_ADD_REPLACE_EXISTING, &held));
    EXPECT_EQ(FriendlyName(held), L"(none)");
    CertFreeCertificateContext(held);
}

TEST_F(Stores, CollectionsWalkTheirMembersInPriorityOrder) {
    StoreH low = OpenMemory(), high = OpenMemory();
    Add(low.get(), Certs().alice);
    Add(low.get(), Certs().bob);
    Add(high.get(), Certs().ca);
    // A collection store with no members yet.
    StoreH all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    // Priorities: high (2) is walked before low (1), which gives the CA first and then Alice and
    // Bob.
    ASSERT_TRUE(CertAddStoreToCollection(all.get(), low.get(), 0, 1));
    ASSERT_TRUE(CertAddStoreToCollection(all.get(), high.get(), 0, 2));
    // A collection cannot be added to itself.
    EXPECT_FALSE(CertAddStoreToCollection(all.get(), all.get(), 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // The collection keeps its members open after their own handles close.
    low.reset();
    high.reset();
    EXPECT_EQ(Contents(all.get()), (std::vector<Bytes>{Certs().ca, Certs().alice, Certs().bob}));
    Ctx bob = Create(Certs().bob);
    // Bob is found through the collection by the issuer and serial of a context outside any store.
    PCCERT_CONTEXT found = CertFindCertificateInStore(all.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, bob->pCertInfo, nullptr);
    ASSERT_NE(found, nullptr);
    CertFreeCertificateContext(found);
    // Both members were added with update flags 0, so the collection refuses adds with
    // E_ACCESSDENIED.
    EXPECT_FALSE(CertAddEncodedCertificateToStore(all.get(), X509_ASN_ENCODING, Certs().bob.data(),
                                                  static_cast<DWORD>(Certs().bob.size()), CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
}

TEST_F(Stores, ContextsOutliveTheirClosedStore) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT kept = nullptr;
    Add(store, Certs().alice, &kept);
    // Duplicating returns the same handle and adds one more open.
    EXPECT_EQ(CertDuplicateStore(store), store);
    EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));  // one open is left
    // The last open is closed while Alice's context is still held, so the check flag reports
    // CRYPT_E_PENDING_CLOSE.
    EXPECT_FALSE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), CRYPT_E_PENDING_CLOSE);
    // The handle is gone, the context and its store pointer are not.
    EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
    // The closed handle is refused with E_INVALIDARG.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(kept->hCertStore, store);
    EXPECT_EQ(Bytes(kept->pbCertEncoded, kept->pbCertEncoded + kept->cbCertEncoded), Certs().alice);
    // Freeing the last context succeeds.
    EXPECT_TRUE(CertFreeCertificateContext(kept));
}

TEST_F(Stores, CrlsAreStoredListedAndDeleted) {
    {
        StoreH ca = OpenSystem("CA");
        PCCRL_CONTEXT added = nullptr;
        ASSERT_TRUE(CertAddEncodedCRLToStore(ca.get(), X509_ASN_ENCODING, Certs().crl.data(),
                                             static_cast<DWORD>(Certs().crl.size()), CERT_STORE_ADD_NEW, &added));
        EXPECT_EQ(added->hCertStore, ca.get());
        CertFreeCRLContext(added);
        // Adding the same CRL again with CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS.
        EXPECT_FALSE(CertAddEncodedCRLToStore(ca.get(), X509_ASN_ENCODING, Certs().crl.data(),
                                              static_cast<DWORD>(Certs().crl.size()), CERT_STORE_ADD_NEW, nullptr));
        EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    }
    // A fresh open reads the CRL back from disk.
    StoreH ca = OpenSystem("CA");
    PCCRL_CONTEXT crl = CertEnumCRLsInStore(ca.get(), nullptr);
    ASSERT_NE(crl, nullptr);
    EXPECT_EQ(Bytes(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded), Certs().crl);
    const CRL_INFO& info = *crl->pCrlInfo;
    Ctx caCert = Create(Certs().ca);
    Ctx alice = Create(Certs().alice);
    EXPECT_EQ(BlobBytes(info.Issuer), BlobBytes(caCert->pCertInfo->Subject));
    // dwVersion 1 is a version 2 CRL.
    EXPECT_EQ(info.dwVersion, 1u);
    // default_crl_days = 30 gives 30 * 86400 = 2592000 seconds between this and next update.
    EXPECT_EQ(UnixOf(info.NextUpdate) - UnixOf(info.ThisUpdate), 30 * 86400);
    ASSERT_EQ(info.cCRLEntry, 1u);
    // The single entry is Alice's serial, 0x0A, revoked before the CRL was made.
    EXPECT_EQ(BlobBytes(info.rgCRLEntry[0].SerialNumber), BlobBytes(alice->pCertInfo->SerialNumber));
    // The revocation date is at most one second after the CRL's this-update time.
    EXPECT_LE(UnixOf(info.rgCRLEntry[0].RevocationDate) - UnixOf(info.ThisUpdate), 1);
    // Passing crl as the previous context frees it, and enumeration then ends with
    // CRYPT_E_NOT_FOUND.
    EXPECT_EQ(CertEnumCRLsInStore(ca.get(), crl), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    crl = CertEnumCRLsInStore(ca.get(), nullptr);
    // Deleting frees the context; the deletion is written to disk, so a new open finds no CRL.
    ASSERT_TRUE(CertDeleteCRLFromStore(crl));
    StoreH after = OpenSystem("CA");
    EXPECT_EQ(CertEnumCRLsInStore(after.get(), nullptr), nullptr);
}

}  // namespace
