// Initialisation vectors and content-encryption parameters of content keys, on the CryptoAPI
// layer's GOST 28147-89 and AES keys; the parameters are checked against openssl asn1parse.
#include "fixtures/key_testkit.h"

#include <tarnic/contentkey.h>

#include <dlfcn.h>

#include <string>
#include <vector>

using namespace keytest;

// CryptSetKeyParam of the layer, seen through this program: it records the parameters set and,
// when asked, fails without any last-error value, as a provider may.
namespace {
// Parameter identifiers in the order the layer received them through CryptSetKeyParam. SetUp
// clears it, so each test sees only the calls its own code makes.
std::vector<DWORD> g_setParams;
// The parameter identifier on which the layer fails; 0 lets every call through. TearDown resets
// it, so a test that stops early does not carry failures into the next test.
DWORD g_failSilently = 0;
}  // namespace

// Defined in the test program, this symbol is found before the layer's own, so every
// CryptSetKeyParam that tarnic makes passes through here. The real function is found with
// dlsym(RTLD_NEXT) once, on the first call, and kept in a function-local static.
extern "C" BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    typedef BOOL (*SetKeyParam)(HCRYPTKEY, DWORD, const BYTE*, DWORD);
    static const SetKeyParam layer = reinterpret_cast<SetKeyParam>(dlsym(RTLD_NEXT, "CryptSetKeyParam"));
    // The call is recorded before the failure check, so a parameter that fails silently still
    // shows up in g_setParams.
    g_setParams.push_back(dwParam);
    // Clearing the last error before returning FALSE gives a failure with no code, which the code
    // under test must still turn into a non-zero error.
    if (g_failSilently != 0 && dwParam == g_failSilently) {
        SetLastError(0);
        return FALSE;
    }
    return layer(hKey, dwParam, pbData, dwFlags);
}

namespace {

// The whole DER element that EncryptKeyGetParam is expected to append after the IV when the key
// keeps its default parameter set.
const Bytes kCryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
const Bytes kTc26Z = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
// Writable arrays, because the Case structs below hold algorithm identifiers as char*.
char kGost[] = "1.2.643.2.2.21";
char kAes256[] = "2.16.840.1.101.3.4.1.42";

// Each test gets two verify-context providers, each with a freshly generated exportable key (one
// GOST 28147-89 and one AES-256), and a temporary root for the files handed to openssl.
class ContentKey : public ::testing::Test {
protected:
    TempRoot root;
    Provider gostProv{nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT};
    Provider aesProv{nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT};
    Key gost, aes;

    // The globals are reset last, so anything recorded while the keys were being generated is
    // discarded before the test body runs.
    void SetUp() override {
        ASSERT_NE(gostProv.Get(), 0u);
        ASSERT_NE(aesProv.Get(), 0u);
        ASSERT_TRUE(CryptGenKey(gostProv.Get(), CALG_GOST28147, CRYPT_EXPORTABLE, &gost.Get()));
        ASSERT_TRUE(CryptGenKey(aesProv.Get(), CALG_AES_256, CRYPT_EXPORTABLE, &aes.Get()));
        g_setParams.clear();
        g_failSilently = 0;
    }
    void TearDown() override { g_failSilently = 0; }

    // What openssl asn1parse makes of a DER value.
    std::string Asn1Parse(const Bytes& der) {
        // Every call overwrites the same file "der" under the root, so each parse must finish
        // before the next one starts.
        WriteAll(root.File("der"), der);
        return Capture("openssl asn1parse -inform DER -in " + root.File("der"));
    }
};

TEST(IsGostAlg, TellsTheGostArcByItsLeadingText) {
    struct Case {
        const char* oid;
        bool gost;
    } cases[] = {
        {"1.2.643.2.2.21", true},
        {"1.2.643.2.2", true},
        {"1.2.643.2.2.19", true},
        // The rule is the leading text: an identifier that merely shares it counts as well.
        {"1.2.643.2.20", true},
        {"1.2.643.2.", false},
        {"1.2.643.7.1.2.5.1.1", false},
        {"2.16.840.1.101.3.4.1.42", false},
        {"", false},
        {nullptr, false},
    };
    // The message names the failing identifier and prints "null" for the null case, because
    // streaming a null char* is undefined.
    for (const Case& c : cases) EXPECT_EQ(tarnic::IsGostAlg(c.oid), c.gost) << (c.oid ? c.oid : "null");
}

// Two IVs drawn from the same key must differ, so the IV is random and not derived from the key.
// The lengths follow the cipher's block size: 8 bytes for GOST and 16 for AES.
TEST_F(ContentKey, NewInitVectorsHaveTheKeysIvLengthAndDiffer) {
    struct Case {
        HCRYPTKEY key;
        HCRYPTPROV prov;
        size_t length;
    } cases[] = {{gost.Get(), gostProv.Get(), 8}, {aes.Get(), aesProv.Get(), 16}};
    for (const Case& c : cases) {
        IdentObj first, second;
        ASSERT_TRUE(tarnic::GenerateNewInitVector(c.key, c.prov, first));
        ASSERT_TRUE(tarnic::GenerateNewInitVector(c.key, c.prov, second));
        EXPECT_EQ(first.cbData, c.length);
        EXPECT_EQ(second.cbData, c.length);
        EXPECT_NE(BytesOf(first), BytesOf(second));
    }

    IdentObj iv;
    // A handle under which no key was created. The layer reports NTE_BAD_KEY for it, and
    // GenerateNewInitVector must pass that code on.
    const HCRYPTKEY noKey = 0x7FFFFFF0;
    EXPECT_FALSE(tarnic::GenerateNewInitVector(noKey, gostProv.Get(), iv));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    const HCRYPTPROV noProv = 0x7FFFFFF0;
    EXPECT_FALSE(tarnic::GenerateNewInitVector(gost.Get(), noProv, iv));
    EXPECT_NE(GetLastError(), 0u);
    // Both failures must leave the output IV empty, so a caller cannot pick up a stale or partly
    // filled vector.
    EXPECT_EQ(iv.cbData, 0u);
}

// The order matters: a GOST key gets KP_IV first and then KP_GOST_KEY_MESHING, and an AES key gets
// only KP_IV.
TEST_F(ContentKey, SetParamPutsTheIvOnTheKeyAndMeshingOnGostKeys) {
    const Bytes gostIv = Pattern(8, 1), aesIv = Pattern(16, 2);
    ASSERT_TRUE(tarnic::EncryptKeySetParam(gost.Get(), gostProv.Get(), kGost, ToIdent(gostIv)));
    EXPECT_EQ(KeyIv(gost.Get()), gostIv);
    EXPECT_EQ(g_setParams, (std::vector<DWORD>{KP_IV, KP_GOST_KEY_MESHING}));

    g_setParams.clear();
    ASSERT_TRUE(tarnic::EncryptKeySetParam(aes.Get(), aesProv.Get(), kAes256, ToIdent(aesIv)));
    EXPECT_EQ(KeyIv(aes.Get()), aesIv);
    EXPECT_EQ(g_setParams, std::vector<DWORD>{KP_IV});
}

// Every case is refused before any CryptSetKeyParam reaches the layer. That is why the recorded
// list stays empty and the key keeps its old IV. The GOST IV is 8 bytes, so IVs of 4, 9 and 0
// bytes are all refused.
TEST_F(ContentKey, SetParamRefusesBadArgumentsAndLeavesTheKeyAlone) {
    const Bytes before = KeyIv(gost.Get());
    HCRYPTKEY noKey = 0;
    HCRYPTPROV noProv = 0;
    struct Case {
        const char* what;
        HCRYPTKEY key;
        HCRYPTPROV prov;
        char* oid;
        Bytes iv;
    } cases[] = {
        {"zero key", noKey, gostProv.Get(), kGost, Pattern(8, 3)},
        {"zero provider", gost.Get(), noProv, kGost, Pattern(8, 3)},
        {"null algorithm", gost.Get(), gostProv.Get(), nullptr, Pattern(8, 3)},
        // The layer takes as many bytes as the key's IV has: a shorter one would be read past.
        {"short iv", gost.Get(), gostProv.Get(), kGost, Pattern(4, 3)},
        {"long iv", gost.Get(), gostProv.Get(), kGost, Pattern(9, 3)},
        {"no iv", gost.Get(), gostProv.Get(), kGost, Bytes()},
    };
    for (Case& c : cases) {
        g_setParams.clear();
        SetLastError(0);
        EXPECT_FALSE(tarnic::EncryptKeySetParam(c.key, c.prov, c.oid, ToIdent(c.iv))) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS) << c.what;
        EXPECT_TRUE(g_setParams.empty()) << c.what;
        EXPECT_EQ(KeyIv(gost.Get()), before) << c.what;
    }
}

// The provider fails with a last error of 0 on either parameter, yet the call must still return
// FALSE and leave a non-zero last error.
TEST_F(ContentKey, SetParamFailsWhenTheProviderFailsWithoutSayingWhy) {
    // An IV that did not reach the key must never be reported as set: it would be written into
    // the envelope, and nobody could decrypt the file.
    for (DWORD param : {KP_IV, KP_GOST_KEY_MESHING}) {
        g_failSilently = param;
        SetLastError(0);
        EXPECT_FALSE(tarnic::EncryptKeySetParam(gost.Get(), gostProv.Get(), kGost, ToIdent(Pattern(8, 4))))
            << param;
        EXPECT_NE(GetLastError(), 0u) << param;
    }
}

TEST_F(ContentKey, GetParamWritesTheGostParametersWithTheKeysParameterSet) {
    const Bytes iv = Pattern(8, 5);
    struct Case {
        const char* setOid;  // null: the key's own default
        Bytes oidElement;
        const char* name;
    } cases[] = {
        {nullptr, kCryptoProA, "id-Gost28147-89-CryptoPro-A-ParamSet"},
        {"1.2.643.7.1.2.5.1.1", kTc26Z, "GOST 28147-89 TC26 parameter set"},
    };
    for (const Case& c : cases) {
        // A null setOid keeps the default parameter set. Otherwise the set is changed through the
        // wrapper above, which records the call, so the cases run in order on the same key.
        if (c.setOid != nullptr) {
            ASSERT_TRUE(CryptSetKeyParam(gost.Get(), KP_GOST_CIPHER_OID, reinterpret_cast<const BYTE*>(c.setOid), 0));
        }
        IdentObj params;
        ASSERT_TRUE(tarnic::EncryptKeyGetParam(gost.Get(), kGost, ToIdent(iv), params));
        // The expected layout is a SEQUENCE (0x30) that holds the IV as an OCTET STRING (0x04),
        // followed by the key's parameter-set element.
        EXPECT_EQ(BytesOf(params), Tlv(0x30, Cat({Tlv(0x04, iv), c.oidElement})));
        const std::string parsed = Asn1Parse(BytesOf(params));
        EXPECT_NE(parsed.find("OCTET STRING"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(c.name), std::string::npos) << parsed;
    }
}

TEST_F(ContentKey, GetParamWritesABareIvForOtherAlgorithms) {
    const Bytes iv = Pattern(16, 6);
    IdentObj params;
    ASSERT_TRUE(tarnic::EncryptKeyGetParam(aes.Get(), kAes256, ToIdent(iv), params));
    // A non-GOST algorithm gets no SEQUENCE, only the IV as a bare OCTET STRING.
    EXPECT_EQ(BytesOf(params), Tlv(0x04, iv));
    EXPECT_NE(Asn1Parse(BytesOf(params)).find("OCTET STRING"), std::string::npos);
}

TEST_F(ContentKey, GetParamFailures) {
    IdentObj params;
    const IdentObj iv = ToIdent(Pattern(8, 7));
    HCRYPTKEY noKey = 0;
    EXPECT_FALSE(tarnic::EncryptKeyGetParam(noKey, kGost, iv, params));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_FALSE(tarnic::EncryptKeyGetParam(gost.Get(), nullptr, iv, params));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    // A GOST algorithm named for a key that has no GOST parameter set: the provider's error.
    EXPECT_FALSE(tarnic::EncryptKeyGetParam(aes.Get(), kGost, iv, params));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
    // After a failure the output parameters stay empty.
    EXPECT_EQ(params.cbData, 0u);
}

// The parameters of an envelope, as a reader of the file gives them to DecryptKeyParam.
struct ParamCase {
    const char* what;
    bool gostKey;
    const char* oid;
    Bytes params;
    DWORD error;  // 0: success
    Bytes iv;     // the key's IV afterwards; empty: as before
};

TEST_F(ContentKey, DecryptKeyParamSetsTheIvFromTheParameters) {
    const Bytes iv8 = Pattern(8, 8), iv16 = Pattern(16, 9);
    // A one-byte DER INTEGER, used both as an element of the wrong kind and as the leading element
    // of the AES SEQUENCE form.
    const Bytes integer = {0x02, 0x01, 0x3A};
    // GOST parameters must be a SEQUENCE whose first element is a primitive OCTET STRING and which
    // has at least two elements; extra elements are ignored. For AES, a bare OCTET STRING and a
    // SEQUENCE of INTEGER then OCTET STRING are both accepted, and empty parameters succeed
    // without setting any IV. An IV of the wrong length gives NTE_BAD_DATA.
    const ParamCase cases[] = {
        {"gost", true, kGost, Tlv(0x30, Cat({Tlv(0x04, iv8), kCryptoProA})), 0, iv8},
        {"gost, more elements", true, kGost, Tlv(0x30, Cat({Tlv(0x04, iv8), kTc26Z, integer})), 0, iv8},
        {"gost, no octet string", true, kGost, Tlv(0x30, Cat({integer, kCryptoProA})), CRYPT_E_ASN1_BADTAG, {}},
        {"gost, constructed iv", true, kGost, Tlv(0x30, Cat({Tlv(0x24, Tlv(0x04, iv8)), kCryptoProA})),
         CRYPT_E_ASN1_BADTAG, {}},
        {"gost, one element", true, kGost, Tlv(0x30, Tlv(0x04, iv8)), ERROR_BAD_ARGUMENTS, {}},
        {"gost, iv of 4", true, kGost, Tlv(0x30, Cat({Tlv(0x04, Pattern(4, 1)), kCryptoProA})), NTE_BAD_DATA,
         {}},
        {"aes, octet string", false, kAes256, Tlv(0x04, iv16), 0, iv16},
        {"aes, integer and iv", false, kAes256, Tlv(0x30, Cat({integer, Tlv(0x04, iv16)})), 0, iv16},
        {"aes, no integer", false, kAes256, Tlv(0x30, Cat({Tlv(0x04, iv16), Tlv(0x04, iv16)})),
         CRYPT_E_ASN1_BADTAG, {}},
        {"aes, iv not an octet string", false, kAes256, Tlv(0x30, Cat({integer, integer})), CRYPT_E_ASN1_BADTAG,
         {}},
        {"aes, one element", false, kAes256, Tlv(0x30, integer), ERROR_BAD_ARGUMENTS, {}},
        {"aes, iv of 8", false, kAes256, Tlv(0x04, iv8), NTE_BAD_DATA, {}},
        {"aes, no parameters", false, kAes256, {}, 0, {}},
    };
    for (const ParamCase& c : cases) {
        // Each case gets a fresh key, so an IV left behind by one case cannot satisfy the next
        // case's check.
        Key key;
        ASSERT_TRUE(CryptGenKey(c.gostKey ? gostProv.Get() : aesProv.Get(), c.gostKey ? CALG_GOST28147 : CALG_AES_256,
                                0, &key.Get()));
        const Bytes before = KeyIv(key.Get());
        ASNAlgorithmIdentifier alg(c.oid);
        alg.Parameters = ToIdent(c.params);
        g_setParams.clear();
        SetLastError(0);
        const bool ok = tarnic::DecryptKeyParam(key.Get(), alg);
        EXPECT_EQ(ok, c.error == 0) << c.what;
        EXPECT_EQ(KeyIv(key.Get()), c.iv.empty() ? before : c.iv) << c.what;
        if (ok) {
            std::vector<DWORD> expected;
            // KP_IV is set only when parameters were given, while a GOST key always gets meshing
            // after it.
            if (!c.params.empty()) expected.push_back(KP_IV);
            if (c.gostKey) expected.push_back(KP_GOST_KEY_MESHING);
            EXPECT_EQ(g_setParams, expected) << c.what;
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            // Every failure is detected while decoding, before any key parameter is touched.
            EXPECT_TRUE(g_setParams.empty()) << c.what;
        }
    }
}

TEST_F(ContentKey, DecryptKeyParamRefusesBadArguments) {
    ASNAlgorithmIdentifier gostAlg(kGost), noOid;
    HCRYPTKEY noKey = 0;
    EXPECT_FALSE(tarnic::DecryptKeyParam(noKey, gostAlg));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_FALSE(tarnic::DecryptKeyParam(gost.Get(), noOid));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
    // A GOST 28147-89 identifier always carries its IV.
    SetLastError(0);
    EXPECT_FALSE(tarnic::DecryptKeyParam(gost.Get(), gostAlg));
    EXPECT_NE(GetLastError(), 0u);
}

// A round trip: the sender's IV, written into parameters and read back on a new key of the same
// algorithm, must give the receiver that same IV.
TEST_F(ContentKey, WrittenParametersSetTheSameIvOnTheReceivingKey) {
    struct Case {
        HCRYPTKEY key;
        HCRYPTPROV prov;
        char* oid;
        ALG_ID alg;
    } cases[] = {{gost.Get(), gostProv.Get(), kGost, CALG_GOST28147}, {aes.Get(), aesProv.Get(), kAes256, CALG_AES_256}};
    for (Case& c : cases) {
        IdentObj iv, params;
        ASSERT_TRUE(tarnic::GenerateNewInitVector(c.key, c.prov, iv));
        ASSERT_TRUE(tarnic::EncryptKeySetParam(c.key, c.prov, c.oid, iv));
        ASSERT_TRUE(tarnic::EncryptKeyGetParam(c.key, c.oid, iv, params));
        Key receiver;
        ASSERT_TRUE(CryptGenKey(c.prov, c.alg, 0, &receiver.Get()));
        ASNAlgorithmIdentifier alg(c.oid);
        alg.Parameters = params;
        ASSERT_TRUE(tarnic::DecryptKeyParam(receiver.Get(), alg));
        EXPECT_EQ(KeyIv(receiver.Get()), BytesOf(iv));
    }
}

}  // namespace
