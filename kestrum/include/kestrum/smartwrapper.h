// Scope objects for CryptoAPI handles, and the temporary file that removes itself.
//
// Every handle the library creates is held in a SmartWrapper, so that each way out of an
// operation (returns and exceptions alike) releases it:
//     Kestrum::SmartWrapper<HCRYPTPROV, Kestrum::CryptProvHandleTraits> prov(0);
//     if (!CryptAcquireContextA(&prov.handle, ...)) ...
// To hand the handle on, copy it out and set the member to 0 (or call Detach).
#pragma once

#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/types.h>

#include <string>

namespace Kestrum {

template <class Handle, class Traits>
class SmartWrapper {
public:
    explicit SmartWrapper(Handle h = Handle(), BOOL ownsHandle = TRUE) : handle(h), owns(ownsHandle) {}
    SmartWrapper(const SmartWrapper&) = delete;
    SmartWrapper& operator=(const SmartWrapper&) = delete;
    virtual ~SmartWrapper() {
        if (handle && owns)
            Traits::Release(handle);
    }

    // Gives the handle up: the wrapper no longer releases it.
    Handle Detach() {
        Handle h = handle;
        handle = Handle();
        return h;
    }

    Handle handle;  // 0 (null) means none
    BOOL owns;      // whether the wrapper releases the handle
};

struct CertContextTraits {
    static void Release(PCCERT_CONTEXT h) { CertFreeCertificateContext(h); }
};
struct CertStoreHandleTraits {
    static void Release(HCERTSTORE h) { CertCloseStore(h, 0); }
};
struct CertChainContextTraits {
    static void Release(PCCERT_CHAIN_CONTEXT h) { CertFreeCertificateChain(h); }
};
struct CryptProvHandleTraits {
    static void Release(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
};
struct CryptKeyHandleTraits {
    static void Release(HCRYPTKEY h) { CryptDestroyKey(h); }
};
struct CryptHashHandleTraits {
    static void Release(HCRYPTHASH h) { CryptDestroyHash(h); }
};
struct CryptOIDFuncAddrHandleTraits {
    static void Release(HCRYPTOIDFUNCADDR h) { CryptFreeOIDFunctionAddress(h, 0); }
};

typedef SmartWrapper<PCCERT_CONTEXT, CertContextTraits> CertContextWrapper;
typedef SmartWrapper<HCERTSTORE, CertStoreHandleTraits> CertStoreWrapper;
typedef SmartWrapper<PCCERT_CHAIN_CONTEXT, CertChainContextTraits> CertChainWrapper;
typedef SmartWrapper<HCRYPTPROV, CryptProvHandleTraits> CryptProvWrapper;
typedef SmartWrapper<HCRYPTKEY, CryptKeyHandleTraits> CryptKeyWrapper;
typedef SmartWrapper<HCRYPTHASH, CryptHashHandleTraits> CryptHashWrapper;
typedef SmartWrapper<HCRYPTOIDFUNCADDR, CryptOIDFuncAddrHandleTraits> CryptOIDFuncAddrWrapper;

// A uniquely named temporary file in the user's temporary folder, made on the first GetPath
// and removed when the object ends. The file is created once, exclusively and without
// following links, readable and writable by its owner only (signed and decrypted content
// passes through it), and is held open for the object's whole life: it is reached through
// its descriptor, never again through its name in the folder.
class TempFile {
public:
    TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    virtual ~TempFile();

    // The path to open the file by ("/proc/self/fd/N", which leads to this very file whatever
    // is done to its name); the first call creates the file. Empty when it cannot be made; the
    // next call tries again.
    std::string& GetPath();
    // The file's name in the temporary folder (8-bit, the thread's ANSI code page); empty
    // before the file is made.
    const std::string& GetName() const { return name_; }
    // Makes the new, empty, uniquely named file held by this object (when it holds none yet)
    // and returns the path to open it by; empty on failure.
    std::string GenerateTempFile();

private:
    std::string name_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace Kestrum
