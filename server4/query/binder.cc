// Binders: installing a query's results in the binder and its pages, the
// reference-counted binder sets, and the record notifications that keep the
// sets current while records are added, removed and moved.
#include "server4/query/binder.h"

#include <cstring>
#include <memory>
#include <string>

#include "server4/query/corpusqueries.h"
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

// Goes with position 0 in a page notice when the change is not tied to one record. Notices about a
// single record carry its ordinal and a count of 1.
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
  // The placement form of new reports lack of memory with a null pointer, hence the test. Once the
  // object exists, a throw from Construct must delete it here, because the caller has not received
  // it yet. The cast of nullptr picks the overload that takes a stored handle.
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

// The entries are matched to RECORDBINDEROPS by position. Add and remove share a signature, as do
// the two update steps and the last two entries, so swapping a pair would still compile and call
// the wrong method.
const CCorpusRecords::RECORDBINDEROPS kRecordOps = {
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& level) {
      AsBinder(b)->PrepareAddRecord(page, t, level);
    },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& level) {
      AsBinder(b)->PrepareRemoveRecord(page, t, level);
    },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& from, const tagCRPID& to) {
      AsBinder(b)->PreparePreUpdateRecord(page, t, from, to);
    },
    [](CCorpusMember* b, CPage* page, const CTumbler& t, const tagCRPID& from, const tagCRPID& to) {
      AsBinder(b)->PreparePostUpdateRecord(page, t, from, to);
    },
    [](CCorpusMember* b) { AsBinder(b)->CommitRecordNotice(); },
    [](CCorpusMember* b) { AsBinder(b)->DropRecordNotice(); },
};

// Matched by position as well. The three entries have the same signature, so the compiler cannot
// notice a wrong order.
const CCorpus::BINDEROPS kBinderOps = {
    [](CCorpusMember* b) { AsBinder(b)->DropLockedSets(); },
    [](CCorpusMember* b) { AsBinder(b)->Refresh(); },
    [](CCorpusMember* b) { AsBinder(b)->FreeReconcileSets(); },
};

void DropHeadingIteratorsOf(CCorpusMember* b) { AsBinder(b)->DropHeadingIterators(); }

// The corpus tells its binders through these from the first binder on:
// the corpus's binder list holds binders only.
void RegisterCorpusOps() {
  // Each binder's constructor calls this. It stores the same static addresses again, so repeats
  // change nothing.
  CCorpusRecords::SetRecordBinderOps(&kRecordOps);
  CCorpus::SetBinderOps(&kBinderOps);
  CCorpusHeadings::SetDropHeadingIteratorsOp(&DropHeadingIteratorsOf);
}

}  // namespace

// Test seam: called after each page's new sets are built when a query is
// installed, so that a test can fail the build there. Null outside tests.
void (*g_pfnAfterPageBuild)(CPage* page) = nullptr;

// --- CBinderSet ----------------------------------------------------------------

CBinderSet::~CBinderSet() {
  // A borrowed set stays with its owner. SetQueryChange relies on this: clearing the flag lets it
  // destroy the wrapper and leave the set to the caller.
  if (m_bOwnsSet) delete m_pSet;
}

uint32_t CBinderSet::GetCount() { return m_pSet ? m_pSet->GetCount() : 0; }

uint32_t CBinderSet::GetCount(const CTumbler* first, const CTumbler* last) {
  return m_pSet ? m_pSet->GetCount(first, last) : 0;
}

int16_t CBinderSet::ReadAt(uint32_t ordinal, CTumbler* out) {
  return m_pSet ? m_pSet->ReadAt(ordinal, out) : 0;
}

// Callers take 0 as found. Without a set the answer is -1 with ordinal 0, so code that reads the
// ordinal anyway still has a defined value.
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

// Copy on first write: a borrowed set is duplicated into the scratch transaction and the wrapper
// then owns the copy, while the original is left untouched for its owner. A set already owned, or
// no set, needs nothing.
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

// Own must come first. The corpus may delete the set it is given and return another, which would
// pull a borrowed set away from its owner.
void CBinderSet::AddRecord(CCorpus* corpus, const CTumbler& t, int16_t sameLevel) {
  Own(corpus);
  Replace(corpus->AddRecord(m_pSet, &t, sameLevel));
}

void CBinderSet::RemoveRecord(CCorpus* corpus, const CTumbler& t) {
  // Testing first spares a borrowed set the copy that Own would make when there is nothing to
  // remove.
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
  // The initialiser of m_queryText reads m_pCorpus, so the class must declare m_pCorpus first;
  // members are initialised in the order of declaration, not of this list. A null context leaves
  // the binder without a corpus.
  RegisterCorpusOps();
}

// An open notice is dropped while the pages still exist, since dropping walks them to roll back
// their pending sets. The pages go before the hit sets, and m_sets is emptied last, when the known
// slots have given up their references.
CBinder::~CBinder() {
  CHandleTable::Unregister(this);
  DropRecordNotice();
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

// The mark lives exactly as long as the call into the caller's code. Without a callback nothing
// happens.
void CBinder::Notify(CPage* page, uint32_t code, uint32_t position, uint32_t count) const {
  if (!m_pfnPageProc) return;
  CCallerCallback mark;
  m_pfnPageProc(m_clientData, reinterpret_cast<SRVPAGE*>(page), code, position, count);
}

// Without a query the answer points to a static id of zeros, which IsNullId recognises, so callers
// can compare or test the id without asking for a tree first.
const tagCRPID* CBinder::GetPartitionID() const {
  static const tagCRPID none{};
  return m_pQueryTree ? m_pQueryTree->GetPartitionID() : &none;
}

void CBinder::AddPage(CPage* page) { m_pages.Add(page); }

void CBinder::RemovePage(CPage* page) { m_pages.Remove(page); }

// The argument is compared by address and not read.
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

// Takes ownership and deletes the previous ranges. Without the first test, setting the same
// pointer again would delete the object that is being kept.
void CBinder::SetTocTaggedRanges(CRangeSet* ranges) {
  if (ranges == m_pTocTaggedRanges) return;
  delete m_pTocTaggedRanges;
  m_pTocTaggedRanges = ranges;
}

// Unlike SetTocTaggedRanges this deletes nothing: the previous ranges pass to the caller, so a
// change can be undone by swapping them back.
CRangeSet* CBinder::SwapTocTaggedRanges(CRangeSet* ranges) {
  CRangeSet* old = m_pTocTaggedRanges;
  m_pTocTaggedRanges = ranges;
  return old;
}

// --- Binder sets ---------------------------------------------------------------

CBinderSet* CBinder::AddNewSet(CBasicSet* set, int16_t ownsSet) {
  // A null set gives a null binder set, which the slots and the notice code accept as no set. The
  // new wrapper is listed in m_sets, where the destructor finds it if no slot releases it.
  if (!set) return nullptr;
  auto* binderSet = new (m_pCorpus->GetHeap(), 0) CBinderSet(set, ownsSet);
  if (!binderSet) ThrowNoMemory();
  m_sets.Add(binderSet);
  return binderSet;
}

// Shares the wrapper and does not copy its records. Each call must be matched by a DestroySet on
// the slot that received the pointer.
CBinderSet* CBinder::CopySet(CBinderSet* set) {
  if (set) ++set->m_nRefCount;
  return set;
}

// Releases one reference and clears the slot. With a count of 2 the first call lowers it to 1 and
// the set stays for the other holder; the next call unlists and deletes it. The slot is emptied
// before the count is looked at, so it holds no stale pointer either way.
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
  // The guard holds the set until the binder set has taken it. If AddNewSet throws, Cancel is not
  // reached and the guard still has the set to delete.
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
  // Each set is fetched once and kept until FreeReconcileSets empties the slot; the next call then
  // fetches a new one.
  if (!m_pReconciledSet) m_pReconciledSet = m_pCorpus->_GetReconciledSet();
  if (!m_pReconcileNeededSet) m_pReconcileNeededSet = m_pCorpus->_GetReconcileNeededSet();
}

void CBinder::FreeReconcileSets() {
  // The sets go back through the corpus that handed them out and are not deleted here. A binder
  // made without a context has no corpus and so nothing to return.
  if (!m_pCorpus) return;
  m_pCorpus->_ReleaseReconciledSet(m_pReconciledSet);
  m_pReconciledSet = nullptr;
  m_pCorpus->_ReleaseReconcileNeededSet(m_pReconcileNeededSet);
  m_pReconcileNeededSet = nullptr;
}

// --- Queries -------------------------------------------------------------------

CSmartSet* CBinder::GetUniverse(int selected) {
  // The caller owns the result on both paths. A query on the selection gets what the tagged ranges
  // make of the effective universe; otherwise the result is a copy of the security set. If a
  // selection is asked for but no ranges are tagged, the second path applies.
  if (selected && m_pTocTaggedRanges) {
    TAIAutoDelete<CBasicSet> universe(m_pCorpus->GetEffectiveUniverseSet());
    // The members belong to the universe, so the guard above must hold it until GetSet has
    // finished with them. Ordered sets of another type cannot be used here and raise an error.
    auto* members = dynamic_cast<Set*>(universe.Get()->GetOrderedSet());
    if (!members) CException::Throw(6, false, kPlaceBinderUniverse, kMsgNotAvailable);
    members->Reset();
    m_pTocTaggedRanges->Reset();
    CSmartSet* inside = m_pTocTaggedRanges->GetSet(members);
    if (!inside) ThrowNoMemory();
    return inside;
  }
  CSmartSet* security = m_pCorpus->GetSecuritySet();
  // A null result is legal: SetNewQuery hands it on to DoQuery as no universe.
  if (!security) return nullptr;
  CBasicSet* copy = nullptr;
  // The security set is on loan and must be released on success and on failure alike. The query
  // needs a set that outlasts the loan, hence the duplicate.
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
  // Read before the query runs and stored only at the end. If the corpus changes in between,
  // m_revision holds the older number, so the next query sees a difference and rebuilds every
  // page, including those that do not depend on the hits.
  m_pCorpus->GetRevision(&revision);
  std::unique_ptr<CQueryTree> tree(CCorpusQueries(*m_pCorpus).CreateQueryTree(text));
  if (!tree) ThrowNoMemory();
  std::unique_ptr<CBasicSet> hits;
  std::unique_ptr<CBasicSet> partitionHits;
  // Empty text is let through even when its tree reports an error and runs as a query. For other
  // text a parse error throws when the query is new, leaving the old one installed, while a
  // refresh goes on with empty sets.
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
  // The pointers let go only after SetQueryChange has returned. If it throws during the build it
  // has disowned the sets, so they and the tree are freed here, once.
  hits.release();
  partitionHits.release();
  tree.release();
  m_revision = revision;
}

void CBinder::Refresh() {
  // The text is stored again as the query text: it must not be read from
  // the string being replaced.
  const std::string text(m_queryText.Length() ? static_cast<const char*>(m_queryText) : "");
  // The refresh flag has two effects: a parse error yields no hits instead of an exception, and
  // every page is rebuilt even if the revision has not changed.
  SetNewQuery(text.c_str(), 1);
}

// Works in two phases. First each page builds its new sets beside the old ones; a failure there
// rolls the pages back and leaves the old query in force. Then the hit sets, the tree and the
// pages are switched over. On success the binder owns both sets and the tree; if the build fails
// they remain the caller's.
void CBinder::SetQueryChange(const char* text, CBasicSet* hitSet, CBasicSet* partitionHitSet,
                             CQueryTree* tree, int rebuildAll) {
  if (!text) text = "";
  m_pCorpus->LogQuery(text);

  static const tagCRPID none{};
  // This is a reference into the new tree or to the static id, so it stays usable after the old
  // tree is deleted. A change from or to having no tree counts as a changed partition.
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
    // Without separate partition hits both slots share one binder set with two references. A later
    // record notice that replaces it through one slot reaches the other too, because LayOutNotice
    // follows the set and not the slot.
    newPartitionHits = partitionHitSet ? AddNewSet(partitionHitSet, 1) : CopySet(newHits);
  } catch (...) {
    disown();
    throw;
  }

  // These two tests are asked again in the build, rollback and commit loops and must give the same
  // answers each time, or a page would commit sets it did not build. A page matches at most one of
  // them: a full rebuild covers the partitions.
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
    // This visits matching pages after the one that failed as well, so the rollback methods must
    // accept a page whose build did not begin.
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
  // The references made above move into the members, so the counts do not change.
  m_pHitSet = newHits;
  m_pPartitionHitSet = newPartitionHits;
  // The installed tree may be passed in again; deleting it would free the one being installed.
  if (m_pQueryTree != tree) delete m_pQueryTree;
  m_pQueryTree = tree;
  if (tree) tree->FreeSets();

  // The binder's own hit sets and tree are in place before the first callback runs, so a caller
  // that asks for them from there gets the new query. Pages that kept their sets but show query
  // results are still told that everything changed.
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
  // Depth 0 stands for no level; the corpus is not asked about a null id.
  if (IsNullId(level)) return 0;
  return m_pCorpus->GetDepthOfLevel(&level, nullptr);
}

// Gives 0 when there is no query or no partition. Callers must test for 0 before comparing depths.
uint16_t CBinder::PartitionDepth() {
  if (!m_pQueryTree) return 0;
  const tagCRPID* partition = m_pQueryTree->GetPartitionID();
  if (IsNullId(*partition)) return 0;
  return m_pCorpus->GetDepthOfLevel(partition, nullptr);
}

// --- The prepared notice -------------------------------------------------------
//
// A notice changes binder sets as if in place: every slot that shares a
// binder set sees the change. Built aside, a change is a replacement (the
// set as it was, the set it becomes); the notice's reads go through the
// replacements, and once a Prepare* call is done every slot takes what its
// set became as its pending set. The replacements hold a reference to both
// sets until the notice ends, so that no set they name can go and another
// take its place.

CBinderSet* CBinder::Resolve(CBinderSet* set) const {
  // Follows chains: with A replaced by B and B by C, A resolves to C. The search starts over after
  // each step because the next link may stand anywhere in the list. It ends because each
  // replacement leads to a newly made binder set. Null resolves to null.
  for (bool again = set != nullptr; again;) {
    again = false;
    for (const Replacement& r : m_replacements) {
      if (r.from == set) {
        set = r.to;
        again = true;
        break;
      }
    }
  }
  return set;
}

// The set a slot will show once the notice is committed. Each further change must start from here:
// changing the committed set again would lose what was prepared before it.
CBinderSet* CBinder::Current(CBinderSet* committed, CBinderSet* pending) const {
  return Resolve(pending ? pending : committed);
}

// The order guards against failure. Room is reserved first, so push_back cannot fail for lack of
// memory after CopySet has taken a reference. Until AddNewSet has wrapped the new set, the guard
// keeps it. The entry then holds one reference to each side.
void CBinder::Replaced(CBinderSet* from, CBasicSet* made) {
  TAIAutoDelete<CBasicSet> held(made);
  m_replacements.reserve(m_replacements.size() + 1);
  CBinderSet* to = AddNewSet(made, 1);
  held.Cancel();
  m_replacements.push_back({CopySet(from), to});
}

// A null from WithRecord means there is nothing to replace, and the slots keep the set they have.
void CBinder::PrepareWith(CBinderSet* set, const CTumbler& t, int16_t sameLevel) {
  if (!set) return;
  if (CBasicSet* made = m_pCorpus->WithRecord(set->GetSet(), &t, sameLevel)) Replaced(set, made);
}

// A set that does not list the record gets no replacement, so slots that hold it stay as they are.
void CBinder::PrepareWithout(CBinderSet* set, const CTumbler& t) {
  if (!set || !set->IsMember(t)) return;
  if (CBasicSet* made = m_pCorpus->WithoutRecord(set->GetSet(), &t)) Replaced(set, made);
}

// Gives each slot the final form of its set without touching the committed one. If the hit set and
// an include share A, and A became B, both get B as pending and still show A until the commit.
// Slots whose set did not change are skipped, and each pending slot holds a reference of its own.
void CBinder::LayOutNotice() {
  const auto follow = [&](CBinderSet* committed, CBinderSet** pending) {
    CBinderSet* shown = *pending ? *pending : committed;
    CBinderSet* now = Resolve(shown);
    if (now == shown) return;
    CBinderSet* taken = CopySet(now);
    DestroySet(pending);
    *pending = taken;
  };
  follow(m_pHitSet, &m_pPendingHitSet);
  follow(m_pPartitionHitSet, &m_pPendingPartitionHitSet);
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    for (uint16_t i = 0; i < page->GetIncludeCount(); ++i) {
      CIncludeSet* include = page->GetInclude(i);
      follow(include->m_pSet, &include->m_pPendingSet);
    }
    follow(page->GetViewSet(), page->PendingViewSetSlot());
    follow(page->GetPartitionSet(), page->PendingPartitionSetSlot());
    follow(page->GetTaggedSet(), page->PendingTaggedSetSlot());
    follow(page->GetLockedSet(), page->PendingLockedSetSlot());
  }
}

// Must come after the slots have taken their references; a set that no slot or list of
// replacements still names is deleted here.
void CBinder::ReleaseReplacements() {
  for (Replacement& r : m_replacements) {
    DestroySet(&r.from);
    DestroySet(&r.to);
  }
  m_replacements.clear();
}

// Commit and drop return at once without this flag. Several prepare calls may follow one another:
// their pending sets and queued notices add up until one commit or drop ends them together.
void CBinder::BeginNotice() { m_bNoticePrepared = 1; }

void CBinder::QueueNotice(CPage* page, uint32_t code, uint32_t position, uint32_t count) {
  if (!m_pfnPageProc) return;
  m_queuedNotices.push_back({page, code, position, count});
}

// Untagging works through a page other than the acting one, the first in the list. Without another
// page, or if that page finds nothing to do, m_pTocTagging stays null, which the callers read as
// no change to the table of contents.
void CBinder::PrepareTocUntag(CPage* acting, const CTumbler& t) {
  if (m_pTocTagging) return;  // one untagging per notice
  CPage* through = nullptr;
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (page != acting) {
      through = page;
      break;
    }
  }
  if (!through) return;
  std::unique_ptr<CPageTocTagging> tagging(new CPageTocTagging);
  if (!through->PrepareTocTagging(t, 0, Current(m_pHitSet, m_pPendingHitSet),
                                  Current(m_pPartitionHitSet, m_pPendingPartitionHitSet),
                                  *tagging)) {
    return;
  }
  m_pTocTagging = tagging.release();
}

// Installs first and calls back last. By the time a callback runs, the pending slots, the
// replacements and the flags are cleared, so it finds no open notice and the binder's sets are
// current.
void CBinder::CommitRecordNotice() {
  if (!m_bNoticePrepared) return;
  // Everything goes in place first; the callbacks hear of it after.
  std::unique_ptr<CPageTocTagging> tagging(m_pTocTagging);
  m_pTocTagging = nullptr;
  if (tagging) CPage::InstallTocTagging(this, *tagging);
  for (auto [slot, pending] : {std::pair{&m_pHitSet, &m_pPendingHitSet},
                               std::pair{&m_pPartitionHitSet, &m_pPendingPartitionHitSet}}) {
    if (!*pending) continue;
    // The pending reference moves into the committed slot after the old one is released, so no
    // CopySet is needed.
    DestroySet(slot);
    *slot = *pending;
    *pending = nullptr;
  }
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    page->CommitNoticeSets();
    // The prepare calls dropped these iterators already. One opened between preparing and
    // committing would otherwise live on with headings from before the change.
    if (m_bNoticeLevels) page->DropHeadingIterator();
  }
  ReleaseReplacements();
  std::vector<QueuedNotice> notices;
  // The queue is moved into a local before the callbacks start. A notice begun from a callback
  // then fills an empty queue and cannot disturb the loop below.
  notices.swap(m_queuedNotices);
  m_bNoticePrepared = 0;
  m_bNoticeLevels = 0;
  if (tagging) CPage::SendTocTaggingNotices(*tagging);
  for (const QueuedNotice& n : notices) Notify(n.page, n.code, n.position, n.count);
}

// The committed slots were not touched while preparing, so giving up the pending references and
// the replacements restores the state from before the notice. The queued notices are discarded
// unsent.
void CBinder::DropRecordNotice() {
  if (!m_bNoticePrepared) return;
  if (m_pTocTagging) {
    CPage::DropTocTagging(*m_pTocTagging);
    delete m_pTocTagging;
    m_pTocTagging = nullptr;
  }
  DestroySet(&m_pPendingHitSet);
  DestroySet(&m_pPendingPartitionHitSet);
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    page->RollbackNoticeSets();
  }
  ReleaseReplacements();
  m_queuedNotices.clear();
  m_bNoticePrepared = 0;
  m_bNoticeLevels = 0;
}

// --- Record notices --------------------------------------------------------------

void CBinder::PrepareAddRecord(CPage* acting, const CTumbler& t, const tagCRPID& level) {
  BeginNotice();
  const bool levelGiven = !IsNullId(level);
  const uint16_t recordDepth = levelGiven ? DepthOf(level) : 0;
  const uint16_t partitionDepth = levelGiven ? PartitionDepth() : 0;
  // The new record stands at or above the partition level.
  const bool partitionSteps = levelGiven && partitionDepth != 0 && partitionDepth >= recordDepth;
  // With the partition at depth 3, a record at depth 2 enters the partition sets with 0 here, one
  // at depth 3 enters with 1, and one at depth 4 does not enter. A partition depth of 0 means no
  // partition and rules it out too.
  const int16_t atPartition = partitionDepth == recordDepth ? 1 : 0;
  if (levelGiven) m_bNoticeLevels = 1;

  if (partitionSteps) {
    CBinderSet* partitionHits = Current(m_pPartitionHitSet, m_pPendingPartitionHitSet);
    if (partitionHits && !partitionHits->IsMember(t)) PrepareWith(partitionHits, t, atPartition);
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (levelGiven) page->DropHeadingIterator();
    bool changed = false;
    const uint16_t includes = page->GetIncludeCount();
    for (uint16_t i = 0; i < includes; ++i) {
      CIncludeSet* include = page->GetInclude(i);
      // An include through the table of contents with depth 3 takes records at depths 2 and 3 but
      // not 4. Records without a level are taken by the acting page and by universe includes only.
      const bool takes = page == acting || (include->m_flags & kIncludeUniverse) ||
                         (HasToc(*include) && levelGiven && include->m_depth >= recordDepth);
      CBinderSet* set = Current(include->m_pSet, include->m_pPendingSet);
      if (!takes || !set) continue;
      PrepareWith(set, t, 0);
      changed = true;
    }
    if (page->HasPartition() && partitionSteps) {
      PrepareWith(Current(page->GetPartitionSet(), page->GetPendingPartitionSet()), t, atPartition);
    }
    if (!changed) continue;
    // With a single include the view is expected to be that include's set, so Current already
    // yields the changed one. With several includes the view is a set of its own and needs the
    // record added separately.
    CBinderSet* view = Current(page->GetViewSet(), page->GetPendingViewSet());
    if (includes > 1 && view) {
      PrepareWith(view, t, 0);
      view = Resolve(view);
    }
    if (page != acting && view) {
      // Looked up after the record was added, so this is its position in the new view. The acting
      // page gets no notice of its own change.
      uint32_t ordinal = 0;
      view->FindTumbler(&t, &ordinal);
      QueueNotice(page, kPageInserted, ordinal, 1);
    }
  }
  LayOutNotice();
}

// Runs in this order: hit sets, table of contents, page sets, notices. The notices are queued
// after LayOutNotice yet still read the committed views, which change only at the commit, so the
// positions are those the caller has on display.
void CBinder::PrepareRemoveRecord(CPage* acting, const CTumbler& t, const tagCRPID& level) {
  BeginNotice();
  PrepareWithout(Current(m_pHitSet, m_pPendingHitSet), t);
  PrepareWithout(Current(m_pPartitionHitSet, m_pPendingPartitionHitSet), t);

  // The heading's range is untagged while the heading still stands; the
  // pages it rebuilds lose the record below like every other page.
  const bool levelGiven = !IsNullId(level);
  if (levelGiven) {
    m_bNoticeLevels = 1;
    PrepareTocUntag(acting, t);
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    // Where the page listed the record until now.
    CBinderSet* shown = page->GetViewSet();
    uint32_t ordinal = 0;
    const bool listed = shown && shown->FindTumbler(&t, &ordinal) == 0;
    // The untagging may have given the page a pending view, so the record can be in the old view,
    // the pending one or both. Either is reason enough to clean the page's sets.
    CBinderSet* view = Current(shown, page->GetPendingViewSet());
    if (listed || (view && view->IsMember(t))) {
      PrepareWithout(Current(page->GetTaggedSet(), *page->PendingTaggedSetSlot()), t);
      PrepareWithout(Current(page->GetLockedSet(), *page->PendingLockedSetSlot()), t);
      // Resolved again because the tagged or locked set may share the view's binder set; the
      // removals just made would then have replaced it.
      PrepareWithout(Resolve(view), t);
      if (page->GetIncludeCount() > 1) {
        for (uint16_t i = 0; i < page->GetIncludeCount(); ++i) {
          CIncludeSet* include = page->GetInclude(i);
          PrepareWithout(Current(include->m_pSet, include->m_pPendingSet), t);
        }
      }
    }
    if (page->HasPartition()) {
      PrepareWithout(Current(page->GetPartitionSet(), page->GetPendingPartitionSet()), t);
    }
    if (levelGiven) page->DropHeadingIterator();
  }
  LayOutNotice();

  // What the pages hear: a changed table of contents, then the removal
  // where the untagging did not rebuild the page already.
  if (m_pTocTagging) {
    // Queued ahead of the removals, so a page hears that its contents changed before it hears of
    // the lost record. Pages the untagging rebuilds are left out of the removal notices below.
    for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
      if (page != acting && m_pTocTagging->ChangesFor(page->GetViewSet(), &t)) {
        QueueNotice(page, kPageChanged, 0, kAllOnes);
      }
    }
  }
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    CBinderSet* shown = page->GetViewSet();
    uint32_t ordinal = 0;
    if (page == acting || !shown || shown->FindTumbler(&t, &ordinal) != 0) continue;
    if (m_pTocTagging && m_pTocTagging->Rebuilds(page)) continue;
    QueueNotice(page, kPageRemoved, ordinal, 1);
  }
}

void CBinder::PreparePreUpdateRecord(CPage* acting, const CTumbler& t, const tagCRPID& oldLevel,
                                     const tagCRPID& newLevel) {
  BeginNotice();
  // An unchanged level leaves an open but empty notice, which a commit simply closes.
  if (SameId(oldLevel, newLevel)) return;
  m_bNoticeLevels = 1;
  if (!IsNullId(oldLevel)) {
    PrepareTocUntag(acting, t);
    if (m_pTocTagging) {
      for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
        if (page != acting && m_pTocTagging->ChangesFor(page->GetViewSet(), nullptr)) {
          QueueNotice(page, kPageChanged, 0, kAllOnes);
        }
      }
    }
  }
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    page->DropHeadingIterator();
  }
}

// Compares the old and new depth with the depth of the partition and of each include: crossing
// that depth moves the record in or out, while staying on one side is just a change. A null level
// counts as not listed through the table of contents.
void CBinder::PreparePostUpdateRecord(CPage* acting, const CTumbler& t, const tagCRPID& oldLevel,
                                      const tagCRPID& newLevel) {
  BeginNotice();
  const bool oldGiven = !IsNullId(oldLevel);
  const bool newGiven = !IsNullId(newLevel);
  const uint16_t oldDepth = DepthOf(oldLevel);
  const uint16_t newDepth = DepthOf(newLevel);

  if (!SameId(oldLevel, newLevel) && m_pPartitionHitSet) {
    if (const uint16_t partitionDepth = PartitionDepth()) {
      // Both steps can apply. With the partition at depth 3, a move from 2 to 3 takes the record
      // out and puts it back with the flag 1; from 2 to 4 it is only taken out, and from 4 to 3
      // only put in.
      if (oldGiven && partitionDepth >= oldDepth) {
        PrepareWithout(Current(m_pPartitionHitSet, m_pPendingPartitionHitSet), t);
      }
      if (newGiven && partitionDepth >= newDepth) {
        PrepareWith(Current(m_pPartitionHitSet, m_pPendingPartitionHitSet), t,
                    newDepth == partitionDepth ? 1 : 0);
      }
    }
  }

  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (!Current(page->GetViewSet(), page->GetPendingViewSet())) continue;
    const uint16_t includes = page->GetIncludeCount();
    // These are functions and not stored pointers because the loop below replaces sets as it goes;
    // each use must look up the latest one.
    const auto view = [&] { return Current(page->GetViewSet(), page->GetPendingViewSet()); };
    const auto setOf = [&](uint16_t i) {
      CIncludeSet* include = page->GetInclude(i);
      return Current(include->m_pSet, include->m_pPendingSet);
    };
    bool noticed = false;
    uint32_t code = 0;
    uint32_t position = 0;
    // Whether another include than the one at `skip` lists the record.
    const auto listedElsewhere = [&](uint16_t skip) {
      for (uint16_t j = 0; j < includes; ++j) {
        CBinderSet* set = setOf(j);
        if (j != skip && set && set->IsMember(t)) return true;
      }
      return false;
    };
    // The last include that matches decides the notice.
    for (uint16_t i = 0; i < includes; ++i) {
      CIncludeSet* include = page->GetInclude(i);
      uint32_t ordinal = 0;
      const bool member = view()->FindTumbler(&t, &ordinal) == 0;
      // With several includes the view lists what any of them lists: an
      // include's own set tells whether it lists the record.
      CBinderSet* own = setOf(i);
      const bool listed = includes > 1 ? own && own->IsMember(t) : member;
      const uint16_t depth = include->m_depth;
      // The record leaves when the include reached the old level but not the new: at depth 3, a
      // move from 2 to 4 leaves and one from 2 to 3 does not. The position sent is the one found
      // in the view before the removal.
      if (HasToc(*include) && listed && oldGiven && depth >= oldDepth &&
          (!newGiven || depth < newDepth)) {
        PrepareWithout(own, t);
        // The view keeps a record that another include still lists.
        const bool stays = includes > 1 && listedElsewhere(i);
        if (includes > 1 && !stays) PrepareWithout(view(), t);
        noticed = true;
        code = stays ? kPageChanged : kPageRemoved;
        position = ordinal;
      } else if (HasToc(*include) && !listed && newGiven && depth >= newDepth &&
                 (!oldGiven || depth < oldDepth)) {
        // The opposite crossing: at depth 3, a move from 4 to 3 enters. The position is looked up
        // again after the insertion. If another include had the record in the view already, the
        // page hears of a change, not an insertion.
        PrepareWith(own, t, 0);
        if (includes > 1 && !member) PrepareWith(view(), t, 0);
        view()->FindTumbler(&t, &ordinal);
        noticed = true;
        code = member ? kPageChanged : kPageInserted;
        position = ordinal;
      } else if (member) {
        noticed = true;
        code = kPageChanged;
        position = ordinal;
      }
    }
    if (noticed && page != acting) QueueNotice(page, code, position, 1);
  }
  LayOutNotice();
}

// The one-step forms.
namespace {

// A failed preparation is dropped before the exception goes on, so no half-built notice stays
// open. The commit stands outside the try block because by then there is nothing left to roll
// back.
template <class Prepare>
void NoticeAtOnce(CBinder* binder, Prepare&& prepare) {
  try {
    prepare();
  } catch (...) {
    binder->DropRecordNotice();
    throw;
  }
  binder->CommitRecordNotice();
}

}  // namespace

void CBinder::AddRecord(CPage* page, const CTumbler& t, const tagCRPID& level) {
  NoticeAtOnce(this, [&] { PrepareAddRecord(page, t, level); });
}

void CBinder::RemoveRecord(CPage* page, const CTumbler& t, const tagCRPID& level) {
  NoticeAtOnce(this, [&] { PrepareRemoveRecord(page, t, level); });
}

// This notice is complete when the call returns; PostUpdateRecord opens a new one and works on the
// sets that this one installed.
void CBinder::PreUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                              const tagCRPID& newLevel) {
  NoticeAtOnce(this, [&] { PreparePreUpdateRecord(page, t, oldLevel, newLevel); });
}

void CBinder::PostUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                               const tagCRPID& newLevel) {
  NoticeAtOnce(this, [&] { PreparePostUpdateRecord(page, t, oldLevel, newLevel); });
}
