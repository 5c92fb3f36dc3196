// WinHttpCrackUrl: splitting an http or https URL into its components.
#include <cwchar>
#include <string>
#include <vector>

#include "../win32/internal.h"
#include "internal.h"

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

    // Blanks and control characters before the scheme: the URL is refused for them below, as
    // curl refuses " http://host/", not for its scheme.
    size_t schemeStart = 0;
    while (schemeStart < n && (url[schemeStart] <= L' ' || url[schemeStart] == 0x7F)) ++schemeStart;
    size_t schemeEnd = schemeStart;
    while (schemeEnd < n && url[schemeEnd] != L':') ++schemeEnd;
    if (schemeEnd + 3 > n || url[schemeEnd + 1] != L'/' || url[schemeEnd + 2] != L'/') {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    INTERNET_SCHEME scheme;
    INTERNET_PORT defaultPort;
    const size_t schemeLength = schemeEnd - schemeStart;
    if (EqualsNoCase(url + schemeStart, schemeLength, "http")) {
        scheme = INTERNET_SCHEME_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (EqualsNoCase(url + schemeStart, schemeLength, "https")) {
        scheme = INTERNET_SCHEME_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }

    // The authority as curl reads it (internal.h): the user information to its first '@', the
    // host and the port, each found where it stands in the URL.
    std::string text;
    std::vector<size_t> wideAt;  // the wide index of each byte of text
    for (size_t i = 0; i < n; ++i) {
        platform_win32::AppendUtf8(text, static_cast<char32_t>(url[i]));
        wideAt.resize(text.size(), i);
    }
    wideAt.push_back(n);
    const winhttpimpl::Address a = winhttpimpl::ReadAddress(text, winhttpimpl::AddressKind::Server);
    if (a.error) {
        SetLastError(a.error);
        return FALSE;
    }
    const size_t authStart = wideAt[a.authorityStart];
    const size_t authEnd = wideAt[a.authorityEnd];
    size_t userStart = authStart, userLen = 0, passStart = authStart, passLen = 0;
    if (a.hasUserInfo) {
        userLen = wideAt[a.authorityStart + a.user.size()] - authStart;
        if (a.hasPassword) {
            passStart = authStart + userLen + 1;
            passLen = wideAt[a.hostBegin - 1] - passStart;
        }
    }
    // An IPv6 address without its brackets.
    const bool bracketed = text[a.hostBegin] == '[';
    const size_t hostBegin = wideAt[a.hostBegin + (bracketed ? 1 : 0)];
    const size_t hostLen = wideAt[a.hostEnd - (bracketed ? 1 : 0)] - hostBegin;
    const INTERNET_PORT port = a.port ? static_cast<INTERNET_PORT>(a.port) : defaultPort;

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
