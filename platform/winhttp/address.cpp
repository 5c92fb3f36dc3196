// A server's URL and a proxy's address taken apart by curl's own URL parser, so that the host,
// port, user and password the layer shows, checks and sends are the ones curl reads.
#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "win32/errors.h"
#include "win32/winhttp.h"

namespace winhttpimpl {

namespace {

const char kSchemeCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of curl's reading; false when curl has none (or cannot give it).
bool Part(CURLU* u, CURLUPart part, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return false;
    out = value;
    curl_free(value);
    return true;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

bool HasBlankOrControl(const std::string& text) {
    for (const char c : text)
        if (IsBlankOrControl(c)) return true;
    return false;
}

// Where the authority starts: after "scheme://" when the text begins with a scheme so written;
// 0 otherwise. schemeWritten tells which. Blanks and control characters before the scheme are
// passed over: they refuse the address for what they are (as curl refuses " http://host/"), and
// the scheme and the user information after them are still found.
size_t AuthorityStart(const std::string& text, bool& schemeWritten) {
    size_t from = 0;
    while (from < text.size() && IsBlankOrControl(text[from])) ++from;
    // A scheme is a letter, then letters, digits, '+', '-' and '.': "bob:pw://" is none.
    const size_t mark = text.find("://", from);
    schemeWritten = mark != std::string::npos && mark > from &&
                    std::isalpha(static_cast<unsigned char>(text[from])) &&
                    text.find_first_not_of(kSchemeCharacters, from) == mark;
    return schemeWritten ? mark + 3 : 0;
}

// A user name or password of a server's URL as the curl command sends it: every escape decoded,
// a control character's too (Basic carries "%0D%0A" as those two bytes, encoded), except %00,
// which would cut the text short and which curl refuses. 0, or why it cannot be sent.
DWORD DecodedForTheServer(const std::string& written, std::string& decoded) {
    int length = 0;
    char* bytes = curl_easy_unescape(nullptr, written.c_str(), static_cast<int>(written.size()), &length);
    if (bytes == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    decoded.assign(bytes, static_cast<size_t>(length));
    curl_free(bytes);
    return decoded.find('\0') == std::string::npos ? 0 : PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER;
}

// Why an address with user information cannot be read; invalid for other faults.
DWORD RefusalReason(const std::string& text, size_t authorityStart, DWORD invalid) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at < authorityStart) return invalid;
    // The most a reader could take for the user information: up to the text's last '@'.
    const std::string userInfo = text.substr(authorityStart, at - authorityStart);
    if (userInfo.find_first_of("@/?#") != std::string::npos) return PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER;
    if (HasBlankOrControl(userInfo) || userInfo.find("%00") != std::string::npos)
        return PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER;
    return invalid;
}

}  // namespace

Address ReadAddress(const std::string& text, AddressKind kind) {
    Address a;
    const bool proxy = kind == AddressKind::Proxy;
    const DWORD invalid = proxy ? PLATFORM_ERROR_WINHTTP_INVALID_PROXY : ERROR_WINHTTP_INVALID_URL;
    const size_t start = AuthorityStart(text, a.schemeWritten);
    if (!a.schemeWritten && kind == AddressKind::Server) {
        a.error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        return a;
    }
    a.authorityStart = start;
    // curl refuses a blank or a control character anywhere in an address, its path included:
    // neither is escaped on the way (a path "/ts a" is not sent as "/ts%20a"), and a line break
    // never reaches what shows the address. Of a user information, the reason says so.
    if (HasBlankOrControl(text)) {
        a.error = RefusalReason(text, start,
                                kind == AddressKind::Server ? PLATFORM_ERROR_WINHTTP_URL_CHARACTER
                                : proxy                     ? PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER
                                                            : invalid);
        return a;
    }
    // curl ends the authority at the first '/', '?' or '#'.
    const size_t end = text.find_first_of("/?#", start);
    a.authorityEnd = end == std::string::npos ? text.size() : end;

    UrlHandle u(curl_url());
    if (!u) {
        a.error = ERROR_NOT_ENOUGH_MEMORY;
        return a;
    }
    const std::string authority = text.substr(0, a.authorityEnd);
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (a.schemeWritten ? 0u : CURLU_GUESS_SCHEME);
    if (curl_url_set(u.get(), CURLUPART_URL, authority.c_str(), flags) != CURLUE_OK) {
        a.error = RefusalReason(text, start, invalid);
        return a;
    }
    Part(u.get(), CURLUPART_SCHEME, 0, a.scheme);
    a.scheme = Lower(a.scheme);
    if (a.schemeWritten && Lower(text.substr(0, start - 3)) != a.scheme) {
        a.error = invalid;
        return a;
    }

    // The user information as curl delimits it, found where it stands in the text.
    std::string user, password;
    const bool hasUser = Part(u.get(), CURLUPART_USER, 0, user);
    a.hasPassword = Part(u.get(), CURLUPART_PASSWORD, 0, password);
    std::string options;
    if (Part(u.get(), CURLUPART_OPTIONS, 0, options)) {  // a scheme with login options: none of a proxy's
        a.error = invalid;
        return a;
    }
    size_t hostStart = start;
    if (hasUser || a.hasPassword) {
        const std::string userInfo = user + (a.hasPassword ? ":" + password : std::string()) + "@";
        if (text.compare(start, userInfo.size(), userInfo) != 0) {
            a.error = RefusalReason(text, start, invalid);
            return a;
        }
        // What the peer receives must be what was written. A proxy's address is curl's to decode:
        // its URL API refuses the escape of any control character (%00 to %1F) there, and curl
        // then leaves the proxy out and connects directly; the layer refuses such a proxy instead.
        // A server's user and password go to curl decoded, as the curl command decodes those of
        // its URL (all but %00).
        if (proxy) {
            if ((hasUser && !Part(u.get(), CURLUPART_USER, CURLU_URLDECODE, a.userDecoded)) ||
                (a.hasPassword && !Part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, a.passwordDecoded))) {
                a.error = PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER;
                return a;
            }
        } else {
            DWORD refused = hasUser ? DecodedForTheServer(user, a.userDecoded) : 0;
            if (!refused && a.hasPassword) refused = DecodedForTheServer(password, a.passwordDecoded);
            if (refused) {
                a.error = refused;
                return a;
            }
        }
        a.hasUserInfo = true;
        a.user = user;
        a.password = password;
        hostStart = start + userInfo.size();
    }
    // An '@' after the host: curl takes the text before it for the host, a reader the text after
    // it; neither reading is taken.
    if (text.find('@', a.authorityEnd) != std::string::npos) {
        a.error = RefusalReason(text, start, invalid);
        return a;
    }

    // The host and the port as written, checked against curl's reading.
    std::string host, port;
    if (!Part(u.get(), CURLUPART_HOST, 0, host) || host.empty()) {
        a.error = invalid;
        return a;
    }
    a.hostBegin = hostStart;
    size_t hostEnd = hostStart;
    if (hostStart < a.authorityEnd && text[hostStart] == '[') {
        const size_t close = text.find(']', hostStart);
        if (close == std::string::npos || close >= a.authorityEnd) {
            a.error = invalid;
            return a;
        }
        hostEnd = close + 1;
    } else {
        hostEnd = text.find(':', hostStart);
        if (hostEnd == std::string::npos || hostEnd > a.authorityEnd) hostEnd = a.authorityEnd;
    }
    a.hostEnd = hostEnd;
    a.host = host;
    if (hostEnd == hostStart || (hostEnd < a.authorityEnd && text[hostEnd] != ':')) {
        a.error = invalid;
        return a;
    }
    a.portText = hostEnd < a.authorityEnd ? text.substr(hostEnd + 1, a.authorityEnd - hostEnd - 1) : std::string();
    if (Part(u.get(), CURLUPART_PORT, 0, port)) {
        // curl takes a port of 0; no connection can be made to it.
        const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
        if (value == 0 || value > 65535 || a.portText.empty() || std::strtoul(a.portText.c_str(), nullptr, 10) != value) {
            a.error = invalid;
            return a;
        }
        a.port = static_cast<unsigned>(value);
    } else if (!a.portText.empty()) {
        a.error = invalid;
        return a;
    }

    if (proxy) {
        static const char* const kProxySchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        bool known = false;
        for (const char* s : kProxySchemes) known = known || a.scheme == s;
        if (!known) {
            a.error = PLATFORM_ERROR_WINHTTP_PROXY_SCHEME;
            return a;
        }
    }
    // The address for curl is curl's own rendering of what it read, so that curl, which reads it
    // again, finds the same user information, host and port.
    if (!Part(u.get(), CURLUPART_URL, 0, a.forCurl)) {
        a.error = invalid;
        return a;
    }
    return a;
}

Address ReadProxyAddress(const std::string& text, const char* defaultPortScheme, unsigned defaultPort) {
    Address a = ReadAddress(text, AddressKind::Proxy);
    if (a.error || a.port != 0 || a.scheme != defaultPortScheme) return a;
    UrlHandle u(curl_url());
    const std::string port = std::to_string(defaultPort);
    std::string rendered;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, a.forCurl.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        !Part(u.get(), CURLUPART_URL, 0, rendered)) {
        a.error = ERROR_NOT_ENOUGH_MEMORY;
        return a;
    }
    a.forCurl = rendered;
    a.port = defaultPort;
    return a;
}

namespace {

// The text with each control character (and DEL) as its escape: a line break never splits what
// shows it.
std::string ControlsEscaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// An address that cannot be read, as it may be shown. Every reader takes for the user
// information a stretch from the authority's start to one of its '@' characters, and for the
// password what follows the first ':' in it: nothing of that shows, whichever '@' ends it.
std::string ShownUnread(const std::string& text) {
    bool schemeWritten = false;
    const size_t start = AuthorityStart(text, schemeWritten);
    const size_t last = text.rfind('@');
    if (last == std::string::npos || last < start) return text;
    const std::string scheme = text.substr(0, start);
    const size_t delimiter = text.find_first_of("/?#", start);
    // All of them before the first '/', '?' or '#': what follows the last one is the host for
    // every reader, and the whole user information goes.
    if (delimiter == std::string::npos || delimiter > last) return scheme + text.substr(last + 1);
    // An '@' after a '/', '?' or '#': of a path for curl, of a password that holds the delimiter
    // unescaped for another reader. Where curl reads the text before the delimiter as a host
    // (after a user information without a password, which goes), that host is named, and the
    // rest as typed where no ':' before the last '@' may begin a password; otherwise, or where
    // a password may begin anywhere but at the port's ':', everything up to the last '@' shows
    // as "***", with that '@', so that what follows is not taken for the host typed.
    const std::string hidden = scheme + "***" + text.substr(last);
    const Address authority = ReadAddress(text.substr(0, delimiter), AddressKind::Any);
    if (authority.error || authority.hasPassword) return hidden;
    const size_t from = authority.hostBegin;
    const size_t colon = text.find(':', from);
    if (colon == std::string::npos || colon > last) return scheme + text.substr(from);
    if (colon == authority.hostEnd) return scheme + text.substr(from, colon + 1 - from) + "***" + text.substr(last);
    return hidden;
}

}  // namespace

std::string Shown(const std::string& text, const Address& a) {
    // An address that can be read holds no control character.
    if (!a.error) return a.hasUserInfo ? text.substr(0, a.authorityStart) + text.substr(a.hostBegin) : text;
    return ControlsEscaped(ShownUnread(text));
}

std::string WithoutUserInfo(const std::string& address) {
    return Shown(address, ReadAddress(address, AddressKind::Any));
}

}  // namespace winhttpimpl
