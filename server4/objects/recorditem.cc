// Record items: committing a record into its parent stamps it with the
// commit's version; records are named by their position. Reconciling one
// with a parent corpus's copy needs the record module of the corpus layer,
// which registers it into the kind's slot.
#include "server4/objects/itemkinds.h"

namespace {

void RecordCommit(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t version,
                  CCorpusItem* scratch, Set* removed) {
  static_cast<CBRecord*>(self)->m_version = version;
  CCorpusItem::BaseCommit(self, tree, parent, version, scratch, removed);
}

int RecordIsReconcileNeeded(CCorpusItem*) { return 1; }

int RecordCompareNames(CCorpusItem* self, void*, CCorpusItem* other) {
  return static_cast<CBRecord*>(self)->m_tumbler.Compare(static_cast<CBRecord*>(other)->m_tumbler);
}

// The corpus layer's reconciliation of a record, once registered. A plain
// pointer, set before or after this file's tables are built, whatever the
// order in which the library's files start.
CBRecord::RECONCILEPROC g_pfnRecordReconcile = nullptr;

int RecordReconcile(CCorpusItem* self, void* data, uint32_t flags, CCorpusItem* parentCopy) {
  return g_pfnRecordReconcile ? g_pfnRecordReconcile(self, data, flags, parentCopy) : 0;
}

CORPUSITEMOPS RecordOps() {
  CORPUSITEMOPS ops = g_CorpusItemOps;
  ops.commit = &RecordCommit;
  ops.isReconcileNeeded = &RecordIsReconcileNeeded;
  ops.reconcile = &RecordReconcile;
  ops.compareNames = &RecordCompareNames;
  return ops;
}
const CORPUSITEMOPS kRecordOps = RecordOps();

}  // namespace

CBRecord::CBRecord() : CBRecord(nullptr) {}
CBRecord::CBRecord(CTransaction* t) : CCorpusItem(0, t), m_hText{} { SetOps(&kRecordOps); }

void CBRecord::SetReconcileOp(RECONCILEPROC reconcile) { g_pfnRecordReconcile = reconcile; }
