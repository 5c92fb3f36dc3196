// CryptFindOIDInfo: a fixed table of the identifiers the system meets.
#include <win32/cryptname.h>

#include <cstring>
#include <cwctype>

namespace {

// The public-key ALG_IDs that signature entries carry in ExtraInfo.
const DWORD kGostSignPubKey = CALG_GOST_R3410_2001;
// Both values need static storage, because the EXTRA entries in the table keep their addresses.
const DWORD kRsaSignPubKey = CALG_RSA_SIGN;

// Builds ExtraInfo as a 4-byte blob pointing at the named DWORD. The const_cast only fits the
// blob's non-const pointer; callers reach the table through const pointers.
#define EXTRA(x) {sizeof(DWORD), const_cast<BYTE*>(reinterpret_cast<const BYTE*>(&(x)))}
// An empty ExtraInfo, which a SIGN_KEY match reads as public-key ALG_ID 0.
#define NO_EXTRA {0, nullptr}

// Order matters for look-ups in any group: the first entry of an identifier or ALG_ID wins.
const CRYPT_OID_INFO kTable[] = {
    // Hash algorithms.
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.9", L"GOST R 34.11-94", CRYPT_HASH_ALG_OID_GROUP_ID, {CALG_GOST_R3411_94}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.14.3.2.26", L"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, {CALG_SHA1}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.16.840.1.101.3.4.2.1", L"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, {CALG_SHA_256}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.2.5", L"md5", CRYPT_HASH_ALG_OID_GROUP_ID, {CALG_MD5}, NO_EXTRA},
    // Ciphers.
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.21", L"GOST 28147-89", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_GOST28147}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.16.840.1.101.3.4.1.2", L"aes128", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_AES_128}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.16.840.1.101.3.4.1.42", L"aes256", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_AES_256}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.3.7", L"3des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_3DES}, NO_EXTRA},
    // Public-key algorithms.
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.19", L"GOST R 34.10-2001", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_GOST_R3410_2001}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.98", L"GOST R 34.10-2001 DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_GOST_DH_2001}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.1.1", L"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_RSA_KEYX}, NO_EXTRA},
    // Signature algorithms: the hash ALG_ID, the public-key ALG_ID in ExtraInfo.
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.3", L"GOST R 34.11-94/34.10-2001", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_GOST_R3411_94}, EXTRA(kGostSignPubKey)},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.1.5", L"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA1}, EXTRA(kRsaSignPubKey)},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.1.11", L"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA_256}, EXTRA(kRsaSignPubKey)},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.1.4", L"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_MD5}, EXTRA(kRsaSignPubKey)},
    // RDN attributes.
    {sizeof(CRYPT_OID_INFO), "2.5.4.3", L"CN", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.4", L"SN", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.5", L"SERIALNUMBER", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.6", L"C", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.7", L"L", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.8", L"S", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.9", L"STREET", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.10", L"O", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.11", L"OU", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.12", L"T", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.42", L"G", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.4.43", L"I", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.1", L"E", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "0.9.2342.19200300.100.1.25", L"DC", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.643.3.131.1.1", L"INN", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.643.100.1", L"OGRN", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.643.100.3", L"SNILS", CRYPT_RDN_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    // Extensions and attributes.
    {sizeof(CRYPT_OID_INFO), "2.5.29.10", L"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.14", L"Subject Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.15", L"Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.16", L"Private Key Usage Period", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.17", L"Subject Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.18", L"Issuer Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.19", L"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.31", L"CRL Distribution Points", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.32", L"Certificate Policies", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.35", L"Authority Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "2.5.29.37", L"Enhanced Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.1.1", L"Authority Information Access", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.3", L"Content Type", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.4", L"Message Digest", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.5", L"Signing Time", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.15", L"SMIME Capabilities", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.2.840.113549.1.9.16.2.14", L"Time Stamp Token", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, {0}, NO_EXTRA},
    // Extended key usages.
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.1", L"Server Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.2", L"Client Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.3", L"Code Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.4", L"Secure Email", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.8", L"Time Stamping", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    {sizeof(CRYPT_OID_INFO), "1.3.6.1.5.5.7.3.9", L"OCSP Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, {0}, NO_EXTRA},
    // Policies.
    {sizeof(CRYPT_OID_INFO), "2.5.29.32.0", L"All issuance policies", CRYPT_POLICY_OID_GROUP_ID, {0}, NO_EXTRA},
};

#undef EXTRA
#undef NO_EXTRA

// Compares case-insensitively through towupper, and returns equal only when both strings end
// together. "cn" matches "CN", while "C" reaches its terminator facing 'N' and fails.
bool SameNameNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b)
        if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b)))
            return false;
    return *a == *b;
}

// Interprets key according to keyType: a dotted char string, a wide name, one ALG_ID, or for
// SIGN_KEY an array of two ALG_IDs. An unknown key type matches nothing, so the look-up ends with
// CRYPT_E_NOT_FOUND.
bool Matches(const CRYPT_OID_INFO& e, DWORD keyType, const void* key) {
    switch (keyType) {
    case CRYPT_OID_INFO_OID_KEY:
        return std::strcmp(e.pszOID, static_cast<const char*>(key)) == 0;
    case CRYPT_OID_INFO_NAME_KEY:
        // Names match in any letter case, so "cn" finds the RDN entry CN.
        return SameNameNoCase(e.pwszName, static_cast<const wchar_t*>(key));
    case CRYPT_OID_INFO_ALGID_KEY:
        // Entries with Algid 0 are skipped, so a key of 0 never matches. Without a group, table
        // order decides: CALG_SHA1 finds the hash entry sha1 before the signature entry sha1RSA.
        return e.Algid != 0 && e.Algid == *static_cast<const ALG_ID*>(key);
    case CRYPT_OID_INFO_SIGN_KEY: {
        // pair[0] is the hash ALG_ID and pair[1] the public-key one, so {CALG_SHA_256,
        // CALG_RSA_SIGN} finds sha256RSA. ExtraInfo is copied out with memcpy, and an entry
        // without it reads as 0.
        const ALG_ID* pair = static_cast<const ALG_ID*>(key);
        DWORD pub = 0;
        if (e.ExtraInfo.cbData >= sizeof(DWORD))
            std::memcpy(&pub, e.ExtraInfo.pbData, sizeof(DWORD));
        // The group test limits this key to signature entries even when the caller passes group 0.
        return e.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && e.Algid == pair[0] && pub == pair[1];
    }
    default:
        return false;
    }
}

}  // namespace

// Scans the table in order and returns a pointer into it. The pointer stays valid for the whole
// run and callers never free it.
extern "C" PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId) {
    // The upper bits of the group carry options (key lengths) that this table does not use.
    const DWORD group = dwGroupId & 0xFFFFu;
    // A null key is never dereferenced, whatever its type, and always ends as not found.
    if (pvKey != nullptr) {
        for (const CRYPT_OID_INFO& e : kTable) {
            // A group of 0 searches every group. Any other value keeps only entries of exactly
            // that group, so CRYPT_RDN_ATTR_OID_GROUP_ID with the name "C" can match only the RDN
            // entry.
            if (group != 0 && e.dwGroupId != group)
                continue;
            if (Matches(e, dwKeyType, pvKey))
                return &e;
        }
    }
    // Only a failed look-up sets the last error; a success leaves it as it was.
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}
