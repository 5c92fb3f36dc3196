// ostrel-certtool: the command-line certificate manager of the platform layer. It makes key
// containers and certificates, imports certificates, keys and CRLs into the current user's
// stores, lists and removes them. Everything goes through the layer's own CryptoAPI functions and
// key containers, so what it sets up is exactly what the libraries find.
//
// Secrets (PINs, PKCS#12 and key-file passwords) never come from the command line in clear: they
// are read from a file, an environment variable or the terminal, and wiped after use.
//
// The command groups live in certtool_keys.cpp, certtool_certs.cpp, certtool_import.cpp and
// certtool_stores.cpp; their shared helpers in certtool_common.cpp and certtool_args.cpp. The tool
// is the library libostrelcerttool.so, run by its launcher, the program ostrel-certtool
// (launcher/launcher.cpp).
#include "certtool.h"

#include <exception>
#include <iostream>
#include <map>

namespace {

const char kUsage[] =
    "Usage: ostrel-certtool COMMAND [ARGUMENTS] [OPTIONS]\n"
    "       ostrel-certtool --help | --version\n"
    "\n"
    "Key containers, certificates and CRLs of the current user. Stores and containers live under\n"
    "$OSTREL_CRYPT_ROOT, or $XDG_DATA_HOME/ostrel (~/.local/share/ostrel) when it is not set.\n"
    "Stores: My (your own certificates), AddressBook (recipients), Root (trusted roots), CA.\n"
    "\n"
    "Commands:\n"
    "  create-key NAME          make a key container (a GOST R 34.10-2001 key unless --rsa)\n"
    "      --paramset SET         GOST parameter set: A, B, C, XA, XB (default XA; A with --signature-key)\n"
    "      --rsa [--bits N]       an RSA key (default 2048 bits)\n"
    "      --signature-key        a signature key (default: an exchange key, which also signs)\n"
    "      --pin SRC              protect the key with a PIN\n"
    "  make-cert NAME --subject DN\n"
    "                           make a certificate for the key of container NAME, self-signed or\n"
    "                           signed by another container, and put it into My (linked to NAME)\n"
    "      --subject DN           /CN=Name/O=Org/C=RU (or CN=Name,O=Org)\n"
    "      --issuer CONTAINER     sign with this container's key; its certificate is looked up in\n"
    "                             My, CA and Root, or given with --issuer-cert FILE\n"
    "      --days N               validity from now (default 365), or --not-before/--not-after\n"
    "                             YYYY-MM-DD[THH:MM:SS] (UTC)\n"
    "      --serial HEX           serial number (default: 16 random bytes)\n"
    "      --ca [--path-len N]    a certification authority\n"
    "      --key-usage LIST       e.g. digitalSignature,nonRepudiation,keyEncipherment (\"none\" for no\n"
    "                             extension); defaults: keyCertSign,cRLSign,digitalSignature for a CA,\n"
    "                             digitalSignature,nonRepudiation,keyEncipherment otherwise\n"
    "      --ext-key-usage LIST   e.g. emailProtection,clientAuth,codeSigning,timeStamping or OIDs\n"
    "      --store STORE          put it into this store (repeatable; default My)\n"
    "      --no-store             put it into no store\n"
    "      --out FILE             also write it to FILE (PEM when FILE ends with .pem, else DER)\n"
    "      --pin SRC, --issuer-pin SRC   the PINs of the two containers\n"
    "  import-pfx FILE          import a PKCS#12 file: its key into a new container, its certificate\n"
    "                           into My (linked), other certificates into CA; a certificate that My\n"
    "                           holds already with another existing key container is refused\n"
    "      --password SRC         the file's password (none: an empty one)\n"
    "      --container NAME       the new container's name (default: from the thumbprint)\n"
    "      --pin SRC, --signature-key   as for create-key\n"
    "  import-key CERT KEY      import a certificate (PEM or DER) with its private key (PEM or DER)\n"
    "      --key-password SRC     the key file's password, when it is encrypted\n"
    "      --container NAME, --pin SRC, --signature-key   as for import-pfx\n"
    "  import-cert FILE --store STORE   import the certificates of FILE (PEM or DER)\n"
    "  import-crl FILE [--store STORE]  import the CRLs of FILE (PEM or DER; default store CA)\n"
    "  list [--store STORE]     list a store (default My): certificates and CRLs\n"
    "  list-keys                list the key containers\n"
    "  remove --store STORE (--thumbprint HEX | --serial HEX | --crl HEX) [--with-key]\n"
    "                           remove a certificate (and with --with-key its key container, which\n"
    "                           every certificate linked to it then loses) or a CRL\n"
    "  delete-key NAME          delete a key container; the certificates linked to it lose the link\n"
    "\n"
    "SRC, where a secret comes from: file:PATH (its first line), env:NAME, or prompt (the terminal).\n";

}  // namespace

extern "C" __attribute__((visibility("default"))) int OstrelCertToolMain(int argc, char** argv, const char*) {
    using namespace certtool;
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "ostrel-certtool " << OSTREL_CERTTOOL_VERSION << "\n";
        return 0;
    }
    typedef int (*Command)(int, char**);
    static const std::map<std::string, Command> commands = {
        {"create-key", CreateKey}, {"make-cert", MakeCert},   {"import-pfx", ImportPfx}, {"import-key", ImportKey},
        {"import-cert", ImportCert}, {"import-crl", ImportCrl}, {"list", List},           {"list-keys", ListKeys},
        {"remove", Remove},         {"delete-key", DeleteKey},
    };
    auto it = commands.find(command);
    // GOST keys in certificates and key files decode only once the engine is loaded.
    cryptimpl::GostEngine();
    try {
        if (it == commands.end()) throw UsageError("unknown command \"" + command + "\" (see --help)");
        return it->second(argc, argv);
    } catch (const ToolError& e) {
        std::cerr << "ostrel-certtool: " << e.what() << "\n";
        if (e.code == 2) std::cerr << "Try ostrel-certtool --help.\n";
        return e.code;
    } catch (const std::exception& e) {
        std::cerr << "ostrel-certtool: " << e.what() << "\n";
        return 1;
    }
}
