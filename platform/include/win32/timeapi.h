// Times and dates of the platform layer.
//
// FILETIME counts 100 ns since 1601-01-01 00:00:00 UTC. Local times follow the zone rules of TZ
// (or /etc/localtime) in force at the instant concerned, through localtime_r / mktime; the
// layer never changes the process's environment.
//
// Locale: there is one fixed locale, Russian (ru-RU), whatever LCID is passed:
//   short date  "dd.MM.yyyy"            e.g. 31.01.2011
//   long date   "d MMMM yyyy 'г.'"      e.g. 31 января 2011 г.
//   year-month  "MMMM yyyy"             e.g. Январь 2011
//   time        "H:mm:ss"               e.g. 9:05:07
// Month names are nominative ("Январь") unless the picture also holds a day number (d or dd),
// then genitive and lower case ("января"), as Windows does. Cyrillic text is produced in the
// ANSI code page (UTF-8 by default, Windows-1251 when the page is switched).
#pragma once

#include "win32/types.h"

// Zone descriptions are not offered; the type exists for the signature that takes one.
struct TIME_ZONE_INFORMATION;

// GetDateFormatA / GetTimeFormatA flags and locales.
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define DATE_USE_ALT_CALENDAR 0x00000004u
#define DATE_YEARMONTH 0x00000008u
#define DATE_LTRREADING 0x00000010u
#define DATE_RTLREADING 0x00000020u
#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

#define INFINITE 0xFFFFFFFFu

extern "C" {

// Now, local time / UTC, milliseconds included.
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// Field checks as on Windows (year 1601-30827, month 1-12, day valid for the month, hour < 24,
// minute and second < 60, milliseconds < 1000; wDayOfWeek ignored): ERROR_INVALID_PARAMETER.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Fills wDayOfWeek; FILETIMEs with the top bit set fail with ERROR_INVALID_PARAMETER.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// UTC <-> local by the zone's offset in force at that instant (not today's offset, unlike
// Windows). Local -> UTC: a local time in the hour repeated after an autumn change gives the
// earlier of its two instants; one in the hour skipped by a spring change is read with the
// offset in force before the change. 100-ns fractions are kept.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
// A UTC time as the local time of the current zone (TZ, or /etc/localtime), by the offset in
// force at that instant. Only the current zone is offered: lpTimeZoneInformation must be null
// (ERROR_NOT_SUPPORTED otherwise). Invalid fields: ERROR_INVALID_PARAMETER.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime);
// DOS date ((year-1980)<<9 | month<<5 | day) and time (hour<<11 | minute<<5 | second/2).
// No zone conversion. Out-of-range fields fail with ERROR_INVALID_PARAMETER; FileTimeToDosDateTime
// fails for years outside 1980-2107.
BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// Milliseconds since boot (CLOCK_BOOTTIME: suspended time included, as on Windows); the 32-bit
// form wraps after 49.7 days.
DWORD GetTickCount(void);
ULONGLONG GetTickCount64(void);
// Sleeps (INFINITE: for ever); Sleep(0) only yields.
void Sleep(DWORD dwMilliseconds);

// Windows semantics: lpTime/lpDate NULL = now (local); lpFormat NULL = the locale's picture
// chosen by dwFlags (the flags must be 0 when a picture is given: ERROR_INVALID_FLAGS
// otherwise; DATE_SHORTDATE, DATE_LONGDATE and DATE_YEARMONTH are mutually exclusive).
// Date pictures: d dd ddd dddd M MM MMM MMMM y yy yyyy (yyy = yyyy), g/gg (era: empty);
// time pictures: h hh (12-hour) H HH m mm s ss t tt (no AM/PM marker in this locale: empty);
// text in single quotes is copied ('' is a quote); other characters are copied. TIME_NOSECONDS
// and TIME_NOMINUTESORSECONDS drop those fields with the separator before them.
// cchDate/cchTime 0: returns the size needed, terminator included. Otherwise the number of
// bytes written with the terminator; a short buffer fails with ERROR_INSUFFICIENT_BUFFER.
// Invalid fields in the SYSTEMTIME: ERROR_INVALID_PARAMETER.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                   LPSTR lpDateStr, int cchDate);
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                   LPSTR lpTimeStr, int cchTime);

}  // extern "C"
