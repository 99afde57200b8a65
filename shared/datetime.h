// Calendar date and time of day, their packed field forms, the millisecond
// clock (TTime) and the start-stop timer (TTimer) used for time-outs and
// statistics. Plain values owned by whoever holds them; the clock readings are
// safe from any thread, a timer belongs to one task.
#pragma once

#include <cstdint>

#include "shared/dlong.h"

struct SYSDATE {
  uint16_t month;  // 1-12
  uint16_t day;    // 1-31
  uint16_t year;   // four digits
};

struct SYSTIME {
  uint16_t hour;  // 0-23
  uint16_t minute;
  uint16_t second;
};

struct SYSDATETIME {
  SYSDATE date;
  SYSTIME time;
};

// The current local date and time.
void GetDate(SYSDATE* date);
void GetTime(SYSTIME* time);
void GetDateTime(SYSDATETIME* dateTime);

// Packed values of date and time fields: bits 0-30 of a 32-bit number.
inline uint32_t PackDate(uint32_t year, uint32_t month, uint32_t day) {
  return (year << 16 | (month & 0xFF) << 8 | (day & 0xFF)) & 0x7FFFFFFFu;
}
inline uint32_t PackTime(uint32_t hour, uint32_t minute, uint32_t second) {
  return (hour << 16 | (minute & 0xFF) << 8 | (second & 0xFF)) & 0x7FFFFFFFu;
}
inline uint16_t PackedYear(uint32_t date) { return static_cast<uint16_t>((date >> 16) & 0x7FFF); }
inline uint16_t PackedMonth(uint32_t date) { return static_cast<uint16_t>((date >> 8) & 0xFF); }
inline uint16_t PackedDay(uint32_t date) { return static_cast<uint16_t>(date & 0xFF); }
inline uint16_t PackedHour(uint32_t time) { return static_cast<uint16_t>((time >> 16) & 0x7FFF); }
inline uint16_t PackedMinute(uint32_t time) { return static_cast<uint16_t>((time >> 8) & 0xFF); }
inline uint16_t PackedSecond(uint32_t time) { return static_cast<uint16_t>(time & 0xFF); }

// One reading of the clock. TTime<uint32_t> reads the system tick count in
// milliseconds, which wraps at 2^32: the difference of two readings is taken
// modulo 2^32 and so stays right across a wrap. TTime<CUDLong> reads the same
// clock in microseconds as a 64-bit count.
template <typename T>
class TTime {
 public:
  TTime() : m_time(Time()) {}
  explicit TTime(const T& time) : m_time(time) {}

  static T Time();
  void Get() { m_time = Time(); }

  TTime& operator-=(const TTime& earlier) {
    m_time = m_time - earlier.m_time;
    return *this;
  }
  T operator-(const TTime& earlier) const { return m_time - earlier.m_time; }
  operator T() const { return m_time; }

 private:
  T m_time;
};

template <>
uint32_t TTime<uint32_t>::Time();
template <>
CUDLong TTime<CUDLong>::Time();

// A start-stop timer. Elapsed() of a running timer adds the time since the
// last reading and goes on from there.
template <typename T>
class TTimer {
 public:
  TTimer() : m_elapsed(0), m_running(0) {}

  void Start() {
    m_start.Get();
    m_elapsed = T(0);
    m_running = 1;
  }
  // Stopping a stopped timer changes nothing.
  void Stop() {
    if (m_running) {
      TTime<T> now;
      m_elapsed += now - m_start;
    }
    m_running = 0;
  }
  T Elapsed() {
    if (m_running) {
      TTime<T> now;
      m_elapsed += now - m_start;
      m_start = now;
    }
    return m_elapsed;
  }

 private:
  TTime<T> m_start;
  T m_elapsed;
  uint16_t m_running;
};
