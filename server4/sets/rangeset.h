// CRangeSet: a stored set whose members pair up as the start and the end of
// record ranges (the ranges of a level: each heading up to the next heading
// of the same or a higher level), answering the set interface in ranges.
// Owns the ordered set of its starts once asked for it. One task at a time.
// CLevelSource is what range-set updates and level restrictions ask of the
// corpus that owns the levels.
#pragma once

#include <cstdint>

#include "server4/sets/set.h"
#include "server4/storage/values/crpid.h"

class CSmartSet;

class CLevelSource {
 public:
  // The end of a heading's level range: the next heading of the same or a
  // higher level, or the maximum position.
  virtual void GetLevelRange(const CTumbler* heading, CTumbler* end) = 0;
  // The range set of a level, given back with ReleaseRangeSet.
  virtual CRangeSet* GetRangeSet(const tagCRPID* level) = 0;
  virtual void ReleaseRangeSet(CRangeSet* ranges) = 0;

 protected:
  ~CLevelSource() = default;
};

class CRangeSet : public Set {
 public:
  CRangeSet() { SetRangePairs(true); }
  ~CRangeSet() override;

  int GetType(unsigned) override { return 2; }
  // The number of ranges.
  uint32_t GetCount() override { return Order() / 2; }
  // The ranges that start at or after low and before high.
  uint32_t GetCount(const CTumbler* low, const CTumbler* high) override;
  // The start of range n.
  int16_t ReadAt(uint32_t n, CTumbler* out) override { return RTok2FTok(2 * n, out); }
  // 0: t lies in range *index; 1: outside every range (*index the next
  // range, or the last); -1: t is the end of range *index and no range
  // starts there (the last range's end gives 1).
  int FindTumbler(const CTumbler* t, uint32_t* index) override;
  int FindExactTumbler(const CTumbler* t, uint32_t* index) override;
  CBasicSet* Duplicate(tagHEAP* heap, CTransaction* transaction) override;
  // The starts, as a temporary set in this set's transaction, made once.
  CBasicSet* GetOrderedSet() override;

  bool OnStart() const { return (GetPosition() & 1) == 0; }
  bool OnEnd() const { return (GetPosition() & 1) != 0; }

  // --- Construction; each starts a new stream and ends flushed.
  // A range from each start to the first bound above it (or to the maximum
  // position when no bound is left, which ends the construction).
  void LevelRangeConstruct(CTransaction* transaction, Set* starts, Set* bounds);
  // Old (may be null) with [start, end) added; overlapping and adjacent
  // ranges become one.
  void ConstructAdd(CTransaction* transaction, CRangeSet* old, const CTumbler* start,
                    const CTumbler* end);
  // Old with the records from start up to end taken out of its ranges.
  void ConstructRemove(CTransaction* transaction, CRangeSet* old, const CTumbler* start,
                       const CTumbler* end);
  // Old (may be null, a set without ranges) updated for a new heading of
  // this level (sameLevel) or of a higher one.
  void ConstructAdd(CLevelSource* corpus, CTransaction* transaction, CRangeSet* old,
                    const CTumbler* heading, int16_t sameLevel);
  // Old (may be null: the result is empty) updated for a removed heading.
  void ConstructRemove(CLevelSource* corpus, CTransaction* transaction, CRangeSet* old,
                       const CTumbler* heading);
  // The ranges of `ranges` that `other` (ranges of the same level) lacks.
  void ConstructDifference(CLevelSource* corpus, CTransaction* transaction, CRangeSet* ranges,
                           CRangeSet* other);
  // The ranges that hold at least one member of hits.
  void LevelRangesWithHitsConstruct(CTransaction* transaction, CRangeSet* ranges, Set* hits);

  // --- Queries.
  uint32_t CountRangesWithHits(Set* hits);
  // 0: the span [start, end) lies outside every range; 1: inside one;
  // 2: it crosses a range boundary.
  int RangeIn(const CTumbler* start, const CTumbler* end);
  // A new temporary smart set without streams of the members inside some
  // range; null when out of memory.
  CSmartSet* GetSet(Set* members);

 private:
  // Reads one whole range at the cursor and moves past it; false at the end.
  bool ReadRange(CTumbler* start, CTumbler* end);
  void WriteRange(const CTumbler* start, const CTumbler* end);

  Set* m_ordered = nullptr;
};
