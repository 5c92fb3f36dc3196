// The property file that a system store keeps beside a certificate: any text is read back by
// the store when it opens, and the certificate's properties then come out whole (the key
// provider block, the key spec, the friendly name, the private key it names). What the reader
// takes writes again to a text that reads to the same properties.
#include "../crypt/certimpl.h"

#include <ostrel/fuzzkit.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

const Bytes& FixtureCertificate() {
    static const Bytes der = [] {
        const std::string file = __FILE__;
        return LoadBytes(file.substr(0, file.rfind('/')) + "/../../tarnic/tests/fixtures/kind_cert.der");
    }();
    return der;
}

// The store folder of "My" under a root of the process's own, with the fixture certificate.
const std::string& StoreFolder() {
    static const std::string folder = [] {
        setenv("OSTREL_CRYPT_ROOT", Scratch("").c_str(), 1);
        const std::string path = certimpl::StoreFolder("My");
        ::mkdir(certimpl::StoresFolder().c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
        const Bytes& der = FixtureCertificate();
        Check(!der.empty());
        SaveBytes(path + "/fixture.cer", der.data(), der.size());
        return path;
    }();
    return folder;
}

void ReadProperty(PCCERT_CONTEXT cert, DWORD id) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, id, nullptr, &size)) {
        Check(GetLastError() == CRYPT_E_NOT_FOUND);
        return;
    }
    std::vector<unsigned long long> value(size / 8 + 1);
    Check(CertGetCertificateContextProperty(cert, id, value.data(), &size));
    if (id != CERT_KEY_PROV_INFO_PROP_ID) return;
    const CRYPT_KEY_PROV_INFO& info = *reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(value.data());
    auto inside = [&](const void* p, size_t n) { return Inside(p, n, value.data(), size); };
    Check(inside(info.pwszContainerName, sizeof(wchar_t)) && inside(info.pwszProvName, sizeof(wchar_t)));
    Check(std::wcslen(info.pwszContainerName) < size && std::wcslen(info.pwszProvName) < size);
    for (DWORD i = 0; i < info.cProvParam; ++i) {
        Check(inside(&info.rgProvParam[i], sizeof info.rgProvParam[i]));
        Check(info.rgProvParam[i].cbData == 0 || inside(info.rgProvParam[i].pbData, info.rgProvParam[i].cbData));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    certimpl::Properties props;
    if (certimpl::ParseProperties(text, props)) {
        const std::string written = certimpl::SerializeProperties(props);
        certimpl::Properties again;
        Check(certimpl::ParseProperties(written, again));
        Check(certimpl::SerializeProperties(again) == written);
    }

    const std::string folder = StoreFolder();
    SaveBytes(folder + "/fixture.prop", data, size);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, "My");
    Check(store != nullptr);
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    Check(cert != nullptr);
    for (DWORD id : {CERT_KEY_PROV_INFO_PROP_ID, CERT_KEY_SPEC_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID})
        ReadProperty(cert, id);
    std::wstring name(CertGetNameStringW(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0), L'\0');
    Check(CertGetNameStringW(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, &name[0],
                             static_cast<DWORD>(name.size())) == name.size());
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    if (CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec, &callerFrees))
        CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(cert);
    Check(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
    return 0;
}
