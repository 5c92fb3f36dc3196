// Names: any bytes as the DER of a directory name go through the decoder in each of its forms
// (one line with every separator, CERT_NAME_INFO, the attribute list) and through X509Name's
// readers and its attribute setter; as a GeneralName, and as the value of each of its choices,
// they are read, shown as text and written.
#include <velloc/generalname.h>
#include <velloc/x500namedecoder.h>
#include <velloc/x509name.h>

#include <zurkit/errors.h>

#include <ostrel/fuzzkit.h>

#include <list>
#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

void Decoder(const IdentObj& der) {
    Velloc::X500NameDecoder decoder;
    // A name reads in every form and with every separator, or in none.
    int readable = -1;
    for (DWORD options : {0u, 0x8000000u, 0x40000000u})
        for (DWORD strType : {1u, 2u, 3u}) {
            decoder.SetDecoderOptions(options);
            std::wstring text;
            const int ok = decoder.Decode(der, text, strType) ? 1 : 0;
            Check(readable < 0 || ok == readable);
            readable = ok;
        }
    Velloc::CertNameInfoWrapper info;
    if (decoder.Decode(der, info)) {
        const CERT_NAME_INFO* name = info;
        Check(name->cRDN == 0 || name->rgRDN != nullptr);
        for (DWORD r = 0; r < name->cRDN; ++r) {
            const CERT_RDN& rdn = name->rgRDN[r];
            Check(rdn.cRDNAttr != 0 && rdn.rgRDNAttr != nullptr);
            for (DWORD a = 0; a < rdn.cRDNAttr; ++a)
                Check(rdn.rgRDNAttr[a].pszObjId != nullptr &&
                      (rdn.rgRDNAttr[a].Value.cbData == 0 || rdn.rgRDNAttr[a].Value.pbData != nullptr));
        }
    }
    for (DWORD form : {2u, 3u}) {
        Velloc::X500NameDecoder::AttrList attrs;
        decoder.Decode(der, attrs, form);
    }
    std::wstring hex;
    Velloc::X500NameDecoder::BlobToString(der, hex);
}

void Name(const IdentObj& der) {
    const Velloc::X509Name name(der);
    std::wstring text;
    try {
        name.GetX500String(text, 3);
    } catch (const XZURStatus&) {
        return;
    }
    std::string narrow;
    name.GetX500String(narrow, 0x40000003);
    Velloc::X509Name::RDNAttrLists lists;
    name.GetNameInfo(lists);
    std::list<Velloc::SimpleRDN> simple;
    name.GetSimpleRDNList(simple);
    Check(name == name);
    if (simple.empty()) return;
    Velloc::X509Name changed(name);
    try {
        changed.SetSimpleRDN(simple.front().Type, "x");
        changed.GetX500String(text, 3);
    } catch (const XZURStatus&) {
    }
}

void Show(const Velloc::GeneralName& name) {
    try {
        name.ToString();
    } catch (const XZURStatus&) {
    }
    try {
        name.DerEncode();
    } catch (const XZURStatus&) {
    }
}

// As a whole GeneralName, and as the value of each choice (the element of the name's own type,
// as the factories keep it).
void General(const IdentObj& der) {
    try {
        Show(Velloc::GeneralName::DerDecode(der));
    } catch (const XZURStatus&) {
    }
    for (DWORD tag = Velloc::gnOtherName; tag <= Velloc::gnRegisteredId; ++tag)
        Show(Velloc::GeneralName(static_cast<Velloc::GeneralNameTag>(tag), der));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const IdentObj der(data, static_cast<DWORD>(size));
    Decoder(der);
    Name(der);
    General(der);
    return 0;
}
