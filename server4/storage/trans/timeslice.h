// ShareTime: the time-slice object that long storage work ticks, so that a
// running query gets control every `period` ticks. The query that owns it
// derives its own TimeSlice; a transaction only points to it.
#pragma once

#include <cstdint>

class ShareTime {
 public:
  explicit ShareTime(uint16_t period) : m_period(period ? period : 1) {}
  virtual void TimeSlice() = 0;
  virtual ~ShareTime() = default;
  ShareTime(const ShareTime&) = delete;
  ShareTime& operator=(const ShareTime&) = delete;

  // One tick; every period-th tick runs the time slice.
  void CallTimeSlice() {
    if (++m_calls % m_period == 0) TimeSlice();
  }
  uint16_t Calls() const { return m_calls; }

 private:
  uint16_t m_period;
  uint16_t m_calls = 0;
};
