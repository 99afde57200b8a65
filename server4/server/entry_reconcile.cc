// The entry points that reconcile a shadow corpus with its parent: the whole
// corpus (CCorpusReconcile::Reconcile), or the text of one record of a page's binder
// set through the reconcile module (CCorpusReconcile::ReconcileRecord).
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/server/entryframe.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_RECONCILESHADOW(SRVCRP* corpus, CRPRECORDRECONCILE options, uint32_t data,
                                        SRV_PROGRESSPROC progress, intptr_t progressData,
                                        uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  (void)progress;
  (void)progressData;
  // Asked once: a run again after the corpus file changed on disk may find
  // the changes transaction its first run put over the main one, when the
  // access could not be given back.
  bool checked = false;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        // Edits kept apart from the main transaction, or a corpus still
        // being made, are no ground to reconcile on.
        if (!checked && (c->GetChangesTransaction() != c->GetMainTransaction() ||
                         c->GetAccess() > kAccessExclusive)) {
          CException::Throw(1, false, kPlaceReconcileRefused, kMsgSourceBeingMade,
                            c->GetUCL() ? c->GetUCL() : "");
        }
        checked = true;
        // Until now the handle has only read, and what it read may be older
        // than the file: another user may have committed since. Taking write
        // access moves its reads on to the file as it is, so such a change is
        // found here, and answered like any other by flushing and running
        // again.
        if (c->GetAccess() == kAccessReadOnly) c->CheckStampDate();
        // The run takes write and then exclusive access for itself. A run
        // that fails leaves nothing behind, and gives that access back: the
        // handle may try again, and other users may have the corpus
        // meanwhile.
        const CRP_OPENTYPE before = c->GetAccess();
        try {
          c->PrepareWriteOperation();
          c->Reconciler().Reconcile(handle, options, data, nullptr, 0);
        } catch (...) {
          if (c->GetAccess() != before) {
            try {
              c->ChangeAccess(before);
            } catch (...) {
              // The run's own failure is the one to report.
            }
          }
          throw;
        }
        c->GetRevision(revisionOut);
      },
      [](CorpusHandle* handle) {
        FlushCorpus(handle);
        // A handle that holds nothing of its own reads on from the file's
        // revision.
        CCorpus* c = handle->GetSub();
        if (c->GetAccess() == kAccessReadOnly) c->GetMainTransaction()->ResetVersion();
      });
}

SRV_EXPORT uint16_t SRV_RECONCILERECORD(SRVPAGE* pageHandle, CRPRECORDRECONCILE options,
                                        uint32_t data, uint32_t position, uint32_t unused1,
                                        uint32_t unused2, uint32_t unused3, uint32_t* revisionOut,
                                        char* errorBuffer) {
  plat::EntryGuard guard;
  (void)unused1;
  (void)unused2;
  (void)unused3;
  if (!frame_detail::TaskReady()) return 11;
  CPage* page = PageOf(pageHandle);
  CBinder* binder = nullptr;
  try {
    CHandleTable::Check(pageHandle, HandleKind::kPage);
    binder = page->GetBinder();
    if (!binder) CException::Throw(1, false, kPlacePageNoBinder, kMsgInvalidHandle);
    CHandleTable::Check(binder->GetContextHandle(), HandleKind::kCorpus);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
  void* handle = binder->GetContextHandle();
  frame_detail::SetCurrentContext(handle);
  // A changed corpus file is reported, not answered by running again: the
  // module has merged the record once already.
  try {
    SrvMgr_NotAllowedInQuery();
    frame_detail::CheckInService(static_cast<CorpusHandle*>(handle));
    CCorpus* c = static_cast<CorpusHandle*>(handle)->GetSub();
    CBinderSet* set = page->GetViewSet();
    if (!set || position >= set->GetCount()) {
      CException::Throw(2, false, kPlaceReconcileRecordRange, kMsgNothingListed);
    }
    CTumbler record;
    if (!set->ReadAt(position, &record)) {
      CException::Throw(2, false, kPlaceReconcileRecordRange, kMsgNothingListed);
    }
    c->Reconciler().ReconcileRecordRun(handle, options, data, record);
    c->GetRevision(revisionOut);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return frame_detail::OutsideFailure(errorBuffer);
  }
}
