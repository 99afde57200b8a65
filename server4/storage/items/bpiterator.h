// B+ tree iterators: CBPIterator walks one tree's entries in key order,
// forward and backward along the leaf chain, decoding the current entry into
// the caller's record on demand and stepping over removed entries unless all
// are shown; CBPDestructiveIterator walks a tree once and frees each leaf
// behind it; CBPMergeIterator walks a tree merged with the trees of younger
// transactions. An iterator holds the tree's lock and its current leaf; it
// must not outlive the tree and is used by one task.
#pragma once

#include <cstdint>

#include "server4/storage/items/bptree.h"
#include "shared/locks.h"

enum SEQ_START : uint16_t { kSeqFirst = 0, kSeqLast = 1, kSeqAtKey = 2 };

class CBPIterator {
 public:
  enum : uint16_t { kBeforeFirst = 1, kOnEntry = 2, kAfterLast = 4, kNotConstructed = 5 };

  CBPIterator() = default;
  ~CBPIterator() { Reset(); }
  CBPIterator(const CBPIterator&) = delete;
  CBPIterator& operator=(const CBPIterator& other);

  int Construct(CBPlusTree* tree, const ELEMENTDESCRIPTOR* table, CCompressible* item,
                int allEntries, SEQ_START start);
  void ToFirst();
  void ToLast();
  int SkipTo(const CCompressible* item, int backward);
  CBPIterator& operator++();
  CBPIterator& operator--();
  CCompressible* Current();
  const uint8_t* GetCompressed() const;
  unsigned CompressedLength() const;
  uint16_t ObjectStatus() const;
  int CompareWithObject(const CCompressible* item) const;
  int operator-(const CBPIterator& other) const;
  void Reset();
  bool PastFirst() const { return (m_state & kBeforeFirst) != 0; }
  bool PastLast() const { return (m_state & kAfterLast) != 0; }
  uint16_t State() const { return m_state; }

 protected:
  void LockLeaf(uint32_t page, int forWriting);
  CBPLeaf Leaf() const { return CBPLeaf(m_lock.Address(), m_leafPage); }
  bool Removed() const;
  // One step along the chain; false when it runs off (state 4 or 1).
  bool StepForward();
  bool StepBackward();
  bool StepToLeaf(bool forward);
  // Raises the damaged-page error for a leaf chain that does not hold
  // together, leaving the iterator after the last entry.
  [[noreturn]] void BrokenChain(uint32_t page);
  void SkipRemoved(bool forward);

  TReadLock<CBPlusTree> m_treeLock;
  CBPlusTree* m_pTree = nullptr;
  CAPageLock m_lock;
  CCompressible* m_pItem = nullptr;
  const ELEMENTDESCRIPTOR* m_pDescriptor = nullptr;
  uint32_t m_leafPage = 0;
  uint16_t m_state = kNotConstructed;
  uint16_t m_index = 0;
  bool m_decoded = false;
  bool m_all = false;
  int m_write = 0;
  int m_lastFind = 1;  // the tree's last comparison in SkipTo (0: the key is there)
};

class CBPDestructiveIterator : public CBPIterator {
 public:
  ~CBPDestructiveIterator() { Reset(); }
  // Stands on the first entry (state 4 for an empty tree).
  void Construct(CBPlusTree* tree, const ELEMENTDESCRIPTOR* table, CCompressible* item);
  CBPDestructiveIterator& operator++();
  void Reset();

 private:
  TWriteLock<CBPlusTree> m_writeLock;
};

// Walks one tree merged with the sequence of an outer merge iterator, which
// walks the same kind of tree in a younger transaction (and so on out to
// the youngest): the union of their entries in key order, each key once, as
// the chain of transactions sees it. Of equal keys the outer, younger entry
// is the one shown; a removed-item entry hides what older trees hold, and a
// parent-removed entry hides only the entry of the next older tree. Unless
// all entries are shown, keys that the chain finds removed or absent are
// passed over. Only the oldest iterator of a chain is moved by its caller;
// it moves the outer ones, which it does not own and which must outlive it.
class CBPMergeIterator : protected CBPIterator {
 public:
  CBPMergeIterator() = default;
  CBPMergeIterator(const CBPMergeIterator&) = delete;
  CBPMergeIterator& operator=(const CBPMergeIterator&) = delete;

  // `outer` may be null (this tree alone). Returns 0, or for start at the
  // item's key the negated result of this tree's search: 0 when the key is
  // in this tree (even when the merged walk passes over it), 1 when the key
  // lies below the entry the search ended on, -1 when above it or the tree
  // is empty.
  int Construct(CBPMergeIterator* outer, CBPlusTree* tree, const ELEMENTDESCRIPTOR* table,
                CCompressible* item, int allEntries, SEQ_START start);
  void ToFirst();
  void ToLast();
  // First shown key at or after the item's key (at or before it backward);
  // 1 when that is the item's key itself.
  int SkipTo(const CCompressible* item, int backward);
  CBPMergeIterator& operator++();
  CBPMergeIterator& operator--();
  bool PastFirst() const { return (m_merged & kBeforeFirst) != 0; }
  bool PastLast() const { return (m_merged & kAfterLast) != 0; }
  // The caller's item filled from the entry shown, or null past either end.
  CCompressible* Current();
  const uint8_t* GetCompressed() const;
  unsigned CompressedLength() const;
  // This tree's entry against the outer chain's current one: negative, 0,
  // positive; a side without an entry counts as after the end.
  int CompareWithBase() const;
  int operator-(const CBPMergeIterator& other) const;
  // Releases this side and the outer chain; state after the last entry.
  void Reset();

 private:
  enum : uint8_t { kPending = 0, kLive = 1, kGone = 2 };
  // What the trees from the outermost in to this one make of the current key.
  struct Resolution {
    const uint8_t* youngest;  // the youngest entry with the key
    unsigned youngestLength;
    const uint8_t* found;     // the live entry the chain finds
    unsigned foundLength;
    uint8_t state;            // kPending while older trees may still decide
    uint8_t skip;             // older trees whose entries do not count
  };

  // The unfiltered merged sequence, as the next older iterator sees it.
  void RawToFirst();
  void RawToLast();
  void RawSkipTo(const CCompressible* item, int backward);
  void RawNext();
  void RawPrev();
  void Settle(bool forward);
  bool Shown() const;
  void PassOver(bool forward);

  CBPMergeIterator* m_pOuter = nullptr;
  int m_compare = 0;           // this side against the outer side, after the last move
  uint16_t m_direction = 1;    // 1 forward, 0 backward
  bool m_outerCurrent = false; // the outer side stands on the current key
  bool m_ownCurrent = false;   // this side stands on the current key
  bool m_mergedAll = false;
  bool m_mergedDecoded = false;
  uint16_t m_merged = kNotConstructed;
  Resolution m_res{};
};
