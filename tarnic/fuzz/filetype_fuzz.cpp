// Recognition of a file's CMS kind over any file: nothing escapes, a kind is only given to a
// file that starts as DER or as Base64 of it, and the Base64 form of a DER file has the DER
// file's kind.
#include <tarnic/base64file.h>
#include <tarnic/filetype.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

namespace {

struct Verdict {
    tarnic::CmsFileType kind;
    bool binary;
    bool base64;
};

Verdict Recognise(const std::string& path) {
    return Verdict{tarnic::GetFileTypeByContent(path.c_str()), tarnic::IsAsn1Binary(path.c_str()),
                   tarnic::IsAsn1Base64(path.c_str())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string der = Scratch("input"), text = Scratch("input.b64");
    SaveBytes(der, data, size);
    const Verdict v = Recognise(der);
    if (v.kind != tarnic::CmsUnknown) Check(v.binary || v.base64);

    if (size == 0 || !v.binary) return 0;
    // The one-line Base64 form of a file that starts as DER.
    const DWORD n = static_cast<DWORD>(size);
    std::vector<char> line(ZUR::Base64Encode(data, n, nullptr, 0, 0, 0, nullptr));
    const DWORD chars = ZUR::Base64Encode(data, n, line.data(), static_cast<DWORD>(line.size()), 0, 0, nullptr);
    Check(chars + 1 == line.size());
    SaveBytes(text, reinterpret_cast<const uint8_t*>(line.data()), chars);
    const Verdict b = Recognise(text);
    Check(b.base64);
    // Base64 text that itself starts like DER is taken as DER first.
    if (!b.binary) Check(b.kind == v.kind);
    return 0;
}
