// The proxy of a request: a named WinHTTP proxy list or the environment's variables, the hosts
// that bypass it, and the proxy's address as it may be shown (without its credentials).
#include "../internal/text.h"
#include "internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kListSeparators[] = "; \t";

// Whether a piece of a proxy list names the scheme of its entry: letters, then '=' ("https=").
bool NamesScheme(std::string_view piece) {
    const size_t eq = piece.find('=');
    return eq != std::string_view::npos && eq > 0 && piece.find_first_not_of(kLetters) == eq;
}

// A proxy's address (or a server's URL) taken apart as curl takes a proxy's: an optional scheme,
// then user information before the host, which runs to the last '@' (a password may hold any
// character, '@', '/', '?' and '#' among them; a host holds none of them).
struct AddressParts {
    std::string scheme;  // "scheme://" as given; empty for none (curl then takes http)
    bool hasUserInfo = false;
    std::string userInfo;  // without its '@'
    std::string rest;      // the host, its port and anything after them
};

AddressParts SplitAddress(const std::string& address) {
    AddressParts parts;
    const size_t mark = address.find("://");
    // A scheme is a letter, then letters, digits, '+', '-' and '.'; "bob:pw://" is none.
    const bool scheme = mark != std::string::npos && address.find_first_of(kLetters) == 0 &&
                        address.find_first_not_of(std::string(kLetters) + "0123456789+-.") == mark;
    const size_t start = scheme ? mark + 3 : 0;
    parts.scheme = address.substr(0, start);
    const size_t at = address.rfind('@');
    parts.hasUserInfo = at != std::string::npos && at >= start;
    if (parts.hasUserInfo) parts.userInfo = address.substr(start, at - start);
    parts.rest = address.substr(parts.hasUserInfo ? at + 1 : start);
    return parts;
}

// User information as curl reads it back whole: a character that would end it for curl, or
// make curl refuse the address, is percent-encoded, and curl decodes it. '%' stays as it is, so
// that an escape written in the address means to curl what it meant before.
std::string UserInfoForCurl(const std::string& userInfo) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : userInfo) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x80 && std::isalnum(byte)) || (c != '\0' && std::strchr("-._~!$&'()*+,;=:%", c) != nullptr)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace

std::string WithoutUserInfo(const std::string& address) {
    const AddressParts parts = SplitAddress(address);
    return parts.hasUserInfo ? parts.scheme + parts.rest : address;
}

ProxyRoute NamedProxy(const std::string& list, bool secure) {
    const std::vector<std::string_view> pieces = platform_internal::SplitList(list, kListSeparators);
    ProxyRoute generic, specific;
    for (size_t first = 0, last = 0; first < pieces.size(); first = last + 1) {
        // A separator in a password separates nothing: an entry runs on to the last piece that
        // holds an '@' before the next one that names a scheme.
        last = first;
        for (size_t next = first + 1; next < pieces.size() && !NamesScheme(pieces[next]); ++next)
            if (pieces[next].find('@') != std::string_view::npos) last = next;
        const size_t begin = static_cast<size_t>(pieces[first].data() - list.data());
        std::string entry = list.substr(begin, static_cast<size_t>(pieces[last].data() - list.data()) +
                                                   pieces[last].size() - begin);
        std::string scheme;
        if (NamesScheme(entry)) {
            const size_t eq = entry.find('=');
            scheme = Lower(entry.substr(0, eq));
            entry = entry.substr(eq + 1);
        }
        const AddressParts parts = SplitAddress(entry);
        if (!parts.scheme.empty() && Lower(parts.scheme) != "http://") continue;
        std::string hostPort = parts.rest;
        while (!hostPort.empty() && hostPort.back() == '/') hostPort.pop_back();
        if (hostPort.empty()) continue;
        const size_t hostEnd = hostPort[0] == '[' ? hostPort.find(']') : 0;
        if (hostEnd == std::string::npos) continue;
        if (hostPort.find(':', hostEnd) == std::string::npos) hostPort += ":80";
        ProxyRoute& slot = scheme.empty() ? generic : specific;
        if (!scheme.empty() && scheme != (secure ? "https" : "http")) continue;
        // The credentials stay with the address for curl, which sends them to the proxy.
        const std::string userInfo = parts.hasUserInfo ? UserInfoForCurl(parts.userInfo) + "@" : std::string();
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
    const AddressParts parts = SplitAddress(value);
    const std::string url = parts.hasUserInfo ? parts.scheme + UserInfoForCurl(parts.userInfo) + "@" + parts.rest
                                              : value;
    return ProxyRoute{url, WithoutUserInfo(value), name};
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
