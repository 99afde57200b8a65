// The types every layer of the store above the files shares: the handle of a
// page in the cache and in the page file, the handle of a stored item, the
// names of named page addresses and streams, and the head every page starts
// with. Plain values; nothing here allocates or raises.
#pragma once

#include <cstdint>

using YELLOW_NAME = uint16_t;    // the name of a named page address
using YELLOW_STREAM = uint16_t;  // the name of a named stream; 0 is none
using CRP_OPENTYPE = uint16_t;

// The named streams in use.
enum : YELLOW_STREAM {
  kStreamCompression = 1,    // the corpus's compression table
  kStreamRecordLengths = 2,  // one byte per record
  kStreamUniverse = 3,       // every record of the corpus; set by a new corpus's first commit
  kStreamFirstLocalSet = 4,  // 4 to 10: the transaction's local record sets
  kStreamLastLocalSet = 10,
};

// The argument of every page operation. A new handle is all zero.
struct PAGEHANDLE {
  uint32_t hPage;       // page-cache handle
  uint32_t pageNumber;  // number in the page file (a memory transaction: = hPage)
  uint8_t* pAddress;    // the page's 4096 bytes while it is held
  uint16_t owner;       // page-cache owner in which a new page is allocated
};

// The address of a stored item: page, slot and a word that is always 0.
// Named streams keep one.
struct VHANDLE {
  uint32_t page;
  uint16_t slot;
  uint16_t extra;
};

inline constexpr VHANDLE g_vhNull = {0, 0, 0};

inline bool operator==(const VHANDLE& a, const VHANDLE& b) {
  return a.page == b.page && a.slot == b.slot && a.extra == b.extra;
}

// The head of every page: bytes 0-1 the kind word (its low byte picks the
// page's flush hook), 2-3 the page file's check value, 4-7 the stamp of the
// transaction level that last changed the page. What a page's owner keeps
// starts at kPageHeadSize.
constexpr unsigned kPageKind = 0;
constexpr unsigned kPageStamp = 4;
constexpr unsigned kPageHeadSize = 8;
