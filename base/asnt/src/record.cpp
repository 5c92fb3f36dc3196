/*
 * Keeps one tag-length-value element in three linked forms: the parsed header m_info, the full
 * encoding m_encoded and the content m_value. Each form is rebuilt from another on demand. Read
 * clears the value after filling the encoding, and GetValue later derives the value from it.
 * SetValue clears the encoding, so GetEncoded rebuilds it from the header and value through
 * ASNTPutValue. CASNTUnit adds an owned list of child records; while it has any, its encoding is
 * assembled from theirs on each request. Errors either go to an err out-parameter or are raised as
 * XZURStatus, and Guarded applies the same rule around file work.
 */
#include <asnt/record.h>

#include "internal.h"
#include "wire.h"

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace asnt_internal;

namespace {

// Source texts attached to raised statuses; unit reads report under their own name.
const char kRecordSource[] = "CASNTBaseRecord::ReadASNInfo";
const char kUnitSource[] = "CASNTUnit::Read";

// Runs body, which returns its result and sets status. Without err a status is raised; with
// err it is stored there, and toolkit exceptions raised inside (a file with its raise flag
// set, an allocation) are caught and stored too.
template <class Body>
DWORD Guarded(int* err, const char* source, Body body) {
    int status = 0;
    if (!err) {
        // Without err, exceptions thrown by body pass through unchanged; only a nonzero status
        // that body sets is raised here.
        const DWORD r = body(status);
        if (status != 0)
            Raise(status, source);
        return r;
    }
    try {
        const DWORD r = body(status);
        *err = status;
        // A status set without throwing discards the body's result, so callers always see 0 on
        // failure.
        return status != 0 ? 0 : r;
    } catch (const XZURStatus& e) {
        *err = e.GetStatus() != 0 ? e.GetStatus() : ZUR_E_READ;
        return 0;
    }
}

// A pointer to pass for an empty value, so that types whose value is needed (BOOLEAN, the
// times, OBJECT IDENTIFIER) are not taken for a header-only request.
const BYTE kNoBytes[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CASNTBaseRecord

CASNTBaseRecord::CASNTBaseRecord() {
    // Zeroes every header field, pbContent included, so no pointer into foreign bytes survives
    // construction.
    ClearInfo();
}

CASNTBaseRecord::CASNTBaseRecord(const CASNTBaseRecord& other) {
    ClearInfo();
    // The qualified call runs the base assignment even when other is a CASNTUnit, which folds that
    // unit's children into one encoding.
    CASNTBaseRecord::operator=(other);
}

CASNTBaseRecord::~CASNTBaseRecord() = default;

void CASNTBaseRecord::ClearInfo() {
    m_info = ASNT_ASN_STRUCT_INFO{};
}

// Returns the status either way. With err nothing is raised, so callers must test the result;
// without err, control returns here only for status 0.
int CASNTBaseRecord::Report(int status, int* err, const char* source) {
    if (err)
        *err = status;
    else if (status != 0)
        Raise(status, source);
    return status;
}

// Copies der, then takes the header fields from the copy, so m_info.pbContent points into this
// object's own bytes. If parsing fails, m_info keeps its previous fields.
void CASNTBaseRecord::TakeEncoding(const IdentObj& der) {
    m_encoded = der;
    Header h;
    if (ParseHeader(m_encoded.pbData, m_encoded.cbData, h) == 0)
        m_info = h.info;
}

// A unit source that has children is flattened into one encoding built from them, and the children
// are not copied. This record therefore stays a single leaf. If the build fails, only m_value and
// m_info carry over.
CASNTBaseRecord& CASNTBaseRecord::operator=(const CASNTBaseRecord& other) {
    if (this == &other)
        return *this;
    m_value = other.m_value;
    IdentObj encoded;
    const CASNTUnit* unit = other.IsUnit() ? static_cast<const CASNTUnit*>(&other) : nullptr;
    if (unit && unit->GetCount() > 0) {
        int status = 0;
        if (!unit->BuildEncoding(encoded, &status))
            encoded.Clear();
    } else {
        encoded = other.m_encoded;
    }
    m_info = other.m_info;
    m_info.pbContent = nullptr;  // never into the other object's bytes
    // Cleared before TakeEncoding so that an empty source leaves no stale encoding behind.
    m_encoded.Clear();
    if (encoded.cbData)
        TakeEncoding(encoded);
    return *this;
}

bool CASNTBaseRecord::IsUnit() const {
    return false;
}

// Only the header is parsed and its octet count returned. m_value and m_encoded are left as they
// were, so they may still describe an earlier element.
DWORD CASNTBaseRecord::ReadASNInfo(const BYTE* data, DWORD size, int* err) {
    ClearInfo();
    Header h;
    const int status = ParseHeader(data, size, h);
    Report(status, err, kRecordSource);
    if (status != 0)
        return 0;
    m_info = h.info;
    return h.headerLength;
}

// pos is only compared with the file length; the header is read from the file's current position.
// 0xFFFFFFFF skips that comparison.
DWORD CASNTBaseRecord::ReadASNInfo(CZURFile& file, DWORD pos, int* err) {
    ClearInfo();
    return Guarded(err, kRecordSource, [&](int& status) -> DWORD {
        const long length = file.GetLength();
        if (length < 0 || (pos != 0xFFFFFFFFu && static_cast<long>(pos) >= length) ||
            FileRemaining(file) == 0) {
            status = ZUR_E_RANGE;
            return 0;
        }
        Header h;
        // ReadFileHeader leaves the file positioned just after the header octets.
        status = ReadFileHeader(file, h);
        if (status != 0)
            return 0;
        m_info = h.info;
        return h.headerLength;
    });
}

DWORD CASNTBaseRecord::Read(const BYTE* data, DWORD size, int* err) {
    ClearInfo();
    Header h;
    int status = ParseHeader(data, size, h);
    if (status != 0) {
        Report(status, err, kRecordSource);
        return 0;
    }
    // An indefinite constructed content never fits a plain record.
    const unsigned long long extent = static_cast<unsigned long long>(h.headerLength) +
                                      h.info.dwLength + (h.indefiniteForm ? 2 : 0);
    if (h.info.dwLength == ASNT_LENGTH_INDEFINITE || extent > size) {
        Report(ZUR_E_RANGE, err, kRecordSource);
        return 0;
    }
    // Keeps exactly the element's octets; any data after them is ignored, and the returned count
    // tells the caller where the next element starts.
    TakeEncoding(IdentObj(data, static_cast<DWORD>(extent)));
    // Cleared so that GetValue derives the value from the new encoding and not from a stale one.
    m_value.Clear();
    Report(0, err, kRecordSource);
    return static_cast<DWORD>(extent);
}

DWORD CASNTBaseRecord::Read(CZURFile& file, DWORD pos, int* err) {
    ClearInfo();
    return Guarded(err, kRecordSource, [&](int& status) -> DWORD {
        const long length = file.GetLength();
        const uint64_t available = FileRemaining(file);
        if (length < 0 || (pos != 0xFFFFFFFFu && static_cast<long>(pos) >= length) ||
            available == 0) {
            status = ZUR_E_RANGE;
            return 0;
        }
        // The start is remembered because the whole element, header included, is read again into
        // one buffer after measuring.
        const long start = file.Tell();
        Header h;
        status = ReadFileHeader(file, h);
        if (status != 0)
            return 0;
        uint64_t extent = h.headerLength;
        if (h.info.dwLength == ASNT_LENGTH_INDEFINITE) {
            bool closed = false;
            // MeasureIndefiniteFile restores the position, so the seek to start below still reads
            // from the header onward.
            extent += MeasureIndefiniteFile(file, h.info.bConstructed != 0, closed);
            if (!closed) {
                status = ZUR_E_CORRUPT;
                return 0;
            }
        } else {
            extent += h.info.dwLength;
        }
        // Checked before anything is allocated: the content must be in the file.
        if (extent > available) {
            status = ZUR_E_READ;
            return 0;
        }
        // The element must fit a DWORD, because IdentObj sizes are 32-bit.
        if (extent > 0xFFFFFFFFull) {
            status = ZUR_E_RANGE;
            return 0;
        }
        if (file.Seek(start, SEEK_SET) != 0) {
            status = ZUR_E_READ;
            return 0;
        }
        IdentObj encoded;
        encoded.Alloc(static_cast<DWORD>(extent));
        if (file.Read(encoded.pbData, encoded.cbData) != encoded.cbData) {
            status = ZUR_E_READ;
            return 0;
        }
        TakeEncoding(encoded);
        m_value.Clear();
        return encoded.cbData;
    });
}

const IdentObj& CASNTBaseRecord::GetValue(int* err) {
    // A non-empty cached value is returned as is. An empty value is recomputed on every call, so
    // an element with empty content is parsed each time.
    if (m_value.cbData) {
        Report(0, err, kRecordSource);
        return m_value;
    }
    IdentObj built;
    const IdentObj* encoded = &m_encoded;
    // A unit with children has no stored encoding of its own, so one is built here from the
    // children before extracting the content.
    if (IsUnit() && static_cast<CASNTUnit*>(this)->GetCount() > 0) {
        int status = 0;
        if (!static_cast<CASNTUnit*>(this)->BuildEncoding(built, &status)) {
            Report(status, err, kRecordSource);
            return m_value;
        }
        encoded = &built;
    }
    if (!encoded->cbData) {
        Report(0, err, kRecordSource);  // nothing known: the empty value
        return m_value;
    }
    Header h;
    int status = ParseHeader(encoded->pbData, encoded->cbData, h);
    IdentObj value;
    if (status == 0)
        value = ASNTGetValue(h.info, encoded->pbData, encoded->cbData, &status);
    if (status == 0)
        m_value = value;
    Report(status, err, kRecordSource);
    return m_value;
}

// err is ignored. For a unit with children, the call goes to the unit's version, which rebuilds
// from the children each time.
const IdentObj& CASNTBaseRecord::GetEncoded(int* /*err*/) {
    if (IsUnit() && static_cast<CASNTUnit*>(this)->GetCount() > 0)
        return static_cast<CASNTUnit*>(this)->GetEncoded(nullptr);
    if (!m_encoded.cbData) {
        // Builds the element from m_info and m_value. kNoBytes stands in for an empty value so
        // that ASNTPutValue does not take a null pointer as a header-only request.
        const IdentObj built = ASNTPutValue(m_info, m_value.cbData ? m_value.pbData : kNoBytes,
                                            m_value.cbData);
        if (built.cbData) {
            // The value stays: the header follows the encoding (a time may change its tag).
            const IdentObj value = m_value;
            TakeEncoding(built);
            m_value = value;
        }
    }
    return m_encoded;
}

void CASNTBaseRecord::SetValue(const BYTE* data, DWORD size) {
    // A null or empty input clears the value. The encoding is dropped so that the next GetEncoded
    // rebuilds it, and dwLength keeps its old figure until then.
    m_value.Assign(data, size);
    m_encoded.Clear();
}

void CASNTBaseRecord::SetValue(const IdentObj& value) {
    SetValue(value.pbData, value.cbData);
}

// The header must parse and the whole element must lie in der, or nothing changes. der is stored
// whole, including any octets after the element.
int CASNTBaseRecord::SetEncoded(const IdentObj& der) {
    Header h;
    int status = ParseHeader(der.pbData, der.cbData, h);
    if (status == 0)
        ElementExtent(der.pbData, der.cbData, h, status);
    if (status != 0)
        return status;
    TakeEncoding(der);
    m_value.Clear();
    return 0;
}

IdentObj CASNTBaseRecord::GetTag() const {
    // Little-endian: tag 0x0102 yields the bytes 02 01 00 00.
    BYTE b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<BYTE>(m_info.dwTag >> (8 * i));
    return IdentObj(b, 4);
}

void CASNTBaseRecord::SetTag(const void* tag, DWORD byteCount) {
    if (!tag)
        return;
    const BYTE* b = static_cast<const BYTE*>(tag);
    // Replaces only the low byteCount bytes (at most 4) and keeps the rest. Example: one byte 07
    // on tag 0x0102 gives 0x0107.
    for (DWORD i = 0; i < byteCount && i < 4; ++i)
        m_info.dwTag = (m_info.dwTag & ~(0xFFu << (8 * i))) | static_cast<DWORD>(b[i]) << (8 * i);
}

void CASNTBaseRecord::SetTag(DWORD tag) {
    m_info.dwTag = tag;
}

BYTE CASNTBaseRecord::GetClass() const {
    return m_info.bClass;
}

void CASNTBaseRecord::SetClass(BYTE cls) {
    // Keeps only the two high bits, so other bits in cls are dropped.
    m_info.bClass = cls & 0xC0;
}

bool CASNTBaseRecord::IsConstructed() const {
    return m_info.bConstructed != 0;
}

void CASNTBaseRecord::SetConstructed(bool constructed) {
    m_info.bConstructed = constructed ? ASNT_CONSTRUCTED : 0;
}

// Comes from the last parsed header and may be ASNT_LENGTH_INDEFINITE; SetValue does not update
// it.
DWORD CASNTBaseRecord::GetLength() const {
    return m_info.dwLength;
}

IdentObj CASNTBaseRecord::EncodeIdentifier() const {
    IdentObj id;
    // Sized by wire::IdentifierSize before PutIdentifier fills it, so the buffer matches the
    // octets written.
    id.Alloc(wire::IdentifierSize(m_info.dwTag));
    wire::PutIdentifier(id.pbData, m_info.bClass, m_info.bConstructed, m_info.dwTag);
    return id;
}

IdentObj CASNTBaseRecord::EncodeLength(DWORD length) {
    IdentObj octets;
    octets.Alloc(wire::LengthSize(length));
    wire::PutLength(octets.pbData, length);
    return octets;
}

// Copies the cached or rebuilt encoding. Nothing is written on failure: an empty encoding gives
// ZUR_E_VALUE, and a null or short buffer gives ZUR_E_RANGE.
DWORD CASNTBaseRecord::Write(void* buf, DWORD size, int* err) {
    const IdentObj& encoded = GetEncoded(nullptr);
    if (!encoded.cbData) {
        Report(ZUR_E_VALUE, err, kRecordSource);
        return 0;
    }
    if (!buf || size < encoded.cbData) {
        Report(ZUR_E_RANGE, err, kRecordSource);
        return 0;
    }
    std::memcpy(buf, encoded.pbData, encoded.cbData);
    Report(0, err, kRecordSource);
    return encoded.cbData;
}

IdentObj CASNTBaseRecord::Write(int* err) {
    // 0 means there is nothing to encode; 0xFFFFFFFF is the too-large marker that a unit returns
    // when its children exceed 32-bit lengths.
    const DWORD size = GetObjectSize();
    if (size == 0 || size == 0xFFFFFFFFu) {
        Report(size == 0 ? ZUR_E_VALUE : ZUR_E_RANGE, err, kRecordSource);
        return IdentObj();
    }
    // The buffer is zero-filled, and a short write is treated as ZUR_E_VALUE, so no partial buffer
    // is returned.
    IdentObj out(nullptr, size);
    int status = 0;
    const DWORD written = Write(out.pbData, out.cbData, &status);
    if (status == 0 && written != size)
        status = ZUR_E_VALUE;
    Report(status, err, kRecordSource);
    if (status != 0)
        return IdentObj();
    return out;
}

DWORD CASNTBaseRecord::Write(CZURFile& file, DWORD pos, int* err) {
    return Guarded(err, kRecordSource, [&](int& status) -> DWORD {
        // With pos given, the file is sought there first, and pos equal to the length appends.
        // Otherwise writing starts at the current position.
        if (pos != 0xFFFFFFFFu) {
            const long length = file.GetLength();
            if (length < 0 || static_cast<long>(pos) > length) {
                status = ZUR_E_RANGE;
                return 0;
            }
            if (file.Seek(static_cast<long>(pos), SEEK_SET) != 0) {
                status = ZUR_E_WRITE;
                return 0;
            }
        }
        // This overload writes to status instead of raising, so Guarded decides how the failure is
        // reported.
        const IdentObj encoded = Write(&status);
        if (status != 0)
            return 0;
        if (file.Write(encoded.pbData, encoded.cbData) != encoded.cbData) {
            status = ZUR_E_WRITE;
            return 0;
        }
        return encoded.cbData;
    });
}

DWORD CASNTBaseRecord::GetObjectSize() {
    return GetEncoded(nullptr).cbData;
}

// ---------------------------------------------------------------------------------------------
// CASNTUnit

CASNTUnit::CASNTUnit() = default;

CASNTUnit::CASNTUnit(const CASNTUnit& other) : CASNTBaseRecord() {
    CopyFrom(other);
}

// The unit owns its children; deleting it deletes the whole tree.
CASNTUnit::~CASNTUnit() {
    DeleteChildren();
}

void CASNTUnit::DeleteChildren() {
    for (CASNTBaseRecord* child : m_children)
        delete child;
    m_children.clear();
}

// Deep copy: each child is cloned by its own kind, tested through IsUnit, so nested units keep
// their children.
void CASNTUnit::CopyFrom(const CASNTUnit& other) {
    if (this == &other)
        return;
    DeleteChildren();
    m_value = other.m_value;
    m_encoded.Clear();
    m_info = other.m_info;
    m_info.pbContent = nullptr;
    if (other.m_encoded.cbData)
        TakeEncoding(other.m_encoded);
    m_children.reserve(other.m_children.size());
    for (const CASNTBaseRecord* child : other.m_children) {
        if (child->IsUnit())
            m_children.push_back(new CASNTUnit(*static_cast<const CASNTUnit*>(child)));
        else
            m_children.push_back(new CASNTBaseRecord(*child));
    }
}

CASNTUnit& CASNTUnit::operator=(const CASNTUnit& other) {
    CopyFrom(other);
    return *this;
}

// A plain record source makes this unit a leaf: its children are deleted before the base fields
// are copied.
CASNTBaseRecord& CASNTUnit::operator=(const CASNTBaseRecord& other) {
    if (other.IsUnit()) {
        CopyFrom(static_cast<const CASNTUnit&>(other));
    } else if (this != &other) {
        DeleteChildren();
        CASNTBaseRecord::operator=(other);
    }
    return *this;
}

bool CASNTUnit::IsUnit() const {
    return true;
}

DWORD CASNTUnit::GetCount() const {
    return static_cast<DWORD>(m_children.size());
}

CASNTBaseRecord* CASNTUnit::GetChild(DWORD index) const {
    // An out-of-range index gives null. The pointer stays owned by the unit and dies with
    // DeleteChildren, Read or assignment.
    return index < m_children.size() ? m_children[index] : nullptr;
}

void CASNTUnit::AddRecord(const CASNTBaseRecord& record) {
    // The unique_ptr frees the copy if push_back throws, so the list never holds a half-added
    // child.
    std::unique_ptr<CASNTBaseRecord> copy(new CASNTBaseRecord(record));
    m_children.push_back(copy.get());
    copy.release();
}

void CASNTUnit::AddUnit(const CASNTUnit& unit) {
    std::unique_ptr<CASNTUnit> copy(new CASNTUnit(unit));
    m_children.push_back(copy.get());
    copy.release();
}

unsigned long long CASNTUnit::ChildrenSize() const {
    // Summed in 64 bits so that many 32-bit child sizes cannot wrap. A child reporting 0xFFFFFFFF
    // pushes the sum toward the limit GetObjectSize checks.
    unsigned long long sum = 0;
    for (CASNTBaseRecord* child : m_children)
        sum += child->GetObjectSize();
    return sum;
}

DWORD CASNTUnit::GetObjectSize() {
    if (m_children.empty()) {
        // A childless unit with neither an encoding nor a value reports 0, which the writers treat
        // as ZUR_E_VALUE.
        if (!m_encoded.cbData && !m_value.cbData)
            return 0;
        return CASNTBaseRecord::GetObjectSize();
    }
    const unsigned long long sum = ChildrenSize();
    // Content lengths that reach ASNT_LENGTH_INDEFINITE cannot be written as a definite length, so
    // the too-large marker is returned.
    if (sum >= ASNT_LENGTH_INDEFINITE)
        return 0xFFFFFFFFu;
    const unsigned long long total = wire::IdentifierSize(m_info.dwTag) +
                                     wire::LengthSize(static_cast<DWORD>(sum)) + sum;
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

DWORD CASNTUnit::Write(void* buf, DWORD size, int* err) {
    int status = 0;
    DWORD written = 0;
    if (m_children.empty()) {
        const IdentObj& encoded = CASNTBaseRecord::GetEncoded(nullptr);
        if (!encoded.cbData) {
            status = ZUR_E_VALUE;
        } else if (!buf || size < encoded.cbData) {
            status = ZUR_E_RANGE;
        } else {
            std::memcpy(buf, encoded.pbData, encoded.cbData);
            written = encoded.cbData;
        }
    } else {
        const unsigned long long sum = ChildrenSize();
        const unsigned long long total =
            sum >= ASNT_LENGTH_INDEFINITE
                ? ~0ull
                : wire::IdentifierSize(m_info.dwTag) +
                      wire::LengthSize(static_cast<DWORD>(sum)) + sum;
        if (!buf || total > size) {
            status = ZUR_E_RANGE;
        } else {
            BYTE* p = static_cast<BYTE*>(buf);
            // The header always gets a definite length equal to the children's sum, even when the
            // unit was read in indefinite form.
            p += wire::PutIdentifier(p, m_info.bClass, m_info.bConstructed, m_info.dwTag);
            p += wire::PutLength(p, static_cast<DWORD>(sum));
            // Space left after the header; each child writes inside it, so the total can never be
            // exceeded.
            DWORD left = static_cast<DWORD>(total) - static_cast<DWORD>(p - static_cast<BYTE*>(buf));
            for (CASNTBaseRecord* child : m_children) {
                // A child failure stops the loop and the whole write returns 0, although the
                // octets already written stay in buf.
                const DWORD n = child->Write(p, left, &status);
                if (status != 0)
                    break;
                p += n;
                left -= n;
            }
            if (status == 0)
                written = static_cast<DWORD>(total);
        }
    }
    // Reported through err only: this writer never raises.
    if (err)
        *err = status;
    return status == 0 ? written : 0;
}

bool CASNTUnit::BuildEncoding(IdentObj& out, int* err) const {
    int status = 0;
    out.Clear();
    if (m_children.empty()) {
        // A childless unit uses its stored encoding, or else builds one from header and value as
        // the base GetEncoded does.
        if (m_encoded.cbData)
            out = m_encoded;
        else
            out = ASNTPutValue(m_info, m_value.cbData ? m_value.pbData : kNoBytes,
                               m_value.cbData);
        if (!out.cbData)
            status = ZUR_E_VALUE;
    } else {
        CASNTUnit* self = const_cast<CASNTUnit*>(this);  // children cache their own encodings
        // Sizing and writing go through the same ChildrenSize, so the allocated buffer matches
        // what Write fills.
        const DWORD size = self->GetObjectSize();
        if (size == 0xFFFFFFFFu) {
            status = ZUR_E_RANGE;
        } else {
            out.Alloc(size);
            self->Write(out.pbData, out.cbData, &status);
            if (status != 0)
                out.Clear();
        }
    }
    if (err)
        *err = status;
    return status == 0;
}

const IdentObj& CASNTUnit::GetEncoded(int* err) {
    if (m_children.empty())
        return CASNTBaseRecord::GetEncoded(err);
    // Rebuilt every time: the children may have changed through GetChild.
    IdentObj built;
    // Cleared first so that a failed build returns an empty encoding, never a stale one. The
    // reference is valid until the next call.
    m_built.Clear();
    if (BuildEncoding(built, nullptr))
        m_built = built;
    return m_built;
}

DWORD CASNTUnit::Read(const BYTE* data, DWORD size, int* err) {
    return Guarded(err, kUnitSource, [&](int& status) -> DWORD {
        // On failure the children are deleted, but m_info may still hold the partly read header.
        const DWORD n = ReadTree(data, size, 0, status);
        if (status != 0)
            DeleteChildren();
        return n;
    });
}

DWORD CASNTUnit::ReadTree(const BYTE* data, DWORD size, DWORD depth, int& status) {
    // All earlier state goes first, so a failed read never mixes old children with new ones.
    DeleteChildren();
    m_value.Clear();
    m_encoded.Clear();
    ClearInfo();
    status = 0;
    Header h;
    if (ParseHeader(data, size, h) != 0) {
        // Every header failure is reported as ZUR_E_BADTAG, whatever ParseHeader returned.
        status = ZUR_E_BADTAG;
        return 0;
    }
    // Checked before any child is read, so a deep tree stops at ASNT_MAX_NESTING + 1 levels.
    if (depth > ASNT_MAX_NESTING) {
        status = ZUR_E_CORRUPT;
        return 0;
    }
    m_info = h.info;
    const DWORD hl = h.headerLength;

    // Reads children from data[pos..end) until stop() says the content is complete.
    const auto readChild = [&](DWORD pos, DWORD end, DWORD& consumed) -> bool {
        Header ch;
        // Two zero octets are only allowed where the indefinite loop below expects them; inside a
        // definite content they fail.
        if (ParseHeader(data + pos, end - pos, ch) == 0 && IsEndOfContents(ch)) {
            status = ZUR_E_CORRUPT;  // end-of-contents where an element belongs
            return false;
        }
        std::unique_ptr<CASNTUnit> child(new CASNTUnit);
        consumed = child->ReadTree(data + pos, end - pos, depth + 1, status);
        if (status != 0)
            return false;
        m_children.push_back(child.get());
        child.release();
        return true;
    };

    if (h.info.bConstructed) {
        if (h.info.dwLength != ASNT_LENGTH_INDEFINITE) {
            // Compared against the space left after the header, so hl + dwLength is formed only
            // once it is known to fit.
            if (h.info.dwLength > size - hl) {
                status = ZUR_E_RANGE;
                return 0;
            }
            const DWORD end = hl + h.info.dwLength;
            // Each successful child consumes at least its header, so pos always advances. The
            // children must fill the content exactly, because each one parses within end − pos.
            for (DWORD pos = hl; pos < end;) {
                DWORD n = 0;
                if (!readChild(pos, end, n))
                    return 0;
                pos += n;
            }
            if (m_children.empty())
                TakeEncoding(IdentObj(data, hl));  // a constructed element with no content
            return end;
        }
        DWORD pos = hl;
        for (;;) {
            // The closing octets are tested before the end-of-data check, so input ending exactly
            // at 00 00 succeeds.
            if (size - pos >= 2 && data[pos] == 0 && data[pos + 1] == 0) {
                pos += 2;
                break;
            }
            if (pos >= size) {
                status = ZUR_E_CORRUPT;  // no end-of-contents octets
                return 0;
            }
            DWORD n = 0;
            if (!readChild(pos, size, n))
                return 0;
            pos += n;
        }
        // An empty indefinite unit is stored as its identifier plus a single 0 length octet, i.e.
        // the definite empty form. If the identifier needed 8 octets, nothing is stored.
        if (m_children.empty()) {
            BYTE empty[8];
            const DWORD idLen =
                wire::PutIdentifier(empty, h.info.bClass, h.info.bConstructed, h.info.dwTag);
            if (idLen < sizeof empty) {
                empty[idLen] = 0;
                TakeEncoding(IdentObj(empty, idLen + 1));
            }
        }
        // The count includes the closing octets, so a parent advances past them.
        return pos;
    }

    // Primitive elements: the extent adds the 2 closing octets for an indefinite form whose length
    // was measured.
    const unsigned long long extent = static_cast<unsigned long long>(hl) + h.info.dwLength +
                                      (h.indefiniteForm ? 2 : 0);
    if (extent > size) {
        status = ZUR_E_RANGE;
        return 0;
    }
    // Universal elements become leaf encodings; context elements may hold one nested element. Any
    // other class fails with ZUR_E_CORRUPT.
    switch (h.info.bClass) {
    case ASNT_CLASS_UNIVERSAL:
        TakeEncoding(IdentObj(data, static_cast<DWORD>(extent)));
        break;
    case ASNT_CLASS_CONTEXT: {
        // The content may be one complete element (an implicitly tagged wrapper).
        CASNTBaseRecord nested;
        int nestedStatus = 0;
        const DWORD n = h.info.dwLength
                            ? nested.Read(h.info.pbContent, h.info.dwLength, &nestedStatus)
                            : 0;
        // The nested element must consume the whole content, or the element is kept as an opaque
        // leaf. An empty content is always a leaf.
        if (h.info.dwLength && nestedStatus == 0 && n == h.info.dwLength) {
            std::unique_ptr<CASNTBaseRecord> child(new CASNTBaseRecord(nested));
            m_children.push_back(child.get());
            child.release();
        } else {
            TakeEncoding(IdentObj(data, static_cast<DWORD>(extent)));
        }
        break;
    }
    default:
        status = ZUR_E_CORRUPT;
        return 0;
    }
    return static_cast<DWORD>(extent);
}

// ---------------------------------------------------------------------------------------------
// Indefinite length in a file

DWORD ASNTGetIndefiniteLength(CZURFile& file, bool constructed, int* err) {
    // The file name, when it has one, becomes the source text of a raised status.
    const char* source = file.GetFileName();
    return Guarded(err, source && *source ? source : "ASNTGetIndefiniteLength",
                   [&](int& status) -> DWORD {
                       bool closed = false;
                       // The count includes the closing octets, and the file position is back
                       // where it started afterward.
                       const uint64_t n = MeasureIndefiniteFile(file, constructed, closed);
                       if (!closed) {
                           status = ZUR_E_CORRUPT;
                           return 0;
                       }
                       if (n > 0xFFFFFFFFull) {
                           status = ZUR_E_RANGE;
                           return 0;
                       }
                       return static_cast<DWORD>(n);
                   });
}
