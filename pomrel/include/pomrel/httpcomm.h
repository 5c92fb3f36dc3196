// The HTTP transport of PKI requests: one synchronous exchange over WinHTTP.
#pragma once

#include <win32/types.h>

#include <string>
#include <vector>

// Request kinds: 0 a GET without body; 1 time-stamp query; 2 OCSP; 3 certificate request;
// 4 certificate confirmation; 5 certificate from the CA; 6 certificate template. Kinds 1-6 are
// POSTed with "Content-type: application/<kind>-request" (time-stamp: "timestamp-query") and
// accept only an answer of the content type "application/<kind>-reply".
enum DlvHttpRequestKind : DWORD {
    dlvHttpGet = 0,
    dlvHttpTimeStamp = 1,
    dlvHttpOcsp = 2,
    dlvHttpCertRequest = 3,
    dlvHttpCertConfirm = 4,
    dlvHttpCertFromCa = 5,
    dlvHttpCertTemplate = 6,
};

// The largest response body taken; a bigger one fails with ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW.
constexpr DWORD kDlvHttpMaxResponseSize = 4u * 1024u * 1024u;

// Sends `body` to `url` (http or https; https is always TLS with a verified server certificate)
// and appends the response body to `response`. A user and password in the URL
// ("http://user:password@host/tsa", escapes such as %40 decoded) are sent with the request as the
// server's Basic credentials, as curl sends them (PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS); a
// server that refuses them answers 401, the error 0x80190191.
//
// proxy: null or empty for none; any text but "IE" is the proxy itself; "IE" for the user's
// proxy setting: the value "ProxyServer" under HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings" where it is set and not empty,
// else the platform's per-user proxy configuration (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: the
// environment's proxy variables). Neither none nor a named proxy ever takes the environment's.
// requestFlags: the bits of 0x8001CC go to the request, 0x10000000 to the session.
// securityFlags: masked with 0x70003301; the platform never lets them switch off certificate
// checks.
// timeoutSeconds: the connect, send and receive time-outs; 0 keeps the platform's defaults
// (60, 30 and 30 seconds). Their sum bounds the whole call, retries included: an answer that
// does not come whole within it fails with ERROR_WINHTTP_TIMEOUT, however its bytes are spaced.
//
// Returns 1 with the last error 0 when a 2xx answer of the kind's reply type came whole; 0 with
// the last error otherwise, the response then unchanged: a WinHTTP error; 0x8009000A for a kind
// above 6; 0x8009030C when the request cannot be opened; 0x80190000 + the status for an answer
// outside 2xx; ERROR_INVALID_DATA for an answer of another content type;
// ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW for a body over kDlvHttpMaxResponseSize. An invalid
// server response (12152) is tried 11 times in all.
int DlvHttpComm(const wchar_t* url, const wchar_t* proxy, const unsigned char* body, DWORD bodyLength,
                DWORD kind, DWORD requestFlags, DWORD securityFlags, DWORD timeoutSeconds,
                std::vector<unsigned char>& response);

// What a caller may add to one exchange, and what it learns of the way the exchange went.
struct DlvHttpExchange {
    // Asked on the calling thread at least every 50 ms while the exchange waits for the network;
    // false ends it at once: the call fails with ERROR_WINHTTP_OPERATION_CANCELLED. Null: never.
    bool (*keepWaiting)(void* context) = nullptr;
    void* context = nullptr;

    // Set by the call: the proxy the exchange went through, as it was given and without its user
    // information (empty for a direct connection), and where it came from: empty for the
    // caller's own proxy argument (or none); "ProxyServer" for the user's registry value; for the
    // user's setting without it, the environment variable that named the proxy ("https_proxy",
    // "HTTP_PROXY", "all_proxy"...), the bypass variable that names the server's host
    // ("no_proxy", "NO_PROXY"; the proxy empty), or "environment" when no variable names a proxy.
    // Both stay empty when the call fails before it has a request (an unknown kind, a URL that
    // cannot be used), except for a named proxy that cannot be used: it is named as
    // PlatformAddressWithoutUserInfo shows it, with where it came from.
    std::wstring proxy;
    std::wstring proxyOrigin;
};

// DlvHttpComm with the caller's additions to the exchange.
int DlvHttpCommEx(const wchar_t* url, const wchar_t* proxy, const unsigned char* body, DWORD bodyLength, DWORD kind,
                  DWORD requestFlags, DWORD securityFlags, DWORD timeoutSeconds, std::vector<unsigned char>& response,
                  DlvHttpExchange& exchange);
