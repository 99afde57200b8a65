// Reconcile modules: the context of a run and its callback table.
#include "server4/service/reconcilemodule.h"

#include <algorithm>

#include "server4/service/corpus.h"

ReconcileData::ReconcileData(CTransaction* work, CCorpus* corpus)
    : m_pCorpus(corpus), m_pWork(work) {}

ReconcileData::~ReconcileData() = default;

void ReconcileData::SetRef(SRV_REC_TEXT_TYPE type, CTransaction* transaction, VHANDLE handle,
                           VSTREAM_PARTITION partition, int level) {
  if (type >= kTextTypes) return;
  ReconcileTextRef& ref = m_refs[type];
  ref.transaction = transaction;
  ref.handle = handle;
  ref.partition = partition;
  ref.level = static_cast<uint16_t>(level);
}

void ReconcileData::ClearRefs() {
  for (ReconcileTextRef& ref : m_refs) ref = ReconcileTextRef{};
  ClearHandle();
}

void ReconcileData::ClearHandle() {
  m_result = g_vhNull;
  m_resultLevel = 0;
  m_fHasResult = false;
}

void ReconcileData::SetResult(VHANDLE handle, uint16_t level) {
  m_result = handle;
  m_resultLevel = level;
  m_fHasResult = true;
}

void ReconcileData::AddWriter(CReconcileWriteHandle* writer) { m_writers.push_back(writer); }

bool ReconcileData::IsWriter(const CReconcileWriteHandle* writer) const {
  return writer && std::find(m_writers.begin(), m_writers.end(), writer) != m_writers.end();
}

void ReconcileData::RemoveWriter(CReconcileWriteHandle* writer) {
  m_writers.erase(std::remove(m_writers.begin(), m_writers.end(), writer), m_writers.end());
}
