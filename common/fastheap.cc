#include "common/fastheap.h"

#include "platform/sysmem.h"
#include "shared/heap.h"

uint32_t CFastHeap::m_ulCurrentSize = 0;
uint32_t CFastHeap::m_ulMaxSize = 0;
int32_t CFastHeap::m_lExternalSize = 0;
uint32_t CFastHeap::sm_cConstructed = 0;

namespace {

// One freed full-size block is kept for the next heap that needs one: a heap
// reset once per record would otherwise hand its block to the system and
// fault it in again for the next record. It is not counted as held.
struct SpareBlock {
  void* block = nullptr;
  ~SpareBlock() { OSFree(block); }
};
SpareBlock g_spare;

}  // namespace

void CFastHeap::Construct(uint32_t reserve) {
  if (reserve > kMaxReserve) reserve = kMaxReserve;
  if (m_ulMaxSize == 0) {
    // The memory the library may use: three quarters of the free memory.
    const int64_t available = plat::SizeMemory();
    // Worked out wide: a machine with more than 2 GB must not look short.
    const int64_t left = available - static_cast<int64_t>(reserve) - m_lExternalSize;
    if (left >= kMinBudget) {
      m_ulMaxSize = static_cast<uint32_t>(left);
    } else if (available < kMinBudget) {
      throw kFastHeapFailure;
    } else {
      m_ulMaxSize = kMinBudget;
    }
  }
  if (!m_bConstructed) {
    m_bConstructed = true;
    ++sm_cConstructed;
  }
}

uint32_t CFastHeap::Room() {
  return m_ulMaxSize > m_ulCurrentSize ? m_ulMaxSize - m_ulCurrentSize : 0;
}

void CFastHeap::NewBlock(uint32_t size) {
  const uint32_t room = Room();
  // The block must hold its header and the piece asked for.
  // (and the few bytes that keep its top aligned).
  if (static_cast<uint64_t>(size) + kHeader + 8 > room) throw kFastHeapFailure;
  const uint32_t blockSize = room < kBlockSize ? room : kBlockSize;
  Block* block;
  if (blockSize == kBlockSize && g_spare.block) {
    block = static_cast<Block*>(g_spare.block);
    g_spare.block = nullptr;
  } else {
    block = static_cast<Block*>(OSAlloc(blockSize, 0));
    if (!block) throw kFastHeapFailure;
  }
  m_ulCurrentSize += blockSize;
  block->size = blockSize;
  block->next = nullptr;
  if (m_pCurrent) {
    m_pCurrent->next = m_pList;
    m_pList = m_pCurrent;
  }
  m_pCurrent = block;
  m_pBottom = reinterpret_cast<uint8_t*>(block) + kHeader;
  // The top stays 8-aligned whatever the block's size.
  m_pTop = reinterpret_cast<uint8_t*>(block) + (blockSize & ~7u);
}

void* CFastHeap::AllocLarge(uint32_t size) {
  const uint64_t total = static_cast<uint64_t>(size) + kHeader;
  if (total > Room()) throw kFastHeapFailure;
  auto* block = static_cast<Block*>(OSAlloc(static_cast<size_t>(total), 0));
  if (!block) throw kFastHeapFailure;
  m_ulCurrentSize += static_cast<uint32_t>(total);
  block->size = static_cast<uint32_t>(total);
  block->next = m_pList;
  m_pList = block;
  return reinterpret_cast<uint8_t*>(block) + kHeader;
}

void CFastHeap::Free(Block* block) {
  m_ulCurrentSize -= block->size;
  if (block->size == kBlockSize && !g_spare.block) {
    g_spare.block = block;
  } else {
    OSFree(block);
  }
}

void CFastHeap::Reset() {
  if (m_pCurrent) Free(m_pCurrent);
  m_pCurrent = nullptr;
  m_pTop = m_pBottom = nullptr;
  while (Block* block = m_pList) {
    m_pList = block->next;
    Free(block);
  }
}

CFastHeap::~CFastHeap() {
  Reset();
  if (m_bConstructed) {
    m_bConstructed = false;
    // The budget is worked out again once no heap relies on it.
    if (--sm_cConstructed == 0) m_ulMaxSize = 0;
  }
}
