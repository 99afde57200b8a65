// Listing the named items of a corpus through one entry point, finding the
// first record with a value in a field among a page's records, and the
// entry points kept for callers that dump or validate a corpus, which do
// nothing here.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/smartset.h"
#include "server4/storage/trans/transaction.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_ITERATE(SRVCRP* corpus, uint16_t kind, const char* name,
                                const char* pattern, const char* start, uint16_t count,
                                int16_t direction, SRV_LISTPROC callback, intptr_t data,
                                uint32_t* revision, char* errorBuffer) {
  // The entry lock keeps every other task's server work out for the whole
  // listing; a listing is answered while a query calls back too.
  plat::EntryGuard guard;
  uint16_t listed = 0;
  const uint16_t code = HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameCurrent,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        listed = c->Styles().Iterate(kind, name, pattern, start, count, direction, callback, data,
                                     errorBuffer);
        c->GetRevision(revision);
      },
      [](CorpusHandle* handle) { handle->GetSub()->FlushCache(0); });
  return code != 0 ? code : listed;
}

SRV_EXPORT uint16_t SRV_FIND(SRVPAGE* page, uint16_t kind, const tagCRPID* fieldId,
                              uint32_t* position, int16_t* found, uint32_t* revision,
                              char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    if (!fieldId || !position || !found) {
      CException::Throw(1, false, kPlaceFindNoRecords, kMsgInvalidHandle);
    }
    CASubTransaction level(c->GetScratchTransaction());
    bool listed = false;
    {
      CACurrentCorpusItems current(c->GetItems());
      CBField field(c->GetChangesTransaction());
      field.m_id = *fieldId;
      if (field.RetrieveFast(c->GetItems(), 0)) {
        if (c->IsWriteable() && c->NeedToUpdateIndex()) c->UpdateIndex(nullptr, 0);
        TAIAutoDelete<CSmartSet> records(c->fieldSetGet(&field));
        CTumbler first;
        if (records.Get()->GetCount() != 0 && records.Get()->ReadAt(0, &first)) {
          // Found, or where it would stand: an empty page lists nothing
          // before it.
          uint32_t ordinal = 0;
          *found = FindInSet(p->GetViewSet(), first, &ordinal) == 0 ? 1 : 0;
          *position = ordinal;
          listed = true;
        }
      }
    }
    if (!listed) {
      const CCorpus::ClassWord word(kind == 9 ? CCorpus::kFieldClassDestination
                                              : CCorpus::kFieldClassBookmark);
      CException::Throw(5, false, kPlaceFindNoRecords, kMsgNoSuchDefinition, word.text,
                        fieldId->part[0], fieldId->part[1], fieldId->part[2], fieldId->part[3]);
    }
    c->GetRevision(revision);
    level.Commit();
  });
}

SRV_EXPORT void SRV_DUMPCRP(void) {}

SRV_EXPORT void SRV_DUMP(SRVCRP*) {}

SRV_EXPORT uint16_t SRV_VALIDATE(SRVCRP*) { return 1; }
