// The provider's PIN window: a locked key used through a context that may ask is unlocked with
// the PIN the user types in the dialog library's window (windowhooks.h). A PIN accepted there is
// kept per container for the life of the process, so a run over many files asks once; within a
// run the program has marked, a cancelled entry holds for the container until the run ends.
#include "internal.h"

#include "../win32/internal.h"

#include <openssl/crypto.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace cryptimpl {

namespace {

// The accepted PINs, by the container file's path (a store root of its own is another container).
class KeptPins {
public:
    ~KeptPins() { Clear(); }

    bool Find(const std::string& id, std::string& pin) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_pins.find(id);
        if (it == m_pins.end()) return false;
        pin = it->second;
        return true;
    }
    void Keep(const std::string& id, const std::string& pin) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string& slot = m_pins[id];
        Wipe(slot);
        slot = pin;
    }
    void Forget(const std::string& id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_pins.find(id);
        if (it == m_pins.end()) return;
        Wipe(it->second);
        m_pins.erase(it);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& entry : m_pins) Wipe(entry.second);
        m_pins.clear();
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_pins;
};

KeptPins& Kept() {
    static KeptPins pins;
    return pins;
}

// The containers whose PIN entry the user cancelled in the run under way, by the same key as the
// kept PINs; remembered only between the program's marks of a run's start and end.
class CancelledInRun {
public:
    void Begin() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_inRun = true;
        m_ids.clear();
    }
    void End() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_inRun = false;
        m_ids.clear();
    }
    void Remember(const std::string& id) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_inRun) m_ids.insert(id);
    }
    bool Contains(const std::string& id) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ids.count(id) != 0;
    }

private:
    std::mutex m_lock;
    bool m_inRun = false;
    std::set<std::string> m_ids;
};

CancelledInRun& Cancelled() {
    static CancelledInRun cancelled;
    return cancelled;
}

// One question at a time: a second thread that needs the same container finds its PIN kept
// once the first question is answered.
std::mutex g_questionLock;

std::string ContainerId(const Provider& prov) { return KeysFolder() + "/" + prov.container; }

// Unlocks prov with the kept PIN of its container; a kept PIN that no longer fits is forgotten.
bool UnlockWithKeptPin(Provider& prov, const std::string& id) {
    std::string pin;
    if (!Kept().Find(id, pin)) return false;
    EVP_PKEY* key = KeyFromPem(prov.pem, pin);
    Wipe(pin);
    if (key == nullptr) {
        Kept().Forget(id);
        return false;
    }
    prov.key.reset(key);
    return true;
}

}  // namespace

DWORD UnlockWithKeptOrAskedPin(Provider& prov, bool mayAsk) {
    const std::string id = ContainerId(prov);
    if (UnlockWithKeptPin(prov, id)) return 0;
    if (!mayAsk || prov.silent) return NTE_SILENT_CONTEXT;
    const PLATFORM_WINDOW_HOOKS hooks = PlatformGetWindowHooks();
    if (hooks.pinPrompt == nullptr) return NTE_SILENT_CONTEXT;

    std::lock_guard<std::mutex> question(g_questionLock);
    if (UnlockWithKeptPin(prov, id)) return 0;
    if (Cancelled().Contains(id)) return SCARD_W_CANCELLED_BY_USER;
    const std::wstring container = platform_win32::Utf8ToWide(prov.container);
    PLATFORM_PIN_REQUEST request{sizeof(PLATFORM_PIN_REQUEST), container.c_str(),
                                 prov.subject.empty() ? nullptr : prov.subject.c_str(), FALSE};
    std::vector<char> buffer(PLATFORM_MAX_PIN_BYTES + 1);
    for (;;) {
        OPENSSL_cleanse(buffer.data(), buffer.size());
        const int answer = hooks.pinPrompt(&request, buffer.data(), static_cast<DWORD>(buffer.size()));
        buffer.back() = '\0';
        if (answer != PLATFORM_PROMPT_OK) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            if (answer == PLATFORM_PROMPT_UNAVAILABLE) return NTE_SILENT_CONTEXT;
            Cancelled().Remember(id);
            return SCARD_W_CANCELLED_BY_USER;
        }
        std::string pin(buffer.data());
        OPENSSL_cleanse(buffer.data(), buffer.size());
        EVP_PKEY* key = pin.empty() ? nullptr : KeyFromPem(prov.pem, pin);
        if (key != nullptr) {
            prov.key.reset(key);
            Kept().Keep(id, pin);
            Wipe(pin);
            return 0;
        }
        Wipe(pin);
        request.wrongPin = TRUE;
    }
}

}  // namespace cryptimpl

extern "C" void PlatformForgetPins(void) { cryptimpl::Kept().Clear(); }

extern "C" void PlatformBeginPinRun(void) { cryptimpl::Cancelled().Begin(); }

extern "C" void PlatformEndPinRun(void) { cryptimpl::Cancelled().End(); }
