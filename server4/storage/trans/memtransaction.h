// CMemTransaction: the transaction kind without a file. Its pages are pages
// of the page cache (their numbers are page-cache handles) and its levels
// nest: each level has its own page-cache owner, named addresses, streams,
// title and chain of deleted pages, and a page changed at a level is backed
// up once there so that rolling the level back restores it. The object owns
// its levels and their pages; one task uses it at a time.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagecache.h"
#include "server4/storage/trans/transaction.h"
#include "shared/heap.h"

enum : unsigned {
  kMemAddressEntries = 42,
  kMemStreamEntries = 12,
  kMemTitleSize = 128,
};

// One open level; a stack through `previous`. Zero-filled when made.
struct CSubTransInfo : CHeapObject {
  struct Address {
    uint32_t name;
    uint32_t page;
  };
  struct Stream {
    VHANDLE handle;
    uint16_t name;
    uint16_t zero;
  };

  CSubTransInfo* previous;
  uint16_t owner;
  Address addresses[kMemAddressEntries];
  Stream streams[kMemStreamEntries];
  uint32_t deletedPages;  // head of the chain of deleted pages, 0 = empty
  uint16_t changed;
  uint32_t flags;         // bit 0: the title is set
  char title[kMemTitleSize];
};

class CMemTransaction : public CTransaction, public CVMPOwnerNotify {
 public:
  explicit CMemTransaction(CTransaction* base);
  ~CMemTransaction() override;

  void _CommitSpecific() override;
  int StartSubTransaction() override;
  int CommitToParent(CParentCommit* sets, COMPLETIONPROC procedure, intptr_t user) override;
  int Commit(COMPLETIONPROC procedure, intptr_t user) override;
  int Rollback(int flags) override;
  uint32_t GetVersion() override { return m_level; }
  uint32_t ResetVersion() override { return m_level; }
  uint32_t ReservePages(uint16_t* count) override;
  void CancelPageReservation(uint32_t first, uint16_t count) override;
  void NewPage(PAGEHANDLE* handle) override;
  void GetPage(int forWriting, PAGEHANDLE* handle) override;
  void ReleasePage(PAGEHANDLE* handle) override;
  void DeletePage(PAGEHANDLE* handle) override;
  uint32_t GetAddress(YELLOW_NAME name) override;
  void SetAddress(YELLOW_NAME name, uint32_t page) override;
  VHANDLE GetStream(YELLOW_STREAM name) override;
  void SetStream(YELLOW_STREAM name, const VHANDLE& handle) override;
  char* GetTitle(char* buffer) override;
  void SetTitle(const char* title) override;
  CRP_OPENTYPE GetAccess() override { return 4; }
  int ChangeAccess(CRP_OPENTYPE) override { return 1; }
  void GetWriteControl() override {}
  void ReleaseWriteControl() override {}
  void ChangeUserName(const char*) override {}
  uint16_t GetUserID() override { return 0; }
  LanguageInfo* GetLanguageInfo() override;
  CDLong GetMyWordCount() override { return m_wordCount; }
  void UpdateWordCount(CDLong change) override { m_wordCount += change; }
  void Notify(VMPNOTIFYDATA* data) override;

  // The current level's record (null at level 0), for tests and diagnostics.
  const CSubTransInfo* CurrentLevel() const { return m_pCurrent; }

 private:
  CSubTransInfo* Open(uint16_t position);

  CSubTransInfo* m_pCurrent = nullptr;
  uint16_t m_fCommitting = 0;
  CDLong m_wordCount;
};
