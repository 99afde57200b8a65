// Reconciling a shadow corpus with its parent: the driver that hands every
// item the shadow's file holds to its kind's Reconcile with flags saying how
// it stands against the parent's copy, the shadow record it rewrites, the
// merge of one record's text through the reconcile module, and the record
// sets that keep each record's reconcile mark.
#include <cstring>
#include <memory>

#include "server4/corpusfile/pageview.h"
#include "server4/corpusfile/uniqueid.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"
#include "server4/service/reconcilemodule.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/trans/transaction.h"
#include "shared/exception.h"

namespace {

using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

ItemPtr MakeItem(CCorpusItems* items, uint16_t kind, CTransaction* transaction) {
  return ItemPtr(CCorpusItem::CreateItem(items, kind, transaction), &CCorpusItem::DestroyItem);
}

bool IsLive(uint16_t status) { return status == kStatusLive || status == kStatusWritten; }

// The status a chain lookup of the item's first-tree key meets from
// `start` on: live (0 or 1), removed (2) or absent (7), as a logical
// retrieve walks the chain.
uint16_t ChainStatus(CCorpusItem* item, CTransaction* start) {
  const BITEMDESCRIPTOR& tree = item->Tree(0);
  for (CTransaction* t = start; t;) {
    const uint16_t status = item->CBItem::LogicalExists(tree, t);
    if (IsLive(status) || status == kStatusRemoved) return status;
    t = t->GetParent();
    if (status == kStatusParentRemoved && t) t = t->GetParent();
  }
  return kStatusAbsent;
}

// Levels are looked up by walking the levels of the chain of the current
// items; a removed level of the parent is found the same way, over every
// entry.
uint16_t LevelChainStatus(const CBLevel& level) {
  for (TCorpusItemIterator<CBLevel> it(0, 0, 1, kSeqFirst); CBLevel* each = it.Current(); ++it) {
    if (each->m_id == level.m_id) {
      const uint16_t status = each->GetObjectStatusWord();
      return status == kStatusParentRemoved ? uint16_t{kStatusAbsent} : status;
    }
  }
  return kStatusAbsent;
}

// The items of the parent's side of a shadow: their lookups walk the
// parent transaction and its ancestors, not the shadow's chain.
CTransaction* ParentOf(const void* corpus) {
  return static_cast<const CCorpus*>(corpus)->GetMainTransaction()->GetParent();
}

// The shadow record of `transaction`'s chain as stored (652 bytes, zeros
// past what is stored).
CShadowInfo ReadShadowRecord(CTransaction* transaction) {
  unsigned char stored[kShadowInfoSize] = {};
  const uint16_t length = CTransactionRegistry(transaction)
                              .RegistryBinaryRetrieve(g_ShadowInfoName, stored, kShadowInfoSize, 1);
  CShadowInfo info;
  const uint32_t kept = length;
  info.Decode(stored, kept < uint32_t{kShadowInfoSize} ? kept : uint32_t{kShadowInfoSize});
  return info;
}

// Calls the module's SrvRec_ReconcileTerminate once for a run whose
// SrvRec_ReconcileInit returned, on the way out of a failure too.
class CAReconcileRun {
 public:
  CAReconcileRun(CCorpus* corpus, RECONCILECALLBACK* table) : m_corpus(corpus), m_table(table) {}
  ~CAReconcileRun() {
    if (!m_started) return;
    try {
      m_corpus->Reconciler().ReconcileTerminate(m_table);
    } catch (...) {
      // The run's own failure is the one to report.
    }
  }
  CAReconcileRun(const CAReconcileRun&) = delete;
  CAReconcileRun& operator=(const CAReconcileRun&) = delete;

  void Init(uint16_t options, uint32_t data) {
    m_corpus->Reconciler().ReconcileInit(options, data, m_table);
    m_started = true;
  }
  void Terminate() {
    m_started = false;
    m_corpus->Reconciler().ReconcileTerminate(m_table);
  }

 private:
  CCorpus* m_corpus;
  RECONCILECALLBACK* m_table;
  bool m_started = false;
};

// --- a record of the shadow against the parent's copy ---

constexpr uint32_t kTextPiece = 4096;

// Fills `out` from the stream until `kTextPiece` bytes or its end.
uint32_t ReadPiece(CLZUnCompress* stream, uint8_t* out) {
  if (!stream) return 0;
  uint32_t got = 0;
  while (got < kTextPiece) {
    const uint32_t n = stream->Read(out + got, kTextPiece - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// A stored text opened for reading at its compression level; null for a
// record without text.
std::unique_ptr<CLZUnCompress> OpenText(CCorpus* corpus, CTransaction* transaction,
                                        VSTREAM_PARTITION partition, const VHANDLE& handle,
                                        uint16_t level) {
  if (!transaction || handle == g_vhNull) return nullptr;
  std::unique_ptr<CLZUnCompress> stream(new (corpus->GetHeap(), 0) CLZUnCompress);
  if (!stream) CException::Throw(1, false, kPlaceReconcilePassMemory, kMsgOutOfMemory);
  if (level == kLZSeeded) {
    stream->Construct(transaction, partition, handle, level, corpus->Levels().GetTextCompSeed(),
                      corpus->Levels().GetTextCompSeedSize(), corpus->GetScratchTransaction());
  } else {
    stream->Construct(transaction, partition, handle, level, nullptr, 0,
                      corpus->GetScratchTransaction());
  }
  return stream;
}

// Whether the parent's current text differs from the copy the shadow kept.
bool ParentTextChanged(CCorpus* corpus, const CBRecord& parent, CBOldRecord* old) {
  auto current = OpenText(corpus, parent.GetFoundIn(), kPartRecordText, parent.m_hText,
                          parent.m_compressionLevel);
  auto kept =
      old ? OpenText(corpus, old->GetFoundIn(), kPartOldText, old->m_hText, old->m_compressionLevel)
          : nullptr;
  std::unique_ptr<uint8_t[]> a(new uint8_t[kTextPiece]);
  std::unique_ptr<uint8_t[]> b(new uint8_t[kTextPiece]);
  for (;;) {
    const uint32_t n = ReadPiece(current.get(), a.get());
    if (n == 0) return ReadPiece(kept.get(), b.get()) != 0;
    if (ReadPiece(kept.get(), b.get()) != n || std::memcmp(a.get(), b.get(), n) != 0) return true;
  }
}

// The corpus whose open-corpus handle `data` is, else the current one.
CCorpus* CorpusOf(void* data) {
  if (data && CHandleTable::IsLive(data, HandleKind::kCorpus)) {
    return static_cast<CorpusHandle*>(data)->GetSub();
  }
  return CCorpus::GetCurrentCorpus();
}

// A heading entry to hide or to write at the end of a record's reconcile:
// used only when its level id is set.
struct PlannedHeading {
  SCrpID level;
  CTumbler tumbler;
  void Set(const SCrpID& l, const CTumbler& t) {
    level = l;
    tumbler = t;
  }
};

enum : uint16_t { kHeadingTree = 0, kHeadingByLevelTree = 1 };

int ReconcileRecordItem(CCorpusItem* item, void* data, uint32_t flags, CCorpusItem* parentItem) {
  auto* self = static_cast<CBRecord*>(item);
  auto* parent = static_cast<CBRecord*>(parentItem);
  CCorpus* corpus = CorpusOf(data);
  if (!corpus) return 0;
  CCorpusItems* items = corpus->GetItems();
  CACurrentCorpusItems current(items);
  CTransaction* work = corpus->GetChangesTransaction();
  CTransaction* found = self->GetFoundIn() ? self->GetFoundIn() : self->GetOwner();
  PlannedHeading hide, write;
  bool needsMerge = false;
  bool modified = false;
  self->SetOwner(work);

  const auto copyText = [&] {
    if (self->m_hText == g_vhNull) return;
    VHANDLE copy = g_vhNull;
    CReadWriteBlob::copyBlob(found, work, &copy, self->m_hText, kPartRecordText, kPartRecordText);
    self->m_hText = copy;
    found = work;
  };
  const auto queue = [&] {
    CTransactionLocalSets(work).AddRecordToLocalSet(kStreamClosed, &self->m_tumbler);
  };
  const auto hideByPosition = [&] {
    if (self->CBItem::Exists(self->Tree(1), work)) return;
    const uint16_t status = self->GetStatus();
    self->SetObjectStatus(static_cast<uint16_t>((status & ~7u) | kStatusParentRemoved));
    self->Store(1);
    self->SetObjectStatus(status);
  };
  const auto newTumbler = [&] {
    self->m_tumbler.SetNull();
    const tagCRPID id = self->m_id;
    corpus->Records()._RecordNewTumbler(self->m_tumbler, &id, &id);
  };
  const bool hasLevel = !self->m_levelID.IsNull();

  // 2. The parent lost a record whose text the shadow had copied.
  if (parent->GetObjectStatusWord() == kStatusAbsent) {
    CBOldRecord old(work);
    old.m_recordID = self->m_id;
    if (old.RetrieveFast(items, 0) && !(old.m_hText == g_vhNull)) flags |= kReconcileParentDeleted;
  }

  // 3. The record's level.
  CBLevel level(work);
  level.m_id = self->m_levelID;
  if (!hasLevel || !level.Retrieve(0)) {
    hide.Set(self->m_levelID, self->m_tumbler);
    self->m_levelID = SCrpID();
    modified = true;
  } else if (parent->GetObjectStatusWord() <= kStatusWritten && !parent->m_levelID.IsNull() &&
             !(parent->m_levelID == self->m_levelID)) {
    hide.Set(parent->m_levelID, self->m_tumbler);
    write.Set(self->m_levelID, self->m_tumbler);
    if (self->GetObjectStatusWord() < kStatusRemoved) needsMerge = true;
  }
  const auto levelNow = [&] { return !self->m_levelID.IsNull(); };

  bool compare = false;
  if (flags == kReconcileOnlyHere) {
    // 4. Made in the shadow: it moves when the parent put records where it
    // was inserted.
    CBShadowRecordPosition position(work);
    position.m_recordID = self->m_id;
    if (position.RetrieveFast(items, 0)) {
      CTumbler before, after;
      const tagCRPID place = position.m_insertPlaceID;
      corpus->Records()._RecordFindTumblers(&place, before, after);
      if (self->m_tumbler > before && !after.IsNull() && self->m_tumbler > after) {
        if (levelNow()) hide.Set(self->m_levelID, self->m_tumbler);
        corpus->Records()._RecordUnindex(*self, 1);
        newTumbler();
        copyText();
        modified = true;
        queue();
        if (levelNow()) write.Set(self->m_levelID, self->m_tumbler);
      }
    }
  } else {
    bool done = false;
    if (flags & kReconcileRenamed) {
      // 5. The parent moved the record.
      if (levelNow()) hide.Set(self->m_levelID, self->m_tumbler);
      corpus->Records()._RecordUnindex(*self, 1);
      hideByPosition();
      self->m_tumbler = parent->m_tumbler;
      copyText();
      modified = true;
      if (levelNow()) write.Set(self->m_levelID, self->m_tumbler);
      queue();
      if ((flags & ~uint32_t{kReconcileRenamed | kReconcileNameTaken}) == 0) {
        compare = true;
        done = true;
      }
    }
    if (!done) {
      // 6. The parent deleted it.
      if ((flags & kReconcileParentDeleted) && self->GetObjectStatusWord() < kStatusRemoved) {
        needsMerge = true;
      }
      // 7. Another parent record holds its position.
      if (flags & kReconcileNameTaken) {
        if (levelNow()) hide.Set(self->m_levelID, self->m_tumbler);
        corpus->Records()._RecordUnindex(*self, 1);
        hideByPosition();
        newTumbler();
        if (!(flags & kReconcileDeletedHere)) copyText();
        modified = true;
        if (levelNow()) write.Set(self->m_levelID, self->m_tumbler);
        queue();
      }
      // 8. The parent has it at the same position.
      if (flags & kReconcileSameName) {
        if (flags & kReconcileOuterLive) {
          if (levelNow()) hide.Set(self->m_levelID, self->m_tumbler);
          corpus->Records()._RecordUnindex(*self, 0);
          copyText();
          modified = true;
          queue();
        } else if (!(flags & kReconcileDeletedHere)) {
          compare = true;
        }
      }
    }
  }

  // 9. Both kept it: a merge is needed when the parent changed its text
  // since the shadow last took it over.
  if (compare) {
    parent->SetOwner(parent->GetFoundIn());
    if (parent->Retrieve(1) && parent->m_version > corpus->Reconciler().GetMasterVersion()) {
      CBOldRecord old(work);
      old.m_recordID = self->m_id;
      const bool hasOld = old.RetrieveFast(items, 0) != 0;
      if (ParentTextChanged(corpus, *parent, hasOld ? &old : nullptr)) needsMerge = true;
    }
  }

  // 10. to 13.
  if (needsMerge) corpus->Reconciler()._AddToReconcileNeededSet(self->m_tumbler);
  bool headingsChanged = false;
  if (!hide.level.IsNull()) {
    CBHeading heading(work);
    const SCrpID id = self->m_id;
    heading.Construct(&hide.tumbler, &id, &hide.level, work);
    for (uint16_t tree : {kHeadingByLevelTree, kHeadingTree}) {
      if (!heading.Exists(tree) || heading.CBItem::Exists(heading.Tree(tree), work)) continue;
      heading.SetObjectStatus(kStatusParentRemoved);
      heading.Store(tree);
      heading.SetObjectStatus(kStatusWritten);
    }
    headingsChanged = true;
  }
  if (!write.level.IsNull()) {
    CBHeading heading(work);
    const SCrpID id = self->m_id;
    heading.Construct(&write.tumbler, &id, &write.level, work);
    heading.Update(kHeadingByLevelTree);
    heading.Update(kHeadingTree);
    headingsChanged = true;
  }
  // The stored links of the headings around those written may be stale.
  if (headingsChanged) corpus->Headings()._ForceSlowSet();
  int split = 0;
  if (modified) {
    // The entry written here names its text in this transaction.
    if (found != work) copyText();
    self->SetOwner(work);
    self->Store(0, &split);
    self->Store(1);
  }
  return split;
}

// Registered: the objects layer makes record items from a transaction alone, with no corpus.
const bool s_recordReconcile = (CBRecord::SetReconcileOp(&CCorpusReconcile::RecordReconcile), true);

}  // namespace

int CCorpusReconcile::RecordReconcile(CCorpusItem* self, void* data, uint32_t flags,
                                      CCorpusItem* parentCopy) {
  return ReconcileRecordItem(self, data, flags, parentCopy);
}

// --- the reconcile-needed flag ---

void CCorpus::SetReconcileNeeded(int needed) {
  if (needed && !m_fReconcileNeeded) Headings()._ForceSlowSet();
  m_fReconcileNeeded = needed ? 1 : 0;
}

void CCorpusReconcile::_CheckReconcileNeeded() {
  CCorpus& corpus = GetCorpus();
  if (!corpus.GetMainTransaction() || !corpus.GetChangesTransaction() ||
      !corpus.GetMainTransaction()->IsReplica())
    return;
  CTransaction* parent = corpus.GetMainTransaction()->GetParent();
  if (!parent) return;
  const CShadowInfo info = ReadShadowRecord(corpus.GetChangesTransaction());
  corpus.SetReconcileNeeded(parent->GetVersion() > info.parentStamp ? 1 : 0);
}

// --- the record sets ---

void CCorpusReconcile::_AddToReconciledSet(const CTumbler& record) {
  CCorpus& corpus = GetCorpus();
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconciled, &record);
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconcileChanged, &record);
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .RemoveRecordFromLocalSet(kStreamReconcileNeeded, &record);
  _FlushBinderReconcileSets();
}

void CCorpusReconcile::_RemoveFromReconciledSet(const CTumbler& record) {
  CCorpus& corpus = GetCorpus();
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .AddRecordToLocalSet(kStreamUnreconciled, &record);
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconcileChanged, &record);
  // A record reconciled in this same transaction leaves the set too: the
  // local set is united after the records taken out are subtracted.
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .RemoveRecordFromLocalSet(kStreamReconciled, &record);
  _FlushBinderReconcileSets();
}

void CCorpusReconcile::_AddToReconcileNeededSet(const CTumbler& record) {
  CCorpus& corpus = GetCorpus();
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconcileNeeded, &record);
  CTransactionLocalSets(corpus.GetChangesTransaction())
      .RemoveRecordFromLocalSet(kStreamReconcileChanged, &record);
  _FlushBinderReconcileSets();
}

// --- the whole reconciliation ---

void CCorpusReconcile::Reconcile(void* handle, uint16_t options, uint32_t data, COMPLETIONPROC,
                                 intptr_t) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  if (corpus.GetAccess() < kAccessExclusive && !corpus.ChangeAccess(kAccessExclusive)) {
    const char* path =
        corpus.GetMainTransaction() ? corpus.GetMainTransaction()->GetFilePath() : nullptr;
    CException::Throw(1, true, kPlaceReconcileAccess, kMsgReconcileAccess, path ? path : "");
  }
  // The run's context is made once the access is settled: a change of
  // access may have put a new changes transaction over the main one.
  ReconcileData run(corpus.GetChangesTransaction(), &corpus);
  RECONCILECALLBACK table;
  std::memset(&table, 0, sizeof table);
  SetupCallback(&table, &run);

  CASubTransaction scratch(corpus.GetScratchTransaction());
  CASubTransaction changes(corpus.GetChangesTransaction());
  if (!ReconcileModuleBound()) LoadReconcileModule();
  CAReconcileRun module(&corpus, &table);
  module.Init(options, data);
  if (!corpus.GetMainTransaction()->GetParent()) {
    CException::Throw(1, false, kPlaceReconcileNotShadow, kMsgNotShadow);
  }

  ReconcileItems(handle);
  UpdateShadowRecord();

  if (options != 0) {
    std::unique_ptr<Set> needed(
        CTransactionLocalSets(corpus.GetChangesTransaction())
            .GetLocalSet(corpus.GetScratchTransaction(), kStreamReconcileNeeded));
    if (needed && needed->Reset()) {
      for (;;) {
        CTumbler record;
        const int16_t more = needed->Read(&record);
        ReconcileRecord(handle, options, data, &record, &table);
        if (!more) break;
      }
    }
  }
  module.Terminate();
  changes.Commit();
  scratch.Commit();
  corpus.SetReconcileNeeded(0);
}

void CCorpusReconcile::ReconcileItems(void* handle) {
  CCorpus& corpus = GetCorpus();
  uint32_t stamp = 0;
  if (corpus.GetMainView()) corpus.GetMainView()->GetShadowInfo(nullptr, &stamp, nullptr, nullptr);
  m_masterVersion = stamp;
  struct ClearMasterVersion {
    uint32_t& version;
    ~ClearMasterVersion() { version = 0; }
  } clear{m_masterVersion};
  // Lookups made for the parent's side walk the parent's chain.
  CCorpusItems parentItems(&ParentOf, &corpus);
  for (uint16_t kind = 0; kind < kItemKinds; ++kind) ReconcileKind(handle, kind, &parentItems);
}

void CCorpusReconcile::ReconcileKind(void* handle, uint16_t kind, CCorpusItems* parentItems) {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  CTransaction* parent = main->GetParent();
  ItemPtr item = MakeItem(corpus.GetItems(), kind, main);
  if (!item || !item->IsReconcileNeeded()) return;
  ItemPtr parentCopy = MakeItem(corpus.GetItems(), kind, parent);
  ItemPtr probe = MakeItem(corpus.GetItems(), kind, parent);
  if (!parentCopy || !probe) {
    CException::Throw(1, false, kPlaceReconcilePassMemory, kMsgOutOfMemory);
  }
  const bool twoTrees = item->TreeCount() > 1;
  CInfoItemIterator walk;
  walk.Construct(item.get(), 0, 0, 1, kSeqFirst);
  for (; !walk.PastLast(); ++walk) {
    // A removed entry holds its key and kept fields only: nothing of the
    // entry before it may stay in the others.
    for (uint16_t i = 0; i < item->TreeCount(); ++i) item->SetNull(item->Tree(i).elements);
    CCorpusItem* c = walk.Current();
    if (!c) break;
    const uint16_t entryStatus = walk.ObjectStatus();

    // The parent's item with this item's id, and whether the names agree.
    bool found;
    uint16_t parentStatus;
    {
      CACurrentCorpusItems onParent(parentItems);
      parentCopy->SetOwner(parent);
      found = parentCopy->RetrieveMasterObject(parent, c, 0) != 0;
      if (found) {
        parentStatus = parentCopy->GetObjectStatusWord();
        // The whole of the parent's item: a record's level is kept with its
        // position only.
        if (twoTrees) {
          CTransaction* where = parentCopy->GetFoundIn();
          parentCopy->SetOwner(where);
          parentCopy->Retrieve(1);
          parentCopy->SetObjectStatus(parentStatus);
          parentCopy->SetFoundIn(where);
        }
      } else if (kind == CBLevel::sm_ID) {
        parentStatus = LevelChainStatus(*static_cast<CBLevel*>(parentCopy.get()));
      } else {
        parentStatus = ChainStatus(parentCopy.get(), parent);
      }
      parentCopy->SetObjectStatus(parentStatus);
    }
    const bool same = found && c->CompareNames(handle, parentCopy.get()) == 0;

    // The item's fields of its second tree, as the shadow sees them.
    if (c->GetObjectStatusWord() < kStatusRemoved && twoTrees) {
      const uint16_t status = c->GetStatus();
      CTransactionItems(main).Retrieve(c->Tree(1), c, 1);
      c->SetObjectStatus(status);
      c->SetFoundIn(main);
    }

    // Whether the parent has an item under this item's name (or position).
    bool named;
    {
      CACurrentCorpusItems onParent(parentItems);
      probe->SetOwner(parent);
      named = probe->RetrieveMasterObject(parent, c, 1) != 0;
    }

    uint32_t flags = named ? uint32_t{kReconcileNameTaken} : 0u;
    if (entryStatus == kStatusWritten && !found && parentStatus != kStatusRemoved && !named) {
      flags = kReconcileOnlyHere;
    } else {
      if (entryStatus == kStatusRemoved || entryStatus == kStatusParentRemoved) {
        flags |= kReconcileDeletedHere;
      } else if (entryStatus == kStatusLive) {
        flags |= kReconcileOuterLive;
      }
      if (parentStatus == kStatusRemoved) {
        flags |= kReconcileParentDeleted;
      } else if (parentStatus == kStatusWritten) {
        flags &= ~uint32_t{kReconcileNameTaken};
        flags |= same ? kReconcileSameName : kReconcileRenamed;
      }
    }
    if (flags != kReconcileDeletedHere || kind == CBRecord::sm_ID) {
      c->Reconcile(handle, flags, parentCopy.get());
    }
    c->SetOwner(main);
    c->SetFoundIn(main);
  }
}

void CCorpusReconcile::UpdateShadowRecord() {
  CCorpus& corpus = GetCorpus();
  CTransaction* parent = corpus.GetMainTransaction()->GetParent();
  CShadowInfo info = ReadShadowRecord(corpus.GetChangesTransaction());
  info.parentStamp = parent->GetVersion();
  const char* path = parent->GetFilePath();
  info.SetPath(path ? path : "");
  char title[kShadowTextSize] = {};
  parent->GetTitle(title);
  title[kShadowTextSize - 1] = 0;
  info.SetText(title);
  unsigned char stored[kShadowInfoSize];
  info.Encode(stored);
  CTransactionRegistry(corpus.GetChangesTransaction())
      .RegistryBinarySave(g_ShadowInfoName, stored, kShadowInfoSize);
}

// --- merging one record's text ---

void CCorpusReconcile::ReconcileRecordRun(void* handle, uint16_t options, uint32_t data,
                                          const CTumbler& record) {
  CCorpus& corpus = GetCorpus();
  // Without a parent there is no parent's record to merge with.
  if (!corpus.GetMainTransaction() || !corpus.GetMainTransaction()->GetParent()) {
    CException::Throw(1, false, kPlaceReconcileRecordNotShadow, kMsgNotShadow);
  }
  // A handle that has only read may be behind the file: taking write access
  // would move its reads on without a word, and the merge would write what
  // it read before. The change on disk is reported instead.
  if (corpus.GetAccess() == kAccessReadOnly) corpus.CheckStampDate();
  corpus.PrepareWriteOperation();
  ReconcileData run(corpus.GetChangesTransaction(), &corpus);
  RECONCILECALLBACK table;
  std::memset(&table, 0, sizeof table);
  SetupCallback(&table, &run);
  CASubTransaction sub(corpus.GetChangesTransaction());
  if (!ReconcileModuleBound()) LoadReconcileModule();
  CAReconcileRun module(&corpus, &table);
  module.Init(options, data);
  ReconcileRecord(handle, options, data, &record, &table);
  module.Terminate();
  sub.Commit();
}

void CCorpusReconcile::ReconcileRecord(void*, uint16_t options, uint32_t data,
                                       const CTumbler* tumbler, RECONCILECALLBACK* table) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CTransaction* work = corpus.GetChangesTransaction();
  auto* run = static_cast<ReconcileData*>(table->serverData);
  run->ClearRefs();

  CBRecord shadow(work);
  shadow.m_tumbler = *tumbler;
  if (!shadow.RetrieveFast(corpus.GetItems(), 1)) {
    CException::Throw(5, false, kPlaceReconcileNoRecord, kMsgNoRecordAt);
  }
  run->SetRef(SRV_REC_TEXT_SHADOW, shadow.GetFoundIn(), shadow.m_hText, kPartRecordText,
              shadow.m_compressionLevel);

  CTransaction* parent = corpus.GetMainTransaction()->GetParent();
  CBRecord master(parent);
  master.m_tumbler = *tumbler;
  const bool masterFound = parent && master.Retrieve(1);
  if (masterFound) {
    run->SetRef(SRV_REC_TEXT_PARENT, master.GetFoundIn(), master.m_hText, kPartRecordText,
                master.m_compressionLevel);
  } else {
    run->SetRef(SRV_REC_TEXT_PARENT, nullptr, g_vhNull, kPartRecordText, 0);
  }

  CBOldRecord old(work);
  old.m_recordID = shadow.m_id;
  const bool oldFound = old.RetrieveFast(corpus.GetItems(), 0) != 0;
  run->SetRef(SRV_REC_TEXT_BASE, oldFound ? old.GetFoundIn() : nullptr,
              oldFound ? old.m_hText : g_vhNull, kPartOldText,
              oldFound ? old.m_compressionLevel : 0);

  run->ClearHandle();
  CASubTransaction sub(work);
  const uint16_t result = ReconcileText(options, data, table);
  if (result != 0) {
    table->errorText[sizeof table->errorText - 1] = 0;
    CException::ThrowText(result, false, kPlaceReconcileModuleText, table->errorText);
  }

  // The parent's text as it is now becomes the record's base text.
  VHANDLE base = g_vhNull;
  RetryChanged(&corpus, [&] {
    base = g_vhNull;
    if (masterFound && master.GetObjectStatusWord() < kStatusRemoved &&
        !(master.m_hText == g_vhNull)) {
      CReadWriteBlob::copyBlob(master.GetFoundIn(), work, &base, master.m_hText, kPartRecordText,
                               kPartOldText);
    } else {
      CReadWriteBlob empty;
      empty.Construct(work, kPartOldText);
      empty.Flush();
      base = empty.getHandle();
    }
  });
  old.m_recordID = shadow.m_id;
  old.m_hText = base;
  old.m_compressionLevel = masterFound ? master.m_compressionLevel : 0;
  old.SetOwner(work);
  old.Update(2);

  if (run->HasResult()) {
    shadow.m_hText = run->GetHandle();
    shadow.m_compressionLevel = run->GetLevel();
  } else {
    // A module that wrote nothing leaves the record an empty text: every
    // live record keeps a text stream.
    CReadWriteBlob empty;
    empty.Construct(work, kPartRecordText);
    empty.Flush();
    shadow.m_hText = empty.getHandle();
    shadow.m_compressionLevel = kLZPlain;
  }
  shadow.SetOwner(work);
  shadow.Update(2);

  _AddToReconciledSet(shadow.m_tumbler);
  sub.Commit();
}
