// The record entry points: creating, opening, writing, closing and
// destroying records, and asking a record's version. Corpus-handle entry
// points run in the frame of the corpus handle; writing and closing take the
// corpus from the record and make its corpus handle the task's current
// context. A close cannot report a failure: the corpus keeps it for the
// calling task, whose next call on the corpus fails with it.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/server/entryframe.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/message.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Pages come with the binders: a page given must be a live page handle.
CPage* CheckPage(SRVPAGE* page) {
  if (!page) return nullptr;
  CHandleTable::Check(page, HandleKind::kPage);
  return reinterpret_cast<CPage*>(page);
}

struct RecordWordInsert {
  char text[64];
  RecordWordInsert() {
    if (!TryGetLanguageResourceString(kMsgWordHeadingRecord, text, sizeof text)) text[0] = 0;
  }
  const char* Text() const { return text; }
};

[[noreturn]] void ThrowOpen(uint16_t place, unsigned message, const tagCRPID& id) {
  CException::Throw(1, false, place, message, id.part[0], id.part[1], id.part[2], id.part[3]);
}

// Holds a new open record until it is handed out; a record given up is
// freed without being closed.
struct RecordHolder {
  CRecord* record = nullptr;
  ~RecordHolder() {
    if (!record) return;
    record->m_Item.DropWriter();
    delete record;
  }
  CRecord* Release() {
    CRecord* r = record;
    record = nullptr;
    return r;
  }
};

CRecord* NewRecord(CCorpus* corpus, CorpusHandle* handle, CPage* page) {
  auto* record = new (corpus->GetHeap(), 0) CRecord(corpus, handle, page);
  if (!record) CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
  return record;
}

// Lists the record with the corpus and hands it to the caller.
void HandOut(CCorpus* corpus, RecordHolder& holder, SRVRECORD** out) {
  if (!CHandleTable::Register(holder.record, HandleKind::kRecord)) {
    CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
  }
  CRecord* record = holder.Release();
  corpus->AddRecord(record);
  if (out) *out = reinterpret_cast<SRVRECORD*>(record);
}

}  // namespace

SRV_EXPORT uint16_t SRV_CREATERECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* place,
                                     const tagCRPID* newId, uint32_t* position, SRVRECORD** record,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle* handle, CCorpus* c) {
    CPage* p = CheckPage(page);
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    RecordHolder holder;
    holder.record = NewRecord(c, handle, p);
    c->Records()._RecordNew(holder.record->m_Item, place, newId);
    holder.record->m_OpenedID = tagCRPID{};
    holder.record->m_Created = 1;
    if (position) *position = 0;
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
    HandOut(c, holder, record);
  });
}

SRV_EXPORT uint16_t SRV_OPENRECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* id,
                                   SRVRECORD** record, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle* handle, CCorpus* c) {
    CPage* p = CheckPage(page);
    c->PrepareWriteOperation();
    const SCrpID wanted = id ? SCrpID(*id) : SCrpID();
    if (c->Records().FindOpenRecord(&wanted))
      ThrowOpen(kPlaceRecordOpenOpen, kMsgRecordOpenAgain, wanted);
    RecordHolder holder;
    holder.record = NewRecord(c, handle, p);
    c->Records()._RecordOpen(holder.record->m_Item, &wanted);
    holder.record->m_OpenedID = wanted;
    holder.record->m_Created = 0;
    c->GetRevision(revision);
    HandOut(c, holder, record);
  });
}

SRV_EXPORT uint16_t SRV_DESTROYRECORD(SRVCRP* corpus, SRVPAGE* page, const tagCRPID* id,
                                      uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle*, CCorpus* c) {
    CPage* p = CheckPage(page);
    c->PrepareWriteOperation();
    const SCrpID wanted = id ? SCrpID(*id) : SCrpID();
    if (c->Records().FindOpenRecord(&wanted))
      ThrowOpen(kPlaceRecordDestroyOpen, kMsgRecordOpenDestroy, wanted);
    CACurrentCorpusItems current(c->GetItems());
    CADisableShareObj quiet(c->GetScratchTransaction());
    CASubTransaction sub(c->GetScratchTransaction());
    CBRecord item(c->GetChangesTransaction());
    item.m_id = wanted;
    const RecordWordInsert word;
    // A record the security set hides does not exist for the caller.
    if (!item.Retrieve(0) || !c->SecurityAllows(item.m_tumbler)) {
      CException::Throw(1, false, kPlaceRecordDestroyNoID, kMsgNoSuchDefinition, word.Text(),
                        wanted.part[0], wanted.part[1], wanted.part[2], wanted.part[3]);
    }
    if (!item.Retrieve(1)) {
      CException::Throw(1, false, kPlaceRecordDestroyNoTumbler, kMsgNoSuchDefinition, word.Text(),
                        wanted.part[0], wanted.part[1], wanted.part[2], wanted.part[3]);
    }
    c->Records()._RecordLockToChange(item);
    c->Records()._RecordDeleteNotified(p, item);
    c->GetRevision(revision);
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_WRITERECORD(SRVRECORD* record, const void* text, uint32_t length,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CRecord>(
      record, HandleKind::kRecord, errorBuffer, kFrameGuard,
      [&](CRecord* r) {
        CCorpus* c = r->m_Corpus;
        frame_detail::SetCurrentContext(r->m_Handle);
        c->CheckInService();
        c->Records().RaiseCloseFailure();
        if (!text && length) CException::Throw(1, false, kPlaceHandleCheck, kMsgInvalidHandle);
        CADisableShareObj quiet(c->GetScratchTransaction());
        CASubTransaction sub(c->GetScratchTransaction());
        r->Write(text, length);
        c->GetRevision(revision);
        sub.Commit();
      },
      [&](CRecord* r) { r->m_Corpus->FlushCache(0); });
}

SRV_EXPORT void SRV_CLOSERECORD(SRVRECORD* record, tagCRPID* level, tagCRPID* id) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady() || !CHandleTable::IsLive(record, HandleKind::kRecord)) return;
  auto* r = reinterpret_cast<CRecord*>(record);
  CCorpus* c = r->m_Corpus;
  frame_detail::SetCurrentContext(r->m_Handle);
  bool listed = true;
  try {
    SrvMgr_NotAllowedInQuery();
    c->CheckInService();
    CADisableShareObj quiet(c->GetScratchTransaction());
    CASubTransaction sub(c->GetScratchTransaction());
    c->RemoveRecord(r);
    listed = false;
    c->Records()._RecordCloseNotified(*r, level, id);
    sub.Commit();
  } catch (const CException& e) {
    c->Records().KeepCloseFailure(e);
  } catch (...) {
    try {
      CException::Throw(1, false, kPlaceOutsideFailure, kMsgOutsideFailure);
    } catch (const CException& e) {
      c->Records().KeepCloseFailure(e);
    }
  }
  // The handle ends either way; a record that did not close loses its text.
  r->m_Item.DropWriter();
  if (listed) c->RemoveRecord(r);
  delete r;
}

SRV_EXPORT uint16_t SRV_GETRECORDVERSION(SRVPAGE* page, const tagCRPID* id, uint32_t* version,
                                         uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  // Only the page's corpus is used: the version is the record's, whatever
  // the page lists.
  return PageFrame(page, errorBuffer, [&](CPage*, CBinder*, CCorpus* c) {
    c->Records()._RecordVersionGet(id, version);
    c->GetRevision(revision);
  });
}
