// Variable-length records of the version-3 storage, read side: record pages
// (page type 2) of blocks with 2-byte big-endian headers, records stored as
// chains of fragments through 6-byte links, and blobs of any length stored
// as chains of records. Everything read here comes from the file and is
// trusted in nothing: a page is walked whole before any of its blocks is
// used, links must name a block in use that starts on a page of the file,
// and a chain that comes back to a block it has passed is corrupt. Every
// fault is raised as a corrupt structure (code 1, message 4194).
//
//   RecordReader r(transaction);
//   std::vector<uint8_t> blob = r.Read({page, offset});
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "server3/storage/transaction.h"

namespace v3 {

// A record's address: its page and the offset of its first block; page 0 is
// the null handle.
struct VHandle {
  uint32_t page = 0;
  uint16_t offset = 0;
  bool operator==(const VHandle&) const = default;
  auto operator<=>(const VHandle&) const = default;
};

inline constexpr uint16_t kPageRecords = 2;
inline constexpr size_t kRecordPrevFree = 8;
inline constexpr size_t kRecordNextFree = 12;
inline constexpr size_t kRecordLargest = 16;
inline constexpr size_t kRecordLargestAt = 18;
inline constexpr size_t kRecordFirstBlock = 20;
inline constexpr size_t kRecordLinkSize = 6;
// The free-page list head of partition p is named root address 28 + p.
inline constexpr uint16_t kPartitionAddressBase = 28;
// The named root address that holds the number of pages of the file.
inline constexpr uint16_t kAddressPageCount = 24;

struct RecordBlock {
  bool used = false;
  bool next = false;
  bool prev = false;
  bool spare = false;
  uint16_t length = 0;
};

RecordBlock GetRecordBlock(const uint8_t* page, size_t offset);
// The record bytes a block carries: its length less the spare byte and 6 per
// link; 0 for a block whose links and spare byte do not fit its length.
size_t RecordBytesOf(const RecordBlock& block);

// The block starts of one record page, found by walking it from 20. Raises
// a corrupt structure when the page is of another type, a block runs past
// the page end, or the largest-free fields name no free block that long.
class RecordPageMap {
 public:
  RecordPageMap(const uint8_t* page, uint32_t number);
  bool IsBlockStart(size_t offset) const { return offset < 4096 && m_starts[offset]; }
  size_t BlockCount() const { return m_count; }

 private:
  bool m_starts[4096] = {};
  size_t m_count = 0;
};

// Raises the corrupt-structure error for page `page`.
[[noreturn]] void RaiseCorrupt(uint16_t place, uint32_t page);

class RecordReader {
 public:
  explicit RecordReader(Transaction& transaction);
  // Over one page image held by the caller, page `number` of a file of
  // `number` + 1 pages (for checking a page on its own).
  RecordReader(const uint8_t* page, uint32_t number);

  // The bytes of the record or blob at `h`, following every next link.
  // `fragments`, when given, receives the record bytes of each block.
  std::vector<uint8_t> Read(VHandle h, std::vector<size_t>* fragments = nullptr);
  // The pages of a partition's free-page list, head first.
  std::vector<uint32_t> FreePages(uint16_t partition);
  // Reads every record that begins on `page` (each block in use without a
  // previous link); answers how many there are.
  size_t CheckRecordsOn(uint32_t page);
  // Checks a partition: its free-page list and the records on its pages.
  void CheckPartition(uint16_t partition);

 private:
  class Locked;
  Transaction* m_transaction = nullptr;
  const uint8_t* m_page = nullptr;
  uint32_t m_number = 0;
  uint32_t m_pageCount = UINT32_MAX;
};

}  // namespace v3
