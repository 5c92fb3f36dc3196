// Key containers on disk: any bytes as a container file are opened by each provider family,
// and a container that opens is read the way signing and decryption read one (its name, the
// key pair of each spec, the PIN that unlocks a protected key). The test PKI's PIN is the one
// given, so its protected containers open too.
#include <win32/cryptapi.h>

#include <ostrel/fuzzkit.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

using namespace ostrelfuzz;

namespace {

const char kName[] = "fuzz";
const char kPin[] = "S3cretPin7319";

const std::string& ContainerFile() {
    static const std::string path = [] {
        setenv("OSTREL_CRYPT_ROOT", Scratch("").c_str(), 1);
        const std::string keys = Scratch("keys");
        ::mkdir(keys.c_str(), 0700);
        return keys + "/" + kName + ".key";
    }();
    return path;
}

void Read(HCRYPTPROV prov) {
    char name[300];
    DWORD size = sizeof name;
    Check(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &size, 0));
    Check(size == sizeof kName && std::strcmp(name, kName) == 0);
    for (bool unlocked : {false, true}) {
        for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
            HCRYPTKEY key = 0;
            if (!CryptGetUserKey(prov, spec, &key)) {
                Check(GetLastError() != 0);
                continue;
            }
            DWORD bits = 0;
            size = sizeof bits;
            Check(CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0) && bits != 0);
            Check(CryptDestroyKey(key));
        }
        if (!unlocked && !CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(kPin), 0))
            Check(GetLastError() != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    SaveBytes(ContainerFile(), data, size);
    for (DWORD type : {PROV_GOST_2001, PROV_RSA_AES, PROV_RSA_FULL}) {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextA(&prov, kName, nullptr, type, CRYPT_SILENT)) {
            Check(GetLastError() != 0);
            continue;
        }
        Read(prov);
        Check(CryptReleaseContext(prov, 0));
    }
    return 0;
}
