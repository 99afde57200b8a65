// Sub-allocating heaps: the memory of every engine object and buffer.
// A heap takes pages of at most 16 KB from the system and carves small blocks
// out of them; bigger requests get a system block of their own. A block knows
// its heap, so it is freed without naming the heap. All heap operations are
// safe to call from several threads (one internal mutex guards them).
//
// Block layout (ours, for x86-64): every caller's block is 16-byte aligned and
// preceded by a 16-byte header (owning heap, size word with the in-use and
// page-boundary flags, size of the preceding block). Small blocks are whole
// multiples of 16 bytes of at least 32, so HpSize of a small block is its
// request rounded up to 16 (at least 16); a large block reports its system
// block's size less 32 bytes of bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Allocation flags of HpAlloc and HpReAlloc.
enum : unsigned {
  kHeapZeroFill = 1,    // the caller's block is zero-filled
  kHeapReturnNull = 2,  // return null when out of memory instead of calling the new handler
};

// Page sizes of HpCreate: the largest, and the one a size of 0 asks for.
enum : uint32_t { kHeapMaxPageSize = 16364 };

// The free blocks of a heap's pages are kept in lists by size: one list per
// size below 1024 bytes (sizes are multiples of 16), then eight lists per
// doubling of the size.
enum : unsigned { kHeapFreeLists = 104 };

// Links of a circular doubly linked list, used for the heap's own lists.
struct HpLink {
  HpLink* prev;
  HpLink* next;
};

// A heap. Created by HpCreate, destroyed by HpDestroy; the fields are the
// heap's own bookkeeping, readable for diagnostics.
struct tagHEAP {
  uint16_t m_value;     // second argument of HpCreate, kept for its owner
  uint16_t m_pageSize;  // usable bytes of one page: requests above it are large blocks
  uint32_t m_magic;     // tells a live heap record from a stale pointer
  HpLink m_blocks;      // every system block of the heap: its pages and its large blocks
  // The free blocks inside its pages, by size, each list most recently freed
  // first; bit i of m_freeLists tells that list i is not empty, and no block
  // of list i is larger than m_freeLargest[i].
  HpLink m_free[kHeapFreeLists];
  uint64_t m_freeLists[2];
  uint32_t m_freeLargest[kHeapFreeLists];
};

// Called when memory runs out and the allocation did not ask for null; returns
// nonzero to have the allocation retried.
using HpNewHandler = int (*)();

// A new heap. Its page size is `size` rounded up to a multiple of 4 plus 20,
// at most 16364; 16364 when `size` is 0. Out of memory raises code 1,
// message 101.
tagHEAP* HpCreate(uint32_t size, uint16_t value);
// A heap whose page holds `count` objects of `objectSize` bytes (within the
// page-size limit).
tagHEAP* HpCreateFS(uint32_t objectSize, uint32_t count, uint16_t value);
// A block of `size` bytes from `heap` (null: the default heap). Out of memory
// returns null with kHeapReturnNull, else calls the new handler, which raises
// code 1, message 101 when the heap releasors could free nothing.
void* HpAlloc(tagHEAP* heap, size_t size, unsigned flags);
// Resizes `block` within its own heap, keeping its contents; a null block is
// HpAlloc(heap, size, flags). On failure the old block is left untouched.
void* HpReAlloc(void* block, tagHEAP* heap, size_t size, unsigned flags);
// Frees a block of any heap; null, and a block that is not in use, are ignored.
void HpFree(void* block);
// Usable bytes of a block (0 for null).
size_t HpSize(const void* block);
// Frees every system block of the heap and the heap record; the default heap
// and null are left alone.
void HpDestroy(tagHEAP* heap);
// Installs a new handler and returns the previous one.
HpNewHandler HpSetNewHandler(HpNewHandler handler);
// Consistency check, dump and leak report: nothing to do in this engine.
void HpValidate(tagHEAP* heap);
void HpDump(tagHEAP* heap);
uint32_t HpReportLeaks(tagHEAP* heap);
// The memory from which cache limits are computed (OSSizeMemory).
uint32_t HpTotalPhysicalRAM();
// The library-wide default heap: the heap a null heap argument means.
tagHEAP* HpDefaultHeap();

// The system layer: whole system blocks, rounded up to 4096 bytes.
void* OSAlloc(size_t size, unsigned flags);
void OSFree(void* block);
void* OSReAlloc(void* block, size_t size, unsigned flags);
size_t OSSize(const void* block);
// Three quarters of the free memory the system reports, at most 4 GB - 1.
uint32_t OSSizeMemory();
void OSLockMem(void* block, uint32_t size);
void OSUnlockMem(void* block, uint32_t size);

// A callback that frees cached memory when an allocation runs out. It joins
// the chain on construction and leaves it on destruction; AttemptRelease asks
// every member, most recently registered first. Releasors must not be copied.
class CHeapReleasor {
 public:
  // Frees what it can and returns the number of bytes freed.
  using ReleaseProc = size_t (*)(uintptr_t argument);

  CHeapReleasor(ReleaseProc release, uintptr_t argument);
  ~CHeapReleasor();
  CHeapReleasor(const CHeapReleasor&) = delete;
  CHeapReleasor& operator=(const CHeapReleasor&) = delete;

  // Joins the chain again after Unregister (no effect when already in it).
  void Register();
  // Leaves the chain (no effect when not in it).
  void Unregister();

  // Calls every registered releasor and returns the bytes they freed.
  static size_t AttemptRelease();

 private:
  ReleaseProc m_pfnRelease;
  uintptr_t m_argument;
  CHeapReleasor* m_pNext = nullptr;
  bool m_registered = false;
  static CHeapReleasor* sm_pHeadReleasor;
};

// Tag of the re-allocating allocation forms, so that they cannot be mistaken
// for placement new: `new (HpRealloc, old) T[n]` moves `old` to a block of the
// new size, keeping its contents. Only for types whose storage is the block
// itself (trivially destructible, so no array cookie precedes the objects).
struct HpRealloc_t {
  explicit constexpr HpRealloc_t() = default;
};
inline constexpr HpRealloc_t HpRealloc{};

// Base of the engine's classes: their objects come from the heaps.
//  - `new T` takes the default heap and yields null when memory runs out.
//  - `new (heap, flags) T` takes `heap` with HpAlloc's flags; memory that
//    cannot be had raises code 1, message 101 (a throwing allocation cannot
//    yield null through a new-expression, so kHeapReturnNull only keeps the
//    new handler out).
//  - `new (HpRealloc, old [, heap, flags]) T` re-allocates `old` (flags 0 for
//    the short form); failure raises as above and leaves `old` untouched.
//  - `delete` returns the block to whichever heap holds it.
class CHeapObject {
 public:
  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void* operator new(size_t size, tagHEAP* heap, unsigned flags);
  static void* operator new[](size_t size, tagHEAP* heap, unsigned flags);
  static void* operator new(size_t size, HpRealloc_t, void* old);
  static void* operator new[](size_t size, HpRealloc_t, void* old);
  static void* operator new(size_t size, HpRealloc_t, void* old, tagHEAP* heap, unsigned flags);
  static void* operator new[](size_t size, HpRealloc_t, void* old, tagHEAP* heap,
                              unsigned flags);
  // Standard placement, which the forms above would otherwise hide.
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void* operator new[](size_t, void* place) noexcept { return place; }

  static void operator delete(void* block) noexcept;
  static void operator delete[](void* block) noexcept;
  // Called when a constructor fails inside the matching new-expression.
  static void operator delete(void* block, tagHEAP*, unsigned) noexcept;
  static void operator delete[](void* block, tagHEAP*, unsigned) noexcept;
  static void operator delete(void* block, HpRealloc_t, void*) noexcept;
  static void operator delete[](void* block, HpRealloc_t, void*) noexcept;
  static void operator delete(void* block, HpRealloc_t, void*, tagHEAP*, unsigned) noexcept;
  static void operator delete[](void* block, HpRealloc_t, void*, tagHEAP*, unsigned) noexcept;
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void*, void*) noexcept {}

 protected:
  CHeapObject() = default;
  ~CHeapObject() = default;
};

// A standard-library allocator over the default heap, so that containers on
// hot paths take their small blocks from the heaps rather than the system
// allocator. Memory that cannot be had throws std::bad_alloc, as the
// containers expect.
template <typename T>
class HpAllocator {
 public:
  using value_type = T;
  HpAllocator() noexcept = default;
  template <typename U>
  HpAllocator(const HpAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = HpAlloc(nullptr, n * sizeof(T), kHeapReturnNull);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { HpFree(block); }
  template <typename U>
  bool operator==(const HpAllocator<U>&) const noexcept {
    return true;
  }
};
