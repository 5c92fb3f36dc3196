// What every library's fuzz targets share: a check that stops the fuzzer, whole files in a
// temporary folder of the process's own (removed when the process ends).
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrelfuzz {

typedef std::vector<unsigned char> Bytes;

// A property that every input must keep; a broken one is reported as a crash.
inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Whether n bytes at p lie within the size bytes at begin (nothing at all always does).
inline bool Inside(const void* p, size_t n, const void* begin, size_t size) {
    if (n == 0) return true;
    const unsigned char* b = static_cast<const unsigned char*>(begin);
    const unsigned char* q = static_cast<const unsigned char*>(p);
    return q >= b && q <= b + size && n <= static_cast<size_t>(b + size - q);
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

inline std::string& Folder() {
    static std::string folder;
    return folder;
}

inline void RemoveFolder() {
    if (!Folder().empty()) ::nftw(Folder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A path in the process's temporary folder, made on the first call ("" gives the folder).
inline std::string Scratch(const char* name) {
    if (Folder().empty()) {
        char pattern[] = "/tmp/ostrel-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) __builtin_trap();
        Folder() = pattern;
        std::atexit(RemoveFolder);
    }
    return *name != '\0' ? Folder() + "/" + name : Folder();
}

// The size bytes at data as the whole of the file at path; a file that cannot be written stops
// the fuzzer.
inline void SaveBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) __builtin_trap();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    if (std::fclose(f) != 0) __builtin_trap();
}

// The whole of the file at path; nothing when it cannot be read.
inline Bytes LoadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ostrelfuzz
