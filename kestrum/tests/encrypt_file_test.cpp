// Encrypted files held against the openssl command with the GOST engine: our envelopes
// decrypt with the peer for every recipient, and the peer's envelopes decrypt with ours.
#include "encryption_testkit.h"

#include <kestrum/encryption.h>

#include <gtest/gtest.h>

namespace {

using namespace enctest;

struct OurCase {
    const char* name;
    const char* algOid;
    DWORD providerType;
    std::vector<std::string> recipients;
    bool base64;
};

// GOST 28147-89 (the key's own parameter set) and AES-256 in CBC mode, one and three
// recipients, DER and Base64; the sizes cross the 4096-byte blocks of the encryption and
// include the empty file.
TEST(EncryptFileInterop, PeerDecryptsOurEnvelopesForEveryRecipient) {
    const kestrumtest::Pki& pki = Kit();
    ASSERT_TRUE(pki.Ready()) << pki.Problem();
    const std::vector<OurCase> cases = {
        {"gost, one, DER", kGost89, GostType(), {"recipient"}, false},
        {"gost, three, Base64", kGost89, GostType(), {"recipient", "recipient2", "signer"}, true},
        {"aes, one, Base64", kAes256, RsaAesType(), {"rsa-recipient"}, true},
        {"aes, three, DER", kAes256, RsaAesType(), {"rsa-recipient", "rsa-signer", "rsa-ca"}, false},
    };
    const size_t sizes[] = {0, 1, 4095, 4096, 8193, 1024 * 1024 + 1};
    kestrumtest::TempDir dir("kestrum-enc");
    for (const OurCase& c : cases) {
        Provider provider(c.providerType);
        ASSERT_NE(provider.Get(), 0u) << c.name;
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const std::string plain = dir.File("plain");
            const std::string envelope = dir.File("envelope");
            const Bytes data = Pattern(size, static_cast<unsigned>(size));
            ASSERT_TRUE(kestrumtest::WriteFile(plain, data));
            Kestrum::Result result;
            ASSERT_TRUE(Kestrum::FileEncrypt(W(plain), W(envelope), Certs(c.recipients), provider.Get(),
                                             Oid(c.algOid), c.base64, nullptr, &result))
                << "code " << result.code << ", error " << result.lastError;
            for (const std::string& recipient : c.recipients) {
                const std::string out = dir.File("peer-" + recipient);
                ASSERT_TRUE(PeerDecrypt(envelope, c.base64, recipient, out)) << recipient;
                EXPECT_EQ(kestrumtest::ReadFile(out), data) << recipient;
            }
        }
    }
}

struct PeerCase {
    const char* name;
    const char* cipher;
    std::vector<std::string> recipients;
    bool stream;
};

// The peer's envelopes, DER and streamed (indefinite lengths, content in segments), with
// several recipients, decrypt with each recipient's certificate and with the first fitting
// certificate of "MY".
TEST(EncryptFileInterop, OurDecryptionReadsPeerEnvelopes) {
    const kestrumtest::Pki& pki = Kit();
    ASSERT_TRUE(pki.Ready()) << pki.Problem();
    const std::vector<PeerCase> cases = {
        {"gost89 DER", "-gost89", {"recipient", "recipient2"}, false},
        {"gost89 stream", "-gost89", {"recipient2", "recipient"}, true},
        {"aes256 DER", "-aes256", {"rsa-recipient", "rsa-signer"}, false},
        {"aes256 stream", "-aes256", {"rsa-recipient"}, true},
    };
    const size_t sizes[] = {0, 4096, 8193, 1024 * 1024 + 1};
    kestrumtest::TempDir dir("kestrum-enc");
    for (const PeerCase& c : cases) {
        for (size_t size : sizes) {
            // The peer cannot stream an empty file through its GOST cipher.
            if (c.stream && size == 0 && std::string(c.cipher) == "-gost89")
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const std::string plain = dir.File("plain");
            const std::string envelope = dir.File("peer.p7m");
            const Bytes data = Pattern(size, static_cast<unsigned>(size) + 3);
            ASSERT_TRUE(kestrumtest::WriteFile(plain, data));
            ASSERT_TRUE(PeerEncrypt(plain, c.cipher, c.recipients, c.stream, envelope));
            for (const std::string& recipient : c.recipients) {
                const std::string out = dir.File("ours-" + recipient);
                Kestrum::Result result;
                ASSERT_TRUE(Kestrum::FileDecrypt(W(envelope), W(out), MyCert(recipient), nullptr, &result))
                    << recipient << ": code " << result.code << ", error " << result.lastError;
                EXPECT_EQ(kestrumtest::ReadFile(out), data) << recipient;
            }
            const std::string searched = dir.File("searched");
            Kestrum::Result result;
            ASSERT_TRUE(Kestrum::FileDecrypt(W(envelope), W(searched), nullptr, &result))
                << "code " << result.code << ", error " << result.lastError;
            EXPECT_EQ(kestrumtest::ReadFile(searched), data);
        }
    }
}

}  // namespace
