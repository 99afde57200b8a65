#include "server3/storage/vmp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sysmem.h"
#include "shared/heap.h"
#include "shared/options.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

std::string Option(const char* name) {
  char buffer[300] = {};
  uint32_t size = sizeof buffer;
  if (!ReadOption(3, v3test::kServerKey, name, buffer, &size)) return "(missing)";
  return buffer;
}

TEST(PageStoreStart, AnEmptyRegistryGetsTheDefaultsWrittenBack) {
  v3test::ScratchFolder folder;
  const char* temp = getenv("TEMP");
  const std::string savedTemp = temp ? temp : "";
  setenv("TEMP", folder.Dir().c_str(), 1);
  CGlobalContext::Init();
  VMPSTATE s;
  VMPGetState(&s);
  const uint64_t p = HpTotalPhysicalRAM() / 4096;
  EXPECT_EQ(s.memoryLimit, p / 10);
  EXPECT_EQ(s.minReadCache, std::max<uint64_t>(20, p / 100));
  EXPECT_EQ(s.minWriteCache, std::max<uint64_t>(10, p / 200));
  EXPECT_EQ(s.maxWriteCache, std::min<uint64_t>(std::max<uint64_t>(20, p * 5 / 100), p / 2));
  EXPECT_EQ(s.cacheLimit, std::min<uint64_t>(p / 10 * 9 / 10, p / 10 * 9));
  EXPECT_EQ(Option("SwapPath"), folder.Dir());
  EXPECT_EQ(Option("MaxCacheBytes"), std::to_string(uint64_t{p / 10} * 9 / 10 * 4096));
  EXPECT_EQ(std::string(VMPSwapPath()), folder.Dir() + "/");
  CGlobalContext::Terminate();
  if (temp) setenv("TEMP", savedTemp.c_str(), 1); else unsetenv("TEMP");
}

TEST(PageStoreStart, SettingsAreReadInPagesAndClamped) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder, {{"MaxRAMUsage", "40960"}, {"MaxCacheBytes", "-5"},
                                   {"MinReadCacheBytes", "999999999999"}});
  VMPSTATE s;
  VMPGetState(&s);
  EXPECT_EQ(s.memoryLimit, 10u);
  EXPECT_EQ(s.cacheLimit, 0u);
  EXPECT_EQ(s.minReadCache, 999999999999u / 4096);
}

class PageStore : public ::testing::Test {
 protected:
  v3test::ScratchFolder folder;
  v3test::Started started{folder, {{"MaxRAMUsage", "16384"}}};
};

TEST_F(PageStore, PagesBeyondTheMemoryLimitAreSwappedAndComeBack) {
  const uint16_t owner = VMPCreateOwner(9, 8);
  std::vector<VMPHANDLE> pages;
  for (int i = 0; i < 40; ++i) {
    const VMPHANDLE h = VMPAlloc(owner);
    unsigned char* p = VMPLock(h);
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(p[k], 0) << "a new page is zeroed";
    std::memset(p, i + 1, 4096);
    VMPUnlock(h);
    pages.push_back(h);
  }
  VMPSTATE s;
  VMPGetState(&s);
  EXPECT_LE(s.pagesInMemory, 4u);
  EXPECT_GE(s.swapOuts, 36u);
  for (int i = 0; i < 40; ++i) {
    CAVMPLock lock(pages[i]);
    ASSERT_NE(lock.Page(), nullptr);
    EXPECT_EQ(lock.Page()[0], i + 1);
    EXPECT_EQ(lock.Page()[4095], i + 1);
  }
  // The swap file has no name: nothing of it is left in the folder.
  EXPECT_EQ(system(("ls " + folder.Dir() + " | grep -q CrpSwp").c_str()) == 0, false);
  VMPDestroyOwner(owner);
}

TEST_F(PageStore, KeysBackupsAndOwnersWork) {
  const uint16_t a = VMPCreateOwner(9, 8);
  const uint16_t b = VMPCreateOwner(9, 8);
  const VMPHANDLE h = VMPAlloc(a);
  std::memset(VMPLock(h), 1, 4096);
  VMPUnlock(h);
  VMPSetKey(h, 300);
  EXPECT_EQ(VMPFindByKey(a, 300), h);
  EXPECT_EQ(VMPFindByKey(a, 44), 0u);
  VMPBackup(h, b);
  EXPECT_EQ(VMPGetOwner(h), b);
  EXPECT_EQ(VMPFindByKey(b, 300), h);
  EXPECT_TRUE(VMPHasBackup(h));
  std::memset(VMPLock(h), 2, 4096);
  VMPUnlock(h);
  VMPRestore(h);
  EXPECT_EQ(VMPGetOwner(h), a);
  EXPECT_FALSE(VMPHasBackup(h));
  EXPECT_EQ(VMPLock(h)[7], 1);
  VMPUnlock(h);
  VMPBackup(h, b);
  VMPKeep(h, a);
  EXPECT_FALSE(VMPHasBackup(h));
  const VMPHANDLE other = VMPAlloc(a);
  VMPSetKey(other, 44);
  VMPClearKeys(a, 44, 256);
  EXPECT_EQ(VMPFindByKey(a, 300), 0u);
  EXPECT_EQ(VMPFindByKey(a, 44), 0u);
  VMPDestroyOwner(a);
  VMPDestroyOwner(b);
  EXPECT_EQ(v3test::Raised([&] { VMPLock(h); }).GetType(), 1);
}

}  // namespace
}  // namespace v3
