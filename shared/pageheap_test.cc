#include "shared/pageheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

class PageHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { m_heap = PageHeapCreate(0); }
  void TearDown() override { PageHeapDestroy(m_heap); }

  char* Alloc(unsigned flags = 0) { return static_cast<char*>(PageHeapAlloc(m_heap, flags)); }
  // Blocks the heap holds, found through its tables.
  size_t BlockCount() const {
    size_t count = 0;
    for (int t = 0; t < m_heap->m_tableCount; ++t) {
      for (uint32_t e = 0; e < kPageHeapTableEntries; ++e) count += m_heap->m_tables[t][e].block != nullptr;
    }
    return count;
  }

  // Table order of the block that starts at `block`.
  std::pair<int, uint32_t> SlotOf(const char* block) const {
    for (int t = 0; t < m_heap->m_tableCount; ++t) {
      for (uint32_t e = 0; e < kPageHeapTableEntries; ++e) {
        if (m_heap->m_tables[t][e].block == block) return {t, e};
      }
    }
    return {-1, 0};
  }

  tagPAGEHEAP* m_heap = nullptr;
};

TEST_F(PageHeapTest, SixteenPagesFillABlockAndTheSeventeenthStartsAnother) {
  std::vector<char*> pages;
  for (int i = 0; i < 17; ++i) pages.push_back(Alloc());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pages[i], pages[0] + i * kPageHeapPageSize) << "page " << i;
  }
  EXPECT_TRUE(pages[16] < pages[0] || pages[16] >= pages[0] + kPageHeapBlockSize);
  EXPECT_EQ(BlockCount(), 2u);
  EXPECT_EQ(m_heap->m_pagesInUse, 17u);
  for (char* p : pages) {
    std::memset(p, 0x5A, kPageHeapPageSize);  // every page is writable whole
    PageHeapFree(m_heap, p);
  }
  EXPECT_EQ(m_heap->m_pagesInUse, 0u);
  // Only the reserve page's block is left.
  EXPECT_EQ(BlockCount(), 1u);
  EXPECT_EQ(m_heap->m_cachedPage, pages[16]);
}

TEST_F(PageHeapTest, FreedPageIsKeptForTheNextRequest) {
  char* a = Alloc();
  char* b = Alloc();
  std::memset(a, 0x77, kPageHeapPageSize);
  PageHeapFree(m_heap, a);
  EXPECT_EQ(m_heap->m_cachedPage, a);
  char* again = Alloc(1);
  EXPECT_EQ(again, a);
  for (uint32_t i = 0; i < kPageHeapPageSize; ++i) ASSERT_EQ(again[i], 0);
  EXPECT_EQ(m_heap->m_cachedPage, nullptr);
  PageHeapFree(m_heap, again);
  PageHeapFree(m_heap, b);  // `again` is really released now, b kept
  EXPECT_EQ(m_heap->m_cachedPage, b);
  EXPECT_EQ(Alloc(), b);
  EXPECT_EQ(Alloc(), a);  // the lowest free page of the partly used block
}

TEST_F(PageHeapTest, FirstBlockInTableOrderWithAFreePageServesFirst) {
  std::vector<char*> pages;
  for (int i = 0; i < 32; ++i) pages.push_back(Alloc());
  // Page 5 of the second block, then page 3 of the first leave the reserve
  // for their blocks; page 9 of the second block stays in reserve.
  PageHeapFree(m_heap, pages[16 + 5]);
  PageHeapFree(m_heap, pages[3]);
  PageHeapFree(m_heap, pages[16 + 9]);
  EXPECT_EQ(Alloc(), pages[16 + 9]);
  const bool firstBlockFirst = SlotOf(pages[0]) < SlotOf(pages[16]);
  char* earlier = firstBlockFirst ? pages[3] : pages[16 + 5];
  char* later = firstBlockFirst ? pages[16 + 5] : pages[3];
  EXPECT_EQ(Alloc(), earlier);
  EXPECT_EQ(Alloc(), later);
  EXPECT_EQ(m_heap->m_partlyTable, -1);  // both blocks full again
  for (char* p : pages) PageHeapFree(m_heap, p);
}

TEST_F(PageHeapTest, EmptiedBlocksAndTablesGoBack) {
  std::vector<char*> pages;
  for (int i = 0; i < 16 * 40; ++i) pages.push_back(Alloc());
  EXPECT_EQ(BlockCount(), 40u);
  std::mt19937 random(7);
  std::shuffle(pages.begin(), pages.end(), random);
  for (char* p : pages) PageHeapFree(m_heap, p);
  EXPECT_EQ(BlockCount(), 1u);  // the reserve page's
  EXPECT_EQ(m_heap->m_tableCount, 1);
  // Freeing the reserve through a new free leaves nothing but that page.
  char* p = Alloc();
  char* q = Alloc();
  PageHeapFree(m_heap, p);
  PageHeapFree(m_heap, q);
  EXPECT_EQ(BlockCount(), 1u);
}

TEST_F(PageHeapTest, ForeignAndRepeatedFreesAreIgnored) {
  char* a = Alloc();
  char* b = Alloc();
  char stack[64];
  PageHeapFree(m_heap, stack);
  PageHeapFree(m_heap, a + 100);  // not a page boundary
  PageHeapFree(m_heap, nullptr);
  EXPECT_EQ(m_heap->m_pagesInUse, 2u);
  PageHeapFree(m_heap, a);
  PageHeapFree(m_heap, a);  // already the reserve
  EXPECT_EQ(m_heap->m_pagesInUse, 1u);
  PageHeapFree(m_heap, b);
  PageHeapFree(m_heap, a);  // really released already
  EXPECT_EQ(m_heap->m_pagesInUse, 0u);
  // Both pages come back once each.
  char* x = Alloc();
  char* y = Alloc();
  EXPECT_NE(x, y);
  EXPECT_EQ(std::set<char*>({x, y}), std::set<char*>({a, b}));
}

TEST_F(PageHeapTest, RandomTrafficKeepsPagesApart) {
  std::mt19937 random(99);
  std::vector<std::pair<char*, char>> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || random() % 100 < 52) {
      char* page = Alloc();
      const char fill = static_cast<char>(random());
      std::memset(page, fill, kPageHeapPageSize);
      live.emplace_back(page, fill);
    } else {
      const size_t i = random() % live.size();
      auto [page, fill] = live[i];
      ASSERT_EQ(page[0], fill);
      ASSERT_EQ(page[kPageHeapPageSize - 1], fill);
      PageHeapFree(m_heap, page);
      live[i] = live.back();
      live.pop_back();
    }
    ASSERT_EQ(m_heap->m_pagesInUse, live.size());
  }
  for (auto [page, fill] : live) {
    ASSERT_EQ(page[100], fill);
    PageHeapFree(m_heap, page);
  }
  EXPECT_EQ(BlockCount(), 1u);
}

}  // namespace
