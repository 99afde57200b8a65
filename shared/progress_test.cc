#include "shared/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
  std::vector<unsigned> percents;
  std::string lastText;
  int answer = 1;
};

int Record(intptr_t user, unsigned percent, const char* text) {
  auto* seen = reinterpret_cast<Seen*>(user);
  seen->percents.push_back(percent);
  seen->lastText = text ? text : "";
  return seen->answer;
}

TEST(MultiCompletion, StepPercentagesScaleIntoTheWholeAndNeverGoDown) {
  Seen seen;
  tagMULTICOMPLETION m{Record, reinterpret_cast<intptr_t>(&seen), 0, 100, 50, 20};
  const intptr_t info = reinterpret_cast<intptr_t>(&m);
  EXPECT_EQ(MultiCompletionProc(info, 0, "a"), 1);
  EXPECT_EQ(MultiCompletionProc(info, 50, "b"), 1);
  EXPECT_EQ(MultiCompletionProc(info, 100, "c"), 1);
  m.base = 0;
  m.stepWeight = 100;
  EXPECT_EQ(MultiCompletionProc(info, 10, "d"), 1);
  EXPECT_EQ(seen.percents, (std::vector<unsigned>{50, 60, 70, 70}));
  EXPECT_EQ(seen.lastText, "d");
}

TEST(MultiCompletion, AnswersAndOddRecords) {
  Seen seen;
  seen.answer = 0;
  tagMULTICOMPLETION m{Record, reinterpret_cast<intptr_t>(&seen), 0, 200, 100, 100};
  EXPECT_EQ(MultiCompletionProc(reinterpret_cast<intptr_t>(&m), 50, "x"), 0);
  EXPECT_EQ(seen.percents.back(), 75u);

  // Without a procedure the operation goes on; the record still advances.
  tagMULTICOMPLETION quiet{nullptr, 0, 0, 100, 0, 100};
  EXPECT_EQ(MultiCompletionProc(reinterpret_cast<intptr_t>(&quiet), 40, "y"), 1);
  EXPECT_EQ(quiet.reported, 40);

  // A total weight of 0 must not divide by zero.
  tagMULTICOMPLETION none{Record, reinterpret_cast<intptr_t>(&seen), 0, 0, 30, 10};
  seen.answer = 1;
  EXPECT_EQ(MultiCompletionProc(reinterpret_cast<intptr_t>(&none), 40, "z"), 1);
  EXPECT_EQ(seen.percents.back(), 40u);

  // Large weights stay within 32-bit arithmetic.
  tagMULTICOMPLETION big{Record, reinterpret_cast<intptr_t>(&seen), 0, 65535, 65000, 535};
  EXPECT_EQ(MultiCompletionProc(reinterpret_cast<intptr_t>(&big), 100, "w"), 1);
  EXPECT_EQ(seen.percents.back(), 100u);
}

}  // namespace
