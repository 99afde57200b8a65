// The page entry points: adding, changing and removing a binder's pages,
// reading a page's description, counts, locations and partition.
#include <cstring>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/server/binderframe.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/trans/transaction.h"
#include "shared/autodelete.h"
#include "shared/errors.h"

// Each entry point takes an EntryGuard and runs its body as a lambda in BinderFrame or PageFrame,
// which supplies the objects behind the handle and produces the returned code. Bodies that build,
// free or count open a CASubTransaction on the corpus's scratch transaction and commit it as their
// last fallible step, so a throw leaves it uncommitted.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// An output the caller must give.
template <class T>
void Require(T* pointer) {
  // A null output is reported with the same message as a bad handle.
  if (!pointer) CException::Throw(1, false, kPlaceHandleCheck, kMsgInvalidHandle);
}

}  // namespace

SRV_EXPORT uint16_t SRV_ADDPAGE(SRVBINDER* binder, const char* description, SRVPAGE** page,
                                uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return BinderFrame(binder, errorBuffer, [&](CBinder* b, CCorpus* c) {
    Require(page);
    CASubTransaction sub(c->GetScratchTransaction());
    // The page is owned here before Construct runs, so a description that does not parse still
    // frees it. Declared after sub, it is destroyed first, while the sub-transaction is still
    // open.
    TAIAutoDelete<CPage> made(new (c->GetHeap(), 0) CPage);
    made.Get()->Construct(b, description);
    c->GetRevision(revision);
    if (!CHandleTable::Register(made.Get(), HandleKind::kPage)) {
      CException::Throw(1, false, kPlacePageMemory, kMsgOutOfMemory);
    }
    // The caller's handle is written only after the commit, so a failed add leaves *page as it
    // was.
    sub.Commit();
    *page = HandleOf(made.Cancel());
  });
}

SRV_EXPORT uint16_t SRV_CHANGEPAGE(SRVPAGE* page, const char* description, uint32_t* revision,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    c->GetRevision(revision);
    // Null and "" compare equal here. A page made with "" reads back the default text, though, so
    // passing "" again counts as a different description and goes through ChangeDescription.
    const char* now = p->GetDescription() ? p->GetDescription() : "";
    const char* wanted = description ? description : "";
    if (strcmp(now, wanted) != 0) {
      // A description that cannot be installed leaves the page with the
      // one it had and its sets (its tagged and locked sets stay in either
      // case).
      p->ChangeDescription(description);
    } else {
      try {
        // The same text still rebuilds the sets, from the binder's current hit sets and partition.
        // The new sets take effect only at CommitSets.
        p->BuildSets(b->GetHitSet(), b->GetPartitionHitSet(), b->GetPartitionID());
      } catch (...) {
        p->RollbackSets();
        throw;
      }
      p->CommitSets();
    }
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_REMOVEPAGE(SRVPAGE* page, uint32_t*, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    // The handle is refused from here on. The revision parameter is unnamed because it is never
    // written.
    delete p;
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEDESCRIPTION(SRVPAGE* page, char* buffer, uint16_t size,
                                           uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    // With size 0 the buffer may be null, and only the revision is returned.
    if (size != 0) {
      Require(buffer);
      const char* text = p->GetDescription() ? p->GetDescription() : "";
      strncpy(buffer, text, size);
      // strncpy adds no terminator when the text fills the buffer. With size 10, "[include:
      // [universe]]" copies ten characters and the last, a space, becomes the terminator, leaving
      // "[include:".
      buffer[size - 1] = 0;
    }
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETCOUNT(SRVPAGE* page, SRVCOUNTS* counts, uint32_t* revision,
                                 char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(counts);
    CASubTransaction sub(c->GetScratchTransaction());
    p->FillCounts(counts);
    c->GetRevision(revision);
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_GETLOCATION(SRVPAGE* page, uint32_t ordinal, SRVLOCATION* location,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(location);
    // Ordinals start at 0: on a page of four records, 4 is already out of range and location stays
    // unwritten.
    p->FillLocation(ordinal, location);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEPARTITION(SRVPAGE* page, tagCRPID* partition, uint32_t* revision,
                                         char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage*, CBinder* b, CCorpus* c) {
    Require(partition);
    // The partition belongs to the binder, so its pages all report the same id.
    memcpy(partition, b->GetPartitionID(), sizeof *partition);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEPARTITIONRANGE(SRVPAGE* page, const tagCRPID* record,
                                              uint32_t* first, uint32_t* count,
                                              uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(record);
    Require(first);
    Require(count);
    // first counts from 0 within the page's own records. A section lying wholly after them gives 0
    // and 0.
    p->GetPartitionRange(record, first, count);
    c->GetRevision(revision);
  });
}
