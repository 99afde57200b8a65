// Containers: one stream of data or one record set under a corpus ID. A
// container of record sets (partition 2) committed into a parent that holds
// its own copy merges the two sets instead of replacing the parent's.
#include <cstring>
#include <memory>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "shared/exception.h"

namespace {

// The parent's view of the entry is read into the scratch item first, and the outcome turns on
// whether the parent holds it itself (`own`) or it comes from farther up the chain. A live child
// entry is merged or copied; a removed one takes the parent's own entry away or leaves a removal
// there.
void Commit(CCorpusItem* self, uint16_t tree, CTransaction* parent, uint32_t,
            CCorpusItem* scratchItem, Set* removed) {
  auto* c = static_cast<CBContainer*>(self);
  auto* scratch = static_cast<CBContainer*>(scratchItem);
  const BITEMDESCRIPTOR& d = c->Tree(tree);
  CTransaction* child = c->GetFoundIn();
  scratch->CopyKeyFrom(d, *c);
  scratch->SetOwner(parent);
  CTransaction* found = CTransactionItems(parent).logicalRetrieve(d, scratch);
  const bool own = found == parent;
  scratch->SetFoundIn(found);
  const uint16_t status = c->GetObjectStatusWord();
  if (status == kStatusParentRemoved) {
    if (own) scratch->PhysicalRemove(tree);
    return;
  }
  if (status == kStatusRemoved) {
    if (own) {
      scratch->Remove(tree);
    } else {
      // The parent has no entry of its own to remove, so the child's tombstone is copied into it
      // and goes on hiding the one farther up.
      c->CopyToTransaction(parent, tree);
      c->SetFoundIn(child);
    }
    return;
  }
  // Bit `tree` of mergeMask selects the trees whose sets are merged: a mask of 1 gives 1 for tree
  // 0 and 0 for tree 1.
  const bool merge = ((c->GetDescriptor()->mergeMask >> tree) & 1) != 0;
  if (merge && own && c->m_partition == kPartTumblerSet) {
    Set parentSet;
    parentSet.Construct(found, &scratch->m_hData);
    parentSet.setRelease(1);  // the parent's old stream goes with it
    Set childSet;
    childSet.Construct(child, &c->m_hData);
    Set none;
    none.Construct(parent, static_cast<const VHANDLE*>(nullptr));
    Set merged;
    // Reads the parent's old stream, so it must be built while parentSet is alive; that stream is
    // released when parentSet is destroyed at the end of the block.
    merged.Construct(parent, &parentSet, &childSet, removed ? removed : &none);
    scratch->m_hData = merged.getHandle();
    scratch->SetOwner(parent);
    scratch->Update(tree);
  } else {
    // The copy overwrites the parent's entry, so its blobs are freed while the scratch item still
    // holds their handles.
    if (own) scratch->freeReferences(d, parent);
    c->CopyToTransaction(parent, tree);
  }
  // CopyToTransaction leaves the item marked as found in the parent, but the entry being walked is
  // still the child's.
  c->SetFoundIn(child);
}

// Starts from the base table and replaces one operation. The base table holds nothing but function
// addresses, so it is ready before this runs during static initialization.
CORPUSITEMOPS ContainerOps() {
  CORPUSITEMOPS ops = g_CorpusItemOps;
  ops.commit = &Commit;
  return ops;
}
const CORPUSITEMOPS kContainerOps = ContainerOps();

VHANDLE WriteStream(CTransaction* t, VSTREAM_PARTITION partition, const void* data,
                    unsigned long length) {
  if (!data || length == 0) return g_vhNull;
  CReadWriteBlob blob;
  blob.Construct(t, partition);
  blob.Write(data, static_cast<uint32_t>(length));
  blob.Flush();
  return blob.getHandle();
}

// The container of `id`, through the item cache; error 4121 when there is
// none.
void Find(CCorpusItems* items, CBContainer& c, const tagCRPID* id, uint16_t place) {
  c.m_id = *id;
  c.SetOwner(items->GetTransaction());
  if (!c.RetrieveFast(items, 0)) {
    CException::Throw(5, false, place, kMsgNoSuchDefinition, "Container", id->part[0], id->part[1],
                      id->part[2], id->part[3]);
  }
}

}  // namespace

// The record set is stored under the field's ID plus one. The lookup stays in this one
// transaction, because the caller keeps a separate set for each transaction of the chain; on 0 the
// handle is left untouched.
int FieldRecordSet(CTransaction* transaction, const tagCRPID* field, VHANDLE* handle) {
  CBContainer c(transaction);
  c.m_id = *field;
  c.m_id.Increment();
  if (!c.PhysicalRetrieve(0) || c.GetObjectStatusWord() > kStatusWritten) return 0;
  *handle = c.m_hData;
  return 1;
}

namespace {

class CFieldRecordSets final : public CFieldRecordSource {
 public:
  int FieldRecordSet(CTransaction* transaction, const tagCRPID* field, VHANDLE* handle) override {
    // The leading :: is needed: without it the method would call itself.
    return ::FieldRecordSet(transaction, field, handle);
  }
};

}  // namespace

CFieldRecordSource* FieldRecordSets() {
  // Stateless: one answers for every transaction.
  static CFieldRecordSets fields;
  return &fields;
}

CBContainer::CBContainer(CTransaction* t) : CCorpusItem(10, t), m_hData{} { SetOps(&kContainerOps); }

// Recurses up the chain: the nearest entry above is merged by the inner call, and this
// transaction's set is then laid over the result. With entries in a transaction and its
// grandparent but not its parent, the inner call starts at the grandparent. The item's own fields
// serve as working storage and are put back before returning.
CSmartSet* CBContainer::MergeSet(CTransaction* target) {
  CTransaction* own = m_pFoundIn ? m_pFoundIn : m_pOwner;
  CTransaction* parent = own ? own->GetParent() : nullptr;
  const VHANDLE mine = m_hData;
  CTransaction* owner = m_pOwner;
  if (parent) {
    // Retrieve starts its search at the owner, so the parent stands in for it during this one
    // call.
    m_pOwner = parent;
    const int found = Retrieve(0);
    m_pOwner = owner;
    if (found && m_hData.page != 0) {
      std::unique_ptr<CSmartSet> below(MergeSet(target));
      m_pFoundIn = own;
      m_hData = mine;
      if (!below) return nullptr;
      Set ownSet;
      ownSet.Construct(own, &mine);
      Set none;
      none.Construct(own, static_cast<const VHANDLE*>(nullptr));
      // The universe set is borrowed and must be handed back on both the normal and the throwing
      // path.
      Set* universe = CTransactionLocalSets(own).GetLocalUniverseSet(1);
      std::unique_ptr<CSmartSet> merged(new CSmartSet);
      try {
        if (merged) merged->Set::Construct(target, below.get(), &ownSet, universe ? universe : &none);
      } catch (...) {
        if (universe) CTransactionLocalSets(own).ReleaseLocalUniverseSet(universe);
        throw;
      }
      if (universe) CTransactionLocalSets(own).ReleaseLocalUniverseSet(universe);
      if (merged) merged->setRelease(1);
      return merged.release();
    }
  }
  // A retrieval that found an entry without data has already overwritten these fields, so they are
  // restored before the set is opened.
  m_pFoundIn = own;
  m_hData = mine;
  auto* set = new CSmartSet;
  if (!set) return nullptr;
  set->Set::Construct(own, &m_hData);
  if (target == own) set->setRelease(1);
  return set;
}

void CBContainer::Construct(CTransaction* transaction, const SCrpID& id,
                            VSTREAM_PARTITION partition, const void* data, unsigned long length) {
  m_pOwner = transaction;
  m_id = id;
  m_partition = partition;
  m_hData = WriteStream(transaction, partition, data, length);
}

void CCorpusItems::_SimpleContainerNew(const tagCRPID* id, const unsigned char* data,
                                       unsigned length, VSTREAM_PARTITION partition) {
  // Must come before the container is built: its constructor takes the descriptor from the current
  // items, and Add reaches the cache through them.
  CACurrentCorpusItems current(this);
  CBContainer c;
  c.Construct(GetTransaction(), *id, partition, data, length);
  c.Add(0);
}

unsigned CCorpusItems::_SimpleContainerRead(const tagCRPID* id, unsigned char* buffer,
                                            unsigned size) {
  CACurrentCorpusItems current(this);
  CBContainer c;
  Find(this, c, id, kPlaceContainerRead);
  if (c.m_hData.page == 0 || size == 0) return 0;
  CReadBlob blob;
  // The stream belongs to the transaction where the entry was found, which may be an ancestor of
  // the current one.
  blob.Construct(c.GetFoundIn(), c.m_hData, static_cast<VSTREAM_PARTITION>(c.m_partition));
  return blob.Read(buffer, size);
}

void CCorpusItems::_SimpleContainerWrite(const tagCRPID* id, const unsigned char* data,
                                         unsigned length, VSTREAM_PARTITION partition) {
  CACurrentCorpusItems current(this);
  CTransaction* t = GetTransaction();
  CBContainer c;
  Find(this, c, id, kPlaceContainerWrite);
  CASubTransaction sub(t);
  // A stream found in an ancestor is left alone; the current transaction then gets an entry of its
  // own that hides the ancestor's.
  if (c.m_hData.page != 0 && c.GetFoundIn() == t) {
    CBlob::Release(t, c.m_hData, static_cast<VSTREAM_PARTITION>(c.m_partition));
  }
  c.m_hData = WriteStream(t, partition, data, length);
  // A cache hit in Find overwrites the whole item, owner included, so the owner is set again
  // before Update writes to it.
  c.SetOwner(t);
  c.Update(0);
  sub.Commit();
}
