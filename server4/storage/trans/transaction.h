// CTransaction: the nested unit of work through which everything in a corpus
// is read and written (pages, named page addresses and streams, items in B+
// trees). Transactions form chains through their parents; each also nests by
// itself (StartSubTransaction, Commit, Rollback). The two kinds derive from
// it; a transaction is used by one task at a time and owns none of its
// parents. CASubTransaction and CADisableShareObj are scope holders on it.
#pragma once

#include <cstdint>
#include <memory>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/dlong.h"
#include "shared/progress.h"

class CTransaction;
class CTumbler;
class LanguageInfo;
class Set;
class ShareTime;

// The named streams of a transaction's local record sets (the record
// lengths and the universe are named with the page types).
enum : YELLOW_STREAM {
  kStreamOutOfIndex = 4,      // records taken out of the index
  kStreamClosed = 5,          // records closed since the last index update
  kStreamPending = 6,         // records pending against the universe
  kStreamReconcileNeeded = 7,
  kStreamReconciled = 8,
  kStreamReconcileChanged = 9,  // reconcile state changed to needed or reconciled
  kStreamUnreconciled = 10,     // records taken out of the reconciled set
  kFirstOpenSetStream = 4,
  kOpenSetSlots = 7,            // streams 4 to 10
};

class CNotifyOfRollback {
 public:
  virtual void TransactionRolledBack() = 0;

 protected:
  ~CNotifyOfRollback() = default;
};

class CNotifyOfCacheCleanup {
 public:
  virtual void PageCacheFlushed() = 0;

 protected:
  ~CNotifyOfCacheCleanup() = default;
};

// What moves into the parent with a transaction's pages and local sets:
// the items of every kind, and the stored heading links regenerated over the
// parent on the way. Declared here and implemented above (the item model
// and the corpus); the owner of the chain hands it to the local-set layer's
// commit into the parent.
class CParentCommitItems {
 public:
  // Commits every item of every kind that `child` holds into `parent`, with
  // the records of the child's universe `universe`, reporting through the
  // procedure (MultiCompletionProc with a progress record as its data).
  virtual void CommitAllItems(CTransaction* child, Set* universe, CTransaction* parent,
                              COMPLETIONPROC procedure, intptr_t user) = 0;
  // Regenerates the stored heading links over `parent`, attached to its own
  // parent again for the call.
  virtual void GenerateFastSet(CTransaction* parent) = 0;

 protected:
  ~CParentCommitItems() = default;
};

// What a layer above keeps per transaction (the local record sets' caches,
// open sets and record-length tables), owned by the transaction, which tells
// it what it must hear: the caches are flushed, the first level is rolled
// back.
class CTransactionSetState {
 public:
  virtual ~CTransactionSetState() = default;
  virtual void CachesFlushed(CTransaction* transaction) = 0;
  virtual void FirstLevelRolledBack(CTransaction* transaction) = 0;
};

// What a transaction's commit into its parent moves besides its pages: the
// local record sets and, with them, the items. The committer (the local-set
// layer) hands it to CommitToParent.
class CParentCommit {
 public:
  // Before the commit's own level opens: stores what a failed commit must
  // leave in the transaction.
  virtual void Prepare(CTransaction* child) = 0;
  // Inside the commit's level: moves the sets and items into the parent.
  virtual void CommitIntoParent(CTransaction* child, COMPLETIONPROC procedure, intptr_t user) = 0;

 protected:
  ~CParentCommit() = default;
};

class CTransaction {
 public:
  CTransaction();
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;

  // The kind's own step while its changes are committed into the parent.
  virtual void _CommitSpecific() {}
  virtual ~CTransaction();
  virtual int StartSubTransaction() = 0;
  // Moves the changes into the parent; `sets` moves the local sets and items
  // with them (null: only the pages move, and a memory transaction, whose
  // pages are its own, refuses a level that holds changes).
  virtual int CommitToParent(CParentCommit* sets, COMPLETIONPROC procedure, intptr_t user) = 0;
  virtual int Commit(COMPLETIONPROC procedure, intptr_t user);
  virtual int Rollback(int flags);
  virtual uint32_t GetVersion() = 0;
  virtual uint32_t ResetVersion() = 0;
  virtual uint32_t ReservePages(uint16_t* count) = 0;
  virtual void CancelPageReservation(uint32_t first, uint16_t count) = 0;
  virtual void NewPage(PAGEHANDLE* handle) = 0;
  virtual void GetPage(int forWriting, PAGEHANDLE* handle) = 0;
  virtual void ReleasePage(PAGEHANDLE* handle) = 0;
  virtual void DeletePage(PAGEHANDLE* handle) = 0;
  virtual uint32_t GetAddress(YELLOW_NAME name) = 0;
  virtual void SetAddress(YELLOW_NAME name, uint32_t page) = 0;
  virtual VHANDLE GetStream(YELLOW_STREAM name) = 0;
  virtual void SetStream(YELLOW_STREAM name, const VHANDLE& handle) = 0;
  virtual char* GetTitle(char* buffer) = 0;
  virtual void SetTitle(const char* title) = 0;
  virtual CRP_OPENTYPE GetAccess() = 0;
  virtual int ChangeAccess(CRP_OPENTYPE type) = 0;
  virtual void GetWriteControl() = 0;
  virtual void ReleaseWriteControl() = 0;
  virtual void FlushCache();
  virtual void AddCacheNotifyClass(CNotifyOfCacheCleanup*) {}
  virtual void RemoveCacheNotifyClass(CNotifyOfCacheCleanup*) {}
  virtual void ChangeUserName(const char* name) = 0;
  virtual uint16_t GetUserID() = 0;
  virtual LanguageInfo* GetLanguageInfo() = 0;
  virtual CDLong GetMyWordCount() = 0;
  virtual void UpdateWordCount(CDLong change) = 0;
  virtual const char* GetFilePath() { return nullptr; }

  void SetParent(CTransaction* parent) { m_pParent = parent; }
  CTransaction* GetParent() const { return m_pParent; }
  CTransaction* GetBaseTransaction() const { return m_pBase; }
  void SetRollbackNotify(CNotifyOfRollback* notify) { m_pRollbackNotify = notify; }
  bool IsMemTransaction() const { return m_fMemTransaction != 0; }
  bool IsReplica() const { return m_fReplica != 0; }
  bool IsWriteable() const { return m_fReadOnly == 0; }
  bool HasIndexTerms() const { return m_fIndexTerms != 0; }
  void SetIndexTerms(int on) { m_fIndexTerms = on ? 1 : 0; }
  uint16_t GetLevel() const { return m_level; }
  ShareTime* GetTimeObj() const { return m_pTimeObj; }
  // Sets the time-slice object here and on every parent; returns the old one.
  ShareTime* setTimeObj(ShareTime* object);
  uint16_t GetPageLockCount(PAGEHANDLE* handle);

  // What the local-set layer keeps in this transaction (null until it is
  // first used); the transaction owns it and tells it when its caches go and
  // when its first level is rolled back.
  CTransactionSetState* GetSetState() const { return m_pSetState.get(); }
  void SetSetState(std::unique_ptr<CTransactionSetState> state) { m_pSetState = std::move(state); }

 protected:
  // The memory transaction's base and flags are set by its constructor.
  void SetBaseTransaction(CTransaction* base) { m_pBase = base; }

  CTransaction* m_pParent = nullptr;
  CTransaction* m_pBase;
  CNotifyOfRollback* m_pRollbackNotify = nullptr;
  uint16_t m_fMemTransaction = 0;
  uint16_t m_fReplica = 0;
  ShareTime* m_pTimeObj = nullptr;
  uint16_t m_fReadOnly = 1;
  uint16_t m_fIndexTerms = 0;
  uint16_t m_level = 0;

 protected:
  // Tells the local-set state that the first level is rolled back (or the
  // transaction goes): its open sets go.
  void FirstLevelRolledBack();

 private:
  // Tells the local-set state that the caches are flushed.
  void DropCaches();

  std::unique_ptr<CTransactionSetState> m_pSetState;
};

// Opens a level of a transaction; rolls it back at the end of the scope
// unless committed.
class CASubTransaction {
 public:
  explicit CASubTransaction(CTransaction* transaction) : m_pTransaction(transaction) {
    transaction->StartSubTransaction();
  }
  ~CASubTransaction() {
    if (m_pTransaction) m_pTransaction->Rollback(0);
  }
  CASubTransaction(const CASubTransaction&) = delete;
  CASubTransaction& operator=(const CASubTransaction&) = delete;

  int Commit(COMPLETIONPROC procedure = nullptr, intptr_t user = 0) {
    CTransaction* transaction = m_pTransaction;
    m_pTransaction = nullptr;
    return transaction->Commit(procedure, user);
  }

 private:
  CTransaction* m_pTransaction;
};

// Keeps the time-slice callback away from a transaction chain for a scope.
class CADisableShareObj {
 public:
  explicit CADisableShareObj(CTransaction* transaction)
      : m_pTransaction(transaction), m_pOld(transaction->setTimeObj(nullptr)) {}
  ~CADisableShareObj() { m_pTransaction->setTimeObj(m_pOld); }
  CADisableShareObj(const CADisableShareObj&) = delete;
  CADisableShareObj& operator=(const CADisableShareObj&) = delete;

 private:
  CTransaction* m_pTransaction;
  ShareTime* m_pOld;
};
