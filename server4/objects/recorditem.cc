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

CORPUSITEMOPS RecordOps() {
  CORPUSITEMOPS ops = g_CorpusItemOps;
  ops.commit = &RecordCommit;
  ops.isReconcileNeeded = &RecordIsReconcileNeeded;
  ops.compareNames = &RecordCompareNames;
  return ops;
}
// Every record points at this table; its reconcile slot is the corpus
// layer's once registered.
CORPUSITEMOPS g_RecordOps = RecordOps();

}  // namespace

CBRecord::CBRecord() : CBRecord(nullptr) {}
CBRecord::CBRecord(CTransaction* t) : CCorpusItem(0, t), m_hText{} { SetOps(&g_RecordOps); }

void CBRecord::SetReconcileOp(RECONCILEPROC reconcile) {
  g_RecordOps.reconcile = reconcile ? reconcile : g_CorpusItemOps.reconcile;
}
