// Decryption of files and memory: with a given certificate and with the first fitting
// certificate of the user's "MY" store; the codes of each failure, the warnings of the search,
// and that a failed attempt leaves neither plaintext nor a changed output behind.
#include "encryption_testkit.h"

#include <kestrum/encryption.h>

#include <tarnic/enveloped.h>
#include <win32/certstore.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace enctest;

// Envelopes of one data file, made once for the program by our encryption and by the peer.
class Envelopes {
public:
    // Built on the first call, which comes when the first DecryptTest object initializes
    // envelopes_; the same files then serve every later test of the program.
    static Envelopes& Get() {
        static Envelopes instance;
        return instance;
    }

    // 20000 bytes, a multiple of 16 (1250 blocks), which the padding test asserts.
    const Bytes data = Pattern(20000, 3);
    // dir is declared after data and before ok, so both exist when the constructor body runs.
    kestrumtest::TempDir dir{"kestrum-envelopes"};
    std::string Path(const std::string& name) const { return dir.File(name); }
    // Stays false unless every envelope below was made.
    bool ok = false;

private:
    Envelopes() {
        const kestrumtest::Pki& pki = Kit();
        // With the kit not ready or the data file unwritten, ok stays false and every test stops
        // in SetUp.
        if (!pki.Ready() || !kestrumtest::WriteFile(Path("data"), data))
            return;
        Provider gost(GostType());
        Provider rsa(RsaAesType());
        const std::wstring input = W(Path("data"));
        // The && chain stops at the first failed step. The sixth argument is true for the .b64
        // names; three.b64 also lists signer, pin.p7m is for pin-signer alone, aes.p7m uses the
        // RSA provider with Oid(kAes256), empty.p7m wraps an empty file, and peer-stream.p7m is
        // made by the peer for recipient.
        ok = Kestrum::FileEncrypt(input, W(Path("recipient.p7m")), Certs({"recipient"}), gost.Get(), Oid(kGost89),
                                  false, nullptr, nullptr) &&
             Kestrum::FileEncrypt(input, W(Path("recipient.b64")), Certs({"recipient"}), gost.Get(), Oid(kGost89),
                                  true, nullptr, nullptr) &&
             Kestrum::FileEncrypt(input, W(Path("both.p7m")), Certs({"recipient", "recipient2"}), gost.Get(),
                                  Oid(kGost89), false, nullptr, nullptr) &&
             Kestrum::FileEncrypt(input, W(Path("three.b64")), Certs({"recipient", "recipient2", "signer"}),
                                  gost.Get(), Oid(kGost89), true, nullptr, nullptr) &&
             Kestrum::FileEncrypt(input, W(Path("pin.p7m")), Certs({"pin-signer"}), gost.Get(), Oid(kGost89), false,
                                  nullptr, nullptr) &&
             Kestrum::FileEncrypt(input, W(Path("aes.p7m")), Certs({"rsa-recipient"}), rsa.Get(), Oid(kAes256),
                                  false, nullptr, nullptr) &&
             kestrumtest::WriteFile(Path("empty"), Bytes()) &&
             Kestrum::FileEncrypt(W(Path("empty")), W(Path("empty.p7m")), Certs({"recipient"}), gost.Get(),
                                  Oid(kGost89), false, nullptr, nullptr) &&
             PeerEncrypt(Path("data"), "-gost89", {"recipient"}, true, Path("peer-stream.p7m"));
    }
};

class DecryptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kit().Ready()) << Kit().Problem();
        ASSERT_TRUE(envelopes_.ok);
        // TMPDIR is pointed at the test's own temp_ folder so TearDown can check that nothing the
        // library made there is left; any previous value is saved first.
        const char* previous = getenv("TMPDIR");
        hadTmp_ = previous != nullptr;
        if (hadTmp_)
            previousTmp_ = previous;
        setenv("TMPDIR", temp_.Path().c_str(), 1);
        // output_ lies in dir_, which several tests list to see that no other file was made.
        output_ = dir_.File("plain.out");
    }
    void TearDown() override {
        // The saved value is put back, or TMPDIR is removed when there was none.
        if (hadTmp_)
            setenv("TMPDIR", previousTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Whatever happened, the library's temporary files are gone.
        EXPECT_TRUE(Listing(temp_.Path()).empty());
    }

    // A copy of an envelope in the test's folder.
    std::string Copy(const std::string& name) {
        // Tests that link to or change an envelope work on this copy, leaving the shared envelope
        // untouched.
        const std::string path = dir_.File(name);
        EXPECT_TRUE(kestrumtest::WriteFile(path, kestrumtest::ReadFile(envelopes_.Path(name))));
        return path;
    }

    // Initialized before dir_ and temp_ by declaration order; its first use builds the shared
    // envelopes.
    Envelopes& envelopes_ = Envelopes::Get();
    kestrumtest::TempDir dir_{"kestrum-dec"};
    kestrumtest::TempDir temp_{"kestrum-tmp"};
    std::string output_;
    bool hadTmp_ = false;
    std::string previousTmp_;
};

// Removes a certificate of the PKI from the current user's "MY" store (found in the open
// store itself: a context of a store that is closed again is no longer its member).
bool RemoveFromMy(const std::string& name) {
    Kestrum::CertStoreWrapper store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"));
    const Kestrum::Certificate wanted = Cert(name);
    if (store.handle == nullptr || wanted.GetContext() == nullptr)
        return false;
    // CERT_FIND_SUBJECT_CERT matches the issuer and serial number of the given certificate info,
    // so the kit's certificate finds its entry in MY.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store.handle, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_SUBJECT_CERT, wanted.GetContext()->pCertInfo, nullptr);
    // CertDeleteCertificateFromStore also frees the found context, so it is not freed here; false
    // when the certificate is absent or the delete fails.
    return found != nullptr && CertDeleteCertificateFromStore(found) != FALSE;
}

// Removes the key container of a certificate of the PKI (named as the certificate).
bool RemoveKey(const kestrumtest::ScopedCryptRoot& root, const std::string& name) {
    // The key file lies under the root's keys folder, named as the certificate; unlink returns 0
    // only on success, so a missing file gives false.
    return ::unlink((root.Path() + "/keys/" + name + ".key").c_str()) == 0;
}

TEST_F(DecryptTest, DecryptsDerAndBase64WithTheGivenCertificate) {
    const char* const names[] = {"recipient.p7m", "recipient.b64", "three.b64", "peer-stream.p7m"};
    // The three-recipient Base64 envelope and the peer's envelope are also opened with recipient.
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Kestrum::Result result;
        // result.code goes into the failure message to show which check stopped the call.
        ASSERT_TRUE(Kestrum::FileDecrypt(W(envelopes_.Path(name)), W(output_), MyCert("recipient"), nullptr, &result))
            << "code " << result.code;
        EXPECT_EQ(kestrumtest::ReadFile(output_), envelopes_.data);
        EXPECT_EQ(result.code, 0);
    }
    // An empty file's envelope gives an empty file, also over an output that was longer.
    ASSERT_TRUE(Kestrum::FileDecrypt(W(envelopes_.Path("empty.p7m")), W(output_), MyCert("recipient"), nullptr,
                                     nullptr));
    EXPECT_TRUE(Exists(output_));
    EXPECT_TRUE(kestrumtest::ReadFile(output_).empty());
    // Only the output is in dir_: no copy or temporary file of the decryption stays there.
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>({"plain.out"}));
}

TEST_F(DecryptTest, BadArgumentsGiveCodeOneAndOneRecordPerCheck) {
    const std::string envelope = Copy("recipient.p7m");
    // The hard link and the symbolic link reach the envelope under other names, which the
    // equivalence check has to see through.
    ASSERT_EQ(::link(envelope.c_str(), dir_.File("hardlink").c_str()), 0);
    ASSERT_EQ(::symlink(envelope.c_str(), dir_.File("symlink").c_str()), 0);
    const Bytes original = kestrumtest::ReadFile(envelope);
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        bool certificate;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"empty input", "", output_, true, {"Empty input file path"}},
        {"empty output", envelope, "", true, {"Empty output file path"}},
        {"no certificate", envelope, output_, false, {"Certificate context is empty"}},
        {"output is the input", envelope, envelope, true, {"Input file name is equivalent to the output file name"}},
        {"output is a hard link of the input", envelope, dir_.File("hardlink"), true,
         {"Input file name is equivalent to the output file name"}},
        {"output is a link to the input", envelope, dir_.File("symlink"), true,
         {"Input file name is equivalent to the output file name"}},
        {"all at once", "", "", false,
         {"Empty input file path", "Empty output file path", "Certificate context is empty",
          "Input file name is equivalent to the output file name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSink sink;
        Kestrum::Result result;
        // The all-at-once case shows every check runs and logs its own record, in the order input,
        // output, certificate, equivalence, instead of stopping at the first.
        EXPECT_FALSE(Kestrum::FileDecrypt(W(c.input), W(c.output),
                                          c.certificate ? MyCert("recipient") : Kestrum::Certificate(), nullptr,
                                          &result));
        // Each argument failure sets ERROR_BAD_ARGUMENTS and errBadArguments, with no parameters.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
        EXPECT_EQ(result.code, Kestrum::errBadArguments);
        EXPECT_TRUE(result.params.empty());
        EXPECT_EQ(sink.Messages(Kestrum::logging::LevelError), c.records);
        // The input is never touched, even when named as the output.
        EXPECT_EQ(kestrumtest::ReadFile(envelope), original);
    }
    // No case ever created the output.
    EXPECT_FALSE(Exists(output_));
}

// Every failure has its code, and neither leaves plaintext behind nor changes an output that
// was there before.
TEST_F(DecryptTest, FailuresHaveTheirCodesAndKeepTheOutput) {
    const Bytes previous = {'o', 'l', 'd'};
    const std::string missing = dir_.File("missing.p7m");
    const std::string garbage = dir_.File("garbage.p7m");
    // 3000 pattern bytes stand in place of an envelope.
    ASSERT_TRUE(kestrumtest::WriteFile(garbage, Pattern(3000, 8)));
    // The Base64 text cut inside its last group of four characters.
    const std::string cutBase64 = dir_.File("cut.b64");
    {
        std::string text = kestrumtest::ReadText(envelopes_.Path("recipient.b64"));
        text.resize(text.size() - 2);
        ASSERT_TRUE(kestrumtest::WriteFile(cutBase64, Bytes(text.begin(), text.end())));
    }
    // The envelope cut short: its content no longer lies whole in the file.
    const std::string truncated = dir_.File("truncated.p7m");
    {
        Bytes der = kestrumtest::ReadFile(envelopes_.Path("recipient.p7m"));
        // 100 bytes are cut from the end.
        der.resize(der.size() - 100);
        ASSERT_TRUE(kestrumtest::WriteFile(truncated, der));
    }
    // Bytes after the envelope's ContentInfo: protected by nothing, they make the file corrupt.
    const std::string trailing = dir_.File("trailing.p7m");
    {
        Bytes der = kestrumtest::ReadFile(envelopes_.Path("recipient.p7m"));
        der.insert(der.end(), {'t', 'a', 'i', 'l'});
        ASSERT_TRUE(kestrumtest::WriteFile(trailing, der));
    }
    // The recipient's wrapped key damaged: the check of the key transport fails.
    const std::string badKey = dir_.File("badkey.p7m");
    {
        Bytes der = kestrumtest::ReadFile(envelopes_.Path("recipient.p7m"));
        tarnic::EnvelopedData envelope;
        int status = 0;
        // The envelope is parsed only to find the bytes of the first recipient's wrapped key;
        // parsing must report status 0.
        envelope.ReadObject(der.data(), static_cast<DWORD>(der.size()), &status);
        ASSERT_EQ(status, 0);
        const IdentObj& wrapped = envelope.recipientInfos.front().encryptedKey;
        // The wrapped key's bytes are located inside the DER, so the damage lands in the file
        // itself.
        auto at = std::search(der.begin(), der.end(), wrapped.pbData, wrapped.pbData + wrapped.cbData);
        ASSERT_NE(at, der.end());
        // Past the headers of the OCTET STRING and of the key transport: the encrypted key.
        at[16] ^= 0x55;
        ASSERT_TRUE(kestrumtest::WriteFile(badKey, der));
    }
    // The last block of AES ciphertext decrypts to a wrong padding once the block before it
    // is changed: the failure comes at the very end, after all the other blocks.
    const std::string badPadding = dir_.File("badpadding.p7m");
    {
        Bytes der = kestrumtest::ReadFile(envelopes_.Path("aes.p7m"));
        ASSERT_EQ(envelopes_.data.size() % 16, 0u);
        // der.size() - 17 is the byte just before the file's last 16.
        der[der.size() - 17] ^= 0x55;
        ASSERT_TRUE(kestrumtest::WriteFile(badPadding, der));
    }
    struct Case {
        const char* name;
        std::string input;
        Kestrum::Certificate certificate;
        int code;
    };
    const Kestrum::Certificate recipient = MyCert("recipient");
    const std::vector<Case> cases = {
        {"missing input", missing, recipient, Kestrum::errArgFileNotFound},
        {"not an envelope", garbage, recipient, Kestrum::errArgReadFileFailed},
        {"Base64 cut short", cutBase64, recipient, Kestrum::errDecodeFromBase64},
        {"not a recipient", envelopes_.Path("recipient.p7m"), MyCert("recipient2"), Kestrum::errImportingEncryptionKey},
        {"certificate without private key", envelopes_.Path("recipient.p7m"), Cert("recipient"),
         Kestrum::errCSPWithPrivateKeyNotFoundForCert},
        {"damaged key transport", badKey, recipient, Kestrum::errImportingEncryptionKey},
        {"envelope cut short", truncated, recipient, -1},
        {"bytes after the envelope", trailing, recipient, Kestrum::errArgReadFileFailed},
        {"ciphertext damaged", badPadding, MyCert("rsa-recipient"), Kestrum::errContentDecryption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is set to "old" before each case; after the failed call it must still read
        // "old".
        ASSERT_TRUE(kestrumtest::WriteFile(output_, previous));
        Kestrum::Result result;
        EXPECT_FALSE(Kestrum::FileDecrypt(W(c.input), W(output_), c.certificate, nullptr, &result));
        // A code of -1 in the table accepts any nonzero code; only the envelope cut short uses it.
        if (c.code >= 0) {
            EXPECT_EQ(result.code, c.code);
        } else {
            EXPECT_NE(result.code, 0);
        }
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_EQ(kestrumtest::ReadFile(output_), previous);
        ::unlink(output_.c_str());
        // Without an output before, none after.
        Kestrum::Result again;
        // Run again with no output present: the failure must not create one.
        EXPECT_FALSE(Kestrum::FileDecrypt(W(c.input), W(output_), c.certificate, nullptr, &again));
        EXPECT_FALSE(Exists(output_));
    }
    // Only the six prepared inputs remain: no output or partial plaintext, and missing.p7m was
    // never created.
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>({"garbage.p7m", "cut.b64", "truncated.p7m", "trailing.p7m",
                                                           "badkey.p7m", "badpadding.p7m"}));
}

TEST_F(DecryptTest, ErrorParametersNameTheFileAndTheCertificate) {
    const std::string missing = dir_.File("missing.p7m");
    Kestrum::Result result;
    EXPECT_FALSE(Kestrum::FileDecrypt(W(missing), W(output_), MyCert("recipient"), nullptr, &result));
    // The missing input yields ERROR_FILE_NOT_FOUND in lastError and its path, as given, as the
    // only parameter.
    EXPECT_EQ(result.lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(result.params, std::vector<std::string>({missing}));

    Kestrum::Result noKey;
    EXPECT_FALSE(
        Kestrum::FileDecrypt(W(envelopes_.Path("recipient.p7m")), W(output_), Cert("recipient"), nullptr, &noKey));
    // The certificate without a key gives its serial as hex text and its subject name as the two
    // parameters.
    std::wstring subject;
    Cert("recipient").GetViewSubjectName(subject);
    // Serial 01 04 of the kit, most significant byte first.
    EXPECT_EQ(noKey.params, std::vector<std::string>({"0104", Kestrum::WideToAnsi(subject)}));

    // The Base64 form of an envelope cut short is named itself, not its decoded copy.
    Bytes der = kestrumtest::ReadFile(envelopes_.Path("recipient.p7m"));
    // 80 bytes keep only the start of the envelope; the peer then encodes that as Base64.
    der.resize(80);
    ASSERT_TRUE(kestrumtest::WriteFile(dir_.File("cut.p7m"), der));
    const std::string cut = dir_.File("cut.b64");
    ASSERT_TRUE(kestrumtest::PeerBase64(Kit(), dir_.File("cut.p7m"), cut));
    Kestrum::Result withCertificate, bySearch;
    EXPECT_FALSE(Kestrum::FileDecrypt(W(cut), W(output_), MyCert("recipient"), nullptr, &withCertificate));
    EXPECT_EQ(withCertificate.code, Kestrum::errArgReadFileFailed);
    EXPECT_EQ(withCertificate.params, std::vector<std::string>({cut}));
    // The search form, without a certificate, reports the same code and also names the Base64
    // file.
    EXPECT_FALSE(Kestrum::FileDecrypt(W(cut), W(output_), nullptr, &bySearch));
    EXPECT_EQ(bySearch.code, Kestrum::errArgReadFileFailed);
    EXPECT_EQ(bySearch.params, std::vector<std::string>({cut}));

    // An envelope followed by bytes of no one's is refused by both, naming the file; the
    // indefinite-length form of the peer, ended by its end-of-contents octets, is not.
    for (const char* name : {"recipient.p7m", "peer-stream.p7m"}) {
        SCOPED_TRACE(name);
        Bytes trailed = kestrumtest::ReadFile(envelopes_.Path(name));
        // One zero byte is appended to each form.
        trailed.push_back(0);
        const std::string trailing = dir_.File(std::string("trailing-") + name);
        ASSERT_TRUE(kestrumtest::WriteFile(trailing, trailed));
        Kestrum::Result given, searched;
        EXPECT_FALSE(Kestrum::FileDecrypt(W(trailing), W(output_), MyCert("recipient"), nullptr, &given));
        EXPECT_EQ(given.code, Kestrum::errArgReadFileFailed);
        EXPECT_EQ(given.params, std::vector<std::string>({trailing}));
        EXPECT_FALSE(Kestrum::FileDecrypt(W(trailing), W(output_), nullptr, &searched));
        EXPECT_EQ(searched.code, Kestrum::errArgReadFileFailed);
        EXPECT_EQ(searched.params, std::vector<std::string>({trailing}));
        // Neither call leaves an output.
        EXPECT_FALSE(Exists(output_));
    }
}

// The PIN that the certificate carries unlocks its key container before the key is imported.
TEST_F(DecryptTest, PinOfTheCertificateUnlocksTheKey) {
    Kestrum::Certificate locked = MyCert("pin-signer");
    ASSERT_NE(locked.GetContext(), nullptr);
    Kestrum::Result result;
    // Without the PIN checked on this object first, the call fails and writes nothing.
    EXPECT_FALSE(Kestrum::FileDecrypt(W(envelopes_.Path("pin.p7m")), W(output_), locked, nullptr, &result));
    EXPECT_FALSE(Exists(output_));

    Kestrum::Certificate unlocked = MyCert("pin-signer");
    // The PIN is checked on a fresh object of the same certificate; the result record is reused.
    ASSERT_TRUE(unlocked.CheckPkPassword(kestrumtest::PinOfPinSigner()));
    ASSERT_TRUE(Kestrum::FileDecrypt(W(envelopes_.Path("pin.p7m")), W(output_), unlocked, nullptr, &result))
        << result.code;
    EXPECT_EQ(kestrumtest::ReadFile(output_), envelopes_.data);
}

TEST_F(DecryptTest, SearchTakesTheFirstCertificateThatWorks) {
    struct Case {
        const char* name;
        const char* envelope;
        std::vector<std::string> removeFromMy;
        std::vector<std::string> removeKeys;
        int code;
        DWORD error;
        std::vector<std::string> warnedSerials;
    };
    // Serial 0104 is recipient and 0105 recipient2. One failing candidate keeps its own code; all
    // of several failing gives errCantDecryptFile; none in MY gives CRYPT_E_RECIPIENT_NOT_FOUND
    // with no warning, and a recipient missing from MY is no candidate and is not warned about.
    const std::vector<Case> cases = {
        {"first recipient works", "three.b64", {}, {}, 0, 0, {}},
        {"first recipient not in MY", "both.p7m", {"recipient"}, {}, 0, 0, {}},
        {"first candidate fails, the second works", "both.p7m", {}, {"recipient"}, 0, 0, {"0104"}},
        {"the one candidate fails with its own code", "recipient.p7m", {}, {"recipient"},
         Kestrum::errCSPWithPrivateKeyNotFoundForCert, static_cast<DWORD>(CRYPT_E_NO_DECRYPT_CERT), {"0104"}},
        {"every candidate fails", "both.p7m", {}, {"recipient", "recipient2"}, Kestrum::errCantDecryptFile,
         static_cast<DWORD>(CRYPT_E_NO_DECRYPT_CERT), {"0104", "0105"}},
        {"no recipient in MY", "both.p7m", {"recipient", "recipient2"}, {},
         Kestrum::errNoneRecipientCertFoundInSysStorage, static_cast<DWORD>(CRYPT_E_RECIPIENT_NOT_FOUND), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own ScopedCryptRoot, and the removals from MY and of key files are
        // made under it before the search.
        kestrumtest::ScopedCryptRoot root;
        ASSERT_TRUE(root.Ok());
        for (const std::string& name : c.removeFromMy)
            ASSERT_TRUE(RemoveFromMy(name)) << name;
        for (const std::string& name : c.removeKeys)
            ASSERT_TRUE(RemoveKey(root, name)) << name;
        RecordSink sink;
        Kestrum::Result result;
        // Without a certificate FileDecrypt searches MY for a recipient of the envelope.
        const bool ok = Kestrum::FileDecrypt(W(envelopes_.Path(c.envelope)), W(output_), nullptr, &result);
        EXPECT_EQ(ok, c.code == 0);
        EXPECT_EQ(result.code, c.code);
        std::vector<std::string> warnings;
        // One warning per failed candidate, in search order; 0104 maps to "Test Recipient" and
        // 0105 to "Test Recipient Two".
        for (const std::string& serial : c.warnedSerials)
            warnings.push_back("Can't decrypt file for recipient's certificate (serial: \"" + serial +
                               "\", subject name: \"" + (serial == "0104" ? "Test Recipient" : "Test Recipient Two") +
                               "\")");
        EXPECT_EQ(sink.Messages(Kestrum::logging::LevelWarning), warnings);
        if (ok) {
            EXPECT_EQ(kestrumtest::ReadFile(output_), envelopes_.data);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_FALSE(Exists(output_));
        }
        ::unlink(output_.c_str());
    }
}

// An output that cannot be made is a failure to write it, naming it as the caller gave it, with
// the system's reason: never an exception, and never "cannot decrypt" when the search has
// several certificates to try (the key of the first worked; no other would write the output).
TEST_F(DecryptTest, AnOutputThatCannotBeMadeIsAWriteFailureNamingIt) {
    // a-file stands where the second output expects a folder.
    const std::string file = dir_.File("a-file");
    ASSERT_TRUE(kestrumtest::WriteFile(file, Bytes{'x'}));
    const struct {
        const char* name;
        std::string output;
        DWORD error;
    } outputs[] = {
        {"in a folder that does not exist", dir_.File("no-such-folder/plain.out"), ERROR_FILE_NOT_FOUND},
        {"in a file in place of a folder", file + "/plain.out", ERROR_PATH_NOT_FOUND},
    };
    const struct {
        const char* name;
        // Four routes: the given certificate, and the search over envelopes with one, two and
        // three recipients, the last from Base64.
        std::function<bool(const std::string& output, Kestrum::Result* result)> run;
    } ways[] = {
        {"with the certificate",
         [&](const std::string& output, Kestrum::Result* result) {
             return Kestrum::FileDecrypt(W(envelopes_.Path("recipient.p7m")), W(output), MyCert("recipient"), nullptr,
                                         result);
         }},
        {"by the search over one certificate",
         [&](const std::string& output, Kestrum::Result* result) {
             return Kestrum::FileDecrypt(W(envelopes_.Path("recipient.p7m")), W(output), nullptr, result);
         }},
        {"by the search over two certificates",
         [&](const std::string& output, Kestrum::Result* result) {
             return Kestrum::FileDecrypt(W(envelopes_.Path("both.p7m")), W(output), nullptr, result);
         }},
        {"by the search over three certificates, from Base64",
         [&](const std::string& output, Kestrum::Result* result) {
             return Kestrum::FileDecrypt(W(envelopes_.Path("three.b64")), W(output), nullptr, result);
         }},
    };
    for (const auto& output : outputs) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(output.name) + ", " + way.name);
            Kestrum::Result result;
            bool ok = true;
            // ok starts true, so a thrown exception also fails the next expectation.
            EXPECT_NO_THROW(ok = way.run(output.output, &result));
            EXPECT_FALSE(ok);
            EXPECT_EQ(result.code, Kestrum::errWriteToFile);
            // The one parameter is the output path exactly as passed.
            EXPECT_EQ(result.params, std::vector<std::string>{output.output});
            EXPECT_EQ(result.lastError, output.error);
            EXPECT_NE(GetLastError(), 0u);
        }
    }
    // All eight failed runs together leave only a-file in dir_.
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>({"a-file"}));
}

// A Base64 input reaches the candidates as its decoded copy; the output is still checked
// against the input itself.
TEST_F(DecryptTest, SearchRefusesToWriteOverTheInput) {
    // A copy in dir_, so a hard link can be made to it.
    const std::string envelope = Copy("recipient.b64");
    const Bytes original = kestrumtest::ReadFile(envelope);
    ASSERT_EQ(::link(envelope.c_str(), dir_.File("hardlink").c_str()), 0);
    // Both the path itself and its hard link serve as output.
    for (const std::string& output : {envelope, dir_.File("hardlink")}) {
        SCOPED_TRACE(output);
        Kestrum::Result result;
        EXPECT_FALSE(Kestrum::FileDecrypt(W(envelope), W(output), nullptr, &result));
        EXPECT_EQ(result.code, Kestrum::errBadArguments);
        EXPECT_EQ(kestrumtest::ReadFile(envelope), original);
    }
}

TEST_F(DecryptTest, DecryptDataRefusesWhatItCannotOpen) {
    const Bytes envelope = kestrumtest::ReadFile(envelopes_.Path("recipient.p7m"));
    struct Case {
        const char* name;
        Bytes input;
        Kestrum::Certificate certificate;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"empty input", {}, MyCert("recipient"), static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"no certificate", envelope, Kestrum::Certificate(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS)},
        {"not a recipient", envelope, MyCert("recipient2"), 0},
        {"not an envelope", Pattern(500, 1), MyCert("recipient"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts as {5}; every failure must leave it as it was.
        Bytes output = {5};
        EXPECT_FALSE(Kestrum::DecryptData(c.input, c.certificate, output));
        // Argument failures set ERROR_BAD_ARGUMENTS; the others need only some nonzero error.
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_NE(GetLastError(), 0u);
        }
        EXPECT_EQ(output, Bytes({5}));
    }
    Bytes output;
    // On success the output is replaced by the plaintext.
    ASSERT_TRUE(Kestrum::DecryptData(envelope, MyCert("recipient"), output));
    EXPECT_EQ(output, envelopes_.data);
}

TEST_F(DecryptTest, RecipientsListNamesThoseInMy) {
    kestrumtest::ScopedCryptRoot root;
    ASSERT_TRUE(root.Ok());
    // With recipient2 gone from MY, of three.b64's three recipients only recipient and signer are
    // expected.
    ASSERT_TRUE(RemoveFromMy("recipient2"));
    std::wstring issuer;
    Cert("recipient").GetX500IssuerName(issuer);
    // The issuer must begin with the kit CA's name; the same issuer is expected for both entries.
    ASSERT_EQ(issuer.find(L"CN=Kestrum Test GOST CA"), 0u);
    typedef std::map<std::wstring, std::wstring> Entry;
    // Each entry maps the subject's display name to the issuer name.
    const std::list<Entry> expected = {Entry{{L"Test Recipient", issuer}}, Entry{{L"Test Signer", issuer}}};
    for (const char* name : {"three.b64", "three.der"}) {
        SCOPED_TRACE(name);
        std::string path = envelopes_.Path("three.b64");
        // For three.der the peer decodes the Base64 into a DER file in dir_; three.b64 is read as
        // it is.
        if (std::string(name) == "three.der") {
            path = dir_.File(name);
            ASSERT_TRUE(kestrumtest::PeerBase64Decode(Kit(), envelopes_.Path("three.b64"), path));
        }
        // The list starts with one entry; its size of 3 after the call shows entries are appended
        // and the old one kept, which pop_front then drops.
        std::list<Entry> recipients = {Entry{{L"kept", L"as it was"}}};
        ASSERT_TRUE(Kestrum::GetRecipientsList(W(path), recipients));
        ASSERT_EQ(recipients.size(), 3u);
        recipients.pop_front();
        EXPECT_EQ(recipients, expected);
    }
    std::list<Entry> none;
    const std::string garbage = dir_.File("garbage");
    ASSERT_TRUE(kestrumtest::WriteFile(garbage, Pattern(100, 4)));
    // An unreadable file gives false and leaves the list empty.
    EXPECT_FALSE(Kestrum::GetRecipientsList(W(garbage), none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
