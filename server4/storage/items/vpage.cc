#include "server4/storage/items/vpage.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/transaction.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// The free-list page has room for the lists of twelve partitions only.
void CheckPartition(VSTREAM_PARTITION partition) {
  if (partition >= kPartitionCount) {
    CException::Throw(1, false, kPlaceVpPartition, kMsgBadPartition, unsigned{partition});
  }
}

}  // namespace

// --- one page ---

void CVPage::ThrowDamaged(uint16_t position) const {
  CException::Throw(1, false, position, kMsgPageDamaged, m_number);
}

void CVPage::Check() const {
  const unsigned count = SlotCount();
  const unsigned low = LowOffset();
  if (kVPageHeader + 2 * count > low || low > kVPageSize) ThrowDamaged(kPlaceVpCheckHeader);
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t word = Slot(i);
    if (!(word & kVSlotInUse)) continue;
    const unsigned offset = word & kVSlotOffsetMask;
    if (offset != 0 && offset < low) ThrowDamaged(kPlaceVpCheckSlot);
  }
}

bool CVPage::IsPartitionPage() const {
  const uint16_t kind = Kind();
  return kind >= kVPageKindFirst && kind <= kVPageKindLast;
}

void CVPage::Init(VSTREAM_PARTITION partition) {
  std::memset(m_p + kPageHeadSize, 0, kVPageSize - kPageHeadSize);
  Set16(kPageKind, static_cast<uint16_t>(unsigned{partition} + kVPageKindFirst));
  SetNextFree(kVNotListed);
  SetLowOffset(kVPageSize);
}

unsigned CVPage::FreeSpace() const {
  const unsigned count = SlotCount();
  const unsigned low = LowOffset();
  const unsigned used = kVPageHeader + 2 * count;
  if (low < used) return 0;
  for (unsigned i = 0; i < count; ++i) {
    if (!(Slot(i) & kVSlotInUse)) return low - used;
  }
  // A new slot is needed: its two bytes come out of the room.
  return low - used < 3 ? 0 : low - used - 2;
}

unsigned CVPage::FragmentLength(unsigned slot) const {
  const unsigned offset = Slot(slot) & kVSlotOffsetMask;
  if (offset == 0) return 0;
  unsigned end = kVPageSize;
  const unsigned count = SlotCount();
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t word = Slot(i);
    if (i == slot || !(word & kVSlotInUse)) continue;
    const unsigned other = word & kVSlotOffsetMask;
    if (other >= offset && other < end) end = other;
  }
  return end - offset;
}

unsigned CVPage::TakeSlot(unsigned size) {
  unsigned count = SlotCount();
  unsigned slot = count;
  for (unsigned i = 0; i < count; ++i) {
    if (!(Slot(i) & kVSlotInUse)) {
      slot = i;
      break;
    }
  }
  if (slot == count) ++count;
  const unsigned low = LowOffset();
  if (kVPageHeader + 2 * count + size > low) ThrowDamaged(kPlaceVpTakeSlot);
  SetSlotCount(static_cast<uint16_t>(count));
  uint16_t offset = 0;
  if (size != 0) {
    offset = static_cast<uint16_t>(low - size);
    SetLowOffset(offset);
  }
  SetSlot(slot, static_cast<uint16_t>(kVSlotInUse | offset));
  return slot;
}

unsigned CVPage::Compact() {
  // One pass over the slots marks where fragments start, and which starts
  // have a slot still kept. A fragment runs from its start to the next start
  // (or the page's end); slots sharing a start share its bytes, which go only
  // when every one of them is deleted. A walk down the starts then moves each
  // run of kept fragments up by the bytes removed above it, and the bytes
  // below the lowest start (which belong to no slot) move with the last run;
  // the room left at the bottom is zeroed.
  constexpr unsigned kWords = kVPageSize / 64;
  uint64_t starts[kWords] = {};
  uint64_t kept[kWords] = {};
  uint16_t shift[kVPageSize];  // set at the kept starts only
  const unsigned count = SlotCount();
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t word = Slot(i);
    if (!(word & kVSlotInUse)) continue;
    const unsigned offset = word & kVSlotOffsetMask;
    if (offset == 0) {
      if (word & kVSlotDeleted) SetSlot(i, 0);
      continue;
    }
    starts[offset / 64] |= uint64_t{1} << (offset % 64);
    if (!(word & kVSlotDeleted)) kept[offset / 64] |= uint64_t{1} << (offset % 64);
  }
  const unsigned low = LowOffset();
  unsigned removed = 0;
  unsigned end = kVPageSize;     // start of the fragment above
  unsigned runTop = kVPageSize;  // end of the run of kept fragments below the last removed one
  for (unsigned w = kWords; w-- > 0;) {
    for (uint64_t bits = starts[w]; bits != 0;) {
      const unsigned bit = 63 - static_cast<unsigned>(__builtin_clzll(bits));
      bits &= ~(uint64_t{1} << bit);
      const unsigned offset = w * 64 + bit;
      if (kept[w] & (uint64_t{1} << bit)) {
        shift[offset] = static_cast<uint16_t>(removed);
      } else {
        if (removed != 0 && runTop > end) {
          std::memmove(m_p + end + removed, m_p + end, runTop - end);
        }
        removed += end - offset;
        runTop = offset;
      }
      end = offset;
    }
  }
  if (removed != 0) {
    std::memmove(m_p + low + removed, m_p + low, runTop - low);
    std::memset(m_p + low, 0, removed);
    SetLowOffset(static_cast<uint16_t>(low + removed));
  }
  unsigned last = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t word = Slot(i);
    if (!(word & kVSlotInUse)) continue;
    if (word & kVSlotDeleted) {
      SetSlot(i, 0);
      continue;
    }
    const unsigned offset = word & kVSlotOffsetMask;
    if (offset != 0 && removed != 0) {
      SetSlot(i, static_cast<uint16_t>((word & ~kVSlotOffsetMask) | (offset + shift[offset])));
    }
    last = i + 1;
  }
  for (unsigned i = last; i < count; ++i) SetSlot(i, 0);
  SetSlotCount(static_cast<uint16_t>(last));
  return FreeSpace();
}

unsigned CVPage::LinkOffset(unsigned slot, bool next) const {
  const uint16_t word = Slot(slot);
  return (word & kVSlotOffsetMask) + (next && (word & kVSlotPrevLink) ? kVLinkSize : 0);
}

uint8_t* CVPage::Data(unsigned slot, unsigned* length) {
  if (slot >= SlotCount() || !(Slot(slot) & kVSlotInUse)) {
    CException::Throw(1, false, kPlaceVpData, kMsgNoSuchItem, m_number, slot);
  }
  const uint16_t word = Slot(slot);
  const unsigned links =
      ((word & kVSlotPrevLink) ? kVLinkSize : 0) + ((word & kVSlotNextLink) ? kVLinkSize : 0);
  const unsigned fragment = FragmentLength(slot);
  if (fragment < links) ThrowDamaged(kPlaceVpData);
  *length = fragment - links;
  return m_p + (word & kVSlotOffsetMask) + links;
}

bool CVPage::GetLink(unsigned slot, bool next, VHANDLE* handle) const {
  const uint16_t word = Slot(slot);
  if (!(word & (next ? kVSlotNextLink : kVSlotPrevLink))) {
    *handle = g_vhNull;
    return false;
  }
  const unsigned at = LinkOffset(slot, next);
  handle->page = Get32(at + kVLinkPage);
  handle->slot = Get16(at + kVLinkSlot);
  handle->extra = 0;
  return true;
}

void CVPage::SetLink(unsigned slot, bool next, const VHANDLE& handle) {
  SetSlot(slot, Slot(slot) | (next ? kVSlotNextLink : kVSlotPrevLink));
  const unsigned at = LinkOffset(slot, next);
  if (at + kVLinkSize > kVPageSize || at < LowOffset()) ThrowDamaged(kPlaceVpLink);
  Set32(at + kVLinkPage, handle.page);
  Set16(at + kVLinkSlot, handle.slot);
}

// --- the server's session ---

void CVRTLTransServerSession::Construct(CTransaction* transaction) {
  m_pTransaction = transaction;
  m_version = transaction ? transaction->GetVersion() : 0;
}

namespace {
PAGEHANDLE ToPage(const VRTLLOCK& lock) {
  PAGEHANDLE handle{};
  handle.hPage = lock.hPage;
  handle.pageNumber = lock.vh.page;
  handle.pAddress = lock.pAddress;
  return handle;
}
void FromPage(VRTLLOCK* lock, const PAGEHANDLE& handle) {
  lock->hPage = handle.hPage;
  lock->pAddress = handle.pAddress;
}
}  // namespace

void CVRTLTransServerSession::ReadLockPage(VRTLLOCK* lock, int check) {
  PAGEHANDLE handle = ToPage(*lock);
  m_pTransaction->GetPage(0, &handle);
  FromPage(lock, handle);
  if (check && !m_pTransaction->IsMemTransaction()) {
    const uint32_t stamp = CVPage(lock->pAddress, lock->vh.page).Get32(kPageStamp);
    if (stamp > m_version) {
      m_pTransaction->ReleasePage(&handle);
      lock->pAddress = nullptr;
      CException::Throw(7, false, kPlaceVpVersion, kMsgChangedOnDisk, lock->vh.page);
    }
  }
}

void CVRTLTransServerSession::WriteLockPage(VRTLLOCK* lock) {
  PAGEHANDLE handle = ToPage(*lock);
  m_pTransaction->GetPage(1, &handle);
  FromPage(lock, handle);
}

void CVRTLTransServerSession::UnlockPage(VRTLLOCK lock) {
  PAGEHANDLE handle = ToPage(lock);
  m_pTransaction->ReleasePage(&handle);
}

void CVRTLTransServerSession::NewPage(VRTLLOCK* lock) {
  PAGEHANDLE handle{};
  m_pTransaction->NewPage(&handle);
  lock->vh = VHANDLE{handle.pageNumber, 0, 0};
  FromPage(lock, handle);
}

void CVRTLTransServerSession::DeletePage(VRTLLOCK lock) {
  PAGEHANDLE handle = ToPage(lock);
  m_pTransaction->DeletePage(&handle);
}

uint16_t CVRTLTransServerSession::GetPageLockCount(VRTLLOCK lock) {
  PAGEHANDLE handle = ToPage(lock);
  return m_pTransaction->GetPageLockCount(&handle);
}

uint32_t CVRTLTransServerSession::ReservePages(uint16_t* count) {
  return m_pTransaction->ReservePages(count);
}

void CVRTLTransServerSession::CancelPageReservation(uint32_t first, uint16_t count) {
  m_pTransaction->CancelPageReservation(first, count);
}

void CVRTLTransServerSession::GetFreeListPage(VRTLLOCK* lock) {
  const uint32_t page = m_pTransaction->GetAddress(kVFreeListName);
  if (page == 0) {
    NewPage(lock);
    std::memset(lock->pAddress + kPageHeadSize, 0, kVPageSize - kPageHeadSize);
    CVPage(lock->pAddress, lock->vh.page).Set16(kPageKind, kVFreeListKind);
    m_pTransaction->SetAddress(kVFreeListName, lock->vh.page);
    return;
  }
  lock->vh = VHANDLE{page, 0, 0};
  WriteLockPage(lock);
}

void CVRTLTransServerSession::ReleaseFreeListPage(VRTLLOCK lock) { UnlockPage(lock); }

// --- page helpers ---

namespace {

// A page of the partition's kind whose layout is sound. The full check runs
// when the page's bytes first come into the page cache (from the file, or a
// new handle); the cache keeps the mark of the kind they passed as while the
// bytes stay there, and every change made here keeps the layout sound.
void CheckOnce(const CVPage& page, uint32_t handle, VSTREAM_PARTITION partition) {
  const unsigned kind = unsigned{partition} + kVPageKindFirst;
  if (page.Kind() != kind) page.ThrowDamaged(kPlaceVpKind);
  if (VMPGetChecked(handle) == kind) return;
  page.Check();
  VMPSetChecked(handle, static_cast<uint8_t>(kind));
}

}  // namespace

void VRTL_ReadLockPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int check) {
  CheckPartition(partition);
  session->ReadLockPage(lock, check);
  CVPage page(lock->pAddress, lock->vh.page);
  try {
    CheckOnce(page, lock->hPage, partition);
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
}

void VRTL_WriteLockPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                        int init) {
  CheckPartition(partition);
  session->WriteLockPage(lock);
  CVPage page(lock->pAddress, lock->vh.page);
  try {
    if (init && !page.IsPartitionPage()) page.Init(partition);
    CheckOnce(page, lock->hPage, partition);
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
}

void VRTL_NewPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock) {
  CheckPartition(partition);
  session->NewPage(lock);
  CVPage(lock->pAddress, lock->vh.page).Init(partition);
}

void VRTL_UnlockPage(CVRTLSession* session, VSTREAM_PARTITION, VRTLLOCK lock) {
  session->UnlockPage(lock);
}

namespace {

// Holds the free-list page for the moments it is read or changed.
class CAFreeList {
 public:
  explicit CAFreeList(CVRTLSession* session) : m_pSession(session) {
    m_lock = VRTLLOCK{};
    session->GetFreeListPage(&m_lock);
  }
  ~CAFreeList() { m_pSession->ReleaseFreeListPage(m_lock); }
  CAFreeList(const CAFreeList&) = delete;
  CAFreeList& operator=(const CAFreeList&) = delete;
  CVFreeListPage Page() { return CVFreeListPage(m_lock.pAddress); }

 private:
  CVRTLSession* m_pSession;
  VRTLLOCK m_lock;
};

// Holds a page of a partition for writing.
class CAVPageLock {
 public:
  CAVPageLock(CVRTLSession* session, VSTREAM_PARTITION partition, uint32_t page)
      : m_pSession(session) {
    m_lock = VRTLLOCK{VHANDLE{page, 0, 0}, 0, nullptr};
    VRTL_WriteLockPage(session, partition, &m_lock, 0);
  }
  ~CAVPageLock() { m_pSession->UnlockPage(m_lock); }
  CAVPageLock(const CAVPageLock&) = delete;
  CAVPageLock& operator=(const CAVPageLock&) = delete;
  CVPage Page() { return CVPage(m_lock.pAddress, m_lock.vh.page); }

 private:
  CVRTLSession* m_pSession;
  VRTLLOCK m_lock;
};

// The free space another list page reports, read under a short lock.
void SetPrevOf(CVRTLSession* session, VSTREAM_PARTITION partition, uint32_t page, uint32_t prev,
               unsigned* freeSpace = nullptr) {
  CAVPageLock lock(session, partition, page);
  lock.Page().SetPrevFree(prev);
  if (freeSpace) *freeSpace = lock.Page().FreeSpace();
}

// Finds a page with room for `n` bytes, takes it off its list and returns it
// write-locked in `lock`.
void FindPage(CVRTLSession* session, VSTREAM_PARTITION partition, unsigned n, VRTLLOCK* lock) {
  CheckPartition(partition);
  CAFreeList list(session);
  CVFreeListPage fl = list.Page();
  uint32_t found = 0;
  unsigned cls = 0;
  if (n <= kVBigItem) {
    if (fl.Sorted()) {
      cls = n / kVClassStep;
      if (fl.ClassFree(partition, cls) < n) ++cls;
      for (; cls < kVFreeClasses; ++cls) {
        found = fl.ClassHead(partition, cls);
        if (found) break;
      }
    } else {
      found = fl.ChainHead(partition);
    }
  }
  if (!found) {
    VRTL_NewPage(session, partition, lock);
    return;
  }
  lock->vh = VHANDLE{found, 0, 0};
  VRTL_WriteLockPage(session, partition, lock, 0);
  CVPage page(lock->pAddress, found);
  uint32_t next = page.NextFree();
  if (next == kVNotListed) next = 0;
  unsigned nextFree = 0;
  try {
    if (next) SetPrevOf(session, partition, next, 0, &nextFree);
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
  if (fl.Sorted()) {
    fl.SetClassHead(partition, cls, next);
    fl.SetClassFree(partition, cls, static_cast<uint16_t>(next ? nextFree : 0));
  } else {
    fl.SetChainHead(partition, next);
  }
  page.SetPrevFree(0);
  page.SetNextFree(kVNotListed);
}

// Takes a listed page off its list before a deletion changes it.
void TakeOff(CVRTLSession* session, VSTREAM_PARTITION partition, CVPage page) {
  const uint32_t nextField = page.NextFree();
  if (nextField == kVNotListed) return;
  const uint32_t prev = page.PrevFree();
  const uint32_t next = nextField;
  unsigned nextFree = 0;
  if (prev) {
    CAVPageLock lock(session, partition, prev);
    lock.Page().SetNextFree(next);
    if (next) SetPrevOf(session, partition, next, prev);
  } else {
    if (next) SetPrevOf(session, partition, next, 0, &nextFree);
    CAFreeList list(session);
    CVFreeListPage fl = list.Page();
    if (fl.Sorted()) {
      for (unsigned c = 0; c < kVFreeClasses; ++c) {
        if (fl.ClassHead(partition, c) == page.Number()) {
          fl.SetClassHead(partition, c, next);
          fl.SetClassFree(partition, c, static_cast<uint16_t>(next ? nextFree : 0));
          break;
        }
      }
    } else if (fl.ChainHead(partition) == page.Number()) {
      fl.SetChainHead(partition, next);
    }
  }
  page.SetPrevFree(0);
  page.SetNextFree(kVNotListed);
}

// Puts a changed page (locked by the caller) back on the lists. With
// `compact`, a page no one else holds is compacted first and deleted when
// that empties it. Returns false when the page was deleted.
bool PutBack(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock, bool compact,
             bool unlock) {
  CVPage page(lock->pAddress, lock->vh.page);
  if (page.NextFree() != kVNotListed) TakeOff(session, partition, page);
  unsigned freeSpace;
  if (compact && session->GetPageLockCount(*lock) == 1) {
    freeSpace = page.Compact();
    if (freeSpace >= kVEmptyFree) {
      session->DeletePage(*lock);
      return false;
    }
  } else {
    freeSpace = page.FreeSpace();
  }
  {
    CAFreeList list(session);
    CVFreeListPage fl = list.Page();
    if (freeSpace >= kVMinListed) {
      const unsigned cls = freeSpace / kVClassStep;
      const uint32_t old = fl.Sorted() ? fl.ClassHead(partition, cls) : fl.ChainHead(partition);
      if (old) SetPrevOf(session, partition, old, page.Number());
      page.SetNextFree(old);
      page.SetPrevFree(0);
      if (fl.Sorted()) {
        fl.SetClassHead(partition, cls, page.Number());
        fl.SetClassFree(partition, cls, static_cast<uint16_t>(freeSpace));
      } else {
        fl.SetChainHead(partition, page.Number());
      }
    } else {
      page.SetNextFree(kVNotListed);
    }
  }
  if (unlock) session->UnlockPage(*lock);
  return true;
}

// Writes one fragment of at most `length` data bytes; returns the data bytes
// it took. The fragment's page stays locked in `lock`, which names it.
unsigned WriteFragment(CVRTLSession* session, VSTREAM_PARTITION partition, const uint8_t* data,
                       unsigned length, bool prevLink, bool nextLink, VRTLLOCK* lock) {
  unsigned links = (prevLink ? kVLinkSize : 0) + (nextLink ? kVLinkSize : 0);
  FindPage(session, partition, length + links, lock);
  CVPage page(lock->pAddress, lock->vh.page);
  unsigned size = length + links;
  unsigned taken = length;
  try {
    const unsigned freeSpace = page.FreeSpace();
    if (freeSpace < size) {
      nextLink = true;
      links = (prevLink ? kVLinkSize : 0) + kVLinkSize;
      if (freeSpace < links) page.ThrowDamaged(kPlaceVpTakeSlot);
      size = freeSpace;
      taken = freeSpace - links;
    }
    const unsigned slot = page.TakeSlot(size);
    lock->vh.slot = static_cast<uint16_t>(slot);
    PutBack(session, partition, lock, false, false);
    if (prevLink) page.SetLink(slot, false, g_vhNull);
    if (nextLink) page.SetLink(slot, true, g_vhNull);
    unsigned room;
    uint8_t* at = page.Data(slot, &room);
    if (taken && data) std::memcpy(at, data, taken);
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
  return taken;
}

// Links `next` behind `prev` while both pages are held.
void Chain(VRTLLOCK* prev, VRTLLOCK* next) {
  CVPage(next->pAddress, next->vh.page).SetLink(next->vh.slot, false, prev->vh);
  CVPage(prev->pAddress, prev->vh.page).SetLink(prev->vh.slot, true, next->vh);
}

// Appends fragments behind the held one until the data is written; the last
// fragment stays held. `last` writes the final part (no next link).
void Append(CVRTLSession* session, VSTREAM_PARTITION partition, const uint8_t* data,
            unsigned length, VRTLLOCK* lock, bool last) {
  do {
    VRTLLOCK next{};
    unsigned taken;
    try {
      taken = WriteFragment(session, partition, data, length, true, !last, &next);
    } catch (...) {
      // The chain so far stays for the enclosing transaction's rollback.
      session->UnlockPage(*lock);
      lock->pAddress = nullptr;
      throw;
    }
    Chain(lock, &next);
    session->UnlockPage(*lock);
    *lock = next;
    data += taken;
    length -= taken;
  } while (length > 0);
}

}  // namespace

// --- item operations ---

void VRTL_Alloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                uint16_t length, VHANDLE* handle) {
  VRTLLOCK lock{};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const unsigned taken = WriteFragment(session, partition, bytes, length, false, false, &lock);
  *handle = lock.vh;
  if (taken < length) Append(session, partition, bytes + taken, length - taken, &lock, true);
  session->UnlockPage(lock);
}

void VRTL_FirstAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                     uint16_t length, VRTLLOCK* lock, VHANDLE* handle) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const unsigned taken = WriteFragment(session, partition, bytes, length, false, true, lock);
  *handle = lock->vh;
  if (taken < length) Append(session, partition, bytes + taken, length - taken, lock, false);
}

void VRTL_NextAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                    uint16_t length, VRTLLOCK* lock) {
  Append(session, partition, static_cast<const uint8_t*>(data), length, lock, false);
}

void VRTL_LastAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                    uint16_t length, VRTLLOCK* lock) {
  Append(session, partition, static_cast<const uint8_t*>(data), length, lock, true);
  session->UnlockPage(*lock);
}

uint8_t* VRTL_Lock(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock, int* length,
                   int check) {
  VRTL_ReadLockPage(session, partition, lock, check);
  try {
    unsigned n;
    uint8_t* data = CVPage(lock->pAddress, lock->vh.page).Data(lock->vh.slot, &n);
    *length = static_cast<int>(n);
    return data;
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
}

namespace {
uint8_t* LockNeighbour(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int* length, int check, bool next) {
  VHANDLE to;
  if (!CVPage(lock->pAddress, lock->vh.page).GetLink(lock->vh.slot, next, &to)) {
    *length = 0;
    return nullptr;
  }
  VRTLLOCK other{to, 0, nullptr};
  uint8_t* data = VRTL_Lock(session, partition, &other, length, check);
  // Every chain is linked both ways: a neighbour that does not link back to
  // this fragment is damage (a chain that leads back into itself would
  // otherwise be walked for ever).
  VHANDLE back;
  if (!CVPage(other.pAddress, to.page).GetLink(to.slot, !next, &back) ||
      back.page != lock->vh.page || back.slot != lock->vh.slot) {
    session->UnlockPage(other);
    CVPage(nullptr, to.page).ThrowDamaged(kPlaceVpChain);
  }
  session->UnlockPage(*lock);
  *lock = other;
  return data;
}
}  // namespace

uint8_t* VRTL_LockNext(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int* length, int check) {
  return LockNeighbour(session, partition, lock, length, check, true);
}

uint8_t* VRTL_LockPrev(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int* length, int check) {
  return LockNeighbour(session, partition, lock, length, check, false);
}

void VRTL_Unlock(CVRTLSession* session, VSTREAM_PARTITION, VRTLLOCK lock) {
  session->UnlockPage(lock);
}

void VRTL_Free(CVRTLSession* session, VSTREAM_PARTITION partition, VHANDLE handle) {
  VHANDLE vh = handle;
  while (vh.page != 0) {
    // A handle that leads to a page of another kind is refused rather than
    // the page being made over into an item page.
    VRTLLOCK lock{vh, 0, nullptr};
    VRTL_WriteLockPage(session, partition, &lock, 0);
    CVPage page(lock.pAddress, vh.page);
    bool more;
    try {
      const uint16_t word = vh.slot < page.SlotCount() ? page.Slot(vh.slot) : 0;
      if ((word & (kVSlotInUse | kVSlotDeleted)) != kVSlotInUse) {
        CException::Throw(1, false, kPlaceVpFreeSlot, kMsgNoSuchItem, vh.page, vh.slot);
      }
      TakeOff(session, partition, page);
      page.SetSlot(vh.slot, word | kVSlotDeleted);
      more = page.GetLink(vh.slot, true, &vh);
    } catch (...) {
      session->UnlockPage(lock);
      throw;
    }
    if (PutBack(session, partition, &lock, true, false)) session->UnlockPage(lock);
    if (!more) break;
  }
}

unsigned VRTL_GetFreeSpace(CVRTLSession* session, VSTREAM_PARTITION partition, uint32_t page) {
  VRTLLOCK lock{VHANDLE{page, 0, 0}, 0, nullptr};
  VRTL_ReadLockPage(session, partition, &lock, 0);
  const unsigned free = CVPage(lock.pAddress, page).FreeSpace();
  session->UnlockPage(lock);
  return free;
}

void VRTL_DoneCreating(CVRTLSession* session) {
  uint8_t copy[kVPageSize];
  {
    VRTLLOCK lock{};
    session->GetFreeListPage(&lock);
    std::memcpy(copy, lock.pAddress, kVPageSize);
    // Already switched: the page holds sorted lists, which must stay.
    const bool sorted = CVFreeListPage(copy).Sorted();
    if (!sorted) {
      std::memset(lock.pAddress, 0, kVPageSize);
      CVFreeListPage(lock.pAddress).SetSorted();
    }
    session->ReleaseFreeListPage(lock);
    if (sorted) return;
  }
  CVFreeListPage chains(copy);
  for (unsigned p = 0; p < kPartitionCount; ++p) {
    const auto partition = static_cast<VSTREAM_PARTITION>(p);
    std::unordered_set<uint32_t> seen;
    for (uint32_t number = chains.ChainHead(p); number != 0 && number != kVNotListed;) {
      if (!seen.insert(number).second) {
        CException::Throw(1, false, kPlaceVpFreeChain, kMsgPageDamaged, number);
      }
      VRTLLOCK lock{VHANDLE{number, 0, 0}, 0, nullptr};
      VRTL_WriteLockPage(session, partition, &lock, 0);
      CVPage page(lock.pAddress, number);
      const uint32_t next = page.NextFree();
      page.SetPrevFree(0);
      page.SetNextFree(kVNotListed);
      if (PutBack(session, partition, &lock, true, false)) session->UnlockPage(lock);
      number = next;
    }
  }
}

// --- reservation sessions ---

namespace {

constexpr uint16_t kReserveRun = 16;
constexpr unsigned kVLastSlot = (kVPageSize - kVPageHeader) / 2 - 1;
constexpr unsigned kVFirstPart = kVEmptyFree - kVLinkSize;       // 4068: a fragment with one link
constexpr unsigned kVMiddlePart = kVEmptyFree - 2 * kVLinkSize;  // 4062: a fragment with two

// A page no one has used: a reserved page as the transaction hands it out.
bool IsFresh(const uint8_t* bytes) {
  if ((DecodeFixed16(bytes + kPageKind) & 0x3FFF) != 0) return false;
  for (unsigned i = kPageHeadSize; i < kVPageSize; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

// Write-locks a page that takes reserved fragments. A fresh page becomes a
// page of the partition; any other page must already be one (a stray handle
// never makes over a page of another kind).
void LockReservedPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock) {
  session->WriteLockPage(lock);
  CVPage page(lock->pAddress, lock->vh.page);
  try {
    if (!page.IsPartitionPage() && IsFresh(lock->pAddress)) page.Init(partition);
    if (page.Kind() != unsigned{partition} + kVPageKindFirst) page.ThrowDamaged(kPlaceReservedKind);
    page.Check();
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
}

// Moves the plan on to the next reserved page, reserving a new run when the
// current one is used up. False when the new page does not follow the
// current one in number, so that a chain needs an explicit link to it.
bool Advance(VRTLRESERVATION* r) {
  if (r->left > 1) {
    ++r->current;
    --r->left;
    return true;
  }
  uint16_t count = kReserveRun;
  const uint32_t first = r->session->ReservePages(&count);
  if (first == 0 || count == 0) {
    CException::Throw(1, false, kPlaceReserveAdvance, kMsgNoPagesReserved);
  }
  const bool follows = first == r->current + 1;
  r->runFirst = r->current = first;
  r->left = count;
  return follows;
}

// The fragment planned at `slot` of `page` continues on `target`, which is
// not the following page: its slot gets its link flags and the explicit
// link, at the place where VRTL_WriteLock will lay the fragment out (it
// takes the room just above the slot array). The slot stays out of use, with
// that place as its offset, until the fragment is written.
void PlanLink(VRTLRESERVATION* r, uint32_t page, unsigned slot, bool prevLink, uint32_t target) {
  VRTLLOCK lock{VHANDLE{page, 0, 0}, 0, nullptr};
  LockReservedPage(r->session, r->partition, &lock);
  CVPage p(lock.pAddress, page);
  try {
    const unsigned at = kVPageHeader + 2 * (slot + 1);
    const unsigned linkAt = at + (prevLink ? kVLinkSize : 0);
    if (slot > kVLastSlot || (p.Slot(slot) & kVSlotInUse)) {
      CException::Throw(1, false, kPlaceReservePlanLink, kMsgNotReserved, page, slot);
    }
    if (slot + 1u < p.SlotCount() || linkAt + kVLinkSize > p.LowOffset()) {
      CException::Throw(1, false, kPlaceReservePlanLinkRoom, kMsgReservedOutOfOrder, page, slot);
    }
    p.SetSlot(slot, static_cast<uint16_t>(kVSlotNextLink | (prevLink ? kVSlotPrevLink : 0) | at));
    p.Set32(linkAt + kVLinkPage, target);
    p.Set16(linkAt + kVLinkSlot, 0);
  } catch (...) {
    r->session->UnlockPage(lock);
    throw;
  }
  r->session->UnlockPage(lock);
}

// Lays out a reserved fragment of `want` data bytes at its slot of a locked
// page, the way VRTL_Reserve planned it: at the low offset when it fits,
// else taking the whole room with a next link (to slot 0 of the following
// page unless an explicit one was planned). Returns the data pointer; sets
// the data length and whether the fragment goes on. The fragment is the one
// just laid out, so the pointer and length come from the layout itself
// rather than from CVPage::Data, which walks every slot of the page.
uint8_t* PlaceFragment(CVPage page, unsigned slot, unsigned want, bool prevLink,
                       unsigned* dataLength, bool* chained) {
  if (slot > kVLastSlot) {
    CException::Throw(1, false, kPlaceReservePlaceSlot, kMsgNotReserved, page.Number(), slot);
  }
  const uint16_t word = page.Slot(slot);
  if (word & kVSlotInUse) {
    CException::Throw(1, false, kPlaceReservePlaceSlot, kMsgNotReserved, page.Number(), slot);
  }
  const unsigned count = std::max<unsigned>(page.SlotCount(), slot + 1);
  const unsigned low = page.LowOffset();
  const unsigned used = kVPageHeader + 2 * count;
  if (used > low) {
    CException::Throw(1, false, kPlaceReservePlaceRoom, kMsgReservedOutOfOrder, page.Number(),
                      slot);
  }
  const unsigned room = low - used;
  const unsigned links = prevLink ? kVLinkSize : 0;
  const uint64_t need = uint64_t{want} + links;
  // A slot out of use with a next link and an offset was given an explicit
  // link by the plan.
  const bool planned =
      !(word & kVSlotInUse) && (word & kVSlotNextLink) && (word & kVSlotOffsetMask);
  const uint16_t prevBit = prevLink ? kVSlotPrevLink : 0;
  page.SetSlotCount(static_cast<uint16_t>(count));
  if (need <= room) {
    const unsigned offset = need ? low - static_cast<unsigned>(need) : 0;
    if (need) page.SetLowOffset(static_cast<uint16_t>(offset));
    page.SetSlot(slot, static_cast<uint16_t>(kVSlotInUse | prevBit | offset));
    *chained = false;
    // The fragment runs from its offset up to the old low offset: its links,
    // then the data (what CVPage::Data finds, without walking the slots).
    *dataLength = want;
    return page.Bytes() + offset + links;
  } else {
    if (room < links + kVLinkSize) {
      CException::Throw(1, false, kPlaceReservePlaceLinks, kMsgReservedOutOfOrder, page.Number(),
                        slot);
    }
    if (planned && ((word & kVSlotOffsetMask) != used || (word & kVSlotPrevLink) != prevBit)) {
      CException::Throw(1, false, kPlaceReservePlaceOrder, kMsgReservedOutOfOrder, page.Number(),
                        slot);
    }
    page.SetLowOffset(static_cast<uint16_t>(used));
    page.SetSlot(slot, static_cast<uint16_t>(kVSlotInUse | kVSlotNextLink | prevBit | used));
    if (!planned) page.SetLink(slot, true, VHANDLE{page.Number() + 1, 0, 0});
    *chained = true;
    // The whole room: both links, then the data.
    *dataLength = room - links - kVLinkSize;
    return page.Bytes() + used + links + kVLinkSize;
  }
}

int CheckedLength(const int* length, uint16_t position) {
  if (*length < 0) CException::Throw(1, false, position, kMsgNegativeLength);
  return *length;
}

}  // namespace

VRTLRESERVATION* VRTL_EstablishReservationSession(CVRTLSession* session,
                                                  VSTREAM_PARTITION partition) {
  TAIAutoDelete<VRTLRESERVATION> record(new (HpDefaultHeap(), kHeapZeroFill) VRTLRESERVATION);
  VRTLRESERVATION* r = record.Get();
  uint16_t count = kReserveRun;
  const uint32_t first = session->ReservePages(&count);
  if (first == 0 || count == 0) {
    CException::Throw(1, false, kPlaceReserveEstablish, kMsgNoPagesReserved);
  }
  r->session = session;
  r->partition = partition;
  r->runFirst = r->current = first;
  r->left = count;
  r->lowOffset = kVPageSize;
  r->slots = 0;
  r->endedChain = 0;
  return record.Cancel();
}

void VRTL_Reserve(VRTLRESERVATION* r, uint32_t length, VHANDLE* handle) {
  const uint64_t n = length;
  const unsigned used = kVPageHeader + 2u * r->slots;
  const unsigned room = r->lowOffset > used ? r->lowOffset - used : 0;
  // Whole in the current page, beside what is planned there.
  if (n + 2 <= room) {
    *handle = VHANDLE{r->current, r->slots, 0};
    ++r->slots;
    r->lowOffset = static_cast<uint16_t>(r->lowOffset - n);
    return;
  }
  uint64_t rest;
  unsigned chainSlot;
  if (!r->endedChain && room >= kVMinListed) {
    // Starts in the rest of the current page and goes on over the next ones.
    *handle = VHANDLE{r->current, r->slots, 0};
    chainSlot = r->slots;
    rest = n - (room - 2 - kVLinkSize);
    ++r->slots;
    r->lowOffset = static_cast<uint16_t>(kVPageHeader + 2u * r->slots);
  } else {
    // Starts on a page of its own. A fresh page holds up to 4074 bytes
    // in one fragment, as VRTL_WriteLock lays it out.
    Advance(r);
    *handle = VHANDLE{r->current, 0, 0};
    r->slots = 1;
    if (n <= kVEmptyFree) {
      r->lowOffset = static_cast<uint16_t>(kVPageSize - n);
      r->endedChain = 0;
      return;
    }
    chainSlot = 0;
    rest = n - kVFirstPart;
    r->lowOffset = kVPageHeader + 2;
  }
  bool prevLink = false;
  for (;;) {
    const uint32_t from = r->current;
    if (!Advance(r)) PlanLink(r, from, chainSlot, prevLink, r->current);
    prevLink = true;
    chainSlot = 0;
    r->slots = 1;
    if (rest > kVFirstPart) {
      rest -= kVMiddlePart;
      r->lowOffset = kVPageHeader + 2;
    } else {
      r->lowOffset = static_cast<uint16_t>(kVPageSize - rest - kVLinkSize);
      break;
    }
  }
  r->endedChain = 1;
}

uint8_t* VRTL_WriteLock(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                        int* length) {
  const unsigned want = static_cast<unsigned>(CheckedLength(length, kPlaceReserveWriteLength));
  LockReservedPage(session, partition, lock);
  CVPage page(lock->pAddress, lock->vh.page);
  uint8_t* data;
  unsigned got;
  try {
    bool chained;
    data = PlaceFragment(page, lock->vh.slot, want, false, &got, &chained);
    if (chained && lock->vh.slot != 0) {
      // The page the item goes on to is held as well until
      // VRTL_WriteLockNext reaches it.
      VRTLLOCK next{};
      page.GetLink(lock->vh.slot, true, &next.vh);
      LockReservedPage(session, partition, &next);
    }
  } catch (...) {
    session->UnlockPage(*lock);
    throw;
  }
  *length = static_cast<int>(got);
  return data;
}

uint8_t* VRTL_WriteLockNext(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                            int* length) {
  const unsigned want = static_cast<unsigned>(CheckedLength(length, kPlaceReserveWriteNextLength));
  CVPage old(lock->pAddress, lock->vh.page);
  VRTLLOCK next{};
  if (!old.GetLink(lock->vh.slot, true, &next.vh)) {
    *length = 0;
    return nullptr;
  }
  const bool heldByFirst = !(old.Slot(lock->vh.slot) & kVSlotPrevLink) && lock->vh.slot != 0;
  LockReservedPage(session, partition, &next);
  CVPage page(next.pAddress, next.vh.page);
  uint8_t* data;
  unsigned got;
  try {
    bool chained;
    data = PlaceFragment(page, next.vh.slot, want, true, &got, &chained);
    page.SetLink(next.vh.slot, false, lock->vh);
  } catch (...) {
    session->UnlockPage(next);
    if (heldByFirst) session->UnlockPage(next);
    throw;
  }
  if (heldByFirst) session->UnlockPage(next);
  session->UnlockPage(*lock);
  *lock = next;
  *length = static_cast<int>(got);
  return data;
}

void VRTL_TerminateReservationSession(VRTLRESERVATION* record) {
  if (!record) return;
  TAIAutoDelete<VRTLRESERVATION> holder(record);
  if (record->left == 1 && record->slots == 0) {
    record->session->CancelPageReservation(record->current, 1);
  } else if (record->left > 1) {
    if (record->slots == 0) {
      record->session->CancelPageReservation(record->current, record->left);
    } else {
      record->session->CancelPageReservation(record->current + 1,
                                             static_cast<uint16_t>(record->left - 1));
    }
  }
}

// --- link helpers ---

uint8_t* VRTL_GetPtr(VRTLLOCK* lock, int* length) {
  unsigned n;
  uint8_t* data = CVPage(lock->pAddress, lock->vh.page).Data(lock->vh.slot, &n);
  *length = static_cast<int>(n);
  return data;
}

void VRTL_SetPrevHandle(VRTLLOCK* lock, const VHANDLE& handle) {
  CVPage(lock->pAddress, lock->vh.page).SetLink(lock->vh.slot, false, handle);
}

void VRTL_SetNextHandle(VRTLLOCK* lock, const VHANDLE& handle) {
  CVPage(lock->pAddress, lock->vh.page).SetLink(lock->vh.slot, true, handle);
}

bool VRTL_GetNextHandle(VRTLLOCK* lock, VHANDLE* handle) {
  return CVPage(lock->pAddress, lock->vh.page).GetLink(lock->vh.slot, true, handle);
}

bool VRTL_GetPrevHandle(VRTLLOCK* lock, VHANDLE* handle) {
  return CVPage(lock->pAddress, lock->vh.page).GetLink(lock->vh.slot, false, handle);
}

// --- flush hook ---

int VRTL_FlushHook(CTransaction*, PAGEHANDLE* handle) {
  CVPage page(handle->pAddress, handle->pageNumber);
  try {
    page.Check();
  } catch (const CException&) {
    return 1;  // a damaged page is written as it is rather than rearranged
  }
  page.Compact();
  return 1;
}
