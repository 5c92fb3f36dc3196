// The HTTP transport of PKI requests over WinHTTP.
#include <pomrel/httpcomm.h>

#include <win32/errors.h>
#include <win32/winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

constexpr DWORD kNteBadType = 0x8009000Au;
constexpr DWORD kCannotOpenRequest = 0x8009030Cu;
constexpr DWORD kRequestFlagsMask = 0x008001CCu;
constexpr DWORD kSessionFlagsMask = 0x10000000u;
constexpr DWORD kSecurityFlagsMask = 0x70003301u;
constexpr DWORD kMaxHeaderSize = 512;
constexpr DWORD kMaxDrainSize = 2;
constexpr int kAttempts = 11;

const wchar_t kUserAgent[] =
    L"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; SLCC1; .NET CLR 2.0.50727; Media Center PC 5.0; "
    L".NET CLR 3.0.04506; InfoPath.2; .NET CLR 1.0.3705)";
const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct KindInfo {
    const wchar_t* verb;
    const wchar_t* header;     // the request's header line, null for none
    const wchar_t* replyType;  // the one content type of an acceptable answer, null for any
    const wchar_t* altReplyType;
};

const KindInfo kKinds[] = {
    {L"GET", nullptr, nullptr, nullptr},
    {L"POST", L"Content-type: application/timestamp-query", L"application/timestamp-reply", nullptr},
    // RFC 6960 names the OCSP answer "application/ocsp-response"; both names are taken.
    {L"POST", L"Content-type: application/ocsp-request", L"application/ocsp-reply", L"application/ocsp-response"},
    {L"POST", L"Content-type: application/cert-request", L"application/cert-reply", nullptr},
    {L"POST", L"Content-type: application/certconfirm-request", L"application/certconfirm-reply", nullptr},
    {L"POST", L"Content-type: application/certgetfromca-request", L"application/certgetfromca-reply", nullptr},
    {L"POST", L"Content-type: application/certtemplate-request", L"application/certtemplate-reply", nullptr},
};

// The user's Internet Settings proxy; empty when it cannot be read.
std::wstring UserProxy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::wstring();
    std::wstring value;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(wchar_t)) {
        std::wstring buffer(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &size) ==
            ERROR_SUCCESS)
            value.assign(buffer.c_str());
    }
    RegCloseKey(key);
    return value;
}

// The media type of a Content-Type value: before any parameter, trimmed, lower case.
std::wstring MediaType(const std::wstring& contentType) {
    std::wstring t = contentType.substr(0, contentType.find(L';'));
    size_t b = t.find_first_not_of(L" \t"), e = t.find_last_not_of(L" \t");
    t = b == std::wstring::npos ? std::wstring() : t.substr(b, e - b + 1);
    for (auto& c : t) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return t;
}

class Handles {
public:
    ~Handles() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
};

DWORD LastErrorOr(DWORD fallback) {
    const DWORD e = GetLastError();
    return e ? e : fallback;
}

// The answer must be a 2xx of the kind's reply type, and not larger than the cap.
DWORD CheckAnswer(HINTERNET request, const KindInfo& kind) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                             nullptr))
        return LastErrorOr(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (status < 200 || status > 299) return static_cast<DWORD>(HTTP_E_STATUS_FROM_CODE(status));
    if (kind.replyType) {
        wchar_t type[256];
        size = sizeof type;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, nullptr, type, &size, nullptr))
            return ERROR_INVALID_DATA;
        const std::wstring media = MediaType(type);
        if (media != kind.replyType && !(kind.altReplyType && media == kind.altReplyType)) return ERROR_INVALID_DATA;
    }
    DWORD length = 0;
    size = sizeof length;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &length, &size,
                            nullptr) &&
        length > kDlvHttpMaxResponseSize)
        return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
    return 0;
}

// How a session reaches the server: directly, through a named proxy or the user's own setting.
struct Route {
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::wstring proxy;   // the named proxy
    std::wstring origin;  // "ProxyServer" for the user's registry value
};

// The caller's proxy choice: none (null or empty), the user's setting ("IE") or a named proxy.
// The user's setting is the Internet Settings' "ProxyServer" value where one is set, and the
// platform's own per-user proxy configuration otherwise.
Route ChooseRoute(const wchar_t* proxy) {
    Route route;
    if (!proxy || !*proxy) return route;
    const bool user = std::wstring(proxy) == L"IE";
    route.proxy = user ? UserProxy() : std::wstring(proxy);
    route.accessType = route.proxy.empty() ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (user && !route.proxy.empty()) route.origin = L"ProxyServer";
    return route;
}

// A text option of a request; empty when it has none.
std::wstring QueryText(HINTERNET request, DWORD option) {
    DWORD size = 0;
    if (WinHttpQueryOption(request, option, nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        size < sizeof(wchar_t))
        return std::wstring();
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryOption(request, option, &text[0], &size)) return std::wstring();
    text.resize(size / sizeof(wchar_t));
    return text;
}

// The proxy a request goes through and where it came from, for the caller (see httpcomm.h).
void TellRoute(HINTERNET request, const Route& route, DlvHttpExchange& exchange) {
    exchange.proxy = QueryText(request, PLATFORM_WINHTTP_OPTION_PROXY);
    exchange.proxyOrigin = route.origin;
    if (route.accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
        exchange.proxyOrigin = QueryText(request, PLATFORM_WINHTTP_OPTION_PROXY_ORIGIN);
        if (exchange.proxyOrigin.empty()) exchange.proxyOrigin = L"environment";
    }
}

BOOL KeepWaiting(void* context) {
    const DlvHttpExchange& exchange = *static_cast<const DlvHttpExchange*>(context);
    return exchange.keepWaiting(exchange.context) ? TRUE : FALSE;
}

// The time the whole call may take, shared by its attempts: the sum of the session's connect,
// send and receive time-outs when the first attempt starts. Each later attempt gets what is
// left, its three time-outs cut in proportion.
class Deadline {
public:
    // Fixes the deadline at the first attempt, cuts a later attempt's time-outs on the session;
    // false when no time is left.
    bool Apply(HINTERNET session) {
        DWORD timeouts[3] = {};
        for (int i = 0; i < 3; ++i) {
            DWORD size = sizeof timeouts[i];
            if (!WinHttpQueryOption(session, kTimeoutOptions[i], &timeouts[i], &size) || timeouts[i] == 0)
                return true;  // no bound
        }
        const auto sum = std::chrono::milliseconds(0ull + timeouts[0] + timeouts[1] + timeouts[2]);
        const Clock::time_point now = Clock::now();
        if (!m_fixed) {
            m_fixed = true;
            m_end = now + sum;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - now);
        if (left.count() <= 0) return false;
        if (left >= sum) return true;
        for (int i = 0; i < 3; ++i) {
            DWORD cut = static_cast<DWORD>(
                std::max<unsigned long long>(1, 1ull * timeouts[i] * left.count() / sum.count()));
            if (!WinHttpSetOption(session, kTimeoutOptions[i], &cut, sizeof cut)) return true;
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr DWORD kTimeoutOptions[3] = {WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT,
                                                 WINHTTP_OPTION_RECEIVE_TIMEOUT};
    bool m_fixed = false;
    Clock::time_point m_end;
};

// One exchange; 0 with the whole body in `received`, or the error.
DWORD Attempt(const wchar_t* url, const Route& route, const unsigned char* body, DWORD bodyLength, const KindInfo& kind,
              DWORD requestFlags, DWORD securityFlags, DWORD timeoutSeconds, Deadline& deadline,
              DlvHttpExchange& exchange, std::vector<unsigned char>& received) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url, 0, 0, &parts)) return LastErrorOr(ERROR_WINHTTP_INVALID_URL);
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
        securityFlags |= SECURITY_FLAG_SECURE;
        // An https address is always reached over TLS, whatever flags the caller passed.
        requestFlags |= WINHTTP_FLAG_SECURE;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The path with everything after it (query and fragment).
    const std::wstring object(parts.lpszUrlPath);

    Handles h;
    h.session = WinHttpOpen(kUserAgent, route.accessType,
                            route.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? route.proxy.c_str()
                                                                                : WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, requestFlags & kSessionFlagsMask);
    if (!h.session) {
        const DWORD error = LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
        // A named proxy that cannot be read is the failure: it is named (without anything that
        // may be its user information), so that its reason is not taken for the server's.
        if (route.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
            exchange.proxy = PlatformAddressWithoutUserInfo(route.proxy);
            exchange.proxyOrigin = route.origin;
        }
        return error;
    }
    // Set on the session, the time-outs and the wait callback hold for the request opened below.
    DWORD timeoutMs = static_cast<DWORD>(std::min<unsigned long long>(timeoutSeconds * 1000ull, 0x7FFFFFFFull));
    if (timeoutSeconds && (!WinHttpSetOption(h.session, WINHTTP_OPTION_CONNECT_TIMEOUT, &timeoutMs, sizeof timeoutMs) ||
                           !WinHttpSetOption(h.session, WINHTTP_OPTION_SEND_TIMEOUT, &timeoutMs, sizeof timeoutMs) ||
                           !WinHttpSetOption(h.session, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeoutMs, sizeof timeoutMs)))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
    if (!deadline.Apply(h.session)) return ERROR_WINHTTP_TIMEOUT;
    if (exchange.keepWaiting) {
        PLATFORM_WINHTTP_WAIT_CALLBACK wait{&KeepWaiting, &exchange};
        if (!WinHttpSetOption(h.session, PLATFORM_WINHTTP_OPTION_WAIT_CALLBACK, &wait, sizeof wait))
            return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
    }
    h.connection = WinHttpConnect(h.session, host.c_str(), parts.nPort, 0);
    if (!h.connection) return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);

    // The reply type is what the request accepts.
    LPCWSTR accept[] = {kind.replyType, kind.altReplyType, nullptr};
    h.request = WinHttpOpenRequest(h.connection, kind.verb, object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   kind.replyType ? accept : WINHTTP_DEFAULT_ACCEPT_TYPES, requestFlags & kRequestFlagsMask);
    if (!h.request) return kCannotOpenRequest;
    TellRoute(h.request, route, exchange);
    // A user and password in the URL are the server's credentials, sent with the request.
    if (!WinHttpSetOption(h.request, PLATFORM_WINHTTP_OPTION_URL_CREDENTIALS, const_cast<wchar_t*>(url),
                          static_cast<DWORD>(std::wcslen(url))))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
    DWORD value = securityFlags & kSecurityFlagsMask;
    if (!WinHttpSetOption(h.request, WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof value))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
    value = kMaxHeaderSize;
    if (!WinHttpSetOption(h.request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &value, sizeof value))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);
    value = kMaxDrainSize;
    if (!WinHttpSetOption(h.request, WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, &value, sizeof value))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);

    DWORD written = 0;
    if (!WinHttpSendRequest(h.request, kind.header ? kind.header : WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, bodyLength, 0) ||
        (bodyLength && !WinHttpWriteData(h.request, body, bodyLength, &written)) ||
        !WinHttpReceiveResponse(h.request, nullptr))
        return LastErrorOr(ERROR_WINHTTP_INTERNAL_ERROR);

    if (const DWORD refused = CheckAnswer(h.request, kind)) return refused;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(h.request, &available)) return LastErrorOr(ERROR_WINHTTP_CONNECTION_ERROR);
        if (available == 0) break;
        if (received.size() + available > kDlvHttpMaxResponseSize) return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
        const size_t at = received.size();
        received.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(h.request, received.data() + at, available, &read))
            return LastErrorOr(ERROR_WINHTTP_CONNECTION_ERROR);
        received.resize(at + read);
    }
    return 0;
}

}  // namespace

int DlvHttpComm(const wchar_t* url, const wchar_t* proxy, const unsigned char* body, DWORD bodyLength, DWORD kind,
                DWORD requestFlags, DWORD securityFlags, DWORD timeoutSeconds, std::vector<unsigned char>& response) {
    DlvHttpExchange exchange;
    return DlvHttpCommEx(url, proxy, body, bodyLength, kind, requestFlags, securityFlags, timeoutSeconds, response,
                         exchange);
}

int DlvHttpCommEx(const wchar_t* url, const wchar_t* proxy, const unsigned char* body, DWORD bodyLength, DWORD kind,
                  DWORD requestFlags, DWORD securityFlags, DWORD timeoutSeconds, std::vector<unsigned char>& response,
                  DlvHttpExchange& exchange) {
    exchange.proxy.clear();
    exchange.proxyOrigin.clear();
    if (kind > dlvHttpCertTemplate) {
        SetLastError(kNteBadType);
        return 0;
    }
    if (!url || (bodyLength && !body)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Route route = ChooseRoute(proxy);

    DWORD error = 0;
    Deadline deadline;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Only a whole answer reaches the caller's vector: a failed attempt leaves nothing in it.
        std::vector<unsigned char> received;
        error = Attempt(url, route, body, bodyLength, kKinds[kind], requestFlags, securityFlags, timeoutSeconds,
                        deadline, exchange, received);
        if (error == 0) {
            response.insert(response.end(), received.begin(), received.end());
            SetLastError(ERROR_SUCCESS);
            return 1;
        }
        if (error != ERROR_WINHTTP_INVALID_SERVER_RESPONSE) break;
    }
    SetLastError(error);
    return 0;
}
