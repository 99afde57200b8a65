/*
 * Exercises the sub-heap through its public calls and judges it by the number of segments and
 * large blocks the heap still owns. Sizes are chosen around the limits where behaviour changes:
 * the largest small request, the smallest splittable remainder and the move between small and
 * large. Most tests end by freeing everything and expecting both kinds of chunk to be gone, which
 * fails if a merge was missed.
 */
#include "objhand/common/subheap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace obj {
namespace {

// Each test has a heap of its own; destroying it here releases the chunks even when an ASSERT
// leaves the test early.
class SubHeapTest : public ::testing::Test {
 protected:
  ~SubHeapTest() override { SubHeapDestroy(&heap); }
  SubHeap heap = MakeSubHeap();
};

TEST_F(SubHeapTest, SegmentSizeIsTheLargestSmallRequest) {
  void* small = SubHeapAlloc(&heap, kDefaultSegmentSize);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 1u);
  EXPECT_EQ(SubHeapLargeCount(&heap), 0u);
  void* large = SubHeapAlloc(&heap, kDefaultSegmentSize + 1);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 1u);
  EXPECT_EQ(SubHeapLargeCount(&heap), 1u);
  // Filling each block to its full request would damage the tags if the usable room were too
  // small, and the frees below depend on those tags.
  std::memset(small, 0xAB, kDefaultSegmentSize);
  std::memset(large, 0xCD, kDefaultSegmentSize + 1);
  SubHeapFree(small);
  SubHeapFree(large);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
  EXPECT_EQ(SubHeapLargeCount(&heap), 0u);
}

TEST_F(SubHeapTest, OneBlockAllocatedAndFreedReturnsItsSegment) {
  void* p = SubHeapAlloc(&heap, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 1u);
  SubHeapFree(p);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
  EXPECT_EQ(heap.freeList, nullptr);
}

TEST_F(SubHeapTest, ARemainderBelowTheSmallestBlockIsUsedWhole) {
  // Fill a segment so that its last free block is 48 bytes: a request that
  // needs 32 would leave 16, too small for a block of its own.
  void* big = SubHeapAlloc(&heap, kDefaultSegmentSize - 48);
  // 8128 + 24 rounds up to 8160, which leaves 48 of the segment's 8208 bytes.
  ASSERT_NE(big, nullptr);
  const SubHeapFreeBlock* before = heap.freeList;
  ASSERT_NE(before, nullptr);
  void* p = SubHeapAlloc(&heap, 8);  // needs 32 of the 48
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap.freeList, nullptr) << "the remainder was split off";
  EXPECT_EQ(SubHeapBlockSize(p), 48u - 24u);
  SubHeapFree(p);
  SubHeapFree(big);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
}

// The three blocks take 128 bytes each, side by side in one segment with a free remainder behind
// them. The six orders cover merging with no neighbour, with one and with both, and each round
// starts from an empty heap.
TEST_F(SubHeapTest, FreesMergeNeighboursInAnyOrder) {
  for (int order = 0; order < 6; ++order) {
    void* blocks[3];
    for (auto& b : blocks) b = SubHeapAlloc(&heap, 100);
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int i : orders[order]) SubHeapFree(blocks[i]);
    EXPECT_EQ(SubHeapSegmentCount(&heap), 0u) << "order " << order;
  }
}

TEST_F(SubHeapTest, ReAllocKeepsTheBytesAndFailsSoftly) {
  auto* p = static_cast<uint8_t*>(SubHeapAlloc(&heap, 40));
  for (int i = 0; i < 40; ++i) p[i] = static_cast<uint8_t>(i);
  auto* q = static_cast<uint8_t*>(SubHeapReAlloc(p, 20000));  // small to large
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], i);
  EXPECT_EQ(SubHeapLargeCount(&heap), 1u);
  // The moved block was the only one in its segment, so freeing it released the segment.
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
  q = static_cast<uint8_t*>(SubHeapReAlloc(q, 70000));  // large stays large
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(SubHeapBlockSize(q), 70000u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], i);
  // The size check refuses this before realloc is called, so q still owns its bytes.
  EXPECT_EQ(SubHeapReAlloc(q, SIZE_MAX), nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], i);
  q = static_cast<uint8_t*>(SubHeapReAlloc(q, 16));  // back to small
  for (int i = 0; i < 16; ++i) ASSERT_EQ(q[i], i);
  EXPECT_EQ(SubHeapLargeCount(&heap), 0u);
  SubHeapFree(q);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
}

// Fixed seeding makes a failure repeatable. Two steps in three allocate, so many blocks are live
// at once, and about one size in ten is drawn from a range that crosses the large limit; a size of
// 0 can occur too.
TEST_F(SubHeapTest, RandomWorkKeepsEveryBlockIntactAndEndsEmpty) {
  std::mt19937 random(7);
  struct Live {
    uint8_t* p;
    size_t size;
    uint8_t fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || random() % 3) {
      const size_t size = random() % 10 == 0 ? random() % 20000 : random() % 300;
      auto* p = static_cast<uint8_t*>(SubHeapAlloc(&heap, size));
      ASSERT_NE(p, nullptr);
      const auto fill = static_cast<uint8_t>(step);
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else {
      const size_t i = random() % live.size();
      // The bytes are checked before the free, which may write list links over them.
      for (size_t k = 0; k < live[i].size; ++k) ASSERT_EQ(live[i].p[k], live[i].fill);
      SubHeapFree(live[i].p);
      // Moving the last entry into the gap avoids shifting the others; their order doesn't matter.
      live[i] = live.back();
      live.pop_back();
    }
  }
  for (const Live& l : live) SubHeapFree(l.p);
  EXPECT_EQ(SubHeapSegmentCount(&heap), 0u);
  EXPECT_EQ(SubHeapLargeCount(&heap), 0u);
}

}  // namespace
}  // namespace obj
