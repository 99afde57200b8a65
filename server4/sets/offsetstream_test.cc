/*
 * Checks the offset coding against bytes held in memory: exact stored forms, refused and damaged
 * input, seeks in both directions and past the end, and appending from any offset. Members are
 * plain lists of rising offsets; WriteLists turns them into Write calls and ReadRest turns the
 * stream back into lists, so most checks compare lists. ReadRest starts at the current offset and
 * does not rewind, which lets the tests check where a seek has left the stream.
 */
#include "server4/sets/offsetstream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// Counts backward steps of the bytes, to see which way a seek went.
class CMemoryOffsets : public TMemoryBytes<COffsetCode> {
 public:
  int backward = 0;

 protected:
  uint32_t BackSource(uint32_t n) override {
    // A request to go back by no bytes is not a move and would spoil the check that a seek did not
    // go backward.
    if (n != 0) ++backward;
    return TMemoryBytes<COffsetCode>::BackSource(n);
  }
};

using Lists = std::vector<std::vector<uint32_t>>;

void WriteLists(COffsetCode* o, const Lists& lists) {
  for (const auto& l : lists) {
    // The flag goes with the final offset of a list; an empty list would write nothing and so add
    // no member.
    for (size_t i = 0; i < l.size(); ++i) o->Write(l[i], i + 1 == l.size());
  }
}

std::unique_ptr<CMemoryOffsets> BuildOffsets(const Lists& lists) {
  auto o = std::make_unique<CMemoryOffsets>();
  WriteLists(o.get(), lists);
  // No ending call is needed before this, unlike with frequencies: Write codes each offset at once
  // and holds none back.
  o->Reset();
  return o;
}

// Decodes members from the current offset to the end.
Lists ReadRest(COffsetCode* o) {
  Lists out;
  uint32_t offset;
  bool last;
  // False between members. When reading starts inside a member, the first list holds only the
  // offsets left in it.
  bool open = false;
  while (o->Read(&offset, &last)) {
    if (!open) out.emplace_back();
    out.back().push_back(offset);
    open = !last;
  }
  return out;
}

Lists RandomLists(std::mt19937& rng, size_t n) {
  Lists out(n);
  for (auto& l : out) {
    // Starting at 0 matters because the offset after a 0 is coded whole and not as a gap, a case
    // of its own in both Write and Advance.
    uint32_t o = rng() % 4 == 0 ? 0 : static_cast<uint32_t>(rng() % 100);
    const size_t count = 1 + rng() % 6;
    for (size_t k = 0; k < count; ++k) {
      l.push_back(o);
      // The added 1 keeps the offsets strictly rising, as Write demands.
      o += 1 + static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 100000 : rng() % 5);
    }
  }
  return out;
}

using arbortest::RaisedAt;

TEST(OffsetStream, StoredBytes) {
  const struct {
    Lists lists;
    // Each number is twice the gap plus the last flag. For {5, 9}: 5 gives 10, and 9 gives 2 * (9
    // - 5 - 1) + 1 = 7. After a 0 the next offset is whole, so {0, 1} gives 0 and 2 * 1 + 1 = 3.
    // For 64 the number is 129, too large for the seven bits of a single byte.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{{5, 9}}, {0x0A, 0x07}},
      {{{0}}, {0x01}},
      {{{0, 1}}, {0x00, 0x03}},
      {{{5, 9}, {2}}, {0x0A, 0x07, 0x05}},
      {{{64}}, {0x80, 0x01}},
  };
  for (const auto& c : cases) {
    auto o = BuildOffsets(c.lists);
    EXPECT_EQ(o->bytes, c.bytes);
    o->Reset();
    EXPECT_EQ(ReadRest(o.get()), c.lists);
  }
}

TEST(OffsetStream, OffsetsMustRise) {
  CMemoryOffsets o;
  o.Write(5, false);
  EXPECT_EQ(RaisedAt([&] { o.Write(5, true); }), kPlaceOffsetOrder);
  CMemoryOffsets z;
  z.Write(0, false);
  // The previous offset is 0 here just as at a member's start, so the order check has to rest on
  // m_started.
  EXPECT_EQ(RaisedAt([&] { z.Write(0, true); }), kPlaceOffsetOrder);
  CMemoryOffsets big;
  // The largest codable gap is 0x7FFFFFFF, since doubling a larger one would not fit 32 bits.
  EXPECT_EQ(RaisedAt([&] { big.Write(0x80000000u, true); }), kPlaceOffsetOverflow);
}

TEST(OffsetStream, DamagedStreamsRaise) {
  CMemoryOffsets o;
  // Both five-byte numbers end in an even byte, so neither closes the member and their gaps add
  // up.
  o.bytes = {0x8E, 0xFE, 0xFE, 0xFE, 0x7E, 0x8E, 0xFE, 0xFE, 0xFE, 0x7E, 0x02};  // passes 32 bits
  EXPECT_EQ(RaisedAt([&] { o.Reset(); ReadRest(&o); }), kPlaceOffsetOverflow);
}

TEST(OffsetStream, SeekBackToTheStartResets) {
  // Members of two bytes, so that the backward seek leaves the window.
  const uint32_t members = 8 * CStreamBytes::kWindow;
  auto o = BuildOffsets(Lists(members, {3, 8}));
  ASSERT_TRUE(o->SeekTo(10));
  o->backward = 0;
  // From member 10, going back would pass 10 members and starting over passes none, so the seek
  // resets and takes no backward step.
  ASSERT_TRUE(o->SeekTo(0));
  EXPECT_EQ(o->backward, 0);
  ASSERT_TRUE(o->SeekTo(members - 10));
  // Here the target is only kWindow members back but far from the start, so the bytes are scanned
  // backward, two for each member passed.
  ASSERT_TRUE(o->SeekTo(members - 10 - CStreamBytes::kWindow));
  EXPECT_GT(o->backward, 0);
  uint32_t offset;
  bool last;
  o->GetOffset(&offset, &last);
  EXPECT_EQ(offset, 3u);
  EXPECT_FALSE(last);
}

// A seek to a member the stream does not have fails, leaves no current
// member, and does not stop later seeks from finding the members it has.
TEST(OffsetStream, SeeksPastTheEndFailAndLeaveLaterSeeksSound) {
  const Lists lists = {{5}, {7}, {2, 4}};
  const struct {
    const char* name;
    std::vector<uint32_t> before;  // seeks made first, each to a missing member
    uint32_t n;
  } cases[] = {
      {"forward past the end, then back", {5}, 1},
      {"one past the end, then back", {3}, 1},
      {"one past the end, then the first", {3}, 0},
      {"twice past the end, then the last", {4, 9}, 2},
      {"past the end from the start, then the first", {7}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = BuildOffsets(lists);
    for (uint32_t m : c.before) {
      // A failed seek drops the position to kNoPosition, so the next seek rewinds first and does
      // not count from a stale member.
      EXPECT_FALSE(o->SeekTo(m));
      EXPECT_TRUE(o->atEnd());
      EXPECT_EQ(o->GetPosition(), COffsetCode::kNoPosition);
    }
    ASSERT_TRUE(o->SeekTo(c.n));
    EXPECT_EQ(o->GetPosition(), c.n);
    EXPECT_TRUE(o->AtFirstOffset());
    uint32_t offset;
    bool last;
    o->GetOffset(&offset, &last);
    EXPECT_EQ(offset, lists[c.n][0]);
    EXPECT_EQ(last, lists[c.n].size() == 1);
  }
  // From inside the last member, and after reading to the end.
  auto o = BuildOffsets(lists);
  ASSERT_TRUE(o->SeekTo(2));
  // The seek must first step over the 4 that ends member 2, and only then finds that nothing
  // follows.
  EXPECT_FALSE(o->SeekTo(3));
  ASSERT_TRUE(o->SeekTo(2));
  EXPECT_EQ(ReadRest(o.get()), (Lists{{2, 4}}));
  // Reading to the end leaves the position on member 2, so this seek goes forward from there and
  // runs out, unlike one made after a failed seek.
  EXPECT_FALSE(o->SeekTo(3));
  ASSERT_TRUE(o->SeekTo(1));
  EXPECT_EQ(ReadRest(o.get()), (Lists{{7}, {2, 4}}));
}

class OffsetStreamProperty : public ::testing::TestWithParam<int> {};

TEST_P(OffsetStreamProperty, WriteReadSeekAppend) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Lists lists = RandomLists(rng, 1 + rng() % 300);
  auto o = BuildOffsets(lists);
  ASSERT_EQ(ReadRest(o.get()), lists);
  // Seeks to members in any order, from any offset within a member.
  for (int k = 0; k < 100; ++k) {
    const uint32_t n = static_cast<uint32_t>(rng() % lists.size());
    ASSERT_TRUE(o->SeekTo(n));
    ASSERT_EQ(o->GetPosition(), n);
    uint32_t offset;
    bool last;
    o->GetOffset(&offset, &last);
    ASSERT_EQ(offset, lists[n][0]);
    ASSERT_EQ(last, lists[n].size() == 1);
    // Takes at most size - 1 steps and so stays inside member n; the next seek then starts from
    // its middle or its last offset.
    for (uint32_t s = static_cast<uint32_t>(rng() % lists[n].size()); s > 0; --s) o->Advance();
  }
  // Appending slices, from a member's first offset or from inside it.
  CMemoryOffsets out;
  Lists expected;
  o->Reset();
  uint32_t at = 0;
  while (at < lists.size()) {
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 20);
    // Sometimes starts the slice inside its first member; what is left of that member still counts
    // as one of the n.
    size_t skip = rng() % 3 == 0 ? rng() % lists[at].size() : 0;
    for (size_t s = 0; s < skip; ++s) o->Advance();
    out.Append(o.get(), n);
    for (uint32_t j = at; j < at + n && j < lists.size(); ++j) {
      expected.push_back(j == at ? std::vector<uint32_t>(lists[j].begin() + skip, lists[j].end())
                                 : lists[j]);
    }
    at += n;
    if (at < lists.size()) {
      // Append must leave the source on the first offset of the member after the slice, ready for
      // the next round.
      ASSERT_EQ(o->GetPosition(), at);
      ASSERT_TRUE(o->AtFirstOffset());
    }
  }
  out.Reset();
  ASSERT_EQ(ReadRest(&out), expected);
  // Copy of the rest from inside a member.
  const uint32_t from = static_cast<uint32_t>(rng() % lists.size());
  o->SeekTo(from);
  // Moves off the first offset where the member has a second one, so Copy has to code that offset
  // anew from 0 before it takes over the remaining bytes.
  if (lists[from].size() > 1) o->Advance();
  CMemoryOffsets rest;
  rest.Copy(o.get());
  rest.Reset();
  Lists tail(lists.begin() + from, lists.end());
  if (tail[0].size() > 1) tail[0].erase(tail[0].begin());
  ASSERT_EQ(ReadRest(&rest), tail);
}

INSTANTIATE_TEST_SUITE_P(Seeds, OffsetStreamProperty, ::testing::Range(1, 31));

}  // namespace
