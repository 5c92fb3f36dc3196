// WinHTTP of the platform layer, on libcurl: sessions, connections and synchronous requests
// with their options, response headers and body; the WinHTTP error codes; and the read-only
// registry values that the HTTP callers look up (the user's proxy setting).
//
// Differences from WinHTTP that callers can see:
// - Only synchronous use: WINHTTP_FLAG_ASYNC fails with ERROR_NOT_SUPPORTED.
// - The whole exchange runs when WinHttpReceiveResponse is called: the request's headers and
//   body are collected by WinHttpSendRequest and WinHttpWriteData and sent then, so a server
//   that cannot be reached fails WinHttpReceiveResponse (12029, 12007, 12002...).
// - The response body is streamed: the layer holds at most about 64 KiB of it at a time, so a
//   caller that stops reading bounds its memory itself.
// - Redirects are not followed; a 3xx answer is the response.
// - The server's certificate is always verified for https (against the system's CA bundle, or
//   the file named by the SSL_CERT_FILE environment variable); the SECURITY_FLAG_IGNORE_* bits
//   are accepted and stored but never switch verification off.
// - WINHTTP_ACCESS_TYPE_DEFAULT_PROXY connects directly (the layer has no machine-wide proxy
//   configuration), as WINHTTP_ACCESS_TYPE_NO_PROXY does; neither, nor a named proxy, ever takes
//   the environment's proxy variables.
// - WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY is the user's own proxy setting, which on Linux is the
//   environment's proxy variables, read per request as curl reads them but in either case:
//   https_proxy (HTTPS_PROXY) for an https address, http_proxy (HTTP_PROXY) for an http one,
//   else all_proxy (ALL_PROXY); no_proxy (NO_PROXY) lists the hosts reached directly, as curl
//   matches them. The first variable of that order that is set decides (the lower-case name
//   before the upper-case one); an empty one counts as unset. No proxy name is taken with it;
//   there is no auto-configuration script and no auto-detection.
// - Addresses (a server's URL, a proxy's address) are read by curl's own URL parser, so that the
//   host, port, user and password the layer shows and checks are those curl uses. A proxy's
//   address may carry user information ("http://user:password@host:3128", also in a named proxy
//   list): it is sent to the proxy as its credentials (Proxy-Authorization, or SOCKS5's user and
//   password), escapes decoded as curl decodes them, and never shown: the layer's own options
//   that tell a request's proxy give it without them. It runs to the first '@' before the host,
//   as curl reads it: an '@', '/', '?' or '#' in it is written %40, %2F, %3F, %23. An address
//   that curl cannot read, whose '@' stands after the host (curl would take the text before it
//   for the host), or that holds a blank or a control character anywhere, before its scheme and
//   at its end too (as curl refuses it), is refused with one of the PLATFORM_ERROR_WINHTTP_*
//   codes below, which tell why; so is a proxy whose user or password holds the escape of a
//   control character (%00 to %1F), which curl's URL API does not decode there (curl would leave
//   the proxy out and connect directly): a proxy is never bypassed for it. A proxy's scheme says how it is spoken to, as for curl: http (the
//   default), https, socks4, socks4a, socks5, socks5h. A server URL's user information is sent
//   only where a caller asks for it (PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS).
// - A request's time-outs bound the whole exchange too: from WinHttpReceiveResponse to the end of
//   the body it takes at most the sum of its connect, send and receive time-outs (120 s with the
//   defaults), however the peer spaces its bytes; then the call that waits fails with
//   ERROR_WINHTTP_TIMEOUT. A time-out of "none" leaves the exchange without that bound.
// - The layer's own options (PLATFORM_WINHTTP_OPTION_*, no WinHTTP counterpart): a request's
//   proxy as it may be shown, where it came from, a function asked while a call waits that may
//   cancel the wait, and the server's Basic credentials taken from a URL's user information.
#pragma once

#include <string>

#include "win32/types.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;
typedef int INTERNET_SCHEME;

#define INTERNET_SCHEME_HTTP 1
#define INTERNET_SCHEME_HTTPS 2

#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

// WinHttpOpen access types and flags.
#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0u
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1u
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3u
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4u
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_FLAG_ASYNC 0x10000000u

// WinHttpOpenRequest flags.
#define WINHTTP_FLAG_ESCAPE_PERCENT 0x00000004u
#define WINHTTP_FLAG_NULL_CODEPAGE 0x00000008u
#define WINHTTP_FLAG_ESCAPE_DISABLE 0x00000040u
#define WINHTTP_FLAG_ESCAPE_DISABLE_QUERY 0x00000080u
#define WINHTTP_FLAG_BYPASS_PROXY_CACHE 0x00000100u
#define WINHTTP_FLAG_REFRESH WINHTTP_FLAG_BYPASS_PROXY_CACHE
#define WINHTTP_FLAG_SECURE 0x00800000u
#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr

// WinHttpSendRequest.
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH 0u

// WinHttpSetOption options (DWORD values unless stated otherwise).
#define WINHTTP_OPTION_CONNECT_TIMEOUT 3u
#define WINHTTP_OPTION_SEND_TIMEOUT 5u
#define WINHTTP_OPTION_RECEIVE_TIMEOUT 6u
#define WINHTTP_OPTION_SECURITY_FLAGS 31u
#define WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE 91u
#define WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE 92u

// The layer's own options.
// Request, query only, text: the proxy the request goes through, as given (a named proxy list's
// entry for the request's scheme, the environment variable's value) without its user
// information; empty for a direct connection.
#define PLATFORM_WINHTTP_OPTION_PROXY 0x10000001u
// Request, query only, text: where the proxy came from. For WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// the environment variable that named it ("https_proxy", "HTTP_PROXY", "all_proxy"...) or, for
// a host that its list names, the bypass variable ("no_proxy" or "NO_PROXY", the proxy then
// empty); empty when no variable is set, and for every other access type.
#define PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN 0x10000002u
// Session or request, set only, a PLATFORM_WINHTTP_WAIT_CALLBACK: asked while a call of the
// request waits for the network (below).
#define PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK 0x10000003u
// Request, set only, wide text (its length in characters; it may end at a terminator before
// that), before WinHttpReceiveResponse: a server URL whose user information ("user[:password]@"
// before the host, read as WinHttpCrackUrl reads it) is the server's Basic credentials of the
// request, sent with it at once (no 401 is waited for), its escapes decoded as curl decodes them
// ("%3B" is ';', "%0D%0A" a CR and a LF): the Authorization header that curl sends for the same
// URL. A URL without user information sends none; an empty one ("http://@host/") sends an empty
// user and password, as curl does. The credentials go to the request's server, whatever host the
// URL names. Errors: the URL's own (WinHttpCrackUrl's, a %00 in the user information, which curl
// refuses too, PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE,
// ERROR_WINHTTP_INCORRECT_HANDLE_STATE (sent already), ERROR_INVALID_PARAMETER (no text).
#define PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS 0x10000004u

// While WinHttpReceiveResponse, WinHttpQueryDataAvailable or WinHttpReadData waits for the
// network, keepWaiting(context) is called on the calling thread every 50 ms at the latest; when
// it returns FALSE the exchange ends at once and the call fails with
// ERROR_WINHTTP_OPERATION_CANCELLED. A null keepWaiting removes the function.
typedef BOOL (*PLATFORM_WINHTTP_KEEP_WAITING)(void* context);
struct PLATFORM_WINHTTP_WAIT_CALLBACK {
    PLATFORM_WINHTTP_KEEP_WAITING keepWaiting;
    void* context;
};

// Security flags (WINHTTP_OPTION_SECURITY_FLAGS).
#define SECURITY_FLAG_SECURE 0x00000001u
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100u
#define SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE 0x00000200u
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u
#define SECURITY_FLAG_STRENGTH_WEAK 0x10000000u
#define SECURITY_FLAG_STRENGTH_MEDIUM 0x40000000u
#define SECURITY_FLAG_STRENGTH_STRONG 0x20000000u

// WinHttpQueryHeaders info levels and modifiers.
#define WINHTTP_QUERY_CONTENT_TYPE 1u
#define WINHTTP_QUERY_CONTENT_LENGTH 5u
#define WINHTTP_QUERY_STATUS_CODE 19u
#define WINHTTP_QUERY_STATUS_TEXT 20u
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22u
#define WINHTTP_QUERY_CUSTOM 65535u
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000u
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

// WinHTTP error codes.
#define WINHTTP_ERROR_BASE 12000u
#define ERROR_WINHTTP_OUT_OF_HANDLES 12001u
#define ERROR_WINHTTP_TIMEOUT 12002u
#define ERROR_WINHTTP_INTERNAL_ERROR 12004u
#define ERROR_WINHTTP_INVALID_URL 12005u
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006u
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007u
#define ERROR_WINHTTP_INVALID_OPTION 12009u
#define ERROR_WINHTTP_OPERATION_CANCELLED 12017u
#define ERROR_WINHTTP_OPTION_NOT_SETTABLE 12011u
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018u
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019u
#define ERROR_WINHTTP_CANNOT_CONNECT 12029u
#define ERROR_WINHTTP_CONNECTION_ERROR 12030u
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150u
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152u
#define ERROR_WINHTTP_SECURE_FAILURE 12175u
#define ERROR_WINHTTP_HEADER_SIZE_OVERFLOW 12183u
#define ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW 12185u

// The layer's own codes (no WinHTTP counterpart) for an address it cannot read, each with a text
// that tells how to write it: a proxy's address (WinHttpOpen, or the request of a proxy from the
// environment) without a valid host and port, or of a scheme that names no proxy; a user
// information holding '@', '/', '?' or '#' unescaped (or an address with an '@' after its host),
// or a blank, a control character or %00 (a proxy's, %01 to %1F too); a named proxy list that a
// ';' of a user information lets be read two ways; a server's URL with a blank or a control
// character (a line break, a tab) elsewhere, its path, its start and its end included; a proxy's
// address, or an entry of a list, holding one.
#define PLATFORM_ERROR_WINHTTP_INVALID_PROXY 0x20000101u
#define PLATFORM_ERROR_WINHTTP_PROXY_SCHEME 0x20000102u
#define PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER 0x20000103u
#define PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER 0x20000104u
#define PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS 0x20000105u
#define PLATFORM_ERROR_WINHTTP_URL_CHARACTER 0x20000106u
#define PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER 0x20000107u

// An HTTP status that a caller refuses, as the HRESULT of the HTTP facility: 0x80190000 plus
// the status (0x801901F4 for 500). The layer's message table has texts for the usual ones.
#define HTTP_E_STATUS_FROM_CODE(status) \
    (static_cast<HRESULT>(0x80190000u | (static_cast<uint32_t>(status) & 0xFFFFu)))

struct URL_COMPONENTS {
    DWORD dwStructSize;  // sizeof(URL_COMPONENTS)
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
typedef URL_COMPONENTS* LPURL_COMPONENTS;

extern "C" {

// Splits an http or https URL (dwUrlLength 0: zero-terminated). For each component: a null
// pointer with a non-zero length asks for a pointer into the URL and its length; a buffer with
// its length in characters receives a zero-terminated copy (too small: ERROR_INSUFFICIENT_BUFFER
// and the length needed with the terminator); a length of 0 leaves the component out. nPort is
// the URL's port, or the scheme's default. The host of a bracketed IPv6 address is given
// without its brackets. The path runs from the first '/' after the host up to '?' or '#'; the
// extra information is the rest. dwFlags must be 0. Errors: ERROR_WINHTTP_UNRECOGNIZED_SCHEME,
// ERROR_WINHTTP_INVALID_URL (no host, a bad port), PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER and
// _CHARACTER (a user information that curl would read otherwise than it is written: above),
// PLATFORM_ERROR_WINHTTP_URL_CHARACTER (a blank or a control character elsewhere, before an http
// or https scheme and at the end too, which curl refuses too: "http://host/ts a" is not sent as
// "/ts%20a", " http://host/" is no unknown scheme), ERROR_INVALID_PARAMETER. The user
// name and password are given as written (escapes kept); PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS
// sends them.
BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags,
                     LPURL_COMPONENTS lpUrlComponents);

// A session. NAMED_PROXY takes the proxy list of WinHTTP, with its entries separated by ';'
// alone (blanks around an entry are ignored): each "[scheme=][proxy-scheme://][user[:password]@]
// host[:port]" (an http proxy without a port on port 80); an entry with "scheme=" serves that
// scheme only. Unlike WinHTTP, a blank does not separate entries: as curl refuses an address with
// a blank, "proxy1:3128 proxy2:3128" is refused (PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER), never
// taken for its first proxy. The user information is the
// proxy's credentials, read as curl reads it (above); a ';' of it separates nothing where the
// text before the ';' cannot stand as an entry of its own ("bob:Pa;ss@proxy"). Where it could
// ("http://bob:1234;x@proxy"), the list is refused (PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS),
// unless the piece after the ';' begins an entry by its look ("https=", "http://"). Any entry
// that cannot be read refuses the list with its reason; a list with no entry for http or https
// is ERROR_INVALID_PARAMETER. A non-empty bypass list is not supported (ERROR_NOT_SUPPORTED).
HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                      LPCWSTR pszProxyBypassW, DWORD dwFlags);

// Time-outs (milliseconds; 0 or 0xFFFFFFFF: none) on a session apply to the connections and
// requests opened from it afterwards; on a request, to that request. Defaults: connect 60000
// (name resolution, TCP, a proxy's tunnel and the TLS handshake), send 30000, receive 30000. The
// send time-out bounds every pause while the request goes out, the receive time-out every pause
// while the answer comes in, and their sum with the connect time-out the whole exchange.
// WINHTTP_OPTION_SECURITY_FLAGS and the two
// response limits are request options (the header limit counts the status line and every
// header line; 0 means none). Errors: ERROR_INVALID_HANDLE, ERROR_WINHTTP_INVALID_OPTION,
// ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, ERROR_INSUFFICIENT_BUFFER (buffer shorter than a DWORD or
// the option's structure).
BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);

// An option's value: the three time-outs (a DWORD, in milliseconds, 0 for none) of any handle,
// and the layer's text options of a request. Text is wide and zero-terminated, and
// *lpdwBufferLength is in bytes as for WinHttpQueryHeaders (in: the buffer's size; out: the bytes
// stored without the terminator, or the bytes needed with it and ERROR_INSUFFICIENT_BUFFER).
// Errors: ERROR_INVALID_HANDLE, ERROR_WINHTTP_INVALID_OPTION, ERROR_WINHTTP_INCORRECT_HANDLE_TYPE,
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (no length).
BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength);

// A connection to a server; the port INTERNET_DEFAULT_PORT means 80, or 443 for a request opened
// with WINHTTP_FLAG_SECURE. An IPv6 address may be given with or without brackets.
HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD dwReserved);

// A request: verb (NULL: "GET"), object name (NULL or empty: "/"; blanks, controls and non-ASCII
// characters are percent-encoded as UTF-8 unless WINHTTP_FLAG_ESCAPE_DISABLE), version (NULL or
// "HTTP/1.1"; "HTTP/1.0"), a Referer and the accepted types (sent as one Accept header). TLS
// with WINHTTP_FLAG_SECURE.
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR pwszVersion, LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes,
                             DWORD dwFlags);

// Takes the additional header lines ("Name: value", separated by CR LF; a length of 0xFFFFFFFF,
// or 0 with a non-null text, means zero-terminated), the optional data and the total length of
// the body (the optional data plus what WinHttpWriteData will write). The request goes out on
// WinHttpReceiveResponse. Errors: ERROR_INVALID_HANDLE, ERROR_WINHTTP_INCORRECT_HANDLE_STATE
// (sent already), ERROR_INVALID_PARAMETER (optional data longer than the total).
BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                        LPVOID lpOptional, DWORD dwOptionalLength, DWORD dwTotalLength,
                        DWORD_PTR dwContext);

// Appends body bytes after WinHttpSendRequest; more than the announced total length fails with
// ERROR_INVALID_PARAMETER.
BOOL WinHttpWriteData(HINTERNET hRequest, LPCVOID lpBuffer, DWORD dwNumberOfBytesToWrite,
                      LPDWORD lpdwNumberOfBytesWritten);

// Sends the request (a body shorter than announced fails with ERROR_WINHTTP_INCORRECT_HANDLE_STATE)
// and waits for the response's headers. Errors mapped from libcurl: ERROR_WINHTTP_TIMEOUT,
// ERROR_WINHTTP_NAME_NOT_RESOLVED, ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR,
// ERROR_WINHTTP_INVALID_SERVER_RESPONSE (no or a garbled answer), ERROR_WINHTTP_SECURE_FAILURE,
// ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ERROR_NOT_ENOUGH_MEMORY, ERROR_WINHTTP_INTERNAL_ERROR.
BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved);

// After WinHttpReceiveResponse: the status code and text, Content-Type, Content-Length, all
// header lines (WINHTTP_QUERY_RAW_HEADERS_CRLF) or a named header (WINHTTP_QUERY_CUSTOM).
// WINHTTP_QUERY_FLAG_NUMBER gives a DWORD (buffer of 4 bytes). Text results are wide and
// zero-terminated; *lpdwBufferLength is in bytes (in: the buffer's size; out: the bytes stored
// without the terminator, or the bytes needed with it and ERROR_INSUFFICIENT_BUFFER). With
// lpdwIndex the n-th occurrence is given and the index advanced. A missing header:
// ERROR_WINHTTP_HEADER_NOT_FOUND.
BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);

// The number of body bytes that can be read now without waiting; waits until there is at least
// one, or gives 0 at the end of the body. Errors as for WinHttpReceiveResponse.
BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable);

// Reads up to dwNumberOfBytesToRead body bytes (waiting when none are there); 0 bytes read
// means the end of the body.
BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     LPDWORD lpdwNumberOfBytesRead);

// Closes a session, connection or request handle. A handle's children stay usable until they
// are closed themselves.
BOOL WinHttpCloseHandle(HINTERNET hInternet);

}  // extern "C"

// The layer's own: an address as it may be shown, a proxy's (one address of the forms above) or
// a server's URL, without the user information before its host and its '@', as curl reads them:
// "http://bob:secret@proxy:3128" and "http://@proxy:3128" show as "http://proxy:3128". Of an
// address that cannot be read (above), no part of a password shows, whatever characters it
// holds, in any reading: with all its '@' before the first '/', '?' or '#', it shows without
// anything up to its last '@' ("http://bob:p@ss@host/tsa" as "http://host/tsa"); with an '@'
// after one of them (in a path for curl, in a password with an unescaped delimiter for another
// reader), it shows as typed but without the user information curl reads and with what stands
// between the first ':' and the last '@' as "***" ("http://tsa/ts@b" as typed,
// "http://a:p/ss@b/tsa" as "http://a:***@b/tsa"). A control character shows as its escape ("%0A"), so that the text stays on one line.
// The request options that tell a proxy give it so.
std::wstring PlatformAddressWithoutUserInfo(const std::wstring& address);

// ----- Registry (read-only values) -----
//
// A per-user file-backed registry for the few values the layer's callers read: the file named
// by OSTREL_REGISTRY_FILE, else $XDG_CONFIG_HOME/ostrel/registry.ini (~/.config when unset).
// It holds INI sections named by the full key path, with string values:
//
//   [HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings]
//   ProxyServer=127.0.0.1:3128
//
// Key and value names compare case-insensitively; values are UTF-8 text of type REG_SZ. The file
// is read when a key is opened. These functions return their error code (ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_ACCESS_DENIED for a write access) rather than setting the last error.

typedef struct PlatformRegKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x00020019u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_WRITE 0x00020006u

#define REG_NONE 0u
#define REG_SZ 1u

extern "C" {

// Opens a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (or a subkey of an open key) for
// reading; a key with no section in the file is ERROR_FILE_NOT_FOUND.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
// A value as wide text with its terminator (the size in bytes, as on Windows). lpData null:
// only the size; too small: ERROR_MORE_DATA with the size needed.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegCloseKey(HKEY hKey);

}  // extern "C"
