// Content decryption with keys built into the target, one per content cipher (GOST 28147-89,
// AES-128, AES-256, 3DES): any bytes are read as an EnvelopedData, and its encrypted content is
// decrypted with the built-in key of its algorithm and the IV of its parameters, into memory
// and into a file, so that the segment reader, the cipher streams and the padding check see
// the input rather than the outer parse alone. The fixtures' recipients are built in too (their
// keys in containers made once, their certificates naming them): an envelope for one of them
// has its key unwrapped and its parameters applied as decryption does, then its content
// decrypted. Last, the input itself is encrypted with a built-in key and cut into segments its
// own bytes choose: it must decrypt back to the same bytes, whole or in segments, into a buffer
// of exactly its size.
#include <tarnic/base64file.h>
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>

#include <win32/certstore.h>
#include <zurkit/errors.h>

#include "../../platform/crypt/internal.h"
#include "fuzz_support.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tarnicfuzz;

namespace {

struct BuiltInKey {
    ALG_ID alg;
    HCRYPTKEY key;
    HCRYPTPROV prov;
};

// Handles made once and given back when the process ends, so that the leak check at exit sees
// nothing left behind.
struct KeySet : std::vector<BuiltInKey> {
    ~KeySet() {
        for (const BuiltInKey& k : *this) {
            CryptDestroyKey(k.key);
            CryptReleaseContext(k.prov, 0);
        }
    }
};

// The keys, made once: the secret is a fixed pattern, so every run sees the same cipher.
const KeySet& Keys() {
    static const KeySet keys = [] {
        KeySet out;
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
            out.push_back(BuiltInKey{kind.alg, cryptimpl::AddKey(key), prov});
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

// The recipients of the CMS library's fixtures, with their key containers.
struct Recipient {
    PCCERT_CONTEXT cert;
    HCRYPTPROV prov;
};

Bytes FromPem(const std::string& path) {
    const Bytes text = LoadBytes(path);
    Check(!text.empty());
    // The Base64 lines between the armour lines.
    std::string pem;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\n') ++end;
        if (text[pos] != '-') pem.append(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end + 1;
    }
    Bytes der(ZUR::Base64Decode(pem.c_str(), 0, nullptr, 0, ZUR::BASE64_SKIP_SPACE));
    der.resize(ZUR::Base64Decode(pem.c_str(), 0, der.data(), static_cast<DWORD>(der.size()), ZUR::BASE64_SKIP_SPACE));
    return der;
}

struct RecipientSet : std::vector<Recipient> {
    ~RecipientSet() {
        for (const Recipient& r : *this) {
            CertFreeCertificateContext(r.cert);
            CryptReleaseContext(r.prov, 0);
        }
    }
};

// Each recipient's key in a container file of its own (the PKCS#8 key under the container's
// header lines), and its certificate naming that container.
const RecipientSet& Recipients() {
    static const RecipientSet recipients = [] {
        setenv("OSTREL_CRYPT_ROOT", Scratch("").c_str(), 1);
        ::mkdir(Scratch("keys").c_str(), 0700);
        const std::string file = __FILE__;
        const std::string fixtures = file.substr(0, file.rfind('/')) + "/../tests/fixtures/";
        RecipientSet out;
        const struct {
            const char* name;
            DWORD provType;
        } kinds[] = {{"env_recip1", PROV_GOST_2001}, {"env_rsa", PROV_RSA_AES}};
        for (const auto& kind : kinds) {
            const Bytes pem = LoadBytes(fixtures + kind.name + ".key");
            Check(!pem.empty());
            const std::string container = std::string("Ostrel key container\nName: ") + kind.name +
                                          "\nProvider-Type: " + std::to_string(kind.provType) +
                                          "\nKey-Spec: 1\nProtected: no\n" + std::string(pem.begin(), pem.end());
            SaveBytes(Scratch("keys") + "/" + kind.name + ".key", reinterpret_cast<const uint8_t*>(container.data()),
                      container.size());
            const Bytes der = FromPem(fixtures + kind.name + ".crt");
            Recipient r;
            r.cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
            Check(r.cert != nullptr);
            std::wstring name(kind.name, kind.name + std::strlen(kind.name));
            CRYPT_KEY_PROV_INFO info = {};
            info.pwszContainerName = &name[0];
            info.dwProvType = kind.provType;
            info.dwKeySpec = AT_KEYEXCHANGE;
            Check(CertSetCertificateContextProperty(r.cert, CERT_KEY_PROV_INFO_PROP_ID,
                                                    CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG, &info));
            Check(CryptAcquireContextA(&r.prov, kind.name, nullptr, kind.provType, CRYPT_SILENT));
            out.push_back(r);
        }
        return out;
    }();
    return recipients;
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
    Bytes plain;
    HCRYPTKEY key = KeyOf(CertOIDToAlgId(oid.c_str()));
    if (key != 0 && tarnic::DecryptKeyParam(key, eci.contentEncryptionAlgorithm)) {
        ToMemory(key, eci, plain, static_cast<size_t>(eci.GetOpenTextSize()));
        ToFile(key, eci);
    }
    // As decryption does it: the recipient's key unwrapped, the parameters set, the content.
    for (const Recipient& r : Recipients()) {
        HCRYPTKEY unwrapped = 0;
        err = 0;
        if (!env.GetEncryptionKey(r.cert, r.prov, unwrapped, eci.contentEncryptionAlgorithm, &err)) continue;
        Check(err == 0 && unwrapped != 0);
        if (tarnic::DecryptKeyParam(unwrapped, eci.contentEncryptionAlgorithm)) {
            ToMemory(unwrapped, eci, plain, static_cast<size_t>(eci.GetOpenTextSize()));
            ToFile(unwrapped, eci);
        }
        Check(CryptDestroyKey(unwrapped));
    }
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
