// A binder's query as a host runs it: SRV_CHANGEQUERY's callback protocol
// (every answer to every code), the cancel and how soon it returns, the road
// without callback and its parse errors, the refusal of guarded entry points
// inside the callback, stale binders, and the asynchronous road refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

// The query callback as a script: the answers to code 0 in turn (the last
// repeats), and fixed answers to codes 1 and 2; every call is kept.
struct Script {
  std::vector<int16_t> hitAnswers{0};
  int16_t resultsAnswer = 0;
  int16_t sliceAnswer = 0;
  int cancelAtSlice = 0;  // the numbered time slice (from 1) answers -1
  // Called inside the callback with its code, when set.
  std::function<void(uint32_t)> inside;

  std::vector<uint32_t> codes;
  std::vector<uint32_t> hitValues;
  tagCRPID partition{};
  Clock::time_point answered{};  // when the last cancelling answer left
  size_t cancelledAt = 0;        // calls before the first cancelling answer
  size_t hitCalls = 0;

  static int16_t Proc(intptr_t data, uint32_t code, uintptr_t value) {
    auto* self = reinterpret_cast<Script*>(data);
    self->codes.push_back(code);
    if (self->inside) self->inside(code);
    int16_t answer = 0;
    switch (code) {
      case 0: {
        self->hitValues.push_back(static_cast<uint32_t>(value));
        const size_t i = self->hitCalls++;
        answer = self->hitAnswers[i < self->hitAnswers.size() ? i : self->hitAnswers.size() - 1];
        break;
      }
      case 1:
        answer = self->resultsAnswer;
        break;
      case 2:
        answer = self->sliceAnswer;
        if (self->cancelAtSlice && self->Count(2) == self->cancelAtSlice) answer = -1;
        break;
      case 3:
        std::memcpy(&self->partition, reinterpret_cast<const void*>(value), sizeof(tagCRPID));
        break;
    }
    if (answer == -1) {
      if (!self->cancelledAt) self->cancelledAt = self->codes.size();
      self->answered = Clock::now();
    }
    return answer;
  }
  int Count(uint32_t code) const {
    int n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
  // Whether code `code` came after the first cancelling answer.
  bool After(uint32_t code) const {
    for (size_t i = cancelledAt; cancelledAt && i < codes.size(); ++i) {
      if (codes[i] == code) return true;
    }
    return false;
  }
};

struct PageCalls {
  std::vector<uint32_t> codes;
  static void Proc(intptr_t data, SRVPAGE*, uint32_t code, uint32_t, uint32_t) {
    reinterpret_cast<PageCalls*>(data)->codes.push_back(code);
  }
};

// Words of the records: every record holds "common"; "rare" only the
// first; a record n holds "wN" for each of its bits.
std::string TextOf(int n) {
  std::string text = "common";
  if (n == 0) text += " rare";
  for (int bit = 0; bit < 9; ++bit) {
    if (n & (1 << bit)) text += " w" + std::to_string(bit);
  }
  return text;
}

constexpr int kRecords = 400;
constexpr int kParts = 8;  // records 0, 50, 100, ... stand at the level Part

class HostQuery : public hosttest::ServerHost {
 protected:
  HostQuery() : ServerHost("arbor-query", "query.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    changeQuery = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
    beginAsync = Sym<PFN_SRV_BEGINASYNCQUERY>("SRV_BEGINASYNCQUERY");
    updateAsync = Sym<PFN_SRV_UPDATEASYNCQUERY>("SRV_UPDATEASYNCQUERY");
    endAsync = Sym<PFN_SRV_ENDASYNCQUERY>("SRV_ENDASYNCQUERY");
    part = AddLevel("Part", "Root", "Arial");
    for (int n = 0; n < kRecords; ++n) {
      tagCRPID level = n % (kRecords / kParts) == 0 ? part : tagCRPID{};
      Append(TextOf(n), &level);
    }
    ASSERT_FALSE(HasFailure());
    // The commit indexes the records.
    Commit();
  }

  // A binder with the query `query` and one page listing the hits.
  void Open(const char* query) {
    ASSERT_NE(OpenBinder(query, "[include: [hitrecords]]", &PageCalls::Proc,
                         reinterpret_cast<intptr_t>(&pageCalls)),
              nullptr);
    pageCalls.codes.clear();
  }
  uint16_t Change(const char* query, Script* script) {
    uint32_t revision = 0;
    error[0] = 0;
    return changeQuery(binder, query, script ? &Script::Proc : nullptr,
                       reinterpret_cast<intptr_t>(script), &revision, error);
  }
  // The hits of the installed query, as the page counts them.
  uint32_t InstalledHits() { return Counts(page).hits; }
  // The text the server has for message `n`, as the error shows it.
  static bool Shows(const char* error, const char* words) {
    return std::strstr(error, words) != nullptr;
  }

  tagCRPID part{};
  PageCalls pageCalls;
  PFN_SRV_CHANGEQUERY changeQuery = nullptr;
  PFN_SRV_BEGINASYNCQUERY beginAsync = nullptr;
  PFN_SRV_UPDATEASYNCQUERY updateAsync = nullptr;
  PFN_SRV_ENDASYNCQUERY endAsync = nullptr;
};

constexpr char kRefused[] = "The caller refused to go on";

// A query whose evaluation takes many page fetches, so time slices come.
constexpr char kHeavy[] =
    "[or: [and: common w0] [and: common w1] [and: common w2] [and: w3 w4] [and: w5 w6] "
    "[not: w7 w8] [xor: w0 w8] w*]";

TEST_F(HostQuery, EveryAnswerOfTheCallbackIsHonoured) {
  struct Case {
    const char* name;
    std::vector<int16_t> hitAnswers;
    int16_t resultsAnswer;
    int16_t sliceAnswer;
    uint16_t code;      // SRV_CHANGEQUERY's result
    int hitCalls;       // code 0 calls; -1: any
    bool installed;     // the new hits reach the page
  };
  const Case cases[] = {
      {"asks again three times, then accepts", {1, 1, 1, 0}, 0, 0, 0, 4, true},
      {"accepts at once", {0}, 0, 0, 0, 1, true},
      {"any other answer to code 0 cancels", {5}, 0, 0, 1, 1, false},
      {"-1 to code 0 cancels", {1, -1}, 0, 0, 1, 2, false},
      {"-1 to a time slice ends the evaluation", {0}, 0, -1, 1, 0, false},
      {"-1 to code 1 runs on to the end, then cancels", {0}, -1, 0, 1, 0, false},
      {"other answers to codes 1 and 2 go on", {0}, 7, 1, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("rare");
    ASSERT_EQ(InstalledHits(), 1u);
    Script script;
    script.hitAnswers = c.hitAnswers;
    script.resultsAnswer = c.resultsAnswer;
    script.sliceAnswer = c.sliceAnswer;
    EXPECT_EQ(Change(kHeavy, &script), c.code) << error;
    EXPECT_EQ(Shows(error, kRefused), c.code == 1) << error;
    EXPECT_EQ(script.Count(0), c.hitCalls);
    if (c.sliceAnswer == -1) {
      // The evaluation ended in the slice that cancelled it: no step
      // reported its results after.
      EXPECT_GT(script.cancelledAt, 0u);
      EXPECT_FALSE(script.After(1));
    } else {
      EXPECT_GT(script.Count(2), 1) << "the query gives too few time slices";
    }
    if (c.resultsAnswer == -1) {
      EXPECT_GT(script.Count(1), 1);  // not stopped by code 1
    }
    for (uint32_t hits : script.hitValues) EXPECT_EQ(hits, script.hitValues.front());
    if (c.installed) {
      EXPECT_EQ(pageCalls.codes, std::vector<uint32_t>{2});
      EXPECT_EQ(InstalledHits(), script.hitValues.front());
      EXPECT_GT(script.hitValues.front(), 1u);
    } else {
      // The page keeps its sets: nothing rebuilt, the old hits stay.
      EXPECT_TRUE(pageCalls.codes.empty());
      EXPECT_EQ(InstalledHits(), 1u);
    }
    // No query runs any more: the binder takes the next one.
    Script next;
    EXPECT_EQ(Change("rare", &next), 0) << error;
    destroyBinder(binder);
    binder = nullptr;
  }
}

TEST_F(HostQuery, APartitionIsReportedOnceBeforeTheHitCount) {
  Open("");
  struct Case {
    const char* query;
    int partitionCalls;
  };
  // A driver starts with an all-zero reported id, so a query without a
  // partition sends no code 3.
  for (const Case& c : {Case{"common", 0}, Case{"[partition, Part] common", 1}}) {
    SCOPED_TRACE(c.query);
    Script script;
    ASSERT_EQ(Change(c.query, &script), 0) << error;
    EXPECT_EQ(script.Count(3), c.partitionCalls);
    if (c.partitionCalls) {
      EXPECT_EQ(std::memcmp(&script.partition, &part, sizeof part), 0);
      // Reported before the hit count, which counts the partitions.
      size_t at3 = 0, at0 = 0;
      for (size_t i = 0; i < script.codes.size(); ++i) {
        if (script.codes[i] == 3) at3 = i;
        if (script.codes[i] == 0) at0 = i;
      }
      EXPECT_LT(at3, at0);
      EXPECT_EQ(script.hitValues.front(), static_cast<uint32_t>(kParts));
    }
  }
}

TEST_F(HostQuery, ACancelReturnsSoonAfterTheAnswer) {
  Open("rare");
  Script full;
  auto start = Clock::now();
  ASSERT_EQ(Change(kHeavy, &full), 0) << error;
  const double fullMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Again, with the leaf sets the first run left in the query cache: as
  // many slices as each run below gives before its cancel.
  Script warm;
  ASSERT_EQ(Change(kHeavy, &warm), 0) << error;
  const int slices = warm.Count(2);
  ASSERT_GT(slices, 4) << "the query gives too few time slices";
  // Cancelled early, half-way and late: the time from the answer to the
  // return is the cancel's latency (the unwinding of the evaluation).
  double worstMs = 0;
  for (int at : {1, slices / 2, slices - 1}) {
    Script cancelled;
    cancelled.cancelAtSlice = at;
    ASSERT_EQ(Change(kHeavy, &cancelled), 1) << error;
    const auto returned = Clock::now();
    const double ms =
        std::chrono::duration<double, std::milli>(returned - cancelled.answered).count();
    // No evaluation step ended after the answer.
    EXPECT_FALSE(cancelled.After(1));
    EXPECT_EQ(cancelled.Count(0), 0);
    std::printf("cancel at time slice %d of %d: %.3f ms from the answer to the return\n", at,
                slices, ms);
    if (ms > worstMs) worstMs = ms;
  }
  std::printf("cancel latency at most %.3f ms (the whole evaluation %.3f ms)\n", worstMs, fullMs);
  EXPECT_LT(worstMs, 500.0);
}

TEST_F(HostQuery, WithoutCallbackTheQueryRunsAtOnceAndItsErrorsAreRaised) {
  Open("rare");
  ASSERT_EQ(Change("common", nullptr), 0) << error;
  EXPECT_EQ(InstalledHits(), static_cast<uint32_t>(kRecords));
  // An unknown field: class 1 with the builder's text; the query stays.
  EXPECT_EQ(Change("[field, Nowhere: x]", nullptr), 1);
  EXPECT_TRUE(Shows(error, "There is no field named Nowhere")) << error;
  EXPECT_EQ(InstalledHits(), static_cast<uint32_t>(kRecords));
  // With a callback the error stays in the query, which has no hits.
  Script script;
  EXPECT_EQ(Change("[field, Nowhere: x]", &script), 0) << error;
  EXPECT_EQ(script.hitValues, std::vector<uint32_t>{0});
  EXPECT_EQ(InstalledHits(), 0u);
}

TEST_F(HostQuery, GuardedEntryPointsInsideTheCallbackAreRefused) {
  Open("rare");
  Script script;
  std::vector<uint16_t> codes;
  char inner[SRV_ERRORBUFFER_SIZE] = "";
  script.inside = [&](uint32_t code) {
    if (code == 1 && !codes.empty()) return;
    uint32_t revision = 0;
    codes.push_back(changeQuery(binder, "common", nullptr, 0, &revision, inner));
    codes.push_back(commit(corpus, nullptr, 0, &revision, inner));
  };
  ASSERT_EQ(Change("w1", &script), 0) << error;
  ASSERT_FALSE(codes.empty());
  for (uint16_t code : codes) EXPECT_EQ(code, 3);
  EXPECT_TRUE(Shows(inner, "not allowed")) << inner;
  // After the query the same calls run.
  uint32_t revision = 0;
  EXPECT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  EXPECT_EQ(Change("common", nullptr), 0) << error;
}

TEST_F(HostQuery, AsynchronousQueriesAreRefused) {
  Open("rare");
  Script script;
  uint32_t revision = 0;
  EXPECT_EQ(beginAsync(binder, "common", &Script::Proc, reinterpret_cast<intptr_t>(&script),
                       &revision, error),
            1);
  EXPECT_TRUE(Shows(error, "Asynchronous queries are not supported")) << error;
  EXPECT_TRUE(script.codes.empty());
  error[0] = 0;
  EXPECT_EQ(updateAsync(binder, "common", &revision, error), 1);
  EXPECT_TRUE(Shows(error, "The handle is not valid")) << error;
  error[0] = 0;
  EXPECT_EQ(endAsync(binder, 1, &revision, error), 1);
  EXPECT_TRUE(Shows(error, "The handle is not valid")) << error;
  // Nothing was left running.
  EXPECT_EQ(Change("common", nullptr), 0) << error;
}

TEST_F(HostQuery, AStaleBinderIsRefused) {
  Open("rare");
  SRVBINDER* stale = binder;
  destroyBinder(binder);
  binder = nullptr;
  Script script;
  struct Case {
    const char* name;
    std::function<uint16_t(uint32_t*)> call;
  };
  const Case cases[] = {
      {"SRV_CHANGEQUERY",
       [&](uint32_t* revision) {
         return changeQuery(stale, "common", &Script::Proc, reinterpret_cast<intptr_t>(&script),
                            revision, error);
       }},
      {"SRV_BEGINASYNCQUERY",
       [&](uint32_t* revision) {
         return beginAsync(stale, "common", &Script::Proc, reinterpret_cast<intptr_t>(&script),
                           revision, error);
       }},
      {"SRV_UPDATEASYNCQUERY",
       [&](uint32_t* revision) { return updateAsync(stale, "common", revision, error); }},
      {"SRV_ENDASYNCQUERY", [&](uint32_t* revision) { return endAsync(stale, 1, revision, error); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t revision = 0xA5A5A5A5;
    error[0] = 0;
    EXPECT_EQ(c.call(&revision), 1);
    EXPECT_TRUE(Shows(error, "The handle is not valid")) << error;
    EXPECT_EQ(revision, 0xA5A5A5A5u);  // nothing is written on a refusal
  }
  EXPECT_TRUE(script.codes.empty());
}

// Records waiting for the index are indexed before the query reads it, and
// the revision the query returns is the corpus's, on every road.
TEST_F(HostQuery, AQueryIndexesWaitingRecordsAndReturnsTheRevision) {
  Open("common");
  uint32_t committed = 0;
  ASSERT_EQ(commit(corpus, nullptr, 0, &committed, error), 0) << error;
  tagCRPID level{};
  WriteRecord(corpus, "unheard", nullptr, &level);
  ASSERT_FALSE(HasFailure());

  struct Case {
    const char* name;
    std::vector<int16_t> hitAnswers;  // empty: no callback
    uint16_t code;
  };
  const Case cases[] = {
      {"without callback", {}, 0},
      {"accepted", {0}, 0},
      {"cancelled", {5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.hitAnswers = c.hitAnswers;
    uint32_t out = 0xA5A5A5A5;
    error[0] = 0;
    EXPECT_EQ(changeQuery(binder, "unheard", c.hitAnswers.empty() ? nullptr : &Script::Proc,
                          reinterpret_cast<intptr_t>(&script), &out, error),
              c.code)
        << error;
    EXPECT_EQ(out, committed);
    if (!c.hitAnswers.empty()) {
      EXPECT_EQ(script.hitValues, std::vector<uint32_t>{1});
    }
    // The new record alone (a cancel keeps the query of the case before).
    EXPECT_EQ(InstalledHits(), 1u);
  }
}

// A query text longer than a string holds fails the change on either road:
// the binder keeps its query and nothing is left running.
TEST_F(HostQuery, AQueryTooLongForAStringLeavesTheBinderAsItWas) {
  Open("rare");
  std::string longText;
  while (longText.size() <= 70000) longText += "common ";
  for (bool withCallback : {false, true}) {
    SCOPED_TRACE(withCallback ? "with callback" : "without callback");
    Script script;
    error[0] = 0;
    uint32_t revision = 0;
    EXPECT_EQ(changeQuery(binder, longText.c_str(), withCallback ? &Script::Proc : nullptr,
                          reinterpret_cast<intptr_t>(&script), &revision, error),
              1);
    EXPECT_NE(error[0], 0);
    EXPECT_EQ(script.Count(0), 0);
    EXPECT_TRUE(pageCalls.codes.empty());
    EXPECT_EQ(InstalledHits(), 1u);
    Script next;
    EXPECT_EQ(Change("w0", &next), 0) << error;
    EXPECT_EQ(Change("rare", &next), 0) << error;
    pageCalls.codes.clear();
  }
}

}  // namespace
