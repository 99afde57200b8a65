#include "server4/index/fastheap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server4/index/indexerrors.h"
#include "server4/storage/page/pagecache.h"
#include "shared/heap.h"
#include "shared/testing/raises.h"

namespace {

// Every test leaves the library-wide budget as it found it.
class FastHeapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    heap.Reset();
    CFastHeap::SetBudgetForTesting(0);
  }
  CFastHeap heap;
};

constexpr uint32_t kKB = 1024;
constexpr uint32_t kMB = 1024 * kKB;

TEST(FastHeapBudget, FromSystemMemoryAndReserve) {
  const struct {
    uint32_t system;
    int32_t external;
    uint32_t reserve;
    bool ok;
    uint32_t budget;
  } cases[] = {
      // No reserve: the whole system memory.
      {64 * kMB, 1 * kMB, 0, true, 64 * kMB},
      // A reserve leaving enough room beyond what is in use.
      {64 * kMB, 1 * kMB, 16 * kMB, true, 48 * kMB},
      // A reserve leaving less than 512 KB beyond what is in use.
      {64 * kMB, 1 * kMB, 63 * kMB, true, 1 * kMB + 512 * kKB},
      // The largest reserve (all 32 bits: the small session of the phrase
      // check) gives the memory in use plus 512 KB on any machine ...
      {64 * kMB, 1 * kMB, 0xFFFFFFFF, true, 1 * kMB + 512 * kKB},
      {0x80000000u, 1 * kMB, 0xFFFFFFFF, true, 1 * kMB + 512 * kKB},
      {3u * 1024 * kMB, 1 * kMB, 0xFFFFFFFF, true, 1 * kMB + 512 * kKB},
      {0xFFFFFFFF, 1 * kMB, 0xFFFFFFFF, true, 1 * kMB + 512 * kKB},
      {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, true, 0x7FFFFFFFu + 512 * kKB},
      // ... and fails as any other when even that does not fit.
      {1 * kMB, 1 * kMB, 0xFFFFFFFF, false, 0},
      // Any other reserve above 2^31 - 1 counts as 2^31 - 1: on a machine
      // of 4 GB what is left above 2 GB, never a wrapped value.
      {0xFFFFFFFF, 1 * kMB, 0xFFFFFFFE, true, 0x80000000u},
      {0xFFFFFFFF, 0, 0x80000000u, true, 0x80000000u},
      {64 * kMB, 1 * kMB, 0x80000000u, true, 1 * kMB + 512 * kKB},
      // Exactly 512 KB beyond what is in use.
      {1 * kMB + 512 * kKB, 1 * kMB, 0, true, 1 * kMB + 512 * kKB},
      // The system memory cannot cover what is in use plus 512 KB.
      {1 * kMB, 1 * kMB, 0, false, 0},
      {0, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t budget = 0;
    EXPECT_EQ(CFastHeap::ComputeBudget(c.system, c.external, c.reserve, &budget), c.ok)
        << c.system << " " << c.reserve;
    if (c.ok) {
      EXPECT_EQ(budget, c.budget) << c.system << " " << c.reserve;
    }
  }
}

TEST_F(FastHeapTest, ConstructUsesTheSystemMemoryAndKeepsTheBudget) {
  heap.Construct(0);
  uint32_t expected = 0;
  ASSERT_TRUE(CFastHeap::ComputeBudget(OSSizeMemory(), CFastHeap::GetExternalSize(), 0, &expected));
  EXPECT_EQ(CFastHeap::GetMaxSize(), expected);
  // A second construction keeps the budget, whatever its reserve.
  CFastHeap other;
  other.Construct(0xFFFFFFFF);
  EXPECT_EQ(CFastHeap::GetMaxSize(), expected);
  other.Reset();
  // Reset makes the next construction compute it again.
  EXPECT_EQ(CFastHeap::GetMaxSize(), 0u);
}

TEST_F(FastHeapTest, TheLargestReserveGivesTheMemoryInUsePlus512KB) {
  // Whatever this machine's memory (often clamped to 4 GB), the small
  // session of the phrase check gets only 512 KB beyond what is in use.
  heap.Construct(CFastHeap::kLargestReserve);
  ASSERT_EQ(CFastHeap::GetMaxSize(),
            static_cast<uint32_t>(CFastHeap::GetExternalSize()) + CFastHeap::kMinimumRoom);
  std::vector<void*> pieces;
  EXPECT_THROW(for (;;) pieces.push_back(heap.AllocAlign(1024)), uint32_t);
  EXPECT_LE(CFastHeap::GetInternalSize(), CFastHeap::kMinimumRoom);
  EXPECT_GT(pieces.size() * 1024, CFastHeap::kMinimumRoom / 2);
}

TEST_F(FastHeapTest, PiecesFromBothEndsDoNotOverlap) {
  heap.Construct(0);
  std::vector<std::pair<unsigned char*, size_t>> pieces;
  for (size_t i = 0; i < 3000; ++i) {
    const size_t size = 1 + (i * 37) % 300;
    auto* p = static_cast<unsigned char*>(i % 3 ? heap.AllocAlign(size) : heap.AllocBytes(size));
    if (i % 3) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % CFastHeap::kAlign, 0u);
    }
    std::memset(p, static_cast<int>(i & 0xFF), size);
    pieces.emplace_back(p, size);
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (size_t k = 0; k < pieces[i].second; ++k) {
      ASSERT_EQ(pieces[i].first[k], static_cast<unsigned char>(i & 0xFF)) << i;
    }
  }
  // Byte pieces in one block follow each other.
  heap.AllocAlign(8);
  ASSERT_GE(heap.GetFree(), 12u);
  auto* a = static_cast<unsigned char*>(heap.AllocBytes(5));
  EXPECT_EQ(heap.AllocBytes(7), a + 5);
  EXPECT_GT(CFastHeap::GetInternalSize(), 0u);
  heap.Reset();
  EXPECT_EQ(CFastHeap::GetInternalSize(), 0u);
}

TEST_F(FastHeapTest, BlocksAreAtMost64KBUnlessAPieceNeedsMore) {
  heap.Construct(0);
  heap.AllocAlign(16);
  EXPECT_EQ(CFastHeap::GetInternalSize(), CFastHeap::kBlockSize);
  EXPECT_EQ(heap.GetFree(), CFastHeap::kBlockSize - CFastHeap::kBlockHeader - 16);
  // A piece larger than a block gets a block of its own size.
  auto* big = static_cast<unsigned char*>(heap.AllocAlign(200 * kKB));
  std::memset(big, 1, 200 * kKB);
  EXPECT_GE(CFastHeap::GetInternalSize(), CFastHeap::kBlockSize + 200 * kKB);
}

TEST_F(FastHeapTest, PastTheBudgetThrowsTheNumberOneAndStaysUsable) {
  CFastHeap::SetBudgetForTesting(200 * kKB);
  heap.Construct(0);
  const uint32_t budget = CFastHeap::GetMaxSize();
  EXPECT_EQ(budget, CFastHeap::GetCurrentSize() + 200 * kKB);

  // A piece larger than the room left throws the plain number.
  try {
    heap.AllocAlign(300 * kKB);
    FAIL() << "no throw";
  } catch (uint32_t value) {
    EXPECT_EQ(value, kFastHeapExhausted);
  }

  size_t taken = 0;
  bool exhausted = false;
  for (int i = 0; i < 100000 && !exhausted; ++i) {
    try {
      std::memset(heap.AllocAlign(100), 0, 100);
      taken += 100;
    } catch (uint32_t value) {
      EXPECT_EQ(value, kFastHeapExhausted);
      exhausted = true;
    }
  }
  ASSERT_TRUE(exhausted);
  EXPECT_LE(taken, 200 * kKB);
  EXPECT_GT(taken, 150 * kKB);
  // The blocks never pass the budget: the last one takes the room left.
  EXPECT_LE(CFastHeap::GetInternalSize(), 200 * kKB);
  EXPECT_EQ(CFastHeap::GetRoom(), 0u);

  // The heap stays usable: the current block still serves what fits, and a
  // reset gives everything back with the test budget still in force.
  EXPECT_NO_THROW(heap.AllocBytes(heap.GetFree()));
  heap.Reset();
  EXPECT_EQ(CFastHeap::GetInternalSize(), 0u);
  heap.Construct(0xFFFFFFFF);
  EXPECT_EQ(CFastHeap::GetMaxSize(), CFastHeap::GetCurrentSize() + 200 * kKB);
  EXPECT_NO_THROW(heap.AllocAlign(1000));
}

TEST_F(FastHeapTest, APieceNearTheWholeAddressRangeNeverWrapsTheBlockSize) {
  // A budget of all 32 bits and a piece whose block, rounded up, would pass
  // 4 GB: the heap must refuse it, not take a small block for it.
  CFastHeap::SetBudgetForTesting(0xFFFFFFFF);
  heap.Construct(0);
  if (CFastHeap::GetCurrentSize() != 0) GTEST_SKIP() << "storage memory in use";
  ASSERT_EQ(CFastHeap::GetMaxSize(), 0xFFFFFFFFu);
  const size_t size = 0xFFFFFFFFu - CFastHeap::kBlockHeader - CFastHeap::kAlign - 4;
  EXPECT_THROW(heap.AllocBytes(size), uint32_t);
  EXPECT_THROW(heap.AllocAlign(size), uint32_t);
  EXPECT_EQ(CFastHeap::GetInternalSize(), 0u);
}

TEST_F(FastHeapTest, LargeBlocks) {
  CFastHeap::SetBudgetForTesting(200 * kKB);
  heap.Construct(0);
  auto* table = static_cast<unsigned char*>(heap.AllocLarge(100 * kKB));
  for (uint32_t i = 0; i < 100 * kKB; ++i) ASSERT_EQ(table[i], 0) << i;
  EXPECT_EQ(CFastHeap::GetInternalSize(), 100 * kKB + CFastHeap::kBlockHeader);
  // Beyond the budget: null from the asking form, and a CException of the
  // heap, not the number, from the other; nothing is taken either way.
  EXPECT_EQ(heap.TryAllocLarge(100 * kKB), nullptr);
  EXPECT_EQ(CFastHeap::GetInternalSize(), 100 * kKB + CFastHeap::kBlockHeader);
  const CException e = arbortest::Raised([&] { heap.AllocLarge(100 * kKB); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceFastHeapNoLarge);
  heap.Reset();
  EXPECT_EQ(CFastHeap::GetInternalSize(), 0u);
}

TEST_F(FastHeapTest, SetArrayTablesAndGrowth) {
  heap.Construct(0);
  CSetArray array;
  array.Construct(2 * CSetArray::kTableEntries, &heap);
  const size_t freeAtStart = heap.GetFree();

  std::vector<int> objects(5000);
  for (uint32_t i = 0; i < CSetArray::kTableEntries; ++i) {
    EXPECT_EQ(array.Expand(&objects[i]), i);
  }
  EXPECT_EQ(freeAtStart - heap.GetFree(), CSetArray::kTableBytes);
  // The 1,025th entry takes a second table.
  EXPECT_EQ(array.Expand(&objects[1024]), 1024u);
  EXPECT_EQ(freeAtStart - heap.GetFree(), 2 * CSetArray::kTableBytes);

  // Past the capacity it was sized for, the top table grows.
  for (uint32_t i = 1025; i < objects.size(); ++i) array.Expand(&objects[i]);
  ASSERT_EQ(array.GetCurrentSize(), objects.size());
  for (uint32_t i = 0; i < objects.size(); ++i) ASSERT_EQ(array[i], &objects[i]) << i;
  array[7] = nullptr;
  EXPECT_EQ(array[7], nullptr);
}

TEST_F(FastHeapTest, SetArrayKeepsItsEntriesWhenTheHeapRunsOut) {
  CFastHeap::SetBudgetForTesting(64 * kKB);
  heap.Construct(0);
  CSetArray array;
  array.Construct(0, &heap);
  std::vector<int> objects(64 * 1024);
  uint32_t added = 0;
  try {
    for (; added < objects.size(); ++added) array.Expand(&objects[added]);
  } catch (uint32_t) {
  }
  ASSERT_LT(added, objects.size());
  EXPECT_EQ(array.GetCurrentSize(), added);
  for (uint32_t i = 0; i < added; ++i) ASSERT_EQ(array[i], &objects[i]);
}

}  // namespace
