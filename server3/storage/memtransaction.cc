/*
 * Nested levels sit on a stack, each with its own page-store owner, version stamp, copy of the
 * root addresses and chain of deleted pages. The stamp in a page decides whether a write must back
 * it up first, and when a changed inner level ends, Notify handles its owner's pages before the
 * level is popped. startSub has to run before pages are fetched or addresses used. Pools draw
 * pages from a transaction or straight from the page store and hold them locked until they are
 * destroyed; arrays and piecewise allocation only compute positions inside those pages.
 */
#include "server3/storage/memtransaction.h"

#include <cstring>

#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

// ---- MemTransaction --------------------------------------------------------

MemTransaction::~MemTransaction() {
  // rollBack either pops a level or throws, so the loop ends; an exception must not leave a
  // destructor.
  try {
    while (!m_levels.empty()) rollBack();
  } catch (...) {
  }
}

MemTransaction::Level& MemTransaction::Current() {
  if (m_levels.empty()) CException::Throw(1, false, kPlaceNoLevel, kMsgNotInVersion3);
  return m_levels.back();
}

// Reuses the head of the level's deleted chain if there is one, else allocates. Either way the
// page comes back locked and stamped with the level's version.
uint32_t MemTransaction::newPage(PageHandle& handle) {
  Level& level = Current();
  if (level.deletedHead) {
    handle.page = level.deletedHead;
    getPage(2, handle);
    // The link to the next deleted page must be read before the memset wipes it. Bytes 2 to 5 keep
    // the version that getPage has just stamped.
    Current().deletedHead = DecodeFixed32(handle.data + 8);
    std::memset(handle.data + 6, 0, kPageSize - 6);
  } else {
    handle.mem = VMPAlloc(level.owner);
    VMPZeroOnLock(handle.mem, true);
    handle.data = VMPLock(handle.mem);
    handle.page = handle.mem;
    handle.owner = level.owner;
    EncodeFixed32(handle.data + 2, level.version);
    EncodeFixed16(handle.data + 6, 0);
    level.changed = true;
  }
  return Current().version;
}

// Locks the page until releasePage or deletePage. Flag 2 announces a write; the result is 1 only
// when this call took a backup.
int MemTransaction::getPage(uint16_t flags, PageHandle& handle) {
  Level& level = Current();
  handle.mem = handle.page;
  handle.data = VMPLock(handle.mem);
  if (!handle.data)
    CException::Throw(1, false, kPlaceNoLevel, kMsgStalePageHandle,
                      static_cast<unsigned long>(handle.page));
  handle.owner = VMPGetOwner(handle.mem);
  if (!(flags & 2)) return 0;
  // A page stamped 1 and fetched for writing at version 2 is backed up and stamped 2; the next
  // such fetch finds 2 < 2 false and keeps the first backup.
  if (DecodeFixed32(handle.data + 2) < level.version) {
    VMPBackup(handle.mem, level.owner);
    handle.owner = level.owner;
    EncodeFixed32(handle.data + 2, level.version);
    level.changed = true;
    return 1;
  }
  level.changed = true;
  return 0;
}

void MemTransaction::releasePage(PageHandle& handle) {
  if (handle.mem) VMPUnlock(handle.mem);
}

// Writes into the page without taking a backup, so the handle must come from newPage or a getPage
// with flag 2. The lock is given up here, so releasePage must not follow.
void MemTransaction::deletePage(PageHandle& handle) {
  Level& level = Current();
  EncodeFixed16(handle.data + 6, 1);
  EncodeFixed32(handle.data + 8, level.deletedHead);
  level.deletedHead = handle.page;
  level.changed = true;
  VMPUnlock(handle.mem);
}

uint16_t MemTransaction::getAddress(uint16_t name, uint32_t* address) {
  return GetAddress(Current().yellow, name, address);
}

void MemTransaction::setAddress(uint16_t name, uint32_t address) {
  Level& level = Current();
  if (SetAddress(level.yellow, name, address) < 0)
    CException::Throw(1, false, kPlacePfYellowFull, kMsgRootsFull, "memory");
  // commit hands the addresses to the parent only when this is set.
  level.changed = true;
}

// The new level starts from copies of the parent's addresses and deleted chain, so dropping it
// leaves the parent's own untouched.
uint16_t MemTransaction::startSub() {
  Level level{};
  level.owner = VMPCreateOwner(kVMPKeyTable, 0);
  if (!m_levels.empty()) {
    level.deletedHead = m_levels.back().deletedHead;
    level.yellow = m_levels.back().yellow;
  } else {
    level.yellow.Clear();
  }
  // The counter never goes back, so a level opened after a roll-back still gets a higher version
  // than pages stamped before.
  level.version = ++m_counter;
  m_levels.push_back(level);
  return Depth();
}

void MemTransaction::FreeDeleted(uint32_t head) {
  while (head) {
    const uint8_t* page = VMPLock(head);
    // The link lies in the page itself and must be read before the page is freed.
    const uint32_t next = DecodeFixed32(page + 8);
    VMPUnlock(head);
    VMPFree(head);
    head = next;
  }
}

// Returns the depth left. If the review throws, the level stays on the stack and m_committing is
// cleared, so that a later roll-back restores pages instead of keeping them.
uint16_t MemTransaction::commit() {
  if (m_levels.empty()) return 0;
  // The outermost level of a memory transaction keeps nothing.
  if (m_levels.size() == 1) return rollBack();
  Level level = m_levels.back();
  m_committing = true;
  if (level.changed) {
    VMPSetNotify(level.owner, this);
    try {
      VMPReviewOwnerPages(level.owner, false);
    } catch (...) {
      VMPSetNotify(level.owner, nullptr);
      m_committing = false;
      throw;
    }
    VMPSetNotify(level.owner, nullptr);
  }
  m_committing = false;
  // Popped only after the review, because Notify finds the parent as the second level from the
  // top.
  m_levels.pop_back();
  if (level.changed) {
    Level& parent = m_levels.back();
    uint32_t head = level.deletedHead;
    // The outermost level never restores pages, so deletions that reach it are final. Deeper down
    // the chain moves to the parent, whose roll-back may still need those pages.
    if (m_levels.size() == 1) {
      FreeDeleted(head);
      head = 0;
    }
    parent.yellow = level.yellow;
    parent.deletedHead = head;
    parent.changed = true;
  }
  VMPDestroyOwner(level.owner);
  return Depth();
}

// The outermost level has no parent view to restore, so its owner is destroyed without a review.
uint16_t MemTransaction::rollBack() {
  if (m_levels.empty()) return 0;
  Level level = m_levels.back();
  m_committing = false;
  if (m_levels.size() == 1 || level.changed) {
    if (m_levels.size() > 1) {
      VMPSetNotify(level.owner, this);
      try {
        VMPReviewOwnerPages(level.owner, false);
      } catch (...) {
        VMPSetNotify(level.owner, nullptr);
        throw;
      }
      VMPSetNotify(level.owner, nullptr);
    }
  }
  m_levels.pop_back();
  VMPDestroyOwner(level.owner);
  return Depth();
}

// Called during a review of the ending level's owner: a commit passes the page to the parent's
// owner, a roll-back restores it if it has a backup.
void MemTransaction::Notify(VMPNOTIFYDATA* data) {
  if (m_committing) {
    VMPKeep(data->handle, m_levels[m_levels.size() - 2].owner);
  } else if (VMPHasBackup(data->handle)) {
    VMPRestore(data->handle);
  }
}

ShareTime* MemTransaction::setTimeObj(ShareTime* time) {
  ShareTime* previous = m_time;
  m_time = time;
  return previous;
}

// ---- Pools -----------------------------------------------------------------

MemPoolParam::~MemPoolParam() { HpFree(m_addresses); }

void MemPoolParam::Construct(uint16_t count) {
  HpFree(m_addresses);
  // A count of 0 still allocates one slot, but the capacity stays 0 and addPage refuses the first
  // page.
  m_addresses = static_cast<uint8_t**>(HpAlloc(nullptr, sizeof(uint8_t*) * (count ? count : 1), 0));
  std::memset(m_addresses, 0, sizeof(uint8_t*) * (count ? count : 1));
  m_capacity = count;
}

// Hands back the locks held since construction, so a transaction used by the pool must outlive it.
// Page-store pages are unlocked through Notify before they are freed.
MemPool::~MemPool() {
  try {
    if (m_transaction) {
      for (PageHandle& h : m_pages) {
        if (m_deleteAtEnd)
          m_transaction->deletePage(h);
        else
          m_transaction->releasePage(h);
      }
    } else if (m_hasOwner) {
      VMPSetNotify(m_owner, this);
      VMPReviewOwnerPages(m_owner, false);
      VMPFreeOwnerPages(m_owner);
      VMPDestroyOwner(m_owner);
    }
  } catch (...) {
  }
}

// Follows the next links at offset 8 from *head, locking each page, so page i of the pool is the
// i-th of the ring. New pages are then added up to the minimum.
void MemPool::ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t mode,
                                   uint16_t pages, uint16_t kind) {
  m_transaction = transaction;
  m_head = head;
  m_mode = mode;
  m_kind = kind;
  if (*head) {
    uint32_t page = *head;
    do {
      PageHandle h;
      h.page = page;
      transaction->getPage(mode, h);
      m_pages.push_back(h);
      ++m_count;
      page = DecodeFixed32(h.data + 8);
      // A ring that does not come back to its head within the pages of a
      // file is damaged.
      if (m_count > 60000)
        CException::Throw(1, false, kPlacePfPage, kMsgPageDamaged, "pool",
                          static_cast<unsigned long>(page));
    } while (page != *head);
  }
  while (m_count < pages) addPage();
}

void MemPool::ConstructMem(MemPoolParam* param) {
  m_param = param;
  m_owner = VMPCreateOwner(kVMPWriteCache | kVMPCacheOwner | kVMPKeyTable, 0);
  m_hasOwner = true;
}

void MemPool::addPage() {
  if (m_transaction) {
    PageHandle h;
    m_transaction->newPage(h);
    EncodeFixed16(h.data + 6, m_kind);
    if (m_pages.empty()) {
      EncodeFixed32(h.data + 8, h.page);
      EncodeFixed32(h.data + 12, h.page);
      *m_head = h.page;
    } else {
      PageHandle& first = m_pages.front();
      const uint32_t lastPage = DecodeFixed32(first.data + 12);
      PageHandle* last = nullptr;
      for (PageHandle& p : m_pages) {
        if (p.page == lastPage) last = &p;
      }
      if (!last)
        CException::Throw(1, false, kPlacePfPage, kMsgPageDamaged, "pool",
                          static_cast<unsigned long>(lastPage));
      // The new page goes between last and first: adding C to the ring A, B gives C next A and
      // previous B, then B next C and A previous C. With a single page, first and last are the
      // same.
      EncodeFixed32(h.data + 8, first.page);
      EncodeFixed32(h.data + 12, lastPage);
      EncodeFixed32(last->data + 8, h.page);
      EncodeFixed32(first.data + 12, h.page);
    }
    m_pages.push_back(h);
  } else {
    // The caller's address array bounds the pool: a page past it is refused
    // instead of written past the array.
    if (!m_param || m_count >= m_param->Capacity())
      CException::Throw(1, false, kPlacePoolFull, kMsgPoolTooLarge);
    const VMPHANDLE h = VMPAlloc(m_owner);
    // The stored address is valid only while the page stays locked, so the lock is kept until the
    // pool ends.
    m_param->Addresses()[m_count] = VMPLock(h);
  }
  ++m_count;
}

uint8_t* MemPool::Page(uint16_t i) const {
  if (i >= m_count) return nullptr;
  if (m_transaction) return m_pages[i].data + kPoolHeader;
  return m_param->Addresses()[i];
}

// addPage locked each page once, so one unlock is enough.
void MemPool::Notify(VMPNOTIFYDATA* data) {
  if (VMPLockCount(data->handle)) VMPUnlock(data->handle);
}

// Size 0 counts as 1 and sizes above 4080 are refused, so m_perPage is at least 1 and safe to
// divide by. Elements never span pages: 100-byte ones go 40 to a page, leaving 80 bytes unused.
void MemArray::SetSize(uint16_t elementSize) {
  m_size = elementSize ? elementSize : 1;
  if (m_size > kPoolUsable) CException::Throw(1, false, kPlaceTooLarge, kMsgPoolTooLarge);
  m_perPage = static_cast<uint16_t>(kPoolUsable / m_size);
}

void MemArray::ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t elementSize,
                                    uint16_t mode, uint32_t count) {
  SetSize(elementSize);
  // With 40 per page, a count of 79 asks for 2 pages and 80 for 3, so there is room for at least
  // one element more.
  const uint32_t pages = count / m_perPage + 1;
  if (pages > 0xFFFF) CException::Throw(1, false, kPlaceTooLarge, kMsgPoolTooLarge);
  MemPool::ConstructTransaction(head, transaction, mode, static_cast<uint16_t>(pages), 8);
  m_capacity = uint32_t{m_perPage} * PageCount();
}

void MemArray::ConstructMem(MemPoolParam* param, uint16_t elementSize) {
  SetSize(elementSize);
  MemPool::ConstructMem(param);
  m_capacity = 0;
}

void MemArray::expand() {
  addPage();
  m_capacity = uint32_t{m_perPage} * PageCount();
}

// With 100-byte elements, element 85 lies on page 2 at offset 500. Past the capacity the result is
// null; call expand first.
uint8_t* MemArray::Element(uint32_t i) const {
  if (i >= m_capacity) return nullptr;
  return Page(static_cast<uint16_t>(i / m_perPage)) + (i % m_perPage) * m_size;
}

void MMPool::ConstructTransaction(uint32_t* head, Transaction* transaction, uint16_t mode) {
  MemPool::ConstructTransaction(head, transaction, mode, 0, 0);
  // Counting as full makes the first allocate add a page, so pages already in the ring are not
  // written over.
  m_fill = kPoolUsable;
}

void MMPool::ConstructMem(MemPoolParam* param) {
  MemPool::ConstructMem(param);
  m_fill = kPoolUsable;
}

uint8_t* MMPool::allocate(uint32_t n) {
  if (n == 0) return nullptr;
  if (n > kPoolUsable) CException::Throw(1, false, kPlaceTooLarge, kMsgPoolTooLarge);
  // A piece never spans pages: with 4000 bytes used, a request for 100 starts a new page and the
  // last 80 stay unused. Pieces follow each other without alignment.
  if (m_fill + n > kPoolUsable) {
    addPage();
    m_fill = 0;
  }
  uint8_t* p = Page(static_cast<uint16_t>(PageCount() - 1)) + m_fill;
  m_fill += n;
  return p;
}

}  // namespace v3
