// ostrel-certtool: the commands of the stores (list, remove).
#include "certtool.h"

#include <cctype>
#include <iostream>
#include <sstream>

namespace certtool {

int List(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store"}, {}, 0);
    // The store defaults to My when --store is absent.
    const std::string storeName = CanonicalStore(args.Get("--store", "My"));
    StoreHandle store(storeName);
    // Certificate text is collected first so that the count can head the output before the blocks.
    std::vector<std::string> blocks;
    PCCERT_CONTEXT ctx = nullptr;
    // Passing the previous context to CertEnumCertificatesInStore frees it, and the loop ends on
    // null, so no context is left to free.
    while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
        const CERT_INFO* info = ctx->pCertInfo;
        std::ostringstream s;
        s << "  Subject:       " << NameText(info->Subject) << "\n"
          << "  Issuer:        " << NameText(info->Issuer) << "\n"
          << "  Serial:        " << SerialText(info->SerialNumber) << "\n"
          << "  Valid from:    " << TimeText(info->NotBefore) << "\n"
          << "  Valid to:      " << TimeText(info->NotAfter) << "\n"
          << "  SHA-1:         " << Thumbprint(ctx) << "\n";
        std::string container;
        DWORD type = 0, spec = 0;
        // The key-container line appears only when KeyProvOf finds a link for the certificate.
        if (KeyProvOf(ctx, container, type, spec))
            s << "  Key container: " << container << " (provider type " << type << ", " << KeySpecText(spec) << ")\n";
        blocks.push_back(s.str());
    }
    std::cout << "Store " << storeName << ": " << blocks.size() << " certificate(s)\n";
    for (const std::string& b : blocks) std::cout << "\n" << b;
    std::vector<std::string> crls;
    PCCRL_CONTEXT crl = nullptr;
    while ((crl = CertEnumCRLsInStore(store.h, crl)) != nullptr) {
        std::ostringstream s;
        s << "  CRL issuer:    " << NameText(crl->pCrlInfo->Issuer) << "\n"
          << "  This update:   " << TimeText(crl->pCrlInfo->ThisUpdate) << "\n";
        // An all-zero FILETIME marks a CRL without a next update, and that line is then left out.
        const FILETIME& next = crl->pCrlInfo->NextUpdate;
        if (next.dwLowDateTime != 0 || next.dwHighDateTime != 0) s << "  Next update:   " << TimeText(next) << "\n";
        s << "  Revoked:       " << crl->pCrlInfo->cCRLEntry << " certificate(s)\n"
          << "  SHA-1:         " << CrlThumbprint(crl) << "\n";
        crls.push_back(s.str());
    }
    // The CRL section, with its own count, is printed only when the store holds at least one CRL.
    if (!crls.empty()) {
        std::cout << "\nCRLs in " << storeName << ": " << crls.size() << "\n";
        for (const std::string& b : crls) std::cout << "\n" << b;
    }
    return 0;
}

int Remove(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--store", "--thumbprint", "--serial", "--crl"}, {"--with-key"}, 0);
    if (!args.Has("--store")) throw UsageError("remove needs --store");
    // The three bools add up to 0 to 3. For example, --serial together with --crl gives 2 and is
    // refused.
    const int chosen = args.Has("--thumbprint") + args.Has("--serial") + args.Has("--crl");
    if (chosen != 1) throw UsageError("remove takes one of --thumbprint, --serial and --crl");
    if (args.Has("--crl") && args.Has("--with-key")) throw UsageError("a CRL has no key");
    // Each given selector must be hexadecimal. A thumbprint or CRL thumbprint must be exactly 40
    // digits (20 SHA-1 bytes), while a serial may have any non-zero number of digits.
    for (const char* option : {"--thumbprint", "--serial", "--crl"}) {
        if (!args.Has(option)) continue;
        const std::string value = args.Get(option);
        const bool sha1 = std::string(option) != "--serial";
        if (value.empty() || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            (sha1 && value.size() != 40))
            throw UsageError(std::string(option) + (sha1 ? " takes the 40 hexadecimal digits of a SHA-1 thumbprint"
                                                         : " takes hexadecimal digits"));
    }
    const std::string storeName = CanonicalStore(args.Get("--store"));
    // Hex input is upper-cased before it is compared with the texts built from the store below.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    StoreHandle store(storeName);
    if (args.Has("--crl")) {
        const std::string wanted = upper(args.Get("--crl"));
        PCCRL_CONTEXT crl = nullptr;
        while ((crl = CertEnumCRLsInStore(store.h, crl)) != nullptr) {
            if (CrlThumbprint(crl) != wanted) continue;
            // CertDeleteCRLFromStore frees the context it is given even when it fails. So it gets
            // a duplicate, and the enumeration's own context is freed separately on each path.
            if (!CertDeleteCRLFromStore(CertDuplicateCRLContext(crl))) {
                DWORD err = GetLastError();
                CertFreeCRLContext(crl);
                throw ToolError("cannot remove the CRL (error " + HexCode(err) + ")");
            }
            CertFreeCRLContext(crl);
            std::cout << "Removed CRL " << wanted << " from " << storeName << "\n";
            // Only the first CRL with that thumbprint is removed.
            return 0;
        }
        throw ToolError("no CRL " + wanted + " in " + storeName);
    }
    const bool byThumb = args.Has("--thumbprint");
    const std::string wanted = upper(byThumb ? args.Get("--thumbprint") : args.Get("--serial"));
    std::vector<PCCERT_CONTEXT> found;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store.h, ctx)) != nullptr) {
        std::string key = byThumb ? Thumbprint(ctx) : SerialText(ctx->pCertInfo->SerialNumber);
        // The enumeration frees each context when it moves on, so a match is kept through a
        // duplicate. All matches are collected so that an ambiguous serial can be detected.
        if (key == wanted) found.push_back(CertDuplicateCertificateContext(ctx));
    }
    if (found.empty()) throw ToolError("no certificate with " + std::string(byThumb ? "thumbprint " : "serial ") + wanted + " in " + storeName);
    if (found.size() > 1) {
        // Every duplicate is freed before the refusal.
        for (PCCERT_CONTEXT c : found) CertFreeCertificateContext(c);
        throw ToolError("several certificates have the serial " + wanted + "; give --thumbprint");
    }
    std::string container;
    DWORD type = 0, spec = 0;
    // The key link and the thumbprint are read before the delete, because
    // CertDeleteCertificateFromStore frees the context it is passed, on success or failure.
    const bool linked = KeyProvOf(found[0], container, type, spec);
    const std::string thumb = Thumbprint(found[0]);
    if (!CertDeleteCertificateFromStore(found[0]))
        throw ToolError("cannot remove the certificate (error " + HexCode(GetLastError()) + ")");
    std::cout << "Removed certificate " << thumb << " from " << storeName << "\n";
    if (args.Has("--with-key")) {
        // --with-key needs the removed certificate to have been linked to a container.
        if (!linked) throw ToolError("the certificate was linked to no key container");
        // The container goes, and with it every other certificate's link to it.
        if (ContainerExists(container))
            DeleteContainerAndLinks(container);
        else {
            std::cout << "Key container \"" << container << "\" was missing already\n";
            // A container that is already gone still has its links cleared from the other
            // certificates.
            UnlinkCertificates(container);
        }
    } else if (linked && ContainerExists(container)) {
        // Without --with-key, an existing linked container is left in place and only reported.
        std::cout << "Key container \"" << container << "\" is kept (delete-key " << container << " deletes it)\n";
    }
    return 0;
}

}  // namespace certtool
