#include "shared/datetime.h"

#include <time.h>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::ResetTickCount(); }
};

TEST_F(TimerTest, ElapsedTimeSurvivesTheTickWrap) {
  plat::FreezeTickCount(4294967040u);  // 2^32 - 256
  TTime<uint32_t> start;
  TTimer<uint32_t> timer;
  timer.Start();
  plat::FreezeTickCount(256);
  TTime<uint32_t> now;
  EXPECT_EQ(now - start, 512u);
  EXPECT_EQ(timer.Elapsed(), 512u);
  now -= start;
  EXPECT_EQ(static_cast<uint32_t>(now), 512u);
}

TEST_F(TimerTest, ElapsedAccumulatesUntilStopped) {
  plat::FreezeTickCount(1000);
  TTimer<uint32_t> timer;
  EXPECT_EQ(timer.Elapsed(), 0u);  // not started: nothing runs
  timer.Start();
  plat::FreezeTickCount(1100);
  EXPECT_EQ(timer.Elapsed(), 100u);
  plat::FreezeTickCount(1250);
  EXPECT_EQ(timer.Elapsed(), 250u);  // the two intervals add up
  timer.Stop();
  plat::FreezeTickCount(5000);
  EXPECT_EQ(timer.Elapsed(), 250u);
  timer.Stop();
  EXPECT_EQ(timer.Elapsed(), 250u);
  timer.Start();
  EXPECT_EQ(timer.Elapsed(), 0u);
}

TEST_F(TimerTest, SixtyFourBitClockCountsMicroseconds) {
  TTimer<CUDLong> timer;
  timer.Start();
  TTime<CUDLong> a;
  struct timespec pause = {0, 20000000};
  nanosleep(&pause, nullptr);
  TTime<CUDLong> b;
  EXPECT_GE((b - a).Value(), 19000u);
  EXPECT_LT((b - a).Value(), 5000000u);
  timer.Stop();
  EXPECT_GE(timer.Elapsed().Value(), 19000u);
  // Under the test override the readings follow the overridden tick count.
  plat::FreezeTickCount(4294967295u);
  EXPECT_EQ(TTime<CUDLong>::Time().Value(), 4294967295000u);
}

TEST(Dates, PackedFormsKeepTheirParts) {
  EXPECT_EQ(PackDate(1996, 7, 4), 0x07CC0704u);
  EXPECT_EQ(PackTime(23, 59, 58), 0x00173B3Au);
  const uint32_t d = PackDate(2024, 12, 31);
  EXPECT_EQ(PackedYear(d), 2024);
  EXPECT_EQ(PackedMonth(d), 12);
  EXPECT_EQ(PackedDay(d), 31);
  EXPECT_EQ(PackDate(0xFFFF, 1, 1) >> 31, 0u);  // bit 31 stays clear
}

TEST(Dates, CurrentDateAndTimeAreLocal) {
  SYSDATETIME now;
  GetDateTime(&now);
  time_t t = time(nullptr);
  struct tm parts;
  localtime_r(&t, &parts);
  EXPECT_EQ(now.date.year, parts.tm_year + 1900);
  EXPECT_GE(now.date.month, 1);
  EXPECT_LE(now.date.month, 12);
  EXPECT_LE(now.time.hour, 23);
  EXPECT_LE(now.time.second, 59);
  SYSDATE date;
  GetDate(&date);
  EXPECT_EQ(date.year, now.date.year);
  SYSTIME tod;
  GetTime(&tod);
  EXPECT_LE(tod.minute, 59);
}

}  // namespace
