// B+ tree iterators: CBPIterator walks one tree's entries in key order,
// forward and backward along the leaf chain, decoding the current entry into
// the caller's record on demand and stepping over removed entries unless all
// are shown; CBPDestructiveIterator walks a tree once and frees each leaf
// behind it. An iterator holds the tree's lock and its current leaf; it must
// not outlive the tree and is used by one task.
#pragma once

#include <cstdint>

#include "server4/storage/bptree.h"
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
