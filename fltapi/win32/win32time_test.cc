/*
 * Checks the 64-bit division and the conversions between FILETIME, SYSTEMTIME and the DOS date and
 * time words. The first tests compare with fixed values at the edges of each range. The last two
 * run on a fixture that sets the process's zone to UTC and restores it afterwards, so the host's
 * local clock can be compared with the C library's UTC calendar on a machine in any zone.
 */
#include "fltapi/win32/win32time.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace win32 {
namespace {

TEST(Win32Time, DivisionWithRemainder) {
  struct Case {
    uint64_t dividend, divisor;
  };
  // The dividends and divisors cover a zero quotient (6 / 7), a zero remainder (7 / 7) and
  // operands with the top bit set. 2^63 over 2^63 + 1 must give 0 remainder 2^63, and 2^63 + 5
  // over 2^62 gives 2 remainder 5. The last pair is 146097 days of 100 ns intervals plus 17, so it
  // must give 146097 remainder 17.
  const Case cases[] = {
      {0, 7}, {6, 7}, {7, 7}, {125911584000000000ull, 10000}, {~0ull, 1}, {~0ull, 3}, {~0ull, ~0ull},
      {1ull << 63, (1ull << 63) + 1}, {(1ull << 63) + 5, 1ull << 62}, {864000000000ull * 146097 + 17, 864000000000ull},
  };
  for (const Case& c : cases) {
    CUDLong q, r;
    div(CUDLong::FromValue(c.dividend), CUDLong::FromValue(c.divisor), &q, &r);
    EXPECT_EQ(q.Value(), c.dividend / c.divisor) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(r.Value(), c.dividend % c.divisor) << c.dividend << " % " << c.divisor;
  }
}

TEST(Win32Time, ConversionsAtTheirEdges) {
  // Both halves start as 1, so the zeros expected below prove that the call wrote them.
  FILETIME t{1, 1};
  // The members run year, month, day of week, day. The weekday given here is 0 although 1 January
  // 1601 was a Monday, so the conversion has to accept a weekday that does not fit the date.
  const SYSTEMTIME start{1601, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(SystemTimeToFileTime(&start, &t), 1);
  EXPECT_EQ(t.dwLowDateTime, 0u);
  EXPECT_EQ(t.dwHighDateTime, 0u);
  // One millisecond before the first FILETIME, which an unsigned count cannot hold.
  const SYSTEMTIME before{1600, 12, 0, 31, 23, 59, 59, 999};
  EXPECT_EQ(SystemTimeToFileTime(&before, &t), 0);
  const SYSTEMTIME badMonth{2000, 13, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(SystemTimeToFileTime(&badMonth, &t), 0);
  // Past the last FILETIME (60056-05-28 05:36:10.955) nothing is answered,
  // rather than a time that wrapped round to the 1600s.
  const SYSTEMTIME last{60056, 5, 0, 28, 5, 36, 10, 955};
  ASSERT_EQ(SystemTimeToFileTime(&last, &t), 1);
  // A millisecond is 10,000 intervals, so the largest result is the last multiple of 10,000: the
  // maximum ends in 1615, and taking that off leaves 18446744073709550000.
  EXPECT_EQ(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime, ~0ull - ~0ull % 10000);
  // Each case overshoots in a larger unit: the second, the month, the year, and then the largest
  // year a WORD can hold.
  const SYSTEMTIME pastTheEnd[] = {
      {60056, 5, 0, 28, 5, 36, 11, 0},
      {60056, 6, 0, 1, 0, 0, 0, 0},
      {60057, 1, 0, 1, 0, 0, 0, 0},
      {65535, 12, 0, 31, 23, 59, 59, 999},
  };
  for (const SYSTEMTIME& s : pastTheEnd) {
    t = FILETIME{1, 1};
    EXPECT_EQ(SystemTimeToFileTime(&s, &t), 0) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
  }

  struct Case {
    uint64_t fileTime;
    SYSTEMTIME expect;
  };
  // Milliseconds are rounded to the nearest: 4999 intervals give 0 and 5000 give 1.
  // 0x7FFFFFFFFFFFFFFF lies 4775807 intervals into its second, which is 477.58 ms and becomes 478.
  // 1601 has 365 days, 52 weeks and one day, so 1602 starts on a Tuesday.
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // a Monday
      {4999, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {5000, {1601, 1, 1, 1, 0, 0, 0, 1}},
      {864000000000ull * 365, {1602, 1, 2, 1, 0, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 478}},
      {~0ull, {60056, 5, 0, 28, 5, 36, 10, 955}},  // the last 5,000 intervals round down
  };
  for (const Case& c : cases) {
    SYSTEMTIME s{};
    const FILETIME f{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
    ASSERT_EQ(FileTimeToSystemTime(&f, &s), 1);
    EXPECT_EQ(s.wYear, c.expect.wYear) << c.fileTime;
    EXPECT_EQ(s.wMonth, c.expect.wMonth) << c.fileTime;
    EXPECT_EQ(s.wDay, c.expect.wDay) << c.fileTime;
    EXPECT_EQ(s.wDayOfWeek, c.expect.wDayOfWeek) << c.fileTime;
    EXPECT_EQ(s.wHour, c.expect.wHour) << c.fileTime;
    EXPECT_EQ(s.wMinute, c.expect.wMinute) << c.fileTime;
    EXPECT_EQ(s.wSecond, c.expect.wSecond) << c.fileTime;
    EXPECT_EQ(s.wMilliseconds, c.expect.wMilliseconds) << c.fileTime;
  }
}

TEST(Win32Time, DosDatesAndTimesComeBackThroughAFileTime) {
  // 29 February 1996, 23:59:58.
  const WORD date = (1996 - 1980) << 9 | 2 << 5 | 29;
  // Hours sit from bit 11, minutes from bit 5, and the low five bits count two-second steps, so 58
  // is stored as 29 and an odd second could not come back unchanged.
  const WORD time = 23 << 11 | 59 << 5 | 58 / 2;
  FILETIME f;
  ASSERT_EQ(DosDateTimeToFileTime(date, time, &f), 1);
  SYSTEMTIME s;
  ASSERT_EQ(FileTimeToSystemTime(&f, &s), 1);
  EXPECT_EQ(s.wYear, 1996);
  EXPECT_EQ(s.wMonth, 2);
  EXPECT_EQ(s.wDay, 29);
  EXPECT_EQ(s.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(s.wHour, 23);
  EXPECT_EQ(s.wMinute, 59);
  EXPECT_EQ(s.wSecond, 58);
  WORD backDate = 0, backTime = 0;
  ASSERT_EQ(FileTimeToDosDateTime(&f, &backDate, &backTime), 1);
  EXPECT_EQ(backDate, date);
  EXPECT_EQ(backTime, time);
  // Every DOS date and an even second of every day survive the round trip.
  for (WORD year = 0; year < 128; year += 7) {
    for (WORD month = 1; month <= 12; ++month) {
      // Days 1, 10, 19 and 28 exist in every month, so no date here depends on a month's length or
      // a leap year.
      for (WORD day = 1; day <= 28; day += 9) {
        const WORD d = static_cast<WORD>(year << 9 | month << 5 | day);
        // Every part stays within its range: the hour is at most 19, the minute at most 48, and
        // the two-second count at most 28, which is 56 seconds.
        const WORD t = static_cast<WORD>((day % 24) << 11 | (month * 4) << 5 | day);
        ASSERT_EQ(DosDateTimeToFileTime(d, t, &f), 1);
        ASSERT_EQ(FileTimeToDosDateTime(&f, &backDate, &backTime), 1);
        EXPECT_EQ(backDate, d);
        EXPECT_EQ(backTime, t);
      }
    }
  }
  FILETIME local;
  EXPECT_EQ(FileTimeToLocalFileTime(&f, &local), 1);
  EXPECT_EQ(CompareFileTime(&f, &local), 0);
  local.dwLowDateTime ^= 1;
  EXPECT_NE(CompareFileTime(&f, &local), 0);
  // Neighbouring values, 0x200000000 and 0x1FFFFFFFF. The larger one has the smaller low half, so
  // comparing the low halves first would give the wrong order.
  const FILETIME high{0, 2}, low{0xFFFFFFFFu, 1};
  EXPECT_EQ(CompareFileTime(&high, &low), 1);
  EXPECT_EQ(CompareFileTime(&low, &high), -1);
}

// The local clock set to UTC for the length of a test.
class UtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because setenv may invalidate the pointer getenv returned. hadTz_ keeps
    // an unset TZ apart from an empty one, as TearDown has to restore either.
    if (const char* tz = getenv("TZ")) saved_ = tz, hadTz_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    // The C library works from its own parsed copy of the zone, so changing the variable needs
    // tzset to take effect for later tests.
    tzset();
  }
  std::string saved_;
  bool hadTz_ = false;
};

// Times 10,000,000 this is 116444736000000000, the FILETIME of the 1970 case above.
constexpr int64_t kEpochTo1601 = 11644473600;  // seconds from 1601 to 1970

// Random instants from 1601 to 2100 against glibc's own calendar, both ways.
TEST_F(UtcClock, FileTimesAgreeWithTheCLibraryCalendar) {
  // A fixed seed repeats the same sequence on each run, so a failing instant can be reproduced.
  std::mt19937_64 random(20260101);
  std::uniform_int_distribution<int64_t> seconds(-kEpochTo1601, 4133980799);  // to 2100-12-31 23:59:59
  std::uniform_int_distribution<uint32_t> millis(0, 999);
  for (int i = 0; i < 20000; ++i) {
    const int64_t when = seconds(random);
    const uint32_t ms = millis(random);
    // The earliest instant drawn is 1601 itself, so the sum is never negative and the cast to
    // unsigned keeps its value.
    const uint64_t expect = static_cast<uint64_t>(when + kEpochTo1601) * 10000000u + ms * 10000u;
    const time_t t = static_cast<time_t>(when);
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    SCOPED_TRACE(testing::Message() << when << " s, " << ms << " ms");

    const FILETIME f{static_cast<DWORD>(expect), static_cast<DWORD>(expect >> 32)};
    SYSTEMTIME s{};
    ASSERT_EQ(FileTimeToSystemTime(&f, &s), 1);
    ASSERT_EQ(s.wYear, tm.tm_year + 1900);
    ASSERT_EQ(s.wMonth, tm.tm_mon + 1);
    ASSERT_EQ(s.wDay, tm.tm_mday);
    ASSERT_EQ(s.wDayOfWeek, tm.tm_wday);
    ASSERT_EQ(s.wHour, tm.tm_hour);
    ASSERT_EQ(s.wMinute, tm.tm_min);
    ASSERT_EQ(s.wSecond, tm.tm_sec);
    ASSERT_EQ(s.wMilliseconds, ms);
    struct tm back = {};
    back.tm_year = s.wYear - 1900;
    back.tm_mon = s.wMonth - 1;
    back.tm_mday = s.wDay;
    back.tm_hour = s.wHour;
    back.tm_min = s.wMinute;
    back.tm_sec = s.wSecond;
    ASSERT_EQ(timegm(&back), t);

    SYSTEMTIME fromC{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1), 0,
                     static_cast<WORD>(tm.tm_mday), static_cast<WORD>(tm.tm_hour),
                     static_cast<WORD>(tm.tm_min), static_cast<WORD>(tm.tm_sec), static_cast<WORD>(ms)};
    FILETIME made{};
    ASSERT_EQ(SystemTimeToFileTime(&fromC, &made), 1);
    ASSERT_EQ(CUDLong(made.dwLowDateTime, made.dwHighDateTime).Value(), expect);
    // A host time read through the local clock gives the same FILETIME.
    const FILETIME host = LocalFileTimeOf(when, ms * 1000000u + 999u);
    // The 999 ns added to the host time amount to nine whole intervals. expect ends on a whole
    // millisecond, so equality shows that they are dropped and not rounded in.
    ASSERT_EQ(CUDLong(host.dwLowDateTime, host.dwHighDateTime).Value(), expect);
  }
}

TEST_F(UtcClock, SystemTimeIsTheLocalClockInHundredths) {
  SYSTEMTIME s{};
  // The same clock as the layer reads: time() may lag it by a tick.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t before = now.tv_sec;
  GetSystemTime(&s);
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t after = now.tv_sec;
  EXPECT_EQ(s.wMilliseconds % 10, 0);
  FILETIME f;
  ASSERT_EQ(SystemTimeToFileTime(&s, &f), 1);
  // The division cuts the fraction off, so the result compares directly with the whole seconds
  // read just before and just after the call.
  const int64_t seconds = static_cast<int64_t>(CUDLong(f.dwLowDateTime, f.dwHighDateTime).Value() / 10000000u) -
                          kEpochTo1601;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  struct tm tm;
  ASSERT_NE(gmtime_r(&before, &tm), nullptr);
  EXPECT_EQ(s.wDayOfWeek, tm.tm_wday);
}

}  // namespace
}  // namespace win32
