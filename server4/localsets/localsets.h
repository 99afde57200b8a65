// The record-set side of a transaction: its local record sets (streams 4 to
// 10), its universe, visible and reconcile sets, the record lengths for
// ranking and the commit of a transaction into its parent. CTransactionLocalSets
// works on the transaction it is made with; what it keeps per transaction
// (cached sets, open sets, record-length tables) lives in the transaction's
// set state (CTransactionSetState), made here on first use.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/progress.h"

class COpenSet;
class CParentCommitItems;
class CRangeSet;
class CTransaction;
class CTumbler;
class Set;

// The record set of a field in a transaction, which the record lengths
// follow: nonzero with its handle when `transaction` itself holds it. The
// item model above implements it.
class CFieldRecordSource {
 public:
  virtual int FieldRecordSet(CTransaction* transaction, const tagCRPID* field, VHANDLE* handle) = 0;

 protected:
  ~CFieldRecordSource() = default;
};

class CLocalSetState;

class CTransactionLocalSets {
 public:
  explicit CTransactionLocalSets(CTransaction* transaction) : m_pTransaction(transaction) {}
  // With the field record sets the record lengths need.
  CTransactionLocalSets(CTransaction* transaction, CFieldRecordSource* fields)
      : m_pTransaction(transaction), m_pFields(fields) {}

  // A set handed out is the caller's unless said otherwise.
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
  // working sets freed).
  void FlushOpenSets();
  void DeleteOpenSets();
  // Commits the transaction into its parent: its pages, its local sets and,
  // through `items` when given, its items.
  int CommitToParent(CParentCommitItems* items, COMPLETIONPROC procedure, intptr_t user);

  // Record lengths (stream 2), for ranking. Initialising needs the field
  // record sets (the two-argument constructor).
  void InitializeRecordLengthArray(CTransaction* into, const tagCRPID* field, CRangeSet* ranges,
                                   const tagCRPID* rangesId, int reset, uint32_t* count,
                                   uint32_t* average);
  void CreatePartitionLengthSet(CRangeSet* ranges, const tagCRPID* id, CTransaction* into);
  uint32_t GetRecordLength(const CTumbler* record);
  uint32_t GetSectionLength(const CTumbler* start, const CTumbler* end, uint32_t* count);
  void ReleaseRecordLengthArray();

 private:
  COpenSet*& OpenSetSlot(YELLOW_STREAM stream);
  // The state kept in the transaction, made on first use.
  CLocalSetState& State();
  // The transaction that holds the open and temporary sets.
  CTransaction* SetHome() const;

  CTransaction* m_pTransaction;
  CFieldRecordSource* m_pFields = nullptr;
};

// The physical memory, in bytes, against which the record-length layer
// decides whether to keep a table of range lengths (HpTotalPhysicalRAM
// unless replaced; null puts it back).
using MEMORYSIZEPROC = uint32_t (*)();
void LocalSetsMemorySource(MEMORYSIZEPROC source);
uint32_t LocalSetsMemory();
