// The page heap: whole 4096-byte pages for the page cache, cut from 64 KB
// system blocks so that the system holds few blocks. One freed page is kept in
// reserve for the next request. The caller owns the page heap (create, destroy);
// all operations are safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  kPageHeapPageSize = 4096,
  kPageHeapBlockPages = 16,                          // pages per system block
  kPageHeapBlockSize = kPageHeapPageSize * kPageHeapBlockPages,
  kPageHeapTables = 16,                              // at most this many tables
  kPageHeapTableEntries = 1024,                      // system blocks per table
};

// One system block of the page heap and the mask of its pages in use (bit i
// for page i); a free entry has no block.
struct tagPAGEHEAPENTRY {
  char* block;
  uint16_t mask;
};

// The page heap's bookkeeping. A block's entry is at the index its address
// gives (PageHeapEntryIndex), in the first table where that entry is free.
struct tagPAGEHEAP {
  uint16_t m_pageSizeArgument;  // kept; pages are always 4096 bytes
  uint32_t m_pagesInUse;        // pages handed out and not yet freed
  uint16_t m_tableCount;
  tagPAGEHEAPENTRY* m_tables[kPageHeapTables];
  uint16_t m_useCounts[kPageHeapTables];  // entries in use per table
  char* m_cachedPage;                     // one freed page kept for the next request
  int16_t m_partlyTable;                  // first block with a free page: table, -1 for none
  uint16_t m_partlyEntry;                 // and entry
};

// The entry index of a system block: derived from its address.
uint32_t PageHeapEntryIndex(const void* block);

// A new page heap (record from the default heap; out of memory raises code 1,
// message 101).
tagPAGEHEAP* PageHeapCreate(uint16_t pageSize);
// A 4096-byte page; flags bit 0 zero-fills it. When no system block or table
// can be had, or all 16 tables use the block's entry, raises code 1,
// message 101.
void* PageHeapAlloc(tagPAGEHEAP* pageHeap, unsigned flags);
// Gives a page back: it becomes the reserve page and the previous reserve is
// released. A page that is not one of this heap's pages in use is ignored.
void PageHeapFree(tagPAGEHEAP* pageHeap, void* page);
// Returns every system block and table, and the record.
void PageHeapDestroy(tagPAGEHEAP* pageHeap);
