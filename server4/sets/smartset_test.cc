/*
 * Builds small sets in a memory transaction, runs the smart set operations on them and compares
 * members, frequencies and offsets with values worked out by hand or by a brute-force scan. Smart
 * turns a list of hits into a flushed set, Target gives an open empty set for an operation to
 * fill, and Read walks a result back into a list of hits, so one comparison covers the members and
 * both streams. Sets made by Smart and Target belong to the fixture and live in its transaction,
 * so they must be destroyed before it. The later tests store a stream that is too short and expect
 * the read to raise.
 */
#include "server4/sets/smartset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// As the upper bound of a last range this leaves it open at the top: with bounds (8) and (MAX),
// the members (9) and (12) used below both fall inside.
constexpr uint32_t MAX = CSetCode::kMaxLevelValue;

// One member with what its two streams hold for it. Equality compares the three parts together, so
// a stream that slips by one entry shows up as a mismatch even when the members are right.
struct Hit {
  Member member;
  uint16_t freq;
  std::vector<uint32_t> offsets;
  bool operator==(const Hit& o) const {
    return member == o.member && freq == o.freq && offsets == o.offsets;
  }
};
using Hits = std::vector<Hit>;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Hit;
// without it a failed comparison would print raw bytes.
void PrintTo(const Hit& h, std::ostream* os) {
  *os << ::testing::PrintToString(h.member) << " f" << h.freq << " "
      << ::testing::PrintToString(h.offsets);
}

class SmartSets : public items_test::MemFixture {
 protected:
  // The order matters: the sets in owned refer to the transaction that the base class takes down.
  void TearDown() override {
    owned.clear();  // before the transaction and the page cache go
    MemFixture::TearDown();
  }
  // A set with frequencies and offsets (either may be left out).
  CSmartSet* Smart(const Hits& hits, bool freqs = true, bool offsets = true) {
    auto* s = new CSmartSet;
    // Ownership passes to the fixture before the set is opened, so a raise in one of the calls
    // below still leaves the set to be destroyed in TearDown.
    owned.emplace_back(s);
    s->setRelease(1);
    s->InitNew(t.get(), freqs, offsets, nullptr);
    for (const Hit& h : hits) {
      // The level is the number of values less one: (7) goes in at level 0 and (5, 20) at level 1.
      s->Append(h.member.data(), static_cast<int16_t>(h.member.size() - 1));
      if (freqs) s->FrequencyStream()->Write(h.freq);
      if (offsets) {
        for (size_t i = 0; i < h.offsets.size(); ++i) {
          // The flag marks the last offset of a member and so separates it from the next one: {4,
          // 9} is written as 4 with false, then 9 with true. A hit with no offsets would write no
          // entry at all and put the stream out of step, so such hits are stored with offsets
          // turned off.
          s->OffsetStream()->Write(h.offsets[i], i + 1 == h.offsets.size());
        }
      }
    }
    s->WriteFlush();
    return s;
  }
  // The set is left open, without a flush, because the n-way operations append to a set started
  // with InitNew and flush it themselves. The two flags decide which streams the result keeps.
  CSmartSet* Target(bool freqs = true, bool offsets = true) {
    auto* s = new CSmartSet;
    owned.emplace_back(s);
    s->setRelease(1);
    s->InitNew(t.get(), freqs, offsets, nullptr);
    return s;
  }
  // Takes a flat list of bounds, start and end in turn. Adjacent ranges repeat the shared bound:
  // (1) (4) (4) (8) gives one range from (1) up to but not including (4), and one from (4) up to
  // but not including (8).
  std::unique_ptr<CRangeSet> Ranges(const Members& members) {
    auto r = std::make_unique<CRangeSet>();
    r->setRelease(1);
    r->InitNew(t.get());
    for (const Member& m : members) r->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    r->flush();
    return r;
  }
  static Hits Read(CSmartSet* s) {
    Hits out;
    // Reset returns 0 for an empty set, and the do loop below needs a first member to stand on.
    if (!s->Reset()) return out;
    do {
      // For a set without streams the hit reads back with frequency 0 and the single offset 0, not
      // with an empty list, so comparing such a set by Read needs those values. Tests that care
      // about members alone use ReadForward.
      Hit h{Current(s), 0, {}};
      s->GetFreq(&h.freq);
      s->CurrentOffsets(&h.offsets);
      out.push_back(h);
    } while (s->SeekForward(1));
    return out;
  }
  // Holding pointers keeps the addresses handed out by Smart and Target valid while the vector
  // grows.
  std::vector<std::unique_ptr<CSmartSet>> owned;
};

TEST_F(SmartSets, KindsAndMissingStreams) {
  CSmartSet* bare = Smart({{{1}, 0, {}}, {{2}, 0, {}}}, false, false);
  EXPECT_EQ(bare->GetType(0), 3);
  EXPECT_EQ(bare->GetType(3), 3);
  EXPECT_EQ(bare->GetType(1), 1);
  bare->Reset();
  // The variables start with values other than the expected ones, so the checks prove that the
  // calls write their results even when they return 0.
  uint32_t offset = 7;
  uint16_t last = 0, freq = 9;
  EXPECT_EQ(bare->GetOffset(&offset, &last), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(bare->GetFreq(&freq), 0);
  EXPECT_EQ(freq, 0);
  // Taken into a set that keeps both, each member is one hit at offset 0;
  // after a member with frequency 5 that still reads back as 1.
  CSmartSet* five = Smart({{{0, 1}, 5, {3}}});
  CSmartSet* target = Target();
  five->Reset();
  // Append with a set takes the member under that set's cursor along with its stream entries,
  // which is why the source is reset first and stepped by hand between calls.
  target->Append(five);
  bare->Reset();
  target->Append(bare);
  bare->SeekForward(1);
  target->Append(bare);
  target->WriteFlush();
  EXPECT_EQ(Read(target), (Hits{{{0, 1}, 5, {3}}, {{1}, 1, {0}}, {{2}, 1, {0}}}));
}

TEST_F(SmartSets, OffsetsWalkedMemberByMember) {
  CSmartSet* s = Smart({{{1}, 2, {4, 9}}, {{3}, 1, {2}}});
  s->Reset();
  s->SeekForward(1);
  uint32_t offset;
  uint16_t last;
  // The step to (3) moved the member cursor while the offsets 4 and 9 of (1) were still unread.
  // GetOffset has to pass over them before it can answer 2.
  ASSERT_EQ(s->GetOffset(&offset, &last), 1);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(last, 1);
  s->Reset();
  // ReadOffset returns the offset under the cursor and then moves on, so 4 comes back here with
  // last 0 and the GetOffset that follows sees 9, the last offset of (1).
  ASSERT_EQ(s->ReadOffset(&offset, &last), 1);
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(last, 0);
  s->GetOffset(&offset, &last);
  EXPECT_EQ(offset, 9u);
  EXPECT_EQ(last, 1);
}

TEST_F(SmartSets, UnionAndIntersectWithStreams) {
  CSmartSet* a = Smart({{{1}, 2, {1, 4}}, {{2}, 1, {7}}, {{5}, 3, {2, 3, 8}}});
  CSmartSet* b = Smart({{{1}, 2, {4, 9}}, {{4}, 1, {1}}, {{5}, 1, {8}}});
  // Without streams a member counts as one hit at offset 0. In the union below that adds 1 to the
  // frequency of (5), while the 0 is dropped because other offsets are present.
  CSmartSet* c = Smart({{{5}, 1, {0}}}, false, false);
  {
    CSmartSet* sets[] = {a, b, c};
    CSmartSet* u = Target();
    // Frequencies add up and offsets are merged without repeats. Member (1) gets 2 + 2 = 4 with
    // {1, 4} and {4, 9} merged to {1, 4, 9}, so the frequency may differ from the number of
    // offsets; (5) gets 3 + 1 + 1 = 5.
    u->ConstructUnion(sets, 3, 1, 1);
    EXPECT_EQ(Read(u),
              (Hits{{{1}, 4, {1, 4, 9}}, {{2}, 1, {7}}, {{4}, 1, {1}}, {{5}, 5, {2, 3, 8}}}));
  }
  {
    CSmartSet* sets[] = {a, b};
    CSmartSet* i = Target();
    // Members held by both sets combine exactly as in the union: (5) gets 3 + 1 = 4 with {2, 3, 8}
    // and {8} merged.
    i->ConstructIntersect(sets, 2, 1, 1);
    EXPECT_EQ(Read(i), (Hits{{{1}, 4, {1, 4, 9}}, {{5}, 4, {2, 3, 8}}}));
  }
  {
    // A second set with identical content: the merged offsets stay as they were and the
    // frequencies double, which shows that shared offsets are not taken off the sum.
    CSmartSet* twin = Smart(Read(a));
    CSmartSet* sets[] = {a, twin};
    CSmartSet* i = Target();
    i->ConstructIntersect(sets, 2, 1, 1);
    Hits doubled = Read(a);
    for (Hit& h : doubled) h.freq *= 2;
    EXPECT_EQ(Read(i), doubled);
  }
  {
    CSmartSet* sets[] = {a, b, c};
    CSmartSet* u = Target(false, false);
    u->ConstructUnion(sets, 3);
    EXPECT_EQ(ReadForward(u), (Members{{1}, {2}, {4}, {5}}));
  }
}

TEST_F(SmartSets, NWayAgreeWithOracle) {
  std::mt19937 rng(5);
  for (int round = 0; round < 15; ++round) {
    const int n = 1 + static_cast<int>(rng() % 5);
    std::vector<Members> lists;
    std::vector<CSmartSet*> sets;
    // The sets of a round draw from one pool and take about two thirds of it, so even five sets
    // still share roughly (2/3)^5, or 13 in 100, of the members and the intersection has something
    // to test.
    const Members pool = RandomMembers(rng, 300);
    for (int k = 0; k < n; ++k) {
      // The ordered set puts the chosen members in ascending order, which both the appends in
      // Smart and the binary search further down depend on.
      std::set<Member> pick;
      for (const Member& m : pool) {
        if (rng() % 3) pick.insert(m);
      }
      lists.emplace_back(pick.begin(), pick.end());
      Hits hits;
      for (const Member& m : lists.back()) {
        hits.push_back(
            {m, static_cast<uint16_t>(1 + rng() % 3), {static_cast<uint32_t>(1 + rng() % 9)}});
      }
      sets.push_back(Smart(hits));
    }
    std::map<Member, std::pair<int, std::set<uint32_t>>> all;
    for (int k = 0; k < n; ++k) {
      // Reading leaves the cursors at the end of the inputs, so the operations below also show
      // that they start their inputs over by themselves.
      const Hits hits = Read(sets[k]);
      for (const Hit& h : hits) {
        // The expected entry is built without regard to the order of the sets: a running sum of
        // frequencies and a sorted set of offsets. Offsets are drawn from 1 to 9, so the rule that
        // drops a 0 does not come into play.
        all[h.member].first += h.freq;
        all[h.member].second.insert(h.offsets.begin(), h.offsets.end());
      }
    }
    Hits unionExpected, intersectExpected;
    for (const auto& [m, v] : all) {
      Hit h{m, static_cast<uint16_t>(v.first), {v.second.begin(), v.second.end()}};
      unionExpected.push_back(h);
      int holders = 0;
      // Counts the sets that hold the member; it belongs to the intersection when the count
      // reaches n. With n = 1 the union and the intersection are the same.
      for (const Members& l : lists) holders += std::binary_search(l.begin(), l.end(), m) ? 1 : 0;
      if (holders == n) intersectExpected.push_back(h);
    }
    CSmartSet* u = Target();
    u->ConstructUnion(sets.data(), static_cast<int16_t>(n), 1, 1);
    ASSERT_EQ(Read(u), unionExpected);
    CSmartSet* i = Target();
    // The union above may have reordered the pointer array. The expected values do not depend on
    // the order, so the array can be passed on as it stands.
    i->ConstructIntersect(sets.data(), static_cast<int16_t>(n), 1, 1);
    ASSERT_EQ(Read(i), intersectExpected);
    CSmartSet* members = Target(false, false);
    members->ConstructUnion(sets.data(), static_cast<int16_t>(n));
    Members plain;
    for (const Hit& h : unionExpected) plain.push_back(h.member);
    ASSERT_EQ(ReadForward(members), plain);
  }
}

// Word proximity takes the terms in any order, ordered proximity only the
// second after the first; a distance of 1 counts as 2. An input without
// offsets leaves the plain intersection.
// Word proximity keeps the sets in the order of their offsets (equal offsets
// move the later set on) and writes the offsets of each window; ordered
// proximity passes sets without offsets, and leading ones narrow the window
// and must be left room before the first word.
TEST_F(SmartSets, Proximity) {
  enum Kind { kWord, kOrdered };
  // One input set of a case. With streams off, the set is stored without frequencies and offsets,
  // and the numbers in its hits are not written.
  struct Term {
    Hits hits;
    bool streams = true;  // stored with frequencies and offsets
  };
  // Shorthand for a set with the single member (7) at frequency 1 and the given offsets, so that
  // most cases differ in word positions alone.
  const auto at = [](std::vector<uint32_t> offsets) {
    return Term{{{{7}, 1, std::move(offsets)}}};
  };
  const Term bare{{{{7}, 1, {}}}, false};  // a set without offsets
  // The expected frequency counts the windows found. Offsets {1, 2} and {3} at distance 3 give the
  // windows 1-3 and 2-3, so frequency 2 and offsets {1, 2, 3}. Words must be less than the
  // distance apart: 5 and 7 fail at a distance of 2. When just one of two sets has offsets the
  // plain intersection remains and the frequencies add up, the bare set giving 1. In ordered
  // proximity a leading bare set takes one word off the window: 3 and 6 would fit in 4, but not in
  // the 3 that are left.
  const struct {
    const char* name;
    Kind kind;
    std::vector<Term> terms;
    uint16_t distance;
    Hits expected;
  } cases[] = {
      {"word: within the distance", kWord, {at({1, 2}), at({3})}, 3, {{{7}, 2, {1, 2, 3}}}},
      {"word: distance 1 counts as 2", kWord, {at({5}), at({6})}, 1, {{{7}, 1, {5, 6}}}},
      {"word: too far at distance 1", kWord, {at({5}), at({7})}, 1, {}},
      {"word: in any order", kWord, {at({5}), at({4})}, 2, {{{7}, 1, {4, 5}}}},
      {"word: too far", kWord, {at({1, 40}), at({20})}, 5, {}},
      {"word: an input without offsets",
       kWord,
       {{{{{7}, 1, {3}}, {{8}, 1, {1}}}}, {{{{8}, 1, {}}}, false}},
       3,
       {{{8}, 2, {1}}}},
      {"word: three terms, one window",
       kWord,
       {at({1, 10}), at({3, 20}), at({2, 30})},
       3,
       {{{7}, 1, {1, 2, 3}}}},
      {"word: equal offsets move the later set on",
       kWord,
       {at({5}), at({2, 3}), at({2, 4})},
       4,
       {{{7}, 2, {2, 3, 4, 5}}}},
      {"word: a clash that leaves no offset", kWord, {at({5}), at({2}), at({2})}, 4, {}},
      {"word: a clash at the last word moves the other set on",
       kWord,
       {at({1}), at({1, 2})},
       1,
       {{{7}, 1, {1, 2}}}},
      {"word: the same clash in the other order",
       kWord,
       {at({1, 2}), at({1})},
       1,
       {{{7}, 1, {1, 2}}}},
      {"word: a clash among the later sets at the last word",
       kWord,
       {at({9}), at({1, 2}), at({1})},
       9,
       {{{7}, 1, {1, 2, 9}}}},
      {"word: clashes on both sides of the first set",
       kWord,
       {at({5}), at({5, 6}), at({5, 7})},
       3,
       {{{7}, 1, {5, 6, 7}}}},
      {"word: a set without offsets among three",
       kWord,
       {at({4}), bare, at({2})},
       3,
       {{{7}, 1, {2, 4}}}},
      {"ordered: the second term after the first",
       kOrdered,
       {at({3}), at({5})},
       3,
       {{{7}, 1, {3, 5}}}},
      {"ordered: the second term first", kOrdered, {at({4}), at({2})}, 3, {}},
      {"ordered: too far", kOrdered, {at({3}), at({9})}, 3, {}},
      {"ordered: every pair in order",
       kOrdered,
       {at({1, 10}), at({2, 11})},
       2,
       {{{7}, 2, {1, 2, 10, 11}}}},
      {"ordered: an input without offsets", kOrdered, {bare, at({3})}, 3, {{{7}, 2, {3}}}},
      {"ordered: sets without offsets passed",
       kOrdered,
       {bare, at({3}), bare, at({5})},
       5,
       {{{7}, 1, {3, 5}}}},
      {"ordered: no room for the leading term", kOrdered, {bare, at({1}), at({2})}, 3, {}},
      {"ordered: a leading term shrinks the window", kOrdered, {bare, at({3}), at({6})}, 4, {}},
      {"ordered: three terms, the last moved on",
       kOrdered,
       {at({2}), at({4}), at({3, 6})},
       5,
       {{{7}, 1, {2, 4, 6}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CSmartSet*> sets;
    // The loop variable t hides the fixture's transaction of the same name; Smart is a member
    // function and still uses the transaction.
    for (const Term& t : c.terms) sets.push_back(Smart(t.hits, t.streams, t.streams));
    CSmartSet* target = Target();
    const auto n = static_cast<int16_t>(sets.size());
    if (c.kind == kWord) {
      target->ConstructWProx(sets.data(), n, 1, 1, c.distance);
    } else {
      target->ConstructOProx(sets.data(), n, 1, 1, c.distance);
    }
    // A case with no window expects an empty set: the record is left out altogether, not kept with
    // frequency 0.
    EXPECT_EQ(Read(target), c.expected);
  }
}

TEST_F(SmartSets, RecordAndLevelProximity) {
  // Records of the field: (1) ... (10).
  Members field;
  for (uint32_t v = 1; v <= 10; ++v) field.push_back({v});
  auto records = std::make_unique<Set>();
  records->setRelease(1);
  records->InitNew(t.get());
  for (const Member& m : field) records->Append(m.data(), 0);
  records->flush();
  CSmartSet* a = Smart({{{2}, 1, {1}}, {{9}, 1, {1}}});
  CSmartSet* b = Smart({{{3}, 1, {1}}, {{6}, 1, {1}}});
  CSmartSet* sets[] = {a, b};
  CSmartSet* r = Target();
  // Distance 2 asks for records less than 2 apart. (2) and (3) are 1 apart and both stay; (6) and
  // (9) are 3 apart and have nothing closer in the other set, so both go.
  r->ConstructRProx(t.get(), records.get(), sets, 2, 2);
  EXPECT_EQ(ReadForward(r), (Members{{2}, {3}}));

  auto ranges = Ranges({{1}, {4}, {4}, {8}, {8}, {MAX}});
  CSmartSet* c = Smart({{{2}, 1, {1}}, {{5}, 1, {2}}, {{9}, 2, {3}}});
  CSmartSet* d = Smart({{{3}, 1, {4}}, {{9}, 1, {5}}, {{12}, 1, {6}}});
  CSmartSet* both[] = {c, d};
  CSmartSet* l = Target();
  // The range from (1) holds (2) from c and (3) from d, and the range from (8) holds (9) from
  // both, so their members are taken. The range from (4) has (5) from c alone and is dropped.
  // Member (9), held by both, comes out with c's entry, frequency 2 and offset 3; nothing is
  // summed or merged here.
  l->ConstructLProx(t.get(), both, 2, ranges.get());
  EXPECT_EQ(Read(l), (Hits{{{2}, 1, {1}}, {{3}, 1, {4}}, {{9}, 2, {3}}, {{12}, 1, {6}}}));
}

// Record proximity keeps a member of one set when every other set has a
// member less than the distance away among the field's records, wherever
// that member stands in the walk: the result of random sets is compared
// with a scan of every pair.
TEST_F(SmartSets, RecordProximityAgreesWithAScanOfTheRecords) {
  // The field holds every record but 7 and 13.
  auto records = std::make_unique<Set>();
  records->setRelease(1);
  records->InitNew(t.get());
  std::vector<uint32_t> field;
  for (uint32_t v = 1; v <= 20; ++v) {
    if (v == 7 || v == 13) continue;
    field.push_back(v);
    const Member m{v};
    records->Append(m.data(), 0);
  }
  records->flush();
  // The position of a record in the field, or of the next record when the field does not hold it.
  // The field has 1 to 6 at places 0 to 5 and then 8 at place 6, so 7 also stands at 6 and is 0
  // records away from 8.
  auto place = [&](uint32_t v) {
    return static_cast<int64_t>(std::lower_bound(field.begin(), field.end(), v) - field.begin());
  };
  struct Case {
    std::vector<std::vector<uint32_t>> sets;
    int16_t distance;
  };
  std::vector<Case> cases = {
      // A = {r}, B = {r, r+1}: r+1 is one record from r.
      {{{5}, {5, 6}}, 3},
      {{{2, 9}, {3, 6}}, 2},
      {{{2, 9}, {3, 6}}, 4},
      // Members the field does not hold stand where the next record does.
      {{{7}, {8}, {14}}, 3},
      {{{1, 20}, {10}}, 2},
  };
  // The fixed seed makes the same 40 rounds come up in each run, so a failure can be repeated.
  std::mt19937 random(51);
  for (int round = 0; round < 40; ++round) {
    Case c;
    const int n = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < n; ++i) {
      // The set drops repeated draws, and the loop runs until the wanted count is reached. It ends
      // because at most 5 distinct values out of 20 are asked for. The values 7 and 13, which the
      // field lacks, can be drawn too.
      std::set<uint32_t> members;
      const int count = 1 + static_cast<int>(random() % 5);
      while (static_cast<int>(members.size()) < count) members.insert(1 + random() % 20);
      c.sets.emplace_back(members.begin(), members.end());
    }
    c.distance = static_cast<int16_t>(random() % 6);  // 0 and 1 count as 2
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sets) + " distance " + std::to_string(c.distance));
    // The least distance is 2, the same floor the operation applies, so distances 0 and 1 behave
    // as 2 and accept direct neighbours.
    const int64_t span = std::max<int16_t>(c.distance, 2);
    std::set<uint32_t> expected;
    for (size_t i = 0; i < c.sets.size(); ++i) {
      for (uint32_t r : c.sets[i]) {
        bool all = true;
        // A record must have a near member in each other set, but those members need not be near
        // one another. Its own set is skipped, since the record would satisfy that test by itself.
        for (size_t j = 0; j < c.sets.size() && all; ++j) {
          if (j == i) continue;
          all = std::any_of(c.sets[j].begin(), c.sets[j].end(),
                            [&](uint32_t o) { return std::llabs(place(o) - place(r)) < span; });
        }
        if (all) expected.insert(r);
      }
    }
    std::vector<CSmartSet*> sets;
    for (const auto& members : c.sets) {
      Hits hits;
      // The offset is ten times the record number, so an offset read from the result tells which
      // member it was stored for; the last loop of the test relies on this.
      for (uint32_t v : members) hits.push_back({{v}, 1, {v * 10}});
      sets.push_back(Smart(hits));
    }
    CSmartSet* r = Target();
    r->ConstructRProx(t.get(), records.get(), sets.data(), static_cast<int16_t>(sets.size()),
                      c.distance);
    Members want;
    for (uint32_t v : expected) want.push_back({v});
    EXPECT_EQ(ReadForward(r), want);
    // Each member taken keeps its frequency and offsets.
    for (const Hit& h : Read(r)) EXPECT_EQ(h.offsets, std::vector<uint32_t>{h.member[0] * 10});
  }
}

// A transaction whose page numbers are not page-cache handles, as a file's
// are: another transaction cannot read its streams.
class CFileLikeTransaction : public CMemTransaction {
 public:
  // Added to the page numbers given out, so that page 5 of the base class is known outside as
  // 0x40000005. The overrides must agree on it: numbers are shifted up on the way out and down on
  // the way in.
  static constexpr uint32_t kShift = 0x40000000;
  CFileLikeTransaction() : CMemTransaction(nullptr) {}
  uint32_t ReservePages(uint16_t* count) override {
    return CMemTransaction::ReservePages(count) + kShift;
  }
  void CancelPageReservation(uint32_t first, uint16_t count) override {
    // Expects a number that ReservePages gave out. The arithmetic is unsigned, so a number below
    // kShift would wrap round to a huge one.
    CMemTransaction::CancelPageReservation(first - kShift, count);
  }
  void NewPage(PAGEHANDLE* handle) override {
    CMemTransaction::NewPage(handle);
    handle->pageNumber += kShift;
  }
  void GetPage(int forWriting, PAGEHANDLE* handle) override {
    // Numbers below the shift go through unchanged. For the others the base class sees its own
    // number during the call, and the shift is put back afterwards so that the caller's handle
    // still names the page it asked for.
    const bool shifted = handle->pageNumber >= kShift;
    if (shifted) handle->pageNumber -= kShift;
    CMemTransaction::GetPage(forWriting, handle);
    if (shifted) handle->pageNumber += kShift;
  }
};

// The records of the field live in another transaction than the one the
// result is built in (a corpus's committed field set and its scratch sets):
// the second cursor reads the field set where it is stored.
TEST_F(SmartSets, RecordProximityOverAFieldSetOfAnotherTransaction) {
  // Declared before the set stored in it, so that it is destroyed after the set.
  CFileLikeTransaction stored;
  stored.StartSubTransaction();
  Set records;
  records.setRelease(1);
  records.InitNew(&stored);
  for (uint32_t v = 1; v <= 10; ++v) {
    const Member m{v};
    records.Append(m.data(), 0);
  }
  records.flush();
  CSmartSet* a = Smart({{{2}, 1, {1}}, {{9}, 1, {1}}});
  CSmartSet* b = Smart({{{3}, 1, {1}}, {{6}, 1, {1}}});
  CSmartSet* sets[] = {a, b};
  CSmartSet* r = Target();
  // The result and the sets a and b live in t, the field's records in the other transaction. A
  // cursor over the records that read through t would meet page numbers t did not give out.
  r->ConstructRProx(t.get(), &records, sets, 2, 2);
  EXPECT_EQ(ReadForward(r), (Members{{2}, {3}}));
  CSmartSet* wide = Target();
  // Less than 4 records apart now takes in (6) and (9), which are 3 apart, so the four members
  // stay.
  wide->ConstructRProx(t.get(), &records, sets, 2, 4);
  EXPECT_EQ(ReadForward(wide), (Members{{2}, {3}, {6}, {9}}));
}

TEST_F(SmartSets, ParentsAndChildren) {
  // Headings (1), (4) and (8) with their ranges; records below them.
  auto ranges = Ranges({{1}, {4}, {4}, {8}, {8}, {MAX}});
  CSmartSet* hits = Smart({{{2}, 1, {3}}, {{4}, 1, {1}}, {{9}, 1, {2}}});
  CSmartSet* parents = Target();
  // (2) lies in the range from (1) and (9) in the range from (8), so those starts are the parents.
  // A parent that comes from a range carries frequency 1 and offset 0, whatever the entries of the
  // members below it.
  parents->ConstructParents(hits, ranges.get(), 0);
  // (4) is a heading without hits below it, so it is no parent.
  EXPECT_EQ(Read(parents), (Hits{{{1}, 1, {0}}, {{8}, 1, {0}}}));
  CSmartSet* with = Target();
  with->ConstructParents(hits, ranges.get(), 1);
  EXPECT_EQ(ReadForward(with), (Members{{1}, {2}, {4}, {8}, {9}}));
  // A member between ranges has no parent.
  auto gaps = Ranges({{4}, {6}});
  CSmartSet* outside = Smart({{{2}, 1, {1}}, {{5}, 1, {1}}, {{7}, 1, {1}}});
  CSmartSet* p = Target(false, false);
  // (5) lies between (4) and (6) and brings in the parent (4). (2) and (7) lie outside the range,
  // yet they stay because members are included.
  p->ConstructParents(outside, gaps.get(), 1);
  EXPECT_EQ(ReadForward(p), (Members{{2}, {4}, {5}, {7}}));

  Members all;
  for (uint32_t v = 1; v <= 10; ++v) all.push_back({v});
  auto records = std::make_unique<Set>();
  records->setRelease(1);
  records->InitNew(t.get());
  for (const Member& m : all) records->Append(m.data(), 0);
  records->flush();
  CSmartSet* headings = Smart({{{4}, 2, {5}}, {{6}, 1, {1}}});
  CSmartSet* children = Target();
  // (4) starts a range and is a member of the headings, so it keeps its own frequency 2 and offset
  // 5, and the records up to (8) follow with 1 and 0. (6) starts no range: it appears merely as a
  // record below (4), which is why it shows offset 0 and not its own offset 1.
  children->ConstructChildren(headings, ranges.get(), records.get());
  EXPECT_EQ(Read(children), (Hits{{{4}, 2, {5}}, {{5}, 1, {0}}, {{6}, 1, {0}}, {{7}, 1, {0}}}));
}

// With members included, a member that is a heading itself is kept with
// its own frequency and offsets, once, whether or not a record of its range
// is a member too; without members, it is a parent only in that case.
TEST_F(SmartSets, ParentsWithMembersKeepHeadingsThatAreMembers) {
  auto levels = Ranges({{1}, {4}, {4}, {8}, {8}, {MAX}});
  auto open = Ranges({{1}, {4}});  // the last range closes before the records end
  // Each case runs one source through both modes. With (4) at frequency 3 and (5) as members,
  // including members keeps (4) with its own 3 and {7}; parents alone gives (4) with 1 and {0},
  // because it is then there on account of (5). When no record inside its range is a member, (4)
  // is missing from the parents.
  const struct {
    const char* name;
    CRangeSet* ranges;
    Hits members;
    Hits withMembers;
    Hits parentsOnly;
  } cases[] = {
      {"a heading alone in its range", levels.get(), {{{4}, 3, {7}}}, {{{4}, 3, {7}}}, {}},
      {"a heading with a record of its range",
       levels.get(),
       {{{4}, 3, {7}}, {{5}, 2, {1, 2}}},
       {{{4}, 3, {7}}, {{5}, 2, {1, 2}}},
       {{{4}, 1, {0}}}},
      {"a heading after a record of the range before",
       levels.get(),
       {{{2}, 2, {5}}, {{4}, 3, {7}}},
       {{{1}, 1, {0}}, {{2}, 2, {5}}, {{4}, 3, {7}}},
       {{{1}, 1, {0}}}},
      {"headings one after another",
       levels.get(),
       {{{1}, 1, {1}}, {{4}, 2, {2}}, {{8}, 3, {3}}},
       {{{1}, 1, {1}}, {{4}, 2, {2}}, {{8}, 3, {3}}},
       {}},
      {"the heading of the last range, alone", levels.get(), {{{8}, 4, {9}}}, {{{8}, 4, {9}}}, {}},
      {"a heading alone, the range set then ending",
       open.get(),
       {{{1}, 2, {6}}, {{4}, 1, {1}}, {{5}, 1, {2}}},
       {{{1}, 2, {6}}, {{4}, 1, {1}}, {{5}, 1, {2}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSmartSet* source = Smart(c.members);
    CSmartSet* with = Target();
    with->ConstructParents(source, c.ranges, 1);
    EXPECT_EQ(Read(with), c.withMembers);
    CSmartSet* without = Target();
    without->ConstructParents(source, c.ranges, 0);
    EXPECT_EQ(Read(without), c.parentsOnly);
  }
}

// A level source that answers with one range set whatever level is asked for. It counts the sets
// taken and not yet given back, so that a caller that keeps one is noticed.
class CFixedLevels : public CLevelSource {
 public:
  CRangeSet* ranges = nullptr;
  int given = 0;
  // Lets the range of a level run to the maximum, so no member after its start falls outside.
  void GetLevelRange(const CTumbler*, CTumbler* end) override { end->SetMax(); }
  CRangeSet* GetRangeSet(const tagCRPID*) override {
    ++given;
    return ranges;
  }
  void ReleaseRangeSet(CRangeSet*) override { --given; }
};

TEST_F(SmartSets, LevelRestrictionAndIntersection) {
  auto ranges = Ranges({{1}, {4}, {4}, {8}, {8}, {MAX}});
  CFixedLevels levels;
  levels.ranges = ranges.get();
  const SCrpID level(3);
  CSmartSet* a = Smart({{{2}, 1, {1}}, {{9}, 1, {2}}});
  CSmartSet* b = Smart({{{3}, 1, {5}}, {{5}, 1, {6}}});
  // The members (2) and (9) select the ranges from (1) and from (8). For b, (3) and (5) select
  // those from (1) and from (4).
  a->RestrictLevel(t.get(), &levels, &level);
  b->RestrictLevel(t.get(), &levels, &level);
  // Zero means the range sets taken by both calls were given back. The count also goes up when a
  // null set is handed out, so it is checked here, where a real one was.
  EXPECT_EQ(levels.given, 0);
  ASSERT_TRUE(a->LevelRanges());
  EXPECT_EQ(ReadForward(a->LevelRanges()), (Members{{1}, {4}, {8}, {MAX}}));
  EXPECT_EQ(a->LevelID().part[0], 3u);
  CSmartSet* sets[] = {a, b};
  CSmartSet* i = Target();
  // The sets have no member in common, so a plain intersection would be empty. They share the
  // range from (1), and the result takes the members of both inside it; (9) and (5) lie in ranges
  // that one set holds alone.
  i->ConstructIntersect(sets, 2, 1, 1);  // a level intersection: both hold range (1)
  EXPECT_EQ(Read(i), (Hits{{{2}, 1, {1}}, {{3}, 1, {5}}}));
  CSmartSet* d = Smart({{{2}, 1, {1}}});
  // The ranges from (1) and (4) are held by b, which leaves the one from (8). The members of d
  // play no part in the choice: its member (2) lies in a range that is left out.
  d->LevelDifference(t.get(), &levels, &level, b);
  EXPECT_EQ(ReadForward(d->LevelRanges()), (Members{{8}, {MAX}}));
  // A level the corpus has no ranges for holds none of the members.
  levels.ranges = nullptr;
  CSmartSet* e = Smart({{{2}, 1, {1}}});
  e->RestrictLevel(t.get(), &levels, &level);
  // The set of ranges must exist and be empty; a null pointer would be a different result from a
  // restriction that lets nothing through.
  ASSERT_TRUE(e->LevelRanges());
  EXPECT_EQ(e->LevelRanges()->GetCount(), 0u);
}

TEST_F(SmartSets, CopiesAndUpdates) {
  CSmartSet* base = Smart({{{1}, 2, {1, 2}}, {{2}, 1, {3}}, {{3}, 4, {4}}});
  CSmartSet* added = Smart({{{2}, 7, {9}}, {{5}, 1, {1}}});
  auto removed = std::make_unique<Set>();
  removed->setRelease(1);
  removed->InitNew(t.get());
  const Member one = {1};
  removed->Append(one.data(), 0);
  removed->flush();
  // A set on the stack ends with the test body, before TearDown, so it need not go into owned. It
  // is not started with InitNew either, since this Construct takes the transaction itself.
  CSmartSet u;
  u.setRelease(1);
  // (1) is removed, (3) comes from base and (5) from added. (2) is in both and takes added's entry
  // whole, 7 with {9}; it is an update, so frequencies are not summed as in a union.
  u.Construct(t.get(), base, added, removed.get());
  EXPECT_EQ(Read(&u), (Hits{{{2}, 7, {9}}, {{3}, 4, {4}}, {{5}, 1, {1}}}));
  CSmartSet without;
  without.setRelease(1);
  const CTumbler two = T({2});
  without.Construct(t.get(), base, &two);
  EXPECT_EQ(Read(&without), (Hits{{{1}, 2, {1, 2}}, {{3}, 4, {4}}}));
  // The duplicate belongs to the caller. Both reads in the comparison reset their set, so the
  // position of base does not matter.
  std::unique_ptr<CBasicSet> dup(base->Duplicate(nullptr, t.get()));
  ASSERT_TRUE(dup);
  EXPECT_EQ(Read(static_cast<CSmartSet*>(dup.get())), Read(base));
  auto ranges = Ranges({{2}, {3}});
  CSmartSet filtered;
  filtered.setRelease(1);
  // The end of a range is excluded: (2) to (3) lets (2) through and stops before (3).
  filtered.ConstructFiltered(t.get(), base, ranges.get());
  EXPECT_EQ(Read(&filtered), (Hits{{{2}, 1, {3}}}));
  // A long run keeps its streams in step.
  Hits run;
  // Neighbouring members differ in frequency, which runs from 1 to 7 and round again, and the
  // offset equals the last value of the member. If the copy moved a stream by one entry at the
  // cut, every later hit would differ.
  for (uint32_t v = 1; v <= 3000; ++v)
    run.push_back({{5, v}, static_cast<uint16_t>(v % 7 + 1), {v}});
  CSmartSet* long_ = Smart(run);
  CSmartSet copy;
  copy.setRelease(1);
  const CTumbler cut = T({5, 1500});
  copy.Construct(t.get(), long_, &cut);
  Hits expected = run;
  // The run starts at 1, so member (5, 1500) stands at index 1499.
  expected.erase(expected.begin() + 1499);
  EXPECT_EQ(Read(&copy), expected);
}

}  // namespace

namespace {

TEST_F(SmartSets, ParentsAndChildrenAgreeWithOracle) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    // Ranges of one level, some adjacent, and records among and around them.
    const Members points = RandomMembers(rng, 2 + rng() % 30, 3);
    Members bounds;
    std::vector<std::pair<Member, Member>> pairs;
    // A step of 1 makes the next range start at the bound where this one ends; a step of 2 leaves
    // a gap between them. The points must be in ascending order for the pairs to be ranges.
    for (size_t i = 0; i + 1 < points.size(); i += rng() % 2 ? 1 : 2) {
      pairs.push_back({points[i], points[i + 1]});
      bounds.push_back(points[i]);
      bounds.push_back(points[i + 1]);
    }
    auto ranges = Ranges(bounds);
    // The range bounds are records themselves, so some hits fall exactly on a start or an end,
    // where the rules differ from those for records in between.
    std::set<Member> recordSet(points.begin(), points.end());
    for (const Member& m : RandomMembers(rng, 60, 3)) recordSet.insert(m);
    const Members records(recordSet.begin(), recordSet.end());
    Hits hits;
    for (const Member& m : records) {
      if (rng() % 3 == 0) hits.push_back({m, 1, {1}});
    }
    CSmartSet* source = Smart(hits);

    std::set<Member> starts, parents, withMembers;
    for (const auto& p : pairs) starts.insert(p.first);
    for (const auto& p : pairs) {
      for (const Hit& h : hits) {
        // Strict on both sides: a hit on the start does not make the heading its own parent, and a
        // hit on the end belongs to the next range if there is one.
        if (p.first < h.member && h.member < p.second) parents.insert(p.first);
      }
    }
    withMembers = parents;
    for (const Hit& h : hits) withMembers.insert(h.member);
    CSmartSet* p = Target(false, false);
    p->ConstructParents(source, ranges.get(), 0);
    ASSERT_EQ(ReadForward(p), Members(parents.begin(), parents.end()));
    CSmartSet* pm = Target(false, false);
    pm->ConstructParents(source, ranges.get(), 1);
    ASSERT_EQ(ReadForward(pm), Members(withMembers.begin(), withMembers.end()));

    auto all = std::make_unique<Set>();
    all->setRelease(1);
    all->InitNew(t.get());
    for (const Member& m : records) all->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    all->flush();
    std::set<Member> children;
    for (const auto& pr : pairs) {
      bool heading = false;
      // A range contributes when its start is itself a hit. Its children are then the start and
      // the records strictly inside, whether or not those records are hits.
      for (const Hit& h : hits) heading = heading || h.member == pr.first;
      if (!heading) continue;
      children.insert(pr.first);
      for (const Member& r : records) {
        if (pr.first < r && r < pr.second) children.insert(r);
      }
    }
    CSmartSet* c = Target(false, false);
    c->ConstructChildren(source, ranges.get(), all.get());
    ASSERT_EQ(ReadForward(c), Members(children.begin(), children.end()));
  }
}

}  // namespace

namespace {

// A stored smart set is file input: when its frequency or offset stream
// holds fewer members than the set, the operations that read the missing
// entries refuse it with an error, never read past what was decoded.
TEST_F(SmartSets, StreamsShorterThanTheSetRaise) {
  // Two members; the streams hold an entry for the first one only.
  auto shortSet = [&](bool cutFreqs, bool cutOffsets) {
    auto* s = new CSmartSet;
    owned.emplace_back(s);
    s->setRelease(1);
    s->InitNew(t.get(), 1, 1, nullptr);
    const Member one = {1}, two = {2};
    s->Append(one.data(), 0);
    // The first member gets complete entries, frequency 2 and offset 3, so that trouble can begin
    // at the second member and not before.
    s->FrequencyStream()->Write(2);
    s->OffsetStream()->Write(3, true);
    s->Append(two.data(), 0);
    // Skipping this write leaves a stream with one entry for two members. The flush below does not
    // fill the gap.
    if (!cutFreqs) s->FrequencyStream()->Write(1);
    if (!cutOffsets) s->OffsetStream()->Write(5, true);
    s->WriteFlush();
    return s;
  };
  const struct {
    const char* name;
    bool cutFreqs, cutOffsets;
    int op;  // 0 word proximity, 1 union of one set, 2 copy, 3 ordered proximity
  } cases[] = {
      {"offsets, word proximity", false, true, 0}, {"offsets, ordered proximity", false, true, 3},
      {"offsets, union", false, true, 1},          {"offsets, copy", false, true, 2},
      {"frequencies, union", true, false, 1},      {"frequencies, copy", true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSmartSet* damaged = shortSet(c.cutFreqs, c.cutOffsets);
    CSmartSet* other = Smart({{{1}, 1, {4}}, {{2}, 1, {6}}});
    CSmartSet* target = Target();
    CSmartSet* sets[] = {damaged, other};
    const CException e = arbortest::Raised([&] {
      switch (c.op) {
        case 0:
          target->ConstructWProx(sets, 2, 1, 1, 3);
          break;
        case 3:
          target->ConstructOProx(sets, 2, 1, 1, 3);
          break;
        case 1:
          // A count of 1 passes the damaged set alone, so the error has to come from reading its
          // entries and not from merging with the other set.
          target->ConstructUnion(sets, 1, 1, 1);
          break;
        default:
          damaged->Reset();
          // Copy takes the source's members from its cursor on, hence the reset before it.
          target->Copy(damaged);
          break;
      }
    });
    EXPECT_EQ(e.GetType(), 1);
  }
}

// The offset of a member that its stored stream does not reach is not the
// offset read last, for another member: reading it raises as damage.
TEST_F(SmartSets, OffsetBeyondAShortStreamRaises) {
  auto* s = new CSmartSet;
  owned.emplace_back(s);
  s->setRelease(1);
  s->InitNew(t.get(), 0, 1, nullptr);
  // A member of one value is passed by the address of that value, at level 0.
  for (uint32_t v = 1; v <= 3; ++v) s->Append(&v, 0);
  s->OffsetStream()->Write(4, true);
  s->WriteFlush();
  s->Reset();
  uint32_t offset = 0;
  uint16_t last = 0;
  ASSERT_EQ(s->GetOffset(&offset, &last), 1);
  EXPECT_EQ(offset, 4u);
  // The far member is tried before the near one, so the second attempt also starts from a stream
  // that has just raised.
  for (uint32_t at : {2u, 1u}) {
    SCOPED_TRACE(at);
    s->Seek(at);
    EXPECT_EQ(arbortest::RaisedAt([&] { s->GetOffset(&offset, &last); }), kPlaceSmartOffsetsShort);
  }
  // After two raises the first member must still read back as 4: the error leaves the set usable
  // for the entries that are there.
  s->Seek(0);
  ASSERT_EQ(s->GetOffset(&offset, &last), 1);
  EXPECT_EQ(offset, 4u);
}

// The frequency of a member that its stored stream does not reach is not
// the value read last, for another member: reading it raises as damage.
TEST_F(SmartSets, FrequencyBeyondAShortStreamRaises) {
  // Three members; the stream holds the frequencies of the first `kept`.
  auto shortSet = [&](std::vector<uint16_t> kept) {
    auto* s = new CSmartSet;
    owned.emplace_back(s);
    s->setRelease(1);
    s->InitNew(t.get(), 1, 0, nullptr);
    // Members and frequencies are written separately here. The set does not tie them together
    // while it is filled, which is what lets the stream end early.
    for (uint32_t v = 1; v <= 3; ++v) s->Append(&v, 0);
    for (uint16_t f : kept) s->FrequencyStream()->Write(f);
    s->WriteFlush();
    return s;
  };
  const struct {
    const char* name;
    std::vector<uint16_t> kept;
    int op;  // 0 the frequency of member `at`, 1 union of two, 2 intersection of two
    uint32_t at;
  } cases[] = {
      {"the second member, one frequency", {5}, 0, 1},
      {"the third member, two frequencies", {5, 9}, 0, 2},
      {"the third member, a repeated frequency", {4, 4}, 0, 2},
      {"the third member, a frequency in a half byte", {3, 70}, 0, 2},
      {"the first member, no frequency", {}, 0, 0},
      {"union of two", {5, 9}, 1, 0},
      {"intersection of two", {5}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSmartSet* damaged = shortSet(c.kept);
    // Holds the same three members with complete frequencies, so the union and the intersection
    // come to each damaged member and need its frequency.
    CSmartSet* other = Smart({{{1}, 1, {1}}, {{2}, 1, {1}}, {{3}, 1, {1}}}, true, false);
    CSmartSet* sets[] = {damaged, other};
    uint16_t freq = 0;
    EXPECT_EQ(arbortest::RaisedAt([&] {
                switch (c.op) {
                  case 0:
                    damaged->Reset();
                    // The members before it still read back as written.
                    for (uint32_t k = 0; k < c.at; ++k) {
                      // The entries that do exist must read back correctly first. For kept {5, 9}
                      // and member 2 that means 5, then 9, and the raise comes with the third
                      // read.
                      EXPECT_EQ(damaged->GetFreq(&freq), 1);
                      EXPECT_EQ(freq, c.kept[k]);
                      damaged->SeekForward(1);
                    }
                    damaged->GetFreq(&freq);
                    break;
                  case 1:
                    // The target keeps frequencies but no offsets, as the inputs have no offset
                    // stream and the test concerns the frequencies.
                    Target(true, false)->ConstructUnion(sets, 2, 1, 0);
                    break;
                  default:
                    Target(true, false)->ConstructIntersect(sets, 2, 1, 0);
                    break;
                }
              }),
              kPlaceSmartFreqShort)
        << "frequency " << freq;
  }
}

}  // namespace

namespace {

// Operations asked for members only still write one entry per member into
// the streams a target keeps: those of the set the member came from.
TEST_F(SmartSets, MembersOnlyOperationsKeepATargetsStreamsInStep) {
  CSmartSet* a = Smart({{{1}, 2, {1}}, {{4}, 1, {1}}});
  CSmartSet* b = Smart({{{2}, 3, {5}}, {{4}, 1, {1}}});
  CSmartSet* c = Smart({{{3}, 4, {7}}, {{5}, 1, {2}}});
  CSmartSet* d = Smart({{{4}, 6, {9}}, {{5}, 8, {3}}});
  // Nothing is summed or merged in these cases. For the order c, d, b, a, member (4) is in d, b
  // and a and takes d's 6 with {9}, while (5) is in c and d and takes c's 1 with {2}. A union with
  // streams requested would add the frequencies.
  const struct {
    const char* name;
    std::vector<CSmartSet*> sets;
    bool intersect;
    Hits expected;
  } cases[] = {
      {"union of three",
       {a, b, c},
       false,
       {{{1}, 2, {1}}, {{2}, 3, {5}}, {{3}, 4, {7}}, {{4}, 1, {1}}, {{5}, 1, {2}}}},
      {"union of two", {a, b}, false, {{{1}, 2, {1}}, {{2}, 3, {5}}, {{4}, 1, {1}}}},
      {"a member of several sets has the earliest one's entries",
       {c, d, b, a},
       false,
       {{{1}, 2, {1}}, {{2}, 3, {5}}, {{3}, 4, {7}}, {{4}, 6, {9}}, {{5}, 1, {2}}}},
      {"intersection", {a, b}, true, {{{4}, 1, {1}}}},
  };
  // The loop variable c hides the set c above; the table already holds the pointers, so nothing is
  // lost.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operations may reorder the array they are given, so they get a copy and the constant
    // table stays as written.
    std::vector<CSmartSet*> sets = c.sets;
    CSmartSet* target = Target();
    if (c.intersect) {
      // The flags are 0 although the target keeps both streams; it is this combination that the
      // test is about.
      target->ConstructIntersect(sets.data(), static_cast<int16_t>(sets.size()), 0, 0);
    } else {
      target->ConstructUnion(sets.data(), static_cast<int16_t>(sets.size()));
    }
    EXPECT_EQ(Read(target), c.expected);
  }
}

}  // namespace

namespace {

// A range of a set's members, searched from wherever the source stands.
TEST_F(SmartSets, RangeOfMembersFromAnyPosition) {
  // In member order (2, 0) comes after (2) and before (3), so a range up to (2, 0) holds (1) and
  // (2).
  CSmartSet* source =
      Smart({{{1}, 1, {1}}, {{2}, 1, {1}}, {{2, 0}, 1, {1}}, {{3}, 1, {1}}, {{7}, 1, {1}}});
  // The low bound is included and the high one is not. With 4 steps the source stands on (7), and
  // a range from (1) to (3) makes the search go back from there; -1 puts it at the end of the set.
  const struct {
    const char* name;
    int steps;  // forward steps after a reset; -1: walked to the end
    Member low, high;
    Members expected;
  } cases[] = {
      {"from the start", 0, {2}, {7}, {{2}, {2, 0}, {3}}},
      {"from behind the range", 4, {1}, {3}, {{1}, {2}, {2, 0}}},
      {"from the end", -1, {1}, {2, 0}, {{1}, {2}}},
      {"from the end, low the last member", -1, {7}, {8}, {{7}}},
      {"low above every member", -1, {8}, {9}, {}},
      {"high not above low", 0, {3}, {3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source->Reset();
    if (c.steps < 0) {
      while (source->SeekForward(1)) {
      }
    } else {
      // Zero steps leave the source on its first member.
      source->SeekForward(static_cast<uint32_t>(c.steps));
    }
    const CTumbler low = T(c.low), high = T(c.high);
    CSmartSet* range = Target(false, false);
    range->ConstructRange(t.get(), source, &low, &high);
    EXPECT_EQ(ReadForward(range), c.expected);
  }
}

}  // namespace
