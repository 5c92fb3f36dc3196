/*
 * Manages owned byte buffers for blob-shaped values: IdentObj over CRYPTOAPI_BLOB, and a bit-blob
 * variant that also carries an unused-bit count. It also converts between calendar fields and 100
 * ns counts since 1601, and wraps FILETIME with 64-bit arithmetic. Every buffer change goes
 * through AllocBytes, which raises XZURStatus instead of returning null. As a result, the methods
 * here keep pbData either null with cbData 0, or an array of exactly cbData bytes. The calendar
 * helpers count days from 1970 and shift by kDays1601To1970 to reach the 1601 origin. CZURFileTime
 * turns a local date into that count through mktime and stores it as two 32-bit halves.
 */
#include <asnt/identobj.h>

#include "internal.h"

#include <zurkit/datetime.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <cstring>
#include <ctime>
#include <new>

namespace asnt_internal {

// Every toolkit failure in these sources ends here; the third constructor argument is the raise
// flag that internal.h describes.
void Raise(int status, const char* source) {
    throw XZURStatus(status, source, true);
}

BYTE* AllocBytes(DWORD n) {
    // The nothrow form turns a failed allocation into ZUR_E_MEMORY rather than std::bad_alloc. The
    // bytes are left uninitialized, so callers must copy or fill them.
    BYTE* p = new (std::nothrow) BYTE[n];
    if (!p)
        Raise(ZUR_E_MEMORY, "");
    return p;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls last: January and February belong to the
    // previous year. An era is 400 years, or 146097 days (400 × 365 + 97 leap days). Example:
    // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 −
    // 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Inverse of DaysFromCivil; the negative branch rounds the era toward minus infinity so that
    // dates before 1970 land in the right 400-year era. Example: z 0 becomes 719468, giving era 4,
    // doe 135080, yoe 369, doy 306 and mp 10. That yields day 1, month 1 and year 1969 + 1 = 1970.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12. FieldsToFileTime checks the month range before this call by short-circuit,
    // so kDays is never indexed outside its 12 entries.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days between 1601-01-01 and 1970-01-01.
const int64_t kDays1601To1970 = 134774;

}  // namespace

bool FieldsToFileTime(const TimeFields& f, uint64_t& ft) {
    // Every field is range-checked first, including the day against its own month (29 February
    // only in leap years), so the arithmetic below never sees a negative day count. Example:
    // 1970-01-01 00:00:00.000 gives days 0 + 134774, seconds 11644473600 and ft
    // 116444736000000000.
    if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
        f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 ||
        f.millisecond > 999)
        return false;
    const int64_t days = DaysFromCivil(f.year, static_cast<unsigned>(f.month),
                                       static_cast<unsigned>(f.day)) + kDays1601To1970;
    const uint64_t seconds = static_cast<uint64_t>(days) * 86400u +
                             static_cast<uint64_t>(f.hour * 3600 + f.minute * 60 + f.second);
    // A millisecond is 10000 ticks; TimeFields cannot express anything finer.
    ft = seconds * kTicksPerSecond + static_cast<uint64_t>(f.millisecond) * 10000u;
    return true;
}

bool FileTimeToFields(uint64_t ft, TimeFields& f) {
    // Values with the top bit set are refused, as internal.h states. Any other value is split into
    // whole days, seconds of the day and milliseconds; sub-millisecond ticks are dropped.
    if (ft >> 63)
        return false;
    const uint64_t seconds = ft / kTicksPerSecond;
    // The day count is rebased to 1970 for CivilFromDays; ft 116444736000000000 gives 0 here,
    // which reads back as 1970-01-01 00:00:00.000.
    const int64_t days = static_cast<int64_t>(seconds / 86400u) - kDays1601To1970;
    const uint64_t rest = seconds % 86400u;
    CivilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(rest / 3600);
    f.minute = static_cast<int>(rest / 60 % 60);
    f.second = static_cast<int>(rest % 60);
    f.millisecond = static_cast<int>(ft % kTicksPerSecond / 10000u);
    return true;
}

}  // namespace asnt_internal

using asnt_internal::AllocBytes;

// ---------------------------------------------------------------------------------------------
// IdentObj

IdentObj::IdentObj() {
    cbData = 0;
    pbData = nullptr;
}

// A zero size keeps the empty state with no allocation; a null data pointer with a nonzero size
// gives that many zero bytes.
IdentObj::IdentObj(const BYTE* data, DWORD size) {
    cbData = 0;
    pbData = nullptr;
    if (size == 0)
        return;
    pbData = AllocBytes(size);
    cbData = size;
    if (data)
        std::memcpy(pbData, data, size);
    else
        std::memset(pbData, 0, size);
}

// Delegates to the byte constructor, so copying an empty object allocates nothing.
IdentObj::IdentObj(const IdentObj& other) : IdentObj(other.pbData, other.cbData) {}

IdentObj::~IdentObj() {
    delete[] pbData;
}

IdentObj& IdentObj::operator=(const IdentObj& other) {
    if (this != &other)
        Assign(other.pbData, other.cbData);
    return *this;
}

IdentObj& IdentObj::operator=(const CRYPTOAPI_BLOB& blob) {
    // The blob may be this object's own base part; assigning it to itself changes nothing.
    if (&blob != static_cast<const CRYPTOAPI_BLOB*>(this))
        Assign(blob.pbData, blob.cbData);
    return *this;
}

// Copies the characters without their terminating zero. A null pointer and a zero-length text both
// leave the object empty.
IdentObj& IdentObj::operator=(const char* text) {
    if (!text)
        Clear();
    else
        Assign(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
    return *this;
}

// Discards the old contents and leaves the new bytes uninitialized; the readers that call this
// fill them immediately.
void IdentObj::Alloc(DWORD size) {
    Clear();
    if (size == 0)
        return;
    pbData = AllocBytes(size);
    cbData = size;
}

void IdentObj::Assign(const BYTE* data, DWORD size) {
    if (!data || size == 0) {
        Clear();
        return;
    }
    // The source may lie inside our own bytes: copy before releasing them.
    BYTE* copy = AllocBytes(size);
    std::memcpy(copy, data, size);
    delete[] pbData;
    pbData = copy;
    cbData = size;
}

// Keeps the first min(old, new) bytes. Growing from 3 to 5 copies 3 and leaves the last 2
// uninitialized; shrinking from 5 to 3 copies 3.
void IdentObj::Resize(DWORD size) {
    if (size == cbData)
        return;
    if (size == 0) {
        Clear();
        return;
    }
    BYTE* bytes = AllocBytes(size);
    if (cbData)
        std::memcpy(bytes, pbData, cbData < size ? cbData : size);
    delete[] pbData;
    pbData = bytes;
    cbData = size;
}

void IdentObj::Clear() {
    delete[] pbData;
    pbData = nullptr;
    cbData = 0;
}

DWORD IdentObj::GetObjectSize() const {
    return cbData + 4;
}

bool IdentObj::operator==(const IdentObj& other) const {
    return *this == static_cast<const CRYPTOAPI_BLOB&>(other);
}

bool IdentObj::operator!=(const IdentObj& other) const {
    return !(*this == other);
}

// Zero-length blobs compare equal without dereferencing either pointer, so a null pbData on either
// side is never read.
bool IdentObj::operator==(const CRYPTOAPI_BLOB& blob) const {
    if (cbData != blob.cbData)
        return false;
    return cbData == 0 || std::memcmp(pbData, blob.pbData, cbData) == 0;
}

// Orders by length first, then bytewise: a 1-byte FF sorts before a 2-byte 00 00. Two empty
// objects are never less than each other.
bool IdentObj::operator<(const IdentObj& other) const {
    if (cbData != other.cbData)
        return cbData < other.cbData;
    return cbData != 0 && std::memcmp(pbData, other.pbData, cbData) < 0;
}

bool IdentObj::operator>(const IdentObj& other) const {
    return other < *this;
}

// Compares only up to the first zero byte, so the bytes 61 62 00 7A equal the text "ab". A buffer
// with no zero byte is compared whole.
bool IdentObj::operator==(const CZURString& text) const {
    DWORD n = 0;
    while (n < cbData && pbData[n] != 0)
        ++n;
    if (static_cast<DWORD>(text.GetLength()) != n)
        return false;
    return n == 0 || std::memcmp(pbData, static_cast<const char*>(text), n) == 0;
}

bool IdentObj::operator!=(const CZURString& text) const {
    return !(*this == text);
}

// ---------------------------------------------------------------------------------------------
// CZURCryptBitBlob

CZURCryptBitBlob::CZURCryptBitBlob() : cUnusedBits(0) {}

CZURCryptBitBlob::CZURCryptBitBlob(const CZURCryptBitBlob& other)
    : IdentObj(other), cUnusedBits(other.cUnusedBits) {}

CZURCryptBitBlob::~CZURCryptBitBlob() = default;

CZURCryptBitBlob& CZURCryptBitBlob::operator=(const CZURCryptBitBlob& other) {
    if (this != &other) {
        IdentObj::operator=(other);
        cUnusedBits = other.cUnusedBits;
    }
    return *this;
}

// No self check is needed here: Assign copies before it releases, so a blob pointing into this
// object's own bytes is still copied intact.
CZURCryptBitBlob& CZURCryptBitBlob::operator=(const CRYPT_BIT_BLOB& blob) {
    Assign(blob.pbData, blob.cbData);
    cUnusedBits = blob.cUnusedBits;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// CZURFileTime

namespace {

uint64_t Get64(const FILETIME& t) {
    // Joins the two 32-bit halves so that comparison and arithmetic act on a single 64-bit tick
    // count.
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

void Set64(FILETIME& t, uint64_t v) {
    t.dwLowDateTime = static_cast<DWORD>(v);
    t.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// The UTC instant of a local date and time: the local midnight of 1970-01-01 as the C library
// sees it, plus the date's seconds since then in local reckoning.
uint64_t FromLocal(const CZURDateTime& local) {
    std::tm epoch{};
    epoch.tm_year = 70;
    epoch.tm_mon = 0;
    epoch.tm_mday = 1;
    epoch.tm_isdst = -1;
    // With tm_isdst set to -1, mktime itself decides whether daylight saving applies to that date
    // in the local zone.
    const time_t localEpoch = std::mktime(&epoch);
    const int64_t unixSeconds = static_cast<int64_t>(localEpoch) + local.GetSecondsSince1970();
    // Outside what a FILETIME holds (before 1601 or beyond the year 30827): 1970-01-01.
    const int64_t kMin = -11644473600LL;
    const int64_t kMax = 910670515199LL;  // 30827-12-31 23:59:59
    // kMin is 134774 days × 86400 seconds before 1970, so s − kMin counts seconds since 1601. An
    // out-of-range input maps to s 0, giving 116444736000000000 ticks.
    const int64_t s = unixSeconds < kMin || unixSeconds > kMax ? 0 : unixSeconds;
    return static_cast<uint64_t>(s - kMin) * asnt_internal::kTicksPerSecond;
}

}  // namespace

CZURFileTime::CZURFileTime() {
    Set64(*this, 0);
}

CZURFileTime::CZURFileTime(DWORD low, DWORD high) {
    dwLowDateTime = low;
    dwHighDateTime = high;
}

CZURFileTime::CZURFileTime(const CZURDateTime& local) {
    Set64(*this, FromLocal(local));
}

CZURFileTime& CZURFileTime::operator=(const CZURFileTime& other) {
    Set(other);
    return *this;
}

CZURFileTime& CZURFileTime::operator=(const CZURDateTime& local) {
    Set64(*this, FromLocal(local));
    return *this;
}

void CZURFileTime::Set(DWORD low, DWORD high) {
    dwLowDateTime = low;
    dwHighDateTime = high;
}

void CZURFileTime::Set(const CZURFileTime& other) {
    dwLowDateTime = other.dwLowDateTime;
    dwHighDateTime = other.dwHighDateTime;
}

// Unsigned 64-bit arithmetic: sums and differences wrap modulo 2^64 rather than failing.
CZURFileTime& CZURFileTime::operator+=(const CZURFileTime& other) {
    Set64(*this, Get64(*this) + Get64(other));
    return *this;
}

CZURFileTime& CZURFileTime::operator-=(const CZURFileTime& other) {
    Set64(*this, Get64(*this) - Get64(other));
    return *this;
}

CZURFileTime CZURFileTime::operator+(const CZURFileTime& other) const {
    CZURFileTime r(*this);
    r += other;
    return r;
}

CZURFileTime CZURFileTime::operator-(const CZURFileTime& other) const {
    CZURFileTime r(*this);
    r -= other;
    return r;
}

bool CZURFileTime::operator<(const CZURFileTime& other) const {
    return Get64(*this) < Get64(other);
}

bool CZURFileTime::operator>(const CZURFileTime& other) const {
    return Get64(*this) > Get64(other);
}
