// CTransaction: the nested unit of work through which everything in a corpus
// is read and written (pages, named page addresses and streams, items in B+
// trees). Transactions form chains through their parents; each also nests by
// itself (StartSubTransaction, Commit, Rollback). The two kinds derive from
// it; a transaction is used by one task at a time and owns none of its
// parents. CASubTransaction and CADisableShareObj are scope holders on it.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/dlong.h"
#include "shared/progress.h"

class COpenSet;
class CRangeSet;
class CReadBlob;
class CReadWriteBlob;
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

class CTransaction {
 public:
  CTransaction();
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;

  // The kind's own step while its changes are committed into the parent.
  virtual void _CommitSpecific() {}
  virtual ~CTransaction();
  virtual int StartSubTransaction() = 0;
  virtual int CommitToParent(COMPLETIONPROC procedure, intptr_t user) = 0;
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

  // Local record sets, the universe, visible and reconcile sets, and the
  // commit into the parent. They work on record sets, which sit above the
  // transactions, and are defined with them (server4/localsets/); the
  // transactions reach that layer only through its registered hooks
  // (transhooks.h). A set handed out is the caller's unless said otherwise.
  void AddRecordToLocalSet(YELLOW_STREAM stream, const CTumbler* record);
  void RemoveRecordFromLocalSet(YELLOW_STREAM stream, const CTumbler* record);
  void FlushLocalSet(YELLOW_STREAM stream);
  // A copy in `into` of the stream's set, or null when the stream is empty.
  Set* GetLocalSet(CTransaction* into, YELLOW_STREAM stream);
  void RemoveLocalSet(YELLOW_STREAM stream);
  uint32_t NeedToUpdateIndex(CTransaction* into);
  Set* GetLocalUniverseSet(int withPending);
  void ReleaseLocalUniverseSet(Set* set);
  void FlushLocalUniverseCache();
  Set* GetLocalVisibleSet(CTransaction* into);
  void ReleaseLocalVisibleSet(Set* set);
  void FlushLocalVisibleCache();
  Set* GetLogicalReconcileNeededSet(CTransaction* into);
  Set* GetLogicalReconciledSet(CTransaction* into);
  void UpdateYellowSet(YELLOW_STREAM stream, Set* minus);
  void RemoveYellowSet(YELLOW_STREAM stream);
  // Stores the open local sets under their streams; deletes them (their
  // working sets freed). Both through the set layer's hooks.
  void FlushOpenSets();
  void DeleteOpenSets();
  // Moves the items and local sets into the parent; raises when the set
  // layer has not registered its hooks.
  void _CommitToParent(COMPLETIONPROC procedure, intptr_t user);

  // Record lengths (stream 2), for ranking.
  void InitializeRecordLengthArray(CTransaction* into, const tagCRPID* field, CRangeSet* ranges,
                                   const tagCRPID* rangesId, int reset, uint32_t* count,
                                   uint32_t* average);
  void CreatePartitionLengthSet(CRangeSet* ranges, const tagCRPID* id, CTransaction* into);
  uint32_t GetRecordLength(const CTumbler* record);
  uint32_t GetSectionLength(const CTumbler* start, const CTumbler* end, uint32_t* count);
  void ReleaseRecordLengthArray();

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

  // What the set layer keeps in the transaction: the cached universe and
  // visible sets, the open sets of streams 4 to 10 and the record-length
  // tables (the reader over stream 2 and its position, the records it
  // covers, the partition-length blob and the ranges it was built for).
  Set* m_pUniverseCache = nullptr;
  Set* m_pVisibleCache = nullptr;
  COpenSet* m_pOpenSets[kOpenSetSlots] = {};
  CReadBlob* m_pLengthReader = nullptr;
  uint32_t m_lengthPosition = 0;
  Set* m_pLengthSet = nullptr;
  CReadWriteBlob* m_pPartitionLengths = nullptr;
  SCrpID m_partitionLengthsId;

 private:
  // Drops the cached sets and record-length tables (kept by the set layer).
  void DropCaches();
  // Defined with the set layer's operations.
  COpenSet*& OpenSetSlot(YELLOW_STREAM stream);
  // The transaction that holds the open and temporary sets.
  CTransaction* SetHome() { return m_pBase ? m_pBase : this; }
  friend class CLocalSetLayer;
  friend class CLengthCursor;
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
