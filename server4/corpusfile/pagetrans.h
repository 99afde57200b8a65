// CPageFileTransaction: the transaction that works on a corpus page file
// through its page-file view. Every changed page stays in memory (in a
// page-cache owner of its own) until the outermost commit, which writes the
// pages, the header's transaction data and the change stamps while the
// user's rollback file holds what is needed to undo the write and to release
// the item locks taken meanwhile. Several tasks and processes may write one
// corpus: the transaction registers its user in the user table, takes edit
// control before its first change, notices pages another user's commit has
// changed (code 7), and recovers the work of users that died. In open type 4
// (a new corpus, exclusive bulk work) it runs without a rollback file and
// pages go straight into the file when memory is short.
//
// A transaction belongs to one task; it does not own its view.
#pragma once

#include <cstdint>
#include <vector>

#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/page/pagefile.h"
#include "server4/storage/trans/transaction.h"
#include "shared/dlong.h"
#include "shared/heap.h"
#include "shared/progress.h"

class CALockFileScope;
class CPageFileView;

enum : uint16_t {
  kPfSubTitleSize = 128,
  kPfUserNameSize = 28,
  kPfLockReleaseAttempts = 20,
  kPfFirstRecordPosition = 100,  // the rollback file's records start after its head
};

// One started sub-transaction in journal mode; a stack through `previous`.
struct PFSubTransInfo : CHeapObject {
  PFSubTransInfo* previous = nullptr;
  CUDLong position;    // the rollback file's position at the start
  uint16_t flags = 0;  // bit 0: a title was set here
  char title[kPfSubTitleSize] = {};
};

// The registry value every writing commit leaves: who wrote the last commit.
extern const char g_szLastUpdate[];  // "__pflu"
extern const char g_szWordCount[];   // "pwc"

class CPageFileTransaction : public CTransaction,
                             public CVMPOwnerNotify,
                             public CBackupReadCallback,
                             public CNotifyOfCacheCleanup,
                             public CHeapObject {
 public:
  CPageFileTransaction();
  ~CPageFileTransaction() override;

  void Construct(CPageFileView* view, CTransaction* cacheTransaction, const char* userName,
                 int readOnly, CRP_OPENTYPE openType, int keepConnection);
  // Makes the transaction that undoes the work of dead user `user`.
  void RollbackConstruct(CPageFileView* view, uint16_t user);
  int Disconnect();
  CPageFileView* GetPageFile() const { return m_pView; }

  int StartSubTransaction() override;
  int CommitToParent(CParentCommit* sets, COMPLETIONPROC procedure, intptr_t user) override;
  int Commit(COMPLETIONPROC procedure, intptr_t user) override;
  int Rollback(int keepUser) override;
  uint32_t GetVersion() override { return m_version; }
  uint32_t ResetVersion() override;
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
  CRP_OPENTYPE GetAccess() override { return m_access; }
  int ChangeAccess(CRP_OPENTYPE type) override;
  void GetWriteControl() override;
  void ReleaseWriteControl() override;
  void FlushCache() override;
  void AddCacheNotifyClass(CNotifyOfCacheCleanup* listener) override;
  void RemoveCacheNotifyClass(CNotifyOfCacheCleanup* listener) override;
  void ChangeUserName(const char* name) override;
  uint16_t GetUserID() override { return m_user; }
  LanguageInfo* GetLanguageInfo() override { return m_pLanguage; }
  CDLong GetMyWordCount() override;
  void UpdateWordCount(CDLong change) override;
  const char* GetFilePath() override;
  void Notify(VMPNOTIFYDATA* data) override;
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                          uint16_t length) override;
  void PageCacheFlushed() override;

  void SetVersion(uint32_t stamp);
  // Takes edit control (waiting behind the writers queued first) and reads
  // on at the file's newest stamp: while it is held nobody else commits,
  // and its grant dropped every cached page another user changed and told
  // the cache listeners. For work that has read nothing of the file in
  // its level before (a commit merging its changes into the file's
  // transaction), which would otherwise meet each page committed between
  // its level's start and the grant as a change on disk.
  void GetWriteControlAtNewest();
  void OpenBackup();
  void CloseBackup(int remove);
  void Reset();
  CBackupFile* GetBackupFile() const { return m_pBackup; }
  uint16_t GetState() const { return m_state; }
  bool HasWriteControl() const { return m_fWriteControl != 0; }
  bool IsNoJournal() const { return m_fNoJournal != 0; }

 private:
  void _FlushFreePages();
  // Replays the lock records from `from` through a lock scope, up to 20
  // times; false when every attempt failed.
  bool ReleaseLocks(const CUDLong& from);
  // Cuts the rollback file back to `from` but for the lock records after
  // it, which are written again for a later release; false when that
  // failed (the file is then cut back to `from` where it can be).
  bool KeepLockRecords(const CUDLong& from);
  // Puts the before-images from `from` back, up to 20 times; raises the
  // last failure when every attempt failed.
  void RestoreBeforeImages(const CUDLong& from);
  void WriteProtocol();
  // Names `freed` in the rollback file (records of kind 6; one even when
  // it is empty), then sets the user's state back to 2: the commit stands
  // from there, and a recovery leaves the before-images alone and lists
  // the named pages instead. False, with the state left at 3, when any
  // step failed.
  bool NameFreedPages(const std::vector<uint32_t>& freed);
  // The pages a dead user's journal named, given back to the list (those
  // it holds already, or past the file's end, left as they are).
  void ReturnTakenPages();
  // Before an inner level's rollback cuts the journal back to `start`:
  // gives back the pages of thrown-away content but those the journal
  // names before `start`; true when it gave back any.
  bool ReturnInnerPages(const CUDLong& start);
  // Whether the rollback file names a taken page from `start` on (true
  // when it cannot be read).
  bool NamesPagesFrom(const CUDLong& start);
  // Gives the pages of thrown-away content back to the file (failures
  // leave them out of use, never in it).
  void ReturnDiscardedPages();
  void Report(unsigned percent, const char* tag);
  void ClearPrivateTables();

  LanguageInfo* m_pLanguage = nullptr;
  unsigned char m_addresses[kPfAddressTableSize] = {};
  unsigned char m_streams[kPfStreamTableSize] = {};
  CPageFileView* m_pView = nullptr;
  PFSubTransInfo* m_pSubTrans = nullptr;
  CBackupFile* m_pBackup = nullptr;
  CALockFileScope* m_pLockScope = nullptr;
  uint32_t m_freedPages = 0;
  uint32_t m_version = 0;
  uint16_t m_owner = 0;
  uint16_t m_user = 0;
  uint16_t m_state = 0;
  CRP_OPENTYPE m_viewAccess = 0;
  CRP_OPENTYPE m_access = 0;
  uint16_t m_fRecovering = 0;
  uint16_t m_fWriteControl = 0;
  uint16_t m_fNoJournal = 0;
  uint16_t m_fHasChanges = 0;
  uint16_t m_fKeepConnection = 0;
  uint16_t m_fModified = 0;
  // The rollback file still holds lock records a commit could not release.
  uint16_t m_fLocksPending = 0;
  // Recovering a user that died holding edit control before its commit
  // stood: the pages it took from the end of the file go back.
  uint16_t m_fDeadHolder = 0;
  // Pages this transaction took from the file for new pages: they are the
  // commit's once it stands. Those whose content a rollback threw away go
  // back to the file once nothing can replay the journal any more.
  std::vector<uint32_t> m_allocatedPages;
  std::vector<uint32_t> m_discardedPages;
  // Pages a dead user's journal says it took off the free list, given back
  // by its recovery once the journal is gone.
  std::vector<uint32_t> m_takenPages;
  // Pages a dead user's commit freed after it stood, as its journal names
  // them; when there is such a record they replace the taken pages.
  std::vector<uint32_t> m_freedNamed;
  uint16_t m_fCommitStood = 0;
  char m_userName[kPfUserNameSize] = {};
  uint32_t m_changedResidues[8] = {};  // 256 bits
  CDLong m_wordCount;
  uint32_t m_progressTotal = 0;
  uint32_t m_progressDone = 0;
  intptr_t m_progressUser = 0;
  COMPLETIONPROC m_progressProc = nullptr;
  // The commit's progress callback, kept for the whole commit.
  COMPLETIONPROC m_commitProc = nullptr;
  intptr_t m_commitUser = 0;
  bool m_hasOwner = false;
};

// The page-file transaction under a corpus transaction, and the view of the
// corpus file under it; null for a memory transaction.
inline CPageFileTransaction* PageFileOf(CTransaction* transaction) {
  return dynamic_cast<CPageFileTransaction*>(transaction);
}
inline CPageFileView* ViewOf(CTransaction* transaction) {
  CPageFileTransaction* file = PageFileOf(transaction);
  return file ? file->GetPageFile() : nullptr;
}
