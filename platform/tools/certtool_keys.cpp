// ostrel-certtool: the commands of key containers (create-key, list-keys, delete-key).
#include "certtool.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

namespace certtool {

int CreateKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {"--paramset", "--bits", "--pin"}, {"--rsa", "--signature-key"}, 1);
    const std::string name = args.positional[0];
    CheckContainerName(name);
    const bool rsa = args.Has("--rsa");
    // --paramset belongs to GOST keys and --bits to RSA keys; giving either with the other key
    // type is a usage error rather than being ignored.
    if (rsa && args.Has("--paramset")) throw UsageError("--paramset is for GOST keys");
    if (!rsa && args.Has("--bits")) throw UsageError("--bits is for RSA keys");
    unsigned bits = 2048;
    if (args.Has("--bits")) {
        const std::string text = args.Get("--bits");
        char* end = nullptr;
        // Base-10 strtoul, and *end must be the terminator, so trailing text such as "2048x" is
        // refused. An empty value parses as 0 and fails the range check.
        unsigned long v = std::strtoul(text.c_str(), &end, 10);
        if (*end != '\0' || v < 1024 || v > 16384) throw UsageError("--bits takes 1024 to 16384");
        bits = static_cast<unsigned>(v);
    }
    const DWORD spec = KeySpecOf(args);
    // Empty when --paramset is absent. For GOST keys an absent set becomes A for a signature key
    // and XA otherwise; for RSA keys it stays empty.
    std::string paramSet = args.Get("--paramset");
    if (!rsa) {
        static const std::set<std::string> sets = {"A", "B", "C", "XA", "XB"};
        if (!paramSet.empty() && sets.count(paramSet) == 0) throw UsageError("--paramset takes A, B, C, XA or XB");
        if (paramSet.empty()) paramSet = spec == AT_SIGNATURE ? "A" : "XA";
    }
    Secret pin;
    if (args.Has("--pin")) pin.value = ReadSecret(args.Get("--pin"), "new PIN of \"" + name + "\"", true);
    // The provider type follows --rsa. bits is passed for GOST keys too, at its default of 2048.
    DWORD err = cryptimpl::GenerateKeyContainer(name, rsa ? PROV_RSA_FULL : PROV_GOST_2001, spec, paramSet, bits,
                                                pin.value);
    if (err != 0) throw ToolError(ContainerError(name, err));
    std::cout << "Created key container \"" << name << "\": "
              << (rsa ? "RSA " + std::to_string(bits) + " bits" : "GOST R 34.10-2001, parameter set " + paramSet)
              << ", " << KeySpecText(spec) << (pin.value.empty() ? "" : ", PIN-protected") << "\n";
    return 0;
}

int ListKeys(int argc, char** argv) {
    ParseArgs(argc, argv, 2, {}, {}, 0);
    std::vector<std::string> names = cryptimpl::ListContainers();
    // Sorted so the listing order does not depend on the order ListContainers returns.
    std::sort(names.begin(), names.end());
    std::cout << names.size() << " key container(s)\n";
    for (const std::string& name : names) {
        cryptimpl::ContainerFile file;
        DWORD err = cryptimpl::ReadContainer(name, file);
        // Only metadata fields are printed, so the pem text is wiped right after the read, before
        // either branch.
        cryptimpl::Wipe(file.pem);
        // A container that cannot be read is reported with its error code, and the listing goes
        // on.
        if (err != 0) {
            std::cout << "  " << name << ": unreadable (error " << HexCode(err) << ")\n";
            continue;
        }
        // A keySpec of 0 is shown as "no key".
        std::cout << "  " << name << ": provider type " << file.provType << ", "
                  << (file.keySpec == 0 ? "no key" : KeySpecText(file.keySpec))
                  << (file.pinProtected ? ", PIN-protected" : "") << "\n";
    }
    return 0;
}

int DeleteKey(int argc, char** argv) {
    Args args = ParseArgs(argc, argv, 2, {}, {}, 1);
    DeleteContainerAndLinks(args.positional[0]);
    return 0;
}

}  // namespace certtool
