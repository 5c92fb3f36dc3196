// ASN.1 records: one BER/DER element (CASNTBaseRecord) and a constructed element with its child
// records (CASNTUnit), read from memory or a file and written as DER.
//
// Errors: an operation with an `int* err` stores the status there (0 on success) when err is
// not null, and otherwise raises XZURStatus with the status and the source text
// "CASNTBaseRecord::ReadASNInfo" (records) or "CASNTUnit::Read" (tree reads). Statuses
// (zurkit/errors.h): ZUR_E_READ short read, ZUR_E_WRITE short write, ZUR_E_RANGE position or
// size out of range, ZUR_E_VALUE a value that cannot be encoded, ZUR_E_BADTAG bad tag,
// ZUR_E_CORRUPT corrupt encoding.
//
// File positions: `pos` 0xFFFFFFFF means the current position. Bounds are checked against the
// real position and length of the file (64-bit), and no content is allocated before it is
// known to lie in the file.
#pragma once

#include <asnt/identobj.h>
#include <asnt/tlv.h>
#include <win32/types.h>

#include <vector>

class CZURFile;

class CASNTBaseRecord {
public:
    // Universal, primitive, tag 0, length 0, empty value and encoding.
    CASNTBaseRecord();
    CASNTBaseRecord(const CASNTBaseRecord& other);
    virtual ~CASNTBaseRecord();

    // Writes the encoding at pos (0xFFFFFFFF: the current position; a pos beyond the end of
    // the file gives ZUR_E_RANGE). Returns the octets written, 0 on failure.
    virtual DWORD Write(CZURFile& file, DWORD pos, int* err);
    // The complete encoding in a new buffer; empty on failure.
    virtual IdentObj Write(int* err);
    // Copies the encoding into buf; a null or too small buffer gives ZUR_E_RANGE. Returns its size.
    virtual DWORD Write(void* buf, DWORD size, int* err);
    // Reads one element at the file's current position; returns the octets read.
    virtual DWORD Read(CZURFile& file, DWORD pos, int* err);
    // Reads one element at the start of data; its content must lie in the buffer (else
    // ZUR_E_RANGE). Returns the octets consumed.
    virtual DWORD Read(const BYTE* data, DWORD size, int* err);
    // The size of the encoding (built when empty); 0 when there is nothing to encode.
    virtual DWORD GetObjectSize();
    virtual CASNTBaseRecord& operator=(const CASNTBaseRecord& other);
    virtual bool IsUnit() const;

    // Parses the header at data; returns the number of header octets, 0 on failure. Value and
    // encoding are not touched.
    DWORD ReadASNInfo(const BYTE* data, DWORD size, int* err);
    // The same from the file's current position; the position stays after the octets read.
    DWORD ReadASNInfo(CZURFile& file, DWORD pos, int* err);

    // The value in natural form, converted from the encoding when not yet known.
    const IdentObj& GetValue(int* err);
    // The complete encoding, built from header and value when not yet known (err unused).
    const IdentObj& GetEncoded(int* err);
    void SetValue(const BYTE* data, DWORD size);
    void SetValue(const IdentObj& value);
    // Takes one complete element (its content must lie in der, else ZUR_E_CORRUPT); on failure
    // nothing changes. Returns the status.
    int SetEncoded(const IdentObj& der);

    // The tag number as 4 little-endian bytes.
    IdentObj GetTag() const;
    // Copies min(byteCount, 4) little-endian bytes over the low bytes of the tag number.
    void SetTag(const void* tag, DWORD byteCount);
    void SetTag(DWORD tag);
    BYTE GetClass() const;
    void SetClass(BYTE cls);
    bool IsConstructed() const;
    void SetConstructed(bool constructed);
    // The content length of the header, ASNT_LENGTH_INDEFINITE for an indefinite one.
    DWORD GetLength() const;
    const ASNT_ASN_STRUCT_INFO& GetInfo() const { return m_info; }

    // The identifier octets of the header.
    IdentObj EncodeIdentifier() const;
    // The DER length octets of a definite length.
    static IdentObj EncodeLength(DWORD length);

protected:
    void ClearInfo();
    // Takes der (already checked to be one complete element) as the encoding.
    void TakeEncoding(const IdentObj& der);
    // Raises or stores the status; returns it.
    static int Report(int status, int* err, const char* source);

    ASNT_ASN_STRUCT_INFO m_info;
    IdentObj m_value;
    IdentObj m_encoded;
};

// A record with an ordered list of owned child records. Reading a constructed element builds
// the whole tree; writing rebuilds the encoding from the children, so indefinite lengths are
// written back in definite form.
class CASNTUnit : public CASNTBaseRecord {
public:
    CASNTUnit();
    CASNTUnit(const CASNTUnit& other);
    ~CASNTUnit() override;

    // Deep copies: header, value, encoding and every child (as a unit when it is one).
    CASNTUnit& operator=(const CASNTUnit& other);
    // Through the base: a unit is copied deeply, a plain record replaces the children.
    CASNTBaseRecord& operator=(const CASNTBaseRecord& other) override;

    using CASNTBaseRecord::Read;
    using CASNTBaseRecord::Write;
    // Without children as the base; with children the identifier, the length octets of the
    // children's total and each child. A null or too small buffer writes nothing, returns 0
    // and stores ZUR_E_RANGE in *err when err is not null; nothing is raised.
    DWORD Write(void* buf, DWORD size, int* err) override;
    // Reads an element and, when it is constructed, its children recursively (at most
    // ASNT_MAX_NESTING levels). Children are read within their parent's content. Returns the
    // octets consumed, end-of-contents octets included.
    DWORD Read(const BYTE* data, DWORD size, int* err) override;
    DWORD GetObjectSize() override;
    bool IsUnit() const override;

    // With children: the encoding rebuilt from them.
    const IdentObj& GetEncoded(int* err);

    DWORD GetCount() const;
    // The child at index, null when out of range.
    CASNTBaseRecord* GetChild(DWORD index) const;
    // Appends a copy held as a plain record (a unit given here is kept as its encoding).
    void AddRecord(const CASNTBaseRecord& record);
    // Appends a deep copy held as a unit.
    void AddUnit(const CASNTUnit& unit);

    // The encoding rebuilt from the children (or the own encoding without children); false
    // with *err set when a child cannot be encoded.
    bool BuildEncoding(IdentObj& out, int* err) const;

private:
    void DeleteChildren();
    void CopyFrom(const CASNTUnit& other);
    DWORD ReadTree(const BYTE* data, DWORD size, DWORD depth, int& status);
    // The content length of the children, 64-bit so that no sum wraps.
    unsigned long long ChildrenSize() const;

    std::vector<CASNTBaseRecord*> m_children;
    IdentObj m_built;  // what GetEncoded last built from the children
};

// The octets of the indefinite-length content at the file's current position, its closing
// end-of-contents octets included; the position is restored. A malformed header, or a content
// that the file ends before closing (ZUR_E_CORRUPT), raises XZURStatus with the file's name as the
// source text, or goes to *err when err is not null.
DWORD ASNTGetIndefiniteLength(CZURFile& file, bool constructed, int* err);
