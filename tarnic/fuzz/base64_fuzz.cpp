// Base64 decoding of any text, in memory under each set of flags and from a file: nothing
// escapes but the documented status, the output stays within its bound, and whatever is
// encoded, in memory or as a file, decodes to the original bytes.
#include <tarnic/base64file.h>

#include <zurkit/errors.h>

#include "fuzz_support.h"

using namespace tarnicfuzz;

namespace {

// The decoded bytes of text, or false when the text is refused (status 131).
bool Decode(const std::string& text, DWORD flags, Bytes& out) {
    const DWORD length = static_cast<DWORD>(text.size());
    const DWORD bound = ZUR::Base64Decode(text.c_str(), length, nullptr, 0, flags);
    Check(bound == (static_cast<uint64_t>(length) + 3) / 4 * 3);
    out.assign(bound + 1, 0);
    try {
        const DWORD got = ZUR::Base64Decode(text.c_str(), length, out.data(), bound, flags);
        Check(got <= bound);
        out.resize(got);
        return true;
    } catch (const XZURStatus& e) {
        Check(e.GetStatus() == 131);
        return false;
    }
}

std::string Encode(const Bytes& bytes, DWORD flags, DWORD lineLength, const char* lineBreak) {
    const BYTE* src = bytes.empty() ? reinterpret_cast<const BYTE*>("") : bytes.data();
    const DWORD n = static_cast<DWORD>(bytes.size());
    std::string text(ZUR::Base64Encode(src, n, nullptr, 0, flags, lineLength, lineBreak), '\0');
    const DWORD chars = ZUR::Base64Encode(src, n, &text[0], static_cast<DWORD>(text.size()), flags, lineLength,
                                          lineBreak);
    Check(chars + 1 == text.size());
    text.resize(chars);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const Bytes raw(data, data + size);
    const std::string text(data, data + size);

    for (DWORD flags = 0; flags < 8; ++flags) {
        Bytes decoded;
        if (text.empty() || !Decode(text, flags, decoded)) continue;
        // Decoded bytes encode to text that decodes to them again.
        Bytes back;
        Check(Decode(Encode(decoded, 0, 0, nullptr), 0, back) && back == decoded);
    }
    // Any bytes, encoded on lines of a length the input chooses, decode back.
    const DWORD lineLength = size == 0 ? 0 : data[0];
    Bytes back;
    const std::string encoded = Encode(raw, ZUR::BASE64_LINE_BREAKS, lineLength, "\r\n");
    Check(encoded.empty() || (Decode(encoded, ZUR::BASE64_SKIP_SPACE, back) && back == raw));

    // The file functions: the text decodes as the input file, and the input encoded as a file
    // decodes back to it.
    const std::string in = Scratch("in"), decoded = Scratch("decoded"), encodedFile = Scratch("encoded"),
                      roundTrip = Scratch("round-trip");
    SaveBytes(in, data, size);
    tarnic::Base64FileDecode(in.c_str(), decoded.c_str());
    Check(tarnic::Base64FileEncode(in.c_str(), encodedFile.c_str()));
    Check(tarnic::Base64FileDecode(encodedFile.c_str(), roundTrip.c_str()));
    Check(LoadBytes(roundTrip) == raw);
    return 0;
}
