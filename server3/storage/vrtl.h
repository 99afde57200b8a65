// Variable-length records of the version-3 storage, write side: records
// placed on record pages (page type 2) of a partition over free blocks, as
// chains of fragments when one free block is too short, pieces of a long
// record linked across pages, records freed block by block, and each
// partition's list of pages with free room (joined at its head under the
// named root address 28 + partition). All page access goes through a
// CVRTLSession; CVRTLTransServerSession maps it onto a Transaction, so that
// every change is a page of the transaction (logged, committed or rolled
// back with it) and a deleted page joins the transaction's free list only
// when the transaction commits.
//
// Nothing read from a page is trusted: a page is walked whole before it is
// changed, and freeing a record first reads its whole chain; a record freed
// twice, a link into nowhere or a page of another kind raises a corrupt
// structure (code 1, message 4194) before any page is changed.
//
//   CVRTLTransServerSession s(transaction);
//   VHandle h;
//   VRTL_Alloc(&s, 0, "text", 4, &h);
//   VRTL_Free(&s, 0, h);
#pragma once

#include <cstddef>
#include <cstdint>

#include "server3/storage/records.h"

namespace v3 {

// A locked position: the record's handle, then the page as the session
// locked it.
struct VRTLLOCK {
  uint32_t page = 0;
  uint16_t offset = 0;
  PageHandle handle;
  uint8_t* data = nullptr;
  VHandle Handle() const { return {page, offset}; }
};

class CVRTLSession {
 public:
  virtual uint32_t GetHeadFreePage(uint16_t partition) = 0;
  virtual void SetHeadFreePage(uint16_t partition, uint32_t page) = 0;
  virtual uint8_t* ReadLockPage(VRTLLOCK* lock, uint16_t check) = 0;
  virtual uint8_t* WriteLockPage(VRTLLOCK* lock) = 0;
  virtual void UnlockPage(VRTLLOCK* lock) = 0;
  // Fills the lock's page number, handle and address with a new page.
  virtual uint8_t* NewPage(VRTLLOCK* lock) = 0;
  virtual void DeletePage(VRTLLOCK* lock) = 0;
  virtual uint32_t ReservePages(uint16_t* count) = 0;
  virtual void CancelPageReservation(uint32_t first, uint16_t count) = 0;
  // The transaction the pages belong to (for checked reading).
  virtual Transaction& Owner() = 0;

 protected:
  ~CVRTLSession() = default;
};

class CVRTLTransServerSession final : public CVRTLSession, public CHeapObject {
 public:
  explicit CVRTLTransServerSession(Transaction* transaction) : m_t(transaction) {}
  uint32_t GetHeadFreePage(uint16_t partition) override;
  void SetHeadFreePage(uint16_t partition, uint32_t page) override;
  uint8_t* ReadLockPage(VRTLLOCK* lock, uint16_t check) override;
  uint8_t* WriteLockPage(VRTLLOCK* lock) override;
  void UnlockPage(VRTLLOCK* lock) override;
  uint8_t* NewPage(VRTLLOCK* lock) override;
  void DeletePage(VRTLLOCK* lock) override;
  uint32_t ReservePages(uint16_t* count) override;
  void CancelPageReservation(uint32_t first, uint16_t count) override;
  Transaction& Owner() override { return *m_t; }

 private:
  Transaction* m_t;
};

// The largest record of one piece.
inline constexpr size_t kRecordMaxPiece = 4074;
// The pieces of a blob longer than one record: the first and the last hold
// up to 4068 bytes, the middle ones 4062 (each fills a fresh page).
inline constexpr size_t kBlobFirstPiece = 4068;
inline constexpr size_t kBlobMiddlePiece = 4062;

// One record of at most 4074 bytes as one piece; the page is unlocked.
void VRTL_Alloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                VHandle* out);
// The first piece of a multi-page record, ending in a zero next link; its
// page stays locked in `lock`.
void VRTL_FirstAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                     VRTLLOCK* lock);
// A next piece, linked behind the piece in `lock` (whose page is
// unlocked); `lock` then holds the new piece, locked.
void VRTL_NextAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                    VRTLLOCK* lock);
// The last piece: linked behind the piece in `lock`; both pages unlocked,
// `lock` holds the last piece's position.
void VRTL_LastAlloc(CVRTLSession* session, uint16_t partition, const void* data, size_t size,
                    VRTLLOCK* lock);
void VRTL_Unlock(CVRTLSession* session, VRTLLOCK* lock);
// Frees every block of the record or blob at `h`. A handle that names no
// record start (a freed record, a block inside a record, a page of another
// kind) raises a corrupt structure and changes nothing.
void VRTL_Free(CVRTLSession* session, uint16_t partition, VHandle h);
// The page's largest free block, 0 when under 8.
uint16_t VRTL_GetFreeSpace(CVRTLSession* session, uint32_t page);

// Formats a page image as a fresh record page (one free block of 4074, not
// in a free-page list), keeping its first 6 bytes.
void FormatRecordPage(uint8_t* page);

}  // namespace v3
