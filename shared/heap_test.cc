#include "shared/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysmem.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// More than any system gives: every allocation of this size fails.
constexpr size_t kHuge = size_t{1} << 62;

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

bool HasNoSystemBlocks(const tagHEAP* heap) { return heap->m_blocks.next == &heap->m_blocks; }

bool HasNoFreeBlocks(const tagHEAP* heap) {
  for (const HpLink& list : heap->m_free) {
    if (list.next != &list) return false;
  }
  return heap->m_freeLists[0] == 0 && heap->m_freeLists[1] == 0;
}

size_t SystemBlockCount(const tagHEAP* heap) {
  size_t count = 0;
  for (const HpLink* l = heap->m_blocks.next; l != &heap->m_blocks; l = l->next) ++count;
  return count;
}

class HeapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (tagHEAP* heap : m_heaps) HpDestroy(heap);
  }
  tagHEAP* NewHeap(uint32_t size) {
    tagHEAP* heap = HpCreate(size, 7);
    m_heaps.push_back(heap);
    return heap;
  }
  std::vector<tagHEAP*> m_heaps;
};

TEST_F(HeapTest, PageSizeFollowsTheRequestWithinLimits) {
  struct Case {
    uint32_t size;
    uint16_t pageSize;
  } cases[] = {
      {0, 16364},     {20000, 16364}, {10, 32},  {1, 24},
      {12, 32},       {13, 36},       {16344, 16364},
      {16345, 16364},  // 16348 + 20 passes the limit
      {0xFFFFFFFF, 16364},
  };
  for (const Case& c : cases) {
    tagHEAP* heap = NewHeap(c.size);
    EXPECT_EQ(heap->m_pageSize, c.pageSize) << "size " << c.size;
    EXPECT_EQ(heap->m_value, 7);
  }
  EXPECT_EQ(HpDefaultHeap()->m_pageSize, 16364);
}

TEST_F(HeapTest, FixedSizeHeapPageHoldsItsObjects) {
  tagHEAP* heap = HpCreateFS(4096, 3, 0);
  m_heaps.push_back(heap);
  EXPECT_EQ(heap->m_pageSize, 3 * (4096 + 20) + 20);
  // Three objects share one page; the fourth needs another.
  void* blocks[4];
  for (int i = 0; i < 3; ++i) blocks[i] = HpAlloc(heap, 4096, 0);
  EXPECT_EQ(SystemBlockCount(heap), 1u);
  blocks[3] = HpAlloc(heap, 4096, 0);
  EXPECT_EQ(SystemBlockCount(heap), 2u);
  for (void* b : blocks) HpFree(b);
  EXPECT_TRUE(HasNoSystemBlocks(heap));

  // Small objects: the page must still hold the count asked for.
  tagHEAP* small = HpCreateFS(1, 100, 0);
  m_heaps.push_back(small);
  std::vector<void*> objects;
  for (int i = 0; i < 100; ++i) objects.push_back(HpAlloc(small, 1, 0));
  EXPECT_EQ(SystemBlockCount(small), 1u);
  for (void* b : objects) HpFree(b);
}

TEST_F(HeapTest, RequestsAbovePageSizeAreLargeBlocks) {
  // Small blocks report their request rounded to 16; large blocks their
  // system block less the bookkeeping.
  struct Case {
    uint32_t heapSize;  // argument of HpCreate
    size_t request;
    bool large;
  } cases[] = {
      {0, 16364, false}, {0, 16365, true}, {0, 1, false}, {0, 100000, true},
      {10, 32, false},   {10, 33, true},   {10, 0, false},
  };
  for (const Case& c : cases) {
    tagHEAP* heap = NewHeap(c.heapSize);
    void* block = HpAlloc(heap, c.request, 0);
    ASSERT_NE(block, nullptr);
    const size_t expected = c.large ? RoundUp(c.request + 32, 4096) - 32
                                    : std::max<size_t>(RoundUp(c.request, 16), 16);
    EXPECT_EQ(HpSize(block), expected) << "request " << c.request;
    EXPECT_EQ(SystemBlockCount(heap), 1u);
    HpFree(block);
    EXPECT_TRUE(HasNoSystemBlocks(heap)) << "request " << c.request;
  }
}

TEST_F(HeapTest, BlocksAreAlignedAndSizesRoundToSixteen) {
  tagHEAP* heap = NewHeap(0);
  struct Case {
    size_t request;
    size_t size;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 112}, {4000, 4000}};
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    void* block = HpAlloc(heap, c.request, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(HpSize(block), c.size) << "request " << c.request;
    blocks.push_back(block);
  }
  for (void* b : blocks) HpFree(b);
  EXPECT_EQ(HpSize(nullptr), 0u);
}

TEST_F(HeapTest, ZeroFillClearsReusedMemory) {
  tagHEAP* heap = NewHeap(0);
  for (size_t size : {size_t{24}, size_t{3000}, size_t{40000}}) {
    // Keep the page alive so that the second block reuses dirty memory.
    void* keep = HpAlloc(heap, 8, 0);
    auto* dirty = static_cast<unsigned char*>(HpAlloc(heap, size, 0));
    std::memset(dirty, 0xAB, HpSize(dirty));
    HpFree(dirty);
    auto* clean = static_cast<unsigned char*>(HpAlloc(heap, size, kHeapZeroFill));
    ASSERT_NE(clean, nullptr);
    for (size_t i = 0; i < HpSize(clean); ++i) ASSERT_EQ(clean[i], 0) << "size " << size;
    HpFree(clean);
    HpFree(keep);
  }
}

TEST_F(HeapTest, FreedBlocksMergeAndEmptyPagesGoBack) {
  tagHEAP* heap = NewHeap(0);
  void* a = HpAlloc(heap, 100, 0);
  void* b = HpAlloc(heap, 100, 0);
  void* c = HpAlloc(heap, 100, 0);
  EXPECT_EQ(SystemBlockCount(heap), 1u);
  // Freeing the middle, then its neighbours, merges all three; the page
  // then covers nothing and goes back.
  HpFree(b);
  HpFree(a);
  EXPECT_EQ(SystemBlockCount(heap), 1u);
  // The most recently freed block is reused first.
  void* again = HpAlloc(heap, 200, 0);
  EXPECT_EQ(again, a);
  HpFree(again);
  HpFree(c);
  EXPECT_TRUE(HasNoSystemBlocks(heap));
  EXPECT_TRUE(HasNoFreeBlocks(heap));
}

// Many free fragments too small for the requests that follow, each held
// apart by a block in use: a request finds room without walking past them
// (a search through every free block would take minutes here), the
// fragments are reused by requests they fit, and everything still merges
// back into no pages at all.
TEST_F(HeapTest, ManySmallFreeFragmentsDoNotSlowLargerRequests) {
  tagHEAP* heap = NewHeap(0);
  constexpr size_t kCount = 200000;
  std::vector<void*> small(kCount), kept(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    small[i] = HpAlloc(heap, 16, 0);
    kept[i] = HpAlloc(heap, 16, 0);
    std::memset(kept[i], static_cast<int>(i & 0xFF), 16);
  }
  for (void* block : small) HpFree(block);
  std::vector<unsigned char*> larger(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    larger[i] = static_cast<unsigned char*>(HpAlloc(heap, 48, 0));
    ASSERT_NE(larger[i], nullptr);
    std::memset(larger[i], 0xEE, 48);
  }
  // A fragment fits a request of its size again.
  void* again = HpAlloc(heap, 16, 0);
  EXPECT_NE(std::find(small.begin(), small.end(), again), small.end());
  for (size_t i = 0; i < kCount; ++i) {
    const auto* bytes = static_cast<const unsigned char*>(kept[i]);
    ASSERT_TRUE(std::all_of(bytes, bytes + 16, [i](unsigned char b) { return b == (i & 0xFF); }))
        << i;
    HpFree(kept[i]);
    HpFree(larger[i]);
  }
  HpFree(again);
  EXPECT_TRUE(HasNoSystemBlocks(heap));
  EXPECT_TRUE(HasNoFreeBlocks(heap));
}

// Free blocks of 1024 bytes, each held apart by a block in use, share their
// list with the blocks of up to 1151 bytes: requests of 1100 bytes, which
// none of them fits, find room without walking past all of them each time
// (that walk takes minutes here), and the blocks are reused when they fit.
TEST_F(HeapTest, FreeBlocksTooSmallInTheirSizeRangeDoNotSlowRequests) {
  tagHEAP* heap = NewHeap(0);
  constexpr size_t kCount = 100000;
  std::vector<void*> blocks(2 * kCount);
  for (void*& block : blocks) block = HpAlloc(heap, 1024, 0);
  for (size_t i = 0; i < blocks.size(); i += 2) HpFree(blocks[i]);
  const auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char*> larger(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    larger[i] = static_cast<unsigned char*>(HpAlloc(heap, 1100, 0));
    ASSERT_NE(larger[i], nullptr);
    std::memset(larger[i], 0xEE, 1100);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  void* again = HpAlloc(heap, 1024, 0);
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
  HpFree(again);
  for (size_t i = 1; i < blocks.size(); i += 2) HpFree(blocks[i]);
  for (void* block : larger) HpFree(block);
  EXPECT_TRUE(HasNoSystemBlocks(heap));
  EXPECT_TRUE(HasNoFreeBlocks(heap));
}

// A free block is found in the list of its size: requests take the most
// recently freed block that fits among blocks of one size, and a bigger free
// block before a new page.
TEST_F(HeapTest, FreeBlocksOfEverySizeAreFoundAgain) {
  tagHEAP* heap = NewHeap(0);
  for (size_t size : {16u, 100u, 1000u, 1024u, 1500u, 3000u, 9000u, 16000u}) {
    void* a = HpAlloc(heap, size, 0);
    void* guard = HpAlloc(heap, 16, 0);
    void* b = HpAlloc(heap, size, 0);
    void* guard2 = HpAlloc(heap, 16, 0);
    const size_t blocks = SystemBlockCount(heap);
    HpFree(a);
    HpFree(b);
    EXPECT_EQ(HpAlloc(heap, size, 0), b) << size;
    EXPECT_EQ(HpAlloc(heap, size, 0), a) << size;
    EXPECT_EQ(SystemBlockCount(heap), blocks) << size;
    for (void* block : {a, b, guard, guard2}) HpFree(block);
  }
  EXPECT_TRUE(HasNoSystemBlocks(heap));
}

// A block of random traffic: its first `size` bytes hold `fill`.
struct Live {
  unsigned char* block;
  size_t size;
  unsigned char fill;
};
bool Intact(const Live& l) {
  return std::all_of(l.block, l.block + l.size, [&l](unsigned char b) { return b == l.fill; });
}

TEST_F(HeapTest, RandomTrafficKeepsContentsAndReturnsEveryPage) {
  tagHEAP* heap = NewHeap(4000);
  std::mt19937 random(12345);
  std::vector<Live> live;
  auto check = Intact;
  for (int step = 0; step < 20000; ++step) {
    const bool allocate = live.empty() || random() % 100 < 55;
    if (allocate) {
      const size_t size = random() % 8 == 0 ? random() % 20000 : random() % 600;
      auto* block = static_cast<unsigned char*>(HpAlloc(heap, size, 0));
      ASSERT_NE(block, nullptr);
      ASSERT_GE(HpSize(block), size);
      const auto fill = static_cast<unsigned char>(random());
      std::memset(block, fill, size);
      live.push_back({block, size, fill});
    } else {
      const size_t index = random() % live.size();
      ASSERT_TRUE(check(live[index])) << "step " << step;
      if (random() % 4 == 0) {
        // Re-allocation keeps the common part.
        const size_t size = random() % 9000;
        auto* moved = static_cast<unsigned char*>(HpReAlloc(live[index].block, nullptr, size, 0));
        ASSERT_NE(moved, nullptr);
        Live& l = live[index];
        l.block = moved;
        l.size = std::min(l.size, size);
        ASSERT_TRUE(check(l)) << "step " << step;
        std::memset(moved, l.fill, size);
        l.size = size;
      } else {
        HpFree(live[index].block);
        live[index] = live.back();
        live.pop_back();
      }
    }
  }
  for (const Live& l : live) {
    ASSERT_TRUE(check(l));
    HpFree(l.block);
  }
  EXPECT_TRUE(HasNoSystemBlocks(heap));
}

// What a walk over a heap's pages and free lists finds, by the block layout
// heap.cc describes (a 16-byte link before each page's blocks; a block's
// 16-byte header: owning heap, size word with flags in its low 4 bits, size
// of the block before it).
struct HeapWalk {
  std::string fault;       // the first inconsistency, empty when none
  size_t largestFree = 0;  // the largest free block in any page
  size_t pages = 0;
};

HeapWalk WalkHeap(const tagHEAP* heap) {
  struct Header {
    const tagHEAP* heap;
    uint32_t word;
    uint32_t prevSize;
  };
  HeapWalk walk;
  auto fail = [&walk](std::string text) {
    if (walk.fault.empty()) walk.fault = std::move(text);
  };
  std::set<const void*> freeInPages;
  for (const HpLink* l = heap->m_blocks.next; l != &heap->m_blocks; l = l->next) {
    const auto* first = reinterpret_cast<const Header*>(reinterpret_cast<const char*>(l) + 16);
    if ((first->word & ~15u) == 0) continue;  // a large block
    ++walk.pages;
    const size_t span = plat::SysSize(l) - 16;
    size_t at = 0, prevSize = 0;
    bool prevFree = false;
    while (at < span) {
      const auto* h = reinterpret_cast<const Header*>(reinterpret_cast<const char*>(first) + at);
      const uint32_t size = h->word & ~15u;
      const bool inUse = h->word & 1, isFirst = h->word & 2, isLast = h->word & 4;
      if (size < 32 || size % 16 || at + size > span) return fail("bad block size"), walk;
      if (h->heap != heap) fail("block of another heap");
      if (isFirst != (at == 0)) fail("first-block flag wrong");
      if (isLast != (at + size == span)) fail("last-block flag wrong");
      if (at && h->prevSize != prevSize) fail("size of the preceding block wrong");
      if (!inUse) {
        if (prevFree) fail("two free blocks side by side");
        if (isFirst && isLast) fail("a wholly free page kept");
        freeInPages.insert(h);
        walk.largestFree = std::max<size_t>(walk.largestFree, size);
      }
      prevFree = !inUse;
      prevSize = size;
      at += size;
    }
  }
  // Every free block of the pages in exactly one list, the lists ordered by
  // size, and the list bitmap telling the lists that hold blocks.
  std::set<const void*> listed;
  size_t previousLargest = 0;
  for (unsigned i = 0; i < kHeapFreeLists; ++i) {
    const HpLink* head = &heap->m_free[i];
    size_t smallest = SIZE_MAX, largest = 0;
    for (const HpLink* link = head->next; link != head; link = link->next) {
      if (link->next->prev != link) return fail("free list links broken"), walk;
      const auto* h = reinterpret_cast<const Header*>(reinterpret_cast<const char*>(link) - 16);
      if (!listed.insert(h).second) return fail("a free block listed twice"), walk;
      if (!freeInPages.count(h)) return fail("a listed block that is not free in a page"), walk;
      smallest = std::min<size_t>(smallest, h->word & ~15u);
      largest = std::max<size_t>(largest, h->word & ~15u);
    }
    if (largest > heap->m_freeLargest[i]) fail("a block above its list's bound");
    const bool bit = (heap->m_freeLists[i / 64] >> (i % 64)) & 1;
    if (bit != (head->next != head)) fail("list bitmap disagrees with list " + std::to_string(i));
    if (largest) {
      if (smallest <= previousLargest) fail("free lists not ordered by size");
      previousLargest = largest;
    }
  }
  if (listed.size() != freeInPages.size()) fail("a free block in no list");
  return walk;
}

// Random traffic of every kind of request (sizes from 0 to past the page
// size, re-allocations that grow, shrink and cross into large blocks, frees
// in random order) on heaps of several page sizes: after every step the
// pages tile exactly, no two free blocks stand side by side, every free
// block is in the list of its size, a small request takes a new page only
// when no free block could hold it, contents survive, and every page goes
// back at the end.
TEST_F(HeapTest, RandomTrafficKeepsEveryPageAndListConsistent) {
  for (uint32_t heapSize : {0u, 10u, 1000u, 5000u}) {
    tagHEAP* heap = NewHeap(heapSize);
    const size_t pageSize = heap->m_pageSize;
    std::mt19937 random(heapSize + 1);
    std::vector<Live> live;
    auto intact = Intact;
    auto pick = [&random, pageSize] {
      switch (random() % 6) {
        case 0:
          return size_t{random() % 64};
        case 1:
          return size_t{random() % 1100};
        case 2:
          return size_t{random() % (pageSize + 1)};
        case 3:
          return pageSize - random() % std::min<size_t>(40, pageSize);
        case 4:
          return size_t{random() % 30000};
        default:
          return size_t{1000 + random() % 3000};
      }
    };
    for (int step = 0; step < 6000; ++step) {
      const unsigned action = live.empty() ? 0 : random() % 10;
      if (action < 5) {
        const size_t size = pick();
        const HeapWalk before = WalkHeap(heap);
        const size_t needed = std::max<size_t>(RoundUp(size, 16) + 16, 32);
        auto* block = static_cast<unsigned char*>(HpAlloc(heap, size, 0));
        ASSERT_NE(block, nullptr);
        ASSERT_GE(HpSize(block), size);
        if (size <= pageSize && before.largestFree >= needed) {
          ASSERT_EQ(WalkHeap(heap).pages, before.pages)
              << "a new page for " << size << " bytes while a free block of " << before.largestFree
              << " was there";
        }
        const auto fill = static_cast<unsigned char>(random());
        std::memset(block, fill, size);
        live.push_back({block, size, fill});
      } else if (action < 7) {
        Live& l = live[random() % live.size()];
        ASSERT_TRUE(intact(l)) << step;
        const size_t size = pick();
        auto* moved = static_cast<unsigned char*>(HpReAlloc(l.block, nullptr, size, 0));
        ASSERT_NE(moved, nullptr);
        l.block = moved;
        l.size = std::min(l.size, size);
        ASSERT_TRUE(intact(l)) << step;
        std::memset(moved, l.fill, size);
        l.size = size;
      } else {
        const size_t index = random() % live.size();
        ASSERT_TRUE(intact(live[index])) << step;
        HpFree(live[index].block);
        live[index] = live.back();
        live.pop_back();
      }
      const HeapWalk walk = WalkHeap(heap);
      ASSERT_EQ(walk.fault, "") << "page size " << pageSize << ", step " << step;
    }
    while (!live.empty()) {
      const size_t index = random() % live.size();
      ASSERT_TRUE(intact(live[index]));
      HpFree(live[index].block);
      live[index] = live.back();
      live.pop_back();
      ASSERT_EQ(WalkHeap(heap).fault, "") << "page size " << pageSize;
    }
    EXPECT_TRUE(HasNoSystemBlocks(heap)) << "page size " << pageSize;
    EXPECT_TRUE(HasNoFreeBlocks(heap)) << "page size " << pageSize;
  }
}

TEST_F(HeapTest, ReAllocationKeepsContents) {
  tagHEAP* heap = NewHeap(0);
  enum Where { kSame, kMoved, kEither };
  struct Case {
    size_t from;
    size_t to;
    Where where;
  } cases[] = {
      {100, 100, kSame},      {100, 110, kSame},     // same rounded block
      {100, 200, kMoved},     {100, 30000, kMoved},  // small grows past the page size
      {30000, 100, kMoved},   {30000, 30001, kSame},  // same system block
      {30000, 90000, kEither}, {90000, 30000, kEither},  // the system block is resized
  };
  for (const Case& c : cases) {
    auto* block = static_cast<unsigned char*>(HpAlloc(heap, c.from, 0));
    for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(HpReAlloc(block, nullptr, c.to, 0));
    ASSERT_NE(moved, nullptr);
    if (c.where != kEither) {
      EXPECT_EQ(moved == block, c.where == kSame) << c.from << " -> " << c.to;
    }
    EXPECT_GE(HpSize(moved), c.to);
    EXPECT_EQ(SystemBlockCount(heap), 1u);
    for (size_t i = 0; i < std::min(c.from, c.to); ++i) {
      ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7)) << c.from << " -> " << c.to;
    }
    HpFree(moved);
    EXPECT_TRUE(HasNoSystemBlocks(heap)) << c.from << " -> " << c.to;
  }
}

TEST_F(HeapTest, ReAllocationStaysInTheBlocksOwnHeap) {
  tagHEAP* own = NewHeap(0);
  tagHEAP* other = NewHeap(0);
  void* block = HpAlloc(own, 50, 0);
  void* moved = HpReAlloc(block, other, 5000, 0);
  EXPECT_TRUE(HasNoSystemBlocks(other));
  HpFree(moved);
  EXPECT_TRUE(HasNoSystemBlocks(own));
  // A null block is a plain allocation in the heap given.
  void* fresh = HpReAlloc(nullptr, other, 10, kHeapZeroFill);
  EXPECT_EQ(SystemBlockCount(other), 1u);
  HpFree(fresh);
}

TEST_F(HeapTest, FailedReAllocationLeavesTheBlock) {
  tagHEAP* heap = NewHeap(0);
  for (size_t from : {size_t{40}, size_t{50000}}) {
    auto* block = static_cast<char*>(HpAlloc(heap, from, 0));
    std::strcpy(block, "kept");
    EXPECT_EQ(HpReAlloc(block, nullptr, kHuge, kHeapReturnNull), nullptr);
    EXPECT_STREQ(block, "kept");
    EXPECT_GE(HpSize(block), from);
    HpFree(block);
  }
}

TEST_F(HeapTest, FreeIgnoresBlocksNotInUse) {
  tagHEAP* heap = NewHeap(0);
  void* keep = HpAlloc(heap, 64, 0);
  void* block = HpAlloc(heap, 64, 0);
  HpFree(block);
  HpFree(block);  // twice: the second is ignored
  HpFree(nullptr);
  void* a = HpAlloc(heap, 64, 0);
  void* b = HpAlloc(heap, 64, 0);
  EXPECT_NE(a, b);
  HpFree(a);
  HpFree(b);
  HpFree(keep);
  EXPECT_TRUE(HasNoSystemBlocks(heap));
}

TEST_F(HeapTest, DestroyedHeapGivesNothing) {
  tagHEAP* heap = HpCreate(0, 0);
  HpAlloc(heap, 10, 0);
  HpAlloc(heap, 100000, 0);
  HpDestroy(heap);  // frees both blocks with the heap
  // The default heap cannot be destroyed.
  HpDestroy(HpDefaultHeap());
  HpDestroy(nullptr);
  void* block = HpAlloc(nullptr, 10, 0);
  EXPECT_NE(block, nullptr);
  HpFree(block);
}

// Releasors that record their calls.
std::vector<int> g_calls;
size_t g_bytesToFree[3];
size_t Release(uintptr_t argument) {
  g_calls.push_back(static_cast<int>(argument));
  size_t bytes = g_bytesToFree[argument];
  g_bytesToFree[argument] = 0;
  return bytes;
}

TEST(HeapReleasorTest, AllAreAskedMostRecentFirst) {
  g_calls.clear();
  g_bytesToFree[0] = 10;
  g_bytesToFree[1] = 0;
  g_bytesToFree[2] = 5;
  CHeapReleasor first(&Release, 0);
  CHeapReleasor second(&Release, 1);
  {
    CHeapReleasor third(&Release, 2);
    EXPECT_EQ(CHeapReleasor::AttemptRelease(), 15u);
    EXPECT_EQ(g_calls, (std::vector<int>{2, 1, 0}));
  }
  g_calls.clear();
  second.Unregister();
  second.Unregister();
  EXPECT_EQ(CHeapReleasor::AttemptRelease(), 0u);
  EXPECT_EQ(g_calls, (std::vector<int>{0}));
  g_calls.clear();
  second.Register();
  second.Register();
  CHeapReleasor::AttemptRelease();
  EXPECT_EQ(g_calls, (std::vector<int>{1, 0}));
}

TEST(HeapOutOfMemoryTest, FlagsChooseNullOrTheError) {
  g_calls.clear();
  g_bytesToFree[0] = 4096;  // frees once, then nothing
  CHeapReleasor releasor(&Release, 0);

  EXPECT_EQ(HpAlloc(nullptr, kHuge, kHeapReturnNull), nullptr);
  EXPECT_TRUE(g_calls.empty()) << "null was asked for: no releasor runs";

  EXPECT_EQ(arbortest::RaisedAt([] { HpAlloc(nullptr, kHuge, 0); }), 200);
  // The releasor freed memory once: the allocation was retried, and raised
  // when the second round freed nothing.
  EXPECT_EQ(g_calls, (std::vector<int>{0, 0}));
}

int g_handlerCalls;
int g_handlerRetries;
int CountingHandler() {
  ++g_handlerCalls;
  return g_handlerRetries-- > 0;
}

TEST(HeapOutOfMemoryTest, ReplacedHandlerDecidesOnRetry) {
  g_handlerCalls = 0;
  g_handlerRetries = 2;
  HpNewHandler previous = HpSetNewHandler(&CountingHandler);
  EXPECT_EQ(HpAlloc(nullptr, kHuge, 0), nullptr);
  EXPECT_EQ(g_handlerCalls, 3);
  EXPECT_EQ(HpSetNewHandler(previous), &CountingHandler);
  EXPECT_EQ(arbortest::Raised([&] { HpAlloc(nullptr, kHuge, 0); }).GetType(), 1);
}

struct Plain : CHeapObject {
  int value[4];
};

struct Failing : CHeapObject {
  Failing() { throw 42; }
};

TEST_F(HeapTest, ObjectsComeFromTheHeapsTheyName) {
  tagHEAP* heap = NewHeap(0);
  Plain* onDefault = new Plain;
  ASSERT_NE(onDefault, nullptr);
  EXPECT_GE(HpSize(onDefault), sizeof(Plain));
  delete onDefault;

  Plain* onHeap = new (heap, kHeapZeroFill) Plain;
  EXPECT_EQ(onHeap->value[3], 0);
  EXPECT_EQ(SystemBlockCount(heap), 1u);
  delete onHeap;
  EXPECT_TRUE(HasNoSystemBlocks(heap));

  Plain* array = new (heap, 0) Plain[100];
  EXPECT_EQ(SystemBlockCount(heap), 1u);
  delete[] array;
  EXPECT_TRUE(HasNoSystemBlocks(heap));

  // A constructor that fails gives its block back.
  EXPECT_THROW(new (heap, 0) Failing, int);
  EXPECT_TRUE(HasNoSystemBlocks(heap));

  // Standard placement still works on these classes.
  alignas(Plain) unsigned char place[sizeof(Plain)];
  Plain* placed = new (place) Plain;
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(place));
}

TEST_F(HeapTest, ObjectAllocationFailures) {
  tagHEAP* heap = NewHeap(0);
  volatile size_t hugeCount = kHuge / sizeof(Plain);  // a count known only at run time
  // Plain new yields null.
  EXPECT_EQ(new Plain[hugeCount], nullptr);
  // A heap allocation raises, even with kHeapReturnNull.
  EXPECT_EQ(arbortest::Raised([&] { new (heap, kHeapReturnNull) Plain[hugeCount]; }).GetType(), 1);
  EXPECT_EQ(arbortest::Raised([&] { new (heap, 0) Plain[hugeCount]; }).GetType(), 1);
}

TEST_F(HeapTest, ReAllocatingNewMovesObjects) {
  tagHEAP* heap = NewHeap(0);
  Plain* items = new (heap, 0) Plain[2];
  items[1].value[2] = 99;
  Plain* grown = new (HpRealloc, items) Plain[3000];  // now a large block
  EXPECT_EQ(grown[1].value[2], 99);
  EXPECT_GE(HpSize(grown), 3000 * sizeof(Plain));
  Plain* again = new (HpRealloc, grown, nullptr, 0) Plain[10];
  EXPECT_EQ(again[1].value[2], 99);
  delete[] again;
  EXPECT_TRUE(HasNoSystemBlocks(heap));

  Plain* kept = new (heap, 0) Plain[2];
  kept[0].value[0] = 5;
  volatile size_t hugeCount = kHuge / sizeof(Plain);
  EXPECT_EQ(arbortest::Raised([&] { new (HpRealloc, kept) Plain[hugeCount]; }).GetType(), 1);
  EXPECT_EQ(kept[0].value[0], 5);
  delete[] kept;
}

TEST_F(HeapTest, ThreadsShareHeapsSafely) {
  tagHEAP* shared = NewHeap(0);
  auto work = [shared](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<unsigned char*, unsigned char>> live;
    for (int step = 0; step < 5000; ++step) {
      if (live.empty() || random() % 2) {
        tagHEAP* heap = random() % 2 ? shared : nullptr;
        auto* block = static_cast<unsigned char*>(HpAlloc(heap, 1 + random() % 300, 0));
        const auto fill = static_cast<unsigned char>(seed);
        std::memset(block, fill, 1);
        live.emplace_back(block, fill);
      } else {
        const size_t i = random() % live.size();
        if (live[i].first[0] != live[i].second) return false;
        HpFree(live[i].first);
        live[i] = live.back();
        live.pop_back();
      }
    }
    for (auto& l : live) HpFree(l.first);
    return true;
  };
  bool ok[4] = {};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back([&, t] { ok[t] = work(t + 1); });
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_TRUE(HasNoSystemBlocks(shared));
}

TEST(HeapMemorySizeTest, ThreeQuartersOfFreeMemory) {
  struct Case {
    uint64_t free;
    uint32_t expected;
  } cases[] = {
      {4000, 3000},
      {4096 * 1000 + 3, 3072003},  // free - free / 4
      {uint64_t{1} << 33, 0xFFFFFFFF},  // more than 32 bits can say
  };
  for (const Case& c : cases) {
    plat::SetFreeMemoryOverride(c.free);
    EXPECT_EQ(OSSizeMemory(), c.expected) << c.free;
    EXPECT_EQ(HpTotalPhysicalRAM(), c.expected);
  }
  plat::SetFreeMemoryOverride(0);
  EXPECT_GT(HpTotalPhysicalRAM(), 0u);
}

}  // namespace
