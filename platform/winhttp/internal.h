// Inside of the WinHTTP stand-in: text helpers and the choice of a request's proxy. Shared by the
// units of platform/winhttp; not part of the layer's public interface.
#pragma once

#include <string>

#include "win32/types.h"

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

// ---- Addresses as curl reads them (address.cpp) ----

enum class AddressKind {
    Server,  // "http://..." or "https://...": the scheme written
    Proxy,   // a proxy's address, with or without its scheme (http when none), one curl takes a proxy of
    Any,     // an address to be shown: a server's or a proxy's
};

// An address taken apart by curl's URL parser (curl_url), its parts found where they stand in the
// text. The user information ends at the first '@' before the host, as curl reads it; an address
// with an '@' after its host is refused (curl would take what comes before it for the host, a
// reader what comes after it), and so is one that holds a blank or a control character anywhere,
// which curl refuses too (a server's path, and the text before the scheme, are no exception).
struct Address {
    DWORD error = 0;  // why the address cannot be read: ERROR_WINHTTP_UNRECOGNIZED_SCHEME,
                      // ERROR_WINHTTP_INVALID_URL (a server's), PLATFORM_ERROR_WINHTTP_URL_CHARACTER
                      // (a server's), _INVALID_PROXY, _PROXY_CHARACTER, _PROXY_SCHEME,
                      // _USERINFO_DELIMITER, _USERINFO_CHARACTER; 0 when it can
    bool schemeWritten = false;
    std::string scheme;         // lower case; curl's guess ("http") when none is written
    size_t authorityStart = 0;  // after "scheme://", or 0
    size_t authorityEnd = 0;    // the first '/', '?' or '#' after it, or the end
    bool hasUserInfo = false;   // "user[:password]@" (also a lone "@") before the host
    bool hasPassword = false;
    std::string user, password;  // as written, escapes kept
    std::string userDecoded, passwordDecoded;  // the bytes curl sends for them: escapes decoded as curl
                                               // decodes them (a server's: all but %00; a proxy's: no
                                               // control character, as its URL API decodes them)
    size_t hostBegin = 0, hostEnd = 0;  // the host as written (an IPv6 address with its brackets)
    std::string host;                   // curl's reading of it
    std::string portText;               // as written; empty for none
    unsigned port = 0;                  // 0 for none
    std::string forCurl;  // curl's own rendering of what it read, which curl reads back the same
};

Address ReadAddress(const std::string& text, AddressKind kind);

// A proxy's address (AddressKind::Proxy); one of the scheme defaultPortScheme without a port
// gets defaultPort.
Address ReadProxyAddress(const std::string& text, const char* defaultPortScheme, unsigned defaultPort);

// The text of an address as it may be shown: without its user information and that '@'. Of an
// address that cannot be read, nothing that any reader could take for a password, nor the user
// information curl reads (see PlatformAddressWithoutUserInfo). A control character shows as its
// escape (%0A), so that the text stays on one line.
std::string Shown(const std::string& text, const Address& address);

// Shown() of an address of any kind.
std::string WithoutUserInfo(const std::string& address);

// ---- The proxy of a request (proxy.cpp) ----

// How one request reaches its server.
struct ProxyRoute {
    std::string url;     // the proxy for curl, with its credentials; empty: a direct connection
    std::string shown;   // the proxy as it was given, without its user information
    std::string origin;  // the environment variable behind the choice (see PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN)
    DWORD error = 0;     // the proxy's address cannot be read (Address::error): the request fails so
};

// The proxy of a WinHTTP proxy list for a request of that scheme: the first entry for the
// scheme, else the first entry without one; url empty when the list has neither. An entry is
// "[scheme=]address"; entries are separated by ';' (blanks around one are ignored; a blank
// within an entry refuses it, as it refuses any address), except that a ';' in an entry's
// user information (before its first '@', as curl reads the address) separates nothing where
// the pieces before it cannot stand as entries of their own. Where both readings hold, the list
// is refused (PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS), unless a piece after the ';' names a
// scheme ("https=", "http://"), which begins an entry. Any entry that cannot be read refuses the
// list: the error is its reason, 0 when the list can be read.
DWORD NamedProxy(const std::string& list, bool secure, ProxyRoute& route);

// The user's own proxy for a request to host, from the environment (see winhttp.h); an address
// that cannot be read gives the route its error.
ProxyRoute EnvironmentProxy(const std::string& host, bool secure);

// Whether a bypass list (no_proxy) names the host: a single "*" names every host; a name names
// itself and the hosts of its domain (a leading dot is ignored); an address names itself, or
// with "/bits" a network. Entries are separated by commas or blanks; case does not count.
bool BypassListNames(const std::string& list, const std::string& host);

}  // namespace winhttpimpl
