// The error record: its copies, how it is filled, and the names its message keys are made of.

#include <kestrum/result.h>

#include <win32/codepage.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <set>

namespace {

typedef std::vector<std::string> Texts;

// A default record has code 0, last error 0 and no texts, and copies own their vectors: changing,
// clearing or growing the copy and the assigned record leaves the original's texts and modules
// unchanged.
TEST(Result, StartsEmptyAndCopiesAreIndependent) {
    Kestrum::Result empty;
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.lastError, 0u);
    EXPECT_TRUE(empty.params.empty());
    EXPECT_TRUE(empty.messageModules.empty());

    Kestrum::Result first;
    // Each extra argument becomes one text, so false becomes "0" and the empty wide string an
    // empty text; this error also sets the two network modules.
    Kestrum::FillResult(&first, Kestrum::errSendingRequestToTspServer, 12029u, L"http://tsa", L"", "1.2.3", false);
    Kestrum::Result copy(first);
    Kestrum::Result assigned;
    assigned = first;
    copy.params[0] = "changed";
    copy.messageModules.clear();
    assigned.params.push_back("more");
    EXPECT_EQ(first.params, (Texts{"http://tsa", "", "1.2.3", "0"}));
    EXPECT_EQ(first.messageModules, (Texts{"wininet.dll", "Winhttp.dll"}));
}

TEST(Result, FillingSetsCodeAndErrorAndAppendsTexts) {
    Kestrum::Result r;
    Kestrum::FillResult(&r, Kestrum::errRemoveFile, 43u, std::wstring(L"/tmp/out.sig"));
    // errRemoveFile has the value 6, the same value the name table below gives it.
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.lastError, 43u);
    EXPECT_EQ(r.params, (Texts{"/tmp/out.sig"}));

    // A reused record keeps its earlier texts: filling appends.
    Kestrum::FillResult(&r, Kestrum::errCSPNotSupportHashAlg, NTE_BAD_ALGID, std::string("Orvix CSP"),
                        static_cast<ALG_ID>(CALG_GOST_R3411_94));
    EXPECT_EQ(r.code, 22);
    EXPECT_EQ(r.lastError, NTE_BAD_ALGID);
    // Filling appends rather than replaces: the earlier path stays first, and the ALG_ID is
    // written as its unsigned decimal value.
    EXPECT_EQ(r.params, (Texts{"/tmp/out.sig", "Orvix CSP", "32798"}));
    EXPECT_TRUE(r.messageModules.empty());

    // The network failure replaces the module list; the others leave it alone.
    r.messageModules = {"old.dll"};
    Kestrum::FillResult(&r, Kestrum::errSendingRequestToTspServer, 12007u, L"a", L"IE", "", true);
    EXPECT_EQ(r.messageModules, (Texts{"wininet.dll", "Winhttp.dll"}));
    // The 3 earlier texts plus this call's 4 ("a", "IE", "", and true written as "1") make 7.
    EXPECT_EQ(r.params.size(), 7u);
    EXPECT_EQ(r.params.back(), "1");
    // With no extra arguments the texts stay at 7, while code and last error are still
    // overwritten.
    Kestrum::FillResult(&r, Kestrum::errBadArguments, 0u);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lastError, 0u);
    EXPECT_EQ(r.params.size(), 7u);
    EXPECT_EQ(r.messageModules, (Texts{"wininet.dll", "Winhttp.dll"}));
}

TEST(Result, NullRecordIsAccepted) {
    // A null record is skipped without touching the thread's last error, so the 5 set here must
    // survive both calls.
    SetLastError(5);
    Kestrum::FillResult(nullptr, Kestrum::errRemoveFile, 43u, "path");
    Kestrum::CopyResult(Kestrum::Result(), nullptr);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Result, ParameterTexts) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {Kestrum::ResultParamText(static_cast<DWORD>(0x80090020u)), "2148073504"},
        {Kestrum::ResultParamText(-5), "-5"},
        {Kestrum::ResultParamText(true), "1"},
        {Kestrum::ResultParamText(false), "0"},
        {Kestrum::ResultParamText("8-bit as it is \xFF"), "8-bit as it is \xFF"},
        {Kestrum::ResultParamText(std::wstring(L"\x0444\x0430\x0439\x043B.txt")), "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"},
        {Kestrum::ResultParamText(static_cast<const wchar_t*>(nullptr)), ""},
        {Kestrum::ResultParamText(static_cast<const char*>(nullptr)), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);

    // Wide text converts through the thread's ANSI code page, which here defaults to UTF-8; under
    // 1251 each of the four letters becomes one byte. The old page is restored before the check,
    // so later tests convert as before.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    const std::string in1251 = Kestrum::ResultParamText(std::wstring(L"\x0444\x0430\x0439\x043B.txt"));
    PlatformSetAnsiCodePage(previous);
    EXPECT_EQ(in1251, "\xF4\xE0\xE9\xEB.txt");
}

TEST(Result, CopyIntoTheCallersRecordTakesAllFourMembers) {
    Kestrum::Result own;
    Kestrum::FillResult(&own, Kestrum::errSendingRequestToTspServer, 12002u, "u", "p", "o", false);
    Kestrum::Result caller;
    caller.params = {"stale"};
    // The caller's stale text is overwritten, not kept in front of the copied texts.
    Kestrum::CopyResult(own, &caller);
    EXPECT_EQ(caller.code, own.code);
    EXPECT_EQ(caller.lastError, own.lastError);
    EXPECT_EQ(caller.params, own.params);
    EXPECT_EQ(caller.messageModules, own.messageModules);
    // Copying a record onto itself keeps its texts.
    Kestrum::CopyResult(caller, &caller);
    EXPECT_EQ(caller.params, own.params);
}

TEST(Result, CodeNamesMakeTheMessageKeys) {
    // "Kestrum::" + name: the keys of the calling program's translations.
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {0, "errNoError"},
        {6, "errRemoveFile"},
        {21, "errCSPWithPrivateKeyNotFoundForCert"},
        {44, "errNoneRecipientCertFoundInSysStorage"},
        {50, "errSendingRequestToTspServer"},
        {53, "errCreatingTspServerRequest"},
        {54, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Kestrum::ErrorCodeName(c.code), c.name) << c.code;
    // Every code 0 to 53 has a distinct name.
    std::set<std::string> names;
    // ErrorCodeCount is 54, covering codes 0 to 53; 54 distinct non-empty names means no two codes
    // share a message key.
    for (int code = 0; code < Kestrum::ErrorCodeCount; ++code)
        names.insert(Kestrum::ErrorCodeName(code));
    EXPECT_EQ(names.size(), 54u);
    EXPECT_EQ(names.count(""), 0u);
}

}  // namespace
