// The benchmark's program: one signing or verification of a file per run, and a measuring
// mode that runs any command as a child and reports its wall time and peak resident set.
//
//   ostrel_bench measure COMMAND [ARGS...]        prints "wall_s=S rss_kib=K rc=N"
//   ostrel_bench sign-attach INPUT OUTPUT CERT.der ALG_ID
//   ostrel_bench sign-detach INPUT OUTPUT CERT.der ALG_ID
//   ostrel_bench verify-attach SIGNATURE
//   ostrel_bench verify-detach DATA SIGNATURE
//   ostrel_bench hash INPUT                       GOST R 34.11-94 through the provider, printed in hex
//
// The certificate is looked up in the "My" store of $OSTREL_CRYPT_ROOT by its DER. A
// verification succeeds when every signer's signature is valid.
#include <kestrum/certificate.h>
#include <kestrum/result.h>
#include <kestrum/signing.h>
#include <kestrum/signresult.h>
#include <kestrum/verify.h>

#include <win32/certstore.h>
#include <win32/cryptapi.h>

#include <fcntl.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
    const std::string s(text);
    return std::wstring(s.begin(), s.end());
}

int Measure(char** argv) {
    timespec start {};
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Microseconds, so that a run of a tiny file never measures as zero.
    std::printf("wall_s=%.6f rss_kib=%ld rc=%d\n", wall, usage.ru_maxrss, rc);
    return rc;
}

Kestrum::Certificate SignerOf(const char* derPath) {
    std::ifstream in(derPath, std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PCCERT_CONTEXT found = nullptr;
    if (!Kestrum::StoreOperation::FindCertFromBlob(der, L"", found) || found == nullptr)
        return Kestrum::Certificate();
    Kestrum::Certificate certificate(found);
    CertFreeCertificateContext(found);
    return certificate;
}

int Report(bool ok, const Kestrum::Result& result, const char* what) {
    if (ok)
        return 0;
    std::fprintf(stderr, "%s failed: code %d, error 0x%08X\n", what, result.code, result.lastError);
    return 1;
}

int Verdict(bool ok, const std::list<Kestrum::SignCheckingResult>& results, const Kestrum::Result& result) {
    if (!ok)
        return Report(false, result, "verification");
    for (const Kestrum::SignCheckingResult& r : results) {
        if (r.signatureStatus != 0) {
            std::fprintf(stderr, "a signature is not valid: 0x%08X\n", r.signatureStatus);
            return 1;
        }
    }
    return results.empty() ? 1 : 0;
}

// Hashes a file through the provider as the library does: reads of 64 KiB, one CryptHashData each.
int Hash(const char* path) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider, CALG_GOST_R3411_94, 0, 0, &hash)) {
        std::fprintf(stderr, "no GOST hash: error 0x%08X\n", GetLastError());
        return 1;
    }
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> buffer(65536);
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
        CryptHashData(hash, buffer.data(), static_cast<DWORD>(got), 0);
    close(fd);
    unsigned char value[32];
    DWORD size = sizeof value;
    if (got < 0 || !CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0))
        return 1;
    for (DWORD i = 0; i < size; ++i)
        std::printf("%02x", value[i]);
    std::printf("\n");
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ostrel_bench measure COMMAND [ARGS...]\n"
                 "       ostrel_bench sign-attach|sign-detach INPUT OUTPUT CERT.der ALG_ID\n"
                 "       ostrel_bench verify-attach SIGNATURE\n"
                 "       ostrel_bench verify-detach DATA SIGNATURE\n"
                 "       ostrel_bench hash INPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    if (mode == "measure" && argc >= 3)
        return Measure(argv + 2);
    if ((mode == "sign-attach" || mode == "sign-detach") && argc == 6) {
        const Kestrum::Certificate certificate = SignerOf(argv[4]);
        if (certificate.GetContext() == nullptr) {
            std::fprintf(stderr, "no certificate with a key for %s\n", argv[4]);
            return 1;
        }
        const unsigned int algId = static_cast<unsigned int>(std::strtoul(argv[5], nullptr, 0));
        Kestrum::Result result;
        const bool ok = mode == "sign-attach"
                            ? Kestrum::SignAttachFile(Wide(argv[2]), Wide(argv[3]), certificate, algId, 0, nullptr,
                                                      false, nullptr, &result)
                            : Kestrum::SignDetachFile(Wide(argv[2]), Wide(argv[3]), L"", certificate, algId, 0,
                                                      nullptr, false, nullptr, &result);
        return Report(ok, result, mode.c_str());
    }
    if (mode == "hash" && argc == 3)
        return Hash(argv[2]);
    if (mode == "verify-attach" && argc == 3) {
        std::list<Kestrum::SignCheckingResult> results;
        Kestrum::Result result;
        void* const store = nullptr;
        const bool ok = Kestrum::VerifyAttachSignFile(Wide(argv[2]), store, results, nullptr, &result);
        return Verdict(ok, results, result);
    }
    if (mode == "verify-detach" && argc == 4) {
        std::list<Kestrum::SignCheckingResult> results;
        Kestrum::Result result;
        void* const store = nullptr;
        const bool ok = Kestrum::VerifyDetachSignFile(Wide(argv[2]), Wide(argv[3]), store, results, nullptr, &result);
        return Verdict(ok, results, result);
    }
    return Usage();
}
