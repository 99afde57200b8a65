// The corpus's record sets over a corpus of memory transactions: the
// universe against a model of created, rewritten and deleted records, the
// level, break and range sets through the set cache, and the operations
// that change a caller's set by records and by other sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/memcorpus_testutil.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/rankset.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/testing/raises.h"

namespace {

Members Of(CBasicSet* set) {
  Set* view = dynamic_cast<Set*>(set->GetOrderedSet());
  return view ? ReadForward(view) : Members{};
}

// A set of the scratch transaction that the test owns.
std::unique_ptr<Set> Plain(CTransaction* t, const Members& members) {
  auto s = std::make_unique<Set>();
  const VHANDLE h = StoredSet(t, members);
  s->Construct(t, &h);
  s->setRelease(1);
  return s;
}

std::unique_ptr<CSmartSet> Smart(CTransaction* t, const Members& members) {
  auto s = std::make_unique<CSmartSet>();
  const VHANDLE h = StoredSet(t, members);
  s->Set::Construct(t, &h);
  s->setRelease(1);
  return s;
}

using corpus_test::kTextID;

// A writable corpus (changes over main) with a text field whose stored
// record set is `indexed`, and up to three levels whose records and
// headings sit in their containers.
class CorpusSets : public corpus_test::MemoryCorpusTest {
 protected:
  void SetUp() override { StartCorpus(); }

  void AddHeading(const Member& at, const Member& rangeEnd) {
    CBHeading h(main);
    const CTumbler t = T(at);
    const SCrpID record(at.back()), level(1);
    h.Construct(&t, &record, &level, main);
    h.m_rangeEnd = T(rangeEnd);
    h.Add(2);
  }

  // A set the corpus's operations may take and delete.
  CBasicSet* Given(const Members& members, bool smart = false) {
    return smart ? static_cast<CBasicSet*>(Smart(scratch, members).release())
                 : Plain(scratch, members).release();
  }
};

TEST_F(CorpusSets, TheUniverseFollowsRecordsCreatedRewrittenAndDeletedAgainstAModel) {
  const Members indexed = {{1}, {1, 1}, {1, 2}, {2}, {3}, {3, 5}};
  AddTextField(indexed);
  std::set<Member> model(indexed.begin(), indexed.end());
  // Nothing waits: the universe is the text-field set and no update is due.
  {
    std::unique_ptr<CSmartSet> universe(corpus->Sets().GetUniverseSet());
    EXPECT_EQ(ReadForward(universe.get()), indexed);
    EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
    uint16_t depth = 9;
    uint32_t count = 9;
    std::unique_ptr<Set> waiting(corpus->Sets().GetNeedsIndexSet(scratch, &depth, &count));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(waiting->GetCount(), 0u);
  }
  std::mt19937 rng(14);
  std::set<Member> waiting;
  for (int step = 0; step < 300; ++step) {
    Member m = {1 + static_cast<uint32_t>(rng() % 5)};
    if (rng() % 2) m.push_back(static_cast<uint32_t>(rng() % 6));
    const CTumbler t = T(m);
    switch (rng() % 3) {
      case 0:  // created, or rewritten: waits to be indexed
        CTransactionLocalSets(changes).AddRecordToLocalSet(kStreamClosed, &t);
        if (model.count(m) && std::find(indexed.begin(), indexed.end(), m) != indexed.end()) {
          CTransactionLocalSets(changes).AddRecordToLocalSet(kStreamOutOfIndex, &t);
        }
        model.insert(m);
        waiting.insert(m);
        break;
      case 1:  // deleted: queued to leave the index, no longer waiting
        CTransactionLocalSets(changes).RemoveRecordFromLocalSet(kStreamClosed, &t);
        CTransactionLocalSets(changes).AddRecordToLocalSet(kStreamOutOfIndex, &t);
        model.erase(m);
        waiting.erase(m);
        break;
      default: {
        std::unique_ptr<CSmartSet> universe(corpus->Sets().GetUniverseSet());
        ASSERT_EQ(ReadForward(universe.get()), Members(model.begin(), model.end())) << step;
        uint16_t depth = 0;
        uint32_t count = 0;
        std::unique_ptr<Set> need(corpus->Sets().GetNeedsIndexSet(scratch, &depth, &count));
        ASSERT_EQ(ReadForward(need.get()), Members(waiting.begin(), waiting.end()));
        EXPECT_EQ(count, waiting.size());
        uint16_t deepest = 0;
        for (const Member& w : waiting) deepest = std::max<uint16_t>(deepest, w.size());
        EXPECT_EQ(depth, deepest);
      }
    }
  }
  // Once asked with work waiting, the answer stays until the update clears it.
  EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
  CTransactionLocalSets(changes).RemoveLocalSet(kStreamClosed);
  CTransactionLocalSets(changes).RemoveLocalSet(kStreamOutOfIndex);
  EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
  corpus->Sets().SetNeedsIndex(false);
  EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
}

TEST_F(CorpusSets, TheUniverseNeedsTheTextFieldAndAFieldWithoutSetIsEmpty) {
  const CException e = arbortest::Raised([&] { delete corpus->Sets().GetUniverseSet(); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceUniverseTextField);
  // Without a record-set container a field has no records.
  CBField other(main);
  other.m_id = SCrpID(500);
  std::unique_ptr<CSmartSet> none(corpus->Sets().fieldSetGet(&other));
  EXPECT_EQ(none->GetCount(), 0u);
  // Without a security set the effective universe is the universe.
  AddTextField({{4}, {7}});
  std::unique_ptr<CBasicSet> effective(corpus->Sets().GetEffectiveUniverseSet());
  EXPECT_EQ(Of(effective.get()), (Members{{4}, {7}}));
}

TEST_F(CorpusSets, LevelSetsComeFromTheCacheAndAHeldSetGoesToNoOtherCaller) {
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  const SCrpID second = AddLevel(2, {{1, 1}, {1, 2}, {4, 1}}, {{1}, {1, 1}, {1, 2}, {4}, {4, 1}});
  CSmartSet* held = corpus->Sets()._GetLevelSet(&second);
  EXPECT_EQ(ReadForward(held), (Members{{1, 1}, {1, 2}, {4, 1}}));
  corpus->Sets()._ReleaseLevelSet(&second, held);
  CSmartSet* again = corpus->Sets()._GetLevelSet(&second);
  EXPECT_EQ(again, held);  // the cached set, reset to its start
  CSmartSet* other = corpus->Sets()._GetLevelSet(&second);
  EXPECT_NE(other, again);  // built anew while the first is out
  EXPECT_EQ(ReadForward(other), ReadForward(again));
  corpus->Sets()._ReleaseLevelSet(&second, other);
  corpus->Sets()._ReleaseLevelSet(&second, again);

  // Ranges of the second level: each record up to the next break above it.
  CRangeSet* ranges = corpus->Sets()._GetRangeSet(&second);
  EXPECT_EQ(ReadForward(ranges), (Members{{1, 1}, {1, 2}, {1, 2}, {4}, {4, 1}, {0xfffffffau}}));
  CRangeSet* ranges2 = corpus->Sets()._GetRangeSet(&second);
  EXPECT_NE(ranges2, ranges);
  corpus->Sets()._ReleaseRangeSet(&second, ranges2);
  corpus->Sets()._ReleaseRangeSet(&second, ranges);
  EXPECT_EQ(corpus->Sets()._GetRangeSet(&second), ranges);
  corpus->Sets()._ReleaseRangeSet(&second, ranges);

  // Through the interface the sets use, the level is remembered.
  CRangeSet* viaSource = static_cast<CLevelSource*>(corpus.get())->GetRangeSet(&top);
  EXPECT_EQ(ReadForward(viaSource), (Members{{1}, {4}, {4}, {0xfffffffau}}));
  static_cast<CLevelSource*>(corpus.get())->ReleaseRangeSet(viaSource);
  CRangeSet* back = corpus->Sets()._GetRangeSet(&top);
  EXPECT_EQ(back, viaSource);
  corpus->Sets()._ReleaseRangeSet(&top, back);

  std::unique_ptr<Set> hits(Plain(scratch, {{1, 2, 7}, {4, 3}}));
  std::unique_ptr<CRangeSet> withHits(corpus->Sets().levelRangeSet(&second, hits.get()));
  EXPECT_EQ(ReadForward(withHits.get()), (Members{{1, 2}, {4}, {4, 1}, {0xfffffffau}}));

  // A flush forgets them all.
  corpus->FlushSets();
  EXPECT_EQ(corpus->GetSetCache().Count(), 0u);
}

// A set cached inside a level of the changes that rolls back may hold what
// the level threw away: the cache forgets it, and the next caller gets a set
// built anew from what stands.
TEST_F(CorpusSets, ARolledBackLevelOfTheChangesLeavesNoCachedSet) {
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  CSmartSet* inside = nullptr;
  {
    CASubTransaction level(changes);
    inside = corpus->Sets()._GetLevelSet(&top);
    corpus->Sets()._ReleaseLevelSet(&top, inside);
    ASSERT_EQ(corpus->GetSetCache().Count(), 1u);
  }
  EXPECT_EQ(corpus->GetSetCache().Count(), 0u);
  CSmartSet* after = corpus->Sets()._GetLevelSet(&top);
  EXPECT_EQ(ReadForward(after), (Members{{1}, {4}}));
  corpus->Sets()._ReleaseLevelSet(&top, after);

  // A level that commits keeps what was cached in it.
  {
    CASubTransaction level(changes);
    CSmartSet* kept = corpus->Sets()._GetLevelSet(&top);
    corpus->Sets()._ReleaseLevelSet(&top, kept);
    level.Commit();
  }
  EXPECT_EQ(corpus->GetSetCache().Count(), 1u);
}

TEST_F(CorpusSets, LevelsSetsGiveTheHeadingsDownToADepth) {
  AddLevel(1, {{1}, {4}}, {{1}, {4}});
  AddLevel(2, {{1, 1}, {4, 1}}, {{1}, {1, 1}, {4}, {4, 1}});
  AddLevel(3, {{1, 1, 1}}, {{1}, {1, 1}, {1, 1, 1}, {4}, {4, 1}});
  EXPECT_EQ(corpus->Levels().GetMaxLevelDepth(), 3);
  struct Case {
    int16_t depth;
    Members headings;
  } const cases[] = {
      {1, {{1}, {4}}},
      {2, {{1}, {1, 1}, {4}, {4, 1}}},
      {3, {{1}, {1, 1}, {1, 1, 1}, {4}, {4, 1}}},
      {9, {{1}, {1, 1}, {1, 1, 1}, {4}, {4, 1}}},  // beyond the deepest: all levels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::unique_ptr<CBasicSet> set(corpus->Sets().levelsSet(c.depth));
    EXPECT_EQ(Of(set.get()), c.headings);
  }
  // With a filter, only headings whose ranges hold its members.
  std::unique_ptr<Set> filter(Plain(scratch, {{1, 1, 1, 5}}));
  std::unique_ptr<CBasicSet> filtered(corpus->Sets().levelsSetwFilter(3, filter.get()));
  EXPECT_EQ(Of(filtered.get()), (Members{{1}, {1, 1}, {1, 1, 1}}));
  std::unique_ptr<CBasicSet> none(corpus->Sets().levelsSetwFilter(0, filter.get()));
  EXPECT_EQ(none->GetCount(), 0u);

  const CException e = arbortest::Raised([&] {
    tagCRPID id;
    corpus->Levels().GetLevelIdAtDepth(0, &id);
  });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelAtDepth);
}

TEST_F(CorpusSets, ALevelWithoutItsContainersIsRefused) {
  const SCrpID unknown(77, 0, 0, 3);
  struct Case {
    bool headings;
    uint16_t place;
  } const cases[] = {{false, kPlaceLevelSetContainer}, {true, kPlaceHeadingSetContainer}};
  for (const Case& c : cases) {
    const CException e = arbortest::Raised([&] {
      delete (c.headings ? corpus->Headings()._CreateHeadingSet(&unknown)
                         : corpus->Headings()._CreateLevelSet(&unknown));
    });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), c.place);
  }
}

TEST_F(CorpusSets, AddSetTakesASliceOfTheSourceUpToItsEnd) {
  const Members source = {{1}, {2}, {3}, {4}, {5}};
  struct Case {
    uint32_t first, count;
    Members slice;
  } const cases[] = {
      {0, 2, {{1}, {2}}},
      {1, 3, {{2}, {3}, {4}}},
      {3, 10, {{4}, {5}}},                  // past the end
      {2, 0xffffffffu, {{3}, {4}, {5}}},    // the count overflows
      {0xfffffff0u, 0x20, {}},              // both
      {0, 0, {}},                           // nothing asked
      {7, 1, {}},                           // beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    for (bool range : {false, true}) {
      SCOPED_TRACE(range ? "range source" : "plain source");
      // A range set is read member by member: its starts.
      std::unique_ptr<CBasicSet> from;
      if (range) {
        auto r = std::make_unique<CRangeSet>();
        r->setRelease(1);
        std::unique_ptr<Set> ends(Plain(scratch, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
        std::unique_ptr<Set> starts(Plain(scratch, source));
        r->LevelRangeConstruct(scratch, starts.get(), ends.get());
        from = std::move(r);
      } else {
        from = Plain(scratch, source);
      }
      std::unique_ptr<CBasicSet> alone(
          corpus->Sets().AddSet(nullptr, from.get(), c.first, c.count));
      EXPECT_EQ(Of(alone.get()), c.slice);
      std::unique_ptr<CBasicSet> joined(
          corpus->Sets().AddSet(Given({{0, 1}, {9}}), from.get(), c.first, c.count));
      Members expected = {{0, 1}};
      expected.insert(expected.end(), c.slice.begin(), c.slice.end());
      expected.push_back({9});
      EXPECT_EQ(Of(joined.get()), expected);
      std::unique_ptr<CBasicSet> removed(
          corpus->Sets().RemoveSet(Given(source), from.get(), c.first, c.count));
      Members left;
      for (const Member& m : source) {
        if (std::find(c.slice.begin(), c.slice.end(), m) == c.slice.end()) left.push_back(m);
      }
      EXPECT_EQ(Of(removed.get()), left);
    }
  }
}

TEST_F(CorpusSets, WholeSetsJoinAndLeaveTheirOrderedViews) {
  std::unique_ptr<Set> source(Plain(scratch, {{2}, {3}}));
  std::unique_ptr<CBasicSet> copy(corpus->Sets().AddSet(nullptr, source.get()));
  EXPECT_NE(copy.get(), source.get());
  EXPECT_EQ(Of(copy.get()), (Members{{2}, {3}}));
  std::unique_ptr<CBasicSet> joined(corpus->Sets().AddSet(Given({{1}, {3}}, true), source.get()));
  EXPECT_EQ(Of(joined.get()), (Members{{1}, {2}, {3}}));
  std::unique_ptr<CBasicSet> left(
      corpus->Sets().RemoveSet(Given({{1}, {2}, {3}, {4}}), source.get()));
  EXPECT_EQ(Of(left.get()), (Members{{1}, {4}}));
  EXPECT_EQ(ReadForward(source.get()), (Members{{2}, {3}}));  // the source is not changed
  // Without a source the target stays.
  CBasicSet* target = Given({{1}});
  std::unique_ptr<CBasicSet> same(corpus->Sets().AddSet(target, nullptr));
  EXPECT_EQ(same.get(), target);
}

TEST_F(CorpusSets, RecordsJoinAndLeaveACallersSet) {
  struct Case {
    bool smart;
    Member record;
    bool add;
    Members after;
    bool sameObject;
  } const cases[] = {
      {false, {2}, true, {{1}, {2}, {3}}, false},
      {true, {4}, true, {{1}, {3}, {4}}, false},
      {false, {3}, false, {{1}}, false},
      {true, {1}, false, {{3}}, false},
      {false, {2}, false, {{1}, {3}}, true},  // not a member: the same set
      {true, {1, 1}, false, {{1}, {3}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.smart << " " << c.add << " " << c.record[0]);
    CBasicSet* set = Given({{1}, {3}}, c.smart);
    const CTumbler t = T(c.record);
    CBasicSet* after =
        c.add ? corpus->Sets().AddRecord(set, &t, 0) : corpus->Sets().RemoveRecord(set, &t);
    std::unique_ptr<CBasicSet> hold(after);
    EXPECT_EQ(after == set, c.sameObject);
    EXPECT_EQ(Of(after), c.after);
    if (!c.add && c.smart && !c.sameObject) {
      EXPECT_EQ(after->GetType(3), 3);
    }
  }
}

TEST_F(CorpusSets, RangeSetsFollowHeadingsAndPartitionsCoverTheUniverse) {
  AddTextField({{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}});
  AddHeading({1}, {2});
  AddHeading({2}, {3});
  AddHeading({3}, {0xfffffffau});
  // The headings' level, and their links taken as current.
  CBLevel headings(main);
  headings.m_id = SCrpID(1);
  headings.m_tumbler = T({1});
  headings.Add(0);
  corpus->Headings()._GenerateFastSet();
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  // A new heading of the level gets its own range.
  auto* ranges = new CRangeSet;
  ranges->setRelease(1);
  {
    std::unique_ptr<Set> starts(Plain(scratch, {{1}}));
    std::unique_ptr<Set> ends(Plain(scratch, {{2}}));
    ranges->LevelRangeConstruct(scratch, starts.get(), ends.get());
  }
  const CTumbler heading = T({3});
  std::unique_ptr<CBasicSet> added(corpus->Sets().AddRecord(ranges, &heading, 1));
  EXPECT_EQ(ReadForward(static_cast<CRangeSet*>(added.get())),
            (Members{{1}, {2}, {3}, {0xfffffffau}}));
  // The records of the universe inside the ranges.
  std::unique_ptr<CBasicSet> partition(corpus->Sets().CreatePartitionSet(0, added.get()));
  EXPECT_EQ(Of(partition.get()), (Members{{1}, {1, 1}, {1, 2}, {3}}));
  // Any other set is duplicated.
  std::unique_ptr<Set> plain(Plain(scratch, {{5}}));
  std::unique_ptr<CBasicSet> copy(corpus->Sets().CreatePartitionSet(0, plain.get()));
  EXPECT_NE(copy.get(), plain.get());
  EXPECT_EQ(Of(copy.get()), (Members{{5}}));

  // Hits in a heading's branch, and a branch taken out of a set.
  std::unique_ptr<Set> hits(Plain(scratch, {{1}, {1, 1}, {1, 2}, {2}}));
  const CTumbler first = T({1});
  EXPECT_EQ(corpus->Sets()._BranchHitCount(&first, hits.get()), 3u);
  std::unique_ptr<CBasicSet> pruned(
      corpus->Sets().ChildrenRemove(Given({{1}, {1, 1}, {1, 2}, {2}}), &first));
  EXPECT_EQ(Of(pruned.get()), (Members{{1}, {2}}));
  const CTumbler nowhere = T({9});
  const CException e =
      arbortest::Raised([&] { corpus->Sets()._BranchHitCount(&nowhere, hits.get()); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceHeadingAt);
  auto* notPlain = new CRangeSet;
  notPlain->setRelease(1);
  notPlain->InitNew(scratch);
  notPlain->flush();
  std::unique_ptr<CBasicSet> holdRange(notPlain);
  const CException refused =
      arbortest::Raised([&] { corpus->Sets().ChildrenRemove(notPlain, &first); });
  EXPECT_EQ(refused.GetType(), 6);
  EXPECT_EQ(refused.GetPosition(), kPlaceChildrenRemove);
}

TEST_F(CorpusSets, ASecuritySetRestrictsTheUniverseAndTheHeadings) {
  AddTextField({{1}, {2}, {4}});
  AddLevel(1, {{1}, {4}}, {{1}, {4}});
  // Without one nothing is restricted and a set passes unchanged.
  EXPECT_EQ(corpus->GetSecuritySet(), nullptr);
  Set* untouched = Plain(scratch, {{3}}).release();
  EXPECT_EQ(corpus->ApplySecuritySet(untouched), untouched);
  delete untouched;

  // An evaluated security set is handed out and taken back; of two given
  // back the first stays and the second goes.
  CSmartSet* security = Smart(scratch, {{1}, {2}}).release();
  corpus->ReleaseSecuritySet(security);
  EXPECT_EQ(corpus->GetSecuritySet(), security);
  EXPECT_EQ(corpus->GetSecuritySet(), nullptr);  // out with a caller
  corpus->ReleaseSecuritySet(security);
  corpus->ReleaseSecuritySet(Smart(scratch, {{9}}).release());
  EXPECT_EQ(corpus->GetSecuritySet(), security);
  corpus->ReleaseSecuritySet(security);

  std::unique_ptr<CBasicSet> effective(corpus->Sets().GetEffectiveUniverseSet());
  EXPECT_NE(effective.get(), security);
  EXPECT_EQ(Of(effective.get()), (Members{{1}, {2}}));
  std::unique_ptr<CBasicSet> headings(corpus->Sets().levelsSet(1));
  EXPECT_EQ(Of(headings.get()), (Members{{1}}));
  std::unique_ptr<CBasicSet> filtered(corpus->Sets().levelsSetwFilter(1, effective.get()));
  EXPECT_EQ(Of(filtered.get()), (Members{{1}}));

  // A flush of the sets drops the cached security set.
  corpus->FlushSets();
  EXPECT_EQ(corpus->GetSecuritySet(), nullptr);
}

TEST_F(CorpusSets, TemporaryResultsFreeTheirStreamsInTheScratchTransaction) {
  // Sets of some pages each, so that a stream left behind shows.
  Members records, hitList;
  for (uint32_t i = 1; i <= 3000; ++i) {
    records.push_back({1 + i % 2, i * 7});
    if (i % 3 == 0) hitList.push_back({1 + i % 2, i * 7});
  }
  std::sort(records.begin(), records.end());
  std::sort(hitList.begin(), hitList.end());
  AddTextField(records);
  const SCrpID level = AddLevel(1, {{1}, {2}}, {{1}, {2}});
  AddHeading({1}, {2});
  AddHeading({2}, {0xfffffffau});
  const CTumbler two = T({2, 5}), three = T({3});
  CTransactionLocalSets(changes).AddRecordToLocalSet(kStreamClosed, &two);
  std::unique_ptr<Set> hits(Plain(scratch, hitList));
  auto round = [&] {
    delete corpus->Sets().GetUniverseSet();
    delete corpus->Sets().GetNeedsIndexSet(scratch, nullptr, nullptr);
    delete corpus->Sets().levelsSet(1);
    delete corpus->Sets().levelsSetwFilter(1, hits.get());
    delete corpus->Sets().levelRangeSet(&level, hits.get());
    delete corpus->Sets().AddSet(corpus->Sets().AddSet(nullptr, hits.get(), 0, 1), hits.get());
    delete corpus->Sets().RemoveSet(Given({{1}, {2}}), hits.get(), 1, 5);
    delete corpus->Sets().RemoveRecord(corpus->Sets().AddRecord(Given({{1}}), &three, 0), &three);
    CRangeSet* ranges = corpus->Sets()._GetRangeSet(&level);
    delete corpus->Sets().CreatePartitionSet(0, ranges);
    corpus->Sets()._ReleaseRangeSet(&level, ranges);
  };
  round();  // the cache fills and the item trees settle
  const uint32_t pages = pagestore_test::Stats().virtualPages;
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(pagestore_test::Stats().virtualPages, pages);
}

// A rank set of the scratch transaction with its ordered set: records
// (kind 5) or partitions from each member up to `ends` (kind 4), scored in
// falling order as listed.
CRankSet* Ranked(CTransaction* scratch, unsigned kind, const Members& byScore,
                 const Members& ends = {}) {
  auto* set = new CRankSet;
  set->Construct(kind, static_cast<uint32_t>(byScore.size()), 4, nullptr);
  for (size_t i = 0; i < byScore.size(); ++i) {
    const CTumbler start = T(byScore[i]);
    const double score = static_cast<double>(byScore.size() - i);
    if (kind == CRankSet::kPartitions) {
      const CTumbler end = T(ends[i]);
      set->Add(score, &start, &end, 1);
    } else {
      set->Add(score, &start);
    }
  }
  set->CreateSmartSet(nullptr, scratch, nullptr, 0);
  return set;
}

// The members of a rank set in score order.
Members ByScore(CBasicSet* set) {
  Members out;
  CTumbler t;
  for (uint32_t i = 0; set->ReadAt(i, &t); ++i) out.push_back(Member(t.Values(), t.Values() + t.Depth()));
  return out;
}

TEST_F(CorpusSets, RankedSetsKeepTheirOwnOperations) {
  const CTumbler one = T({1}), oneFour = T({1, 4});
  CRankSet* ranked = Ranked(scratch, 5, {{3}, {1, 4}, {2}});
  std::unique_ptr<CBasicSet> hold(ranked);
  // Adding a record leaves a ranked set as it is; removing drops the record
  // from the set itself, and a record it does not hold changes nothing.
  EXPECT_EQ(corpus->Sets().AddRecord(ranked, &one, 0), ranked);
  EXPECT_EQ(ranked->GetCount(), 3u);
  EXPECT_EQ(corpus->Sets().RemoveRecord(ranked, &one), ranked);
  EXPECT_EQ(ranked->GetCount(), 3u);
  CRankSet* shrinking = Ranked(scratch, 5, {{3}, {1, 4}, {2}});
  std::unique_ptr<CBasicSet> holdShrinking(shrinking);
  EXPECT_EQ(corpus->Sets().RemoveRecord(shrinking, &oneFour), shrinking);
  EXPECT_EQ(ByScore(shrinking), (Members{{3}, {2}}));
  EXPECT_EQ(Of(shrinking), (Members{{2}, {3}}));

  // A plain target takes a slice of the ranked source in score order.
  std::unique_ptr<CBasicSet> joined(corpus->Sets().AddSet(Given({{9}}), ranked, 0, 2));
  EXPECT_EQ(Of(joined.get()), (Members{{1, 4}, {3}, {9}}));
  std::unique_ptr<CBasicSet> left(
      corpus->Sets().RemoveSet(Given({{1, 4}, {2}, {3}}), ranked, 1, 5));
  EXPECT_EQ(Of(left.get()), (Members{{3}}));
  // Ranked with ranked: a slice of the source alone (only what it holds),
  // or united with a ranked target.
  std::unique_ptr<CBasicSet> slice(corpus->Sets().AddSet(nullptr, ranked, 1, 0xffffffffu));
  EXPECT_EQ(slice->GetType(0), 5);
  EXPECT_EQ(ByScore(slice.get()), (Members{{1, 4}, {2}}));
  EXPECT_EQ(Of(slice.get()), (Members{{1, 4}, {2}}));
  std::unique_ptr<CBasicSet> more(
      corpus->Sets().AddSet(Ranked(scratch, 5, {{7}, {2}}), ranked, 0, 1));
  EXPECT_EQ(ByScore(more.get()), (Members{{3}, {7}, {2}}));
  EXPECT_EQ(Of(more.get()), (Members{{2}, {3}, {7}}));
  // Two sets of records: the source duplicated.
  std::unique_ptr<CBasicSet> copy(corpus->Sets().AddSet(Ranked(scratch, 5, {{7}}), ranked));
  EXPECT_NE(copy.get(), ranked);
  EXPECT_EQ(ByScore(copy.get()), ByScore(ranked));
  EXPECT_EQ(Of(copy.get()), Of(ranked));
  // A target of partitions takes the source's records into them.
  std::unique_ptr<CBasicSet> onPartitions(
      corpus->Sets().AddSet(Ranked(scratch, 4, {{1}, {5}}, {{2}, {6}}), ranked));
  EXPECT_EQ(onPartitions->GetType(0), 5);
  // The records inside no partition keep their own scores.
  EXPECT_EQ(ByScore(onPartitions.get()), (Members{{3}, {1}, {1, 4}, {2}, {5}}));
  EXPECT_EQ(Of(onPartitions.get()), (Members{{1}, {1, 4}, {2}, {3}, {5}}));
  CRankSet* other = Ranked(scratch, 5, {{8}});
  std::unique_ptr<CBasicSet> holdOther(other);
  EXPECT_EQ(corpus->Sets().RemoveSet(other, ranked), other);
  EXPECT_EQ(corpus->Sets().RemoveSet(other, ranked, 0, 3), other);
  EXPECT_EQ(ByScore(other), (Members{{8}}));

  // Partitions of a ranked set cover the records of the universe in them;
  // a set of ranked records is duplicated.
  AddTextField({{1}, {1, 2}, {2}, {3}, {5}});
  std::unique_ptr<CRankSet> byPartition(Ranked(scratch, 4, {{3}, {1}}, {{4}, {2}}));
  std::unique_ptr<CBasicSet> partition(corpus->Sets().CreatePartitionSet(0, byPartition.get()));
  EXPECT_EQ(Of(partition.get()), (Members{{1}, {1, 2}, {3}}));
  std::unique_ptr<CBasicSet> records(corpus->Sets().CreatePartitionSet(0, ranked));
  EXPECT_EQ(records->GetType(0), 5);
  EXPECT_EQ(ByScore(records.get()), ByScore(ranked));
}

// Sets of a ranked kind that are no rank set are refused where the ranked
// operations would be needed.
class StrangeRanked : public Set {
 public:
  int GetType(unsigned) override { return 5; }
};

TEST_F(CorpusSets, ARankedKindThatIsNoRankSetIsRefused) {
  StrangeRanked strange;
  const CTumbler one = T({1});
  const CException e = arbortest::Raised([&] { corpus->Sets().RemoveRecord(&strange, &one); });
  EXPECT_EQ(e.GetType(), 6);
  EXPECT_EQ(e.GetPosition(), kPlaceRankedSets);
}

}  // namespace
