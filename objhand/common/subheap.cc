/*
 * Serves small requests from malloc'd segments and passes larger ones to malloc under the same
 * chunk header. An allocation takes a block off the free list, splits it when the remainder can
 * stand alone, and tags it with its heap, so a free or resize needs only the pointer. A free reads
 * the tags on either side, joins free neighbours, and releases the segment once a single block
 * spans it. All of this rests on one rule: two free blocks never lie side by side.
 */
#include "objhand/common/subheap.h"

#include <cstdlib>
#include <cstring>

namespace obj {

// Its 32 bytes keep the block behind it on malloc's 16-byte alignment, and going back one header
// from a segment's first block or a large block finds the chunk again.
struct SubHeapChunk {
  SubHeapChunk* next;
  SubHeapChunk* prev;
  size_t largeSize;  // the request of a large block; 0 for a segment
  size_t reserved;
};
static_assert(sizeof(SubHeapChunk) == 32);

// Overlays a free block: next shares its slot with a used block's heap pointer and prev covers the
// caller's first 8 bytes. The 24 bytes end before the trailing tag of even the smallest block.
struct SubHeapFreeBlock {
  uint64_t tagSlot;
  SubHeapFreeBlock* next;
  SubHeapFreeBlock* prev;
};

namespace {

constexpr uint16_t kUsed = 0x8000;
constexpr uint16_t kEdge = 0x4000;  // first (leading tag) or last (trailing tag)
// Sizes are multiples of 16, so the largest that fits is 16368, just what kMaxSegmentSize needs:
// 16336 + 24 rounded up.
constexpr uint16_t kSizeMask = 0x3FFF;
constexpr size_t kOverhead = 24;  // leading slot, heap pointer, trailing tag slot
constexpr size_t kMinBlock = 32;
constexpr size_t kLargeLimit = 65536;

size_t Round16(size_t n) { return (n + 15) & ~size_t{15}; }

uint8_t* BlockOf(const void* pointer) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(pointer)) - 16;
}
uint16_t LeadTag(const uint8_t* block) {
  uint16_t tag;
  std::memcpy(&tag, block, 2);
  return tag;
}
uint16_t TrailTag(const uint8_t* block, size_t size) {
  uint16_t tag;
  std::memcpy(&tag, block + size - 2, 2);
  return tag;
}
// Writes the same size and in-use bit at both ends, so a neighbour on either side can read them.
// Only two bytes are touched at each end, which leaves links and caller's bytes alone.
void SetTags(uint8_t* block, size_t size, bool used, bool first, bool last) {
  const uint16_t base = static_cast<uint16_t>(size & kSizeMask) | (used ? kUsed : 0);
  const uint16_t lead = base | (first ? kEdge : 0);
  const uint16_t trail = base | (last ? kEdge : 0);
  std::memcpy(block, &lead, 2);
  std::memcpy(block + size - 2, &trail, 2);
}
SubHeap*& HeapSlot(uint8_t* block) { return *reinterpret_cast<SubHeap**>(block + 8); }

void LinkChunk(SubHeap* heap, SubHeapChunk* chunk) {
  chunk->prev = nullptr;
  chunk->next = heap->chunks;
  if (heap->chunks) heap->chunks->prev = chunk;
  heap->chunks = chunk;
}
void UnlinkChunk(SubHeap* heap, SubHeapChunk* chunk) {
  if (chunk->prev) {
    chunk->prev->next = chunk->next;
  } else {
    heap->chunks = chunk->next;
  }
  if (chunk->next) chunk->next->prev = chunk->prev;
}

// Puts the block just before the old head and makes it the new head, so the latest free block is
// the first one tried.
void PushFree(SubHeap* heap, SubHeapFreeBlock* block) {
  SubHeapFreeBlock* head = heap->freeList;
  if (!head) {
    block->next = block->prev = block;
  } else {
    block->next = head;
    block->prev = head->prev;
    head->prev->next = block;
    head->prev = block;
  }
  heap->freeList = block;
}
// When the head itself leaves, its successor takes over, so the list never points at a block in
// use.
void UnlinkFree(SubHeap* heap, SubHeapFreeBlock* block) {
  if (block->next == block) {
    heap->freeList = nullptr;
    return;
  }
  block->prev->next = block->next;
  block->next->prev = block->prev;
  if (heap->freeList == block) heap->freeList = block->next;
}

// The default 8176 gives 8200, rounded up to 8208: one block that can hold the largest small
// request.
size_t SegmentBlockSize(const SubHeap* heap) { return Round16(heap->segmentSize + kOverhead); }

void* AllocLarge(SubHeap* heap, size_t size) {
  // Without this check the sum passed to malloc could wrap and yield a block far too small.
  if (size > SIZE_MAX - sizeof(SubHeapChunk) - 16) return nullptr;
  auto* chunk = static_cast<SubHeapChunk*>(std::malloc(sizeof(SubHeapChunk) + 16 + size));
  if (!chunk) return nullptr;
  chunk->largeSize = size;
  chunk->reserved = 0;
  uint8_t* block = reinterpret_cast<uint8_t*>(chunk + 1);
  // On a little-endian machine the tag lands in the slot's first two bytes, where LeadTag reads
  // it. There is no trailing tag, since a large block has no neighbours to merge with.
  const uint64_t slot = kUsed;
  std::memcpy(block, &slot, sizeof slot);
  HeapSlot(block) = heap;
  LinkChunk(heap, chunk);
  return block + 16;
}

// Size 0 is unambiguous because a segment's block has at least 32 bytes.
bool IsLarge(const uint8_t* block) { return (LeadTag(block) & kSizeMask) == 0; }
SubHeapChunk* LargeChunk(uint8_t* block) { return reinterpret_cast<SubHeapChunk*>(block) - 1; }

}  // namespace

SubHeap MakeSubHeap(uint32_t segmentSize) {
  if (segmentSize > kMaxSegmentSize) segmentSize = kMaxSegmentSize;
  if (segmentSize < kMinBlock) segmentSize = kMinBlock;
  return SubHeap{segmentSize, nullptr, nullptr};
}

SubHeap* DefaultSubHeap() {
  static SubHeap heap = MakeSubHeap();
  return &heap;
}

void* SubHeapAlloc(SubHeap* heap, size_t size) {
  if (!heap) heap = DefaultSubHeap();
  if (size >= kLargeLimit || size > heap->segmentSize) return AllocLarge(heap, size);
  // A request of 100 needs 124, rounded up to 128; a request of 0 still gets a 32-byte block.
  size_t needed = Round16(size + kOverhead);
  if (needed < kMinBlock) needed = kMinBlock;
  SubHeapFreeBlock* found = nullptr;
  if (SubHeapFreeBlock* start = heap->freeList) {
    SubHeapFreeBlock* block = start;
    // Nothing is unlinked during the walk, so start stays on the ring and one full turn ends the
    // search.
    do {
      if ((LeadTag(reinterpret_cast<uint8_t*>(block)) & kSizeMask) >= needed) {
        found = block;
        break;
      }
      block = block->next;
      heap->freeList = block;  // the next search starts after the small one
    } while (block != start);
  }
  if (!found) {
    const size_t blockSize = SegmentBlockSize(heap);
    auto* chunk = static_cast<SubHeapChunk*>(std::malloc(sizeof(SubHeapChunk) + blockSize));
    if (!chunk) return nullptr;
    chunk->largeSize = 0;
    chunk->reserved = 0;
    LinkChunk(heap, chunk);
    // The new segment is a single free block carrying both edge marks, and it is large enough for
    // any request that gets this far.
    uint8_t* block = reinterpret_cast<uint8_t*>(chunk + 1);
    SetTags(block, blockSize, false, true, true);
    found = reinterpret_cast<SubHeapFreeBlock*>(block);
    PushFree(heap, found);
  }
  // Must come before the block is tagged as used: writing the heap pointer overwrites the next
  // link.
  UnlinkFree(heap, found);
  uint8_t* block = reinterpret_cast<uint8_t*>(found);
  const size_t blockSize = LeadTag(block) & kSizeMask;
  const bool first = LeadTag(block) & kEdge;
  const bool last = TrailTag(block, blockSize) & kEdge;
  size_t used = blockSize;
  // The caller gets the low part and the rest inherits the last mark. For a request of 100 in a
  // fresh segment, 8208 splits into 128 and 8080; a remainder under 32 stays with the caller.
  if (blockSize - needed >= kMinBlock) {
    used = needed;
    uint8_t* rest = block + needed;
    SetTags(rest, blockSize - needed, false, false, last);
    PushFree(heap, reinterpret_cast<SubHeapFreeBlock*>(rest));
  }
  SetTags(block, used, true, first, used == blockSize ? last : false);
  HeapSlot(block) = heap;
  return block + 16;
}

void SubHeapFree(void* pointer) {
  if (!pointer) return;
  uint8_t* block = BlockOf(pointer);
  const uint16_t lead = LeadTag(block);
  if (!(lead & kUsed)) return;  // not a block in use: a second free changes nothing
  SubHeap* heap = HeapSlot(block);
  if (IsLarge(block)) {
    SubHeapChunk* chunk = LargeChunk(block);
    UnlinkChunk(heap, chunk);
    std::free(chunk);
    return;
  }
  size_t size = lead & kSizeMask;
  bool first = lead & kEdge;
  bool last = TrailTag(block, size) & kEdge;
  // The edge marks stop the merge from reading past the segment's ends.
  if (!last) {
    uint8_t* next = block + size;
    const uint16_t nextLead = LeadTag(next);
    if (!(nextLead & kUsed)) {
      const size_t nextSize = nextLead & kSizeMask;
      // The neighbour leaves the list while its links are intact; the joined block is pushed as a
      // whole later.
      UnlinkFree(heap, reinterpret_cast<SubHeapFreeBlock*>(next));
      last = TrailTag(next, nextSize) & kEdge;
      size += nextSize;
    }
  }
  if (!first) {
    // The two bytes before the block are the preceding block's trailing tag, whose size leads back
    // to its start.
    uint16_t prevTrail;
    std::memcpy(&prevTrail, block - 2, 2);
    if (!(prevTrail & kUsed)) {
      const size_t prevSize = prevTrail & kSizeMask;
      uint8_t* prev = block - prevSize;
      UnlinkFree(heap, reinterpret_cast<SubHeapFreeBlock*>(prev));
      first = LeadTag(prev) & kEdge;
      block = prev;
      size += prevSize;
    }
  }
  // One block now spans the segment and none of it is on the free list, so the chunk can go.
  if (first && last) {
    SubHeapChunk* chunk = reinterpret_cast<SubHeapChunk*>(block) - 1;
    UnlinkChunk(heap, chunk);
    std::free(chunk);
    return;
  }
  SetTags(block, size, false, first, last);
  PushFree(heap, reinterpret_cast<SubHeapFreeBlock*>(block));
}

// For a small block this is the rounded room, not the request: 10 bytes take a block of 48 and
// report 24.
size_t SubHeapBlockSize(const void* pointer) {
  if (!pointer) return 0;
  uint8_t* block = BlockOf(pointer);
  if (IsLarge(block)) return LargeChunk(block)->largeSize;
  return (LeadTag(block) & kSizeMask) - kOverhead;
}

void* SubHeapReAlloc(void* pointer, size_t size) {
  if (!pointer) return SubHeapAlloc(nullptr, size);
  uint8_t* block = BlockOf(pointer);
  SubHeap* heap = HeapSlot(block);
  const bool newLarge = size >= kLargeLimit || size > heap->segmentSize;
  if (IsLarge(block) && newLarge) {
    SubHeapChunk* chunk = LargeChunk(block);
    if (size > SIZE_MAX - sizeof(SubHeapChunk) - 16) return nullptr;
    // realloc may release the old header, so the links are saved first and the neighbours are then
    // pointed at the new address. The tag and heap pointer travel with the copied bytes.
    SubHeapChunk* const prev = chunk->prev;
    SubHeapChunk* const next = chunk->next;
    auto* moved = static_cast<SubHeapChunk*>(std::realloc(chunk, sizeof(SubHeapChunk) + 16 + size));
    if (!moved) return nullptr;
    moved->largeSize = size;
    if (prev) {
      prev->next = moved;
    } else {
      heap->chunks = moved;
    }
    if (next) next->prev = moved;
    return reinterpret_cast<uint8_t*>(moved + 1) + 16;
  }
  // Every other case moves to a new block, even when the old one has room. The old block is freed
  // only after the copy, so a failed allocation leaves it intact.
  void* fresh = SubHeapAlloc(heap, size);
  if (!fresh) return nullptr;
  const size_t old = SubHeapBlockSize(pointer);
  std::memcpy(fresh, pointer, old < size ? old : size);
  SubHeapFree(pointer);
  return fresh;
}

// Makes every pointer from this heap invalid. The free list lives inside the segments, so clearing
// its head is enough, and the heap can then be used again.
void SubHeapDestroy(SubHeap* heap) {
  while (SubHeapChunk* chunk = heap->chunks) {
    heap->chunks = chunk->next;
    std::free(chunk);
  }
  heap->freeList = nullptr;
}

size_t SubHeapSegmentCount(const SubHeap* heap) {
  size_t n = 0;
  for (const SubHeapChunk* c = heap->chunks; c; c = c->next) n += c->largeSize == 0;
  return n;
}

// A large block's size exceeds the segment size, which is at least 32, so 0 can only mean a
// segment.
size_t SubHeapLargeCount(const SubHeap* heap) {
  size_t n = 0;
  for (const SubHeapChunk* c = heap->chunks; c; c = c->next) n += c->largeSize != 0;
  return n;
}

}  // namespace obj
