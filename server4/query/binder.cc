// Binders: installing a query's results in the binder and its pages, the
// reference-counted binder sets, and the record notifications that keep the
// sets current while records are added, removed and moved.
#include "server4/query/binder.h"

#include <cstring>
#include <memory>
#include <string>

#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Page callback codes.
enum : uint32_t {
  kPageInserted = 0,
  kPageRemoved = 1,
  kPageRebuilt = 2,
  kPageChanged = 3,
};

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
}

bool IsNullId(const tagCRPID& id) {
  return id.part[0] == 0 && id.part[1] == 0 && id.part[2] == 0 && id.part[3] == 0;
}

bool SameId(const tagCRPID& a, const tagCRPID& b) {
  return a.part[0] == b.part[0] && a.part[1] == b.part[1] && a.part[2] == b.part[2] &&
         a.part[3] == b.part[3];
}

// A new empty set of the scratch transaction whose stream goes with it.
CSmartSet* NewEmptySmartSet(CCorpus* corpus) {
  auto* set = new (corpus->GetHeap(), 0) CSmartSet;
  if (!set) ThrowNoMemory();
  set->setRelease(1);
  try {
    set->Set::Construct(corpus->GetScratchTransaction(), static_cast<const VHANDLE*>(nullptr));
  } catch (...) {
    delete set;
    throw;
  }
  return set;
}

// Whether a page's include entry selects records through the table of
// contents.
bool HasToc(const CIncludeSet& include) { return (include.m_flags & kIncludeToc) != 0; }

// --- What the corpus calls on its binders --------------------------------------

CBinder* AsBinder(CCorpusMember* member) { return static_cast<CBinder*>(member); }

const CCorpus::RECORDBINDEROPS kRecordOps = {
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& level) {
      AsBinder(b)->AddRecord(page, t, level);
    },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& level) {
      AsBinder(b)->RemoveRecord(page, t, level);
    },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& from,
       const tagCRPID& to) { AsBinder(b)->PreUpdateRecord(page, t, from, to); },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& from,
       const tagCRPID& to) { AsBinder(b)->PostUpdateRecord(page, t, from, to); },
};

const CCorpus::BINDEROPS kBinderOps = {
    [](CCorpusMember* b) { AsBinder(b)->DropLockedSets(); },
    [](CCorpusMember* b) { AsBinder(b)->Refresh(); },
    [](CCorpusMember* b) { AsBinder(b)->FreeReconcileSets(); },
};

void DropHeadingIteratorsOf(CCorpusMember* b) { AsBinder(b)->DropHeadingIterators(); }

// The corpus tells its binders through these from the first binder on:
// the corpus's binder list holds binders only.
void RegisterCorpusOps() {
  CCorpus::SetRecordBinderOps(&kRecordOps);
  CCorpus::SetBinderOps(&kBinderOps);
  CCorpus::SetDropHeadingIteratorsOp(&DropHeadingIteratorsOf);
}

}  // namespace

// Test seam: called after each page's new sets are built when a query is
// installed, so that a test can fail the build there. Null outside tests.
void (*g_pfnAfterPageBuild)(CPage* page) = nullptr;

// --- CBinderSet ----------------------------------------------------------------

CBinderSet::~CBinderSet() {
  if (m_bOwnsSet) delete m_pSet;
}

uint32_t CBinderSet::GetCount() { return m_pSet ? m_pSet->GetCount() : 0; }

uint32_t CBinderSet::GetCount(const CTumbler* first, const CTumbler* last) {
  return m_pSet ? m_pSet->GetCount(first, last) : 0;
}

int16_t CBinderSet::ReadAt(uint32_t ordinal, CTumbler* out) {
  return m_pSet ? m_pSet->ReadAt(ordinal, out) : 0;
}

int CBinderSet::FindTumbler(const CTumbler* t, uint32_t* ordinal) {
  if (!m_pSet) {
    if (ordinal) *ordinal = 0;
    return -1;
  }
  return m_pSet->FindTumbler(t, ordinal);
}

int CBinderSet::FindExactTumbler(const CTumbler* t, uint32_t* ordinal) {
  if (!m_pSet) {
    if (ordinal) *ordinal = 0;
    return -1;
  }
  return m_pSet->FindExactTumbler(t, ordinal);
}

CBasicSet* CBinderSet::GetOrderedSet() { return m_pSet ? m_pSet->GetOrderedSet() : nullptr; }

CHitMap* CBinderSet::CreateHitMap(CCorpus* corpus, uint32_t ordinal, TDList<CSIFBuffer>* text,
                                  CQueryTree* tree) {
  return m_pSet ? m_pSet->CreateHitMap(corpus, ordinal, text, tree) : nullptr;
}

bool CBinderSet::IsMember(const CTumbler& t) {
  uint32_t ordinal = 0;
  return m_pSet && m_pSet->FindTumbler(&t, &ordinal) == 0;
}

void CBinderSet::Own(CCorpus* corpus) {
  if (m_bOwnsSet || !m_pSet) return;
  CBasicSet* copy = m_pSet->Duplicate(corpus->GetHeap(), corpus->GetScratchTransaction());
  if (!copy) ThrowNoMemory();
  m_pSet = copy;
  m_bOwnsSet = 1;
}

void CBinderSet::Replace(CBasicSet* set) {
  // The corpus operations delete the old set when they return a new one.
  m_pSet = set;
}

void CBinderSet::AddRecord(CCorpus* corpus, const CTumbler& t, int16_t sameLevel) {
  Own(corpus);
  Replace(corpus->AddRecord(m_pSet, &t, sameLevel));
}

void CBinderSet::RemoveRecord(CCorpus* corpus, const CTumbler& t) {
  if (!IsMember(t)) return;
  Own(corpus);
  Replace(corpus->RemoveRecord(m_pSet, &t));
}

void CBinderSet::AddSet(CCorpus* corpus, CBasicSet* source) {
  Own(corpus);
  Replace(corpus->AddSet(m_pSet, source));
}

void CBinderSet::AddSet(CCorpus* corpus, CBasicSet* source, uint32_t first, uint32_t count) {
  Own(corpus);
  Replace(corpus->AddSet(m_pSet, source, first, count));
}

void CBinderSet::RemoveSet(CCorpus* corpus, CBasicSet* source, uint32_t first, uint32_t count) {
  Own(corpus);
  Replace(corpus->RemoveSet(m_pSet, source, first, count));
}

// --- Life ----------------------------------------------------------------------

CBinder::CBinder(CorpusHandle* context, SRV_PAGEPROC callback, intptr_t clientData)
    : m_pContextHandle(context),
      m_pCorpus(context ? context->GetSub() : nullptr),
      m_pfnPageProc(callback),
      m_clientData(clientData),
      m_queryText(m_pCorpus ? m_pCorpus->GetHeap() : nullptr) {
  RegisterCorpusOps();
}

CBinder::~CBinder() {
  CHandleTable::Unregister(this);
  // Each page leaves the list as it goes; it is unlinked first so that a
  // page that would not leave is still deleted once.
  while (CPage* page = m_pages.GetHead()) delete page;
  DestroySet(&m_pHitSet);
  DestroySet(&m_pPartitionHitSet);
  FreeReconcileSets();
  delete m_pQueryTree;
  m_pQueryTree = nullptr;
  delete m_pTocTaggedRanges;
  m_pTocTaggedRanges = nullptr;
  // Binder sets nobody dropped (a page that failed half way) go too.
  while (CBinderSet* set = m_sets.GetHead()) delete set;
}

void CBinder::Notify(CPage* page, uint32_t code, uint32_t position, uint32_t count) const {
  if (!m_pfnPageProc) return;
  CCallerCallback mark;
  m_pfnPageProc(m_clientData, reinterpret_cast<SRVPAGE*>(page), code, position, count);
}

const tagCRPID* CBinder::GetPartitionID() const {
  static const tagCRPID none{};
  return m_pQueryTree ? m_pQueryTree->GetPartitionID() : &none;
}

void CBinder::AddPage(CPage* page) { m_pages.Add(page); }

void CBinder::RemovePage(CPage* page) { m_pages.Remove(page); }

bool CBinder::HasPage(const CPage* page) const {
  for (TDListIterator<CPage> it(m_pages); CPage* p = it.Current(); ++it) {
    if (p == page) return true;
  }
  return false;
}

void CBinder::DropLockedSets() {
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) page->DropLockedSet();
}

void CBinder::DropHeadingIterators() {
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    page->DropHeadingIterator();
  }
}

void CBinder::SetTocTaggedRanges(CRangeSet* ranges) {
  if (ranges == m_pTocTaggedRanges) return;
  delete m_pTocTaggedRanges;
  m_pTocTaggedRanges = ranges;
}

CRangeSet* CBinder::SwapTocTaggedRanges(CRangeSet* ranges) {
  CRangeSet* old = m_pTocTaggedRanges;
  m_pTocTaggedRanges = ranges;
  return old;
}

// --- Binder sets ---------------------------------------------------------------

CBinderSet* CBinder::AddNewSet(CBasicSet* set, int16_t ownsSet) {
  if (!set) return nullptr;
  auto* binderSet = new (m_pCorpus->GetHeap(), 0) CBinderSet(set, ownsSet);
  if (!binderSet) ThrowNoMemory();
  m_sets.Add(binderSet);
  return binderSet;
}

CBinderSet* CBinder::CopySet(CBinderSet* set) {
  if (set) ++set->m_nRefCount;
  return set;
}

void CBinder::DestroySet(CBinderSet** slot) {
  if (!slot) return;
  CBinderSet* set = *slot;
  *slot = nullptr;
  if (!set) return;
  if (set->m_nRefCount > 1) {
    --set->m_nRefCount;
    return;
  }
  m_sets.Remove(set);
  delete set;
}

CBinderSet* CBinder::CreateFullSet() {
  TAIAutoDelete<CBasicSet> universe(m_pCorpus->GetEffectiveUniverseSet());
  CBinderSet* set = AddNewSet(universe.Get(), 1);
  universe.Cancel();
  return set;
}

CBinderSet* CBinder::CreateEmptySet() {
  TAIAutoDelete<CBasicSet> empty(NewEmptySmartSet(m_pCorpus));
  CBinderSet* set = AddNewSet(empty.Get(), 1);
  empty.Cancel();
  return set;
}

// --- Reconcile sets ------------------------------------------------------------

void CBinder::BuildReconcileSets() {
  if (!m_pReconciledSet) m_pReconciledSet = m_pCorpus->_GetReconciledSet();
  if (!m_pReconcileNeededSet) m_pReconcileNeededSet = m_pCorpus->_GetReconcileNeededSet();
}

void CBinder::FreeReconcileSets() {
  if (!m_pCorpus) return;
  m_pCorpus->_ReleaseReconciledSet(m_pReconciledSet);
  m_pReconciledSet = nullptr;
  m_pCorpus->_ReleaseReconcileNeededSet(m_pReconcileNeededSet);
  m_pReconcileNeededSet = nullptr;
}

// --- Queries -------------------------------------------------------------------

CSmartSet* CBinder::GetUniverse(int selected) {
  if (selected && m_pTocTaggedRanges) {
    TAIAutoDelete<CBasicSet> universe(m_pCorpus->GetEffectiveUniverseSet());
    auto* members = dynamic_cast<Set*>(universe.Get()->GetOrderedSet());
    if (!members) CException::Throw(6, false, kPlaceBinderUniverse, kMsgNotAvailable);
    members->Reset();
    m_pTocTaggedRanges->Reset();
    CSmartSet* inside = m_pTocTaggedRanges->GetSet(members);
    if (!inside) ThrowNoMemory();
    return inside;
  }
  CSmartSet* security = m_pCorpus->GetSecuritySet();
  if (!security) return nullptr;
  CBasicSet* copy = nullptr;
  try {
    copy = security->Duplicate(m_pCorpus->GetHeap(), m_pCorpus->GetScratchTransaction());
  } catch (...) {
    m_pCorpus->ReleaseSecuritySet(security);
    throw;
  }
  m_pCorpus->ReleaseSecuritySet(security);
  if (!copy) ThrowNoMemory();
  return static_cast<CSmartSet*>(copy);
}

void CBinder::SetNewQuery(const char* text, int refresh) {
  if (!text) text = "";
  uint32_t revision = 0;
  m_pCorpus->GetRevision(&revision);
  std::unique_ptr<CQueryTree> tree(m_pCorpus->CreateQueryTree(text));
  if (!tree) ThrowNoMemory();
  std::unique_ptr<CBasicSet> hits;
  std::unique_ptr<CBasicSet> partitionHits;
  if (tree->IsError() && *text) {
    if (!refresh) CException::ThrowText(1, false, kPlaceBinderQuery, tree->GetError());
    // A query that no longer parses simply has no hits.
    hits.reset(NewEmptySmartSet(m_pCorpus));
    partitionHits.reset(NewEmptySmartSet(m_pCorpus));
  } else {
    std::unique_ptr<CSmartSet> universe(GetUniverse(tree->GetSelected()));
    CBasicSet* hitSet = nullptr;
    CBasicSet* partitionHitSet = nullptr;
    tree->DoQuery(m_pCorpus, universe.get(), nullptr, &hitSet, &partitionHitSet);
    hits.reset(hitSet);
    partitionHits.reset(partitionHitSet);
  }
  tree->CacheSets(m_pCorpus);
  m_bSelected = tree->GetSelected() ? 1 : 0;
  SetQueryChange(text, hits.get(), partitionHits.get(), tree.get(),
                 refresh || revision != m_revision);
  hits.release();
  partitionHits.release();
  tree.release();
  m_revision = revision;
}

void CBinder::Refresh() {
  // The text is stored again as the query text: it must not be read from
  // the string being replaced.
  const std::string text(m_queryText.Length() ? static_cast<const char*>(m_queryText) : "");
  SetNewQuery(text.c_str(), 1);
}

void CBinder::SetQueryChange(const char* text, CBasicSet* hitSet, CBasicSet* partitionHitSet,
                             CQueryTree* tree, int rebuildAll) {
  if (!text) text = "";
  m_pCorpus->LogQuery(text);

  static const tagCRPID none{};
  const tagCRPID& newPartition = tree ? *tree->GetPartitionID() : none;
  const bool partitionChanged =
      !m_pQueryTree || !tree || !SameId(*m_pQueryTree->GetPartitionID(), newPartition);

  CBinderSet* newHits = AddNewSet(hitSet, 1);
  CBinderSet* newPartitionHits = nullptr;
  // Drops the new binder sets without their sets: the caller still owns
  // them when the change fails.
  const auto disown = [&] {
    if (newHits) newHits->SetOwnsSet(0);
    if (newPartitionHits) newPartitionHits->SetOwnsSet(0);
    DestroySet(&newPartitionHits);
    DestroySet(&newHits);
  };
  try {
    newPartitionHits = partitionHitSet ? AddNewSet(partitionHitSet, 1) : CopySet(newHits);
  } catch (...) {
    disown();
    throw;
  }

  const auto rebuilds = [&](CPage* page) { return page->DependsOnHits() || rebuildAll; };
  const auto repartitions = [&](CPage* page) {
    return !rebuilds(page) && partitionChanged && page->HasPartition();
  };

  // Every page's new sets, built aside.
  try {
    for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
      if (rebuilds(page)) {
        page->BuildSets(newHits, newPartitionHits, &newPartition);
      } else if (repartitions(page)) {
        page->BuildPartitions(&newPartition);
      }
      if (g_pfnAfterPageBuild) g_pfnAfterPageBuild(page);
    }
    // The text too, before anything is replaced (a text too long for a
    // string fails the change like a failed build).
    m_queryText.Assign(text);
  } catch (...) {
    for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
      if (rebuilds(page)) {
        page->RollbackSets();
      } else if (repartitions(page)) {
        page->RollbackPartitions();
      }
    }
    disown();
    throw;
  }

  // Installed: from here on the binder owns the sets and the tree.
  DestroySet(&m_pHitSet);
  DestroySet(&m_pPartitionHitSet);
  m_pHitSet = newHits;
  m_pPartitionHitSet = newPartitionHits;
  if (m_pQueryTree != tree) delete m_pQueryTree;
  m_pQueryTree = tree;
  if (tree) tree->FreeSets();

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (rebuilds(page)) {
      page->CommitSets();
    } else if (repartitions(page)) {
      page->CommitPartitions();
      Notify(page, kPageChanged, 0, kAllOnes);
    } else if (page->ShowsQueryResults()) {
      Notify(page, kPageChanged, 0, kAllOnes);
    }
  }
}

// --- Record notifications ------------------------------------------------------

uint16_t CBinder::DepthOf(const tagCRPID& level) {
  if (IsNullId(level)) return 0;
  return m_pCorpus->GetDepthOfLevel(&level, nullptr);
}

uint16_t CBinder::PartitionDepth() {
  if (!m_pQueryTree) return 0;
  const tagCRPID* partition = m_pQueryTree->GetPartitionID();
  if (IsNullId(*partition)) return 0;
  return m_pCorpus->GetDepthOfLevel(partition, nullptr);
}

void CBinder::AddRecord(CPage* acting, const CTumbler& t, const tagCRPID& level) {
  const bool levelGiven = !IsNullId(level);
  const uint16_t recordDepth = levelGiven ? DepthOf(level) : 0;
  const uint16_t partitionDepth = levelGiven ? PartitionDepth() : 0;
  // The new record stands at or above the partition level.
  const bool partitionSteps = levelGiven && partitionDepth != 0 && partitionDepth >= recordDepth;
  const int16_t atPartition = partitionDepth == recordDepth ? 1 : 0;

  if (partitionSteps && m_pPartitionHitSet && !m_pPartitionHitSet->IsMember(t)) {
    m_pPartitionHitSet->AddRecord(m_pCorpus, t, atPartition);
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (levelGiven) page->DropHeadingIterator();
    bool changed = false;
    const uint16_t includes = page->GetIncludeCount();
    for (uint16_t i = 0; i < includes; ++i) {
      CIncludeSet* include = page->GetInclude(i);
      const bool takes = page == acting || (include->m_flags & kIncludeUniverse) ||
                         (HasToc(*include) && levelGiven && include->m_depth >= recordDepth);
      if (!takes || !include->m_pSet) continue;
      include->m_pSet->AddRecord(m_pCorpus, t, 0);
      changed = true;
    }
    if (page->HasPartition() && partitionSteps && page->GetPartitionSet()) {
      page->GetPartitionSet()->AddRecord(m_pCorpus, t, atPartition);
    }
    if (!changed) continue;
    CBinderSet* view = page->GetViewSet();
    if (includes > 1 && view) view->AddRecord(m_pCorpus, t, 0);
    if (m_pfnPageProc && page != acting && view) {
      uint32_t ordinal = 0;
      view->FindTumbler(&t, &ordinal);
      Notify(page, kPageInserted, ordinal, 1);
    }
  }
}

void CBinder::RemoveRecord(CPage* acting, const CTumbler& t, const tagCRPID& level) {
  if (m_pHitSet) m_pHitSet->RemoveRecord(m_pCorpus, t);
  if (m_pPartitionHitSet) m_pPartitionHitSet->RemoveRecord(m_pCorpus, t);

  const bool levelGiven = !IsNullId(level);
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    CBinderSet* view = page->GetViewSet();
    uint32_t ordinal = 0;
    if (view && view->FindTumbler(&t, &ordinal) == 0) {
      page->SetRemovedPosition(ordinal);
      if (CBinderSet* tagged = page->GetTaggedSet()) tagged->RemoveRecord(m_pCorpus, t);
      if (CBinderSet* locked = page->GetLockedSet()) locked->RemoveRecord(m_pCorpus, t);
      view->RemoveRecord(m_pCorpus, t);
      if (page->GetIncludeCount() > 1) {
        for (uint16_t i = 0; i < page->GetIncludeCount(); ++i) {
          if (CBinderSet* set = page->GetInclude(i)->m_pSet) set->RemoveRecord(m_pCorpus, t);
        }
      }
    } else {
      page->SetRemovedPosition(CPage::kNoPosition);
    }
    if (page->HasPartition() && page->GetPartitionSet()) {
      page->GetPartitionSet()->RemoveRecord(m_pCorpus, t);
    }
    if (levelGiven) {
      page->DropHeadingIterator();
      if (page != acting && page->UpdateTocTaggedSet(t, 0)) {
        Notify(page, kPageChanged, 0, kAllOnes);
      }
    }
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    const uint32_t removed = page->GetRemovedPosition();
    page->SetRemovedPosition(CPage::kNoPosition);
    if (removed == CPage::kNoPosition || page == acting) continue;
    Notify(page, kPageRemoved, removed, 1);
  }
}

void CBinder::PreUpdateRecord(CPage* acting, const CTumbler& t, const tagCRPID& oldLevel,
                              const tagCRPID& newLevel) {
  if (SameId(oldLevel, newLevel)) return;
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (!IsNullId(oldLevel) && page != acting && page->UpdateTocTaggedSet(t, 0)) {
      Notify(page, kPageChanged, 0, kAllOnes);
    }
    page->DropHeadingIterator();
  }
}

void CBinder::PostUpdateRecord(CPage* acting, const CTumbler& t, const tagCRPID& oldLevel,
                               const tagCRPID& newLevel) {
  const bool oldGiven = !IsNullId(oldLevel);
  const bool newGiven = !IsNullId(newLevel);
  const uint16_t oldDepth = DepthOf(oldLevel);
  const uint16_t newDepth = DepthOf(newLevel);

  if (!SameId(oldLevel, newLevel) && m_pPartitionHitSet) {
    if (const uint16_t partitionDepth = PartitionDepth()) {
      if (oldGiven && partitionDepth >= oldDepth) {
        m_pPartitionHitSet->RemoveRecord(m_pCorpus, t);
      }
      if (newGiven && partitionDepth >= newDepth) {
        m_pPartitionHitSet->AddRecord(m_pCorpus, t, newDepth == partitionDepth ? 1 : 0);
      }
    }
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    CBinderSet* view = page->GetViewSet();
    if (!view) continue;
    const uint16_t includes = page->GetIncludeCount();
    bool noticed = false;
    uint32_t code = 0;
    uint32_t position = 0;
    // Whether another include than the one at `skip` lists the record.
    const auto listedElsewhere = [&](uint16_t skip) {
      for (uint16_t j = 0; j < includes; ++j) {
        CBinderSet* set = page->GetInclude(j)->m_pSet;
        if (j != skip && set && set->IsMember(t)) return true;
      }
      return false;
    };
    // The last include that matches decides the notice.
    for (uint16_t i = 0; i < includes; ++i) {
      CIncludeSet* include = page->GetInclude(i);
      uint32_t ordinal = 0;
      const bool member = view->FindTumbler(&t, &ordinal) == 0;
      // With several includes the view lists what any of them lists: an
      // include's own set tells whether it lists the record.
      const bool listed = includes > 1 ? include->m_pSet && include->m_pSet->IsMember(t) : member;
      const uint16_t depth = include->m_depth;
      if (HasToc(*include) && listed && oldGiven && depth >= oldDepth &&
          (!newGiven || depth < newDepth)) {
        if (include->m_pSet) include->m_pSet->RemoveRecord(m_pCorpus, t);
        // The view keeps a record that another include still lists.
        const bool stays = includes > 1 && listedElsewhere(i);
        if (includes > 1 && !stays) view->RemoveRecord(m_pCorpus, t);
        noticed = true;
        code = stays ? kPageChanged : kPageRemoved;
        position = ordinal;
      } else if (HasToc(*include) && !listed && newGiven && depth >= newDepth &&
                 (!oldGiven || depth < oldDepth)) {
        if (include->m_pSet) include->m_pSet->AddRecord(m_pCorpus, t, 0);
        if (includes > 1 && !member) view->AddRecord(m_pCorpus, t, 0);
        view->FindTumbler(&t, &ordinal);
        noticed = true;
        code = member ? kPageChanged : kPageInserted;
        position = ordinal;
      } else if (member) {
        noticed = true;
        code = kPageChanged;
        position = ordinal;
      }
    }
    if (noticed && page != acting) Notify(page, code, position, 1);
  }
}
