// The test PKI of the crypto library's tests, built once per test program.
//
// kestrumtest::Pki::Get() runs make_pki.sh (the openssl command with the GOST engine, and the
// certificate tool for the stores) in a temporary folder on its first call, points
// $OSTREL_CRYPT_ROOT at the folder's stores and key containers, and removes the folder when the
// program ends. The certificates (names as in make_pki.sh):
//   GOST: gost-ca, signer, pin-signer, recipient, recipient2, tsa, expired, notyet, revoked,
//         wrongusage, pkup, pkup-open, emptyski, names
//   RSA:  rsa-ca, rsa-signer, rsa-recipient
// Tests that change stores or containers take a ScopedCryptRoot: a copy of the kit's root (or
// an empty one) that is theirs alone while it lives.
//
//   const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
//   ASSERT_TRUE(pki.Ready()) << pki.Problem();
//   Kestrum::Certificate signer = Kestrum::Certificate::CreateCertFromByteArray(pki.Der("signer"));
#pragma once

#include <ostrel/testkit.h>
#include <win32/types.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrumtest {

// The shared kit's bytes, temporary folders, files and shell commands, under the names these
// tests use.
using ostreltest::Bytes;
using ostreltest::Quote;
using ostreltest::ReadText;
using ostreltest::RemoveTree;
using ostreltest::Shell;
using ostreltest::TempDir;
inline Bytes ReadFile(const std::string& path) { return ostreltest::ReadAll(path); }
inline bool WriteFile(const std::string& path, const Bytes& bytes) { return ostreltest::WriteAll(path, bytes); }

// The PIN of pin-signer's key container.
inline const char* PinOfPinSigner() { return "S3cretPin7319"; }

// The folder of this header, from which the script and the other test sources are found.
// The folder of the running test program (the build's bin folder, where the tools are).
inline std::string ProgramDir() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// This folder. The compiler names the file absolutely, or relative to the build folder (the
// parent of the programs' folder) when the build folder lies inside the sources; tests run in
// folders of their own, so a relative name is resolved against the build folder.
inline std::string SupportDir() {
    std::string file = __FILE__;
    if (!file.empty() && file[0] != '/')
        file = ProgramDir() + "/../" + file;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

inline FILETIME FileTimeFromUnix(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

inline int64_t UnixFromFileTime(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// "20261213091240Z" (UTC) as seconds since 1970; -1 when it cannot be read.
inline int64_t UnixFromGeneralizedTime(const std::string& text) {
    struct tm parts = {};
    if (text.size() < 15 || strptime(text.c_str(), "%Y%m%d%H%M%S", &parts) == nullptr)
        return -1;
    return static_cast<int64_t>(timegm(&parts));
}

class Pki {
public:
    // The first call builds the PKI and points $OSTREL_CRYPT_ROOT at it; later calls leave the
    // variable alone (a ScopedCryptRoot may have it).
    static Pki& Get() {
        static Pki pki;
        return pki;
    }

    bool Ready() const { return ready_; }
    // Why the PKI is not ready (the script's log).
    const std::string& Problem() const { return problem_; }

    const std::string& Dir() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // The $OSTREL_CRYPT_ROOT of the kit: its stores and key containers.
    std::string Root() const { return dir_.File("root"); }
    std::string CertPath(const std::string& name) const { return File(name + ".crt"); }
    std::string KeyPath(const std::string& name) const { return File(name + ".key"); }
    std::string DerPath(const std::string& name) const { return File(name + ".der"); }
    Bytes Der(const std::string& name) const { return ReadFile(DerPath(name)); }
    // The openssl configuration that loads the GOST engine and holds the [tsa] section of the
    // tsa certificate: the OPENSSL_CONF of every openssl command on this PKI.
    std::string OpensslConf() const { return File("openssl.cnf"); }
    std::string CertTool() const { return ProgramDir() + "/ostrel-certtool"; }
    // The local time-stamp server of the PKI request library's tests (python3); give it
    // --conf OpensslConf().
    std::string TsaServerScript() const { return SupportDir() + "/../../../pomrel/tests/tsa/tsa_server.py"; }

    // The private-key usage period of "pkup" (and the start of "pkup-open"), seconds since 1970.
    int64_t PkupNotBefore() const { return pkupFrom_; }
    int64_t PkupNotAfter() const { return pkupTo_; }

    // Runs `openssl ARGS` with the kit's configuration; its standard output goes to output
    // (when given), its errors to openssl.log. True when it exits with 0.
    bool Openssl(const std::string& args, std::string* output = nullptr) const {
        const std::string out = File("openssl.out");
        const bool ok = Shell("OPENSSL_CONF=" + Quote(OpensslConf()) + " openssl " + args + " >" + Quote(out) +
                              " 2>>" + Quote(File("openssl.log")) + " </dev/null") == 0;
        if (output != nullptr)
            *output = ReadText(out);
        return ok;
    }

private:
    Pki() : dir_("kestrum-pki") {
        if (dir_.Path().empty()) {
            problem_ = "no temporary folder";
            return;
        }
        if (access(CertTool().c_str(), X_OK) != 0) {
            problem_ = CertTool() + " is missing: build the target ostrel-certtool";
            return;
        }
        const std::string log = File("make_pki.log");
        const char* prepared = getenv("KESTRUM_TEST_PKI");
        if (prepared != nullptr && access((std::string(prepared) + "/ready").c_str(), F_OK) == 0) {
            // ctest made the PKI once for the whole run: each program takes a copy of its own
            // (tests change stores and CA databases) and moves the configuration's paths to it.
            if (Shell("cp -a " + Quote(std::string(prepared) + "/.") + " " + Quote(dir_.Path())) != 0 ||
                !MovePaths(OpensslConf(), prepared, dir_.Path())) {
                problem_ = std::string("the PKI of ") + prepared + " cannot be copied";
                return;
            }
        } else {
            const int rc = Shell("sh " + Quote(SupportDir() + "/make_pki.sh") + " " + Quote(dir_.Path()) + " " +
                                 Quote(CertTool()) + " >" + Quote(log) + " 2>&1 </dev/null");
            if (rc != 0) {
                problem_ = "make_pki.sh failed (" + std::to_string(rc) + "):\n" + ReadText(log);
                return;
            }
        }
        if (!PatchEmptyKeyId()) {
            problem_ = "emptyski.der cannot be patched";
            return;
        }
        const std::string times = ReadText(File("pkup.times"));
        const size_t blank = times.find(' ');
        pkupFrom_ = UnixFromGeneralizedTime(times.substr(0, blank));
        pkupTo_ = blank == std::string::npos ? -1 : UnixFromGeneralizedTime(times.substr(blank + 1));
        ready_ = pkupFrom_ > 0 && pkupTo_ > 0;
        if (!ready_)
            problem_ = "pkup.times cannot be read";
        else
            setenv("OSTREL_CRYPT_ROOT", Root().c_str(), 1);
    }
    Pki(const Pki&) = delete;
    Pki& operator=(const Pki&) = delete;

    // Replaces every occurrence of the folder `from` in the text file at path by `to`.
    static bool MovePaths(const std::string& path, const std::string& from, const std::string& to) {
        std::string text = ReadText(path);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return WriteFile(path, Bytes(text.begin(), text.end()));
    }

    // emptyski carries its empty key identifier under 2.5.29.99 (openssl drops an empty one);
    // the identifier 2.5.29.14 has the same length.
    bool PatchEmptyKeyId() {
        Bytes der = Der("emptyski");
        const unsigned char from[] = {0x06, 0x03, 0x55, 0x1D, 0x63};
        for (size_t i = 0; i + sizeof(from) <= der.size(); ++i) {
            if (std::equal(from, from + sizeof(from), der.begin() + static_cast<long>(i))) {
                der[i + 4] = 0x0E;
                return WriteFile(DerPath("emptyski"), der);
            }
        }
        return false;
    }

    TempDir dir_;
    bool ready_ = false;
    std::string problem_;
    int64_t pkupFrom_ = -1;
    int64_t pkupTo_ = -1;
};

// $OSTREL_CRYPT_ROOT pointed at a folder of one test: a copy of the kit's stores and key
// containers, or an empty root. The previous value comes back when the object ends.
class ScopedCryptRoot {
public:
    explicit ScopedCryptRoot(bool copyOfPki = true) : dir_("kestrum-root") {
        // The kit first: its first use sets the variable that comes back afterwards.
        const std::string source = copyOfPki ? Pki::Get().Root() : std::string();
        const char* previous = getenv("OSTREL_CRYPT_ROOT");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_)
            previous_ = previous;
        root_ = dir_.File("root");
        if (copyOfPki) {
            ok_ = Pki::Get().Ready() && Shell("cp -a " + Quote(source) + " " + Quote(root_)) == 0;
        } else {
            ok_ = mkdir(root_.c_str(), 0700) == 0;
        }
        setenv("OSTREL_CRYPT_ROOT", root_.c_str(), 1);
    }
    ~ScopedCryptRoot() {
        if (hadPrevious_)
            setenv("OSTREL_CRYPT_ROOT", previous_.c_str(), 1);
        else
            unsetenv("OSTREL_CRYPT_ROOT");
    }
    ScopedCryptRoot(const ScopedCryptRoot&) = delete;
    ScopedCryptRoot& operator=(const ScopedCryptRoot&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Path() const { return root_; }

private:
    TempDir dir_;
    std::string root_;
    std::string previous_;
    bool hadPrevious_ = false;
    bool ok_ = false;
};

}  // namespace kestrumtest
