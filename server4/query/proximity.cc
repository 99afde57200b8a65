// Word and record proximity: a proximity node's set from its children's
// sets. Where the field's index keeps word offsets, the offsets decide
// which records hold the words close enough (in order, or in any order);
// otherwise the node is first the records holding every word, and the check
// of their text narrows it down.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "server4/objects/corpusitem.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/smartset.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// The index of the field keeps the word offsets of every hit.
constexpr uint16_t kFieldKeepsOffsets = 0x10;

template <typename T>
T* Checked(T* object) {
  if (!object) CException::Throw(1, false, kPlaceProximityMemory, kMsgOutOfMemory);
  return object;
}

// A new temporary smart set on the corpus heap, not yet started.
CSmartSet* NewSet(CCorpus* corpus) {
  CSmartSet* set = Checked(new (corpus->GetHeap(), 0) CSmartSet);
  set->setRelease(1);
  return set;
}

// The sets of every child, each evaluated under its own index on the path.
std::vector<CSmartSet*> ChildSets(CQueryTreeNode* node, CCorpus* corpus, CSmartSet* universe,
                                  CProcessQuery* driver) {
  std::vector<CSmartSet*> sets;
  uint16_t index = 0;
  for (TDListIterator<CQueryTreeNode> it(node->m_children); it.Current(); ++it, ++index) {
    CQueryTreeNode::CAStackMapper mapper(index);
    sets.push_back(it.Current()->GetHitSet(corpus, universe, driver));
  }
  return sets;
}

}  // namespace

void CQueryIntNode::Proximity(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  if (!(m_wFieldFlags & kFieldKeepsOffsets)) {
    LogicOp(QNO_AND, corpus, universe, driver);
    SlowProximity(corpus, driver);
    return;
  }
  std::vector<CSmartSet*> sets = ChildSets(this, corpus, universe, driver);
  const int16_t frequencies = (m_wOperator & QNF_FREQUENCIES) ? 1 : 0;
  TAIAutoDelete<CSmartSet> set(NewSet(corpus));
  set.Get()->InitNew(corpus->GetScratchTransaction(), frequencies, 1, &m_levelId);
  const int16_t n = static_cast<int16_t>(sets.size());
  if (GetType() == QNO_ORDEREDPROX) {
    set.Get()->ConstructOProx(sets.data(), n, frequencies, 1, m_nValue);
  } else {
    set.Get()->ConstructWProx(sets.data(), n, frequencies, 1, m_nValue);
  }
  SetHitSet(set.Cancel());
}

void CQueryIntNode::RecordProximity(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver) {
  std::vector<CSmartSet*> sets = ChildSets(this, corpus, universe, driver);
  TAIAutoDelete<CSmartSet> records(QueryTextFieldSet(corpus, kPlaceProximityTextField));
  TAIAutoDelete<CSmartSet> set(NewSet(corpus));
  set.Get()->InitNew(corpus->GetScratchTransaction(), 0, (m_wOperator & QNF_OFFSETS) ? 1 : 0,
                     &m_levelId);
  set.Get()->ConstructRProx(corpus->GetScratchTransaction(), records.Get(), sets.data(),
                            static_cast<int16_t>(sets.size()),
                            static_cast<int16_t>(std::min<unsigned>(m_nValue, INT16_MAX)));
  SetHitSet(set.Cancel());
}
