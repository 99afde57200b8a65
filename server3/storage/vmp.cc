/*
 * Hands out pages by handle and keeps more of them alive than the memory limit holds. VMPAlloc
 * reserves a handle for an owner, VMPLock gives it memory or reads it back from the swap file, and
 * the last VMPUnlock puts it on the owner's unlocked list, where it may be taken again. Under
 * pressure, pages of cache owners are dropped after a call to their notify object, while pages of
 * other owners are written to the swap file. One global Store holds pages, owners and counters,
 * and each task context has its own swap file descriptor. The global context must be started
 * before any call that needs the store.
 */
#include "server3/storage/vmp.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "server3/storage/storageerrors.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"
#include "shared/pageheap.h"

namespace v3 {

const char g_szServerKey[] = "Software\\Arbor\\3\\Server";

namespace {

constexpr uint32_t kNoPage = 0;
// Slots 0 and 1 of the entry table are never handed out, so 0 can mean "no page", "no backup" and
// "end of list".
constexpr uint32_t kFirstHandle = 2;
constexpr uint32_t kEntriesPerBlock = 170;
constexpr uint16_t kMaxOwners = 65535;

// A page goes from kFree to kFresh in VMPAlloc, still without memory, and to kMemory at its first
// lock. It can then move between kMemory and kSwapped until FreeEntry makes it kFree again.
enum class State : uint8_t { kFree, kFresh, kMemory, kSwapped };

// One page, found by its handle, which is its index in Store::entries. While lockCount is above 0
// the page is off the unlocked list and mem must stay where it is.
struct Entry {
  unsigned char* mem = nullptr;
  State state = State::kFree;
  bool zero = false;
  bool keyed = false;
  bool unlockedListed = false;
  uint16_t owner = 0;
  uint16_t lockCount = 0;
  // Handle of the newest saved copy of this page. The copy's own backup field leads to the next
  // older one, so saves form a stack.
  uint32_t backup = 0;
  uint32_t key = 0;
  uint32_t prev = 0;  // unlocked list of the owner
  uint32_t next = 0;
};

// A group of pages that share one policy. The flags decide whether its unlocked pages are dropped
// as cache or swapped out.
struct Owner {
  bool used = false;
  // Set while the notify object runs, so that nested searches for a victim pass over this owner's
  // pages.
  bool inNotify = false;
  uint32_t flags = 0;
  uint16_t buckets = 0;
  CVMPOwnerNotify* notify = nullptr;
  uint32_t unlockedHead = 0;  // oldest unlocked page
  uint32_t unlockedTail = 0;
  uint32_t swapOuts = 0;
  std::unordered_set<uint32_t> pages;
  // A multimap, because nothing stops two pages of one owner from having the same key.
  std::unordered_multimap<uint32_t, uint32_t> keys;
};

// The calling task's swap file: a descriptor of a file nobody can open by
// name any more.
struct SwapFile {
  // -1 means that no file is open.
  int fd = -1;
};

struct Store {
  tagPAGEHEAP* pageHeap = nullptr;
  // Handles stay good when this vector grows, but references to its entries do not. After a call
  // that may allocate a page, the entry has to be looked up again by handle.
  std::vector<Entry> entries;
  std::vector<uint32_t> freeEntries;
  std::vector<Owner> owners;
  uint16_t ownersUsed = 0;
  uint32_t ring = 0;  // where the next swap-out search starts
  VMPSTATE state{};
  char swapPath[261] = {};
};

Store* g_store = nullptr;
TContextMemory<CTaskContext, SwapFile*> g_swapFile ARBOR_CONTEXT_INIT;

Store& S() {
  if (!g_store) CException::Throw(1, false, kPlaceVmpNotStarted, kMsgOutOfMemory);
  return *g_store;
}

// Turns a handle into its entry and throws for 0, 1, an index past the end or a freed page. A
// freed handle that has been given out again passes, as it then names the new page.
Entry& E(VMPHANDLE h) {
  Store& s = S();
  if (h < kFirstHandle || h >= s.entries.size() || s.entries[h].state == State::kFree) {
    CException::Throw(1, false, kPlaceVmpBadHandle, kMsgStalePageHandle,
                      static_cast<unsigned long>(h));
  }
  return s.entries[h];
}

Owner& O(uint16_t owner) {
  Store& s = S();
  if (owner >= s.owners.size() || !s.owners[owner].used) {
    CException::Throw(1, false, kPlaceVmpBadOwner, kMsgUnknownOwner, static_cast<unsigned>(owner));
  }
  return s.owners[owner];
}

bool IsCache(const Owner& o) { return (o.flags & kVMPCacheOwner) != 0; }
bool IsWriteCache(const Owner& o) {
  return (o.flags & (kVMPCacheOwner | kVMPWriteCache)) == (kVMPCacheOwner | kVMPWriteCache);
}

// The place in the swap file follows from the handle alone, so no slot has to be allocated or
// stored. Each run of 170 pages is preceded by one page left out: handle 2 goes to file page 1,
// handle 171 to page 170, and handle 172 to page 172, skipping 171. Page 0 is never used for data,
// which keeps byte 0 free for the lock taken in VMPOpenSwapFile.
uint64_t SwapOffset(VMPHANDLE h) {
  const uint64_t i = h - kFirstHandle;
  return ((i / kEntriesPerBlock) * (kEntriesPerBlock + 1) + (i % kEntriesPerBlock) + 1) *
         uint64_t{kVMPPageSize};
}

// The cache counters cover unlocked pages only, since they change as pages enter and leave the
// unlocked lists.
void CountCache(const Owner& o, int delta) {
  Store& s = S();
  uint32_t& n = IsWriteCache(o) ? s.state.writeCachePages : s.state.readCachePages;
  n = static_cast<uint32_t>(static_cast<int64_t>(n) + delta);
}

// Adding at the tail leaves the page unlocked longest ago at the head, where the victim searches
// begin. The page must not be on a list already.
void ListAppend(Owner& o, VMPHANDLE h) {
  Entry& e = S().entries[h];
  e.prev = o.unlockedTail;
  e.next = 0;
  if (o.unlockedTail)
    S().entries[o.unlockedTail].next = h;
  else
    o.unlockedHead = h;
  o.unlockedTail = h;
  e.unlockedListed = true;
  if (IsCache(o)) CountCache(o, +1);
}

// Does nothing for a page that is not listed, so callers need not check first. The listed flag
// also keeps the cache counter from being lowered twice.
void ListRemove(Owner& o, VMPHANDLE h) {
  Entry& e = S().entries[h];
  if (!e.unlockedListed) return;
  if (e.prev)
    S().entries[e.prev].next = e.next;
  else
    o.unlockedHead = e.next;
  if (e.next)
    S().entries[e.next].prev = e.prev;
  else
    o.unlockedTail = e.prev;
  e.prev = e.next = 0;
  e.unlockedListed = false;
  if (IsCache(o)) CountCache(o, -1);
}

void KeyRemove(Owner& o, VMPHANDLE h) {
  Entry& e = S().entries[h];
  if (!e.keyed) return;
  // Other pages may have the same key, so only the pair with this handle may go.
  auto range = o.keys.equal_range(e.key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == h) {
      o.keys.erase(it);
      break;
    }
  }
  e.keyed = false;
  e.key = 0;
}

SwapFile* TaskSwap() { return g_swapFile.Valid() ? static_cast<SwapFile*>(g_swapFile) : nullptr; }

// Returns the buffer and corrects the counter for the state the page was in. The state itself is
// left unchanged, so the caller has to set it next.
void ReleaseMemory(Entry& e) {
  Store& s = S();
  if (e.state == State::kMemory) {
    PageHeapFree(s.pageHeap, e.mem);
    --s.state.pagesInMemory;
  } else if (e.state == State::kSwapped) {
    --s.state.pagesSwapped;
  }
  e.mem = nullptr;
}

// Frees the entry; its memory goes back to the page heap unless `keep`
// asks for it, in which case it is returned.
unsigned char* FreeEntry(VMPHANDLE h, bool keep) {
  Store& s = S();
  Entry& e = s.entries[h];
  Owner& o = s.owners[e.owner];
  // The list and key links are read from the entry and belong to its owner, so they must be undone
  // before the entry is reset below.
  ListRemove(o, h);
  KeyRemove(o, h);
  o.pages.erase(h);
  unsigned char* memory = nullptr;
  if (keep && e.state == State::kMemory) {
    memory = e.mem;
    --s.state.pagesInMemory;
    e.mem = nullptr;
  } else {
    ReleaseMemory(e);
  }
  e = Entry{};
  s.freeEntries.push_back(h);
  return memory;
}

void NotifyOwner(VMPHANDLE h) {
  Store& s = S();
  Entry& e = s.entries[h];
  Owner& o = s.owners[e.owner];
  if (!o.notify) return;
  // The owner gets the page's handle, its own number, the backup handle and the key, with 0 for a
  // page without a key.
  VMPNOTIFYDATA data{h, e.owner, e.backup, e.backup, e.keyed ? e.key : 0};
  o.inNotify = true;
  try {
    o.notify->Notify(&data);
  } catch (...) {
    // The mark has to be cleared on an exception too, or the owner's pages would be passed over as
    // victims from then on.
    o.inNotify = false;
    throw;
  }
  o.inNotify = false;
}

// Gives up an unlocked page of a cache owner: its owner hears of it first.
unsigned char* GiveUp(VMPHANDLE h, bool keep) {
  const uint16_t owner = S().entries[h].owner;
  NotifyOwner(h);
  Store& s = S();
  // Notify may have locked the page, freed it or moved it to another owner, so everything is
  // checked again. If the page is no longer free to take, the result is null and the page is left
  // alone.
  if (h < s.entries.size() && s.entries[h].state != State::kFree && s.entries[h].owner == owner &&
      s.entries[h].lockCount == 0) {
    return FreeEntry(h, keep);
  }
  return nullptr;
}

// An unlocked page of a cache owner whose cache is above `minimum` (write
// caches first when `writeFirst`), or 0.
VMPHANDLE CacheVictim(bool write, uint32_t minimum) {
  Store& s = S();
  const uint32_t count = write ? s.state.writeCachePages : s.state.readCachePages;
  // The minimum is compared with the total over all owners of that kind, not with one owner's
  // share. With a minimum of 20, the 21st unlocked page can go but the 20th stays.
  if (count <= minimum) return 0;
  for (size_t i = 0; i < s.owners.size(); ++i) {
    Owner& o = s.owners[i];
    if (!o.used || o.inNotify || !IsCache(o) || IsWriteCache(o) != write) continue;
    for (uint32_t h = o.unlockedHead; h; h = s.entries[h].next) {
      if (s.entries[h].state == State::kMemory) return h;
    }
  }
  return 0;
}

// Brings the caches back under their limits one page at a time. With maxWriteCache 50 and 51
// unlocked write pages, one is given up. When the total is too high, read pages go before write
// pages, and no kind is cut below its minimum. A page that its owner locks from Notify leaves the
// count as well, so the loop still moves on.
void TrimCaches() {
  Store& s = S();
  for (;;) {
    VMPHANDLE victim = 0;
    if (s.state.writeCachePages > s.state.maxWriteCache) {
      victim = CacheVictim(true, s.state.minWriteCache);
    }
    if (!victim && s.state.readCachePages + s.state.writeCachePages > s.state.cacheLimit) {
      victim = CacheVictim(false, s.state.minReadCache);
      if (!victim) victim = CacheVictim(true, s.state.minWriteCache);
    }
    if (!victim) return;
    GiveUp(victim, false);
  }
}

unsigned char* TakeMemory() {
  Store& s = S();
  unsigned char* memory = nullptr;
  // The limit is soft: if nothing can be reclaimed, a new page is allocated anyway. Reclaiming has
  // already lowered pagesInMemory for the old page, so the increment below is right in both cases.
  if (s.state.pagesInMemory >= s.state.memoryLimit) memory = VMPReclaimPage();
  if (!memory) memory = static_cast<unsigned char*>(PageHeapAlloc(s.pageHeap, 0));
  ++s.state.pagesInMemory;
  return memory;
}

// A setting of the server in pages (a decimal byte count / 4096), or
// `fallback` when it is missing. Computed in 64 bits, clamped to 32.
bool ReadPages(const char* name, uint32_t* pages) {
  char buffer[13];
  uint32_t size = sizeof buffer;
  if (!ReadOption(3, g_szServerKey, name, buffer, &size)) return false;
  buffer[sizeof buffer - 1] = 0;
  // The value is in bytes and is rounded down to whole pages: with pages of 4096 bytes, "81920"
  // gives 20 and "4095" gives 0. Negative values also give 0.
  const long long bytes = std::strtoll(buffer, nullptr, 10);
  const long long n = bytes / static_cast<long long>(kVMPPageSize);
  *pages = n <= 0 ? 0 : (n > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(n));
  return true;
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void ReadSettings(Store& s) {
  char path[261];
  uint32_t size = sizeof path;
  if (ReadOption(3, g_szServerKey, "SwapPath", path, &size)) {
    path[sizeof path - 1] = 0;
  } else {
    const char* env = std::getenv("TEMP");
    if (!env) env = std::getenv("TMP");
    if (!env) env = "";
    std::strncpy(path, env, sizeof path - 1);
    path[sizeof path - 1] = 0;
    // The folder taken from the environment is stored, so later starts read it from the option and
    // no longer look at TEMP or TMP.
    WriteOption(3, g_szServerKey, "SwapPath", path);
  }
  size_t n = std::strlen(path);
  // Swap file names are appended straight to this path, so it needs a closing slash. An empty path
  // stays empty and is treated as the current folder where it is used.
  if (n && path[n - 1] != '/' && n + 1 < sizeof s.swapPath) {
    path[n++] = '/';
    path[n] = 0;
  }
  std::memcpy(s.swapPath, path, n + 1);

  // Defaults follow from the number of physical pages p. With 1 GiB and 4096-byte pages, p is
  // 262144: the memory limit is 26214 pages, the read cache minimum 2621, the write cache minimum
  // 1310 and the write cache maximum 13107. ReadPages leaves a default as it is when the setting
  // is missing.
  const uint64_t p = HpTotalPhysicalRAM() / kVMPPageSize;
  uint32_t l = Clamp32(p / 10);
  ReadPages("MaxRAMUsage", &l);
  s.state.memoryLimit = l;
  s.state.memoryRestore = Clamp32(std::min<uint64_t>(l, p));
  uint32_t v = Clamp32(std::max<uint64_t>(20, p / 100));
  ReadPages("MinReadCacheBytes", &v);
  s.state.minReadCache = v;
  v = Clamp32(std::max<uint64_t>(10, p / 200));
  ReadPages("MinWriteCacheBytes", &v);
  s.state.minWriteCache = v;
  v = Clamp32(std::max<uint64_t>(20, p * 5 / 100));
  ReadPages("MaxWriteCacheBytes", &v);
  s.state.maxWriteCache = Clamp32(std::min<uint64_t>(v, p / 2));
  if (ReadPages("MaxCacheBytes", &v)) {
    s.state.cacheLimit = s.state.cacheRestore = v;
  } else {
    // Nine tenths of the memory limit, 23592 pages for a limit of 26214. The result is written
    // back in bytes, so the next start finds a setting and does not compute it again.
    const uint64_t c = uint64_t{l} * 9 / 10;
    s.state.cacheLimit = s.state.cacheRestore = Clamp32(c);
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(c * kVMPPageSize));
    WriteOption(3, g_szServerKey, "MaxCacheBytes", text);
  }
  s.state.cacheLimit = Clamp32(std::min<uint64_t>(s.state.cacheLimit, (p / 10) * 9));
}

void VMPStartUp(tagCONTEXT*) {
  Store* s = new (std::nothrow) Store;
  if (!s) CException::Throw(1, false, kPlaceVmpStart, kMsgOutOfMemory);
  try {
    s->pageHeap = PageHeapCreate(0);
    ReadSettings(*s);
    // Fills slots 0 and 1, so the first page allocated gets handle 2.
    s->entries.resize(kFirstHandle);
    s->owners.resize(256);
  } catch (...) {
    if (s->pageHeap) PageHeapDestroy(s->pageHeap);
    delete s;
    throw;
  }
  // The store has to be published before the owner is created, because VMPCreateOwner reaches it
  // through S(). That owner takes slot 0.
  g_store = s;
  VMPCreateOwner(5, 0);
}

void VMPShutDown(tagCONTEXT*) {
  Store* s = g_store;
  if (!s) return;
  // The swap file of the calling task is closed here as well, and its pointer cleared so that a
  // later VMPCloseSwapFile finds nothing to do.
  if (SwapFile* f = TaskSwap()) {
    if (f->fd >= 0) plat::CloseFile(f->fd);
    delete f;
    g_swapFile = nullptr;
  }
  PageHeapDestroy(s->pageHeap);
  delete s;
  g_store = nullptr;
}

void VMPTaskEnd(tagCONTEXT*) { VMPCloseSwapFile(); }

TContextSwitch<CGlobalContext> g_InitVMP ARBOR_CONTEXT_INIT(nullptr, VMPStartUp, VMPShutDown);
// A task has no start step because its swap file is opened on first need. Only its end has work to
// do.
TContextSwitch<CTaskContext> g_InitVMPTask ARBOR_CONTEXT_INIT(nullptr, nullptr, VMPTaskEnd);

// Whether `name` has the form of a swap file name, "CrpSwp??.???" with
// digits for the question marks.
bool IsSwapName(const char* name) {
  static const char kPattern[] = "CrpSwp??.???";
  // Equal length is checked first so that the loop can index the name safely. "CrpSwp00.000"
  // matches, "CrpSwp0a.000" does not.
  if (std::strlen(name) != sizeof kPattern - 1) return false;
  for (size_t i = 0; kPattern[i]; ++i) {
    if (kPattern[i] == '?' ? (name[i] < '0' || name[i] > '9') : name[i] != kPattern[i])
      return false;
  }
  return true;
}

// Removes swap files left in the swap folder by processes that are gone: a
// file whose first byte is locked belongs to a live process and stays.
void RemoveLeftovers(const char* folder) {
  DIR* dir = opendir(*folder ? folder : ".");
  if (!dir) return;
  while (dirent* d = readdir(dir)) {
    if (!IsSwapName(d->d_name)) continue;
    std::string path = std::string(folder) + d->d_name;
    int fd = -1;
    if (plat::OpenFile(path.c_str(), plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                       plat::FileCreate::kOpenExisting, false, &fd) != 0) {
      continue;
    }
    // Starts as true, and a failed test also keeps the file: it is removed only when the lock test
    // worked and found byte 0 free.
    bool locked = true;
    const bool tested = plat::TestRange(fd, 0, 1, &locked) == 0;
    plat::CloseFile(fd);
    if (tested && !locked) plat::RemoveFile(path.c_str());
  }
  closedir(dir);
}

}  // namespace

void VMPGetState(VMPSTATE* state) {
  *state = S().state;
  // The count of owners is kept outside the state block and has to be filled in separately.
  state->owners = S().ownersUsed;
}

// Takes the lowest unused slot and adds up to 128 more when all are taken. The bucket count is
// four times the table size, capped at 65535, so 20000 gives 65535. It only feeds
// VMPTotalMemoryUsed, as the lookup itself uses the owner's hash map.
uint16_t VMPCreateOwner(uint32_t flags, uint16_t keyTableSize) {
  Store& s = S();
  size_t i = 0;
  while (i < s.owners.size() && s.owners[i].used) ++i;
  if (i == s.owners.size()) {
    if (s.owners.size() >= kMaxOwners)
      CException::Throw(1, false, kPlaceVmpOwners, kMsgOutOfMemory);
    s.owners.resize(std::min<size_t>(s.owners.size() + 128, kMaxOwners));
  }
  Owner& o = s.owners[i];
  o = Owner{};
  o.used = true;
  o.flags = flags;
  o.buckets = (flags & kVMPKeyTable)
                  ? static_cast<uint16_t>(std::min<uint32_t>(4u * keyTableSize, 0xFFFF))
                  : 0;
  ++s.ownersUsed;
  return static_cast<uint16_t>(i);
}

void VMPDestroyOwner(uint16_t owner) {
  // The pages must go first: FreeEntry still needs the owner's lists, and the slot may be given to
  // a new owner afterwards.
  VMPFreeOwnerPages(owner);
  Owner& o = O(owner);
  o = Owner{};
  --S().ownersUsed;
}

void VMPSetNotify(uint16_t owner, CVMPOwnerNotify* notify) { O(owner).notify = notify; }
CVMPOwnerNotify* VMPGetNotify(uint16_t owner) { return O(owner).notify; }

// Reserves a handle only; memory comes with the first lock. Freed handles are reused, the last one
// freed first, so a caller must drop a handle once its page is freed.
VMPHANDLE VMPAlloc(uint16_t owner) {
  Owner& o = O(owner);
  Store& s = S();
  uint32_t h;
  if (!s.freeEntries.empty()) {
    h = s.freeEntries.back();
    s.freeEntries.pop_back();
  } else {
    if (s.entries.size() >= 0xFFFFFFF0u)
      CException::Throw(1, false, kPlaceVmpEntries, kMsgOutOfMemory);
    h = static_cast<uint32_t>(s.entries.size());
    s.entries.emplace_back();
  }
  Entry& e = s.entries[h];
  e = Entry{};
  e.state = State::kFresh;
  e.owner = owner;
  o.pages.insert(h);
  return h;
}

void VMPZeroOnLock(VMPHANDLE handle, bool zero) {
  Entry& e = E(handle);
  if (e.state == State::kFresh) e.zero = zero;
}

void VMPFree(VMPHANDLE handle) {
  E(handle);
  FreeEntry(handle, false);
}

// Pins a page and returns its bytes. Locks nest, and each needs its own VMPUnlock. Handle 0 gives
// null, other bad handles throw.
unsigned char* VMPLock(VMPHANDLE handle) {
  if (handle == kNoPage) return nullptr;
  Store& s = S();
  {
    Entry& e = E(handle);
    if (e.lockCount) {
      ++e.lockCount;
      return e.mem;
    }
  }
  const State before = s.entries[handle].state;
  if (before != State::kMemory) {
    unsigned char* memory = TakeMemory();
    // Taking memory may have moved the entries: look the page up again.
    Entry& e = s.entries[handle];
    if (before == State::kFresh) {
      // The buffer may have just been taken from another page, whose bytes would otherwise show up
      // in the new one.
      std::memset(memory, 0, kVMPPageSize);
      e.zero = false;
    } else {
      SwapFile* f = TaskSwap();
      if ((!f || f->fd < 0) && !VMPOpenSwapFile()) {
        // The buffer and its count are handed back before throwing. The entry is still marked as
        // swapped, so the lock can be tried again later.
        PageHeapFree(s.pageHeap, memory);
        --s.state.pagesInMemory;
        CException::Throw(1, false, kPlaceSwapCreate, kMsgCannotOpen, s.swapPath);
      }
      f = TaskSwap();
      const uint64_t offset = SwapOffset(handle);
      if (plat::ReadFileAt(f->fd, offset, memory, kVMPPageSize) != kVMPPageSize) {
        PageHeapFree(s.pageHeap, memory);
        --s.state.pagesInMemory;
        CException::Throw(1, true, kPlaceSwapRead, kMsgCannotRead,
                          static_cast<unsigned long>(kVMPPageSize),
                          static_cast<unsigned long>(offset >> 32),
                          static_cast<unsigned long>(offset & 0xFFFFFFFFu), "swap file");
      }
      --s.state.pagesSwapped;
    }
    e.mem = memory;
    e.state = State::kMemory;
  }
  Entry& e = s.entries[handle];
  // Off the unlocked list, the page can no longer be found by the cache trimming or the swap-out
  // search, which is what keeps the returned pointer valid.
  ListRemove(s.owners[e.owner], handle);
  e.lockCount = 1;
  return e.mem;
}

void VMPUnlock(VMPHANDLE handle) {
  Entry& e = E(handle);
  // An unlock too many is ignored, so the count cannot wrap below 0.
  if (e.lockCount == 0) return;
  if (--e.lockCount) return;
  Owner& o = S().owners[e.owner];
  ListAppend(o, handle);
  // The cache has just grown by this page, so the limits are checked now. The page itself may be
  // given up here, and its pointer must not be used after the call.
  if (IsCache(o)) TrimCaches();
}

uint16_t VMPLockCount(VMPHANDLE handle) { return E(handle).lockCount; }
uint16_t VMPGetOwner(VMPHANDLE handle) { return E(handle).owner; }
bool VMPHasBackup(VMPHANDLE handle) { return E(handle).backup != 0; }

void VMPChangeOwner(VMPHANDLE handle, uint16_t owner) {
  Entry& e = E(handle);
  Owner& to = O(owner);
  if (e.owner == owner) return;
  Owner& from = S().owners[e.owner];
  const bool listed = e.unlockedListed;
  // KeyRemove clears the key in the entry, so it is saved here and set again under the new owner.
  const bool keyed = e.keyed;
  const uint32_t key = e.key;
  ListRemove(from, handle);
  KeyRemove(from, handle);
  from.pages.erase(handle);
  e.owner = owner;
  to.pages.insert(handle);
  // VMPSetKey files the key under the owner named in the entry, so it can run only after e.owner
  // has changed.
  if (keyed) VMPSetKey(handle, key);
  if (listed) ListAppend(to, handle);
  if (listed && IsCache(to)) TrimCaches();
}

// Accepts the page's present content for the given owner. If the newest backup already belongs to
// that owner, it is dropped and the older ones move up. With page P held by 7, backup B by 5 and
// B's own backup C, keeping P for 5 frees B and leaves P with backup C.
void VMPKeep(VMPHANDLE handle, uint16_t owner) {
  Entry& e = E(handle);
  if (e.backup) {
    const VMPHANDLE b = e.backup;
    Entry& be = E(b);
    if (be.owner == owner) {
      const uint32_t next = be.backup;
      FreeEntry(b, false);
      S().entries[handle].backup = next;
    }
  }
  VMPChangeOwner(handle, owner);
}

// Saves the content in a new page that stays with the present owner, then moves the handle to the
// new one. If page 10 belongs to owner 5, backing it up for owner 7 makes copy 11 for owner 5, and
// page 10, now of owner 7, points to it. The handle and its key remain the same for callers.
void VMPBackup(VMPHANDLE handle, uint16_t owner) {
  const uint16_t current = E(handle).owner;
  const VMPHANDLE copy = VMPAlloc(current);
  try {
    unsigned char* from = VMPLock(handle);
    unsigned char* to = VMPLock(copy);
    std::memcpy(to, from, kVMPPageSize);
    VMPUnlock(copy);
    VMPUnlock(handle);
  } catch (...) {
    VMPFree(copy);
    throw;
  }
  Store& s = S();
  s.entries[copy].backup = s.entries[handle].backup;
  s.entries[handle].backup = copy;
  VMPChangeOwner(handle, owner);
}

// Undoes the latest VMPBackup: the bytes are copied back in place, the page returns to the copy's
// owner and the copy is freed. Its older backup becomes the current one, so repeated calls go back
// step by step. Without a backup nothing happens.
void VMPRestore(VMPHANDLE handle) {
  const VMPHANDLE b = E(handle).backup;
  if (!b) return;
  const uint16_t owner = E(b).owner;
  unsigned char* from = VMPLock(b);
  unsigned char* to = VMPLock(handle);
  std::memcpy(to, from, kVMPPageSize);
  VMPUnlock(handle);
  VMPUnlock(b);
  Store& s = S();
  s.entries[handle].backup = s.entries[b].backup;
  VMPChangeOwner(handle, owner);
  FreeEntry(b, false);
}

void VMPSetKey(VMPHANDLE handle, uint32_t key) {
  Entry& e = E(handle);
  Owner& o = S().owners[e.owner];
  // A page has one key at most, so the old pair has to leave the map before the new one is added.
  KeyRemove(o, handle);
  Entry& f = S().entries[handle];
  f.key = key;
  f.keyed = true;
  o.keys.emplace(key, handle);
}

uint32_t VMPGetKey(VMPHANDLE handle) {
  const Entry& e = E(handle);
  // 0 stands for "no key", so a page given key 0 looks the same to the caller.
  return e.keyed ? e.key : 0;
}

void VMPClearKey(VMPHANDLE handle) {
  Entry& e = E(handle);
  KeyRemove(S().owners[e.owner], handle);
}

VMPHANDLE VMPFindByKey(uint16_t owner, uint32_t key) {
  Owner& o = O(owner);
  auto it = o.keys.find(key);
  return it == o.keys.end() ? 0 : it->second;
}

// Removes the keys that leave the same remainder as start when divided by step; the pages stay.
// With start 3 and step 8 these are 3, 11, 19 and so on. A step of 0 counts as 1 and matches every
// key.
void VMPClearKeys(uint16_t owner, uint32_t start, uint32_t step) {
  Owner& o = O(owner);
  if (step == 0) step = 1;
  // The handles are collected first because KeyRemove erases from the map being walked.
  std::vector<uint32_t> hit;
  for (const auto& [key, h] : o.keys) {
    if (key % step == start % step) hit.push_back(h);
  }
  for (uint32_t h : hit) KeyRemove(o, h);
}

// Selects keys as VMPClearKeys does but frees the pages, without calling the notify object. Locked
// pages stay and keep their keys.
void VMPFreeKeyGroup(uint16_t owner, uint32_t start, uint32_t step) {
  Owner& o = O(owner);
  if (step == 0) step = 1;
  std::vector<uint32_t> hit;
  for (const auto& [key, h] : o.keys) {
    if (key % step == start % step && S().entries[h].lockCount == 0) hit.push_back(h);
  }
  for (uint32_t h : hit) FreeEntry(h, false);
}

void VMPNotifyOwner(VMPHANDLE handle) {
  E(handle);
  NotifyOwner(handle);
}

void VMPReviewOwnerPages(uint16_t owner, bool sorted) {
  Owner& o = O(owner);
  if (!o.notify) return;
  // Works on a copy of the handles, since Notify may free pages or move them. Each handle is
  // therefore checked again before its turn.
  std::vector<uint32_t> pages(o.pages.begin(), o.pages.end());
  if (sorted) {
    std::sort(pages.begin(), pages.end(), [](uint32_t a, uint32_t b) {
      const Entry& ea = S().entries[a];
      const Entry& eb = S().entries[b];
      // Pages without a key sort as key 0 and so come first.
      return (ea.keyed ? ea.key : 0) < (eb.keyed ? eb.key : 0);
    });
  } else {
    std::sort(pages.begin(), pages.end());
  }
  for (uint32_t h : pages) {
    Store& s = S();
    if (h < s.entries.size() && s.entries[h].state != State::kFree && s.entries[h].owner == owner) {
      NotifyOwner(h);
    }
  }
}

// Frees locked pages too and does not call the notify object, so no pointer into this owner's
// pages may be used afterwards.
void VMPFreeOwnerPages(uint16_t owner) {
  Owner& o = O(owner);
  std::vector<uint32_t> pages(o.pages.begin(), o.pages.end());
  for (uint32_t h : pages) {
    Store& s = S();
    if (h < s.entries.size() && s.entries[h].state != State::kFree && s.entries[h].owner == owner) {
      FreeEntry(h, false);
    }
  }
}

// Finds a buffer for reuse, from the cheapest source first: read cache, then write cache, then the
// swap file. The caller owns the result. Null means that nothing could be taken.
unsigned char* VMPReclaimPage() {
  Store& s = S();
  VMPHANDLE victim = CacheVictim(false, s.state.minReadCache);
  if (!victim) victim = CacheVictim(true, s.state.minWriteCache);
  if (victim) {
    if (unsigned char* memory = GiveUp(victim, true)) return memory;
  }
  return VMPSwapOutPage();
}

unsigned char* VMPSwapOutPage() {
  Store& s = S();
  SwapFile* f = TaskSwap();
  if (!f || f->fd < 0) {
    if (!VMPOpenSwapFile()) return nullptr;
    f = TaskSwap();
  }
  const size_t n = s.owners.size();
  for (size_t step = 0; step < n; ++step) {
    const size_t i = (s.ring + step) % n;
    Owner& o = s.owners[i];
    // Cache pages are not swapped; they leave through GiveUp, where their owner hears of it.
    if (!o.used || o.inNotify || IsCache(o)) continue;
    for (uint32_t h = o.unlockedHead; h; h = s.entries[h].next) {
      Entry& e = s.entries[h];
      if (e.state != State::kMemory || e.lockCount) continue;
      const uint64_t offset = SwapOffset(h);
      // The write comes before any change to the entry, so if it fails the page is still in memory
      // and on its list.
      if (plat::WriteFileAt(f->fd, offset, e.mem, kVMPPageSize) != kVMPPageSize) {
        CException::Throw(1, true, kPlaceSwapWrite, kMsgCannotWrite,
                          static_cast<unsigned long>(kVMPPageSize),
                          static_cast<unsigned long>(offset >> 32),
                          static_cast<unsigned long>(offset & 0xFFFFFFFFu), "swap file");
      }
      ListRemove(o, h);
      // A swapped page stays on the owner's unlocked list no more; it is
      // found again through its handle.
      unsigned char* memory = e.mem;
      e.mem = nullptr;
      e.state = State::kSwapped;
      --s.state.pagesInMemory;
      ++s.state.pagesSwapped;
      ++s.state.swapOuts;
      ++o.swapOuts;
      // The next search starts with the following owner, which spreads the swapping over all of
      // them. With 256 owners, index 255 is followed by 0.
      s.ring = (i + 1) % n;
      return memory;
    }
  }
  return nullptr;
}

uint32_t VMPTotalMemoryUsed() {
  Store& s = S();
  // The cache minimums count as used even when fewer pages are in memory. Key tables add 4 bytes
  // per bucket, and the sum stops at 0xFFFFFFFF.
  uint64_t bytes =
      uint64_t{std::max(s.state.minReadCache + s.state.minWriteCache, s.state.pagesInMemory)} *
      kVMPPageSize;
  for (const Owner& o : s.owners) {
    if (o.used) bytes += uint64_t{o.buckets} * 4;
  }
  return Clamp32(bytes);
}

uint32_t VMPMaxMemoryUsage() { return Clamp32(uint64_t{S().state.memoryLimit} * kVMPPageSize); }

uint32_t VMPTotalCacheBytesUsed() {
  const Store& s = S();
  return Clamp32((uint64_t{s.state.readCachePages} + s.state.writeCachePages) * kVMPPageSize);
}

uint32_t VMPMinCacheBytes() {
  const Store& s = S();
  return Clamp32((uint64_t{s.state.minReadCache} + s.state.minWriteCache) * kVMPPageSize);
}

// Lowers the limit to the two minimums together and trims at once. The normal limit remains in
// cacheRestore for VMPRestoreCacheUsage.
void VMPMinimizeCacheUsage() {
  Store& s = S();
  s.state.cacheLimit = Clamp32(uint64_t{s.state.minReadCache} + s.state.minWriteCache);
  TrimCaches();
}

void VMPRestoreCacheUsage() {
  Store& s = S();
  s.state.cacheLimit = s.state.cacheRestore;
}

void VMPAdjustMemoryUsage(uint32_t bytes, bool trim) {
  Store& s = S();
  // 0xFFFFFFFF is taken as a page count as it stands, which in effect lifts the limit. Other
  // values are bytes, rounded down to pages.
  s.state.memoryLimit = bytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes / kVMPPageSize;
  // Stops one page below the limit, so the next TakeMemory can allocate without reclaiming: with a
  // limit of 10 and 12 pages in memory, three are freed.
  while (trim && s.state.pagesInMemory >= s.state.memoryLimit && s.state.pagesInMemory > 0) {
    unsigned char* memory = VMPReclaimPage();
    if (!memory) break;
    PageHeapFree(s.pageHeap, memory);
  }
}

void VMPRestoreMemoryUsage() {
  Store& s = S();
  s.state.memoryLimit = s.state.memoryRestore;
}

// Gives up unlocked cache pages until both kinds are down to their minimums, read pages first.
void VMPFlushCache() {
  Store& s = S();
  for (;;) {
    VMPHANDLE victim = CacheVictim(false, s.state.minReadCache);
    if (!victim) victim = CacheVictim(true, s.state.minWriteCache);
    if (!victim) return;
    // A page its owner keeps after all (locked from Notify) ends the flush.
    const uint32_t before = s.state.readCachePages + s.state.writeCachePages;
    GiveUp(victim, false);
    if (s.state.readCachePages + s.state.writeCachePages >= before) return;
  }
}

uint32_t VMPTotalVirtualMemoryUsed() {
  const Store& s = S();
  return Clamp32((uint64_t{s.state.pagesInMemory} + s.state.pagesSwapped) * kVMPPageSize);
}

const char* VMPSwapPath() { return S().swapPath; }

bool VMPOpenSwapFile() {
  // The descriptor is kept in the task context, so without one no file can be opened and swapping
  // out is not possible.
  if (!g_swapFile.Valid()) return false;
  Store& s = S();
  SwapFile* f = g_swapFile;
  if (f && f->fd >= 0) return true;
  RemoveLeftovers(s.swapPath);
  // The file is made in a folder of its own (mode 0700), created
  // exclusively with mode 0600, and unlinked at once with its folder: no
  // other user can read pages out of it, and nobody can open it by name.
  std::string folder = std::string(*s.swapPath ? s.swapPath : "./") + "CrpSwp-XXXXXX";
  std::vector<char> dir(folder.begin(), folder.end());
  dir.push_back(0);
  if (!mkdtemp(dir.data())) return false;
  const std::string path = std::string(dir.data()) + "/CrpSwp00.000";
  int fd = -1;
  const int rc =
      plat::OpenFile(path.c_str(), plat::FileAccess::kReadWrite, plat::FileShare::kExclusive,
                     plat::FileCreate::kCreateNew, true, &fd);
  // The open descriptor keeps the file usable after its name is gone. The folder can be removed
  // only once it is empty, hence this order.
  if (rc == 0) plat::RemoveFile(path.c_str());
  rmdir(dir.data());
  if (rc != 0) return false;
  // Marks the file as in use by the rule that RemoveLeftovers tests. SwapOffset never places a
  // page over this byte.
  plat::LockRange(fd, 0, 1);
  if (!f) {
    f = new (std::nothrow) SwapFile;
    if (!f) {
      plat::CloseFile(fd);
      return false;
    }
    g_swapFile = f;
  }
  f->fd = fd;
  return true;
}

void VMPCloseSwapFile() {
  if (!g_swapFile.Valid()) return;
  SwapFile* f = g_swapFile;
  if (!f) return;
  // The file has no name any more, so closing its descriptor also gives its disk space back.
  if (f->fd >= 0) plat::CloseFile(f->fd);
  delete f;
  g_swapFile = nullptr;
  // Pages of this task that were swapped out are lost with the file; the
  // store counts them no more.
}

}  // namespace v3
