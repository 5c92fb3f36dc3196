// Error objects and status codes of the base library.
//
// An error object is both a value (functions fill one that the caller passes in) and an
// exception: with its raise flag set it throws a copy of itself as soon as an error is
// stored. The classes are thrown across shared-library boundaries, so every virtual function
// is defined out of line in errors.cpp (one key function, one type in the process).
#pragma once

#include <win32/types.h>
#include <zurkit/string.h>

#include <cstdint>

namespace ZUR {
// One signed 32-bit space of status codes for every library; 0 means no error.
typedef int32_t StatusCode;
}  // namespace ZUR

// The status codes by name. Stored results, callers and the conversion tables below rely on
// the values: never renumber one.
enum ZUR_STATUS : int {
    ZUR_OK = 0,
    ZUR_E_NOT_FOUND = 4,        // a file (to measure, a content file) does not exist
    ZUR_E_READ = 5,             // read error: a short read from a file
    ZUR_E_WRITE = 6,            // write error: a short write to a file
    ZUR_E_MEMORY = 16,          // out of memory
    ZUR_E_OPEN = 17,            // a file exists but cannot be opened (also to measure it)
    ZUR_E_ARGUMENT = 28,        // bad argument
    ZUR_E_UNKNOWN_WIN32 = 36,   // a Win32 or CryptoAPI error the table does not know
    ZUR_E_RANGE = 37,           // position or size out of range (also: a length beyond 32 bits)
    ZUR_E_ATTRIBUTES = 41,      // attributes cannot be read or set, or compression set
    ZUR_E_NO_IDENTIFIER = 42,   // a recipient without an identifier to write
    ZUR_E_REMOVE = 43,          // a file cannot be removed
    ZUR_E_LENGTH = 45,          // a file length cannot be determined
    ZUR_E_NO_COMPRESSION = 47,  // the volume does not support compression
    ZUR_E_CREATE = 63,          // a file to be compressed cannot be created
    ZUR_E_COPY = 64,            // a file cannot be copied
    ZUR_E_UNSUPPORTED = 115,    // the operation, type or form is not supported
    ZUR_E_NO_OBJECT = 117,      // a file that is not open; a null pointer for an object
    ZUR_E_TELL = 118,           // the file position cannot be read
    ZUR_E_TRUNCATE = 119,       // the file cannot be cut at the current position
    ZUR_E_FLUSH = 120,          // the file cannot be flushed
    ZUR_E_EXISTS = 121,         // a file to be created already exists
    ZUR_E_SET_TIME = 122,       // the file time cannot be set
    ZUR_E_GET_TIME = 123,       // the file time cannot be read
    ZUR_E_MOVE = 124,           // a file cannot be moved
    ZUR_E_VALUE = 131,          // malformed data: a value unreadable or unencodable
    ZUR_E_VERSION = 136,        // an element in a form its version does not allow
    ZUR_E_OWN_CONTENT = 156,    // an output file that is the content file it is made from
    ZUR_E_VOLUME = 187,         // the volume information cannot be read
    ZUR_E_NO_CONTENT = 194,     // a signature file that ends after its content type
    ZUR_E_BADTAG = 205,         // bad tag
    ZUR_E_CORRUPT = 206,        // corrupt encoding
    ZUR_E_ACCESS = 501,         // access denied (the file is locked or read-only)
};

// Abstract root of the family: only the classes below it are made (its constructors are
// protected). Its destructor is defined in the library, not pure, so that the class's virtual
// table and type information are made there alone, kept inside each library that links this one,
// rather than in every file that copies an error or checks its type.
class XZURBaseMsg {
public:
    virtual ~XZURBaseMsg();

protected:
    XZURBaseMsg() = default;
    XZURBaseMsg(const XZURBaseMsg&) = default;
    XZURBaseMsg& operator=(const XZURBaseMsg&) = default;
};

// Raise flag and context text (the raising operation "Class::Method", a path, a location).
class XZURMsg : public XZURBaseMsg {
public:
    explicit XZURMsg(bool raise = false);
    XZURMsg(const CZURString& text, bool raise = false);
    XZURMsg(const XZURMsg&) = default;
    XZURMsg& operator=(const XZURMsg&) = default;
    ~XZURMsg() override;

    virtual bool IsError() const = 0;
    // The message text; never includes the context text.
    virtual CZURString GetText() const = 0;
    virtual void Clear() = 0;
    // Throws a copy of this object as its own error class.
    virtual void Throw() const = 0;

    void ThrowIfEnabled() const;
    void SetText(const char* text);
    const CZURString& GetContextText() const { return m_text; }

protected:
    int32_t m_raise;
    CZURString m_text;
};

// A status code.
class XZURStatus : public XZURMsg {
public:
    explicit XZURStatus(int status = 0, bool raise = false);
    XZURStatus(int status, const char* text, bool raise = false);
    XZURStatus(const XZURStatus&) = default;
    XZURStatus& operator=(const XZURStatus&) = default;
    ~XZURStatus() override;

    bool IsError() const override;           // status != 0
    CZURString GetText() const override;     // "Status = %d"
    void Clear() override;                   // status := 0
    void Throw() const override;             // throws XZURStatus

    int GetStatus() const { return m_status; }
    // Stores the status; a non-zero status is raised when the raise flag is set.
    void SetStatus(int status);

protected:
    int32_t m_status;
};

// A C run-time errno value.
class XZURErrno : public XZURStatus {
public:
    explicit XZURErrno(int errnoValue = 0, bool raise = false);
    XZURErrno(const XZURErrno&) = default;
    XZURErrno& operator=(const XZURErrno&) = default;
    ~XZURErrno() override;

    bool IsError() const override;           // errno value != 0
    CZURString GetText() const override;     // strerror of the errno value
    void Clear() override;                   // errno value := 0
    void Throw() const override;             // throws XZURErrno

    int GetErrno() const { return m_errno; }
    // Stores the value; a non-zero value is raised when the raise flag is set.
    void SetErrno(int errnoValue);

protected:
    int32_t m_errno;
};

// The error of a file operation: status and errno value together.
class XZURFile : public XZURErrno {
public:
    explicit XZURFile(bool raise = false);
    XZURFile(const XZURFile&) = default;
    XZURFile& operator=(const XZURFile&) = default;
    ~XZURFile() override;

    bool IsError() const override;           // status != 0 or errno value != 0
    CZURString GetText() const override;     // "Status = %d"
    void Clear() override;                   // both := 0
    void Throw() const override;             // throws XZURFile

    // Clear, then SetStatus, then SetErrno: with the raise flag set a non-zero status is
    // raised before the errno value is stored.
    void SetError(int status, int errnoValue);
};

namespace ZUR {

// Status -> Win32 error code or HRESULT; unknown statuses give 1627 (ERROR_FUNCTION_FAILED).
DWORD StatusToWin32(int status);
// Win32 error code or HRESULT -> status; unknown codes give ZUR_E_UNKNOWN_WIN32.
int StatusFromWin32(DWORD code);
// Codes below 1 pass unchanged; others become 0x8007xxxx of their low 16 bits.
HRESULT Win32ToHResult(int code);
HRESULT StatusToHResult(int status);
int StatusFromHResult(HRESULT hr);
// Raises XZURStatus ZUR_E_NO_OBJECT (raise flag set) when p is null.
void ThrowIfNull(const void* p);

}  // namespace ZUR
