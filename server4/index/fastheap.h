// CFastHeap: the index session's heap. Pieces are carved from large system
// blocks, from both ends of the current block (aligned pieces from the top
// downward, byte pieces such as term texts from the bottom upward), and are
// never freed one by one: Reset gives every block back at once.
//
// The heap works under a memory budget shared by the whole library: the
// most memory that the blocks of every fast heap together with the storage
// layer's page memory may use. It is computed from the system memory less
// the reserve the client keeps for others, and at least leaves 512 KB beyond
// the memory already in use. Running past the budget is a normal event, not
// an error: when a new block would not fit, the heap throws the plain
// unsigned 32-bit value kFastHeapExhausted (catch it as `uint32_t`), and the
// heap stays usable. Failures of the system (no memory at all) raise a
// CException, code 1, message 101.
//
// CSetArray: a table from ordinals to objects, two levels deep, kept in a
// fast heap: entry i is slot i % 1024 of the second-level table at top-table
// slot i / 1024.
//
// One task at a time (the library's entry lock); the budget figures are
// library-wide.
#pragma once

#include <cstddef>
#include <cstdint>

// What the heap throws when a new block would exceed the budget.
inline constexpr uint32_t kFastHeapExhausted = 1;

class CFastHeap {
 public:
  // The largest block taken for pieces (a piece larger than that gets a
  // block of its own size).
  static constexpr uint32_t kBlockSize = 65536;
  // The header before the pieces of every block: link and size.
  static constexpr uint32_t kBlockHeader = 16;
  // The alignment of AllocAlign's pieces.
  static constexpr uint32_t kAlign = 8;
  // The least room beyond the memory in use that a budget leaves.
  static constexpr uint32_t kMinimumRoom = 512 * 1024;
  // The reserve of the smallest sessions (the phrase check): a budget of
  // the memory in use plus kMinimumRoom on any machine.
  static constexpr uint32_t kLargestReserve = 0xFFFFFFFF;

  CFastHeap() = default;
  ~CFastHeap() { Reset(); }
  CFastHeap(const CFastHeap&) = delete;
  CFastHeap& operator=(const CFastHeap&) = delete;

  // Sets up the budget with the client's reserve: kLargestReserve gives the
  // memory in use plus 512 KB; any other reserve above 2^31 - 1 counts as
  // 2^31 - 1. Keeps a budget already computed. When the system memory
  // cannot cover the memory in use plus 512 KB: code 1, message 101.
  void Construct(uint32_t reserve);

  // A piece of `size` bytes, 8-byte aligned, from the top of the current
  // block; a new block first when it does not fit. Throws
  // kFastHeapExhausted when the new block would exceed the budget.
  void* AllocAlign(size_t size);
  // A piece of `size` bytes, unaligned, from the bottom of the current
  // block (term texts); the same rules.
  void* AllocBytes(size_t size);
  // A separate system block for `size` bytes (the hash bucket table),
  // zero-filled. Beyond the budget or not given by the system: code 1,
  // message 101.
  void* AllocLarge(size_t size);
  // The same, null instead of the exception.
  void* TryAllocLarge(size_t size);
  // Starts a new current block with room for a piece of `size` bytes.
  void NewBlock(size_t size);
  // Frees every block; the next Construct computes the budget again.
  void Reset();

  // Bytes left in the current block.
  size_t GetFree() const { return static_cast<size_t>(m_pTop - m_pBottom); }

  // The budget (0 until computed), the storage layer's memory in use at the
  // last measure, the bytes of every fast heap's blocks, and their sum.
  static uint32_t GetMaxSize() { return m_ulMaxSize; }
  static int32_t GetExternalSize() { return m_lExternalSize; }
  static uint32_t GetInternalSize() { return m_ulCurrentSize; }
  static uint32_t GetCurrentSize();
  // The room a new block may still take: the budget less the current size
  // and the storage layer's growth since the last measure (0 when none).
  static uint32_t GetRoom();

  // The budget for system memory `system`, storage memory in use
  // `external` and the client's `reserve`; false when the system memory
  // cannot cover the memory in use plus 512 KB.
  static bool ComputeBudget(uint32_t system, int32_t external, uint32_t reserve, uint32_t* budget);

  // Tests: a budget of `bytes` beyond the memory in use when the budget is
  // computed, whatever the system memory and reserve (0 turns it off). It
  // holds for every heap of the library until turned off, across Reset.
  static void SetBudgetForTesting(uint32_t bytes);

 private:
  struct Block {
    Block* next;
    uint32_t size;  // the whole system block, header included
  };

  // The storage layer's memory in use now, at most 2^31 - 1.
  static int32_t MeasureExternal();
  // Reports a change of the storage layer's memory to the system layer and
  // keeps the new measure.
  static void AdjustExternal(int32_t now);
  void FreeBlock(Block* block);

  Block* m_pBlocks = nullptr;          // the filled blocks and the large blocks
  Block* m_pCurrent = nullptr;         // the block pieces come from
  unsigned char* m_pBottom = nullptr;  // first free byte
  unsigned char* m_pTop = nullptr;     // one past the last free byte

  static uint32_t m_ulMaxSize;
  static int32_t m_lExternalSize;
  static uint32_t m_ulCurrentSize;
  static uint32_t sm_ulTestBudget;
};

class CSetArray {
 public:
  static constexpr uint32_t kTableEntries = 1024;
  static constexpr uint32_t kTableBytes = kTableEntries * sizeof(void*);

  CSetArray() = default;
  CSetArray(const CSetArray&) = delete;
  CSetArray& operator=(const CSetArray&) = delete;

  // An empty array whose top table has room for `capacity` entries (it
  // grows when more are added), taken from the top of `heap`. May throw
  // kFastHeapExhausted.
  void Construct(uint32_t capacity, CFastHeap* heap);
  // Takes the next second-level table from the heap (kFastHeapExhausted
  // when it cannot).
  void Expand();
  // Appends `object` and returns its index.
  uint32_t Expand(void* object);
  // Entry `index` (below GetCurrentSize()).
  void*& operator[](uint32_t index) {
    return m_pppTop[index / kTableEntries][index % kTableEntries];
  }
  void* operator[](uint32_t index) const {
    return m_pppTop[index / kTableEntries][index % kTableEntries];
  }
  // The number of entries.
  uint32_t GetCurrentSize() const { return m_ulCount; }
  // Forgets every entry and table (their memory is the heap's).
  void Clear();

 private:
  void*** m_pppTop = nullptr;
  CFastHeap* m_pHeap = nullptr;
  uint32_t m_ulCount = 0;
  uint32_t m_ulTables = 0;    // second-level tables in use
  uint32_t m_ulTopSlots = 0;  // slots of the top table
};
