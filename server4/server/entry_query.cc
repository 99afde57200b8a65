// The entry points that run a binder's query: SRV_CHANGEQUERY evaluates in
// the caller's task and installs the result before it returns; the
// asynchronous road (begin, update, end) is refused, since no worker runs
// beside the caller here.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/query/binder.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/server/binderframe.h"
#include "server4/server/servererrors.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/storage/trans/transaction.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Records waiting to be indexed are indexed before a query reads the index.
void IndexFirst(CCorpus* corpus) {
  if (corpus->GetAccess() >= kAccessShared && corpus->Sets().NeedToUpdateIndex()) {
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  }
}

// The driver of one query for the scope, recorded as the binder's running
// query; deleted (and the record cleared) at the end.
class CARunningQuery {
 public:
  CARunningQuery(CBinder* binder, CProcessQuery* driver) : m_pBinder(binder), m_pDriver(driver) {
    if (!driver) CException::Throw(1, false, kPlaceQueryDriverMemory, kMsgOutOfMemory);
    binder->SetRunningQuery(driver);
  }
  ~CARunningQuery() { Reset(); }
  CARunningQuery(const CARunningQuery&) = delete;
  CARunningQuery& operator=(const CARunningQuery&) = delete;
  CProcessQuery* operator->() const { return m_pDriver; }
  CProcessQuery* Get() const { return m_pDriver; }
  // Ends the query now.
  void Reset() {
    if (!m_pDriver) return;
    if (m_pBinder->GetRunningQuery() == m_pDriver) m_pBinder->SetRunningQuery(nullptr);
    CProcessQuery* driver = m_pDriver;
    m_pDriver = nullptr;
    delete driver;
  }

 private:
  CBinder* m_pBinder;
  CProcessQuery* m_pDriver;
};

// Hands the driver's evaluated query to the binder, which owns the tree and
// the sets from then on. A failure leaves them with the driver.
void Install(CCorpus* corpus, CBinder* binder, CProcessQuery* driver) {
  uint32_t revision = 0;
  corpus->GetRevision(&revision);
  CQueryTree* tree = driver->GetCurrentTree();
  tree->CacheSets(corpus);
  binder->SetSelected(tree->GetSelected());
  binder->SetQueryChange(driver->GetQueryText(), driver->GetHitSet(),
                         driver->GetPartitionHitSet(), tree, revision != binder->GetRevision());
  driver->TakeHitSet();
  driver->TakePartitionHitSet();
  driver->TakeCurrentTree();
  binder->SetRevision(revision);
}

// The asynchronous driver running for the binder; code 1, message 1004
// when there is none.
CProcessQuery* AsyncDriver(CBinder* binder, uint16_t place) {
  CProcessQuery* driver = binder->GetRunningQuery();
  if (!driver || !driver->IsAsync()) CException::Throw(1, false, place, kMsgInvalidHandle);
  return driver;
}

// A failure that ended the worker reaches the caller.
void RaiseWorkerError(const CProcessQuery* driver) {
  if (driver->GetErrorCode()) {
    CException::ThrowText(driver->GetErrorCode(), false, kPlaceAsyncWorkerFailed,
                          driver->GetErrorText());
  }
}

}  // namespace

SRV_EXPORT uint16_t SRV_CHANGEQUERY(SRVBINDER* handle, const char* query, SRV_QUERYPROC callback,
                                    intptr_t data, uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  bool cancelled = false;
  const uint16_t code =
      BinderFrame(handle, errorBuffer, kFrameDefault, [&](CBinder* binder, CCorpus* c) {
        cancelled = false;
        IndexFirst(c);
        CASubTransaction level(c->GetScratchTransaction());
        if (!callback) {
          binder->SetNewQuery(query, 0);
        } else {
          CARunningQuery driver(binder, new (c->GetHeap(), 0) CProcessQuery(
                                            nullptr, c, binder, callback, data, 0));
          driver->UpdateQuery(query);
          driver->SetUniverse(binder);
          driver->RotateTrees();
          CQueryTree* tree = driver->GetCurrentTree();
          if (!tree) CException::Throw(1, false, kPlaceQueryDriverMemory, kMsgOutOfMemory);
          // The binder's last query ran in the other universe: the corpus's
          // caches start afresh.
          if (tree->GetSelected() != binder->GetSelected()) c->FlushCache(0);
          driver->Evaluate();
          driver->ClearFlags(CProcessQuery::kCancelRaised);
          if (!(driver->GetFlags() & CProcessQuery::kCancel)) {
            driver->ReportPartition();
            int16_t answer = 0;
            do {
              answer = driver->ReportHits();
            } while (answer == 1);
            binder->SetRunningQuery(nullptr);
            driver->ClearQueryRunning();
            if (answer != 0) {
              driver->SetFlags(CProcessQuery::kCancel);
            } else {
              Install(c, binder, driver.Get());
            }
          }
          if (driver->GetFlags() & CProcessQuery::kCancel) {
            cancelled = true;
            driver->DeleteResults();
          }
        }
        c->GetRevision(revisionOut);
        level.Commit();
      });
  if (code == 0 && cancelled) {
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceQueryRefused,
                                      kMsgCallerRefused);
  }
  return code;
}

SRV_EXPORT uint16_t SRV_BEGINASYNCQUERY(SRVBINDER* handle, const char* query,
                                        SRV_QUERYPROC callback, intptr_t data,
                                        uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  bool refused = false;
  const uint16_t code =
      BinderFrame(handle, errorBuffer, kFrameCurrent, [&](CBinder* binder, CCorpus* c) {
        refused = !g_pSystemInfo.Valid() || !g_pSystemInfo->GetState(SINFO_ASYNC_QUERIES);
        if (refused) return;
        SrvMgr_NotAllowedInQuery();
        IndexFirst(c);
        CASubTransaction level(c->GetScratchTransaction());
        auto* driver = new (c->GetHeap(), 0)
            CProcessQuery(binder->GetContextHandle(), c, binder, callback, data, 1);
        if (!driver) CException::Throw(1, false, kPlaceQueryDriverMemory, kMsgOutOfMemory);
        binder->SetRunningQuery(driver);
        try {
          driver->UpdateQuery(query);
          driver->SetUniverse(binder);
          c->GetRevision(revisionOut);
          driver->GetWorker().Construct(driver);
          driver->GetWorker().Start();
        } catch (...) {
          binder->SetRunningQuery(nullptr);
          delete driver;
          throw;
        }
        level.Commit();
      });
  if (code == 0 && refused) {
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceNoAsyncQueries,
                                      kMsgNoAsyncQueries);
  }
  return code;
}

SRV_EXPORT uint16_t SRV_UPDATEASYNCQUERY(SRVBINDER* handle, const char* query,
                                         uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return BinderFrame(handle, errorBuffer, kFrameCurrent, [&](CBinder* binder, CCorpus* c) {
    CProcessQuery* driver = AsyncDriver(binder, kPlaceAsyncUpdateNone);
    RaiseWorkerError(driver);
    driver->UpdateQuery(query);
    c->GetRevision(revisionOut);
  });
}

SRV_EXPORT uint16_t SRV_ENDASYNCQUERY(SRVBINDER* handle, uint16_t cancel, uint32_t* revisionOut,
                                      char* errorBuffer) {
  plat::EntryGuard guard;
  return BinderFrame(handle, errorBuffer, kFrameCurrent, [&](CBinder* binder, CCorpus* c) {
    // Whatever happens from here, the query ends with this call: a driver
    // left behind would keep every guarded entry point refused.
    CARunningQuery driver(binder, AsyncDriver(binder, kPlaceAsyncEndNone));
    driver->EndQuery(cancel);
    if (!(driver->GetFlags() & CProcessQuery::kCancel)) {
      RaiseWorkerError(driver.Get());
      binder->SetRunningQuery(nullptr);
      driver->ClearQueryRunning();
      if (driver->GetCurrentTree()) {
        CASubTransaction level(c->GetScratchTransaction());
        Install(c, binder, driver.Get());
        level.Commit();
      }
    }
    c->GetRevision(revisionOut);
    CASubTransaction level(c->GetScratchTransaction());
    driver.Reset();
    level.Commit();
  });
}
