// An output named in a folder the caller opened, for the file operations that write one
// (signing, encryption, decryption): the operation makes its new file, checks it and renames it
// over the output relative to the folder's descriptor, so that nothing done to the folder's path
// while it works (the folder renamed, a link put in its place) leads a byte of it anywhere else.
#pragma once

#include <string>

namespace Kestrum {

struct FolderFile {
    // An open descriptor of the folder (O_PATH is enough); it stays the caller's, and must stay
    // open during the call.
    int folder = -1;
    // The output's name in that folder: one name (no '/', neither "." nor ".."), used in the
    // thread's ANSI code page as paths are.
    std::wstring name;
    // How the error record and the log name the output (the caller's path of it); the name when
    // empty.
    std::wstring shown;
};

}  // namespace Kestrum
