// Helpers the crypto library's tests share: repeatable data, what a folder holds, paths as the
// library's wide strings, and the openssl command signing and Base64-encoding files.
#pragma once

#include "pki.h"

#include <kestrum/logging.h>

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace kestrumtest {

// Repeatable pseudo-random bytes: the high bytes of a linear congruential sequence that starts
// from `start`.
inline Bytes Pattern(size_t size, unsigned start) {
    Bytes out(size);
    unsigned x = start;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

// The same for small seeds (1, 2, 3...), spread over the whole range so that neighbouring
// seeds give unrelated data.
inline Bytes SeededPattern(size_t size, unsigned seed, unsigned offset = 1) {
    return Pattern(size, seed * 2654435761u + offset);
}

// A path as the library's functions take it.
inline std::wstring W(const std::string& path) { return Kestrum::AnsiToWide(path); }

// Anything by that name, a dangling link too.
inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, "." and ".." left out: a failed operation leaves nothing stray behind.
inline std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Files that the peer makes once for a test program, beside the PKI. A set derives from this
// (Files is the set's own class, which makes the files in its private constructor and sets ok).
template <class Files>
class PeerFiles {
public:
    static Files& Get() {
        static Files instance;
        return instance;
    }

    const Pki& pki;
    bool ok = false;

    std::string Path(const std::string& name) const { return pki.File(name); }
    // What the peer said, to show when ok is false.
    std::string Log() const { return ReadText(pki.File("openssl.log")); }

protected:
    PeerFiles() : pki(Pki::Get()) {}
};

// " -signer CERT -inkey KEY" of a signer of the PKI, for `openssl cms -sign`.
inline std::string SignerArgs(const Pki& pki, const std::string& name) {
    return " -signer " + Quote(pki.CertPath(name)) + " -inkey " + Quote(pki.KeyPath(name));
}

// The peer's GOST R 34.11-94 signature of a file, as DER; args names the signers and options.
inline bool PeerSign(const Pki& pki, const std::string& in, const std::string& out, const std::string& args) {
    return pki.Openssl("cms -sign -binary -md md_gost94 -in " + Quote(in) + " -outform DER -out " + Quote(out) +
                       args);
}

// A file as one line of Base64, and back.
inline bool PeerBase64(const Pki& pki, const std::string& in, const std::string& out) {
    return pki.Openssl("base64 -A -in " + Quote(in) + " -out " + Quote(out));
}
inline bool PeerBase64Decode(const Pki& pki, const std::string& in, const std::string& out) {
    return pki.Openssl("base64 -d -A -in " + Quote(in) + " -out " + Quote(out));
}

}  // namespace kestrumtest
