// Owned byte buffers and file times: the value types that carry DER encodings, decoded values,
// object identifiers (as dotted text) and times through the toolkit and every library on it.
#pragma once

#include <win32/types.h>
#include <win32/wincrypt.h>

class CZURString;
class CZURDateTime;

// An owned byte buffer laid out as a CRYPTOAPI_BLOB (cbData, then pbData), so that the object
// itself can be handed to CryptoAPI as a blob. Invariant: cbData is 0 exactly when pbData is
// null. Copies are deep. Allocation failures raise XZURStatus ZUR_E_MEMORY.
class IdentObj : public CRYPTOAPI_BLOB {
public:
    IdentObj();
    // size zero-filled bytes, then a copy of size bytes from data when data is not null.
    IdentObj(const BYTE* data, DWORD size);
    IdentObj(const IdentObj& other);
    virtual ~IdentObj();

    // Deep copies; assigning an object (or its own blob part) to itself does nothing.
    IdentObj& operator=(const IdentObj& other);
    IdentObj& operator=(const CRYPTOAPI_BLOB& blob);
    // The characters of a NUL-terminated text, without the NUL (a null text: empty).
    IdentObj& operator=(const char* text);

    // Drops the contents and allocates size bytes of unspecified contents.
    void Alloc(DWORD size);
    // A copy of size bytes; a null data pointer gives an empty buffer.
    void Assign(const BYTE* data, DWORD size);
    // Keeps the first min(old, new) bytes; bytes beyond the old size are unspecified. On an
    // allocation failure the contents stay as they were.
    virtual void Resize(DWORD size);
    virtual void Clear();

    // cbData + 4: the allowance the size estimates add for identifier and length octets.
    DWORD GetObjectSize() const;

    bool operator==(const IdentObj& other) const;
    bool operator!=(const IdentObj& other) const;
    bool operator==(const CRYPTOAPI_BLOB& blob) const;
    // A strict total order: empty first, then shorter first, then bytes compared unsigned.
    bool operator<(const IdentObj& other) const;
    bool operator>(const IdentObj& other) const;
    // The bytes read as text up to the first zero byte equal the string's text.
    bool operator==(const CZURString& text) const;
    bool operator!=(const CZURString& text) const;
};

// A BIT STRING: the bytes with the number of unused bits in the last one. cbData, pbData and
// cUnusedBits have the layout of a CRYPT_BIT_BLOB.
class CZURCryptBitBlob : public IdentObj {
public:
    CZURCryptBitBlob();
    CZURCryptBitBlob(const CZURCryptBitBlob& other);
    ~CZURCryptBitBlob() override;

    CZURCryptBitBlob& operator=(const CZURCryptBitBlob& other);
    CZURCryptBitBlob& operator=(const CRYPT_BIT_BLOB& blob);

    DWORD cUnusedBits;
};

// A FILETIME (100 ns units since 1601-01-01 UTC) with unsigned 64-bit arithmetic that wraps
// around. Durations are held the same way: 1601-01-01 plus the duration.
struct CZURFileTime : public FILETIME {
    CZURFileTime();
    CZURFileTime(DWORD low, DWORD high);
    // The UTC instant of a local date and time, whole seconds.
    CZURFileTime(const CZURDateTime& local);
    CZURFileTime(const CZURFileTime& other) = default;

    CZURFileTime& operator=(const CZURFileTime& other);
    CZURFileTime& operator=(const CZURDateTime& local);
    void Set(DWORD low, DWORD high);
    void Set(const CZURFileTime& other);

    CZURFileTime& operator+=(const CZURFileTime& other);
    CZURFileTime& operator-=(const CZURFileTime& other);
    CZURFileTime operator+(const CZURFileTime& other) const;
    CZURFileTime operator-(const CZURFileTime& other) const;

    bool operator<(const CZURFileTime& other) const;
    bool operator>(const CZURFileTime& other) const;
};

static_assert(sizeof(CZURFileTime) == sizeof(FILETIME), "a CZURFileTime is passed as a FILETIME");
