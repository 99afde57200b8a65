#include "server4/localsets/localsets.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server4/localsets/localsetstate.h"
#include "server4/objects/itemkinds.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/values/compress.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::RaisedAt;
using Model = std::set<Member>;

// A memory transaction whose replica flag and record-length table the tests
// can reach.
class TestTransaction : public CMemTransaction {
 public:
  using CMemTransaction::CMemTransaction;
  void SetReplica(bool on) { m_fReplica = on ? 1 : 0; }
  bool HasPartitionLengths() const {
    const CLocalSetState* state = static_cast<const CLocalSetState*>(GetSetState());
    return state && state->m_pPartitionLengths != nullptr;
  }
};

// Every member of a set, or nothing for a missing one; the set is deleted.
Members Take(Set* s) {
  if (!s) return {};
  Members out = ReadForward(s);
  delete s;
  return out;
}

Members Of(const Model& m) { return Members(m.begin(), m.end()); }

// The members of a transaction's stored set under a stream, or none when the
// stream is null.
std::optional<Members> Stored(CTransaction* t, YELLOW_STREAM stream) {
  const VHANDLE h = t->GetStream(stream);
  if (h.page == 0) return std::nullopt;
  Set s;
  s.Construct(t, &h);
  return ReadForward(&s);
}

// Stores the members as a new set under the stream.
void Store(CTransaction* t, YELLOW_STREAM stream, const Members& members) {
  Set s;
  s.InitNew(t);
  for (const Member& m : members) {
    const CTumbler tt = T(m);
    s.Write(&tt);
  }
  s.flush();
  t->SetStream(stream, s.getHandle());
}

Model Minus(const Model& a, const Model& b) {
  Model out;
  for (const Member& m : a) {
    if (!b.count(m)) out.insert(m);
  }
  return out;
}
Model Plus(Model a, const Model& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// A page cache; a grandparent G, a parent P (child of G) and a child C of P
// whose open and temporary sets live in its base transaction B, as a
// corpus's changes transaction keeps them in its page-file transaction.
class LocalSets : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 40000);
    m_before = pagestore_test::Stats().virtualPages;
    g = std::make_unique<TestTransaction>(nullptr);
    p = std::make_unique<TestTransaction>(nullptr);
    b = std::make_unique<TestTransaction>(nullptr);
    c = std::make_unique<TestTransaction>(b.get());
    g->StartSubTransaction();
    p->StartSubTransaction();
    b->StartSubTransaction();
    c->StartSubTransaction();
    p->SetParent(g.get());
    c->SetParent(p.get());
  }
  void TearDown() override {
    LocalSetsMemorySource(nullptr);
    c.reset();
    b.reset();
    p.reset();
    g.reset();
    // Whatever the sets stored went with the transactions.
    EXPECT_EQ(pagestore_test::Stats().virtualPages, m_before);
    m_cache.reset();
  }
  static CTumbler R(uint32_t a) { return T({a}); }

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  uint32_t m_before = 0;
  std::unique_ptr<TestTransaction> g, p, b, c;
};

TEST_F(LocalSets, OpenSetsStartFromTheStoredSetAndFlushIntoTheStream) {
  // The child keeps its open sets in its base transaction, the parent in
  // itself.
  for (CTransaction* t : {static_cast<CTransaction*>(c.get()), static_cast<CTransaction*>(p.get())}) {
    SCOPED_TRACE(t == c.get() ? "with a base" : "without a base");
    // A first record makes the set, held open until flushed.
    const CTumbler r5 = R(5), r7 = R(7), r9 = R(9);
    CTransactionLocalSets(t).AddRecordToLocalSet(kStreamOutOfIndex, &r7);
    EXPECT_FALSE(Stored(t, kStreamOutOfIndex));
    CTransactionLocalSets(t).AddRecordToLocalSet(kStreamOutOfIndex, &r5);
    CTransactionLocalSets(t).FlushLocalSet(kStreamOutOfIndex);
    EXPECT_EQ(Stored(t, kStreamOutOfIndex), (Members{{5}, {7}}));
    // A stored set is started again as it was, with the change.
    CTransactionLocalSets(t).AddRecordToLocalSet(kStreamOutOfIndex, &r9);
    CTransactionLocalSets(t).RemoveRecordFromLocalSet(kStreamOutOfIndex, &r5);
    EXPECT_EQ(Take(CTransactionLocalSets(t).GetLocalSet(t, kStreamOutOfIndex)),
              (Members{{7}, {9}}));
    // Emptied, the stream is cleared.
    CTransactionLocalSets(t).RemoveRecordFromLocalSet(kStreamOutOfIndex, &r7);
    CTransactionLocalSets(t).RemoveRecordFromLocalSet(kStreamOutOfIndex, &r9);
    CTransactionLocalSets(t).FlushLocalSet(kStreamOutOfIndex);
    EXPECT_FALSE(Stored(t, kStreamOutOfIndex));
    EXPECT_EQ(CTransactionLocalSets(t).GetLocalSet(t, kStreamOutOfIndex), nullptr);
    // Taking a record out of a null stream leaves it null.
    CTransactionLocalSets(t).RemoveRecordFromLocalSet(kStreamClosed, &r7);
    CTransactionLocalSets(t).FlushLocalSet(kStreamClosed);
    EXPECT_FALSE(Stored(t, kStreamClosed));
    // RemoveLocalSet drops both the open and the stored set.
    CTransactionLocalSets(t).AddRecordToLocalSet(kStreamClosed, &r7);
    CTransactionLocalSets(t).FlushLocalSet(kStreamClosed);
    CTransactionLocalSets(t).AddRecordToLocalSet(kStreamClosed, &r9);
    CTransactionLocalSets(t).RemoveLocalSet(kStreamClosed);
    EXPECT_FALSE(Stored(t, kStreamClosed));
    EXPECT_EQ(CTransactionLocalSets(t).GetLocalSet(t, kStreamClosed), nullptr);
  }
}

// Each flush replaces the stream's stored set; the one replaced is freed, so
// a transaction that keeps its sets does not grow with every change.
TEST_F(LocalSets, AReplacedStoredSetIsFreed) {
  // Members far apart, so that the set takes several pages.
  Members many;
  for (uint32_t i = 1; i <= 3000; ++i) many.push_back({i * 7919u, i % 13});
  Store(p.get(), kStreamOutOfIndex, many);
  uint32_t settled = 0;
  for (uint32_t round = 1; round <= 20; ++round) {
    const CTumbler r = T({round * 7919u, 99});
    CTransactionLocalSets(p.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r);
    CTransactionLocalSets(p.get()).FlushLocalSet(kStreamOutOfIndex);
    if (round == 5) settled = pagestore_test::Stats().virtualPages;
  }
  EXPECT_LE(pagestore_test::Stats().virtualPages, settled);
  EXPECT_EQ(Stored(p.get(), kStreamOutOfIndex)->size(), 3020u);
}

// Open sets belong to the transaction, not to a level: a rollback above the
// first level leaves them, one of the first level deletes them.
TEST_F(LocalSets, OnlyTheFirstLevelsRollbackDeletesOpenSets) {
  const CTumbler r = R(3);
  c->StartSubTransaction();
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamClosed, &r);
  c->Rollback(0);
  EXPECT_EQ(CTransactionLocalSets(c.get()).NeedToUpdateIndex(c.get()), 1u);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r);
  c->Rollback(0);
  c->StartSubTransaction();
  EXPECT_EQ(CTransactionLocalSets(c.get()).NeedToUpdateIndex(c.get()), 0u);
}

TEST_F(LocalSets, OnlyStreamsFourToTenHoldLocalSets) {
  const CTumbler r = R(1);
  for (YELLOW_STREAM s : {0, 2, 3, 11, 200}) {
    EXPECT_EQ(RaisedAt([&] { CTransactionLocalSets(c.get()).AddRecordToLocalSet(s, &r); }),
              kPlaceLocalSetStream)
        << s;
    EXPECT_EQ(RaisedAt([&] { CTransactionLocalSets(c.get()).RemoveRecordFromLocalSet(s, &r); }),
              kPlaceLocalSetStream)
        << s;
  }
}

TEST_F(LocalSets, NeedToUpdateIndexCountsClosedAndOutOfIndexRecords) {
  EXPECT_EQ(CTransactionLocalSets(c.get()).NeedToUpdateIndex(c.get()), 0u);
  for (uint32_t v : {1, 2, 3}) {
    const CTumbler r = R(v);
    CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamClosed, &r);
  }
  const CTumbler r = R(8);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r);
  EXPECT_EQ(CTransactionLocalSets(c.get()).NeedToUpdateIndex(c.get()), 4u);
}

// The visible set is the universe without the records out of the index and
// those pending, for each combination of the two being there.
TEST_F(LocalSets, VisibleSetHidesOutOfIndexAndPendingRecords) {
  struct Case {
    Members out, pending, visible;
  };
  const Members universe = {{1}, {2}, {3}, {4}, {5}};
  const Case cases[] = {
      {{}, {}, universe},
      {{{2}}, {}, {{1}, {3}, {4}, {5}}},
      {{}, {{4}, {9}}, {{1}, {2}, {3}, {5}}},
      {{{1}, {5}}, {{3}}, {{2}, {4}}},
  };
  for (const Case& k : cases) {
    Store(c.get(), kStreamUniverse, universe);
    for (const Member& m : k.out) {
      const CTumbler tt = T(m);
      CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &tt);
    }
    for (const Member& m : k.pending) {
      const CTumbler tt = T(m);
      CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &tt);
    }
    Set* visible = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
    EXPECT_EQ(ReadForward(visible), k.visible);
    CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(visible);
    CTransactionLocalSets(c.get()).RemoveLocalSet(kStreamOutOfIndex);
    CTransactionLocalSets(c.get()).RemoveLocalSet(kStreamPending);
    CTransactionLocalSets(c.get()).FlushLocalUniverseCache();
  }
}

TEST_F(LocalSets, CachedSetsComeBackRewoundAndChangesDropThem) {
  Store(c.get(), kStreamUniverse, {{1}, {2}});
  const CTumbler r2 = R(2), r3 = R(3);
  // Without a release between, the second call builds its own set.
  Set* first = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
  Set* second = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
  EXPECT_NE(first, second);
  CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(second);
  CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(first);  // the cache is full: deleted
  // With a release between, the same set comes back rewound.
  Set* again = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
  EXPECT_EQ(again, second);
  again->SeekForward(1);
  CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(again);
  Set* rewound = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
  EXPECT_EQ(ReadForward(rewound), (Members{{1}, {2}}));
  CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(rewound);
  // Adding a record drops the cache: the next visible set sees it.
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r2);
  Set* after = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
  EXPECT_EQ(ReadForward(after), (Members{{1}}));
  CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(after);
  // A universe lent with the pending records is never handed to a caller
  // that asked for it without them.
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r3);
  Set* plain = CTransactionLocalSets(c.get()).GetLocalUniverseSet(0);
  CTransactionLocalSets(c.get()).ReleaseLocalUniverseSet(plain);
  Set* withPending = CTransactionLocalSets(c.get()).GetLocalUniverseSet(1);
  EXPECT_EQ(ReadForward(withPending), (Members{{1}, {2}, {3}}));
  CTransactionLocalSets(c.get()).ReleaseLocalUniverseSet(withPending);
  Set* plainAgain = CTransactionLocalSets(c.get()).GetLocalUniverseSet(0);
  EXPECT_EQ(ReadForward(plainAgain), (Members{{1}, {2}}));
  CTransactionLocalSets(c.get()).ReleaseLocalUniverseSet(plainAgain);
  Set* withAgain = CTransactionLocalSets(c.get()).GetLocalUniverseSet(1);
  EXPECT_EQ(ReadForward(withAgain), (Members{{1}, {2}, {3}}));
  CTransactionLocalSets(c.get()).ReleaseLocalUniverseSet(withAgain);
}

TEST_F(LocalSets, UpdateYellowSetIntoAnEmptyOrAFilledParentStream) {
  Store(c.get(), kStreamReconciled, {{1}, {2}, {3}});
  Set minus;
  minus.InitNew(c.get());
  const CTumbler r2 = R(2), r7 = R(7);
  minus.Write(&r2);
  minus.Write(&r7);
  minus.flush();
  minus.setRelease(1);
  // The parent's stream is empty: it gets the child's set minus the given
  // one, and the child keeps its set.
  CTransactionLocalSets(c.get()).UpdateYellowSet(kStreamReconciled, &minus);
  EXPECT_EQ(Stored(p.get(), kStreamReconciled), (Members{{1}, {3}}));
  EXPECT_EQ(Stored(c.get(), kStreamReconciled), (Members{{1}, {2}, {3}}));
  // Filled: (the parent's minus the given) united with the child's, and the
  // child's stream is cleared.
  Store(p.get(), kStreamUniverse, {{2}, {5}, {7}});
  Store(c.get(), kStreamUniverse, {{4}});
  CTransactionLocalSets(c.get()).UpdateYellowSet(kStreamUniverse, &minus);
  EXPECT_EQ(Stored(p.get(), kStreamUniverse), (Members{{4}, {5}}));
  EXPECT_FALSE(Stored(c.get(), kStreamUniverse));
  // Nothing happens for a null stream of the child.
  CTransactionLocalSets(c.get()).UpdateYellowSet(kStreamUnreconciled, nullptr);
  EXPECT_FALSE(Stored(p.get(), kStreamUnreconciled));
}

TEST_F(LocalSets, ReconcileSetsMergeOverTheParent) {
  Store(p.get(), kStreamReconcileNeeded, {{1}, {2}, {3}, {4}});
  Store(p.get(), kStreamReconciled, {{10}, {11}, {12}});
  Store(c.get(), kStreamUniverse, {{2}});
  const CTumbler r3 = R(3), r6 = R(6), r11 = R(11), r12 = R(12), r4 = R(4), r13 = R(13);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r4);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamReconcileChanged, &r3);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamReconcileNeeded, &r6);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamUnreconciled, &r11);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamReconciled, &r13);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r12);
  // ((1 2 3 4) minus universe and pending (2 4 12), minus changed (3)) with 6.
  EXPECT_EQ(Take(CTransactionLocalSets(c.get()).GetLogicalReconcileNeededSet(c.get())),
            (Members{{1}, {6}}));
  // ((10 11 12) minus (2 4 12), minus taken out (11)) with 13.
  EXPECT_EQ(Take(CTransactionLocalSets(c.get()).GetLogicalReconciledSet(c.get())),
            (Members{{10}, {13}}));
  // The parent answers with its own sets.
  EXPECT_EQ(Take(CTransactionLocalSets(p.get()).GetLogicalReconcileNeededSet(c.get())),
            (Members{{1}, {2}, {3}, {4}}));
}

// The stand-in procedures of the object model, and what they saw.
struct Seen {
  CTransaction* grandparentDuringFastSet = nullptr;
  CTransaction* grandparentDuringItems = nullptr;
  int fastSets = 0;
  int itemCommits = 0;
  Members universe;
  const char* failIn = "";
};
Seen g_seen;

void FastSetStandIn(CTransaction* parent) {
  ++g_seen.fastSets;
  g_seen.grandparentDuringFastSet = parent->GetParent();
  if (std::string(g_seen.failIn) == "fast set") CException::Throw(1, false, 1, 1);
}

void CommitItemsStandIn(CTransaction*, Set* universe, CTransaction* parent, COMPLETIONPROC,
                        intptr_t) {
  ++g_seen.itemCommits;
  g_seen.grandparentDuringItems = parent->GetParent();
  g_seen.universe = ReadForward(universe);
  // Something written into the parent, which a failure must take back.
  Store(parent, kStreamCompression, {{99}});
  if (std::string(g_seen.failIn) == "items") CException::Throw(1, false, 2, 1);
}

// The object model and the heading links of a commit, as stand-ins.
struct CStandInItems final : CParentCommitItems {
  void CommitAllItems(CTransaction* child, Set* universe, CTransaction* parent,
                      COMPLETIONPROC procedure, intptr_t user) override {
    CommitItemsStandIn(child, universe, parent, procedure, user);
  }
  void GenerateFastSet(CTransaction* parent) override { FastSetStandIn(parent); }
} g_standIns;

TEST_F(LocalSets, CommitIntoTheParentCallsTheObjectModelWithTheParentDetached) {
  g_seen = Seen{};
  Store(c.get(), kStreamUniverse, {{1}});
  const CTumbler r2 = R(2);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r2);
  // The parent has a parent and is not a replica: no heading links.
  CTransactionLocalSets(c.get()).CommitToParent(&g_standIns, nullptr, 0);
  EXPECT_EQ(g_seen.fastSets, 0);
  EXPECT_EQ(g_seen.itemCommits, 1);
  EXPECT_EQ(g_seen.grandparentDuringItems, nullptr);
  EXPECT_EQ(g_seen.universe, (Members{{1}, {2}}));
  EXPECT_EQ(p->GetParent(), g.get());
  EXPECT_EQ(c->GetVersion(), 0u);
  // A replica parent regenerates them, attached to its parent for the call.
  p->SetReplica(true);
  c->StartSubTransaction();
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamPending, &r2);
  CTransactionLocalSets(c.get()).CommitToParent(&g_standIns, nullptr, 0);
  EXPECT_EQ(g_seen.fastSets, 1);
  EXPECT_EQ(g_seen.grandparentDuringFastSet, g.get());
  // A transaction with no parent of its own is committed without items too.
  c->StartSubTransaction();
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r2);
  CTransactionLocalSets(c.get()).CommitToParent(nullptr, nullptr, 0);
  EXPECT_EQ(Stored(p.get(), kStreamOutOfIndex), (Members{{2}}));
}

// A step that fails takes back what the commit wrote into the parent, leaves
// the parent attached to its own parent and the child's sets as they were,
// so that the commit can run again.
TEST_F(LocalSets, AFailedCommitLeavesTheChainAndTheChildWhole) {
  for (const char* step : {"fast set", "items"}) {
    SCOPED_TRACE(step);
    g_seen = Seen{};
    g_seen.failIn = step;
    p->SetReplica(true);
    const CTumbler r4 = R(4), r8 = R(8);
    CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamOutOfIndex, &r4);
    CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamReconciled, &r8);
    EXPECT_NE(arbortest::Raised([&] {
                CTransactionLocalSets(c.get()).CommitToParent(&g_standIns, nullptr, 0);
              }).GetType(),
              0);
    EXPECT_EQ(p->GetParent(), g.get());
    EXPECT_FALSE(Stored(p.get(), kStreamCompression));
    EXPECT_FALSE(Stored(p.get(), kStreamOutOfIndex));
    EXPECT_EQ(c->GetVersion(), 1u);
    EXPECT_EQ(Take(CTransactionLocalSets(c.get()).GetLocalSet(c.get(), kStreamOutOfIndex)),
              (Members{{4}}));
    // Later lookups walk the whole chain again; the commit goes through.
    g_seen.failIn = "";
    CTransactionLocalSets(c.get()).CommitToParent(&g_standIns, nullptr, 0);
    EXPECT_EQ(Stored(p.get(), kStreamOutOfIndex), (Members{{4}}));
    EXPECT_EQ(Stored(p.get(), kStreamReconciled), (Members{{8}}));
    EXPECT_EQ(Stored(p.get(), kStreamCompression), (Members{{99}}));
    CTransactionLocalSets(p.get()).RemoveLocalSet(kStreamOutOfIndex);
    CTransactionLocalSets(p.get()).RemoveLocalSet(kStreamReconciled);
    p->SetStream(kStreamCompression, g_vhNull);
    c->StartSubTransaction();
  }
}

std::vector<std::pair<unsigned, std::string>> g_reports;
int Record(intptr_t, unsigned percent, const char* text) {
  g_reports.emplace_back(percent, text);
  return 1;
}

TEST_F(LocalSets, CommitReportsItsStepsInOrder) {
  g_reports.clear();
  const CTumbler r = R(1);
  CTransactionLocalSets(c.get()).AddRecordToLocalSet(kStreamClosed, &r);
  CTransactionLocalSets(c.get()).CommitToParent(nullptr, Record, 0);
  std::vector<std::string> steps;
  unsigned last = 0;
  for (const auto& [percent, text] : g_reports) {
    EXPECT_GE(percent, last) << text;
    last = percent;
    if (steps.empty() || steps.back() != text) steps.push_back(text);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Commit-TP1", "Commit-TP2", "Commit-TP3",
                                             "Commit-TP4", "MR-01-0", "MR-01-100"}));
  EXPECT_EQ(last, 100u);
}

// Random changes of the child's local sets, committed into the parent or
// rolled back, against a model of every stream on both sides: into a
// replica parent the reconcile sets are merged, into another freed.
class LocalSetsModel : public LocalSets, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalSetsModel, CommitsAndRollbacksMatchTheModel) {
  const bool replica = GetParam();
  p->SetReplica(replica);
  std::mt19937 rng(replica ? 11 : 12);
  std::map<YELLOW_STREAM, Model> child;
  std::map<YELLOW_STREAM, std::optional<Model>> parent;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto record = [&] {
    Member m{pick(30)};
    if (pick(3) == 0) m.push_back(pick(4));
    return m;
  };
  auto update = [&](YELLOW_STREAM s, const Model& minus) {
    const Model& mine = child[s];
    if (mine.empty()) return;
    parent[s] = parent[s] ? Plus(Minus(*parent[s], minus), mine) : Minus(mine, minus);
  };
  for (int round = 0; round < 60; ++round) {
    if (pick(3) == 0) {
      Model universe;
      for (int k = 0; k < 6; ++k) universe.insert(record());
      Store(c.get(), kStreamUniverse, Of(universe));
      child[kStreamUniverse] = universe;
    }
    for (int step = 0, n = 1 + static_cast<int>(pick(25)); step < n; ++step) {
      const YELLOW_STREAM s = static_cast<YELLOW_STREAM>(kFirstOpenSetStream + pick(kOpenSetSlots));
      const Member m = record();
      const CTumbler tt = T(m);
      if (pick(3) == 0) {
        CTransactionLocalSets(c.get()).RemoveRecordFromLocalSet(s, &tt);
        child[s].erase(m);
      } else {
        CTransactionLocalSets(c.get()).AddRecordToLocalSet(s, &tt);
        child[s].insert(m);
      }
      if (pick(8) == 0) CTransactionLocalSets(c.get()).FlushLocalSet(s);
    }
    const Model& u = child[kStreamUniverse];
    const Model withPending = Plus(u, child[kStreamPending]);
    ASSERT_EQ(CTransactionLocalSets(c.get()).NeedToUpdateIndex(c.get()),
              child[kStreamClosed].size() + child[kStreamOutOfIndex].size());
    Set* visible = CTransactionLocalSets(c.get()).GetLocalVisibleSet(c.get());
    ASSERT_EQ(ReadForward(visible), Of(Minus(u, Plus(child[kStreamOutOfIndex], child[kStreamPending]))));
    CTransactionLocalSets(c.get()).ReleaseLocalVisibleSet(visible);
    const Model parentNeeded = parent[kStreamReconcileNeeded].value_or(Model{});
    const Model needed = parent[kStreamReconcileNeeded]
                             ? Plus(Minus(Minus(parentNeeded, withPending), child[kStreamReconcileChanged]),
                                    child[kStreamReconcileNeeded])
                             : child[kStreamReconcileNeeded];
    ASSERT_EQ(Take(CTransactionLocalSets(c.get()).GetLogicalReconcileNeededSet(c.get())),
              Of(needed));

    if (pick(4) == 0) {
      c->Rollback(0);
    } else {
      CTransactionLocalSets(c.get()).CommitToParent(nullptr, nullptr, 0);
      const Model d = child[kStreamPending];
      update(kStreamUniverse, d);
      update(kStreamOutOfIndex, d);
      update(kStreamClosed, Model{});
      if (replica) {
        update(kStreamReconciled, Plus(d, child[kStreamUnreconciled]));
        update(kStreamReconcileNeeded, Plus(d, child[kStreamReconcileChanged]));
        update(kStreamReconcileChanged, d);
        update(kStreamUnreconciled, d);
      }
    }
    child.clear();
    c->StartSubTransaction();
    for (YELLOW_STREAM s = kStreamUniverse; s <= kStreamUnreconciled; ++s) {
      const std::optional<Members> got = Stored(p.get(), s);
      const std::optional<Model>& want = parent[s];
      ASSERT_EQ(got.has_value(), want.has_value()) << "stream " << s << " round " << round;
      if (want) {
        ASSERT_EQ(*got, Of(*want)) << "stream " << s << " round " << round;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parents, LocalSetsModel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Replica" : "NotReplica"; });

// --- Record lengths ----------------------------------------------------------

class RecordLengths : public LocalSets {
 protected:
  void SetUp() override { LocalSets::SetUp(); }
  void TearDown() override {
    for (CTransaction* t : {static_cast<CTransaction*>(c.get()), static_cast<CTransaction*>(p.get()),
                            static_cast<CTransaction*>(g.get())}) {
      CTransactionLocalSets(t).ReleaseRecordLengthArray();
    }
    LocalSets::TearDown();
  }
  // Gives the transaction a record set and, in its stream 2, the byte of
  // each record's length.
  void Lengths(CTransaction* t, const std::map<uint32_t, uint32_t>& lengths) {
    Set s;
    s.InitNew(t);
    CReadWriteBlob bytes;
    bytes.Construct(t, kPartUnknown);
    for (const auto& [record, length] : lengths) {
      const CTumbler tt = R(record);
      s.Write(&tt);
      bytes.Write(Log2_53(length));
    }
    s.flush();
    bytes.Flush();
    // The field's record set: the container after the field's id.
    CBContainer records(t);
    records.m_id = m_field;
    records.m_id.Increment();
    records.m_partition = kPartTumblerSet;
    records.m_hData = s.getHandle();
    records.Add(0);
    t->SetStream(kStreamRecordLengths, bytes.getHandle());
  }
  static uint32_t Coded(uint32_t length) { return TwoToLog2_53(Log2_53(length)); }
  const SCrpID m_field{5, 0, 0, 0};
};

TEST_F(RecordLengths, LengthsComeFromTheNearestTransactionOfTheChain) {
  Lengths(g.get(), {{1, 100}, {2, 200}, {3, 300}});
  Lengths(c.get(), {{2, 2000}, {4, 4000}});
  g->UpdateWordCount(CDLong(3000));
  uint32_t count = 0, average = 0;
  CTransactionLocalSets(c.get(), FieldRecordSets())
      .InitializeRecordLengthArray(c.get(), &m_field, nullptr, nullptr, 1, &count, &average);
  // Count and average are those of the farthest transaction.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(average, 1000u);
  struct Case {
    uint32_t record, length;
  };
  const Case cases[] = {{3, Coded(300)}, {1, Coded(100)}, {2, Coded(2000)},
                        {4, Coded(4000)}, {5, TwoToLog2_53(0)}, {2, Coded(2000)}};
  for (const Case& k : cases) {
    const CTumbler tt = R(k.record);
    EXPECT_EQ(CTransactionLocalSets(c.get()).GetRecordLength(&tt), k.length) << k.record;
  }
  // Sections add the lengths of the records in [start, end), one per record.
  uint32_t n = 0;
  const CTumbler r1 = R(1), r3 = R(3), r9 = R(9);
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r1, &r9, &n),
            Coded(100) + Coded(2000) + Coded(300) + Coded(4000));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r1, &r3, &n),
            Coded(100) + Coded(2000));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r9, &r9, &n), 0u);
  EXPECT_EQ(n, 0u);
}

TEST_F(RecordLengths, AnEmptyChainAnswersNothing) {
  uint32_t count = 7, average = 7;
  CTransactionLocalSets(c.get(), FieldRecordSets())
      .InitializeRecordLengthArray(c.get(), &m_field, nullptr, nullptr, 1, &count, &average);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(average, 0u);
  const CTumbler r = R(1), r9 = R(9);
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetRecordLength(&r), TwoToLog2_53(0));
  uint32_t n = 5;
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r, &r9, &n), 0u);
  EXPECT_EQ(n, 0u);
}

// The table of range lengths is kept when the ranges take well under the
// memory: then each section's length is the code of its sum; otherwise the
// sums come from the chain.
TEST_F(RecordLengths, RangeLengthsAreTabledOnlyWithinTheMemory) {
  std::map<uint32_t, uint32_t> lengths;
  for (uint32_t r = 1; r <= 4000; ++r) lengths[r] = 37 + r % 11;
  Lengths(g.get(), lengths);
  LocalSetsMemorySource([] { return 4u << 20; });
  struct Case {
    uint32_t ranges;
    bool tabled;
  };
  for (const Case& k : {Case{1000, true}, Case{200000, false}}) {
    SCOPED_TRACE(k.ranges);
    // Range i covers records [2i + 1, 2i + 3) when it lies inside the
    // records, else beyond them.
    CRangeSet ranges;
    ranges.InitNew(c.get());
    for (uint32_t i = 0; i < k.ranges; ++i) {
      const CTumbler start = R(2 * i + 1), end = R(2 * i + 3);
      ranges.Write(&start);
      ranges.Write(&end);
    }
    ranges.flush();
    ranges.setRelease(1);
    const SCrpID id(k.ranges, 1, 0, 0);
    uint32_t count = 0, average = 0;
    CTransactionLocalSets(c.get(), FieldRecordSets())
        .InitializeRecordLengthArray(c.get(), &m_field, &ranges, &id, 1, &count, &average);
    EXPECT_EQ(c->HasPartitionLengths(), k.tabled);
    for (uint32_t i = 0; i < 30; ++i) {
      const CTumbler start = R(2 * i + 1), end = R(2 * i + 3);
      const uint32_t sum = lengths[2 * i + 1] + lengths[2 * i + 2];
      uint32_t n = 0;
      const uint32_t got = CTransactionLocalSets(c.get()).GetSectionLength(&start, &end, &n);
      EXPECT_EQ(n, 2u) << i;
      EXPECT_EQ(got, k.tabled ? TwoToLog2_53(Log2_53(Coded(lengths[2 * i + 1]) + Coded(lengths[2 * i + 2])))
                              : Coded(lengths[2 * i + 1]) + Coded(lengths[2 * i + 2]))
          << i << " " << sum;
    }
    // The same ranges again: the table is put back to its start.
    if (k.tabled) {
      CTransactionLocalSets(c.get(), FieldRecordSets())
          .InitializeRecordLengthArray(c.get(), &m_field, &ranges, &id, 1, &count, &average);
      const CTumbler start = R(1), end = R(3);
      uint32_t n = 0;
      EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&start, &end, &n),
                TwoToLog2_53(Log2_53(Coded(lengths[1]) + Coded(lengths[2]))));
    }
    CTransactionLocalSets(c.get()).ReleaseRecordLengthArray();
    CTransactionLocalSets(g.get()).ReleaseRecordLengthArray();
    CTransactionLocalSets(p.get()).ReleaseRecordLengthArray();
  }
}

// A table built for one range set never answers for another: when the new
// ranges get no table of their own, their sections come from the chain.
TEST_F(RecordLengths, ATableOfOtherRangesIsNotKept) {
  Lengths(g.get(), {{1, 100}, {2, 200}, {3, 300}, {4, 4000}, {5, 5000}});
  // Ranges [1, 3) and [3, 5), then [1, 2) and [4, 6).
  auto build = [&](CRangeSet* ranges, std::initializer_list<uint32_t> bounds) {
    ranges->InitNew(c.get());
    for (uint32_t bound : bounds) {
      const CTumbler tt = R(bound);
      ranges->Write(&tt);
    }
    ranges->flush();
    ranges->setRelease(1);
  };
  CRangeSet first, second;
  build(&first, {1, 3, 3, 5});
  build(&second, {1, 2, 4, 6});
  const SCrpID firstId(1, 0, 0, 0), secondId(2, 0, 0, 0);
  uint32_t count = 0, average = 0;
  CTransactionLocalSets(c.get(), FieldRecordSets())
      .InitializeRecordLengthArray(c.get(), &m_field, &first, &firstId, 1, &count, &average);
  ASSERT_TRUE(c->HasPartitionLengths());
  // Too little memory for a table of the second ranges.
  LocalSetsMemorySource([] { return 40u; });
  CTransactionLocalSets(c.get(), FieldRecordSets())
      .InitializeRecordLengthArray(c.get(), &m_field, &second, &secondId, 1, &count, &average);
  EXPECT_FALSE(c->HasPartitionLengths());
  const CTumbler r1 = R(1), r2 = R(2), r4 = R(4), r6 = R(6);
  uint32_t n = 0;
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r1, &r2, &n), Coded(100));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(CTransactionLocalSets(c.get()).GetSectionLength(&r4, &r6, &n),
            Coded(4000) + Coded(5000));
  EXPECT_EQ(n, 2u);
}

}  // namespace
