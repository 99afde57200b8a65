// Iterators over items: CInfoItemIterator walks one key tree of one
// transaction and fills an item with each entry (read again by its other
// tree when the caller wants that tree's fields); CInfoItemMergeIterator
// walks the same tree over a chain of transactions, each side merged with
// the sides of the younger transactions, so that of equal keys the youngest
// entry wins and, unless every entry is shown, entries the winner removed
// are passed over. TCorpusItemIterator<T> is a typed handle on such a chain
// made by the current corpus.
#pragma once

#include <cstdint>
#include <vector>

#include "server4/objects/corpusitem.h"
#include "server4/storage/items/bpiterator.h"

class CInfoItemIterator : public CBPIterator {
 public:
  CInfoItemIterator() = default;
  CInfoItemIterator(const CInfoItemIterator&) = delete;
  CInfoItemIterator& operator=(const CInfoItemIterator&) = delete;

  // Walks tree `walked` of the item's owner; Current fills the fields of
  // tree `wanted`.
  int Construct(CCorpusItem* item, uint16_t walked, uint16_t wanted, int allEntries,
                SEQ_START start);
  CCorpusItem* Current();
  CCorpusItem* Item() const { return m_pItem; }
  uint16_t Walked() const { return m_walked; }

 protected:
  CBPlusTree m_tree;
  CCorpusItem* m_pItem = nullptr;
  uint16_t m_walked = 0;
  uint16_t m_wanted = 0;
};

class CInfoItemMergeIterator : public CInfoItemIterator {
 public:
  CInfoItemMergeIterator() = default;

  // `outer` walks the same kind and tree in a younger transaction, or is
  // null. The sides themselves show every entry; nothing moves yet.
  void Construct(CInfoItemMergeIterator* outer, CCorpusItem* item, uint16_t walked,
                 uint16_t wanted, int allEntries);
  // Each returns true when entries had to be passed over.
  bool ToFirst();
  bool ToLast();
  bool operator++();
  bool operator--();
  // Moves to the first shown key at or after the item's (at or before it
  // backward); true when that is the item's key and nothing was passed.
  bool SkipTo(const CCompressible* item, int backward);
  bool PastFirst() const { return m_state == kBeforeFirst; }
  bool PastLast() const { return m_state == kAfterLast; }
  // The winning side's item, or null past either end.
  CCorpusItem* Current();
  // Order of the current keys of two merged walks.
  int operator-(const CInfoItemMergeIterator& other) const;
  CInfoItemMergeIterator* Outer() const { return m_pOuter; }
  void Reset();

 private:
  // The unfiltered merged sequence, as the next older side sees it.
  void RawToFirst();
  void RawToLast();
  void RawSkipTo(const CCompressible* item, int backward);
  void RawStep(bool forward);
  // Stands each side on its first entry past the current key in the
  // direction given: used when a walk turns round.
  void RawTurn(bool forward);
  // Moves every side standing on `key` one entry on in the direction given.
  void RawStepPast(const CCompressible* key, bool forward);
  void Settle(bool forward);
  bool Hidden() const;
  bool PassOver(bool forward);
  // The current entry's stored form.
  const uint8_t* Form() const;
  unsigned FormLength() const;

  CInfoItemMergeIterator* m_pOuter = nullptr;
  int m_compare = 0;
  uint16_t m_direction = 1;  // 1 forward, 0 backward
  bool m_outerCurrent = false;
  bool m_ownCurrent = false;
  bool m_mergedAll = false;
  uint16_t m_state = kAfterLast;
};

template <class T>
class TCorpusItemIterator {
 public:
  TCorpusItemIterator() = default;
  TCorpusItemIterator(uint16_t walked, uint16_t wanted, int allEntries, SEQ_START start) {
    Construct(walked, wanted, allEntries, start);
  }
  ~TCorpusItemIterator() { Reset(); }
  TCorpusItemIterator(const TCorpusItemIterator&) = delete;
  TCorpusItemIterator& operator=(const TCorpusItemIterator&) = delete;

  void Construct(uint16_t walked, uint16_t wanted, int allEntries, SEQ_START start) {
    Reset();
    CCorpusItems* items = CurrentCorpusItems();
    if (items) m_pIterator = items->CreateIterator(T::ObjectID(), walked, wanted, allEntries, start);
  }
  void Reset() {
    CCorpusItems::DestroyIterator(m_pIterator);
    m_pIterator = nullptr;
  }
  bool SkipTo(const CCompressible* item, int backward) {
    return m_pIterator && m_pIterator->SkipTo(item, backward);
  }
  T* Current() { return m_pIterator ? static_cast<T*>(m_pIterator->Current()) : nullptr; }
  T* operator->() { return Current(); }
  bool operator++() { return m_pIterator && ++*m_pIterator; }
  bool operator--() { return m_pIterator && --*m_pIterator; }
  CInfoItemMergeIterator* Get() const { return m_pIterator; }

 private:
  CInfoItemMergeIterator* m_pIterator = nullptr;
};
