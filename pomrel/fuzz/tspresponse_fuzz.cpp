// Time-stamp responses: any bytes go through TspResp::DerDecode as the server's answer, and an
// answer that reads is taken apart as the client does (the status and its texts, the token's
// TSTInfo); the same bytes are read as each of the parts alone (PKIStatusInfo, PKIFreeText,
// TSTInfo, MessageImprint, Accuracy, TimeStampReq). What reads writes again to DER that reads
// back to the same encoding. The decoders may raise the base library's status, nothing else.
#include <pomrel/pkistatus.h>
#include <pomrel/tsp.h>

#include <zurkit/errors.h>

#include <ostrel/fuzzkit.h>

#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

// Decodes, writes, decodes the writing and writes again: the two writings are the same.
template <class T>
void RoundTrip(const IdentObj& der) {
    T value = T::DerDecode(der);
    value.ToString();
    const IdentObj written = value.DerEncode();
    const IdentObj again = T::DerDecode(written).DerEncode();
    Check(again == written);
}

template <class T>
void Part(const IdentObj& der) {
    try {
        RoundTrip<T>(der);
    } catch (const XZURStatus&) {
    }
}

void Response(const uint8_t* data, size_t size) {
    pomrel::TspResp response;
    try {
        response.DerDecode(data, static_cast<unsigned long>(size));
    } catch (const XZURStatus&) {
        return;
    }
    const pomrel::PkiStatusInfo& status = response.GetStatusInfo();
    pomrel::PkiStatusInfo::PkiStatusToString(status.GetStatus());
    pomrel::PkiStatusInfo::PkiFailureInfoToString(status.GetFailureInfo());
    response.ToString();
    if (response.IsSucceeded()) Check(!response.GetEncodedToken().empty());
    try {
        pomrel::TstInfo info = response.GetTimeStampTokenInfo();
        info.ToString();
        info.GetTsa().ToString();
    } catch (const XZURStatus&) {
    }
    try {
        const IdentObj written = response.DerEncode();
        pomrel::TspResp again;
        again.DerDecode(written.pbData, written.cbData);
        Check(again.GetStatusInfo().GetStatus() == status.GetStatus());
        // The token is written as the CMS library reads it; one it cannot read is not kept.
        const std::vector<unsigned char> token = response.GetEncodedToken();
        tarnic::SignData readable;
        int err = 0;
        if (!token.empty() && readable.ReadObject(token.data(), static_cast<DWORD>(token.size()), &err) && err == 0) {
            const IdentObj rewritten = readable.WriteObject();
            Check(again.GetEncodedToken() == std::vector<unsigned char>(rewritten.pbData, rewritten.pbData + rewritten.cbData));
        }
    } catch (const XZURStatus&) {
    }
}

void Request(const uint8_t* data, size_t size) {
    try {
        const pomrel::TspRequest request = pomrel::TspRequest::DerDecode(data, static_cast<unsigned long>(size));
        request.ToString();
        const std::vector<unsigned char> written = request.DerEncode();
        const pomrel::TspRequest again =
            pomrel::TspRequest::DerDecode(written.data(), static_cast<unsigned long>(written.size()));
        Check(again.DerEncode() == written);
    } catch (const XZURStatus&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    Response(data, size);
    const IdentObj der(data, static_cast<DWORD>(size));
    Part<pomrel::PkiStatusInfo>(der);
    Part<pomrel::PkiFreeText>(der);
    Part<pomrel::TstInfo>(der);
    Part<pomrel::TspMessageImprint>(der);
    Part<pomrel::TspAccuracy>(der);
    Request(data, size);
    return 0;
}
