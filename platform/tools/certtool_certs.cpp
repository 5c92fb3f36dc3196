// ostrel-certtool: the making of certificates (make-cert), self-signed or signed by another
// container's key.
#include "certtool.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>

namespace certtool {

namespace {

// Splits "/CN=A/O=B" or "CN=A,O=B" into (type, value) pairs; a backslash escapes the next character.
std::vector<std::pair<std::string, std::string>> ParseDn(const std::string& dn) {
    std::vector<std::pair<std::string, std::string>> out;
    if (dn.empty()) throw UsageError("--subject is empty");
    // The first character picks the separator, "/" for the slash form and "," otherwise. For
    // "/CN=A\/B/O=X" the parts are "CN=A/B" and "O=X". For "CN=Name, O=Org" the leading space of
    // the second part is trimmed, which gives ("CN","Name") and ("O","Org").
    const char sep = dn[0] == '/' ? '/' : ',';
    std::vector<std::string> parts(1);
    for (size_t i = dn[0] == '/' ? 1 : 0; i < dn.size(); ++i) {
        if (dn[i] == '\\' && i + 1 < dn.size()) {
            parts.back().push_back(dn[++i]);
        } else if (dn[i] == sep) {
            parts.emplace_back();
        } else {
            parts.back().push_back(dn[i]);
        }
    }
    for (std::string& p : parts) {
        size_t s = p.find_first_not_of(' ');
        p = s == std::string::npos ? std::string() : p.substr(s);
        // Empty parts, such as the one after a trailing separator, are skipped rather than
        // rejected.
        if (p.empty()) continue;
        size_t eq = p.find('=');
        // A part with no "=" or starting with "=" is rejected; the value may be empty and may
        // itself contain "=", since only the first one splits.
        if (eq == std::string::npos || eq == 0) throw UsageError("--subject: \"" + p + "\" is no TYPE=value");
        out.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    }
    if (out.empty()) throw UsageError("--subject names nothing");
    return out;
}

time_t ParseTime(const std::string& text, const std::string& option) {
    struct tm tm {};
    // The full form is tried first. tm is reset before the date-only form because a failed
    // strptime may have filled some fields. A date alone gives midnight, and timegm reads the
    // fields as UTC.
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (end == nullptr || *end != '\0') {
        tm = {};
        end = strptime(text.c_str(), "%Y-%m-%d", &tm);
    }
    if (end == nullptr || *end != '\0') throw UsageError(option + " takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC)");
    return timegm(&tm);
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    // With no configuration, the context passed by the caller supplies the certificates that
    // "hash" and "keyid:always" draw on. X509_add_ext stores its own copy, so the local extension
    // is freed.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) throw ToolError("cannot make the extension \"" + value + "\": " + OpensslError());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

const EVP_MD* DigestFor(EVP_PKEY* key) {
    // GOST keys are signed with the GOST R 34.11-94 digest from the layer, and every other key
    // with SHA-256.
    if (cryptimpl::IsGostKey(key)) return cryptimpl::DigestOf(CALG_GOST_R3411_94);
    return EVP_sha256();
}

// The certificate of an issuing container: from --issuer-cert, or the store certificate that is
// linked to the container and holds its public key.
X509Ptr FindIssuerCertificate(const std::string& container, EVP_PKEY* key, const std::string& file) {
    if (!file.empty()) {
        std::vector<X509Ptr> certs = ReadCertificates(file);
        // Only the first certificate of the file is used, and its public key must equal the
        // issuing container's key.
        if (EVP_PKEY_eq(X509_get0_pubkey(certs[0].get()), key) != 1)
            throw ToolError(file + " is not the certificate of the key container \"" + container + "\"");
        return std::move(certs[0]);
    }
    X509Ptr found;
    // Stops at the first certificate linked to the container in My, CA or Root whose public key
    // matches. Linked certificates that fail to decode or hold another key are passed over.
    VisitLinked({"My", "CA", "Root"}, container, [key, &found](const std::string&, PCCERT_CONTEXT ctx) {
        const unsigned char* p = ctx->pbCertEncoded;
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(ctx->cbCertEncoded)));
        if (x && EVP_PKEY_eq(X509_get0_pubkey(x.get()), key) == 1) found = std::move(x);
        return found != nullptr;
    });
    if (found) return found;
    // Decode attempts during the search can leave OpenSSL errors queued; they are cleared so they
    // do not end up in later messages.
    ERR_clear_error();
    throw ToolError("no certificate of the key container \"" + container +
                    "\" in My, CA or Root; give it with --issuer-cert");
}

}  // namespace

int MakeCert(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2,
                          {"--subject", "--issuer", "--issuer-cert", "--days", "--not-before", "--not-after", "--serial",
                           "--key-usage", "--ext-key-usage", "--path-len", "--store", "--out", "--pin", "--issuer-pin"},
                          {"--ca", "--no-store"}, 1);
    const std::string name = args.positional[0];
    if (!args.Has("--subject")) throw UsageError("make-cert needs --subject");
    if (args.Has("--no-store") && args.Has("--store")) throw UsageError("--store and --no-store exclude each other");
    if (args.Has("--issuer-cert") && !args.Has("--issuer")) throw UsageError("--issuer-cert goes with --issuer");
    if (args.Has("--path-len") && !args.Has("--ca")) throw UsageError("--path-len goes with --ca");
    std::vector<std::string> stores;
    for (const std::string& s : args.All("--store")) stores.push_back(CanonicalStore(s));
    // With neither --store nor --no-store the certificate goes to My. Names given with --store are
    // canonicalized, so "root" becomes "Root".
    if (stores.empty() && !args.Has("--no-store")) stores.push_back("My");
    std::vector<std::pair<std::string, std::string>> dn = ParseDn(args.Get("--subject"));

    // --not-before defaults to now. --not-after may be combined with it, but not with --days.
    time_t notBefore = std::time(nullptr), notAfter;
    if (args.Has("--not-before")) notBefore = ParseTime(args.Get("--not-before"), "--not-before");
    if (args.Has("--not-after")) {
        if (args.Has("--days")) throw UsageError("--days and --not-after exclude each other");
        notAfter = ParseTime(args.Get("--not-after"), "--not-after");
    } else {
        const std::string text = args.Get("--days", "365");
        char* end = nullptr;
        // The whole text must be a number: "10x" fails on end, and an empty text parses as 0 and
        // fails the range check. The default of 365 days adds 365 * 86400 = 31536000 seconds to
        // the start.
        long days = std::strtol(text.c_str(), &end, 10);
        if (*end != '\0' || days < 1 || days > 36500) throw UsageError("--days takes 1 to 36500");
        notAfter = notBefore + static_cast<time_t>(days) * 86400;
    }
    // Catches a --not-after at or before the start time.
    if (notAfter <= notBefore) throw UsageError("the certificate would end before it begins");

    cryptimpl::ContainerFile subjectFile;
    // The ContainerFile filled here keeps the provider type and key spec that later link the
    // stored certificate back to this container.
    KeyPtr subjectKey = LoadKey(name, args.Get("--pin"), "--pin", subjectFile);
    KeyPtr issuerKey;
    X509Ptr issuerCert;
    if (args.Has("--issuer")) {
        cryptimpl::ContainerFile issuerFile;
        issuerKey = LoadKey(args.Get("--issuer"), args.Get("--issuer-pin"), "--issuer-pin", issuerFile);
        issuerCert = FindIssuerCertificate(args.Get("--issuer"), issuerKey.get(), args.Get("--issuer-cert"));
    }

    X509Ptr cert(X509_new());
    // Version value 2 encodes an X.509 v3 certificate, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    Bytes serial;
    if (args.Has("--serial")) {
        std::string hex = args.Get("--serial");
        if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw UsageError("--serial takes an even number of hexadecimal digits");
        for (size_t i = 0; i < hex.size(); i += 2) serial.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else {
        serial.resize(16);
        RAND_bytes(serial.data(), static_cast<int>(serial.size()));
        // Clearing the top bit keeps the integer positive. Setting the low bit makes the first
        // byte nonzero, so the serial keeps all 16 bytes: 0x80 becomes 0x01 and 0xFE becomes 0x7F.
        serial[0] = static_cast<BYTE>((serial[0] & 0x7F) | 0x01);
    }
    // The bytes are read big-endian, so a --serial of "0102" gives the integer 0x0102.
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    X509_NAME* subject = X509_get_subject_name(cert.get());
    for (const auto& attr : dn)
        if (!X509_NAME_add_entry_by_txt(subject, attr.first.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(attr.second.c_str()), -1, -1, 0))
            throw UsageError("--subject: unknown attribute type \"" + attr.first + "\"");
    // A self-signed certificate names itself as issuer; otherwise the issuer certificate's subject
    // is copied.
    X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert.get()) : subject);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter);
    // The public key must be in place before the extensions are added, because the subject key
    // identifier "hash" is computed from it.
    X509_set_pubkey(cert.get(), subjectKey.get());

    X509V3_CTX ctx;
    // For a self-signed certificate, the new certificate also stands as its own issuer in the
    // context.
    X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    const bool ca = args.Has("--ca");
    if (ca)
        AddExtension(cert.get(), &ctx, NID_basic_constraints,
                     "critical,CA:TRUE" + (args.Has("--path-len") ? ",pathlen:" + args.Get("--path-len") : std::string()));
    std::string keyUsage = args.Get("--key-usage", ca ? "keyCertSign,cRLSign,digitalSignature"
                                                      : "digitalSignature,nonRepudiation,keyEncipherment");
    // The key usage is always marked critical, and "none" leaves the extension out.
    if (keyUsage != "none") AddExtension(cert.get(), &ctx, NID_key_usage, "critical," + keyUsage);
    if (args.Has("--ext-key-usage")) AddExtension(cert.get(), &ctx, NID_ext_key_usage, args.Get("--ext-key-usage"));
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    // The authority key identifier is added only when another container signs, and it is taken
    // from the issuer certificate.
    if (issuerCert) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

    // Signing comes after every field and extension, because any later change would not be covered
    // by the signature.
    EVP_PKEY* signer = issuerKey ? issuerKey.get() : subjectKey.get();
    if (X509_sign(cert.get(), signer, DigestFor(signer)) <= 0)
        throw ToolError("cannot sign the certificate: " + OpensslError());
    Bytes der = DerOf(cert.get());

    // Every requested store gets the same encoding, linked to the subject container.
    for (const std::string& s : stores) AddToStore(s, der, name, subjectFile.provType, subjectFile.keySpec);
    if (args.Has("--out")) {
        std::string out = args.Get("--out");
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        // Only a lowercase ".pem" suffix selects PEM; any other name gets the DER bytes.
        bool pem = out.size() >= 4 && out.compare(out.size() - 4, 4, ".pem") == 0;
        if (pem) {
            BIO* bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, cert.get());
            char* data = nullptr;
            long len = BIO_get_mem_data(bio, &data);
            file.write(data, len);
            BIO_free(bio);
        } else {
            file.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        if (!file) throw ToolError("cannot write " + out);
    }
    std::cout << "Made certificate " << ThumbprintOf(der) << " for \"" << name << "\"";
    if (!stores.empty()) {
        std::cout << " in";
        for (const std::string& s : stores) std::cout << " " << s;
    }
    std::cout << "\n";
    return 0;
}

}  // namespace certtool
