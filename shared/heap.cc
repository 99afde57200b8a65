// Sub-allocating heaps over system blocks.
//
// A heap page is one system block: a 16-byte link into the heap's block list,
// then blocks that tile the rest of the system block exactly. Every block
// starts with a 16-byte header:
//   owning heap (pointer), size word (32 bits), size of the preceding block
//   of the page (32 bits, 0 for the first block).
// The size word holds the block's size (a multiple of 16, overhead included)
// with the in-use flag in bit 0, "first block of its page" in bit 1 and "last
// block of its page" in bit 2. A free block keeps its links into the heap's
// free list where the caller's data would be, so the smallest block is 32
// bytes. Free blocks sit in lists by size, so that finding one takes a few
// steps however many blocks are free or in use (a list of a range of sizes
// knows a bound on its largest block, so that it is not walked again for a
// request it cannot hold). A large block is a system block of its own: the
// 16-byte link into the block list, a header whose size bits are 0 and whose three flags are set,
// then the caller's data; the size of 0 is what tells it from a small block.
#include "shared/heap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "platform/sysmem.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

enum : uint32_t {
  kInUse = 1,
  kFirst = 2,
  kLast = 4,
  kFlagMask = 15,
  kHeapMagic = 0x48654170,  // "HeAp"
};

constexpr size_t kHeaderSize = 16;
constexpr size_t kLinkSize = sizeof(HpLink);  // 16
constexpr size_t kMinBlock = kHeaderSize + sizeof(HpLink);
constexpr size_t kLargeOverhead = kLinkSize + kHeaderSize;

struct BlockHeader {
  tagHEAP* heap;
  uint32_t word;
  uint32_t prevSize;
};
static_assert(sizeof(BlockHeader) == kHeaderSize);
static_assert(sizeof(HpLink) == 16);

// One mutex for every heap: uncontended in practice, since tasks enter the
// library one at a time; it keeps tests that call from several threads safe.
std::mutex g_heapMutex;
std::atomic<HpNewHandler> g_newHandler{nullptr};
std::atomic<bool> g_newHandlerSet{false};

inline size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) & ~(unit - 1); }

inline BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        kHeaderSize);
}
inline void* DataOf(BlockHeader* header) { return reinterpret_cast<char*>(header) + kHeaderSize; }
inline uint32_t SizeOf(const BlockHeader* header) { return header->word & ~kFlagMask; }
inline bool IsLarge(const BlockHeader* header) { return SizeOf(header) == 0; }
inline HpLink* FreeLinkOf(BlockHeader* header) { return static_cast<HpLink*>(DataOf(header)); }
inline BlockHeader* HeaderOfFreeLink(HpLink* link) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(link) - kHeaderSize);
}
inline BlockHeader* NextInPage(BlockHeader* header) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(header) + SizeOf(header));
}
inline BlockHeader* PrevInPage(BlockHeader* header) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(header) - header->prevSize);
}
inline HpLink* SystemBlockOfLarge(BlockHeader* header) {
  return reinterpret_cast<HpLink*>(reinterpret_cast<char*>(header) - kLinkSize);
}

inline void ListInit(HpLink* head) { head->prev = head->next = head; }
inline void ListPushFront(HpLink* head, HpLink* link) {
  link->prev = head;
  link->next = head->next;
  head->next->prev = link;
  head->next = link;
}
inline void ListUnlink(HpLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

// The free list of blocks of `size` bytes (a multiple of 16, at least 32):
// one list per size below 1024, then eight per doubling of the size.
constexpr size_t kExactLists = 64;
inline unsigned FreeListOf(size_t size) {
  if (size < kExactLists * 16) return static_cast<unsigned>(size / 16);
  const unsigned octave = static_cast<unsigned>(std::bit_width(size)) - 11;  // 1024: 0
  const unsigned list = kExactLists + octave * 8 + ((size >> (octave + 7)) & 7);
  return std::min<unsigned>(list, kHeapFreeLists - 1);
}

void InitFreeLists(tagHEAP* heap) {
  for (HpLink& list : heap->m_free) ListInit(&list);
  for (uint32_t& largest : heap->m_freeLargest) largest = 0;
  heap->m_freeLists[0] = heap->m_freeLists[1] = 0;
}

// Puts a free block (its size set) at the front of its list.
void FreeListAdd(tagHEAP* heap, BlockHeader* header) {
  const unsigned list = FreeListOf(SizeOf(header));
  ListPushFront(&heap->m_free[list], FreeLinkOf(header));
  heap->m_freeLargest[list] = std::max(heap->m_freeLargest[list], SizeOf(header));
  heap->m_freeLists[list / 64] |= uint64_t{1} << (list % 64);
}

// Takes a free block (with the size it was added with) out of its list.
void FreeListRemove(tagHEAP* heap, BlockHeader* header) {
  const unsigned list = FreeListOf(SizeOf(header));
  ListUnlink(FreeLinkOf(header));
  if (heap->m_free[list].next == &heap->m_free[list]) {
    heap->m_freeLists[list / 64] &= ~(uint64_t{1} << (list % 64));
    heap->m_freeLargest[list] = 0;
  }
}

// The first non-empty list from `list` on, or kHeapFreeLists.
unsigned NextFreeList(const tagHEAP* heap, unsigned list) {
  for (unsigned word = list / 64; word < 2; ++word) {
    uint64_t bits = heap->m_freeLists[word];
    if (word == list / 64) bits &= ~uint64_t{0} << (list % 64);
    if (bits) return word * 64 + static_cast<unsigned>(std::countr_zero(bits));
  }
  return kHeapFreeLists;
}

// The first block of list `list` that holds `needed` bytes, looking at no
// more than `steps` blocks; null when none of them does. A list whose
// largest block is known to be smaller is not walked, and a walk over the
// whole list learns its largest block.
BlockHeader* FirstFitIn(tagHEAP* heap, unsigned list, size_t needed, size_t steps) {
  if (heap->m_freeLargest[list] < needed) return nullptr;
  HpLink* head = &heap->m_free[list];
  uint32_t largest = 0;
  HpLink* link = head->next;
  for (; link != head && steps > 0; link = link->next, --steps) {
    BlockHeader* header = HeaderOfFreeLink(link);
    if (SizeOf(header) >= needed) return header;
    largest = std::max(largest, SizeOf(header));
  }
  if (link == head) heap->m_freeLargest[list] = largest;
  return nullptr;
}

// Blocks of the list of a request's own size range looked at before a bigger
// list is taken: the most recently freed, where a block freed by a request
// of the same size is found.
constexpr size_t kSameListSteps = 8;

// A free block of at least `needed` bytes, out of its list; null when there
// is none. Every block of a list above the one of `needed` is big enough, and
// so is every block of that list itself below 1024 bytes; above, that list
// holds a range of sizes, and its first blocks are looked at before a bigger
// list, the whole of it only when no bigger list holds a block. So a request
// takes a few steps however many free blocks too small for it share its
// list, and takes a new page only when no free block holds it.
BlockHeader* TakeFreeBlock(tagHEAP* heap, size_t needed) {
  const unsigned first = FreeListOf(needed);
  BlockHeader* found = FirstFitIn(heap, first, needed, kSameListSteps);
  if (!found) {
    const unsigned above = NextFreeList(heap, first + 1);
    found = above < kHeapFreeLists ? HeaderOfFreeLink(heap->m_free[above].next)
                                   : FirstFitIn(heap, first, needed, SIZE_MAX);
  }
  if (found) FreeListRemove(heap, found);
  return found;
}

void InitHeap(tagHEAP* heap, uint32_t pageSize, uint16_t value) {
  heap->m_value = value;
  heap->m_pageSize = static_cast<uint16_t>(pageSize);
  heap->m_magic = kHeapMagic;
  ListInit(&heap->m_blocks);
  InitFreeLists(heap);
}

tagHEAP* DefaultHeap() {
  static tagHEAP heap;
  static const bool ready = [] {
    InitHeap(&heap, kHeapMaxPageSize, 0);
    return true;
  }();
  (void)ready;
  return &heap;
}

inline bool IsLiveHeap(const tagHEAP* heap) { return heap && heap->m_magic == kHeapMagic; }

// A block the caller holds: in use, owned by a live heap, and a proper large
// block when its size says large. Anything else (a stale or foreign pointer
// seen after its heap went away, a block freed twice) is not touched.
bool IsHeldBlock(const void* block) {
  if (!block || reinterpret_cast<uintptr_t>(block) % 16 != 0) return false;
  const BlockHeader* header = HeaderOf(block);
  if (!(header->word & kInUse) || !IsLiveHeap(header->heap)) return false;
  if (IsLarge(header)) return (header->word & kFlagMask) == (kInUse | kFirst | kLast);
  return true;
}

// Block size a small request of `size` bytes needs.
inline size_t NeededSize(size_t size) {
  return std::max(RoundUp(size, 16) + kHeaderSize, kMinBlock);
}

inline bool IsLargeRequest(const tagHEAP* heap, size_t size) { return size > heap->m_pageSize; }

void* AllocLarge(tagHEAP* heap, size_t size, bool zero) {
  if (size > SIZE_MAX / 2) return nullptr;
  auto* system = static_cast<HpLink*>(plat::SysAlloc(size + kLargeOverhead, zero));
  if (!system) return nullptr;
  ListPushFront(&heap->m_blocks, system);
  auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(system) + kLinkSize);
  header->heap = heap;
  header->word = kInUse | kFirst | kLast;
  header->prevSize = 0;
  return DataOf(header);
}

// Takes `needed` bytes from the front of free block `header` (already out of
// the free list); a remainder big enough for a block goes back to the list.
void* UseFreeBlock(tagHEAP* heap, BlockHeader* header, size_t needed, bool zero) {
  const uint32_t size = SizeOf(header);
  const uint32_t flags = header->word & (kFirst | kLast);
  if (size - needed >= kMinBlock) {
    auto* rest = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(header) + needed);
    const uint32_t restSize = static_cast<uint32_t>(size - needed);
    rest->heap = heap;
    rest->word = restSize | (flags & kLast);
    rest->prevSize = static_cast<uint32_t>(needed);
    if (!(flags & kLast)) NextInPage(rest)->prevSize = restSize;
    FreeListAdd(heap, rest);
    header->word = static_cast<uint32_t>(needed) | (flags & kFirst) | kInUse;
  } else {
    header->word = size | flags | kInUse;
  }
  header->heap = heap;
  if (zero) std::memset(DataOf(header), 0, SizeOf(header) - kHeaderSize);
  return DataOf(header);
}

void* AllocSmall(tagHEAP* heap, size_t size, bool zero) {
  const size_t needed = NeededSize(size);
  if (BlockHeader* header = TakeFreeBlock(heap, needed)) {
    return UseFreeBlock(heap, header, needed, zero);
  }
  // A new page: the link into the block list, then one free block over the
  // rest of the system block.
  auto* page = static_cast<HpLink*>(
      plat::SysAlloc(RoundUp(heap->m_pageSize, 16) + kHeaderSize + kLinkSize, false));
  if (!page) return nullptr;
  ListPushFront(&heap->m_blocks, page);
  auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(page) + kLinkSize);
  header->heap = heap;
  header->word = static_cast<uint32_t>(plat::SysSize(page) - kLinkSize) | kFirst | kLast;
  header->prevSize = 0;
  return UseFreeBlock(heap, header, needed, zero);
}

void* AllocLocked(tagHEAP* heap, size_t size, unsigned flags) {
  const bool zero = flags & kHeapZeroFill;
  return IsLargeRequest(heap, size) ? AllocLarge(heap, size, zero) : AllocSmall(heap, size, zero);
}

void FreeLocked(void* block) {
  BlockHeader* header = HeaderOf(block);
  tagHEAP* heap = header->heap;
  if (IsLarge(header)) {
    HpLink* system = SystemBlockOfLarge(header);
    ListUnlink(system);
    header->word = 0;
    plat::SysFree(system);
    return;
  }
  uint32_t size = SizeOf(header);
  uint32_t flags = header->word & (kFirst | kLast);
  header->word &= ~kInUse;  // stays clear even when the block merges into its predecessor
  if (!(flags & kLast)) {
    BlockHeader* next = NextInPage(header);
    if (!(next->word & kInUse)) {
      FreeListRemove(heap, next);
      size += SizeOf(next);
      flags = (flags & kFirst) | (next->word & kLast);
    }
  }
  if (!(flags & kFirst)) {
    BlockHeader* prev = PrevInPage(header);
    if (!(prev->word & kInUse)) {
      FreeListRemove(heap, prev);
      size += SizeOf(prev);
      flags = (prev->word & kFirst) | (flags & kLast);
      header = prev;
    }
  }
  header->word = size | flags;
  if (!(flags & kLast)) NextInPage(header)->prevSize = size;
  if ((flags & (kFirst | kLast)) == (kFirst | kLast)) {
    // The block covers its whole page again: the page goes back.
    auto* page = reinterpret_cast<HpLink*>(reinterpret_cast<char*>(header) - kLinkSize);
    ListUnlink(page);
    plat::SysFree(page);
    return;
  }
  FreeListAdd(heap, header);
}

size_t SizeLocked(const void* block) {
  const BlockHeader* header = HeaderOf(block);
  if (IsLarge(header)) {
    return plat::SysSize(SystemBlockOfLarge(const_cast<BlockHeader*>(header))) - kLargeOverhead;
  }
  return SizeOf(header) - kHeaderSize;
}

// Re-allocation under the lock; null when memory cannot be had.
void* ReAllocLocked(void* block, size_t size, unsigned flags) {
  BlockHeader* header = HeaderOf(block);
  tagHEAP* heap = header->heap;
  const bool oldLarge = IsLarge(header);
  const bool newLarge = IsLargeRequest(heap, size);
  if (!oldLarge && !newLarge && NeededSize(size) == SizeOf(header)) return block;
  if (oldLarge && newLarge) {
    if (size > SIZE_MAX / 2) return nullptr;
    HpLink* system = SystemBlockOfLarge(header);
    if (RoundUp(size + kLargeOverhead, 4096) == plat::SysSize(system)) return block;
    HpLink* prev = system->prev;
    HpLink* next = system->next;
    auto* moved =
        static_cast<HpLink*>(plat::SysReAlloc(system, size + kLargeOverhead, flags & kHeapZeroFill));
    if (!moved) return nullptr;
    prev->next = moved;
    next->prev = moved;
    return reinterpret_cast<char*>(moved) + kLargeOverhead;
  }
  void* fresh = AllocLocked(heap, size, flags);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, std::min(SizeLocked(block), size));
  FreeLocked(block);
  return fresh;
}

// Out of memory without a way to yield null: the error of an exhausted heap.
[[noreturn]] void ThrowOutOfMemory(uint16_t position) {
  CException::Throw(1, false, position, kMsgOutOfMemory);
}

// The handler in place until HpSetNewHandler replaces it: ask the releasors
// for memory and retry, or raise when they freed nothing.
int DefaultNewHandler() {
  if (CHeapReleasor::AttemptRelease() == 0) ThrowOutOfMemory(kPlaceNewHandler);
  return 1;
}

HpNewHandler CurrentNewHandler() {
  return g_newHandlerSet.load() ? g_newHandler.load() : &DefaultNewHandler;
}

// Runs `attempt` under the heap lock until it succeeds; between attempts the
// new handler runs outside the lock, since releasors free heap memory.
template <typename Attempt>
void* WithNewHandler(unsigned flags, Attempt attempt) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_heapMutex);
      if (void* result = attempt()) return result;
    }
    if (flags & kHeapReturnNull) return nullptr;
    HpNewHandler handler = CurrentNewHandler();
    if (!handler || !handler()) return nullptr;
  }
}

std::recursive_mutex& ReleasorMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

CHeapReleasor* CHeapReleasor::sm_pHeadReleasor = nullptr;

tagHEAP* HpDefaultHeap() { return DefaultHeap(); }

tagHEAP* HpCreate(uint32_t size, uint16_t value) {
  uint64_t pageSize = RoundUp(size, 4) + 20;
  if (size == 0 || pageSize > kHeapMaxPageSize) pageSize = kHeapMaxPageSize;
  auto* heap = static_cast<tagHEAP*>(HpAlloc(nullptr, sizeof(tagHEAP), kHeapZeroFill));
  if (!heap) return nullptr;  // only when a replaced new handler gives up
  InitHeap(heap, static_cast<uint32_t>(pageSize), value);
  return heap;
}

tagHEAP* HpCreateFS(uint32_t objectSize, uint32_t count, uint16_t value) {
  // The page must hold `count` blocks of our layout, which may take more
  // than the 20 bytes an object is allowed beyond its size.
  const uint64_t byObjects = uint64_t{count} * (uint64_t{objectSize} + 20);
  const uint64_t byBlocks = uint64_t{count} * NeededSize(objectSize);
  const uint64_t size = std::max(byObjects, byBlocks);
  return HpCreate(size > kHeapMaxPageSize ? kHeapMaxPageSize : static_cast<uint32_t>(size), value);
}

void* HpAlloc(tagHEAP* heap, size_t size, unsigned flags) {
  if (!heap) heap = DefaultHeap();
  if (!IsLiveHeap(heap)) return nullptr;
  return WithNewHandler(flags, [&] { return AllocLocked(heap, size, flags); });
}

void* HpReAlloc(void* block, tagHEAP* heap, size_t size, unsigned flags) {
  if (!block) return HpAlloc(heap, size, flags);
  {
    std::lock_guard<std::mutex> lock(g_heapMutex);
    if (!IsHeldBlock(block)) return nullptr;
  }
  return WithNewHandler(flags, [&] { return ReAllocLocked(block, size, flags); });
}

void HpFree(void* block) {
  std::lock_guard<std::mutex> lock(g_heapMutex);
  if (IsHeldBlock(block)) FreeLocked(block);
}

size_t HpSize(const void* block) {
  std::lock_guard<std::mutex> lock(g_heapMutex);
  return IsHeldBlock(block) ? SizeLocked(block) : 0;
}

void HpDestroy(tagHEAP* heap) {
  if (!heap || heap == DefaultHeap()) return;
  {
    std::lock_guard<std::mutex> lock(g_heapMutex);
    if (!IsLiveHeap(heap)) return;
    for (HpLink* link = heap->m_blocks.next; link != &heap->m_blocks;) {
      HpLink* next = link->next;
      plat::SysFree(link);
      link = next;
    }
    ListInit(&heap->m_blocks);
    InitFreeLists(heap);
    heap->m_magic = 0;
  }
  HpFree(heap);
}

HpNewHandler HpSetNewHandler(HpNewHandler handler) {
  std::lock_guard<std::mutex> lock(g_heapMutex);
  HpNewHandler previous = CurrentNewHandler();
  g_newHandler.store(handler);
  g_newHandlerSet.store(true);
  return previous;
}

void HpValidate(tagHEAP*) {}
void HpDump(tagHEAP*) {}
uint32_t HpReportLeaks(tagHEAP*) { return 0; }
uint32_t HpTotalPhysicalRAM() { return OSSizeMemory(); }

void* OSAlloc(size_t size, unsigned flags) { return plat::SysAlloc(size, flags & kHeapZeroFill); }
void OSFree(void* block) { plat::SysFree(block); }
void* OSReAlloc(void* block, size_t size, unsigned flags) {
  return plat::SysReAlloc(block, size, flags & kHeapZeroFill);
}
size_t OSSize(const void* block) { return plat::SysSize(block); }

uint32_t OSSizeMemory() { return plat::SizeMemory(); }

void OSLockMem(void*, uint32_t) {}
void OSUnlockMem(void*, uint32_t) {}

CHeapReleasor::CHeapReleasor(ReleaseProc release, uintptr_t argument)
    : m_pfnRelease(release), m_argument(argument) {
  Register();
}

CHeapReleasor::~CHeapReleasor() { Unregister(); }

void CHeapReleasor::Register() {
  std::lock_guard<std::recursive_mutex> lock(ReleasorMutex());
  if (m_registered) return;
  m_pNext = sm_pHeadReleasor;
  sm_pHeadReleasor = this;
  m_registered = true;
}

void CHeapReleasor::Unregister() {
  std::lock_guard<std::recursive_mutex> lock(ReleasorMutex());
  if (!m_registered) return;
  for (CHeapReleasor** link = &sm_pHeadReleasor; *link; link = &(*link)->m_pNext) {
    if (*link == this) {
      *link = m_pNext;
      break;
    }
  }
  m_pNext = nullptr;
  m_registered = false;
}

size_t CHeapReleasor::AttemptRelease() {
  std::lock_guard<std::recursive_mutex> lock(ReleasorMutex());
  size_t freed = 0;
  for (CHeapReleasor* releasor = sm_pHeadReleasor; releasor;) {
    CHeapReleasor* next = releasor->m_pNext;  // the callback may leave the chain
    if (releasor->m_pfnRelease) freed += releasor->m_pfnRelease(releasor->m_argument);
    releasor = next;
  }
  return freed;
}

void* CHeapObject::operator new(size_t size) noexcept {
  return HpAlloc(nullptr, size, kHeapReturnNull);
}
void* CHeapObject::operator new[](size_t size) noexcept {
  return HpAlloc(nullptr, size, kHeapReturnNull);
}
void* CHeapObject::operator new(size_t size, tagHEAP* heap, unsigned flags) {
  void* block = HpAlloc(heap, size, flags);
  if (!block) ThrowOutOfMemory(kPlaceOperatorNew);
  return block;
}
void* CHeapObject::operator new[](size_t size, tagHEAP* heap, unsigned flags) {
  return operator new(size, heap, flags);
}
void* CHeapObject::operator new(size_t size, HpRealloc_t, void* old) {
  return operator new(size, HpRealloc, old, nullptr, 0);
}
void* CHeapObject::operator new[](size_t size, HpRealloc_t, void* old) {
  return operator new(size, HpRealloc, old, nullptr, 0);
}
void* CHeapObject::operator new(size_t size, HpRealloc_t, void* old, tagHEAP* heap,
                                unsigned flags) {
  void* block = HpReAlloc(old, heap, size, flags);
  if (!block) ThrowOutOfMemory(kPlaceOperatorNew);
  return block;
}
void* CHeapObject::operator new[](size_t size, HpRealloc_t, void* old, tagHEAP* heap,
                                  unsigned flags) {
  return operator new(size, HpRealloc, old, heap, flags);
}

void CHeapObject::operator delete(void* block) noexcept { HpFree(block); }
void CHeapObject::operator delete[](void* block) noexcept { HpFree(block); }
void CHeapObject::operator delete(void* block, tagHEAP*, unsigned) noexcept { HpFree(block); }
void CHeapObject::operator delete[](void* block, tagHEAP*, unsigned) noexcept { HpFree(block); }
void CHeapObject::operator delete(void* block, HpRealloc_t, void*) noexcept { HpFree(block); }
void CHeapObject::operator delete[](void* block, HpRealloc_t, void*) noexcept { HpFree(block); }
void CHeapObject::operator delete(void* block, HpRealloc_t, void*, tagHEAP*, unsigned) noexcept {
  HpFree(block);
}
void CHeapObject::operator delete[](void* block, HpRealloc_t, void*, tagHEAP*, unsigned) noexcept {
  HpFree(block);
}
