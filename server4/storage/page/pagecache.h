// The page cache (virtual-memory page manager): every 4096-byte page the
// storage engine works on, handed out as 32-bit handles and grouped by owner.
// Locked pages stay in memory; unlocked ones stay while the limits allow;
// clean cached pages are dropped, changed ones are handed back to their
// owners, and pages of other owners go to the swap file when memory is short.
//
// The tables are library-wide and set up with the library's global context.
// Callers hold the library's entry lock (tasks take turns), so the tables
// take no lock of their own. An owner's Notify may lock and unlock pages but
// must not free or re-own the page it is told about.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  kVMPPageSize = 4096,
  kVMPEntriesPerBlock = 170,  // pages per block of the handle table
};

// Owner flags. Bit 1 makes an owner's pages a cache; with bit 0 as well the
// cache holds changed pages that its owner writes back when they are
// dropped. Owners without bit 1 have their pages swapped out.
enum : uint32_t {
  kVMPOwnerNotifyDrop = 0x1,
  kVMPOwnerCached = 0x2,
  kVMPOwnerCarried = 0x4,  // the owner's own mark, not read here
  kVMPOwnerKeyed = 0x8,
  kVMPFlagsWriteBack = 0xB,    // changed pages of a page-file transaction
  kVMPFlagsReadCache = 0xA,    // clean pages of a cached page file
  kVMPFlagsSwapped = 0x5,      // memory transactions
  kVMPFlagsPrivate = 0x9,      // a page-file transaction's private pages
};

// What an owner is told about one of its pages. A keyed page has a link
// that is not 0.
struct VMPNOTIFYDATA {
  uint32_t handle;
  uint16_t owner;
  uint32_t link;
  uint32_t link2;
  uint32_t key;
};

class CVMPOwnerNotify {
 public:
  virtual void Notify(VMPNOTIFYDATA* data) = 0;

 protected:
  ~CVMPOwnerNotify() = default;
};

// Owners. A stale owner number raises code 1 (message 6910).
uint16_t _VMPCreateOwner(uint32_t flags, uint32_t keyTableHint);
void VMPDestroyOwner(uint16_t owner);
void VMPSetOwnerNotify(uint16_t owner, CVMPOwnerNotify* notify);
uint32_t VMPOwnerPageCount(uint16_t owner);
// Calls the owner's Notify for each of its pages (in key order when `sort`).
void VMPReviewOwnerPages(uint16_t owner, int sort);
void _VMPFreeOwnerPages(uint16_t owner);

// Pages. Operations that need a page in use raise code 1 (message 6911) for
// a stale handle; locking one yields null, and unlocking or freeing one does
// nothing.
uint32_t _VMPAlloc(uint16_t owner);
// A page never brought in is zero-filled when first locked.
void VMPZeroOnLock(uint16_t owner, uint32_t handle);
unsigned char* _VMPLock(uint32_t handle);
void VMPUnlock(uint32_t handle);
uint16_t VMPLockCount(uint32_t handle);
void _VMPFree(uint32_t handle);
void VMPCopy(uint32_t destination, uint32_t source);
uint16_t VMPGetOwner(uint32_t handle);
// The checked mark of a page: the page kind its bytes were last found sound
// as by the layer that reads them, 0 when they have not been. A new handle
// starts unchecked (so does every page read from a file); a copy takes its
// source's mark, and so a backup and a restore keep the mark with the bytes.
uint8_t VMPGetChecked(uint32_t handle);
void VMPSetChecked(uint32_t handle, uint8_t kind);
void VMPChangeOwner(uint32_t handle, uint16_t owner);

// Backup copies of a page of an owner without keys.
bool VMPHasBackup(uint32_t handle);
uint32_t _VMPBackup(uint32_t handle, uint16_t owner);
void _VMPRestore(uint32_t handle);
void _VMPKeep(uint32_t handle, uint16_t owner);

// Keys of a keyed owner's pages.
void VMPSetKey(uint32_t handle, uint32_t key);
uint32_t VMPGetKey(uint32_t handle);
void VMPClearKey(uint32_t handle);
void VMPClearKeys(uint16_t owner, uint32_t start, uint32_t step);
uint32_t VMPFindByKey(uint16_t owner, uint32_t key);

// Figures and limits, in bytes.
uint64_t VMPTotalMemoryUsed();
uint64_t VMPTotalVirtualMemoryUsed();
uint64_t VMPMaxMemoryUsage();
uint64_t VMPTotalCacheBytesUsed();
uint64_t VMPMinCacheBytes();
void VMPMinimizeCacheUsage();
void VMPRestoreCacheUsage();
void VMPAdjustMemoryUsage(uint32_t bytes, int trim);
void VMPRestoreMemoryUsage();
void VMPFlushCache();
uint64_t VRTL_MemoryBytesUsed(int flush);

// The state of the tables, for tests and diagnostics; limits in pages.
struct VMPSTATISTICS {
  uint32_t memoryLimit;
  uint32_t savedMemoryLimit;
  uint32_t cacheLimit;
  uint32_t savedCacheLimit;
  uint32_t minReadCache;
  uint32_t minWriteCache;
  uint32_t maxWriteCache;
  uint32_t pagesInMemory;
  uint32_t readCachePages;
  uint32_t writeCachePages;
  uint32_t virtualPages;
  uint32_t swapWrites;
  uint32_t blockSlots;
  uint32_t blocks;
  // The most pages in memory (buffers and entry tables) since start-up,
  // and the most cached pages (read and write-back) after an unlock and its
  // trim: what the limits have held the cache to.
  uint32_t peakPagesInMemory;
  uint32_t peakCachePages;
};
void VMPGetStatistics(VMPSTATISTICS* out);
// The high-water marks start again from what is held now.
void VMPResetPeaks();
bool VMPIsStarted();

// Holds a lock on a page for a scope. Not copyable.
class CAVMPLock {
 public:
  CAVMPLock() = default;
  ~CAVMPLock() { Release(); }
  CAVMPLock(const CAVMPLock&) = delete;
  CAVMPLock& operator=(const CAVMPLock&) = delete;

  // Locks the page; null (and nothing held) for a stale handle.
  unsigned char* Construct(uint32_t handle);
  void Release();
  unsigned char* Address() const { return m_pAddress; }
  uint32_t Handle() const { return m_hPage; }

 protected:
  unsigned char* m_pAddress = nullptr;
  uint32_t m_hPage = 0;
};

// A page of its own for a scope: allocated, locked, and freed at the end.
class CAVMemPage : public CAVMPLock {
 public:
  CAVMemPage() = default;
  ~CAVMemPage();
  unsigned char* Allocate(uint16_t owner);
};

// The swap slot of a handle: never 0 nor a multiple of 171.
inline uint64_t VMPSwapSlot(uint32_t handle) {
  const uint32_t i = handle - 2;
  return uint64_t{i / kVMPEntriesPerBlock} * (kVMPEntriesPerBlock + 1) + i % kVMPEntriesPerBlock + 1;
}
