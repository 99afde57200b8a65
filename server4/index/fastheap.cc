// The fast heap of the index session and its set array.
#include "server4/index/fastheap.h"

#include <algorithm>
#include <cstring>

#include "server4/index/indexerrors.h"
#include "server4/storage/page/pagecache.h"
#include "shared/exception.h"
#include "shared/heap.h"

// Hands out memory in pieces cut from system blocks and counts those blocks against a budget that
// all heaps share. Construct must set that budget first, since a budget of zero refuses every new
// block. AllocAlign and AllocBytes cut from the current block and turn to NewBlock when it is too
// small, while large requests bypass it. The counters here are static, so one heap's blocks shrink
// the room of the others. The set array draws its tables from such a heap and never frees them
// itself.
uint32_t CFastHeap::m_ulMaxSize = 0;
int32_t CFastHeap::m_lExternalSize = 0;
uint32_t CFastHeap::m_ulCurrentSize = 0;
uint32_t CFastHeap::sm_ulTestBudget = 0;

namespace {

constexpr int64_t kMaxReserve = 0x7FFFFFFF;

// Budget sums are done in signed 64 bits, so an overspent budget comes out negative and is turned
// into 0 here instead of wrapping to a huge room.
uint32_t Clamp32(int64_t value) {
  if (value < 0) return 0;
  return value > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

int32_t CFastHeap::MeasureExternal() {
  const uint64_t used = VRTL_MemoryBytesUsed(0);
  return used > uint64_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(used);
}

void CFastHeap::AdjustExternal(int32_t now) {
  const int64_t growth = int64_t{now} - m_lExternalSize;
  if (growth > 0) {
    OSLockMem(nullptr, static_cast<uint32_t>(growth));
  } else if (growth < 0) {
    OSUnlockMem(nullptr, static_cast<uint32_t>(-growth));
  }
  m_lExternalSize = now;
}

uint32_t CFastHeap::GetCurrentSize() { return Clamp32(int64_t{m_ulCurrentSize} + m_lExternalSize); }

uint32_t CFastHeap::GetRoom() {
  return Clamp32(int64_t{m_ulMaxSize} - m_ulCurrentSize - MeasureExternal());
}

void CFastHeap::SetBudgetForTesting(uint32_t bytes) { sm_ulTestBudget = bytes; }

void CFastHeap::Construct(uint32_t reserve) {
  m_lExternalSize = MeasureExternal();
  // A nonzero budget was computed by an earlier Construct, perhaps another heap's, and this call's
  // reserve is then ignored.
  if (m_ulMaxSize != 0) return;
  const int64_t inUse = int64_t{m_lExternalSize} + m_ulCurrentSize;
  if (sm_ulTestBudget != 0) {
    m_ulMaxSize = Clamp32(inUse + sm_ulTestBudget);
    return;
  }
  if (!ComputeBudget(OSSizeMemory(), m_lExternalSize, reserve, &m_ulMaxSize)) {
    CException::Throw(1, false, kPlaceFastHeapNoBudget, kMsgOutOfMemory);
  }
}

// With 16 MB of system memory, 1 MB external and a reserve of 4 MB, the budget is 12 MB. A reserve
// of 15 MB would leave 1 MB, less than the 1.5 MB minimum, so the budget becomes 1.5 MB.
bool CFastHeap::ComputeBudget(uint32_t system, int32_t external, uint32_t reserve,
                              uint32_t* budget) {
  const int64_t kept = std::min<int64_t>(reserve, kMaxReserve);
  const int64_t least = int64_t{std::max<int32_t>(external, 0)} + kMinimumRoom;
  // The largest reserve asks for the least room, whatever the system memory.
  if (reserve != kLargestReserve && int64_t{system} - kept >= least) {
    *budget = Clamp32(int64_t{system} - kept);
  } else if (least <= system) {
    *budget = Clamp32(least);
  } else {
    return false;
  }
  return true;
}

void CFastHeap::NewBlock(size_t size) {
  const int32_t now = MeasureExternal();
  const int64_t room =
      int64_t{m_ulMaxSize} - m_ulCurrentSize - m_lExternalSize - (int64_t{now} - m_lExternalSize);
  // A block holds its header and, for an aligned piece, the alignment slack,
  // rounded up to 16 bytes.
  if (size > UINT32_MAX) throw kFastHeapExhausted;
  // For 100 bytes this gives 100 + 16 + 8 = 124, rounded up to 128.
  const int64_t need = (int64_t(size) + kBlockHeader + kAlign + 15) & ~int64_t{15};
  if (need > room) throw kFastHeapExhausted;
  // Near the end of the budget the block shrinks to what is left: a room of 1000 gives 992 bytes.
  // As need is also a multiple of 16 and within the room, the maximum below cannot exceed the
  // budget.
  uint32_t bytes = static_cast<uint32_t>(std::min<int64_t>(room, kBlockSize)) & ~uint32_t{15};
  bytes = std::max(bytes, static_cast<uint32_t>(need));

  auto* block = static_cast<Block*>(OSAlloc(bytes, 0));
  if (!block) CException::Throw(1, false, kPlaceFastHeapNoBlock, kMsgOutOfMemory);
  // Counters change only once the system has given the block, so a failed request leaves the heap
  // and its figures as they were.
  OSLockMem(block, bytes);
  AdjustExternal(now);
  m_ulCurrentSize += bytes;

  block->size = bytes;
  block->next = nullptr;
  // The old block's unused middle is given up; the block is kept in the list only so that Reset
  // can free it.
  if (m_pCurrent) {
    m_pCurrent->next = m_pBlocks;
    m_pBlocks = m_pCurrent;
  }
  m_pCurrent = block;
  m_pBottom = reinterpret_cast<unsigned char*>(block) + kBlockHeader;
  m_pTop = reinterpret_cast<unsigned char*>(block) + bytes;
}

void* CFastHeap::AllocAlign(size_t size) {
  for (int attempt = 0;; ++attempt) {
    if (m_pCurrent && size <= GetFree()) {
      const uintptr_t top = reinterpret_cast<uintptr_t>(m_pTop);
      // Rounding down aligns the piece: a top of 1000 and a size of 13 give 987, then 984. The
      // size test above keeps the subtraction from wrapping, and the test below catches a piece
      // that rounding pushed into the byte pieces.
      const uintptr_t piece = (top - size) & ~uintptr_t{kAlign - 1};
      if (piece >= reinterpret_cast<uintptr_t>(m_pBottom)) {
        m_pTop = reinterpret_cast<unsigned char*>(piece);
        return m_pTop;
      }
    }
    if (attempt) break;
    NewBlock(size);
  }
  // A new block always holds the piece with its alignment.
  throw kFastHeapExhausted;
}

void* CFastHeap::AllocBytes(size_t size) {
  if (!m_pCurrent || size > GetFree()) NewBlock(size);
  void* piece = m_pBottom;
  m_pBottom += size;
  return piece;
}

void* CFastHeap::AllocLarge(size_t size) {
  void* piece = TryAllocLarge(size);
  if (!piece) CException::Throw(1, false, kPlaceFastHeapNoLarge, kMsgOutOfMemory);
  return piece;
}

void* CFastHeap::TryAllocLarge(size_t size) {
  const int64_t room = int64_t{m_ulMaxSize} - m_ulCurrentSize - m_lExternalSize;
  if (size > UINT32_MAX - kBlockHeader || int64_t(size) + kBlockHeader > room) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(size) + kBlockHeader;
  auto* block = static_cast<Block*>(OSAlloc(bytes, kHeapZeroFill));
  if (!block) return nullptr;
  OSLockMem(block, bytes);
  m_ulCurrentSize += bytes;
  block->size = bytes;
  // The block joins the list behind the current one, so small pieces continue to come from the
  // current block.
  block->next = m_pBlocks;
  m_pBlocks = block;
  return reinterpret_cast<unsigned char*>(block) + kBlockHeader;
}

void CFastHeap::FreeBlock(Block* block) {
  // The size is stored in the block itself and must be read before the block is freed.
  const uint32_t bytes = block->size;
  OSUnlockMem(block, bytes);
  OSFree(block);
  m_ulCurrentSize = bytes > m_ulCurrentSize ? 0 : m_ulCurrentSize - bytes;
}

void CFastHeap::Reset() {
  if (m_pCurrent) FreeBlock(m_pCurrent);
  while (m_pBlocks) {
    Block* next = m_pBlocks->next;
    FreeBlock(m_pBlocks);
    m_pBlocks = next;
  }
  m_pCurrent = nullptr;
  m_pBottom = m_pTop = nullptr;
  // The budget is shared, so until a Construct computes a new one, other heaps can use up their
  // current blocks but get no new ones.
  m_ulMaxSize = 0;
  AdjustExternal(MeasureExternal());
}

void CSetArray::Construct(uint32_t capacity, CFastHeap* heap) {
  Clear();
  // The extra slot keeps the count above zero even for a capacity of 0, which the doubling in
  // Expand relies on; 3000 entries give 3 slots.
  const uint32_t slots = capacity / kTableEntries + 1;
  auto* top = static_cast<void***>(heap->AllocAlign(size_t{slots} * sizeof(void**)));
  std::memset(top, 0, size_t{slots} * sizeof(void**));
  m_pHeap = heap;
  m_pppTop = top;
  m_ulTopSlots = slots;
}

// Needed, or a new Construct, before the array is used again after its heap's Reset, which frees
// the tables it points to.
void CSetArray::Clear() {
  m_pppTop = nullptr;
  m_pHeap = nullptr;
  m_ulCount = 0;
  m_ulTables = 0;
  m_ulTopSlots = 0;
}

void CSetArray::Expand() {
  // Either allocation may throw; the array stays as it was.
  auto* table = static_cast<void**>(m_pHeap->AllocAlign(kTableBytes));
  if (m_ulTables == m_ulTopSlots) {
    // More entries than the array was sized for: a top table twice as big.
    const uint32_t slots = m_ulTopSlots * 2;
    auto* top = static_cast<void***>(m_pHeap->AllocAlign(size_t{slots} * sizeof(void**)));
    std::memset(top, 0, size_t{slots} * sizeof(void**));
    // The old top table stays in the heap unused until Reset; the second-level tables do not move,
    // so references to entries remain valid.
    std::memcpy(top, m_pppTop, size_t{m_ulTables} * sizeof(void**));
    m_pppTop = top;
    m_ulTopSlots = slots;
  }
  m_pppTop[m_ulTables++] = table;
}

uint32_t CSetArray::Expand(void* object) {
  // Entry 1023 still fits the first table; at a count of 1024 the quotient 1 reaches the one table
  // in use and a second is added. The count rises only after the store, so a throw here adds no
  // entry.
  if (m_ulCount / kTableEntries >= m_ulTables) Expand();
  (*this)[m_ulCount] = object;
  return m_ulCount++;
}
