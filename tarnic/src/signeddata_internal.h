// Pieces shared by the SignedData codecs (internal to tarnic).
#pragma once

#include <tarnic/signeddata.h>

#include <zurkit/errors.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnic {
namespace sd {

// A failure of a reader or of an attach or detach, with its Win32 code: the public methods
// catch it and report the code.
struct Failure {
    DWORD code;
};

[[noreturn]] inline void Fail(DWORD code) {
    throw Failure{code};
}

// Fails with the Win32 code of a non-zero status.
inline void Check(int status) {
    if (status != 0)
        Fail(ZUR::StatusToWin32(status));
}

extern const char kSignedDataOid[];
extern const char kSignedDataAltOid[];
extern const char kDataOid[];

// Where the content to write comes from.
struct ContentSource {
    enum Kind { None, Memory, FileRange, FileSegments } kind = None;
    const BYTE* memory = nullptr;
    std::string path;
    uint64_t start = 0;
    uint64_t end = 0;     // FileRange/FileSegments: one past the range in the file
    uint64_t size = 0;    // content octets as written (segments joined)
    // The content is attached (described in a file), also when it is empty: an attached
    // signature of an empty file still holds its [0] with an empty OCTET STRING.
    bool attached = false;
};

// Resolves the object's content. A file range ending at ToEndOfFile gets the file's length
// stored in the object's description. Returns a status: ZUR_E_NOT_FOUND (file missing, `path`
// holds it), ZUR_E_RANGE (range past the end of the file), ZUR_E_READ or ZUR_E_CORRUPT
// (segments unreadable or malformed).
int ResolveContent(SignData& object, ContentSource& source);

// The ContentInfo in DER, cut where the content octets go: head, then `contentSize` octets of
// content, then tail; the content's [0] and OCTET STRING are written when there are content
// octets or the content is attached (an empty one too). Returns a status
// (ZUR_E_ARGUMENT for an identifier that is not dotted text).
int BuildLayout(const SignData& object, uint64_t contentSize, bool attached, std::vector<BYTE>& head,
                std::vector<BYTE>& tail);

// Copies content from an open file to a sink in blocks of 4096 octets; a range of segments is
// joined. `sink` returns false when it could not take all it was given (status ZUR_E_WRITE).
typedef bool (*SinkFn)(void* context, const BYTE* data, size_t size);
int CopyFileContent(CZURFile& in, const ContentSource& source, SinkFn sink, void* context);

}  // namespace sd
}  // namespace tarnic
