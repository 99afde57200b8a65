// Variable-length item pages: items of any length (texts, stored sets,
// resources, registry values) kept in pages of one partition each, addressed
// by a VHANDLE and split into linked fragments where a page has no room,
// with sixteen free lists per partition on one free-list page. CVPage reads
// and changes one page buffer; the VRTL_ functions do the item work through a
// CVRTLSession. Single task per call; a caller holds the pages it is given.
// Every page is checked when its bytes come into the page cache, and trusted
// while they stay there as a page of its partition: a damaged one raises code 1,
// message 6801, never a read outside the page.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagetypes.h"
#include "shared/coding.h"
#include "shared/heap.h"

class CTransaction;

enum VSTREAM_PARTITION : uint16_t {
  kPartRecordText = 0,
  kPartResource = 1,
  kPartTumblerSet = 2,
  kPartOldText = 3,
  kPartFrequencySet = 4,
  kPartOffsetData = 5,
  kPartDeleteSet = 6,
  kPartRegistry = 7,
  kPartFastResource = 8,
  kPartStyle = 9,
  kPartCompression = 10,
  kPartUnknown = 11,
  kPartitionCount = 12,
};

class CVStreamHandle {
 public:
  CVStreamHandle() : m_handle{0, 0, 0} {}
  CVStreamHandle(const VHANDLE& handle) : m_handle(handle) {}  // NOLINT: a wrapper
  CVStreamHandle& operator=(const VHANDLE& handle) {
    m_handle = handle;
    return *this;
  }
  bool IsNull() const { return m_handle.page == 0; }
  void SetNull() { m_handle = VHANDLE{0, 0, 0}; }
  operator const VHANDLE&() const { return m_handle; }  // NOLINT
  const VHANDLE& Get() const { return m_handle; }

 private:
  VHANDLE m_handle;
};

// Sizes of the page layout.
constexpr unsigned kVPageSize = 4096;
constexpr unsigned kVPrevFree = 8;   // previous page on the free list
constexpr unsigned kVNextFree = 12;  // next page on the free list
constexpr unsigned kVSlotCount = 16;
constexpr unsigned kVLowOffset = 18;   // start of the item bytes (4096 when none)
constexpr unsigned kVPageHeader = 20;  // bytes before the slot array
constexpr unsigned kVLinkSize = 6;     // page number and slot of a neighbouring fragment
constexpr unsigned kVLinkPage = 0;
constexpr unsigned kVLinkSlot = 4;
constexpr unsigned kVEmptyFree = 4074;   // free space of an empty page
constexpr unsigned kVBigItem = 3840;     // larger fragments always get a new page
constexpr unsigned kVMinListed = 16;     // a page with less free space is on no list
constexpr unsigned kVPageKindFirst = 5;  // kind of partition 0's pages
constexpr unsigned kVPageKindLast = 16;
constexpr unsigned kVFreeListKind = 18;
constexpr unsigned kVFreeListName = 64;  // named page address of the free-list page
constexpr unsigned kVNotListed = 0xFFFFFFFFu;

// Slot word bits.
enum : uint16_t {
  kVSlotOffsetMask = 0x0FFF,
  kVSlotDeleted = 0x1000,
  kVSlotPrevLink = 0x2000,
  kVSlotNextLink = 0x4000,
  kVSlotInUse = 0x8000,
};

// One page of a partition, over its 4096 bytes (numbers little-endian).
class CVPage {
 public:
  CVPage(uint8_t* page, uint32_t number) : m_p(page), m_number(number) {}

  // Raises 6801 unless the header, the slots and every in-use item lie
  // inside the page.
  void Check() const;
  // A page of one of the partition kinds (low 14 bits of the kind word).
  bool IsPartitionPage() const;
  // Bytes 8-4095 zero, kind = partition + 5, not listed, no items.
  void Init(VSTREAM_PARTITION partition);

  uint16_t Kind() const { return Get16(kPageKind) & 0x3FFF; }
  uint32_t PrevFree() const { return Get32(kVPrevFree); }
  uint32_t NextFree() const { return Get32(kVNextFree); }
  void SetPrevFree(uint32_t page) { Set32(kVPrevFree, page); }
  void SetNextFree(uint32_t page) { Set32(kVNextFree, page); }
  uint16_t SlotCount() const { return Get16(kVSlotCount); }
  uint16_t LowOffset() const { return Get16(kVLowOffset); }
  uint16_t Slot(unsigned i) const { return Get16(kVPageHeader + 2 * i); }
  void SetSlot(unsigned i, uint16_t word) { Set16(kVPageHeader + 2 * i, word); }

  unsigned FreeSpace() const;
  // Bytes of a slot's fragment, links included.
  unsigned FragmentLength(unsigned slot) const;
  // Takes a slot of `size` bytes (a free one or a new one at the end) and
  // returns it; the caller has made sure the size fits the free space.
  unsigned TakeSlot(unsigned size);
  // Removes the deleted items, closing the gaps; returns the free space.
  unsigned Compact();

  // The data of an in-use slot: past its links, and its length. A slot that
  // is out of range or not in use raises 6804.
  uint8_t* Data(unsigned slot, unsigned* length);
  bool GetLink(unsigned slot, bool next, VHANDLE* handle) const;
  void SetLink(unsigned slot, bool next, const VHANDLE& handle);

  uint8_t* Bytes() { return m_p; }
  uint32_t Number() const { return m_number; }

  uint16_t Get16(unsigned at) const { return DecodeFixed16(m_p + at); }
  uint32_t Get32(unsigned at) const { return DecodeFixed32(m_p + at); }
  void Set16(unsigned at, uint16_t v) { EncodeFixed16(m_p + at, v); }
  void Set32(unsigned at, uint32_t v) { EncodeFixed32(m_p + at, v); }
  void SetLowOffset(uint16_t v) { Set16(kVLowOffset, v); }
  void SetSlotCount(uint16_t v) { Set16(kVSlotCount, v); }

  [[noreturn]] void ThrowDamaged(uint16_t position) const;

 private:
  unsigned LinkOffset(unsigned slot, bool next) const;

  uint8_t* m_p;
  uint32_t m_number;
};

// The free-list page: creation-mode chains, or sorted lists of sixteen
// free-space classes, per partition.
constexpr unsigned kVFreeSorted = 8;         // 1 in the sorted mode
constexpr unsigned kVFreeHeads = 12;         // chain heads, or the class heads
constexpr unsigned kVFreeClassSpace = 3712;  // the free space of each class head
constexpr unsigned kVFreeClasses = 16;       // free-space classes per partition
constexpr unsigned kVClassStep = 256;        // bytes of free space per class

class CVFreeListPage {
 public:
  explicit CVFreeListPage(uint8_t* page) : m_page(page, 0) {}
  bool Sorted() const { return m_page.Get32(kVFreeSorted) == 1; }
  void SetSorted() { m_page.Set32(kVFreeSorted, 1); }
  uint32_t ChainHead(unsigned partition) const { return m_page.Get32(ChainAt(partition)); }
  void SetChainHead(unsigned partition, uint32_t page) { m_page.Set32(ChainAt(partition), page); }
  uint32_t ClassHead(unsigned partition, unsigned c) const {
    return m_page.Get32(ClassAt(partition, c));
  }
  void SetClassHead(unsigned partition, unsigned c, uint32_t page) {
    m_page.Set32(ClassAt(partition, c), page);
  }
  uint16_t ClassFree(unsigned partition, unsigned c) const {
    return m_page.Get16(ClassSpaceAt(partition, c));
  }
  void SetClassFree(unsigned partition, unsigned c, uint16_t free) {
    m_page.Set16(ClassSpaceAt(partition, c), free);
  }

 private:
  static unsigned ChainAt(unsigned partition) { return kVFreeHeads + 4 * partition; }
  static unsigned ClassAt(unsigned partition, unsigned c) {
    return kVFreeHeads + 4 * (kVFreeClasses * partition + c);
  }
  static unsigned ClassSpaceAt(unsigned partition, unsigned c) {
    return kVFreeClassSpace + 2 * (kVFreeClasses * partition + c);
  }

  CVPage m_page;
};

// A page held by a caller: the item's handle, the page-cache handle and the
// page's bytes.
struct VRTLLOCK {
  VHANDLE vh;
  uint32_t hPage;
  uint8_t* pAddress;
};

// Page access of the item layer.
class CVRTLSession {
 public:
  virtual void GetFreeListPage(VRTLLOCK* lock) = 0;
  virtual void ReleaseFreeListPage(VRTLLOCK lock) = 0;
  virtual void ReadLockPage(VRTLLOCK* lock, int check) = 0;
  virtual void WriteLockPage(VRTLLOCK* lock) = 0;
  virtual void UnlockPage(VRTLLOCK lock) = 0;
  virtual void NewPage(VRTLLOCK* lock) = 0;
  virtual void DeletePage(VRTLLOCK lock) = 0;
  virtual uint16_t GetPageLockCount(VRTLLOCK lock) = 0;
  virtual uint32_t ReservePages(uint16_t* count) = 0;
  virtual void CancelPageReservation(uint32_t first, uint16_t count) = 0;

 protected:
  ~CVRTLSession() = default;
};

// The session of the server: every page operation goes to a transaction.
class CVRTLTransServerSession : public CVRTLSession {
 public:
  CVRTLTransServerSession() = default;
  explicit CVRTLTransServerSession(CTransaction* transaction) { Construct(transaction); }
  void Construct(CTransaction* transaction);
  CTransaction* Transaction() const { return m_pTransaction; }

  void GetFreeListPage(VRTLLOCK* lock) override;
  void ReleaseFreeListPage(VRTLLOCK lock) override;
  void ReadLockPage(VRTLLOCK* lock, int check) override;
  void WriteLockPage(VRTLLOCK* lock) override;
  void UnlockPage(VRTLLOCK lock) override;
  void NewPage(VRTLLOCK* lock) override;
  void DeletePage(VRTLLOCK lock) override;
  uint16_t GetPageLockCount(VRTLLOCK lock) override;
  uint32_t ReservePages(uint16_t* count) override;
  void CancelPageReservation(uint32_t first, uint16_t count) override;

 private:
  CTransaction* m_pTransaction = nullptr;
  uint32_t m_version = 0;
};

// Page helpers.
void VRTL_ReadLockPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int check);
void VRTL_WriteLockPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                        int init);
void VRTL_NewPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock);
void VRTL_UnlockPage(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK lock);

// Item operations.
void VRTL_Alloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                uint16_t length, VHANDLE* handle);
void VRTL_FirstAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                     uint16_t length, VRTLLOCK* lock, VHANDLE* handle);
void VRTL_NextAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                    uint16_t length, VRTLLOCK* lock);
void VRTL_LastAlloc(CVRTLSession* session, VSTREAM_PARTITION partition, const void* data,
                    uint16_t length, VRTLLOCK* lock);
uint8_t* VRTL_Lock(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock, int* length,
                   int check);
uint8_t* VRTL_LockNext(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int* length, int check);
uint8_t* VRTL_LockPrev(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                       int* length, int check);
void VRTL_Unlock(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK lock);
void VRTL_Free(CVRTLSession* session, VSTREAM_PARTITION partition, VHANDLE handle);
unsigned VRTL_GetFreeSpace(CVRTLSession* session, VSTREAM_PARTITION partition, uint32_t page);
void VRTL_DoneCreating(CVRTLSession* session);

// Reservation sessions: a bulk writer reserves runs of consecutive pages and
// packs its items into them in order, without searching the free lists.
// VRTL_Reserve only plans where each item goes; the item is then written
// with VRTL_WriteLock and, fragment by fragment, VRTL_WriteLockNext, in the
// order the items were reserved. The record belongs to the caller between
// VRTL_EstablishReservationSession and VRTL_TerminateReservationSession.
struct VRTLRESERVATION : CHeapObject {
  CVRTLSession* session;
  uint32_t runFirst;  // first page of the current run
  uint32_t current;   // the page being packed
  uint16_t left;      // pages left in the run, the current one included
  VSTREAM_PARTITION partition;
  uint16_t lowOffset;   // of the current page, as planned
  uint16_t slots;       // of the current page, as planned
  uint16_t endedChain;  // the last item packed ended a chain in the current page
};

VRTLRESERVATION* VRTL_EstablishReservationSession(CVRTLSession* session,
                                                  VSTREAM_PARTITION partition);
// The handle at which an item of `length` bytes is to be written.
void VRTL_Reserve(VRTLRESERVATION* record, uint32_t length, VHANDLE* handle);
// Write-locks the first fragment of a reserved item for `*length` data
// bytes; returns the data pointer and sets `*length` to the fragment's data
// length. When that is shorter, the rest goes through VRTL_WriteLockNext.
uint8_t* VRTL_WriteLock(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                        int* length);
// Moves the lock to the next fragment of the reserved item, sized for the
// `*length` bytes still to write; null and length 0 when the held fragment
// has no next link (the lock is left as it was).
uint8_t* VRTL_WriteLockNext(CVRTLSession* session, VSTREAM_PARTITION partition, VRTLLOCK* lock,
                            int* length);
// Gives back the reserved pages no item was planned into and frees the record.
void VRTL_TerminateReservationSession(VRTLRESERVATION* record);

// Link helpers on a locked fragment.
uint8_t* VRTL_GetPtr(VRTLLOCK* lock, int* length);
void VRTL_SetPrevHandle(VRTLLOCK* lock, const VHANDLE& handle);
void VRTL_SetNextHandle(VRTLLOCK* lock, const VHANDLE& handle);
bool VRTL_GetNextHandle(VRTLLOCK* lock, VHANDLE* handle);
bool VRTL_GetPrevHandle(VRTLLOCK* lock, VHANDLE* handle);

// The page-flush step of the item kinds: compacts a page before it is
// written; nonzero writes it. The page-file transaction calls it for every
// changed page of a kind VRTL_IsItemPageKind accepts.
int VRTL_FlushHook(CTransaction* transaction, PAGEHANDLE* handle);
// Whether pages of `kind` (the low byte of the kind word) are the item
// layer's: partitions 0 to 11 and the overflow kind after them.
inline bool VRTL_IsItemPageKind(uint8_t kind) {
  return kind >= kVPageKindFirst && kind <= kVPageKindLast + 1;
}
