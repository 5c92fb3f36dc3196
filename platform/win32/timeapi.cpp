// Times and dates: FILETIME/SYSTEMTIME conversions, zone conversions, ticks, and the date and
// time formats of the fixed Russian locale.
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

using namespace platform_win32;

namespace platform_win32 {

// Howard Hinnant's days-from-civil algorithms (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Moving January and February to the end of the previous year puts the leap day last, so the
    // month formula below never needs leap rules; y=2000, m=3, d=1 gives era 5, yoe 0, doy 0 and a
    // result of 11017, and y=1970, m=1, d=1 gives 0.
    y -= m <= 2;
    // Floor division, so negative years fall into the earlier 400-year era and yoe always lands in
    // 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March, 0..365; (153*mp+2)/5 sums the repeating 31/30-day month
    // lengths that start in March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in a 400-year cycle, and 719468 moves the origin from the era
    // start to the 1970 epoch.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: z=11017 becomes 730485, giving era 5, doe 0, yoe 0, doy 0 and mp 0, so
// d=1, m=3 and y=2000.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, 0..399, found by removing the leap days at the 4-, 100- and 400-year points
    // before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // mp 10 and 11 are January and February of the next civil year, which is why one is added when
    // m<=2.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

FILETIME TimespecToFileTime(const struct timespec& ts) {
    int64_t secs = static_cast<int64_t>(ts.tv_sec) + kEpochDiffSeconds;
    // FILETIME counts 100-ns ticks from 1601 in an unsigned value, so earlier instants clamp to
    // tick 0.
    if (secs < 0) return TicksToFileTime(0);
    // Nanoseconds below one 100-ns tick are truncated.
    return TicksToFileTime(secs * kTicksPerSecond + ts.tv_nsec / 100);
}

struct timespec FileTimeToTimespec(const FILETIME& ft) {
    // The two 32-bit halves are joined as unsigned; whole seconds are then shifted to the 1970
    // origin and the leftover ticks scaled to nanoseconds.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDiffSeconds);
    ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
    return ts;
}

long UtcOffsetAt(time_t t) {
    tzset();  // TZ may have changed since the last call
    struct tm tm;
    // On failure the offset is 0, so callers treat the time as UTC.
    if (!localtime_r(&t, &tm)) return 0;
    // Seconds east of UTC at instant t, so a zone three hours ahead gives 10800 and daylight
    // saving is already included.
    return tm.tm_gmtoff;
}

}  // namespace platform_win32

namespace {

// SystemTimeToFileTime subtracts this to count days from 1601 instead of from 1970.
const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);  // negative: days from 1970 back to 1601

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12 because it indexes kDays[m - 1] directly.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(const SYSTEMTIME& st) {
    // Only year, month and day are checked, and wDayOfWeek is ignored; the lower bound keeps the
    // day count from 1601 non-negative.
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SYSTEMTIME& st) {
    // A wSecond of 60 is rejected.
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

unsigned DayOfWeek(int64_t y, unsigned m, unsigned d) {
    int64_t days = DaysFromCivil(y, m, d);  // 1970-01-01 was a Thursday (4)
    // % keeps the sign of a negative day count, so days=-5 gives -1, which becomes 6 (Saturday); 0
    // is Sunday, matching kDays and kDaysShort.
    int64_t w = (days + 4) % 7;
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

// Seconds since 1970 and the 100-ns remainder of a FILETIME's ticks.
void SplitTicks(int64_t ticks, int64_t& unixSeconds, int64_t& remainder) {
    // Callers reject FILETIMEs with the top bit set, so ticks is non-negative and remainder lies
    // in 0..kTicksPerSecond-1.
    unixSeconds = ticks / kTicksPerSecond - kEpochDiffSeconds;
    remainder = ticks % kTicksPerSecond;
}

void FillSystemTime(int64_t unixSeconds, unsigned ms, SYSTEMTIME& st) {
    // Division truncates toward zero, so -1 first gives days 0 and rem -1; the correction turns
    // this into 86399 on day -1, the last second before the 1970 origin.
    int64_t days = unixSeconds / 86400, rem = unixSeconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // The weekday is computed from the date itself, never taken from the input.
    st.wDayOfWeek = static_cast<WORD>(DayOfWeek(y, m, d));
    st.wHour = static_cast<WORD>(rem / 3600);
    st.wMinute = static_cast<WORD>(rem / 60 % 60);
    st.wSecond = static_cast<WORD>(rem % 60);
    st.wMilliseconds = static_cast<WORD>(ms);
}

struct timespec Now() {
    struct timespec ts;
    // Wall-clock time, shared by the UTC and local getters.
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

void LocalNow(SYSTEMTIME& st) {
    struct timespec ts = Now();
    long off = UtcOffsetAt(ts.tv_sec);
    // Adding the offset in force now shifts the seconds so that the UTC breakdown in
    // FillSystemTime produces local fields.
    FillSystemTime(static_cast<int64_t>(ts.tv_sec) + off, static_cast<unsigned>(ts.tv_nsec / 1000000), st);
}

// ----- the fixed Russian locale (texts in UTF-8) -----

const char* const kMonthsNominative[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                         "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const char* const kMonthsGenitive[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
const char* const kMonthsShort[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                    "июл", "авг", "сен", "окт", "ноя", "дек"};
const char* const kDays[] = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
const char* const kDaysShort[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

const char kShortDate[] = "dd.MM.yyyy";
const char kLongDate[] = "d MMMM yyyy 'г.'";
const char kYearMonth[] = "MMMM yyyy";
const char kTimeFormat[] = "H:mm:ss";

// Either a run of one field letter (field, letter, count) or literal text (text); the unused
// members stay empty.
struct Token {
    bool field;
    char letter;
    size_t count;
    std::string text;  // literal text
};

// For "d MMMM yyyy 'г.'" the result is d(1), " ", M(4), " ", y(4) and a literal " г.", because the
// quoted text merges into the space before it.
std::vector<Token> Tokenize(const std::string& pic, const char* fieldLetters) {
    std::vector<Token> tokens;
    auto literal = [&](const std::string& s) {
        // Merging adjacent literals lets DropFields remove a whole separator with a single pop.
        if (!tokens.empty() && !tokens.back().field)
            tokens.back().text += s;
        else
            tokens.push_back({false, 0, 0, s});
    };
    for (size_t i = 0; i < pic.size();) {
        char c = pic[i];
        if (c == '\'') {
            std::string text;
            size_t j = i + 1;
            // Two quotes in a row outside a quoted run stand for one quote character.
            if (j < pic.size() && pic[j] == '\'') {  // '' outside quotes: a quote
                literal("'");
                i = j + 1;
                continue;
            }
            // Copies up to the closing quote, reading a doubled quote inside as one quote; an
            // unterminated run takes the rest of the picture.
            while (j < pic.size()) {
                if (pic[j] == '\'') {
                    if (j + 1 < pic.size() && pic[j + 1] == '\'') {
                        text += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += pic[j++];
            }
            literal(text);
            // Steps past the closing quote only if one was found.
            i = j < pic.size() ? j + 1 : j;
        } else if (std::strchr(fieldLetters, c)) {
            size_t j = i;
            while (j < pic.size() && pic[j] == c) ++j;
            // count is the run length, so "MMMM" gives 4.
            tokens.push_back({true, c, j - i, std::string()});
            i = j;
        } else {
            literal(std::string(1, c));
            ++i;
        }
    }
    return tokens;
}

// Removes the fields of the given letters and the literal text just before each.
void DropFields(std::vector<Token>& tokens, const char* letters) {
    std::vector<Token> out;
    for (const auto& t : tokens) {
        if (t.field && std::strchr(letters, t.letter)) {
            // Only the literal directly before the field is removed, so "H:mm:ss" without s
            // becomes "H:mm"; a field at the start removes nothing before it.
            if (!out.empty() && !out.back().field) out.pop_back();
            continue;
        }
        out.push_back(t);
    }
    tokens.swap(out);
}

std::string Number(unsigned value, size_t width) {
    char buf[16];
    // Width 1 prints no padding and width 2 or more pads to two digits; larger values keep all
    // their digits.
    snprintf(buf, sizeof buf, width >= 2 ? "%02u" : "%u", value);
    return buf;
}

std::string FormatDate(const std::string& pic, const SYSTEMTIME& st) {
    std::vector<Token> tokens = Tokenize(pic, "dMyg");
    bool dayNumber = false;
    // Any d or dd field switches full month names to the genitive, giving "5 января" while "MMMM
    // yyyy" keeps "Январь".
    for (const auto& t : tokens)
        if (t.field && t.letter == 'd' && t.count <= 2) dayNumber = true;
    unsigned dow = DayOfWeek(st.wYear, st.wMonth, st.wDay);
    std::string out;
    for (const auto& t : tokens) {
        if (!t.field) {
            out += t.text;
            continue;
        }
        switch (t.letter) {
        case 'd':
            // d and dd print the day number, ddd the short weekday and dddd or longer the full
            // weekday.
            out += t.count <= 2 ? Number(st.wDay, t.count) : t.count == 3 ? kDaysShort[dow] : kDays[dow];
            break;
        case 'M':
            if (t.count <= 2)
                out += Number(st.wMonth, t.count);
            else if (t.count == 3)
                out += kMonthsShort[st.wMonth - 1];
            else
                out += dayNumber ? kMonthsGenitive[st.wMonth - 1] : kMonthsNominative[st.wMonth - 1];
            break;
        case 'y':
            if (t.count <= 2) {
                // y and yy keep the last two digits, so 2005 prints as "5" with y and as "05" with
                // yy.
                out += Number(st.wYear % 100u, t.count);
            } else {
                char buf[16];
                // yyy or longer prints the full year padded to at least four digits.
                snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(st.wYear));
                out += buf;
            }
            break;
        default: break;  // g: no era text
        }
    }
    return out;
}

std::string FormatTime(const std::string& pic, const SYSTEMTIME& st, DWORD flags) {
    std::vector<Token> tokens = Tokenize(pic, "hHmst");
    // TIME_NOMINUTESORSECONDS takes precedence, and removing m and s also removes their
    // separators, so "H:mm:ss" becomes "H".
    if (flags & TIME_NOMINUTESORSECONDS)
        DropFields(tokens, "ms");
    else if (flags & TIME_NOSECONDS)
        DropFields(tokens, "s");
    if (flags & TIME_NOTIMEMARKER) DropFields(tokens, "t");
    std::string out;
    for (const auto& t : tokens) {
        if (!t.field) {
            out += t.text;
            continue;
        }
        // TIME_FORCE24HOURFORMAT makes h fields print like H.
        char letter = t.letter == 'h' && (flags & TIME_FORCE24HOURFORMAT) ? 'H' : t.letter;
        switch (letter) {
        // 12-hour clock: hour 0 prints as 12 and hour 13 as 1.
        case 'h': out += Number(st.wHour % 12 == 0 ? 12u : st.wHour % 12u, t.count); break;
        case 'H': out += Number(st.wHour, t.count); break;
        case 'm': out += Number(st.wMinute, t.count); break;
        case 's': out += Number(st.wSecond, t.count); break;
        // t fields add nothing, and the default picture has none.
        default: break;  // t: no AM/PM marker in this locale
        }
    }
    return out;
}

int CopyResult(const std::string& utf8, LPSTR out, int cch) {
    // The size is measured on the converted text, because that is what gets copied.
    std::string text = Utf8ToAnsi(utf8);
    int needed = static_cast<int>(text.size() + 1);
    // A count of 0 is a size query: it returns the length including the terminator and writes
    // nothing.
    if (cch == 0) return needed;
    // A buffer that is too small gets nothing written, not a truncated string.
    if (needed > cch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return needed;
}

}  // namespace

extern "C" {

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    // A null pointer is silently ignored.
    if (lpSystemTime) LocalNow(*lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    struct timespec ts = Now();
    // Same clock as LocalNow but with no offset applied, so the fields are UTC.
    FillSystemTime(ts.tv_sec, static_cast<unsigned>(ts.tv_nsec / 1000000), *lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = TimespecToFileTime(Now());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    // Every failure, including an out-of-range field, reports ERROR_INVALID_PARAMETER.
    if (!lpSystemTime || !lpFileTime || !ValidDate(*lpSystemTime) || !ValidTime(*lpSystemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& st = *lpSystemTime;
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601;
    // WORD fields promote to int, and 23*3600+59*60+59 fits easily.
    int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    *lpFileTime = TicksToFileTime(secs * kTicksPerSecond + st.wMilliseconds * 10000LL);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    // Top bit set would make the tick count negative as int64_t.
    if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = FileTimeToTicks(*lpFileTime);
    int64_t unixSeconds, remainder;
    SplitTicks(ticks, unixSeconds, remainder);
    // 10000 ticks make a millisecond, so finer precision is truncated.
    FillSystemTime(unixSeconds, static_cast<unsigned>(remainder / 10000), *lpSystemTime);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (!lpFileTime || !lpLocalFileTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = FileTimeToTicks(*lpFileTime);
    int64_t unixSeconds, remainder;
    SplitTicks(ticks, unixSeconds, remainder);
    // The offset is taken at the UTC instant itself, then scaled from seconds to ticks.
    int64_t local = ticks + static_cast<int64_t>(UtcOffsetAt(static_cast<time_t>(unixSeconds))) * kTicksPerSecond;
    // A negative offset close to 1601 can push the result below zero.
    if (local < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalFileTime = TicksToFileTime(local);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime) {
    // Only the process's own TZ rules are used, so an explicit zone structure is refused.
    if (lpTimeZoneInformation != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpUniversalTime || !lpLocalTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FILETIME utc, local;
    // Short-circuits, so the first failing call's last error is what remains.
    return SystemTimeToFileTime(lpUniversalTime, &utc) && FileTimeToLocalFileTime(&utc, &local) &&
           FileTimeToSystemTime(&local, lpLocalTime);
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    if (!lpLocalFileTime || !lpFileTime || (lpLocalFileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = FileTimeToTicks(*lpLocalFileTime);
    int64_t local, remainder;
    // local is the local clock reading expressed as seconds since 1970, not a real instant.
    SplitTicks(ticks, local, remainder);
    // The offsets around this local time; a valid one is in force at the instant it gives.
    const int64_t kSpan = 2 * 86400;
    // Probing two days either side lets the candidates include the offsets on both sides of a rule
    // change near this local time.
    long before = UtcOffsetAt(static_cast<time_t>(local - kSpan));
    long candidates[3] = {before, UtcOffsetAt(static_cast<time_t>(local)), UtcOffsetAt(static_cast<time_t>(local + kSpan))};
    bool found = false;
    int64_t best = 0;
    for (long off : candidates) {
        int64_t instant = local - off;
        // An offset is accepted only if it is in force at the instant it produces; with 10800, a
        // 12:00 reading gives 09:00 UTC, which is accepted if 10800 applies there; a repeated
        // local time takes the earlier instant.
        if (UtcOffsetAt(static_cast<time_t>(instant)) == off && (!found || instant < best)) {
            best = instant;
            found = true;
        }
    }
    if (!found) best = local - before;  // a skipped local time: the offset before the change
    // Back to ticks from 1601, with the sub-second remainder restored.
    int64_t result = (best + kEpochDiffSeconds) * kTicksPerSecond + remainder;
    if (result < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = TicksToFileTime(result);
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
    SYSTEMTIME st{};
    // FAT layout: date bits 9-15 are years since 1980, 5-8 the month and 0-4 the day; time bits
    // 11-15 are hours, 5-10 minutes and 0-4 two-second units.
    st.wYear = static_cast<WORD>(1980 + (wFatDate >> 9));
    st.wMonth = static_cast<WORD>((wFatDate >> 5) & 0x0F);
    st.wDay = static_cast<WORD>(wFatDate & 0x1F);
    st.wHour = static_cast<WORD>(wFatTime >> 11);
    st.wMinute = static_cast<WORD>((wFatTime >> 5) & 0x3F);
    // Seconds fields 30 and 31 give 60 and 62, and month 0 or day 0 are also possible, so
    // SystemTimeToFileTime's validation rejects these.
    st.wSecond = static_cast<WORD>((wFatTime & 0x1F) * 2);
    return SystemTimeToFileTime(&st, lpFileTime);
}

BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime) {
    SYSTEMTIME st;
    // The 7-bit year field holds 0..127, hence 1980..2107; odd seconds round down when halved, and
    // a null lpFileTime fails inside FileTimeToSystemTime.
    if (!lpFatDate || !lpFatTime || !FileTimeToSystemTime(lpFileTime, &st) || st.wYear < 1980 || st.wYear > 2107) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFatDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *lpFatTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    // Both values compare as unsigned 64-bit tick counts.
    uint64_t a = (static_cast<uint64_t>(lpFileTime1->dwHighDateTime) << 32) | lpFileTime1->dwLowDateTime;
    uint64_t b = (static_cast<uint64_t>(lpFileTime2->dwHighDateTime) << 32) | lpFileTime2->dwLowDateTime;
    return a < b ? -1 : a > b ? 1 : 0;
}

ULONGLONG GetTickCount64(void) {
    struct timespec ts;
    // CLOCK_BOOTTIME keeps counting through suspend; CLOCK_MONOTONIC is used if that call fails.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Truncation to 32 bits wraps every 2^32 ms, about 49.7 days.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD dwMilliseconds) {
    // A zero delay only yields the CPU to other runnable threads.
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // Never returns; it sleeps one hour at a time.
        for (;;) {
            struct timespec ts = {3600, 0};
            nanosleep(&ts, nullptr);
        }
    }
    struct timespec ts = {static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so a signal-interrupted sleep resumes for
    // only what is left; any other error ends the wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The LCID is ignored; output always uses the fixed Russian pictures and names.
int GetDateFormatA(LCID, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate) {
    // A zero count with a null buffer is allowed as a size query.
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD kinds = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH;
    const DWORD known = kinds | DATE_USE_ALT_CALENDAR | DATE_LTRREADING | DATE_RTLREADING | 0x40u /*autolayout*/ |
                        0x80u /*month-day*/ | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    DWORD kind = dwFlags & kinds;
    // kind & (kind - 1) is nonzero when more than one kind bit is set, so
    // DATE_SHORTDATE|DATE_LONGDATE fails; an explicit picture may not be combined with a kind or
    // LOCALE_NOUSEROVERRIDE.
    if ((dwFlags & ~known) || (kind & (kind - 1)) ||
        ((dwFlags & DATE_LTRREADING) && (dwFlags & DATE_RTLREADING)) ||
        (lpFormat && (dwFlags & (kinds | LOCALE_NOUSEROVERRIDE)))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    // Only the date fields are checked, because FormatDate never reads the time fields.
    if (lpDate) {
        if (!ValidDate(*lpDate)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        st = *lpDate;
    } else {
        // No date means today in local time.
        LocalNow(st);
    }
    std::string pic = lpFormat ? AnsiToUtf8(lpFormat)
                               : kind == DATE_LONGDATE ? kLongDate : kind == DATE_YEARMONTH ? kYearMonth : kShortDate;
    return CopyResult(FormatDate(pic, st), lpDateStr, cchDate);
}

int GetTimeFormatA(LCID, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                        LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
    if ((dwFlags & ~known) || (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (lpTime) {
        // Only the time fields are checked, because FormatTime never reads the date.
        if (!ValidTime(*lpTime)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        st = *lpTime;
    } else {
        LocalNow(st);
    }
    // Flags such as TIME_NOSECONDS apply to caller pictures as well as to the default.
    std::string pic = lpFormat ? AnsiToUtf8(lpFormat) : kTimeFormat;
    return CopyResult(FormatTime(pic, st, dwFlags), lpTimeStr, cchTime);
}

}  // extern "C"
