// FILETIME, SYSTEMTIME and local-time conversions, DOS times, ticks and date/time formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "win32/win32.h"

namespace {

// Sets TZ for one test and restores the previous value (and tzset) afterwards.
class ZoneGuard {
public:
    // getenv's result may be invalidated by setenv, so the old value is copied before TZ is
    // changed. tzset makes the C library reread the zone.
    explicit ZoneGuard(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        // Without this second tzset, the restored TZ would not take effect for later tests.
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// The two halves join into one count of 100-nanosecond ticks since 1601.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME FromTicks(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
// The gap from 1601 to 1970 is 11644473600 seconds, scaled by 10^7 ticks per second; Unix time 0
// gives 116444736000000000 ticks.
FILETIME FromUnix(int64_t seconds) { return FromTicks(static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL); }
// Integer division drops any fraction of a second.
int64_t ToUnix(const FILETIME& ft) { return static_cast<int64_t>(Ticks(ft) / 10000000ULL) - 11644473600LL; }

// wDayOfWeek is left zero; the conversions read only the fields set here.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

TEST(FileTime, SystemTimeRoundTrip) {
    // The start of 1601 is tick 0, the start of the FILETIME count.
    SYSTEMTIME st = St(1601, 1, 1);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Ticks(ft), 0u);
    st = St(1970, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Ticks(ft), 116444736000000000ULL);
    // For 2011-01-31 10:20:31.999 UTC, the whole seconds give Unix time 1296469231; the 999 ms
    // survive only in the round trip below, which also fills in the day of the week.
    st = St(2011, 1, 31, 10, 20, 31, 999);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(ToUnix(ft), 1296469231);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2011);
    EXPECT_EQ(back.wMonth, 1);
    EXPECT_EQ(back.wDay, 31);
    EXPECT_EQ(back.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(back.wHour, 10);
    EXPECT_EQ(back.wMinute, 20);
    EXPECT_EQ(back.wSecond, 31);
    EXPECT_EQ(back.wMilliseconds, 999);
}

TEST(FileTime, DatesPast2038) {
    // All of these lie past the 32-bit time_t limit, up to year 30827, and each must survive a
    // round trip unchanged.
    const SYSTEMTIME dates[] = {St(2038, 1, 19, 3, 14, 8), St(2040, 2, 29, 12), St(2100, 12, 31, 23, 59, 59),
                                St(9999, 12, 31), St(30827, 12, 31, 23, 59, 59, 999)};
    for (const auto& st : dates) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft)) << st.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, st.wYear);
        EXPECT_EQ(back.wMonth, st.wMonth);
        EXPECT_EQ(back.wDay, st.wDay);
        EXPECT_EQ(back.wSecond, st.wSecond);
        EXPECT_EQ(back.wMilliseconds, st.wMilliseconds);
    }
    SYSTEMTIME st = St(2040, 2, 29, 12);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // 2040-02-29 12:00 UTC is 2214129600 seconds after 1970.
    EXPECT_EQ(ToUnix(ft), 2214129600);
    // _mktime64 / _localtime64 / _gmtime64 past 2038.
    ZoneGuard zone("UTC");
    struct tm tm{};
    tm.tm_year = 2040 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    EXPECT_EQ(_mktime64(&tm), 2214129600);
    __time64_t t = 2214129600;
    struct tm* lt = _localtime64(&t);
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->tm_year, 140);
    EXPECT_EQ(lt->tm_mday, 29);
    EXPECT_EQ(_gmtime64(&t)->tm_hour, 12);
}

TEST(FileTime, InvalidFields) {
    // Each entry breaks exactly one field: a year before 1601, 29 February in a common year, month
    // 13, hour 24, minute 60, second 60, 1000 ms, and 31 April. Each must fail with
    // ERROR_INVALID_PARAMETER.
    SYSTEMTIME bad[] = {St(1600, 12, 31), St(2023, 2, 29), St(2023, 13, 1), St(2023, 1, 1, 24), St(2023, 1, 1, 0, 60),
                        St(2023, 1, 1, 0, 0, 60), St(2023, 1, 1, 0, 0, 0, 1000), St(2023, 4, 31)};
    for (const auto& st : bad) {
        FILETIME ft;
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SYSTEMTIME leap = St(2024, 2, 29);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    // A FILETIME with the top bit of its high part set is refused.
    FILETIME huge = {0, 0x80000000u};
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &out));
}

// Local <-> UTC around the changes of daylight-saving time.
struct Case {
    // The local field is the local wall-clock time written as if it were UTC seconds, which is
    // also how FILETIME holds local times.
    const char* zone;
    int64_t utc;    // an instant
    int64_t local;  // the same instant on the local clock, as seconds since 1970
};

TEST(LocalTime, AroundDaylightSavingChanges) {
    const Case cases[] = {
        // Moscow 2010: +3 -> +4 on 28 March at 02:00 local (23:00 UTC on the 27th), back on 31 October at 03:00.
        {"Europe/Moscow", 1269730799, 1269730799 + 3 * 3600},  // 2010-03-27 22:59:59 UTC = 01:59:59 MSK
        {"Europe/Moscow", 1269730800, 1269730800 + 4 * 3600},  // 2010-03-27 23:00:00 UTC = 03:00:00 MSD
        {"Europe/Moscow", 1288479599, 1288479599 + 4 * 3600},  // 2010-10-30 22:59:59 UTC = 02:59:59 MSD
        {"Europe/Moscow", 1288479600, 1288479600 + 3 * 3600},  // 2010-10-30 23:00:00 UTC = 02:00:00 MSK
        // Moscow 2011-2014 stayed on +4 all year; since October 2014 +3.
        {"Europe/Moscow", 1325376000, 1325376000 + 4 * 3600},  // 2012-01-01
        {"Europe/Moscow", 1420070400, 1420070400 + 3 * 3600},  // 2015-01-01
        // New York 2021: -5 -> -4 on 14 March at 02:00 local, back on 7 November at 02:00.
        {"America/New_York", 1615705199, 1615705199 - 5 * 3600},  // 2021-03-14 01:59:59 EST
        {"America/New_York", 1615705200, 1615705200 - 4 * 3600},  // 2021-03-14 03:00:00 EDT
        {"America/New_York", 1636264799, 1636264799 - 4 * 3600},  // 2021-11-07 01:59:59 EDT
        {"America/New_York", 1636264800, 1636264800 - 5 * 3600},  // 2021-11-07 01:00:00 EST
        // Past 2038: the rules go on.
        {"America/New_York", 2224000000, 2224000000 - 4 * 3600},  // 2040-06-23
        {"America/New_York", 2240000000, 2240000000 - 5 * 3600},  // 2040-12-25
    };
    for (const auto& c : cases) {
        // The zone is set and restored for each case separately.
        ZoneGuard zone(c.zone);
        FILETIME utc = FromUnix(c.utc), local, back;
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(ToUnix(local), c.local) << c.zone << " " << c.utc;
        // For 1636264800, the local 01:00 EST also existed an hour earlier as 01:00 EDT, so the
        // way back gives 1636261200.
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        // The repeated hour after the autumn change is ambiguous: the earlier instant is taken.
        if (c.utc == 1636264800 || c.utc == 1288479600)
            EXPECT_EQ(ToUnix(back), c.utc - 3600);
        else
            EXPECT_EQ(ToUnix(back), c.utc) << c.zone << " " << c.utc;
    }
}

TEST(LocalTime, SkippedHourTakesTheOffsetBeforeTheChange) {
    ZoneGuard zone("America/New_York");
    // 2021-03-14 02:30 local does not exist; read as EST it is 07:30 UTC (03:30 EDT).
    FILETIME local = FromUnix(1615689000), utc;  // 2021-03-14 02:30:00 as local seconds
    // 1615689000 is 02:30 on the clock; read with the -5 offset that held before the change, it
    // becomes 1615689000 + 18000.
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(ToUnix(utc), 1615689000 + 5 * 3600);
}

TEST(LocalTime, SubSecondsAreKept) {
    ZoneGuard zone("Europe/Moscow");
    // 1234567 ticks are added, which is 0.1234567 s. Offsets are whole seconds, so this remainder
    // must come through both conversions unchanged.
    FILETIME utc = FromTicks(Ticks(FromUnix(1420070400)) + 1234567), local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) % 10000000ULL, 1234567u);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
}

TEST(LocalTime, SystemTimeToTzSpecificLocalTimeUsesTheOffsetOfThatInstant) {
    ZoneGuard zone("Europe/Moscow");
    SYSTEMTIME local{};
    const SYSTEMTIME summer2010 = St(2010, 7, 1, 20, 30, 15, 250);  // MSD, +4
    // 20:30:15.250 UTC plus 4 hours is 00:30:15.250 on 2 July, so the day, hour and milliseconds
    // all show the offset was applied.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &summer2010, &local));
    EXPECT_EQ(local.wDay, 2);
    EXPECT_EQ(local.wHour, 0);
    EXPECT_EQ(local.wMinute, 30);
    EXPECT_EQ(local.wMilliseconds, 250);
    // At the start of 2015 the offset is +3, so midnight UTC becomes 03:00.
    const SYSTEMTIME winter2015 = St(2015, 1, 1, 0, 0, 0);  // MSK, +3
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &winter2015, &local));
    EXPECT_EQ(local.wHour, 3);
    const SYSTEMTIME bad = St(2015, 13, 1);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LocalTime, GetLocalTimeFollowsTheZone) {
    SYSTEMTIME utcNow, localNow;
    {
        // The zone has a fixed +9 offset, so the difference does not depend on the date; both
        // clocks are read while it is set.
        ZoneGuard zone("Asia/Tokyo");  // +9, no daylight saving
        GetSystemTime(&utcNow);
        GetLocalTime(&localNow);
    }
    FILETIME a, b;
    // Milliseconds are dropped, and a 2-second tolerance allows for a second boundary falling
    // between the two reads.
    utcNow.wMilliseconds = localNow.wMilliseconds = 0;
    ASSERT_TRUE(SystemTimeToFileTime(&utcNow, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&localNow, &b));
    int64_t diff = ToUnix(b) - ToUnix(a);
    EXPECT_NEAR(static_cast<double>(diff), 9 * 3600.0, 2.0);
}

TEST(LocalTime, MktimeAndLocaltimeRespectTz) {
    ZoneGuard zone("Europe/Moscow");
    struct tm tm{};
    tm.tm_year = 2010 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 1;
    // tm_isdst of -1 lets the conversion decide about daylight saving. For midnight local on 1
    // July 2010 it chooses +4, which gives 1277942400 - 14400, and localtime reports tm_isdst 1.
    tm.tm_isdst = -1;
    EXPECT_EQ(_mktime64(&tm), 1277942400 - 4 * 3600);  // 2010-07-01 00:00 MSD
    __time64_t t = 1277942400 - 4 * 3600;
    struct tm* lt = _localtime64(&t);
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->tm_isdst, 1);
    EXPECT_EQ(lt->tm_hour, 0);
}

TEST(DosTime, Conversions) {
    // 2011-01-31 10:20:30
    WORD date = static_cast<WORD>(((2011 - 1980) << 9) | (1 << 5) | 31);
    // A DOS date holds years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits
    // 0-4. A DOS time holds the hour in bits 11-15, the minute in bits 5-10 and seconds divided by
    // 2 in bits 0-4, so 15 means 30 seconds.
    WORD time = static_cast<WORD>((10 << 11) | (20 << 5) | 15);
    FILETIME ft;
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    EXPECT_EQ(st.wYear, 2011);
    EXPECT_EQ(st.wDay, 31);
    EXPECT_EQ(st.wSecond, 30);
    WORD d2, t2;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &d2, &t2));
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    // Odd seconds go down to the even one.
    SYSTEMTIME odd = St(2011, 1, 31, 10, 20, 31);
    // 31 seconds halves to 15 with the remainder dropped, giving the same time word as 30 seconds.
    SystemTimeToFileTime(&odd, &ft);
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &d2, &t2));
    EXPECT_EQ(t2, time);
    // Outside the DOS range.
    SYSTEMTIME old = St(1979, 12, 31);
    // 1979 is before the 1980 base of the year field, so it cannot be stored.
    SystemTimeToFileTime(&old, &ft);
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &d2, &t2));
    // A date word of zero has day 0, which is not a valid day.
    EXPECT_FALSE(DosDateTimeToFileTime(0, 0, &ft));  // day 0
}

TEST(Ticks, AdvanceAndSleep) {
    ULONGLONG a = GetTickCount64();
    // At least 29 ms must pass, allowing for tick rounding; the 2-second ceiling only catches a
    // clock that runs wildly fast.
    Sleep(30);
    ULONGLONG b = GetTickCount64();
    EXPECT_GE(b - a, 29u);
    EXPECT_LT(b - a, 2000u);
    // The same clock: the 32-bit count read first, the 64-bit one a moment later (the order of
    // the operands of one expression is not fixed, and a tick between them made it fail).
    const DWORD low = GetTickCount();
    const ULONGLONG full = GetTickCount64();
    // The subtraction is done in 32 bits, so it stays small even if the low count wrapped between
    // the two reads.
    EXPECT_LT(static_cast<DWORD>(full) - low, 2000u);
    FILETIME x = FromTicks(5), y = FromTicks(6);
    // CompareFileTime answers exactly -1, 1 or 0.
    EXPECT_EQ(CompareFileTime(&x, &y), -1);
    EXPECT_EQ(CompareFileTime(&y, &x), 1);
    EXPECT_EQ(CompareFileTime(&x, &x), 0);
}

std::string DateText(DWORD flags, const SYSTEMTIME& st, const char* picture = nullptr) {
    char buf[100];
    // A zero return becomes the marker "<fail>", so a failure shows as a mismatched string. On
    // success the count must include the NUL, one more than the text's length.
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, picture, buf, sizeof buf);
    if (n == 0) return "<fail>";
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf) + 1);
    return buf;
}

std::string TimeText(DWORD flags, const SYSTEMTIME& st, const char* picture = nullptr) {
    char buf[100];
    // Unlike DateText, the returned count is not checked here.
    int n = GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &st, picture, buf, sizeof buf);
    if (n == 0) return "<fail>";
    return buf;
}

TEST(Formats, RussianLocaleInUtf8) {
    SYSTEMTIME st = St(2011, 1, 31, 9, 5, 7);
    // The default locale writes short dates as day.month.year with leading zeros, with or without
    // LOCALE_NOUSEROVERRIDE.
    EXPECT_EQ(DateText(DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, st), "31.01.2011");
    EXPECT_EQ(DateText(0, st), "31.01.2011");
    EXPECT_EQ(DateText(DATE_LONGDATE, st), "31 \xD1\x8F\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8F 2011 \xD0\xB3.");
    EXPECT_EQ(DateText(DATE_YEARMONTH, st), "\xD0\xAF\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C 2011");
    EXPECT_EQ(DateText(0, st, "MMMM yyyy"), "\xD0\xAF\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C 2011");
    // Inside quotes, a doubled quote is one literal quote, so 'd''M' prints d'M. dddd, ddd and MMM
    // print the full day name, the short day name and the short month name.
    EXPECT_EQ(DateText(0, st, "d/M/yy 'd''M' dddd ddd MMM"),
              "31/1/11 d'M \xD0\xBF\xD0\xBE\xD0\xBD\xD0\xB5\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB8\xD0\xBA "
              "\xD0\x9F\xD0\xBD \xD1\x8F\xD0\xBD\xD0\xB2");
    EXPECT_EQ(TimeText(0, st), "9:05:07");
    EXPECT_EQ(TimeText(TIME_NOSECONDS, st), "9:05");
    EXPECT_EQ(TimeText(TIME_NOMINUTESORSECONDS, st), "9");
    // hh pads the 12-hour hour to 09, and tt prints nothing in this locale.
    EXPECT_EQ(TimeText(0, St(2011, 1, 31, 21, 5, 7), "hh:mm tt"), "09:05 ");
    // TIME_FORCE24HOURFORMAT makes even h print the 24-hour value 21.
    EXPECT_EQ(TimeText(TIME_FORCE24HOURFORMAT, St(2011, 1, 31, 21, 5, 7), "h:mm"), "21:05");
    // At midnight, the 12-hour h prints 12, while HH prints 00.
    EXPECT_EQ(TimeText(0, St(2011, 1, 31, 0, 0, 0), "h HH"), "12 00");
}

TEST(Formats, Cp1251AnsiPage) {
    // Under 1251, month names come out one byte per character, and 1251 bytes in the picture are
    // copied through as they are.
    PlatformSetAnsiCodePage(1251);
    SYSTEMTIME st = St(2011, 3, 8);
    EXPECT_EQ(DateText(DATE_LONGDATE, st), "8 \xEC\xE0\xF0\xF2\xE0 2011 \xE3.");  // 8 марта 2011 г.
    EXPECT_EQ(DateText(0, st, "MMMM yyyy '\xE3.'"), "\xCC\xE0\xF0\xF2 2011 \xE3.");  // Март 2011 г.
    // Switching back to 65001 restores UTF-8 for later tests; EXPECT failures do not stop the
    // test, so this line still runs.
    PlatformSetAnsiCodePage(65001);
}

TEST(Formats, SizesAndErrors) {
    SYSTEMTIME st = St(2011, 1, 31);
    // A null buffer with zero size returns the room needed: 10 characters plus the NUL makes 11. A
    // 5-byte buffer then fails with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0), 11);
    char small[5];
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char buf[64];
    // Two date styles at once, or a style given together with a picture, are refused with
    // ERROR_INVALID_FLAGS.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &st, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, "yyyy", buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    SYSTEMTIME bad = St(2011, 2, 30);
    // 30 February is refused with ERROR_INVALID_PARAMETER rather than rolled over into March.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &bad, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Now, when no date is given.
    EXPECT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buf, sizeof buf), 0);
    // A null time formats the current moment, and LOCALE_NOUSEROVERRIDE is accepted for time
    // formats too.
    EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, nullptr, nullptr, buf, sizeof buf), 0);
}

}  // namespace
