// The page heap over 64 KB system blocks.
#include "shared/pageheap.h"

#include <cstring>
#include <mutex>

#include "platform/sysmem.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

constexpr uint16_t kFullMask = 0xFFFF;

std::mutex g_pageHeapMutex;

struct Slot {
  int table = -1;
  uint32_t entry = 0;
};

tagPAGEHEAPENTRY& EntryAt(tagPAGEHEAP* heap, Slot slot) {
  return heap->m_tables[slot.table][slot.entry];
}

// The entry of the system block that holds `page`, or table -1. A block
// starts at most 15 pages before the page, so its entry index is one of the
// two that addresses in that range give.
Slot FindBlockOf(tagPAGEHEAP* heap, const char* page) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(page);
  const uint32_t candidates[2] = {
      PageHeapEntryIndex(page),
      PageHeapEntryIndex(reinterpret_cast<const void*>(
          address - (kPageHeapBlockSize - kPageHeapPageSize))),
  };
  for (uint32_t index : candidates) {
    for (int table = 0; table < heap->m_tableCount; ++table) {
      const tagPAGEHEAPENTRY& entry = heap->m_tables[table][index];
      if (!entry.block || page < entry.block || page >= entry.block + kPageHeapBlockSize) {
        continue;
      }
      if ((page - entry.block) % kPageHeapPageSize != 0) return Slot{};
      return Slot{table, index};
    }
  }
  return Slot{};
}

// The first entry at or after `from` (table order) whose block has a free page.
Slot FirstPartlyUsed(tagPAGEHEAP* heap, Slot from) {
  for (int table = from.table; table < heap->m_tableCount; ++table) {
    for (uint32_t entry = table == from.table ? from.entry : 0; entry < kPageHeapTableEntries;
         ++entry) {
      const tagPAGEHEAPENTRY& e = heap->m_tables[table][entry];
      if (e.block && e.mask != kFullMask) return Slot{table, entry};
    }
  }
  return Slot{};
}

void SetPartly(tagPAGEHEAP* heap, Slot slot) {
  heap->m_partlyTable = static_cast<int16_t>(slot.table);
  heap->m_partlyEntry = slot.table < 0 ? 0 : static_cast<uint16_t>(slot.entry);
}

bool Before(Slot a, int16_t table, uint16_t entry) {
  return a.table < table || (a.table == table && a.entry < entry);
}

// Takes a page from the heap; 0 on success, else the raising place.
uint16_t TakePage(tagPAGEHEAP* heap, char** page) {
  if (heap->m_cachedPage) {
    *page = heap->m_cachedPage;
    heap->m_cachedPage = nullptr;
    return 0;
  }
  if (heap->m_partlyTable < 0) {
    auto* block = static_cast<char*>(plat::SysAlloc(kPageHeapBlockSize, false));
    if (!block) return kPlacePageNoBlock;
    const uint32_t index = PageHeapEntryIndex(block);
    int table = 0;
    while (table < heap->m_tableCount && heap->m_tables[table][index].block) ++table;
    if (table == heap->m_tableCount) {
      if (heap->m_tableCount == kPageHeapTables) {
        plat::SysFree(block);
        return kPlacePageTablesFull;
      }
      auto* fresh = static_cast<tagPAGEHEAPENTRY*>(
          plat::SysAlloc(kPageHeapTableEntries * sizeof(tagPAGEHEAPENTRY), true));
      if (!fresh) {
        plat::SysFree(block);
        return kPlacePageNoTable;
      }
      heap->m_tables[table] = fresh;
      heap->m_useCounts[table] = 0;
      ++heap->m_tableCount;
    }
    ++heap->m_useCounts[table];
    heap->m_tables[table][index] = tagPAGEHEAPENTRY{block, 1};
    SetPartly(heap, Slot{table, index});
    *page = block;
    return 0;
  }
  const Slot partly{heap->m_partlyTable, heap->m_partlyEntry};
  tagPAGEHEAPENTRY& entry = EntryAt(heap, partly);
  uint32_t bit = 0;
  while (entry.mask & (1u << bit)) ++bit;
  entry.mask = static_cast<uint16_t>(entry.mask | (1u << bit));
  *page = entry.block + bit * kPageHeapPageSize;
  if (entry.mask == kFullMask) {
    Slot next{partly.table, partly.entry + 1};
    if (next.entry == kPageHeapTableEntries) next = Slot{partly.table + 1, 0};
    SetPartly(heap, FirstPartlyUsed(heap, next));
  }
  return 0;
}

// Really gives a page back to its block; a block left without pages goes back
// to the system, and a table left without blocks too.
void ReleasePage(tagPAGEHEAP* heap, Slot slot, char* page) {
  tagPAGEHEAPENTRY& entry = EntryAt(heap, slot);
  const uint32_t bit = static_cast<uint32_t>((page - entry.block) / kPageHeapPageSize);
  entry.mask = static_cast<uint16_t>(entry.mask & ~(1u << bit));
  if (entry.mask != 0) {
    if (heap->m_partlyTable < 0 || Before(slot, heap->m_partlyTable, heap->m_partlyEntry)) {
      SetPartly(heap, slot);
    }
    return;
  }
  const bool wasPartly = heap->m_partlyTable == slot.table && heap->m_partlyEntry == slot.entry;
  plat::SysFree(entry.block);
  entry = tagPAGEHEAPENTRY{nullptr, 0};
  bool tableFreed = false;
  if (--heap->m_useCounts[slot.table] == 0) {
    plat::SysFree(heap->m_tables[slot.table]);
    const int last = heap->m_tableCount - 1;
    heap->m_tables[slot.table] = heap->m_tables[last];
    heap->m_useCounts[slot.table] = heap->m_useCounts[last];
    heap->m_tables[last] = nullptr;
    heap->m_useCounts[last] = 0;
    --heap->m_tableCount;
    tableFreed = true;
  }
  if (wasPartly || (tableFreed && heap->m_partlyTable >= slot.table)) {
    SetPartly(heap, FirstPartlyUsed(heap, Slot{0, 0}));
  }
}

}  // namespace

uint32_t PageHeapEntryIndex(const void* block) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) >> 16) %
         kPageHeapTableEntries;
}

tagPAGEHEAP* PageHeapCreate(uint16_t pageSize) {
  auto* heap = static_cast<tagPAGEHEAP*>(HpAlloc(nullptr, sizeof(tagPAGEHEAP), kHeapZeroFill));
  if (!heap) return nullptr;  // only when a replaced new handler gives up
  heap->m_pageSizeArgument = pageSize;
  heap->m_partlyTable = -1;
  return heap;
}

void* PageHeapAlloc(tagPAGEHEAP* pageHeap, unsigned flags) {
  if (!pageHeap) return nullptr;
  char* page = nullptr;
  uint16_t failure;
  {
    std::lock_guard<std::mutex> lock(g_pageHeapMutex);
    failure = TakePage(pageHeap, &page);
    if (!failure) ++pageHeap->m_pagesInUse;
  }
  if (failure) CException::Throw(1, false, failure, kMsgOutOfMemory);
  if (flags & 1) std::memset(page, 0, kPageHeapPageSize);
  return page;
}

void PageHeapFree(tagPAGEHEAP* pageHeap, void* page) {
  if (!pageHeap || !page) return;
  std::lock_guard<std::mutex> lock(g_pageHeapMutex);
  auto* freed = static_cast<char*>(page);
  if (freed == pageHeap->m_cachedPage) return;
  const Slot slot = FindBlockOf(pageHeap, freed);
  if (slot.table < 0) return;
  const tagPAGEHEAPENTRY& entry = EntryAt(pageHeap, slot);
  if (!(entry.mask & (1u << ((freed - entry.block) / kPageHeapPageSize)))) return;
  --pageHeap->m_pagesInUse;
  char* previous = pageHeap->m_cachedPage;
  pageHeap->m_cachedPage = freed;
  if (previous) ReleasePage(pageHeap, FindBlockOf(pageHeap, previous), previous);
}

void PageHeapDestroy(tagPAGEHEAP* pageHeap) {
  if (!pageHeap) return;
  {
    std::lock_guard<std::mutex> lock(g_pageHeapMutex);
    for (int table = 0; table < pageHeap->m_tableCount; ++table) {
      for (uint32_t entry = 0; entry < kPageHeapTableEntries; ++entry) {
        if (pageHeap->m_tables[table][entry].block) {
          plat::SysFree(pageHeap->m_tables[table][entry].block);
        }
      }
      plat::SysFree(pageHeap->m_tables[table]);
    }
  }
  HpFree(pageHeap);
}
