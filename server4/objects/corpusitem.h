// Corpus items: every stored object of a corpus is a CCorpusItem of one of
// 23 kinds, kept in one or two key trees of a transaction. An item knows its
// kind's descriptor (trees, factory, removal masks, cache slots), the
// transaction it works in (its owner) and the one it was last found or
// written in. Operations that act on several key trees take a tree selector
// t: the trees whose bits are set in t + 1 (0 the first, 1 the second, 2
// both), visited in table order.
//
// A kind's own behaviour (merge, commit into the parent, removal of a
// transaction's entries, the reconcile questions) is reached through a table
// of seven operations the item points at, not through C++ virtual functions:
// the stored fields are found by their offsets from the start of the item,
// which a virtual-table pointer in front of them would move.
//
// CCorpusItems is the item state of one open corpus: its copy of the
// descriptor table and one item cache per kind. The corpus holds one; items
// constructed while a corpus is the calling task's current one bind to its
// descriptors, others to the library-wide defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server4/storage/items/bitem.h"
#include "server4/storage/items/bpiterator.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/crpid.h"
#include "shared/heap.h"
#include "shared/progress.h"

class CCorpusItem;
class CCorpusItems;
class CInfoItemMergeIterator;
class Set;

constexpr unsigned kItemKinds = 23;

using ITEMMANUFACTUREPROC = CCorpusItem* (*)(CTransaction* transaction);

// One item kind, as the corpus and its items see it.
struct INFOITEMDESCRIPTOR {
  const BITEMDESCRIPTOR* trees;  // ended by an entry with null elements
  ITEMMANUFACTUREPROC make;      // null: the kind cannot be made by number
  uint16_t kind;
  uint16_t treeCount;
  uint16_t objectSize;
  uint16_t removeMask;  // bit i: removal leaves status 2 in tree i, else 3
  uint16_t mergeMask;   // bit i: a container's commit merges record sets there
  uint16_t cacheSlots;  // 0: the kind is not cached
};

// The library-wide table, filled at library start from each kind's default.
extern INFOITEMDESCRIPTOR g_DefaultInfoItemDescriptor[kItemKinds];
bool operator==(const INFOITEMDESCRIPTOR& a, const INFOITEMDESCRIPTOR& b);

// The operations a kind may give its own form, in their slot order.
struct CORPUSITEMOPS {
  void (*merge)(CCorpusItem* self, CTransaction* target, uint32_t version, CCorpusItem* added,
                CCorpusItem* base, Set* removed, uint32_t value);
  void (*commit)(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t version,
                 CCorpusItem* scratch, Set* removed);
  void (*removeAllItems)(CCorpusItem* self, uint16_t tree, CTransaction* transaction,
                         COMPLETIONPROC procedure, intptr_t user, const char* text);
  int (*isReconcileNeeded)(CCorpusItem* self);
  int (*reconcile)(CCorpusItem* self, void* data, uint32_t value, CCorpusItem* item);
  int (*compareNames)(CCorpusItem* self, void* data, CCorpusItem* item);
  int (*retrieveMasterObject)(CCorpusItem* self, CTransaction* transaction, CCorpusItem* other,
                              uint16_t tree);
};

// The base behaviour of every slot.
extern const CORPUSITEMOPS g_CorpusItemOps;

// Makes the record-length array of `parent` from its own and the one of
// `child` being committed into it (both exist), and stores it as the
// parent's; handed to the commit of all items by the layer that knows the
// corpus's records. Without it, the parent keeps its own array.
using MERGERECORDLENGTHSPROC = void (*)(CCorpusItems* items, CTransaction* child,
                                        CTransaction* parent);

class CCorpusItem : public CBItem, public CHeapObject {
 protected:
  // Only a kind's class makes an item: copies of items (the cache's) take
  // the kind's whole object size.
  explicit CCorpusItem(uint16_t kind, CTransaction* owner = nullptr);

 public:
  // A new item of `kind` through its factory, bound to `transaction`; null
  // for an unknown kind, a kind without factory or when memory runs out.
  static CCorpusItem* CreateItem(CCorpusItems* items, uint16_t kind, CTransaction* transaction);
  // Frees an item made by a factory (items have no virtual destructor; every
  // kind's storage is plain).
  static void DestroyItem(CCorpusItem* item) { delete item; }

  uint16_t GetItemID() const { return m_pDescriptor->kind; }
  const INFOITEMDESCRIPTOR* GetDescriptor() const { return m_pDescriptor; }
  uint16_t TreeCount() const { return m_pDescriptor->treeCount; }
  const BITEMDESCRIPTOR& Tree(uint16_t i) const { return m_pDescriptor->trees[i]; }
  CTransaction* GetOwner() const { return m_pOwner; }
  void SetOwner(CTransaction* owner) { m_pOwner = owner; }
  CTransaction* GetFoundIn() const { return m_pFoundIn; }
  void SetFoundIn(CTransaction* transaction) { m_pFoundIn = transaction; }
  const CORPUSITEMOPS* GetOps() const { return m_pOps; }

  // Entries of any status in tree i of the owner or of `transaction`.
  uint32_t Count(uint16_t i) const;
  static uint32_t Count(CCorpusItems* items, uint16_t kind, uint16_t i, CTransaction* transaction);

  unsigned Compress(uint16_t i, uint8_t* buffer) const { return CBItem::Compress(Tree(i), buffer); }
  unsigned Decompress(uint16_t i, const uint8_t* buffer, unsigned length) {
    return CBItem::Decompress(Tree(i), buffer, length);
  }
  // True when the key fields of tree i equal the other item's.
  bool CompareTo(const CCorpusItem& other, uint16_t i) const {
    return CCompressible::CompareTo(Tree(i).elements, other);
  }
  // Copies the fields of tree i, the owner and the found-in transaction.
  static void Copy(CCorpusItem& target, const CCorpusItem& source, uint16_t i);

  bool Exists(uint16_t i);
  bool ExistsFast(CCorpusItems* items, uint16_t i);
  int Retrieve(uint16_t i);
  int RetrieveAll(uint16_t i);
  int RetrieveFast(CCorpusItems* items, uint16_t i);
  int PhysicalRetrieve(uint16_t i);

  bool Add(uint16_t t);
  void Update(uint16_t t, int* split = nullptr);
  void Store(uint16_t t, int* split = nullptr);
  void Remove(uint16_t t);
  void PhysicalRemove(uint16_t t);
  void MoveToTransaction(CTransaction* target, uint16_t t, int physical);
  void CopyToTransaction(CTransaction* target, uint16_t t);

  // The seven operations of the kind.
  void Merge(CTransaction* target, uint32_t version, CCorpusItem* added, CCorpusItem* base,
             Set* removed, uint32_t value) {
    m_pOps->merge(this, target, version, added, base, removed, value);
  }
  void Commit(uint16_t tree, CTransaction* parent, uint32_t version, CCorpusItem* scratch,
              Set* removed) {
    m_pOps->commit(this, tree, parent, version, scratch, removed);
  }
  void RemoveAllItems(uint16_t tree, CTransaction* transaction, COMPLETIONPROC procedure,
                      intptr_t user, const char* text) {
    m_pOps->removeAllItems(this, tree, transaction, procedure, user, text);
  }
  int IsReconcileNeeded() { return m_pOps->isReconcileNeeded(this); }
  int Reconcile(void* data, uint32_t value, CCorpusItem* item) {
    return m_pOps->reconcile(this, data, value, item);
  }
  int CompareNames(void* data, CCorpusItem* item) { return m_pOps->compareNames(this, data, item); }
  int RetrieveMasterObject(CTransaction* transaction, CCorpusItem* other, uint16_t tree) {
    return m_pOps->retrieveMasterObject(this, transaction, other, tree);
  }

  // Moves every item of every kind of `child` into `parent`, reporting
  // "CAI-0", "CAI-01-%d" and "CAI-100" through the procedure when given.
  static void CommitAllItems(CTransaction* child, Set* records, CTransaction* parent,
                             COMPLETIONPROC procedure, intptr_t user,
                             MERGERECORDLENGTHSPROC mergeLengths = nullptr);

  // The base forms, for kinds that extend them.
  static void BaseMerge(CCorpusItem* self, CTransaction* target, uint32_t, CCorpusItem*,
                        CCorpusItem*, Set*, uint32_t);
  static void BaseCommit(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t,
                         CCorpusItem* scratch, Set*);
  static void BaseRemoveAllItems(CCorpusItem* self, uint16_t tree, CTransaction* transaction,
                                 COMPLETIONPROC, intptr_t, const char*);
  static int BaseRetrieveMasterObject(CCorpusItem* self, CTransaction* transaction,
                                      CCorpusItem* other, uint16_t tree);

 protected:
  // Calls `visit(i)` for every tree the selector chooses.
  template <typename F>
  void ForTrees(uint16_t t, F visit) const {
    const unsigned mask = static_cast<unsigned>(t) + 1;
    for (uint16_t i = 0; i < TreeCount(); ++i) {
      if (mask & (1u << i)) visit(i);
    }
  }
  void SetOps(const CORPUSITEMOPS* ops) { m_pOps = ops; }
  // The cache of the kind in the current corpus, or null.
  class CInfoItemCache* Cache() const;

  const CORPUSITEMOPS* m_pOps;
  CTransaction* m_pOwner;
  CTransaction* m_pFoundIn = nullptr;
  const INFOITEMDESCRIPTOR* m_pDescriptor;
};

// The most recently used items of one kind, by key tree. Slot copies are
// whole items; a tag holds the trees a copy may be found by (bits 0-1) and
// its last use stamp (bits 2-15); 0 is an empty slot.
class CInfoItemCache : public CHeapObject {
 public:
  CInfoItemCache(const INFOITEMDESCRIPTOR* descriptor);
  ~CInfoItemCache();
  CInfoItemCache(const CInfoItemCache&) = delete;
  CInfoItemCache& operator=(const CInfoItemCache&) = delete;

  // Keeps a copy of `item`, found through tree i; `whole` when it holds the
  // fields of every tree (an item being stored), not only tree i's.
  void Add(const CCorpusItem& item, uint16_t i, bool whole = false);
  bool Get(CCorpusItem& item, uint16_t i);
  bool Exists(const CCorpusItem& item, uint16_t i);
  void Remove(const CCorpusItem& item, uint16_t i);
  void Flush();
  void IncrementCount();
  uint16_t SlotCount() const { return m_slotCount; }
  uint16_t Tag(unsigned slot) const { return m_pTags[slot]; }

 private:
  const CCorpusItem& Slot(unsigned slot) const {
    return *reinterpret_cast<const CCorpusItem*>(m_pSlots + slot * m_itemSize);
  }
  // The slot holding a copy with the item's key for tree i and, when
  // `needBit`, found by that tree; -1 when none.
  int Find(const CCorpusItem& item, uint16_t i, bool needBit) const;

  const INFOITEMDESCRIPTOR* m_pDescriptor;
  uint8_t* m_pSlots = nullptr;
  uint16_t* m_pTags = nullptr;
  uint16_t m_slotCount;
  uint16_t m_itemSize;
  uint16_t m_counter = 4;
};

// The item state of one corpus: its descriptor table (a copy of the
// library-wide defaults made when it is built) and its item caches. The
// owner tells it the transaction its items work in (the changes
// transaction); a null owner procedure leaves it without one.
class CCorpusItems : public CHeapObject {
 public:
  using TRANSACTIONPROC = CTransaction* (*)(const void* owner);

  CCorpusItems(TRANSACTIONPROC transaction, const void* owner);
  ~CCorpusItems();
  CCorpusItems(const CCorpusItems&) = delete;
  CCorpusItems& operator=(const CCorpusItems&) = delete;

  const INFOITEMDESCRIPTOR* Descriptor(uint16_t kind) const {
    return kind < kItemKinds ? &m_descriptors[kind] : nullptr;
  }
  const INFOITEMDESCRIPTOR* Descriptors() const { return m_descriptors; }
  CInfoItemCache* Cache(uint16_t kind) const {
    return kind < kItemKinds ? m_caches[kind] : nullptr;
  }
  void FlushCaches();
  CTransaction* GetTransaction() const {
    return m_pfnTransaction ? m_pfnTransaction(m_pOwner) : nullptr;
  }
  // The owner and its procedure, as given when the state was built.
  const void* GetOwner() const { return m_pOwner; }
  TRANSACTIONPROC GetTransactionProc() const { return m_pfnTransaction; }

  // A merged walk of `kind` over every transaction from the current one up
  // to the oldest; moved to its first entry when `start` is kSeqFirst, to
  // its last otherwise. Null when an item cannot be made.
  CInfoItemMergeIterator* CreateIterator(uint16_t kind, uint16_t walked, uint16_t wanted,
                                         int allEntries, SEQ_START start);
  static void DestroyIterator(CInfoItemMergeIterator* iterator);

  // Containers of the current transaction (see containers.cc).
  void _SimpleContainerNew(const tagCRPID* id, const unsigned char* data, unsigned length,
                           VSTREAM_PARTITION partition);
  unsigned _SimpleContainerRead(const tagCRPID* id, unsigned char* buffer, unsigned size);
  void _SimpleContainerWrite(const tagCRPID* id, const unsigned char* data, unsigned length,
                             VSTREAM_PARTITION partition);

 private:
  INFOITEMDESCRIPTOR m_descriptors[kItemKinds];
  CInfoItemCache* m_caches[kItemKinds] = {};
  TRANSACTIONPROC m_pfnTransaction;
  const void* m_pOwner;
};

// The items' part of a commit into the parent over a chain with no stored
// heading links to regenerate (a corpus hands its own, which regenerates
// them).
class CObjectCommitItems final : public CParentCommitItems {
 public:
  void CommitAllItems(CTransaction* child, Set* universe, CTransaction* parent,
                      COMPLETIONPROC procedure, intptr_t user) override {
    CCorpusItem::CommitAllItems(child, universe, parent, procedure, user);
  }
  void GenerateFastSet(CTransaction*) override {}
};

// The item state of the calling task's current corpus, or null. A scope
// holder may put one in front (tests, and work outside an entry point);
// otherwise the procedure the corpus layer registers finds it from the
// task's current context handle.
CCorpusItems* CurrentCorpusItems();
void SetCurrentItemsResolver(CCorpusItems* (*resolver)());

class CACurrentCorpusItems {
 public:
  explicit CACurrentCorpusItems(CCorpusItems* items);
  ~CACurrentCorpusItems();
  CACurrentCorpusItems(const CACurrentCorpusItems&) = delete;
  CACurrentCorpusItems& operator=(const CACurrentCorpusItems&) = delete;

 private:
  CCorpusItems* m_pOld;
};
