// The record sets of an open corpus (corpussets.cc). Of the corpus it needs
// its heap, transactions, item caches, text id, set cache and security set,
// its levels, the main transaction's index work and its heading ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "arbor_types.h"

class CBasicSet;
class CBField;
class CCorpus;
class CRangeSet;
class CSmartSet;
class CTransaction;
class CTumbler;
class Set;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusSets {
 public:
  explicit CCorpusSets(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusSets(const CCorpusSets&) = delete;
  CCorpusSets& operator=(const CCorpusSets&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Results are temporary sets on the corpus heap in the scratch
  // transaction, owned by the caller; the operations that change a caller's
  // set take it and return the set to use from then on, deleting the old one
  // whenever they make a new one.

  // The records of the corpus as it stands: (text-field set - records queued
  // to leave the index) + records waiting to be indexed. Code 5, message 4120
  // when the text field cannot be read.
  CSmartSet* GetUniverseSet();
  // The universe as the security set restricts it.
  CBasicSet* GetEffectiveUniverseSet();
  // The field's record set merged over the transaction chain; an empty set
  // when the field has no record-set container.
  CSmartSet* fieldSetGet(CBField* field);
  // Whether records wait to be indexed or to leave the index; once set, the
  // answer stays until the index update clears it.
  bool NeedToUpdateIndex();
  void SetNeedsIndex(bool needed) { m_fNeedsIndex = needed ? 1 : 0; }
  // The records waiting to be indexed as a new set in `target`; with `depth`
  // or `count`, the deepest member's depth and the number of members.
  Set* GetNeedsIndexSet(CTransaction* target, uint16_t* depth, uint32_t* count);
  // Reads every member of the set from its start.
  static void GetSetSizeAndMaxTumblerDepth(Set* set, uint16_t* depth, uint32_t* count);

  // Level, break and range sets of a level through the set cache. A set got
  // is the caller's until released under the same level id; while it is
  // out, another caller gets a set of its own.
  CSmartSet* _GetLevelSet(const tagCRPID* level);
  void _ReleaseLevelSet(const tagCRPID* level, CSmartSet* set);
  CBasicSet* _GetBreakSet(const tagCRPID* level);
  void _ReleaseBreakSet(const tagCRPID* level, CBasicSet* set);
  CRangeSet* _GetRangeSet(const tagCRPID* level);
  void _ReleaseRangeSet(const tagCRPID* level, CRangeSet* set);
  // The level's ranges that hold members of hits.
  CRangeSet* levelRangeSet(const tagCRPID* level, CBasicSet* hits);
  // The headings of the levels down to `depth` (capped at the deepest).
  CBasicSet* levelsSet(int16_t depth);
  // For each depth from `depth` up to 1, the headings of that level whose
  // ranges hold members of filter, all joined.
  CBasicSet* levelsSetwFilter(int16_t depth, CBasicSet* filter);

  // A caller's set changed by records and sets.
  CBasicSet* AddRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel);
  CBasicSet* RemoveRecord(CBasicSet* set, const CTumbler* record);
  // The same changes built aside: a new set, the given one untouched; null
  // when the change leaves the set as it is.
  CBasicSet* WithRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel);
  CBasicSet* WithoutRecord(CBasicSet* set, const CTumbler* record);
  // Members first..first + count - 1 of source (up to its end).
  CBasicSet* AddSet(CBasicSet* target, CBasicSet* source, uint32_t first, uint32_t count);
  CBasicSet* AddSet(CBasicSet* target, CBasicSet* source);
  CBasicSet* RemoveSet(CBasicSet* target, CBasicSet* source, uint32_t first, uint32_t count);
  CBasicSet* RemoveSet(CBasicSet* target, CBasicSet* source);
  // Records of a heading's subtree: the heading and the records from the
  // end of its level range on stay. Code 6, message 4185 for a target that
  // is no plain set.
  CBasicSet* ChildrenRemove(CBasicSet* target, const CTumbler* heading);
  // Target joined with the records below a heading (its children, or its
  // whole branch; below the minimum tumbler: the top of the corpus), those
  // that hold a member of `filter` when given, as the security set allows;
  // `added` (when given) receives how many were below. Code 6, message 4185
  // for a target that is no plain set.
  CBasicSet* ChildrenAdd(CBasicSet* target, const CTumbler* heading, CBasicSet* filter,
                         int16_t wholeBranch, uint32_t* added);
  // The records of the effective universe inside the set's ranges (a range
  // set, or a ranked set of partitions); a duplicate of any other set.
  CBasicSet* CreatePartitionSet(int16_t unused, CBasicSet* set);
  // Members of hits from the heading up to the end of its level range.
  uint32_t _BranchHitCount(const CTumbler* heading, CBasicSet* hits);

  // The range sets the corpus hands out as a level source (CLevelSource),
  // taken back with the level they were got for.
  CRangeSet* GetRangeSet(const tagCRPID* level);
  void ReleaseRangeSet(CRangeSet* ranges);

 private:
  CCorpus& m_corpus;
  uint16_t m_fNeedsIndex = 0;
  // Range sets handed out through GetRangeSet, with their level ids.
  struct RangeSetOut {
    CRangeSet* set;
    tagCRPID level;
  };
  std::vector<RangeSetOut> m_rangeSetsOut;
};
