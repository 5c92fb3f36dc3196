// WinHttpCrackUrl: splitting an http or https URL into its components.
#include <cwchar>
#include <string>

#include "win32/errors.h"
#include "win32/winhttp.h"

namespace {

bool EqualsNoCase(const wchar_t* a, size_t n, const char* b) {
    size_t i = 0;
    for (; i < n && b[i]; ++i) {
        wchar_t c = a[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != static_cast<wchar_t>(b[i])) return false;
    }
    return i == n && b[i] == '\0';
}

// One component: a pointer into the URL, or a copy into the caller's buffer, or nothing.
bool Store(const wchar_t* start, size_t length, LPWSTR& field, DWORD& fieldLength) {
    if (fieldLength == 0) return true;
    if (field == nullptr) {
        field = const_cast<LPWSTR>(start);
        fieldLength = static_cast<DWORD>(length);
        return true;
    }
    if (length + 1 > fieldLength) {
        fieldLength = static_cast<DWORD>(length + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (length) std::wmemcpy(field, start, length);
    field[length] = L'\0';
    fieldLength = static_cast<DWORD>(length);
    return true;
}

}  // namespace

extern "C" BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                LPURL_COMPONENTS c) {
    if (!pwszUrl || !c || c->dwStructSize != sizeof(URL_COMPONENTS) || dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t n = dwUrlLength ? dwUrlLength : std::wcslen(pwszUrl);
    const wchar_t* url = pwszUrl;

    size_t schemeEnd = 0;
    while (schemeEnd < n && url[schemeEnd] != L':') ++schemeEnd;
    if (schemeEnd + 3 > n || url[schemeEnd + 1] != L'/' || url[schemeEnd + 2] != L'/') {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    INTERNET_SCHEME scheme;
    INTERNET_PORT defaultPort;
    if (EqualsNoCase(url, schemeEnd, "http")) {
        scheme = INTERNET_SCHEME_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (EqualsNoCase(url, schemeEnd, "https")) {
        scheme = INTERNET_SCHEME_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }

    const size_t authStart = schemeEnd + 3;
    size_t authEnd = authStart;
    while (authEnd < n && url[authEnd] != L'/' && url[authEnd] != L'?' && url[authEnd] != L'#') {
        if (url[authEnd] <= L' ') {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        ++authEnd;
    }

    // user[:password]@ before the host.
    size_t hostStart = authStart;
    size_t userStart = authStart, userLen = 0, passStart = authStart, passLen = 0;
    for (size_t i = authEnd; i > authStart; --i) {
        if (url[i - 1] == L'@') {
            hostStart = i;
            size_t colon = authStart;
            while (colon < i - 1 && url[colon] != L':') ++colon;
            userLen = colon - authStart;
            if (colon < i - 1) {
                passStart = colon + 1;
                passLen = i - 1 - passStart;
            }
            break;
        }
    }

    size_t hostBegin = hostStart, hostLen = 0, portStart = authEnd;
    if (hostStart < authEnd && url[hostStart] == L'[') {
        size_t close = hostStart + 1;
        while (close < authEnd && url[close] != L']') ++close;
        if (close == authEnd) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        hostBegin = hostStart + 1;
        hostLen = close - hostBegin;
        if (close + 1 < authEnd) {
            if (url[close + 1] != L':') {
                SetLastError(ERROR_WINHTTP_INVALID_URL);
                return FALSE;
            }
            portStart = close + 2;
        }
    } else {
        size_t colon = hostStart;
        while (colon < authEnd && url[colon] != L':') ++colon;
        hostLen = colon - hostStart;
        if (colon < authEnd) portStart = colon + 1;
    }
    if (hostLen == 0) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }

    INTERNET_PORT port = defaultPort;
    if (portStart < authEnd) {
        unsigned long value = 0;
        for (size_t i = portStart; i < authEnd; ++i) {
            if (url[i] < L'0' || url[i] > L'9' || value > 65535) {
                SetLastError(ERROR_WINHTTP_INVALID_URL);
                return FALSE;
            }
            value = value * 10 + static_cast<unsigned long>(url[i] - L'0');
        }
        if (value == 0 || value > 65535) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        port = static_cast<INTERNET_PORT>(value);
    }

    size_t pathEnd = authEnd;
    while (pathEnd < n && url[pathEnd] != L'?' && url[pathEnd] != L'#') ++pathEnd;

    // Every component is checked before any is stored, but a short buffer can only be found
    // while storing: then the components before it have been written, as on Windows.
    if (!Store(url, schemeEnd, c->lpszScheme, c->dwSchemeLength) ||
        !Store(url + hostBegin, hostLen, c->lpszHostName, c->dwHostNameLength) ||
        !Store(url + userStart, userLen, c->lpszUserName, c->dwUserNameLength) ||
        !Store(url + passStart, passLen, c->lpszPassword, c->dwPasswordLength) ||
        !Store(url + authEnd, pathEnd - authEnd, c->lpszUrlPath, c->dwUrlPathLength) ||
        !Store(url + pathEnd, n - pathEnd, c->lpszExtraInfo, c->dwExtraInfoLength))
        return FALSE;
    c->nScheme = scheme;
    c->nPort = port;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
