// Ranked evaluation of a rank node: its terms evaluated into sets with
// frequencies, the most frequent pruned when the hit volume is large, then
// every record (or partition) holding a term scored in one walk over the
// term sets side by side, the best kept in a rank set.
#include "server4/query/ranksum.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/rankset.h"
#include "server4/sets/smartset.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// For allocations that report failure with a null pointer. As it does not return, callers can use
// the pointer right after their check.
[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceRankMemory, kMsgOutOfMemory);
}

// Puts back the corpus's domain query when the evaluation of the terms
// leaves, also by an exception (the text belongs to the tree).
class CADomainQuery {
 public:
  // Saves only the pointer, so the earlier text must outlive this object.
  explicit CADomainQuery(CCorpus* corpus)
      : m_pCorpus(corpus), m_pszSaved(CCorpusQueries(*corpus).GetDomainQuery()) {}
  // Runs also after an explicit Restore and then sets the same pointer a second time.
  ~CADomainQuery() { Restore(); }
  CADomainQuery(const CADomainQuery&) = delete;
  CADomainQuery& operator=(const CADomainQuery&) = delete;
  void Restore() { CCorpusQueries(*m_pCorpus).SetDomainQuery(m_pszSaved); }

 private:
  CCorpus* m_pCorpus;
  const char* m_pszSaved;
};

}  // namespace

// --- Rarity and weight ---------------------------------------------------------

double CalculateIDF(uint32_t N, uint32_t hits) {
  // The logarithm of 0 is minus infinity, so a term without hits counts as having one.
  if (hits == 0) hits = 1;
  // Falls from 1 for a single hit towards 0 as the hits approach N. With N = 98, 10 hits give 1 -
  // ln 10 / ln 100 = 0.5. The added 2 keeps the divisor above zero when N is 0.
  return 1.0 - std::log(static_cast<double>(hits)) / std::log(static_cast<double>(N) + 2.0);
}

double CalculateWeight(uint32_t tf, uint32_t length, uint32_t expectedLength, double idf) {
  // Also keeps 0 / 0 out of the formula below when the length is 0 as well.
  if (tf == 0) return 0;
  const double expected = expectedLength ? static_cast<double>(expectedLength) : 1.0;
  const double f = static_cast<double>(tf);
  // Grows with the frequency but stays below idf for a positive length. At the expected length, tf
  // 1 gives 1/2 of idf and tf 3 gives 3/4; at four times that length, tf 1 gives only 1/3.
  return idf * f / (f + std::sqrt(static_cast<double>(length) / expected));
}

// --- One term ------------------------------------------------------------------

CSumChildNode::CSumChildNode(CQueryTreeNode* node)
    : m_hits(node->m_pHitSet ? node->m_pHitSet->Order() : 0), m_pTie(this), m_pNode(node) {
  // The factor is kept within 1..kMaxWeightFactor, so a zero or negative weight neither removes a
  // term nor turns its score negative.
  const int weight = node->m_nWeight;
  if (weight <= 0) {
    m_weightFactor = 1;
  } else if (weight > kMaxWeightFactor) {
    m_weightFactor = kMaxWeightFactor;
  } else {
    m_weightFactor = weight;
  }
}

// The set stays with the tree node and is read through it on each call.
CSmartSet* CSumChildNode::GetSet() const { return m_pNode->m_pHitSet; }

void CSumChildNode::CalculateIDF(uint32_t N) { m_idf = ::CalculateIDF(N, m_hits); }

// Reading the score empties the gathered frequency, so the next record or partition starts from 0
// and a second call for the same one would return 0.
double CSumChildNode::Score(uint32_t length, uint32_t expectedLength) {
  const uint32_t tf = m_tf;
  m_tf = 0;
  if (tf == 0) return 0;
  return CalculateWeight(tf, length, expectedLength, m_idf) * m_weightFactor;
}

int CSumChildNode::UpdateInfo(CSumChildNode* least, CSumChildNode** newLeast) {
  // The link equals least just for the children standing on the least record: least links to
  // itself, and Least linked the others to it. Only these add their frequency and step on; the
  // rest are merely compared again.
  if (m_pTie == least) {
    CSmartSet* set = GetSet();
    m_tf += set->CountedFreq();
    // The set is exhausted. Its frequency stays in m_tf for the score still to come, and newLeast
    // is left alone, so the caller must retire this child.
    if (!set->SeekForward(1)) {
      m_pTie = this;
      return 0;
    }
  }
  // The old link must go before the comparison, which sets it only on a tie. A stale one could
  // make the child count for a record it does not stand on.
  m_pTie = this;
  *newLeast = Least(*newLeast);
  return 1;
}

CSumChildNode* CSumChildNode::Least(CSumChildNode* other) {
  if (!other) return this;
  // On a tie the earlier child remains the least and this one links to it, so the next UpdateInfo
  // advances both together.
  const int c = GetSet()->TCompare(other->GetSet());
  if (c < 0) return this;
  if (c == 0) m_pTie = other;
  return other;
}

// The mark is put on the tree node because PruneTerms deletes this object right afterwards.
void CSumChildNode::Prune() { m_pNode->SetFlags(QNF_PRUNED); }

// Leaves the set's position alone but drops the gathered frequency. FindLeast calls this, so it
// must not run over children whose frequencies are still to be scored.
void CSumChildNode::Rewind() {
  m_pTie = this;
  m_tf = 0;
}

// --- The sum -------------------------------------------------------------------

CSum::~CSum() {
  for (uint32_t i = 0; i < m_nChildren; ++i) delete m_ppChildren[i];
  HpFree(m_ppChildren);
  delete m_pResult;
}

// Allocates outside the constructor: if a step throws, the holder in EvaluateSum already owns the
// object and releases it.
void CSum::Construct(CCorpus* corpus, CRangeSet* partitionSet, const tagCRPID* partitionId,
                     unsigned nChildren, unsigned maxDepth, unsigned sortTop, int offsets) {
  m_pCorpus = corpus;
  m_pPartitionSet = partitionSet;
  m_partitionId = partitionId ? *partitionId : tagCRPID{};
  m_fOffsets = offsets ? 1 : 0;
  m_options.Construct(corpus->GetChangesTransaction());
  if (nChildren) {
    m_ppChildren = static_cast<CSumChildNode**>(
        HpAlloc(corpus->GetHeap(), sizeof(CSumChildNode*) * nChildren, kHeapReturnNull));
    if (!m_ppChildren) ThrowNoMemory();
  }
  m_nRoom = nChildren;
  auto* result = new (corpus->GetHeap(), 0) CRankSet;
  if (!result) ThrowNoMemory();
  // Owns the rank set until its own Construct has succeeded; only then does m_pResult take it.
  TAIAutoDelete<CRankSet> hold(result);
  result->Construct(partitionSet ? CRankSet::kPartitions : CRankSet::kRecords, sortTop, maxDepth,
                    corpus->GetHeap());
  m_pResult = hold.Cancel();
}

// Takes ownership, also on failure. The array stays in ascending order of hits, which PruneTerms
// relies on: adding 5 to 3, 8 gives 3, 5, 8. A child with equal hits goes in front of the older
// one.
void CSum::Add(CSumChildNode* child) {
  if (m_nChildren >= m_nRoom) {
    // More terms than the rank node has children: a caller's fault.
    delete child;
    CException::Throw(1, false, kPlaceRankChildren, kMsgNotAvailable);
  }
  uint32_t at = 0;
  while (at < m_nChildren && m_ppChildren[at]->Hits() < child->Hits()) ++at;
  std::memmove(m_ppChildren + at + 1, m_ppChildren + at,
               sizeof(CSumChildNode*) * (m_nChildren - at));
  m_ppChildren[at] = child;
  ++m_nChildren;
  m_nActive = m_nChildren;
}

// Keeps the rarest terms up to a target volume. With hits 100, 400, 900, a threshold of 400 and 50
// percent, the total is 1400 and the target 400 + 0.5 * 1000 = 900. The 400 stays, as 100 + 200 is
// below 900; the 900 goes, as 500 + 450 reaches it.
void CSum::PruneTerms() {
  if (m_nChildren == 0) return;
  const uint64_t threshold = m_options.PruneThreshold();
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_nChildren; ++i) total += m_ppChildren[i]->Hits();
  // Past this point total is above threshold, so the unsigned subtraction below cannot wrap.
  if (total <= threshold) return;
  // A percentage outside 0..100 from the registry moves the target below
  // the threshold or above the total; it stays a number either way.
  double share = (1.0 - m_options.PrunePercent() / 100.0) * static_cast<double>(total - threshold);
  // Converting NaN, an infinity or a value beyond the int64 range to an integer is undefined,
  // hence this test and the clamp after it.
  if (!std::isfinite(share)) share = 0;
  share = std::fmax(-4e18, std::fmin(4e18, share));
  const int64_t target = static_cast<int64_t>(threshold) + static_cast<int64_t>(share);
  // The rarest term is kept whatever the target; the check for no children at the top makes this
  // access valid.
  int64_t kept = m_ppChildren[0]->Hits();
  uint32_t keep = 1;
  while (keep < m_nChildren) {
    const int64_t hits = m_ppChildren[keep]->Hits();
    // Only half of the term's hits are counted in the test, so a term may overshoot the target by
    // less than half its size.
    if (kept + hits / 2 >= target) break;
    kept += hits;
    ++keep;
  }
  for (uint32_t i = keep; i < m_nChildren; ++i) {
    m_ppChildren[i]->Prune();
    delete m_ppChildren[i];
    m_ppChildren[i] = nullptr;
  }
  m_nChildren = m_nActive = keep;
}

// Each of the first n sets must stand on a record, as they are compared by position. Returns null
// for n = 0.
CSumChildNode* CSum::FindLeast(unsigned n) {
  CSumChildNode* least = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    m_ppChildren[i]->Rewind();
    least = m_ppChildren[i]->Least(least);
  }
  return least;
}

// Retires an exhausted child behind the active ones: A, B, C with B done becomes A, C, B with two
// active. It stays within m_nChildren, so its set still reaches SplitOutResults.
CSumChildNode* CSum::MoveChild(unsigned index, CSumChildNode* least) {
  CSumChildNode* child = m_ppChildren[index];
  const unsigned last = m_nActive - 1;
  std::memmove(m_ppChildren + index, m_ppChildren + index + 1,
               sizeof(CSumChildNode*) * (last - index));
  m_ppChildren[last] = child;
  --m_nActive;
  if (child == least) least = FindLeast(index);
  return least;
}

// Gathers the frequencies of the record at m_pLeast, moves its children on and finds the new least
// in the same pass. Returns 1 when no child is left, and then next is not written.
int CSum::ProcessRecord(CTumbler* next) {
  CSumChildNode* const least = m_pLeast;
  CSumChildNode* newLeast = nullptr;
  for (unsigned i = 0; i < m_nActive;) {
    if (m_ppChildren[i]->UpdateInfo(least, &newLeast)) {
      ++i;
    } else {
      // The child that takes its place has not had its step yet.
      newLeast = MoveChild(i, newLeast);
    }
  }
  m_pLeast = newLeast;
  if (m_nActive == 0 || !newLeast) return 1;
  newLeast->GetSet()->GetCurrent(next);
  return 0;
}

double CSum::ScoreAll(uint32_t length, uint32_t expectedLength) {
  // Every child in one order for every record, so that records with the
  // same frequencies get the same score to the last bit (and stay in
  // tumbler order); a child that gathered nothing adds 0.
  double score = 0;
  // Score clears what it reads, so this may run only once per record or partition.
  for (CSumChildNode* child : m_scoring) score += child->Score(length, expectedLength);
  return score;
}

void CSum::EvalQuery() {
  CTransaction* changes = m_pCorpus->GetChangesTransaction();
  const bool normalise = m_options.LengthNormalization();
  uint32_t count = 0;
  uint32_t average = 0;
  // Must come first: it yields the record count that the idf needs and the average length used in
  // scoring.
  CTransactionLocalSets(changes, FieldRecordSets())
      .InitializeRecordLengthArray(m_pCorpus->GetScratchTransaction(), m_pCorpus->GetTextID(),
                                   m_pPartitionSet, m_pPartitionSet ? &m_partitionId : nullptr,
                                   normalise ? 1 : 0, &count, &average);
  m_N = count;
  m_averageLength = average ? average : 1;
  for (uint32_t i = 0; i < m_nChildren; ++i) {
    m_ppChildren[i]->CalculateIDF(m_N);
    m_ppChildren[i]->Rewind();
    // Evaluation may have left the sets anywhere, and the walk has to start at their first
    // records.
    m_ppChildren[i]->GetSet()->Reset();
  }
  m_nActive = m_nChildren;
  // Copied after pruning and before the walk, since MoveChild reorders m_ppChildren.
  m_scoring.assign(m_ppChildren, m_ppChildren + m_nChildren);
  // A result with no room keeps nothing: the walk is spared.
  if (m_nChildren && m_pResult->Room()) {
    if (m_pPartitionSet) {
      EvalPartitions();
    } else {
      EvalRecords();
    }
  }
  m_pResult->Normalize();
}

void CSum::EvalRecords() {
  CTransaction* changes = m_pCorpus->GetChangesTransaction();
  const bool normalise = m_options.LengthNormalization();
  m_pLeast = FindLeast(m_nActive);
  CTumbler current;
  CTumbler next;
  m_pLeast->GetSet()->GetCurrent(&current);
  for (;;) {
    // This steps past the record before it is scored, which is why current holds its position and
    // next the following one. On the last record done is set, yet that record is still scored
    // before the loop ends.
    const int done = ProcessRecord(&next);
    // Without normalisation the length equals the average, so the length term in CalculateWeight
    // is 1.
    const uint32_t length =
        normalise ? CTransactionLocalSets(changes).GetRecordLength(&current) : m_averageLength;
    m_pResult->Add(ScoreAll(length, m_averageLength), &current);
    if (done) break;
    current = next;
  }
}

void CSum::EvalPartitions() {
  CTransaction* changes = m_pCorpus->GetChangesTransaction();
  const bool normalise = m_options.LengthNormalization();
  CRangeSet* ranges = m_pPartitionSet;
  if (!ranges->Reset()) return;
  CTumbler start;
  CTumbler end;
  CTumbler next;
  for (;;) {
    if (m_nActive == 0) break;
    // Positions are read in pairs, a start and then its end; a start without an end finishes the
    // walk.
    ranges->GetCurrent(&start);
    if (!ranges->SeekForward(1)) break;
    ranges->GetCurrent(&end);
    for (unsigned i = 0; i < m_nActive;) {
      // Moves each set up to the start of the range. A negative result retires the child, and
      // index i is then looked at again because another child has moved into it.
      if (m_ppChildren[i]->GetSet()->SkipLess(&start) < 0) {
        MoveChild(i, nullptr);
      } else {
        ++i;
      }
    }
    // The sets have just moved, so earlier links and the earlier least no longer hold.
    m_pLeast = m_nActive ? FindLeast(m_nActive) : nullptr;
    uint32_t records = 0;
    // The end is exclusive. Nothing is scored inside this loop, so the frequencies add up over the
    // range and the partition is scored like one long record.
    while (m_pLeast && m_pLeast->GetSet()->Compare(&end) < 0) {
      ++records;
      if (ProcessRecord(&next)) break;
    }
    // The section lengths of a partition may come from a table read range
    // after range: every range takes its entry, also one without hits.
    uint32_t sectionRecords = 1;
    uint32_t length = m_averageLength;
    if (normalise)
      length = CTransactionLocalSets(changes).GetSectionLength(&start, &end, &sectionRecords);
    if (records) {
      // The expected length grows with the records in the section: an average of 100 over 3
      // records gives 300. The product is formed in 64 bits and capped, so it cannot wrap to a
      // small length.
      const uint64_t expected = static_cast<uint64_t>(m_averageLength) * sectionRecords;
      const uint32_t expected32 =
          expected > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(expected);
      m_pResult->Add(ScoreAll(length, expected32), &start, &end, records);
    }
    if (!ranges->SeekForward(1)) break;
  }
}

uint32_t CSum::SplitOutResults(CBasicSet** hitSet, CBasicSet** partitionHitSet) {
  tagHEAP* heap = m_pCorpus->GetHeap();
  CTransaction* scratch = m_pCorpus->GetScratchTransaction();
  std::vector<CSmartSet*> sets;
  for (uint32_t i = 0; i < m_nChildren; ++i) {
    CSmartSet* set = m_ppChildren[i]->GetSet();
    // Without partitions only the terms that keep offsets bring any.
    if (!m_pPartitionSet && !set->OffsetStream()) continue;
    // The walk left the sets at or near their ends.
    set->Reset();
    sets.push_back(set);
  }
  const uint32_t count = m_pResult->GetCount();
  if (m_pPartitionSet) {
    // Held here so that the record set is freed if CreateSmartSet throws.
    TAIAutoDelete<CRankSet> records(m_pResult->CreateHitSet(
        sets.data(), static_cast<int>(sets.size()), m_fOffsets, heap, scratch));
    m_pResult->CreateSmartSet(heap, scratch, nullptr, 0);
    *hitSet = records.Cancel();
    *partitionHitSet = m_pResult;
  } else {
    m_pResult->CreateSmartSet(heap, scratch, sets.data(), static_cast<int>(sets.size()));
    *hitSet = m_pResult;
    *partitionHitSet = nullptr;
  }
  // The caller owns the result from here on; the destructor must not delete it.
  m_pResult = nullptr;
  return count;
}

// --- The rank node -------------------------------------------------------------

void CQueryTreeNode::EvaluateSum(CCorpus* corpus, CRangeSet* partitionSet,
                                 const tagCRPID* partitionId, CSmartSet* universe,
                                 unsigned sortTop, CBasicSet** hitSet, CBasicSet** partitionHitSet,
                                 CProcessQuery* driver) {
  CQueryTreeNode* child = m_children.PeekHead();
  uint16_t index = 0;
  CSmartSet* inside = universe;
  CADomainQuery domain(corpus);
  if (child && child->GetType() == QNO_DOMAIN) {
    // The domain's records are the universe of the terms, whose sets are
    // cached under the domain's text.
    {
      // The domain is child 0 of the node. The terms after it start at index 1, so path indices
      // match positions among the children.
      CAStackMapper path(0);
      inside = child->GetHitSet(corpus, universe, driver);
    }
    // Set only after the domain's own set was evaluated, so that evaluation still ran under the
    // previous domain text.
    CCorpusQueries(*corpus).SetDomainQuery(static_cast<CQueryDomainNode*>(child)->GetQuery());
    child = NextChild(child);
    index = 1;
  }

  auto* sum = new (corpus->GetHeap(), 0) CSum;
  if (!sum) ThrowNoMemory();
  TAIAutoDelete<CSum> hold(sum);
  const unsigned depth = corpus->GetMaxTumbler() ? corpus->GetMaxTumbler() : 1;
  // The child count includes a domain and terms without records, so it is an upper limit and Add
  // does not run out of room.
  sum->Construct(corpus, partitionSet, partitionId, NumberOfChildren(), depth, sortTop,
                 (m_wOperator & QNF_OFFSETS) != 0);
  for (; child; child = NextChild(child), ++index) {
    CSmartSet* set = nullptr;
    {
      CAStackMapper path(index);
      set = child->GetHitSet(corpus, inside, driver);
    }
    // A term without records takes no part.
    if (!set || set->Order() == 0) continue;
    auto* term = new (corpus->GetHeap(), 0) CSumChildNode(child);
    if (!term) ThrowNoMemory();
    sum->Add(term);
  }
  // The domain text matters only while the terms are evaluated; the destructor covers an exception
  // before this point.
  domain.Restore();

  // Pruning must precede EvalQuery, which scores the terms still present. With no term at all both
  // still work, and the result is empty.
  sum->PruneTerms();
  sum->EvalQuery();
  m_lHitCount = static_cast<int32_t>(sum->SplitOutResults(hitSet, partitionHitSet));
  if (driver) driver->Results();
}
