// What the CMS library's fuzz targets share: a check that stops the fuzzer, whole files in a
// temporary folder of the process's own (removed when the process ends), and byte helpers.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnicfuzz {

typedef std::vector<BYTE> Bytes;

// A property that every input must keep; a broken one is reported as a crash.
inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

inline std::string& Folder() {
    static std::string folder;
    return folder;
}

inline void RemoveFolder() {
    if (!Folder().empty()) ::nftw(Folder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A path in the process's temporary folder, made on the first call.
inline std::string Scratch(const char* name) {
    if (Folder().empty()) {
        char pattern[] = "/tmp/tarnic-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) __builtin_trap();
        Folder() = pattern;
        std::atexit(RemoveFolder);
    }
    return Folder() + "/" + name;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) __builtin_trap();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    if (std::fclose(f) != 0) __builtin_trap();
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes ToBytes(const IdentObj& obj) {
    return obj.cbData == 0 ? Bytes() : Bytes(obj.pbData, obj.pbData + obj.cbData);
}

}  // namespace tarnicfuzz
