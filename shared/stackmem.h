// CStackNoDealloc: a task's stack allocator for short-lived scratch blocks.
// Blocks are taken from the top of a 4096-byte page downwards and must be
// given back strictly in reverse order; a page that empties is kept as a spare.
// The allocator owns its pages, which come from the heap given at construction;
// it belongs to one task and is not safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/heap.h"

class CStackNoDealloc : public CHeapObject {
 public:
  enum : size_t {
    kPageSize = 4096,
    kAlign = 16,
    kPageHeader = 32,  // previous page, its top, this page's size; keeps blocks aligned
  };

  explicit CStackNoDealloc(tagHEAP* heap) : m_pHeap(heap) {}
  ~CStackNoDealloc();
  CStackNoDealloc(const CStackNoDealloc&) = delete;
  CStackNoDealloc& operator=(const CStackNoDealloc&) = delete;

  // A block of `size` bytes, 16-byte aligned. Out of memory raises code 1,
  // message 101.
  void* Allocate(size_t size) {
    const size_t needed = Round(size);
    if (needed > static_cast<size_t>(m_pTop - m_pBottom)) return AllocateFromNew(size);
    m_pTop -= needed;
    return m_pTop;
  }

  // Gives back the most recent block; any other block is left alone.
  void Release(void* block, size_t size) {
    if (static_cast<char*>(block) != m_pTop) return;
    m_pTop += Round(size);
    if (m_pTop == m_pLimit && PreviousPage()) PopPage();
  }

  // The slow path of Allocate: the block starts a new page (the spare page
  // when it is big enough, else one from the heap).
  void* AllocateFromNew(size_t size);
  // Leaves the current (empty) page for the previous one; the current page
  // becomes the spare and the old spare goes back to the heap.
  void PopPage();

 private:
  struct PageHeader {
    char* previous;     // the page that was current before this one
    char* previousTop;  // its top, restored when this page is popped
    size_t size;        // bytes of this page (more than 4096 for a big block)
  };
  static_assert(sizeof(PageHeader) <= kPageHeader);

  static size_t Round(size_t size) { return (size + kAlign - 1) & ~size_t{kAlign - 1}; }
  static PageHeader* HeaderOf(char* page) { return reinterpret_cast<PageHeader*>(page); }
  char* PreviousPage() const { return m_pCurrent ? HeaderOf(m_pCurrent)->previous : nullptr; }

  tagHEAP* m_pHeap;
  char* m_pCurrent = nullptr;  // current page
  char* m_pSpare = nullptr;    // emptied page kept for the next page change
  char* m_pTop = nullptr;      // the most recent block; blocks are taken below it
  char* m_pBottom = nullptr;   // lowest address of the current page for blocks
  char* m_pLimit = nullptr;    // end of the current page: the top of an empty page
};

// CStackMemory: one block of a stack allocator held for a scope and given back
// when the scope ends. Holders of one allocator must end in reverse order.
class CStackMemory {
 public:
  CStackMemory(CStackNoDealloc* stack, size_t size)
      : m_pStack(stack), m_size(size), m_pBlock(stack->Allocate(size)) {}
  ~CStackMemory() { m_pStack->Release(m_pBlock, m_size); }
  CStackMemory(const CStackMemory&) = delete;
  CStackMemory& operator=(const CStackMemory&) = delete;

  void* Get() const { return m_pBlock; }
  operator void*() const { return m_pBlock; }

 private:
  CStackNoDealloc* m_pStack;
  size_t m_size;
  void* m_pBlock;
};
