// The version-3 page store: one process-wide store of 4096-byte virtual pages
// held by numbered owners, with per-owner key tables, lock counts, backup
// copies, read and write caches with limits, and a swap file per task for
// the pages that do not fit the memory limit.
//
// A page handle is a 32-bit number (0 = no page). Owner flags: bit 0 write
// cache, bit 1 cache owner, bit 3 key table. The store starts with the
// library's global context (its settings come from the registry key
// "Software\Arbor\3\Server") and ends with it; a task's swap file ends with
// the task.
#pragma once

#include <cstddef>
#include <cstdint>

namespace v3 {

using VMPHANDLE = uint32_t;

enum : uint32_t {
  kVMPPageSize = 4096,
  kVMPWriteCache = 0x01,
  kVMPCacheOwner = 0x02,
  kVMPKeyTable = 0x08,
};

// What the store tells an owner's notify object about a page it gives up.
struct VMPNOTIFYDATA {
  VMPHANDLE handle;
  uint16_t owner;
  uint32_t link;   // the entry's backup link
  uint32_t link2;  // the same, a second time
  uint32_t key;
};

class CVMPOwnerNotify {
 public:
  virtual void Notify(VMPNOTIFYDATA* data) = 0;

 protected:
  ~CVMPOwnerNotify() = default;
};

// Limits and counters of the store, in pages unless said otherwise.
struct VMPSTATE {
  uint32_t memoryLimit;  // pages that may hold memory
  uint32_t memoryRestore;
  uint32_t cacheLimit;  // unlocked pages of both caches
  uint32_t cacheRestore;
  uint32_t minReadCache;
  uint32_t minWriteCache;
  uint32_t maxWriteCache;
  uint32_t pagesInMemory;
  uint32_t pagesSwapped;    // entries swapped out now
  uint32_t swapOuts;        // swap-outs since start
  uint32_t readCachePages;  // unlocked pages counted in the read cache
  uint32_t writeCachePages;
  uint16_t owners;  // owners in use
};
void VMPGetState(VMPSTATE* state);

// Owners.
uint16_t VMPCreateOwner(uint32_t flags, uint16_t keyTableSize);
void VMPDestroyOwner(uint16_t owner);
void VMPSetNotify(uint16_t owner, CVMPOwnerNotify* notify);
CVMPOwnerNotify* VMPGetNotify(uint16_t owner);

// Pages.
VMPHANDLE VMPAlloc(uint16_t owner);
void VMPZeroOnLock(VMPHANDLE handle, bool zero);
void VMPFree(VMPHANDLE handle);
unsigned char* VMPLock(VMPHANDLE handle);
void VMPUnlock(VMPHANDLE handle);
uint16_t VMPLockCount(VMPHANDLE handle);
uint16_t VMPGetOwner(VMPHANDLE handle);
bool VMPHasBackup(VMPHANDLE handle);
void VMPChangeOwner(VMPHANDLE handle, uint16_t owner);
// Drops the latest backup of the page when it belongs to `owner` (the
// change stays) and gives the page to `owner`.
void VMPKeep(VMPHANDLE handle, uint16_t owner);
void VMPBackup(VMPHANDLE handle, uint16_t owner);
void VMPRestore(VMPHANDLE handle);

// Keys (the page-file layers key pages by page number).
void VMPSetKey(VMPHANDLE handle, uint32_t key);
uint32_t VMPGetKey(VMPHANDLE handle);
void VMPClearKey(VMPHANDLE handle);
VMPHANDLE VMPFindByKey(uint16_t owner, uint32_t key);
// Clears the key of every page of `owner` whose key modulo `step` is `start`.
void VMPClearKeys(uint16_t owner, uint32_t start, uint32_t step);
// The pages of `owner` whose key modulo `step` is `start`, freed.
void VMPFreeKeyGroup(uint16_t owner, uint32_t start, uint32_t step);

// Tells the owner of the page of `handle` about it (its notify object's
// Notify, with the page's handle, owner, backup link and key); nothing when
// the owner has none. An exception of Notify passes on.
void VMPNotifyOwner(VMPHANDLE handle);
void VMPReviewOwnerPages(uint16_t owner, bool sorted);
void VMPFreeOwnerPages(uint16_t owner);

// Memory taken for reuse: an unlocked cache page above its cache's minimum,
// else a page swapped out; null when there is none.
unsigned char* VMPReclaimPage();
unsigned char* VMPSwapOutPage();
uint32_t VMPTotalMemoryUsed();
uint32_t VMPTotalVirtualMemoryUsed();

// The limits, in bytes where a byte count is given or answered: the page
// memory limit, the pages of both caches, their minimum; the cache limit
// brought down to the minimum and back to its start value; the memory
// limit set (all 32 bits set lift it; with `trim`, pages are given up to
// the page heap until fewer than the limit hold memory, or none can be) and
// back to its start value; and the caches emptied down to their minimums.
uint32_t VMPMaxMemoryUsage();
uint32_t VMPTotalCacheBytesUsed();
uint32_t VMPMinCacheBytes();
void VMPMinimizeCacheUsage();
void VMPRestoreCacheUsage();
void VMPAdjustMemoryUsage(uint32_t bytes, bool trim);
void VMPRestoreMemoryUsage();
void VMPFlushCache();

// The calling task's swap file.
bool VMPOpenSwapFile();
void VMPCloseSwapFile();
// The folder of the swap files as read at start-up (ends in '/' or is
// empty).
const char* VMPSwapPath();

// Scope lock of a page.
class CAVMPLock {
 public:
  explicit CAVMPLock(VMPHANDLE handle) : m_handle(handle), m_page(VMPLock(handle)) {}
  ~CAVMPLock() {
    if (m_page) VMPUnlock(m_handle);
  }
  CAVMPLock(const CAVMPLock&) = delete;
  CAVMPLock& operator=(const CAVMPLock&) = delete;
  unsigned char* Page() const { return m_page; }

 private:
  VMPHANDLE m_handle;
  unsigned char* m_page;
};

}  // namespace v3
