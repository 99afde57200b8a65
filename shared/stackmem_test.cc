#include "shared/stackmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

bool HeapIsEmpty(const tagHEAP* heap) { return heap->m_blocks.next == &heap->m_blocks; }

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override { m_heap = HpCreate(0, 0); }
  void TearDown() override { HpDestroy(m_heap); }
  tagHEAP* m_heap = nullptr;
};

TEST_F(StackTest, BlocksComeFromTheTopDownAndKeepTheirContents) {
  CStackNoDealloc stack(m_heap);
  struct Block {
    char* p;
    size_t size;
  };
  std::vector<Block> blocks;
  // Sizes that cross several page changes, including one bigger than a page.
  const size_t sizes[] = {1, 100, 1000, 2000, 1500, 3000, 10000, 16, 4064, 0, 700};
  for (size_t size : sizes) {
    auto* p = static_cast<char*>(stack.Allocate(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, static_cast<int>(blocks.size() + 1), size);
    blocks.push_back({p, size});
  }
  for (size_t i = blocks.size(); i-- > 0;) {
    for (size_t k = 0; k < blocks[i].size; ++k) {
      ASSERT_EQ(blocks[i].p[k], static_cast<char>(i + 1)) << "block " << i;
    }
    stack.Release(blocks[i].p, blocks[i].size);
  }
}

TEST_F(StackTest, ReleasedSpaceIsReusedAcrossPageChanges) {
  CStackNoDealloc stack(m_heap);
  // Four blocks of 1008 bytes fill a page's 4064; the fifth starts a page.
  void* first[4];
  for (void*& p : first) p = stack.Allocate(1000);
  void* secondPage = stack.Allocate(1000);
  char* firstPage = static_cast<char*>(first[3]) - CStackNoDealloc::kPageHeader;
  EXPECT_TRUE(static_cast<char*>(secondPage) < firstPage ||
              static_cast<char*>(secondPage) >= firstPage + 4096);
  stack.Release(secondPage, 1000);
  // Back on the first page: its free room is where it was.
  void* small = stack.Allocate(16);
  EXPECT_EQ(static_cast<char*>(small), static_cast<char*>(first[3]) - 16);
  stack.Release(small, 16);
  // The emptied page was kept: the next page change takes it again.
  EXPECT_EQ(stack.Allocate(1000), secondPage);
}

TEST_F(StackTest, OnlyTheMostRecentBlockIsReleased) {
  CStackNoDealloc stack(m_heap);
  auto* a = static_cast<char*>(stack.Allocate(64));
  auto* b = static_cast<char*>(stack.Allocate(64));
  stack.Release(a, 64);  // out of order: ignored
  auto* c = static_cast<char*>(stack.Allocate(64));
  EXPECT_TRUE(c + 64 <= b) << "a live block was handed out again";
  stack.Release(c, 64);
  stack.Release(b, 64);
  EXPECT_EQ(stack.Allocate(64), b);
}

TEST_F(StackTest, PagesGoBackToTheirHeap) {
  {
    CStackNoDealloc stack(m_heap);
    for (int i = 0; i < 10; ++i) stack.Allocate(3000);
    stack.Allocate(20000);
    EXPECT_FALSE(HeapIsEmpty(m_heap));
  }
  EXPECT_TRUE(HeapIsEmpty(m_heap));
}

TEST_F(StackTest, ScopedBlocksEndInReverseOrder) {
  CStackNoDealloc stack(m_heap);
  void* outer;
  void* inner;
  {
    CStackMemory a(&stack, 200);
    outer = a.Get();
    {
      CStackMemory b(&stack, 4000);  // starts a page
      inner = b;
      std::memset(b.Get(), 1, 4000);
    }
    CStackMemory c(&stack, 4000);
    EXPECT_EQ(c.Get(), inner);
  }
  CStackMemory d(&stack, 200);
  EXPECT_EQ(d.Get(), outer);
}

TEST_F(StackTest, HeldOnTheHeapItNames) {
  auto* stack = new (m_heap, 0) CStackNoDealloc(m_heap);
  stack->Allocate(10);
  delete stack;
  EXPECT_TRUE(HeapIsEmpty(m_heap));
}

}  // namespace
