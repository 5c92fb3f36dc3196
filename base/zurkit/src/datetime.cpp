// Dates and times: CZURTime, CZURDate, CZURDateTime, CZURUTCDateTime and the epoch FILETIME.
#include <zurkit/datetime.h>
#include <zurkit/system.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Gregorian leap rule. 1900 is not a leap year and 2000 is. Negative years work too, since each
// test only compares a remainder with zero.
bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1-12 because it indexes kDays directly. Callers such as CZURDate::IsValid
// check the month range before calling.
int DaysInMonth(int64_t year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Division rounded toward negative infinity; b must not be zero. For example, FloorDiv(-1, 12)
// gives -1 where plain division gives 0. The date code depends on this for days and months before
// 1970 or below 1.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the given proleptic Gregorian date. The month may lie outside
// 1-12 and the day outside the month: both carry over as a calendar would.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Moves whole years out of the month. Month 13 becomes January of the next year, and month 0
    // becomes December of the year before, because FloorDiv(-1, 12) is -1.
    year += FloorDiv(month - 1, 12);
    month = month - 1 - 12 * FloorDiv(month - 1, 12) + 1;
    // Count from March, so that the leap day ends the year.
    int64_t y = month <= 2 ? year - 1 : year;
    // Splits the March-based year into 400-year eras of 146097 days each. yoe is the year within
    // its era, 0-399.
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    // mp counts months from March: March is 0, January is 10 and February is 11. (153 * mp + 2) /
    // 5 is the day offset of that month from March 1; April, for example, gives 155 / 5 = 31.
    int64_t mp = (month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 makes 1970-01-01 day 0. For that date y is 1969, era is 4, yoe is 369, doy is 306 and
    // doe is 135080, and 4 * 146097 + 135080 = 719468. A day beyond the month's length simply runs
    // on into later days.
    return era * 146097 + doe - 719468 + (day - 1);
}

// Seconds of broken-down fields counted as if they were UTC.
int64_t CalendarSeconds(const struct tm& t)
{
    // Ignores tm_isdst and any zone, so two breakdowns of the same instant differ by exactly their
    // clock offset.
    return DaysFromCivil(int64_t(t.tm_year) + 1900, int64_t(t.tm_mon) + 1, t.tm_mday) * 86400 +
           int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

int ClampToInt(int64_t v)
{
    // Saturates instead of wrapping. Year fields near INT_MIN or INT_MAX therefore still produce a
    // defined tm_year.
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The local calendar time of the fields, with daylight saving left to the C library.
__time64_t LocalCalendarTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    // The subtraction is done in 64 bits, so a year near INT_MIN cannot overflow before it is
    // clamped.
    t.tm_year = ClampToInt(int64_t(year) - 1900);
    t.tm_mon = ClampToInt(int64_t(month) - 1);
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    // _mktime64 normalises fields that are out of range, such as the 32nd day of a month, and
    // returns -1 when it cannot represent the time.
    return _mktime64(&t);
}

__time64_t LocalEpoch()
{
    // Local midnight at the start of 1970-01-01. Subtracting it from another local calendar time
    // counts seconds on the local clock, so the zone's offset cancels out.
    return LocalCalendarTime(1970, 1, 1, 0, 0, 0);
}

bool FitsSystemTime(int year, int month, int day)
{
    // The year range is the one SYSTEMTIME and FILETIME accept, and it also keeps the WORD casts
    // in CZURDate::Format exact. The day is only checked against 31, so a date like 30 February
    // still fails later inside GetDateFormatA.
    return year >= 1601 && year <= 30827 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CZURTime

CZURTime::CZURTime()
{
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    m_hour = st.wHour;
    m_minute = st.wMinute;
    m_second = st.wSecond;
    m_millisecond = st.wMilliseconds;
}

// Stores the values without checking them; IsValid is the range check.
CZURTime::CZURTime(int hour, int minute, int second, int millisecond)
    : m_hour(hour), m_minute(minute), m_second(second), m_millisecond(millisecond)
{
}

bool CZURTime::operator==(const CZURTime& other) const
{
    return m_hour == other.m_hour && m_minute == other.m_minute && m_second == other.m_second &&
           m_millisecond == other.m_millisecond;
}

// Lexicographic order: hour first, then minute, second and millisecond.
bool CZURTime::operator<(const CZURTime& other) const
{
    if (m_hour != other.m_hour)
        return m_hour < other.m_hour;
    if (m_minute != other.m_minute)
        return m_minute < other.m_minute;
    if (m_second != other.m_second)
        return m_second < other.m_second;
    return m_millisecond < other.m_millisecond;
}

bool CZURTime::IsValid() const
{
    return m_hour >= 0 && m_hour <= 23 && m_minute >= 0 && m_minute <= 59 && m_second >= 0 &&
           m_second <= 59 && m_millisecond >= 0 && m_millisecond <= 999;
}

// Kind 0 pads the hour with a space, kind 1 with a zero, and kind 3 uses the locale's format. Any
// other kind, or a failure, returns an empty string.
CZURString CZURTime::Format(int kind) const
{
    CZURString text;
    switch (kind) {
    case 0:
        text.Format("%2d:%02d:%02d", m_hour, m_minute, m_second);
        break;
    case 1:
        text.Format("%02d:%02d:%02d", m_hour, m_minute, m_second);
        break;
    case 3: {
        if (!IsValid())
            break;
        SYSTEMTIME st = {};
        // The date fields come from today's local date and only the time fields are replaced. This
        // hands GetTimeFormatA a complete, real SYSTEMTIME.
        GetLocalTime(&st);
        st.wHour = static_cast<WORD>(m_hour);
        st.wMinute = static_cast<WORD>(m_minute);
        st.wSecond = static_cast<WORD>(m_second);
        st.wMilliseconds = static_cast<WORD>(m_millisecond);
        char buf[100];
        // LOCALE_NOUSEROVERRIDE selects the locale's default time format rather than the user's
        // customised one. If the call returns 0, text stays empty.
        if (GetTimeFormatA(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, buf,
                           sizeof buf) > 0)
            text = buf;
        break;
    }
    default:
        break;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// CZURDate

CZURDate::CZURDate()
{
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    m_day = st.wDay;
    m_month = st.wMonth;
    m_year = st.wYear;
}

CZURDate::CZURDate(int year, int month, int day) : m_day(day), m_month(month), m_year(year)
{
}

bool CZURDate::operator==(const CZURDate& other) const
{
    return m_year == other.m_year && m_month == other.m_month && m_day == other.m_day;
}

bool CZURDate::operator<(const CZURDate& other) const
{
    if (m_year != other.m_year)
        return m_year < other.m_year;
    if (m_month != other.m_month)
        return m_month < other.m_month;
    return m_day < other.m_day;
}

// kFirstValidYear and kLastValidYear bound the year. The day is checked against the real length of
// the month, leap years included.
bool CZURDate::IsValid() const
{
    if (m_year < kFirstValidYear || m_year > kLastValidYear || m_month < 1 || m_month > 12)
        return false;
    // The very first day of kFirstValidYear is rejected even though it lies inside the range.
    if (m_year == kFirstValidYear && m_month == 1 && m_day == 1)
        return false;
    return m_day >= 1 && m_day <= DaysInMonth(m_year, m_month);
}

// Returns 0 for Sunday through 6 for Saturday, matching SYSTEMTIME::wDayOfWeek.
int CZURDate::GetDayOfWeek() const
{
    // 1970-01-01 was a Thursday.
    int64_t days = DaysFromCivil(m_year, m_month, m_day);
    // This computes the floored value of (days + 4) mod 7. For 1970-01-04, days is 3, and 3 - 7 +
    // 4 gives 0, a Sunday.
    return static_cast<int>(days - 7 * FloorDiv(days + 4, 7) + 4);
}

int CZURDate::GetDayOfYear() const
{
    // Zero-based, so 1 January gives 0 and 1 February gives 31.
    return static_cast<int>(DaysFromCivil(m_year, m_month, m_day) - DaysFromCivil(m_year, 1, 1));
}

CZURString CZURDate::Format(int kind) const
{
    CZURString text;
    DWORD flags = 0;
    const char* picture = nullptr;
    CZURString yearMonthPicture;
    switch (kind) {
    case 0:
        // Kinds 0 and 1 return at once and skip the FitsSystemTime range check.
        return text.Format("%2d.%02d.%4d", m_day, m_month, m_year);
    case 1:
        return text.Format("%02d.%02d.%4d", m_day, m_month, m_year);
    case 3:
        flags = DATE_SHORTDATE;
        break;
    case 4:
        flags = DATE_LONGDATE;
        break;
    case 5:
        // With a picture string, flags stays 0, and GetDateFormatA then formats from the picture
        // alone.
        if (ZUR::g_isWindowsNT4OrOlder) {
            // Those systems know no year-and-month format of their own.
            yearMonthPicture = "MMMM yyyy";
            ZUR::MessageLanguage lang;
            // The quoted text is added only when GetMessageLanguage succeeds and reports number 0.
            // Single quotes make GetDateFormatA copy the enclosed text verbatim.
            if (ZUR::GetMessageLanguage(lang) && lang.number == 0)
                yearMonthPicture += " 'г.'";
            // yearMonthPicture is declared before the switch, so the pointer stays valid until
            // GetDateFormatA has used it.
            picture = yearMonthPicture;
        } else {
            flags = DATE_YEARMONTH;
        }
        break;
    default:
        return text;
    }
    // Any date outside the range SYSTEMTIME accepts returns an empty string.
    if (!FitsSystemTime(m_year, m_month, m_day))
        return text;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(m_year);
    st.wMonth = static_cast<WORD>(m_month);
    st.wDay = static_cast<WORD>(m_day);
    st.wDayOfWeek = static_cast<WORD>(GetDayOfWeek());
    char buf[100];
    if (GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, picture, buf, sizeof buf) > 0)
        text = buf;
    return text;
}

// ---------------------------------------------------------------------------------------------
// CZURDateTime

CZURDateTime::CZURDateTime(bool local) : CZURDate(0, 0, 0), CZURTime(0, 0, 0, 0)
{
    // The bases were built with zeros rather than by their default constructors. That way the
    // clock is read only once and the date and time come from the same moment.
    SYSTEMTIME st = {};
    if (local)
        GetLocalTime(&st);
    else
        GetSystemTime(&st);
    m_year = st.wYear;
    m_month = st.wMonth;
    m_day = st.wDay;
    m_hour = st.wHour;
    m_minute = st.wMinute;
    m_second = st.wSecond;
    m_millisecond = st.wMilliseconds;
}

CZURDateTime::CZURDateTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond)
    : CZURDate(year, month, day), CZURTime(hour, minute, second, millisecond)
{
}

// The inverse of GetSecondsSince1970: seconds are counted on the local clock from local midnight
// at the start of 1970. If the addition overflows or the breakdown fails, the object keeps
// 1970-01-01 00:00:00.
CZURDateTime::CZURDateTime(__int64 seconds) : CZURDate(1970, 1, 1), CZURTime(0, 0, 0, 0)
{
    __time64_t t;
    if (__builtin_add_overflow(LocalEpoch(), seconds, &t))
        return;
    struct tm* parts = _localtime64(&t);
    // Checked so that adding 1900 to tm_year cannot overflow int.
    if (!parts || parts->tm_year > INT_MAX - 1900)
        return;
    m_year = parts->tm_year + 1900;
    m_month = parts->tm_mon + 1;
    m_day = parts->tm_mday;
    m_hour = parts->tm_hour;
    m_minute = parts->tm_min;
    m_second = parts->tm_sec;
}

__int64 CZURDateTime::GetSecondsSince1970() const
{
    // For example, 1970-01-02 00:00:00 gives 86400, provided no daylight-saving change falls
    // between the two dates.
    return LocalCalendarTime(m_year, m_month, m_day, m_hour, m_minute, m_second) - LocalEpoch();
}

bool CZURDateTime::operator==(const CZURDateTime& other) const
{
    return CZURDate::operator==(other) && CZURTime::operator==(other);
}

bool CZURDateTime::operator<(const CZURDateTime& other) const
{
    if (CZURDate::operator<(other))
        return true;
    // Reached only when this date is not earlier; the times decide only when the dates are equal.
    return CZURDate::operator==(other) && CZURTime::operator<(other);
}

bool CZURDateTime::IsValid() const
{
    return CZURDate::IsValid() && CZURTime::IsValid();
}

CZURString CZURDateTime::Format(int dateKind, int timeKind, int order) const
{
    // Order 0 puts the date first, order 1 the time first, and any other order returns an empty
    // string. If either part formats to empty, a lone leading or trailing space remains.
    if (order == 0)
        return CZURDate::Format(dateKind) + " " + CZURTime::Format(timeKind);
    if (order == 1)
        return CZURTime::Format(timeKind) + " " + CZURDate::Format(dateKind);
    return CZURString();
}

void CZURDateTime::ToLocal(CZURDateTime& out) const
{
    // One instant broken down both ways, so the difference cannot straddle a clock tick, and
    // compared as plain calendar values, so that no daylight-saving guess enters it.
    __time64_t now = _time64(nullptr);
    // Zero-filled so that a failed breakdown leaves tm_mday at 0. A successful one is always 1-31,
    // which makes the test below possible.
    struct tm local = {};
    struct tm utc = {};
    struct tm* parts = _localtime64(&now);
    if (parts)
        local = *parts;
    parts = _gmtime64(&now);
    if (parts)
        utc = *parts;
    int32_t difference = 0;
    if (local.tm_mday != 0 && utc.tm_mday != 0)
        difference = static_cast<int32_t>(CalendarSeconds(local) - CalendarSeconds(utc));
    // The stored fields are read as if on the local clock, the offset is added, and the result is
    // broken down again.
    out = CZURDateTime(GetSecondsSince1970() + __int64(difference));
}

// ---------------------------------------------------------------------------------------------
// CZURUTCDateTime

CZURUTCDateTime::CZURUTCDateTime() : CZURDateTime(false)
{
}

CZURUTCDateTime::CZURUTCDateTime(__int64 seconds) : CZURDateTime(seconds)
{
}

// ---------------------------------------------------------------------------------------------

BOOL ZUR::GetEpochFileTime(FILETIME* out)
{
    // Builds 1970-01-01 00:00 as a local time and converts it to a UTC FILETIME. Returns FALSE for
    // a null out or when either conversion fails.
    if (!out)
        return FALSE;
    SYSTEMTIME st = {};
    st.wYear = 1970;
    st.wMonth = 1;
    st.wDay = 1;
    st.wDayOfWeek = 4;
    FILETIME local;
    if (!SystemTimeToFileTime(&st, &local))
        return FALSE;
    return LocalFileTimeToFileTime(&local, out);
}

// ---------------------------------------------------------------------------------------------
// DOS-style dates and times. They keep their own time-zone convention: the short TZ form, EST5EDT
// when TZ holds anything else, and the old North American daylight-saving dates. The zone is
// read afresh for each call and kept on the stack, so concurrent calls share nothing.

namespace {

struct DosZone {
    // 18000 seconds is five hours, with daylight saving on, which matches the EST5EDT default.
    int64_t offset = 18000;  // seconds west of UTC
    bool daylight = true;
};

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

DosZone ReadDosZone()
{
    DosZone zone;
    const char* tz = getenv("TZ");
    // The TZ value must start with three letters followed by a sign or a digit. Anything else
    // keeps the default zone.
    if (!tz || strlen(tz) < 4 || !IsAsciiLetter(tz[0]) || !IsAsciiLetter(tz[1]) ||
        !IsAsciiLetter(tz[2]) || !(tz[3] == '+' || tz[3] == '-' || IsAsciiDigit(tz[3])))
        return zone;
    char* end = nullptr;
    // For "PST8PDT" this reads 8, giving an offset of 28800. For "JST-9" it reads -9, giving
    // -32400, which is east of UTC.
    long hours = strtol(tz + 3, &end, 10);
    if (hours < INT32_MIN)
        hours = INT32_MIN;
    else if (hours > INT32_MAX)
        hours = INT32_MAX;
    zone.offset = int64_t(hours) * 3600;
    zone.daylight = false;
    const char* p = end ? end : tz + 3;
    // Skips digits, signs and other characters to reach the daylight name, such as "PDT".
    while (*p && !IsAsciiLetter(*p))
        ++p;
    // The checks stop at the first failure, so the terminator is never read past. Without three
    // letters, as in "JST-9", daylight saving stays off.
    if (IsAsciiLetter(p[0]) && IsAsciiLetter(p[1]) && IsAsciiLetter(p[2]))
        zone.daylight = true;
    return zone;
}

// Day number (from 1970-01-01) of the Sunday on or before the given day.
int64_t SundayOnOrBefore(int64_t day)
{
    // Day 0, a Thursday, gives 0 - 4 = -4, which is 1969-12-28, a Sunday. A day that is already a
    // Sunday is returned unchanged.
    return day - (day + 4 - 7 * FloorDiv(day + 4, 7));
}

// Daylight saving runs from 2:00 local standard time on its first day to 2:00 local daylight
// time (1:00 standard) on its last. `hour` counts hours from 1970-01-01 00:00 on the local
// clock: wall-clock time when `wallClock` is set, standard time otherwise.
bool DaylightApplies(int64_t year, int64_t hour, bool wallClock)
{
    // Before 1987 daylight saving starts on the last Sunday of April; from 1987 on, the first
    // Sunday of April. In 1990, for example, that is 1 April. It ends on the last Sunday of
    // October.
    int64_t firstDay = year < 1987 ? SundayOnOrBefore(DaysFromCivil(year, 4, 30))
                                   : SundayOnOrBefore(DaysFromCivil(year, 4, 7));
    int64_t lastDay = SundayOnOrBefore(DaysFromCivil(year, 10, 31));
    // The end hour is 2 on the wall clock but 1 in standard time, because the clocks still show
    // daylight time until then.
    return hour >= firstDay * 24 + 2 && hour < lastDay * 24 + (wallClock ? 2 : 1);
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    days += 719468;
    int64_t era = FloorDiv(days, 146097);
    int64_t doe = days - era * 146097;
    // Removes the leap days inside the era before dividing by 365, giving the year of the era,
    // 0-399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began the previous calendar year,
    // hence the extra 1. Day 0 runs back through era 4, yoe 369, doy 306 and mp 10 to 1970-01-01.
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

// A null date is ignored.
void ZUR::GetDosDate(DOSDATE* date)
{
    if (!date)
        return;
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    date->year = st.wYear;
    date->month = static_cast<uint8_t>(st.wMonth);
    date->day = static_cast<uint8_t>(st.wDay);
}

void ZUR::GetDosTime(DOSTIME* time)
{
    if (!time)
        return;
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    time->hour = static_cast<uint8_t>(st.wHour);
    time->minute = static_cast<uint8_t>(st.wMinute);
    time->second = static_cast<uint8_t>(st.wSecond);
    // Milliseconds are truncated to hundredths, so 999 ms becomes 99.
    time->hundredths = static_cast<uint8_t>(st.wMilliseconds / 10);
}

__int64 ZUR::DosToUnix(const DOSDATE* date, const DOSTIME* time)
{
    // Only the month is checked; a day beyond the month carries into the next month through
    // DaysFromCivil.
    if (!date || !time || date->month < 1 || date->month > 12)
        return -1;
    DosZone zone = ReadDosZone();
    int64_t hours = DaysFromCivil(date->year, date->month, date->day) * 24 + time->hour;
    // Subtracting an hour turns wall-clock daylight time into standard time.
    if (zone.daylight && DaylightApplies(date->year, hours, true))
        hours -= 1;
    // The offset counts seconds west, so adding it gives UTC. With EST5EDT, 1990-07-01 12:00
    // becomes 11:00 standard time and then 16:00 UTC.
    return zone.offset + hours * 3600 + int64_t(time->minute) * 60 + time->second;
}

void ZUR::UnixToDos(__int64 t, DOSDATE* date, DOSTIME* time)
{
    DosZone zone = ReadDosZone();
    int64_t local;
    // On overflow the function returns and leaves both outputs untouched.
    if (__builtin_sub_overflow(t, zone.offset, &local))
        return;
    int64_t year;
    int month, day;
    CivilFromDays(FloorDiv(local, 86400), year, month, day);
    // The test runs on standard time, because local has not yet been moved to daylight time. The
    // date is recomputed only when the added hour applies.
    if (zone.daylight && DaylightApplies(year, FloorDiv(local, 3600), false)) {
        if (__builtin_add_overflow(local, int64_t(3600), &local))
            return;
        CivilFromDays(FloorDiv(local, 86400), year, month, day);
    }
    if (year < INT32_MIN || year > INT32_MAX)
        return;
    // Always 0-86399, because FloorDiv rounds down. For example, t = -1 with offset 0 gives
    // 1969-12-31 23:59:59.
    int64_t secondOfDay = local - FloorDiv(local, 86400) * 86400;
    if (date) {
        date->year = static_cast<int32_t>(year);
        date->month = static_cast<uint8_t>(month);
        date->day = static_cast<uint8_t>(day);
    }
    if (time) {
        time->hour = static_cast<uint8_t>(secondOfDay / 3600);
        time->minute = static_cast<uint8_t>(secondOfDay / 60 % 60);
        time->second = static_cast<uint8_t>(secondOfDay % 60);
        time->hundredths = 0;
    }
}
