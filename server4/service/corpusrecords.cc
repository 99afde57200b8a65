// Records of a corpus: choosing a new record's position, opening a stored
// record for rewriting, storing the written text at close, queueing old
// text for removal from the index, deleting, the identity lookups, record
// locks, the notices the binders get, and the close failures a task is told
// about on its next call.
//
// Positions: a new record goes after its place record and before the record
// that follows it, never onto a position an open record holds. The creation
// cache remembers the record created last, its position and the position
// that followed it, so that a run of records each created after the one
// before needs no search of the record tree and no lock.
#include <cstring>

#include "platform/task.h"
#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/record.h"
#include "server4/service/recordtext.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/registry.h"
#include "shared/autodelete.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

constexpr uint16_t kRecordIdSpace = 1;
constexpr unsigned kTextChunk = 4096;

struct RecordWord {
  char text[64];
  RecordWord() {
    if (!TryGetLanguageResourceString(kMsgWordHeadingRecord, text, sizeof text)) text[0] = 0;
  }
};

// Code `code`, message 4121 ("There is no record with the id ...").
[[noreturn]] void ThrowNoRecord(uint16_t code, uint16_t place, const tagCRPID& id) {
  const RecordWord word;
  CException::Throw(code, false, place, kMsgNoSuchDefinition, static_cast<const char*>(word.text),
                    id.part[0], id.part[1], id.part[2], id.part[3]);
}

SCrpID IdOf(const tagCRPID* id) { return id ? SCrpID(*id) : SCrpID(); }

}  // namespace

// Test seam: called in a record's close or delete just after its level is
// updated, so a test can raise there. Null outside tests.
void (*g_pfnAfterRecordLevelUpdate)() = nullptr;

CBOpenRecord::~CBOpenRecord() {
  DropWriter();
  FreeSIFBuffers(m_written);
}

void CBOpenRecord::DropWriter() {
  delete m_pWriter;
  m_pWriter = nullptr;
}

namespace {

// The notices of every binder of a corpus around one record step: each
// binder prepares its own, and unless they are committed every binder drops
// what it prepared, the ones that failed or never came to prepare too (a
// drop with nothing prepared does nothing).
class BinderNotices {
 public:
  explicit BinderNotices(TDList<CCorpusMember>& binders) : m_binders(binders) {}
  ~BinderNotices() { Drop(); }
  BinderNotices(const BinderNotices&) = delete;
  BinderNotices& operator=(const BinderNotices&) = delete;

  template <class Each>
  void Prepare(Each&& prepare) {
    m_open = true;
    for (TDListIterator<CCorpusMember> it(m_binders); CCorpusMember* m = it.Current(); ++it) {
      if (CCorpusBinder* b = CCorpusBinder::Of(m)) prepare(b);
    }
  }
  void Commit() {
    if (!m_open) return;
    m_open = false;
    for (TDListIterator<CCorpusMember> it(m_binders); CCorpusMember* m = it.Current(); ++it) {
      if (CCorpusBinder* b = CCorpusBinder::Of(m)) b->CommitRecordNotice();
    }
  }
  void Drop() {
    if (!m_open) return;
    m_open = false;
    for (TDListIterator<CCorpusMember> it(m_binders); CCorpusMember* m = it.Current(); ++it) {
      if (CCorpusBinder* b = CCorpusBinder::Of(m)) b->DropRecordNotice();
    }
  }

 private:
  TDList<CCorpusMember>& m_binders;
  bool m_open = false;
};

}  // namespace

SCrpID CCorpusRecords::_RecordClosingLevel(const tagCRPID* level) {
  if (!level || SCrpID(*level).IsNull()) return SCrpID();
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBLevel probe(GetCorpus().GetChangesTransaction());
  probe.m_id = *level;
  return probe.Exists(0) ? SCrpID(*level) : SCrpID();
}

void CCorpusRecords::_RecordCloseNotified(CRecord& record, tagCRPID* level, tagCRPID* id) {
  const SCrpID oldLevel = record.m_Item.m_levelID;
  record.m_NewLevelID = level ? SCrpID(*level) : SCrpID();
  const CTumbler tumbler = record.m_Item.m_tumbler;
  CPage* page = record.m_Page;
  BinderNotices notices(GetCorpus().GetBinderList());
  // What an opened record's old heading leaves is read while it stands.
  if (!record.m_Created) {
    notices.Prepare([&](CCorpusBinder* b) {
      b->PreparePreUpdateRecord(page, tumbler, oldLevel, record.m_NewLevelID);
    });
  }
  _RecordClose(record.m_Item, level, id);
  // What the record brings is read as the close left the corpus (the range
  // of a heading it made). The close stands only once the caller commits:
  // a failure here passes on and the caller's rollback takes the close
  // back, the notices dropped with it.
  const SCrpID stored = level ? SCrpID(*level) : SCrpID();
  notices.Prepare([&](CCorpusBinder* b) {
    if (record.m_Created) {
      b->PrepareAddRecord(page, tumbler, stored);
    } else {
      b->PreparePostUpdateRecord(page, tumbler, oldLevel, stored);
    }
  });
  notices.Commit();
}

void CCorpusRecords::_RecordDeleteNotified(CPage* page, CBRecord& record) {
  BinderNotices notices(GetCorpus().GetBinderList());
  const CTumbler tumbler = record.m_tumbler;
  const SCrpID level = record.m_levelID;
  notices.Prepare([&](CCorpusBinder* b) { b->PrepareRemoveRecord(page, tumbler, level); });
  _RecordDelete(record);
  notices.Commit();
}

CRecord* CCorpusRecords::FindOpenRecord(const tagCRPID* id) const {
  if (!id) return nullptr;
  for (TDListIterator<CCorpusMember> it(GetCorpus().GetRecordList());
       CCorpusMember* m = it.Current(); ++it) {
    auto* record = static_cast<CRecord*>(m);
    if (std::memcmp(&record->m_Item.m_id, id, sizeof *id) == 0) return record;
  }
  return nullptr;
}

void CCorpusRecords::ClearCreationCache() {
  m_lastCreatedID = SCrpID();
  m_lastCreatedTumbler.SetNull();
  m_lastCreatedNext.SetNull();
}

void CCorpusRecords::NoteTumblerDepth(uint16_t depth) {
  if (depth <= GetCorpus().GetMaxTumbler()) return;
  CTransactionRegistry(GetCorpus().GetChangesTransaction()).RegistryLongSave("_MaxTumbler", depth);
  GetCorpus().SetMaxTumbler(depth);
}

void CCorpusRecords::NewTextWriter(CBOpenRecord& item) {
  item.DropWriter();
  auto* writer = new (GetCorpus().GetHeap(), 0) CLZCompress;
  if (!writer) CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
  try {
    if (item.m_compressionLevel == kLZSeeded) {
      writer->Construct(GetCorpus().GetChangesTransaction(), kPartRecordText, kLZSeeded,
                        GetCorpus().Levels().GetTextSeed(), GetCorpus().Levels().GetTextCompSeed(),
                        GetCorpus().Levels().GetTextCompSeedSize(), GetCorpus().GetScratchTransaction());
    } else {
      writer->Construct(GetCorpus().GetChangesTransaction(), kPartRecordText,
                        item.m_compressionLevel, nullptr, nullptr, 0,
                        GetCorpus().GetScratchTransaction());
    }
  } catch (...) {
    delete writer;
    throw;
  }
  item.m_pWriter = writer;
}

void CCorpusRecords::_RecordNew(CBOpenRecord& item, const tagCRPID* place, const tagCRPID* newID) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  const SCrpID placeID = IdOf(place);
  const SCrpID wanted = IdOf(newID);
  item.SetOwner(GetCorpus().GetChangesTransaction());
  item.DropWriter();
  item.m_compressionLevel = GetCorpus().GetCompressionLevel();

  // The record created last is not stored yet; the creation cache knows it.
  const bool cached = !placeID.IsNull() && placeID == m_lastCreatedID;
  // Record locks go by position: the place's, or the null one for none.
  CTumbler placeTumbler;
  if (!placeID.IsNull() && !cached) {
    CBRecord probe(GetCorpus().GetChangesTransaction());
    probe.m_id = placeID;
    if (probe.RetrieveFast(GetCorpus().GetItems(), 0)) {
      if (!GetCorpus().SecurityAllows(probe.m_tumbler)) ThrowNoRecord(1, kPlaceNewNoPlace, placeID);
      placeTumbler = probe.m_tumbler;
    } else if (CRecord* open = FindOpenRecord(&placeID)) {
      placeTumbler = open->m_Item.m_tumbler;
    } else {
      ThrowNoRecord(1, kPlaceNewNoPlace, placeID);
    }
  }
  // Another user inserting after the same record waits for this one.
  if (!cached) _RecordLock(placeID, placeTumbler);
  if (GetCorpus().GetMainTransaction()->IsReplica() && item.m_compressionLevel >= 1)
    item.m_compressionLevel = 1;
  if (!wanted.IsNull()) {
    item.m_id = wanted;
    GetCorpus().Levels().SetNextUniqueID(kRecordIdSpace, &wanted);
    item.m_fFixedID = 1;
  } else {
    item.m_id = GetCorpus().Levels().GetNextUniqueID(kRecordIdSpace, 1);
    item.m_fFixedID = 0;
  }
  GetCorpus().FlushCache(1);

  RetryChanged(&GetCorpus(), [&] {
    item.m_tumbler.SetNull();
    _RecordNewTumbler(item.m_tumbler, &placeID, &item.m_id);
    item.m_insertPlaceID = placeID;
    item.m_fNew = 1;
    if (!wanted.IsNull()) {
      CBRecord probe(GetCorpus().GetChangesTransaction());
      probe.m_id = wanted;
      if (probe.Exists(0) || FindOpenRecord(&wanted)) {
        // The cache names the failed record now: no later record may take
        // its position.
        ClearCreationCache();
        const RecordWord word;
        CException::Throw(4, false, kPlaceNewIDTaken, kMsgIdTaken,
                          static_cast<const char*>(word.text), wanted.part[0], wanted.part[1],
                          wanted.part[2], wanted.part[3]);
      }
    }
    NoteTumblerDepth(static_cast<uint16_t>(item.m_tumbler.Depth()));
  });
  item.m_hText = VHANDLE{};
  item.m_levelID = SCrpID();
  item.m_version = 0;
  NewTextWriter(item);
}

void CCorpusRecords::_RecordNewTumbler(CTumbler& out, const tagCRPID* place,
                                       const tagCRPID* newID) {
  const SCrpID placeID = IdOf(place);
  CTumbler prev, next;
  if (!placeID.IsNull() && placeID == m_lastCreatedID) {
    prev = m_lastCreatedTumbler;
    next = m_lastCreatedNext;
  } else {
    _RecordFindTumblers(&placeID, prev, next);
  }
  if (next.IsNull() || prev.IsNull()) {
    out.Middle(&prev, &next);
  } else if (prev == m_lastCreatedTumbler) {
    out.NextLess(prev, next);
  } else if (next == m_lastCreatedTumbler) {
    out.PrevGreater(next, prev);
  } else {
    out.Middle(&prev, &next);
  }
  m_lastCreatedTumbler = out;
  m_lastCreatedNext = next;
  m_lastCreatedID = IdOf(newID);
}

void CCorpusRecords::_RecordFindTumblers(const tagCRPID* place, CTumbler& prev, CTumbler& next) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  const SCrpID placeID = IdOf(place);
  prev.SetNull();
  next.SetNull();
  TCorpusItemIterator<CBRecord> it(1, 1, 0, kSeqFirst);
  if (!placeID.IsNull()) {
    CBRecord found(GetCorpus().GetChangesTransaction());
    found.m_id = placeID;
    if (found.Retrieve(0) || found.GetObjectStatusWord() == kStatusRemoved) {
      prev = found.m_tumbler;
    } else if (CRecord* open = FindOpenRecord(&placeID)) {
      prev = open->m_Item.m_tumbler;
    } else {
      ThrowNoRecord(5, kPlaceFindNoPlace, placeID);
    }
    CBRecord key(GetCorpus().GetChangesTransaction());
    key.m_tumbler = prev;
    it.SkipTo(&key, 0);
    while (CBRecord* r = it.Current()) {
      if (r->m_tumbler > prev) {
        next = r->m_tumbler;
        break;
      }
      ++it;
    }
  } else if (CBRecord* first = it.Current()) {
    next = first->m_tumbler;
  }
  // Positions handed to records not stored yet are never handed out again.
  for (TDListIterator<CCorpusMember> o(GetCorpus().GetRecordList()); CCorpusMember* m = o.Current();
       ++o) {
    const CTumbler& t = static_cast<CRecord*>(m)->m_Item.m_tumbler;
    if (t.IsNull() || !(t > prev)) continue;
    if (next.IsNull() || t < next) next = t;
  }
}

void CCorpusRecords::_RecordLock(const SCrpID& id, const CTumbler& tumbler) {
  auto* main = dynamic_cast<CPageFileTransaction*>(GetCorpus().GetMainTransaction());
  if (!main) return;  // a corpus over memory has no other user
  CBRecord locked(GetCorpus().GetChangesTransaction());
  locked.m_id = id;
  locked.m_tumbler = tumbler;
  CALockFileScope scope;
  scope.Construct(main);
  scope.Lock(kLockRecord, &locked, GetCorpus().GetUserName());
  scope.Commit();
}

void CCorpusRecords::_RecordLockToChange(const CBRecord& item) {
  _RecordLock(item.m_id, item.m_tumbler);
  // Held, the lock keeps every other writer off the record until this one
  // commits; what was read of it before must be newer than every commit,
  // or the change (and the old text it takes out of the index) would be
  // decided on a text another writer has replaced meanwhile.
  GetCorpus().CheckStampDate();
}

void CCorpusRecords::_RecordOpen(CBOpenRecord& item, const tagCRPID* id) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CASubTransaction sub(GetCorpus().GetChangesTransaction());
  item.m_id = IdOf(id);
  item.SetOwner(GetCorpus().GetChangesTransaction());
  item.DropWriter();
  item.m_insertPlaceID = SCrpID();
  item.m_fNew = 0;
  // A record the security set hides does not exist for the caller.
  if (!item.RetrieveAll(0) || !GetCorpus().SecurityAllows(item.m_tumbler)) {
    ThrowNoRecord(1, kPlaceRecordOpenNoID, item.m_id);
  }
  _RecordLockToChange(item);
  GetCorpus().FlushCache(0);
  CTransaction* found = item.GetFoundIn() ? item.GetFoundIn() : GetCorpus().GetChangesTransaction();
  if (GetCorpus().GetMainTransaction()->IsReplica()) {
    if (!(item.m_hText.page == 0) && found != GetCorpus().GetMainTransaction() &&
        found != GetCorpus().GetChangesTransaction()) {
      // The text is the parent corpus's: keep a copy of it as it was.
      CBOldRecord old(GetCorpus().GetChangesTransaction());
      old.m_recordID = item.m_id;
      if (item.m_compressionLevel == kLZSeeded) {
        CLZUnCompress in;
        in.Construct(found, kPartRecordText, item.m_hText, kLZSeeded, GetCorpus().Levels().GetTextCompSeed(),
                     GetCorpus().Levels().GetTextCompSeedSize(), GetCorpus().GetScratchTransaction());
        CLZCompress out;
        out.Construct(GetCorpus().GetChangesTransaction(), kPartOldText, 1, nullptr, nullptr, 0,
                      GetCorpus().GetScratchTransaction());
        uint8_t chunk[kTextChunk];
        for (uint32_t n; (n = in.Read(chunk, sizeof chunk)) != 0;) out.Write(chunk, n);
        out.Flush(1);
        old.m_hText = out.getHandle();
        old.m_compressionLevel = out.GetMode();
      } else {
        VHANDLE copy{};
        CReadWriteBlob::copyBlob(found, GetCorpus().GetChangesTransaction(), &copy, item.m_hText,
                                 kPartRecordText, kPartOldText);
        old.m_hText = copy;
        old.m_compressionLevel = item.m_compressionLevel;
      }
      old.Update(2);
    }
    if (item.m_compressionLevel != 0) item.m_compressionLevel = 1;
  }
  item.m_fFixedID = 1;
  NewTextWriter(item);
  sub.Commit();
}

void CCorpusRecords::_RecordClose(CBOpenRecord& item, tagCRPID* level, tagCRPID* id) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  bool levelChanged = false;
  try {
    // Damaged text, or text of which a write failed, is refused before
    // anything is stored.
    if (item.m_fWriteFailed) {
      CException::Throw(1, false, kPlaceRecordWriteFailed, kMsgRecordStreamDamaged);
    }
    CheckRecordText(item.m_written);
    // A retry starts from the level the record had: the rolled-back try's
    // heading entries are gone, so its level must go with them.
    const SCrpID oldLevel = item.m_levelID;
    // The text is finished once, before the retried steps: a retry after
    // the file changed on disk must not flush the writer a second time into
    // a level whose first flush was rolled back.
    if (!item.m_pWriter) NewTextWriter(item);
    item.m_pWriter->Flush(1);
    const VHANDLE text = item.m_pWriter->getHandle();
    const uint16_t textLevel = item.m_pWriter->GetMode();
    const VHANDLE oldText = item.m_hText;
    const uint16_t oldTextLevel = item.m_compressionLevel;
    RetryChanged(&GetCorpus(), [&] {
      item.m_levelID = oldLevel;
      item.m_hText = oldText;
      item.m_compressionLevel = oldTextLevel;
      CASubTransaction sub(GetCorpus().GetChangesTransaction());
      if (!item.m_fFixedID && id && !SCrpID(*id).IsNull()) {
        CBRecord probe(GetCorpus().GetChangesTransaction());
        probe.m_id = *id;
        CRecord* open = FindOpenRecord(id);
        if (!probe.Exists(0) && (!open || &open->m_Item == &item)) {
          if (m_lastCreatedID == item.m_id) m_lastCreatedID = *id;
          item.m_id = *id;
          GetCorpus().Levels().SetNextUniqueID(kRecordIdSpace, &item.m_id);
        }
      }
      if (id) *id = item.m_id;
      if (GetCorpus().GetMainTransaction()->IsReplica() && item.m_fNew) {
        CBShadowRecordPosition position(GetCorpus().GetChangesTransaction());
        position.m_recordID = item.m_id;
        position.m_insertPlaceID = item.m_insertPlaceID;
        position.Update(2);
      }
      if (level) *level = _RecordClosingLevel(level);
      CTransactionLocalSets(GetCorpus().GetChangesTransaction())
          .AddRecordToLocalSet(kStreamClosed, &item.m_tumbler);
      GetCorpus().Reconciler()._RemoveFromReconciledSet(item.m_tumbler);
      // Only text the index holds is taken out of it: a record rewritten
      // before any update indexed it leaves nothing to clear.
      if (!(item.m_hText.page == 0) && IsIndexed(item.m_tumbler)) _RecordUnindex(item, 0);
      levelChanged = true;
      GetCorpus().Headings()._UpdateLevelHierarchy(item, level);
      // A heading that keeps its level has a new text all the same.
      if (!oldLevel.IsNull() && item.m_levelID == oldLevel) GetCorpus().Headings().FlushTrees();
      if (g_pfnAfterRecordLevelUpdate) g_pfnAfterRecordLevelUpdate();
      item.m_hText = text;
      item.m_compressionLevel = textLevel;
      uint32_t revision = 0;
      GetCorpus().GetRevision(&revision);
      item.m_version = revision + 1;
      item.SetOwner(GetCorpus().GetChangesTransaction());
      item.Update(2);
      item.m_fNew = 0;
      item.DropWriter();
      sub.Commit();
    });
  } catch (...) {
    item.DropWriter();
    // A new record that was never stored is no place for the next one.
    if (item.m_fNew && m_lastCreatedID == item.m_id) ClearCreationCache();
    // The slow set the level update built is stored in the caller's level of
    // the scratch transaction, which a failure rolls back: every link is
    // suspect instead.
    if (levelChanged) GetCorpus().Headings()._ForceSlowSet();
    throw;
  }
}

bool CCorpusRecords::IsIndexed(const CTumbler& tumbler) {
  CBField text(GetCorpus().GetChangesTransaction());
  text.m_id = *GetCorpus().GetTextID();
  if (!text.RetrieveFast(GetCorpus().GetItems(), 0)) return false;
  CASubTransaction level(GetCorpus().GetScratchTransaction());
  TAIAutoDelete<CSmartSet> indexed(GetCorpus().Sets().fieldSetGet(&text));
  uint32_t ordinal = 0;
  const bool member = indexed.Get()->FindExactTumbler(&tumbler, &ordinal) == 0;
  indexed.Free();
  level.Commit();
  return member;
}

void CCorpusRecords::_RecordUnindex(CBRecord& item, int32_t flag) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CTransactionLocalSets(GetCorpus().GetChangesTransaction())
      .AddRecordToLocalSet(kStreamOutOfIndex, &item.m_tumbler);
  CBUnindexRecord queued(GetCorpus().GetChangesTransaction());
  queued.m_tumbler = item.m_tumbler;
  queued.m_levelID = item.m_levelID;
  queued.m_compressionLevel = item.m_compressionLevel;
  queued.m_flag = static_cast<uint32_t>(flag);
  RetryChanged(&GetCorpus(), [&] {
    if (!item.m_levelID.IsNull()) {
      // The level's stored record set no longer holds in this transaction.
      CBContainer records(GetCorpus().GetChangesTransaction());
      records.m_id = item.m_levelID;
      records.m_id.Increment();
      if (!records.Retrieve(0) || records.GetFoundIn() != GetCorpus().GetChangesTransaction()) {
        records.m_hData = VHANDLE{};
        records.SetOwner(GetCorpus().GetChangesTransaction());
        records.Update(2);
      }
    }
    CBUnindexRecord probe(GetCorpus().GetChangesTransaction());
    probe.m_tumbler = item.m_tumbler;
    if (probe.Retrieve(0) && probe.GetFoundIn() == GetCorpus().GetChangesTransaction()) return;
    if (item.GetObjectStatusWord() != kStatusWritten || (item.m_hText.page == 0)) {
      queued.m_hText = VHANDLE{};
      CTransactionLocalSets(GetCorpus().GetChangesTransaction())
          .RemoveRecordFromLocalSet(kStreamReconciled, &item.m_tumbler);
      GetCorpus().Reconciler()._FlushBinderReconcileSets();
    } else {
      CTransaction* found =
          item.GetFoundIn() ? item.GetFoundIn() : GetCorpus().GetChangesTransaction();
      VHANDLE copy{};
      CReadWriteBlob::copyBlob(found, GetCorpus().GetChangesTransaction(), &copy, item.m_hText,
                               kPartRecordText, kPartRecordText);
      queued.m_hText = copy;
    }
    queued.Update(2);
  });
}

void CCorpusRecords::_RecordDelete(CBRecord& item) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  // The text the index holds is kept with the position: an item found by id
  // alone lacks it, and would leave the record's words in the index.
  item.SetOwner(GetCorpus().GetChangesTransaction());
  item.Retrieve(1);
  CASubTransaction sub(GetCorpus().GetChangesTransaction());
  _RecordUnindex(item, 0);
  CTransactionLocalSets(GetCorpus().GetChangesTransaction())
      .RemoveRecordFromLocalSet(kStreamClosed, &item.m_tumbler);
  GetCorpus().Headings()._UpdateLevelHierarchy(item, nullptr);
  try {
    if (g_pfnAfterRecordLevelUpdate) g_pfnAfterRecordLevelUpdate();
    CTransactionLocalSets(GetCorpus().GetChangesTransaction())
        .RemoveRecordFromLocalSet(kStreamReconciled, &item.m_tumbler);
    GetCorpus().Reconciler()._FlushBinderReconcileSets();
    ClearCreationCache();
    item.SetOwner(GetCorpus().GetChangesTransaction());
    item.Remove(2);
    GetCorpus().FlushSets();
    GetCorpus().Headings().FlushTrees();
    sub.Commit();
  } catch (...) {
    // As in a close: the slow set's level of the scratch transaction goes.
    GetCorpus().Headings()._ForceSlowSet();
    throw;
  }
}

void CCorpusRecords::_RecordVersionGet(const tagCRPID* id, uint32_t* version) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBRecord record(GetCorpus().GetChangesTransaction());
  record.m_id = IdOf(id);
  if (!record.Retrieve(0)) ThrowNoRecord(5, kPlaceVersionNoID, record.m_id);
  if (!record.Retrieve(1)) CException::Throw(5, false, kPlaceVersionNoTumbler, kMsgNoRecordAt);
  if (version) *version = record.m_version;
}

void CCorpusRecords::_RecordIDGet(const CTumbler& tumbler, tagCRPID& out) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBRecord record(GetCorpus().GetChangesTransaction());
  record.m_tumbler = tumbler;
  if (!record.Retrieve(1)) CException::Throw(5, false, kPlaceRecordIDNoTumbler, kMsgNoRecordAt);
  out = record.m_id;
}

void CCorpusRecords::_RecordTumblerGet(const tagCRPID* id, CTumbler& out, SCrpID* levelOut) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBRecord record(GetCorpus().GetChangesTransaction());
  record.m_id = IdOf(id);
  if (!record.Retrieve(0)) ThrowNoRecord(5, kPlaceTumblerNoID, record.m_id);
  out = record.m_tumbler;
  if (levelOut) {
    // The level is kept with the position.
    record.Retrieve(1);
    *levelOut = record.m_levelID;
  }
}

unsigned CCorpusRecords::GetHeading(const CTumbler& tumbler, char* buffer, unsigned size) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBRecord record(GetCorpus().GetChangesTransaction());
  record.m_tumbler = tumbler;
  if (!record.Retrieve(1)) CException::Throw(5, false, kPlaceHeadingNoTumbler, kMsgNoRecordAt);
  TDList<CSIFBuffer> text;
  unsigned length = 0;
  try {
    LoadSIFBuffer(record, text);
    length = SelectHeading(text, buffer, size);
  } catch (...) {
    FreeSIFBuffers(text);
    throw;
  }
  FreeSIFBuffers(text);
  return length;
}

void CCorpusRecords::LoadSIFBuffer(const CBRecord& record, TDList<CSIFBuffer>& buffers) {
  CADisableShareObj quiet(GetCorpus().GetScratchTransaction());
  CASubTransaction sub(GetCorpus().GetScratchTransaction());
  if ((record.m_hText.page == 0)) {
    AppendSIFPiece(buffers, nullptr, 0, GetCorpus().GetHeap());
    sub.Commit();
    return;
  }
  CTransaction* found =
      record.GetFoundIn() ? record.GetFoundIn() : GetCorpus().GetChangesTransaction();
  CLZUnCompress in;
  if (record.m_compressionLevel == kLZSeeded) {
    in.Construct(found, kPartRecordText, record.m_hText, kLZSeeded, GetCorpus().Levels().GetTextCompSeed(),
                 GetCorpus().Levels().GetTextCompSeedSize(), GetCorpus().GetScratchTransaction());
  } else {
    in.Construct(found, kPartRecordText, record.m_hText, record.m_compressionLevel, nullptr, 0,
                 GetCorpus().GetScratchTransaction());
  }
  uint8_t piece[1024];
  for (;;) {
    const uint32_t n = in.Read(piece, sizeof piece);
    AppendSIFPiece(buffers, piece, n, GetCorpus().GetHeap());
    if (n < sizeof piece) break;
  }
  sub.Commit();
}

void CCorpusRecords::LockRecords(CBasicSet& set, uint32_t first, uint32_t count) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  GetCorpus().CheckStampDate();
  auto* main = dynamic_cast<CPageFileTransaction*>(GetCorpus().GetMainTransaction());
  if (!main) return;  // a corpus over memory has no other user
  CALockFileScope scope;
  scope.Construct(main);
  for (uint32_t i = 0; i < count; ++i) {
    CBRecord record(GetCorpus().GetChangesTransaction());
    record.m_tumbler.SetNull();
    if (set.ReadAt(first + i, &record.m_tumbler) == 0) break;
    scope.Lock(kLockRecord, &record, GetCorpus().GetUserName());
  }
  scope.Commit();
}

namespace {

// A cursor over a set's members in order.
class Members {
 public:
  explicit Members(Set* set) : m_set(set) { Advance(); }
  bool AtEnd() const { return m_end; }
  const CTumbler& Current() const { return m_current; }
  void Advance() {
    m_end = !m_set || m_set->ReadAt(m_next++, &m_current) == 0;
  }

 private:
  Set* m_set;
  uint32_t m_next = 0;
  CTumbler m_current;
  bool m_end = true;
};

}  // namespace

// The commit of items hands over both transactions' record-length arrays.
void MergeLengths(CCorpusItems* items, CTransaction* child, CTransaction* parent) {
  auto* corpus = static_cast<CCorpus*>(const_cast<void*>(items ? items->GetOwner() : nullptr));
  if (!corpus) return;  // items of no corpus: the parent keeps its own array
  const VHANDLE oldArray = parent->GetStream(kStreamRecordLengths);
  CReadBlob outer, inner;
  outer.Construct(parent, oldArray, kPartUnknown);
  inner.Construct(child, child->GetStream(kStreamRecordLengths), kPartUnknown);
  CReadWriteBlob* merged =
      CCorpusRecords::MergeRecordLengthArray(outer, inner, parent, child, parent, corpus);
  merged->setRelease(0);
  parent->SetStream(kStreamRecordLengths, merged->getHandle());
  delete merged;
  CBlob::Release(parent, oldArray, kPartUnknown);
}

CReadWriteBlob* CCorpusRecords::MergeRecordLengthArray(CReadBlob& outerArray, CReadBlob& innerArray,
                                                       CTransaction* outer, CTransaction* inner,
                                                       CTransaction* target, CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  Set* outerUniverse = CTransactionLocalSets(outer).GetLocalUniverseSet(1);
  Set* innerUniverse = CTransactionLocalSets(inner).GetLocalUniverseSet(1);
  Set* text = nullptr;
  auto* result = new (corpus->GetHeap(), 0) CReadWriteBlob;
  try {
    if (!result) CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
    result->Construct(target, kPartUnknown);
    result->setRelease(1);
    CBContainer container(inner);
    container.m_id = *corpus->GetTextID();
    container.m_id.Increment();
    if (container.Retrieve(0)) {
      text = new (corpus->GetHeap(), 0) Set;
      if (!text) CException::Throw(1, false, kPlaceRecordMemory, kMsgOutOfMemory);
      CTransaction* found = container.GetFoundIn() ? container.GetFoundIn() : inner;
      text->Construct(found, &container.m_hData);
    }
    Members u1(outerUniverse), u2(innerUniverse), t(text);
    uint8_t byte = 0;
    const auto copy = [&] {
      if (outerArray.Read(&byte, 1) == 1) result->Write(byte);
    };
    const auto drop = [&] { outerArray.Read(&byte, 1); };
    const auto take = [&] {
      if (innerArray.Read(&byte, 1) == 1) result->Write(byte);
    };
    // Outer records up to an inner one keep their bytes; the inner one's
    // own outer byte goes.
    const auto passInner = [&] {
      while (!u1.AtEnd() && u1.Current() < u2.Current()) {
        copy();
        u1.Advance();
      }
      if (!u1.AtEnd() && u1.Current() == u2.Current()) {
        drop();
        u1.Advance();
      }
      u2.Advance();
    };
    // Likewise up to a record with text, which takes the inner byte.
    const auto passText = [&] {
      while (!u1.AtEnd() && u1.Current() < t.Current()) {
        copy();
        u1.Advance();
      }
      if (!u1.AtEnd() && u1.Current() == t.Current()) {
        drop();
        u1.Advance();
      }
      take();
      t.Advance();
    };
    while (!u1.AtEnd() && !t.AtEnd() && !u2.AtEnd()) {
      if (u2.Current() < t.Current()) {
        passInner();
      } else {
        passText();
      }
    }
    while (!u1.AtEnd() && !t.AtEnd()) passText();
    if (!u1.AtEnd()) {
      while (!u2.AtEnd() && !u1.AtEnd()) passInner();
      while (!u1.AtEnd()) {
        copy();
        u1.Advance();
      }
    } else {
      while (!t.AtEnd()) {
        take();
        t.Advance();
      }
    }
    result->Flush();
  } catch (...) {
    delete text;
    CTransactionLocalSets(outer).ReleaseLocalUniverseSet(outerUniverse);
    CTransactionLocalSets(inner).ReleaseLocalUniverseSet(innerUniverse);
    delete result;
    throw;
  }
  delete text;
  CTransactionLocalSets(outer).ReleaseLocalUniverseSet(outerUniverse);
  CTransactionLocalSets(inner).ReleaseLocalUniverseSet(innerUniverse);
  return result;
}

void CCorpusRecords::KeepCloseFailure(const CException& failure) {
  const uint16_t task = plat::CurrentTask();
  for (CloseFailure& kept : m_closeFailures) {
    if (kept.task == task) {
      kept.failure = failure;
      return;
    }
  }
  try {
    m_closeFailures.push_back(CloseFailure{task, failure});
  } catch (...) {
    // Without memory the failure cannot be kept; the close stays silent.
  }
}

void CCorpusRecords::RaiseCloseFailure() {
  if (m_closeFailures.empty()) return;
  const uint16_t task = plat::CurrentTask();
  for (size_t i = 0; i < m_closeFailures.size(); ++i) {
    if (m_closeFailures[i].task != task) continue;
    const CException failure = m_closeFailures[i].failure;
    m_closeFailures.erase(m_closeFailures.begin() + static_cast<std::ptrdiff_t>(i));
    // Reported as failed, never as "changed on disk": a retry would pass
    // over it.
    if (failure.GetType() == 7) CException::ThrowText(1, false, failure.GetPosition(),
                                                      failure.GetMessage());
    throw failure;
  }
}
