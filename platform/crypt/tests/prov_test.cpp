// Providers (enumeration, acquisition, parameters) and key containers on disk with PINs.
#include "testkit.h"

#include <set>

using namespace testkit;

namespace {

std::string ProvName(HCRYPTPROV prov) {
    DWORD len = 0;
    EXPECT_TRUE(CryptGetProvParam(prov, PP_NAME, nullptr, &len, 0));
    std::string name(len, '\0');
    EXPECT_TRUE(CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(&name[0]), &len, 0));
    return name;
}

// Providers touch no container, but each test still has its own store root.
class Providers : public ::testing::Test {
protected:
    TempRoot root;
};

TEST_F(Providers, EnumerationListsEveryProviderThenEnds) {
    std::vector<std::pair<std::string, DWORD>> seen;
    for (DWORD i = 0;; ++i) {
        DWORD type = 0, len = 0;
        if (!CryptEnumProvidersA(i, nullptr, 0, &type, nullptr, &len)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        std::string name(len, '\0');
        ASSERT_TRUE(CryptEnumProvidersA(i, nullptr, 0, &type, &name[0], &len));
        seen.emplace_back(name.c_str(), type);
    }
    std::vector<std::pair<std::string, DWORD>> expected = {
        {"Orvix CSP", 75},
        {CRYPT_RSA_PROV_NAME_A, 1},
        {CRYPT_RSA_AES_PROV_NAME_A, 24},
        {"Microsoft Base DSS Cryptographic Provider", 3}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Providers, AcquisitionByTypeAndName) {
    struct Case {
        const char* name;
        DWORD type;
        DWORD error;  // 0: acquired
        const char* expectedName;
    } cases[] = {
        {nullptr, 75, 0, "Orvix CSP"},
        {nullptr, 1, 0, CRYPT_RSA_PROV_NAME_A},
        {nullptr, 24, 0, CRYPT_RSA_AES_PROV_NAME_A},
        {"Microsoft Base DSS Cryptographic Provider", 3, 0, "Microsoft Base DSS Cryptographic Provider"},
        {nullptr, 2, NTE_PROV_TYPE_NOT_DEF, nullptr},
        {"Orvix CSP", 1, NTE_PROV_TYPE_NO_MATCH, nullptr},
        {"No Such Provider", 75, NTE_KEYSET_NOT_DEF, nullptr},
    };
    for (const Case& c : cases) {
        HCRYPTPROV prov = 0;
        BOOL ok = CryptAcquireContextA(&prov, nullptr, c.name, c.type, CRYPT_VERIFYCONTEXT);
        if (c.error != 0) {
            EXPECT_FALSE(ok) << c.type;
            EXPECT_EQ(GetLastError(), c.error) << c.type;
            EXPECT_EQ(prov, 0u);
            continue;
        }
        ASSERT_TRUE(ok) << c.type;
        std::string name = ProvName(prov);
        EXPECT_EQ(name, std::string(c.expectedName) + '\0');  // the size counts the terminating zero
        DWORD type = 0, len = sizeof type;
        ASSERT_TRUE(CryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &len, 0));
        EXPECT_EQ(type, c.type);
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
        EXPECT_FALSE(CryptReleaseContext(prov, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    }
}

std::set<ALG_ID> EnumAlgs(HCRYPTPROV prov, DWORD param) {
    std::set<ALG_ID> algs;
    DWORD flags = CRYPT_FIRST;
    for (;;) {
        BYTE buf[sizeof(PROV_ENUMALGS_EX)];
        DWORD len = param == PP_ENUMALGS ? 32 : sizeof(PROV_ENUMALGS_EX);
        if (!CryptGetProvParam(prov, param, buf, &len, flags)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        ALG_ID alg;
        std::memcpy(&alg, buf, sizeof alg);
        EXPECT_TRUE(algs.insert(alg).second) << "listed twice: " << alg;
        flags = CRYPT_NEXT;
    }
    return algs;
}

TEST_F(Providers, AlgorithmEnumerationPerProvider) {
    struct Case {
        DWORD type;
        std::set<ALG_ID> algs;
    } cases[] = {
        {75, {CALG_GOST_R3411_94, CALG_GOST_R3410_2001, CALG_GOST_DH_2001, CALG_GOST_DH_2001_EPHEM, CALG_GOST28147}},
        {1, {CALG_SHA1, CALG_SHA_256, CALG_MD5, CALG_RSA_SIGN, CALG_RSA_KEYX, CALG_AES_128, CALG_AES_256, CALG_3DES}},
        {3, {CALG_SHA1}},
    };
    for (const Case& c : cases) {
        HCRYPTPROV prov = VerifyContext(c.type);
        EXPECT_EQ(EnumAlgs(prov, PP_ENUMALGS), c.algs) << c.type;
        EXPECT_EQ(EnumAlgs(prov, PP_ENUMALGS_EX), c.algs) << c.type;
        // CRYPT_FIRST starts over after the end was reached.
        EXPECT_EQ(EnumAlgs(prov, PP_ENUMALGS), c.algs) << c.type;
        CryptReleaseContext(prov, 0);
    }
}

TEST_F(Providers, EnumeratedEntryIsComplete) {
    HCRYPTPROV prov = VerifyContext(75);
    PROV_ENUMALGS item;
    DWORD len = sizeof item;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMALGS, reinterpret_cast<BYTE*>(&item), &len, CRYPT_FIRST));
    EXPECT_EQ(item.aiAlgid, CALG_GOST_R3411_94);
    EXPECT_EQ(item.dwBitLen, 256u);
    EXPECT_EQ(item.dwNameLen, std::strlen(item.szName) + 1);
    // A size query does not move the enumeration on.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMALGS, nullptr, &len, CRYPT_NEXT));
    EXPECT_EQ(len, 32u);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMALGS, reinterpret_cast<BYTE*>(&item), &len, CRYPT_NEXT));
    EXPECT_EQ(item.aiAlgid, CALG_GOST_R3410_2001);
    CryptReleaseContext(prov, 0);
}

TEST_F(Providers, RandomBytes) {
    HCRYPTPROV prov = VerifyContext(75);
    Bytes a(32), b(32);
    ASSERT_TRUE(CryptGenRandom(prov, 32, a.data()));
    ASSERT_TRUE(CryptGenRandom(prov, 32, b.data()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32));
    CryptReleaseContext(prov, 0);
    EXPECT_FALSE(CryptGenRandom(prov, 32, a.data()));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

class Containers : public ::testing::Test {
protected:
    TempRoot root;

    static BOOL SetPin(HCRYPTPROV prov, DWORD param, const char* pin) {
        return CryptSetProvParam(prov, param, reinterpret_cast<const BYTE*>(pin), 0);
    }
    std::string KeyFile(const std::string& name) { return root.Path() + "/keys/" + name + ".key"; }
};

TEST_F(Containers, UnprotectedContainerOpensWithItsKey) {
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("plain", 75, AT_KEYEXCHANGE, "", 0, ""), 0u);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "plain", "Orvix CSP", 75, CRYPT_SILENT));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    // Any PIN is accepted: there is nothing to unlock.
    EXPECT_TRUE(SetPin(prov, PP_SIGNATURE_PIN, "whatever"));
    DWORD len = 0;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, nullptr, &len, 0));
    EXPECT_EQ(len, 6u);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    // The file is a PKCS#8 key that openssl reads as it is.
    EXPECT_EQ(Shell(Openssl() + " pkey -engine gost -noout -in " + KeyFile("plain")), 0);
}

TEST_F(Containers, PinProtectedContainerUnlocksOnlyWithItsPin) {
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("locked", 75, AT_SIGNATURE, "A", 0, "12345678"), 0u);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "locked", nullptr, 75, 0));
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
    for (const char* wrong : {"", "1234567", "123456789", "87654321"}) {
        EXPECT_FALSE(SetPin(prov, PP_SIGNATURE_PIN, wrong)) << wrong;
        EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV) << wrong;
    }
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    ASSERT_TRUE(SetPin(prov, PP_SIGNATURE_PIN, "12345678"));
    ASSERT_TRUE(SetPin(prov, PP_KEYEXCHANGE_PIN, "12345678"));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));

    // The PIN unlocked this handle only.
    HCRYPTPROV other = 0;
    ASSERT_TRUE(CryptAcquireContextA(&other, "locked", nullptr, 75, 0));
    HCRYPTKEY otherKey = 0;
    EXPECT_FALSE(CryptGetUserKey(other, AT_SIGNATURE, &otherKey));
    EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);

    // On disk: encrypted, the PIN nowhere in clear, owner-only modes.
    Bytes file = ReadAll(KeyFile("locked"));
    std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(text.find("12345678"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(KeyFile("locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root.Path() + "/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Shell(Openssl() + " pkey -engine gost -noout -passin pass:12345678 -in " + KeyFile("locked")), 0);
    EXPECT_NE(Shell(Openssl() + " pkey -engine gost -noout -passin pass:0000 -in " + KeyFile("locked")), 0);

    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    CryptReleaseContext(other, 0);
}

TEST_F(Containers, LoadingForTheCertificateTool) {
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("rsa", PROV_RSA_FULL, AT_KEYEXCHANGE, "", 1024, "pin"), 0u);
    DWORD err = 0;
    EVP_PKEY* key = cryptimpl::LoadContainerKey("rsa", "pin", &err);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(cryptimpl::IsRsaKey(key));
    EVP_PKEY_free(key);
    EXPECT_EQ(cryptimpl::LoadContainerKey("rsa", "nip", &err), nullptr);
    EXPECT_EQ(err, SCARD_W_WRONG_CHV);
    EXPECT_EQ(cryptimpl::LoadContainerKey("none", "pin", &err), nullptr);
    EXPECT_EQ(err, NTE_BAD_KEYSET);
    EXPECT_EQ(cryptimpl::GenerateKeyContainer("rsa", PROV_RSA_FULL, AT_KEYEXCHANGE, "", 1024, ""), NTE_EXISTS);
    // An RSA container does not open in the GOST provider, and the other RSA type shares it.
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, "rsa", nullptr, 75, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CryptAcquireContextA(&prov, "rsa", nullptr, PROV_RSA_AES, 0));
    CryptReleaseContext(prov, 0);
}

// A PIN's key comes from PBKDF2-HMAC-SHA256 at 600,000 rounds unless a test asks for fewer;
// the count stands in the file, so a container opens whatever count it was written with.
TEST_F(Containers, PinKeyCostIsCurrentGuidanceAndStoredInTheFile) {
    const char* asked = getenv(cryptimpl::kPinIterationsVariable);
    const std::string saved = asked != nullptr ? asked : "";
    unsetenv(cryptimpl::kPinIterationsVariable);
    EXPECT_EQ(cryptimpl::PinKeyIterations(), 600000);
    setenv(cryptimpl::kPinIterationsVariable, "5000000", 1);
    EXPECT_EQ(cryptimpl::PinKeyIterations(), 600000);
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("strong", PROV_RSA_FULL, AT_KEYEXCHANGE, "", 1024, "pin"), 0u);
    setenv(cryptimpl::kPinIterationsVariable, "1000", 1);
    EXPECT_EQ(cryptimpl::PinKeyIterations(), 1000);
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("fast", PROV_RSA_FULL, AT_KEYEXCHANGE, "", 1024, "pin"), 0u);
    if (asked != nullptr)
        setenv(cryptimpl::kPinIterationsVariable, saved.c_str(), 1);
    else
        unsetenv(cryptimpl::kPinIterationsVariable);

    // The peer reads the count: INTEGER 0x0927C0 is 600000, 0x03E8 is 1000.
    const std::string dump = root.Path() + "/dump.txt";
    for (const auto& c : {std::make_pair("strong", ":0927C0"), std::make_pair("fast", ":03E8")}) {
        // The container's own header lines come before the PEM.
        ASSERT_EQ(Shell("sed -n '/-----BEGIN/,$p' " + KeyFile(c.first) + " | " + Openssl() + " asn1parse > " + dump), 0);
        Bytes text = ReadAll(dump);
        EXPECT_NE(std::string(text.begin(), text.end()).find(c.second), std::string::npos) << c.first;
        DWORD err = 0;
        EVP_PKEY* key = cryptimpl::LoadContainerKey(c.first, "pin", &err);
        EXPECT_NE(key, nullptr) << c.first;
        EVP_PKEY_free(key);
    }
}

TEST_F(Containers, NamesWithAnyCharactersStayInsideTheKeysFolder) {
    const char* names[] = {"../escape", "a/b", ".hidden", "имя контейнера", "100%"};
    for (const char* name : names) {
        ASSERT_EQ(cryptimpl::GenerateKeyContainer(name, 75, AT_KEYEXCHANGE, "", 0, ""), 0u) << name;
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextA(&prov, name, nullptr, 75, 0)) << name;
        CryptReleaseContext(prov, 0);
    }
    std::vector<std::string> listed = cryptimpl::ListContainers();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(std::begin(names), std::end(names)));
    EXPECT_NE(access((root.Path() + "/escape.key").c_str(), F_OK), 0);
}

TEST_F(Containers, WideNamesAreTheirUtf8Text) {
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("ключ", 75, AT_KEYEXCHANGE, "", 0, ""), 0u);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"ключ", L"Orvix CSP", 75, 0));
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"ключи", nullptr, 75, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(Containers, NewKeysetGeneratesAndDeleteKeysetRemoves) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "fresh", nullptr, 75, CRYPT_NEWKEYSET));
    HCRYPTPROV twice = 0;
    EXPECT_FALSE(CryptAcquireContextA(&twice, "fresh", nullptr, 75, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    ASSERT_TRUE(SetPin(prov, PP_KEYEXCHANGE_PIN, "0000"));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    EXPECT_FALSE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    ASSERT_TRUE(CryptAcquireContextA(&prov, "fresh", nullptr, 75, 0));
    EXPECT_FALSE(SetPin(prov, PP_KEYEXCHANGE_PIN, "1111"));
    ASSERT_TRUE(SetPin(prov, PP_KEYEXCHANGE_PIN, "0000"));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    HCRYPTPROV gone = 1;
    ASSERT_TRUE(CryptAcquireContextA(&gone, "fresh", nullptr, 75, CRYPT_DELETEKEYSET));
    EXPECT_FALSE(CryptAcquireContextA(&prov, "fresh", nullptr, 75, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(Containers, TheRootIsReadAtEveryOpen) {
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("here", 75, AT_KEYEXCHANGE, "", 0, ""), 0u);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "here", nullptr, 75, 0));
    CryptReleaseContext(prov, 0);
    {
        TempRoot elsewhere;
        EXPECT_FALSE(CryptAcquireContextA(&prov, "here", nullptr, 75, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    }
    setenv("OSTREL_CRYPT_ROOT", root.Path().c_str(), 1);
    ASSERT_TRUE(CryptAcquireContextA(&prov, "here", nullptr, 75, 0));
    CryptReleaseContext(prov, 0);
}

TEST_F(Containers, VerifyContextHasNoContainer) {
    HCRYPTPROV prov = VerifyContext(75);
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(SetPin(prov, PP_SIGNATURE_PIN, "1"));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    CryptReleaseContext(prov, 0);
    // Without a name there is no container to open.
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, 75, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
}

}  // namespace

// The provider's codes have texts of their own, as every code the layer sets does.
TEST(CryptMessages, FormatMessageKnowsTheProviderCodes) {
    for (DWORD code : {0x80090006u, 0x80092004u, 0x8010006Bu, 0x80093103u}) {
        char text[256] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 text, sizeof text, nullptr);
        EXPECT_GT(n, 0u) << std::hex << code;
    }
}
