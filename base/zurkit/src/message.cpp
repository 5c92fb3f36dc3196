// Texts from string resources, the message module, and loading a library from a module's folder.
#include <zurkit/string.h>

#include "string_internal.h"

#include <win32/win32.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The base library's message module "zurkit2.dll". Nothing in the system loads it, so the
// handle stays null and every text asked of it is empty; one per deliverable.
HMODULE g_messageModule = nullptr;

const char kMessageModuleName[] = "ZURKIT2";
const char kMessageModuleFile[] = "zurkit2.dll";
const UINT kLanguageTextId = 1021;
const UINT kLoadLibraryErrorTextId = 146;

const char* const kLanguageCodes[] = {"RUS", "ENU", "ENI", "DEU", "ESP", "FRA"};

// Text id of module, read into an array that grows by 256 characters while the text may have
// been cut. Empty when there is no such text.
CZURString ReadText(HMODULE module, UINT id) {
    int room = 257;
    for (;;) {
        std::vector<char> buf(static_cast<size_t>(room), '\0');
        int got = LoadStringA(module, id, buf.data(), room);
        if (got <= 0)
            return CZURString();
        if (got < room - 1)
            return CZURString(buf.data(), got);
        room += 256;
    }
}

// The folder of the executable's file, with its trailing separator; false when it cannot be
// told (also when the path does not fit MAX_PATH characters).
bool ExecutableFolder(std::string& folder) {
    char path[MAX_PATH + 1] = {0};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    folder.assign(path, n);
    size_t cut = folder.rfind('/');
    folder.resize(cut == std::string::npos ? 0 : cut + 1);
    return true;
}

}  // namespace

bool CZURString::LoadString(UINT id, const char* module) {
    if (!module)
        return LoadString(id, GetModuleHandleA(nullptr));
    if (ZUR::detail::AsciiNCompareNoCase(module, kMessageModuleName, std::strlen(kMessageModuleName)) == 0)
        return LoadString(id);

    std::string path;
    if (!ExecutableFolder(path) || path.size() + std::strlen(module) > MAX_PATH) {
        Empty();
        return false;
    }
    path += module;
    HMODULE handle = GetModuleHandleA(path.c_str());
    bool loadedHere = false;
    if (!handle) {
        handle = LoadLibraryA(path.c_str());
        loadedHere = handle != nullptr;
    }
    if (!handle) {
        Empty();
        return false;
    }
    *this = ReadText(handle, id);
    if (loadedHere)
        FreeLibrary(handle);
    return !IsEmpty();
}

bool CZURString::LoadString(UINT id, HMODULE module) {
    *this = ReadText(module, id);
    return !IsEmpty();
}

bool CZURString::LoadString(UINT id, std::nullptr_t) {
    return LoadString(id, static_cast<const char*>(nullptr));
}

bool CZURString::LoadString(UINT id) {
    if (!g_messageModule) {
        Empty();
        return false;
    }
    return LoadString(id, g_messageModule);
}

CZURString& CZURString::FormatMessage(UINT id, ...) {
    CZURString fmt;
    fmt.LoadString(id);
    va_list args;
    va_start(args, id);
    FormatV(fmt, args);
    va_end(args);
    return *this;
}

CZURString& CZURString::FormatMessage(const char* module, UINT id, ...) {
    CZURString fmt;
    if (module)
        fmt.LoadString(id, module);
    else
        fmt.LoadString(id);
    va_list args;
    va_start(args, id);
    FormatV(fmt, args);
    va_end(args);
    return *this;
}

namespace ZUR {

CZURString FormatResource(UINT id, ...) {
    CZURString fmt;
    fmt.LoadString(id, nullptr);
    CZURString s;
    va_list args;
    va_start(args, id);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

bool GetMessageLanguage(MessageLanguage& lang) {
    HMODULE module = g_messageModule;
    if (!module)
        module = GetModuleHandleA(kMessageModuleFile);
    if (!module)
        return false;
    std::vector<char> buf(1000, '\0');
    int got = LoadStringA(module, kLanguageTextId, buf.data(), static_cast<int>(buf.size()));
    if (got <= 0)
        return false;
    lang.code = CZURString(buf.data(), got);
    for (size_t i = 0; i < sizeof kLanguageCodes / sizeof kLanguageCodes[0]; ++i) {
        if (lang.code == kLanguageCodes[i]) {
            lang.number = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

}  // namespace ZUR

HMODULE LoadLibraryFromInstance(const char* name, HMODULE instance, int* lastError, CZURString* message,
                                bool showBox) {
    CZURString candidate(name);
    char modulePath[MAX_PATH + 1] = {0};
    HMODULE module = instance ? instance : g_messageModule;
    DWORD n = name ? GetModuleFileNameA(module, modulePath, MAX_PATH) : 0;
    if (!name)
        SetLastError(ERROR_INVALID_PARAMETER);
    if (n > 0 && n < MAX_PATH) {
        std::string folder(modulePath, n);
        size_t cut = folder.rfind('/');
        if (cut != std::string::npos) {
            folder.resize(cut);
            candidate.Format("%s%c%s", folder.c_str(), '/', name);
        }
        HMODULE loaded = LoadLibraryExA(candidate, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (loaded)
            return loaded;
    } else if (n >= MAX_PATH) {
        // A cut path would name the wrong folder.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }

    DWORD error = GetLastError();
    if (lastError)
        *lastError = static_cast<int>(error);
    CZURString text;
    text.LoadString(kLoadLibraryErrorTextId);
    CZURString explained;
    explained.Format("%s (::GetLastError=%d(0x%08X) Library name=%s)", static_cast<const char*>(text),
                     static_cast<int>(error), static_cast<unsigned>(error), static_cast<const char*>(candidate));
    if (message)
        *message = explained;
    if (showBox)
        MessageBoxA(nullptr, explained, "LoadLibraryFromInstance", MB_ICONEXCLAMATION);
    return nullptr;
}
