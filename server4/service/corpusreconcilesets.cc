// The reconcile sets the binders of a corpus show: the records marked
// reconciled and the records marked as needing reconciliation, as the
// caller may see them.
#include <memory>

#include "server4/localsets/localsets.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "shared/exception.h"

namespace {

// The logical set restricted by the security set, or a new empty set of the
// scratch transaction when nothing is marked.
Set* Visible(CCorpus* corpus, Set* logical) {
  if (logical) {
    try {
      return corpus->ApplySecuritySet(logical);
    } catch (...) {
      delete logical;
      throw;
    }
  }
  auto* empty = new (corpus->GetHeap(), 0) Set;
  if (!empty) CException::Throw(1, false, kPlaceBinderReconcileMemory, kMsgOutOfMemory);
  std::unique_ptr<Set> hold(empty);
  empty->setRelease(1);
  empty->Construct(corpus->GetScratchTransaction(), static_cast<const VHANDLE*>(nullptr));
  return hold.release();
}

}  // namespace

Set* CCorpusReconcile::_GetReconciledSet() {
  CCorpus& corpus = GetCorpus();
  return Visible(&corpus, CTransactionLocalSets(corpus.GetChangesTransaction())
                              .GetLogicalReconciledSet(corpus.GetScratchTransaction()));
}

Set* CCorpusReconcile::_GetReconcileNeededSet() {
  CCorpus& corpus = GetCorpus();
  return Visible(&corpus, CTransactionLocalSets(corpus.GetChangesTransaction())
                              .GetLogicalReconcileNeededSet(corpus.GetScratchTransaction()));
}

void CCorpusReconcile::_ReleaseReconciledSet(Set* set) { delete set; }

void CCorpusReconcile::_ReleaseReconcileNeededSet(Set* set) { delete set; }

void CCorpusReconcile::_FlushBinderReconcileSets() {
  for (TDListIterator<CCorpusMember> it(GetCorpus().GetBinderList());
       CCorpusMember* binder = it.Current(); ++it) {
    if (CCorpusBinder* b = CCorpusBinder::Of(binder)) b->FreeReconcileSets();
  }
}
