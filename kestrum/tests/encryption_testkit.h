// What the encryption and decryption tests share: the test PKI's certificates and providers,
// data files, a sink that keeps the library's records, and the openssl command as the peer
// that decrypts our envelopes and makes its own.
#pragma once

#include "support/helpers.h"
#include "support/pki.h"

#include <kestrum/certificate.h>
#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>

#include <win32/cryptapi.h>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace enctest {

using kestrumtest::Bytes;
using kestrumtest::Exists;
using kestrumtest::Listing;
using kestrumtest::Quote;
using kestrumtest::W;

// Content-encryption algorithms.
constexpr const char* kGost89 = "1.2.643.2.2.21";
constexpr const char* kAes256 = "2.16.840.1.101.3.4.1.42";
constexpr const char* kAes128 = "2.16.840.1.101.3.4.1.2";

// The test PKI of the program.
inline const kestrumtest::Pki& Kit() { return kestrumtest::Pki::Get(); }

inline char* Oid(const char* oid) { return const_cast<char*>(oid); }

// Bytes of a repeatable pseudo-random pattern.
inline Bytes Pattern(size_t size, unsigned seed) { return kestrumtest::SeededPattern(size, seed, 7); }

// A certificate of the test PKI by name.
inline Kestrum::Certificate Cert(const std::string& name) {
    return Kestrum::Certificate::CreateCertFromByteArray(Kit().Der(name));
}

// The same certificate as the current user's "MY" store holds it, linked to its private key;
// empty when the store does not hold it.
inline Kestrum::Certificate MyCert(const std::string& name) {
    PCCERT_CONTEXT found = nullptr;
    if (!Kestrum::StoreOperation::FindCertFromBlob(Kit().Der(name), L"", found))
        return Kestrum::Certificate();
    Kestrum::Certificate certificate(found);
    CertFreeCertificateContext(found);
    return certificate;
}

inline std::list<Kestrum::Certificate> Certs(const std::vector<std::string>& names) {
    std::list<Kestrum::Certificate> out;
    for (const std::string& name : names)
        out.push_back(Cert(name));
    return out;
}

// A provider of a type without a key container (the default provider of that type).
class Provider {
public:
    explicit Provider(DWORD type) : handle_(0) {
        if (!CryptAcquireContextA(&handle_.handle, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT))
            handle_.handle = 0;
    }
    HCRYPTPROV& Get() { return handle_.handle; }

private:
    Kestrum::CryptProvWrapper handle_;
};

// The GOST provider and the RSA/AES one.
inline DWORD GostType() { return PROV_GOST_2001; }
inline DWORD RsaAesType() { return PROV_RSA_AES; }

// One record as the library handed it to the sink.
struct Record {
    int level;
    std::string message;
    std::string function;
};

// Keeps every record while it is installed.
class RecordSink : public Kestrum::logging::ILogger {
public:
    RecordSink() { Kestrum::logging::InitLogger(this); }
    ~RecordSink() override { Kestrum::logging::Shutdown(); }
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    void Write(int level, const char*, const char* message, const char*, int, const char* function) override {
        if (level != Kestrum::logging::LevelTrace)
            records.push_back(Record{level, message, function});
    }

    // The messages of one level, in order.
    std::vector<std::string> Messages(int level) const {
        std::vector<std::string> out;
        for (const Record& r : records)
            if (r.level == level)
                out.push_back(r.message);
        return out;
    }
    bool Has(int level, const std::string& message) const {
        for (const Record& r : records)
            if (r.level == level && r.message == message)
                return true;
        return false;
    }
    bool Contains(int level, const std::string& piece) const {
        for (const Record& r : records)
            if (r.level == level && r.message.find(piece) != std::string::npos)
                return true;
        return false;
    }
    void Clear() { records.clear(); }

    std::vector<Record> records;
};

// The peer's view of an envelope: decrypts it (DER, or one-line Base64) for one recipient of
// the PKI into out. -debug_decrypt makes a wrong key fail instead of giving garbage.
inline bool PeerDecrypt(const std::string& envelope, bool base64, const std::string& recipient,
                        const std::string& out) {
    const kestrumtest::Pki& pki = Kit();
    std::string input = envelope;
    if (base64) {
        input = envelope + ".der";
        if (!kestrumtest::PeerBase64Decode(pki, envelope, input))
            return false;
    }
    return pki.Openssl("cms -decrypt -binary -debug_decrypt -inform DER -in " + Quote(input) + " -recip " +
                       Quote(pki.CertPath(recipient)) + " -inkey " + Quote(pki.KeyPath(recipient)) + " -out " +
                       Quote(out));
}

// The peer's envelope of a file for recipients of the PKI: cipher "-gost89" or "-aes256";
// stream writes BER with indefinite lengths and the content in segments.
inline bool PeerEncrypt(const std::string& data, const std::string& cipher, const std::vector<std::string>& recipients,
                        bool stream, const std::string& out) {
    const kestrumtest::Pki& pki = Kit();
    std::string args = "cms -encrypt -binary " + cipher + (stream ? " -stream" : "") + " -in " + Quote(data) +
                       " -outform DER -out " + Quote(out);
    for (const std::string& name : recipients)
        args += " " + Quote(pki.CertPath(name));
    return pki.Openssl(args);
}

}  // namespace enctest
