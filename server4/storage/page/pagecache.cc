#include "server4/storage/page/pagecache.h"

#include <new>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server4/storage/storageerrors.h"
#include "server4/storage/page/swapfile.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"
#include "shared/pageheap.h"

namespace {

const char kServerKey[] = "Software\\Arbor\\4s\\Server";

constexpr uintptr_t kStateFree = 0;
constexpr uintptr_t kStateNew = ~uintptr_t{1};      // allocated, never brought in
constexpr uintptr_t kStateSwapped = ~uintptr_t{0};  // its bytes are in the swap file
constexpr uint16_t kNoOwner = 0xFFFF;               // end of a ring
constexpr uint32_t kFirstOwners = 256, kOwnerGrowth = 128;
constexpr uint32_t kFirstBlockSlots = 1024, kBlockSlotGrowth = 512;

bool InMemory(uintptr_t state) {
  return state != kStateFree && state != kStateNew && state != kStateSwapped;
}

struct Entry {
  uintptr_t state;
  uint32_t prev;
  uint32_t next;
  uint32_t link;  // key chain of a keyed owner, else the top backup copy
  uint32_t key;
  uint16_t owner;
  uint16_t lockCount;
  uint8_t zeroOnLock;
  uint8_t checked;  // the kind the bytes were found sound as; 0 unchecked
};

struct Owner {
  bool inUse;
  CVMPOwnerNotify* notify;
  uint32_t head1, tail1;  // in memory and unlocked, most recently unlocked first
  uint32_t head2;         // locked, swapped out or never brought in
  uint16_t ringPrev, ringNext;
  uint32_t swapCount;
  uint32_t pageCount;
  uint32_t flags;
  uint32_t bucketCount;
  uint32_t* keys;
  uint32_t firstBuckets;  // the size the table was made with
  uint32_t keyed;         // pages in the key table
  uint16_t inCallback;
};

enum Ring { kRingWriteBack, kRingRead, kRingSwapped, kRings };

Ring RingOf(uint32_t flags) {
  if (!(flags & kVMPOwnerCached)) return kRingSwapped;
  return (flags & kVMPOwnerNotifyDrop) ? kRingWriteBack : kRingRead;
}

struct Manager {
  bool started = false;
  tagPAGEHEAP* pageHeap = nullptr;
  tagHEAP* keyHeap = nullptr;
  std::vector<Entry*> blocks;  // size() is the slot count; entries past `blockCount` null
  uint32_t blockCount = 0;
  std::vector<Owner> owners;
  uint16_t ringHead[kRings] = {kNoOwner, kNoOwner, kNoOwner};
  uint32_t* parkedKeys = nullptr;
  uint32_t parkedBuckets = 0;

  uint32_t memoryLimit = 0, savedMemoryLimit = 0;
  uint32_t cacheLimit = 0, savedCacheLimit = 0;
  uint32_t minRead = 0, minWrite = 0, maxWrite = 0;
  uint32_t pagesInMemory = 0;
  uint32_t readPages = 0, writePages = 0;
  uint32_t virtualPages = 0;
  uint32_t swapWrites = 0;
  // High-water marks since start-up: pages in memory, and cached pages as
  // they stand after each unlock's trim.
  uint32_t peakPagesInMemory = 0, peakCachePages = 0;
  uint32_t cursor = 2;
  bool freedSinceScan = false;
  bool lastFromRead = false;
  uint32_t notifyDepth = 0;  // Notify calls running: the releasor keeps out

  CSwapFile swap;
  CHeapReleasor* releasor = nullptr;
};

// Built before a library's load runs the start-up below and never
// destroyed: in a shared library the C++ destructors run before the unload
// shuts the cache down.
union ManagerStorage {
  ManagerStorage() { new (&manager) Manager(); }
  ~ManagerStorage() {}
  Manager manager;
};
ManagerStorage s_manager ARBOR_CONTEXT_INIT;
Manager& g = s_manager.manager;

[[noreturn]] void StaleHandle(uint16_t place, uint32_t handle) {
  CException::Throw(1, false, place, kMsgStaleHandle, handle);
}

Entry* Find(uint32_t h) {
  if (h < 2) return nullptr;
  const uint32_t b = (h - 2) / kVMPEntriesPerBlock;
  if (b >= g.blockCount) return nullptr;
  return &g.blocks[b][(h - 2) % kVMPEntriesPerBlock];
}

Entry* Used(uint32_t h) {
  Entry* e = Find(h);
  return e && e->state != kStateFree ? e : nullptr;
}

Entry& Need(uint32_t h, uint16_t place) {
  Entry* e = Used(h);
  if (!e) StaleHandle(place, h);
  return *e;
}

Entry& At(uint32_t h) { return *Find(h); }

Owner& OwnerOf(uint16_t o, uint16_t place) {
  if (!g.started || o >= g.owners.size() || !g.owners[o].inUse) {
    CException::Throw(1, false, place, kMsgNoPageOwner, unsigned{o});
  }
  return g.owners[o];
}

// An unlocked page in memory of a cached owner counts toward its cache.
bool Counted(const Entry& e) {
  return InMemory(e.state) && e.lockCount == 0 && (g.owners[e.owner].flags & kVMPOwnerCached);
}

void CountIn(const Entry& e, int delta) {
  uint32_t& n = (g.owners[e.owner].flags & kVMPOwnerNotifyDrop) ? g.writePages : g.readPages;
  n = static_cast<uint32_t>(static_cast<int64_t>(n) + delta);
}

bool OnList1(const Entry& e) { return InMemory(e.state) && e.lockCount == 0; }

// --- the owners' two page lists -------------------------------------------

void Unlink(uint32_t h) {
  Entry& e = At(h);
  Owner& o = g.owners[e.owner];
  const bool one = OnList1(e);
  if (e.prev) At(e.prev).next = e.next;
  else if (one) o.head1 = e.next;
  else o.head2 = e.next;
  if (e.next) At(e.next).prev = e.prev;
  else if (one) o.tail1 = e.prev;
  e.prev = e.next = 0;
}

void PushHead(uint32_t h, bool one) {
  Entry& e = At(h);
  Owner& o = g.owners[e.owner];
  uint32_t& head = one ? o.head1 : o.head2;
  e.prev = 0;
  e.next = head;
  if (head) At(head).prev = h;
  head = h;
  if (one && o.tail1 == 0) o.tail1 = h;
}

// --- rings of owners -------------------------------------------------------

void RingInsert(uint16_t n) {
  Owner& o = g.owners[n];
  uint16_t& head = g.ringHead[RingOf(o.flags)];
  if (head == kNoOwner) {
    o.ringPrev = o.ringNext = n;
  } else {
    // Just after the head, becoming the head: the owner after the head is
    // then the one that has waited longest.
    Owner& h = g.owners[head];
    o.ringPrev = head;
    o.ringNext = h.ringNext;
    g.owners[h.ringNext].ringPrev = n;
    h.ringNext = n;
  }
  head = n;
}

void RingRemove(uint16_t n) {
  Owner& o = g.owners[n];
  uint16_t& head = g.ringHead[RingOf(o.flags)];
  if (o.ringNext == n) {
    head = kNoOwner;
  } else {
    g.owners[o.ringPrev].ringNext = o.ringNext;
    g.owners[o.ringNext].ringPrev = o.ringPrev;
    if (head == n) head = o.ringPrev;
  }
  o.ringPrev = o.ringNext = kNoOwner;
}

void Rotate(uint16_t n) {
  if (g.ringHead[RingOf(g.owners[n].flags)] == n) return;
  RingRemove(n);
  RingInsert(n);
}

// --- keys -------------------------------------------------------------------

uint32_t Bucket(const Owner& o, uint32_t key) { return (key & 0xFFFF) % o.bucketCount; }

// A key table doubles when it holds more pages than buckets, so that a
// lookup in a large cache walks as short a chain as in a small one. Only a
// table of a power of two grows, up to the 65536 buckets a key can reach:
// then a key's bucket in the doubled table is its old bucket or that plus the
// old count, and the table can still be walked by the buckets it first had.
constexpr uint32_t kMostBuckets = 0x10000;

bool CanGrow(const Owner& o) {
  return o.bucketCount < kMostBuckets && (o.bucketCount & (o.bucketCount - 1)) == 0;
}

// Splits every chain in two, keeping the order of each (the most recently
// keyed page of a key is found first). When memory is short the table stays.
void GrowKeys(Owner& o) {
  const uint32_t old = o.bucketCount;
  uint32_t* keys = static_cast<uint32_t*>(
      HpAlloc(g.keyHeap, sizeof(uint32_t) * old * 2, kHeapZeroFill | kHeapReturnNull));
  if (!keys) return;
  for (uint32_t b = 0; b < old; ++b) {
    uint32_t tail[2] = {0, 0};
    for (uint32_t h = o.keys[b]; h;) {
      Entry& e = At(h);
      const uint32_t next = e.link == h ? 0 : e.link;
      const unsigned half = (e.key & 0xFFFF) % (old * 2) >= old ? 1 : 0;
      if (tail[half]) {
        At(tail[half]).link = h;
      } else {
        keys[b + half * old] = h;
      }
      tail[half] = h;
      e.link = h;
      h = next;
    }
  }
  HpFree(o.keys);
  o.keys = keys;
  o.bucketCount = old * 2;
}

void ClearKeyOf(uint32_t h) {
  Entry& e = At(h);
  if (e.link == 0) return;
  Owner& o = g.owners[e.owner];
  if (!(o.flags & kVMPOwnerKeyed) || !o.keys) return;
  uint32_t& head = o.keys[Bucket(o, e.key)];
  if (head == h) {
    head = e.link == h ? 0 : e.link;
  } else {
    for (uint32_t p = head; p;) {
      Entry& pe = At(p);
      if (pe.link == h) {
        pe.link = e.link == h ? p : e.link;
        break;
      }
      if (pe.link == p) break;
      p = pe.link;
    }
  }
  e.link = 0;
  --o.keyed;
}

// --- dropping, swapping and reclaiming -------------------------------------

// Marks an owner as being called back. Kept by number: the owner table may
// grow while the owner's Notify runs.
struct NotifyScope {
  explicit NotifyScope(uint16_t o) : owner(o) {
    ++g.owners[owner].inCallback;
    ++g.notifyDepth;
  }
  ~NotifyScope() {
    --g.owners[owner].inCallback;
    --g.notifyDepth;
  }
  uint16_t owner;
};

void Tell(uint32_t h) {
  Entry& e = At(h);
  CVMPOwnerNotify* notify = g.owners[e.owner].notify;
  if (!notify) return;
  VMPNOTIFYDATA data{h, e.owner, e.link, e.link, e.key};
  NotifyScope scope(e.owner);
  notify->Notify(&data);
}

// Takes a page out of its owner and frees the handle; returns its former
// state (a buffer address, swapped or never brought in).
uintptr_t Drop(uint32_t h) {
  {
    Entry& e = At(h);
    if (RingOf(g.owners[e.owner].flags) != kRingRead && e.state != kStateNew) Tell(h);
  }
  Entry& e = At(h);  // the table may have grown during the call
  Owner& o = g.owners[e.owner];
  if (Counted(e)) CountIn(e, -1);
  if (o.flags & kVMPOwnerKeyed) ClearKeyOf(h);
  --o.pageCount;
  Unlink(h);
  const uintptr_t former = e.state;
  e = Entry{};
  g.freedSinceScan = true;
  --g.virtualPages;
  return former;
}

void* TakeFromRing(Ring ring) {
  const uint16_t head = g.ringHead[ring];
  if (head == kNoOwner) return nullptr;
  uint16_t n = g.owners[head].ringNext;
  for (;;) {
    Owner& o = g.owners[n];
    if (!o.inCallback && o.tail1) {
      const uint32_t h = o.tail1;
      void* buffer = reinterpret_cast<void*>(Drop(h));
      Rotate(n);
      return buffer;
    }
    if (n == head) return nullptr;
    n = o.ringNext;
  }
}

void* ReclaimFromCaches(bool writeBackOnly) {
  const bool canRead = !writeBackOnly && g.readPages > g.minRead;
  const bool canWrite = g.writePages > g.minWrite;
  void* buffer = nullptr;
  if (!g.lastFromRead) {
    if (canRead && (buffer = TakeFromRing(kRingRead))) {
      g.lastFromRead = true;
      return buffer;
    }
    if (canWrite && (buffer = TakeFromRing(kRingWriteBack))) {
      g.lastFromRead = false;
      return buffer;
    }
  } else {
    if (canWrite && (buffer = TakeFromRing(kRingWriteBack))) {
      g.lastFromRead = false;
      return buffer;
    }
    if (canRead && (buffer = TakeFromRing(kRingRead))) {
      g.lastFromRead = true;
      return buffer;
    }
  }
  return nullptr;
}

void* SwapOut() {
  const uint16_t head = g.ringHead[kRingSwapped];
  if (head == kNoOwner) return nullptr;
  if (!g.swap.Open()) return nullptr;
  uint16_t n = head;
  for (;;) {
    Owner& o = g.owners[n];
    if (!o.inCallback && o.tail1) {
      const uint32_t h = o.tail1;
      Entry& e = At(h);
      try {
        g.swap.Write(VMPSwapSlot(h), reinterpret_cast<unsigned char*>(e.state));
      } catch (const CException&) {
        return nullptr;  // the page stays in memory; nothing is lost
      }
      Unlink(h);
      void* buffer = reinterpret_cast<void*>(e.state);
      e.state = kStateSwapped;
      PushHead(h, false);
      ++g.swapWrites;
      ++o.swapCount;
      Rotate(n);
      return buffer;
    }
    n = o.ringNext;
    if (n == head) return nullptr;
  }
}

void* ReclaimPage() {
  void* buffer = ReclaimFromCaches(false);
  return buffer ? buffer : SwapOut();
}

void GiveBack(void* buffer) {
  PageHeapFree(g.pageHeap, buffer);
  --g.pagesInMemory;
}

void NotePagesInMemory() { g.peakPagesInMemory = std::max(g.peakPagesInMemory, g.pagesInMemory); }

void NoteCachePages() { g.peakCachePages = std::max(g.peakCachePages, g.readPages + g.writePages); }

void* NewBuffer() {
  void* buffer = PageHeapAlloc(g.pageHeap, 0);
  ++g.pagesInMemory;
  NotePagesInMemory();
  return buffer;
}

size_t ReleaseVirtual(uintptr_t) {
  if (!g.started || g.notifyDepth) return 0;
  size_t freed = 0;
  try {
    do {
      void* buffer = ReclaimPage();
      if (!buffer) break;
      GiveBack(buffer);
      freed += kVMPPageSize;
    } while (g.pagesInMemory >= g.memoryLimit);
  } catch (const CException&) {
    // An owner that cannot take its page back ends the release.
  }
  return freed;
}

// --- start-up and shut-down --------------------------------------------------

// A byte count option in pages; false when absent or not a number.
bool ReadPages(const char* name, uint32_t* pages) {
  char text[32];
  uint32_t size = sizeof text;
  if (!ReadOption(3, kServerKey, name, text, &size)) return false;
  text[size < sizeof text ? size : sizeof text - 1] = 0;
  if (text[0] < '0' || text[0] > '9' || std::strlen(text) > 12) return false;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(text, &end, 10);
  if (*end != 0) return false;
  const unsigned long long n = bytes / kVMPPageSize;
  *pages = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  return true;
}

void ReadSwapFolder() {
  char path[1024];
  uint32_t size = sizeof path - 2;
  if (ReadOption(3, kServerKey, "SwapPath", path, &size)) {
    path[size] = 0;
  } else {
    const char* env = std::getenv("TEMP");
    if (!env) env = std::getenv("TMP");
    if (!env || std::strlen(env) > sizeof path - 2) env = "";
    std::strcpy(path, env);
    WriteOption(3, kServerKey, "SwapPath", path);
  }
  const size_t n = std::strlen(path);
  if (n && path[n - 1] != '/') std::strcpy(path + n, "/");
  g.swap.SetFolder(path);
}

void ReadLimits() {
  const uint32_t ram = HpTotalPhysicalRAM() / kVMPPageSize;
  uint32_t v;
  g.memoryLimit = ReadPages("MaxRAMUsage", &v) ? v : static_cast<uint32_t>(uint64_t{ram} * 8 / 10);
  g.savedMemoryLimit = std::min(g.memoryLimit, ram);
  g.minRead = ReadPages("MinReadCacheBytes", &v) ? v : std::max(ram / 100, 20u);
  g.minWrite = ReadPages("MinWriteCacheBytes", &v) ? v : std::max(ram / 200, 10u);
  g.maxWrite = ReadPages("MaxWriteCacheBytes", &v) ? v : std::max(static_cast<uint32_t>(uint64_t{ram} * 5 / 100), 20u);
  g.maxWrite = std::min(g.maxWrite, ram / 2);
  if (ReadPages("MaxCacheBytes", &v)) {
    g.cacheLimit = v;
  } else {
    g.cacheLimit = static_cast<uint32_t>(uint64_t{g.memoryLimit} * 9 / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(uint64_t{g.cacheLimit} * kVMPPageSize));
    WriteOption(3, kServerKey, "MaxCacheBytes", text);
  }
  g.savedCacheLimit = g.cacheLimit;
  g.cacheLimit = std::min(g.cacheLimit, ram / 10 * 9);
}

void Shutdown(tagCONTEXT*);

void Startup(tagCONTEXT*) {
  if (g.started) return;
  g.pageHeap = PageHeapCreate(kVMPPageSize);
  g.keyHeap = HpCreate(kVMPPageSize, 0);
  ReadSwapFolder();
  ReadLimits();
  g.owners.assign(kFirstOwners, Owner{});
  g.blocks.assign(kFirstBlockSlots, nullptr);
  g.blockCount = 0;
  g.cursor = 2;
  g.started = true;
  _VMPCreateOwner(kVMPFlagsSwapped, 0);  // the library's own pages
  g.releasor = new (std::nothrow) CHeapReleasor(ReleaseVirtual, 0);
}

void Shutdown(tagCONTEXT*) {
  if (!g.started) return;
  delete g.releasor;
  g.releasor = nullptr;
  try {
    if (g.owners[0].inUse) VMPDestroyOwner(0);
  } catch (const CException&) {
  }
  g.swap.Close();
  for (uint32_t b = 0; b < g.blockCount; ++b) HpFree(g.blocks[b]);
  g.blocks.clear();
  g.blocks.shrink_to_fit();
  g.owners.clear();
  g.owners.shrink_to_fit();
  PageHeapDestroy(g.pageHeap);
  HpDestroy(g.keyHeap);  // the parked table goes with its heap
  g.pageHeap = nullptr;
  g.keyHeap = nullptr;
  g.parkedKeys = nullptr;
  g.parkedBuckets = 0;
  for (auto& head : g.ringHead) head = kNoOwner;
  g.memoryLimit = g.savedMemoryLimit = g.cacheLimit = g.savedCacheLimit = 0;
  g.minRead = g.minWrite = g.maxWrite = 0;
  g.pagesInMemory = g.readPages = g.writePages = g.virtualPages = g.swapWrites = 0;
  g.peakPagesInMemory = g.peakCachePages = 0;
  g.blockCount = 0;
  g.cursor = 2;
  g.freedSinceScan = g.lastFromRead = false;
  g.started = false;
}

TContextSwitch<CGlobalContext> s_pageCacheSwitch ARBOR_CONTEXT_INIT(nullptr, Startup, Shutdown);

// --- allocation ---------------------------------------------------------------

uint32_t ScanFrom(uint32_t first) {
  for (uint32_t h = first; h < 2 + g.blockCount * kVMPEntriesPerBlock; ++h) {
    if (At(h).state == kStateFree) return h;
  }
  return 0;
}

uint32_t NewBlock() {
  if (g.blockCount == g.blocks.size()) g.blocks.resize(g.blocks.size() + kBlockSlotGrowth, nullptr);
  auto* table = static_cast<Entry*>(
      HpAlloc(nullptr, sizeof(Entry) * kVMPEntriesPerBlock, kHeapZeroFill | kHeapReturnNull));
  if (!table) CException::Throw(1, false, kPlaceVmpNoMemory, kMsgOutOfMemory);
  g.blocks[g.blockCount] = table;
  ++g.blockCount;
  ++g.pagesInMemory;  // the entry table counts as a page in memory
  NotePagesInMemory();
  return 2 + (g.blockCount - 1) * kVMPEntriesPerBlock;
}

}  // namespace

bool VMPIsStarted() { return g.started; }

uint16_t _VMPCreateOwner(uint32_t flags, uint32_t keyTableHint) {
  if (!g.started) CException::Throw(1, false, kPlaceVmpNotStarted, kMsgNoPageOwner, 0u);
  size_t n = 0;
  while (n < g.owners.size() && g.owners[n].inUse) ++n;
  if (n == g.owners.size()) {
    if (g.owners.size() >= kNoOwner) CException::Throw(1, false, kPlaceVmpOwners, kMsgOutOfMemory);
    g.owners.resize(std::min<size_t>(g.owners.size() + kOwnerGrowth, kNoOwner), Owner{});
  }
  Owner& o = g.owners[n];
  o = Owner{};
  o.inUse = true;
  o.flags = flags;
  o.ringPrev = o.ringNext = kNoOwner;
  if (flags & kVMPOwnerKeyed) {
    // A hint of 0 still gets a few buckets, so that keys have somewhere to go.
    o.bucketCount = keyTableHint ? 4 * keyTableHint : 4;
    o.firstBuckets = o.bucketCount;
    if (g.parkedKeys && g.parkedBuckets == o.bucketCount) {
      o.keys = g.parkedKeys;
      g.parkedKeys = nullptr;
      g.parkedBuckets = 0;
      std::memset(o.keys, 0, sizeof(uint32_t) * o.bucketCount);
    } else {
      o.keys = static_cast<uint32_t*>(
          HpAlloc(g.keyHeap, sizeof(uint32_t) * o.bucketCount, kHeapZeroFill | kHeapReturnNull));
      if (!o.keys) {
        o.inUse = false;
        CException::Throw(1, false, kPlaceVmpNoMemory, kMsgOutOfMemory);
      }
    }
  }
  RingInsert(static_cast<uint16_t>(n));
  return static_cast<uint16_t>(n);
}

void VMPDestroyOwner(uint16_t owner) {
  OwnerOf(owner, kPlaceVmpBadOwner);
  _VMPFreeOwnerPages(owner);
  Owner& o = g.owners[owner];
  RingRemove(owner);
  if (o.keys) {
    HpFree(g.parkedKeys);
    g.parkedKeys = o.keys;
    g.parkedBuckets = o.bucketCount;
  }
  o = Owner{};
}

void VMPSetOwnerNotify(uint16_t owner, CVMPOwnerNotify* notify) {
  OwnerOf(owner, kPlaceVmpBadOwner).notify = notify;
}

uint32_t VMPOwnerPageCount(uint16_t owner) { return OwnerOf(owner, kPlaceVmpBadOwner).pageCount; }

namespace {

std::vector<uint32_t> Gather(uint16_t owner) {
  std::vector<uint32_t> handles;
  const Owner& o = g.owners[owner];
  for (uint32_t h = o.head1; h; h = At(h).next) handles.push_back(h);
  for (uint32_t h = o.head2; h; h = At(h).next) handles.push_back(h);
  return handles;
}

}  // namespace

void VMPReviewOwnerPages(uint16_t owner, int sort) {
  if (!OwnerOf(owner, kPlaceVmpBadOwner).notify) return;
  std::vector<uint32_t> handles = Gather(owner);
  if (sort) {
    std::stable_sort(handles.begin(), handles.end(),
                     [](uint32_t a, uint32_t b) { return At(a).key < At(b).key; });
  }
  for (uint32_t h : handles) {
    Entry* e = Used(h);
    if (e && e->owner == owner) Tell(h);
  }
}

void _VMPFreeOwnerPages(uint16_t owner) {
  OwnerOf(owner, kPlaceVmpBadOwner);
  for (uint32_t h : Gather(owner)) {
    Entry* e = Used(h);
    if (e && e->owner == owner) _VMPFree(h);
  }
}

uint32_t _VMPAlloc(uint16_t owner) {
  OwnerOf(owner, kPlaceVmpBadOwner);
  uint32_t h = 0;
  const uint32_t end = 2 + g.blockCount * kVMPEntriesPerBlock;
  const bool cursorAtBlockEnd = (g.cursor - 2) % kVMPEntriesPerBlock == kVMPEntriesPerBlock - 1;
  if (g.freedSinceScan || !cursorAtBlockEnd) {
    const uint32_t blockStart = 2 + (g.cursor - 2) / kVMPEntriesPerBlock * kVMPEntriesPerBlock;
    if (blockStart < end) h = ScanFrom(blockStart);
    if (!h && g.cursor != 2) h = ScanFrom(2);
    if (!h) g.freedSinceScan = false;
  }
  if (!h) h = NewBlock();
  Entry& e = At(h);
  e = Entry{};
  e.state = kStateNew;
  e.owner = owner;
  PushHead(h, false);
  ++g.virtualPages;
  ++g.owners[owner].pageCount;
  g.cursor = h;
  return h;
}

void VMPZeroOnLock(uint16_t, uint32_t handle) {
  Entry& e = Need(handle, kPlaceVmpStale);
  if (e.state == kStateNew) e.zeroOnLock = 1;
}

unsigned char* _VMPLock(uint32_t handle) {
  Entry* e = Used(handle);
  if (!e) return nullptr;
  const bool wasInMemory = InMemory(e->state);
  if (!wasInMemory) {
    void* buffer = nullptr;
    if (g.pagesInMemory < g.memoryLimit) {
      buffer = NewBuffer();
    } else {
      buffer = ReclaimPage();
      if (!buffer) buffer = NewBuffer();
    }
    e = &At(handle);
    if (e->state == kStateNew) {
      if (e->zeroOnLock) std::memset(buffer, 0, kVMPPageSize);
      e->zeroOnLock = 0;
    } else {
      try {
        if (!g.swap.IsOpen()) {
          CException::Throw(1, false, kPlaceVmpSwapLost, kMsgCannotOpen, g.swap.Pattern());
        }
        g.swap.Read(VMPSwapSlot(handle), static_cast<unsigned char*>(buffer));
      } catch (const CException&) {
        GiveBack(buffer);
        throw;
      }
    }
    e->state = reinterpret_cast<uintptr_t>(buffer);
  }
  if (e->lockCount != 0) {
    ++e->lockCount;
  } else {
    if (wasInMemory) {
      if (Counted(*e)) CountIn(*e, -1);
      Unlink(handle);
      e->lockCount = 1;
      PushHead(handle, false);
    } else {
      e->lockCount = 1;
    }
  }
  return reinterpret_cast<unsigned char*>(e->state);
}

namespace {

// At most one page goes. The write-back cache past its maximum gives it;
// when it cannot (its owners are writing pages back, this unlock among
// them), the caches as a whole give one while they are past their limit.
void Trim() {
  void* buffer = nullptr;
  if (g.writePages > g.maxWrite) buffer = ReclaimFromCaches(true);
  if (!buffer && g.readPages + g.writePages > g.cacheLimit) buffer = ReclaimFromCaches(false);
  if (buffer) GiveBack(buffer);
}

}  // namespace

namespace {

void UnlockOnly(uint32_t handle) {
  Entry* e = Used(handle);
  if (!e || !InMemory(e->state) || e->lockCount == 0) return;
  if (e->lockCount > 1) {
    --e->lockCount;
    return;
  }
  Unlink(handle);
  e->lockCount = 0;
  PushHead(handle, true);
  if (Counted(*e)) CountIn(*e, +1);
}

}  // namespace

// The unlock comes first and the trim after it, so that the caches never
// stay above their limits; an owner that fails to take its page back does
// not undo the unlock.
void VMPUnlock(uint32_t handle) {
  if (!Used(handle)) return;
  UnlockOnly(handle);
  Trim();
  NoteCachePages();
}

uint16_t VMPLockCount(uint32_t handle) {
  Entry* e = Used(handle);
  return e && InMemory(e->state) ? e->lockCount : 0;
}

void _VMPFree(uint32_t handle) {
  Entry* e = Used(handle);
  if (!e) return;
  e->zeroOnLock = 0;
  while (VMPLockCount(handle) > 0) UnlockOnly(handle);
  const uintptr_t former = Drop(handle);
  if (InMemory(former)) GiveBack(reinterpret_cast<void*>(former));
}

void VMPCopy(uint32_t destination, uint32_t source) {
  Need(destination, kPlaceVmpStale);
  Need(source, kPlaceVmpStale);
  unsigned char* to = _VMPLock(destination);
  unsigned char* from = nullptr;
  try {
    from = _VMPLock(source);
  } catch (...) {
    VMPUnlock(destination);
    throw;
  }
  std::memcpy(to, from, kVMPPageSize);
  At(destination).checked = At(source).checked;
  VMPUnlock(source);
  VMPUnlock(destination);
}

uint8_t VMPGetChecked(uint32_t handle) {
  Entry* e = Used(handle);
  return e ? e->checked : 0;
}

void VMPSetChecked(uint32_t handle, uint8_t kind) {
  if (Entry* e = Used(handle)) e->checked = kind;
}

uint16_t VMPGetOwner(uint32_t handle) {
  Entry* e = Used(handle);
  return e ? e->owner : 0;
}

void VMPChangeOwner(uint32_t handle, uint16_t owner) {
  Entry& e = Need(handle, kPlaceVmpStale);
  OwnerOf(owner, kPlaceVmpBadOwner);
  if (e.owner == owner) return;
  // A page leaves the old owner's key table: the chain must not reach into
  // another owner's pages.
  if (g.owners[e.owner].flags & kVMPOwnerKeyed) ClearKeyOf(handle);
  const bool one = OnList1(e);
  const bool counted = Counted(e);
  if (counted) CountIn(e, -1);
  Unlink(handle);
  --g.owners[e.owner].pageCount;
  e.owner = owner;
  ++g.owners[owner].pageCount;
  PushHead(handle, one);
  // The counts follow the page, so that they always match the cached pages.
  if (Counted(e)) CountIn(e, +1);
  NoteCachePages();
}

bool VMPHasBackup(uint32_t handle) {
  Entry* e = Used(handle);
  return e && !(g.owners[e->owner].flags & kVMPOwnerKeyed) && e->link != 0;
}

uint32_t _VMPBackup(uint32_t handle, uint16_t owner) {
  Entry& e = Need(handle, kPlaceVmpStale);
  if (g.owners[e.owner].flags & kVMPOwnerKeyed) StaleHandle(kPlaceVmpKeyedBackup, handle);
  OwnerOf(owner, kPlaceVmpBadOwner);
  const uint32_t copy = _VMPAlloc(e.owner);
  try {
    VMPCopy(copy, handle);
  } catch (...) {
    _VMPFree(copy);
    throw;
  }
  VMPChangeOwner(handle, owner);
  Entry& c = At(copy);
  Entry& p = At(handle);
  c.link = p.link;
  p.link = copy;
  return copy;
}

void _VMPRestore(uint32_t handle) {
  Entry& e = Need(handle, kPlaceVmpStale);
  const uint32_t copy = e.link;
  if (copy == 0 || (g.owners[e.owner].flags & kVMPOwnerKeyed)) return;
  VMPCopy(handle, copy);
  Entry& c = At(copy);
  At(handle).link = c.link;
  c.link = 0;
  const uint16_t owner = c.owner;
  VMPChangeOwner(handle, owner);
  _VMPFree(copy);
}

void _VMPKeep(uint32_t handle, uint16_t owner) {
  Entry& e = Need(handle, kPlaceVmpStale);
  OwnerOf(owner, kPlaceVmpBadOwner);
  const uint32_t copy = e.link;
  if (copy && !(g.owners[e.owner].flags & kVMPOwnerKeyed) && At(copy).owner == owner) {
    Entry& c = At(copy);
    At(handle).link = c.link;
    c.link = 0;
    _VMPFree(copy);
  }
  VMPChangeOwner(handle, owner);
}

void VMPSetKey(uint32_t handle, uint32_t key) {
  Entry& e = Need(handle, kPlaceVmpStale);
  Owner& o = g.owners[e.owner];
  if (!(o.flags & kVMPOwnerKeyed)) StaleHandle(kPlaceVmpNotKeyed, handle);
  ClearKeyOf(handle);  // a page is in one chain at most
  e.key = key;
  uint32_t& head = o.keys[Bucket(o, key)];
  e.link = head ? head : handle;
  head = handle;
  if (++o.keyed > o.bucketCount && CanGrow(o)) GrowKeys(o);
}

uint32_t VMPGetKey(uint32_t handle) { return Need(handle, kPlaceVmpStale).key; }

void VMPClearKey(uint32_t handle) {
  Need(handle, kPlaceVmpStale);
  ClearKeyOf(handle);
}

void VMPClearKeys(uint16_t owner, uint32_t start, uint32_t step) {
  Owner& o = OwnerOf(owner, kPlaceVmpBadOwner);
  if (!(o.flags & kVMPOwnerKeyed) || !o.keys) return;
  // The buckets are counted as the table had them when it was made; a grown
  // table holds the keys of first bucket b in b, b + first, b + 2 first, ...
  const uint32_t first = o.firstBuckets;
  if (step == 0) step = first;
  for (uint64_t b = start; b < first; b += step) {
    for (uint32_t at = static_cast<uint32_t>(b); at < o.bucketCount; at += first) {
      for (uint32_t h = o.keys[at]; h;) {
        Entry& e = At(h);
        const uint32_t next = e.link == h ? 0 : e.link;
        e.link = 0;
        --o.keyed;
        h = next;
      }
      o.keys[at] = 0;
    }
  }
}

uint32_t VMPFindByKey(uint16_t owner, uint32_t key) {
  Owner& o = OwnerOf(owner, kPlaceVmpBadOwner);
  if (!(o.flags & kVMPOwnerKeyed) || !o.keys) return 0;
  for (uint32_t h = o.keys[Bucket(o, key)]; h;) {
    Entry& e = At(h);
    if (e.key == key) return h;
    if (e.link == h) return 0;
    h = e.link;
  }
  return 0;
}

uint64_t VMPTotalMemoryUsed() {
  uint64_t bytes = uint64_t{std::max(g.pagesInMemory, g.minRead + g.minWrite)} * kVMPPageSize;
  for (const Owner& o : g.owners) {
    if (o.inUse && o.keys) bytes += uint64_t{4} * o.bucketCount;
  }
  return bytes;
}

uint64_t VMPTotalVirtualMemoryUsed() { return uint64_t{g.swapWrites} * kVMPPageSize; }
uint64_t VMPMaxMemoryUsage() { return uint64_t{g.memoryLimit} * kVMPPageSize; }
uint64_t VMPTotalCacheBytesUsed() { return uint64_t{g.readPages + g.writePages} * kVMPPageSize; }
uint64_t VMPMinCacheBytes() { return uint64_t{g.minRead + g.minWrite} * kVMPPageSize; }
void VMPMinimizeCacheUsage() { g.cacheLimit = g.minRead + g.minWrite; }
void VMPRestoreCacheUsage() { g.cacheLimit = g.savedCacheLimit; }
void VMPRestoreMemoryUsage() { g.memoryLimit = g.savedMemoryLimit; }

void VMPAdjustMemoryUsage(uint32_t bytes, int trim) {
  g.memoryLimit = bytes / kVMPPageSize;
  if (!trim) return;
  while (g.pagesInMemory >= g.memoryLimit) {
    void* buffer = ReclaimPage();
    if (!buffer) break;
    GiveBack(buffer);
  }
}

void VMPFlushCache() {
  while (void* buffer = ReclaimFromCaches(false)) GiveBack(buffer);
}

uint64_t VRTL_MemoryBytesUsed(int flush) {
  if (flush) VMPFlushCache();
  return VMPTotalMemoryUsed();
}

void VMPGetStatistics(VMPSTATISTICS* out) {
  out->memoryLimit = g.memoryLimit;
  out->savedMemoryLimit = g.savedMemoryLimit;
  out->cacheLimit = g.cacheLimit;
  out->savedCacheLimit = g.savedCacheLimit;
  out->minReadCache = g.minRead;
  out->minWriteCache = g.minWrite;
  out->maxWriteCache = g.maxWrite;
  out->pagesInMemory = g.pagesInMemory;
  out->readCachePages = g.readPages;
  out->writeCachePages = g.writePages;
  out->virtualPages = g.virtualPages;
  out->swapWrites = g.swapWrites;
  out->peakPagesInMemory = g.peakPagesInMemory;
  out->peakCachePages = g.peakCachePages;
  out->blockSlots = static_cast<uint32_t>(g.blocks.size());
  out->blocks = g.blockCount;
}

void VMPResetPeaks() {
  g.peakPagesInMemory = g.pagesInMemory;
  g.peakCachePages = g.readPages + g.writePages;
}

CSwapFile* VMPGetSwapFile() { return &g.swap; }

unsigned char* CAVMPLock::Construct(uint32_t handle) {
  Release();
  m_pAddress = _VMPLock(handle);
  if (m_pAddress) m_hPage = handle;
  return m_pAddress;
}

void CAVMPLock::Release() {
  if (!m_pAddress) return;
  m_pAddress = nullptr;
  try {
    VMPUnlock(m_hPage);
  } catch (const CException&) {
    // Trimming after the unlock failed in another owner; the unlock stands.
  }
}

CAVMemPage::~CAVMemPage() {
  const uint32_t h = m_hPage;
  Release();
  m_hPage = 0;
  try {
    if (h) _VMPFree(h);
  } catch (const CException&) {
    // The owner's Notify failed; the page is left to its owner's end.
  }
}

unsigned char* CAVMemPage::Allocate(uint16_t owner) {
  const uint32_t h = _VMPAlloc(owner);
  if (!Construct(h)) {
    _VMPFree(h);
    return nullptr;
  }
  return m_pAddress;
}
