// The handlers' sub-allocator: small blocks carved from segments with
// boundary tags, so that a free merges its neighbours in constant time and
// an emptied segment goes back to the system at once; requests larger than
// the heap's segment size get a memory block of their own.
//
// Layout (every block 16-byte aligned, every size a multiple of 16):
// - a chunk (a segment or a large block) begins with a 32-byte header: the
//   links of the heap's chunk list and, for a large block, its size;
// - a small block has a tag word in its first 8-byte slot and a trailing
//   tag word in its last two bytes: the low 14 bits are the block's size,
//   bit 15 marks it in use, bit 14 of the leading tag marks the first block
//   of its segment and bit 14 of the trailing tag the last;
// - a used block holds its heap's pointer in the second slot and the
//   caller's bytes from offset 16; a free block holds the links of the
//   heap's circular free list there instead, so a block is 32 bytes at
//   least and 24 bytes larger than its request, rounded up to 16;
// - a large block's tag has size 0 and the in-use bit; the heap pointer and
//   the caller's bytes follow it as in a small block.
// The free search is next-fit: blocks too small move the list's head on,
// so the next search starts after them. Not thread-safe: callers hold the
// library's entry lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace obj {

struct SubHeapChunk;
struct SubHeapFreeBlock;

struct SubHeap {
  uint32_t segmentSize;        // the largest request served from a segment
  SubHeapChunk* chunks;        // segments and large blocks
  SubHeapFreeBlock* freeList;  // circular, next-fit head
};

inline constexpr uint32_t kDefaultSegmentSize = 8176;
// A segment's one block must fit the 14-bit size of the tags.
inline constexpr uint32_t kMaxSegmentSize = 16336;

// A heap with that segment size (cut to kMaxSegmentSize), owning nothing.
SubHeap MakeSubHeap(uint32_t segmentSize = kDefaultSegmentSize);

// The library's default heap, made on first use.
SubHeap* DefaultSubHeap();

// A block of at least size bytes from heap (null: the default heap), or null
// when memory runs out.
void* SubHeapAlloc(SubHeap* heap, size_t size);
// Resizes a block on its own heap; null (the old block untouched) when memory
// runs out. A null pointer allocates on the default heap.
void* SubHeapReAlloc(void* pointer, size_t size);
// Returns a block to its heap; null is ignored.
void SubHeapFree(void* pointer);
// The bytes the caller may use in a block.
size_t SubHeapBlockSize(const void* pointer);

// Every chunk of heap freed at once (for a heap that goes away).
void SubHeapDestroy(SubHeap* heap);

// What a heap owns, for tests and benchmarks.
size_t SubHeapSegmentCount(const SubHeap* heap);
size_t SubHeapLargeCount(const SubHeap* heap);

// Buffers for texts too long for a stack buffer: the default heap.
inline void* TempBufferAlloc(size_t size) { return SubHeapAlloc(nullptr, size); }
inline void TempBufferFree(void* pointer) { SubHeapFree(pointer); }

// Class-level allocation on the default heap, for the handlers' classes.
struct SubHeapObject {
  static void* operator new(size_t size) noexcept { return SubHeapAlloc(nullptr, size); }
  static void operator delete(void* pointer) { SubHeapFree(pointer); }
  static void* operator new[](size_t size) noexcept { return SubHeapAlloc(nullptr, size); }
  static void operator delete[](void* pointer) { SubHeapFree(pointer); }
};

}  // namespace obj
