/*
 * Checks the set algebra on sets held in memory. Seeded random members are coded with BuildSet,
 * run through an operation and compared with an answer worked out by the standard algorithms or by
 * plain loops over the member vectors. Those vectors are sorted and compare component by component
 * with a prefix first, so {1} comes before {1, 0}, the order the coded sets must share. Fixed
 * cases at the end cover runs, zero components, range bounds and searches that end on the last
 * member.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include "server4/sets/setcode.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/values/tumbler.h"

namespace {

// An operation's result must be the members the oracle gives, coded exactly
// as a set written member by member (so runs came through as runs).
void ExpectResult(CMemorySet* result, const Members& expected) {
  // The stream must be finished before its members or bytes can be compared. A failed ASSERT
  // leaves only this helper, so the calling test goes on.
  Finish(result);
  ASSERT_EQ(ReadForward(result), expected);
  ASSERT_EQ(result->bytes, BuildSet(expected)->bytes);
}

// Takes the same codes as Operation: 0 union, 1 intersection, 2 members in just one set, and
// otherwise difference. Both inputs must be sorted, as the standard algorithms require.
Members Oracle(int op, const Members& a, const Members& b) {
  Members out;
  switch (op) {
    case 0:
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    case 1:
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    case 2:
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    default:
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
  }
  return out;
}

// Random members drawn partly from `pool`, so that sets overlap.
Members Overlapping(std::mt19937& rng, const Members& pool, size_t size) {
  std::set<Member> out;
  Members fresh = RandomMembers(rng, size + 1);
  for (size_t k = 0; k < size; ++k) {
    if (!pool.empty() && rng() % 2) {
      // A stretch of the pool keeps its runs.
      const size_t at = rng() % pool.size();
      // The limit is drawn again on each step, so stretches are mostly short; one may be empty and
      // none passes 29 members.
      for (size_t j = at; j < pool.size() && j < at + rng() % 30; ++j) out.insert(pool[j]);
    } else {
      out.insert(fresh[k]);
    }
  }
  // The std::set has sorted the picks and dropped duplicates. Size counts picks rather than
  // members, so the result may be smaller or larger.
  return Members(out.begin(), out.end());
}

// Ranges are half-open, the end lying outside. The same ranges are kept flat, for coding, and as
// pairs, for the expected answers.
struct Ranges {
  Members members;  // start, end, start, end, ...
  std::vector<std::pair<Member, Member>> pairs;
};

Ranges RandomRanges(std::mt19937& rng, size_t count) {
  const Members points = RandomMembers(rng, 2 * count + 2);
  Ranges r;
  size_t i = 0;
  while (i + 1 < points.size()) {
    // Points are sorted, so start is below end. With points 2, 5, 8, a step of 1 gives 2 to 5 and
    // then 5 to 8, while a step of 2 leaves a gap before the next range.
    r.pairs.push_back({points[i], points[i + 1]});
    // Adjacent ranges share a bound: the end is the next start.
    i += rng() % 3 == 0 ? 1 : 2;
  }
  for (const auto& p : r.pairs) {
    r.members.push_back(p.first);
    r.members.push_back(p.second);
  }
  return r;
}

std::unique_ptr<CMemorySet> BuildRanges(const Ranges& r) {
  auto s = std::make_unique<CMemorySet>();
  // Adjacent ranges put the same bound into the stream twice, as in 2, 5, 5, 8, which a plain set
  // never holds. The mode is set before the stream starts.
  s->SetRangePairs(true);
  s->StartStream();
  for (const Member& m : r.members) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
  Finish(s.get());
  return s;
}

// A bound shared by two ranges counts as inside through the later one, since the earlier one
// excludes its end.
bool Inside(const Ranges& r, const Member& m) {
  for (const auto& p : r.pairs) {
    if (p.first <= m && m < p.second) return true;
  }
  return false;
}

// The parameter is the random seed, so a failing instance can be repeated exactly.
class SetAlgebraProperty : public ::testing::TestWithParam<int> {};

TEST_P(SetAlgebraProperty, TwoSetOperations) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Members a = RandomMembers(rng, rng() % 400);
  const Members b = rng() % 5 == 0 ? Members{} : Overlapping(rng, a, rng() % 400);
  auto sa = BuildSet(a), sb = BuildSet(b);
  // Both operand orders are tried because difference depends on the order. All eight calls reuse
  // the same two sources, so each operation must rewind them itself.
  for (int op = 0; op < 4; ++op) {
    auto r = NewSet();
    r->Operation(op, sa.get(), sb.get());
    ExpectResult(r.get(), Oracle(op, a, b));
    auto q = NewSet();
    q->Operation(op, sb.get(), sa.get());
    ExpectResult(q.get(), Oracle(op, b, a));
  }
}

TEST_P(SetAlgebraProperty, OneTumblerOperations) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Members a = RandomMembers(rng, rng() % 200);
  auto sa = BuildSet(a);
  for (int k = 0; k < 20; ++k) {
    // About half the time t is taken from a, so that both the present and the absent case are met.
    Member t = !a.empty() && rng() % 2 ? a[rng() % a.size()] : RandomMembers(rng, 1)[0];
    const CTumbler tt = T(t);
    std::set<Member> with(a.begin(), a.end()), without(a.begin(), a.end());
    with.insert(t);
    without.erase(t);
    // The number of members below t, which is the expected ordinal whether or not t is a member.
    const auto at = static_cast<uint32_t>(std::lower_bound(a.begin(), a.end(), t) - a.begin());

    auto u = NewSet();
    EXPECT_EQ(u->Union(sa.get(), &tt), at);
    ExpectResult(u.get(), Members(with.begin(), with.end()));
    auto d = NewSet();
    EXPECT_EQ(d->Difference(sa.get(), &tt), at);
    ExpectResult(d.get(), Members(without.begin(), without.end()));
    auto i = NewSet();
    i->Intersection(sa.get(), &tt);
    ExpectResult(i.get(), std::binary_search(a.begin(), a.end(), t) ? Members{t} : Members{});
  }
}

TEST_P(SetAlgebraProperty, UpdateOfABaseSet) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Members base = RandomMembers(rng, rng() % 300);
  const Members added = Overlapping(rng, base, rng() % 100);
  // Drawing removed from base or from added makes real removals and clashes with added members
  // likely.
  const Members removed = Overlapping(rng, rng() % 2 ? base : added, rng() % 100);
  auto sb = BuildSet(base), sa = BuildSet(added), sr = BuildSet(removed);
  auto r = NewSet();
  r->Update(sb.get(), sa.get(), sr.get());
  // A record both added and removed stays.
  ExpectResult(r.get(), Oracle(0, Oracle(3, base, removed), added));
}

TEST_P(SetAlgebraProperty, Slices) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  // At least one member is asked for, because the bounds below are picked modulo the size.
  const Members a = RandomMembers(rng, 1 + rng() % 300);
  auto sa = BuildSet(a);
  for (int k = 0; k < 10; ++k) {
    // First may be one or two places past the last ordinal, where the slice must be empty; last
    // may run past the end as well.
    const uint32_t first = static_cast<uint32_t>(rng() % (a.size() + 2));
    const uint32_t last = first + static_cast<uint32_t>(rng() % 50);
    auto r = NewSet();
    r->Slice(sa.get(), first, last);
    Members expected;
    for (uint32_t n = first; n <= last && n < a.size(); ++n) expected.push_back(a[n]);
    ExpectResult(r.get(), expected);

    Member lo = a[rng() % a.size()], hi = a[rng() % a.size()];
    if (hi < lo) std::swap(lo, hi);
    // The extra component usually makes low a tumbler that is not a member. It can also lift low
    // above high: from {3} and {3} it gives {3, 1}. The range is then empty and every member
    // counts as outside.
    if (rng() % 3 == 0) lo.push_back(1);
    const CTumbler low = T(lo), high = T(hi);
    Members in, out;
    for (const Member& m : a) {
      if (lo <= m && m < hi) in.push_back(m);
      // A member equal to lo goes into both lists, as NotInRange keeps its lower bound.
      if (m <= lo || m >= hi) out.push_back(m);
    }
    auto ri = NewSet();
    ri->InRange(sa.get(), &low, &high);
    ExpectResult(ri.get(), in);
    auto ro = NewSet();
    ro->NotInRange(sa.get(), &low, &high);
    ExpectResult(ro.get(), out);
  }
}

TEST_P(SetAlgebraProperty, RangeRelations) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Ranges ranges = RandomRanges(rng, 1 + rng() % 60);
  auto sr = BuildRanges(ranges);
  ASSERT_EQ(ReadForward(sr.get()), ranges.members);
  ASSERT_EQ(ReadBackward(sr.get()), ranges.members);
  // Drawing hits from the range members puts many of them exactly on a start or an end.
  const Members hits = Overlapping(rng, ranges.members, rng() % 150);
  auto sh = BuildSet(hits);

  Members starts, covered, inside;
  for (const auto& p : ranges.pairs) {
    starts.push_back(p.first);
    for (const Member& h : hits) {
      if (p.first <= h && h < p.second) {
        // One hit is enough, and stopping there lists the start once however many hits the range
        // holds.
        covered.push_back(p.first);
        break;
      }
    }
  }
  for (const Member& h : hits) {
    if (Inside(ranges, h)) inside.push_back(h);
  }
  auto r1 = NewSet();
  r1->Headings(sr.get());
  ExpectResult(r1.get(), starts);
  auto r2 = NewSet();
  r2->HeadingsWithHits(sr.get(), sh.get());
  ExpectResult(r2.get(), covered);
  auto r3 = NewSet();
  r3->Level(sh.get(), sr.get());
  ExpectResult(r3.get(), inside);
}

// The upper limit is excluded, so the seeds are 1 to 60.
INSTANTIATE_TEST_SUITE_P(Seeds, SetAlgebraProperty, ::testing::Range(1, 61));

TEST(SetAlgebra, Cases) {
  const Members run1to10 = [] {
    Members m;
    for (uint32_t v = 1; v <= 10; ++v) m.push_back({v});
    return m;
  }();
  Members run11to20, run5to20;
  for (uint32_t v = 11; v <= 20; ++v) run11to20.push_back({v});
  for (uint32_t v = 5; v <= 20; ++v) run5to20.push_back({v});
  // Runs that only touch, overlap or coincide, empty operands, and tumblers differing by a
  // trailing zero: {1, 2} and {1, 2, 0} are two members, so their intersection is empty.
  const struct {
    int op;
    Members a, b, expected;
  } cases[] = {
      {1, run1to10, run11to20, {}},
      {1, run1to10, run5to20, {{5}, {6}, {7}, {8}, {9}, {10}}},
      {0, run1to10, run1to10, run1to10},
      {0, run1to10, {}, run1to10},
      {2, {{1, 2}}, {{1, 2, 0}}, {{1, 2}, {1, 2, 0}}},
      {1, {{1, 2}}, {{1, 2, 0}}, {}},
      {1, {{1}}, {{1, 0}}, {}},
      {3, {{1}, {1, 0}}, {{1, 0}}, {{1}}},
      {3, {}, run1to10, {}},
  };
  for (const auto& c : cases) {
    auto a = BuildSet(c.a), b = BuildSet(c.b), r = NewSet();
    r->Operation(c.op, a.get(), b.get());
    ExpectResult(r.get(), c.expected);
  }
  // The intersection of overlapping runs is one run entry.
  auto a = BuildSet(run1to10), b = BuildSet(run5to20), r = NewSet();
  r->Intersection(a.get(), b.get());
  Finish(r.get());
  EXPECT_EQ(r->bytes, (std::vector<uint8_t>{0x0A, 0x00, 0x0A}));

  // Union with a tumbler on an empty set writes it alone at ordinal 0.
  auto empty = BuildSet({}), u = NewSet();
  const CTumbler t = T({3, 4});
  // No member lies below the tumbler, so its ordinal is 0.
  EXPECT_EQ(u->Union(empty.get(), &t), 0u);
  ExpectResult(u.get(), {{3, 4}});
}

TEST(SetAlgebra, RangeEdges) {
  // A hit equal to a range end lies outside that range; with adjacent
  // ranges it lies in the next one.
  Ranges r;
  // The 5 appears twice, as the end of the first range and the start of the second.
  r.members = {{2}, {5}, {5}, {8}, {10}, {12}};
  r.pairs = {{{2}, {5}}, {{5}, {8}}, {{10}, {12}}};
  auto sr = BuildRanges(r);
  // 8 ends a range and the next starts only at 10, so it has no heading. 2 and 3 share the heading
  // 2, while {4, 1} sorts between 4 and 5 and so lies in the first range.
  const struct {
    Members hits, headings, inside;
  } cases[] = {
      {{{5}}, {{5}}, {{5}}},
      {{{8}}, {}, {}},
      {{{12}}, {}, {}},
      {{{1}, {9}, {13}}, {}, {}},
      {{{2}, {3}, {11}}, {{2}, {10}}, {{2}, {3}, {11}}},
      {{{4, 1}, {7, 9}}, {{2}, {5}}, {{4, 1}, {7, 9}}},
  };
  for (const auto& c : cases) {
    auto hits = BuildSet(c.hits);
    auto h = NewSet();
    h->HeadingsWithHits(sr.get(), hits.get());
    ExpectResult(h.get(), c.headings);
    auto l = NewSet();
    l->Level(hits.get(), sr.get());
    ExpectResult(l.get(), c.inside);
  }
}

}  // namespace

namespace {

// A search that lands on the last member leaves it current and not at the
// end, so the operations that copy from there keep it.
TEST(SetAlgebra, RangesFromTheLastMember) {
  for (uint32_t size : {1u, 2u, 9u, 10u, 17u, 20u, 100u, 700u}) {
    SCOPED_TRACE(size);
    Members a;
    // Even values leave gaps, so no two members are consecutive.
    for (uint32_t v = 1; v <= size; ++v) a.push_back({2 * v});
    auto sa = BuildSet(a);
    // High lies just above the last member: for size 9 the range runs from 18 to 19 and holds only
    // 18.
    const CTumbler low = T(a.back()), high = T({2 * size + 1});
    auto r = NewSet();
    r->InRange(sa.get(), &low, &high);
    ExpectResult(r.get(), {a.back()});
    // InRange has moved the source's cursor, so the search starts again from the first member.
    sa->Reset();
    EXPECT_EQ(sa->Locate(&low), 0);
    EXPECT_FALSE(sa->atEnd());
    EXPECT_EQ(sa->GetPosition(), size - 1);
  }
}

}  // namespace
