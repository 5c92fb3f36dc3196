// The module's entry points: class objects, unloading and registration.
#include "ostrel/shellcontract.h"
#include "registration.h"
#include "shellcontroller.h"
#include "win32/errors.h"

namespace ostrel::shellext {
// The count DllCanUnloadNow reads: any non-zero value keeps the module loaded.
long ModuleObjects();

namespace {

class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only IUnknown and IClassFactory are served; *ppv is cleared first, so every failure
        // leaves it null.
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory lives as long as the module.
    ULONG AddRef() override { return 2; }
    // Never deletes: g_factory is a static object, so its counts are fixed values.
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The controller cannot be aggregated.
        if (outer) return CLASS_E_NOAGGREGATION;
        ShellController* object = new ShellController;
        HRESULT hr = object->QueryInterface(riid, ppv);
        // Drops this function's own reference after QueryInterface, so the caller's reference from
        // a successful query is what remains.
        object->Release();
        return hr;
    }
    // Each lock call should be paired with an unlock call.
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }
};

ClassFactory g_factory;

}  // namespace
}  // namespace ostrel::shellext

using namespace ostrel::shellext;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                             REFIID riid,
                                                                             void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // One class ID alone is served; any other is refused before the factory is queried.
    if (clsid != ostrel::contract::kShellControllerClassId) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_FALSE keeps the module loaded while ModuleObjects reports anything.
    return ModuleObjects() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return RegisterModule();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return UnregisterModule();
}
