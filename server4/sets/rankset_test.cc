// Rank sets: ordered insertion into a fixed room, the two sorts, the
// record-set interface in score order, the ordered companion set with the
// offsets of term sets, the record hits of ranked partitions, unions, copies,
// removal and range sets.
#include "server4/sets/rankset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "server4/sets/rangeset.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "shared/testing/raises.h"

namespace {

// The helper-built rank sets take tumblers of up to three numbers, so T({1, 2, 3, 4}) is one too
// deep for them.
constexpr unsigned kDepth = 3;

struct Scored {
  double score;
  Member record;
  bool operator==(const Scored& o) const { return score == o.score && record == o.record; }
};
using ScoredList = std::vector<Scored>;

// googletest finds PrintTo by the argument's type, so it must stay in the same namespace as
// Scored.
void PrintTo(const Scored& s, std::ostream* os) {
  *os << s.score << "@" << ::testing::PrintToString(s.record);
}

// The range is half open: {3} belongs to [3, 4) and not to [1, 3). The count is handed to the set
// as given and is not worked out from the range.
struct Partition {
  double score;
  Member start, end;
  uint32_t records;
};

// A member with the word offsets of its hits.
struct Hit {
  Member member;
  std::vector<uint32_t> offsets;
  bool operator==(const Hit& o) const { return member == o.member && offsets == o.offsets; }
};
using Hits = std::vector<Hit>;

void PrintTo(const Hit& h, std::ostream* os) {
  *os << ::testing::PrintToString(h.member) << ::testing::PrintToString(h.offsets);
}

class RankSets : public items_test::MemFixture {
 protected:
  // The sets were built with storage from t, so they are freed before MemFixture takes its own
  // part down. Left to the vectors' destructors, they would outlive that step.
  void TearDown() override {
    owned.clear();
    termSets.clear();
    MemFixture::TearDown();
  }

  // A room of 0 stands for the number of elements, so a set without any room has to be constructed
  // directly. The elements go through Add and end up best score first, whatever order the list
  // has; a room smaller than the list drops the worst.
  CRankSet* Records(const ScoredList& elements, uint32_t room = 0) {
    auto* set = new CRankSet;
    owned.emplace_back(set);
    set->Construct(CRankSet::kRecords, room ? room : static_cast<uint32_t>(elements.size()),
                   kDepth, nullptr);
    for (const Scored& s : elements) {
      const CTumbler t = T(s.record);
      set->Add(s.score, &t);
    }
    return set;
  }
  CRankSet* Partitions(const std::vector<Partition>& elements) {
    auto* set = new CRankSet;
    // Ownership is taken before Construct, so the set is still freed if Construct or a later Add
    // raises.
    owned.emplace_back(set);
    set->Construct(CRankSet::kPartitions, static_cast<uint32_t>(elements.size()), kDepth, nullptr);
    for (const Partition& p : elements) {
      const CTumbler start = T(p.start), end = T(p.end);
      set->Add(p.score, &start, &end, p.records);
    }
    return set;
  }
  // Takes over a set returned by Union, CreateHitSet or Duplicate, so that TearDown frees it, and
  // gives it back as a rank set for the element checks.
  CRankSet* Own(CBasicSet* set) {
    auto* ranked = dynamic_cast<CRankSet*>(set);
    EXPECT_NE(ranked, nullptr);
    owned.emplace_back(ranked);
    return ranked;
  }
  // A term set with offsets (no offsets: a set without an offset stream).
  CSmartSet* Term(const Hits& hits, bool offsets = true) {
    auto* s = new CSmartSet;
    termSets.emplace_back(s);
    s->setRelease(1);
    s->InitNew(t.get(), 0, offsets, nullptr);
    for (const Hit& h : hits) {
      // Append wants the index of the last number, not the count: 0 for {1}, 1 for {2, 5}.
      s->Append(h.member.data(), static_cast<int16_t>(h.member.size() - 1));
      if (!offsets) continue;
      for (size_t i = 0; i < h.offsets.size(); ++i) {
        // The flag marks the last offset of a member and so separates one member's list from the
        // next: {3, 9} is written as 3 with false, then 9 with true.
        s->OffsetStream()->Write(h.offsets[i], i + 1 == h.offsets.size());
      }
    }
    s->WriteFlush();
    return s;
  }

  // Reads the elements by position, so the list shows the order the rank set holds at that moment:
  // by score, or by tumbler after SortByTumbler.
  static ScoredList Elements(CRankSet* set) {
    ScoredList out;
    for (uint32_t i = 0; i < set->GetCount(); ++i) {
      CTumbler t;
      (*set)[i]->Get(&t);
      out.push_back({(*set)[i]->Score(), Member(t.Values(), t.Values() + t.Depth())});
    }
    return out;
  }
  static std::vector<double> Scores(CRankSet* set) {
    std::vector<double> out;
    for (const Scored& s : Elements(set)) out.push_back(s.score);
    return out;
  }
  // The ordered set's members with their offsets (none without a stream).
  static Hits Ordered(CRankSet* set) {
    Hits out;
    CSmartSet* s = set->OrderedSet();
    // A missing ordered set and an empty one both give an empty list; a test that must tell them
    // apart has to look at OrderedSet() itself. Reset already stands on the first member, hence
    // the loop that reads before it seeks.
    if (!s || !s->Reset()) return out;
    do {
      Hit h{Current(s), {}};
      // Without a stream the offsets stay empty, which differs from the {0} of a record that has a
      // stream but no hits.
      if (s->OffsetStream()) s->CurrentOffsets(&h.offsets);
      out.push_back(h);
    } while (s->SeekForward(1));
    return out;
  }

  std::vector<std::unique_ptr<CRankSet>> owned;
  std::vector<std::unique_ptr<CSmartSet>> termSets;
};

// The sizes grow evenly with the depth: 12 + 4 * depth for kind 5 (24 at depth 3) and 20 + 8 *
// depth for kind 4 (44 at depth 3), since a partition holds two tumblers and a count.
TEST_F(RankSets, ElementsTakeRoomForTheSetsDepth) {
  struct Case {
    unsigned kind, depth, size;
  } const cases[] = {{5, 1, 16}, {5, 3, 24}, {5, 63, 264}, {4, 1, 28}, {4, 3, 44}, {4, 63, 524}};
  for (const Case& c : cases) {
    CRankSet set;
    set.Construct(c.kind, 4, c.depth, nullptr);
    EXPECT_EQ(set.ElementSize(), c.size) << c.kind << "/" << c.depth;
    EXPECT_EQ(set.GetType(0), static_cast<int>(c.kind));
    EXPECT_EQ(set.GetType(1), static_cast<int>(c.kind));
  }
}

TEST_F(RankSets, InsertionKeepsTheBestScoresWithinTheRoom) {
  // In the first case 3 and 1 fill the room of 2, then 2 ranks above 1 and pushes it out, which
  // leaves 3, 2.
  struct Case {
    uint32_t room;
    std::vector<double> scores;
    std::vector<double> kept;
  } const cases[] = {
      {2, {3, 1, 2}, {3, 2}},
      {2, {3, 1, 2, 2}, {3, 2}},  // equal to the worst kept: not taken
      {3, {1, 2, 3, 4, 5}, {5, 4, 3}},
      {4, {2, 2, 2}, {2, 2, 2}},
      {1, {0.5, 0.25, 0.75}, {0.75}},
      {3, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    CRankSet set;
    set.Construct(CRankSet::kRecords, c.room, kDepth, nullptr);
    for (size_t i = 0; i < c.scores.size(); ++i) {
      // The second number is the place of arrival, which keeps the records distinct; the check
      // itself looks at the scores alone.
      const CTumbler record = T({1, static_cast<uint32_t>(i)});
      set.Add(c.scores[i], &record);
    }
    std::vector<double> got;
    for (uint32_t i = 0; i < set.GetCount(); ++i) got.push_back(set[i]->Score());
    EXPECT_EQ(got, c.kept) << "room " << c.room;
    EXPECT_LE(set.GetCount(), c.room);
  }
}

// Whatever the order of arrival, a full set ends with the first `room` of
// all the scores sorted best first, equal scores in order of arrival.
TEST_F(RankSets, InsertionKeepsTheTopOfAStableSort) {
  // The fixed seed makes every run try the same 200 rounds, so a failing round number can be
  // repeated.
  std::mt19937 rng(20);
  for (int round = 0; round < 200; ++round) {
    const uint32_t room = 1 + rng() % 12;
    // With 0 to 39 elements for a room of 1 to 12, the rounds cover sets that are empty, partly
    // filled and overfull.
    const size_t n = rng() % 40;
    ScoredList all;
    CRankSet set;
    set.Construct(CRankSet::kRecords, room, kDepth, nullptr);
    for (size_t i = 0; i < n; ++i) {
      // Six possible scores make ties frequent, and the record i + 1 shows which of two equal
      // scores came first.
      const Scored s{static_cast<double>(rng() % 6), {static_cast<uint32_t>(i + 1)}};
      all.push_back(s);
      const CTumbler record = T(s.record);
      set.Add(s.score, &record);
    }
    // The sort has to be stable: std::sort could swap equal scores, and the expected list would no
    // longer tell the order of arrival.
    std::stable_sort(all.begin(), all.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    // Cutting the tail matches the rule of insertion: among equal scores the later ones are lost,
    // just as a full set turns away a score equal to its worst.
    if (all.size() > room) all.resize(room);
    ASSERT_EQ(Elements(&set), all) << "round " << round;
  }
}

TEST_F(RankSets, EqualScoresStayInTheOrderTheyCameAndAFullSetDropsItsWorst) {
  CRankSet* set = Records({{2, {1}}, {1, {2}}, {2, {3}}}, 3);
  EXPECT_EQ(Elements(set), (ScoredList{{2, {1}}, {2, {3}}, {1, {2}}}));
  const CTumbler four = T({4}), five = T({5});
  // The set is full, but 2 beats its worst score of 1. {4} goes in behind the two equal scores and
  // {2} falls out.
  EXPECT_NE(set->Add(2, &four), nullptr);
  EXPECT_EQ(Elements(set), (ScoredList{{2, {1}}, {2, {3}}, {2, {4}}}));
  // Now the worst kept score is itself 2, so another 2 is refused with null. Callers must
  // therefore check the result before they fill in an element.
  EXPECT_EQ(set->Add(2, &five), nullptr);
  EXPECT_EQ(set->Insert(1), nullptr);
  EXPECT_EQ(set->GetCount(), 3u);
}

TEST_F(RankSets, ARoomOfNothingStaysEmpty) {
  CRankSet set;
  set.Construct(CRankSet::kRecords, 0, kDepth, nullptr);
  const CTumbler record = T({1});
  EXPECT_EQ(set.Insert(5), nullptr);
  EXPECT_EQ(set.Add(5, &record), nullptr);
  EXPECT_EQ(set.GetCount(), 0u);
  EXPECT_EQ(set.Room(), 0u);
  // Neither call may count on a first element; normalising in particular has no best score to
  // divide by here.
  set.Normalize();
  set.SortByScore();
  CTumbler untouched = T({9, 9});
  EXPECT_EQ(set.ReadAt(0, &untouched), 0);
  EXPECT_EQ(untouched, T({9, 9}));
  // The index is set to 0 although no element 0 exists, so after a result of -1 the caller must
  // still check the count before using it.
  uint32_t index = 7;
  EXPECT_EQ(set.FindTumbler(&record, &index), -1);
  EXPECT_EQ(index, 0u);
  // Everything it makes is empty too.
  std::unique_ptr<CBasicSet> copy(set.Duplicate(nullptr, t.get()));
  EXPECT_EQ(copy->GetCount(), 0u);
  std::unique_ptr<CRankSet> range(set.CopyRange(nullptr, 0, 5));
  EXPECT_EQ(range->GetCount(), 0u);
  set.CreateSmartSet(nullptr, t.get(), nullptr, 0);
  EXPECT_TRUE(Ordered(&set).empty());
}

TEST_F(RankSets, WrongKindsAndDepthsAreRefused) {
  // Together with the sizes above this fixes the limits: kinds 4 and 5 and depths 1 to 63 are
  // taken. A wrong kind raises 6 and a wrong depth raises 1, and the place tells which check
  // refused.
  struct Case {
    unsigned kind, depth;
    int code;
    uint16_t place;
  } const cases[] = {
      {3, kDepth, 6, kPlaceRankSetKind},
      {0, kDepth, 6, kPlaceRankSetKind},
      {5, 0, 1, kPlaceRankSetDepth},
      {4, 64, 1, kPlaceRankSetDepth},
  };
  for (const Case& c : cases) {
    CRankSet set;
    const CException e = arbortest::Raised([&] { set.Construct(c.kind, 2, c.depth, nullptr); });
    EXPECT_EQ(e.GetType(), c.code) << c.kind << "/" << c.depth;
    EXPECT_EQ(e.GetPosition(), c.place);
  }
  // A tumbler deeper than the set is refused before it takes a place.
  CRankSet* set = Records({{1, {1}}}, 2);
  const CTumbler deep = T({1, 2, 3, 4});
  const CException e = arbortest::Raised([&] { set->Add(2, &deep); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceRankSetTumbler);
  EXPECT_EQ(set->GetCount(), 1u);
}

TEST_F(RankSets, NormalisingAndWeights) {
  CRankSet* set = Records({{4, {1}}, {1, {2}}, {3, {3}}});
  // Each score is divided by the best one: 4, 3 and 1 become 4/4, 3/4 and 1/4. The weights are
  // these as whole percentages, and an index past the end weighs 0.
  set->Normalize();
  EXPECT_EQ(Scores(set), (std::vector<double>{1, 0.75, 0.25}));
  EXPECT_EQ(set->GetWeight(0), 100u);
  EXPECT_EQ(set->GetWeight(1), 75u);
  EXPECT_EQ(set->GetWeight(2), 25u);
  EXPECT_EQ(set->GetWeight(3), 0u);
  // All scores 0 stay 0.
  CRankSet* zeros = Records({{0, {1}}, {0, {2}}});
  // The best score is 0 here, so the division has to be left out; otherwise the scores would turn
  // into NaN.
  zeros->Normalize();
  EXPECT_EQ(Scores(zeros), (std::vector<double>{0, 0}));
  EXPECT_EQ(zeros->GetWeight(0), 0u);
}

TEST_F(RankSets, SortingByTumblerAndBackByScore) {
  // The three scores of 1 arrive as {5}, {1}, {4}, which lets the later sort by score show that it
  // does not bring back the order of arrival.
  CRankSet* set = Records({{1, {5}}, {3, {2}}, {1, {1}}, {2, {4, 1}}, {1, {4}}});
  // A tumbler sorts before the longer ones that begin with it, so {4} comes before {4, 1}.
  set->SortByTumbler();
  EXPECT_EQ(Elements(set),
            (ScoredList{{1, {1}}, {3, {2}}, {1, {4}}, {2, {4, 1}}, {1, {5}}}));
  set->SortByScore();
  // Equal scores by ascending tumbler, whatever order they were in.
  EXPECT_EQ(Elements(set),
            (ScoredList{{3, {2}}, {2, {4, 1}}, {1, {1}}, {1, {4}}, {1, {5}}}));
  // Partitions sort by their starts, and keep their ends and counts.
  CRankSet* parts = Partitions({{1, {7}, {9}, 3}, {2, {1}, {3}, 5}});
  parts->SortByTumbler();
  CTumbler start, end;
  (*parts)[0]->Get(&start, &end, kDepth);
  EXPECT_EQ(start, T({1}));
  EXPECT_EQ(end, T({3}));
  // The end and the count are read with the set's depth passed in, while the start and the score
  // need none.
  EXPECT_EQ((*parts)[0]->Records(kDepth), 5u);
  EXPECT_EQ((*parts)[1]->Records(kDepth), 3u);
}

TEST_F(RankSets, ReadingInScoreOrder) {
  CRankSet* set = Records({{1, {3}}, {2, {1, 2}}});
  CTumbler t;
  EXPECT_EQ(set->ReadAt(0, &t), 1);
  EXPECT_EQ(t, T({1, 2}));
  EXPECT_EQ(set->ReadAt(1, &t), 1);
  EXPECT_EQ(t, T({3}));
  // Reading past the end returns 0 and leaves the caller's tumbler alone, so the result has to be
  // checked before the tumbler is used.
  CTumbler untouched = T({8});
  EXPECT_EQ(set->ReadAt(2, &untouched), 0);
  EXPECT_EQ(untouched, T({8}));
  // A partition reads as its start.
  CRankSet* parts = Partitions({{1, {4}, {6}, 1}});
  EXPECT_EQ(parts->ReadAt(0, &t), 1);
  EXPECT_EQ(t, T({4}));
}

TEST_F(RankSets, FindingTumblers) {
  // Score order: {5}, {1}, {3}, {7}.
  CRankSet* records = Records({{4, {5}}, {3, {1}}, {2, {3}}, {1, {7}}});
  // Score order: [6, 8), [1, 3), [3, 4).
  CRankSet* parts = Partitions({{3, {6}, {8}, 2}, {2, {1}, {3}, 2}, {1, {3}, {4}, 1}});
  // The result is 0 when the tumbler is held, -1 when the index names the nearest one below and 1
  // when all lie above. Nearness goes by tumbler, but the index counts in score order: for {4} the
  // nearest below is {3}, which stands at place 2.
  struct Case {
    CRankSet* set;
    Member t;
    int result;
    uint32_t index;
  } const cases[] = {
      {records, {3}, 0, 2},
      {records, {7}, 0, 3},
      {records, {4}, -1, 2},     // between {3} and {5}: the greatest below
      {records, {5, 1}, -1, 0},  // below {7}, above {5}
      {records, {9}, -1, 3},
      {records, {0}, 1, 1},      // below every one: the least above
      {parts, {1}, 0, 1},
      {parts, {2, 9}, 0, 1},
      {parts, {3}, 0, 2},        // [1, 3) ends where [3, 4) starts
      {parts, {7, 5}, 0, 0},
      {parts, {5}, -1, 2},       // between partitions: the greatest start below
      {parts, {4}, -1, 2},
      {parts, {9}, -1, 0},
      {parts, {0, 5}, 1, 1},
  };
  for (const Case& c : cases) {
    const CTumbler t = T(c.t);
    // 99 is no valid place in these sets, so a call that forgot to write the index would be
    // noticed.
    uint32_t index = 99;
    EXPECT_EQ(c.set->FindTumbler(&t, &index), c.result) << ::testing::PrintToString(c.t);
    EXPECT_EQ(index, c.index) << ::testing::PrintToString(c.t);
  }
  // Exact finds name only the tumbler itself (a partition's start).
  const struct {
    CRankSet* set;
    Member t;
    int result;
    uint32_t index;
  } exact[] = {{records, {3}, 0, 2}, {records, {4}, 1, 0}, {parts, {3}, 0, 2}, {parts, {2}, 1, 0}};
  for (const auto& c : exact) {
    const CTumbler t = T(c.t);
    uint32_t index = 99;
    // A miss gives 1 and index 0. {2} lies inside [1, 3) and FindTumbler would accept it, but it
    // is not a start, so the exact search misses.
    EXPECT_EQ(c.set->FindExactTumbler(&t, &index), c.result);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(RankSets, TheOrderedSetMergesTheOffsetsOfTheTermSetsOnceEach) {
  CRankSet* set = Records({{3, {4}}, {2, {1}}, {1, {2, 5}}});
  // {2} is in this term set but not in the rank set, so it must not turn up in the ordered set:
  // the rank set decides the members, the term sets add only offsets.
  CSmartSet* a = Term({{{1}, {3, 9}}, {{2}, {1}}, {{2, 5}, {4}}, {{4}, {2}}});
  CSmartSet* b = Term({{{1}, {9, 12}}, {{4}, {2, 7}}});
  CSmartSet* none = Term({{{1}, {}}, {{2, 5}, {}}}, false);
  // Term sets are read from their start wherever they stand.
  a->SeekForward(3);
  // Null entries are skipped yet still count towards the 4, and a term set without offsets adds
  // nothing. Record {1} merges {3, 9} and {9, 12} to {3, 9, 12}, with the shared 9 once.
  CSmartSet* sets[] = {a, nullptr, b, none};
  set->CreateSmartSet(nullptr, t.get(), sets, 4);
  EXPECT_EQ(Ordered(set), (Hits{{{1}, {3, 9, 12}}, {{2, 5}, {4}}, {{4}, {2, 7}}}));
  // The rank set itself stays in score order; the ordered set counts.
  EXPECT_EQ(Scores(set), (std::vector<double>{3, 2, 1}));
  const CTumbler low = T({2}), high = T({5});
  // The bounds work in tumbler order: of {1}, {2, 5} and {4}, the last two lie between {2} and
  // {5}.
  EXPECT_EQ(set->GetCount(&low, &high), 2u);
  // Without term sets: the records alone, without offsets.
  set->CreateSmartSet(nullptr, t.get(), nullptr, 0);
  EXPECT_EQ(Ordered(set), (Hits{{{1}, {}}, {{2, 5}, {}}, {{4}, {}}}));
  EXPECT_EQ(set->OrderedSet()->OffsetStream(), nullptr);
  // A record no term set holds gets the single 0.
  CRankSet* lone = Records({{1, {6}}});
  CSmartSet* other[] = {b};
  lone->CreateSmartSet(nullptr, t.get(), other, 1);
  EXPECT_EQ(Ordered(lone), (Hits{{{6}, {0}}}));
}

TEST_F(RankSets, RecordHitsOfRankedPartitions) {
  // [5, 7) scores 1 and [1, 3) scores 0.5; records 4 and 8 lie outside.
  CRankSet* parts = Partitions({{1, {5}, {7}, 2}, {0.5, {1}, {3}, 3}});
  CSmartSet* a = Term({{{1}, {2}}, {{2}, {5}}, {{4}, {1}}, {{6}, {3, 8}}, {{8}, {1}}});
  CSmartSet* b = Term({{{1, 1}, {4}}, {{6}, {3, 4}}});
  CSmartSet* sets[] = {a, b};
  // The third argument asks for offsets. Every record of the term sets that lies in a partition
  // becomes an element with that partition's score, and equal scores follow in tumbler order. {6}
  // is in both term sets, so {3, 8} and {3, 4} join to {3, 4, 8}.
  CRankSet* hits = Own(parts->CreateHitSet(sets, 2, 1, nullptr, t.get()));
  EXPECT_EQ(hits->GetType(0), 5);
  EXPECT_EQ(Elements(hits), (ScoredList{{1, {6}}, {0.5, {1}}, {0.5, {1, 1}}, {0.5, {2}}}));
  EXPECT_EQ(Ordered(hits), (Hits{{{1}, {2}}, {{1, 1}, {4}}, {{2}, {5}}, {{6}, {3, 4, 8}}}));
  // Without offsets the ordered set keeps none.
  CRankSet* bare = Own(parts->CreateHitSet(sets, 2, 0, nullptr, t.get()));
  EXPECT_EQ(bare->GetCount(), 4u);
  EXPECT_EQ(bare->OrderedSet()->OffsetStream(), nullptr);
  // Without term sets, and on a record rank set, nothing.
  CRankSet* empty = Own(parts->CreateHitSet(nullptr, 0, 1, nullptr, t.get()));
  EXPECT_EQ(empty->GetCount(), 0u);
  CRankSet* records = Records({{1, {1}}});
  // The wrong kind of rank set yields an empty set and not null, so the caller still owns
  // something to free.
  CRankSet* none = Own(records->CreateHitSet(sets, 2, 1, nullptr, t.get()));
  EXPECT_EQ(none->GetCount(), 0u);
  EXPECT_TRUE(Ordered(none).empty());
}

TEST_F(RankSets, RecordsLaidIntoPartitions) {
  // The record hits of two partitions, and a record outside both.
  CRankSet* records = Records({{1, {6}}, {0.5, {1, 1}}, {0.5, {2}}, {0.25, {9}}});
  CRankSet* parts = Partitions({{1, {5}, {7}, 1}, {0.5, {1}, {3}, 2}});
  records->CreateSmartSet(nullptr, t.get(), nullptr, 0);
  parts->CreateSmartSet(nullptr, t.get(), nullptr, 0);
  // Each partition adds its start as a record with the partition's score, here {5} with 1 and {1}
  // with 0.5. {9} lies in no partition and keeps its own 0.25.
  CRankSet* united = Own(records->Union(nullptr, parts));
  EXPECT_EQ(united->GetType(0), 5);
  EXPECT_LE(united->GetCount(), united->Room());
  EXPECT_EQ(Elements(united), (ScoredList{{1, {5}}, {1, {6}}, {0.5, {1}}, {0.5, {1, 1}},
                                          {0.5, {2}}, {0.25, {9}}}));
  EXPECT_EQ(Ordered(united), (Hits{{{1}, {}}, {{1, 1}, {}}, {{2}, {}}, {{5}, {}}, {{6}, {}},
                                   {{9}, {}}}));
  // Asked of the partitions, the two change places.
  CRankSet* swapped = Own(parts->Union(nullptr, records));
  EXPECT_EQ(Elements(swapped), Elements(united));
}

TEST_F(RankSets, AUnionNeverPassesItsRoom) {
  // Partitions that overlap, and a start that is one of the records: every
  // record still comes once, within room for both counts.
  CRankSet* records = Records({{1, {2}}, {1, {3}}});
  CRankSet* parts = Partitions({{3, {1}, {5}, 2}, {2, {2}, {4}, 2}, {1, {3}, {9}, 1}});
  CRankSet* united = Own(records->Union(nullptr, parts));
  // The room is the sum of both counts, 2 + 3. The starts {2} and {3} are also records, so only
  // three elements come out, and all take 3 from [1, 5), the best score among their own and the
  // partitions around them.
  EXPECT_EQ(united->Room(), 5u);
  EXPECT_EQ(Elements(united), (ScoredList{{3, {1}}, {3, {2}}, {3, {3}}}));
  // Records that run out before the partitions do.
  CRankSet* few = Records({{1, {1}}});
  CRankSet* many = Partitions({{4, {1}, {2}, 1}, {3, {4}, {5}, 1}, {2, {6}, {7}, 1}});
  // {1} is both the record and the first start and takes the better score 4; the starts {4} and
  // {6} must still follow after the records have run out.
  CRankSet* more = Own(few->Union(nullptr, many));
  EXPECT_LE(more->GetCount(), more->Room());
  EXPECT_EQ(Elements(more), (ScoredList{{4, {1}}, {3, {4}}, {2, {6}}}));
}

TEST_F(RankSets, UnitingRecordsWithRecordsAndWithARange) {
  CRankSet* mine = Records({{3, {1}}, {1, {4}}});
  CRankSet* theirs = Records({{5, {4}}, {2, {7}}, {0.5, {8}}});
  CRankSet* both = Own(mine->Union(nullptr, theirs));
  // A record of both keeps its better score.
  EXPECT_EQ(Elements(both), (ScoredList{{5, {4}}, {3, {1}}, {2, {7}}, {0.5, {8}}}));
  // The first place and the count select from the other set in its score order: {4}, {7}, {8}.
  // From 1 with count 1 only {7} joins, so {4} keeps its own score of 1 instead of 5. A first
  // place at the end, or a count of 0, adds nothing.
  struct Case {
    uint32_t first, count;
    ScoredList want;
  } const cases[] = {
      {1, 1, {{3, {1}}, {2, {7}}, {1, {4}}}},
      {1, 100, {{3, {1}}, {2, {7}}, {1, {4}}, {0.5, {8}}}},  // only what lies inside
      {3, 2, {{3, {1}}, {1, {4}}}},
      {0, 0, {{3, {1}}, {1, {4}}}},
  };
  for (const Case& c : cases) {
    CRankSet* united = Own(mine->Union(nullptr, theirs, c.first, c.count));
    EXPECT_EQ(Elements(united), c.want) << c.first << "+" << c.count;
    EXPECT_LE(united->GetCount(), united->Room());
  }
}

TEST_F(RankSets, UnionsKeepTheOffsetsOfEitherOrderedSet) {
  CRankSet* records = Records({{2, {1}}, {1, {3}}});
  CSmartSet* term = Term({{{1}, {4, 6}}, {{3}, {2}}});
  CSmartSet* sets[] = {term};
  records->CreateSmartSet(nullptr, t.get(), sets, 1);
  CRankSet* parts = Partitions({{1, {1}, {2}, 1}, {0.5, {5}, {6}, 1}});
  // This ordered set has no offset stream, while that of the records has one. The union keeps a
  // stream, and {5}, for which no offsets are known, gets the single 0.
  parts->CreateSmartSet(nullptr, t.get(), nullptr, 0);
  CRankSet* united = Own(records->Union(nullptr, parts));
  EXPECT_EQ(Ordered(united), (Hits{{{1}, {4, 6}}, {{3}, {2}}, {{5}, {0}}}));
  // When only one has an ordered set, the union's is made from the elements
  // with that set's offsets.
  CRankSet* bare = Partitions({{1, {1}, {2}, 1}});
  CRankSet* one = Own(records->Union(nullptr, bare));
  EXPECT_EQ(Ordered(one), (Hits{{{1}, {4, 6}}, {{3}, {2}}}));
}

TEST_F(RankSets, CopyingARange) {
  CRankSet* set = Records({{4, {2}}, {3, {1}}, {2, {5}}, {1, {3}}});
  // Each record's only offset equals its first number, so the expected hits further down can be
  // worked out from the record alone.
  CSmartSet* term = Term({{{1}, {1}}, {{2}, {2}}, {{3}, {3}}, {{5}, {5}}});
  CSmartSet* sets[] = {term};
  set->CreateSmartSet(nullptr, t.get(), sets, 1);
  struct Case {
    uint32_t first, count;
    ScoredList want;
  } const cases[] = {
      {1, 2, {{3, {1}}, {2, {5}}}},
      {2, 10, {{2, {5}}, {1, {3}}}},
      {4, 1, {}},
      {9, 3, {}},
      {0, 0xffffffffu, {{4, {2}}, {3, {1}}, {2, {5}}, {1, {3}}}},
  };
  for (const Case& c : cases) {
    // A count beyond the end is cut to what is left: from place 2 with count 10 come the last two.
    // A first place at or past the end gives an empty set.
    std::unique_ptr<CRankSet> copy(set->CopyRange(nullptr, c.first, c.count));
    EXPECT_EQ(Elements(copy.get()), c.want) << c.first << "+" << c.count;
    // The copy has room for just its own elements, whatever the source had, so it is full from the
    // start.
    EXPECT_EQ(copy->Room(), c.want.size());
    Hits want;
    for (const Scored& s : c.want) want.push_back({s.record, {s.record[0]}});
    // The elements come in score order but the ordered set reads by tumbler, so the expected hits
    // are sorted before they are compared.
    std::sort(want.begin(), want.end(), [](const Hit& a, const Hit& b) { return a.member < b.member; });
    EXPECT_EQ(Ordered(copy.get()), want);
  }
}

TEST_F(RankSets, DuplicatesAreIndependent) {
  CRankSet* set = Records({{2, {1}}, {1, {3}}}, 5);
  CSmartSet* term = Term({{{1}, {7}}, {{3}, {8}}});
  CSmartSet* sets[] = {term};
  set->CreateSmartSet(nullptr, t.get(), sets, 1);
  CRankSet* copy = Own(set->Duplicate(nullptr, t.get()));
  // The copy's room is the number of elements, 2, and not the source's 5.
  EXPECT_EQ(copy->Room(), 2u);
  EXPECT_EQ(Elements(copy), Elements(set));
  EXPECT_EQ(Ordered(copy), Ordered(set));
  EXPECT_NE(copy->OrderedSet(), set->OrderedSet());
  const CTumbler one = T({1});
  // The removal changes the source's elements and its ordered set, so shared data would show up in
  // the copy's counts below.
  set->Remove(&one);
  EXPECT_EQ(copy->GetCount(), 2u);
  EXPECT_EQ(Ordered(copy).size(), 2u);
}

TEST_F(RankSets, RemovingRebuildsTheOrderedSet) {
  CRankSet* set = Records({{3, {2}}, {2, {1}}, {1, {4}}});
  CSmartSet* term = Term({{{1}, {5}}, {{2}, {6}}, {{4}, {7}}});
  CSmartSet* sets[] = {term};
  set->CreateSmartSet(nullptr, t.get(), sets, 1);
  const CTumbler one = T({1}), nine = T({9});
  // A tumbler that is not held returns 0 and changes nothing.
  EXPECT_EQ(set->Remove(&nine), 0);
  EXPECT_EQ(set->GetCount(), 3u);
  EXPECT_EQ(set->Remove(&one), 1);
  EXPECT_EQ(Elements(set), (ScoredList{{3, {2}}, {1, {4}}}));
  EXPECT_EQ(Ordered(set), (Hits{{{2}, {6}}, {{4}, {7}}}));
  // A partition goes by its start or by its end; the ordered set loses the
  // start.
  CRankSet* parts = Partitions({{2, {1}, {3}, 1}, {1, {5}, {8}, 1}});
  parts->CreateSmartSet(nullptr, t.get(), nullptr, 0);
  const CTumbler eight = T({8}), three = T({3});
  // {8} is the end of [5, 8) and removes that partition, although the end lies outside the range
  // for FindTumbler. The ordered set then loses {5}, the start.
  EXPECT_EQ(parts->Remove(&eight), 1);
  EXPECT_EQ(parts->GetCount(), 1u);
  EXPECT_EQ(Ordered(parts), (Hits{{{1}, {}}}));
  EXPECT_EQ(parts->Remove(&three), 1);
  EXPECT_EQ(parts->GetCount(), 0u);
  EXPECT_TRUE(Ordered(parts).empty());
  // Without an ordered set only the elements change.
  CRankSet* plain = Records({{1, {1}}});
  EXPECT_EQ(plain->Remove(&one), 1);
  EXPECT_EQ(plain->OrderedSet(), nullptr);
}

// A removal whose ordered set cannot be rebuilt (here its offsets stop
// short) raises and leaves the elements and the ordered set as they were.
TEST_F(RankSets, AFailedRemovalLeavesTheSetAsItWas) {
  CRankSet* set = Records({{3, {2}}, {2, {1}}, {1, {4}}});
  auto* ordered = new CSmartSet;
  ordered->setRelease(1);
  ordered->InitNew(t.get(), 0, 1, nullptr);
  for (uint32_t v : {1u, 2u, 4u}) {
    const CTumbler record = T({v});
    ordered->Write(&record);
  }
  // One closed list of offsets for three members: {1} has its 5, and nothing is left for {2} and
  // {4}.
  ordered->OffsetStream()->Write(5, true);
  ordered->WriteFlush();
  set->SetOrderedSet(ordered);
  const CTumbler four = T({4});
  // Removing {4} still needs the offsets of {1} and {2} for the new ordered set, and those of {2}
  // are missing. The rebuild therefore has to succeed before any element is moved or the old
  // ordered set is let go.
  const CException e = arbortest::Raised([&] { set->Remove(&four); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(Elements(set), (ScoredList{{3, {2}}, {2, {1}}, {1, {4}}}));
  EXPECT_EQ(set->OrderedSet(), ordered);
}

TEST_F(RankSets, PartitionsAsARangeSet) {
  // Gives the number of ranges with their starts; the loop relies on ReadAt returning 0 past the
  // last range.
  const auto ranges = [](CRangeSet* r) {
    Members out;
    CTumbler start;
    for (uint32_t i = 0; r->ReadAt(i, &start); ++i) {
      out.push_back(Member(start.Values(), start.Values() + start.Depth()));
    }
    return std::make_pair(r->GetCount(), out);
  };
  CRankSet* parts = Partitions({{3, {6}, {8}, 1}, {2, {1}, {3}, 1}, {1, {3}, {4}, 1}});
  std::unique_ptr<CRangeSet> r(parts->CreateRangeSet(nullptr, t.get()));
  EXPECT_EQ(ranges(r.get()), std::make_pair(3u, (Members{{1}, {3}, {6}})));
  // Ranges that only touch stay apart: [1, 3) and [3, 4) are not joined, so {3} is read twice, as
  // an end and as a start.
  EXPECT_EQ(ReadForward(r.get()), (Members{{1}, {3}, {3}, {4}, {6}, {8}}));
  // Overlapping partitions become one range.
  CRankSet* overlapping = Partitions({{2, {1}, {5}, 1}, {1, {2}, {7}, 1}});
  std::unique_ptr<CRangeSet> joined(overlapping->CreateRangeSet(nullptr, t.get()));
  // [1, 5) and [2, 7) share ground and become [1, 7), so the number of ranges can be smaller than
  // the number of partitions.
  EXPECT_EQ(ReadForward(joined.get()), (Members{{1}, {7}}));
  // A record rank set has no ranges.
  CRankSet* records = Records({{1, {1}}});
  std::unique_ptr<CRangeSet> none(records->CreateRangeSet(nullptr, t.get()));
  EXPECT_EQ(none->GetCount(), 0u);
}

}  // namespace
