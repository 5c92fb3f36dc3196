// ostrel-shell: the host of the file-manager extension, which the file managers run (its commands:
// shellhost.cpp). This program needs no library of ours to start: it finds its own folder, and
// without /proc (a bare chroot or container) the path it was started by, and runs the host
// library in lib/ beside bin/, whose libraries the system finds from that library's own place.
// A program that needed them itself would not start without /proc, where the system cannot tell
// a program's own place ($ORIGIN), and could not say what is missing.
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
        std::fprintf(stderr, "ostrel-shell: the folder of this program cannot be found\n");
        return 1;
    }
    const std::string library = folder + "../lib/libostrelshellhost.so";
    void* host = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    typedef int (*HostMain)(int, char**, const char*);
    const HostMain run = host != nullptr ? reinterpret_cast<HostMain>(::dlsym(host, "OstrelShellHostMain")) : nullptr;
    if (run == nullptr) {
        const char* error = ::dlerror();
        std::fprintf(stderr, "ostrel-shell: cannot load the host library %s: %s\n", library.c_str(),
                     error != nullptr ? error : "no host in it");
        return 1;
    }
    return run(argc, argv, folder.c_str());
}
