// Set algebra over random record sets against a std::set model, and the
// operations with one tumbler, delta sets, ranges and membership.
#include "server3/engine/setops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "server3/fixture/records.h"
#include "server3/fixture/streams.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

// The model sorts by the same comparison as the streams, so its iteration order can be compared
// with decoded members directly.
struct Less {
  bool operator()(const Tumbler& a, const Tumbler& b) const { return CompareTumblers(a, b) < 0; }
};
using Model = std::set<Tumbler, Less>;

// Decodes a stream one member at a time. Reset tells whether there is a first member, so an empty
// stream gives an empty vector.
std::vector<Tumbler> Members(const std::vector<uint8_t>& stored) {
  SetCursor c(stored.data(), stored.size());
  std::vector<Tumbler> out;
  for (bool on = c.Reset(); on; on = c.SeekForward(1)) out.push_back(c.Current());
  return out;
}

// The model hands its members over sorted and without duplicates.
std::vector<uint8_t> Stored(const Model& m) { return v3fixture::EncodeSet({m.begin(), m.end()}); }

Model RandomModel(std::mt19937& g) {
  Model m;
  // Shape 0 gives one-level tumblers, the other shapes one to three levels. Components from 1 to 8
  // make equal members and shared prefixes between two models likely.
  const int shape = g() % 4;
  const size_t n = g() % 60;
  for (size_t i = 0; i < n; ++i) {
    Tumbler t(1 + g() % (shape == 0 ? 1 : 3));
    for (auto& c : t) c = 1 + g() % 8;
    m.insert(t);
  }
  // Runs that overlap partly between the operands.
  const uint32_t start = g() % 30, length = g() % 200;
  // One run at the top level with up to 199 members; a start of 0 also brings in the tumbler [0].
  for (uint32_t k = 0; k < length; ++k) m.insert({start + k});
  // The bound is drawn again before each pass, so the loop mostly ends well short of 49 passes.
  // The middle component changes at random too, which scatters the third-level values over four
  // parents.
  for (uint32_t k = 0; k < g() % 50; ++k) m.insert({3, static_cast<uint32_t>(1 + g() % 4), 10 + k});
  return m;
}

TEST(SetAlgebra, RandomSetsCombineAsTheirModels) {
  // The fixed seed makes a failing round come back with the same sets.
  std::mt19937 g(3233);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Model ma = RandomModel(g), mb = RandomModel(g);
    const std::vector<uint8_t> sa = Stored(ma), sb = Stored(mb);
    // The expected sets come from the standard algorithms, run in place by the lambdas. They need
    // Less as well, since both inputs are sorted by it.
    const struct {
      int op;
      Model expected;
    } kOps[] = {
        {kSetUnion,
         [&] {
           Model r;
           std::set_union(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(r, r.end()),
                          Less());
           return r;
         }()},
        {kSetIntersection,
         [&] {
           Model r;
           std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(),
                                 std::inserter(r, r.end()), Less());
           return r;
         }()},
        {kSetDisjoint,
         [&] {
           Model r;
           std::set_symmetric_difference(ma.begin(), ma.end(), mb.begin(), mb.end(),
                                         std::inserter(r, r.end()), Less());
           return r;
         }()},
        {kSetDifference,
         [&] {
           Model r;
           std::set_difference(ma.begin(), ma.end(), mb.begin(), mb.end(),
                               std::inserter(r, r.end()), Less());
           return r;
         }()},
        {kSetLevelUnion, {}},  // not a two-set operation: the empty set
    };
    for (const auto& c : kOps) {
      SCOPED_TRACE(c.op);
      SetCursor a(sa.data(), sa.size()), b(sb.data(), sb.size());
      SetWriter out;
      SetConstruct(c.op, a, b, out);
      const std::vector<uint8_t>& result = out.Flush();
      EXPECT_EQ(Members(result), std::vector<Tumbler>(c.expected.begin(), c.expected.end()));
      EXPECT_EQ(out.Count(), c.expected.size());
      // Written as the fixture writer writes the same members.
      EXPECT_EQ(result, Stored(c.expected));
    }
    // Base with delta sets: (base - removed) + added.
    const Model mc = RandomModel(g);
    const std::vector<uint8_t> sc = Stored(mc);
    Model expected;
    std::set_difference(ma.begin(), ma.end(), mc.begin(), mc.end(),
                        std::inserter(expected, expected.end()), Less());
    // Inserting after the difference mirrors the rule that an added member wins over a removed
    // one.
    expected.insert(mb.begin(), mb.end());
    SetCursor base(sa.data(), sa.size()), added(sb.data(), sb.size()),
        removed(sc.data(), sc.size());
    SetWriter out;
    SetConstruct(base, &added, &removed, out);
    EXPECT_EQ(Members(out.Flush()), std::vector<Tumbler>(expected.begin(), expected.end()));
    // Membership.
    SetCursor a(sa.data(), sa.size()), b(sb.data(), sb.size());
    const bool shares =
        std::any_of(mb.begin(), mb.end(), [&](const Tumbler& t) { return ma.count(t) != 0; });
    // std::includes is true for an empty mb, which matches the subset answer for an empty b.
    const bool holds = std::includes(ma.begin(), ma.end(), mb.begin(), mb.end(), Less());
    // The second call uses the same cursors as the first, so it also relies on Membership
    // rewinding them.
    EXPECT_EQ(Membership(a, b, false), shares);
    EXPECT_EQ(Membership(a, b, true), holds);
  }
}

// A range set of the model's members taken two by two.
std::vector<std::pair<Tumbler, Tumbler>> Ranges(const Model& bounds) {
  std::vector<std::pair<Tumbler, Tumbler>> out;
  for (auto it = bounds.begin(); it != bounds.end(); ++it) {
    auto start = it++;
    if (it == bounds.end()) break;
    out.emplace_back(*start, *it);
  }
  return out;
}

// Half-open like the range sets: for (4, 9), [4] and [8, 3] are inside and [9] is not.
bool Inside(const Tumbler& m, const std::pair<Tumbler, Tumbler>& r) {
  return CompareTumblers(r.first, m) <= 0 && CompareTumblers(m, r.second) < 0;
}

TEST(SetAlgebra, LevelOperationsAndRangeSetsEqualTheirModels) {
  std::mt19937 g(3237);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const Model ma = RandomModel(g), mb = RandomModel(g);
    Model bounds = RandomModel(g);
    // An odd last bound would be an open range for the code but is dropped by Ranges, so it is
    // removed to make both see the same pairs.
    if (bounds.size() % 2) bounds.erase(std::prev(bounds.end()));
    const auto ranges = Ranges(bounds);
    const std::vector<uint8_t> sa = Stored(ma), sb = Stored(mb), sr = Stored(bounds);
    // kSetUnion stands for an operation that LevelConstruct does not take; its expected set stays
    // empty.
    for (int op : {kSetLevelIntersection, kSetLevelUnion, kSetLevelDisjoint, kSetUnion}) {
      Model expected;
      if (op != kSetUnion) {
        for (const auto& r : ranges) {
          Model inA, inB;
          for (const Tumbler& t : ma)
            if (Inside(t, r)) inA.insert(t);
          for (const Tumbler& t : mb)
            if (Inside(t, r)) inB.insert(t);
          // The choice is made for a whole range from whether the two sets have members in it,
          // then applied to all of them.
          const bool keep =
              op == kSetLevelUnion || (op == kSetLevelIntersection ? !inA.empty() && !inB.empty()
                                                                   : inA.empty() != inB.empty());
          if (keep) {
            // Inserting both parts into one model merges equal members into one.
            expected.insert(inA.begin(), inA.end());
            expected.insert(inB.begin(), inB.end());
          }
        }
      }
      SetCursor a(sa.data(), sa.size()), b(sb.data(), sb.size()), r(sr.data(), sr.size());
      SetWriter out;
      LevelConstruct(op, a, b, r, out);
      EXPECT_EQ(Members(out.Flush()), std::vector<Tumbler>(expected.begin(), expected.end())) << op;
    }
    // Members inside a range, ranges holding a hit, their starts and count.
    Model inside, starts, pairs;
    // The plain search over all members is slow but does not depend on cursor moves, which is what
    // the operations are tested for.
    for (const auto& rg : ranges) {
      bool hit = false;
      for (const Tumbler& t : ma)
        if (Inside(t, rg)) {
          inside.insert(t);
          hit = true;
        }
      if (hit) {
        starts.insert(rg.first);
        // Starts and ends can share one model here because the bounds are distinct; no end equals
        // the next start.
        pairs.insert(rg.first);
        pairs.insert(rg.second);
      }
    }
    // The same two cursors serve all five calls, so each operation must rewind both before it
    // reads.
    SetCursor a(sa.data(), sa.size()), r(sr.data(), sr.size());
    SetWriter levels, headings, parts, partHeadings;
    LevelConstruct(a, r, levels);
    EXPECT_EQ(Members(levels.Flush()), std::vector<Tumbler>(inside.begin(), inside.end()));
    HeadingsWithHitsConstruct(r, a, headings);
    EXPECT_EQ(Members(headings.Flush()), std::vector<Tumbler>(starts.begin(), starts.end()));
    PartHeadingConstruct(a, r, partHeadings);
    EXPECT_EQ(Members(partHeadings.Flush()), std::vector<Tumbler>(starts.begin(), starts.end()));
    PartRangesConstruct(a, r, parts);
    EXPECT_EQ(Members(parts.Flush()), std::vector<Tumbler>(pairs.begin(), pairs.end()));
    EXPECT_EQ(PartCount(r, a), starts.size());
  }
}

TEST(SetAlgebra, RangeSetsOfHeadings) {
  const Model headings = {{1}, {4}, {4, 2}, {9}};
  const Model bounds = {{1}, {4}, {9}};
  const std::vector<uint8_t> sh = Stored(headings), sb = Stored(bounds);
  SetCursor h(sh.data(), sh.size()), b(sb.data(), sb.size());
  SetWriter out;
  LevelRangeConstruct(h, b, out);
  // [4, 2] lies inside [4, 9) and starts no range; the last ends past all.
  const std::vector<uint8_t>& ranges = out.Flush();
  // [1] ends at 4, the first bound above it, and [4] ends at 9. Both 4 and 9 appear twice, as an
  // end and as the next start. [9] has no bound above it and gets the largest value.
  EXPECT_EQ(Members(ranges), (std::vector<Tumbler>{{1}, {4}, {4}, {9}, {9}, {kSetComponentMax}}));
  // A hit in the last range, which ends at the largest value, is counted.
  const std::vector<uint8_t> hits = Stored({{9, 1}});
  SetCursor r(ranges.data(), ranges.size()), hc(hits.data(), hits.size());
  EXPECT_EQ(PartCount(r, hc), 1u);
  // Hits counted between from and to only.
  const std::vector<uint8_t> many = Stored({{1, 1}, {4, 1}, {9, 1}});
  SetCursor m(many.data(), many.size());
  SetWriter between;
  // [1, 1] is below from, and [9, 1] is above to, so [4, 1] is the one hit left. It lies in the
  // range from 4 to 9, whose start is the expected answer.
  const Tumbler from{2}, to{9};
  HeadingsWithHitsConstruct(r, m, between, &from, &to);
  EXPECT_EQ(Members(between.Flush()), (std::vector<Tumbler>{{4}}));
}

TEST(SetAlgebra, StoredSetsAreReadFromTheirBlobs) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  const std::string path = folder.Path("SETS.CRP");
  std::mt19937 g(2);
  std::vector<Model> models = {{}, {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}}};
  Model big;
  // Number 250 becomes [3, 50]. About a third are left out, which breaks the runs and makes the
  // stream longer.
  for (uint32_t i = 1; i < 6000; ++i)
    if (g() % 3) big.insert({1 + i / 100, i % 100});
  models.push_back(big);  // a stream of several blob pieces
  v3fixture::PageFileWriter w;
  v3fixture::RecordPartition sets(w, 2);
  std::vector<VHandle> handles;
  for (const Model& m : models) {
    // An empty model is not stored at all; its default handle must read back as the empty set.
    const v3fixture::VHandle h = m.empty() ? v3fixture::VHandle{} : sets.Store(Stored(m));
    handles.push_back({h.page, h.offset});
  }
  sets.Finish();
  w.Write(path);
  PageFileManager manager;
  manager.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                    0);
  PageFileTransaction t;
  t.Construct(&manager, "reader", 1);
  t.startSub();
  for (size_t i = 0; i < models.size(); ++i) {
    StoredSet s(t, handles[i]);
    std::vector<Tumbler> got;
    // The StoredSet constructor has rewound the cursor, so the loop can start without a Reset.
    for (bool on = s.Cursor().OnMember(); on; on = s.Cursor().SeekForward(1))
      got.push_back(s.Cursor().Current());
    EXPECT_EQ(got, std::vector<Tumbler>(models[i].begin(), models[i].end())) << i;
    // With the cursor past the last member, Order gives the number of members.
    EXPECT_EQ(s.Cursor().Order(), models[i].size());
  }
  t.commit();
}

TEST(SetAlgebra, OneTumblerRangesAndPositions) {
  const Model m = {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}};
  const std::vector<uint8_t> s = Stored(m);
  // The answer is a position counted from 0: [7, 2] has 1, 2, 3 and 7 before it, so 4, and the
  // absent [8] would stand at 6. [7, 5] is a prefix of a member but not a member itself, so the
  // intersection is empty and answers -1. kSetDisjoint has no form with one tumbler.
  const struct {
    int op;
    Tumbler t;
    int64_t answer;
    std::vector<Tumbler> result;
  } kCases[] = {
      {kSetUnion,
       {7, 2},
       4,
       {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}}},  // already there: not twice
      {kSetUnion, {4}, 3, {{1}, {2}, {3}, {4}, {7}, {7, 2}, {7, 5, 1}, {9}}},
      {kSetUnion, {10}, 7, {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}, {10}}},
      {kSetDifference, {2}, 1, {{1}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}}},
      {kSetDifference, {8}, 6, {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}}},
      {kSetIntersection, {7, 5, 1}, 0, {{7, 5, 1}}},
      {kSetIntersection, {7, 5}, -1, {}},
      {kSetDisjoint, {1}, -1, {}},
  };
  for (const auto& c : kCases) {
    SetCursor a(s.data(), s.size());
    SetWriter out;
    EXPECT_EQ(SetConstruct(c.op, a, c.t, out), c.answer) << c.op;
    EXPECT_EQ(Members(out.Flush()), c.result) << c.op;
  }
  // Positions and ranges.
  SetCursor a(s.data(), s.size());
  SetWriter byPosition;
  SetConstruct(a, 2, 4, byPosition);
  EXPECT_EQ(Members(byPosition.Flush()), (std::vector<Tumbler>{{3}, {7}, {7, 2}}));
  SetWriter byRange;
  // [7, 5] sorts before [7, 5, 1], so the upper limit already leaves that member out, while [7, 2]
  // is still below it.
  SetConstruct(a, Tumbler{2}, Tumbler{7, 5}, byRange);
  EXPECT_EQ(Members(byRange.Flush()), (std::vector<Tumbler>{{2}, {3}, {7}, {7, 2}}));
  EXPECT_EQ(RangeCount(a, {2}, {7, 5}), 4u);
  EXPECT_EQ(RangeCount(a, {10}, {20}), 0u);
  EXPECT_EQ(RangeCount(a, {0}, {100}), 7u);
  // A long run is cut by a range inside it.
  const std::vector<uint8_t> run = {0x00, 0x8F, 0x7F};  // 1 .. 2170
  SetCursor r(run.data(), run.size());
  // One piece covers the answer: from 100 the limit allows 200 - 100 = 100 members. The deeper
  // limit [200, 1] lets [200] in as well, which makes 101.
  EXPECT_EQ(RangeCount(r, {100}, {200}), 100u);
  EXPECT_EQ(RangeCount(r, {100}, {200, 1}), 101u);
}

TEST(SetAlgebra, AProgressObjectStopsAnOperationAndLeavesAValidSet) {
  // The steps are polled at 0 and then at 256, so stopping on the second call interrupts the work
  // after some members have been written.
  struct Stopper : AsyncQueryInfo {
    int calls = 0;
    void TestStatus() override {
      if (++calls == 2) m_status = 1;
    }
  } stop;
  Model ma, mb;
  // Odd numbers go to one set and even ones to the other, so no two neighbours share a set. Every
  // piece is a single member, and the union changes sides each time.
  for (uint32_t i = 1; i <= 5000; ++i) (i % 2 ? ma : mb).insert({i});
  const std::vector<uint8_t> sa = Stored(ma), sb = Stored(mb);
  SetCursor a(sa.data(), sa.size()), b(sb.data(), sb.size());
  SetWriter out;
  SetConstruct(kSetUnion, a, b, out, &stop);
  // A member costs two steps, one in the main loop and one in CopyLess, so 128 members are written
  // before the poll at step 256. After the stop the status keeps TestStatus from being called a
  // third time.
  EXPECT_EQ(stop.calls, 2);
  const std::vector<Tumbler> got = Members(out.Flush());
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), 5000u);
  // The result must be the front of the full union without a gap: 1, 2, 3 and so on up to the
  // point of the stop.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], Tumbler{static_cast<uint32_t>(i + 1)});
}

}  // namespace
}  // namespace v3
