// The encryption part of the benchmark: one encryption or decryption of a file per run
// (bench/run.sh measures each run with `ostrel_bench measure`).
//
//   ostrel_bench_encrypt encrypt INPUT OUTPUT ALG_OID RECIPIENT.der...
//   ostrel_bench_encrypt decrypt INPUT OUTPUT CERT.der
//   ostrel_bench_encrypt cipher encrypt|decrypt INPUT OUTPUT
//
// The last is the raw cipher: GOST 28147-89 CFB with a fresh key, the file run through
// CryptEncrypt or CryptDecrypt in pieces of 64 KiB (as the library reads it) and written out.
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

#include <fcntl.h>
#include <unistd.h>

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

int Cipher(const std::string& direction, const char* input, const char* output) {
    Kestrum::CryptProvWrapper provider(0);
    HCRYPTKEY key = 0;
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT) ||
        !CryptGenKey(provider.handle, CALG_GOST28147, 0, &key)) {
        std::fprintf(stderr, "no GOST cipher: error 0x%08X\n", GetLastError());
        return 1;
    }
    const int in = open(input, O_RDONLY);
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    std::vector<unsigned char> buffer(65536);
    bool ok = true;
    ssize_t got = 0;
    while (ok && (got = read(in, buffer.data(), buffer.size())) > 0) {
        DWORD len = static_cast<DWORD>(got);
        ok = direction == "encrypt" ? CryptEncrypt(key, 0, FALSE, 0, buffer.data(), &len, len)
                                    : CryptDecrypt(key, 0, FALSE, 0, buffer.data(), &len);
        ok = ok && write(out, buffer.data(), len) == static_cast<ssize_t>(len);
    }
    close(in);
    ok = close(out) == 0 && ok && got == 0;
    CryptDestroyKey(key);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "encrypt" && argc >= 6)
        return Encrypt(argc, argv);
    if (mode == "decrypt" && argc == 5)
        return Decrypt(argv);
    if (mode == "cipher" && argc == 5)
        return Cipher(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: ostrel_bench_encrypt encrypt INPUT OUTPUT ALG_OID RECIPIENT.der...\n"
                 "       ostrel_bench_encrypt decrypt INPUT OUTPUT CERT.der\n"
                 "       ostrel_bench_encrypt cipher encrypt|decrypt INPUT OUTPUT\n");
    return 2;
}
