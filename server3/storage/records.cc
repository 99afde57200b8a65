/*
 * Follows the chains of fragments that make up records and blobs, and the linked list of a
 * partition's free pages. Both walks repeat the same steps: hold a page for a scope, check it
 * whole with a RecordPageMap, then take the next link from it. A reader works either through a
 * transaction, which hands out pages by number, or over a single page image, where a link to
 * another page counts as corrupt. A set of places already passed stops a chain that loops.
 */
#include "server3/storage/records.h"

#include "server3/storage/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kLastBlockStart = 4094;  // a block needs its 2-byte header

VHandle GetLink(const uint8_t* p) { return {DecodeFixed32(p), DecodeFixed16(p + 4)}; }

}  // namespace

// A page read-locked for the scope.
class RecordReader::Locked {
 public:
  // If getPage throws, the destructor does not run, so a page that was not obtained is not
  // released.
  Locked(const RecordReader& r, uint32_t page) : m_t(r.m_transaction) {
    if (!m_t) {
      if (page != r.m_number) RaiseCorrupt(kPlaceRecLink, page);
      m_data = r.m_page;
      return;
    }
    m_h.page = page;
    m_t->getPage(0, m_h);
    m_data = m_h.data;
  }
  ~Locked() {
    if (m_t) m_t->releasePage(m_h);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  const uint8_t* Data() const { return m_data; }

 private:
  Transaction* m_t;
  PageHandle m_h;
  const uint8_t* m_data = nullptr;
};

void RaiseCorrupt(uint16_t place, uint32_t page) {
  CException::Throw(1, false, place, kMsgStructureCorrupt, static_cast<unsigned long>(page));
}

RecordBlock GetRecordBlock(const uint8_t* page, size_t offset) {
  RecordBlock b;
  const uint8_t h = page[offset];
  b.used = (h & 0x80) != 0;
  b.next = (h & 0x40) != 0;
  b.prev = (h & 0x20) != 0;
  b.spare = (h & 0x10) != 0;
  // The length has 12 bits and leaves out the header: 0x8F 0xEA is a used block of 4074 bytes
  // without links, which fills a page from 20 to 4096.
  b.length = static_cast<uint16_t>((h & 0x0F) << 8 | page[offset + 1]);
  return b;
}

size_t RecordBytesOf(const RecordBlock& b) {
  const size_t taken =
      (b.next ? kRecordLinkSize : 0) + (b.prev ? kRecordLinkSize : 0) + (b.spare ? 1 : 0);
  // Without the comparison the unsigned subtraction would wrap round to a huge count.
  return b.length < taken ? 0 : b.length - taken;
}

RecordPageMap::RecordPageMap(const uint8_t* page, uint32_t number) {
  if (DecodeFixed16(page + 6) != kPageRecords) RaiseCorrupt(kPlaceRecPageType, number);
  size_t at = kRecordFirstBlock;
  while (at <= kLastBlockStart) {
    const RecordBlock b = GetRecordBlock(page, at);
    // Checked before the step, so later reads stay on the page. A block of length 0 still moves
    // the walk on by its 2-byte header, so the walk ends.
    if (at + 2 + b.length > kPageBytes) RaiseCorrupt(kPlaceRecPastEnd, number);
    const size_t links = (b.next ? kRecordLinkSize : 0) + (b.prev ? kRecordLinkSize : 0);
    if (b.used && b.length < links + (b.spare ? 1 : 0)) RaiseCorrupt(kPlaceRecLinks, number);
    m_starts[at] = true;
    ++m_count;
    at += 2 + b.length;
  }
  const uint16_t largest = DecodeFixed16(page + kRecordLargest);
  if (largest != 0) {
    // This needs the finished walk, since the offset may name any block. The block may be longer
    // than the field says, but not shorter.
    const size_t largestAt = DecodeFixed16(page + kRecordLargestAt);
    if (!IsBlockStart(largestAt)) RaiseCorrupt(kPlaceRecLargest, number);
    const RecordBlock b = GetRecordBlock(page, largestAt);
    if (b.used || b.length < largest) RaiseCorrupt(kPlaceRecLargest, number);
  }
}

RecordReader::RecordReader(Transaction& transaction) : m_transaction(&transaction) {
  uint32_t count = 0;
  if (m_transaction->getAddress(kAddressPageCount, &count)) m_pageCount = count;
}

RecordReader::RecordReader(const uint8_t* page, uint32_t number)
    : m_page(page), m_number(number), m_pageCount(number + 1) {}

std::vector<uint8_t> RecordReader::Read(VHandle h, std::vector<size_t>* fragments) {
  std::vector<uint8_t> out;
  if (h.page == 0) return out;
  std::set<VHandle> passed;
  // The first page is never 0, so it is always mapped; later fragments on the same page reuse its
  // starts.
  uint32_t mapped = 0;
  std::vector<bool> starts;
  while (true) {
    if (h.page >= m_pageCount || h.offset < kRecordFirstBlock || h.offset > kLastBlockStart)
      RaiseCorrupt(kPlaceRecLink, h.page);
    if (!passed.insert(h).second) RaiseCorrupt(kPlaceRecCycle, h.page);
    const Locked page(*this, h.page);
    const uint8_t* data = page.Data();
    if (mapped != h.page) {
      const RecordPageMap map(data, h.page);
      starts.assign(kPageBytes, false);
      for (size_t i = kRecordFirstBlock; i < kPageBytes; ++i) starts[i] = map.IsBlockStart(i);
      mapped = h.page;
    }
    if (!starts[h.offset]) RaiseCorrupt(kPlaceRecLink, h.page);
    const RecordBlock b = GetRecordBlock(data, h.offset);
    if (!b.used) RaiseCorrupt(kPlaceRecFreeBlock, h.page);
    const size_t links = (b.next ? kRecordLinkSize : 0) + (b.prev ? kRecordLinkSize : 0);
    if (b.length < links + (b.spare ? 1 : 0)) RaiseCorrupt(kPlaceRecLinks, h.page);
    const size_t bytes = RecordBytesOf(b);
    const uint8_t* first = data + h.offset + 2 + (b.prev ? kRecordLinkSize : 0);
    out.insert(out.end(), first, first + bytes);
    if (fragments) fragments->push_back(bytes);
    if (!b.next) return out;
    // A block holds its header, previous link, record bytes, next link and spare byte, in that
    // order. With offset 20, length 4074 and a next link only, 4068 bytes start at 22 and the link
    // is at 20 + 2 + 4074 - 6 = 4090.
    const size_t nextAt = h.offset + 2 + b.length - kRecordLinkSize - (b.spare ? 1 : 0);
    h = GetLink(data + nextAt);
  }
}

std::vector<uint32_t> RecordReader::FreePages(uint16_t partition) {
  std::vector<uint32_t> out;
  uint32_t page = 0;
  if (!m_transaction) {
    // A lone page is taken as the list's head whatever the partition, so its next-free link must
    // be 0 to pass.
    page = m_number;
  } else if (!m_transaction->getAddress(static_cast<uint16_t>(kPartitionAddressBase + partition),
                                        &page)) {
    return out;
  }
  std::set<uint32_t> passed;
  while (page != 0) {
    if (page >= m_pageCount) RaiseCorrupt(kPlaceRecFreeList, page);
    if (!passed.insert(page).second) RaiseCorrupt(kPlaceRecFreeList, page);
    const Locked p(*this, page);
    const RecordPageMap map(p.Data(), page);
    out.push_back(page);
    page = DecodeFixed32(p.Data() + kRecordNextFree);
  }
  return out;
}

size_t RecordReader::CheckRecordsOn(uint32_t page) {
  // The starts are collected first so that the page is released before Read takes it again. Blocks
  // with a previous link are left out, as they are reached from their first block.
  std::vector<uint16_t> firsts;
  {
    const Locked p(*this, page);
    const RecordPageMap map(p.Data(), page);
    for (size_t at = kRecordFirstBlock; at <= 4094; ++at) {
      if (!map.IsBlockStart(at)) continue;
      const RecordBlock b = GetRecordBlock(p.Data(), at);
      if (b.used && !b.prev) firsts.push_back(static_cast<uint16_t>(at));
    }
  }
  for (uint16_t at : firsts) Read({page, at});
  return firsts.size();
}

void RecordReader::CheckPartition(uint16_t partition) {
  for (uint32_t page : FreePages(partition)) CheckRecordsOn(page);
}

}  // namespace v3
