/*
 * Stores, finds and removes records in the B+ trees of transactions, each call opening the tree
 * that the descriptor names in the given transaction. Physical calls insert or delete entries;
 * logical ones write entries with a status, so that a removal in a child transaction can hide what
 * an ancestor holds. Walk reads those statuses from the transaction upward. Blobs are handled
 * apart from the entry: ForEachHandle finds the handles in the record in memory, and the copy,
 * move and free calls work on those.
 */
#include "server4/storage/items/bitem.h"

#include <cstring>

#include "server4/storage/items/blob.h"
#include "server4/storage/items/bptree.h"

namespace {
// Expects the bare state: a full status word must first be cut to its low three bits, as MoveTo
// does.
bool IsLive(uint16_t status) { return status == kStatusLive || status == kStatusWritten; }
}  // namespace

// Walks the element table up to the entry with type 0. A run-time field has to be read first,
// because its content decides whether it holds a handle. The visitor gets a pointer into the
// record and can change the handle in place.
template <typename F>
void CBItem::ForEachHandle(const BITEMDESCRIPTOR& d, F visit) {
  for (const ELEMENTDESCRIPTOR* e = d.elements; e->wType; ++e) {
    const uint16_t kind = e->wType & kElementKindMask;
    uint8_t* field = Field(e);
    if (IsVHandleKind(kind)) {
      visit(field, ElementPartition(d.elements, e, this));
      continue;
    }
    if (kind != kElemRuntimeObj) continue;
    // A run-time field's kind word may name a further run-time field in the
    // rest of its room, and so on; the handle is behind the last word.
    unsigned room = e->wSize ? e->wSize : sizeof(CRuntimeObj);
    // Each nested word uses up two bytes, so the loop ends even if all words name run-time fields.
    // With 12 bytes of room and one nested word, 10 remain; behind the second word are 8, just
    // what LoadHandle reads, at offset 4.
    while (room >= 2) {
      uint16_t word;
      std::memcpy(&word, field, 2);
      const uint16_t inner = word & kElementKindMask;
      if (inner == kElemRuntimeObj) {
        field += 2;
        room -= 2;
        continue;
      }
      if (inner != 0 && IsVHandleKind(inner) && room - 2 >= sizeof(VHANDLE)) {
        const auto partition = inner >= kElemVHandleFirst && inner < kElemVHandleLast
                                   ? static_cast<VSTREAM_PARTITION>(inner - kElemVHandleFirst)
                                   : kPartUnknown;
        visit(field + 2, partition);
      }
      break;
    }
  }
}

namespace {
VHANDLE LoadHandle(const uint8_t* field) {
  VHANDLE h;
  std::memcpy(&h.page, field, 4);
  std::memcpy(&h.slot, field + 4, 2);
  std::memcpy(&h.extra, field + 6, 2);
  return h;
}
void StoreHandle(uint8_t* field, const VHANDLE& h) {
  std::memcpy(field, &h.page, 4);
  std::memcpy(field + 4, &h.slot, 2);
  std::memcpy(field + 6, &h.extra, 2);
}
}  // namespace

bool CBItem::Exists(const BITEMDESCRIPTOR& d, CTransaction* t) const {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.Exists(d.elements, this);
}

bool CBItem::Retrieve(const BITEMDESCRIPTOR& d, CTransaction* t) {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.Retrieve(d.elements, this) != 0;
}

uint16_t CBItem::LogicalExists(const BITEMDESCRIPTOR& d, CTransaction* t) const {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.LogicalExists(d.elements, this);
}

uint16_t CBItem::LogicalRetrieve(const BITEMDESCRIPTOR& d, CTransaction* t) {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.LogicalRetrieve(d.elements, this);
}

bool CBItem::Add(const BITEMDESCRIPTOR& d, CTransaction* t) const {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.Insert(d.elements, this) != 0;
}

uint16_t CBItem::Update(const BITEMDESCRIPTOR& d, CTransaction* t, int* split) const {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  return tree.Update(d.elements, this, split);
}

// True means that a live entry was overwritten, not that the write succeeded.
bool CBItem::LogicalAdd(const BITEMDESCRIPTOR& d, CTransaction* t) const {
  return IsLive(Update(d, t, nullptr));
}

bool CBItem::LogicalUpdate(const BITEMDESCRIPTOR& d, CTransaction* t, int* split) const {
  return IsLive(Update(d, t, split));
}

// Without an entry this returns false and touches no blob. The handles freed are those in this
// object, so with freeBlobs set it must hold the record's handles and not just its key.
bool CBItem::Remove(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs) {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  if (!tree.Delete(d.elements, this)) return false;
  if (freeBlobs) freeReferences(d, t);
  return true;
}

uint16_t CBItem::WriteRemoval(const BITEMDESCRIPTOR& d, CTransaction* t, uint16_t status) {
  const uint16_t own = m_wStatus;
  // Only the low three bits change: a status word of 0x29 written with status 3 becomes 0x2B.
  m_wStatus = static_cast<uint16_t>((own & ~7u) | status);
  uint16_t replaced;
  try {
    CBPlusTree tree;
    tree.Construct(t, d.name);
    replaced = tree.Update(d.elements, this, nullptr, kElementKey | kElementKept);
  } catch (...) {
    // The status is put back on both ways out, so the caller's record never keeps the removal
    // mark.
    m_wStatus = own;
    throw;
  }
  m_wStatus = own;
  return replaced;
}

// A non-zero logical writes kStatusRemoved, at which Walk stops with nothing found; zero writes
// kStatusParentRemoved, at which Walk passes over the parent and asks the grandparent.
void CBItem::LogicalRemove(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs, int logical) {
  const uint16_t replaced = WriteRemoval(d, t, logical ? kStatusRemoved : kStatusParentRemoved);
  // Only an entry written here owns its blobs in this transaction.
  if (freeBlobs && replaced == kStatusWritten) freeReferences(d, t);
}

// Unlike LogicalRemove, this frees the blobs whatever entry was replaced, so freeBlobs requires
// that the record's handles belong to this transaction.
void CBItem::LogicalRemoveParent(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs) {
  WriteRemoval(d, t, kStatusParentRemoved);
  if (freeBlobs) freeReferences(d, t);
}

void CBItem::RemoveAllItems(const BITEMDESCRIPTOR& d, CTransaction* t, COMPLETIONPROC, intptr_t) {
  CBPlusTree tree;
  tree.Construct(t, d.name);
  tree.DeletePages();
}

void CBItem::freeReferences(const BITEMDESCRIPTOR& d, CTransaction* t) {
  ForEachHandle(d, [t](uint8_t* field, VSTREAM_PARTITION partition) {
    const VHANDLE h = LoadHandle(field);
    if (h.page == 0) return;
    CBlob::Release(t, h, partition);
    // Clearing the field keeps a second call from freeing the same blob again.
    StoreHandle(field, g_vhNull);
  });
}

void CBItem::copyBlob(CTransaction* target, CTransaction* source, const VHANDLE& handle,
                      VHANDLE* out, VSTREAM_PARTITION partition) {
  // The transactions change places here: this method takes the target first, the blob class the
  // source.
  CReadWriteBlob::copyBlob(source, target, out, handle, partition, partition);
}

void CBItem::CopyDeepFrom(const BITEMDESCRIPTOR& d, CTransaction* target, const CBItem& source,
                          CTransaction* sourceTransaction) {
  if (this != &source) CopyShallowFrom(d, source);
  // The copied fields still name blobs of the source transaction, so each handle is exchanged for
  // a fresh copy before LogicalAdd writes the record.
  if (IsLive(m_wStatus & 7)) {
    ForEachHandle(d, [&](uint8_t* field, VSTREAM_PARTITION partition) {
      const VHANDLE h = LoadHandle(field);
      if (h.page == 0) return;
      VHANDLE copy;
      copyBlob(target, sourceTransaction, h, &copy, partition);
      StoreHandle(field, copy);
    });
  }
  LogicalAdd(d, target);
}

void CBItem::MoveTo(const BITEMDESCRIPTOR& d, CTransaction* source, CTransaction* target,
                    int physical) {
  const bool live = IsLive(m_wStatus & 7);
  ForEachHandle(d, [&](uint8_t* field, VSTREAM_PARTITION partition) {
    const VHANDLE h = LoadHandle(field);
    // Cleared first, so that a record that is not live, or a move that raises, leaves no source
    // handle in the field.
    StoreHandle(field, g_vhNull);
    if (h.page == 0 || !live) return;
    VHANDLE copy;
    CReadWriteBlob::MoveBlob(source, target, &copy, h, partition, partition, 1);
    StoreHandle(field, copy);
  });
  LogicalAdd(d, target);
  if (physical) {
    // No blobs are freed here: MoveBlob has already released the source's, and the record now
    // holds handles of the target.
    Remove(d, source, 0);
  } else {
    LogicalRemove(d, source, 0, 1);
  }
}

// --- a transaction's item operations --------------------------------------

CTransaction* CTransactionItems::Exists(const BITEMDESCRIPTOR& d, CBItem* item) {
  // Asks for the bare key and looks at no status, unlike Walk.
  for (CTransaction* t = m_pTransaction; t; t = t->GetParent()) {
    if (item->Exists(d, t)) return t;
  }
  return nullptr;
}

CTransaction* CTransactionItems::Retrieve(const BITEMDESCRIPTOR& d, CBItem* item,
                                          int searchParents) {
  for (CTransaction* t = m_pTransaction; t; t = searchParents ? t->GetParent() : nullptr) {
    if (item->Retrieve(d, t)) return t;
  }
  return nullptr;
}

bool CTransactionItems::Add(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->Add(d, m_pTransaction);
}

uint16_t CTransactionItems::Update(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->Update(d, m_pTransaction);
}

bool CTransactionItems::Remove(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->Remove(d, m_pTransaction, 1);
}

namespace {
// The chain walk of a logical lookup: live here, removed for all below, or
// on to the parent (a removed parent entry also skips the parent).
template <typename Lookup>
CTransaction* Walk(CTransaction* start, Lookup lookup) {
  CTransaction* t = start;
  while (t) {
    const uint16_t status = lookup(t);
    if (status == kStatusLive || status == kStatusWritten) return t;
    if (status == kStatusRemoved) return nullptr;
    t = t->GetParent();
    // With this status in a child, the step above reaches the parent and this one the grandparent,
    // so the parent's entry is not read. The test of t covers a chain that ends at the parent.
    if (status == kStatusParentRemoved && t) t = t->GetParent();
  }
  return nullptr;
}
}  // namespace

CTransaction* CTransactionItems::logicalExists(const BITEMDESCRIPTOR& d, CBItem* item) {
  return Walk(m_pTransaction, [&](CTransaction* t) { return item->LogicalExists(d, t); });
}

CTransaction* CTransactionItems::logicalRetrieve(const BITEMDESCRIPTOR& d, CBItem* item) {
  return Walk(m_pTransaction, [&](CTransaction* t) {
    const uint16_t status = item->LogicalRetrieve(d, t);
    // Done for removal entries too, so after a null result the item may carry the status of the
    // last entry met.
    if (status != kStatusAbsent) item->SetObjectStatus(item->GetStatus());
    return status;
  });
}

bool CTransactionItems::logicalAdd(const BITEMDESCRIPTOR& d, CBItem* item) {
  return item->LogicalAdd(d, m_pTransaction);
}

bool CTransactionItems::logicalUpdate(const BITEMDESCRIPTOR& d, CBItem* item, int* split) {
  return item->LogicalUpdate(d, m_pTransaction, split);
}

void CTransactionItems::logicalRemove(const BITEMDESCRIPTOR& d, CBItem* item, int hide) {
  item->LogicalRemove(d, m_pTransaction, 1, hide);
}

void CTransactionItems::logicalRemoveParent(const BITEMDESCRIPTOR& d, CBItem* item) {
  // The item's blobs belong to the parent, not to this transaction.
  item->LogicalRemoveParent(d, m_pTransaction, 0);
}
