// The helpers every library's tests share: bytes and hex text, temporary folders, whole files,
// shell commands and the openssl command with the GOST engine as the independent peer.
// Helpers that only one library's tests need stay in that library's own test header.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostreltest {

// How long a test waits for a helper process, a server, a window or a child to get somewhere:
// every wait ends as soon as its condition holds, so the bound costs nothing when things go
// fast, and it is a minute, not seconds, so that it holds on a machine busy with other work.
inline constexpr std::chrono::milliseconds kPatience{60000};
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// Runs work in this thread (where it may use widgets and pixmaps) while a watchdog thread
// waits for it at most kPatience. When it has not ended by then, the watchdog calls release,
// which must let the work go on (for a read of a pipe, ReleasePipeReader), and the result is
// false: a call that would wait for ever fails the test instead of holding the test run.
inline bool EndsInTime(const std::function<void()>& work, const std::function<void()>& release) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, kPatience, [&] { return done; })) return;
        released = true;
        lock.unlock();
        release();
    });
    work();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return !released;
}

// Lets whoever waits in opening the pipe at path for reading go on: its writing end is opened
// and closed at once, so the reader's open returns and its reads find the end of the pipe.
inline void ReleasePipeReader(const std::string& path) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
}

// A display that takes connections and never answers them: a UNIX socket that listens and
// accepts nobody, so that a client's connection is made (the system queues it) and its first
// request waits for ever. As an X display (the default), the abstract socket
// "/tmp/.X11-unix/X<n>" of a number that neither such a socket nor the socket file of that name
// uses (the X library tries the abstract socket first); with listening false, the same socket
// bound and not listening: a display that refuses every connection, whose number stays taken
// meanwhile (tests running side by side never get it). As a Wayland display, the socket file
// path (in a runtime folder of the test's own). Closed when the object goes.
class SilentDisplay {
public:
    explicit SilentDisplay(bool listening = true) {
        for (int number = 32100; number < 32700 && fd_ < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (::access(path.c_str(), F_OK) == 0) continue;
            if (Bind(path, true, listening)) name_ = ":" + std::to_string(number);
        }
    }
    explicit SilentDisplay(const std::string& path) {
        if (Bind(path, false, true)) name_ = path.substr(path.rfind('/') + 1);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;
    ~SilentDisplay() {
        if (fd_ >= 0) ::close(fd_);
        if (!file_.empty()) ::unlink(file_.c_str());
    }
    bool Bound() const { return fd_ >= 0; }
    // ":<n>" for an X display, the socket's file name for a Wayland display.
    const std::string& Name() const { return name_; }

private:
    bool Bind(const std::string& path, bool abstract, bool listening) {
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const size_t skip = abstract ? 1 : 0;  // an abstract name starts with a zero byte
        if (path.size() + skip >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path + skip, path.data(), path.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + skip + path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), length) != 0 ||
            (listening && ::listen(fd, 64) != 0)) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        if (!abstract) file_ = path;
        return true;
    }

    int fd_ = -1;
    std::string name_, file_;
};

// A file of the source tree named by __FILE__. The compiler names it absolutely, or relative to
// the build folder (the parent of the programs' folder) where the build or a compiler cache
// shortens the names; tests run in folders of their own, so a relative name is resolved here.
inline std::string SourceFile(const std::string& file) {
    if (file.empty() || file[0] == '/') return file;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/../" + file;
}

typedef std::vector<unsigned char> Bytes;

// ---- bytes and hex text ------------------------------------------------------------------------

// "30 03 02 01 05" -> bytes. Anything that is not a hex digit (blanks, colons, line breaks) is
// skipped, so dumps can be pasted as they are.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Bytes as "30 03 02 01 05": upper case, one blank between bytes (readable in failure messages).
inline std::string HexOf(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }

// Bytes as "300302": lower case, nothing between bytes (the form `openssl dgst` prints).
inline std::string LowerHex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

// Anything that holds its bytes as pbData/cbData (the toolkit's IdentObj, the CryptoAPI
// blobs), without the kit depending on their headers.
template <class T, class = decltype(std::declval<const T&>().pbData[0]),
          class = decltype(std::declval<const T&>().cbData)>
Bytes BytesOf(const T& blob) {
    return blob.cbData == 0 ? Bytes() : Bytes(blob.pbData, blob.pbData + blob.cbData);
}

template <class T, class = decltype(std::declval<const T&>().pbData[0]),
          class = decltype(std::declval<const T&>().cbData)>
std::string HexOf(const T& blob) {
    return HexOf(blob.pbData, blob.cbData);
}

template <class T, class = decltype(std::declval<const T&>().pbData[0]),
          class = decltype(std::declval<const T&>().cbData)>
std::string TextOf(const T& blob) {
    return blob.cbData == 0 ? std::string() : std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One DER element with a definite length in its shortest form.
inline Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes length;
        for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// ---- files and folders -------------------------------------------------------------------------

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writers replace the file; true when every byte was written.
inline bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

inline bool WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Removes a file or a folder with everything in it. Links are removed, never followed; folders
// a test made read-only get their owner's permissions back first, so they empty out too.
inline void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    if (DIR* dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const struct dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    ::rmdir(path.c_str());
}

// Removes the folder `path` with everything in it once this process has ended, however it ends
// and whatever it still writes there on its way out (a logger's last record, a file saved by a
// static object's destructor, a crash): a watcher process, started here and no child of this
// one, waits until the end of a pipe that only this process holds is closed, then removes the
// folder with the system's rm. Only async-signal-safe calls run between fork and exec, so it may
// be started at any time. False when the watcher cannot be started.
inline bool RemoveTreeAfterExit(const std::string& path) {
    const char* const argv[] = {"sh", "-c", "cat >/dev/null; exec rm -rf -- \"$0\"", path.c_str(), nullptr};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // The watcher's parent ends at once: this process never waits for the watcher nor reaps
        // it, and its own session keeps signals sent to the test's process group away from it.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        // Standard input is the pipe's reading end, the other two /dev/null (moved above the
        // standard numbers first, in case this process had closed some of them); every other
        // descriptor, the writing end too, is closed, so the watcher's cat sees the end of the
        // pipe when this process has gone.
        const int in = ::fcntl(ends[0], F_DUPFD, 10);
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int out = nothing < 0 ? -1 : ::fcntl(nothing, F_DUPFD, 10);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0)
            ::_exit(127);
        ::closefrom(3);
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // ends[1] stays open for as long as this process lives.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that the test creates under $TMPDIR (or /tmp) and removes with everything in it.
// Path() is empty, and the test has failed, when it cannot be created.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ostrel-test") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) + "/" +
                              prefix + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr)
            m_path = name.data();
        else
            ADD_FAILURE() << "cannot create a temporary folder " << pattern;
    }
    ~TempDir() {
        if (!m_path.empty()) RemoveTree(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A full disk for the test's own files: while it lives, writing past `bytes` bytes of any file
// fails (EFBIG) instead of raising SIGXFSZ. File functions take regular files only, so a
// device such as /dev/full cannot stand in for a full disk.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 0) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "cannot limit the file size";
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::signal(SIGXFSZ, m_handler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    struct rlimit m_previous {};
    void (*m_handler)(int) = nullptr;
};

// ---- commands and the peer ---------------------------------------------------------------------

// A shell argument in single quotes.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a command through the shell; its exit status (-1 when it did not exit). Its output and
// error output go to `output` when given and are dropped otherwise.
inline int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (output != nullptr) *output = text;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command's standard output; its error output is dropped.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(("(" + command + ") 2>/dev/null").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The peer: `openssl ARGS -engine gost`; its exit status, its output as Shell gives it.
inline int Openssl(const std::string& args, std::string* output = nullptr) {
    return Shell("openssl " + args + " -engine gost", output);
}

// An openssl configuration that loads the GOST engine, for OPENSSL_CONF: the system's defaults
// (without them `req` writes v1 certificates) with the engine added to their init section.
// Written once per program; the folder lives until the program ends.
inline std::string OpensslConf() {
    static TempDir dir("ostrel-openssl");
    static const std::string path = [] {
        const std::string conf = dir.File("openssl.cnf");
        WriteText(conf, "openssl_conf = openssl_init\n" + ReadText("/usr/lib/ssl/openssl.cnf") +
                            "\n[openssl_init]\n"
                            "engines = ostrel_engines\n"
                            "[ostrel_engines]\n"
                            "gost = ostrel_gost\n"
                            "[ostrel_gost]\n"
                            "engine_id = gost\n"
                            "dynamic_path = /usr/lib/x86_64-linux-gnu/engines-3/gost.so\n"
                            "default_algorithms = ALL\n");
        return conf;
    }();
    return path;
}

}  // namespace ostreltest
