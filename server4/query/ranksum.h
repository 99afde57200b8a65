// Ranked evaluation: the scoring of the records (or of the partitions,
// ranges of a level) that hold the terms of a rank node. CSum holds one
// evaluation: a CSumChildNode per term with records, read side by side in
// tumbler order, each record scored once from every term's frequency in it,
// the term's rarity, the record's length and the term's weight; the best
// records stay in a CRankSet, best first.
//
// Rarity and weight, in real arithmetic with natural logarithms:
//   IDF    = 1 - ln(hits) / ln(N + 2)
//   weight = IDF * tf / (tf + sqrt(length / expected length))
// where N is the number of records holding text, hits the records of the
// term, tf its frequency in the record (or in the partition's records),
// and the expected length the average record length (for a partition, that
// times the partition's records with text). A term's score is its weight
// times its weight factor (the node's weight, at least 1 and at most
// 16384). Without length normalisation every length is the average.
//
// Both classes live on the corpus heap for one evaluation; one task at a
// time. CQueryTreeNode::EvaluateSum (ranksum.cc) drives them.
#pragma once

#include <cstdint>
#include <vector>

#include "arbor_types.h"
#include "server4/objects/rankoptions.h"
#include "shared/heap.h"

class CBasicSet;
class CCorpus;
class CQueryTreeNode;
class CRangeSet;
class CRankSet;
class CSmartSet;
class CTumbler;

// The rarity of a term held by `hits` of `N` records: 1 for a term of one
// record, falling towards 0 as the term is held by more records. A hits
// count of 0 counts as 1.
double CalculateIDF(uint32_t N, uint32_t hits);
// The weight of a term found `tf` times in a text of `length` words where
// `expectedLength` are expected (0 counts as 1). 0 for a tf of 0.
double CalculateWeight(uint32_t tf, uint32_t length, uint32_t expectedLength, double idf);

class CSumChildNode : public CHeapObject {
 public:
  static constexpr double kMaxWeightFactor = 16384.0;

  // A term of the rank node; its set (the node's, with frequencies) must
  // be there and stays the node's.
  explicit CSumChildNode(CQueryTreeNode* node);
  CSumChildNode(const CSumChildNode&) = delete;
  CSumChildNode& operator=(const CSumChildNode&) = delete;

  void CalculateIDF(uint32_t N);
  // The term's contribution to the record or partition being scored; its
  // gathered frequency becomes 0.
  double Score(uint32_t length, uint32_t expectedLength);
  // One step of the side-by-side walk. When this child stands on the
  // current record (its tie link is `least`, the child that represents
  // the record), its frequency there is gathered and its set advances; 0
  // when the set ran out then. Otherwise, or after the step, its tie link
  // is reset and it competes for the new least child (*newLeast, null
  // before the first competitor).
  int UpdateInfo(CSumChildNode* least, CSumChildNode** newLeast);
  // The child whose set stands on the lower record; on the same record
  // `other`, which this child then takes as its tie link. A null `other`
  // gives this child.
  CSumChildNode* Least(CSumChildNode* other);
  // Marks the term node as pruned (its other flags go): it scores nothing
  // and is not highlighted.
  void Prune();
  // Its own tie link again, no frequency gathered.
  void Rewind();

  CSmartSet* GetSet() const;
  CQueryTreeNode* Node() const { return m_pNode; }
  double WeightFactor() const { return m_weightFactor; }
  double IDF() const { return m_idf; }
  uint32_t Frequency() const { return m_tf; }
  uint32_t Hits() const { return m_hits; }

 private:
  double m_weightFactor;
  double m_idf = 0;
  uint32_t m_tf = 0;                 // gathered for the record being scored
  uint32_t m_hits;                   // records of the term's set
  CSumChildNode* m_pTie;             // the child representing its record
  CQueryTreeNode* m_pNode;           // not owned
};

class CSum : public CHeapObject {
 public:
  CSum() = default;
  // Deletes the children and the result it still holds.
  ~CSum();
  CSum(const CSum&) = delete;
  CSum& operator=(const CSum&) = delete;

  // Reads the corpus's ranking options, makes room for `nChildren` terms
  // and the result: a rank set of partitions (with a partition set) or of
  // records, with room for `sortTop` elements of tumblers of `maxDepth`
  // levels, on the corpus heap. `offsets` is the rank node's offsets bit.
  void Construct(CCorpus* corpus, CRangeSet* partitionSet, const tagCRPID* partitionId,
                 unsigned nChildren, unsigned maxDepth, unsigned sortTop, int offsets);
  // Takes `child` into the terms, kept in ascending order of hits (a new
  // child before those of equal hits).
  void Add(CSumChildNode* child);
  // When the terms' hits together exceed the prune threshold T, keeps the
  // rarest terms, the first always, then each while the hits kept plus
  // half its own stay below T + (1 - P / 100) * (total - T), P the prune
  // percentage; the rest are pruned and deleted.
  void PruneTerms();
  // Scores every record (or partition) holding a term into the result and
  // normalises the scores to the best.
  void EvalQuery();
  // Gathers the frequencies of the children on the current record, moves
  // them on, deactivates those that ran out and finds the least child
  // again; its record goes to *next. 1 when every child is exhausted.
  int ProcessRecord(CTumbler* next);
  // Moves child `index` behind the active children; when it was `least`,
  // the least among the children before `index` is found again. Returns
  // the least child after the move.
  CSumChildNode* MoveChild(unsigned index, CSumChildNode* least);
  // Hands the results out (the caller's from now on): without a partition
  // the record rank set, with an ordered set carrying the offsets of the
  // terms that keep them, as the hit set; with one the partitions' records
  // as the hit set and the partition rank set as the partition hit set.
  // Returns the number of elements of the rank set.
  uint32_t SplitOutResults(CBasicSet** hitSet, CBasicSet** partitionHitSet);

  unsigned Count() const { return m_nChildren; }
  unsigned Active() const { return m_nActive; }
  CSumChildNode* Child(unsigned index) const { return m_ppChildren[index]; }
  const CRankOptions& Options() const { return m_options; }
  CRankOptions& Options() { return m_options; }
  uint32_t RecordCount() const { return m_N; }
  uint32_t AverageLength() const { return m_averageLength; }
  CRankSet* Result() const { return m_pResult; }

 private:
  // The least of the first `n` children, their tie links set afresh.
  CSumChildNode* FindLeast(unsigned n);
  void EvalRecords();
  void EvalPartitions();
  // The sum of the children's scores (their frequencies go to 0).
  double ScoreAll(uint32_t length, uint32_t expectedLength);

  CCorpus* m_pCorpus = nullptr;
  uint32_t m_N = 1;
  uint32_t m_averageLength = 1;
  CRankOptions m_options;
  CSumChildNode* m_pLeast = nullptr;
  uint16_t m_fOffsets = 0;
  CSumChildNode** m_ppChildren = nullptr;  // on the corpus heap, room m_nRoom
  uint32_t m_nRoom = 0;
  uint32_t m_nChildren = 0;
  uint32_t m_nActive = 0;                  // children still holding records ahead
  CRangeSet* m_pPartitionSet = nullptr;    // not owned
  tagCRPID m_partitionId{};
  CRankSet* m_pResult = nullptr;           // owned until handed out
  // The children in the order scores are summed, fixed while the walk
  // moves children that ran out behind the active ones.
  std::vector<CSumChildNode*> m_scoring;
};
