// ostrel-certtool: the imports (import-pfx, import-key, import-cert, import-crl).
#include "certtool.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <iostream>

namespace certtool {

namespace {

// The name of the first cipher of the PKCS#12's encrypted parts that this OpenSSL cannot run
// (RC2-40 and the like, dropped from OpenSSL 3's default provider); empty when there is none.
std::string UnsupportedPfxCipher(PKCS12* p12, const std::string& password) {
    // Walks the outer safes in order and stops at the first encrypted one that fails to decrypt
    // with the password. Safes that are not encrypted, or that do decrypt, are passed over, so the
    // result is empty when every encrypted safe opens.
    std::string name;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes != nullptr && name.empty() && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        if (OBJ_obj2nid(safe->type) != NID_pkcs7_encrypted) continue;
        // The trial decrypt passes the password's byte length, so an empty password is tried as
        // zero bytes. A stack that decrypts is only freed here, because the contents themselves
        // come from PKCS12_parse.
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7encdata(safe, password.c_str(), static_cast<int>(password.size()));
        if (bags != nullptr) {
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
            continue;
        }
        const X509_ALGOR* algorithm = safe->d.encrypted->enc_data->algorithm;
        char text[128] = {};
        // With 0 as the last argument, OBJ_obj2txt gives the object's name when OpenSSL knows it
        // and the dotted numbers otherwise; a longer text is cut to fit the 128-byte buffer.
        OBJ_obj2txt(text, sizeof text, algorithm->algorithm, 0);
        name = text;
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // Failed decryptions leave entries on the OpenSSL error queue; clearing it means later calls
    // start with an empty queue.
    ERR_clear_error();
    return name;
}

}  // namespace

int ImportPfx(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--password", "--container", "--pin"}, {"--signature-key"}, 1);
    const std::string path = args.positional[0];
    // A name that is taken fails before any password or PIN is asked for.
    if (args.Has("--container")) {
        CheckContainerName(args.Get("--container"));
        const std::vector<std::string> taken = cryptimpl::ListContainers();
        if (std::find(taken.begin(), taken.end(), args.Get("--container")) != taken.end())
            throw ToolError(ContainerError(args.Get("--container"), NTE_EXISTS));
    }
    cryptimpl::GostEngine();
    Bytes data = ReadFileBytes(path);
    const unsigned char* p = data.data();
    // d2i_PKCS12 advances p past the bytes it reads; the buffer itself stays owned by data.
    ossl::Pkcs12Ptr holder(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
    PKCS12* p12 = holder.get();
    if (p12 == nullptr) {
        ERR_clear_error();
        throw ToolError(path + " is not a PKCS#12 file");
    }
    Secret password;
    if (args.Has("--password")) password.value = ReadSecret(args.Get("--password"), "password of " + path, false);
    // OpenSSL treats a missing password and an empty one as different. So with no password both
    // are tried: first the empty string (length -1 means strlen), then a null pointer.
    bool macOk = PKCS12_verify_mac(p12, password.value.c_str(), -1) == 1 ||
                 (password.value.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    // PKCS12_parse runs only after the MAC matched. When it fails, key, cert and extra may hold
    // partial results, which are freed below; the OpenSSL free calls accept null.
    bool parsed = macOk && PKCS12_parse(p12, password.value.c_str(), &key, &cert, &extra) == 1;
    ERR_clear_error();
    if (!parsed) {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(extra, X509_free);
        // The password was right (the MAC matches) but a part would not decrypt: its cipher.
        const std::string cipher = macOk ? UnsupportedPfxCipher(p12, password.value) : std::string();
        if (!cipher.empty())
            throw ToolError(path + " is encrypted with " + cipher + ", a cipher that is no longer supported");
        // Reached when the MAC did not match, or when parsing failed without any safe refusing to
        // decrypt; the message depends only on whether a password was given.
        throw ToolError(password.value.empty() ? "cannot open " + path + " without a password: give --password"
                                               : "wrong PKCS#12 password for " + path);
    }
    // The PKCS#12 is no longer needed once parsed. Key and certificate go into owning holders so
    // that every throw below frees them.
    holder.reset();
    KeyPtr keyHolder(key);
    X509Ptr certHolder(cert);
    std::vector<X509Ptr> chain;
    // The chain holders take ownership of each certificate; sk_X509_free then frees only the
    // stack, not its elements.
    for (int i = 0; extra != nullptr && i < sk_X509_num(extra); ++i) chain.emplace_back(sk_X509_value(extra, i));
    sk_X509_free(extra);
    // PKCS12_parse can succeed on a file that has no key or no certificate, so both are checked
    // here.
    if (!key || !cert) throw ToolError(path + " does not hold a certificate with its private key");
    if (X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        throw ToolError("the private key of " + path + " is not the key of its certificate");
    }
    ImportCertificateWithKey(args, cert, key);
    if (!password.value.empty() && !args.Has("--pin"))
        std::cerr << "ostrel-certtool: note: the key of " << path
                  << " was protected by its password; it is now stored without a PIN (give --pin to protect it)\n";
    size_t newInCa = 0;
    // Each chain certificate goes to CA, and a true result from AddToStore counts as newly added.
    // The counts carry a leading comma and the newline comes only after them, so they extend the
    // output line before them. For example, a chain of 3 with 2 new ones prints ", 2 more
    // certificate(s) into CA, 1 more already in CA".
    for (const X509Ptr& c : chain) newInCa += AddToStore("CA", DerOf(c.get()), std::string(), 0, 0) ? 1 : 0;
    if (newInCa != 0) std::cout << ", " << newInCa << " more certificate(s) into CA";
    if (newInCa != chain.size()) std::cout << ", " << chain.size() - newInCa << " more already in CA";
    std::cout << "\n";
    return 0;
}

int ImportKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--key-password", "--container", "--pin"}, {"--signature-key"}, 2);
    // positional[0] is the certificate file and positional[1] the key file. Only the first
    // certificate read is checked and imported.
    std::vector<X509Ptr> certs = ReadCertificates(args.positional[0]);
    Secret password;
    if (args.Has("--key-password"))
        password.value = ReadSecret(args.Get("--key-password"), "password of " + args.positional[1], false);
    // An empty password is passed when --key-password is absent.
    KeyPtr key = ReadPrivateKey(args.positional[1], password.value);
    X509* cert = certs[0].get();
    // The key must match that certificate before anything is stored; the OpenSSL error a mismatch
    // leaves is cleared.
    if (X509_check_private_key(cert, key.get()) != 1) {
        ERR_clear_error();
        throw ToolError(args.positional[1] + " is not the private key of the certificate in " + args.positional[0]);
    }
    ImportCertificateWithKey(args, cert, key.get());
    std::cout << "\n";
    return 0;
}

int ImportCert(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 1);
    if (!args.Has("--store")) throw UsageError("import-cert needs --store");
    const std::string store = CanonicalStore(args.Get("--store"));
    std::vector<X509Ptr> certs = ReadCertificates(args.positional[0]);
    size_t added = 0;
    // Every certificate of the file goes into the store, and a false result counts as already
    // there. For example, 5 certificates with 3 added print "Imported 3 certificate(s) into
    // <store>, 2 already there".
    for (const X509Ptr& c : certs) added += AddToStore(store, DerOf(c.get()), std::string(), 0, 0) ? 1 : 0;
    std::cout << "Imported " << added << " certificate(s) into " << store;
    if (added != certs.size()) std::cout << ", " << certs.size() - added << " already there";
    std::cout << "\n";
    return 0;
}

int ImportCrl(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 1);
    // Unlike import-cert, --store is optional here and defaults to CA.
    const std::string storeName = CanonicalStore(args.Get("--store", "CA"));
    Bytes data = ReadFileBytes(args.positional[0]);
    std::vector<Bytes> ders;
    // PEM input may hold several CRLs, each re-encoded to DER. Any other input is taken whole as
    // one DER CRL, which the store then accepts or rejects.
    if (LooksLikePem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        // Reading stops at the first block that is not a CRL, or at the end of the data. The
        // failure that ends the loop leaves an error queued, which is cleared after the BIO is
        // freed.
        while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr)) {
            int len = i2d_X509_CRL(crl, nullptr);
            // A length of zero or less gives an empty buffer and no second encode call.
            Bytes der(static_cast<size_t>(len > 0 ? len : 0));
            unsigned char* q = der.data();
            if (len > 0) i2d_X509_CRL(crl, &q);
            X509_CRL_free(crl);
            ders.push_back(std::move(der));
        }
        BIO_free(bio);
        ERR_clear_error();
    } else {
        ders.push_back(data);
    }
    // Only PEM input can get here empty, since any other input always yields one entry.
    if (ders.empty()) throw ToolError(args.positional[0] + " holds no CRL");
    StoreHandle store(storeName);
    for (const Bytes& der : ders) {
        // CRLs are added in file order with CERT_STORE_ADD_REPLACE_EXISTING, so one already in the
        // store is replaced. A failure stops the loop, and the file's earlier CRLs stay added.
        if (!CertAddEncodedCRLToStore(store.h, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            DWORD err = GetLastError();
            if (err == CRYPT_E_ASN1_CORRUPT) throw ToolError(args.positional[0] + " holds no CRL that can be read");
            throw ToolError("cannot add the CRL to " + storeName + " (error " + HexCode(err) + ")");
        }
    }
    std::cout << "Imported " << ders.size() << " CRL(s) into " << storeName << "\n";
    // What each CRL can be used for: a CRL limited in scope judges only part of its issuer's
    // certificates, and the others then have no revocation information.
    for (const Bytes& der : ders) {
        const unsigned char* p = der.data();
        // Parsed again from the DER only for this report; a CRL that does not parse is passed over
        // without a message.
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
        if (crl == nullptr) continue;
        char issuer[512];
        // X509_NAME_oneline cuts the issuer text to fit the 512-byte buffer.
        X509_NAME_oneline(X509_CRL_get_issuer(crl), issuer, sizeof issuer);
        std::cout << "CRL of " << issuer << ":\n";
        for (const std::string& line : certimpl::CrlScopeText(crl)) std::cout << "  " << line << "\n";
        X509_CRL_free(crl);
    }
    ERR_clear_error();
    return 0;
}

}  // namespace certtool
