// Test helpers: a scripted HTTP server on 127.0.0.1, a forwarding proxy built on it, a free
// port that nobody listens on, child processes that the tests start and stop themselves, and a
// counting forward proxy of its own (python3).
//
// Every server listens on a free loopback port, serves its connections one after another in a
// thread of its own, and stops in its destructor or after kLifetime at the latest; every wait
// in it is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/testkit.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLifetime(30);
constexpr std::chrono::seconds kReadLimit(5);

// What the server does with one request.
struct Action {
    std::string reply;     // bytes sent back
    bool silent = false;   // then keep the connection open, sending nothing, until the peer leaves
    std::chrono::milliseconds drip{0};  // not 0: the reply goes one byte at a time, this far apart
};

inline Action Reply(int status, const std::string& contentType, const std::string& body,
                    const std::string& extraHeaders = std::string()) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    return Action{r + body, false};
}

inline Action Raw(const std::string& bytes) { return Action{bytes, false}; }
inline Action Silent() { return Action{std::string(), true}; }
// The bytes one at a time, `every` apart, for as long as the peer reads and the server lives:
// each pause stays short, the whole reply takes bytes.size() * every.
inline Action Drip(const std::string& bytes, std::chrono::milliseconds every) { return Action{bytes, false, every}; }

inline bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    const auto deadline = Clock::now() + kReadLimit;
    while (sent < bytes.size() && Clock::now() < deadline) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            return false;
        }
    }
    return sent == bytes.size();
}

// One request from fd: the headers and as many body bytes as Content-Length says (bounded in
// time); what arrived when the peer stops sending.
inline std::string ReadRequest(int fd) {
    std::string data;
    size_t want = std::string::npos;
    const auto deadline = Clock::now() + kReadLimit;
    while (Clock::now() < deadline) {
        if (want == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                std::string head = data.substr(0, end);
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t cl = head.find("\r\ncontent-length:");
                if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
                want = end + 4 + length;
            }
        }
        if (want != std::string::npos && data.size() >= want) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

// A listening socket on 127.0.0.1 and a free port; -1 on failure.
inline int ListenLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port that nothing listens on (bound once, then released).
inline uint16_t ClosedPort() {
    uint16_t port = 0;
    int fd = ListenLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

class LocalHttpServer {
public:
    using Handler = std::function<Action(const std::string& request)>;

    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler)) {
        m_fd = ListenLoopback(m_port);
        if (m_fd >= 0) m_thread = std::thread([this] { Run(); });
    }
    ~LocalHttpServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    std::wstring Url(const std::string& path = "/") const {
        std::string u = "http://127.0.0.1:" + std::to_string(m_port) + path;
        return std::wstring(u.begin(), u.end());
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    size_t Connections() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }

private:
    void Run() {
        const auto end = Clock::now() + kLifetime;
        while (!m_stop && Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request = ReadRequest(c);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            Action action = m_handler(request);
            if (action.drip.count() > 0)
                DripAll(c, action.reply, action.drip, end);
            else
                SendAll(c, action.reply);
            if (action.silent) {
                // Hold the connection, reading and dropping whatever comes, until the peer
                // closes it or the server stops.
                while (!m_stop && Clock::now() < end) {
                    pollfd q{c, POLLIN, 0};
                    if (::poll(&q, 1, 50) <= 0) continue;
                    char buf[4096];
                    if (::recv(c, buf, sizeof buf, 0) <= 0) break;
                }
            } else {
                ::shutdown(c, SHUT_WR);
                // Let the peer read everything before the socket goes (a close with unread
                // input would reset the connection).
                const auto linger = Clock::now() + kReadLimit;
                while (!m_stop && Clock::now() < linger) {
                    pollfd q{c, POLLIN, 0};
                    if (::poll(&q, 1, 50) <= 0) continue;
                    char buf[4096];
                    if (::recv(c, buf, sizeof buf, 0) <= 0) break;
                }
            }
            ::close(c);
        }
    }

    // Sends byte after byte, `every` apart, until all went, the peer left or the server stops.
    void DripAll(int fd, const std::string& bytes, std::chrono::milliseconds every, Clock::time_point end) {
        for (char byte : bytes) {
            if (!SendAll(fd, std::string(1, byte))) return;
            const auto next = Clock::now() + every;
            while (Clock::now() < next) {
                if (m_stop || Clock::now() >= end) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    Handler m_handler;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Sends a request to 127.0.0.1:port and returns the whole answer (bounded in time).
inline std::string Exchange(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SendAll(fd, request)) {
        const auto deadline = Clock::now() + kReadLimit;
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[16384];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// A forward proxy's handler: takes "VERB http://127.0.0.1:PORT/path HTTP/1.x", passes the
// request on to that loopback port in origin form and returns the answer. Anything else gets a
// 502.
inline Action ForwardToLoopback(const std::string& request) {
    const std::string prefix = "http://127.0.0.1:";
    size_t sp = request.find(' ');
    if (sp == std::string::npos || request.compare(sp + 1, prefix.size(), prefix) != 0)
        return Reply(502, "text/plain", "not a loopback absolute URI");
    size_t portStart = sp + 1 + prefix.size();
    size_t slash = request.find('/', portStart);
    if (slash == std::string::npos) return Reply(502, "text/plain", "no path");
    uint16_t port = static_cast<uint16_t>(std::strtoul(request.c_str() + portStart, nullptr, 10));
    std::string origin = request.substr(0, sp + 1) + request.substr(slash);
    return Raw(Exchange(port, origin));
}

// A child process started by a test, ended by its destructor (SIGTERM, then SIGKILL).
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }

    // Starts argv[0] (searched in PATH) with its output sent to logFile.
    bool Start(const std::vector<std::string>& argv, const std::string& logFile) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return m_pid > 0;
    }
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool Running() {
        return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
};

// Waits until something accepts connections on the loopback port (bounded).
inline bool WaitForPort(uint16_t port, std::chrono::milliseconds limit = ostreltest::kPatience) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the file holds the text (bounded).
inline bool WaitForText(const std::string& file, const std::string& text,
                        std::chrono::milliseconds limit = ostreltest::kPatience) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::string content;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
            std::fclose(f);
        }
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The forward proxy of countingproxy.py (python3) on a free loopback port, for as long as the
// object lives: every request it forwards is one line of Forwarded(), written before it is
// passed on ("POST http://127.0.0.1:PORT/path" or "CONNECT 127.0.0.1:PORT").
class CountingProxy {
public:
    CountingProxy() {
        const std::string portFile = m_dir.File("port");
        m_log = m_dir.File("forwarded");
        if (m_dir.Path().empty() ||
            !m_process.Start({"python3", OSTREL_COUNTING_PROXY, portFile, m_log}, m_dir.File("output")))
            return;
        const auto deadline = Clock::now() + ostreltest::kPatience;
        while (Clock::now() < deadline && m_port == 0 && m_process.Running()) {
            if (FILE* f = std::fopen(portFile.c_str(), "rb")) {
                unsigned port = 0;
                if (std::fscanf(f, "%u", &port) == 1 && port > 0 && port < 65536) m_port = static_cast<uint16_t>(port);
                std::fclose(f);
            }
            if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    bool Ok() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url() const { return "http://" + Address(); }
    std::vector<std::string> Forwarded() const {
        // Whole lines only: one that is still being written is left for a later call.
        const std::string text = ostreltest::ReadText(m_log);
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    ostreltest::TempDir m_dir{"ostrel-proxy"};  // outlives the process, which is stopped first
    std::string m_log;
    ChildProcess m_process;
    uint16_t m_port = 0;
};

// The environment's proxy variables, all unset for as long as the object lives, and any of them
// set through it; the old values are given back by the destructor.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            Set(name, nullptr);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    ~ProxyEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }
    // Sets the variable, or unsets it for a null value.
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        m_saved.push_back(Saved{name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

// Runs a shell command; true when it exits with 0.
inline bool RunShell(const std::string& command) { return ostreltest::Shell(command) == 0; }

// A temporary folder, removed with its contents by the destructor.
class TempDir : public ostreltest::TempDir {
public:
    TempDir() : ostreltest::TempDir("ostrel-pomrel") {}
    std::string operator/(const std::string& name) const { return File(name); }
};

}  // namespace testsupport
