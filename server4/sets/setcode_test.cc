#include "server4/sets/setcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

constexpr int kDeepest = CTumbler::kMaxDepth;
constexpr uint32_t MAX = CSetCode::kMaxLevelValue;
constexpr uint32_t NONE = CSetCode::kNoOrdinal;

using Bytes = std::vector<uint8_t>;

using arbortest::RaisedAt;

TEST(SetNumbers, BytesAndLimits) {
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x00}},
      {16511, {0xFF, 0x7F}},
      {16512, {0x80, 0x80, 0x00}},
      {2113663, {0xFF, 0xFF, 0x7F}},
      {2113664, {0x80, 0x80, 0x80, 0x00}},
      {270549119, {0xFF, 0xFF, 0xFF, 0x7F}},
      {270549120, {0x80, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFFu, {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}},
  };
  for (const auto& c : cases) {
    CMemorySet s;
    s.WriteNumber(c.value);
    EXPECT_EQ(s.bytes, c.bytes) << c.value;
    EXPECT_EQ(CStreamBytes::NumberLength(c.value), c.bytes.size());
  }
  // A sequence reads back in both directions.
  CMemorySet s;
  for (const auto& c : cases) s.WriteNumber(c.value);
  uint32_t v;
  for (const auto& c : cases) {
    ASSERT_TRUE(s.ReadNumberForward(&v));
    EXPECT_EQ(v, c.value);
  }
  EXPECT_FALSE(s.ReadNumberForward(&v));
  for (size_t i = std::size(cases); i-- > 0;) {
    ASSERT_TRUE(s.ReadNumberBackward(&v));
    EXPECT_EQ(v, cases[i].value);
  }
  EXPECT_FALSE(s.ReadNumberBackward(&v));
}

TEST(SetNumbers, DamagedNumbersRaise) {
  const struct {
    Bytes bytes;
    bool backward;
    int place;
  } cases[] = {
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, kPlaceNumberLong},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, kPlaceNumberBackLong},
      {{0x81}, false, kPlaceNumberCut},
      {{0x05, 0x81}, true, kPlaceNumberBackEnd},
      {{0x8F, 0xFE, 0xFE, 0xFE, 0x7F}, false, kPlaceNumberTooLarge},
      {{0x8F, 0xFE, 0xFE, 0xFE, 0x7F}, true, kPlaceNumberTooLarge},
  };
  for (const auto& c : cases) {
    CMemorySet s;
    s.bytes = c.bytes;
    uint32_t v;
    if (c.backward) s.pos = s.bytes.size();
    EXPECT_EQ(RaisedAt([&] { c.backward ? s.ReadNumberBackward(&v) : s.ReadNumberForward(&v); }),
              c.place);
  }
}

TEST(SetCode, StoredBytes) {
  const struct {
    Members members;
    Bytes bytes;
  } cases[] = {
      {{}, {}},
      {{{1}}, {0x06}},
      {{{1}, {2}}, {0x00, 0x07}},
      {{{1}, {2}, {3}}, {0x00, 0x08}},
      {{{1}, {1, 5}, {2}}, {0x06, 0x01, 0x0A, 0x04, 0x0A, 0x04, 0x06}},
      {{{MAX}}, {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}},
      // A jump, then a run of one (plain 1) and a run of two (operator 0).
      {{{5}, {6}}, {0x0A, 0x06}},
      {{{5}, {6}, {7}}, {0x0A, 0x00, 0x07}},
      // Two or more levels deeper: operator 3 opens and closes.
      {{{1}, {1, 2, 3, 4}}, {0x06, 0x03, 0x07, 0x08, 0x03, 0x09}},
      // Differs at the deepest level and goes deeper: operator 2.
      {{{1, 2}, {1, 4, 7}}, {0x02, 0x06, 0x03, 0x07, 0x02, 0x07, 0x03, 0x0C}},
      // Up two levels and down again: operator 4, left value, operator 1.
      {{{1, 2, 3}, {2, 1}},
       {0x02, 0x06, 0x07, 0x03, 0x08, 0x04, 0x08, 0x07, 0x01, 0x06, 0x03, 0x06}},
      // The starting position itself as the first member.
      {{{0}, {0, 0}}, {0x05, 0x01, 0x05}},
  };
  for (const auto& c : cases) {
    auto s = BuildSet(c.members);
    EXPECT_EQ(s->bytes, c.bytes) << ::testing::PrintToString(c.members);
    EXPECT_EQ(ReadForward(s.get()), c.members);
    EXPECT_EQ(ReadBackward(s.get()), c.members);
    EXPECT_EQ(s->Order(), c.members.size());
  }
}

TEST(SetCode, EmptySet) {
  auto s = BuildSet({});
  EXPECT_TRUE(s->bytes.empty());
  EXPECT_EQ(s->Reset(), 0);
  EXPECT_EQ(s->State(), 3);
  EXPECT_EQ(s->GetPosition(), NONE);
  EXPECT_EQ(s->Order(), 0u);
  uint32_t ordinal = 0;
  CTumbler t = T({1});
  EXPECT_EQ(s->FTok2RTok(&t, &ordinal), -1);
  EXPECT_EQ(ordinal, NONE);
  CTumbler out;
  EXPECT_EQ(s->Read(&out), 0);
  EXPECT_EQ(s->Locate(&t), -1);
  EXPECT_EQ(s->Count(&t, &t, &ordinal), 0u);
  EXPECT_EQ(ordinal, NONE);
}

TEST(SetCode, CursorEdges) {
  auto s = BuildSet({{1}, {2}, {3}, {7}, {7, 1}});
  CTumbler out;
  // Read of the last member copies it and gives 0.
  ASSERT_EQ(s->Seek(4), 1);
  EXPECT_EQ(s->Read(&out), 0);
  EXPECT_EQ(out, T({7, 1}));
  EXPECT_TRUE(s->atEnd());
  // Seek to the current ordinal after the end clears the flag.
  EXPECT_EQ(s->Seek(4), 1);
  EXPECT_FALSE(s->atEnd());
  // Stepping back from the first member gives the starting position, then fails.
  ASSERT_EQ(s->Seek(0), 1);
  EXPECT_EQ(s->SeekBackward(1), 1);
  EXPECT_EQ(s->GetPosition(), NONE);
  EXPECT_EQ(s->SeekBackward(1), 0);
  EXPECT_TRUE(s->atBeginning());
  EXPECT_EQ(s->SeekForward(2), 1);
  EXPECT_EQ(Current(s.get()), Member({2}));
  // Too long a step stops on the last member and learns the count.
  auto u = BuildSet({{1}, {2}, {3}, {7}, {7, 1}});
  u->SetKnownCount(CSetCode::kUnknownCount);
  EXPECT_EQ(u->SeekForward(10), 0);
  EXPECT_EQ(u->GetPosition(), 4u);
  EXPECT_EQ(u->KnownCount(), 5u);
  // Order with an unknown count leaves the cursor on the first member.
  u->SetKnownCount(CSetCode::kUnknownCount);
  u->Seek(3);
  EXPECT_EQ(u->Order(), 5u);
  EXPECT_EQ(u->GetPosition(), 0u);
}

// A member has at most the levels of a tumbler: the deepest members go
// into a tumbler and come back from one.
TEST(SetCode, SixtyThreeLevels) {
  Member deep(kDeepest);
  for (int i = 0; i < kDeepest; ++i) deep[i] = static_cast<uint32_t>(i * 3 + 1);
  Member deeper = deep;
  deeper[40] += 1;
  Members members = {{1}, deep, deeper, {MAX}};
  auto s = BuildSet(members);
  EXPECT_EQ(ReadForward(s.get()), members);
  EXPECT_EQ(ReadBackward(s.get()), members);
  EXPECT_EQ(s->Locate(deeper.data(), kDeepest - 1), 0);
  EXPECT_EQ(s->GetPosition(), 2u);
  CTumbler t;
  s->GetCurrent(&t);
  EXPECT_EQ(Member(t.Values(), t.Values() + t.Depth()), deeper);
  auto written = NewSet();
  written->Write(&t);
  Finish(written.get());
  EXPECT_EQ(ReadForward(written.get()), Members{deeper});
  // One level more is refused by both.
  EXPECT_EQ(RaisedAt([&] { t.SetDepth(kDeepest + 1); }), kPlaceTumblerDepth);
  const Member tooDeep(kDeepest + 1, 1);
  EXPECT_EQ(RaisedAt([&] { NewSet()->Append(tooDeep.data(), kDeepest); }), kPlaceAppendLevel);
}

TEST(SetCode, AppendChecksOrderAndValues) {
  const struct {
    Members before;
    Member next;
    int place;
  } cases[] = {
      {{{2}}, {2}, kPlaceAppendOrder},
      {{{2}}, {1}, kPlaceAppendOrder},
      {{{2, 5}}, {2}, kPlaceAppendOrder},
      {{{2, 5}}, {2, 4, 9}, kPlaceAppendOrder},
      {{{3}, {4}}, {4}, kPlaceAppendOrder},  // inside a pending run
      {{}, {MAX + 1}, kPlaceAppendValue},
      {{}, Member(64, 1), kPlaceAppendLevel},
      {{{2}}, {2, 0}, 0},
      {{{2, 5}}, {3}, 0},
  };
  for (const auto& c : cases) {
    auto s = NewSet();
    for (const Member& m : c.before) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    EXPECT_EQ(RaisedAt([&] { s->Append(c.next.data(), static_cast<int16_t>(c.next.size() - 1)); }),
              c.place)
        << ::testing::PrintToString(c.next);
  }
  auto s = NewSet();
  const Member near = {MAX - 1};
  EXPECT_EQ(RaisedAt([&] { s->AppendRange(near.data(), 0, 3); }), kPlaceAppendRangeValue);
}

TEST(SetCode, AppendRangeIsARun) {
  auto s = NewSet();
  const Member first = {4, 10};
  s->AppendRange(first.data(), 1, 1000);
  Finish(s.get());
  auto ref = NewSet();
  for (uint32_t k = 0; k < 1000; ++k) {
    const Member m = {4, 10 + k};
    ref->Append(m.data(), 1);
  }
  Finish(ref.get());
  EXPECT_EQ(s->bytes, ref->bytes);
  EXPECT_EQ(s->bytes.size(), 7u);  // the first member, then one run entry
  EXPECT_EQ(s->Order(), 1000u);
}

TEST(SetCode, DamagedStreamsRaise) {
  Bytes tooDeep;
  // Each entry adds a level to the first member's one: 64 in all.
  for (int i = 0; i < 63; ++i) {
    tooDeep.push_back(0x01);
    tooDeep.push_back(0x05);
  }
  const struct {
    const char* name;
    Bytes bytes;
    int place;
  } cases[] = {
      {"64 levels", tooDeep, kPlaceTooDeep},
      {"step past the largest value", {0x8E, 0xFE, 0xFE, 0xFE, 0x7F, 0x06}, kPlaceStepUp},
      {"run past the largest value", {0x8E, 0xFE, 0xFE, 0xFE, 0x7E, 0x00, 0x07}, kPlaceRunOverflow},
      {"operator without operand", {0x06, 0x01}, kPlaceOperatorAtEnd},
      {"operator as operand", {0x01, 0x02}, kPlaceOperandIsOperator},
      {"leaving the top level", {0x04, 0x05, 0x04, 0x06}, kPlaceLeaveTop},
      {"wrong left value", {0x01, 0x0A, 0x04, 0x0B, 0x04, 0x06}, kPlaceLeftValue},
      {"member cut off", {0x03, 0x06}, kPlaceMemberCut},
      {"run inside a member", {0x03, 0x06, 0x00, 0x07}, kPlaceEntryOutOfPlace},
      {"empty run", {0x00, 0x05}, kPlaceEmptyRun},
      {"member not increasing", {0x06, 0x05}, kPlaceEntryOutOfPlace},
      {"leave closing without a step", {0x01, 0x0A, 0x04, 0x0A, 0x04, 0x05}, kPlaceEntryOutOfPlace},
  };
  for (const auto& c : cases) {
    CMemorySet s;
    s.bytes = c.bytes;
    EXPECT_EQ(RaisedAt([&] { s.Order(); }), c.place) << c.name;
  }
}

TEST(SetCode, StreamChangedUnderTheCursorRaisesBackward) {
  // A page read again from a damaged file can differ from what the cursor
  // saw on its way forward: the backward step finds it out.
  // Steps of one byte, more than the reader's window holds.
  const uint32_t count = 2 * CStreamBytes::kWindow;
  Members members = {{3}, {9}};
  for (uint32_t k = 0; k < count; ++k) members.push_back({100 + 2 * k});
  auto s = BuildSet(members);
  ASSERT_EQ(s->Seek(count + 1), 1);
  ASSERT_EQ(s->bytes[1], 0x0B);
  s->bytes[1] = 0x7F;  // the step to (9) now claims 122
  EXPECT_EQ(RaisedAt([&] { s->SeekBackward(count + 1); }), kPlaceStepDown);
}

class SetCodeProperty : public ::testing::TestWithParam<int> {};

TEST_P(SetCodeProperty, AgreesWithOracle) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Members members = RandomMembers(rng, 1 + rng() % 600, GetParam() % 3 == 0 ? kDeepest : 8);
  auto s = BuildSet(members);
  ASSERT_EQ(ReadForward(s.get()), members);
  ASSERT_EQ(ReadBackward(s.get()), members);
  ASSERT_EQ(s->Order(), members.size());

  // Random seeks, in both directions, from wherever the cursor stands.
  for (int k = 0; k < 200; ++k) {
    const uint32_t n = static_cast<uint32_t>(rng() % members.size());
    ASSERT_EQ(s->Seek(n), 1);
    ASSERT_EQ(Current(s.get()), members[n]) << n;
    ASSERT_EQ(s->GetPosition(), n);
  }
  // Searches for members, for positions between them and beyond the ends.
  for (int k = 0; k < 300; ++k) {
    Member target = members[rng() % members.size()];
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        if (target.back() > 0) --target.back();
        break;
      case 2:
        target.push_back(static_cast<uint32_t>(rng() % 3));
        break;
      default:
        if (target.size() > 1) target.pop_back();
        break;
    }
    const auto it = std::lower_bound(members.begin(), members.end(), target);
    if (rng() % 2) s->Seek(static_cast<uint32_t>(rng() % members.size()));
    const int r = s->Locate(target.data(), static_cast<int16_t>(target.size() - 1));
    if (it == members.end()) {
      ASSERT_LT(r, 0);
      ASSERT_EQ(s->GetPosition(), members.size() - 1);
    } else {
      ASSERT_EQ(r == 0, *it == target);
      ASSERT_GE(r, 0);
      ASSERT_EQ(s->GetPosition(), static_cast<uint32_t>(it - members.begin()));
    }
    // SkipLess from the start gives the same member.
    s->Reset();
    const int q = s->SkipLess(target.data(), static_cast<int16_t>(target.size() - 1));
    ASSERT_EQ(q < 0, it == members.end());
    if (it != members.end()) {
      ASSERT_EQ(Current(s.get()), *it);
    }
  }
  // Counting in half-open intervals.
  for (int k = 0; k < 50; ++k) {
    Member a = members[rng() % members.size()], b = members[rng() % members.size()];
    if (b < a) std::swap(a, b);
    const CTumbler low = T(a), high = T(b);
    uint32_t first;
    const auto lo = std::lower_bound(members.begin(), members.end(), a);
    const auto hi = std::lower_bound(members.begin(), members.end(), b);
    {
      ASSERT_EQ(s->Count(&low, &high, &first), static_cast<uint32_t>(hi - lo));
      ASSERT_EQ(first, static_cast<uint32_t>(lo - members.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SetCodeProperty, ::testing::Range(1, 41));

}  // namespace

namespace {

// Stretches of plain steps at one level, of one, two and three bytes and
// steps of 1 among them, passed by every forward operation in blocks: each
// lands where a walk of single steps does, and copies code as the writer.
TEST(SetCode, PlainStretchesAgreeWithSingleSteps) {
  std::mt19937 rng(11);
  const uint32_t gaps[] = {1, 2, 3, 60, 122, 123, 124, 200, 16000, 20000, 3000000};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const bool deep = round % 4 == 3;  // under a prefix, with a member before the stretch
    Members members;
    if (deep) members.push_back({5});
    uint32_t v = rng() % 3;
    const size_t size = 1 + rng() % (round < 20 ? 40 : 3000);
    const size_t kinds = 1 + round % std::size(gaps);
    for (size_t k = 0; k < size; ++k) {
      members.push_back(deep ? Member{5, 7, v} : Member{v});
      v += gaps[rng() % kinds];
    }
    auto s = BuildSet(members);
    ASSERT_EQ(ReadForward(s.get()), members);
    ASSERT_EQ(ReadBackward(s.get()), members);
    for (int k = 0; k < 60; ++k) {
      // A target at, between or beyond members, from wherever the cursor is.
      Member t = members[rng() % members.size()];
      if (rng() % 2) t.back() += rng() % 3 == 0 ? 1 : rng() % 50000;
      if (rng() % 5 == 0) t.push_back(0);
      const auto first = std::lower_bound(members.begin(), members.end(), t);
      const int16_t level = static_cast<int16_t>(t.size() - 1);
      if (rng() % 2) {
        s->Reset();
        const int r = s->SkipLess(t.data(), level);
        if (first == members.end()) {
          ASSERT_LT(r, 0);
          ASSERT_TRUE(s->atEnd());
        } else {
          ASSERT_EQ(r == 0, *first == t);
          ASSERT_EQ(s->GetPosition(), static_cast<uint32_t>(first - members.begin()));
        }
      } else {
        const int r = s->Locate(t.data(), level);
        ASSERT_EQ(r < 0, first == members.end());
        if (first != members.end()) {
          ASSERT_EQ(Current(s.get()), *first);
          ASSERT_FALSE(s->atEnd());
        }
      }
      // Copies below the target, from a member reached by a seek.
      const uint32_t from = static_cast<uint32_t>(rng() % members.size());
      ASSERT_EQ(s->Seek(from), 1);
      auto copy = NewSet();
      copy->CopyLess(s.get(), t.data(), level, nullptr);
      Members expected;
      for (size_t i = from; i < members.size() && members[i] < t; ++i)
        expected.push_back(members[i]);
      Finish(copy.get());
      ASSERT_EQ(ReadForward(copy.get()), expected);
      ASSERT_EQ(copy->bytes, BuildSet(expected)->bytes);
      // Seeks of many members at once.
      const uint32_t n = static_cast<uint32_t>(rng() % (members.size() + 2));
      ASSERT_EQ(s->Seek(from), 1);
      ASSERT_EQ(s->SeekForward(n), from + n < members.size() ? 1 : 0);
      ASSERT_EQ(Current(s.get()), members[std::min<size_t>(from + n, members.size() - 1)]);
    }
    auto whole = NewSet();
    s->Reset();
    whole->Copy(s.get());
    Finish(whole.get());
    ASSERT_EQ(whole->bytes, s->bytes);
  }
}

// A large sparse set against a small one, as a query meets them: each
// operation gives the members the sorted vectors give, coded byte for byte
// as the writer codes them.
TEST(SetCode, SparseAlgebraWritesWhatTheWriterWrites) {
  std::mt19937 rng(50);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Members large, small;
    uint32_t v = 1 + rng() % 4;
    for (int i = 0; i < 20000; ++i) {
      large.push_back({v});
      v += 1 + rng() % (round % 2 ? 300 : 140);
    }
    for (int i = 0; i < 300; ++i) {
      // Some members of the large set, some between its members.
      const Member& m = large[rng() % large.size()];
      small.push_back(rng() % 3 ? m : Member{m[0] + 1});
    }
    std::sort(small.begin(), small.end());
    small.erase(std::unique(small.begin(), small.end()), small.end());
    auto a = BuildSet(large);
    auto b = BuildSet(small);
    for (int op = 0; op < 4; ++op) {
      SCOPED_TRACE(op);
      Members expected;
      switch (op) {
        case 0:
          std::set_union(large.begin(), large.end(), small.begin(), small.end(),
                         std::back_inserter(expected));
          break;
        case 1:
          std::set_intersection(large.begin(), large.end(), small.begin(), small.end(),
                                std::back_inserter(expected));
          break;
        case 2:
          std::set_symmetric_difference(large.begin(), large.end(), small.begin(), small.end(),
                                        std::back_inserter(expected));
          break;
        default:
          std::set_difference(large.begin(), large.end(), small.begin(), small.end(),
                              std::back_inserter(expected));
      }
      for (bool swapped : {false, true}) {
        if (swapped && op == 3) continue;
        auto out = NewSet();
        out->Operation(op, swapped ? b.get() : a.get(), swapped ? a.get() : b.get());
        Finish(out.get());
        ASSERT_EQ(ReadForward(out.get()), expected);
        ASSERT_EQ(out->bytes, BuildSet(expected)->bytes);
      }
    }
  }
}

// Damage after a long plain stretch is found by the operations that pass
// the stretch in blocks as by single steps.
TEST(SetCode, DamageAfterAPlainStretchRaises) {
  Bytes stretch(3 * CStreamBytes::kWindow / 2, 0x07);  // steps of 2
  const struct {
    const char* name;
    Bytes tail;
    int place;
  } cases[] = {
      {"a number of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x07}, kPlaceNumberLong},
      {"a number cut off at the end", {0x81, 0x82}, kPlaceNumberCut},
      {"a number above 32 bits", {0x8F, 0xFE, 0xFE, 0xFE, 0x7F, 0x07}, kPlaceNumberTooLarge},
      {"a step past the largest value", {0x8E, 0xFE, 0xFE, 0xFE, 0x7F, 0x07}, kPlaceStepUp},
      {"a step of 0", {0x05, 0x07}, kPlaceEntryOutOfPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = stretch;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const uint32_t top[] = {MAX};
    for (int op = 0; op < 4; ++op) {
      CMemorySet s;
      s.bytes = bytes;
      auto target = NewSet();
      EXPECT_EQ(RaisedAt([&] {
                  s.Reset();
                  switch (op) {
                    case 0:
                      s.Order();
                      break;
                    case 1:
                      s.SkipLess(top, 0);
                      break;
                    case 2:
                      target->Copy(&s);
                      break;
                    default:
                      target->CopyLess(&s, top, 0, nullptr);
                      break;
                  }
                }),
                c.place)
          << op;
    }
  }
}

}  // namespace

namespace {

// A step of 1 that ends what a copy takes is left pending in the target,
// as the writer leaves it, so that a next member one above joins it in a
// run: wherever the step falls among the bytes.
TEST(SetCode, AStepOfOneEndingACopyStaysPending) {
  for (uint32_t before = 0; before < 40; ++before) {
    SCOPED_TRACE(before);
    Members members = {{10}};
    for (uint32_t k = 0; k < before; ++k) members.push_back({members.back()[0] + 2});
    members.push_back({members.back()[0] + 1});
    for (uint32_t k = 0; k < 40; ++k) members.push_back({members.back()[0] + 2});
    auto s = BuildSet(members);
    const Member next = {members[before + 1][0] + 1};
    auto copy = NewSet();
    copy->CopyLess(s.get(), next.data(), 0, nullptr);
    copy->Append(next.data(), 0);
    Finish(copy.get());
    Members expected(members.begin(), members.begin() + before + 2);
    expected.push_back(next);
    EXPECT_EQ(copy->bytes, BuildSet(expected)->bytes);
  }
}

}  // namespace
