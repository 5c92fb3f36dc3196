// ostrel-certtool: the options of a command and the secrets it reads (from a file, an
// environment variable or the terminal, never from the command line).
#include "certtool.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace certtool {

namespace {

// Drops every trailing '\n' and '\r', so a line "abc\r\n" from a file written on Windows gives
// "abc".
std::string StripLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string PromptTerminal(const std::string& prompt) {
    // The terminal itself is opened rather than stdin, so a prompt still works when stdin is a
    // pipe or a file; without a controlling terminal the caller has to pick file:PATH or env:NAME
    // instead.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw ToolError("no terminal to ask for the " + prompt + " on; use file:PATH or env:NAME");
    struct termios saved;
    bool haveTerm = tcgetattr(fd, &saved) == 0;
    // Echo is turned off only when the descriptor is a terminal whose settings could be read;
    // TCSAFLUSH also throws away input typed before the prompt appeared.
    if (haveTerm) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string text = "Enter " + prompt + ": ";
    if (write(fd, text.data(), text.size()) < 0) {
        // Nothing to do: the answer is read all the same.
    }
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so this newline moves the terminal past the prompt.
    if (write(fd, "\n", 1) < 0) {
    }
    close(fd);
    return StripLineEnd(line);
}

}  // namespace

Args ParseArgs(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, size_t positionals) {
    Args args;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // Only arguments starting with "--" are options, so "-x" counts as positional. A value
        // option takes the next argument as it stands, even one starting with "--". Repeats
        // accumulate, so Get returns the last value and All returns every one in order.
        if (a.compare(0, 2, "--") == 0) {
            if (valueOptions.count(a) != 0) {
                if (i + 1 >= argc) throw UsageError(a + " needs a value");
                args.values[a].push_back(argv[++i]);
            } else if (flagOptions.count(a) != 0) {
                args.flags.insert(a);
            } else {
                throw UsageError("unknown option " + a);
            }
        } else {
            args.positional.push_back(a);
        }
    }
    // When positionals is 0, a mismatch means at least one stray argument exists, so the message
    // can name the first one; otherwise it states the expected count.
    if (args.positional.size() != positionals)
        throw UsageError(positionals == 0 ? "unexpected argument " + args.positional[0]
                                          : "expected " + std::to_string(positionals) + " argument(s)");
    return args;
}

// Reads a secret from SRC; an empty secret is refused, so that a protected key never ends up
// unprotected by mistake.
std::string ReadSecret(const std::string& src, const std::string& what, bool confirm) {
    std::string secret;
    if (src.compare(0, 5, "file:") == 0) {
        std::ifstream in(src.substr(5), std::ios::binary);
        if (!in) throw ToolError("cannot read the " + what + " file " + src.substr(5) + ": " + std::strerror(errno));
        // Only the first line of the file is the secret; the rest of the file is ignored.
        std::getline(in, secret);
        secret = StripLineEnd(secret);
    } else if (src.compare(0, 4, "env:") == 0) {
        const char* v = std::getenv(src.substr(4).c_str());
        if (v == nullptr) throw ToolError("the environment variable " + src.substr(4) + " is not set");
        secret = v;
    } else if (src == "prompt") {
        secret = PromptTerminal(what);
        // Confirmation asks twice and wipes both copies before failing on a mismatch, so no typed
        // secret outlives the error.
        if (confirm) {
            std::string again = PromptTerminal(what + " again");
            bool same = again == secret;
            cryptimpl::Wipe(again);
            if (!same) {
                cryptimpl::Wipe(secret);
                throw ToolError("the " + what + " was typed differently the second time");
            }
        }
    } else {
        throw UsageError("a " + what + " is given as file:PATH, env:NAME or prompt");
    }
    // Checked after every source, so an empty file line or an empty environment variable is
    // refused as well as an empty answer at the prompt.
    if (secret.empty()) throw ToolError("the " + what + " is empty");
    return secret;
}

}  // namespace certtool
