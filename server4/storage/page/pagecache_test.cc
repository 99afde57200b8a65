#include "server4/storage/page/pagecache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/page/swapfile.h"
#include "server4/storage/storageerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;

std::string Option(const char* name) {
  char text[256];
  uint32_t size = sizeof text;
  if (!ReadOption(3, kServerKey, name, text, &size)) return "<absent>";
  return std::string(text, size);
}

void Fill(uint32_t h, unsigned char seed) {
  unsigned char* p = _VMPLock(h);
  ASSERT_NE(p, nullptr);
  for (uint32_t i = 0; i < kVMPPageSize; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
  VMPUnlock(h);
}

bool Holds(uint32_t h, unsigned char seed) {
  unsigned char* p = _VMPLock(h);
  if (!p) return false;
  bool same = true;
  for (uint32_t i = 0; i < kVMPPageSize && same; ++i) same = p[i] == static_cast<unsigned char>(seed + i * 7);
  VMPUnlock(h);
  return same;
}

// --- limits from the registry ------------------------------------------------

TEST(PageCacheOptions, LimitsFromTheRegistryOrTheirDefaults) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> options;
    struct {
      uint32_t memoryLimit, savedMemoryLimit, cacheLimit, savedCacheLimit;
      uint32_t minReadCache, minWriteCache, maxWriteCache;
    } expected;
  };
  // RAM is 3000 pages in every case.
  const Case cases[] = {
      {"defaults", {}, {2400, 2400, 2160, 2160, 30, 15, 150}},
      {"all given",
       {{"MaxRAMUsage", "409600"},
        {"MinReadCacheBytes", "81920"},
        {"MinWriteCacheBytes", "40960"},
        {"MaxWriteCacheBytes", "409600"},
        {"MaxCacheBytes", "204800"}},
       {100, 100, 50, 50, 20, 10, 100}},
      // The memory limit is taken as given, its saved value never above RAM;
      // byte counts round down to pages.
      {"beyond RAM", {{"MaxRAMUsage", "20480000"}, {"MaxCacheBytes", "4097"}}, {5000, 3000, 1, 1, 30, 15, 150}},
      // The write-back maximum is clipped to half the RAM; the cache limit
      // to nine tenths, while its saved value keeps what was asked.
      {"clipped",
       {{"MaxWriteCacheBytes", "40960000"}, {"MaxCacheBytes", "40960000"}},
       {2400, 2400, 2700, 10000, 30, 15, 1500}},
      // Text that is no byte count counts as absent.
      {"not numbers", {{"MaxRAMUsage", "lots"}, {"MinReadCacheBytes", "-4096"}}, {2400, 2400, 2160, 2160, 30, 15, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    for (const auto& o : c.options) WriteOption(3, kServerKey, o.first, o.second.c_str());
    StartedCache cache(folder);
    const VMPSTATISTICS s = Stats();
    EXPECT_EQ(s.memoryLimit, c.expected.memoryLimit);
    EXPECT_EQ(s.savedMemoryLimit, c.expected.savedMemoryLimit);
    EXPECT_EQ(s.cacheLimit, c.expected.cacheLimit);
    EXPECT_EQ(s.savedCacheLimit, c.expected.savedCacheLimit);
    EXPECT_EQ(s.minReadCache, c.expected.minReadCache);
    EXPECT_EQ(s.minWriteCache, c.expected.minWriteCache);
    EXPECT_EQ(s.maxWriteCache, c.expected.maxWriteCache);
    EXPECT_EQ(s.blockSlots, 1024u);
  }
}

TEST(PageCacheOptions, MissingSwapPathAndCacheSizeAreWrittenBack) {
  ScratchFolder folder;
  SetRamPages(3000);
  setenv("TEMP", folder.Dir().c_str(), 1);
  CGlobalContext::Init();
  EXPECT_EQ(Option("SwapPath"), folder.Dir());
  EXPECT_EQ(Option("MaxCacheBytes"), "8847360");  // 2160 pages
  CGlobalContext::Terminate();
  unsetenv("TEMP");
  plat::SetFreeMemoryOverride(0);
}

// --- pages ---------------------------------------------------------------------

class PageCache : public ::testing::Test {
 protected:
  ScratchFolder m_folder;
};

TEST_F(PageCache, StaleHandlesAndOwnersChangeNothing) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint32_t h = _VMPAlloc(owner);
  _VMPFree(h);
  const VMPSTATISTICS before = Stats();
  for (uint32_t stale : {0u, 1u, h, 99999u}) {
    EXPECT_EQ(_VMPLock(stale), nullptr) << stale;
    VMPUnlock(stale);
    _VMPFree(stale);
    EXPECT_EQ(VMPLockCount(stale), 0) << stale;
    const CException e = Raised([&] { VMPSetKey(stale, 1); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceVmpStale);
  }
  const VMPSTATISTICS after = Stats();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  const CException e = Raised([] { _VMPAlloc(200); });
  EXPECT_EQ(e.GetPosition(), kPlaceVmpBadOwner);
  VMPDestroyOwner(owner);
  EXPECT_EQ(Raised([&] { VMPDestroyOwner(owner); }).GetPosition(), kPlaceVmpBadOwner);
}

TEST_F(PageCache, ZeroOnLockAndLockCounts) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint32_t dirty = _VMPAlloc(owner);
  Fill(dirty, 9);
  _VMPFree(dirty);
  // The freed buffer is the heap's reserve page: a page without the mark may
  // show what it held, a marked one is zeros.
  const uint32_t h = _VMPAlloc(owner);
  VMPZeroOnLock(owner, h);
  unsigned char* p = _VMPLock(h);
  ASSERT_NE(p, nullptr);
  for (uint32_t i = 0; i < kVMPPageSize; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(_VMPLock(h), p);
  EXPECT_EQ(VMPLockCount(h), 2);
  VMPUnlock(h);
  VMPUnlock(h);
  EXPECT_EQ(VMPLockCount(h), 0);
  VMPUnlock(h);  // unbalanced: nothing happens
  EXPECT_EQ(VMPLockCount(h), 0);
  EXPECT_EQ(VMPOwnerPageCount(owner), 1u);
  VMPDestroyOwner(owner);
}

TEST_F(PageCache, SwappedPagesComeBackIdenticalFromTheirSlots) {
  // Room for the entry table and three pages.
  StartedCache cache(m_folder, 3000, {{"MaxRAMUsage", std::to_string(4 * 4096)}});
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  std::vector<uint32_t> pages;
  for (int i = 0; i < 8; ++i) {
    pages.push_back(_VMPAlloc(owner));
    Fill(pages.back(), static_cast<unsigned char>(i * 31));
  }
  VMPSTATISTICS s = Stats();
  EXPECT_EQ(s.pagesInMemory, 4u);
  EXPECT_EQ(s.swapWrites, 5u);
  EXPECT_EQ(VMPTotalVirtualMemoryUsed(), 5u * 4096);
  // The first page went out first; its slot holds 4096 stored bytes, and
  // none of them shows the page in the clear.
  const int fd = VMPGetSwapFile()->Descriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(VMPSwapSlot(pages[0]), uint64_t{pages[0] - 1});
  std::vector<unsigned char> stored(kVMPPageSize);
  ASSERT_EQ(pread(fd, stored.data(), stored.size(), VMPSwapSlot(pages[0]) * 4096), 4096);
  EXPECT_NE(stored, std::vector<unsigned char>(4096, 0));
  unsigned char clear[16];
  for (int i = 0; i < 16; ++i) clear[i] = static_cast<unsigned char>(0 + i * 7);
  EXPECT_EQ(std::search(stored.begin(), stored.end(), clear, clear + 16), stored.end());
  // Slot 0 is never used.
  ASSERT_EQ(pread(fd, stored.data(), stored.size(), 0), 4096);
  EXPECT_EQ(stored, std::vector<unsigned char>(4096, 0));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Holds(pages[i], static_cast<unsigned char>(i * 31))) << i;
  s = Stats();
  EXPECT_EQ(s.pagesInMemory, 4u);
  VMPDestroyOwner(owner);
  EXPECT_EQ(Stats().pagesInMemory, 1u);  // the entry table stays
  EXPECT_EQ(Stats().virtualPages, 0u);
}

TEST(PageCacheSlots, SlotOfAHandle) {
  const struct {
    uint32_t handle;
    uint64_t slot;
  } cases[] = {{2, 1}, {171, 170}, {172, 172}, {173, 173}, {341, 341}, {342, 343}, {2 + 170 * 1000, 171001}};
  for (const auto& c : cases) EXPECT_EQ(VMPSwapSlot(c.handle), c.slot) << c.handle;
}

TEST_F(PageCache, ReadCacheStaysWithinItsLimits) {
  // Memory for 40 pages; a cache limit of 20 and a minimum read cache of 12.
  StartedCache cache(m_folder, 3000,
                     {{"MaxRAMUsage", std::to_string(40 * 4096)},
                      {"MaxCacheBytes", std::to_string(20 * 4096)},
                      {"MinReadCacheBytes", std::to_string(12 * 4096)}});
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsReadCache, 64);
  std::vector<uint32_t> pages;
  for (uint32_t i = 0; i < 41; ++i) {
    const uint32_t h = _VMPAlloc(owner);
    VMPSetKey(h, i);
    Fill(h, static_cast<unsigned char>(i));
    pages.push_back(h);
    const VMPSTATISTICS s = Stats();
    ASSERT_LE(s.readCachePages, 20u) << i;
    ASSERT_LE(s.pagesInMemory, 40u) << i;
  }
  EXPECT_EQ(Stats().readCachePages, 20u);
  EXPECT_EQ(Stats().swapWrites, 0u);  // cache pages are dropped, never swapped
  // The high-water marks: the cache never held more than its limit; memory
  // held that, the page being filled and the entry table.
  EXPECT_EQ(Stats().peakCachePages, 20u);
  EXPECT_EQ(Stats().peakPagesInMemory, 22u);
  VMPResetPeaks();
  EXPECT_EQ(Stats().peakCachePages, 20u);
  EXPECT_EQ(Stats().peakPagesInMemory, 21u);
  // The oldest pages are gone: their keys no longer find them.
  EXPECT_EQ(VMPFindByKey(owner, 0), 0u);
  EXPECT_EQ(VMPFindByKey(owner, 40), pages[40]);
  EXPECT_EQ(VMPTotalCacheBytesUsed(), 20u * 4096);
  // Flushing keeps the minimum.
  VMPFlushCache();
  EXPECT_EQ(Stats().readCachePages, 12u);
  VMPMinimizeCacheUsage();
  EXPECT_EQ(Stats().cacheLimit, 12u + 15u);
  VMPRestoreCacheUsage();
  EXPECT_EQ(Stats().cacheLimit, 20u);
  VMPDestroyOwner(owner);
  EXPECT_EQ(Stats().readCachePages, 0u);
}

// Owner that records what it is told and may fail.
class Recorder : public CVMPOwnerNotify {
 public:
  void Notify(VMPNOTIFYDATA* data) override {
    told.push_back(data->handle);
    if (fail) CException::Throw(1, false, 1, "refused");
  }
  std::vector<uint32_t> told;
  bool fail = false;
};

TEST_F(PageCache, TheTwoCachesGivePagesInTurn) {
  StartedCache cache(m_folder, 3000,
                     {{"MinReadCacheBytes", std::to_string(2 * 4096)},
                      {"MinWriteCacheBytes", std::to_string(2 * 4096)}});
  const uint16_t reader = _VMPCreateOwner(kVMPFlagsReadCache, 4);
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsWriteBack, 0);
  Recorder recorder;
  VMPSetOwnerNotify(writer, &recorder);
  for (int i = 0; i < 6; ++i) {
    Fill(_VMPAlloc(reader), 1);
    Fill(_VMPAlloc(writer), 2);
  }
  VMPMinimizeCacheUsage();  // limit 4: each unlock now gives up one page
  const uint16_t other = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint32_t probe = _VMPAlloc(other);
  std::string order;
  for (int i = 0; i < 6; ++i) {
    const VMPSTATISTICS before = Stats();
    ASSERT_NE(_VMPLock(probe), nullptr);
    VMPUnlock(probe);
    const VMPSTATISTICS after = Stats();
    order += after.readCachePages < before.readCachePages ? 'r' : after.writeCachePages < before.writeCachePages ? 'w' : '-';
  }
  EXPECT_EQ(order, "rwrwrw");
  // Each page the write-back cache gave up was handed to its owner first.
  EXPECT_EQ(recorder.told.size(), 3u);
  // Above the minimums no more: 2 and 2 stay.
  EXPECT_EQ(Stats().readCachePages, 3u);
  EXPECT_EQ(Stats().writeCachePages, 3u);
  VMPDestroyOwner(reader);
  VMPDestroyOwner(other);
  recorder.told.clear();
  VMPDestroyOwner(writer);
  EXPECT_EQ(recorder.told.size(), 3u);  // every dropped page is told
}

// An owner that writes its page back as a page-file transaction does: it
// locks the page for the write and unlocks it again.
class LockingWriter : public CVMPOwnerNotify {
 public:
  void Notify(VMPNOTIFYDATA* data) override {
    ASSERT_NE(_VMPLock(data->handle), nullptr);
    VMPUnlock(data->handle);
    ++told;
  }
  int told = 0;
};

// The write-back cache past its maximum cannot give a page while its owner
// is writing one back; an unlock meanwhile takes one from the read cache,
// so that the caches never stand above their limit.
TEST_F(PageCache, AnUnlockDuringAWriteBackKeepsTheCachesWithinTheirLimit) {
  StartedCache cache(m_folder, 3000,
                     {{"MaxCacheBytes", std::to_string(8 * 4096)},
                      {"MaxWriteCacheBytes", std::to_string(4 * 4096)},
                      {"MinReadCacheBytes", std::to_string(1 * 4096)},
                      {"MinWriteCacheBytes", std::to_string(1 * 4096)}});
  const uint16_t reader = _VMPCreateOwner(kVMPFlagsReadCache, 4);
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsWriteBack, 0);
  LockingWriter notify;
  VMPSetOwnerNotify(writer, &notify);
  for (int i = 0; i < 4; ++i) Fill(_VMPAlloc(reader), 1);
  for (int i = 0; i < 4; ++i) Fill(_VMPAlloc(writer), 2);
  ASSERT_EQ(Stats().readCachePages, 4u);
  ASSERT_EQ(Stats().writeCachePages, 4u);
  VMPResetPeaks();
  // A fifth changed page: the oldest goes back to its owner, whose unlock
  // of it finds the write-back cache busy and the read cache gives a page.
  const uint32_t fifth = _VMPAlloc(writer);
  Fill(fifth, 3);
  EXPECT_EQ(notify.told, 1);
  EXPECT_EQ(Stats().peakCachePages, 8u);
  EXPECT_EQ(Stats().readCachePages, 3u);
  EXPECT_EQ(Stats().writeCachePages, 4u);
  EXPECT_TRUE(Holds(fifth, 3));
  VMPDestroyOwner(reader);
  VMPDestroyOwner(writer);
}

TEST_F(PageCache, AnOwnerThatFailsKeepsItsPageAndIsNotAskedDuringItsCall) {
  StartedCache cache(m_folder, 3000, {{"MinWriteCacheBytes", "0"}, {"MaxWriteCacheBytes", "0"}});
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsWriteBack, 0);
  Recorder recorder;
  VMPSetOwnerNotify(writer, &recorder);
  // With a write-back maximum of 0 every unlock hands the page back.
  const uint32_t a = _VMPAlloc(writer);
  unsigned char* p = _VMPLock(a);
  std::memset(p, 5, kVMPPageSize);
  recorder.fail = true;
  EXPECT_EQ(Raised([&] { VMPUnlock(a); }).GetType(), 1);
  EXPECT_EQ(VMPLockCount(a), 0);  // unlocked all the same
  EXPECT_EQ(VMPOwnerPageCount(writer), 1u);
  p = _VMPLock(a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[100], 5);  // the refused page is still there
  recorder.fail = false;
  recorder.told.clear();
  VMPUnlock(a);
  EXPECT_EQ(recorder.told, std::vector<uint32_t>{a});
  EXPECT_EQ(VMPOwnerPageCount(writer), 0u);
  VMPDestroyOwner(writer);
}

// An owner whose Notify unlocks another of its pages.
class Unlocker : public CVMPOwnerNotify {
 public:
  void Notify(VMPNOTIFYDATA* data) override {
    told.push_back(data->handle);
    if (other) {
      const uint32_t h = other;
      other = 0;
      VMPUnlock(h);
    }
  }
  std::vector<uint32_t> told;
  uint32_t other = 0;
};

TEST_F(PageCache, AnOwnerIsNotTrimmedWhileItsNotifyRuns) {
  StartedCache cache(m_folder, 3000, {{"MinWriteCacheBytes", "0"}, {"MaxWriteCacheBytes", "0"}});
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsWriteBack, 0);
  Unlocker unlocker;
  VMPSetOwnerNotify(writer, &unlocker);
  const uint32_t a = _VMPAlloc(writer), b = _VMPAlloc(writer);
  ASSERT_NE(_VMPLock(a), nullptr);
  ASSERT_NE(_VMPLock(b), nullptr);
  unlocker.other = b;
  VMPUnlock(a);  // a is handed back; during that call b is unlocked
  EXPECT_EQ(unlocker.told, std::vector<uint32_t>{a});
  EXPECT_EQ(VMPOwnerPageCount(writer), 1u);  // b was not taken meanwhile
  EXPECT_EQ(Stats().writeCachePages, 1u);
  VMPDestroyOwner(writer);
}

TEST_F(PageCache, KeysAndTheirChains) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsReadCache, 1);  // 4 buckets
  const uint32_t keys[] = {1, 5, 9, 0x10001, 2};  // all but the last in bucket 1
  uint32_t h[5];
  for (int i = 0; i < 5; ++i) {
    h[i] = _VMPAlloc(owner);
    VMPSetKey(h[i], keys[i]);
  }
  const struct {
    uint32_t key;
    int expected;  // index into h, -1 for none
  } finds[] = {{1, 0}, {5, 1}, {9, 2}, {0x10001, 3}, {2, 4}, {13, -1}, {3, -1}, {0x20001, -1}};
  for (const auto& f : finds) {
    EXPECT_EQ(VMPFindByKey(owner, f.key), f.expected < 0 ? 0 : h[f.expected]) << f.key;
  }
  // Out of the middle, the head and the end of the chain.
  VMPClearKey(h[2]);
  VMPClearKey(h[3]);
  VMPClearKey(h[0]);
  EXPECT_EQ(VMPFindByKey(owner, 5), h[1]);
  EXPECT_EQ(VMPFindByKey(owner, 9), 0u);
  EXPECT_EQ(VMPFindByKey(owner, 1), 0u);
  VMPClearKey(h[2]);  // not keyed any more: nothing happens
  // Keying a page again moves it.
  VMPSetKey(h[1], 3);
  EXPECT_EQ(VMPFindByKey(owner, 5), 0u);
  EXPECT_EQ(VMPFindByKey(owner, 3), h[1]);
  // Every other bucket from 1: buckets 1 and 3 are emptied, 2 is kept.
  VMPSetKey(h[0], 1);
  VMPClearKeys(owner, 1, 2);
  EXPECT_EQ(VMPFindByKey(owner, 1), 0u);
  EXPECT_EQ(VMPFindByKey(owner, 3), 0u);
  EXPECT_EQ(VMPFindByKey(owner, 2), h[4]);
  EXPECT_EQ(VMPOwnerPageCount(owner), 5u);  // the pages themselves stay
  VMPDestroyOwner(owner);
}

// A page file's cache: the key table grows as pages come in, every key is
// still found, the newer of two pages with one key first, and clearing by
// residue empties just the keys it named when the table was made.
TEST_F(PageCache, KeyTablesGrowWithTheirPages) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsReadCache, 1024);  // 4096 buckets
  const uint64_t before = VMPTotalMemoryUsed();
  std::map<uint32_t, uint32_t> model;  // key -> the page found for it
  const uint32_t older = _VMPAlloc(owner), newer = _VMPAlloc(owner);
  VMPSetKey(older, 42);
  VMPSetKey(newer, 42);
  model[42] = newer;
  // Page numbers, and keys that share their bucket in every table size.
  for (uint32_t key = 1; key <= 20000; ++key) {
    if (key == 42) continue;
    const uint32_t h = _VMPAlloc(owner);
    const uint32_t k = key % 5 == 0 ? key + 0x30000 : key;
    VMPSetKey(h, k);
    model[k] = h;
  }
  auto expectModel = [&](const char* when) {
    for (const auto& [key, h] : model) ASSERT_EQ(VMPFindByKey(owner, key), h) << when << " key " << key;
    for (uint32_t key : {0u, 20001u, 0x10000u + 7u, 45u}) {
      if (!model.count(key)) {
        ASSERT_EQ(VMPFindByKey(owner, key), 0u) << when << " key " << key;
      }
    }
  };
  expectModel("grown");
  EXPECT_GE(VMPTotalMemoryUsed() - before, uint64_t{4} * 16384);  // the larger table is counted
  VMPClearKey(newer);
  model[42] = older;
  expectModel("newer cleared");
  const struct {
    uint32_t start, step;
  } clears[] = {{7, 256}, {300, 256}, {4095, 0}, {1, 1024}};
  for (const auto& c : clears) {
    VMPClearKeys(owner, c.start, c.step);
    for (auto it = model.begin(); it != model.end();) {
      const uint32_t first = (it->first & 0xFFFF) % 4096;
      const bool named = first >= c.start && (c.step ? (first - c.start) % c.step == 0 : first == c.start);
      it = named ? model.erase(it) : std::next(it);
    }
    expectModel("cleared");
  }
  // Keys set again after the clears land where lookups find them.
  for (uint32_t key = 7; key <= 20000; key += 256) {
    const uint32_t h = _VMPAlloc(owner);
    VMPSetKey(h, key);
    model[key] = h;
  }
  expectModel("keyed again");
  VMPDestroyOwner(owner);
}

TEST_F(PageCache, BackupsRestoreTheFirstContentAndOwner) {
  StartedCache cache(m_folder);
  const uint16_t first = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  // Levels of a memory transaction: owners without keys.
  const uint16_t second = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint16_t third = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint32_t h = _VMPAlloc(first);
  Fill(h, 1);
  EXPECT_FALSE(VMPHasBackup(h));
  _VMPBackup(h, second);
  Fill(h, 2);
  _VMPBackup(h, third);
  Fill(h, 3);
  EXPECT_TRUE(VMPHasBackup(h));
  EXPECT_EQ(VMPGetOwner(h), third);
  _VMPRestore(h);
  EXPECT_TRUE(Holds(h, 2));
  EXPECT_EQ(VMPGetOwner(h), second);
  _VMPRestore(h);
  EXPECT_TRUE(Holds(h, 1));
  EXPECT_EQ(VMPGetOwner(h), first);
  EXPECT_FALSE(VMPHasBackup(h));
  EXPECT_EQ(VMPOwnerPageCount(second) + VMPOwnerPageCount(third), 0u);
  // Keeping drops the copy that belongs to the owner kept.
  _VMPBackup(h, second);
  Fill(h, 4);
  _VMPKeep(h, first);
  EXPECT_FALSE(VMPHasBackup(h));
  EXPECT_TRUE(Holds(h, 4));
  EXPECT_EQ(VMPOwnerPageCount(first), 1u);
  for (uint16_t o : {first, second, third}) VMPDestroyOwner(o);
}

TEST_F(PageCache, TrimmingStopsAtLockedPagesAndDestroyFreesThem) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  std::vector<uint32_t> pages;
  for (int i = 0; i < 10; ++i) {
    pages.push_back(_VMPAlloc(owner));
    ASSERT_NE(_VMPLock(pages.back()), nullptr);
  }
  const uint32_t inMemory = Stats().pagesInMemory;
  VMPAdjustMemoryUsage(2 * 4096, 1);
  EXPECT_EQ(Stats().pagesInMemory, inMemory);
  EXPECT_EQ(VMPMaxMemoryUsage(), 2u * 4096);
  VMPDestroyOwner(owner);
  EXPECT_EQ(Stats().pagesInMemory, inMemory - 10);
  EXPECT_EQ(Stats().virtualPages, 0u);
  VMPRestoreMemoryUsage();
  EXPECT_EQ(Stats().memoryLimit, Stats().savedMemoryLimit);
}

TEST_F(PageCache, BlockTableGrowsBy512Slots) {
  StartedCache cache(m_folder);
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  const uint32_t count = 1024 * kVMPEntriesPerBlock;
  for (uint32_t i = 0; i < count; ++i) _VMPAlloc(owner);
  EXPECT_EQ(Stats().blocks, 1024u);
  EXPECT_EQ(Stats().blockSlots, 1024u);
  const uint32_t h = _VMPAlloc(owner);
  EXPECT_EQ(h, 2 + count);
  EXPECT_EQ(Stats().blocks, 1025u);
  EXPECT_EQ(Stats().blockSlots, 1536u);
  // Once the last block is full, a freed handle is found again before a new
  // block is made.
  for (uint32_t i = 1; i < kVMPEntriesPerBlock; ++i) _VMPAlloc(owner);
  _VMPFree(500);
  EXPECT_EQ(_VMPAlloc(owner), 500u);
  EXPECT_EQ(Stats().blocks, 1025u);
  VMPDestroyOwner(owner);
  EXPECT_EQ(Stats().virtualPages, 0u);
}

TEST_F(PageCache, OwnerTableGrowsAndDestroyedKeyTablesAreReused) {
  StartedCache cache(m_folder);
  std::vector<uint16_t> owners;
  for (int i = 0; i < 300; ++i) owners.push_back(_VMPCreateOwner(kVMPFlagsSwapped, 0));
  EXPECT_EQ(owners.back(), 300);  // owner 0 is the library's
  for (uint16_t o : owners) VMPDestroyOwner(o);
  const uint16_t a = _VMPCreateOwner(kVMPFlagsReadCache, 16);
  const uint32_t h = _VMPAlloc(a);
  VMPSetKey(h, 7);
  const uint64_t used = VMPTotalMemoryUsed();
  VMPDestroyOwner(a);
  const uint16_t b = _VMPCreateOwner(kVMPFlagsReadCache, 16);
  EXPECT_EQ(VMPFindByKey(b, 7), 0u);  // a parked table comes back empty
  EXPECT_GE(used, VMPTotalMemoryUsed());
  VMPDestroyOwner(b);
}

}  // namespace
