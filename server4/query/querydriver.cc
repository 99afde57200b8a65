// The query driver: its life, the road of a query from text through the
// pending and current trees to the binder, its time slices and the
// progress it reports to the caller while a query tree is evaluated, and
// the worker loop of the asynchronous road.
#include "server4/query/querydriver.h"

#include <cstring>

#include "server4/objects/languageinfo.h"
#include "server4/query/binder.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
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
      m_queryText(corpus ? corpus->GetHeap() : nullptr),
      m_fAsync(asynchronous ? 1 : 0) {
  MarkQueryRunning(true);
}

CProcessQuery::~CProcessQuery() {
  ClearLangInfo();
  if (m_worker.IsRunning()) Quietly([&] { EndQuery(1); });
  if (m_pCurrentTree) {
    // What the tree evaluated serves the next query through the cache.
    Quietly([&] { m_pCurrentTree->CacheSets(m_pCorpus); });
    if (m_pBinder) m_pBinder->SetSelected(m_pCurrentTree->GetSelected());
    delete m_pCurrentTree;
  }
  delete m_pPendingTree;
  DeleteResults();
  delete m_pUniverse;
  MarkQueryRunning(false);
}

void CProcessQuery::ClearQueryRunning() { MarkQueryRunning(false); }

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

CBasicSet* CProcessQuery::TakeHitSet() {
  CBasicSet* set = m_pHitSet;
  m_pHitSet = nullptr;
  return set;
}

CBasicSet* CProcessQuery::TakePartitionHitSet() {
  CBasicSet* set = m_pPartitionHitSet;
  m_pPartitionHitSet = nullptr;
  return set;
}

void CProcessQuery::SetError(uint16_t code, const char* text) {
  m_errorCode = code;
  std::strncpy(m_szError, text ? text : "", sizeof m_szError - 1);
  m_szError[sizeof m_szError - 1] = 0;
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
  TLock<CMutex> lock(m_mutex);
  if (!m_pCurrentTree || !m_pPendingTree) return 0;
  return m_pCurrentTree->CompareCurrent(m_pPendingTree);
}

int16_t CProcessQuery::Call(uint32_t code, uintptr_t value) {
  if (!m_pCallback) return 0;
  // Whatever the caller calls from here must not change what the query is
  // walking: guarded entry points refuse.
  CCallerCallback calling;
  return m_pCallback(m_clientData, code, value);
}

void CProcessQuery::UpdateQuery(const char* text) {
  TLock<CMutex> lock(m_mutex);
  m_queryText.Assign(text ? text : "");
  const bool hadPending = m_pPendingTree != nullptr;
  delete m_pPendingTree;
  m_pPendingTree = nullptr;
  LanguageInfo* language = m_pCorpus->GetLanguageInfo();
  if (language) language->SeizeLock();
  try {
    m_pPendingTree = CCorpusQueries(*m_pCorpus).CreateQueryTree(m_queryText);
  } catch (...) {
    if (language) language->ReleaseLock();
    throw;
  }
  if (language) language->ReleaseLock();
  if (!hadPending) {
    m_flags |= kWorkSignalled;
    m_workEvent.SetState(1);
  }
  m_flags |= kQueryChanged;
}

void CProcessQuery::TakeUniverse(int selected) {
  CSmartSet* universe = m_pBinder ? m_pBinder->GetUniverse(selected) : nullptr;
  delete m_pUniverse;
  m_pUniverse = universe;
  m_universeSelected = selected ? 1 : 0;
  ++m_universeSerial;
}

void CProcessQuery::SetUniverse(CBinder* binder) {
  if (binder) m_pBinder = binder;
  TLock<CMutex> lock(m_mutex);
  const CQueryTree* tree = m_pPendingTree ? m_pPendingTree : m_pCurrentTree;
  TakeUniverse(tree ? tree->GetSelected() : 0);
}

bool CProcessQuery::SetsFitUniverse(const CQueryTree* tree) const {
  return m_evaluatedSerial == m_universeSerial && tree->GetSelected() == m_universeSelected;
}

int CProcessQuery::RotateTrees() {
  CASubTransaction level(m_pCorpus->GetScratchTransaction());
  TLock<CMutex> lock(m_mutex);
  int result = 0;
  if (!m_pPendingTree) {
    result = 0;
  } else if (!m_pCurrentTree) {
    m_pCurrentTree = m_pPendingTree;
    m_pPendingTree = nullptr;
    result = 1;
  } else if (m_pCurrentTree->Compare(m_pPendingTree)) {
    // The same query: what was evaluated stays unless the universe moved.
    result = m_pHitSet ? 0 : 1;
    const bool selectedChanged = m_pCurrentTree->GetSelected() != m_pPendingTree->GetSelected();
    if (selectedChanged || (m_evaluatedSerial != 0 && m_evaluatedSerial != m_universeSerial)) {
      m_pCurrentTree->SetSelected(m_pPendingTree->GetSelected());
      m_pCurrentTree->ResetHitCount();
      m_pCurrentTree->FreeSets();
      m_pCorpus->FlushSets();
      if (selectedChanged && m_pBinder) TakeUniverse(m_pCurrentTree->GetSelected());
      m_evaluatedSerial = 0;
      result = 1;
    }
    if (SCrpID(*m_pCurrentTree->GetPartitionID()) != *m_pPendingTree->GetPartitionID()) {
      m_pCurrentTree->SetPartitionID(m_pPendingTree->GetPartitionID());
      m_pCurrentTree->ResetHitCount();
      result = 1;
    }
    const bool errorChanged =
        m_pCurrentTree->IsError() != m_pPendingTree->IsError() ||
        (m_pCurrentTree->IsError() &&
         std::strcmp(m_pCurrentTree->GetError(), m_pPendingTree->GetError()) != 0);
    if (errorChanged) {
      m_pCurrentTree->SetError(m_pPendingTree->RemoveError());
      if (!result && m_pCallback) Call(kCallbackResults, 0);
    }
    delete m_pPendingTree;
    m_pPendingTree = nullptr;
  } else {
    // A different query. Sets made in one universe are no answer in
    // another, so they pass on only when both trees run in the universe
    // the current tree's sets were made in.
    if (m_pCurrentTree->GetSelected() == m_pPendingTree->GetSelected() &&
        SetsFitUniverse(m_pCurrentTree)) {
      m_pPendingTree->TransferSets(m_pCurrentTree);
      m_pCurrentTree->CacheSets(m_pCorpus);
      if (m_pBinder) m_pBinder->SetSelected(m_pCurrentTree->GetSelected());
    } else {
      m_pCorpus->FlushSets();
      if (m_pBinder && m_pPendingTree->GetSelected() != m_universeSelected) {
        TakeUniverse(m_pPendingTree->GetSelected());
      }
    }
    delete m_pCurrentTree;
    m_pCurrentTree = m_pPendingTree;
    m_pPendingTree = nullptr;
    result = 1;
  }
  if (result) DeleteResults();
  m_flags &= ~kWorkSignalled;
  lock.Reset();
  level.Commit();
  return result;
}

void CProcessQuery::Evaluate() {
  if (!m_pCurrentTree) return;
  DeleteResults();
  if (m_evaluatedSerial != 0 && m_evaluatedSerial != m_universeSerial) {
    // What the tree holds was made in an earlier universe.
    m_pCurrentTree->FreeSets();
    m_pCurrentTree->ResetHitCount();
  }
  m_pCurrentTree->DoQuery(m_pCorpus, m_pUniverse, this, &m_pHitSet, &m_pPartitionHitSet);
  m_evaluatedSerial = m_universeSerial;
}

void CProcessQuery::EndQuery(int cancel) {
  {
    TLock<CMutex> lock(m_mutex);
    m_flags |= cancel ? kCancel : kEndRequested;
    m_workEvent.SetState(1);
  }
  m_doneEvent.Wait();
}

void CProcessQuery::ReportPartition() {
  if (!m_pCallback || !m_pCurrentTree) return;
  const tagCRPID* partition = m_pCurrentTree->GetPartitionID();
  if (SCrpID(*partition) == m_reportedPartition) return;
  m_reportedPartition = *partition;
  Call(kCallbackPartition, reinterpret_cast<uintptr_t>(&m_reportedPartition));
}

int16_t CProcessQuery::ReportHits() {
  const int32_t hits = m_pCurrentTree ? m_pCurrentTree->GetHitCount() : 0;
  return Call(kCallbackHits, static_cast<uint32_t>(hits < 0 ? 0 : hits));
}

int CProcessQueryThread::Run() {
  CProcessQuery* driver = m_pDriver;
  if (!driver) return 0;
  frame_detail::SetCurrentContext(driver->GetContextHandle());
  m_fRunning = 1;
  try {
    for (bool done = false; !done;) {
      driver->GetWorkEvent().Wait();
      driver->GetWorkEvent().SetState(0);
      const uint32_t flags = driver->GetFlags();
      if (flags & CProcessQuery::kCancel) break;
      if (flags & CProcessQuery::kEndRequested) done = true;
      if (driver->RotateTrees()) {
        RetryChanged(driver->GetCorpus(), [&] { driver->Evaluate(); });
      }
      if (driver->GetFlags() & CProcessQuery::kCancelRaised) {
        driver->ClearFlags(CProcessQuery::kCancelRaised);
        continue;
      }
      driver->ReportPartition();
      driver->ReportHits();
    }
  } catch (const CException& e) {
    driver->SetError(e.GetType(), e.GetMessage());
  } catch (...) {
    driver->SetError(1, "");
  }
  m_fRunning = 0;
  driver->GetDoneEvent().SetState(1);
  return 0;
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
    } else if (m_pCallback && Call(kCallbackTimeSlice, 0) == -1) {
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
      ReportPartition();
      if (Call(kCallbackResults, 0) == -1) m_flags |= kCancel;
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
