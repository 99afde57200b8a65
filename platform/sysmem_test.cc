#include "platform/sysmem.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

bool AllBytes(const void* block, size_t from, size_t to, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < to; ++i)
    if (bytes[i] != value) return false;
  return true;
}

TEST(SysMem, BlocksAreRoundedAlignedAndOptionallyZeroed) {
  struct Case {
    size_t size, systemSize;
  } cases[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 8192}, {65536, 65536}, {16384 + 20, 20480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    for (bool zero : {false, true}) {
      void* block = plat::SysAlloc(c.size, zero);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      EXPECT_EQ(plat::SysSize(block), c.systemSize);
      if (zero) {
        EXPECT_TRUE(AllBytes(block, 0, c.systemSize, 0));
      }
      memset(block, 0xA5, c.systemSize);  // the whole system size is usable
      plat::SysFree(block);
    }
  }
  EXPECT_EQ(plat::SysSize(nullptr), 0u);
  plat::SysFree(nullptr);
}

TEST(SysMem, ReAllocKeepsContentsAndZeroesTheGrowth) {
  void* block = plat::SysAlloc(4096, false);
  ASSERT_NE(block, nullptr);
  memset(block, 0x5A, 4096);

  void* grown = plat::SysReAlloc(block, 3 * 4096 + 1, true);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(plat::SysSize(grown), 4u * 4096);
  EXPECT_TRUE(AllBytes(grown, 0, 4096, 0x5A));
  EXPECT_TRUE(AllBytes(grown, 4096, 4 * 4096, 0));

  void* shrunk = plat::SysReAlloc(grown, 100, false);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(plat::SysSize(shrunk), 4096u);
  EXPECT_TRUE(AllBytes(shrunk, 0, 4096, 0x5A));

  void* fresh = plat::SysReAlloc(nullptr, 10, true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(plat::SysSize(fresh), 4096u);
  plat::SysFree(fresh);
  plat::SysFree(shrunk);
}

TEST(SysMem, ImpossibleSizesFailWithoutHarm) {
  EXPECT_EQ(plat::SysAlloc(SIZE_MAX, false), nullptr);
  EXPECT_EQ(plat::SysAlloc(SIZE_MAX - 4096, true), nullptr);
  void* block = plat::SysAlloc(4096, false);
  ASSERT_NE(block, nullptr);
  memset(block, 0x33, 4096);
  for (size_t size : {SIZE_MAX, SIZE_MAX / 2}) {
    EXPECT_EQ(plat::SysReAlloc(block, size, false), nullptr);
    EXPECT_EQ(plat::SysSize(block), 4096u);
    EXPECT_TRUE(AllBytes(block, 0, 4096, 0x33));
  }
  plat::SysFree(block);
}

TEST(SysMem, FreeMemoryComesFromTheSystemOrTheOverride) {
  const uint64_t real = plat::SysFreeMemory();
  EXPECT_GT(real, 0u);
  plat::SetFreeMemoryOverride(12345678);
  EXPECT_EQ(plat::SysFreeMemory(), 12345678u);
  plat::SetFreeMemoryOverride(0);
  EXPECT_GT(plat::SysFreeMemory(), 0u);
}

}  // namespace

TEST(SysMem, SizeMemoryIsThreeQuartersOfTheFreeMemoryOrTheFigureSet) {
  struct Case {
    uint64_t free;
    uint32_t expected;
  } cases[] = {{4000, 3000}, {133336, 100002}, {uint64_t{1} << 40, UINT32_MAX}};
  for (const Case& c : cases) {
    plat::SetFreeMemoryOverride(c.free);
    EXPECT_EQ(plat::SizeMemory(), c.expected) << c.free;
  }
  plat::SetSizeMemoryOverride(100000);
  EXPECT_EQ(plat::SizeMemory(), 100000u);  // whatever the free memory
  plat::SetSizeMemoryOverride(0);
  EXPECT_EQ(plat::SizeMemory(), UINT32_MAX);  // computed again
  plat::SetFreeMemoryOverride(0);
  EXPECT_GT(plat::SizeMemory(), 0u);
}
