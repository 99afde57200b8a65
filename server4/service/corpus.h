// CCorpus: one open corpus as a caller sees it through one corpus handle.
// It holds the chain of transactions over the corpus file and its master
// files, the private heap, the lists of records, objects and binders opened
// through it, the corpus registry helpers, the access mode and the
// notifications the transactions send after a page-cache flush or a roll
// back. Opening and creating fill an empty object; a session deletes it to
// close the corpus. One task uses a corpus object at a time.
//
// The transaction chain, head first:
//   changes transaction -> main transaction -> master transactions ...
// The changes transaction is where edits are made: a memory transaction over
// the main transaction when the corpus may be written by others too (access
// 1 to 3), the main transaction itself when it is read only (0) or being
// created (4). The scratch transaction is a parentless memory transaction
// for temporary work. The corpus owns every transaction of its chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server4/objects/corpusitem.h"
#include "server4/sets/setcache.h"
#include "server4/storage/page/pagetypes.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/crpid.h"
#include "shared/cstring.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CSession;
class LanguageInfo;

// Access modes a corpus gives meaning to.
enum : CRP_OPENTYPE {
  kAccessReadOnly = 0,
  kAccessShared = 1,
  kAccessSharedOther = 2,
  kAccessExclusive = 3,
  kAccessCreating = 4,
};

// What a corpus lists and deletes when it closes: records, embedded objects
// and binders opened through it derive from this. A member's id (null when
// it has none) is what RecordIsOpened and ObjectIsOpened compare.
class CCorpusMember : public CHeapObject, public CBNode {
 public:
  CCorpusMember() = default;
  virtual ~CCorpusMember() = default;
  CCorpusMember(const CCorpusMember&) = delete;
  CCorpusMember& operator=(const CCorpusMember&) = delete;

  virtual const tagCRPID* GetMemberID() const { return nullptr; }
};

// Called once per file of the transaction chain; a memory transaction passes
// a null path.
using CORPUSFILESPROC = void (*)(intptr_t data, const char* path);

class CCorpus : public CHeapObject, public CNotifyOfCacheCleanup, public CNotifyOfRollback {
 public:
  // An empty corpus of `session` whose memory comes from `heap` (owned from
  // now on; destroyed with the corpus). Opening or creating fills it.
  CCorpus(CSession* session, tagHEAP* heap, uintptr_t clientParameter);
  // Closes the corpus: objects, records and binders first, then uncommitted
  // changes are rolled back and the transactions deleted, last the heap.
  virtual ~CCorpus();
  CCorpus(const CCorpus&) = delete;
  CCorpus& operator=(const CCorpus&) = delete;

  // Takes over the transaction over the corpus file (its parents are the
  // master files, owned too) and builds the rest of the chain for its access
  // mode: a new scratch transaction, and a changes transaction over `main`
  // in modes 1 to 3. `accessFixed` forbids later access changes. Called once,
  // by opening or creating.
  void AttachMainTransaction(CTransaction* main, bool accessFixed);

  // Accessors.
  CTransaction* GetMasterTransaction() const { return m_pMasterTrans; }
  CTransaction* GetMainTransaction() const { return m_pMainTrans; }
  CTransaction* GetChangesTransaction() const { return m_pChangesTrans; }
  CTransaction* GetScratchTransaction() const { return m_pScratchTrans; }
  // The transaction of a running index update, null outside one. The corpus
  // deletes it when it is still set at destruction.
  CTransaction* GetIndexTransaction() const { return m_pIndexTrans; }
  void SetIndexTransaction(CTransaction* transaction) { m_pIndexTrans = transaction; }
  tagHEAP* GetHeap() const { return m_pHeap; }
  const char* GetUCL() const { return m_ucl; }
  void SetUCL(const char* path) { m_ucl.Assign(path ? path : ""); }
  CSession* GetSession() const { return m_pSession; }
  uintptr_t GetClientParam() const { return m_clientParam; }
  const char* GetUserName() const { return m_userName; }
  void SetUserName(const char* name);
  // The access mode of the main transaction (0 without one).
  CRP_OPENTYPE GetAccess() const;
  bool IsWriteable() const { return m_fWriteable != 0; }
  bool IsAccessFixed() const { return m_fAccessFixed != 0; }
  uint32_t GetRights() const { return m_rights; }
  void SetRights(uint32_t rights) { m_rights = rights; }
  const tagCRPID* GetTextID() const { return &m_textId; }
  void SetTextID(const tagCRPID& id) { m_textId = id; }
  uint16_t GetVersion() const { return m_version; }
  void SetVersion(uint16_t version) { m_version = version; }
  bool GetReconcileNeeded() const { return m_fReconcileNeeded != 0; }
  void SetReconcileNeeded(bool needed) { m_fReconcileNeeded = needed ? 1 : 0; }
  uint16_t GetCompressionLevel() const { return m_compressionLevel; }
  uint16_t GetMaxTumbler() const { return m_maxTumbler; }
  bool IndexHeadings() const { return m_fIndexHeadings != 0; }
  uint16_t GetNumLevels() const { return m_numLevels; }
  // The language module of the master file, looked up once and kept.
  LanguageInfo* GetLanguageInfo();
  // Sets the corpus title through the changes transaction.
  void SetTitle(const char* title);

  // Access and consistency.
  // True when the corpus now has access `mode`. Read only <-> write access
  // puts a memory transaction over the main one or rolls it back.
  bool ChangeAccess(CRP_OPENTYPE mode);
  // Makes sure the corpus may be written; else code 1, message 4116 with the
  // corpus path.
  void PrepareWriteOperation();
  // Starts a new level on the changes transaction (and on the main one when
  // they differ), after a commit or a roll back.
  void StartTransaction();

  // Flushing and notifications.
  // Flushes the page caches of the chain, the corpus's own caches and, unless
  // `keepHeadingSet`, the fast heading set.
  void FlushCache(int keepHeadingSet);
  // Drops the cached record sets and the cached security set.
  void FlushSets();
  // The recently built level, range and query sets.
  CSetCache& GetSetCache() { return m_setCache; }
  void PageCacheFlushed() override;
  void TransactionRolledBack() override;

  // Calls `callback` with the file path of every transaction of the chain,
  // head first; a null callback does nothing.
  void EnumFilesUsed(CORPUSFILESPROC callback, intptr_t data) const;

  // Open records, objects and binders. The corpus deletes those still listed
  // when it is destroyed: objects first, then records, then binders.
  void AddRecord(CCorpusMember* record) { m_records.Add(record); }
  void RemoveRecord(CCorpusMember* record) { m_records.Remove(record); }
  void AddObject(CCorpusMember* object) { m_objects.Add(object); }
  void RemoveObject(CCorpusMember* object) { m_objects.Remove(object); }
  void AddBinder(CCorpusMember* binder) { m_binders.Add(binder); }
  void RemoveBinder(CCorpusMember* binder) { m_binders.Remove(binder); }
  TDList<CCorpusMember>& GetBinderList() { return m_binders; }
  bool RecordIsOpened(const tagCRPID* id) const;
  bool ObjectIsOpened(const tagCRPID* id) const;

  // The item descriptors and item caches of this corpus; its items work in
  // the changes transaction.
  CCorpusItems* GetItems() { return &m_items; }

  // A second corpus over the corpus this one was copied from (owned).
  CCorpus* GetOldMaster() const { return m_pOldMaster; }
  void SetOldMaster(CCorpus* master) { m_pOldMaster = master; }

 private:
  // Rolls `transaction` back level by level until nothing is left to undo.
  static void RollbackAll(CTransaction* transaction);
  static void DeleteMembers(TDList<CCorpusMember>& list);
  static bool IsListed(const TDList<CCorpusMember>& list, const tagCRPID* id);
  void DeleteTransactions();

  CTransaction* m_pMasterTrans = nullptr;
  CTransaction* m_pMainTrans = nullptr;
  CTransaction* m_pChangesTrans = nullptr;
  CTransaction* m_pIndexTrans = nullptr;
  CTransaction* m_pScratchTrans = nullptr;
  char m_userName[28] = {};
  uint16_t m_fWriteable = 0;
  uint16_t m_fAccessFixed = 0;
  uint16_t m_fNeedsIndex = 0;
  uint32_t m_masterLevels = 0;
  tagHEAP* m_pHeap;
  CString m_ucl;
  CSession* m_pSession;
  TDList<CCorpusMember> m_records;
  TDList<CCorpusMember> m_objects;
  TDList<CCorpusMember> m_binders;
  CSetCache m_setCache;
  CCorpus* m_pOldMaster = nullptr;
  tagCRPID m_textId{};
  uint16_t m_fReconcileNeeded = 0;
  uint16_t m_numLevels = 0;
  uintptr_t m_clientParam;
  uint16_t m_version = 0;
  LanguageInfo* m_pLanguageInfo = nullptr;
  uint16_t m_compressionLevel = 0;
  uint16_t m_maxTumbler = 0;
  uint16_t m_fIndexHeadings = 0;
  uint32_t m_rights = 0xffffffffu;
  CCorpusItems m_items;
};
