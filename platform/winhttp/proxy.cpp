// The proxy of a request: a named WinHTTP proxy list or the environment's variables, the hosts
// that bypass it, and the proxy's address as it may be shown (without its credentials).
#include "../internal/text.h"
#include "internal.h"
#include "win32/winhttp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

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

// Whether a piece of a proxy list names the scheme of its entry: letters, then '=' ("https=").
bool NamesScheme(std::string_view piece) {
    const size_t eq = piece.find('=');
    return eq != std::string_view::npos && eq > 0 && piece.find_first_not_of(kLetters) == eq;
}

// Whether a piece begins an entry by its look: "https=..." or "http://...".
bool BeginsEntry(std::string_view piece) {
    if (NamesScheme(piece)) return true;
    const size_t mark = piece.find("://");
    return mark != std::string_view::npos && mark > 0 && piece.substr(0, mark).find_first_not_of(kLetters) ==
                                                             std::string_view::npos;
}

// One entry of a list: the scheme it serves (empty: any) and its address.
struct ListEntry {
    std::string scheme;
    std::string text;  // the address as written
    Address address;
};

ListEntry ReadEntry(const std::string& entry) {
    ListEntry e;
    e.text = entry;
    if (NamesScheme(entry)) {
        const size_t eq = entry.find('=');
        e.scheme = Lower(entry.substr(0, eq));
        e.text = entry.substr(eq + 1);
    }
    // WinHTTP's default port of an HTTP proxy.
    e.address = ReadProxyAddress(e.text, "http", INTERNET_DEFAULT_HTTP_PORT);
    return e;
}

// The pieces of a list between its ';' characters, without the blanks and tabs around them and
// without the empty ones. A blank within a piece stays: it refuses the entry, as curl refuses the
// address, so that "proxy1:3128 proxy2:3128" is not taken for its first proxy.
std::vector<std::string_view> ListPieces(const std::string& list) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : platform_internal::SplitList(list, ";")) {
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// The entries of a list in order; 0 or why the list cannot be read.
DWORD ReadList(const std::string& list, std::vector<ListEntry>& entries) {
    const std::vector<std::string_view> pieces = ListPieces(list);
    const auto offset = [&list](std::string_view piece) { return static_cast<size_t>(piece.data() - list.data()); };
    const auto text = [&](size_t first, size_t last) {
        return list.substr(offset(pieces[first]), offset(pieces[last]) + pieces[last].size() - offset(pieces[first]));
    };
    for (size_t first = 0; first < pieces.size();) {
        // The piece that holds the first '@' after the entry's scheme, before a '/', '?' or '#'
        // ends the user information for curl.
        std::string_view head = pieces[first];
        if (NamesScheme(head)) head.remove_prefix(head.find('=') + 1);
        const size_t mark = head.find("://");
        const size_t scan = offset(pieces[first]) + (head.data() - pieces[first].data()) +
                      (mark != std::string_view::npos && BeginsEntry(head) ? mark + 3 : 0);
        const size_t stop = list.find_first_of("@/?#", scan);
        size_t last = first;
        if (stop != std::string::npos && list[stop] == '@')
            while (last + 1 < pieces.size() && offset(pieces[last]) + pieces[last].size() <= stop) ++last;
        const ListEntry alone = ReadEntry(std::string(pieces[first]));
        if (last > first) {
            // Either the pieces up to the '@' are one entry whose user information holds the
            // separators, or this piece is an entry of its own.
            const ListEntry joined = ReadEntry(text(first, last));
            bool marked = false;
            for (size_t i = first + 1; i <= last; ++i) marked = marked || BeginsEntry(pieces[i]);
            if (!joined.address.error && alone.address.error) {
                entries.push_back(joined);
                first = last + 1;
                continue;
            }
            if (!joined.address.error && !marked) return PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS;
            if (joined.address.error && alone.address.error && !marked) return joined.address.error;
        }
        if (alone.address.error) return alone.address.error;
        entries.push_back(alone);
        ++first;
    }
    return 0;
}

}  // namespace

DWORD NamedProxy(const std::string& list, bool secure, ProxyRoute& route) {
    route = ProxyRoute();
    std::vector<ListEntry> entries;
    if (const DWORD error = ReadList(list, entries)) return error;
    const ListEntry* generic = nullptr;
    const ListEntry* specific = nullptr;
    for (const ListEntry& e : entries) {
        if (e.scheme.empty()) {
            if (!generic) generic = &e;
        } else if (e.scheme == (secure ? "https" : "http") && !specific) {
            specific = &e;
        }
    }
    const ListEntry* chosen = specific ? specific : generic;
    // The credentials stay with the address for curl, which sends them to the proxy.
    if (chosen) route = ProxyRoute{chosen->address.forCurl, Shown(chosen->text, chosen->address), std::string(), 0};
    return 0;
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
    // curl's own default port of a proxy stays.
    const Address address = ReadProxyAddress(value, "", 0);
    return ProxyRoute{address.error ? std::string() : address.forCurl, Shown(value, address), name, address.error};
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
