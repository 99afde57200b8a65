// The server's side of a reconcile module: the context of one reconciliation
// run (ReconcileData) and the callback table handed to the module
// (SetupCallback). The table's callbacks work on the run's corpus and its
// changes transaction; they read the three texts of the record being merged
// from the references the driver fills for that record, and leave the
// stream of the last text the module closed as the run's result.
//
// A run is one task's: the driver makes the context, fills the table, calls
// the module and destroys the context at the end; write handles the module
// left open are deleted then (their streams, if any, stay unreferenced in
// the work transaction). Temporary pages stay the module's.
#pragma once

#include <cstdint>
#include <vector>

#include "absrvrec.h"
#include "server4/storage/items/vpage.h"
#include "server4/service/reconciletext.h"
#include "server4/storage/page/pagetypes.h"

class CCorpus;
class CReconcileWriteHandle;
class CTransaction;

class ReconcileData {
 public:
  static constexpr unsigned kTextTypes = 3;

  ReconcileData(CTransaction* work, CCorpus* corpus);
  ~ReconcileData();
  ReconcileData(const ReconcileData&) = delete;
  ReconcileData& operator=(const ReconcileData&) = delete;

  // Fills the reference of one text type (0 to 2; others are ignored).
  void SetRef(SRV_REC_TEXT_TYPE type, CTransaction* transaction, VHANDLE handle,
              VSTREAM_PARTITION partition, int level);
  // Empties the three references and the result, for the next record.
  void ClearRefs();
  const ReconcileTextRef& GetRef(SRV_REC_TEXT_TYPE type) const { return m_refs[type]; }

  // The stream of the last write handle the module closed (null when none
  // was), with the compression level it was stored at.
  VHANDLE GetHandle() const { return m_result; }
  uint16_t GetLevel() const { return m_resultLevel; }
  // True once a write handle was closed since the last ClearHandle.
  bool HasResult() const { return m_fHasResult; }
  void ClearHandle();
  void SetResult(VHANDLE handle, uint16_t level);

  CCorpus* GetCorpus() const { return m_pCorpus; }
  CTransaction* GetWorkTransaction() const { return m_pWork; }

  // The write handles the module holds open; a handle not listed is not
  // the module's to use.
  void AddWriter(CReconcileWriteHandle* writer);
  bool IsWriter(const CReconcileWriteHandle* writer) const;
  void RemoveWriter(CReconcileWriteHandle* writer);

 private:
  CCorpus* m_pCorpus;
  CTransaction* m_pWork;
  VHANDLE m_result = g_vhNull;
  uint16_t m_resultLevel = 0;
  bool m_fHasResult = false;
  ReconcileTextRef m_refs[kTextTypes];
  std::vector<CReconcileWriteHandle*> m_writers;
};

// Fills the table's callbacks, its page size and its context; the error
// text is left as it is.
void SetupCallback(RECONCILECALLBACK* table, ReconcileData* data);
