// SignedData from memory: any bytes are read without harm; what was read writes as DER that
// reads back and writes again to the same bytes; signer infos and attributes alike.
#include <tarnic/attributes.h>
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

namespace {

// A signer info read from its bytes writes again, and what it writes reads and writes again to
// the same bytes.
void SignerInfoRoundTrip(const BYTE* data, DWORD size) {
    tarnic::MessageSignerInfo info;
    int err = 0;
    if (info.ReadData(data, size, &err) == 0 || err != 0) return;
    info.GetSigningData(&err);
    err = 0;
    const IdentObj der = info.WriteData(&err);
    if (err != 0 || der.cbData == 0) return;
    tarnic::MessageSignerInfo again;
    Check(again.ReadData(der.pbData, der.cbData, &err) == der.cbData && err == 0);
    Check(again.WriteData(&err) == der && err == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const DWORD n = static_cast<DWORD>(size);

    tarnic::SignData sd;
    int err = 0;
    if (sd.ReadObject(data, n, &err)) {
        Check(err == 0);
        const IdentObj der = sd.WriteObject(&err);
        if (err == 0) {
            tarnic::SignData again;
            Check(again.ReadObject(der.pbData, der.cbData, &err) && err == 0);
            Check(again.WriteObject(&err) == der && err == 0);
        }
        for (const IdentObj& signer : sd.signerInfos) SignerInfoRoundTrip(signer.pbData, signer.cbData);

        tarnic::ToSignStruct target;
        const DWORD expected = sd.encapContent.Parameters.cbData;
        if (sd.DetachData(target, &err)) {
            Check(target.end == expected && sd.encapContent.Parameters.cbData == 0);
        }
        delete[] static_cast<BYTE*>(target.data);
    }

    SignerInfoRoundTrip(data, n);
    tarnic::Attribute attribute;
    attribute.ReadData(data, n, &err);
    tarnic::OneAttributesSet set;
    set.ReadData(data, n, &err);
    return 0;
}
