// CBItem: the base of every record kept in a B+ tree of a transaction, with
// the operations that store, find and remove it in the tree a
// BITEMDESCRIPTOR names and carry its blobs along between transactions. An
// entry's status tells the transaction chain how to read it. Records are
// plain values used by one task; the trees belong to the transactions.
#pragma once

#include <cstdint>

#include "server4/storage/items/elements.h"
#include "server4/storage/trans/transaction.h"

// One key tree of an item kind.
struct BITEMDESCRIPTOR {
  YELLOW_NAME name;                    // the transaction keeps the root under it
  const ELEMENTDESCRIPTOR* elements;   // field table of the tree
};

class CBItem : public CCompressible {
 public:
  unsigned Compress(const BITEMDESCRIPTOR& d, uint8_t* out) const {
    return CCompressible::Compress(d.elements, out, 0);
  }
  unsigned Decompress(const BITEMDESCRIPTOR& d, const uint8_t* in, unsigned length) {
    return CCompressible::Decompress(d.elements, in, length);
  }
  static uint32_t GetRootPage(const BITEMDESCRIPTOR& d, CTransaction* t) {
    return t->GetAddress(d.name);
  }
  static void SetRootPage(const BITEMDESCRIPTOR& d, CTransaction* t, uint32_t page) {
    t->SetAddress(d.name, page);
  }

  void CopyShallowFrom(const BITEMDESCRIPTOR& d, const CBItem& source) {
    CopyFrom(d.elements, source, 0);
  }
  void CopyKeyFrom(const BITEMDESCRIPTOR& d, const CBItem& source) {
    CopyFrom(d.elements, source, kElementKey);
  }
  void CopyTombstoneFrom(const BITEMDESCRIPTOR& d, const CBItem& source) {
    CopyFrom(d.elements, source, kElementKey | kElementKept);
  }

  bool Exists(const BITEMDESCRIPTOR& d, CTransaction* t) const;
  bool Retrieve(const BITEMDESCRIPTOR& d, CTransaction* t);
  uint16_t LogicalExists(const BITEMDESCRIPTOR& d, CTransaction* t) const;
  uint16_t LogicalRetrieve(const BITEMDESCRIPTOR& d, CTransaction* t);
  bool Add(const BITEMDESCRIPTOR& d, CTransaction* t) const;
  uint16_t Update(const BITEMDESCRIPTOR& d, CTransaction* t, int* split = nullptr) const;
  bool LogicalAdd(const BITEMDESCRIPTOR& d, CTransaction* t) const;
  bool LogicalUpdate(const BITEMDESCRIPTOR& d, CTransaction* t, int* split = nullptr) const;
  bool Remove(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs);
  void LogicalRemove(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs, int logical);
  void LogicalRemoveParent(const BITEMDESCRIPTOR& d, CTransaction* t, int freeBlobs);
  static void RemoveAllItems(const BITEMDESCRIPTOR& d, CTransaction* t,
                             COMPLETIONPROC procedure = nullptr, intptr_t user = 0);

  // Frees every blob the record names in `t` and clears the handles.
  void freeReferences(const BITEMDESCRIPTOR& d, CTransaction* t);
  static void copyBlob(CTransaction* target, CTransaction* source, const VHANDLE& handle,
                       VHANDLE* out, VSTREAM_PARTITION partition);
  void CopyDeepFrom(const BITEMDESCRIPTOR& d, CTransaction* target, const CBItem& source,
                    CTransaction* sourceTransaction);
  void MoveTo(const BITEMDESCRIPTOR& d, CTransaction* source, CTransaction* target, int physical);

 private:
  // Writes this record as `status` (key and kept fields) over its entry,
  // keeping the record's own status; returns the replaced entry's status.
  uint16_t WriteRemoval(const BITEMDESCRIPTOR& d, CTransaction* t, uint16_t status);
  // Calls `visit` with each blob handle field and its partition.
  template <typename F>
  void ForEachHandle(const BITEMDESCRIPTOR& d, F visit);
};

// The item operations of a transaction chain over the descriptor's tree:
// the lookups walk from the transaction to its parents, the changes are the
// transaction's own. They belong to the items, so that the transactions
// below know nothing of them.
class CTransactionItems {
 public:
  explicit CTransactionItems(CTransaction* transaction) : m_pTransaction(transaction) {}

  CTransaction* Exists(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  CTransaction* Retrieve(const BITEMDESCRIPTOR& descriptor, CBItem* item, int searchParents);
  bool Add(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  uint16_t Update(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  bool Remove(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  CTransaction* logicalExists(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  CTransaction* logicalRetrieve(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  bool logicalAdd(const BITEMDESCRIPTOR& descriptor, CBItem* item);
  bool logicalUpdate(const BITEMDESCRIPTOR& descriptor, CBItem* item, int* split);
  void logicalRemove(const BITEMDESCRIPTOR& descriptor, CBItem* item, int hide);
  void logicalRemoveParent(const BITEMDESCRIPTOR& descriptor, CBItem* item);

 private:
  CTransaction* m_pTransaction;
};
