// The substring trie: what a buffer counts, where strings are cut, a pool
// that fills, and the frequent strings taken for a table.
#include "server4/service/trie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server4/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

uint32_t CountOf(const CTrie& trie, const std::string& s) {
  return trie.CountOf(reinterpret_cast<const unsigned char*>(s.data()),
                      static_cast<int>(s.size()));
}

int Add(CTrie& trie, const std::string& s) {
  return trie.AddBuffer(reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<int>(s.size()));
}

TEST(Trie, ThePoolIsTheLargestTheIndicesAllowOrWhatIsAskedAndNeverTooSmall) {
  struct Case {
    unsigned bytes;
    unsigned capacity;  // 0: refused
  } const cases[] = {
      {0, CTrie::kMaxCells},
      {4 * 0xffff, 0xffff},
      {1u << 20, CTrie::kMaxCells},  // more than the indices reach
      {64 * 1024, 16384},
      {4 * (512 + 6), 512 + 6},  // one cell more than the roots and the margin
      {4 * (512 + 5), 0},
      {4 * 100, 0},
      {3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CTrie trie;
    const CException e = Raised([&] { trie.Construct(c.bytes, 7); });
    if (c.capacity == 0) {
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), kPlaceTrieTooSmall) << e.GetMessage();
      // A trie that was refused counts nothing and reports itself full.
      EXPECT_EQ(Add(trie, "1234"), 1);
    } else {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
      EXPECT_EQ(trie.Capacity(), c.capacity);
      EXPECT_EQ(trie.Used(), CTrie::kRootCells);
    }
  }
}

// Only runs of non-letters are counted; a byte that cannot extend a string
// counted fewer than 3 times is not counted itself, and the string before
// it is counted once more; a letter or a space ends a string.
TEST(Trie, ABufferCountsItsRunsOfNonLetters) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, uint32_t>> counts;
  } const cases[] = {
      {"12.12.12.12",
       {{"1", 4}, {"2", 4}, {".", 3}, {"12", 1}, {".1", 1}, {"2.", 0}, {"12.", 0}}},
      {"12a12", {{"1", 3}, {"2", 1}, {"12", 1}, {"a", 0}, {"2a", 0}}},
      // The tab that cannot extend the new string is counted on its own;
      // the digit after it starts again.
      {"12 12\t12", {{"1", 3}, {"2", 2}, {"12", 1}, {"\t", 2}, {" ", 0}}},
      {"Zz aA", {{"Z", 0}, {"z", 0}, {"a", 0}, {"A", 0}, {" ", 0}}},
      // Bytes above 0x7f, digits and punctuation alike.
      {"\xe9\xe9\xe9\xe9\xe9", {{"\xe9", 5}, {"\xe9\xe9", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CTrie trie;
    trie.Construct(0, 0);
    EXPECT_EQ(Add(trie, c.text), 0);
    for (const auto& [s, n] : c.counts) EXPECT_EQ(CountOf(trie, s), n) << "'" << s << "'";
  }
}

TEST(Trie, StringsAreCutAtTwentyOneBytes) {
  const std::string run = "0123456789!#$%&()*+,-./:;<=>";  // 28 distinct bytes
  CTrie trie;
  trie.Construct(0, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Add(trie, run + " "), 0);
  EXPECT_GT(CountOf(trie, run.substr(0, 21)), 0u);
  EXPECT_EQ(CountOf(trie, run.substr(0, 22)), 0u);
  // Past the cut the counting goes on along the vines: strings that start
  // further into the run grow as well.
  EXPECT_GT(CountOf(trie, run.substr(7, 21)), 0u);
  EXPECT_TRUE(trie.CheckLinks());
}

// A string new to the trie needs a node for it and for each shorter suffix
// it lacks; when they do not all fit, none is made, so that no node's vine
// names a node that was never made.
TEST(Trie, AFullPoolMakesNoHalfChainAndKeepsWhatWasCounted) {
  // "12" counted four times: the roots, then the node of 12.
  const std::string warm = "12 12 12 12 12 ";
  struct Case {
    unsigned free;  // cells free after the node of 12
    int result;
  } const cases[] = {{8, 1}, {10, 1}, {11, 0}, {40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    CTrie trie;
    trie.Construct(4 * (CTrie::kRootCells + CTrie::kNodeCells + c.free), 0);
    ASSERT_EQ(Add(trie, warm), 0);
    ASSERT_EQ(trie.Used(), CTrie::kRootCells + CTrie::kNodeCells);
    const uint32_t threes = CountOf(trie, "3");
    // 123 needs the nodes of 123 and of 23.
    EXPECT_EQ(Add(trie, "123"), c.result);
    if (c.result) {
      EXPECT_EQ(trie.Used(), CTrie::kRootCells + CTrie::kNodeCells);
      EXPECT_EQ(CountOf(trie, "123"), 0u);
      EXPECT_EQ(CountOf(trie, "23"), 0u);
      EXPECT_EQ(CountOf(trie, "3"), threes);
      EXPECT_TRUE(trie.CheckLinks());
      // What was counted is still there to take.
      std::vector<unsigned char> area(8, 0xee);
      trie.GetCommon(area.data(), static_cast<int>(area.size()));
      EXPECT_EQ(area, std::vector<unsigned char>(8, 0xee));
    } else {
      EXPECT_EQ(trie.Used(), CTrie::kRootCells + 3 * CTrie::kNodeCells);
      EXPECT_EQ(CountOf(trie, "123"), 1u);
      EXPECT_EQ(CountOf(trie, "23"), 1u);
      EXPECT_EQ(CountOf(trie, "3"), threes + 1);
    }
  }
  // Filling a small pool with ever new strings ends in a full report, and
  // the pool is never overrun.
  CTrie trie;
  trie.Construct(4 * 700, 0);
  int full = 0;
  for (int i = 0; i < 2000 && !full; ++i) {
    std::string s;
    for (int k = 0; k < 6; ++k) s += static_cast<char>('0' + (i * 7 + k * 3) % 10);
    full = Add(trie, s + "." + s + " ");
  }
  EXPECT_EQ(full, 1);
  EXPECT_LE(trie.Used(), trie.Capacity());
  EXPECT_TRUE(trie.CheckLinks());
  std::vector<unsigned char> area(300, 0);
  trie.GetCommon(area.data(), static_cast<int>(area.size()));
  EXPECT_TRUE(trie.CheckLinks());
}

TEST(Trie, TheCommonAreaHoldsStringsOfFourBytesOrMoreAtItsEnd) {
  struct Case {
    const char* name;
    std::string text;  // added 30 times
    int size;
    std::string tail;  // the area's last bytes; the ones before stay 0xee
  } const cases[] = {
      {"strings of 3 bytes or shorter", "x 12 y 345 z .. ", 40, ""},
      {"one string of four", "alpha 1234 qz ", 40, "1234"},
      {"an area too short for it", "alpha 1234 qz ", 3, ""},
      {"the area exactly as long", "alpha 1234 qz ", 4, "1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTrie trie;
    trie.Construct(0, 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Add(trie, c.text), 0);
    std::vector<unsigned char> area(c.size, 0xee);
    trie.GetCommon(area.data(), c.size);
    std::string expected(c.size - c.tail.size(), '\xee');
    expected += c.tail;
    EXPECT_EQ(std::string(area.begin(), area.end()), expected);
  }
}

// Two runs that never meet: each is taken once, the first taken last in
// the area, and taking one decays it so that it does not come again.
TEST(Trie, StringsTakenDecaySoThatOthersFollow) {
  CTrie trie;
  trie.Construct(0, 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Add(trie, "a 1234 b #$%&! c "), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Add(trie, "a #$%&! c "), 0);
  std::vector<unsigned char> area(20, 0);
  trie.GetCommon(area.data(), 20);
  const std::string got(area.begin(), area.end());
  EXPECT_EQ(got, std::string(11, '\0') + "1234#$%&!");
}

}  // namespace
