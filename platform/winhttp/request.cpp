// WinHTTP sessions, connections and synchronous requests on libcurl.
//
// A request collects its headers and body until WinHttpReceiveResponse, which starts the
// transfer on a curl multi handle and drives it until the response's headers are in; the body
// is then drawn on demand by WinHttpQueryDataAvailable and WinHttpReadData. The driving loop
// polls in short steps so that the send and receive time-outs measure real pauses of the peer,
// and the transfer is paused whenever the unread body reaches kMaxBuffered. curl bounds the whole
// exchange by the sum of the time-outs; a caller's wait callback is asked every step. The proxy
// of a request is chosen when it is opened (proxy.cpp).
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../internal/handletable.h"
#include "../internal/text.h"
#include "internal.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/winhttp.h"
#include "../internal/fail.h"

namespace {

using platform_win32::Fail;
using winhttpimpl::Lower;
using winhttpimpl::ProxyRoute;
using winhttpimpl::Trim;
using Clock = std::chrono::steady_clock;

// OnBody pauses curl once this many unread body bytes are held. WinHttpReadData compacts the
// buffer after half of this has been consumed.
constexpr size_t kMaxBuffered = 64 * 1024;
// Pump sleeps in curl_multi_poll for at most this long, so the send and receive time-outs and the
// wait callback are checked about every 50 ms.
constexpr long kPollStepMs = 50;
constexpr DWORD kKnownRequestFlags = WINHTTP_FLAG_ESCAPE_PERCENT | WINHTTP_FLAG_NULL_CODEPAGE |
                                     WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                     WINHTTP_FLAG_BYPASS_PROXY_CACHE | WINHTTP_FLAG_SECURE;

// Takes a length in wide characters and needs no terminator, so counted strings such as a header
// block can be converted directly. A null pointer or zero length gives an empty string.
std::string ToUtf8(const wchar_t* text, size_t length) {
    if (!text || length == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

std::string ToUtf8(const wchar_t* text) { return text ? ToUtf8(text, std::wcslen(text)) : std::string(); }

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The extra test for c == 0 is needed because strchr finds the string's own terminator when it is
// asked for 0, which would otherwise accept an embedded NUL.
bool IsToken(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (std::isalnum(c)) continue;
        if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
    }
    return true;
}

// Options that handles pass on to the handles opened from them.
struct Settings {
    // Time-outs are in milliseconds. 0 means none, and WinHttpSetOption stores 0xFFFFFFFF as 0.
    DWORD connectTimeout = 60000;
    DWORD sendTimeout = 30000;
    DWORD receiveTimeout = 30000;
    DWORD maxHeaderSize = 64 * 1024;
    DWORD maxDrainSize = 1024 * 1024;  // stored only: the layer follows no redirects
    std::string agent;
    PLATFORM_WINHTTP_WAIT_CALLBACK wait{nullptr, nullptr};
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::string proxyList;
    std::string host;
    INTERNET_PORT port = 0;
};

enum class Kind { Session, Connection, Request };

struct Object {
    Object(Kind k, const Settings& s) : kind(k), settings(s) {}
    virtual ~Object() = default;
    Kind kind;
    Settings settings;
};

enum class State { Open, Collecting, Receiving, Failed };

struct Request : Object {
    explicit Request(const Settings& s) : Object(Kind::Request, s) {}
    // The easy handle is removed from the multi handle before either is cleaned up. The header
    // list is freed last, because the easy handle refers to it through CURLOPT_HTTPHEADER.
    ~Request() override {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headerList) curl_slist_free_all(headerList);
    }

    // What the caller asked for.
    std::string verb;
    std::string object;
    std::string referrer;
    std::string accept;
    bool http10 = false;
    DWORD flags = 0;
    DWORD securityFlags = 0;
    std::vector<std::string> extraHeaders;
    std::string body;
    // The body must reach this size before WinHttpReceiveResponse will start the transfer.
    size_t totalLength = 0;
    ProxyRoute proxy;  // chosen when the request is opened
    bool hasCredentials = false;  // the server's Basic credentials, from a URL's user information
    std::string user, password;   // as curl decodes them

    // The transfer.
    State state = State::Open;
    DWORD failure = 0;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    // Set by the prerequest callback. Until it is set, only curl's own connect time-out applies;
    // the send and receive checks in Pump wait for it.
    bool connected = false;
    bool headersDone = false;
    bool done = false;
    bool paused = false;
    DWORD abortReason = 0;
    // The last upload and download counts reported by curl. Only a change in them counts as
    // activity.
    curl_off_t ulnow = 0;
    curl_off_t dlnow = 0;
    Clock::time_point lastActivity;

    // The response.
    DWORD statusCode = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string rawHeaders;
    size_t headerBytes = 0;
    // The unread body is data[dataPos..]. Reading advances dataPos instead of erasing, so each
    // read does not shift the string.
    std::string data;
    size_t dataPos = 0;

    size_t Buffered() const { return data.size() - dataPos; }
};

using ObjectTable = platform_internal::HandleTable<Object, HINTERNET>;

ObjectTable& Handles() {
    static auto* table = new ObjectTable(0x50000001u, ERROR_INVALID_HANDLE);  // never destroyed: usable at exit
    return *table;
}

HINTERNET Register(std::shared_ptr<Object> object) { return Handles().Open(std::move(object)); }

// The live object behind a handle; null with the last error set when it is none or of another
// kind (any kind when kinds is empty).
std::shared_ptr<Object> Lookup(HINTERNET handle, std::initializer_list<Kind> kinds) {
    std::shared_ptr<Object> object = Handles().Get(handle);
    if (!object) return nullptr;
    if (kinds.size() && std::find(kinds.begin(), kinds.end(), object->kind) == kinds.end()) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return object;
}

std::shared_ptr<Request> LookupRequest(HINTERNET handle) {
    return std::static_pointer_cast<Request>(Lookup(handle, {Kind::Request}));
}

// curl's global state is set up once, before the first session is registered.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Example: "/a b?c d" with WINHTTP_FLAG_ESCAPE_DISABLE_QUERY becomes "/a%20b?c d". A byte of 0x80
// or more is escaped one byte at a time, so "é" in UTF-8 becomes "%C3%A9". '%' is escaped only
// with WINHTTP_FLAG_ESCAPE_PERCENT.
std::string EscapeObject(const std::string& object, DWORD flags) {
    if (flags & WINHTTP_FLAG_ESCAPE_DISABLE) return object;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    bool inQuery = false;
    for (unsigned char c : object) {
        // The query starts at the first '?', which itself is never escaped.
        if (c == '?') inQuery = true;
        bool escape = c <= 0x20 || c >= 0x7F || (c == '%' && (flags & WINHTTP_FLAG_ESCAPE_PERCENT));
        if (inQuery && (flags & WINHTTP_FLAG_ESCAPE_DISABLE_QUERY)) escape = false;
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ----- curl callbacks -----

size_t OnHeader(char* buffer, size_t size, size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const size_t length = size * count;
    r.lastActivity = Clock::now();
    std::string line(buffer, length);
    // Each status line starts the header state over, so only the final response's headers remain.
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after an interim 1xx one): only the last one counts.
        r.headers.clear();
        r.rawHeaders.clear();
        r.headerBytes = 0;
        r.headersDone = false;
        r.statusCode = 0;
        r.statusText.clear();
        size_t sp = line.find(' ');
        if (sp != std::string::npos) {
            // For "HTTP/1.1 404 Not Found", the first space is followed by 404, and the text after
            // the second space, "Not Found", becomes the status text.
            r.statusCode = static_cast<DWORD>(std::strtoul(line.c_str() + sp + 1, nullptr, 10));
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string::npos) r.statusText = Trim(line.substr(sp2 + 1));
        }
    }
    r.headerBytes += length;
    // The count covers every line, including the status line and the blank line; a limit of 0
    // means none. Returning 0 makes curl abort the transfer, and abortReason then takes precedence
    // over curl's own code in MapCurlResult.
    if (r.settings.maxHeaderSize && r.headerBytes > r.settings.maxHeaderSize) {
        r.abortReason = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
        return 0;
    }
    r.rawHeaders += line;
    std::string trimmed = Trim(line);
    if (trimmed.empty()) {
        // A blank line ends the headers only for a final response. After a 1xx response the loop
        // keeps waiting, while a code that could not be read (below 100) counts as final.
        if (r.statusCode >= 200 || r.statusCode < 100) r.headersDone = true;
    } else if (line.compare(0, 5, "HTTP/") != 0) {
        // A line without a colon stays in rawHeaders but is not added to the header list.
        size_t colon = trimmed.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1)));
    }
    return length;
}

size_t OnBody(char* buffer, size_t size, size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    r.lastActivity = Clock::now();
    // On CURL_WRITEFUNC_PAUSE, curl keeps this chunk and delivers it again after curl_easy_pause
    // resumes the transfer, so no bytes are lost.
    if (r.Buffered() >= kMaxBuffered) {
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Once everything has been read, the buffer is reset before appending, so it does not keep
    // growing with data already consumed.
    if (r.dataPos && r.dataPos == r.data.size()) {
        r.data.clear();
        r.dataPos = 0;
    }
    r.data.append(buffer, size * count);
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& r = *static_cast<Request*>(user);
    // curl calls this periodically even while idle. Only changed counts refresh lastActivity, so
    // those idle calls do not hide a stalled peer.
    if (dlnow != r.dlnow || ulnow != r.ulnow) {
        r.dlnow = dlnow;
        r.ulnow = ulnow;
        r.lastActivity = Clock::now();
    }
    return 0;
}

// curl calls this once the connection is ready and before the request is sent. From that point
// Pump measures the send and receive pauses.
int OnConnected(void* user, char*, char*, int, int) {
    auto& r = *static_cast<Request*>(user);
    r.connected = true;
    r.lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

DWORD MapCurlResult(const Request& r, CURLcode code) {
    // An abort chosen by a callback wins over curl's code, which would only report the abort
    // itself.
    if (r.abortReason) return r.abortReason;
    switch (code) {
    case CURLE_OK:
        // A clean end without final headers, for example a connection closed after only a 1xx
        // response, is reported as an invalid response.
        return r.headersDone ? 0 : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_WINHTTP_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // a status line that is not HTTP (taken for HTTP/0.9)
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_URL_MALFORMAT:
        return ERROR_WINHTTP_INVALID_URL;
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
        return ERROR_WINHTTP_INTERNAL_ERROR;
    default:  // send and receive errors, a body cut short, a refused proxy tunnel...
        return ERROR_WINHTTP_CONNECTION_ERROR;
    }
}

void Finish(Request& r, DWORD error) {
    r.done = true;
    r.failure = error;
}

// The transfer resumes only when the caller has freed room below kMaxBuffered. Otherwise OnBody
// would pause it again at once.
void Resume(Request& r) {
    if (r.paused && r.Buffered() < kMaxBuffered) {
        r.paused = false;
        curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
}

// Drives the transfer until `satisfied` holds or it ends; returns the transfer's error (0 when
// it is satisfied or ended cleanly).
DWORD Pump(Request& r, const std::function<bool()>& satisfied) {
    for (;;) {
        // satisfied is tested before done. A transfer that has already ended or failed therefore
        // still hands over buffered data, and the failure is reported only once nothing is left.
        if (satisfied()) return 0;
        if (r.done) return r.failure;
        int running = 0;
        // A failure of the multi handle ends the transfer. The next loop turn then returns it as
        // the failure.
        if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
            Finish(r, ERROR_WINHTTP_INTERNAL_ERROR);
            continue;
        }
        int left = 0;
        // All pending messages are drained; a CURLMSG_DONE message maps curl's result to the
        // request's failure.
        while (CURLMsg* msg = curl_multi_info_read(r.multi, &left))
            if (msg->msg == CURLMSG_DONE) Finish(r, MapCurlResult(r, msg->data.result));
        if (r.done || satisfied()) continue;
        // A transfer paused by OnBody is not timed, because the stall comes from the unread buffer
        // and not from the peer.
        if (r.connected && !r.paused) {
            // Upload is measured against the whole body. For example, a 1 MB body with 400 KB sent
            // is still timed with sendTimeout.
            const bool sending = r.ulnow < static_cast<curl_off_t>(r.body.size());
            const DWORD limit = sending ? r.settings.sendTimeout : r.settings.receiveTimeout;
            if (limit && Clock::now() - r.lastActivity > std::chrono::milliseconds(limit)) {
                Finish(r, ERROR_WINHTTP_TIMEOUT);
                continue;
            }
        }
        // The caller may give up waiting: the exchange is over then.
        const PLATFORM_WINHTTP_WAIT_CALLBACK& wait = r.settings.wait;
        if (wait.keepWaiting && !wait.keepWaiting(wait.context)) {
            Finish(r, ERROR_WINHTTP_OPERATION_CANCELLED);
            continue;
        }
        // The poll returns early on socket activity, and at the latest after kPollStepMs.
        curl_multi_poll(r.multi, nullptr, 0, kPollStepMs, nullptr);
    }
}

bool AddHeader(Request& r, const std::string& line) {
    curl_slist* next = curl_slist_append(r.headerList, line.c_str());
    if (!next) return false;
    r.headerList = next;
    return true;
}

// Compares only the caller's extra header names, without regard to case. A line without a colon is
// compared as a whole.
bool HasHeader(const Request& r, const char* name) {
    const std::string lower = Lower(name);
    for (const auto& h : r.extraHeaders)
        if (Lower(Trim(h.substr(0, h.find(':')))) == lower) return true;
    return false;
}

// The bound of a whole exchange: the sum of the connect, send and receive time-outs, so that a
// peer that keeps each pause short cannot hold the caller longer than all three together; 0
// (curl's "none") when one of them is none.
long ExchangeLimitMs(const Settings& s) {
    // Example: with the defaults, 60000 + 30000 + 30000 gives an exchange limit of 120000 ms. A
    // larger sum is clamped to the largest long curl accepts here.
    if (!s.connectTimeout || !s.sendTimeout || !s.receiveTimeout) return 0;
    const unsigned long long sum = 0ull + s.connectTimeout + s.sendTimeout + s.receiveTimeout;
    return static_cast<long>(std::min<unsigned long long>(sum, 0x7FFFFFFFull));
}

// Sets up the transfer; 0 or an error.
DWORD Start(Request& r) {
    // A proxy whose address cannot be read is never bypassed.
    if (r.proxy.error) return r.proxy.error;
    r.easy = curl_easy_init();
    r.multi = curl_multi_init();
    if (!r.easy || !r.multi) return ERROR_NOT_ENOUGH_MEMORY;

    const bool secure = (r.flags & WINHTTP_FLAG_SECURE) != 0;
    INTERNET_PORT port = r.settings.port;
    // Port INTERNET_DEFAULT_PORT selects the scheme's default port.
    if (port == INTERNET_DEFAULT_PORT) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    std::string host = r.settings.host;
    // An IPv6 literal such as "::1" needs brackets in the URL: "[::1]". WinHttpConnect stored it
    // bare.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string object = EscapeObject(r.object, r.flags);
    if (object.empty() || object[0] != '/') object = "/" + object;
    const std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                            std::to_string(port) + object;

    for (const auto& h : r.extraHeaders)
        if (!AddHeader(r, h)) return ERROR_NOT_ENOUGH_MEMORY;
    // What curl would add on its own and WinHTTP does not send.
    if (!HasHeader(r, "Expect") && !AddHeader(r, "Expect:")) return ERROR_NOT_ENOUGH_MEMORY;
    if (!HasHeader(r, "Accept") && !AddHeader(r, r.accept.empty() ? "Accept:" : "Accept: " + r.accept))
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!HasHeader(r, "Content-Type") && !AddHeader(r, "Content-Type:")) return ERROR_NOT_ENOUGH_MEMORY;
    if (!r.referrer.empty() && !HasHeader(r, "Referer") && !AddHeader(r, "Referer: " + r.referrer))
        return ERROR_NOT_ENOUGH_MEMORY;

    CURL* e = r.easy;
    // PATH_AS_IS keeps curl from rewriting dot segments in the escaped object. Any failed setopt
    // turns ok false, and the transfer is not started.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1) ==
                  CURLE_OK &&
              // curl would read the environment's proxy variables by itself: the proxy the
              // request was given is set explicitly, empty for a direct connection, and curl's
              // own bypass list stays empty (the environment's was applied by the choice).
              curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOPROXY, "") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, &r) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, &r) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQDATA, &r) == CURLE_OK;
    // "No limit" is a very long one: curl's own 0 means its default of 300 s.
    const long connectMs = r.settings.connectTimeout ? static_cast<long>(std::min<DWORD>(r.settings.connectTimeout, 0x7FFFFFFF))
                                                     : 0x7FFFFFFFL;
    // The whole exchange is bounded by ExchangeLimitMs, while the connect phase has its own limit.
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ExchangeLimitMs(r.settings)) == CURLE_OK;
    if (!r.settings.agent.empty()) ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, r.settings.agent.c_str()) == CURLE_OK;
    // The URL's user and password, sent at once as curl sends those of a URL: Basic, with the
    // request itself, not after a 401.
    if (r.hasCredentials)
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_USERNAME, r.user.c_str()) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_PASSWORD, r.password.c_str()) == CURLE_OK;
    // SSL_CERT_FILE, when set and not empty, replaces curl's CA bundle for both the server and the
    // proxy.
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (secure) {
        // Always verified: the SECURITY_FLAG_IGNORE_* bits are not honoured.
        ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
        if (caFile && *caFile) ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, caFile) == CURLE_OK;
    }
    // An https proxy is verified as a server is.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (caFile && *caFile) ok = ok && curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, caFile) == CURLE_OK;
    // A GET or HEAD with no body uses curl's own modes. Any other request sends the body as POST
    // fields and, for a verb other than POST, renames the method. For example, a PUT with a body
    // is sent as method PUT with that body.
    if (r.verb == "GET" && r.body.empty()) {
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (r.verb == "HEAD" && r.body.empty()) {
        ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
        // curl reads POSTFIELDS from r.body without copying it. The body cannot change afterwards,
        // because WinHttpWriteData accepts data only in the Collecting state.
        ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size())) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data()) == CURLE_OK;
        if (r.verb != "POST") ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()) == CURLE_OK;
    }
    if (!ok) return ERROR_WINHTTP_INTERNAL_ERROR;
    // Adding the handle only queues the transfer. It actually runs inside Pump, through
    // curl_multi_perform.
    if (curl_multi_add_handle(r.multi, e) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
    r.lastActivity = Clock::now();
    return 0;
}

// The request's state for the calls that read the response; false with the last error set.
bool CheckReceiving(const Request& r) {
    if (r.state == State::Failed) return Fail(r.failure);
    if (r.state != State::Receiving) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return true;
}

// Only the first sizeof(DWORD) bytes are read; a larger buffer is accepted.
bool SetDwordOption(DWORD& target, LPVOID buffer, DWORD length) {
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    if (length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(&target, buffer, sizeof(DWORD));
    return true;
}

// Gives UTF-8 text to a caller's buffer as wide zero-terminated text, *length in bytes (in: the
// buffer's size; out: the bytes stored without the terminator, or those needed with it); false
// with ERROR_INSUFFICIENT_BUFFER when it does not fit.
bool CopyText(const std::string& text, LPVOID buffer, LPDWORD length) {
    // Example: for "abc" with a 2-byte wchar_t, 8 bytes are needed. A successful copy then reports
    // 6, the length without the terminator.
    const std::wstring w = FromUtf8(text);
    const DWORD needed = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
    if (!buffer || *length < needed) {
        *length = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, w.c_str(), needed);
    *length = needed - sizeof(wchar_t);
    return true;
}

// A header's text for WinHttpQueryHeaders; false when there is none.
bool FindHeader(const Request& r, const std::string& name, DWORD index, std::string& value) {
    const std::string lower = Lower(name);
    DWORD seen = 0;
    for (const auto& h : r.headers) {
        if (Lower(h.first) != lower) continue;
        if (seen++ == index) {
            value = h.second;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                      LPCWSTR pszProxyBypassW, DWORD dwFlags) {
    // Only synchronous use is supported, and a bypass list cannot be given.
    if (dwFlags & WINHTTP_FLAG_ASYNC) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (pszProxyBypassW && *pszProxyBypassW) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Settings s;
    s.agent = ToUtf8(pszAgentW);
    s.accessType = dwAccessType;
    switch (dwAccessType) {
    case WINHTTP_ACCESS_TYPE_DEFAULT_PROXY:
    case WINHTTP_ACCESS_TYPE_NO_PROXY:
        break;
    case WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY:
        if (pszProxyW && *pszProxyW) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        break;
    case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
    {
        s.proxyList = ToUtf8(pszProxyW);
        // A list that cannot be read is refused with its reason; one that names no proxy for
        // either scheme as no list.
        ProxyRoute plain, secure;
        // A named proxy list is checked for both schemes here, so that an unreadable list fails at
        // open rather than at a later request.
        DWORD error = winhttpimpl::NamedProxy(s.proxyList, false, plain);
        if (!error) error = winhttpimpl::NamedProxy(s.proxyList, true, secure);
        if (!error && plain.url.empty() && secure.url.empty()) error = ERROR_INVALID_PARAMETER;
        if (error) {
            SetLastError(error);
            return nullptr;
        }
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The agent's line breaks are checked after the switch, because the agent is sent as a header.
    if (HasLineBreak(s.agent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    GlobalInit();
    HINTERNET h = Register(std::make_shared<Object>(Kind::Session, s));
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    std::shared_ptr<Object> o = Lookup(hInternet, {});
    if (!o) return FALSE;
    Settings& s = o->settings;
    DWORD value = 0;
    switch (dwOption) {
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT:
        if (!SetDwordOption(value, lpBuffer, dwBufferLength)) return FALSE;
        // 0xFFFFFFFF means "no time-out" and is stored as 0, the value the code treats as none.
        if (value == 0xFFFFFFFFu) value = 0;
        (dwOption == WINHTTP_OPTION_CONNECT_TIMEOUT ? s.connectTimeout
         : dwOption == WINHTTP_OPTION_SEND_TIMEOUT  ? s.sendTimeout
                                                    : s.receiveTimeout) = value;
        break;
    case WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE:
        if (!SetDwordOption(s.maxHeaderSize, lpBuffer, dwBufferLength)) return FALSE;
        break;
    case WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE:
        if (!SetDwordOption(s.maxDrainSize, lpBuffer, dwBufferLength)) return FALSE;
        break;
    case PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK:
        if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
        if (dwBufferLength < sizeof(PLATFORM_WINHTTP_WAIT_CALLBACK)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        // The callback and its context are copied whole. Handles opened afterwards inherit them
        // through Settings.
        std::memcpy(&s.wait, lpBuffer, sizeof s.wait);
        break;
    case WINHTTP_OPTION_SECURITY_FLAGS:
        if (o->kind != Kind::Request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        if (!SetDwordOption(static_cast<Request&>(*o).securityFlags, lpBuffer, dwBufferLength)) return FALSE;
        break;
    case PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS: {
        if (o->kind != Kind::Request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        Request& r = static_cast<Request&>(*o);
        // Credentials are accepted only before WinHttpReceiveResponse, because Start reads them
        // when the transfer begins.
        if (r.state != State::Open && r.state != State::Collecting) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
        // A text option's length is in characters; the text may end at a terminator before it.
        const wchar_t* url = static_cast<const wchar_t*>(lpBuffer);
        size_t length = 0;
        while (length < dwBufferLength && url[length] != L'\0') ++length;
        const winhttpimpl::Address a = winhttpimpl::ReadAddress(ToUtf8(url, length), winhttpimpl::AddressKind::Server);
        if (a.error) return Fail(a.error);
        // An address without user information clears credentials that were set earlier.
        r.hasCredentials = a.hasUserInfo;
        r.user = a.userDecoded;
        r.password = a.passwordDecoded;
        break;
    }
    default:
        return Fail(ERROR_WINHTTP_INVALID_OPTION);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength) {
    std::shared_ptr<Object> o = Lookup(hInternet, {});
    if (!o) return FALSE;
    if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
    const Settings& s = o->settings;
    switch (dwOption) {
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: {
        const DWORD value = dwOption == WINHTTP_OPTION_CONNECT_TIMEOUT ? s.connectTimeout
                            : dwOption == WINHTTP_OPTION_SEND_TIMEOUT  ? s.sendTimeout
                                                                       : s.receiveTimeout;
        // With no buffer, or one that is too small, only the needed size is reported.
        if (!lpBuffer || *lpdwBufferLength < sizeof value) {
            *lpdwBufferLength = sizeof value;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(lpBuffer, &value, sizeof value);
        *lpdwBufferLength = sizeof value;
        break;
    }
    case PLATFORM_WINHTTP_OPTION_PROXY:
    case PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN: {
        // Only a request has a proxy route; it was chosen when the request was opened.
        if (o->kind != Kind::Request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        const ProxyRoute& route = static_cast<const Request&>(*o).proxy;
        if (!CopyText(dwOption == PLATFORM_WINHTTP_OPTION_PROXY ? route.shown : route.origin, lpBuffer,
                      lpdwBufferLength))
            return FALSE;
        break;
    }
    default: return Fail(ERROR_WINHTTP_INVALID_OPTION);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD dwReserved) {
    std::shared_ptr<Object> session = Lookup(hSession, {Kind::Session});
    if (!session) return nullptr;
    std::string host = ToUtf8(pswzServerName);
    // A bracketed IPv6 literal is stored without its brackets. "[]" is too short to be stripped
    // and is then refused by the character check.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || dwReserved != 0 || host.find_first_of(" \t\r\n/?#@[]") != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The connection takes a copy of the session's settings as they are now.
    Settings s = session->settings;
    s.host = host;
    s.port = nServerPort;
    HINTERNET h = Register(std::make_shared<Object>(Kind::Connection, s));
    SetLastError(ERROR_SUCCESS);
    return h;
}

HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR pwszVersion, LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes,
                             DWORD dwFlags) {
    std::shared_ptr<Object> connection = Lookup(hConnect, {Kind::Connection});
    if (!connection) return nullptr;
    auto r = std::make_shared<Request>(connection->settings);
    // A null verb means GET. A null object or referrer becomes empty text.
    r->verb = pwszVerb ? ToUtf8(pwszVerb) : "GET";
    r->object = ToUtf8(pwszObjectName);
    r->referrer = ToUtf8(pwszReferrer);
    r->flags = dwFlags;
    const std::string version = ToUtf8(pwszVersion);
    if (version == "HTTP/1.0")
        r->http10 = true;
    else if (!version.empty() && version != "HTTP/1.1")
        r->flags |= 0x80000000u;  // refused below
    // The accept types are joined into one value. For example, {"text/html", "application/json"}
    // gives "text/html, application/json".
    if (ppwszAcceptTypes) {
        for (LPCWSTR* t = ppwszAcceptTypes; *t; ++t) {
            if (!r->accept.empty()) r->accept += ", ";
            r->accept += ToUtf8(*t);
        }
    }
    if (!IsToken(r->verb) || (r->flags & ~kKnownRequestFlags) || HasLineBreak(r->object) ||
        HasLineBreak(r->referrer) || HasLineBreak(r->accept)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The route is fixed here, so that the request can tell it before it is sent.
    const bool secure = (r->flags & WINHTTP_FLAG_SECURE) != 0;
    // A named list was already checked in WinHttpOpen, so its result is not checked again here.
    if (r->settings.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        winhttpimpl::NamedProxy(r->settings.proxyList, secure, r->proxy);  // read when the session was opened
    else if (r->settings.accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)
        r->proxy = winhttpimpl::EnvironmentProxy(r->settings.host, secure);
    HINTERNET h = Register(std::move(r));
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                        LPVOID lpOptional, DWORD dwOptionalLength, DWORD dwTotalLength,
                        DWORD_PTR /*dwContext*/) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (r->state != State::Open) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (dwOptionalLength && !lpOptional) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> lines;
    if (lpszHeaders) {
        // A length of 0 or 0xFFFFFFFF means the headers are zero-terminated.
        const size_t n = (dwHeadersLength == 0xFFFFFFFFu || dwHeadersLength == 0) ? std::wcslen(lpszHeaders)
                                                                                  : dwHeadersLength;
        const std::string text = ToUtf8(lpszHeaders, n);
        // Every line is checked before any is stored, so a bad line leaves the earlier extra
        // headers unchanged.
        for (const std::string_view part : platform_internal::SplitList(text, "\r\n")) {
            const std::string line = Trim(std::string(part));
            if (line.empty()) continue;
            size_t colon = line.find(':');
            if (colon == std::string::npos || !IsToken(Trim(line.substr(0, colon))))
                return Fail(ERROR_INVALID_PARAMETER);
            lines.push_back(line);
        }
    }
    r->extraHeaders.insert(r->extraHeaders.end(), lines.begin(), lines.end());
    if (dwOptionalLength) r->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
    // The total is at least the optional data. For example, 10 optional bytes with a total of 100
    // leave 90 bytes for WinHttpWriteData; a total of 0 with 10 optional bytes means 10.
    r->totalLength = std::max<size_t>(dwTotalLength, dwOptionalLength);
    r->state = State::Collecting;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpWriteData(HINTERNET hRequest, LPCVOID lpBuffer, DWORD dwNumberOfBytesToWrite,
                      LPDWORD lpdwNumberOfBytesWritten) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (r->state != State::Collecting) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // Writing past the declared total is refused, so the body size never exceeds totalLength.
    if ((dwNumberOfBytesToWrite && !lpBuffer) ||
        r->body.size() + dwNumberOfBytesToWrite > r->totalLength)
        return Fail(ERROR_INVALID_PARAMETER);
    r->body.append(static_cast<const char*>(lpBuffer), dwNumberOfBytesToWrite);
    if (lpdwNumberOfBytesWritten) *lpdwNumberOfBytesWritten = dwNumberOfBytesToWrite;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID /*lpReserved*/) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (r->state == State::Failed) return Fail(r->failure);
    // The transfer starts only once the whole declared body has been written.
    if (r->state != State::Collecting || r->body.size() < r->totalLength)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    DWORD error = Start(*r);
    if (!error) {
        // The lambda holds its own reference to the request, so the request stays alive while the
        // transfer is driven.
        error = Pump(*r, [r] { return r->headersDone; });
        // A transfer that ended cleanly but never finished its headers counts as an invalid
        // response.
        if (!error && !r->headersDone) error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    if (error) {
        r->state = State::Failed;
        r->failure = error;
        return Fail(error);
    }
    r->state = State::Receiving;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (!CheckReceiving(*r)) return FALSE;
    if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
    // The low word selects the information and the high word holds modifiers. Only
    // WINHTTP_QUERY_FLAG_NUMBER is accepted as a modifier.
    const DWORD level = dwInfoLevel & 0xFFFFu;
    const DWORD modifiers = dwInfoLevel & 0xFFFF0000u;
    if (modifiers & ~WINHTTP_QUERY_FLAG_NUMBER) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD index = lpdwIndex ? *lpdwIndex : 0;
    std::string value;
    bool found = true;
    switch (level) {
    case WINHTTP_QUERY_STATUS_CODE:
        value = std::to_string(r->statusCode);
        // The status code, status text and raw headers exist once, so only index 0 finds them.
        found = index == 0;
        break;
    case WINHTTP_QUERY_STATUS_TEXT:
        value = r->statusText;
        found = index == 0;
        break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
        value = r->rawHeaders;
        found = index == 0;
        break;
    case WINHTTP_QUERY_CONTENT_TYPE:
        found = FindHeader(*r, "Content-Type", index, value);
        break;
    case WINHTTP_QUERY_CONTENT_LENGTH:
        found = FindHeader(*r, "Content-Length", index, value);
        break;
    case WINHTTP_QUERY_CUSTOM:
        if (!pwszName || !*pwszName) return Fail(ERROR_INVALID_PARAMETER);
        found = FindHeader(*r, ToUtf8(pwszName), index, value);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!found) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);

    // Example: " 42 " gives 42. "-1", "4294967296" and "12a" are refused with ERROR_INVALID_DATA.
    if (modifiers & WINHTTP_QUERY_FLAG_NUMBER) {
        char* end = nullptr;
        const std::string t = Trim(value);
        unsigned long long number = std::strtoull(t.c_str(), &end, 10);
        if (t.empty() || *end != '\0' || number > 0xFFFFFFFFull || t[0] == '-')
            return Fail(ERROR_INVALID_DATA);
        if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const DWORD n = static_cast<DWORD>(number);
        std::memcpy(lpBuffer, &n, sizeof n);
        *lpdwBufferLength = sizeof n;
    } else if (!CopyText(value, lpBuffer, lpdwBufferLength)) {
        return FALSE;
    }
    // The index moves forward after a success, so the next call finds the next header with the
    // same name.
    if (lpdwIndex) ++*lpdwIndex;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (!CheckReceiving(*r)) return FALSE;
    // Room may have been freed by earlier reads, so the transfer is resumed before it is driven.
    Resume(*r);
    const DWORD error = Pump(*r, [r] { return r->Buffered() > 0; });
    // An error is reported only when nothing is buffered. A clean end with nothing left reports 0
    // bytes, which marks the end of the body.
    if (r->Buffered() == 0 && error) return Fail(error);
    if (lpdwNumberOfBytesAvailable)
        *lpdwNumberOfBytesAvailable = static_cast<DWORD>(std::min<size_t>(r->Buffered(), 0xFFFFFFFFu));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     LPDWORD lpdwNumberOfBytesRead) {
    std::shared_ptr<Request> r = LookupRequest(hRequest);
    if (!r) return FALSE;
    if (!lpdwNumberOfBytesRead || (dwNumberOfBytesToRead && !lpBuffer)) return Fail(ERROR_INVALID_PARAMETER);
    if (!CheckReceiving(*r)) return FALSE;
    *lpdwNumberOfBytesRead = 0;
    if (dwNumberOfBytesToRead == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    Resume(*r);
    const DWORD error = Pump(*r, [r] { return r->Buffered() > 0; });
    if (r->Buffered() == 0 && error) return Fail(error);
    // A read returns what is buffered, up to the caller's size. It waits only until at least one
    // byte is there.
    const size_t n = std::min<size_t>(r->Buffered(), dwNumberOfBytesToRead);
    std::memcpy(lpBuffer, r->data.data() + r->dataPos, n);
    r->dataPos += n;
    if (r->dataPos == r->data.size()) {
        r->data.clear();
        r->dataPos = 0;
    } else if (r->dataPos >= kMaxBuffered / 2) {
        r->data.erase(0, r->dataPos);
        r->dataPos = 0;
    }
    *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET hInternet) {
    if (!Handles().Close(hInternet)) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"

// Converts to UTF-8, removes the user information and converts back. An empty address stays empty.
std::wstring PlatformAddressWithoutUserInfo(const std::wstring& address) {
    return FromUtf8(winhttpimpl::WithoutUserInfo(ToUtf8(address.c_str(), address.size())));
}
