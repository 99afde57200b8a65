// CFastHeap: many small pieces of memory handed out quickly and freed all at
// once. Pieces are cut from the top of a block of at most 64 KB downwards;
// pieces of 4096 bytes or more get a system block of their own. Every heap of
// the library draws on one budget, set by the first Construct from the memory
// the library may use less the caller's reserve.
//
// Failure (budget spent, memory refused, less than 512 KB to start with) is
// thrown as the unsigned 32-bit value kFastHeapFailure; the heap keeps what
// it holds. Reset gives back this heap's blocks only and the heap goes on
// allocating from the same budget, as do the others; the budget is worked out
// again by the next Construct once no constructed heap is left. One caller at
// a time (the library's entry lock serialises callers).
//
// This is the filter library's heap. The index builder of the corpus server
// has a heap of the same idea but another budget (it counts the storage
// layer's memory too) and other failures; the two are kept apart.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kFastHeapFailure = 2;

class CFastHeap {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr uint32_t kLargePiece = 4096;   // and above: a piece of its own
  static constexpr uint32_t kMinBudget = 524288;  // 512 KB
  static constexpr uint32_t kMaxReserve = 0x7FFFFFFF;

  CFastHeap() = default;
  ~CFastHeap();
  CFastHeap(const CFastHeap&) = delete;
  CFastHeap& operator=(const CFastHeap&) = delete;

  // Sets the shared budget when it is not set yet: the memory the library
  // may use less reserve, at least 512 KB; throws when not even 512 KB are
  // there.
  void Construct(uint32_t reserve);

  // A piece of at least size bytes, rounded up to a multiple of 4; pieces of
  // 8 bytes or more are aligned to 8 so that records holding pointers fit.
  void* Alloc(uint32_t size) {
    if (size >= kLargePiece) return AllocLarge(Round4(size));
    const uint32_t rounded = Round4(size);
    uintptr_t piece = (reinterpret_cast<uintptr_t>(m_pTop) - rounded) & AlignMask(rounded);
    if (!m_pCurrent || piece < reinterpret_cast<uintptr_t>(m_pBottom) ||
        piece > reinterpret_cast<uintptr_t>(m_pTop)) {
      NewBlock(rounded);
      piece = (reinterpret_cast<uintptr_t>(m_pTop) - rounded) & AlignMask(rounded);
    }
    m_pTop = reinterpret_cast<uint8_t*>(piece);
    return m_pTop;
  }

  // Makes a new current block with room for at least size bytes; throws.
  void NewBlock(uint32_t size);
  // A separate piece of size bytes; throws.
  void* AllocLarge(uint32_t size);
  // Frees everything this heap holds; the heap stays constructed.
  void Reset();

  // Bytes the current block still has between its bottom and its top.
  uint32_t FreeInBlock() const {
    return m_pCurrent ? static_cast<uint32_t>(m_pTop - m_pBottom) : 0;
  }

  static uint32_t GetMaxSize() { return m_ulMaxSize; }
  static uint32_t GetCurrentSize() { return m_ulCurrentSize; }
  // Sets the budget outright (0 clears it); for callers and tests that know
  // the budget they want.
  static void SetMaxSize(uint32_t budget) { m_ulMaxSize = budget; }

 private:
  // Every block and large piece begins with this header; the sizes counted
  // against the budget include it.
  struct Block {
    Block* next;
    uint32_t size;
  };
  static constexpr uint32_t kHeader = (sizeof(Block) + 15) & ~15u;

  static uint32_t Round4(uint32_t n) { return n % 4 ? n + (4 - n % 4) : n; }
  static uintptr_t AlignMask(uint32_t rounded) {
    return rounded >= 8 ? ~static_cast<uintptr_t>(7) : ~static_cast<uintptr_t>(3);
  }
  static uint32_t Room();
  void Free(Block* block);

  Block* m_pList = nullptr;      // retired blocks and large pieces, newest first
  Block* m_pCurrent = nullptr;   // the block pieces are cut from
  uint8_t* m_pTop = nullptr;     // one past the last free byte of the current block
  uint8_t* m_pBottom = nullptr;  // the first usable byte of the current block
  bool m_bConstructed = false;

  static uint32_t m_ulCurrentSize;
  static uint32_t m_ulMaxSize;
  static int32_t m_lExternalSize;  // always 0 in this library
  static uint32_t sm_cConstructed;
};
