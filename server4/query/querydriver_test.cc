// The query driver's road from text to result over an indexed corpus: the
// pending tree of UpdateQuery, what RotateTrees keeps, hands on or drops
// (sets pass between two trees only when both run in the universe the
// older one's sets were made in), the error of an equal tree, the partition
// reported once, and the calls that end a query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server4/query/querydriver.h"
#include "server4/query/querytree.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/sets/smartset.h"
#include "shared/srvsystem.h"

namespace {

struct Calls {
  std::vector<uint32_t> codes;
  tagCRPID partition{};
  static int16_t Proc(intptr_t data, uint32_t code, uintptr_t value) {
    auto* self = reinterpret_cast<Calls*>(data);
    self->codes.push_back(code);
    if (code == CProcessQuery::kCallbackPartition) {
      std::memcpy(&self->partition, reinterpret_cast<const void*>(value), sizeof(tagCRPID));
    }
    return 0;
  }
  int Count(uint32_t code) const {
    int n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
};

class QueryDriver : public corpus_test::IndexedCorpusTest {
 protected:
  void SetUp() override {
    IndexedCorpusTest::SetUp();
    part = AddLevel("Part");
    Commit();
    SCrpID last = Add("ant bee", &part);
    last = Add("ant cow", nullptr, &last);
    last = Add("bee cow dog", &part, &last);
    Add("ant dog", nullptr, &last);
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
  }
  void TearDown() override {
    delete driver;
    driver = nullptr;
    IndexedCorpusTest::TearDown();
  }
  CProcessQuery* NewDriver() {
    delete driver;
    driver = new (corpus->GetHeap(), 0) CProcessQuery(nullptr, corpus, nullptr, &Calls::Proc,
                                                       reinterpret_cast<intptr_t>(&calls), 0);
    return driver;
  }
  // The current tree evaluated after `text` was rotated in; the rotation's
  // answer.
  int Rotate(const char* text) {
    driver->UpdateQuery(text);
    return driver->RotateTrees();
  }
  uint32_t Hits() {
    driver->Evaluate();
    return driver->GetHitSet() ? driver->GetHitSet()->GetCount() : 0;
  }
  CQueryTreeNode* Root() { return driver->GetCurrentTree()->GetRoot(); }

  SCrpID part;
  Calls calls;
  CProcessQuery* driver = nullptr;
};

TEST_F(QueryDriver, UpdateQueryAnnouncesOnlyTheFirstPendingTree) {
  NewDriver();
  EXPECT_EQ(driver->GetFlags(), CProcessQuery::kQueryChanged);  // as constructed
  EXPECT_EQ(driver->GetWorkEvent().GetState(), 0);
  driver->UpdateQuery("ant");
  EXPECT_TRUE(driver->GetFlags() & CProcessQuery::kWorkSignalled);
  EXPECT_EQ(driver->GetWorkEvent().GetState(), 1);
  EXPECT_STREQ(driver->GetQueryText(), "ant");
  // A newer text replaces the pending tree; the announcement stands.
  driver->GetWorkEvent().SetState(0);
  driver->ClearFlags(CProcessQuery::kQueryChanged);
  driver->UpdateQuery("bee");
  EXPECT_EQ(driver->GetWorkEvent().GetState(), 0);
  EXPECT_TRUE(driver->GetFlags() & CProcessQuery::kQueryChanged);
  EXPECT_STREQ(driver->GetQueryText(), "bee");
  ASSERT_EQ(driver->RotateTrees(), 1);
  EXPECT_FALSE(driver->GetFlags() & CProcessQuery::kWorkSignalled);
  EXPECT_EQ(driver->GetPendingTree(), nullptr);
  EXPECT_EQ(Hits(), 2u);
  // Nothing pending: nothing to evaluate.
  EXPECT_EQ(driver->RotateTrees(), 0);
}

TEST_F(QueryDriver, AQueryThatDoesNotParseIsKeptInThePendingTree) {
  NewDriver();
  driver->UpdateQuery("[and: ant");
  ASSERT_NE(driver->GetPendingTree(), nullptr);
  EXPECT_TRUE(driver->GetPendingTree()->IsError());
}

// What a rotation keeps when the same query comes again.
TEST_F(QueryDriver, AnEqualTreeKeepsTheEvaluatedSets) {
  struct Case {
    const char* name;
    bool evaluated;        // the current tree was evaluated first
    const char* second;    // the text of the second query
    bool retakeUniverse;   // the universe is taken again in between
    int expected;          // RotateTrees' answer
    bool setsKept;         // the root keeps its set
  };
  const Case cases[] = {
      {"not evaluated yet", false, "[and: ant dog]", false, 1, false},
      {"evaluated", true, "[and: ant dog]", false, 0, true},
      {"other spacing, same query", true, "[and:  ant   dog ]", false, 0, true},
      {"selected", true, "[selected][and: ant dog]", false, 1, false},
      {"universe taken again", true, "[and: ant dog]", true, 1, false},
      {"partition", true, "[partition, Part][and: ant dog]", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDriver();
    ASSERT_EQ(Rotate("[and: ant dog]"), 1);
    CSmartSet* childSet = nullptr;
    if (c.evaluated) {
      EXPECT_EQ(Hits(), 1u);
      childSet = Root()->FirstChild()->m_pHitSet;
      ASSERT_NE(childSet, nullptr);
    }
    CBasicSet* hits = driver->GetHitSet();
    if (c.retakeUniverse) driver->SetUniverse(nullptr);
    CQueryTree* current = driver->GetCurrentTree();
    EXPECT_EQ(Rotate(c.second), c.expected);
    EXPECT_EQ(driver->GetCurrentTree(), current);  // the older tree stays
    EXPECT_EQ(driver->GetPendingTree(), nullptr);
    EXPECT_EQ(driver->GetHitSet(), c.expected ? nullptr : hits);
    if (c.evaluated) {
      EXPECT_EQ(Root()->FirstChild()->m_pHitSet, c.setsKept ? childSet : nullptr);
    }
    EXPECT_EQ(driver->GetCurrentTree()->GetSelected(),
              std::strstr(c.second, "[selected]") ? 1 : 0);
    if (!std::strstr(c.second, "partition")) {
      EXPECT_EQ(Hits(), 1u);
    }
  }
}

TEST_F(QueryDriver, TheErrorOfAnEqualTreeMovesOverAndIsReported) {
  NewDriver();
  ASSERT_EQ(Rotate("[and: ant dog]"), 1);
  EXPECT_EQ(Hits(), 1u);
  CBasicSet* hits = driver->GetHitSet();
  // Texts that stop at different places build the same tree with other
  // errors: the evaluated result stays, the error moves over and code 1
  // tells the caller.
  struct Step {
    const char* text;
    bool error;
    int reports;  // code 1 calls
  };
  const Step steps[] = {
      {"[and: ant dog", true, 1},
      {"[and: ant dog]]", true, 1},
      {"[and: ant dog]]", true, 0},  // the same error again
      {"[and: ant dog]", false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    calls.codes.clear();
    EXPECT_EQ(Rotate(step.text), 0);
    EXPECT_EQ(driver->GetHitSet(), hits);
    EXPECT_EQ(driver->GetCurrentTree()->IsError(), step.error);
    EXPECT_EQ(calls.Count(CProcessQuery::kCallbackResults), step.reports);
    EXPECT_EQ(calls.codes.size(), static_cast<size_t>(step.reports));
  }
  // Before an evaluation the rotation asks for one and reports nothing.
  NewDriver();
  Rotate("[and: ant dog]");
  calls.codes.clear();
  EXPECT_EQ(Rotate("[and: ant dog"), 1);
  EXPECT_TRUE(driver->GetCurrentTree()->IsError());
  EXPECT_TRUE(calls.codes.empty());
}

TEST_F(QueryDriver, ADifferentQueryTakesOverTheSetsOfItsCommonPart) {
  struct Case {
    const char* name;
    const char* second;
    bool retakeUniverse;
    bool transferred;  // the common first child arrives with its set
  };
  const Case cases[] = {
      {"same universe", "[and: [or: ant bee] cow]", false, true},
      {"selected differs", "[selected][and: [or: ant bee] cow]", false, false},
      {"universe taken again", "[and: [or: ant bee] cow]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDriver();
    ASSERT_EQ(Rotate("[and: [or: ant bee] dog]"), 1);
    EXPECT_EQ(Hits(), 2u);
    CQueryTreeNode* common = Root()->FirstChild();
    ASSERT_NE(common, nullptr);
    ASSERT_NE(common->m_pHitSet, nullptr);
    const CSmartSet* set = common->m_pHitSet;
    if (c.retakeUniverse) driver->SetUniverse(nullptr);
    EXPECT_EQ(Rotate(c.second), 1);
    EXPECT_EQ(driver->GetHitSet(), nullptr);
    CQueryTreeNode* arrived = Root()->FirstChild();
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->m_pHitSet, c.transferred ? set : nullptr);
    EXPECT_EQ(Hits(), 2u);
  }
}

TEST_F(QueryDriver, APartitionIsReportedOnlyWhenItChanges) {
  NewDriver();
  // A driver starts with an all-zero reported id: no partition, no code 3.
  Rotate("ant");
  Hits();
  driver->ReportPartition();
  EXPECT_EQ(calls.Count(CProcessQuery::kCallbackPartition), 0);
  NewDriver();
  Rotate("[partition, Part] ant");
  Hits();  // the evaluation's results report it first
  driver->ReportPartition();
  driver->ReportPartition();
  EXPECT_EQ(calls.Count(CProcessQuery::kCallbackPartition), 1);
  EXPECT_EQ(SCrpID(calls.partition), part);
}

TEST_F(QueryDriver, CallbacksRunUnderTheRunningQueryMark) {
  // The mark the constructor sets goes when the result is handed over; a
  // callback still runs under it, and the mark is as it was after.
  struct Seen {
    std::vector<bool> marked;
    static int16_t Proc(intptr_t data, uint32_t, uintptr_t) {
      reinterpret_cast<Seen*>(data)->marked.push_back(g_pSystemInfo->GetState(SINFO_IN_QUERY));
      return 0;
    }
  } seen;
  delete driver;
  driver = new (corpus->GetHeap(), 0)
      CProcessQuery(nullptr, corpus, nullptr, &Seen::Proc, reinterpret_cast<intptr_t>(&seen), 0);
  EXPECT_TRUE(g_pSystemInfo->GetState(SINFO_IN_QUERY));
  Rotate("ant");
  Hits();
  driver->ClearQueryRunning();
  EXPECT_FALSE(g_pSystemInfo->GetState(SINFO_IN_QUERY));
  driver->ReportHits();
  ASSERT_FALSE(seen.marked.empty());
  for (bool marked : seen.marked) EXPECT_TRUE(marked);
  EXPECT_FALSE(g_pSystemInfo->GetState(SINFO_IN_QUERY));
  delete driver;
  driver = nullptr;
  EXPECT_FALSE(g_pSystemInfo->GetState(SINFO_IN_QUERY));
}

TEST_F(QueryDriver, EndQueryMarksTheEndAndSignalsTheWork) {
  for (int cancel : {0, 1}) {
    NewDriver();
    driver->EndQuery(cancel);
    EXPECT_EQ(driver->GetFlags() & (CProcessQuery::kCancel | CProcessQuery::kEndRequested),
              cancel ? CProcessQuery::kCancel : CProcessQuery::kEndRequested);
    EXPECT_EQ(driver->GetWorkEvent().GetState(), 1);
    EXPECT_FALSE(driver->GetWorker().IsRunning());
  }
}

// The worker loop, which no thread enters on this platform, driven in the
// caller's task: it evaluates what was announced and ends as asked.
TEST_F(QueryDriver, TheWorkerEvaluatesUntilItIsEndedOrCancelled) {
  struct Case {
    int cancel;
    size_t hitReports;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.cancel);
    delete driver;
    driver = new (corpus->GetHeap(), 0) CProcessQuery(nullptr, corpus, nullptr, &Calls::Proc,
                                                       reinterpret_cast<intptr_t>(&calls), 1);
    calls.codes.clear();
    driver->UpdateQuery("[partition, Part] bee");
    driver->SetUniverse(nullptr);
    driver->EndQuery(c.cancel);
    driver->GetWorker().Construct(driver);
    EXPECT_EQ(driver->GetWorker().Run(), 0);
    EXPECT_FALSE(driver->GetWorker().IsRunning());
    EXPECT_EQ(driver->GetDoneEvent().GetState(), 1);
    EXPECT_EQ(driver->GetErrorCode(), 0);
    EXPECT_EQ(static_cast<size_t>(calls.Count(CProcessQuery::kCallbackHits)), c.hitReports);
    if (c.cancel) {
      EXPECT_EQ(driver->GetCurrentTree(), nullptr);
    } else {
      ASSERT_NE(driver->GetHitSet(), nullptr);
      EXPECT_EQ(driver->GetCurrentTree()->GetHitCount(), 2);  // both are Part headings
      EXPECT_EQ(calls.Count(CProcessQuery::kCallbackPartition), 1);
    }
  }
}

}  // namespace
