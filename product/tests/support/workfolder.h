// A private work folder for each test program: $XDG_DATA_HOME points at a new temporary folder
// before anything of the program asks for its work folder, and the test program's own
// settings file beside it is removed, so every test starts from the defaults.
//
// Include it in one source file of a test program; it acts at static initialisation.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace ostreltest {

namespace detail {
inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}
inline void RemoveDataHome();
}  // namespace detail

// The temporary data folder of this test program (the parent of "Dalvoren/Orvix Ostrel");
// removed with everything in it when the program ends.
inline const std::string& TestDataHome() {
    static const std::string folder = [] {
        const char* tmp = ::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ostrel-data.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return std::string();
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        std::atexit(&detail::RemoveDataHome);
        return pattern;
    }();
    return folder;
}

inline void detail::RemoveDataHome() {
    ::nftw(TestDataHome().c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The work folder of this test program.
inline std::string TestWorkFolder() {
    return TestDataHome() + "/Dalvoren/Orvix Ostrel";
}

namespace detail {
inline const bool kDataHomeMade = !TestDataHome().empty();
}  // namespace detail

}  // namespace ostreltest
