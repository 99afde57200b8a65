// The index update as a host sees it: a commit that first indexes the
// records waiting, its weighted progress and cancel, and SRV_UPDATEINDEX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"

namespace {

// Runs commits and index updates through the exported calls and judges them by the progress calls
// they make. Recorder::Proc logs the percentage and text of each call in order, and what it
// returns lets a test cancel at a chosen text. SetUp commits once, so a test starts from a corpus
// whose changes are already stored; Add then writes records, and Commit or updateIndex runs with a
// recorder passed as callback data. The tests compare positions in the log to prove which step
// ran, in what order, or not at all.
struct Report {
  uint16_t percent;
  std::string text;
};

struct Recorder {
  std::vector<Report> reports;
  std::string stopAt;

  // Returns 0, which cancels, for the call whose text equals stopAt, and 1 to go on otherwise. The
  // call is logged first, so the report that cancelled is in the log too.
  static uint16_t Proc(intptr_t data, uint16_t percent, const char* text) {
    auto* self = reinterpret_cast<Recorder*>(data);
    self->reports.push_back({percent, text ? text : ""});
    return self->stopAt != (text ? text : "");
  }
  // Proc casts this value back to the recorder, so the recorder must outlive the call it is passed
  // to.
  intptr_t Data() { return reinterpret_cast<intptr_t>(this); }
  // The index of the first report with the text, or -1. As -1 is below every index, a check that a
  // step comes after another also fails when the step is missing.
  int At(const std::string& text) const {
    for (size_t i = 0; i < reports.size(); ++i) {
      if (reports[i].text == text) return static_cast<int>(i);
    }
    return -1;
  }
};

class HostIndex : public hosttest::ServerHost {
 protected:
  HostIndex() : ServerHost("arbor-index", "index.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    updateIndex = Sym<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
    uint32_t revision = 0;
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }

  void Add(const std::string& text) { WriteRecord(corpus, text); }
  uint16_t Commit(Recorder* recorder) {
    uint32_t revision = 0;
    return commit(corpus, recorder ? &Recorder::Proc : nullptr, recorder ? recorder->Data() : 0,
                  &revision, error);
  }

  PFN_SRV_UPDATEINDEX updateIndex = nullptr;
};

TEST_F(HostIndex, CommitIndexesTheWaitingRecordsFirst) {
  Add("the quick brown fox");
  Add("jumps over the lazy dog");
  Recorder recorder;
  ASSERT_EQ(Commit(&recorder), 0) << error;
  ASSERT_FALSE(recorder.reports.empty());
  EXPECT_EQ(recorder.reports.front().text, "Starting");
  EXPECT_EQ(recorder.reports.back().text, "Done");
  const int first = recorder.At("UI-01"), last = recorder.At("UI-Complete");
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first);
  EXPECT_GT(recorder.At("Commit-04"), last);
  uint16_t highest = 0;
  // Index work and commit share one scale: the percentage may stand still but not fall back when
  // one gives way to the other.
  for (const Report& r : recorder.reports) {
    EXPECT_GE(r.percent, highest) << r.text;
    EXPECT_LE(r.percent, 100) << r.text;
    highest = r.percent;
  }
  // Nothing waits any more: the next commit and update do no index work.
  Add("another one");
  Recorder again;
  ASSERT_EQ(Commit(&again), 0) << error;
  EXPECT_GE(again.At("UI-01"), 0);
  Recorder idle;
  ASSERT_EQ(Commit(&idle), 0) << error;
  EXPECT_EQ(idle.At("UI-01"), -1);
}

TEST_F(HostIndex, CancelledCommitKeepsTheChangesAndTheQueue) {
  Add("alpha beta");
  Recorder recorder;
  recorder.stopAt = "PA-01";
  EXPECT_EQ(Commit(&recorder), 1);
  EXPECT_NE(std::strstr(error, "cancelled"), nullptr) << error;
  EXPECT_EQ(recorder.At("Commit-04"), -1);
  // The same records are indexed by the next commit.
  Recorder retry;
  ASSERT_EQ(Commit(&retry), 0) << error;
  EXPECT_GE(retry.At("PA-01"), 0);
  EXPECT_GE(retry.At("UI-Complete"), 0);
}

TEST_F(HostIndex, UpdateIndexRunsOnlyWhenRecordsWait) {
  uint32_t revision = 0;
  Recorder idle;
  ASSERT_EQ(updateIndex(corpus, &Recorder::Proc, idle.Data(), &revision, error), 0) << error;
  // With nothing waiting the update makes no progress call at all, while a commit still reports
  // "Done".
  EXPECT_TRUE(idle.reports.empty());

  Add("gamma delta");
  Recorder recorder;
  ASSERT_EQ(updateIndex(corpus, &Recorder::Proc, recorder.Data(), &revision, error), 0) << error;
  ASSERT_FALSE(recorder.reports.empty());
  EXPECT_EQ(recorder.reports.front().text, "UI-01");
  EXPECT_EQ(recorder.reports.back().text, "UI-Complete");
  // The commit after it finds nothing waiting.
  Recorder after;
  ASSERT_EQ(Commit(&after), 0) << error;
  EXPECT_EQ(after.At("UI-01"), -1);
  EXPECT_GE(after.At("Done"), 0);
}

}  // namespace
