// SignedData streamed from a file: any file is read without harm; what was read streams into
// a file that reads back and streams again to the same bytes, which the memory writer gives
// too; its content detaches into a file.
#include <tarnic/signeddata.h>

#include <zurkit/file.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

namespace {

const DWORD kCurrent = 0xFFFFFFFFu;

ULONGLONG ReadFrom(tarnic::SignData& sd, const std::string& path) {
    CZURFile file(path.c_str(), "rb", false);
    Check(file.IsOpen());
    int err = 0;
    const ULONGLONG n = sd.ReadObject(file, kCurrent, &err);
    Check((n != 0) == (err == 0));
    return n;
}

ULONGLONG WriteTo(tarnic::SignData& sd, const std::string& path) {
    CZURFile file(path.c_str(), "wb", false);
    Check(file.IsOpen());
    return sd.WriteObject(file, kCurrent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string in = Scratch("in.p7s"), out = Scratch("out.p7s"), again = Scratch("again.p7s");
    SaveBytes(in, data, size);

    tarnic::SignData sd;
    const ULONGLONG consumed = ReadFrom(sd, in);
    if (consumed == 0) return 0;
    Check(consumed <= size);

    const ULONGLONG written = WriteTo(sd, out);
    if (written != 0) {
        const Bytes ours = LoadBytes(out);
        Check(ours.size() == written);
        tarnic::SignData back;
        Check(ReadFrom(back, out) == written);
        Check(WriteTo(back, again) == written);
        Check(LoadBytes(again) == ours);
        int err = 0;
        Check(ToBytes(back.WriteObject(&err)) == ours && err == 0);
    }

    tarnic::ToSignStruct target;
    const std::string content = Scratch("content");
    target.flags = tarnic::ToSignStruct::InFile;
    target.data = const_cast<char*>(content.c_str());
    int err = 0;
    if (sd.DetachData(target, &err)) Check(sd.GetDataInfo().flags == 0);
    return 0;
}
