// The display check that the program asks before its toolkit starts and the extension before it
// starts the program: the platforms tried in the toolkit's order, each display opened in a child
// that is ended when the display does not answer in time.
#include "ostrel/shellcontract.h"

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrel::contract::CheckDisplay;
using ostrel::contract::DisplayProblem;
using ostrel::contract::DisplayState;

const char* const kVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                  "XDG_RUNTIME_DIR"};

// The variables the check reads, set for a case and given back afterwards.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables)
            if (const char* value = std::getenv(name)) saved_[name] = value;
        runtime_ = dir_.Path();
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            const auto found = saved_.find(name);
            if (found != saved_.end())
                ::setenv(name, found->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Only the variables given are set (a null value unsets one), the runtime folder the test's
    // own unless named.
    static void Environment(const std::map<std::string, std::optional<std::string>>& variables) {
        for (const char* name : kVariables) ::unsetenv(name);
        for (const auto& [name, value] : variables)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }

    std::map<std::string, std::string> saved_;
    ostreltest::TempDir dir_;
    std::string runtime_;
};

std::string Describe(const DisplayState& state) {
    std::string text = std::string(state.opens ? "opens" : "does not open") +
                       (state.drawsNowhere ? " (draws nowhere)" : "");
    for (const auto& tried : state.failed)
        text += std::string("; ") + (tried.wayland ? "Wayland " : "X ") + "\"" + tried.name + "\" " +
                std::to_string(static_cast<int>(tried.problem));
    return text;
}

// A Wayland compositor that answers: it takes one client and answers its first request (the
// library's wl_display.sync of a round trip, the callback object 2) with the callback's "done"
// and the display's "delete_id", as a compositor does.
class AnsweringCompositor {
public:
    explicit AnsweringCompositor(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0)
            return;
        // The client is a child process of the check: its connection waits in the queue.
        server_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            unsigned char request[12];
            size_t got = 0;
            while (got < sizeof request) {
                const ssize_t n = ::read(client, request + got, sizeof request - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            // Little-endian words: object, size << 16 | opcode, argument.
            const unsigned char answer[] = {2, 0, 0, 0, 0, 0, 12, 0, 1, 0, 0, 0,   // callback 2: done(1)
                                            1, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0, 0};  // display: delete_id(2)
            if (got == sizeof request && ::write(client, answer, sizeof answer) != sizeof answer) got = 0;
            char rest;
            while (::read(client, &rest, 1) > 0) {
            }
            ::close(client);
        });
    }
    ~AnsweringCompositor() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
    std::thread server_;
};

// The platforms the toolkit tries, in its order; the first that opens is taken.
TEST_F(DisplayTest, ThePlatformsAreTriedInTheToolkitsOrder) {
    const ostreltest::SilentDisplay refusing(false);
    ASSERT_TRUE(refusing.Bound());
    const std::string unused = refusing.Name();
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> environment;
        std::string platforms;  // the program's "-platform" argument
        bool opens, drawsNowhere;
        std::vector<std::pair<bool, std::string>> failed;  // wayland, name
        std::string waylandNamed;
    } cases[] = {
        {"no display named", {}, "", false, false, {{false, ""}}, ""},
        {"an X display that refuses the connection", {{"DISPLAY", unused}}, "", false, false, {{false, unused}}, ""},
        {"a Wayland display named and no X display: the toolkit tries X alone",
         {{"WAYLAND_DISPLAY", "wayland-none"}},
         "",
         false,
         false,
         {{false, ""}},
         "wayland-none"},
        {"offscreen draws nowhere", {{"QT_QPA_PLATFORM", "offscreen"}}, "", true, true, {}, ""},
        {"minimal draws nowhere, its options aside", {{"QT_QPA_PLATFORM", "Minimal:enable_fonts"}}, "", true, true, {},
         ""},
        {"another platform opens as far as the check can tell", {{"QT_QPA_PLATFORM", "vnc"}}, "", true, false, {}, ""},
        {"the next platform when the first does not open",
         {{"QT_QPA_PLATFORM", "xcb;;offscreen"}, {"DISPLAY", unused}},
         "",
         true,
         true,
         {},
         ""},
        {"the names in any case", {{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", unused}}, "", false, false,
         {{false, unused}}, ""},
        {"the program's -platform argument before QT_QPA_PLATFORM",
         {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", unused}},
         "xcb",
         false,
         false,
         {{false, unused}},
         ""},
        {"a Wayland session: Wayland first, then X",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", runtime_}},
         "",
         false,
         false,
         {{true, "wayland-0"}, {false, ""}},
         ""},
        {"an X session: X once", {{"XDG_SESSION_TYPE", "x11"}}, "xcb;xcb", false, false, {{false, ""}}, ""},
        {"QT_QPA_PLATFORM naming Wayland",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", runtime_}},
         "",
         false,
         false,
         {{true, "wayland-none"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment(c.environment);
        const DisplayState state = CheckDisplay(c.platforms);
        EXPECT_EQ(state.opens, c.opens) << Describe(state);
        EXPECT_EQ(state.drawsNowhere, c.drawsNowhere) << Describe(state);
        ASSERT_EQ(state.failed.size(), c.failed.size()) << Describe(state);
        for (size_t i = 0; i < c.failed.size(); ++i) {
            EXPECT_EQ(state.failed[i].wayland, c.failed[i].first) << Describe(state);
            EXPECT_EQ(state.failed[i].name, c.failed[i].second) << Describe(state);
            EXPECT_EQ(state.failed[i].problem,
                      c.failed[i].second.empty() ? DisplayProblem::NotNamed : DisplayProblem::NotReached)
                << Describe(state);
        }
        EXPECT_EQ(state.waylandNamed, c.waylandNamed);
        // One reason for each display tried and for a Wayland display named but not tried.
        EXPECT_EQ(ostrel::contract::ReasonsOf(state).size(), c.failed.size() + (c.waylandNamed.empty() ? 0 : 1));
    }
}

// The program's "-display" argument names the X display in place of DISPLAY.
TEST_F(DisplayTest, TheProgramsDisplayArgumentNamesTheXDisplay) {
    const ostreltest::SilentDisplay refusing(false);
    ASSERT_TRUE(refusing.Bound());
    const std::string unused = refusing.Name();
    Environment({{"DISPLAY", ":0"}});
    const DisplayState state = CheckDisplay("", unused);
    ASSERT_EQ(state.failed.size(), 1u) << Describe(state);
    EXPECT_EQ(state.failed[0].name, unused);
}

// A display that takes the connection and never answers holds nobody: the child that opens it is
// ended once kDisplayAnswerSeconds have passed, and the state says it gave no answer. The X
// display and the Wayland display alike.
TEST_F(DisplayTest, ADisplayThatNeverAnswersIsGivenUpInTime) {
    const ostreltest::SilentDisplay x;
    ASSERT_TRUE(x.Bound());
    const ostreltest::SilentDisplay wayland(runtime_ + "/wayland-silent");
    ASSERT_TRUE(wayland.Bound());
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> environment;
        bool isWayland;
        std::string name;
    } cases[] = {
        {"X", {{"DISPLAY", x.Name()}}, false, x.Name()},
        {"Wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-silent"}, {"XDG_RUNTIME_DIR", runtime_}},
         true,
         "wayland-silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment(c.environment);
        const auto start = std::chrono::steady_clock::now();
        DisplayState state;
        ASSERT_TRUE(ostreltest::EndsInTime([&] { state = CheckDisplay(); }, [] {}));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(ostrel::contract::kDisplayAnswerSeconds) - std::chrono::milliseconds(50));
        EXPECT_FALSE(state.opens);
        ASSERT_EQ(state.failed.size(), 1u) << Describe(state);
        EXPECT_EQ(state.failed[0].wayland, c.isWayland);
        EXPECT_EQ(state.failed[0].name, c.name);
        EXPECT_EQ(state.failed[0].problem, DisplayProblem::NoAnswer) << Describe(state);
    }
    // No child of the check is left behind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A Wayland display that answers opens, through the Wayland library as the toolkit opens it.
TEST_F(DisplayTest, AWaylandDisplayThatAnswersOpens) {
    const AnsweringCompositor compositor(runtime_ + "/wayland-answers");
    Environment({{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-answers"}, {"XDG_RUNTIME_DIR", runtime_}});
    const DisplayState state = CheckDisplay();
    EXPECT_TRUE(state.opens) << Describe(state);
    EXPECT_FALSE(state.drawsNowhere);
    EXPECT_TRUE(ostrel::contract::ReasonsOf(state).empty());
}

}  // namespace
