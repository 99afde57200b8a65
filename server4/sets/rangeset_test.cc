/*
 * Tests range sets against small hand-made ones, written as flat lists in which starts and ends
 * alternate. Lookups, counts and span queries are checked on fixed sets first; the constructions
 * then build new sets from old ones, and their members are read back in order. A range holds its
 * start but not its end, and many cases sit on just that boundary. Heading updates take level
 * ranges from a listed source in place of a corpus.
 */
#include "server4/sets/rangeset.h"

#include <gtest/gtest.h>

#include <memory>

#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/values/tumbler.h"

namespace {

// A range with no later bound ends at the maximum position, which reads back as this single level
// value.
constexpr uint32_t MAX = CSetCode::kMaxLevelValue;

// Level ranges from a fixed list of headings: a heading's range ends at the
// next heading listed, or at the maximum position.
class CListedLevels : public CLevelSource {
 public:
  Members headings;
  void GetLevelRange(const CTumbler* heading, CTumbler* end) override {
    for (const Member& h : headings) {
      const CTumbler t = T(h);
      // The first heading above the given one ends the search, so the list has to be in ascending
      // order.
      if (t > *heading) {
        *end = t;
        return;
      }
    }
    end->SetMax();
  }
  // The constructions tested here ask the source for level ranges alone, so there is no range set
  // to hand out.
  CRangeSet* GetRangeSet(const tagCRPID*) override { return nullptr; }
  void ReleaseRangeSet(CRangeSet*) override {}
};

class RangeSets : public items_test::MemFixture {
 protected:
  // Appends the members as given, without merging, so {2}, {5}, {5}, {8} stays two touching
  // ranges. The list needs an even length, or the last start has no end.
  std::unique_ptr<CRangeSet> Ranges(const Members& members) {
    auto r = std::make_unique<CRangeSet>();
    r->InitNew(t.get());
    for (const Member& m : members) r->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    r->flush();
    return r;
  }
  std::unique_ptr<Set> Plain(const Members& members) {
    auto s = std::make_unique<Set>();
    s->InitNew(t.get());
    for (const Member& m : members) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    s->flush();
    return s;
  }
};

TEST_F(RangeSets, FindTumbler) {
  // Three ranges, numbered from 0: 2 to 5, 5 to 8, and 10 to the maximum.
  auto r = Ranges({{2}, {5}, {5}, {8}, {10}, {MAX}});
  auto closed = Ranges({{2}, {5}});
  const struct {
    CRangeSet* ranges;
    Member t;
    int near, nearIndex, exact, exactIndex;
  } cases[] = {
      {r.get(), {1}, 1, 0, 1, 0},
      {r.get(), {2}, 0, 0, 0, 0},
      {r.get(), {3}, 0, 0, 1, 0},
      {r.get(), {5}, 0, 1, 0, 1},   // an end that the next range starts at
      {r.get(), {8}, -1, 1, -1, 1}, // an end where no range starts
      {r.get(), {9}, 1, 2, 1, 2},
      {r.get(), {20, 3}, 0, 2, 1, 2},  // beyond every heading: in the last range
      {closed.get(), {5}, 1, 0, 0, 0}, // the last range's end
      {closed.get(), {6}, 1, 0, -1, 0},
  };
  // Looking up 8 lands on ordinal 3, the end of range 3 / 2 = 1. The next member is 10, not 8, so
  // both lookups give -1 with index 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.t));
    const CTumbler t = T(c.t);
    // No case expects 99, so a lookup that failed to set the index would show.
    uint32_t index = 99;
    EXPECT_EQ(c.ranges->FindTumbler(&t, &index), c.near);
    EXPECT_EQ(index, static_cast<uint32_t>(c.nearIndex));
    const int exact = c.ranges->FindExactTumbler(&t, &index);
    // The exact lookup can pass on the result of the ordinal search as it is, so its sign alone is
    // compared.
    EXPECT_EQ(exact < 0 ? -1 : exact > 0 ? 1 : 0, c.exact);
    EXPECT_EQ(index, static_cast<uint32_t>(c.exactIndex));
  }
  auto empty = Ranges({});
  uint32_t index = 0;
  const CTumbler t = T({1});
  EXPECT_EQ(empty->FindTumbler(&t, &index), -1);
  EXPECT_EQ(index, CSetCode::kNoOrdinal);
}

TEST_F(RangeSets, CountsStartsAndOrderedSet) {
  auto r = Ranges({{2}, {5}, {5}, {8}, {10}, {MAX}});
  EXPECT_EQ(r->GetType(0), 2);
  EXPECT_EQ(r->GetCount(), 3u);
  CTumbler out;
  // Range 1 starts at member 2 * 1 = 2, the second {5}.
  ASSERT_EQ(r->ReadAt(1, &out), 1);
  EXPECT_EQ(out, T({5}));
  const struct {
    Member low, high;
    uint32_t count;
  } cases[] = {{{0}, {100}, 3}, {{3}, {100}, 2}, {{5}, {10}, 1}, {{5}, {11}, 2}, {{11}, {100}, 0},
               {{2}, {2}, 0}};
  // For low 5 and high 10 the count begins at ordinal 2, past the end at 5, and is bounded by
  // ordinal 4: (4 - 2 + 1) / 2 = 1. With high 11 the bound is ordinal 5 and the count 2.
  for (const auto& c : cases) {
    const CTumbler low = T(c.low), high = T(c.high);
    EXPECT_EQ(r->GetCount(&low, &high), c.count) << ::testing::PrintToString(c.low);
  }
  auto* ordered = static_cast<Set*>(r->GetOrderedSet());
  EXPECT_EQ(ReadForward(ordered), (Members{{2}, {5}, {10}}));
  // The range set makes its ordered set once and owns it, so the same pointer comes back and must
  // not be deleted here.
  EXPECT_EQ(r->GetOrderedSet(), ordered);
}

TEST_F(RangeSets, Construction) {
  auto starts = Plain({{1}, {3}, {7}}), bounds = Plain({{1}, {2}, {3}, {5}, {7}});
  CRangeSet levels;
  // Start 1 meets an equal bound, which is skipped, so its range ends at 2. Start 7 equals the
  // last bound and runs to the maximum.
  levels.LevelRangeConstruct(t.get(), starts.get(), bounds.get());
  EXPECT_EQ(ReadForward(&levels), (Members{{1}, {2}, {3}, {5}, {7}, {MAX}}));
  auto same = Plain({{1}, {3}}), sameBounds = Plain({{1}, {3}});
  CRangeSet adjacent;
  // Bound 3 ends the first range and is also the second start. Touching ranges stay apart here,
  // whereas adding a range by its two ends merges them.
  adjacent.LevelRangeConstruct(t.get(), same.get(), sameBounds.get());
  EXPECT_EQ(ReadForward(&adjacent), (Members{{1}, {3}, {3}, {MAX}}));

  auto old = Ranges({{2}, {5}, {10}, {12}});
  const struct {
    Member start, end;
    Members added, removed;
  } cases[] = {
      {{5}, {8}, {{2}, {8}, {10}, {12}}, {{2}, {5}, {10}, {12}}},
      {{0}, {1}, {{0}, {1}, {2}, {5}, {10}, {12}}, {{2}, {5}, {10}, {12}}},
      {{4}, {11}, {{2}, {12}}, {{2}, {4}, {11}, {12}}},
      {{3}, {4}, {{2}, {5}, {10}, {12}}, {{2}, {3}, {4}, {5}, {10}, {12}}},
      {{12}, {13}, {{2}, {5}, {10}, {13}}, {{2}, {5}, {10}, {12}}},
      {{1}, {20}, {{1}, {20}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start));
    const CTumbler s = T(c.start), e = T(c.end);
    // Both constructions rewind the old set before reading it, so one set serves all the cases.
    CRangeSet add, remove;
    // Adding 4 to 11 grows first to 2 to 11 over the range 2 to 5, then to 2 to 12 over the range
    // 10 to 12. Removing the same span leaves 2 to 4 and 11 to 12.
    add.ConstructAdd(t.get(), old.get(), &s, &e);
    EXPECT_EQ(ReadForward(&add), c.added);
    remove.ConstructRemove(t.get(), old.get(), &s, &e);
    EXPECT_EQ(ReadForward(&remove), c.removed);
  }
  CRangeSet fresh;
  const CTumbler s = T({4}), e = T({6});
  fresh.ConstructAdd(t.get(), nullptr, &s, &e);
  EXPECT_EQ(ReadForward(&fresh), (Members{{4}, {6}}));
}

TEST_F(RangeSets, HeadingUpdates) {
  CListedLevels levels;
  levels.headings = {{2}, {6}, {9}};  // headings of this level and higher ones
  auto old = Ranges({{2}, {6}, {9}, {MAX}});
  const struct {
    Member heading;
    bool sameLevel;
    Members expected;
  } added[] = {
      {{4}, true, {{2}, {4}, {4}, {6}, {9}, {MAX}}},   // splits the range
      {{7}, true, {{2}, {6}, {7}, {9}, {9}, {MAX}}},   // between ranges: its level range
      {{4}, false, {{2}, {4}, {9}, {MAX}}},            // a higher heading ends the range
      {{7}, false, {{2}, {6}, {9}, {MAX}}},            // between ranges: nothing
  };
  for (const auto& c : added) {
    SCOPED_TRACE(::testing::PrintToString(c.heading));
    const CTumbler h = T(c.heading);
    CRangeSet r;
    // Heading 4 falls before the end 6, so it lies inside a range: a same-level heading is written
    // twice, as an end and a start, while a higher one replaces the 6. Heading 7 falls before the
    // start 9, between ranges, and its own end comes from the source.
    r.ConstructAdd(&levels, t.get(), old.get(), &h, c.sameLevel);
    EXPECT_EQ(ReadForward(&r), c.expected);
  }
  // A heading after the last range still gets its own range.
  auto closed = Ranges({{2}, {6}});
  const CTumbler late = T({8});
  CRangeSet r;
  // Copying runs out of old members before reaching 8, which counts as between ranges; the source
  // then ends the new range at 9.
  r.ConstructAdd(&levels, t.get(), closed.get(), &late, 1);
  EXPECT_EQ(ReadForward(&r), (Members{{2}, {6}, {8}, {9}}));

  auto joined = Ranges({{2}, {4}, {4}, {6}, {9}, {MAX}});
  // The source has to lack the removed headings already: with 6 still listed, the range from 2
  // would end at 6 again instead of 9.
  levels.headings = {{2}, {9}};
  const struct {
    CRangeSet* old;
    Member heading;
    Members expected;
  } removed[] = {
      {joined.get(), {4}, {{2}, {6}, {9}, {MAX}}},  // two ranges become one
      {joined.get(), {9}, {{2}, {4}, {4}, {6}}},    // a start: its range goes
      {old.get(), {6}, {{2}, {9}, {9}, {MAX}}},     // an end: ended anew
  };
  for (const auto& c : removed) {
    SCOPED_TRACE(::testing::PrintToString(c.heading));
    const CTumbler h = T(c.heading);
    CRangeSet rr;
    rr.ConstructRemove(&levels, t.get(), c.old, &h);
    EXPECT_EQ(ReadForward(&rr), c.expected);
  }
}

// A level that has no range set yet is updated for its first heading as an
// empty range set is: the heading lies between ranges.
TEST_F(RangeSets, HeadingAddedToNoRangeSet) {
  CListedLevels levels;
  levels.headings = {{2}, {6}, {9}};
  auto empty = Ranges({});
  const struct {
    const char* name;
    Member heading;
    bool sameLevel;
    Members expected;
  } cases[] = {
      {"a heading of the level", {4}, true, {{4}, {6}}},
      {"a heading of the level after every other", {12}, true, {{12}, {MAX}}},
      {"a heading of a higher level", {4}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CTumbler h = T(c.heading);
    // A null old set and an empty one must give the same result, since both place the heading
    // between ranges.
    for (CRangeSet* old : {static_cast<CRangeSet*>(nullptr), empty.get()}) {
      SCOPED_TRACE(old ? "empty range set" : "no range set");
      CRangeSet r;
      r.ConstructAdd(&levels, t.get(), old, &h, c.sameLevel);
      EXPECT_EQ(ReadForward(&r), c.expected);
    }
  }
}

TEST_F(RangeSets, HeadingRemovedFromNoRangeSet) {
  CListedLevels levels;
  levels.headings = {{2}, {6}, {9}};
  auto empty = Ranges({});
  const CTumbler h = T({6});
  // With a null old set the construction still starts and flushes its stream, so the result can be
  // read as an empty set.
  for (CRangeSet* old : {static_cast<CRangeSet*>(nullptr), empty.get()}) {
    SCOPED_TRACE(old ? "empty range set" : "no range set");
    CRangeSet r;
    r.ConstructRemove(&levels, t.get(), old, &h);
    EXPECT_EQ(ReadForward(&r), Members{});
  }
}

TEST_F(RangeSets, HitsAndDifference) {
  // 5 is both an end and a start. A hit there belongs to the range 5 to 8, not to 2 to 5.
  auto r = Ranges({{2}, {5}, {5}, {8}, {10}, {12}, {20}, {MAX}});
  const struct {
    Members hits;
    Members ranges;
  } cases[] = {
      {{{5}}, {{5}, {8}}},
      {{{8}, {12}}, {}},
      {{{3}, {11}}, {{2}, {5}, {10}, {12}}},
      {{{1}, {4}, {4, 1}, {30}}, {{2}, {5}, {20}, {MAX}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hits));
    auto hits = Plain(c.hits);
    CRangeSet with;
    with.LevelRangesWithHitsConstruct(t.get(), r.get(), hits.get());
    EXPECT_EQ(ReadForward(&with), c.ranges);
    // The hits {4} and {4, 1} share the range 2 to 5, which counts once because the walk moves
    // past a range when it takes it. Each range has two members, hence the halving.
    EXPECT_EQ(r->CountRangesWithHits(hits.get()), c.ranges.size() / 2);
    CRangeSet rest;
    // The difference makes no use of its level source, so null will do. Ranges with hits and the
    // rest must together make up the whole set.
    rest.ConstructDifference(nullptr, t.get(), r.get(), &with);
    Members expected;
    const Members all = ReadForward(r.get());
    for (size_t i = 0; i < all.size(); i += 2) {
      bool held = false;
      // No two ranges here share a start, so comparing starts is enough to tell them apart.
      for (size_t j = 0; j < c.ranges.size(); j += 2) held = held || c.ranges[j] == all[i];
      if (!held) {
        expected.push_back(all[i]);
        expected.push_back(all[i + 1]);
      }
    }
    EXPECT_EQ(ReadForward(&rest), expected);
  }
}

TEST_F(RangeSets, RangeIn) {
  auto r = Ranges({{2}, {5}, {5}, {8}, {10}, {12}});
  const struct {
    Member start, end;
    int expected;
  } cases[] = {
      {{0}, {1}, 0},  {{0}, {2}, 0},   {{0}, {3}, 2},  {{2}, {4}, 1},   {{2}, {6}, 2},
      {{3}, {4}, 1},  {{3}, {6}, 2},   {{5}, {7}, 1},  {{8}, {9}, 0},   // from an end, before the next start
      {{8}, {11}, 2}, {{12}, {20}, 0}, {{13}, {14}, 0},
  };
  // The span 0 to 2 stops just short of the first range and gives 0. The span 2 to 6 gives 2,
  // although the next range starts right at 5, because it still crosses a boundary.
  for (const auto& c : cases) {
    const CTumbler s = T(c.start), e = T(c.end);
    EXPECT_EQ(r->RangeIn(&s, &e), c.expected) << ::testing::PrintToString(c.start) << "-"
                                              << ::testing::PrintToString(c.end);
  }
}

TEST_F(RangeSets, MembersInRanges) {
  auto r = Ranges({{2}, {5}, {10}, {12}});
  auto members = Plain({{1}, {2}, {4, 4}, {5}, {11}, {12}});
  // The caller owns the returned set. Member 2 is kept as a start, while 5 and 12 are ends and
  // drop out; {4, 4} still sorts below 5.
  std::unique_ptr<CSmartSet> inside(r->GetSet(members.get()));
  ASSERT_TRUE(inside);
  EXPECT_EQ(ReadForward(inside.get()), (Members{{2}, {4, 4}, {11}}));
  EXPECT_EQ(inside->FrequencyStream(), nullptr);
}

}  // namespace
