// Dates and times. This program also runs under TZ=Europe/Moscow and TZ=America/New_York:
// expectations that depend on the zone come from tables keyed by it, and every other test holds
// in any zone.
#include <zurkit/datetime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

enum class Zone { Utc, Moscow, NewYork, Other };

// Only the exact names select a table. For any other name, the zone counts as UTC only when both
// the winter and the summer instant show a zero offset, so a zone at offset zero only in winter is
// Other.
Zone CurrentZone()
{
    const char* tz = getenv("TZ");
    if (tz && strcmp(tz, "Europe/Moscow") == 0)
        return Zone::Moscow;
    if (tz && strcmp(tz, "America/New_York") == 0)
        return Zone::NewYork;
    // Anything else counts as UTC when the C library sees no offset in winter or in summer.
    for (time_t t : {time_t(1705320000), time_t(1721044800)}) {
        struct tm parts;
        if (!localtime_r(&t, &parts) || parts.tm_gmtoff != 0)
            return Zone::Other;
    }
    return Zone::Utc;
}

// Seconds of the fields read as UTC: the plain calendar distance from 1970-01-01.
int64_t CalendarSeconds(int y, int mo, int d, int h, int mi, int s)
{
    // timegm reads the fields as UTC, so the result is the same under every TZ. For example,
    // 1971-01-02 00:00:00 gives 366 days, 31622400 seconds.
    struct tm parts = {};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    return timegm(&parts);
}

// Milliseconds are dropped, so values differing only in milliseconds map to the same count.
int64_t CalendarSeconds(const CZURDateTime& t)
{
    return CalendarSeconds(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                           t.GetSecond());
}

// Inverse of the UTC reading above, with milliseconds fixed at 0.
CZURDateTime FromCalendarSeconds(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    gmtime_r(&t, &parts);
    return CZURDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                        parts.tm_min, parts.tm_sec, 0);
}

// Used only in failure messages. It prints the milliseconds that the comparisons by calendar
// seconds ignore.
std::string Text(const CZURDateTime& t)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.GetYear(), t.GetMonth(),
             t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(), t.GetMillisecond());
    return buf;
}

// ---------------------------------------------------------------------------------------------

TEST(CZURTimeTest, FieldRanges)
{
    // Each field is tried at its last valid value, at the first value above it, and at -1, so both
    // ends of every range are pinned.
    struct Case {
        int h, m, s, ms;
        bool valid;
    } cases[] = {
        {0, 0, 0, 0, true},       {23, 59, 59, 999, true},  {24, 0, 0, 0, false},
        {12, 60, 0, 0, false},    {12, 0, 60, 0, false},    {12, 0, 0, 1000, false},
        {-1, 0, 0, 0, false},     {0, -1, 0, 0, false},     {0, 0, -1, 0, false},
        {0, 0, 0, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZURTime(c.h, c.m, c.s, c.ms).IsValid(), c.valid)
            << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
}

// The accepted calendar runs from 1971-01-02 to 3000-12-31. The leap rows require the 400-year
// rule: 2000 and 2400 have February 29, while 2100 does not.
TEST(CZURDateTest, CalendarValidity)
{
    struct Case {
        int y, m, d;
        bool valid;
    } cases[] = {
        {1970, 12, 31, false}, {1971, 1, 1, false},   {1971, 1, 2, true},
        {2037, 12, 31, true},  {2038, 1, 1, true},    {2038, 1, 19, true},
        {2036, 2, 29, true},   {2037, 2, 29, false},  {2000, 2, 29, true},
        {2100, 2, 28, true},   {2100, 2, 29, false},  {2400, 2, 29, true},
        {2024, 4, 30, true},   {2024, 4, 31, false},  {2024, 12, 31, true},
        {2024, 0, 10, false},  {2024, 13, 10, false}, {2024, 5, 0, false},
        {3000, 12, 31, true},  {3001, 1, 1, false},   {-2024, 5, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZURDate(c.y, c.m, c.d).IsValid(), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// June 31 spoils only the date and hour 24 only the time, and either one alone makes the whole
// value invalid.
TEST(CZURDateTimeTest, ValidOnlyWhenDateAndTimeAre)
{
    EXPECT_TRUE(CZURDateTime(2040, 6, 15, 23, 59, 59, 999).IsValid());
    EXPECT_FALSE(CZURDateTime(2040, 6, 31, 12, 0, 0, 0).IsValid());
    EXPECT_FALSE(CZURDateTime(2040, 6, 15, 24, 0, 0, 0).IsValid());
}

// Weekday 0 is Sunday (2000-12-31), and the day of the year counts from 0. So 2000-12-31 of a leap
// year is 365, and 2100-03-01 is 59 like 2038-03-01, because 2100 has no February 29.
TEST(CZURDateTest, DayOfWeekAndDayOfYear)
{
    struct Case {
        int y, m, d;
        int weekday, yearDay;
    } cases[] = {
        {1971, 1, 2, 6, 1},     {2011, 3, 5, 6, 63},    {2000, 2, 29, 2, 59},
        {2000, 12, 31, 0, 365}, {2038, 1, 19, 2, 18},   {2038, 3, 1, 1, 59},
        {2100, 3, 1, 1, 59},    {2100, 12, 31, 5, 364}, {3000, 12, 31, 3, 364},
    };
    for (const Case& c : cases) {
        CZURDate date(c.y, c.m, c.d);
        EXPECT_EQ(date.GetDayOfWeek(), c.weekday) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(date.GetDayOfYear(), c.yearDay) << c.y << "-" << c.m << "-" << c.d;
    }
}

// Every operator must agree with the expected order, in both directions.
template <class T>
void ExpectOrder(const T& a, const T& b, int order, const std::string& what)
{
    // Only the sign of order is used. Checking all six operators catches an operator written as
    // the negation of another, which goes wrong on equal values.
    EXPECT_EQ(a == b, order == 0) << what;
    EXPECT_EQ(a != b, order != 0) << what;
    EXPECT_EQ(a < b, order < 0) << what;
    EXPECT_EQ(a <= b, order <= 0) << what;
    EXPECT_EQ(a > b, order > 0) << what;
    EXPECT_EQ(a >= b, order >= 0) << what;
    EXPECT_EQ(b < a, order > 0) << what;
    EXPECT_EQ(b > a, order < 0) << what;
}

// The cases cross each field boundary in turn: millisecond, second to minute, end of day, end of
// month and end of year. The last case puts the later value first to get a positive order.
TEST(CZURDateTimeTest, Ordering)
{
    struct Case {
        CZURDateTime a, b;
        int order;
    } cases[] = {
        {{2024, 5, 1, 10, 0, 0, 0}, {2024, 5, 1, 10, 0, 0, 0}, 0},
        {{2024, 5, 1, 10, 0, 0, 0}, {2024, 5, 1, 10, 0, 0, 1}, -1},
        {{2024, 5, 1, 10, 0, 59, 0}, {2024, 5, 1, 10, 1, 0, 0}, -1},
        {{2024, 5, 1, 23, 59, 59, 999}, {2024, 5, 2, 0, 0, 0, 0}, -1},
        {{2024, 12, 31, 0, 0, 0, 0}, {2025, 1, 1, 0, 0, 0, 0}, -1},
        {{2024, 1, 31, 0, 0, 0, 0}, {2024, 2, 1, 0, 0, 0, 0}, -1},
        {{2040, 1, 1, 0, 0, 0, 0}, {2037, 12, 31, 23, 59, 59, 999}, 1},
    };
    for (const Case& c : cases) {
        std::string what = Text(c.a) + " vs " + Text(c.b);
        ExpectOrder(c.a, c.b, c.order, what);
        // The expected date order comes from the fields alone. For example, the second case is 0
        // as dates but -1 as date-times, so comparing as CZURDate must ignore the time.
        int dateOrder = c.a.GetYear() != c.b.GetYear()     ? c.a.GetYear() - c.b.GetYear()
                        : c.a.GetMonth() != c.b.GetMonth() ? c.a.GetMonth() - c.b.GetMonth()
                                                           : c.a.GetDay() - c.b.GetDay();
        // Passing the date-times as CZURDate makes the comparison use only the date operators.
        ExpectOrder<CZURDate>(c.a, c.b, dateOrder, "date of " + what);
    }
    ExpectOrder(CZURTime(9, 0, 0, 0), CZURTime(10, 0, 0, 0), -1, "hours");
    ExpectOrder(CZURTime(10, 0, 0, 5), CZURTime(10, 0, 0, 4), 1, "milliseconds");
}

// Kind 0 pads the hour with a space, kind 1 pads it with a zero, and kind 3 leaves it bare. None
// of them shows milliseconds, and kinds 2, 4 and -1 give an empty text.
TEST(CZURTimeTest, Texts)
{
    struct Case {
        CZURTime time;
        int kind;
        const char* text;
    } cases[] = {
        {{9, 5, 7, 0}, 0, " 9:05:07"}, {{9, 5, 7, 0}, 1, "09:05:07"},
        {{23, 59, 59, 999}, 1, "23:59:59"}, {{9, 5, 7, 0}, 3, "9:05:07"},
        {{23, 0, 5, 0}, 3, "23:00:05"}, {{9, 5, 7, 0}, 2, ""},
        {{9, 5, 7, 0}, 4, ""}, {{9, 5, 7, 0}, -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.time.Format(c.kind), c.text) << "kind " << c.kind;
}

// Kinds 3 to 5 come from the system's Russian locale (in the UTF-8 ANSI code page).
TEST(CZURDateTest, Texts)
{
    // Kind 0 pads the day with a space, kinds 1 and 3 zero-pad it, and 4 and 5 spell the month
    // out. An unknown kind, an impossible date such as February 30, or a negative year all give an
    // empty text.
    struct Case {
        CZURDate date;
        int kind;
        const char* text;
    } cases[] = {
        {{2011, 3, 5}, 0, " 5.03.2011"},
        {{2011, 3, 5}, 1, "05.03.2011"},
        {{2011, 3, 5}, 3, "05.03.2011"},
        {{2011, 3, 5}, 4, "5 марта 2011 г."},
        {{2011, 3, 5}, 5, "Март 2011"},
        {{2040, 12, 31}, 3, "31.12.2040"},
        {{2011, 3, 5}, 2, ""},
        {{2011, 3, 5}, 6, ""},
        {{2011, 2, 30}, 3, ""},
        {{-5, 3, 5}, 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.date.Format(c.kind), c.text) << "kind " << c.kind;
}

// The third argument sets the order: 0 gives the date, a space, then the time, and 1 gives the
// time first. Any other value gives an empty text.
TEST(CZURDateTimeTest, TextOrders)
{
    CZURDateTime t(2011, 3, 5, 9, 5, 7, 0);
    EXPECT_STREQ(t.Format(1, 1, 0), "05.03.2011 09:05:07");
    EXPECT_STREQ(t.Format(0, 0, 1), " 9:05:07  5.03.2011");
    EXPECT_STREQ(t.Format(1, 1, 2), "");
    EXPECT_STREQ(t.Format(1, 1, -1), "");
}

// Seconds since 1970 on the local clock: the calendar distance, less an hour when daylight
// saving is in force at the date but was not on 1970-01-01 (neither zone had it then).
TEST(CZURDateTimeTest, SecondsSince1970InThisZone)
{
    // The expected counts depend on the zone's summer rules, so an unknown zone cannot be checked.
    Zone zone = CurrentZone();
    if (zone == Zone::Other)
        GTEST_SKIP() << "no table for this time zone";
    struct Case {
        int y, mo, d, h, mi, s;
        bool newYorkSummer, moscowSummer;
    } cases[] = {
        {1971, 1, 2, 0, 0, 0, false, false},
        {1985, 7, 1, 12, 0, 0, true, true},
        {2010, 7, 1, 12, 0, 0, true, true},
        {2012, 1, 15, 12, 0, 0, false, true},  // Moscow kept summer time from 2011 to 2014
        {2015, 1, 15, 12, 0, 0, false, false},
        {2024, 3, 10, 1, 59, 59, false, false},
        {2024, 3, 10, 3, 0, 0, true, false},
        {2024, 11, 3, 0, 59, 59, true, false},
        {2024, 11, 3, 2, 0, 0, false, false},
        {2038, 1, 19, 3, 14, 7, false, false},
        {2038, 1, 19, 3, 14, 8, false, false},
        {2040, 7, 1, 12, 0, 0, true, false},
        {2100, 3, 1, 0, 0, 0, false, false},
        {3000, 12, 31, 23, 59, 59, false, false},
    };
    for (const Case& c : cases) {
        CZURDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s, 0);
        // In UTC no case is summer, so the expected value is always the plain calendar distance.
        bool summer = (zone == Zone::NewYork && c.newYorkSummer) ||
                      (zone == Zone::Moscow && c.moscowSummer);
        // The standard offset is never subtracted, so the count measures the local wall clock. For
        // example, in New York 2024-03-10 01:59:59 counts in full, while 03:00:00 counts an hour
        // less.
        int64_t expected = CalendarSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s) - (summer ? 3600 : 0);
        EXPECT_EQ(t.GetSecondsSince1970(), expected) << Text(t);
    }
}

TEST(CZURDateTimeTest, SecondsRoundTrip)
{
    // None of these times falls in a daylight-saving change of the table zones. The 2038 pair and
    // the dates up to 3000 check that the count neither wraps nor loses days.
    const CZURDateTime cases[] = {
        {1971, 1, 2, 0, 0, 0, 0},      {1999, 12, 31, 23, 59, 59, 0}, {2011, 1, 31, 10, 20, 31, 0},
        {2024, 7, 15, 6, 30, 0, 0},    {2038, 1, 19, 3, 14, 7, 0},    {2038, 1, 19, 3, 14, 8, 0},
        {2040, 2, 29, 12, 0, 0, 0},    {2100, 2, 28, 23, 59, 59, 0},  {2100, 3, 1, 0, 0, 0, 0},
        {2500, 6, 30, 18, 45, 15, 0},  {3000, 12, 31, 23, 59, 59, 0},
    };
    for (const CZURDateTime& t : cases) {
        CZURDateTime back(t.GetSecondsSince1970());
        EXPECT_EQ(back, t) << Text(t) << " came back as " << Text(back);
    }
    // Milliseconds do not survive the trip.
    CZURDateTime withMs(2040, 5, 6, 7, 8, 9, 500);
    EXPECT_EQ(CZURDateTime(withMs.GetSecondsSince1970()), CZURDateTime(2040, 5, 6, 7, 8, 9, 0));
}

// Counts whose date the fields cannot hold give the start of the count.
TEST(CZURDateTimeTest, CountsBeyondTheCalendar)
{
    // Both int64 extremes and a huge positive count must fall back to the start of the count
    // rather than produce wrapped fields.
    const CZURDateTime start(1970, 1, 1, 0, 0, 0, 0);
    for (int64_t seconds : {INT64_MAX, INT64_MIN, int64_t(67768036191676799)})
        EXPECT_EQ(CZURDateTime(seconds), start) << seconds;
}

// Local times around daylight-saving changes of several zones come back as real times at most
// the change away (an hour; half an hour in a few zones), never as garbage. In New York the
// skipped hour moves by an hour and the repeated one comes back unchanged.
TEST(CZURDateTimeTest, DaylightSavingChanges)
{
    // Each case is a skipped or repeated local hour in some zone, so in most zones only a few of
    // them are special.
    const CZURDateTime cases[] = {
        {2024, 3, 10, 2, 30, 0, 0},  {2024, 11, 3, 1, 30, 0, 0},  {2024, 3, 31, 2, 30, 0, 0},
        {2024, 10, 27, 2, 30, 0, 0}, {2011, 3, 27, 2, 30, 0, 0},  {2014, 10, 26, 1, 30, 0, 0},
        {2040, 3, 11, 2, 30, 0, 0},  {2040, 11, 4, 1, 30, 0, 0},  {2100, 3, 14, 2, 30, 0, 0},
    };
    for (const CZURDateTime& t : cases) {
        CZURDateTime back(t.GetSecondsSince1970());
        EXPECT_TRUE(back.IsValid()) << Text(t) << " came back as " << Text(back);
        // The shift in wall-clock seconds must be 0 or ±1800 or ±3600. Any other value means the
        // fields were broken rather than moved.
        int64_t shift = CalendarSeconds(back) - CalendarSeconds(t);
        EXPECT_TRUE(std::llabs(shift) <= 3600 && shift % 1800 == 0)
            << Text(t) << " came back as " << Text(back);
    }
    if (CurrentZone() == Zone::NewYork) {
        // 02:30 does not exist on that day in New York, so either neighbouring hour is accepted,
        // but the minutes must stay.
        CZURDateTime gap(CZURDateTime(2024, 3, 10, 2, 30, 0, 0).GetSecondsSince1970());
        EXPECT_TRUE(gap.GetHour() == 1 || gap.GetHour() == 3) << Text(gap);
        EXPECT_EQ(gap.GetMinute(), 30);
        // 01:30 occurs twice on that day. Whichever instant the count picks, it must come back as
        // the same wall time.
        CZURDateTime overlap(2024, 11, 3, 1, 30, 0, 0);
        EXPECT_EQ(CZURDateTime(overlap.GetSecondsSince1970()), overlap);
    }
}

TEST(CZURDateTimeTest, NowFollowsTheLocalAndTheUtcClock)
{
    // time() may read a coarser clock than the one behind "now", so the reading may lie in
    // the second after `before`; a wrong zone would be off by hours.
    time_t before = time(nullptr);
    // Both readings must lie between before and after. Each is compared in wall-clock seconds
    // against the C library's local or UTC fields of before.
    CZURDateTime local(true);
    CZURUTCDateTime utc;
    time_t after = time(nullptr) + 1;
    struct tm lt, gt;
    localtime_r(&before, &lt);
    gmtime_r(&before, &gt);
    const time_t span = after - before;
    // Both sides are fields read as UTC, so the zone offset cancels out and only the time spent
    // between readings remains.
    EXPECT_GE(CalendarSeconds(local) - timegm(&lt), 0) << Text(local);
    EXPECT_LE(CalendarSeconds(local) - timegm(&lt), span) << Text(local);
    EXPECT_GE(CalendarSeconds(utc) - timegm(&gt), 0) << Text(utc);
    EXPECT_LE(CalendarSeconds(utc) - timegm(&gt), span) << Text(utc);
}

TEST(CZURDateTimeTest, ToLocalAddsThePresentZoneOffset)
{
    const CZURDateTime cases[] = {
        {2024, 6, 1, 12, 0, 0, 0},
        {2040, 1, 1, 0, 0, 0, 0},
        {2100, 6, 1, 12, 30, 15, 0},
    };
    // The offset is taken from the present moment, not from each case's date. So ToLocal is
    // expected to add today's offset even for January 2040: during New York summer, 2024-06-01
    // 12:00 becomes 08:00.
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    for (const CZURDateTime& utc : cases) {
        CZURDateTime local(false);
        utc.ToLocal(local);
        EXPECT_EQ(local, FromCalendarSeconds(CalendarSeconds(utc) + parts.tm_gmtoff))
            << Text(utc) << " became " << Text(local);
    }
    // The present instant comes out as the local clock shows it.
    CZURUTCDateTime utcNow;
    CZURDateTime local(false);
    utcNow.ToLocal(local);
    // Two separate clock readings are compared, so up to 2 seconds of difference is allowed.
    EXPECT_LE(std::llabs(CalendarSeconds(local) - CalendarSeconds(CZURDateTime(true))), 2)
        << Text(local);
}

TEST(GetEpochFileTimeTest, LocalMidnightOf1970InUtc)
{
    // A null pointer must be refused. The value is local midnight of 1970-01-01 expressed in UTC:
    // Moscow's midnight comes 3 hours before UTC's, and New York's comes 5 hours after.
    const int64_t kEpoch = 116444736000000000;  // 1970-01-01 00:00:00 UTC in 100 ns units
    EXPECT_FALSE(ZUR::GetEpochFileTime(nullptr));
    FILETIME ft = {};
    ASSERT_TRUE(ZUR::GetEpochFileTime(&ft));
    // FILETIME keeps its 64-bit count as two 32-bit halves, high and low.
    int64_t value = int64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    switch (CurrentZone()) {
    case Zone::Utc:
        EXPECT_EQ(value, kEpoch);
        break;
    case Zone::Moscow:
        EXPECT_EQ(value, kEpoch - 3 * 3600 * 10000000LL);
        break;
    case Zone::NewYork:
        EXPECT_EQ(value, kEpoch + 5 * 3600 * 10000000LL);
        break;
    case Zone::Other:
        // An unknown zone can only be bounded, and 15 hours covers every offset in use.
        EXPECT_LE(std::llabs(value - kEpoch), 15 * 3600 * 10000000LL);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// DOS-style functions: they read TZ themselves, so these tests set it and put it back.

class DosTimeTest : public testing::Test {
protected:
    // SetUp saves TZ and TearDown restores it, calling tzset so the C library's zone matches the
    // restored variable for the tests that follow.
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_savedTz = tz;
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // No tzset here, because the functions under test read TZ themselves.
    static void SetTz(const char* tz)
    {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
    }

private:
    // This tells an unset TZ apart from a set one, since an empty saved string could be either.
    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(DosTimeTest, ConversionTable)
{
    struct Case {
        const char* tz;  // nullptr: not set
        int y, mo, d, h, mi, s;
        // This field is the DOS wall time converted to seconds since 1970 in UTC.
        int64_t unix;
    } cases[] = {
        {nullptr, 1980, 1, 1, 0, 0, 0, 315532800 + 18000},
        {"Europe/Moscow", 1980, 1, 1, 0, 0, 0, 315532800 + 18000},  // not the short form
        {"UTC", 1980, 1, 1, 0, 0, 0, 315532800 + 18000},            // too short
        {"UTC0", 1980, 1, 1, 0, 0, 0, 315532800},
        {"EST5EDT", 2024, 7, 4, 12, 0, 0, 1720108800},
        {"EST+5EDT", 2024, 7, 4, 12, 0, 0, 1720108800},
        {"EST5", 2024, 7, 4, 12, 0, 0, 1720108800 + 3600},
        // first Sunday of April from 1987, the last one before
        {"EST5EDT", 2024, 4, 7, 1, 59, 59, 1712473199},
        {"EST5EDT", 2024, 4, 7, 3, 0, 0, 1712473200},
        {"EST5EDT", 1987, 4, 5, 3, 0, 0, 544604400},
        {"EST5EDT", 1986, 4, 6, 12, 0, 0, 513190800},
        {"EST5EDT", 1986, 4, 27, 3, 0, 0, 514969200},
        // until the last Sunday of October
        {"EST5EDT", 2024, 10, 27, 0, 59, 59, 1730005199},
        {"EST5EDT", 2024, 10, 27, 2, 0, 0, 1730012400},
        {"MSK-3", 2040, 3, 1, 10, 0, 0, 2214198000},
        {"CET-1CEST", 2024, 7, 1, 12, 0, 0, 1719828000},
        {"UTC0", 2100, 3, 1, 0, 0, 0, 4107542400},
        {"UTC0", 2106, 2, 7, 6, 28, 16, 4294967296},
    };
    // The table shows how TZ is read. If TZ is unset, a long name, or "UTC" without a number, 5
    // hours west (+18000) is assumed. In the short form, the number is the offset in hours, a
    // minus sign meaning east. A summer name after it turns on the American rules, and without one
    // (EST5) July is an hour later. The last case lies past 32-bit unsigned seconds.
    for (const Case& c : cases) {
        SetTz(c.tz);
        std::string what = std::string(c.tz ? c.tz : "(unset)") + " " + std::to_string(c.y) +
                           "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                           std::to_string(c.h) + ":" + std::to_string(c.mi);
        // Fields are in aggregate order: year, day, month for the date, and minute, hour, then a
        // third field and the second for the time. The 37 in the third field must not change the
        // result.
        ZUR::DOSDATE date = {c.y, uint8_t(c.d), uint8_t(c.mo)};
        ZUR::DOSTIME time = {uint8_t(c.mi), uint8_t(c.h), 37, uint8_t(c.s)};
        EXPECT_EQ(ZUR::DosToUnix(&date, &time), c.unix) << what;

        // The outputs start at values the results cannot have, so any field UnixToDos leaves
        // unwritten makes a check fail.
        ZUR::DOSDATE backDate = {0, 0, 0};
        ZUR::DOSTIME backTime = {99, 99, 99, 99};
        ZUR::UnixToDos(c.unix, &backDate, &backTime);
        EXPECT_EQ(backDate.year, c.y) << what;
        EXPECT_EQ(backDate.month, c.mo) << what;
        EXPECT_EQ(backDate.day, c.d) << what;
        EXPECT_EQ(backTime.hour, c.h) << what;
        EXPECT_EQ(backTime.minute, c.mi) << what;
        EXPECT_EQ(backTime.second, c.s) << what;
        EXPECT_EQ(backTime.hundredths, 0) << what;
    }
}

TEST_F(DosTimeTest, RepeatedHourShowsTheSameWallTimeTwice)
{
    SetTz("EST5EDT");
    const int64_t firstHalfPastOne = 1730007000;  // 2024-10-27 05:30 UTC, daylight time
    // The first instant is 01:30 daylight time and the second, an hour later, is 01:30 standard
    // time, so both show the same wall time.
    for (int64_t t : {firstHalfPastOne, firstHalfPastOne + 3600}) {
        ZUR::DOSDATE date;
        ZUR::DOSTIME time;
        ZUR::UnixToDos(t, &date, &time);
        EXPECT_EQ(date.day, 27) << t;
        EXPECT_EQ(time.hour, 1) << t;
        EXPECT_EQ(time.minute, 30) << t;
    }
    ZUR::DOSDATE date = {2024, 27, 10};
    ZUR::DOSTIME time = {30, 1, 0, 0};
    // Going back, the repeated wall time resolves to the earlier, daylight instant.
    EXPECT_EQ(ZUR::DosToUnix(&date, &time), firstHalfPastOne);
}

TEST_F(DosTimeTest, RefusesWhatIsNoDate)
{
    SetTz(nullptr);
    ZUR::DOSTIME time = {0, 12, 0, 0};
    // Month 0, 13 and 255 are impossible months. They, and either pointer being null, give -1.
    for (uint8_t month : {0, 13, 255}) {
        ZUR::DOSDATE date = {2024, 1, month};
        EXPECT_EQ(ZUR::DosToUnix(&date, &time), -1) << int(month);
    }
    ZUR::DOSDATE date = {2024, 1, 1};
    EXPECT_EQ(ZUR::DosToUnix(nullptr, &time), -1);
    EXPECT_EQ(ZUR::DosToUnix(&date, nullptr), -1);
    // These calls have no result to check. The test only requires that null pointers and extreme
    // counts return normally.
    ZUR::UnixToDos(0, nullptr, nullptr);
    ZUR::UnixToDos(INT64_MAX, &date, &time);
    ZUR::UnixToDos(INT64_MIN, &date, &time);
}

TEST_F(DosTimeTest, LeavesTheEnvironmentAlone)
{
    // Neither function may set or change TZ while reading it. An unset TZ must stay unset, and a
    // set one must keep its exact text.
    SetTz(nullptr);
    ZUR::DOSDATE date = {2024, 1, 1};
    ZUR::DOSTIME time = {0, 0, 0, 0};
    ZUR::DosToUnix(&date, &time);
    ZUR::UnixToDos(1720108800, &date, &time);
    EXPECT_EQ(getenv("TZ"), nullptr);

    SetTz("Europe/Moscow");
    ZUR::DosToUnix(&date, &time);
    ZUR::UnixToDos(1720108800, &date, &time);
    ASSERT_NE(getenv("TZ"), nullptr);
    EXPECT_STREQ(getenv("TZ"), "Europe/Moscow");
}

TEST(DosClockTest, TodayAndNowFromTheLocalClock)
{
    // The system clock itself, as the DOS clock reads it: time() answers from a coarser copy
    // that may still show the second before.
    const auto seconds = [] {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    // If the second changes between the two readings, the attempt is repeated, up to 3 times, so
    // the fields are compared only against a second that held throughout.
    for (int attempt = 0; attempt < 3; ++attempt) {
        time_t before = seconds();
        ZUR::DOSDATE date;
        ZUR::DOSTIME now;
        ZUR::GetDosDate(&date);
        ZUR::GetDosTime(&now);
        if (seconds() != before)
            continue;
        struct tm lt;
        localtime_r(&before, &lt);
        EXPECT_EQ(date.year, lt.tm_year + 1900);
        EXPECT_EQ(date.month, lt.tm_mon + 1);
        EXPECT_EQ(date.day, lt.tm_mday);
        EXPECT_EQ(now.hour, lt.tm_hour);
        EXPECT_EQ(now.minute, lt.tm_min);
        EXPECT_EQ(now.second, lt.tm_sec);
        // The DOS time carries hundredths, which must stay below 100.
        EXPECT_LT(now.hundredths, 100);
        return;
    }
    FAIL() << "the clock never stood still for a second";
}

}  // namespace
