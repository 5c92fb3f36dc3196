// EnvelopedData from memory: any bytes are read without harm, by the whole object and by each
// of its parts; what was read writes as DER that reads back and writes again to the same bytes.
#include <tarnic/enveloped.h>

#include <zurkit/errors.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const DWORD n = static_cast<DWORD>(size);

    tarnic::EnvelopedData env;
    int err = 0;
    const DWORD consumed = env.ReadObject(data, n, &err);
    Check(consumed <= n);
    if (err == 0) {
        const IdentObj der = env.WriteObject(&err);
        if (err == 0) {
            tarnic::EnvelopedData again;
            Check(again.ReadObject(der.pbData, der.cbData, &err) == der.cbData && err == 0);
            Check(again.WriteObject(&err) == der && err == 0);
        }
    }
    // Without an error pointer every failure is raised as the base library's status.
    try {
        tarnic::EnvelopedData raising;
        raising.ReadObject(data, n, nullptr);
    } catch (const XZURStatus&) {
    }

    err = 0;
    tarnic::TransRecipientInfo recipient;
    if (recipient.ReadObject(data, n, &err) != 0 && err == 0) {
        const IdentObj der = recipient.WriteObject(&err);
        if (err == 0) {
            tarnic::TransRecipientInfo again;
            Check(again.ReadObject(der.pbData, der.cbData, &err) == der.cbData && err == 0);
            Check(again.WriteObject(&err) == der && err == 0);
        }
    }
    err = 0;
    tarnic::OriginatorInfo originator;
    if (originator.ReadObject(data, n, &err) != 0 && err == 0) originator.WriteObject(&err);

    tarnic::EncryptedContentInfo eci;
    if (eci.ReadObject(data, n) != 0) {
        const IdentObj der = eci.WriteObject();
        if (der.cbData != 0) {
            tarnic::EncryptedContentInfo again;
            Check(again.ReadObject(der.pbData, der.cbData) == der.cbData);
            Check(again.WriteObject() == der);
        }
    }
    return 0;
}
