// Local record sets of a transaction (streams 4 to 10), its universe,
// visible and reconcile sets, and the commit of a transaction into its
// parent. Open sets and the temporary sets that the get calls build live in
// the transaction's base transaction (the transaction itself when it has
// none); stored local sets live in the transaction that names them.
#include "server4/localsets/localsets.h"

#include <memory>

#include "server4/localsets/localsetstate.h"

#include "server4/sets/openset.h"
#include "server4/sets/set.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

Set* NewSet() {
  Set* s = new Set;
  if (!s) CException::Throw(1, false, kPlaceLocalSetMemory, kMsgOutOfMemory);
  return s;
}

// A missing result of the set algebra means the heap had no room.
Set* Checked(Set* s) {
  if (!s) CException::Throw(1, false, kPlaceLocalSetMemory, kMsgOutOfMemory);
  return s;
}

bool IsNull(const VHANDLE& h) { return h.page == 0; }

// Reports one point of a commit step; the commit cannot stop half-way, so the
// caller's answer is not asked.
void Report(tagMULTICOMPLETION* progress, unsigned percent, const char* text) {
  MultiCompletionProc(reinterpret_cast<intptr_t>(progress), percent, text);
}

}  // namespace

void CLocalSetState::CachesFlushed(CTransaction* t) {
  CTransactionLocalSets(t).FlushLocalUniverseCache();
  CTransactionLocalSets(t).ReleaseRecordLengthArray();
}

void CLocalSetState::FirstLevelRolledBack(CTransaction* t) {
  CTransactionLocalSets(t).DeleteOpenSets();
}

CLocalSetState& CTransactionLocalSets::State() {
  CLocalSetState* state = CLocalSetState::Of(m_pTransaction);
  if (!state) {
    auto made = std::make_unique<CLocalSetState>();
    state = made.get();
    m_pTransaction->SetSetState(std::move(made));
  }
  return *state;
}

CTransaction* CTransactionLocalSets::SetHome() const {
  CTransaction* base = m_pTransaction->GetBaseTransaction();
  return base ? base : m_pTransaction;
}

void CTransactionLocalSets::FlushOpenSets() {
  CLocalSetState* state = CLocalSetState::Of(m_pTransaction);
  if (!state) return;
  for (unsigned i = 0; i < kOpenSetSlots; ++i) {
    if (state->m_pOpenSets[i]) FlushLocalSet(static_cast<YELLOW_STREAM>(kFirstOpenSetStream + i));
  }
}

void CTransactionLocalSets::DeleteOpenSets() {
  CLocalSetState* state = CLocalSetState::Of(m_pTransaction);
  if (!state) return;
  for (COpenSet*& slot : state->m_pOpenSets) {
    COpenSet* open = slot;
    slot = nullptr;
    if (open) {
      open->setRelease(1);
      delete open;
    }
  }
}

namespace {

// A new open set in the transaction's home holding the stored set of the
// stream with the record added or taken out.
COpenSet* StartOpenSet(CTransaction* t, CTransaction* home, YELLOW_STREAM stream,
                       const CTumbler* record, bool add);

}  // namespace

// --- Local sets ------------------------------------------------------------

COpenSet*& CTransactionLocalSets::OpenSetSlot(YELLOW_STREAM stream) {
  if (stream < kFirstOpenSetStream || stream >= kFirstOpenSetStream + kOpenSetSlots) {
    CException::Throw(1, false, kPlaceLocalSetStream, kMsgNoLocalSetStream, stream);
  }
  return State().m_pOpenSets[stream - kFirstOpenSetStream];
}

namespace {

COpenSet* StartOpenSet(CTransaction* t, CTransaction* home, YELLOW_STREAM stream,
                       const CTumbler* record, bool add) {
  COpenSet* open = new COpenSet;
  if (!open) CException::Throw(1, false, kPlaceLocalSetMemory, kMsgOutOfMemory);
  TAIAutoDelete<COpenSet> hold(open);
  // Every working set goes with the open set, also the ones a change out of
  // order replaces; a flush keeps the last one when it becomes the stream's.
  open->setRelease(1);
  open->Construct(home);
  const VHANDLE handle = t->GetStream(stream);
  if (!IsNull(handle)) {
    Set stored;
    stored.Construct(t, &handle);
    CTumbler member;
    if (stored.Reset()) {
      do {
        stored.GetCurrent(&member);
        open->Add(&member);
      } while (stored.SeekForward(1));
    }
  }
  if (add) {
    open->Add(record);
  } else {
    open->Remove(record);
  }
  return hold.Cancel();
}

}  // namespace

void CTransactionLocalSets::AddRecordToLocalSet(YELLOW_STREAM stream, const CTumbler* record) {
  COpenSet*& slot = OpenSetSlot(stream);
  if (slot) {
    slot->Add(record);
  } else {
    slot = StartOpenSet(m_pTransaction, SetHome(), stream, record, true);
  }
  FlushLocalUniverseCache();
}

void CTransactionLocalSets::RemoveRecordFromLocalSet(YELLOW_STREAM stream, const CTumbler* record) {
  COpenSet*& slot = OpenSetSlot(stream);
  if (slot) {
    slot->Remove(record);
  } else if (!IsNull(m_pTransaction->GetStream(stream))) {
    slot = StartOpenSet(m_pTransaction, SetHome(), stream, record, false);
  }
}

void CTransactionLocalSets::FlushLocalSet(YELLOW_STREAM stream) {
  COpenSet*& slot = OpenSetSlot(stream);
  if (!slot) return;
  Set* s = slot->GetSet();
  const VHANDLE old = m_pTransaction->GetStream(stream);
  if (s->GetCount() != 0) {
    if (s->getTransaction() == m_pTransaction) {
      slot->setRelease(0);
      m_pTransaction->SetStream(stream, s->getHandle());
    } else {
      Set copy;
      copy.Construct(m_pTransaction, s);
      m_pTransaction->SetStream(stream, copy.getHandle());
    }
  } else {
    slot->setRelease(1);
    m_pTransaction->SetStream(stream, g_vhNull);
  }
  // The stored set the open set started from has been replaced.
  if (!IsNull(old)) CBlob::Release(m_pTransaction, old, kPartTumblerSet);
  COpenSet* open = slot;
  slot = nullptr;
  delete open;
}

Set* CTransactionLocalSets::GetLocalSet(CTransaction* into, YELLOW_STREAM stream) {
  if (stream >= kFirstOpenSetStream && stream < kFirstOpenSetStream + kOpenSetSlots) {
    FlushLocalSet(stream);
  }
  const VHANDLE handle = m_pTransaction->GetStream(stream);
  if (IsNull(handle)) return nullptr;
  Set stored;
  stored.Construct(m_pTransaction, &handle);
  TAIAutoDelete<Set> copy(NewSet());
  copy.Get()->Construct(into, &stored);
  copy.Get()->setRelease(1);
  return copy.Cancel();
}

void CTransactionLocalSets::RemoveLocalSet(YELLOW_STREAM stream) {
  COpenSet*& slot = OpenSetSlot(stream);
  if (slot) {
    COpenSet* open = slot;
    slot = nullptr;
    open->setRelease(1);
    delete open;
  }
  const VHANDLE handle = m_pTransaction->GetStream(stream);
  if (!IsNull(handle)) {
    m_pTransaction->SetStream(stream, g_vhNull);
    CBlob::Release(m_pTransaction, handle, kPartTumblerSet);
  }
}

uint32_t CTransactionLocalSets::NeedToUpdateIndex(CTransaction* into) {
  CADisableShareObj quiet(m_pTransaction);
  TAIAutoDelete<Set> closed(GetLocalSet(into, kStreamClosed));
  TAIAutoDelete<Set> out(GetLocalSet(into, kStreamOutOfIndex));
  return (closed.Get() ? closed.Get()->GetCount() : 0) + (out.Get() ? out.Get()->GetCount() : 0);
}

// --- Universe and visible sets ---------------------------------------------

Set* CTransactionLocalSets::GetLocalUniverseSet(int withPending) {
  // The cache holds only the universe without the pending records, so that
  // a caller gets the set it asked for.
  if (State().m_pUniverseCache && !withPending) {
    Set* s = State().m_pUniverseCache;
    State().m_pUniverseCache = nullptr;
    s->Reset();
    return s;
  }
  CTransaction* home = SetHome();
  TAIAutoDelete<Set> universe(NewSet());
  const VHANDLE handle = m_pTransaction->GetStream(kStreamUniverse);
  if (IsNull(handle)) {
    universe.Get()->InitNew(home);
    universe.Get()->flush();
    universe.Get()->setRelease(1);
  } else {
    universe.Get()->Construct(m_pTransaction, &handle);
  }
  if (!withPending) return universe.Cancel();
  TAIAutoDelete<Set> pending(GetLocalSet(home, kStreamPending));
  if (!pending.Get()) return universe.Cancel();
  return Checked(Set::Merge(home, home, 0, universe.Get(), pending.Get()));
}

// A set given back is kept only when it is the universe as the stream holds
// it now: not a union with the pending records, nor a set of a stream that
// has changed since.
void CTransactionLocalSets::ReleaseLocalUniverseSet(Set* set) {
  if (!set) return;
  const VHANDLE handle = m_pTransaction->GetStream(kStreamUniverse);
  const bool plain = IsNull(handle)
                         ? set->GetCount() == 0
                         : set->getTransaction() == m_pTransaction && set->getHandle() == handle;
  if (plain && !State().m_pUniverseCache) {
    State().m_pUniverseCache = set;
  } else {
    delete set;
  }
}

void CTransactionLocalSets::FlushLocalUniverseCache() {
  Set* s = State().m_pUniverseCache;
  State().m_pUniverseCache = nullptr;
  delete s;
  FlushLocalVisibleCache();
}

Set* CTransactionLocalSets::GetLocalVisibleSet(CTransaction* into) {
  if (State().m_pVisibleCache) {
    Set* s = State().m_pVisibleCache;
    State().m_pVisibleCache = nullptr;
    s->Reset();
    return s;
  }
  Set* universe = GetLocalUniverseSet(0);
  Set* result = nullptr;
  try {
    TAIAutoDelete<Set> out(GetLocalSet(into, kStreamOutOfIndex));
    TAIAutoDelete<Set> pending(GetLocalSet(into, kStreamPending));
    if (!out.Get() && !pending.Get()) {
      TAIAutoDelete<Set> copy(NewSet());
      copy.Get()->Construct(into, universe);
      copy.Get()->setRelease(1);
      result = copy.Cancel();
    } else if (!out.Get() || !pending.Get()) {
      result = Checked(Set::Merge(into, into, 3, universe, out.Get() ? out.Get() : pending.Get()));
    } else {
      TAIAutoDelete<Set> hidden(Checked(Set::Merge(into, into, 0, out.Get(), pending.Get())));
      result = Checked(Set::Merge(into, into, 3, universe, hidden.Get()));
    }
  } catch (...) {
    ReleaseLocalUniverseSet(universe);
    throw;
  }
  ReleaseLocalUniverseSet(universe);
  return result;
}

void CTransactionLocalSets::ReleaseLocalVisibleSet(Set* set) {
  if (!set) return;
  if (!State().m_pVisibleCache) {
    State().m_pVisibleCache = set;
  } else {
    delete set;
  }
}

void CTransactionLocalSets::FlushLocalVisibleCache() {
  Set* s = State().m_pVisibleCache;
  State().m_pVisibleCache = nullptr;
  delete s;
}

// --- Reconcile sets ----------------------------------------------------------

namespace {

// (parent's set minus this transaction's universe with pending, minus the
// set of `minus`) united with the set of `plus`, all in `into`.
Set* OverParent(CTransaction* t, CTransaction* into, Set* parentSet, YELLOW_STREAM plus,
                YELLOW_STREAM minus) {
  TAIAutoDelete<Set> fromParent(parentSet);
  Set* universe = CTransactionLocalSets(t).GetLocalUniverseSet(1);
  Set* rest;
  try {
    rest = Checked(Set::Merge(into, into, 3, fromParent.Get(), universe));
  } catch (...) {
    CTransactionLocalSets(t).ReleaseLocalUniverseSet(universe);
    throw;
  }
  CTransactionLocalSets(t).ReleaseLocalUniverseSet(universe);
  TAIAutoDelete<Set> holdRest(rest);
  TAIAutoDelete<Set> taken(CTransactionLocalSets(t).GetLocalSet(into, minus));
  TAIAutoDelete<Set> kept(Checked(Set::Merge(into, into, 3, rest, taken.Get())));
  TAIAutoDelete<Set> own(CTransactionLocalSets(t).GetLocalSet(into, plus));
  return Checked(Set::Merge(into, into, 0, kept.Get(), own.Get()));
}

}  // namespace

Set* CTransactionLocalSets::GetLogicalReconcileNeededSet(CTransaction* into) {
  CTransaction* parent = m_pTransaction->GetParent();
  if (parent && m_pTransaction->IsMemTransaction()) {
    Set* fromParent = CTransactionLocalSets(parent).GetLogicalReconcileNeededSet(into);
    if (fromParent) {
      return OverParent(m_pTransaction, into, fromParent, kStreamReconcileNeeded,
                        kStreamReconcileChanged);
    }
  }
  return GetLocalSet(into, kStreamReconcileNeeded);
}

Set* CTransactionLocalSets::GetLogicalReconciledSet(CTransaction* into) {
  CTransaction* parent = m_pTransaction->GetParent();
  if (parent) {
    Set* fromParent = CTransactionLocalSets(parent).GetLogicalReconciledSet(into);
    if (fromParent) {
      return OverParent(m_pTransaction, into, fromParent, kStreamReconciled, kStreamUnreconciled);
    }
  }
  return GetLocalSet(into, kStreamReconciled);
}

// --- Into the parent -------------------------------------------------------

void CTransactionLocalSets::UpdateYellowSet(YELLOW_STREAM stream, Set* minus) {
  const VHANDLE mine = m_pTransaction->GetStream(stream);
  if (IsNull(mine)) return;
  CTransaction* parent = m_pTransaction->GetParent();
  if (!parent) CException::Throw(1, false, kPlaceCommitNoParent, kMsgNoParent);
  const VHANDLE theirs = parent->GetStream(stream);
  Set own;
  own.Construct(m_pTransaction, &mine);
  if (IsNull(theirs)) {
    TAIAutoDelete<Set> result(Checked(Set::Merge(m_pTransaction, parent, &own, nullptr, minus)));
    parent->SetStream(stream, result.Get()->getHandle());
    return;
  }
  {
    Set old;
    old.Construct(parent, &theirs);
    TAIAutoDelete<Set> result(Checked(Set::Merge(m_pTransaction, parent, &old, &own, minus)));
    parent->SetStream(stream, result.Get()->getHandle());
  }
  CBlob::Release(parent, theirs, kPartTumblerSet);
  m_pTransaction->SetStream(stream, g_vhNull);
}

// The set is this transaction's: it is freed here, where its pages are, and
// the stream no longer names it.
void CTransactionLocalSets::RemoveYellowSet(YELLOW_STREAM stream) {
  const VHANDLE handle = m_pTransaction->GetStream(stream);
  if (IsNull(handle)) return;
  m_pTransaction->SetStream(stream, g_vhNull);
  CBlob::Release(m_pTransaction, handle, kPartTumblerSet);
}

namespace {

// Detaches the parent from its own parent for the length of the commit and
// attaches it again on every way out, so that a failed step leaves the chain
// whole for the lookups that follow.
class CADetachParent {
 public:
  explicit CADetachParent(CTransaction* parent)
      : m_pParent(parent), m_pGrandparent(parent->GetParent()) {
    parent->SetParent(nullptr);
  }
  ~CADetachParent() { m_pParent->SetParent(m_pGrandparent); }
  CADetachParent(const CADetachParent&) = delete;
  CADetachParent& operator=(const CADetachParent&) = delete;

  CTransaction* Grandparent() const { return m_pGrandparent; }
  // Attached for the length of one call.
  template <typename F>
  void Attached(F call) {
    m_pParent->SetParent(m_pGrandparent);
    try {
      call();
    } catch (...) {
      m_pParent->SetParent(nullptr);
      throw;
    }
    m_pParent->SetParent(nullptr);
  }

 private:
  CTransaction* m_pParent;
  CTransaction* m_pGrandparent;
};

// The universe set lent for the commit, given back on every way out.
class CALentUniverse {
 public:
  explicit CALentUniverse(CTransaction* t)
      : m_pTransaction(t), m_pSet(CTransactionLocalSets(t).GetLocalUniverseSet(1)) {}
  ~CALentUniverse() { Release(); }
  CALentUniverse(const CALentUniverse&) = delete;
  CALentUniverse& operator=(const CALentUniverse&) = delete;

  Set* Get() const { return m_pSet; }
  void Release() {
    Set* s = m_pSet;
    m_pSet = nullptr;
    if (s) CTransactionLocalSets(m_pTransaction).ReleaseLocalUniverseSet(s);
  }

 private:
  CTransaction* m_pTransaction;
  Set* m_pSet;
};

}  // namespace

namespace {

// The local sets' and items' part of a commit into the parent, which the
// transaction calls inside the commit's own level.
class CLocalSetsCommit final : public CParentCommit {
 public:
  explicit CLocalSetsCommit(CParentCommitItems* items) : m_pItems(items) {}

  // The open sets are stored at the transaction's level first.
  void Prepare(CTransaction* t) override { CTransactionLocalSets(t).FlushOpenSets(); }
  void CommitIntoParent(CTransaction* t, COMPLETIONPROC procedure, intptr_t user) override;

 private:
  CParentCommitItems* m_pItems;
};

}  // namespace

int CTransactionLocalSets::CommitToParent(CParentCommitItems* items, COMPLETIONPROC procedure,
                                          intptr_t user) {
  CLocalSetsCommit sets(items);
  return m_pTransaction->CommitToParent(&sets, procedure, user);
}

void CLocalSetsCommit::CommitIntoParent(CTransaction* t, COMPLETIONPROC procedure, intptr_t user) {
  CParentCommitItems* items = m_pItems;
  CTransaction* parent = t->GetParent();
  if (!parent) CException::Throw(1, false, kPlaceCommitNoParent, kMsgNoParent);
  CALentUniverse universe(t);
  TAIAutoDelete<Set> pending(CTransactionLocalSets(t).GetLocalSet(t, kStreamPending));
  Set* D = pending.Get();
  CADetachParent detached(parent);
  tagMULTICOMPLETION progress{procedure, user, 0, 100, 0, 50};
  const intptr_t info = reinterpret_cast<intptr_t>(&progress);

  CASubTransaction level(parent);
  parent->GetWriteControl();
  parent->FlushCache();
  if ((!detached.Grandparent() || parent->IsReplica()) && items) {
    detached.Attached([&] { items->GenerateFastSet(parent); });
  }
  if (items) items->CommitAllItems(t, universe.Get(), parent, MultiCompletionProc, info);

  progress.base = 50;
  progress.stepWeight = 20;
  t->_CommitSpecific();
  Report(&progress, 25, "Commit-TP1");
  for (YELLOW_STREAM s = kStreamOutOfIndex; s <= kStreamReconciled; ++s) {
    CTransactionLocalSets(t).FlushLocalSet(s);
    Report(&progress, s * 5u + 10u, "Commit-TP2");
  }
  CTransactionLocalSets(t).UpdateYellowSet(kStreamUniverse, D);
  CTransactionLocalSets(t).UpdateYellowSet(kStreamOutOfIndex, D);
  // The records closed since the last index update wait for the next one
  // in the parent, as the records taken out of the index do.
  CTransactionLocalSets(t).UpdateYellowSet(kStreamClosed, nullptr);
  Report(&progress, 60, "Commit-TP3");
  if (parent->IsReplica()) {
    // The unions are temporary: they live in this transaction's extra level,
    // which its commit rolls back.
    {
      TAIAutoDelete<Set> unreconciled(CTransactionLocalSets(t).GetLocalSet(t, kStreamUnreconciled));
      TAIAutoDelete<Set> minus(Checked(Set::Merge(t, t, 0, D, unreconciled.Get())));
      CTransactionLocalSets(t).UpdateYellowSet(kStreamReconciled, minus.Get());
    }
    {
      TAIAutoDelete<Set> changed(CTransactionLocalSets(t).GetLocalSet(t, kStreamReconcileChanged));
      TAIAutoDelete<Set> minus(Checked(Set::Merge(t, t, 0, D, changed.Get())));
      CTransactionLocalSets(t).UpdateYellowSet(kStreamReconcileNeeded, minus.Get());
    }
    Report(&progress, 63, "Commit-TP3");
    CTransactionLocalSets(t).UpdateYellowSet(kStreamReconcileChanged, D);
    Report(&progress, 67, "Commit-TP3");
    CTransactionLocalSets(t).UpdateYellowSet(kStreamUnreconciled, D);
  } else {
    CTransactionLocalSets(t).RemoveYellowSet(kStreamReconciled);
    CTransactionLocalSets(t).RemoveYellowSet(kStreamReconcileNeeded);
    CTransactionLocalSets(t).RemoveYellowSet(kStreamReconcileChanged);
    CTransactionLocalSets(t).RemoveYellowSet(kStreamUnreconciled);
  }
  Report(&progress, 70, "Commit-TP3");
  universe.Release();
  Report(&progress, 80, "Commit-TP4");
  CTransactionLocalSets(t).FlushLocalUniverseCache();
  CTransactionLocalSets(parent).FlushLocalUniverseCache();
  Report(&progress, 100, "Commit-TP4");

  progress.base = 70;
  progress.stepWeight = 30;
  level.Commit(MultiCompletionProc, info);
  Report(&progress, 100, "MR-01-100");
}
