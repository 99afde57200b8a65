/*
 * Drives the frame with small lambdas in place of real entry points and checks the answered code,
 * the error text and how often the work and the flush ran. The first three tests call RunFrame
 * directly; the last goes through HandleFrame and the live-handle table. Each test body runs on
 * its own thread between InitTask and WEP, because the guard reads the task's state.
 */
#include "server4/service/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// The place and code an error text ends with.
std::string Suffix(unsigned place, unsigned code) {
  return "(" + std::to_string(place) + "," + std::to_string(code) + ")";
}

// Runs `body` on a task of its own with its server state set up.
template <class F>
void OnTask(F body) {
  // A failed assertion here leaves only this lambda, so neither the body nor WEP runs without task
  // data.
  std::thread task([&] {
    ASSERT_TRUE(InitTask());
    body();
    WEP();
  });
  // The lambda holds references to this function's locals, so the thread must end before they do.
  task.join();
}

// Work that finds the corpus changed on disk `changes` times, then succeeds.
struct ChangedWork {
  unsigned changes;
  unsigned runs = 0;
  unsigned flushes = 0;
  uint16_t Run(char* error, unsigned flags) {
    return RunFrame(
        error, flags,
        [&] {
          // The count rises even when the run throws: with 3 changes, runs 1 to 3 throw and run 4
          // succeeds, after 3 flushes.
          if (runs++ < changes) CException::Throw(7, false, 1, kMsgCorpusChanged);
        },
        [&] { ++flushes; });
  }
};

TEST(Frame, RetriesAfterAChangeOnDiskAtMostFiftyTimes) {
  // The limit lies between 50 and 51 changes. With 50, run 51 succeeds. With 51, run 51 throws
  // when the retries are spent, so code 7 is answered before another flush.
  struct Case {
    unsigned changes;
    uint16_t code;
    unsigned flushes;
  } cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {kMaxChangedRetries, 0, kMaxChangedRetries},
      {kMaxChangedRetries + 1, 7, kMaxChangedRetries},
      {1000, 7, kMaxChangedRetries},
  };
  OnTask([&] {
    for (const Case& c : cases) {
      ChangedWork work{c.changes};
      char error[512] = "";
      EXPECT_EQ(work.Run(error, kFrameDefault), c.code) << c.changes;
      EXPECT_EQ(work.flushes, c.flushes) << c.changes;
      EXPECT_EQ(work.runs, c.flushes + 1) << c.changes;
      if (c.code == 7) {
        EXPECT_NE(std::string(error).find(Suffix(kPlaceRetriesSpent, 7)), std::string::npos)
            << error;
      }
    }
  });
}

TEST(Frame, WhileAQueryCallsBackRefusesOrAnswersAChangeWithoutFlushing) {
  OnTask([] {
    g_pSystemInfo->SetState(SINFO_IN_QUERY, true);
    ChangedWork guarded{0};
    char error[512] = "";
    // The guard throws inside the frame's own try, and code 3 is not retried.
    EXPECT_EQ(guarded.Run(error, kFrameDefault), 3);
    EXPECT_EQ(guarded.runs, 0u) << "the work ran under the refusal";
    EXPECT_NE(std::string(error).find(Suffix(kPlaceInCallback, 3)), std::string::npos) << error;

    // An entry point without the guard keeps the caches the suspended
    // evaluation reads: the change is answered, not flushed away.
    ChangedWork unguarded{3};
    EXPECT_EQ(unguarded.Run(error, kFrameCurrent), 7);
    EXPECT_EQ(unguarded.flushes, 0u);
    EXPECT_EQ(unguarded.runs, 1u);
    // Left set, this would make the guard refuse the next run as well.
    g_pSystemInfo->SetState(SINFO_IN_QUERY, false);

    ChangedWork after{3};
    EXPECT_EQ(after.Run(error, kFrameDefault), 0);
    EXPECT_EQ(after.flushes, 3u);
  });
}

TEST(Frame, ErrorTextIsCutTo511CharactersAndOtherThrowsBecomeCodeOne) {
  OnTask([] {
    // Static, so the captureless lambda below can name it.
    static const std::string insert(600, 'i');
    char error[600];
    std::memset(error, 'x', sizeof error);
    uint16_t code = RunFrame(
        error, kFrameDefault, [] { CException::Throw(5, false, 1, "%1!s!", insert.c_str()); },
        [] {});
    EXPECT_EQ(code, 5);
    EXPECT_EQ(std::strlen(error), 511u);
    // The terminating zero sits at index 511, so index 512 must still hold the fill byte.
    EXPECT_EQ(error[512], 'x') << "written past the caller's 512 characters";

    code = RunFrame(error, kFrameDefault, [] { throw 42; }, [] {});
    EXPECT_EQ(code, 1);
    // A flush that fails ends the call with its own error.
    code = RunFrame(
        error, kFrameDefault, [] { CException::Throw(7, false, 1, kMsgCorpusChanged); },
        [] { CException::Throw(4, false, 1, kMsgCorpusChanged); });
    EXPECT_EQ(code, 4);
  });
}

TEST(Frame, HandlesAreCheckedAndMadeCurrent) {
  OnTask([] {
    // Any address serves as a handle here: the table only compares pointers, and the service check
    // for an int handle does nothing.
    int object = 0;
    void* handle = &object;
    char error[512] = "";
    int ran = 0;
    auto run = [&](void* h, HandleKind kind, unsigned flags) {
      return HandleFrame<int>(
          h, kind, error, flags, [&](int*) { ++ran; }, [](int*) {});
    };
    EXPECT_EQ(run(handle, HandleKind::kSession, kFrameDefault), 1) << "unregistered handle used";
    EXPECT_EQ(run(nullptr, HandleKind::kSession, kFrameDefault), 1);
    EXPECT_EQ(ran, 0);
    EXPECT_NE(std::string(error).find(Suffix(kPlaceHandleCheck, 1)), std::string::npos) << error;

    ASSERT_TRUE(CHandleTable::Register(handle, HandleKind::kCorpus));
    EXPECT_EQ(run(handle, HandleKind::kSession, kFrameDefault), 1) << "a corpus taken as a session";
    // Cleared so that the check after the call shows what that call set.
    g_hCurrentContext = nullptr;
    EXPECT_EQ(run(handle, HandleKind::kCorpus, kFrameDefault), 0);
    EXPECT_EQ(static_cast<void*>(g_hCurrentContext), handle);
    g_hCurrentContext = nullptr;
    EXPECT_EQ(run(handle, HandleKind::kCorpus, kFrameGuard), 0);
    EXPECT_EQ(static_cast<void*>(g_hCurrentContext), nullptr) << "made current when told not to";
    EXPECT_EQ(ran, 2);

    // The table is shared by all tasks, so the entry must go before this local's address is
    // reused.
    CHandleTable::Unregister(handle);
    EXPECT_EQ(run(handle, HandleKind::kCorpus, kFrameDefault), 1) << "stale handle used";
    EXPECT_EQ(ran, 2);
  });
}

}  // namespace
