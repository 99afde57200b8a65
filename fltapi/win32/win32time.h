// File and system times under their Win32 names: FILETIME (100-nanosecond
// intervals since 1 January 1601, low half first), SYSTEMTIME, DOS dates and
// times, and the 64-bit division they rest on. Times do not tell local from
// universal time: every time made here comes from the local clock. Plain
// functions over caller records; safe from any thread.
#pragma once

#include <cstdint>

#include "shared/dlong.h"

namespace win32 {

using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Unsigned division with remainder (restoring shift and subtract). A zero
// divisor gives a quotient of all ones and the dividend as remainder.
void div(const CUDLong& dividend, const CUDLong& divisor, CUDLong* quotient, CUDLong* remainder);

// The local date and time; milliseconds in hundredths of a second.
void GetSystemTime(SYSTEMTIME* time);

// 1, or 0 for a year before 1601 or a month outside 1 to 12. The day of the
// week is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
// 1; rounds to the nearest millisecond and fills the day of the week.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time);
// -1 when first is earlier, 0 when equal, 1 when later.
int32_t CompareFileTime(const FILETIME* first, const FILETIME* second);
// DOS date: year - 1980 in bits 9-15, month 5-8, day 0-4; DOS time: hour in
// bits 11-15, minute 5-10, seconds / 2 in 0-4.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* fileTime);
// 1; a year outside 1980 to 2107 wraps in its 7-bit field.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime);
// Copies the time unchanged; 1.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime);

// The FILETIME of a host time (seconds since 1970 UTC and nanoseconds) as
// the local clock reads it; 0 before 1601.
FILETIME LocalFileTimeOf(int64_t seconds, uint32_t nanoseconds);

}  // namespace win32
