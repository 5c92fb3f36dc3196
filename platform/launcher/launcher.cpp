// The launcher of our programs (ostrel, ostrel-certtool, ostrel-shell): a program that needs no
// library of ours to start. It finds its own folder, and without /proc (a bare chroot or
// container) the path it was started by, and runs the program's library in lib/ beside bin/,
// whose libraries the system finds from that library's own place. A program that needed them
// itself would not start without /proc, where the system cannot tell a program's own place
// ($ORIGIN), and could not say what is missing.
//
// Built once for each program (ostrel_add_launcher, platform/CMakeLists.txt): OSTREL_LAUNCH_PROGRAM
// is the program's name, OSTREL_LAUNCH_LIBRARY its library's file name and OSTREL_LAUNCH_ENTRY the
// library's entry, which takes the command line and the program's folder (with its trailing "/"):
// int ENTRY(int argc, char** argv, const char* ownFolder).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The folder of this program, with its trailing "/"; empty when it cannot be found.
std::string OwnFolder() {
    char self[PATH_MAX];
    std::string path;
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        path.assign(self, static_cast<size_t>(n));
    } else if (const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) {
        if (::realpath(started, self) != nullptr) path = self;
    }
    return path.empty() ? std::string() : path.substr(0, path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = OwnFolder();
    if (folder.empty()) {
        std::fprintf(stderr, OSTREL_LAUNCH_PROGRAM ": the folder of this program cannot be found\n");
        return 1;
    }
    // The library and the libraries it needs join the process's global scope, as they would in a
    // program linked with them.
    const std::string library = folder + "../lib/" OSTREL_LAUNCH_LIBRARY;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    typedef int (*Entry)(int, char**, const char*);
    const Entry run = handle != nullptr ? reinterpret_cast<Entry>(::dlsym(handle, OSTREL_LAUNCH_ENTRY)) : nullptr;
    if (run == nullptr) {
        const char* error = ::dlerror();
        std::fprintf(stderr, OSTREL_LAUNCH_PROGRAM ": cannot load the program's library %s: %s\n", library.c_str(),
                     error != nullptr ? error : "no entry " OSTREL_LAUNCH_ENTRY " in it");
        return 1;
    }
    return run(argc, argv, folder.c_str());
}
