// The display: whether the program's windows can be opened here, as its toolkit would open them.
#include "ostrel/shellcontract.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace ostrel::contract {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Opens the X display name through the X library, as the toolkit's X platform does (the name
// parsed, the key from XAUTHORITY sent, the server's answer to the set-up read).
bool XDisplayOpens(const std::string& name) {
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    typedef void* (*ConnectFn)(const char*, int*);
    typedef int (*HasErrorFn)(void*);
    const auto connect = reinterpret_cast<ConnectFn>(::dlsym(library, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasErrorFn>(::dlsym(library, "xcb_connection_has_error"));
    if (connect == nullptr || hasError == nullptr) return false;
    void* connection = connect(name.c_str(), nullptr);
    return connection != nullptr && hasError(connection) == 0;
}

// Opens the Wayland display (WAYLAND_DISPLAY, in XDG_RUNTIME_DIR) through the Wayland library
// and waits for the compositor's answer to one request.
bool WaylandDisplayOpens(const std::string&) {
    void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    typedef void* (*ConnectFn)(const char*);
    typedef int (*RoundtripFn)(void*);
    const auto connect = reinterpret_cast<ConnectFn>(::dlsym(library, "wl_display_connect"));
    const auto roundtrip = reinterpret_cast<RoundtripFn>(::dlsym(library, "wl_display_roundtrip"));
    if (connect == nullptr || roundtrip == nullptr) return false;
    void* display = connect(nullptr);
    return display != nullptr && roundtrip(display) >= 0;
}

long long NowMillis() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Opens a display in a child process, so that a server that never answers holds nobody: the
// child says whether it opened through a pipe, and is ended when it has not said so within
// kDisplayAnswerSeconds. The libraries' own complaints go nowhere: the caller tells what failed.
// Where no child can be made, the check has no verdict, and the display counts as opening: the
// toolkit's own attempt decides then.
DisplayProblem OpenInChild(bool (*opens)(const std::string&), const std::string& name) {
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return DisplayProblem::None;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return DisplayProblem::None;
    }
    if (child == 0) {
        ::close(answer[0]);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        const char said = opens(name) ? 'y' : 'n';
        ssize_t written;
        do written = ::write(answer[1], &said, 1);
        while (written < 0 && errno == EINTR);
        ::_exit(0);
    }
    ::close(answer[1]);
    const long long deadline = NowMillis() + kDisplayAnswerSeconds * 1000LL;
    char said = 0;
    bool answered = false;
    for (;;) {
        const long long left = deadline - NowMillis();
        if (left <= 0) break;
        struct pollfd wait = {answer[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n;
        do n = ::read(answer[0], &said, 1);
        while (n < 0 && errno == EINTR);
        answered = true;  // a child that ended without a word did not open it
        if (n != 1) said = 'n';
        break;
    }
    ::close(answer[0]);
    if (!answered) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answered) return DisplayProblem::NoAnswer;
    return said == 'y' ? DisplayProblem::None : DisplayProblem::NotReached;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

DisplayState CheckDisplay(const std::string& platforms, const std::string& xDisplay) {
    std::string list = platforms.empty() ? Variable("QT_QPA_PLATFORM") : platforms;
    if (list.empty()) list = Variable("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    DisplayState state;
    bool waylandTried = false;
    for (size_t from = 0; from <= list.size() && !state.opens;) {
        size_t end = list.find(';', from);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(from, end - from);
        from = end + 1;
        const std::string name = Lower(entry.substr(0, entry.find(':')));
        if (name.empty()) continue;
        const bool wayland = name.compare(0, 7, "wayland") == 0;
        if (name != "xcb" && !wayland) {
            state.opens = true;
            state.drawsNowhere = name == "offscreen" || name.compare(0, 7, "minimal") == 0;
            break;
        }
        DisplayTry tried;
        tried.wayland = wayland;
        if (wayland) {
            waylandTried = true;
            tried.name = Variable("WAYLAND_DISPLAY");
            if (tried.name.empty()) tried.name = "wayland-0";
            tried.problem = OpenInChild(WaylandDisplayOpens, tried.name);
        } else {
            tried.name = xDisplay.empty() ? Variable("DISPLAY") : xDisplay;
            tried.problem =
                tried.name.empty() ? DisplayProblem::NotNamed : OpenInChild(XDisplayOpens, tried.name);
        }
        if (tried.problem == DisplayProblem::None) {
            state.opens = true;
            break;
        }
        // A display tried twice ("xcb;xcb") fails once.
        bool known = false;
        for (const DisplayTry& failed : state.failed)
            known = known || (failed.wayland == tried.wayland && failed.name == tried.name);
        if (!known) state.failed.push_back(tried);
    }
    if (!state.opens && !waylandTried) state.waylandNamed = Variable("WAYLAND_DISPLAY");
    if (state.opens) state.failed.clear();
    return state;
}

std::vector<DisplayReason> ReasonsOf(const DisplayState& state) {
    std::vector<DisplayReason> reasons;
    if (state.opens) return reasons;
    for (const DisplayTry& tried : state.failed) {
        DisplayReason reason;
        reason.name = tried.name;
        switch (tried.problem) {
        case DisplayProblem::None: continue;
        case DisplayProblem::NotNamed: reason.text = "No X display is named: DISPLAY is not set."; break;
        case DisplayProblem::NotReached:
            reason.text = tried.wayland ? "The Wayland display \"%1\" cannot be reached."
                                        : "The X server of the display \"%1\" cannot be reached or does not let the "
                                          "program in.";
            break;
        case DisplayProblem::NoAnswer:
            reason.text = tried.wayland ? "The Wayland display \"%1\" took the connection but gave no answer within "
                                          "%2 seconds."
                                        : "The X server of the display \"%1\" took the connection but gave no answer "
                                          "within %2 seconds.";
            break;
        }
        reasons.push_back(reason);
    }
    if (!state.waylandNamed.empty()) {
        DisplayReason reason;
        reason.text =
            "WAYLAND_DISPLAY names \"%1\", but the program opens a Wayland display only where XDG_SESSION_TYPE is "
            "\"wayland\" or QT_QPA_PLATFORM names it.";
        reason.name = state.waylandNamed;
        reasons.push_back(reason);
    }
    return reasons;
}

const char* DisplayAdviceOf(const DisplayState& state) {
    if (state.opens) return "";
    for (const DisplayTry& tried : state.failed)
        if (tried.wayland)
            return "Check that WAYLAND_DISPLAY names a Wayland display that runs, or DISPLAY the display of an X "
                   "server that runs and lets you in (XAUTHORITY names the file of your key to it), or start the "
                   "program in a desktop session.";
    return "Check that DISPLAY names the display of an X server that runs and lets you in (XAUTHORITY names the "
           "file of your key to it), or start the program in a desktop session.";
}

}  // namespace ostrel::contract
