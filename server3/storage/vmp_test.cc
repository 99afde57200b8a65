/*
 * Exercises the page store through its public functions, each test starting it on a scratch folder
 * with chosen registry settings. The start-up tests compare the limits in VMPSTATE with those
 * settings, while the others push pages through small memory and cache limits and look at the
 * bytes that come back. Bytes are written only between VMPLock and VMPUnlock, and each page gets
 * its own fill so that a mix-up shows. Raised turns an expected exception into a value whose type
 * can be compared.
 */
#include "server3/storage/vmp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sysmem.h"
#include "server3/storage/v3test.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

namespace v3 {
namespace {

// A failed read answers "(missing)", which tells an absent value from one stored as empty text.
std::string Option(const char* name) {
  char buffer[300] = {};
  uint32_t size = sizeof buffer;
  if (!ReadOption(3, v3test::kServerKey, name, buffer, &size)) return "(missing)";
  return buffer;
}

TEST(PageStoreStart, AnEmptyRegistryGetsTheDefaultsWrittenBack) {
  v3test::ScratchFolder folder;
  // The value is copied because setenv may invalidate the pointer getenv returned; afterwards the
  // pointer serves only to tell a set TEMP from an unset one.
  const char* temp = getenv("TEMP");
  const std::string savedTemp = temp ? temp : "";
  setenv("TEMP", folder.Dir().c_str(), 1);
  CGlobalContext::Init();
  VMPSTATE s;
  VMPGetState(&s);
  // All defaults derive from p, the physical memory in pages. With p = 1000000 the memory limit is
  // 100000, the read minimum 10000, the write minimum 5000, the write maximum 50000 and the cache
  // limit 90000, nine tenths of the memory limit.
  const uint64_t p = HpTotalPhysicalRAM() / 4096;
  EXPECT_EQ(s.memoryLimit, p / 10);
  EXPECT_EQ(s.minReadCache, std::max<uint64_t>(20, p / 100));
  EXPECT_EQ(s.minWriteCache, std::max<uint64_t>(10, p / 200));
  EXPECT_EQ(s.maxWriteCache, std::min<uint64_t>(std::max<uint64_t>(20, p * 5 / 100), p / 2));
  EXPECT_EQ(s.cacheLimit, std::min<uint64_t>(p / 10 * 9 / 10, p / 10 * 9));
  // The registry keeps the folder without a closing slash; only the path held by the store gets
  // one.
  EXPECT_EQ(Option("SwapPath"), folder.Dir());
  EXPECT_EQ(Option("MaxCacheBytes"), std::to_string(uint64_t{p / 10} * 9 / 10 * 4096));
  EXPECT_EQ(std::string(VMPSwapPath()), folder.Dir() + "/");
  CGlobalContext::Terminate();
  if (temp)
    setenv("TEMP", savedTemp.c_str(), 1);
  else
    unsetenv("TEMP");
}

TEST(PageStoreStart, SettingsAreReadInPagesAndClamped) {
  v3test::ScratchFolder folder;
  v3test::Started started(
      folder,
      {{"MaxRAMUsage", "40960"}, {"MaxCacheBytes", "-5"}, {"MinReadCacheBytes", "999999999999"}});
  VMPSTATE s;
  VMPGetState(&s);
  // Byte settings are divided by 4096: 40960 gives 10 pages. The negative cache size ends as 0,
  // and 999999999999 gives 244140624, which requires dividing before the value is narrowed to 32
  // bits.
  EXPECT_EQ(s.memoryLimit, 10u);
  EXPECT_EQ(s.cacheLimit, 0u);
  EXPECT_EQ(s.minReadCache, 999999999999u / 4096);
}

class PageStore : public ::testing::Test {
 protected:
  // Must stay declared before the store's starter, which takes it as an argument; members are
  // built in declaration order.
  v3test::ScratchFolder folder;
  // 16384 bytes let 4 pages hold memory.
  v3test::Started started{folder, {{"MaxRAMUsage", "16384"}}};
};

TEST_F(PageStore, PagesBeyondTheMemoryLimitAreSwappedAndComeBack) {
  const uint16_t owner = VMPCreateOwner(9, 8);
  std::vector<VMPHANDLE> pages;
  for (int i = 0; i < 40; ++i) {
    const VMPHANDLE h = VMPAlloc(owner);
    unsigned char* p = VMPLock(h);
    ASSERT_NE(p, nullptr);
    // Once the limit is reached, a new page may get memory that held another page's fill, so this
    // check matters most for the later pages.
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(p[k], 0) << "a new page is zeroed";
    // Fills run from 1 to 40, so none can pass for a zeroed page.
    std::memset(p, i + 1, 4096);
    VMPUnlock(h);
    pages.push_back(h);
  }
  VMPSTATE s;
  VMPGetState(&s);
  EXPECT_LE(s.pagesInMemory, 4u);
  // With 40 pages and at most 4 in memory, at least 36 must have gone out.
  EXPECT_GE(s.swapOuts, 36u);
  for (int i = 0; i < 40; ++i) {
    // The lock ends with each pass, so only one page is held at a time and the others can still be
    // swapped out.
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
  // 300 and 44 agree modulo 8, the key table size, and modulo 256, so the lookup of 44 must
  // compare the whole key and not just a remainder.
  VMPSetKey(h, 300);
  EXPECT_EQ(VMPFindByKey(a, 300), h);
  EXPECT_EQ(VMPFindByKey(a, 44), 0u);
  // The backup hands the page to b under the same key while the old bytes and owner a are put
  // aside; VMPRestore below brings both back.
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
  // Clears both keys, since 300 modulo 256 is 44. The page h counts because VMPKeep gave it back
  // to a.
  VMPClearKeys(a, 44, 256);
  EXPECT_EQ(VMPFindByKey(a, 300), 0u);
  EXPECT_EQ(VMPFindByKey(a, 44), 0u);
  VMPDestroyOwner(a);
  VMPDestroyOwner(b);
  // The handle went stale when its owner was destroyed, so locking it raises type 1.
  EXPECT_EQ(v3test::Raised([&] { VMPLock(h); }).GetType(), 1);
}

// Limits as a host adjusts them: a store of 8 pages of memory, caches of at
// least 1 read and 1 write page.
class PageStoreLimits : public ::testing::Test {
 protected:
  v3test::ScratchFolder folder;
  v3test::Started started{folder,
                          {{"MaxRAMUsage", "32768"},
                           {"MinReadCacheBytes", "4096"},
                           {"MinWriteCacheBytes", "4096"},
                           {"MaxCacheBytes", "65536"}}};
};

// A notify object that records what it hears and may refuse it once.
struct Listener : CVMPOwnerNotify {
  // The data is copied before any throw, so a refused call still counts in heard. The flag is
  // cleared first because Throw does not return, which makes the refusal happen once.
  void Notify(VMPNOTIFYDATA* data) override {
    heard.push_back(*data);
    if (refuse) {
      refuse = false;
      CException::Throw(1, false, 1, 4194u);
    }
  }
  std::vector<VMPNOTIFYDATA> heard;
  bool refuse = false;
};

TEST_F(PageStoreLimits, TheLimitsAreSetReadAndRestored) {
  VMPSTATE start;
  VMPGetState(&start);
  EXPECT_EQ(VMPMaxMemoryUsage(), 32768u);
  EXPECT_EQ(VMPMinCacheBytes(), 8192u);
  // Cache pages: a read cache owner's unlocked pages are counted.
  const uint16_t cache = VMPCreateOwner(kVMPCacheOwner, 8);
  std::vector<VMPHANDLE> cached;
  for (int i = 0; i < 6; ++i) {
    const VMPHANDLE h = VMPAlloc(cache);
    std::memset(VMPLock(h), i, 4096);
    VMPUnlock(h);
    cached.push_back(h);
  }
  EXPECT_EQ(VMPTotalCacheBytesUsed(), 6u * 4096);
  // The cache limit brought to the minimum gives up the pages above it.
  VMPMinimizeCacheUsage();
  VMPSTATE s;
  VMPGetState(&s);
  // The limit is the sum of both minimums, 1 read and 1 write page.
  EXPECT_EQ(s.cacheLimit, 2u);
  EXPECT_EQ(VMPTotalCacheBytesUsed(), 2u * 4096) << "down to the limit";
  VMPRestoreCacheUsage();
  VMPGetState(&s);
  EXPECT_EQ(s.cacheLimit, start.cacheLimit);
  for (int i = 0; i < 3; ++i) {
    const VMPHANDLE h = VMPAlloc(cache);
    VMPLock(h);
    VMPUnlock(h);
  }
  VMPFlushCache();
  // The owner lacks the write cache flag, so only the read cache holds pages and its minimum of 1
  // is what remains.
  EXPECT_EQ(VMPTotalCacheBytesUsed(), 1u * 4096) << "a flush keeps the minimum";

  // The memory limit lowered with trimming: pages of a plain owner go to
  // the swap file until fewer than the limit hold memory, and come back.
  const uint16_t plain = VMPCreateOwner(9, 8);
  std::vector<VMPHANDLE> pages;
  for (int i = 0; i < 6; ++i) {
    const VMPHANDLE h = VMPAlloc(plain);
    std::memset(VMPLock(h), 40 + i, 4096);
    VMPUnlock(h);
    pages.push_back(h);
  }
  VMPAdjustMemoryUsage(2 * 4096, true);
  VMPGetState(&s);
  EXPECT_EQ(s.memoryLimit, 2u);
  // Strictly below 2, as the trim goes on until fewer pages than the limit hold memory.
  EXPECT_LT(s.pagesInMemory, 2u);
  for (int i = 0; i < 6; ++i) {
    CAVMPLock lock(pages[i]);
    EXPECT_EQ(lock.Page()[100], 40 + i);
  }
  VMPAdjustMemoryUsage(0xFFFFFFFFu, false);
  EXPECT_EQ(VMPMaxMemoryUsage(), 0xFFFFFFFFu) << "all bits set lift the limit";
  VMPRestoreMemoryUsage();
  VMPGetState(&s);
  EXPECT_EQ(s.memoryLimit, start.memoryRestore);
  // Locked pages cannot be given up: the trim stops without freeing them.
  std::vector<unsigned char*> held;
  for (VMPHANDLE h : pages) held.push_back(VMPLock(h));
  // The limit falls to 1 page while six are locked; the pointers in held must stay valid until the
  // unlocks below.
  VMPAdjustMemoryUsage(4096, true);
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(held[i][100], 40 + i);
  for (VMPHANDLE h : pages) VMPUnlock(h);
  VMPRestoreMemoryUsage();
  VMPDestroyOwner(plain);
  VMPDestroyOwner(cache);
}

TEST_F(PageStoreLimits, AnOwnerIsToldOfItsPageAndItsRefusalPassesOn) {
  Listener listener;
  const uint16_t owner = VMPCreateOwner(9, 8);
  VMPSetNotify(owner, &listener);
  const VMPHANDLE h = VMPAlloc(owner);
  VMPSetKey(h, 77);
  VMPNotifyOwner(h);
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].handle, h);
  EXPECT_EQ(listener.heard[0].owner, owner);
  EXPECT_EQ(listener.heard[0].key, 77u);
  listener.refuse = true;
  EXPECT_EQ(v3test::Raised([&] { VMPNotifyOwner(h); }).GetType(), 1);
  // The owner is out of its notification again: it hears the next one.
  VMPNotifyOwner(h);
  EXPECT_EQ(listener.heard.size(), 3u);
  // A page without a notify object's owner, or a stale handle.
  const uint16_t silent = VMPCreateOwner(9, 8);
  VMPNotifyOwner(VMPAlloc(silent));
  EXPECT_EQ(listener.heard.size(), 3u);
  VMPSetNotify(owner, nullptr);
  VMPDestroyOwner(owner);
  EXPECT_EQ(v3test::Raised([&] { VMPNotifyOwner(h); }).GetType(), 1);
  VMPDestroyOwner(silent);
}

}  // namespace
}  // namespace v3
