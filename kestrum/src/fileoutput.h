// The output file of the file operations: written into a new file beside the target, which
// takes the target's place (keeping a replaced file's permissions) only when the whole
// operation succeeded.
#pragma once

#include <zurkit/replacingfile.h>

#include <string>

namespace Kestrum {

class FileOutput : public CZURReplacingFile {
public:
    explicit FileOutput(const std::string& target) : CZURReplacingFile(target.c_str(), ".ostrel-") {}
};

}  // namespace Kestrum
