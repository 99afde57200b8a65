#include "platform/clock.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace plat {
namespace {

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

TEST_F(ClockTest, ShiftedCountRunsThroughTheWrap) {
  StartTickCountAt(0xFFFFFFFFu - 10);
  uint32_t before = TickCount();
  EXPECT_GE(before, 0xFFFFFFFFu - 10);
  usleep(40000);
  uint32_t after = TickCount();
  EXPECT_LT(after, 1000u);  // wrapped past zero
  EXPECT_GE(static_cast<uint32_t>(after - before), 39u);
  ResetTickCount();
  usleep(1000);
  EXPECT_NE(TickCount(), after + 1);  // back on the real clock (almost surely far away)
}

}  // namespace
}  // namespace plat
