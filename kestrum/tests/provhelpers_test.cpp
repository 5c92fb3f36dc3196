// Providers and algorithms over the CryptoAPI stand-in's providers ("Orvix CSP", type 75; the
// RSA/AES providers, types 1 and 24; the DSS provider, type 3).

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include "support/sourceline.h"

#include <cstring>
#include <mutex>

namespace {

const char* const kGostHash = "1.2.643.2.2.9";
const char* const kGostCipher = "1.2.643.2.2.21";
const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kUnknown = "1.2.3.4.5.6";
// Shares the prefix of the GOST identifiers above, yet converts to no ALG_ID.
const char* const kUnknownGost = "1.2.643.2.2.250";

// The records are public so tests can read and clear them directly. Only Write takes the lock, and
// the tests read after each call has returned.
class Recorder : public Kestrum::logging::ILogger {
public:
    struct Record {
        int level;
        std::string message, file;
        int line;
        std::string function;
    };
    void Write(int level, const char*, const char* message, const char* file, int line,
               const char* function) override {
        std::lock_guard<std::mutex> guard(lock_);
        records.push_back(Record{level, message, file, line, function});
    }
    std::mutex lock_;
    std::vector<Record> records;
};

// The sink lets tests count the error records that the helpers write.
class Providers : public ::testing::Test {
protected:
    void SetUp() override { Kestrum::logging::InitLogger(&sink_); }
    void TearDown() override { Kestrum::logging::Shutdown(); }

    // A provider of the type by its default, released by the fixture.
    HCRYPTPROV Acquire(DWORD type, const char* name = nullptr) {
        HCRYPTPROV h = 0;
        EXPECT_TRUE(CryptAcquireContextA(&h, nullptr, name, type, CRYPT_VERIFYCONTEXT));
        // The wrapper in held_ releases the handle when the fixture goes, so callers pass it on
        // without owning it.
        held_.emplace_back(new Kestrum::CryptProvWrapper(h));
        return h;
    }

    Recorder sink_;
    std::vector<std::unique_ptr<Kestrum::CryptProvWrapper>> held_;
};

// Known identifiers convert without writing anything. An unknown one fails, leaves the output as
// it was, and writes exactly one record.
TEST_F(Providers, ObjectIdentifiersToAlgIds) {
    struct Case {
        const char* oid;
        unsigned int algId;
    } cases[] = {
        {kGostHash, CALG_GOST_R3411_94}, {kGostCipher, CALG_GOST28147}, {kSha1, CALG_SHA1},
        {kSha256, CALG_SHA_256},         {"1.2.840.113549.2.5", CALG_MD5},
    };
    for (const Case& c : cases) {
        unsigned int algId = 0;
        EXPECT_TRUE(Kestrum::OIDToAlgId(c.oid, algId)) << c.oid;
        EXPECT_EQ(algId, c.algId) << c.oid;
    }
    EXPECT_TRUE(sink_.records.empty());

    // A value that no conversion gives, so any write to it would show.
    unsigned int algId = 77;
    EXPECT_FALSE(Kestrum::OIDToAlgId(kUnknown, algId));
    EXPECT_EQ(algId, 77u);
    ASSERT_EQ(sink_.records.size(), 1u);
    EXPECT_EQ(sink_.records[0].level, 4);
    EXPECT_EQ(sink_.records[0].message, "OID \"1.2.3.4.5.6\" to ALG_ID conversion failed");
    // The source file with its extension, and the line of the statement that wrote it.
    EXPECT_EQ(kestrumtest::FileNameOf(sink_.records[0].file), "provhelpers.cpp");
    // Reads the named line of the library's source, so the record must carry the line of the
    // logging statement itself.
    EXPECT_NE(kestrumtest::SourceLine(sink_.records[0].file, sink_.records[0].line).find("KESTRUM_LOG(LevelError"),
              std::string::npos)
        << sink_.records[0].file << ":" << sink_.records[0].line;
    EXPECT_EQ(sink_.records[0].function, "Kestrum::OIDToAlgId");
}

// A set is supported only if the provider lists every member. An empty set passes for any handle,
// even 0. The identifier overload converts first; known identifiers add no record, and one unknown
// identifier gives false with one record.
TEST_F(Providers, SupportOfAlgorithmSets) {
    const HCRYPTPROV gost = Acquire(PROV_GOST_2001);
    const HCRYPTPROV rsa = Acquire(PROV_RSA_FULL);
    const HCRYPTPROV dss = Acquire(PROV_DSS, CRYPT_DSS_PROV_NAME_A);
    typedef std::set<unsigned int> Ids;
    struct Case {
        HCRYPTPROV provider;
        Ids algIds;
        bool supported;
    } cases[] = {
        {gost, {}, true},
        {gost, {CALG_GOST_R3411_94, CALG_GOST28147, CALG_GOST_R3410_2001}, true},
        {gost, {CALG_GOST_R3411_94, CALG_SHA1}, false},
        {rsa, {CALG_SHA1, CALG_SHA_256, CALG_AES_256}, true},
        {rsa, {CALG_GOST_R3411_94}, false},
        {dss, {CALG_SHA1}, true},
        {dss, {CALG_SHA_256}, false},
        // A handle that names no provider lists nothing: only the empty request passes.
        {0, {}, true},
        {0, {CALG_SHA1}, false},
    };
    for (const Case& c : cases) {
        // A failing case prints the provider and the set it was asked about.
        EXPECT_EQ(Kestrum::IsAlgSupported(c.provider, c.algIds), c.supported)
            << Kestrum::ProviderText(c.provider) << " " << testing::PrintToString(c.algIds);
    }
    EXPECT_TRUE(Kestrum::CheckSupProvAlgID(gost, CALG_GOST28147));
    EXPECT_FALSE(Kestrum::CheckSupProvAlgID(gost, CALG_SHA1));

    typedef std::set<std::string> Oids;
    EXPECT_TRUE(Kestrum::IsAlgSupported(gost, Oids{kGostHash, kGostCipher}));
    EXPECT_FALSE(Kestrum::IsAlgSupported(gost, Oids{kGostHash, kSha1}));
    EXPECT_TRUE(Kestrum::IsAlgSupported(rsa, Oids{}));
    EXPECT_TRUE(sink_.records.empty());
    EXPECT_FALSE(Kestrum::IsAlgSupported(gost, Oids{kGostHash, kUnknown}));
    EXPECT_EQ(sink_.records.size(), 1u);
}

// GOST identifiers lead to the type-75 provider and SHA ones to the default type-1 provider. Every
// provider found must support the whole set. A set mixing the two finds nothing and leaves the
// handle 0, and no case writes a record.
TEST_F(Providers, SearchPrefersTheDefaultProviderOfTheFittingType) {
    typedef std::set<std::string> Oids;
    struct Case {
        Oids oids;
        bool found;
        const char* name;
        DWORD type;
    } cases[] = {
        {{kGostHash}, true, "Orvix CSP", 75},
        {{kGostHash, kGostCipher}, true, "Orvix CSP", 75},
        // No provider of type 2 here: the empty set is answered by type 75.
        {{}, true, "Orvix CSP", 75},
        {{kSha1, kSha256}, true, CRYPT_RSA_PROV_NAME_A, 1},
        // One GOST and one other algorithm go the type-1 way; no provider has both.
        {{kGostHash, kSha1}, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.oids));
        HCRYPTPROV provider = 0;
        const bool found = Kestrum::GetProviderEx(c.oids, CRYPT_VERIFYCONTEXT, provider);
        EXPECT_EQ(found, c.found);
        // Wraps the handle even when nothing was found, so each provider is released at the end of
        // its iteration, also through continue.
        Kestrum::CryptProvWrapper owner(provider);
        if (!found) {
            EXPECT_EQ(provider, 0u);
            continue;
        }
        Kestrum::CryptProviderInfo info;
        ASSERT_TRUE(Kestrum::GetCryptProviderInfo(provider, info));
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.type, c.type);
        EXPECT_TRUE(Kestrum::IsAlgSupported(provider, c.oids));
    }
    EXPECT_TRUE(sink_.records.empty());
}

TEST_F(Providers, UnknownIdentifierFailsTheSearchWithOneRecordPerConversion) {
    struct Case {
        const char* oid;
        size_t records;  // the default provider's test and the enumeration's conversion
    } cases[] = {{kUnknown, 2}, {kUnknownGost, 2}};
    for (const Case& c : cases) {
        // Cleared per case so each count belongs to one search. Identifiers inside and outside the
        // GOST prefix fail alike.
        sink_.records.clear();
        HCRYPTPROV provider = 0;
        EXPECT_FALSE(Kestrum::GetProviderEx(std::set<std::string>{c.oid}, CRYPT_VERIFYCONTEXT, provider)) << c.oid;
        EXPECT_EQ(provider, 0u);
        EXPECT_EQ(sink_.records.size(), c.records) << c.oid;
    }
}

TEST_F(Providers, SearchForOneIdentifier) {
    HCRYPTPROV provider = 0;
    unsigned int algId = 0;
    // With a pointer given, the converted ALG_ID is written through it along with the provider.
    ASSERT_TRUE(Kestrum::GetProviderEx(kSha256, CRYPT_VERIFYCONTEXT, provider, &algId));
    Kestrum::CryptProvWrapper owner(provider);
    EXPECT_EQ(algId, CALG_SHA_256);
    EXPECT_EQ(Kestrum::ProviderName(provider), CRYPT_RSA_PROV_NAME_A);

    HCRYPTPROV second = 0;
    ASSERT_TRUE(Kestrum::GetProviderEx(kGostHash, CRYPT_VERIFYCONTEXT, second, nullptr));
    Kestrum::CryptProvWrapper secondOwner(second);
    EXPECT_EQ(Kestrum::ProviderName(second), "Orvix CSP");

    // With the ALG_ID asked for, an unknown identifier stops at once: one record.
    sink_.records.clear();
    // A value the conversion would overwrite, so an untouched 5 shows that nothing was written.
    algId = 5;
    HCRYPTPROV none = 0;
    EXPECT_FALSE(Kestrum::GetProviderEx(kUnknown, CRYPT_VERIFYCONTEXT, none, &algId));
    EXPECT_EQ(algId, 5u);
    EXPECT_EQ(sink_.records.size(), 1u);
    // Without it, the search itself fails later.
    sink_.records.clear();
    EXPECT_FALSE(Kestrum::GetProviderEx(kUnknown, CRYPT_VERIFYCONTEXT, none, nullptr));
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(sink_.records.size(), 2u);
}

// The name fills exactly strlen bytes with no zero inside. ProviderText quotes it and appends "
// type " and the number; each Acquire call makes and holds a new handle.
TEST_F(Providers, ProviderNameHasNoTerminatingZero) {
    struct Case {
        DWORD type;
        const char* name;
    } cases[] = {{PROV_GOST_2001, "Orvix CSP"}, {PROV_RSA_FULL, CRYPT_RSA_PROV_NAME_A},
                 {PROV_RSA_AES, CRYPT_RSA_AES_PROV_NAME_A}};
    for (const Case& c : cases) {
        Kestrum::CryptProviderInfo info;
        ASSERT_TRUE(Kestrum::GetCryptProviderInfo(Acquire(c.type), info));
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.name.size(), std::strlen(c.name));
        EXPECT_EQ(info.name.find('\0'), std::string::npos);
        EXPECT_EQ(info.type, c.type);
        // Texts built from it end where the name ends.
        EXPECT_EQ(Kestrum::ProviderText(Acquire(c.type)), "\"" + std::string(c.name) + "\" type " + std::to_string(c.type));
    }
}

// A zero handle and a released one both fail GetCryptProviderInfo and leave info as it was.
// ProviderText tells them apart; ProviderName gives empty text for both.
TEST_F(Providers, HandlesWithoutAProvider) {
    HCRYPTPROV released = 0;
    ASSERT_TRUE(CryptAcquireContextA(&released, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptReleaseContext(released, 0));

    Kestrum::CryptProviderInfo info;
    info.name = "before";
    info.type = 9;
    EXPECT_FALSE(Kestrum::GetCryptProviderInfo(0, info));
    EXPECT_FALSE(Kestrum::GetCryptProviderInfo(released, info));
    EXPECT_EQ(info.name, "before");
    EXPECT_EQ(info.type, 9u);

    EXPECT_EQ(Kestrum::ProviderText(0), "Crypto provider handle is empty");
    EXPECT_EQ(Kestrum::ProviderText(released), "Unknown crypto provider");
    EXPECT_EQ(Kestrum::ProviderName(0), "");
    EXPECT_EQ(Kestrum::ProviderName(released), "");
}

}  // namespace
