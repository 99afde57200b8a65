// The entry points that read a page's records as record streams and lock a
// run of them for editing.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/errors.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Code 1, message 4221 when a page of any binder of the corpus other than
// `page` has locked the record.
void CheckNotLockedElsewhere(CCorpus* corpus, CPage* page, const CTumbler& t) {
  // Locked sets are kept per page, so the search goes through each binder of the corpus and each
  // page of that binder.
  TDList<CCorpusMember>& binders = corpus->GetBinderList();
  for (TDListIterator<CCorpusMember> b(binders); CCorpusMember* member = b.Current(); ++b) {
    auto* binder = static_cast<CBinder*>(member);
    for (TDListIterator<CPage> p(binder->GetPageList()); CPage* other = p.Current(); ++p) {
      // The caller's own page is skipped, which lets a host lock the same record twice through one
      // page. A page that has locked nothing may have no set at all.
      if (other == page || !other->GetLockedSet()) continue;
      if (other->GetLockedSet()->IsMember(t)) {
        CException::Throw(1, false, kPlacePageLockedElsewhere, kMsgRecordLockedElsewhere);
      }
    }
  }
}

}  // namespace

SRV_EXPORT uint16_t SRV_READPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count, int32_t,
                                        PAGERECORDPROC callback, intptr_t data,
                                        uint32_t* revision, char* errorBuffer) {
  // The guard is held while the callback runs, so a guarded entry point called from inside it is
  // refused with code 3.
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    CBinderSet* view = p->GetViewSet();
    const uint32_t records = view ? view->GetCount() : 0;
    // A page without a view counts as zero records and is refused here too. Past this check
    // `records - first` is at least 1 and cannot wrap.
    if (first >= records) CException::Throw(2, false, kPlacePageReadPast, kMsgNothingListed);
    // Comparing with the remainder avoids computing `first + count`, which could overflow. With 4
    // records, first 2 and count 1000, n is 2.
    const uint32_t n = count < records - first ? count : records - first;
    for (uint32_t i = 0; i < n; ++i) p->ReadRecord(first + i, callback, data);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_LOCKPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count,
                                        uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    CBinderSet* view = p->GetViewSet();
    const uint32_t records = view ? view->GetCount() : 0;
    // Unlike a read, a start past the end succeeds, leaving `revision` unwritten. It also covers a
    // null view, which is dereferenced below.
    if (first >= records) return;
    // Every record to lock is checked before anything is locked.
    uint32_t examined = 0;
    // `examined` ends as the length of the run to lock, cut short by the view's end or a failed
    // ReadAt.
    for (; examined < count && first + examined < records; ++examined) {
      CTumbler t;
      if (!view->ReadAt(first + examined, &t)) break;
      CheckNotLockedElsewhere(c, p, t);
    }
    c->PrepareWriteOperation();
    CASubTransaction scratch(c->GetScratchTransaction());
    CASubTransaction main(c->GetMainTransaction());
    c->Records().LockRecords(*view->GetSet(), first, examined);
    c->GetRevision(revision);
    main.Commit();
    // The page's set is what CheckNotLockedElsewhere consults for other pages; it is created at
    // the first lock.
    CBinderSet** slot = p->LockedSetSlot();
    if (!*slot) *slot = b->CreateEmptySet();
    (*slot)->AddSet(c, view->GetSet(), first, examined);
    scratch.Commit();
  });
}
