// CRankSet: the result of a ranked query, a fixed number of records (kind 5)
// or of partitions, ranges of a level (kind 4), each with a score, kept best
// first. It is read like any other record set through CBasicSet, by score
// order; an ordered companion smart set with the same records in tumbler
// order (and, when built with them, their word offsets) serves counting,
// ordinal lookups and hit maps.
//
// The element array is allocated once from a heap for the room asked and
// never grows: insertion is a binary search and one block move, and a full
// set only ever gives up its worst element. Every element stores its
// tumblers with room for the corpus's maximum depth, so all elements of a
// set have one size:
//   record element:    score (8 bytes), depth (4), D levels (4 each)
//   partition element: score, start depth and D levels, end depth and D
//                      levels, records with hits in the partition (4)
// that is 12 + 4·D and 20 + 8·D bytes. The array is memory only; elements
// are read and written byte-wise, never by alignment.
//
// A rank set owns its array and its ordered set. One task at a time;
// copying is disabled (Duplicate copies).
#pragma once

#include <cstdint>
#include <vector>

#include "server4/sets/set.h"

class CRangeSet;
class CSmartSet;
class CTransaction;
class CTumbler;

// One element inside a rank set's array. Never constructed: a pointer to
// one is the address of its bytes in the array; the depth the set was made
// with is needed to reach the fields after the first tumbler.
class CRankSetElement {
 public:
  CRankSetElement() = delete;
  CRankSetElement(const CRankSetElement&) = delete;
  CRankSetElement& operator=(const CRankSetElement&) = delete;

  double Score() const;
  void SetScore(double score);
  // A record element (or a partition's start).
  void Set(double score, const CTumbler* record);
  // A partition element of a set of depth D.
  void Set(double score, const CTumbler* start, const CTumbler* end, uint32_t records,
           unsigned depth);
  // The record (or the partition's start).
  void Get(CTumbler* record) const;
  // The partition of a set of depth D (either output may be null).
  void Get(CTumbler* start, CTumbler* end, unsigned depth) const;
  // The number of records with hits of a partition of a set of depth D.
  uint32_t Records(unsigned depth) const;

  // Byte offsets inside an element.
  static constexpr unsigned kScoreBytes = 8;
  static constexpr unsigned TumblerBytes(unsigned depth) { return 4 + 4 * depth; }
  static constexpr unsigned RecordSize(unsigned depth) { return kScoreBytes + TumblerBytes(depth); }
  static constexpr unsigned PartitionSize(unsigned depth) {
    return kScoreBytes + 2 * TumblerBytes(depth) + 4;
  }

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }

  // The score; the rest of the element follows it. Reached through Bytes().
  [[maybe_unused]] uint8_t m_score[kScoreBytes];
};

// Orders of the two sorts, qsort style (negative: a goes first). By score:
// descending score, equal scores by ascending tumbler (a partition's
// start). By tumbler: ascending tumbler; two elements are never reported
// equal (equal tumblers give 1), so no sort can take them for one.
int CompareRankSetElementsByScore(const CRankSetElement* a, const CRankSetElement* b);
int CompareRankSetElementsByTumbler(const CRankSetElement* a, const CRankSetElement* b);

class CRankSet : public CBasicSet {
 public:
  enum : uint16_t {
    kPartitions = 4,  // partition elements
    kRecords = 5,     // record elements
  };

  CRankSet() = default;
  ~CRankSet() override;

  // Sets kind, depth (1 to CTumbler::kLevels - 1), room and element size
  // and allocates the array on the heap (null: the default heap), where the
  // sets this one makes go too. A room of 0 makes a set that stays empty. A
  // kind other than 4 or 5 raises code 6, message 4185; a depth out of range
  // code 1, message 6701; no memory code 1, message 101. Constructed once.
  void Construct(unsigned kind, uint32_t room, unsigned depth, tagHEAP* heap);

  // The element to fill for a new score, or null when the score does not
  // make it (a full set whose worst score is not below it, or a room of 0).
  // A new element goes after every element of an equal score; in a full set
  // the worst element falls out.
  CRankSetElement* Insert(double score);
  // Insert and fill; null when the score did not make it. A tumbler deeper
  // than the set raises code 1, message 6705 before anything is inserted.
  CRankSetElement* Add(double score, const CTumbler* record);
  CRankSetElement* Add(double score, const CTumbler* start, const CTumbler* end,
                       uint32_t records);

  // Element `index` (below the count).
  CRankSetElement* operator[](uint32_t index) { return Element(index); }

  // Divides every score by the best one when there is one and it is not 0.
  void Normalize();
  void SortByTumbler();
  void SortByScore();

  // Builds the ordered set (replacing one held): the records (a partition
  // set: the starts) in tumbler order, each once, in a new temporary smart
  // set of the transaction, without frequencies, with offsets when term
  // sets are given: each record's offsets in all the term sets holding it,
  // ascending, each once. The term sets are rewound and read forwards; null
  // entries are skipped. Returns the ordered set (owned by this set).
  CSmartSet* CreateSmartSet(tagHEAP* heap, CTransaction* transaction, CSmartSet** termSets,
                            int count);
  // On a partition rank set: a new record rank set of every record of the
  // term sets inside the partitions, each scored with its partition's score,
  // best first, with an ordered set (with the merged offsets when
  // `offsets`). On a record rank set: an empty record rank set.
  CRankSet* CreateHitSet(CSmartSet** termSets, int count, int offsets, tagHEAP* heap,
                         CTransaction* transaction);
  // This set's records laid into the partitions: a new record rank set with
  // room for both counts, where each partition (in the partitions' order)
  // brings its start record and this set's records inside it, all with the
  // partition's score; this set's records inside no partition keep their
  // own score. So the result holds the records of both sets, each once, and
  // never more than its room. Called on a partition set with records, the
  // two change places; two record sets give each record of either once,
  // with the better of its scores. The ordered set is the union of both
  // ordered sets when both have one; made from the other's offsets when
  // one has; none when neither has.
  CRankSet* Union(tagHEAP* heap, CRankSet* partitions);
  // The union with elements first .. first + count - 1 of `other` (cut to
  // what `other` holds).
  CRankSet* Union(tagHEAP* heap, CRankSet* other, uint32_t first, uint32_t count);
  // A new rank set of the same kind and depth with elements first ..
  // first + count - 1 (cut to what this set holds), with an ordered set
  // made from it when this set has one.
  CRankSet* CopyRange(tagHEAP* heap, uint32_t first, uint32_t count);
  // Takes out the first element whose tumbler is t (a partition whose start
  // or end is t) and rebuilds the ordered set without that record. 1 when
  // an element went, else 0.
  int Remove(const CTumbler* t);
  // On a partition rank set: a new temporary range set of the partitions in
  // start order in the transaction. On a record rank set: an empty one.
  CRangeSet* CreateRangeSet(tagHEAP* heap, CTransaction* transaction);

  // --- CBasicSet, in score order.
  int GetType(unsigned) override { return m_kind; }
  uint32_t GetCount() override { return m_count; }
  // Asked of the ordered set (0 without one).
  uint32_t GetCount(const CTumbler* low, const CTumbler* high) override;
  // 0 (the tumbler untouched) when the index is not below the count; else
  // the element's tumbler (a partition's start) and 1.
  int16_t ReadAt(uint32_t index, CTumbler* out) override;
  // 0: the element holding t (kind 4: the first partition with start <= t
  // < end; kind 5: the first element equal to t); else -1 and the element
  // with the greatest tumbler below t, else 1 and the one with the least
  // above it; -1 and index 0 when empty.
  int FindTumbler(const CTumbler* t, uint32_t* index) override;
  // 0 and the first element equal to t; 1 and index 0 when none.
  int FindExactTumbler(const CTumbler* t, uint32_t* index) override;
  // The element's score x 100 (0 to 100 once normalised); 0 past the count.
  uint32_t GetWeight(uint32_t index) override;
  // Same kind and depth, room for exactly the count, the elements and a
  // duplicate of the ordered set. Null when the heap has no room.
  CBasicSet* Duplicate(tagHEAP* heap, CTransaction* transaction) override;
  // The ordered set's hit map of the element's record.
  CHitMap* CreateHitMap(CCorpus* corpus, uint32_t index, TDList<CSIFBuffer>* text,
                        CQueryTree* query) override;
  CBasicSet* GetOrderedSet() override;

  // --- The parts.
  uint16_t Kind() const { return m_kind; }
  uint16_t ElementSize() const { return m_elementSize; }
  uint16_t Depth() const { return m_depth; }
  uint32_t Room() const { return m_room; }
  uint32_t Count() const { return m_count; }
  CSmartSet* OrderedSet() const { return m_orderedSet; }
  // Takes ownership of an ordered set, deleting the one held.
  void SetOrderedSet(CSmartSet* ordered);

 private:
  CRankSetElement* Element(uint32_t index) {
    return reinterpret_cast<CRankSetElement*>(m_elements + size_t(index) * m_elementSize);
  }
  // A new empty rank set on the heap; null when the heap has no room.
  static CRankSet* Make(tagHEAP* heap, unsigned kind, uint32_t room, unsigned depth);
  void CheckDepth(const CTumbler* t) const;
  void Sort(int (*compare)(const CRankSetElement*, const CRankSetElement*));
  // The element indexes in tumbler order (this set unchanged).
  void TumblerOrder(std::vector<uint32_t>* order);
  // A new temporary smart set on the heap, started in the transaction
  // without frequencies and level.
  static CSmartSet* NewOrdered(tagHEAP* heap, CTransaction* transaction, bool withOffsets);

  uint16_t m_kind = kRecords;
  uint16_t m_elementSize = 0;
  uint16_t m_depth = 0;
  uint32_t m_room = 0;
  uint32_t m_count = 0;
  uint8_t* m_elements = nullptr;
  CSmartSet* m_orderedSet = nullptr;
  tagHEAP* m_heap = nullptr;  // where the array lives and the sets made from it go
};
