// Where a record of the library says it was written: its file's name and the text of that line
// of that source file (records carry the path the compiler gave the source: absolute, or
// relative to the build folder, the parent of the programs' folder).
#pragma once

#include "pki.h"

#include <fstream>
#include <string>

namespace kestrumtest {

inline std::string FileNameOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The line (1-based) of the file; empty when the file or the line is not there.
inline std::string SourceLine(const std::string& path, int line) {
    std::ifstream in(path.empty() || path[0] == '/' ? path : ProgramDir() + "/../" + path);
    std::string text;
    for (int i = 0; i < line && std::getline(in, text); ++i) {
    }
    return in && line > 0 ? text : std::string();
}

}  // namespace kestrumtest
