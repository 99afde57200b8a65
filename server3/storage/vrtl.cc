#include "server3/storage/vrtl.h"

#include <cstring>
#include <set>
#include <vector>

#include "server3/storage/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kWalkEnd = 4095;        // the block walk ends here
constexpr uint16_t kFreshLength = 4074;  // the one free block of a fresh page
constexpr uint32_t kNotListed = 0xFFFFFFFFu;
// A page leaves the free-page list when its largest free block falls under
// this (the only page of the list stays until it falls under 8).
constexpr uint16_t kListedMin = 128;
constexpr uint16_t kUsableMin = 8;
// Pieces this long always go to a new page.
constexpr size_t kSearchLimit = 4062;
// The listed pages tried for a piece before a new page is taken: a list of
// thousands of nearly full pages would otherwise be walked for every piece.
constexpr unsigned kSearchPages = 32;

void PutLink(uint8_t* p, VHandle h) {
  EncodeFixed32(p, h.page);
  EncodeFixed16(p + 4, h.offset);
}
VHandle GetLink(const uint8_t* p) { return {DecodeFixed32(p), DecodeFixed16(p + 4)}; }

void PutBlock(uint8_t* page, size_t at, const RecordBlock& b) {
  page[at] = static_cast<uint8_t>((b.used ? 0x80 : 0) | (b.next ? 0x40 : 0) | (b.prev ? 0x20 : 0) |
                                  (b.spare ? 0x10 : 0) | ((b.length >> 8) & 0x0F));
  page[at + 1] = static_cast<uint8_t>(b.length & 0xFF);
}

// Where a block's next link lies.
size_t NextLinkAt(size_t at, const RecordBlock& b) {
  return at + 2 + b.length - kRecordLinkSize - (b.spare ? 1 : 0);
}

// Merges runs of free blocks into their first and sets the largest-free
// fields to the largest free block (the first on ties; 0 when none).
void MergeFree(uint8_t* page) {
  size_t at = kRecordFirstBlock;
  uint16_t largest = 0, largestAt = 0;
  bool any = false;
  while (at < kWalkEnd) {
    RecordBlock b = GetRecordBlock(page, at);
    if (!b.used) {
      size_t next = at + 2 + b.length;
      while (next < kWalkEnd) {
        const RecordBlock n = GetRecordBlock(page, next);
        if (n.used) break;
        b.length = static_cast<uint16_t>(b.length + 2 + n.length);
        next += 2 + n.length;
      }
      PutBlock(page, at, b);
      if (!any || b.length > largest) {
        largest = b.length;
        largestAt = static_cast<uint16_t>(at);
        any = true;
      }
    }
    at += 2 + b.length;
  }
  EncodeFixed16(page + kRecordLargest, any ? largest : 0);
  EncodeFixed16(page + kRecordLargestAt, any && largest ? largestAt : 0);
}

bool Listed(const uint8_t* page) { return DecodeFixed32(page + kRecordPrevFree) != kNotListed; }

// One fragment of a piece to be placed: its block, the length it takes and
// whether the block is split behind it.
struct Fragment {
  uint16_t at;
  uint16_t length;
  bool prev, next, spare;
  size_t bytes;  // record bytes it carries
};

// Plans where `size` bytes of one piece go on a page (walked and checked
// by the caller): over free blocks from the first, a block taken whole as a
// fragment when the rest does not fit, else split. False when the page has
// no room for it.
bool Plan(const uint8_t* page, size_t size, bool withPrev, bool withNext,
          std::vector<Fragment>* out) {
  out->clear();
  size_t left = size;
  for (size_t at = kRecordFirstBlock; at < kWalkEnd;) {
    const RecordBlock b = GetRecordBlock(page, at);
    const size_t f = b.length;
    at += 2 + f;
    if (b.used || !(f > 12 || (f > 2 && out->empty()))) continue;
    const bool prev = out->empty() ? withPrev : true;
    const size_t links = (prev ? kRecordLinkSize : 0) + (withNext ? kRecordLinkSize : 0);
    const auto start = static_cast<uint16_t>(at - 2 - f);
    if (f >= links && (f - links == left || f - links == left + 1)) {
      out->push_back(
          {start, static_cast<uint16_t>(f), prev, withNext, f - links == left + 1, left});
      return true;
    }
    if (f >= links + left + 2) {
      out->push_back({start, static_cast<uint16_t>(links + left), prev, withNext, false, left});
      return true;
    }
    const size_t own = (prev ? kRecordLinkSize : 0) + kRecordLinkSize;
    if (f > own) {
      out->push_back({start, static_cast<uint16_t>(f), prev, true, false, f - own});
      left -= f - own;
    }
  }
  return false;
}

// Writes a planned piece; answers the offset of its last fragment.
uint16_t Apply(uint8_t* page, uint32_t number, const std::vector<Fragment>& plan,
               const uint8_t* data, VHandle prevLink) {
  for (size_t i = 0; i < plan.size(); ++i) {
    const Fragment& f = plan[i];
    const RecordBlock old = GetRecordBlock(page, f.at);
    if (f.length < old.length) {
      RecordBlock rest;
      rest.length = static_cast<uint16_t>(old.length - f.length - 2);
      PutBlock(page, f.at + 2 + f.length, rest);
    }
    RecordBlock b;
    b.used = true;
    b.prev = f.prev;
    b.next = f.next;
    b.spare = f.spare;
    b.length = f.length;
    PutBlock(page, f.at, b);
    uint8_t* body = page + f.at + 2;
    if (f.prev) PutLink(body, i == 0 ? prevLink : VHandle{number, plan[i - 1].at});
    if (f.bytes) std::memcpy(body + (f.prev ? kRecordLinkSize : 0), data, f.bytes);
    data += f.bytes;
    if (f.spare) page[f.at + 2 + f.length - 1] = 0;
    if (f.next)
      PutLink(page + NextLinkAt(f.at, b),
              i + 1 < plan.size() ? VHandle{number, plan[i + 1].at} : VHandle{});
  }
  MergeFree(page);
  return plan.back().at;
}

// A page of the session locked for the scope.
class PageLock {
 public:
  PageLock(CVRTLSession* s, uint32_t page, bool write) : m_s(s) {
    m_lock.page = page;
    m_data = write ? s->WriteLockPage(&m_lock) : s->ReadLockPage(&m_lock, 1);
  }
  PageLock(CVRTLSession* s, VRTLLOCK lock) : m_s(s), m_lock(lock), m_data(lock.data) {}
  ~PageLock() { Release(); }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;
  void Release() {
    if (m_data) m_s->UnlockPage(&m_lock);
    m_data = nullptr;
  }
  // Gives the lock to the caller.
  VRTLLOCK Take() {
    m_data = nullptr;
    return m_lock;
  }
  uint8_t* Data() const { return m_data; }
  uint32_t Page() const { return m_lock.page; }

 private:
  CVRTLSession* m_s;
  VRTLLOCK m_lock;
  uint8_t* m_data;
};

uint32_t PageCountOf(CVRTLSession* s) {
  uint32_t count = 0;
  return s->Owner().getAddress(kAddressPageCount, &count) ? count : UINT32_MAX;
}

// The first page a record can lie on: pages 0 to 2 of a file are its
// header, its users page and the header's copy; a memory transaction
// numbers its pages from 1.
uint32_t FirstPageOf(CVRTLSession* s) { return s->Owner().IsMemTransaction() ? 1 : 3; }

void CheckListed(CVRTLSession* s, uint32_t page) {
  if (page < FirstPageOf(s) || page >= PageCountOf(s)) RaiseCorrupt(kPlaceRecFreeList, page);
}

void SetPrev(CVRTLSession* s, uint32_t page, uint32_t value) {
  if (!page) return;
  CheckListed(s, page);
  PageLock p(s, page, true);
  const RecordPageMap map(p.Data(), page);
  EncodeFixed32(p.Data() + kRecordPrevFree, value);
}

void SetNext(CVRTLSession* s, uint32_t page, uint32_t value) {
  CheckListed(s, page);
  PageLock p(s, page, true);
  const RecordPageMap map(p.Data(), page);
  EncodeFixed32(p.Data() + kRecordNextFree, value);
}

// Puts the page (write-locked) at the head of the partition's list.
void JoinList(CVRTLSession* s, uint16_t partition, uint32_t number, uint8_t* page) {
  const uint32_t head = s->GetHeadFreePage(partition);
  EncodeFixed32(page + kRecordPrevFree, 0);
  EncodeFixed32(page + kRecordNextFree, head);
  if (head && head != number) SetPrev(s, head, number);
  s->SetHeadFreePage(partition, number);
}

void LeaveList(CVRTLSession* s, uint16_t partition, uint8_t* page) {
  const uint32_t prev = DecodeFixed32(page + kRecordPrevFree);
  const uint32_t next = DecodeFixed32(page + kRecordNextFree);
  if (prev == 0)
    s->SetHeadFreePage(partition, next);
  else
    SetNext(s, prev, next);
  SetPrev(s, next, prev);
  EncodeFixed32(page + kRecordPrevFree, kNotListed);
  EncodeFixed32(page + kRecordNextFree, 0);
}

// Places one piece: on the first listed page it fits (short pieces only),
// else on a new page; keeps the free-page list. The page stays locked in
// `lock` (its handle the piece's first block); answers the offset of the
// piece's last fragment.
uint16_t PlacePiece(CVRTLSession* s, uint16_t partition, const void* data, size_t size,
                    bool withPrev, VHandle prevLink, bool withNext, VRTLLOCK* lock) {
  const size_t needed = size + (withPrev ? kRecordLinkSize : 0) + (withNext ? kRecordLinkSize : 0);
  if (needed > kFreshLength) RaiseCorrupt(kPlaceRecNoRoom, 0);
  std::vector<Fragment> plan;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (needed < kSearchLimit) {
    const uint32_t count = PageCountOf(s), first = FirstPageOf(s);
    std::set<uint32_t> passed;
    for (uint32_t page = s->GetHeadFreePage(partition);
         page != 0 && passed.size() < kSearchPages;) {
      if (page < first || page >= count || !passed.insert(page).second)
        RaiseCorrupt(kPlaceRecFreeList, page);
      uint32_t next = 0;
      {
        PageLock p(s, page, false);
        const RecordPageMap map(p.Data(), page);
        next = DecodeFixed32(p.Data() + kRecordNextFree);
        if (!Plan(p.Data(), size, withPrev, withNext, &plan)) {
          page = next;
          continue;
        }
      }
      PageLock p(s, page, true);
      const RecordPageMap map(p.Data(), page);
      if (!Plan(p.Data(), size, withPrev, withNext, &plan)) RaiseCorrupt(kPlaceRecFreeList, page);
      const uint16_t last = Apply(p.Data(), page, plan, bytes, prevLink);
      const uint16_t largest = DecodeFixed16(p.Data() + kRecordLargest);
      const bool only = DecodeFixed32(p.Data() + kRecordPrevFree) == 0 && next == 0;
      if (largest < (only ? kUsableMin : kListedMin)) LeaveList(s, partition, p.Data());
      *lock = p.Take();
      lock->offset = plan.front().at;
      return last;
    }
  }
  VRTLLOCK fresh;
  uint8_t* page = s->NewPage(&fresh);
  PageLock p(s, fresh);
  FormatRecordPage(page);
  Plan(page, size, withPrev, withNext, &plan);
  const uint16_t last = Apply(page, fresh.page, plan, bytes, prevLink);
  if (DecodeFixed16(page + kRecordLargest) >= kListedMin) JoinList(s, partition, fresh.page, page);
  *lock = p.Take();
  lock->offset = plan.front().at;
  return last;
}

// The last fragment of the piece at `lock` on its page (following next
// links while they stay on the page and are set).
size_t LastFragmentOf(const uint8_t* page, uint32_t number, uint16_t offset) {
  const RecordPageMap map(page, number);
  std::set<size_t> passed;
  size_t at = offset;
  while (true) {
    if (!map.IsBlockStart(at) || !passed.insert(at).second) RaiseCorrupt(kPlaceRecLink, number);
    const RecordBlock b = GetRecordBlock(page, at);
    if (!b.used || !b.next) RaiseCorrupt(kPlaceRecLink, number);
    const VHandle link = GetLink(page + NextLinkAt(at, b));
    if (link.page != number) return at;
    at = link.offset;
  }
}

void LinkPieces(CVRTLSession* s, uint16_t partition, const void* data, size_t size, VRTLLOCK* lock,
                bool withNext) {
  PageLock old(s, *lock);
  lock->data = nullptr;  // the old page is this scope's now
  VRTLLOCK fresh;
  PlacePiece(s, partition, data, size, true, lock->Handle(), withNext, &fresh);
  PageLock now(s, fresh);
  const size_t last = LastFragmentOf(old.Data(), old.Page(), lock->offset);
  PutLink(old.Data() + NextLinkAt(last, GetRecordBlock(old.Data(), last)), fresh.Handle());
  old.Release();
  *lock = now.Take();
}

}  // namespace

// ---- The session over a transaction -----------------------------------------

uint32_t CVRTLTransServerSession::GetHeadFreePage(uint16_t partition) {
  uint32_t page = 0;
  return m_t->getAddress(static_cast<uint16_t>(kPartitionAddressBase + partition), &page) ? page
                                                                                          : 0;
}

void CVRTLTransServerSession::SetHeadFreePage(uint16_t partition, uint32_t page) {
  m_t->setAddress(static_cast<uint16_t>(kPartitionAddressBase + partition), page);
}

uint8_t* CVRTLTransServerSession::ReadLockPage(VRTLLOCK* lock, uint16_t) {
  lock->handle = PageHandle{};
  lock->handle.page = lock->page;
  m_t->getPage(0, lock->handle);
  lock->data = lock->handle.data;
  return lock->data;
}

uint8_t* CVRTLTransServerSession::WriteLockPage(VRTLLOCK* lock) {
  lock->handle = PageHandle{};
  lock->handle.page = lock->page;
  m_t->getPage(2, lock->handle);
  lock->data = lock->handle.data;
  return lock->data;
}

void CVRTLTransServerSession::UnlockPage(VRTLLOCK* lock) {
  m_t->releasePage(lock->handle);
  lock->data = nullptr;
}

uint8_t* CVRTLTransServerSession::NewPage(VRTLLOCK* lock) {
  lock->handle = PageHandle{};
  m_t->newPage(lock->handle);
  lock->page = lock->handle.page;
  lock->offset = 0;
  lock->data = lock->handle.data;
  return lock->data;
}

void CVRTLTransServerSession::DeletePage(VRTLLOCK* lock) {
  m_t->deletePage(lock->handle);
  lock->data = nullptr;
}

uint32_t CVRTLTransServerSession::ReservePages(uint16_t* count) { return m_t->reservePages(count); }

void CVRTLTransServerSession::CancelPageReservation(uint32_t first, uint16_t count) {
  m_t->cancelPageReservation(first, count);
}

// ---- Records -----------------------------------------------------------------

void FormatRecordPage(uint8_t* page) {
  std::memset(page + 6, 0, kPageBytes - 6);
  EncodeFixed16(page + 6, kPageRecords);
  EncodeFixed32(page + kRecordPrevFree, kNotListed);
  EncodeFixed32(page + kRecordNextFree, 0);
  EncodeFixed16(page + kRecordLargest, kFreshLength);
  EncodeFixed16(page + kRecordLargestAt, kRecordFirstBlock);
  RecordBlock b;
  b.length = kFreshLength;
  PutBlock(page, kRecordFirstBlock, b);
}

void VRTL_Alloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                VHandle* out) {
  VRTLLOCK lock;
  PlacePiece(session, partition, data, size, false, {}, false, &lock);
  *out = lock.Handle();
  session->UnlockPage(&lock);
}

void VRTL_FirstAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                     VRTLLOCK* lock) {
  PlacePiece(session, partition, data, size, false, {}, true, lock);
}

void VRTL_NextAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                    VRTLLOCK* lock) {
  LinkPieces(session, partition, data, size, lock, true);
}

void VRTL_LastAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                    VRTLLOCK* lock) {
  LinkPieces(session, partition, data, size, lock, false);
  session->UnlockPage(lock);
}

void VRTL_Unlock(CVRTLSession* session, VRTLLOCK* lock) {
  if (lock->data) session->UnlockPage(lock);
}

void VRTL_Free(CVRTLSession* session, uint16_t partition, VHandle h) {
  if (h.page == 0) return;
  // The whole chain is read and checked first: nothing changes when the
  // handle names no record start or any link of the chain is bad.
  std::vector<std::vector<uint16_t>> runs;  // blocks per page visit, in chain order
  std::vector<uint32_t> pages;
  {
    const uint32_t count = PageCountOf(session), firstPage = FirstPageOf(session);
    std::set<VHandle> passed;
    VHandle at = h;
    while (at.page != 0) {
      // An unfinished chain (a writer that never wrote its last piece) ends
      // in a zero next link.
      // A handle that names no used first block (freed already, or never a
      // record's) is told apart from damage further down the chain.
      const bool head = passed.empty();
      if (at.page < firstPage || at.page >= count || at.offset < kRecordFirstBlock ||
          at.offset > kWalkEnd - 1 || !passed.insert(at).second)
        RaiseCorrupt(head ? kPlaceRecNotHead : kPlaceRecLink, at.page);
      PageLock p(session, at.page, false);
      // A first piece on a page that holds no records any more (the blob's
      // pages were freed whole) names no record either.
      if (head && DecodeFixed16(p.Data() + 6) != kPageRecords)
        RaiseCorrupt(kPlaceRecNotHead, at.page);
      const RecordPageMap map(p.Data(), at.page);
      if (!map.IsBlockStart(at.offset))
        RaiseCorrupt(head ? kPlaceRecNotHead : kPlaceRecLink, at.page);
      const RecordBlock b = GetRecordBlock(p.Data(), at.offset);
      if (head && (!b.used || b.prev)) RaiseCorrupt(kPlaceRecNotHead, at.page);
      const size_t links = (b.next ? kRecordLinkSize : 0) + (b.prev ? kRecordLinkSize : 0);
      if (!b.used || b.length < links + (b.spare ? 1 : 0))
        RaiseCorrupt(kPlaceRecFreeBlock, at.page);
      if (pages.empty() || pages.back() != at.page) {
        pages.push_back(at.page);
        runs.emplace_back();
      }
      runs.back().push_back(at.offset);
      at = b.next ? GetLink(p.Data() + NextLinkAt(at.offset, b)) : VHandle{};
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    PageLock p(session, pages[i], true);
    uint8_t* page = p.Data();
    for (uint16_t at : runs[i]) {
      RecordBlock b = GetRecordBlock(page, at);
      b = RecordBlock{false, false, false, false, b.length};
      PutBlock(page, at, b);
    }
    MergeFree(page);
    const uint16_t largest = DecodeFixed16(page + kRecordLargest);
    if (Listed(page) || largest < kListedMin) continue;
    if (largest == kFreshLength) {
      VRTLLOCK lock = p.Take();
      session->DeletePage(&lock);
    } else {
      JoinList(session, partition, pages[i], page);
    }
  }
}

uint16_t VRTL_GetFreeSpace(CVRTLSession* session, uint32_t page) {
  PageLock p(session, page, false);
  const RecordPageMap map(p.Data(), page);
  const uint16_t largest = DecodeFixed16(p.Data() + kRecordLargest);
  return largest < kUsableMin ? 0 : largest;
}

}  // namespace v3
