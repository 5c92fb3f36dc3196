// Content decryption with keys built into the target, one per content cipher (GOST 28147-89,
// AES-128, AES-256, 3DES): any bytes are read as an EnvelopedData, and its encrypted content is
// decrypted with the built-in key of its algorithm and the IV of its parameters, into memory
// and into a file, so that the segment reader, the cipher streams and the padding check see
// the input rather than the outer parse alone. Then the input itself is encrypted with that key
// and cut into segments its own bytes choose: it must decrypt back to the same bytes, whole or
// in segments, into a buffer of exactly its size.
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>

#include <win32/certstore.h>
#include <zurkit/errors.h>

#include "../../platform/crypt/internal.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

using namespace tarnicfuzz;

namespace {

struct BuiltInKey {
    ALG_ID alg;
    HCRYPTKEY key;
};

// The keys, made once: the secret is a fixed pattern, so every run sees the same cipher.
std::vector<BuiltInKey>& Keys() {
    static std::vector<BuiltInKey> keys = [] {
        std::vector<BuiltInKey> out;
        const struct {
            ALG_ID alg;
            DWORD provType;
        } kinds[] = {{CALG_GOST28147, PROV_GOST_2001}, {CALG_AES_128, PROV_RSA_AES},
                     {CALG_AES_256, PROV_RSA_AES}, {CALG_3DES, PROV_RSA_AES}};
        for (const auto& kind : kinds) {
            HCRYPTPROV prov = 0;
            Check(CryptAcquireContextA(&prov, nullptr, nullptr, kind.provType, CRYPT_VERIFYCONTEXT));
            Bytes secret(cryptimpl::SymmetricKeyLength(kind.alg));
            for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<BYTE>(0x5A ^ (i * 29));
            auto key = cryptimpl::NewSymmetricKey(cryptimpl::GetProvider(prov), kind.alg, secret.data(), secret.size(),
                                                  false);
            Check(key != nullptr);
            out.push_back(BuiltInKey{kind.alg, cryptimpl::AddKey(key)});
        }
        return out;
    }();
    return keys;
}

// The key of an algorithm, its streams started again from a fixed IV.
HCRYPTKEY KeyOf(ALG_ID alg) {
    for (const BuiltInKey& k : Keys()) {
        if (k.alg != alg) continue;
        const BYTE iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        Check(CryptSetKeyParam(k.key, KP_IV, iv, 0));
        return k.key;
    }
    return 0;
}

bool ToMemory(HCRYPTKEY key, tarnic::EncryptedContentInfo& eci, Bytes& out, size_t room) {
    out.assign(room + 1, 0xEE);
    tarnic::ToSignStruct target;
    target.data = out.data();
    target.end = room;
    bool ok = false;
    try {
        ok = tarnic::DecryptContent(key, eci, target);
    } catch (const XZURStatus&) {
    }
    Check(out[room] == 0xEE);
    Check(!ok || target.end <= room);
    if (ok) out.resize(static_cast<size_t>(target.end));
    return ok;
}

void ToFile(HCRYPTKEY key, tarnic::EncryptedContentInfo& eci) {
    std::string path = Scratch("plain");
    std::remove(path.c_str());
    tarnic::ToSignStruct target;
    target.flags = tarnic::ToSignStruct::InFile;
    target.data = &path[0];
    bool ok = false;
    try {
        ok = tarnic::DecryptContent(key, eci, target);
    } catch (const XZURStatus&) {
    }
    // A failed decryption leaves no output behind.
    Check(ok || ::access(path.c_str(), F_OK) != 0);
}

void Envelope(const uint8_t* data, size_t size) {
    tarnic::EnvelopedData env;
    int err = 0;
    env.ReadObject(data, static_cast<DWORD>(size), &err);
    if (err != 0) return;
    tarnic::EncryptedContentInfo& eci = env.encryptedContentInfo;
    const std::string oid(reinterpret_cast<const char*>(eci.contentEncryptionAlgorithm.ObjId.pbData),
                          eci.contentEncryptionAlgorithm.ObjId.cbData);
    HCRYPTKEY key = KeyOf(CertOIDToAlgId(oid.c_str()));
    if (key == 0 || !tarnic::DecryptKeyParam(key, eci.contentEncryptionAlgorithm)) return;
    Bytes plain;
    ToMemory(key, eci, plain, static_cast<size_t>(eci.GetOpenTextSize()));
    ToFile(key, eci);
}

// The input encrypted with the key, in one piece and in segments, decrypts to itself.
void RoundTrip(const uint8_t* data, size_t size) {
    const BuiltInKey& chosen = Keys()[size % Keys().size()];
    const HCRYPTKEY key = KeyOf(chosen.alg);
    Bytes cipher(data, data + size);
    cipher.resize(size + 16);
    DWORD length = static_cast<DWORD>(size);
    Check(CryptEncrypt(key, 0, TRUE, 0, cipher.data(), &length, static_cast<DWORD>(cipher.size())));
    cipher.resize(length);

    Bytes segments;
    for (size_t pos = 0, i = 0; pos < cipher.size(); ++i) {
        const size_t n = std::min<size_t>(cipher.size() - pos, i < size ? data[i] + 1u : cipher.size());
        segments.push_back(0x04);
        if (n >= 0x100) segments.push_back(0x82), segments.push_back(static_cast<BYTE>(n >> 8));
        else if (n >= 0x80) segments.push_back(0x81);
        segments.push_back(static_cast<BYTE>(n));
        segments.insert(segments.end(), cipher.begin() + static_cast<std::ptrdiff_t>(pos),
                        cipher.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    }
    for (bool segmented : {false, true}) {
        tarnic::EncryptedContentInfo eci;
        const Bytes& content = segmented ? segments : cipher;
        eci.content = IdentObj(content.empty() ? nullptr : content.data(), static_cast<DWORD>(content.size()));
        eci.flags = segmented ? tarnic::EncryptedContentInfo::Constructed : 0;
        Bytes plain;
        KeyOf(chosen.alg);
        Check(ToMemory(key, eci, plain, size));
        Check(plain == Bytes(data, data + size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    Envelope(data, size);
    RoundTrip(data, size);
    return 0;
}
