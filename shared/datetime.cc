#include "shared/datetime.h"

#include <time.h>

#include "platform/clock.h"

namespace {

void LocalNow(struct tm* parts) {
  const time_t now = static_cast<time_t>(plat::WallClockSeconds());
  localtime_r(&now, parts);
}

void Fill(const struct tm& parts, SYSDATE* date) {
  date->month = static_cast<uint16_t>(parts.tm_mon + 1);
  date->day = static_cast<uint16_t>(parts.tm_mday);
  date->year = static_cast<uint16_t>(parts.tm_year + 1900);
}

void Fill(const struct tm& parts, SYSTIME* time) {
  time->hour = static_cast<uint16_t>(parts.tm_hour);
  time->minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second is shown as the last second of its minute.
  time->second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
}

}  // namespace

void GetDate(SYSDATE* date) {
  struct tm parts;
  LocalNow(&parts);
  Fill(parts, date);
}

void GetTime(SYSTIME* time) {
  struct tm parts;
  LocalNow(&parts);
  Fill(parts, time);
}

void GetDateTime(SYSDATETIME* dateTime) {
  // One reading for both halves, so that midnight cannot fall between them.
  struct tm parts;
  LocalNow(&parts);
  Fill(parts, &dateTime->date);
  Fill(parts, &dateTime->time);
}

template <>
uint32_t TTime<uint32_t>::Time() {
  return plat::TickCount();
}

template <>
CUDLong TTime<CUDLong>::Time() {
  return CUDLong::FromValue(plat::MonotonicMicroseconds());
}
