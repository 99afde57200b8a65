// Evaluation of query trees into record sets: the walk over the nodes, the
// boolean operators (and, or, merge, xor, not, level proximity), the
// operators that move between levels of the corpus hierarchy (parents,
// children, headings, table-of-contents nodes) and the field tests, the
// query's partition and the counting of hits.
//
// Every set a node makes is a new temporary CSmartSet on the corpus heap in
// the corpus's scratch transaction; the node owns it. A leaf's set found
// in, or handed to, the corpus's query cache is never restricted to a
// universe: the restriction is made on a copy, so that a query run in
// another universe never receives records of this one's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/service/textfield.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// The most sets one construction combines besides the running result.
constexpr int kBatch = 64;

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceEvalMemory, kMsgOutOfMemory);
}

// A new temporary smart set of the corpus, not yet started.
CSmartSet* NewSmartSet(CCorpus* corpus) {
  auto* set = new (corpus->GetHeap(), 0) CSmartSet;
  if (!set) ThrowNoMemory();
  set->setRelease(1);
  return set;
}

// Gives a range set back to the corpus when the scope ends.
class CARangeSet {
 public:
  CARangeSet(CCorpus* corpus, const tagCRPID* level)
      : m_pCorpus(corpus), m_level(*level), m_pSet(corpus->Sets()._GetRangeSet(level)) {}
  ~CARangeSet() {
    if (m_pSet) m_pCorpus->Sets()._ReleaseRangeSet(&m_level, m_pSet);
  }
  CARangeSet(const CARangeSet&) = delete;
  CARangeSet& operator=(const CARangeSet&) = delete;
  CRangeSet* Get() const { return m_pSet; }

 private:
  CCorpus* m_pCorpus;
  tagCRPID m_level;
  CRangeSet* m_pSet;
};

}  // namespace

CSmartSet* QueryTextFieldSet(CCorpus* corpus, uint16_t place) {
  CACurrentCorpusItems current(corpus->GetItems());
  CBField field(corpus->GetChangesTransaction());
  field.m_class = CCorpus::kFieldClassText;
  field.SetName(kTextFieldName, corpus->GetLanguageInfo());
  if (!field.RetrieveAll(1)) {
    char word[128];
    if (!TryGetLanguageResourceString(kMsgWordField, word, sizeof word)) word[0] = 0;
    CException::Throw(5, false, place, kMsgNoSuchName,
                      static_cast<const char*>(word), kTextFieldName);
  }
  return corpus->Sets().fieldSetGet(&field);
}

// --- One node --------------------------------------------------------------

CSmartSet* CQueryTreeNode::GetHitSet(CCorpus* corpus, CSmartSet* universe,
                                     CProcessQuery* driver) {
  CTransaction* scratch = corpus->GetScratchTransaction();
  if (m_pHitSet) {
    // From an earlier (perhaps cancelled) evaluation, or from an older tree.
    m_pHitSet->Reset();
  } else {
    const bool leaf = GetType() >= QNO_HEADINGS;
    if (!(leaf && CCorpusQueries(*corpus).FindQueryCache(this))) Evaluate(corpus, universe, driver);
    const bool none = m_pHitSet == nullptr;
    if (none) {
      m_lHitCount = 0;
      std::unique_ptr<CSmartSet> empty(NewSmartSet(corpus));
      empty->Set::Construct(scratch, static_cast<const VHANDLE*>(nullptr));
      SetHitSet(empty.release());
    }
    // A set kept on the node is a finished one: a restriction that does not
    // end takes the set with it, so that the next evaluation makes it again
    // rather than reuse a set that was never restricted.
    try {
      // A set made at the granularity of a level holds its level's ranges
      // and only members its children (inside the universe already) gave
      // it; an intersection with the universe would lose the ranges.
      const bool ranged = !leaf && m_pHitSet && m_pHitSet->LevelRanges();
      if (universe && !none && !ranged) RestrictToUniverse(corpus, universe, leaf);
      if ((m_wOperator & QNF_NOTSIMPLE) && !m_pHitSet->LevelRanges()) {
        m_pHitSet->RestrictLevel(scratch, corpus, &m_levelId);
        m_pHitSet->Reset();
      }
    } catch (...) {
      SetHitSet(nullptr);
      throw;
    }
  }
  CountHits(0);
  if (driver) driver->Results();
  return m_pHitSet;
}

void CQueryTreeNode::RestrictToUniverse(CCorpus* corpus, CSmartSet* universe, bool leaf) {
  universe->Reset();
  m_pHitSet->Reset();
  TAIAutoDelete<CSmartSet> inside(NewSmartSet(corpus));
  inside.Get()->InitNew(corpus->GetScratchTransaction(), (m_wOperator & QNF_FREQUENCIES) != 0,
                        (m_wOperator & QNF_OFFSETS) != 0, &m_levelId);
  CSmartSet* both[] = {universe, m_pHitSet};
  inside.Get()->ConstructIntersect(both, 2, (m_wOperator & QNF_FREQUENCIES) != 0,
                                   (m_wOperator & QNF_OFFSETS) != 0);
  universe->Reset();
  if (leaf) {
    // The leaf's own set serves later queries in any universe; what the
    // node keeps is marked, so that it never reaches the cache.
    CCorpusQueries(*corpus).AddQueryCache(this);
    SetHitSet(inside.Cancel());
    m_fUniverseRestricted = 1;
  } else {
    SetHitSet(inside.Cancel());
  }
}

void CQueryTreeNode::Evaluate(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  switch (GetType()) {
    case QNO_RANK:
    case QNO_SCALAR:
      break;
    case QNO_DOMAIN:
      if (CQueryTreeNode* first = m_children.PeekHead()) {
        CAStackMapper path(0);
        first->GetHitSet(corpus, universe, driver);
        m_pHitSet = first->m_pHitSet;
        first->m_pHitSet = nullptr;
      }
      break;
    case QNO_MERGE:
    case QNO_OR:
      LogicOp(QNO_OR, corpus, universe, driver);
      break;
    case QNO_AND:
      LogicOp(QNO_AND, corpus, universe, driver);
      break;
    case QNO_ORDEREDPROX:
    case QNO_WINDOWPROX:
      static_cast<CQueryIntNode*>(this)->Proximity(corpus, universe, driver);
      break;
    case QNO_RECORDPROX:
      static_cast<CQueryIntNode*>(this)->RecordProximity(corpus, universe, driver);
      break;
    case QNO_LEVELPROX:
      LevelProximity(corpus, universe, driver);
      break;
    case QNO_XOR:
      Xor(corpus, universe, driver);
      break;
    case QNO_NOT:
      Not(corpus, universe, driver);
      break;
    case QNO_PARENTS:
      Parents(corpus, universe, driver, 0);
      break;
    case QNO_ADDPARENTS:
      Parents(corpus, universe, driver, 1);
      break;
    case QNO_CHILDREN:
      Children(corpus, universe, driver);
      break;
    case QNO_HEADINGS:
    case QNO_TOCHEADINGS:
      static_cast<CQueryTermNode*>(this)->Headings(corpus);
      break;
    case QNO_TOCNODE:
      TocNode(corpus);
      break;
    case QNO_FIELDWILD:
      GetFieldWildSet(corpus);
      break;
    case QNO_FIELD:
      GetFieldSet(corpus);
      break;
    case QNO_TEXTRANGE:
      static_cast<CQueryTextRangeNode*>(this)->GetTextRangeSet(corpus);
      break;
    case QNO_LONGRANGE:
      static_cast<CQueryLongRangeNode*>(this)->GetLongRangeSet(corpus);
      break;
    case QNO_DOUBLERANGE:
      static_cast<CQueryDoubleRangeNode*>(this)->GetDoubleRangeSet(corpus);
      break;
    case QNO_USERRANGE:
      static_cast<CQueryUserRangeNode*>(this)->GetUserRangeSet(corpus);
      break;
    case QNO_TEXT:
      static_cast<CQueryTextNode*>(this)->GetTextTermSet(corpus);
      break;
    case QNO_WILD:
      static_cast<CQueryWildNode*>(this)->GetWildTermSet(corpus);
      break;
    case QNO_LONG:
      static_cast<CQueryLongNode*>(this)->GetLongTermSet(corpus);
      break;
    case QNO_LONGWILD:
      static_cast<CQueryLongWildNode*>(this)->GetLongWildTermSet(corpus);
      break;
    case QNO_DOUBLE:
      static_cast<CQueryDoubleNode*>(this)->GetDoubleTermSet(corpus);
      break;
    case QNO_USER:
      static_cast<CQueryUserNode*>(this)->GetUserTermSet(corpus);
      break;
    default:
      break;
  }
}

// --- Boolean operators ---------------------------------------------------------

void CQueryTreeNode::LogicOp(unsigned op, CCorpus* corpus, CSmartSet* universe,
                             CProcessQuery* driver) {
  const int16_t frequencies = (m_wOperator & QNF_FREQUENCIES) != 0;
  const int16_t offsets = (m_wOperator & QNF_OFFSETS) != 0;
  const bool flagged = (m_wOperator & 0xFF00) != 0;
  CTransaction* scratch = corpus->GetScratchTransaction();
  std::unique_ptr<CSmartSet> result;
  CSmartSet* batch[kBatch + 1];
  TDListIterator<CQueryTreeNode> it;
  it.Construct(m_children);
  uint16_t index = 0;
  while (it.Current()) {
    int n = 0;
    for (; n < kBatch && it.Current(); ++n, ++index, ++it) {
      CAStackMapper path(index);
      batch[n] = it.Current()->GetHitSet(corpus, universe, driver);
    }
    if (result) batch[n++] = result.get();
    std::unique_ptr<CSmartSet> next(NewSmartSet(corpus));
    next->InitNew(scratch, frequencies, offsets, &m_levelId);
    if (op == QNO_AND) {
      next->ConstructIntersect(batch, static_cast<int16_t>(n), frequencies, offsets);
    } else if (!flagged) {
      next->ConstructUnion(batch, static_cast<int16_t>(n));
    } else {
      next->ConstructUnion(batch, static_cast<int16_t>(n), frequencies, offsets);
    }
    result = std::move(next);
  }
  if (result) SetHitSet(result.release());
}

void CQueryTreeNode::Not(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  CQueryTreeNode* child = m_children.PeekHead();
  if (!child) return;
  CTransaction* scratch = corpus->GetScratchTransaction();
  std::unique_ptr<CSmartSet> field;
  {
    CACurrentCorpusItems current(corpus->GetItems());
    CBField definition(corpus->GetChangesTransaction());
    definition.m_id = m_id;
    field.reset(corpus->Sets().fieldSetGet(&definition));
  }
  CSmartSet* inner = nullptr;
  {
    CAStackMapper path(0);
    inner = child->GetHitSet(corpus, universe, driver);
  }
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  if (m_wOperator & QNF_NOTSIMPLE) {
    // The ranges of the level that hold none of the child's hits.
    result->InitNew(scratch, 0, (m_wOperator & QNF_OFFSETS) != 0, &m_levelId);
    result->WriteFlush();
    result->LevelDifference(scratch, corpus, &m_levelId, inner);
  } else {
    field->Reset();
    inner->Reset();
    result->Set::Construct(scratch, 3, field.get(), inner);
  }
  SetHitSet(result.release());
}

void CQueryTreeNode::Xor(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  TDListIterator<CQueryTreeNode> it;
  it.Construct(m_children);
  CQueryTreeNode* first = it.Current();
  if (!first) return;
  ++it;
  CQueryTreeNode* second = it.Current();
  CSmartSet* a = nullptr;
  {
    CAStackMapper path(0);
    a = first->GetHitSet(corpus, universe, driver);
  }
  if (!second) {
    std::unique_ptr<CSmartSet> copy(NewSmartSet(corpus));
    a->Reset();
    copy->Construct(corpus->GetScratchTransaction(), a);
    SetHitSet(copy.release());
    return;
  }
  CSmartSet* b = nullptr;
  {
    CAStackMapper path(1);
    b = second->GetHitSet(corpus, universe, driver);
  }
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  a->Reset();
  b->Reset();
  result->Set::Construct(corpus->GetScratchTransaction(), 2, a, b);
  SetHitSet(result.release());
}

void CQueryTreeNode::LevelProximity(CCorpus* corpus, CSmartSet* universe,
                                    CProcessQuery* driver) {
  if (IsNullId(m_id)) {
    LogicOp(QNO_AND, corpus, universe, driver);
    return;
  }
  std::vector<CSmartSet*> sets;
  TDListIterator<CQueryTreeNode> it;
  it.Construct(m_children);
  for (uint16_t index = 0; it.Current(); ++it, ++index) {
    CAStackMapper path(index);
    sets.push_back(it.Current()->GetHitSet(corpus, universe, driver));
  }
  if (sets.empty()) return;
  CTransaction* scratch = corpus->GetScratchTransaction();
  const int16_t offsets = (m_wOperator & QNF_OFFSETS) != 0;
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  result->InitNew(scratch, 0, offsets, &m_levelId);
  if (m_wOperator & QNF_NOTSIMPLE) {
    result->ConstructIntersectLevel(sets.data(), static_cast<int16_t>(sets.size()),
                                    (m_wOperator & QNF_FREQUENCIES) != 0, offsets);
  } else {
    CARangeSet ranges(corpus, &m_id);
    result->ConstructLProx(scratch, sets.data(), static_cast<uint16_t>(sets.size()),
                           ranges.Get());
  }
  SetHitSet(result.release());
}

// --- Levels of the hierarchy -------------------------------------------------------

void CQueryTreeNode::Parents(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver,
                             int add) {
  CQueryTreeNode* child = m_children.PeekHead();
  if (!child) return;
  CSmartSet* inner = nullptr;
  {
    CAStackMapper path(0);
    inner = child->GetHitSet(corpus, universe, driver);
  }
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  result->InitNew(corpus->GetScratchTransaction(), 0, (m_wOperator & QNF_OFFSETS) != 0,
                  &m_levelId);
  CARangeSet ranges(corpus, &m_id);
  inner->Reset();
  result->ConstructParents(inner, ranges.Get(), static_cast<int16_t>(add ? 1 : 0));
  SetHitSet(result.release());
}

void CQueryTreeNode::Children(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  CQueryTreeNode* child = m_children.PeekHead();
  if (!child) return;
  CSmartSet* inner = nullptr;
  {
    CAStackMapper path(0);
    inner = child->GetHitSet(corpus, universe, driver);
  }
  std::unique_ptr<CSmartSet> text(QueryTextFieldSet(corpus, kPlaceEvalTextField));
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  result->InitNew(corpus->GetScratchTransaction(), 0, (m_wOperator & QNF_OFFSETS) != 0,
                  &m_levelId);
  CARangeSet ranges(corpus, &m_id);
  inner->Reset();
  result->ConstructChildren(inner, ranges.Get(), text.get());
  SetHitSet(result.release());
}

void CQueryTermNode::Headings(CCorpus* corpus) {
  if (IsNullId(m_id)) {
    SetHitSet(QueryTextFieldSet(corpus, kPlaceEvalTextField));
    return;
  }
  tagCRPID level{};
  std::unique_ptr<CSmartSet> headings(corpus->Headings()._GetHeadingSet(&m_id, m_pszText, &level));
  if (GetType() == QNO_HEADINGS) {
    SetHitSet(headings.release());
    return;
  }
  // The text records below the headings.
  std::unique_ptr<CSmartSet> text(QueryTextFieldSet(corpus, kPlaceEvalTextField));
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  result->InitNew(corpus->GetScratchTransaction(), 0, (m_wOperator & QNF_OFFSETS) != 0,
                  &m_levelId);
  CARangeSet ranges(corpus, &level);
  headings->Reset();
  result->ConstructChildren(headings.get(), ranges.Get(), text.get());
  SetHitSet(result.release());
}

void CQueryTreeNode::TocNode(CCorpus* corpus) {
  std::unique_ptr<CSmartSet> text(QueryTextFieldSet(corpus, kPlaceEvalTextField));
  CTumbler start;
  CTumbler end;
  corpus->Headings()._GetLevelRange(&m_id, start, end);
  std::unique_ptr<CSmartSet> result(NewSmartSet(corpus));
  result->ConstructRange(corpus->GetScratchTransaction(), text.get(), &start, &end);
  SetHitSet(result.release());
}

// --- Field tests -------------------------------------------------------------------

void CQueryTreeNode::GetFieldSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CBField field(corpus->GetChangesTransaction());
  field.m_id = m_id;
  if (!field.RetrieveFast(corpus->GetItems(), 0)) return;
  SetHitSet(corpus->Sets().fieldSetGet(&field));
}

void CQueryTreeNode::GetFieldWildSet(CCorpus* corpus) {
  LanguageInfo* language = corpus->GetLanguageInfo();
  CTransaction* scratch = corpus->GetScratchTransaction();
  CACurrentCorpusItems current(corpus->GetItems());
  std::unique_ptr<CSmartSet> result;
  auto unite = [&](std::vector<CSmartSet*>& gathered) {
    std::vector<CSmartSet*> batch;
    for (CSmartSet* set : gathered) batch.push_back(set);
    if (result) batch.push_back(result.get());
    std::unique_ptr<CSmartSet> next(NewSmartSet(corpus));
    next->InitNew(scratch, 0, 0, &m_levelId);
    if (batch.empty()) {
      next->WriteFlush();
    } else {
      next->ConstructUnion(batch.data(), static_cast<int16_t>(batch.size()));
    }
    for (CSmartSet* set : gathered) delete set;
    gathered.clear();
    result = std::move(next);
  };
  std::vector<CSmartSet*> gathered;
  try {
    if (language && m_pszFieldName) {
      tagNLMATCHPATTERN pattern{};
      language->CreateMatchPattern(m_pszFieldName, 0, true, &pattern);
      CBField key(corpus->GetChangesTransaction());
      key.m_class = m_wFieldClass;
      key.SetNormalizedName(pattern.lowKey, pattern.lowLength);
      TCorpusItemIterator<CBField> it(1, 1, 0, kSeqFirst);
      it.SkipTo(&key, 0);
      for (; it.Current(); ++it) {
        CBField* field = it.Current();
        if (field->m_class != m_wFieldClass) break;
        int position = 0;
        if (language->StrMatch(reinterpret_cast<const uint8_t*>(field->m_szName), &pattern,
                               &position)) {
          gathered.push_back(corpus->Sets().fieldSetGet(field));
          if (gathered.size() == static_cast<size_t>(kBatch)) unite(gathered);
        } else if (position > 0) {
          break;
        }
      }
    }
    unite(gathered);
  } catch (...) {
    for (CSmartSet* set : gathered) delete set;
    throw;
  }
  SetHitSet(result.release());
}

// --- Counting ------------------------------------------------------------------------

void CQueryTreeNode::CountHits(int deferring) {
  if (!m_pHitSet) return;
  if (deferring) {
    if (m_lHitCount == -1) {
      m_lHitCount = pPartitionSet ? -2 : static_cast<int32_t>(m_pHitSet->Order());
    }
    return;
  }
  if (m_lHitCount != -2) return;
  if (pPartitionSet) {
    m_pHitSet->Reset();
    m_lHitCount = static_cast<int32_t>(pPartitionSet->CountRangesWithHits(m_pHitSet));
    m_pHitSet->Reset();
  } else {
    m_lHitCount = static_cast<int32_t>(m_pHitSet->Order());
  }
}

void CQueryTreeNode::ResetHitCount() {
  if (m_pHitSet) m_pHitSet->Reset();
  m_lHitCount = -1;
  TDListIterator<CQueryTreeNode> it;
  for (it.Construct(m_children); it.Current(); ++it) it.Current()->ResetHitCount();
}

// --- The tree ----------------------------------------------------------------------------

CRangeSet* CQueryTree::GetPartitionSet(CCorpus* corpus) {
  if (m_pPartitionSet) return m_pPartitionSet;
  if (IsNullId(m_partitionId)) return nullptr;
  m_pPartitionSet = corpus->Sets()._GetRangeSet(&m_partitionId);
  CQueryTreeNode::pPartitionSet = m_pPartitionSet;
  return m_pPartitionSet;
}

namespace {

// The two outputs of an evaluation: what they hold is deleted, and they are
// null again, unless the evaluation hands them over.
class CAResults {
 public:
  CAResults(CBasicSet** hitSet, CBasicSet** partitionHitSet)
      : m_ppHitSet(hitSet), m_ppPartitionHitSet(partitionHitSet) {
    *m_ppHitSet = nullptr;
    *m_ppPartitionHitSet = nullptr;
  }
  ~CAResults() {
    if (m_fKeep) return;
    delete *m_ppHitSet;
    *m_ppHitSet = nullptr;
    delete *m_ppPartitionHitSet;
    *m_ppPartitionHitSet = nullptr;
  }
  CAResults(const CAResults&) = delete;
  CAResults& operator=(const CAResults&) = delete;
  void Keep() { m_fKeep = true; }

 private:
  CBasicSet** m_ppHitSet;
  CBasicSet** m_ppPartitionHitSet;
  bool m_fKeep = false;
};

// Makes the driver the time object of the corpus's scratch and changes
// transactions for a scope.
class CATimeObject {
 public:
  CATimeObject(CCorpus* corpus, ShareTime* driver) : m_pCorpus(corpus) { Set(driver); }
  ~CATimeObject() { Set(nullptr); }
  CATimeObject(const CATimeObject&) = delete;
  CATimeObject& operator=(const CATimeObject&) = delete;
  void Set(ShareTime* driver) {
    if (CTransaction* scratch = m_pCorpus->GetScratchTransaction()) scratch->setTimeObj(driver);
    if (CTransaction* changes = m_pCorpus->GetChangesTransaction()) changes->setTimeObj(driver);
  }

 private:
  CCorpus* m_pCorpus;
};

// Sets the corpus cached while an evaluation ran (leaf sets, level ranges)
// were written in the scratch work that a failure rolls back: they go
// before it, so that no later query reads a set whose pages are gone. So
// do the record and section lengths a ranked evaluation read, which the
// transactions keep in scratch streams.
void DropCachedSets(CCorpus* corpus) {
  try {
    corpus->FlushSets();
  } catch (...) {
    // The failure that ends the evaluation is the one the caller hears.
  }
  for (CTransaction* t = corpus->GetChangesTransaction(); t; t = t->GetParent()) {
    try {
      CTransactionLocalSets(t).ReleaseRecordLengthArray();
    } catch (...) {
      // As above: the next ranked query reads them afresh.
    }
  }
}

// The root of a boolean tree evaluated into DoQuery's outputs; with a
// partition set the hits are cut to the partitions that hold any.
void EvaluateBoolean(CQueryTree* tree, CCorpus* corpus, CRangeSet* partition,
                     CSmartSet* universe, CProcessQuery* driver, CBasicSet** hitSet,
                     CBasicSet** partitionHitSet) {
  CQueryTreeNode* const node = tree->m_pRoot;
  CTransaction* scratch = corpus->GetScratchTransaction();
  CSmartSet* root = node->GetHitSet(corpus, universe, driver);
  if (partition) {
    root->Reset();
    CRangeSet* partitions = corpus->Sets().levelRangeSet(&tree->m_partitionId, root);
    *partitionHitSet = partitions;
    std::unique_ptr<CSmartSet> hits(NewSmartSet(corpus));
    root->Reset();
    hits->ConstructFiltered(scratch, root, partitions);
    // A partitioned query counts the partitions that hold hits.
    node->m_lHitCount = static_cast<int32_t>(partitions->GetCount());
    *hitSet = hits.release();
  } else if (root->getTransaction() == scratch) {
    node->m_lHitCount = static_cast<int32_t>(root->GetCount());
    *hitSet = node->TakeHitSet();
  } else {
    // A stored set of another transaction stays with the root.
    std::unique_ptr<CSmartSet> hits(NewSmartSet(corpus));
    root->Reset();
    hits->Construct(scratch, root);
    node->m_lHitCount = static_cast<int32_t>(root->Order());
    *hitSet = hits.release();
  }
}

}  // namespace

void CQueryTree::DoQuery(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver,
                         CBasicSet** hitSet, CBasicSet** partitionHitSet) {
  CTransaction* scratch = corpus->GetScratchTransaction();
  CASubTransaction level(scratch);
  CATimeObject ticking(corpus, driver);
  CAResults results(hitSet, partitionHitSet);
  try {
    if (!m_pRoot) {
      // An empty query: empty results, no error.
      std::unique_ptr<CSmartSet> hits(NewSmartSet(corpus));
      hits->Set::Construct(scratch, static_cast<const VHANDLE*>(nullptr));
      auto* partitions = new (corpus->GetHeap(), 0) Set;
      if (!partitions) ThrowNoMemory();
      *partitionHitSet = partitions;
      partitions->setRelease(1);
      partitions->Construct(scratch, static_cast<const VHANDLE*>(nullptr));
      *hitSet = hits.release();
      // The one step is reported below, as every evaluation's last.
    } else {
      m_bEvaluating = 1;
      // Counting follows this tree's partition alone, also one the tree
      // kept from an earlier evaluation.
      CRangeSet* partition = GetPartitionSet(corpus);
      CQueryTreeNode::pPartitionSet = partition;
      if (!IsBooleanTree()) {
        m_pRoot->EvaluateSum(corpus, partition, &m_partitionId, universe, m_nSortTop, hitSet,
                             partitionHitSet, driver);
      } else {
        EvaluateBoolean(this, corpus, partition, universe, driver, hitSet, partitionHitSet);
      }
    }
    m_bEvaluating = 0;
    if (driver) driver->Results();
  } catch (const CException& e) {
    m_bEvaluating = 0;
    ticking.Set(nullptr);
    if (e.GetType() == kCodeQueryCancelled) {
      // The sets built so far stay on the nodes for the next evaluation.
      level.Commit();
      return;
    }
    FreeSets();
    DropCachedSets(corpus);
    throw;
  } catch (...) {
    m_bEvaluating = 0;
    ticking.Set(nullptr);
    FreeSets();
    DropCachedSets(corpus);
    throw;
  }
  results.Keep();
  ticking.Set(nullptr);
  level.Commit();
}

CSmartSet* CQueryTree::DoSimpleQuery(CCorpus* corpus) {
  if (IsError()) CException::ThrowText(1, false, kPlaceSimpleQueryError, GetError());
  if (!IsBooleanTree() || !IsNullId(m_partitionId)) {
    CException::Throw(1, false, kPlaceSimpleQueryRanked, kMsgNotSimpleQuery);
  }
  if (!m_pRoot) return nullptr;
  m_pRoot->GetHitSet(corpus, nullptr, nullptr);
  return m_pRoot->TakeHitSet();
}

void CQueryTree::ResetHitCount() {
  if (m_pRoot) m_pRoot->ResetHitCount();
}
