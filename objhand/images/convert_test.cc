// The progress procedure the image handlers hand their graphics filters:
// which percent it takes at each stage, when it reports, what it answers.
#include "objhand/images/convert.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int16_t> g_reports;

int16_t Record(uintptr_t, int16_t percent) {
  g_reports.push_back(percent);
  return 1;
}

TEST(FilterProgress, TheStagesPercentIsReportedWithinTheStepWhenItChanges) {
  g_reports.clear();
  obj::ProgressInfo info;
  info.callback = &Record;
  info.steps = 2;
  {
    obj::RunningConversion running(&info);
    // Import stage: the import percent counts, the export one does not.
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 50, 90, 0, 0, 0), 0);
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 50, 10, 0, 0, 0), 0) << "the same percent again";
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 140, 0, 0, 0, 0), 0) << "clamped to 100";
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, -5, 0, 0, 0, 0), 0) << "clamped to 0";
    // Other codes and subcodes report nothing but are remembered.
    EXPECT_EQ(obj::FilterProgressProc(0, 1, 0, 70, 0, 0, 0, 0), 0);
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 70, 0, 0, 0, 0), 0) << "remembered, not reported";
    // Code 3 answers 1 and is not remembered.
    EXPECT_EQ(obj::FilterProgressProc(0, 3, 0, 80, 0, 0, 0, 0), 1);
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 80, 0, 0, 0, 0), 0) << "80 is new after code 3";
    // Export stage, the conversion's second step: the export percent counts.
    ++info.step;
    running.NextStage();
    EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 0, 50, 0, 0, 0), 0);
  }
  // Half of the first step is 25 of the whole; the second step starts at 50.
  EXPECT_EQ(g_reports, (std::vector<int16_t>{25, 50, 0, 40, 75}));
  // Without a running conversion nothing is reported.
  g_reports.clear();
  EXPECT_EQ(obj::FilterProgressProc(0, 0, 0, 30, 30, 0, 0, 0), 0);
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
