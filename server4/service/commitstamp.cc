/*
 * Composes the stamp from one clock reading, so date and time belong to the same moment. The
 * profile supplies date order, separators and clock style; the two halves are formatted
 * separately, then joined by a space and cut to the caller's size.
 */
#include "server4/service/commitstamp.h"

#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"
#include "shared/datetime.h"

const char g_szRevisionDate[] = "ird";

namespace {

constexpr char kSection[] = "intl";

// Gives `fallback` when the profile returns nothing; text without a leading number becomes 0
// through atoi, which both callers treat as their default.
int ProfileNumber(const char* key, int fallback) {
  char text[16];
  if (!plat::GetProfileString(kSection, key, nullptr, text, sizeof text)) return fallback;
  return std::atoi(text);
}

}  // namespace

void FormatCommitStamp(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  SYSDATETIME now;
  GetDateTime(&now);

  // Separators are one character, the morning and afternoon texts four.
  char dateSeparator[2], timeSeparator[2], morning[5], afternoon[5];
  plat::GetProfileString(kSection, "sDate", "/", dateSeparator, sizeof dateSeparator);
  plat::GetProfileString(kSection, "sTime", ":", timeSeparator, sizeof timeSeparator);
  plat::GetProfileString(kSection, "s1159", "AM", morning, sizeof morning);
  plat::GetProfileString(kSection, "s2359", "PM", afternoon, sizeof afternoon);

  // Two-digit year: 2026 gives 126 % 100 = 26, and 2000 gives 0.
  const int year = (now.date.year - 1900) % 100;
  const int month = now.date.month, day = now.date.day;
  int first = month, second = day, third = year;
  switch (ProfileNumber("iDate", 0)) {
    case 1:
      first = day, second = month, third = year;
      break;
    case 2:
      first = year, second = month, third = day;
      break;
    default:
      break;
  }
  char date[64];
  // The first part is not padded, so a year-first date in 2000 begins "0/01/09".
  std::snprintf(date, sizeof date, "%d%s%02d%s%02d", first, dateSeparator, second, dateSeparator,
                third);

  char time[64];
  const int hour = now.time.hour, minute = now.time.minute, second60 = now.time.second;
  if (ProfileNumber("iTime", 0) == 1) {
    std::snprintf(time, sizeof time, "%02d%s%02d%s%02d", hour, timeSeparator, minute,
                  timeSeparator, second60);
  } else {
    // Hours 0 and 12 both show as 12; 15 shows as 3.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(time, sizeof time, "%d%s%02d%s%02d %s", twelve, timeSeparator, minute,
                  timeSeparator, second60, hour < 12 ? morning : afternoon);
  }
  std::snprintf(buffer, size, "%s %s", date, time);
}
