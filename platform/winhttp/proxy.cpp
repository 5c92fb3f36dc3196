// The proxy of a request: a named WinHTTP proxy list or the environment's variables, the hosts
// that bypass it, and the proxy's address as it may be shown (without its credentials).
#include "../internal/text.h"
#include "internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace winhttpimpl {

namespace {

// The first of the variables that is set and not empty, with its value trimmed; null when none is.
const char* FirstSetVariable(std::initializer_list<const char*> names, std::string& value) {
    for (const char* name : names) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = Trim(v);
            return name;
        }
    }
    return nullptr;
}

// A numeric IPv4 or IPv6 address in network order; false for a name.
bool ParseAddress(const std::string& text, int& family, unsigned char (&bytes)[16]) {
    for (int candidate : {AF_INET, AF_INET6}) {
        if (inet_pton(candidate, text.c_str(), bytes) == 1) {
            family = candidate;
            return true;
        }
    }
    return false;
}

// Whether the entry "address/bits" is a network of the family that holds the address.
bool NetworkHolds(const std::string& entry, int family, const unsigned char (&address)[16]) {
    const size_t slash = entry.find('/');
    const std::string bitsText = entry.substr(slash + 1);
    unsigned char network[16];
    int networkFamily = 0;
    if (bitsText.empty() || bitsText.find_first_not_of("0123456789") != std::string::npos ||
        !ParseAddress(entry.substr(0, slash), networkFamily, network) || networkFamily != family)
        return false;
    const unsigned long bits = std::strtoul(bitsText.c_str(), nullptr, 10);
    if (bits > (family == AF_INET ? 32u : 128u)) return false;
    const size_t whole = bits / 8;
    if (std::memcmp(address, network, whole) != 0) return false;
    if (bits % 8 == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (address[whole] & mask) == (network[whole] & mask);
}

}  // namespace

std::string WithoutUserInfo(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(0, start) + address.substr(start + at + 1);
}

ProxyRoute NamedProxy(const std::string& list, bool secure) {
    ProxyRoute generic, specific;
    for (const std::string_view part : platform_internal::SplitList(list, "; \t")) {
        std::string entry(part);
        // "scheme=" before the address; an '=' in a password is no scheme's.
        std::string scheme;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0 &&
            entry.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == eq) {
            scheme = Lower(entry.substr(0, eq));
            entry = entry.substr(eq + 1);
        }
        std::string address = entry;
        if (Lower(address.substr(0, 7)) == "http://") address = address.substr(7);
        while (!address.empty() && address.back() == '/') address.pop_back();
        // The credentials stay with the address for curl, which sends them to the proxy.
        const size_t at = address.rfind('@');
        const std::string userInfo = at == std::string::npos ? std::string() : address.substr(0, at + 1);
        std::string hostPort = address.substr(userInfo.size());
        if (hostPort.empty()) continue;
        size_t hostEnd = hostPort[0] == '[' ? hostPort.find(']') : 0;
        if (hostEnd == std::string::npos) continue;
        if (hostPort.find(':', hostEnd) == std::string::npos) hostPort += ":80";
        ProxyRoute& slot = scheme.empty() ? generic : specific;
        if (!scheme.empty() && scheme != (secure ? "https" : "http")) continue;
        if (slot.url.empty()) slot = ProxyRoute{"http://" + userInfo + hostPort, WithoutUserInfo(entry), std::string()};
    }
    return specific.url.empty() ? generic : specific;
}

ProxyRoute EnvironmentProxy(const std::string& host, bool secure) {
    ProxyRoute route;
    std::string value;
    const char* name = secure ? FirstSetVariable({"https_proxy", "HTTPS_PROXY"}, value)
                              : FirstSetVariable({"http_proxy", "HTTP_PROXY"}, value);
    if (name == nullptr) name = FirstSetVariable({"all_proxy", "ALL_PROXY"}, value);
    if (name == nullptr) return route;
    std::string bypass;
    const char* bypassName = FirstSetVariable({"no_proxy", "NO_PROXY"}, bypass);
    if (bypassName != nullptr && BypassListNames(bypass, host)) {
        route.origin = bypassName;
        return route;
    }
    return ProxyRoute{value, WithoutUserInfo(value), name};
}

bool BypassListNames(const std::string& list, const std::string& host) {
    std::string name = Lower(host);
    while (!name.empty() && name.back() == '.') name.pop_back();
    unsigned char address[16];
    int family = 0;
    const bool numeric = ParseAddress(name, family, address);
    for (const std::string_view part : platform_internal::SplitList(list, ", \t")) {
        std::string entry = Lower(std::string(part));
        if (entry == "*") return true;
        if (numeric) {
            if (entry.find('/') != std::string::npos ? NetworkHolds(entry, family, address) : entry == name)
                return true;
            continue;
        }
        while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == '.') entry.pop_back();
        if (entry.empty()) continue;
        if (name == entry ||
            (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
             name[name.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

}  // namespace winhttpimpl
