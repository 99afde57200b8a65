/*
 * Converts between calendar times, DOS dates, host times and FILETIME counts, going through
 * SYSTEMTIME as the common form. One direction adds up whole days since 1601 and the time of day;
 * the other peels off units by repeated division and then finds year, month and day from the
 * remaining days. The functions keep no state of their own, but those that read the local clock
 * depend on the host's time zone.
 */
#include "fltapi/win32/win32time.h"

#include <time.h>

namespace win32 {
namespace {

// Days before each month in a common year. SystemTimeToFileTime adds the leap day itself for
// months after February.
constexpr uint32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// By this rule 2000 is a leap year and 1900 is not.
bool IsLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January 1601 to 1 January of year 1601 + y.
uint64_t YearStart(uint64_t y) { return 365 * y + y / 4 + y / 400 - y / 100; }

// The lowest bit of the high half moves into the top of the low half.
CUDLong ShiftRight1(const CUDLong& v) {
  return CUDLong(v.Low() >> 1 | v.High() << 31, v.High() >> 1);
}

CUDLong ToLong(const FILETIME& t) { return CUDLong(t.dwLowDateTime, t.dwHighDateTime); }

FILETIME ToFileTime(const CUDLong& v) { return FILETIME{v.Low(), v.High()}; }

// The host counts years from 1900 and months from 0, hence the two additions.
SYSTEMTIME FromTm(const struct tm& tm, uint32_t milliseconds) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(tm.tm_year + 1900);
  t.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  t.wDay = static_cast<WORD>(tm.tm_mday);
  t.wHour = static_cast<WORD>(tm.tm_hour);
  t.wMinute = static_cast<WORD>(tm.tm_min);
  t.wSecond = static_cast<WORD>(tm.tm_sec);
  t.wMilliseconds = static_cast<WORD>(milliseconds);
  return t;
}

}  // namespace

void div(const CUDLong& dividend, const CUDLong& divisor, CUDLong* quotient, CUDLong* remainder) {
  if (divisor == CUDLong(0u)) {
    *quotient = CUDLong(0xFFFFFFFFu, 0xFFFFFFFFu);
    *remainder = dividend;
    return;
  }
  // Align the divisor under the dividend's top, then take one quotient bit
  // per position on the way back down.
  CUDLong rest = dividend;
  // Works on copies, so the quotient may be written over the dividend, as FileTimeToSystemTime
  // does. For 13 / 3 the divisor goes 3, 6, 12, 24 in three shifts; on the way back only 12 fits,
  // which leaves the quotient 4 and the rest 1.
  CUDLong d = divisor;
  int shifts = 0;
  // Stops at a set top bit, since one more shift would lose it.
  while (!(d.High() & 0x80000000u) && d < rest) {
    d <<= 1;
    ++shifts;
  }
  CUDLong q(0u);
  for (; shifts >= 0; --shifts) {
    q <<= 1;
    if (rest >= d) {
      rest -= d;
      q += CUDLong(1u);
    }
    d = ShiftRight1(d);
  }
  *quotient = q;
  *remainder = rest;
}

// The clock is cut to hundredths, so 987654321 nanoseconds become 980 milliseconds.
void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &tm);
  *time = FromTm(tm, static_cast<uint32_t>(now.tv_nsec / 10000000) * 10);
}

// For 1 January 1970, y is 369 and the day count 134685 + 92 + 0 - 3 = 134774. The day is not
// checked against its month: 30 February 2001 gives the same result as 2 March. On a refusal the
// output is left untouched.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
  if (!time || !fileTime) return 0;
  if (time->wYear < 1601 || time->wMonth < 1 || time->wMonth > 12) return 0;
  const uint64_t y = time->wYear - 1601u;
  int64_t days = static_cast<int64_t>(YearStart(y) + kDaysBefore[time->wMonth - 1]);
  if (time->wMonth > 2 && IsLeap(time->wYear)) ++days;
  days += static_cast<int64_t>(time->wDay) - 1;
  // Day 0 of January 1601 would give -1.
  if (days < 0) return 0;
  // A time past the last FILETIME is refused rather than wrapped round.
  uint64_t total = 0;
  // The sum is tried in plain 64-bit arithmetic first, so the CUDLong steps below cannot wrap.
  if (__builtin_mul_overflow(static_cast<uint64_t>(days), 864000000000ull, &total) ||
      __builtin_add_overflow(total,
                             uint64_t{time->wHour} * 36000000000ull + uint64_t{time->wMinute} * 600000000ull +
                                 uint64_t{time->wSecond} * 10000000ull + uint64_t{time->wMilliseconds} * 10000ull,
                             &total))
    return 0;
  CUDLong t = CUDLong::FromValue(static_cast<uint64_t>(days));
  t *= CUDLong::FromValue(864000000000ull);
  t += CUDLong::FromValue(uint64_t{time->wHour} * 36000000000ull);
  t += CUDLong::FromValue(uint64_t{time->wMinute} * 600000000ull);
  t += CUDLong::FromValue(uint64_t{time->wSecond} * 10000000ull);
  t += CUDLong::FromValue(uint64_t{time->wMilliseconds} * 10000ull);
  *fileTime = ToFileTime(t);
  return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time) {
  if (!fileTime || !time) return 0;
  CUDLong ms, rest;
  CUDLong rounded = ToLong(*fileTime);
  // Rounding to the nearest millisecond; the last 5,000 intervals before
  // 2^64 stay in range by rounding down.
  if (rounded.High() != 0xFFFFFFFFu || rounded.Low() < 0xFFFFFFFFu - 4999u) rounded += CUDLong(5000u);
  div(rounded, CUDLong(10000u), &ms, &rest);
  CUDLong q;
  // From here each quotient feeds the next division, and the remainders are the milliseconds,
  // seconds, minutes and hours in turn.
  div(ms, CUDLong(1000u), &q, &rest);
  time->wMilliseconds = static_cast<WORD>(rest.Low());
  div(q, CUDLong(60u), &q, &rest);
  time->wSecond = static_cast<WORD>(rest.Low());
  div(q, CUDLong(60u), &q, &rest);
  time->wMinute = static_cast<WORD>(rest.Low());
  div(q, CUDLong(24u), &q, &rest);
  time->wHour = static_cast<WORD>(rest.Low());
  const uint64_t d = q.Value();

  // Dividing by 365.25 never overshoots, so d - start cannot go below zero. Day 365, which is 1
  // January 1602, first gives y = 0, and the loop then steps to 1.
  uint64_t y = d * 100 / 36525;
  uint64_t start = YearStart(y);
  // The estimate may fall short by a year; far from 1601 by more.
  for (;;) {
    const uint64_t length = IsLeap(static_cast<uint32_t>(1601 + y)) ? 366 : 365;
    if (d - start < length) break;
    start += length;
    ++y;
  }
  const uint32_t year = static_cast<uint32_t>(1601 + y);
  uint32_t dayOfYear = static_cast<uint32_t>(d - start + 1);
  // Day 60 of a common year loses 31 and 28 and ends as 1 March.
  const uint32_t lengths[12] = {31, IsLeap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t month = 0;
  while (month < 11 && dayOfYear > lengths[month]) dayOfYear -= lengths[month++];
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month + 1);
  time->wDay = static_cast<WORD>(dayOfYear);

  // January and February count as months 14 and 15 of the year before. For 1 January 1601 the sum
  // is 1 + 36 + 2000 - 16 + 4 - 1 = 2024, and 2024 % 7 = 1, a Monday.
  const uint32_t m = time->wMonth <= 2 ? time->wMonth + 13u : time->wMonth + 1u;
  const uint32_t yy = time->wMonth <= 2 ? year - 1 : year;
  time->wDayOfWeek =
      static_cast<WORD>((time->wDay + 26 * m / 10 + 125 * yy / 100 - yy / 100 + yy / 400 - 1) % 7);
  return 1;
}

int32_t CompareFileTime(const FILETIME* first, const FILETIME* second) {
  return CUDLong::Compare(ToLong(*first), ToLong(*second));
}

// A month field of 0 or 13 to 15 is refused by SystemTimeToFileTime. The date 0x0021 is 1 January
// 1980.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* fileTime) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
  t.wMonth = static_cast<WORD>((dosDate >> 5) & 15);
  t.wDay = static_cast<WORD>(dosDate & 31);
  t.wHour = static_cast<WORD>(dosTime >> 11);
  t.wMinute = static_cast<WORD>((dosTime >> 5) & 63);
  t.wSecond = static_cast<WORD>((dosTime & 31) * 2);
  return SystemTimeToFileTime(&t, fileTime);
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime) {
  SYSTEMTIME t;
  FileTimeToSystemTime(fileTime, &t);
  if (dosDate)
    *dosDate = static_cast<WORD>(((t.wYear - 1980) & 127) << 9 | (t.wMonth & 15) << 5 | (t.wDay & 31));
  // Odd seconds are lost: 59 is stored as 29 and reads back as 58.
  if (dosTime)
    *dosTime = static_cast<WORD>((t.wHour & 31) << 11 | (t.wMinute & 63) << 5 | ((t.wSecond >> 1) & 31));
  return 1;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime) {
  *localTime = *fileTime;
  return 1;
}

FILETIME LocalFileTimeOf(int64_t seconds, uint32_t nanoseconds) {
  struct tm tm;
  const time_t when = static_cast<time_t>(seconds);
  FILETIME out{0, 0};
  // The year has to fit a WORD and the FILETIME epoch; otherwise the zero result stands.
  if (!localtime_r(&when, &tm) || tm.tm_year + 1900 < 1601 || tm.tm_year + 1900 > 65535) return out;
  const SYSTEMTIME t = FromTm(tm, nanoseconds / 1000000u);
  // The return value can be ignored because a refused time leaves out at zero.
  SystemTimeToFileTime(&t, &out);
  return out;
}

}  // namespace win32
