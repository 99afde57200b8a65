#include "platform/clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace plat {
namespace {

// The monotonic clock in milliseconds, read beside the one under test.
uint32_t RealMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetTickCount(); }
};

TEST_F(ClockTest, RealClockAdvancesInMilliseconds) {
  uint32_t a = TickCount();
  usleep(30000);
  uint32_t elapsed = TickCount() - a;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 5000u);
}

TEST_F(ClockTest, MicrosecondsFollowTheTickCount) {
  uint64_t a = MonotonicMicroseconds();
  usleep(20000);
  uint64_t b = MonotonicMicroseconds();
  EXPECT_GE(b - a, 19000u);
  FreezeTickCount(4000000000u);
  EXPECT_EQ(MonotonicMicroseconds(), 4000000000000u);
}

TEST_F(ClockTest, FrozenCountStaysPut) {
  FreezeTickCount(4294967040u);
  usleep(5000);
  EXPECT_EQ(TickCount(), 4294967040u);
  FreezeTickCount(256);
  EXPECT_EQ(TickCount(), 256u);
}

TEST_F(ClockTest, SteppedCountMovesOnlyWhenStepped) {
  FreezeTickCount(0xFFFFFFFFu - 99);
  StepTickCount(50);
  usleep(5000);
  EXPECT_EQ(TickCount(), 0xFFFFFFFFu - 49);
  StepTickCount(100);
  EXPECT_EQ(TickCount(), 50u);  // wrapped past zero
  // From the real clock a step freezes the count near the reading.
  ResetTickCount();
  const uint32_t low = RealMilliseconds();
  StepTickCount(400);
  const uint32_t stepped = TickCount();
  usleep(5000);
  EXPECT_EQ(TickCount(), stepped);
  EXPECT_GE(static_cast<uint32_t>(stepped - low), 400u);
  EXPECT_LT(static_cast<uint32_t>(stepped - low), 5400u);
}

TEST_F(ClockTest, ShiftedCountRunsThroughTheWrap) {
  StartTickCountAt(0xFFFFFFFFu - 10);
  uint32_t before = TickCount();
  EXPECT_GE(before, 0xFFFFFFFFu - 10);
  usleep(40000);
  uint32_t after = TickCount();
  EXPECT_LT(after, 1000u);  // wrapped past zero
  EXPECT_GE(static_cast<uint32_t>(after - before), 39u);
  // The shifted count is far from the real clock, so being back on it shows.
  ASSERT_GT(static_cast<uint32_t>(TickCount() - RealMilliseconds()), 1000u);
  ResetTickCount();
  const uint32_t low = RealMilliseconds();
  const uint32_t tick = TickCount();
  const uint32_t high = RealMilliseconds();
  EXPECT_LE(static_cast<uint32_t>(tick - low), static_cast<uint32_t>(high - low))
      << "after the reset the count is the real clock's";
}

}  // namespace
TEST(WallClock, AFixedTimeInTheEnvironmentStandsForTheClock) {
  struct Case {
    const char* fixed;  // ARBOR_FIXED_TIME; null: unset
    bool taken;
    int64_t seconds;
  } const cases[] = {
      {"946684800", true, 946684800},
      {"0", true, 0},
      {"-3600", true, -3600},
      {"12ab", false, 0},  // not a number: the real clock
      {"", false, 0},
      {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed ? c.fixed : "(unset)");
    if (c.fixed)
      setenv("ARBOR_FIXED_TIME", c.fixed, 1);
    else
      unsetenv("ARBOR_FIXED_TIME");
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t reading = WallClockSeconds();
    if (c.taken) {
      EXPECT_EQ(reading, c.seconds);
    } else {
      EXPECT_GE(reading, before);
      EXPECT_LE(reading, static_cast<int64_t>(time(nullptr)));
    }
  }
  unsetenv("ARBOR_FIXED_TIME");
}

// ARBOR_FIXED_TICKS: the count starts at the number and moves on by one at
// each reading, the microseconds with it; a new number starts again.
TEST(TickCount, AFixedStartInTheEnvironmentCountsReadings) {
  setenv("ARBOR_FIXED_TICKS", "4294967294", 1);
  EXPECT_EQ(TickCount(), 4294967294u);
  EXPECT_EQ(TickCount(), 4294967295u);
  EXPECT_EQ(TickCount(), 0u) << "the count wraps";
  EXPECT_EQ(MonotonicMicroseconds(), 1000u);
  setenv("ARBOR_FIXED_TICKS", "500", 1);
  EXPECT_EQ(TickCount(), 500u);
  EXPECT_EQ(TickCount(), 501u);
  unsetenv("ARBOR_FIXED_TICKS");
  const uint32_t low = RealMilliseconds();
  const uint32_t tick = TickCount();
  const uint32_t high = RealMilliseconds();
  EXPECT_LE(static_cast<uint32_t>(tick - low), static_cast<uint32_t>(high - low));
}

}  // namespace plat
