// The query driver: its life, its time slices and the progress it reports
// to the caller while a query tree is evaluated.
#include "server4/query/querydriver.h"

#include "server4/objects/languageinfo.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

namespace {

// Marks the calling task as running a query, or clears the mark.
void MarkQueryRunning(bool on) {
  if (g_pSystemInfo.Valid()) g_pSystemInfo->SetState(SINFO_IN_QUERY, on);
}

template <typename F>
void Quietly(F step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

CProcessQuery::CProcessQuery(void* contextHandle, CCorpus* corpus, CBinder* binder,
                             ClientProc callback, intptr_t clientData, int asynchronous)
    : ShareTime(2),
      m_pCorpus(corpus),
      m_pContextHandle(contextHandle),
      m_pBinder(binder),
      m_pCallback(callback),
      m_clientData(clientData),
      m_fAsync(asynchronous ? 1 : 0) {
  MarkQueryRunning(true);
}

CProcessQuery::~CProcessQuery() {
  ClearLangInfo();
  if (m_pCurrentTree) {
    // What the tree evaluated serves the next query through the cache.
    Quietly([&] { m_pCurrentTree->CacheSets(m_pCorpus); });
    delete m_pCurrentTree;
  }
  delete m_pPendingTree;
  DeleteResults();
  delete m_pUniverse;
  MarkQueryRunning(false);
}

void CProcessQuery::SetCurrentTree(CQueryTree* tree) {
  if (tree == m_pCurrentTree) return;
  delete m_pCurrentTree;
  m_pCurrentTree = tree;
}

CQueryTree* CProcessQuery::TakeCurrentTree() {
  CQueryTree* tree = m_pCurrentTree;
  m_pCurrentTree = nullptr;
  return tree;
}

void CProcessQuery::SetPendingTree(CQueryTree* tree) {
  if (tree == m_pPendingTree) return;
  delete m_pPendingTree;
  m_pPendingTree = tree;
}

void CProcessQuery::SetUniverseSet(CSmartSet* universe) {
  if (universe == m_pUniverse) return;
  delete m_pUniverse;
  m_pUniverse = universe;
}

void CProcessQuery::DeleteResults() {
  delete m_pHitSet;
  m_pHitSet = nullptr;
  delete m_pPartitionHitSet;
  m_pPartitionHitSet = nullptr;
}

void CProcessQuery::SeizeLangInfoLock() {
  if (!m_pLangInfo) return;
  m_fLangLockHeld = 1;
  m_pLangInfo->SeizeLock();
}

void CProcessQuery::ReleaseLangInfoLock() {
  if (!m_fLangLockHeld) return;
  if (m_pLangInfo) m_pLangInfo->ReleaseLock();
  m_fLangLockHeld = 0;
}

int CProcessQuery::CompareTrees() {
  if (!m_pCurrentTree || !m_pPendingTree) return 0;
  return m_pCurrentTree->CompareCurrent(m_pPendingTree);
}

void CProcessQuery::Detach() {
  if (m_fDetached) return;
  m_fDetached = true;
  CTransaction* scratch = m_pCorpus ? m_pCorpus->GetScratchTransaction() : nullptr;
  CTransaction* changes = m_pCorpus ? m_pCorpus->GetChangesTransaction() : nullptr;
  m_pDetachedScratch = scratch ? scratch->setTimeObj(nullptr) : nullptr;
  m_pDetachedChanges = changes ? changes->setTimeObj(nullptr) : nullptr;
}

void CProcessQuery::Attach() {
  if (!m_fDetached) return;
  m_fDetached = false;
  // Whatever the transactions ticked before the pause, they tick again.
  if (CTransaction* scratch = m_pCorpus ? m_pCorpus->GetScratchTransaction() : nullptr) {
    scratch->setTimeObj(m_pDetachedScratch);
  }
  if (CTransaction* changes = m_pCorpus ? m_pCorpus->GetChangesTransaction() : nullptr) {
    changes->setTimeObj(m_pDetachedChanges);
  }
  m_pDetachedScratch = nullptr;
  m_pDetachedChanges = nullptr;
}

void CProcessQuery::RaiseCancel() {
  if (m_flags & kCancelRaised) return;
  m_flags |= kCancelRaised;
  CException::Throw(kCodeQueryCancelled, false, kPlaceQueryCancel, kMsgQueryCancelled);
}

void CProcessQuery::TimeSlice() {
  // No slice nests inside a slice: the callback may make the transactions
  // fetch pages.
  Detach();
  bool cancel = false;
  try {
    if (m_fAsync) {
      // A newer query that differs along the running path ends this
      // evaluation; otherwise a cancel from the caller does.
      if (m_flags & kWorkSignalled) {
        if (m_flags & kQueryChanged) {
          m_flags &= ~kQueryChanged;
          if (!CompareTrees()) cancel = true;
        }
      } else if (m_flags & kCancel) {
        cancel = true;
      }
    } else if (m_pCallback && m_pCallback(m_clientData, kCallbackTimeSlice, 0) == -1) {
      m_flags |= kCancel;
      cancel = true;
    }
  } catch (...) {
    Attach();
    throw;
  }
  Attach();
  if (cancel) RaiseCancel();
}

void CProcessQuery::Results() {
  Detach();
  try {
    if (m_fAsync) m_flags |= kQueryChanged;
    if (m_pCallback) {
      if (m_pCurrentTree) {
        const tagCRPID* partition = m_pCurrentTree->GetPartitionID();
        if (SCrpID(*partition) != m_reportedPartition) {
          m_reportedPartition = *partition;
          m_pCallback(m_clientData, kCallbackPartition,
                      reinterpret_cast<uintptr_t>(&m_reportedPartition));
        }
      }
      if (m_pCallback(m_clientData, kCallbackResults, 0) == -1) m_flags |= kCancel;
    }
  } catch (...) {
    Attach();
    throw;
  }
  Attach();
  // A slice that came while a set was freeing its pages raised the cancel
  // where the clean-up swallows every failure; the evaluation, which never
  // calls here once the cancel reached it, hears it between its steps.
  if (m_flags & kCancelRaised) {
    CException::Throw(kCodeQueryCancelled, false, kPlaceQueryCancel, kMsgQueryCancelled);
  }
}
