// Strings of the base library: the shared reference count, the 8-bit string CZURString
// (text in the process's ANSI code page), the owned scratch array CZURPtr<char>, and the
// formatting, code-page and message-text functions that go with them.
#pragma once

#include <win32/types.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Intrusive, thread-safe reference count: the base of every shared body.
class CZURReference {
public:
    CZURReference();
    virtual ~CZURReference();

    CZURReference(const CZURReference&) = delete;
    CZURReference& operator=(const CZURReference&) = delete;

    // The count after the increment.
    virtual LONG AddRef();
    // The count after the decrement; at 0 the object has destroyed itself.
    virtual LONG Release();
    // True when the caller is the only holder.
    bool IsSingleRef() const;

protected:
    std::atomic<LONG> m_count;
};

// 8-bit string whose text is shared between copies. A string without a body is the empty
// string; the text is never null (an empty string reads as a static empty text).
class CZURString {
public:
    // The shared body: an owned, zero-terminated array and its length in bytes.
    class CZURStringImp : public CZURReference {
    public:
        explicit CZURStringImp(const char* text);
        CZURStringImp(const char* text, int length);
        // Room for `capacity` bytes plus the terminator; length is set to capacity and the
        // text starts with a terminator: the caller fills it.
        explicit CZURStringImp(int capacity);
        ~CZURStringImp() override;

        char* m_text;
        int32_t m_length;
    };

    // Construction, assignment, access.
    CZURString();
    CZURString(const char* text);
    CZURString(const char* text, int length);
    CZURString(char c);
    CZURString(const CZURString& other);
    CZURString(CZURString&& other) noexcept;
    // Text `id` of a module's string resources (see LoadString).
    CZURString(UINT id, const char* module);
    virtual ~CZURString();

    CZURString& operator=(const CZURString& other);
    CZURString& operator=(CZURString&& other) noexcept;
    CZURString& operator=(const char* text);
    // Copies n bytes; the text ends at the first zero byte among them.
    void Assign(const void* bytes, size_t n);

    operator const char*() const;
    int GetLength() const;
    void GetData(int* length, const char** text) const;
    char GetAt(int i) const;
    char operator[](int i) const;
    bool HasBuffer() const;
    bool IsEmpty() const;
    bool IsValidText() const;
    void Empty();

    // Comparison: bytes compare as unsigned. An empty string equals only NULL and other
    // empty strings; ordering against an empty string is always false.
    bool operator==(const CZURString& other) const;
    bool operator!=(const CZURString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;
    bool operator<(const CZURString& other) const;
    bool operator>(const CZURString& other) const;
    int Compare(const char* s, bool ignoreCase = false) const;
    int CompareNoCase(const char* s) const;
    int Collate(const char* s, bool ignoreCase = false) const;
    int CollateNoCase(const char* s) const;

    // Searching: 0-based indices, -1 when not found.
    int Find(char c) const;
    int ReverseFind(char c) const;
    int Find(const char* sub, bool ignoreCase = false) const;
    int FindNoCase(const char* sub) const;
    CZURString SpanExcluding(const char* set) const;
    bool IsDigits() const;
    bool IsHexDigits() const;

    // Editing that builds a new body; other holders of the old body keep their text.
    CZURString& operator+=(const CZURString& other);
    CZURString& operator+=(const char* text);
    CZURString& operator+=(char c);
    CZURString operator+(char c) const;
    CZURString operator+(const CZURString& other) const;
    CZURString operator+(const char* text) const;
    void Insert(const CZURString& s, int pos);
    void InsertAtColumn(const CZURString& s, int col);
    void Delete(int pos, int count);
    void Remove(const char* sub, bool ignoreCase = false);
    void RemoveChars(const char* set);
    void Replace(const char* oldText, const char* newText);
    CZURString Left(int n) const;
    CZURString Right(int n) const;
    CZURString Mid(int pos, int count) const;
    void AppendLineEnd();
    // Ends the text in exactly one '/', the separator of a path (the name is the historical one).
    void AddTrailingBackslash();
    // Flags: 0x001 leading spaces, 0x002 trailing spaces, 0x004 one trailing '\n',
    // 0x010 one trailing '/', 0x020 "http://" prefix and a trailing '/',
    // 0x040 trailing '\r'/'\n', 0x080 every space, 0x100 surrounding quotes and spaces.
    void Trim(int flags);

    // Editing in place: every holder of the shared body sees the change.
    void Replace(char from, char to);
    void MakeUpper();
    void MakeLower();
    void ToUpper();
    void ToLower();
    void TrimRight(char c);
    void TrimRight(const char* set);
    void TrimLeft(char c);
    void TrimLeft(const char* set);

    // Formatting. printf conventions of this system ('l' is long, 64-bit here), plus the
    // Windows forms: size prefixes "I64", "I32" and "I"; %S and %C take a wide string and a
    // wide character (as %ls and %lc), "h" makes them narrow; the result is in the ANSI page.
    // Format leaves the string unchanged when fmt cannot be formatted; FormatV then takes fmt
    // itself as the text. FormatLower cuts every width and precision to 256 and lowers ASCII.
    CZURString& Format(const char* fmt, ...);
    CZURString& FormatV(const char* fmt, va_list args);
    CZURString& FormatLower(const char* fmt, ...);
    // Text `id` of the message module, formatted with the arguments.
    virtual CZURString& FormatMessage(UINT id, ...);
    // Text `id` of the named module (NULL: the message module), formatted.
    virtual CZURString& FormatMessage(const char* module, UINT id, ...);

    // Resource texts; true when a text was found.
    bool LoadString(UINT id, const char* module);
    bool LoadString(UINT id, HMODULE module);
    bool LoadString(UINT id, std::nullptr_t);  // the executable module
    bool LoadString(UINT id);                  // the message module

    // Code pages: the whole text is converted and replaced.
    void AnsiToOem();
    void OemToAnsi();

private:
    explicit CZURString(CZURStringImp* body);
    void Attach(CZURStringImp* body);
    void SetBytes(const char* p, int n);
    const char* Text() const;

    CZURStringImp* m_body;
};

// Owned heap array. Only the char form is provided: scratch space of text conversions.
template <class T>
class CZURPtr;

template <>
class CZURPtr<char> {
public:
    // A failed allocation raises the C string "MemoryError" (as const char*), or, when
    // errorFlags is given, ORs 1 into it and leaves an array of 0 elements.
    // The array is zero-filled; 0 elements point at a static text and own nothing.
    explicit CZURPtr(unsigned count, unsigned* errorFlags = nullptr);
    ~CZURPtr();

    CZURPtr(const CZURPtr&) = delete;
    CZURPtr& operator=(const CZURPtr&) = delete;

    char* Get() const { return m_ptr; }
    operator char*() const { return m_ptr; }
    unsigned GetCount() const { return m_count; }
    char* GetAt(unsigned i) const { return m_ptr + i; }

private:
    char* m_ptr;
    uint32_t m_count;
};

namespace ZUR {

// On caller-owned arrays with room for one more byte: add or remove one trailing '/', the
// separator of a path (a backslash is a character of a name; the names are historical).
char* AddBackslash(char* path);
char* RemoveBackslash(char* path);

CZURString Format(const char* fmt, ...);
// Text `id` of the executable module as the format.
CZURString FormatResource(UINT id, ...);
// Copies fmt into dst, every "%d", "%D", "%n" and "%N" replaced by the decimal n.
char* InsertNumber(char* dst, const char* fmt, long n);

// Language of the message module.
struct MessageLanguage {
    int32_t number = 0;  // 0 RUS, 1 ENU, 2 ENI, 3 DEU, 4 ESP, 5 FRA
    CZURString code;     // the three-letter code as read
};
bool GetMessageLanguage(MessageLanguage& lang);

}  // namespace ZUR

// Loads `name` from the folder of the module `instance` (NULL: the executable); on failure
// explains the error in `message`, optionally in a message box, and returns NULL.
HMODULE LoadLibraryFromInstance(const char* name, HMODULE instance, int* lastError = nullptr,
                                CZURString* message = nullptr, bool showBox = false);
