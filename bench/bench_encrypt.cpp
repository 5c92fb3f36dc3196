// The encryption part of the benchmark: one encryption or decryption of a file per run
// (bench/run.sh measures each run with `ostrel_bench measure`).
//
//   ostrel_bench_encrypt encrypt INPUT OUTPUT ALG_OID RECIPIENT.der...
//   ostrel_bench_encrypt decrypt INPUT OUTPUT CERT.der
//
// Encryption uses the default provider of the type that serves the algorithm (75 for GOST,
// 24 otherwise). The decrypting certificate is looked up in the "My" store of
// $OSTREL_CRYPT_ROOT by its DER.
#include <kestrum/certificate.h>
#include <kestrum/encryption.h>
#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>

#include <tarnic/contentkey.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ReadDer(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Report(bool ok, const Kestrum::Result& result, const char* what) {
    if (ok)
        return 0;
    std::fprintf(stderr, "%s failed: code %d, error 0x%08X\n", what, result.code, result.lastError);
    return 1;
}

int Encrypt(int argc, char** argv) {
    std::list<Kestrum::Certificate> recipients;
    for (int i = 5; i < argc; ++i)
        recipients.push_back(Kestrum::Certificate::CreateCertFromByteArray(ReadDer(argv[i])));
    char* const algOid = argv[4];
    Kestrum::CryptProvWrapper provider(0);
    const DWORD type = tarnic::IsGostAlg(algOid) ? PROV_GOST_2001 : PROV_RSA_AES;
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) {
        std::fprintf(stderr, "no provider of type %u\n", type);
        return 1;
    }
    Kestrum::Result result;
    const bool ok = Kestrum::FileEncrypt(Kestrum::AnsiToWide(argv[2]), Kestrum::AnsiToWide(argv[3]), recipients,
                                         provider.handle, algOid, false, nullptr, &result);
    return Report(ok, result, "encryption");
}

int Decrypt(char** argv) {
    PCCERT_CONTEXT found = nullptr;
    if (!Kestrum::StoreOperation::FindCertFromBlob(ReadDer(argv[4]), L"", found) || found == nullptr) {
        std::fprintf(stderr, "no certificate with a key for %s\n", argv[4]);
        return 1;
    }
    const Kestrum::Certificate certificate(found);
    CertFreeCertificateContext(found);
    Kestrum::Result result;
    const bool ok = Kestrum::FileDecrypt(Kestrum::AnsiToWide(argv[2]), Kestrum::AnsiToWide(argv[3]), certificate,
                                         nullptr, &result);
    return Report(ok, result, "decryption");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "encrypt" && argc >= 6)
        return Encrypt(argc, argv);
    if (mode == "decrypt" && argc == 5)
        return Decrypt(argv);
    std::fprintf(stderr,
                 "usage: ostrel_bench_encrypt encrypt INPUT OUTPUT ALG_OID RECIPIENT.der...\n"
                 "       ostrel_bench_encrypt decrypt INPUT OUTPUT CERT.der\n");
    return 2;
}
