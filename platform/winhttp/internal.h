// Inside of the WinHTTP stand-in: text helpers and the choice of a request's proxy. Shared by the
// units of platform/winhttp; not part of the layer's public interface.
#pragma once

#include <string>

namespace winhttpimpl {

// ASCII letters in lower case.
inline std::string Lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Without blanks, tabs and line breaks at either end.
inline std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// ---- The proxy of a request (proxy.cpp) ----

// How one request reaches its server.
struct ProxyRoute {
    std::string url;     // the proxy for curl, with its credentials; empty: a direct connection
    std::string shown;   // the proxy as it was given, without its user information
    std::string origin;  // the environment variable behind the choice (see PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN)
};

// The proxy of a WinHTTP proxy list for a request of that scheme: the first entry for the
// scheme, else the first entry without one; url empty when the list has neither. A ';' or a
// blank in an entry's user information does not end the entry.
ProxyRoute NamedProxy(const std::string& list, bool secure);

// The user's own proxy for a request to host, from the environment (see winhttp.h).
ProxyRoute EnvironmentProxy(const std::string& host, bool secure);

// The address ("scheme://user:password@host:port/...", with or without a scheme) without the user
// information before its host, which runs to the address's last '@': no part of a password shows,
// whatever characters it holds.
std::string WithoutUserInfo(const std::string& address);

// Whether a bypass list (no_proxy) names the host: a single "*" names every host; a name names
// itself and the hosts of its domain (a leading dot is ignored); an address names itself, or
// with "/bits" a network. Entries are separated by commas or blanks; case does not count.
bool BypassListNames(const std::string& list, const std::string& host);

}  // namespace winhttpimpl
