// curl's own reading of an address (its URL API, curl_url), the peer that the layer's reading of
// server URLs and proxy addresses is held to, and the user information the tests generate: each
// character that ends or splits a user name or password for some reader, in the user name and in
// the password, written as it is and percent-encoded, the empty forms, and %00 in either.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace curlpeer {

struct Reading {
    bool taken = false;  // curl reads the address
    bool hasUser = false, hasPassword = false;
    std::string user, password;  // as written
    bool decodes = true;         // curl's URL API decodes both (it refuses the escape of a control
                                 // character, %00 to %1F, as curl reads a proxy's; the curl command
                                 // sends a server's with any but %00)
    std::string userDecoded, passwordDecoded;
    std::string host;  // as curl gives it: an IPv6 address in brackets
    std::string port;  // empty for none
};

inline bool Get(CURLU* u, CURLUPart part, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return false;
    out = value;
    curl_free(value);
    return true;
}

// curl's reading; guessScheme: as curl reads a proxy's address (a scheme may be left out).
inline Reading Read(const std::string& address, bool guessScheme) {
    Reading r;
    CURLU* u = curl_url();
    if (!u) return r;
    r.taken = curl_url_set(u, CURLUPART_URL, address.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | (guessScheme ? CURLU_GUESS_SCHEME : 0u)) == CURLUE_OK;
    if (r.taken) {
        r.hasUser = Get(u, CURLUPART_USER, 0, r.user);
        r.hasPassword = Get(u, CURLUPART_PASSWORD, 0, r.password);
        if (r.hasUser) r.decodes = Get(u, CURLUPART_USER, CURLU_URLDECODE, r.userDecoded);
        if (r.hasPassword) r.decodes = Get(u, CURLUPART_PASSWORD, CURLU_URLDECODE, r.passwordDecoded) && r.decodes;
        Get(u, CURLUPART_HOST, 0, r.host);
        Get(u, CURLUPART_PORT, 0, r.port);
    }
    curl_url_cleanup(u);
    return r;
}

// Whether the address holds an '@' after its host, where curl has ended the authority (at the
// first '/', '?' or '#' after the scheme).
inline bool AtAfterHost(const std::string& address) {
    const size_t mark = address.find("://");
    const size_t start = mark == std::string::npos ? 0 : mark + 3;
    const size_t end = address.find_first_of("/?#", start);
    return end != std::string::npos && address.find('@', end) != std::string::npos;
}

// One generated user information: the text before the '@', and whether it holds, unescaped, a
// character that ends a user name or password ('@', '/', '?', '#').
struct UserInfo {
    std::string text;
    bool delimiter = false;
    bool semicolon = false;  // an unescaped ';'
};

// The user name "Usr" and the password "Pwd" hold their words: a test looks for "Us" and "Pw"
// in what is shown.
inline std::vector<UserInfo> GeneratedUserInfo() {
    std::vector<UserInfo> out;
    for (const char c : std::string(";/?#@:%")) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        const bool ends = std::string("@/?#").find(c) != std::string::npos;
        for (const bool encoded : {false, true}) {
            const std::string written = encoded ? std::string(escape) : std::string(1, c);
            out.push_back({"Us" + written + "r:Pwd", ends && !encoded, c == ';' && !encoded});
            out.push_back({"Usr:Pw" + written + "d", ends && !encoded, c == ';' && !encoded});
        }
    }
    // The empty forms: no password, an empty one, an empty user name, both empty, nothing.
    for (const char* text : {"Usr", "Usr:", ":Pwd", ":", ""}) out.push_back({text, false, false});
    // The escape of the character that ends a text, which curl refuses to decode, in the user
    // name and in the password.
    for (const char* text : {"Us%00r:Pwd", "Usr:Pw%00d"}) out.push_back({text, false, false});
    return out;
}

}  // namespace curlpeer
