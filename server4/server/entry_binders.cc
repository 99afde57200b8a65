// The binder entry points: creating a binder over an open corpus with its
// first query and pages, and destroying it. A binder and its pages are the
// handles the caller gets; both are registered while they live.
#include <vector>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/server/binderframe.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "shared/errors.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
}

// What a binder being created holds until it is handed out: on failure
// its pages' handles are withdrawn and the binder, with its pages, deleted.
struct NewBinder {
  CBinder* binder = nullptr;
  std::vector<CPage*> registered;
  SRVPAGE** out = nullptr;
  ~NewBinder() {
    if (!binder) return;
    for (CPage* page : registered) CHandleTable::Unregister(page);
    for (size_t i = 0; out && i < registered.size(); ++i) out[i] = nullptr;
    delete binder;
  }
  CBinder* Release() {
    CBinder* b = binder;
    binder = nullptr;
    return b;
  }
};

}  // namespace

SRV_EXPORT uint16_t SRV_CREATEBINDER(SRVCRP* corpus, const char* query, uint16_t pageCount,
                                     const char* const* descriptions, SRV_PAGEPROC callback,
                                     intptr_t data, SRVPAGE** pages, SRVBINDER** binderOut,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle* handle, CCorpus* c) {
    if (!binderOut || (pageCount && !pages)) {
      CException::Throw(1, false, kPlaceBinderArgument, kMsgInvalidHandle);
    }
    if (c->GetAccess() >= kAccessShared && c->Sets().NeedToUpdateIndex())
      c->IndexUpdate().UpdateIndex(nullptr, 0);
    CASubTransaction level(c->GetScratchTransaction());
    NewBinder made;
    made.out = pages;
    made.binder = new (c->GetHeap(), 0) CBinder(handle, callback, data);
    if (!made.binder) ThrowNoMemory();
    made.binder->SetNewQuery(query, 0);
    made.registered.reserve(pageCount);
    for (uint16_t i = 0; i < pageCount; ++i) {
      auto* page = new (c->GetHeap(), 0) CPage;
      if (!page) ThrowNoMemory();
      try {
        page->Construct(made.binder, descriptions ? descriptions[i] : nullptr);
      } catch (...) {
        delete page;
        throw;
      }
      // From here the binder's page list holds the page.
      if (!CHandleTable::Register(page, HandleKind::kPage)) ThrowNoMemory();
      made.registered.push_back(page);
      pages[i] = reinterpret_cast<SRVPAGE*>(page);
    }
    c->GetRevision(revision);
    if (!CHandleTable::Register(made.binder, HandleKind::kBinder)) ThrowNoMemory();
    level.Commit();
    // Listed only once nothing can fail: a binder given up must not stay on
    // the corpus's list.
    c->AddBinder(made.binder);
    *binderOut = HandleOf(made.Release());
  });
}

SRV_EXPORT void SRV_DESTROYBINDER(SRVBINDER* binder) {
  plat::EntryGuard guard;
  char ignored[CException::kTextSize + 1];
  BinderFrame(binder, ignored, [&](CBinder* b, CCorpus* c) {
    // A run again after the corpus file changed finds the binder gone.
    if (!CHandleTable::IsLive(b, HandleKind::kBinder)) return;
    CASubTransaction level(c->GetScratchTransaction());
    c->RemoveBinder(b);
    delete b;
    level.Commit();
  });
}
