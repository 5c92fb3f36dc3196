// Dates and times of the base library: time of day, calendar date, both together (local or
// UTC), seconds since 1970 on the local clock, their texts, and DOS-style date and time records.
//
// All second counts are 64-bit, so dates after January 2038 work like any other.
#pragma once

#include <win32/win32.h>
#include <zurkit/string.h>

#include <cstdint>

// Time of day.
class CZURTime {
public:
    CZURTime();  // the current local time
    CZURTime(int hour, int minute, int second, int millisecond);
    CZURTime(const CZURTime&) = default;
    CZURTime& operator=(const CZURTime&) = default;
    virtual ~CZURTime() = default;

    int GetHour() const { return m_hour; }
    int GetMinute() const { return m_minute; }
    int GetSecond() const { return m_second; }
    int GetMillisecond() const { return m_millisecond; }
    void SetHour(int hour) { m_hour = hour; }
    void SetMinute(int minute) { m_minute = minute; }
    void SetSecond(int second) { m_second = second; }
    void SetMillisecond(int millisecond) { m_millisecond = millisecond; }

    bool operator==(const CZURTime& other) const;
    bool operator!=(const CZURTime& other) const { return !(*this == other); }
    bool operator<(const CZURTime& other) const;
    bool operator<=(const CZURTime& other) const { return !(other < *this); }
    bool operator>(const CZURTime& other) const { return other < *this; }
    bool operator>=(const CZURTime& other) const { return !(*this < other); }

    bool IsValid() const;

    // kind 0: "%2d:%02d:%02d", 1: "%02d:%02d:%02d", 3: the system's time format of the
    // user's locale; any other kind gives the empty string.
    CZURString Format(int kind) const;

protected:
    int32_t m_hour;
    int32_t m_minute;
    int32_t m_second;
    int32_t m_millisecond;
};

// Calendar date.
class CZURDate {
public:
    CZURDate();  // today's local date
    CZURDate(int year, int month, int day);
    CZURDate(const CZURDate&) = default;
    CZURDate& operator=(const CZURDate&) = default;
    virtual ~CZURDate() = default;

    int GetYear() const { return m_year; }
    int GetMonth() const { return m_month; }
    int GetDay() const { return m_day; }
    void SetYear(int year) { m_year = year; }
    void SetMonth(int month) { m_month = month; }
    void SetDay(int day) { m_day = day; }

    bool operator==(const CZURDate& other) const;
    bool operator!=(const CZURDate& other) const { return !(*this == other); }
    bool operator<(const CZURDate& other) const;
    bool operator<=(const CZURDate& other) const { return !(other < *this); }
    bool operator>(const CZURDate& other) const { return other < *this; }
    bool operator>=(const CZURDate& other) const { return !(*this < other); }

    // Years 1971 to 3000 without 1971-01-01; Gregorian month lengths (2100 has no 29 February).
    bool IsValid() const;
    int GetDayOfWeek() const;  // 0 Sunday .. 6 Saturday
    int GetDayOfYear() const;  // 0 for the first of January

    // kind 0: "%2d.%02d.%4d" (day, month, year), 1: "%02d.%02d.%4d", 3: the system's short
    // date, 4: its long date, 5: year and month; any other kind gives the empty string.
    CZURString Format(int kind) const;

    static constexpr int kFirstValidYear = 1971;
    // The run-time library's 64-bit time functions are defined up to the end of 3000.
    static constexpr int kLastValidYear = 3000;

protected:
    int32_t m_day;
    int32_t m_month;
    int32_t m_year;
};

// Date and time together.
class CZURDateTime : public CZURDate, public CZURTime {
public:
    // Now, from the local clock or (local false) from the UTC clock, milliseconds included.
    explicit CZURDateTime(bool local = true);
    CZURDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
    // The date and time that lies `seconds` after 1970-01-01 00:00:00 on the local clock;
    // milliseconds 0.
    explicit CZURDateTime(__int64 seconds);
    CZURDateTime(const CZURDateTime&) = default;
    CZURDateTime& operator=(const CZURDateTime&) = default;
    ~CZURDateTime() override = default;

    // Seconds from 1970-01-01 00:00:00 to this date and time, both read as local times.
    __int64 GetSecondsSince1970() const;

    bool operator==(const CZURDateTime& other) const;
    bool operator!=(const CZURDateTime& other) const { return !(*this == other); }
    bool operator<(const CZURDateTime& other) const;
    bool operator<=(const CZURDateTime& other) const { return !(other < *this); }
    bool operator>(const CZURDateTime& other) const { return other < *this; }
    bool operator>=(const CZURDateTime& other) const { return !(*this < other); }

    bool IsValid() const;

    // order 0: date, a space, time; order 1: time, a space, date; any other: empty.
    CZURString Format(int dateKind, int timeKind, int order) const;

    // Takes this value as UTC and writes it as local time, shifted by the present difference
    // between the local and the UTC clock.
    void ToLocal(CZURDateTime& out) const;
};

// Date and time from the UTC clock.
class CZURUTCDateTime : public CZURDateTime {
public:
    CZURUTCDateTime();
    explicit CZURUTCDateTime(__int64 seconds);
};

namespace ZUR {

struct DOSDATE {
    int32_t year;
    uint8_t day;
    uint8_t month;
};

struct DOSTIME {
    uint8_t minute;
    uint8_t hour;
    uint8_t hundredths;
    uint8_t second;
};

// The instant 1970-01-01 00:00:00 local time, as a UTC FILETIME.
BOOL GetEpochFileTime(FILETIME* out);

void GetDosDate(DOSDATE* date);
void GetDosTime(DOSTIME* time);

// The DOS-style conversions read their time zone from the TZ variable in its short form
// ("EST5EDT", "MSK-3"); anything else means EST5EDT. Daylight saving follows the old North
// American rule (April to the last Sunday of October). They change neither the environment
// nor the C library's time-zone state.
//
// Seconds since 1970-01-01 00:00:00 UTC of a local DOS date and time; -1 for a null
// argument or a month outside 1-12.
__int64 DosToUnix(const DOSDATE* date, const DOSTIME* time);
// The reverse; hundredths 0. A null pointer leaves that part out.
void UnixToDos(__int64 t, DOSDATE* date, DOSTIME* time);

}  // namespace ZUR
