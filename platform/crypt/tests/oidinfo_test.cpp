// CryptFindOIDInfo: look-ups by identifier, name, ALG_ID and signature pair, groups, misses.
#include <win32/cryptname.h>

#include "testkit.h"

#include <openssl/objects.h>

#include <cstring>

using namespace testkit;

namespace {

struct LookupCase {
    const char* name;
    DWORD keyType;
    const void* key;
    DWORD group;
    const char* oid;       // expected entry, or null for none
    const wchar_t* text;
    ALG_ID algid;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

const ALG_ID kGostHash = CALG_GOST_R3411_94;
const ALG_ID kSha1 = CALG_SHA1;
const ALG_ID kSha256 = CALG_SHA_256;
const ALG_ID kGostCipher = CALG_GOST28147;
const ALG_ID kUnknownAlg = 0x1234;
const ALG_ID kGostSign[2] = {CALG_GOST_R3411_94, CALG_GOST_R3410_2001};
const ALG_ID kRsaSha256Sign[2] = {CALG_SHA_256, CALG_RSA_SIGN};

class FindOidInfoTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindOidInfoTest, FindsTheEntry) {
    const LookupCase& c = GetParam();
    SetLastError(0);
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(c.keyType, c.key, c.group);
    if (c.oid == nullptr) {
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
        return;
    }
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(sizeof(CRYPT_OID_INFO), info->cbSize);
    EXPECT_STREQ(c.oid, info->pszOID);
    EXPECT_STREQ(c.text, info->pwszName);
    EXPECT_EQ(c.algid, info->Algid);
    if (c.group != 0) {
        EXPECT_EQ(c.group, info->dwGroupId);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindOidInfoTest,
    ::testing::Values(
        LookupCase{"GostHashByOid", CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.9", CRYPT_HASH_ALG_OID_GROUP_ID,
                   "1.2.643.2.2.9", L"GOST R 34.11-94", CALG_GOST_R3411_94},
        LookupCase{"GostHashByAlgId", CRYPT_OID_INFO_ALGID_KEY, &kGostHash, CRYPT_HASH_ALG_OID_GROUP_ID,
                   "1.2.643.2.2.9", L"GOST R 34.11-94", CALG_GOST_R3411_94},
        LookupCase{"Sha1ByAlgId", CRYPT_OID_INFO_ALGID_KEY, &kSha1, CRYPT_HASH_ALG_OID_GROUP_ID, "1.3.14.3.2.26",
                   L"sha1", CALG_SHA1},
        LookupCase{"Sha256ByAlgId", CRYPT_OID_INFO_ALGID_KEY, &kSha256, CRYPT_HASH_ALG_OID_GROUP_ID,
                   "2.16.840.1.101.3.4.2.1", L"sha256", CALG_SHA_256},
        LookupCase{"CipherAnyGroup", CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.21", 0, "1.2.643.2.2.21",
                   L"GOST 28147-89", CALG_GOST28147},
        LookupCase{"CipherByAlgIdAnyGroup", CRYPT_OID_INFO_ALGID_KEY, &kGostCipher, 0, "1.2.643.2.2.21",
                   L"GOST 28147-89", CALG_GOST28147},
        LookupCase{"Aes256", CRYPT_OID_INFO_OID_KEY, "2.16.840.1.101.3.4.1.42", CRYPT_ENCRYPT_ALG_OID_GROUP_ID,
                   "2.16.840.1.101.3.4.1.42", L"aes256", CALG_AES_256},
        LookupCase{"GostPublicKey", CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.19", 0, "1.2.643.2.2.19",
                   L"GOST R 34.10-2001", CALG_GOST_R3410_2001},
        LookupCase{"RsaPublicKey", CRYPT_OID_INFO_OID_KEY, "1.2.840.113549.1.1.1", CRYPT_PUBKEY_ALG_OID_GROUP_ID,
                   "1.2.840.113549.1.1.1", L"RSA", CALG_RSA_KEYX},
        LookupCase{"GostSignatureGivesHash", CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.3", 0, "1.2.643.2.2.3",
                   L"GOST R 34.11-94/34.10-2001", CALG_GOST_R3411_94},
        LookupCase{"GostSignaturePair", CRYPT_OID_INFO_SIGN_KEY, kGostSign, CRYPT_SIGN_ALG_OID_GROUP_ID,
                   "1.2.643.2.2.3", L"GOST R 34.11-94/34.10-2001", CALG_GOST_R3411_94},
        LookupCase{"RsaSignaturePair", CRYPT_OID_INFO_SIGN_KEY, kRsaSha256Sign, 0, "1.2.840.113549.1.1.11",
                   L"sha256RSA", CALG_SHA_256},
        LookupCase{"CommonName", CRYPT_OID_INFO_OID_KEY, "2.5.4.3", CRYPT_RDN_ATTR_OID_GROUP_ID, "2.5.4.3", L"CN", 0},
        LookupCase{"NameIgnoresCase", CRYPT_OID_INFO_NAME_KEY, L"cn", CRYPT_RDN_ATTR_OID_GROUP_ID, "2.5.4.3", L"CN", 0},
        LookupCase{"Surname", CRYPT_OID_INFO_NAME_KEY, L"SN", CRYPT_RDN_ATTR_OID_GROUP_ID, "2.5.4.4", L"SN", 0},
        LookupCase{"Email", CRYPT_OID_INFO_NAME_KEY, L"E", CRYPT_RDN_ATTR_OID_GROUP_ID, "1.2.840.113549.1.9.1", L"E", 0},
        LookupCase{"State", CRYPT_OID_INFO_OID_KEY, "2.5.4.8", CRYPT_RDN_ATTR_OID_GROUP_ID, "2.5.4.8", L"S", 0},
        LookupCase{"DomainComponent", CRYPT_OID_INFO_NAME_KEY, L"dc", CRYPT_RDN_ATTR_OID_GROUP_ID,
                   "0.9.2342.19200300.100.1.25", L"DC", 0},
        LookupCase{"Inn", CRYPT_OID_INFO_NAME_KEY, L"INN", CRYPT_RDN_ATTR_OID_GROUP_ID, "1.2.643.3.131.1.1", L"INN", 0},
        LookupCase{"Ogrn", CRYPT_OID_INFO_OID_KEY, "1.2.643.100.1", CRYPT_RDN_ATTR_OID_GROUP_ID, "1.2.643.100.1", L"OGRN", 0},
        LookupCase{"Snils", CRYPT_OID_INFO_OID_KEY, "1.2.643.100.3", 0, "1.2.643.100.3", L"SNILS", 0},
        LookupCase{"TimeStamping", CRYPT_OID_INFO_OID_KEY, "1.3.6.1.5.5.7.3.8", CRYPT_ENHKEY_USAGE_OID_GROUP_ID,
                   "1.3.6.1.5.5.7.3.8", L"Time Stamping", 0},
        LookupCase{"KeyUsageExtension", CRYPT_OID_INFO_OID_KEY, "2.5.29.15", CRYPT_EXT_OR_ATTR_OID_GROUP_ID,
                   "2.5.29.15", L"Key Usage", 0},
        LookupCase{"UnknownOid", CRYPT_OID_INFO_OID_KEY, "1.2.3.4", 0, nullptr, nullptr, 0},
        LookupCase{"OidInOtherGroup", CRYPT_OID_INFO_OID_KEY, "2.5.4.3", CRYPT_HASH_ALG_OID_GROUP_ID, nullptr, nullptr, 0},
        LookupCase{"NameInOtherGroup", CRYPT_OID_INFO_NAME_KEY, L"sha1", CRYPT_RDN_ATTR_OID_GROUP_ID, nullptr, nullptr, 0},
        LookupCase{"UnknownAlgId", CRYPT_OID_INFO_ALGID_KEY, &kUnknownAlg, 0, nullptr, nullptr, 0},
        LookupCase{"NoKey", CRYPT_OID_INFO_OID_KEY, nullptr, 0, nullptr, nullptr, 0},
        LookupCase{"UnknownKeyType", 99, "2.5.4.3", 0, nullptr, nullptr, 0}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(FindOidInfo, SignatureEntriesCarryThePublicKeyAlgorithm) {
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.3", CRYPT_SIGN_ALG_OID_GROUP_ID);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(sizeof(DWORD), info->ExtraInfo.cbData);
    DWORD pub = 0;
    std::memcpy(&pub, info->ExtraInfo.pbData, sizeof pub);
    EXPECT_EQ(static_cast<DWORD>(CALG_GOST_R3410_2001), pub);
}

// Every look-up by an entry's own identifier and group finds that entry, and the ALG_ID of an
// algorithm leads back to the identifier.
TEST(FindOidInfo, TableIsConsistent) {
    const char* oids[] = {"1.2.643.2.2.9", "1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.2.5",
                          "1.2.643.2.2.21", "2.16.840.1.101.3.4.1.2", "1.2.840.113549.3.7",
                          "1.2.643.2.2.98", "2.5.4.5", "2.5.4.42", "2.5.4.43", "2.5.4.9", "2.5.4.12"};
    for (const char* oid : oids) {
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, 0);
        ASSERT_NE(nullptr, info) << oid;
        EXPECT_EQ(info, CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, info->pwszName, info->dwGroupId)) << oid;
        if (info->Algid != 0) {
            EXPECT_STREQ(oid, CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &info->Algid, info->dwGroupId)->pszOID);
        }
    }
}

// The GOST algorithm names are the ones openssl gives the same identifiers.
TEST(FindOidInfo, GostNamesMatchOpenssl) {
    for (const char* oid : {"1.2.643.2.2.9", "1.2.643.2.2.21", "1.2.643.2.2.19"}) {
        ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
        ASSERT_NE(nullptr, obj);
        const char* longName = OBJ_nid2ln(OBJ_obj2nid(obj));
        ASN1_OBJECT_free(obj);
        ASSERT_NE(nullptr, longName) << oid;
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, 0);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(std::wstring(longName, longName + std::strlen(longName)), info->pwszName) << oid;
    }
}

}  // namespace
