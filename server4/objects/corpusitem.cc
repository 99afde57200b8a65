/*
 * Stores corpus items as entries in the trees of a transaction, finds them again through its
 * parents, and commits a child's entries into its parent. An item carries two transactions: the
 * owner, where searches start and writes go, and the one it was found in, where its blobs live.
 * Descriptors and caches come from the current corpus items, so these must be in scope before an
 * item is constructed. Writes keep the cache in step with the trees. CommitAllItems passes each
 * readable entry to its kind's commit operation, then empties the tree.
 */
#include "server4/objects/corpusitem.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "server4/objects/itemiterator.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/bptree.h"

// The tree tables are compared by address, so two tables with equal contents at different places
// count as different.
bool operator==(const INFOITEMDESCRIPTOR& a, const INFOITEMDESCRIPTOR& b) {
  return a.trees == b.trees && a.make == b.make && a.kind == b.kind && a.treeCount == b.treeCount &&
         a.objectSize == b.objectSize && a.removeMask == b.removeMask &&
         a.mergeMask == b.mergeMask && a.cacheSlots == b.cacheSlots;
}

namespace {

bool IsLive(uint16_t status) { return status == kStatusLive || status == kStatusWritten; }
bool IsRemovedStatus(uint16_t status) {
  return status == kStatusRemoved || status == kStatusParentRemoved;
}

int NoReconcile(CCorpusItem*) { return 0; }
int NoReconcileWork(CCorpusItem*, void*, uint32_t, CCorpusItem*) { return 0; }
int NoNameConflict(CCorpusItem*, void*, CCorpusItem*) { return 0; }

// The scoped items belong to one thread, while the resolver is shared by all threads and is asked
// when no scope is set.
thread_local CCorpusItems* t_pScopedItems = nullptr;
CCorpusItems* (*g_pfnResolver)() = nullptr;

// The bytes of an item, to put it back as it was between trees.
std::vector<uint8_t> Snapshot(const CCorpusItem& item) {
  // A flat copy of objectSize bytes: it holds the blob handles and the owner pointers, not the
  // streams behind them. The descriptor's size must therefore match the item's real type.
  const auto* p = reinterpret_cast<const uint8_t*>(&item);
  return std::vector<uint8_t>(p, p + item.GetDescriptor()->objectSize);
}
void Restore(CCorpusItem& item, const uint8_t* bytes, size_t size) {
  std::memcpy(static_cast<void*>(&item), bytes, size);
}
void Restore(CCorpusItem& item, const std::vector<uint8_t>& bytes) {
  Restore(item, bytes.data(), bytes.size());
}

}  // namespace

// Entries are matched to the fields of CORPUSITEMOPS by position, so their order must follow the
// struct. A kind with special needs copies this table and replaces single operations.
const CORPUSITEMOPS g_CorpusItemOps = {
    &CCorpusItem::BaseMerge,
    &CCorpusItem::BaseCommit,
    &CCorpusItem::BaseRemoveAllItems,
    &NoReconcile,
    &NoReconcileWork,
    &NoNameConflict,
    &CCorpusItem::BaseRetrieveMasterObject,
};

// --- the current corpus's items ---

CCorpusItems* CurrentCorpusItems() {
  // May return null; the constructor then falls back on the default descriptors and Cache on
  // having no cache.
  if (t_pScopedItems) return t_pScopedItems;
  return g_pfnResolver ? g_pfnResolver() : nullptr;
}

void SetCurrentItemsResolver(CCorpusItems* (*resolver)()) { g_pfnResolver = resolver; }

// The previous scope is remembered, so scopes nest and must end in reverse order. A null argument
// hides an outer scope and lets the resolver answer.
CACurrentCorpusItems::CACurrentCorpusItems(CCorpusItems* items) : m_pOld(t_pScopedItems) {
  t_pScopedItems = items;
}
CACurrentCorpusItems::~CACurrentCorpusItems() { t_pScopedItems = m_pOld; }

// --- CCorpusItem ---

CCorpusItem::CCorpusItem(uint16_t kind, CTransaction* owner)
    : m_pOps(&g_CorpusItemOps), m_pOwner(owner) {
  SetObjectStatus(kStatusLive);
  CCorpusItems* items = CurrentCorpusItems();
  const INFOITEMDESCRIPTOR* d = items ? items->Descriptor(kind) : nullptr;
  m_pDescriptor = d ? d : &g_DefaultInfoItemDescriptor[kind < kItemKinds ? kind : 0];
}

CInfoItemCache* CCorpusItem::Cache() const {
  CCorpusItems* items = CurrentCorpusItems();
  return items ? items->Cache(GetItemID()) : nullptr;
}

CCorpusItem* CCorpusItem::CreateItem(CCorpusItems* items, uint16_t kind,
                                     CTransaction* transaction) {
  if (kind >= kItemKinds) return nullptr;
  const INFOITEMDESCRIPTOR* d =
      items ? items->Descriptor(kind) : &g_DefaultInfoItemDescriptor[kind];
  // Kinds without a factory give null, and CommitAllItems skips them.
  if (!d->make) return nullptr;
  // Kept in force while the factory runs, so that the item's constructor picks its descriptor from
  // the same items.
  CACurrentCorpusItems scope(items ? items : CurrentCorpusItems());
  return d->make(transaction);
}

uint32_t CCorpusItem::Count(uint16_t i) const { return Count(nullptr, GetItemID(), i, m_pOwner); }

// Steps through the whole tree of this one transaction, so the cost grows with its size. No status
// is tested, so removed entries are counted too.
uint32_t CCorpusItem::Count(CCorpusItems* items, uint16_t kind, uint16_t i,
                            CTransaction* transaction) {
  if (kind >= kItemKinds || !transaction) return 0;
  const INFOITEMDESCRIPTOR* d =
      items ? items->Descriptor(kind) : &g_DefaultInfoItemDescriptor[kind];
  if (i >= d->treeCount) return 0;
  CBPlusTree tree;
  tree.Construct(transaction, d->trees[i].name);
  if (!tree.Root()) return 0;
  CBPIterator it;
  it.Construct(&tree, d->trees[i].elements, nullptr, 1, kSeqFirst);
  uint32_t n = 0;
  while (!it.PastLast()) {
    ++n;
    ++it;
  }
  return n;
}

void CCorpusItem::Copy(CCorpusItem& target, const CCorpusItem& source, uint16_t i) {
  target.CopyFrom(source.Tree(i).elements, source, 0);
  target.m_pOwner = source.m_pOwner;
  target.m_pFoundIn = source.m_pFoundIn;
}

bool CCorpusItem::Exists(uint16_t i) {
  return m_pOwner && CTransactionItems(m_pOwner).logicalExists(Tree(i), this) != nullptr;
}

bool CCorpusItem::ExistsFast(CCorpusItems* items, uint16_t i) {
  CInfoItemCache* cache = items ? items->Cache(GetItemID()) : nullptr;
  if (cache && cache->Exists(*this, i)) return true;
  return Exists(i);
}

int CCorpusItem::Retrieve(uint16_t i) {
  if (!m_pOwner) return 0;
  CTransaction* found = CTransactionItems(m_pOwner).logicalRetrieve(Tree(i), this);
  // On failure the transaction the item was found in keeps its former value; on success it may be
  // an ancestor of the owner.
  if (!found) return 0;
  m_pFoundIn = found;
  return 1;
}

// The first read fills in the key by which the other tree is then searched, adding the fields that
// tree `i` does not carry. Status and origin stay those of the first read, whatever the second one
// finds.
int CCorpusItem::RetrieveAll(uint16_t i) {
  if (!Retrieve(i)) return 0;
  if (TreeCount() == 2) {
    const uint16_t status = GetStatus();
    CTransaction* found = m_pFoundIn;
    Retrieve(i == 0 ? 1 : 0);
    SetObjectStatus(status);
    m_pFoundIn = found;
  }
  return 1;
}

int CCorpusItem::RetrieveFast(CCorpusItems* items, uint16_t i) {
  CInfoItemCache* cache = items ? items->Cache(GetItemID()) : nullptr;
  // A hit replaces the whole item, its owner and origin included, with the cached bytes.
  if (cache && cache->Get(*this, i)) return 1;
  // On a miss the search starts from the corpus's current transaction, not from the owner the item
  // came with. Items that are not found are not cached.
  if (items && items->GetTransaction()) m_pOwner = items->GetTransaction();
  if (!Retrieve(i)) return 0;
  if (cache) cache->Add(*this, i);
  return 1;
}

// Looks in the owner alone, not in its parents. A removed entry also gives 1, so callers must
// check the status.
int CCorpusItem::PhysicalRetrieve(uint16_t i) {
  if (!m_pOwner) return 0;
  const uint16_t status = LogicalRetrieve(Tree(i), m_pOwner);
  if (status == kStatusAbsent) return 0;
  m_pFoundIn = m_pOwner;
  return 1;
}

// The cached copies are dropped, not refreshed, so the next fast retrieval reads the trees. The
// result is that of the last tree visited.
bool CCorpusItem::Add(uint16_t t) {
  SetObjectStatus(kStatusWritten);
  bool replaced = false;
  CInfoItemCache* cache = Cache();
  ForTrees(t, [&](uint16_t i) {
    replaced = LogicalAdd(Tree(i), m_pOwner);
    if (cache) cache->Remove(*this, i);
  });
  m_pFoundIn = m_pOwner;
  return replaced;
}

void CCorpusItem::Update(uint16_t t, int* split) {
  SetObjectStatus(kStatusWritten);
  Store(t, split);
}

// Writes the item under the status it already has, where Update first marks it as written. `split`
// ends as 1 when at least one of the visited trees split.
void CCorpusItem::Store(uint16_t t, int* split) {
  if (split) *split = 0;
  CInfoItemCache* cache = Cache();
  const bool live = GetObjectStatusWord() == kStatusWritten;
  ForTrees(t, [&](uint16_t i) {
    int s = 0;
    LogicalUpdate(Tree(i), m_pOwner, &s);
    if (split && s) *split = 1;
    if (cache) {
      if (live) {
        // The item is being stored in full, so the cached copy may go on answering for the other
        // tree as well.
        cache->Add(*this, i, true);
      } else {
        cache->Remove(*this, i);
      }
    }
  });
  m_pFoundIn = m_pOwner;
}

void CCorpusItem::Remove(uint16_t t) {
  CInfoItemCache* cache = Cache();
  ForTrees(t, [&](uint16_t i) {
    // Bit i of removeMask chooses the form of removal for each tree: with a mask of 2, tree 1 gets
    // a logical removal and tree 0 does not.
    const bool logical = (m_pDescriptor->removeMask >> i) & 1;
    LogicalRemove(Tree(i), m_pOwner, 1, logical ? 1 : 0);
    if (cache) cache->Remove(*this, i);
  });
}

// Unlike Remove, this acts on the transaction the item was found in, so that field must be right
// beforehand; BaseCommit sets it to the parent for this reason.
void CCorpusItem::PhysicalRemove(uint16_t t) {
  CInfoItemCache* cache = Cache();
  CTransaction* where = m_pFoundIn ? m_pFoundIn : m_pOwner;
  ForTrees(t, [&](uint16_t i) {
    CBItem::Remove(Tree(i), where, 1);
    if (cache) cache->Remove(*this, i);
  });
}

void CCorpusItem::MoveToTransaction(CTransaction* target, uint16_t t, int physical) {
  CTransaction* source = m_pFoundIn ? m_pFoundIn : m_pOwner;
  // The bytes of the item, put back before each tree after the first: only
  // when more than one tree is visited.
  unsigned trees = 0;
  // A first pass that just counts, so that a single tree costs no snapshot.
  ForTrees(t, [&](uint16_t) { ++trees; });
  const std::vector<uint8_t> original = trees > 1 ? Snapshot(*this) : std::vector<uint8_t>();
  bool first = true;
  ForTrees(t, [&](uint16_t i) {
    if (!first) Restore(*this, original);
    first = false;
    MoveTo(Tree(i), source, target, physical);
  });
  // Set after the loop, because restoring the snapshot would bring back the old value.
  m_pFoundIn = target;
}

void CCorpusItem::CopyToTransaction(CTransaction* target, uint16_t t) {
  CTransaction* source = m_pFoundIn ? m_pFoundIn : m_pOwner;
  // The bytes of the item, put back before each tree after the first: only
  // when more than one tree is visited.
  unsigned trees = 0;
  ForTrees(t, [&](uint16_t) { ++trees; });
  const std::vector<uint8_t> original = trees > 1 ? Snapshot(*this) : std::vector<uint8_t>();
  bool first = true;
  ForTrees(t, [&](uint16_t i) {
    // The copy of one tree replaces the handles by the target's copies; the
    // next tree copies from the source's again.
    if (!first) Restore(*this, original);
    first = false;
    // Removed entries are written as removals and the rest are copied with their blobs, read from
    // the source transaction.
    const uint16_t status = GetObjectStatusWord();
    if (IsRemovedStatus(status)) {
      // A removed item's entry holds its key and kept fields only.
      LogicalRemove(Tree(i), target, 0, status == kStatusRemoved ? 1 : 0);
    } else {
      CopyDeepFrom(Tree(i), target, *this, source);
    }
  });
  m_pFoundIn = target;
}

// --- the base operations ---

void CCorpusItem::BaseMerge(CCorpusItem* self, CTransaction* target, uint32_t, CCorpusItem*,
                            CCorpusItem*, Set*, uint32_t) {
  self->CopyToTransaction(target, 2);
  self->m_pFoundIn = target;
}

// The scratch item receives the parent's own entry, and the two statuses decide the outcome. A
// child removal acts on a live parent entry, or is copied up as a tombstone when the parent has
// none. A live child entry is copied over whatever the parent holds.
void CCorpusItem::BaseCommit(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t,
                             CCorpusItem* scratch, Set*) {
  const BITEMDESCRIPTOR& d = self->Tree(tree);
  scratch->CopyKeyFrom(d, *self);
  scratch->m_pOwner = parent;
  const uint16_t own = scratch->LogicalRetrieve(d, parent);
  const bool parentLive = IsLive(own);
  scratch->m_pFoundIn = parent;
  const uint16_t status = self->GetObjectStatusWord();
  if (status == kStatusParentRemoved) {
    if (parentLive) scratch->PhysicalRemove(tree);
    return;
  }
  if (status == kStatusRemoved && parentLive) {
    // Done through the scratch item, since it carries the parent's entry and the handles of the
    // parent's blobs.
    scratch->Remove(tree);
    return;
  }
  // A live entry the parent wrote itself owns its blobs there; the child's
  // copy replaces it.
  if (IsLive(status) && own == kStatusWritten) scratch->freeReferences(d, parent);
  CTransaction* child = self->m_pFoundIn;
  self->CopyToTransaction(parent, tree);
  self->m_pFoundIn = child;
}

void CCorpusItem::BaseRemoveAllItems(CCorpusItem* self, uint16_t tree, CTransaction* transaction,
                                     COMPLETIONPROC, intptr_t, const char*) {
  if (tree >= self->TreeCount()) return;
  const BITEMDESCRIPTOR& d = self->Tree(tree);
  {
    // The inner block ends the walk before the tree itself is emptied below.
    CBPlusTree walk;
    walk.Construct(transaction, d.name);
    if (!walk.Root()) return;
    // The handles to free are gathered first: freeing changes item pages
    // that the walk does not hold, but the walk holds the tree's leaves.
    // The live items' bytes, one after another in one buffer.
    const size_t size = self->GetDescriptor()->objectSize;
    // Grows by objectSize for each live entry: 1000 entries of 200 bytes take 200,000 bytes until
    // the block ends.
    std::vector<uint8_t> live;
    CBPIterator it;
    it.Construct(&walk, d.elements, self, 1, kSeqFirst);
    while (!it.PastLast()) {
      if (IsLive(it.ObjectStatus()) && it.Current()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(self);
        live.insert(live.end(), bytes, bytes + size);
      }
      ++it;
    }
    it.Reset();
    // The test for a zero size keeps the loop from standing still, as `at` would then never
    // advance.
    for (size_t at = 0; at + size <= live.size() && size != 0; at += size) {
      Restore(*self, live.data() + at, size);
      self->freeReferences(d, transaction);
    }
  }
  CBItem::RemoveAllItems(d, transaction);
}

// Copies into this item what a tombstone of the other would keep, then looks itself up by it in
// its own tree of the same number. Any nonzero `i` means tree 1.
int CCorpusItem::BaseRetrieveMasterObject(CCorpusItem* self, CTransaction* transaction,
                                          CCorpusItem* other, uint16_t i) {
  const uint16_t tree = i ? 1 : 0;
  if (tree >= other->TreeCount()) return 0;
  self->CopyTombstoneFrom(other->Tree(tree), *other);
  self->m_pOwner = transaction;
  return self->Retrieve(tree);
}

// --- committing all items into the parent ---

namespace {

struct CommitProgress {
  COMPLETIONPROC procedure;
  intptr_t user;
  uint32_t total;  // entries of every kind, plus 1
  uint32_t done;   // entries of the trees already committed
};

void Report(const CommitProgress& p, unsigned percent, const char* text) {
  if (p.procedure) p.procedure(p.user, percent > 100 ? 100 : percent, text);
}

// The progress of the removal of a committed tree: half its work remains.
struct RemovalProgress {
  tagMULTICOMPLETION multi;
  uint32_t total;
  uint32_t done;
  uint32_t pending;
};

int RemoveAllItemsCompletionProc(intptr_t data, unsigned percent, const char* text) {
  auto* r = reinterpret_cast<RemovalProgress*>(data);
  if (!r->total) return 1;
  // Half of the pending entries count as done, which continues the figure of the commit walk. With
  // 100 done, 50 pending and a total of 201, both give (100 + 25) * 100 / 201 = 62 at the start of
  // the removal.
  const uint64_t value =
      (static_cast<uint64_t>(r->done) + percent / 2 + r->pending / 2) * 100 / r->total;
  return MultiCompletionProc(reinterpret_cast<intptr_t>(&r->multi),
                             static_cast<unsigned>(value > 100 ? 100 : value), text);
}

}  // namespace

// Handles the record lengths first, before the loop merges record sets and empties the child's
// trees, then goes kind by kind and tree by tree, and finally moves the word count. Without
// current items the default descriptors are used.
void CCorpusItem::CommitAllItems(CTransaction* child, Set* records, CTransaction* parent,
                                 COMPLETIONPROC procedure, intptr_t user,
                                 MERGERECORDLENGTHSPROC mergeLengths) {
  CCorpusItems* items = CurrentCorpusItems();
  // The total starts at 1, so the percentages never divide by zero. The counting walks are skipped
  // when nobody listens, as the total serves progress alone.
  CommitProgress progress{procedure, user, 1, 0};
  if (procedure) {
    Report(progress, 0, "CAI-0");
    for (uint16_t k = 0; k < kItemKinds; ++k) {
      Report(progress, k * 5u / 22u, "CAI-0");
      progress.total += Count(items, k, 0, child) + Count(items, k, 1, child);
    }
  }
  // Record lengths: a parent without its own takes a copy of the child's;
  // two arrays are merged in record order by the corpus layer.
  const VHANDLE lengths = child->GetStream(kStreamRecordLengths);
  if (lengths.page != 0 && parent->GetStream(kStreamRecordLengths).page == 0) {
    VHANDLE copy;
    CReadWriteBlob::copyBlob(child, parent, &copy, lengths, kPartUnknown, kPartUnknown);
    parent->SetStream(kStreamRecordLengths, copy);
  } else if (lengths.page != 0 && mergeLengths) {
    mergeLengths(items, child, parent);
  }
  const uint32_t version = parent->GetVersion() + 1;
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    CCorpusItem* item = CreateItem(items, k, child);
    // Two items per kind: one takes the child's entries in turn, the other is working space for
    // the parent's.
    CCorpusItem* scratch = CreateItem(items, k, parent);
    if (!item || !scratch) {
      DestroyItem(item);
      DestroyItem(scratch);
      continue;
    }
    try {
      for (uint16_t tree = 0; tree < item->TreeCount(); ++tree) {
        const BITEMDESCRIPTOR& d = item->Tree(tree);
        CBPlusTree walk;
        walk.Construct(child, d.name);
        if (!walk.Root()) continue;
        const uint32_t before = progress.done;
        uint32_t seen = 0;
        {
          // The iterator lives in a block of its own, so it is gone before the tree it walks is
          // emptied.
          CBPIterator it;
          it.Construct(&walk, d.elements, item, 1, kSeqFirst);
          while (!it.PastLast()) {
            if (it.Current()) {
              // Set again for every entry, because a commit operation may leave the item pointing
              // at the parent.
              item->m_pOwner = child;
              item->m_pFoundIn = child;
              item->Commit(tree, parent, version, scratch, records);
            }
            ++seen;
            if (procedure && seen % 50 == 0) {
              char text[16];
              // The number counts down as the work proceeds: kind 3, tree 1 gives 45 - 6 - 1 = 38.
              std::snprintf(text, sizeof(text), "CAI-01-%d", 45 - 2 * k - tree);
              Report(progress,
                     static_cast<unsigned>((static_cast<uint64_t>(before) + seen / 2) * 100 /
                                           progress.total),
                     text);
            }
            ++it;
          }
        }
        progress.done += seen;
        RemovalProgress removal{{procedure, user, 0, 100, 0, 100}, progress.total, before, seen};
        // Frees the child's blobs too, so it must wait until the whole tree is committed; the
        // parent has copies of its own by then.
        item->RemoveAllItems(tree, child, procedure ? &RemoveAllItemsCompletionProc : nullptr,
                             reinterpret_cast<intptr_t>(&removal), "CAI-01");
      }
    } catch (...) {
      DestroyItem(item);
      DestroyItem(scratch);
      throw;
    }
    DestroyItem(item);
    DestroyItem(scratch);
  }
  // Moves the child's words to the parent, leaving the sum unchanged: 500 in the child and 2000 in
  // the parent become 0 and 2500.
  const CDLong words = child->GetMyWordCount();
  parent->UpdateWordCount(words);
  child->UpdateWordCount(CDLong() - words);
  Report(progress, 100, "CAI-100");
}

// --- the item cache ---

CInfoItemCache::CInfoItemCache(const INFOITEMDESCRIPTOR* descriptor)
    : m_pDescriptor(descriptor),
      m_slotCount(descriptor->cacheSlots),
      m_itemSize(descriptor->objectSize) {
  if (m_slotCount) {
    m_pSlots = new uint8_t[static_cast<size_t>(m_slotCount) * m_itemSize]();
    // A tag's two low bits tell which trees the slot answers for, and the rest is a use stamp that
    // advances in steps of 4. Stamp 8 with tree 1 gives 8 + 2 = 10; 0 marks an empty slot.
    m_pTags = new uint16_t[m_slotCount]();
  }
}

CInfoItemCache::~CInfoItemCache() {
  delete[] m_pSlots;
  delete[] m_pTags;
}

// With needBit the slot must be able to answer for tree `i`. Without it, a slot holding the same
// key is enough, as when a copy is to be replaced or dropped.
int CInfoItemCache::Find(const CCorpusItem& item, uint16_t i, bool needBit) const {
  for (unsigned s = 0; s < m_slotCount; ++s) {
    const uint16_t tag = m_pTags[s];
    if (tag == 0) continue;
    if (needBit && !(tag & (1u << i))) continue;
    if (item.CompareTo(Slot(s), i)) return static_cast<int>(s);
  }
  return -1;
}

namespace {

// Whether every field of the elements `b` is among the elements `a`: an item
// read through a tree of `a` then holds all that a tree of `b` would give.
bool HoldsEveryField(const ELEMENTDESCRIPTOR* a, const ELEMENTDESCRIPTOR* b) {
  for (; b->wType; ++b) {
    // A field matches when offset and size both agree; 4 bytes at offset 8 are not covered by 8
    // bytes at offset 8.
    const ELEMENTDESCRIPTOR* e = a;
    while (e->wType && (e->wOffset != b->wOffset || e->wSize != b->wSize)) ++e;
    if (!e->wType) return false;
  }
  return true;
}

}  // namespace

void CInfoItemCache::Add(const CCorpusItem& item, uint16_t i, bool whole) {
  if (!m_slotCount || i > 1) return;
  int slot = Find(item, i, false);
  uint16_t bits = static_cast<uint16_t>(1u << i);
  if (slot >= 0) {
    // The copy is replaced by this one, which holds what tree i gives: it
    // stays the answer for the other tree only when the item is whole (being
    // stored) or tree i's records carry every field of the other's (a field
    // read by its name has no options).
    const uint16_t other = static_cast<uint16_t>(i ^ 1);
    if ((m_pTags[slot] & (1u << other)) && other < item.TreeCount() &&
        (whole || HoldsEveryField(item.Tree(i).elements, item.Tree(other).elements))) {
      bits = static_cast<uint16_t>(bits | (1u << other));
    }
  } else {
    slot = 0;
    for (unsigned s = 1; s < m_slotCount; ++s) {
      // The lowest tag is an empty slot if there is one, else the one used longest ago, since the
      // stamp outweighs the tree bits. Of 9 (stamp 8) and 14 (stamp 12), 9 is replaced.
      if (m_pTags[s] < m_pTags[slot]) slot = static_cast<int>(s);
    }
  }
  m_pTags[slot] = static_cast<uint16_t>(bits + m_counter);
  std::memcpy(m_pSlots + slot * m_itemSize, static_cast<const void*>(&item), m_itemSize);
  IncrementCount();
}

bool CInfoItemCache::Get(CCorpusItem& item, uint16_t i) {
  const int slot = m_slotCount && i <= 1 ? Find(item, i, true) : -1;
  if (slot < 0) return false;
  // Renews the stamp and keeps the tree bits: tag 9 at counter 20 becomes 1 | 20 = 21.
  m_pTags[slot] = static_cast<uint16_t>((m_pTags[slot] & 3) | m_counter);
  IncrementCount();
  std::memcpy(static_cast<void*>(&item), m_pSlots + slot * m_itemSize, m_itemSize);
  return true;
}

bool CInfoItemCache::Exists(const CCorpusItem& item, uint16_t i) {
  const int slot = m_slotCount && i <= 1 ? Find(item, i, true) : -1;
  if (slot < 0) return false;
  // A test for existence also counts as a use and delays replacement, though the caller's item is
  // left unchanged.
  m_pTags[slot] = static_cast<uint16_t>((m_pTags[slot] & 3) | m_counter);
  IncrementCount();
  return true;
}

void CInfoItemCache::Remove(const CCorpusItem& item, uint16_t i) {
  // Repeats because more than one slot may match the key. It ends because each round empties a
  // slot, which Find then passes over. The slot is dropped for both trees.
  for (;;) {
    const int slot = m_slotCount && i <= 1 ? Find(item, i, false) : -1;
    if (slot < 0) return;
    m_pTags[slot] = 0;
  }
}

void CInfoItemCache::Flush() {
  // Clearing the tags is enough, as the bytes of a slot with tag 0 are not consulted.
  for (unsigned s = 0; s < m_slotCount; ++s) m_pTags[s] = 0;
}

void CInfoItemCache::IncrementCount() {
  m_counter = static_cast<uint16_t>(m_counter + 4);
  // After 65532 the 16-bit counter wraps to 0. All stamps are then cleared, or old entries would
  // look newer than those stamped from 4 on; the tree bits remain, so the slots go on answering.
  if (m_counter == 0) {
    m_counter = 4;
    for (unsigned s = 0; s < m_slotCount; ++s) m_pTags[s] &= 3;
  }
}

// --- the corpus's item state ---

CCorpusItems::CCorpusItems(TRANSACTIONPROC transaction, const void* owner)
    : m_pfnTransaction(transaction), m_pOwner(owner) {
  for (unsigned k = 0; k < kItemKinds; ++k) {
    // Each corpus has its own copy of the descriptors, filled before the cache is made, because
    // the cache keeps a pointer to it and reads its slot count and item size just once.
    m_descriptors[k] = g_DefaultInfoItemDescriptor[k];
    if (m_descriptors[k].cacheSlots) m_caches[k] = new CInfoItemCache(&m_descriptors[k]);
  }
}

CCorpusItems::~CCorpusItems() {
  for (CInfoItemCache* cache : m_caches) delete cache;
}

void CCorpusItems::FlushCaches() {
  for (CInfoItemCache* cache : m_caches) {
    // Kinds whose descriptor asks for no slots have no cache.
    if (cache) cache->Flush();
  }
}
