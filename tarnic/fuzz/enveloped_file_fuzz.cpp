// EnvelopedData streamed from a file: any file is read without harm; what was read streams
// into a file (the content copied from the input) that reads back and streams again to the
// same bytes, which the memory reader and writer give too.
#include <tarnic/enveloped.h>

#include <zurkit/file.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

namespace {

ULONGLONG ReadFrom(tarnic::EnvelopedData& env, const std::string& path) {
    CZURFile file(path.c_str(), "rb", false);
    Check(file.IsOpen());
    int err = 0;
    const ULONGLONG n = env.ReadObject(file, &err);
    return err == 0 ? n : 0;
}

ULONGLONG WriteTo(const tarnic::EnvelopedData& env, const std::string& path) {
    CZURFile file(path.c_str(), "wb", false);
    Check(file.IsOpen());
    int err = 0;
    const ULONGLONG n = env.WriteObject(file, &err);
    Check((n != 0) == (err == 0));
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string in = Scratch("in.p7m"), out = Scratch("out.p7m"), again = Scratch("again.p7m");
    SaveBytes(in, data, size);

    tarnic::EnvelopedData env;
    const ULONGLONG consumed = ReadFrom(env, in);
    Check(consumed <= size);
    if (consumed != 0) {
        const ULONGLONG written = WriteTo(env, out);
        if (written != 0) {
            const Bytes ours = LoadBytes(out);
            Check(ours.size() == written);
            tarnic::EnvelopedData back;
            Check(ReadFrom(back, out) == written);
            Check(WriteTo(back, again) == written);
            Check(LoadBytes(again) == ours);

            tarnic::EnvelopedData inMemory;
            int err = 0;
            Check(inMemory.ReadObject(ours.data(), static_cast<DWORD>(ours.size()), &err) == ours.size() && err == 0);
            Check(ToBytes(inMemory.WriteObject(&err)) == ours && err == 0);
        }
    }

    CZURFile file(in.c_str(), "rb", false);
    Check(file.IsOpen());
    tarnic::EncryptedContentInfo eci;
    if (eci.ReadObject(file) != 0) eci.WriteObject();
    return 0;
}
