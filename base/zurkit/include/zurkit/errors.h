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

// Abstract root of the family.
class XZURBaseMsg {
public:
    virtual ~XZURBaseMsg() = 0;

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

// Status -> Win32 error code or HRESULT; unknown statuses give 1627.
DWORD StatusToWin32(int status);
// Win32 error code or HRESULT -> status; unknown codes give 36.
int StatusFromWin32(DWORD code);
// Codes below 1 pass unchanged; others become 0x8007xxxx of their low 16 bits.
HRESULT Win32ToHResult(int code);
HRESULT StatusToHResult(int status);
int StatusFromHResult(HRESULT hr);
// Raises XZURStatus 117 (raise flag set) when p is null.
void ThrowIfNull(const void* p);

}  // namespace ZUR
