// Record ids: the packing of a position into 16 bytes and back, the
// comparison of positions, the cache an open corpus keeps, the access
// flags and the key of a corpus's own options.
#include "server3/service/recordid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "server3/storage/v3test.h"

namespace v3 {
namespace {

// Unused levels stay 0. The list must not exceed 64 values, since nothing checks it here.
aeRecordID Position(std::initializer_list<uint32_t> levels) {
  aeRecordID t;
  for (uint32_t v : levels) t.levels[t.depth++] = v;
  return t;
}

// Returns all 16 bytes, so a comparison also covers those after the ending 0.
std::vector<uint8_t> Bytes(const ::tagCRPID& id) {
  const auto* b = reinterpret_cast<const uint8_t*>(&id);
  return std::vector<uint8_t>(b, b + 16);
}

::tagCRPID Id(std::initializer_list<uint8_t> bytes) {
  ::tagCRPID id{};
  // Bytes not listed stay 0, so Id({1, 0}) is the reserved id 1.0.0.0. The list must hold at most
  // 16 bytes.
  std::memcpy(&id, std::data(bytes), bytes.size());
  return id;
}

TEST(RecordIds, PositionsPackIntoTheirBytesAndBack) {
  struct Case {
    std::vector<uint32_t> levels;
    std::vector<uint8_t> packed;  // the id's first bytes; the rest stays 0
  };
  // The cases sit at the edges of the number form: 126 is the last level to fit one byte and 127
  // the first to need two. 0xFFFFFFFF is packed as 2^32, read back as 14, 2046, 262142, 33554431
  // and then 2^32. Fourteen one-byte levels and the 0 fill the 15 bytes allowed.
  const Case cases[] = {
      {{0}, {1, 0}},
      {{0, 127}, {1, 0x80, 0x00, 0}},  // 127 + 1 = 128 needs two bytes
      {{126}, {127, 0}},
      {{5, 1}, {6, 2, 0}},
      {{0xFFFFFFFFu}, {0x8E, 0xFE, 0xFE, 0xFF, 0x00, 0}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}},
  };
  for (const Case& c : cases) {
    aeRecordID t;
    for (uint32_t v : c.levels) t.levels[t.depth++] = v;
    ::tagCRPID id{};
    ASSERT_EQ(SrvMgr_EncodeTumbler(&t, &id), 1);
    std::vector<uint8_t> expected = c.packed;
    expected.resize(16, 0);
    EXPECT_EQ(Bytes(id), expected);
    aeRecordID back;
    ASSERT_EQ(SrvMgr_DecodeTumbler(&id, &back), 1);
    ASSERT_EQ(back.depth, t.depth);
    for (uint16_t i = 0; i < t.depth; ++i) EXPECT_EQ(back.levels[i], t.levels[i]);
  }
}

TEST(RecordIds, PackingStopsBeforeTheSixteenthByte) {
  // 15 levels and the ending 0 would need all 16 bytes.
  aeRecordID t = Position({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  ::tagCRPID id{};
  // A filler other than 0 shows which bytes the call touched. The 15 levels go into bytes 0 to 14
  // before the ending 0 is refused.
  std::memset(&id, 0xEE, sizeof id);
  EXPECT_EQ(SrvMgr_EncodeTumbler(&t, &id), 0);
  EXPECT_EQ(Bytes(id)[15], 0xEE) << "nothing is written into the last byte";
  aeRecordID wide = Position({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_EQ(SrvMgr_EncodeTumbler(&wide, &id), 0) << "three five-byte numbers and the 0";
  aeRecordID deep;
  // One more than the array holds: the depth has to be refused before any level is read.
  deep.depth = 65;
  EXPECT_EQ(SrvMgr_EncodeTumbler(&deep, &id), 0);
}

TEST(RecordIds, IdsThatNameNoPositionAreRefused) {
  // The first id is refused at its fifth byte, where the number passes 2^32, and not by running
  // out of bytes. The second decodes 16 levels and then finds no 0. The last two differ from a
  // valid id only in the size of their number.
  const ::tagCRPID cases[] = {
      Id({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}),
      Id({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),  // no ending 0
      Id({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x81}),      // ... and cut inside a number
      Id({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0}),                        // a level past 32 bits
      Id({0x8E, 0xFE, 0xFE, 0xFF, 0x01, 0}),                        // 2^32 + 1: just past
  };
  for (const ::tagCRPID& id : cases) {
    aeRecordID t;
    EXPECT_EQ(SrvMgr_DecodeTumbler(&id, &t), 0) << testing::PrintToString(Bytes(id));
    // A refused id may leave levels already decoded in t, so only the bound on the depth is
    // checked.
    EXPECT_LE(t.depth, kRecordLevels);
  }
  ::tagCRPID empty{};
  // Starts with a depth of 1 to show that decoding resets it; a first byte of 0 ends the position
  // at once.
  aeRecordID t = Position({9});
  EXPECT_EQ(SrvMgr_DecodeTumbler(&empty, &t), 1);
  EXPECT_EQ(t.depth, 0);
}

TEST(RecordIds, PositionsCompareLevelByLevelThenByDepth) {
  struct Case {
    aeRecordID a, b;
    int order;
  };
  // {6} against {5, 9} shows that a level decides before the depth does. 0xFFFFFFFF against 1
  // would come out negative if the levels were subtracted as 32-bit numbers. {1, 2, 3} against {1}
  // gives 2, the plain difference of the depths.
  const Case cases[] = {
      {Position({5, 1}), Position({5}), 1},     {Position({5}), Position({6}), -1},
      {Position({6}), Position({5, 9}), 1},     {Position({5}), Position({5}), 0},
      {Position({5, 2}), Position({5, 3}), -1}, {Position({0xFFFFFFFFu}), Position({1}), 1},
      {Position({1, 2, 3}), Position({1}), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(SrvMgr_TumblerCmp(&c.a, &c.b), c.order);
}

TEST(RecordIds, TheCacheKeepsTheLatest25AndRefusesTheReservedId) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  RecordIDCache cache;
  ::tagCRPID first{};
  // One more position than the cache holds, so the last pass pushes out {0, 7}, whose id is kept
  // in first.
  for (uint32_t i = 0; i < 26; ++i) {
    const aeRecordID t = Position({i, 7});
    ::tagCRPID id;
    std::memset(&id, 0xAA, sizeof id);
    cache.GetRecordID(&t, &id);
    if (i == 0) first = id;
    EXPECT_EQ(Bytes(id)[15], 0) << "bytes 4 to 15 are cleared first";
  }
  EXPECT_EQ(cache.Count(), 25);
  EXPECT_EQ(cache.Entries().front().tumbler.levels[0], 1u) << "the 26th reused the first entry";
  aeRecordID back;
  // Storing this pair again reuses the oldest entry, now {1, 7}, which is why the count stays at
  // 25.
  cache.GetRecordTumbler(&first, &back);  // decoded again, not found in the cache
  EXPECT_EQ(back.depth, 2);
  EXPECT_EQ(back.levels[0], 0u);
  EXPECT_EQ(cache.Count(), 25);

  // Position {0} was never put in the cache, so this id is not found there and reaches the check
  // for the reserved id.
  const ::tagCRPID reserved = Id({1, 0});
  EXPECT_EQ(arbortest::Raised([&] { cache.GetRecordTumbler(&reserved, &back); }).GetType(), 5);
  const ::tagCRPID bad = Id({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(arbortest::Raised([&] { cache.GetRecordTumbler(&bad, &back); }).GetType(), 5);
  // Fifteen one-byte levels and the ending 0 need 16 bytes, one more than an id may use.
  const aeRecordID tooDeep = Position({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  ::tagCRPID id{};
  EXPECT_EQ(arbortest::Raised([&] { cache.GetRecordID(&tooDeep, &id); }).GetType(), 1);

  // The refused calls above stored nothing, so the count drops from 25 to 24 here.
  cache.RemoveTumblerFromCache(&first);
  const uint16_t before = cache.Count();
  cache.RemoveTumblerFromCache(&reserved);  // not there: nothing happens
  EXPECT_EQ(cache.Count(), before);
}

TEST(RecordIds, TheMessageFormHasItsLevelsFromByteTwo) {
  uint8_t out[2 + 4 * kRecordLevels];
  std::memset(out, 0xEE, sizeof out);
  TumblerToMessageBytes(Position({1, 0x01020304u}), out);
  // Two levels take 2 + 4 * 2 = 10 bytes; the eleventh still holds the filler, so nothing is
  // written past the last level.
  const std::vector<uint8_t> expected = {2, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0xEE};
  EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
}

TEST(OpenCorpus, AccessFlagsAndTheCorpusKey) {
  struct Flags {
    uint16_t code, status;
    uint32_t privileges, flags;
  };
  // With all privilege bits set, only bits 2 and 4 add flags, which gives the same value as status
  // 1. A code other than 0 outweighs even full privileges.
  for (const Flags& f :
       {Flags{0, 0, 0, 0x01000000u}, Flags{0, 0, 2, 0x01030000u}, Flags{0, 0, 4, 0x01040000u},
        Flags{0, 0, 0xFFFFFFFFu, 0x01070000u}, Flags{0, 1, 0, 0x01070000u},
        Flags{6, 0, 0xFFFFFFFFu, 0x01000000u}, Flags{1, 0, 0, 0x01000000u}}) {
    EXPECT_EQ(AccessFlags(f.code, f.status, f.privileges), f.flags) << f.code << " " << f.status;
  }
  struct Key {
    const char* title;
    const char* key;
  };
  // Dots pass unchanged, but no backslash of a title survives, so "..\..\x" stays a single key
  // component below 31CRP.
  for (const Key& k : {Key{"Cases", "Software\\Arbor\\3\\Server\\31CRP\\Cases"},
                       Key{"Law\\Cases", "Software\\Arbor\\3\\Server\\31CRP\\Law%5CCases"},
                       Key{"100%", "Software\\Arbor\\3\\Server\\31CRP\\100%25"},
                       Key{"..\\..\\x", "Software\\Arbor\\3\\Server\\31CRP\\..%5C..%5Cx"}}) {
    char out[256];
    CorpusKeyPath(k.title, out, sizeof out);
    EXPECT_STREQ(out, k.key);
  }
  // The prefix takes 30 characters and three escapes bring the path to 39, which with the closing
  // 0 fills the buffer exactly; a fourth is dropped.
  char small[40];
  CorpusKeyPath("\\\\\\\\\\\\\\\\\\\\", small, sizeof small);
  EXPECT_LT(std::strlen(small), sizeof small);
  const std::string cut = small;
  EXPECT_EQ(cut.substr(cut.size() - 3), "%5C") << "an escape is never cut: " << cut;
}

}  // namespace
}  // namespace v3
