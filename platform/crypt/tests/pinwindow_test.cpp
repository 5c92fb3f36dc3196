// The provider's PIN window as the core sees it: through a hook that stands in for the dialog
// library. When it is asked, with what, what its answers do, the PIN kept per container, and
// the contexts that never ask.
#include "certkit.h"

#include <win32/resources.h>
#include <win32/windowhooks.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

using certkit::CertDer;
using certkit::Create;
using certkit::Ctx;
using certkit::Openssl;
using certkit::Q;
using testkit::Bytes;

namespace {

// The scripted user: each question takes the next answer ("" with OK is an empty entry,
// a null answer cancels); questions beyond the script are cancelled.
struct ScriptedUser {
    std::mutex lock;
    std::deque<const char*> answers;
    int unavailableAfter = -1;  // questions answered before the hook says "no window here"
    std::vector<PLATFORM_PIN_REQUEST> asked;
    std::vector<std::wstring> containers, subjects;
    std::chrono::milliseconds delay{0};
};
ScriptedUser* g_user = nullptr;

int Answer(PCPLATFORM_PIN_REQUEST request, char* pin, DWORD cbPin) {
    std::this_thread::sleep_for(g_user->delay);
    std::lock_guard<std::mutex> guard(g_user->lock);
    if (g_user->unavailableAfter >= 0 && static_cast<int>(g_user->asked.size()) >= g_user->unavailableAfter)
        return PLATFORM_PROMPT_UNAVAILABLE;
    g_user->asked.push_back(*request);
    g_user->containers.push_back(request->container != nullptr ? request->container : L"");
    g_user->subjects.push_back(request->subject != nullptr ? request->subject : L"<none>");
    EXPECT_GE(cbPin, PLATFORM_MAX_PIN_BYTES + 1);
    if (g_user->answers.empty() || g_user->answers.front() == nullptr) {
        if (!g_user->answers.empty()) g_user->answers.pop_front();
        return PLATFORM_PROMPT_CANCELLED;
    }
    std::strcpy(pin, g_user->answers.front());
    g_user->answers.pop_front();
    return PLATFORM_PROMPT_OK;
}

std::string Narrow(LPCWSTR text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::vector<std::string> g_boxes;
int Box(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back(Narrow(text) + "|" + (caption ? Narrow(caption) : "-"));
    return (type & 0x0Fu) == MB_YESNO ? IDNO : 0;
}

class PinWindow : public ::testing::Test {
protected:
    testkit::TempRoot root;
    certkit::TempDir dir;
    ScriptedUser user;
    Ctx cert;

    void SetUp() override {
        g_user = &user;
        PlatformForgetPins();
        const PLATFORM_WINDOW_HOOKS hooks{sizeof(PLATFORM_WINDOW_HOOKS), Answer, nullptr};
        ASSERT_TRUE(PlatformSetWindowHooks(&hooks));
        ASSERT_EQ(cryptimpl::GenerateKeyContainer("Мой ключ", PROV_GOST_2001, AT_SIGNATURE, "A", 0, "1234"), 0u);
    }
    void TearDown() override {
        PlatformSetWindowHooks(nullptr);
        PlatformForgetPins();
        g_user = nullptr;
    }

    // A certificate of the container's key, linked to it.
    void MakeCertificate() {
        DWORD err = 0;
        ossl::KeyPtr key(cryptimpl::LoadContainerKey("Мой ключ", "1234", &err));
        ASSERT_NE(key, nullptr);
        testkit::WriteKeyPem(key.get(), dir.File("k.pem"), std::string());
        ASSERT_TRUE(Openssl("req -engine gost -new -x509 -key " + Q(dir.File("k.pem")) +
                            " -md_gost94 -days 30 -subj '/CN=Signer/O=Test' -out " + Q(dir.File("c.pem"))));
        cert = Create(CertDer(dir.File("c.pem")));
        ASSERT_TRUE(cert);
        CRYPT_KEY_PROV_INFO info{
            const_cast<wchar_t*>(L"Мой ключ"), nullptr, PROV_GOST_2001, 0, 0, nullptr, AT_SIGNATURE};
        ASSERT_TRUE(CertSetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }

    // Opens the container and asks for its key; the last error when that fails, 0 otherwise.
    static DWORD UseKey(DWORD acquireFlags) {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextA(&prov, "Мой ключ", nullptr, PROV_GOST_2001, acquireFlags)) return GetLastError();
        HCRYPTKEY key = 0;
        DWORD result = CryptGetUserKey(prov, AT_SIGNATURE, &key) ? 0 : GetLastError();
        if (key != 0) CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        return result;
    }
};

TEST_F(PinWindow, AsksAgainAfterAWrongPinAndKeepsTheAcceptedOneForTheContainer) {
    user.answers = {"0000", "", "1234"};
    EXPECT_EQ(UseKey(0), 0u);
    ASSERT_EQ(user.asked.size(), 3u);
    EXPECT_FALSE(user.asked[0].wrongPin);
    EXPECT_TRUE(user.asked[1].wrongPin);
    EXPECT_TRUE(user.asked[2].wrongPin);
    EXPECT_EQ(user.containers[0], L"Мой ключ");
    EXPECT_EQ(user.subjects[0], L"<none>");  // opened by its name: no certificate to name

    // Kept for the container: later contexts, silent ones too, need no question.
    EXPECT_EQ(UseKey(0), 0u);
    EXPECT_EQ(UseKey(CRYPT_SILENT), 0u);
    EXPECT_EQ(user.asked.size(), 3u);

    // Another store root is another container, though its name and PIN are the same: asked anew.
    testkit::TempRoot other;
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("Мой ключ", PROV_GOST_2001, AT_SIGNATURE, "A", 0, "1234"), 0u);
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    EXPECT_EQ(user.asked.size(), 4u);
}

TEST_F(PinWindow, APinOfTheLargestSizeUnlocksAtTheFirstAnswer) {
    const std::string longest(PLATFORM_MAX_PIN_BYTES, '7');
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("Длинный", PROV_GOST_2001, AT_SIGNATURE, "A", 0, longest), 0u);
    user.answers = {longest.c_str()};
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "Длинный", nullptr, PROV_GOST_2001, 0));
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    if (key != 0) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    ASSERT_EQ(user.asked.size(), 1u);
}

TEST_F(PinWindow, WithinARunACancelHoldsForThatContainerOfThatStoreRootUntilTheRunEnds) {
    const std::string firstRoot = getenv("OSTREL_CRYPT_ROOT");
    testkit::TempRoot second;
    const std::string secondRoot = second.Path();
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("Мой ключ", PROV_GOST_2001, AT_SIGNATURE, "A", 0, "1234"), 0u);
    setenv("OSTREL_CRYPT_ROOT", firstRoot.c_str(), 1);
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("Другой", PROV_GOST_2001, AT_SIGNATURE, "A", 0, "1234"), 0u);

    PlatformBeginPinRun();
    user.answers = {nullptr};
    EXPECT_EQ(UseKey(0), SCARD_W_CANCELLED_BY_USER);
    // The run's next uses of the container fail without a window, on other threads too.
    EXPECT_EQ(UseKey(0), SCARD_W_CANCELLED_BY_USER);
    std::thread([] { EXPECT_EQ(UseKey(0), SCARD_W_CANCELLED_BY_USER); }).join();
    EXPECT_EQ(user.asked.size(), 1u);
    // Another container of the root, and the same name in another root, are asked for.
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "Другой", nullptr, PROV_GOST_2001, 0));
    HCRYPTKEY key = 0;
    user.answers = {"1234"};
    EXPECT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    if (key != 0) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    setenv("OSTREL_CRYPT_ROOT", secondRoot.c_str(), 1);
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    setenv("OSTREL_CRYPT_ROOT", firstRoot.c_str(), 1);
    EXPECT_EQ(user.asked.size(), 3u);
    EXPECT_EQ(user.containers[1], L"Другой");
    PlatformEndPinRun();

    // The run's cancel ends with it: the next use outside any run asks again.
    PlatformForgetPins();
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    EXPECT_EQ(user.asked.size(), 4u);

    // The next run asks again.
    PlatformForgetPins();
    PlatformBeginPinRun();
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    PlatformEndPinRun();
    EXPECT_EQ(user.asked.size(), 5u);

    // Outside a run a cancel fails only the call that asked.
    PlatformForgetPins();
    user.answers = {nullptr, "1234"};
    EXPECT_EQ(UseKey(0), SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(UseKey(0), 0u);
    EXPECT_EQ(user.asked.size(), 7u);
}

TEST_F(PinWindow, AKeptPinThatNoLongerFitsIsForgottenAndTheUserAsked) {
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    // The container is made again with another PIN.
    ASSERT_EQ(cryptimpl::DeleteContainer("Мой ключ"), 0u);
    ASSERT_EQ(cryptimpl::GenerateKeyContainer("Мой ключ", PROV_GOST_2001, AT_SIGNATURE, "A", 0, "9999"), 0u);
    EXPECT_EQ(UseKey(CRYPT_SILENT), NTE_SILENT_CONTEXT);
    user.answers = {"9999"};
    EXPECT_EQ(UseKey(0), 0u);
    ASSERT_EQ(user.asked.size(), 2u);
    EXPECT_FALSE(user.asked[1].wrongPin);
}

TEST_F(PinWindow, CancelFailsTheCallAsACancelledPinEntryAndKeepsNothing) {
    user.answers = {"0000", nullptr};
    EXPECT_EQ(UseKey(0), SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(user.asked.size(), 2u);
    user.answers = {"1234"};
    EXPECT_EQ(UseKey(0), 0u);
    EXPECT_EQ(user.asked.size(), 3u);
}

TEST_F(PinWindow, SilentContextsTheExplicitPinAndProcessesWithoutAWindowNeverAsk) {
    EXPECT_EQ(UseKey(CRYPT_SILENT), NTE_SILENT_CONTEXT);

    // The PIN given as a provider parameter unlocks without a question.
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, "Мой ключ", nullptr, PROV_GOST_2001, 0));
    ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    EXPECT_TRUE(user.asked.empty());
    // ...and is not kept for other contexts.
    EXPECT_EQ(UseKey(CRYPT_SILENT), NTE_SILENT_CONTEXT);

    // The hook cannot show a window in this process, or there is none.
    user.unavailableAfter = 0;
    EXPECT_EQ(UseKey(0), NTE_SILENT_CONTEXT);
    PlatformSetWindowHooks(nullptr);
    EXPECT_EQ(UseKey(0), NTE_SILENT_CONTEXT);
    EXPECT_TRUE(user.asked.empty());
}

TEST_F(PinWindow, TheCertificatesKeyAsksWithItsSubjectUnlessAcquiredSilently) {
    MakeCertificate();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    // A silent acquisition, and comparing the key, ask nothing.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(),
                                                  CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                  &prov, &spec, &callerFrees));
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, spec, &key));
    EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
    CryptReleaseContext(prov, 0);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &spec,
                                                  &callerFrees));
    EXPECT_TRUE(user.asked.empty());

    // Signing asks, naming the container and the certificate.
    user.answers = {"1234"};
    Bytes data = testkit::Pattern(64, 3);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_GOST_R3411_94, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
    BYTE sig[64];
    DWORD sigLen = sizeof sig;
    EXPECT_TRUE(CryptSignHash(hash, spec, nullptr, 0, sig, &sigLen));
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    ASSERT_EQ(user.asked.size(), 1u);
    EXPECT_EQ(user.containers[0], L"Мой ключ");
    EXPECT_NE(user.subjects[0].find(L"CN=Signer"), std::wstring::npos);
    EXPECT_NE(user.subjects[0].find(L"O=Test"), std::wstring::npos);
}

TEST_F(PinWindow, ThreadsThatNeedTheSameContainerAtOnceAskOnce) {
    user.answers = {"1234"};
    user.delay = std::chrono::milliseconds(100);
    std::atomic<int> unlocked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&unlocked] {
            if (UseKey(0) == 0) ++unlocked;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(unlocked.load(), 3);
    EXPECT_EQ(user.asked.size(), 1u);
}

TEST(MessageBoxHook, AWindowWhenTheHookShowsOneAndStderrOtherwise) {
    const PLATFORM_WINDOW_HOOKS hooks{sizeof(PLATFORM_WINDOW_HOOKS), nullptr, Box};
    ASSERT_TRUE(PlatformSetWindowHooks(&hooks));
    g_boxes.clear();
    testing::internal::CaptureStderr();
    // The hook answers a question; it cannot show the plain box (0): stderr takes it.
    EXPECT_EQ(MessageBoxW(nullptr, L"Удалить?", L"Вопрос", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Ошибка запуска файла", nullptr, MB_OK | MB_ICONERROR), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[0], "Удалить?|Вопрос");
    EXPECT_EQ(g_boxes[1], "Ошибка запуска файла|-");
    EXPECT_EQ(err, "Error: Ошибка запуска файла\n");

    PLATFORM_WINDOW_HOOKS wrong = hooks;
    wrong.cbSize = 4;
    EXPECT_FALSE(PlatformSetWindowHooks(&wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(PlatformSetWindowHooks(nullptr));
    EXPECT_EQ(PlatformGetWindowHooks().messageBox, nullptr);
}

}  // namespace
