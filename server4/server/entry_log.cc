// The entry points through which a caller writes log entries itself: one
// record, or a run of the records of a page.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/corpusitem.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/values/tumbler.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The text a record entry written by the caller carries.
constexpr char kFullTextEntry[] = "[include: [fulltext]]";

// The kind of entry of a record handed out through a page.
constexpr uint32_t kPageRecordEntry = 4;

// The item key tree of records by position.
constexpr uint16_t kRecordsByTumbler = 1;

}  // namespace

SRV_EXPORT uint16_t SRV_LOGRECORD(SRVCRP* corpus, uint32_t kind, const tagCRPID* record,
                                  uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        c->LogRecord(kind, record, kFullTextEntry);
        c->GetRevision(revisionOut);
      },
      [](CorpusHandle* handle) { handle->GetSub()->FlushCache(0); });
}

SRV_EXPORT uint16_t SRV_LOGPAGERECORDS(SRVPAGE* page, uint32_t first, uint32_t count,
                                       uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    CBinderSet* view = p->GetViewSet();
    const uint32_t records = view ? view->GetCount() : 0;
    if (first >= records) CException::Throw(2, false, kPlacePageLocation, kMsgNothingListed);
    const uint32_t n = count < records - first ? count : records - first;
    CACurrentCorpusItems current(c->GetItems());
    for (uint32_t i = 0; i < n; ++i) {
      CBRecord record(c->GetChangesTransaction());
      record.m_tumbler.SetNull();
      if (!view->ReadAt(first + i, &record.m_tumbler) ||
          !record.RetrieveFast(c->GetItems(), kRecordsByTumbler)) {
        CException::Throw(5, false, kPlacePageRecord, kMsgNoRecordAt);
      }
      c->LogRecord(kPageRecordEntry, &record.m_id, p->GetDescription());
    }
    c->GetRevision(revisionOut);
  });
}
