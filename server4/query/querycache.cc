// Sets kept between queries: leaf sets go to the corpus's set cache when a
// tree retires, shared subtrees hand their sets from an old tree to a new
// one, and a tree's sets can be freed.
#include <cstdint>

#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/setcache.h"
#include "server4/sets/smartset.h"

namespace {

// Puts back the corpus's domain query when a walk leaves, also by an
// exception (the text it points at belongs to the tree being walked).
class CDomainQueryGuard {
 public:
  explicit CDomainQueryGuard(CCorpus* corpus)
      : m_pCorpus(corpus), m_pszSaved(CCorpusQueries(*corpus).GetDomainQuery()) {}
  ~CDomainQueryGuard() { CCorpusQueries(*m_pCorpus).SetDomainQuery(m_pszSaved); }
  CDomainQueryGuard(const CDomainQueryGuard&) = delete;
  CDomainQueryGuard& operator=(const CDomainQueryGuard&) = delete;

 private:
  CCorpus* m_pCorpus;
  const char* m_pszSaved;
};

// The query layer's state of a corpus: the domain under which its query
// sets are cached. Only the query cache puts a state on a corpus.
struct CQueryCacheState : CCorpusQueryState {
  const char* m_pszDomainQuery = nullptr;  // not owned
};

}  // namespace

// --- The corpus's query cache.

const char* CCorpusQueries::GetDomainQuery() const {
  auto* state = static_cast<CQueryCacheState*>(m_pCorpus->GetQueryState());
  return state ? state->m_pszDomainQuery : nullptr;
}

void CCorpusQueries::SetDomainQuery(const char* text) {
  auto* state = static_cast<CQueryCacheState*>(m_pCorpus->GetQueryState());
  if (!state) {
    if (!text) return;
    state = new CQueryCacheState;
    m_pCorpus->SetQueryState(state);
  }
  state->m_pszDomainQuery = text;
}

int CCorpusQueries::FindQueryCache(CQueryTreeNode* node) {
  if (!node || node->GetType() == QNO_DOMAIN) return 0;
  const char* domain = GetDomainQuery();
  CBasicSet* found = nullptr;
  const bool hit =
      domain ? GetSetCache().Find(node, domain, &found) : GetSetCache().Find(node, &found);
  if (!hit || !found) return 0;
  auto* set = dynamic_cast<CSmartSet*>(found);
  if (!set) {
    // Only query sets are kept under query keys; anything else is dropped.
    delete found;
    return 0;
  }
  node->SetHitSet(set);
  return 1;
}

void CCorpusQueries::AddQueryCache(CQueryTreeNode* node) {
  if (!node || !node->m_pHitSet) return;
  const bool restricted = node->m_fUniverseRestricted != 0;
  CSmartSet* set = node->TakeHitSet();
  if (restricted || node->GetType() == QNO_DOMAIN) {
    // A set cut to one universe must never reach a query over another.
    delete set;
    return;
  }
  // The cache copies the key from the node; the key keeps neither set nor
  // label, so the node keeps its label.
  if (const char* domain = GetDomainQuery()) {
    GetSetCache().Add(node, domain, set);
  } else {
    GetSetCache().Add(node, set);
  }
}

// --- Nodes.

void CQueryTreeNode::CacheSets(CCorpus* corpus) {
  for (CQueryTreeNode* child = FirstChild(); child; child = NextChild(child)) {
    child->CacheSets(corpus);
    if (child->GetType() == QNO_DOMAIN) {
      CCorpusQueries(*corpus).SetDomainQuery(static_cast<CQueryDomainNode*>(child)->GetQuery());
    }
  }
  if (GetType() == QNO_RANK) CCorpusQueries(*corpus).SetDomainQuery(nullptr);
  if (!m_pHitSet) return;
  if (m_lHitCount == -1) m_lHitCount = static_cast<int32_t>(m_pHitSet->Order());
  if (IsLeaf() && !m_fUniverseRestricted) {
    CCorpusQueries(*corpus).AddQueryCache(this);
  } else {
    SetHitSet(nullptr);
  }
}

int CQueryTreeNode::FreeSets() {
  int freed = m_pHitSet != nullptr;
  SetHitSet(nullptr);
  for (CQueryTreeNode* child = FirstChild(); child; child = NextChild(child)) {
    if (child->FreeSets()) freed = 1;
  }
  return freed;
}

int CQueryTreeNode::TransferSets(CQueryTreeNode* older) {
  if (!older) return 0;
  int equal = IsEqual(older) ? 1 : 0;
  CQueryTreeNode* mine = FirstChild();
  CQueryTreeNode* theirs = older->FirstChild();
  for (; mine && theirs; mine = NextChild(mine), theirs = older->NextChild(theirs)) {
    // A subtree that differs further down makes this node differ too.
    if (mine->IsEqual(theirs) && mine->TransferSets(theirs)) continue;
    equal = 0;
    // Sets after a different domain hold other records (a domain whose
    // text matches but whose subtree does not is a different one).
    if (mine->GetType() == QNO_DOMAIN || theirs->GetType() == QNO_DOMAIN) break;
  }
  if (equal && older->m_pHitSet) {
    const uint16_t restricted = older->m_fUniverseRestricted;
    SetHitSet(older->TakeHitSet());
    m_fUniverseRestricted = restricted;
    m_lHitCount = older->m_lHitCount;
    m_pHitSet->Reset();
  }
  return equal;
}

// --- The tree.

void CQueryTree::CacheSets(CCorpus* corpus) {
  if (!corpus) return;
  if (m_pRoot) {
    CDomainQueryGuard guard(corpus);
    m_pRoot->CacheSets(corpus);
  }
  if (m_pPartitionSet) {
    CRangeSet* set = m_pPartitionSet;
    m_pPartitionSet = nullptr;
    if (CQueryTreeNode::pPartitionSet == set) CQueryTreeNode::pPartitionSet = nullptr;
    corpus->_ReleaseRangeSet(&m_partitionId, set);
  }
  CQueryTreeNode::pPartitionSet = nullptr;
}

int CQueryTree::FreeSets() {
  int freed = 0;
  if (m_pPartitionSet) {
    if (CQueryTreeNode::pPartitionSet == m_pPartitionSet) CQueryTreeNode::pPartitionSet = nullptr;
    delete m_pPartitionSet;
    m_pPartitionSet = nullptr;
    freed = 1;
  }
  CQueryTreeNode::pPartitionSet = nullptr;
  if (m_pRoot && m_pRoot->FreeSets()) freed = 1;
  return freed;
}

int CQueryTree::TransferSets(CQueryTree* older) {
  if (!older || !m_pRoot || !older->m_pRoot) return 0;
  return m_pRoot->TransferSets(older->m_pRoot);
}
